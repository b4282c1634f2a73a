// The two-point inverse transforms of the scene access text and the microfacet helpers of the
// type header, on the OpenCL device and in their host build: points moved by a shape's timed
// transform come back to where they started, and the helpers agree with their closed forms.
#include <orvell/ClKernels/host/GpuDataKernel.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// In all three kernels the input buffers come first, then n, then the output buffer, and the host
// code must set the arguments in that order. The i >= n test lets a launch run more work items
// than there is data: with n = 48 and groups of 64, items 48 to 63 return before they touch a
// buffer.
const char* const kKernels = R"CL(
// Per pair of local points (the time in w of the first): both into the world and back, untimed
// then timed. Built with the accurate sine and cosine and with the default approximations, whose
// turns must come back as well.
__kernel void invTransform2(SCENE_ONLY_ARGS, __global const float4* points, __global const int* shapes, int n,
                            __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 p0 = points[2 * i], p1 = points[2 * i + 1];
    const float time = p0.w;
    p0.w = 0.f;
    const int s = shapes[i];
    float4 a = Scene_transform(s, p0, SCENE_ONLY_ARG_LIST), b = Scene_transform(s, p1, SCENE_ONLY_ARG_LIST);
    float4 c = Scene_transformT(s, p0, time, SCENE_ONLY_ARG_LIST), d = Scene_transformT(s, p1, time, SCENE_ONLY_ARG_LIST);
    Scene_invTransform2(s, &a, &b, SCENE_ONLY_ARG_LIST);
    Scene_invTransform2T(s, &c, &d, time, SCENE_ONLY_ARG_LIST);
    out[4 * i] = a;
    out[4 * i + 1] = b;
    out[4 * i + 2] = c;
    out[4 * i + 3] = d;
}

// Per local point and normal of shape shapes[i]: the timed forms at time 0 and the static ones.
__kernel void atTimeZero(SCENE_ONLY_ARGS, __global const float4* points, __global const int* shapes, int n,
                         __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    const int s = shapes[i];
    const float4 p = points[2 * i], nrm = points[2 * i + 1];
    out[4 * i] = Scene_transformT(s, p, 0.f, SCENE_ONLY_ARG_LIST);
    out[4 * i + 1] = Scene_transform(s, p, SCENE_ONLY_ARG_LIST);
    out[4 * i + 2] = Scene_normalToWorld(s, nrm, 1, 0.f, SCENE_ONLY_ARG_LIST);
    out[4 * i + 3] = Scene_normalToWorld(s, nrm, 0, 0.f, SCENE_ONLY_ARG_LIST);
}

// Per direction triple (n, wo, wi; exponent in n.w): pdf, G, D, cosToSin(n.wo).
__kernel void microfacet(__global const float4* dirs, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 nn = dirs[3 * i];
    const float e = nn.w;
    nn.w = 0.f;
    const float4 wo = dirs[3 * i + 1], wi = dirs[3 * i + 2];
    const float4 h = normalize(wo + wi);
    out[i] = (float4)(getPdfDistributionFunc(nn, wo, wi, e), evaluateG(nn, wo, wi, h), evaluateD(nn, h, e),
                      cosToSin(typesDot3(nn, wo)));
}
)CL";

// A kernel of kKernels, with the accurate sine and cosine unless `defaultMath` asks for the
// approximations the renderer's kernels use.
cmx::Kernel* kernel(const char* name, bool defaultMath = false)
{
    // kKernels stands last because its kernels call functions and use argument macros that the
    // texts before it have to declare first. The array is static, so the texts are fetched once,
    // on the first call.
    static const char* sources[] = {getClKernelText("Math.cl"),    getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"),   getClKernelText("GpuData.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("Scene.cl"),   kKernels};
    // No world is built for these kernels, so the split-scene define that a world's constructor
    // adds to baseCompileOptions is appended here. The options go into a local string, which
    // leaves the process-wide text as it is.
    const std::string options =
        std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1" + (defaultMath ? "" : " -D OV_ACCURATE_MATH=1");
    return cmxtest::buildKernel(name, options.c_str(), sources, int(sizeof(sources) / sizeof(sources[0])));
}

