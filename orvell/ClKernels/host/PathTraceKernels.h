#pragma once
// The host build of the CPU path tracer's kernel texts: primary rays of every camera mode, depth
// of field and the segment tests (CameraRays.cl), and the participating-media formulas
// (Medium.cl) and the motion of points sampled on moving emitters (LightMotion.cl), in namespace Orvell::cl next to the camera and light texts they build on.

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/CameraRays.cl>
#include <orvell/ClKernels/Medium.cl>
#include <orvell/ClKernels/LightMotion.cl>
}  // namespace cl

typedef cl::CameraRayParams CameraRayParams;
typedef cl::CameraRay CameraRay;

// Both records cross between host and device byte for byte.
static_assert(sizeof(CameraRayParams) == 96, "camera ray parameter record size");
static_assert(alignof(CameraRayParams) == 16, "camera ray parameter record alignment");
static_assert(offsetof(CameraRayParams, m_position) == 0, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_view) == 16, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_up) == 32, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_lensShift) == 48, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_tiltCorrection) == 56, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_fov) == 64, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_near) == 68, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_far) == 72, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_orthoWidth) == 76, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_orthoHeight) == 80, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_ipd) == 84, "camera ray parameter record layout");
static_assert(offsetof(CameraRayParams, m_mode) == 88, "camera ray parameter record layout");

static_assert(sizeof(CameraRay) == 112, "camera ray record size");
static_assert(alignof(CameraRay) == 16, "camera ray record alignment");
static_assert(offsetof(CameraRay, m_origin) == 0, "camera ray record layout");
static_assert(offsetof(CameraRay, m_dir) == 16, "camera ray record layout");
static_assert(offsetof(CameraRay, m_ddxFrom) == 32, "camera ray record layout");
static_assert(offsetof(CameraRay, m_ddxDir) == 48, "camera ray record layout");
static_assert(offsetof(CameraRay, m_ddyFrom) == 64, "camera ray record layout");
static_assert(offsetof(CameraRay, m_ddyDir) == 80, "camera ray record layout");
static_assert(offsetof(CameraRay, m_far) == 96, "camera ray record layout");
static_assert(offsetof(CameraRay, m_valid) == 100, "camera ray record layout");
}  // namespace Orvell
