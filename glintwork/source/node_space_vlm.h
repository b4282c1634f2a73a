// The plug-in's node space "brevix.nodespace.vlm": registered with the host at module
// initialisation, released first at module free.
#pragma once

#include <hostsim/core.h>

namespace brevix::glintwork
{
Result<void> RegisterVlmNodeSpace();
void UnregisterVlmNodeSpace();
}  // namespace brevix::glintwork
