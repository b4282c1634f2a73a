#pragma once
// The start of a pixel's path: camera time, sub-pixel offset, flips, the primary ray of the
// camera's mode with depth of field, and the ray's time.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/worldrtpt/CameraRays.h>
#include <orvell/world/worldrtpt/PathTracer.h>

#include <functional>

namespace Orvell
{
class Camera;
class RandomNumberGenBase;

// The pixel generator's stratified pair for (pass index, cells per side).
typedef std::function<float2(int passIndex, int cellSize)> Stratified2D;
// The reconstruction filter's sub-pixel offset for two numbers in [0, 1); empty when the filter
// type is none.
typedef std::function<float2(float u0, float u1)> FilterSample;

struct CameraPath
{
    PathRay ray;           // the camera ray (mask 2, near 0)
    CameraRay primary;     // with its differentials
    float px, py;          // the sample position (flips applied)
    float shadingTime;     // shutter time for the shapes' motion
};

// The camera's ray parameters and frame at one shutter time for one frame size, with the unit
// direction to the look-at point that every perspective ray reads.
struct CameraFrame
{
    CameraRayParams params;
    CameraInfo info;
    float4 unitView;
};
CameraFrame cameraFrame(const Camera& camera, float t, const int2& frameSize);

// Builds the camera ray of pixel (x, row). Returns false when the pixel gets no path: "stage" 0
// (the pixel then gets (u, u, u, 1) added) or a fisheye pixel outside the image circle.
// shutterTime is the exposure the instances' motion steps span; the ray time is the shading time
// over it, kept in [0, 1]. still, when given, is the camera's frame at time 0 for frameSize: a
// camera without a shutter interval then takes it instead of working it out for every pixel.
// differentials false: the caller reads no ray differentials (see primaryRay).
bool makeCameraPath(const Camera& camera, float shutterTime, const int2& frameSize, int x, int row, int passIndex,
                    const Option& option, const FilterSample& filter, RandomNumberGenBase* gen,
                    const Stratified2D& stratified, float4& pixel, CameraPath* out,
                    const CameraFrame* still = nullptr, bool differentials = true);
}  // namespace Orvell
