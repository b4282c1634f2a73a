/*
 * Implements the checks and error exits that the Guard and RunExport templates rely on. A
 * per-thread frame node links them: FrameScope clears it on entry, CheckHandles sets it once all
 * handles pass, and OnUnexpected uses it to find the context that receives the failure text.
 * OnHxException does not use it; it traces against the handle in ExportInfo, if that is still
 * living.
 */
#include "ExportFrame.h"

#include "LiveObjects.h"

namespace vlm {

namespace {

// Thread-local, so exports running at once on different threads cannot record failures through
// each other's nodes.
thread_local Node* t_frameNode = nullptr;

}  // namespace

void CheckHandles(std::initializer_list<HandleCheck> checks) {
  for (const HandleCheck& check : checks) {
    if (check.handle == nullptr && !check.optional) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
    }
  }
  // Nothing behind a handle is read before every handle is known to name a living object. The
  // refusal names the first living node of the call (its context records the text), if any.
  Node* first = nullptr;
  // The throw waits until the loop ends, so a living node after a dead one is still found: for
  // (dead, A, B) the refusal names A.
  bool unknown = false;
  for (const HandleCheck& check : checks) {
    if (check.handle == nullptr) {
      continue;
    }
    if (!IsLiveObject(check.handle)) {
      unknown = true;
    } else if (first == nullptr) {
      first = AsNode(check.handle);
    }
  }
  if (unknown) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "deleted or unknown object", first);
  }
  first = nullptr;
  for (const HandleCheck& check : checks) {
    if (check.handle == nullptr) {
      continue;
    }
    // GetType reads the object, so this loop may run only after the one above has found every
    // non-null handle living.
    Node* node = AsNode(check.handle);
    if (!check.kinds.Contains(node->GetType())) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid argument type", node);
    }
    if (first == nullptr) {
      first = node;
    }
  }
  // When every handle is an omitted optional one, the node set by an earlier check in the same
  // export stays.
  if (first != nullptr) {
    t_frameNode = first;
  }
}

void ForgetFrameNode() { t_frameNode = nullptr; }

Node* NodeIfLive(const void* handle) { return IsLiveObject(handle) ? AsNode(handle) : nullptr; }

Node* OwningContext(Node* node) {
  if (node == nullptr) {
    return nullptr;
  }
  if (node->GetType() == NodeTypes::Context) {
    return node;
  }
  // Any node but a context keeps its owner as a plain pointer, which can be null; callers must
  // test the result.
  return node->GetProperty<NodeRef>(HxKey::Context);
}

ActiveRenderer RequireActiveRenderer(Node* node, vlm_int code, const char* message) {
  Node* context = OwningContext(node);
  if (context == nullptr) {
    VLM_THROW(code, message, nullptr);
  }
  // Copied rather than referenced: the returned ActiveRenderer shares ownership, so replacing key
  // 264 during the export does not destroy the renderer in use.
  SharedRenderer holder = context->GetProperty<SharedRenderer>(HxKey::ActivePlugin);
  if (!holder || holder->GetRenderer() == nullptr) {
    VLM_THROW(code, message, context);
  }
  return ActiveRenderer(std::move(holder));
}

// TraceCall picks among these overloads by the static type of each argument. The trace tags exist
// because a plain vlm_uint would go to WriteUInt; wrapped in trace::Aov, the same number goes to
// WriteAov.
void WriteTraceArgument(HxApiTracer& t, const void* handle) { t.WriteHandle(handle); }
void WriteTraceArgument(HxApiTracer& t, const char* text) { t.WriteString(text); }
void WriteTraceArgument(HxApiTracer& t, vlm_uint value) { t.WriteUInt(value); }
void WriteTraceArgument(HxApiTracer& t, vlm_int value) { t.WriteInt(value); }
void WriteTraceArgument(HxApiTracer& t, float value) { t.WriteFloat(value); }
void WriteTraceArgument(HxApiTracer& t, bool value) { t.WriteBool(value); }
void WriteTraceArgument(HxApiTracer& t, std::size_t value) { t.WriteSizeT(value); }
void WriteTraceArgument(HxApiTracer& t, trace::Aov value) { t.WriteAov(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::PluginId value) { t.WritePluginId(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::CameraMode value) { t.WriteCameraMode(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::CompositeType value) { t.WriteCompositeType(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::PostEffectType value) { t.WritePostEffectType(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::GridIndicesTopology value) {
  t.WriteGridIndicesTopology(value.value);
}
void WriteTraceArgument(HxApiTracer& t, trace::MaterialNodeOp value) { t.WriteMaterialNodeOp(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::MaterialNodeType value) { t.WriteMaterialNodeType(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::MaterialInput value) { t.WriteMaterialInput(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::ShapeInfo value) { t.WriteShapeInfo(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::CreationFlags value) { t.WriteCreationFlags(value.value); }
void WriteTraceArgument(HxApiTracer& t, trace::Matrix value) { t.WriteMatrixArgument(value.values); }
// Each overload takes one traced argument, so the tag carries the pointer and its length together.
void WriteTraceArgument(HxApiTracer& t, trace::FloatArray value) {
  t.WriteFloatArrayArgument(value.values, value.count);
}
void WriteTraceArgument(HxApiTracer& t, trace::IntArray value) { t.WriteIntArrayArgument(value.values, value.count); }
void WriteTraceArgument(HxApiTracer& t, trace::Handle value) { t.WriteHandle(value.value); }

namespace detail {

// With an outer export on node A, a nested one starts from null, so if it fails before its own
// handle checks nothing is recorded through A. The destructor then puts A back for the rest of the
// outer call.
FrameScope::FrameScope() : m_saved(t_frameNode) { t_frameNode = nullptr; }

FrameScope::~FrameScope() { t_frameNode = m_saved; }

vlm_int OnHxException(const ExportInfo& info, const HxException& e) noexcept {
  // Read before the try block, so a failure while tracing cannot change the status returned.
  const vlm_int code = e.GetErrorCode();
  try {
    TracerLock lock;
    // The handle may be the deleted or unknown object the export refused: read only a living one.
    Node* node = IsLiveObject(info.traceHandle) ? AsNode(info.traceHandle) : nullptr;
    HxApiTracer::Instance().TraceError(node, info.name, code);
  } catch (...) {
  }
  return code;
}

vlm_int OnUnexpected(const ExportInfo& info, const char* what) noexcept {
  const char* text = what != nullptr ? what : "";
  // Still the failing export's node: Guard declares its FrameScope outside the try block, so the
  // scope is not yet restored when the handler calls this. Null if no handle check passed or
  // ForgetFrameNode was called.
  Node* node = t_frameNode;
  try {
    // Constructing the exception for the node records its text in the node's context.
    HxException record(__FILE__, __LINE__, VLM_ERROR_INTERNAL_ERROR, text, node);
    (void)record;
  } catch (...) {
    // The record itself failed (a context's listeners refused the text); the status stands.
  }
  // A separate try block, so the failure is traced even when recording its text threw.
  try {
    TracerLock lock;
    HxApiTracer::Instance().TraceError(node, info.name, VLM_ERROR_INTERNAL_ERROR);
  } catch (...) {
  }
  return VLM_ERROR_INTERNAL_ERROR;
}

}  // namespace detail

}  // namespace vlm
