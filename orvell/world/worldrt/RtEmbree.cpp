#include <orvell/world/worldrt/RtEmbree.h>

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/ClKernels/host/CurveKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace Orvell
{
namespace
{
float4 loadHalf4(const u8* p)
{
    half4 h;
    std::memcpy(&h, p, sizeof(h));
    return float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w));
}

float loadHalf(const u8* p)
{
    half h;
    std::memcpy(&h, p, sizeof(h));
    return halfToFloat(h);
}

u16 loadU16(const u8* p)
{
    u16 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The offset of the one group of curves given without groups.
const float4 kNoGroupOffset(0.0f);

// Every scene is traced in the library's robust mode. Its fast mode lets rays through a quad's own
// diagonal, or along an edge two faces share (of quads or of triangles), pass between both faces,
// so closed meshes leak rays: the watertight tests fail in it.
RTCScene newScene(RTCDevice device)
{
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    return scene;
}

struct CpuPtRenderJob
{
    static void run(CpuPtJobArgs& args) { args.m_algorithm->runJob(args); }
};
}  // namespace

void makeTransformMatrix(const float4& s, const Quaternion& q, const float4& t, float out[12])
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float r[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y)},
        {2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x)},
        {2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y)},
    };
    const float sc[3] = {s.x, s.y, s.z};
    const float tr[3] = {t.x, t.y, t.z};
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
            out[row * 4 + col] = r[row][col] * sc[col];
        out[row * 4 + 3] = tr[row];
    }
}

void applyLocalRotation(const TransformNode& node, float m[12])
{
    if (!node.hasLocalRotation())
        return;
    const Matrix3x3 l = qtGetRotationMatrix(node.getLocalRotation());
    for (int row = 0; row < 3; ++row)
    {
        float r[3];
        for (int col = 0; col < 3; ++col)
            r[col] = m[row * 4 + 0] * l.m_row[0].s[col] + m[row * 4 + 1] * l.m_row[1].s[col] +
                     m[row * 4 + 2] * l.m_row[2].s[col];
        for (int col = 0; col < 3; ++col)
            m[row * 4 + col] = r[col];
    }
}

void makeMotionStepMatrix(const float4& s, const Quaternion& r, const float4& growth, const Quaternion& spin,
                          const float4& t, float out[12])
{
    float placed[12], turn[12];
    makeTransformMatrix(s, r, float4(0.0f), placed);
    makeTransformMatrix(float4(1.0f), spin, t, turn);
    const float g[3] = {growth.x, growth.y, growth.z};
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += turn[row * 4 + k] * g[k] * placed[k * 4 + col];
            out[row * 4 + col] = sum;
        }
        out[row * 4 + 3] = turn[row * 4 + 3];
    }
}

void curveBounds(const RTCBoundsFunctionArguments* args)
{
    const auto* data = static_cast<const CurveUserData*>(args->geometryUserPtr);
    const Aabb& box = data->m_boxes[args->primID];
    args->bounds_o->lower_x = box.m_min.x;
    args->bounds_o->lower_y = box.m_min.y;
    args->bounds_o->lower_z = box.m_min.z;
    args->bounds_o->upper_x = box.m_max.x;
    args->bounds_o->upper_y = box.m_max.y;
    args->bounds_o->upper_z = box.m_max.z;
}

void curveIntersect(const RTCIntersectFunctionNArguments* args)
{
    const auto* data = static_cast<const CurveUserData*>(args->geometryUserPtr);
    const u32 item = args->primID;
    const u8* seg = data->m_segments + u64(item) * CurveUserData::SEGMENT_SIZE;
    const float4 cp[4] = {loadHalf4(seg), loadHalf4(seg + 8), loadHalf4(seg + 16), loadHalf4(seg + 24)};
    const float r = loadHalf(seg + 36);
    if (!(r >= 0.0f))
        return;
    // Checked against the groups when the sub-scene was built.
    const float4 group = data->m_groups[loadU16(seg + CurveUserData::GROUP_AT)];
    const unsigned N = args->N;
    RTCRayN* rays = RTCRayHitN_RayN(args->rayhit, N);
    RTCHitN* hits = RTCRayHitN_HitN(args->rayhit, N);
    for (unsigned k = 0; k < N; ++k)
    {
        if (args->valid[k] == 0)
            continue;
        // The ray in the frame of the shape's origin, then of the segment's group, where the
        // control points are stored.
        const float4 o =
            (float4(RTCRayN_org_x(rays, N, k), RTCRayN_org_y(rays, N, k), RTCRayN_org_z(rays, N, k), 0.0f) -
             data->m_origin) -
            group;
        const float4 d(RTCRayN_dir_x(rays, N, k), RTCRayN_dir_y(rays, N, k), RTCRayN_dir_z(rays, N, k), 0.0f);
        float& tfar = RTCRayN_tfar(rays, N, k);
        float t = 0.0f, h = 0.0f;
        float4 ng;
        if (!cl::Curve_intersectSegment(cp[0], cp[1], cp[2], cp[3], o, d, r, RTCRayN_tnear(rays, N, k), tfar, &t, &h,
                                        &ng))
            continue;
        tfar = t;
        // Written in the library's orientation; intersect() turns it with every other normal.
        RTCHitN_u(hits, N, k) = 0.0f;
        RTCHitN_v(hits, N, k) = ng.w;
        RTCHitN_Ng_x(hits, N, k) = ng.x;
        RTCHitN_Ng_y(hits, N, k) = ng.y;
        RTCHitN_Ng_z(hits, N, k) = ng.z;
        RTCHitN_geomID(hits, N, k) = data->m_geomId;
        RTCHitN_primID(hits, N, k) = item;
        RTCHitN_instID(hits, N, k, 0) = args->context->instID[0];
    }
}