// Kernel k of kKernels over n items: the shape records as the scene's shape buffer, the points and
// the items' shape indices; gives the four outputs of each item.
std::vector<float4> runShapeKernel(cmx::Kernel* k, const std::vector<cl::ShapeData>& shapes,
                                   const std::vector<float4>& points, const std::vector<int>& shapeOf, int n)
{
    cmx::Device* device = cmxtest::clDevice();
    // Slot 5 of the nine scene buffers gets the shape records; the other eight share one 16-byte
    // buffer that just fills the argument slots. Its contents are never set, so a kernel run
    // through here must not depend on them.
    cmx::Buffer<char> dummy(device, 16), d5(device, shapes.size() * sizeof(cl::ShapeData));
    d5.write(reinterpret_cast<const char*>(shapes.data()), shapes.size() * sizeof(cl::ShapeData));
    // The caller must pass two float4 per item in points, and in shapeOf an entry per item that is
    // a valid index into shapes. Nothing here checks this, and the kernel would read outside its
    // buffers. Item i writes out[4 * i] to out[4 * i + 3], hence 4 * n outputs.
    cmx::Buffer<float4> pointBuf(device, points.size()), out(device, 4 * size_t(n));
    pointBuf.write(points.data(), points.size());
    cmx::Buffer<int> shapeBuf(device, shapeOf.size());
    shapeBuf.write(shapeOf.data(), shapeOf.size());
    {
        cmx::Launcher launcher(device, k);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&dummy), cmx::BufferInfo(&dummy),   cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&dummy), cmx::BufferInfo(&dummy),   cmx::BufferInfo(&d5),
                                   cmx::BufferInfo(&dummy), cmx::BufferInfo(&dummy),   cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&pointBuf), cmx::BufferInfo(&shapeBuf)};
        // Nine scene buffers plus the points and the shape indices make 11. The constant and then
        // the output buffer have to follow to match the kernels' parameter lists.
        launcher.setBuffers(infos, 11);
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> dev(4 * size_t(n));
    // The contents of dev count as ready once finishDevice has returned, so that call has to stay
    // between the read and the return.
    out.read(dev.data(), dev.size());
    cmx::finishDevice(device);
    return dev;
}

// The draws are function arguments, whose order of evaluation C++ leaves open, so which draw lands
// in x, y or z can differ between compilers. Tests should rely on the range, not on particular
// values. The w component is 0.
float4 randomVector(std::mt19937& rng, float lo, float hi)
{
    std::uniform_real_distribution<float> u(lo, hi);
    return make_float4(u(rng), u(rng), u(rng), 0.f);
}

