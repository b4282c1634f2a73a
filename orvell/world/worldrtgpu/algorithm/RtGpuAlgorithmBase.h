#pragma once
// The rendering algorithm of a GPU world (the path tracer): the operations the world drives it
// through, and the per-tile record of the buffers it renders into. The world holds one
// reference and releases it when it goes.

#include <cmx/Buffer.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
struct Option;
class WorldRTGpu;

// Work items of a stage launch: global size x (one per ray slot) and y, local size x and y.
struct LaunchSize
{
    s32 m_globalX = 0;
    s32 m_globalY = 1;
    s32 m_localX = 64;
    s32 m_localY = 1;
};

// The local size of the path tracer's one-dimensional launches over its rays: 64 on GPUs; on the
// host's cores large groups, as each group is one loop over its work items there, and fewer,
// longer loops cost less scheduling and stream through the ray and path arrays.
s32 linearGroupSize(const cmx::Device* device);

// What the world hands the algorithm for one sub-tile: its accumulation buffer, the sub-tile's
// position inside the tile, the size of the whole tile (the row length of the buffers) and one
// half4 buffer per AOV index (null where the AOV is not rendered by this call). A pixel (px, py)
// of the sub-tile is element (m_offset.x + px) + (m_offset.y + py) * m_tileSize.x.
struct RenderTileTargets
{
    static constexpr int NUM_AOV_BUFFERS = 32;

    cmx::Buffer<float4>* m_renderBuffer = nullptr;
    int2 m_offset = make_int2(0, 0);
    int2 m_tileSize = make_int2(0, 0);
    cmx::Buffer<half4>* m_aov[NUM_AOV_BUFFERS] = {};
    // The variance AOV's tile in float (its sums and counts grow over every render call), in
    // place of m_aov[AOV_VARIANCE], which stays null.
    cmx::Buffer<float4>* m_variance = nullptr;
    // The AOV buffers are drained into the world's float sums after every pass of a render call
    // but the last, which the world drains itself (WorldRTGpu::drainAovs).
    bool m_drainAovs = false;
};

class RtGpuAlgorithmBase : public ReferencedObject
{
public:
    static constexpr int SAMPLER_TYPE_SIZE = 132;

    RtGpuAlgorithmBase();
    ~RtGpuAlgorithmBase() override = default;

    // Accumulates the samples of one call for the sub-tile into targets; 0 on success, 1 when a
    // kernel cannot be built, 2 when the path state cannot be allocated.
    virtual int render(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, RenderTileTargets* targets,
                       Option* option) = 0;
    // Advances the random state before a render call; 0, or 2 when preallocation fails.
    virtual int prepare(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, const Option* option);
    virtual void setFrameCount(int frameCount);
    // Keeps the name (at most SAMPLER_TYPE_SIZE - 1 characters; a longer one is cut there).
    virtual void setSamplerType(const char* type);
    // Not used by the engine: 0 here.
    virtual int reserved();
    // Primary rays of the last set-up on the world's device.
    virtual int getNPrimaryRays(WorldRTGpu* world) = 0;
    virtual void setRandomNumberOffset(int offset);
    virtual void updateLightSampler();
    virtual void resetFrameCount();

    int getRandomNumberOffset() const { return m_randomNumberOffset; }
    const char* getSamplerType() const { return m_samplerType; }

protected:
    s32 m_randomNumberOffset = 0;
    char m_samplerType[SAMPLER_TYPE_SIZE] = {};
};
}  // namespace Orvell
