/*
 * Turns a metal preset number into two RGB colours, one for n and one for k. GetMetalPresetColors
 * either reads the custom vectors or fetches the preset's rows and passes them twice through
 * SpectrumToRgb, which samples the curve at each table wavelength and weighs it with the observer
 * table. The rows are built once, on first use, and shared afterwards; the colours are integrated
 * again on each call.
 */
#include "sceneresources/metalpresets.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace brevix::glintwork
{

namespace
{

// CIE 1964 10 degree standard observer, x-bar, y-bar, z-bar from 300 to 795 nm in 5 nm steps. The
// values from 360 nm on are the CIE's published table (as Debian's colord-data ships it,
// cmf/CIE1964-10deg-XYZ.cmf); below 360 nm the functions are zero to the table's precision.
constexpr std::array<std::array<Float64, 3>, 100> CMF_1964 = {{
  {0, 0, 0}, // 300
  {0, 0, 0}, // 305
  {0, 0, 0}, // 310
  {0, 0, 0}, // 315
  {0, 0, 0}, // 320
  {0, 0, 0}, // 325
  {0, 0, 0}, // 330
  {0, 0, 0}, // 335
  {0, 0, 0}, // 340
  {0, 0, 0}, // 345
  {0, 0, 0}, // 350
  {0, 0, 0}, // 355
  {1.222e-07, 1.3398e-08, 5.35027e-07}, // 360
  {9.1927e-07, 1.0065e-07, 4.0283e-06}, // 365
  {5.9586e-06, 6.511e-07, 2.61437e-05}, // 370
  {3.3266e-05, 3.625e-06, 0.00014622}, // 375
  {0.000159952, 1.7364e-05, 0.000704776}, // 380
  {0.00066244, 7.156e-05, 0.0029278}, // 385
  {0.0023616, 0.0002534, 0.0104822}, // 390
  {0.0072423, 0.0007685, 0.032344}, // 395
  {0.0191097, 0.0020044, 0.0860109}, // 400
  {0.0434, 0.004509, 0.19712}, // 405
  {0.084736, 0.008756, 0.389366}, // 410
  {0.140638, 0.014456, 0.65676}, // 415
  {0.204492, 0.021391, 0.972542}, // 420
  {0.264737, 0.029497, 1.2825}, // 425
  {0.314679, 0.038676, 1.55348}, // 430
  {0.357719, 0.049602, 1.7985}, // 435
  {0.383734, 0.062077, 1.96728}, // 440
  {0.386726, 0.074704, 2.0273}, // 445
  {0.370702, 0.089456, 1.9948}, // 450
  {0.342957, 0.106256, 1.9007}, // 455
  {0.302273, 0.128201, 1.74537}, // 460
  {0.254085, 0.152761, 1.5549}, // 465
  {0.195618, 0.18519, 1.31756}, // 470
  {0.132349, 0.21994, 1.0302}, // 475
  {0.080507, 0.253589, 0.772125}, // 480
  {0.041072, 0.297665, 0.57006}, // 485
  {0.016172, 0.339133, 0.415254}, // 490
  {0.005132, 0.395379, 0.302356}, // 495
  {0.003816, 0.460777, 0.218502}, // 500
  {0.015444, 0.53136, 0.159249}, // 505
  {0.037465, 0.606741, 0.112044}, // 510
  {0.071358, 0.68566, 0.082248}, // 515
  {0.117749, 0.761757, 0.060709}, // 520
  {0.172953, 0.82333, 0.04305}, // 525
  {0.236491, 0.875211, 0.030451}, // 530
  {0.304213, 0.92381, 0.020584}, // 535
  {0.376772, 0.961988, 0.013676}, // 540
  {0.451584, 0.9822, 0.007918}, // 545
  {0.529826, 0.991761, 0.003988}, // 550
  {0.616053, 0.99911, 0.001091}, // 555
  {0.705224, 0.99734, 0.0}, // 560
  {0.793832, 0.98238, 0.0}, // 565
  {0.878655, 0.955552, 0.0}, // 570
  {0.951162, 0.915175, 0.0}, // 575
  {1.01416, 0.868934, 0.0}, // 580
  {1.0743, 0.825623, 0.0}, // 585
  {1.11852, 0.777405, 0.0}, // 590
  {1.1343, 0.720353, 0.0}, // 595
  {1.12399, 0.658341, 0.0}, // 600
  {1.0891, 0.593878, 0.0}, // 605
  {1.03048, 0.527963, 0.0}, // 610
  {0.95074, 0.461834, 0.0}, // 615
  {0.856297, 0.398057, 0.0}, // 620
  {0.75493, 0.339554, 0.0}, // 625
  {0.647467, 0.283493, 0.0}, // 630
  {0.53511, 0.228254, 0.0}, // 635
  {0.431567, 0.179828, 0.0}, // 640
  {0.34369, 0.140211, 0.0}, // 645
  {0.268329, 0.107633, 0.0}, // 650
  {0.2043, 0.081187, 0.0}, // 655
  {0.152568, 0.060281, 0.0}, // 660
  {0.11221, 0.044096, 0.0}, // 665
  {0.0812606, 0.0318004, 0.0}, // 670
  {0.05793, 0.0226017, 0.0}, // 675
  {0.0408508, 0.0159051, 0.0}, // 680
  {0.028623, 0.0111303, 0.0}, // 685
  {0.0199413, 0.0077488, 0.0}, // 690
  {0.013842, 0.0053751, 0.0}, // 695
  {0.00957688, 0.00371774, 0.0}, // 700
  {0.0066052, 0.00256456, 0.0}, // 705
  {0.00455263, 0.00176847, 0.0}, // 710
  {0.0031447, 0.00122239, 0.0}, // 715
  {0.00217496, 0.00084619, 0.0}, // 720
  {0.0015057, 0.00058644, 0.0}, // 725
  {0.00104476, 0.00040741, 0.0}, // 730
  {0.00072745, 0.000284041, 0.0}, // 735
  {0.000508258, 0.00019873, 0.0}, // 740
  {0.00035638, 0.00013955, 0.0}, // 745
  {0.000250969, 9.8428e-05, 0.0}, // 750
  {0.00017773, 6.9819e-05, 0.0}, // 755
  {0.00012639, 4.9737e-05, 0.0}, // 760
  {9.0151e-05, 3.55405e-05, 0.0}, // 765
  {6.45258e-05, 2.5486e-05, 0.0}, // 770
  {4.6339e-05, 1.83384e-05, 0.0}, // 775
  {3.34117e-05, 1.3249e-05, 0.0}, // 780
  {2.4209e-05, 9.6196e-06, 0.0}, // 785
  {1.76115e-05, 7.0128e-06, 0.0}, // 790
  {1.2855e-05, 5.1298e-06, 0.0}, // 795
}};
// The sum of y-bar over the table, the normalisation of the integral.
constexpr Float64 Y_BAR_SUM = 23.332036;

// Preset 8 has no published table matching it (27 rows over 297.5 - 886.2 nm); it keeps the one
// row it is known by, n 2.65 and k 3.34 near 550 nm.
const MetalSample PRESET_8_AT_550[1] = {{550, 2.65, 3.34}};

// Copies the generated tables into vectors at index preset - 1. The order of METAL_PRESET_TABLES
// therefore decides which preset number gets which metal.
std::vector<std::vector<MetalSample>> BuildPresetRows()
{
  std::vector<std::vector<MetalSample>> presets;
  for (const MetalPresetTable& table : METAL_PRESET_TABLES)
    presets.emplace_back(table.rows, table.rows + table.count);
  // Index 7 is preset 8. The single row is a fallback: if the generated table has rows for it,
  // those are used.
  if (presets[7].empty())
    presets[7].assign(std::begin(PRESET_8_AT_550), std::end(PRESET_8_AT_550));
  return presets;
}

// The curve's value at the wavelength: the first row above it and the row before (the first row
// when there is none before), linear between them. Past the last row the curve keeps the last row's
// value (not the first row's, which lies at the other end of the spectrum).
Float64 SampleCurve(const std::vector<MetalSample>& rows, Float64 wavelength, bool extinction)
{
  // One lambda picks the column, so n and k share the same search and interpolation.
  auto value = [extinction](const MetalSample& s) { return extinction ? s.k : s.n; };
  size_t upper = 0;
  // The test is <=, so a wavelength that falls exactly on a row ends with that row as lo and t =
  // 0, which returns its value unchanged. The rows must be sorted by wavelength for this search to
  // work.
  while (upper < rows.size() && rows[upper].wavelength <= wavelength)
    ++upper;
  // Needs at least one row: with an empty vector this test is true at once and back() is
  // undefined. SpectrumToRgb returns early for that case.
  if (upper == rows.size())
    return value(rows.back());
  const MetalSample& hi = rows[upper];
  const MetalSample& lo = rows[upper == 0 ? 0 : upper - 1];
  // With sorted rows this happens when upper is 0, where hi and lo are the same first row.
  // Returning here gives wavelengths before the table the first row's value and avoids dividing by
  // zero.
  if (hi.wavelength == lo.wavelength)
    return value(lo);
  // For example, 552 between rows at 550 and 560 gives t = 0.2, so values 1.0 and 2.0 give 1.2.
  const Float64 t = (wavelength - lo.wavelength) / (hi.wavelength - lo.wavelength);
  return value(lo) + (value(hi) - value(lo)) * t;
}

}  // namespace

const std::vector<MetalSample>& GetMetalPresetRows(Int32 preset)
{
  // The function returns a reference, so the empty answer must outlive the call too. Both statics
  // are initialised once, and the language makes that initialisation thread-safe.
  static const std::vector<MetalSample> none;
  static const std::vector<std::vector<MetalSample>> presets = BuildPresetRows();
  // The range test comes before the subtraction, so 0, negative numbers and 26 all give the empty
  // vector and never index the table.
  return preset >= 1 && preset <= 25 ? presets[static_cast<size_t>(preset - 1)] : none;
}

Vec3 SpectrumToRgb(const std::vector<MetalSample>& rows, bool extinction)
{
  if (rows.empty())
    return Vec3{};
  Float64 x = 0, y = 0, z = 0;
  for (size_t i = 0; i < CMF_1964.size(); ++i)
  {
    // Index 0 samples 300 nm, 50 samples 550 nm and 99 samples 795 nm. The start and step must
    // match the rows of CMF_1964, which stores no wavelengths of its own.
    const Float64 v = SampleCurve(rows, 300.0 + 5.0 * static_cast<Float64>(i), extinction);
    x += v * CMF_1964[i][0];
    y += v * CMF_1964[i][1];
    z += v * CMF_1964[i][2];
  }
  // Dividing by the y-bar sum makes a flat curve keep its level in y: preset 8 has n = 2.65
  // everywhere, so y comes out at about 2.65.
  x /= Y_BAR_SUM;
  y /= Y_BAR_SUM;
  z /= Y_BAR_SUM;
  const Float64 first[3] = {3.240479 * x - 1.53715 * y - 0.498535 * z, -0.969256 * x + 1.875992 * y + 0.041556 * z,
                            0.055648 * x - 0.204043 * y + 1.057311 * z};
  const Float64 second[3] = {2.5623 * x - 1.1661 * y - 0.3962 * z, -1.0215 * x + 1.9778 * y + 0.0437 * z,
                             0.0752 * x - 0.2562 * y + 1.181 * z};
  Vec3 rgb;
  // Each transform is clamped before averaging, so a negative component in one does not pull down
  // the other: -0.2 and 0.4 give 0.2, not 0.1. There is no upper limit, since n and k can well
  // exceed 1.
  for (int c = 0; c < 3; ++c)
    rgb[c] = 0.5 * (std::max(first[c], 0.0) + std::max(second[c], 0.0));
  return rgb;
}

void GetMetalPresetColors(const BaseContainer& data, Int32 layerBase, Int32 preset, Vec3& n, Vec3& k)
{
  // Handled before the row lookup, which has no rows for 26. With a layer base of 1000 the vectors
  // are read from 1158 and 1159; an unset vector gives the default Vec3 and overwrites the
  // caller's value.
  if (preset == 26)
  {
    n = data.GetVector(layerBase + 158, Vec3{});
    k = data.GetVector(layerBase + 159, Vec3{});
    return;
  }
  const std::vector<MetalSample>& rows = GetMetalPresetRows(preset);
  // The caller's n and k act as defaults for an unknown preset, so they should hold usable values
  // before the call.
  if (rows.empty())
    return;
  n = SpectrumToRgb(rows, false);
  k = SpectrumToRgb(rows, true);
}

}  // namespace brevix::glintwork
