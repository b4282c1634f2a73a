// The material records on the OpenCL device against their host build: layouts, description
// accessors and encodings, and the medium queries.
#include <orvell/ClKernels/host/MaterialRecordsKernel.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
const char* const kTestKernels = R"CL(
__kernel void recordLayout(__global int* out)
{
    MaterialCmp m;
    Volume v;
    char* mb = (char*)&m;
    char* vb = (char*)&v;
    out[0] = (int)sizeof(MaterialCmp);
    out[1] = (int)((char*)&m.m_kd - mb);
    out[2] = (int)((char*)&m.m_nsTextureIdx - mb);
    out[3] = (int)((char*)&m.m_vol - mb);
    out[4] = (int)sizeof(Volume);
    out[5] = (int)((char*)&v.m_type - vb);
    out[6] = (int)((char*)&v.m_heterogenous.m_stepSize - vb);
    out[7] = (int)sizeof(MaterialDescCmp);
    out[8] = (int)sizeof(UniformGrid3D);
}

// Per record: weight, weight texture, add, child 0 and 1 (index, leaf), both indices of
// refraction. Per weight/ior input: the encoded record of (w, ior) as three words.
__kernel void descAccessors(__global const MaterialDescCmp* in, __global const float2* enc, int n,
                            __global float* out, __global uint* words)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    MaterialDescCmp m = in[i];
    __global float* o = out + 9 * i;
    o[0] = MaterialDescCmp_getWeight(m);
    o[1] = (float)MaterialDescCmp_getWeightTextureIdx(m);
    o[2] = MaterialDescCmp_isAdd(m) ? 1.f : 0.f;
    o[3] = (float)MaterialDescCmp_get(m, 0);
    o[4] = MaterialDescCmp_isLeaf(m, 0) ? 1.f : 0.f;
    o[5] = (float)MaterialDescCmp_get(m, 1);
    o[6] = MaterialDescCmp_isLeaf(m, 1) ? 1.f : 0.f;
    o[7] = MaterialDescCmp_getIor(m, 0);
    o[8] = MaterialDescCmp_getIor(m, 1);

    MaterialDescCmp e = MaterialDescCmp_make();
    MaterialDescCmp_setWeight(&e, enc[i].x);
    MaterialDescCmp_setIor(&e, 1, enc[i].y);
    MaterialDescCmp_setChild(&e, 0, (uint)i, false);
    words[3 * i] = e.m_w32;
    words[3 * i + 1] = e.m_data32;
    words[3 * i + 2] = e.m_ior32;
}

__kernel void volumeQueries(__global Volume* vols, int n, __global int* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    Volume copy = vols[i];
    out[2 * i] = Volume_hasVolume(&vols[i]) ? 1 : 0;
    out[2 * i + 1] = Volume_hasVolumeP(&copy) ? 1 : 0;
    if (i == 0)
        Volume_clear(&vols[0]);
}
)CL";

cmx::Kernel* getTestKernel(const char* name)
{
    static const char* sources[4] = {getClKernelText("Math.cl"), getClKernelText("MaterialCmp.cl"),
                                     getClKernelText("MaterialSystemDefault.cl"), kTestKernels};
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, baseCompileOptions, sources, 4, nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << getLastErrorMessage();
        return nullptr;
    }
}

cl::MaterialDescCmp record(u32 w, u32 data, u32 ior) { return cl::MaterialDescCmp{w, data, ior}; }
}  // namespace

TEST(MaterialRecordsKernel, LayoutsAgreeWithTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("recordLayout");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<int> out(device, 9);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(infos, 1);
        launcher.launch1D(1, 1);
    }
    std::vector<int> v(9);
    out.read(v.data(), 9);
    cmx::finishDevice(device);
    EXPECT_EQ(v, (std::vector<int>{144, int(offsetof(cl::MaterialCmp, m_kd)), int(offsetof(cl::MaterialCmp, m_nsTextureIdx)),
                                   64, 80, 64, 36, 12, int(sizeof(cl::UniformGrid3D))}));
}

