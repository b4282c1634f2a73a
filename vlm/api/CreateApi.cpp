// The context exports that create objects: scenes, cameras, lights, heterogeneous volumes,
// material systems, instances, composites, post effects, LUTs, buffers, images from memory and
// frame buffers. Every object is a node of the context's scene graph, announced to the engine
// once, complete; the caller's memory is copied and never kept.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <Vlm/Math/mathutils.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "material/MaterialNodes.h"
#include "model/CheckedSize.h"
#include "model/CreationExport.h"
#include "LinkIndex.h"
#include "model/ObjectCreation.h"
#include "model/ObjectDeletion.h"

using vlm::CreationContext;
using vlm::Node;

namespace {

// Creation of a kind whose node holds nothing but its defaults and the creation keys.
vlm_int CreatePlain(const char* exportName, const char* comment, const vlm::CreatedKind& kind, NodeTypes type,
                    vlm_context context, void** out) {
  return vlm::CreationExport(exportName, comment, kind, context, out, [&](Node* contextNode) {
    return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), type);
  });
}

// The inputs of a composite type, all added (a composite's defaults hold none).
void AddCompositeInputs(Node* node, vlm_uint type) {
  auto nodeInput = [&](HalvexSG::PropertyKey key) { node->AddProperty<vlm::NodeRef>(key, nullptr); };
  switch (type) {
    case VLM_COMPOSITE_ARITHMETIC:
      nodeInput(9);
      nodeInput(10);
      node->AddProperty<unsigned int>(11, 0u);
      break;
    case VLM_COMPOSITE_LERP_VALUE:
      nodeInput(6);
      nodeInput(7);
      nodeInput(8);
      break;
    case VLM_COMPOSITE_NORMALIZE:
      nodeInput(3);
      node->AddProperty<unsigned int>(4, 0u);
      break;
    case VLM_COMPOSITE_GAMMA_CORRECTION:
      nodeInput(12);
      break;
    case VLM_COMPOSITE_FRAMEBUFFER:
      nodeInput(2);
      break;
    case VLM_COMPOSITE_CONSTANT:
      node->AddProperty<VelkorLumetra::float3>(5, VelkorLumetra::float3(0.0f, 0.0f, 0.0f, 0.0f));
      break;
    case VLM_COMPOSITE_LUT:
      nodeInput(13);
      nodeInput(14);
      break;
    default:
      break;  // no inputs
  }
}

// The parameters of a post-effect type, all added; a type above the last one is refused.
void AddPostEffectParameters(Node* node, vlm_uint type, Node* context) {
  if (type > VLM_POST_EFFECT_BLOOM) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid material type", context);
  }
  switch (type) {
    case VLM_POST_EFFECT_WHITE_BALANCE:
      node->AddProperty<unsigned int>(4, 1u);      // "colorspace"
      node->AddProperty<float>(5, 6500.0f);        // "colortemp"
      break;
    case VLM_POST_EFFECT_SIMPLE_TONEMAP:
      node->AddProperty<float>(6, 0.0f);           // "exposure"
      node->AddProperty<float>(7, 1.0f);           // "contrast"
      node->AddProperty<unsigned int>(8, 0u);      // "tonemap"
      break;
    case VLM_POST_EFFECT_BLOOM:
      node->AddProperty<float>(9, 0.1f);           // "radius"
      node->AddProperty<float>(10, 1.0f);          // "threshold"
      node->AddProperty<float>(11, 0.1f);          // "weight"
      break;
    default:
      break;
  }
}

// The pitches an image is read with: a row (slice) pitch of 0, or smaller than a packed row
// (than row pitch x height), means packed.
struct ImageLayout {
  std::uint64_t packedRow = 0;
  std::uint64_t rowPitch = 0;
  std::uint64_t slicePitch = 0;
  std::uint64_t rows = 0;
  std::uint64_t slices = 0;
};

bool ReadImageLayout(const _vlm_image_format& format, const _vlm_image_desc& desc, ImageLayout& layout) {
  std::uint64_t packedRow = 0;
  if (!vlm::CheckedProduct({desc.image_width, format.num_components, vlm::ImageComponentSize(format.type)},
                           packedRow)) {
    return false;
  }
  layout.packedRow = packedRow;
  layout.rows = desc.image_height;
  layout.slices = desc.image_depth == 0 ? 1 : desc.image_depth;
  layout.rowPitch = desc.image_row_pitch < packedRow ? packedRow : desc.image_row_pitch;
  std::uint64_t packedSlice = 0;
  if (!vlm::CheckedProduct({layout.rowPitch, layout.rows}, packedSlice)) {
    return false;
  }
  layout.slicePitch = desc.image_slice_pitch < packedSlice ? packedSlice : desc.image_slice_pitch;
  return true;
}

