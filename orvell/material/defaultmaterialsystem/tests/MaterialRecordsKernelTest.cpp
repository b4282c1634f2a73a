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
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Small kernels that call the shared record functions and write raw results for comparison with
// the host. Those launched over several cases return when i >= n, because the launch may be
// rounded up to whole groups of 64 and the extra items must not touch the buffers.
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

// Per case: key, n and wo, the random state, whether the shading point is given and its
// coordinates; out: (index, pdf, fresnelOut, index of the record Scene_findMaterial returns) and
// the random state after the walk.
__kernel void materialIdx(SCENE_ARGS, TEXTURE_ARGS, __global const uint* keys, __global const float4* dirs,
                          __global const uint2* seeds, __global const float4* uvs, int n, __global float4* out,
                          __global uint2* seedsOut)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    DifferentialSurface ds;
    DifferentialSurface_init(&ds, make_float4(0.f, 0.f, 0.f, 1.f));
    ds.m_uv = make_float4(uvs[i].x, uvs[i].y, 0.f, 0.f);
    RandStruct r;
    r.m_seed = seeds[i];
    float pdf = 0.f, fresnel = 0.f;
    uint idx = Scene_getMaterialIdx(keys[i], SCENE_ARG_LIST, &r, dirs[2 * i], dirs[2 * i + 1], &pdf, &fresnel,
                                    uvs[i].z != 0.f ? &ds : 0, TEXTURE_ARGS_PASS);
    seedsOut[i] = r.m_seed;
    r.m_seed = seeds[i];
    float pdf2 = 0.f, fresnel2 = 0.f;
    __global MaterialCmp* m = Scene_findMaterial(keys[i], SCENE_ARG_LIST, &r, dirs[2 * i], dirs[2 * i + 1], &pdf2,
                                                 &fresnel2, uvs[i].z != 0.f ? &ds : 0, TEXTURE_ARGS_PASS);
    out[i] = make_float4((float)idx, pdf, fresnel, (float)(m - (__global MaterialCmp*)gScene6));
}

// Per case: up to twelve packed entries, their count and the cosine of incidence.
__kernel void fresnelStack(__global const uint* iors, __global const uint* counts, __global const float* cosines,
                           int n, __global float* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    uint entries[12];
    for (int k = 0; k < 12; ++k)
        entries[k] = iors[12 * i + k];
    out[i] = evaluateFresnel(make_float4(0.f, 0.f, 1.f, 0.f), make_float4(0.f, 0.f, cosines[i], 0.f), entries, counts[i]);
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
    // The pieces are compiled as one program in this order, so a piece can use what earlier ones
    // declare. The test kernels come last because they use the rest.
    static const char* sources[] = {getClKernelText("Math.cl"),
                                    getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"),
                                    getClKernelText("MaterialCmp.cl"),
                                    getClKernelText("GpuData.cl"),
                                    getClKernelText("MaterialSystemDefault.cl"),
                                    getClKernelText("Texture.cl"),
                                    getClKernelText("MaterialSystemDefaultFuncs.cl"),
                                    kTestKernels};
    // A build error becomes a test failure with its message and a null result. Callers check for
    // null and stop before launching.
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, baseCompileOptions, sources,
                                              int(sizeof(sources) / sizeof(sources[0])), nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << getLastErrorMessage();
        return nullptr;
    }
}

// Builds a record from its three raw words, bypassing the setters, so that the getters are tested
// on bit patterns of our choice.
cl::MaterialDescCmp record(u32 w, u32 data, u32 ior) { return cl::MaterialDescCmp{w, data, ior}; }
}  // namespace

// Host and device exchange these records as raw bytes, so a size or offset that differs would make
// the device read the wrong fields.
TEST(MaterialRecordsKernel, LayoutsAgreeWithTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("recordLayout");
    ASSERT_NE(kernel, nullptr);
    // One slot for each of the nine values recordLayout writes.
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
    // The volume starts at byte 64 and takes 80, which gives the 144 bytes of a material. A
    // description is three 32-bit words, hence 12.
    EXPECT_EQ(v, (std::vector<int>{144, int(offsetof(cl::MaterialCmp, m_kd)), int(offsetof(cl::MaterialCmp, m_nsTextureIdx)),
                                   64, 80, 64, 36, 12, int(sizeof(cl::UniformGrid3D))}));
}

