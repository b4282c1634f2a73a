// Host light sampling: one sample of a point, spot, soft directional and mesh light per
// iteration, from a moving shading point.
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/Directions.h>
#include <orvell/light/LightServices.h>
#include <orvell/light/MeshLight.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <random>

using namespace Orvell;

namespace
{
// Times the sample call of four host lights through one shared loop, sampleLight, and a
// cosine-weighted direction draw by itself. This generator feeds random numbers to all of them.
// The mesh light also needs a ray-triangle test, which reaches it through the light services
// table, so its benchmark installs segmentTriangle there before sampling and empties the table
// afterwards.
class BenchGenerator : public RandomNumberGenBase
{
public:
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    float getFloat() override { return float(m_engine() >> 8) * (1.f / 16777216.f); }

private:
    std::minstd_rand m_engine;
};

// The segment-triangle test of the CPU tracer, for the mesh light's face test.
float segmentTriangle(const float4& a, const float4& b, const float4& c, const float4& from, const float4& to,
                      float epsilon, float4* bary)
{
    // Solves for the plane crossing and the barycentric weights together, all scaled by od. The
    // result t is the fraction of the way from "from" to "to": a segment from z = 1 to z = -1
    // through a triangle at z = 0 gives 1 / 2 = 0.5.
    const float4 ab = b - a, ac = c - a, qp = from - to;
    const float4 n = cross3(ab, ac);
    const float od = 1.f / dot3F4(qp, n);
    const float4 ap = from - a;
    const float t = dot3F4(ap, n) * od;
    const float4 e = cross3(qp, ap);
    const float v = dot3F4(ac, e) * od;
    const float w = -dot3F4(ab, e) * od;
    const float u = 1.f - v - w;
    // The tolerance widens the triangle at each edge, so with epsilon 0.01 a weight of -0.005
    // still counts as a hit. On a miss bary is left unwritten.
    if (v < -epsilon || v > 1.f + epsilon || w < -epsilon || w > 1.f + epsilon || u < -epsilon || u > 1.f + epsilon)
        return -1.f;
    if (bary != nullptr)
        *bary = make_float4(u, v, w, 0.f);
    return t;
}

template <typename L>
void sampleLight(benchmark::State& state, L& light)
{
    BenchGenerator gen;
    float4 p = make_float4(0.1f, 0.2f, 3.f, 0.f);
    // Moving the point keeps the inputs from being the same in each iteration. After 10 000 steps
    // it has gone from about (0.1, 0.2, 3) to (1.1, -1.8, 4).
    const float4 step = make_float4(1e-4f, -2e-4f, 1e-4f, 0.f);
    for (auto _ : state)
    {
        float4 toLight;
        float pdf;
        const float4 r = light.sample(make_float4(0.f, 0.f, 1.f, 0.f), p, &toLight, &pdf, 1e-4f, &gen);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(pdf);
        p = p + step;
    }
}

void BM_PointLightSample(benchmark::State& state)
{
    PointLight l;
    l.setTranslation(make_float4(0.f, 5.f, 0.f, 0.f));
    sampleLight(state, l);
}
BENCHMARK(BM_PointLightSample);

void BM_SpotLightSample(benchmark::State& state)
{
    SpotLight l;
    l.setTranslation(make_float4(0.f, 5.f, 0.f, 0.f));
    l.setDirection(make_float4(0.f, -1.f, 0.f, 0.f));
    // Seen from the light, the starting point lies at a cosine of about 0.85 to the axis, between
    // the two cone cosines.
    l.setConeCosines(0.9f, 0.7f);
    sampleLight(state, l);
}
BENCHMARK(BM_SpotLightSample);

void BM_DirectionalLightSoftSample(benchmark::State& state)
{
    DirectionalLight l;
    l.setSoftnessAngle(0.05f);
    sampleLight(state, l);
}
BENCHMARK(BM_DirectionalLightSoftSample);

void BM_MeshLightSample(benchmark::State& state)
{
    LightServices s = {};
    s.rayTriangleIntersect = segmentTriangle;
    setLightServices(s);
    MeshLight l;
    // The face is the unit square at z = 0 with its normal along +z, so the shading point, which
    // starts at z = 3, is in front of it.
    l.setFace(MeshLight::FACE_QUAD, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(1.f, 0.f, 0.f, 0.f),
              make_float4(1.f, 1.f, 0.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.f), make_float4(0.f, 0.f, 1.f, 0.f), 1.f);
    sampleLight(state, l);
    setLightServices(LightServices{});
}
BENCHMARK(BM_MeshLightSample);

void BM_CosineWeightedDirection(benchmark::State& state)
{
    BenchGenerator gen;
    const float4 n = normalize3(make_float4(0.3f, 0.9f, -0.2f, 0.f));
    for (auto _ : state)
        benchmark::DoNotOptimize(getRandomHemiSphericalCosWeighted(n, &gen));
}
BENCHMARK(BM_CosineWeightedDirection);
}  // namespace

BENCHMARK_MAIN();
