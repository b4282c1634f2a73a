// Camera rays: directions of the camera modes, the image circle of the fisheye, parallel
// orthographic rays, the aperture shapes, the depth-of-field focus, and the segment tests.
#include <orvell/world/worldrtpt/CameraRays.h>

#include <orvell/scene/Camera.h>
#include <orvell/world/worldrt/GeomHelpers.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orvell;
using namespace pttest;

namespace
{
constexpr float kPi = 3.1415927f;

void expectVec(const float4& got, const float4& want, float tol, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// Camera at the origin looking down -z, up +y: view (0, 0, -1), horizontal (1, 0, 0), up (0, 1, 0).
CameraRayParams frontCamera(int mode)
{
    CameraRayParams p{};
    p.m_position = make_float4(0.f, 0.f, 0.f, 0.f);
    p.m_view = make_float4(0.f, 0.f, -4.f, 0.f);
    p.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    p.m_fov = kPi / 2.f;
    p.m_near = 0.5f;
    p.m_far = 100.f;
    p.m_orthoWidth = 8.f;
    p.m_orthoHeight = 4.f;
    p.m_ipd = 0.1f;
    p.m_mode = mode;
    return p;
}

CameraRay rayAt(const CameraRayParams& p, int2 frame, float px, float py)
{
    const CameraInfo info = cameraRayInfo(p, frame);
    return primaryRay(p, info, frame, px, py, int(px), 0.f, false);
}
}  // namespace

TEST(CameraRays, PerspectiveNinetyDegreesOnTwoByTwo)
{
    const CameraInfo info = makeCameraInfo(make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, -4.f, 0.f),
                                           make_float4(0.f, 1.f, 0.f, 0.f), kPi / 2.f, make_int2(2, 2));
    EXPECT_NEAR(info.m_dx.x, 1.f, 1e-6f);
    EXPECT_NEAR(info.m_distance, 4.f, 1e-6f);
    const struct
    {
        int i, j;
        float h, u;
    } cases[] = {{0, 0, -0.5f, -0.5f}, {1, 0, 0.5f, -0.5f}, {0, 1, -0.5f, 0.5f}, {1, 1, 0.5f, 0.5f}};
    for (const auto& c : cases)
        expectVec(primaryRayDirection(float(c.i), float(c.j), info), make_float4(c.h, c.u, -1.f, 0.f), 1e-6f, "dir");
}

TEST(CameraRays, PerspectiveNearAndFarArePlanes)
{
    const CameraRayParams p = frontCamera(0);
    const CameraRay r = rayAt(p, make_int2(2, 2), 0.f, 0.f);
    const float c = 1.f / std::sqrt(1.5f);
    EXPECT_NEAR(r.m_far, 100.f / c, 1e-3f);
    // The origin lies on the near plane z = -0.5.
    EXPECT_NEAR(r.m_origin.z, -0.5f, 1e-6f);
    EXPECT_NEAR(length3(r.m_dir), 1.f, 1e-6f);
    expectVec(r.m_ddxDir, normalize3(make_float4(0.5f, -0.5f, -1.f, 0.f)), 1e-6f, "ddx");
    expectVec(r.m_ddyDir, normalize3(make_float4(-0.5f, 0.5f, -1.f, 0.f)), 1e-6f, "ddy");
}

// Without differentials a perspective ray is the same ray bit for bit; its differentials are the
// ray itself.
TEST(CameraRays, RayWithoutDifferentialsIsTheSameRay)
{
    struct Case
    {
        float2 lensShift, tilt;
        float px, py;
    } cases[] = {{make_float2(0.f, 0.f), make_float2(0.f, 0.f), 0.3f, 1.7f},
                 {make_float2(0.1f, -0.2f), make_float2(0.f, 0.f), 5.5f, 0.25f},
                 {make_float2(0.f, 0.f), make_float2(0.3f, -0.1f), 2.f, 3.9f}};
    CameraRayParams p = frontCamera(0);
    p.m_view = make_float4(0.3f, -0.2f, -4.f, 0.f);
    const int2 frame = make_int2(7, 5);
    for (const Case& c : cases)
    {
        p.m_lensShift = c.lensShift;
        p.m_tiltCorrection = c.tilt;
        const CameraInfo info = cameraRayInfo(p, frame);
        const CameraRay with = primaryRay(p, info, frame, c.px, c.py, int(c.px), 0.f, false);
        const CameraRay without = primaryRay(p, info, frame, c.px, c.py, int(c.px), 0.f, false, false);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ((&without.m_origin.x)[k], (&with.m_origin.x)[k]) << c.px;
            EXPECT_EQ((&without.m_dir.x)[k], (&with.m_dir.x)[k]) << c.px;
            EXPECT_EQ((&without.m_ddxDir.x)[k], (&with.m_dir.x)[k]) << c.px;
            EXPECT_EQ((&without.m_ddyDir.x)[k], (&with.m_dir.x)[k]) << c.px;
        }
        EXPECT_EQ(without.m_far, with.m_far);
        EXPECT_EQ(without.m_valid, 1);
        // With them, the next pixel's rays differ from the ray.
        EXPECT_NE(with.m_ddxDir.x, with.m_dir.x);
        EXPECT_NE(with.m_ddyDir.y, with.m_dir.y);
    }
}

