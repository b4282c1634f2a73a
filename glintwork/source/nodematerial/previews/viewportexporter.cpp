/*
 * Exports a node material to the host's viewport as a set of packed parameters, each with a
 * constant value, a flag telling constant from textured, and a change stamp. GetMaterialParameters
 * copies the graph, translates the copy to find the uber surface, and reads its ports through
 * AddTexturedParameters and AddNormalParameters. The copy is kept, because
 * ConfigureTextureProviderRequest later puts it into the request that bakes the textured
 * parameters, so an export has to come first. Stamps persist between exports and move when a
 * port's texture state has changed since the last complete one.
 */
#include "nodematerial/previews/viewportexporter.h"

#include "core/contextmanager.h"
#include "nodematerial/porttypes.h"
#include "nodematerial/node_material.h"
#include "nodematerial/previews/previewprovider.h"

#include <cmath>

namespace brevix::glintwork
{

namespace
{
// Four different values, so that a conversion which swaps, negates or scales a channel gives a
// visibly different result.
const PreviewColor NORMAL_PROBE{{1.0f, 2.0f, 3.0f, 4.0f}};

Result<Data> ColorData(const Vec3& v)
{
  Result<const DataType*> type = GetDeclaredType(DeclaredType::COL3_F64);
  if (!type)
    return type.GetError();
  return Data::MakeVector(type.GetValue(), Vec4{{v[0], v[1], v[2], 0}});
}

Result<Data> VectorData(const Vec3& v)
{
  Result<const DataType*> type = GetDeclaredType(DeclaredType::VEC3_F64);
  if (!type)
    return type.GetError();
  return Data::MakeVector(type.GetValue(), Vec4{{v[0], v[1], v[2], 0}});
}

// If a conversion produces NaN, the probes differ at every comparison, and the normal's stamp then
// moves with each export.
bool ProbeDiffers(const PreviewColor& a, const std::array<Float32, 4>& b)
{
  for (size_t i = 0; i < 4; ++i)
    if (!(a[i] == b[i]))  // an unordered comparison counts as different
      return true;
  return false;
}
}  // namespace

// Zeroed stamps start the history over: the next export compares the ports with stamp 0, not with
// that of an earlier graph.
Result<void> VlmViewportPreview::Initialize(Id materialType, const NodeGraph& graph, const NodePath& endNodePath,
                                            Data argument)
{
  _materialType = materialType;
  _graph = graph;
  _endNodePath = endNodePath;
  _initArgument = std::move(argument);
  _exportStamp = _baseColorStamp = _specularColorStamp = _roughnessStamp = _emissionStamp = 0;
  _transmissivityStamp = _alphaStamp = _normalWeightStamp = _normalStamp = 0;
  return OK();
}

// The ports passed in belong to the copy, while _exportStamp was taken from _graph. The port with
// the same path is therefore looked up in _graph, so that the two stamps are comparable. A path
// not found there gives the default state.
PortTextureState VlmViewportPreview::TextureState(const GraphNode& port) const
{
  Result<GraphNode> own = _graph.GetNode(port.GetPath());
  return own ? GetPortTextureState(own.GetValue(), _exportStamp) : PortTextureState();
}

Result<std::optional<MaterialParameters>> VlmViewportPreview::GetMaterialParameters()
{
  // 1-2. The bundle and a fresh copy of the graph.
  if (_materialType != VIEWPORT_MATERIAL_BUNDLE)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS,
                          "_materialType == brevix::NODESPACE::EXCHANGE::BUNDLE::VIEWPORTMATERIAL::GetId()");
  if (!_graph.IsValid())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The viewport material has no graph");
  Result<NodeGraph> copy = _graph.Copy();
  if (!copy)
    return copy.GetError();
  _graphClone = copy.GetValue();

  // 3-4. A private CPU context for this export alone.
  Result<ContextManagerRef> manager = GetContextManager(false);
  if (!manager)
    return manager.GetError();
  RenderContextRef context = manager.GetValue()->CreatePrivateContext(VLM_CREATION_FLAGS_ENABLE_CPU, -1, 1, nullptr);
  if (!context)
    return OutOfMemoryError(BREVIX_SOURCE_POS);

