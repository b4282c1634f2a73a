// Curves: the segment records in half precision and their boxes.
#include "ShapeTestUtils.h"

#include <orvell/shape/CurveShape.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <cfloat>

using namespace Orvell;
using namespace shapetest;

// A new shape holds no segments but already has room for 128. Its box stays inverted (max at
// -FLT_MAX), it reports one uv set, clone gives null and the shape serves as its own render mesh.
TEST(CurveShape, Empty)
{
    CurveShape c;
    EXPECT_EQ(c.getShapeType(), SHAPE_CURVE);
    EXPECT_EQ(c.getCapacity(), 128u);
    c.computeAabbsForElements();
    EXPECT_EQ(c.getNumFaces(), 0);
    EXPECT_EQ(c.getNumVertices(), 0u);
    EXPECT_EQ(c.getAabb().m_max.x, -FLT_MAX);
    EXPECT_FALSE(c.hasPerFaceMaterials());
    EXPECT_EQ(c.getNumUvs(0), 1);
    EXPECT_EQ(c.getNumUvs(1), 0);
    EXPECT_EQ(c.clone(), nullptr);
    EXPECT_EQ(c.buildRenderMesh(nullptr, nullptr, nullptr), &c);
}

TEST(CurveShape, OneSegmentRecordAndBox)
{
    CurveShape c;
    c.addSegment(make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0.25f), make_float4(2, 0, 0, 0.5f),
                 make_float4(3, 0, 0, 0.75f), 0.5f, float2{0.25f, 0.75f});
    c.computeAabbsForElements();
    EXPECT_EQ(c.getNumFaces(), 1);
    EXPECT_EQ(c.getNumVertices(), 5u);
    // The control points run from x = 0 to 3 and the radius of 0.5 widens that on every side: -0.5
    // to 3.5 in x, -0.5 to 0.5 in y and z.
    expectNear3(c.getAabb().m_min, -0.5f, -0.5f, -0.5f, 0.f);
    expectNear3(c.getAabb().m_max, 3.5f, 0.5f, 0.5f, 0.f);
    expectNear3(c.getAabbsForElements()[0].m_max, 3.5f, 0.5f, 0.5f, 0.f);
    // The last half4 of the record reads (u, v, radius, 0).
    const half4* h = reinterpret_cast<const half4*>(c.getVertexPtr());
    const float4 tail = toF4(h[4]);
    EXPECT_EQ(tail.x, 0.25f);
    EXPECT_EQ(tail.y, 0.75f);
    EXPECT_EQ(tail.z, 0.5f);
    EXPECT_EQ(tail.w, 0.f);
    EXPECT_EQ(toF4(h[3]).w, 0.75f);
}

TEST(CurveShape, BoxesComeFromTheStoredHalves)
{
    CurveShape c;
    const float x = 1000.2f;  // nearest half: 1000.0 (halves are 0.5 apart here)
    c.addSegment(make_float4(x, 0, 0, 0), make_float4(x, 0, 0, 0), make_float4(x, 0, 0, 0), make_float4(x, 0, 0, 0),
                 0.1f, float2{0, 0});
    c.computeAabbsForElements();
    // The radius is rounded to half as well, so the expected value takes the same round trip
    // before the exact comparison.
    const float r = halfToFloat(floatToHalf(0.1f));
    EXPECT_EQ(c.getAabb().m_max.x, 1000.f + r);
    EXPECT_EQ(c.getAabb().m_min.x, 1000.f - r);
}

// The error code a call raises, or 0.
template <class F>
int codeOf(F f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return 0;
}

