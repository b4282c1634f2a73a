// Material systems and material nodes: creation (the standard material included), input setters
// by name and by key, node and input queries, baking and the material-system size.

#include <Vlm/VelkorLumetra.h>

#include <cstring>
#include <string>
#include <utility>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "material/MaterialNodes.h"
#include "model/KeyPositions.h"
#include "tables/InputNames.h"
#include "tables/MaterialNodeTypes.h"

using vlm::Node;

namespace {

// Node queries and input queries share one number range. 0x1103 is answered as an 8-byte count by
// vlmMaterialNodeGetInfo and as a 4-byte key by vlmMaterialNodeGetInputInfo, so the buffer a
// caller needs depends on the export as well as on the number.
constexpr vlm_uint kInfoType = 0x1101;
constexpr vlm_uint kInfoInputCount = 0x1103;  // of a node
constexpr vlm_uint kInfoInputKey = 0x1103;    // of an input
constexpr vlm_uint kInfoInputName = 0x1104;
constexpr vlm_uint kInfoInputValue = 0x1106;
constexpr vlm_uint kInfoInputKind = 0x1107;

// Answers to kInfoInputKind. Unsigned follows from the node type and the input key, while node,
// image and buffer describe what is connected at the moment of the query, so the same input can
// change its kind when it is set again.
constexpr vlm_uint kKindFloat4 = 1;
constexpr vlm_uint kKindUnsigned = 2;
constexpr vlm_uint kKindNode = 3;
constexpr vlm_uint kKindImage = 4;
constexpr vlm_uint kKindBuffer = 5;

// The tracer's kind number of a material-node handle.
constexpr int kTraceKindMaterialNode = 7;

// Shared by unknown info values and by input positions out of range, so the text alone does not
// tell a caller which of the two was wrong.
const char* const kInvalidInfo = "Invalid material node info requested";

// Looks an input name up exactly as given; an unknown (or null) name fails with an empty message.
vlm_uint RequireInputKey(const vlm_char* name, Node* node) {
  vlm_uint key = 0;
  if (!VlmTables::FindMaterialInputKey(name, key)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
  }
  return key;
}

// Turns the failure status of an inner call into a throw with the same code and an empty message,
// so the statements after it run on success only.
void RaiseIfFailed(vlm_int status, Node* node) {
  if (status != VLM_SUCCESS) {
    VLM_THROW(status, "", node);
  }
}

// The by-name input setters: trace step (the node, the name, then 'traceArgs'), the checks of the
// node and of the value's handle ('valueCheck', vlm::NoFurtherHandle() for a value that is not a
// handle), the name turned into an input key, then 'setByKey' (the internal by-key setter) with a
// failure raised again.
template <class SetByKey, class... TraceArgs>
vlm_int SetInputByName(const char* exportName, vlm_material_node node, const vlm_char* name,
                       vlm::HandleCheck valueCheck, SetByKey setByKey, const TraceArgs&... traceArgs) {
  return vlm::RunExport(
      {exportName, node},
      [&] {
        // The handles are checked before the name is looked up: RequireInputKey attaches its
        // failure to the node, so the node has to be known good by then. A value of the wrong kind
        // is therefore reported ahead of an unknown name.
        vlm::CheckHandles({vlm::Required(node, NodeTypes::MaterialNode), valueCheck});
        const vlm_uint key = RequireInputKey(name, vlm::AsNode(node));
        // The lambda returns nothing, so a failing status from the by-key setter would be lost
        // here if it were not raised.
        RaiseIfFailed(setByKey(key), vlm::AsNode(node));
      },
      node, name, traceArgs...);
}

// The inputs of an ordinary node: its properties whose key is an input key, numbered in
// ascending key order.
bool IsOwnInputKey(std::uint32_t key) { return key <= VlmTables::kLastOwnInputKey; }

// Null gives false, so callers can pass the content of an unconnected input as it is. The object
// kind is tested before the type property is read, because an image or a buffer may be connected
// too.
bool IsConstantTexture(const Node* node) {
  return node != nullptr && node->GetType() == NodeTypes::MaterialNode &&
         node->GetProperty<unsigned int>(vlm::kMaterialNodeTypeKey) == VlmTables::kMaterialNodeConstantTexture;
}

// Input query on an ordinary node (and on a standard material's own weight input).
vlm_int InputInfo(Node* node, vlm_int index, vlm_uint info, std::size_t size, void* data, std::size_t* sizeRet) {
  // This is the stored type, not the reported one. A standard material arrives here from
  // StandardInputInfo for its own weight input; it is reported as standard but was created as a
  // blend node, and the input tables have to be asked about that node.
  const vlm_uint type = node->GetProperty<unsigned int>(vlm::kMaterialNodeTypeKey);
  vlm_uint key = 0;
  // The filter leaves out properties whose keys lie above the input range, so other data kept on
  // the node does not shift the positions.
  if (!vlm::KeyAtPosition(*node, index, IsOwnInputKey, key)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, kInvalidInfo, node);
  }
  // Both flags steer the size switch and the write inside the callback. The two places have to
  // branch on them in the same way, or the announced size and the answer no longer belong
  // together.
  const bool isUnsigned = VlmTables::IsUnsignedMaterialInput(type, key);
  const bool isData = VlmTables::IsDataMaterialInput(type, key);

