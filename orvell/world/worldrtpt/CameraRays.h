#pragma once
// Camera rays of the CPU path tracer and the first-hit algorithm: the per-pixel camera frame, the
// primary ray of every camera mode with its differentials, depth of field, and the segment tests.
// The formulas are the kernel texts' (CameraRays.cl, Camera.cl) compiled for the host.

#include <orvell/ClKernels/host/PathTraceKernels.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
class Camera;
class RandomNumberGenBase;

typedef cl::CameraInfo CameraInfo;

// fov in radians; no lens shift, no tilt.
CameraInfo makeCameraInfo(const float4& position, const float4& lookAt, const float4& up, float fovRadians,
                          const int2& resolution);
float4 primaryRayDirection(float i, float j, const CameraInfo& info);
float4 primaryRayDirectionShifted(float i, float j, const float2& lensShift, const CameraInfo& info);
float4 tiltCorrectedDirection(float i, float j, const CameraInfo& info, const float2& tilt);
float4 latLongDirection(float i, float j, const CameraInfo& info);
float4 pixelOffset(float a, float b, const CameraInfo& info);

// For every pixel (i, j) of the resolution: the segment from position + d * near to position +
// d * far (or, with alongView, from + viewDir * (far - near)) where d is the direction of the
// pixel's sample position: the pixel itself for one sample per pixel, else stratum's cell of an
// f x f grid (f = (int)sqrt(samplesPerPixel)) about it.
void generatePrimaryRays(const float4& position, const float4& lookAt, const float4& up, float fovRadians, float near,
                         float far, const int2& resolution, Array<float4>* from, Array<float4>* to, int stratum,
                         int samplesPerPixel, bool alongView);

// A uniform point of the bladed aperture (one number from gen picks the blade).
float2 sampleBladeAperture(int blades, const float2& sample, RandomNumberGenBase* gen);
// The unit lens point: bladed for more than two blades (one number from gen), else the disk.
float2 lensPoint(int blades, const float2& sample, RandomNumberGenBase* gen);
// Depth of field focused at the look-at point (view: the vector from the position to it).
void thinLensRay(float4& origin, float4& dir, const CameraInfo& info, const float4& position, const float4& view,
                 float near, float lensRadius, const float2& lensSample, int blades, RandomNumberGenBase* gen);
void tiltedThinLensRay(float4& origin, float4& dir, const CameraInfo& info, const float4& position,
                       const float4& view, float near, float lensRadius, const float2& lensSample, int blades,
                       float tiltRadians, RandomNumberGenBase* gen);

// The camera's values at shutter time t: position, view vector, up, lens shift, tilt correction,
// near, far, orthographic size, interpupillary distance, mode, and the field of view (radians; 90
// degrees for the cube maps).
CameraRayParams cameraRayParams(const Camera& camera, float t);
// The frame of a primary ray: the mode's field of view and resolution (width / 6 for the cube
// map, / 12 for the stereo cube map).
CameraInfo cameraRayInfo(const CameraRayParams& params, const int2& frameSize);

// The primary ray for the sample position (px, py) (flips applied); x is the unflipped pixel
// column, ox the sub-pixel offset in x. Without depth of field. differentials false leaves out
// the perspective camera's rays through the next pixel (the differentials are the ray itself).
CameraRay primaryRay(const CameraRayParams& params, const CameraInfo& info, const int2& frameSize, float px, float py,
                     int x, float ox, bool xflip, bool differentials = true);
// Depth of field on a primary ray, when the lens radius is above 0 and the field of view is not
// 360 degrees: the thin-lens ray (tilted when the lens tilt is not 0) replaces origin and
// direction; the differentials stay.
void applyDepthOfField(CameraRay& ray, const Camera& camera, const CameraRayParams& params, const CameraInfo& info,
                       const float2& lensSample, RandomNumberGenBase* gen);

// Segment tests (t in units of to - from, measured from from). The segment-triangle test is
// rayTriangleIntersect of the CPU world's geometric helpers (orvell/world/worldrt/GeomHelpers.h).
float rayDiskIntersect(const float4& disk, const float4& normal, const float4& from, const float4& to);
float rayCapsuleIntersect(const float4& a0, const float4& a1, const float4& from, const float4& to, float4* normal);
void closestPointsOnSegments(const float4& a0, const float4& a1, const float4& b0, const float4& b1, float* s,
                             float* t);
float raySphereIntersect(const float4& centre, float radius, const float4& from, const float4& to);

struct Plane
{
    // (-plane.w - dot(plane, from)) / dot(to - from, plane).
    static float rayParameter(const float4& plane, const float4& from, const float4& to);
};
}  // namespace Orvell