TEST(CurveShape, PointsFarOffKeepTheirPrecisionAboutTheOrigin)
{
    // Two strands 0.05 apart, 1e3 from the origin of the shape's space: stored about a point near
    // them, their boxes stay 0.05 apart (stored as they are, both would round to one half).
    CurveShape c;
    // Room first, then the origin: reserve also empties the shape, and setOrigin is refused once
    // segments are stored.
    c.reserve(2);
    c.setOrigin(make_float4(1000.f, 500.f, -750.f, 7.f));
    EXPECT_EQ(c.getOrigin().w, 0.f);
    // Halves near 1000 are 0.5 apart, so 1000 and 1000.05 would both become 1000.0. Less the
    // origin they are 0 and 0.05, which halves tell apart.
    for (float x : {1000.f, 1000.05f})
    {
        const float4 p = make_float4(x, 500.f, -750.f, 0.f);
        c.addSegment(p, p + make_float4(0, 0.1f, 0, 0.25f), p + make_float4(0, 0.2f, 0, 0.5f),
                     p + make_float4(0, 0.3f, 0, 0.75f), 0.012f, float2{0, 0});
    }
    c.computeAabbsForElements();
    const Aabb* boxes = c.getAabbsForElements();
    const float r = halfToFloat(floatToHalf(0.012f));
    EXPECT_NEAR(boxes[0].m_min.x, 1000.f - r, 1e-4f);
    EXPECT_NEAR(boxes[1].m_min.x, 1000.05f - r, 1e-4f);
    EXPECT_NEAR(boxes[1].m_max.y, 500.3f + r, 1e-4f);
    EXPECT_NEAR(c.getAabb().m_min.z, -750.f - r, 1e-4f);
    // The stored point is the given one less the origin; t is kept as given.
    const float4 stored = toF4(c.getCurves()[1].m_controlPoints[3]);
    EXPECT_NEAR(stored.x, 0.05f, 1e-4f);
    // Halves between 0.25 and 0.5 are about 0.00024 apart, against 0.00003 near 0.05, hence the
    // wider tolerance for y than for x.
    EXPECT_NEAR(stored.y, 0.3f, 1e-3f);
    EXPECT_EQ(stored.w, 0.75f);
}

TEST(CurveShape, OriginIsSetOnAnEmptyShapeOnly)
{
    CurveShape c;
    EXPECT_EQ(codeOf([&] { c.setOrigin(make_float4(NAN, 0, 0, 0)); }), 5);
    EXPECT_EQ(codeOf([&] { c.setOrigin(make_float4(0, INFINITY, 0, 0)); }), 5);
    c.addSegment(make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0), make_float4(2, 0, 0, 0), make_float4(3, 0, 0, 0),
                 0.5f, float2{0, 0});
    // The stored segment would move.
    EXPECT_EQ(codeOf([&] { c.setOrigin(make_float4(1, 0, 0, 0)); }), 4);
    EXPECT_EQ(c.getOrigin().x, 0.f);
    c.reserve(1);
    c.setOrigin(make_float4(1, 2, 3, 0));
    EXPECT_EQ(c.getOrigin().z, 3.f);
}

// A curve has one material for the whole shape: setting a face material changes nothing, and
// indices 0 and 1000 both read the shape's material although no segment is stored. There are no
// face, uv or normal arrays to point at, so those getters give null.
TEST(CurveShape, MaterialsAndFacesOfAnyIndex)
{
    CurveShape c;
    Node* mat = newNode(NODE_MATERIAL);
    c.setMaterial(mat);
    c.setFaceMaterial(nullptr, 0);
    EXPECT_EQ(c.getFaceMaterial(0), mat);
    EXPECT_EQ(c.getFaceMaterial(1000), mat);
    EXPECT_EQ(c.getFace(0), nullptr);
    EXPECT_EQ(c.getUvPtr(0), nullptr);
    EXPECT_EQ(c.getNormalPtr(), nullptr);
    mat->release();
}

TEST(CurveShape, GrowthKeepsEarlierSegmentsAndReserveEmpties)
{
    CurveShape c;
    // The 129th segment is one more than the initial capacity of 128 and doubles it to 256.
    for (int i = 0; i < 129; ++i)
        c.addSegment(make_float4(float(i), 0, 0, 0), make_float4(0, 0, 0, 0), make_float4(0, 0, 0, 0),
                     make_float4(0, 0, 0, 0), 1.f, float2{0, 0});
    EXPECT_EQ(c.getCapacity(), 256u);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(halfToFloat(c.getCurves()[i].m_controlPoints[0].x), float(i));
    c.reserve(1000);
    EXPECT_EQ(c.getNumFaces(), 0);
    EXPECT_GE(c.getCapacity(), 1000u);
}

