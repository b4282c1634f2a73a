#pragma once
// The origin of the space a context renders its scenes in. Both render paths take every position
// relative to it, so that a scene far from the world's origin renders with small coordinates:
// the rounding of hit points and the offsets of rays leaving them then follow the scene's size
// and its distance from the camera, not its distance from the world's origin.

#include <cstddef>
#include <vector>

namespace Orvell
{
struct RenderPoint
{
    double x, y, z;
};

// Distance from the world's origin within which the rendering origin stays at it: every scene
// and camera within it renders as placed.
constexpr double RENDER_ORIGIN_NEAR = 1024.0;

// The coarse step origins are rounded to at magnitude m (at least 1): 2^(e - 6) for m in
// [2^e, 2^(e + 1)). A coordinate near a multiple of it less that multiple is exact in float.
double renderOriginStep(double m);

// The point the rendering origin follows rounded to the step of its largest coordinate; the
// world's origin where that coordinate lies within RENDER_ORIGIN_NEAR, or is not finite.
RenderPoint roundedOrigin(const RenderPoint& p);

// The rendering origin of a camera at 'camera' and a scene of world bounds [lo, hi]: the point of
// the bounds nearest the camera (the camera itself when the bounds are empty, some lo above its
// hi, or not finite), rounded (roundedOrigin). So a camera far from a scene near the world's
// origin keeps that origin, and small moves of the camera do not change it.
RenderPoint renderOriginFor(const RenderPoint& camera, const RenderPoint& lo, const RenderPoint& hi);

// The centre a shape's points (a mesh's vertices, a curve's control points) are rebased about:
// the centre of their bounds [lo, hi] rounded (roundedOrigin), the world's origin for data
// modelled near it.
RenderPoint rebaseCentre(const RenderPoint& lo, const RenderPoint& hi);

// Rebases 'count' points given 'stride' bytes apart (x, y, z the first three floats of each, not
// necessarily aligned) about rebaseCentre of their bounds, filling 'rebased' with each point less
// the centre (three floats each), and gives the centre. Points that are all modelled near their
// own origin, and points some of which less the centre would not be exact in float (data reaching
// from far out back to their origin), are not rebased: the world's origin, 'rebased' empty.
RenderPoint rebasePoints(const void* points, std::size_t count, std::size_t stride, std::vector<float>& rebased);
}  // namespace Orvell
