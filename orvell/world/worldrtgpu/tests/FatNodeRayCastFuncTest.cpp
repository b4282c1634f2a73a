// The fat-node ray cast on the OpenCL device: hit for hit what the two-level cast and the host
// brute force find on the same hand-filled scenes (instances, layers, flags, clipping, shadow and
// indexed casts, motion, refits), deep hierarchies whose stacks spill past the usual bound without
// touching the neighbours' stack parts, and the curve pass against a host Bezier reference.
#include "RayCastTestScene.h"

#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/CurveRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>

#include <algorithm>

using namespace Orvell;
using namespace rctest;

namespace
{
class FatNodeCast : public RayCastWorldTest
{
protected:
    // The fat-node hits of the rays, with the two-level hits and the host's beside them.
    void expectAllAgree(FatNodeRayCastFunc& fat, TestScene& s, const std::vector<cl::Ray>& rays,
                        const std::vector<s32>& flags, Kind kind, const RayCastParams& params,
                        const CastSettings& settings, const char* what)
    {
        SCOPED_TRACE(what);
        DefaultRayCastFunc twoLevel;
        ASSERT_EQ(build(twoLevel, s, m_shutter), 0);
        std::vector<cl::HitNormal> twoNormals, fatNormals;
        const bool normals = kind == Kind::Rays;
        const std::vector<cl::Hit> two = cast(twoLevel, rays, flags, kind, params, normals ? &twoNormals : nullptr);
        ASSERT_EQ(build(fat, s, m_shutter), 0);
        const std::vector<cl::Hit> got = cast(fat, rays, flags, kind, params, normals ? &fatNormals : nullptr);
        std::vector<cl::Hit> host;
        for (size_t i = 0; i < rays.size(); ++i)
            host.push_back(bruteForce(s, rays[i], u32(flags[i]), settings));
        expectSameHits(got, host, "fat node vs host");
        expectSameHits(got, two, "fat node vs two-level");
        for (size_t i = 0; normals && i < rays.size(); ++i)
        {
            EXPECT_EQ(fatNormals[i].m_flags, twoNormals[i].m_flags) << i;
            EXPECT_EQ(fatNormals[i].m_materialIdx, twoNormals[i].m_materialIdx) << i;
            EXPECT_NEAR(fatNormals[i].m_ng.x, twoNormals[i].m_ng.x, 1e-4f) << i;
            EXPECT_NEAR(fatNormals[i].m_ng.y, twoNormals[i].m_ng.y, 1e-4f) << i;
            EXPECT_NEAR(fatNormals[i].m_ng.z, twoNormals[i].m_ng.z, 1e-4f) << i;
        }
    }
    float m_shutter = 0.f;
};
}  // namespace

// Rays from far away (a camera far from the scene it sees) meet a mesh's faces where they were
// aimed, and none passes between two faces that share an edge, walking one shape and two levels.
TEST_F(FatNodeCast, RaysFromAfarMeetTheFacesTheyAimAt)
{
    for (const bool twoShapes : {false, true})
        for (const float d : {1e3f, 5e4f, 1e5f})
            expectRaysFromAfarMeetTheGrid<FatNodeRayCastFunc>(twoShapes, d);
}

TEST_F(FatNodeCast, FindsWhatTheTwoLevelCastFinds)
{
    std::mt19937 rng(7);
    TestScene s;
    makeScene(s, rng);
    // An instance of the curve shape has no block: it must not end the walks through it.
    Placement over;
    over.translation = make_float4(-1.2f, 0.f, 0.f, 0.f);
    const int noBlock = s.addInstance(3, over);
    FatNodeRayCastFunc f;
    ASSERT_EQ(build(f, s, 0.f), 0);
    EXPECT_NE(f.getRootIdx(), 0u);
    EXPECT_EQ(f.getStackSizePerRay(), 64u);
    EXPECT_EQ(s.records[2].m_rootIdx, s.records[0].m_rootIdx);  // instance of mesh 0
    EXPECT_EQ(s.records[4].m_rootIdx, s.records[1].m_rootIdx);  // instance of mesh 1
    EXPECT_EQ(s.records[size_t(noBlock)].m_rootIdx, FatNodeRayCastFunc::INVALID);
    // Quads keep all four corners in their leaf; curves never reach the top level.
    const Array<FatNode>& nodes = f.getNodes();
    int nQuads = 0;
    for (u32 j = 0; j < f.getRootIdx(); ++j)
        if (nodes[j].m_isLeaf != 0 && nodes[j].getPrimType() == FACE_QUAD)
        {
            ++nQuads;
            // v3 completes the parallelogram of the first three corners.
            const float4 d = nodes[j].getVertex(0) + nodes[j].getVertex(2) - nodes[j].getVertex(1) -
                             nodes[j].getVertex(3);
            EXPECT_LT(std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z), 1e-5f) << j;
        }
    EXPECT_GT(nQuads, 0);
    for (u64 j = f.getRootIdx(); j < f.getRootIdx() + 2 * 4 - 1; ++j)
        if (nodes[j].m_isLeaf != 0)
        {
            EXPECT_NE(nodes[j].getLeafData(), 3u) << "curve shape in the top level";
        }

    const std::vector<cl::Ray> rays = randomRays(rng, 700, 0.f, 5.f);
    const std::vector<s32> flags = randomFlags(rng, rays.size());
    for (const CastCase& c : castCases())
    {
        RayCastParams params = c.params();
        params.m_maxMultiHits = c.depth == 2 ? 4 : 1;  // changes nothing
        const CastSettings settings = c.settings();
        expectAllAgree(f, s, rays, flags, c.kind, params, settings, c.name);
    }

    // Indexed cast of every third ray, in reverse order; the others keep their records.
    std::vector<u32> idx;
    for (size_t i = rays.size(); i-- > 0;)
        if (i % 3 == 0)
            idx.push_back(u32(i));
    RayCastParams params;
    ASSERT_EQ(build(f, s, 0.f), 0);
    const std::vector<cl::Hit> dev = cast(f, rays, flags, Kind::Indexed, params, nullptr, &idx);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        if (i % 3 != 0)
        {
            EXPECT_EQ(dev[i].m_idx, -7) << "unlisted ray " << i;
            continue;
        }
        const cl::Hit h = bruteForce(s, rays[i], u32(flags[i]), CastSettings());
        EXPECT_EQ(dev[i].m_idx, h.m_idx) << "indexed ray " << i;
        EXPECT_EQ(dev[i].m_subShapeIdx, h.m_subShapeIdx) << "indexed ray " << i;
        EXPECT_NEAR(dev[i].m_fraction, h.m_fraction, 1e-5f) << "indexed ray " << i;
    }

    // A stack buffer smaller than the casts need is refused before anything runs.
    cmx::Buffer<u32> small(cmxtest::clDevice(), rays.size() * 17 - 1);
    params.m_stack = &small;
    EXPECT_OV_ERROR(cast(f, rays, flags, Kind::Rays, params), 5);
}

