/*
 * Gathers what feeds the end of the material graph and keeps it in members. Creating the constant
 * alpha node comes first, because connecting the inputs may write a value into it. Surface,
 * displacement and volume are resolved to the translators of the nodes behind them, while alpha
 * and volume are also resolved to library nodes.
 */
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"

namespace brevix::glintwork
{

// Only the constant alpha node is deleted here; the connected alpha and volume nodes were obtained
// from other translators or handles.
Result<void> VlmEndNode::Cleanup()
{
  (void)DeleteVlmNode(_constantAlphaNode);
  return VlmGraphNodeBase::Cleanup();
}

Result<bool> VlmEndNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material)
{
  (void)renderContext;
  (void)material;
  Result<void> made = CreateNamedVlmMaterialNode(context, _constantAlphaNode, VLM_MATERIAL_NODE_CONSTANT_TEXTURE, nullptr);
  if (!made)
    return made.GetError();
  return false;
}

Result<bool> VlmEndNode::ConnectInputs(NodeMaterial& material)
{
  auto translatorOf = [&](const Id& portId) -> VlmGraphNodeRef {
    const InputParameter& parameter = GetParameter(portId);
    if (parameter.kind != InputParameter::Kind::PORT || !parameter.port.IsValid())
      return nullptr;
    Result<GraphNode> owner = parameter.port.GetOwnerNode();
    if (!owner)
    {
      // A failed owner lookup is recorded as the current error and the input then counts as
      // unconnected, so the other inputs are still resolved.
      SetCurrentError(owner.GetError());
      return nullptr;
    }
    return material.FindTranslator(owner.GetValue());
  };
  _surfaceTranslator = translatorOf(END_SURFACE);
  _displacementTranslator = translatorOf(END_DISPLACEMENT);
  _volumeTranslator = translatorOf(END_VOLUME);

  const InputParameter& alpha = GetParameter(END_SURFACEALPHA);
  // _constantAlpha tells which alpha node counts. This branch leaves _connectedAlphaNode as it
  // was, so the flag has to be read first.
  if (IsConstantData(alpha))
  {
    _constantAlpha = true;
    Result<void> set = SetVlmNodeInputs(_constantAlphaNode, material, alpha, VLM_MATERIAL_INPUT_VALUE);
    if (!set)
      return set.GetError();
  }
  else
  {
    _constantAlpha = false;
    if (alpha.kind == InputParameter::Kind::PORT && alpha.port.IsValid())
      _connectedAlphaNode = GetConnectedVlmNode(alpha.port, material);
    else if (alpha.kind == InputParameter::Kind::HANDLE)
      _connectedAlphaNode = alpha.handle;
    else
      _connectedAlphaNode = nullptr;
  }
  const InputParameter& volume = GetParameter(END_VOLUME);
  _volumeNode = volume.kind == InputParameter::Kind::PORT && volume.port.IsValid()
                  ? GetConnectedVlmNode(volume.port, material)
                  : nullptr;
  return false;
}

}  // namespace brevix::glintwork
