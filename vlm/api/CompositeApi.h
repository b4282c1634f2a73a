#pragma once

// The composite input names: 13 fixed names (all in small letters) of the input keys that the
// composite types hold. Built while the library loads and never written afterwards.

#include <cstdint>
#include <map>
#include <string>

namespace VlmTables {

// Input name -> input key.
const std::map<std::string, std::uint32_t>& CompositeInputNameMap();

// Looks an input name up after turning its ASCII capitals into small letters (other bytes stay);
// false for a null or unknown name.
bool FindCompositeInputKey(const char* name, std::uint32_t& key);

}  // namespace VlmTables
