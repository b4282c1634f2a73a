#pragma once

// The frame every exported function runs in:
//
//   1. trace step: the call and its arguments are recorded (before any check, so failing calls
//      are recorded too);
//   2. handle checks: every required handle is tested for null ("null object"), then every
//      non-null handle for naming a living object ("deleted or unknown object"; nothing behind
//      such a handle is read), then for its kind ("invalid argument type", naming that node);
//   3. the export's own checks, its work on the scene graph and, through the context's active
//      renderer, on the engine;
//   4. the error exit: an HxException becomes its status (and is recorded by the tracer);
//      nothing else leaves the export either: property errors become VLM_ERROR_INVALID_PARAMETER
//      / VLM_ERROR_INVALID_PARAMETER_TYPE in the exports that ask for it, and any other failure
//      becomes VLM_ERROR_INTERNAL_ERROR with its text recorded as the context's last error.
//
// An export is written as
//
//   extern "C" vlm_int vlmContextRender(vlm_context context) {
//     return vlm::RunExport({"vlmContextRender", context}, [&] {
//       vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
//       vlm::ActiveRenderer renderer = vlm::RequireActiveRenderer(vlm::AsNode(context));
//       renderer->Render();
//     }, context);
//   }
//
// The lambda may return void (VLM_SUCCESS) or a vlm_int status. The arguments after the lambda
// are the traced arguments, written in order by the tracer's writer for their type.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/HxException.h>
#include <scenegraph/Node.h>
#include <scenegraph/PropertyErrors.h>
#include <scenegraph/Types.h>

#include "PropertyTypes.h"
#include "plugin/HxRendererEncalps.h"
#include "trace/HxApiTracer.h"

// Throws HxException with the source position of the throwing statement. 'node' is the node the
// failure concerns (its context's last-error text is set), or nullptr.
#define VLM_THROW(code, message, node) throw HxException(__FILE__, __LINE__, (code), (message), (node))

namespace vlm {

// ---- Options of an export ------------------------------------------------------------------

enum ExportOption : unsigned {
  // The information queries and by-key setters: a missing property gives
  // VLM_ERROR_INVALID_PARAMETER, a property of another value type VLM_ERROR_INVALID_PARAMETER_TYPE,
  // neither traced nor recorded as last error.
  kPropertyErrorsAsStatus = 1u << 0,
  // Read-only queries: the call is recorded as a comment line ("//" first).
  kTraceAsComment = 1u << 1,
  // No trace step (the export records its call itself, or not at all).
  kNoTraceStep = 1u << 2,
  // The information queries' options.
  kInfoQuery = kPropertyErrorsAsStatus | kTraceAsComment,
};

struct ExportInfo {
  const char* name;                 // the export's own name, e.g. "vlmContextRender"
  const void* traceHandle = nullptr;  // handle given to the failure record (the first handle argument)
  unsigned options = 0;             // ExportOption bits
};

// ---- Handles -------------------------------------------------------------------------------

inline Node* AsNode(const void* handle) { return static_cast<Node*>(const_cast<void*>(handle)); }

// A set of accepted node kinds.
class Kinds {
 public:
  constexpr Kinds(NodeTypes type) : m_mask(Bit(type)) {}  // NOLINT: one kind converts implicitly
  constexpr Kinds(std::initializer_list<NodeTypes> types) : m_mask(0) {
    for (NodeTypes t : types) {
      m_mask |= Bit(t);
    }
  }
  constexpr bool Contains(NodeTypes type) const { return (m_mask & Bit(type)) != 0; }

