#pragma once
// Bloom (a soft glow around the bright parts of the image, on the compute device) and the
// colour-space effect (white balance and gamut conversion, on the device and on the host).

#include <orvell/posteffect/PostEffect.h>

namespace Orvell
{
// Colour temperature, in kelvin, of the white a new colour-space effect makes neutral.
constexpr float ORVELL_POSTEFFECT_DEFAULT_WHITE_BALANCE_COLOR_TEMPERATURE = 6500.f;

// CIE xy chromaticities of the red, green and blue primaries of an RGB space.
struct ColorSpacePrimaries
{
    float2 m_red, m_green, m_blue;
};

constexpr int NUM_COLOR_SPACES = 4;
// 0 sRGB (BT.709), 1 Adobe RGB (1998), 2 BT.2020, 3 DCI-P3.
extern const ColorSpacePrimaries kColorSpacePrimaries[NUM_COLOR_SPACES];

// The D65 white (x, y).
constexpr float D65_WHITE_X = 0.3127f;
constexpr float D65_WHITE_Y = 0.329f;

// Adds a Gaussian glow built from the pixels whose largest colour channel reaches "threshold",
// of radius "radius" times the image width, scaled by "weight". Source and destination must be
// device frame buffers of the same size.
class BloomFilter : public PostEffectBase
{
public:
    void setParameter(const char* name, const float* value) override;
    void apply(const PostEffectParams& params) override;

    float getRadius() const { return m_radius; }
    float getThreshold() const { return m_threshold; }
    float getWeight() const { return m_weight; }

private:
    float m_radius = 0.1f;
    float m_threshold = 1.f;
    float m_weight = 0.1f;
};

// Treats the source as linear sRGB and converts it to the RGB space "colorspace" (an index of
// kColorSpacePrimaries) whose white is the chromaticity of the colour "whitergb", which thus
// comes out neutral.
class ColorSpaceFilterGpu : public PostEffectBase
{
public:
    ColorSpaceFilterGpu();

    // "colorspace" outside 0..3 is refused (code 4) and changes nothing.
    void setParameter(const char* name, const float* value) override;
    void apply(const PostEffectParams& params) override;

    int getColorSpace() const { return m_colorSpace; }
    float2 getWhite() const { return m_white; }
    const Matrix3x3& getRgbToXyz() const { return m_rgb2xyz; }
    // The XYZ-to-RGB matrix of the current colour space and white.
    Matrix3x3 xyzToRgb() const;

private:
    // xy chromaticity of m_rgb2xyz * rgb.
    float2 chromaticityOf(const float4& rgb) const;

    int m_colorSpace = 0;
    float2 m_white{D65_WHITE_X, D65_WHITE_Y};
    Matrix3x3 m_rgb2xyz;
};
}  // namespace Orvell
