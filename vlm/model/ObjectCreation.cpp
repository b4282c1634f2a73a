/*
 * Builds API objects as nodes of their context's scene graph. ReadCreationContext gathers what the
 * new node shares with its context, CreateObjectNode stores that before running the kind's own
 * init, and CreateImageNode adds the image keys on top and drops the texels afterwards.
 */
#include "model/ObjectCreation.h"

#include <utility>

#include "model/CheckedSize.h"

namespace vlm {

CreationContext ReadCreationContext(Node* context) {
  CreationContext creation;
  creation.context = context;
  // These are held as shares, so the graph and the plug-in holder outlive the call even if a
  // listener makes the context let go of them.
  creation.graph = context->GetProperty<SharedSceneGraph>(HxKey::SceneGraph);
  creation.activePlugin = context->GetProperty<SharedRenderer>(HxKey::ActivePlugin);
  return creation;
}

Node* CreateObjectNode(const CreationContext& creation, NodeTypes type, const std::function<void(Node*)>& init,
                       bool withActivePlugin) {
  return creation.graph->CreateNode(type, [&](Node* node) {
    node->SetProperty<NodeRef>(HxKey::Context, creation.context);
    node->AddProperty<SharedSceneGraph>(HxKey::SceneGraph, creation.graph);
    if (withActivePlugin) {
      node->AddProperty<SharedRenderer>(HxKey::ActivePlugin, creation.activePlugin);
    }
    // Runs after the common keys are set, so an init function can already read the node's context
    // and graph.
    if (init) {
      init(node);
    }
  });
}

std::uint32_t ImageComponentSize(std::uint32_t componentType) {
  switch (componentType) {
    case VLM_COMPONENT_TYPE_UINT8:
      return 1;
    case VLM_COMPONENT_TYPE_FLOAT16:
      return 2;
    default:
      return 4;
  }
}

bool PackedImageByteSize(const _vlm_image_format& format, const _vlm_image_desc& desc, std::uint64_t& size) {
  // A depth of 0 means a flat image and counts as 1, or the product would be 0. For example, 640 x
  // 480 with 4 FLOAT16 components takes 640 x 480 x 4 x 2 = 2457600 bytes.
  return CheckedProduct({desc.image_width, desc.image_height, format.num_components,
                         ImageComponentSize(format.type), desc.image_depth != 0 ? desc.image_depth : 1u},
                        size);
}

Node* CreateImageNode(const CreationContext& creation, const _vlm_image_format& format, const _vlm_image_desc& desc,
                      SharedBytes texels, std::uint64_t byteSize) {
  // All four keys must be set inside init, because the node is announced before this call returns.
  Node* image = CreateObjectNode(creation, NodeTypes::Image, [&](Node* node) {
    node->SetProperty<_vlm_image_format>(0x301, format);
    node->SetProperty<_vlm_image_desc>(0x302, desc);
    node->SetProperty<SharedBytes>(0x303, texels);
    node->SetProperty<UInt64>(0x304, byteSize);
  });
  // The engine took the texels while it handled the creation; the library keeps none.
  image->GetProperty<SharedBytes>(0x303) = SharedBytes();
  return image;
}

}  // namespace vlm
