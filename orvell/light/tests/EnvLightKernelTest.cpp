// The image-based light's and the sky's kernel texts on the OpenCL device against the host
// lights: record layouts, sampling, densities and radiance over the same record bytes.
#include "EnvLightTestUtil.h"

#include <orvell/light/HierachicalImgSampler.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/SkyLight.h>

#include "ClTestEnvironment.h"
#include "LightKernelTestUtil.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;
using namespace lightkerneltest;
using namespace envtest;

namespace
{
// The layout kernel reports sizes and byte offsets as the device compiler sees them. The two
// evaluation kernels treat the record as raw bytes cast to the device struct, so their results
// mean something only while that layout holds. Each case takes three float4 from in and fills four
// in out; the tests index with the same strides, so a change to either stride has to be made on
// both sides. Work items at or past n return before touching a buffer, which allows a launch size
// larger than the case count.
const char* const kTestKernels = R"CL(
__kernel void envLayout(__global int* out)
{
    IblMem m;
    HiNode h;
    SkyMem s;
    ArHosekSkyModelState a;
    char* mb = (char*)&m;
    char* hb = (char*)&h;
    char* sb = (char*)&s;
    char* ab = (char*)&a;
    out[0] = (int)sizeof(IblMem);
    out[1] = (int)((char*)&m.m_quaternion - mb);
    out[2] = (int)((char*)&m.m_average - mb);
    out[3] = (int)((char*)&m.m_useIS - mb);
    out[4] = (int)((char*)&m.m_groupIdx - mb);
    out[5] = (int)((char*)&m.m_shaderIdx - mb);
    out[6] = (int)sizeof(HiNode);
    out[7] = (int)((char*)&h.m_values[0] - hb);
    out[8] = (int)((char*)&h.m_oy[0] - hb);
    out[9] = (int)((char*)&h.m_ny[1] - hb);
    out[10] = (int)sizeof(SkyMem);
    out[11] = (int)((char*)&s.m_sunDir - sb);
    out[12] = (int)((char*)&s.m_average - sb);
    out[13] = (int)((char*)&s.m_model - sb);
    out[14] = (int)sizeof(ArHosekSkyModelState);
    out[15] = (int)((char*)&a.radiances[0] - ab);
    out[16] = (int)((char*)&a.elevation - ab);
}

// Per case: normal, direction, (r0, r1, xi, 0).
__kernel void iblEval(__global const char* record, __global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const IblMem* ibl = (__global const IblMem*)record;
    float4 nrm = in[3 * i], d = in[3 * i + 1], r = in[3 * i + 2];
    float4 sd;
    float spdf;
    float4 rad = Ibl_sample(ibl, nrm, 1000.f, make_float2(r.x, r.y), r.z, &sd, &spdf);
    float gpdf;
    float4 grad = Ibl_getRadiance(ibl, d, nrm, &gpdf);
    float2 uv = Ibl_getUV(ibl, d);
    out[4 * i] = rad;
    out[4 * i + 1] = sd;
    out[4 * i + 2] = make_float4(spdf, gpdf, uv.x, uv.y);
    out[4 * i + 3] = grad;
}

__kernel void skyEval(__global const char* record, __global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const SkyMem* sky = (__global const SkyMem*)record;
    float4 nrm = in[3 * i], d = in[3 * i + 1], r = in[3 * i + 2];
    float4 p = make_float4(1.f, 2.f, 3.f, 1.f);
    float pdf;
    float4 le = Sky_getRadiance(sky, d, p, nrm, &pdf);
    float4 sd;
    float spdf;
    float4 sle = Sky_sample(sky, p, nrm, 1000.f, make_float2(r.x, r.y), &sd, &spdf);
    out[4 * i] = le;
    out[4 * i + 1] = make_float4(pdf, spdf, Sky_getScale(sky), Sky_getAverage(sky));
    out[4 * i + 2] = sd;
    out[4 * i + 3] = sle;
}
)CL";

// Each kernel is built from the same five texts, so the layout kernel and the evaluation kernels
// share one set of struct definitions. Callers have to expect a null result.
cmx::Kernel* getTestKernel(const char* name)
{
    // The test text goes last because it uses the records and functions that the texts before it
    // declare. The array is static, so the texts are looked up on the first call only.
    static const char* sources[5] = {getClKernelText("Math.cl"), getClKernelText("Directions.cl"),
                                     getClKernelText("Ibl.cl"), getClKernelText("Sky.cl"), kTestKernels};
    // The count has to follow the array: a text added above without raising it would be left out
    // of the build.
    return cmxtest::buildKernel(name, baseCompileOptions, sources, 5);
}

