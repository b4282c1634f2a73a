#pragma once

#include <orvell/light/EnvLightBase.h>
#include <orvell/light/SkyModel.h>

namespace Orvell
{
// Environment light of the analytic clear sky, evaluated per direction (nothing is baked). Its
// parameters are a radiance scale, the turbidity, the ground albedo and the sun direction (y up,
// in the light's frame); the rotation orients the sky. Every change rebuilds the model state and
// the average luminance at once. Directions are sampled cosine-weighted about the normal.
class SkyLight : public EnvLightBase
{
public:
    OV_DECLARE_ALLOCATOR(SkyLight)

    SkyLight();
    ~SkyLight() override;
    SkyLight(const SkyLight&) = delete;
    SkyLight& operator=(const SkyLight&) = delete;

    // Rebuilds the model; returns 0.
    s32 compile() override;
    // Record (592 bytes, also the device record): inverse rotation, sun direction, scale,
    // turbidity, albedo, average, model state.
    void write(StreamBase* stream) const override;
    void read(StreamBase* stream, s32 version) override;

    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    // Scaled RGB sky radiance along `vector` (w 0).
    float4 getRadiance(const float4& position, const float4& vector) const override;
    float getPower(float area) const override;
    // The scale is the x of the intensity.
    void setIntensity(const float4& intensity) override;
    // The sun direction, stored as given.
    void setDirection(const float4& direction) override;
    float4 getAverageRadiance() const override;

    void setTurbidity(float turbidity);
    void setAlbedo(float albedo);
    float getRadianceScale() const { return m_radianceScale; }
    float getTurbidity() const { return m_turbidity; }
    float getAlbedo() const { return m_albedo; }
    const float4& getSunDir() const { return m_sunDir; }
    float getAverage() const { return m_average; }
    const ArHosekSkyModelState* getModel() const { return m_skyModel; }

    // Rebuilds the model state from the parameters and recomputes the average.
    void update();
    // Scale times the mean luminance of the sky over a uniform (theta, phi) grid of 256 x 512
    // directions in the light's frame.
    float computeAverage() const;
    // (zenith angle of d, angle between d and s).
    static float2 getThetaGamma(const float4& d, const float4& s);
    // The device record of the current state.
    SkyMem makeRecord() const;

private:
    float m_radianceScale;
    float m_turbidity;
    float m_albedo;
    float4 m_sunDir;
    ArHosekSkyModelState* m_skyModel;
    float m_average;
};
}  // namespace Orvell
