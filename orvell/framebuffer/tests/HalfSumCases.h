#pragma once
// Sums into half pixels that the kernels' and the host build's tests both check: a channel that
// holds `start` gets `add`; the stored half reads `expected`. Past the half range a sum holds the
// largest finite half of its sign, and a non-finite addition adds nothing.

#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Orvell
{
namespace halfsums
{
struct Case
{
    float start, add, expected;
};

inline const Case kCases[] = {
    {1.f, 2.f, 3.f},
    {60000.f, 10000.f, 65504.f},
    {-60000.f, -10000.f, -65504.f},
    {65504.f, 65504.f, 65504.f},
    {0.f, 65520.f, 65504.f},  // the first sum that rounds past the largest half
    {0.f, 1e5f, 65504.f},     // a first hit's position 1e5 from the origin
    {1.f, std::numeric_limits<float>::infinity(), 1.f},
    {1.f, std::nanf(""), 1.f},
};

// The three pixels after the sums of one case: pixel 0 summed through accHalf4, 1 through
// accHalf4xyz (its w untouched), 2 through accHalf4w (its x untouched).
inline void expectSums(const half4* px, const Case& c)
{
    auto v = [](half x) { return halfToFloat(x); };
    EXPECT_EQ(v(px[0].x), c.expected);
    EXPECT_EQ(v(px[0].w), c.expected);
    EXPECT_EQ(v(px[1].z), c.expected);
    EXPECT_EQ(v(px[1].w), c.start);
    EXPECT_EQ(v(px[2].x), c.start);
    EXPECT_EQ(v(px[2].w), c.expected);
}
}  // namespace halfsums
}  // namespace Orvell
