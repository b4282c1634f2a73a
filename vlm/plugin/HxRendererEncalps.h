#pragma once

#include "plugin/HxPluginManager.h"
#include "renderer/HxRenderer.h"

// One context's holder of one plug-in renderer. Created for a plug-in id, it asks the plug-in for
// a renderer; destroyed, it hands the renderer back to the same plug-in. Both happen under the
// registry lock. Held only through shared handles (the context's renderer map and active plug-in,
// and the active plug-in copied into every object created later), so the renderer lives until the
// last of them goes.
class HxRendererEncalps {
 public:
  HxRendererEncalps(int pluginId, HxPluginManager& manager);
  HxRendererEncalps(const HxRendererEncalps&) = delete;
  HxRendererEncalps& operator=(const HxRendererEncalps&) = delete;
  ~HxRendererEncalps();

  int GetPluginId() const { return m_pluginId; }
  // Null when the id is not registered or the plug-in created no renderer.
  HxRenderer* GetRenderer() const { return m_renderer; }

 private:
  int m_pluginId;
  HxRenderer* m_renderer = nullptr;
  HxPluginManager* m_manager;
};
