/*
 * Takes 4x4 transforms apart and inverts them without keeping any state between calls.
 * decomposeTransform works in float and peels the matrix layer by layer: perspective, translation,
 * then scale and shear by making the rows orthogonal, until only angles remain. splitLinear works
 * in double and gets two turns with a scale between them from the eigenvectors of L^T L, so shear
 * needs no output of its own. Singular input is answered differently by each: splitLinear returns
 * false, inverse returns matrix(), and decomposeTransform still returns true with zeroed parts.
 */
#include <orvell/renderer/TransformMath.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace VelkorLumetra
{
namespace
{
// float3 has a fourth component w, which takes no part in this product or in the length built on
// it.
float dot3(const float3& a, const float3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length3(const float3& a)
{
    return std::sqrt(dot3(a, a));
}

float3 scaled(const float3& a, float s)
{
    return float3(a.x * s, a.y * s, a.z * s, a.w);
}

// a - s * b on x, y, z.
float3 combine(const float3& a, const float3& b, float s)
{
    return float3(a.x - s * b.x, a.y - s * b.y, a.z - s * b.z, a.w);
}

// The arguments are the rows (a, b, c), (d, e, f) and (g, h, i); the expansion runs along the
// first.
float det3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

using Mat3 = double[3][3];

// Double counterpart of det3. splitLinear forms L^T L, which squares the ratio between large and
// small scales, so it needs the extra digits.
double det3d(const Mat3& a)
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Eigenvectors (the columns of v) and eigenvalues (d) of the symmetric s, by cyclic Jacobi turns.
void symmetricEigen(const Mat3& s, Mat3& v, double d[3])
{
    // The turns are applied to a copy of s and gathered in v, which starts as the identity. The
    // copy becomes diagonal while v's columns become the eigenvectors.
    Mat3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            a[i][j] = s[i][j];
            v[i][j] = i == j ? 1.0 : 0.0;
        }
    // Stops once the off-diagonal part is negligible relative to the diagonal; both sums are of
    // squares, so 1e-30 means a ratio of about 1e-15. The sweep count bounds the loop if that is
    // not reached.
    for (int sweep = 0; sweep < 50; ++sweep)
    {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-30 * diag)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q)
            {
                // An entry that is already zero needs no turn, and theta below would divide by it.
                if (a[p][q] == 0.0)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // t is the tangent of the turn that zeroes a[p][q], taking the smaller root so
                // that the turn stays within 45 degrees. With both diagonal entries 2 and a[p][q]
                // = 1, theta is 0 and t is 1, and the diagonal becomes 1 and 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                // Columns first, then rows: only both together keep the matrix symmetric and its
                // eigenvalues unchanged. v below takes the column turn alone.
                for (int k = 0; k < 3; ++k)
                {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - sn * akq;
                    a[k][q] = sn * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k)
                {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - sn * aqk;
                    a[q][k] = sn * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k)
                {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    // The eigenvalues are not sorted; d[i] belongs to column i of v.
    for (int i = 0; i < 3; ++i)
        d[i] = a[i][i];
}

// The quaternion (x, y, z, w) of the rotation matrix r acting on column vectors.
float3 quaternionOf(const Mat3& r)
{
    double x, y, z, w;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    // Each branch derives first a component that is well away from zero, because the other three
    // are divided by s. The identity has trace 3, so s is 4 and w is 1.
    if (trace > 0.0)
    {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        w = 0.25 * s;
        x = (r[2][1] - r[1][2]) / s;
        y = (r[0][2] - r[2][0]) / s;
        z = (r[1][0] - r[0][1]) / s;
    }
    else if (r[0][0] > r[1][1] && r[0][0] > r[2][2])
    {
        // A half turn about x, with diagonal (1, -1, -1), has trace -1 and comes here: s is 4, x
        // is 1 and w is 0.
        const double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
        w = (r[2][1] - r[1][2]) / s;
        x = 0.25 * s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
    }
    else if (r[1][1] > r[2][2])
    {
        const double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
        w = (r[0][2] - r[2][0]) / s;
        x = (r[0][1] + r[1][0]) / s;
        y = 0.25 * s;
        z = (r[1][2] + r[2][1]) / s;
    }
    else
    {
        const double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
        w = (r[1][0] - r[0][1]) / s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        z = 0.25 * s;
    }
    // Removes the rounding left in r, so the result has unit length.
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    return float3(float(x / n), float(y / n), float(z / n), float(w / n));
}
}  // namespace

bool splitLinear(const matrix& m, float3& localQuaternion, float3& scale, float3& quaternion)
{
    Mat3 l;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            l[i][j] = double(m.m[i][j]) / double(m.m[3][3]);
    const double det = det3d(l);
    // The comparison is negated so that a NaN determinant is refused too, which is what a zero
    // m[3][3] leads to after the division above.
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
        return false;
    // L^T L = B^T diag(s)^2 B: B's rows are the eigenvectors, the columns of v.
    Mat3 s, v;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = l[0][i] * l[0][j] + l[1][i] * l[1][j] + l[2][i] * l[2][j];
    double d[3];
    symmetricEigen(s, v, d);
    // quaternionOf needs a proper rotation. A negated eigenvector is still an eigenvector, so
    // flipping one column changes the handedness of v and leaves d valid.
    if (det3d(v) < 0.0)
    {
        for (int k = 0; k < 3; ++k)
            v[k][0] = -v[k][0];
    }
    double sigma[3];
    // Rounding can leave a tiny negative eigenvalue, whose square root would be NaN.
    for (int i = 0; i < 3; ++i)
        sigma[i] = std::sqrt(std::max(d[i], 0.0));
    // A = L v diag(s)^-1; a mirror (det L < 0) goes into the scale's signs.
    const double sign = det < 0.0 ? -1.0 : 1.0;
    Mat3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const double lv = l[i][0] * v[0][j] + l[i][1] * v[1][j] + l[i][2] * v[2][j];
            a[i][j] = sign * lv / sigma[j];
        }
    // Row-vector turns act on column vectors by their transposes: A^T locally, B^T = v after.
    Mat3 at;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            at[i][j] = a[j][i];
    localQuaternion = quaternionOf(at);
    quaternion = quaternionOf(v);
    // For L = diag(-2, 1, 1), sigma is (2, 1, 1) and sign is -1. The scale becomes (-2, -1, -1)
    // and A becomes diag(1, -1, -1), a half turn about x, and their product is L again.
    scale = float3(float(sign * sigma[0]), float(sign * sigma[1]), float(sign * sigma[2]), 0.0f);
    return true;
}

float determinant(const matrix& m)
{
    const auto& a = m.m;
    float result = 0.0f;
    for (int c = 0; c < 4; ++c)
    {
        // The columns left after striking out column c, in ascending order: c = 1 gives 0, 2, 3.
        int cols[3];
        for (int k = 0, n = 0; k < 4; ++k)
        {
            if (k != c)
                cols[n++] = k;
        }
        const float minor = det3(a[1][cols[0]], a[1][cols[1]], a[1][cols[2]], a[2][cols[0]], a[2][cols[1]],
                                 a[2][cols[2]], a[3][cols[0]], a[3][cols[1]], a[3][cols[2]]);
        result += ((c % 2) == 0 ? 1.0f : -1.0f) * a[0][c] * minor;
    }
    return result;
}

matrix inverse(const matrix& m)
{
    // The elimination runs in place: as each column is reduced, the matching column of the inverse
    // takes its room.
    matrix a = m;
    int indxc[4] = {0, 0, 0, 0};
    int indxr[4] = {0, 0, 0, 0};
    int ipiv[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        int irow = -1;
        int icol = -1;
        float big = 0.0f;
        for (int j = 0; j < 4; ++j)
        {
            // Rows that already supplied a pivot are passed over, and columns already used fail
            // the ipiv[k] == 0 test below.
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < 4; ++k)
            {
                if (ipiv[k] == 0)
                {
                    // The irow < 0 test accepts the first candidate whatever its size, so a pivot
                    // position is found even if the remaining entries are all zero; the zero pivot
                    // is then caught below.
                    if (irow < 0 || std::fabs(a.m[j][k]) >= big)
                    {
                        big = std::fabs(a.m[j][k]);
                        irow = j;
                        icol = k;
                    }
                }
                else if (ipiv[k] > 1)
                {
                    return matrix();
                }
            }
        }
        if (icol < 0)
            return matrix();
        ++ipiv[icol];
        if (ipiv[icol] > 1)
            return matrix();
        // Moves the pivot onto the diagonal. The swap is recorded in indxr and indxc, because it
        // leaves the columns of the result out of order.
        if (irow != icol)
        {
            for (int l = 0; l < 4; ++l)
                std::swap(a.m[irow][l], a.m[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a.m[icol][icol] == 0.0f)
            return matrix();
        const float pivinv = 1.0f / a.m[icol][icol];
        // Setting the pivot to 1 before scaling leaves 1/pivot in its place, which is the
        // inverse's entry there.
        a.m[icol][icol] = 1.0f;
        for (int l = 0; l < 4; ++l)
            a.m[icol][l] *= pivinv;
        for (int ll = 0; ll < 4; ++ll)
        {
            if (ll == icol)
                continue;
            const float dum = a.m[ll][icol];
            a.m[ll][icol] = 0.0f;
            for (int l = 0; l < 4; ++l)
                a.m[ll][l] -= a.m[icol][l] * dum;
        }
    }
    // Undoes the row swaps as column swaps, last one first, since later swaps were made on top of
    // earlier ones.
    for (int l = 3; l >= 0; --l)
    {
        if (indxr[l] != indxc[l])
        {
            for (int k = 0; k < 4; ++k)
                std::swap(a.m[k][indxr[l]], a.m[k][indxc[l]]);
        }
    }
    return a;
}

bool decomposeTransform(const matrix& m, float3& translation, float3& scale, float3& shear, float3& rotation,
                        float3& perspective)
{
    if (m.m[3][3] == 0.0f)
        return false;
    matrix l = m;
    const float w = m.m[3][3];
    // Dividing by m[3][3] makes the corner 1, so a matrix and any non-zero multiple of it give the
    // same parts.
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
            l.m[i][j] /= w;
    }

    // p is the transform with its perspective column reset to (0, 0, 0, 1), so its determinant is
    // that of the upper 3x3 block.
    matrix p = l;
    for (int i = 0; i < 3; ++i)
        p.m[i][3] = 0.0f;
    p.m[3][3] = 1.0f;
    // Leaving here matters, because the lengths found further down are divided by and could be
    // zero for such a block.
    if (determinant(p) == 0.0f)
    {
        scale.x = scale.y = scale.z = 0.0f;
        shear.x = shear.y = shear.z = 0.0f;
        rotation.x = rotation.y = rotation.z = 0.0f;
        perspective = float3(0.0f, 0.0f, 0.0f, 0.0f);
        translation.x = l.m[3][0];
        translation.y = l.m[3][1];
        translation.z = l.m[3][2];
        return true;
    }

    if (l.m[0][3] != 0.0f || l.m[1][3] != 0.0f || l.m[2][3] != 0.0f)
    {
        const float r[3] = {l.m[0][3], l.m[1][3], l.m[2][3]};
        const matrix it = transpose(inverse(p));
        float out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = it.m[i][0] * r[0] + it.m[i][1] * r[1] + it.m[i][2] * r[2];
        perspective = float3(out[0], out[1], out[2], 0.0f);
        l.m[0][3] = l.m[1][3] = l.m[2][3] = 0.0f;
        l.m[3][3] = 1.0f;
    }
    else
    {
        perspective = float3(0.0f, 0.0f, 0.0f, 0.0f);
    }

    translation.x = l.m[3][0];
    translation.y = l.m[3][1];
    translation.z = l.m[3][2];
    l.m[3][0] = l.m[3][1] = l.m[3][2] = 0.0f;

    float3 row[3];
    for (int i = 0; i < 3; ++i)
        row[i] = float3(l.m[i][0], l.m[i][1], l.m[i][2], 0.0f);

    // Gram-Schmidt on the rows: each is freed of its share along the earlier ones, then measured
    // and normalised, so the order is fixed. Rows (2, 0, 0) and (1, 3, 0) give scale.x 2, a raw
    // shear.x of 1 and scale.y 3, and dividing the shear by scale.y leaves 1/3.
    scale.x = length3(row[0]);
    row[0] = scaled(row[0], 1.0f / scale.x);
    shear.x = dot3(row[0], row[1]);
    row[1] = combine(row[1], row[0], shear.x);
    scale.y = length3(row[1]);
    row[1] = scaled(row[1], 1.0f / scale.y);
    shear.x /= scale.y;
    shear.y = dot3(row[0], row[2]);
    row[2] = combine(row[2], row[0], shear.y);
    shear.z = dot3(row[1], row[2]);
    row[2] = combine(row[2], row[1], shear.z);
    scale.z = length3(row[2]);
    row[2] = scaled(row[2], 1.0f / scale.z);
    shear.y /= scale.z;
    shear.z /= scale.z;

    // A negative triple product means the rows hold a mirror, which no angles can express.
    // Negating all three rows and scales keeps their product: diag(-1, 1, 1) becomes scale (-1,
    // -1, -1) with a half turn about x.
    if (dot3(row[0], cross(row[1], row[2])) < 0.0f)
    {
        for (float3& r : row)
            r = scaled(r, -1.0f);
        scale.x = -scale.x;
        scale.y = -scale.y;
        scale.z = -scale.z;
    }

    // asin keeps y between -90 and 90 degrees, where its cosine is not negative. That cosine is a
    // common factor of both arguments in each atan2 below and cancels out. A row[0] of (0, 1, 0)
    // gives z = 90 degrees.
    rotation.y = std::asin(-row[0].z);
    if (std::cos(rotation.y) != 0.0f)
    {
        rotation.x = std::atan2(row[1].z, row[2].z);
        rotation.z = std::atan2(row[0].y, row[0].x);
    }
    else
    {
        rotation.x = std::atan2(-row[2].x, row[1].y);
        rotation.z = 0.0f;
    }
    return true;
}

float3 axisAngleQuaternion(float3 axis, float angle)
{
    // axis is a copy, so the caller's vector keeps its length. A quarter turn about z gives (0, 0,
    // 0.7071, 0.7071).
    axis.normalize();
    const float s = std::sin(angle * 0.5f);
    return float3(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}
}  // namespace VelkorLumetra
