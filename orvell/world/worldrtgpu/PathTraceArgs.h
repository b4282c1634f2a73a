#pragma once

// Records through which the GPU path tracer hands buffers and per-stage values to its
// kernels and function objects. The constant blocks go to kernels by value and have the
// layout of the kernel structs of the same names.

#include <cmx/Buffer.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>
#include <cstring>

// Per-ray hit normals of the path tracer, defined with its path state.
struct HitNormal;

namespace Orvell
{
// Slots of the world's image-based lights (-1: none), in the order background,
// environment, specular reflection, specular refraction, transparency.
struct IBLSetMatIdx
{
    s32 m_iblBackground;
    s32 m_ibl;
    s32 m_iblSpecRefl;
    s32 m_iblSpecRefr;
    s32 m_iblTransp;

    IBLSetMatIdx() : m_iblBackground(-1), m_ibl(-1), m_iblSpecRefl(-1), m_iblSpecRefr(-1), m_iblTransp(-1) {}
};
static_assert(sizeof(IBLSetMatIdx) == 20, "IBLSetMatIdx layout");

// Constants of the implicit-connection kernel. The padding is not set.
struct IcConsts
{
    uint4 m_randParam;
    float m_radianceMax;
    u32 m_onlyIndirect;
    u32 m_padd0;
    u32 m_padd1;

    IcConsts(const uint4& randParam, float radianceMax, u32 onlyIndirect)
        : m_randParam(randParam), m_radianceMax(radianceMax), m_onlyIndirect(onlyIndirect)
    {
    }
};
static_assert(sizeof(IcConsts) == 32, "IcConsts layout");

// Constants of the direct-illumination accumulation kernel. The padding is not set.
struct Options
{
    uint4 cb_randParam;
    float cb_pdfThreshold;
    float cbRadianceMax;
    u32 cOnlyIndirect;
    u32 m_padd;

    Options(const uint4& randParam, float pdfThreshold, float radianceMax, u32 onlyIndirect)
        : cb_randParam(randParam), cb_pdfThreshold(pdfThreshold), cbRadianceMax(radianceMax),
          cOnlyIndirect(onlyIndirect)
    {
    }
};
static_assert(sizeof(Options) == 32, "Options layout");

// Host argument records of the path tracer's stages: plain aggregates, fields in the
// order the stages and function objects read them, pointers 64-bit. The constructors
// store their arguments in field order. Fields whose role belongs to the stage that
// fills them carry neutral names.

// First argument of the light samplers' selection calls (implicit and explicit
// connection stages).
struct LightSamplerRayArgs
{
    cmx::Device* m_device;
    u64 m_value0;
    u64 m_value1;
    void* m_pointer0;
    cmx::Buffer<char>* m_charBuffer;
    void* m_pointer1;
    cmx::Buffer<HitNormal>* m_hitNormals;
    void* m_pointer2;
    void* m_pointer3;  // not an argument: always null after construction
    uint4 m_block;     // 16 bytes

    LightSamplerRayArgs(cmx::Device* device, u64 value0, u64 value1, void* pointer0, cmx::Buffer<char>* charBuffer,
                        void* pointer1, cmx::Buffer<HitNormal>* hitNormals, void* pointer2, const uint4& block)
        : m_device(device), m_value0(value0), m_value1(value1), m_pointer0(pointer0), m_charBuffer(charBuffer),
          m_pointer1(pointer1), m_hitNormals(hitNormals), m_pointer2(pointer2), m_pointer3(nullptr), m_block(block)
    {
    }
};

// Second argument of the light samplers' selection calls: what they read of the world.
struct LightSamplerSceneArgs
{
    cmx::Buffer<char>* m_sceneBuffer0;  // three of the world's scene buffers
    cmx::Buffer<char>* m_sceneBuffer1;
    cmx::Buffer<char>* m_sceneBuffer2;
    s32 m_envLightIdx;                  // the world's environment light slot
    void* m_worldPointer;

    LightSamplerSceneArgs(cmx::Buffer<char>* sceneBuffer0, cmx::Buffer<char>* sceneBuffer1,
                          cmx::Buffer<char>* sceneBuffer2, s32 envLightIdx, void* worldPointer)
        : m_sceneBuffer0(sceneBuffer0), m_sceneBuffer1(sceneBuffer1), m_sceneBuffer2(sceneBuffer2),
          m_envLightIdx(envLightIdx), m_worldPointer(worldPointer)
    {
    }
};

// Inputs of the primary-ray set-up.
struct PrimaryRayArgs
{
    cmx::Buffer<uint2>* m_uint2Buffer;
    void* m_worldPointer;
    cmx::Buffer<unsigned int>* m_sampleCounters;
    cmx::Buffer<unsigned int>* m_uintBuffer;
    uint4 m_randParam;  // the path tracer's sampler parameter
    void* m_pointer0;
    void* m_pointer1;

