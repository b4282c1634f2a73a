// The camera-ray and medium kernel texts on the OpenCL device against their host build: record
// layouts, primary rays of every camera mode, depth of field, segment tests and the medium
// formulas over tables of inputs, and the motion of a moving emitter's faces.
#include <orvell/ClKernels/host/PathTraceKernels.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Orvell;

namespace
{
// Runs the camera, medium and light-motion formulas on the OpenCL device and on the host over the
// same inputs and compares the results. The string below holds test kernels that getTestKernel
// appends to the shared kernel texts. The kernels cameraRays, ptFormulas and lightMotionFace have
// host twins in hostRay, hostFormulas and hostLightMotionFace, which call the same functions from
// namespace cl. Results are compared by position, so a kernel and its twin must keep the same
// order and number of vectors per case: 11, 9 and 2.
const char* const kTestKernels = R"CL(
__kernel void ptLayout(__global const CameraRayParams* p, __global int* out)
{
    CameraRayParams c = p[0];
    CameraRay r;
    char* cb = (char*)&c;
    char* rb = (char*)&r;
    out[0] = (int)sizeof(CameraRayParams);
    out[1] = (int)((char*)&c.m_fov - cb);
    out[2] = (int)((char*)&c.m_mode - cb);
    out[3] = (int)sizeof(CameraRay);
    out[4] = (int)((char*)&r.m_far - rb);
    out[5] = (int)((char*)&r.m_valid - rb);
    out[6] = c.m_mode;
    out[7] = (int)(c.m_ipd * 100.f);
}

// Per case: c0 = (px, py, x, ox), c1 = (xflip, frame width, frame height, blades or tilt).
// Results: the ray record's six vectors, (far, valid, 0, 0), the thin-lens origin and direction,
// the tilted thin-lens origin and direction: 11 vectors.
__kernel void cameraRays(__global const CameraRayParams* params, __global const float4* cases, int n,
                         __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    CameraRayParams p = params[i];
    float4 c0 = cases[2 * i], c1 = cases[2 * i + 1];
    int2 frame = make_int2((int)c1.y, (int)c1.z);
    int2 res = frame;
    if (p.m_mode == CAMERA_MODE_CUBEMAP) res.x /= 6;
    if (p.m_mode == CAMERA_MODE_CUBEMAP_STEREO) res.x /= 12;
    CameraInfo info = CameraRays_makeViewInfo(p.m_view, p.m_up, p.m_fov, res);
    CameraRay r = CameraRays_primaryRay(p, info, frame, c0.x, c0.y, (int)c0.z, c0.w, (int)c1.x);
    __global float4* o = out + 11 * i;
    o[0] = r.m_origin; o[1] = r.m_dir; o[2] = r.m_ddxFrom; o[3] = r.m_ddxDir; o[4] = r.m_ddyFrom; o[5] = r.m_ddyDir;
    o[6] = make_float4(r.m_far, (float)r.m_valid, 0.f, 0.f);
    float2 l = CameraRays_lensPoint((int)c1.w, make_float2(0.3f, 0.6f), 0.45f) * 0.05f;
    float4 org = r.m_origin, dir = r.m_dir;
    CameraRays_thinLensRay(&org, &dir, info, p.m_position, p.m_view, p.m_near, l);
    o[7] = org; o[8] = dir;
    org = r.m_origin; dir = r.m_dir;
    CameraRays_tiltedThinLensRay(&org, &dir, info, p.m_position, p.m_view, p.m_near, l, c1.w * 0.05f);
    o[9] = org; o[10] = dir;
}

// Per case a, b, c, d, e (float4): segment tests, medium formulas and the motion of a point
// sampled on a moving emitter, 9 results.
__kernel void ptFormulas(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const float4* c = in + 5 * i;
    float4 a = c[0], b = c[1], p = c[2], d = c[3], s = c[4];
    __global float4* o = out + 9 * i;
    float4 bary = make_float4(9.f, 9.f, 9.f, 9.f);
    float t = CameraRays_rayTriangleIntersect(a, b, p, d, s, 0.01f, &bary);
    float4 normal = make_float4(0.f, 0.f, 0.f, 0.f);
    float cap = CameraRays_rayCapsuleIntersect(a, b, d, s, &normal);
    o[0] = make_float4(t, bary.x, bary.y, bary.z);
    o[1] = make_float4(CameraRays_rayDiskIntersect(a, normalize3(b), d, s), CameraRays_raySphereIntersect(a, b.w, d, s),
                       CameraRays_planeRayParameter(b, d, s), cap);
    o[2] = normal;
    float4 w, e;
    float tm = Medium_sampleHomogeneous(a, b, p, Medium_pickChannel(s.x), 1, s.y, s.z, &w, &e);
    o[3] = w;
    o[4] = e;
    o[5] = make_float4(tm, Medium_henyeyGreenstein(Medium_clampPhaseG(s.w), normalize3(d), normalize3(p)),
                       (float)Medium_pickChannel(s.x), (float)Medium_drawsDistance(a + b, Medium_pickChannel(s.x), 1, 0));
    o[6] = Medium_homogeneousTransmittance(a + b, s.z);
    o[7] = Medium_sampleHenyeyGreensteinDir(Medium_clampPhaseG(s.w), normalize3(d), s.x, s.y);
    float4 q = a, nn = normalize3(b);
    LightMotion_apply(&q, &nn, p, s, make_float4(0.f, 1.f, 0.f, s.x), make_float4(0.1f, 0.f, 0.2f, 0.f), s.y);
    o[8] = q + nn * 100.f;
}

// Per case the corners v0, v1, v2 of a face, its motion centre c, linear motion lm, angular
// motion am, scale motion sm and (time, 0, 0, 0): the face's unit normal moved to the time, and
// the cross product of its moved edges over the one at rest, 2 results.
__kernel void lightMotionFace(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const float4* c = in + 8 * i;
    const float t = c[7].x;
    const float4 rest = cross3(c[1] - c[0], c[2] - c[0]);
    float4 q = c[0], nn = normalize3(rest);
    LightMotion_apply(&q, &nn, c[3], c[4], c[5], c[6], t);
    const float4 e1 = LightMotion_point(c[1], c[3], c[4], c[5], c[6], t) - q;
    const float4 e2 = LightMotion_point(c[2], c[3], c[4], c[5], c[6], t) - q;
    out[2 * i] = nn;
    out[2 * i + 1] = cross3(e1, e2) / length3(rest);
}
)CL";

