// The direction and light kernel texts on the OpenCL device against their host build: record
// layouts, and every shared formula over a table of inputs.
#include <orvell/ClKernels/host/LightKernel.h>

#include "ClTestEnvironment.h"
#include "LightKernelTestUtil.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Orvell;
using namespace lightkerneltest;

namespace
{
// lightLayout copies each record into private memory and reports sizes and member offsets as byte
// distances from the start of the copy, then a few values that the host stored. lightFormulas
// reads five float4 per case and writes eight; a work item past the last case returns before it
// touches a buffer. Its results must keep the order and arguments of hostResults, as the two are
// compared slot by slot.
const char* const kTestKernels = R"CL(
__kernel void lightLayout(__global const MeshLightMem* mesh, __global const LightMem* light, __global int* out)
{
    MeshLightMem m = mesh[0];
    LightMem l = light[0];
    char* mb = (char*)&m;
    char* lb = (char*)&l;
    out[0] = (int)sizeof(LightMem);
    out[1] = (int)((char*)&l.m_data[0] - lb);
    out[2] = (int)sizeof(MeshLightMem);
    out[3] = (int)((char*)&m.m_n - mb);
    out[4] = (int)((char*)&m.m_uv0 - mb);
    out[5] = (int)((char*)&m.m_uv3 - mb);
    out[6] = (int)((char*)&m.m_shapeFlags - mb);
    out[7] = (int)((char*)&m.m_materialIdx - mb);
    out[8] = (int)((char*)&m.m_linearMotion - mb);
    out[9] = (int)((char*)&m.m_scaleMotion - mb);
    out[10] = m.m_type.y;
    out[11] = m.m_envLightType;
    out[12] = (int)(m.m_uv2.y * 100.f);
    out[13] = (int)(l.m_data[5].w);
    out[14] = lightIsSingular(l.m_type.x) ? 1 : 0;
}

// Per case: inputs a, b, c, d (float4) and s (x, y, z, w scalars); eight results.
__kernel void lightFormulas(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const float4* c = in + 5 * i;
    float4 a = c[0], b = c[1], p = c[2], d = c[3], s = c[4];
    __global float4* o = out + 8 * i;
    float2 disk = getRandomUnitDiskImpl(s.x, s.y);
    float2 uv = GonioPhotoLight_profileCoords(normalize3(a));
    o[0] = SphericalCrdUtils_angleToVec(s.z, s.w);
    o[1] = make_float4(disk.x, disk.y, uv.x, uv.y);
    o[2] = getHemiSphericalCosWeightedFromDisk(normalize3(a), disk);
    o[3] = DirectionalLight_spreadDirection(b, s.z, disk);
    o[4] = MeshLight_pointOnFace(2, a, b, p, d, s.x, s.y);
    o[5] = MeshLight_pointOnFace(0, a, b, p, d, s.x, s.y);
    o[6] = make_float4(SpotLight_getFallOff(s.z, s.x, s.y), MeshLight_areaPdfToSolidAngle(b - p, normalize3(a), s.w),
                       lightIsSingular((int)s.w) ? 1.f : 0.f, 0.f);
    float2 angles = SphericalCrdUtils_vecToAngle(normalize3(b));
    o[7] = PointLight_radiance(d, b - a) + lerpF4(a, b, s.y) + make_float4(0.f, 0.f, angles.x, angles.y);
}
)CL";

// The texts are joined in array order, so the shared ones come before the test kernels that call
// their functions. The array is static and filled on the first call; later calls differ only in
// kernel name and options.
cmx::Kernel* getTestKernel(const char* name, const std::string& options)
{
    static const char* sources[4] = {getClKernelText("Math.cl"), getClKernelText("Directions.cl"),
                                     getClKernelText("LightCommon.cl"), kTestKernels};
    return cmxtest::buildKernel(name, options.c_str(), sources, 4);
}