  std::size_t count = 0;
  // This switch settles the size and rejects unknown requests; the one in the callback writes the
  // answer. A new info value needs a case in both, because the default of the second writes
  // nothing and raises nothing.
  switch (info) {
    case kInfoInputKey:
    case kInfoInputKind:
      count = 4;
      break;
    case kInfoInputName:
      // The extra byte is the terminating zero, which the copy below includes: "ior" takes 4
      // bytes.
      count = VlmTables::MaterialInputName(key).size() + 1;
      break;
    case kInfoInputValue:
      if (isUnsigned) {
        count = 4;
      } else if (isData) {
        // A data input is answered with the connected object's handle, or a null handle when
        // nothing is connected.
        count = 8;
      } else {
        // The announced size depends on the connection: 16 when a constant-texture node feeds the
        // input, 8 when the answer is a handle. A size asked for earlier may no longer hold once
        // the input has been set again.
        count = IsConstantTexture(node->GetProperty<vlm::NodeRef>(key)) ? 16 : 8;
      }
      break;
    default:
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, kInvalidInfo, node);
  }

  vlm::AnswerInfo(node, count, size, data, sizeRet, [&](unsigned char* out) {
    switch (info) {
      case kInfoInputKey:
        vlm::WriteValue<vlm_uint>(out, key);
        break;
      case kInfoInputName:
        std::memcpy(out, VlmTables::MaterialInputName(key).c_str(), count);
        break;
      case kInfoInputValue:
        if (isUnsigned) {
          // The number is read through the active renderer and not from the node's properties, so
          // this answer needs a renderer, while key, name and kind are answered without one.
          vlm::WriteValue<vlm_uint>(out, vlm::RequireActiveRenderer(node)->MaterialNodeGetInputUint(node, key));
        } else {
          Node* connected = node->GetProperty<vlm::NodeRef>(key);
          // A data input is answered as a handle even if a constant-texture node is connected to
          // it, in step with the 8 bytes chosen above.
          if (!isData && IsConstantTexture(connected)) {
            vlm::WriteValue<VelkorLumetra::float3>(
                out, vlm::RequireActiveRenderer(node)->MaterialNodeGetInputFloat4(connected, VLM_MATERIAL_INPUT_DATA));
          } else {
            vlm::WriteValue<Node*>(out, connected);
          }
        }
        break;
      case kInfoInputKind: {
        // Type and key are consulted before the connection. An unsigned input and the value of a
        // constant-texture node are plain numbers, and only the remaining inputs are classified by
        // the object they refer to.
        vlm_uint kind = kKindNode;
        if (isUnsigned) {
          kind = kKindUnsigned;
        } else if (type == VlmTables::kMaterialNodeConstantTexture && key == vlm::kConstantValueKey) {
          kind = kKindFloat4;
        } else {
          Node* connected = node->GetProperty<vlm::NodeRef>(key);
          if (connected == nullptr) {
            // An unconnected input counts as a node input; asking for its value then gives a null
            // handle.
            kind = kKindNode;
          } else if (connected->GetType() == NodeTypes::Image) {
            kind = kKindImage;
          } else if (connected->GetType() == NodeTypes::Buffer) {
            kind = kKindBuffer;
          } else if (connected->GetType() == NodeTypes::MaterialNode) {
            // An input fed by a constant-texture node is reported as four floats, so a caller who
            // set it with numbers is not shown the node that carries them.
            kind = IsConstantTexture(connected) ? kKindFloat4 : kKindNode;
          } else {
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid value type", node);
          }
        }
        vlm::WriteValue<vlm_uint>(out, kind);
        break;
      }
      default:
        break;
    }
  });
  return VLM_SUCCESS;
}

