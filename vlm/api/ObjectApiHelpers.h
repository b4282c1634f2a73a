#pragma once

// Helpers of the object exports (cameras, lights, shapes, curves, scenes, frame buffers, post
// effects, composites, volumes and grids): the one-value, link and transform setters, the checks of
// transform and vector arguments, and the size protocol of the information queries.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "LinkIndex.h"
#include "model/ObjectDeletion.h"

namespace vlm {

// An export that stores one value under one key of a node of one of 'kinds': the frame's trace
// step (the handle, then 'traceArgs'), the handle checks, then the typed write, which notifies.
template <class T, class... TraceArgs>
vlm_int StoreValueExport(const char* exportName, void* handle, Kinds kinds, HalvexSG::PropertyKey key, T value,
                         const TraceArgs&... traceArgs) {
  return RunExport(
      {exportName, handle},
      [&] {
        CheckHandles({Required(handle, kinds)});
        AsNode(handle)->SetProperty<T>(key, std::move(value));
      },
      handle, traceArgs...);
}

// An export that stores a link from a node of one of 'kinds' to 'target' (null, or a node of one
// of 'targetKinds', of the same context unless 'acrossContexts') under 'key': the trace step (the
// handle, then 'traceArgs'), both handle checks together, then the write, which notifies.
template <class... TraceArgs>
vlm_int StoreLinkExport(const char* exportName, void* handle, Kinds kinds, HalvexSG::PropertyKey key, void* target,
                        Kinds targetKinds, bool acrossContexts, const TraceArgs&... traceArgs) {
  return RunExport(
      {exportName, handle},
      [&] {
        CheckHandles({Required(handle, kinds), Optional(target, targetKinds)});
        if (!acrossContexts) {
          CheckSameContext(AsNode(handle), AsNode(target));
        }
        StoreLink(AsNode(handle), key, AsNode(target));
      },
      handle, traceArgs...);
}

// The place of a further handle check in a shared export frame whose export has no further
// handle: a null optional handle, which checks nothing.
inline HandleCheck NoFurtherHandle() { return Optional(nullptr, NodeTypes::Context); }

// Refuses a null argument array: VLM_ERROR_INVALID_PARAMETER "null argument".
inline void CheckNotNull(const void* argument, Node* node) {
  if (argument == nullptr) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", node);
  }
}

// Looks at the values in order and refuses the first that is not finite: VLM_ERROR_INVALID_PARAMETER
// with "NAN float" or "Infinite float".
inline void CheckFinite(const float* values, std::size_t count, Node* node) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::isnan(values[i])) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "NAN float", node);
    }
    if (std::isinf(values[i])) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Infinite float", node);
    }
  }
}

// Refuses a NaN among the values: VLM_ERROR_INVALID_PARAMETER "NAN float". Infinities pass.
inline void CheckNotNan(std::initializer_list<float> values, Node* node) {
  for (float v : values) {
    if (std::isnan(v)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "NAN float", node);
    }
  }
}

// The transform argument of a transform setter: 16 finite floats in row order, transposed when
// 'transpose' is non-zero. A null array or a value that is not finite is refused (see above).
inline VelkorLumetra::matrix ReadTransformArgument(const float* values, vlm_int transpose, Node* node) {
  CheckNotNull(values, node);
  CheckFinite(values, 16, node);
  VelkorLumetra::matrix m = VelkorLumetra::matrix::FromRows(values);
  return transpose != 0 ? VelkorLumetra::transpose(m) : m;
}

// An export that stores the transform argument (see above) under 'key' of a node of one of
// 'kinds'; traced as the handle, the transpose flag and the 16 floats.
inline vlm_int StoreTransformExport(const char* exportName, void* handle, Kinds kinds, HalvexSG::PropertyKey key,
                                    vlm_int transpose, const float* transform) {
  return RunExport(
      {exportName, handle},
      [&] {
        CheckHandles({Required(handle, kinds)});
        Node* node = AsNode(handle);
        node->SetProperty<VelkorLumetra::matrix>(key, ReadTransformArgument(transform, transpose, node));
      },
      handle, transpose != 0, trace::Matrix{transform});
}