// Every kernel is built from the same five texts and options; only the name differs. The test
// kernels call functions of the other texts, so they have to come last.
cmx::Kernel* getTestKernel(const char* name)
{
    static const char* sources[5] = {getClKernelText("Math.cl"), getClKernelText("Directions.cl"),
                                     getClKernelText("Camera.cl"), getClKernelText("CameraRays.cl"), nullptr};
    static std::string combined;
    if (combined.empty())
        combined = std::string(getClKernelText("Medium.cl")) + "\n" + getClKernelText("LightMotion.cl") + "\n" + kTestKernels;
    sources[4] = combined.c_str();
    // Accurate device maths: the kernel vocabulary's quaternions otherwise use fast sine and
    // cosine approximations, which the host does not have.
    static const std::string options = std::string(baseCompileOptions) + " -D OV_ACCURATE_MATH";
    return cmxtest::buildKernel(name, options.c_str(), sources, 5);
}

bool near(float a, float b, float tol)
{
    // NaN matches only NaN: the tables hold inputs that may give one on both sides, and an
    // ordinary comparison would fail there.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Equal infinities are handled here because their difference is NaN, which would fail the test
    // below; opposite signs do not match.
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    // The tolerance is absolute up to a host value of 1 and relative above it: with tol 2e-5, a
    // value of 50 may differ by 1e-3 and one of 0.01 by 2e-5.
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

void expectNear(const float4& device, const float4& host, float tol, const std::string& what)
{
    EXPECT_TRUE(near(device.x, host.x, tol) && near(device.y, host.y, tol) && near(device.z, host.z, tol) &&
                near(device.w, host.w, tol))
        << what << ": device (" << device.x << ", " << device.y << ", " << device.z << ", " << device.w << ") host ("
        << host.x << ", " << host.y << ", " << host.z << ", " << host.w << ")";
}

CameraRayParams camera(int mode)
{
    CameraRayParams p{};
    p.m_position = make_float4(1.f, 2.f, 3.f, 0.f);
    p.m_view = make_float4(0.5f, -1.f, -7.f, 0.f);
    p.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    p.m_fov = (mode == 4 || mode == 5) ? 3.1415927f / 2.f : 0.8f;
    p.m_near = 0.1f;
    p.m_far = 50.f;
    p.m_orthoWidth = 4.f;
    p.m_orthoHeight = 3.f;
    p.m_ipd = 0.065f;
    p.m_mode = mode;
    return p;
}

// One row of the camera table. c0 and c1 carry whole numbers such as the pixel column and the
// frame size as floats, which is exact at these sizes, and both sides cast them back to int.
struct RayCase
{
    CameraRayParams params;
    float4 c0, c1;
};

// Host twin of the cameraRays kernel: it takes the case apart and pushes the results in the order
// in which the kernel writes o[0] to o[10].
std::vector<float4> hostRay(const RayCase& k)
{
    using namespace cl;
    const CameraRayParams& p = k.params;
    int2 frame = make_int2(int(k.c1.y), int(k.c1.z));
    int2 res = frame;
    // The view info needs the size of one cube face, while primaryRay is given the whole frame: a
    // frame of 48 x 30 becomes 8 x 30 per face here.
    if (p.m_mode == CAMERA_MODE_CUBEMAP)
        res.x /= 6;
    if (p.m_mode == CAMERA_MODE_CUBEMAP_STEREO)
        res.x /= 12;
    CameraInfo info = CameraRays_makeViewInfo(p.m_view, p.m_up, p.m_fov, res);
    CameraRay r = CameraRays_primaryRay(p, info, frame, k.c0.x, k.c0.y, int(k.c0.z), k.c0.w, int(k.c1.x));
    std::vector<float4> o = {r.m_origin, r.m_dir, r.m_ddxFrom, r.m_ddxDir, r.m_ddyFrom, r.m_ddyDir,
                             make_float4(r.m_far, float(r.m_valid), 0.f, 0.f)};
    float2 l = CameraRays_lensPoint(int(k.c1.w), make_float2(0.3f, 0.6f), 0.45f) * 0.05f;
    float4 org = r.m_origin, dir = r.m_dir;
    CameraRays_thinLensRay(&org, &dir, info, p.m_position, p.m_view, p.m_near, l);
    o.push_back(org);
    o.push_back(dir);
    // Restored from r, or the tilted lens would start from the ray that the thin lens has already
    // changed in place.
    org = r.m_origin;
    dir = r.m_dir;
    // c1.w serves a second time, now as the tilt: the rows with 6 blades are tilted by 6 * 0.05 =
    // 0.3 and those with 0 not at all.
    CameraRays_tiltedThinLensRay(&org, &dir, info, p.m_position, p.m_view, p.m_near, l, k.c1.w * 0.05f);
    o.push_back(org);
    o.push_back(dir);
    return o;
}

// Host twin of ptFormulas. The same five vectors feed every formula in turn, so b is a triangle
// corner, a capsule end, a disk normal, a sphere radius in w and an absorption. A row need not
// make sense for each formula; only the agreement of both sides counts.
std::vector<float4> hostFormulas(const float4* c)
{
    using namespace cl;
    float4 a = c[0], b = c[1], p = c[2], d = c[3], s = c[4];
    std::vector<float4> o(9);
    // Filled with 9 on both sides, so that a call that leaves it unwritten still gives equal
    // results.
    float4 bary = make_float4(9.f, 9.f, 9.f, 9.f);
    float t = CameraRays_rayTriangleIntersect(a, b, p, d, s, 0.01f, &bary);
    float4 normal = make_float4(0.f, 0.f, 0.f, 0.f);
    float cap = CameraRays_rayCapsuleIntersect(a, b, d, s, &normal);
    o[0] = make_float4(t, bary.x, bary.y, bary.z);
    o[1] = make_float4(CameraRays_rayDiskIntersect(a, normalize3(b), d, s), CameraRays_raySphereIntersect(a, b.w, d, s),
                       CameraRays_planeRayParameter(b, d, s), cap);
    o[2] = normal;
    float4 w, e;
    float tm = Medium_sampleHomogeneous(a, b, p, Medium_pickChannel(s.x), 1, s.y, s.z, &w, &e);
    o[3] = w;
    o[4] = e;
    o[5] = make_float4(tm, Medium_henyeyGreenstein(Medium_clampPhaseG(s.w), normalize3(d), normalize3(p)),
                       float(Medium_pickChannel(s.x)), float(Medium_drawsDistance(a + b, Medium_pickChannel(s.x), 1, 0)));
    o[6] = Medium_homogeneousTransmittance(a + b, s.z);
    o[7] = Medium_sampleHenyeyGreensteinDir(Medium_clampPhaseG(s.w), normalize3(d), s.x, s.y);
    float4 q = a, nn = normalize3(b);
    LightMotion_apply(&q, &nn, p, s, make_float4(0.f, 1.f, 0.f, s.x), make_float4(0.1f, 0.f, 0.2f, 0.f), s.y);
    // Position and normal share one vector. The factor of 100 keeps an error in the normal
    // visible: 2e-5 in it becomes 2e-3 here, about the tolerance at a value of 100.
    o[8] = q + nn * 100.f;
    return o;
}

// Host twin of lightMotionFace. The normal starts with unit length and the cross product of the
// moved edges is divided by its length at rest, so both results carry the same scale and can be
// compared directly.
std::vector<float4> hostLightMotionFace(const float4* c)
{
    using namespace cl;
    const float t = c[7].x;
    const float4 rest = cross3(c[1] - c[0], c[2] - c[0]);
    float4 q = c[0], nn = normalize3(rest);
    LightMotion_apply(&q, &nn, c[3], c[4], c[5], c[6], t);
    // q has to be moved before this line: an edge is the difference of two points at the same
    // time, in which the linear motion cancels.
    const float4 e1 = LightMotion_point(c[1], c[3], c[4], c[5], c[6], t) - q;
    const float4 e2 = LightMotion_point(c[2], c[3], c[4], c[5], c[6], t) - q;
    return {nn, cross3(e1, e2) / length3(rest)};
}
}  // namespace

