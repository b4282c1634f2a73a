#pragma once
// The host build of the material vocabulary shared with the kernels: BrdfType with its
// predicates (Types.cl) and ShaderNodeType, Ops, Inputs and UvProceduralTypes
// (GraphMaterialSystem.cl). Both texts are plain C, so they are compiled here as they stand,
// in namespace Orvell.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <map>
#include <string>

namespace Orvell
{
#include <orvell/ClKernels/Types.cl>
#include <orvell/ClKernels/GraphMaterialSystem.cl>

// The values are stored in device records and saved files.
static_assert(sizeof(ShaderNodeType) == 4, "ShaderNodeType is a 32-bit value");
static_assert(sizeof(BrdfType) == 4, "BrdfType is a 32-bit value");
static_assert(NODE_NULL == 0xffffffffu, "NODE_NULL marks an unconnected input");
static_assert(OP_ATAN2 == 21 && OP_LOG == 67 && OP_MIX == 77, "arithmetic operation codes");
static_assert(INPUT_OBJECT_GROUP_ID == 20, "input lookup kinds");

// Type to name: every node type but the four user textures and NODE_NULL, each named as its
// enumerator (72 entries). Built on first use, read-only afterwards.
const std::map<u32, std::string>& getNodeTypeToNameTable();
// Name to type: the inverse of the type-to-name table (exact, case-sensitive names).
const std::map<std::string, u32>& getNameToNodeTypeTable();

// The name of a node type, or "" for a type without a name. Never adds an entry.
const char* getShaderNodeTypeName(u32 type);
// True and the type in 'type' when 'name' is the name of a node type.
bool findShaderNodeType(const char* name, u32* type);
}  // namespace Orvell
