// Camera exports: the camera's settings are properties of its node (kind 2); the engine follows
// them through the property-changed notification.

#include <cmath>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"

using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

namespace {

// Stores camera settings as node properties and reads them back by key. Plain setters go through
// StoreCameraValue, range-checked ones through StoreLensValue or the same steps written out.
// vlmCameraLookAt and vlmCameraSetTransform both write the same four properties (transform,
// position, target and up), so that the two descriptions of the view stay in step; code that
// changes one of the four has to change the others. vlmCameraGetInfo picks the stored type from
// the key, so a setter and WriteCameraValue must agree on that type.
constexpr HalvexSG::PropertyKey kTransform = VLM_CAMERA_TRANSFORM;
constexpr HalvexSG::PropertyKey kPosition = VLM_CAMERA_POSITION;
constexpr HalvexSG::PropertyKey kLookAt = VLM_CAMERA_LOOKAT;
constexpr HalvexSG::PropertyKey kUp = VLM_CAMERA_UP;

// Smallest accepted focus distance.
constexpr float kMinFocusDistance = 0.001f;

// Fills in the camera node type for StoreValueExport. No range is tested here, so a setting with
// limits belongs in StoreLensValue. The trace arguments are separate from the value because a
// packed value such as float2 is recorded as its single floats.
template <class T, class... TraceArgs>
vlm_int StoreCameraValue(const char* exportName, vlm_camera camera, HalvexSG::PropertyKey key, T value,
                         const TraceArgs&... traceArgs) {
  return vlm::StoreValueExport(exportName, camera, NodeTypes::Camera, key, std::move(value), traceArgs...);
}

// Looks at x, y and z and ignores w. vlmCameraLookAt uses it on normalized vectors, relying on a
// zero-length input to come out of normalize as not finite.
bool IsFinite(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The sensor size a new camera holds: the engine then takes its own.
bool IsUnsetSensorSize(float width, float height) { return width == -1.0f && height == -1.0f; }

// A lens value: the values that are not finite are refused ("NAN float", "Infinite float"), then
// those for which `inRange` is false (`rangeMessage`), all with VLM_ERROR_INVALID_PARAMETER, before
// anything is stored.
template <class T, class InRange, class... TraceArgs>
vlm_int StoreLensValue(const char* exportName, vlm_camera camera, HalvexSG::PropertyKey key, T value,
                       std::initializer_list<float> values, InRange inRange, const char* rangeMessage,
                       const TraceArgs&... traceArgs) {
  // `values` repeats the floats packed into `value`, since a generic T cannot be taken apart here;
  // a caller must pass the same numbers in both, or the check covers something other than what is
  // stored.
  return vlm::RunExport(
      {exportName, camera},
      [&] {
        vlm::CheckHandles({vlm::Required(camera, NodeTypes::Camera)});
        vlm::Node* node = vlm::AsNode(camera);
        // Has to come before the range test: positive infinity passes a test such as `> 0`, and
        // NaN fails it with the range message instead of its own.
        vlm::CheckFinite(values.begin(), values.size(), node);
        if (!inRange()) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, rangeMessage, node);
        }
        node->SetProperty<T>(key, value);
      },
      camera, traceArgs...);
}

}  // namespace

