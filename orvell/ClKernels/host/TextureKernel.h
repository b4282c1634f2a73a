#pragma once
// The host build of the texture kernel text: the texture header record and the texel lookups of
// the device, in namespace Orvell::cl. The CPU render path samples textures through these.

#ifndef _CPU
#define _CPU 1
#endif

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
// Kernel functions take the whole texture argument set; the host build does not use all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/Texture.cl>
#pragma GCC diagnostic pop
}  // namespace cl

// The host name of the texture header record.
typedef cl::TextureHeader GpuTextureHeader;

// The record is copied byte for byte between host and device.
static_assert(sizeof(GpuTextureHeader) == 96, "texture header size");
static_assert(alignof(GpuTextureHeader) == 8, "texture header alignment");
static_assert(offsetof(GpuTextureHeader, m_offset) == 0, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_type) == 8, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_options) == 10, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_gamma) == 12, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_width) == 16, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_height) == 20, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_maxLodLevel) == 24, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_lodMax) == 25, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_pad0) == 26, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_lodOffset) == 28, "texture header layout");
static_assert(offsetof(GpuTextureHeader, m_lodOffsetTable) == 32, "texture header layout");
}  // namespace Orvell
