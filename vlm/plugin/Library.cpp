#include "plugin/Library.h"

#include <dlfcn.h>

namespace vlm {

Library::~Library() {
  if (m_module != nullptr) {
    dlclose(m_module);
  }
}

bool Library::Load(const std::string& path) {
  if (m_module != nullptr) {
    dlclose(m_module);
    m_module = nullptr;
  }
  m_error.clear();
  if (path.empty()) {
    // The loader would hand back the running program itself: an empty path names no library.
    m_error = "empty library path";
    return false;
  }
  dlerror();
  m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_module == nullptr) {
    const char* text = dlerror();
    m_error = text != nullptr ? text : "cannot load " + path;
    return false;
  }
  return true;
}

void* Library::GetSymbol(const char* name) const {
  if (m_module == nullptr || name == nullptr) {
    return nullptr;
  }
  return dlsym(m_module, name);
}

}  // namespace vlm
