// The camera model of the interactive viewport: the image-plane scale, centre, fit zoom and field
// of view of a host camera seen in a window, and the camera matrix of each of the host's fourteen
// projection kinds (perspective, parallel, six axis views, six axonometric views).
#pragma once

#include <hostsim/document.h>

namespace brevix::glintwork
{

// Host camera settings the viewport reads.
constexpr Int32 CAMERA_FOCAL_LENGTH = 500;
constexpr Int32 CAMERA_PARALLEL_ZOOM = 1000;
constexpr Int32 CAMERA_PROJECTION = 1001;
constexpr Int32 CAMERA_APERTURE_WIDTH = 1006;
constexpr Int32 CAMERA_FILM_OFFSET_X = 1118;
constexpr Int32 CAMERA_FILM_OFFSET_Y = 1119;

struct ViewportCameraFrame
{
  Vec2 scale{{0, 0}};
  Vec2 centre{{0, 0}};
  Vec2 zoom{{1, 1}};  // the fit zoom: at most one of the two is written
  Float64 fieldOfView = 0;
};

// Window frame (x, y, w, h) in pixels; a the film aspect, b the pixel aspect; fit; film offset
// (ox, oy); parallel. The caller's `frame.zoom` is kept where it is not written.
void ComputeViewportCameraFrame(const BaseContainer& camera, const std::array<Float64, 4>& window, Float64 a,
                                Float64 b, bool fit, const Vec2& filmOffset, bool parallel,
                                ViewportCameraFrame& frame);

// The camera matrix of a projection kind from the camera matrix A and the caller's matrix B (the
// identity or a rotation about one axis); answers the axonometric shear or vertical scale of the
// kind, else (0, 0). The offset is always A's.
Vec2 ComputeProjectionMatrix(const Matrix& a, const Matrix& b, Int32 kind, Matrix& out);

// The turn of a view about its line of sight by the angle r for the projection kind (the axis views
// 2 to 7); the identity for other kinds and for |r| up to 0.00001.
Matrix ViewRotationMatrix(Int32 kind, Float64 r);

// The rotation matrix of three angles in radians (rotation order 0: Z, then Y, then X applied to a
// vector in that order of matrices H x P x B), axes as rows of the 3 x 3 part.
Matrix HostRotationMatrix(const Vec3& angles);

}  // namespace brevix::glintwork
