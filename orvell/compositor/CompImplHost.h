#pragma once
// The host build of the composite evaluator (CompImpl.cl) in namespace Orvell::cl: the same
// record program, stack discipline and formulas as the CompKernels kernels. LUTs are passed as
// CompLut views of the tables the compositor uses.

#include <orvell/ClKernels/host/ClHostShim.h>
#include <orvell/ClKernels/host/ClHostShimMatrix.h>
#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvell/material/ShaderNodeTypes.h>

namespace Orvell
{
namespace cl
{
// A LUT table as the evaluator reads it: n^3 entries of four halves, red fastest.
struct CompLut
{
    const half* m_table;
    int m_n;
};

// The arithmetic node the evaluator shares with material graphs.
using shading::ComputeArithmeticNode;

#include <orvell/ClKernels/CompImpl.cl>
}  // namespace cl
}  // namespace Orvell
