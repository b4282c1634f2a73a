// The host versions of the kernel built-ins (ClKernels/host/ClHostBuiltins.h), with the
// behaviour they have on purpose where it differs from the kernel language.
#include <orvell/ClKernels/host/ClHostShim.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace Orvell;
namespace oc = Orvell::cl;

namespace
{
// Exact compare per lane. EXPECT does not stop the test, so a bad call reports each lane that
// differs, but at a line in this helper and not at the caller.
void expectLanes(const int4& v, int x, int y, int z, int w)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

// Each lane may be off by up to 4 units in the last place. A NaN lane would never match, even
// against NaN, and -0.f passes as 0.f.
void expectLanes(const float4& v, float x, float y, float z, float w)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
    EXPECT_FLOAT_EQ(v.w, w);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

TEST(HostBuiltins, RelationalsAndSelection)
{
    // Tolerant equality: 5e-5 apart is equal, 2e-4 apart is not; isnotequal is the complement.
    expectLanes(oc::isequal(float4(0.1f, 0.f, 0.f, 0.f), float4(0.10005f, 0.f, 0.f, 0.f)), -1, -1, -1, -1);
    expectLanes(oc::isequal(float4(0.1f, 0.f, 0.f, kNaN), float4(0.1002f, 0.f, 0.f, 0.f)), 0, -1, -1, 0);
    expectLanes(oc::isnotequal(float4(0.1f, 0.f, 0.f, kNaN), float4(0.1002f, 0.f, 0.f, 0.f)), -1, 0, 0, -1);
    const int2 ne = oc::isnotequal(float2{1.f, 2.f}, float2{1.00001f, 3.f});
    EXPECT_EQ(ne.x, 0);
    EXPECT_EQ(ne.y, -1);
    // Exact comparisons; a NaN lane is false.
    const float4 a(1.f, 2.f, kNaN, 4.f), b(2.f, 2.f, 2.f, 3.f);
    expectLanes(oc::isgreater(a, b), 0, 0, 0, -1);
    expectLanes(oc::isgreaterequal(a, b), 0, -1, 0, -1);
    expectLanes(oc::isless(a, b), -1, 0, 0, 0);
    expectLanes(oc::islessequal(a, b), -1, -1, 0, 0);
    expectLanes(oc::isless(float4(1.f), float4(1.00001f)), -1, -1, -1, -1);

    const float4 x(1.f, 2.f, 3.f, 4.f), y(5.f, 6.f, 7.f, 8.f);
    expectLanes(oc::select(x, y, int4{-1, 0, -1, 0}), 5.f, 2.f, 7.f, 4.f);
    // Bit-wise: a mask of 1 takes only the lowest bit from b.
    const float4 s = oc::select(float4(0.f), float4(1.f), int4{1, 0, 0, 0});
    // 1.f is 0x3f800000 with its lowest bit clear, so the lane stays 0.f. Choosing whole lanes by
    // a non-zero mask would give 1.f.
    EXPECT_EQ(oc::as_uint(s.x), oc::as_uint(1.f) & 1u);

    EXPECT_EQ(oc::any(int4{0, 0, -1, 0}), 1);
    EXPECT_EQ(oc::any(int4{0, 0, 0, 0}), 0);
    EXPECT_EQ(oc::any(int4{0x80, 0, 0, 0}), 1);  // a byte with its top bit set
    // None of these lanes sets the top bit of a byte, so the result is 0 although each lane is
    // non-zero. any() tests masks, not plain non-zero values.
    EXPECT_EQ(oc::any(int4{0x7f, 1, 2, 3}), 0);
    EXPECT_EQ(oc::all(int4{-1, -1, -1, -1}), 1);
    EXPECT_EQ(oc::all(int4{-1, -1, 0, -1}), 0);
}

TEST(HostBuiltins, LaneWiseArithmetic)
{
    // fract keeps the sign of x.
    float whole = 0.f;
    // The whole part is cut towards zero: -1.25 splits into -1 and -0.25. A split based on floor
    // would give -2 and 0.75.
    EXPECT_FLOAT_EQ(oc::fract(-1.25f, &whole), -0.25f);
    EXPECT_EQ(whole, -1.f);
    EXPECT_FLOAT_EQ(oc::fract(1.25f, &whole), 0.25f);
    EXPECT_EQ(whole, 1.f);
    float4 whole4;
    expectLanes(oc::fract(float4(-1.25f, 2.5f, 0.f, -0.5f), &whole4), -0.25f, 0.5f, 0.f, -0.5f);
    expectLanes(whole4, -1.f, 2.f, 0.f, 0.f);

    // clamp: lo > hi gives lo, a NaN lane gives lo.
    expectLanes(oc::clamp(float4(0.5f, -3.f, 7.f, kNaN), float4(2.f), float4(1.f)), 2.f, 2.f, 2.f, 2.f);
    expectLanes(oc::clamp(float4(0.5f, -3.f, 7.f, kNaN), 0.f, 1.f), 0.5f, 0.f, 1.f, 0.f);

    EXPECT_EQ(oc::sign(-0.f), 0.f);
    EXPECT_EQ(oc::sign(kNaN), 0.f);
    expectLanes(oc::sign(float4(2.f, -3.f, 0.f, -1.f)), 1.f, -1.f, 0.f, -1.f);

    // The first argument is the edge. A value on the edge gives 1, and so does a NaN edge, because
    // the result is 0 just where the value compares below the edge.
    expectLanes(oc::step(float4(0.5f, 1.f, 2.f, kNaN), float4(1.f, 1.f, 1.f, 0.f)), 1.f, 1.f, 0.f, 1.f);
    // At 0.25 the curve t * t * (3 - 2 * t) gives 0.0625 * 2.5 = 0.15625. Outside the edges the
    // result stays at 0 or 1.
    expectLanes(oc::smoothstep(float4(0.f), float4(1.f), float4(-1.f, 0.25f, 0.5f, 2.f)), 0.f, 0.15625f, 0.5f, 1.f);

    expectLanes(oc::round(float4(0.5f, -0.5f, 2.5f, -1.4f)), 1.f, -1.f, 3.f, -1.f);
    expectLanes(oc::pow(float4(2.f, 4.f, 9.f, 10.f), 0.5f), std::sqrt(2.f), 2.f, 3.f, std::sqrt(10.f));
    expectLanes(oc::pow(float4(2.f, 3.f, 1.f, 0.f), float4(3.f, 2.f, 7.f, 1.f)), 8.f, 9.f, 1.f, 0.f);
    expectLanes(oc::max(float4(1.f, 5.f, -2.f, 0.f), 2.f), 2.f, 5.f, 2.f, 2.f);
    expectLanes(oc::min(float4(1.f, 5.f, -2.f, 0.f), 2.f), 1.f, 2.f, -2.f, 0.f);
    EXPECT_EQ(oc::max(3.f, -1.f), 3.f);
    EXPECT_EQ(oc::min(3, -1), -1);
    EXPECT_FLOAT_EQ(oc::mix(1.f, 3.f, 0.25f), 1.5f);
    const float2 m = oc::mix(float2{0.f, 10.f}, float2{4.f, 20.f}, 0.5f);
    EXPECT_FLOAT_EQ(m.x, 2.f);
    EXPECT_FLOAT_EQ(m.y, 15.f);
}

TEST(HostBuiltins, Conversions)
{
    // -1.5 is cut to -1 and then wraps to 2^32 - 1. A plain C++ cast of this negative float to
    // unsigned is undefined.
    EXPECT_EQ(oc::convert_uint(-1.5f), 4294967295u);
    EXPECT_EQ(oc::convert_uint(3.9f), 3u);
    expectLanes(oc::convert_int4(float4(1.9f, -1.9f, 0.5f, -0.5f)), 1, -1, 0, 0);
    expectLanes(oc::convert_float4(int4{1, -2, 3, -2147483647 - 1}), 1.f, -2.f, 3.f, -2147483648.f);
    EXPECT_EQ(oc::convert_int(std::uint16_t(65535)), 65535);
    // Out of range and NaN give INT_MIN, as the processor does.
    EXPECT_EQ(oc::convert_int(kNaN), std::numeric_limits<int>::min());
    EXPECT_EQ(oc::convert_int(3e9f), std::numeric_limits<int>::min());
    const float2 f2 = oc::convert_float2(int2{-3, 4});
    EXPECT_EQ(f2.x, -3.f);
    EXPECT_EQ(f2.y, 4.f);
}

TEST(HostBuiltins, GeometryLoadsAndMatrices)
{
    // A zero vector comes back as zero, not as the NaN of a division by zero length.
    expectLanes(oc::normalize(float4(0.f)), 0.f, 0.f, 0.f, 0.f);
    expectLanes(oc::normalize(float4(0.f, 3.f, 0.f, 4.f)), 0.f, 0.6f, 0.f, 0.8f);
    EXPECT_EQ(oc::length(float2{0.f, 0.f}), 0.f);
    EXPECT_FLOAT_EQ(oc::length(float2{3.f, 4.f}), 5.f);
    EXPECT_FLOAT_EQ(oc::length(float4(1.f, 1.f, 1.f, 1.f)), 2.f);
    EXPECT_FLOAT_EQ(oc::dot(float2{1.f, 2.f}, float2{3.f, -4.f}), -5.f);
    const float2 f = oc::fabs(float2{-1.f, 2.f});
    EXPECT_EQ(f.x, 1.f);
    EXPECT_EQ(f.y, 2.f);

    expectLanes(oc::shuffle(float4(1.f, 2.f, 3.f, 4.f), uint4{3, 0, 0, 2}), 4.f, 1.f, 1.f, 3.f);
    const float data[] = {0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f};
    // The offset counts groups of four elements: 1 from data + 1 starts at data[5].
    expectLanes(oc::vload4(1, data + 1), 5.f, 6.f, 7.f, 8.f);  // unaligned
    const unsigned words[] = {9, 8, 7, 6, 5, 4, 3, 2};
    const uint4 w = oc::vload4(1, words);
    EXPECT_EQ(w.x, 5u);
    EXPECT_EQ(w.w, 2u);

    // mt2Set takes rows. Transposed, (1, 2), (3, 4) becomes (1, 3), (2, 4). Projecting (1, -1)
    // gives 1 - 2 = -1 and 3 - 4 = -1.
    const oc::Matrix2x2 mt = oc::mt2Set(float2{1.f, 2.f}, float2{3.f, 4.f});
    const oc::Matrix2x2 t = oc::mt2Transpose(mt);
    EXPECT_EQ(t.m_row[0].y, 3.f);
    EXPECT_EQ(t.m_row[1].x, 2.f);
    const float2 p = oc::mt2Project(mt, float2{1.f, -1.f});
    EXPECT_EQ(p.x, -1.f);
    EXPECT_EQ(p.y, -1.f);

    // The quaternion holds half the angle: for pi, sin(pi / 2) = 1 goes to z and cos(pi / 2) = 0
    // to w. Pi as a float leaves w a few 1e-8 from zero, hence the absolute tolerance.
    const Quaternion q = oc::qtSetZ(3.14159265f);
    EXPECT_NEAR(q.x, 0.f, 1e-7f);
    EXPECT_NEAR(q.y, 0.f, 1e-7f);
    EXPECT_NEAR(q.z, 1.f, 1e-7f);
    EXPECT_NEAR(q.w, 0.f, 1e-7f);
    const Quaternion qx = oc::qtSetX(3.14159265f / 2.f);
    EXPECT_FLOAT_EQ(qx.x, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(qx.w, std::sqrt(0.5f));
}

TEST(HostBuiltins, VectorOperators)
{
    using namespace Orvell::cl;
    const float2 a{1.f, 2.f}, b{3.f, 4.f};
    const float2 prod = a * b;
    EXPECT_EQ(prod.x, 3.f);
    EXPECT_EQ(prod.y, 8.f);
    const float2 d = 1.f / a;
    EXPECT_EQ(d.y, 0.5f);
    const float2 s = a - 1.f;
    EXPECT_EQ(s.x, 0.f);
    float2 c = a;
    c += b;
    c -= float2{1.f, 1.f};
    c *= b;
    // (1, 2) + (3, 4) = (4, 6), less (1, 1) = (3, 5), times (3, 4) = (9, 20).
    EXPECT_EQ(c.x, 9.f);
    EXPECT_EQ(c.y, 20.f);
    const int4 big{2147483647, 1, -1, 0};
    expectLanes(big + int4{1, 1, 1, 1}, -2147483647 - 1, 2, 0, 1);  // wraps around
    const int2 i2 = int2{1, 2} + int2{3, 4};
    EXPECT_EQ(i2.y, 6);
    expectLanes(int4{12, 10, -1, 0} & int4{10, 6, 5, 3}, 8, 2, 5, 0);
    expectLanes(int4{12, 10, -1, 0} | int4{10, 6, 5, 3}, 14, 14, -1, 3);
    expectLanes(int4{12, 10, -1, 0} ^ int4{10, 6, 5, 3}, 6, 12, -6, 3);
    // A zero lane gives 1, not the -1 of the comparisons, so any() is 0 for such a mask and
    // select() would take a single bit by it.
    expectLanes(!int4{0, 5, -1, 0}, 1, 0, 0, 1);
}
