// Frame-buffer exports: clearing, saving and reading texels are requests to the active renderer
// of the frame buffer's context; format, size and name are read from the node.

#include <cstdint>

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"

namespace {

using Key = HalvexSG::PropertyKey;

// Serves the frame-buffer exports, each of which checks the handle first and then works on its
// node. Clearing, saving, the texel data and the native handle go to the active renderer, so they
// fail when there is none, while format, description and name need only the node. The information
// query first works out the size of the answer and then writes it, switching on the same key both
// times.
constexpr Key kFormat = VLM_FRAMEBUFFER_FORMAT;
constexpr Key kDesc = VLM_FRAMEBUFFER_DESC;
constexpr Key kData = VLM_FRAMEBUFFER_DATA;
constexpr Key kNativeHandle = VLM_FRAMEBUFFER_NATIVE_HANDLE;

// Gives the missing-renderer case one error code for all callers. They use the result as a
// temporary, which lives until the call made through it has returned.
vlm::ActiveRenderer RequireRenderer(vlm::Node* frameBuffer) {
  return vlm::RequireActiveRenderer(frameBuffer, VLM_ERROR_INVALID_OBJECT);
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmFrameBufferClear(vlm_framebuffer framebuffer) {
  return vlm::RunExport(
      {"vlmFrameBufferClear", framebuffer},
      [&] {
        vlm::CheckHandles({vlm::Required(framebuffer, NodeTypes::FrameBuffer)});
        vlm::Node* node = vlm::AsNode(framebuffer);
        RequireRenderer(node)->FrameBufferClear(node);
      },
      framebuffer);
}

VLM_API vlm_int vlmFrameBufferSaveToFile(vlm_framebuffer framebuffer, const vlm_char* path) {
  return vlm::RunExport(
      {"vlmFrameBufferSaveToFile", framebuffer},
      [&] {
        vlm::CheckHandles({vlm::Required(framebuffer, NodeTypes::FrameBuffer)});
        vlm::Node* node = vlm::AsNode(framebuffer);
        // A null path is refused before the renderer is looked up, so it is reported even when no
        // renderer is active.
        vlm::CheckNotNull(path, node);
        RequireRenderer(node)->FrameBufferSaveToFile(node, path);
      },
      framebuffer, path);
}

VLM_API vlm_int vlmFrameBufferGetInfo(vlm_framebuffer framebuffer, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret) {
  return vlm::RunExport(
      {"vlmFrameBufferGetInfo", framebuffer, vlm::kPropertyErrorsAsStatus | vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(framebuffer, NodeTypes::FrameBuffer)});
        vlm::Node* node = vlm::AsNode(framebuffer);

        std::uint64_t count = 0;
        switch (info) {
          case kFormat:
          case kDesc:
            count = node->GetPropertySize(info);
            break;
          case kData: {
            const _vlm_image_format& format = node->GetProperty<_vlm_image_format>(kFormat);
            const _vlm_framebuffer_desc& desc = node->GetProperty<_vlm_framebuffer_desc>(kDesc);
            // Width x height x texel bytes can exceed 64 bits for absurd descriptions: refuse those.
            const std::uint64_t texels = static_cast<std::uint64_t>(desc.fb_width) * desc.fb_height;
            const std::uint64_t texelBytes = HalvexSG::GetTexelByteSize(format.type, format.num_components);
            // The zero test keeps the division valid. A format with no texel size passes and gives
            // a count of 0.
            if (texelBytes != 0 && texels > UINT64_MAX / texelBytes) {
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid framebuffer size", node);
            }
            count = texels * texelBytes;
            break;
          }
          case kNativeHandle:
            // The size comes from the renderer too, so even asking how large the handle is needs
            // an active one.
            count = RequireRenderer(node)->GetObjectInfoSize(node, info);
            break;
          case HxKey::ObjectName:
            count = vlm::ObjectNameSize(node);
            break;
          default:
            // Unknown keys stop here, so the writer below never sees them.
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid framebuffer info requested", node);
        }

        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case kFormat:
              vlm::WriteStoredValue<_vlm_image_format>(out, node, info);
              break;
            case kDesc:
              vlm::WriteStoredValue<_vlm_framebuffer_desc>(out, node, info);
              break;
            case kData: {
              const vlm_uint type = node->GetProperty<_vlm_image_format>(kFormat).type;
              // Only full and half floats can be read back. The type is tested here and not in the
              // size step, which works out a count for other types as well.
              if (type != VLM_COMPONENT_TYPE_FLOAT32 && type != VLM_COMPONENT_TYPE_FLOAT16) {
                VLM_THROW(VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "OrvellFrameBuffer: Unsupported framebuffer format",
                          node);
              }
              RequireRenderer(node)->FrameBufferGetData(node, out);
              break;
            }
            case kNativeHandle:
              RequireRenderer(node)->GetObjectInfo(node, info, out);
              break;
            // Only the object name is left for this branch, since the size step let through no
            // other key without a case above. A key added there needs its own case here, or the
            // name would be written in its place.
            default:
              vlm::WriteObjectName(out, node);
              break;
          }
        });
      },
      framebuffer);
}

}  // extern "C"
