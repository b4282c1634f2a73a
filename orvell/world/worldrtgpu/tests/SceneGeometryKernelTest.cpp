// The face geometry of the scene access text (Scene.cl) on the OpenCL device against its host
// build and against what the face's corners give: normals, texture coordinates, quad halves,
// mirroring scales, areas and surface frames, with and without motion.
#include <orvell/ClKernels/host/GpuDataKernel.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
const char* const kGeometryKernel = R"CL(
// Per query (face, shape, point with the time in w): ng, ns, uv0, uv1, (second, area, -, -),
// dp/du, dp/dv, the geometric normal of the area query.
__kernel void faceGeometry(SCENE_ONLY_ARGS, __global const Hit* hits, __global const float4* points, int n,
                           __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const Hit* hit = hits + i;
    float4 x = points[i];
    const float time = x.w;
    x.w = 0.f;
    float4 ng = (float4)(9.f), ns = (float4)(9.f), uv0 = (float4)(9.f), uv1 = (float4)(9.f);
    const bool second = Scene_getTriangleInfo(hit->m_idx, hit->m_subShapeIdx, x, time, &ng, &ns, &uv0, &uv1,
                                              SCENE_ONLY_ARG_LIST);
    float4 geomN;
    const float area = Scene_getGeomNormalAndArea(hit->m_idx, hit->m_subShapeIdx, time, &geomN, SCENE_ONLY_ARG_LIST);
    float4 dpdu, dpdv;
    calcTangentAxi1(x, hit, second, time, ns, &dpdu, &dpdv, SCENE_ONLY_ARG_LIST);
    __global float4* o = out + 8 * i;
    o[0] = ng;
    o[1] = ns;
    o[2] = uv0;
    o[3] = uv1;
    o[4] = (float4)(second ? 1.f : 0.f, area, 0.f, 0.f);
    o[5] = dpdu;
    o[6] = dpdv;
    o[7] = geomN;
}
)CL";

cmx::Kernel* getKernel()
{
    static const char* sources[] = {getClKernelText("Math.cl"),  getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"), getClKernelText("GpuData.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("Scene.cl"), kGeometryKernel};
    const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1";
    return cmxtest::buildKernel("faceGeometry", options.c_str(), sources, int(sizeof(sources) / sizeof(sources[0])));
}

void put4Halfs(std::vector<half>& v, float x, float y, float z, float w)
{
    v.push_back(half(x));
    v.push_back(half(y));
    v.push_back(half(z));
    v.push_back(half(w));
}

template <typename T>
char* bytes(std::vector<T>& v)
{
    return reinterpret_cast<char*>(v.data());
}

// Two shapes: 0 a moving, rotated and stretched quad with both coordinate sets and tangents; 1 a
// mirrored triangle whose corner normals cancel, with one coordinate set. Face 2 belongs to no
// shape (global index).
struct Scene
{
    std::vector<float4> vtx;
    std::vector<half> normals, uv0, uv1;
    std::vector<cl::Face> faces;
    std::vector<cl::ShapeData> shapes;