    PrimaryRayArgs(cmx::Buffer<uint2>* uint2Buffer, void* worldPointer, cmx::Buffer<unsigned int>* sampleCounters,
                   cmx::Buffer<unsigned int>* uintBuffer, const uint4& randParam, void* pointer0, void* pointer1)
        : m_uint2Buffer(uint2Buffer), m_worldPointer(worldPointer), m_sampleCounters(sampleCounters),
          m_uintBuffer(uintBuffer), m_randParam(randParam), m_pointer0(pointer0), m_pointer1(pointer1)
    {
    }
};

// The first ray set, which the primary-ray set-up fills.
struct PrimaryRayBuffers
{
    cmx::Buffer<char>* m_rayData;      // structure-of-arrays buffers
    cmx::Buffer<char>* m_shadingData;
    cmx::Buffer<char>* m_pathData;
    void* m_pointer;

    PrimaryRayBuffers(cmx::Buffer<char>* rayData, cmx::Buffer<char>* shadingData, cmx::Buffer<char>* pathData,
                      void* pointer)
        : m_rayData(rayData), m_shadingData(shadingData), m_pathData(pathData), m_pointer(pointer)
    {
    }
};

// Flags of the primary-ray set-up. Only the last is preset; the caller sets the others.
struct PrimaryRayFlags
{
    s32 m_flag0;
    s32 m_flag1;
    s32 m_flag2;
    s32 m_flag3;

    PrimaryRayFlags() : m_flag3(0) {}
};

// One ray set of a bounce: the current or the next one (the sets alternate by bounce parity).
struct RaySetArgs
{
    cmx::Buffer<char>* m_rayData;      // structure-of-arrays buffer
    void* m_pointer;
    cmx::Buffer<char>* m_shadingData;  // structure-of-arrays buffer
    cmx::Buffer<int>* m_intBuffer;

    RaySetArgs(cmx::Buffer<char>* rayData, void* pointer, cmx::Buffer<char>* shadingData, cmx::Buffer<int>* intBuffer)
        : m_rayData(rayData), m_pointer(pointer), m_shadingData(shadingData), m_intBuffer(intBuffer)
    {
    }
};

// What the ray cast of a bounce needs.
struct RayCastArgs
{
    s32 m_bounce;
    uint4 m_optionBlock;  // 16 bytes of the render option record
    s32 m_value;          // the path tracer passes 1
    s32 m_optionBits;     // the bits of a float of the render option record
    cmx::Buffer<float>* m_workBuffer;

    RayCastArgs(s32 bounce, const uint4& optionBlock, s32 value, s32 optionBits, cmx::Buffer<float>* workBuffer)
        : m_bounce(bounce), m_optionBlock(optionBlock), m_value(value), m_optionBits(optionBits),
          m_workBuffer(workBuffer)
    {
    }
};

// Per-bounce values, built at the start of each bounce.
struct BounceArgs
{
    static constexpr std::size_t RENDER_OPTIONS_SIZE = 496;

    // A copy of the path tracer's render option record, taken when the bounce starts.
    alignas(16) unsigned char m_renderOptions[RENDER_OPTIONS_SIZE];
    s32 m_bounce;
    uint4 m_randParam;  // the path tracer's sampler parameter
    cmx::Buffer<uint2>* m_uint2Buffer;
    cmx::Buffer<HitNormal>* m_hitNormals;

    // renderOptions points to the RENDER_OPTIONS_SIZE bytes of the render option record.
    BounceArgs(const void* renderOptions, s32 bounce, const uint4& randParam, cmx::Buffer<uint2>* uint2Buffer,
               cmx::Buffer<HitNormal>* hitNormals)
        : m_bounce(bounce), m_randParam(randParam), m_uint2Buffer(uint2Buffer), m_hitNormals(hitNormals)
    {
        std::memcpy(m_renderOptions, renderOptions, RENDER_OPTIONS_SIZE);
    }
};

// Grows a path-state buffer to n elements when it holds fewer, without keeping its contents;
// a buffer of n or more elements is left as it is.
template <typename T>
void ensureSize(cmx::Buffer<T>* buffer, u64 n)
{
    if (buffer->getSize() < n)
        buffer->resize(n, false);
}
}  // namespace Orvell
