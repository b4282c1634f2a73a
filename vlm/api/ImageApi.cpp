// Images: creation from a file through the context's image cache, information queries (texels
// read back through the renderer) and the sampling settings.

#include <Vlm/VelkorLumetra.h>

#include <string>
#include <utility>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "cache/HxImageCache.h"
#include "model/CheckedSize.h"
#include "model/CreationExport.h"
#include "model/ObjectCreation.h"

using vlm::Node;

namespace {

// The bytes the renderer writes for an image's texels: one row every row pitch of the stored
// descriptor (a packed row when the pitch is 0); images deeper than one slice it refuses.
bool TexelWriteExtent(const _vlm_image_format& format, const _vlm_image_desc& desc, std::uint64_t& extent) {
  // Works on a copy cut down to height 1 and depth 0, so PackedImageByteSize gives the bytes of a
  // single row while the caller's descriptor stays as it was.
  _vlm_image_desc row = desc;
  row.image_height = 1;
  row.image_depth = 0;
  std::uint64_t packedRow = 0;
  if (!vlm::PackedImageByteSize(format, row, packedRow)) {
    return false;
  }
  // Without rows, or with rows of no bytes, there is nothing to write: the extent is 0, which fits
  // any buffer, and this counts as success rather than failure.
  if (desc.image_height == 0 || packedRow == 0) {
    extent = 0;
    return true;
  }
  // A packed row of 12 bytes with a stored pitch of 16 gives a stride of 16; with a stored pitch
  // of 0 the stride is 12. The packed row size goes on separately, because padding between rows is
  // not part of a row's own bytes.
  const std::uint64_t pitch = desc.image_row_pitch != 0 ? desc.image_row_pitch : packedRow;
  return vlm::CheckedExtent(pitch, desc.image_height, packedRow, extent);
}

// The common body of the four sampling setters below. T is the type the value is stored as, and it
// has to be the type vlmImageGetInfo reads under the same key. The traced argument is separate, so
// that the record can show a constant's name while the node holds the number.
template <class T, class Traced>
vlm_int SetImageProperty(const char* name, vlm_image image, HalvexSG::PropertyKey key, T value, Traced traced) {
  return vlm::StoreValueExport(name, image, NodeTypes::Image, key, std::move(value), traced);
}

}  // namespace

namespace vlm::trace {
// Wrap and filter modes are recorded by their constant names.
struct ImageWrap {
  // The number as the caller passed it, not yet matched against the known modes.
  vlm_uint value;
};
// Wrap and filter are both plain vlm_uint values, so it takes two distinct types for overload
// resolution to pick the right name table in WriteTraceArgument.
struct ImageFilter {
  vlm_uint value;
};

void WriteTraceArgument(HxApiTracer& t, ImageWrap wrap) {
  switch (wrap.value) {
    case VLM_IMAGE_WRAP_TYPE_REPEAT:
      t.Write("VLM_IMAGE_WRAP_TYPE_REPEAT");
      break;
    case VLM_IMAGE_WRAP_TYPE_MIRRORED_REPEAT:
      t.Write("VLM_IMAGE_WRAP_TYPE_MIRRORED_REPEAT");
      break;
    case VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE:
      t.Write("VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE");
      break;
    case VLM_IMAGE_WRAP_TYPE_CLAMP_ZERO:
      t.Write("VLM_IMAGE_WRAP_TYPE_CLAMP_ZERO");
      break;
    case VLM_IMAGE_WRAP_TYPE_CLAMP_ONE:
      t.Write("VLM_IMAGE_WRAP_TYPE_CLAMP_ONE");
      break;
    // A value without a name here is recorded as its number, so the trace still shows what the
    // caller passed.
    default:
      t.WriteUInt(wrap.value);
      break;
  }
}

// Declared in the namespace of ImageFilter, so argument-dependent lookup finds this overload from
// tracing templates in other namespaces.
void WriteTraceArgument(HxApiTracer& t, ImageFilter filter) {
  switch (filter.value) {
    case VLM_IMAGE_FILTER_TYPE_NEAREST:
      t.Write("VLM_IMAGE_FILTER_TYPE_NEAREST");
      break;
    case VLM_IMAGE_FILTER_TYPE_LINEAR:
      t.Write("VLM_IMAGE_FILTER_TYPE_LINEAR");
      break;
    default:
      t.WriteUInt(filter.value);
      break;
  }
}
}  // namespace vlm::trace

