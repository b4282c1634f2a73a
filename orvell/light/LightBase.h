#pragma once

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/shape/TransformNode.h>

namespace Orvell
{
class RandomNumberGenBase;
class StreamBase;
class ThreadPool;

// Base of every light: its kind, light group, intensity and fall-off type on top of the
// transform, and the interface through which the tracers, the light samplers and the scene
// compilation use it. A light's device record and its scene-stream payload are the same bytes,
// written by `write`.
//
// The sampling operations (sample, samplePosition, getPdf, getRadiance, isSingular, getPower)
// only read the light and may run on several threads at once.
class LightBase : public TransformNode
{
public:
    OV_DECLARE_ALLOCATOR(LightBase)

    explicit LightBase(LightType type);
    ~LightBase() override = default;

    void relink(const RelinkMap& map) override;

    // Chooses a point or direction of the light as seen from `position` and returns the radiance
    // arriving there from it. toLight: vector from `position` to the chosen point (its length is
    // the distance, or a long vector for lights at infinity); pdf: density of the choice in solid
    // angle (1 for singular lights). `normal` is the shading normal at `position`; `epsilon` the
    // offset area lights apply along their own normal. The generator may be null (the C
    // library's generator is used then).
    virtual float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                          RandomNumberGenBase* generator) const = 0;
    // A point of the light's surface with its normal, its density per unit area and the emitted
    // radiance there. Radiance (0, 0, 0, 0) and pdf 0 for lights without a surface.
    virtual float4 samplePosition(float4* point, float4* normal, float* pdf, RandomNumberGenBase* generator) const;
    // The solid-angle density with which `sample` picks `direction` from `position`.
    virtual float getPdf(const float4& normal, const float4& position, const float4& direction) const = 0;
    // Radiance reaching `position` along `vector` from this light; (0, 0, 0, FLT_MAX) here.
    virtual float4 getRadiance(const float4& position, const float4& vector) const;
    virtual bool isSingular() const { return false; }
    virtual bool isEnvLight() const { return false; }
    // Luminance of the emitted power. `area` is pi R^2 with R the scene radius; only lights at
    // infinity and portals use it.
    virtual float getPower(float area) const = 0;
    // Writes the light's settings to the engine log (light category).
    virtual void print() const {}
    virtual void setIntensity(const float4& intensity) { m_intensity = intensity; }
    virtual void setDirection(const float4& direction) { (void)direction; }
    virtual float4 getIntensity() const { return m_intensity; }
    virtual float4 getDirection() const { return make_float4(0.f, 0.f, 0.f, 0.f); }
    // Runs before the scene compilation writes any record; local lights have nothing to do.
    virtual void preprocess(ThreadPool* pool) { (void)pool; }

    s32 getLightType() const { return m_lightType; }
    s32 getGroupId() const { return m_groupId; }
    void setGroupId(s32 group) { m_groupId = group; }
    s32 getFallOffType() const { return m_fallOffType; }
    void setFallOffType(s32 type) { m_fallOffType = type; }

protected:
    // (type, light group, 0, 0) and zero data words.
    LightMem makeRecord() const;

    s32 m_lightType;
    s32 m_groupId;
    float4 m_intensity;
    s32 m_fallOffType;
};
}  // namespace Orvell
