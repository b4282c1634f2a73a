// Buffer exports: the information query of a buffer's descriptor and data.

#include <cstdint>
#include <cstring>

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"

namespace vlm {
namespace {

// Answers size and content queries on a buffer. The exported call writes a trace comment, then
// runs the query inside RunExport; the query checks the handle, measures the property and passes a
// byte count with a writer to AnswerInfo. The size of the data is worked out from the stored
// descriptor, so the descriptor decides how many bytes are copied.
void BufferGetInfo(vlm_buffer buffer, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(buffer, NodeTypes::Buffer)});
  Node* node = AsNode(buffer);
  std::uint64_t needed = node->GetPropertySize(key);  // a key the buffer lacks fails here
  switch (key) {
    case VLM_BUFFER_DESC:
      AnswerInfo(node, sizeof(_vlm_buffer_desc), size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<_vlm_buffer_desc>(out, node, key); });
      return;
    case VLM_BUFFER_DATA: {
      const _vlm_buffer_desc& desc = node->GetProperty<_vlm_buffer_desc>(VLM_BUFFER_DESC);
      // The factor of four bytes below holds for these two types, so other element types are
      // refused before it is used.
      if (desc.element_type != VLM_BUFFER_ELEMENT_TYPE_INT32 && desc.element_type != VLM_BUFFER_ELEMENT_TYPE_FLOAT32) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid element_type", node);
      }
      // Four bytes per channel; 64-bit, as the buffer was sized when it was made.
      needed = std::uint64_t(desc.nb_element) * desc.element_channel_size * 4u;
      // Where size_t has 32 bits, the cast in the memcpy would cut a larger count short.
      if (needed > std::numeric_limits<std::size_t>::max()) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer info requested", node);
      }
      AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) {
        const SharedBytes& bytes = node->GetProperty<SharedBytes>(key);
        // 16 elements of 4 channels give 16 * 4 * 4 = 256 bytes; a product of 0 copies nothing and
        // needs no storage.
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
      // The refusal sits in the writer, so it is raised when AnswerInfo calls for the bytes.
      AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char*) {
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer info requested", node);
      });
      return;
  }
}

}  // namespace
}  // namespace vlm

extern "C" {

VLM_API vlm_int vlmBufferGetInfo(vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data,
                                 size_t* size_ret) {
  vlm::TraceQueryComment("//", "vlmBufferGetInfo", buffer, false);
  return vlm::RunExport({"vlmBufferGetInfo", buffer, vlm::kNoTraceStep | vlm::kPropertyErrorsAsStatus},
                   [&] { vlm::BufferGetInfo(buffer, buffer_info, size, data, size_ret); });
}

}  // extern "C"
