// Direction and sampling helpers: the angle convention, disk and cosine-weighted samples and
// their densities, the C-library uniform numbers.
#include <orvell/light/Directions.h>

#include "LightTestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace Orvell;
using lighttest::SeededGenerator;

namespace
{
constexpr float kPiF = 3.14159265f;
}

TEST(Directions, AngleConvention)
{
    struct Case
    {
        float4 v;
        float theta, phi;
    };
    const Case cases[] = {
        {float4(0.f, 1.f, 0.f, 0.f), 0.f, 0.f},
        {float4(0.f, 0.f, 1.f, 0.f), 0.5f * kPiF, 0.f},
        {float4(1.f, 0.f, 0.f, 0.f), 0.5f * kPiF, 0.5f * kPiF},
        {float4(-1.f, 0.f, 0.f, 0.f), 0.5f * kPiF, -0.5f * kPiF},
        {float4(0.f, -1.f, 0.f, 0.f), kPiF, 0.f},
    };
    for (const Case& c : cases)
    {
        const float2 a = SphericalCrdUtils_vecToAngle(c.v);
        EXPECT_NEAR(a.x, c.theta, 1e-6f);
        EXPECT_NEAR(a.y, c.phi, 1e-6f);
        if (c.theta > 0.f && c.theta < kPiF)
        {
            const float4 back = SphericalCrdUtils_angleToVec(a.x, a.y);
            EXPECT_NEAR(back.x, c.v.x, 1e-6f);
            EXPECT_NEAR(back.y, c.v.y, 1e-6f);
            EXPECT_NEAR(back.z, c.v.z, 1e-6f);
            EXPECT_EQ(back.w, 0.f);
        }
    }
    const float4 v = SphericalCrdUtils_angleToVec(0.5f * kPiF, 0.f);
    EXPECT_NEAR(v.x, 0.f, 1e-7f);
    EXPECT_NEAR(v.y, 0.f, 1e-7f);
    EXPECT_EQ(v.z, 1.f);
}

TEST(Directions, UnitDisk)
{
    for (float y : {0.f, 0.3f, 0.99f})
    {
        const float2 c = getRandomUnitDiskImpl(0.f, y);
        EXPECT_EQ(c.x, 0.f);
        EXPECT_EQ(c.y, 0.f);
    }
    const float2 edge = getRandomUnitDiskImpl(1.f, 0.f);
    EXPECT_EQ(edge.x, 1.f);
    EXPECT_EQ(edge.y, 0.f);

    // Uniform on the disk: a quarter of the points within radius 1/2, mean squared radius 1/2,
    // each quadrant a quarter.
    SeededGenerator gen(5);
    const int n = 40000;
    int inner = 0, quadrant = 0;
    double r2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float2 p = getRandomUnitDisk(&gen);
        const double d = double(p.x) * p.x + double(p.y) * p.y;
        ASSERT_LT(d, 1.0 + 1e-6);
        r2 += d;
        inner += d < 0.25 ? 1 : 0;
        quadrant += (p.x > 0.f && p.y > 0.f) ? 1 : 0;
    }
    EXPECT_NEAR(inner / double(n), 0.25, 0.01);
    EXPECT_NEAR(quadrant / double(n), 0.25, 0.01);
    EXPECT_NEAR(r2 / n, 0.5, 0.01);

    // Without a generator the C library's numbers are used.
    std::srand(9);
    for (int i = 0; i < 100; ++i)
    {
        const float2 p = getRandomUnitDisk(nullptr);
        EXPECT_LT(p.x * p.x + p.y * p.y, 1.f + 1e-6f);
    }
}

