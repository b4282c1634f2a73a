/*
 * Decides where a path inside a medium scatters, what weight and emission it picks up, and how
 * much light a segment lets through. sampleMedium and volumeTransmittance branch on the kind in
 * VolumeState: homogeneous media go to the kernel formulas, grid media to deltaTrack, and anything
 * else acts as vacuum. The samplers report a crossed segment as -1, while deltaTrack reports it as
 * tMax. Random numbers come from the caller's generator, so the order of draws is part of the
 * result.
 */
#include <orvell/world/worldrtpt/Medium.h>

#include <orvell/ClKernels/host/SparseGridKernel.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cmath>

namespace Orvell
{
namespace
{
// A walk that uses up its steps counts as having crossed the segment, so volumeTransmittance then
// gives 1.
constexpr int kMaxDeltaTrackingSteps = 10000;
}

// The path loop resets its record with this before setupVolume, so a setup that writes nothing
// leaves a medium that samples as vacuum.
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
    // Drawn only when a distance is sampled; drawing it regardless would shift every later number
    // of the path.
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
        // An exponential step at the bound density: with sigmaMax 2 and a draw of 0.5 it is 0.693
        // / 2, about 0.35. Using 1 - u turns a draw of 0 into a step of 0 instead of log(0).
        t += -std::log(1.f - gen->getFloat()) / sigmaMax;
        float sigma = 0.f;
        if (!medium.density(origin + direction * t, &sigma))
            sigma = 0.f;
        if (t > tMax)
            return tMax;
        // Accepts the collision with probability sigma / sigmaMax, one in four for 0.5 / 2;
        // otherwise the walk goes on from t. This holds only while sigmaMax bounds the density
        // everywhere.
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
    emissionOut = make_float4(0.f, 0.f, 0.f, 0.f);
    const float d = deltaTrack(medium, origin, direction, gen, 0.f, tMax);
    // Strict, because deltaTrack returns tMax itself for a crossed segment.
    const bool scattered = tMax > d;
    // The emission over the free flight, as the device gathers it.
    if (medium.hasEmission())
    {
        // One point stands for the whole flight, so its emission is multiplied by the length: 0.2
        // over a flight of 3 adds 0.6.
        const float flight = scattered ? d : tMax;
        const float s = cl::sparseGrid_emissionDistance(flight, gen->getFloat());
        float4 e;
        if (medium.emission(origin + direction * s, &e))
            emissionOut = e * flight;
    }
    if (!scattered)
        return -1.f;
    // A collision: the path goes on weighted by the albedo there (0 where the grids hold none).
    const float4 p = origin + direction * d;
    float sigma = 0.f;
    float4 albedo = make_float4(0.f, 0.f, 0.f, 0.f);
    if (!medium.density(p, &sigma) || !medium.albedo(p, &albedo))
        albedo = make_float4(0.f, 0.f, 0.f, 0.f);
    throughput = make_float4(albedo.x, albedo.y, albedo.z, 1.f);
    return d;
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
        // A single walk gives all or nothing; only the mean over many samples approaches the
        // transmittance.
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
    // A collision at distance 0 still counts as an event.
    return t >= 0.f;
}

bool usableMediumWeight(const float4& weight)
{
    if (!(std::isfinite(weight.x) && std::isfinite(weight.y) && std::isfinite(weight.z) && std::isfinite(weight.w)))
        return false;
    // w is left out because a grid collision sets it to 1 even where the albedo is black; (0, 0,
    // 0, 1) must end the path.
    return weight.x != 0.f || weight.y != 0.f || weight.z != 0.f;
}

float sampleHenyeyGreenstein(float g, const float4& dir, float4& out, float& pdf, RandomNumberGenBase* gen)
{
    const float2 u = gen->getFloat2();
    out = cl::Medium_sampleHenyeyGreensteinDir(g, dir, u.x, u.y);
    // The phase function takes the direction back along the ray, hence the sign. Value and pdf are
    // equal, so the path loop's f / pdf is 1.
    pdf = cl::Medium_henyeyGreenstein(g, dir * -1.f, out);
    return pdf;
}
}  // namespace Orvell
