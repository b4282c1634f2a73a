// Adaptive tessellation of quad meshes: edge rating, the shapes of single faces, crack-free
// welding across faces, materials, holes and the surface values of the output vertices.
#include "ShapeTestUtils.h"

#include <orvell/shape/DiagSplit.h>
#include <orvell/shape/Subdivision.h>

#include <cmath>
#include <map>
#include <utility>

using namespace Orvell;
using namespace shapetest;

namespace
{
// A flat grid whose limit surface is the grid itself (sharp boundary corners).
PolygonMesh* flatMesh(int nx, int ny)
{
    PolygonMesh* m = makeMesh(flatGrid(nx, ny));
    m->setSubdivisionBoundary(1);
    return m;
}

// Pixel measure for which an edge of the given length at the given distance is rated 2^rate.
float pixelMeasureFor(float edgeLength, float distance, float rate)
{
    const float area = 3.14159265f * 0.25f * edgeLength * edgeLength;
    return area / (distance * distance * std::pow(2.f, 2.f * rate));
}

// Undirected edges of the output faces with their use counts.
std::map<std::pair<int, int>, int> edgeUses(const PolygonMesh& m)
{
    std::map<std::pair<int, int>, int> uses;
    for (int f = 0; f < m.getNumFaces(); ++f)
    {
        const Face& face = m.getFaceArray()[u64(f)];
        const int n = face.getNumCorners();
        for (int k = 0; k < n; ++k)
        {
            const int a = face.m_v[k], b = face.m_v[(k + 1) % n];
            ++uses[std::make_pair(std::min(a, b), std::max(a, b))];
        }
    }
    return uses;
}

float4 faceCentre(const PolygonMesh& m, int face)
{
    const Face& f = m.getFaceArray()[u64(face)];
    float4 c = make_float4(0, 0, 0, 0);
    const int n = f.getNumCorners();
    for (int k = 0; k < n; ++k)
        c = c + m.getVertexPtr()[f.m_v[k]];
    return c * (1.f / float(n));
}
}  // namespace