    Scene()
    {
        // Quad of shape 0: vertices 0..3, normals 0..3, tangents behind the normals.
        vtx = {make_float4(0.f, 0.f, 0.f, 1.f), make_float4(2.f, 0.f, 0.f, 1.f), make_float4(2.f, 0.f, 2.f, 1.f),
               make_float4(0.f, 0.f, 2.f, 1.f),
               // triangle of shape 1: vertices 4..6 (local 0..2)
               make_float4(0.f, 0.f, 0.f, 1.f), make_float4(1.f, 0.f, 0.f, 1.f), make_float4(0.f, 1.f, 0.f, 1.f)};
        put4Halfs(normals, 0.f, -1.f, 0.f, 0.f);
        put4Halfs(normals, 0.6f, -0.8f, 0.f, 0.f);
        put4Halfs(normals, 0.f, -0.8f, 0.6f, 0.f);
        put4Halfs(normals, 0.f, -1.f, 0.f, 0.f);
        // Tangents of shape 0, one per normal: corner 2 holds the same frame with the other
        // handedness (tangent and sign turned round), which the majority vote turns back.
        for (int k = 0; k < 4; ++k)
            put4Halfs(normals, k == 2 ? -1.f : 1.f, 0.f, 0.f, k == 2 ? -1.f : 1.f);
        put4Halfs(normals, 0.f, 0.f, 1.f, 0.f);                      // shape 1: n0 = -n1, n2 = 0
        put4Halfs(normals, 0.f, 0.f, -1.f, 0.f);
        put4Halfs(normals, 0.f, 0.f, 0.f, 0.f);
        for (int k = 0; k < 3; ++k)
            put4Halfs(normals, 0.f, 1.f, 0.f, 1.f);
        put4Halfs(uv0, 0.f, 0.f, 0.f, 0.f);
        put4Halfs(uv0, 1.f, 0.f, 0.f, 0.f);
        put4Halfs(uv0, 1.f, 1.f, 0.f, 0.f);
        put4Halfs(uv0, 0.f, 1.f, 0.f, 0.f);
        put4Halfs(uv0, 0.25f, 0.5f, 0.f, 0.f);  // shape 1
        put4Halfs(uv0, 0.75f, 0.5f, 0.f, 0.f);
        put4Halfs(uv0, 0.5f, 1.f, 0.f, 0.f);
        put4Halfs(uv1, 2.f, 2.f, 0.f, 0.f);
        put4Halfs(uv1, 4.f, 2.f, 0.f, 0.f);
        put4Halfs(uv1, 4.f, 4.f, 0.f, 0.f);
        put4Halfs(uv1, 2.f, 4.f, 0.f, 0.f);

        faces.resize(3);
        std::memset(static_cast<void*>(faces.data()), 0, sizeof(cl::Face) * faces.size());
        for (cl::Face& f : faces)
            cl::FaceClear(&f);
        cl::FaceSetVertex(&faces[0], 0, 1, 2, 3);
        cl::FaceSetNormal(&faces[0], 0, 1, 2, 3);
        cl::FaceSetTexCrd(&faces[0], 0, 1, 2, 3);
        faces[0].m_t1[0] = 0;
        faces[0].m_t1[1] = 1;
        faces[0].m_t1[2] = 2;
        faces[0].m_t1[3] = 3;
        faces[0].m_type = cl::FACE_QUAD;
        cl::FaceSetVertex(&faces[1], 0, 1, 2, 2);
        cl::FaceSetNormal(&faces[1], 0, 1, 2, 2);
        cl::FaceSetTexCrd(&faces[1], 0, -1, 2, 2);  // corner 1 has no coordinate
        // Global triangle: vertices 4..6 of the buffer, normals of shape 1.
        cl::FaceSetVertex(&faces[2], 4, 5, 6, 6);
        cl::FaceSetNormal(&faces[2], 8, 8, 8, 8);
        cl::FaceSetTexCrd(&faces[2], 4, 5, 6, 6);

        shapes.resize(2);
        std::memset(static_cast<void*>(shapes.data()), 0, sizeof(cl::ShapeData) * shapes.size());
        for (cl::ShapeData& s : shapes)
            cl::ShapeDataClear(&s);
        cl::ShapeData& q = shapes[0];
        q.m_translation = make_float4(1.f, 2.f, 3.f, 0.f);
        q.m_quaternion = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f);
        q.m_scale = make_float4(1.f, 2.f, 1.5f, 1.f);
        q.m_linearMotion = make_float4(0.5f, 0.f, -1.f, 0.f);
        q.m_angularMotion = make_float4(0.f, 1.f, 0.f, 0.8f);
        q.m_scaleMotion = make_float4(0.2f, 0.f, 0.1f, 0.f);
        q.m_hasUv = 3;
        q.m_tangentOffset = 4;
        cl::ShapeData& t = shapes[1];
        t.m_translation = make_float4(-1.f, 0.f, 0.f, 0.f);
        t.m_quaternion = make_float4(0.f, 0.f, 0.f, 1.f);
        t.m_scale = make_float4(-1.f, 1.f, 1.f, 1.f);
        t.m_vOffset = 4;
        t.m_nOffset = 8;
        t.m_t0Offset = 4;
        t.m_faceOffset = 1;
        t.m_tangentOffset = 11;
        t.m_hasUv = 1;
    }
};

// A scene's arrays as the host build of the scene functions takes them (HOST_SCENE), with empty
// arrays for the rest.
struct HostScene
{
    char* vtx;
    char* normals;
    char* uv0;
    char* uv1;
    char* faces;
    char* shapes;
    char none[16] = {};

