#pragma once

#include <orvell/shape/ShapeBase.h>
#include <orvellcommon/math/Array.h>

#include <cstddef>
#include <vector>

namespace Orvell
{
// Hair-like curves: cubic Bezier segments with four control points, a radius and a uv each,
// stored in half precision in the layout the curve ray cast reads. Curves render as they are:
// no faces, normals or subdivision.
//
// The stored control points are relative to the shape's origin (a point of its own space, the
// origin unless set) plus the offset of the segment's group: half precision keeps about three
// digits, so a strand keeps its shape only when stored about a point near it. A group is a point
// of the shape's space that segments near it are stored about (the curve creation makes one per
// cell of a grid over the segments); group 0 is the origin itself, the group of every segment
// unless another is given. The ray casts take their rays to the origin's frame, then to the
// segment's group, before testing the segment.
class CurveShape : public ShapeBase
{
public:
    OV_DECLARE_ALLOCATOR(CurveShape)

    // Number of half4 in one segment record.
    static constexpr int N_HALF4_PER_SEG = 5;

    // Groups a shape can hold (group 0, the origin, included): the segment record names its group
    // in 16 bits.
    static constexpr int MAX_GROUPS = 65536;

    // One segment: control points (x, y, z, t), then u, v, radius and the group (40 bytes).
    struct Curve
    {
        half4 m_controlPoints[4];
        half m_texcoord[2];
        half m_radius;
        // The group the control points are stored about (0: the origin; older records hold 0).
        u16 m_group;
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

    // Empties the segment list and the groups (group 0 stays) and makes room for n segments.
    void reserve(int n);
    // Control points in the shape's space; stored less the origin and the offset of the group
    // (one the shape holds: code 4 otherwise).
    void addSegment(const float4& p0, const float4& p1, const float4& p2, const float4& p3, float radius, float2 uv,
                    int group = 0);
    // A group about the point (the shape's space) and its number. Code 5 for a point not finite,
    // code 4 when the shape holds MAX_GROUPS groups.
    int addGroup(const float4& base);
    // The groups' offsets from the origin (w 0), group 0's (0, 0, 0) first.
    const float4* getGroups() const { return m_groups.begin(); }
    int getNumGroups() const { return int(m_groups.getSize()); }
    // True when every segment's group is one the shape holds.
    bool segmentGroupsHeld() const;
    // The point the stored control points are relative to (w 0). Set on a shape without segments
    // and groups only (code 4 otherwise): what is stored would move.
    void setOrigin(const float4& origin);
    const float4& getOrigin() const { return m_origin; }
    // The origin in a stream (three floats), for the scene stream to put after the record that
    // write gives; readOrigin reads it and computes the boxes afresh.
    void writeOrigin(StreamBase* stream) const;
    void readOrigin(StreamBase* stream);
    // The groups after group 0 in a stream (a u64 count, then three floats each), for the scene
    // stream to put after the origin; readGroups reads them and computes the boxes afresh. A count
    // the stream cannot hold or over MAX_GROUPS, and an offset not finite, are refused (code 5)
    // and leave the groups as they were.
    void writeGroups(StreamBase* stream) const;
    void readGroups(StreamBase* stream);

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
    // One box per segment around its control points (the stored ones plus the origin and the
    // group's offset) widened by its radius, and their union.
    void computeAabbsForElements() override;
    u64 getCapacity() const { return m_curves.getCapacity(); }

private:
    Array<Curve, 128> m_curves;
    Node* m_material;
    Array<Aabb, 0> m_aabbs;
    float4 m_origin;
    // Offsets of the groups from the origin (w 0); entry 0 is (0, 0, 0, 0).
    Array<float4, 0> m_groups;
    // Material identifier read from a stream, waiting for relink (0: none).
    u64 m_pendingMaterialId;

    // Back to group 0 alone.
    void clearGroups();
    // The offset of group g, (0, 0, 0, 0) for a group the shape does not hold.
    float4 groupOffset(u16 g) const;
};
static_assert(sizeof(CurveShape::Curve) == 8 * CurveShape::N_HALF4_PER_SEG, "curve segment record size");

// The groups a curve shape stores segments about, chosen from the boxes of the segments' control
// points (in the shape's space; an empty box for a segment without finite points): the cells of a
// grid that hold the middle of some segment's box, each group's point the middle of the union of
// its segments' boxes. The cells are as large as the median of the segments' extents (their
// longest sides), doubled until at most MAX_GROUPS - 1 cells hold segments: a segment's points lie
// within about a cell and its own extent of its group's point. Groups are numbered from 1 in the
// order of their first segments; a segment with an empty box (or one not finite) is in group 0
// (the origin).
struct CurveGroupPlan
{
    std::vector<float4> bases;
    std::vector<u16> groupOf;
};
CurveGroupPlan planCurveGroups(const Aabb* boxes, u64 count);
static_assert(offsetof(CurveShape::Curve, m_texcoord) == 32 && offsetof(CurveShape::Curve, m_radius) == 36 &&
                  offsetof(CurveShape::Curve, m_group) == 38,
              "curve segment record layout");
}  // namespace Orvell