// Runs one of the evaluation kernels over a record and per-case inputs; 4 results per case.
std::vector<float4> runEval(const char* kernelName, const std::vector<char>& record, const std::vector<float4>& in)
{
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel(kernelName);
    // The empty result makes the size check in the calling test fail, so that test stops before it
    // indexes any results.
    if (kernel == nullptr)
        return {};
    // Three inputs make one case: 192 entries in give 64 cases and 256 results.
    const int n = int(in.size() / 3);
    cmx::Buffer<char> recordBuf(device, record.size());
    recordBuf.write(record.data(), record.size());
    return cmxtest::runFormulaKernel(device, kernel, in, n, 4, {cmx::BufferInfo(&recordBuf, true)});
}

// The position after writing serves as the record's length, so the stream must not be rewound
// before this call. The bytes are copied and do not depend on the stream afterwards.
std::vector<char> bytesOf(const DataStream& s) { return std::vector<char>(s.getData(), s.getData() + s.getPosition()); }

// Scales the four components to unit length, so that rotating by the result keeps lengths. For
// (0.2, 0.5, -0.1, 0.8) the squares sum to 0.94 and each component is divided by about 0.97. All
// four must not be zero, as the length is a divisor.
Quaternion unitQuaternion(float x, float y, float z, float w)
{
    const float l = std::sqrt(x * x + y * y + z * z + w * w);
    return make_float4(x / l, y / l, z / l, w / l);
}

// The shading point for the host's image-based light calls; the device functions for that light
// take no point.
const float4 kOrigin = make_float4(0.f, 0.f, 0.f, 1.f);

// A narrow red peak over a weak gradient. Red is 30.1 at texel (40, 9) and about 11.1 where the
// squared distance is 8, while green grows with x and blue with y. No texel is black, and the
// strong contrast makes the importance-sampling densities differ widely between texels.
float4 envSpotTexel(int x, int y)
{
    const float d = float((x - 40) * (x - 40) + (y - 9) * (y - 9));
    return make_float4(0.1f + 30.f * std::exp(-d / 8.f), 0.2f + 0.005f * x, 0.05f + 0.03f * y, 1.f);
}

// Directions at texel centres of a 64 x 32 map (away from texel edges), rotated by q.
float4 texelDirection(const Quaternion& q, int x, int y)
{
    // The row gives the polar angle and the column the azimuth; the added half lands on the
    // centre, so row 0 is at pi / 64. At a centre, small rounding differences between host and
    // device cannot select a neighbouring texel with another density.
    const float4 local = cl::SphericalCrdUtils_angleToVec((y + 0.5f) / 32.f * 3.14159265f,
                                                          (x + 0.5f) / 64.f * 6.28318531f);
    // Turns the direction from the map's frame to the world; the lookup undoes this with the
    // inverse of q.
    return qtRotate(q, local);
}
}  // namespace

TEST(EnvLightKernel, RecordsHaveTheSameLayoutOnTheDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("envLayout");
    ASSERT_NE(kernel, nullptr) << "the environment light texts do not build on the device";
    // One slot for each index from 0 to 16 that envLayout writes.
    cmx::Buffer<int> out(device, 17);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
    }
    std::vector<int> r(17);
    out.read(r.data(), 17);
    // The values are compared only after the device has finished, so the check does not rely on
    // the read being complete when it returns.
    cmx::finishDevice(device);
    // In the order envLayout writes them: IblMem, HiNode, SkyMem, then the sky model state. The
    // numbers tie together: the model starts at 48 and is 544 bytes long, which ends SkyMem at
    // 592. A changed field has to be changed here, in the host writer and in the device struct
    // together.
    EXPECT_EQ(r, (std::vector<int>{80, 16, 32, 40, 48, 56, 32, 8, 20, 30, 592, 16, 44, 48, 544, 396, 540}));
}