    explicit HostScene(Scene& s)
        : vtx(bytes(s.vtx)), normals(bytes(s.normals)), uv0(bytes(s.uv0)), uv1(bytes(s.uv1)), faces(bytes(s.faces)),
          shapes(bytes(s.shapes))
    {
        // The records as the scene compile leaves them, whatever placement a test gave them.
        for (cl::ShapeData& r : s.shapes)
            cl::ShapeData_setRestMagnitudes(&r);
    }
};
#define HOST_SCENE h.vtx, h.normals, h.uv0, h.uv1, h.faces, h.shapes, h.none, h.none, h.none

struct Query
{
    int face, shape;
    float4 weights;  // of the corners named below, for the point
    int c0, c1, c2;
    float time;
};
}  // namespace

TEST(SceneGeometryKernel, TriangleInfoAreasAndFramesMatchTheHost)
{
    Scene s;
    const Query queries[] = {
        {0, 0, make_float4(0.2f, 0.3f, 0.5f, 0.f), 0, 1, 2, 0.f},   // first half of the quad
        {0, 0, make_float4(0.6f, 0.3f, 0.1f, 0.f), 2, 3, 0, 0.f},   // second half
        {0, 0, make_float4(0.2f, 0.3f, 0.5f, 0.f), 0, 1, 2, 0.7f},  // moved
        {0, 1, make_float4(0.2f, 0.3f, 0.5f, 0.f), 0, 1, 2, 0.f},   // mirrored triangle
        {2, -1, make_float4(0.3f, 0.3f, 0.4f, 0.f), 0, 1, 2, 0.f},  // no shape
    };
    const int n = int(sizeof(queries) / sizeof(queries[0]));
    HostScene h(s);
    std::vector<cl::Hit> hits;
    std::vector<float4> points;
    for (const Query& q : queries)
    {
        float4 v[4];
        cl::Scene_getVtx4T(q.face, &v[0], &v[1], &v[2], &v[3], q.shape, q.time, HOST_SCENE);
        float4 p = v[q.c0] * q.weights.x + v[q.c1] * q.weights.y + v[q.c2] * q.weights.z;
        p.w = q.time;
        points.push_back(p);
        hits.push_back(cl::Hit{0.5f, q.face, q.shape});
    }

    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getKernel();
    ASSERT_NE(kernel, nullptr);
    std::vector<float4> dev(8 * size_t(n));
    {
        cmx::Buffer<char> d0(device, s.vtx.size() * sizeof(float4)), d1(device, s.normals.size() * sizeof(half)),
            d2(device, s.uv0.size() * sizeof(half)), d3(device, s.uv1.size() * sizeof(half)),
            d4(device, s.faces.size() * sizeof(cl::Face)), d5(device, s.shapes.size() * sizeof(cl::ShapeData)),
            dummy(device, 16);
        d0.write(h.vtx, s.vtx.size() * sizeof(float4));
        d1.write(h.normals, s.normals.size() * sizeof(half));
        d2.write(h.uv0, s.uv0.size() * sizeof(half));
        d3.write(h.uv1, s.uv1.size() * sizeof(half));
        d4.write(h.faces, s.faces.size() * sizeof(cl::Face));
        d5.write(h.shapes, s.shapes.size() * sizeof(cl::ShapeData));
        cmx::Buffer<cl::Hit> hitBuf(device, hits.size());
        hitBuf.write(hits.data(), hits.size());
        cmx::Buffer<float4> pointBuf(device, points.size());
        pointBuf.write(points.data(), points.size());
        cmx::Buffer<float4> out(device, dev.size());
        {
            cmx::Launcher launcher(device, kernel);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&d0, true),  cmx::BufferInfo(&d1, true),
                                       cmx::BufferInfo(&d2, true),  cmx::BufferInfo(&d3, true),
                                       cmx::BufferInfo(&d4, true),  cmx::BufferInfo(&d5, true),
                                       cmx::BufferInfo(&dummy),     cmx::BufferInfo(&dummy),
                                       cmx::BufferInfo(&dummy),     cmx::BufferInfo(&hitBuf, true),
                                       cmx::BufferInfo(&pointBuf, true)};
            launcher.setBuffers(infos, int(sizeof(infos) / sizeof(infos[0])));
            launcher.setConst(n);
            cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
            launcher.setBuffers(outs, 1);
            launcher.launch1D(n, 64);
        }
        out.read(dev.data(), dev.size());
        cmx::finishDevice(device);
    }

    auto near4 = [](const float4& a, const float4& b, float tol) {
        return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
    };
    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE("query " + std::to_string(i));
        const Query& q = queries[i];
        float4 x = points[size_t(i)];
        x.w = 0.f;
        float4 ng, ns, uv0, uv1, geomN, dpdu, dpdv;
        const bool second = cl::Scene_getTriangleInfo(q.face, q.shape, x, q.time, &ng, &ns, &uv0, &uv1, HOST_SCENE);
        const float area = cl::Scene_getGeomNormalAndArea(q.face, q.shape, q.time, &geomN, HOST_SCENE);
        cl::calcTangentAxi1(x, &hits[size_t(i)], second, q.time, ns, &dpdu, &dpdv, HOST_SCENE);
        const float4* d = &dev[8 * size_t(i)];
        const float4 host[8] = {ng, ns, uv0, uv1, make_float4(second ? 1.f : 0.f, area, 0.f, 0.f), dpdu, dpdv, geomN};
        // The device's rotation by the motion uses its own sine and cosine.
        const float tol = q.time != 0.f ? 5e-3f : 1e-4f;
        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE(near4(d[k], host[k], tol)) << "output " << k << ": device (" << d[k].x << ", " << d[k].y
                                                     << ", " << d[k].z << ") host (" << host[k].x << ", " << host[k].y
                                                     << ", " << host[k].z << ")";
        EXPECT_EQ(d[4].x, q.c0 == 2 ? 1.f : 0.f);

        // What the corners give: the weights back, the coordinates they interpolate.
        float4 t[4], t1[4], v[4];
        cl::Scene_getTexCrd4(q.face, 0, &t[0], &t[1], &t[2], &t[3], q.shape, HOST_SCENE);
        cl::Scene_getVtx4T(q.face, &v[0], &v[1], &v[2], &v[3], q.shape, q.time, HOST_SCENE);
        const float4 uv = t[q.c0] * q.weights.x + t[q.c1] * q.weights.y + t[q.c2] * q.weights.z;
        EXPECT_TRUE(near4(d[2], uv, q.time != 0.f ? 5e-3f : 1e-3f)) << "uv (" << d[2].x << ", " << d[2].y << ")";
        if (q.shape == 0)
        {
            cl::Scene_getTexCrd4(q.face, 1, &t1[0], &t1[1], &t1[2], &t1[3], q.shape, HOST_SCENE);
            const float4 uvb = t1[q.c0] * q.weights.x + t1[q.c1] * q.weights.y + t1[q.c2] * q.weights.z;
            EXPECT_TRUE(near4(d[3], uvb, q.time != 0.f ? 5e-3f : 1e-3f)) << "uv1 (" << d[3].x << ", " << d[3].y << ")";
        }
        else
            EXPECT_TRUE(near4(d[3], d[2], 0.f)) << "without a second set uv1 repeats uv0";
        const float4 g = normalize3(cross3(v[q.c1] - v[q.c0], v[q.c2] - v[q.c0]));
        EXPECT_TRUE(near4(d[0], q.shape == 1 ? g * -1.f : g, tol)) << "geometric normal";
        EXPECT_NEAR(length3(d[1]), 1.f, 1e-4f);
    }
    // The mirrored triangle's corner normals cancel: its shading normal is the geometric one of the
    // winding, which the mirroring then flips for the geometric normal alone.
    EXPECT_TRUE(near4(dev[8 * 3 + 1], dev[8 * 3 + 0] * -1.f, 1e-6f));
    // Its corner without a coordinate reads (0, 0, 0): uv = 0.2 (0.25, 0.5) + 0.5 (0.5, 1).
    EXPECT_NEAR(dev[8 * 3 + 2].x, 0.2f * 0.25f + 0.5f * 0.5f, 1e-3f);
    // Triangle area of the mirrored triangle: 0.5; the quad's: |e0 x e1| of the stretched face.
    EXPECT_NEAR(dev[8 * 3 + 4].y, 0.5f, 1e-5f);
    EXPECT_NEAR(dev[4].y, 2.f * 2.f * 1.5f, 1e-4f);
    // A shape without texture coordinates' frame (no shape here): any frame about the normal.
    float4 tb, bb;
    cl::getBasis(dev[8 * 4 + 1], &tb, &bb);
    EXPECT_TRUE(near4(dev[8 * 4 + 5], tb, 1e-5f));
    // Tangent frame of the quad on both halves: dp/du is the stored tangent scaled and rotated,
    // made perpendicular to the shading normal; dp/dv is cross(n, dp/du) with the handedness the
    // corners' vote leaves (+1, whichever corner comes first).
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE("quad half " + std::to_string(i));
        const float4 n = dev[8 * i + 1];
        const float4 carried = qtRotate(s.shapes[0].m_quaternion, make_float4(1.f, 0.f, 0.f, 0.f) * s.shapes[0].m_scale);
        const float4 tu = normalize3(carried - n * dot3F4(n, carried));
        EXPECT_TRUE(near4(dev[8 * i + 5], tu, 1e-3f));
        EXPECT_NEAR(dot3F4(dev[8 * i + 5], n), 0.f, 1e-5f);
        EXPECT_TRUE(near4(dev[8 * i + 6], cross3(n, dev[8 * i + 5]), 1e-4f));
    }
    // The mirrored triangle (scale (-1, 1, 1)) turns the bitangent over: its stored tangent
    // (0, 1, 0) with handedness +1 gives dp/dv = -cross(n, dp/du).
    EXPECT_TRUE(near4(dev[8 * 3 + 5], make_float4(0.f, 1.f, 0.f, 0.f), 1e-4f));
    EXPECT_TRUE(near4(dev[8 * 3 + 6], cross3(dev[8 * 3 + 1], dev[8 * 3 + 5]) * -1.f, 1e-4f));
}

