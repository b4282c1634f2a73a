/*
 * Turns the knots of a gradient node into a binary buffer that the library's gradient node reads.
 * The update step creates that node and remembers the library context; the connect step then reads
 * the knots from the graph, converts their colours, packs them sorted by position and exchanges
 * the buffer. Apart from that, a module start-up step registers a finalizer that gives the first
 * knot of the gradient's description its default colour and position.
 */
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "nodematerial/ids.h"
#include "nodematerial/porttypes.h"
#include "utility.h"

#include <hostsim/module.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brevix::glintwork
{

namespace
{
const Id GRADIENT_UV{"brevix.glintwork.node.gradient.uv"};

Int32 InterpolationCode(Id interpolation)
{
  if (interpolation == Id("smoothknot"))
    return 2;
  if (interpolation == Id("linearknot"))
    return 3;
  if (interpolation == Id("none"))
    return 5;
  if (interpolation == Id("blend"))
    return 8;
  return 0;  // "cubicknot", and every other value
}

// The sRGB transfer curve, linear near black and a power above: 0.5 becomes about 0.735. Negative
// values take the linear branch, so the power never sees a negative base.
Float64 EncodeSrgb(Float64 c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

// A knot child's value of the port `id` ("default" attribute); empty when the port is missing.
Result<Data> KnotValue(const GraphNode& knot, const char* id)
{
  Result<GraphNode> port = knot.FindChild(Id(id));
  if (!port)
    return port.GetError();
  if (!port.GetValue().IsValid())
    return Data();
  return port.GetValue().GetDefaultValue();
}

// Accepts the two float widths only; an integer, like an empty value, gives 0.
Float64 AsFloat(const Data& value)
{
  if (auto f = value.Get<Float64>())
    return f.GetValue();
  if (auto f = value.Get<Float32>())
    return f.GetValue();
  return 0;
}
}  // namespace

// Converts the knots to records and passes them on to PackGradientKnots. Colours are encoded for
// "srgb" and copied for "linear"; with any other colour space they stay black.
std::vector<unsigned char> BuildGradientKnotBuffer(const std::vector<GradientKnotValue>& knots, Id colorSpace)
{
  std::vector<GradientKnot> records;
  records.reserve(knots.size());
  // The largest colour component after conversion, but never below 1: linear knots peaking at 0.8
  // give 1, a component of 2.5 gives 2.5.
  Float32 maximum = 1.0f;
  for (const GradientKnotValue& k : knots)
  {
    Vec3 c{};
    if (colorSpace == Id("srgb"))
      c = Vec3{{EncodeSrgb(k.color[0]), EncodeSrgb(k.color[1]), EncodeSrgb(k.color[2])}};
    else if (colorSpace == Id("linear"))
      c = k.color;
    GradientKnot r;
    r._colorR = static_cast<Float32>(c[0]);
    r._colorG = static_cast<Float32>(c[1]);
    r._colorB = static_cast<Float32>(c[2]);
    r._pos = static_cast<Float32>(k.position);
    r._bias = static_cast<Float32>(k.bias);
    // Numbers the knots in the order they were passed in. The number survives the sorting by
    // position that follows.
    r._index = static_cast<Int32>(records.size());
    r._interpolationType = InterpolationCode(k.interpolation);
    records.push_back(r);
    maximum = std::max(maximum, static_cast<Float32>(std::max({c[0], c[1], c[2]})));
  }
  return PackGradientKnots(std::move(records), maximum);
}

// Lays out the buffer: a header, then the records in ascending position. The records are taken by
// value, so sorting does not disturb the caller's list. Knots at the same position may end up in
// either order, as std::sort is not stable.
std::vector<unsigned char> PackGradientKnots(std::vector<GradientKnot> records, Float32 maximum)
{
  std::sort(records.begin(), records.end(), [](const GradientKnot& a, const GradientKnot& b) { return a._pos < b._pos; });

  // Filled with zeros, so header bytes that are not written below have a defined value.
  std::vector<unsigned char> bytes(GRADIENT_KNOT_BUFFER_HEADER_BYTES + records.size() * sizeof(GradientKnot), 0);
  const Int32 offset = static_cast<Int32>(GRADIENT_KNOT_BUFFER_HEADER_BYTES);
  const Int32 count = static_cast<Int32>(records.size());
  // The header starts with three 4-byte fields: the byte offset of the records at 0, the colour
  // maximum at 4 and the record count at 8.
  std::memcpy(&bytes[0], &offset, 4);
  std::memcpy(&bytes[4], &maximum, 4);
  std::memcpy(&bytes[8], &count, 4);
  // Without knots the buffer ends with the header, and indexing the first record's byte would be
  // out of range.
  if (!records.empty())
    std::memcpy(&bytes[GRADIENT_KNOT_BUFFER_HEADER_BYTES], records.data(), records.size() * sizeof(GradientKnot));
  return bytes;
}

// Sets the first knot, "_0", to black at position 0. A missing knot or port is an error. The
// colour is written before the position port is looked up, so a failure there leaves the colour
// already changed.
Result<void> FinalizeGradientDescription(NodeDescription& description)
{
  PortDescription* gradient = description.FindPort(Id("gradient"));
  PortDescription* first = gradient ? gradient->FindChild(Id("_0")) : nullptr;
  if (!first)
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                "The description " + description.id.GetString() + " has no gradient knot \"_0\"");
  PortDescription* color = first->FindChild(Id("color"));
  if (!color)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The first gradient knot has no port \"color\"");
  Result<Data> black = MakeColor3Data(Vec3{});
  if (!black)
    return black.GetError();
  Result<void> set = color->SetDefaultValue(black.GetValue());
  if (!set)
    return set;
  PortDescription* position = first->FindChild(Id("position"));
  if (!position)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The first gradient knot has no port \"position\"");
  return position->SetDefaultValue(Data(Float64(0.0)));
}

