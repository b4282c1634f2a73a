#pragma once
// The rendering algorithm of a CPU world: renders one region of the frame into a float4 tile whose
// w components carry the number of samples each pixel received in the call.

#include <orvell/orvell/RenderOptions.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class WorldRT;

// Status of a render call that saw the scene's abort request.
constexpr int RENDER_STATUS_ABORTED = 17;

class RtAlgorithmBase : public ReferencedObject
{
public:
    // Capacity of the sampler-type text, terminator included; longer texts are cut.
    static constexpr int SAMPLER_TYPE_SIZE = 32;

    RtAlgorithmBase();
    ~RtAlgorithmBase() override = default;

    // xRange/yRange: first and one-past-last column/row of the region; frameSize: the whole frame.
    // tileOut must hold the region's pixel count; the region's pixels are written row-major.
    virtual int render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option) = 0;
    virtual int prepare(int2 xRange, int2 yRange, int2 frameSize, Option* option);
    virtual void setFrameCount(int frameCount) { (void)frameCount; }
    virtual void resetFrameCount() {}
    // Null leaves the type unchanged.
    virtual void setSamplerType(const char* type);
    virtual void setRandomNumberOffset(int offset) { m_randomNumberOffset = offset; }

    const char* getSamplerType() const { return m_samplerType; }
    int getRandomNumberOffset() const { return m_randomNumberOffset; }

    // The world this algorithm renders; set by the world when it takes the algorithm.
    WorldRT* getWorld() const { return m_world; }
    void setWorld(WorldRT* world) { m_world = world; }

protected:
    int m_randomNumberOffset = 0;
    char m_samplerType[SAMPLER_TYPE_SIZE];
    WorldRT* m_world = nullptr;
};
}  // namespace Orvell
