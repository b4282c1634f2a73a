#pragma once
// The clear-sky model's published RGB tables, generated at build time from
// orvell/light/data/sky-rgb (3-clause BSD licence, see LICENSE.txt there).
//   datasetRGBn[540 a + 54 (t - 1) + 9 k + i]: channel n's parameter i at elevation control
//     point k for albedo block a (0, 1) and turbidity t (1..10);
//   datasetRGBRadn[60 a + 6 (t - 1) + k]: channel n's radiance control points.

namespace Orvell
{
extern const float datasetRGB1[1080];
extern const float datasetRGB2[1080];
extern const float datasetRGB3[1080];
extern const float datasetRGBRad1[120];
extern const float datasetRGBRad2[120];
extern const float datasetRGBRad3[120];
}  // namespace Orvell
