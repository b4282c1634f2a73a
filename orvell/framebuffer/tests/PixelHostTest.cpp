// The host build of the pixel accumulation helpers: the same results as the kernels' tests.
#include <orvell/ClKernels/host/PixelKernel.h>

#include "HalfSumCases.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using namespace Orvell;

// Each channel is judged on its own: the NaN in x and the infinity in z leave those at 1, while y
// becomes 1 + 1 = 2 and w becomes 1 + 2 = 3.
TEST(PixelHostBuild, AccSkipsNonFiniteChannels)
{
    const float inf = std::numeric_limits<float>::infinity();
    float4 px(1.f, 1.f, 1.f, 1.f);
    cl::acc(&px, 0, float4(std::nanf(""), 1.f, inf, 2.f));
    EXPECT_EQ(px.x, 1.f);
    EXPECT_EQ(px.y, 2.f);
    EXPECT_EQ(px.z, 1.f);
    EXPECT_EQ(px.w, 3.f);
    // The 100 in w is far from any expected value, so it would show at once if accXYZ touched the
    // weight.
    cl::accXYZ(&px, 0, float4(1.f, 1.f, 1.f, 100.f));
    cl::accW(&px, 0, 0.5f);
    EXPECT_EQ(px.x, 2.f);
    EXPECT_EQ(px.w, 3.5f);  // accXYZ leaves the weight alone
}

TEST(PixelHostBuild, SumLandingOnFloatMaxIsDropped)
{
    struct Case
    {
        float start, add, expected;
    };
    const float half = FLT_MAX / 2.f;
    // The first sum, half + half, is exactly FLT_MAX and must leave the start value in place. The
    // last case starts at FLT_MAX and adds zero, so the stored value stays the same whether the
    // sum is written or dropped.
    const Case cases[] = {{half, half, half}, {1.f, 2.f, 3.f}, {FLT_MAX, 0.f, FLT_MAX}};
    for (const Case& c : cases)
    {
        float v = c.start;
        cl::AtomicAddF(&v, c.add);
        EXPECT_EQ(v, c.expected) << c.start << " + " << c.add;
    }
}

TEST(PixelHostBuild, HalfPixelsAddPerChannel)
{
    std::vector<half4> px(4, make_half4(1.f, 1.f, 1.f, 1.f));
    half* h = &px[0].x;
    // Halves just above 1 are 1/1024 apart, so 1 + 1/2048 lies midway between two of them and
    // tests the rounding of writeHalf4.
    const float4 f(0.5f, 2.f, 1.f + 1.f / 2048.f, 3.f);
    cl::writeHalf4(h, 0, f);
    cl::accHalf4(h, 1, f);
    cl::accHalf4xyz(h, 2, f);
    cl::accHalf4w(h, 3, 2.f);
    auto v = [](half x) { return halfToFloat(x); };
    EXPECT_EQ(v(px[0].x), 0.5f);
    EXPECT_EQ(v(px[0].z), 1.f);  // tie rounds to even
    EXPECT_EQ(v(px[0].w), 3.f);
    EXPECT_EQ(v(px[1].x), 1.5f);
    EXPECT_EQ(v(px[1].w), 4.f);
    EXPECT_EQ(v(px[2].y), 3.f);
    EXPECT_EQ(v(px[2].w), 1.f);
    EXPECT_EQ(v(px[3].x), 1.f);
    EXPECT_EQ(v(px[3].w), 3.f);
}

TEST(PixelHostBuild, HalfSumsPastTheHalfRangeStayFinite)
{
    for (const halfsums::Case& c : halfsums::kCases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.add);
        // Pixel 0 through accHalf4, 1 through accHalf4xyz, 2 through accHalf4w.
        std::vector<half4> px(3, make_half4(c.start, c.start, c.start, c.start));
        half* h = &px[0].x;
        const float4 f(c.add, c.add, c.add, c.add);
        cl::accHalf4(h, 0, f);
        cl::accHalf4xyz(h, 1, f);
        cl::accHalf4w(h, 2, c.add);
        halfsums::expectSums(px.data(), c);
    }
}