// The length is taken from x, y and z, while the factor scales w too, so w should be 0 on entry.
// (1, 0, 1) becomes about (0.707, 0, 0.707). A zero vector has no direction and would give NaN.
float4 unit(float4 v)
{
    return v * (1.f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}

// The tolerance is absolute for small results and relative for large ones: with tol = 1e-4 and a
// largest component of 3 in want, each component may be off by 3e-4, while below 1 the limit stays
// 1e-4. The w component is not compared.
void expectNear(const float4& got, const float4& want, float tol, const char* what, int i)
{
    const float scale = std::max(1.f, std::max(std::fabs(want.x), std::max(std::fabs(want.y), std::fabs(want.z))));
    EXPECT_NEAR(got.x, want.x, tol * scale) << what << " " << i;
    EXPECT_NEAR(got.y, want.y, tol * scale) << what << " " << i;
    EXPECT_NEAR(got.z, want.z, tol * scale) << what << " " << i;
}

TEST(SceneTransformKernel, TwoPointInverseUndoesTheTimedTransform)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u01(0.f, 1.f);
    // Rotated, stretched shapes with every kind of motion; one mirrored, one without motion.
    std::vector<cl::ShapeData> shapes(3);
    // Shape 0 moves, shape 1 moves and is mirrored by its negative z scale, and shape 2 keeps the
    // motion fields that ShapeDataClear left.
    for (size_t k = 0; k < shapes.size(); ++k)
    {
        cl::ShapeData& s = shapes[k];
        cl::ShapeDataClear(&s);
        s.m_translation = randomVector(rng, -3.f, 3.f);
        s.m_quaternion = qtSet(unit(randomVector(rng, -1.f, 1.f)), 2.f * u01(rng));
        // No factor is 0, since a shape flattened along an axis would have no inverse to test. x
        // and y lie between 0.5 and 1.5.
        s.m_scale = make_float4(0.5f + u01(rng), 0.5f + u01(rng), k == 1 ? -1.5f : 0.7f, 1.f);
        if (k != 2)
        {
            s.m_linearMotion = randomVector(rng, -1.f, 1.f);
            const float4 axis = unit(randomVector(rng, -1.f, 1.f));
            s.m_angularMotion = make_float4(axis.x, axis.y, axis.z, 1.3f);
            s.m_scaleMotion = randomVector(rng, 0.f, 0.4f);
        }
    }
    // The host functions read the same shape records as the device through this pointer into the
    // vector, so shapes must not be resized while it is in use.
    char* b5 = reinterpret_cast<char*>(shapes.data());
    char none[16] = {};
// Expands to nine scene arguments in the order runShapeKernel binds them, with the shape records
// in slot 5. It names the locals none and b5, so it is undefined at the end of the test and
// defined again in the next one.
#define HOST_SCENE none, none, none, none, none, b5, none, none, none
    const int n = 48;
    std::vector<float4> local(2 * size_t(n)), world(2 * size_t(n));
    std::vector<int> shapeOf(static_cast<size_t>(n));
    std::vector<float> times(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        shapeOf[size_t(i)] = i % 3;
        // The six pairs at time 0 cover shapes 0, 1, 2, 0, 1, 2, so each shape meets the untimed
        // case twice.
        times[size_t(i)] = i < 6 ? 0.f : u01(rng);  // the first pairs at time 0
        for (int e = 0; e < 2; ++e)
        {
            const size_t j = 2 * size_t(i) + size_t(e);
            local[j] = randomVector(rng, -2.f, 2.f);
            // These world points feed the host inverses. The kernel starts from the local points
            // and computes its own world points, so the device round trip does not lean on the
            // host's.
            world[j] = cl::Scene_transformT(shapeOf[size_t(i)], local[j], times[size_t(i)], HOST_SCENE);
        }
    }

    for (const bool defaultMath : {false, true})
    {
        SCOPED_TRACE(defaultMath ? "default sine and cosine" : "accurate sine and cosine");
        cmx::Kernel* k = kernel("invTransform2", defaultMath);
        ASSERT_NE(k, nullptr);
        // The time goes into w of a copy, and only for the first point of a pair, where the kernel
        // looks for it. local itself stays unchanged because it holds the expected results.
        std::vector<float4> points = local;
        for (int i = 0; i < n; ++i)
            points[2 * size_t(i)].w = times[size_t(i)];
        const std::vector<float4> dev = runShapeKernel(k, shapes, points, shapeOf, n);

        for (int i = 0; i < n; ++i)
        {
            const int s = shapeOf[size_t(i)];
            float4 a = world[2 * size_t(i)], b = world[2 * size_t(i) + 1];
            // The inverses overwrite the points they are given, so the timed form gets its own
            // copies, and world stays intact for the second build.
            float4 c = a, d = b;
            cl::Scene_invTransform2(s, &a, &b, HOST_SCENE);
            cl::Scene_invTransform2T(s, &c, &d, times[size_t(i)], HOST_SCENE);
            // Timed inverse of the timed transform: the starting points, on the host and the device.
            expectNear(c, local[2 * size_t(i)], 1e-4f, "host timed", i);
            expectNear(d, local[2 * size_t(i) + 1], 1e-4f, "host timed", i);
            // Slots 2 and 3 of an item are the timed results. For pair 5 these are dev[22] and
            // dev[23], checked against local[10] and local[11].
            expectNear(dev[4 * size_t(i) + 2], local[2 * size_t(i)], 1e-4f, "device timed", i);
            expectNear(dev[4 * size_t(i) + 3], local[2 * size_t(i) + 1], 1e-4f, "device timed", i);
            // The untimed form is the single-point inverse, on both ends.
            expectNear(a, cl::Scene_invTransform(s, world[2 * size_t(i)], HOST_SCENE), 1e-6f, "untimed", i);
            // The expected value here is the single-point inverse and not the local point: world
            // was made with the timed transform, so for a moving shape at a time other than 0 the
            // untimed inverse does not lead back to local.
            expectNear(b, cl::Scene_invTransform(s, world[2 * size_t(i) + 1], HOST_SCENE), 1e-6f, "untimed", i);
            // On the device the untimed pair does return to local, since the kernel made these
            // world points with the untimed Scene_transform.
            expectNear(dev[4 * size_t(i)], local[2 * size_t(i)], 1e-4f, "device untimed", i);
            expectNear(dev[4 * size_t(i) + 1], local[2 * size_t(i) + 1], 1e-4f, "device untimed", i);
            if (times[size_t(i)] == 0.f)
            {
                expectNear(c, a, 1e-6f, "time 0", i);  // at time 0 both forms agree
                expectNear(d, b, 1e-6f, "time 0", i);
            }
        }
    }
#undef HOST_SCENE
}