TEST(Directions, CosineWeightedHemisphere)
{
    // Tangent frames: from (0, 1, 0) when |n.x| is above 0.0001, else from (1, 0, 0). The disk
    // point (1, 0) lies on the tangent.
    struct Case
    {
        float4 n, tangent;
    };
    const Case cases[] = {
        {float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 0.f, -1.f, 0.f)},
        {float4(0.00005f, 1.f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 0.f)},
        {float4(0.f, 0.f, 1.f, 0.f), float4(0.f, -1.f, 0.f, 0.f)},
    };
    for (const Case& c : cases)
    {
        const float4 d = cl::getHemiSphericalCosWeightedFromDisk(normalize3(c.n), make_float2(1.f, 0.f));
        EXPECT_NEAR(d.x, c.tangent.x, 1e-4f);
        EXPECT_NEAR(d.y, c.tangent.y, 1e-4f);
        EXPECT_NEAR(d.z, c.tangent.z, 1e-4f);
    }

    // The density |cos| / pi integrates to one over the hemisphere: the mean of 1 / pdf over
    // the samples is the hemisphere's solid angle 2 pi, and the mean cosine is 2/3.
    for (const float4& n : {float4(0.f, 1.f, 0.f, 0.f), normalize3(float4(0.3f, -0.5f, 0.8f, 0.f))})
    {
        SeededGenerator gen(17);
        const int count = 100000;
        double inversePdf = 0.0, cosine = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const float4 d = getRandomHemiSphericalCosWeighted(n, &gen);
            EXPECT_NEAR(length3(d), 1.f, 1e-5f);
            const float c = dot3F4(n, d);
            ASSERT_GE(c, 0.f);
            cosine += c;
            if (c > 1e-3f)
                inversePdf += kPiF / c;
        }
        EXPECT_NEAR(inversePdf / count / (2.0 * kPiF), 1.0, 0.02);
        EXPECT_NEAR(cosine / count, 2.0 / 3.0, 0.005);
    }
}

TEST(Directions, RandomFloatStaysBelowItsUpperBound)
{
    std::srand(1);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 200000; ++i)
    {
        const float f = randomFloat(2.f, 4.f);
        lo = std::fmin(lo, f);
        hi = std::fmax(hi, f);
    }
    EXPECT_GE(lo, 2.f);
    EXPECT_LT(lo, 2.001f);
    EXPECT_LE(hi, 2.f + 32766.f / 32767.f * 2.f);
    EXPECT_GT(hi, 3.999f);
    EXPECT_LT(hi, 4.f);
}

// A ray leaving a point far from the origin clears the rounding of the point and no more: it starts
// 8 float spacings of the point's largest coordinate off the surface (the floor alone would leave
// it on the surface at 1e4), well within the 20 spacings a thin wall or the gap between two sheets
// spans there; near unit size the floor (the ray-cast epsilon) decides, and a scene smaller than a
// unit scales the floor with it.
TEST(Directions, RayOffsetsFollowThePointsMagnitude)
{
    const float eps = 1e-4f;
    struct Case
    {
        float4 p;
        float offset;
    };
    const Case cases[] = {
        {make_float4(0.f, 0.f, 0.f, 0.f), eps},
        {make_float4(3.f, -2.f, 1.f, 0.f), eps},
        {make_float4(0.f, -2.5e4f, 1.f, 0.f), 8.f * FLT_EPSILON * 2.5e4f},
        {make_float4(1e7f, 3.f, -2e7f, 0.f), 8.f * FLT_EPSILON * 2e7f},
    };
    for (const Case& c : cases)
    {
        const float offset = cl::RayOffset_at(c.p, eps);
        EXPECT_FLOAT_EQ(offset, c.offset) << c.p.x << " " << c.p.y << " " << c.p.z;
        const float m = std::fmax(std::fabs(c.p.x), std::fmax(std::fabs(c.p.y), std::fabs(c.p.z)));
        const float spacing = std::nextafter(m, INFINITY) - m;
        EXPECT_GE(offset, 8.f * spacing * 0.5f);
        if (m > 1e3f)
        {
            EXPECT_LT(offset, 20.f * spacing) << "thin walls far away are crossed";
        }
        // The point moved along the normal by the offset is another point.
        const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
        EXPECT_NE((c.p + n * offset).y, c.p.y);
    }
    EXPECT_EQ(cl::RayOffset_at(make_float4(1e4f, 0.f, 0.f, 0.f), 0.f), 0.f) << "no offsets asked for";

    EXPECT_FLOAT_EQ(cl::RayOffset_floor(eps, 0.f), eps) << "scene size not known";
    EXPECT_FLOAT_EQ(cl::RayOffset_floor(eps, 5.f), eps);
    EXPECT_FLOAT_EQ(cl::RayOffset_floor(eps, 5e-3f), eps * 5e-3f);
}

