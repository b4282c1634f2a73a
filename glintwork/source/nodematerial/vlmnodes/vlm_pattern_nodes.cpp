// Ambient occlusion, checkerboard, Fresnel, displacement, shading-context and clone lookups, and
// the volume nodes.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"
#include "utility.h"

namespace brevix::glintwork
{

namespace
{

// Makes a host vector of three Float64 components. The fourth value of the Vec4 is only filler, as
// the type is instantiated with a size of 3.
Result<Data> Vector3(Float64 x, Float64 y, Float64 z)
{
  Result<const ParametricType*> vec = GetParametricType(Id("brevix.parametrictype.vec"));
  if (!vec)
    return vec.GetError();
  Result<const DataType*> vec3 = vec.GetValue()->Instantiate(GetDataType(DataKind::FLOAT64), 3);
  if (!vec3)
    return vec3.GetError();
  return Data::MakeVector(vec3.GetValue(), Vec4{{x, y, z, 0}});
}

// Makes `node` the main node; true when that changed it.
bool SwitchMain(vlm_material_node& main, vlm_material_node node)
{
  const bool changed = main != node;
  main = node;
  return changed;
}
}  // namespace

// ---- Ambient occlusion ----

Result<bool> VlmAmbientOcclusionNodeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial& material)
{
  Result<void> made = CreateVlmMaterialNode(context, 50 /* ambient-occlusion map */);
  if (!made)
    return made.GetError();
  // ConnectInputs multiplies the radius by this scale, so it has to be fetched in the update that
  // comes before.
  _unitScale = material.GetDocumentUnitScale(context);
  return false;
}

Result<bool> VlmAmbientOcclusionNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const Float64 radius = NumberParameter(GetParameter("brevix.glintwork.node.ambientocclusion.radius"));
  const bool inverse = BoolParameter(GetParameter("brevix.glintwork.node.ambientocclusion.inverse"));
  // The radius goes out in scaled units: 50 with a scale of 0.01 is set as 0.5.
  Result<void> set = SetRootVlmNodeInput(material, InputParameter::Constant(Data(radius * _unitScale)), 56);
  // The flag is negated on its way to the library node: with "inverse" on, input 57 receives
  // false.
  if (set)
    set = SetRootVlmNodeInput(material, InputParameter::Constant(Data(Bool(!inverse))), 57);
  if (!set)
    return set.GetError();
  return false;
}

// ---- Checkerboard ----

Result<bool> VlmCheckerNodeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial&)
{
  Result<void> made = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_CHECKER_TEXTURE);
  if (!made)
    return made.GetError();
  return false;
}

Result<bool> VlmCheckerNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const InputParameter color0 = GetParameter("brevix.glintwork.node.checkerboard.color0");
  const InputParameter color1 = GetParameter("brevix.glintwork.node.checkerboard.color1");
  // Passing the colours straight through, color0 on COLOR0, would exchange the two sets of
  // squares.
  Result<void> set = SetRootVlmNodeInput(material, color1, VLM_MATERIAL_INPUT_COLOR0);
  if (set)
    set = SetRootVlmNodeInput(material, color0, VLM_MATERIAL_INPUT_COLOR1);
  if (set)
  {
    // The scale is fixed here, not read from a port. It is written directly to _mainNode, so the
    // node must already exist from UpdateVLMNodes.
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(_mainNode, VLM_MATERIAL_INPUT_UV_SCALE, 0.25f, 0.25f, 1.0f, 1.0f));
    set = SetRootVlmNodeInput(
      material, InputParameter::Handle(GetUvVlmNode(material, Id("brevix.glintwork.node.checkerboard.uv"))), VLM_MATERIAL_INPUT_UV);
  }
  if (!set)
    return set.GetError();
  return false;
}

// ---- Fresnel ----

Result<bool> VlmFresnelNodeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial&)
{
  // The flag given to the constructor picks the node type here and decides in ConnectInputs
  // whether absorption is set, so both steps agree on the type.
  Result<void> made = CreateVlmMaterialNode(context, _conductor ? VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR : VLM_MATERIAL_NODE_FRESNEL);
  if (!made)
    return made.GetError();
  return false;
}