Result<void> RegisterGradientDescriptionFinalizer()
{
  return DescriptionFinalizerRegistry().Insert(ids::NODE_GRADIENT, DescriptionFinalizer(FinalizeGradientDescription));
}

void UnregisterGradientDescriptionFinalizer() { DescriptionFinalizerRegistry().Erase(ids::NODE_GRADIENT); }

namespace
{
// Ties the registration to the module's life: the finalizer is inserted at start-up and erased
// again at shutdown.
ModuleInitStep s_gradientFinalizer("brevix.glintwork.gradientfinalizer", [] { return RegisterGradientDescriptionFinalizer(); },
                                   [] { UnregisterGradientDescriptionFinalizer(); });
}  // namespace

VlmGradientNodeImpl::~VlmGradientNodeImpl() = default;

Result<bool> VlmGradientNodeImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                                  NodeMaterial& material)
{
  (void)material;
  Result<void> made = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_BREVIX_GRADIENTNBM);
  if (!made)
    return made.GetError();
  // Kept because ConnectInputs gets no context of its own but has to create the buffer in one.
  _vlmContext = renderContext ? renderContext->GetVlmContext() : nullptr;
  return false;
}

// Reads the knots from the graph itself, through the node's path, because they are children of the
// "gradient" port. They come back in graph order, unsorted.
Result<std::vector<GradientKnotValue>> VlmGradientNodeImpl::ReadKnots(NodeMaterial& material) const
{
  const GraphNode node = material.GetNodeAtPath(_nodePath);
  if (!node.IsValid())
    return IllegalStateError(BREVIX_SOURCE_POS, "The gradient node " + _nodePath + " is not in the graph");
  Result<GraphNode> inputs = node.GetInputs();
  if (!inputs)
    return inputs.GetError();
  Result<GraphNode> gradient = inputs.GetValue().FindChild(Id("gradient"));
  if (!gradient)
    return gradient.GetError();
  if (!gradient.GetValue().IsValid())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The gradient node " + _nodePath + " has no port \"gradient\"");
  std::vector<GradientKnotValue> knots;
  Result<void> walked = gradient.GetValue().GetChildren([&](const GraphNode& knot) -> Result<bool> {
    // The child named "#" is not a knot; returning true moves the walk on to the next child.
    if (knot.GetId() == Id("#"))
      return true;
    GradientKnotValue value;
    Result<Data> color = KnotValue(knot, "color");
    Result<Data> position = KnotValue(knot, "position");
    Result<Data> bias = KnotValue(knot, "bias");
    Result<Data> interpolation = KnotValue(knot, "interpolation");
    // A port that can't be read ends the walk with its error. A port that is merely missing gives
    // empty data, and then the colour and interpolation keep their defaults while position and
    // bias become 0.
    for (const Result<Data>* r : {&color, &position, &bias, &interpolation})
      if (!*r)
        return r->GetError();
    if (auto v = color.GetValue().GetVector())
      value.color = Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}};
    value.position = AsFloat(position.GetValue());
    value.bias = AsFloat(bias.GetValue());
    if (auto id = interpolation.GetValue().Get<Id>())
      value.interpolation = id.GetValue();
    knots.push_back(value);
    return true;
  });
  if (!walked)
    return walked.GetError();
  return knots;
}

