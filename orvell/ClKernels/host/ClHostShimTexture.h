#pragma once
// Built-ins of the texture kernel text (Texture.cl) for its host build, on top of the common
// host shim (ClHostShim.h): the OpenCL scalar type names, integer clamp/min/max, the float
// functions of the lookups and the vector loads. Kept apart from the common shim so that each
// kernel library adds its own built-ins in its own file.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cmath>
#include <cstddef>

namespace Orvell
{
namespace cl
{
typedef unsigned char uchar;
typedef unsigned short ushort;

// Integer forms (OpenCL semantics: clamp is min(max(x, lo), hi)).
inline int clamp(int x, int lo, int hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }

inline float floor(float x) { return std::floor(x); }
inline float log2(float x) { return std::log2(x); }
inline float pow(float x, float y) { return std::pow(x, y); }

// vload4: the four floats at p + 4 * offset (only float alignment needed).
inline float4 vload4(std::size_t offset, const float* p)
{
    const float* q = p + 4 * offset;
    return float4(q[0], q[1], q[2], q[3]);
}

// vload_half: the half at p + offset, as float.
inline float vload_half(std::size_t offset, const half* p) { return halfToFloat(p[offset]); }
}  // namespace cl
}  // namespace Orvell