// Reads hand-made records and encodes chosen values on both sides. Equality shows that the two
// builds agree; the fixed numbers at the end show that both are right.
TEST(MaterialRecordsKernel, DescriptionAccessorsAndEncodingMatchTheHost)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First word: add flag in bit 31, weight in the next 15 bits, weight texture in the low 16.
    // Second word: one half per child, child 0 low, with the top bit marking a leaf, so 0x80058003
    // means leaves 3 and 5. Third word: the two indices of refraction, index 0 in the low half.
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
    // Both input lists are uploaded with this count, so enc needs as many entries as records.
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
        // Arguments are bound in call order and the kernel takes n between its inputs and outputs,
        // so this line must stay between the two setBuffers calls.
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out), cmx::BufferInfo(&words)};
        launcher.setBuffers(outs, 2);
        launcher.launch1D(n, 64);
    }
    std::vector<float> dev(u64(9 * n));
    std::vector<u32> devWords(u64(3 * n));
    out.read(dev.data(), dev.size());
    words.read(devWords.data(), devWords.size());
    // The results are looked at only after the device has finished the queued work.
    cmx::finishDevice(device);

    for (int i = 0; i < n; ++i)
    {
        const cl::MaterialDescCmp m = records[u64(i)];
        // Same order as the kernel writes o[0] to o[8]; a new field has to be added in both
        // places.
        const float host[9] = {cl::MaterialDescCmp_getWeight(m),
                               float(cl::MaterialDescCmp_getWeightTextureIdx(m)),
                               cl::MaterialDescCmp_isAdd(m) ? 1.f : 0.f,
                               float(cl::MaterialDescCmp_get(m, 0)),
                               cl::MaterialDescCmp_isLeaf(m, 0) ? 1.f : 0.f,
                               float(cl::MaterialDescCmp_get(m, 1)),
                               cl::MaterialDescCmp_isLeaf(m, 1) ? 1.f : 0.f,
                               cl::MaterialDescCmp_getIor(m, 0),
                               cl::MaterialDescCmp_getIor(m, 1)};
        // Compared exactly, since both sides decode the same integers with the same arithmetic.
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(dev[u64(9 * i + k)], host[k]) << "record " << i << " field " << k;

        // Repeats the kernel's four encoding steps on the host, with the same inputs.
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
    // The second record stores 0x4000 = 16384 in the weight bits, and 32767 stands for 1, so one
    // half cannot be stored exactly.
    EXPECT_FLOAT_EQ(dev[9], 16384.f / 32767.f);
    EXPECT_EQ(dev[9 + 1], 12.f);
    // The largest stored value, 65535, decodes to an index of 10; 9830 in the other half is about
    // 15 percent of that, hence 1.5 below.
    EXPECT_EQ(dev[9 + 8], 10.f);
    EXPECT_NEAR(dev[9 + 7], 1.5f, 1e-3f);
    // The third record is the one with bit 31 set beside a weight.
    EXPECT_EQ(dev[2 * 9 + 2], 1.f);
    EXPECT_EQ(dev[3], 3.f);
    EXPECT_EQ(dev[5], 5.f);
    EXPECT_EQ(dev[4], 1.f);
    // Weight 1 fills all 15 bits, and 0xffff in the low half means that there is no weight
    // texture.
    EXPECT_EQ(devWords[0], (32767u << 16) | 0xffffu);
    // The index was set for child 1, so it lands in the high half while the low half stays 0.
    EXPECT_EQ(devWords[2], cl::MaterialDescCmp_compressIor(1.5f) << 16);
    // Weight 2 is clamped to 1 and gives the same word as a weight of 1.
    EXPECT_EQ(devWords[3 * 2], (32767u << 16) | 0xffffu);
    // An index of 25 is beyond the range and is stored as the largest value.
    EXPECT_EQ(devWords[3 * 2 + 2], 65535u << 16);
    // Weight -1 is clamped to 0, which leaves just the marker for no texture.
    EXPECT_EQ(devWords[3 * 3], 0xffffu);
    // A NaN index is stored as 0 in both halves.
    EXPECT_EQ(devWords[3 * 4 + 2], 0u);
}

