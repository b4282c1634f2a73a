#pragma once
// Both builds of the shading texts for the tests: the host build (namespace Orvell::cl::shading,
// with the test rows of ShadingTestKernels.cl) and the device program made of the same texts,
// plus comparison helpers.

#include <orvell/ClKernels/host/ShadingKernels.h>

namespace Orvell
{
namespace cl
{
namespace shading
{
#include <orvell/shading/tests/ShadingTestKernels.cl>
}  // namespace shading
}  // namespace cl
}  // namespace Orvell

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shadingtest
{
using Orvell::float4;
using Orvell::uint4;

// Device builds: the default one (the kernel library's fast approximations) and one with exact
// arc-cosine, arc-tangent and friends.
enum class DeviceBuild
{
    Default,
    Accurate
};

// The whole text of a file (the tests' own kernel texts).
inline std::string readText(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string testKernelText() { return readText(SHADING_TEST_KERNELS); }

// The input or link value that names no node.
constexpr Orvell::u32 kNull = 0xFFFFFFFFu;

// How many numbers a case hands to the device's test random source below.
constexpr int kRandoms = 8;

// The device's random source of the tests: a few numbers handed out in order, two-number draws
// taking y first as the host's sources do.
inline const char* const kDeviceRandom = R"(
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
static inline float4 getRandomHemiSphericalCosWeighted(float4 up, TestRandom* r)
{
    const float2 d = getRandom2(r);
    return getHemiSphericalCosWeightedFromDisk(up, getRandomUnitDiskImpl(d.x, d.y));
}
)";

inline cmx::Kernel* deviceKernel(const char* name, DeviceBuild build = DeviceBuild::Accurate)
{
    static const std::string tests = testKernelText();
    const char* sources[] = {Orvell::getClKernelText("Math.cl"),
                             Orvell::getClKernelText("GraphMaterialSystem.cl"),
                             Orvell::getClKernelText("BrevixColorConversion.cl"),
                             Orvell::getClKernelText("BrevixMath.cl"),
                             Orvell::getClKernelText("BrevixImplicitConversion.cl"),
                             Orvell::getClKernelText("BrevixBlendModes.cl"),
                             Orvell::getClKernelText("BrevixBlend.cl"),
                             Orvell::getClKernelText("ArithmeticNode.cl"),
                             Orvell::getClKernelText("Noise.cl"),
                             Orvell::getClKernelText("ShaderInputs.cl"),
                             tests.c_str()};
    std::string options = Orvell::baseCompileOptions;
    if (build == DeviceBuild::Accurate)
        options += " -D OV_ACCURATE_MATH";
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, options.c_str(), sources, 11, nullptr, 0, true);
    }
    catch (const Orvell::Exception&)
    {
        ADD_FAILURE() << "shading texts do not build on the device: " << Orvell::getLastErrorMessage();
        return nullptr;
    }
}

// Runs `name` over n items with the given input buffers (each its element array) and returns
// `outPerItem` float4 results per item. Constant n follows the inputs, then the output buffer.
template <typename A, typename B = int>
std::vector<float4> runOnDevice(const char* name, int n, int outPerItem, const std::vector<A>& in0,
                                const std::vector<B>* in1 = nullptr, DeviceBuild build = DeviceBuild::Accurate)
{
    std::vector<float4> out(size_t(n) * size_t(outPerItem), float4(-777.f));
    cmx::Kernel* kernel = deviceKernel(name, build);
    if (kernel == nullptr)
        return out;
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<A> b0(device, in0.size());
    b0.write(in0.data(), in0.size());
    cmx::Buffer<B> b1(device, in1 ? in1->size() : 1);
    if (in1)
        b1.write(in1->data(), in1->size());
    cmx::Buffer<float4> bo(device, out.size());
    {
        cmx::Launcher launcher(device, kernel);
        if (in1)
        {
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&b0, true), cmx::BufferInfo(&b1, true)};
            launcher.setBuffers(infos, 2);
        }
        else
        {
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&b0, true)};
            launcher.setBuffers(infos, 1);
        }
        launcher.setConst(n);
        cmx::BufferInfo outInfo(&bo);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(n, 64);
    }
    bo.read(out.data(), out.size());
    cmx::finishDevice(device);
    return out;
}

// Same float, both NaN, or within tol (relative above 1, absolute below).
inline bool sameValue(float a, float b, float tol)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (a == b)
        return true;
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

inline bool sameLanes(const float4& a, const float4& b, float tol, int lanes = 4)
{
    for (int i = 0; i < lanes; i++)
        if (!sameValue(a[i], b[i], tol))
            return false;
    return true;
}

inline std::string str(const float4& v)
{
    std::ostringstream s;
    s.precision(9);
    s << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
    return s.str();
}

inline float nanf() { return std::nanf(""); }
}  // namespace shadingtest
