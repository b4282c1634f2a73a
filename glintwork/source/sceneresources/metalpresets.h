// The conductor presets of the classic material's reflectance layers: the colours of a metal's
// refractive index n and extinction k, each the spectral curve integrated against the CIE 1964 10
// degree colour-matching functions and taken to linear RGB.
#pragma once

#include <hostsim/document.h>

#include <vector>

namespace brevix::glintwork
{

// One sample of a metal's optical constants.
struct MetalSample
{
  Float64 wavelength;  // nm
  Float64 n;
  Float64 k;
};

// The published tables of optical constants of presets 1 .. 25, generated at build time from
// data/metal-nk (index preset - 1; a preset without a table has no rows here).
struct MetalPresetTable
{
  const MetalSample* rows;
  size_t count;
};
extern const MetalPresetTable METAL_PRESET_TABLES[25];

// The rows of preset 1 .. 25, sorted by wavelength: the preset's published table, or for a preset
// without one (8) the single row it is known by at 550 nm, a flat spectrum. Empty for any other
// preset.
const std::vector<MetalSample>& GetMetalPresetRows(Int32 preset);

// The colour of the spectral curve of n (or k) of the rows: the curve sampled from 300 to 795 nm
// in 5 nm steps (linear between the neighbouring rows, the end rows' values beyond them), weighed with the colour-matching functions,
// normalised by the sum of y-bar, then the average of two XYZ-to-linear-RGB transforms with each
// component clamped at 0. No rows: black.
Vec3 SpectrumToRgb(const std::vector<MetalSample>& rows, bool extinction);

// The two colours of a reflectance layer's conductor preset: presets 1 .. 25 from their rows,
// 26 (custom) from the layer's vectors (base + 158 for n, base + 159 for k); any other preset
// leaves n and k as they are.
void GetMetalPresetColors(const BaseContainer& data, Int32 layerBase, Int32 preset, Vec3& n, Vec3& k);

}  // namespace brevix::glintwork