namespace
{
// A plain random state whose first number lies in [lo, hi) and whose second lies in [lo2, hi2).
uint2 seedDrawing(float lo, float hi, float lo2 = 0.f, float hi2 = 1.f)
{
    // Tries states one by one until the first two numbers fit. The narrowest ranges used below
    // accept about one state in 200, so the limit leaves ample room.
    for (u32 k = 1; k < 1000000u; ++k)
    {
        cl::RandStruct r;
        r.m_seed = uint2{k * 2654435761u, k ^ 0x9e3779b9u};
        // Kept before the draws, because getRandom advances the state and the caller needs the one
        // that will produce these numbers.
        const uint2 seed = r.m_seed;
        const float v = cl::getRandom(&r);
        const float v2 = cl::getRandom(&r);
        if (v >= lo && v < hi && v2 >= lo2 && v2 < hi2)
            return seed;
    }
    // Reports the empty search as a failure and still returns a usable state, so the caller can go
    // on.
    ADD_FAILURE() << "no state draws a number in [" << lo << ", " << hi << ")";
    return uint2{1u, 1u};
}

// Packs a description through the setters: weight, add flag, then index and leaf flag of each
// child, then the index of refraction of each.
cl::MaterialDescCmp desc(float w, bool add, u32 c0, bool leaf0, u32 c1, bool leaf1, float ior0, float ior1)
{
    cl::MaterialDescCmp m = cl::MaterialDescCmp_make();
    cl::MaterialDescCmp_setWeight(&m, w);
    cl::MaterialDescCmp_setAdd(&m, add);
    cl::MaterialDescCmp_setChild(&m, 0, c0, leaf0);
    cl::MaterialDescCmp_setChild(&m, 1, c1, leaf1);
    cl::MaterialDescCmp_setIor(&m, 0, ior0);
    cl::MaterialDescCmp_setIor(&m, 1, ior1);
    return m;
}
}  // namespace

