// The library's description of the render settings of a context: one entry per
// context property from key 267 to 365, with the setting's name, a one-line
// help text and a type code, plus the lower-case name-to-key lookup used by
// the by-name setters. Both tables are fixed; they are built once and only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vlm {

// Type codes of a context parameter, as clients see them through
// vlmContextGetParameterInfo.
enum class ParameterTypeCode : int32_t {
  kFloat = 1,   // one float
  kFloat4 = 4,  // four floats (x, y, z, w)
  kString = 6,  // zero-terminated text
  kUInt = 8,    // 32-bit unsigned integer
  kInt64 = 10,  // 64-bit signed integer
};

struct ParameterDesc {
  std::string name;
  std::string description;
  ParameterTypeCode type;
};

// Lowest and highest key of the render settings held by a context.
constexpr uint32_t kFirstContextParameterKey = 267;
constexpr uint32_t kLastContextParameterKey = 365;

// Key -> description, in ascending key order (98 keys: 290 is described once,
// as "stage"; key 343 has no entry).
const std::map<uint32_t, ParameterDesc>& ContextParameterTable();

// Lower-case name -> key (99 names: "stage" and "rendermode" both lead to 290).
const std::map<std::string, uint32_t>& ContextParameterNameMap();

// The description of a key, or null when the table has none.
const ParameterDesc* FindContextParameter(uint32_t key);

// Looks a parameter name up after turning its ASCII capitals into small
// letters; false when no parameter has that name.
bool FindContextParameterKey(const char* name, uint32_t& key);

// Byte size of a value of the given type code; texts have no fixed size and
// answer 0, as does any unknown code.
size_t ParameterValueSize(ParameterTypeCode type);

}  // namespace vlm
