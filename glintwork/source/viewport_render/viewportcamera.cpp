/*
 * Turns host camera settings and a window into image-plane scale, centre, zoom and field of view,
 * and builds the axes of a view from its projection kind. The functions keep no state, but the
 * frame calculation leaves some fields of the caller's frame as they were. The projection builder
 * uses the rotation helper for some of the axonometric kinds, while the turn about the line of
 * sight is a separate matrix.
 */
#include "viewportcamera.h"

#include "sceneresources/creationhelpers.h"

#include <cmath>

namespace brevix::glintwork
{

namespace
{

constexpr Float64 PI = 3.141592653589793;

Vec3 Negate(const Vec3& v) { return Vec3{{-v[0], -v[1], -v[2]}}; }

Vec3 Normalize(const Vec3& v)
{
  const Float64 l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return l > 0 ? Vec3{{v[0] / l, v[1] / l, v[2] / l}} : v;
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
  return Vec3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

}  // namespace

void ComputeViewportCameraFrame(const BaseContainer& camera, const std::array<Float64, 4>& window, Float64 a,
                                Float64 b, bool fit, const Vec2& filmOffset, bool parallel, ViewportCameraFrame& frame)
{
  const Float64 x = window[0], y = window[1], w = window[2], h = window[3];
  const Float64 focal = camera.GetFloat(CAMERA_FOCAL_LENGTH, 36.0);
  const Float64 aperture = camera.GetFloat(CAMERA_APERTURE_WIDTH, 36.0);
  const Float64 ox = filmOffset[0], oy = filmOffset[1];
  frame.centre = Vec2{{x + w * 0.5, y + h * 0.5}};
  Float64 k, s;
  if (!parallel)
  {
    // Focal length 36 and aperture 36 in a window 1920 pixels wide give a scale of 1920; a zero
    // aperture makes the factor 1.
    k = aperture != 0 ? 1.0 / aperture : 1.0;
    s = focal * k * w;
  }
  else
  {
    k = 1.0 / 36.0;
    s = w * (1.0 / 1024.0) * camera.GetFloat(CAMERA_PARALLEL_ZOOM, 1.0);
  }
  frame.scale = Vec2{{s, -s * b}};
  // Without fit the function returns here, and the caller's field of view and zoom stay as they
  // were.
  if (!fit)
  {
    frame.centre[0] -= ox * w;
    frame.centre[1] -= oy * h;
    return;
  }
  Float64 g = w * b;
  if (g == 0)
    g = 1;
  // Above 1 the film is wider in aspect than the window. With a 1.5 and b 1, a 1200 x 1000 window
  // gives r 1.25, n 800 and a vertical zoom of 0.8; a 1920 x 1080 window gives r 0.84375, m 1620
  // and a horizontal zoom of 0.84375.
  const Float64 r = a * h / g;
  const Float64 f = focal != 0 ? focal : 1.0;
  if (r > 1)
  {
    const Float64 a2 = a != 0 ? a : 1.0;
    const Float64 n = std::max(1.0, std::trunc((w * b) / a2));
    frame.fieldOfView = 2 * std::atan((1 / f) / k * h / w * 0.5);
    frame.centre[0] -= ox * w;
    frame.centre[1] -= n * oy;
    frame.zoom[1] = n / h;
  }
  else
  {
    frame.scale = Vec2{{s * r, -s * b * r}};
    const Float64 m = std::max(1.0, std::trunc(a * h / b));
    frame.fieldOfView = 2 * std::atan((1 / f) / k * h / m * 0.5);
    frame.centre[0] -= m * ox;
    frame.centre[1] -= oy * h;
    frame.zoom[0] = m / w;
  }
}

Matrix HostRotationMatrix(const Vec3& angles)
{
  const Float64 cx = std::cos(angles[0]), sx = std::sin(angles[0]);
  const Float64 cy = std::cos(angles[1]), sy = std::sin(angles[1]);
  const Float64 cz = std::cos(angles[2]), sz = std::sin(angles[2]);
  // Rows of Rz x Ry x Rx.
  Matrix m;
  m.v1 = Vec3{{cy * cz, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz}};
  m.v2 = Vec3{{cy * sz, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz}};
  m.v3 = Vec3{{-sy, sx * cy, cx * cy}};
  return m;
}

// The output is reset before the inputs are read, so it must be a different object from both of
// them. An unknown kind leaves identity axes and (0, 0).
Vec2 ComputeProjectionMatrix(const Matrix& a, const Matrix& b, Int32 kind, Matrix& out)
{
  out = Matrix();
  out.off = a.off;
  Vec2 result{{0, 0}};
  auto axes = [&out](const Vec3& x, const Vec3& y, const Vec3& z) {
    out.v1 = x;
    out.v2 = y;
    out.v3 = z;
  };
  auto rotation = [&](Float64 rx, Float64 ry, Float64 rz) {
    const Matrix r = HostRotationMatrix(Vec3{{rx, ry, rz}});
    axes(r.v1, r.v2, r.v3);
  };
  const Float64 deg = PI / 180;
  switch (kind)
  {
    case 0:
    case 1: axes(a.v1, a.v2, a.v3); break;
    // The axis views permute and negate the axes of B in a way that keeps handedness: with the
    // identity, kind 2 gives (-Z, Y, X), and -Z x Y is X.
    case 2: axes(Negate(b.v3), b.v2, b.v1); break;
    case 3: axes(b.v3, b.v2, Negate(b.v1)); break;
    case 4: axes(b.v1, b.v2, b.v3); break;
    case 5: axes(Negate(b.v1), b.v2, Negate(b.v3)); break;
    case 6: axes(b.v1, b.v3, Negate(b.v2)); break;
    case 7: axes(b.v1, Negate(b.v3), b.v2); break;
    case 8:
    case 9:
    case 10:
      rotation(-90 * deg, 150 * deg, 0);
      result = Vec2{{0, kind == 8 ? 1.0 : kind == 9 ? 2.0 : 0.5}};
      break;
    case 11: result = Vec2{{std::sqrt(0.125), -std::sqrt(0.125)}}; break;
    case 12: rotation(-std::atan(1 / std::sqrt(2.0)), -225 * deg, 0); break;
    case 13:
    {
      const Float64 s = std::sin(187 * deg);
      // The sine of 187 degrees is about -0.122, so root squared exceeds 1 and m is real, about
      // 0.349.
      const Float64 root = std::sqrt(1 - s);
      const Float64 m = std::sqrt(root * root - 1);
      const Vec3 x = Normalize(Vec3{{-std::cos(187 * deg), s, -m}});
      const Vec3 y = Normalize(Vec3{{0, 1, -m}});
      Matrix t;
      t.off = a.off;
      t.v1 = x;
      t.v2 = y;
      t.v3 = Cross(y, x);
      out = InverseOrIdentity(t);
      out.v1[0] = -out.v1[0];
      out.v2[0] = -out.v2[0];
      out.v3[0] = -out.v3[0];
      break;
    }
    default: break;
  }
  return result;
}

// Turns about the axis that ComputeProjectionMatrix puts third for an identity B, with the sign
// following that axis: kind 2 has +X and uses -r, kind 3 has -X and uses r.
Matrix ViewRotationMatrix(Int32 kind, Float64 r)
{
  if (std::fabs(r) <= 0.00001)
    return Matrix();
  switch (kind)
  {
    case 2: return MatrixRotX(-r);
    case 3: return MatrixRotX(r);
    case 4: return MatrixRotZ(-r);
    case 5: return MatrixRotZ(r);
    case 6: return MatrixRotY(r);
    case 7: return MatrixRotY(-r);
    default: return Matrix();
  }
}

}  // namespace brevix::glintwork
