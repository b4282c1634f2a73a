/*
 * Builds a context in two steps and tears down one that is given up. CreateContextNode makes a
 * graph whose context node in turn holds the graph, AttachRenderers fills that node with
 * renderers, and DiscardContext undoes both. A failure in AttachRenderers leaves the node and the
 * renderers accepted so far in place, so its caller has to discard them.
 */
#include "ContextSupport.h"

#include "ExportFrame.h"
#include "LiveObjects.h"
#include "PropertyFactory.h"
#include "plugin/HxPluginManager.h"
#include "plugin/HxRendererEncalps.h"

namespace vlm {

SharedSceneGraph CreateSceneGraph() {
  return std::make_shared<HalvexSG::SceneGraph>(std::make_shared<HxPropertyFactory>(), LiveObjectRegistry());
}

Node* CreateContextNode(vlm_uint creationFlags, const char* cachePath) {
  SharedSceneGraph graph = CreateSceneGraph();
  Node* context = graph->CreateNode(NodeTypes::Context);
  try {
    context->SetProperty<unsigned int>(HxKey::CreationFlags, creationFlags);
    context->SetProperty<std::string>(HxKey::CachePath, cachePath != nullptr ? cachePath : "");
    context->SetProperty<SharedSceneGraph>(HxKey::SceneGraph, graph);
  } catch (...) {
    // Until key -1 is stored, only the local pointer keeps the graph alive, so the node is deleted
    // here while the graph still exists.
    graph->DeleteNode(context);
    throw;
  }
  return context;
}

vlm_int AttachRenderers(Node* context, const vlm_int* pluginIds, std::size_t count) {
  HxPluginManager& manager = HxPluginManager::Instance();
  // A null array skips the loop whatever the count, leaving the check below to decide.
  for (std::size_t i = 0; pluginIds != nullptr && i < count; ++i) {
    const vlm_int id = pluginIds[i];
    HxPluginFunctions functions;
    if (!manager.GetPluginFunctions(id, functions)) {
      continue;
    }
    auto holder = std::make_shared<HxRendererEncalps>(id, manager);
    if (holder->GetRenderer() == nullptr) {
      continue;
    }
    const std::int32_t result = holder->GetRenderer()->CreateContext(context);
    if (result != 0) {
      return result;
    }
    // Entered only after CreateContext returned 0; a repeated id replaces its earlier map entry.
    context->GetProperty<RendererMap>(HxKey::Renderers)[id] = holder;
    context->SetProperty<SharedRenderer>(HxKey::ActivePlugin, holder);
  }
  const SharedRenderer& active = context->GetProperty<SharedRenderer>(HxKey::ActivePlugin);
  if (!active || active->GetRenderer() == nullptr) {
    VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "No compute API plugin loaded!", context);
  }
  return VLM_SUCCESS;
}

void DiscardContext(Node* context) noexcept {
  if (context == nullptr) {
    return;
  }
  try {
    // This copy keeps the graph alive while DeleteNode destroys the context that holds it, and for
    // ResumeNotifications afterwards.
    SharedSceneGraph graph = context->GetProperty<SharedSceneGraph>(HxKey::SceneGraph);
    if (!graph) {
      return;
    }
    graph->SuspendNotifications();
    graph->DeleteNode(context);
    graph->ResumeNotifications();
  } catch (...) {
    // Reading key -1 of a context cannot fail; nothing else here throws.
  }
}

}  // namespace vlm