namespace
{
}  // namespace

TEST(CurveShape, StreamRecordReadsBack)
{
    // Declared ahead of the curves, so these nodes are destroyed after the shapes that point at
    // them.
    Node material(NODE_MATERIAL_DESC, "hair");
    Node light(NODE_LIGHT, "lamp");
    CurveShape c;
    c.reserve(3);
    for (int i = 0; i < 3; ++i)
        c.addSegment(make_float4(float(i), 0, 0, 0), make_float4(float(i), 1, 0, 0.25f),
                     make_float4(float(i), 2, 0.5f, 0.5f), make_float4(float(i), 3, 1, 0.75f), 0.25f * float(i + 1),
                     float2{0.5f, float(i)});
    c.computeAabbsForElements();
    c.setTranslation(make_float4(1, 2, 3, 0));
    c.setMaterial(&material);

    DataStream out;
    c.write(&out);
    // Shape record, material identifier, segment count, segments.
    ASSERT_EQ(out.getSize(), ShapeBase::RECORD_SIZE + 8u + 8u + 3u * 40u);
    u64 id, count;
    std::memcpy(&id, out.getData() + ShapeBase::RECORD_SIZE, 8);
    std::memcpy(&count, out.getData() + ShapeBase::RECORD_SIZE + 8, 8);
    // The material is written as its address, which serves only as a key: read cannot turn it into
    // a node, and relink looks it up in the map.
    EXPECT_EQ(id, reinterpret_cast<u64>(&material));
    EXPECT_EQ(count, 3u);

    struct Case
    {
        const char* m_what;
        Node* m_mapped;
        Node* m_expected;
    };
    // The key from the stream maps to a material, to a node of another type and to nothing; the
    // last two leave the curve without a material.
    for (const Case& k : {Case{"material", &material, &material}, Case{"not a material", &light, nullptr},
                          Case{"unknown", nullptr, nullptr}})
    {
        SCOPED_TRACE(k.m_what);
        CurveShape back;
        DataStream in(out.getData(), out.getSize());
        back.read(&in, ShapeBase::STREAM_VERSION);
        // read has to stop exactly at the end of its own record, because other data may follow in
        // the same stream, as the origin and the groups do in later tests.
        EXPECT_EQ(in.getPosition(), out.getSize());
        EXPECT_EQ(back.getFaceMaterial(0), nullptr);  // until relinked
        RelinkMap map;
        if (k.m_mapped != nullptr)
            map.insert(id, k.m_mapped);
        back.relink(map);
        EXPECT_EQ(back.getFaceMaterial(0), k.m_expected);
        ASSERT_EQ(back.getNumFaces(), 3);
        EXPECT_EQ(std::memcmp(back.getCurves(), c.getCurves(), 3 * sizeof(CurveShape::Curve)), 0);
        // The stream has 40 bytes per segment and no box for each, and back never calls
        // computeAabbsForElements, so equal boxes mean that read computed them.
        EXPECT_EQ(std::memcmp(back.getAabbsForElements(), c.getAabbsForElements(), 3 * sizeof(Aabb)), 0);
        EXPECT_EQ(back.getTranslation().z, 3.f);
    }

    // A curve without segments writes and reads an empty list.
    CurveShape empty;
    DataStream emptyOut;
    empty.write(&emptyOut);
    EXPECT_EQ(emptyOut.getSize(), ShapeBase::RECORD_SIZE + 16u);
    CurveShape emptyBack;
    DataStream emptyIn(emptyOut.getData(), emptyOut.getSize());
    emptyBack.read(&emptyIn, ShapeBase::STREAM_VERSION);
    EXPECT_EQ(emptyBack.getNumFaces(), 0);
}

