/*
 * Gives the fallback behaviour of a light whose class overrides nothing: no surface to sample, no
 * radiance along a ray, and a record that holds just its kind and group.
 */
#include <orvell/light/LightBase.h>

#include <cfloat>
#include <cstring>

namespace Orvell
{
LightBase::LightBase(LightType type)
    : TransformNode(NODE_LIGHT, "", CHANGE_LIGHT),
      m_lightType(type),
      m_groupId(-1),
      m_intensity(4.f, 4.f, 4.f, 4.f),
      m_fallOffType(1)
{
}

void LightBase::relink(const RelinkMap& map) { (void)map; }

float4 LightBase::samplePosition(float4* point, float4* normal, float* pdf, RandomNumberGenBase* generator) const
{
    (void)point;
    (void)normal;
    (void)generator;
    *pdf = 0.f;
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

float4 LightBase::getRadiance(const float4& position, const float4& vector) const
{
    (void)position;
    (void)vector;
    return make_float4(0.f, 0.f, 0.f, FLT_MAX);
}

LightMem LightBase::makeRecord() const
{
    LightMem m;
    // Clears the whole record first, so data words a derived light leaves alone go out as zeros.
    std::memset(static_cast<void*>(&m), 0, sizeof(m));
    m.m_type = int4{m_lightType, m_groupId, 0, 0};
    return m;
}
}  // namespace Orvell
