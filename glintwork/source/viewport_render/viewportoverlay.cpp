// The overlay pass of the viewport renderer: the host's own drawing of the document's objects,
// recorded into a redraw helper and drawn over the rendered image with depth testing; display options
// that do not match a panoramic image are off while a spherical camera is shown.
#include "viewportrenderer.h"

namespace brevix::glintwork
{

namespace
{
// Display options of the view switched off for a spherical camera, in this order.
constexpr Int32 OVERLAY_OPTIONS[] = {3023, 3026, 3022, 3031, 3020, 3021};
}  // namespace

Int32 DrawObjectPass(BaseDraw* view, BaseDocument* doc, BaseObject* object, Int32 pass)
{
  const ObjectDrawFunction draw = object ? FindObjectDrawFunction(object->GetType()) : ObjectDrawFunction();
  if (!draw || !view)
    return DRAWRESULT_OK | DRAWRESULT_CACHE;
  Int32 result;
  {
    BaseDrawHelper helper(view, doc);
    result = draw(*object, pass, *view, helper);
  }
  if (!(object->GetInfo() & DRAWRESULT_CACHE))
    result &= ~DRAWRESULT_CACHE;
  return result;
}

Result<void> GlintworkViewportRenderer::DrawOverlayPass(BaseList2D* passObject, BaseDraw* view, bool spherical)
{
  BaseContainer& options = view->GetParameters();
  std::vector<std::pair<Int32, bool>> remembered;
  if (spherical)
    for (Int32 id : OVERLAY_OPTIONS)
    {
      remembered.emplace_back(id, options.GetBool(id, false));
      options.SetInt32(id, 0);
    }
  if (!_redrawHelper)
    _redrawHelper = std::make_unique<DrawPortRedrawHelper>();
  DrawPortRedrawHelper& helper = *_redrawHelper;
  for (const char* line : {"SetContext", "SetDrawPass", "SetProjectionMatrixWorld", "SetAllowColorTransformation 0",
                           "SetAlpha 1", "SetDepthTestMode 4", "SetCullMode 0", "SetLineWidth 1", "SetXRay 0"})
    helper.Record(line);
  view->SetRedrawHelper(&helper);
  const Result<void> r = DrawLegacyObjects(passObject, view);
  // The options come back before the recorded overlays are drawn, on every path.
  for (const auto& [id, on] : remembered)
    options.SetInt32(id, on ? 1 : 0);
  view->SetRedrawHelper(nullptr);
  if (r.IsError())
    return r;
  helper.Draw();
  helper.Reset();
  return OK();
}

Result<void> GlintworkViewportRenderer::DrawLegacyObjects(BaseList2D* passObject, BaseDraw* view)
{
  BaseDocument* doc = view->GetDocument();
  if (!doc)
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "doc");
  std::vector<BaseObject*> objects, active;
  Result<void> r = GetDrawObjects(*doc, DRAWOBJECTS_ALL, objects);
  if (r.IsSuccess())
    r = GetDrawObjects(*doc, DRAWOBJECTS_ACTIVE, active);
  if (r.IsError())
    return r;

  view->PrepareDrawing(doc);
  view->SetPassValue(0);
  view->SetDrawParameter(2, Data(Int32(0)));
  if (!passObject)
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "passObject");
  if (!passObject->IsInstanceOf(TYPE_BASE_OBJECT))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The overlay pass's host object is not an object");
  BaseObject* object = static_cast<BaseObject*>(passObject);
  view->SetDrawParameter(10, Data(Int32(2)));

  Int32 result = DrawObjectPass(view, doc, object, 0);
  r = view->DrawObjectLists(objects, active, doc, object, result, 0);
  if (r.IsError())
    return r;
  view->SetDrawParameter(2, Data(Int32(1)));
  view->SetViewValue(-128);

  result = DrawObjectPass(view, doc, object, 1);
  r = view->DrawObjectLists(objects, active, doc, object, result, 1);
  if (r.IsError())
    return r;
  view->SetDrawParameter(2, Data(Int32(0)));
  view->SetDrawParameter(10, Data(Int32(0)));
  view->SetDrawParameter(16, Data(Int32(0)));
  view->SetViewValue(0);
  view->SetPassValue(1);

  (void)DrawObjectPass(view, doc, object, 2);
  view->SetDrawParameter(2, Data(Int32(1)));
  view->SetDrawParameter(16, Data(Int32(1)));
  view->SetViewValue(128);
  view->SetPassValue(2);
  return OK();
}

}  // namespace brevix::glintwork
