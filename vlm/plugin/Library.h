#pragma once

#include <string>

namespace vlm {

// A dynamic library loaded by path. The path goes to the loader unchanged and this class adds no
// search path of its own: callers name the file they mean, preferably by an absolute path.
// The module is kept mapped until the process ends (RTLD_NODELETE), so code of a plug-in that is
// still referenced (callbacks stored in a scene graph, worker threads) never disappears under it.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  virtual ~Library();

  // Loads the library; true when a module handle was obtained. On failure the loader's text
  // is kept (GetError) and the library holds no module.
  bool Load(const std::string& path);
  // The address the module exports under 'name', or null (also when nothing is loaded).
  void* GetSymbol(const char* name) const;

  bool IsLoaded() const { return m_module != nullptr; }
  const std::string& GetError() const { return m_error; }

 private:
  void* m_module = nullptr;
  std::string m_error;
};

}  // namespace vlm
