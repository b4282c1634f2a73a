// The shape base: defaults, visibility bits, the world box and the stream record by version.
#include "ShapeTestUtils.h"

#include <orvell/shape/CurveShape.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <cfloat>
#include <cstring>

using namespace Orvell;
using namespace shapetest;

namespace
{
// Runs the shape base through a bare subclass that has no faces and lets a test set the local box
// directly, with no geometry behind it. Some tests set attributes on one shape and read back its
// flags or world box. Others pass attributes from one shape to another, through a stream record or
// a direct copy, and compare what the target takes with what it keeps. Where the target must keep
// a value, the source holds a different one, so a wrong copy shows.
class PlainShape : public ShapeBase
{
public:
    PlainShape() : ShapeBase(SHAPE_POLYGON_MESH) {}
    int getNumFaces() const override { return 0; }
    void setBox(const Aabb& b) { m_aabb = b; }
};
}  // namespace

TEST(ShapeBase, NewShapeDefaults)
{
    PlainShape a;
    PlainShape b;
    // Indices are handed out in order of construction, so b has to be built right after a; a shape
    // made between the two would break this check.
    EXPECT_EQ(b.getShapeIdx(), a.getShapeIdx() + 1);
    EXPECT_EQ(b.getNodeType(), NODE_SHAPE);
    EXPECT_EQ(b.getChangeFlag(), CHANGE_SHAPE);
    EXPECT_EQ(b.getFlags(), 0xffffu);
    EXPECT_EQ(b.getObjectGroupId(), 0u);
    EXPECT_EQ(b.getLightGroupId(), -1);
    EXPECT_EQ(b.getLayer(), -1);
    EXPECT_EQ(b.getBaseShapeIdx(), b.getShapeIdx());
    // The empty box is inverted, max below min, so that the first point merged in by min and max
    // replaces both corners.
    EXPECT_EQ(b.getAabb().m_max.x, -FLT_MAX);
    EXPECT_EQ(b.getAabb().m_min.z, FLT_MAX);
    EXPECT_EQ(b.getAngularMotion().x, 1.f);
    EXPECT_EQ(b.getAngularMotion().y, 0.f);
    EXPECT_EQ(b.getRotation().w, 1.f);
    EXPECT_EQ(b.buildRenderMesh(nullptr, nullptr, nullptr), &b);
}

TEST(ShapeBase, MaterialsFailUnlessTheShapeProvidesThem)
{
    PlainShape s;
    // errorCodeOf gives -1 when nothing is raised, so 5 also proves that the call failed, even
    // with a null material.
    EXPECT_EQ(errorCodeOf([&] { s.setMaterial(nullptr); }), 5);
    EXPECT_EQ(errorCodeOf([&] { s.setFaceMaterial(nullptr, 0); }), 5);
}

TEST(ShapeBase, VisibilitySetsOnlyOnExactlyOne)
{
    PlainShape s;
    s.setVisibility(SHAPEDATA_FLAG_VISIBLE_SHADOW, 0.f);
    EXPECT_EQ(s.getFlags(), 0xffffu & ~u32(SHAPEDATA_FLAG_VISIBLE_SHADOW));
    s.setVisibility(SHAPEDATA_FLAG_VISIBLE_SHADOW, 1.f);
    EXPECT_EQ(s.getFlags(), 0xffffu);
    // NaN compares unequal to everything, 1 included, so it clears the bit just as 0 does.
    s.setVisibility(SHAPEDATA_FLAG_VISIBLE_PRIMARY, std::nanf(""));
    EXPECT_EQ(s.getFlags() & SHAPEDATA_FLAG_VISIBLE_PRIMARY, 0u);
    s.setVisibility(SHAPEDATA_FLAG_SHADOW_CATCHER, 1.f);
    EXPECT_EQ(s.getFlags(), (0xffffu & ~u32(SHAPEDATA_FLAG_VISIBLE_PRIMARY)) | SHAPEDATA_FLAG_SHADOW_CATCHER);
}

TEST(ShapeBase, WorldBox)
{
    PlainShape s;
    // Never computed: both corners zero.
    Aabb w = s.getWorldAabb();
    expectNear3(w.m_min, 0, 0, 0, 0.f);
    expectNear3(w.m_max, 0, 0, 0, 0.f);

    s.setBox(Aabb(make_float4(0, 0, 0, 0), make_float4(1, 2, 3, 0)));
    // Scale has to act before rotation. The other way round, the turned box with x in [-2,0] would
    // be stretched to [-4,0], and the world box would start at x = 6 instead of 8.
    s.setScale(make_float4(2, 1, 1, 1));
    s.setRotation(qtSet(make_float4(0, 0, 1, 0), 1.5707963f));  // x -> y, y -> -x
    s.setTranslation(make_float4(10, 0, -1, 0));
    w = s.getWorldAabb();
    // Scaled box [0,2]x[0,2]x[0,3]; rotated: x in [-2,0], y in [0,2]; then translated.
    expectNear3(w.m_min, 8, 0, -1, 1e-5f);
    expectNear3(w.m_max, 10, 2, 2, 1e-5f);
    // The box is conservative for every corner of the placed box.
    EXPECT_EQ(s.getLocalAabb().m_max.y, 2.f);
}

