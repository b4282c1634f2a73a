#pragma once
// The box functions of the kernels (orvell/ClKernels/Aabb.cl) compiled for the host: host walks
// call the very same segment/box and overlap tests as the kernels. The kernel text's box record
// is Orvell::clk::Aabb, laid out like Orvell::Aabb.

#include <orvellcommon/math/Math.h>

#include <cfloat>
#include <cstddef>

namespace Orvell
{
namespace clk
{
#ifndef OV_INLINE
#define OV_INLINE inline
#endif
#ifndef max2
#define max2 max
#define min2 min
#define OV_AABB_KERNEL_MINMAX
#endif
#include <orvell/ClKernels/Aabb.cl>
#ifdef OV_AABB_KERNEL_MINMAX
#undef max2
#undef min2
#undef OV_AABB_KERNEL_MINMAX
#endif

static_assert(sizeof(Aabb) == 32, "kernel box record");
static_assert(offsetof(Aabb, m_max) == 0 && offsetof(Aabb, m_min) == 16, "kernel box layout");

inline Aabb toKernel(const ::Orvell::Aabb& b)
{
    Aabb r;
    r.m_max = b.m_max;
    r.m_min = b.m_min;
    return r;
}
}  // namespace clk
}  // namespace Orvell
