#pragma once

#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Rec. 601 luma weights.
inline float luminance(const float4& c) { return dot3F4(make_float4(0.299f, 0.587f, 0.114f, 0.f), c); }

// Spectral exitance of a black body (Planck's law), T in kelvin, lambda in nanometres.
double planck(double T, float lambda);

// XYZ of a black body of temperature T, integrated over the CIE 1931 2-degree observer
// (380 nm to 780 nm in 5 nm steps). Absolute, not normalised.
float4 blackBodyToXyz(double T);

// XYZ to linear sRGB (D65), w = 0.
inline float4 xyzToSrgb(const float4& c)
{
    return make_float4(3.2406f * c.x - 1.5372f * c.y - 0.4986f * c.z, -0.9689f * c.x + 1.8758f * c.y + 0.0415f * c.z,
                       0.0557f * c.x - 0.2040f * c.y + 1.0570f * c.z, 0.f);
}

// XYZ to CIE 1931 RGB (equal-energy white), w = 0.
inline float4 xyzToCieRgb(const float4& c)
{
    return make_float4(2.3655f * c.x - 0.8971f * c.y - 0.4683f * c.z, -0.5151f * c.x + 1.4264f * c.y + 0.0887f * c.z,
                       0.0052f * c.x - 0.0144f * c.y + 1.0089f * c.z, 0.f);
}

// Linear sRGB of a black body of temperature T kelvin; absolute values (callers normalise),
// negative components clamped to 0, w = 0.
float4 kelvinToRgb(float T);

// RGB-to-XYZ matrix of the RGB space with the given chromaticities (x, y).
Matrix3x3 calcMatrixRgb2Xyz(const float2& red, const float2& green, const float2& blue, const float2& white);

// XYZ-to-RGB matrix; the white point is first moved strictly inside the primaries' triangle.
Matrix3x3 calcMatrixXyz2Rgb(const float2& red, const float2& green, const float2& blue, const float2& white);

// The colour-matching table: 81 rows from 380 nm to 780 nm, {x, y, z} per row.
constexpr int CIE_TABLE_SIZE = 81;
const double (*getCie1931Table())[3];
}  // namespace Orvell