// The record holds the points less the origin, here 0 to 3 in x instead of 10 to 13, and
// writeOrigin appends the origin as three floats. Reading takes the same two steps in the same
// order.
TEST(CurveShape, StreamRecordHoldsTheStoredPointsAndTheOriginFollowsOnRequest)
{
    CurveShape c;
    c.setOrigin(make_float4(10, 20, 30, 0));
    c.addSegment(make_float4(10, 20, 30, 0), make_float4(11, 20, 30, 0), make_float4(12, 20, 30, 0),
                 make_float4(13, 20, 30, 0), 0.5f, float2{0, 0});
    c.computeAabbsForElements();
    DataStream out;
    c.write(&out);
    c.writeOrigin(&out);
    EXPECT_EQ(out.getSize(), ShapeBase::RECORD_SIZE + 16u + 40u + 12u);

    CurveShape back;
    // An origin set beforehand shows that read resets it to zero instead of adding the stored
    // points to it.
    back.setOrigin(make_float4(-5, -5, -5, 0));
    DataStream in(out.getData(), out.getSize());
    back.read(&in, ShapeBase::STREAM_VERSION);
    // The record alone: the points about the origin of the shape's space.
    EXPECT_EQ(back.getOrigin().x, 0.f);
    EXPECT_EQ(back.getAabb().m_min.x, -0.5f);
    back.readOrigin(&in);
    EXPECT_EQ(back.getOrigin().y, 20.f);
    // readOrigin moves the boxes along with the origin: the smallest x goes from -0.5 to 9.5.
    EXPECT_EQ(back.getAabb().m_min.x, c.getAabb().m_min.x);
    EXPECT_EQ(back.getAabb().m_max.z, c.getAabb().m_max.z);
}

TEST(CurveShape, DamagedStreamRecordIsRefusedAndKeepsTheSegments)
{
    CurveShape c;
    c.addSegment(make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0), make_float4(2, 0, 0, 0), make_float4(3, 0, 0, 0),
                 0.5f, float2{0, 0});
    DataStream out;
    c.write(&out);
    std::vector<char> good(out.getData(), out.getData() + out.getSize());

    std::vector<std::vector<char>> cases;
    cases.emplace_back(good.begin(), good.end() - 1);  // one byte short
    // A count of 2 asks for more bytes than follow, 2^31 no longer fits a signed 32-bit integer,
    // and for the largest u64 the byte size at 40 per segment wraps around. Each must be refused
    // before the old segments are dropped.
    for (u64 count : {u64(2), u64(1) << 31, ~u64(0)})
    {
        std::vector<char> b = good;
        std::memcpy(b.data() + ShapeBase::RECORD_SIZE + 8, &count, 8);
        cases.push_back(b);
    }
    for (const std::vector<char>& b : cases)
    {
        CurveShape target;
        target.addSegment(make_float4(5, 5, 5, 0), make_float4(5, 5, 5, 0), make_float4(5, 5, 5, 0),
                          make_float4(5, 5, 5, 0), 1.f, float2{0, 0});
        DataStream in(b.data(), b.size());
        EXPECT_EQ(codeOf([&] { target.read(&in, ShapeBase::STREAM_VERSION); }), 5);
        ASSERT_EQ(target.getNumFaces(), 1);
        EXPECT_EQ(halfToFloat(target.getCurves()[0].m_controlPoints[0].x), 5.f);
    }
}

namespace
{
// A control point of segment i as the shape stores it, back in the shape's space.
float4 storedPoint(const CurveShape& c, int i, int k)
{
    const CurveShape::Curve& s = c.getCurves()[i];
    const float4 g = c.getGroups()[s.m_group];
    const float4 h = toF4(s.m_controlPoints[k]);
    // The stored half is relative to its group and the group to the origin, so both are added
    // back: 0 + (500 + 0.01) gives 500.01. w is no coordinate and passes through unchanged.
    return make_float4(c.getOrigin().x + (g.x + h.x), c.getOrigin().y + (g.y + h.y), c.getOrigin().z + (g.z + h.z),
                       h.w);
}
}  // namespace