// The members follow the kernel's c[0] to c[4]; its p is the third input and s packs four scalars,
// which each formula reads in its own way.
struct KernelCase
{
    float4 a, b, p, d, s;
};

// The host build of the kernel's per-case results.
std::vector<float4> hostResults(const KernelCase& k)
{
    using namespace cl;
    std::vector<float4> o(8);
    const float2 disk = getRandomUnitDiskImpl(k.s.x, k.s.y);
    const float2 uv = GonioPhotoLight_profileCoords(normalize3(k.a));
    o[0] = SphericalCrdUtils_angleToVec(k.s.z, k.s.w);
    o[1] = make_float4(disk.x, disk.y, uv.x, uv.y);
    o[2] = getHemiSphericalCosWeightedFromDisk(normalize3(k.a), disk);
    // b goes in without being normalized, here and in the kernel, so cases with a long b test that
    // too.
    o[3] = DirectionalLight_spreadDirection(k.b, k.s.z, disk);
    o[4] = MeshLight_pointOnFace(2, k.a, k.b, k.p, k.d, k.s.x, k.s.y);
    // Same corners and random numbers as the result before, with 0 in place of 2 as the first
    // argument, so both ways through the function are compared.
    o[5] = MeshLight_pointOnFace(0, k.a, k.b, k.p, k.d, k.s.x, k.s.y);
    // Three scalars share one result. s.w serves twice: as the area, and cut to an integer as a
    // light type, so 2.5 asks about type 2 and 0.2 about type 0.
    o[6] = make_float4(SpotLight_getFallOff(k.s.z, k.s.x, k.s.y),
                       MeshLight_areaPdfToSolidAngle(k.b - k.p, normalize3(k.a), k.s.w),
                       lightIsSingular(int(k.s.w)) ? 1.f : 0.f, 0.f);
    const float2 angles = SphericalCrdUtils_vecToAngle(normalize3(k.b));
    // A sum of three formulas in one slot: the angles are added to z and w only, so an error in
    // them leaves x and y alone.
    o[7] = PointLight_radiance(k.d, k.b - k.a) + lerpF4(k.a, k.b, k.s.y) + make_float4(0.f, 0.f, angles.x, angles.y);
    return o;
}
}  // namespace

TEST(LightKernel, RecordsHaveTheSameLayoutOnTheDevice)
{
    // Without an OpenCL device the test fails; it is not skipped.
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("lightLayout", baseCompileOptions);
    ASSERT_NE(kernel, nullptr) << "the light kernel texts do not build on the device";

    MeshLightMem m = {};
    m.m_type = int4{LIGHT_MESH, 2, 1, 0};
    m.m_envLightType = LIGHT_IBL;
    // 0.75 is exact in binary, so the kernel's product with 100 is exactly 75 and the cut to an
    // integer cannot give 74.
    m.m_uv2 = make_float2(0.f, 0.75f);
    LightMem l = {};
    l.m_type = int4{LIGHT_GONIOPHOTO, -1, 0, 0};
    // The last float of the record: the data starts at byte 16, so element 5 starts at 96 and its
    // w at 108 of 112 bytes. It arrives as 42 only if the whole array lines up.
    l.m_data[5].w = 42.f;

    cmx::Buffer<MeshLightMem> meshBuf(device, 1);
    meshBuf.write(&m, 1);
    cmx::Buffer<LightMem> lightBuf(device, 1);
    lightBuf.write(&l, 1);
    cmx::Buffer<int> out(device, 15);
    {
        cmx::Launcher launcher(device, kernel);
        // The order is that of the kernel's parameters: mesh, light, output.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&meshBuf, true), cmx::BufferInfo(&lightBuf, true),
                                   cmx::BufferInfo(&out)};
        launcher.setBuffers(infos, 3);
        launcher.launch1D(1, 1);
    }
    std::vector<int> r(15);
    out.read(r.data(), 15);
    // The values are compared only after this, so the test does not depend on whether read waits
    // for the copy.
    cmx::finishDevice(device);
    // In the order of out[0] to out[14]: ten sizes and offsets, then five values. The mesh's m_n
    // lies at 112, just where a LightMem ends, and m_uv3 at 152 is three float2 after m_uv0 at
    // 128. A change to either record needs new numbers here.
    EXPECT_EQ(r, (std::vector<int>{112, 16, 224, 112, 128, 152, 160, 172, 176, 208, 2, 5, 75, 42, 1}));
}