void curveOccluded(const RTCOccludedFunctionNArguments* args)
{
    (void)args;
    // Curves answer closest-hit queries only; the tracer asks occlusion queries only of scenes
    // without curves.
    OV_ASSERT(false, 0);
}

RtAlgorithmBase* createEmbreeAlgorithm(int flag) { return new RtEmbree(flag != 0); }

RtEmbree::RtEmbree(bool noPoolWait) : m_noPoolWait(noPoolWait)
{
    m_device = rtcNewDevice(nullptr);
    OV_ASSERT(m_device != nullptr, "ray-tracing device could not be created", 14);
    m_scene = newScene(m_device);
    m_seedSize = make_int2(1, 1);
    updateSeeds(make_int2(128, 128));
}

RtEmbree::~RtEmbree()
{
    if (m_scene)
        rtcReleaseScene(m_scene);
    m_scene = nullptr;
    releaseShapeScenes();
    if (m_device)
        rtcReleaseDevice(m_device);
    m_device = nullptr;
}

void RtEmbree::releaseShapeScenes()
{
    for (u64 i = 0; i < m_shapeScenes.getSize(); ++i)
        if (m_shapeScenes[i])
            rtcReleaseScene(m_shapeScenes[i]);
    for (u64 i = 0; i < m_curveData.getSize(); ++i)
        delete m_curveData[i];
    m_shapeScenes.resize(0);
    m_curveData.resize(0);
    m_meshes.clear();
    m_worldMeshes.clear();
    m_worldTriangleTable.clear();
    m_instanceMeshes.clear();
    m_worldTriangles = false;
    m_repeatedFacesInWorld = 0;
    m_faceNormalsInWorld = 0;
}

void RtEmbree::beginSceneBuild(u64 shapeCount)
{
    if (m_scene)
        rtcReleaseScene(m_scene);
    m_scene = newScene(m_device);
    releaseShapeScenes();
    m_shapeScenes.resize(shapeCount);
    m_curveData.resize(shapeCount);
    m_shapeIdx.resize(shapeCount);
    for (u64 i = 0; i < shapeCount; ++i)
    {
        m_shapeScenes[i] = nullptr;
        m_curveData[i] = nullptr;
        m_shapeIdx[i] = INVALID_GEOMETRY_ID;
    }
}

RTCScene RtEmbree::buildQuadMeshScene(u64 i, const float4* vertices, u32 numVertices, const u32* quads, u32 numQuads)
{
    OV_ASSERT(i < m_shapeScenes.getSize(), 4);
    // Indices are checked before anything is created, so a refused mesh leaves nothing behind.
    for (u64 k = 0; k < 4 * u64(numQuads); ++k)
        OV_ASSERT(quads[k] < numVertices, "face vertex index out of range", 4);
    RTCScene sub = newScene(m_device);
    m_shapeScenes[i] = sub;
    RTCGeometry geom = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_QUAD);
    // Positions keep their 16-byte stride; the library reads x, y, z.
    auto* vb = static_cast<float4*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                            sizeof(float4), numVertices));
    for (u32 v = 0; v < numVertices; ++v)
        vb[v] = float4(vertices[v].x, vertices[v].y, vertices[v].z, 0.0f);
    // The library splits a quad (p, q, r, s) along q-s into (p, q, s) and (r, s, q); the engine's
    // faces are split along the diagonal from corner 0 to corner 2 (the OpenCL path, the first-hit
    // query, mesh lights). Each face therefore goes in from its corner 1: (1, 2, 3, 0) is split into
    // (1, 2, 0) and (3, 0, 2) (selectHitCorners). A triangle (a, b, c, c) becomes (b, c, c, a),
    // whose second half has no area.
    auto* ib = static_cast<u32*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(u32), numQuads));
    for (u32 q = 0; q < numQuads; ++q)
        for (int c = 0; c < 4; ++c)
            ib[4 * u64(q) + u64(c)] = quads[4 * u64(q) + u64((c + 1) % 4)];
    rtcCommitGeometry(geom);
    rtcAttachGeometry(sub, geom);
    rtcReleaseGeometry(geom);
    MeshData& mesh = m_meshes[sub];
    mesh.vertices = vb;
    mesh.quads = ib;
    mesh.numVertices = numVertices;
    mesh.numQuads = numQuads;
    return sub;
}

