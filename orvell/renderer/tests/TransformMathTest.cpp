// Splitting transforms, determinant, inverse and axis-angle rotations.

#include <orvell/renderer/TransformMath.h>

#include <gtest/gtest.h>

#include <cmath>

namespace VelkorLumetra
{
namespace
{
// Receives the five outputs of decomposeTransform in its argument order, so a test can reuse one
// object across splits or preload it to see whether a refused split writes to it.
struct Parts
{
    float3 t, s, sh, r, p;
};

bool split(const matrix& m, Parts& out)
{
    return decomposeTransform(m, out.t, out.s, out.sh, out.r, out.p);
}

// Compares with an absolute tolerance of 1e-5 and ignores w, so a test that cares about w has to
// check it separately.
void expectXyz(const float3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

// Row-vector convention: a point p maps to p * M.
matrix multiply(const matrix& a, const matrix& b)
{
    // With row vectors p * (a * b) equals (p * a) * b, so the left factor acts first:
    // multiply(scale, rz) scales and then rotates.
    matrix c;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            c.m[i][j] = s;
        }
    return c;
}

TEST(TransformMathTest, IdentityAndScaleWithTranslation)
{
    Parts d;
    // A default-constructed matrix has to be the identity; later tests rely on that when they
    // change single elements of one.
    ASSERT_TRUE(split(matrix(), d));
    expectXyz(d.t, 0, 0, 0, "t");
    expectXyz(d.s, 1, 1, 1, "s");
    expectXyz(d.sh, 0, 0, 0, "shear");
    expectXyz(d.r, 0, 0, 0, "r");
    EXPECT_EQ(d.p.w, 0.0f);

    // Elements are given row by row, so the translation (1, 2, 3) sits in the fourth row, as the
    // row-vector convention requires.
    const matrix m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
    ASSERT_TRUE(split(m, d));
    expectXyz(d.s, 2, 2, 2, "s");
    expectXyz(d.t, 1, 2, 3, "t");
}

TEST(TransformMathTest, ZeroCornerIsRefusedAndLeavesTheOutputs)
{
    matrix m;
    m.m[3][3] = 0.0f;
    Parts d;
    // The sevens are a marker: if the split wrote t before testing the corner element, they would
    // be gone after the refusal.
    d.t = float3(7, 7, 7, 7);
    EXPECT_FALSE(split(m, d));
    expectXyz(d.t, 7, 7, 7, "untouched");
}

// A zero 3x3 block still counts as a successful split, with zero scale and zero angles.
// splitLinear differs: it returns false for a singular block.
TEST(TransformMathTest, SingularBlockGivesZeroScaleAndTheTranslation)
{
    const matrix m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 1);
    Parts d;
    ASSERT_TRUE(split(m, d));
    expectXyz(d.s, 0, 0, 0, "s");
    expectXyz(d.t, 4, 5, 6, "t");
    expectXyz(d.r, 0, 0, 0, "r");
}

// The split cannot tell which axis was mirrored, so a negative determinant puts the sign on all
// three scales. Here diag(-1, 1, 1) is -1 times diag(1, -1, -1), and that second factor is a half
// turn about x.
TEST(TransformMathTest, MirroredAxisNegatesEveryScale)
{
    const matrix m(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    Parts d;
    ASSERT_TRUE(split(m, d));
    expectXyz(d.s, -1, -1, -1, "s");
}

TEST(TransformMathTest, RotationAnglesAreRecovered)
{
    // Rotation of 0.5 radians about z (row vectors): x axis goes to (cos, sin, 0).
    const float a = 0.5f;
    const matrix rz(std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    Parts d;
    ASSERT_TRUE(split(rz, d));
    expectXyz(d.r, 0, 0, a, "about z");
    const float b = 0.3f;
    const matrix rx(1, 0, 0, 0, 0, std::cos(b), std::sin(b), 0, 0, -std::sin(b), std::cos(b), 0, 0, 0, 0, 1);
    ASSERT_TRUE(split(rx, d));
    expectXyz(d.r, b, 0, 0, "about x");
    // The scale is the left factor, so it only stretches the rows of rz: row 0 becomes 3 * (cos a,
    // sin a, 0), of length 3. The rows stay perpendicular, which lets scale and angle come back
    // exactly as they went in.
    const matrix scaled = multiply(matrix(3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1), rz);
    ASSERT_TRUE(split(scaled, d));
    expectXyz(d.s, 3, 1, 2, "scale before rotation");
    expectXyz(d.r, 0, 0, a, "rotation after scale");
}

TEST(TransformMathTest, PerspectiveIsSeparated)
{
    // The whole 4x4 determinant is 1 - 0.5 * 2 = 0 here, yet the split must succeed, so a refusal
    // cannot rest on that determinant.
    matrix m;
    m.m[0][3] = 0.5f;
    m.m[3][0] = 2.0f;
    Parts d;
    ASSERT_TRUE(split(m, d));
    EXPECT_NEAR(d.p.x, 0.5f, 1e-6f);
    EXPECT_EQ(d.p.w, 0.0f);
    expectXyz(d.t, 2, 0, 0, "t");
    expectXyz(d.s, 1, 1, 1, "s");
}

TEST(TransformMathTest, DeterminantAndInverse)
{
    const matrix diag(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(determinant(diag), 64.0f);
    const matrix inv = inverse(diag);
    EXPECT_FLOAT_EQ(inv.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(inv.m[1][1], 0.25f);
    EXPECT_FLOAT_EQ(inv.m[2][2], 0.125f);
    EXPECT_FLOAT_EQ(inv.m[3][3], 1.0f);

    // The determinant is 8 and the last column is not (0, 0, 0, 1), so an inverse that assumed an
    // affine matrix would fail the product check.
    const matrix m(1, 2, 0, 1, 0, 1, 3, 0, 4, 0, 1, 2, 1, 1, 1, 1);
    const matrix product = multiply(m, inverse(m));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
    // Two equal rows make the matrix singular. The inverse then falls back to the identity,
    // compared exactly because its elements are constants and not results of a division.
    const matrix twoEqualRows(1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(determinant(twoEqualRows), 0.0f);
    const matrix id = inverse(twoEqualRows);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(id.m[i][j], i == j ? 1.0f : 0.0f);
}

// A point (row vector, w 0) turned by the quaternion (x, y, z, w) of the column-vector form.
float3 rotated(const float3& q, const float3& v)
{
    // Computes v + 2 * (w * u + q x u) with u = q x v, which is a rotation only for a unit
    // quaternion. For q = (0, 0, 1, 0) and v = (1, 0, 0), u is (0, 1, 0), uu is (-1, 0, 0) and the
    // result is (-1, 0, 0), a half turn about z.
    const float3 u(q.y * v.z - q.z * v.y, q.z * v.x - q.x * v.z, q.x * v.y - q.y * v.x, 0.0f);
    const float3 uu(q.y * u.z - q.z * u.y, q.z * u.x - q.x * u.z, q.x * u.y - q.y * u.x, 0.0f);
    return float3(v.x + 2.0f * (q.w * u.x + uu.x), v.y + 2.0f * (q.w * u.y + uu.y), v.z + 2.0f * (q.w * u.z + uu.z),
                  0.0f);
}

TEST(TransformMathTest, AnyLinearPartSplitsIntoTurnScaleTurn)
{
    struct Case
    {
        const char* what;
        matrix m;
    };
    // A proper rotation with short decimals: each row has length 1 (0.1296 + 0.2304 + 0.64), the
    // rows are perpendicular and the determinant is 1.
    const matrix turn(0.36f, 0.48f, -0.8f, 0, -0.8f, 0.6f, 0, 0, 0.48f, 0.64f, 0.6f, 0, 0, 0, 0, 1);
    const Case cases[] = {
        {"shear x += 0.8 y", matrix(1, 0, 0, 0, 0.8f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"scale across turned axes", multiply(turn, matrix(0.6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.4f, 0, 0, 0, 0, 1))},
        {"mirrored shear", matrix(-1, 0, 0, 0, 0.5f, 1, 0.3f, 0, 0, 0, 2, 0, 0, 0, 0, 1)},
        {"turn and scale", multiply(matrix(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1), turn)},
        {"element 15 not 1", matrix(2, 0, 0, 0, 1.6f, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        float3 local, scale, q;
        ASSERT_TRUE(splitLinear(c.m, local, scale, q));
        EXPECT_NEAR(local.x * local.x + local.y * local.y + local.z * local.z + local.w * local.w, 1.0f, 1e-5f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        // Every axis lands where the matrix puts it: local turn, scale, turn.
        for (int row = 0; row < 3; ++row)
        {
            const float3 axis(row == 0 ? 1.0f : 0.0f, row == 1 ? 1.0f : 0.0f, row == 2 ? 1.0f : 0.0f, 0.0f);
            float3 v = rotated(local, axis);
            v = float3(v.x * scale.x, v.y * scale.y, v.z * scale.z, 0.0f);
            v = rotated(q, v);
            // The linear part is taken relative to the corner element. In the last case dividing
            // by 2 gives the rows (1, 0, 0), (0.8, 1, 0), (0, 0, 1), the same shear as in the
            // first case.
            const float w = c.m.m[3][3];
            expectXyz(v, c.m.m[row][0] / w, c.m.m[row][1] / w, c.m.m[row][2] / w, "axis");
        }
        // The corner element is positive in every case and the rest of the last column is zero, so
        // the 4x4 determinant has the sign of the linear part.
        const bool mirrors = determinant(c.m) < 0.0f;
        EXPECT_EQ(scale.x < 0.0f && scale.y < 0.0f && scale.z < 0.0f, mirrors);
    }
    float3 local, scale, q;
    // The second row is twice the first, so the linear part is singular and must be refused.
    EXPECT_FALSE(splitLinear(matrix(1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), local, scale, q));
}

TEST(TransformMathTest, AxisAngleNormalisesTheAxis)
{
    // The axis has length 2 and must be normalised first. The half angle is then pi / 2, giving
    // (0, 0, sin, cos) = (0, 0, 1, 0); without normalising, z would come out as 2.
    const float3 q = axisAngleQuaternion(float3(0, 0, 2), 3.14159265f);
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}
}  // namespace
}  // namespace VelkorLumetra
