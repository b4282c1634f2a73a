#pragma once

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

namespace Orvell
{
class Node;

namespace gm
{
// Flags of getParamInputIndex.
constexpr int PARAM_PERTURBS_NORMAL = 2;
constexpr int PARAM_IS_HEIGHT = 4;

// The input of a closure that a lower-case parameter name ("kd", "ks", "ns", "ni", "bump", ...)
// sets, or -1. flags (when given) receives PARAM_PERTURBS_NORMAL for bump-style names and
// PARAM_IS_HEIGHT for "height" on closures other than the diffuse ones. A node that is not a
// closure fails "not implemented" (code 5).
int getParamInputIndex(const ShaderNodeBase* node, const char* name, int* flags);

// A material's surface root, a shader node itself, or null.
ShaderNodeBase* asShaderNode(Node* node);
}  // namespace gm
}  // namespace Orvell
