// The rendering origin: where it lies for a camera and a scene's bounds, its steps, and the
// centres meshes modelled far are rebased about.

#include <orvell/renderer/RenderOrigin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Orvell
{
namespace
{
void expectPoint(const RenderPoint& p, double x, double y, double z, const char* what)
{
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
    EXPECT_EQ(p.z, z) << what;
}

TEST(RenderOrigin, StepsArePowersOfTwoBelowTheMagnitude)
{
    const struct
    {
        double magnitude, step;
    } rows[] = {{1.0, 1.0 / 64}, {1024.0, 16.0}, {2047.0, 16.0}, {2048.0, 32.0}, {1e5, 1024.0}, {1.5e5, 2048.0}};
    for (const auto& row : rows)
        EXPECT_EQ(renderOriginStep(row.magnitude), row.step) << row.magnitude;
}

struct OriginRow
{
    const char* name;
    RenderPoint camera, lo, hi;
    RenderPoint origin;
};

TEST(RenderOrigin, FollowsTheBoundsPointNearestTheCamera)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const OriginRow rows[] = {
        // Near the world's origin: the world's origin.
        {"unit scene at the origin", {0.0, 0.6, 1.3}, {-4, -1, -4}, {4, 1, 4}, {0, 0, 0}},
        {"camera and scene within 2^10", {1000.0, 500.0, -1000.0}, {990, 490, -1010}, {1010, 510, -990}, {0, 0, 0}},
        // A camera far from a unit scene at the origin: the scene's nearest point is near it.
        {"camera 1e5 from a scene at the origin", {0.0, 2.2e5, 1.2e5}, {-1, 0, -1}, {1, 1, 1}, {0, 0, 0}},
        // A unit scene at (1e5, 5e4, -1e5) seen from close by: its nearest point, to steps of 1024.
        {"unit scene at 1e5", {1e5, 5e4 + 0.6, -1e5 + 1.3}, {1e5 - 4, 5e4, -1e5 - 4}, {1e5 + 4, 5e4 + 1, -1e5 + 4},
         {100352.0, 50176.0, -100352.0}},
        // The camera inside the bounds: the camera itself, rounded.
        {"camera inside far bounds", {3000.3, -2500.7, 10.0}, {2000, -3000, -10}, {4000, -2000, 20},
         {3008.0, -2496.0, 0.0}},
        // No bounds (an empty scene's box, or one not finite): the camera.
        {"empty bounds", {5000.0, 0.0, 0.0}, {inf, inf, inf}, {-inf, -inf, -inf}, {4992.0, 0.0, 0.0}},
        {"bounds not finite", {0.0, 0.0, 3e4}, {0, 0, -inf}, {1, 1, 1}, {0.0, 0.0, 29952.0}},
    };
    for (const OriginRow& row : rows)
    {
        const RenderPoint o = renderOriginFor(row.camera, row.lo, row.hi);
        expectPoint(o, row.origin.x, row.origin.y, row.origin.z, row.name);
    }
}

TEST(RenderOrigin, SmallCameraMovesKeepTheOrigin)
{
    const RenderPoint lo = {1e5 - 1, 5e4, -1e5 - 1}, hi = {1e5 + 1, 5e4 + 1, -1e5 + 1};
    const RenderPoint first = renderOriginFor({1e5, 5e4 + 2, -1e5 + 3}, lo, hi);
    for (const double d : {0.01, 0.5, 3.0, 20.0})
    {
        const RenderPoint moved = renderOriginFor({1e5 + d, 5e4 + 2 + d, -1e5 + 3 - d}, lo, hi);
        expectPoint(moved, first.x, first.y, first.z, "the camera moved a little");
    }
}

// A point of a unit scene at 1e5 less the origin is the float of its coordinate less the origin,
// exactly: the subtraction the engine sees loses nothing.
TEST(RenderOrigin, SubtractionsNearTheOriginAreExact)
{
    const RenderPoint o = renderOriginFor({1e5, 5e4, -1e5}, {1e5 - 2, 5e4 - 2, -1e5 - 2}, {1e5 + 2, 5e4 + 2, -1e5 + 2});
    for (const float v : {1e5f - 1.9f, 1e5f + 0.007f, 1e5f + 1.3f, 99999.992f})
    {
        const double d = double(v) - o.x;
        EXPECT_EQ(double(float(d)), d) << v;
        EXPECT_EQ(double(float(d)) + o.x, double(v)) << v;
    }
    EXPECT_EQ(double(float(o.x)), o.x);
    EXPECT_EQ(double(float(o.y)), o.y);
    EXPECT_EQ(double(float(o.z)), o.z);
}

TEST(RenderOrigin, MeshesModelledNearTheirOriginKeepTheirData)
{
    expectPoint(rebaseCentre({-1, -1, -1}, {1, 1, 1}), 0, 0, 0, "a unit mesh");
    expectPoint(rebaseCentre({-1000, 0, 0}, {1000, 1, 1}), 0, 0, 0, "a wide mesh about its origin");
    expectPoint(rebaseCentre({1e5 - 4, 5e4, -1e5 - 4}, {1e5 + 4, 5e4 + 1, -1e5 + 4}), 100352.0, 50176.0, -100352.0,
                "a floor modelled at 1e5");
}
}  // namespace
}  // namespace Orvell
