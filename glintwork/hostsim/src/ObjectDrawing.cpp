// The host's drawing of objects in a view.
#include "hostsim/objectdrawing.h"

#include <atomic>
#include <map>
#include <mutex>

namespace brevix
{

namespace
{
std::atomic<Int> g_liveHelpers{0};
std::mutex g_drawMutex;
// The map is built on first use, so a registration made during another source file's static
// initialisation still finds it. Callers hold g_drawMutex while they use the reference.
std::map<Int32, ObjectDrawFunction>& DrawFunctions()
{
  static std::map<Int32, ObjectDrawFunction> functions;
  return functions;
}
}  // namespace

BaseDrawHelper::BaseDrawHelper(BaseDraw* view, BaseDocument* doc) : _view(view), _document(doc) { ++g_liveHelpers; }
BaseDrawHelper::~BaseDrawHelper() { --g_liveHelpers; }
Int BaseDrawHelper::GetLiveCount() { return g_liveHelpers.load(); }

void SetObjectDrawFunction(Int32 type, ObjectDrawFunction function)
{
  std::lock_guard<std::mutex> lock(g_drawMutex);
  // An empty function removes the entry, so the map holds callable functions only.
  if (function)
    DrawFunctions()[type] = std::move(function);
  else
    DrawFunctions().erase(type);
}

ObjectDrawFunction FindObjectDrawFunction(Int32 type)
{
  std::lock_guard<std::mutex> lock(g_drawMutex);
  auto it = DrawFunctions().find(type);
  // The copy lets the caller run the function after the lock is released, even if the entry is
  // replaced meanwhile.
  return it == DrawFunctions().end() ? ObjectDrawFunction() : it->second;
}

Result<void> GetDrawObjects(const BaseDocument& doc, Int32 flags, std::vector<BaseObject*>& out)
{
  if (flags != DRAWOBJECTS_ALL && flags != DRAWOBJECTS_ACTIVE)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Object list flags @ unknown", flags));
  // Cleared after the flags check, so an unknown flag leaves the caller's list as it was.
  out.clear();
  for (BaseObject* op : doc.GetAllObjects())
    if (op->GetEditorMode() != 1 && (flags == DRAWOBJECTS_ALL || op->GetBit(BIT_ACTIVE)))
      out.push_back(op);
  return OK();
}

// The caller's values act as defaults: a plane whose key is absent from the document keeps what
// was passed in.
void GetViewClipping(const BaseDocument& doc, Float64& nearPlane, Float64& farPlane)
{
  const BaseContainer& data = doc.GetData();
  if (data.GetDataPointer(DOCUMENT_CLIP_NEAR))
    nearPlane = data.GetFloat(DOCUMENT_CLIP_NEAR, nearPlane);
  if (data.GetDataPointer(DOCUMENT_CLIP_FAR))
    farPlane = data.GetFloat(DOCUMENT_CLIP_FAR, farPlane);
}

}  // namespace brevix