// A packed pitch as stored: the pitch itself, or 0 (which also means packed) when it does not
// fit in 32 bits.
vlm_uint PackedPitch(std::uint64_t pitch) { return pitch <= UINT32_MAX ? static_cast<vlm_uint>(pitch) : 0u; }

// The texels packed for the engine. Texels the caller already packs are lent as they are (the
// engine reads them while it handles the creation, within this call, and the node lets go of
// them before the call returns): no copy of a large image is made. Others are copied row by row
// at the caller's pitches, never past the last byte the descriptor describes.
vlm::SharedBytes PackedImageTexels(const void* data, const ImageLayout& layout, std::uint64_t byteSize) {
  const auto* source = static_cast<const unsigned char*>(data);
  if (layout.rowPitch == layout.packedRow && layout.slicePitch == layout.packedRow * layout.rows) {
    return vlm::SharedBytes(const_cast<unsigned char*>(source), [](unsigned char*) {});
  }
  vlm::SharedBytes copy(new unsigned char[byteSize], std::default_delete<unsigned char[]>());
  unsigned char* target = copy.get();
  for (std::uint64_t slice = 0; slice < layout.slices; ++slice) {
    for (std::uint64_t row = 0; row < layout.rows; ++row) {
      std::memcpy(target, source + slice * layout.slicePitch + row * layout.rowPitch, layout.packedRow);
      target += layout.packedRow;
    }
  }
  return copy;
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmContextCreateScene(vlm_context context, vlm_scene* out_scene) {
  return CreatePlain("vlmContextCreateScene", "//Scene creation\r\n", vlm::kCreatedScene, NodeTypes::Scene, context,
                     out_scene);
}

VLM_API vlm_int vlmContextCreateCamera(vlm_context context, vlm_camera* out_camera) {
  return CreatePlain("vlmContextCreateCamera", "//Camera creation\r\n", vlm::kCreatedCamera, NodeTypes::Camera,
                     context, out_camera);
}

VLM_API vlm_int vlmContextCreatePointLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreatePointLight", "//PointLight creation\r\n", vlm::kCreatedLight,
                     NodeTypes::PointLight, context, out_light);
}

VLM_API vlm_int vlmContextCreateDirectionalLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreateDirectionalLight", "//DirectionalLight creation\r\n", vlm::kCreatedLight,
                     NodeTypes::DirectionalLight, context, out_light);
}

VLM_API vlm_int vlmContextCreateSpotLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreateSpotLight", "//SpotLight creation\r\n", vlm::kCreatedLight,
                     NodeTypes::SpotLight, context, out_light);
}

VLM_API vlm_int vlmContextCreateEnvironmentLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreateEnvironmentLight", "//EnvironmentLight creation\r\n", vlm::kCreatedLight,
                     NodeTypes::EnvironmentLight, context, out_light);
}

VLM_API vlm_int vlmContextCreateSkyLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreateSkyLight", "//SkyLight creation\r\n", vlm::kCreatedLight, NodeTypes::SkyLight,
                     context, out_light);
}

VLM_API vlm_int vlmContextCreateIESLight(vlm_context context, vlm_light* out_light) {
  return CreatePlain("vlmContextCreateIESLight", "//IESLight creation\r\n", vlm::kCreatedLight, NodeTypes::IESLight,
                     context, out_light);
}

VLM_API vlm_int vlmContextCreateHeteroVolume(vlm_context context, vlm_hetero_volume* out_volume) {
  return CreatePlain("vlmContextCreateHeteroVolume", "//HeteroVolume creation\r\n", vlm::kCreatedHeteroVolume,
                     NodeTypes::HeteroVolume, context, out_volume);
}

VLM_API vlm_int vlmContextCreateMaterialSystem(vlm_context context, vlm_uint type,
                                               vlm_material_system* out_system) {
  return vlm::CreationExport(
      "vlmContextCreateMaterialSystem", "//MaterialSystem creation\r\n", vlm::kCreatedMaterialSystem, context,
      out_system,
      [&](Node* contextNode) {
        return vlm::CreateObjectNode(
            vlm::ReadCreationContext(contextNode), NodeTypes::MaterialSystem,
            [&](Node* node) { node->SetProperty<unsigned int>(vlm::kMaterialSystemKey, type); });
      },
      type);
}

