#include <orvell/world/worldrt/HitQueries.h>

#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvellcommon/base/Assert.h>

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace Orvell
{
namespace
{
float4 toFloat4(const half4& h) { return float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w)); }

// The shape and face of a hit whose primitive is valid; the face index is checked.
struct HitFace
{
    ShapeBase* shape;
    Face* face;
    HitCorners corners;
};

HitFace hitFaceOf(ShapeBase* shape, const Ray& ray)
{
    OV_ASSERT(shape != nullptr, 14);
    OV_ASSERT(ray.primID < u32(shape->getNumFaces()), "ray.primID < shape->getNumFaces()", 4);
    Face* face = shape->getFace(int(ray.primID));
    return HitFace{shape, face, selectHitCorners(ray.u, ray.v)};
}

HitFace hitFace(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    return hitFaceOf(getHitShape(world, ray, alg), ray);
}

float4 lanes3(const float4& v) { return float4(v.x, v.y, v.z, 0.0f); }

// A perpendicular unit vector to n.
float4 perpendicular(const float4& n)
{
    if (std::fabs(n.z) > 0.7f)
        return normalize3(float4(0.0f, -n.z, n.y, 0.0f));
    return normalize3(float4(n.y, -n.x, 0.0f, 0.0f));
}

// A shape's rotation with its motion at one time, worked out once for several vectors, as the
// instance's motion steps place the shape: the static rotation first, then the scale motion's
// factors along the world's axes and the angular motion's turn. turn(v) gives
// rotateAtTime(shape, v, time), the rotations alone; normal(v) a normal (not normalised), which the
// scale motion's factors divide between the two rotations. Kept in a mesh's normals table for a
// shape that does not move, where it is the one at any finite time that is not negative.
struct ShapeTurn
{
    bool identity;
    bool grows = false;
    Quaternion q{};
    Quaternion rest{};
    Quaternion spin{};
    float4 growth{};

    ShapeTurn(const TransformNode& node, float t)
    {
        const Quaternion& r = node.getRotation();
        const float4& a = node.getAngularMotion();
        const float4& g = node.getScaleMotion();
        grows = (g.x * t != 0.0f || g.y * t != 0.0f || g.z * t != 0.0f) && std::isfinite(t);
        identity = r.x == 0.0f && r.y == 0.0f && r.z == 0.0f && r.w == 1.0f && a.w * t == 0.0f && !grows;
        if (identity)
            return;
        spin = qtSet(float4(a.x, a.y, a.z, 0.0f), a.w * t);
        q = qtMul(spin, r);
        rest = r;
        growth = float4(1.0f + g.x * t, 1.0f + g.y * t, 1.0f + g.z * t, 1.0f);
    }
    explicit ShapeTurn(const HitMeshNormals& kept) : identity(kept.turnIdentity), q(kept.turn) {}
    float4 turn(const float4& v) const { return identity ? v : qtRotate(q, v); }
    float4 normal(const float4& v) const { return grows ? qtRotate(spin, qtRotate(rest, v) / growth) : turn(v); }
};

// The attribute formulas below work on a hit whose shape is already looked up; the public
// queries and getHitSurface share them.

// The geometric normal of a hit on shape.
inline float4 geomNormalOf(const ShapeBase* shape, const Ray& ray)
{
    if (ray.primID == INVALID_GEOMETRY_ID)
        return float4(0.0f, 1.0f, 0.0f, 0.0f);
    const float4& sc = shape->getScale();
    const float4 n = shape->localRotate(float4(-ray.Ng[0], -ray.Ng[1], -ray.Ng[2], 0.0f));
    return normalize3(float4(n.x / sc.x, n.y / sc.y, n.z / sc.z, 0.0f));
}

