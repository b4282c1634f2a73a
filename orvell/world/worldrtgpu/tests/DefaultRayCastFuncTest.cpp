// The two-level ray cast on the OpenCL device against a host brute force over the same scene
// records: every ray must find the same face and shape at the same distance. The scenes are filled
// by hand (vertices, faces, shape records) with small mesh shapes that carry their own trees.
#include "RayCastTestScene.h"

#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>

using namespace Orvell;
using namespace rctest;

namespace
{
class TwoLevelCast : public RayCastWorldTest
{
};
}  // namespace

// Rays from far away (a camera far from the scene it sees) meet a mesh's faces where they were
// aimed, and none passes between two faces that share an edge, walking one shape and two levels.
TEST_F(TwoLevelCast, RaysFromAfarMeetTheFacesTheyAimAt)
{
    for (const bool twoShapes : {false, true})
        for (const float d : {1e3f, 5e4f, 1e5f})
            expectRaysFromAfarMeetTheGrid<DefaultRayCastFunc>(twoShapes, d);
}

TEST_F(TwoLevelCast, RandomRaysFindTheHostHits)
{
    std::mt19937 rng(7);
    TestScene s;
    makeScene(s, rng);
    DefaultRayCastFunc f;
    ASSERT_EQ(build(f, s, 0.f), 0);
    EXPECT_NE(f.getRootIdx(), 0u);
    EXPECT_NE(f.getRootIdx(), DefaultRayCastFunc::NO_TREE);
    EXPECT_EQ(s.records[3].m_rootIdx, DefaultRayCastFunc::NO_TREE);          // curves
    EXPECT_EQ(s.records[2].m_rootIdx, s.records[0].m_rootIdx);                // instance of mesh 0
    EXPECT_EQ(s.records[4].m_rootIdx, s.records[1].m_rootIdx);                // instance of mesh 1

    const std::vector<cl::Ray> rays = randomRays(rng, 700, 0.f, 5.f);
    const std::vector<s32> flags = randomFlags(rng, rays.size());
    for (const CastCase& c : castCases())
    {
        const RayCastParams params = c.params();
        const CastSettings settings = c.settings();
        std::vector<cl::Hit> host;
        for (size_t i = 0; i < rays.size(); ++i)
            host.push_back(bruteForce(s, rays[i], u32(flags[i]), settings));
        std::vector<cl::HitNormal> normals;
        const std::vector<cl::Hit> dev =
            cast(f, rays, flags, c.kind, params, c.kind == Kind::Rays ? &normals : nullptr);
        expectSameHits(dev, host, c.name);
        if (c.kind != Kind::Rays)
            continue;
        // Hit normals of hits, from the scene's own surface query; the quad's second half is flagged.
        const HostBuffers hb(s);
        char* const* b = hb.b;
        int nSecond = 0;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            if (dev[i].m_idx == -1 || rays[i].m_from.w != 1.f)
            {
                EXPECT_EQ(normals[i].m_flags, 0x10u) << "untouched " << i;
                continue;
            }
            float4 x = rays[i].m_from + (rays[i].m_to - rays[i].m_from) * dev[i].m_fraction;
            x.w = 0.f;
            float4 ng, ns, uv0, uv1;
            const bool second = cl::Scene_getTriangleInfo(dev[i].m_idx, dev[i].m_subShapeIdx, x, 0.f, &ng, &ns, &uv0,
                                                          &uv1, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
            EXPECT_EQ(normals[i].m_flags, 0x10u | (second ? 1u : 0u)) << c.name << " ray " << i;
            EXPECT_NEAR(normals[i].m_ng.x, ng.x, 1e-4f);
            EXPECT_NEAR(normals[i].m_ng.y, ng.y, 1e-4f);
            EXPECT_NEAR(normals[i].m_ng.z, ng.z, 1e-4f);
            EXPECT_EQ(normals[i].m_materialIdx,
                      u32(s.faces[s.records[size_t(dev[i].m_subShapeIdx)].m_faceOffset + u32(dev[i].m_idx)].m_m));
            nSecond += second ? 1 : 0;
        }
        EXPECT_GT(nSecond, 0) << c.name << ": no ray hit a quad's second half";
    }

    // Indexed shadow cast of every third ray, in reverse order; the others keep their records.
    std::vector<u32> idx;
    for (size_t i = rays.size(); i-- > 0;)
        if (i % 3 == 0)
            idx.push_back(u32(i));
    RayCastParams params;
    params.m_rayDepth = RAY_DEPTH_SHADOW;
    CastSettings shadow;
    shadow.shadow = true;
    const std::vector<cl::Hit> dev = cast(f, rays, flags, Kind::Indexed, params, nullptr, &idx);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        if (i % 3 != 0)
        {
            EXPECT_EQ(dev[i].m_idx, -7) << "unlisted ray " << i;
            continue;
        }
        const cl::Hit h = bruteForce(s, rays[i], 0u, shadow);
        EXPECT_EQ(dev[i].m_idx, h.m_idx) << "indexed ray " << i;
        EXPECT_EQ(dev[i].m_subShapeIdx, h.m_subShapeIdx) << "indexed ray " << i;
        EXPECT_NEAR(dev[i].m_fraction, h.m_fraction, 1e-5f) << "indexed ray " << i;
    }
}

