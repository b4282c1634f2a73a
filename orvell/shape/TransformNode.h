#pragma once

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Base of every object placed in the scene (shapes, lights, volumes): a translation, a rotation
// quaternion and a per-axis scale, plus motion vectors for motion blur that the subclasses that
// use them initialise (zero vectors here). Shapes also take a local rotation, a turn of their own
// axes before the scale, so that any affine placement (a shear, a scale across turned axes) is
// theirs: local rotation, scale, rotation, translation; it is the identity unless set. Setters store values as given and notify nobody; the
// caller notifies the observers afterwards.
class TransformNode : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(TransformNode)

    TransformNode(s32 nodeType, const char* name, s32 changeFlags);
    ~TransformNode() override = default;

    const float4& getTranslation() const { return m_translation; }
    void setTranslation(const float4& v) { m_translation = v; }
    const Quaternion& getRotation() const { return m_quaternion; }
    void setRotation(const Quaternion& q) { m_quaternion = q; }
    const float4& getScale() const { return m_scale; }
    void setScale(const float4& v) { m_scale = v; }
    const Quaternion& getLocalRotation() const { return m_localQuaternion; }
    void setLocalRotation(const Quaternion& q) { m_localQuaternion = q; }
    // Whether the local rotation turns anything: its vector part is not zero (bit for bit).
    bool hasLocalRotation() const
    {
        return !(m_localQuaternion.x == 0.f && m_localQuaternion.y == 0.f && m_localQuaternion.z == 0.f);
    }
    // The local rotation applied to v, or v itself (unchanged) where it is the identity.
    float4 localRotate(const float4& v) const { return hasLocalRotation() ? qtRotate(m_localQuaternion, v) : v; }
    float4 localInvRotate(const float4& v) const
    {
        return hasLocalRotation() ? qtInvRotate(m_localQuaternion, v) : v;
    }
    const float4& getLinearMotion() const { return m_linearMotion; }
    void setLinearMotion(const float4& v) { m_linearMotion = v; }
    const float4& getAngularMotion() const { return m_angularMotion; }
    void setAngularMotion(const float4& v) { m_angularMotion = v; }
    const float4& getScaleMotion() const { return m_scaleMotion; }
    void setScaleMotion(const float4& v) { m_scaleMotion = v; }

    // Local to world: local rotation, scale, rotation, translation (the quaternions are used as
    // they are).
    virtual float4 transformPoint(const float4& p) const;
    // World to local: the inverse steps in reverse order.
    virtual float4 inverseTransformPoint(const float4& p) const;
    // The linear part alone (local rotation, scale, rotation): a vector of local space in world
    // space's axes.
    float4 transformVector(const float4& v) const;

protected:
    float4 m_translation;
    Quaternion m_quaternion;
    float4 m_scale;
    Quaternion m_localQuaternion;
    float4 m_linearMotion;
    float4 m_angularMotion;
    float4 m_scaleMotion;
};
}  // namespace Orvell