// Chooses among three sources for a direction: the port's value when it is connected, a constant
// (0, 1, 0) in a preview, and a null handle otherwise. A value merely typed into an unconnected
// port is not used.
Result<void> VlmFresnelNodeImpl::SetDirectionInput(NodeMaterial& material, const char* port, vlm_uint key)
{
  if (IsPortConnected(Id(port), material, PORT_DIR_INPUT))
    return SetRootVlmNodeInput(material, GetParameter(port), key);
  if (material.IsPreview())
  {
    Result<Data> up = Vector3(0.0, 1.0, 0.0);
    if (!up)
      return up.GetError();
    return SetRootVlmNodeInput(material, InputParameter::Constant(up.GetValue()), key);
  }
  // The input is set even with nothing connected, as an earlier pass may have put a node on this
  // key.
  return SetRootVlmNodeInput(material, InputParameter::Handle(nullptr), key);
}

Result<bool> VlmFresnelNodeImpl::ConnectInputs(NodeMaterial& material)
{
  Result<void> set = SetRootVlmNodeInput(material, GetParameter("ior"), VLM_MATERIAL_INPUT_IOR);
  if (set && _conductor)
    set = SetRootVlmNodeInput(material, GetParameter("absorption"), 41);
  if (set)
    set = SetDirectionInput(material, "normal", VLM_MATERIAL_INPUT_NORMAL);
  if (set)
    set = SetDirectionInput(material, "direction", VLM_MATERIAL_INPUT_INVEC);
  if (!set)
    return set.GetError();
  return false;
}

// ---- Displacement ----

Result<void> VlmDisplacementNodeImpl::Cleanup()
{
  // The main node belongs to the translator upstream.
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

// The map can arrive as a port, whose connected library node is looked up, or as a ready handle.
// Any other kind, such as a plain constant, yields no node and therefore no displacement.
Result<bool> VlmDisplacementNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const InputParameter& map = GetParameter("map");
  vlm_material_node node = nullptr;
  if (map.kind == InputParameter::Kind::PORT)
    node = GetConnectedVlmNode(map.port, material);
  else if (map.kind == InputParameter::Kind::HANDLE)
    node = map.handle;
  if (!node)
  {
    _mainNode = nullptr;
    return false;
  }
  // The upstream node is known only at this point, so a switch of the main node is reported from
  // here and not from UpdateVLMNodes.
  return SwitchMain(_mainNode, node);
}

// ---- Shading context ----

UInt32 VlmGetContextNodeImpl::LookupValue(Id port)
{
  // Short port ids paired with the number written to the lookup node, so "raydir" gives 3. An id
  // missing from the table raises no error, so a new context port needs its entry here.
  static const std::pair<const char*, UInt32> table[] = {
    {"position", 2},        {"ns", 1},           {"ng", 10},          {"raydir", 3},        {"localpos", 6},
    {"localnormal", 7},     {"parentposition", 8}, {"parentnormal", 9}, {"objectid", 11},    {"materialid", 12},
    {"polygonid", 13},      {"raydepth", 16},    {"groupid", 21},     {"objectcolor", 14},  {"objectposition", 15},
  };
  for (const auto& [id, value] : table)
    if (port == Id(id))
      return value;
  return 0;
}

