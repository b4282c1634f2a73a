#pragma once

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class LightBase;
class TextureBase;
class TextureSystemBase;

// What the lights take from other parts of the engine: the segment-triangle test of the CPU
// tracer, the texture system's profile textures and the environment lights' average radiance.
// The owners of those parts install the functions once at start-up, before any light is used;
// lights read them from any thread. An entry left null behaves as stated at the entry.
struct LightServices
{
    // Fraction t along the line from `from` to `to` at which it meets triangle (a, b, c), or -1
    // when a barycentric weight leaves [-epsilon, 1 + epsilon]; the weights of a, b, c go to bary
    // when it is not null. Null: every face test misses.
    float (*rayTriangleIntersect)(const float4& a, const float4& b, const float4& c, const float4& from,
                                  const float4& to, float epsilon, float4* bary);

    // Index of a texture in a texture system, -1 when it is not registered there. Null: -1.
    s32 (*getTextureIndex)(TextureSystemBase* system, TextureBase* texture);
    // The texture registered at an index, null when there is none. Null: null.
    TextureBase* (*getTexture)(TextureSystemBase* system, s32 index);
    // Take and give back one reference to a texture.
    void (*addTextureRef)(TextureBase* texture);
    void (*releaseTexture)(TextureBase* texture);
    // Filtered lookup of a texture at normalised (u, v) in a level; null: (0, 0, 0, 0).
    float4 (*sampleTexture)(const TextureBase* texture, float u, float v, s32 level);
    // Mean of the level-0 texels; null: (0, 0, 0, 0).
    float4 (*getTextureAverage)(const TextureBase* texture);

    // Average radiance (scale applied) of an environment light; null: (0, 0, 0, 0).
    float4 (*getAverageRadiance)(const LightBase* environmentLight);
};

// The installed services (all null until set or installed).
const LightServices& getLightServices();
// Replaces every entry; only while no light is in use (tests, benchmarks).
void setLightServices(const LightServices& services);
// Installs the non-null entries and keeps the others. Safe while lights on other threads read the
// services: an entry already holding the same function is not written again.
void installLightServices(const LightServices& entries);
}  // namespace Orvell