// Input query on a standard material: its inputs are those of its component nodes.
vlm_int StandardInputInfo(Node* node, vlm_int index, vlm_uint info, std::size_t size, void* data,
                          std::size_t* sizeRet) {
  const auto& map = VlmTables::StandardMaterialInputMap();
  if (index < 0 || static_cast<std::size_t>(index) >= map.size()) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, kInvalidInfo, node);
  }
  auto entry = map.begin();
  // The position is a plain walk through the table, so the table's iteration order is the public
  // numbering: adding an entry in the middle moves the inputs after it.
  std::advance(entry, index);
  const vlm_uint standardKey = entry->first;
  // The entry names the component that holds the input and the key under which that component
  // knows it. Apart from the name, the answers below are taken from there.
  const StdMatDesc desc = entry->second;

  // The name belongs to the standard key and is answered before a component is consulted. A
  // component would give its own name, and "color" for instance exists on several of them.
  if (info == kInfoInputName) {
    const std::string& name = VlmTables::MaterialInputName(standardKey);
    if (sizeRet != nullptr) {
      *sizeRet = name.size() + 1;
    }
    // A buffer that is too small stays untouched and the call still succeeds; the caller learns
    // the needed size from sizeRet. For a name of five letters, a size of 5 copies nothing and a
    // size of 6 copies the name with its zero.
    if (data != nullptr && size >= name.size() + 1) {
      std::memcpy(data, name.c_str(), name.size() + 1);
    }
    return VLM_SUCCESS;
  }

  // The TransparencyWeight component is this very node. Asking the public query about it would
  // treat it as a standard material again and lead back into this function, so the ordinary input
  // query is called directly.
  if (desc.component == TransparencyWeight) {
    // InputInfo takes a position, so the key is first turned into one under the same filter that
    // InputInfo uses.
    vlm_int own = 0;
    if (!vlm::PositionOfKey(*node, desc.inputKey, IsOwnInputKey, own)) {
      VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "", node);
    }
    return InputInfo(node, own, info, size, data, sizeRet);
  }

  const auto& components = node->GetProperty<vlm::StandardComponentMap>(vlm::kStandardComponentsKey);
  const auto found = components.find(desc.component);
  // The caller's index has already been accepted, so a missing component is an inconsistency
  // between the table and the node and is raised as an internal error, not as a bad parameter.
  if (found == components.end() || found->second == nullptr) {
    VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "", node);
  }
  void* component = found->second;
  vlm_int status = VLM_SUCCESS;
  bool answered = false;
  {
    // The queries below are exports called from inside an export. The block ends before the
    // failures are raised.
    vlm::NestedCall nested;
    std::uint64_t inputs = 0;
    if (vlmMaterialNodeGetInfo(component, kInfoInputCount, sizeof inputs, &inputs, nullptr) == VLM_SUCCESS) {
      // The component's query goes by position, so its positions are asked for their keys until
      // the wanted one turns up, and the caller's info, size and pointers are then passed through
      // unchanged. If the key sits at position 1, positions 0 and 1 are asked and the loop ends.
      for (std::uint64_t j = 0; j < inputs && !answered; ++j) {
        vlm_uint key = 0;
        if (vlmMaterialNodeGetInputInfo(component, static_cast<vlm_int>(j), kInfoInputKey, sizeof key, &key, nullptr) !=
            VLM_SUCCESS) {
          break;
        }
        if (key == desc.inputKey) {
          status = vlmMaterialNodeGetInputInfo(component, static_cast<vlm_int>(j), info, size, data, sizeRet);
          answered = true;
        }
      }
    }
  }
  // 'answered' keeps two failures apart: an input that was not found is an internal error, while
  // an input that was found but whose query failed passes on that query's own status.
  if (!answered) {
    VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "", node);
  }
  RaiseIfFailed(status, node);
  return VLM_SUCCESS;
}

// The inputs a standard material gives its components at creation: (component, input name,
// four floats) or, for the blend chain, the two nodes it blends.
struct StandardValue {
  StandardMaterialComponent component;
  const char* input;
  float value[4];
};

