#pragma once
// The host build of the sky text: the model state, the channel radiances and the sky light's
// record, in namespace Orvell::cl.

#include <orvell/ClKernels/host/LightKernel.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/Sky.cl>
}  // namespace cl

typedef cl::ArHosekSkyModelState ArHosekSkyModelState;
typedef cl::SkyMem SkyMem;

// The state and the record are copied byte for byte between host and device.
static_assert(sizeof(ArHosekSkyModelState) == 544, "sky model state size");
static_assert(alignof(ArHosekSkyModelState) == 4, "sky model state alignment");
static_assert(offsetof(ArHosekSkyModelState, configs) == 0, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, radiances) == 396, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, turbidity) == 440, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, solar_radius) == 444, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, emission_correction_factor_sky) == 448, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, emission_correction_factor_sun) == 492, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, albedo) == 536, "sky model state layout");
static_assert(offsetof(ArHosekSkyModelState, elevation) == 540, "sky model state layout");

static_assert(sizeof(SkyMem) == 592, "sky record size");
static_assert(alignof(SkyMem) == 16, "sky record alignment");
static_assert(offsetof(SkyMem, m_quaternion) == SKY_QUATERNION_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_sunDir) == SKY_SUNDIR_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_scale) == SKY_SCALE_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_turbidity) == SKY_TURBIDITY_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_albedo) == SKY_ALBEDO_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_average) == SKY_AVERAGE_OFFSET, "sky record layout");
static_assert(offsetof(SkyMem, m_model) == SKY_MODEL_OFFSET, "sky record layout");
}  // namespace Orvell