// Meshes without motion go into the top level in world space (an instanced one keeps its block for
// its instances): every cast finds what the host and the block walk find, and a hidden mesh in
// world space stays hidden. Moving an instance, a moving mesh or a mesh in world space is a refit
// whose hits follow them; giving a mesh in world space motion asks for a new build.
TEST_F(FatNodeCast, MeshesInWorldSpaceHitLikeTheirBlocks)
{
    std::mt19937 rng(53);
    TestScene s;
    makeScene(s, rng);  // meshes 0 and 1 (instanced), instances 2 and 4, curves 3
    Placement e;
    e.translation = make_float4(0.3f, -0.2f, 1.4f, 0.f);
    e.rotation = qtSet(normalize3(make_float4(0.f, 1.f, 1.f, 0.f)), 0.8f);
    e.scale = make_float4(1.3f, 0.9f, 1.1f, 1.f);
    const int hidden = s.addMesh(rng, 25, 15, e);
    s.records[size_t(hidden)].m_renderLayerMask = 2u;
    s.records[size_t(hidden)].m_flags =
        SHAPEDATA_FLAG_VISIBLE_ALL & ~u32(SHAPEDATA_FLAG_VISIBLE_SHADOW) & ~u32(SHAPEDATA_FLAG_VISIBLE_DIFFUSE);
    Placement m;
    m.translation = make_float4(-0.4f, 0.9f, -1.2f, 0.f);
    m.linearMotion = make_float4(0.f, 0.5f, 0.f, 0.f);
    const int moving = s.addMesh(rng, 20, 10, m);
    m_shutter = 1.f;

    FatNodeRayCastFunc blocks;
    blocks.setMeshesInWorld(false);
    ASSERT_EQ(build(blocks, s, 1.f), 0);
    EXPECT_EQ(blocks.getNumMeshesInWorld(), 0u);
    FatNodeRayCastFunc f;
    ASSERT_EQ(build(f, s, 1.f), 0);
    EXPECT_EQ(f.getNumMeshesInWorld(), 3u);
    EXPECT_EQ(s.records[2].m_rootIdx, s.records[0].m_rootIdx);  // the instanced mesh keeps its block
    EXPECT_NE(s.records[0].m_rootIdx, FatNodeRayCastFunc::INVALID);
    EXPECT_EQ(s.records[size_t(hidden)].m_rootIdx, FatNodeRayCastFunc::INVALID);
    EXPECT_NE(s.records[size_t(moving)].m_rootIdx, FatNodeRayCastFunc::INVALID);

    const std::vector<cl::Ray> rays = randomRays(rng, 1500, 1.f, 5.f);
    const std::vector<s32> flags = randomFlags(rng, rays.size());
    for (const CastCase& c : castCases())
    {
        SCOPED_TRACE(c.name);
        expectAllAgree(f, s, rays, flags, c.kind, c.params(), c.settings(), c.name);
        ASSERT_EQ(build(blocks, s, 1.f), 0);
        const std::vector<cl::Hit> inBlocks = cast(blocks, rays, flags, c.kind, c.params());
        ASSERT_EQ(build(f, s, 1.f), 0);
        expectSameHits(cast(f, rays, flags, c.kind, c.params()), inBlocks, "world space vs blocks");
        int hiddenHits = 0;
        for (const cl::Hit& h : inBlocks)
            hiddenHits += h.m_subShapeIdx == hidden ? 1 : 0;
        if (c.kind == Kind::Rays && c.depth == 1)
        {
            EXPECT_GT(hiddenHits, 10) << "the mesh in world space is hardly hit";
        }
    }

    // Moving an instance and the moving mesh: a refit.
    Placement d;
    d.translation = make_float4(0.2f, -1.8f, -0.3f, 0.f);
    s.place(4, d);
    m.translation = make_float4(-0.3f, 1.f, -1.f, 0.f);
    s.place(moving, m);
    upload(s);
    EXPECT_TRUE(f.canRefit(s.shapes));
    f.update(s.shapes, s_world->m_rayCastAccel, 1.f);
    std::vector<cl::Hit> host;
    for (const cl::Ray& r : rays)
        host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
    const std::vector<s32> all(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    expectSameHits(cast(f, rays, all, Kind::Rays, RayCastParams()), host, "after the refit");

    // Moving and turning a mesh in world space: a refit moves its faces.
    Placement moved = e;
    moved.translation = make_float4(0.5f, 0.1f, 1.2f, 0.f);
    moved.rotation = qtSet(normalize3(make_float4(1.f, 0.f, 1.f, 0.f)), -0.6f);
    s.place(hidden, moved);
    s.records[size_t(hidden)].m_flags = SHAPEDATA_FLAG_VISIBLE_ALL;
    s.records[size_t(hidden)].m_renderLayerMask = ~0u;
    upload(s);
    EXPECT_TRUE(f.canRefit(s.shapes));
    f.update(s.shapes, s_world->m_rayCastAccel, 1.f);
    host.clear();
    for (const cl::Ray& r : rays)
        host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
    expectSameHits(cast(f, rays, all, Kind::Rays, RayCastParams()), host, "after moving a mesh in world space");
    int movedHits = 0;
    for (const cl::Hit& h : host)
        movedHits += h.m_subShapeIdx == hidden ? 1 : 0;
    EXPECT_GT(movedHits, 10);

    // Giving it motion: a new build, which keeps it in its block.
    Placement spinning = e;
    spinning.angularMotion = make_float4(0.f, 1.f, 0.f, 0.5f);
    s.place(hidden, spinning);
    EXPECT_FALSE(f.canRefit(s.shapes));
    ASSERT_EQ(build(f, s, 1.f), 0);
    EXPECT_EQ(f.getNumMeshesInWorld(), 2u);
    EXPECT_TRUE(f.canRefit(s.shapes));
    s.place(hidden, moved);
    ASSERT_EQ(build(f, s, 1.f), 0);
    EXPECT_EQ(f.getNumMeshesInWorld(), 3u);
    host.clear();
    for (const cl::Ray& r : rays)
        host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
    expectSameHits(cast(f, rays, all, Kind::Rays, RayCastParams()), host, "after the new build");
}

// Shapes turned at rest that also turn about another axis, and a refit after moves: rays at
// random times find every host hit, as with the two-level cast.
TEST_F(FatNodeCast, MovingShapesAreFoundAtEveryTimeAndAfterARefit)
{
    std::mt19937 rng(3);
    TestScene s;
    makeTurningScene(s, rng);
    s.addInstance(1, Placement());
    m_shutter = 1.f;
    FatNodeRayCastFunc f;
    const std::vector<cl::Ray> rays = randomRays(rng, 3000, 1.f, 4.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    expectAllAgree(f, s, rays, flags, Kind::Rays, RayCastParams(), CastSettings(), "rotating");

    // Move the instance away from the origin and let it spin about its own position: only the
    // refit sees it, and its boxes must hold it at every time.
    ASSERT_EQ(build(f, s, 1.f), 0);
    Placement d;
    d.translation = make_float4(-1.5f, -1.f, 1.f, 0.f);
    d.scale = make_float4(2.5f, 0.15f, 0.15f, 1.f);
    d.angularMotion = make_float4(0.f, 0.f, 1.f, 1.5f);
    s.place(2, d);
    upload(s);
    const u32 root = f.getRootIdx();
    f.update(s.shapes, s_world->m_rayCastAccel, 1.f);
    EXPECT_EQ(f.getRootIdx(), root);
    std::vector<cl::Hit> host;
    for (const cl::Ray& r : rays)
        host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
    expectSameHits(cast(f, rays, flags, Kind::Rays, RayCastParams()), host, "after the refit");
}

namespace
{
// Triangles across the x axis at x = 0.5^k, each half the size of the one before: every split of
// their tree peels one triangle off, so the tree is as deep as it has triangles, and a ray from
// the origin towards +x enters both sides at every level.
int addChain(TestScene& s, int n, const Placement& p)
{
    std::mt19937 unused(1);
    const int position = s.addMesh(unused, 1, 0, p);
    const u32 vBase = u32(s.vtx.size());
    const u32 fBase = u32(s.faces.size());
    std::vector<float4> local;
    std::vector<Face> faces;
    std::vector<Aabb> boxes;
    Aabb all;
    all.setEmpty();
    for (int k = 0; k < n; ++k)
    {
        const float x = std::ldexp(1.f, -k);
        const float h = 0.6f * x;
        const float4 v[3] = {make_float4(x, -h, -h, 1.f), make_float4(x, 2.f * h, -h, 1.f),
                             make_float4(x, -h, 2.f * h, 1.f)};
        Face f;
        f.m_type = FACE_TRIANGLE;
        cl::Face cf;
        std::memset(static_cast<void*>(&cf), 0, sizeof(cf));
        cl::FaceClear(&cf);
        Aabb box;
        box.setEmpty();
        for (int c = 0; c < 3; ++c)
        {
            f.m_v[c] = int(local.size());
            local.push_back(v[c]);
            s.vtx.push_back(v[c]);
            for (int hh = 0; hh < 4; ++hh)
            {
                s.normals.push_back(half(hh == 0 ? 1.f : 0.f));
                s.uvs.push_back(half(0.f));
            }
            box.includePoint(v[c]);
        }
        cl::FaceSetVertex(&cf, f.m_v[0], f.m_v[1], f.m_v[2], f.m_v[2]);
        cl::FaceSetNormal(&cf, f.m_v[0], f.m_v[1], f.m_v[2], f.m_v[2]);
        cl::FaceSetTexCrd(&cf, f.m_v[0], f.m_v[1], f.m_v[2], f.m_v[2]);
        cf.m_type = cl::FACE_TRIANGLE;
        s.faces.push_back(cf);
        faces.push_back(f);
        boxes.push_back(box);
        all.includeAabb(box);
    }
    // The chain takes the place of the one-triangle mesh made above, with a tree made by hand:
    // inner node 2i has leaf i (node 2i + 1) and the rest of the chain (node 2i + 2).
    TestMesh* mesh = new TestMesh(boxes, all);
    mesh->setGeometry(local, faces);
    Array<InplaceBVH::Node>& nodes = mesh->getBvh()->getNodes();
    nodes.resize(u64(2 * n - 1), false);
    Aabb rest;
    rest.setEmpty();
    for (int k = n - 1; k >= 0; --k)
    {
        rest.includeAabb(boxes[size_t(k)]);
        const u32 leaf = k == n - 1 ? u32(2 * k) : u32(2 * k + 1);
        InplaceBVH::Node& l = nodes[leaf];
        std::memset(static_cast<void*>(&l), 0, sizeof(l));
        l.m_volume = boxes[size_t(k)];
        l.setLeaf(u32(k));
        l.m_next = k == n - 1 ? InplaceBVH::Node::INVALID_NODE : leaf + 1;
        if (k == n - 1)
            continue;
        InplaceBVH::Node& inner = nodes[u32(2 * k)];
        std::memset(static_cast<void*>(&inner), 0, sizeof(inner));
        inner.m_volume = rest;
        inner.setChild(0, leaf);
        inner.setChild(1, leaf + 1);
        inner.m_next = InplaceBVH::Node::INVALID_NODE;
    }
    s.owned[size_t(position)].reset(mesh);
    s.shapes[u64(position)] = mesh;
    mesh->setShapeIdx(position);
    s.place(position, p);
    s.records[size_t(position)].m_vOffset = vBase;
    s.records[size_t(position)].m_nOffset = vBase;
    s.records[size_t(position)].m_t0Offset = vBase;
    s.records[size_t(position)].m_faceOffset = fBase;
    s.meshFaces[size_t(position)] = n;
    return position;
}
}  // namespace

// A walk with more than 31 pending nodes: every ray's stack part is its own, so the parts of the
// dead rays between the live ones and the words around all parts keep their guard values, and
// every live ray still finds the host's hit.
TEST_F(FatNodeCast, DeepWalksKeepToTheirOwnStackPart)
{
    std::mt19937 rng(19);
    TestScene s;
    addChain(s, 40, Placement());
    Placement away;
    away.translation = make_float4(0.f, 3.f, 0.f, 0.f);
    s.addMesh(rng, 20, 5, away);
    FatNodeRayCastFunc f;
    f.setMeshesInWorld(false);  // the chain's own tree, in its block
    ASSERT_EQ(build(f, s, 0.f), 0);
    ASSERT_GT(f.getStackDepth(), 31u) << "the chain is not deep enough to test the spill";
    const u32 perRay = f.getGlobalStackSize();
    EXPECT_GE(perRay + FatNodeRayCastFunc::LOCAL_STACK_SIZE, f.getStackDepth());
    EXPECT_EQ(f.getStackSizePerRay(), 4 * perRay);

    // Rays from the origin along +x through the whole chain; every second one dead.
    std::vector<cl::Ray> rays(256);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        rays[i].m_from = make_float4(0.f, 0.f, 0.f, i % 2 == 0 ? 1.f : 0.f);
        rays[i].m_to = make_float4(3.f, 0.f, 0.f, 0.f);
    }
    const u32 kGuard = 0xC0FFEE00u;
    const u64 n = rays.size();
    std::vector<u32> words(n + n * perRay + 64, kGuard);
    cmx::Buffer<u32> stack(cmxtest::clDevice(), words.size());
    stack.write(words.data(), words.size());
    RayCastParams params;
    params.m_stack = &stack;
    const std::vector<s32> flags(n, SHAPEDATA_FLAG_VISIBLE_ALL);
    const std::vector<cl::Hit> got = cast(f, rays, flags, Kind::Rays, params);
    stack.read(words.data(), words.size());
    cmx::finishDevice(cmxtest::clDevice());

    int touched = 0;
    for (u64 w = 0; w < words.size(); ++w)
    {
        const bool ownedByLive = w >= n && w < n + n * perRay && ((w - n) / perRay) % 2 == 0;
        if (!ownedByLive)
            ASSERT_EQ(words[w], kGuard) << "word " << w << " outside every live ray's part";
        else
            touched += words[w] != kGuard ? 1 : 0;
    }
    EXPECT_GT(touched, 0) << "no walk spilled into the work buffer";
    int nHits = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const cl::Hit h = bruteForce(s, rays[i], SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings());
        EXPECT_EQ(got[i].m_idx, h.m_idx) << i;
        EXPECT_EQ(got[i].m_subShapeIdx, h.m_subShapeIdx) << i;
        EXPECT_NEAR(got[i].m_fraction, h.m_fraction, 1e-5f) << i;
        nHits += h.m_idx != -1 ? 1 : 0;
    }
    EXPECT_EQ(nHits, int(n / 2));
}