TEST(CameraRays, OrthographicRaysAreParallel)
{
    const CameraRayParams p = frontCamera(1);
    const int2 frame = make_int2(8, 4);
    const CameraRay a = rayAt(p, frame, 3.f, 1.f);
    const CameraRay b = rayAt(p, frame, 4.f, 1.f);
    expectVec(a.m_dir, b.m_dir, 0.f, "parallel");
    expectVec(b.m_origin - a.m_origin, make_float4(1.f, 0.f, 0.f, 0.f), 1e-6f, "one ortho pixel along x");
    expectVec(a.m_ddxFrom, b.m_origin, 1e-6f, "x differential");
    EXPECT_EQ(a.m_far, 100.f);
}

// Pixel i of an orthographic frame spans [i, i + 1) of the view's width, as a perspective pixel
// does: its centre (sample position i, offset 0) lies half a pixel inside, and the sample
// positions half a pixel before the first pixel and after the last meet the view's edges.
TEST(CameraRays, OrthographicPixelsSpanTheView)
{
    const CameraRayParams p = frontCamera(1);  // an 8 x 4 view over 8 x 4 pixels
    const int2 frame = make_int2(8, 4);
    const struct
    {
        float px, py, x, y;
    } cases[] = {{0.f, 0.f, -3.5f, -1.5f}, {7.f, 3.f, 3.5f, 1.5f}, {-0.5f, -0.5f, -4.f, -2.f}, {7.5f, 3.5f, 4.f, 2.f}};
    for (const auto& c : cases)
    {
        const CameraRay r = rayAt(p, frame, c.px, c.py);
        EXPECT_NEAR(r.m_origin.x, c.x, 1e-6f) << c.px;
        EXPECT_NEAR(r.m_origin.y, c.y, 1e-6f) << c.py;
    }
}

TEST(CameraRays, FisheyeImageCircle)
{
    const CameraRayParams p = frontCamera(6);
    const int2 frame = make_int2(16, 16);
    EXPECT_EQ(rayAt(p, frame, 0.f, 0.f).m_valid, 0);
    EXPECT_EQ(rayAt(p, frame, 15.5f, 15.5f).m_valid, 0);
    const CameraRay centre = rayAt(p, frame, 8.f, 8.f);
    EXPECT_EQ(centre.m_valid, 1);
    expectVec(centre.m_dir, make_float4(0.f, 0.f, -1.f, 0.f), 1e-6f, "centre");
    expectVec(centre.m_origin, p.m_position, 0.f, "no near offset");
}

TEST(CameraRays, LatLongTopRowLooksAtTheZenith)
{
    const CameraRayParams p = frontCamera(2);
    const int2 frame = make_int2(64, 32);
    const CameraRay bottom = rayAt(p, frame, 32.f, 0.f);
    const CameraRay top = rayAt(p, frame, 32.f, 31.f);
    // theta = pi (res - 1 - j) / res from the image's up axis.
    EXPECT_NEAR(top.m_dir.y, std::cos(0.f), 1e-6f);
    EXPECT_NEAR(bottom.m_dir.y, std::cos(kPi * 31.f / 32.f), 1e-4f);
    const CameraRay middle = rayAt(p, frame, 32.f, 16.f);
    expectVec(middle.m_dir, make_float4(0.f, std::cos(kPi * 15.f / 32.f), -std::sin(kPi * 15.f / 32.f), 0.f), 1e-4f,
              "centre column looks along the view");  // the frame's pi is 3.1415
}

TEST(CameraRays, LatLongStereoEyesSitApart)
{
    const CameraRayParams p = frontCamera(3);
    const int2 frame = make_int2(64, 32);
    const CameraRay upper = rayAt(p, frame, 32.f, 4.f);
    const CameraRay lower = rayAt(p, frame, 32.f, 20.f);
    // phi = 0 at the centre column: the eyes are offset by -/+ ipd / 2 along the horizontal.
    const float4 eu = upper.m_origin - upper.m_dir * p.m_near;
    const float4 el = lower.m_origin - lower.m_dir * p.m_near;
    expectVec(eu, make_float4(-0.05f, 0.f, 0.f, 0.f), 1e-6f, "upper eye");
    expectVec(el, make_float4(0.05f, 0.f, 0.f, 0.f), 1e-6f, "lower eye");
    // Both halves cover the full sphere of directions: same row within each half, same direction.
    const CameraRay lowerSame = rayAt(p, frame, 32.f, 4.f + 16.f);
    expectVec(lowerSame.m_dir, upper.m_dir, 1e-6f, "same direction in both halves");
}

