#include "material/MaterialNodes.h"

#include <scenegraph/SceneGraph.h>

#include "ExportFrame.h"
#include "LinkIndex.h"
#include "model/ObjectCreation.h"
#include "model/ObjectDeletion.h"
#include "tables/InputNames.h"
#include "tables/MaterialNodeTypes.h"

#include <algorithm>
#include <iterator>

namespace vlm {
namespace {

constexpr vlm_uint kWeightInput = VLM_MATERIAL_INPUT_WEIGHT;

// The frame of the internal setters: no trace step; property errors become statuses.
ExportInfo SetterInfo(const char* name, const void* node) { return ExportInfo{name, node, kPropertyErrorsAsStatus}; }

Node* RequireMaterialNode(void* node) {
  CheckHandles({Required(node, NodeTypes::MaterialNode)});
  return AsNode(node);
}

// Whether `key` is an input of the material node's type: one of the type's own inputs or a raster
// input; on a standard material its own weight or a key of the standard-material input map. The
// keys the library keeps on a node for itself (its owning context, its type, its material system,
// its implicit nodes) are none.
bool IsInputOf(Node* material, vlm_uint key) {
  if (IsStandardMaterial(material)) {
    return key == kWeightInput || VlmTables::StandardMaterialInputMap().count(key) != 0;
  }
  const VlmTables::MaterialNodeTypeSpec* spec =
      VlmTables::FindMaterialNodeType(material->GetProperty<unsigned int>(kMaterialNodeTypeKey));
  if (spec == nullptr) {
    return false;
  }
  const auto own = [key](const VlmTables::MaterialInputSpec& input) { return input.key == key; };
  return std::any_of(spec->inputs.begin(), spec->inputs.end(), own) ||
         std::find(std::begin(VlmTables::kRasterInputKeys), std::end(VlmTables::kRasterInputKeys), key) !=
             std::end(VlmTables::kRasterInputKeys);
}

// A by-key setter's key must be an input of the node: anything else is refused before a change.
void RequireInputOf(Node* material, vlm_uint key) {
  if (!IsInputOf(material, key)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "not an input of the material node", material);
  }
}

// The component node and input a standard-material key stands for (RequireInputOf has checked
// the key).
std::pair<Node*, vlm_uint> StandardTarget(Node* standard, vlm_uint key) {
  StdMatDesc desc{Refraction, 0};
  const auto& map = VlmTables::StandardMaterialInputMap();
  const auto entry = map.find(key);
  if (entry != map.end()) {
    desc = entry->second;
  }
  const StandardComponentMap& components = standard->GetProperty<StandardComponentMap>(kStandardComponentsKey);
  const auto component = components.find(desc.component);
  if (component == components.end() || component->second == nullptr) {
    VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "", standard);
  }
  return {AsNode(component->second), desc.inputKey};
}