// Both sampling modes run on the same seeded cases, and the host light that wrote the record also
// gives the reference values.
TEST(EnvLightKernel, ImageBasedLightMatchesTheHost)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    const Quaternion q = unitQuaternion(0.2f, 0.5f, -0.1f, 0.8f);
    for (bool useIS : {true, false})
    {
        SCOPED_TRACE(useIS ? "importance sampling" : "cosine sampling");
        Ibl ibl;
        TextureBase* t = new FunctionTexture(64, 32, envSpotTexel);
        ibl.setTexture(t);
        // Drops the test's own reference; the light goes on using the texture, so it has to hold
        // one itself.
        t->release();
        ibl.setUseIS(useIS);
        ibl.setRotation(q);
        // Only x is set, yet 1.75 is expected in all three colour channels below: this light takes
        // its intensity as a single scale.
        ibl.setIntensity(make_float4(1.75f, 0.f, 0.f, 0.f));
        ibl.setGroupId(1);
        ibl.setMaterial(nullptr, 4);
        // Runs after the setters and before the record is written, so the record and the later
        // host calls work from the same prepared state.
        ibl.preprocess(nullptr);
        DataStream s;
        ibl.writeGpuRecord(&s, nullptr);
        const std::vector<char> record = bytesOf(s);

        std::vector<float4> in;
        Seeded g(21);
        const int n = 64;
        for (int i = 0; i < n; ++i)
        {
            const float4 nrm = normalize3(make_float4(g.getFloat() - 0.5f, g.getFloat() - 0.5f, g.getFloat() - 0.5f, 0.f));
            // Columns stay within 1 to 62 and rows within 1 to 26, off the border of the map. Case
            // 9, for example, gives column 2 and row 16.
            const float4 d = texelDirection(q, 1 + (i * 7) % 62, 1 + (i * 5) % 30);
            // Host and device both read the numbers back from this list, so the order in which the
            // generator calls are evaluated cannot make them disagree.
            in.insert(in.end(), {nrm, d, make_float4(g.getFloat(), g.getFloat(), g.getFloat(), 0.f)});
        }
        const std::vector<float4> got = runEval("iblEval", record, in);
        ASSERT_EQ(got.size(), size_t(4 * n));
        for (int i = 0; i < n; ++i)
        {
            const std::string what = "case " + std::to_string(i);
            const float4 nrm = in[3 * i], d = in[3 * i + 1], r = in[3 * i + 2];
            // The host light, drawing the same numbers: the pair first, then the leaf's number.
            Scripted numbers({r.y, r.x, r.z});  // getFloat2 takes y first
            float4 toLight;
            float pdf = 0.f;
            ibl.sample(nrm, kOrigin, &toLight, &pdf, 0.f, &numbers);
            expectNear(got[4 * i + 1], toLight, 2e-4f, what + " sampled direction");
            EXPECT_TRUE(near(got[4 * i + 2].x, pdf, 2e-3f)) << what << " sample pdf " << got[4 * i + 2].x << " " << pdf;
            // The colour is the plain scale without the map's texel, and w returns the 1000 that
            // the kernel passes in as distance.
            expectNear(got[4 * i], make_float4(1.75f, 1.75f, 1.75f, 1000.f), 1e-6f, what + " sample intensity");
            // Evaluated for the chosen direction d, not the sampled one, so the density is also
            // tested where the sampler may seldom go.
            const float hostPdf = ibl.getPdf(nrm, kOrigin, d);
            EXPECT_TRUE(near(got[4 * i + 2].y, hostPdf, 2e-3f)) << what << " pdf " << got[4 * i + 2].y << " " << hostPdf;
            expectNear(got[4 * i + 3], make_float4(1.75f, 1.75f, 1.75f, 1.f), 1e-6f, what + " radiance");
            // The device's texture coordinates address the host's texel with the row flipped.
            const float2 uv = cl::Ibl_dirToUv(qtInvert(q), make_float4(1.f, 1.f, 1.f, 1.f), cl::Ibl_noLocalTurn(), d);
            EXPECT_NEAR(got[4 * i + 2].z, uv.x, 1e-5f) << what;
            EXPECT_NEAR(got[4 * i + 2].w, 1.f - uv.y, 1e-5f) << what;
        }
    }
}

