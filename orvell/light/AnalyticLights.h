#pragma once

#include <orvell/light/LightBase.h>

namespace Orvell
{
// Radiates from its translation in every direction with radiant intensity I.
class PointLight : public LightBase
{
public:
    OV_DECLARE_ALLOCATOR(PointLight)

    PointLight();
    ~PointLight() override = default;

    // Record: the light record (position in m_data[0], intensity in m_data[1]), then the
    // fall-off type (116 bytes).
    void write(StreamBase* stream) const override;
    void read(StreamBase* stream, s32 version) override;
    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    bool isSingular() const override { return true; }
    // luminance(4 pi I).
    float getPower(float area) const override;
    void print() const override;
};

// Radiates from its translation into a cone about its axis with a smooth edge.
class SpotLight : public LightBase
{
public:
    OV_DECLARE_ALLOCATOR(SpotLight)

    static constexpr float UNSET_CONE_COSINE = 1.4137167f;

    SpotLight();
    ~SpotLight() override = default;

    // Record: the light record (position, intensity, world axis, (inner, outer cosine, 0, 0)),
    // then the fall-off type (116 bytes).
    void write(StreamBase* stream) const override;
    void read(StreamBase* stream, s32 version) override;
    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    // Never asked of a singular light: fails the assertion "not implemented" (code 5).
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    bool isSingular() const override { return true; }
    float getPower(float area) const override;
    void print() const override;
    // The axis in the light's frame, stored as given.
    void setDirection(const float4& direction) override { m_direction = direction; }
    // The axis rotated into the world.
    float4 getDirection() const override;

    // The larger cosine becomes the inner one.
    void setConeCosines(float a, float b);
    float getFallOff(float c) const;
    float getAverageConeCosine() const { return 0.5f * (m_cosInner + m_cosOuter); }
    float getCosInner() const { return m_cosInner; }
    float getCosOuter() const { return m_cosOuter; }

protected:
    float4 m_direction;
    float m_cosInner;
    float m_cosOuter;
};

// Light from infinitely far away. The translation is the vector from the scene towards the
// light (in the light's frame); a softness angle spreads it over a cone for soft shadows.
class DirectionalLight : public LightBase
{
public:
    OV_DECLARE_ALLOCATOR(DirectionalLight)

    static constexpr float DEFAULT_SOFTNESS = 0.008726647f;

    DirectionalLight();
    ~DirectionalLight() override = default;

    // Record: the light record ((world direction towards the light, softness), intensity), 112 bytes.
    void write(StreamBase* stream) const override;
    void read(StreamBase* stream, s32 version) override;
    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    float4 getRadiance(const float4& position, const float4& vector) const override;
    bool isSingular() const override { return true; }
    // luminance(I area).
    float getPower(float area) const override;
    void print() const override;
    // The direction of travel; the translation becomes its negation.
    void setDirection(const float4& direction) override { m_translation = -direction; }

    void setSoftnessAngle(float angle) { m_softnessAngle = angle; }
    float getSoftnessAngle() const { return m_softnessAngle; }

protected:
    // World direction towards the light, the translation's length.
    float4 getWorldDirection() const { return qtRotate(m_quaternion, m_translation); }

    float m_softnessAngle;
};
}  // namespace Orvell