// A shadow ray ends at its light point's own offset: none for a light without a surface (normal
// 0), where it stops only by the floor's share of its length, or by the rounding bound of the light
// point's coordinates where that share is smaller (a short ray far from the origin), so that a
// point light 0.01 from a wall 1e4 from the origin stays behind the wall while a ray to a light in
// the plane of a wall ends before the wall; off the light's surface, to the side the ray comes
// from, by the offset at the light point for a point on a surface (along the segment to the
// shading point). It is pulled back towards the shading point, so that the end seen from there lies
// in the light point's direction.
TEST(Directions, ShadowRaysEndAtTheLightPointsOwnOffset)
{
    const float eps = 1e-4f;
    const float4 none = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);

    // Near the origin the share decides: 1e-4 of the length.
    const float4 x0 = make_float4(1.f, 0.f, 0.f, 0.f);
    const float4 light0 = make_float4(1.f, 0.3f, 0.4f, 0.f);
    const float4 end0 = cl::RayOffset_shadowEnd(x0 + up * eps, x0, light0, none, eps);
    const float4 expected0 = x0 + (light0 - x0) * (1.f - eps);
    EXPECT_FLOAT_EQ(end0.y, expected0.y);
    EXPECT_FLOAT_EQ(end0.z, expected0.z);

    // Far out the bound decides: the end lies the bound short of the light, on the line from the
    // shading point (the share, 5e-5, is below a float spacing there).
    const float4 x = make_float4(1e4f, 0.f, 0.f, 0.f);
    const float4 from = x + up * cl::RayOffset_at(x, eps);
    const float4 light = make_float4(1e4f, 0.3f, 0.4f, 0.f);
    const float bound = 8.f * FLT_EPSILON * 1e4f;
    const float4 end = cl::RayOffset_shadowEnd(from, x, light, none, eps);
    EXPECT_NEAR(length3(light - end), bound, 0.25f * bound) << "a point light 0.5 away";
    EXPECT_LT(length3(light - end), 0.01f) << "within a wall 0.01 in front of the light";
    EXPECT_NEAR(end.z / end.y, 0.4f / 0.3f, 1e-3f) << "in the light's direction from the shading point";
    EXPECT_EQ(cl::RayOffset_shadowEnd(from, x, light, none, 0.f).y, light.y) << "no offsets asked for";

    // A light in the plane z = 0 of a wall, seen from a point 0.3 before the wall and 0.374 from
    // the light: the end lies before the wall by the bound's share along the ray, not the floor's
    // (3e-5, within the rounding of the points there).
    const float4 wallLight = make_float4(1e4f, 5e3f, 0.f, 0.f);
    const float4 receiver = make_float4(1e4f + 0.2f, 5e3f + 0.1f, 0.3f, 0.f);
    const float4 e = cl::RayOffset_shadowEnd(receiver, receiver, wallLight, none, eps);
    EXPECT_NEAR(e.z, bound * 0.3f / 0.374f, 0.25f * bound * 0.3f / 0.374f);

    // A face point over the ray's start, its normal away from it and towards it: the end lies on
    // the start's side of the face either way, by the offset there.
    for (const float sign : {1.f, -1.f})
    {
        const float4 n = make_float4(0.f, sign, 0.f, 0.f);
        const float4 faceEnd = cl::RayOffset_shadowEnd(from, x, light, n, eps);
        const float off = cl::RayOffset_at(light, eps);
        EXPECT_LT(faceEnd.y, light.y - 0.9f * off) << sign;
        EXPECT_GT(faceEnd.y, light.y - 1.1f * off - 2.f * bound) << sign;
        // (Off the face along the normal it would be 0.4 / (0.3 - 0.0095), 3 % off.)
        EXPECT_NEAR((faceEnd.z - x.z) / (faceEnd.y - x.y), 0.4f / 0.3f, 2e-3f) << sign << ": in the light's direction";
    }
    // A receiver 0.005 from the face's plane, within the offset: the end leaves the face along its
    // normal, to the receiver's side.
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
    const float4 low = make_float4(1e4f, 0.295f, 0.f, 0.f);
    const float4 lowEnd = cl::RayOffset_shadowEnd(low, low, light, n, eps);
    EXPECT_LT(lowEnd.y, light.y - 0.9f * cl::RayOffset_at(light, eps)) << "grazing";
}

namespace
{
// The signed distance of p from the plane through a with unit normal n, worked out in double.
double planeDistance(const float4& p, const float4& a, const float4& n)
{
    return (double(p.x) - a.x) * n.x + (double(p.y) - a.y) * n.y + (double(p.z) - a.z) * n.z;
}
}  // namespace

