// The graph material system's continuation sampling on the OpenCL device (PoCL without a GPU):
// one BrdfSampleKernel launch over a wave of Lambert hits, each drawing its next ray.
#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/Kernel.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/ClKernels/host/ClosureKernels.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvellcommon/base/Log.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// A structure-of-arrays image of n elements.
std::vector<char> soa(u32 n, std::initializer_list<u32> sizes)
{
    // Eight words make the 32-byte header. Word 0 packs the header size into the top 8 bits and
    // the element count into the low 24, so n must stay below 2^24.
    u32 header[8] = {(32u << 24) | n, 0, 0, 0, 0, 0, 0, 0};
    u32 prefix = 0;
    // Words 1 to 7 describe the fields, which limits an image to seven of them.
    int a = 1;
    for (u32 s : sizes)
    {
        // A field word holds the element size in the top 8 bits and, below, the bytes per element
        // of the fields before it. For {32, 16} the words are (32 << 24) | 0 and (16 << 24) | 32.
        // A size must be below 256.
        header[a++] = (s << 24) | prefix;
        prefix += s;
    }
    // After the loop, prefix is the total bytes per element, for example 48 for {32, 16}. The data
    // area starts out zero, so fields that are not set later read as zero.
    std::vector<char> b(32 + size_t(n) * prefix, 0);
    std::memcpy(b.data(), header, 32);
    return b;
}

// Address of element e in one field array. The array starts at 32 + prefix * n, since the earlier
// fields take prefix bytes for each of the n elements. With n = 16384, prefix 16, size 8 and e = 2
// that is 32 + 262144 + 16 = 262192. Nothing is checked: prefix and size must match the list given
// to soa, and T must fit the size.
template <typename T>
T* element(std::vector<char>& b, u32 n, u32 prefix, u32 size, u32 e)
{
    return reinterpret_cast<T*>(b.data() + 32 + size_t(prefix) * n + size_t(size) * e);
}