TEST_F(TwoLevelCast, CompactNodesGiveTheSameHitsAndARefitStaysExact)
{
    std::mt19937 rng(11);
    TestScene s;
    makeScene(s, rng);
    const std::vector<cl::Ray> rays = randomRays(rng, 500, 0.f, 5.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    RayCastParams params;
    DefaultRayCastFunc wide;
    ASSERT_EQ(build(wide, s, 0.f), 0);
    const std::vector<cl::Hit> wideHits = cast(wide, rays, flags, Kind::Rays, params);
    DefaultRayCastFunc compact;
    compact.m_node32B = true;
    ASSERT_EQ(build(compact, s, 0.f), 0);
    EXPECT_EQ(compact.getRootIdx(), wide.getRootIdx());
    const std::vector<cl::Hit> compactHits = cast(compact, rays, flags, Kind::Rays, params);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        EXPECT_EQ(compactHits[i].m_idx, wideHits[i].m_idx) << i;
        EXPECT_EQ(compactHits[i].m_subShapeIdx, wideHits[i].m_subShapeIdx) << i;
        EXPECT_EQ(compactHits[i].m_fraction, wideHits[i].m_fraction) << i;
    }

    // Move both instances far from where they were built; the refit must follow them. The
    // second one also turns over the shutter interval, about its own position.
    Placement c;
    c.translation = make_float4(2.5f, 2.5f, -1.f, 0.f);
    c.rotation = qtSet(make_float4(1.f, 0.f, 0.f, 0.f), -0.6f);
    s.place(2, c);
    Placement d;
    d.translation = make_float4(-1.5f, -1.f, 1.f, 0.f);
    d.scale = make_float4(2.5f, 0.15f, 0.15f, 1.f);  // a stick, so that its turn shows in its box
    d.angularMotion = make_float4(0.f, 0.f, 1.f, 1.5f);
    s.place(4, d);
    const std::vector<cl::Ray> moving = randomRays(rng, 500, 1.f, 5.f);
    for (DefaultRayCastFunc* f : {&wide, &compact})
    {
        SCOPED_TRACE(f->m_node32B ? "32-byte nodes" : "48-byte nodes");
        // Each function's own node layout in the holder.
        ASSERT_EQ(build(*f, s, 0.f), 0);
        s.place(2, Placement());  // back to the origin, then to c again: only the refit sees it
        ASSERT_EQ(build(*f, s, 0.f), 0);
        s.place(2, c);
        upload(s);
        f->update(s.shapes, s_world->m_rayCastAccel, 1.f);
        std::vector<cl::Hit> host;
        for (const cl::Ray& r : moving)
            host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
        expectSameHits(cast(*f, moving, flags, Kind::Rays, params), host, "after the refit");
    }
    // A refit of another shape set fails.
    s.addCurves();
    s.addMesh(rng, 3, 0, Placement());
    EXPECT_OV_ERROR(wide.update(s.shapes, s_world->m_rayCastAccel, 1.f), 4);
}