// A camera far from a face near the origin: the hit point that the ray's length gives is off the
// face by the rounding of that length, which follows the camera's coordinates (more than the
// floor 1e4 away). A ray leaving the hit from the face's plane starts on the camera's side by about
// the floor, as near the camera, and not by the 0.0095 the camera's coordinates would ask for at
// 1e4, which crosses a second sheet 0.005 behind the first.
TEST(Directions, RaysLeaveAHitFromItsFacesPlane)
{
    const float eps = 1e-4f;
    const float4 a = make_float4(0.2f, 0.3f, -0.1f, 0.f);
    const float4 n = normalize3(make_float4(0.1f, 1.f, 0.2f, 0.f));
    const float4 toEyes[] = {make_float4(0.f, 2.2f, 1.2f, 0.f), make_float4(0.3f, 1.f, 0.05f, 0.f),
                             make_float4(1.f, 0.3f, 0.4f, 0.f)};
    for (const float distance : {10.f, 1e4f, 1e5f})
    {
        double worstOffFace = 0.0;
        for (const float4& toEye : toEyes)
        {
            for (int k = 0; k < 16; ++k)
            {
                // A target on the face near a, the camera `distance` away.
                const float4 target = a + make_float4(0.05f * float(k % 4), 0.f, -0.04f * float(k / 4), 0.f);
                const float4 onFace = target - n * dot3F4(target - a, n);
                const float4 eye = onFace + normalize3(toEye) * distance;
                const float4 d = normalize3(onFace - eye);
                const float t = dot3F4(a - eye, n) / dot3F4(d, n);
                const float4 x = eye + d * t;
                worstOffFace = std::fmax(worstOffFace, std::fabs(planeDistance(x, a, n)));
                const float side = dot3F4(n, eye - a) > 0.f ? 1.f : -1.f;
                const float scale = cl::RayOffset_faceScale(x, 0.5f, 1.f, 0.f);
                const float4 start = cl::RayOffset_leave(x, n, side, dot3F4(x - a, n), scale, eps);
                const double off = side * planeDistance(start, a, n);
                EXPECT_GT(off, 0.5 * eps) << distance << " " << k;
                EXPECT_LT(off, 2.0 * eps) << distance << " " << k;
            }
        }
        if (distance >= 1e4f)
        {
            EXPECT_GT(worstOffFace, double(eps)) << distance << ": the hit point is on the face already";
        }
    }
    // No offsets asked for: the point as it is.
    const float4 x = make_float4(0.1f, 0.2f, 0.3f, 0.f);
    const float4 same = cl::RayOffset_leave(x, n, 1.f, 1e-3f, 1.f, 0.f);
    EXPECT_EQ(same.x, x.x);
    EXPECT_EQ(same.y, x.y);
    EXPECT_EQ(same.z, x.z);
}

