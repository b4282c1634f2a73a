#pragma once
// Colours of the CPU path tracer's diagnostic views.

#include <orvellcommon/math/Math.h>

namespace Orvell
{
// The views' colour formulas, the host build of DebugViews.cl (the OpenCL path's views use the same
// text); see there.
// Blue at lo, green in the middle, red at hi; w 0.
float4 heatColor(float v, float lo, float hi);
// The texture-level view from the uv derivatives (du/dx, dv/dx, du/dy, dv/dy).
float4 textureLevelColor(float dudx, float dvdx, float dudy, float dvdy);
// The wireframe view's grey from the pixel footprint on the hit plane and the edge distance.
float wireframeShade(float footprint, float edgeDistance);
// Distance from p to the segment a-b.
float distanceToSegment(const float4& p, const float4& a, const float4& b);
// The edge distance of a hit in triangle a, b, c: the smallest distance to its edges. diagonal
// names the edge that is a quad's diagonal and does not count (0 a-b, 1 b-c, 2 c-a); -1 for a
// triangle face, where all three count.
float edgeDistance(const float4& p, const float4& a, const float4& b, const float4& c, int diagonal);

// What the views need beyond the surface record; the CPU world fills it for the selected view.
struct DebugViewInputs
{
    float4 materialColor;   // the identification colour of the hit's material index (view 5)
    float footprint;        // wireframe: the pixel footprint on the tangent plane
    float edgeDistance;     // wireframe: distance to the nearest face edge
    float4 uvDerivatives;   // (du/dx, dv/dx, du/dy, dv/dy) (view 7)
    bool aoEscaped;         // the ambient-occlusion ray found nothing (view 0x10000)
};

// Draws the view that "stage" selects into pixel (w untouched) and returns true, which ends the
// path; false for a value that selects no view. Without a hit: true when stage is below 255 or
// 0x10000 (nothing drawn).
bool renderDebugStage(int stage, bool hasHit, const float4& inVec, const float4& p, const float4& n,
                      const float4& uv, const float4& dpdu, const float4& dpdv, const DebugViewInputs& in,
                      float4& pixel);

// Whether a view ends the path for a miss: stage below 255 or ambient occlusion (0x10000).
bool debugStageEndsMiss(int stage);
// Whether "stage" selects a view drawn at a hit (1 to 9 and 0x10000).
bool isDebugView(int stage);
}  // namespace Orvell
