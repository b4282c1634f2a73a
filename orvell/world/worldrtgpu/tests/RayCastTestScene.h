#pragma once
// Hand-filled GPU scenes for the ray-cast tests: small meshes of random triangles and quads with
// their own trees, instances and curve shapes, the scene buffers the kernels read, a host brute
// force over the same records (the kernels' own formulas run on the host), random rays, and a
// fixture with one world on the OpenCL device whose kernels are built once per executable.
#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>

#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rctest
{
using namespace Orvell;

const float4 kZero = make_float4(0.f, 0.f, 0.f, 0.f);
const Quaternion kIdentity = make_float4(0.f, 0.f, 0.f, 1.f);

// A polygon mesh reduced to what the build reads: its face count, local box and own tree.
class TestMesh : public ShapeBase
{
public:
    TestMesh(const std::vector<Aabb>& faceBoxes, const Aabb& local) : ShapeBase(SHAPE_POLYGON_MESH)
    {
        m_aabb = local;
        m_nFaces = int(faceBoxes.size());
        std::vector<u32> data(faceBoxes.size());
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = u32(i);
        m_bvh.build(data.data(), faceBoxes.data(), u32(data.size()));
        m_bvh.finalize();
    }
    int getNumFaces() const override { return m_nFaces; }
    InplaceBVH* getBvh() const override { return const_cast<InplaceBVH*>(&m_bvh); }
    bool hasPerFaceMaterials() const override { return false; }
    u64 getNumVertices() const override { return m_vertices.size(); }
    const float4* getVertexPtr() const override { return m_vertices.data(); }
    Face* getFace(int face) override { return face >= 0 && face < int(m_faces.size()) ? &m_faces[size_t(face)] : nullptr; }
    // Vertices and faces (indices into the vertices) in object space.
    void setGeometry(const std::vector<float4>& vertices, const std::vector<Face>& faces)
    {
        m_vertices = vertices;
        m_faces = faces;
    }

private:
    InplaceBVH m_bvh;
    int m_nFaces = 0;
    std::vector<float4> m_vertices;
    std::vector<Face> m_faces;
};

class TestInstance : public ShapeBase
{
public:
    TestInstance(const ShapeBase* base, int basePosition) : ShapeBase(SHAPE_INSTANCED), m_base(base), m_pos(basePosition)
    {
    }
    int getNumFaces() const override { return m_base->getNumFaces(); }
    int getBaseShapeIdx() const override { return m_pos; }
    Aabb getAabb() const override { return m_base->getAabb(); }
    bool hasPerFaceMaterials() const override { return false; }

private:
    const ShapeBase* m_base;
    int m_pos;
};

// Curves of one segment of radius 0, which no ray ever hits.
class TestCurves : public CurveShape
{
public:
    TestCurves()
    {
        addSegment(make_float4(-0.5f, 0.f, 0.f, 0.f), make_float4(0.f, 0.5f, 0.f, 0.f), make_float4(0.5f, 0.f, 0.f, 0.f),
                   make_float4(0.5f, 0.5f, 0.5f, 0.f), 0.f, make_float2(0.f, 0.f));
        computeAabbsForElements();
    }
};

struct Placement
{
    float4 translation = kZero;
    Quaternion rotation = kIdentity;
    float4 scale = make_float4(1.f, 1.f, 1.f, 1.f);
    float4 linearMotion = kZero;
    float4 angularMotion = make_float4(1.f, 0.f, 0.f, 0.f);
    float4 scaleMotion = kZero;
};

// Host scene: the buffers the kernels read and the shapes the build reads.
struct TestScene
{
    std::vector<float4> vtx;
    std::vector<half> normals;  // four halves per normal
    std::vector<half> uvs;      // four halves per coordinate
    std::vector<cl::Face> faces;
    std::vector<cl::ShapeData> records;
    std::vector<std::unique_ptr<ShapeBase>> owned;
    Array<ShapeBase*> shapes;
    std::vector<int> meshFaces;  // faces of the geometry each record uses

    // A mesh of random triangles and quads (and one line segment, which is never hit) in [-1, 1]^3.
    int addMesh(std::mt19937& rng, int nTris, int nQuads, const Placement& p)
    {
        std::uniform_real_distribution<float> pos(-1.f, 1.f), off(-0.4f, 0.4f);
        const u32 vBase = u32(vtx.size());
        const u32 fBase = u32(faces.size());
        std::vector<Aabb> boxes;
        std::vector<Face> meshFaces;
        Aabb local;
        local.setEmpty();
        auto addFace = [&](int n, u32 type) {
            cl::Face f;
            std::memset(static_cast<void*>(&f), 0, sizeof(f));
            cl::FaceClear(&f);
            const float4 c = make_float4(pos(rng), pos(rng), pos(rng), 1.f);
            Aabb box;
            box.setEmpty();
            int idx[4];
            for (int k = 0; k < n; ++k)
            {
                float4 v = c + make_float4(off(rng), off(rng), off(rng), 0.f);
                if (type == cl::FACE_QUAD && k == 3)  // keep the quad planar: v3 = v0 + v2 - v1
                    v = vtx[vBase + u32(idx[0])] + vtx[vBase + u32(idx[2])] - vtx[vBase + u32(idx[1])];
                v.w = 1.f;
                idx[k] = int(vtx.size() - vBase);
                vtx.push_back(v);
                box.includePoint(v);
                for (int h = 0; h < 4; ++h)
                    normals.push_back(half(h == 1 ? 1.f : 0.f));
                for (int h = 0; h < 4; ++h)
                    uvs.push_back(half(h < 2 ? float(k) * 0.25f : 0.f));
            }
            for (int k = n; k < 4; ++k)
                idx[k] = idx[n - 1];
            cl::FaceSetVertex(&f, idx[0], idx[1], idx[2], idx[3]);
            cl::FaceSetNormal(&f, idx[0], idx[1], idx[2], idx[3]);
            cl::FaceSetTexCrd(&f, idx[0], idx[1], idx[2], idx[3]);
            f.m_type = type;
            f.m_m = int(faces.size() % 5);
            faces.push_back(f);
            Face m;
            m.m_type = FaceType(type);
            for (int k = 0; k < n; ++k)
                m.m_v[k] = idx[k];
            meshFaces.push_back(m);
            boxes.push_back(box);
            local.includeAabb(box);
        };
        for (int i = 0; i < nTris; ++i)
            addFace(3, cl::FACE_TRIANGLE);
        for (int i = 0; i < nQuads; ++i)
            addFace(4, cl::FACE_QUAD);
        addFace(2, cl::FACE_LINE_SEGMENT);
        const int position = int(records.size());
        TestMesh* mesh = new TestMesh(boxes, local);
        mesh->setGeometry(std::vector<float4>(vtx.begin() + vBase, vtx.end()), meshFaces);
        addShape(mesh, p, vBase, fBase, int(boxes.size()));
        return position;
    }

    // A grid of n x n cells over [-1, 1]^2 about z = 0, each cell two triangles, every inner edge
    // shared by two faces; the corners rise and fall by up to 0.02 so that neighbouring faces are not
    // in one plane.
    int addGrid(int n, const Placement& p)
    {
        const u32 vBase = u32(vtx.size());
        const u32 fBase = u32(faces.size());
        for (int j = 0; j <= n; ++j)
        {
            for (int i = 0; i <= n; ++i)
            {
                const float x = -1.f + 2.f * float(i) / float(n), y = -1.f + 2.f * float(j) / float(n);
                vtx.push_back(make_float4(x, y, 0.02f * std::sin(7.f * x + 3.f * y) * std::cos(5.f * y), 1.f));
                for (int h = 0; h < 4; ++h)
                    normals.push_back(half(h == 2 ? 1.f : 0.f));
                for (int h = 0; h < 4; ++h)
                    uvs.push_back(half(0.f));
            }
        }
        std::vector<Aabb> boxes;
        std::vector<Face> meshFaces;
        Aabb local;
        local.setEmpty();
        auto addTriangle = [&](int a, int b, int c) {
            cl::Face f;
            std::memset(static_cast<void*>(&f), 0, sizeof(f));
            cl::FaceClear(&f);
            cl::FaceSetVertex(&f, a, b, c, c);
            cl::FaceSetNormal(&f, a, b, c, c);
            cl::FaceSetTexCrd(&f, a, b, c, c);
            f.m_type = cl::FACE_TRIANGLE;
            faces.push_back(f);
            Face m;
            m.m_type = FaceType(cl::FACE_TRIANGLE);
            m.m_v[0] = a;
            m.m_v[1] = b;
            m.m_v[2] = c;
            meshFaces.push_back(m);
            Aabb box;
            box.setEmpty();
            for (int k : {a, b, c})
                box.includePoint(vtx[vBase + u32(k)]);
            boxes.push_back(box);
            local.includeAabb(box);
        };
        for (int j = 0; j < n; ++j)
        {
            for (int i = 0; i < n; ++i)
            {
                const int v = j * (n + 1) + i;
                addTriangle(v, v + 1, v + n + 2);
                addTriangle(v + n + 2, v + n + 1, v);
            }
        }
        const int position = int(records.size());
        TestMesh* mesh = new TestMesh(boxes, local);
        mesh->setGeometry(std::vector<float4>(vtx.begin() + vBase, vtx.end()), meshFaces);
        addShape(mesh, p, vBase, fBase, int(boxes.size()));
        return position;
    }

    int addInstance(int basePosition, const Placement& p)
    {
        const cl::ShapeData& base = records[size_t(basePosition)];
        const int position = int(records.size());
        addShape(new TestInstance(shapes[u64(basePosition)], basePosition), p, base.m_vOffset, base.m_faceOffset,
                 meshFaces[size_t(basePosition)]);
        return position;
    }

    int addCurves()
    {
        const int position = int(records.size());
        addShape(new TestCurves(), Placement(), 0, 0, 0);
        return position;
    }

    void addShape(ShapeBase* shape, const Placement& p, u32 vOffset, u32 fOffset, int nFaces)
    {
        owned.emplace_back(shape);
        shape->setShapeIdx(int(records.size()));
        shapes.pushBack(shape);
        meshFaces.push_back(nFaces);
        cl::ShapeData s;
        std::memset(static_cast<void*>(&s), 0, sizeof(s));
        cl::ShapeDataClear(&s);
        s.m_flags = SHAPEDATA_FLAG_VISIBLE_ALL;
        s.m_vOffset = vOffset;
        s.m_nOffset = vOffset;
        s.m_t0Offset = vOffset;
        s.m_faceOffset = fOffset;
        s.m_hasUv = 1;
        records.push_back(s);
        place(int(records.size()) - 1, p);
    }

    void place(int position, const Placement& p)
    {
        ShapeBase* shape = shapes[u64(position)];
        shape->setTranslation(p.translation);
        shape->setRotation(p.rotation);
        shape->setScale(p.scale);
        shape->setLinearMotion(p.linearMotion);
        shape->setAngularMotion(p.angularMotion);
        shape->setScaleMotion(p.scaleMotion);
        cl::ShapeData& s = records[size_t(position)];
        s.m_translation = p.translation;
        s.m_quaternion = p.rotation;
        s.m_scale = p.scale;
        s.m_linearMotion = p.linearMotion;
        s.m_angularMotion = p.angularMotion;
        s.m_scaleMotion = p.scaleMotion;
    }
};

template <typename T>
inline const char* bytesOf(const std::vector<T>& v)
{
    return reinterpret_cast<const char*>(v.data());
}

// The nine scene buffers of the host build of the kernel texts.
struct HostBuffers
{
    explicit HostBuffers(const TestScene& s)
    {
        const char* data[9] = {bytesOf(s.vtx),   bytesOf(s.normals), bytesOf(s.uvs), none, bytesOf(s.faces),
                               bytesOf(s.records), none,               none,           none};
        for (int k = 0; k < 9; ++k)
            b[k] = const_cast<char*>(data[k]);
    }
    char none[16] = {};
    char* b[9];
};

struct CastSettings
{
    bool shadow = false;  // only shapes visible to shadow rays
    float4 clipPlane = kZero;
    u32 layerMask = ~0u;
};

// Closest hit of the ray over every face of every entered shape, with the kernels' own formulas
// run on the host.
inline cl::Hit bruteForce(const TestScene& s, const cl::Ray& ray, u32 rayFlags, const CastSettings& c)
{
    cl::Hit hit{1.f, -1, -1};
    const float4 dir = ray.m_to - ray.m_from;
    if (ray.m_from.w != 1.f || std::isnan(dot3F4(dir, dir)))
        return hit;
    const HostBuffers hb(s);
    char* const* b = hb.b;
    float lower = 0.f;
    if (c.clipPlane.x != 0.f || c.clipPlane.y != 0.f || c.clipPlane.z != 0.f)
    {
        const float sf = dot3F4(ray.m_from, c.clipPlane) + c.clipPlane.w;
        const float st = dot3F4(ray.m_to, c.clipPlane) + c.clipPlane.w;
        if (sf < 0.f && st < 0.f)
            return hit;
        const float t = -(c.clipPlane.w + dot3F4(ray.m_from, c.clipPlane)) / dot3F4(dir, c.clipPlane);
        if (0.f < t && t < 1.f)
        {
            if (sf < 0.f)
                lower = t;
            else
                hit.m_fraction = t;
        }
    }
    const u32 visible = c.shadow ? u32(SHAPEDATA_FLAG_VISIBLE_SHADOW) : rayFlags;
    for (size_t si = 0; si < s.records.size(); ++si)
    {
        const cl::ShapeData& sd = s.records[si];
        if (s.shapes[si]->getShapeType() == SHAPE_CURVE || (sd.m_flags & visible) == 0 ||
            (sd.m_renderLayerMask & c.layerMask) == 0)
            continue;
        const int shape = int(si);
        const float4 from = cl::Scene_invTransformT(shape, ray.m_from, ray.m_to.w, b[0], b[1], b[2], b[3], b[4], b[5],
                                                    b[6], b[7], b[8]);
        const float4 to = cl::Scene_invTransformT(shape, ray.m_to, ray.m_to.w, b[0], b[1], b[2], b[3], b[4], b[5],
                                                  b[6], b[7], b[8]);
        for (int f = 0; f < s.meshFaces[si]; ++f)
        {
            const cl::Face& face = s.faces[sd.m_faceOffset + u32(f)];
            if (face.m_type != cl::FACE_TRIANGLE && face.m_type != cl::FACE_QUAD)
                continue;
            float4 v0, v1, v2, v3;
            cl::Scene_getVtx4NoXform(f, &v0, &v1, &v2, &v3, shape, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                                     b[8]);
            float t = cl::CollideUtils_castRay(v0, v1, v2, from, to);
            bool got = lower < t && t < hit.m_fraction;
            if (got)
                hit.m_fraction = t;
            if (face.m_type == cl::FACE_QUAD)
            {
                t = cl::CollideUtils_castRay(v2, v3, v0, from, to);
                if (lower < t && t < hit.m_fraction)
                {
                    hit.m_fraction = t;
                    got = true;
                }
            }
            if (got)
            {
                hit.m_idx = f;
                hit.m_subShapeIdx = shape;
            }
        }
    }
    return hit;
}

// Random segments through the scene; some dead, some with a NaN end.
inline std::vector<cl::Ray> randomRays(std::mt19937& rng, int n, float maxTime, float extent)
{
    std::uniform_real_distribution<float> pos(-extent, extent), u01(0.f, 1.f);
    std::vector<cl::Ray> rays(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        cl::Ray& r = rays[size_t(i)];
        r.m_from = make_float4(pos(rng), pos(rng), pos(rng), 1.f);
        // Aim near the middle so that most rays meet geometry.
        r.m_to = make_float4(pos(rng) * 0.3f, pos(rng) * 0.3f, pos(rng) * 0.3f, 0.f);
        r.m_to = r.m_from + (r.m_to - r.m_from) * 2.5f;
        r.m_to.w = maxTime * u01(rng);
        if (i % 37 == 5)
            r.m_from.w = 0.f;  // dead
        if (i % 41 == 7)
            r.m_to.x = std::numeric_limits<float>::quiet_NaN();
    }
    return rays;
}

// The ray set in its structure-of-arrays layout: eight header words, then the rays.
inline std::vector<char> raySet(const std::vector<cl::Ray>& rays)
{
    std::vector<char> out(32 + rays.size() * sizeof(cl::Ray), 0);
    u32 header[8] = {};
    header[0] = (32u << 24) | u32(rays.size());
    header[1] = u32(sizeof(cl::Ray)) << 24;
    std::memcpy(out.data(), header, sizeof(header));
    std::memcpy(out.data() + 32, rays.data(), rays.size() * sizeof(cl::Ray));
    return out;
}

inline void expectSameHits(const std::vector<cl::Hit>& device, const std::vector<cl::Hit>& host, const char* what)
{
    ASSERT_EQ(device.size(), host.size());
    int nHits = 0;
    for (size_t i = 0; i < host.size(); ++i)
    {
        EXPECT_EQ(device[i].m_idx, host[i].m_idx) << what << " ray " << i;
        EXPECT_EQ(device[i].m_subShapeIdx, host[i].m_subShapeIdx) << what << " ray " << i;
        EXPECT_NEAR(device[i].m_fraction, host[i].m_fraction, 1e-5f) << what << " ray " << i;
        nHits += host[i].m_idx != -1 ? 1 : 0;
    }
    // The scenes are made so that a good share of the rays hit something.
    EXPECT_GT(nHits, int(host.size()) / 10) << what;
}

// Two meshes, two instances (one turned and stretched, one moved away, on layer 2 and hidden
// from shadow rays and diffuse rays) and a curve shape that the cast never enters.
inline void makeScene(TestScene& s, std::mt19937& rng)
{
    Placement a;
    a.translation = make_float4(-1.2f, 0.f, 0.f, 0.f);
    const int m0 = s.addMesh(rng, 40, 12, a);
    Placement b;
    b.translation = make_float4(1.2f, 0.3f, 0.f, 0.f);
    b.rotation = qtSet(normalize3(make_float4(1.f, 1.f, 0.f, 0.f)), 0.7f);
    const int m1 = s.addMesh(rng, 10, 30, b);
    Placement c;
    c.translation = make_float4(0.f, 2.f, 0.5f, 0.f);
    c.rotation = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 1.1f);
    c.scale = make_float4(1.5f, 0.7f, 1.f, 1.f);
    s.addInstance(m0, c);
    s.addCurves();
    Placement d;
    d.translation = make_float4(0.f, -2.f, -0.5f, 0.f);
    const int i1 = s.addInstance(m1, d);
    s.records[size_t(i1)].m_renderLayerMask = 2u;
    s.records[size_t(i1)].m_flags = SHAPEDATA_FLAG_VISIBLE_ALL & ~u32(SHAPEDATA_FLAG_VISIBLE_SHADOW) &
                                    ~u32(SHAPEDATA_FLAG_VISIBLE_DIFFUSE);
}