// A face of a mesh modelled far from where its placement puts it, near the origin: the cast meets
// it in the mesh's own space, so a ray leaving it must start off the face there, where its start is
// rounded by the mesh's coordinates. The offset at the corners' magnitude carried through the
// placement does for every point of the face, within the 20 spacings a thin wall spans there; the
// offset at the point's own magnitude (the floor near the origin) leaves many starts behind the
// face. A mesh modelled at the origin keeps the floor.
TEST(Directions, FaceScaleCarriesTheCornersThroughTheirPlacement)
{
    const float eps = 1e-4f;
    for (const float far : {1e4f, 1e5f})
    {
        const float4 at = make_float4(far, 0.5f * far, -far, 0.f);
        const float4 obj[3] = {at + make_float4(-0.6f, 0.3f, 0.4f, 0.f), at + make_float4(0.5f, 0.25f, 0.5f, 0.f),
                               at + make_float4(0.1f, 0.35f, -0.6f, 0.f)};
        // Placed back by the translation -at, in floats as the scene does.
        float4 w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = obj[k] - at;
        const float4 n = normalize3(cross3(w[1] - w[0], w[2] - w[0]));
        const float4 nObj = normalize3(cross3(obj[1] - obj[0], obj[2] - obj[0]));
        const float objectMagnitude = std::fmax(cl::RayOffset_largest(obj[0]),
                                                std::fmax(cl::RayOffset_largest(obj[1]), cl::RayOffset_largest(obj[2])));
        const float spacing = std::nextafter(far, INFINITY) - far;
        int behindAtFloor = 0;
        for (int i = 0; i < 10; ++i)
        {
            for (int j = 0; i + j < 10; ++j)
            {
                const float b1 = 0.1f * float(i) + 0.03f, b2 = 0.1f * float(j) + 0.03f;
                const float4 x = w[0] + (w[1] - w[0]) * b1 + (w[2] - w[0]) * b2;
                const float scale = cl::RayOffset_faceScale(x, objectMagnitude, 1.f, cl::RayOffset_largest(at));
                const float4 start = cl::RayOffset_leave(x, n, 1.f, dot3F4(x - w[0], n), scale, eps);
                EXPECT_GT(planeDistance(start + at, obj[0], nObj), 0.0) << far << " " << i << " " << j;
                EXPECT_LT(planeDistance(start, w[0], n), 20.0 * spacing) << "thin walls are crossed";
                const float4 atFloor = x + n * cl::RayOffset_at(x, eps);
                behindAtFloor += planeDistance(atFloor + at, obj[0], nObj) <= 0.0 ? 1 : 0;
            }
        }
        EXPECT_GT(behindAtFloor, 5) << far << ": the floor holds there";
    }
    // Modelled at the origin, placed by a turn with scale 2: the floor decides.
    const float4 x = make_float4(0.3f, -0.2f, 0.1f, 0.f);
    EXPECT_FLOAT_EQ(cl::RayOffset_ofMagnitude(cl::RayOffset_faceScale(x, 1.f, 2.f * 1.7320508f, 0.5f), eps), eps);
    EXPECT_FLOAT_EQ(cl::RayOffset_faceScale(x, 2.f, 3.f, 5.f), 6.f);
    EXPECT_FLOAT_EQ(cl::RayOffset_faceScale(make_float4(0.f, -9.f, 0.f, 0.f), 2.f, 3.f, 5.f), 9.f);
}

// A path's next ray leaving a face into a pane whose depth, after the rounding of its faces'
// coordinates, is just over the offset there (0.01 deep at 1e4, the depth of the offset's 8
// spacings and a few spacings of the depth's coordinate more): rounded, the start lies off the face
// it leaves and short of the far face, entering from either face, for faces along an axis (a
// start rounded onto the far face itself is met by no cast that keeps hits past the start only)
// and tilted. Near the origin the floor decides, as for every ray leaving a face.
TEST(Directions, ContinuationsEnterAPaneAsThinAsTheOffset)
{
    const float eps = 1e-4f;
    struct Pane
    {
        float distance;  // placed at (D, D / 2, -D)
        float depth;     // as given, before rounding
        float tilt;      // of the faces' normal from the y axis towards x
    };
    const Pane panes[] = {{1e3f, 0.001f, 0.f}, {1e4f, 0.01f, 0.f},  {1e4f, 0.0101f, 0.f},
                          {1e4f, 0.01f, 0.3f}, {1e5f, 0.1f, 0.f},   {1e5f, 0.1f, 0.2f}};
    for (const Pane& pane : panes)
    {
        const float4 at = make_float4(pane.distance, 0.5f * pane.distance, -pane.distance, 0.f);
        const float4 n = normalize3(make_float4(std::sin(pane.tilt), std::cos(pane.tilt), 0.f, 0.f));
        // The faces through a corner of each, rounded as the scene's points are.
        const float4 top = at + n * (0.2f + pane.depth), bottom = at + n * 0.2f;
        const double depth = planeDistance(top, bottom, n);
        int starts = 0;
        for (int i = 0; i < 8; ++i)
        {
            for (int j = 0; j < 8; ++j)
            {
                const float4 along = make_float4(-n.y, n.x, 0.f, 0.f) * (0.05f * float(i) - 0.2f) +
                                     make_float4(0.f, 0.f, 0.05f * float(j) - 0.2f, 0.f);
                for (const float side : {-1.f, 1.f})
                {
                    // Entering from the top face down, or from the bottom face up.
                    const float4 corner = side < 0.f ? top : bottom;
                    const float4 far = side < 0.f ? bottom : top;
                    const float4 x = corner + along;
                    const float offPlane = float(planeDistance(x, corner, n));
                    const float scale = cl::RayOffset_faceScale(x, cl::RayOffset_largest(corner), 1.f, 0.f);
                    ASSERT_GE(depth, double(cl::RayOffset_ofMagnitude(scale, eps))) << pane.distance;
                    const float4 start = cl::RayOffset_continue(x, n, side, offPlane, scale, eps);
                    const std::string what = std::to_string(pane.distance) + " depth " + std::to_string(depth) +
                                             " tilt " + std::to_string(pane.tilt) + " side " +
                                             std::to_string(side) + " " + std::to_string(i) + " " +
                                             std::to_string(j);
                    EXPECT_GT(side * planeDistance(start, corner, n), 0.5 * double(scale) * FLT_EPSILON) << what;
                    EXPECT_GT(-side * planeDistance(start, far, n), 0.0) << what << ": on or past the far face";
                    ++starts;
                }
            }
        }
        EXPECT_EQ(starts, 128);
    }
    // At the origin: the floor, as for the other rays leaving a face.
    const float4 x = make_float4(0.1f, 0.2f, 0.3f, 0.f);
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
    EXPECT_EQ(cl::RayOffset_continuation(0.3f, eps), eps);
    const float4 leave = cl::RayOffset_leave(x, n, -1.f, 1e-6f, 0.3f, eps);
    const float4 start = cl::RayOffset_continue(x, n, -1.f, 1e-6f, 0.3f, eps);
    EXPECT_EQ(start.y, leave.y);
    // No offsets asked for: the point as it is.
    const float4 same = cl::RayOffset_continue(x, n, 1.f, 1e-3f, 1.f, 0.f);
    EXPECT_EQ(same.x, x.x);
    EXPECT_EQ(same.y, x.y);
    EXPECT_EQ(same.z, x.z);
}