// At time 0 the timed functions give what the untimed ones give.
TEST(SceneGeometryKernel, TimeZeroEqualsTheUntimedFunctions)
{
    Scene s;
    HostScene h(s);
    float4 a[4], b[4], na[4], nb[4];
    cl::Scene_getVtx4(0, &a[0], &a[1], &a[2], &a[3], 0, HOST_SCENE);
    cl::Scene_getVtx4T(0, &b[0], &b[1], &b[2], &b[3], 0, 0.f, HOST_SCENE);
    cl::Scene_getNormal4(0, &na[0], &na[1], &na[2], &na[3], 0, HOST_SCENE);
    cl::Scene_getNormal4T(0, &nb[0], &nb[1], &nb[2], &nb[3], 0, 0.f, HOST_SCENE);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(a[k].x, b[k].x);
        EXPECT_EQ(a[k].y, b[k].y);
        EXPECT_EQ(a[k].z, b[k].z);
        EXPECT_NEAR(na[k].x, nb[k].x, 1e-6f);
        EXPECT_NEAR(na[k].y, nb[k].y, 1e-6f);
        EXPECT_NEAR(na[k].z, nb[k].z, 1e-6f);
        const float4 back = cl::Scene_invTransformT(0, b[k], 0.f, HOST_SCENE);
        const float4 local = s.vtx[size_t(k)];
        EXPECT_NEAR(back.x, local.x, 1e-5f);
        EXPECT_NEAR(back.y, local.y, 1e-5f);
        EXPECT_NEAR(back.z, local.z, 1e-5f);
    }
    // A point on a quad's diagonal plane belongs to the second half (the test is strict).
    const float4 o = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);
    EXPECT_FALSE(cl::isInside(make_float4(1.f, 0.f, 1.f, 0.f), o, make_float4(2.f, 0.f, 2.f, 0.f), up, up));
    EXPECT_TRUE(cl::isInside(make_float4(1.5f, 0.f, 0.5f, 0.f), o, make_float4(2.f, 0.f, 2.f, 0.f), up, up) !=
                cl::isInside(make_float4(0.5f, 0.f, 1.5f, 0.f), o, make_float4(2.f, 0.f, 2.f, 0.f), up, up));
    // Normals stay perpendicular to the moved face (inverse transpose of the motion).
    float4 m[4], mn[4];
    cl::Scene_getVtx4T(0, &m[0], &m[1], &m[2], &m[3], 0, 0.6f, HOST_SCENE);
    cl::Scene_getNormal4T(0, &mn[0], &mn[1], &mn[2], &mn[3], 0, 0.6f, HOST_SCENE);
    EXPECT_NEAR(dot3F4(normalize3(mn[0]), normalize3(m[1] - m[0])), 0.f, 1e-5f);
    EXPECT_NEAR(dot3F4(normalize3(mn[3]), normalize3(m[2] - m[3])), 0.f, 1e-5f);
}