// Nothing to hit: after a full scene, a build of an empty list leaves no data in the holder and
// every ray misses, without hit normals. (Scenes of curves only: the curve test.)
TEST_F(FatNodeCast, EmptySceneMissesEverything)
{
    std::mt19937 rng(23);
    TestScene full;
    makeScene(full, rng);
    FatNodeRayCastFunc f;
    ASSERT_EQ(build(f, full, 0.f), 0);
    TestScene empty;
    ASSERT_EQ(build(f, empty, 0.f), 0);
    EXPECT_EQ(f.getRootIdx(), 0u);
    EXPECT_EQ(s_world->m_rayCastAccel->getMemorySize(), 0u);
    f.update(empty.shapes, s_world->m_rayCastAccel, 1.f);  // nothing to refit
    const std::vector<cl::Ray> rays = randomRays(rng, 100, 0.f, 5.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    std::vector<cl::HitNormal> normals;
    const std::vector<cl::Hit> got = cast(f, rays, flags, Kind::Rays, RayCastParams(), &normals);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        EXPECT_EQ(got[i].m_idx, -1);
        EXPECT_EQ(got[i].m_subShapeIdx, -1);
        EXPECT_EQ(got[i].m_fraction, 1.f);
        EXPECT_EQ(normals[i].m_flags, 0x10u);
    }
}

