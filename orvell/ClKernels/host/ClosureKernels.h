#pragma once
// The host build of the lobe and closure texts: the lobes and dielectric Fresnel (Brdf1.cl), the
// metal Fresnel term (ConductorFresnel.cl), the closure dispatchers
// (GraphMaterialSystemClosureParams*.cl) and the material stack (MaterialStack.cl), in
// namespace Orvell::cl::shading beside the other shading texts (ShadingKernels.h).
//
// The random source of the texts (R_ARGS) is the caller's Orvell::RandomNumberGenBase: getRandom
// draws one getFloat and getRandom2 one getFloat2 (whose x comes from the second draw), inline
// for the multi-jittered generator of the usual grid (drawFloat, drawFloat2).
//
// The evaluator's texture arguments are the host record HostTextureArgs (the texture system and
// the node data buffers); orvell/shading/Closure.cpp reads textures, data and shapes for it.

#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/ClKernels/host/MaterialRecordsKernel.h>
#include <orvell/ClKernels/host/NoiseKernels.h>
#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvell/shading/HostTextureArgs.h>
#include <orvell/light/Directions.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <orvell/material/ShaderNodeTypes.h>

namespace Orvell
{
namespace cl
{
namespace shading
{
#define R_ARGS ::Orvell::RandomNumberGenBase* randomSource
#define R_ARG_LIST randomSource

inline float getRandom(RandomNumberGenBase* r) { return drawFloat(r); }
inline float2 getRandom2(RandomNumberGenBase* r) { return drawFloat2(r); }
inline float4 make_f4(float x) { return float4(x); }
// Schlick's terms are the ones every material system shares (MaterialCmp.cl).
using ::Orvell::cl::fresnelReflectanceSchlick;
using ::Orvell::cl::fresnelSchlick;

#include <orvell/ClKernels/Brdf1.cl>
#include <orvell/ClKernels/ConductorFresnel.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsExec.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsGetPdf.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsSample.cl>
#include <orvell/ClKernels/MaterialStack.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureEval.cl>
}  // namespace shading
}  // namespace cl

typedef cl::MaterialStackData MaterialStackData;
static_assert(sizeof(MaterialStackData) == 64, "material stack record size");
static_assert(offsetof(MaterialStackData, m_materialIorStack) == 32, "material stack record layout");
}  // namespace Orvell
