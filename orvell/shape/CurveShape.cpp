#include <orvell/shape/CurveShape.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace Orvell
{
CurveShape::CurveShape()
    : ShapeBase(SHAPE_CURVE), m_material(nullptr), m_origin(make_float4(0.f, 0.f, 0.f, 0.f)), m_pendingMaterialId(0)
{
}

void CurveShape::write(StreamBase* stream) const
{
    ShapeBase::write(stream);
    // The material's address names it in the stream, as the material system writes it.
    const u64 material = reinterpret_cast<u64>(m_material);
    const u64 count = m_curves.getSize();
    stream->write(&material, sizeof(material));
    stream->write(&count, sizeof(count));
    if (count > 0)
        stream->write(m_curves.begin(), count * sizeof(Curve));
}

void CurveShape::read(StreamBase* stream, s32 version)
{
    ShapeBase::read(stream, version);
    u64 material = 0, count = 0;
    stream->read(&material, sizeof(material));
    stream->read(&count, sizeof(count));
    // The shape counts its segments in an int.
    OV_ASSERT(count <= u64(INT_MAX), "stored curve segment count out of range", 5);
    if (const DataStream* data = dynamic_cast<const DataStream*>(stream))
        OV_ASSERT(count <= data->getRemaining() / sizeof(Curve), "stored curve segments exceed the stream", 5);

    // Into a scratch list that grows only as segments arrive, then taken over.
    Array<Curve, 0> segments;
    const u64 chunk = (u64(1) << 22) / sizeof(Curve);
    u64 done = 0;
    while (done < count)
    {
        const u64 n = count - done < chunk ? count - done : chunk;
        segments.resize(done + n, true);
        stream->read(&segments[done], n * sizeof(Curve));
        done += n;
    }
    reserve(int(count));
    if (count > 0)
    {
        m_curves.resize(count, false);
        std::memcpy(static_cast<void*>(m_curves.begin()), segments.begin(), count * sizeof(Curve));
    }
    m_material = nullptr;
    m_pendingMaterialId = material;
    // The record holds the stored points only; the scene stream gives their origin after it.
    m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
    computeAabbsForElements();
}

void CurveShape::relink(const RelinkMap& map)
{
    if (m_pendingMaterialId == 0)
        return;
    Node* node = static_cast<Node*>(map.find(m_pendingMaterialId));
    const bool isMaterial =
        node != nullptr && (node->getNodeType() == NODE_MATERIAL_DESC || node->getNodeType() == NODE_MATERIAL);
    m_material = isMaterial ? node : nullptr;
    m_pendingMaterialId = 0;
}

void CurveShape::reserve(int n)
{
    if (n > 0 && u64(n) > m_curves.getCapacity())
        m_curves.resize(u64(n), false);
    m_curves.clear();
}

void CurveShape::addSegment(const float4& p0, const float4& p1, const float4& p2, const float4& p3, float radius,
                            float2 uv)
{
    Curve c;
    const float4* p[4] = {&p0, &p1, &p2, &p3};
    for (int k = 0; k < 4; ++k)
        c.m_controlPoints[k] =
            make_half4(p[k]->x - m_origin.x, p[k]->y - m_origin.y, p[k]->z - m_origin.z, p[k]->w);
    c.m_texcoord[0] = floatToHalf(uv.x);
    c.m_texcoord[1] = floatToHalf(uv.y);
    c.m_radius = floatToHalf(radius);
    c.m_reserved = floatToHalf(0.f);
    m_curves.pushBack(c);
}

void CurveShape::setOrigin(const float4& origin)
{
    OV_ASSERT(m_curves.getSize() == 0, "the origin of a curve shape with segments", 4);
    OV_ASSERT(std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z),
              "curve origin not finite", 5);
    m_origin = make_float4(origin.x, origin.y, origin.z, 0.f);
}

void CurveShape::writeOrigin(StreamBase* stream) const
{
    const float o[3] = {m_origin.x, m_origin.y, m_origin.z};
    stream->write(o, sizeof(o));
}

void CurveShape::readOrigin(StreamBase* stream)
{
    float o[3] = {0.f, 0.f, 0.f};
    stream->read(o, sizeof(o));
    OV_ASSERT(std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2]), "stored curve origin not finite", 5);
    m_origin = make_float4(o[0], o[1], o[2], 0.f);
    computeAabbsForElements();
}

void CurveShape::computeAabbsForElements()
{
    m_aabb.setEmpty();
    m_aabbs.resize(m_curves.getSize());
    for (u64 i = 0; i < m_curves.getSize(); ++i)
    {
        const Curve& c = m_curves[i];
        Aabb& box = m_aabbs[i];
        box.setEmpty();
        for (const half4& h : c.m_controlPoints)
            box.includePoint(make_float4(m_origin.x + halfToFloat(h.x), m_origin.y + halfToFloat(h.y),
                                         m_origin.z + halfToFloat(h.z), halfToFloat(h.w)));
        const float r = halfToFloat(c.m_radius);
        box.m_max = box.m_max + make_float4(r, r, r, r);
        box.m_min = box.m_min - make_float4(r, r, r, r);
        m_aabb.includeAabb(box);
    }
}
}  // namespace Orvell
