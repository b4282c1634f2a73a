#pragma once
// The first-hit image of the CPU world: one camera ray per pixel against the per-shape
// hierarchies, the interpolated shading normal of the closest hit.

#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <functional>

namespace Orvell
{
class AccBase;
class Camera;
class ShapeBase;

// A hit of the first-hit query: the four corner weights of the face, the shape, the face and the
// parameter t along the query segment (1: no hit).
struct FirstHitRecord
{
    float m_weights[4];
    ShapeBase* m_shape;
    int m_face;
    float m_t;
};

// One shape's hierarchy over its faces (leaf data: the face index) in the space of its vertices.
struct FirstHitShape
{
    ShapeBase* m_shape;
    const AccBase* m_bvh;
    u32 m_root;
};

// The closest hit of the segment from-to (t in [0, 1)) over every shape: every candidate face of
// every hierarchy is tested, however many there are. Returns false and leaves the record when
// nothing is hit before the record's t.
bool closestFirstHit(const FirstHitShape* shapes, int count, const float4& from, const float4& to, FirstHitRecord* hit);

// The interpolated vertex normal of a hit, rotated by the shape's transform at time 0 and
// normalised; w 0.
float4 firstHitNormal(const FirstHitRecord& hit);

typedef std::function<void(const float4& from, const float4& to, FirstHitRecord* hit)> FirstHitQuery;

// Writes the normal of the first hit (or (0, 0, 0, 0)) of every pixel of the region into the
// tile, row by row (row length xRange.y - xRange.x). The camera is taken at time 0; rows count
// from the top of the frame. Returns 0.
int renderFirstHit(const Camera& camera, const int2& xRange, const int2& yRange, const int2& frameSize,
                   Array<float4>* tileOut, const FirstHitQuery& query);
}  // namespace Orvell
