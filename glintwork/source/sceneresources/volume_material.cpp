// The volume node's material: the node material picked on the volume tag (or found on the texture
// tags of the tag's object) and the lookup tables derived from the heterogeneous volume node of that
// material - its strengths, its density input (a spline mapper evaluated on a copy of the graph,
// another translated node baked) and its colour inputs baked along the 0..1 range.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "sceneresources/volume_node.h"
#include "utility.h"
#include "objects/volumetag.h"

#include <new>

namespace brevix::glintwork
{

namespace
{
const Id SPLINE_MAPPER{"brevix.pattern.node.generator.spline"};
// One row of lookup entries, as wide as the tables in BuildVolumeLookups, so that pixel k of a
// bake becomes table entry k.
constexpr std::pair<Int64, Int64> BAKE_SIZE{VOLUME_LOOKUP_SIZE, 1};

Float64 Strength(const InputParameters& parameters, const char* id)
{
  // An input missing from the translated parameters counts as strength 0, which turns the matching
  // table black or empty instead of failing.
  auto it = parameters.find(Id(id));
  return it == parameters.end() ? 0.0 : NumberParameter(it->second);
}

// The library node of the translated node whose output feeds the colour input; null for an input
// that holds no connected port.
vlm_material_node ColourNode(NodeMaterial& material, const InputParameters& parameters, const char* id)
{
  auto it = parameters.find(Id(id));
  // Plain colour values and loose ports end here with null. The caller then sets no bake, and
  // BuildVolumeLookups fills albedo with the bare strength and emission with black.
  if (it == parameters.end() || it->second.kind != InputParameter::Kind::PORT || !it->second.port.IsValid())
    return nullptr;
  Result<GraphNode> owner = it->second.port.GetOwnerNode();
  if (!owner)
    return nullptr;
  VlmGraphNodeRef translator = material.FindTranslator(owner.GetValue());
  return translator ? translator->GetVLMNode(it->second.port) : nullptr;
}

// A colour node baked at 512 points along u (four float channels).
Result<std::vector<SampleEntry>> BakeColour(vlm_material_node node)
{
  std::vector<SampleEntry> samples;
  try
  {
    // Sized before the bake because the library writes its result straight into this memory.
    samples.resize(VOLUME_LOOKUP_SIZE);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> baked = CheckVlmStatus(vlmMaterialNodeBake(node, 4, VOLUME_LOOKUP_SIZE, 1, 4, 4, 1, 0, 1, samples.data()));
  if (!baked)
    return baked.GetError();
  return samples;
}

Error Unfulfilled(SourcePosition pos, const char* condition) { return ConditionError(ErrorKind::ILLEGAL_STATE, pos, condition); }

// The spline mapper's output for inputs 0 to 1, evaluated on a copy of the graph so that the user's
// material stays as it is.
Result<std::vector<SampleEntry>> SampleSplineMapper(const NodeGraph& graph, const GraphNode& output, const GraphNode& mapper)
{
  Result<NodeGraph> copied = graph.Copy();
  if (!copied)
    return copied.GetError();
  NodeGraph copy = copied.GetValue();
  // The nodes passed in belong to the original graph, so their counterparts in the copy are looked
  // up by path. Changing the original handles would edit the user's material.
  Result<GraphNode> outputCopy = copy.GetNode(output.GetPath());
  if (!outputCopy || !outputCopy.GetValue().IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "densityPortCopy.IsValid()");
  Result<GraphNode> mapperCopy = copy.GetNode(mapper.GetPath());
  if (!mapperCopy || !mapperCopy.GetValue().IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "densityNodeCopy.IsValid()");
  GraphNode position;
  if (Result<GraphNode> inputs = mapperCopy.GetValue().GetInputs(); inputs && inputs.GetValue().IsValid())
    if (Result<GraphNode> found = inputs.GetValue().FindChild(Id("input")))
      position = found.GetValue();
  // Without this port there is nothing to vary: all samples would show the same output.
  if (!position.IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "positionPort.IsValid()");
  const GraphNode evaluated = outputCopy.GetValue();
  // Called by SampleDensityCurve once per table entry. Each call writes the position as the
  // input's default value, commits, and then reads the output's constant, which reflects the new
  // position only after the commit.
  return SampleDensityCurve([&](Float64 p) -> Result<Float64> {
    Result<void> step = copy.BeginTransaction();
    if (!step)
      return step.GetError();
    step = position.SetDefaultValue(Data(p));
    if (!step)
    {
      // The transaction is open at this point and has to be closed before the error leaves, or the
      // copy would stay in the middle of a change.
      copy.Rollback();
      return step.GetError();
    }
    step = copy.Commit();
    if (!step)
      return step.GetError();
    Result<Data> constant = evaluated.GetAttribute(Id(NODE_ATTRIBUTE_CONSTANT));
    if (!constant)
      return constant.GetError();
    return constant.GetValue().Get<Float64>();
  });
}

// The samples of the node feeding the volume node's "density.value": none when it is not connected.
Result<std::vector<SampleEntry>> DensitySamples(NodeMaterial& material, const VlmGraphNodeInterface& volume)
{
  // The translator knows its node by path alone, so the graph node is fetched again from the
  // material before its inputs can be examined.
  const GraphNode volumeNode = material.GetNodeAtPath(volume.GetNodePath());
  if (!volumeNode.IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "volumeGraphNode.IsValid()");
  GraphNode densityInput;
  if (Result<GraphNode> inputs = volumeNode.GetInputs(); inputs && inputs.GetValue().IsValid())
    if (Result<GraphNode> found = inputs.GetValue().FindChild(Id("density.value")))
      densityInput = found.GetValue();
  if (!densityInput.IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "densityInputPort.IsValid()");
  Result<GraphNode> connected = densityInput.GetConnectedPort();
  if (!connected)
    return connected.GetError();
  const GraphNode output = connected.GetValue();
  // An empty list is the agreed sign for "no curve": the caller leaves densitySamples unset and
  // the density becomes a ramp from 0 to the density strength.
  if (!output.IsValid())
    return std::vector<SampleEntry>();
  Result<GraphNode> owner = output.GetOwnerNode();
  if (!owner || !owner.GetValue().IsValid())
    return Unfulfilled(BREVIX_SOURCE_POS, "densityNode.IsValid()");
  const GraphNode densityNode = owner.GetValue();
  Result<Id> asset = GetNodeAssetId(densityNode);
  if (!asset)
    return asset.GetError();
  // The mapper is handled before the registration test, because it is evaluated through the host
  // graph and needs no translator.
  if (asset.GetValue() == SPLINE_MAPPER)
    return SampleSplineMapper(material.GetGraph(), output, densityNode);
  if (!VlmGraphNodeInterface::IsGraphNodeRegistered(densityNode))
    return Unfulfilled(BREVIX_SOURCE_POS, "isSplineMapperNode");
  // A failed bake is no error: the density then is the plain ramp.
  std::vector<Float32> pixels;
  (void)VlmGraphNodeInterface::Bake(output, BAKE_SIZE, 1, pixels, false);
  std::vector<SampleEntry> samples;
  // Expects 4 * 512 = 2048 floats. Any other number, including none after a failed bake, gives the
  // empty list and with it the ramp.
  if (pixels.size() != static_cast<size_t>(4 * VOLUME_LOOKUP_SIZE))
    return samples;
  try
  {
    samples.resize(VOLUME_LOOKUP_SIZE);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // Pixels are stored as four floats in a row, so entry 3 takes floats 12 to 15. The density table
  // later reads just the first of the four.
  for (size_t k = 0; k < samples.size(); ++k)
    samples[k] = {pixels[4 * k], pixels[4 * k + 1], pixels[4 * k + 2], pixels[4 * k + 3]};
  return samples;
}
}  // namespace

Result<VolumeLookups> BuildVolumeLookups(NodeMaterial* material, VlmGraphNodeInterface* volume)
{
  // Tested before the material, so that a null material together with a null volume gives the
  // default tables and not an error.
  if (!volume)
    return BuildVolumeLookups(nullptr);
  if (!material)
    return IllegalStateError(BREVIX_SOURCE_POS, "Invalid Node Material");
  const InputParameters& parameters = volume->GetInputParameters();
  VolumeShading shading;
  shading.albedoStrength = Strength(parameters, "diffuse.strength");
  shading.densityStrength = Strength(parameters, "density.strength");
  shading.emissionStrength = Strength(parameters, "emission.strength");
  const vlm_material_node albedo = ColourNode(*material, parameters, "diffuse.color");
  // Density is sampled right away, unlike the colours, since an empty result decides whether the
  // callback is set at all.
  Result<std::vector<SampleEntry>> density = DensitySamples(*material, *volume);
  if (!density)
    return density.GetError();
  const vlm_material_node emission = ColourNode(*material, parameters, "emission.color");
  // Capturing by reference works because the callback is run inside the BuildVolumeLookups call
  // below, while this local is still alive.
  if (!density.GetValue().empty())
    shading.densitySamples = [&density] { return density; };
  if (albedo)
    shading.albedoBake = [albedo] { return BakeColour(albedo); };
  if (emission)
    shading.emissionBake = [emission] { return BakeColour(emission); };
  return BuildVolumeLookups(&shading);
}

Result<void> VolumeNode::UpdateVolumeLookups(NodeMaterial* material, VlmGraphNodeInterface* volume)
{
  // Without a density grid there is no volume to shade, so the costly sampling and baking are
  // skipped.
  if (!GetVolumeGrid(GetTag(), VOLUMECHANNEL::DENSITY))
    return OK();
  Result<VolumeLookups> tables = BuildVolumeLookups(material, volume);
  if (!tables)
    return tables.GetError();
  return SetLookups(tables.GetValue());
}

// Accepts either the end node or the volume node itself. An end node is replaced by the volume
// connected to it, and if none is connected the null leads to the default tables.
Result<void> VolumeNode::ApplyVolumeMaterial(NodeMaterial* material, VlmGraphNodeInterface* translator)
{
  if (auto* end = dynamic_cast<VlmEndNode*>(translator))
    return UpdateVolumeLookups(material, end->GetVolumeTranslator().get());
  return UpdateVolumeLookups(material, translator);
}

Result<void> VolumeNode::CollectTextureTagMaterials(SceneTranslationInfo& scene, const std::vector<MaterialSlot>* parentSlots,
                                                    std::vector<Char>& perTag, bool& anyChanged, bool& structureChanged)
{
  (void)parentSlots;
  BaseTag* tag = GetTag();
  if (!tag)
    return IllegalStateError(BREVIX_SOURCE_POS, "node has no tag associated");
  // The link on the volume tag takes precedence. Texture tags of the object are searched only when
  // it is empty or not a material, and then the last node-based material in tag order is taken,
  // since the loop runs to its end.
  std::shared_ptr<BaseList2D> material = tag->GetData().GetLink(VOLUMETAG_MATERIAL);
  if (material && !IsMaterial(material.get()))
    material = nullptr;
  if (!material)
    if (BaseObject* object = tag->GetObject())
      for (const std::shared_ptr<BaseTag>& texture : object->GetTags())
        if (texture && texture->GetType() == TYPE_TAG_TEXTURE)
          if (std::shared_ptr<BaseList2D> linked = texture->GetData().GetLink(TEXTURE_MATERIAL);
              linked && IsNodeBasedMaterial(linked.get()))
            material = linked;

  // GetOrCreateTagMaterial reads its material from a texture tag, so the node owns a private one
  // that carries the chosen material. It is created once and kept, because the slot stores a plain
  // pointer to it.
  if (!_materialTag)
  {
    try
    {
      _materialTag = std::make_shared<BaseTag>(TYPE_TAG_TEXTURE);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    // With projection 6 the tag is left alone by both projection updates in BaseNode.
    _materialTag->SetParameter(TEXTURE_PROJECTION, Data(Int32(6)));
  }
  if (_materialTag->GetData().GetLink(TEXTURE_MATERIAL) != material)
    _materialTag->SetParameterLink(TEXTURE_MATERIAL, material);
  _unrestrictedTags.clear();

  if (material)
  {
    Result<std::shared_ptr<MaterialBase>*> cached = GetOrCreateTagMaterial(scene, _materialTag.get());
    if (!cached)
    {
      LogMessage("Volume material skipped: " + cached.GetError().ToString(), LOG_ERROR);
      return OK();
    }
    bool slotChanged = false;
    Result<void> slot = SetMaterialSlot(cached.GetValue(), _materialTag.get(), 0, slotChanged, structureChanged);
    if (!slot)
      return slot;
    try
    {
      perTag.push_back(slotChanged ? 1 : 0);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    anyChanged = anyChanged || slotChanged;
  }
  // A volume uses one slot or none. If the material was removed, one slot stands against an
  // expected zero, so the slot is cleared and the change reported.
  if (_textureTagMaterials.size() != (material ? 1u : 0u))
  {
    anyChanged = structureChanged = true;
    _textureTagMaterials.clear();
  }
  return OK();
}

Result<void> VolumeNode::ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed)
{
  (void)scene;
  (void)parent;
  if (!changed)
    return OK();
  // A copy of the shared pointer keeps the material alive while the raw pointer below is in use.
  // Materials other than node materials yield null here and so the default tables.
  std::shared_ptr<MaterialBase> slot = _textureTagMaterials.empty() ? nullptr : _textureTagMaterials.front().material;
  auto* material = slot && slot->GetMaterialType() == MATERIAL_TYPE::NODE ? static_cast<NodeMaterial*>(slot.get()) : nullptr;
  // Held in this scope so that the translator outlives the call that receives its raw pointer.
  VlmGraphNodeRef volume;
  if (material)
    if (auto* end = dynamic_cast<VlmEndNode*>(material->GetEndNodeTranslator().get()))
      volume = end->GetVolumeTranslator();
  return UpdateVolumeLookups(material, volume.get());
}

}  // namespace brevix::glintwork