TEST(MaterialRecordsKernel, DescriptionAccessorsAndEncodingMatchTheHost)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<cl::MaterialDescCmp> records = {
        record(0x7fff0000u | 0xffffu, 0x80058003u, 0u),
        record(0x40000000u | 12u, 0x00028001u, (65535u << 16) | 9830u),
        record(0x80000000u | 0x40000000u | 0xffffu, 0x80008000u, 0u),
        record(0xffffffffu, 0xffffffffu, 0xffffffffu),
        record(0u, 0u, 0u),
    };
    // (weight, index of refraction) for the writer: out-of-range and NaN values are clamped.
    const std::vector<float2> enc = {make_float2(1.f, 1.5f), make_float2(0.5f, 0.f), make_float2(2.f, 25.f),
                                     make_float2(-1.f, -3.f), make_float2(nan, nan)};
    const int n = int(records.size());

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("descAccessors");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<cl::MaterialDescCmp> in(device, u64(n));
    in.write(records.data(), u64(n));
    cmx::Buffer<float2> encIn(device, u64(n));
    encIn.write(enc.data(), u64(n));
    cmx::Buffer<float> out(device, u64(9 * n));
    cmx::Buffer<u32> words(device, u64(3 * n));
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&in, true), cmx::BufferInfo(&encIn, true)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out), cmx::BufferInfo(&words)};
        launcher.setBuffers(outs, 2);
        launcher.launch1D(n, 64);
    }
    std::vector<float> dev(u64(9 * n));
    std::vector<u32> devWords(u64(3 * n));
    out.read(dev.data(), dev.size());
    words.read(devWords.data(), devWords.size());
    cmx::finishDevice(device);

    for (int i = 0; i < n; ++i)
    {
        const cl::MaterialDescCmp m = records[u64(i)];
        const float host[9] = {cl::MaterialDescCmp_getWeight(m),
                               float(cl::MaterialDescCmp_getWeightTextureIdx(m)),
                               cl::MaterialDescCmp_isAdd(m) ? 1.f : 0.f,
                               float(cl::MaterialDescCmp_get(m, 0)),
                               cl::MaterialDescCmp_isLeaf(m, 0) ? 1.f : 0.f,
                               float(cl::MaterialDescCmp_get(m, 1)),
                               cl::MaterialDescCmp_isLeaf(m, 1) ? 1.f : 0.f,
                               cl::MaterialDescCmp_getIor(m, 0),
                               cl::MaterialDescCmp_getIor(m, 1)};
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(dev[u64(9 * i + k)], host[k]) << "record " << i << " field " << k;

        cl::MaterialDescCmp e = cl::MaterialDescCmp_make();
        cl::MaterialDescCmp_setWeight(&e, enc[u64(i)].x);
        cl::MaterialDescCmp_setIor(&e, 1, enc[u64(i)].y);
        cl::MaterialDescCmp_setChild(&e, 0, u32(i), false);
        EXPECT_EQ(devWords[u64(3 * i)], e.m_w32) << i;
        EXPECT_EQ(devWords[u64(3 * i + 1)], e.m_data32) << i;
        EXPECT_EQ(devWords[u64(3 * i + 2)], e.m_ior32) << i;
        // The weight never reaches the add bit.
        EXPECT_FALSE(cl::MaterialDescCmp_isAdd(e)) << i;
    }
    // Documented values.
    EXPECT_EQ(dev[0], 1.f);
    EXPECT_FLOAT_EQ(dev[9], 16384.f / 32767.f);
    EXPECT_EQ(dev[9 + 1], 12.f);
    EXPECT_EQ(dev[9 + 8], 10.f);
    EXPECT_NEAR(dev[9 + 7], 1.5f, 1e-3f);
    EXPECT_EQ(dev[2 * 9 + 2], 1.f);
    EXPECT_EQ(dev[3], 3.f);
    EXPECT_EQ(dev[5], 5.f);
    EXPECT_EQ(dev[4], 1.f);
    EXPECT_EQ(devWords[0], (32767u << 16) | 0xffffu);
    EXPECT_EQ(devWords[2], cl::MaterialDescCmp_compressIor(1.5f) << 16);
    EXPECT_EQ(devWords[3 * 2], (32767u << 16) | 0xffffu);
    EXPECT_EQ(devWords[3 * 2 + 2], 65535u << 16);
    EXPECT_EQ(devWords[3 * 3], 0xffffu);
    EXPECT_EQ(devWords[3 * 4 + 2], 0u);
}

TEST(MaterialRecordsKernel, MediumQueriesMatchTheHost)
{
    std::vector<cl::Volume> vols(4);
    std::memset(static_cast<void*>(vols.data()), 0, sizeof(cl::Volume) * vols.size());
    vols[0].m_type = cl::VOLUME_HOMOGENEOUS;
    vols[0].m_homogeneous.m_g = make_float4(0.5f, 0.f, 0.f, 0.f);
    vols[0].m_homogeneous.m_sigmaS = make_float4(0.f, 0.f, 0.f, 3.f);
    vols[1].m_type = cl::VOLUME_HOMOGENEOUS;
    vols[1].m_homogeneous.m_emission = make_float4(0.f, 0.f, 0.1f, 0.f);
    vols[2].m_type = cl::VOLUME_HETEROGENEOUS;
    vols[3].m_type = cl::VOLUME_NONE;
    vols[3].m_homogeneous.m_sigmaA = make_float4(1.f);

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("volumeQueries");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<cl::Volume> in(device, vols.size());
    in.write(vols.data(), vols.size());
    cmx::Buffer<int> out(device, 2 * vols.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&in)};
        launcher.setBuffers(infos, 1);
        launcher.setConst(int(vols.size()));
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(int(vols.size()), 64);
    }
    std::vector<int> dev(2 * vols.size());
    out.read(dev.data(), dev.size());
    cl::Volume cleared;
    in.read(&cleared, 1);
    cmx::finishDevice(device);
    const std::vector<int> expected = {0, 0, 1, 1, 1, 1, 0, 0};
    EXPECT_EQ(dev, expected);
    for (size_t i = 0; i < vols.size(); ++i)
    {
        EXPECT_EQ(cl::Volume_hasVolume(&vols[i]) ? 1 : 0, expected[2 * i]) << i;
        EXPECT_EQ(cl::Volume_hasVolumeP(&vols[i]) ? 1 : 0, expected[2 * i + 1]) << i;
    }
    cl::Volume hostCleared = vols[1];
    cl::Volume_clear(&hostCleared);
    EXPECT_EQ(std::memcmp(&cleared, &hostCleared, sizeof(cl::Volume)), 0);
    EXPECT_EQ(cleared.m_homogeneous.m_sigmaS.w, 1.f);
}