 private:
  static constexpr std::uint32_t Bit(NodeTypes t) {
    return static_cast<std::uint32_t>(t) < 32 ? (1u << static_cast<std::uint32_t>(t)) : 0u;
  }
  std::uint32_t m_mask;
};

struct HandleCheck {
  const void* handle;
  Kinds kinds;
  bool optional;
};

// A handle that must not be null and must be one of 'kinds'.
inline HandleCheck Required(const void* handle, Kinds kinds) { return HandleCheck{handle, kinds, false}; }
// A handle that may be null; when it is not, it must be one of 'kinds'.
inline HandleCheck Optional(const void* handle, Kinds kinds) { return HandleCheck{handle, kinds, true}; }

// Every kind of object.
constexpr Kinds kAnyKind{NodeTypes::Context,          NodeTypes::Scene,          NodeTypes::Camera,
                         NodeTypes::Image,            NodeTypes::FrameBuffer,    NodeTypes::Mesh,
                         NodeTypes::Instance,         NodeTypes::PointLight,     NodeTypes::DirectionalLight,
                         NodeTypes::SpotLight,        NodeTypes::EnvironmentLight, NodeTypes::SkyLight,
                         NodeTypes::IESLight,         NodeTypes::MaterialSystem, NodeTypes::MaterialNode,
                         NodeTypes::PostEffect,       NodeTypes::Composite,      NodeTypes::Buffer,
                         NodeTypes::HeteroVolume,     NodeTypes::LUT,            NodeTypes::Curve,
                         NodeTypes::Grid};

// A handle that must not be null, of any kind.
inline HandleCheck RequiredAnyKind(const void* handle) { return HandleCheck{handle, kAnyKind, false}; }
// A handle that may be null, of any kind (only checked for naming a living object).
inline HandleCheck OptionalAnyKind(const void* handle) { return HandleCheck{handle, kAnyKind, true}; }

// All null checks (in argument order), then the check that every non-null handle names a living
// object (LiveObjects.h), then all kind checks (in argument order). Throws HxException
// VLM_ERROR_INVALID_PARAMETER "null object" (no node), "deleted or unknown object" (naming the
// call's first living node, or none) or "invalid argument type" (naming the node). On success
// the first non-null handle becomes the node whose context receives the text of an unexpected
// failure of this export.
void CheckHandles(std::initializer_list<HandleCheck> checks);

// The node behind a handle for a failure an export reports before its handle checks: the node
// when the handle names a living object, else nullptr (nothing behind the handle is read).
Node* NodeIfLive(const void* handle);

// An export that deletes the node it checked calls this after the deletion, so that a later
// unexpected failure of the export does not record its text through the deleted node.
void ForgetFrameNode();

// The context a node belongs to: the node itself for a context, else its key -5 (may be null).
Node* OwningContext(Node* node);

// ---- The active renderer -------------------------------------------------------------------

// A copy of a context's active plug-in, held for the length of an export so that the renderer
// outlives the call even if the active plug-in changes meanwhile.
class ActiveRenderer {
 public:
  explicit ActiveRenderer(SharedRenderer holder) : m_holder(std::move(holder)) {}
  HxRenderer* Get() const { return m_holder->GetRenderer(); }
  HxRenderer* operator->() const { return Get(); }
  const SharedRenderer& Holder() const { return m_holder; }

 private:
  SharedRenderer m_holder;
};

// The active renderer of the context that 'node' belongs to (key 264). Without one (no owning
// context, an empty holder, a holder without renderer) throws HxException 'code' with
// "No active compute API set", naming the context.
ActiveRenderer RequireActiveRenderer(Node* node, vlm_int code = VLM_ERROR_INVALID_PARAMETER,
                                     const char* message = "No active compute API set");

// ---- Tracing -------------------------------------------------------------------------------

namespace trace {
// Tags for arguments that are written by name rather than as plain numbers.
struct Aov { vlm_uint value; };
struct PluginId { vlm_int value; };
struct CameraMode { vlm_uint value; };
struct CompositeType { vlm_uint value; };
struct PostEffectType { vlm_uint value; };
struct GridIndicesTopology { vlm_uint value; };
struct MaterialNodeOp { vlm_uint value; };
struct MaterialNodeType { vlm_uint value; };
struct MaterialInput { vlm_uint value; };
struct ShapeInfo { vlm_uint value; };
struct CreationFlags { vlm_uint value; };
struct Matrix { const float* values; };
struct FloatArray { const float* values; std::size_t count; };
struct IntArray { const vlm_int* values; std::size_t count; };
struct Handle { const void* value; };
}  // namespace trace

void WriteTraceArgument(HxApiTracer& t, const void* handle);
void WriteTraceArgument(HxApiTracer& t, const char* text);
void WriteTraceArgument(HxApiTracer& t, vlm_uint value);
void WriteTraceArgument(HxApiTracer& t, vlm_int value);
void WriteTraceArgument(HxApiTracer& t, float value);
void WriteTraceArgument(HxApiTracer& t, bool value);
void WriteTraceArgument(HxApiTracer& t, std::size_t value);
void WriteTraceArgument(HxApiTracer& t, trace::Aov value);
void WriteTraceArgument(HxApiTracer& t, trace::PluginId value);
void WriteTraceArgument(HxApiTracer& t, trace::CameraMode value);
void WriteTraceArgument(HxApiTracer& t, trace::CompositeType value);
void WriteTraceArgument(HxApiTracer& t, trace::PostEffectType value);
void WriteTraceArgument(HxApiTracer& t, trace::GridIndicesTopology value);
void WriteTraceArgument(HxApiTracer& t, trace::MaterialNodeOp value);
void WriteTraceArgument(HxApiTracer& t, trace::MaterialNodeType value);
void WriteTraceArgument(HxApiTracer& t, trace::MaterialInput value);
void WriteTraceArgument(HxApiTracer& t, trace::ShapeInfo value);
void WriteTraceArgument(HxApiTracer& t, trace::CreationFlags value);
void WriteTraceArgument(HxApiTracer& t, trace::Matrix value);
void WriteTraceArgument(HxApiTracer& t, trace::FloatArray value);
void WriteTraceArgument(HxApiTracer& t, trace::IntArray value);
void WriteTraceArgument(HxApiTracer& t, trace::Handle value);

// Holds the tracer lock for a scope (nothing while tracing is off).
class TracerLock {
 public:
  TracerLock() { HxApiTracer::Instance().Lock(); }
  ~TracerLock() { HxApiTracer::Instance().Unlock(); }
  TracerLock(const TracerLock&) = delete;
  TracerLock& operator=(const TracerLock&) = delete;
};

// An export called from inside another export: records nothing between construction and
// destruction (neither its call nor its failure).
class NestedCall {
 public:
  NestedCall() { HxApiTracer::Instance().BeginNestedCall(); }
  ~NestedCall() { HxApiTracer::Instance().EndNestedCall(); }
  NestedCall(const NestedCall&) = delete;
  NestedCall& operator=(const NestedCall&) = delete;
};

// "status = name(arg, arg, ...);" (as a comment line for kTraceAsComment), under the tracer lock.
template <class... Args>
void TraceCall(const ExportInfo& info, const Args&... args) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  TracerLock lock;
  t.Write("%s", (info.options & kTraceAsComment) != 0 ? "//" : "status = ");
  t.BeginCall(info.name);
  bool first = true;
  ((first ? void(first = false) : t.WriteSeparator(), WriteTraceArgument(t, args)), ...);
  (void)first;
  t.EndCall();
}

