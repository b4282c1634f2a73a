// Statistical tests of every lobe through the closure dispatchers (host build): the sampled
// directions follow the density query (chi-square over the sphere), the density integrates to
// the probability of a usable sample, each sample reports the density and value that the
// queries give for its direction, reflection lobes are reciprocal, and white lobes reflect at
// most what arrives.
#include "LobeTestUtil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>

using namespace Orvell;
using namespace lobetest;
namespace sh = Orvell::cl::shading;

namespace
{
struct LobeCase
{
    const char* name;
    ClosureParams p;
    float thetaO;      // polar angle of wo from the normal (beyond pi/2: the viewer is behind)
    bool zeroNg;       // pass a zero geometric normal (no folding of reflections)
    bool reciprocal;
    int domain = 0;    // where the sampler draws: 0 the sphere, 1 the normal's side, -1 the far side
    double chiZ = 4.0; // normal quantile of the chi-square bound
};

// Test names show the case name rather than the bytes of the case.
void PrintTo(const LobeCase& c, std::ostream* os) { *os << c.name; }

const float4 kN = normalize3(make_float4(0.3f, 0.9f, -0.2f, 0.f));
const float4 kTangent = normalize3(cross3(make_float4(0.f, 0.f, 1.f, 0.f), kN));

struct Frame
{
    float4 n, t, b;
};

Frame frame()
{
    Frame f;
    f.n = kN;
    cl::getBasis(kN, &f.t, &f.b);
    return f;
}

std::vector<LobeCase> cases()
{
    const float4 n = kN;
    return {
        {"Lambert", diffuse(BRDF_LAMBERT, n, 0.f), 0.5f, false, true, 1},
        {"LambertRefraction", diffuse(BRDF_LAMBERT_REFRACTION, n, 0.f), 0.5f, false, false, -1},
        {"OrenNayar", diffuse(BRDF_DIFFUSE_ORENNAYAR, n, 0.5f), 0.7f, false, true, 1},
        {"Ggx", microfacet(BRDF_MICROFACET, n, 0.3f), 0.5f, true, true},
        {"GgxRoughGrazing", microfacet(BRDF_MICROFACET, n, 0.6f), 1.1f, true, true},
        {"Beckmann", microfacet(BRDF_MICROFACET_BECKMANN, n, 0.3f), 0.35f, true, true},
        {"BlinnPhong", microfacet(BRDF_PHONG, n, 0.4f), 0.35f, true, true},
        {"GgxRefraction", microfacet(BRDF_MICROFACET_REFRACTION, n, 0.3f, 1.5f), 0.5f, true, false},
        {"GgxRefractionFromInside", microfacet(BRDF_MICROFACET_REFRACTION, n, 0.3f, 1.5f), 3.14159f - 0.3f, true,
         false},
        {"AnisoReflection", microfacet(BRDF_MICROFACET_ANISOTROPIC_REFLECTION, n, 0.5f, 1.5f, 0.8f, kTangent, 0.1f),
         0.5f, true, true},
        // The visible-slope inversion is a fitted approximation, which the spread of the
        // refracted lobe shows at this sample count.
        {"AnisoRefraction", microfacet(BRDF_MICROFACET_ANISOTROPIC_REFRACTION, n, 0.5f, 1.5f, 0.5f, kTangent, 0.1f),
         0.5f, true, false, 0, 6.0},
        {"Ward", ward(n, kTangent, 0.2f, 0.4f, 0.3f), 0.5f, false, true},
    };
}

float4 inVecOf(const LobeCase& c)
{
    const Frame f = frame();
    return -direction(f.n, f.t, f.b, c.thetaO, 0.7f);
}

float4 ngOf(const LobeCase& c) { return c.zeroNg ? float4(0.f) : kN; }

struct Sample
{
    float4 dir;
    float4 value;
    float pdf;
};

std::vector<Sample> drawSamples(const LobeCase& c, int count, uint64_t seed)
{
    PcgRandom rnd(seed);
    std::vector<Sample> r(static_cast<size_t>(count));
    const float4 in = inVecOf(c);
    for (Sample& s : r)
    {
        ClosureParams p = c.p;
        s.value = sh::closureParamsSample(&p, in, &s.dir, &s.pdf, &rnd, ngOf(c));
    }
    return r;
}

// Bins of the sphere about the normal: equal steps of cos(theta) and of the azimuth.
constexpr int kZBins = 24;
constexpr int kPhiBins = 48;
constexpr int kSub = 24;

int binOf(const float4& d)
{
    const Frame f = frame();
    const float z = std::max(-1.f, std::min(1.f, dot3F4(d, f.n)));
    float phi = std::atan2(dot3F4(d, f.b), dot3F4(d, f.t));
    if (phi < 0.f)
        phi += 2.f * float(M_PI);
    const int iz = std::min(kZBins - 1, int((z + 1.f) * 0.5f * kZBins));
    const int ip = std::min(kPhiBins - 1, int(phi / (2.f * float(M_PI)) * kPhiBins));
    return iz * kPhiBins + ip;
}

// The density query integrated over each bin (midpoint rule, kSub x kSub points per bin).
std::vector<double> binProbabilities(const LobeCase& c)
{
    const Frame f = frame();
    const float4 in = inVecOf(c);
    std::vector<double> prob(size_t(kZBins * kPhiBins), 0.0);
    const double dz = 2.0 / (kZBins * kSub);
    const double dphi = 2.0 * M_PI / (kPhiBins * kSub);
    for (int iz = 0; iz < kZBins * kSub; iz++)
    {
        const double z = -1.0 + (iz + 0.5) * dz;
        const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        for (int ip = 0; ip < kPhiBins * kSub; ip++)
        {
            const double phi = (ip + 0.5) * dphi;
            const float4 d = normalize3(f.n * float(z) + f.t * float(s * std::cos(phi)) + f.b * float(s * std::sin(phi)));
            if (c.domain != 0 && float(c.domain) * z < 0.0)
                continue;
            const float pdf = sh::closureParamsGetPdf(&c.p, in, d);
            prob[size_t((iz / kSub) * kPhiBins + ip / kSub)] += double(pdf) * dz * dphi;
        }
    }
    return prob;
}

// Upper quantile of the chi-square distribution with k degrees of freedom at the standard
// normal quantile z (Wilson-Hilferty).
double chiSquareQuantile(int k, double z)
{
    const double a = 2.0 / (9.0 * k);
    const double t = 1.0 - a + z * std::sqrt(a);
    return k * t * t * t;
}

class LobeSampling : public ::testing::TestWithParam<LobeCase>
{
};
}  // namespace