// Walks descriptions from a key down to a material on host and device. The host results are
// checked against the table, then the device results against the host.
TEST(MaterialRecordsKernel, MaterialWalksMatchTheHost)
{
    // Descriptions: 0 weight 1 over leaf 3 (blend); 1 the same as an add; 2 add, 0.5 over leaves
    // 4 and 5; 3 blend, 0.5 over leaves 7 and 8 with a top index of 1.5; 4 the same with a top
    // index of 1.0; 5 both shares vanish at grazing incidence (base 1.5, top 1.0); 6 weight 0
    // with weight texture 0 (x 1.7); 7 weight 0 with weight texture 1 (x -0.5); 8 blend of
    // description 2 and leaf 6; 9 add of description 0 and leaf 6; 10-17 a cycle without leaves.
    std::vector<cl::MaterialDescCmp> descs = {
        desc(1.f, false, 3, true, 9, true, 0.f, 0.f), desc(1.f, true, 3, true, 9, true, 0.f, 0.f),
        desc(0.5f, true, 4, true, 5, true, 0.f, 0.f), desc(0.5f, false, 7, true, 8, true, 0.f, 1.5f),
        desc(0.5f, false, 7, true, 8, true, 0.f, 1.f), desc(0.5f, false, 7, true, 8, true, 1.5f, 1.f),
        desc(0.f, false, 1, true, 2, true, 0.f, 0.f), desc(0.f, false, 1, true, 2, true, 0.f, 0.f),
        desc(0.5f, false, 2, false, 6, true, 0.f, 0.f), desc(0.5f, true, 0, false, 6, true, 0.f, 0.f)};
    // Entry 10 + k has the next entry in both slots and the last one returns to 10, so no random
    // choice can leave the cycle.
    for (u32 k = 0; k < 8; ++k)
        descs.push_back(desc(1.f, false, 10 + (k + 1) % 8, false, 10 + (k + 1) % 8, false, 0.f, 0.f));
    // Set after desc has packed the record. Texture 0 holds 1.7 and texture 1 holds -0.5, both
    // outside the range of a weight.
    cl::MaterialDescCmp_setWeightTextureIdx(&descs[6], 0);
    cl::MaterialDescCmp_setWeightTextureIdx(&descs[7], 1);
    // Weight 1 must come back as exactly 1. If it were slightly less, a random number near 1 could
    // pick child 1 and the first rows would fail at random.
    EXPECT_EQ(cl::MaterialDescCmp_getWeight(descs[0]), 1.f);

    struct Case
    {
        // A key with 0x10000000 set names a material directly; the others here are indices into
        // descs.
        u32 key;
        float cosi;
        float rLo, rHi;  // range of the first random number (the second lies in [0, 0.5))
        bool withSurface;
        float index, pdf;
        int draws;       // random numbers drawn
    } cases[] = {
        {0x10000005u, 1.f, 0.f, 1.f, false, 5.f, 1.f, 0},   // a material key
        {0u, 1.f, 0.99f, 1.f, false, 3.f, 1.f, 1},          // weight 1: child 0 whatever r
        {1u, 1.f, 0.99f, 1.f, false, 3.f, 1.f, 1},          // ... and pdf x 1 for an add
        {2u, 1.f, 0.6f, 1.f, false, 5.f, 0.5f, 1},          // add, child 1: pdf x 0.5
        {2u, 1.f, 0.f, 0.4f, false, 4.f, 0.5f, 1},          // add, child 0: pdf x 0.5
        {3u, 1.f, 0.95f, 0.96f, false, 7.f, 1.f, 1},        // w = 0.5 / 0.52 = 0.9615...
        {3u, 1.f, 0.963f, 0.975f, false, 8.f, 1.f, 1},
        {3u, -1.f, 0.963f, 1.f, false, 7.f, 1.f, 1},        // seen from behind: the top share is 0
        {4u, 1.f, 0.99f, 1.f, false, 7.f, 1.f, 1},          // top index 1.0: the top share is 0
        {5u, 0.f, 0.f, 0.01f, false, 8.f, 1.f, 1},          // 0 / 0: child 1
        {6u, 1.f, 0.99f, 1.f, true, 1.f, 1.f, 1},           // texture weight 1.7 clamped to 1
        {6u, 1.f, 0.f, 0.01f, false, 2.f, 1.f, 1},          // no surface: weight 0
        {7u, 1.f, 0.f, 0.01f, true, 2.f, 1.f, 1},           // texture weight -0.5 clamped to 0
        {8u, 1.f, 0.f, 0.1f, false, 4.f, 0.5f, 2},          // the add flag of the leaf's parent counts
        {9u, 1.f, 0.f, 0.4f, false, 3.f, 1.f, 2},           // an add flag higher up does not
        {10u, 1.f, 0.f, 1.f, false, 0.f, 1.f, 8},           // no leaf in eight levels: material 0
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    std::vector<u32> keys;
    std::vector<float4> dirs, uvs;
    std::vector<uint2> seeds;
    for (const Case& c : cases)
    {
        keys.push_back(c.key);
        // Two directions per case: the surface normal, then a unit vector at the wanted cosine to
        // it. A cosine of 0 gives (1, 0, 0) and -1 gives (0, 0, -1).
        dirs.push_back(make_float4(0.f, 0.f, 1.f, 0.f));
        dirs.push_back(make_float4(std::sqrt(1.f - c.cosi * c.cosi), 0.f, c.cosi, 0.f));
        // z is a flag that tells the kernel whether to pass the shading point; x and y are the
        // texture coordinates.
        uvs.push_back(make_float4(0.5f, 0.5f, c.withSurface ? 1.f : 0.f, 0.f));
        // The second number stays below 0.5 so that a walk of two levels takes child 0 at the
        // lower one. Key 8 thus goes from description 2 to leaf 4.
        seeds.push_back(seedDrawing(c.rLo, c.rHi, 0.f, 0.5f));
    }

    // Two 1 x 1 float textures: x = 1.7 and x = -0.5.
    const std::vector<float4> texels = {make_float4(1.7f, 0.f, 0.f, 1.f), make_float4(-0.5f, 0.f, 0.f, 1.f)};
    std::vector<cl::TextureHeader> headers(2);
    // The headers are uploaded as bytes, so the fields not set below must hold known values.
    std::memset(static_cast<void*>(headers.data()), 0, sizeof(cl::TextureHeader) * headers.size());
    for (u32 t = 0; t < 2; ++t)
    {
        // Offsets are in bytes and one texel of four floats takes 16, so the second texture starts
        // at 16.
        headers[t].m_offset = 16u * t;
        headers[t].m_type = cl::TEX_RGBA32F;
        // Nearest filtering on a single texel returns its value unchanged, whatever the
        // coordinates.
        headers[t].m_options = cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT;
        headers[t].m_gamma = 1.f;
        headers[t].m_width = headers[t].m_height = 1;
        headers[t].m_maxLodLevel = headers[t].m_lodMax = 1;
    }
    // The contents do not matter to the walk. The array is there so that a returned pointer can be
    // turned back into an index, and it is larger than the highest leaf index used.
    std::vector<cl::MaterialCmp> materials(12);
    std::memset(static_cast<void*>(materials.data()), 0, sizeof(cl::MaterialCmp) * materials.size());
    // Fills the scene arguments that this walk has no data for.
    std::vector<char> none(16, 0);
    const float dataBuffer[4] = {0.f, 0.f, 0.f, 0.f};
    const int4 dataHeader = make_int4(0, 0, 0, 0);

    // The host walks.
    std::vector<float4> host(static_cast<size_t>(n));
    std::vector<uint2> hostSeeds(static_cast<size_t>(n));
    // Scene argument 6 holds the materials and 7 the descriptions; the device buffers below are
    // bound in the same positions.
    char* scene6 = reinterpret_cast<char*>(materials.data());
    char* scene7 = reinterpret_cast<char*>(descs.data());
    char* z = none.data();
    const cl::uchar* texBytes = reinterpret_cast<const cl::uchar*>(texels.data());
    for (int i = 0; i < n; ++i)
    {
        DifferentialSurface ds;
        DifferentialSurface_init(&ds, make_float4(0.f, 0.f, 0.f, 1.f));
        ds.m_uv = make_float4(uvs[u64(i)].x, uvs[u64(i)].y, 0.f, 0.f);
        // Without a shading point a weight texture cannot be sampled, and the stored weight of 0
        // is used. This is the difference between the two rows with key 6.
        DifferentialSurface* dsp = cases[i].withSurface ? &ds : nullptr;
        cl::RandStruct r;
        r.m_seed = seeds[u64(i)];
        float pdf = 0.f, fresnel = 0.f;
        const u32 idx = cl::Scene_getMaterialIdx(keys[u64(i)], z, z, z, z, z, z, scene6, scene7, z, z, &r,
                                                 dirs[u64(2 * i)], dirs[u64(2 * i + 1)], &pdf, &fresnel, dsp, texBytes,
                                                 headers.data(), dataBuffer, &dataHeader);
        // Saved before the state is set back, as it shows how many numbers the walk used.
        hostSeeds[u64(i)] = r.m_seed;
        // Both functions start from the same state, so they have to make the same choices and end
        // at the same material.
        r.m_seed = seeds[u64(i)];
        float pdf2 = 0.f, fresnel2 = 0.f;
        const cl::MaterialCmp* m = cl::Scene_findMaterial(keys[u64(i)], z, z, z, z, z, z, scene6, scene7, z, z, &r,
                                                          dirs[u64(2 * i)], dirs[u64(2 * i + 1)], &pdf2, &fresnel2, dsp,
                                                          texBytes, headers.data(), dataBuffer, &dataHeader);
        // The pointer difference turns the record found by the second function into an index,
        // which must equal idx.
        host[u64(i)] = make_float4(float(idx), pdf, fresnel, float(m - materials.data()));
    }

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("materialIdx");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<char> dummy(device, 16);
    cmx::Buffer<cl::MaterialCmp> matBuf(device, materials.size());
    matBuf.write(materials.data(), materials.size());
    cmx::Buffer<cl::MaterialDescCmp> descBuf(device, descs.size());
    descBuf.write(descs.data(), descs.size());
    cmx::Buffer<float4> texBuf(device, texels.size());
    texBuf.write(texels.data(), texels.size());
    cmx::Buffer<cl::TextureHeader> headerBuf(device, headers.size());
    headerBuf.write(headers.data(), headers.size());
    cmx::Buffer<float> dataBuf(device, 4);
    dataBuf.write(dataBuffer, 4);
    cmx::Buffer<int4> dataHeaderBuf(device, 1);
    dataHeaderBuf.write(&dataHeader, 1);
    cmx::Buffer<u32> keyBuf(device, keys.size());
    keyBuf.write(keys.data(), keys.size());
    cmx::Buffer<float4> dirBuf(device, dirs.size());
    dirBuf.write(dirs.data(), dirs.size());
    cmx::Buffer<uint2> seedBuf(device, seeds.size());
    seedBuf.write(seeds.data(), seeds.size());
    cmx::Buffer<float4> uvBuf(device, uvs.size());
    uvBuf.write(uvs.data(), uvs.size());
    cmx::Buffer<float4> out(device, u64(n));
    cmx::Buffer<uint2> seedOut(device, u64(n));
    {
        cmx::Launcher launcher(device, kernel);
        // In the order of the kernel's parameters: ten scene buffers, four for textures, then
        // keys, directions, seeds and coordinates. Materials and descriptions must stay at
        // positions 6 and 7. The count n and the outputs follow.
        cmx::BufferInfo infos[] = {
            cmx::BufferInfo(&dummy),        cmx::BufferInfo(&dummy),      cmx::BufferInfo(&dummy),
            cmx::BufferInfo(&dummy),        cmx::BufferInfo(&dummy),      cmx::BufferInfo(&dummy),
            cmx::BufferInfo(&matBuf),       cmx::BufferInfo(&descBuf),    cmx::BufferInfo(&dummy),
            cmx::BufferInfo(&dummy),        cmx::BufferInfo(&texBuf, true), cmx::BufferInfo(&headerBuf, true),
            cmx::BufferInfo(&dataBuf, true), cmx::BufferInfo(&dataHeaderBuf, true), cmx::BufferInfo(&keyBuf, true),
            cmx::BufferInfo(&dirBuf, true), cmx::BufferInfo(&seedBuf, true), cmx::BufferInfo(&uvBuf, true)};
        launcher.setBuffers(infos, int(sizeof(infos) / sizeof(infos[0])));
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out), cmx::BufferInfo(&seedOut)};
        launcher.setBuffers(outs, 2);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> dev(static_cast<size_t>(n));
    std::vector<uint2> devSeeds(static_cast<size_t>(n));
    out.read(dev.data(), dev.size());
    seedOut.read(devSeeds.data(), devSeeds.size());
    cmx::finishDevice(device);

    for (int i = 0; i < n; ++i)
    {
        const Case& c = cases[i];
        EXPECT_EQ(host[u64(i)].x, c.index) << "case " << i;
        // A tolerance is needed because weights have 15 bits: 0.5 is stored as about 0.50002 or
        // 0.49998.
        EXPECT_NEAR(host[u64(i)].y, c.pdf, 1e-4f) << "case " << i;
        // The Fresnel output is 1 in all of these cases, including those that use an index of
        // refraction to choose a child.
        EXPECT_EQ(host[u64(i)].z, 1.f) << "case " << i;
        EXPECT_EQ(host[u64(i)].w, c.index) << "case " << i;
        // One number per level walked.
        cl::RandStruct r;
        r.m_seed = seeds[u64(i)];
        // Draws the expected count of numbers from the same seed. Equal end states then prove that
        // the walk used exactly that many: none for a material key and eight for the cycle.
        for (int k = 0; k < c.draws; ++k)
            cl::getRandom(&r);
        EXPECT_EQ(hostSeeds[u64(i)].x, r.m_seed.x) << "case " << i;
        EXPECT_EQ(hostSeeds[u64(i)].y, r.m_seed.y) << "case " << i;
        // The device agrees exactly.
        EXPECT_EQ(dev[u64(i)].x, host[u64(i)].x) << "case " << i;
        // No tolerance between host and device, unlike in the check against the table.
        EXPECT_EQ(dev[u64(i)].y, host[u64(i)].y) << "case " << i;
        EXPECT_EQ(dev[u64(i)].z, host[u64(i)].z) << "case " << i;
        EXPECT_EQ(dev[u64(i)].w, host[u64(i)].w) << "case " << i;
        EXPECT_EQ(devSeeds[u64(i)].x, hostSeeds[u64(i)].x) << "case " << i;
        EXPECT_EQ(devSeeds[u64(i)].y, hostSeeds[u64(i)].y) << "case " << i;
    }
}

