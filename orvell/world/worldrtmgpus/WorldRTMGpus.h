#pragma once
// The render world of two or more compute devices: one device world per device (a GPU world per
// OpenCL device, the CPU world for a host entry). Each frame splits the tile's columns into one
// vertical strip per device by the load balancer's shares, renders the strips at once as jobs
// on the scene's thread pool, and merges them into the target on the main device (the device of
// the first GPU world). Strips of other devices travel through host memory: the main colour as
// float4 (a bright strip's sums stay finite), the AOVs as their half4 values.

#include <orvell/world/WorldBase.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace cmx
{
template <typename T>
class Buffer;
}

namespace Orvell
{
class LoadBalancerBase;
class WorldRTMGpus;

// The per-frame state of a multi-device world, shared with its render jobs.
class WorldRTMGpusImpl
{
public:
    static constexpr int MAX_DEVICES = 32;

    WorldRTMGpusImpl();
    ~WorldRTMGpusImpl();

    // The staging buffer on the main device and the balancer (semi-static or static, for 32
    // devices).
    void setup(WorldRTMGpus* world, bool semiStatic);
    // Splits the tile's columns [x0, x1) among the device worlds and renders the strips, one job
    // per device; returns when every job is done. 0, or the OR of the failing strips' statuses.
    int renderJobs(WorldRTMGpus* world, int2 xRange, int2 yRange, int2 frameSize, const Option& option);
    // Adds AOV aov (AOV_MAX: the main colour) of every device's strip into target, a float4
    // frame buffer on the main device.
    void merge(WorldRTMGpus* world, int2 xRange, int2 yRange, FrameBufferBase* target, bool copyFromHead,
               const char* kernelName, int aov);

    cmx::Buffer<float4>* m_staging = nullptr;
    int2 m_xRanges[MAX_DEVICES] = {};
    int2 m_yRanges[MAX_DEVICES] = {};
    Array<u8> m_host;
    LoadBalancerBase* m_balancer = nullptr;
    int m_frameCount = 0;
    // Status of each device's last strip; a failed strip keeps no range and is not merged.
    int m_status[MAX_DEVICES] = {};
    float m_times[MAX_DEVICES] = {};
    int m_bounds[MAX_DEVICES + 1] = {};
};

// The render job of one device: renders its strip into its world's own buffers and times it.
struct WorldMGpuRenderJob
{
    static void run(int deviceIdx, WorldRTMGpusImpl* impl, const Array<WorldBase*>* worlds, int* bounds, float* times,
                    int2 xRange, int2 yRange, int2 frameSize, Option option);
};

class WorldRTMGpus : public WorldBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRTMGpus)

    WorldRTMGpus();
    ~WorldRTMGpus() override;

    // Holds one reference to every world (in device order) and sets up the staging buffer and
    // the load balancer. Called once, right after construction; at most 32 worlds, and one of
    // them must be a GPU world (code 4 otherwise).
    void setWorlds(const Array<WorldBase*>& worlds, bool semiStatic);
    // Holds balancer (one reference) in place of the held one.
    void setLoadBalancer(LoadBalancerBase* balancer);
    // True when some device world has no compute device.
    bool hasCpuWorld();
    void setScene(Scene* scene) { m_scene = scene; }
    Scene* getScene() const { return m_scene; }
    const Array<WorldBase*>& getWorlds() const { return m_worlds; }
    WorldRTMGpusImpl* getImpl() const { return m_impl; }

    void setCamera(Camera* camera) override;
    int prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option) override;
    // Only the device worlds render strips: 1.
    int renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag) override;
    // Renders the strips and merges them into target and the option's device AOV frame buffers
    // (all float4 on the main device; the variance AOV is neither rendered nor merged). 0, or the
    // failing strips' statuses, in which case nothing is merged.
    int render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option) override;
    void setSamplerType(const char* type) override;
    void setRandomNumberOffset(int offset) override;
    // Forwarded; the multi-device world's own value stays 0.
    void setProfile(int profile) override;
    void updateLightSampler() override;
    void clearRenderBuffer(int2) override {}
    void readAov(half4*, int, int) override {}
    void readRenderBuffer(float4*, int) override {}
    void resetFrameCount() override;
    // The device of the first GPU world; null without one.
    cmx::Device* getDevice() override;
    // The balancer's share of the device; 1/n without a balancer.
    float getWorkShare(int deviceIdx) override;
    void setFrameCount(int frameCount) override;
    // Waits for the main device's queue.
    virtual void finishMainDevice();

private:
    Array<WorldBase*> m_worlds;
    WorldRTMGpusImpl* m_impl;
    Scene* m_scene = nullptr;
};
}  // namespace Orvell
