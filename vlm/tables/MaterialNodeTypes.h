// The material-node vocabulary: valid node types, the inputs of each type with their value kinds
// and defaults, and the raster inputs every material node carries.
#pragma once

#include <cstdint>
#include <vector>

namespace VlmTables {
enum class MaterialInputKind : uint8_t {
  Node,      // HalvexSG::Node*, null when not connected
  Unsigned,  // unsigned int
  Float4,    // VelkorLumetra::float3 (four floats)
};

struct MaterialInputSpec {
  uint32_t key;
  MaterialInputKind kind;
  uint32_t unsignedDefault;  // default of an unsigned input
  bool typeChangeAllowed;    // the data input of a few texture types may change its value type
};

struct MaterialNodeTypeSpec {
  uint32_t type;
  std::vector<MaterialInputSpec> inputs;  // ascending key order; empty for the standard material
};

constexpr uint32_t kMaterialNodeConstantTexture = 19;
constexpr uint32_t kMaterialNodeStandard = 21;
constexpr uint32_t kMaterialNodeBlend = 10;

// Highest key of a node's own inputs; raster inputs, links and internal keys lie above it.
constexpr uint32_t kLastOwnInputKey = 74;

// Raster inputs in the order they are added to every material node of a valid type.
constexpr uint32_t kRasterInputKeys[12] = {2316, 2317, 2305, 2306, 2307, 2308, 2309, 2310, 2311, 2312, 2314, 2315};

// The description of a valid type (1 to 25, 27 to 54, 80 to 95), or null.
const MaterialNodeTypeSpec* FindMaterialNodeType(uint32_t type);

// The three unsigned inputs: arithmetic "op", input-lookup "value", UV-procedural "uv_type".
bool IsUnsignedMaterialInput(uint32_t type, uint32_t key);
// The data input (key 5) of the types that take an image or a buffer there.
bool IsDataMaterialInput(uint32_t type, uint32_t key);
}  // namespace VlmTables
