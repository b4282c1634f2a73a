/*
 * Samples one emissive face by area and evaluates the light that arrives from it. The scene side
 * fills in corners, normal and area; sample draws a point and connectPoint turns it into a
 * direction, a solid-angle density and a radiance. For a given direction, getRadiance, getPdf and
 * intersectFace share faceTest, which needs the installed intersection service. Once a portal
 * light is set, radiance towards a receiver comes from that environment light instead of the
 * stored intensity. Corners are already in world space, so no method here applies the light's
 * transform to them.
 */
#include <orvell/light/MeshLight.h>

#include <orvell/light/LightServices.h>

#include <orvellcommon/math/Color.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <orvell/light/Directions.h>

#include <cstring>

namespace Orvell
{
namespace
{
// Bytes of the record that precede the motion vectors (records of stream versions before 10 end there).
constexpr u64 MESH_RECORD_STATIC_BYTES = offsetof(MeshLightMem, m_linearMotion);
constexpr s32 MOTION_STREAM_VERSION = 10;

float2 weighted(const float2& a, float wa, const float2& b, float wb, const float2& c, float wc)
{
    return make_float2(a.x * wa + b.x * wb + c.x * wc, a.y * wa + b.y * wb + c.y * wc);
}
}  // namespace

// Starts without a face: the type and indices are -1 and the area is 0, so getPdf returns 0 until
// setFace supplies an area.
MeshLight::MeshLight()
    : LightBase(LIGHT_MESH),
      m_faceType(-1),
      m_subShapeIdx(-1),
      m_faceIdx(-1),
      m_faceOffset(-1),
      m_v0(0.f),
      m_v1(0.f),
      m_v2(0.f),
      m_v3(0.f),
      m_n(0.f),
      m_uv0{0.f, 0.f},
      m_uv1{0.f, 0.f},
      m_uv2{0.f, 0.f},
      m_uv3{0.f, 0.f},
      m_area(0.f),
      m_portalLight(nullptr),
      m_portalIdx(-1),
      m_material(nullptr),
      m_materialIdx(-1),
      m_shapeFlags(0xffff)
{
}

MeshLight::~MeshLight()
{
    // Gives back the reference taken by setPortal.
    if (m_portalLight != nullptr)
        m_portalLight->release();
}

void MeshLight::write(StreamBase* stream) const
{
    MeshLightMem m;
    std::memset(static_cast<void*>(&m), 0, sizeof(m));
    m.m_type = int4{LIGHT_MESH, m_faceType, m_groupId, 0};
    // The emitter's position rides along with the area: the face's motion turns and scales the
    // face about it, as the moving shape itself is placed.
    m.m_area = make_float4(m_area, m_translation.x, m_translation.y, m_translation.z);
    m.m_intensity = m_intensity;
    m.m_v0 = m_v0;
    m.m_v1 = m_v1;
    m.m_v2 = m_v2;
    m.m_v3 = m_v3;
    m.m_n = m_n;
    m.m_uv0 = m_uv0;
    m.m_uv1 = m_uv1;
    m.m_uv2 = m_uv2;
    m.m_uv3 = m_uv3;
    m.m_shapeFlags = m_shapeFlags;
    // Index and type both become -1 without a portal light, so a reader of the record sees one
    // consistent state.
    m.m_portalIdx = m_portalLight != nullptr ? m_portalIdx : -1;
    m.m_envLightType = m_portalLight != nullptr ? m_portalLight->getLightType() : -1;
    m.m_materialIdx = m_materialIdx;
    m.m_linearMotion = m_linearMotion;
    m.m_angularMotion = m_angularMotion;
    m.m_scaleMotion = m_scaleMotion;
    stream->write(&m, sizeof(m));
}

void MeshLight::read(StreamBase* stream, s32 version)
{
    // The whole record first, so that a short stream changes nothing.
    MeshLightMem m;
    stream->read(&m, MESH_RECORD_STATIC_BYTES);
    const bool hasMotion = version >= MOTION_STREAM_VERSION;
    // The motion vectors are the tail of the record, so one read starting at m_linearMotion
    // fetches all the bytes that remain.
    if (hasMotion)
        stream->read(&m.m_linearMotion, sizeof(MeshLightMem) - MESH_RECORD_STATIC_BYTES);
    m_faceType = m.m_type.y;
    m_groupId = m.m_type.z;
    m_area = m.m_area.x;
    setIntensity(m.m_intensity);
    m_v0 = m.m_v0;
    m_v1 = m.m_v1;
    m_v2 = m.m_v2;
    m_v3 = m.m_v3;
    m_n = m.m_n;
    m_uv0 = m.m_uv0;
    m_uv1 = m.m_uv1;
    m_uv2 = m.m_uv2;
    m_uv3 = m.m_uv3;
    // With an older stream the tail of m was never filled; the light then keeps the motion it
    // already has.
    if (hasMotion)
    {
        m_linearMotion = m.m_linearMotion;
        m_angularMotion = m.m_angularMotion;
        m_scaleMotion = m.m_scaleMotion;
    }
}

void MeshLight::samplePointOnSurface(float4* point, float4* normal, float2* uv, RandomNumberGenBase* generator) const
{
    // One random pair drives both the point and its texture coordinate; drawing twice would pair a
    // point with the coordinate of another.
    const float2 r = randomPair(generator);
    *point = cl::MeshLight_pointOnFace(m_faceType, m_v0, m_v1, m_v2, m_v3, r.x, r.y);
    *uv = cl::MeshLight_uvOnFace(m_faceType, m_uv0, m_uv1, m_uv2, m_uv3, r.x, r.y);
    *normal = m_n;
}

float4 MeshLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                         RandomNumberGenBase* generator) const
{
    (void)normal;
    float4 x, n;
    samplePointOnSurface(&x, &n, generator);
    // The corners are in world space already (the shape's transform applied); the light's own
    // transform only carries the shape's motion, so it does not move the point again.
    (void)epsilon;
    return connectPoint(x, n, position, toLight, pdf);
}