// The vertex normals at the corners a hit on a face of a mesh interpolates; false when the face
// has none, or only the one its mesh made from its plane (its geometric normal shades: the plane
// of the triangle hit).
inline bool cornerNormalsOf(const HitFace& h, float4 n[3])
{
    const half4* normals = h.shape->getNormalPtr();
    const u64 count = h.shape->getNumNormals();
    if (!h.face || !normals || (h.face->m_flags & FACE_FLAG_PLANE_NORMAL) != 0)
        return false;
    for (int k = 0; k < 3; ++k)
    {
        const s32 idx = h.face->m_n[h.corners.m_corner[k]];
        if (idx < 0 || u64(idx) >= count)
            return false;
        n[k] = toFloat4(normals[idx]);
    }
    return true;
}

// An interpolated vertex normal turned by the shape's local rotation with its scale removed,
// normalised.
inline float4 unscaledNormalOf(const ShapeBase* shape, const float4& v)
{
    const float4& sc = shape->getScale();
    const float4 n = shape->localRotate(float4(v.x, v.y, v.z, 0.0f));
    return normalize3(float4(n.x / sc.x, n.y / sc.y, n.z / sc.z, 0.0f));
}

// The interpolated vertex normal of a hit on a face of a mesh; geomNormal when the face has none.
inline float4 shadingNormalOf(const HitFace& h, const float4& geomNormal)
{
    float4 n[3];
    if (!cornerNormalsOf(h, n))
        return geomNormal;
    return unscaledNormalOf(h.shape, interpolateCorners(h.corners, n[0], n[1], n[2]));
}

// Texture coordinates of a curve hit.
inline float3 curveUvOf(const ShapeBase* s, const Ray& ray, int uvIdx)
{
    if (s->getNumUvs(uvIdx) == 0)
        return make_float3(0, 0, 0);
    const half4* uvs = s->getUvPtr(uvIdx);
    if (!uvs)
        return make_float3(0, 0, 0);
    return make_float3(halfToFloat(uvs[0].x), halfToFloat(uvs[0].y), ray.v);
}

// Texture coordinates of a hit on a face of a mesh.
inline float3 faceUvOf(const HitFace& h, int uvIdx)
{
    const ShapeBase* s = h.shape;
    if (s->getNumUvs(uvIdx) == 0)
        return make_float3(0, 0, 0);
    const half4* uvs = s->getUvPtr(uvIdx);
    OV_ASSERT(uvs != nullptr, "s->getUvPtr( uvIdx ) != nullptr", 14);
    OV_ASSERT(h.face != nullptr, 14);
    const s32* idx = uvIdx == 0 ? h.face->m_t : h.face->m_t1;
    const u64 count = u64(s->getNumUvs(uvIdx));
    float4 t[3];
    for (int k = 0; k < 3; ++k)
    {
        const s32 i = idx[h.corners.m_corner[k]];
        t[k] = (i >= 0 && u64(i) < count) ? toFloat4(uvs[i]) : float4(0.0f);
    }
    const float4 v = interpolateCorners(h.corners, t[0], t[1], t[2]);
    return make_float3(v.x, v.y, v.z);
}

