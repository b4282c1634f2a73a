/*
 * Compiles the shared kernel text as ordinary C++ inside Orvell::cl, then fixes the resulting
 * record's layout at compile time. The shim and the standard header come in before the namespace
 * opens, so their own declarations stay out of it. A field that moves stops the build here instead
 * of being misread after a byte copy.
 */
#pragma once
// The host build of the camera kernel text: the camera record and the camera-frame, primary-ray
// and segment-test functions, in namespace Orvell::cl.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/Camera.cl>
}  // namespace cl

// The host name of the camera record.
typedef cl::Camera CameraData;

// The record is copied byte for byte between host and device.
static_assert(sizeof(CameraData) == 208, "camera record size");
// The size is a multiple of this, 208 = 13 * 16, so records packed in an array all stay aligned.
static_assert(alignof(CameraData) == 16, "camera record alignment");
// Offsets are checked one by one because swapping two fields of equal size would leave the total
// at 208.
static_assert(offsetof(CameraData, m_lookAt) == 0, "camera record layout");
static_assert(offsetof(CameraData, m_up) == 16, "camera record layout");
static_assert(offsetof(CameraData, m_rotation) == 32, "camera record layout");
static_assert(offsetof(CameraData, m_translation) == 48, "camera record layout");
static_assert(offsetof(CameraData, m_fov) == 64, "camera record layout");
static_assert(offsetof(CameraData, m_viewPortHeight) == 68, "camera record layout");
static_assert(offsetof(CameraData, m_near) == 72, "camera record layout");
static_assert(offsetof(CameraData, m_far) == 76, "camera record layout");
static_assert(offsetof(CameraData, m_scale) == 80, "camera record layout");
static_assert(offsetof(CameraData, m_lensr) == 84, "camera record layout");
static_assert(offsetof(CameraData, m_pad0) == 88, "camera record layout");
static_assert(offsetof(CameraData, m_lensTilt) == 92, "camera record layout");
static_assert(offsetof(CameraData, m_lensShift) == 96, "camera record layout");
static_assert(offsetof(CameraData, m_tiltCorrection) == 112, "camera record layout");
static_assert(offsetof(CameraData, m_shutterInterval) == 128, "camera record layout");
static_assert(offsetof(CameraData, m_isOrthographic) == 132, "camera record layout");
static_assert(offsetof(CameraData, m_orthoWidth) == 136, "camera record layout");
static_assert(offsetof(CameraData, m_orthoHeight) == 140, "camera record layout");
static_assert(offsetof(CameraData, m_nBlades) == 144, "camera record layout");
static_assert(offsetof(CameraData, m_ipd) == 148, "camera record layout");
// The two pad slots cover bytes 152 to 159, so m_linearMotion starts on a 16-byte boundary, 10 *
// 16 = 160.
static_assert(offsetof(CameraData, m_padd0) == 152, "camera record layout");
static_assert(offsetof(CameraData, m_padd1) == 156, "camera record layout");
static_assert(offsetof(CameraData, m_linearMotion) == 160, "camera record layout");
static_assert(offsetof(CameraData, m_angularMotion) == 176, "camera record layout");
static_assert(offsetof(CameraData, m_sensorSize) == 192, "camera record layout");
// Covers the tail, 200 + 8 = 208. The size check alone would not notice its removal, since 16-byte
// alignment rounds 200 up to 208 anyway.
static_assert(offsetof(CameraData, m_padEnd) == 200, "camera record layout");
}  // namespace Orvell
