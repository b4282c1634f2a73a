#pragma once

#include <orvellcommon/base/Types.h>

#include <map>

namespace Orvell
{
namespace gm
{
class ShaderNodeBase;
}

// Input names (input 0 first, "" for an unnamed input) and the node factory of one node type.
struct MaterialParamNames
{
    typedef gm::ShaderNodeBase* (*CreateFunc)();

    MaterialParamNames(const char* n0 = "", const char* n1 = "", const char* n2 = "", const char* n3 = "",
                       const char* n4 = "", const char* n5 = "", CreateFunc create = nullptr)
        : m_names{n0, n1, n2, n3, n4, n5}, m_create(create)
    {
    }

    const char* m_names[6];
    CreateFunc m_create;
};

// Fills the table of the 76 node types (every type but NODE_NULL). Running it again leaves
// the table as it is.
void buildMaterialParamNames();
// The table, keyed by node type. Empty until buildMaterialParamNames has run.
const std::map<s32, MaterialParamNames>& getMaterialParamNamesTable();
// The entry of a node type; a type without entry gives six empty names and no factory.
const MaterialParamNames& getMaterialParamNames(u32 type);
// The first input whose name is 'name' (exact), or -1.
int getMaterialParamIndex(u32 type, const char* name);
// The name of input i (0 to 5) of a node type; "" for an unnamed input or a bad index.
const char* getMaterialParamName(u32 type, int i);
// A new node of the type through its factory; null for a type without factory or when memory
// is exhausted. The caller owns the node.
gm::ShaderNodeBase* createShaderNode(u32 type);
}  // namespace Orvell
