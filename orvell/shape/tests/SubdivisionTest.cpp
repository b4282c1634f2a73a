// Uniform Catmull-Clark subdivision of polygon meshes: counts, holes, limit normals, creases,
// materials, texture coordinates and the face budget.
#include "ShapeTestUtils.h"

#include <orvell/shape/Subdivision.h>

#include <cmath>

using namespace Orvell;
using namespace shapetest;

namespace
{
// Subdivides small cubes and strips and judges the result by counts, indices and positions. The
// two helpers here trace a refined triangle back to the cube face it came from: the mean of its
// corners is matched to the nearest cube side, which the hole and material tests use in place of
// any face mapping from the subdivision itself. Meshes are held by MeshPtr, which releases them at
// the end of scope, and a null result means that subdivision was refused.
float4 centroid(const PolygonMesh& m, int face)
{
    const Face& f = m.getFaceArray()[u64(face)];
    const float4* v = m.getVertexPtr();
    return (v[f.m_v[0]] + v[f.m_v[1]] + v[f.m_v[2]]) * (1.f / 3.f);
}

// The cube face (index into unitCube's faces) a point near the cube lies in front of.
int cubeFaceOf(const float4& p)
{
    const float a[3] = {std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)};
    // The coordinate of largest magnitude names the side; on a tie x wins over y and y over z.
    const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : (a[1] >= a[2] ? 1 : 2);
    const float s = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
    // Rows are the x, y and z axes, columns the negative and positive side, and the entries follow
    // the face order in unitCube, so both must change together. For (0.2, -0.1, 0.9) the axis is 2
    // and the sign positive, which gives face 1, the +z one.
    static const int face[3][2] = {{5, 4}, {2, 3}, {0, 1}};
    return face[axis][s > 0.f ? 1 : 0];
}
}  // namespace

TEST(Subdivision, CubeVertexAndTriangleCountsPerLevel)
{
    struct Case
    {
        int level;
        u64 vertices;
        int triangles;
    };
    // Each level turns vertices, edges and faces into the next level's vertices: 8 + 12 + 6 = 26,
    // then 26 + 48 + 24 = 98, then 98 + 192 + 96 = 386. Quads grow fourfold and are split in two:
    // 6 * 4 * 2 = 48 triangles at level 1.
    for (const Case& c : {Case{1, 26, 48}, Case{2, 98, 192}, Case{3, 386, 768}})
    {
        SCOPED_TRACE(c.level);
        MeshPtr cube(makeMesh(unitCube()));
        MeshPtr r(subdivideUniform(*cube, c.level));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getNumVertices(), c.vertices);
        EXPECT_EQ(r->getNumNormals(), c.vertices);
        ASSERT_EQ(r->getNumFaces(), c.triangles);
        for (int f = 0; f < r->getNumFaces(); ++f)
        {
            const Face& face = r->getFaceArray()[u64(f)];
            EXPECT_EQ(face.m_type, FACE_TRIANGLE);
            // A triangle fills its unused fourth slot with the third corner.
            EXPECT_EQ(face.m_v[3], face.m_v[2]);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ(face.m_n[k], face.m_v[k]);
                // Uv indices are only checked for range, not against the vertex index, because the
                // cube's uvs belong to face corners and can differ between faces sharing a vertex.
                EXPECT_GE(face.m_t[k], 0);
                EXPECT_LT(face.m_t[k], r->getNumUvs(0));
            }
        }
        // Uvs keep a third component of 0 and stay in the unit square.
        for (int i = 0; i < r->getNumUvs(0); ++i)
        {
            const float4 uv = toF4(r->getUvPtr(0)[i]);
            EXPECT_EQ(uv.z, 0.f);
            EXPECT_GE(uv.x, 0.f);
            EXPECT_LE(uv.x, 1.f);
        }
        // The source keeps its geometry.
        EXPECT_EQ(cube->getNumFaces(), 6);
    }

    // Triangles give three quads each at the first level: six triangles per triangle.
    MeshPtr strip(makeMesh(triangleStrip(2)));
    // Two triangles give 2 * 3 = 6 quads, hence 12 triangles.
    MeshPtr r(subdivideUniform(*strip, 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getNumFaces(), 12);
}

TEST(Subdivision, HoleFacesYieldNothing)
{
    for (int level : {1, 2})
    {
        SCOPED_TRACE(level);
        MeshPtr cube(makeMesh(unitCube()));
        cube->getHoles().pushBack(1);  // the +z face
        // A hole index outside the mesh is left out, not handed on.
        cube->getHoles().pushBack(17);
        MeshPtr r(subdivideUniform(*cube, level));
        ASSERT_NE(r, nullptr);
        // Level 1 gives 2 << 2 = 8 triangles per face and level 2 gives 32, so the five faces left
        // yield 40 and 160.
        const int perFace = 2 << (2 * level);  // two triangles per refined quad
        EXPECT_EQ(r->getNumFaces(), 5 * perFace);
        for (int f = 0; f < r->getNumFaces(); ++f)
            EXPECT_NE(cubeFaceOf(centroid(*r, f)), 1) << f;
    }
}

