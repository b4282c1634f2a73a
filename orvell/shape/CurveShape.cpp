#include <orvell/shape/CurveShape.h>

namespace Orvell
{
CurveShape::CurveShape() : ShapeBase(SHAPE_CURVE), m_material(nullptr) {}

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
        c.m_controlPoints[k] = make_half4(p[k]->x, p[k]->y, p[k]->z, p[k]->w);
    c.m_texcoord[0] = floatToHalf(uv.x);
    c.m_texcoord[1] = floatToHalf(uv.y);
    c.m_radius = floatToHalf(radius);
    c.m_reserved = floatToHalf(0.f);
    m_curves.pushBack(c);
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
            box.includePoint(make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w)));
        const float r = halfToFloat(c.m_radius);
        box.m_max = box.m_max + make_float4(r, r, r, r);
        box.m_min = box.m_min - make_float4(r, r, r, r);
        m_aabb.includeAabb(box);
    }
}
}  // namespace Orvell