TEST(CameraRays, CubeMapFacesLookAlongTheAxes)
{
    const CameraRayParams p = frontCamera(4);
    const int2 frame = make_int2(6 * 8, 8);
    const CameraInfo info = cameraRayInfo(p, frame);
    EXPECT_EQ(info.m_resolution.x, 8);
    const float4 V = make_float4(0.f, 0.f, -1.f, 0.f), H = make_float4(1.f, 0.f, 0.f, 0.f),
                 U = make_float4(0.f, 1.f, 0.f, 0.f);
    const float4 expected[6] = {H * -1.f, H, U, U * -1.f, V * -1.f, V};
    for (int face = 0; face < 6; ++face)
    {
        // Face centre: column 4 of the face at offset -0.5 is the centre of the 8 wide face.
        const int x = face * 8 + 4;
        const CameraRay r = primaryRay(p, info, frame, float(x) - 0.5f, 3.5f, x, -0.5f, false);
        expectVec(r.m_dir, expected[face], 1e-6f, ("face " + std::to_string(face)).c_str());
    }
}

TEST(CameraRays, BladedApertureStaysInsideThePolygon)
{
    SeededGenerator gen(7);
    for (int i = 0; i < 2000; ++i)
    {
        const float2 s = make_float2(gen.getFloat(), gen.getFloat());
        const float2 l = sampleBladeAperture(6, s, &gen);
        // Inside the hexagon of circumradius 1 with corners at k * 60 degrees.
        const float angle = std::atan2(l.y, l.x);
        const float sector = std::floor(angle / (kPi / 3.f));
        const float local = angle - (sector + 0.5f) * (kPi / 3.f);
        const float r = std::sqrt(l.x * l.x + l.y * l.y);
        EXPECT_LE(r * std::cos(local), std::cos(kPi / 6.f) + 1e-5f);
    }
    // Two blades use the round disk, which reaches beyond the hexagon's edges.
    ScriptedGenerator none({0.f});
    const float2 disk = lensPoint(2, make_float2(0.99f, 1.f / 12.f), &none);
    EXPECT_NEAR(std::sqrt(disk.x * disk.x + disk.y * disk.y), std::sqrt(0.99f), 1e-6f);
    EXPECT_EQ(none.draws(), 0u);
}

TEST(CameraRays, ThinLensRaysMeetInTheFocusPlane)
{
    const float4 position = make_float4(0.f, 0.f, 0.f, 0.f), lookAt = make_float4(0.f, 0.f, -5.f, 0.f);
    const CameraInfo info = makeCameraInfo(position, lookAt, make_float4(0.f, 1.f, 0.f, 0.f), 0.8f, make_int2(8, 8));
    const float4 pinhole = normalize3(primaryRayDirection(2.f, 5.f, info));
    const float4 focus = pinhole * (5.f / -pinhole.z);
    SeededGenerator gen(3);
    for (int blades : {0, 5})
    {
        for (int i = 0; i < 20; ++i)
        {
            float4 origin = position, dir = pinhole;
            thinLensRay(origin, dir, info, position, lookAt - position, 0.1f, 0.2f, make_float2(gen.getFloat(), gen.getFloat()),
                        blades, &gen);
            const float t = (-5.f - origin.z) / dir.z;
            expectVec(origin + dir * t, focus, 2e-5f, "focus point");
        }
    }
}

TEST(CameraRays, DepthOfFieldOnlyWithALens)
{
    Camera cam;
    CameraRayParams p = cameraRayParams(cam, 0.f);
    const CameraInfo info = cameraRayInfo(p, make_int2(4, 4));
    CameraRay r = primaryRay(p, info, make_int2(4, 4), 1.f, 1.f, 1, 0.f, false);
    const CameraRay before = r;
    ScriptedGenerator gen({0.5f});
    applyDepthOfField(r, cam, p, info, make_float2(0.5f, 0.5f), &gen);
    expectVec(r.m_origin, before.m_origin, 0.f, "pinhole keeps the ray");
    EXPECT_EQ(gen.draws(), 0u);
}

