#pragma once
// The first-hit algorithm of the CPU world: one camera ray per pixel against the world's
// per-shape hierarchies, the interpolated shading normal of the closest hit.

#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <functional>

namespace Orvell
{
class Camera;

// The interpolated vertex normal of a hit, rotated by the shape's transform at time 0 and
// normalised; w 0. (0, 0, 0, 0) for a hit without shape or vertex normals.
float4 firstHitNormal(const FirstHitRecord& hit);

// The closest-hit query of a segment; the record's t starts at 1 (no hit).
typedef std::function<void(const float4& from, const float4& to, FirstHitRecord* hit)> FirstHitQuery;

// Writes the normal of the first hit (or (0, 0, 0, 0)) of every pixel of the region into the
// tile, row by row (row length xRange.y - xRange.x). The camera is taken at time 0; rows count
// from the top of the frame. Returns 0.
int renderFirstHit(const Camera& camera, const int2& xRange, const int2& yRange, const int2& frameSize,
                   Array<float4>* tileOut, const FirstHitQuery& query);

// The algorithm of the first-hit world.
class RtFirstHit : public RtAlgorithmBase
{
public:
    OV_DECLARE_ALLOCATOR(RtFirstHit)

    // The world's camera and hierarchies; the option is not read. 0, or 1 without a world or a
    // camera (the tile is then left as it is).
    int render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option) override;
};
}  // namespace Orvell