// ---------------------------------------------------------------------------------------------
// Curves

namespace
{
struct RefHit
{
    double fraction = 1.0;
    int shape = -1;
    double normal[3] = {0, 0, 0};
    double w = 0.0;
    bool doubtful = false;  // grazing or at a chord's end: float and double may disagree
};

struct V3
{
    double x, y, z, w;
};
V3 lerp(const V3& a, const V3& b, double u)
{
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u, a.w + (b.w - a.w) * u};
}
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
V3 scale(const V3& a, double s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

// The cubic by de Casteljau's construction.
V3 bezier(const V3 p[4], double u)
{
    const V3 a = lerp(p[0], p[1], u), b = lerp(p[1], p[2], u), c = lerp(p[2], p[3], u);
    return lerp(lerp(a, b, u), lerp(b, c, u), u);
}

// Closest curve hit of the ray (object space of each curve shape, rest transform) nearer than
// the given fraction: each segment as eight chords, each chord a capless cylinder of the radius.
RefHit curveReference(const TestScene& s, const cl::Ray& ray, double fraction)
{
    RefHit best;
    best.fraction = fraction;
    const HostBuffers hb(s);
    char* const* b = hb.b;
    for (size_t si = 0; si < s.shapes.getSize(); ++si)
    {
        const CurveShape* curves = dynamic_cast<const CurveShape*>(s.shapes[si]);
        if (curves == nullptr)
            continue;
        const float4 f4 = cl::Scene_invTransformT(int(si), ray.m_from, 0.f, b[0], b[1], b[2], b[3], b[4], b[5],
                                                  b[6], b[7], b[8]);
        const float4 t4 = cl::Scene_invTransformT(int(si), ray.m_to, 0.f, b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                                                  b[7], b[8]);
        const V3 o{f4.x, f4.y, f4.z, 0};
        V3 d = sub(V3{t4.x, t4.y, t4.z, 0}, o);
        const double len = std::sqrt(dot(d, d));
        d = scale(d, 1.0 / len);
        for (int c = 0; c < curves->getNumFaces(); ++c)
        {
            const CurveShape::Curve& seg = curves->getCurves()[c];
            V3 p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = {float(seg.m_controlPoints[k].x), float(seg.m_controlPoints[k].y),
                        float(seg.m_controlPoints[k].z), float(seg.m_controlPoints[k].w)};
            const double rad = float(seg.m_radius);
            if (!(rad > 0.0))
                continue;
            for (int i = 0; i < 8; ++i)
            {
                const V3 q0 = bezier(p, i / 8.0), q1 = bezier(p, (i + 1) / 8.0);
                const V3 chord = sub(q1, q0);
                const double cl = std::sqrt(dot(chord, chord));
                const V3 a = scale(chord, 1.0 / cl);
                const V3 dp = sub(d, scale(a, dot(d, a)));
                const V3 op0 = sub(o, q0);
                const V3 op = sub(op0, scale(a, dot(op0, a)));
                const double A = dot(dp, dp), B = 2 * dot(dp, op), C = dot(op, op) - rad * rad;
                const double D = B * B - 4 * A * C;
                if (!(A > 0))
                    continue;
                // Crossings (and near misses) that float and double may decide apart: the ray
                // grazing the cylinder, or meeting it at a chord's end.
                const double tc = -B / (2 * A);
                const double halfWidth = std::sqrt(std::fabs(D)) / (2 * A);
                const V3 xc{o.x + d.x * tc, o.y + d.y * tc, o.z + d.z * tc, 0};
                const double uc = dot(sub(xc, q0), a) / cl;
                const bool near = tc > 0 && tc / len < fraction && uc > -0.1 && uc < 1.1;
                if (near && halfWidth < 0.05 * rad)
                    best.doubtful = true;
                if (!(D > 0))
                    continue;
                const double t = (-B - std::sqrt(D)) / (2 * A);
                const V3 x{o.x + d.x * t, o.y + d.y * t, o.z + d.z * t, 0};
                const double u = dot(sub(x, q0), a) / cl;
                if (t > 0 && t / len < fraction && (std::fabs(u) < 1e-3 || std::fabs(u - 1) < 1e-3))
                    best.doubtful = true;
                if (!(u > 0 && u < 1 && t > 0 && t / len < best.fraction))
                    continue;
                best.fraction = t / len;
                best.shape = int(si);
                const V3 on = lerp(q0, q1, u);
                // The normal in the curve's space, then in world space through the inverse
                // transpose of the shape's transform (divided by its scale, turned).
                const V3 n = sub(x, on);
                const cl::ShapeData& record = s.records[si];
                const float4 world = qtRotate(record.m_quaternion,
                                              make_float4(float(n.x / record.m_scale.x), float(n.y / record.m_scale.y),
                                                          float(n.z / record.m_scale.z), 0.f));
                const double nl = std::sqrt(double(world.x) * world.x + double(world.y) * world.y +
                                            double(world.z) * world.z);
                best.normal[0] = world.x / nl;
                best.normal[1] = world.y / nl;
                best.normal[2] = world.z / nl;
                best.w = on.w;
            }
        }
    }
    return best;
}

// A few curly segments of radius 0.06 around the origin (w runs 0 to 1 along each), one of
// radius 0 through the middle, and with far set, one more 150 units out along x at y = 10.
CurveShape* makeCurves(std::mt19937& rng, bool far)
{
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    CurveShape* c = new CurveShape();
    for (int i = 0; i < 12; ++i)
    {
        const float4 base = make_float4(u(rng), u(rng), u(rng), 0.f);
        float4 p[4];
        for (int k = 0; k < 4; ++k)
        {
            p[k] = base + make_float4(0.5f * u(rng), 0.5f * u(rng), 0.5f * u(rng), 0.f);
            p[k].w = float(k) / 3.f;
        }
        c->addSegment(p[0], p[1], p[2], p[3], 0.06f, make_float2(0.25f, 0.75f));
    }
    c->addSegment(make_float4(-1.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f),
                  make_float4(1.f, 0.f, 0.f, 0.f), 0.f, make_float2(0.f, 0.f));
    if (far)
        c->addSegment(make_float4(150.f, 9.f, 0.f, 0.f), make_float4(150.f, 9.7f, 0.f, 0.f),
                      make_float4(150.f, 10.3f, 0.f, 0.f), make_float4(150.f, 11.f, 0.f, 0.f), 0.5f,
                      make_float2(0.25f, 0.75f));
    c->computeAabbsForElements();
    return c;
}

int addCurveShape(TestScene& s, CurveShape* c, const Placement& p, u32 materialIdx)
{
    const int position = int(s.records.size());
    s.addShape(c, p, 0, u32(s.faces.size()), 0);
    s.records[size_t(position)].m_materialIdx = materialIdx;
    return position;
}
}  // namespace

