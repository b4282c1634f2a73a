#pragma once
// Textures made from row-major pixel data (width x height pixels of nChannels values each,
// channel 0 red) in a requested texel format (a TextureBase::TYPE_* value). Status bits are
// OR-ed into *status: 2 when the texels could not be stored, 4 when the format cannot be made
// from this kind of data. The result belongs to the caller; null when nothing was made.

#include <orvell/texture/TextureBase.h>

namespace Orvell
{
TextureBase* createTextureFromF32(int format, const float* data, int2 size, int nChannels, int* status);
TextureBase* createTextureFromF16(int format, const half* data, int2 size, int nChannels, int* status);
TextureBase* createTextureFromU8(int format, const unsigned char* data, int2 size, int nChannels, int* status);

// An empty texture of a stored type code (a TextureBase::TYPE_* value), to be read from a
// stream; null for an unknown code. The result belongs to the caller.
TextureBase* createTextureOfType(s32 type);
}  // namespace Orvell