Result<bool> VlmGradientNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const Id colorSpace = IdParameter(GetParameter("colorspace"));
  const InputParameter& input = GetParameter("input");

  Result<void> uv = SetRootVlmNodeInput(material, InputParameter::Handle(GetUvVlmNode(material, GRADIENT_UV)), VLM_MATERIAL_INPUT_UV);
  if (!uv)
    return uv.GetError();
  // The input drives the gradient when it is connected. In a preview a constant counts too, but
  // only a Float64 above 0: 0.3 is used, 0 is not.
  bool useInput = IsPortConnected(Id("input"), material, PORT_DIR_INPUT);
  if (!useInput && material.IsPreview() && IsConstantData(input))
  {
    if (auto f = input.value.Get<Float64>())
      useInput = f.GetValue() > 0;
  }
  // A null handle is written when the input is unused, so that a node wired by an earlier call
  // does not stay connected.
  Result<void> color = SetRootVlmNodeInput(material, useInput ? input : InputParameter::Handle(nullptr), VLM_MATERIAL_INPUT_COLOR);
  if (!color)
    return color.GetError();

  Result<std::vector<GradientKnotValue>> knots = ReadKnots(material);
  if (!knots)
    return knots.GetError();
  const std::vector<unsigned char> bytes = BuildGradientKnotBuffer(knots.GetValue(), colorSpace);
  // Checks the packed size against the knot count before anything is handed to the library.
  if (bytes.size() != GRADIENT_KNOT_BUFFER_HEADER_BYTES + knots.GetValue().size() * sizeof(GradientKnot))
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                "Condition headerOffset + gradientKnotsSize == dataBuffer.GetCount() not fulfilled.");
  // The new buffer is made and connected before the old one goes, so that a failure leaves the
  // node reading a live buffer.
  const vlm_buffer_desc desc{static_cast<vlm_uint>((bytes.size() + 3) / 4), VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
  vlm_buffer buffer = nullptr;
  Result<void> created = CheckVlmStatus(vlmContextCreateBuffer(_vlmContext, &desc, bytes.data(), &buffer));
  if (!created)
    return created.GetError();
  Result<void> connected = CheckVlmStatus(vlmMaterialNodeSetInputBufferData(_mainNode, "data", buffer));
  // The node did not take the new buffer and no member holds it, so it is deleted here.
  if (!connected)
  {
    (void)vlmObjectDelete(buffer);
    return connected.GetError();
  }
  if (_gradientBuffer)
    (void)vlmObjectDelete(_gradientBuffer);
  _gradientBuffer = buffer;
  return false;
}

// The buffer belongs to this translator and is released here, before the base class cleans up.
// Clearing the handle keeps a repeated call from deleting it twice.
Result<void> VlmGradientNodeImpl::Cleanup()
{
  if (_gradientBuffer)
    (void)vlmObjectDelete(_gradientBuffer);
  _gradientBuffer = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
