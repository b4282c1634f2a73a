/*
 * Builds one uber material from the ports of a node material and hands out its surface node.
 * UpdateVLMNodes has to run first: it creates the uber material, the bump nodes and two arithmetic
 * helpers, and remembers the context that the other methods need. ConnectInputs then writes the
 * base, coating, emission and bump sections and commits the result. The sections send their values
 * through SetUberParameter, which picks the setter that fits the value. Errors travel back as
 * Results and the first one ends the pass.
 */
#include "nodematerial/porttypes.h"
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "utility.h"

namespace brevix::glintwork
{

// The call table is built on the first use and shared by all nodes. It is returned as a mutable
// reference, so a replaced entry takes effect everywhere.
UberMaterialCalls& GetUberMaterialCalls()
{
  static UberMaterialCalls calls;
  return calls;
}

namespace
{
// A constant that equals the default value of its own type: zero numbers, black colours, false.
bool IsZeroValue(const Data& v)
{
  const DataType* type = v.GetType();
  // Data without a type does not count as zero, so EmissionSection keeps emission on for it.
  if (!type)
    return false;
  switch (type->GetKind())
  {
    case DataKind::BOOL: return !v.Get<Bool>().GetValue();
    case DataKind::INT32: return v.Get<Int32>().GetValue() == 0;
    case DataKind::INT64: return v.Get<Int64>().GetValue() == 0;
    case DataKind::UINT32: return v.Get<UInt32>().GetValue() == 0;
    case DataKind::UINT64: return v.Get<UInt64>().GetValue() == 0;
    case DataKind::FLOAT32: return v.Get<Float32>().GetValue() == 0.0f;
    case DataKind::FLOAT64: return v.Get<Float64>().GetValue() == 0.0;
    case DataKind::VECTOR:
    {
      Result<Vec4> c = v.GetVector();
      if (!c)
        return false;
      // Only the components that the type has are compared, four at the most because Vec4 holds no
      // more. A colour (0, 0, 0) is zero, (0, 0, 0.1) is not.
      for (Int i = 0; i < type->GetCount() && i < 4; ++i)
        if (c.GetValue()[static_cast<int>(i)] != 0.0)
          return false;
      return true;
    }
    default: return false;
  }
}


// A failed type lookup or conversion is not reported as an error; the caller gets a
// default-constructed parameter instead.
InputParameter Col3(Float64 r, Float64 g, Float64 b)
{
  Result<const DataType*> type = GetDeclaredType(DeclaredType::COL3_F64);
  if (!type)
    return InputParameter();
  Result<Data> value = Data::MakeVector(type.GetValue(), Vec4{{r, g, b, 0}});
  return value ? InputParameter::Constant(value.GetValue()) : InputParameter();
}

// Stands in for the "ior" port when a metallic base is also refractive. The value is static
// because callers receive a reference, just as they do from GetParameter.
const InputParameter& RefractionIorOfMetals()
{
  static const InputParameter value = InputParameter::Constant(Data(Float32(1000.0f)));
  return value;
}
}  // namespace

vlm_material_node VlmUberSurfaceNode::GetSurfaceNode() const
{
  if (!_vlmxContext || !_uberMaterial)
    return nullptr;
  // The status of the call is dropped. The node starts as null, so a call that writes nothing
  // yields null.
  vlm_material_node node = nullptr;
  (void)GetUberMaterialCalls().surface(_vlmxContext, _uberMaterial, &node);
  return node;
}

// The port makes no difference: every output of this node is the same surface node.
vlm_material_node VlmUberSurfaceNode::GetVLMNode(const GraphNode& port)
{
  (void)port;
  return GetSurfaceNode();
}

// A returned false is the normal success value; failures come back as the error of the Result.
// Repeated calls keep an existing uber material but set the constant inputs of the arithmetic
// nodes again.
Result<bool> VlmUberSurfaceNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                                NodeMaterial& material)
{
  (void)renderContext;
  if (!_uberMaterial && context._uberContext)
  {
    Result<void> created = CheckVlmStatus(GetUberMaterialCalls().create(context._uberContext, VLMX_MATERIAL_UBER, &_uberMaterial));
    if (!created)
      return created.GetError();
    for (size_t i = 0; i < _bumpNodes.size(); ++i)
    {
      // The slot order is a rule that BumpSection relies on: 0 and 1 are the bump maps of base and
      // coating, 2 and 3 their normal maps.
      Result<void> made = CheckVlmStatus(vlmMaterialSystemCreateNode(
        context._materialSystem, i < 2 ? VLM_MATERIAL_NODE_BUMP_MAP : VLM_MATERIAL_NODE_NORMAL_MAP, &_bumpNodes[i]));
      if (!made)
        return made.GetError();
    }
  }
  Result<void> step = CreateNamedVlmMaterialNode(context, _emissionProductNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  // Only the operator is fixed here; EmissionSection supplies the two factors. A colour of 0.5
  // with an intensity of 4 gives 2.
  if (step)
    step = SetVlmNodeInputs(_emissionProductNode, material, InputParameter::Constant(Data(Int32(VLM_ARITHMETIC_MUL))),
                            VLM_MATERIAL_INPUT_OP);
  if (step)
    step = CreateNamedVlmMaterialNode(context, _oneMinusNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (step)
    step = SetVlmNodeInputs(_oneMinusNode, material, InputParameter::Constant(Data(Int32(VLM_ARITHMETIC_SUB))),
                            VLM_MATERIAL_INPUT_OP);
  // With the first operand fixed at 1, the node computes 1 minus whatever CoatingSection puts into
  // the second one.
  if (step)
    step = SetVlmNodeInputs(_oneMinusNode, material, InputParameter::Constant(Data(Float64(1.0))), VLM_MATERIAL_INPUT_COLOR0);
  if (!step)
    return step.GetError();
  // Reached without an uber material when the context offers no uber context, since the creation
  // block above is then skipped.
  if (!_uberMaterial)
    return IllegalStateError(BREVIX_SOURCE_POS, "Cannot create Uber Surface material");
  // Stored only after all steps have succeeded. GetSurfaceNode and ConnectInputs both test this
  // member.
  _vlmxContext = context._uberContext;
  return false;
}

// Numbers and colours go to the float setter, booleans and unsigned integers to the integer
// setter, and nodes to the node setter. The context and the uber material must already be set,
// because they are passed on unchecked here.
Result<void> VlmUberSurfaceNode::SetUberParameter(vlm_uint number, const InputParameter& value, NodeMaterial& material)
{
  const UberMaterialCalls& calls = GetUberMaterialCalls();
  auto F = [&](Float64 x, Float64 y, Float64 z, Float64 w) {
    return CheckVlmStatus(calls.setF(_vlmxContext, _uberMaterial, number, static_cast<vlm_float>(x), static_cast<vlm_float>(y),
                            static_cast<vlm_float>(z), static_cast<vlm_float>(w)));
  };
  auto U = [&](vlm_uint v) { return CheckVlmStatus(calls.setU(_vlmxContext, _uberMaterial, number, v)); };
  auto N = [&](vlm_material_node n) { return CheckVlmStatus(calls.setN(_vlmxContext, _uberMaterial, number, n)); };
  switch (value.kind)
  {
    // An empty parameter makes no call, so the uber material keeps the value it had.
    case InputParameter::Kind::EMPTY: return OK();
    case InputParameter::Kind::HANDLE: return N(value.handle);
    case InputParameter::Kind::PORT:
      // Unlike an empty parameter, an invalid port does make a call: it passes null as the node.
      return N(value.port.IsValid() ? GetConnectedVlmNode(value.port, material) : nullptr);
    case InputParameter::Kind::CONSTANT: break;
  }
  const Data& v = value.value;
  const DataType* type = v.GetType();
  if (!type)
    return OK();
  // Other vector types miss this test and end in the default case below, which sets nothing.
  if (type->GetKind() == DataKind::VECTOR && type->GetCount() == 3 && type->GetBaseType() &&
      type->GetBaseType()->GetKind() == DataKind::FLOAT64 && type->GetParametricType())
  {
    // col3 and vec3 of Float64.
    Result<Vec4> c = v.GetVector();
    // A vector that cannot be read becomes black. The fourth component is fixed at 1, so (0.2,
    // 0.4, 0.6) is sent as (0.2, 0.4, 0.6, 1).
    const Vec4 x = c ? c.GetValue() : Vec4{};
    return F(x[0], x[1], x[2], 1);
  }
  switch (type->GetKind())
  {
    // A scalar fills all four components, so 0.5 can also serve a colour parameter as grey.
    case DataKind::FLOAT64: { const Float64 f = v.Get<Float64>().GetValue(); return F(f, f, f, f); }
    case DataKind::FLOAT32: { const Float64 f = v.Get<Float32>().GetValue(); return F(f, f, f, f); }
    case DataKind::BOOL: return U(v.Get<Bool>().GetValue() ? 1u : 0u);
    // Only the low 32 bits survive: 0x100000002 arrives as 2.
    case DataKind::UINT64: return U(static_cast<vlm_uint>(v.Get<UInt64>().GetValue() & 0xFFFFFFFFu));
    case DataKind::UINT32: return U(v.Get<UInt32>().GetValue());
    case DataKind::POINTER: return N(static_cast<vlm_material_node>(v.Get<void*>().GetValue()));
    // Kinds without a setter, among them Int32, Int64 and Id, are skipped and still count as
    // success.
    default: return OK();
  }
}

// True only for a constant Id equal to the given one. A connected or empty port gives false, so a
// caller takes its other branch; a connected "base.fresneltype", for instance, is handled as not
// metallic.
bool VlmUberSurfaceNode::IdIs(const char* port, const char* value) const
{
  const InputParameter& p = GetParameter(port);
  if (p.kind != InputParameter::Kind::CONSTANT)
    return false;
  Result<Id> id = p.value.Get<Id>();
  return id && id.GetValue() == Id(value);
}

// Anything but a constant true reads as false, including a connected port.
bool VlmUberSurfaceNode::BoolOf(const char* port) const
{
  const InputParameter& p = GetParameter(port);
  if (p.kind != InputParameter::Kind::CONSTANT)
    return false;
  Result<Bool> b = p.value.Get<Bool>();
  return b && b.GetValue();
}

// Transparency is either refraction or scattering. The branch taken sets the strength of the other
// one to zero, which clears what an earlier pass may have left there.
Result<void> VlmUberSurfaceNode::BaseSection(NodeMaterial& material)
{
  struct Step
  {
    vlm_uint number;
    const char* port;
  };
  // Works through the steps in order and returns at the first failure, leaving the remaining
  // parameters untouched.
  auto run = [&](std::initializer_list<Step> steps) -> Result<void> {
    for (const Step& s : steps)
    {
      Result<void> set = SetUberParameter(s.number, GetParameter(s.port), material);
      if (!set)
        return set;
    }
    return OK();
  };
  Result<void> r = run({{256, "base.color"}, {257, "base.strength"}, {258, "base.reflection.roughness"},
                        {260, "base.reflection.color"}, {261, "base.reflection.strength"},
                        {262, "base.reflection.roughness"}, {263, "base.reflection.anisotropy"},
                        {264, "base.reflection.roughness.anisotropyrotation"}});
  if (!r)
    return r;
  const bool metallic = IdIs("base.fresneltype", "metallic");
  // Parameters 265 and 266 belong together: 2 goes with "base.metalness", 1 with "ior". Changing
  // one choice without the other would pair a mode with the wrong port.
  r = SetUberParameter(265, InputParameter::Constant(Data(UInt32(metallic ? 2 : 1))), material);
  if (r)
    r = SetUberParameter(266, GetParameter(metallic ? "base.metalness" : "ior"), material);
  if (r)
    r = run({{289, "base.sheen"}, {287, "base.sheen.color"}});
  if (r)
    r = SetUberParameter(288, Col3(1, 1, 1), material);
  if (!r)
    return r;
  const InputParameter zero = InputParameter::Constant(Data(Float32(0.0f)));
  if (IdIs("base.transparency.type", "refraction"))
  {
    r = run({{269, "base.color"}, {270, "base.transparency.refraction.strength"},
             {271, "base.transparency.refraction.roughness"}});
    // A metallic base does not read "ior" here but uses the constant 1000.
    if (r)
      r = SetUberParameter(272, metallic ? RefractionIorOfMetals() : GetParameter("ior"), material);
    if (r)
      r = run({{274, "base.refraction.thinsurface"}, {277, "base.refraction.caustics"}});
    if (r)
      r = SetUberParameter(300, zero, material);
    return r;
  }
  r = run({{301, "base.color"}, {300, "base.transparency.scattering.strength"}});
  if (r)
    r = SetUberParameter(270, zero, material);
  return r;
}

Result<void> VlmUberSurfaceNode::CoatingSection(NodeMaterial& material)
{
  // The transmission colour does not reach the uber material directly. It becomes the second
  // operand of the one-minus node, whose output feeds parameter 285, so 0.9 arrives as 0.1.
  Result<void> r = SetVlmNodeInputs(_oneMinusNode, material, GetParameter("coating.transmissioncolor"), VLM_MATERIAL_INPUT_COLOR1);
  for (auto [number, port] : std::initializer_list<std::pair<vlm_uint, const char*>>{
         {278, "coating.color"}, {279, "coating.strength"}, {280, "coating.roughness"}, {282, "coating.ior"}})
  {
    // Checked before each write, so the first round also catches a failure of the node input set
    // above the loop.
    if (!r)
      return r;
    r = SetUberParameter(number, GetParameter(port), material);
  }
  if (r)
    r = SetUberParameter(285, InputParameter::Handle(_oneMinusNode), material);
  if (r)
    r = SetUberParameter(286, GetParameter("coating.thickness"), material);
  if (r)
    r = SetUberParameter(281, InputParameter::Constant(Data(UInt32(1))), material);
  return r;
}

// Emission is switched off only when a constant shows that the product must be zero. A connected
// port has no value known here, so it keeps emission on.
Result<void> VlmUberSurfaceNode::EmissionSection(NodeMaterial& material)
{
  const InputParameter& color = GetParameter("emission.color");
  const InputParameter& intensity = GetParameter("emission.intensity");
  bool on = true;
  if (IsConstantData(color) && IsZeroValue(color.value))
    on = false;
  if (on && IsConstantData(intensity) && IsZeroValue(intensity.value))
    on = false;
  if (!on)
  {
    // Both emission parameters have to be cleared, because an earlier pass may have left the
    // product node in 290 and an intensity in 306.
    const InputParameter zero = InputParameter::Constant(Data(Float64(0.0)));
    Result<void> r = SetUberParameter(290, zero, material);
    if (r)
      r = SetUberParameter(306, zero, material);
    return r;
  }
  Result<void> r = SetVlmNodeInputs(_emissionProductNode, material, color, VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetVlmNodeInputs(_emissionProductNode, material, intensity, VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetUberParameter(290, InputParameter::Handle(_emissionProductNode), material);
  if (r)
    r = SetUberParameter(292, InputParameter::Constant(Data(UInt32(1))), material);
  // The intensity is used twice: as a factor inside the product node and on its own here.
  if (r)
    r = SetUberParameter(306, intensity, material);
  return r;
}

// Returns true when the node should be used. False is no error: it means that no map is connected,
// that the node is null or that a constant strength is zero.
Result<bool> VlmUberSurfaceNode::PrepareBumpNode(vlm_material_node node, const InputParameter& strength, Id mapPort,
                                                 bool withFlags, bool fx, bool fy, bool fz, NodeMaterial& material)
{
  const InputParameter& map = GetParameter(mapPort);
  if (map.kind != InputParameter::Kind::PORT && map.kind != InputParameter::Kind::HANDLE)
    return false;
  if (!node)
    return false;
  if (strength.kind == InputParameter::Kind::CONSTANT && strength.value.GetType() &&
      strength.value.GetType()->GetKind() == DataKind::FLOAT64)
  {
    const auto s = static_cast<vlm_float>(strength.value.Get<Float64>().GetValue());
    Result<void> set = CheckVlmStatus(vlmMaterialNodeSetInputFByKey(node, VLM_MATERIAL_INPUT_SCALE, s, s, s, s));
    if (!set)
      return set.GetError();
    // A strength of zero has no effect, so the caller gets false and passes null instead of this
    // node.
    if (s == 0.0f)
      return false;
  }
  else
  {
    vlm_material_node source = nullptr;
    if (strength.kind == InputParameter::Kind::PORT)
      source = GetConnectedVlmNode(strength.port, material);
    else if (strength.kind == InputParameter::Kind::HANDLE)
      source = strength.handle;
    // Without a source node, which includes constants that are not Float64, the scale input keeps
    // its former value.
    if (source)
    {
      Result<void> set = CheckVlmStatus(vlmMaterialNodeSetInputNByKey(node, VLM_MATERIAL_INPUT_SCALE, source));
      if (!set)
        return set.GetError();
    }
  }
  const vlm_material_node source = map.kind == InputParameter::Kind::PORT ? GetConnectedVlmNode(map.port, material) : map.handle;
  Result<void> set = CheckVlmStatus(vlmMaterialNodeSetInputNByKey(node, VLM_MATERIAL_INPUT_COLOR, source));
  // The axis flags are sent as 1 or 0 in the first three components, and only when the map has a
  // source node.
  if (set && source && withFlags)
    set = CheckVlmStatus(vlmMaterialNodeSetInputFByKey(node, VLM_MATERIAL_INPUT_FLIP_AXIS, fx ? 1.0f : 0.0f, fy ? 1.0f : 0.0f,
                                              fz ? 1.0f : 0.0f, 0.0f));
  if (!set)
    return set.GetError();
  return true;
}

Result<void> VlmUberSurfaceNode::BumpSection(NodeMaterial& material)
{
  // Every mode other than a constant "bump" is handled as a normal map.
  const bool baseBump = IdIs("base.bump.mode", "bump");
  const InputParameter& baseStrength = GetParameter("base.bump.strength");
  // The y flip is passed inverted, so an unset "base.normal.flip.y" sends 1. The coating calls
  // below do the same.
  Result<bool> used = baseBump ? PrepareBumpNode(_bumpNodes[0], baseStrength, Id("base.bump.bumpmap"), false, false, false,
                                                 false, material)
                               : PrepareBumpNode(_bumpNodes[2], baseStrength, Id("base.bump.normalmap"), true,
                                                 BoolOf("base.normal.flip.x"), !BoolOf("base.normal.flip.y"),
                                                 BoolOf("base.normal.swapyz"), material);
  if (!used)
    return used.GetError();
  const vlm_material_node baseNode = used.GetValue() ? _bumpNodes[baseBump ? 0 : 2] : nullptr;
  // One base node serves three parameters. When no bump is used they all receive null, which
  // replaces a node from an earlier pass.
  for (vlm_uint number : {259u, 268u, 273u})
  {
    Result<void> set = SetUberParameter(number, InputParameter::Handle(baseNode), material);
    if (!set)
      return set;
  }
  const InputParameter& coatStrength = GetParameter("coating.bump.strength");
  Result<bool> coatUsed = false;
  vlm_material_node coatNode = nullptr;
  // In "base" mode the coating reads the map of the base but keeps a node of its own, so its
  // strength can differ from that of the base. An unknown mode matches no branch and leaves the
  // coating with null.
  if (IdIs("coating.bump.mode", "base") && baseBump)
  {
    coatNode = _bumpNodes[1];
    coatUsed = PrepareBumpNode(coatNode, coatStrength, Id("base.bump.bumpmap"), false, false, false, false, material);
  }
  else if (IdIs("coating.bump.mode", "base"))
  {
    coatNode = _bumpNodes[3];
    coatUsed = PrepareBumpNode(coatNode, coatStrength, Id("base.bump.normalmap"), true, BoolOf("base.normal.flip.x"),
                               !BoolOf("base.normal.flip.y"), BoolOf("base.normal.swapyz"), material);
  }
  else if (IdIs("coating.bump.mode", "bump"))
  {
    coatNode = _bumpNodes[1];
    coatUsed = PrepareBumpNode(coatNode, coatStrength, Id("coating.bump.bumpmap"), false, false, false, false, material);
  }
  else if (IdIs("coating.bump.mode", "normal"))
  {
    coatNode = _bumpNodes[3];
    coatUsed = PrepareBumpNode(coatNode, coatStrength, Id("coating.bump.normalmap"), true, BoolOf("coating.normal.flip.x"),
                               !BoolOf("coating.normal.flip.y"), BoolOf("coating.normal.swapyz"), material);
  }
  // This tests for an error, not for the bool inside; a successful false goes on to the line
  // below.
  if (!coatUsed)
    return coatUsed.GetError();
  return SetUberParameter(284, InputParameter::Handle(coatUsed.GetValue() ? coatNode : nullptr), material);
}

Result<bool> VlmUberSurfaceNode::ConnectInputs(NodeMaterial& material)
{
  if (!_uberMaterial || !_vlmxContext)
    return IllegalStateError(BREVIX_SOURCE_POS, "VLM Uber material is nullptr but it mustn't");
  Result<void> r = BaseSection(material);
  if (r)
    r = CoatingSection(material);
  if (r)
    r = EmissionSection(material);
  if (r)
    r = BumpSection(material);
  // The commit comes last, after every section has written its parameters, and is skipped if one
  // of them failed.
  if (r)
    r = CheckVlmStatus(GetUberMaterialCalls().commit(_vlmxContext, _uberMaterial));
  if (!r)
    return r.GetError();
  return false;
}

Result<void> VlmUberSurfaceNode::Cleanup()
{
  for (vlm_material_node& node : _bumpNodes)
    (void)DeleteVlmNode(node);
  if (_vlmxContext && _uberMaterial)
  {
    // A failed destroy returns early and keeps the pointer, so the material is not forgotten.
    Result<void> deleted = CheckVlmStatus(GetUberMaterialCalls().destroy(_vlmxContext, _uberMaterial));
    if (!deleted)
      return deleted;
    _uberMaterial = nullptr;
  }
  (void)DeleteVlmNode(_emissionProductNode);
  (void)DeleteVlmNode(_oneMinusNode);
  // Cleared before the base class cleans up, so that it finds no main node here.
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
