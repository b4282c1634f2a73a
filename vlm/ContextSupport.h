#pragma once

// Building blocks of context creation: a scene graph with its context node, and the renderers of
// the context's plug-ins. Context creation runs them in this order and discards the context on
// any failure; tests use them to make contexts on the fake engine plug-in.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "PropertyTypes.h"

namespace vlm {

// A new scene graph with its own property factory; its nodes are listed as living objects
// (LiveObjects.h) from their creation to their destruction.
SharedSceneGraph CreateSceneGraph();

// Creates a scene graph and its context node (no listener exists yet): the creation flags (258),
// the cache path (259, "" for null) and the graph itself (-1) are stored. The graph lives as long
// as the context node (or another node holding key -1) does.
Node* CreateContextNode(vlm_uint creationFlags, const char* cachePath);

// For each plug-in id in order: skips ids the registry does not know and plug-ins that create no
// renderer; otherwise initialises the renderer with the context node. A non-zero result of the
// renderer's CreateContext stops here and is returned. An accepted renderer is entered in the
// renderer map (-2) and becomes the active plug-in (264), so the last accepted one is active.
// When no renderer was accepted, throws HxException VLM_ERROR_INTERNAL_ERROR
// "No compute API plugin loaded!" for the context. Renderer failures pass through.
vlm_int AttachRenderers(Node* context, const vlm_int* pluginIds, std::size_t count);

// Destroys a context that was never handed to a client, with everything it holds (renderers,
// and the graph unless other nodes still hold it). No deletion event is raised: nobody has been
// told of the context yet. Never throws.
void DiscardContext(Node* context) noexcept;

}  // namespace vlm
