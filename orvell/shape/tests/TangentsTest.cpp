// Tangents per normal entry with their handedness.
#include "ShapeTestUtils.h"

#include <cmath>

using namespace Orvell;
using namespace shapetest;

namespace
{
PolygonMesh* compiled(const MeshData& d)
{
    PolygonMesh* m = makeMesh(d);
    m->computeAabbsForElements();
    m->compile();
    return m;
}
}  // namespace

TEST(Tangents, QuadAndItsMirroredUvLayout)
{
    struct Case
    {
        const char* what;
        std::vector<float2> uvs;
        float x, w;
    };
    const Case cases[] = {
        {"plain", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.f, 1.f},
        {"u mirrored", {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, -1.f, -1.f},
        // v mirrored: the tangent keeps +x, the bitangent turns, so the frame is left-handed.
        {"v mirrored", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 1.f, -1.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshData d = unitQuad();
        d.uvs = c.uvs;
        PolygonMesh* m = compiled(d);
        ASSERT_EQ(m->getNumTangents(), m->getNumNormals());
        const float4 t = toF4(m->getTangentPtr()[0]);
        expectNear3(t, c.x, 0, 0);
        EXPECT_EQ(t.w, c.w);
        // The bitangent cross(n, t) * w points along +v in both layouts.
        const float4 n = toF4(m->getNormalPtr()[0]);
        const float4 b = cross3(n, t) * t.w;
        const float vAlongY = c.uvs[3].y - c.uvs[0].y;
        EXPECT_NEAR(b.y, vAlongY, 1e-3f);
        m->release();
    }
}

TEST(Tangents, MixedHandednessInOneGroup)
{
    // Two triangles sharing one normal; position 3 (the last, whose group decides the shared
    // normal's tangent) is a corner of both.
    MeshData d;
    // The second triangle has three times the area of the first.
    d.positions = {{0, 0, 0}, {2, 2, 0}, {1, 0, 0}, {0, 1, 0}};
    d.normals = {{0, 0, 1}};
    d.pIdx = {0, 2, 3, 2, 1, 3};
    d.nIdx = {0, 0, 0, 0, 0, 0};
    d.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {-1, 2}};
    d.sizes = {3, 3};
    struct Case
    {
        const char* what;
        std::vector<s32> tIdx;
        float x, w;
    };
    const Case cases[] = {
        // uv = xy on both: +x, right-handed.
        {"both positive", {0, 1, 2, 1, 4, 2}, 1.f, 1.f},
        // The larger face has u mirrored (tangent -x, left-handed): it is turned before it is
        // summed, so the group is +x and right-handed (a plain sum would point along -x).
        {"one negative", {0, 1, 2, 0, 5, 3}, 1.f, 1.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshData e = d;
        e.tIdx = c.tIdx;
        PolygonMesh* m = compiled(e);
        const float4 t = toF4(m->getTangentPtr()[0]);
        EXPECT_EQ(t.w, c.w);
        expectNear3(t, c.x, 0, 0);
        m->release();
    }
}

TEST(Tangents, AllNegativeGroupStaysLeftHanded)
{
    MeshData d = unitQuad();
    d.uvs = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    // Split into two triangles sharing the normal: both faces are left-handed.
    d.pIdx = {0, 1, 2, 0, 2, 3};
    d.nIdx = {0, 0, 0, 0, 0, 0};
    d.tIdx = {0, 1, 2, 0, 2, 3};
    d.sizes = {3, 3};
    PolygonMesh* m = compiled(d);
    const float4 t = toF4(m->getTangentPtr()[0]);
    expectNear3(t, -1, 0, 0);
    EXPECT_EQ(t.w, -1.f);
    m->release();
}

TEST(Tangents, HardEdgeKeepsOneTangentPerNormal)
{
    // Two quads meeting at a right angle along the edge x = 1, each with its own normal.
    MeshData d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}};
    d.normals = {{0, 0, 1}, {1, 0, 0}};
    d.pIdx = {0, 1, 2, 3, 1, 4, 5, 2};
    d.nIdx = {0, 0, 0, 0, 1, 1, 1, 1};
    d.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}};
    d.tIdx = {0, 1, 2, 3, 1, 4, 5, 2};
    d.sizes = {4, 4};
    PolygonMesh* m = compiled(d);
    ASSERT_EQ(m->getNumTangents(), 2u);
    expectNear3(toF4(m->getTangentPtr()[0]), 1, 0, 0);
    expectNear3(toF4(m->getTangentPtr()[1]), 0, 0, -1);
    m->release();
}

