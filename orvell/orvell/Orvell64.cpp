// The engine plug-in library: its contents come whole from the engine library; these are the two
// entry points the rendering library looks up by name.

#include <orvell/renderer/Renderer.h>

extern "C" __attribute__((visibility("default"))) HxRenderer* CreateRendererInstance()
{
    return Orvell::createRenderer();
}

extern "C" __attribute__((visibility("default"))) void DeleteRendererInstance(HxRenderer* renderer)
{
    Orvell::deleteRenderer(renderer);
}
