/*
 * Keeps the state that shapes share and turns it into a stream record, a world-space box or a copy
 * for a render mesh. write and read walk the same fields in the same order, so a change to one
 * needs the matching change, under a version test, in the other. getWorldAabb goes through
 * placeAabb to transformAabb, which does the arithmetic for each placement. The one global is the
 * counter that numbers shapes as they are constructed.
 */
#include <orvell/shape/ShapeBase.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <atomic>
#include <cfloat>

namespace Orvell
{
namespace
{
// Advanced atomically, so shapes constructed on different threads get different indices.
std::atomic<s32> g_nextShapeIdx{0};
}

ShapeBase::ShapeBase(s32 shapeType)
    : TransformNode(NODE_SHAPE, nullptr, CHANGE_SHAPE),
      m_shapeType(shapeType),
      m_color{0.f, 0.f, 0.f},
      m_flags(SHAPEDATA_FLAG_VISIBLE_ALL),
      m_objectGroupId(0),
      m_lightGroupId(-1),
      m_layer(-1),
      m_shapeIdx(g_nextShapeIdx.fetch_add(1)),
      m_baseShapeIdx(-1),
      m_useParentTransform(false)
{
    m_aabb.setEmpty();
    m_linearMotion = make_float4(0.f, 0.f, 0.f, 0.f);
    m_angularMotion = make_float4(1.f, 0.f, 0.f, 0.f);
    m_scaleMotion = make_float4(0.f, 0.f, 0.f, 0.f);
}

void ShapeBase::write(StreamBase* stream) const
{
    // The sizes add up to RECORD_SIZE: 32 for the box, six vectors of 16, three fields of 4 and
    // the closing 16 make 156.
    stream->write(&m_aabb, sizeof(Aabb));
    stream->write(&m_translation, 16);
    stream->write(&m_quaternion, 16);
    stream->write(&m_linearMotion, 16);
    stream->write(&m_angularMotion, 16);
    stream->write(&m_scaleMotion, 16);
    stream->write(&m_scale, 16);
    stream->write(&m_flags, 4);
    stream->write(&m_objectGroupId, 4);
    stream->write(&m_layer, 4);
    stream->write(&m_localQuaternion, 16);
}

void ShapeBase::read(StreamBase* stream, s32 version)
{
    // Read into a copy first: a short record changes nothing.
    Aabb box;
    float4 t, r, lm, am, sm = m_scaleMotion, s, local = make_float4(0.f, 0.f, 0.f, 1.f);
    u32 flags, group;
    s32 layer = m_layer;
    stream->read(&box, sizeof(Aabb));
    stream->read(&t, 16);
    stream->read(&r, 16);
    stream->read(&lm, 16);
    stream->read(&am, 16);
    // Newer fields sit between older ones, so each test must keep its place or the reads after it
    // shift. A version 5 record has 120 bytes, version 6 has 136, version 7 has 140.
    if (version >= 6)
        stream->read(&sm, 16);
    stream->read(&s, 16);
    stream->read(&flags, 4);
    stream->read(&group, 4);
    if (version >= 7)
        stream->read(&layer, 4);
    if (version >= 13)
        stream->read(&local, 16);
    m_aabb = box;
    m_translation = t;
    m_quaternion = r;
    m_linearMotion = lm;
    m_angularMotion = am;
    m_scaleMotion = sm;
    m_scale = s;
    m_localQuaternion = local;
    m_flags = version == 0 ? u32(SHAPEDATA_FLAG_VISIBLE_ALL) : flags;
    m_objectGroupId = group;
    m_layer = layer;
}

void ShapeBase::setMaterial(Node* material)
{
    (void)material;
    OV_ASSERT(0, 5);
}

void ShapeBase::setFaceMaterial(Node* material, int face)
{
    (void)material;
    (void)face;
    OV_ASSERT(0, 5);
}

ShapeBase* ShapeBase::buildRenderMesh(MaterialSystemBase*, TextureSystemBase*, Scene*, bool) { return this; }

Aabb ShapeBase::transformAabb(const Aabb& local, const float4& scale, const Quaternion& rotation,
                              const float4& translation)
{
    const float4 e = local.m_max - local.m_min;
    if (e.x < 0.f || e.y < 0.f || e.z < 0.f)
        return Aabb(make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    // A negative scale swaps lo and hi; the min and max below put them right. Each matrix term
    // adds its own smallest and largest share: a quarter turn about z takes x 0..2, y 0..1 to x
    // -1..0, y 0..2.
    const float4 lo = local.m_min * scale;
    const float4 hi = local.m_max * scale;
    const Matrix3x3 m = qtGetRotationMatrix(rotation);
    Aabb out;
    out.m_min = translation;
    out.m_max = translation;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const float a = m.m_row[i].s[j] * lo.s[j];
            const float b = m.m_row[i].s[j] * hi.s[j];
            out.m_min.s[i] += min(a, b);
            out.m_max.s[i] += max(a, b);
        }
    return out;
}

Aabb ShapeBase::placeAabb(const Aabb& local, const TransformNode& node)
{
    const float4 e = local.m_max - local.m_min;
    const bool empty = e.x < 0.f || e.y < 0.f || e.z < 0.f;
    // The local rotation needs its own pass because the scale acts between the two rotations. An
    // empty box skips it: that pass would return a zero box, which the last call would then place
    // as a real point at the translation.
    const Aabb turned = node.hasLocalRotation() && !empty
                            ? transformAabb(local, make_float4(1.f, 1.f, 1.f, 1.f), node.getLocalRotation(),
                                            make_float4(0.f, 0.f, 0.f, 0.f))
                            : local;
    return transformAabb(turned, node.getScale(), node.getRotation(), node.getTranslation());
}

Aabb ShapeBase::getWorldAabb() const { return placeAabb(getAabb(), *this); }

// The shape index is left out, so PolygonMesh::buildRenderMesh sets it separately after this call.
void ShapeBase::copyAttributes(ShapeBase* target) const
{
    target->m_aabb = m_aabb;
    target->m_translation = m_translation;
    target->m_quaternion = m_quaternion;
    target->m_linearMotion = m_linearMotion;
    target->m_angularMotion = m_angularMotion;
    target->m_scaleMotion = m_scaleMotion;
    target->m_scale = m_scale;
    target->m_localQuaternion = m_localQuaternion;
    target->m_flags = m_flags;
    target->m_objectGroupId = m_objectGroupId;
    target->m_lightGroupId = m_lightGroupId;
    target->m_layer = m_layer;
    target->m_dataCentre = m_dataCentre;
}

const float4& ShapeBase::getDataCentre() const
{
    // Instances of instances are followed this deep to the data they place.
    constexpr int kMaxDepth = 64;
    const ShapeBase* shape = this;
    for (int depth = 0; depth < kMaxDepth; ++depth)
    {
        // A null or self-referring base ends the walk, and the depth limit ends a longer cycle.
        const ShapeBase* base = shape->getBaseShape();
        if (base == nullptr || base == shape)
            break;
        shape = base;
    }
    return shape->m_dataCentre;
}

void ShapeBase::setVisibility(u32 bits, float value)
{
    if (value == 1.f)
        m_flags |= bits;
    else
        m_flags &= ~bits;
}
}  // namespace Orvell
