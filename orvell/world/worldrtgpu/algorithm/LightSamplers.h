#pragma once
// Light samplers of the GPU path tracer: which light each path's shadow ray goes to in next-event
// estimation and with what probability (sampleLight), and the probability with which the sampler
// would have chosen a light that a path hit by chance (calcLightSelectionPdf), so that the two
// strategies can be weighted against each other. The host builds the selection tables lazily from
// the scene; small kernels do the choosing on the device.
//
// Selection info: one float2 per path slot; x the light index (the light's position in the
// world's light header) as a float, -1 for none; y a probability.
//
// Kinds (m_lightSamplerType): 0 uniform, 1 by power, 2 one shadow ray per light group
// (environment, directional, other) with a uniform choice inside the group, 3 the same groups by
// power.

#include <cmx/Buffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <string>

namespace cmx
{
class Launcher;
struct Device;
struct Kernel;
}  // namespace cmx

namespace Orvell
{
class LightBase;
class Scene;

// What the samplers read of the current ray set and the path state.
struct LightSamplingArgs
{
    cmx::Device* m_device = nullptr;
    cmx::Buffer<char>* m_rays = nullptr;         // ray set (structure of arrays)
    cmx::Buffer<cl::Hit>* m_hits = nullptr;
    cmx::Buffer<char>* m_shadingData = nullptr;  // shading-data set (structure of arrays)
    cmx::Buffer<s32>* m_nRays = nullptr;         // live rays of the set (element 0)
    cmx::Buffer<char>* m_pathData = nullptr;
    cmx::Buffer<cl::HitNormal>* m_hitNormals = nullptr;
    cmx::Buffer<uint2>* m_randSeeds = nullptr;
    uint4 m_randParam = {};
};

// The world's light buffers.
struct LightBufferArgs
{
    cmx::Buffer<int>* m_lightIndices = nullptr;  // the lights that may be sampled, ascending
    cmx::Buffer<int2>* m_lightHeader = nullptr;  // per light: (kind, record offset)
    cmx::Buffer<char>* m_lightData = nullptr;
};

class LightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(LightSamplerBase)

    // A new sampler of the kind (0 to 3) for the scene; any other kind fails with "not
    // implemented" (code 5). Kinds 1 to 3 need a scene (code 14).
    static LightSamplerBase* create(int type, Scene* scene);

    explicit LightSamplerBase(s32 type) : m_lightSamplerType(type) {}
    virtual ~LightSamplerBase() = default;
    LightSamplerBase(const LightSamplerBase&) = delete;
    LightSamplerBase& operator=(const LightSamplerBase&) = delete;

    // Writes, for every live path with a hit, the chosen light and its probability into
    // selectionInfo. iShadowRay counts the casts of a bounce from 0 to getNShadowRayCasts() - 1.
    virtual void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                             LaunchSize* launchSize, int iShadowRay) = 0;
    // Completes y of every path whose x is not -1.
    virtual void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights,
                                       cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize)
    {
        (void)args;
        (void)lights;
        (void)selectionInfo;
        (void)launchSize;
    }
    // Whether the implicit connection's preparation can write the probabilities itself, in place
    // of calcLightSelectionPdf (a launch fewer): then appends the preparation's define to options
    // (with the device's tables built) and bindSelectionPdf binds the tables after the
    // preparation's own arguments.
    virtual bool selectionPdfInPreparation(cmx::Device* device, const LightBufferArgs* lights, std::string* options)
    {
        (void)device;
        (void)lights;
        (void)options;
        return false;
    }
    virtual void bindSelectionPdf(cmx::Launcher& launcher) const { (void)launcher; }
    // Likewise whether the shadow-ray sampling can make the choice of cast iShadowRay itself, in
    // place of sampleLight: then appends the sampling's define to options (tables built) and
    // bindSelection binds the tables and the cast's group after the sampling's own arguments.
    virtual bool selectionInShadowRays(cmx::Device* device, const LightBufferArgs* lights, int iShadowRay,
                                       std::string* options)
    {
        (void)device;
        (void)lights;
        (void)iShadowRay;
        (void)options;
        return false;
    }
    virtual void bindSelection(cmx::Launcher& launcher, int iShadowRay) const
    {
        (void)launcher;
        (void)iShadowRay;
    }
    // Drops the tables; the next use rebuilds them from the scene.
    virtual void update() {}
    virtual int getNShadowRayCasts() const { return 1; }
    // Bit t set: lights of kind t may occur.
    virtual u32 getLightTypeMask() const { return 255; }

    s32 m_lightSamplerType;
};