// A null base shape is accepted; a base shape must be a mesh or an instance.
VLM_API vlm_int vlmContextCreateInstance(vlm_context context, vlm_shape shape, vlm_shape* out_instance) {
  return vlm::CreationExport(
      "vlmContextCreateInstance", "//Instance creation\r\n", vlm::kCreatedShape, context, out_instance,
      [&](Node* contextNode) {
        vlm::CheckHandles({vlm::Required(contextNode, NodeTypes::Context),
                           vlm::Optional(shape, {NodeTypes::Mesh, NodeTypes::Instance})});
        vlm::CheckSameContext(contextNode, vlm::AsNode(shape));
        return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Instance, [&](Node* node) {
          vlm::StoreLink(node, 0x1601, vlm::AsNode(shape));
        });
      },
      vlm::trace::Handle{shape});
}

// Any type is accepted; the node receives the inputs of known types only.
VLM_API vlm_int vlmContextCreateComposite(vlm_context context, vlm_uint type, vlm_composite* out_composite) {
  return vlm::CreationExport(
      "vlmContextCreateComposite", "//Composite creation\r\n", vlm::kCreatedComposite, context, out_composite,
      [&](Node* contextNode) {
        return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Composite, [&](Node* node) {
          AddCompositeInputs(node, type);
          node->SetProperty<unsigned int>(VLM_COMPOSITE_TYPE, type);
        });
      },
      vlm::trace::CompositeType{type});
}

// A post effect holds no share of the active plug-in.
VLM_API vlm_int vlmContextCreatePostEffect(vlm_context context, vlm_uint type, vlm_post_effect* out_effect) {
  return vlm::CreationExport(
      "vlmContextCreatePostEffect", "//PostEffect creation\r\n", vlm::kCreatedPostEffect, context, out_effect,
      [&](Node* contextNode) {
        return vlm::CreateObjectNode(
            vlm::ReadCreationContext(contextNode), NodeTypes::PostEffect,
            [&](Node* node) {
              AddPostEffectParameters(node, type, contextNode);
              node->SetProperty<unsigned int>(0, type);
            },
            false);
      },
      vlm::trace::PostEffectType{type});
}

VLM_API vlm_int vlmContextCreateLUTFromData(vlm_context context, const vlm_char* lutData, vlm_lut* out_lut) {
  return vlm::CreationExport(
      "vlmContextCreateLUTFromData", "//LUT creation\r\n", vlm::kCreatedLut, context, out_lut,
      [&](Node* contextNode) {
        if (lutData == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
        }
        return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::LUT, [&](Node* node) {
          node->SetProperty<std::string>(0x850, std::string());
          node->SetProperty<std::string>(0x851, std::string(lutData));
        });
      },
      lutData);
}

// Only the path is stored; the file is not opened here.
VLM_API vlm_int vlmContextCreateLUTFromFile(vlm_context context, const vlm_char* fileLutPath, vlm_lut* out_lut) {
  return vlm::CreationExport(
      "vlmContextCreateLUTFromFile", "//LUT creation\r\n", vlm::kCreatedLut, context, out_lut,
      [&](Node* contextNode) {
        if (fileLutPath == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
        }
        return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::LUT, [&](Node* node) {
          node->SetProperty<std::string>(0x850, std::string(fileLutPath));
          node->SetProperty<std::string>(0x851, std::string());
        });
      },
      fileLutPath);
}

