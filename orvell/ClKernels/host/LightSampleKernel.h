#pragma once
// The host build of the device light text (Light.cl): the light record readers, the samplers of
// every light kind with all kinds built in, portals and light groups, in namespace Orvell::cl.
// The samplers draw from the kernels' random state (RandomKernel.h) without the multi-jittered
// grid, so host and device draw the same numbers from the same seeds.

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/ClKernels/host/IblKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/ClKernels/host/RandomKernel.h>
#include <orvell/ClKernels/host/SkyKernel.h>
#include <orvell/ClKernels/host/TextureKernel.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#pragma push_macro("R_ARGS")
#pragma push_macro("R_ARG_LIST")
#undef R_ARGS
#undef R_ARG_LIST
#define R_ARGS RandStruct* randState
#define R_ARG_LIST randState
#define LT0 1
#define LT1 1
#define LT2 1
#define LT3 1
#define LT4 1
#define LT5 1
#define LT6 1
#define LT7 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/Light.cl>
#pragma GCC diagnostic pop
#undef LT0
#undef LT1
#undef LT2
#undef LT3
#undef LT4
#undef LT5
#undef LT6
#undef LT7
#pragma pop_macro("R_ARG_LIST")
#pragma pop_macro("R_ARGS")
}  // namespace cl

// A light header entry (kind, byte offset of the record) as the kernels read it; records start on
// 16-byte boundaries of the light data.
static_assert(sizeof(int2) == 8 && offsetof(int2, y) == 4, "light header entry layout");
static_assert(sizeof(LightMem) % 16 == 0 && sizeof(MeshLightMem) % 16 == 0, "light records keep 16-byte starts");
}  // namespace Orvell
