#pragma once
// Path state of a light-sampler launch on the device, for the light-sampler tests and benchmark:
// the current ray set, its hits and shading data, the path records and the selection info of n
// path slots, with the host images of the structure-of-arrays buffers.
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>

#include <cmx/Buffer.h>
#include <cmx/SoaBuffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Orvell
{
namespace pstest
{
constexpr u32 kDeadPath = 1;    // its ray is dead
constexpr u32 kMissedPath = 2;  // its ray hit nothing

// Host image of a structure-of-arrays buffer: element e of array a.
struct SoaImage
{
    explicit SoaImage(SoaBuffer* soa) : m_soa(soa), m_bytes(soa->getBuffer()->getByteSize(), 0)
    {
        std::memcpy(m_bytes.data(), soa->getHeader(), SOA_HEADER_BYTES);
    }
    template <typename T>
    T& at(int array, u32 e)
    {
        const u32* h = m_soa->getHeader();
        const u32 headerBytes = h[0] >> 24, n = h[0] & 0xffffffu;
        const u32 size = h[array + 1] >> 24, prefix = h[array + 1] & 0xffffffu;
        return *reinterpret_cast<T*>(m_bytes.data() + headerBytes + prefix * n + size * e);
    }
    void upload() { m_soa->getBuffer()->write(m_bytes.data(), m_bytes.size()); }
    void download() { m_soa->getBuffer()->read(m_bytes.data(), m_bytes.size()); }

    SoaBuffer* m_soa;
    std::vector<char> m_bytes;
};

// The path state of `count` slots: every ray alive with a hit except kDeadPath and kMissedPath,
// slot e on path record e, distinct random seeds.
struct PathState
{
    PathState(cmx::Device* device, u32 count)
        : m_count(count), rays(createRayDataSoa(device, m_count, 0)), shading(createShadingDataSoa(device, m_count, 0)),
          paths(createPathDataSoa(device, m_count, 0)), hits(device, m_count), nRays(device, 1),
          hitNormals(device, m_count), randSeeds(device, m_count), selection(device, m_count), rayImage(rays.get()),
          shadingImage(shading.get()), pathImage(paths.get())
    {
        std::vector<cl::Hit> h(m_count);
        std::vector<cl::HitNormal> normals(m_count);
        for (u32 e = 0; e < m_count; ++e)
        {
            cl::Ray& ray = rayImage.at<cl::Ray>(0, e);
            ray.m_from = make_float4(0.f, 0.f, 0.f, e == kDeadPath ? 0.f : 1.f);
            ray.m_to = make_float4(0.f, 0.f, 1.f, 0.f);
            shadingImage.at<uint2>(1, e) = uint2{1234567u + 7919u * e, 89101u + 104729u * e};
            shadingImage.at<u32>(2, e) = e;
            shadingImage.at<u32>(3, e) = e;
            h[e].m_fraction = 0.5f;
            h[e].m_idx = e == kMissedPath ? -1 : 0;
            h[e].m_subShapeIdx = 0;
            pathImage.at<cl::PathFlags>(3, e) = cl::PathFlags{};
        }
        rayImage.upload();
        shadingImage.upload();
        pathImage.upload();
        hits.write(h.data(), m_count);
        hitNormals.write(normals.data(), m_count);
        const s32 n = s32(m_count);
        nRays.write(&n, 1);
        args.m_device = device;
        args.m_rays = rays->getBuffer();
        args.m_hits = &hits;
        args.m_shadingData = shading->getBuffer();
        args.m_nRays = &nRays;
        args.m_pathData = paths->getBuffer();
        args.m_hitNormals = &hitNormals;
        args.m_randSeeds = &randSeeds;
        launch.m_globalX = s32(m_count);
    }
    void setShadowCatcher(u32 e)
    {
        pathImage.at<cl::PathFlags>(3, e).m_flags = u16(cl::SDFLAGS_SHADOW_CATCHER);
        pathImage.upload();
    }
    std::vector<uint2> seeds()
    {
        shadingImage.download();
        std::vector<uint2> out(m_count);
        for (u32 e = 0; e < m_count; ++e)
            out[e] = shadingImage.at<uint2>(1, e);
        return out;
    }
    void setSelection(const std::vector<float2>& s) { selection.write(s.data(), s.size()); }
    std::vector<float2> getSelection()
    {
        std::vector<float2> s(m_count);
        selection.read(s.data(), m_count);
        return s;
    }

    u32 m_count;
    std::unique_ptr<SoaBuffer> rays, shading, paths;
    cmx::Buffer<cl::Hit> hits;
    cmx::Buffer<s32> nRays;
    cmx::Buffer<cl::HitNormal> hitNormals;
    cmx::Buffer<uint2> randSeeds;
    cmx::Buffer<float2> selection;
    SoaImage rayImage, shadingImage, pathImage;
    LightSamplingArgs args;
    LaunchSize launch;
};

}  // namespace pstest
}  // namespace Orvell
