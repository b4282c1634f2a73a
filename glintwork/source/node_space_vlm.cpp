#include "node_space_vlm.h"

namespace brevix::glintwork
{

// The node space enters the host's material node spaces together with the node framework; until
// then there is nothing to register or release.
Result<void> RegisterVlmNodeSpace() { return OK(); }
void UnregisterVlmNodeSpace() {}

}  // namespace brevix::glintwork