TEST(CameraRays, SegmentTests)
{
    const float4 v0 = make_float4(0.f, 0.f, 0.f, 0.f), v1 = make_float4(1.f, 0.f, 0.f, 0.f),
                 v2 = make_float4(0.f, 1.f, 0.f, 0.f);
    float4 bary;
    // On an edge: inclusive with margin 0.
    EXPECT_NEAR(rayTriangleIntersect(v0, v1, v2, make_float4(0.5f, 0.f, 1.f, 0.f), make_float4(0.5f, 0.f, -1.f, 0.f),
                                     0.f, &bary),
                0.5f, 1e-6f);
    // Outside by 0.05: only with a margin of 0.1.
    const float4 from = make_float4(-0.05f, 0.5f, 1.f, 0.f), to = make_float4(-0.05f, 0.5f, -1.f, 0.f);
    EXPECT_EQ(rayTriangleIntersect(v0, v1, v2, from, to, 0.f, nullptr), -1.f);
    EXPECT_NEAR(rayTriangleIntersect(v0, v1, v2, from, to, 0.1f, nullptr), 0.5f, 1e-6f);

    const float4 disk = make_float4(0.f, 0.f, 0.f, 1.f), n = make_float4(0.f, 0.f, 1.f, 0.f);
    EXPECT_NEAR(rayDiskIntersect(disk, n, make_float4(0.5f, 0.f, 2.f, 0.f), make_float4(0.5f, 0.f, -2.f, 0.f)), 0.5f,
                1e-6f);
    EXPECT_EQ(rayDiskIntersect(disk, n, make_float4(1.5f, 0.f, 2.f, 0.f), make_float4(1.5f, 0.f, -2.f, 0.f)), -1.f);

    EXPECT_NEAR(raySphereIntersect(make_float4(0.f, 0.f, 0.f, 0.f), 1.f, make_float4(-3.f, 0.f, 0.f, 0.f),
                                   make_float4(3.f, 0.f, 0.f, 0.f)),
                1.f / 3.f, 1e-6f);
    EXPECT_EQ(raySphereIntersect(make_float4(0.f, 5.f, 0.f, 0.f), 1.f, make_float4(-3.f, 0.f, 0.f, 0.f),
                                 make_float4(3.f, 0.f, 0.f, 0.f)),
              -1.f);

    float4 normal;
    const float4 a0 = make_float4(0.f, 0.f, 0.f, 0.5f), a1 = make_float4(0.f, 4.f, 0.f, 0.5f);
    EXPECT_NEAR(rayCapsuleIntersect(a0, a1, make_float4(-2.f, 1.f, 0.2f, 0.f), make_float4(2.f, 1.f, 0.2f, 0.f), &normal),
                0.5f, 1e-6f);
    expectVec(normal, make_float4(0.f, 0.f, 1.f, 0.f), 1e-6f, "capsule normal");
    EXPECT_EQ(rayCapsuleIntersect(a0, a1, make_float4(-2.f, 1.f, 0.7f, 0.f), make_float4(2.f, 1.f, 0.7f, 0.f), &normal),
              -1.f);

    float s, t;
    closestPointsOnSegments(make_float4(0.f, 0.f, 0.f, 0.f), make_float4(2.f, 0.f, 0.f, 0.f),
                            make_float4(1.f, 1.f, 0.f, 0.f), make_float4(1.f, 3.f, 0.f, 0.f), &s, &t);
    EXPECT_NEAR(s, 0.5f, 1e-6f);
    EXPECT_EQ(t, 0.f);

    EXPECT_NEAR(Plane::rayParameter(make_float4(0.f, 1.f, 0.f, -2.f), make_float4(0.f, 0.f, 0.f, 0.f),
                                    make_float4(0.f, 4.f, 0.f, 0.f)),
                0.5f, 1e-6f);
}

TEST(CameraRays, GeneratedRaysCoverTheFrame)
{
    Array<float4> from, to;
    const float4 pos = make_float4(0.f, 0.f, 0.f, 0.f);
    generatePrimaryRays(pos, make_float4(0.f, 0.f, -1.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.f), kPi / 2.f, 1.f, 10.f,
                        make_int2(2, 2), &from, &to, 0, 1, false);
    ASSERT_EQ(from.getSize(), 4u);
    expectVec(from[3], make_float4(0.5f, 0.5f, -1.f, 0.f), 1e-6f, "from");
    expectVec(to[3], make_float4(5.f, 5.f, -10.f, 0.f), 1e-5f, "to");
    generatePrimaryRays(pos, make_float4(0.f, 0.f, -1.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.f), kPi / 2.f, 1.f, 10.f,
                        make_int2(2, 2), &from, &to, 3, 4, true);
    // Stratum 3 of 2 x 2: (+0.25, +0.25) from the pixel; along the view the segment is 9 long.
    expectVec(from[0], make_float4(-0.25f, -0.25f, -1.f, 0.f), 1e-6f, "stratified from");
    expectVec(to[0] - from[0], make_float4(0.f, 0.f, -9.f, 0.f), 1e-5f, "along view");
}