// Deletes a node from its graph; a listener failure leaves it in place and reports false.
bool TryDeleteNode(HalvexSG::SceneGraph& graph, Node* node) noexcept {
  try {
    DeleteObjectNode(graph, node);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether input `key` of `material` holds `node` (false for a key it lacks or of another type).
bool Holds(Node* material, vlm_uint key, Node* node) noexcept {
  try {
    return material->GetProperty<NodeRef>(key) == node;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool IsStandardMaterial(Node* node) { return node->GetProperty<bool>(HxKey::StandardMaterial); }

std::uint32_t ReportedMaterialNodeType(Node* node) {
  const std::uint32_t type = node->GetProperty<unsigned int>(kMaterialNodeTypeKey);
  return (type == VlmTables::kMaterialNodeBlend && IsStandardMaterial(node)) ? VlmTables::kMaterialNodeStandard : type;
}

Node* CreateMaterialNode(Node* materialSystem, std::uint32_t type) {
  Node* context = materialSystem->GetProperty<NodeRef>(HxKey::Context);
  if (context == nullptr) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", materialSystem);
  }
  const VlmTables::MaterialNodeTypeSpec* spec = VlmTables::FindMaterialNodeType(type);
  return CreateObjectNode(ReadCreationContext(context), NodeTypes::MaterialNode, [&](Node* node) {
    if (spec == nullptr || type == VlmTables::kMaterialNodeStandard) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid material type", materialSystem);
    }
    int& count = context->GetProperty<UintToIntMap>(HxKey::MaterialInputCounts)[type];
    count = 0;
    for (const VlmTables::MaterialInputSpec& input : spec->inputs) {
      switch (input.kind) {
        case VlmTables::MaterialInputKind::Unsigned:
          node->AddProperty<unsigned int>(input.key, input.unsignedDefault, input.typeChangeAllowed);
          break;
        case VlmTables::MaterialInputKind::Float4:
          node->AddProperty<VelkorLumetra::float3>(input.key, VelkorLumetra::float3(0.0f, 0.0f, 0.0f, 0.0f),
                                                   input.typeChangeAllowed);
          break;
        case VlmTables::MaterialInputKind::Node:
          node->AddProperty<NodeRef>(input.key, nullptr, input.typeChangeAllowed);
          break;
      }
      ++count;
    }
    for (std::uint32_t key : VlmTables::kRasterInputKeys) {
      node->AddProperty<NodeRef>(key, nullptr);
    }
    node->SetProperty<unsigned int>(kMaterialNodeTypeKey, type);
    StoreLink(node, kMaterialSystemKey, materialSystem);
  });
}

vlm_int MaterialNodeSetInputUByKeyImpl(void* node, vlm_uint key, vlm_uint value) {
  return Guard(SetterInfo("vlmMaterialNodeSetInputUByKey_impl", node),
               [&] {
                 Node* material = RequireMaterialNode(node);
                 RequireInputOf(material, key);
                 material->SetProperty<unsigned int>(key, value);
               });
}

vlm_int MaterialNodeSetInputImageDataByKeyImpl(void* node, vlm_uint key, void* image) {
  return Guard(SetterInfo("vlmMaterialNodeSetInputImageDataByKey_impl", node), [&] {
    // Both handles at once, so that a refusal of the image is recorded through the living node.
    CheckHandles({Required(node, NodeTypes::MaterialNode), Optional(image, NodeTypes::Image)});
    Node* material = AsNode(node);
    RequireInputOf(material, key);
    CheckSameContext(material, AsNode(image));
    StoreLink(material, key, AsNode(image));
  });
}

vlm_int MaterialNodeSetInputBufferDataByKey(void* node, vlm_uint key, void* buffer) {
  return Guard(SetterInfo("vlmMaterialNodeSetInputBufferDataByKey", node), [&] {
    // Both handles at once, so that a refusal of the buffer is recorded through the living node.
    CheckHandles({Required(node, NodeTypes::MaterialNode), Optional(buffer, NodeTypes::Buffer)});
    Node* material = AsNode(node);
    RequireInputOf(material, key);
    CheckSameContext(material, AsNode(buffer));
    StoreLink(material, key, AsNode(buffer));
  });
}

vlm_int MaterialNodeSetInputNByKeyImpl(void* node, vlm_uint key, void* input) {
  return Guard(SetterInfo("vlmMaterialNodeSetInputNByKey_impl", node), [&]() -> vlm_int {
    CheckHandles({Required(node, NodeTypes::MaterialNode), OptionalAnyKind(input)});
    Node* material = AsNode(node);
    RequireInputOf(material, key);
    CheckSameContext(material, AsNode(input));
    if (IsStandardMaterial(material) && key != kWeightInput) {
      const auto target = StandardTarget(material, key);
      const vlm_int status = MaterialNodeSetInputNByKeyImpl(target.first, target.second, input);
      if (status != VLM_SUCCESS) {
        VLM_THROW(status, "", material);
      }
      return VLM_SUCCESS;
    }
    // The node's share of the graph keeps it alive even if a listener drops other holders.
    SharedSceneGraph graph = material->GetProperty<SharedSceneGraph>(HxKey::SceneGraph);
    Node* current = material->GetProperty<NodeRef>(key);
    NodeSet& implicitNodes = material->GetProperty<NodeSet>(HxKey::OwnedInputNodes);
    if (current != nullptr && implicitNodes.count(current) != 0) {
      if (current == AsNode(input)) {
        return VLM_SUCCESS;  // already connected; deleting it would leave the input dangling
      }
      DeleteObjectNode(*graph, current);
      material->GetProperty<NodeSet>(HxKey::OwnedInputNodes).erase(current);
    }
    StoreLink(material, key, AsNode(input));
    return VLM_SUCCESS;
  });
}

vlm_int MaterialNodeSetInputFByKeyImpl(void* node, vlm_uint key, float x, float y, float z, float w) {
  return Guard(SetterInfo("vlmMaterialNodeSetInputFByKey_impl", node), [&]() -> vlm_int {
    Node* material = RequireMaterialNode(node);
    RequireInputOf(material, key);
    const VelkorLumetra::float3 value(x, y, z, w);
    if (material->GetProperty<unsigned int>(kMaterialNodeTypeKey) == VlmTables::kMaterialNodeConstantTexture) {
      material->SetProperty<VelkorLumetra::float3>(key, value);
      return VLM_SUCCESS;
    }
    // A standard material's input is an input of a component node: the constant node is made,
    // listed and connected there, so that setting the input again finds and deletes it.
    if (IsStandardMaterial(material) && key != kWeightInput) {
      const auto target = StandardTarget(material, key);
      const vlm_int status = MaterialNodeSetInputFByKeyImpl(target.first, target.second, x, y, z, w);
      if (status != VLM_SUCCESS) {
        VLM_THROW(status, "", material);
      }
      return VLM_SUCCESS;
    }
    Node* materialSystem = material->GetProperty<NodeRef>(kMaterialSystemKey);
    Node* context = material->GetProperty<NodeRef>(HxKey::Context);
    if (context == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
    }
    const CreationContext creation = ReadCreationContext(context);
    Node* constant = CreateObjectNode(creation, NodeTypes::MaterialNode, [&](Node* created) {
      created->AddProperty<VelkorLumetra::float3>(kConstantValueKey, value);
      created->SetProperty<unsigned int>(kMaterialNodeTypeKey, VlmTables::kMaterialNodeConstantTexture);
      StoreLink(created, kMaterialSystemKey, materialSystem);
    });
    NoteLink(material, constant);
    material->GetProperty<NodeSet>(HxKey::OwnedInputNodes).insert(constant);
    const vlm_int status = MaterialNodeSetInputNByKeyImpl(material, key, constant);
    if (status != VLM_SUCCESS) {
      // A change the engine refused is stored all the same: then the input holds the new node,
      // which stays as its implicit node. Otherwise nothing holds it and it goes again (it stays
      // listed if a listener refuses that).
      const bool connected = Holds(material, key, constant);
      if (!connected && TryDeleteNode(*creation.graph, constant)) {
        material->GetProperty<NodeSet>(HxKey::OwnedInputNodes).erase(constant);
      }
      VLM_THROW(status, "", material);
    }
    return VLM_SUCCESS;
  });
}

}  // namespace vlm
