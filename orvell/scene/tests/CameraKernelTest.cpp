// The camera kernel text on the OpenCL device against its host build: record layout, camera
// frames and primary directions for a table of camera settings, and the segment tests.
#include <orvell/scene/Camera.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Compiled after Math.cl and Camera.cl, whose Camera, CameraInfo and ray functions it calls.
// cameraLayout copies the record to private memory and reports field offsets as differences of
// char pointers, so the device compiler's own packing is what gets measured. The other two kernels
// return at once for an index past their last case, so a launch may run more work items than there
// are cases without writing outside the output buffer.
const char* const kTestKernels = R"CL(
__kernel void cameraLayout(__global const Camera* cams, __global int* sizes, __global float* values)
{
    Camera c = cams[0];
    char* base = (char*)&c;
    sizes[0] = (int)sizeof(Camera);
    sizes[1] = (int)((char*)&c.m_fov - base);
    sizes[2] = (int)((char*)&c.m_lensShift - base);
    sizes[3] = (int)((char*)&c.m_shutterInterval - base);
    sizes[4] = (int)((char*)&c.m_nBlades - base);
    sizes[5] = (int)((char*)&c.m_linearMotion - base);
    sizes[6] = (int)((char*)&c.m_sensorSize - base);
    sizes[7] = (int)c.m_isOrthographic;
    sizes[8] = c.m_nBlades;
    values[0] = c.m_fov;
    values[1] = c.m_lensTilt;
    values[2] = c.m_ipd;
    values[3] = c.m_angularMotion.w;
    values[4] = c.m_sensorSize.y;
    values[5] = c.m_translation.z;
}

// One work item per (camera, pixel). Per item: eye, look-at point, up, primary direction,
// tilt-corrected direction, latitude-longitude direction.
__kernel void cameraRays(__global const Camera* cams, __global const float* times, __global const float* fovs,
                         __global const int4* pixels, int nPixels, int nCams, __global float4* out)
{
    int gIdx = get_global_id(0);
    if (gIdx >= nPixels * nCams)
        return;
    int k = gIdx / nPixels;
    int4 px = pixels[gIdx % nPixels];
    Camera cam = cams[k];
    float t = times[k];
    float4 eye = Camera_getPos(&cam, t);
    float4 center = Camera_getLookAt(&cam, t);
    float4 up = Camera_getUp(&cam, t);
    int2 res = make_int2(px.z, px.w);
    CameraInfo info = CameraInfo_set(eye, center, up, fovs[k], res, Camera_getLensShift(&cam),
                                     Camera_getTiltCorrection(&cam), Camera_getLensTiltInRadian(&cam), cam.m_sensorSize);
    __global float4* o = out + 6 * gIdx;
    o[0] = eye;
    o[1] = center;
    o[2] = up;
    o[3] = RayCastUtils_generatePrimaryRayDirection((float)px.x, (float)px.y, info);
    o[4] = rayTiltCorrection((float)px.x, (float)px.y, info);
    o[5] = RayCastUtils_generatePrimaryEnvRayDirection((float)px.x, (float)px.y, info);
}

// Per case (v0, v1, v2, from, to): (t, u, v, w) of RayCastUtils_castRay (u = 9 without a hit),
// then (CollideUtils_castRay, CollideUtils_castRayLineSeg with v0 v1 as the round segment, 0, 0).
__kernel void segmentTests(__global const float4* in, int n, __global float4* out)
{
    int gIdx = get_global_id(0);
    if (gIdx >= n)
        return;
    __global const float4* c = in + 5 * gIdx;
    float4 bary = make_float4(9.f, 9.f, 9.f, 0.f);
    float t = RayCastUtils_castRay(c[0], c[1], c[2], c[3], c[4], &bary);
    out[2 * gIdx] = make_float4(t, bary.x, bary.y, bary.z);
    out[2 * gIdx + 1] = make_float4(CollideUtils_castRay(c[0], c[1], c[2], c[3], c[4]),
                                    CollideUtils_castRayLineSeg(c[0], c[1], c[3], c[4]), 0.f, 0.f);
}
)CL";