TEST(Subdivision, LimitNormalsPointAwayFromTheCentre)
{
    MeshPtr cube(makeMesh(unitCube()));
    MeshPtr r(subdivideUniform(*cube, 2));
    ASSERT_NE(r, nullptr);
    for (u64 i = 0; i < r->getNumVertices(); ++i)
    {
        const float4 p = r->getVertexPtr()[i];
        const float4 n = toF4(r->getNormalPtr()[i]);
        // Normals are stored as half floats, so their length is only near 1; the tolerance allows
        // for that rounding.
        EXPECT_NEAR(length3(n), 1.f, 2e-3f) << i;
        EXPECT_EQ(n.w, 0.f);
        // Nearly radial on the sphere-like surface.
        EXPECT_GT(dot3F4(n, normalize3(p)), 0.8f) << i;
    }
}

TEST(Subdivision, MixedFaceTypesAndBadLevelsGiveNothing)
{
    MeshData d = unitCube();
    d.pIdx.insert(d.pIdx.end(), {0, 1, 2});
    // The uv indices run parallel to the position indices, so the added triangle needs three of
    // them too.
    d.tIdx.insert(d.tIdx.end(), {0, 1, 2});
    d.sizes.push_back(3);
    MeshPtr mixed(makeMesh(d));
    EXPECT_EQ(subdivideUniform(*mixed, 1), nullptr);
    MeshPtr cube(makeMesh(unitCube()));
    EXPECT_EQ(subdivideUniform(*cube, 0), nullptr);
    EXPECT_EQ(subdivideUniform(*cube, -3), nullptr);
}

TEST(Subdivision, FaceBudgetCapsTheLevel)
{
    // No faces counts like one face. 4^13 is exactly 2^26, so a result that just fills the budget
    // is still allowed.
    EXPECT_EQ(maxSubdivisionLevel(0), 13u);
    EXPECT_EQ(maxSubdivisionLevel(1), 13u);
    EXPECT_EQ(maxSubdivisionLevel(6), 11u);  // 6 * 4^11 < 2^26 < 6 * 4^12
    // 2^24 * 4 reaches 2^26 exactly and passes; one face more goes over and leaves level 0.
    EXPECT_EQ(maxSubdivisionLevel(u64(1) << 24), 1u);
    EXPECT_EQ(maxSubdivisionLevel((u64(1) << 24) + 1), 0u);
    EXPECT_EQ(maxSubdivisionLevel(MAX_SUBDIVIDED_FACES), 0u);
}

