/*
 * Maps points between a node's local space and world space, and vectors one way without the
 * translation. Nothing is cached, so a value from a setter counts from the next call.
 */
#include <orvell/shape/TransformNode.h>

namespace Orvell
{
TransformNode::TransformNode(s32 nodeType, const char* name, s32 changeFlags)
    : Observable(nodeType, name, changeFlags),
      m_translation(0.f, 0.f, 0.f, 0.f),
      m_quaternion(0.f, 0.f, 0.f, 1.f),
      m_scale(1.f, 1.f, 1.f, 1.f),
      m_localQuaternion(0.f, 0.f, 0.f, 1.f),
      m_linearMotion(0.f, 0.f, 0.f, 0.f),
      m_angularMotion(0.f, 0.f, 0.f, 0.f),
      m_scaleMotion(0.f, 0.f, 0.f, 0.f)
{
}

float4 TransformNode::transformPoint(const float4& p) const
{
    float4 r = localRotate(p) * m_scale;
    r = qtRotate(m_quaternion, r);
    return r + m_translation;
}

float4 TransformNode::transformVector(const float4& v) const
{
    return qtRotate(m_quaternion, localRotate(v) * m_scale);
}

float4 TransformNode::inverseTransformPoint(const float4& p) const
{
    float4 r = p - m_translation;
    r = qtInvRotate(m_quaternion, r);
    // Needs a scale without zeros: a scale of 2 turns 6 back into 3.
    return localInvRotate(r / m_scale);
}
}  // namespace Orvell