TEST(DiagSplit, EdgeFactorsFollowTheRatingOfTheEdge)
{
    MeshPtr quad(flatMesh(1, 1));
    DiagSplit split(quad.get());
    DiagSplit::Subpatch root{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    const float4 camera = make_float4(0.5f, 0.5f, 1000.f, 0.f);
    struct Case
    {
        float rate;
        s32 factor;
        int expected;
    };
    // Uniform rate 2^k gives 2^(k-1) segments; rates 2^0 give 0; the density doubles per +2.
    for (const Case& c : {Case{0.f, 4, 0}, Case{1.f, 4, 1}, Case{3.f, 4, 4}, Case{3.f, 6, 8}, Case{6.f, 4, 32}})
    {
        SCOPED_TRACE(c.rate);
        DiagSplitParams params(camera, pixelMeasureFor(1.f, 1000.f, c.rate));
        params.m_subdivisionFactor = c.factor;
        for (int e = 0; e < 4; ++e)
            EXPECT_EQ(split.computeEdgeFactor(0, e, root, params), c.expected) << e;
    }
    // Close to the camera the rate varies along the edge: it must be split.
    DiagSplitParams near(make_float4(0.f, -0.05f, 0.05f, 0.f), pixelMeasureFor(1.f, 1.f, 4.f));
    near.m_subdivisionFactor = 4;
    EXPECT_EQ(split.computeEdgeFactor(0, 0, root, near), -1);
    // A camera on the edge or a pixel measure of 0 rates every sample as 2^0.
    DiagSplitParams zero(camera, 0.f);
    EXPECT_EQ(split.computeEdgeFactor(0, 0, root, zero), 0);

    DiagSplitParams clamp(camera, 1.f);
    int factors[4] = {-1, 0, 7, 5000};
    clamp.clampEdgeFactors(factors);
    EXPECT_EQ(factors[0], -1);
    EXPECT_EQ(factors[1], 1);
    EXPECT_EQ(factors[2], 7);
    EXPECT_EQ(factors[3], 1024);
}

TEST(DiagSplit, SingleFaceShapes)
{
    const float4 camera = make_float4(0.5f, 0.5f, 1000.f, 0.f);
    struct Case
    {
        const char* what;
        float rate;
        int faces;
        bool quads;
    };
    const Case cases[] = {
        {"rated 1 on every edge: one quad", 1.f, 1, true},
        {"far away: two triangles", 0.f, 2, false},
        // Factor 4 on every edge: a 3 x 3 inner grid (4 quads) and four strips between 5 edge
        // points and 3 inner points (6 triangles each).
        {"factor 4", 3.f, 4 + 4 * 6, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshPtr quad(flatMesh(1, 1));
        MeshPtr r(tessellateAdaptive(*quad, camera, pixelMeasureFor(1.f, 1000.f, c.rate), 4));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->getNumFaces(), c.faces);
        int quads = 0;
        for (int f = 0; f < r->getNumFaces(); ++f)
            quads += r->getFaceArray()[u64(f)].m_type == FACE_QUAD ? 1 : 0;
        if (c.quads)
        {
            EXPECT_EQ(quads, c.faces);
        }
        // The tessellation covers the unit square exactly: the triangle and quad areas sum to 1.
        float area = 0.f;
        for (int f = 0; f < r->getNumFaces(); ++f)
        {
            float4 p[4];
            r->getQuadVertices(f, p[0], p[1], p[2], p[3]);
            area += 0.5f * length3(cross3(p[1] - p[0], p[2] - p[0]));
            if (r->getFaceArray()[u64(f)].m_type == FACE_QUAD)
                area += 0.5f * length3(cross3(p[2] - p[0], p[3] - p[0]));
        }
        EXPECT_NEAR(area, 1.f, 1e-4f);
    }
}

TEST(DiagSplit, FacesSharingAnEdgeShareItsWeldedVertices)
{
    // Two quads side by side, the camera close above the left one: the faces get different
    // densities and the shared edge x = 1 a rating that varies along it.
    MeshPtr grid(flatMesh(2, 1));
    Node* left = newNode(NODE_MATERIAL);
    Node* right = newNode(NODE_MATERIAL);
    grid->setFaceMaterial(left, 0);
    grid->setFaceMaterial(right, 1);
    const float4 camera = make_float4(0.2f, 0.5f, 0.3f, 0.f);
    MeshPtr r(tessellateAdaptive(*grid, camera, pixelMeasureFor(1.f, 1.f, 3.f), 4));
    ASSERT_NE(r, nullptr);
    int leftFaces = 0, rightFaces = 0;
    for (int f = 0; f < r->getNumFaces(); ++f)
    {
        const float4 c = faceCentre(*r, f);
        (c.x < 1.f ? leftFaces : rightFaces) += 1;
        // Every face keeps the material of the face it comes from.
        EXPECT_EQ(r->getFaceMaterial(f), c.x < 1.f ? left : right) << f;
    }
    EXPECT_GT(leftFaces, rightFaces);
    EXPECT_GT(rightFaces, 2);

    // No cracks: an edge that only one face uses lies on the outline of the grid; all others are
    // used by exactly two faces.
    const float4* v = r->getVertexPtr();
    int onOutline = 0;
    for (const auto& e : edgeUses(*r))
    {
        if (e.second == 2)
            continue;
        ASSERT_EQ(e.second, 1);
        ++onOutline;
        const float4 a = v[e.first.first], b = v[e.first.second];
        auto outline = [](const float4& p) {
            return std::fabs(p.x) < 1e-5f || std::fabs(p.x - 2.f) < 1e-5f || std::fabs(p.y) < 1e-5f ||
                   std::fabs(p.y - 1.f) < 1e-5f;
        };
        EXPECT_TRUE(outline(a) && outline(b)) << a.x << " " << a.y << " - " << b.x << " " << b.y;
    }
    EXPECT_GT(onOutline, 6);
    // No two output vertices at one place.
    for (u64 i = 0; i < r->getNumVertices(); ++i)
        for (u64 j = i + 1; j < r->getNumVertices(); ++j)
            EXPECT_GT(length3(v[i] - v[j]), 1e-6f) << i << " " << j;

    // Surface values of the vertices: on the plane, normal +z, uv = (x / 2, y).
    for (u64 i = 0; i < r->getNumVertices(); ++i)
    {
        EXPECT_NEAR(v[i].z, 0.f, 1e-6f);
        expectNear3(toF4(r->getNormalPtr()[i]), 0, 0, 1, 1e-3f);
        const float4 uv = toF4(r->getUvPtr(0)[i]);
        EXPECT_NEAR(uv.x, v[i].x * 0.5f, 2e-3f);
        EXPECT_NEAR(uv.y, v[i].y, 2e-3f);
    }
    r.reset();
    grid.reset();
    left->release();
    right->release();
}

TEST(DiagSplit, CurvedSurfaceWeldsAcrossEveryFace)
{
    // The cube's limit surface seen from one corner: closed, so every edge is used twice.
    MeshPtr cube(makeMesh(unitCube()));
    MeshPtr r(tessellateAdaptive(*cube, make_float4(2.f, 1.5f, 3.f, 0.f), pixelMeasureFor(1.f, 1.f, 3.f), 4));
    ASSERT_NE(r, nullptr);
    for (const auto& e : edgeUses(*r))
        EXPECT_EQ(e.second, 2) << e.first.first << " " << e.first.second;
    // Normals of unit length pointing away from the centre.
    for (u64 i = 0; i < r->getNumVertices(); ++i)
    {
        const float4 n = toF4(r->getNormalPtr()[i]);
        EXPECT_NEAR(length3(n), 1.f, 2e-3f);
        EXPECT_GT(dot3F4(n, normalize3(r->getVertexPtr()[i])), 0.8f) << i;
    }
}

TEST(DiagSplit, TrianglesHolesAndMissingMaterials)
{
    const float4 camera = make_float4(1.f, 0.5f, 2.f, 0.f);
    const float measure = pixelMeasureFor(1.f, 1.f, 2.f);
    // A mesh with a triangle is not tessellated.
    MeshPtr strip(makeMesh(triangleStrip(2)));
    EXPECT_EQ(tessellateAdaptive(*strip, camera, measure, 4), nullptr);

    // A hole gives nothing where it is; a mesh without material tessellates with none.
    MeshPtr grid(flatMesh(2, 1));
    grid->getHoles().pushBack(1);
    MeshPtr r(tessellateAdaptive(*grid, camera, measure, 4));
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->getNumFaces(), 0);
    for (int f = 0; f < r->getNumFaces(); ++f)
    {
        EXPECT_LT(faceCentre(*r, f).x, 1.f) << f;
        EXPECT_EQ(r->getFaceMaterial(f), nullptr);
    }
}

