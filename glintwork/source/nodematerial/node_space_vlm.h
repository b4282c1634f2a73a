// The plug-in's node space "brevix.nodespace.vlm": its node-system class (which templates, variants
// and replacements it accepts), the space data it hands the host, the graph a new material starts
// with, the configuration of preview requests and the resolution of gradient preview subjects.
// Registered with the host at module initialisation, released first at module free.
#pragma once

#include <hostsim/nodes.h>

namespace brevix::glintwork
{
// The description database of the space is read from the module's resource folder.
Result<void> RegisterVlmNodeSpace(const Url& moduleFolder);
void UnregisterVlmNodeSpace();

Id GetVlmNodeSpaceId();
// The node-system class of the space (one object for the module's lifetime).
NodeSystemClassRef GetVlmNodeSystemClass();

// The node-system class: templates with a translator, the accepted volume template and the host's
// blend node are supported; the round node's "roundeven" and colours with alpha are replaced.
class VlmNodeSystemClass : public NodeSystemClassInterface
{
public:
  Result<bool> SupportsTemplate(Id templateId) const override;
  Result<bool> SupportsVariant(Id templateId, Id variant) const override;
  Result<Id> GetVariantReplacement(Id templateId, Id variant) const override;
  Result<void> InstantiateTemplate(NodeGraph& graph, const GraphNode& node) const override;
};

// The node space: Init completes the host's base space data with the space's keys.
class VlmNodeSpace : public NodeSpaceInterface
{
public:
  Result<void> Init(DataDictionary spaceData) override;

private:
  NodeSystemClassRef _nodeSystemClass;
};

// A new material's graph: the end node "material" fed by the uber surface "uber".
Result<void> CreateDefaultMaterialGraph(NodeGraph& graph);
// Sets the preview provider and, for gradient intents, resolves the subject to the gradient's port.
Result<void> ConfigurePreviewImageRequest(DataDictionary& request);
// Follows the first outgoing connection from the subject to the first element whose asset id is
// `wanted` and answers the preview output port of its node (the first output port when none is
// marked); falls back to the subject's own node when the chain ends first. A chain that comes back
// to an element met before is an error.
Result<GraphNode> FindGradientPreviewPort(const GraphNode& subject, Id wanted);

// Space-data keys holding lists: a dictionary of the values under "0", "1", ...
Result<Data> MakeDataList(const std::vector<Data>& values);
}  // namespace brevix::glintwork
