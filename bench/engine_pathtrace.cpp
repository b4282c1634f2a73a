// CPU path tracer sampling: light choice of every sampler kind over 1000 lights, primary rays of
// the perspective and fisheye cameras, free flight through a homogeneous medium and the phase
// function's direction sampling.
#include <orvell/light/AnalyticLights.h>
#include <orvell/world/worldrtpt/CameraRays.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/Medium.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Orvell;

namespace
{
class BenchGenerator : public RandomNumberGenBase
{
public:
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    float getFloat() override { return float(m_engine() >> 8) * (1.f / 16777216.f); }

private:
    std::minstd_rand m_engine;
};

void lightSampler(benchmark::State& state)
{
    const int kind = int(state.range(0));
    std::vector<PointLight*> owned;
    std::vector<LightBase*> lights;
    for (int i = 0; i < 1000; ++i)
    {
        PointLight* l = new PointLight();
        const float v = 0.5f + float(i % 17);
        l->setIntensity(make_float4(v, v, v, 0.f));
        owned.push_back(l);
        lights.push_back(l);
    }
    ERandomLightSampler* sampler = createLightSampler(kind);
    sampler->setLights(nullptr, lights.data(), int(lights.size()), 10.f);
    BenchGenerator gen;
    for (auto _ : state)
    {
        int idx = 0;
        float pdf = 0.f;
        sampler->sampleLight(idx, pdf, 0, &gen);
        benchmark::DoNotOptimize(sampler->getLightPdf(lights[size_t(idx)], 0));
    }
    destroyLightSampler(sampler);
    for (PointLight* l : owned)
        l->release();
}
BENCHMARK(lightSampler)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void primaryRays(benchmark::State& state)
{
    CameraRayParams p{};
    p.m_position = make_float4(0.f, 1.f, 5.f, 0.f);
    p.m_lookAt = make_float4(0.f, 0.f, 0.f, 0.f);
    p.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    p.m_fov = 0.8f;
    p.m_near = 0.01f;
    p.m_far = 1000.f;
    p.m_mode = int(state.range(0));
    const int2 frame = make_int2(640, 480);
    const CameraInfo info = cameraRayInfo(p, frame);
    int x = 0, y = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(primaryRay(p, info, frame, float(x) + 0.5f, float(y) + 0.5f, x, 0.5f, false));
        if (++x == frame.x)
        {
            x = 0;
            y = (y + 1) % frame.y;
        }
    }
}
BENCHMARK(primaryRays)->Arg(0)->Arg(6);

void homogeneousFreeFlight(benchmark::State& state)
{
    const float4 s = make_float4(0.3f, 0.6f, 1.2f, 0.f), a = make_float4(0.1f, 0.1f, 0.1f, 0.f);
    const float4 e = make_float4(0.f, 0.f, 0.f, 0.f);
    BenchGenerator gen;
    for (auto _ : state)
    {
        float4 w, em;
        benchmark::DoNotOptimize(sampleHomogeneousMedium(s, a, e, 0, false, 2.f, w, em, &gen));
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(homogeneousFreeFlight);

void phaseSampling(benchmark::State& state)
{
    BenchGenerator gen;
    const float4 dir = normalize3(make_float4(0.3f, 0.5f, -1.f, 0.f));
    for (auto _ : state)
    {
        float4 out;
        float pdf;
        sampleHenyeyGreenstein(0.7f, dir, out, pdf, &gen);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(phaseSampling);
}  // namespace

BENCHMARK_MAIN();