TEST(CurveShape, GroupsKeepAStrandFarFromTheOriginInPlace)
{
    // A bent strand 500 from the shape's origin (where halves are 0.25 apart): about a group of its
    // own its bend of 0.004 stays; about the origin (group 0) it is lost.
    CurveShape c;
    c.reserve(2);
    const int group = c.addGroup(make_float4(500.f, 0.1f, 500.f, 3.f));
    EXPECT_EQ(group, 1);
    ASSERT_EQ(c.getNumGroups(), 2);
    EXPECT_EQ(c.getGroups()[0].x, 0.f);
    EXPECT_EQ(c.getGroups()[1].z, 500.f);
    EXPECT_EQ(c.getGroups()[1].w, 0.f);
    const float4 p[4] = {make_float4(500.01f, 0.f, 500.02f, 0.f), make_float4(500.014f, 0.07f, 500.02f, 0.25f),
                         make_float4(500.014f, 0.14f, 500.02f, 0.5f), make_float4(500.01f, 0.2f, 500.02f, 0.75f)};
    // The same strand goes in twice: segment 0 about the new group, segment 1 about group 0, where
    // the bend is lost.
    for (int g : {group, 0})
        c.addSegment(p[0], p[1], p[2], p[3], 0.0025f, float2{0, 0}, g);
    c.computeAabbsForElements();
    EXPECT_EQ(c.getCurves()[0].m_group, 1u);
    EXPECT_EQ(c.getCurves()[1].m_group, 0u);
    for (int k = 0; k < 4; ++k)
    {
        const float4 q = storedPoint(c, 0, k);
        EXPECT_NEAR(q.x, p[k].x, 1e-4f) << k;
        EXPECT_NEAR(q.y, p[k].y, 1e-4f) << k;
        EXPECT_NEAR(q.z, p[k].z, 1e-4f) << k;
        EXPECT_EQ(q.w, p[k].w);
    }
    // Less the group's 500 the two x values are 0.01 and 0.014, small enough for finely spaced
    // halves, so the difference survives. About the origin both round to 500.0.
    EXPECT_NEAR(storedPoint(c, 0, 1).x - storedPoint(c, 0, 0).x, 0.004f, 1e-4f);
    EXPECT_EQ(storedPoint(c, 1, 1).x, storedPoint(c, 1, 0).x);  // about the origin: straight
    // The box is where the points are, by the group's offset.
    const float r = halfToFloat(floatToHalf(0.0025f));
    EXPECT_NEAR(c.getAabbsForElements()[0].m_min.x, 500.01f - r, 1e-4f);
    EXPECT_NEAR(c.getAabbsForElements()[0].m_max.y, 0.2f + r, 1e-4f);
    EXPECT_TRUE(c.segmentGroupsHeld());
}