// Curve hits equal the host's Bezier reference (distance, shape, world normal, interpolated w), the
// triangle hit stays where it is closer, and curves far out along a ray are found too.
TEST_F(FatNodeCast, CurveHitsEqualTheBezierReference)
{
    std::mt19937 rng(29);
    TestScene withMeshes;
    Placement m;
    m.translation = make_float4(0.f, 0.f, -0.5f, 0.f);
    withMeshes.addMesh(rng, 20, 10, m);
    Placement c0;
    c0.rotation = qtSet(normalize3(make_float4(1.f, 2.f, 0.f, 0.f)), 0.6f);
    c0.scale = make_float4(1.2f, 0.8f, 1.f, 1.f);
    c0.angularMotion = make_float4(0.f, 0.f, 1.f, 2.f);  // curves are cast at rest
    addCurveShape(withMeshes, makeCurves(rng, false), c0, 3u);
    Placement c1;
    c1.translation = make_float4(0.4f, -0.3f, 0.2f, 0.f);
    addCurveShape(withMeshes, makeCurves(rng, false), c1, 4u);

    TestScene curvesOnly;
    addCurveShape(curvesOnly, makeCurves(rng, true), Placement(), 7u);

    for (TestScene* s : {&withMeshes, &curvesOnly})
    {
        SCOPED_TRACE(s == &curvesOnly ? "curves only" : "curves and meshes");
        m_shutter = 1.f;
        FatNodeRayCastFunc f;
        ASSERT_EQ(build(f, *s, 1.f), 0);
        EXPECT_GT(f.getCurveFunc()->getNumSegments(), 0u);
        EXPECT_EQ(f.getCurveFunc()->getNumCurves(), u32(s->shapes.getSize()));
        std::vector<cl::Ray> rays = randomRays(rng, 1500, 1.f, 2.5f);
        if (s == &curvesOnly)
        {
            // Towards the far segment, 150 units out along x (clear of the near curves).
            for (int i = 0; i < 40; ++i)
            {
                cl::Ray& r = rays[size_t(i)];
                r.m_from = make_float4(0.f, 10.f + 0.05f * float(i % 7), 0.01f * float(i % 5), 1.f);
                r.m_to = make_float4(200.f, r.m_from.y, r.m_from.z, 0.f);
            }
        }
        const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_PRIMARY);
        std::vector<cl::HitNormal> normals;
        const std::vector<cl::Hit> got = cast(f, rays, flags, Kind::Rays, RayCastParams(), &normals);
        int nCurveHits = 0, nDoubtful = 0, nFar = 0;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            const cl::Ray& r = rays[i];
            const cl::Hit tri = bruteForce(*s, r, SHAPEDATA_FLAG_VISIBLE_PRIMARY, CastSettings());
            const bool live = r.m_from.w == 1.f && !std::isnan(r.m_to.x);
            const RefHit ref = live ? curveReference(*s, r, tri.m_fraction) : RefHit();
            if (ref.doubtful)
            {
                ++nDoubtful;
                continue;
            }
            if (ref.shape == -1)
            {
                EXPECT_EQ(got[i].m_idx, tri.m_idx) << i;
                EXPECT_EQ(got[i].m_subShapeIdx, tri.m_subShapeIdx) << i;
                EXPECT_NEAR(got[i].m_fraction, tri.m_fraction, 1e-5f) << i;
                if (tri.m_idx != -1)
                {
                    EXPECT_NE(normals[i].m_uv1.x, 111.f) << i;
                }
                continue;
            }
            ++nCurveHits;
            nFar += i < 40 && s == &curvesOnly ? 1 : 0;
            EXPECT_EQ(got[i].m_idx, 0) << i;
            EXPECT_EQ(got[i].m_subShapeIdx, ref.shape) << i;
            EXPECT_NEAR(got[i].m_fraction, ref.fraction, 2e-4 * std::max(1.0, ref.fraction)) << i;
            EXPECT_EQ(normals[i].m_uv1.x, 111.f) << i;
            EXPECT_EQ(normals[i].m_materialIdx, s->records[size_t(ref.shape)].m_materialIdx) << i;
            EXPECT_NEAR(normals[i].m_ng.x, ref.normal[0], 2e-3) << i;
            EXPECT_NEAR(normals[i].m_ng.y, ref.normal[1], 2e-3) << i;
            EXPECT_NEAR(normals[i].m_ng.z, ref.normal[2], 2e-3) << i;
            EXPECT_NEAR(normals[i].m_uv.z, ref.w, 1e-3) << i;
            EXPECT_NEAR(normals[i].m_uv.x, 0.25f, 1e-3f) << i;
            EXPECT_NEAR(normals[i].m_uv.y, 0.75f, 1e-3f) << i;
        }
        EXPECT_GT(nCurveHits, 30);
        EXPECT_LT(nDoubtful, int(rays.size()) / 50);
        if (s == &curvesOnly)
        {
            EXPECT_GT(nFar, 20) << "curves 150 units out were missed";
        }

        // After moving the curves the pass follows them (the refit rebuilds the curves' top level).
        Placement moved;
        moved.translation = make_float4(0.3f, 0.2f, -0.1f, 0.f);
        moved.rotation = qtSet(make_float4(0.f, 1.f, 0.f, 0.f), 0.4f);
        const int last = int(s->shapes.getSize()) - 1;
        s->place(last, moved);
        upload(*s);
        f.update(s->shapes, s_world->m_rayCastAccel, 1.f);
        const std::vector<cl::Hit> after = cast(f, rays, flags, Kind::Rays, RayCastParams(), &normals);
        int agree = 0, compared = 0;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            const cl::Hit tri = bruteForce(*s, rays[i], SHAPEDATA_FLAG_VISIBLE_PRIMARY, CastSettings());
            const bool live = rays[i].m_from.w == 1.f && !std::isnan(rays[i].m_to.x);
            const RefHit ref = live ? curveReference(*s, rays[i], tri.m_fraction) : RefHit();
            if (ref.doubtful)
                continue;
            ++compared;
            const int shape = ref.shape == -1 ? tri.m_subShapeIdx : ref.shape;
            agree += after[i].m_subShapeIdx == shape ? 1 : 0;
        }
        EXPECT_EQ(agree, compared) << "after the refit";
    }
}