float4 MeshLight::connectPoint(const float4& x, const float4& n, const float4& position, float4* toLight,
                               float* pdf) const
{
    *toLight = x - position;
    // The subtraction runs over w too, so clearing it leaves a plain vector whatever the two
    // points carried there.
    toLight->w = 0.f;
    *pdf = pdfToPoint(*toLight, n);
    // Only the side the normal points to emits. The point lies on the face, so the face needs no
    // ray test here.
    if (cl::MeshLight_receiverBehind(*toLight, n))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    // The portal lookup takes a unit direction, while toLight keeps its full length for the
    // caller. The radiance is not divided by the pdf.
    return m_portalLight != nullptr ? m_portalLight->getRadiance(position, normalize3(*toLight)) : m_intensity;
}

float4 MeshLight::samplePosition(float4* point, float4* normal, float* pdf, RandomNumberGenBase* generator) const
{
    // The density written below is per unit area, unlike the solid-angle density of sample: an
    // area of 0.5 gives 2. The area must not be 0.
    samplePointOnSurface(point, normal, generator);
    *pdf = 1.f / m_area;
    return m_intensity;
}

float MeshLight::faceTest(const float4& from, const float4& to, bool negativeOnly, float4* bary, bool* second) const
{
    *second = false;
    const LightServices& s = getLightServices();
    // Without the service each face test reports a miss.
    if (s.rayTriangleIntersect == nullptr)
        return -1.f;
    float t = s.rayTriangleIntersect(m_v0, m_v1, m_v2, from, to, 0.f, bary);
    // A negative t is a miss or a meeting behind the start. At exactly t = 0 the modes differ:
    // getPdf keeps the first triangle's result, the other callers go on to the second triangle.
    const bool tryQuad = negativeOnly ? t < 0.f : t <= 0.f;
    if (m_faceType == FACE_QUAD && tryQuad)
    {
        // This overwrites the first triangle's weights; they now belong to v0, v2 and v3. The
        // second flag is set even if this test misses, so callers must check t before using it.
        t = s.rayTriangleIntersect(m_v0, m_v2, m_v3, from, to, 0.f, bary);
        *second = true;
    }
    return t;
}

float4 MeshLight::getRadiance(const float4& position, const float4& vector) const
{
    // A vector running along the normal reaches the face from its back, which does not emit, so
    // the intersection test can be skipped.
    if (dot3F4(m_n, vector) > 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    float4 bary;
    bool second;
    // Written as a negated comparison so that a NaN t counts as a miss.
    if (!(faceTest(position, position + vector, false, &bary, &second) > 0.f))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return radianceOnFace(position, vector);
}

float4 MeshLight::radianceOnFace(const float4& position, const float4& dir) const
{
    if (cl::MeshLight_receiverBehind(dir, m_n))
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return m_portalLight != nullptr ? m_portalLight->getRadiance(position, dir) : m_intensity;
}

float MeshLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)normal;
    // Rejects a zero or NaN area before it is used as a divisor below.
    if (!(m_area > 0.f))
        return 0.f;
    // The face is met at any distance along the direction (t counts lengths of the segment), on a
    // segment long against the point's magnitude so that rounding its end does not turn it.
    const float4 along = direction * (1.f + length3(position));
    float4 bary;
    bool second;
    const float t = faceTest(position, position + along, true, &bary, &second);
    // t may exceed 1, because the face counts at any distance; negative, infinite and NaN values
    // are refused.
    if (!(t >= 0.f && t <= FLT_MAX))
        return 0.f;
    // The absolute value gives both sides of the face a density. Nearly edge-on directions are
    // dropped, since dividing by a tiny cosine would blow the density up.
    const float c = std::fabs(dot3F4(m_n, -normalize3(direction)));
    if (c <= 1e-4f)
        return 0.f;
    // The start is the origin of this vector, so its squared length is the squared distance. At
    // distance 2, facing the light (c = 1), with area 0.5, the density is 4 / 1 / 0.5 = 8.
    const float4 hit = along * t;
    const float pdf = dot3F4(hit, hit) / c / m_area;
    // An overflow to infinity, or a NaN, is reported as 0.
    return pdf <= FLT_MAX ? pdf : 0.f;
}