// A shape already turned at rest that also turns about another axis: rays at random times must
// find every hit, which needs the sweep to move the geometry as the kernels do.
TEST_F(TwoLevelCast, RotatingShapesAreFoundAtEveryTime)
{
    std::mt19937 rng(3);
    TestScene s;
    makeTurningScene(s, rng);
    DefaultRayCastFunc f;
    ASSERT_EQ(build(f, s, 1.f), 0);
    const std::vector<cl::Ray> rays = randomRays(rng, 3000, 1.f, 4.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
    std::vector<cl::Hit> host;
    for (const cl::Ray& r : rays)
        host.push_back(bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings()));
    expectSameHits(cast(f, rays, flags, Kind::Rays, RayCastParams()), host, "rotating");
}

// The swept box holds the local box's corners (and points inside it) at every time of the
// interval, placed as the kernels place them.
TEST(MotionSweep, HoldsTheGeometryAtEveryTime)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.f, 1.f), u01(0.f, 1.f);
    for (int c = 0; c < 40; ++c)
    {
        ShapeMotion m;
        m.m_scale = make_float4(0.5f + u01(rng), 0.5f + u01(rng), 0.5f + u01(rng), 1.f);
        // Without a rest rotation the box corners are the geometry's extreme points: nothing
        // but the padding covers the arc between two samples.
        m.m_rotation = c % 5 == 0 ? kIdentity : qtSet(normalize3(make_float4(u(rng), u(rng), u(rng), 0.f)), 3.f * u(rng));
        m.m_translation = make_float4(3.f * u(rng), 3.f * u(rng), 3.f * u(rng), 0.f);
        m.m_linearMotion = c % 3 == 0 ? kZero : make_float4(u(rng), u(rng), u(rng), 0.f);
        const float4 axis = normalize3(make_float4(u(rng), u(rng), u(rng), 0.f));
        m.m_angularMotion = make_float4(axis.x, axis.y, axis.z, c % 4 == 1 ? 0.f : 6.f * u(rng));
        m.m_scaleMotion = c % 2 == 0 ? kZero : make_float4(0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng), 0.f);
        const Aabb local(make_float4(-1.f, -0.5f, -0.2f, 0.f), make_float4(1.f, 0.7f, 0.3f, 0.f));
        const float tau = 0.5f + u01(rng);
        for (float step : {MOTION_SWEEP_STEP, 0.3926991f})
        {
            const Aabb box = sweepShapeBox(local, m, tau, step);
            for (int k = 0; k < 2000; ++k)
            {
                const float t = k == 0 ? tau : tau * u01(rng);
                const float4 p = make_float4(k % 8 & 1 ? local.m_max.x : local.m_min.x,
                                             k % 8 & 2 ? local.m_max.y : local.m_min.y,
                                             k % 8 & 4 ? local.m_max.z : local.m_min.z, 0.f);
                // Where the kernels put the point at time t.
                const float4 ms = make_float4(1.f, 1.f, 1.f, 1.f) + m.m_scaleMotion * t;
                const Quaternion aq = qtSet(m.m_angularMotion, m.m_angularMotion.w * t);
                float4 w = qtRotate(m.m_rotation, p * m.m_scale);
                w = qtRotate(aq, w * ms) + m.m_linearMotion * t + m.m_translation;
                ASSERT_TRUE(w.x >= box.m_min.x && w.x <= box.m_max.x && w.y >= box.m_min.y && w.y <= box.m_max.y &&
                            w.z >= box.m_min.z && w.z <= box.m_max.z)
                    << "case " << c << " step " << step << " t " << t << " point (" << w.x << ", " << w.y << ", "
                    << w.z << ")";
            }
        }
    }
}

