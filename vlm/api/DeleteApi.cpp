// Object deletion and naming. Deleting an object first removes it from every list of its context
// that refers to it (scene members, light portals, the current scene, AOV slots, the post-effect
// list, material-node inputs), each removal announced as a detach would be, so that no later call on those lists meets
// a freed node. The memory an object owns outside its values (mesh arrays, IES strings) is held by
// an owning property and goes with the node, once, when the scene graph destroys it.

#include <cstdint>
#include <string>
#include <vector>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "ExportFrame.h"
#include "api/PortalListChange.h"
#include "model/ObjectCreation.h"

using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

constexpr Key kSceneSets[] = {VLM_SCENE_SHAPE_LIST, VLM_SCENE_LIGHT_LIST, VLM_SCENE_HETEROVOLUME_LIST,
                              VLM_SCENE_CURVE_LIST};
constexpr Key kEnvironmentPortals = 0x818;
constexpr Key kSkyPortals = 0x820;
constexpr Key kMaterialSystemOfNode = 0x1102;

// Announces a removal; a refusal by the listeners does not stop the deletion (the node is gone
// from the list either way, as after a detach whose announcement failed).
template <class Change>
void Announce(Node* holder, Key key, Change* change) {
  try {
    holder->NotifyPropertyChanged(key, change);
  } catch (const HxException&) {
  }
}

// A scene of the context that has `light` attached, for the portal change record; null if none.
Node* SceneOfLight(const HalvexSG::SceneGraph& graph, Node* light) {
  for (Node* node : graph.GetNodes()) {
    if (node->GetType() == NodeTypes::Scene && node->GetProperty<vlm::NodeSet>(VLM_SCENE_LIGHT_LIST).count(light)) {
      return node;
    }
  }
  return nullptr;
}

void RemoveFromSet(Node* holder, Key key, Node* object) {
  if (holder->GetProperty<vlm::NodeSet>(key).erase(object) != 0) {
    HalvexSG::NodeListChange change(1, object);
    Announce(holder, key, &change);
  }
}

void RemoveFromPortals(const HalvexSG::SceneGraph& graph, Node* light, Key key, Node* object) {
  if (light->GetProperty<vlm::NodeSet>(key).erase(object) != 0) {
    PortalListChange change{HalvexSG::NodeListChange(1, object), SceneOfLight(graph, light)};
    Announce(light, key, &change);
  }
}

// Node-valued inputs of a material node that hold `object` become null; an implicit input node
// that is deleted leaves the node's own list of them.
void RemoveFromMaterialInputs(Node* material, Node* object) {
  const std::uint64_t hash = HalvexSG::TypeHashOf<vlm::NodeRef>();
  std::vector<Key> inputs;
  for (std::uint64_t i = 0; i < material->GetPropertyCount(); ++i) {
    const Key key = material->GetPropertyKeyAt(i);
    if (key >= 0x80000000u || key == kMaterialSystemOfNode || key == HxKey::ObjectName) {
      continue;  // internal keys, the material system, the name
    }
    if (material->GetPropertyObject(key).GetTypeHash() == hash && material->GetProperty<vlm::NodeRef>(key) == object) {
      inputs.push_back(key);
    }
  }
  for (Key key : inputs) {
    material->GetProperty<vlm::NodeRef>(key) = nullptr;
    material->GetPropertyObject(key).SetDirty();
    Announce(material, key, static_cast<void*>(nullptr));
  }
  material->GetProperty<vlm::NodeSet>(HxKey::OwnedInputNodes).erase(object);
}

// The context's current scene, AOV slots and post-effect list.
void RemoveFromContext(Node* context, Node* object) {
  if (context->GetProperty<vlm::NodeRef>(HxKey::Scene) == object) {
    context->GetProperty<vlm::NodeRef>(HxKey::Scene) = nullptr;
    context->GetPropertyObject(HxKey::Scene).SetDirty();
    Announce(context, HxKey::Scene, static_cast<void*>(nullptr));
  }
  vlm::NodeVector& aovs = context->GetProperty<vlm::NodeVector>(HxKey::AovFrameBuffers);
  for (std::size_t i = 0; i < aovs.size(); ++i) {
    if (aovs[i] == object) {
      aovs[i] = nullptr;
      std::uint32_t aov = static_cast<std::uint32_t>(i);
      Announce(context, HxKey::AovFrameBuffers, &aov);
    }
  }
  vlm::NodeList& effects = context->GetProperty<vlm::NodeList>(HxKey::PostEffects);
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
        RemoveFromPortals(graph, holder, kEnvironmentPortals, object);
        break;
      case NodeTypes::SkyLight:
        RemoveFromPortals(graph, holder, kSkyPortals, object);
        break;
      case NodeTypes::MaterialNode:
        RemoveFromMaterialInputs(holder, object);
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" {

// The scene graph is held until the deletion has finished, so that deleting its last holder
// destroys it only afterwards. When a listener refuses the deletion the object stays, whole.
VLM_API vlm_int vlmObjectDelete(void* obj) {
  return vlm::RunExport(
      {"vlmObjectDelete", obj},
      [&] {
        vlm::CheckHandles({vlm::RequiredAnyKind(obj)});
        Node* node = vlm::AsNode(obj);
        const vlm::SharedSceneGraph graph = node->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
        Unlink(*graph, node);
        vlm::DeleteObjectNode(*graph, node);
      },
      obj);
}

VLM_API vlm_int vlmObjectSetName(void* node, const vlm_char* name) {
  return vlm::RunExport(
      {"vlmObjectSetName", node},
      [&] {
        vlm::CheckHandles({vlm::RequiredAnyKind(node)});
        Node* object = vlm::AsNode(node);
        if (name == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", object);
        }
        object->SetProperty<std::string>(HxKey::ObjectName, std::string(name));
      },
      node, name);
}

}  // extern "C"
