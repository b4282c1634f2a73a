/*
 * Turns the values met along a path into sums held in float4 host frame buffers, one buffer per
 * slot. Every write goes through addToAov, which asks aovPixels whether the slot has a usable
 * buffer, finds the pixel and adds to it, so nothing here clears or averages a buffer. First-hit
 * values, opacity and light contributions each have their own entry point, which only chooses
 * slots and values. Ids become colours through a hash that seeds a small generator, with no state
 * kept between calls.
 */
#include <orvell/world/worldrtpt/Aov.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/world/worldrt/WorldRT.h>

namespace Orvell
{
u32 hashUint32(u32 value)
{
    s32 a = static_cast<s32>(value);
    // Sums and left shifts go through u32 because they are meant to wrap, and signed overflow
    // would be undefined.
    auto add = [](s32 x, s32 y) { return static_cast<s32>(static_cast<u32>(x) + static_cast<u32>(y)); };
    auto shl = [](s32 x, int n) { return static_cast<s32>(static_cast<u32>(x) << n); };
    a = add(add(a, static_cast<s32>(0x7ED55D16u)), shl(a, 12));
    // The shift acts on the signed value, so a negative a brings in ones from the left; an
    // unsigned shift would change the colours of such ids.
    a = (a ^ static_cast<s32>(0xC761C23Cu)) ^ (a >> 19);
    a = add(add(a, static_cast<s32>(0x165667B1u)), shl(a, 5));
    a = add(a, static_cast<s32>(0xD3A2646Cu)) ^ shl(a, 9);
    a = add(add(a, static_cast<s32>(0xFD7046C5u)), shl(a, 3));
    a = (a ^ static_cast<s32>(0xB55A4F09u)) ^ (a >> 16);
    return static_cast<u32>(a);
}

float lcgFloat(int& state)
{
    // Unsigned arithmetic lets the product wrap, and the mask keeps the state non-negative as an
    // int. State 0 becomes 69069, which returns about 0.0000322.
    const u32 next = ((static_cast<u32>(state) + 1u) * 69069u) & 0x7FFFFFFFu;
    state = static_cast<int>(next);
    return static_cast<float>(static_cast<double>(next) / 2147483649.0);
}

float4 idColor(u32 id)
{
    int state = static_cast<int>(hashUint32(id));
    // Separate statements fix the order of the draws; as arguments of one call their order would
    // be unspecified and channels could swap.
    const float r = lcgFloat(state);
    const float g = lcgFloat(state);
    const float b = lcgFloat(state);
    return make_float4(r, g, b, 0.f);
}

float4* aovPixels(const Option& option, int slot, u64* count)
{
    if (slot < 0 || slot >= NUM_AOVS)
        return nullptr;
    FrameBufferBase* fb = option.m_aovs[slot];
    // The static_cast below relies on this exact format match. On either null return *count is
    // left untouched.
    if (fb == nullptr || fb->getFormat() != (FB_RGBA32 | FB_HOST))
        return nullptr;
    const int2 size = fb->getSize();
    *count = u64(size.x > 0 ? size.x : 0) * u64(size.y > 0 ? size.y : 0);
    return static_cast<FrameBufferHostF4*>(fb)->getPixels();
}

bool addToAov(const Option& option, int slot, const AovPixel& pixel, const float4& v)
{
    u64 count = 0;
    float4* pixels = aovPixels(option, slot, &count);
    if (pixels == nullptr)
        return false;
    float4* p = nullptr;
    // The sign test comes first, since a negative x cast to u64 would become a huge index.
    if (pixel.plain)
        p = pixel.x >= 0 && u64(pixel.x) < count ? pixels + pixel.x : nullptr;
    else
        p = WorldRT::aovPixel(option.m_aovs[slot], pixel.xRange, pixel.yRange, pixel.x, pixel.y);
    if (p == nullptr)
        return false;
    *p = *p + v;
    return true;
}

bool hasAnyAov(const Option& option)
{
    // Only the pointers are tested, so a buffer whose format aovPixels rejects still counts here.
    for (int i = 0; i < NUM_AOVS; ++i)
        if (option.m_aovs[i] != nullptr)
            return true;
    return false;
}

void fillFirstHitAovs(const FirstHitAovValues& values, const Option& option, const AovPixel& pixel)
{
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int slot = AOV_WORLD_COORD; slot <= AOV_LIGHT_GROUP3; ++slot)
    {
        if (slot == AOV_VARIANCE || option.m_aovs[slot] == nullptr)
            continue;
        float4 v = zero;
        if (values.hit)
        {
            switch (slot)
            {
            case AOV_WORLD_COORD:
                v = values.worldPos;
                break;
            case AOV_UV:
                v = values.uv;
                break;
            case AOV_MATERIAL_IDX:
                v = idColor(values.materialId);
                break;
            case AOV_DIFFUSE_ALBEDO:
                v = values.diffuseAlbedo;
                break;
            case AOV_GEOM_NORMAL:
                // Maps components from [-1, 1] to [0, 1]: the normal (0, 0, 1) is stored as (0.5,
                // 0.5, 1).
                v = values.geomNormal * 0.5f + make_float4(0.5f, 0.5f, 0.5f, 0.5f);
                break;
            case AOV_SHADING_NORMAL:
                v = normalize3(values.shadingNormal) * 0.5f + make_float4(0.5f, 0.5f, 0.5f, 0.5f);
                break;
            case AOV_DEPTH:
                v = make_float4(values.depth, values.depth, values.depth, values.depth);
                break;
            case AOV_OBJECT_ID:
                v = idColor(values.objectId);
                break;
            case AOV_OBJECT_GROUP_ID:
                // One byte per channel, the highest in red: 0x0080FF gives (0, 0.502, 1).
                v = make_float4(float(values.objectGroupId >> 16) / 255.f,
                                float((values.objectGroupId >> 8) & 0xFFu) / 255.f,
                                float(values.objectGroupId & 0xFFu) / 255.f, 0.f);
                break;
            case AOV_AO:
                v = values.aoEscaped ? make_float4(1.f, 1.f, 1.f, 1.f) : zero;
                break;
            case AOV_VELOCITY:
                v = values.velocity;
                break;
            case AOV_EMISSION:
                v = values.emissive ? values.emission : zero;
                break;
            // Slots without a first-hit value, such as the lighting ones, stay at zero but still
            // receive the w of 1 below.
            default:
                break;
            }
        }
        else if (slot == AOV_DEPTH)
        {
            v = make_float4(values.depth, values.depth, values.depth, values.depth);
        }
        // Stands outside the hit branch, so the background is stored behind a hit as well.
        if (slot == AOV_BACKGROUND && values.hasBackground)
            v = values.background;
        v.w = 1.f;
        addToAov(option, slot, pixel, v);
    }
}

