// Which mesh renders for a polygon mesh, what every build refreshes, and the displacement of
// vertices along their normals.
#include "ShapeTestUtils.h"

#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/shape/Subdivision.h>
#include <orvellcommon/acc/InplaceBVH.h>

using namespace Orvell;
using namespace shapetest;

TEST(RenderMesh, PlainMeshRendersAsItself)
{
    PolygonMesh* m = makeMesh(unitQuad());
    ShapeBase* r = m->buildRenderMesh(nullptr, nullptr, nullptr);
    EXPECT_EQ(r, m);
    EXPECT_EQ(m->getRenderMesh(), m);
    EXPECT_TRUE(m->getRenderState().m_displaced);
    EXPECT_NE(m->getAabbsForElements(), nullptr);
    ASSERT_NE(m->getBvh(), nullptr);
    EXPECT_EQ(m->getNumTangents(), 1u);
    InplaceBVH* bvh = m->getBvh();
    EXPECT_EQ(m->buildRenderMesh(nullptr, nullptr, nullptr), m);
    EXPECT_EQ(m->getBvh(), bvh);
    EXPECT_EQ(m->getRefCount(), 0);
    m->release();
}

TEST(RenderMesh, SubdivisionAdaptiveOrDisplacementRenderAsAnotherMesh)
{
    Node* shader = newNode(NODE_MATERIAL);
    struct Case
    {
        const char* what;
        std::function<void(PolygonMesh&)> set;
        bool copy;  // a plain copy, else a tessellation
    };
    const Case cases[] = {
        {"level", [](PolygonMesh& p) { p.setSubdLevel(2); }, false},
        {"adaptive", [](PolygonMesh& p) { p.setAdaptiveSubdivision(make_float4(0, 0, 5, 0), 0.01f, 1); }, false},
        {"displacement", [&](PolygonMesh& p) { p.setDisplacementMaterial(shader); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PolygonMesh* m = makeMesh(unitQuad());
        Node* mat = newNode(NODE_MATERIAL);
        m->setMaterial(mat);
        c.set(*m);
        m->setFlags(7);
        PolygonMesh* r = static_cast<PolygonMesh*>(m->buildRenderMesh(nullptr, nullptr, nullptr));
        ASSERT_NE(r, m);
        EXPECT_EQ(r->getShapeIdx(), m->getShapeIdx());
        EXPECT_EQ(r->getFlags(), 7u);
        EXPECT_EQ(r->getFaceMaterial(0), mat);
        EXPECT_TRUE(r->getRenderState().m_displaced);
        EXPECT_NE(r->getBvh(), nullptr);
        EXPECT_EQ(m->getBvh(), nullptr);
        // Without a material system to evaluate the shader the copy stays where it was.
        if (c.copy)
            expectNear3(r->getVertexPtr()[2], 1, 1, 0, 0.f);
        else
            EXPECT_GT(r->getNumFaces(), 1);

        // A moved mesh moves its cached render mesh on the next build without rebuilding it.
        const float minY = r->getWorldAabb().m_min.y;
        m->setTranslation(make_float4(0, 3, 0, 0));
        EXPECT_EQ(m->buildRenderMesh(nullptr, nullptr, nullptr), r);
        EXPECT_EQ(r->getTranslation().y, 3.f);
        EXPECT_EQ(r->getWorldAabb().m_min.y, minY + 3.f);

        // A setting change drops the copy; the next build makes a new one.
        m->setMaterial(nullptr);
        EXPECT_EQ(m->getRenderMesh(), nullptr);
        PolygonMesh* again = static_cast<PolygonMesh*>(m->buildRenderMesh(nullptr, nullptr, nullptr));
        EXPECT_EQ(again->getFaceMaterial(0), nullptr);
        m->release();
        mat->release();
    }
    EXPECT_EQ(shader->getRefCount(), 0);
    shader->release();
}

TEST(RenderMesh, DisplacementShaderIsHeldOnce)
{
    Node* shader = newNode(NODE_MATERIAL);
    PolygonMesh* m = makeMesh(unitQuad());
    m->setDisplacementMaterial(shader);
    m->setDisplacementMaterial(shader);
    EXPECT_EQ(shader->getRefCount(), 1);
    EXPECT_EQ(m->getDisplacementMaterial(), shader);
    m->buildRenderMesh(nullptr, nullptr, nullptr);
    // The copy does not take the shader.
    EXPECT_EQ(shader->getRefCount(), 1);
    m->setDisplacementShader(nullptr);
    EXPECT_EQ(shader->getRefCount(), 0);
    m->setDisplacementMaterial(shader);
    m->release();
    EXPECT_EQ(shader->getRefCount(), 0);
    shader->release();
}

TEST(RenderMesh, MeshWithoutNormalsAndADisplacementShaderGetsNormalsFirst)
{
    Node* shader = newNode(NODE_MATERIAL);
    PolygonMesh* m = makeMesh(triangleStrip(4));
    m->setDisplacementMaterial(shader);
    PolygonMesh* r = static_cast<PolygonMesh*>(m->buildRenderMesh(nullptr, nullptr, nullptr));
    ASSERT_EQ(r->getNumNormals(), 4u);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(r->getFace(f)->m_n[0], f);
    // The source mesh keeps its faces as the client gave them.
    EXPECT_EQ(m->getNumNormals(), 0u);
    m->release();
    shader->release();
}

TEST(RenderMesh, DisplaceVerticesAlongTheirNormals)
{
    struct Case
    {
        const char* what;
        bool normals;
        float scaleMin, scaleMax, height, expectedZ;
    };
    const Case cases[] = {
        {"half of the unit range", true, 0.f, 1.f, 0.5f, 0.5f},
        {"range offset", true, -1.f, 3.f, 0.25f, 0.f},
        {"no normals: geometric normal", false, 0.f, 2.f, 1.f, 2.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PolygonMesh* m = makeMesh(unitQuad(c.normals, true));
        std::vector<float3> seen;
        m->displaceVertices(c.scaleMin, c.scaleMax, [&](const float3& uv) {
            seen.push_back(uv);
            return c.height;
        });
        // Each used vertex once, with its first corner's uv.
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[2].x, 1.f);
        EXPECT_EQ(seen[2].y, 1.f);
        for (int v = 0; v < 4; ++v)
            EXPECT_NEAR(m->getVertexPtr()[v].z, c.expectedZ, 1e-6f);
        // Normals recomputed from the moved (still flat) quad.
        expectNear3(toF4(m->getNormalPtr()[0]), 0, 0, 1);
        m->release();
    }

    // A height of 0 moves nothing and keeps the normals given, smooth ones too.
    {
        PolygonMesh* m = makeMesh(unitQuad(true, true));
        m->getNormalArray()[0] = make_half4(0.6f, 0, 0.8f, 0);
        m->displaceVertices(0.f, 0.f, [](const float3&) { return 1.f; });
        EXPECT_EQ(m->getVertexPtr()[0].z, 0.f);
        expectNear3(toF4(m->getNormalPtr()[0]), 0.6f, 0, 0.8f);
        m->release();
    }

    // No height function: nothing moves and the normals stay.
    PolygonMesh* m = makeMesh(unitQuad());
    m->getNormalArray()[0] = make_half4(0, 1, 0, 0);
    m->displaceVertices(0.f, 1.f, std::function<float(const float3&)>());
    EXPECT_EQ(m->getVertexPtr()[0].z, 0.f);
    EXPECT_EQ(halfToFloat(m->getNormalPtr()[0].y), 1.f);
    m->release();
}

TEST(RenderMesh, RecomputedNormals)
{
    // Each triangle drawn (a quad as 0-1-2 and 2-3-0) adds its own normal, weighed by its area:
    // on a folded quad, corner 1 takes the plane of 0-1-2, corner 3 that of 2-3-0 and corners 0
    // and 2 the mean of both.
    MeshData d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
    d.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    d.nIdx = {0, 1, 2, 3};
    d.pIdx = {0, 1, 2, 3};
    d.sizes = {4};
    PolygonMesh* m = makeMesh(d);
    m->getFaceArray()[0].m_flags = FACE_FLAG_PLANE_NORMAL;
    m->recomputeNormals();
    const float h = 1.f / std::sqrt(2.f), s6 = 1.f / std::sqrt(6.f);
    expectNear3(toF4(m->getNormalPtr()[1]), 0, -h, h);
    expectNear3(toF4(m->getNormalPtr()[3]), -h, 0, h);
    for (int k : {0, 2})
        expectNear3(toF4(m->getNormalPtr()[k]), -s6, -s6, 2.f * s6);
    // The normals made are smooth ones.
    EXPECT_EQ(m->getFace(0)->m_flags & FACE_FLAG_PLANE_NORMAL, 0);
    m->release();

    // Two faces on one normal entry: the sum weighted by triangle area, signed to agree with
    // the current normal, in the mesh's own space whatever its scale (the placement carries
    // normals by its inverse transpose).
    MeshData w;
    w.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 2}};
    w.normals = {{1, 0, 1}};
    w.pIdx = {0, 1, 2, 0, 3, 4};
    w.nIdx = {0, 0, 0, 0, 0, 0};
    w.sizes = {3, 3};
    for (const float sx : {1.f, 2.f, -1.f})
    {
        PolygonMesh* t = makeMesh(w);
        t->setScale(make_float4(sx, 1, 1, 0));
        t->recomputeNormals();
        // +z with area 0.5 and +x with area 2: (2, 0, 0.5) normalised.
        const float len = std::sqrt(4.f + 0.25f);
        expectNear3(toF4(t->getNormalPtr()[0]), 2.f / len, 0, 0.5f / len);
        EXPECT_EQ(halfToFloat(t->getNormalPtr()[0].w), 0.f);
        t->release();
    }

    // Corner 0 takes the direction of its one triangle with an area; corner 3, whose triangles
    // have none, keeps its normal.
    MeshData z;
    z.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
    z.normals = {{0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    z.pIdx = {0, 1, 2, 3};
    z.nIdx = {0, 1, 2, 3};
    z.sizes = {4};
    PolygonMesh* q = makeMesh(z);
    q->recomputeNormals();
    expectNear3(toF4(q->getNormalPtr()[0]), 0, 0, 1);
    expectNear3(toF4(q->getNormalPtr()[3]), 1, 0, 0);
    q->release();
}

namespace
{
// A graph material system with one shader node, as a displacement shader.
struct DisplacementGraph
{
    DisplacementGraph() : system(new GraphMaterialSystem()) {}
    ~DisplacementGraph() { system->release(); }
    gm::ShaderNodeBase* add(gm::ShaderNodeBase* n)
    {
        system->addNode(n);
        return n;
    }
    gm::ShaderNodeBase* constant(float h)
    {
        gm::ShaderNodeBase* n = add(createShaderNode(NODE_CONSTANT_TEXTURE));
        n->setFloat4(make_float4(h, h, h, 0.f));
        return n;
    }
    GraphMaterialSystem* system;
};
}  // namespace

TEST(RenderMesh, DisplacementShaderOfConstantHeightMovesEveryVertexAlongItsNormal)
{
    DisplacementGraph g;
    struct Case
    {
        const char* what;
        float height, scaleMin, scaleMax, expected;
    };
    const Case cases[] = {
        {"unit range", 0.25f, 0.f, 1.f, 0.25f},
        {"scaled range", 0.5f, -1.f, 3.f, 1.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PolygonMesh* m = makeMesh(flatGrid(3, 2));
        m->setDisplacementMaterial(g.constant(c.height));
        m->setDisplacementScaleRange(c.scaleMin, c.scaleMax);
        PolygonMesh* r = static_cast<PolygonMesh*>(m->buildRenderMesh(g.system, nullptr, nullptr));
        ASSERT_NE(r, m);
        for (u64 v = 0; v < r->getNumVertices(); ++v)
        {
            EXPECT_NEAR(r->getVertexPtr()[v].z, c.expected, 1e-6f) << v;
            EXPECT_EQ(r->getVertexPtr()[v].x, m->getVertexPtr()[v].x);
        }
        // Normals recomputed from the moved (still flat) grid; the source does not move.
        expectNear3(toF4(r->getNormalPtr()[0]), 0, 0, 1);
        EXPECT_EQ(m->getVertexPtr()[0].z, 0.f);
        // Built once: the next build neither rebuilds nor moves it again.
        EXPECT_EQ(m->buildRenderMesh(g.system, nullptr, nullptr), r);
        EXPECT_NEAR(r->getVertexPtr()[0].z, c.expected, 1e-6f);
        m->release();
    }

    // The height is read at each vertex's uv: u as height lifts the grid into a ramp.
    PolygonMesh* m = makeMesh(flatGrid(4, 1));
    gm::ShaderNodeBase* uv = g.add(createShaderNode(NODE_INPUT_LOOKUP));
    uv->setLookup(INPUT_UV);
    m->setDisplacementMaterial(uv);
    PolygonMesh* r = static_cast<PolygonMesh*>(m->buildRenderMesh(g.system, nullptr, nullptr));
    for (u64 v = 0; v < r->getNumVertices(); ++v)
        EXPECT_NEAR(r->getVertexPtr()[v].z, r->getVertexPtr()[v].x / 4.f, 1e-3f) << v;
    m->release();
}

TEST(RenderMesh, SubdividedMeshIsDisplacedAlongItsLimitNormals)
{
    DisplacementGraph g;
    PolygonMesh* cube = makeMesh(unitCube());
    cube->setSubdLevel(2);
    cube->setDisplacementMaterial(g.constant(0.5f));
    PolygonMesh* plain = subdivideUniform(*cube, 2);
    PolygonMesh* r = static_cast<PolygonMesh*>(cube->buildRenderMesh(g.system, nullptr, nullptr));
    ASSERT_EQ(r->getNumVertices(), plain->getNumVertices());
    for (u64 v = 0; v < r->getNumVertices(); ++v)
    {
        const float4 expected = plain->getVertexPtr()[v] + halfToFloat4(plain->getNormalPtr()[v]) * 0.5f;
        expectNear3(r->getVertexPtr()[v], expected.x, expected.y, expected.z, 2e-3f);
    }
    plain->release();
    cube->release();
}

TEST(RenderMesh, MeshWithoutNormalsIsDisplacedAlongTheNormalsMadeFirst)
{
    DisplacementGraph g;
    PolygonMesh* m = makeMesh(triangleStrip(4));
    m->setDisplacementMaterial(g.constant(0.75f));
    PolygonMesh* r = static_cast<PolygonMesh*>(m->buildRenderMesh(g.system, nullptr, nullptr));
    ASSERT_EQ(r->getNumVertices(), 6u);
    for (u64 v = 0; v < r->getNumVertices(); ++v)
        EXPECT_NEAR(r->getVertexPtr()[v].z, 0.75f, 1e-6f) << v;
    for (u64 k = 0; k < r->getNumNormals(); ++k)
        expectNear3(toF4(r->getNormalPtr()[k]), 0, 0, 1);
    m->release();
}
