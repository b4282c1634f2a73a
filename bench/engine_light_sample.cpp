// Light sampling from shading points through the shared light text (host build of Light.cl):
// the path tracer's next-event estimation draws one sample per hit from a mesh face, a point and
// a soft directional light.
#include <orvell/ClKernels/host/LightSampleKernel.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
// Lays out three light records in host memory as the shared light text reads them, a header list
// of type and byte offset beside one block of data, and times a single sample from one of them.
// The benchmark argument is the index into the header. Each iteration looks up the record with
// Light_getPtr and passes it on with the type from its header entry.
struct Lights
{
    std::vector<int2> header;
    std::vector<char> data;

    Lights()
    {
        MeshLightMem mesh;
        std::memset(static_cast<void*>(&mesh), 0, sizeof(mesh));
        mesh.m_type = int4{LIGHT_MESH, 2, 0, 0};
        mesh.m_area = make_float4(4.f, 0.f, 3.f, 0.f);  // area, then the face's centre
        mesh.m_intensity = make_float4(3.f, 3.f, 3.f, 0.f);
        // The corners span a 2 x 2 square at y = 3, which agrees with the area of 4 and the centre
        // (0, 3, 0) set above. The normal points down at the shading points on y = 0.
        mesh.m_v0 = make_float4(-1.f, 3.f, -1.f, 0.f);
        mesh.m_v1 = make_float4(1.f, 3.f, -1.f, 0.f);
        mesh.m_v2 = make_float4(1.f, 3.f, 1.f, 0.f);
        mesh.m_v3 = make_float4(-1.f, 3.f, 1.f, 0.f);
        mesh.m_n = make_float4(0.f, -1.f, 0.f, 0.f);
        mesh.m_portalIdx = -1;
        mesh.m_envLightType = -1;
        LightMem point = {};
        point.m_type = int4{LIGHT_POINT, 0, 0, 0};
        point.m_data[0] = make_float4(0.f, 2.f, 0.f, 0.f);
        point.m_data[1] = make_float4(4.f, 4.f, 4.f, 0.f);
        LightMem sun = {};
        sun.m_type = int4{LIGHT_DIRECTIONAL, 0, 0, 0};
        sun.m_data[0] = make_float4(0.f, 1.f, 0.f, 0.05f);
        sun.m_data[1] = make_float4(1.f, 1.f, 1.f, 0.f);
        // The order of these calls fixes the benchmark arguments: 0 is the mesh face, 1 the point
        // light, 2 the directional light.
        add(LIGHT_MESH, &mesh, sizeof(mesh));
        add(LIGHT_POINT, &point, sizeof(point));
        add(LIGHT_DIRECTIONAL, &sun, sizeof(sun));
    }
    void add(int type, const void* p, size_t size)
    {
        // The offset must be taken before the block grows. Each record gets a slot of 256 bytes,
        // so the three start at 0, 256 and 512. A record larger than 256 bytes would be copied
        // past the end of the block.
        header.push_back(int2{type, int(data.size())});
        data.resize(data.size() + 256, 0);
        std::memcpy(data.data() + header.back().y, p, size);
    }
};

void BM_LightSample(benchmark::State& state)
{
    const Lights lights;
    const int light = int(state.range(0));
    cl::RandStruct r;
    r.m_seed = uint2{12345u, 678u};
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
    float x = 0.f;
    for (auto _ : state)
    {
        float4 sv;
        float pdf;
        const float4 surface = make_float4(x, 0.f, 0.5f, 0.f);
        const float4 le = cl::uber_light_sample(lights.header[size_t(light)].x,
                                                cl::Light_getPtr(light, lights.header.data(), lights.data.data()),
                                                surface, n, 100.f, 0.f, &sv, &pdf, nullptr, nullptr, nullptr, nullptr, &r);
        benchmark::DoNotOptimize(le);
        benchmark::DoNotOptimize(pdf);
        // The shading point sweeps along x from -1 to just over 1 in steps of 0.001, about 2000
        // iterations a sweep, which keeps it below the mesh face.
        x = x > 1.f ? -1.f : x + 0.001f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LightSample)->Arg(0)->Arg(1)->Arg(2);
}  // namespace
BENCHMARK_MAIN();
