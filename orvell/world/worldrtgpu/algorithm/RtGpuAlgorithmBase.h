#pragma once
// The rendering algorithm of a GPU world (the path tracer): the operations the world drives it
// through. The world holds one reference and releases it when it goes.

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
struct Option;
struct RenderTileTargets;
class WorldRTGpu;

// Work items of a stage launch: global size x (one per ray slot) and y, local size x and y.
struct LaunchSize
{
    s32 m_globalX = 0;
    s32 m_globalY = 1;
    s32 m_localX = 64;
    s32 m_localY = 1;
};

class RtGpuAlgorithmBase : public ReferencedObject
{
public:
    ~RtGpuAlgorithmBase() override = default;

    // Sizes the path state for the option's pixel count; nonzero on failure.
    virtual int prepare(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, const Option* option) = 0;
    // Accumulates the sub-tile's samples into the render and AOV buffers of targets; 0 on success.
    virtual int render(WorldRTGpu* world, int2 xRange, int2 yRange, int2 frameSize, RenderTileTargets* targets,
                       const Option* option) = 0;
    virtual void setFrameCount(u32 frameCount) = 0;
    virtual void setSamplerType(const char* type) = 0;
    virtual void setRandomNumberOffset(u32 offset) = 0;
    virtual void updateLightSampler() = 0;
    virtual void resetFrameCount() = 0;
};
}  // namespace Orvell