namespace vlm {
namespace {

// Both bounds are inclusive and mark the keys CameraGetInfo hands out. A new camera key outside
// them is refused until a bound is moved.
constexpr std::uint32_t kFirstCameraKey = VLM_CAMERA_TRANSFORM;
constexpr std::uint32_t kLastCameraKey = VLM_CAMERA_ANGULAR_MOTION;

// The switch maps a key to the type its setter stored. A new key that is not a float needs a case
// of its own, because the default reads the property as a float.
void WriteCameraValue(unsigned char* out, Node* camera, std::uint32_t key) {
  switch (key) {
    case VLM_CAMERA_TRANSFORM:
      WriteStoredValue<VelkorLumetra::matrix>(out, camera, key);
      break;
    case VLM_CAMERA_APERTURE_BLADES:
    case VLM_CAMERA_MODE:
      WriteStoredValue<unsigned int>(out, camera, key);
      break;
    case VLM_CAMERA_SENSOR_SIZE:
    case VLM_CAMERA_LENS_SHIFT:
    case VLM_CAMERA_TILT_CORRECTION:
      WriteStoredValue<float2>(out, camera, key);
      break;
    case VLM_CAMERA_POSITION:
    case VLM_CAMERA_LOOKAT:
    case VLM_CAMERA_UP: {
      // Points are answered as three floats.
      const float3& v = camera->GetProperty<float3>(key);
      const float xyz[3] = {v.x, v.y, v.z};
      std::memcpy(out, xyz, sizeof(xyz));
      break;
    }
    case VLM_CAMERA_LINEAR_MOTION: {
      const float3& v = camera->GetProperty<float3>(key);
      // The fourth component is answered as 0 whatever is stored, unlike the angular motion below,
      // whose w is a real setting and is written as it stands.
      WriteValue<float3>(out, float3(v.x, v.y, v.z, 0.0f));
      break;
    }
    case VLM_CAMERA_ANGULAR_MOTION:
      WriteStoredValue<float3>(out, camera, key);
      break;
    default:  // the float keys
      WriteStoredValue<float>(out, camera, key);
      break;
  }
}

void CameraGetInfo(vlm_camera camera, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(camera, NodeTypes::Camera)});
  Node* node = AsNode(camera);
  // The name has its own answer routine and its key is not a camera setting, so it is handled
  // before the key range is tested.
  if (key == HxKey::ObjectName) {
    AnswerObjectName(node, size, data, sizeRet);
    return;
  }
  const std::uint64_t needed = node->GetPropertySize(key);  // a key the camera lacks fails here
  // Comes after the size lookup, so a key the camera does not hold fails there, and one it holds
  // outside the range fails here.
  if (key < kFirstCameraKey || key > kLastCameraKey) {
    // The camera's own bookkeeping (its owning context) is not information to hand out.
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid camera info requested", node);
  }
  AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) { WriteCameraValue(out, node, key); });
}

}  // namespace
}  // namespace vlm

extern "C" {

// Stores position, target and up, then the transform whose rows are the right axis, the up vector
// as given, the backward axis and the position. A view that has no direction (target at the
// position) or no right axis (up parallel to the view, or zero) is refused before anything is
// stored, as are values that are not finite.
VLM_API vlm_int vlmCameraLookAt(vlm_camera camera, vlm_float posx, vlm_float posy, vlm_float posz, vlm_float atx,
                                vlm_float aty, vlm_float atz, vlm_float upx, vlm_float upy, vlm_float upz) {
  return vlm::RunExport(
      {"vlmCameraLookAt", camera},
      [&] {
        vlm::CheckHandles({vlm::Required(camera, NodeTypes::Camera)});
        vlm::Node* node = vlm::AsNode(camera);
        const float values[9] = {posx, posy, posz, atx, aty, atz, upx, upy, upz};
        // All nine inputs are tested before any arithmetic, so a failure in the later test on f
        // and r points to the geometry and not to a bad argument.
        vlm::CheckFinite(values, 9, node);

        const float3 p(posx, posy, posz, 0.0f);
        const float3 t(atx, aty, atz, 0.0f);
        const float3 u(upx, upy, upz, 0.0f);
        const float3 f = VelkorLumetra::normalize(t - p);
        // For position (0, 0, 5), target (0, 0, 0) and up (0, 1, 0), f is (0, 0, -1) and f x u
        // gives r = (1, 0, 0). Swapping the operands would flip the right axis.
        const float3 r = VelkorLumetra::normalize(VelkorLumetra::cross(f, u));
        if (!IsFinite(f) || !IsFinite(r)) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER,
                    "degenerate camera view: target at the position or up parallel to the view", node);
        }
        // The third row is -f, (0, 0, 1) in the example above, which is the form
        // vlmCameraSetTransform expects when it reads a target back. The up row is neither
        // normalized nor made perpendicular to the view, so it equals the stored up property.
        const matrix m(r.x, r.y, r.z, 0.0f,  //
                       u.x, u.y, u.z, 0.0f,  //
                       -f.x, -f.y, -f.z, 0.0f,  //
                       p.x, p.y, p.z, 1.0f);

        // Nothing is written until every check has passed, so a refused call leaves the old view
        // whole.
        node->SetProperty<float3>(kPosition, p);
        node->SetProperty<float3>(kLookAt, t);
        node->SetProperty<float3>(kUp, u);
        node->SetProperty<matrix>(kTransform, m);
      },
      camera, posx, posy, posz, atx, aty, atz, upx, upy, upz);
}

