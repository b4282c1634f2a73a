#pragma once
// Matrix and vector arithmetic on the library's types: splitting a 4x4 transform into the
// translation, scale and rotation angles that engine objects take, determinant and inverse.
// Matrices are row-major with points as row vectors: the translation is in row 3.

#include <Vlm/Math/matrix.h>

namespace VelkorLumetra
{
// Splits m into perspective (four components), translation, scale, shear (xy, xz, yz) and rotation
// angles in radians (x, y, z); only x, y and z of the other outputs are written. False, with the
// outputs untouched, when m[3][3] is 0. A matrix whose upper 3x3 block is singular gives zero
// scale, shear, rotation and perspective with the translation of row 3.
bool decomposeTransform(const matrix& m, float3& translation, float3& scale, float3& shear, float3& rotation,
                        float3& perspective);

// Splits the upper 3x3 block L of m (points as row vectors) into L = A * diag(scale) * B with A
// and B turns: a turn of the object's own axes, a scale along them, a turn. Any linear part is
// such a product, a shear or a scale across turned axes too. The turns come as rotation
// quaternions (x, y, z, w) of the column-vector form, A's in 'localQuaternion', B's in
// 'quaternion'; a mirror gives three negative scales, as decomposeTransform does. False for a
// singular block.
bool splitLinear(const matrix& m, float3& localQuaternion, float3& scale, float3& quaternion);

// Determinant by full cofactor expansion.
float determinant(const matrix& m);

// Inverse by Gauss-Jordan elimination with full pivoting; the identity for a singular matrix.
matrix inverse(const matrix& m);

// Rotation quaternion (x, y, z, w) of angle radians about the axis (normalised first).
float3 axisAngleQuaternion(float3 axis, float angle);
}  // namespace VelkorLumetra
