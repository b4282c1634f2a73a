#pragma once

// The portal sets of the lights, and the change argument of a property change of a light's
// portal list (keys 0x818 and 0x820): the node-list change (0 attached, 1 detached, the portal
// shape) followed by the scene that the attach or detach call named. Built on the writer's stack;
// valid only during the event.

#include <scenegraph/SceneGraph.h>

namespace vlm {
// The portal sets of environment and sky lights.
constexpr HalvexSG::PropertyKey kEnvironmentPortalsKey = 0x818;
constexpr HalvexSG::PropertyKey kSkyPortalsKey = 0x820;
}  // namespace vlm

struct PortalListChange {
  HalvexSG::NodeListChange change;
  HalvexSG::Node* scene;
};