// Joins the library's kernel text with kTestKernels and builds the named kernel from the result.
// The order of the three texts matters: OpenCL C needs a declaration before its use, and the test
// kernels use names from the library text.
cmx::Kernel* getTestKernel(const char* name, const std::string& options)
{
    // Being static, the array is filled on the first call and reused by later calls with other
    // names or options.
    static const char* sources[3] = {getClKernelText("Math.cl"), getClKernelText("Camera.cl"), kTestKernels};
    return cmxtest::buildKernel(name, options.c_str(), sources, 3);
}

std::string accurateOptions()
{
    // The leading space keeps the macro apart from the last option of baseCompileOptions. The ray
    // test also compares its option string with this result to choose a tolerance.
    return std::string(baseCompileOptions) + " -D OV_ACCURATE_MATH";
}

// One row of the camera table in the ray test. The camera pointer owns nothing: it refers to a
// local of the test, which must outlive the table.
struct CameraCase
{
    const char* name;
    Camera* camera;
    // Given to the device and the host frame functions alike, so both evaluate the same instant.
    float time;
    // Image size in pixels, which reaches the kernel in z and w of each pixel entry.
    int width, height;
};

// |a - b| within tol, relative for large values.
bool near(float a, float b, float tol)
{
    // With tol = 2e-5, a host value of 4 allows a difference of 8e-5, while a host value of 0.1
    // still allows 2e-5, because the scale does not drop below 1. A NaN in either argument makes
    // the comparison false and so fails the check.
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

// Compares x, y and z in one expectation, so a wrong vector gives one message with both triples.
// The w component is not compared. The host value sets the scale of the tolerance, so the argument
// order matters.
void expectXyzNear(const float4& device, const float4& host, float tol, const std::string& what)
{
    EXPECT_TRUE(near(device.x, host.x, tol) && near(device.y, host.y, tol) && near(device.z, host.z, tol))
        << what << ": device (" << device.x << ", " << device.y << ", " << device.z << ") host (" << host.x << ", "
        << host.y << ", " << host.z << ")";
}
}  // namespace

TEST(CameraKernel, RecordHasTheSameLayoutOnTheDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("cameraLayout", baseCompileOptions);
    ASSERT_NE(kernel, nullptr) << "Camera.cl does not build on the device";

    // The fields read back get values that differ from each other, so a field read at a wrong
    // offset shows up as a wrong number.
    Camera cam;
    cam.setFov(42.f);
    cam.setLensTilt(-7.5f);
    cam.setIpd(0.065f);
    cam.setAngularMotion(make_float4(0.f, 0.f, 1.f, 0.25f));
    cam.setSensorSize(make_float2(36.f, 24.f));
    cam.setTranslation(make_float4(0.f, 0.f, 9.f, 0.f));
    cam.setType(5);
    cam.setNBlades(7);
    const CameraData data = cam.getCameraData();

    cmx::Buffer<CameraData> cams(device, 1);
    cams.write(&data, 1);
    // Nine and six elements match the highest indices that cameraLayout writes, sizes[8] and
    // values[5]. A new entry in the kernel needs a larger buffer here and a longer vector below.
    cmx::Buffer<int> sizes(device, 9);
    cmx::Buffer<float> values(device, 6);
    {
        cmx::Launcher launcher(device, kernel);
        // The entries follow the parameter order of the kernel: cams, sizes, values. The flag true
        // goes with the buffer that the kernel takes as const.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&cams, true), cmx::BufferInfo(&sizes), cmx::BufferInfo(&values)};
        launcher.setBuffers(infos, 3);
        launcher.launch1D(1, 1);
    }
    std::vector<int> s(9);
    std::vector<float> v(6);
    sizes.read(s.data(), 9);
    values.read(v.data(), 6);
    // The vectors are examined after this call, not directly after the reads.
    cmx::finishDevice(device);

    // The size is a literal while the offsets come from offsetof, so a field added on both sides
    // still fails here. That is wanted, because the same 208 bytes are also the stored record.
    EXPECT_EQ(s[0], 208);
    EXPECT_EQ(s[1], int(offsetof(CameraData, m_fov)));
    EXPECT_EQ(s[2], int(offsetof(CameraData, m_lensShift)));
    EXPECT_EQ(s[3], int(offsetof(CameraData, m_shutterInterval)));
    EXPECT_EQ(s[4], int(offsetof(CameraData, m_nBlades)));
    EXPECT_EQ(s[5], int(offsetof(CameraData, m_linearMotion)));
    EXPECT_EQ(s[6], int(offsetof(CameraData, m_sensorSize)));
    // setType(5) arrives in m_isOrthographic, so this field carries the type number and not just a
    // yes or no.
    EXPECT_EQ(s[7], 5);
    EXPECT_EQ(s[8], 7);
    // Exact equality is right here: the kernel copies these floats and does no arithmetic on them.
    EXPECT_EQ(v, (std::vector<float>{42.f, -7.5f, 0.065f, 0.25f, 24.f, 9.f}));
}