extern "C" {

// Loads the texels through the context's image cache, makes an image node of them and records the
// creation. The out handle is cleared before the guarded part, so a caller sees null after a
// failure instead of an old handle.
VLM_API vlm_int vlmContextCreateImageFromFile(vlm_context context, const vlm_char* path, vlm_image* out_image) {
  if (out_image != nullptr) {
    *out_image = nullptr;
  }
  const char* const name = "vlmContextCreateImageFromFile";
  return vlm::Guard({name, context}, [&] {
    // Taken before the first write and held to the end of the lambda, so the path comment and the
    // creation record below are written under one lock.
    vlm::TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    if (t.IsActive()) {
      // The caller's path is recorded before the checks, so a call that is then refused still
      // leaves it in the trace.
      t.Write("//ImageFromFile creation : original path : ");
      t.WriteString(path);
      t.Write("\r\n");
      t.Flush();
    }
    // Must come before contextNode is used, both for reading the cache and as the object the
    // errors below are reported on.
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    if (path == nullptr || out_image == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    const vlm::SharedImageCache cache = contextNode->GetProperty<vlm::SharedImageCache>(HxKey::ImageCache);
    if (!cache) {
      VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "No image cache", contextNode);
    }
    CachedImage image = cache->GetImage(contextNode, path);
    std::uint64_t byteSize = 0;
    // The size follows from the format and descriptor the cache returned. A combination that has
    // no valid size is refused before a node exists.
    if (!vlm::PackedImageByteSize(image.format, image.desc, byteSize)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid image size", contextNode);
    }
    // The texels are moved into the node, so image.texels must not be read after this call.
    Node* node = vlm::CreateImageNode(vlm::ReadCreationContext(contextNode), image.format, image.desc,
                                      std::move(image.texels), byteSize);
    // The image takes the path as the caller wrote it for its object name, not the path of the
    // traced copy.
    node->SetProperty<std::string>(HxKey::ObjectName, path);
    if (t.IsActive()) {
      // The record names the copied data file instead of the original. It is written after the
      // creation because it needs the new node, and the string must stay alive while its c_str()
      // is in use.
      const std::string copy = t.CopyDataFile(path);
      vlm::TraceCreationCall(name, vlm::kCreatedImage, node, context, copy.c_str());
    }
    *out_image = node;
  });
}

VLM_API vlm_int vlmImageGetInfo(vlm_image image, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmImageGetInfo", image, vlm::kTraceAsComment | vlm::kPropertyErrorsAsStatus},
      [&] {
        vlm::CheckHandles({vlm::Required(image, NodeTypes::Image)});
        Node* node = vlm::AsNode(image);
        std::uint64_t needed = 0;
        switch (info) {
          case VLM_IMAGE_DATA:
            // The size of the texels is a stored property, so finding it needs no renderer; only
            // writing the texels does.
            needed = node->GetProperty<vlm::UInt64>(VLM_IMAGE_DATA_SIZE);
            break;
          case VLM_IMAGE_DATA_SIZE:
            needed = 8;
            break;
          default:
            // A key that the node stores but the writer below does not list gets its size here and
            // is refused in the writer's default case.
            needed = vlm::StoredInfoSize(node, info);
            break;
        }
        // Each case must read the type its property was stored with: wrap and filter as unsigned
        // int, gamma as float, the mipmap switch as int, just as the setters at the end of the
        // file store them.
        vlm::AnswerInfo(node, needed, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case VLM_IMAGE_FORMAT:
              vlm::WriteStoredValue<_vlm_image_format>(out, node, info);
              break;
            case VLM_IMAGE_DESC:
              vlm::WriteStoredValue<_vlm_image_desc>(out, node, info);
              break;
            case VLM_IMAGE_DATA_SIZE:
              vlm::WriteStoredValue<vlm::UInt64>(out, node, info);
              break;
            case VLM_IMAGE_WRAP:
            case VLM_IMAGE_FILTER:
              vlm::WriteStoredValue<unsigned int>(out, node, info);
              break;
            case VLM_IMAGE_GAMMA:
              vlm::WriteStoredValue<float>(out, node, info);
              break;
            case VLM_IMAGE_MIPMAP_ENABLED:
              vlm::WriteStoredValue<int>(out, node, info);
              break;
            case VLM_OBJECT_NAME:
              vlm::WriteObjectName(out, node);
              break;
            case VLM_IMAGE_DATA: {
              // The texels are read back through the renderer, so the image needs an owning
              // context first and then an active renderer. Both failures are answered as an
              // invalid parameter.
              if (vlm::OwningContext(node) == nullptr) {
                VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "no ctx", node);
              }
              vlm::ActiveRenderer renderer =
                  vlm::RequireActiveRenderer(node, VLM_ERROR_INVALID_PARAMETER, "no renderer");
              // The renderer writes rows at the stored pitch: never let that pass the caller's buffer.
              std::uint64_t extent = 0;
              // ImageGetData is given no buffer size, so this is the last place to hold it back.
              // The stored data size alone does not settle it, since padded rows can reach further
              // than the texels themselves. An extent that cannot be computed is refused too.
              if (!TexelWriteExtent(node->GetProperty<_vlm_image_format>(VLM_IMAGE_FORMAT),
                                    node->GetProperty<_vlm_image_desc>(VLM_IMAGE_DESC), extent) ||
                  extent > size) {
                VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
              }
              renderer->ImageGetData(node, out);
              break;
            }
            default:
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid image info requested", node);
          }
        });
      },
      image, info, size);
}

// Stored as a number, but traced through ImageWrap so that the record shows the constant's name.
VLM_API vlm_int vlmImageSetWrap(vlm_image image, vlm_uint type) {
  return SetImageProperty<unsigned int>("vlmImageSetWrap", image, VLM_IMAGE_WRAP, type, vlm::trace::ImageWrap{type});
}

VLM_API vlm_int vlmImageSetFilter(vlm_image image, vlm_uint type) {
  return SetImageProperty<unsigned int>("vlmImageSetFilter", image, VLM_IMAGE_FILTER, type,
                                        vlm::trace::ImageFilter{type});
}

VLM_API vlm_int vlmImageSetGamma(vlm_image image, vlm_float gamma) {
  return SetImageProperty<float>("vlmImageSetGamma", image, VLM_IMAGE_GAMMA, gamma, gamma);
}

// Kept as the caller's int, not reduced to 0 or 1, and read back as an int by vlmImageGetInfo.
VLM_API vlm_int vlmImageSetMipmapEnabled(vlm_image image, vlm_int enabled) {
  return SetImageProperty<int>("vlmImageSetMipmapEnabled", image, VLM_IMAGE_MIPMAP_ENABLED, enabled, enabled);
}

}  // extern "C"