// Stores the transform (transposed when asked), then the position, target and up read from it.
VLM_API vlm_int vlmCameraSetTransform(vlm_camera camera, vlm_int transpose, const vlm_float* transform) {
  return vlm::RunExport(
      {"vlmCameraSetTransform", camera},
      [&] {
        vlm::CheckHandles({vlm::Required(camera, NodeTypes::Camera)});
        vlm::Node* node = vlm::AsNode(camera);
        // The matrix is already in row order after this call, so the rows below can be read
        // without looking at `transpose` again.
        const matrix m = vlm::ReadTransformArgument(transform, transpose, node);

        const float3 p(m.m[3][0], m.m[3][1], m.m[3][2], 0.0f);
        // Row 2 points backward, so subtracting it from the position gives a point in front of the
        // camera. Position (0, 0, 5) with row 2 (0, 0, 1) gives (0, 0, 4): the target lies one row
        // length away, and a farther target set earlier by vlmCameraLookAt is not kept.
        const float3 t = p - float3(m.m[2][0], m.m[2][1], m.m[2][2], 0.0f);
        const float3 u(m.m[1][0], m.m[1][1], m.m[1][2], 0.0f);

        node->SetProperty<matrix>(kTransform, m);
        node->SetProperty<float3>(kPosition, p);
        node->SetProperty<float3>(kLookAt, t);
        node->SetProperty<float3>(kUp, u);
      },
      camera, transpose != 0, vlm::trace::Matrix{transform});
}

// All four components travel in one float3, whose fourth member carries w.
VLM_API vlm_int vlmCameraSetAngularMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z, vlm_float w) {
  return StoreCameraValue("vlmCameraSetAngularMotion", camera, VLM_CAMERA_ANGULAR_MOTION, float3(x, y, z, w), x, y,
                          z, w);
}

VLM_API vlm_int vlmCameraSetApertureBlades(vlm_camera camera, vlm_uint num_blades) {
  return StoreCameraValue("vlmCameraSetApertureBlades", camera, VLM_CAMERA_APERTURE_BLADES, num_blades, num_blades);
}

VLM_API vlm_int vlmCameraSetExposure(vlm_camera camera, vlm_float exposure) {
  return StoreCameraValue("vlmCameraSetExposure", camera, VLM_CAMERA_EXPOSURE, exposure, exposure);
}

VLM_API vlm_int vlmCameraSetFStop(vlm_camera camera, vlm_float fstop) {
  return StoreLensValue(
      "vlmCameraSetFStop", camera, VLM_CAMERA_FSTOP, fstop, {fstop}, [&] { return fstop > 0.0f; },
      "f-stop must be above 0", fstop);
}

VLM_API vlm_int vlmCameraSetFarPlane(vlm_camera camera, vlm_float far_plane) {
  return StoreLensValue(
      "vlmCameraSetFarPlane", camera, VLM_CAMERA_FAR_PLANE, far_plane, {far_plane}, [&] { return far_plane > 0.0f; },
      "far plane must be above 0", far_plane);
}

VLM_API vlm_int vlmCameraSetFocalLength(vlm_camera camera, vlm_float flength) {
  return StoreLensValue(
      "vlmCameraSetFocalLength", camera, VLM_CAMERA_FOCAL_LENGTH, flength, {flength}, [&] { return flength > 0.0f; },
      "focal length must be above 0", flength);
}

VLM_API vlm_int vlmCameraSetFocalTilt(vlm_camera camera, vlm_float tilt) {
  return StoreCameraValue("vlmCameraSetFocalTilt", camera, VLM_CAMERA_FOCAL_TILT, tilt, tilt);
}

VLM_API vlm_int vlmCameraSetFocusDistance(vlm_camera camera, vlm_float fdist) {
  return vlm::RunExport(
      {"vlmCameraSetFocusDistance", camera},
      [&] {
        vlm::CheckHandles({vlm::Required(camera, NodeTypes::Camera)});
        vlm::Node* node = vlm::AsNode(camera);
        // NaN compares false with everything, so without this check it would slip past the minimum
        // test below.
        vlm::CheckFinite(&fdist, 1, node);
        // The limit itself is accepted: 0.001 is stored, while 0.0005, 0 and negative distances
        // are refused.
        if (fdist < kMinFocusDistance) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "fdist 0 is forbidden", node);
        }
        node->SetProperty<float>(VLM_CAMERA_FOCUS_DISTANCE, fdist);
      },
      camera, fdist);
}