TEST_P(LobeSampling, SamplesFollowTheDensity)
{
    const LobeCase& c = GetParam();
    const int count = 200000;
    const std::vector<Sample> samples = drawSamples(c, count, 12345u);
    const std::vector<double> prob = binProbabilities(c);

    std::vector<double> observed(prob.size(), 0.0);
    // The directions drawn, also those that the sampler reports with a negative density (a
    // half-vector facing away from the viewer; callers discard them).
    for (const Sample& s : samples)
        if (s.pdf != 0.f && std::isfinite(s.pdf))
            observed[size_t(binOf(s.dir))] += 1.0;

    // Bins with few expected samples, and the samples that the lobe does not produce with a
    // density (total internal reflection, directions outside its domain), form one pooled bin.
    double chi2 = 0.0;
    double expectedRest = count;
    double observedRest = count;
    int bins = 0;
    for (size_t i = 0; i < prob.size(); i++)
    {
        const double e = prob[i] * count;
        if (e < 20.0)
            continue;
        chi2 += (observed[i] - e) * (observed[i] - e) / e;
        expectedRest -= e;
        observedRest -= observed[i];
        bins++;
    }
    if (expectedRest >= 20.0)
    {
        chi2 += (observedRest - expectedRest) * (observedRest - expectedRest) / expectedRest;
        bins++;
    }
    ASSERT_GT(bins, 20) << c.name;
    EXPECT_LT(chi2, chiSquareQuantile(bins - 1, c.chiZ)) << c.name << ": " << bins << " bins";
}

