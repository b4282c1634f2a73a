#include <orvell/world/worldrtpt/Medium.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cmath>

namespace Orvell
{
namespace
{
constexpr int kMaxDeltaTrackingSteps = 10000;
}

VolumeState initVolumeState()
{
    VolumeState s;
    s.scattering = make_float4(0.f, 0.f, 0.f, 0.f);
    s.absorption = make_float4(0.f, 0.f, 0.f, 0.f);
    s.emission = make_float4(0.f, 0.f, 0.f, 0.f);
    s.phase = make_float4(0.f, 0.f, 0.f, 0.f);
    s.hetero = nullptr;
    s.kind = VOLUME_NONE;
    s.singleScatter = 1;
    return s;
}

float clampPhaseG(float g)
{
    return cl::Medium_clampPhaseG(g);
}

float henyeyGreenstein(float g, const float4& a, const float4& b)
{
    return cl::Medium_henyeyGreenstein(g, a, b);
}

float henyeyGreensteinPdf(float g, const float4& a, const float4& b)
{
    return cl::Medium_henyeyGreenstein(g, a, b);
}

int pickChannel(float u)
{
    return cl::Medium_pickChannel(u);
}

float sampleHomogeneousMedium(const float4& scattering, const float4& absorption, const float4& emission,
                              int singleScatter, bool afterScatter, float tMax, float4& throughput,
                              float4& emissionOut, RandomNumberGenBase* gen)
{
    const int channel = cl::Medium_pickChannel(gen->getFloat());
    const int draws = cl::Medium_drawsDistance(scattering + absorption, channel, afterScatter ? 1 : 0, singleScatter);
    const float u = draws ? gen->getFloat() : 0.f;
    return cl::Medium_sampleHomogeneous(scattering, absorption, emission, channel, draws, u, tMax, &throughput,
                                        &emissionOut);
}

float deltaTrack(const HeteroMediumLookup& medium, const float4& origin, const float4& direction,
                 RandomNumberGenBase* gen, float tStart, float tMax)
{
    const float sigmaMax = medium.densityMax();
    // Without a positive bound nothing can collide (and the steps would be 0/0).
    if (!(sigmaMax > 0.f))
        return tMax;
    float t = tStart;
    for (int i = 0; i < kMaxDeltaTrackingSteps; ++i)
    {
        t += -std::log(1.f - gen->getFloat()) / sigmaMax;
        float sigma = 0.f;
        if (!medium.density(origin + direction * t, &sigma))
            sigma = 0.f;
        if (t > tMax)
            return tMax;
        if (gen->getFloat() < sigma / sigmaMax)
            return t;
    }
    return tMax;
}

float sampleHeteroVolume(const HeteroMediumLookup& medium, int singleScatter, const float4& origin,
                         const float4& direction, float tMax, float4& throughput, float4& emissionOut,
                         RandomNumberGenBase* gen)
{
    (void)singleScatter;
    throughput = make_float4(1.f, 1.f, 1.f, 1.f);
    float t = tMax;
    float sigma = 0.f;
    bool scattered = false;
    const float d = deltaTrack(medium, origin, direction, gen, 0.f, tMax);
    const float4 p = origin + direction * std::fmin(d, tMax);
    float4 albedo = make_float4(0.f, 0.f, 0.f, 0.f);
    if (!medium.albedo(p, &albedo))
        albedo = make_float4(0.f, 0.f, 0.f, 0.f);
    if (!medium.density(p, &sigma))
        sigma = 0.f;
    const float4 c = albedo * sigma;
    if (tMax > d)
    {
        scattered = true;
        t = d;
        if (sigma != 0.f)
            throughput = throughput * c / sigma;
    }
    const float tr = std::exp(-t * sigma);
    if (tr != 0.f && sigma != 0.f)
        throughput = throughput / tr;
    if (sigma != 0.f)
        throughput = throughput * make_float4(tr, tr, tr, 1.f);
    emissionOut = make_float4(0.f, 0.f, 0.f, 0.f);
    float4 e;
    if (scattered && medium.emission(p, &e))
        emissionOut = e * throughput * t;
    return scattered ? t : -1.f;
}

void homogeneousTransmittance(float4& out, const VolumeState& state, float distance)
{
    if (state.kind != VOLUME_HOMOGENEOUS)
    {
        out = make_float4(1.f, 1.f, 1.f, 1.f);
        return;
    }
    out = cl::Medium_homogeneousTransmittance(state.scattering + state.absorption, distance);
}

void volumeTransmittance(float4& out, const VolumeState& state, const float4& origin, const float4& direction,
                         RandomNumberGenBase* gen, float tStart, float tEnd)
{
    if (state.kind == VOLUME_HOMOGENEOUS)
    {
        homogeneousTransmittance(out, state, tEnd - tStart);
    }
    else if (state.kind == VOLUME_HETEROGENEOUS && state.hetero != nullptr)
    {
        const float v = deltaTrack(*state.hetero, origin, direction, gen, tStart, tEnd) < tEnd ? 0.f : 1.f;
        out = make_float4(v, v, v, v);
    }
    else
    {
        out = make_float4(1.f, 1.f, 1.f, 1.f);
    }
}

bool sampleMedium(const VolumeState& state, bool afterScatter, const float4& org, const float4& dir, float tMax,
                  float& t, float4& weight, float4& emission, RandomNumberGenBase* gen)
{
    if (state.kind == VOLUME_HOMOGENEOUS)
        t = sampleHomogeneousMedium(state.scattering, state.absorption, state.emission, state.singleScatter,
                                    afterScatter, tMax, weight, emission, gen);
    else if (state.kind == VOLUME_HETEROGENEOUS && state.hetero != nullptr)
        t = sampleHeteroVolume(*state.hetero, state.singleScatter, org, dir, tMax, weight, emission, gen);
    else
    {
        weight = make_float4(1.f, 1.f, 1.f, 1.f);
        emission = make_float4(0.f, 0.f, 0.f, 0.f);
        t = -1.f;
    }
    return t >= 0.f;
}

bool usableMediumWeight(const float4& weight)
{
    if (!(std::isfinite(weight.x) && std::isfinite(weight.y) && std::isfinite(weight.z) && std::isfinite(weight.w)))
        return false;
    return weight.x != 0.f || weight.y != 0.f || weight.z != 0.f;
}

float sampleHenyeyGreenstein(float g, const float4& dir, float4& out, float& pdf, RandomNumberGenBase* gen)
{
    const float2 u = gen->getFloat2();
    out = cl::Medium_sampleHenyeyGreensteinDir(g, dir, u.x, u.y);
    pdf = cl::Medium_henyeyGreenstein(g, dir * -1.f, out);
    return pdf;
}
}  // namespace Orvell
