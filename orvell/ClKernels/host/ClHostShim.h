#pragma once
// Lets the host compile kernel-library texts (orvell/ClKernels/*.cl) as C++, so that a formula
// is written once and the CPU path computes exactly what the kernels compute.
//
// A host wrapper includes this header and then the kernel text inside namespace Orvell::cl:
//
//     namespace Orvell { namespace cl {
//     #include <orvell/ClKernels/Foo.cl>
//     } }
//
// Inside that namespace the kernel text sees:
// - the OpenCL vector types as the engine's host types of the same names and layouts
//   (float2, float4, int2, int4, uint2, uint4, Quaternion; orvellcommon/math/Math.h), built with
//   make_float4, make_float2, ... (kernel texts use those, never vector literals or swizzles);
// - the common kernel vocabulary of Math.cl under its own names (cross3, dot3F4, length3,
//   normalize3, qtSet, qtMul, qtRotate, qtInvert, ...), which Math.h provides on the host;
// - the OpenCL built-ins (below and in ClHostBuiltins.h), with OpenCL semantics except where
//   ClHostBuiltins.h states a host difference;
// - empty address-space qualifiers.
// The shading texts are included one namespace deeper, in Orvell::cl::shading (see
// ShadingKernels.h), where PI is the exact float value instead of the kernel library's 3.1415.
// Kernel texts meant for both sides declare their functions static inline. They see _CPU defined
// and keep their device-only parts (kernels, atomics, images) behind #ifndef _CPU.
//
// The shim's sections: this file (address spaces, the kernel vocabulary's constants, the float
// maths functions) and ClHostBuiltins.h (the relational, selection, lane-wise, conversion, load
// and small-matrix built-ins of the shading texts, with their stated host differences).

#include <orvellcommon/math/Math.h>

#include <cmath>

// ---------------------------------------------------------------------------------------------
// Address spaces: one memory on the host.

#define __global
#define __local
#define __constant
#define __private
#define GLOBAL(T) T*

// Marks the host build for the texts.
#ifndef _CPU
#define _CPU 1
#endif

namespace Orvell
{
namespace cl
{
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;

// Constants of the kernel vocabulary (Math.cl), with the same values.
constexpr float PI = 3.1415f;

// ---------------------------------------------------------------------------------------------
// Built-in maths functions (float forms; the results are floats as in OpenCL C).

inline float sqrt(float x) { return std::sqrt(x); }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float tan(float x) { return std::tan(x); }
inline float fabs(float x) { return std::fabs(x); }
inline float fmin(float a, float b) { return std::fmin(a, b); }
inline float fmax(float a, float b) { return std::fmax(a, b); }
// OpenCL: min(max(x, lo), hi).
inline float clamp(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }
}  // namespace cl
}  // namespace Orvell

#include <orvell/ClKernels/host/ClHostBuiltins.h>