TEST(PtKernel, RecordsHaveTheSameLayoutOnTheDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("ptLayout");
    ASSERT_NE(kernel, nullptr) << "the path-tracer kernel texts do not build on the device";
    // Mode 3 and the ipd of 0.065 come back as 3 and 6, the second cut from 6.5, which shows that
    // the device reads the values the host wrote and not only that the offsets agree.
    CameraRayParams p = camera(3);
    cmx::Buffer<CameraRayParams> in(device, 1);
    in.write(&p, 1);
    cmx::Buffer<int> out(device, 8);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&in, true), cmx::BufferInfo(&out)};
        launcher.setBuffers(infos, 2);
        launcher.launch1D(1, 1);
    }
    std::vector<int> r(8);
    out.read(r.data(), 8);
    cmx::finishDevice(device);
    // Sizes and offsets in bytes are fixed numbers, so a change to the layout of either record
    // needs new numbers here. CameraRay has six vectors of 16 bytes, then far at 96 and valid at
    // 100, and is padded from 104 to 112.
    EXPECT_EQ(r, (std::vector<int>{96, 64, 88, 112, 96, 100, 3, 6}));
}

TEST(PtKernel, PrimaryRaysOfEveryModeMatchTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    std::vector<RayCase> cases;
    for (int mode = 0; mode <= 6; ++mode)
    {
        // 48 and 96 are eight columns for each of 6 and 12 faces, so the divisions by 6 and 12
        // leave no remainder.
        const int width = (mode == 4) ? 48 : ((mode == 5) ? 96 : 40);
        cases.push_back({camera(mode), make_float4(3.25f, 7.5f, 3.f, 0.25f), make_float4(0.f, float(width), 30.f, 0.f)});
        cases.push_back({camera(mode), make_float4(20.f, 17.f, 29.f, -0.3f), make_float4(1.f, float(width), 30.f, 6.f)});
        cases.push_back({camera(mode), make_float4(0.5f, 29.5f, 0.f, 0.5f), make_float4(0.f, float(width), 30.f, 5.f)});
    }
    // The rows of the loop leave shift and tilt correction at zero, so two extra rows in mode 0
    // cover them, each with one of the two set.
    CameraRayParams shifted = camera(0);
    shifted.m_lensShift = make_float2(0.1f, -0.2f);
    cases.push_back({shifted, make_float4(5.f, 6.f, 5.f, 0.f), make_float4(0.f, 40.f, 30.f, 0.f)});
    CameraRayParams tilted = camera(0);
    tilted.m_tiltCorrection = make_float2(0.3f, 0.1f);
    cases.push_back({tilted, make_float4(35.f, 2.f, 35.f, 0.f), make_float4(0.f, 40.f, 30.f, 3.f)});

    const int n = int(cases.size());
    std::vector<CameraRayParams> params;
    std::vector<float4> in;
    for (const RayCase& c : cases)
    {
        params.push_back(c.params);
        in.push_back(c.c0);
        in.push_back(c.c1);
    }
    cmx::Kernel* kernel = getTestKernel("cameraRays");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<CameraRayParams> paramBuf(device, params.size());
    paramBuf.write(params.data(), params.size());
    const std::vector<float4> got =
        cmxtest::runFormulaKernel(device, kernel, in, n, 11, {cmx::BufferInfo(&paramBuf, true)});
    for (int i = 0; i < n; ++i)
    {
        const std::vector<float4> host = hostRay(cases[i]);
        // Results 0 to 5 are the vectors of the ray record, 6 holds far and valid, 7 and 8 belong
        // to the thin lens and 9 and 10 to the tilted lens, which helps to read a failure.
        for (int k = 0; k < 11; ++k)
            expectNear(got[11 * i + k], host[k], 2e-5f,
                       "case " + std::to_string(i) + " (mode " + std::to_string(cases[i].params.m_mode) + ") result " +
                           std::to_string(k));
    }
}