TEST_F(TwoLevelCast, OneShapeWalksFlat)
{
    std::mt19937 rng(13);
    TestScene s;
    Placement p;
    p.translation = make_float4(0.2f, -0.1f, 0.3f, 0.f);
    p.rotation = qtSet(normalize3(make_float4(0.f, 1.f, 1.f, 0.f)), 0.8f);
    s.addMesh(rng, 50, 20, p);
    s.records[0].m_flags = SHAPEDATA_FLAG_VISIBLE_PRIMARY;  // hidden from shadow rays, hit anyway
    DefaultRayCastFunc f;
    ASSERT_EQ(build(f, s, 0.f), 0);
    EXPECT_EQ(f.getRootIdx(), 0u);
    EXPECT_EQ(s.records[0].m_rootIdx, 0u);
    const std::vector<cl::Ray> rays = randomRays(rng, 400, 0.f, 3.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_DIFFUSE);
    std::vector<cl::Hit> host;
    for (const cl::Ray& r : rays)
    {
        cl::Hit h = bruteForce(s, r, SHAPEDATA_FLAG_VISIBLE_ALL, CastSettings());
        if (r.m_from.w == 1.f && !std::isnan(r.m_to.x))
            h.m_subShapeIdx = 0;  // every live ray of the visible shape
        host.push_back(h);
    }
    // Neither ray flags nor layers nor the plane apply to a one-shape scene.
    RayCastParams params;
    params.m_renderLayerMask = 0u;
    params.m_clipPlane = make_float4(0.f, 1.f, 0.f, 0.f);
    std::vector<cl::Hit> dev = cast(f, rays, flags, Kind::Rays, params);
    for (size_t i = 0; i < rays.size(); ++i)
        if (std::isnan(rays[i].m_to.x) && rays[i].m_from.w == 1.f)
            host[i] = dev[i];  // a NaN segment walks nothing in the flat kernel
    expectSameHits(dev, host, "flat");
    // A shadow cast stops at the first face it accepts: a hit wherever the closest cast hit.
    const std::vector<cl::Hit> any = cast(f, rays, flags, Kind::Shadow, params);
    for (size_t i = 0; i < rays.size(); ++i)
        EXPECT_EQ(any[i].m_idx != -1, dev[i].m_idx != -1) << i;
}

// Nothing to hit: no shapes, or shapes none of which has a tree (curves only), whatever an
// earlier build left in the node buffer.
TEST_F(TwoLevelCast, ScenesWithoutTreesMissEverything)
{
    std::mt19937 rng(17);
    TestScene full;
    makeScene(full, rng);
    DefaultRayCastFunc f;
    ASSERT_EQ(build(f, full, 0.f), 0);
    const u64 bytes = s_world->m_rayCastAccel->getMemorySize();
    EXPECT_GT(bytes, 0u);
    const std::vector<cl::Ray> rays = randomRays(rng, 200, 0.f, 5.f);
    const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);

    TestScene curves;
    curves.addCurves();
    curves.addCurves();
    TestScene oneCurve;
    oneCurve.addCurves();
    TestScene empty;
    for (TestScene* s : {&curves, &oneCurve, &empty})
    {
        ASSERT_EQ(build(f, *s, 0.f), 0);
        EXPECT_EQ(f.getRootIdx(), DefaultRayCastFunc::NO_TREE);
        EXPECT_EQ(s_world->m_rayCastAccel->getMemorySize(), bytes);  // the buffer is kept
        f.update(s->shapes, s_world->m_rayCastAccel, 0.f);           // nothing to refit
        std::vector<cl::HitNormal> normals;
        const std::vector<cl::Hit> dev = cast(f, rays, flags, Kind::Rays, RayCastParams(), &normals);
        for (size_t i = 0; i < rays.size(); ++i)
        {
            EXPECT_EQ(dev[i].m_idx, -1);
            EXPECT_EQ(dev[i].m_subShapeIdx, -1);
            EXPECT_EQ(dev[i].m_fraction, 1.f);
            EXPECT_EQ(normals[i].m_flags, 0x10u);
        }
    }
}

namespace
{
// A structure-of-arrays buffer of n elements whose arrays have the given element sizes.
std::vector<char> soaBuffer(u32 n, const std::vector<u32>& sizes)
{
    u32 header[8] = {};
    header[0] = (32u << 24) | n;
    u32 prefix = 0;
    for (size_t a = 0; a < sizes.size(); ++a)
    {
        header[a + 1] = (sizes[a] << 24) | prefix;
        prefix += sizes[a];
    }
    std::vector<char> out(32 + size_t(prefix) * n, 0);
    std::memcpy(out.data(), header, sizeof(header));
    return out;
}

template <typename T>
void soaSet(std::vector<char>& buffer, u32 array, u32 element, const T& value)
{
    u32 header[8];
    std::memcpy(header, buffer.data(), sizeof(header));
    const u32 n = header[0] & 0xffffffu;
    const u32 size = header[array + 1] >> 24;
    const u32 prefix = header[array + 1] & 0xffffffu;
    std::memcpy(buffer.data() + 32 + size_t(prefix) * n + size_t(size) * element, &value, sizeof(T));
}
}  // namespace