// At time 0 a moving shape is where it stands: the timed point and normal transforms give exactly
// the static results, also with the approximated sine and cosine (whose rotation by angle 0 is not
// exactly the identity).
TEST(SceneTransformKernel, TimedFormsAtTimeZeroAreExactlyTheStaticOnes)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u01(0.f, 1.f);
    // Both shapes move here, because for a shape at rest the timed and static forms would have
    // little reason to differ.
    std::vector<cl::ShapeData> shapes(2);
    for (cl::ShapeData& s : shapes)
    {
        cl::ShapeDataClear(&s);
        s.m_translation = randomVector(rng, -30.f, 30.f);
        s.m_quaternion = qtSet(unit(randomVector(rng, -1.f, 1.f)), 2.f * u01(rng));
        s.m_scale = make_float4(0.5f + u01(rng), 0.5f + u01(rng), 0.7f, 1.f);
        s.m_linearMotion = randomVector(rng, -1.f, 1.f);
        const float4 axis = unit(randomVector(rng, -1.f, 1.f));
        s.m_angularMotion = make_float4(axis.x, axis.y, axis.z, 1.3f);
        s.m_scaleMotion = randomVector(rng, 0.f, 0.4f);
    }
    const int n = 32;
    std::vector<float4> points(2 * size_t(n));
    std::vector<int> shapeOf(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        shapeOf[size_t(i)] = i % 2;
        // Large coordinates bring out small rotation errors: an error of 1e-6 in a matrix entry
        // shifts a coordinate of 50 by 5e-5, while neighbouring floats near 50 are about 4e-6
        // apart.
        points[2 * size_t(i)] = randomVector(rng, -50.f, 50.f);
        points[2 * size_t(i) + 1] = unit(randomVector(rng, -1.f, 1.f));
    }

    cmx::Kernel* k = kernel("atTimeZero", true);
    ASSERT_NE(k, nullptr);
    const std::vector<float4> dev = runShapeKernel(k, shapes, points, shapeOf, n);

    char none[16] = {};
    char* b5 = reinterpret_cast<char*>(shapes.data());
#define HOST_SCENE none, none, none, none, none, b5, none, none, none
    for (int i = 0; i < n; ++i)
    {
        const int s = shapeOf[size_t(i)];
        const float4 p = points[2 * size_t(i)], nrm = points[2 * size_t(i) + 1];
        // The order matches the kernel's outputs: the timed point, the static point, the timed
        // normal, the static normal. The checks below rely on a timed result being followed by its
        // static partner.
        const float4 host[4] = {cl::Scene_transformT(s, p, 0.f, HOST_SCENE), cl::Scene_transform(s, p, HOST_SCENE),
                                cl::Scene_normalToWorld(s, nrm, 1, 0.f, HOST_SCENE),
                                cl::Scene_normalToWorld(s, nrm, 0, 0.f, HOST_SCENE)};
        const float4* got = &dev[4 * size_t(i)];
        for (int pair = 0; pair < 2; ++pair)
        {
            const char* what = pair == 0 ? "point" : "normal";
            for (const float4* r : {host, got})
            {
                // Exact equality is asked for within one side, host against host and device
                // against device. The two sides are not compared with each other, so differences
                // in their rounding do not matter.
                EXPECT_EQ(r[2 * pair].x, r[2 * pair + 1].x) << what << " " << i << (r == host ? " host" : " device");
                EXPECT_EQ(r[2 * pair].y, r[2 * pair + 1].y) << what << " " << i << (r == host ? " host" : " device");
                EXPECT_EQ(r[2 * pair].z, r[2 * pair + 1].z) << what << " " << i << (r == host ? " host" : " device");
            }
        }
    }
#undef HOST_SCENE
}