// A shape placed by its translation alone (identity rotation, unit scale, at rest) takes the
// shortcut of the surface queries, which gives the bits of the full transform: points with -0
// components, the corner normals, and the whole triangle query against one built from the
// transforming functions. Motion, a rotation or a mirroring scale keep the full transform.
TEST(SceneGeometryKernel, TranslatedOnlyShapesGiveTheBitsOfTheFullTransform)
{
    Scene s;
    cl::ShapeData& t = s.shapes[1];
    t.m_scale = make_float4(1.f, 1.f, 1.f, 1.f);
    t.m_translation = make_float4(-0.f, 2.f, -0.f, 0.f);
    HostScene h(s);
    EXPECT_TRUE(cl::Scene_isTranslatedOnly(1, 0.f, HOST_SCENE));
    EXPECT_FALSE(cl::Scene_isTranslatedOnly(1, 0.5f, HOST_SCENE));
    EXPECT_FALSE(cl::Scene_isTranslatedOnly(0, 0.f, HOST_SCENE));
    EXPECT_FALSE(cl::Scene_isTranslatedOnly(-1, 0.f, HOST_SCENE));
    auto sameBits = [](const float4& a, const float4& b) {
        return std::memcmp(&a.x, &b.x, 3 * sizeof(float)) == 0;
    };
    const float4 points[] = {make_float4(-0.f, 0.f, 1.f, 1.f), make_float4(0.f, -0.f, -0.f, 1.f),
                             make_float4(1.5f, -2.25f, 0.f, 1.f), make_float4(-3.f, 0.125f, 7.f, 0.f)};
    for (const float4& v : points)
    {
        const float4 full = cl::Scene_transform(1, v, HOST_SCENE);
        EXPECT_TRUE(sameBits(cl::Scene_translated(v, t.m_translation), full)) << v.x << " " << v.y << " " << v.z;
    }
    const cl::Face* f = cl::Scene_getFace(0, 1, HOST_SCENE);
    for (int c = 0; c < 3; ++c)
    {
        const float4 local = cl::Scene_getLocalNormalAt(f, c, 1, HOST_SCENE) + make_float4(0.f, 0.f, 0.f, 0.f);
        EXPECT_TRUE(sameBits(local, cl::Scene_getNormalAt(f, c, 1, 1, 0.f, HOST_SCENE))) << "corner " << c;
    }
    float4 v0, v1, v2, n0, n1, n2;
    cl::Scene_getVtxT(0, &v0, &v1, &v2, 1, 0.f, HOST_SCENE);
    cl::Scene_getNormalT(0, &n0, &n1, &n2, 1, 0.f, HOST_SCENE);
    const float4 x = v0 * 0.2f + v1 * 0.3f + v2 * 0.5f;
    const float4 w = calcBaryCrd(x, v0, v1, v2);
    const float4 wantNg = normalize3(cross3(v1 - v0, v2 - v0));
    const float4 weighed = n0 * w.x + n1 * w.y + n2 * w.z;
    const float4 wantNs = length3(weighed) > 0.01f ? normalize3(weighed) : wantNg;
    float4 ng, ns, uv0, uv1;
    EXPECT_FALSE(cl::Scene_getTriangleInfo(0, 1, x, 0.f, &ng, &ns, &uv0, &uv1, HOST_SCENE));
    EXPECT_TRUE(sameBits(ng, wantNg));
    EXPECT_TRUE(sameBits(ns, wantNs));
}

