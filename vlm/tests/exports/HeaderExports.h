#pragma once

// The functions the public header declares for export, read from the header itself, so that the
// tests check the library against the one list that clients compile with.

#include <string>
#include <vector>

namespace exports_test {

struct DeclaredFunction {
  std::string name;
  std::string firstParameterType;  // e.g. "vlm_context", "void*", "const vlm_char*"; "" without parameters
  std::vector<std::string> parameterTypes;  // every parameter's type, written as the first one is
};

// Every function the header at 'path' declares with VLM_API, in declaration order.
std::vector<DeclaredFunction> ReadHeaderExports(const std::string& path);

// The globally visible symbols the shared library at 'path' defines in its dynamic symbol table,
// as listed by "nm -D --defined-only" ('nm' is the tool's path).
std::vector<std::string> ReadDynamicSymbols(const std::string& nm, const std::string& path);

}  // namespace exports_test