// Two meshes turned at rest that turn about another axis over the shutter interval. The first is a
// stick along local x, stood up along y at rest, that turns about x (turned about its own axis
// instead it would stay where it stands) while it moves and changes its scale.
inline void makeTurningScene(TestScene& s, std::mt19937& rng)
{
    Placement p;
    p.translation = make_float4(0.5f, 0.f, 0.f, 0.f);
    p.rotation = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 1.5707964f);
    p.scale = make_float4(3.f, 0.15f, 0.15f, 1.f);
    p.angularMotion = make_float4(1.f, 0.f, 0.f, 1.2f);
    p.linearMotion = make_float4(0.3f, 0.f, 0.2f, 0.f);
    p.scaleMotion = make_float4(0.2f, 0.f, -0.1f, 0.f);
    s.addMesh(rng, 30, 10, p);
    Placement q;
    q.translation = make_float4(-2.f, 0.5f, 0.f, 0.f);
    q.rotation = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.9f);
    q.angularMotion = make_float4(1.f, 0.f, 0.f, -4.f);
    s.addMesh(rng, 30, 10, q);
}

inline std::vector<s32> randomFlags(std::mt19937& rng, size_t n)
{
    const s32 kinds[] = {SHAPEDATA_FLAG_VISIBLE_ALL, SHAPEDATA_FLAG_VISIBLE_PRIMARY, SHAPEDATA_FLAG_VISIBLE_DIFFUSE,
                         SHAPEDATA_FLAG_VISIBLE_REFLECTION};
    std::vector<s32> f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = kinds[rng() % 4];
    return f;
}

