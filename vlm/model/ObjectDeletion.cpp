#include "model/ObjectDeletion.h"

#include <cstdint>
#include <vector>

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/PortalListChange.h"
#include "material/MaterialNodes.h"

namespace vlm {
namespace {

using Key = HalvexSG::PropertyKey;

constexpr Key kSceneSets[] = {VLM_SCENE_SHAPE_LIST, VLM_SCENE_LIGHT_LIST, VLM_SCENE_HETEROVOLUME_LIST,
                              VLM_SCENE_CURVE_LIST};

bool Holds(Node* node, Key key) {
  try {
    node->GetPropertyObject(key);
    return true;
  } catch (const HalvexSG::property_not_found_error&) {
    return false;
  }
}

// Announces a removal. The listeners have accepted the deletion already, so no failure of theirs
// stops it: the object is gone from the list either way, as after a detach whose announcement
// failed.
template <class Change>
void Announce(Node* holder, Key key, Change* change) noexcept {
  try {
    holder->NotifyPropertyChanged(key, change);
  } catch (...) {
  }
}

// A scene of the graph that has `light` attached, for the portal change record; null if none.
Node* SceneOfLight(const HalvexSG::SceneGraph& graph, Node* light) {
  for (Node* node : graph.GetNodes()) {
    if (node->GetType() == NodeTypes::Scene && node->GetProperty<NodeSet>(VLM_SCENE_LIGHT_LIST).count(light)) {
      return node;
    }
  }
  return nullptr;
}

void RemoveFromSet(Node* holder, Key key, Node* object) {
  if (holder->GetProperty<NodeSet>(key).erase(object) != 0) {
    HalvexSG::NodeListChange change(1, object);
    Announce(holder, key, &change);
  }
}

void RemoveFromPortals(const HalvexSG::SceneGraph& graph, Node* light, Key key, Node* object) {
  if (light->GetProperty<NodeSet>(key).erase(object) != 0) {
    PortalListChange change{HalvexSG::NodeListChange(1, object), SceneOfLight(graph, light)};
    Announce(light, key, &change);
  }
}

// Node-valued inputs of a material node that hold `object` become null; the object also leaves
// the node's implicit nodes and, on a standard material, its component map.
void RemoveFromMaterialInputs(Node* material, Node* object) {
  const std::uint64_t hash = HalvexSG::TypeHashOf<NodeRef>();
  std::vector<Key> inputs;
  for (std::uint64_t i = 0; i < material->GetPropertyCount(); ++i) {
    const Key key = material->GetPropertyKeyAt(i);
    if (key >= 0x80000000u || key == kMaterialSystemKey || key == HxKey::ObjectName) {
      continue;  // internal keys, the material system, the name
    }
    if (material->GetPropertyObject(key).GetTypeHash() == hash && material->GetProperty<NodeRef>(key) == object) {
      inputs.push_back(key);
    }
  }
  for (Key key : inputs) {
    material->GetProperty<NodeRef>(key) = nullptr;
    material->GetPropertyObject(key).SetDirty();
    Announce(material, key, static_cast<void*>(nullptr));
  }
  material->GetProperty<NodeSet>(HxKey::OwnedInputNodes).erase(object);
  if (Holds(material, kStandardComponentsKey)) {
    for (auto& entry : material->GetProperty<StandardComponentMap>(kStandardComponentsKey)) {
      if (entry.second == object) {
        entry.second = nullptr;
      }
    }
  }
}

// The context's current scene, AOV slots and post-effect list.
void RemoveFromContext(Node* context, Node* object) {
  if (context->GetProperty<NodeRef>(HxKey::Scene) == object) {
    context->GetProperty<NodeRef>(HxKey::Scene) = nullptr;
    context->GetPropertyObject(HxKey::Scene).SetDirty();
    Announce(context, HxKey::Scene, static_cast<void*>(nullptr));
  }
  NodeVector& aovs = context->GetProperty<NodeVector>(HxKey::AovFrameBuffers);
  for (std::size_t i = 0; i < aovs.size(); ++i) {
    if (aovs[i] == object) {
      aovs[i] = nullptr;
      std::uint32_t aov = static_cast<std::uint32_t>(i);
      Announce(context, HxKey::AovFrameBuffers, &aov);
    }
  }
  NodeList& effects = context->GetProperty<NodeList>(HxKey::PostEffects);
  for (auto it = effects.begin(); it != effects.end();) {
    if (*it == object) {
      it = effects.erase(it);
      HalvexSG::NodeListChange change(1, object);
      Announce(context, HxKey::PostEffects, &change);
    } else {
      ++it;
    }
  }
}

void Unlink(const HalvexSG::SceneGraph& graph, Node* object) {
  // Listeners run inside the loop and may create or delete nodes: walk a snapshot, skipping what
  // has gone meanwhile.
  for (Node* holder : graph.GetNodes()) {
    if (holder == object || !graph.ContainsNode(holder)) {
      continue;
    }
    switch (holder->GetType()) {
      case NodeTypes::Context:
        RemoveFromContext(holder, object);
        break;
      case NodeTypes::Scene:
        for (Key key : kSceneSets) {
          RemoveFromSet(holder, key, object);
        }
        break;
      case NodeTypes::EnvironmentLight:
        RemoveFromPortals(graph, holder, kEnvironmentPortalsKey, object);
        break;
      case NodeTypes::SkyLight:
        RemoveFromPortals(graph, holder, kSkyPortalsKey, object);
        break;
      case NodeTypes::MaterialNode:
        RemoveFromMaterialInputs(holder, object);
        break;
      default:
        break;
    }
  }
}

// The nodes the library made for `node`: a material node's implicit constant nodes and, on a
// standard material, its components (the standard material itself is one of them).
std::vector<Node*> MadeOnBehalfOf(Node* node) {
  std::vector<Node*> made;
  if (node->GetType() != NodeTypes::MaterialNode) {
    return made;
  }
  for (Node* implicit : node->GetProperty<NodeSet>(HxKey::OwnedInputNodes)) {
    made.push_back(implicit);
  }
  if (Holds(node, kStandardComponentsKey)) {
    for (const auto& entry : node->GetProperty<StandardComponentMap>(kStandardComponentsKey)) {
      Node* component = AsNode(entry.second);
      if (component != nullptr && component != node) {
        made.push_back(component);
      }
    }
  }
  return made;
}

// A deleted context's objects no longer have an owning context (bookkeeping, not announced).
void ForgetContext(const HalvexSG::SceneGraph& graph, Node* context) {
  for (Node* object : graph.GetNodes()) {
    HalvexSG::IProperty* owner = nullptr;
    try {
      owner = &object->GetPropertyObject(HxKey::Context);
    } catch (const HalvexSG::property_not_found_error&) {
      continue;
    }
    if (owner->GetTypeHash() == HalvexSG::TypeHashOf<NodeRef>() &&
        object->GetProperty<NodeRef>(HxKey::Context) == context) {
      object->GetProperty<NodeRef>(HxKey::Context) = nullptr;
    }
  }
}

const HalvexSG::SceneGraph* GraphOf(Node* node) {
  if (!Holds(node, HxKey::SceneGraph)) {
    return nullptr;
  }
  return node->GetProperty<SharedSceneGraph>(HxKey::SceneGraph).get();
}

}  // namespace

void DeleteObjectNode(HalvexSG::SceneGraph& graph, Node* node) {
  if (!graph.ContainsNode(node)) {
    return;
  }
  // The node's own share of the graph may be its last one: hold one until the end.
  SharedSceneGraph keep;
  if (Holds(node, HxKey::SceneGraph)) {
    keep = node->GetProperty<SharedSceneGraph>(HxKey::SceneGraph);
  }
  const bool isContext = node->GetType() == NodeTypes::Context;
  const std::vector<Node*> made = MadeOnBehalfOf(node);

  graph.Notify(node, SceneGraphEvent::NodeDeleted, 0u, nullptr);  // a refusal passes: nothing changed
  Unlink(graph, node);
  graph.SuspendNotifications();  // the listeners have heard of the deletion already
  graph.DeleteNode(node);
  graph.ResumeNotifications();

  for (Node* follower : made) {
    try {
      DeleteObjectNode(graph, follower);
    } catch (...) {
      // Refused: the follower stays in the graph; its owner is gone all the same.
    }
  }
  if (isContext) {
    ForgetContext(graph, node);
  }
}

bool SameContext(Node* a, Node* b) { return GraphOf(a) == GraphOf(b); }

void CheckSameContext(Node* holder, Node* target) {
  if (target != nullptr && !SameContext(holder, target)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "object of another context", holder);
  }
}

}  // namespace vlm