TEST(CameraKernel, FramesAndPrimaryDirectionsMatchTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);

    // Each camera strays from the defaults in its own way, so that a failing name points to one
    // part of the frame or ray code. persp keeps all defaults.
    Camera persp, rotated, ortho, shifted, tilted, moving, cube;
    rotated.setRotation(make_float4(0.3f, 1.f, 0.2f, 0.f), 0.9f);
    rotated.setTranslation(make_float4(-2.f, 1.5f, 8.f, 0.f));
    rotated.setLookAt(make_float4(0.5f, -0.25f, -4.f, 0.f));
    rotated.setScale(0.5f);
    rotated.setFov(65.f);
    ortho.setType(Camera::TYPE_ORTHOGRAPHIC);
    ortho.setOrthoWidth(4.f);
    ortho.setOrthoHeight(3.f);
    ortho.setRotation(make_float4(1.f, 0.f, 0.f, 0.f), -0.4f);
    shifted.setLensShift(make_float4(0.1f, -0.2f, 0.f, 0.f));
    shifted.setFov(20.f);
    tilted.setLensTilt(12.f);
    tilted.setTiltCorrection(make_float4(0.3f, -0.15f, 0.f, 0.f));
    tilted.setLensr(0.05f);
    tilted.setNBlades(6);
    moving.setLinearMotion(make_float4(1.f, 0.5f, -0.25f, 0.f));
    moving.setAngularMotion(make_float4(0.f, 1.f, 1.f, 0.8f));
    moving.setRotation(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f);
    moving.setShutterInterval(1.f);
    cube.setType(Camera::TYPE_CUBEMAP);

    // The sizes mix wide, square and odd images. The index k of a row also selects its entry in
    // data, times and fovs, so the four must stay in the same order. The one nonzero time belongs
    // to the camera with motion.
    const CameraCase cases[] = {
        {"perspective", &persp, 0.f, 64, 48},
        {"rotated and scaled", &rotated, 0.f, 33, 17},
        {"orthographic", &ortho, 0.f, 40, 40},
        {"lens shift", &shifted, 0.f, 80, 60},
        {"lens tilt and tilt correction", &tilted, 0.f, 50, 30},
        {"linear and angular motion", &moving, 0.7f, 64, 32},
        {"cube map", &cube, 0.f, 16, 16},
    };
    const int nCams = int(sizeof(cases) / sizeof(cases[0]));
    const int nPixels = 5;

    std::vector<CameraData> data;
    std::vector<float> times, fovs;
    std::vector<int4> pixels;
    for (const CameraCase& c : cases)
    {
        // A snapshot of the record, used both as the device input and as the argument of the host
        // helpers, so both sides start from identical bytes.
        data.push_back(c.camera->getCameraData());
        times.push_back(c.time);
        // The ray generation uses 90 degrees for the cube-map types.
        const float fovDegrees = c.camera->getType() == Camera::TYPE_CUBEMAP ? 90.f : c.camera->getFov();
        // Degrees to radians, for example 90 to about 1.5708. Device and host get this same float,
        // so the conversion adds no difference between them.
        fovs.push_back(fovDegrees / 180.f * 3.14159265f);
    }
    // One launch per camera, over five pixels of its own image size.
    for (const std::string& options : {accurateOptions(), std::string(baseCompileOptions)})
    {
        // With the library's fast sine and cosine (the default build) the rotation under angular
        // motion stays within 5e-3 of the host's.
        const float tol = options == accurateOptions() ? 2e-5f : 5e-3f;
        // Built once per option string and then launched for each camera in turn.
        cmx::Kernel* kernel = getTestKernel("cameraRays", options);
        ASSERT_NE(kernel, nullptr);
        for (int k = 0; k < nCams; ++k)
        {
            const CameraCase& c = cases[k];
            const int w = c.width, h = c.height;
            // Two opposite corners, the middle, a third corner and one inner pixel. For the 33 by
            // 17 image these are (0,0), (16,8), (32,16), (32,0) and (5,3). The inner pixel lies
            // inside every image of the table, the smallest being 16 by 16.
            pixels = {{0, 0, w, h}, {w / 2, h / 2, w, h}, {w - 1, h - 1, w, h}, {5, 3, w, h}, {w - 1, 0, w, h}};
            // Each launch gets a buffer with a single camera, so inside the kernel gIdx / nPixels
            // is 0 for the five valid items and cams[0] is the camera of this pass.
            cmx::Buffer<CameraData> cams(device, 1);
            cams.write(&data[k], 1);
            cmx::Buffer<float> timeBuf(device, 1), fovBuf(device, 1);
            timeBuf.write(&times[k], 1);
            fovBuf.write(&fovs[k], 1);
            cmx::Buffer<int4> pixelBuf(device, nPixels);
            pixelBuf.write(pixels.data(), nPixels);
            // Six vectors per pixel, 30 in all. The kernel writes item gIdx at out + 6 * gIdx.
            cmx::Buffer<float4> out(device, 6 * nPixels);
            {
                cmx::Launcher launcher(device, kernel);
                cmx::BufferInfo infos[] = {cmx::BufferInfo(&cams, true), cmx::BufferInfo(&timeBuf, true),
                                           cmx::BufferInfo(&fovBuf, true), cmx::BufferInfo(&pixelBuf, true)};
                // Arguments are set in the order of the kernel's parameters: four input buffers,
                // nPixels, nCams, then the output. The output buffer is therefore bound after the
                // two constants and not together with the inputs.
                launcher.setBuffers(infos, 4);
                launcher.setConst(nPixels);
                launcher.setConst(1);
                cmx::BufferInfo outInfo(&out);
                launcher.setBuffers(&outInfo, 1);
                // Just five items carry work. The kernel's check against nPixels * nCams = 5 makes
                // an item with a higher index return before it reads or writes a buffer.
                launcher.launch1D(nPixels, 64);
            }
            std::vector<float4> got(6 * nPixels);
            out.read(got.data(), got.size());
            cmx::finishDevice(device);

            // The host: the camera's own frame operations and the host build of the same helpers.
            const Camera& cam = *c.camera;
            // The frame comes from the Camera class, not from the host build of Camera.cl, so the
            // kernel's Camera_getPos, Camera_getLookAt and Camera_getUp are compared with
            // separately called code.
            const float4 eye = cam.getPositionAtTime(c.time);
            const float4 center = cam.getLookAtAtTime(c.time);
            const float4 up = cam.getUpAtTime(c.time);
            const CameraData& d = data[k];
            // The directions below come from the same helpers built for the host, so this test
            // shows agreement between the two builds. Fixed expected numbers are in
            // PrimaryDirectionsOfTheHostBuild.
            const cl::CameraInfo info =
                cl::CameraInfo_set(eye, center, up, fovs[k], make_int2(w, h), cl::Camera_getLensShift(&d),
                                   cl::Camera_getTiltCorrection(&d), cl::Camera_getLensTiltInRadian(&d), d.m_sensorSize);
            for (int p = 0; p < nPixels; ++p)
            {
                const std::string what = std::string(c.name) + " pixel " + std::to_string(pixels[p].x) + "," +
                                         std::to_string(pixels[p].y) + (tol < 1e-4f ? " (accurate)" : " (default)");
                // The block of pixel p, in the order the kernel writes it. Pixel 2, for example,
                // owns got[12] to got[17].
                const float4* o = &got[6 * p];
                // Whole pixel coordinates without a half-pixel offset, as the kernel passes them.
                const float i = float(pixels[p].x), j = float(pixels[p].y);
                expectXyzNear(o[0], eye, tol, what + " eye");
                expectXyzNear(o[1], center, tol, what + " look-at");
                expectXyzNear(o[2], up, tol, what + " up");
                expectXyzNear(o[3], cl::RayCastUtils_generatePrimaryRayDirection(i, j, info), tol, what + " primary");
                expectXyzNear(o[4], cl::rayTiltCorrection(i, j, info), tol, what + " tilt");
                expectXyzNear(o[5], cl::RayCastUtils_generatePrimaryEnvRayDirection(i, j, info), tol, what + " env");
            }
        }
    }
}