TEST_P(LobeSampling, DensityIntegratesToTheUsableSampleFraction)
{
    const LobeCase& c = GetParam();
    const std::vector<double> prob = binProbabilities(c);
    double total = 0.0;
    for (double p : prob)
        total += p;

    // The fraction of samples that come with a density for their direction.
    const int count = 100000;
    const std::vector<Sample> samples = drawSamples(c, count, 777u);
    const float4 in = inVecOf(c);
    int usable = 0;
    for (const Sample& s : samples)
        if (s.pdf != 0.f && sh::closureParamsGetPdf(&c.p, in, s.dir) > 0.f)
            usable++;
    const double fraction = double(usable) / count;
    EXPECT_NEAR(total, fraction, 0.01) << c.name;
    EXPECT_LE(total, 1.01) << c.name;
    // The isotropic reflection lobes give a density to every sample.
    if (c.reciprocal && c.p.m_type != BRDF_MICROFACET_ANISOTROPIC_REFLECTION)
    {
        EXPECT_NEAR(total, 1.0, 0.02) << c.name;
    }
}

TEST_P(LobeSampling, EachSampleReportsTheQueriedDensityAndValue)
{
    const LobeCase& c = GetParam();
    const std::vector<Sample> samples = drawSamples(c, 5000, 99u);
    const float4 in = inVecOf(c);
    int checked = 0;
    for (const Sample& s : samples)
    {
        // A half-vector almost perpendicular to the viewer leaves the density ill-conditioned.
        if (s.pdf == 0.f || (c.reciprocal && length3(s.dir - in) < 0.2f))
            continue;
        const float q = sh::closureParamsGetPdf(&c.p, in, s.dir);
        const float4 v = sh::closureParamsExec(&c.p, in, s.dir);
        ASSERT_NEAR(std::fabs(s.pdf), q, 2e-3f * std::max(1.f, q)) << c.name;
        if (s.pdf < 0.f)
            continue;
        ASSERT_NEAR(s.value.x, v.x, 2e-3f * std::max(1.f, std::fabs(v.x))) << c.name;
        checked++;
    }
    EXPECT_GT(checked, 2500) << c.name;
}

TEST_P(LobeSampling, WhiteLobeReflectsAtMostWhatArrives)
{
    const LobeCase& c = GetParam();
    const int count = 200000;
    const std::vector<Sample> samples = drawSamples(c, count, 4242u);
    double sum = 0.0;
    double sum2 = 0.0;
    for (const Sample& s : samples)
    {
        double w = 0.0;
        if (s.pdf > 0.f)
            w = double(s.value.x) * std::fabs(dot3F4(s.dir, kN)) / s.pdf;
        sum += w;
        sum2 += w * w;
    }
    const double mean = sum / count;
    const double sigma = std::sqrt(std::max(0.0, sum2 / count - mean * mean) / count);
    EXPECT_LE(mean, 1.0 + 4.0 * sigma + 1e-3) << c.name;
    EXPECT_GT(mean, 0.3) << c.name;
}

TEST_P(LobeSampling, ReflectionIsReciprocal)
{
    const LobeCase& c = GetParam();
    if (!c.reciprocal)
        GTEST_SKIP() << "transmission lobes are not reciprocal in this form";
    const Frame f = frame();
    int compared = 0;
    for (int i = 0; i < 12; i++)
        for (int j = 0; j < 12; j++)
        {
            const float4 a = direction(f.n, f.t, f.b, 0.1f + 0.12f * i, 0.5f * i);
            const float4 b = direction(f.n, f.t, f.b, 0.05f + 0.12f * j, 2.f + 0.4f * j);
            const float4 ab = sh::closureParamsExec(&c.p, -a, b);
            const float4 ba = sh::closureParamsExec(&c.p, -b, a);
            ASSERT_NEAR(ab.x, ba.x, 1e-4f * std::max(1.f, std::fabs(ab.x))) << c.name << " " << i << " " << j;
            compared += ab.x > 0.f;
        }
    EXPECT_GT(compared, 20) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Lobes, LobeSampling, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LobeCase>& info) { return std::string(info.param.name); });