TEST(LightKernel, SharedFormulasMatchTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    // a and b are normalized, so neither may be zero, and b must differ from a and p, whose
    // differences go into the radiance and solid-angle formulas. The fourth case has a almost
    // along the y axis, the fifth a third scalar of 2.9, which is beyond the range of a cosine.
    const std::vector<KernelCase> cases = {
        // a (also the normal / profile direction), b, p, d, (x, y, angle or cosine, angle or area)
        {float4(0.f, 0.f, 1.f, 0.f), float4(1.f, 0.f, 0.f, 0.f), float4(1.f, 1.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f),
         float4(0.5f, 0.5f, 0.7f, 1.f)},
        {float4(1.f, 0.f, 0.f, 0.f), float4(0.5f, 10.f, 0.f, 0.f), float4(2.f, 3.f, -1.f, 0.f),
         float4(4.f, 4.f, 4.f, 0.f), float4(0.f, 0.3f, 0.1f, 2.5f)},
        {float4(0.3f, -0.8f, 0.5f, 0.f), float4(-2.f, 1.f, 7.f, 0.f), float4(0.5f, -1.f, 0.25f, 0.f),
         float4(1.f, 2.f, 3.f, 0.f), float4(0.99f, 0.01f, 0.95f, 0.2f)},
        {float4(0.00005f, 1.f, 0.f, 0.f), float4(0.f, 0.f, -3.f, 0.f), float4(1.f, -2.f, 1.f, 0.f),
         float4(0.5f, 0.25f, 0.125f, 0.f), float4(0.25f, 0.75f, 0.4f, 6.f)},
        {float4(-1.f, 0.2f, -0.3f, 0.f), float4(5.f, -5.f, 1.f, 0.f), float4(0.f, 0.f, 0.f, 0.f),
         float4(9.f, 1.f, 0.f, 0.f), float4(0.7f, 0.9f, 2.9f, 4.f)},
    };
    const int n = int(cases.size());
    // Flat input, five float4 per case, so case i starts at 5 * i as the kernel expects.
    std::vector<float4> in;
    for (const KernelCase& c : cases)
        in.insert(in.end(), {c.a, c.b, c.p, c.d, c.s});

    // Accurate device maths agrees tightly; the default build's fast arc tangent and arc cosine
    // (the angles of a direction) stay within 1e-3.
    for (const std::string& options :
         {std::string(baseCompileOptions) + " -D OV_ACCURATE_MATH", std::string(baseCompileOptions)})
    {
        const bool accurate = options.find("OV_ACCURATE_MATH") != std::string::npos;
        cmx::Kernel* kernel = getTestKernel("lightFormulas", options);
        ASSERT_NE(kernel, nullptr);
        // Eight results per case, case after case: result 7 of case 2 is element 23.
        const std::vector<float4> got = cmxtest::runFormulaKernel(device, kernel, in, n, 8);
        for (int i = 0; i < n; ++i)
        {
            const std::vector<float4> host = hostResults(cases[i]);
            for (int k = 0; k < 8; ++k)
            {
                // Result 7 alone holds the angles of a direction, so it alone gets the wider
                // tolerance, and only in the fast build. The others, the profile coordinates in
                // result 1 included, must stay within 2e-5 in both builds.
                const float tol = (!accurate && k == 7) ? 1e-3f : 2e-5f;
                expectNear(got[8 * i + k], host[k], tol,
                           "case " + std::to_string(i) + " result " + std::to_string(k) + (accurate ? "" : " (fast)"));
            }
        }
    }
}
