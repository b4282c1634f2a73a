// Participating media: free-flight sampling, the transmittance a slab of homogeneous medium gives
// (exp(-sigma_t d) per colour channel, within noise), delta tracking, the phase function, and
// samples whose pdf cannot be used.
#include <orvell/world/worldrtpt/Medium.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Orvell;
using namespace pttest;

namespace
{
// Checks the medium functions by calling them directly with small hand-made coefficients. Scripted
// generators fix the random numbers, so that one call can be compared with a closed form and its
// draws counted; seeded ones feed averages over many calls. The homogeneous sampler returns a
// distance, or -1 when the segment ends without a scattering event, and writes its weight and
// emission through references. Heterogeneous tests use the slab below directly or through the
// pointer in a VolumeState.
const float4 kZero = make_float4(0.f, 0.f, 0.f, 0.f);

// A heterogeneous medium of constant density inside the slab 0 <= z <= 1.
class SlabMedium : public HeteroMediumLookup
{
public:
    explicit SlabMedium(float sigma, float maxDensity) : m_sigma(sigma), m_max(maxDensity) {}
    float densityMax() const override { return m_max; }
    // Outside the slab it returns false and leaves sigma unwritten, so a caller must look at the
    // result first. The negated test also sends a NaN z this way.
    bool density(const float4& p, float* sigma) const override
    {
        if (!(p.z >= 0.f && p.z <= 1.f))
            return false;
        *sigma = m_sigma;
        return true;
    }
    bool albedo(const float4& p, float4* c) const override
    {
        *c = make_float4(0.8f, 0.6f, 0.4f, 0.f);
        return p.z >= 0.f && p.z <= 1.f;
    }
    bool emission(const float4&, float4*) const override { return false; }
    bool hasEmission() const override { return false; }
    float m_sigma, m_max;
};
}  // namespace

TEST(Medium, InitialStateHasNoMedium)
{
    const VolumeState s = initVolumeState();
    EXPECT_EQ(s.kind, VOLUME_NONE);
    EXPECT_EQ(s.singleScatter, 1);
    EXPECT_EQ(s.hetero, nullptr);
    EXPECT_EQ(s.scattering.x, 0.f);
}

TEST(Medium, ChannelChoice)
{
    // The expected channels are the whole part of 3u: 0.5 gives 1.5 and so channel 1. The last
    // value is the largest float below 1 and must still give 2, as 3 is no channel.
    const struct
    {
        float u;
        int c;
    } cases[] = {{0.999f, 2}, {0.5f, 1}, {0.2f, 0}, {0.f, 0}, {0.99999994f, 2}};
    for (const auto& k : cases)
        EXPECT_EQ(pickChannel(k.u), k.c) << k.u;
}

TEST(Medium, EmptyMediumNeverScatters)
{
    float4 w, e;
    ScriptedGenerator gen({0.3f, 0.9f});
    EXPECT_EQ(sampleHomogeneousMedium(kZero, kZero, kZero, 0, false, 7.f, w, e, &gen), -1.f);
    EXPECT_EQ(w.x, 1.f);
    EXPECT_EQ(w.y, 1.f);
    EXPECT_EQ(w.z, 1.f);
    EXPECT_EQ(w.w, 1.f);
    EXPECT_EQ(gen.draws(), 1u);  // only the channel
}

TEST(Medium, SingleScatterAfterScatterOnlyAttenuates)
{
    float4 w, e;
    ScriptedGenerator gen({0.5f, 0.001f});
    // The sums per channel are 1, 1.5 and 2, so the length of 2 gives the exponents 2, 3 and 4
    // below. For red the emission is (1 - 0.1353) / 1 = 0.8647.
    const float4 s = make_float4(0.5f, 0.5f, 0.5f, 0.f), a = make_float4(0.5f, 1.f, 1.5f, 0.f);
    EXPECT_EQ(sampleHomogeneousMedium(s, a, make_float4(1.f, 1.f, 1.f, 0.f), 1, true, 2.f, w, e, &gen), -1.f);
    EXPECT_EQ(gen.draws(), 1u);
    EXPECT_NEAR(w.x, std::exp(-2.f), 1e-6f);
    EXPECT_NEAR(w.y, std::exp(-3.f), 1e-6f);
    EXPECT_NEAR(w.z, std::exp(-4.f), 1e-6f);
    // The emission of the whole segment, each stretch attenuated by the medium in front of it:
    // (1 - exp(-sigma d)) / sigma, whatever the albedo.
    EXPECT_NEAR(e.x, (1.f - std::exp(-2.f)) / 1.f, 1e-6f);
    EXPECT_NEAR(e.y, (1.f - std::exp(-3.f)) / 1.5f, 1e-6f);
    EXPECT_NEAR(e.z, (1.f - std::exp(-4.f)) / 2.f, 1e-6f);
    EXPECT_EQ(e.w, 0.f);
}

