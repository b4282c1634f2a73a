#pragma once

#include <Vlm/Math/mathutils.h>

namespace VelkorLumetra {

// A 4 by 4 matrix of floats stored row by row: element [i][j] is at position 4 * i + j.
struct matrix {
  float m[4][4] = {{1.0f, 0.0f, 0.0f, 0.0f},
                   {0.0f, 1.0f, 0.0f, 0.0f},
                   {0.0f, 0.0f, 1.0f, 0.0f},
                   {0.0f, 0.0f, 0.0f, 1.0f}};

  // The identity.
  matrix() = default;
  // Sixteen values in row order.
  matrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
         float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
      : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

  // Sixteen values in row order from an array.
  static matrix FromRows(const float* values) {
    matrix result;
    for (int i = 0; i < 16; ++i) {
      result.m[i / 4][i % 4] = values[i];
    }
    return result;
  }
};

// A new matrix t with t[j][i] = m[i][j]; m is unchanged.
inline matrix transpose(const matrix& m) {
  matrix t;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      t.m[j][i] = m.m[i][j];
    }
  }
  return t;
}

}  // namespace VelkorLumetra