// Brings _lookupNodes in line with the outputs in use: it walks the node's output ports, creates a
// lookup for each newly needed port and deletes the lookup of one no longer needed.
Result<bool> VlmGetContextNodeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial& material)
{
  // The node is found again by its path on each update; a path that no longer leads to a node ends
  // the update with an error before any lookup is touched.
  const GraphNode node = material.GetNodeAtPath(_nodePath);
  if (!node.IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->PrivateGetGraph() not fulfilled. ");
  Result<GraphNode> outputs = node.GetOutputs();
  if (!outputs)
    return outputs.GetError();
  const GraphNode preview = material.IsPreview() ? GetPreviewPort(material) : GraphNode();
  const bool solo = IsSoloNode(material);
  Result<void> walked = outputs.GetValue().GetChildren([&](const GraphNode& port) -> Result<bool> {
    const Id id = port.GetId();
    // A port needs its lookup when it is connected, when the node is shown solo or when the
    // preview looks at this very port.
    const bool needed =
      IsPortConnected(id, material, PORT_DIR_OUTPUT) || solo || (preview.IsValid() && preview.GetId() == id);
    // A lookup that is still needed is left as it is: its value depends on the port id alone, so
    // there is nothing to refresh.
    auto it = _lookupNodes.find(id);
    if (it != _lookupNodes.end())
    {
      if (!needed)
      {
        (void)DeleteVlmNode(it->second);
        // Erasing is fine during this walk because it runs over the graph's ports and not over the
        // map. Without it the map would go on handing out a deleted node.
        _lookupNodes.erase(it);
      }
      return true;
    }
    if (!needed)
      return true;
    // The new node stays in a local variable until its value is set. If that fails it is deleted
    // again, so the map holds only finished lookups.
    vlm_material_node lookup = nullptr;
    Result<void> made = CreateNamedVlmMaterialNode(context, lookup, VLM_MATERIAL_NODE_INPUT_LOOKUP, nullptr);
    if (!made)
      return made.GetError();
    Result<void> set = SetVlmNodeInputs(lookup, material, InputParameter::Constant(Data(LookupValue(id))), VLM_MATERIAL_INPUT_VALUE);
    if (!set)
    {
      (void)DeleteVlmNode(lookup);
      return set.GetError();
    }
    _lookupNodes.emplace(id, lookup);
    return true;
  }, NODE_KIND_OUTPORT);
  if (!walked)
    return walked.GetError();
  return false;
}

vlm_material_node VlmGetContextNodeImpl::GetVLMNode(const GraphNode& port)
{
  // Null is the answer for a port that was not in use at the last update, so a port must be
  // connected, solo or previewed before its node is asked for.
  auto it = _lookupNodes.find(port.GetId());
  return it == _lookupNodes.end() ? nullptr : it->second;
}

Result<void> VlmGetContextNodeImpl::Cleanup()
{
  for (auto& [id, node] : _lookupNodes)
    (void)DeleteVlmNode(node);
  // Emptying the map makes the next update create new lookups instead of finding the handles of
  // deleted ones.
  _lookupNodes.clear();
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

// ---- Clone lookups ----

Result<bool> VlmKinetrixNodeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial& material)
{
  // Both lookups have fixed values, 19 for the colour and 20 for the index ratio, so they are set
  // right at creation and ConnectInputs has nothing to do. After a failed step the rest are
  // skipped and that error is returned.
  Result<void> step = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_INPUT_LOOKUP);
  if (step)
    step = SetRootVlmNodeInput(material, InputParameter::Constant(Data(UInt32(19))), VLM_MATERIAL_INPUT_VALUE);
  if (step)
    step = CreateNamedVlmMaterialNode(context, _indexRatioNode, VLM_MATERIAL_NODE_INPUT_LOOKUP, nullptr);
  if (step)
    step = SetVlmNodeInputs(_indexRatioNode, material, InputParameter::Constant(Data(UInt32(20))), VLM_MATERIAL_INPUT_VALUE);
  if (!step)
    return step.GetError();
  return false;
}

vlm_material_node VlmKinetrixNodeImpl::GetVLMNode(const GraphNode& port)
{
  if (port.GetId() == Id("brevix.glintwork.node.kinetrix.color"))
    return _mainNode;
  if (port.GetId() == Id("brevix.glintwork.node.kinetrix.indexratio"))
    return _indexRatioNode;
  // Unlike the shading-context node, which quietly gives null, this one reports a request for an
  // unknown port.
  BREVIX_CRITICAL_OUTPUT("Stop: Invalid VLM Kinetrix node output request");
  return nullptr;
}

Result<void> VlmKinetrixNodeImpl::Cleanup()
{
  (void)DeleteVlmNode(_indexRatioNode);
  return VlmGraphNodeBase::Cleanup();
}

// ---- Volumes ----