TEST(DiagSplit, NearlyEqualIsRelative)
{
    EXPECT_TRUE(nearlyEqual(0.25f, 0.25f));
    EXPECT_TRUE(nearlyEqual(1.f / 3.f, 1.f - 2.f / 3.f));
    EXPECT_FALSE(nearlyEqual(0.25f, 0.2500005f));
    EXPECT_TRUE(nearlyEqual(0.f, 0.f));
    EXPECT_FALSE(nearlyEqual(0.f, 1e-30f));
    EXPECT_TRUE(nearlyEqual(make_float2(0.5f, 0.5f), make_float2(0.5f, 0.5f)));
    EXPECT_FALSE(nearlyEqual(make_float2(0.5f, 0.5f), make_float2(0.5f, 0.6f)));
}

TEST(DiagSplit, UnusualTopologyTessellatesOrGivesNothing)
{
    struct Case
    {
        const char* what;
        MeshData mesh;
    };
    MeshData degenerate = flatGrid(2, 1);
    degenerate.pIdx[2] = degenerate.pIdx[1];  // a quad with a repeated corner
    MeshData nonManifold = flatGrid(1, 1);
    nonManifold.positions.push_back({0.f, 0.f, 1.f});
    nonManifold.positions.push_back({1.f, 0.f, 1.f});
    nonManifold.uvs.push_back({0.f, 0.f});
    nonManifold.uvs.push_back({1.f, 0.f});
    for (const auto& q : {std::vector<s32>{0, 1, 5, 4}, std::vector<s32>{1, 0, 5, 4}})
    {
        // Two more quads on the edge 0-1: three faces share it.
        nonManifold.pIdx.insert(nonManifold.pIdx.end(), q.begin(), q.end());
        nonManifold.tIdx.insert(nonManifold.tIdx.end(), q.begin(), q.end());
        nonManifold.nIdx.insert(nonManifold.nIdx.end(), {0, 0, 0, 0});
        nonManifold.sizes.push_back(4);
    }
    MeshData unused = flatGrid(1, 1);
    unused.positions.push_back({5.f, 5.f, 5.f});
    const Case cases[] = {{"repeated corner", degenerate}, {"three faces on an edge", nonManifold},
                          {"unused vertex", unused}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshPtr m(makeMesh(c.mesh));
        MeshPtr adaptive(tessellateAdaptive(*m, make_float4(0.5f, 0.5f, 2.f, 0.f), pixelMeasureFor(1.f, 1.f, 3.f), 4));
        MeshPtr uniform(subdivideUniform(*m, 2));
        for (const PolygonMesh* r : {adaptive.get(), uniform.get()})
        {
            if (r == nullptr)
                continue;
            EXPECT_GT(r->getNumFaces(), 0);
            for (u64 i = 0; i < r->getNumVertices(); ++i)
            {
                const float4 p = r->getVertexPtr()[i];
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
            }
            for (int f = 0; f < r->getNumFaces(); ++f)
                for (int k = 0; k < 4; ++k)
                    EXPECT_LT(u64(r->getFaceArray()[u64(f)].m_v[k]), r->getNumVertices());
        }
    }
}