// Inputs that are not listed, those of the Transparency component among them, keep what they had
// after the component was created.
constexpr StandardValue kStandardValues[] = {
    {Refraction, "color", {1.0f, 1.0f, 1.0f, 1.0f}},     {Refraction, "ior", {1.3f, 1.3f, 1.3f, 1.3f}},
    {Refraction, "roughness", {0.5f, 0.5f, 0.5f, 1.0f}}, {Diffuse, "color", {0.7f, 0.7f, 0.7f, 1.0f}},
    {Glossy, "color", {0.7f, 0.7f, 0.7f, 1.0f}},         {Glossy, "roughness_x", {0.1f, 0.1f, 0.1f, 1.0f}},
    {Glossy, "roughness_y", {0.1f, 0.1f, 0.1f, 1.0f}},   {Clearcoat, "color", {0.7f, 0.7f, 0.7f, 1.0f}},
};

struct StandardBlend {
  StandardMaterialComponent blend;
  StandardMaterialComponent color0;
  StandardMaterialComponent color1;
  // Goes into the first three floats of the "weight" input, with the fourth fixed at 1: 0.3 is set
  // as (0.3, 0.3, 0.3, 1).
  float weight;
};

// From the second row on, color0 is the blend of the row before, so the whole material hangs from
// the last row. The third row, for example, blends the result of the first two with Clearcoat at
// weight 0.1.
constexpr StandardBlend kStandardBlends[] = {
    {DiffuseRefractionWeight, Refraction, Diffuse, 1.0f},
    {GlossyDiffuseWeight, DiffuseRefractionWeight, Glossy, 0.3f},
    {ClearcoatGlossyWeight, GlossyDiffuseWeight, Clearcoat, 0.1f},
    {TransparencyWeight, ClearcoatGlossyWeight, Transparency, 0.0f},
};

// Builds the nine component nodes of a standard material; the last blend node is the material.
Node* CreateStandardMaterial(vlm_material_system matsys, Node* context) {
  // Five shading nodes and four blends. The blends share one node type and differ only in the
  // component key they are stored under. Since they are created before any input is set, a blend
  // can refer to another one whatever the order of the rows.
  static const std::pair<StandardMaterialComponent, vlm_uint> kComponents[] = {
      {Diffuse, VLM_MATERIAL_NODE_DIFFUSE},
      {Refraction, VLM_MATERIAL_NODE_MICROFACET_REFRACTION},
      {Glossy, VLM_MATERIAL_NODE_WARD},
      {Clearcoat, VLM_MATERIAL_NODE_REFLECTION},
      {Transparency, VLM_MATERIAL_NODE_TRANSPARENT},
      {DiffuseRefractionWeight, VLM_MATERIAL_NODE_BLEND},
      {GlossyDiffuseWeight, VLM_MATERIAL_NODE_BLEND},
      {ClearcoatGlossyWeight, VLM_MATERIAL_NODE_BLEND},
      {TransparencyWeight, VLM_MATERIAL_NODE_BLEND},
  };
  vlm::StandardComponentMap components;
  vlm::NestedCall nested;
  for (const auto& component : kComponents) {
    vlm_material_node created = nullptr;
    // This calls the export that led here. None of the types in the list is the standard one, so
    // the recursion ends after one level.
    RaiseIfFailed(vlmMaterialSystemCreateNode(matsys, component.second, &created), context);
    components[component.first] = created;
  }
  // The statuses of these calls are not examined: every input exists on its component.
  for (const StandardValue& v : kStandardValues) {
    vlmMaterialNodeSetInputF(components[v.component], v.input, v.value[0], v.value[1], v.value[2], v.value[3]);
  }
  for (const StandardBlend& b : kStandardBlends) {
    vlmMaterialNodeSetInputN(components[b.blend], "color0", components[b.color0]);
    vlmMaterialNodeSetInputN(components[b.blend], "color1", components[b.color1]);
    vlmMaterialNodeSetInputF(components[b.blend], "weight", b.weight, b.weight, b.weight, 1.0f);
  }
  Node* standard = vlm::AsNode(components[TransparencyWeight]);
  for (const auto& component : components) {
    vlm::NoteLink(standard, vlm::AsNode(component.second));
  }
  // From here on the last blend node stands for the whole material. StandardInputInfo finds the
  // other components through this map, which also holds the node itself.
  standard->AddProperty<vlm::StandardComponentMap>(vlm::kStandardComponentsKey, components);
  standard->SetProperty<bool>(HxKey::StandardMaterial, true);
  return standard;
}

