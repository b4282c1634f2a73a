/*
 * Turns a node material into parameters and textures for a viewport, through an exchange class
 * that the material's node space names in its data. Classes are registered as factories under an
 * id; ViewportMaterialExport::Create looks up the class, bundle, graph and end node and
 * initializes an instance with them. Export then asks this instance for the parameters and runs
 * one preview request for those that aren't constant. Create has to succeed before Export, which
 * refuses to work without an instance.
 */
#include "hostsim/materialexchange.h"

#include "hostsim/materials.h"

#include <algorithm>

namespace brevix
{

namespace
{
// Made at the first use and not deleted, so classes can still be unregistered while static objects
// are destroyed.
Registry<MaterialExchangeFactory>& ExchangeClasses()
{
  static auto* registry = new Registry<MaterialExchangeFactory>(Id("brevix.registry.materialexchangeclasses"));
  return *registry;
}

// The values of a list in space data (a dictionary keyed "0", "1", ...), in order.
std::vector<Data> ListValues(const DataDictionary& data, const char* key)
{
  // A missing key and a value that is no dictionary both give an empty list, which the callers
  // report as nothing named or found.
  std::vector<Data> values;
  const Data* list = data.Get(Id(key));
  Result<DataDictionary> entries = list ? list->Get<DataDictionary>() : Result<DataDictionary>(DataDictionary());
  if (!entries)
    return values;
  for (const Id& k : entries.GetValue().GetKeys())
    values.push_back(*entries.GetValue().Get(k));
  return values;
}

// The path of the first top-level node whose asset id is one of the end-node ids.
Result<NodePath> FindEndNodePath(const NodeGraph& graph, const std::vector<Data>& endIds)
{
  // Returning false from the callback ends the walk at the first match. Nodes whose asset id can't
  // be read are passed over, and a path that is still empty afterwards means no match.
  NodePath path;
  Result<void> walked = graph.GetRoot().GetChildren(
    [&](const GraphNode& node) -> Result<bool> {
      Result<Data> asset = node.GetAttribute(Id(NODE_ATTRIBUTE_ASSETID));
      if (asset && std::find(endIds.begin(), endIds.end(), asset.GetValue()) != endIds.end())
      {
        path = node.GetPath();
        return false;
      }
      return true;
    },
    NODE_KIND_NODE);
  if (!walked)
    return walked.GetError();
  if (path.empty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The material's graph has no end node");
  return path;
}
}  // namespace

// Tells two failures apart: a null class, as FindMaterialExchangeClass returns for an unknown id,
// and a factory that gives no instance.
Result<std::unique_ptr<MaterialExchangeInterface>> MaterialExchangeClass::Create() const
{
  if (IsNull() || !_factory)
    return IllegalStateError(BREVIX_SOURCE_POS, "The material-exchange class is the null class");
  std::unique_ptr<MaterialExchangeInterface> instance = _factory();
  if (!instance)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  return instance;
}

Result<void> RegisterMaterialExchangeClass(Id id, MaterialExchangeFactory factory)
{
  BREVIX_CHECK_ARGUMENT(!id.IsEmpty() && factory);
  return ExchangeClasses().Insert(id, std::move(factory));
}

void UnregisterMaterialExchangeClass(Id id) { (void)ExchangeClasses().Erase(id); }

MaterialExchangeClass FindMaterialExchangeClass(Id id)
{
  std::optional<MaterialExchangeFactory> factory = id.IsEmpty() ? std::nullopt : ExchangeClasses().Find(id);
  return factory ? MaterialExchangeClass(id, *factory) : MaterialExchangeClass();
}

// Everything the instance needs is looked up before it is made, so a bad space, class, bundle or
// graph fails with its own message and without an instance.
Result<ViewportMaterialExport> ViewportMaterialExport::Create(const BaseMaterial& material, Id spaceId)
{
  std::optional<NodeSpaceRef> space = MaterialNodeSpaceRegistry().Find(spaceId);
  if (!space || !*space)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Unknown node space " + spaceId.GetString());
  const DataDictionary data = (*space)->GetData();
  const Data* classValue = data.Get(Id(NODESPACE_MATERIALEXCHANGECLASS));
  // A missing entry becomes an empty id, so one test covers missing, empty and wrongly typed
  // entries.
  Result<Id> classId = classValue ? classValue->Get<Id>() : Result<Id>(Id());
  if (!classId || classId.GetValue().IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The node space names no material-exchange class");
  const MaterialExchangeClass exchangeClass = FindMaterialExchangeClass(classId.GetValue());
  if (exchangeClass.IsNull())
    return IllegalStateError(BREVIX_SOURCE_POS, "Material-exchange class " + classId.GetValue().GetString() +
                                                  " is not registered");
  const std::vector<Data> bundles = ListValues(data, NODESPACE_MATERIALEXCHANGEBUNDLEIDS);
  // Where the space lists several bundles, the first is taken.
  Result<Id> bundle = bundles.empty() ? Result<Id>(Id()) : bundles.front().Get<Id>();
  if (!bundle || bundle.GetValue().IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The node space names no material-exchange bundle");

  const NodeGraph graph = GetMaterialNodeGraph(material, spaceId);
  if (!graph.IsValid())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The material has no graph of node space " + spaceId.GetString());
  Result<NodePath> endPath = FindEndNodePath(graph, ListValues(data, NODESPACE_MATERIALENDNODEIDS));
  if (!endPath)
    return endPath.GetError();

  Result<std::unique_ptr<MaterialExchangeInterface>> instance = exchangeClass.Create();
  if (!instance)
    return instance.GetError();
  // Must come before Export asks for parameters. If it fails, the unique_ptr destroys the
  // instance.
  Result<void> initialized = instance.GetValue()->Initialize(bundle.GetValue(), graph, endPath.GetValue(), Data());
  if (!initialized)
    return initialized.GetError();
  ViewportMaterialExport result;
  result._exchange = std::move(instance.GetValue());
  return result;
}

// An empty optional means that the exchange has no parameters for this material; it is a result,
// not an error.
Result<std::optional<ViewportMaterial>> ViewportMaterialExport::Export(Int textureSize)
{
  BREVIX_CHECK_STATE(_exchange != nullptr);
  BREVIX_CHECK_ARGUMENT(textureSize > 0);
  Result<std::optional<MaterialParameters>> parameters = _exchange->GetMaterialParameters();
  if (!parameters)
    return parameters.GetError();
  if (!parameters.GetValue())
    return std::optional<ViewportMaterial>();
  ViewportMaterial material;
  material.parameters = std::move(*parameters.GetValue());

  // A list in dictionary form: the current count serves as the next key, so two textured
  // parameters get the keys "0" and "1".
  DataDictionary textureIds;
  for (const auto& [id, parameter] : material.parameters)
    if (!parameter.constant)
    {
      Result<void> set = textureIds.Set(Id(std::to_string(textureIds.GetCount())), Data(id));
      if (!set)
        return set.GetError();
    }
  // With constants alone there is nothing to render, so no preview request is made.
  if (textureIds.GetCount() == 0)
    return std::optional<ViewportMaterial>(std::move(material));

  DataDictionary request;
  // Releases the request's graph on whichever return is taken from here on. It is declared after
  // the request, so its destructor runs while the request still exists.
  struct RequestGraph
  {
    DataDictionary& request;
    ~RequestGraph() { ReleaseRequestGraph(request, Id(PREVIEWREQUEST_GRAPH)); }
  } releaseGraph{request};
  const Float64 side = static_cast<Float64>(textureSize);
  Result<Data> size = MakePreviewRequestSize(side, side);
  if (!size)
    return size.GetError();
  // Each step runs only if the one before succeeded, and the single test at the end reports the
  // first error.
  Result<void> r = request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), size.GetValue());
  if (r)
    r = request.Set(Id(PREVIEWREQUEST_TEXTUREIDS), Data(textureIds));
  // Comes last so that the exchange finds the size and the texture ids already in the request.
  if (r)
    r = _exchange->ConfigureTextureProviderRequest(request);
  if (!r)
    return r.GetError();
  Result<std::vector<PreviewOutput>> outputs = RunPreviewRequest(request, 0);
  if (!outputs)
    return outputs.GetError();
  // If two outputs deliver an image for the same id, the later one stays.
  for (const PreviewOutput& output : outputs.GetValue())
    for (const auto& [id, image] : output.images)
      material.textures[id] = image;
  return std::optional<ViewportMaterial>(std::move(material));
}

}  // namespace brevix
