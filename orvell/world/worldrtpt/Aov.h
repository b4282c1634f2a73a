#pragma once
// AOV output of the CPU path tracer: the AOV slots, identification colours, and the additions of
// per-pixel values into the bound host frame buffers of float4 pixels.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/WorldBase.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// The engine's AOV indices (the variance, 14, and AOV_MAX come with the world interface).
enum AovIndex
{
    AOV_OPACITY = 0,
    AOV_WORLD_COORD = 1,
    AOV_UV = 2,
    AOV_MATERIAL_IDX = 3,
    AOV_DIFFUSE_ALBEDO = 4,
    AOV_GEOM_NORMAL = 5,
    AOV_SHADING_NORMAL = 6,
    AOV_DEPTH = 7,
    AOV_OBJECT_ID = 8,
    AOV_OBJECT_GROUP_ID = 9,
    AOV_AO = 10,
    AOV_SHADOW_CATCHER = 11,
    AOV_BACKGROUND = 12,
    AOV_VELOCITY = 13,
    AOV_DIRECT_ILLUMINATION = 15,
    AOV_EMISSION = 16,
    AOV_INDIRECT_ILLUMINATION = 17,
    AOV_DIRECT_DIFFUSE = 18,
    AOV_DIRECT_REFLECT = 19,
    AOV_INDIRECT_DIFFUSE = 20,
    AOV_INDIRECT_REFLECT = 21,
    AOV_REFRACT = 22,
    AOV_VOLUME = 23,
    AOV_LIGHT_GROUP0 = 24,
    AOV_LIGHT_GROUP1 = 25,
    AOV_LIGHT_GROUP2 = 26,
    AOV_LIGHT_GROUP3 = 27,
};

// Integer hash of 32 bits (right shifts are arithmetic shifts of the signed value).
u32 hashUint32(u32 a);
// state = ((state + 1) * 69069) AND 0x7FFFFFFF; returns state / 2147483649.
float lcgFloat(int& state);
// The colour of an id: three lcgFloat draws (r, g, b) from its hash; w 0.
float4 idColor(u32 id);

// Where a path's AOV values go: pixel (x, y) of the frame while the region [xRange) x [yRange)
// is rendered. A buffer of the region's size is addressed relative to the region, any other by
// its own width (a full-frame buffer keeps every region's pixels in place). A plain index
// addresses a buffer's pixel array directly.
struct AovPixel
{
    AovPixel(int bufferIndex) : x(bufferIndex), y(0), xRange(make_int2(0, 0)), yRange(make_int2(0, 0)), plain(true) {}
    AovPixel(int px, int py, const int2& xr, const int2& yr) : x(px), y(py), xRange(xr), yRange(yr), plain(false) {}
    int x, y;
    int2 xRange, yRange;
    bool plain;
    // Some slot holds a frame buffer; the render clears it when none does, and the path then
    // skips the AOV splats.
    bool bound = true;
};

// The float4 host pixels of the slot, with their count; null for a slot without buffer or with a
// buffer of another kind.
float4* aovPixels(const Option& option, int slot, u64* count);
// Adds v to the pixel of the slot. The pixel is checked against the buffer's own size: nothing is
// written outside it. False when nothing was written.
bool addToAov(const Option& option, int slot, const AovPixel& pixel, const float4& v);
// True when any slot holds a frame buffer.
bool hasAnyAov(const Option& option);

// What the first hit of a camera ray gives the geometric and identification AOVs; the CPU world
// fills it from its hit queries.
struct FirstHitAovValues
{
    bool hit;
    float4 worldPos;
    float4 uv;                 // (u, v, w) of UV set 0
    u32 materialId;
    float4 geomNormal;         // rotated by the hit shape at time 0
    float4 shadingNormal;      // rotated the same way, not necessarily unit length
    float depth;               // along the viewing direction; the camera's far distance on a miss
    u32 objectId;              // the hit shape's index
    u32 objectGroupId;
    bool aoEscaped;            // the ambient-occlusion ray found nothing
    float4 velocity;           // 0 for a shape without motion
    bool emissive;             // the hit closure emits
    float4 emission;
    float4 diffuseAlbedo;
    bool hasBackground;        // the background gave a value for this pixel
    float4 background;
};

// Adds the first-hit values to every bound float4 slot from 1 to 27 (w = 1 in every slot except
// the variance, which is not written): on a miss every slot gets 0 except the depth (the far
// distance) and the background.
void fillFirstHitAovs(const FirstHitAovValues& values, const Option& option, const AovPixel& pixel);

// Adds the opacity sample: (1, 1, 1, w) for a first hit that is opaque (no shadow catcher, not
// transparent) or whose material has a volume, else (0, 0, 0, w); w = 1 at depth 0, else 0.
void accumulateOpacityAov(const Option& option, const AovPixel& pixel, bool hit, bool firstHit, bool shadowCatcher,
                          bool transparent, bool hasVolume, int depth);

// How a closure's lobe counts for the lighting AOVs.
enum LightingLobeClass
{
    LOBE_CLASS_DIFFUSE_REFLECTION = 1,
    LOBE_CLASS_REFLECTION = 2,
    LOBE_CLASS_REFRACTION = 4,  // diffuse or specular refraction
    LOBE_CLASS_VOLUME = 8,
};

// Distributes a light contribution C of a path at non-transparent depth d: direct (d < 1) or
// indirect illumination always, and by lobe class the direct or indirect diffuse and reflection
// slots, the refraction and the volume slot.
void splatLightingAovs(const float4& contribution, const AovPixel& pixel, int lobeClass, const Option& option, int depth);
}  // namespace Orvell
