#pragma once
// Host side of the analytic clear-sky model: building the RGB model state from the published
// tables. The radiance of a state is evaluated by the shared text (SkyKernel.h), on the host and
// on the device alike.

#include <orvell/ClKernels/host/SkyKernel.h>

namespace Orvell
{
// The model's valid ranges; the state creation limits its inputs to them.
constexpr float SKY_TURBIDITY_MIN = 1.f;
constexpr float SKY_TURBIDITY_MAX = 10.f;

// A new RGB model state (C heap, 544 bytes; free it with free()), null when out of memory.
// Turbidity is limited to [1, 10], albedo to [0, 1] and the solar elevation (radians) to
// [0, pi/2], the ranges the tables cover; NaN inputs count as the lower bound.
ArHosekSkyModelState* arhosek_rgb_skymodel_state_create(float turbidity, float albedo, float elevation);

// The nine parameters of one channel's configuration table for the given conditions.
void ArHosekSkyModel_ConfigurationFromDataset(const float* dataset, float* config, float turbidity, float albedo,
                                              float elevation);
// One channel's radiance scale from its radiance table.
float ArHosekSkyModel_RadianceFromDataset(const float* dataset, float turbidity, float albedo, float elevation);

using cl::ArHosekSkyModel_GetRadianceInternal;
using cl::arhosek_tristim_skymodel_radiance;
}  // namespace Orvell
