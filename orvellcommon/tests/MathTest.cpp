/*
 * Checks the vector, quaternion, matrix, box, half-float and colour functions against results
 * worked out by hand or known reference values. Bit patterns are compared where float equality
 * would hide a difference, as between +0 and -0, or could not hold, as for NaN. Elsewhere a small
 * tolerance allows for rounding. Several tests give w a conspicuous value to show whether a
 * function ignores, scales or keeps that lane.
 */
#include <orvellcommon/base/Error.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Orvell;

namespace
{
u32 bits(float f)
{
    u32 b;
    // Copying the bytes reads the representation without breaking the aliasing rules, which a
    // pointer cast would do.
    std::memcpy(&b, &f, 4);
    return b;
}

// The tolerance is absolute, so 1e-6 suits values near 1; a tolerance of 0 asks for exact
// equality.
void expectFloat4(const float4& v, float x, float y, float z, float w, float tol = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
    EXPECT_NEAR(v.w, w, tol);
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

TEST(Math, LayoutsMatchTheKernelTypes)
{
    EXPECT_EQ(sizeof(float4), 16u);
    EXPECT_EQ(alignof(float4), 16u);
    EXPECT_EQ(sizeof(float3), 12u);
    EXPECT_EQ(sizeof(float2), 8u);
    EXPECT_EQ(sizeof(int4), 16u);
    EXPECT_EQ(alignof(uint4), 16u);
    EXPECT_EQ(sizeof(u8x4), 4u);
    EXPECT_EQ(sizeof(half4), 8u);
    // Three float4 rows of 16 bytes, not nine packed floats.
    EXPECT_EQ(sizeof(Matrix3x3), 48u);
    EXPECT_EQ(sizeof(Aabb), 32u);
    Aabb b(make_float4(1, 2, 3, 0), make_float4(4, 5, 6, 0));
    // The constructor takes the minimum corner first but memory starts with the maximum, so code
    // reading raw floats meets the 4 before the 1.
    EXPECT_EQ(reinterpret_cast<const float*>(&b)[0], 4.f);  // maximum corner first
}

TEST(Math, NormalizeScalesAllLanesAndKeepsZeroVectors)
{
    // The length comes from x, y and z alone. When it is 0 the vector is returned as it was, with
    // no division.
    expectFloat4(normalize3(make_float4(0, 0, 0, 5)), 0, 0, 0, 5);
    // (3, 0, 4) has length 5, and w is divided by it too: 10 / 5 = 2.
    expectFloat4(normalize3(make_float4(3, 0, 4, 10)), 0.6f, 0, 0.8f, 2);
}

TEST(Math, CrossAndDotIgnoreW)
{
    expectFloat4(cross3(make_float4(1, 0, 0, 7), make_float4(0, 1, 0, 9)), 0, 0, 1, 0);
    // 4 + 10 + 18 = 32; counting w would add another 10000.
    EXPECT_EQ(dot3F4(make_float4(1, 2, 3, 100), make_float4(4, 5, 6, 100)), 32.f);
    EXPECT_EQ(dot4(make_float4(1, 2, 3, 4), make_float4(4, 5, 6, 7)), 60.f);
    EXPECT_EQ(length3(make_float4(3, 4, 0, 9)), 5.f);
}

// The lanes x, y, z come back bit for bit (signed zeros and NaNs too), w is the given value,
// as an assignment to .w would leave them.
TEST(Math, WithWReplacesOnlyW)
{
    // 1e-40f is subnormal and would become 0 if an operation on it flushed such values, so these
    // lanes must be carried over without arithmetic that alters them.
    const float4 cases[] = {make_float4(1.f, -0.f, 3.f, 7.f), make_float4(NaN, -2.5f, -0.f, NaN),
                            make_float4(-1e30f, 1e-40f, std::numeric_limits<float>::infinity(), -0.f)};
    for (const float4& v : cases)
        for (float w : {0.f, -0.f, 1.f, -1.f, NaN})
        {
            float4 expected = v;
            expected.w = w;
            const float4 got = withW(v, w);
            EXPECT_EQ(bits(got.x), bits(expected.x));
            EXPECT_EQ(bits(got.y), bits(expected.y));
            EXPECT_EQ(bits(got.z), bits(expected.z));
            EXPECT_EQ(bits(got.w), bits(expected.w));
        }
}

TEST(Math, LaneOperators)
{
    // Flipping the sign bit of 0 would give -0; the +0 expected here is what 0 - 0 gives.
    const float4 neg = -make_float4(0.f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bits(neg.s[i]), 0u) << "lane " << i << " must stay +0";

    const float4 a = make_float4(1, 2, 3, 4);
    EXPECT_TRUE(isAllTrue(a == make_float4(1, 2, 3, 4)));
    EXPECT_FALSE(isAllTrue(a == make_float4(1, 2, 3, 5)));
    // NaN is unequal even to itself, so comparing a vector with an identical one can still be
    // false.
    EXPECT_FALSE(isAllTrue(make_float4(NaN) == make_float4(NaN)));

    // Lane rule of max/min: b's lane where a lane is NaN or both compare equal.
    const float4 m = max(make_float4(NaN, 1, -0.f, 5), make_float4(2, NaN, 0.f, 3));
    // This follows a > b ? a : b. NaN > 2 is false and gives b's 2, 1 > NaN is false and gives b's
    // NaN, and -0 > 0 is false and gives b's +0. Swapping the arguments therefore changes the
    // result.
    EXPECT_EQ(m.x, 2.f);
    EXPECT_TRUE(std::isnan(m.y));
    EXPECT_EQ(bits(m.z), 0u);
    EXPECT_EQ(m.w, 5.f);
    expectFloat4(min(a, make_float4(2)), 1, 2, 2, 2);

    // Lane x: 1 * 2 - 1 / 2 + 1 = 2.5.
    expectFloat4(a * 2.f - make_float4(1.f) / 2.f + 1.f, 2.5f, 4.5f, 6.5f, 8.5f);
    float4 c = a;
    c *= make_float4(2.f);
    c -= 1.f;
    expectFloat4(c, 1, 3, 5, 7);
    expectFloat4(lerp(make_float4(0), make_float4(10), 0.25f), 2.5f, 2.5f, 2.5f, 2.5f);
    const float2 f2 = 2.f * (make_float2(1, 2) + make_float2(3, 4) - make_float2(1, 1));
    EXPECT_EQ(f2.x, 6.f);
    EXPECT_EQ(f2.y, 10.f);
}

TEST(Math, ScalarHelpers)
{
    // The lower limit is the result for NaN, and also when the limits are reversed, as with 3 and
    // 1 below.
    EXPECT_EQ(clamp(NaN, 0.f, 1.f), 0.f);
    EXPECT_EQ(clamp(5, 3, 1), 3);
    EXPECT_EQ(clamp(0.5f, 0.f, 1.f), 0.5f);
    EXPECT_EQ(max(u64(3), u64(9)), 9u);
    EXPECT_EQ(min(-2.0, 4.0), -2.0);
    const float x = 1.1f;
    // Compared exactly, so the square must equal a single rounded multiplication.
    EXPECT_EQ(powi(x, 2), x * x);
    EXPECT_FLOAT_EQ(powi(2.f, 3), 8.f);
}

TEST(Math, BoxesGrowOnXyzOnly)
{
    Aabb b;
    // An empty box is inverted, its maximum below its minimum, so the first point included sets
    // both corners.
    b.setEmpty();
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(b.m_max.s[i], b.m_min.s[i]);
    b.includePoint(make_float4(1, 2, 3, 99));
    // The point's w of 99 is ignored, and w keeps the starting values of the empty box.
    expectFloat4(b.m_max, 1, 2, 3, -FLT_MAX, 0);
    expectFloat4(b.m_min, 1, 2, 3, FLT_MAX, 0);
    b.includeAabb(Aabb(make_float4(-1, 0, 0, 0), make_float4(0, 4, 3, 0)));
    // The union runs from -1 to 1 in x, 0 to 4 in y and 0 to 3 in z.
    const float4 extent = b.getExtent(), center = b.getCenter();
    EXPECT_EQ(extent.x, 2.f);
    EXPECT_EQ(extent.y, 4.f);
    EXPECT_EQ(extent.z, 3.f);
    EXPECT_EQ(center.x, 0.f);
    EXPECT_EQ(center.y, 2.f);
    EXPECT_EQ(center.z, 1.5f);

    struct Case
    {
        float ex, ey, ez;
        int axis;
    };
    // Ties go to the lower axis: extents 2, 2, 1 give axis 0 and 1, 2, 2 give axis 1.
    for (const Case& c : {Case{2, 2, 1, 0}, Case{1, 2, 2, 1}, Case{1, 1, 1, 0}, Case{1, 2, 3, 2}})
        EXPECT_EQ(Aabb(make_float4(0), make_float4(c.ex, c.ey, c.ez, 0)).getMaxExtentAxis(), c.axis);
}

TEST(Math, QuaternionsRotate)
{
    const float pi = 3.14159265358979f;
    // The axis has length 2, so qtSet must normalise it for this to be a pure quarter turn.
    const Quaternion q = qtSet(make_float4(0, 0, 2, 0), pi / 2);
    expectFloat4(qtRotate(q, make_float4(1, 0, 0, 0)), 0, 1, 0, 0);
    expectFloat4(qtInvRotate(q, make_float4(0, 1, 0, 0)), 1, 0, 0, 0);
    // A zero axis leaves x, y and z at 0 instead of producing NaN; only the cosine of the half
    // angle remains.
    expectFloat4(qtSet(make_float4(0), pi), 0, 0, 0, std::cos(pi / 2));
    // Only x, y and z change sign, with no division by the squared length of 30, so this is a true
    // inverse for unit quaternions alone.
    expectFloat4(qtInvert(make_float4(1, 2, 3, 4)), -1, -2, -3, 4);
    // Two quarter turns about z are a half turn.
    expectFloat4(qtRotate(qtMul(q, q), make_float4(1, 0, 0, 0)), -1, 0, 0, 0);

    const Matrix3x3 m = qtGetRotationMatrix(q);
    const float4 v = make_float4(0.3f, -0.7f, 0.2f, 0);
    const float4 r = qtRotate(q, v);
    // A row-by-row product with the matrix must agree with rotating by the quaternion directly; a
    // transposed matrix would turn the other way and fail.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dot3F4(m.m_row[i], v), r.s[i], 1e-6f);
}

TEST(Math, MatrixInverseAndSingularMatrix)
{
    Matrix3x3 m;
    m.m_row[0] = make_float4(2, 0, 0, 0);
    m.m_row[1] = make_float4(0, 4, 1, 0);
    m.m_row[2] = make_float4(0, 0, 0.5f, 0);
    // The lower right block (4, 1; 0, 0.5) has determinant 2, so its inverse is (0.5, -1; 0, 4) /
    // 2 = (0.25, -0.5; 0, 2).
    const Matrix3x3 inv = mtInvert(m);
    expectFloat4(inv.m_row[0], 0.5f, 0, 0, 0);
    expectFloat4(inv.m_row[1], 0, 0.25f, -0.5f, 0);
    expectFloat4(inv.m_row[2], 0, 0, 2, 0);

    // A zero row makes the determinant exactly 0, which mtInvert rejects by throwing.
    m.m_row[2] = make_float4(0, 0, 0, 0);
    try
    {
        mtInvert(m);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_NE(std::string(getLastErrorMessage()).find("\"(det != 0)\""), std::string::npos);
    }
}

TEST(Math, HalfConversions)
{
    struct Case
    {
        float f;
        u16 pattern;
    };
    // Half of the smallest subnormal half, 2^-24. The tie rounds to even, which is zero, and the
    // sign is kept.
    const float tiny = std::ldexp(1.f, -25);
    // 65504 is the largest finite half. 65520 lies midway between it and 65536 and rounds up to
    // infinity.
    for (const Case& c : {Case{-0.f, 0x8000}, Case{65504.f, 0x7BFF}, Case{65520.f, 0x7C00}, Case{1.f, 0x3C00},
                          Case{tiny, 0x0000}, Case{-tiny, 0x8000}})
        EXPECT_EQ(floatToHalf(c.f).bits(), c.pattern) << c.f;
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NaN))));
    // The counter is wider than 16 bits because a u16 could never reach 0x10000 and the loop would
    // not end.
    for (u32 p = 0; p < 0x10000; ++p)
    {
        half h;
        h.setBits(static_cast<u16>(p));
        // Bit equality is required of every pattern except NaNs, infinities and subnormals
        // included.
        if (!h.isNan())
        {
            ASSERT_EQ(floatToHalf(halfToFloat(h)).bits(), p);
        }
    }
    const half4 h4 = make_half4(0.5f, 1.f, 2.f, -3.f);
    EXPECT_EQ(halfToFloat(h4.w), -3.f);
}