// A copy of the holder for another world carries the curve data with the nodes: the world that
// casts with the copy finds the same hits from its own buffers.
TEST_F(FatNodeCast, ClonedHolderCarriesTheCurveData)
{
    std::mt19937 rng(31);
    TestScene s;
    s.addMesh(rng, 20, 5, Placement());
    addCurveShape(s, makeCurves(rng, false), Placement(), 2u);
    FatNodeRayCastFunc f;
    ASSERT_EQ(build(f, s, 0.f), 0);
    const std::vector<cl::Ray> rays = randomRays(rng, 500, 0.f, 2.5f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    const std::vector<cl::Hit> original = cast(f, rays, flags, Kind::Rays, RayCastParams());

    std::unique_ptr<RayCastAccelBase> copy(s_world->m_rayCastAccel->cloneToDevice(cmxtest::clDevice()));
    auto* fatCopy = dynamic_cast<FatNodeRayCastAccel*>(copy.get());
    ASSERT_NE(fatCopy, nullptr);
    auto* mine = dynamic_cast<FatNodeRayCastAccel*>(s_world->m_rayCastAccel);
    ASSERT_NE(fatCopy->m_curveBuffer, mine->m_curveBuffer);
    ASSERT_EQ(fatCopy->m_curveBuffer->getSize(), mine->m_curveBuffer->getSize());
    EXPECT_EQ(copy->getMemorySize(), s_world->m_rayCastAccel->getMemorySize());
    // The original goes; the copy alone must serve the cast.
    delete s_world->m_rayCastAccel;
    s_world->m_rayCastAccel = copy.release();
    const std::vector<cl::Hit> cloned = cast(f, rays, flags, Kind::Rays, RayCastParams());
    int curveHits = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        EXPECT_EQ(cloned[i].m_idx, original[i].m_idx) << i;
        EXPECT_EQ(cloned[i].m_subShapeIdx, original[i].m_subShapeIdx) << i;
        EXPECT_EQ(cloned[i].m_fraction, original[i].m_fraction) << i;
        curveHits += original[i].m_subShapeIdx == 1 ? 1 : 0;
    }
    EXPECT_GT(curveHits, 10);
}

