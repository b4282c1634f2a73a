// The UV distort, reprojection and transform nodes.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "utility.h"

namespace brevix::glintwork
{

namespace
{
// Operators for the combine nodes: 46 where two operands are wired, 36 where the third and fourth
// inputs are used as well.
constexpr vlm_uint OP_COMBINE2 = 46;
constexpr vlm_uint OP_COMBINE4 = 36;

// Holds what sets one kind of UV node apart, so that the methods below can share their code.
struct UvKind
{
  const char* prefix;
  vlm_uint type;
  // One operator per combine node, so its length also decides how many are created. ConnectInputs
  // uses fixed positions: two for reprojection, three for transform.
  std::vector<vlm_uint> combineOps;
};
const UvKind& KindOf(VlmUvNodeImpl::Kind kind)
{
  // The rows must stay in the order of the enum values, because the value itself is the index.
  static const UvKind kinds[] = {
    {"brevix.glintwork.node.uvdistort.", 94, {}},
    {"brevix.glintwork.node.uvreprojection.", 95, {OP_COMBINE2, OP_COMBINE4}},
    {"brevix.glintwork.node.uvtransform.", 80, {OP_COMBINE2, OP_COMBINE2, OP_COMBINE4}},
  };
  return kinds[static_cast<int>(kind)];
}

// An id that is not in the table gives 0. For the transform modes that equals "extend"; for
// reprojection it is none of the listed modes.
Float64 Code(Id value, std::initializer_list<std::pair<const char*, Float64>> table)
{
  for (const auto& [id, code] : table)
    if (value == Id(id))
      return code;
  return 0;
}
}  // namespace

VlmUvNodeImpl::~VlmUvNodeImpl()
{
  // The threaded texture goes before the texture, in the same order as in Cleanup.
  _threadedTexture.reset();
  _texture.reset();
}

Result<bool> VlmUvNodeImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material)
{
  const UvKind& kind = KindOf(_kind);
  Result<void> made = CreateVlmMaterialNode(context, kind.type);
  if (!made)
    return made.GetError();
  // Slots that already hold a node keep it; new ones start as null and are filled below.
  _combineNodes.resize(kind.combineOps.size(), nullptr);
  // Outside a preview this node stays null, so the early return is not taken and the loop runs
  // again, skipping the combine nodes that exist.
  bool missing = _previewTextureNode == nullptr;
  for (vlm_material_node node : _combineNodes)
    missing = missing || node == nullptr;
  if (!missing)
    return false;
  for (size_t i = 0; i < _combineNodes.size(); ++i)
  {
    if (_combineNodes[i])
      continue;
    Result<void> combine = CreateNamedVlmMaterialNode(context, _combineNodes[i], VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
    if (!combine)
      return combine.GetError();
    // The operator never changes for a given slot, so it is set once at creation and not in
    // ConnectInputs.
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_combineNodes[i], VLM_MATERIAL_INPUT_OP, kind.combineOps[i]));
  }
  if (material.IsPreview())
  {
    Result<void> preview = CreateNamedVlmMaterialNode(context, _previewTextureNode, VLM_MATERIAL_NODE_IMAGE_TEXTURE, nullptr);
    if (!preview)
      return preview.GetError();
    // Loaded only while there is no image, so repeated updates do not load it again.
    if (!_colorImage)
    {
      Result<void> loaded = LoadPlacementPreview(*this, _inputParameters, renderContext);
      if (!loaded)
        return loaded.GetError();
    }
  }
  return false;
}

