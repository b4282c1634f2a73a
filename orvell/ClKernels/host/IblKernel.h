/*
 * Builds the image-based light's kernel text for the host on top of the light text, gives its two
 * records short names in Orvell, and checks their layout at compile time. The light record is
 * compared with the IBL_ offset constants rather than plain numbers, which ties the struct to code
 * that addresses the same fields by byte offset.
 */
#pragma once
// The host build of the image-based light's text: the sampler's tree walk, the
// latitude-longitude mapping and the light's record, in namespace Orvell::cl.

#include <orvell/ClKernels/host/LightKernel.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/Ibl.cl>
}  // namespace cl

typedef cl::HiNode HiNode;
typedef cl::IblMem IblMem;

// The records are copied byte for byte between host and device.
static_assert(sizeof(HiNode) == 32, "sampler node size");
// With 4-byte alignment a node array may start at any multiple of 4, and nodes still follow one
// another every 32 bytes.
static_assert(alignof(HiNode) == 4, "sampler node alignment");
static_assert(offsetof(HiNode, m_child) == 0, "sampler node layout");
static_assert(offsetof(HiNode, m_values) == 8, "sampler node layout");
static_assert(offsetof(HiNode, m_ox) == 16, "sampler node layout");
static_assert(offsetof(HiNode, m_oy) == 20, "sampler node layout");
static_assert(offsetof(HiNode, m_nx) == 24, "sampler node layout");
static_assert(offsetof(HiNode, m_ny) == 28, "sampler node layout");

// The record has to end exactly where IBL_IS_MAP_OFFSET points, so data placed at that offset
// follows it without gap or overlap. A field that enlarges the record needs that constant raised
// too.
static_assert(sizeof(IblMem) == IBL_IS_MAP_OFFSET, "image-based light record size");
static_assert(alignof(IblMem) == 16, "image-based light record alignment");
static_assert(offsetof(IblMem, m_geomScale) == IBL_GEOMSCALE_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_quaternion) == IBL_QUATERNION_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_average) == IBL_AVERAGE_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_scale) == IBL_SCALE_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_useIS) == IBL_USEIS_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_groupIdx) == IBL_GROUPIDX_OFFSET, "image-based light record layout");
static_assert(offsetof(IblMem, m_textureIdx) == IBL_TEXTURE_IDX, "image-based light record layout");
static_assert(offsetof(IblMem, m_shaderIdx) == IBL_SHADER_IDX, "image-based light record layout");
// This offset is checked against a literal, so moving the field means editing the number here.
static_assert(offsetof(IblMem, m_textureIdx2) == 60, "image-based light record layout");
static_assert(offsetof(IblMem, m_localQuaternion) == IBL_LOCAL_QUATERNION_OFFSET, "image-based light record layout");
}  // namespace Orvell
