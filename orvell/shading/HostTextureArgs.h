#pragma once
// What host material evaluation reads besides the shading point: the scene's textures and the
// node data buffers of the materials.

#include <orvellcommon/base/Types.h>

namespace Orvell
{
class TextureSystemBase;
class DataBuffer;

struct HostTextureArgs
{
    // The textures that image-texture nodes name by index; null: no textures.
    const TextureSystemBase* textureSystem = nullptr;
    // The node data buffers by data id (the order the material compile was given); an id
    // without a buffer (out of range, or a null entry) reads as no data.
    const DataBuffer* const* dataBuffer = nullptr;
    u32 numDataBuffers = 0;
};
}  // namespace Orvell
