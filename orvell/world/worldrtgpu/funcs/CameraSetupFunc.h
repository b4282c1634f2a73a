#pragma once
// Primary rays of the GPU path tracer: once per sample iteration the set-up fills ray set 0 with
// one camera ray per pixel of the tile (RayGeneration3Kernel, one build per camera model), with
// the start state of every path.

#include <cmx/Buffer.h>
#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/imagefilter/ImageFilter.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Math.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace Orvell
{
class WorldRTGpu;

// Buffers the set-up reads.
struct PrimaryRayInputs
{
    cmx::Buffer<uint2>* m_randSeeds = nullptr;      // the random-state grid
    cmx::Buffer<CameraData>* m_camera = nullptr;    // one camera record
    cmx::Buffer<u32>* m_sampleCounter = nullptr;    // one counter per frame pixel
    cmx::Buffer<u32>* m_flagBuffer = nullptr;       // one flag word per tile pixel
    uint4 m_randParam = uint4{0, 0, 0, 0};
    int2 m_targetResolution = make_int2(0, 0);      // row length of the accumulation buffers
    int2 m_targetOffset = make_int2(0, 0);          // the sub-tile inside them
};

// Ray set 0 and the path data, which the set-up writes.
struct PrimaryRayTargets
{
    cmx::Buffer<char>* m_rays = nullptr;         // structure-of-arrays buffers
    cmx::Buffer<char>* m_shadingData = nullptr;
    cmx::Buffer<char>* m_pathData = nullptr;
    cmx::Buffer<int>* m_nRays = nullptr;         // live-ray counter
    // Where set, the generation adds each new path's sample weight to this buffer's weight
    // channel (the caller then runs no first-hit pass for it).
    cmx::Buffer<float4>* m_renderBuffer = nullptr;
};

struct PrimaryRaySettings
{
    s32 m_xFlip = 0;
    s32 m_yFlip = 1;
    s32 m_aaCellSize = 1;  // passed on, not used by the kernel
    s32 m_nBlades = 0;     // not read by the set-up
    s32 m_aa = 1;
    s32 m_previewCount = 65535;  // below 16: one live pixel per 4 x 4 block
    bool m_rayDiffs = true;      // false: nothing reads the rays' differentials, which are not made
    const ImageFilterDesc* m_imageFilter = nullptr;
};

class PrimaryRaySetupFuncBase : public ReferencedObject
{
public:
    ~PrimaryRaySetupFuncBase() override = default;
    virtual void setup(WorldRTGpu* world, const int2& xRange, const int2& yRange, int2 frameSize, int unused,
                       int2 randStateSize, const PrimaryRayInputs& inputs, const PrimaryRayTargets& targets,
                       const PrimaryRaySettings& settings) = 0;
    virtual int getNRays(WorldRTGpu* world) = 0;
};

// Build define of a camera mode (0 perspective and any unknown mode: OV_CAM_P).
const char* cameraModeDefine(u32 mode);

// The image-filter sampling table of a filter: type, 32, radius, marginal, conditionals.
std::vector<char> buildImageFilterTable(const ImageFilterDesc& desc);

// Whether two filter settings give the same table (type, radius, and the type's parameters).
bool sameImageFilter(const ImageFilterDesc& a, const ImageFilterDesc& b);

class DefaultCameraSetupFunc : public PrimaryRaySetupFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultCameraSetupFunc)

    DefaultCameraSetupFunc();
    ~DefaultCameraSetupFunc() override;

    void setup(WorldRTGpu* world, const int2& xRange, const int2& yRange, int2 frameSize, int unused,
               int2 randStateSize, const PrimaryRayInputs& inputs, const PrimaryRayTargets& targets,
               const PrimaryRaySettings& settings) override;
    int getNRays(WorldRTGpu* world) override;

    const cmx::Buffer<char>* getImageFilterBuffer() const { return m_imageFilterBuffer; }

private:
    int& rayCountOf(cmx::Device* device);

    // Primary rays of the last set-up per device; inserts are serialised by the spin lock.
    std::vector<std::pair<cmx::Device*, int>> m_nPrimaryRays;
    std::atomic<int> m_insertLock{0};
    cmx::Buffer<char>* m_imageFilterBuffer = nullptr;
    ImageFilterDesc m_imageFilterSettings;
};
}  // namespace Orvell