Result<bool> VlmVolumeImpl::UpdateVLMNodes(SceneEditContext*, MaterialContext& context, NodeMaterial& material)
{
  // A heterogeneous volume creates no library nodes, so its node slots stay null and ConnectInputs
  // leaves early too.
  if (!_homogeneous)
    return false;
  Result<void> step = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_VOLUME);
  if (step)
    step = CreateNamedVlmMaterialNode(context, _absorptionNode, VLM_MATERIAL_NODE_ARITHMETIC, "densityAbsorption");
  if (step)
    step = CreateNamedVlmMaterialNode(context, _scatteringNode, VLM_MATERIAL_NODE_ARITHMETIC, "densityScattering");
  if (step)
    step = CreateNamedVlmMaterialNode(context, _transmissionNode, VLM_MATERIAL_NODE_ARITHMETIC, "transmission");
  // The operators never change, so they are set once per update: absorption and scattering
  // multiply a colour by the density, and the transmission node subtracts. ConnectInputs supplies
  // the operands.
  for (auto [node, op] : {std::pair{_absorptionNode, OP_MUL}, std::pair{_scatteringNode, OP_MUL}, std::pair{_transmissionNode, OP_SUB}})
    if (step)
      step = SetVlmNodeInputs(node, material, InputParameter::Constant(Data(Int32(op))), VLM_MATERIAL_INPUT_OP);
  Result<Data> white = Vector3(1.0, 1.0, 1.0);
  if (!white)
    return white.GetError();
  // White is the left operand of the subtraction, which turns a transmission t into 1 - t.
  if (step)
    step = SetVlmNodeInputs(_transmissionNode, material, InputParameter::Constant(white.GetValue()), VLM_MATERIAL_INPUT_COLOR0);
  // The transparent surface exists only in a preview material, where GetPreviewMaterial hands it
  // out; elsewhere that method returns null for a homogeneous volume.
  if (step && material.IsPreviewMaterial())
  {
    step = CreateNamedVlmMaterialNode(context, _surfacePreviewNode, VLM_MATERIAL_NODE_TRANSPARENT, "surfacePreviewNode");
    if (step)
      step = SetVlmNodeInputs(_surfacePreviewNode, material, InputParameter::Constant(white.GetValue()), VLM_MATERIAL_INPUT_COLOR);
  }
  if (!step)
    return step.GetError();
  return false;
}

Result<bool> VlmVolumeImpl::ConnectInputs(NodeMaterial& material)
{
  if (!_homogeneous)
    return false;
  const InputParameter& density = GetParameter("density");
  Result<void> step = OK();
  // Both types end in the same product. An absorption of 0.2 at density 3 gives 0.6; a
  // transmission of 0.8 first becomes 1 - 0.8 = 0.2 and then also gives 0.6.
  if (IdParameter(GetParameter("type")) == Id("absorption"))
    step = SetVlmNodeInputs(_absorptionNode, material, GetParameter("absorption"), VLM_MATERIAL_INPUT_COLOR0);
  else
  {
    step = SetVlmNodeInputs(_transmissionNode, material, GetParameter("transmission"), VLM_MATERIAL_INPUT_COLOR1);
    // COLOR0 of the absorption node is written in both branches, so changing the type replaces the
    // source left by the earlier pass.
    if (step)
      step = SetVlmNodeInputs(_absorptionNode, material, InputParameter::Handle(_transmissionNode), VLM_MATERIAL_INPUT_COLOR0);
  }
  if (step)
    step = SetVlmNodeInputs(_absorptionNode, material, density, VLM_MATERIAL_INPUT_COLOR1);
  // Scattering is weighted by the same density: 0.5 at density 2 gives 1.
  if (step)
    step = SetVlmNodeInputs(_scatteringNode, material, GetParameter("scattering"), VLM_MATERIAL_INPUT_COLOR0);
  if (step)
    step = SetVlmNodeInputs(_scatteringNode, material, density, VLM_MATERIAL_INPUT_COLOR1);
  // Absorption and scattering enter as the handles of their product nodes and so carry the
  // density. Emission, phase and multiscattering go on as their ports give them, without that
  // weight.
  const std::pair<InputParameter, vlm_uint> root[] = {
    {InputParameter::Handle(_absorptionNode), VLM_MATERIAL_INPUT_ABSORBTION},
    {InputParameter::Handle(_scatteringNode), VLM_MATERIAL_INPUT_SCATTERING},
    {GetParameter("emission"), VLM_MATERIAL_INPUT_EMISSION},
    {GetParameter("phase"), VLM_MATERIAL_INPUT_G},
    {GetParameter("multiscattering"), VLM_MATERIAL_INPUT_MULTISCATTER},
  };
  // The array holds the values in the order they are set; after the first failure the remaining
  // entries are passed over.
  for (const auto& [value, key] : root)
    if (step)
      step = SetRootVlmNodeInput(material, value, key);
  if (!step)
    return step.GetError();
  return false;
}

Result<void> VlmVolumeImpl::Cleanup()
{
  // These helpers are extra to the main volume node, which is left to the base class, so a new
  // helper node needs its slot in this list.
  for (vlm_material_node* slot : {&_absorptionNode, &_scatteringNode, &_transmissionNode, &_surfacePreviewNode})
    (void)DeleteVlmNode(*slot);
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
