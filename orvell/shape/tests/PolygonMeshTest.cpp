// The polygon mesh: building from client arrays, per-face materials, the settings that drop the
// render mesh, face preparation, face boxes, the hierarchy and the stream record.
#include "ShapeTestUtils.h"

#include <orvellcommon/acc/InplaceBVH.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

using namespace Orvell;
using namespace shapetest;

// A mesh that has had no setGeometry call holds an empty material list, not a list with one null
// entry. hasPerFaceMaterials therefore does not mean that a list exists: an empty list answers
// true, a single entry answers false, and five entries answer true again in the tests below.
TEST(PolygonMesh, NewMeshDefaults)
{
    PolygonMesh m;
    EXPECT_EQ(m.getShapeType(), SHAPE_POLYGON_MESH);
    EXPECT_EQ(m.getNumFaces(), 0);
    EXPECT_EQ(m.getNumCornerWeights(), 0u);
    EXPECT_EQ(m.getTriangleSubdivisionRule(), "catmark");
    EXPECT_EQ(m.getCreaseMethod(), "normal");
    EXPECT_EQ(m.getBoundaryInterpolation(), 2);
    EXPECT_EQ(m.getFaceVaryingInterpolation(), 5);
    EXPECT_FALSE(m.isLeftHanded());
    EXPECT_EQ(m.getDisplacementScaleMin(), 0.f);
    EXPECT_EQ(m.getDisplacementScaleMax(), 1.f);
    EXPECT_EQ(m.getBvh(), nullptr);
    EXPECT_EQ(m.getPortalLight(), nullptr);
    // No material: per-face answers true and every face reads null.
    EXPECT_TRUE(m.hasPerFaceMaterials());
    // The index lies beyond the zero faces of this mesh, yet reading it gives null and raises no
    // error.
    EXPECT_EQ(m.getFaceMaterial(3), nullptr);
}

TEST(PolygonMesh, GeometryOfTrianglesQuadsAndLargerFaces)
{
    // A triangle, a quad and a pentagon over seven positions; normals and uvs per position.
    MeshData d;
    // The pentagon 1, 4, 5, 6, 2 shares the edge between positions 1 and 2 with the quad, so the
    // faces use common positions and the count stays at seven.
    d.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}};
    d.normals = d.positions;
    d.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0}, {1, 0.5f}, {0.5f, 1}};
    // The corner indices of the faces follow each other without gaps, and the sizes alone tell
    // where a face begins. Sizes 3, 4 and 5 put the starts at 0, 3 and 7, with 12 indices in
    // total.
    d.pIdx = {0, 1, 2, /**/ 0, 1, 2, 3, /**/ 1, 4, 5, 6, 2};
    d.nIdx = d.pIdx;
    d.tIdx = d.pIdx;
    d.sizes = {3, 4, 5};
    struct Case
    {
        bool normals, uvs;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}})
    {
        SCOPED_TRACE(testing::Message() << c.normals << c.uvs);
        // Clearing an index list leaves the values in d.normals and d.uvs in place. The counts of
        // zero expected below show that values without indices are not taken into the mesh.
        MeshData e = d;
        if (!c.normals)
            e.nIdx.clear();
        if (!c.uvs)
            e.tIdx.clear();
        PolygonMesh m;
        m.setGeometry(e.geometry());
        // The pentagon becomes a fan of three triangles around its first corner.
        ASSERT_EQ(m.getNumFaces(), 5);
        EXPECT_EQ(m.getFace(0)->m_type, FACE_TRIANGLE);
        EXPECT_EQ(m.getFace(1)->m_type, FACE_QUAD);
        // Triangle f joins the pentagon's first corner with its corners f + 1 and f + 2, so n
        // corners give n - 2 triangles. With the triangle and the quad in front, the fan takes
        // faces 2 to 4.
        const int fan[3][3] = {{1, 4, 5}, {1, 5, 6}, {1, 6, 2}};
        for (int f = 0; f < 3; ++f)
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ(m.getFace(2 + f)->m_v[k], fan[f][k]);
                // The index -1 marks a corner that has no normal or uv.
                EXPECT_EQ(m.getFace(2 + f)->m_n[k], c.normals ? fan[f][k] : -1);
                EXPECT_EQ(m.getFace(2 + f)->m_t[k], c.uvs ? fan[f][k] : -1);
            }
        // A triangle fills its unused fourth corner with a repeat of its third, here position 2.
        // Code that reads four corners of a triangle thus gets a valid index.
        EXPECT_EQ(m.getFace(0)->m_v[3], 2);
        EXPECT_EQ(m.getNumVertices(), 7u);
        EXPECT_EQ(m.getNumNormals(), c.normals ? 7u : 0u);
        EXPECT_EQ(m.getNumUvs(0), c.uvs ? 7 : 0);
        EXPECT_FALSE(m.hasUv1());
        // setGeometry leaves one material entry even though no material was given, which is why
        // hasPerFaceMaterials turns false here, unlike on a new mesh.
        EXPECT_EQ(m.getNumMaterials(), 1u);
        EXPECT_FALSE(m.hasPerFaceMaterials());
        EXPECT_EQ(m.getVertexPtr()[5].y, 1.f);
        EXPECT_EQ(m.getVertexPtr()[5].w, 0.f);
    }
}