TEST(PtKernel, SegmentTestsAndMediumFormulasMatchTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    // In the first row the segment from d to s crosses z = 0 at (0.25, 0.25), inside the triangle.
    // The third has a phase value of -0.9995, which must be clamped. The fourth has infinite
    // scattering, so its results may be infinite or NaN, which near accepts when both sides agree.
    const std::vector<float4> in = {
        // a, b, p (triangle / capsule / disk / sphere; medium scattering, absorption, emission), d, s
        make_float4(0.f, 0.f, 0.f, 0.2f), make_float4(1.f, 0.f, 0.f, 0.5f), make_float4(0.f, 1.f, 0.f, 0.f),
        make_float4(0.25f, 0.25f, 1.f, 0.f), make_float4(0.25f, 0.25f, -1.f, 0.f),
        make_float4(0.5f, 1.f, 2.f, 0.f), make_float4(0.1f, 0.f, 0.3f, 0.1f), make_float4(0.2f, 0.2f, 0.2f, 0.f),
        make_float4(0.3f, 0.6f, -1.f, 0.f), make_float4(0.2f, 0.7f, 3.f, 0.7f),
        make_float4(1.f, 1.f, 1.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f),
        make_float4(1.f, 0.f, 0.f, 0.f), make_float4(0.999f, 0.999f, 0.5f, -0.9995f),
        make_float4(inf, inf, inf, 0.f), make_float4(0.f, 0.f, 0.f, 0.f), make_float4(1.f, 1.f, 1.f, 0.f),
        make_float4(0.f, 1.f, 0.f, 0.f), make_float4(0.5f, 0.5f, 2.f, 0.f),
        make_float4(2.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 1.f, 1.f), make_float4(-1.f, 2.f, 0.f, 0.f),
        make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.05f, 0.3f, 4.f, 0.3f),
    };
    const int n = int(in.size() / 5);
    cmx::Kernel* kernel = getTestKernel("ptFormulas");
    ASSERT_NE(kernel, nullptr);
    const std::vector<float4> got = cmxtest::runFormulaKernel(device, kernel, in, n, 9);
    for (int i = 0; i < n; ++i)
    {
        const std::vector<float4> host = hostFormulas(&in[5 * i]);
        for (int k = 0; k < 9; ++k)
            expectNear(got[9 * i + k], host[k], 2e-5f,
                       "case " + std::to_string(i) + " result " + std::to_string(k));
    }
}