// The single-shape kernel walks the block from node 0 in shape 0's space: every live ray gets
// the closest face of shape 0 whatever its flags, and shape index 0 even when it misses.
TEST_F(FatNodeCast, FlatKernelWalksShapeZeroAlone)
{
    std::mt19937 rng(41);
    TestScene s;
    Placement p;
    p.translation = make_float4(0.2f, -0.1f, 0.3f, 0.f);
    p.rotation = qtSet(normalize3(make_float4(0.f, 1.f, 1.f, 0.f)), 0.8f);
    s.addMesh(rng, 50, 20, p);
    s.records[0].m_flags = SHAPEDATA_FLAG_VISIBLE_PRIMARY;
    FatNodeRayCastFunc f;
    f.setMeshesInWorld(false);  // the block at node 0
    ASSERT_EQ(build(f, s, 0.f), 0);
    EXPECT_EQ(s.records[0].m_rootIdx, 0u);
    std::vector<cl::Ray> rays = randomRays(rng, 300, 0.f, 3.f);
    for (cl::Ray& r : rays)
        if (std::isnan(r.m_to.x))
            r.m_to.x = 0.5f;  // the flat walk has no NaN check of its own

    cmx::Device* device = cmxtest::clDevice();
    const std::vector<char> set = raySet(rays);
    cmx::Buffer<char> rayBuf(device, set.size());
    rayBuf.write(set.data(), set.size());
    const s32 n = s32(rays.size());
    cmx::Buffer<s32> count(device, 1);
    count.write(&n, 1);
    cmx::Buffer<cl::Hit> hitBuf(device, rays.size());
    cmx::Buffer<u32> stack(device, rays.size() * (1 + f.getGlobalStackSize()));
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/RayCastFatNodeKernels", path);
    cmx::Kernel* kernel = device->getKernel(path, "RayCastFlatKernel", baseCompileOptions,
                                            clprograms::RayCastFatNodeKernels, clprograms::RayCastFatNodeKernelsCount,
                                            nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);
    {
        cmx::Launcher launcher(device, kernel);
        auto* accel = dynamic_cast<FatNodeRayCastAccel*>(s_world->m_rayCastAccel);
        ASSERT_NE(accel, nullptr);
        cmx::BufferInfo bvh[] = {cmx::BufferInfo(accel->m_nodeBuffer, true)};
        launcher.setBuffers(bvh, 1);
        cmx::BufferInfo scene[9];
        for (int k = 0; k < 9; ++k)
            scene[k] = cmx::BufferInfo(s_world->m_sceneBuffers[k], true);
        launcher.setBuffers(scene, 9);
        cmx::BufferInfo io[] = {cmx::BufferInfo(&rayBuf, true), cmx::BufferInfo(&hitBuf), cmx::BufferInfo(&count, true),
                                cmx::BufferInfo(&stack)};
        launcher.setBuffers(io, 4);
        launcher.setConst(s32(1));
        launcher.setConst(s32(1));
        launcher.launch1D(n, 64);
    }
    std::vector<cl::Hit> got(rays.size());
    hitBuf.read(got.data(), got.size());
    cmx::finishDevice(device);
    std::vector<cl::Hit> host;
    for (const cl::Ray& r : rays)
    {
        cl::Hit h = bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings());
        if (r.m_from.w == 1.f)
            h.m_subShapeIdx = 0;
        host.push_back(h);
    }
    expectSameHits(got, host, "flat");
}

