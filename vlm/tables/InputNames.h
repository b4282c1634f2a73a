// Name tables of material-node inputs, post-effect parameters and the standard material.
// Built once when the library loads and never written afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The nine parts of a standard material, in the numbering of its component map (key -9).
enum StandardMaterialComponent : uint32_t {
  Refraction = 0,
  Diffuse = 1,
  Glossy = 2,
  Clearcoat = 3,
  Transparency = 4,
  DiffuseRefractionWeight = 5,
  GlossyDiffuseWeight = 6,
  ClearcoatGlossyWeight = 7,
  TransparencyWeight = 8,
};

// One standard-material input: the component node it stands for and that node's input key.
struct StdMatDesc {
  StandardMaterialComponent component;
  uint32_t inputKey;
};

namespace VlmTables {
// Input name -> input key, 84 entries, compared exactly (case matters).
const std::map<std::string, uint32_t>& MaterialInputNameMap();
// Input key -> name: the same 84 pairs reversed.
const std::map<uint32_t, std::string>& MaterialInputKeyNameMap();
// Post-effect parameter name (small letters) -> key, 8 entries.
const std::map<std::string, uint32_t>& PostEffectParameterNameMap();
// Standard-material input key -> (component, component input key), 17 entries.
const std::map<uint32_t, StdMatDesc>& StandardMaterialInputMap();

// Exact lookup of a material-node input name; false for a null or unknown name.
bool FindMaterialInputKey(const char* name, uint32_t& key);
// Name of a material-node input key; the empty name for a key without one.
const std::string& MaterialInputName(uint32_t key);
// Lookup of a post-effect parameter name after ASCII capitals became small letters;
// false for a null or unknown name.
bool FindPostEffectParameterKey(const char* name, uint32_t& key);
}  // namespace VlmTables