// Uniform choice among the world's sampled lights.
class RandomLightSampler : public LightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(RandomLightSampler)
    RandomLightSampler() : LightSamplerBase(0) {}

    void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                     LaunchSize* launchSize, int iShadowRay) override;
    // y times 1 / n. Skipped when the light header is empty.
    void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                               LaunchSize* launchSize) override;
};

// Choice in proportion to the lights' power.
class PowerLightSampler : public LightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(PowerLightSampler)
    // Holds a reference to the scene.
    explicit PowerLightSampler(Scene* scene);
    ~PowerLightSampler() override;

    void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                     LaunchSize* launchSize, int iShadowRay) override;
    // y becomes the hit light's probability (0 for a light outside the list).
    void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                               LaunchSize* launchSize) override;
    void update() override;

    Scene* m_scene;
    cmx::Buffer<float>* m_cdf = nullptr;  // n + 1 entries over the sampled lights; null until built

private:
    void buildTable(cmx::Device* device);
};

// One shadow ray per non-empty light group, uniform inside the group.
class SplitRandomLightSampler : public LightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(SplitRandomLightSampler)
    explicit SplitRandomLightSampler(Scene* scene);
    ~SplitRandomLightSampler() override;

    // Fails (code 4) for iShadowRay >= getNShadowRayCasts().
    void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                     LaunchSize* launchSize, int iShadowRay) override;
    // y times 1 / (members of the hit light's group). Skipped when the light header is empty.
    void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                               LaunchSize* launchSize) override;
    void update() override;
    // The non-empty groups.
    int getNShadowRayCasts() const override;

    Scene* m_scene;                 // not held
    s32 m_lightIdxOffsets[4];       // start of each group in m_lightIdx, then the total
    s32 m_nLights[3];               // members of each group
    cmx::Buffer<u32>* m_lightIdx = nullptr;  // the groups' light indices; null until built

protected:
    SplitRandomLightSampler(s32 type, Scene* scene);
    // Sorts the scene's lights into the groups: m_lightIdx (uploaded), m_nLights and
    // m_lightIdxOffsets. members, when given, receives the grouped lights in m_lightIdx order;
    // typeMask, when given, gets bit (kind mod 32) of every light of the scene's list.
    void buildGroups(cmx::Device* device, Array<LightBase*>* members, u32* typeMask);
    // The group of the cast iShadowRay: the iShadowRay-th non-empty group.
    int groupOfCast(int iShadowRay) const;
};

// One shadow ray per non-empty light group, by power inside the group.
class SplitPowerLightSampler : public SplitRandomLightSampler
{
public:
    OV_DECLARE_ALLOCATOR(SplitPowerLightSampler)
    explicit SplitPowerLightSampler(Scene* scene);
    ~SplitPowerLightSampler() override;

    void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                     LaunchSize* launchSize, int iShadowRay) override;
    // The preparation computes the probabilities (-D PIC_SPLIT_POWER_PDF) unless the light
    // header is empty.
    bool selectionPdfInPreparation(cmx::Device* device, const LightBufferArgs* lights, std::string* options) override;
    void bindSelectionPdf(cmx::Launcher& launcher) const override;
    // The shadow-ray sampling chooses (-D SAMPLING_SPLIT_POWER_SELECTION).
    bool selectionInShadowRays(cmx::Device* device, const LightBufferArgs* lights, int iShadowRay,
                               std::string* options) override;
    void bindSelection(cmx::Launcher& launcher, int iShadowRay) const override;
    // y becomes the hit light's probability within its group (0 for a light of no group).
    void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                               LaunchSize* launchSize) override;
    void update() override;
    u32 getLightTypeMask() const override { return m_lightTypeMask; }

    cmx::Buffer<float>* m_cdf = nullptr;  // the groups' tables back to back; null until built
    s32 m_cdfOffsets[4];                  // start of each group's table, then the total length
    u32 m_lightTypeMask = 0;              // bit (kind mod 32) of every listed light

private:
    void buildTables(cmx::Device* device);
};

// A light sampler over a tree of bounding spheres; not available: constructing it, sampling and
// asking for probabilities fail with "not implemented" (code 5). create never makes it.
class StochasticLightSampler : public LightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(StochasticLightSampler)
    explicit StochasticLightSampler(Scene* scene);

    void sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                     LaunchSize* launchSize, int iShadowRay) override;
    void calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                               LaunchSize* launchSize) override;
    void update() override {}
};
}  // namespace Orvell