RTCScene RtEmbree::buildCurveScene(u64 i, const u8* segments, const Aabb* boxes, u32 count, const float4& origin,
                                   const float4* groups, u32 numGroups)
{
    OV_ASSERT(i < m_shapeScenes.getSize(), 4);
    if (groups == nullptr)
    {
        groups = &kNoGroupOffset;
        numGroups = 1;
    }
    for (u32 s = 0; s < count; ++s)
        OV_ASSERT(loadU16(segments + u64(s) * CurveUserData::SEGMENT_SIZE + CurveUserData::GROUP_AT) < numGroups,
                  "curve segment of a group not given", 5);
    RTCScene sub = newScene(m_device);
    m_shapeScenes[i] = sub;
    auto* data = new CurveUserData();
    data->m_segments = segments;
    data->m_boxes = boxes;
    data->m_count = count;
    data->m_origin = float4(origin.x, origin.y, origin.z, 0.0f);
    data->m_groups = groups;
    m_curveData[i] = data;
    RTCGeometry geom = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geom, count);
    rtcSetGeometryUserData(geom, data);
    rtcSetGeometryBoundsFunction(geom, curveBounds, nullptr);
    rtcSetGeometryIntersectFunction(geom, curveIntersect);
    rtcSetGeometryOccludedFunction(geom, curveOccluded);
    rtcCommitGeometry(geom);
    data->m_geomId = rtcAttachGeometry(sub, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(sub);
    return sub;
}

int RtEmbree::motionSteps(float angle, float exposure, float* stepOut, float* signOut)
{
    // A turn that is not finite turns nothing; a finite one takes at most the caster's number of
    // time steps.
    const float a = std::isfinite(angle * exposure) ? angle * exposure : 0.0f;
    const float absA = std::fabs(a);
    const float sign = absA > 0.0001f ? a / absA : 0.0f;
    float step = absA < 0.19634955f ? absA : 0.19634955f;
    int n = 0;
    if (step > 0.0001f)
        n = absA / step < float(RTC_MAX_TIME_STEP_COUNT - 1) ? int(absA / step) : RTC_MAX_TIME_STEP_COUNT - 1;
    if (n > 0)
        step = std::fabs(a / float(n));
    if (stepOut)
        *stepOut = step;
    if (signOut)
        *signOut = sign;
    return n + 1 > 2 ? n + 1 : 2;
}

u32 RtEmbree::createInstance(RTCScene sub, const TransformNode& node, float exposure, u32 mask)
{
    const bool moves = hasMotion(node.getLinearMotion(), node.getAngularMotion(), node.getScaleMotion());
    const auto mesh = m_meshes.find(sub);
    if (mesh != m_meshes.end())
    {
        // A repeated placement in world space renders alike whether its mesh was placed before
        // or not (the same triangles as a scene with that placement alone), at the price of a copy.
        MeshData& data = mesh->second;
        const bool copy = data.placedInWorld;
        if (m_meshesInWorld && !moves &&
            (!copy || (data.numQuads <= MAX_REPEATED_FACES &&
                       m_repeatedFacesInWorld + data.numQuads <= REPEATED_FACES_BUDGET)))
        {
            if (copy)
                m_repeatedFacesInWorld += data.numQuads;
            return placeMeshInWorld(data, node, mask);
        }
        if (!mesh->second.committed)
            rtcCommitScene(sub);
        mesh->second.committed = true;
    }
    const float4& T = node.getTranslation();
    const Quaternion& R = node.getRotation();
    const float4& S = node.getScale();
    RTCGeometry geom = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geom, sub);
    float m[12];
    if (!moves)
    {
        rtcSetGeometryTimeStepCount(geom, 1);
        makeTransformMatrix(S, R, T, m);
        applyLocalRotation(node, m);
        rtcSetGeometryTransform(geom, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m);
    }
    else
    {
        const float4& angular = node.getAngularMotion();
        const float4& L = node.getLinearMotion();
        const float4& G = node.getScaleMotion();
        float step = 0.0f, sign = 0.0f;
        const int steps = motionSteps(angular.w, exposure, &step, &sign);
        rtcSetGeometryTimeStepCount(geom, unsigned(steps));
        const float4 axis(angular.x, angular.y, angular.z, 0.0f);
        float angle0 = 0.0f;
        for (int k = 0; k < steps; ++k)
        {
            // The motion at the step's time acts after the static placement, as on the compute
            // device: the scale motion's factors along the world's axes, the turn, the move.
            const float tk = float(k) / float(steps - 1) * exposure;
            const float4 Tk = T + L * tk;
            const float4 Gk(1.0f + G.x * tk, 1.0f + G.y * tk, 1.0f + G.z * tk, 0.0f);
            makeMotionStepMatrix(S, R, Gk, qtSet(axis, angle0), Tk, m);
            applyLocalRotation(node, m);
            rtcSetGeometryTransform(geom, unsigned(k), RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m);
            angle0 += sign * step;
        }
    }
    rtcSetGeometryMask(geom, mask);
    rtcCommitGeometry(geom);
    const u32 id = rtcAttachGeometry(m_scene, geom);
    if (mesh != m_meshes.end())
    {
        if (m_instanceMeshes.size() <= id)
            m_instanceMeshes.resize(u64(id) + 1);
        m_instanceMeshes[id] = InstanceMesh{geom, &mesh->second};
    }
    rtcReleaseGeometry(geom);
    return id;
}

