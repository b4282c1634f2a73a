#include <orvell/world/worldrtpt/FirstHit.h>

#include <orvell/scene/Camera.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrtpt/CameraRays.h>
#include <orvellcommon/acc/AccBase.h>

namespace Orvell
{
namespace
{
constexpr float kPi = 3.1415927f;

// Tests one triangle (corners ia, ib, ic of the face) and keeps a closer hit.
bool testTriangle(const float4* v, const Face& f, int ia, int ib, int ic, const float4& from, const float4& to,
                  FirstHitRecord* hit)
{
    float4 bary;
    const float t = rayTriangleIntersect(v[f.m_v[ia]], v[f.m_v[ib]], v[f.m_v[ic]], from, to, 0.f, &bary);
    if (!(t >= 0.f && t < hit->m_t))
        return false;
    hit->m_t = t;
    for (float& w : hit->m_weights)
        w = 0.f;
    hit->m_weights[ia] = bary.x;
    hit->m_weights[ib] = bary.y;
    hit->m_weights[ic] = bary.z;
    return true;
}
}  // namespace

bool closestFirstHit(const FirstHitShape* shapes, int count, const float4& from, const float4& to, FirstHitRecord* hit)
{
    bool found = false;
    Array<u32> candidates;
    for (int s = 0; s < count; ++s)
    {
        ShapeBase* shape = shapes[s].m_shape;
        if (shape == nullptr || shapes[s].m_bvh == nullptr)
            continue;
        const float4* v = shape->getVertices();
        if (v == nullptr)
            continue;
        candidates.clear();
        shapes[s].m_bvh->castRay(from, to, candidates, shapes[s].m_root);
        const int nFaces = shape->getNumFaces();
        for (u64 c = 0; c < candidates.getSize(); ++c)
        {
            const int faceIdx = static_cast<int>(candidates[c]);
            if (faceIdx < 0 || faceIdx >= nFaces)
                continue;
            const Face* f = shape->getFace(faceIdx);
            if (f == nullptr || f->m_type == FACE_LINE_SEGMENT || f->m_type == FACE_OTHERS)
                continue;
            bool hitFace = testTriangle(v, *f, 0, 1, 2, from, to, hit);
            if (f->m_type == FACE_QUAD)
                hitFace = testTriangle(v, *f, 0, 2, 3, from, to, hit) || hitFace;
            if (hitFace)
            {
                hit->m_shape = shape;
                hit->m_face = faceIdx;
                found = true;
            }
        }
    }
    return found;
}

float4 firstHitNormal(const FirstHitRecord& hit)
{
    if (hit.m_shape == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const half4* normals = hit.m_shape->getNormals();
    const Face* f = hit.m_shape->getFace(hit.m_face);
    if (normals == nullptr || f == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    float4 n = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int i = 0; i < 4; ++i)
    {
        if (hit.m_weights[i] == 0.f || f->m_n[i] < 0)
            continue;
        const half4& h = normals[f->m_n[i]];
        n = n + make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), 0.f) * hit.m_weights[i];
    }
    n = qtRotate(hit.m_shape->getRotation(), normalize3(n));
    n.w = 0.f;
    return normalize3(n);
}

int renderFirstHit(const Camera& camera, const int2& xRange, const int2& yRange, const int2& frameSize,
                   Array<float4>* tileOut, const FirstHitQuery& query)
{
    const float4 position = camera.getPositionAtTime(0.f);
    const float4 lookAt = camera.getLookAtAtTime(0.f);
    const float4 up = camera.getUpAtTime(0.f);
    const CameraInfo info = makeCameraInfo(position, lookAt, up, camera.getFov() * kPi / 180.f, frameSize);
    const int width = xRange.y - xRange.x;
    const int height = yRange.y - yRange.x;
    if (width <= 0 || height <= 0)
        return 0;
    if (tileOut->getSize() < u64(width) * u64(height))
        tileOut->resize(u64(width) * u64(height));
    const bool ortho = camera.getType() == 1;
    const float4 view = normalize3(lookAt - position);
    for (int i = yRange.x; i < yRange.y; ++i)
    {
        for (int j = xRange.x; j < xRange.y; ++j)
        {
            const float4 dir = normalize3(primaryRayDirection(float(j), float(frameSize.y - i), info));
            const float c = ortho ? 1.f : dot3F4(view, dir);
            const float4 from = position + dir * (camera.getNear() / c);
            const float4 to = position + dir * (camera.getFar() / c);
            FirstHitRecord hit{};
            hit.m_t = 1.f;
            query(from, to, &hit);
            float4 n = make_float4(0.f, 0.f, 0.f, 0.f);
            if (hit.m_t != 1.f)
                n = firstHitNormal(hit);
            n.w = 0.f;
            (*tileOut)[u64(i - yRange.x) * u64(width) + u64(j - xRange.x)] = n;
        }
    }
    return 0;
}
}  // namespace Orvell
