/*
 * Fills a LightServices table with small adapters, so that light code can reach textures and an
 * environment's average radiance through callbacks. Each adapter does its own null check: a null
 * system, texture or light gives index -1, a null texture, no action or a zero float4.
 * installEnvironmentLightServices hands the whole table over in one call, so it has to run before
 * lights depend on these entries.
 */
#include <orvell/light/EnvLightBase.h>

#include <orvell/light/LightServices.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

namespace Orvell
{
namespace
{
s32 textureIndex(TextureSystemBase* system, TextureBase* texture)
{
    return (system != nullptr && texture != nullptr) ? system->getTextureIndex(texture) : -1;
}

TextureBase* textureAt(TextureSystemBase* system, s32 index)
{
    return system != nullptr ? system->getTexture(index) : nullptr;
}

void addRef(TextureBase* texture)
{
    if (texture != nullptr)
        texture->addRef();
}

void release(TextureBase* texture)
{
    if (texture != nullptr)
        texture->release();
}

float4 sampleTexture(const TextureBase* texture, float u, float v, s32 level)
{
    return texture != nullptr ? texture->sample(u, v, level) : make_float4(0.f, 0.f, 0.f, 0.f);
}

float4 textureAverage(const TextureBase* texture)
{
    return texture != nullptr ? texture->getAverage() : make_float4(0.f, 0.f, 0.f, 0.f);
}

float4 averageRadiance(const LightBase* light)
{
    // The virtual isEnvLight test comes first, so other lights never reach the dynamic_cast; both
    // kinds of miss end in the zero result.
    const EnvLightBase* env = (light != nullptr && light->isEnvLight()) ? dynamic_cast<const EnvLightBase*>(light)
                                                                        : nullptr;
    return env != nullptr ? env->getAverageRadiance() : make_float4(0.f, 0.f, 0.f, 0.f);
}
}  // namespace

void installEnvironmentLightServices()
{
    LightServices s = {};
    s.getTextureIndex = textureIndex;
    s.getTexture = textureAt;
    s.addTextureRef = addRef;
    s.releaseTexture = release;
    s.sampleTexture = sampleTexture;
    s.getTextureAverage = textureAverage;
    s.getAverageRadiance = averageRadiance;
    installLightServices(s);
}
}  // namespace Orvell