// A light face far from the origin (its offset 0.0095 there) over receivers 0.26 under it and
// beside it: the shadow ray's end lies on the line from the receiver to the light point (the
// direction the OpenCL path weighs the closure along is the light point's: the cosine at the
// receiver, the light's height over the distance, kept within the rounding of the end, 0.4 %, and
// not lowered by the offset over the height, 3.7 % at 0.26) and off the light's face by its
// offset, on the receiver's side. A receiver within a few offsets of the light's plane keeps an
// end off the face along its normal.
TEST(Directions, ShadowRaysEndOnTheLineToTheLightPoint)
{
    const float eps = 1e-4f;
    const float4 at = make_float4(1e4f, 5e3f, -1e4f, 0.f);
    const float4 down = make_float4(0.f, -1.f, 0.f, 0.f);
    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);
    const float4 q = at + make_float4(0.05f, 0.26f, -0.1f, 0.f);
    const float off = cl::RayOffset_at(q, eps);
    const float4 receivers[] = {make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.3f, 0.f, 0.2f, 0.f),
                                make_float4(-1.5f, 0.f, 2.f, 0.f), make_float4(0.f, 0.1f, 0.9f, 0.f)};
    for (const float4& r : receivers)
    {
        const float4 x = at + r;
        const float4 from = x + up * cl::RayOffset_at(x, eps);
        const float4 end = cl::RayOffset_shadowEnd(from, x, q, down, eps);
        const float4 toLight = q - x, toEnd = end - x;
        const double cosLight = toLight.y / length3(toLight), cosEnd = toEnd.y / length3(toEnd);
        EXPECT_NEAR(cosEnd / cosLight, 1.0, 4e-3) << r.x << " " << r.z;
        const double past = double(q.y) - double(end.y);
        EXPECT_GT(past, 0.99 * off) << r.x << " " << r.z << ": off the light's face";
        EXPECT_LT(past, 3.0 * off) << r.x << " " << r.z;
    }
    // In the light's plane, 0.3 beside the point: off the face along its normal, on each side.
    for (const float side : {1.f, -1.f})
    {
        const float4 x = q + make_float4(0.3f, 0.f, 0.f, 0.f);
        const float4 from = x + up * (side * cl::RayOffset_at(x, eps));
        const float4 end = cl::RayOffset_shadowEnd(from, x, q, down, eps);
        EXPECT_GT(side * (double(end.y) - double(q.y)), 0.5 * off) << side;
        EXPECT_LT(side * (double(end.y) - double(q.y)), 1.5 * off) << side;
    }
}