VLM_API vlm_int vlmCameraSetIPD(vlm_camera camera, vlm_float ipd) {
  return StoreCameraValue("vlmCameraSetIPD", camera, VLM_CAMERA_IPD, ipd, ipd);
}

VLM_API vlm_int vlmCameraSetLensShift(vlm_camera camera, vlm_float shiftx, vlm_float shifty) {
  return StoreCameraValue("vlmCameraSetLensShift", camera, VLM_CAMERA_LENS_SHIFT, float2(shiftx, shifty), shiftx,
                          shifty);
}

// The fourth component is fixed at 0, as the caller has no argument for it.
VLM_API vlm_int vlmCameraSetLinearMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z) {
  return StoreCameraValue("vlmCameraSetLinearMotion", camera, VLM_CAMERA_LINEAR_MOTION, float3(x, y, z, 0.0f), x, y,
                          z);
}

VLM_API vlm_int vlmCameraSetMode(vlm_camera camera, vlm_uint mode) {
  // The CameraMode wrapper affects the trace; the plain unsigned number is what gets stored.
  return StoreCameraValue("vlmCameraSetMode", camera, VLM_CAMERA_MODE, mode, vlm::trace::CameraMode{mode});
}

// Zero is a legal near plane, whereas the far plane must be above it. The two setters do not
// compare their values with each other, so they can be called in either order.
VLM_API vlm_int vlmCameraSetNearPlane(vlm_camera camera, vlm_float near_plane) {
  return StoreLensValue(
      "vlmCameraSetNearPlane", camera, VLM_CAMERA_NEAR_PLANE, near_plane, {near_plane},
      [&] { return near_plane >= 0.0f; }, "near plane must not be below 0", near_plane);
}

VLM_API vlm_int vlmCameraSetOrthoHeight(vlm_camera camera, vlm_float height) {
  return StoreCameraValue("vlmCameraSetOrthoHeight", camera, VLM_CAMERA_ORTHO_HEIGHT, height, height);
}

VLM_API vlm_int vlmCameraSetOrthoWidth(vlm_camera camera, vlm_float width) {
  return StoreLensValue(
      "vlmCameraSetOrthoWidth", camera, VLM_CAMERA_ORTHO_WIDTH, width, {width}, [&] { return width > 0.0f; },
      "ortho width must be above 0", width);
}

// Both sides must be positive, or both exactly -1 to return to the unset state: (36, 24) and (-1,
// -1) are stored, (36, -1) is refused.
VLM_API vlm_int vlmCameraSetSensorSize(vlm_camera camera, vlm_float width, vlm_float height) {
  return StoreLensValue(
      "vlmCameraSetSensorSize", camera, VLM_CAMERA_SENSOR_SIZE, float2(width, height), {width, height},
      [&] { return (width > 0.0f && height > 0.0f) || IsUnsetSensorSize(width, height); },
      "sensor size must be above 0 (or -1, -1)", width, height);
}

VLM_API vlm_int vlmCameraSetTiltCorrection(vlm_camera camera, vlm_float tiltx, vlm_float tilty) {
  return StoreCameraValue("vlmCameraSetTiltCorrection", camera, VLM_CAMERA_TILT_CORRECTION, float2(tiltx, tilty),
                          tiltx, tilty);
}

VLM_API vlm_int vlmCameraGetInfo(vlm_camera camera, vlm_uint camera_info, size_t size, void* data,
                                 size_t* size_ret) {
  // The query is noted as a comment here, and kNoTraceStep below keeps RunExport from recording it
  // as a replayable call.
  vlm::TraceQueryComment("//", "vlmCameraGetInfo", camera, false);
  return vlm::RunExport({"vlmCameraGetInfo", camera, vlm::kNoTraceStep | vlm::kPropertyErrorsAsStatus},
                   [&] { vlm::CameraGetInfo(camera, camera_info, size, data, size_ret); });
}

}  // extern "C"