namespace
{
// The library's corners of the triangle of quad q that a record's (u, v) lie on: (a, b, d), or
// (c, d, b) past the diagonal.
inline void triangleOfQuad(const u32* quads, u32 q, const Ray& ray, u32 out[3])
{
    const u32* f = quads + 4 * u64(q);
    const bool second = ray.u + ray.v > 1.0f;
    out[0] = second ? f[2] : f[0];
    out[1] = second ? f[3] : f[1];
    out[2] = second ? f[1] : f[3];
}

inline float largestOf3(const float4* c)
{
    return std::fmax(cl::RayOffset_largest(c[0]), std::fmax(cl::RayOffset_largest(c[1]), cl::RayOffset_largest(c[2])));
}
}  // namespace

bool RtEmbree::hitCorners(const Ray& ray, bool worldMeshes, float4 corners[3], float4* bound) const
{
    const u32 id = ray.instID;
    u32 t[3];
    if (id < m_worldMeshes.size() && m_worldMeshes[id].worldVertices != nullptr)
    {
        if (!worldMeshes)
            return false;
        const WorldMesh& w = m_worldMeshes[id];
        triangleOfQuad(w.quads, ray.primID, ray, t);
        for (int k = 0; k < 3; ++k)
            corners[k] = w.worldVertices[t[k]];
        *bound = float4(largestOf3(corners), 1.0f, 0.0f, 0.0f);
        return true;
    }
    if (id >= m_instanceMeshes.size() || m_instanceMeshes[id].mesh == nullptr)
        return false;
    const InstanceMesh& inst = m_instanceMeshes[id];
    if (ray.primID >= inst.mesh->numQuads)
        return false;
    triangleOfQuad(inst.mesh->quads, ray.primID, ray, t);
    float4 local[3];
    for (int k = 0; k < 3; ++k)
        local[k] = inst.mesh->vertices[t[k]];
    float m[12];
    rtcGetGeometryTransform(inst.geometry, ray.time, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m);
    float growth = 0.0f, move = 0.0f;
    for (int r = 0; r < 3; ++r)
    {
        growth = std::fmax(growth, std::fabs(m[4 * r]) + std::fabs(m[4 * r + 1]) + std::fabs(m[4 * r + 2]));
        move = std::fmax(move, std::fabs(m[4 * r + 3]));
    }
    for (int k = 0; k < 3; ++k)
    {
        const float4& v = local[k];
        corners[k] = float4(m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3], m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7],
                            m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11], 0.0f);
    }
    *bound = float4(largestOf3(local), growth, move, 0.0f);
    return true;
}

