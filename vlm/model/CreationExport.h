// The frame of the exports that create an object (vlmContextCreate*): the out handle is nulled
// first; the trace lock is held for the whole call; the context is checked; the node is made
// (model/ObjectCreation.h); the handle is handed out; then the call is recorded with a replay
// variable for the new handle, named after that variable.
#pragma once

#include <utility>

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "model/ObjectCreation.h"

namespace vlm {

// How the trace names a kind of object.
struct CreatedKind {
  int traceKind;           // HxApiTracer::HandleKind
  const char* handleType;  // e.g. "vlm_camera"
  const char* prefix;      // e.g. "camera_0x"
};

constexpr CreatedKind kCreatedScene{HxApiTracer::kScene, "vlm_scene", "scene_0x"};
constexpr CreatedKind kCreatedCamera{HxApiTracer::kCamera, "vlm_camera", "camera_0x"};
constexpr CreatedKind kCreatedLight{HxApiTracer::kLight, "vlm_light", "light_0x"};
constexpr CreatedKind kCreatedHeteroVolume{HxApiTracer::kHeteroVolume, "vlm_hetero_volume", "heterovolume_0x"};
constexpr CreatedKind kCreatedMaterialSystem{HxApiTracer::kMaterialSystem, "vlm_material_system",
                                             "materialsystem_0x"};
constexpr CreatedKind kCreatedShape{HxApiTracer::kShape, "vlm_shape", "shape_0x"};
constexpr CreatedKind kCreatedComposite{HxApiTracer::kComposite, "vlm_composite", "composite_0x"};
constexpr CreatedKind kCreatedPostEffect{HxApiTracer::kPostEffect, "vlm_post_effect", "posteffect_0x"};
constexpr CreatedKind kCreatedLut{HxApiTracer::kLut, "vlm_lut", "lut_0x"};
constexpr CreatedKind kCreatedBuffer{HxApiTracer::kBuffer, "vlm_buffer", "buffer_0x"};
constexpr CreatedKind kCreatedImage{HxApiTracer::kImage, "vlm_image", "image_0x"};
constexpr CreatedKind kCreatedFrameBuffer{HxApiTracer::kFrameBuffer, "vlm_framebuffer", "framebuffer_0x"};
constexpr CreatedKind kCreatedCurve{HxApiTracer::kCurve, "vlm_curve", "curve_0x"};
constexpr CreatedKind kCreatedGrid{HxApiTracer::kGrid, "vlm_grid", "grid_0x"};

// Refuses a null out pointer (VLM_ERROR_INVALID_PARAMETER "null argument", naming `node`):
// a node nobody could reach would never be freed.
inline void CheckOutPointer(const void* out, Node* node) {
  if (out == nullptr) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", node);
  }
}

// Declares the replay variable of a new handle.
inline void TraceNewHandle(const CreatedKind& kind, const void* handle) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  t.RegisterHandle(kind.traceKind, handle);
  t.DeclareHandleVariable(kind.handleType, kind.prefix, handle);
}

// The out-handle argument of a creation call ("&camera_0x...").
inline void TraceOutHandle(const CreatedKind& kind, const void* handle) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (t.IsActive()) {
    t.Write("&%s%s", kind.prefix, HxApiTracer::ToHex(reinterpret_cast<std::uintptr_t>(handle), 16).c_str());
  }
}

// The line that names the replayed object after its variable.
inline void TraceNameLine(const CreatedKind& kind, const void* handle, const char* ending = "") {
  HxApiTracer& t = HxApiTracer::Instance();
  if (t.IsActive()) {
    const std::string digits = HxApiTracer::ToHex(reinterpret_cast<std::uintptr_t>(handle), 16);
    t.Write("status = vlmObjectSetName (%s%s,\"%s%s\"); VLMTRACE_CHECK// added by tracing for debug\r\n%s",
            kind.prefix, digits.c_str(), kind.prefix, digits.c_str(), ending);
  }
}

// Records "status = name(context, args..., &variable);" and the naming line.
template <class... Args>
void TraceCreationCall(const char* exportName, const CreatedKind& kind, const void* handle, const void* context,
                       const Args&... args) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  TraceNewHandle(kind, handle);
  t.Write("status = ");
  t.BeginCall(exportName);
  WriteTraceArgument(t, context);
  ((t.WriteSeparator(), WriteTraceArgument(t, args)), ...);
  t.WriteSeparator();
  TraceOutHandle(kind, handle);
  t.EndCall();
  TraceNameLine(kind, handle);
}

// The common creation sequence: `out` is nulled, the comment line written under the trace lock
// (held to the end), the context checked, and `make(context)` creates and returns the node,
// which is recorded with `traceArgs` between the context and the out handle, then goes to `out`:
// the out handle is set only once everything succeeded.
template <class Make, class... TraceArgs>
vlm_int CreationExport(const char* exportName, const char* comment, const CreatedKind& kind, vlm_context context,
                       void** out, Make&& make, const TraceArgs&... traceArgs) noexcept {
  if (out != nullptr) {
    *out = nullptr;
  }
  return Guard({exportName, context}, [&] {
    TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    if (t.IsActive()) {
      t.Write("%s", comment);
      t.Flush();
    }
    CheckHandles({Required(context, NodeTypes::Context)});
    Node* contextNode = AsNode(context);
    CheckOutPointer(out, contextNode);
    Node* node = make(contextNode);
    TraceCreationCall(exportName, kind, node, context, traceArgs...);
    *out = node;
  });
}

}  // namespace vlm