// Writes the creation as source text that can be replayed: a variable for the handle, the call
// with that variable's address, and a call that names the object. It runs after the creation
// because the variable name is made from the new node's address.
void TraceMaterialNodeCreation(vlm_material_system matsys, vlm_uint type, Node* node) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  vlm::TracerLock lock;
  // Padded to 16 digits, so a node at address 0x1234 becomes materialnode_0x0000000000001234. The
  // text written here has to spell the name as the declared variable does, or the replayed source
  // does not compile.
  const std::string digits = HxApiTracer::ToHex(reinterpret_cast<std::uintptr_t>(node), 16);
  t.RegisterHandle(kTraceKindMaterialNode, node);
  t.DeclareHandleVariable("vlm_material_node", "materialnode_0x", node);
  t.Write("status = ");
  t.BeginCall("vlmMaterialSystemCreateNode");
  t.WriteHandle(matsys);
  t.WriteSeparator();
  t.WriteMaterialNodeType(type);
  t.WriteSeparator();
  t.Write("&materialnode_0x%s", digits.c_str());
  t.EndCall();
  t.Write(
      "status = vlmObjectSetName (materialnode_0x%s,\"materialnode_0x%s\"); VLMTRACE_CHECK// added by tracing "
      "for debug\r\n",
      digits.c_str(), digits.c_str());
}

}  // namespace

