#pragma once

// Records through which the GPU path tracer hands buffers and per-stage values to its
// kernels and function objects. The constant blocks go to kernels by value and have the
// layout of the kernel structs of the same names.

#include <cmx/Buffer.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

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

// Flags of the primary-ray set-up; only the last is preset.
struct PrimaryRayFlags
{
    s32 m_flag0;
    s32 m_flag1;
    s32 m_flag2;
    s32 m_flag3;

    PrimaryRayFlags() : m_flag3(0) {}
};

// The first ray set of the primary-ray set-up.
struct PrimaryRayBuffers
{
    cmx::Buffer<char>* m_rayData;
    cmx::Buffer<char>* m_shadingData;
    cmx::Buffer<char>* m_pathData;
    void* m_extra;
};

// One ray set of a bounce: the current or the next one.
struct RaySetArgs
{
    cmx::Buffer<char>* m_rayData;
    void* m_extra;
    cmx::Buffer<char>* m_shadingData;
    cmx::Buffer<int>* m_counts;

    RaySetArgs(cmx::Buffer<char>* rayData, void* extra, cmx::Buffer<char>* shadingData, cmx::Buffer<int>* counts)
        : m_rayData(rayData), m_extra(extra), m_shadingData(shadingData), m_counts(counts)
    {
    }
};

// What the ray cast of a bounce needs.
struct RayCastArgs
{
    s32 m_bounce;
    int4 m_optionBlock;  // 16 bytes of the render option record
    s32 m_flag;          // the path tracer passes 1
    s32 m_optionValue;   // the bits of a float of the render option record
    cmx::Buffer<float>* m_workBuffer;

    RayCastArgs(s32 bounce, const int4& optionBlock, s32 flag, s32 optionValue, cmx::Buffer<float>* workBuffer)
        : m_bounce(bounce), m_optionBlock(optionBlock), m_flag(flag), m_optionValue(optionValue),
          m_workBuffer(workBuffer)
    {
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
