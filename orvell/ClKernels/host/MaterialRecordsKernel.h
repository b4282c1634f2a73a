#pragma once
// The host build of the material records: the medium record and the compiled material and
// description records of the default material system, its material lookup and description walk,
// and the kernels' random numbers they draw from, in namespace Orvell::cl.

#include <orvell/ClKernels/host/ClHostShim.h>
#include <orvell/ClKernels/host/RandomKernel.h>
#include <orvell/ClKernels/host/TextureKernel.h>
#include <orvell/material/Material.h>
#include <orvell/material/ShaderNodeTypes.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
typedef unsigned int u32;
// The description walk draws from the kernels' own random state (RandomKernel.h), so that host
// and device walks agree number for number. Random.cl, included again, only sets its
// random-source macros here, and they stay local to these texts.
#pragma push_macro("R_ARGS")
#pragma push_macro("R_ARG_LIST")
#undef R_ARGS
#undef R_ARG_LIST
// The lookups take every scene and texture buffer whether they read it or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/Random.cl>
#include <orvell/ClKernels/MaterialCmp.cl>
#include <orvell/ClKernels/MaterialSystemDefault.cl>
#include <orvell/ClKernels/MaterialSystemDefaultFuncs.cl>
#pragma GCC diagnostic pop
#pragma pop_macro("R_ARG_LIST")
#pragma pop_macro("R_ARGS")
}  // namespace cl

// The records are copied byte for byte between host and device.
static_assert(sizeof(cl::Volume) == 80 && alignof(cl::Volume) == 16, "medium record size");
static_assert(offsetof(cl::Volume, m_homogeneous) == 0 && offsetof(cl::Volume, m_type) == 64 &&
                  offsetof(cl::Volume, m_flags) == 68 && offsetof(cl::Volume, m_pad0) == 72 &&
                  offsetof(cl::Volume, m_pad1) == 76,
              "medium record layout");
static_assert(offsetof(cl::VolumeHomogeneous, m_sigmaA) == 16 && offsetof(cl::VolumeHomogeneous, m_emission) == 32 &&
                  offsetof(cl::VolumeHomogeneous, m_g) == 48,
              "homogeneous medium layout");
static_assert(sizeof(cl::VolumeHeterogeneous) == 48 && offsetof(cl::VolumeHeterogeneous, m_type) == 32 &&
                  offsetof(cl::VolumeHeterogeneous, m_stepSize) == 36,
              "heterogeneous medium layout");
static_assert(offsetof(cl::VolumeOpenVdb, m_emissionGridFilterType) == 20, "grid medium layout");
static_assert(sizeof(Volume) == sizeof(cl::Volume) && offsetof(Volume, m_type) == offsetof(cl::Volume, m_type) &&
                  offsetof(Volume, m_flags) == offsetof(cl::Volume, m_flags),
              "material medium and device medium agree");
static_assert(sizeof(cl::MaterialCmp) == 144 && alignof(cl::MaterialCmp) == 16, "material record size");
static_assert(offsetof(cl::MaterialCmp, m_ni) == 4 && offsetof(cl::MaterialCmp, m_d) == 8 &&
                  offsetof(cl::MaterialCmp, m_type) == 12 && offsetof(cl::MaterialCmp, m_kd) == 16 &&
                  offsetof(cl::MaterialCmp, m_params) == 32 && offsetof(cl::MaterialCmp, m_kdTextureIdx) == 48 &&
                  offsetof(cl::MaterialCmp, m_ksTextureIdx) == 52 && offsetof(cl::MaterialCmp, m_bmpTextureIdx) == 56 &&
                  offsetof(cl::MaterialCmp, m_nsTextureIdx) == 60 && offsetof(cl::MaterialCmp, m_vol) == 64,
              "material record layout");
static_assert(sizeof(cl::MaterialDescCmp) == 12 && offsetof(cl::MaterialDescCmp, m_data32) == 4 &&
                  offsetof(cl::MaterialDescCmp, m_ior32) == 8,
              "description record layout");
static_assert(sizeof(cl::UniformGrid3D) == 176 && offsetof(cl::UniformGrid3D, m_resolution) == 128 &&
                  offsetof(cl::UniformGrid3D, m_dataOffset) == 164,
              "grid record layout");
}  // namespace Orvell