extern "C" {

// The out pointer is cleared before any check, so a failed call leaves null in it. The automatic
// trace step is turned off because the new handle is not known until the node exists;
// TraceMaterialNodeCreation writes the record instead.
VLM_API vlm_int vlmMaterialSystemCreateNode(vlm_material_system matsys, vlm_uint type, vlm_material_node* out_node) {
  if (out_node != nullptr) {
    *out_node = nullptr;
  }
  return vlm::RunExport({"vlmMaterialSystemCreateNode", matsys, vlm::kNoTraceStep}, [&] {
    vlm::CheckHandles({vlm::Required(matsys, NodeTypes::MaterialSystem)});
    Node* system = vlm::AsNode(matsys);
    Node* context = system->GetProperty<vlm::NodeRef>(HxKey::Context);
    // Tested after the handle check so that the failure can be attached to the material system.
    if (out_node == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", system);
    }
    if (context == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
    }
    Node* node = type == VlmTables::kMaterialNodeStandard ? CreateStandardMaterial(matsys, context)
                                                          : vlm::CreateMaterialNode(system, type);
    // The record is written before the caller receives the node, so the result is assigned only
    // when creation and tracing have both finished without a throw.
    TraceMaterialNodeCreation(matsys, type, node);
    *out_node = node;
  });
}

// The four floats travel twice: captured by the lambda for the setter, and again as trailing
// arguments for the trace.
VLM_API vlm_int vlmMaterialNodeSetInputF(vlm_material_node node, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z, vlm_float w) {
  return SetInputByName(
      "vlmMaterialNodeSetInputF", node, name, vlm::NoFurtherHandle(),
      [&](vlm_uint key) { return vlm::MaterialNodeSetInputFByKeyImpl(node, key, x, y, z, w); }, x, y, z, w);
}

VLM_API vlm_int vlmMaterialNodeSetInputU(vlm_material_node node, const vlm_char* name, vlm_uint value) {
  return SetInputByName(
      "vlmMaterialNodeSetInputU", node, name, vlm::NoFurtherHandle(),
      [&](vlm_uint key) { return vlm::MaterialNodeSetInputUByKeyImpl(node, key, value); }, value);
}

// A null input passes the optional check and reaches the by-key setter; a living object of another
// kind is turned away before the name is looked up.
VLM_API vlm_int vlmMaterialNodeSetInputN(vlm_material_node node, const vlm_char* name, vlm_material_node input) {
  return SetInputByName(
      "vlmMaterialNodeSetInputN", node, name, vlm::Optional(input, NodeTypes::MaterialNode),
      [&](vlm_uint key) { return vlm::MaterialNodeSetInputNByKeyImpl(node, key, input); },
      static_cast<const void*>(input));
}

// The same path as for nodes, but the value has to be an image or null, so an image cannot slip in
// through the node setter nor a node through this one.
VLM_API vlm_int vlmMaterialNodeSetInputImageData(vlm_material_node node, const vlm_char* name, vlm_image image) {
  return SetInputByName(
      "vlmMaterialNodeSetInputImageData", node, name, vlm::Optional(image, NodeTypes::Image),
      [&](vlm_uint key) { return vlm::MaterialNodeSetInputImageDataByKeyImpl(node, key, image); },
      static_cast<const void*>(image));
}

VLM_API vlm_int vlmMaterialNodeSetInputBufferData(vlm_material_node node, const vlm_char* name, vlm_buffer buffer) {
  return SetInputByName(
      "vlmMaterialNodeSetInputBufferData", node, name, vlm::Optional(buffer, NodeTypes::Buffer),
      [&](vlm_uint key) { return vlm::MaterialNodeSetInputBufferDataByKey(node, key, buffer); },
      static_cast<const void*>(buffer));
}

// The by-key exports leave the checks to the internal setters, but for the node setter's input,
// which must be a material node (or null) by key as by name.
VLM_API vlm_int vlmMaterialNodeSetInputFByKey(vlm_material_node node, vlm_uint key, vlm_float x, vlm_float y,
                                              vlm_float z, vlm_float w) {
  // The setter's status is handed back as the lambda's result, where the by-name path raises it.
  // The key is wrapped so that the trace can treat it as an input key and not as a bare number.
  return vlm::RunExport(
      {"vlmMaterialNodeSetInputFByKey", node},
      [&] { return vlm::MaterialNodeSetInputFByKeyImpl(node, key, x, y, z, w); }, node, vlm::trace::MaterialInput{key},
      x, y, z, w);
}

VLM_API vlm_int vlmMaterialNodeSetInputUByKey(vlm_material_node node, vlm_uint key, vlm_uint value) {
  return vlm::RunExport(
      {"vlmMaterialNodeSetInputUByKey", node}, [&] { return vlm::MaterialNodeSetInputUByKeyImpl(node, key, value); },
      node, vlm::trace::MaterialInput{key}, value);
}

VLM_API vlm_int vlmMaterialNodeSetInputNByKey(vlm_material_node node, vlm_uint key, vlm_material_node input) {
  return vlm::RunExport(
      {"vlmMaterialNodeSetInputNByKey", node},
      [&] {
        vlm::CheckHandles(
            {vlm::Required(node, NodeTypes::MaterialNode), vlm::Optional(input, NodeTypes::MaterialNode)});
        return vlm::MaterialNodeSetInputNByKeyImpl(node, key, input);
      },
      node, vlm::trace::MaterialInput{key}, static_cast<const void*>(input));
}

VLM_API vlm_int vlmMaterialNodeSetInputImageDataByKey(vlm_material_node node, vlm_uint key, vlm_image image) {
  return vlm::RunExport(
      {"vlmMaterialNodeSetInputImageDataByKey", node},
      [&] { return vlm::MaterialNodeSetInputImageDataByKeyImpl(node, key, image); }, node,
      vlm::trace::MaterialInput{key}, static_cast<const void*>(image));
}

VLM_API vlm_int vlmMaterialNodeGetInfo(vlm_material_node node, vlm_uint info, size_t size, void* data,
                                       size_t* size_ret) {
  return vlm::RunExport(
      {"vlmMaterialNodeGetInfo", node, vlm::kTraceAsComment | vlm::kPropertyErrorsAsStatus},
      [&] {
        vlm::CheckHandles({vlm::Required(node, NodeTypes::MaterialNode)});
        Node* material = vlm::AsNode(node);
        // The reported type makes the top blend node of a standard material answer as a standard
        // material.
        const vlm_uint type = vlm::ReportedMaterialNodeType(material);
        switch (info) {
          case kInfoType:
            vlm::AnswerInfo(material, 4, size, data, size_ret,
                            [&](unsigned char* out) { vlm::WriteValue<vlm_uint>(out, type); });
            break;
          case kInfoInputCount: {
            std::uint64_t inputs = 0;
            if (type == VlmTables::kMaterialNodeStandard) {
              // StandardInputInfo indexes the same table, so the positions from 0 to this count
              // minus 1 are the ones it accepts.
              inputs = VlmTables::StandardMaterialInputMap().size();
            } else if (data != nullptr) {
              // The context is consulted only when the caller wants the number; a query for the
              // size alone is answered with 8 without it.
              Node* context = material->GetProperty<vlm::NodeRef>(HxKey::Context);
              if (context == nullptr) {
                VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
              }
              const auto& counts = context->GetProperty<vlm::UintToIntMap>(HxKey::MaterialInputCounts);
              const auto entry = counts.find(type);
              // The context's own count goes first, the type table is the fallback, and a type
              // known to neither is answered with 0 inputs.
              if (entry != counts.end()) {
                inputs = static_cast<std::uint64_t>(entry->second);
              } else if (const auto* spec = VlmTables::FindMaterialNodeType(type)) {
                // Implicit constant nodes do not enter the context's counts.
                inputs = spec->inputs.size();
              }
            }
            vlm::AnswerInfo(material, 8, size, data, size_ret,
                            [&](unsigned char* out) { vlm::WriteValue<std::uint64_t>(out, inputs); });
            break;
          }
          case VLM_OBJECT_NAME:
            vlm::AnswerObjectName(material, size, data, size_ret);
            break;
          default:
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, kInvalidInfo, material);
        }
      },
      node, info, size);
}

