// Creation of API objects: every object is a node of its context's scene graph, made from the
// default property set of its kind and filled by an init function before anybody hears of it.
// Every node made here holds its owning context (-5), a share of the scene graph (-1) and,
// unless said otherwise, a share of the plug-in holder that was active when it was made (264).
#pragma once

#include <cstdint>
#include <functional>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "PropertyTypes.h"

namespace vlm {

// What a creation takes from its context, kept for the length of the call.
struct CreationContext {
  Node* context = nullptr;
  SharedSceneGraph graph;
  SharedRenderer activePlugin;
};

// Reads the context's scene graph (-1) and active plug-in holder (264). The caller has checked
// that `context` is a context node.
CreationContext ReadCreationContext(Node* context);

// Creates a node of `type` in the context's graph. With notifications off it sets -5, adds -1
// and, when `withActivePlugin`, 264, then runs `init` (may be empty) for the kind's own keys;
// then the node is announced once. When `init` or a listener throws, the node is gone again
// and the exception passes.
Node* CreateObjectNode(const CreationContext& creation, NodeTypes type,
                       const std::function<void(Node*)>& init = std::function<void(Node*)>(),
                       bool withActivePlugin = true);

// ---- Images --------------------------------------------------------------------------------

// Bytes of one component: 1 for VLM_COMPONENT_TYPE_UINT8, 2 for VLM_COMPONENT_TYPE_FLOAT16,
// 4 for VLM_COMPONENT_TYPE_FLOAT32 and any other type.
std::uint32_t ImageComponentSize(std::uint32_t componentType);

// Packed byte size of an image: width x height x components x component size, times the depth
// when it is not 0. False when it does not fit in 64 bits.
bool PackedImageByteSize(const _vlm_image_format& format, const _vlm_image_desc& desc, std::uint64_t& size);

// Creates an image node holding the format (0x301), the descriptor (0x302), the texels
// (0x303) and their byte size (0x304). Once the node has been announced (the engine takes the
// texels then: it keeps no share of them, which may be lent by the caller for the creation
// only), 0x303 is emptied again in place, without a notification; the caller's share of
// `texels` is all that remains of them. The descriptor must describe `texels` as stored
// (packed rows, or the pitches the texels really have).
Node* CreateImageNode(const CreationContext& creation, const _vlm_image_format& format, const _vlm_image_desc& desc,
                      SharedBytes texels, std::uint64_t byteSize);

}  // namespace vlm
