#pragma once
// The CPU path tracer's view of an engine heterogeneous volume: its channel lookups at world
// points and its extinction bound, taken once when the adapter is made (the volume does not
// change while a render runs).

#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/world/worldrtpt/Medium.h>

namespace Orvell
{
class HeteroVolumeMedium : public HeteroMediumLookup
{
public:
    explicit HeteroVolumeMedium(const HeteroVolumeNode* volume)
        : m_volume(volume), m_densityMax(volume->getDensityMajorant())
    {
    }

    float densityMax() const override { return m_densityMax; }
    bool density(const float4& p, float* sigma) const override { return m_volume->sampleDensity(p, sigma); }
    bool albedo(const float4& p, float4* colour) const override { return m_volume->sampleAlbedo(p, colour); }
    bool emission(const float4& p, float4* colour) const override { return m_volume->sampleEmission(p, colour); }
    bool hasEmission() const override { return m_volume->getGrid(HeteroVolumeNode::CHANNEL_EMISSION) != nullptr; }

private:
    const HeteroVolumeNode* m_volume;
    float m_densityMax;
};
}  // namespace Orvell