u32 RtEmbree::placeMeshInWorld(MeshData& mesh, const TransformNode& node, u32 mask)
{
    WorldMesh placed;
    placed.vertices = mesh.vertices;
    placed.quads = mesh.quads;
    // A quad (a, b, c, d) is the library's pair (a, b, d), (c, d, b); a triangle repeats its third
    // corner, which leaves the second of the pair without area. Such triangles are left out.
    // The records are kept as long as the world: counted first, so that a mesh of triangles does
    // not keep room for twice as many.
    auto hasArea = [](const u32* t) { return !(t[0] == t[1] || t[1] == t[2] || t[2] == t[0]); };
    auto cornersOf = [&mesh](u32 q, u32 k, u32* t) {
        const u32* f = mesh.quads + 4 * u64(q);
        const u32 tris[2][3] = {{f[0], f[1], f[3]}, {f[2], f[3], f[1]}};
        std::memcpy(t, tris[k], sizeof(tris[k]));
    };
    u64 kept = 0;
    for (u32 q = 0; q < mesh.numQuads; ++q)
        for (u32 k = 0; k < 2; ++k)
        {
            u32 t[3];
            cornersOf(q, k, t);
            kept += hasArea(t) ? 1 : 0;
        }
    std::vector<u32> corners;
    corners.reserve(3 * kept);
    placed.triangles.reserve(kept);
    for (u32 q = 0; q < mesh.numQuads; ++q)
    {
        for (u32 k = 0; k < 2; ++k)
        {
            u32 t[3];
            cornersOf(q, k, t);
            if (!hasArea(t))
                continue;
            corners.insert(corners.end(), t, t + 3);
            const float4 ng = objectNormalOf(placed, 2 * q + k);
            placed.triangles.push_back(WorldTriangle{{ng.x, ng.y, ng.z}, 2 * q + k});
        }
    }
    if (m_faceNormalsInWorld + mesh.numQuads <= FACE_NORMALS_BUDGET)
    {
        m_faceNormalsInWorld += mesh.numQuads;
        placed.normals.faces.resize(mesh.numQuads);
        for (u32 q = 0; q < mesh.numQuads; ++q)
            for (u32 k = 0; k < 2; ++k)
                placed.normals.faces[q].ng[k] = objectNormalOf(placed, 2 * q + k);
    }
    float m[12];
    makeTransformMatrix(node.getScale(), node.getRotation(), node.getTranslation(), m);
    applyLocalRotation(node, m);
    RTCGeometry geom = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vb = static_cast<float4*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                            sizeof(float4), mesh.numVertices));
    for (u32 v = 0; v < mesh.numVertices; ++v)
    {
        const float4& p = mesh.vertices[v];
        vb[v] = float4(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                       m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11], 0.0f);
    }
    auto* ib = static_cast<u32*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                         3 * sizeof(u32), placed.triangles.size()));
    if (!corners.empty())
        std::memcpy(ib, corners.data(), corners.size() * sizeof(u32));
    rtcSetGeometryMask(geom, mask);
    rtcCommitGeometry(geom);
    const u32 id = rtcAttachGeometry(m_scene, geom);
    rtcReleaseGeometry(geom);
    if (m_worldMeshes.size() <= id)
    {
        m_worldMeshes.resize(u64(id) + 1);
        m_worldTriangleTable.resize(u64(id) + 1, nullptr);
    }
    placed.worldVertices = vb;
    m_worldTriangles = m_worldTriangles || !placed.triangles.empty();
    m_worldMeshes[id] = std::move(placed);
    // The records stay where they are when the meshes' table grows (their vector moves whole).
    m_worldTriangleTable[id] = m_worldMeshes[id].triangles.data();
    mesh.placedInWorld = true;
    return id;
}

void RtEmbree::buildShapeIdxReverse()
{
    u32 maxId = 0;
    bool any = false;
    for (u64 i = 0; i < m_shapeIdx.getSize(); ++i)
        if (m_shapeIdx[i] != INVALID_GEOMETRY_ID)
        {
            maxId = m_shapeIdx[i] > maxId ? m_shapeIdx[i] : maxId;
            any = true;
        }
    const u64 size = m_shapeIdx.getSize() > (any ? u64(maxId) + 1 : 0) ? m_shapeIdx.getSize() : u64(maxId) + 1;
    m_shapeIdxReverse.resize(size);
    for (u64 i = 0; i < size; ++i)
        m_shapeIdxReverse[i] = INVALID_GEOMETRY_ID;
    for (u64 i = 0; i < m_shapeIdx.getSize(); ++i)
        if (m_shapeIdx[i] != INVALID_GEOMETRY_ID)
            m_shapeIdxReverse[m_shapeIdx[i]] = u32(i);
}

void RtEmbree::endSceneBuild()
{
    buildShapeIdxReverse();
    rtcCommitScene(m_scene);
}

static inline bool toLibraryRay(const Ray& ray, RTCRay* r)
{
    return toLibraryRay(float4(_mm_load_ps(ray.org)), float4(_mm_load_ps(ray.dir)), ray.tnear, ray.tfar, ray.time,
                        ray.mask, r);
}

// The library writes a hit's primitive and instance ids with its geometry id; a miss is read by the
// geometry id alone.
static inline void castClosest(RTCScene scene, RTCRayHit& rh)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
}

// The triangle's record gives Ng and the code at once; the hit record's Ng is written whole, its
// fourth lane 0 (the surface record reads it as one vector), and (u, v, geomID, primID) likewise:
// (u, v) of the second triangle turned into the quad's, whose corner c is (1, 1), chosen without a
// branch (either triangle is as likely).
inline void RtEmbree::readWorldMeshHit(const RTCRayHit& rh, Ray& ray) const
{
    const __m128i record =
        _mm_load_si128(reinterpret_cast<const __m128i*>(m_worldTriangleTable[rh.hit.geomID] + rh.hit.primID));
    const u32 code = u32(_mm_cvtsi128_si32(_mm_shuffle_epi32(record, _MM_SHUFFLE(3, 3, 3, 3))));
    _mm_store_si128(reinterpret_cast<__m128i*>(ray.Ng), _mm_and_si128(record, _mm_setr_epi32(-1, -1, -1, 0)));
    // (u, v) sit at a 4-byte aligned offset of the library's hit record: an unaligned 8-byte load.
    const __m128 uv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(&rh.hit.u)));
    const __m128 second = _mm_castsi128_ps(_mm_set1_epi32(-int(code & 1u)));
    const __m128 quadUv = _mm_or_ps(_mm_and_ps(second, _mm_sub_ps(_mm_set1_ps(1.0f), uv)), _mm_andnot_ps(second, uv));
    const __m128i ids = _mm_cvtsi64_si128(s64(u64(code >> 1) << 32));
    _mm_store_si128(reinterpret_cast<__m128i*>(&ray.u), _mm_unpacklo_epi64(_mm_castps_si128(quadUv), ids));
    ray.tfar = rh.ray.tfar;
    ray.instID = rh.hit.geomID;
}