TEST(Subdivision, CreaseWeightAppliesToEveryEdgeWithoutLosingTheAuthoredCreases)
{
    MeshPtr cube(makeMesh(unitCube()));
    // One authored crease, as a file would give it.
    cube->getCreaseEdges().pushBack(make_int2(4, 5));
    cube->getCreaseWeights().pushBack(2.f);

    SubdivisionCreases creases;
    applyCreaseWeight(*cube, creases);
    ASSERT_EQ(creases.m_weights.size(), 1u);
    EXPECT_EQ(creases.m_vertexPairs, (std::vector<s32>{4, 5}));

    cube->setCreaseWeight(10.f);
    applyCreaseWeight(*cube, creases);
    // The authored edge is one of these twelve. Thirteen would mean that it was listed twice, or
    // that the entry from the earlier call was not cleared.
    ASSERT_EQ(creases.m_weights.size(), 12u);  // every cube edge once
    for (u64 i = 0; i < 12; ++i)
    {
        EXPECT_EQ(creases.m_weights[i], 10.f);
        EXPECT_LT(creases.m_vertexPairs[2 * i], creases.m_vertexPairs[2 * i + 1]);
        if (i > 0)
        {
            // Strictly ascending pairs, each with its smaller vertex first, rule out an edge
            // listed once from each of its two faces.
            EXPECT_LT(std::make_pair(creases.m_vertexPairs[2 * i - 2], creases.m_vertexPairs[2 * i - 1]),
                      std::make_pair(creases.m_vertexPairs[2 * i], creases.m_vertexPairs[2 * i + 1]));
        }
    }
    // The mesh keeps its own list.
    ASSERT_EQ(cube->getCreaseEdges().getSize(), 1u);

    // Every edge infinitely sharp: the subdivided cube stays a cube.
    MeshPtr sharp(subdivideUniform(*cube, 2));
    ASSERT_NE(sharp, nullptr);
    for (u64 i = 0; i < sharp->getNumVertices(); ++i)
    {
        const float4 p = sharp->getVertexPtr()[i];
        // A point lies on the surface of the cube [-1, 1]^3 exactly when its largest coordinate
        // magnitude is 1.
        EXPECT_NEAR(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 1.f, 1e-5f) << i;
    }

    // Back at 0 the authored crease alone applies again.
    cube->setCreaseWeight(0.f);
    applyCreaseWeight(*cube, creases);
    EXPECT_EQ(creases.m_vertexPairs, (std::vector<s32>{4, 5}));
    MeshPtr smooth(subdivideUniform(*cube, 2));
    ASSERT_NE(smooth, nullptr);
    // Starts above any value the cube can give, so the first vertex replaces it.
    float lowest = 2.f;
    for (u64 i = 0; i < smooth->getNumVertices(); ++i)
    {
        const float4 p = smooth->getVertexPtr()[i];
        lowest = std::min(lowest, std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
    }
    // Catmull-Clark smoothing already draws a corner without creases from 1 to 5/9 in its first
    // step, well under 0.8, so creases left over from the weight of 10 would show here.
    EXPECT_LT(lowest, 0.8f);
}

TEST(Subdivision, EveryTriangleKeepsTheMaterialOfItsFace)
{
    Node* materials[6];
    MeshPtr cube(makeMesh(unitCube()));
    for (int f = 0; f < 6; ++f)
    {
        // A separate node per face, so that a triangle given its neighbour's material is noticed.
        materials[f] = newNode(NODE_MATERIAL);
        cube->setFaceMaterial(materials[f], f);
    }
    MeshPtr r(subdivideUniform(*cube, 2));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getNumMaterials(), u64(r->getNumFaces()));
    for (int f = 0; f < r->getNumFaces(); ++f)
        EXPECT_EQ(r->getFaceMaterial(f), materials[cubeFaceOf(centroid(*r, f))]) << f;

    // One material for all faces stays one entry; a mesh without material gives null ones.
    cube->setMaterial(materials[2]);
    MeshPtr one(subdivideUniform(*cube, 1));
    ASSERT_EQ(one->getNumMaterials(), 1u);
    // Index 7 lies beyond the single entry, which therefore has to serve every face.
    EXPECT_EQ(one->getFaceMaterial(7), materials[2]);
    MeshPtr bare(makeMesh(unitCube()));
    MeshPtr none(subdivideUniform(*bare, 1));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getFaceMaterial(0), nullptr);
    cube.reset();
    for (Node* m : materials)
        m->release();
}

TEST(Subdivision, MeshWithoutUvsSubdividesWithoutTextureCoordinates)
{
    MeshData d = unitCube();
    d.uvs.clear();
    // Empty uv indices are what makes geometry() leave the uv set out; clearing the uvs alone
    // would not.
    d.tIdx.clear();
    MeshPtr cube(makeMesh(d));
    MeshPtr r(subdivideUniform(*cube, 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getNumUvs(0), 0);
    EXPECT_EQ(r->getNumFaces(), 48);
    EXPECT_EQ(r->getFaceArray()[0].m_t[0], -1);
}

TEST(Subdivision, TagsOutsideTheMeshAreLeftOut)
{
    MeshPtr cube(makeMesh(unitCube()));
    // The cube's vertices are 0 to 7. Each bad pair has one valid end, once the first and once the
    // second, so both ends need checking.
    cube->getCreaseEdges().pushBack(make_int2(0, 99));
    cube->getCreaseWeights().pushBack(3.f);
    cube->getCreaseEdges().pushBack(make_int2(-4, 1));
    cube->getCreaseWeights().pushBack(3.f);
    // 8 is the first index past the end and -1 the last one before the start. Weights are pushed
    // along with their vertices to keep the two arrays in step.
    cube->getCornerVertexArray().pushBack(8);
    cube->getCornerWeightArray().pushBack(5.f);
    cube->getCornerVertexArray().pushBack(-1);
    cube->getCornerWeightArray().pushBack(5.f);
    cube->getHoles().pushBack(-2);
    MeshPtr r(subdivideUniform(*cube, 2));
    ASSERT_NE(r, nullptr);
    // All 6 * 32 triangles are there, so the hole index -2 removed no face.
    EXPECT_EQ(r->getNumFaces(), 192);
    // The same surface as without the tags.
    MeshPtr plain(makeMesh(unitCube()));
    MeshPtr expected(subdivideUniform(*plain, 2));
    // Compared with tolerance 0: the dropped tags must not shift a vertex even by rounding.
    for (u64 i = 0; i < r->getNumVertices(); ++i)
        expectNear3(r->getVertexPtr()[i], expected->getVertexPtr()[i].x, expected->getVertexPtr()[i].y,
                    expected->getVertexPtr()[i].z, 0.f);
}
