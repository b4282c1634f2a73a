// Curves: the segment records in half precision and their boxes.
#include "ShapeTestUtils.h"

#include <orvell/shape/CurveShape.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <cfloat>

using namespace Orvell;
using namespace shapetest;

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
    const float r = halfToFloat(floatToHalf(0.1f));
    EXPECT_EQ(c.getAabb().m_max.x, 1000.f + r);
    EXPECT_EQ(c.getAabb().m_min.x, 1000.f - r);
}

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

TEST(CurveShape, NoStreamRecord)
{
    CurveShape c;
    c.addSegment(make_float4(0, 0, 0, 0), make_float4(0, 0, 0, 0), make_float4(0, 0, 0, 0), make_float4(0, 0, 0, 0),
                 1.f, float2{0, 0});
    DataStream out;
    c.write(&out);
    EXPECT_EQ(out.getPosition(), 0u);
    const char bytes[4] = {1, 2, 3, 4};
    DataStream in(bytes, 4);
    c.read(&in, 12);
    EXPECT_EQ(in.getPosition(), 0u);
    EXPECT_EQ(c.getNumFaces(), 1);
}
