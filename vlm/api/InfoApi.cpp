// Information queries of contexts, cameras, buffers and composites.

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <Vlm/Math/mathutils.h>
#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/DeviceSlots.h"
#include "params/ContextParameterTable.h"
#include "params/ContextParameterValues.h"

namespace vlm {

namespace {

using VelkorLumetra::float2;
using VelkorLumetra::float3;

// "//name(" [handle ","] ");": a query written as a comment, so that the replay does not run it.
void TraceQueryComment(const char* prefix, const char* exportName, const void* handle, bool withHandle) noexcept {
  // The function is noexcept, so an exception leaving it would end the process. The whole
  // recording therefore runs inside RecordSafely.
  RecordSafely([&] {
    HxApiTracer& t = HxApiTracer::Instance();
    // Tested before the lock is taken, so a query costs no locking while tracing is off.
    if (!t.IsActive()) {
      return;
    }
    TracerLock lock;
    // The prefix goes through "%s" so that its text is never read as a format string. With
    // "//status = " the line begins "//status = vlmCompositeGetInfo(".
    t.Write("%s", prefix);
    t.BeginCall(exportName);
    if (withHandle) {
      t.WriteHandle(handle);
      t.WriteSeparator();
    }
    t.EndCall();
  });
}

// ---- Context ----------------------------------------------------------------------------------

constexpr std::uint32_t kKeyUnnamed260 = 260;
constexpr std::uint32_t kKeyUnnamed262 = 262;
// Keys 334 and 335 are answered in vlmContextGetInfo, ahead of ContextGetInfo, as long as the
// caller brings a large enough buffer.
constexpr std::uint32_t kKeyApiVersion = 334;
constexpr std::uint32_t kKeyApiVersionMinor = 335;
// Four 64-bit counters of 8 bytes each, the size of the local array that the renderer fills.
constexpr std::uint64_t kRenderStatisticsSize = 32;

// Looks a key up in three places in turn: the fixed keys of the switch, the context parameter
// table, and last the active renderer. A key handled earlier never reaches the later ones, so a
// new case in the switch hides a parameter or renderer key of the same number.
void ContextGetInfo(vlm_context context, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(context, NodeTypes::Context)});
  Node* node = AsNode(context);
  switch (key) {
    case HxKey::ObjectName:
      AnswerObjectName(node, size, data, sizeRet);
      return;
    case HxKey::CreationFlags:
    case kKeyUnnamed260:
    case kKeyUnnamed262:
      AnswerInfo(node, 4, size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<unsigned int>(out, node, key); });
      return;
    case HxKey::CachePath: {
      const std::string& path = node->GetProperty<std::string>(key);
      // One byte more than the length, for the terminating zero: a path of 10 characters needs 11
      // bytes.
      AnswerInfo(node, path.size() + 1, size, data, sizeRet, [&](unsigned char* out) { WriteText(out, path); });
      return;
    }
    case VLM_CONTEXT_RENDER_STATISTICS:
      AnswerInfo(node, kRenderStatisticsSize, size, data, sizeRet, [&](unsigned char* out) {
        // The renderer is required inside the writer, so it is only asked for when the statistics
        // are really written out.
        ActiveRenderer renderer = RequireActiveRenderer(node);
        std::uint64_t statistics[4] = {0, 0, 0, 0};
        renderer->GetRenderStatistics(statistics);
        std::memcpy(out, statistics, sizeof(statistics));
      });
      return;
    case HxKey::ParameterCount:
      AnswerInfo(node, 8, size, data, sizeRet, [&](unsigned char* out) {
        // The count is stored as an unsigned int but answered in 8 bytes, so it is read with its
        // stored type and then widened. Reading it directly as 64-bit would name the wrong
        // property type.
        WriteValue<std::uint64_t>(out, node->GetProperty<unsigned int>(key));
      });
      return;
    case HxKey::ActivePlugin:
      // Throws, so the case needs no return and does not run on into the scene case below.
      VLM_THROW(VLM_ERROR_UNIMPLEMENTED, "", node);
    case HxKey::Scene:
      // The scene is answered as a handle, which is why the size is that of a pointer.
      AnswerInfo(node, sizeof(void*), size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<NodeRef>(out, node, key); });
      return;
    default:
      break;
  }

  // The descriptor's type drives both the size and the writer, so the two agree on how many bytes
  // the value takes.
  if (const ParameterDesc* desc = FindContextParameter(key)) {
    AnswerInfo(node, ContextParameterValueSize(node, key, desc->type), size, data, sizeRet,
               [&](unsigned char* out) {
                 // The value has to be written before the test, since the test reads out[0]. The
                 // key is tested first because in other parameters a zero first byte is ordinary,
                 // as in the number 0.
                 WriteContextParameterValue(out, node, key, desc->type);
                 // A device that the context does not have answers an empty name.
                 if (IsDeviceNameKey(key) && out[0] == '\0') {
                   VLM_THROW(VLM_ERROR_UNSUPPORTED, "", node);
                 }
               });
    return;
  }

  // Every other key is the active renderer's.
  ActiveRenderer renderer = RequireActiveRenderer(node);
  // Size and value are asked of the same renderer reference, which stays held until the answer is
  // written.
  const std::size_t needed = renderer->GetContextInfoSize(key);
  AnswerInfo(node, needed, size, data, sizeRet,
             [&](unsigned char* out) { renderer->GetContextInfo(key, out); });
}