Result<bool> VlmUvNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const String prefix = KindOf(_kind).prefix;
  // Ports are addressed by prefix and short name: "center" becomes
  // "brevix.glintwork.node.uvdistort.center".
  auto port = [&](const char* name) -> const InputParameter& { return GetParameter(Id(prefix + name)); };
  auto constant = [](Float64 v) { return InputParameter::Constant(Data(v)); };
  Result<void> step = OK();
  // After the first failure the remaining calls do nothing, so step keeps the first error until it
  // is checked once at the end. Inputs of the main node take the root route, those of helper nodes
  // the plain one.
  auto set = [&](vlm_material_node node, const InputParameter& value, vlm_uint key) {
    if (step)
      step = node == _mainNode ? SetRootVlmNodeInput(material, value, key) : SetVlmNodeInputs(node, material, value, key);
  };
  switch (_kind)
  {
    case Kind::DISTORT:
      set(_mainNode, port("direction"), VLM_MATERIAL_INPUT_COLOR);
      set(_mainNode, port("center"), VLM_MATERIAL_INPUT_ORIGIN);
      set(_mainNode, port("strength"), VLM_MATERIAL_INPUT_WEIGHT);
      break;
    case Kind::REPROJECTION:
    {
      // The mode is an Id in the material but a number in the node: "box" becomes 3.
      const Float64 mode = Code(IdParameter(port("mode")), {{"radial", 1}, {"circular", 2}, {"box", 3}, {"star", 4}, {"n_angle", 5}});
      set(_mainNode, constant(mode), 50);
      break;
    }
    case Kind::TRANSFORM:
      break;
  }
  set(_mainNode, InputParameter::Handle(GetUvVlmNode(material, Id(prefix + "uv"))), VLM_MATERIAL_INPUT_UV);
  if (_kind == Kind::REPROJECTION)
  {
    set(_combineNodes[0], port("rotation"), VLM_MATERIAL_INPUT_COLOR0);
    set(_combineNodes[0], port("repetitions"), VLM_MATERIAL_INPUT_COLOR1);
    set(_mainNode, InputParameter::Handle(_combineNodes[0]), 67);
    set(_combineNodes[1], port("repeat"), VLM_MATERIAL_INPUT_COLOR0);
    set(_combineNodes[1], port("mirror"), VLM_MATERIAL_INPUT_COLOR1);
    set(_combineNodes[1], port("flip"), VLM_MATERIAL_INPUT_COLOR2);
    set(_combineNodes[1], port("corners"), VLM_MATERIAL_INPUT_COLOR3);
    set(_mainNode, InputParameter::Handle(_combineNodes[1]), 68);
  }
  else if (_kind == Kind::TRANSFORM)
  {
    // The modes of both axes share the last combine node. With "repeat" for u and "clamp" for v it
    // receives 2 and 1 in its third and fourth inputs.
    const std::initializer_list<std::pair<const char*, Float64>> modes = {{"extend", 0}, {"clamp", 1}, {"repeat", 2}, {"mirror", 3}};
    set(_combineNodes[0], port("localoffset"), VLM_MATERIAL_INPUT_COLOR0);
    set(_combineNodes[0], port("locallength"), VLM_MATERIAL_INPUT_COLOR1);
    set(_mainNode, InputParameter::Handle(_combineNodes[0]), 44);
    set(_combineNodes[1], port("localpivot"), VLM_MATERIAL_INPUT_COLOR0);
    set(_combineNodes[1], port("localrepetitions"), VLM_MATERIAL_INPUT_COLOR1);
    set(_mainNode, InputParameter::Handle(_combineNodes[1]), 45);
    set(_combineNodes[2], constant(Code(IdParameter(port("localmodeu")), modes)), VLM_MATERIAL_INPUT_COLOR2);
    set(_combineNodes[2], constant(Code(IdParameter(port("localmodev")), modes)), VLM_MATERIAL_INPUT_COLOR3);
    set(_mainNode, InputParameter::Handle(_combineNodes[2]), 46);
    set(_mainNode, port("localrotation"), VLM_MATERIAL_INPUT_ROTATION);
  }
  if (!step)
    return step.GetError();
  if (material.IsPreview())
  {
    Result<void> preview = ConnectPreview();
    if (!preview)
      return preview.GetError();
  }
  return false;
}

// Without a preview node there is nothing to connect, which counts as success.
Result<void> VlmUvNodeImpl::ConnectPreview()
{
  if (!_previewTextureNode)
    return OK();
  // The preview image is sampled at the coordinates that the main node puts out, so the preview
  // shows the effect of this node.
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputN(_previewTextureNode, "uv", _mainNode));
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputImageData(_previewTextureNode, "data", _colorImage));
  return OK();
}

Result<void> VlmUvNodeImpl::Cleanup()
{
  for (vlm_material_node& node : _combineNodes)
    (void)DeleteVlmNode(node);
  // With the list empty, the next UpdateVLMNodes starts from null slots and creates the nodes
  // again.
  _combineNodes.clear();
  (void)DeleteVlmNode(_previewTextureNode);
  // The placement-preview image goes with the nodes that sample it; a later pass loads it again.
  DeleteStateImages(*this);
  _threadedTexture.reset();
  _texture.reset();
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
