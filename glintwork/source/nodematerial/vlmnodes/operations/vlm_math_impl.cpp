// The operation nodes: 30 that own one arithmetic node and write its operation and operands on
// every pass (described by a table), and the blend, range-mapping, root and type nodes.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

#include "nodematerial/porttypes.h"
#include "utility.h"

#include <cstring>

namespace brevix::glintwork
{

// Mode ports can hold either an id or an enum number, so both forms end up as the same id text
// that the lookups below compare. The id is tried first; an enum value is turned into its name
// through the enum info of its type. A connected port, or a constant of another type, yields Id(),
// which callers treat like any unlisted mode.
Id ReadIdParameter(const InputParameter& value)
{
  if (value.kind != InputParameter::Kind::CONSTANT)
    return Id();
  if (Result<Id> id = value.value.Get<Id>())
    return id.GetValue();
  const DataType* type = value.value.GetType();
  if (type && type->GetKind() == DataKind::ENUM && type->GetEnumInfo())
    if (Result<Int64> e = value.value.GetEnum())
      return Id(EnumValueToString(*type->GetEnumInfo(), e.GetValue()));
  return Id();
}

namespace
{
// A mode's number as an operand: four floats (v, v, v, 1).
InputParameter Number(Float64 v)
{
  return InputParameter::Constant(Data(v));
}

// The same operation number can be sent as signed or unsigned integer data. The flag comes from
// the table row for the table-driven nodes, while the blend and root nodes pass false.
InputParameter Code(UInt32 code, bool unsignedCode)
{
  return InputParameter::Constant(unsignedCode ? Data(code) : Data(static_cast<Int32>(code)));
}

// Wraps a library node as a void* constant, so that a node can be given to an input setter like
// any other value. VlmTypeNode::ConnectInputs unwraps the same form with Get<void*>. The parameter
// carries a bare pointer and takes no ownership.
InputParameter NodeHandle(vlm_material_node node)
{
  return InputParameter::Constant(Data(static_cast<void*>(node)));
}

// A connected port has no value to read at this point, so it counts as the fallback, as does a
// constant that is neither a Bool nor an integer. Integers are true when non-zero: 2 gives true, 0
// gives false.
bool ReadBool(const InputParameter& value, bool fallback)
{
  if (value.kind != InputParameter::Kind::CONSTANT)
    return fallback;
  if (Result<Bool> b = value.value.Get<Bool>())
    return b.GetValue();
  if (Result<Int32> i = value.value.Get<Int32>())
    return i.GetValue() != 0;
  if (Result<Int64> i = value.value.Get<Int64>())
    return i.GetValue() != 0;
  return fallback;
}

// The number of the first id of the table equal to `id`; `fallback` when none is.
template <typename T>
T Lookup(const Id& id, std::initializer_list<std::pair<const char*, T>> table, T fallback)
{
  const String& s = id.GetString();
  // The scan is linear and exact, including case, so the first matching entry wins. The fallback
  // is what decides the behaviour for connected mode ports and for ids the table does not list.
  for (const auto& [name, value] : table)
    if (s == name)
      return value;
  return fallback;
}

// Operation codes chosen by a mode port.
template <UInt32 CODE>
UInt32 Always(const Id&)
{
  // The mode is ignored. This gives a fixed operation the same signature as the mode-dependent
  // functions below, so both kinds fit the code field of a table row.
  return CODE;
}
// Everything other than the exact id "all" selects OP_ANY.
UInt32 AnyAllCode(const Id& m) { return m.GetString() == "all" ? OP_ALL : OP_ANY; }
UInt32 ArithmeticCode(const Id& m)
{
  return Lookup<UInt32>(m, {{"add", OP_ADD}, {"sub", OP_SUB}, {"mul", OP_MUL}, {"div", OP_DIV}}, OP_ADD);
}
UInt32 MinMaxCode(const Id& m) { return m.GetString() == "max" ? OP_MAX : OP_MIN; }
UInt32 NormalizeCode(const Id& m)
{
  // The id tested here is a data type, because the normalize row names "datatype" as its mode
  // port. Every type other than the three-component vector uses the two-component operation.
  return m.GetString() == "brevix.parametrictype.vec<3,float>" ? OP_NORMALIZE3 : OP_NORMALIZE2;
}
UInt32 RoundCode(const Id& m) { return Lookup<UInt32>(m, {{"floor", OP_FLOOR}, {"ceil", OP_CEIL}}, OP_ROUND); }
UInt32 TrigonometryCode(const Id& m)
{
  return Lookup<UInt32>(m,
                        {{"sin", OP_SIN}, {"cos", OP_COS}, {"tan", OP_TAN}, {"acos", OP_ACOS}, {"asin", OP_ASIN},
                         {"atan", OP_ATAN}, {"sinh", OP_SINH}, {"cosh", OP_COSH}, {"tanh", OP_TANH}},
                        OP_SIN);
}

// Mode numbers written as operands.
Float64 BooleanMode(const Id& m)
{
  // These numbers are sent to the library as the third operand of OP_BOOL, so they are part of its
  // interface and must not be renumbered to follow a change in the list. An unlisted id acts as
  // "and".
  return Lookup<Float64>(m, {{"and", 0}, {"nand", 1}, {"nor", 2}, {"nxor", 3}, {"or", 4}, {"xor", 5}}, 0);
}
Float64 CompareMode(const Id& m)
{
  // Sent as the third operand of OP_COMPARE. An unlisted id gives 2, the same as "greaterthan",
  // and not the first entry as in the boolean table.
  return Lookup<Float64>(
    m, {{"equals", 0}, {"greaterorequal", 1}, {"greaterthan", 2}, {"lessorequal", 3}, {"lessthan", 4}, {"notequals", 5}},
    2);
}
Float64 DistanceMode(const Id& m) { return m.GetString() == "manhatten" ? 1 : 0; }
// The value 1 has no named entry: it is the result for every id other than the three listed. The
// number becomes the second operand of OP_LENGTH, directly after the vector.
Float64 LengthMode(const Id& m) { return Lookup<Float64>(m, {{"average", 0}, {"squared", 2}, {"sum", 3}}, 1); }

// P, C and M build one operand of a table row. The initialisers are positional (kind, port,
// constant, mode), so a change to the field order of OperandSpec has to be followed in all three.
// P stores the bare pointer, so the name must outlive the row, as the string literals in the table
// do.
OperandSpec P(const char* port)
{
  return {OperandSpec::Kind::PORT, port, 0, nullptr};
}
OperandSpec C(Float64 v)
{
  return {OperandSpec::Kind::CONSTANT, nullptr, v, nullptr};
}
// The function is stored, not its result. ConnectInputs calls it on each pass with the id read
// from the row's mode port, so a row using M also has to name a mode port to get anything but the
// function's fallback.
OperandSpec M(Float64 (*mode)(const Id&))
{
  return {OperandSpec::Kind::MODE, nullptr, 0, mode};
}
const OperandSpec NONE{};

const char* const MINMAX_OPERATION = "brevix.glintwork.node.minmax.operation";
const char* const ANYALL_OPERATION = "brevix.glintwork.node.anyall.operation";
}  // namespace

namespace operationtypes
{
// The order within these lists matters. SetAllowedDataTypes numbers the choices by position and
// builds the enum's name from the ids in sequence, so moving an entry changes both the stored
// numbers and the name of the declared type.
const std::vector<const char*> SCALAR_OR_VECTOR = {"float", "brevix.parametrictype.vec<3,float>",
                                                   "brevix.parametrictype.vec<2,float>",
                                                   "brevix.parametrictype.col<3,float>"};
const std::vector<const char*> NUMERIC = {"int", "float", "brevix.parametrictype.vec<3,float>",
                                          "brevix.parametrictype.vec<2,float>", "brevix.parametrictype.col<3,float>"};
const std::vector<const char*> COMPARABLE = {"string", "url", "int", "float", "brevix.parametrictype.vec<3,float>",
                                             "brevix.parametrictype.vec<2,float>",
                                             "brevix.parametrictype.col<3,float>"};
const std::vector<const char*> VECTOR = {"brevix.parametrictype.vec<3,float>", "brevix.parametrictype.vec<2,float>"};
const std::vector<const char*> SELECTABLE = {"int", "brevix.datatype.id", "brevix.datatype.internedid", "string", "url",
                                             "float", "brevix.parametrictype.vec<3,float>",
                                             "brevix.parametrictype.vec<2,float>",
                                             "brevix.parametrictype.col<3,float>"};
const std::vector<const char*> VECTOR_OR_COLOUR = {"brevix.parametrictype.vec<3,float>",
                                                   "brevix.parametrictype.vec<2,float>",
                                                   "brevix.parametrictype.col<3,float>"};
const std::vector<const char*> TRIGONOMETRIC = {"float", "brevix.parametrictype.vec<3,float>",
                                                "brevix.parametrictype.vec<2,float>"};
const std::vector<const char*> ANY_TYPE = {"bool", "int", "float", "brevix.datatype.id", "brevix.datatype.internedid",
                                           "string", "url", "brevix.parametrictype.vec<3,float>",
                                           "brevix.parametrictype.vec<2,float>",
                                           "brevix.parametrictype.col<3,float>"};
}  // namespace operationtypes

// Limits the node's "datatype" input to the given types. It declares an enum type with one value
// per allowed type, or reuses it if it is already registered, and then stores that enum's id as
// the fixed type of the port. The list must name types that can be found by id, hence the
// declarations made first.
Result<void> SetAllowedDataTypes(const GraphNode& node, const std::vector<const char*>& types)
{
  // The vector and colour types are made on first use.
  for (DeclaredType t : {DeclaredType::COL3_F64, DeclaredType::VEC2_F64, DeclaredType::VEC3_F64})
  {
    Result<const DataType*> made = GetDeclaredType(t);
    if (!made)
      return made.GetError();
  }
  String name = "brevix.glintwork.datatypechoice";
  EnumInfo info;
  Int64 index = 0;
  for (const char* type : types)
  {
    // The name spells out the whole list, so equal lists share one enum and different lists cannot
    // collide. For VECTOR the name is the prefix followed by
    // ".brevix.parametrictype.vec<3,float>.brevix.parametrictype.vec<2,float>", with the values 0
    // and 1.
    name += String(".") + type;
    info.values.emplace_back(index++, type);
  }
  info.name = name;
  // A node of the same kind, or another kind using the same list, may have declared the enum
  // before. Looking it up first avoids a second declaration under the same name.
  const DataType* choice = FindDataType(Id(name));
  if (!choice)
  {
    Result<const DataType*> declared = DeclareEnum(info);
    if (!declared)
    {
      // Another thread may have declared the same choice in the meantime.
      choice = FindDataType(Id(name));
      // The declaration error is reported only if the second lookup finds nothing either;
      // otherwise the type that is already registered serves just as well.
      if (!choice)
        return declared.GetError();
    }
    else
    {
      choice = declared.GetValue();
    }
  }
  Result<GraphNode> inputs = node.GetInputs();
  // An error from GetInputs is carried into the port result, so the single check below covers a
  // failed input lookup, a failed child lookup and an invalid port.
  Result<GraphNode> port = inputs ? inputs.GetValue().FindChild(Id("datatype")) : Result<GraphNode>(inputs.GetError());
  if (!port || !port.GetValue().IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "Condition this->GetNodeSystem() not fulfilled. ");
  return port.GetValue().SetAttribute(Id(NODE_ATTRIBUTE_FIXEDTYPE), Data(choice->GetId()));
}

// ---------------------------------------------------------------------------------------------
// Operations on one arithmetic node
// ---------------------------------------------------------------------------------------------

Result<bool> VlmArithmeticOperationNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                                        NodeMaterial& material)
{
  (void)renderContext;
  (void)material;
  // Only the node is made here. Its operation and operands are written by ConnectInputs, because
  // both can depend on port values that change from pass to pass.
  Result<void> made = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_ARITHMETIC);
  if (!made)
    return made.GetError();
  return false;
}