TEST(SceneTransformKernel, MicrofacetHelpersMatchTheirClosedFormsOnBothBuilds)
{
    const float pi = 3.14159265358979f;
    const float4 up = make_float4(0.f, 0.f, 1.f, 0.f);
    struct Case
    {
        float4 n, wo, wi;
        float e;
    };
    // In the second case wo and wi mirror each other about n, so h = n again while n.wo is about
    // 0.707. In the last one wo + wi = (0, 1.2, 0), so h = (0, 1, 0) is perpendicular to n and wi
    // points below the surface.
    std::vector<Case> cases = {
        {up, up, up, 10.f},                                                  // h = n
        {up, unit(make_float4(1.f, 0.f, 1.f, 0.f)), unit(make_float4(-1.f, 0.f, 1.f, 0.f)), 4.f},
        {up, unit(make_float4(0.3f, 0.2f, 0.9f, 0.f)), unit(make_float4(-0.5f, 0.1f, 0.6f, 0.f)), 30.f},
        {up, unit(make_float4(0.f, 0.6f, 0.8f, 0.f)), unit(make_float4(0.f, 0.6f, -0.8f, 0.f)), 2.f},
    };
    // Closed forms where they are plain: h = n gives D = (e + 2) / 2pi, pdf = (e + 1) / 8pi, G = 1.
    EXPECT_FLOAT_EQ(evaluateD(up, up, 10.f), 12.f / (2.f * pi));
    // With e = 10 the expected value is 11 / (8 pi), about 0.438, and D above is 12 / (2 pi),
    // about 1.91.
    EXPECT_FLOAT_EQ(getPdfDistributionFunc(up, up, up, 10.f), 11.f / (8.f * pi));
    EXPECT_FLOAT_EQ(evaluateG(up, up, up, up), 1.f);
    // wi = -wo: wo does not face the (vanishing) half vector.
    EXPECT_EQ(getPdfDistributionFunc(up, up, make_float4(0.f, 0.f, -1.f, 0.f), 3.f), 0.f);
    // sqrt(1 - 0.36) = 0.8. For 1.5 the term under the root would be 1 - 2.25 = -1.25, and the
    // result has to be 0.
    EXPECT_FLOAT_EQ(cosToSin(0.6f), 0.8f);
    EXPECT_EQ(cosToSin(1.5f), 0.f);  // no NaN past 1

    std::vector<float4> dirs;
    for (const Case& c : cases)
    {
        // Three float4 per case, with the exponent packed into n.w, is the layout the kernel
        // unpacks; it sets w back to 0 before it uses the normal.
        float4 n = c.n;
        n.w = c.e;
        dirs.push_back(n);
        dirs.push_back(c.wo);
        dirs.push_back(c.wi);
    }
    const int count = int(cases.size());
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* k = kernel("microfacet");
    ASSERT_NE(k, nullptr);
    cmx::Buffer<float4> in(device, dirs.size()), out(device, cases.size());
    in.write(dirs.data(), dirs.size());
    {
        cmx::Launcher launcher(device, k);
        cmx::BufferInfo a(&in);
        launcher.setBuffers(&a, 1);
        launcher.setConst(count);
        cmx::BufferInfo b(&out);
        launcher.setBuffers(&b, 1);
        launcher.launch1D(count, 64);
    }
    std::vector<float4> dev(cases.size());
    out.read(dev.data(), dev.size());
    cmx::finishDevice(device);
    for (int i = 0; i < count; ++i)
    {
        const Case& c = cases[size_t(i)];
        // Formed like the kernel's h. It needs wo + wi to be other than zero, which holds for the
        // four cases; the wi = -wo case is checked apart, through the pdf, which takes no h.
        const float4 h = unit(c.wo + c.wi);
        const float4 host = make_float4(getPdfDistributionFunc(c.n, c.wo, c.wi, c.e),
                                        evaluateG(c.n, c.wo, c.wi, h), evaluateD(c.n, h, c.e),
                                        cosToSin(typesDot3(c.n, c.wo)));
        const float4 d = dev[size_t(i)];
        // The pdf and D can exceed 1, so their tolerance grows with the host value. G and the sine
        // use a fixed one.
        EXPECT_NEAR(d.x, host.x, 1e-5f * std::max(1.f, host.x)) << i;
        EXPECT_NEAR(d.y, host.y, 1e-5f) << i;
        EXPECT_NEAR(d.z, host.z, 1e-5f * std::max(1.f, host.z)) << i;
        EXPECT_NEAR(d.w, host.w, 1e-6f) << i;
    }
}
}  // namespace
