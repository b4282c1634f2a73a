#pragma once
// Host evaluation of material-graph values: a direct, recursive evaluator of the value nodes
// that emission estimates need, and the constant folding of the material compiler. Arithmetic
// goes through the shading library's arithmetic node, so a folded constant has the value the
// kernels compute for the same node.

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/shading/ShaderInputs.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class TextureBase;

namespace gm
{
// Value of 'node' at the shading point. Understands lerp, arithmetic, checker, normal direction,
// constants and input lookups (those of positions as shading reads them: in world space about the
// point's rendering origin, the point in the shape's own space about its data's centre); AO maps
// give 0.5 and buffer samplers 1; an image texture gives 1 and reports its texture through
// 'texture' (when given). A null node gives 1, every other type 0.5. An arithmetic operation or a lookup kind outside the known ones fails with
// "not implemented" (code 5).
float4 evaluateNode(const ShaderNodeBase* node, const ShaderInputs& inputs, TextureBase** texture = nullptr);

// True with the node's value in 'value' when the node is a constant, or a lerp or arithmetic node
// whose operands are all connected and fold themselves. Arithmetic folds only for one- and
// two-operand operations. Nothing is allocated on the heap; a cyclic graph does not fold.
bool foldConstant(const ShaderNodeBase* node, float4& value);

// True for the arithmetic operations that take two operands.
bool isBinaryArithmeticOp(u32 op);
}  // namespace gm
}  // namespace Orvell
