// The lobe texts on the host and on the OpenCL device: a table of closure cases (every lobe
// kind, both sides of the surface, Fresnel terms) with the same random numbers gives the same
// values, densities and sampled directions on both.
#include "LobeTestUtil.h"

namespace Orvell
{
namespace cl
{
namespace shading
{
#include <orvell/shading/tests/LobeTestKernels.cl>
}  // namespace shading
}  // namespace cl
}  // namespace Orvell

#include "ShadingTestUtil.h"

#include <gtest/gtest.h>

using namespace Orvell;
using namespace lobetest;
using shadingtest::sameLanes;
using shadingtest::str;

namespace
{
constexpr int kRandoms = 8;

// The device's random source of the tests: a few numbers handed out in order, two-number draws
// taking y first as the host's sources do.
const char* kDeviceRandom = R"(
#define TEST_RANDOM_COUNT 8
typedef struct
{
    float v[TEST_RANDOM_COUNT];
    int i;
} TestRandom;
#define R_ARGS TestRandom* rng
#define R_ARG_LIST rng
static inline float getRandom(TestRandom* r)
{
    return r->i < TEST_RANDOM_COUNT ? r->v[r->i++] : 0.5f;
}
static inline float2 getRandom2(TestRandom* r)
{
    const float y = getRandom(r);
    const float x = getRandom(r);
    return (float2)(x, y);
}
)";

// The BRDF kinds, until the shared vocabulary text is in the tree.
const char* kBrdfTypes = R"(
#ifndef OV_TYPES_CL
#define OV_TYPES_CL
typedef enum
{
    BRDF_DEFAULT = 0, BRDF_LAMBERT = 1, BRDF_MICROFACET = 2, BRDF_REFLECT = 3, BRDF_REFRACT = 4,
    BRDF_EMISSIVE = 5, BRDF_LAYERED = 6, BRDF_FUR = 7, BRDF_DIFFUSE_ORENNAYAR = 8, BRDF_TRANSPARENT = 9,
    BRDF_PHONG = 10, BRDF_WARD = 11, BRDF_ASHIKHMIN = 12, BRDF_MICROFACET_GGX = 13,
    BRDF_MICROFACET_REFRACTION = 14, BRDF_PASSTHROUGH = 15, BRDF_VOLUME = 16, BRDF_LAMBERT_REFRACTION = 17,
    BRDF_MICROFACET_ANISOTROPIC_REFLECTION = 18, BRDF_MICROFACET_ANISOTROPIC_REFRACTION = 19,
    BRDF_MICROFACET_BECKMANN = 20
} BrdfType;
#endif
)";

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

cmx::Kernel* lobeKernel()
{
    static const std::string tests = readFile(LOBE_TEST_KERNELS);
    const char* sources[] = {getClKernelText("Math.cl"),
                             getClKernelText("Directions.cl"),
                             kBrdfTypes,
                             getClKernelText("ShaderInputs.cl"),
                             kDeviceRandom,
                             getClKernelText("Brdf1.cl"),
                             getClKernelText("ConductorFresnel.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsExec.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsGetPdf.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsSample.cl"),
                             getClKernelText("MaterialStack.cl"),
                             tests.c_str()};
    std::string options = baseCompileOptions;
    for (int i = 1; i <= 20; i++)
        options += " -D BRDF" + std::to_string(i);
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, "lobeCases", options.c_str(), sources,
                                              int(sizeof(sources) / sizeof(sources[0])), nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << "lobe texts do not build on the device: " << getLastErrorMessage();
        return nullptr;
    }
}

struct DeviceCase
{
    float4 c[LOBE_CASE_IN];
    float r[kRandoms];
};

std::vector<float4> runDevice(const std::vector<DeviceCase>& cases)
{
    const int n = int(cases.size());
    std::vector<float4> out(size_t(n) * LOBE_CASE_OUT, float4(-777.f));
    cmx::Kernel* kernel = lobeKernel();
    if (kernel == nullptr)
        return out;
    std::vector<float4> in;
    std::vector<float> rands;
    for (const DeviceCase& c : cases)
    {
        in.insert(in.end(), c.c, c.c + LOBE_CASE_IN);
        rands.insert(rands.end(), c.r, c.r + kRandoms);
    }
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<float4> b0(device, in.size());
    b0.write(in.data(), in.size());
    cmx::Buffer<float> b1(device, rands.size());
    b1.write(rands.data(), rands.size());
    cmx::Buffer<float4> bo(device, out.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&b0, true), cmx::BufferInfo(&b1, true)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(n);
        cmx::BufferInfo outInfo(&bo);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(n, 64);
    }
    bo.read(out.data(), out.size());
    cmx::finishDevice(device);
    return out;
}