// Multiplies the factors of a stack of packed entries: f for a top entry and 1 - f for a base
// entry.
TEST(MaterialRecordsKernel, FresnelStacksMatchTheHost)
{
    // Bit 16 marks a top entry; the low 16 bits hold the packed index of refraction.
    const u32 top = 0x10000u;
    const u32 i15 = cl::MaterialDescCmp_compressIor(1.5f), i13 = cl::MaterialDescCmp_compressIor(1.3f),
              i10 = cl::MaterialDescCmp_compressIor(1.f);
    struct Case
    {
        std::vector<u32> iors;
        u32 count;
        float cosi;
        float expected;
    };
    // Computed from the index after packing and unpacking, so that the rounding of the 16-bit form
    // is part of the expected value. With 1.3 as the base entry, the two-entry case comes to about
    // 0.04 x 0.983 = 0.0393.
    const float f15 = cl::fresnelSchlick(cl::MaterialIors_getIor(i15), 1.f);
    const float f13 = cl::fresnelSchlick(cl::MaterialIors_getIor(i13), 1.f);
    std::vector<Case> cases = {
        {{}, 0u, 1.f, 1.f},                                   // no entries
        {{i15 | top}, 1u, 1.f, f15},                          // a top entry: f
        {{i15}, 1u, 1.f, 1.f - f15},                          // a base entry: 1 - f
        {{i15 | top, i13}, 2u, 1.f, f15 * (1.f - f13)},
        {{i15 | top}, 1u, -1.f, 0.f},                         // from behind 1.5 becomes 1 / 1.5
        {{i10 | top}, 1u, 1.f, 0.f},                          // an index of 1 reflects nothing
        // Twelve entries: only the first eight count (each 1 - 0), the rest would give 0.
        {{i10, i10, i10, i10, i10, i10, i10, i10, i10 | top, i10 | top, i10 | top, i10 | top}, 12u, 1.f, 1.f},
    };
    // Anchors the formula to a known number: ((1.5 - 1) / (1.5 + 1)) squared is 0.04.
    EXPECT_NEAR(f15, 0.04f, 1e-4f);
    const int n = int(cases.size());
    std::vector<u32> iors;
    std::vector<u32> counts;
    std::vector<float> cosines;
    for (const Case& c : cases)
    {
        std::vector<u32> padded = c.iors;
        // The kernel reads twelve words per case at 12 * i, so shorter lists are filled with
        // zeros. The real length goes in counts, which keeps the filling out of the product.
        padded.resize(12, 0u);
        iors.insert(iors.end(), padded.begin(), padded.end());
        counts.push_back(c.count);
        cosines.push_back(c.cosi);
    }

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("fresnelStack");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<u32> iorBuf(device, iors.size());
    iorBuf.write(iors.data(), iors.size());
    cmx::Buffer<u32> countBuf(device, counts.size());
    countBuf.write(counts.data(), counts.size());
    cmx::Buffer<float> cosBuf(device, cosines.size());
    cosBuf.write(cosines.data(), cosines.size());
    cmx::Buffer<float> out(device, u64(n));
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&iorBuf, true), cmx::BufferInfo(&countBuf, true),
                                   cmx::BufferInfo(&cosBuf, true)};
        launcher.setBuffers(infos, 3);
        // Bound third from the start of the outputs' side: after the three inputs and before out,
        // as the kernel declares it.
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(n, 64);
    }
    std::vector<float> dev(static_cast<size_t>(n));
    out.read(dev.data(), dev.size());
    cmx::finishDevice(device);
    for (int i = 0; i < n; ++i)
    {
        // Reads the same padded words as the device, from the start of this case's block of
        // twelve.
        const float host = cl::evaluateFresnel(make_float4(0.f, 0.f, 1.f, 0.f), make_float4(0.f, 0.f, cases[u64(i)].cosi, 0.f),
                                               &iors[u64(12 * i)], counts[u64(i)]);
        // The table gets a small tolerance for rounding, while host and device must match exactly.
        EXPECT_NEAR(host, cases[u64(i)].expected, 1e-6f) << "case " << i;
        EXPECT_EQ(dev[u64(i)], host) << "case " << i;
    }
}