// A quad's area is that of its two triangles (0-1-2 and 0-2-3), the area its light samples are
// drawn over, whatever its shape and in either winding: a trapezoid of parallel sides 4 and 2, 2
// apart, has area 6 (the parallelogram of its first three corners: 8, and 4 in the other winding).
TEST(SceneGeometryKernel, QuadAreaIsThatOfItsTwoTrianglesInEitherWinding)
{
    Scene s;
    s.vtx = {make_float4(0.f, 0.f, 0.f, 1.f), make_float4(4.f, 0.f, 0.f, 1.f), make_float4(3.f, 0.f, 2.f, 1.f),
             make_float4(1.f, 0.f, 2.f, 1.f)};
    s.faces.resize(2);
    for (cl::Face& f : s.faces)
        cl::FaceClear(&f);
    cl::FaceSetVertex(&s.faces[0], 0, 1, 2, 3);
    cl::FaceSetVertex(&s.faces[1], 0, 3, 2, 1);
    s.faces[0].m_type = s.faces[1].m_type = cl::FACE_QUAD;
    s.shapes.resize(1);
    cl::ShapeDataClear(&s.shapes[0]);
    s.shapes[0].m_translation = make_float4(0.f, 0.f, 0.f, 0.f);
    s.shapes[0].m_quaternion = make_float4(0.f, 0.f, 0.f, 1.f);
    HostScene h(s);
    for (int face = 0; face < 2; ++face)
    {
        float4 ng;
        EXPECT_NEAR(cl::Scene_getGeomNormalAndArea(face, 0, 0.f, &ng, HOST_SCENE), 6.f, 1e-5f) << "face " << face;
        EXPECT_NEAR(std::fabs(ng.y), 1.f, 1e-6f) << "face " << face;
    }
}

