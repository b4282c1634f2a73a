// The viewport renderer's registration at module start: the render class and the shader folder.
#include "viewportrenderer.h"

#include <hostsim/files.h>
#include <hostsim/module.h>

namespace brevix::glintwork
{

Result<void> RegisterViewportRenderClass()
{
  const Url resources = GetFolder(FolderKind::RESOURCE);
  Result<void> r = RenderClassRegistry().Insert(
    Id(RENDERCLASS_GPU),
    RenderClassFactory(
      [] { return std::unique_ptr<ViewportRenderInterface>(std::make_unique<GlintworkViewportRenderer>()); },
      CopyViewportRenderer));
  // A host without a resource folder has no shader folder to name.
  if (r.IsError() || resources.IsEmpty())
    return r;
  r = DrawPortShaderFolders().Insert(Id("brevix"), resources.Append("shaders"));
  if (r.IsError())
    RenderClassRegistry().Erase(Id(RENDERCLASS_GPU));
  return r;
}

void UnregisterViewportRenderClass()
{
  DrawPortShaderFolders().Erase(Id("brevix"));
  RenderClassRegistry().Erase(Id(RENDERCLASS_GPU));
  ReleaseDrawPortDefaultObject();
}

namespace
{
ModuleInitStep s_renderClass("brevix.glintwork.renderclass", [] { return RegisterViewportRenderClass(); },
                             [] { UnregisterViewportRenderClass(); });
}  // namespace

}  // namespace brevix::glintwork
