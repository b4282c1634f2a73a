// A plug-in built like the engine: its own copy of the scene-graph templates, hidden symbols by
// default, loaded with dlopen. Only the C entry points below are exported.

#include <exception>
#include <string>

#include <scenegraph/SceneGraph.h>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Reads a value the host stored, stores one of its own, and listens to property changes,
// refusing changes of key 267 with HxException as an engine does for a node it does not know.
PLUGIN_EXPORT unsigned PluginAttach(HalvexSG::SceneGraph* graph, HalvexSG::Node* node) {
  node->AddProperty<float>(0xFFFFFF00u, 2.5f);
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [](HalvexSG::Node* n, const unsigned& key, void*) {
    if (key != 267u) return;
    throw HxException(__FILE__, __LINE__, -12, "OnPropertyChanged on unlisted node", n);
  });
  return node->GetProperty<unsigned>(267u);
}

PLUGIN_EXPORT void PluginThrow(int which) {
  switch (which) {
    case 0:
      throw HxException(__FILE__, __LINE__, -18, "engine failure");
    case 1:
      throw HalvexSG::property_not_found_error();
    case 2:
      throw HalvexSG::property_type_error();
    default:
      throw HalvexSG::property_key_exists_error();
  }
}

PLUGIN_EXPORT std::exception* PluginMakeException() { return new HxException(__FILE__, __LINE__, -7, "made"); }

PLUGIN_EXPORT HalvexSG::IProperty* PluginMakeProperty() { return new HalvexSG::Property<unsigned>(42u); }
