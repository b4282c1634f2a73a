#include "model/ObjectDeletion.h"

#include <cstdint>
#include <vector>

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/PortalListChange.h"
#include "material/MaterialNodes.h"
#include "model/FaceMaterialChange.h"
#include "LinkIndex.h"

namespace vlm {
namespace {

using Key = HalvexSG::PropertyKey;

constexpr Key kSceneSets[] = {VLM_SCENE_SHAPE_LIST, VLM_SCENE_LIGHT_LIST, VLM_SCENE_HETEROVOLUME_LIST,
                              VLM_SCENE_CURVE_LIST};

// A node-valued setting that a deletion clears: the kind of its holder, its key, the kinds of
// object it can hold and whether the clearing is announced. A volume's grids are not: the engine
// keeps its own reference to a grid and refuses a volume without one, so the volume renders on
// with the grid it had; only the deleted handle is forgotten.
struct LinkSlot {
  NodeTypes holder;
  Key key;
  Kinds targets;
  bool announced = true;
};

constexpr Kinds kMaterial = NodeTypes::MaterialNode;
constexpr Kinds kLights{NodeTypes::PointLight,       NodeTypes::DirectionalLight, NodeTypes::SpotLight,
                        NodeTypes::EnvironmentLight, NodeTypes::SkyLight,         NodeTypes::IESLight};

constexpr LinkSlot kLinkSlots[] = {
    {NodeTypes::Context, HxKey::Scene, NodeTypes::Scene},
    {NodeTypes::Scene, 0x706, NodeTypes::Camera},  // the camera
    {NodeTypes::Scene, 0x708, NodeTypes::Image},  // the background image
    {NodeTypes::Scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, kLights},
    {NodeTypes::Scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFRACTION, kLights},
    {NodeTypes::Scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_TRANSPARENCY, kLights},
    {NodeTypes::Scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, kLights},
    {NodeTypes::Mesh, VLM_SHAPE_MATERIAL, kMaterial},
    {NodeTypes::Mesh, VLM_SHAPE_VOLUME_MATERIAL, kMaterial},
    {NodeTypes::Mesh, VLM_SHAPE_DISPLACEMENT_MATERIAL, kMaterial},
    {NodeTypes::Mesh, VLM_SHAPE_HETERO_VOLUME, NodeTypes::HeteroVolume},
    {NodeTypes::Instance, VLM_SHAPE_MATERIAL, kMaterial},
    {NodeTypes::Instance, VLM_SHAPE_VOLUME_MATERIAL, kMaterial},
    {NodeTypes::Instance, VLM_SHAPE_DISPLACEMENT_MATERIAL, kMaterial},
    {NodeTypes::Instance, VLM_SHAPE_HETERO_VOLUME, NodeTypes::HeteroVolume},
    {NodeTypes::Instance, VLM_INSTANCE_BASE_SHAPE, Kinds({NodeTypes::Mesh, NodeTypes::Instance})},
    {NodeTypes::Curve, VLM_SHAPE_MATERIAL, kMaterial},
    {NodeTypes::EnvironmentLight, 0x80F, NodeTypes::Image},  // the environment image
    {NodeTypes::HeteroVolume, VLM_HETERO_VOLUME_ALBEDO_GRID, NodeTypes::Grid, false},
    {NodeTypes::HeteroVolume, VLM_HETERO_VOLUME_DENSITY_GRID, NodeTypes::Grid, false},
    {NodeTypes::HeteroVolume, VLM_HETERO_VOLUME_EMISSION_GRID, NodeTypes::Grid, false},
};

bool Holds(Node* node, Key key) { return node->HasProperty(key); }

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

// A scene that has `light` attached, for the portal change record (the one at the lowest address
// when several have); null if none. No listener runs while the fresh snapshot is walked, so each
// holder in it is still there.
Node* SceneOfLight(Node* light) {
  Node* found = nullptr;
  for (Node* node : HoldersOf(light)) {
    if (node->GetType() == NodeTypes::Scene && (found == nullptr || node < found) &&
        node->GetProperty<NodeSet>(VLM_SCENE_LIGHT_LIST).count(light) != 0) {
      found = node;
    }
  }
  return found;
}

void RemoveFromSet(Node* holder, Key key, Node* object) {
  if (holder->GetProperty<NodeSet>(key).erase(object) != 0) {
    HalvexSG::NodeListChange change(1, object);
    Announce(holder, key, &change);
  }
}

void RemoveFromPortals(Node* light, Key key, Node* object) {
  if (light->GetProperty<NodeSet>(key).erase(object) != 0) {
    PortalListChange change{HalvexSG::NodeListChange(1, object), SceneOfLight(light)};
    Announce(light, key, &change);
  }
}

// Empties one node-valued setting, announced as storing null would be (or not at all).
void ClearLink(Node* holder, Key key, bool announced = true) {
  holder->GetProperty<NodeRef>(key) = nullptr;
  if (announced) {
    holder->GetPropertyObject(key).SetDirty();
    Announce(holder, key, static_cast<void*>(nullptr));
  }
}

// The settings of `holder` that hold `object` (kLinkSlots) become null.
void RemoveFromLinks(Node* holder, Node* object) {
  const NodeTypes holderType = holder->GetType();
  const NodeTypes objectType = object->GetType();
  for (const LinkSlot& slot : kLinkSlots) {
    if (slot.holder == holderType && slot.targets.Contains(objectType) &&
        holder->GetProperty<NodeRef>(slot.key) == object) {
      ClearLink(holder, slot.key, slot.announced);
    }
  }
}

// The faces of a mesh that wear `material` lose it, announced as vlmShapeSetMaterialFaces with a
// null material for those faces.
void RemoveFromFaceMaterials(Node* mesh, Node* material) {
  NodeByIntMap& table = mesh->GetProperty<NodeByIntMap>(VLM_SHAPE_MATERIALS_PER_FACE);
  std::vector<int> faces;
  for (auto& entry : table) {
    if (entry.second == material) {
      entry.second = nullptr;
      faces.push_back(entry.first);
    }
  }
  if (faces.empty()) {
    return;
  }
  mesh->GetPropertyObject(VLM_SHAPE_MATERIALS_PER_FACE).SetDirty();
  FaceMaterialChange change{faces.data(), faces.size(), nullptr};
  Announce(mesh, VLM_SHAPE_MATERIALS_PER_FACE, &change);
}

// Node-valued inputs of a material node or a composite (keys of their own, found by value type)
// that hold `object` become null. A material node's material system is not an input.
void RemoveFromInputs(Node* holder, Node* object) {
  const std::uint64_t hash = HalvexSG::TypeHashOf<NodeRef>();
  const bool material = holder->GetType() == NodeTypes::MaterialNode;
  std::vector<Key> inputs;
  for (std::uint64_t i = 0; i < holder->GetPropertyCount(); ++i) {
    const Key key = holder->GetPropertyKeyAt(i);
    if (key >= 0x80000000u || key == HxKey::ObjectName || (material && key == kMaterialSystemKey)) {
      continue;  // internal keys, the name, the material system
    }
    if (holder->GetPropertyObject(key).GetTypeHash() == hash && holder->GetProperty<NodeRef>(key) == object) {
      inputs.push_back(key);
    }
  }
  for (Key key : inputs) {
    ClearLink(holder, key);
  }
}

// The inputs of a material node (above); the object also leaves the node's implicit nodes and,
// on a standard material, its component map.
void RemoveFromMaterialInputs(Node* material, Node* object) {
  RemoveFromInputs(material, object);
  material->GetProperty<NodeSet>(HxKey::OwnedInputNodes).erase(object);
  // A deleted material system leaves its nodes without one (bookkeeping, not announced).
  if (material->GetProperty<NodeRef>(kMaterialSystemKey) == object) {
    material->GetProperty<NodeRef>(kMaterialSystemKey) = nullptr;
  }
  if (Holds(material, kStandardComponentsKey)) {
    for (auto& entry : material->GetProperty<StandardComponentMap>(kStandardComponentsKey)) {
      if (entry.second == object) {
        entry.second = nullptr;
      }
    }
  }
}

// The context's AOV slots and post-effect list.
void RemoveFromContext(Node* context, Node* object) {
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

// The lists and settings of `holder` that hold `object` let go of it.
void UnlinkFrom(Node* holder, Node* object) {
  RemoveFromLinks(holder, object);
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
      RemoveFromPortals(holder, kEnvironmentPortalsKey, object);
      break;
    case NodeTypes::SkyLight:
      RemoveFromPortals(holder, kSkyPortalsKey, object);
      break;
    case NodeTypes::Mesh:
      if (object->GetType() == NodeTypes::MaterialNode) {
        RemoveFromFaceMaterials(holder, object);
      }
      break;
    case NodeTypes::MaterialNode:
      RemoveFromMaterialInputs(holder, object);
      break;
    case NodeTypes::Composite:
      RemoveFromInputs(holder, object);
      break;
    default:
      break;
  }
}

// Visits the objects that may hold `object` (LinkIndex.h), in any context. Listeners run
// inside the loop and may create or delete nodes: walk a snapshot, skipping holders whose note has
// gone meanwhile (with their node).
void Unlink(Node* object) {
  for (Node* holder : HoldersOf(object)) {
    if (holder != object && MayHold(holder, object)) {
      UnlinkFrom(holder, object);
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
  Unlink(node);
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
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "different context ptr", holder);
  }
}

}  // namespace vlm
