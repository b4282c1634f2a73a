// Deletion of API objects. An object is deleted in three steps:
//
//   1. the node-deleted listeners hear of it; a refusal ends the deletion here and nothing has
//      changed (the object stays where it was, in every list that holds it);
//   2. the object leaves every list and setting that refers to it, in any context (scene members,
//      light portals, the context's current scene, AOV slots and post-effect list, material-node
//      inputs, a scene's camera, background image and override lights, a shape's or curve's
//      material, volume material, displacement material and volume, a mesh's per-face materials,
//      an instance's base shape, an environment light's image, a volume's grids), each removal
//      announced as a detach or as storing null would be; shapes that wore a deleted material
//      render with the default material. Only the objects that may hold it are visited (the notes
//      of LinkIndex.h), so a deletion costs in proportion to the links of the object, not to
//      the size of its context;
//   3. the node is destroyed; then the nodes the library made on its behalf, which no client can
//      delete, follow it: a material node's implicit constant nodes and a standard material's
//      component nodes.
//
// A deleted context leaves its remaining objects without an owning context (key -5 becomes null),
// so that no later call on them reaches the freed context.
#pragma once

#include <scenegraph/SceneGraph.h>

#include "PropertyTypes.h"

namespace vlm {

// Deletes `node` from `graph` as described above. A node the graph does not hold is ignored. When
// a node-deleted listener refuses, its exception passes and the node stays. A following node
// whose deletion is refused stays in the graph (the failure is not reported: the object itself
// is gone). Runs with the graph's notifications on, as every export does.
void DeleteObjectNode(HalvexSG::SceneGraph& graph, Node* node);

// Whether two objects belong to one context (one scene graph). Links between objects are made
// only within a context, except for a scene's camera (the plug-in module sets cameras made in
// another context; the engine scene holds a reference of its own to the camera it wears); a
// deletion clears that link as well. An image or a light belongs to its own context's engine (its
// texture to that engine's texture system), so no other context may wear it.
bool SameContext(Node* a, Node* b);

// Refuses a link from `holder` to `target` (null passes) when they belong to different contexts:
// HxException VLM_ERROR_INVALID_PARAMETER "different context ptr", naming `holder`.
void CheckSameContext(Node* holder, Node* target);

}  // namespace vlm