inline void RtEmbree::readHit(const RTCRayHit& rh, Ray& ray) const
{
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return;
    if (rh.hit.instID[0] == RTC_INVALID_GEOMETRY_ID)
    {
        readWorldMeshHit(rh, ray);
        return;
    }
    ray.tfar = rh.ray.tfar;
    // The record keeps the engine's orientation, (v0 - v1) x (v2 - v0) for a triangle: the
    // opposite of the library's.
    ray.Ng[0] = -rh.hit.Ng_x;
    ray.Ng[1] = -rh.hit.Ng_y;
    ray.Ng[2] = -rh.hit.Ng_z;
    ray.u = rh.hit.u;
    ray.v = rh.hit.v;
    ray.geomID = rh.hit.geomID;
    ray.primID = rh.hit.primID;
    ray.instID = rh.hit.instID[0];
}

void RtEmbree::intersect(Ray& ray) const
{
    RTCRayHit rh;
    if (!toLibraryRay(ray, &rh.ray))
        return;
    castClosest(m_scene, rh);
    readHit(rh, ray);
}

void RtEmbree::intersect(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask,
                         Ray& out) const
{
    setRay(out, org, dir, tnear, tfar, time, mask);
    RTCRayHit rh;
    if (!toLibraryRay(org, dir, tnear, tfar, time, mask, &rh.ray))
        return;
    castClosest(m_scene, rh);
    readHit(rh, out);
}

// Barycentric distance from a triangle's edges within which a hit may be shared with a neighbour.
static constexpr float kEdgeBand = 1e-4f;

void RtEmbree::intersectCoherent(Ray* rays, u32 count) const
{
    // Without triangles in world space every hit would be cast again.
    if (!m_worldTriangles)
    {
        for (u32 i = 0; i < count; ++i)
            intersect(rays[i]);
        return;
    }
    RTCRayHit rh[COHERENT_RAYS];
    u32 index[COHERENT_RAYS];
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    for (u32 first = 0; first < count; first += COHERENT_RAYS)
    {
        const u32 end = count - first < COHERENT_RAYS ? count : first + COHERENT_RAYS;
        u32 n = 0;
        for (u32 i = first; i < end; ++i)
        {
            if (!toLibraryRay(rays[i], &rh[n].ray))
                continue;
            rh[n].hit.geomID = RTC_INVALID_GEOMETRY_ID;
            index[n++] = i;
        }
        rtcIntersect1M(m_scene, &context, rh, n, sizeof(RTCRayHit));
        for (u32 k = 0; k < n; ++k)
        {
            // The library's rays cast together can differ from a ray cast alone where the ray meets
            // two primitives at the same distance (on an edge or corner they share: the one met
            // first wins, and rays together meet them in another order) and in the signs of zeros
            // of an instance's normal. Such hits are cast again alone; a miss, and a hit inside a
            // triangle placed in world space, are the same either way.
            const RTCHit& h = rh[k].hit;
            if (h.geomID == RTC_INVALID_GEOMETRY_ID ||
                (h.instID[0] == RTC_INVALID_GEOMETRY_ID && h.u > kEdgeBand && h.v > kEdgeBand &&
                 h.u + h.v < 1.0f - kEdgeBand))
                readHit(rh[k], rays[index[k]]);
            else
                intersect(rays[index[k]]);
        }
    }
}

float4 RtEmbree::objectNormalOf(const WorldMesh& mesh, u32 code)
{
    const u32* f = mesh.quads + 4 * u64(code >> 1);
    const bool second = (code & 1u) != 0;
    const float4& a = mesh.vertices[second ? f[2] : f[0]];
    const float4& b = mesh.vertices[second ? f[3] : f[1]];
    const float4& c = mesh.vertices[second ? f[1] : f[3]];
    const float4 n = cross3(b - a, c - a);
    return float4(-n.x, -n.y, -n.z, 0.0f);
}

void RtEmbree::prepareHitNormals(u32 id, const ShapeBase& shape)
{
    if (id < m_worldMeshes.size() && !m_worldMeshes[id].normals.faces.empty())
        fillHitMeshNormals(shape, m_worldMeshes[id].normals);
}

static inline bool castOcclusion(RTCScene scene, RTCRay& r)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcOccluded1(scene, &context, &r);
    return RtEmbree::occlusionBlocked(r);
}

