// A library that looks like a render-engine plug-in but lacks "DeleteRendererInstance".

class HxRenderer;

extern "C" __attribute__((visibility("default"))) HxRenderer* CreateRendererInstance() { return nullptr; }