VLM_API vlm_int vlmMaterialNodeGetInputInfo(vlm_material_node node, vlm_int input_idx, vlm_uint info, size_t size,
                                            void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmMaterialNodeGetInputInfo", node, vlm::kTraceAsComment | vlm::kPropertyErrorsAsStatus},
      [&] {
        vlm::CheckHandles({vlm::Required(node, NodeTypes::MaterialNode)});
        Node* material = vlm::AsNode(node);
        // StandardInputInfo calls this export again for the component nodes. Those are ordinary
        // nodes, so the second pass ends in InputInfo.
        if (vlm::ReportedMaterialNodeType(material) == VlmTables::kMaterialNodeStandard) {
          return StandardInputInfo(material, input_idx, info, size, data, size_ret);
        }
        return InputInfo(material, input_idx, info, size, data, size_ret);
      },
      node, input_idx, info, size);
}

VLM_API vlm_int vlmMaterialNodeBake(vlm_material_node node, vlm_uint a1, vlm_uint a2, vlm_int a3, vlm_int a4,
                                    vlm_int a5, vlm_int a6, vlm_int a7, vlm_int a8, void* output) {
  return vlm::RunExport(
      {"vlmMaterialNodeBake", node},
      [&] {
        vlm::CheckHandles({vlm::Required(node, NodeTypes::MaterialNode)});
        Node* material = vlm::AsNode(node);
        Node* context = vlm::OwningContext(material);
        // A node without a context and a null output fail alike, with no object attached to the
        // error.
        if (context == nullptr || output == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
        }
        vlm::ActiveRenderer renderer = vlm::RequireActiveRenderer(material);
        // The numbers are handed to the renderer without being looked at here. Its failure is
        // raised against the context, not against the node that was baked.
        RaiseIfFailed(renderer->MaterialNodeBake(material, a1, a2, a3, a4, a5, a6, a7, a8, output), context);
      },
      node, a1, a2, a3, a4, a5, a6, a7, a8, static_cast<const void*>(output));
}

// The untyped handle allows a context, a material system or a material node, and the size is asked
// of the renderer without naming that object. On failure the caller's variable keeps its old
// value.
VLM_API vlm_int vlmMaterialSystemGetSize(void* handle, vlm_int* out_size) {
  return vlm::RunExport(
      {"vlmMaterialSystemGetSize", handle},
      [&] {
        vlm::CheckHandles({vlm::Required(
            handle, vlm::Kinds({NodeTypes::Context, NodeTypes::MaterialSystem, NodeTypes::MaterialNode}))});
        Node* node = vlm::AsNode(handle);
        if (out_size == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
        }
        vlm::SharedRenderer holder = node->GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin);
        // The holder may be missing, or be present without a renderer inside; both count as no
        // active compute API.
        if (!holder || holder->GetRenderer() == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "No active compute API set", node);
        }
        *out_size = holder->GetRenderer()->MaterialSystemGetSize();
      },
      handle, static_cast<const void*>(out_size));
}

}  // extern "C"
