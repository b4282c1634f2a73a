/*
 * Translates the host's material add and mix nodes into a single library node, whose type follows
 * _mix. UpdateVLMNodes creates it, then ConnectInputs links the two materials and, for a mix, the
 * weight.
 */
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"

namespace brevix::glintwork
{

Result<bool> VlmMaterialCombineNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                                    NodeMaterial& material)
{
  (void)renderContext;
  (void)material;
  Result<void> made = CreateVlmMaterialNode(context, _mix ? VLM_MATERIAL_NODE_BLEND : VLM_MATERIAL_NODE_ADD);
  if (!made)
    return made.GetError();
  return false;
}

Result<bool> VlmMaterialCombineNode::ConnectInputs(NodeMaterial& material)
{
  const InputParameter bsdf1 = GetParameter("bsdf1");
  const InputParameter bsdf2 = GetParameter("bsdf2");
  // An add node has no weight, so "blend" is not read for it.
  const InputParameter blend = _mix ? GetParameter("blend") : InputParameter();
  Result<void> set = SetRootVlmNodeInput(material, bsdf1, VLM_MATERIAL_INPUT_COLOR0);
  // Each step runs only if the previous one succeeded, which keeps the first error for the return.
  if (set)
    set = SetRootVlmNodeInput(material, bsdf2, VLM_MATERIAL_INPUT_COLOR1);
  if (set && _mix)
    set = SetRootVlmNodeInput(material, blend, VLM_MATERIAL_INPUT_WEIGHT);
  if (!set)
    return set.GetError();
  return false;
}

}  // namespace brevix::glintwork
