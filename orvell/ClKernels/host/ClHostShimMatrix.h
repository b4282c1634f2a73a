#pragma once
// Host side of the kernel library's 3x3 matrix routines (Math.cl) that shared texts call:
// mtSet, mtTranspose and mtMul1 on the engine's Matrix3x3 (three float4 rows), with the same
// formulas as their kernel namesakes. Part of the host shim: include ClHostShim.h first.

#include <orvell/ClKernels/host/ClHostShim.h>

namespace Orvell
{
namespace cl
{
// The matrix with rows a, b, c (as given, w lanes included).
inline Matrix3x3 mtSet(const float4& a, const float4& b, const float4& c)
{
    Matrix3x3 m;
    m.m_row[0] = a;
    m.m_row[1] = b;
    m.m_row[2] = c;
    return m;
}

// Rows (r0.x, r1.x, r2.x, 0), (r0.y, r1.y, r2.y, 0), (r0.z, r1.z, r2.z, 0).
inline Matrix3x3 mtTranspose(const Matrix3x3& m)
{
    return mtSet(make_float4(m.m_row[0].x, m.m_row[1].x, m.m_row[2].x, 0.f),
                 make_float4(m.m_row[0].y, m.m_row[1].y, m.m_row[2].y, 0.f),
                 make_float4(m.m_row[0].z, m.m_row[1].z, m.m_row[2].z, 0.f));
}

// (dot3(r0, v), dot3(r1, v), dot3(r2, v), 0).
inline float4 mtMul1(const Matrix3x3& m, const float4& v)
{
    return make_float4(dot3F4(m.m_row[0], v), dot3F4(m.m_row[1], v), dot3F4(m.m_row[2], v), 0.f);
}
}  // namespace cl
}  // namespace Orvell