std::vector<DeviceCase> table()
{
    const float4 ns[] = {normalize3(make_float4(0.3f, 0.9f, -0.2f, 0.f)), make_float4(0.f, 0.f, 1.f, 0.f)};
    const float4 params[] = {
        make_float4(float(BRDF_LAMBERT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_LAMBERT_REFRACTION), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_DIFFUSE_ORENNAYAR), 0.6f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET), 0.3f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_BECKMANN), 0.4f, 1.5f, 0.f),
        make_float4(float(BRDF_PHONG), 0.35f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_REFRACTION), 0.3f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_REFRACTION), 0.5f, 0.8f, 0.f),
        make_float4(float(BRDF_MICROFACET_ANISOTROPIC_REFLECTION), 0.5f, 1.5f, 0.7f),
        make_float4(float(BRDF_MICROFACET_ANISOTROPIC_REFRACTION), 0.6f, 1.33f, 0.4f),
        make_float4(float(BRDF_WARD), 0.2f, 0.35f, 0.f),
        make_float4(float(BRDF_REFLECT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_REFRACT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_TRANSPARENT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_PASSTHROUGH), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_EMISSIVE), 0.f, 1.5f, 0.f),
    };
    const float thetas[] = {0.2f, 0.9f, 2.6f};  // viewer in front, grazing-ish, behind
    std::vector<DeviceCase> cases;
    PcgRandom rnd(2024);
    for (const float4& n : ns)
    {
        float4 t;
        float4 b;
        cl::getBasis(n, &t, &b);
        for (const float4& prm : params)
            for (float th : thetas)
                for (int k = 0; k < 2; k++)
                {
                    DeviceCase c;
                    c.c[0] = prm;
                    c.c[1] = make_float4(0.17f + 0.3f * k, std::cos(th), 0.f, 0.f);
                    c.c[2] = n;
                    c.c[3] = t;
                    c.c[4] = -direction(n, t, b, th, 0.4f + 1.3f * k);
                    // Outgoing: a reflection side and a transmission side direction.
                    c.c[5] = direction(n, t, b, k == 0 ? 0.7f : 2.5f, 2.9f);
                    for (int i = 0; i < kRandoms; i++)
                        c.r[i] = 0.05f + 0.9f * rnd.getFloat();
                    cases.push_back(c);
                }
    }
    return cases;
}
}  // namespace

TEST(LobeDevice, HostAndDeviceAgreeOnEveryLobe)
{
    const std::vector<DeviceCase> cases = table();
    const std::vector<float4> device = runDevice(cases);
    int nonzero = 0;
    for (size_t i = 0; i < cases.size(); i++)
    {
        ListRandom rnd(std::vector<float>(cases[i].r, cases[i].r + kRandoms));
        float4 host[LOBE_CASE_OUT];
        cl::shading::lobeCase(cases[i].c, &rnd, host);
        const int type = int(cases[i].c[0].x);
        const float4 n = cases[i].c[2];
        const float4 in = cases[i].c[4];
        for (int k = 0; k < LOBE_CASE_OUT; k++)
        {
            const float4& d = device[i * LOBE_CASE_OUT + k];
            // Stated differences of the builds. A diffuse refraction is drawn about -n on the host;
            // the kernels draw about n and turn the direction to the side away from the viewer.
            if (type == BRDF_LAMBERT_REFRACTION && k == 3)
            {
                EXPECT_LT(dot3F4(host[k], n), 0.f) << "case " << i;
                EXPECT_LT(dot3F4(d, n) * dot3F4(-in, n), 0.f) << "case " << i;
                continue;
            }
            // Only the host reads an emissive or pass-through closure's colour through its value.
            if ((type == BRDF_EMISSIVE || type == BRDF_PASSTHROUGH) && k == 0)
            {
                EXPECT_TRUE(sameLanes(host[k], make_float4(0.9f, 0.6f, 0.3f, 0.f), 1e-6f)) << "case " << i;
                EXPECT_TRUE(sameLanes(d, float4(0.f), 0.f)) << "case " << i;
                continue;
            }
            // The kernel library's pi is 3.1415: values differ by a few 1e-5 relative, more where
            // the Ward azimuth's tangent is steep.
            const float tol = type == BRDF_WARD ? 3e-3f : 1e-3f;
            EXPECT_TRUE(sameLanes(host[k], d, tol)) << "case " << i << " type " << cases[i].c[0].x << " output "
                                                     << k << ": host " << str(host[k]) << " device " << str(d);
        }
        nonzero += host[0].x != 0.f || host[2].x != 0.f;
    }
    EXPECT_GT(nonzero, int(cases.size()) / 2);
}
