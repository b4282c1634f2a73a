#pragma once
// The host build of the shading texts: colour conversion, scalar maths, implicit conversion,
// blend modes, the arithmetic node, lattice noise, procedural textures, UV placement and
// projection, gradients, the Fresnel node and the shading records, in namespace
// Orvell::cl::shading. Host material evaluation calls them from there; the kernels compile the
// same texts.

#include <orvell/ClKernels/host/ClHostShim.h>
#include <orvell/ClKernels/host/ClHostShimMatrix.h>
#include <orvell/ClKernels/host/TextureKernel.h>
#include <orvell/material/ShaderNodeTypes.h>
#include <orvell/shading/ShaderInputs.h>

#include <cfloat>
#include <cstddef>

#ifndef CPU_MATERIAL_EVALUATION
#define CPU_MATERIAL_EVALUATION 1
#endif

namespace Orvell
{
namespace cl
{
namespace shading
{
// The operation codes and node types the texts use are the shared ones (GraphMaterialSystem.cl,
// compiled into namespace Orvell by ShaderNodeTypes.h).
using namespace ::Orvell;
// The blend functions keep the kernels' four-argument signature whether they read the alphas
// or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/BrevixColorConversion.cl>
#include <orvell/ClKernels/BrevixMath.cl>
#include <orvell/ClKernels/BrevixImplicitConversion.cl>
#include <orvell/ClKernels/BrevixBlendModes.cl>
#include <orvell/ClKernels/BrevixBlend.cl>
#include <orvell/ClKernels/ArithmeticNode.cl>
#include <orvell/ClKernels/Noise.cl>
#include <orvell/ClKernels/ProceduralTexture.cl>
#include <orvell/ClKernels/BrevixPlacement.cl>
#include <orvell/ClKernels/BrevixReproject.cl>
#include <orvell/ClKernels/BrevixProjection.cl>
#include <orvell/ClKernels/BrevixUtils.cl>
#include <orvell/ClKernels/BrevixNoiseCore.cl>
#include <orvell/ClKernels/BrevixGradientCore.cl>
#include <orvell/ClKernels/BrevixGradientImpl.cl>
#include <orvell/ClKernels/BrevixFresnel.cl>
#include <orvell/ClKernels/ShaderInputs.cl>
#pragma GCC diagnostic pop
}  // namespace shading
}  // namespace cl

// The host name of the closure record. Its microfacet variant differs from the kernels' (the
// anisotropy at 40, the rotation at 44); everything else is at the kernels' offsets.
typedef cl::shading::ClosureParams ClosureParams;

static_assert(sizeof(ClosureParams) == 80, "closure record size");
static_assert(alignof(ClosureParams) == 16, "closure record alignment");
static_assert(offsetof(ClosureParams, m_coeffx) == 0, "closure record layout");
static_assert(offsetof(ClosureParams, m_type) == 12, "closure record layout");
static_assert(offsetof(ClosureParams, m_nx) == 16, "closure record layout");
static_assert(offsetof(ClosureParams, m_pdf) == 28, "closure record layout");
static_assert(offsetof(ClosureParams, m_params) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_diffuse.m_roughness) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_ior) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_roughness) == 36, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_anisotropic) == 40, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_rotation) == 44, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_tangent) == 48, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_microfacet.m_caustics) == 64, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_refraction.m_ior) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_refraction.m_caustics) == 36, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_ward.m_tangent) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_ward.m_roughnessX) == 48, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_ward.m_roughnessY) == 52, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_ward.m_rotation) == 56, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_ward.m_padd) == 60, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_volume.m_sSx) == 32, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_volume.m_sAx) == 44, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_volume.m_ex) == 56, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_volume.m_gx) == 68, "closure record layout");
static_assert(offsetof(ClosureParams, m_params.m_volume.m_gz) == 76, "closure record layout");

// Node data records are read byte for byte from the buffers the host writes.
static_assert(sizeof(cl::shading::GradientKnot) == 36, "gradient knot size");
static_assert(offsetof(cl::shading::GradientKnot, _pos) == 20, "gradient knot layout");
static_assert(offsetof(cl::shading::GradientKnot, _bias) == 24, "gradient knot layout");
static_assert(offsetof(cl::shading::GradientKnot, _interpolationType) == 32, "gradient knot layout");
static_assert(sizeof(cl::shading::GradientShaderParameters) == 76, "gradient shader header size");
static_assert(offsetof(cl::shading::GradientShaderParameters, _knotsCount) == 16, "gradient shader header layout");
static_assert(offsetof(cl::shading::GradientShaderParameters, _radius) == 48, "gradient shader header layout");
static_assert(offsetof(cl::shading::GradientShaderParameters, _sinAngle) == 64, "gradient shader header layout");
static_assert(offsetof(cl::shading::GradientShaderParameters, _flags) == 72, "gradient shader header layout");
}  // namespace Orvell