// The default material system's program builds with its kernels and their argument lists, for
// both random generators and with every optional buffer.
TEST(MaterialRecordsKernel, DefaultMaterialSystemProgramBuilds)
{
    // Checked first, so that an incomplete program stops the test here and not as five separate
    // build errors.
    ASSERT_TRUE(isClProgramComplete(clprograms::DefaultMaterialSystemKernels, clprograms::DefaultMaterialSystemKernelsCount));
    // The same names in the same order as buildKernels uses; the expected counts below follow this
    // order.
    const char* const names[5] = {"ShaderExecuteKernel", "BrdfEvalKernel", "BrdfSampleKernel", "ImplicitConnectionKernel",
                                  "PrepareImplicitConnectionKernel"};
    const std::string base = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1";
    const std::string aovs = " -D AOV_DIRECT_ILLUMINATION=1 -D AOV_INDIRECT_ILLUMINATION=1 -D AOV_DIRECT_DIFFUSE=1"
                             " -D AOV_DIRECT_REFLECT=1 -D AOV_INDIRECT_DIFFUSE=1 -D AOV_INDIRECT_REFLECT=1"
                             " -D AOV_REFRACT=1 -D AOV_VOLUME=1 -D AOV_EMISSION=1";
    // One set of build options with the argument count of each kernel. In the second set
    // ImplicitConnectionKernel takes 37 arguments instead of 28, nine more, which equals the
    // number of AOV options switched on.
    struct Variant
    {
        std::string options;
        cl_uint args[5];
    } variants[] = {
        {base, {23, 28, 27, 28, 24}},
        {base + " -D OV_CMJ=1 -D MATERIAL_STACK=1" + aovs, {24, 28, 27, 37, 24}},
    };
    for (const Variant& v : variants)
    {
        for (int k = 0; k < 5; ++k)
        {
            // Stays null when the build throws. The message is recorded in the handler, and the
            // assertion after it ends the test.
            cmx::Kernel* kernel = nullptr;
            try
            {
                kernel = cmxtest::clDevice()->getKernel("Orvell/ClKernels/DefaultMaterialSystemKernels", names[k],
                                                        v.options.c_str(), clprograms::DefaultMaterialSystemKernels,
                                                        clprograms::DefaultMaterialSystemKernelsCount, nullptr, 0, false);
            }
            catch (const Exception&)
            {
                ADD_FAILURE() << getLastErrorMessage();
            }
            ASSERT_NE(kernel, nullptr) << names[k] << v.options;
            cl_uint count = 0;
            // Asks the OpenCL runtime for the count of the built kernel. Arguments are bound by
            // position, so a parameter added to a kernel without its host side shows up here.
            ASSERT_EQ(cmx::cl::api().clGetKernelInfo(kernel->m_kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr),
                      CL_SUCCESS);
            EXPECT_EQ(count, v.args[k]) << names[k] << v.options;
        }
    }
}

