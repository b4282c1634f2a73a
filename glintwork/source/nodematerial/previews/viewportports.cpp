/*
 * Resolves viewport parameter ids through one table to the graph ports that feed them, and reads
 * what those ports hold. Reads go through a single attribute lookup in which an empty value means
 * that the port holds no constant; the typed readers turn that into the caller's default and pass
 * errors back. The texture test applies the same lookup to the connected source port, so a source
 * without a constant is what makes a port textured. Normal-map flags are collected from the uber
 * surface into a small value that is applied later to pixel data.
 */
#include "nodematerial/previews/viewportports.h"

#include "nodematerial/node_material.h"

namespace brevix::glintwork
{

namespace
{
struct ParameterPort
{
  // endNode picks the node whose inputs are searched for port: the material end node when true,
  // the uber surface when false.
  const char* parameter;
  bool endNode;
  const char* port;
};
// The viewport parameter ids (one of them with its trailing blank) and the inputs that feed them.
const ParameterPort PARAMETER_PORTS[] = {
  {"base.color", false, "base.color"},
  {"specular.color", false, "base.reflection.color"},
  {"specular.roughness", false, "base.reflection.roughness"},
  {"emission.color", false, "emission.color"},
  {"transmissivity ", false, "base.transparency.refraction.strength"},
  {"alpha", true, "brevix.glintwork.node.materialend.surfacealpha"},
  {"base.normal_weight", false, "base.bump.strength"},
  {"specular.normal_weight", false, "base.bump.strength"},
  {"base.normal", false, "base.bump.normalmap"},
  {"specular.normal", false, "base.bump.normalmap"},
};

Result<Data> ReadConstant(const GraphNode& port)
{
  return port.GetAttribute(Id(NODE_ATTRIBUTE_CONSTANT));
}

Result<Vec3> ReadPortTriple(const GraphNode& port, const Vec3& defaultValue)
{
  Result<Data> value = ReadConstant(port);
  if (!value)
    return value.GetError();
  if (value.GetValue().IsEmpty())
    return defaultValue;
  Result<Vec4> v = value.GetValue().GetVector();
  if (!v)
    return v.GetError();
  // The fourth component is dropped, so a colour with alpha yields its first three values.
  return Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}};
}
}  // namespace

void ConvertNormalMapColors(bool flipX, bool flipY, bool swapYZ, std::vector<PreviewColor>& colors)
{
  for (PreviewColor& c : colors)
  {
    // The swap has to come first, because flipY then acts on the value that came from blue. With
    // swapYZ and flipY, (0.2, 0.3, 0.9) becomes (0.2, 0.9, 0.3) and then (0.2, 0.1, 0.3).
    if (swapYZ)
      std::swap(c[1], c[2]);
    if (flipX)
      c[0] = 1.0f - c[0];
    if (flipY)
      c[1] = 1.0f - c[1];
  }
}

void NormalMapConversion::operator()(std::vector<PreviewColor>& colors) const
{
  if (valid)
    ConvertNormalMapColors(flipX, flipY, swapYZ, colors);
}

Result<GraphNode> FindInputPort(const GraphNode& node, Id portId)
{
  Result<GraphNode> inputs = node.GetInputs();
  if (!inputs)
    return inputs.GetError();
  return inputs.GetValue().FindChild(portId);
}

Result<GraphNode> GetViewportParameterPort(const GraphNode& uberNode, const GraphNode& endNode, Id parameterId)
{
  const String& id = parameterId.GetString();
  Result<GraphNode> uberInputs = GraphNode();
  // Only "alpha" is fed by the end node, so it resolves without touching the uber surface. Every
  // other table entry finds uberInputs filled here; a new end-node entry would still fetch the
  // uber inputs first.
  if (id != "alpha")
  {
    uberInputs = uberNode.GetInputs();
    if (!uberInputs)
      return uberInputs.GetError();
  }
  for (const ParameterPort& entry : PARAMETER_PORTS)
  {
    if (id != entry.parameter)
      continue;
    if (entry.endNode)
      return FindInputPort(endNode, Id(entry.port));
    return uberInputs.GetValue().FindChild(Id(entry.port));
  }
  return IllegalArgumentError(BREVIX_SOURCE_POS, "Wrong ID for viewport preview");
}

Result<NormalMapConversion> GetNormalMapConversion(const GraphNode& uberNode, Id parameterId)
{
  const String& id = parameterId.GetString();
  if (id != "base.normal" && id != "specular.normal")
    return NormalMapConversion();
  NormalMapConversion conversion;
  conversion.valid = true;
  // The pointers aim into the local conversion, so the loop fills its flags directly and the
  // result is returned only after all three reads succeeded.
  const std::pair<const char*, bool*> flags[] = {{"base.normal.flip.x", &conversion.flipX},
                                                 {"base.normal.flip.y", &conversion.flipY},
                                                 {"base.normal.swapyz", &conversion.swapYZ}};
  for (const auto& [portId, flag] : flags)
  {
    Result<GraphNode> port = FindInputPort(uberNode, Id(portId));
    if (!port)
      return port.GetError();
    Result<Bool> value = ReadPortBool(port.GetValue(), false);
    if (!value)
      return value.GetError();
    *flag = value.GetValue();
  }
  return conversion;
}

// A failed lookup or a missing source answers the default state, so errors look like an untextured
// port and changed is set only together with textured.
PortTextureState GetPortTextureState(const GraphNode& port, UInt64 exportStamp)
{
  PortTextureState state;
  Result<GraphNode> source = port.GetConnectedPort();
  if (!source || !source.GetValue().IsValid())
    return state;
  Result<Data> constant = ReadConstant(source.GetValue());
  if (!constant || !constant.GetValue().IsEmpty())
    return state;
  state.textured = true;
  state.changed = NodeMaterial::IsOutputPortAffected(source.GetValue(), exportStamp);
  return state;
}

Result<Float64> ReadPortFloat(const GraphNode& port, Float64 defaultValue)
{
  Result<Data> value = ReadConstant(port);
  if (!value)
    return value.GetError();
  const Data& d = value.GetValue();
  if (d.IsEmpty())
    return defaultValue;
  // Float64 is tried first and Float32 is widened. The last Get repeats the failed read to hand
  // its type error to the caller.
  if (Result<Float64> f = d.Get<Float64>())
    return f.GetValue();
  if (Result<Float32> f = d.Get<Float32>())
    return static_cast<Float64>(f.GetValue());
  return d.Get<Float64>();
}

Result<Vec3> ReadPortColor(const GraphNode& port, const Vec3& defaultValue) { return ReadPortTriple(port, defaultValue); }

Result<Vec3> ReadPortVector(const GraphNode& port, const Vec3& defaultValue) { return ReadPortTriple(port, defaultValue); }

Result<Bool> ReadPortBool(const GraphNode& port, Bool defaultValue)
{
  Result<Data> value = ReadConstant(port);
  if (!value)
    return value.GetError();
  if (value.GetValue().IsEmpty())
    return defaultValue;
  return value.GetValue().Get<Bool>();
}

Result<Id> ReadPortId(const GraphNode& port, Id defaultValue)
{
  Result<Data> value = ReadConstant(port);
  if (!value)
    return value.GetError();
  if (value.GetValue().IsEmpty())
    return defaultValue;
  return value.GetValue().Get<Id>();
}

}  // namespace brevix::glintwork
