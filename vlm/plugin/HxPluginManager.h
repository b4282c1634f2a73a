#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/Library.h"

#include "renderer/HxRenderer.h"

struct HxPluginFunctions {
  CreateRendererInstanceFn create = nullptr;
  DeleteRendererInstanceFn destroy = nullptr;
};

// The process-wide registry of render-engine plug-ins. A plug-in's id is the index of its entry;
// entries are only ever appended, so an id stays valid (and its module loaded) for the life of
// the library. Every operation holds the registry's recursive lock.
class HxPluginManager {
 public:
  static HxPluginManager& Instance();

  HxPluginManager() = default;
  HxPluginManager(const HxPluginManager&) = delete;
  HxPluginManager& operator=(const HxPluginManager&) = delete;
  ~HxPluginManager();

  // Loads the library at 'path' and registers it when it exports both "CreateRendererInstance"
  // and "DeleteRendererInstance". Returns the new id, or -1 (nothing is kept then; the loader's
  // reason is available from GetLastError). Registering a path again gives a new id.
  int RegisterPlugin(const std::string& path);

  // The id of the first registration of 'path' (compared as given, byte for byte), or -1 when
  // the path has not been registered.
  int FindPlugin(const std::string& path);

  // Copies the functions of plug-in 'id' into 'out'; false (and 'out' untouched) for an unknown id.
  bool GetPluginFunctions(int id, HxPluginFunctions& out);

  // Held across a lookup and a call into the plug-in, so that renderer creation and destruction
  // are serialised with each other and with registration.
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

  std::size_t GetPluginCount();
  // Why the most recent failed registration failed.
  std::string GetLastError();

 private:
  struct Entry {
    HxPluginFunctions functions;
    std::shared_ptr<vlm::Library> library;
    std::string path;  // as it was given to RegisterPlugin
  };

  std::recursive_mutex m_mutex;
  std::vector<Entry> m_entries;
  std::string m_lastError;
};