// ---- Camera -----------------------------------------------------------------------------------

constexpr std::uint32_t kFirstCameraKey = VLM_CAMERA_TRANSFORM;
// The bounds are inclusive, and CameraGetInfo refuses keys outside them, apart from the object
// name.
constexpr std::uint32_t kLastCameraKey = VLM_CAMERA_ANGULAR_MOTION;

// Called only for keys within the camera range that the node holds, so the default case can take
// the rest as floats. A new camera key of another type needs a case of its own, or it would be
// read as a float.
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
      // float3 has a fourth component here, as the linear motion case shows. Only x, y and z are
      // copied, so 12 bytes are written.
      const float xyz[3] = {v.x, v.y, v.z};
      std::memcpy(out, xyz, sizeof(xyz));
      break;
    }
    case VLM_CAMERA_LINEAR_MOTION: {
      const float3& v = camera->GetProperty<float3>(key);
      // The fourth component is answered as 0 whatever the property holds. Angular motion below is
      // copied whole, its fourth component included.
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
  // Answered ahead of the range check, which lets only the camera's own keys through.
  if (key == HxKey::ObjectName) {
    AnswerObjectName(node, size, data, sizeRet);
    return;
  }
  const std::uint64_t needed = node->GetPropertySize(key);  // a key the camera lacks fails here
  if (key < kFirstCameraKey || key > kLastCameraKey) {
    // The camera's own bookkeeping (its owning context) is not information to hand out.
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid camera info requested", node);
  }
  AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) { WriteCameraValue(out, node, key); });
}

// ---- Buffer -----------------------------------------------------------------------------------

void BufferGetInfo(vlm_buffer buffer, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(buffer, NodeTypes::Buffer)});
  Node* node = AsNode(buffer);
  // For VLM_BUFFER_DATA this call only proves that the key is there. The property holds a shared
  // pointer to the bytes, not the bytes, so the size is worked out again from the descriptor.
  std::uint64_t needed = node->GetPropertySize(key);  // a key the buffer lacks fails here
  switch (key) {
    case VLM_BUFFER_DESC:
      AnswerInfo(node, sizeof(_vlm_buffer_desc), size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<_vlm_buffer_desc>(out, node, key); });
      return;
    case VLM_BUFFER_DATA: {
      const _vlm_buffer_desc& desc = node->GetProperty<_vlm_buffer_desc>(VLM_BUFFER_DESC);
      // The factor of four bytes per channel below holds for these two element types, so any other
      // is refused before the size is computed.
      if (desc.element_type != VLM_BUFFER_ELEMENT_TYPE_INT32 && desc.element_type != VLM_BUFFER_ELEMENT_TYPE_FLOAT32) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid element_type", node);
      }
      // Four bytes per channel; 64-bit, as the buffer was sized when it was made.
      needed = std::uint64_t(desc.nb_element) * desc.element_channel_size * 4u;
      // Matters where size_t is narrower than 64 bits: the memcpy count below is cast to size_t
      // and would otherwise be cut short.
      if (needed > std::numeric_limits<std::size_t>::max()) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer info requested", node);
      }
      AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) {
        const SharedBytes& bytes = node->GetProperty<SharedBytes>(key);
        // An empty buffer may have no storage at all, and then nothing is copied. Missing storage
        // is an error only when there are bytes to answer.
        if (needed > 0) {
          if (!bytes) {
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer info requested", node);
          }
          std::memcpy(out, bytes.get(), static_cast<std::size_t>(needed));
        }
      });
      return;
    }
    case HxKey::ObjectName:
      AnswerObjectName(node, size, data, sizeRet);
      return;
    default:
      // The buffer holds this key, but it is not one to hand out: the writer refuses it instead of
      // writing.
      AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char*) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer info requested", node);
      });
      return;
  }
}

// ---- Composite --------------------------------------------------------------------------------

