/*
 * Produces the two sides of the export check: the functions a C header declares, and the symbols a
 * built library defines. The header is read as text, not compiled: comments and preprocessor lines
 * are removed first, then each marked declaration is cut into a name and normalised parameter
 * types. The library side comes from running nm and parsing its output. Both paths throw
 * std::runtime_error when their source cannot be read, so a failure is not mistaken for an empty
 * list.
 */
#include "HeaderExports.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace exports_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text without comments and preprocessor lines.
std::string DeclarationsOnly(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      // The space keeps the words on either side of a block comment apart.
      out += ' ';
      continue;
    }
    if (text.compare(i, 2, "//") == 0 || (lineStart && text[i] == '#')) {
      const std::size_t end = text.find('\n', i);
      // Stops at the newline, not after it, so the next pass copies it and sets lineStart again; a
      // directive directly below is then still recognised.
      i = end == std::string::npos ? text.size() : end;
      continue;
    }
    if (text[i] == '\n') {
      lineStart = true;
    } else if (!std::isspace(static_cast<unsigned char>(text[i]))) {
      lineStart = false;
    }
    out += text[i++];
  }
  return out;
}

std::string Collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A run of whitespace becomes one space, and leading whitespace adds nothing because out is
      // still empty.
      if (!out.empty() && out.back() != ' ') {
        out += ' ';
      }
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

// The cast matters because isalnum is undefined for negative char values.
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The type of one declared parameter: its name (the last identifier) dropped, "void *" written
// "void*"; "" for an empty list or "void".
std::string ParameterType(const std::string& declaration) {
  std::string type = Collapse(declaration);
  if (type.empty() || type == "void") {
    return "";
  }
  // Walks back over the trailing identifier: "const char * path" becomes "const char *", then
  // "const char*" below.
  std::size_t end = type.size();
  while (end > 0 && IsIdentifierChar(type[end - 1])) {
    --end;
  }
  type = Collapse(type.substr(0, end));
  std::string compact;
  for (char c : type) {
    if (c == '*' && !compact.empty() && compact.back() == ' ') {
      compact.pop_back();
    }
    compact += c;
  }
  return compact;
}

}  // namespace

std::vector<DeclaredFunction> ReadHeaderExports(const std::string& path) {
  const std::string text = DeclarationsOnly(ReadFile(path));
  std::vector<DeclaredFunction> functions;
  const std::string marker = "VLM_API";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) {
    if (at + marker.size() >= text.size() || !std::isspace(static_cast<unsigned char>(text[at + marker.size()]))) {
      continue;  // another name that begins with the marker
    }
    const std::size_t open = text.find('(', at);
    const std::size_t close = text.find(')', open);
    if (open == std::string::npos || close == std::string::npos) {
      break;
    }
    // The name is found backwards from the parenthesis, so the return type may have any number of
    // words.
    std::size_t nameEnd = open;
    while (nameEnd > at && text[nameEnd - 1] == ' ') {
      --nameEnd;
    }
    std::size_t nameBegin = nameEnd;
    while (nameBegin > at && IsIdentifierChar(text[nameBegin - 1])) {
      --nameBegin;
    }
    DeclaredFunction f;
    f.name = text.substr(nameBegin, nameEnd - nameBegin);
    const std::string list = text.substr(open + 1, close - open - 1);
    // With "int a, int b" (size 12), begin goes 0, 6, 13 and the loop ends; an empty list gets one
    // pass that adds nothing.
    for (std::size_t begin = 0; begin <= list.size();) {
      const std::size_t comma = std::min(list.find(',', begin), list.size());
      const std::string type = ParameterType(list.substr(begin, comma - begin));
      if (!type.empty()) {
        f.parameterTypes.push_back(type);
      }
      begin = comma + 1;
    }
    if (!f.parameterTypes.empty()) {
      f.firstParameterType = f.parameterTypes.front();
    }
    functions.push_back(f);
  }
  return functions;
}

std::vector<std::string> ReadDynamicSymbols(const std::string& nm, const std::string& path) {
  // -D selects the dynamic table, and --defined-only leaves out symbols the library merely
  // imports.
  const std::string command = "'" + nm + "' -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot run " + command);
  }
  std::vector<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) {
      symbols.push_back(name);
    }
  }
  // The exit status is known only after closing the pipe, so symbols already gathered are
  // discarded if nm failed.
  if (pclose(pipe) != 0) {
    throw std::runtime_error("failed: " + command);
  }
  return symbols;
}

}  // namespace exports_test