TEST(Medium, HomogeneousSlabTransmitsExpMinusSigmaTD)
{
    // A coloured medium: the estimate of every channel is unbiased although one channel samples.
    const float4 s = make_float4(0.3f, 0.6f, 1.2f, 0.f), a = make_float4(0.2f, 0.4f, 0.8f, 0.f);
    const float d = 1.5f;
    SeededGenerator gen(11);
    const int n = 200000;
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
    {
        float4 w, e;
        const float t = sampleHomogeneousMedium(s, a, kZero, 0, false, d, w, e, &gen);
        ASSERT_TRUE(usableMediumWeight(w) || t >= 0.f);
        // Samples that scatter add nothing but still count in n, so sum / n estimates the share of
        // light that passes the whole slab.
        if (t < 0.f)
        {
            sum[0] += w.x;
            sum[1] += w.y;
            sum[2] += w.z;
        }
    }
    const float sigmaT[3] = {0.5f, 1.f, 2.f};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sum[c] / n, std::exp(-sigmaT[c] * d), 0.01 * std::exp(-sigmaT[c] * d) + 2e-3) << c;

    VolumeState state = initVolumeState();
    state.kind = VOLUME_HOMOGENEOUS;
    state.scattering = s;
    state.absorption = a;
    float4 tr;
    homogeneousTransmittance(tr, state, d);
    EXPECT_NEAR(tr.x, std::exp(-0.75f), 1e-6f);
    EXPECT_NEAR(tr.z, std::exp(-3.f), 1e-6f);
    EXPECT_EQ(tr.w, 1.f);
    // The range starts at 0.5 to show that its length counts, not its end: green gives exp(-1.5),
    // where an end of 2 would give exp(-2).
    volumeTransmittance(tr, state, kZero, make_float4(0.f, 0.f, 1.f, 0.f), &gen, 0.5f, 0.5f + d);
    EXPECT_NEAR(tr.y, std::exp(-1.5f), 1e-6f);
}

TEST(Medium, TransmittanceOfNoMediumOrZeroCoefficientIsOne)
{
    VolumeState state = initVolumeState();
    float4 tr;
    homogeneousTransmittance(tr, state, 3.f);
    EXPECT_EQ(tr.x, 1.f);
    state.kind = VOLUME_HOMOGENEOUS;
    state.absorption = make_float4(0.f, 1.f, 0.f, 0.f);
    homogeneousTransmittance(tr, state, 3.f);
    EXPECT_EQ(tr.x, 1.f);
    EXPECT_NEAR(tr.y, std::exp(-3.f), 1e-6f);
}