// Applies the table row to the arithmetic node: the operation code goes to the OP input, and
// operand i of the row goes to colour input i. For compare with the mode "lessthan", OP_COMPARE is
// written to OP, in1 to COLOR0, in2 to COLOR1 and the number 4 to COLOR2.
Result<bool> VlmArithmeticOperationNode::ConnectInputs(NodeMaterial& material)
{
  // Every port is read before anything is written.
  std::vector<InputParameter> operands;
  // Operands that are not ports get an empty placeholder, which keeps this list index for index
  // with the row, as the write loop below relies on.
  for (const OperandSpec& operand : _spec.operands)
    operands.push_back(operand.kind == OperandSpec::Kind::PORT ? GetParameter(operand.port) : InputParameter());
  // One id serves both uses of the mode: choosing the operation code and computing the M operands.
  // Rows without a mode port pass Id(), which Always ignores.
  const Id mode = _spec.modePort ? ReadIdParameter(GetParameter(_spec.modePort)) : Id();

  Result<void> set = SetRootVlmNodeInput(material, Code(_spec.code(mode), _spec.unsignedCode), VLM_MATERIAL_INPUT_OP);
  static constexpr vlm_uint KEYS[] = {VLM_MATERIAL_INPUT_COLOR0, VLM_MATERIAL_INPUT_COLOR1, VLM_MATERIAL_INPUT_COLOR2,
                                      VLM_MATERIAL_INPUT_COLOR3};
  // The loop ends at the first failed write, and the failure is returned after it. Inputs written
  // before that keep their new values. The bound of 4 matches the size of KEYS, so further
  // operands in a row would be ignored.
  for (size_t i = 0; set && i < _spec.operands.size() && i < 4; ++i)
  {
    const OperandSpec& operand = _spec.operands[i];
    switch (operand.kind)
    {
      // Nothing is written for this kind, so the library input keeps whatever value it had.
      case OperandSpec::Kind::NONE: break;
      case OperandSpec::Kind::PORT: set = SetRootVlmNodeInput(material, operands[i], KEYS[i]); break;
      case OperandSpec::Kind::CONSTANT: set = SetRootVlmNodeInput(material, Number(operand.constant), KEYS[i]); break;
      case OperandSpec::Kind::MODE: set = SetRootVlmNodeInput(material, Number(operand.mode(mode)), KEYS[i]); break;
    }
  }
  if (!set)
    return set.GetError();
  return false;
}