// Order of the checks: a non-null context's kind, the null arguments, the element type, then a
// null context, then the size.
VLM_API vlm_int vlmContextCreateBuffer(vlm_context context, const vlm_buffer_desc* buffer_desc, const void* data,
                                       vlm_buffer* out_buffer) {
  if (out_buffer != nullptr) {
    *out_buffer = nullptr;
  }
  const char* const name = "vlmContextCreateBuffer";
  return vlm::Guard({name, context}, [&] {
    vlm::CheckHandles({vlm::Optional(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    if (buffer_desc == nullptr || data == nullptr || out_buffer == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    const _vlm_buffer_desc desc = *buffer_desc;
    if (desc.element_type != VLM_BUFFER_ELEMENT_TYPE_INT32 && desc.element_type != VLM_BUFFER_ELEMENT_TYPE_FLOAT32) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid element_type", contextNode);
    }
    // Element count x channel count x 4 bytes, in 64 bits; a product that does not fit counts as 0.
    std::uint64_t byteSize = 0;
    if (!vlm::CheckedProduct({4, desc.nb_element, desc.element_channel_size}, byteSize) ||
        byteSize > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
      byteSize = 0;
    }

    vlm::TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    if (t.IsActive()) {
      t.DeclareBufferDesc(desc);
      t.WriteDataBlock(data, static_cast<std::size_t>(byteSize), "pData1");
      t.Write("//Buffer creation\r\n//size in data file for this buffer: %llu\r\n",
              static_cast<unsigned long long>(byteSize));
      t.Flush();
    }
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    if (byteSize == 0) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid buffer size", contextNode);
    }
    vlm::SharedBytes copy(new unsigned char[byteSize], std::default_delete<unsigned char[]>());
    std::memcpy(copy.get(), data, byteSize);

    Node* node = vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Buffer, [&](Node* n) {
      n->SetProperty<vlm::SharedBytes>(VLM_BUFFER_DATA, copy);
      n->SetProperty<_vlm_buffer_desc>(VLM_BUFFER_DESC, desc);
    });
    if (t.IsActive()) {
      vlm::TraceNewHandle(vlm::kCreatedBuffer, node);
      t.Write("status = ");
      t.BeginCall(name);
      t.WriteHandle(context);
      t.WriteSeparator();
      t.WriteBufferDescArgument();
      t.WriteSeparator();
      t.Write("pData1");
      t.WriteSeparator();
      vlm::TraceOutHandle(vlm::kCreatedBuffer, node);
      t.EndCall();
      vlm::TraceNameLine(vlm::kCreatedBuffer, node);
    }
    *out_buffer = node;
  });
}

// The texels are stored packed, read from the caller's memory at the descriptor's pitches (a
// pitch of 0, or one smaller than a packed row or slice, means packed); a stored pitch that was
// given is the packed one, so that it describes the stored texels.
VLM_API vlm_int vlmContextCreateImage(vlm_context context, vlm_image_format format, const vlm_image_desc* image_desc,
                                      const void* data, vlm_image* out_image) {
  if (out_image != nullptr) {
    *out_image = nullptr;
  }
  const char* const name = "vlmContextCreateImage";
  return vlm::Guard({name, context}, [&] {
    vlm::TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    ImageLayout layout;
    const bool layoutKnown = image_desc != nullptr && ReadImageLayout(format, *image_desc, layout);
    if (t.IsActive() && image_desc != nullptr) {
      t.DeclareImageFormat(format);
      t.DeclareImageDesc(*image_desc);
      if (image_desc->image_row_pitch != 0 && layoutKnown && image_desc->image_row_pitch < layout.packedRow) {
        t.Write("#error : WRONG ROW PITCH: image_depth=%d image_row_pitch=%d image_slice_pitch=%d\r\n",
                image_desc->image_depth, image_desc->image_row_pitch, image_desc->image_slice_pitch);
      }
      if (image_desc->image_slice_pitch != 0 && layoutKnown &&
          image_desc->image_slice_pitch < layout.rowPitch * layout.rows) {
        t.Write("#error : WRONG SLICE PITCH: image_depth=%d image_row_pitch=%d image_slice_pitch=%d\r\n",
                image_desc->image_depth, image_desc->image_row_pitch, image_desc->image_slice_pitch);
      }
      const std::uint64_t traced = layoutKnown ? layout.slicePitch * layout.slices : 0;
      t.WriteDataBlock(data, static_cast<std::size_t>(traced), "pData1");
      t.Write("//Image creation\r\n//size in data file for this image: %llu\r\n",
              static_cast<unsigned long long>(traced));
      t.Flush();
    }
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    if (image_desc == nullptr || out_image == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    std::uint64_t byteSize = 0;
    if (!layoutKnown || !vlm::PackedImageByteSize(format, *image_desc, byteSize) ||
        byteSize > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid image size", contextNode);
    }
    if (byteSize == 0) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid image size", contextNode);
    }
    if (data == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    vlm::SharedBytes texels = PackedImageTexels(data, layout, byteSize);
    _vlm_image_desc stored = *image_desc;
    if (stored.image_row_pitch != 0) {
      stored.image_row_pitch = PackedPitch(layout.packedRow);
    }
    if (stored.image_slice_pitch != 0) {
      stored.image_slice_pitch = PackedPitch(layout.packedRow * layout.rows);
    }
    Node* node = vlm::CreateImageNode(vlm::ReadCreationContext(contextNode), format, stored, std::move(texels), byteSize);
    if (t.IsActive()) {
      vlm::TraceNewHandle(vlm::kCreatedImage, node);
      t.Write("status = ");
      t.BeginCall(name);
      t.WriteHandle(context);
      t.WriteSeparator();
      t.WriteImageFormatArgument();
      t.WriteSeparator();
      t.WriteImageDescArgument();
      t.WriteSeparator();
      t.Write("pData1");
      t.WriteSeparator();
      vlm::TraceOutHandle(vlm::kCreatedImage, node);
      t.EndCall();
      vlm::TraceNameLine(vlm::kCreatedImage, node);
    }
    *out_image = node;
  });
}

// Made from a format and a descriptor, the frame buffer is then cleared by the active renderer.
VLM_API vlm_int vlmContextCreateFrameBuffer(vlm_context context, vlm_framebuffer_format format,
                                            const vlm_framebuffer_desc* fb_desc, vlm_framebuffer* out_fb) {
  if (out_fb != nullptr) {
    *out_fb = nullptr;
  }
  const char* const name = "vlmContextCreateFrameBuffer";
  return vlm::Guard({name, context}, [&] {
    vlm::TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    if (t.IsActive() && fb_desc != nullptr) {
      t.DeclareFrameBufferFormat(format);
      t.DeclareFrameBufferDesc(*fb_desc);
      t.Write("//FrameBuffer creation\r\n");
      t.Flush();
    }
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    if (fb_desc == nullptr || out_fb == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    const _vlm_framebuffer_desc desc = *fb_desc;
    if (desc.fb_width == 0 || desc.fb_height == 0) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid frame buffer size", contextNode);
    }
    const CreationContext creation = vlm::ReadCreationContext(contextNode);
    Node* node = vlm::CreateObjectNode(creation, NodeTypes::FrameBuffer, [&](Node* n) {
      n->SetProperty<_vlm_image_format>(0x1301, format);
      n->SetProperty<_vlm_framebuffer_desc>(0x1302, desc);
    });
    if (t.IsActive()) {
      vlm::TraceNewHandle(vlm::kCreatedFrameBuffer, node);
      t.Write("status = ");
      t.BeginCall(name);
      t.WriteHandle(context);
      t.WriteSeparator();
      t.WriteFrameBufferFormatArgument();
      t.WriteSeparator();
      t.WriteFrameBufferDescArgument();
      t.WriteSeparator();
      vlm::TraceOutHandle(vlm::kCreatedFrameBuffer, node);
      t.EndCall();
      vlm::TraceNameLine(vlm::kCreatedFrameBuffer, node);
    }
    if (creation.activePlugin && creation.activePlugin->GetRenderer() != nullptr) {
      try {
        creation.activePlugin->GetRenderer()->FrameBufferClear(node);
      } catch (...) {
        // The caller gets no handle: the frame buffer goes again.
        vlm::DeleteObjectNode(*creation.graph, node);
        throw;
      }
    }
    *out_fb = node;
  });
}

// Only the texture's target, mip level and name are stored; such a frame buffer holds no share
// of the active plug-in and is not cleared.
VLM_API vlm_int vlmContextCreateFramebufferFromGLTexture2D(vlm_context context, vlm_uint target, vlm_int miplevel,
                                                          vlm_uint texture, vlm_framebuffer* out_fb) {
  return vlm::CreationExport(
      "vlmContextCreateFramebufferFromGLTexture2D", "//FramebufferFromGLTexture2D creation\r\n",
      vlm::kCreatedFrameBuffer, context, out_fb,
      [&](Node* contextNode) {
        return vlm::CreateObjectNode(
            vlm::ReadCreationContext(contextNode), NodeTypes::FrameBuffer,
            [&](Node* node) {
              node->SetProperty<unsigned int>(0x1304, target);
              node->SetProperty<int>(0x1305, miplevel);
              node->SetProperty<unsigned int>(0x1306, texture);
            },
            false);
      },
      target, miplevel, texture);
}

}  // extern "C"