TEST(Color, ColourMatchingTableCheckValues)
{
    const double(*t)[3] = getCie1931Table();
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < CIE_TABLE_SIZE; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += t[i][c];
    // A single changed entry shifts its column's sum far beyond this tolerance, so the sums guard
    // the rows not checked one by one.
    EXPECT_NEAR(sum[0], 21.3714, 1e-9);
    EXPECT_NEAR(sum[1], 21.3711, 1e-9);
    EXPECT_NEAR(sum[2], 21.3715, 1e-9);
    EXPECT_EQ(t[0][0], 0.0014);
    EXPECT_EQ(t[0][2], 0.0065);
    // Rows are 5 nm apart starting at 380 nm: 380 + 35 * 5 = 555.
    EXPECT_EQ(t[35][0], 0.5121);  // 555 nm
    EXPECT_EQ(t[35][1], 1.0);
    EXPECT_EQ(t[44][0], 1.0622);  // 600 nm: peak of x
    EXPECT_EQ(t[13][2], 1.7826);  // 445 nm: peak of z
    EXPECT_EQ(t[80][0] + t[80][1] + t[80][2], 0.0);
}

TEST(Color, BlackBodyColours)
{
    const float4 k0 = kelvinToRgb(0.f);
    expectFloat4(k0, 0, 0, 0, 0, 0);
    const float4 k1000 = kelvinToRgb(1000.f);
    EXPECT_EQ(k1000.z, 0.f);
    EXPECT_GT(k1000.x, 0.f);
    const float4 k6500 = kelvinToRgb(6500.f);
    // The third argument is an absolute bound, so it is scaled to 1% of the expected value.
    EXPECT_NEAR(k6500.x, 1.47e7f, 0.01f * 1.47e7f);
    EXPECT_NEAR(k6500.y, 1.39e7f, 0.01f * 1.39e7f);
    EXPECT_NEAR(k6500.z, 1.46e7f, 0.01f * 1.46e7f);
    EXPECT_EQ(k6500.w, 0.f);
    // The w of 5 must not count; the three weights add up to 1.
    EXPECT_FLOAT_EQ(luminance(make_float4(1, 1, 1, 5)), 0.299f + 0.587f + 0.114f);
}