  // 5-8. The node material walks the copy from its end node without updating translators.
  const UInt64 current = _graph.GetModificationStamp();
  std::unique_ptr<NodeMaterial> material;
  try
  {
    material = std::make_unique<NodeMaterial>(context.get(), _graphClone);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> initialized = material->Initialize();
  if (!initialized)
    return initialized.GetError();
  GraphNode end;
  if (Result<GraphNode> found = _graphClone.GetNode(_endNodePath))
    end = found.GetValue();
  SceneTranslationInfo updateContext;
  Result<void> walked = material->TranslateFrom(updateContext, end, false);
  if (!walked)
    return walked.GetError();

  // 9-10. The uber surface.
  VlmGraphNodeRef uberTranslator = material->FindUberTranslator();
  // A material without an uber surface gives an empty optional, which is success and not an error.
  // _exportStamp keeps its old value, so the changes up to now still count as changes at the next
  // export.
  if (!uberTranslator)
    return std::optional<MaterialParameters>();
  const GraphNode uber = material->GetTranslatorNode(*uberTranslator);
  _uberNodePath = uber.GetPath();
  MaterialParameters parameters;

  // 11. Constants of the uber surface.
  auto input = [&](const char* id) { return FindInputPort(uber, Id(id)); };
  Result<GraphNode> ports[6] = {input("base.strength"), input("base.reflection.strength"), input("ior"),
                                input("emission.intensity"), input("base.transparency.type"),
                                input("base.fresneltype")};
  // All six lookups are checked before the first read, since GetValue below needs a port that was
  // found.
  for (const Result<GraphNode>& p : ports)
    if (!p)
      return p.GetError();
  // The reads form a chain in which each one runs if the one before succeeded and otherwise copies
  // its error. One test of the last result is enough: if the read of ior fails, emission carries
  // that error.
  Result<Float64> baseStrength = ReadPortFloat(ports[0].GetValue(), 1.0);
  Result<Float64> reflectionStrength = baseStrength ? ReadPortFloat(ports[1].GetValue(), 1.0) : baseStrength;
  Result<Float64> ior = reflectionStrength ? ReadPortFloat(ports[2].GetValue(), 0.0) : reflectionStrength;
  Result<Float64> emission = ior ? ReadPortFloat(ports[3].GetValue(), 1.0) : ior;
  if (!emission)
    return emission.GetError();
  Result<Id> transparency = ReadPortId(ports[4].GetValue(), Id());
  if (!transparency)
    return transparency.GetError();
  Result<Id> fresnel = ReadPortId(ports[5].GetValue(), Id());
  if (!fresnel)
    return fresnel.GetError();
  // An unset type reads as the empty Id and matches neither name, which leaves the material
  // dielectric and without refraction.
  const bool refractive = transparency.GetValue() == Id("refraction");
  // For a metal the specular weight comes from the base strength. With a base strength of 0.8 and
  // a reflection strength of 0.3, a metal exports 0.8 and a dielectric 0.3, while
  // base.color_weight is 0.8 in both cases.
  const bool metallic = fresnel.GetValue() == Id("metallic");

  // 12. The constant parameters.
  parameters[Id("specular.color_weight")] =
    PackedMaterialParameter{Data(metallic ? baseStrength.GetValue() : reflectionStrength.GetValue()), true, 0};
  parameters[Id("specular.ior")] = PackedMaterialParameter{Data(ior.GetValue()), true, 0};
  parameters[Id("base.color_weight")] = PackedMaterialParameter{Data(baseStrength.GetValue()), true, 0};
  parameters[Id("emission.color_weight")] = PackedMaterialParameter{Data(emission.GetValue()), true, 0};
  parameters[Id("type")] = PackedMaterialParameter{Data(Id(metallic ? "metal" : "dielectric")), true, 0};

  // An end node that can't be found is passed on as an invalid node, so this step itself doesn't
  // fail the export.
  Result<GraphNode> endNode = _graphClone.GetNode(_endNodePath);
  const GraphNode endPort = endNode ? endNode.GetValue() : GraphNode();
  Result<void> textured = AddTexturedParameters(parameters, uber, endPort, metallic, refractive, current);
  if (!textured)
    return textured.GetError();
  Result<void> normals = AddNormalParameters(parameters, uber, endPort, current);
  if (!normals)
    return normals.GetError();
  // This must stay behind both Add calls, because TextureState compares against the stamp of the
  // previous export. Set earlier, it would hide the very changes they look for; after an error it
  // isn't reached, so no change is lost.
  _exportStamp = current;
  return std::optional<MaterialParameters>(std::move(parameters));
}

Result<void> VlmViewportPreview::AddTexturedParameters(MaterialParameters& parameters, const GraphNode& uber,
                                                       const GraphNode& end, bool metallic, bool refractive,
                                                       UInt64 current)
{
  // 13. The ports and their constants.
  const char* ids[] = {"base.color", "specular.color", "specular.roughness", "emission.color", "transmissivity ", "alpha"};
  GraphNode ports[6];
  // The order of ids fixes the meaning of the ports' indices below: ports[0] is the base colour
  // and ports[5] is alpha.
  for (size_t i = 0; i < 6; ++i)
  {
    Result<GraphNode> port = GetViewportParameterPort(uber, end, Id(ids[i]));
    if (!port)
      return port.GetError();
    ports[i] = port.GetValue();
  }
  const Vec3 black{{0, 0, 0}};
  // The same error chain as for the constants, except that the value type changes between colour
  // and number, so the error is repacked into the other Result type at those points.
  Result<Vec3> baseColor = ReadPortColor(ports[0], black);
  Result<Vec3> specularColor = baseColor ? ReadPortColor(ports[1], black) : baseColor;
  Result<Float64> roughness = specularColor ? ReadPortFloat(ports[2], 0.0) : Result<Float64>(specularColor.GetError());
  Result<Vec3> emissionColor = roughness ? ReadPortColor(ports[3], black) : Result<Vec3>(roughness.GetError());
  Result<Float64> transmissivity = emissionColor ? ReadPortFloat(ports[4], 0.0) : Result<Float64>(emissionColor.GetError());
  Result<Float64> alpha = transmissivity ? ReadPortFloat(ports[5], 0.0) : transmissivity;
  if (!alpha)
    return alpha.GetError();

  // 14. Each parameter with its texture state and stamp.
  auto add = [&](const char* id, Result<Data> value, const PortTextureState& state, UInt64& stamp) -> Result<void> {
    if (!value)
      return value.GetError();
    // The stamp is a reference to the member of that parameter. Unchanged ports keep the stamp of
    // an earlier export, which tells the receiver that a texture it has already baked is still
    // current.
    if (state.changed)
      stamp = current;
    // The second field is true for a constant. A textured parameter still carries the port's
    // constant as its value.
    parameters[Id(id)] = PackedMaterialParameter{value.GetValue(), !state.textured, stamp};
    return OK();
  };
  const PortTextureState baseState = TextureState(ports[0]);
  Result<void> r = add("base.color", ColorData(baseColor.GetValue()), baseState, _baseColorStamp);
  // A metal takes its reflection colour from the base colour, so the value, texture state and
  // stamp all come from ports[0], and the specular port's own colour is left out.
  if (r)
    r = metallic ? add("specular.color", ColorData(baseColor.GetValue()), baseState, _baseColorStamp)
                 : add("specular.color", ColorData(specularColor.GetValue()), TextureState(ports[1]), _specularColorStamp);
  if (r)
    r = add("specular.roughness", Data(roughness.GetValue()), TextureState(ports[2]), _roughnessStamp);
  if (r)
    r = add("emission.color", ColorData(emissionColor.GetValue()), TextureState(ports[3]), _emissionStamp);
  // Without refraction the constant is 0, whatever the port holds.
  if (r)
    r = add("transmissivity ", Data(refractive ? transmissivity.GetValue() : 0.0), TextureState(ports[4]),
            _transmissivityStamp);
  if (r)
    r = add("alpha", Data(alpha.GetValue()), TextureState(ports[5]), _alphaStamp);
  return r;
}

Result<void> VlmViewportPreview::AddNormalParameters(MaterialParameters& parameters, const GraphNode& uber,
                                                     const GraphNode& end, UInt64 current)
{
  // 15. The normal map, only in the "normal" bump mode.
  Result<GraphNode> modePort = FindInputPort(uber, Id("base.bump.mode"));
  if (!modePort)
    return modePort.GetError();
  Result<Id> mode = ReadPortId(modePort.GetValue(), Id());
  if (!mode)
    return mode.GetError();
  // In other modes no normal parameters are exported at all. The stored probe goes back to its
  // unconverted values, so a later return to "normal" with a conversion that alters the probe
  // counts as a change.
  if (mode.GetValue() != Id("normal"))
  {
    _normalProbe = NORMAL_PROBE;
    return OK();
  }
  Result<GraphNode> weightPort = GetViewportParameterPort(uber, end, Id("base.normal_weight"));
  if (!weightPort)
    return weightPort.GetError();
  Result<Float64> weightConstant = ReadPortFloat(weightPort.GetValue(), 0.0);
  if (!weightConstant)
    return weightConstant.GetError();
  const PortTextureState weightState = TextureState(weightPort.GetValue());
  if (weightState.changed)
    _normalWeightStamp = current;
  // The constant of a textured weight is replaced by 1, so a port constant of 0.3 is exported as
  // 0.3 without a texture and as 1 with one.
  const Float64 weight = weightState.textured ? 1.0 : weightConstant.GetValue();
  for (const char* id : {"base.normal_weight", "specular.normal_weight"})
    parameters[Id(id)] = PackedMaterialParameter{Data(weight), !weightState.textured, _normalWeightStamp};

  Result<GraphNode> normalPort = GetViewportParameterPort(uber, end, Id("base.normal"));
  if (!normalPort)
    return normalPort.GetError();
  Result<Vec3> normal = ReadPortVector(normalPort.GetValue(), Vec3{{0, 0, 0}});
  if (!normal)
    return normal.GetError();
  Result<NormalMapConversion> conversion = GetNormalMapConversion(uber, Id("base.normal"));
  if (!conversion)
    return conversion.GetError();
  // The conversion works in place on a list of colours, which is why single values are wrapped in
  // a vector here and below.
  std::vector<PreviewColor> probe{NORMAL_PROBE};
  conversion.GetValue()(probe);
  const PortTextureState normalState = TextureState(normalPort.GetValue());
  // The conversion can change while the port's texture state does not, and that also makes baked
  // normals outdated. Comparing its effect on the probe catches this: if {1, 2, 3, 4} now comes
  // out as {1, -2, 3, 4}, the stamp moves.
  if (normalState.changed || ProbeDiffers(probe[0], _normalProbe))
  {
    _normalStamp = current;
    _normalProbe = probe[0];
  }
  // A textured normal gets the usual colour of an undisturbed normal map as its stand-alone value:
  // (0.5, 0.5, 1) decodes by 2c - 1 to (0, 0, 1), straight out of the surface. An untextured one
  // uses the port's constant.
  std::vector<PreviewColor> element{
    normalState.textured ? PreviewColor{{0.5f, 0.5f, 1.0f, 1.0f}}
                         : PreviewColor{{static_cast<Float32>(normal.GetValue()[0]), static_cast<Float32>(normal.GetValue()[1]),
                                         static_cast<Float32>(normal.GetValue()[2]), 1.0f}}};
  // The constant passes through the same conversion as the probe, so it follows the same channel
  // layout; the fourth channel is dropped afterwards.
  conversion.GetValue()(element);
  Result<Data> value = VectorData(Vec3{{element[0][0], element[0][1], element[0][2]}});
  if (!value)
    return value.GetError();
  // Base and specular share one normal and one stamp, so both change together.
  for (const char* id : {"base.normal", "specular.normal"})
    parameters[Id(id)] = PackedMaterialParameter{value.GetValue(), !normalState.textured, _normalStamp};
  return OK();
}

// Fills in the provider, the intent, the graph and the end node path, stopping at the first
// failure. Texture ids and size are not set here; the provider rejects a viewport request that has
// no texture ids.
Result<void> VlmViewportPreview::ConfigureTextureProviderRequest(DataDictionary& request) const
{
  Result<void> r = request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_CLASS));
  if (r)
    r = request.Set(Id(PREVIEWREQUEST_INTENT), Data(Id(PREVIEWREQUEST_INTENT_MATERIALEXCHANGE)));
  if (r)
  {
    // _graphClone is set by GetMaterialParameters, so a call before the first export ends here.
    if (!_graphClone.IsValid())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "The viewport material has no exported graph");
    r = SetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH), _graphClone);
  }
  if (r)
    r = request.Set(Id(PREVIEWREQUEST_ENDNODEPATH), Data(_endNodePath));
  return r;
}

Result<void> RegisterViewportMaterialClass()
{
  return RegisterMaterialExchangeClass(VIEWPORT_MATERIAL_CLASS, []() -> std::unique_ptr<MaterialExchangeInterface> {
    try
    {
      return std::make_unique<VlmViewportPreview>();
    }
    catch (const std::bad_alloc&)
    {
      // As the factory's answer to a failed allocation, null keeps the exception out of the code
      // that creates the object.
      return nullptr;
    }
  });
}

void UnregisterViewportMaterialClass() { UnregisterMaterialExchangeClass(VIEWPORT_MATERIAL_CLASS); }

MaterialExchangeClass GetViewportMaterialClass() { return FindMaterialExchangeClass(VIEWPORT_MATERIAL_CLASS); }

}  // namespace brevix::glintwork
