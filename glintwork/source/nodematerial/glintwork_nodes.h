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
// The operations of the two types as the host's data-type registry calls them: a value is one zero
// byte; equality is identity (a value equals only itself, not a copy); ordering and hashing are not
// supported (a debug stop "Stop", then 0); the text is "nullptr" without a value, else the host's
// generic text; the conversion slot answers the host's not-implemented error.
const CustomTypeOperations& DisplacementTypeOperations();
const CustomTypeOperations& VolumeTypeOperations();

// Registers both types with their operations in the host's data-type registry; on failure nothing
// stays registered.
Result<void> RegisterRenderDataTypes();
void UnregisterRenderDataTypes();
}  // namespace brevix::glintwork
