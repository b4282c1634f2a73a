// The objects of one context, so that deleting an object can find the lists that refer to it.
// Every node made by CreateObjectNode and its context share one index (internal key -14); it
// goes with the last of them.
#pragma once

#include <memory>
#include <unordered_set>

#include "PropertyTypes.h"

namespace vlm {

// Internal key of the shared index (-14).
constexpr HalvexSG::PropertyKey kObjectIndexKey = 0xFFFFFFF2u;

struct HxObjectIndex {
  Node* context = nullptr;             // null once the context node is gone
  std::unordered_set<Node*> objects;  // the living objects of the context, the context excluded
};
using HxObjectIndexRef = std::shared_ptr<HxObjectIndex>;

// The index of a context, made (and stored in the context) when it has none yet.
HxObjectIndexRef ContextObjectIndex(Node* context);

// The index a node shares, or null (nodes not made by CreateObjectNode, and contexts that made
// none, have none).
HxObjectIndexRef FindObjectIndex(Node* node);

}  // namespace vlm