TEST(CameraKernel, PrimaryDirectionsOfTheHostBuild)
{
    // This test needs no device. The eye sits at the origin and looks along -z with y up, so each
    // expected component can be worked out by hand.
    const float4 eye = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 center = make_float4(0.f, 0.f, -1.f, 0.f);
    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);
    const int2 res = make_int2(64, 48);
    // CameraInfo_set1 takes the tangent of half the vertical angle, whereas CameraInfo_set above
    // takes the angle in radians. Here the full angle is 1 radian and the tangent about 0.5463.
    const float tanHalf = std::tan(0.5f);
    const cl::CameraInfo info = cl::CameraInfo_set1(eye, center, up, tanHalf, res, make_float2(0.f, 0.f),
                                                    make_float2(0.f, 0.f), 0.f, make_float2(-1.f, -1.f));
    EXPECT_EQ(info.m_viewDir.z, -1.f);
    EXPECT_EQ(info.m_holDir.x, 1.f);
    EXPECT_EQ(info.m_upDir.y, 1.f);
    EXPECT_EQ(info.m_distance, 1.f);
    // The vertical field divided by the height gives the pixel step: 2 * 0.5463 / 48, about
    // 0.02276. The horizontal step is the same, so pixels are square and the width sets the
    // horizontal field.
    EXPECT_FLOAT_EQ(info.m_dx.x, 2.f * tanHalf / 48.f);
    EXPECT_EQ(info.m_dx.x, info.m_dx.y);

    // The pixel at the image centre looks exactly along the view.
    const float4 c = cl::RayCastUtils_generatePrimaryRayDirection(31.5f, 23.5f, info);
    // Pixel centres lie on whole coordinates, so the middle of 64 columns is (64 - 1) / 2 = 31.5
    // and of 48 rows 23.5. Both offsets cancel to zero, which is why exact comparison works.
    EXPECT_EQ(c.x, 0.f);
    EXPECT_EQ(c.y, 0.f);
    EXPECT_EQ(c.z, -1.f);
    // The top-right pixel corner is at the edge of the vertical field of view.
    const float4 corner = cl::RayCastUtils_generatePrimaryRayDirection(63.5f, 47.5f, info);
    // The corner is 24 steps above and 32 steps right of the middle: 24 * 0.02276 = 0.5463 and 32
    // * 0.02276 = 0.7284. The direction is not normalised, its z staying at -1, so x and y can be
    // compared with tangents directly.
    EXPECT_NEAR(corner.y, tanHalf, 1e-6f);
    EXPECT_NEAR(corner.x, tanHalf * 64.f / 48.f, 1e-6f);
    // A lens shift of a quarter image width moves the centre ray by 16 pixels.
    const cl::CameraInfo shifted = cl::CameraInfo_set1(eye, center, up, tanHalf, res, make_float2(0.25f, 0.f),
                                                       make_float2(0.f, 0.f), 0.f, make_float2(-1.f, -1.f));
    // The shift is a fraction of the image size: 0.25 * 64 columns = 16 steps, about 0.364 in x.
    EXPECT_NEAR(cl::RayCastUtils_generatePrimaryRayDirection(31.5f, 23.5f, shifted).x, 16.f * info.m_dx.x, 1e-6f);

    // Latitude-longitude: row 0 looks (almost) down, the centre column ahead, column 0 back.
    const float4 down = cl::RayCastUtils_generatePrimaryEnvRayDirection(32.f, 0.f, info);
    // The first row lies near the pole, not exactly on it, hence a bound instead of equality with
    // -1.
    EXPECT_LT(down.y, -0.99f);
    const float4 ahead = cl::RayCastUtils_generatePrimaryEnvRayDirection(32.f, 23.5f, info);
    // The 64 columns span a full turn, so the 32 columns between this ray and the one at column 0
    // reverse z from -1 to 1.
    EXPECT_NEAR(ahead.z, -1.f, 1e-3f);
    const float4 back = cl::RayCastUtils_generatePrimaryEnvRayDirection(0.f, 23.5f, info);
    EXPECT_NEAR(back.z, 1.f, 1e-3f);

    // Tilt correction off: the tilt-corrected ray is the normalised plain ray.
    const float4 plain = normalize3(cl::RayCastUtils_generatePrimaryRayDirection(10.f, 40.f, info));
    // rayTiltCorrection returns a unit vector, so the plain ray had to be normalised first. Pixel
    // (10, 40) lies 21.5 steps left and 16.5 steps above the middle; with unequal offsets, swapped
    // or mirrored axes would show.
    const float4 tilt = cl::rayTiltCorrection(10.f, 40.f, info);
    EXPECT_NEAR(tilt.x, plain.x, 1e-6f);
    EXPECT_NEAR(tilt.y, plain.y, 1e-6f);
    EXPECT_NEAR(tilt.z, plain.z, 1e-6f);
}