Result<void> VlmArithmeticOperationNode::InstantiateImpl(const GraphNode& node)
{
  // A null list means the node's data type is not restricted. Rows such as cross or composecolor
  // use this, and the "datatype" port is then not looked up at all.
  if (!_spec.allowedTypes)
    return OK();
  return SetAllowedDataTypes(node, *_spec.allowedTypes);
}

// ---------------------------------------------------------------------------------------------
// Blend
// ---------------------------------------------------------------------------------------------

UInt32 VlmBlendNode::GetBlendMode(const Id& id)
{
  // The position in this array is the blend mode number handed to the blend shader, so entries may
  // not be sorted, inserted or removed. The null at position 8 is a placeholder that keeps
  // "divide" at 9; "multiply", for example, is 24.
  static const char* const NAMES[] = {
    "add",        "average",  "color",     "colorburn",  "colordodge", "darken",    "darker",     "difference",
    nullptr,      "divide",   "exclusion", "freeze",     "glow",       "hardlight", "hardmix",    "heat",
    "hue",        "hypot",    "levr",      "lighten",    "lighter",    "linearburn", "lineardodge", "luminance",
    "multiply",   "over",     "overlay",   "pinlight",   "reflect",    "saturation", "screen",    "softlight",
    "subtract",   "vividlight", "xor",     "stamp"};
  static const String PREFIX = "brevix.render.blendmode.";
  const String& s = id.GetString();
  // The full id is required: "brevix.render.blendmode.multiply" gives 24, while a bare "multiply"
  // gives 0. An unknown name after the prefix gives 0 as well, the same number as "add".
  if (s.compare(0, PREFIX.size(), PREFIX) != 0)
    return 0;
  const String name = s.substr(PREFIX.size());
  // The null test must come first, since a string must not be compared with a null pointer.
  for (UInt32 i = 0; i < sizeof(NAMES) / sizeof(NAMES[0]); ++i)
    if (NAMES[i] && name == NAMES[i])
      return i;
  return 0;
}