TEST(EnvLightKernel, SkyMatchesTheHost)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    struct Config
    {
        float turbidity, albedo, scale;
        float4 sun;
        Quaternion rotation;
    };
    // The rows include both ends of the sky model's ranges, turbidity 1 and 10 and albedo 0 and 1.
    // Three rows have the identity rotation and two a real one.
    const Config configs[] = {
        {2.2f, 0.7f, 1.f, make_float4(0.f, 0.f, 1.f, 0.f), make_float4(0.f, 0.f, 0.f, 1.f)},
        {1.f, 0.f, 2.5f, make_float4(0.f, 1.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 1.f)},
        {10.f, 1.f, 0.5f, normalize3(make_float4(0.3f, 0.2f, -0.9f, 0.f)), unitQuaternion(0.1f, 0.4f, 0.f, 0.9f)},
        {6.3f, 0.35f, 1.f, normalize3(make_float4(-0.5f, 0.7f, 0.2f, 0.f)), unitQuaternion(0.f, -0.3f, 0.2f, 0.9f)},
        {3.f, 0.5f, 1.f, normalize3(make_float4(0.2f, -0.4f, 0.8f, 0.f)), make_float4(0.f, 0.f, 0.f, 1.f)},
    };
    for (const Config& c : configs)
    {
        SCOPED_TRACE("turbidity " + std::to_string(c.turbidity) + " albedo " + std::to_string(c.albedo));
        SkyLight sky;
        sky.setTurbidity(c.turbidity);
        sky.setAlbedo(c.albedo);
        sky.setIntensity(make_float4(c.scale, 0.f, 0.f, 0.f));
        sky.setDirection(c.sun);
        sky.setRotation(c.rotation);
        // Written after all the setters, so the record describes the same sky that the host calls
        // below evaluate.
        DataStream s;
        sky.write(&s);
        const std::vector<char> record = bytesOf(s);

        std::vector<float4> in;
        Seeded g(33);
        // 96 is 12 polar bands times 8 azimuth sectors, so each pair of band and sector occurs
        // once.
        const int n = 96;
        for (int i = 0; i < n; ++i)
        {
            // Directions over the whole sphere, the lower half included.
            const float theta = 3.14159265f * (i % 12 + 0.5f) / 12.f;
            // The integer division picks the sector and the random number a place inside it. Case
            // 30 is in band 6, at 97.5 degrees, and sector 2, between 90 and 135 degrees.
            const float phi = 6.28318531f * (float(i / 12) + g.getFloat()) / 8.f;
            const float4 d = cl::SphericalCrdUtils_angleToVec(theta, phi);
            const float4 nrm = normalize3(make_float4(g.getFloat() - 0.5f, g.getFloat(), g.getFloat() - 0.5f, 0.f));
            in.insert(in.end(), {nrm, d, make_float4(g.getFloat(), g.getFloat(), 0.f, 0.f)});
        }
        const std::vector<float4> got = runEval("skyEval", record, in);
        ASSERT_EQ(got.size(), size_t(4 * n));
        // Must equal the point written into skyEval, which does not receive it as an input.
        const float4 p = make_float4(1.f, 2.f, 3.f, 1.f);
        for (int i = 0; i < n; ++i)
        {
            const std::string what = "case " + std::to_string(i);
            const float4 nrm = in[3 * i], d = in[3 * i + 1], r = in[3 * i + 2];
            const float4 host = sky.getRadiance(p, d);
            expectNear(got[4 * i], host, 5e-4f, what + " radiance");
            // Tested apart from the comparison, so an infinity on which both sides agreed would
            // still fail.
            EXPECT_TRUE(std::isfinite(got[4 * i].x) && std::isfinite(got[4 * i].y) && std::isfinite(got[4 * i].z));
            EXPECT_TRUE(near(got[4 * i + 1].x, sky.getPdf(nrm, p, d), 1e-5f)) << what;
            // Scale and average are compared exactly, without a tolerance, unlike the computed
            // values around them.
            EXPECT_EQ(got[4 * i + 1].z, c.scale);
            EXPECT_EQ(got[4 * i + 1].w, sky.getAverage());
            Scripted numbers({r.y, r.x});  // getFloat2 takes y first
            float4 toLight;
            float pdf = 0.f;
            const float4 le = sky.sample(nrm, p, &toLight, &pdf, 0.f, &numbers);
            expectNear(got[4 * i + 2], toLight, 2e-4f, what + " sampled direction");
            EXPECT_TRUE(near(got[4 * i + 1].y, pdf, 1e-4f)) << what;
            expectNear(got[4 * i + 3], le, 5e-4f, what + " sampled radiance");
        }
    }
}