// A trace step that an export writes itself, apart from its work: a failure to record never
// fails the call and never leaves the export.
template <class Record>
void RecordSafely(Record&& record) noexcept {
  try {
    record();
  } catch (...) {
  }
}

// ---- The error exit ------------------------------------------------------------------------

namespace detail {

// The node of the running export whose context receives the text of an unexpected failure
// (set by CheckHandles). Saved and restored around nested exports.
class FrameScope {
 public:
  FrameScope();
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Node* m_saved;
};

vlm_int OnHxException(const ExportInfo& info, const HxException& e) noexcept;
// Any failure that has no status of its own: VLM_ERROR_INTERNAL_ERROR, its text recorded as the
// last error of the export's context (when its handles were valid) and traced.
vlm_int OnUnexpected(const ExportInfo& info, const char* what) noexcept;

}  // namespace detail

// Runs 'body' inside the error exit. Never lets an exception out.
template <class Body>
vlm_int Guard(const ExportInfo& info, Body&& body) noexcept {
  detail::FrameScope scope;
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return VLM_SUCCESS;
    } else {
      return static_cast<vlm_int>(body());
    }
  } catch (const HxException& e) {
    return detail::OnHxException(info, e);
  } catch (const HalvexSG::property_not_found_error& e) {
    if ((info.options & kPropertyErrorsAsStatus) != 0) {
      return VLM_ERROR_INVALID_PARAMETER;
    }
    return detail::OnUnexpected(info, e.what());
  } catch (const HalvexSG::property_type_error& e) {
    if ((info.options & kPropertyErrorsAsStatus) != 0) {
      return VLM_ERROR_INVALID_PARAMETER_TYPE;
    }
    return detail::OnUnexpected(info, e.what());
  } catch (const std::bad_typeid&) {
    // A typed read of a property that holds another value type.
    if ((info.options & kPropertyErrorsAsStatus) != 0) {
      return VLM_ERROR_INVALID_PARAMETER_TYPE;
    }
    return detail::OnUnexpected(info, "Property read with another type");
  } catch (const std::exception& e) {
    return detail::OnUnexpected(info, e.what());
  } catch (...) {
    return detail::OnUnexpected(info, "Unknown exception");
  }
}

// The whole frame: trace step, then 'body' inside the error exit.
template <class Body, class... Args>
vlm_int RunExport(const ExportInfo& info, Body&& body, const Args&... traceArgs) noexcept {
  if ((info.options & kNoTraceStep) == 0) {
    RecordSafely([&] { TraceCall(info, traceArgs...); });
  }
  return Guard(info, std::forward<Body>(body));
}

}  // namespace vlm
