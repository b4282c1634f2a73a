/*
 * Compiles the direction and light texts in Orvell::cl, then lifts the light kinds,
 * lightIsSingular and the two record types into Orvell. A using-declaration brings in one name, so
 * a new light kind needs its own line before host code can use it without the cl prefix. The
 * asserts then fix the byte layout of both records.
 */
#pragma once
// The host build of the direction and light kernel texts: the light kinds, the light records
// and the sampling formulas, in namespace Orvell::cl and under their own names in Orvell.

#include <orvell/ClKernels/host/ClHostShimLight.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/Directions.cl>
#include <orvell/ClKernels/LightCommon.cl>
}  // namespace cl

using cl::LightType;
using cl::LIGHT_POINT;
using cl::LIGHT_SPOT;
using cl::LIGHT_DIRECTIONAL;
using cl::LIGHT_UNIFORM;
using cl::LIGHT_MESH;
using cl::LIGHT_IBL;
using cl::LIGHT_GONIOPHOTO;
using cl::LIGHT_SKY;
using cl::lightIsSingular;
// An alias, not a second struct: pointers to LightMem pass to the functions in cl without a cast.
typedef cl::LightMem LightMem;
typedef cl::MeshLightMem MeshLightMem;

// The records are copied byte for byte between host and device.
static_assert(sizeof(LightMem) == 112, "light record size");
static_assert(alignof(LightMem) == 16, "light record alignment");
// m_type is at byte 0 in MeshLightMem as well, so it can be read before the reader knows which of
// the two layouts it has.
static_assert(offsetof(LightMem, m_type) == 0, "light record layout");
static_assert(offsetof(LightMem, m_data) == 16, "light record layout");

// Exactly twice the 112 bytes of LightMem.
static_assert(sizeof(MeshLightMem) == 224, "mesh light record size");
static_assert(alignof(MeshLightMem) == 16, "mesh light record alignment");
static_assert(offsetof(MeshLightMem, m_type) == 0, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_area) == 16, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_intensity) == 32, "mesh light record layout");
// The corners are 16 bytes apart, so m_v0 to m_v3 sit at 48 + 16 * i; the uv pairs further down
// use 128 + 8 * i.
static_assert(offsetof(MeshLightMem, m_v0) == 48, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_v1) == 64, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_v2) == 80, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_v3) == 96, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_n) == 112, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_uv0) == 128, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_uv1) == 136, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_uv2) == 144, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_uv3) == 152, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_shapeFlags) == 160, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_portalIdx) == 164, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_envLightType) == 168, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_materialIdx) == 172, "mesh light record layout");
// The four 4-byte fields from 160 to 172 end at 176, a multiple of 16, so this field needs no
// padding before it.
static_assert(offsetof(MeshLightMem, m_linearMotion) == 176, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_angularMotion) == 192, "mesh light record layout");
static_assert(offsetof(MeshLightMem, m_scaleMotion) == 208, "mesh light record layout");
}  // namespace Orvell