bool RtEmbree::occluded(const Ray& ray) const
{
    RTCRay r;
    return toLibraryRay(ray, &r) && castOcclusion(m_scene, r);
}

bool RtEmbree::occluded(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask) const
{
    RTCRay r;
    return toLibraryRay(org, dir, tnear, tfar, time, mask, &r) && castOcclusion(m_scene, r);
}

void RtEmbree::occludedTogether(RTCRay* rays, u32 count, bool coherent) const
{
    if (count == 0)
        return;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    rtcOccluded1M(m_scene, &context, rays, count, sizeof(RTCRay));
}

void RtEmbree::updateSeeds(int2 frameSize)
{
    if (m_seedSize.x >= frameSize.x && m_seedSize.y >= frameSize.y)
        return;
    const int kind = getSamplerKind(m_samplerType);
    m_seedSize = frameSize;
    m_seeds.resize(u64(frameSize.x) * u64(frameSize.y), false);
    for (int y = 0; y < frameSize.y; ++y)
        for (int x = 0; x < frameSize.x; ++x)
            m_seeds[u64(y) * u64(frameSize.x) + u64(x)] = makePixelSeed(kind, uint2{u32(x), u32(y)});
}

int RtEmbree::prepare(int2 xRange, int2 yRange, int2 frameSize, Option* option)
{
    (void)xRange;
    (void)yRange;
    (void)option;
    updateSeeds(frameSize);
    return 0;
}

bool RtEmbree::everyPixelActive(int frameCount, const Option& option)
{
    return !(option.m_preview == 1 && frameCount < 16) &&
           !(frameCount >= option.m_asMinSpp && option.m_aovs[AOV_VARIANCE] != nullptr);
}

bool RtEmbree::isPixelActive(int frameCount, int x, int y, const Option* option) const
{
    // Each skip below needs the pass that everyPixelActive rules out.
    if (option->m_preview == 1 && frameCount < 16 && frameCount % 16 != (x % 4) + 4 * (y % 4))
        return false;
    const FrameBufferBase* variance = option->m_aovs[AOV_VARIANCE];
    if (frameCount >= option->m_asMinSpp && variance)
    {
        const int n = option->m_asTileSize < 4 ? 4 : (option->m_asTileSize > 16 ? 16 : option->m_asTileSize);
        const int columns = (variance->getSize().x + n - 1) / n;
        const u64 idx = u64(y / n) * u64(columns) + u64(x / n);
        if (idx < m_blockVariance.getSize() && m_blockVariance[idx] < option->m_asThreshold)
            return false;
    }
    return true;
}

void RtEmbree::computeBlockVariance(int2 frameSize, FrameBufferBase* variance, int n)
{
    // The variance buffer is read by its own size; pixels outside it count as without samples.
    const int2 vs = variance->getSize();
    const int columns = (frameSize.x + n - 1) / n;
    const int rows = (frameSize.y + n - 1) / n;
    m_blockVariance.resize(u64(columns) * u64(rows));
    Array<float4> copy;
    const float4* px = nullptr;
    if (variance->getFormat() == (FB_HOST | FB_RGBA32))
        px = static_cast<FrameBufferHostF4*>(variance)->getPixels();
    else if (vs.x > 0 && vs.y > 0)
    {
        copy.resize(u64(vs.x) * u64(vs.y), false);
        variance->readRect(0, vs.x, 0, vs.y, copy.begin());
        px = copy.begin();
    }
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col)
        {
            float v = 0.0f;
            for (int y = row * n; y < (row + 1) * n && y < frameSize.y && y < vs.y; ++y)
                for (int x = col * n; x < (col + 1) * n && x < frameSize.x && x < vs.x; ++x)
                {
                    const float4& p = px[u64(y) * u64(vs.x) + u64(x)];
                    if (p.w == 0.0f)
                        continue;
                    const float d = std::fabs(std::pow(p.x / p.y, 0.45454544f) - std::pow(p.z / p.w, 0.45454544f));
                    if (!std::isnan(d))
                        v = v > d ? v : d;
                }
            m_blockVariance[u64(row) * u64(columns) + u64(col)] = v;
        }
}

int RtEmbree::takeRow(CpuPtJobArgs& args)
{
    if (isAbortRequested())
        return -1;
    const int row = args.m_rowCounter->fetch_add(1);
    return row < args.m_yRange.y ? row : -1;
}

void RtEmbree::renderImpl(CpuPtJobArgs& args)
{
    while (takeRow(args) >= 0)
    {
    }
}

void RtEmbree::runJob(CpuPtJobArgs& args)
{
    struct PendingGuard
    {
        RtEmbree& alg;
        ~PendingGuard()
        {
            if (alg.m_pendingJobs.fetch_add(-1) == 1)
            {
                std::lock_guard<std::mutex> lock(alg.m_passMutex);
                alg.m_passDone.notify_all();
            }
        }
    } guard{*this};
    try
    {
        renderImpl(args);
    }
    catch (const Exception& e)
    {
        if (!m_jobFailed.exchange(true))
            m_jobErrorCode = e.getCode();
    }
    catch (...)
    {
        if (!m_jobFailed.exchange(true))
            m_jobErrorCode = 5;
    }
}