// On a miss uv is left untouched. On a hit the weights must be paired with the right corners:
// (0.2, 0.3, 0.5) from the second triangle blends m_uv0, m_uv2 and m_uv3.
bool MeshLight::intersectFace(const float4& from, const float4& to, float2* uv) const
{
    float4 w;
    bool second;
    if (!(faceTest(from, to, false, &w, &second) > 0.f))
        return false;
    *uv = second ? weighted(m_uv0, w.x, m_uv2, w.y, m_uv3, w.z) : weighted(m_uv0, w.x, m_uv1, w.y, m_uv2, w.z);
    return true;
}

float MeshLight::getPower(float area) const
{
    if (m_portalLight != nullptr)
    {
        const LightServices& s = getLightServices();
        const float4 average = s.getAverageRadiance != nullptr ? s.getAverageRadiance(m_portalLight) : make_float4(0.f);
        // Uses the area passed in, not the face's own, so a portal's power does not depend on its
        // size.
        return luminance(average * area);
    }
    return luminance(m_intensity * m_area);
}

void MeshLight::setPortal(LightBase* environmentLight, s32 index)
{
    // Takes the new reference before dropping the old one; setting the same light again could
    // otherwise destroy it in between.
    if (environmentLight != nullptr)
        environmentLight->addRef();
    if (m_portalLight != nullptr)
        m_portalLight->release();
    m_portalLight = environmentLight;
    m_portalIdx = environmentLight != nullptr ? index : -1;
}

namespace
{
// Twice the area of the triangle (a, b, c), 0 when the sine of its angle at a is within float
// rounding of 0; n its unit normal otherwise.
float doubleAreaOf(const float4& a, const float4& b, const float4& c, float4* n)
{
    const float4 u = b - a, v = c - a;
    const float4 w = cross3(u, v);
    const float l = length3(w);
    // The cross product's length is |u| |v| times the sine, so this bound is independent of scale.
    // Edges (3, 0, 0) and (0, 4, 0) give 12 and the normal (0, 0, 1). The negated tests also
    // reject NaN, and the second one infinity.
    if (!(l > FLT_EPSILON * length3(u) * length3(v)) || !(l <= FLT_MAX))
        return 0.f;
    *n = w / l;
    return l;
}
}  // namespace

bool MeshLight::faceAreaAndNormal(bool quad, const float4* corners, float* area, float4* normal)
{
    // Preset because doubleAreaOf leaves the normal alone when it returns 0.
    float4 n1 = make_float4(1.f, 0.f, 0.f, 0.f), n2 = n1;
    const float a1 = doubleAreaOf(corners[0], corners[1], corners[2], &n1);
    // The quad is split along the diagonal from corner 0 to corner 2; a unit square gives 1 + 1,
    // halved to an area of 1.
    const float a2 = quad ? doubleAreaOf(corners[0], corners[2], corners[3], &n2) : 0.f;
    *area = 0.5f * (a1 + a2);
    *normal = a1 > 0.f ? n1 : n2;
    if (*area > 0.f)
        return true;
    *area = 0.f;
    *normal = make_float4(1.f, 0.f, 0.f, 0.f);
    return false;
}

// Stores everything as given. Normal and area are not derived from the corners, so the caller must
// pass matching values, such as those from faceAreaAndNormal.
void MeshLight::setFace(s32 faceType, const float4& v0, const float4& v1, const float4& v2, const float4& v3,
                        const float4& n, float area)
{
    m_faceType = faceType;
    m_v0 = v0;
    m_v1 = v1;
    m_v2 = v2;
    m_v3 = v3;
    m_n = n;
    m_area = area;
}

void MeshLight::setUvs(const float2& uv0, const float2& uv1, const float2& uv2, const float2& uv3)
{
    m_uv0 = uv0;
    m_uv1 = uv1;
    m_uv2 = uv2;
    m_uv3 = uv3;
}

// These values are not part of the stream record, so read leaves them unchanged.
void MeshLight::setFaceIdentity(s32 subShapeIdx, s32 faceIdx, s64 faceOffset)
{
    m_subShapeIdx = subShapeIdx;
    m_faceIdx = faceIdx;
    m_faceOffset = faceOffset;
}
}  // namespace Orvell