// Tangent and bitangent around the unit world normal n of a hit on a face of a mesh (not a
// curve), with turn the hit shape's turn to world space at the hit's time. The local tangent is
// carried by the shape's scale and turn, the frame made around n (cl::Scene_tangentFrame, as on
// the OpenCL path).
inline void faceTangentFrameOf(const HitFace& h, const float4& n, const ShapeTurn& turn, float4* tangent,
                               float4* bitangent)
{
    ShapeBase* hit = h.shape;
    ShapeBase* s = hit;
    while (s->getShapeType() == SHAPE_INSTANCED && static_cast<InstancedShape*>(s)->getGeometry())
        s = static_cast<InstancedShape*>(s)->getGeometry();
    OV_ASSERT(h.face != nullptr, 14);
    const float4& scale = hit->getScale();
    const bool mirrors = scale.x * scale.y * scale.z < 0.0f;
    const half4* tangents = s->getTangentPtr();
    if (s->getShapeType() == SHAPE_POLYGON_MESH && tangents && s->getNumTangents() != 0)
    {
        float4 t[3];
        const u64 count = s->getNumTangents();
        for (int k = 0; k < 3; ++k)
        {
            const s32 i = h.face->m_n[h.corners.m_corner[k]];
            OV_ASSERT(i >= 0 && u64(i) < count, "tangent index out of range", 4);
            t[k] = toFloat4(tangents[i]);
        }
        const float4 w(1.0f - h.corners.m_u - h.corners.m_v, h.corners.m_u, h.corners.m_v, 0.0f);
        const float4 T = cl::Scene_interpolateTangent(t[0], t[1], t[2], w);
        cl::Scene_tangentFrame(turn.turn(hit->localRotate(lanes3(T)) * scale), n, T.w, mirrors, tangent, bitangent);
        return;
    }
    const half4* uvs = s->getUvPtr(0);
    const float4* vtx = s->getVertexPtr();
    if (s->getShapeType() != SHAPE_POLYGON_MESH && s->getNumUvs(0) != 0 && uvs && vtx)
    {
        // Positions scaled in the shape's local orientation; the derivatives then turned.
        float4 p[3];
        float2 uv[3];
        for (int k = 0; k < 3; ++k)
        {
            const int corner = h.corners.m_corner[k];
            p[k] = hit->localRotate(lanes3(vtx[h.face->m_v[corner]])) * scale;
            const s32 ti = h.face->m_t[corner];
            uv[k] = ti >= 0 ? float2{halfToFloat(uvs[ti].x), halfToFloat(uvs[ti].y)} : float2{0, 0};
        }
        const float du1 = uv[0].x - uv[2].x, du2 = uv[1].x - uv[2].x;
        const float dv1 = uv[0].y - uv[2].y, dv2 = uv[1].y - uv[2].y;
        const float4 dp1 = p[0] - p[2], dp2 = p[1] - p[2];
        const float det = du1 * dv2 - dv1 * du2;
        if (det != 0.0f)
        {
            float4 dpdu = turn.turn((dp1 * dv2 - dp2 * dv1) / det);
            float4 dpdv = turn.turn((dp2 * du1 - dp1 * du2) / det);
            dpdu = lanes3(dpdu - n * dot3F4(n, dpdu));
            dpdv = lanes3(dpdv - n * dot3F4(n, dpdv));
            dpdu = normalize3(dpdu);
            dpdv = lanes3(dpdv - dpdu * dot3F4(dpdu, dpdv));
            dpdv = isZeroVector(dpdv) ? dpdu : normalize3(dpdv);
            *tangent = dpdu;
            *bitangent = dpdv;
            return;
        }
    }
    *tangent = perpendicular(n);
    *bitangent = lanes3(cross3(n, *tangent));
}

// A normal of the surface record: v turned, normalised, w 0.
inline float4 recordNormal(const ShapeTurn& turn, const float4& v)
{
    float4 r = normalize3(turn.normal(v));
    r.w = 0.0f;
    return r;
}

// The tangent frame of a hit on a face around the surface record's shading normal (in world
// space, turned by turn).
inline void fillFaceTangentFrame(HitSurface& out, const HitFace& h, const ShapeTurn& turn)
{
    faceTangentFrameOf(h, out.normal, turn, &out.tangent, &out.bitangent);
}

// The texture coordinates of a hit on a face.
inline void fillFaceUv(HitSurface& out, const HitFace& h)
{
    out.uv0 = faceUvOf(h, 0);
    out.uv1 = faceUvOf(h, 1);
}

}  // namespace

u32 getHitShapeIdx(const Ray& ray, const RtEmbree* alg)
{
    OV_ASSERT(ray.instID != INVALID_GEOMETRY_ID, "ray.instID != RTC_INVALID_GEOMETRY_ID", 4);
    OV_ASSERT(ray.geomID != INVALID_GEOMETRY_ID, "ray.geomID != RTC_INVALID_GEOMETRY_ID", 4);
    OV_ASSERT(ray.instID < alg->m_shapeIdxReverse.getSize(), "ray.instID < alg->m_shapeIdxReverse.getSize()", 4);
    return alg->m_shapeIdxReverse[ray.instID];
}