void BM_BrdfSampleWave(benchmark::State& state)
{
    const u32 n = u32(state.range(0));
    setDebugPrintEnabled(false);
    if (!cmx::initializeDeviceType(cmx::TYPE_CL))
    {
        state.SkipWithError("no OpenCL runtime");
        return;
    }
    cmx::DeviceConfig config;
    cmx::Device* device = cmx::createDevice(cmx::TYPE_CL, &config);
    // A device object can exist without a context. It then still has to be deleted, and that comes
    // before its device type is shut down.
    if (device == nullptr || !device->hasContext())
    {
        if (device != nullptr)
            cmx::deleteDevice(device);
        cmx::quitDeviceType(cmx::TYPE_CL);
        state.SkipWithError("no OpenCL device");
        return;
    }
    {
        // This block bounds the lifetime of the device buffers: their destructors run at its end,
        // before deleteDevice below.
        const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1 -D BRDF1=1";
        cmx::Kernel* kernel = device->getKernel("Orvell/ClKernels/GraphMaterialSystemKernels2", "BrdfSampleKernel",
                                                options.c_str(), clprograms::GraphMaterialSystemKernels2,
                                                clprograms::GraphMaterialSystemKernels2Count, nullptr, 0, true);
        if (kernel == nullptr)
        {
            // No return here, so control falls through to the common device cleanup at the end.
            state.SkipWithError("BrdfSampleKernel does not build");
        }
        else
        {
            // The sizes fix the prefixes used with element() below. Shading fields start at 0, 16,
            // 24 and 28, and the path flags sit at 32 = 16 + 8 + 8. Changing a list means changing
            // those calls too.
            std::vector<char> rays = soa(n, {32, 16}), shading = soa(n, {16, 8, 4, 4}), paths = soa(n, {16, 8, 8, 16, 16, 64, 16});
            std::vector<cl::Hit> hits(n);
            std::vector<cl::HitNormal> normals(n);
            std::vector<ClosureParams> closures(n);
            for (u32 i = 0; i < n; ++i)
            {
                cl::Ray* r = element<cl::Ray>(rays, n, 0, 32, i);
                // Origins vary with i % 97 and targets with i % 89. The periods are coprime, so a
                // ray pair repeats only after 97 * 89 = 8633 elements. z runs from 1 to -1,
                // against the +z normal set below.
                r->m_from = make_float4(0.001f * float(i % 97), 0.f, 1.f, 1.f);
                r->m_to = make_float4(0.f, 0.002f * float(i % 89), -1.f, 0.f);
                *element<float4>(shading, n, 0, 16, i) = make_float4(1.f, 1.f, 1.f, 1.f);
                // Each element gets its own seed pair, so the samples of the wave are not copies
                // of one another.
                element<uint2>(shading, n, 16, 8, i)->x = 1234567u + i;
                element<uint2>(shading, n, 16, 8, i)->y = 7654321u + 3u * i;
                *element<u32>(shading, n, 24, 4, i) = i;
                element<cl::PathFlags>(paths, n, 32, 16, i)->m_flags = cl::SDFLAGS_IS_PRIMARY;
                hits[i] = {0.5f, 1, -1};
                normals[i].m_ng = normals[i].m_ns = make_float4(0.f, 0.f, 1.f, 0.f);
                normals[i].m_materialIdx = 0;
                // Must come before the assignments below, which it would otherwise wipe out. It
                // leaves the closure fields not named here at zero.
                std::memset(&closures[i], 0, sizeof(ClosureParams));
                closures[i].m_type = BRDF_LAMBERT;
                closures[i].m_coeffx = closures[i].m_coeffy = closures[i].m_coeffz = 0.5f;
                closures[i].m_nz = 1.f;
                closures[i].m_pdf = 1.f;
            }
            cl::BrdfEvalConstants c;
            // Zeroes the constants first, so that fields not set below have a defined value.
            std::memset(&c, 0, sizeof(c));
            c.m_epsilon = 0.001f;
            c.m_worldExtent = 100.f;
            c.m_rrDepth = -1;
            c.m_worldVolumeShaderIdx = 0xffffffffu;
            // Held by pointer so that the vector can grow without moving a buffer; the buffers are
            // freed with the vector.
            std::vector<std::unique_ptr<cmx::Buffer<char>>> scene;
            for (int i = 0; i < 14; ++i)
                scene.emplace_back(new cmx::Buffer<char>(device, 1024));
            // With each byte 0xff, any aligned 32-bit word in this buffer reads as 0xffffffff.
            std::vector<char> descs(1024, char(0xff));
            scene[7]->write(descs.data(), descs.size());
            cmx::Buffer<char> bRays(device, rays.size()), bNext(device, rays.size());
            cmx::Buffer<char> bShading(device, shading.size()), bNextShading(device, shading.size());
            cmx::Buffer<char> bPaths(device, paths.size());
            bRays.write(rays.data(), rays.size());
            // The output images are filled from the input ones, which also puts the 32-byte header
            // with the field layout into them.
            bNext.write(rays.data(), rays.size());
            bShading.write(shading.data(), shading.size());
            bNextShading.write(shading.data(), shading.size());
            cmx::Buffer<cl::Hit> bHits(device, n);
            bHits.write(hits.data(), n);
            cmx::Buffer<cl::HitNormal> bNormals(device, n);
            bNormals.write(normals.data(), n);
            cmx::Buffer<ClosureParams> bClosures(device, n);
            bClosures.write(closures.data(), n);
            cmx::Buffer<s32> bCount(device, 1), bNextCount(device, 1), bIndexMap(device, n);
            // The element count reaches the kernel through a buffer, separately from the launch
            // size.
            const s32 count = s32(n);
            bCount.write(&count, 1);
            cmx::Buffer<uint2> seeds(device, n);
            // Waits for the uploads, so that setup work does not run into the first timed
            // iteration.
            cmx::finishDevice(device);
            for (auto _ : state)
            {
                // The launch gets the output counter and the path states as buffers, so both are
                // restored before each run. Otherwise a run would start from what the previous one
                // left.
                state.PauseTiming();
                const s32 zero = 0;
                bNextCount.write(&zero, 1);
                bPaths.write(paths.data(), paths.size());
                // The host variable zero and the uploads must be done with before timing resumes;
                // waiting here keeps the transfers out of the result.
                cmx::finishDevice(device);
                state.ResumeTiming();
                cmx::Launcher launcher(device, kernel);
                // The order of this list is the kernel's argument order: 14 scene buffers, the
                // seeds, then 11 wave buffers, 26 in total, followed by the constants. Reordering
                // the pushes would bind buffers to the wrong parameters.
                std::vector<cmx::BufferInfo> infos;
                for (auto& b : scene)
                    infos.push_back(cmx::BufferInfo(b.get(), true));
                infos.push_back(cmx::BufferInfo(&seeds));
                infos.push_back(cmx::BufferInfo(&bRays));
                infos.push_back(cmx::BufferInfo(&bHits));
                infos.push_back(cmx::BufferInfo(&bShading));
                infos.push_back(cmx::BufferInfo(&bCount));
                infos.push_back(cmx::BufferInfo(&bNormals));
                infos.push_back(cmx::BufferInfo(&bNext));
                infos.push_back(cmx::BufferInfo(&bNextShading));
                infos.push_back(cmx::BufferInfo(&bNextCount));
                infos.push_back(cmx::BufferInfo(&bClosures));
                infos.push_back(cmx::BufferInfo(&bPaths));
                infos.push_back(cmx::BufferInfo(&bIndexMap));
                launcher.setBuffers(infos.data(), int(infos.size()));
                launcher.setConst(c);
                // Both wave sizes are multiples of the group size 64: 16384 gives 256 groups and
                // 262144 gives 4096.
                launcher.launch1D(int(n), 64);
                // The launch may return before the device is done, so the timed part has to
                // include this wait.
                cmx::finishDevice(device);
            }
            state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
        }
    }
    // Reached after a normal run and after a failed kernel build alike.
    cmx::deleteDevice(device);
    cmx::quitDeviceType(cmx::TYPE_CL);
}
}  // namespace

// Waves of 16384 and 262144 elements, both well within the 24-bit count of the image header.
BENCHMARK(BM_BrdfSampleWave)->Arg(1 << 14)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
