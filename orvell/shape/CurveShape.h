#pragma once

#include <orvell/shape/ShapeBase.h>
#include <orvellcommon/math/Array.h>

#include <cstddef>

namespace Orvell
{
// Hair-like curves: cubic Bezier segments with four control points, a radius and a uv each,
// stored in half precision in the layout the curve ray cast reads. Curves render as they are:
// no faces, normals or subdivision.
//
// The stored control points are relative to the shape's origin (a point of its own space, the
// origin unless set): half precision keeps about three digits, so a tuft far from the origin of
// its space keeps its strands apart only when stored about a point near it. The ray casts take
// their rays to the origin's frame before testing the segments.
class CurveShape : public ShapeBase
{
public:
    OV_DECLARE_ALLOCATOR(CurveShape)

    // Number of half4 in one segment record.
    static constexpr int N_HALF4_PER_SEG = 5;

    // One segment: control points (x, y, z, t), then u, v, radius and a zero (40 bytes).
    struct Curve
    {
        half4 m_controlPoints[4];
        half m_texcoord[2];
        half m_radius;
        half m_reserved;
    };

    CurveShape();
    ~CurveShape() override = default;

    // Shape record, then the material's identifier (u64, 0 for none), the segment count (u64)
    // and the segments as stored (40 bytes each).
    void write(StreamBase* stream) const override;
    // Reads what write wrote. A segment count the stream cannot hold is refused (code 5) before
    // anything is allocated for it, and the segments stay as they were. The boxes are computed
    // afresh; the material identifier waits for relink.
    void read(StreamBase* stream, s32 version) override;
    // The material read for the stored identifier; an identifier that names no material gives
    // none.
    void relink(const RelinkMap& map) override;

    // Empties the segment list and makes room for n segments.
    void reserve(int n);
    // Control points in the shape's space; stored less the origin.
    void addSegment(const float4& p0, const float4& p1, const float4& p2, const float4& p3, float radius, float2 uv);
    // The point the stored control points are relative to (w 0). Set on an empty shape only
    // (code 4 otherwise): the segments already stored would move.
    void setOrigin(const float4& origin);
    const float4& getOrigin() const { return m_origin; }
    // The origin in a stream (three floats), for the scene stream to put after the record that
    // write gives; readOrigin reads it and computes the boxes afresh.
    void writeOrigin(StreamBase* stream) const;
    void readOrigin(StreamBase* stream);

    void setMaterial(Node* material) override { m_material = material; }
    // Curves have one material; per-segment materials are ignored.
    void setFaceMaterial(Node* material, int face) override
    {
        (void)material;
        (void)face;
    }
    bool hasPerFaceMaterials() const override { return false; }
    const Aabb* getAabbsForElements() const override { return m_aabbs.begin(); }
    int getNumFaces() const override { return int(m_curves.getSize()); }
    u64 getNumVertices() const override { return N_HALF4_PER_SEG * m_curves.getSize(); }
    int getNumUvs(int uvIdx) const override { return uvIdx == 0 ? 1 : 0; }
    // The segment records, read as N_HALF4_PER_SEG half4 per segment.
    const float4* getVertexPtr() const override { return reinterpret_cast<const float4*>(m_curves.begin()); }
    const Curve* getCurves() const { return m_curves.begin(); }
    Node* getFaceMaterial(int face) const override
    {
        (void)face;
        return m_material;
    }
    // One box per segment around its control points (the stored ones plus the origin) widened by
    // its radius, and their union.
    void computeAabbsForElements() override;
    u64 getCapacity() const { return m_curves.getCapacity(); }

private:
    Array<Curve, 128> m_curves;
    Node* m_material;
    Array<Aabb, 0> m_aabbs;
    float4 m_origin;
    // Material identifier read from a stream, waiting for relink (0: none).
    u64 m_pendingMaterialId;
};
static_assert(sizeof(CurveShape::Curve) == 8 * CurveShape::N_HALF4_PER_SEG, "curve segment record size");
static_assert(offsetof(CurveShape::Curve, m_texcoord) == 32 && offsetof(CurveShape::Curve, m_radius) == 36 &&
                  offsetof(CurveShape::Curve, m_reserved) == 38,
              "curve segment record layout");
}  // namespace Orvell