ShapeBase* getHitShape(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    if (!hasHit(ray))
        return nullptr;
    const u32 idx = getHitShapeIdx(ray, alg);
    OV_ASSERT(idx < world->m_shapesCopy.getSize(), "shapeIdx < world->m_shapesCopy.getSize()", 4);
    return world->m_shapesCopy[idx];
}

Face* getHitFace(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    ShapeBase* shape = getHitShape(world, ray, alg);
    if (!shape)
        return nullptr;
    OV_ASSERT(ray.primID < u32(shape->getNumFaces()), "ray.primID < shape->getNumFaces()", 4);
    return shape->getFace(int(ray.primID));
}

Node* getHitMaterial(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    if (!hasHit(ray))
        return nullptr;
    const u32 shapeIdx = getHitShapeIdx(ray, alg);
    OV_ASSERT(shapeIdx < world->m_shapesCopy.getSize(), "shapeIdx < world->m_shapesCopy.getSize()", 4);
    Node* ptr = world->m_shapesCopy[shapeIdx]->getFaceMaterial(int(ray.primID));
    OV_ASSERT(ptr, 14);
    return ptr;
}

namespace
{
Observable* sceneMaterialSystem(const WorldRT* world)
{
    const Scene* scene = world->getScene();
    return scene != nullptr ? scene->getMaterialSystem<Observable>() : nullptr;
}
}  // namespace

int getHitMaterialIdx(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    const Node* material = getHitMaterial(world, ray, alg);
    auto* materials = dynamic_cast<MaterialSystemBase*>(sceneMaterialSystem(world));
    return material != nullptr && materials != nullptr ? materials->getMaterialIdx(material) : 0;
}

int getHitMaterialId(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    const Node* material = getHitMaterial(world, ray, alg);
    auto* materials = dynamic_cast<GraphMaterialSystem*>(sceneMaterialSystem(world));
    return material != nullptr && materials != nullptr ? materials->getMaterialId(material) : 0;
}

float4 getHitGeomNormal(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    OV_ASSERT(hasHit(ray), "hasHit( ray )", 4);
    if (ray.primID == INVALID_GEOMETRY_ID)
        return float4(0.0f, 1.0f, 0.0f, 0.0f);
    return geomNormalOf(getHitShape(world, ray, alg), ray);
}

float4 getHitShadingNormal(const WorldRT* world, const Ray& ray, const RtEmbree* alg)
{
    OV_ASSERT(hasHit(ray), "hasHit(ray)", 4);
    if (ray.primID == INVALID_GEOMETRY_ID)
        return getHitGeomNormal(world, ray, alg);
    const ShapeBase* hit = getHitShape(world, ray, alg);
    if (hit->getShapeType() == SHAPE_CURVE)
        return getHitGeomNormal(world, ray, alg);
    return shadingNormalOf(hitFace(world, ray, alg), geomNormalOf(hit, ray));
}

float3 getHitUv(const WorldRT* world, const Ray& ray, const RtEmbree* alg, int uvIdx)
{
    OV_ASSERT(hasHit(ray), "hasHit( ray )", 4);
    OV_ASSERT(uvIdx == 0 || uvIdx == 1, 4);
    if (ray.primID == INVALID_GEOMETRY_ID)
        return make_float3(0, 0, 0);
    ShapeBase* s = getHitShape(world, ray, alg);
    if (s->getNumUvs(uvIdx) == 0)
        return make_float3(0, 0, 0);
    if (s->getShapeType() == SHAPE_CURVE)
        return curveUvOf(s, ray, uvIdx);
    OV_ASSERT(s->getUvPtr(uvIdx) != nullptr, "s->getUvPtr( uvIdx ) != nullptr", 14);
    return faceUvOf(hitFace(world, ray, alg), uvIdx);
}

