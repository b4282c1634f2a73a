// The host's own drawing of objects in a view: draw functions by object type with the temporary
// helper they draw through, the object lists of a document that a view draws, and the document's
// view clipping.
#pragma once

#include "hostsim/drawport.h"

namespace brevix
{

// Draw results (bits): 1 drawn; 2 the object's generated cache is drawn as well (generators only).
enum DrawResult : Int32
{
  DRAWRESULT_OK = 1,
  DRAWRESULT_CACHE = 2,
};

// The temporary helper an object's draw function draws through: the view and document of one
// drawing. The number alive is counted, so that a caller that leaks one shows.
class BREVIX_API BaseDrawHelper
{
public:
  BaseDrawHelper(BaseDraw* view, BaseDocument* doc);
  ~BaseDrawHelper();
  BaseDrawHelper(const BaseDrawHelper&) = delete;
  BaseDrawHelper& operator=(const BaseDrawHelper&) = delete;
  BaseDraw* GetView() const { return _view; }
  BaseDocument* GetDocument() const { return _document; }
  static Int GetLiveCount();

private:
  BaseDraw* _view;
  BaseDocument* _document;
};

// An object's draw function for a pass (0, 1 or 2); answers a draw result.
using ObjectDrawFunction = std::function<Int32(BaseObject& op, Int32 pass, BaseDraw& view, BaseDrawHelper& helper)>;
// The host's table of draw entries by object type (an empty function removes the entry).
BREVIX_API void SetObjectDrawFunction(Int32 type, ObjectDrawFunction function);
BREVIX_API ObjectDrawFunction FindObjectDrawFunction(Int32 type);

// The objects of a document that a view draws, depth first: DRAWOBJECTS_ALL every object whose
// editor mode is not off, DRAWOBJECTS_ACTIVE only those of them the user selected (BIT_ACTIVE).
enum DrawObjectsFlags : Int32
{
  DRAWOBJECTS_ALL = 0,
  DRAWOBJECTS_ACTIVE = 1,
};
constexpr Int32 BIT_ACTIVE = 2;
BREVIX_API Result<void> GetDrawObjects(const BaseDocument& doc, Int32 flags, std::vector<BaseObject*>& out);

// The document's view clipping: near and far from its settings DOCUMENT_CLIP_NEAR and
// DOCUMENT_CLIP_FAR where they are set; the caller's values stay where they are not.
enum DocumentClipping : Int32
{
  DOCUMENT_CLIP_NEAR = 2120,
  DOCUMENT_CLIP_FAR = 2121,
};
BREVIX_API void GetViewClipping(const BaseDocument& doc, Float64& nearPlane, Float64& farPlane);

}  // namespace brevix