// Asks four volumes whether they hold a medium, through both forms of the query, and compares a
// cleared volume byte by byte.
TEST(MaterialRecordsKernel, MediumQueriesMatchTheHost)
{
    std::vector<cl::Volume> vols(4);
    // Zeroes the padding as well, so that comparing whole records as bytes is meaningful.
    std::memset(static_cast<void*>(vols.data()), 0, sizeof(cl::Volume) * vols.size());
    vols[0].m_type = cl::VOLUME_HOMOGENEOUS;
    vols[0].m_homogeneous.m_g = make_float4(0.5f, 0.f, 0.f, 0.f);
    // The scattering is set in w alone and x, y and z stay 0, so this volume must count as empty
    // even with a homogeneous type and a value for g.
    vols[0].m_homogeneous.m_sigmaS = make_float4(0.f, 0.f, 0.f, 3.f);
    vols[1].m_type = cl::VOLUME_HOMOGENEOUS;
    // Emission in one channel is enough to make a medium, without scattering or absorption.
    vols[1].m_homogeneous.m_emission = make_float4(0.f, 0.f, 0.1f, 0.f);
    // A heterogeneous volume counts as a medium with all its other fields at zero.
    vols[2].m_type = cl::VOLUME_HETEROGENEOUS;
    vols[3].m_type = cl::VOLUME_NONE;
    // The type decides first: with VOLUME_NONE the absorption is ignored.
    vols[3].m_homogeneous.m_sigmaA = make_float4(1.f);

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("volumeQueries");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<cl::Volume> in(device, vols.size());
    in.write(vols.data(), vols.size());
    cmx::Buffer<int> out(device, 2 * vols.size());
    {
        cmx::Launcher launcher(device, kernel);
        // Not passed as read-only like the inputs of the other tests, because the kernel clears
        // volume 0 in place after its queries.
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
    // Reads back just the first record, the one the kernel has cleared.
    in.read(&cleared, 1);
    cmx::finishDevice(device);
    // Two answers per volume, one for each form of the query, so equal neighbours are expected.
    const std::vector<int> expected = {0, 0, 1, 1, 1, 1, 0, 0};
    EXPECT_EQ(dev, expected);
    for (size_t i = 0; i < vols.size(); ++i)
    {
        EXPECT_EQ(cl::Volume_hasVolume(&vols[i]) ? 1 : 0, expected[2 * i]) << i;
        EXPECT_EQ(cl::Volume_hasVolumeP(&vols[i]) ? 1 : 0, expected[2 * i + 1]) << i;
    }
    // The host clears a copy of volume 1 while the device cleared volume 0. The two started with
    // different contents, so equal bytes show that clearing does not let old values through.
    cl::Volume hostCleared = vols[1];
    cl::Volume_clear(&hostCleared);
    EXPECT_EQ(std::memcmp(&cleared, &hostCleared, sizeof(cl::Volume)), 0);
    // Volume 0 had 3 here before, so the 1 was written by the clear.
    EXPECT_EQ(cleared.m_homogeneous.m_sigmaS.w, 1.f);
}