float4 getHitUvDifferentials(const WorldRT* world, const Ray& ray, const RtEmbree* alg, const float4& ddxOrigin,
                             const float4& ddxDirection, const float4& ddyOrigin, const float4& ddyDirection)
{
    OV_ASSERT(hasHit(ray), "hasHit(ray)", 4);
    if (ray.primID == INVALID_GEOMETRY_ID)
        return float4(0.0f);
    ShapeBase* s = getHitShape(world, ray, alg);
    if (s->getNumUvs(0) == 0 || s->getShapeType() == SHAPE_CURVE || !s->getUvPtr(0))
        return float4(0.0f);
    const HitFace h = hitFace(world, ray, alg);
    const float4* vtx = s->getVertexPtr();
    OV_ASSERT(h.face != nullptr && vtx != nullptr, 14);
    const half4* uvs = s->getUvPtr(0);
    const u64 nv = s->getNumVertices();
    const u64 nt = u64(s->getNumUvs(0));
    float4 p[3];
    float2 uv[3];
    for (int k = 0; k < 3; ++k)
    {
        const int corner = h.corners.m_corner[k];
        const s32 vi = h.face->m_v[corner];
        OV_ASSERT(vi >= 0 && u64(vi) < nv, "face vertex index out of range", 4);
        p[k] = s->transformPoint(vtx[vi]);
        const s32 ti = h.face->m_t[corner];
        uv[k] = (ti >= 0 && u64(ti) < nt) ? float2{halfToFloat(uvs[ti].x), halfToFloat(uvs[ti].y)} : float2{0, 0};
    }
    const float4 origins[3] = {getRayOrigin(ray), ddxOrigin, ddyOrigin};
    const float4 directions[3] = {getRayDirection(ray), ddxDirection, ddyDirection};
    float4 w[3];
    rayDifferentialBarycentrics(p[0], p[1], p[2], origins, directions, w);
    float2 r[3];
    for (int k = 0; k < 3; ++k)
    {
        const float w0 = 1.0f - w[k].x - w[k].y;
        r[k] = uv[0] * w0 + uv[1] * w[k].x + uv[2] * w[k].y;
    }
    return float4(r[1].x - r[0].x, r[1].y - r[0].y, r[2].x - r[0].x, r[2].y - r[0].y);
}

void getHitTangentFrame(const WorldRT* world, const Ray& ray, const RtEmbree* alg, const float4& n, float4* tangent,
                        float4* bitangent)
{
    *tangent = float4(0.0f);
    *bitangent = float4(0.0f);
    OV_ASSERT(hasHit(ray), "hasHit( ray )", 4);
    if (ray.primID == INVALID_GEOMETRY_ID)
        return;
    ShapeBase* hit = getHitShape(world, ray, alg);
    if (hit->getShapeType() == SHAPE_CURVE)
        return;
    faceTangentFrameOf(hitFace(world, ray, alg), n, ShapeTurn(*hit, 0.0f), tangent, bitangent);
}

void fillHitMeshNormals(const ShapeBase& constShape, HitMeshNormals& out)
{
    out.shape = nullptr;
    // The queries take the shape as the world holds it; nothing here changes it.
    auto* shape = const_cast<ShapeBase*>(&constShape);
    // A turning shape's rotation depends on the time: no tables.
    if (out.faces.size() > u64(shape->getNumFaces()) || shape->getAngularMotion().w != 0.0f)
        return;
    const ShapeTurn turn(*shape, 0.0f);
    out.turn = turn.q;
    out.turnIdentity = turn.identity;
    Ray ray{};
    for (u64 face = 0; face < out.faces.size(); ++face)
    {
        HitFaceNormals& f = out.faces[face];
        ray.primID = u32(face);
        for (int k = 0; k < 2; ++k)
        {
            std::memcpy(ray.Ng, &f.ng[k], sizeof(ray.Ng));
            f.geomNormal[k] = recordNormal(turn, geomNormalOf(shape, ray));
        }
        // Weights of a hit in each corner selection. Equal corner normals a give a + 0 u + 0 v,
        // the same for every weight in [+0, max]; getHitSurface checks its hit's weights are such.
        for (int s = 0; s < 2; ++s)
        {
            ray.u = ray.v = s == 0 ? 0.25f : 0.75f;
            const HitFace h = hitFaceOf(shape, ray);
            float4 n[3];
            f.normal[s] = float4(0.0f);
            if (!cornerNormalsOf(h, n))
                f.shading[s] = HitFaceNormals::SHADING_GEOMETRIC;
            else if (std::memcmp(&n[0], &n[1], sizeof(float4)) == 0 && std::memcmp(&n[0], &n[2], sizeof(float4)) == 0)
            {
                f.shading[s] = HitFaceNormals::SHADING_FLAT;
                f.normal[s] = recordNormal(turn, unscaledNormalOf(shape, interpolateCorners(h.corners, n[0], n[1], n[2])));
            }
            else
                f.shading[s] = HitFaceNormals::SHADING_INTERPOLATED;
        }
    }
    out.shape = shape;
}