// What bounds the rounding of a hit point on a face: the point's distance from the plane of the
// triangle that holds it along the geometric normal given (a hit computed from a ray is off the
// face by the rounding of the ray's length), the largest coordinate of the face's corners in their
// shape's own space, and how much the placement grows and moves a coordinate: the largest scale
// factor (times sqrt(3) for a turn, times the scale motion's growth at the time) and the largest
// move (with the linear motion's). The other outputs are those of the query without the bound.
TEST(SceneGeometryKernel, TriangleSurfaceGivesWhatBoundsThePoint)
{
    Scene s;
    HostScene h(s);
    struct Case
    {
        int face, shape;
        float4 weights;  // of the corners c0, c1, c2 as placed
        int c0, c1, c2;
        float time;
        float objectMagnitude, growth, move;
    };
    const float turnedBy2 = 2.f * 1.7320508f;
    const Case cases[] = {
        {0, 0, make_float4(0.5f, 0.3f, 0.2f, 0.f), 0, 1, 2, 0.f, 2.f, turnedBy2, 3.f},
        {0, 0, make_float4(0.2f, 0.3f, 0.5f, 0.f), 2, 3, 0, 0.f, 2.f, turnedBy2, 3.f},
        {0, 0, make_float4(0.5f, 0.3f, 0.2f, 0.f), 0, 1, 2, 0.6f, 2.f, turnedBy2 * (1.f + 0.6f * 0.2f), 3.6f},
        {0, 1, make_float4(0.2f, 0.3f, 0.5f, 0.f), 0, 1, 2, 0.f, 1.f, 1.f, 1.f},
        {2, -1, make_float4(0.2f, 0.3f, 0.5f, 0.f), 0, 1, 2, 0.f, 1.f, 1.f, 0.f},
    };
    for (const Case& c : cases)
    {
        float4 v[4];
        cl::Scene_getVtx4T(c.face, &v[0], &v[1], &v[2], &v[3], c.shape, c.time, HOST_SCENE);
        const float4 onFace = v[c.c0] * c.weights.x + v[c.c1] * c.weights.y + v[c.c2] * c.weights.z;
        float4 ng0, ns0, uv00, uv10;
        const bool second0 = cl::Scene_getTriangleInfo(c.face, c.shape, onFace, c.time, &ng0, &ns0, &uv00, &uv10,
                                                       HOST_SCENE);
        for (const float off : {0.f, 0.01f, -0.003f})
        {
            const float4 x = onFace + ng0 * off;
            float4 ng, ns, uv0, uv1, bound;
            const bool second = cl::Scene_getTriangleSurface(c.face, c.shape, x, c.time, true, &ng, &ns, &uv0, &uv1,
                                                             &bound, HOST_SCENE);
            EXPECT_EQ(second, second0) << c.face << " " << c.shape;
            EXPECT_EQ(std::memcmp(&ng.x, &ng0.x, 3 * sizeof(float)), 0) << c.face << " " << c.shape;
            EXPECT_NEAR(bound.x, off, 1e-6f) << c.face << " " << c.shape << " " << c.time;
            const float4 back = x - ng * bound.x;
            EXPECT_NEAR(dot3F4(back - v[c.c0], ng), 0.f, 1e-6f) << "the point moved back is on the face";
            EXPECT_FLOAT_EQ(bound.y, c.objectMagnitude) << c.face << " " << c.shape;
            EXPECT_FLOAT_EQ(bound.z, c.growth) << c.face << " " << c.shape << " " << c.time;
            EXPECT_FLOAT_EQ(bound.w, c.move) << c.face << " " << c.shape << " " << c.time;
        }
    }
}

#undef HOST_SCENE
