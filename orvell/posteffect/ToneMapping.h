#pragma once
// Tone mapping of accumulated radiance: the operator effect (seven operators chosen by
// "tonemapping.type", on the host or on the compute device, with an image reduction for the
// operators that need image statistics) and simple tone mapping (exposure, contrast and an
// optional filmic curve).

#include <orvell/posteffect/PostEffect.h>

namespace cmx
{
template <typename T>
class Buffer;
}

namespace Orvell
{
// Operators, values of "tonemapping.type".
enum ToneMappingType : s32
{
    TM_NONE = 0,
    TM_LINEAR = 1,
    TM_PHOTO_LINEAR = 2,
    TM_AUTO_LINEAR = 3,
    TM_MAX_WHITE = 4,
    TM_REINHARD02 = 5,
    TM_EXPONENTIAL = 6,
};

// The smallest power of two not below n (n >= 1); 0 for 0.
int nextPowerOfTwo(int n);
// a rounded up to a multiple of b.
int roundUp(int a, int b);

// The operator settings; every operator keeps its own parameters while another is chosen.
// Source and destination must have the same size (code 4).
class ToneMappingBase : public PostEffectBase
{
public:
    struct Settings
    {
        s32 m_type = TM_NONE;
        float m_linearScale = 1.f;
        float m_photoSensitivity = 100.f;
        float m_photoExposure = 0.001f;
        float m_photoFstop = 2.8f;
        float m_reinhardPrescale = 1.f;
        float m_reinhardPostscale = 1.2f;
        float m_reinhardBurn = 3.75f;
        float m_expIntensity = 1.f;  // clamped to [0, 1]
        float m_expExposure = 0.f;
    };

    void setParameter(const char* name, const float* value) override;
    const Settings& getSettings() const { return m_settings; }

protected:
    // Source and destination set and of one size, and an operator in 0..6 (code 5).
    void checkApply() const;

    // The chosen operator's constants: k the linear scale, invYw2 and pScale Reinhard's.
    struct Constants
    {
        float m_k = 1.f;
        float m_invYw2 = 0.f;
        float m_pScale = 0.f;
    };
    // The image statistics are asked for only by the operators that use them: meanY the mean
    // luminance of the weighted source, maxChannel its largest colour channel. The display gamma
    // enters only the photographic reference grey.
    Constants computeConstants(float displayGamma, const std::function<float()>& meanY,
                               const std::function<float()>& maxChannel) const;

    Settings m_settings;
};

// The host variant: reads the whole source, maps every pixel, writes the whole destination.
class ToneMappingCpu : public ToneMappingBase
{
public:
    void apply(const PostEffectParams& params) override;
};

// The device variant. Keeps its reduction work buffers from one application to the next.
class ToneMappingGpu : public ToneMappingBase
{
public:
    ~ToneMappingGpu() override;
    void apply(const PostEffectParams& params) override;

    const cmx::Buffer<float4>* getWeightedBuffer() const { return m_weightedBuffer; }
    const cmx::Buffer<float4>* getPartialBuffer() const { return m_partialBuffer; }

private:
    // Sum (or per-channel maximum) of the weighted pixels of the source, on the device.
    float4 reduce(const PostEffectParams& params, const std::string& options, bool maximum, int2 res);

    cmx::Buffer<float4>* m_weightedBuffer = nullptr;
    cmx::Buffer<float4>* m_partialBuffer = nullptr;
};

// ((s - 0.5) * "contrast" + 0.5) * 2^"exposure" on red, green and blue (alpha only scaled), then
// the filmic curve when "tonemap" is set; alpha 1.
class SimpleToneMapping : public PostEffectBase
{
public:
    void setParameter(const char* name, const float* value) override;
    void apply(const PostEffectParams& params) override;

    float getExposure() const { return m_exposure; }
    float getContrast() const { return m_contrast; }
    s32 getApplyToneMap() const { return m_applyToneMap; }

private:
    float m_exposure = 0.f;
    float m_contrast = 1.f;
    s32 m_applyToneMap = 0;
};
}  // namespace Orvell
