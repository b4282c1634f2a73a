#include "MaterialNodeTypes.h"

#include <initializer_list>
#include <map>

namespace VlmTables {
namespace {
struct TypeRow {
  uint32_t type;
  std::initializer_list<uint32_t> keys;
};

// Inputs of every valid type, in ascending key order (type 21, the standard material, has none
// of its own).
const TypeRow kTypes[] = {
    {1, {0, 3, 6}},
    {2, {0, 3, 6, 7}},
    {3, {0, 3}},
    {4, {0, 3, 7, 64}},
    {5, {0, 3, 6, 7, 64}},
    {6, {0}},
    {7, {0}},
    {8, {0, 3, 8, 9, 10}},
    {9, {1, 2}},
    {10, {1, 2, 11, 65, 66}},
    {11, {1, 2, 12, 23, 24}},
    {12, {3, 7, 13, 74}},
    {13, {0, 17, 43}},
    {14, {4, 5}},
    {15, {4}},
    {16, {4}},
    {17, {1, 2, 4}},
    {18, {1, 2, 4, 14}},
    {19, {15}},
    {20, {15}},
    {21, {}},
    {22, {1, 2, 11}},
    {23, {0}},
    {24, {0, 3, 6}},
    {25, {3, 13, 16}},
    {27, {0, 3, 6}},
    {28, {0, 17}},
    {29, {18, 19, 20, 21, 22}},
    {30, {0, 3, 6, 7, 10, 25}},
    {31, {0, 3, 6, 7, 10, 25}},
    {32, {26, 27}},
    {33, {14, 28, 29, 30, 31, 33}},
    {34, {15, 34, 35, 36, 37}},
    {35, {38, 39}},
    {36, {38, 39}},
    {37, {38, 39}},
    {38, {3, 38, 39}},
    {39, {4, 40}},
    {40, {1, 2}},
    {41, {3, 7, 13, 41, 42}},
    {42, {1, 2, 11}},
    {43, {0, 3, 6, 7}},
    {44, {0, 3, 6, 7}},
    {45, {0, 1, 2, 4, 5}},
    {46, {4, 5}},
    {47, {0, 1, 5}},
    {48, {4, 5}},
    {49, {11, 14, 29, 30, 32}},
    {50, {56, 57}},
    {51, {69, 70, 71, 72, 73}},
    {52, {69, 70, 71, 72, 73}},
    {53, {69, 70, 71, 72, 73}},
    {54, {69, 70, 71, 72, 73}},
    {80, {4, 10, 44, 45, 46}},
    {81, {1, 2, 11, 47, 48}},
    {82, {1, 2, 4, 5, 23, 24}},
    {83, {0, 1, 2, 23, 24}},
    {84, {4, 10, 17, 39, 49, 50}},
    {85, {0, 12, 15}},
    {86, {1, 2, 11, 48}},
    {87, {0, 4, 5}},
    {88, {0, 51, 52, 53, 54}},
    {89, {48, 50, 55}},
    {90, {1, 2, 4, 5, 23, 24}},
    {91, {1, 2, 4, 5, 23, 24}},
    {92, {1, 2, 4, 5, 23, 24}},
    {93, {0, 50}},
    {94, {0, 4, 11, 28}},
    {95, {4, 50, 67, 68}},
};

MaterialInputSpec describeInput(uint32_t type, uint32_t key) {
  MaterialInputSpec spec{key, MaterialInputKind::Node, 0, false};
  if (IsUnsignedMaterialInput(type, key)) {
    spec.kind = MaterialInputKind::Unsigned;
    spec.unsignedDefault = (type == 20) ? 1u : 0u;
  } else if (type == kMaterialNodeConstantTexture && key == 15) {
    spec.kind = MaterialInputKind::Float4;
  }
  if (key == 5 && (type == 14 || (type >= 45 && type <= 48))) spec.typeChangeAllowed = true;
  return spec;
}

std::map<uint32_t, MaterialNodeTypeSpec> buildTypes() {
  std::map<uint32_t, MaterialNodeTypeSpec> map;
  for (const TypeRow& row : kTypes) {
    MaterialNodeTypeSpec spec{row.type, {}};
    for (uint32_t key : row.keys) spec.inputs.push_back(describeInput(row.type, key));
    map.emplace(row.type, std::move(spec));
  }
  return map;
}

const std::map<uint32_t, MaterialNodeTypeSpec>& types() {
  static const std::map<uint32_t, MaterialNodeTypeSpec> map = buildTypes();
  return map;
}

const bool kTypesBuilt = (types(), true);
}  // namespace

const MaterialNodeTypeSpec* FindMaterialNodeType(uint32_t type) {
  const auto& map = types();
  const auto it = map.find(type);
  return it == map.end() ? nullptr : &it->second;
}

bool IsUnsignedMaterialInput(uint32_t type, uint32_t key) {
  return (type == 11 && key == 12) || (type == 20 && key == 15) || (type == 33 && key == 33);
}

bool IsDataMaterialInput(uint32_t type, uint32_t key) {
  if (key != 5) return false;
  switch (type) {
    case 13:
    case 14:
    case 28:
    case 45:
    case 46:
    case 47:
    case 48:
    case 82:
    case 87:
    case 90:
    case 91:
    case 92:
      return true;
    default:
      return false;
  }
}
}  // namespace VlmTables