// The inputs of the composite types: node references, except "normalize.aovtype" and
// "arithmetic.op" (unsigned) and "constant.input" (four floats).
constexpr std::uint32_t kFirstCompositeInput = 2;
// Both bounds are inclusive. Keys 4, 5 and 11 lie between them but hold plain values, not node
// references.
constexpr std::uint32_t kLastCompositeInput = 14;
constexpr std::uint32_t kNormalizeAovType = 4;
constexpr std::uint32_t kConstantInput = 5;
constexpr std::uint32_t kArithmeticOp = 11;

void CompositeGetInfo(vlm_composite composite, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(composite, NodeTypes::Composite)});
  Node* node = AsNode(composite);
  if (key == HxKey::ObjectName) {
    AnswerObjectName(node, size, data, sizeRet);
    return;
  }
  // The size comes from the property itself, so the writer has to read the type that was stored
  // for the key.
  const std::uint64_t needed = node->GetPropertySize(key);  // a key the composite lacks fails here
  AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) {
    // A composite holds exactly the inputs of its type, so an input key it holds is one of them.
    if (key == VLM_COMPOSITE_TYPE || key == kNormalizeAovType || key == kArithmeticOp) {
      // The plain values are tested before the range, or they would be taken for node references.
      // Key 5 is answered as a float3, key 6 as a reference, and key 15 passes the tests only if
      // it is the type key.
      WriteStoredValue<unsigned int>(out, node, key);
    } else if (key == kConstantInput) {
      WriteStoredValue<float3>(out, node, key);
    } else if (key >= kFirstCompositeInput && key <= kLastCompositeInput) {
      WriteStoredValue<NodeRef>(out, node, key);
    } else {
      VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "wrong parameter", node);
    }
  });
}

}  // namespace

}  // namespace vlm

using namespace vlm;

extern "C" {

// Writes the trace comment first, so version queries that return early are recorded as well. This
// is the only one of the four queries here that writes its handle.
VLM_API vlm_int vlmContextGetInfo(vlm_context context, vlm_uint context_info, size_t size, void* data,
                                  size_t* size_ret) {
  TraceQueryComment("//", "vlmContextGetInfo", context, true);
  // The API versions are answered to any caller with room for them, context or not.
  if (context_info == kKeyApiVersion && data != nullptr && size >= 4) {
    // Answered before any handle check, so a null context works too. With a null data pointer or
    // fewer than 4 bytes the query takes the ordinary path below, where a valid context is
    // required.
    WriteValue<std::uint32_t>(static_cast<unsigned char*>(data), VLM_API_VERSION);
    if (size_ret != nullptr) {
      *size_ret = 4;
    }
    return VLM_SUCCESS;
  }
  // The minor version is answered as a 64-bit value, so it needs 8 bytes where the API version
  // needs 4.
  if (context_info == kKeyApiVersionMinor && data != nullptr && size >= 8) {
    WriteValue<std::int64_t>(static_cast<unsigned char*>(data), VLM_API_VERSION_MINOR);
    if (size_ret != nullptr) {
      *size_ret = 8;
    }
    return VLM_SUCCESS;
  }
  // kNoTraceStep is passed because the query has already been written as a comment above.
  return RunExport({"vlmContextGetInfo", context, kNoTraceStep | kPropertyErrorsAsStatus},
                   [&] { ContextGetInfo(context, context_info, size, data, size_ret); });
}

VLM_API vlm_int vlmCameraGetInfo(vlm_camera camera, vlm_uint camera_info, size_t size, void* data,
                                 size_t* size_ret) {
  // The camera handle is passed along but not written, since withHandle is false: the trace shows
  // only the name of the query.
  TraceQueryComment("//", "vlmCameraGetInfo", camera, false);
  return RunExport({"vlmCameraGetInfo", camera, kNoTraceStep | kPropertyErrorsAsStatus},
                   [&] { CameraGetInfo(camera, camera_info, size, data, size_ret); });
}

VLM_API vlm_int vlmBufferGetInfo(vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data,
                                 size_t* size_ret) {
  TraceQueryComment("//", "vlmBufferGetInfo", buffer, false);
  return RunExport({"vlmBufferGetInfo", buffer, kNoTraceStep | kPropertyErrorsAsStatus},
                   [&] { BufferGetInfo(buffer, buffer_info, size, data, size_ret); });
}

VLM_API vlm_int vlmCompositeGetInfo(vlm_composite composite, vlm_uint composite_info, size_t size, void* data,
                                    size_t* size_ret) {
  // The prefix differs from the other queries, but the line still begins with "//" and so stays a
  // comment for the replay.
  TraceQueryComment("//status = ", "vlmCompositeGetInfo", composite, false);
  return RunExport({"vlmCompositeGetInfo", composite, kNoTraceStep | kPropertyErrorsAsStatus},
                   [&] { CompositeGetInfo(composite, composite_info, size, data, size_ret); });
}

}  // extern "C"
