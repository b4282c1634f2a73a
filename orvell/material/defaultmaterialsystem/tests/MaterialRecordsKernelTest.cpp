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

// Per case: key, n, wo and eight random numbers; out: (index, pdf, found, Fresnel product).
__kernel void descWalk(__global const MaterialDescCmp* descs, __global const uint* keys,
                       __global const float4* dirs, __global const float* randoms, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float r[IOR_STACK_SIZE];
    for (int k = 0; k < IOR_STACK_SIZE; ++k)
        r[k] = randoms[IOR_STACK_SIZE * i + k];
    float pdf = 0.f;
    bool found = false;
    uint idx = MaterialDescCmp_walk(descs, keys[i], dirs[2 * i], dirs[2 * i + 1], r, &pdf, &found);
    uint iors[3];
    iors[0] = MaterialDescCmp_compressIor(1.5f) | 0x10000u;
    iors[1] = MaterialDescCmp_compressIor(1.3f);
    iors[2] = MaterialDescCmp_compressIor(2.f) | 0x10000u;
    out[i] = make_float4((float)idx, pdf, found ? 1.f : 0.f, evaluateFresnel(dirs[2 * i], dirs[2 * i + 1], iors, (uint)(i % 4)));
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
    static const char* sources[5] = {getClKernelText("Math.cl"), getClKernelText("MaterialCmp.cl"),
                                     getClKernelText("MaterialSystemDefault.cl"),
                                     getClKernelText("MaterialSystemDefaultFuncs.cl"), kTestKernels};
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, baseCompileOptions, sources, 5, nullptr, 0, true);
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

TEST(MaterialRecordsKernel, DescriptionWalksMatchTheHost)
{
    auto desc = [](float w, bool add, u32 c0, bool leaf0, u32 c1, bool leaf1, float ior1) {
        cl::MaterialDescCmp m = cl::MaterialDescCmp_make();
        cl::MaterialDescCmp_setWeight(&m, w);
        cl::MaterialDescCmp_setAdd(&m, add);
        cl::MaterialDescCmp_setChild(&m, 0, c0, leaf0);
        cl::MaterialDescCmp_setChild(&m, 1, c1, leaf1);
        cl::MaterialDescCmp_setIor(&m, 1, ior1);
        return m;
    };
    // 0: weight 1 over leaf 3; 1: add, weight 0.5 over leaves 4 and 5; 2: weight 0.5 with a top
    // index of 1.5; 3: a chain that never reaches a leaf; 4: blend of description 1 and leaf 6.
    const std::vector<cl::MaterialDescCmp> descs = {
        desc(1.f, false, 3, true, 0, true, 0.f), desc(0.5f, true, 4, true, 5, true, 0.f),
        desc(0.5f, false, 7, true, 8, true, 1.5f), desc(0.5f, false, 3, false, 3, false, 0.f),
        desc(0.5f, false, 1, false, 6, true, 0.f)};
    struct Case
    {
        u32 key;
        float r;
        float cosi;
        float index, pdf;
        bool found;
    } cases[] = {
        {0x10000005u, 0.5f, 1.f, 5.f, 1.f, true}, {0u, 0.99f, 1.f, 3.f, 1.f, true},
        {1u, 0.9f, 1.f, 5.f, 0.5f, true},         {1u, 0.1f, 1.f, 4.f, 0.5f, true},
        {2u, 0.95f, 1.f, 7.f, 1.f, true},         {2u, 0.97f, 1.f, 8.f, 1.f, true},
        {2u, 0.97f, -1.f, 7.f, 1.f, true},        {3u, 0.2f, 1.f, 0.f, 1.f, false},
        {4u, 0.2f, 1.f, 4.f, 0.5f, true},
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    std::vector<u32> keys;
    std::vector<float4> dirs;
    std::vector<float> randoms;
    for (const Case& c : cases)
    {
        keys.push_back(c.key);
        dirs.push_back(make_float4(0.f, 0.f, 1.f, 0.f));
        dirs.push_back(make_float4(0.f, 0.f, c.cosi, 0.f));
        for (int k = 0; k < IOR_STACK_SIZE; ++k)
            randoms.push_back(c.r);
    }

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("descWalk");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<cl::MaterialDescCmp> descBuf(device, descs.size());
    descBuf.write(descs.data(), descs.size());
    cmx::Buffer<u32> keyBuf(device, keys.size());
    keyBuf.write(keys.data(), keys.size());
    cmx::Buffer<float4> dirBuf(device, dirs.size());
    dirBuf.write(dirs.data(), dirs.size());
    cmx::Buffer<float> rndBuf(device, randoms.size());
    rndBuf.write(randoms.data(), randoms.size());
    cmx::Buffer<float4> out(device, u64(n));
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&descBuf, true), cmx::BufferInfo(&keyBuf, true),
                                   cmx::BufferInfo(&dirBuf, true), cmx::BufferInfo(&rndBuf, true)};
        launcher.setBuffers(infos, 4);
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> dev(static_cast<size_t>(n));
    out.read(dev.data(), dev.size());
    cmx::finishDevice(device);

    for (int i = 0; i < n; ++i)
    {
        const Case& c = cases[i];
        float pdf = 0.f;
        bool found = false;
        const u32 idx = cl::MaterialDescCmp_walk(descs.data(), c.key, dirs[u64(2 * i)], dirs[u64(2 * i + 1)],
                                                 &randoms[u64(IOR_STACK_SIZE * i)], &pdf, &found);
        EXPECT_EQ(float(idx), c.index) << i;
        EXPECT_NEAR(pdf, c.pdf, 1e-4f) << i;
        EXPECT_EQ(found, c.found) << i;
        EXPECT_EQ(dev[u64(i)].x, c.index) << i;
        EXPECT_EQ(dev[u64(i)].y, pdf) << i;
        EXPECT_EQ(dev[u64(i)].z, c.found ? 1.f : 0.f) << i;
        const u32 iors[3] = {cl::MaterialDescCmp_compressIor(1.5f) | 0x10000u, cl::MaterialDescCmp_compressIor(1.3f),
                             cl::MaterialDescCmp_compressIor(2.f) | 0x10000u};
        const float fresnel = cl::evaluateFresnel(dirs[u64(2 * i)], dirs[u64(2 * i + 1)], iors, u32(i % 4));
        EXPECT_NEAR(dev[u64(i)].w, fresnel, 1e-6f) << i;
    }
    // At normal incidence a top index of 1.5 keeps 0.5 * 0.04 of child 1's share: w = 0.5 / 0.52.
    EXPECT_NEAR(cl::fresnelSchlick(1.5f, 1.f), 0.04f, 1e-4f);
    EXPECT_EQ(cl::fresnelSchlick(1.f, 0.3f), 0.f);
    const u32 none[1] = {0u};
    EXPECT_EQ(cl::evaluateFresnel(dirs[0], dirs[1], none, 0u), 1.f);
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