// One mesh goes through the cases in turn, so whatever a refused call left behind would also show
// in the cases after it. Checks have to be complete before the first array is replaced.
TEST(PolygonMesh, BadGeometryIsRefusedAndChangesNothing)
{
    PolygonMesh* m = makeMesh(unitQuad());
    struct Case
    {
        const char* what;
        void (*edit)(MeshData&);
    };
    // The quad has four positions and one normal, so position index 4 and normal index 1 are the
    // first values outside their ranges.
    const Case cases[] = {
        {"position index", [](MeshData& d) { d.pIdx[2] = 4; }},
        {"negative index", [](MeshData& d) { d.pIdx[0] = -1; }},
        {"normal index", [](MeshData& d) { d.nIdx[1] = 1; }},
        {"uv index", [](MeshData& d) { d.tIdx[3] = 9; }},
        {"two corners", [](MeshData& d) {
             // The sizes still add up to the four indices present, so the face size of two is the
             // sole reason to refuse this input.
             d.sizes = {2, 2};
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshData d = unitQuad();
        c.edit(d);
        EXPECT_EQ(errorCodeOf([&] { m->setGeometry(d.geometry()); }), 1);
        EXPECT_EQ(m->getNumFaces(), 1);
        EXPECT_EQ(m->getNumVertices(), 4u);
        EXPECT_EQ(m->getFace(0)->m_type, FACE_QUAD);
    }
    m->release();
}

TEST(PolygonMesh, PerFaceMaterials)
{
    PolygonMesh* m = makeMesh(triangleStrip(5));
    Node* oldMat = newNode(NODE_MATERIAL);
    Node* mat = newNode(NODE_MATERIAL);
    m->setMaterial(oldMat);
    EXPECT_FALSE(m->hasPerFaceMaterials());
    // The first override widens the single entry to one entry per face. The other four are filled
    // with the material that was there before, so faces outside the override look the same as they
    // did.
    m->setFaceMaterial(mat, 2);
    EXPECT_EQ(m->getNumMaterials(), 5u);
    EXPECT_TRUE(m->hasPerFaceMaterials());
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(m->getFaceMaterial(f), f == 2 ? mat : oldMat);

    // Beyond the faces: code 4 and the list as it was.
    EXPECT_EQ(errorCodeOf([&] { m->setFaceMaterial(mat, 5); }), 4);
    // The failed call leaves its text as the last error message, which is read here after the
    // exception has been caught.
    EXPECT_NE(std::string(getLastErrorMessage()).find("cannot set material to non existing face"), std::string::npos);
    EXPECT_EQ(m->getFaceMaterial(4), oldMat);

    // One material again: observers hear once, one entry remains.
    CountingObserver obs;
    m->addObserver(&obs);
    // Going from five entries to one changes how faces are matched to materials, and that is what
    // observers hear about. The step from one entry to one entry below stays silent.
    m->setMaterial(mat);
    EXPECT_EQ(obs.m_flags, std::vector<s32>{CHANGE_SHAPE});
    EXPECT_EQ(m->getNumMaterials(), 1u);
    EXPECT_EQ(m->getFaceMaterial(3), mat);
    // Replacing the single material does not notify; null leaves one null entry.
    m->setMaterial(nullptr);
    EXPECT_EQ(obs.m_flags.size(), 1u);
    EXPECT_FALSE(m->hasPerFaceMaterials());
    EXPECT_EQ(m->getFaceMaterial(0), nullptr);
    // The observer lives on the stack and the mesh was given its address, so it is taken off
    // before the mesh is released.
    m->removeObserver(&obs);
    m->release();
    oldMat->release();
    mat->release();
}

TEST(PolygonMesh, SettingsDropTheRenderMeshOnlyWhenTheyChange)
{
    PolygonMesh* m = makeMesh(unitQuad());
    struct Case
    {
        const char* what;
        std::function<void(PolygonMesh&)> set;
        bool drops;
    };
    // Two kinds of setter appear here. Level, crease weight, boundary and adaptive settings are
    // compared with the current value first. Displacement range, material, default uv and portal
    // light drop the render mesh even when the value given equals the current one. Clearing a
    // displacement material that was not set counts as no change.
    const Case cases[] = {
        {"same level", [](PolygonMesh& p) { p.setSubdLevel(0); }, false},
        {"other level", [](PolygonMesh& p) { p.setSubdLevel(2); }, true},
        {"same crease weight", [](PolygonMesh& p) { p.setCreaseWeight(0.f); }, false},
        {"crease weight", [](PolygonMesh& p) { p.setCreaseWeight(1.f); }, true},
        {"same boundary", [](PolygonMesh& p) { p.setSubdivisionBoundary(2); }, false},
        {"boundary", [](PolygonMesh& p) { p.setSubdivisionBoundary(1); }, true},
        {"same adaptive", [](PolygonMesh& p) { p.setAdaptiveSubdivision(make_float4(0, 0, 0, 0), 0.f, 0); }, false},
        {"adaptive", [](PolygonMesh& p) { p.setAdaptiveSubdivision(make_float4(0, 0, 1, 0), 0.f, 0); }, true},
        {"same range", [](PolygonMesh& p) { p.setDisplacementScaleRange(0.f, 1.f); }, true},
        {"material", [](PolygonMesh& p) { p.setMaterial(nullptr); }, true},
        {"default uv", [](PolygonMesh& p) { p.setDefaultUv(); }, true},
        {"no displacement", [](PolygonMesh& p) { p.setDisplacementMaterial(nullptr); }, false},
        {"portal", [](PolygonMesh& p) { p.setPortalLight(nullptr); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Back to the defaults with a render mesh in place.
        m->setSubdLevel(0);
        m->setCreaseWeight(0.f);
        m->setSubdivisionBoundary(2);
        m->setAdaptiveSubdivision(make_float4(0, 0, 0, 0), 0.f, 0);
        m->buildRenderMesh(nullptr, nullptr, nullptr);
        ASSERT_NE(m->getRenderMesh(), nullptr);
        c.set(*m);
        EXPECT_EQ(m->getRenderMesh() == nullptr, c.drops);
        // The displaced state has to go together with the render mesh. If it stayed set after a
        // drop, the state would describe a mesh that no longer exists.
        EXPECT_EQ(m->getRenderState().m_displaced, !c.drops);
    }
    // The same adaptive settings twice drop only the first time; a NaN measure always differs.
    m->buildRenderMesh(nullptr, nullptr, nullptr);
    m->setAdaptiveSubdivision(make_float4(1, 2, 3, 0), 0.f, 4);
    // The first call has dropped the render mesh, so it is built again here. Without this build
    // the check after the second call could not tell a kept mesh from one that was already gone.
    m->buildRenderMesh(nullptr, nullptr, nullptr);
    m->setAdaptiveSubdivision(make_float4(1, 2, 3, 0), 0.f, 4);
    EXPECT_NE(m->getRenderMesh(), nullptr);
    // The bounds are given in reverse and get stored in order: 2 and -1 become a minimum of -1 and
    // a maximum of 2.
    m->setDisplacementScaleRange(2.f, -1.f);
    EXPECT_EQ(m->getDisplacementScaleMin(), -1.f);
    EXPECT_EQ(m->getDisplacementScaleMax(), 2.f);
    m->release();
}

TEST(PolygonMesh, PrepareFacesMakesNormalsAndTurnsReversedFaces)
{
    // Without normals: one new normal per face, along the geometric normal.
    PolygonMesh* m = makeMesh(triangleStrip(3));
    // The strip has no normals, so each face gets a new one appended and its corners point at it.
    // Face f receives normal f because the array was empty before.
    m->prepareFaces();
    ASSERT_EQ(m->getNumNormals(), 3u);
    for (int f = 0; f < 3; ++f)
    {
        const Face& face = *m->getFace(f);
        EXPECT_EQ(face.m_n[0], f);
        EXPECT_EQ(face.m_n[2], f);
        expectNear3(toF4(m->getNormalPtr()[f]), 0, 0, 1);
    }
    // Again: nothing more is added.
    m->prepareFaces();
    // After the first call the corners hold valid normal indices, so the faces no longer count as
    // lacking normals and a second call is harmless.
    EXPECT_EQ(m->getNumNormals(), 3u);
    // The normals made are the faces' planes: the faces say so.
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(m->getFace(f)->m_flags & FACE_FLAG_PLANE_NORMAL, FACE_FLAG_PLANE_NORMAL);
    m->release();

    // A quad whose normals point against its winding is turned about its diagonal 0-2, which it
    // is drawn along: the same two triangles, the other way round.
    {
        MeshData d = unitQuad();
        // All four corners of the quad use this one normal, which points down while the winding
        // faces up.
        d.normals = {{0, 0, -1}};
        PolygonMesh* q = makeMesh(d);
        q->prepareFaces();
        const Face& f = *q->getFace(0);
        EXPECT_EQ(f.m_v[0], 0);
        // Corners 1 and 3 change places and corners 0 and 2 stay, so 0, 1, 2, 3 becomes 0, 3, 2,
        // 1. Swapping another pair would move the diagonal and change the surface of a quad that
        // is not flat.
        EXPECT_EQ(f.m_v[1], 3);
        EXPECT_EQ(f.m_v[2], 2);
        EXPECT_EQ(f.m_v[3], 1);
        // The uv index moves with its corner. If just the positions were swapped, the texture
        // would be mirrored on the face.
        EXPECT_EQ(f.m_t[1], 3);
        // The plane flag stays clear although this normal lies along the geometric one: it marks
        // normals made by prepareFaces, not those supplied by the client.
        EXPECT_EQ(f.m_flags, 0);
        q->release();
    }

    // Corner normals against the winding: all three away turns the face, two away do not.
    for (int away : {3, 2})
    {
        SCOPED_TRACE(away);
        MeshData d = triangleStrip(1);
        d.normals = {{0, 0, -1}, {0, 0, 1}};
        // Normal 0 points away from the winding and normal 1 along it. The third corner decides
        // the case: index 0 gives three corners away, index 1 gives two away and one along.
        d.nIdx = {0, 0, away == 3 ? 0 : 1};
        d.uvs = {{0, 0}, {1, 0}, {0, 1}};
        d.tIdx = {0, 1, 2};
        PolygonMesh* t = makeMesh(d);
        t->prepareFaces();
        const Face& f = *t->getFace(0);
        if (away == 3)
        {
            // A triangle is turned by swapping its first and third corners, unlike a quad, which
            // swaps its second and fourth. The middle corner stays.
            EXPECT_EQ(f.m_v[0], 1);
            EXPECT_EQ(f.m_v[2], 0);
            EXPECT_EQ(f.m_t[0], 2);
            EXPECT_EQ(f.m_t[2], 0);
            // The fourth corner has to be written again after the swap so that it still repeats
            // the third, which is now position 0.
            EXPECT_EQ(f.m_v[3], 0);
        }
        else
        {
            EXPECT_EQ(f.m_v[0], 0);
            EXPECT_EQ(f.m_v[2], 1);
            EXPECT_EQ(f.m_n[2], 1);
        }
        t->release();
    }
}

TEST(PolygonMesh, FaceBoxesUseEveryQuadCorner)
{
    MeshData d = unitQuad();
    d.positions[2] = {1, 1, 5};  // the third corner lifted
    d.positions[3] = {-2, 1, 0};  // the fourth corner out to the left
    PolygonMesh* m = makeMesh(d);
    EXPECT_EQ(m->getAabbsForElements(), nullptr);
    m->computeAabbsForElements();
    const Aabb* boxes = m->getAabbsForElements();
    ASSERT_NE(boxes, nullptr);
    // The two moved corners reach the box on different sides: the third raises the maximum z to 5,
    // the fourth lowers the minimum x to -2. Built from three corners, the box would begin at x =
    // 0.
    expectNear3(boxes[0].m_min, -2, 0, 0, 0.f);
    expectNear3(boxes[0].m_max, 1, 1, 5, 0.f);
    expectNear3(m->getAabb().m_min, -2, 0, 0, 0.f);
    // Faces added afterwards make the boxes out of date.
    Face extra = *m->getFace(0);
    // The face is pushed from a local copy, not from a reference into the same array, which could
    // dangle if the array grows during the call.
    m->getFaceArray().pushBack(extra);
    // With two faces and one box the lists no longer match. The getter answers null so that a
    // caller cannot index past the boxes, and computeAabbsForElements has to run again.
    EXPECT_EQ(m->getAabbsForElements(), nullptr);
    m->release();
}

TEST(PolygonMesh, CompileBuildsTheFaceHierarchyOnce)
{
    PolygonMesh* m = makeMesh(triangleStrip(40));
    m->computeAabbsForElements();
    EXPECT_EQ(m->compile(), 0);
    InplaceBVH* bvh = m->getBvh();
    ASSERT_NE(bvh, nullptr);
    // A binary tree with one face per leaf has 40 leaves and 39 inner nodes, 79 in total.
    EXPECT_EQ(bvh->getNumNodes(), 2u * 40u - 1u);
    // Faces 10 and 11 are the only ones whose boxes reach into x in [5.25, 5.75].
    Array<u32> hits;
    // The query stays a quarter unit inside the cell from x = 5 to x = 6, so the faces of the
    // neighbouring cells do not touch it. The z range of -1 to 1 encloses the flat strip.
    bvh->queryBox(Aabb(make_float4(5.25f, 0.25f, -1, 0), make_float4(5.75f, 0.75f, 1, 0)), hits);
    std::vector<u32> got(hits.begin(), hits.begin() + hits.getSize());
    // The test does not rely on the order in which the tree reports hits, so they are sorted
    // before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<u32>{10, 11}));
    m->compile();
    // An equal pointer shows that the second compile kept the existing hierarchy and did not build
    // another.
    EXPECT_EQ(m->getBvh(), bvh);
    m->release();
}

// A position beyond float range makes the hierarchy build fail: the mesh keeps no half-built
// hierarchy (nothing leaks) and compiles once the position is mended.
TEST(PolygonMesh, FailedHierarchyBuildLeavesTheMeshUsable)
{
    PolygonMesh* m = makeMesh(triangleStrip(4));
    m->getVertexArray()[1] = make_float4(1.f, std::numeric_limits<float>::infinity(), 0.f, 0.f);
    // Computing the boxes accepts the infinite y without an error; the failure comes from compile.
    m->computeAabbsForElements();
    EXPECT_THROW(m->compile(), Exception);
    EXPECT_EQ(m->getBvh(), nullptr);
    m->getVertexArray()[1] = make_float4(0.f, 1.f, 0.f, 0.f);
    // The boxes computed earlier still contain the infinite y, so they are made again from the
    // mended position before the next compile.
    m->computeAabbsForElements();
    EXPECT_EQ(m->compile(), 0);
    EXPECT_NE(m->getBvh(), nullptr);
    m->release();
}

TEST(PolygonMesh, UvSetOneFallsBackToSetZero)
{
    PolygonMesh* m = makeMesh(unitQuad());
    EXPECT_EQ(m->getUvPtr(1), m->getUvPtr(0));
    // A single entry is enough to switch set one on, although the quad has four corners. Whoever
    // fills the set must supply entries for the indices the faces use.
    m->getUvArray(1).pushBack(make_half4(0, 0, 0, 0));
    EXPECT_TRUE(m->hasUv1());
    EXPECT_NE(m->getUvPtr(1), m->getUvPtr(0));
    m->release();
}

TEST(PolygonMesh, CloneCopiesGeometryAndMaterialsOnly)
{
    PolygonMesh* m = makeMesh(unitQuad());
    Node* light = newNode(NODE_LIGHT);
    Node* mat = newNode(NODE_MATERIAL);
    m->setMaterial(mat);
    m->setPortalLight(light);
    m->setSubdLevel(3);
    m->setTranslation(make_float4(4, 0, 0, 0));
    m->computeAabbsForElements();
    m->compile();
    PolygonMesh* c = static_cast<PolygonMesh*>(m->clone());
    EXPECT_EQ(c->getNumFaces(), 1);
    EXPECT_EQ(c->getFaceMaterial(0), mat);
    EXPECT_EQ(c->getPortalLight(), light);
    // The clone takes a reference of its own on the light, so either mesh can be released first.
    EXPECT_EQ(light->getRefCount(), 2);
    EXPECT_EQ(c->getTranslation().x, 4.f);
    // Subdivision settings do not travel with the clone: the level of 3 falls back to the default
    // 0.
    EXPECT_EQ(c->getSubdLevel(), 0u);
    EXPECT_EQ(c->getNumTangents(), 0u);
    // The clone has its face boxes but no hierarchy, so it needs its own compile before getBvh
    // gives a result.
    EXPECT_EQ(c->getBvh(), nullptr);
    EXPECT_NE(c->getAabbsForElements(), nullptr);
    EXPECT_NE(c->getShapeIdx(), m->getShapeIdx());
    c->release();
    m->release();
    EXPECT_EQ(light->getRefCount(), 0);
    light->release();
    mat->release();
}

TEST(PolygonMesh, StreamRoundTripAndRelink)
{
    MeshData d = unitQuad();
    PolygonMesh* m = makeMesh(d);
    Node* mat = newNode(NODE_MATERIAL);
    Node* light = newNode(NODE_LIGHT);
    m->setMaterial(mat);
    m->setPortalLight(light);
    // Set one is filled so that the check after reading can show that the record does not carry
    // it.
    m->getUvArray(1).pushBack(make_half4(0.25f, 0.25f, 0, 0));
    m->setTranslation(make_float4(0, 0, 2, 0));
    DataStream out;
    m->write(&out);
    // Shape record, four array blocks of 16 header bytes, one material, one portal.
    EXPECT_EQ(out.getPosition(), ShapeBase::RECORD_SIZE + 5 * 16 + 80 + 4 * 16 + 8 + 4 * 8 + 8 + 8);

    PolygonMesh* r = new PolygonMesh();
    DataStream in(out.getData(), out.getPosition());
    r->read(&in, ShapeBase::STREAM_VERSION);
    EXPECT_EQ(in.getPosition(), out.getPosition());
    EXPECT_EQ(r->getNumFaces(), 1);
    EXPECT_EQ(r->getFace(0)->m_v[3], 3);
    EXPECT_EQ(r->getNumUvs(0), 4);
    EXPECT_FALSE(r->hasUv1());
    EXPECT_EQ(r->getTranslation().z, 2.f);
    // Until relinked, the stored objects are not used as pointers.
    EXPECT_EQ(r->getFaceMaterial(0), nullptr);
    EXPECT_EQ(r->getPortalLight(), nullptr);
    std::map<u64, Node*> map = {{objectId(mat), mat}, {objectId(light), light}};
    // Reading leaves identifiers behind, and this second step turns them into pointers and takes
    // the references. The count test keeps map[id] from inserting an entry for an unknown
    // identifier.
    r->relinkObjects([&](u64 id) { return map.count(id) ? map[id] : nullptr; });
    EXPECT_EQ(r->getFaceMaterial(0), mat);
    EXPECT_EQ(r->getPortalLight(), light);
    EXPECT_EQ(light->getRefCount(), 2);

    // An identifier the map does not hold becomes null.
    PolygonMesh* u = new PolygonMesh();
    DataStream in2(out.getData(), out.getPosition());
    u->read(&in2, ShapeBase::STREAM_VERSION);
    u->relinkObjects([](u64) -> Node* { return nullptr; });
    EXPECT_EQ(u->getFaceMaterial(0), nullptr);
    EXPECT_EQ(u->getPortalLight(), nullptr);
    u->release();
    r->release();
    m->release();
    mat->release();
    light->release();
}

namespace
{
void writeBlock(DataStream& s, const void* data, u64 count, u64 elementBytes)
{
    // The count is written twice, as size and as capacity, which makes a 16-byte header. With a
    // count of zero nothing follows it, so null data is fine.
    s.write(&count, 8);
    s.write(&count, 8);
    s.write(data, count * elementBytes);
}

// An old-layout record of one triangle without normals; uvFloats 0 writes no uvs.
std::vector<char> oldRecord(s32 version, int uvFloats, const s32* faceV = nullptr)
{
    DataStream s;
    // The shape part grew with the versions: 120 bytes before version 6, 136 in version 6 and 140
    // from version 7 on. Its bytes are all zero.
    std::vector<char> shape(version >= 7 ? 140 : version >= 6 ? 136 : 120, 0);
    s.write(shape.data(), shape.size());
    Face f;
    f.m_type = FACE_TRIANGLE;
    for (int c = 0; c < 3; ++c)
    {
        // faceV replaces the position indices alone; the uv indices stay 0, 1, 2 and remain valid.
        f.m_v[c] = faceV ? faceV[c] : c;
        f.m_t[c] = c;
    }
    writeBlock(s, &f, 1, sizeof(Face));
    const float4 v[3] = {make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0), make_float4(0, 1, 0, 0)};
    writeBlock(s, v, 3, 16);
    writeBlock(s, nullptr, 0, 16);  // normals as float4 before version 11
    // The same floats are cut differently by width. With two per uv the second uv starts at 0.3,
    // with three it starts at 0.4, so a reader using the wrong width gets a wrong u.
    const float uv[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    if (uvFloats == 0)
        writeBlock(s, nullptr, 0, 8);
    else
        writeBlock(s, uv, 3, 4 * u64(uvFloats));
    writeBlock(s, nullptr, 0, 8);
    const u64 portal = 0;
    s.write(&portal, 8);
    // The bytes are copied out because the stream ends with this function.
    return std::vector<char>(s.getData(), s.getData() + s.getPosition());
}
}  // namespace

TEST(PolygonMesh, OlderRecords)
{
    struct Case
    {
        s32 version;
        int uvFloats;
        float u1;  // u of the second uv
    };
    // Versions 4, 6 and 10 cover the three lengths of the shape part.
    const Case cases[] = {{4, 2, 0.3f}, {4, 0, 0.5f}, {6, 3, 0.4f}, {10, 3, 0.4f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.uvFloats);
        const std::vector<char> rec = oldRecord(c.version, c.uvFloats);
        PolygonMesh* m = new PolygonMesh();
        DataStream in(rec.data(), rec.size());
        m->read(&in, c.version);
        // Ending exactly at the last byte shows that the shape length and the uv width were right
        // for the version.
        EXPECT_EQ(in.getPosition(), rec.size());
        // No normals stored: the read made one per face.
        EXPECT_EQ(m->getNumNormals(), 1u);
        if (c.uvFloats == 0)
        {
            ASSERT_EQ(m->getNumUvs(0), 1);
            // Without stored uvs the read makes one shared uv and points the corners at it, so the
            // stored index 1 becomes 0. The value 0.5 is exact as a half, hence the comparison
            // without tolerance.
            EXPECT_EQ(halfToFloat(m->getUvPtr(0)[0].x), 0.5f);
            EXPECT_EQ(m->getFace(0)->m_t[1], 0);
        }
        else
        {
            ASSERT_EQ(m->getNumUvs(0), 3);
            // Values such as 0.3 and 0.4 are rounded when stored as halfs, so a small tolerance is
            // needed.
            EXPECT_NEAR(halfToFloat(m->getUvPtr(0)[m->getFace(0)->m_t[1]].x), c.u1, 1e-3f);
        }
        m->release();
    }
}

TEST(PolygonMesh, BadRecordsAreRefusedAndChangeNothing)
{
    // The record holds three positions, so index 7 lies outside.
    const s32 outside[3] = {0, 1, 7};
    const std::vector<char> bad = oldRecord(10, 3, outside);
    const std::vector<char> good = oldRecord(10, 3);
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // Cutting 20 bytes removes the 8-byte portal and 12 bytes of the material header. The geometry
    // before it is intact, so the reader meets the failure late and must not have changed the mesh
    // by then.
    const Case cases[] = {
        {"vertex index outside", bad},
        {"truncated", std::vector<char>(good.begin(), good.end() - 20)},
        {"count above the data", [&] {
             std::vector<char> b = good;
             // The face block begins at byte 140, so its size and capacity sit at 140 and 148. A
             // count of 2^40 has to be compared with the bytes left before memory is reserved for
             // it.
             const u64 huge = u64(1) << 40;
             std::memcpy(&b[140], &huge, 8);
             std::memcpy(&b[148], &huge, 8);
             return b;
         }()},
        {"position beyond float range", [&] {
             std::vector<char> b = good;
             // The y of the second position: after the shape part, the face block and the
             // position block's size and capacity.
             const float inf = std::numeric_limits<float>::infinity();
             // With a Face of 80 bytes this is byte 272: 140 + 16 + 80 + 16 for the parts before
             // the positions, 16 for the first position and 4 for the x of the second.
             std::memcpy(&b[140 + 16 + sizeof(Face) + 16 + 16 + 4], &inf, 4);
             return b;
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PolygonMesh* m = makeMesh(unitQuad());
        m->setTranslation(make_float4(3, 0, 0, 0));
        DataStream in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(errorCodeOf([&] { m->read(&in, 10); }), 5);
        EXPECT_EQ(m->getNumFaces(), 1);
        EXPECT_EQ(m->getFace(0)->m_type, FACE_QUAD);
        EXPECT_EQ(m->getNumVertices(), 4u);
        // The shape part comes first in the record and is all zero, so a translation still at 3
        // shows that it was not applied ahead of the geometry checks.
        EXPECT_EQ(m->getTranslation().x, 3.f);
        m->release();
    }
}
