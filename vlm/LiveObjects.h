#pragma once

// The objects of every context that are alive, by handle: every scene graph the library makes
// reports its nodes here (a node is listed when its graph takes it and unlisted before it is
// destroyed, whoever destroys it). The export frame asks before it reads anything behind a
// handle, so that a handle of a deleted object (or any other pointer) is refused instead of
// read. A handle is its node's address: once the memory of a deleted node serves a new node,
// the old handle names the new object.

#include <memory>

#include <scenegraph/SceneGraph.h>

namespace vlm {

// The process-wide list, for the scene graphs the library makes. Safe to use from any thread.
std::shared_ptr<HalvexSG::INodeRegistry> LiveObjectRegistry();

// Whether `handle` is the handle of a living object (a hash lookup under a shared lock).
bool IsLiveObject(const void* handle);

}  // namespace vlm