// The information-query protocol once the byte count of the answer is known. With 'data', a 'size'
// below the count fails with VLM_ERROR_INVALID_PARAMETER and 'tooSmallMessage' (naming 'node'),
// otherwise 'write' fills 'data'; then the count goes to 'sizeRet' when given. 'write' reads
// everything it needs before it writes, so a failed query writes neither 'data' nor 'sizeRet'.
template <class Write>
void AnswerInfo(Node* node, std::uint64_t count, std::size_t size, void* data, std::size_t* sizeRet, Write&& write,
                const char* tooSmallMessage = "") {
  if (data != nullptr) {
    if (size < count) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, tooSmallMessage, node);
    }
    write(static_cast<unsigned char*>(data));
  }
  if (sizeRet != nullptr) {
    *sizeRet = static_cast<std::size_t>(count);
  }
}

// Copies a value of type T into 'data' (sizeof(T) bytes).
template <class T>
void WriteValue(unsigned char* data, const T& value) {
  std::memcpy(data, &value, sizeof(T));
}

// Copies the stored value of 'key', read as T, into 'data'.
template <class T>
void WriteStoredValue(unsigned char* data, Node* node, HalvexSG::PropertyKey key) {
  WriteValue<T>(data, node->GetProperty<T>(key));
}

// The object name (key 0x777777) and its byte count with the terminating zero.
inline const std::string& ObjectName(Node* node) { return node->GetProperty<std::string>(HxKey::ObjectName); }
inline std::uint64_t ObjectNameSize(Node* node) { return ObjectName(node).size() + 1; }
inline void WriteObjectName(unsigned char* data, Node* node) {
  const std::string& name = ObjectName(node);
  std::memcpy(data, name.c_str(), name.size() + 1);
}

// The information query of the object name, answered whole.
inline void AnswerObjectName(Node* node, std::size_t size, void* data, std::size_t* sizeRet) {
  AnswerInfo(node, ObjectNameSize(node), size, data, sizeRet, [&](unsigned char* out) { WriteObjectName(out, node); });
}

// The byte count of a key answered as it is stored: the object name with its terminating zero,
// any other key its stored size (a key the node lacks fails here, as a property error).
inline std::uint64_t StoredInfoSize(Node* node, HalvexSG::PropertyKey key) {
  return key == HxKey::ObjectName ? ObjectNameSize(node) : node->GetPropertySize(key);
}

// Bytes of one entry of a grid's index list by its topology (VLM_GRID_INDICES_TOPOLOGY_*); 0 for
// a topology outside the four.
inline std::uint64_t GridIndexEntryBytes(vlm_uint topology) {
  switch (topology) {
    case VLM_GRID_INDICES_TOPOLOGY_I_U64:
    case VLM_GRID_INDICES_TOPOLOGY_I_S64:
      return 8;
    case VLM_GRID_INDICES_TOPOLOGY_XYZ_U32:
    case VLM_GRID_INDICES_TOPOLOGY_XYZ_S32:
      return 12;
    default:
      return 0;
  }
}

// "//name(" [handle ","] ");": a query written as a comment, so that the replay does not run it.
inline void TraceQueryComment(const char* prefix, const char* exportName, const void* handle,
                              bool withHandle) noexcept {
  RecordSafely([&] {
    HxApiTracer& t = HxApiTracer::Instance();
    if (!t.IsActive()) {
      return;
    }
    TracerLock lock;
    t.Write("%s", prefix);
    t.BeginCall(exportName);
    if (withHandle) {
      t.WriteHandle(handle);
      t.WriteSeparator();
    }
    t.EndCall();
  });
}

}  // namespace vlm