TEST(ShapeBase, RecordFieldsByVersion)
{
    PlainShape src;
    src.setBox(Aabb(make_float4(-1, -2, -3, 0), make_float4(4, 5, 6, 0)));
    src.setTranslation(make_float4(1, 2, 3, 0));
    src.setScaleMotion(make_float4(0.5f, 0, 0, 0));
    src.setScale(make_float4(7, 7, 7, 1));
    src.setFlags(0x1234);
    src.setObjectGroupId(9);
    src.setLayer(4);
    src.setLocalRotation(make_float4(0.6f, 0, 0, 0.8f));
    DataStream out;
    src.write(&out);
    ASSERT_EQ(out.getPosition(), ShapeBase::RECORD_SIZE);

    struct Case
    {
        s32 version;
        u64 bytes;
        bool scaleMotion, layer, localRotation;
        u32 flags;
    };
    // 120 bytes are the full 156 less 16 for the local rotation, 4 for the layer and 16 for the
    // scale motion. Versions 0 and 5 have the same size, but a version 0 read leaves the flags at
    // their default although the source wrote 0x1234.
    const Case cases[] = {{0, 120, false, false, false, 0xffff},
                          {5, 120, false, false, false, 0x1234},
                          {6, 136, true, false, false, 0x1234},
                          {7, 140, true, true, false, 0x1234},
                          {12, 140, true, true, false, 0x1234},
                          {13, 156, true, true, true, 0x1234}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // Build the older record from the current one by dropping the fields it lacks.
        std::vector<char> rec(out.getData(), out.getData() + ShapeBase::RECORD_SIZE);
        // The cuts go from the tail towards the front because the offsets are those of the full
        // record. With the 16 bytes at 96 erased first, the resizes to 140 and 136 would end at
        // the wrong fields.
        if (!c.localRotation)
            rec.resize(140);
        if (!c.layer)
            rec.resize(136);
        // Scale motion lies inside the record, so the fields behind it move down by 16 bytes in
        // versions before 6.
        if (!c.scaleMotion)
            rec.erase(rec.begin() + 96, rec.begin() + 112);
        ASSERT_EQ(rec.size(), c.bytes);
        PlainShape dst;
        DataStream in(rec.data(), rec.size());
        dst.read(&in, c.version);
        // The reader must stop exactly at the end of its version's record, or whatever follows in
        // a stream would be read from the wrong place.
        EXPECT_EQ(in.getPosition(), c.bytes);
        EXPECT_EQ(dst.getFlags(), c.flags);
        EXPECT_EQ(dst.getObjectGroupId(), 9u);
        EXPECT_EQ(dst.getScale().x, 7.f);
        EXPECT_EQ(dst.getTranslation().z, 3.f);
        EXPECT_EQ(dst.getAabb().m_min.y, -2.f);
        EXPECT_EQ(dst.getScaleMotion().x, c.scaleMotion ? 0.5f : 0.f);
        EXPECT_EQ(dst.getLayer(), c.layer ? 4 : -1);
        // Older records place by translation, rotation and scale alone.
        EXPECT_EQ(dst.getLocalRotation().x, c.localRotation ? 0.6f : 0.f);
        EXPECT_EQ(dst.getLocalRotation().w, c.localRotation ? 0.8f : 1.f);
    }
}

TEST(ShapeBase, ShortRecordChangesNothing)
{
    PlainShape src;
    src.setTranslation(make_float4(1, 2, 3, 0));
    DataStream out;
    src.write(&out);
    PlainShape dst;
    // 100 bytes are too few even for the smallest layout above, which takes 120.
    DataStream in(out.getData(), 100);
    EXPECT_EQ(errorCodeOf([&] { dst.read(&in, 12); }), 5);
    EXPECT_EQ(dst.getTranslation().x, 0.f);
}

TEST(ShapeBase, CopyAttributesLeavesKindColourAndIndices)
{
    PlainShape a;
    CurveShape b;
    a.setTranslation(make_float4(1, 0, 0, 0));
    a.setFlags(3);
    a.setLightGroupId(2);
    a.setObjectColor(float3{1, 1, 1});
    a.setBox(Aabb(make_float4(0, 0, 0, 0), make_float4(1, 1, 1, 0)));
    // Taken before the copy, so that the check below notices an index overwritten by the one of a.
    const int idx = b.getShapeIdx();
    a.copyAttributes(&b);
    EXPECT_EQ(b.getTranslation().x, 1.f);
    EXPECT_EQ(b.getFlags(), 3u);
    EXPECT_EQ(b.getLightGroupId(), 2);
    EXPECT_EQ(b.getAabb().m_max.x, 1.f);
    EXPECT_EQ(b.getObjectColor().x, 0.f);
    EXPECT_EQ(b.getShapeIdx(), idx);
    EXPECT_EQ(b.getShapeType(), SHAPE_CURVE);
}