namespace
{
// The surface record of a hit on a face of a mesh in world space from its normals tables (see
// HitMeshNormals::normalsOf), with the kept turn for the rest, the values getHitSurface works out
// otherwise. False where the tables do not serve, or where the corners' normals to interpolate are
// missing (the caller then works the record out whole).
bool tableSurface(const HitMeshNormals& mesh, ShapeBase* shape, const Ray& ray, float time, bool tangentFrame, bool uv,
                  HitSurface& out)
{
    const HitMeshNormals::TableHit table = mesh.normalsOf(ray, time, &out.geomNormal, &out.normal);
    if (table == HitMeshNormals::TABLE_NONE)
        return false;
    out.tangent = out.bitangent = float4(0.0f);
    out.uv0 = out.uv1 = make_float3(0, 0, 0);
    if (table == HitMeshNormals::TABLE_WHOLE && !tangentFrame && !uv)
        return true;
    const HitFace h = hitFaceOf(shape, ray);
    const ShapeTurn turn(mesh);
    if (table == HitMeshNormals::TABLE_INTERPOLATE)
    {
        float4 n[3];
        if (!cornerNormalsOf(h, n))
            return false;
        out.normal = recordNormal(turn, unscaledNormalOf(shape, interpolateCorners(h.corners, n[0], n[1], n[2])));
    }
    if (tangentFrame)
        fillFaceTangentFrame(out, h, turn);
    if (uv)
        fillFaceUv(out, h);
    return true;
}
}  // namespace

HitSurface getHitSurface(const WorldRT* world, const Ray& ray, const RtEmbree* alg, float time, bool tangentFrame,
                         bool uv)
{
    ShapeBase* shape = getHitShape(world, ray, alg);
    OV_ASSERT(shape != nullptr, "surface of a miss", 4);
    HitSurface out;
    out.shape = shape;
    // A face of a mesh in world space at a finite time that is not negative: its tables serve.
    if (const HitMeshNormals* mesh = alg->hitMeshNormals(ray.instID, shape);
        mesh != nullptr && tableSurface(*mesh, shape, ray, time, tangentFrame, uv, out))
        return out;
    const ShapeTurn turn(*shape, time);
    const float4 geomNormal = geomNormalOf(shape, ray);
    out.geomNormal = recordNormal(turn, geomNormal);
    const bool face = ray.primID != INVALID_GEOMETRY_ID && shape->getShapeType() != SHAPE_CURVE;
    if (!face)
    {
        // A curve, or a hit without primitive: the geometric normal shades, no tangent frame.
        out.normal = recordNormal(turn, geomNormal);
        out.tangent = turn.turn(float4(0.0f));
        out.bitangent = turn.turn(float4(0.0f));
        const bool curve = ray.primID != INVALID_GEOMETRY_ID;
        out.uv0 = curve ? curveUvOf(shape, ray, 0) : make_float3(0, 0, 0);
        out.uv1 = curve ? curveUvOf(shape, ray, 1) : make_float3(0, 0, 0);
        return out;
    }
    const HitFace h = hitFaceOf(shape, ray);
    out.normal = recordNormal(turn, shadingNormalOf(h, geomNormal));
    out.tangent = out.bitangent = float4(0.0f);
    out.uv0 = out.uv1 = make_float3(0, 0, 0);
    if (tangentFrame)
        fillFaceTangentFrame(out, h, turn);
    if (uv)
        fillFaceUv(out, h);
    return out;
}

