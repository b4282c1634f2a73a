#include "plugin/HxRendererEncalps.h"


namespace {

struct RegistryLock {
  explicit RegistryLock(HxPluginManager& manager) : m(manager) { m.Lock(); }
  ~RegistryLock() { m.Unlock(); }
  HxPluginManager& m;
};

}  // namespace

HxRendererEncalps::HxRendererEncalps(int pluginId, HxPluginManager& manager)
    : m_pluginId(pluginId), m_manager(&manager) {
  RegistryLock lock(manager);
  HxPluginFunctions functions;
  if (manager.GetPluginFunctions(pluginId, functions)) {
    m_renderer = functions.create();
  }
}

HxRendererEncalps::~HxRendererEncalps() {
  if (m_renderer == nullptr) {
    return;
  }
  RegistryLock lock(*m_manager);
  HxPluginFunctions functions;
  if (m_manager->GetPluginFunctions(m_pluginId, functions)) {
    try {
      functions.destroy(m_renderer);
    } catch (...) {
      // A destructor must not throw; a plug-in that fails to destroy its renderer loses it.
    }
  }
}
