#pragma once
// Pixel reconstruction filters. Camera rays take their sub-pixel offsets from a distribution
// shaped like the filter (importance sampling of the filter), so every sample keeps weight 1.
// ImageFilter tabulates the filter into a two-dimensional piecewise-constant distribution
// whose packed tables the device copies unchanged.

#include <orvell/material/ShaderNodeTypes.h>  // ImageFilterType, shared with the kernels (Types.cl)
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{

// The filter settings of the render options.
struct ImageFilterDesc
{
    float m_radius = 1.0f;  // half width of the square support, in pixels
    float m_param1 = 0.0f;  // Gaussian alpha, Mitchell B, Lanczos tau
    float m_param2 = 0.0f;  // Mitchell C
    u32 m_type = IF_NONE;

    // 1 for IF_NONE, else m_radius; an unknown type raises "not implemented" (code 5).
    float getRadius() const;
    // The filter at offset p (pixels from the pixel centre).
    float evaluate(float2 p) const;
    float evaluateOrOne(float2 p) const;
    // Same type, radius and the parameters the type reads (compared with ==).
    bool equals(const ImageFilterDesc& other) const;
    // The type's default radius and parameters; a type above 6 raises code 0.
    void setDefaults();
    bool hasNegativeLobes() const;
    // Sum of the filter over the integer pixel positions within the radius of c.
    float totalWeight(float2 c) const;
};
static_assert(sizeof(ImageFilterDesc) == 16, "ImageFilterDesc layout");

float boxFilter();
float triangleFilter(float r, float x, float y);
float gaussianFilter(float r, float alpha, float x, float y);
float mitchellFilter(float r, float b, float c, float x, float y);
float lanczosFilter(float r, float tau, float x, float y);
float blackmanHarrisFilter(float r, float x, float y);

float gaussian1D(float alpha, float d, float e);
float mitchell1D(float b, float c, float t);
float lanczos1D(float tau, float t);
float blackmanHarris1D(float t);

class ImageFilter : public ImageFilterDesc
{
public:
    // Copies the settings and tabulates the filter over n x n cells (n >= 1, else code 4).
    void setup(const ImageFilterDesc& desc, int n);
    // A sub-pixel offset in [-r, r]^2 for two numbers in [0, 1); (0, 0) for radius 0.
    float2 sample(float u0, float u1) const;

    int getResolution() const { return m_resolution; }
    // n densities over the rows, then their n + 1 cumulative values.
    const Array<float>& getMarginal() const { return m_marginal; }
    // For each row at i * (2n + 1): n densities over the columns, then n + 1 cumulative values.
    const Array<float>& getConditional() const { return m_conditional; }

    // One packed row of n densities and n + 1 cumulative values: the position in [0, 1], the
    // density there and the cell index.
    static float sampleContinuous(const float* table, int n, float u, float* density, int* index);

private:
    void buildTables();

    int m_resolution = 0;
    Array<float> m_marginal{0};
    Array<float> m_conditional{0};
};
}  // namespace Orvell
