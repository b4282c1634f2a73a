// Render data types of node materials: displacement and volume, empty value types that mark the
// ports carrying them.
#pragma once

#include <hostsim/core.h>

namespace brevix
{
struct DisplacementType
{
};
struct VolumeType
{
};
}  // namespace brevix

namespace brevix::glintwork
{
// Registers both types in the host's data-type registry; on failure nothing stays registered.
Result<void> RegisterRenderDataTypes();
void UnregisterRenderDataTypes();
}  // namespace brevix::glintwork