TEST(Tangents, NearlyEqualNormalsShareOneTangent)
{
    // Two triangles with their own normal entries that differ by less than 1e-6.
    MeshData d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    d.normals = {{0, 0, 1}, {0, 0, 1}};
    d.pIdx = {0, 1, 2, 1, 3, 2};
    d.nIdx = {0, 0, 0, 1, 1, 1};
    d.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    d.tIdx = {0, 1, 2, 1, 3, 2};
    d.sizes = {3, 3};
    PolygonMesh* m = compiled(d);
    const float4 a = toF4(m->getTangentPtr()[0]), b = toF4(m->getTangentPtr()[1]);
    expectNear3(a, b.x, b.y, b.z, 0.f);
    EXPECT_EQ(a.w, b.w);
    m->release();
}

TEST(Tangents, NoUvsNoTangentsAndExistingOnesStay)
{
    PolygonMesh* m = compiled(unitQuad(true, false));
    EXPECT_EQ(m->getNumTangents(), 0u);
    m->release();

    PolygonMesh* k = makeMesh(unitQuad());
    k->getTangentArray().pushBack(make_half4(0, 1, 0, -1));
    k->computeAabbsForElements();
    k->compile();
    ASSERT_EQ(k->getNumTangents(), 1u);
    EXPECT_EQ(halfToFloat(k->getTangentPtr()[0].y), 1.f);
    k->release();
}

TEST(Tangents, MeshWithoutNormalsGetsThemFirst)
{
    PolygonMesh* m = makeMesh(unitQuad(false, true));
    m->compile();
    ASSERT_EQ(m->getNumNormals(), 1u);
    ASSERT_EQ(m->getNumTangents(), 1u);
    expectNear3(toF4(m->getTangentPtr()[0]), 1, 0, 0);
    m->release();
}

TEST(Tangents, DegenerateInputsGiveDefinedValues)
{
    // Zero normal: T = B = (0, 0, 0, 1).
    float4 t, b;
    const float4 z = make_float4(0, 0, 0, 0);
    calculateTangent(z, z, z, z, z, z, z, t, b);
    EXPECT_EQ(t.w, 1.f);
    EXPECT_EQ(b.x, 0.f);
    // All uvs equal: the perpendicular of the normal.
    const float4 n = make_float4(0, 0, 1, 0);
    calculateTangent(n, make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0), make_float4(0, 1, 0, 0), z, z, z, t, b);
    expectNear3(t, 0, -1, 0, 1e-6f);
    EXPECT_NEAR(dot3F4(t, n), 0.f, 1e-6f);
    expectNear3(b, 1, 0, 0, 1e-6f);
}

TEST(Tangents, MoreThan65535CornersOnOnePosition)
{
    // 70000 copies of one triangle: its last position is a corner of every face.
    const int n = 70000;
    MeshData d;
    d.positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    d.normals = {{0, 0, 1}};
    d.uvs = {{1, 0}, {0, 1}, {0, 0}};
    for (int i = 0; i < n; ++i)
    {
        d.pIdx.insert(d.pIdx.end(), {2, 0, 1});
        d.nIdx.insert(d.nIdx.end(), {0, 0, 0});
        d.tIdx.insert(d.tIdx.end(), {2, 0, 1});
        d.sizes.push_back(3);
    }
    PolygonMesh* m = compiled(d);
    ASSERT_EQ(m->getNumTangents(), 1u);
    const float4 t = toF4(m->getTangentPtr()[0]);
    expectNear3(t, 1, 0, 0);
    EXPECT_EQ(t.w, 1.f);
    m->release();
}
