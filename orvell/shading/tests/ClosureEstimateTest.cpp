// The CPU path tracer's closure entry points used the way a path tracer uses them: a direction
// drawn by sampleClosure must come with the density and value that evaluateClosure reports for
// it, and the estimate f cos / pdf over many draws must match the lobe's reflected energy
// integrated over the hemisphere (the geometric normal is the shading normal here, as on a
// flat surface).
#include <orvell/shading/Closure.h>

#include "LobeTestUtil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

using namespace Orvell;
using namespace lobetest;

namespace
{
const float4 kEstimateUp = make_float4(0.f, 0.f, 1.f, 0.f);
const float4 kX = make_float4(1.f, 0.f, 0.f, 0.f);

struct EstimateCase
{
    const char* name;
    ClosureParams p;
    float thetaO;  // polar angle of the viewer
};

// Test names show the case name rather than the bytes of the case.
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

std::vector<EstimateCase> estimateCases()
{
    return {
        {"Ggx", microfacet(BRDF_MICROFACET, kEstimateUp, 0.5f), 0.6f},
        {"GgxGrazing", microfacet(BRDF_MICROFACET, kEstimateUp, 0.3f), 1.3f},
        {"Beckmann", microfacet(BRDF_MICROFACET_BECKMANN, kEstimateUp, 0.5f), 0.6f},
        {"Phong", microfacet(BRDF_PHONG, kEstimateUp, 0.5f), 0.6f},
        {"Ward", ward(kEstimateUp, kX, 0.2f, 0.4f, 0.3f), 0.6f},
        {"Lambert", diffuse(BRDF_LAMBERT, kEstimateUp, 0.f), 0.6f},
    };
}

ShaderInputs inputsFor(const EstimateCase& c)
{
    ShaderInputs si;
    si.m_n = kEstimateUp;
    si.m_ng = kEstimateUp;
    si.m_inVec = -make_float4(std::sin(c.thetaO), 0.f, std::cos(c.thetaO), 0.f);
    si.m_outVec = kEstimateUp;
    si.setSide(true);
    return si;
}

// f cos over the upper hemisphere by the midpoint rule in (cos theta, phi).
double reflectedEnergy(const EstimateCase& c)
{
    ShaderInputs si = inputsFor(c);
    const int nz = 1024;
    const int nphi = 1024;
    double sum = 0.0;
    for (int iz = 0; iz < nz; iz++)
    {
        const double z = (iz + 0.5) / nz;
        const double s = std::sqrt(1.0 - z * z);
        for (int ip = 0; ip < nphi; ip++)
        {
            const double phi = (ip + 0.5) * 2.0 * M_PI / nphi;
            si.m_outVec = make_float4(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z), 0.f);
            sum += double(evaluateClosure(c.p, si).x) * z;
        }
    }
    return sum * (1.0 / nz) * (2.0 * M_PI / nphi);
}

class ClosureEstimate : public ::testing::TestWithParam<EstimateCase>
{
};
}  // namespace

TEST_P(ClosureEstimate, SampleMatchesQueriesAndIntegral)
{
    const EstimateCase& c = GetParam();
    ShaderInputs si = inputsFor(c);
    PcgRandom rnd(11);
    si.m_random = &rnd;
    const int count = 200000;
    double sum = 0.0;
    double sumSq = 0.0;
    int mismatches = 0;
    for (int i = 0; i < count; i++)
    {
        ClosureParams p = c.p;
        float4 dir;
        float pdf = 0.f;
        int type = 0;
        const float4 f = sampleClosure(p, si, &dir, &pdf, &type);
        if (!(pdf > 0.f))
            continue;
        ShaderInputs q = si;
        q.m_random = nullptr;
        q.m_outVec = dir;
        float queried = 0.f;
        const float4 fq = evaluateClosure(p, q, &queried);
        if (std::fabs(queried - pdf) > 1e-3f * std::max(1.f, pdf) || std::fabs(fq.x - f.x) > 1e-3f * std::max(1.f, f.x))
        {
            if (mismatches++ < 3)
                ADD_FAILURE() << "direction (" << dir.x << ", " << dir.y << ", " << dir.z << "): sampled pdf " << pdf
                              << " value " << f.x << ", queried pdf " << queried << " value " << fq.x;
        }
        const double w = double(f.x) * std::fabs(double(dir.z)) / double(pdf);
        sum += w;
        sumSq += w * w;
    }
    EXPECT_EQ(mismatches, 0);
    const double mean = sum / count;
    const double sigma = std::sqrt(std::max(0.0, sumSq / count - mean * mean) / count);
    const double expected = reflectedEnergy(c);
    EXPECT_NEAR(mean, expected, 5.0 * sigma + 0.01 * expected) << "sigma " << sigma;
}

INSTANTIATE_TEST_SUITE_P(Lobes, ClosureEstimate, ::testing::ValuesIn(estimateCases()),
                         [](const ::testing::TestParamInfo<EstimateCase>& i) { return std::string(i.param.name); });
