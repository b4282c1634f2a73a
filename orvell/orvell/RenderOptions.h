#pragma once
// The two records of render settings that every render context carries: the render options handed
// by value to each world on every prepare and render call, and the render-context settings handed by
// pointer to the world factories and worlds.

#include <orvell/imagefilter/ImageFilter.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <cfloat>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class FrameBufferBase;
class ProfData;

// Run parameters of a post effect.
struct PostEffectParams
{
    cmx::Device* m_device = nullptr;
    float m_displayGamma = 1.0f;
    s32 m_aovIndex = 32;  // engine AOV index of the source frame buffer
};

constexpr int NUM_AOVS = 32;
constexpr int NUM_AOV_DEBUG = 4;

// Render options (copied by value). Every field has a defined start value.
struct Option
{
    s32 m_maxStackSize = 32;
    // Render stage; the render context sets 256 after construction.
    s32 m_stage = 65535;
    float m_rayCastEpsilon = 1e-4f;
    s32 m_maxRecursion = 4;
    s32 m_maxDepthDiffuse = 65535;
    s32 m_maxDepthGlossy = 65535;
    s32 m_maxDepthRefraction = 4095;
    s32 m_maxDepthRefractionGlossy = 65535;
    float m_aoRayLength = 5.0f;
    // 0 random, 1 power, 2 split random, 3 split power.
    s32 m_lightSampler = 3;
    float m_pdfThreshold = 0.005f;
    float m_worldExtent = 100.0f;
    // The diagonal of the scene's box, measured by the world before it renders (0 until then):
    // rays leaving a surface in a scene smaller than a unit are offset by less.
    float m_sceneSize = 0.0f;
    s32 m_iterations = 1;
    u8 m_aa = 1;
    s32 m_tileSize = 2048;
    u8 m_xFlip = 0;
    u8 m_yFlip = 1;
    int2 m_normalFlip = {0, 0};
    s32 m_aaCellSize = 1;
    float m_roughnessCap = 0.0f;
    u32 m_diffuseRayDepth = 0;
    float4 m_clippingPlane = float4(0.0f, 0.0f, 0.0f, 0.0f);
    // The world position of the point the scene's positions are given relative to (w 0): shading
    // and the position AOV add it back to the positions they read.
    float4 m_renderOrigin = float4(0.0f, 0.0f, 0.0f, 0.0f);
    float m_radianceClamp = FLT_MAX;
    // The level as the client gave it (the settings keep the clamped copy); 16 until it is set.
    s32 m_maxMipmapLevel = 16;
    float m_mipmapLodOffset = -1.0f;
    s32 m_preview = 0;
    // Reconstruction filter of the image (radius 1, parameters 0, no filter until set).
    ImageFilterDesc m_imageFilter;
    PostEffectParams m_postEffectParams;
    s32 m_rrDepth = -1;
    float m_rrMinThreshold = 0.25f;
    s32 m_maxDepthShadow = 2;
    // Index of the frame being accumulated; -1 when not given.
    s32 m_frameCount = -1;
    u8 m_transparentBackground = 0;
    u8 m_visualizeLoad = 0;
    FrameBufferBase* m_aovs[NUM_AOVS] = {};
    s32 m_aovDebug[NUM_AOV_DEBUG] = {};
    s32 m_aovDebugDepth = 0;
    s32 m_aoRayCount = 1;
    // 0 when one world renders, else the pixel count of the requested tile.
    s32 m_tilePixelCount = 0;
    s32 m_layer = -1;
    s32 m_asMinSpp = 8;
    s32 m_asTileSize = 8;
    float m_asThreshold = 0.0f;
};

// Settings of a render context (owned by the context, handed out by pointer).
class RenderContextSettings
{
public:
    OV_DECLARE_ALLOCATOR(RenderContextSettings)

    static constexpr int SAMPLER_TYPE_SIZE = 256;
    static constexpr int OOC_CACHE_PATH_SIZE = 512;
    static constexpr int COLOR_TABLE_SIZE = 65536;
    static constexpr s32 MAX_MIPMAP_LEVEL = 16;

    // Every field at its default; entry i of the colour table encodes i as (i mod 256, i div 256, 0, 0).
    RenderContextSettings();
    RenderContextSettings(const RenderContextSettings&) = delete;
    RenderContextSettings& operator=(const RenderContextSettings&) = delete;

    // Entry index mod 65536 (negative indices wrap) becomes round(255 * colour) per channel, clamped
    // to 0..255, alpha 0; marks the table changed.
    void setColor(s32 index, const float4& color);
    u8x4 getColor(s32 index) const;

    // Stores the out-of-core cache directory; false (unchanged) for null or a text of 512 characters
    // or more.
    bool setOocCachePath(const char* path);

    char m_samplerType[SAMPLER_TYPE_SIZE];
    char m_oocCachePath[OOC_CACHE_PATH_SIZE];
    s32 m_oocDiskCache = 0;
    s32 m_oocTexCacheSize = 0;  // megabytes; 0 switches the cache off
    float m_displayGamma = 1.0f;
    float m_textureGamma = 1.0f;
    s32 m_maxMipmapLevel = MAX_MIPMAP_LEVEL;
    float m_mipmapLodOffset = -1.0f;
    ProfData* m_profileData = nullptr;  // borrowed
    u8 m_multiDevice = 0;
    u8 m_singleLevelBvh = 0;
    s32 m_profile = 0;
    u8 m_mps = 0;
    Array<u8x4> m_colorTable;
    u8 m_colorTableChanged = 1;
    // The rendering origin (the option's), for what the world builders evaluate of materials.
    float4 m_renderOrigin = float4(0.0f, 0.0f, 0.0f, 0.0f);
};
}  // namespace Orvell