// Unlike the blend modes, these ids carry no prefix. An unlisted id is treated as "compositing".
UInt32 VlmBlendNode::GetAlphaMode(const Id& id)
{
  return Lookup<UInt32>(
    id, {{"compositing", 0}, {"blend", 1}, {"background", 2}, {"foreground", 3}, {"zero", 4}, {"one", 5}}, 0);
}

// Builds a small network: the blend shader as main node, one arithmetic node each for foreground
// and background that puts an alpha into the colour's w, and one that supplies the alpha output.
// The operation of the first two is fixed and set here. That of the alpha node depends on the
// alpha mask, so ConnectInputs sets it. The first failure skips all later steps.
Result<bool> VlmBlendNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material)
{
  (void)renderContext;
  Result<void> r = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_BREVIX_BLENDSHADER);
  if (r)
    r = CreateNamedVlmMaterialNode(context, _foregroundNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (r)
    r = CreateNamedVlmMaterialNode(context, _backgroundNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (r)
    r = CreateNamedVlmMaterialNode(context, _alphaNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (r)
    r = SetVlmNodeInputs(_foregroundNode, material, Code(OP_SET_W, false), VLM_MATERIAL_INPUT_OP);
  if (r)
    r = SetVlmNodeInputs(_backgroundNode, material, Code(OP_SET_W, false), VLM_MATERIAL_INPUT_OP);
  if (!r)
    return r.GetError();
  return false;
}

// Reads all ports, packs masks and modes into two four-float vectors, then wires the network:
// colour and alpha go into the two helper nodes, the helper nodes into the blend shader, and the
// alpha node to one of two sources. UpdateVLMNodes must have run before, because the node handles
// it creates are passed on here.
Result<bool> VlmBlendNode::ConnectInputs(NodeMaterial& material)
{
  const InputParameter foreground = GetParameter("foreground");
  const InputParameter background = GetParameter("background");
  const InputParameter foregroundAlpha = GetParameter("foregroundalpha");
  const InputParameter backgroundAlpha = GetParameter("backgroundalpha");
  const InputParameter maskBlend = GetParameter("maskblend");
  const Id alphaHandling = ReadIdParameter(GetParameter("alphahandling"));
  const InputParameter& blendModeValue = GetParameter("blendmode");
  const Id blendMode = blendModeValue.kind == InputParameter::Kind::CONSTANT ? ReadIdParameter(blendModeValue) : Id("normal");
  // An enabled channel is written as -1 and a disabled one as 0. Ports that cannot be read as a
  // constant default to enabled for red, green and blue and to disabled for alpha, which gives
  // (-1, -1, -1, 0).
  const Float64 mask[4] = {ReadBool(GetParameter("maskred"), true) ? -1.0 : 0.0,
                           ReadBool(GetParameter("maskgreen"), true) ? -1.0 : 0.0,
                           ReadBool(GetParameter("maskblue"), true) ? -1.0 : 0.0,
                           ReadBool(GetParameter("maskalpha"), false) ? -1.0 : 0.0};
  const Float64 blend = GetBlendMode(blendMode);
  const Float64 alpha = GetAlphaMode(alphaHandling);

  Result<const ParametricType*> vec = GetParametricType(Id("brevix.parametrictype.vec"));
  // A failure to get the vector type is kept in vec4 and surfaces at the first call of the lambda
  // below, so it needs no check of its own here.
  Result<const DataType*> vec4 = vec ? vec.GetValue()->Instantiate(GetDataType(DataKind::FLOAT32), 4)
                                     : Result<const DataType*>(vec.GetError());
  auto four = [&](Float64 x, Float64 y, Float64 z, Float64 w) -> Result<InputParameter> {
    if (!vec4)
      return vec4.GetError();
    Result<Data> v = Data::MakeVector(vec4.GetValue(), Vec4{{x, y, z, w}});
    if (!v)
      return v.GetError();
    return InputParameter::Constant(v.GetValue());
  };
  Result<InputParameter> maskValue = four(mask[0], mask[1], mask[2], mask[3]);
  if (!maskValue)
    return maskValue.GetError();
  // Each mode number fills two components, because the shader input takes both modes in one
  // vector. Blend mode "multiply" with alpha handling "foreground" gives (24, 24, 3, 3).
  Result<InputParameter> modes = four(blend, blend, alpha, alpha);
  if (!modes)
    return modes.GetError();

  Result<void> r = SetVlmNodeInputs(_foregroundNode, material, foreground, VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetVlmNodeInputs(_foregroundNode, material, foregroundAlpha, VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetVlmNodeInputs(_backgroundNode, material, background, VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetVlmNodeInputs(_backgroundNode, material, backgroundAlpha, VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetRootVlmNodeInput(material, maskValue.GetValue(), 48);
  if (r)
    r = SetRootVlmNodeInput(material, modes.GetValue(), 47);
  // The shader gets the helper nodes and not the ports themselves, so the colours it blends
  // already carry their alpha in w.
  if (r)
    r = SetRootVlmNodeInput(material, NodeHandle(_foregroundNode), VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetRootVlmNodeInput(material, NodeHandle(_backgroundNode), VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetRootVlmNodeInput(material, maskBlend, VLM_MATERIAL_INPUT_WEIGHT);
  // With the alpha channel enabled, the alpha output is the w component of the blended result.
  // Otherwise it is the background alpha, passed through by selecting x. Both branches write the
  // operation as well as the operand, since the mask can change between passes and the node would
  // otherwise keep the operation of the other branch.
  if (r && mask[3] != 0.0)
  {
    r = SetVlmNodeInputs(_alphaNode, material, Code(OP_SELECT_W, false), VLM_MATERIAL_INPUT_OP);
    if (r)
      r = SetVlmNodeInputs(_alphaNode, material, NodeHandle(_mainNode), VLM_MATERIAL_INPUT_COLOR0);
  }
  else if (r)
  {
    r = SetVlmNodeInputs(_alphaNode, material, Code(OP_SELECT_X, false), VLM_MATERIAL_INPUT_OP);
    if (r)
      r = SetVlmNodeInputs(_alphaNode, material, backgroundAlpha, VLM_MATERIAL_INPUT_COLOR0);
  }
  if (!r)
    return r.GetError();
  return false;
}

// The node has two outputs backed by different library nodes, so the port id decides which one a
// consumer is connected to. An invalid port or any other id is logged as critical and yields null.
vlm_material_node VlmBlendNode::GetVLMNode(const GraphNode& port)
{
  const Id id = port.IsValid() ? port.GetId() : Id();
  if (id == Id("result"))
    return _mainNode;
  if (id == Id("resultalpha"))
    return _alphaNode;
  BREVIX_CRITICAL_OUTPUT("Stop: Invalid VLM blend node output request");
  return nullptr;
}

// Releases the three helper nodes this class owns before handing over to the base class. Failures
// to delete them are ignored, so the base cleanup runs in any case.
Result<void> VlmBlendNode::Cleanup()
{
  (void)DeleteVlmNode(_foregroundNode);
  (void)DeleteVlmNode(_backgroundNode);
  (void)DeleteVlmNode(_alphaNode);
  return VlmGraphNodeBase::Cleanup();
}

// ---------------------------------------------------------------------------------------------
// Range mapping, root and type
// ---------------------------------------------------------------------------------------------

Result<bool> VlmMapRangeNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                             NodeMaterial& material)
{
  (void)renderContext;
  (void)material;
  Result<void> made = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_BREVIX_RANGEMAPPER);
  if (!made)
    return made.GetError();
  return false;
}

Result<bool> VlmMapRangeNode::ConnectInputs(NodeMaterial& material)
{
  const InputParameter values[5] = {GetParameter("in1"), GetParameter("in2"), GetParameter("in3"), GetParameter("in4"),
                                    GetParameter("in5")};
  // The ports are shifted against the colour numbers: in1 goes to the plain COLOR input, and in2
  // to in5 go to COLOR0 to COLOR3.
  static constexpr vlm_uint KEYS[5] = {VLM_MATERIAL_INPUT_COLOR, VLM_MATERIAL_INPUT_COLOR0, VLM_MATERIAL_INPUT_COLOR1,
                                       VLM_MATERIAL_INPUT_COLOR2, VLM_MATERIAL_INPUT_COLOR3};
  for (int i = 0; i < 5; ++i)
  {
    // A failure stops at once, leaving the inputs written so far with their new values.
    Result<void> set = SetRootVlmNodeInput(material, values[i], KEYS[i]);
    if (!set)
      return set.GetError();
  }
  return false;
}

Result<void> VlmMapRangeNode::InstantiateImpl(const GraphNode& node)
{
  return SetAllowedDataTypes(node, operationtypes::NUMERIC);
}

// Makes the root node and a helper that computes max(0, x). The helper's operation and its zero
// operand do not change and are set here; its other operand, x, is connected by ConnectInputs when
// the mode is "square".
Result<bool> VlmRootNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material)
{
  (void)renderContext;
  Result<void> r = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_ARITHMETIC);
  if (r)
    r = CreateNamedVlmMaterialNode(context, _clampNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (r)
    r = SetVlmNodeInputs(_clampNode, material, Code(OP_MAX, false), VLM_MATERIAL_INPUT_OP);
  if (r)
    r = SetVlmNodeInputs(_clampNode, material, Number(0.0), VLM_MATERIAL_INPUT_COLOR0);
  if (!r)
    return r.GetError();
  return false;
}

// Chooses between two wirings. For "square" the value goes through the clamp node, so an input of
// -4 reaches the root operation as 0, with the selector 1. Any other mode, including one that
// cannot be read, feeds the value in directly with the selector -1.
Result<bool> VlmRootNode::ConnectInputs(NodeMaterial& material)
{
  const InputParameter value = GetParameter("in");
  const Id mode = ReadIdParameter(GetParameter("operation"));
  Result<void> r = OK();
  Float64 selector = -1.0;
  if (mode.GetString() == "square")
  {
    r = SetVlmNodeInputs(_clampNode, material, value, VLM_MATERIAL_INPUT_COLOR1);
    if (r)
      r = SetRootVlmNodeInput(material, NodeHandle(_clampNode), VLM_MATERIAL_INPUT_COLOR0);
    selector = 1.0;
  }
  else
  {
    // This replaces a clamp node that an earlier pass may have connected to COLOR0. The clamp node
    // itself stays alive for a later switch back to "square".
    r = SetRootVlmNodeInput(material, value, VLM_MATERIAL_INPUT_COLOR0);
  }
  if (r)
    r = SetRootVlmNodeInput(material, Code(OP_ROOT, false), VLM_MATERIAL_INPUT_OP);
  if (r)
    r = SetRootVlmNodeInput(material, Number(selector), VLM_MATERIAL_INPUT_COLOR1);
  if (!r)
    return r.GetError();
  return false;
}

// The helper node belongs to this class and is deleted here; the rest is left to the base class.
Result<void> VlmRootNode::Cleanup()
{
  (void)DeleteVlmNode(_clampNode);
  return VlmGraphNodeBase::Cleanup();
}

Result<void> VlmRootNode::InstantiateImpl(const GraphNode& node)
{
  return SetAllowedDataTypes(node, operationtypes::NUMERIC);
}

// The type node works in one of two ways. A constant input gets a constant-texture node of its
// own, while any other input adds no library node: ConnectInputs then makes the main node an alias
// of the source's node. The result is true when the node has switched between the two ways since
// the last pass.
Result<bool> VlmTypeNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material)
{
  (void)renderContext;
  (void)material;
  const bool constant = IsConstantData(GetParameter("in"));
  if (constant)
  {
    Result<void> made = CreateNamedVlmMaterialNode(context, _constantNode, VLM_MATERIAL_NODE_CONSTANT_TEXTURE, nullptr);
    if (!made)
      return made.GetError();
    // The main node is a second pointer to the constant node, not a separate object, which is why
    // Cleanup deletes through _constantNode and merely clears _mainNode.
    _mainNode = _constantNode;
  }
  // The comparison needs the previous pass's flag, so it has to come before the assignment.
  // ConnectInputs reads the new flag to pick its branch.
  const bool changed = constant != _isConstant;
  _isConstant = constant;
  return changed;
}

// For a constant, writes the value into the node's own constant texture. Otherwise finds the
// library node behind the input and exposes it as this node's main node, returning true when that
// differs from the node exposed before.
Result<bool> VlmTypeNode::ConnectInputs(NodeMaterial& material)
{
  const InputParameter value = GetParameter("in");
  if (_isConstant)
  {
    Result<void> set = SetRootVlmNodeInput(material, value, VLM_MATERIAL_INPUT_VALUE);
    if (!set)
      return set.GetError();
    return false;
  }
  vlm_material_node forwarded = nullptr;
  // The source node can arrive in three forms: a valid connected port, whose translator is asked
  // for its node; a direct handle; or a constant holding a void*, the form NodeHandle makes.
  if (value.kind == InputParameter::Kind::PORT && value.port.IsValid())
    forwarded = GetConnectedVlmNode(value.port, material);
  else if (value.kind == InputParameter::Kind::HANDLE)
    forwarded = value.handle;
  else if (value.kind == InputParameter::Kind::CONSTANT)
    if (Result<void*> pointer = value.value.Get<void*>())
      forwarded = static_cast<vlm_material_node>(pointer.GetValue());
  // Without a source node the main node keeps its previous value, and no change is reported.
  if (!forwarded)
    return false;
  const bool changed = forwarded != _mainNode;
  _mainNode = forwarded;
  return changed;
}

// Deletes what this class owns, which is the constant node and the converters' nodes. It does not
// end in the base class's Cleanup as the blend and root nodes do, because _mainNode may belong to
// another translator and must not be deleted from here.
Result<void> VlmTypeNode::Cleanup()
{
  (void)DeleteVlmNode(_constantNode);
  for (auto& [id, converter] : _converters)
    if (converter.node)
      (void)vlmObjectDelete(converter.node);
  // The entries go together with their nodes, so no deleted handle stays behind in the map.
  _converters.clear();
  // The main node is the constant node (gone now) or another translator's node.
  _mainNode = nullptr;
  return OK();
}

Result<void> VlmTypeNode::InstantiateImpl(const GraphNode& node)
{
  return SetAllowedDataTypes(node, operationtypes::ANY_TYPE);
}

// ---------------------------------------------------------------------------------------------
// The operation table and registration
// ---------------------------------------------------------------------------------------------

namespace
{
using namespace operationtypes;
// Finds the table row for a node id, or null when there is none. The table is built on the first
// call and is constant afterwards, so the returned pointer stays valid and can be captured by the
// factories made in Common.
const OperationSpec* Spec(const char* nodeId)
{
  // A row holds the node id, the function giving the operation code, the mode port or null,
  // whether the code is sent unsigned, the operands in the order of the colour inputs, and the
  // allowed types or null. Operand order need not follow the port numbers: "brevix.node.if" writes
  // in3, in2 and in1 to COLOR0, COLOR1 and COLOR2.
  static const std::vector<OperationSpec> specs = {
    {"brevix.node.abs", Always<OP_ABS>, nullptr, false, {P("in")}, &SCALAR_OR_VECTOR},
    {"brevix.glintwork.node.anyall", AnyAllCode, ANYALL_OPERATION, true, {P("brevix.glintwork.node.anyall.in")}, nullptr},
    {"brevix.node.arithmetic", ArithmeticCode, "operation", true, {P("in1"), P("in2")}, &NUMERIC},
    {"brevix.node.atan2", Always<OP_ATAN2>, nullptr, false, {P("in1"), P("in2")}, &NUMERIC},
    {"brevix.glintwork.node.average", Always<OP_AVERAGE>, nullptr, false,
     {P("brevix.glintwork.node.average.in1"), P("brevix.glintwork.node.average.in2")}, nullptr},
    {"brevix.node.booleanoperator", Always<OP_BOOL>, "operation", false, {P("in1"), P("in2"), M(BooleanMode)}, nullptr},
    {"brevix.node.boxstep", Always<OP_BOXSTEP>, nullptr, false, {P("in1"), P("in2"), P("in3")}, &SCALAR_OR_VECTOR},
    {"brevix.node.clamp", Always<OP_CLAMP>, nullptr, false, {P("in1"), P("in2"), P("in3")}, &NUMERIC},
    {"brevix.node.compare", Always<OP_COMPARE>, "operation", false, {P("in1"), P("in2"), M(CompareMode)}, &COMPARABLE},
    {"brevix.pattern.node.conversion.composecolor", Always<OP_COMBINE4>, nullptr, false,
     {P("red"), P("green"), P("blue")}, nullptr},
    {"brevix.pattern.node.conversion.composevector2", Always<OP_COMBINE4>, nullptr, false, {P("x"), P("y"), C(0.0)},
     nullptr},
    {"brevix.pattern.node.conversion.composevector3", Always<OP_COMBINE4>, nullptr, false, {P("x"), P("y"), P("z")},
     nullptr},
    {"brevix.node.cross", Always<OP_CROSS3>, nullptr, false, {P("in1"), P("in2")}, nullptr},
    {"brevix.node.distance", Always<OP_DISTANCE>, "operation", false, {P("in1"), P("in2"), M(DistanceMode)}, &VECTOR},
    {"brevix.node.dot", Always<OP_DOT3>, nullptr, false, {P("in1"), P("in2")}, &NUMERIC},
    {"brevix.node.fraction", Always<OP_FRACTION>, nullptr, false, {P("in")}, &SCALAR_OR_VECTOR},
    {"brevix.node.if", Always<OP_IF>, nullptr, false, {P("in3"), P("in2"), P("in1")}, &SELECTABLE},
    {"brevix.node.length", Always<OP_LENGTH>, "operation", false, {P("in"), M(LengthMode)}, &VECTOR_OR_COLOUR},
    {"brevix.glintwork.node.minmax", MinMaxCode, MINMAX_OPERATION, true,
     {P("brevix.glintwork.node.minmax.in1"), P("brevix.glintwork.node.minmax.in2")}, nullptr},
    {"brevix.node.blend", Always<OP_LERP>, nullptr, false, {P("in1"), P("in2"), P("in3")}, nullptr},
    {"brevix.node.modulo", Always<OP_MOD>, nullptr, false, {P("in1"), P("in2")}, &NUMERIC},
    {"brevix.node.normalize", NormalizeCode, "datatype", false, {P("in")}, &VECTOR},
    {"brevix.node.pow", Always<OP_POW>, nullptr, false, {P("in1"), P("in2")}, &NUMERIC},
    {"brevix.node.quantize", Always<OP_QUANTIZE>, nullptr, false, {P("in1"), P("in2")}, &SCALAR_OR_VECTOR},
    {"brevix.node.reflect", Always<OP_REFLECT>, nullptr, false, {P("in1"), P("in2")}, nullptr},
    {"brevix.node.round", RoundCode, "operation", true, {P("in")}, &SCALAR_OR_VECTOR},
    {"brevix.node.sign", Always<OP_SIGN>, nullptr, false, {P("in")}, &NUMERIC},
    {"brevix.node.smoothstep", Always<OP_SMOOTHSTEP>, nullptr, false, {P("in1"), P("in2"), P("in3")}, &SCALAR_OR_VECTOR},
    {"brevix.node.step", Always<OP_STEP>, nullptr, false, {P("in1"), P("in2")}, &SCALAR_OR_VECTOR},
    {"brevix.node.trigonometry", TrigonometryCode, "operation", true, {P("in")}, &TRIGONOMETRIC},
  };
  for (const OperationSpec& spec : specs)
    if (std::strcmp(spec.nodeId, nodeId) == 0)
      return &spec;
  return nullptr;
}

// A node kind without a table row gets no translator (an empty class).
TranslatorClass Common(const char* nodeId)
{
  // The row is looked up once, when the factory is made, and each call of the factory then creates
  // a new node from it. A misspelt id therefore shows up as an empty class in the translator list,
  // not as an error.
  const OperationSpec* spec = Spec(nodeId);
  if (!spec)
    return {};
  return [spec] { return std::make_shared<VlmArithmeticOperationNode>(*spec); };
}

// Makes a factory for translators that have a class of their own. The arguments are captured by
// value and passed to every instance, so containers are kept alive by the factory. A string
// literal is captured as a bare pointer, which is fine because literals last for the whole
// program.
template <typename T, typename... Args>
TranslatorClass Make(Args... args)
{
  return [=] { return std::make_shared<T>(args...); };
}
}  // namespace

// Pairs each node id with the factory of its translator. The list is built once, on the first
// call, and later calls return the same object, so references into it stay valid.
const std::vector<OperationTranslatorEntry>& OperationTranslators()
{
  // Two similar ids lead to different translators: "brevix.node.blend" is a table row using
  // OP_LERP, while "brevix.glintwork.node.blend" is the VlmBlendNode network. A new table-driven
  // node needs both a row in Spec and an entry here under the same id.
  static const std::vector<OperationTranslatorEntry> entries = [] {
    std::vector<OperationTranslatorEntry> e = {
      {Id("brevix.node.abs"), Common("brevix.node.abs")},
      {Id("brevix.glintwork.node.anyall"), Common("brevix.glintwork.node.anyall")},
      {Id("brevix.node.arithmetic"), Common("brevix.node.arithmetic")},
      {Id("brevix.node.atan2"), Common("brevix.node.atan2")},
      {Id("brevix.glintwork.node.average"), Common("brevix.glintwork.node.average")},
      {Id("brevix.glintwork.node.blend"), Make<VlmBlendNode>()},
      {Id("brevix.node.booleanoperator"), Common("brevix.node.booleanoperator")},
      {Id("brevix.node.boxstep"), Common("brevix.node.boxstep")},
      {Id("brevix.node.clamp"), Common("brevix.node.clamp")},
      {Id("brevix.node.compare"), Common("brevix.node.compare")},
      {Id("brevix.pattern.node.conversion.composecolor"), Common("brevix.pattern.node.conversion.composecolor")},
      {Id("brevix.pattern.node.conversion.composevector2"), Common("brevix.pattern.node.conversion.composevector2")},
      {Id("brevix.pattern.node.conversion.composevector3"), Common("brevix.pattern.node.conversion.composevector3")},
      {Id("brevix.node.cross"), Common("brevix.node.cross")},
      {Id("brevix.node.distance"), Common("brevix.node.distance")},
      {Id("brevix.node.dot"), Common("brevix.node.dot")},
      {Id("brevix.node.fraction"), Common("brevix.node.fraction")},
      {Id("brevix.node.if"), Common("brevix.node.if")},
      {Id("brevix.node.length"), Common("brevix.node.length")},
      {Id("brevix.glintwork.node.minmax"), Common("brevix.glintwork.node.minmax")},
      {Id("brevix.node.blend"), Common("brevix.node.blend")},
      {Id("brevix.node.modulo"), Common("brevix.node.modulo")},
      {Id("brevix.node.normalize"), Common("brevix.node.normalize")},
      {Id("brevix.node.pow"), Common("brevix.node.pow")},
      {Id("brevix.node.quantize"), Common("brevix.node.quantize")},
      {Id("brevix.node.maprange"), Make<VlmMapRangeNode>()},
      {Id("brevix.node.reflect"), Common("brevix.node.reflect")},
      {Id("brevix.node.root"), Make<VlmRootNode>()},
      {Id("brevix.node.round"), Common("brevix.node.round")},
      {Id("brevix.node.sign"), Common("brevix.node.sign")},
      {Id("brevix.node.smoothstep"), Common("brevix.node.smoothstep")},
      {Id("brevix.node.step"), Common("brevix.node.step")},
      {Id("brevix.node.trigonometry"), Common("brevix.node.trigonometry")},
      {Id("brevix.node.type"), Make<VlmTypeNode>()},
    };
    // The string nodes, with the ports each flags as constant parameters.
    const std::pair<const char*, std::vector<const char*>> strings[] = {
      {"brevix.pattern.node.string.case", {"string", "mode"}},
      {"brevix.pattern.node.string.concat", {}},
      {"brevix.pattern.node.string.length", {"string"}},
      {"brevix.pattern.node.string.substr", {"string", "start", "count"}},
      {"brevix.pattern.node.string.prefixsuffix", {"string", "prefix", "suffix"}},
      {"brevix.pattern.node.string.searchandreplace", {"string", "search", "replace"}},
      {"brevix.pattern.node.string.truncate", {"string", "count"}},
    };
    // The port list is copied into the factory, so it outlives the local array. The second
    // argument is true for the concat node alone, whose list of flagged ports is empty.
    for (const auto& [id, ports] : strings)
      e.push_back({Id(id), Make<VlmStringNode>(ports, std::strcmp(id, "brevix.pattern.node.string.concat") == 0)});
    e.push_back({Id("brevix.glintwork.node.noise"), Make<VlmNoiseImpl>()});
    e.push_back({Id("brevix.glintwork.node.projection"), Make<VlmProjectionNode>()});
    // The split nodes share one class and differ in their data: the input port, the output ports
    // with the select operation behind each, and a final number. An output port that is not in the
    // list has no operation assigned to it here.
    e.push_back({Id("brevix.glintwork.node.splitcolor"),
                 Make<VlmSplitImpl>("color",
                                    std::vector<SplitOutput>{{"resultred", OP_SELECT_X}, {"resultgreen", OP_SELECT_Y},
                                                             {"resultblue", OP_SELECT_Z},
                                                             {"resultcomponent", OP_SELECT_COMP}},
                                    2.0)});
    e.push_back({Id("brevix.glintwork.node.splitvector2d"),
                 Make<VlmSplitImpl>("vector",
                                    std::vector<SplitOutput>{{"resultx", OP_SELECT_X}, {"resulty", OP_SELECT_Y},
                                                             {"resultcomponent", OP_SELECT_COMP}},
                                    1.0)});
    e.push_back({Id("brevix.glintwork.node.splitvector3d"),
                 Make<VlmSplitImpl>("vector",
                                    std::vector<SplitOutput>{{"resultx", OP_SELECT_X}, {"resulty", OP_SELECT_Y},
                                                             {"resultz", OP_SELECT_Z}, {"resultxy", OP_SELECT_XY},
                                                             {"resultcomponent", OP_SELECT_COMP}},
                                    2.0)});
    return e;
  }();
  return entries;
}

}  // namespace brevix::glintwork