TEST(Color, RgbXyzMatricesOfSrgb)
{
    const float2 r = make_float2(0.64f, 0.33f), g = make_float2(0.30f, 0.60f), b = make_float2(0.15f, 0.06f);
    const float2 d65 = make_float2(0.3127f, 0.3290f);
    const Matrix3x3 m = calcMatrixRgb2Xyz(r, g, b, d65);
    const float expected[3][3] = {{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m_row[i].s[j], expected[i][j], 2e-4f) << i << "," << j;

    // XYZ -> RGB maps the white point to (1, 1, 1).
    const Matrix3x3 inv = calcMatrixXyz2Rgb(r, g, b, d65);
    // The chromaticity (x, y) is turned into XYZ with Y = 1, as X = x / y and Z = (1 - x - y) / y.
    const float4 white = make_float4(0.3127f / 0.3290f, 1.f, (1.f - 0.3127f - 0.3290f) / 0.3290f, 0.f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dot3F4(inv.m_row[i], white), 1.f, 1e-4f);
}

TEST(Color, DegenerateWhitePointIsMovedInsideThePrimaries)
{
    const float2 r = make_float2(0.64f, 0.33f), g = make_float2(0.30f, 0.60f), b = make_float2(0.15f, 0.06f);
    // With the white point on the red primary, green and blue would get zero weight and the matrix
    // would have no inverse.
    const Matrix3x3 got = calcMatrixXyz2Rgb(r, g, b, r);
    // The weights add up to 1 and are all positive, so the moved point lies strictly inside the
    // triangle of primaries, close to red.
    const float2 adjusted = r * 0.9985f + g * 0.0005f + b * 0.001f;
    // Green and blue have tiny weights here, so some entries of the inverse are large; the
    // comparison below therefore uses a relative bound plus a small absolute one.
    const Matrix3x3 expected = mtInvert(calcMatrixRgb2Xyz(r, g, b, adjusted));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got.m_row[i].s[j], expected.m_row[i].s[j], 1e-3f * std::fabs(expected.m_row[i].s[j]) + 1e-4f);
    EXPECT_FALSE(std::isnan(got.m_row[0].x));
}
