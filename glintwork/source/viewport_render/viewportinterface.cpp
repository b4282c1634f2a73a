// The viewport renderer's side of the host's interface beyond the render itself: the methods with
// nothing to do, the light list, the image without post effects, the copy operation; and the small
// exchanges of a redraw with the view and the draw port (the scene camera handed back, the view's
// value written to the camera, the draw-port parameters and their default object).
#include "viewportrenderer.h"

#include <mutex>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 CAMERA_PROJECTION_KIND = 1001;

std::mutex g_defaultObjectLock;
DrawPortObjectRef g_defaultObject;
}  // namespace

Result<std::shared_ptr<BaseBitmap>> GlintworkViewportRenderer::RenderViewportWithoutPostEffects()
{
  return GetViewportImage();
}

const DrawPortLightList* GlintworkViewportRenderer::GetLightList()
{
  // The host's own drawing gets no lights of ours: the rendered image carries the lighting.
  static const DrawPortLightList empty;
  return &empty;
}

Result<void> GlintworkViewportRenderer::PrepareObjects(DrawPort*, BaseDraw*) { return OK(); }
Result<void> GlintworkViewportRenderer::PrepareClearBackground(DrawPort*, BaseDraw*) { return OK(); }
Result<void> GlintworkViewportRenderer::ClearBackground(DrawPort*, BaseDraw*) { return OK(); }
Result<void> GlintworkViewportRenderer::Finished(DrawPort*, BaseDraw*) { return OK(); }
DrawPortPickFunction GlintworkViewportRenderer::EvaluatePickResultFunction(BaseDraw*) { return {}; }
Result<void> GlintworkViewportRenderer::ContextCleanup(DrawPort*) { return OK(); }
Result<void> GlintworkViewportRenderer::DrawportDestroy(DrawPort*) { return OK(); }
Result<void> GlintworkViewportRenderer::ViewportOpened(BaseDraw*) { return OK(); }
BaseObject* GlintworkViewportRenderer::GetRenderObject() const { return nullptr; }
Int64 GlintworkViewportRenderer::GetTextureSize() const { return 0; }
std::array<Int64, 2> GlintworkViewportRenderer::GetHandleSize() const { return {0, 0}; }
void* GlintworkViewportRenderer::GetDataStorage() const { return nullptr; }
Result<void> GlintworkViewportRenderer::GetAllPrograms(std::vector<String>&) { return OK(); }
Result<void> GlintworkViewportRenderer::PrepareSaveScene(BaseDocument*) { return OK(); }
void GlintworkViewportRenderer::InvalidateAllCachedTextures() {}

Result<void> CopyViewportRenderer(const ViewportRenderInterface& source, ViewportRenderInterface& destination)
{
  (void)source;
  (void)destination;
  ReportComponentWithoutCopy(Id(RENDERCLASS_GPU), BREVIX_SOURCE_POS);
  return NotImplementedError(BREVIX_SOURCE_POS);
}

void GlintworkViewportRenderer::HandBackSceneCamera(BaseDraw* view, BaseDocument* doc)
{
  // A camera the view still names after it left the document is dropped here.
  view->SetSceneCamera(view->GetSceneCamera(doc), doc, 1);
}

void GlintworkViewportRenderer::WriteViewValue(BaseObject* camera) const
{
  if (camera && _baseDraw)
    camera->SetParameter(CAMERA_PROJECTION_KIND, Data(_baseDraw.load()->GetProjection()));
}

Result<DrawPortObjectRef> GetDrawPortDefaultObject()
{
  std::lock_guard<std::mutex> lock(g_defaultObjectLock);
  if (g_defaultObject)
    return g_defaultObject;
  std::optional<DrawPortObjectRef> registered = DrawPortObjectRegistry().Find(Id(DRAWPORT_DEFAULT_OBJECT_ID));
  if (registered && *registered)
  {
    g_defaultObject = *registered;
    return g_defaultObject;
  }
  Result<DrawPortObjectRef> made = NewDrawPortObject(Id(DRAWPORT_DEFAULT_OBJECT_CLASS));
  if (made.IsError())
    return made.GetError();
  g_defaultObject = made.GetValue();
  return g_defaultObject;
}

void ReleaseDrawPortDefaultObject()
{
  std::lock_guard<std::mutex> lock(g_defaultObjectLock);
  g_defaultObject.reset();
}

Result<void> GlintworkViewportRenderer::SetDrawPortParameters(DrawPort* drawport)
{
  const std::pair<Int32, Data> fixed[] = {{17, Data(false)},
                                          {18, Data(true)},
                                          {19, Data(true)},
                                          {4, Data(false)},
                                          {5, DrawPortParameterDefault(5)},
                                          {23, DrawPortParameterDefault(23)}};
  for (const auto& [id, value] : fixed)
  {
    Result<void> r = drawport->SetParameter(id, value);
    if (r.IsError())
      return r;
  }
  Result<DrawPortObjectRef> object = GetDrawPortDefaultObject();
  if (object.IsError())
    return object.GetError();
  return drawport->SetParameter(15, Data(const_cast<void*>(static_cast<const void*>(object.GetValue().get()))));
}

void GlintworkViewportRenderer::GetClipping(Float64 cameraNear, Float64 cameraFar, Float64& nearPlane,
                                            Float64& farPlane) const
{
  nearPlane = 0;
  farPlane = 100000;
  if (_currentDocument)
    GetViewClipping(*_currentDocument, nearPlane, farPlane);
  nearPlane = std::max(nearPlane, cameraNear);
  farPlane = std::min(farPlane, cameraFar);
  if (nearPlane + 1 > farPlane)
    farPlane = nearPlane + 1;
}

}  // namespace brevix::glintwork
