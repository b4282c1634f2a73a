// Primary-ray set-up on the host: the camera frame at a shutter time and the directions of every
// pixel of an image, as the CPU path computes them.
#include <orvell/scene/Camera.h>

#include <benchmark/benchmark.h>

using namespace Orvell;

static void BM_CameraPrimaryDirections(benchmark::State& state)
{
    const int size = int(state.range(0));
    Camera camera;
    camera.setRotation(make_float4(0.f, 1.f, 0.f, 0.f), 0.4f);
    camera.setLinearMotion(make_float4(0.5f, 0.f, 0.f, 0.f));
    camera.setAngularMotion(make_float4(0.f, 1.f, 0.f, 0.2f));
    const CameraData data = camera.getCameraData();
    const float tanHalf = std::tan(camera.getFovRadians() / 2.f);
    for (auto _ : state)
    {
        const float t = 0.5f;
        const cl::CameraInfo info = cl::CameraInfo_set1(
            cl::Camera_getPos(&data, t), cl::Camera_getLookAt(&data, t), cl::Camera_getUp(&data, t), tanHalf,
            make_int2(size, size), cl::Camera_getLensShift(&data), cl::Camera_getTiltCorrection(&data),
            cl::Camera_getLensTiltInRadian(&data), data.m_sensorSize);
        float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                sum += normalize3(cl::RayCastUtils_generatePrimaryRayDirection(float(i), float(j), info));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_CameraPrimaryDirections)->Arg(256);

BENCHMARK_MAIN();
