/*
 * Pins down how the float3 and matrix helpers treat the w component, zero-length vectors and
 * element order, which the calling code relies on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <Vlm/Math/matrix.h>

using VelkorLumetra::float3;
using VelkorLumetra::matrix;

namespace {

void ExpectFloat3(const float3& v, float x, float y, float z, float w) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
  EXPECT_FLOAT_EQ(v.w, w);
}

TEST(ApiMath, CrossIgnoresAndClearsW) {
  // The w values 5 and 7 are ignored and the result's w is 0.
  ExpectFloat3(VelkorLumetra::cross(float3(1, 0, 0, 5), float3(0, 1, 0, 7)), 0, 0, 1, 0);
  ExpectFloat3(VelkorLumetra::cross(float3(0, 1, 0, 0), float3(1, 0, 0, 0)), 0, 0, -1, 0);
}

TEST(ApiMath, NormalizeKeepsWAndTheOperand) {
  const float3 v(3, 0, 4, 9);
  // The length is taken from x, y and z only: 3, 0, 4 has length 5, giving 0.6, 0, 0.8.
  ExpectFloat3(VelkorLumetra::normalize(v), 0.6f, 0, 0.8f, 9);
  ExpectFloat3(v, 3, 0, 4, 9);
  EXPECT_FLOAT_EQ(float3(1, 2, 2, 100).sqnorm(), 9.0f);
  // A zero vector is not guarded against; callers get non-finite components.
  EXPECT_FALSE(std::isfinite(VelkorLumetra::normalize(float3(0, 0, 0, 0)).x));
}

TEST(ApiMath, SubtractAndDivideLeaveW) {
  // The result keeps the left operand's w.
  ExpectFloat3(float3(5, 6, 7, 1) - float3(1, 2, 3, 4), 4, 4, 4, 1);
  float3 v(2, 4, 8, 3);
  v /= 2.0f;
  ExpectFloat3(v, 1, 2, 4, 3);
}

TEST(ApiMath, TransposeSwapsRowsAndColumns) {
  float values[16];
  for (int i = 0; i < 16; ++i) {
    values[i] = static_cast<float>(i);
  }
  const matrix m = matrix::FromRows(values);
  const matrix t = VelkorLumetra::transpose(m);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(t.m[r][c], m.m[c][r]);
      EXPECT_EQ(m.m[r][c], values[4 * r + c]);
    }
  }
  const matrix back = VelkorLumetra::transpose(t);
  // Small whole numbers are exact floats, so a bytewise comparison is valid.
  EXPECT_EQ(0, std::memcmp(&back, &m, sizeof(m)));
}

}  // namespace