// The occlusion cast leaves each shadow throughput as the walk over opaque surfaces would: 0 for
// the rays of paths without a hit and for dead rays, only the pdf for rays that a shape visible
// to shadow rays (on a wanted layer) blocks, the throughput itself for the others; it zeroes both
// counts. With curves in the scene it refuses and launches nothing.
TEST_F(FatNodeCast, OcclusionCastLeavesTheShadowWalksThroughputs)
{
    std::mt19937 rng(61);
    TestScene s;
    makeScene(s, rng);
    FatNodeRayCastFunc f;
    ASSERT_EQ(build(f, s, 0.f), 0);
    cmx::Device* device = cmxtest::clDevice();
    const std::vector<cl::Ray> rays = randomRays(rng, 600, 0.f, 5.f);
    const s32 n = s32(rays.size());
    const std::vector<char> set = raySet(rays);
    cmx::Buffer<char> rayBuf(device, set.size());
    rayBuf.write(set.data(), set.size());
    // Every seventh path has no hit.
    std::vector<cl::Hit> pathHits(rays.size(), cl::Hit{0.5f, 3, 0});
    for (size_t i = 0; i < pathHits.size(); i += 7)
        pathHits[i] = cl::Hit{1.f, -1, -1};
    cmx::Buffer<cl::Hit> pathHitBuf(device, pathHits.size());
    pathHitBuf.write(pathHits.data(), pathHits.size());
    // A shading-data set of throughputs alone.
    std::uniform_real_distribution<float> u01(0.1f, 1.f);
    std::vector<float4> throughputs(rays.size());
    for (float4& t : throughputs)
        t = make_float4(u01(rng), u01(rng), u01(rng), u01(rng));
    std::vector<char> shading(32 + throughputs.size() * sizeof(float4), 0);
    const u32 header[2] = {(32u << 24) | u32(n), 16u << 24};
    std::memcpy(shading.data(), header, sizeof(header));
    std::memcpy(shading.data() + 32, throughputs.data(), throughputs.size() * sizeof(float4));
    cmx::Buffer<char> shadingBuf(device, shading.size());
    cmx::Buffer<s32> count(device, 1);
    count.write(&n, 1);
    cmx::Buffer<s32> zero0(device, 1), zero1(device, 1);
    cmx::Buffer<u32> stack(device, rays.size() * (1 + f.getGlobalStackSize()));
    LaunchSize size;
    size.m_globalX = n;
    OcclusionCast cast;
    cast.m_shadowRays = &rayBuf;
    cast.m_shadowShadingData = &shadingBuf;
    cast.m_pathHits = &pathHitBuf;
    cast.m_nRays = &count;
    cast.m_zero[0] = &zero0;
    cast.m_zero[1] = &zero1;
    auto run = [&](u32 layers, bool* done) {
        shadingBuf.write(shading.data(), shading.size());
        const s32 counts[2] = {5, 9};
        zero0.write(&counts[0], 1);
        zero1.write(&counts[1], 1);
        RayCastParams params;
        params.m_rayDepth = RAY_DEPTH_SHADOW;
        params.m_renderLayerMask = layers;
        params.m_stack = &stack;
        *done = f.castOcclusion(s_world, cast, size, params);
        std::vector<char> out(shading.size());
        shadingBuf.read(out.data(), out.size());
        s32 left[2] = {-1, -1};
        zero0.read(&left[0], 1);
        zero1.read(&left[1], 1);
        cmx::finishDevice(device);
        std::vector<float4> got(throughputs.size());
        std::memcpy(got.data(), out.data() + 32, got.size() * sizeof(float4));
        EXPECT_EQ(left[0], *done ? 0 : 5);
        EXPECT_EQ(left[1], *done ? 0 : 9);
        return got;
    };

    // The curve shape: no occlusion answer, nothing written.
    bool done = true;
    std::vector<float4> got = run(~0u, &done);
    EXPECT_FALSE(done);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].x, throughputs[i].x) << i;

    TestScene opaque;
    Placement a;
    a.translation = make_float4(-1.2f, 0.f, 0.f, 0.f);
    const int m0 = opaque.addMesh(rng, 40, 12, a);
    Placement b;
    b.translation = make_float4(1.2f, 0.3f, 0.f, 0.f);
    b.rotation = qtSet(normalize3(make_float4(1.f, 1.f, 0.f, 0.f)), 0.7f);
    opaque.addMesh(rng, 10, 30, b);
    Placement c;
    c.translation = make_float4(0.f, 2.f, 0.5f, 0.f);
    c.scale = make_float4(1.5f, 0.7f, 1.f, 1.f);
    const int hidden = opaque.addInstance(m0, c);
    opaque.records[size_t(hidden)].m_flags = SHAPEDATA_FLAG_VISIBLE_ALL & ~u32(SHAPEDATA_FLAG_VISIBLE_SHADOW);
    Placement d;
    d.translation = make_float4(0.f, -2.f, -0.5f, 0.f);
    const int layer2 = opaque.addInstance(m0, d);
    opaque.records[size_t(layer2)].m_renderLayerMask = 2u;
    ASSERT_EQ(build(f, opaque, 0.f), 0);
    for (u32 layers : {~0u, 1u})
    {
        SCOPED_TRACE(layers);
        got = run(layers, &done);
        ASSERT_TRUE(done);
        CastSettings settings;
        settings.shadow = true;
        settings.layerMask = layers;
        int blocked = 0, open = 0;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            float4 want = throughputs[i];
            if (pathHits[i].m_idx == -1 || rays[i].m_from.w != 1.f)
                want = make_float4(0.f, 0.f, 0.f, 0.f);
            else if (bruteForce(opaque, rays[i], 0u, settings).m_idx != -1)
            {
                want = make_float4(0.f, 0.f, 0.f, want.w);
                ++blocked;
            }
            else
                ++open;
            EXPECT_EQ(got[i].x, want.x) << i;
            EXPECT_EQ(got[i].y, want.y) << i;
            EXPECT_EQ(got[i].z, want.z) << i;
            EXPECT_EQ(got[i].w, want.w) << i;
        }
        EXPECT_GT(blocked, 50);
        EXPECT_GT(open, 50);
    }
}