// Points that are not finite raise code 5; an index that names no group, a new origin under
// existing groups and a full table raise code 4. A refused call adds neither a group nor a
// segment.
TEST(CurveShape, GroupsAreCheckedAndGoWithReserve)
{
    CurveShape c;
    EXPECT_EQ(codeOf([&] { c.addGroup(make_float4(NAN, 0, 0, 0)); }), 5);
    EXPECT_EQ(codeOf([&] { c.addGroup(make_float4(0, 0, -INFINITY, 0)); }), 5);
    EXPECT_EQ(c.getNumGroups(), 1);
    const float4 o = make_float4(0, 0, 0, 0);
    EXPECT_EQ(codeOf([&] { c.addSegment(o, o, o, o, 1.f, float2{0, 0}, 1); }), 4);
    EXPECT_EQ(codeOf([&] { c.addSegment(o, o, o, o, 1.f, float2{0, 0}, -1); }), 4);
    EXPECT_EQ(c.getNumFaces(), 0);
    c.setOrigin(make_float4(10, 0, 0, 0));
    EXPECT_EQ(c.addGroup(make_float4(12, 0, 0, 0)), 1);
    EXPECT_EQ(c.getGroups()[1].x, 2.f);  // an offset from the origin
    // Stored groups would move with the origin.
    EXPECT_EQ(codeOf([&] { c.setOrigin(make_float4(0, 0, 0, 0)); }), 4);
    // MAX_GROUPS counts group 0 too, so the highest index is MAX_GROUPS - 1, which the 16-bit
    // group number of a segment has to hold.
    while (c.getNumGroups() < CurveShape::MAX_GROUPS)
        c.addGroup(make_float4(float(c.getNumGroups()), 0, 0, 0));
    EXPECT_EQ(codeOf([&] { c.addGroup(make_float4(0, 0, 0, 0)); }), 4);
    c.addSegment(o, o, o, o, 1.f, float2{0, 0}, CurveShape::MAX_GROUPS - 1);
    EXPECT_EQ(c.getCurves()[0].m_group, u16(CurveShape::MAX_GROUPS - 1));
    c.reserve(1);
    EXPECT_EQ(c.getNumGroups(), 1);
    EXPECT_EQ(c.getNumFaces(), 0);
}

TEST(CurveShape, GroupsFollowTheirOriginInAStreamAndDamagedOnesAreRefused)
{
    CurveShape c;
    c.setOrigin(make_float4(1, 2, 3, 0));
    // The group is stored as 101 - 1 = 100 in x. Less origin and group, the x values of the
    // segment below become -1, 0, 1 and 2.
    c.addGroup(make_float4(101, 2, 3, 0));
    c.addSegment(make_float4(100, 2, 3, 0), make_float4(101, 2, 3, 0), make_float4(102, 2, 3, 0),
                 make_float4(103, 2, 3, 0), 0.5f, float2{0, 0}, 1);
    c.computeAabbsForElements();
    DataStream out;
    c.write(&out);
    c.writeOrigin(&out);
    c.writeGroups(&out);
    // A count of the groups after group 0, and three floats each.
    EXPECT_EQ(out.getSize(), ShapeBase::RECORD_SIZE + 16u + 40u + 12u + 8u + 12u);

    CurveShape back;
    DataStream in(out.getData(), out.getSize());
    back.read(&in, ShapeBase::STREAM_VERSION);
    // The record alone names a group it does not hold.
    EXPECT_FALSE(back.segmentGroupsHeld());
    // Same order as the writes: the blocks follow each other in the stream with no marker between
    // them.
    back.readOrigin(&in);
    back.readGroups(&in);
    EXPECT_TRUE(back.segmentGroupsHeld());
    ASSERT_EQ(back.getNumGroups(), 2);
    EXPECT_EQ(back.getGroups()[1].x, 100.f);
    EXPECT_EQ(std::memcmp(back.getAabbsForElements(), c.getAabbsForElements(), sizeof(Aabb)), 0);

    // The last 20 bytes are the group block alone: an 8-byte count and 12 bytes for one offset.
    const std::vector<char> good(out.getData() + out.getSize() - 20, out.getData() + out.getSize());
    std::vector<std::vector<char>> cases;
    cases.emplace_back(good.begin(), good.end() - 1);
    // Counts the block cannot back: 2 where the floats of one group follow, MAX_GROUPS where group
    // 0 already takes one of the places, and the largest u64.
    for (u64 count : {u64(2), u64(CurveShape::MAX_GROUPS), ~u64(0)})
    {
        std::vector<char> b = good;
        std::memcpy(b.data(), &count, 8);
        cases.push_back(b);
    }
    {
        std::vector<char> b = good;
        const float inf = INFINITY;
        // Byte 12 is past the count and the first float, so the infinity lands in the group's y.
        std::memcpy(b.data() + 12, &inf, 4);
        cases.push_back(b);
    }
    // The same shape takes each damaged block in turn, so a refusal that changed its groups would
    // be seen here and in the cases after it.
    for (const std::vector<char>& b : cases)
    {
        DataStream damaged(b.data(), b.size());
        EXPECT_EQ(codeOf([&] { back.readGroups(&damaged); }), 5);
        ASSERT_EQ(back.getNumGroups(), 2);
        EXPECT_EQ(back.getGroups()[1].x, 100.f);
    }
}

