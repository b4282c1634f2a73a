#pragma once
// JSON dump of material graphs, a diagnostic of the material compile.

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

#include <cstdio>

namespace Orvell
{
namespace gm
{
// Writes 'text' to standard output and, when given, to 'file'.
void dumpText(std::FILE* file, const char* text);
// Writes 'node' and its inputs as a JSON object, indented by 'depth' (no indent at 1).
void dumpNode(const ShaderNodeBase* node, std::FILE* file, int depth);
// Name of arithmetic operation 'op' (all 78 operations), "unknown" beyond them.
const char* getOperationName(u32 op);
}  // namespace gm
}  // namespace Orvell
