#pragma once
// The small post effects: box down-sampling, display gamma, normalization of accumulated
// samples, shadow opacity of the shadow-catcher AOV, and solid rectangles (device-share
// boundaries); plus the per-pixel gamma function shared with the rest of the engine.

#include <orvell/posteffect/PostEffect.h>

namespace Orvell
{
// (r^(1/gamma), g^(1/gamma), b^(1/gamma), a); gamma 1.0 returns the pixel unchanged.
float4 applyGamma(float gamma, float4 rgba);

// Box down-sampling by an integer factor ("downsample.scale", at least 1).
class DownSamplerGpu : public PostEffectBase
{
public:
    void setParameter(const char* name, const float* value) override;
    void apply(const PostEffectParams& params) override;
    int getScale() const { return m_scale; }

private:
    s32 m_scale = 1;
};

// Display gamma from the apply parameters.
class GammaCorrectionFilterGpu : public PostEffectBase
{
public:
    void apply(const PostEffectParams& params) override;
};

// Sums of samples to averages; sparse 4 x 4 blocks take their block average; the variance
// AOV (m_aovIndex 14) becomes the difference of its two running means.
class NormalizationFilterGpu : public PostEffectBase
{
public:
    static constexpr int kAovDepth = 7;
    static constexpr int kAovVariance = 14;

    void apply(const PostEffectParams& params) override;
};

// Shadow-catcher AOV to a grey shadow opacity.
class NormalizationFilterShadow : public PostEffectBase
{
public:
    static constexpr int kAovShadowCatcher = 11;

    void apply(const PostEffectParams& params) override;
};

// Fills a rectangle of the destination with one colour ("offset" and "dim" take two 32-bit
// integers through the value pointer, "color" four floats). It has no source.
class RenderLine : public PostEffectBase
{
public:
    void setParameter(const char* name, const float* value) override;
    void apply(const PostEffectParams& params) override;

private:
    int2 m_offset{0, 0};
    int2 m_dim{0, 0};
    float4 m_color{0.f};
};
}  // namespace Orvell
