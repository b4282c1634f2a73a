/*
 * Defaults for rendering algorithms: most hooks do nothing, while the sampler name and
 * random-number offset are stored for derived classes.
 */
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>

#include <cmx/Device.h>

#include <algorithm>
#include <cstdio>

namespace Orvell
{
s32 linearGroupSize(const cmx::Device* device)
{
    return device != nullptr ? device->streamGroupSize() : 64;
}

RtGpuAlgorithmBase::RtGpuAlgorithmBase() = default;

int RtGpuAlgorithmBase::prepare(WorldRTGpu*, int2, int2, int2, const Option*)
{
    return 0;
}

void RtGpuAlgorithmBase::setFrameCount(int) {}

void RtGpuAlgorithmBase::setSamplerType(const char* type)
{
    // Compares addresses, not text: RtGpuPathTrace::prepare passes m_samplerType itself, and
    // snprintf onto its own source is undefined.
    if (type == nullptr || type == m_samplerType)
        return;
    std::snprintf(m_samplerType, sizeof(m_samplerType), "%s", type);
}

int RtGpuAlgorithmBase::reserved()
{
    return 0;
}

void RtGpuAlgorithmBase::setRandomNumberOffset(int offset)
{
    // Read at the next prepare: frame count 4 and offset 10 give sample index 15.
    m_randomNumberOffset = offset;
}

void RtGpuAlgorithmBase::updateLightSampler() {}

void RtGpuAlgorithmBase::resetFrameCount() {}
}  // namespace Orvell