TEST(Medium, UnusablePdfEndsThePathInsteadOfNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Infinite coefficients make the distance 0 and its pdf not finite.
    const float4 cases[] = {make_float4(inf, inf, inf, 0.f), make_float4(inf, 1.f, 2.f, 0.f)};
    for (const float4& s : cases)
    {
        VolumeState state = initVolumeState();
        state.kind = VOLUME_HOMOGENEOUS;
        state.scattering = s;
        // The 0.5 picks channel 1, so the first case samples with an infinite coefficient and the
        // second with a coefficient of 1 while red is infinite.
        ScriptedGenerator gen({0.5f, 0.5f});
        float t = 0.f;
        float4 w, e;
        sampleMedium(state, false, kZero, make_float4(0.f, 0.f, 1.f, 0.f), 5.f, t, w, e, &gen);
        // The weight must be refused but must not be NaN, and neither may the emission, which a
        // caller could add before it tests the weight.
        EXPECT_FALSE(usableMediumWeight(w));
        EXPECT_FALSE(std::isnan(e.x));
        EXPECT_FALSE(std::isnan(w.x));
    }
    EXPECT_FALSE(usableMediumWeight(make_float4(nan, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(usableMediumWeight(make_float4(inf, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(usableMediumWeight(kZero));
    EXPECT_TRUE(usableMediumWeight(make_float4(0.f, 0.f, 1e-30f, 1.f)));
}

TEST(Medium, ScatteringEventWeightIsAlbedo)
{
    // A grey medium: the chosen distance's pdf equals its attenuation, so the weight is the albedo.
    const float4 s = make_float4(0.6f, 0.6f, 0.6f, 0.f), a = make_float4(0.4f, 0.4f, 0.4f, 0.f);
    ScriptedGenerator gen({0.1f, 0.5f});
    float4 w, e;
    const float t = sampleHomogeneousMedium(s, a, kZero, 0, false, 100.f, w, e, &gen);
    EXPECT_NEAR(t, -std::log(0.5f), 1e-6f);
    EXPECT_NEAR(w.x, 0.6f, 1e-6f);
    EXPECT_NEAR(w.z, 0.6f, 1e-6f);
    EXPECT_TRUE(usableMediumWeight(w));
}

TEST(Medium, DeltaTrackingThroughAConstantSlab)
{
    // With a density of 1.2 under a bound of 2, four in ten tentative collisions are not real and
    // must let the ray go on. Counting them would give exp(-2) = 0.135 instead of exp(-1.2) =
    // 0.301.
    SlabMedium medium(1.2f, 2.f);
    VolumeState state = initVolumeState();
    state.kind = VOLUME_HETEROGENEOUS;
    state.hetero = &medium;
    SeededGenerator gen(5);
    const int n = 40000;
    int through = 0;
    for (int i = 0; i < n; ++i)
    {
        float4 tr;
        volumeTransmittance(tr, state, kZero, make_float4(0.f, 0.f, 1.f, 0.f), &gen, 0.f, 1.f);
        // Each run either collides or passes, so a single result is 0 or 1 and only the mean
        // approaches the transmittance.
        ASSERT_TRUE(tr.x == 0.f || tr.x == 1.f);
        through += tr.x == 1.f ? 1 : 0;
    }
    EXPECT_NEAR(double(through) / n, std::exp(-1.2), 0.01);
}

TEST(Medium, DeltaTrackingWithoutDensityReturnsTMax)
{
    SlabMedium medium(0.f, 0.f);
    ScriptedGenerator gen({0.5f});
    EXPECT_EQ(deltaTrack(medium, kZero, make_float4(0.f, 0.f, 1.f, 0.f), &gen, 0.f, 3.f), 3.f);
}

TEST(Medium, HeteroScatteringWeightIsTheAlbedo)
{
    SlabMedium medium(2.f, 2.f);
    // Density and bound are equal, so the first tentative collision is real. The 0.5 places it at
    // ln 2 / 2 = 0.347, and the 0 then accepts it.
    ScriptedGenerator gen({0.5f, 0.f});
    float4 w, e;
    const float t = sampleHeteroVolume(medium, 0, kZero, make_float4(0.f, 0.f, 1.f, 0.f), 1.f, w, e, &gen);
    EXPECT_NEAR(t, -std::log(0.5f) / 2.f, 1e-6f);
    EXPECT_NEAR(w.x, 0.8f, 1e-5f);
    EXPECT_NEAR(w.z, 0.4f, 1e-5f);
}

TEST(Medium, PhaseFunction)
{
    // At g = 1 or -1 the formula becomes 0 / 0 in one direction, so g is held just inside that
    // range.
    EXPECT_FLOAT_EQ(clampPhaseG(0.9995f), 0.999f);
    EXPECT_FLOAT_EQ(clampPhaseG(-2.f), -0.999f);
    const float4 a = make_float4(0.f, 0.f, 1.f, 0.f);
    EXPECT_NEAR(henyeyGreenstein(0.f, a, a), 0.07957747f, 1e-7f);
    // Normalised over the sphere for any g.
    for (float g : {-0.7f, 0.3f, 0.9f})
    {
        double sum = 0.0;
        const int n = 4000;
        for (int i = 0; i < n; ++i)
        {
            // Midpoints in the cosine, each standing for a band of height 2 / n and a full turn of
            // 2 pi, as the value depends on the angle alone. They never reach -1 or 1, so the
            // square root stays real.
            const float c = -1.f + 2.f * (i + 0.5f) / n;
            sum += henyeyGreenstein(g, a, make_float4(std::sqrt(1.f - c * c), 0.f, c, 0.f)) * 2.0 * 3.14159265 * 2.0 / n;
        }
        EXPECT_NEAR(sum, 1.0, 2e-3) << g;
    }
    // Sampled directions have the mean cosine g about the direction of travel; value and pdf are
    // the phase function that light sampling evaluates towards the same direction.
    SeededGenerator gen(9);
    double meanCos = 0.0;
    const int n = 50000;
    for (int i = 0; i < n; ++i)
    {
        float4 out;
        float pdf = 0.f;
        const float v = sampleHenyeyGreenstein(0.6f, a, out, pdf, &gen);
        // Sampling takes the direction of travel, evaluation the direction back along the ray,
        // hence the sign change. A sign lost in the sampler would move the mean cosine below to
        // -0.6.
        EXPECT_FLOAT_EQ(v, henyeyGreenstein(0.6f, a * -1.f, out));
        EXPECT_EQ(pdf, v);
        meanCos += dot3F4(out, a);
    }
    EXPECT_NEAR(meanCos / n, 0.6, 0.01);
}
