#include "InputNames.h"

#include "AsciiLower.h"

namespace {
struct NamedKey {
  uint32_t key;
  const char* name;
};

// Material-node inputs in ascending key order. Keys 274 to 291 are the standard material's own
// inputs; 2305 to 2317 are the raster inputs every material node carries.
constexpr NamedKey kMaterialInputs[] = {
    {0, "color"},
    {1, "color0"},
    {2, "color1"},
    {3, "normal"},
    {4, "uv"},
    {5, "data"},
    {6, "roughness"},
    {7, "ior"},
    {8, "roughness_x"},
    {9, "roughness_y"},
    {10, "rotation"},
    {11, "weight"},
    {12, "op"},
    {13, "invec"},
    {14, "uv_scale"},
    {15, "value"},
    {16, "reflectance"},
    {17, "bumpscale"},
    {18, "sigmas"},
    {19, "sigmaa"},
    {20, "emission"},
    {21, "g"},
    {22, "multiscatter"},
    {23, "color2"},
    {24, "color3"},
    {25, "anisotropic"},
    {26, "frontface"},
    {27, "backface"},
    {28, "origin"},
    {29, "zaxis"},
    {30, "xaxis"},
    {31, "threshold"},
    {32, "offset"},
    {33, "uv_type"},
    {34, "translation"},
    {35, "m0"},
    {36, "m1"},
    {37, "m2"},
    {38, "offscale"},
    {39, "position"},
    {40, "repetitions"},
    {41, "absorption"},
    {42, "metal_index"},
    {43, "flipaxis"},
    {56, "radius"},
    {57, "side"},
    {64, "caustics"},
    {65, "transmission_color"},
    {66, "thickness"},
    {69, "input0"},
    {70, "input1"},
    {71, "input2"},
    {72, "input3"},
    {73, "input4"},
    {74, "schlickapprox"},
    {274, "diffuse.color"},
    {275, "diffuse.normal"},
    {276, "glossy.color"},
    {277, "glossy.normal"},
    {278, "glossy.roughness_x"},
    {279, "clearcoat.color"},
    {280, "clearcoat.normal"},
    {281, "refraction.color"},
    {282, "refraction.normal"},
    {284, "refraction.ior"},
    {285, "weights.diffuse2refraction"},
    {286, "weights.glossy2diffuse"},
    {287, "weights.clearcoat2glossy"},
    {288, "weights.transparency"},
    {289, "transparency.color"},
    {290, "refraction.roughness"},
    {291, "glossy.roughness_y"},
    {2305, "raster.metallic"},
    {2306, "raster.roughness"},
    {2307, "raster.subsurface"},
    {2308, "raster.anisotropic"},
    {2309, "raster.specular"},
    {2310, "raster.specularTint"},
    {2311, "raster.sheen"},
    {2312, "raster.sheenTint"},
    {2314, "raster.clearcoat"},
    {2315, "raster.clearcoatGloss"},
    {2316, "raster.color"},
    {2317, "raster.normal"},
};

constexpr NamedKey kPostEffectParameters[] = {
    {4, "colorspace"}, {5, "colortemp"}, {6, "exposure"},   {7, "contrast"},
    {8, "tonemap"},    {9, "radius"},    {10, "threshold"}, {11, "weight"},
};

struct StdMatEntry {
  uint32_t key;
  StdMatDesc desc;
};

constexpr StdMatEntry kStandardMaterialInputs[] = {
    {274, {Diffuse, 0}},
    {275, {Diffuse, 3}},
    {276, {Glossy, 0}},
    {277, {Glossy, 3}},
    {278, {Glossy, 8}},
    {279, {Clearcoat, 0}},
    {280, {Clearcoat, 3}},
    {281, {Refraction, 0}},
    {282, {Refraction, 3}},
    {284, {Refraction, 7}},
    {285, {DiffuseRefractionWeight, 11}},
    {286, {GlossyDiffuseWeight, 11}},
    {287, {ClearcoatGlossyWeight, 11}},
    {288, {TransparencyWeight, 11}},
    {289, {Transparency, 0}},
    {290, {Refraction, 6}},
    {291, {Glossy, 9}},
};

std::map<std::string, uint32_t> BuildMaterialInputNameMap() {
  std::map<std::string, uint32_t> map;
  for (const NamedKey& entry : kMaterialInputs) map.emplace(entry.name, entry.key);
  return map;
}

std::map<uint32_t, std::string> BuildMaterialInputKeyNameMap() {
  std::map<uint32_t, std::string> map;
  for (const NamedKey& entry : kMaterialInputs) map.emplace(entry.key, entry.name);
  return map;
}

std::map<std::string, uint32_t> BuildPostEffectParameterNameMap() {
  std::map<std::string, uint32_t> map;
  for (const NamedKey& entry : kPostEffectParameters) map.emplace(entry.name, entry.key);
  return map;
}

std::map<uint32_t, StdMatDesc> BuildStandardMaterialInputMap() {
  std::map<uint32_t, StdMatDesc> map;
  for (const StdMatEntry& entry : kStandardMaterialInputs) map.emplace(entry.key, entry.desc);
  return map;
}

// The maps are built while the library loads (see the definitions at the end of this file),
// so no export ever runs before them.
const std::map<std::string, uint32_t>& materialInputNames() {
  static const std::map<std::string, uint32_t> map = BuildMaterialInputNameMap();
  return map;
}
const std::map<uint32_t, std::string>& materialInputKeyNames() {
  static const std::map<uint32_t, std::string> map = BuildMaterialInputKeyNameMap();
  return map;
}
const std::map<std::string, uint32_t>& postEffectParameterNames() {
  static const std::map<std::string, uint32_t> map = BuildPostEffectParameterNameMap();
  return map;
}
const std::map<uint32_t, StdMatDesc>& standardMaterialInputs() {
  static const std::map<uint32_t, StdMatDesc> map = BuildStandardMaterialInputMap();
  return map;
}

// Touch every table once at load time.
const bool kTablesBuilt =
    (materialInputNames(), materialInputKeyNames(), postEffectParameterNames(), standardMaterialInputs(), true);
}  // namespace

namespace VlmTables {
const std::map<std::string, uint32_t>& MaterialInputNameMap() { return materialInputNames(); }
const std::map<uint32_t, std::string>& MaterialInputKeyNameMap() { return materialInputKeyNames(); }
const std::map<std::string, uint32_t>& PostEffectParameterNameMap() { return postEffectParameterNames(); }
const std::map<uint32_t, StdMatDesc>& StandardMaterialInputMap() { return standardMaterialInputs(); }

bool FindMaterialInputKey(const char* name, uint32_t& key) {
  if (name == nullptr) return false;
  const auto& map = materialInputNames();
  const auto it = map.find(name);
  if (it == map.end()) return false;
  key = it->second;
  return true;
}

const std::string& MaterialInputName(uint32_t key) {
  static const std::string empty;
  const auto& map = materialInputKeyNames();
  const auto it = map.find(key);
  return it == map.end() ? empty : it->second;
}

bool FindPostEffectParameterKey(const char* name, uint32_t& key) {
  if (name == nullptr) return false;
  const auto& map = postEffectParameterNames();
  const auto it = map.find(AsciiLower(name));
  if (it == map.end()) return false;
  key = it->second;
  return true;
}
}  // namespace VlmTables
