#pragma once
// The host build of the lobe and closure texts: the lobes and dielectric Fresnel (Brdf1.cl), the
// metal and Schlick Fresnel terms (ConductorFresnel.cl), the closure dispatchers
// (GraphMaterialSystemClosureParams*.cl) and the material stack (MaterialStack.cl), in
// namespace Orvell::cl::shading beside the other shading texts (ShadingKernels.h).
//
// The random source of the texts (R_ARGS) is the caller's Orvell::RandomNumberGenBase: getRandom
// draws one getFloat, getRandom2 one getFloat2 (whose x comes from the second draw).

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#if __has_include(<orvell/material/ShaderNodeTypes.h>)
#include <orvell/material/ShaderNodeTypes.h>
#else
// BRDF kinds of evaluated closures, until the material vocabulary header is in the tree.
namespace Orvell
{
enum BrdfType
{
    BRDF_DEFAULT = 0,
    BRDF_LAMBERT = 1,
    BRDF_MICROFACET = 2,
    BRDF_REFLECT = 3,
    BRDF_REFRACT = 4,
    BRDF_EMISSIVE = 5,
    BRDF_LAYERED = 6,
    BRDF_FUR = 7,
    BRDF_DIFFUSE_ORENNAYAR = 8,
    BRDF_TRANSPARENT = 9,
    BRDF_PHONG = 10,
    BRDF_WARD = 11,
    BRDF_ASHIKHMIN = 12,
    BRDF_MICROFACET_GGX = 13,
    BRDF_MICROFACET_REFRACTION = 14,
    BRDF_PASSTHROUGH = 15,
    BRDF_VOLUME = 16,
    BRDF_LAMBERT_REFRACTION = 17,
    BRDF_MICROFACET_ANISOTROPIC_REFLECTION = 18,
    BRDF_MICROFACET_ANISOTROPIC_REFRACTION = 19,
    BRDF_MICROFACET_BECKMANN = 20
};

static inline bool brdfIsTransmission(unsigned int type)
{
    return type == BRDF_LAMBERT_REFRACTION || type == BRDF_REFRACT || type == BRDF_MICROFACET_REFRACTION ||
           type == BRDF_MICROFACET_ANISOTROPIC_REFRACTION || type == BRDF_TRANSPARENT;
}
}  // namespace Orvell
#endif

namespace Orvell
{
namespace cl
{
namespace shading
{
#define R_ARGS ::Orvell::RandomNumberGenBase* randomSource
#define R_ARG_LIST randomSource

inline float getRandom(RandomNumberGenBase* r) { return r->getFloat(); }
inline float2 getRandom2(RandomNumberGenBase* r) { return r->getFloat2(); }
inline float4 make_f4(float x) { return float4(x); }

#include <orvell/ClKernels/Brdf1.cl>
#include <orvell/ClKernels/ConductorFresnel.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsExec.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsGetPdf.cl>
#include <orvell/ClKernels/GraphMaterialSystemClosureParamsSample.cl>
#include <orvell/ClKernels/MaterialStack.cl>
}  // namespace shading
}  // namespace cl

typedef cl::shading::MaterialStackData MaterialStackData;
static_assert(sizeof(MaterialStackData) == 64, "material stack record size");
static_assert(offsetof(MaterialStackData, m_materialIorStack) == 32, "material stack record layout");
}  // namespace Orvell
