// The host's own drawing of the document's objects in the viewport renderer's overlay pass, pass by
// pass, into the redraw helper the pass has handed to the view; and the drawing of one object.
#include "viewportrenderer.h"

namespace brevix::glintwork
{

// A missing object, a missing view or a type without a registered draw function counts as drawn:
// the result is OK with the cache bit set, and no draw helper is made.
Int32 DrawObjectPass(BaseDraw* view, BaseDocument* doc, BaseObject* object, Int32 pass)
{
  const ObjectDrawFunction draw = object ? FindObjectDrawFunction(object->GetType()) : ObjectDrawFunction();
  if (!draw || !view)
    return DRAWRESULT_OK | DRAWRESULT_CACHE;
  Int32 result;
  {
    // The inner scope ends the helper's life before the object's info bits are read, so whatever
    // its destructor does is done when the result is returned.
    BaseDrawHelper helper(view, doc);
    result = draw(*object, pass, *view, helper);
  }
  // Only an object whose info has the generator bit may report a cache; for others the bit is
  // cleared, whatever the draw function returned.
  if (!(object->GetInfo() & (1 << OBJECT_INFO_GENERATOR)))
    result &= ~DRAWRESULT_CACHE;
  return result;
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

  // The result of the host object's own pass goes into the list drawing of the same number, so
  // DrawObjectPass must run first. The view parameters set before each pass apply to both.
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
  // The view is left with these values after the last pass; the next call sets parameters 2 and 10
  // and the pass value again before it draws.
  view->SetDrawParameter(2, Data(Int32(1)));
  view->SetDrawParameter(16, Data(Int32(1)));
  view->SetViewValue(128);
  view->SetPassValue(2);
  return OK();
}

}  // namespace brevix::glintwork