// A moving emitter's face normal goes as its moved face: along the cross product of the moved
// edges, as long as it over the face at rest (the change of area that the pdf of a point drawn on
// the face reads from it), on the device as on the host; the non-uniform scale motions tell a
// normal divided by the factors from one multiplied by them.
TEST(PtKernel, MovingEmitterNormalFollowsTheMovedFace)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 v0 = make_float4(0.2f, 1.f, -0.3f, 0.f), v1 = make_float4(1.1f, 1.4f, 0.f, 0.f),
                 v2 = make_float4(0.4f, 0.6f, 0.9f, 0.f), centre = make_float4(0.5f, 0.8f, 0.1f, 0.f);
    const float4 spin = make_float4(0.48f, 0.6f, 0.64f, 1.3f);
    const float4 lm = make_float4(0.3f, -0.2f, 0.1f, 0.f);
    // Scale motion and time per case.
    const std::vector<std::pair<float4, float>> motions = {
        {make_float4(0.6f, 0.6f, 0.6f, 0.f), 0.7f},   {make_float4(1.2f, 0.f, -0.5f, 0.f), 1.f},
        {make_float4(0.f, 2.f, 0.f, 0.f), 0.4f},      {make_float4(-0.4f, 0.9f, 0.3f, 0.f), 0.9f},
        {zero, 0.8f},
    };
    std::vector<float4> in;
    for (const auto& m : motions)
    {
        // Each motion is run without and with the turn, giving ten cases of eight vectors in the
        // order the kernel reads them. The last motion has no scaling, so there the area is
        // unchanged and the normal keeps length 1.
        for (const float4& am : {zero, spin})
            in.insert(in.end(), {v0, v1, v2, centre, lm, am, m.first, make_float4(m.second, 0.f, 0.f, 0.f)});
    }
    const int n = int(in.size() / 8);
    cmx::Kernel* kernel = getTestKernel("lightMotionFace");
    ASSERT_NE(kernel, nullptr);
    const std::vector<float4> got = cmxtest::runFormulaKernel(device, kernel, in, n, 2);
    for (int i = 0; i < n; ++i)
    {
        const std::vector<float4> host = hostLightMotionFace(&in[8 * i]);
        const std::string what = "case " + std::to_string(i);
        expectNear(got[2 * i], host[0], 2e-5f, what + " normal");
        expectNear(got[2 * i + 1], host[1], 2e-5f, what + " moved edges");
        // Host against host: the normal from LightMotion_apply must match the edges moved point by
        // point. The tolerance is wider because edges are differences of moved points and lose
        // digits. The device is covered through the two checks above.
        expectNear(host[0], host[1], 1e-4f, what + " normal against the moved edges");
    }
}
