#pragma once
// Engine-interface entry points of the render context: creating one for an engine handle and
// making it current. Both follow the entry convention of the engine interface (the last error is
// cleared first and an engine exception becomes the last error).

#include <orvellcommon/base/Types.h>

namespace Orvell
{
class Api;
class Node;
class RenderContextNode;

// A new render context over the engine's devices (its world factory is chosen from them), held
// by the engine state. Null with code 1 for a handle without engine state.
RenderContextNode* CreateRenderContext(Api* api, const char* name);

// A render context becomes the engine's current one; a camera is handed to the current render
// context, which makes it the camera of its current scene. Code 1 without a current render
// context or for a null object.
void setCurrent(Api* api, Node* object);
}  // namespace Orvell
