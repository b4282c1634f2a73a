#pragma once
// Textured materials and the out-of-core texture cache for the GPU world tests and benchmarks: a
// pattern texture in the scene's texture system, an image node reading it, and a world whose
// textures are served through a small in-memory line cache that holds nothing at first.

#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>

#include <orvellcommon/base/Assert.h>

#include <vector>

namespace gputest
{
using namespace Orvell;

// Bytes of one line of the test caches.
constexpr u64 kOocLineBytes = 512;

// The scene's texture system; a new one is given to the scene when it has none.
inline DefaultTextureSystem* textureSystemOf(Scene* scene)
{
    if (auto* system = scene->getTextureSystem<DefaultTextureSystem>())
        return system;
    auto* system = new DefaultTextureSystem();
    scene->setTextureSystem(system);
    system->release();
    return system;
}

// A pattern texture of side x side RGBA8 texels (seed varies the pattern), compiled, added to
// the scene's texture system.
inline TextureBase* addPatternTexture(Scene* scene, int side, bool mipmap, unsigned seed = 0)
{
    std::vector<unsigned char> px(size_t(side) * side * 4);
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = static_cast<unsigned char>((k * 53u + (k >> 6) * 17u + seed * 101u) & 0xFF);
    int status = 0;
    TextureBase* texture = createTextureFromU8(TextureBase::TYPE_RGBA8, px.data(), make_int2(side, side), 4, &status);
    OV_ASSERT(status == 0 && texture != nullptr, "pattern texture", 5);
    texture->setMipmap(mipmap);
    status = texture->compile();
    if (status != 0)
        texture->release();
    OV_ASSERT(status == 0, "pattern texture compile", 5);
    textureSystemOf(scene)->addTexture(texture);
    texture->release();
    return texture;
}

// An image-texture node of the material system reading texture.
inline gm::ShaderNodeBase* addImageNode(GraphMaterialSystem* materials, TextureBase* texture)
{
    gm::ShaderNodeBase* image = createShaderNode(NODE_IMAGE_TEXTURE);
    image->setResource(texture);
    materials->addNode(image);
    return image;
}

// From now on world reads its textures through an in-memory out-of-core cache of cacheBytes
// (lines of kOocLineBytes), nothing resident yet; the textures are compiled into it. The texture
// step's status.
inline int serveTexturesOutOfCore(Scene* scene, WorldRTGpu* world, RenderContextSettings* settings, u64 cacheBytes)
{
    world->setupOocTextureCache(1, 0, "");
    auto* cache = new FileCacheMem();
    cache->init(cacheBytes, "", kOocLineBytes);
    world->m_oocTextureCacheMemory.resize(cache->getCacheSize());
    cache->setCacheData(world->m_oocTextureCacheMemory.begin());
    delete world->m_oocTextureCache;
    world->m_oocTextureCache = cache;
    return compileTextures(scene, world, settings, nullptr);
}
}  // namespace gputest