// One world on the OpenCL device for the whole executable (its kernels are built once); the
// casts use accurate device trigonometry so that moving shapes land where the host puts them.
class RayCastWorldTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (std::strstr(baseCompileOptions, "OV_ACCURATE_MATH") == nullptr)
        {
            const std::string options = std::string(baseCompileOptions) + " -D OV_ACCURATE_MATH=1";
            std::snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", options.c_str());
        }
        s_world = new WorldRTGpu(cmxtest::clDevice());
        s_pool = new ThreadPool(2, 0);
    }
    // A held object goes with its last release (a new one holds no reference yet).
    static void TearDownTestSuite()
    {
        s_world->release();
        s_world = nullptr;
        s_pool->release();
        s_pool = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(cmxtest::clDevice(), nullptr);
        delete s_world->m_rayCastAccel;
        s_world->m_rayCastAccel = nullptr;
    }

    void upload(const TestScene& s)
    {
        const char* data[6] = {bytesOf(s.vtx), bytesOf(s.normals), bytesOf(s.uvs), nullptr, bytesOf(s.faces),
                               bytesOf(s.records)};
        const u64 sizes[6] = {s.vtx.size() * sizeof(float4), s.normals.size() * sizeof(half),
                              s.uvs.size() * sizeof(half), 0, s.faces.size() * sizeof(cl::Face),
                              s.records.size() * sizeof(cl::ShapeData)};
        for (int k = 0; k < 9; ++k)
        {
            cmx::Buffer<char>* b = s_world->m_sceneBuffers[k];
            const u64 n = k < 6 ? sizes[k] : 0;
            b->resize(n < 16 ? 16 : n, false);
            if (n > 0)
                b->write(data[k], n);
        }
        cmx::finishDevice(cmxtest::clDevice());
    }

    template <class Func>
    int build(Func& f, TestScene& s, float shutter)
    {
        const int status = f.buildShapes(s.shapes, shutter, s.records.data(), s_world, s_pool, cmxtest::clDevice(),
                                         &s_world->m_rayCastAccel);
        upload(s);
        return status;
    }

    enum class Kind
    {
        Rays,
        Indexed,
        Shadow
    };

    // Casts the rays (through idx for the indexed cast, which leaves unlisted hits alone) and
    // reads the hits (and hit normals) back.
    std::vector<cl::Hit> cast(RayCastFuncBase& f, const std::vector<cl::Ray>& rays, const std::vector<s32>& flags,
                              Kind kind, const RayCastParams& params, std::vector<cl::HitNormal>* normals = nullptr,
                              const std::vector<u32>* idx = nullptr)
    {
        cmx::Device* device = cmxtest::clDevice();
        const std::vector<char> set = raySet(rays);
        cmx::Buffer<char> rayBuf(device, set.size());
        rayBuf.write(set.data(), set.size());
        const int nWork = kind == Kind::Indexed ? int(idx->size()) : int(rays.size());
        cmx::Buffer<s32> nRays(device, 1);
        nRays.write(&nWork, 1);
        cmx::Buffer<s32> flagBuf(device, flags.size());
        flagBuf.write(flags.data(), flags.size());
        std::vector<cl::Hit> hits(rays.size(), cl::Hit{-7.f, -7, -7});
        cmx::Buffer<cl::Hit> hitBuf(device, hits.size());
        hitBuf.write(hits.data(), hits.size());
        std::vector<cl::HitNormal> hn(rays.size());
        std::memset(static_cast<void*>(hn.data()), 0, hn.size() * sizeof(cl::HitNormal));
        for (cl::HitNormal& h : hn)
            h.m_flags = 0x10u;  // other bits stay
        cmx::Buffer<cl::HitNormal> hnBuf(device, hn.size());
        hnBuf.write(hn.data(), hn.size());
        LaunchSize size;
        size.m_globalX = nWork;
        // The traversal stacks after nWork words of the caller's, unless the test brings its own.
        RayCastParams withStack = params;
        const u64 perRay = f.getStackSizePerRay() / 4;
        cmx::Buffer<u32> stack(device, u64(nWork) * (perRay + 1) + 1);
        if (withStack.m_stack == nullptr)
            withStack.m_stack = &stack;
        if (kind == Kind::Rays)
            f.castRays(s_world, &rayBuf, &hitBuf, normals ? &hnBuf : nullptr, &nRays, size, withStack, &flagBuf);
        else if (kind == Kind::Indexed)
        {
            cmx::Buffer<u32> idxBuf(device, idx->size());
            idxBuf.write(idx->data(), idx->size());
            f.castRaysIndexed(s_world, &idxBuf, &rayBuf, &hitBuf, &nRays, size, withStack, &flagBuf);
        }
        else
            f.castShadowRays(s_world, &rayBuf, &hitBuf, &nRays, size, withStack);
        hitBuf.read(hits.data(), hits.size());
        if (normals)
        {
            hnBuf.read(hn.data(), hn.size());
            *normals = hn;
        }
        cmx::finishDevice(device);
        return hits;
    }

    // The casts every function is tried with: plain, layer mask, clipping plane, shadow depth and
    // shadow rays, with the host settings that give the same hits.
    struct CastCase
    {
        const char* name;
        Kind kind;
        s32 depth;
        float4 plane;
        u32 layers;

        RayCastParams params() const
        {
            RayCastParams p;
            p.m_rayDepth = depth;
            p.m_clipPlane = plane;
            p.m_renderLayerMask = layers;
            return p;
        }
        CastSettings settings() const
        {
            CastSettings c;
            c.shadow = kind == Kind::Shadow || depth == RAY_DEPTH_SHADOW;
            c.clipPlane = kind == Kind::Shadow ? kZero : plane;
            c.layerMask = layers;
            return c;
        }
    };
    static std::vector<CastCase> castCases()
    {
        return {
            {"plain", Kind::Rays, 1, kZero, ~0u},
            {"layer 1 only", Kind::Rays, 2, kZero, 1u},
            {"clip plane", Kind::Rays, 0, make_float4(0.3f, 1.f, -0.2f, 0.4f), ~0u},
            {"shadow depth", Kind::Rays, RAY_DEPTH_SHADOW, kZero, ~0u},
            {"shadow rays", Kind::Shadow, 0, make_float4(1.f, 0.f, 0.f, 0.f), ~0u},  // the plane is ignored
        };
    }

    // Rays from a start the distance d away from the grid of addGrid (alone, or with an instance of
    // it 0.5 behind it: the one-shape and the two-level walks), aimed at its inner part and four
    // times as long as that distance (a camera's far plane): every ray meets the grid itself, where
    // it was aimed. (Between two faces that share an edge no ray passes.)
    template <typename Func>
    void expectRaysFromAfarMeetTheGrid(bool twoShapes, float d)
    {
        TestScene s;
        s.addGrid(24, Placement());
        if (twoShapes)
        {
            Placement behind;
            behind.translation = make_float4(0.f, 0.f, -0.5f, 0.f);
            s.addInstance(0, behind);
        }
        Func f;
        ASSERT_EQ(build(f, s, 0.f), 0);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> aim(-0.9f, 0.9f);
        const float4 back = normalize3(make_float4(0.3f, 0.5f, 1.f, 0.f));
        std::vector<cl::Ray> rays(3000);
        std::vector<float4> aims;
        for (cl::Ray& r : rays)
        {
            const float4 at = make_float4(aim(rng), aim(rng), 0.f, 0.f);
            r.m_from = at + back * d;
            r.m_from.w = 1.f;
            r.m_to = r.m_from + (at - r.m_from) * 4.f;
            r.m_to.w = 0.f;
            aims.push_back(at);
        }
        const std::vector<s32> flags(rays.size(), SHAPEDATA_FLAG_VISIBLE_ALL);
        RayCastParams params;
        params.m_rayDepth = 0;  // camera rays
        const std::vector<cl::Hit> hits = cast(f, rays, flags, Kind::Rays, params);
        int passed = 0, elsewhere = 0;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            if (hits[i].m_idx == -1 || hits[i].m_subShapeIdx != 0)
            {
                ++passed;
                continue;
            }
            // Where the ray met the grid: within the grid's rise and the rounding at the start.
            const float4 x = rays[i].m_from + (rays[i].m_to - rays[i].m_from) * hits[i].m_fraction;
            const float4 off = x - aims[i];
            if (!(std::fabs(off.x) < 0.05f && std::fabs(off.y) < 0.05f && std::fabs(x.z) < 0.05f))
                ++elsewhere;
        }
        EXPECT_EQ(passed, 0) << (twoShapes ? "two shapes" : "one shape") << ", " << d << " away: of " << rays.size()
                             << " rays";
        EXPECT_EQ(elsewhere, 0) << (twoShapes ? "two shapes" : "one shape") << ", " << d << " away";
    }

    static inline WorldRTGpu* s_world = nullptr;
    static inline ThreadPool* s_pool = nullptr;
};

}  // namespace rctest