TEST(CameraKernel, SegmentTestsAgreeOnHostAndDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    // Just the accurate build is used, since the comparisons below allow no more than 1e-6.
    cmx::Kernel* kernel = getTestKernel("segmentTests", accurateOptions());
    ASSERT_NE(kernel, nullptr);

    // A right triangle in the plane z = 0. Its zero w components also make v0 v1 a round segment
    // of radius 0.
    const float4 v0 = make_float4(0.f, 0.f, 0.f, 0.f), v1 = make_float4(1.f, 0.f, 0.f, 0.f),
                 v2 = make_float4(0.f, 1.f, 0.f, 0.f);
    // Round segment (w = radius 0.5) along x at y = 0, z = 0.
    const float4 s0 = make_float4(0.f, 0.f, 0.f, 0.5f), s1 = make_float4(4.f, 0.f, 0.f, 0.5f);
    // One set of points feeds both kinds of test: a, b, c form the triangle, and a, b alone form
    // the round segment with the radius in w. Each row therefore lists a result for both.
    struct Case
    {
        float4 a, b, c, from, to;
        float t;           // expected castRay result
        // Weights of a, b and c in that order. For the hit at (0.25, 0.25) on v0 v1 v2 they are
        // 0.5, 0.25 and 0.25, which sum to 1.
        float4 bary;       // expected barycentrics of a hit
        float lineSeg;     // expected castRayLineSeg result when a, b are the round segment
    };
    // A hit is the fraction of the way from 'from' to 'to', and -1 is a miss. In the fifth row the
    // point (2, 0.3) gives s1 the weight 2 / 4 = 0.5, v2 the weight 0.3 and s0 the remaining 0.2.
    // The first four rows expect -1 for the round segment, even the one through v1, because a
    // distance equal to the radius, here 0, does not count as a hit.
    const std::vector<Case> cases = {
        // Through the interior, from z = 1 to z = -1: t = 0.5.
        {v0, v1, v2, make_float4(0.25f, 0.25f, 1.f, 0.f), make_float4(0.25f, 0.25f, -1.f, 0.f), 0.5f,
         make_float4(0.5f, 0.25f, 0.25f, 0.f), -1.f},
        // Through vertex v1: a hit with weights (0, 1, 0).
        {v0, v1, v2, make_float4(1.f, 0.f, 2.f, 0.f), make_float4(1.f, 0.f, -2.f, 0.f), 0.5f,
         make_float4(0.f, 1.f, 0.f, 0.f), -1.f},
        // Beside the triangle: a miss.
        {v0, v1, v2, make_float4(1.f, 1.f, 1.f, 0.f), make_float4(1.f, 1.f, -1.f, 0.f), -1.f, make_float4(0.f), -1.f},
        // Parallel to the plane: reported as a miss.
        {v0, v1, v2, make_float4(0.f, 0.f, 1.f, 0.f), make_float4(1.f, 1.f, 1.f, 0.f), -1.f, make_float4(0.f), -1.f},
        // Round segment crossed at 0.3 from its axis: a hit at the closest approach, v = 0.5.
        // (The triangle s0 s1 v2 is hit too.)
        {s0, s1, v2, make_float4(2.f, 0.3f, 1.f, 0.f), make_float4(2.f, 0.3f, -1.f, 0.f), 0.5f,
         make_float4(0.2f, 0.5f, 0.3f, 0.f), 0.5f},
        // Closest distance exactly the radius: a miss.
        {s0, s1, v2, make_float4(2.f, 0.5f, 1.f, 0.f), make_float4(2.f, 0.5f, -1.f, 0.f), 0.5f,
         make_float4(0.f, 0.5f, 0.5f, 0.f), -1.f},
        // Zero-length query segment: a miss.
        {s0, s1, v2, make_float4(2.f, 0.f, 0.f, 0.f), make_float4(2.f, 0.f, 0.f, 0.f), -1.f, make_float4(0.f), -1.f},
    };
    const int n = int(cases.size());
    // Five vectors per case, back to back, matching the stride of in + 5 * gIdx in segmentTests.
    std::vector<float4> in;
    for (const Case& c : cases)
        in.insert(in.end(), {c.a, c.b, c.c, c.from, c.to});
    // The final 2 is the number of output vectors per case, so case k owns got[2 * k] and got[2 *
    // k + 1].
    const std::vector<float4> got = cmxtest::runFormulaKernel(device, kernel, in, n, 2);

    for (int k = 0; k < n; ++k)
    {
        const Case& c = cases[k];
        // The same starting values as in the kernel. The weights of host and device are compared
        // on misses too, so different starting values would fail there.
        float4 bary = make_float4(9.f, 9.f, 9.f, 0.f);
        const float t = cl::RayCastUtils_castRay(c.a, c.b, c.c, c.from, c.to, &bary);
        const float collide = cl::CollideUtils_castRay(c.a, c.b, c.c, c.from, c.to);
        const float seg = cl::CollideUtils_castRayLineSeg(c.a, c.b, c.from, c.to);
        EXPECT_NEAR(t, c.t, 1e-6f) << k;
        // Exact on purpose: both triangle functions must return the same float on the host.
        EXPECT_EQ(collide, t) << k;
        EXPECT_NEAR(seg, c.lineSeg, 1e-6f) << k;
        // For a miss the table holds zeros as filler while bary keeps its starting values, so the
        // weights are checked against the table for hits alone.
        if (c.t >= 0.f)
        {
            EXPECT_NEAR(bary.x, c.bary.x, 1e-6f) << k;
            EXPECT_NEAR(bary.y, c.bary.y, 1e-6f) << k;
            EXPECT_NEAR(bary.z, c.bary.z, 1e-6f) << k;
        }
        EXPECT_NEAR(got[2 * k].x, t, 1e-6f) << k;
        EXPECT_NEAR(got[2 * k].y, bary.x, 1e-6f) << k;
        EXPECT_NEAR(got[2 * k].z, bary.y, 1e-6f) << k;
        EXPECT_NEAR(got[2 * k].w, bary.z, 1e-6f) << k;
        EXPECT_NEAR(got[2 * k + 1].x, collide, 1e-6f) << k;
        EXPECT_NEAR(got[2 * k + 1].y, seg, 1e-6f) << k;
    }
}