float RtEmbree::updateSceneSize(Option* option)
{
    m_sceneDiagonal = 0.0f;
    if (m_shapeIdx.getSize() != 0)
    {
        RTCBounds b;
        rtcGetSceneBounds(m_scene, &b);
        const float ex = b.upper_x - b.lower_x, ey = b.upper_y - b.lower_y, ez = b.upper_z - b.lower_z;
        const float d = std::sqrt(ex * ex + ey * ey + ez * ez);
        if (std::isfinite(d))
        {
            m_sceneDiagonal = d;
            option->m_sceneSize = d;
            if (1.5f * d > option->m_worldExtent)
                option->m_worldExtent = 1.5f * d;
        }
    }
    return m_sceneDiagonal;
}

int RtEmbree::render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option)
{
    OV_ASSERT(tileOut != nullptr && option != nullptr, 4);
    const int regionWidth = xRange.y > xRange.x ? xRange.y - xRange.x : 0;
    const int regionHeight = yRange.y > yRange.x ? yRange.y - yRange.x : 0;
    const u64 count = u64(regionWidth) * u64(regionHeight);
    OV_ASSERT(tileOut->getSize() >= count, "tile smaller than the region", 4);

    // 1. Block variance for adaptive sampling.
    if (FrameBufferBase* variance = option->m_aovs[AOV_VARIANCE])
    {
        const int n = option->m_asTileSize < 4 ? 4 : (option->m_asTileSize > 16 ? 16 : option->m_asTileSize);
        computeBlockVariance(frameSize, variance, n);
    }

    // 2. Scene size: the maximum ray length covers the scene.
    updateSceneSize(option);

    // 3. The scene's lights, refilled on every call.
    refreshLights();

    // 4. The accumulation of this call.
    m_tileBuffer.resize(count == 0 ? 1 : count, false);
    for (u64 i = 0; i < m_tileBuffer.getSize(); ++i)
        m_tileBuffer[i] = float4(0.0f);
    const int startCount = m_frameCount;
    const int iterations = option->m_iterations < 1 ? 1 : option->m_iterations;
    m_jobFailed = false;
    m_jobErrorCode = 0;

    for (int pass = 0; pass < iterations; ++pass)
    {
        if (pass >= 1)
        {
            Option copy = *option;
            prepare(xRange, yRange, frameSize, &copy);
        }
        beginPass();
        ThreadPool* pool = getThreadPool();
        OV_ASSERT(pool != nullptr, "no thread pool", 14);
        int jobs = pool->getNumThreads();
        jobs = jobs < MAX_JOBS ? jobs : MAX_JOBS;
        jobs = jobs < 1 ? 1 : jobs;
        if (!m_imageFilter.equals(option->m_imageFilter) ||
            (option->m_imageFilter.m_type != IF_NONE && m_imageFilter.getResolution() == 0))
            m_imageFilter.setup(option->m_imageFilter, 32);
        std::atomic<int> rowCounter{yRange.x};
        m_pendingJobs = jobs;
        for (int j = 0; j < jobs; ++j)
        {
            CpuPtJobArgs args{this, m_world, xRange, yRange, frameSize, &m_tileBuffer, *option, &rowCounter, pass};
            pool->pushJob(makeJob<CpuPtRenderJob>(args), ThreadPool::GLOBAL_QUEUE);
        }
        pool->start(jobs);
        {
            // Sleep until the pass's last job is done; the pool's own wait only settles its counts.
            std::unique_lock<std::mutex> lock(m_passMutex);
            m_passDone.wait(lock, [this] { return m_pendingJobs.load() == 0; });
        }
        if (!m_noPoolWait)
            pool->wait();
        m_frameCount = int(u32(m_frameCount) + 1u);  // wraps around as the sample indices do
        if (m_jobFailed)
        {
            const int code = m_jobErrorCode;
            m_jobFailed = false;
            Logger::getInstance()->print(LOG_ERROR, "CPU render job failed (code %d)\n", code);
            throw Exception(code);
        }
        if (isAbortRequested())
        {
            clearAbortRequest();
            return RENDER_STATUS_ABORTED;
        }
    }

    for (int y = yRange.x; y < yRange.y; ++y)
        for (int x = xRange.x; x < xRange.y; ++x)
        {
            const u64 i = u64(y - yRange.x) * u64(regionWidth) + u64(x - xRange.x);
            float4 v = m_tileBuffer[i];
            v.w = isPixelActive(startCount, x - xRange.x, y - yRange.x, option) ? float(iterations) : 0.0f;
            (*tileOut)[i] = v;
        }
    return 0;
}
}  // namespace Orvell
