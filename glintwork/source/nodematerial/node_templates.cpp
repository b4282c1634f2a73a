/*
 * Turns the node descriptions of the module's database into templates of the host's built-in node
 * registry and takes them out again. RegisterNodeTemplates loads each description, attaches a
 * support test tied to the node-system class and records the inserted id in a shared list, which
 * serves to undo a registration that fails part way. UnregisterNodeTemplates finds its templates
 * by reading the database again, so the database has to remain registered until they are erased.
 */
#include "nodematerial/node_templates.h"

#include "node_space_vlm.h"

extern brevix::Bool g_vlmNodeFeatureHighlight;

namespace brevix::glintwork
{

namespace
{
const Id MODULE_DATABASE{"brevix.glintwork.module"};
const char* const CLASSIFICATION_NODE = "node";

bool IsNodeDescription(const NodeDescription& description)
{
  // An empty classification counts as "unclassified", so such a description is skipped like any
  // other that is not "node".
  const String classification =
    description.infoClassification.empty() ? String("unclassified") : description.infoClassification;
  return classification == CLASSIFICATION_NODE;
}

// Templates inserted by this module, erased in reverse order.
std::vector<Id>& InsertedTemplates()
{
  static std::vector<Id> s_inserted;
  return s_inserted;
}

void EraseInserted()
{
  std::vector<Id>& inserted = InsertedTemplates();
  while (!inserted.empty())
  {
    BuiltinNodesRegistry().Erase(inserted.back());
    inserted.pop_back();
  }
}
}  // namespace

Result<void> RegisterNodeTemplates(const Url& moduleFolder)
{
  if (moduleFolder.IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The module folder is unknown");
  // Returns directly on failure, as nothing has been inserted yet; errors from here on go through
  // fail.
  Result<void> database = RegisterDescriptionDatabase(MODULE_DATABASE, moduleFolder);
  if (!database)
    return database;
  // A failure part way leaves nothing behind: the host would otherwise keep templates whose
  // support test lives in a module that failed to start.
  auto fail = [](const Error& error) -> Result<void> {
    EraseInserted();
    UnregisterDescriptionDatabase(MODULE_DATABASE);
    return error;
  };
  Result<std::vector<Id>> listed = ListDescriptions(MODULE_DATABASE);
  if (!listed)
    return fail(listed.GetError());
  for (const Id& id : listed.GetValue())
  {
    Result<NodeDescription> description = LoadDescription(MODULE_DATABASE, id);
    if (!description)
      return fail(description.GetError());
    if (!IsNodeDescription(description.GetValue()))
      continue;
    // The template is a separate copy, so setting its support test leaves the loaded description
    // as it was.
    auto nodeTemplate = std::make_shared<NodeDescription>(description.GetValue());
    nodeTemplate->supportTest = [](const NodeSystemClassInterface* system) {
      return system != nullptr && system == GetVlmNodeSystemClass().get();
    };
    if (g_vlmNodeFeatureHighlight)
      BREVIX_DIAGNOSTIC_OUTPUT("[NodeAsset] @,", id.IsEmpty() ? String("nullptr") : id.GetString());
    Result<void> inserted = BuiltinNodesRegistry().Insert(id, std::move(nodeTemplate));
    if (!inserted)
      return fail(inserted.GetError());
    // Recorded after a successful insert, so the undo step erases no template that this module
    // failed to add.
    InsertedTemplates().push_back(id);
  }
  return OK();
}

void UnregisterNodeTemplates()
{
  Result<std::vector<Id>> listed = ListDescriptions(MODULE_DATABASE);
  if (!listed)
    return;
  for (const Id& id : listed.GetValue())
  {
    Result<NodeDescription> description = LoadDescription(MODULE_DATABASE, id);
    if (!description)
      return;
    if (!IsNodeDescription(description.GetValue()))
      continue;
    if (!BuiltinNodesRegistry().Erase(id))
      return;
  }
  // Reached when the template of every node description has been erased, so the undo list no
  // longer describes anything.
  InsertedTemplates().clear();
  UnregisterDescriptionDatabase(MODULE_DATABASE);
}

}  // namespace brevix::glintwork
