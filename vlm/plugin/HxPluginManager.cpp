#include "plugin/HxPluginManager.h"

HxPluginManager& HxPluginManager::Instance() {
  // Never destroyed: plug-in modules stay mapped until the process ends, and no destructor of
  // ours runs against an engine whose threads may still be alive at exit.
  static HxPluginManager* const instance = new HxPluginManager();
  return *instance;
}

HxPluginManager::~HxPluginManager() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_entries.clear();
}

int HxPluginManager::RegisterPlugin(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  auto library = std::make_shared<vlm::Library>();
  if (!library->Load(path)) {
    m_lastError = library->GetError();
    return -1;
  }
  void* create = library->GetSymbol("CreateRendererInstance");
  void* destroy = library->GetSymbol("DeleteRendererInstance");
  if (create == nullptr || destroy == nullptr) {
    m_lastError = path + ": the library does not export " +
                  (create == nullptr ? "\"CreateRendererInstance\"" : "\"DeleteRendererInstance\"");
    return -1;
  }
  Entry entry;
  entry.functions.create = reinterpret_cast<CreateRendererInstanceFn>(create);
  entry.functions.destroy = reinterpret_cast<DeleteRendererInstanceFn>(destroy);
  entry.library = std::move(library);
  entry.path = path;
  m_entries.push_back(std::move(entry));
  return static_cast<int>(m_entries.size() - 1);
}

int HxPluginManager::FindPlugin(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  for (std::size_t id = 0; id < m_entries.size(); ++id) {
    if (m_entries[id].path == path) {
      return static_cast<int>(id);
    }
  }
  return -1;
}

bool HxPluginManager::GetPluginFunctions(int id, HxPluginFunctions& out) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (id < 0 || static_cast<std::size_t>(id) >= m_entries.size()) {
    return false;
  }
  out = m_entries[static_cast<std::size_t>(id)].functions;
  return true;
}

std::size_t HxPluginManager::GetPluginCount() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_entries.size();
}

std::string HxPluginManager::GetLastError() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_lastError;
}