TEST(CurveGroupPlan, CellsOfTheSegmentsKeepEachNearItsGroup)
{
    // Boxes of blades 0.2 tall: scattered over fields of 100 and 1000, a tight tuft, and more
    // blades over the wide field than a shape has groups.
    struct Case
    {
        const char* what;
        int count;
        float field;
        // The farthest a corner of a blade's box may lie from its group's point, and the groups.
        float reach;
        int minGroups, maxGroups;
    };
    // The 1000 blades over a wide field get almost a group each, and their corners stay within
    // 0.5. 200000 blades outnumber the groups, so they must share and the reach may grow to 12.
    // The limit there is MAX_GROUPS - 1 because group 0 is taken.
    const Case cases[] = {
        {"1000 over 100", 1000, 100.f, 0.5f, 900, 1000},
        {"1000 over 1000", 1000, 1000.f, 0.5f, 990, 1000},
        {"tuft", 64, 0.2f, 0.4f, 1, 8},
        {"200000 over 1000", 200000, 1000.f, 12.f, 10000, CurveShape::MAX_GROUPS - 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::vector<Aabb> boxes(size_t(k.count));
        u32 state = 99u;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits over 2^24 give a value from 0 up to but not including 1; 24 bits fit
            // a float exactly, so nothing rounds up to 1.
            return float(state >> 8) / float(1u << 24);
        };
        for (Aabb& b : boxes)
        {
            const float x = (next() - 0.5f) * k.field, z = (next() - 0.5f) * k.field;
            b = Aabb(make_float4(x, 0.f, z, 0.f), make_float4(x + 0.01f, 0.2f, z + 0.01f, 0.f));
        }
        const CurveGroupPlan plan = planCurveGroups(boxes.data(), boxes.size());
        ASSERT_EQ(plan.groupOf.size(), boxes.size());
        EXPECT_GE(int(plan.bases.size()), k.minGroups);
        EXPECT_LE(int(plan.bases.size()), k.maxGroups);
        float reach = 0.f;
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            // Planned groups are numbered from 1 because 0 is the shape's origin, while bases is
            // indexed from 0, hence the - 1 in the lookup. The two asserts keep that index in
            // range.
            ASSERT_GE(plan.groupOf[i], 1u);
            ASSERT_LE(plan.groupOf[i], plan.bases.size());
            const float4& base = plan.bases[plan.groupOf[i] - 1u];
            // The min and max corners hold the extremes of every axis, so two corners are enough.
            // reach is the largest distance along a single axis, not a straight-line distance.
            for (const float4& corner : {boxes[i].m_min, boxes[i].m_max})
                reach = std::max({reach, std::fabs(corner.x - base.x), std::fabs(corner.y - base.y),
                                  std::fabs(corner.z - base.z)});
        }
        EXPECT_LE(reach, k.reach);
    }
    // Segments without points, or with points not finite, are in group 0; without segments there
    // are no groups.
    Aabb empty[3];
    empty[0].setEmpty();
    empty[1] = Aabb(make_float4(-INFINITY, 0, 0, 0), make_float4(1, 1, 1, 0));
    empty[2] = Aabb(make_float4(0, 0, 0, 0), make_float4(1, NAN, 1, 0));
    // addGroup refuses points that are not finite, so a plan must not offer one as a base.
    const CurveGroupPlan none = planCurveGroups(empty, 3);
    EXPECT_TRUE(none.bases.empty());
    ASSERT_EQ(none.groupOf.size(), 3u);
    for (u16 g : none.groupOf)
        EXPECT_EQ(g, 0u);
    EXPECT_TRUE(planCurveGroups(nullptr, 0).bases.empty());
}