void accumulateOpacityAov(const Option& option, const AovPixel& pixel, bool hit, bool firstHit, bool shadowCatcher,
                          bool transparent, bool hasVolume, int depth)
{
    if (option.m_aovs[AOV_OPACITY] == nullptr)
        return;
    float4 v = make_float4(0.f, 0.f, 0.f, 0.f);
    if (hit && firstHit && ((!shadowCatcher && !transparent) || hasVolume))
        v = make_float4(1.f, 1.f, 1.f, 0.f);
    // Only depth 0 adds weight, so later calls for the same path can add opacity without counting
    // another sample: (0, 0, 0, 1) at depth 0 and then (1, 1, 1, 0) at depth 1 sum to (1, 1, 1,
    // 1).
    v.w = depth == 0 ? 1.f : 0.f;
    addToAov(option, AOV_OPACITY, pixel, v);
}

void splatLightingAovs(const float4& contribution, const AovPixel& pixel, int lobeClass, const Option& option, int depth)
{
    const bool direct = depth < 1;
    // Unbound slots need no test here, as addToAov just returns false for them.
    addToAov(option, direct ? AOV_DIRECT_ILLUMINATION : AOV_INDIRECT_ILLUMINATION, pixel, contribution);
    // The classes are bits tested independently: lobeClass 3 at depth 0 adds the full contribution
    // to direct illumination, direct diffuse and direct reflection.
    if (lobeClass & LOBE_CLASS_DIFFUSE_REFLECTION)
        addToAov(option, direct ? AOV_DIRECT_DIFFUSE : AOV_INDIRECT_DIFFUSE, pixel, contribution);
    if (lobeClass & LOBE_CLASS_REFLECTION)
        addToAov(option, direct ? AOV_DIRECT_REFLECT : AOV_INDIRECT_REFLECT, pixel, contribution);
    if (lobeClass & LOBE_CLASS_REFRACTION)
        addToAov(option, AOV_REFRACT, pixel, contribution);
    if (lobeClass & LOBE_CLASS_VOLUME)
        addToAov(option, AOV_VOLUME, pixel, contribution);
}
}  // namespace Orvell