bool rebuildHitPoint(const Ray& ray, const RtEmbree* alg, float floorOffset, float4& p, float& errorScale)
{
    // A mesh in world space is cast as placed: where the ray's start asks for no more than the
    // point's own coordinates (or the floor), the point is left as it is.
    const bool worldMeshes = rebuildsWorldMeshHit(p, errorScale, floorOffset);
    float4 c[3], bound;
    if (ray.primID == INVALID_GEOMETRY_ID || !alg->hitCorners(ray, worldMeshes, c, &bound))
        return false;
    const float4 g = cross3(c[1] - c[0], c[2] - c[0]);
    const float gg = dot3F4(g, g);
    if (!(gg > 0.0f) || !std::isfinite(gg))
        return false;
    const float4 n = g * (1.0f / std::sqrt(gg));
    const float4 q = p - n * dot3F4(p - c[0], n);
    p = float4(q.x, q.y, q.z, p.w);
    errorScale = cl::RayOffset_faceScale(p, bound.x, bound.y, bound.z);
    return true;
}

float4 rotateAtTime(const TransformNode& node, const float4& v, float t)
{
    return ShapeTurn(node, t).turn(v);
}

float4 fastNormalize(const float4& v)
{
    const float d = dot3F4(v, v);
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
    return v * r;
}

float4 makePlane(const float4& a, const float4& b, const float4& c)
{
    const float4 n = fastNormalize(cross3(b - a, c - a));
    return float4(n.x, n.y, n.z, -dot3F4(n, a));
}

float planeIntersectDistance(const float4& plane, const float4& direction, const float4& origin)
{
    return (-plane.w - dot3F4(plane, origin)) / dot3F4(plane, direction);
}

float4 computeBarycentrics(const float4& p, const float4& a, const float4& b, const float4& c)
{
    const float4 e0 = b - a, e1 = c - a, e2 = p - a;
    const float d00 = dot3F4(e0, e0), d01 = dot3F4(e0, e1), d11 = dot3F4(e1, e1);
    const float d20 = dot3F4(e2, e0), d21 = dot3F4(e2, e1);
    const float den = d00 * d11 - d01 * d01;
    const float w1 = (d11 * d20 - d01 * d21) / den;
    const float w2 = (d00 * d21 - d01 * d20) / den;
    return float4(w1, w2, 1.0f - w1 - w2, 0.0f);
}

void rayDifferentialBarycentrics(const float4& a, const float4& b, const float4& c, const float4 origins[3],
                                 const float4 directions[3], float4 weights[3])
{
    const float4 plane = makePlane(a, b, c);
    for (int k = 0; k < 3; ++k)
    {
        const float t = planeIntersectDistance(plane, directions[k], origins[k]);
        // A ray parallel to the plane has no footprint there: it keeps the hit ray's weights.
        if (!std::isfinite(t))
        {
            weights[k] = k == 0 ? float4(0.0f) : weights[0];
            continue;
        }
        weights[k] = computeBarycentrics(origins[k] + directions[k] * t, a, b, c);
    }
}

float pointLineDistanceSq(const float4& a, const float4& b, const float4& p)
{
    const float4 d = normalize3(lanes3(b - a));
    const float4 e = lanes3(a - p);
    const float4 r = e - d * dot3F4(e, d);
    return dot3F4(r, r);
}

void makeOrthonormalBasis(const float4& n, float4* t, float4* b)
{
    if (std::fabs(n.y) < std::fabs(n.x))
        *t = float4(n.z, 0.0f, -n.x, 0.0f) / std::sqrt(n.x * n.x + n.z * n.z);
    else
        *t = float4(0.0f, n.z, -n.y, 0.0f) / std::sqrt(n.y * n.y + n.z * n.z);
    *b = lanes3(cross3(*t, n));
}

float4 localToWorld(const float4& v, const float4& n)
{
    float4 t, b;
    makeOrthonormalBasis(n, &t, &b);
    return b * v.x + t * v.y + lanes3(n) * v.z;
}
}  // namespace Orvell