// Each live ray gets the visibility bit of the event that made it; dead rays keep their entry.
TEST_F(TwoLevelCast, RayFlagsFollowThePathEvent)
{
    struct Case
    {
        u16 depth;
        u8 rayType;
        bool alive;
        s32 mask;
    };
    const Case cases[] = {
        {0, BRDF_REFLECT, true, SHAPEDATA_FLAG_VISIBLE_PRIMARY},
        {1, BRDF_LAMBERT, true, SHAPEDATA_FLAG_VISIBLE_DIFFUSE},
        {2, BRDF_LAMBERT_REFRACTION, true, SHAPEDATA_FLAG_VISIBLE_DIFFUSE},
        {1, BRDF_REFLECT, true, SHAPEDATA_FLAG_VISIBLE_REFLECTION},
        {1, BRDF_REFRACT, true, SHAPEDATA_FLAG_VISIBLE_REFRACTION},
        {3, BRDF_TRANSPARENT, true, SHAPEDATA_FLAG_VISIBLE_TRANSPARENT},
        {1, BRDF_MICROFACET_BECKMANN, true, SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION},
        {1, BRDF_MICROFACET_REFRACTION, true, SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION},
        {1, BRDF_EMISSIVE, true, SHAPEDATA_FLAG_VISIBLE_ALL},
        {0, BRDF_LAMBERT, false, -5},
    };
    const u32 n = u32(sizeof(cases) / sizeof(cases[0]));
    std::vector<char> rays = soaBuffer(n, {u32(sizeof(cl::Ray))});
    std::vector<char> shading = soaBuffer(n, {16, 8, 4, 4});
    std::vector<char> paths = soaBuffer(n, {16, 8, 8, 16});
    for (u32 i = 0; i < n; ++i)
    {
        cl::Ray r;
        r.m_from = make_float4(0.f, 0.f, 0.f, cases[i].alive ? 1.f : 0.f);
        r.m_to = make_float4(1.f, 0.f, 0.f, 0.f);
        soaSet(rays, 0, i, r);
        const u32 pixel = n - 1 - i;  // slots reach their pixels through the shading data
        soaSet(shading, 2, i, pixel);
        cl::PathFlags f;
        std::memset(static_cast<void*>(&f), 0, sizeof(f));
        f.m_depth = cases[i].depth;
        f.m_rayType = cases[i].rayType;
        soaSet(paths, 3, pixel, f);
    }
    cmx::Device* device = cmxtest::clDevice();
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/RayTraceWorldGpuKernels_RayCastTwoLevel", path);
    cmx::Kernel* kernel =
        device->getKernel(path, "SetRayCastFlagsKernel", baseCompileOptions, clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                          clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<char> rayBuf(device, rays.size()), sdBuf(device, shading.size()), pathBuf(device, paths.size());
    rayBuf.write(rays.data(), rays.size());
    sdBuf.write(shading.data(), shading.size());
    pathBuf.write(paths.data(), paths.size());
    std::vector<s32> masks(n, -5);
    cmx::Buffer<s32> maskBuf(device, n), nBuf(device, 1);
    maskBuf.write(masks.data(), n);
    const s32 count = s32(n);
    nBuf.write(&count, 1);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&rayBuf, true), cmx::BufferInfo(&sdBuf, true),
                                   cmx::BufferInfo(&pathBuf, true), cmx::BufferInfo(&maskBuf),
                                   cmx::BufferInfo(&nBuf, true)};
        launcher.setBuffers(infos, 5);
        launcher.launch1D(int(n), 64);
    }
    maskBuf.read(masks.data(), n);
    cmx::finishDevice(device);
    for (u32 i = 0; i < n; ++i)
        EXPECT_EQ(masks[i], cases[i].mask) << "case " << i;
}
