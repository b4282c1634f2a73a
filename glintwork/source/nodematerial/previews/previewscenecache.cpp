/*
 * Loads the host's preview scene files, keeps one prepared document for each slot and gives every
 * request a clone of it. SetupPreviewScene is the way in for a rendered preview: it fetches a
 * clone under the cache's lock, then translates it into a scene with a camera, outside that lock.
 * GetSceneDocument expects the lock to be held already, while Clear and GetDocumentCount take it
 * themselves and so must not be called with it held.
 */
#include "nodematerial/previews/previewscenecache.h"

#include "core/camera.h"
#include "core/contextmanager.h"

#include <hostsim/files.h>
#include <hostsim/scenefile.h>

namespace brevix::glintwork
{

namespace
{
// Document settings a preview document is prepared with.
constexpr Int32 DOCUMENT_PREVIEW_LINEAR = 2102;
constexpr Int32 DOCUMENT_PREVIEW_COLOR_MODE = 2101;
}  // namespace

// The volume flag matters for type 999 alone: (999, true) gives "volume.cvx", but (1002, true)
// gives "plane.cvx". A number without a case, such as 1006, falls back to the sphere.
const char* GetPreviewSceneFileName(Int32 sceneType, bool volume)
{
  switch (sceneType)
  {
    case 999:
      return volume ? "volume.cvx" : "sphere.cvx";
    case 1001:
      return "cube.cvx";
    case 1002:
      return "plane.cvx";
    case 1003:
      return "cylinder.cvx";
    case 1004:
      return "torus.cvx";
    case 1005:
      return "planeback.cvx";
    case 1007:
      return "2torus.cvx";
    case 1008:
      return "roundedcube.cvx";
    case 1009:
      return "knot.cvx";
    case 1010:
      return "multiple_objects.cvx";
    case 1011:
      return "Candle.cvx";
    case 1012:
      return "Cloth.cvx";
    case 1013:
      return "Gem.cvx";
    case 1014:
      return "Object (Anim).cvx";
    case 1015:
      return "Object.cvx";
    default:
      return "sphere.cvx";
  }
}

Result<Url> PreviewSceneCache::GetSceneFileUrl(Int32 sceneType, bool volume) const
{
  const Url application = GetFolder(FolderKind::APPLICATION);
  // Without this check the path would be built on an empty folder and the failure would show up
  // later as an invalid scene.
  if (application.IsEmpty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The host reports no application folder");
  return application.Append("modules/xtensions/preview_scenes").Append(GetPreviewSceneFileName(sceneType, volume));
}

Result<std::shared_ptr<BaseDocument>> PreviewSceneCache::GetSceneDocument(Int32 sceneType, bool volume)
{
  std::shared_ptr<BaseDocument> candidate;
  if (volume)
    candidate = _volume;
  else if (auto it = _scenes.find(static_cast<UInt32>(sceneType)); it != _scenes.end())
    candidate = it->second;
  if (!candidate)
  {
    Result<Url> url = GetSceneFileUrl(sceneType, volume);
    if (!url)
      return url.GetError();
    Result<std::shared_ptr<BaseDocument>> loaded = LoadSceneFile(url.GetValue(), SCENEFILTER_OBJECTS | SCENEFILTER_MATERIALS);
    if (!loaded || !loaded.GetValue())
      return IllegalStateError(BREVIX_SOURCE_POS, "Invalid scene");
    std::shared_ptr<BaseDocument> doc = loaded.GetValue();
    BaseObject* object = doc->SearchObject("Object");
    if (!object)
      object = doc->SearchObject("object");
    if (!object)
      return IllegalStateError(BREVIX_SOURCE_POS, "No preview object found");
    // Files spell the name either way; after this, all copies carry the same one.
    object->SetName("Object");
    if (!object->GetTag(TYPE_TAG_TEXTURE) && !object->MakeTag(TYPE_TAG_TEXTURE))
      return IllegalStateError(BREVIX_SOURCE_POS, "Invalid texture tag");
    doc->SetParameter(DOCUMENT_PREVIEW_LINEAR, Data(Bool(true)));
    doc->SetParameter(DOCUMENT_PREVIEW_COLOR_MODE, Data(Int32{0}));
    // The document is stored after every preparation step has succeeded, so a failed load leaves
    // no entry behind and the next request tries again.
    try
    {
      if (volume)
        _volume = doc;
      else
        _scenes[static_cast<UInt32>(sceneType)] = doc;
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    candidate = doc;
  }
  // The cached document is never handed out itself, so whatever a preview changes in its scene
  // stays out of later previews.
  std::shared_ptr<BaseDocument> copy = candidate->Clone();
  if (!copy)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  copy->ExecutePasses();
  return copy;
}

// Copies handed out earlier are separate documents and outlive this call.
void PreviewSceneCache::Clear()
{
  ScopedLock<Spinlock> lock(_lock);
  _scenes.clear();
  _volume.reset();
}

size_t PreviewSceneCache::GetDocumentCount()
{
  ScopedLock<Spinlock> lock(_lock);
  return _scenes.size() + (_volume ? 1 : 0);
}

Result<void> SetupPreviewScene(const PreviewSceneCacheRef& cache, const RenderContextRef& renderContext,
                               const SceneTranslationInfo& updateContext, Int32 sceneType, PreviewSceneSlots& slots,
                               bool volume)
{
  BREVIX_CHECK_ARGUMENT(cache && renderContext);
  // The lambda limits the lock to the lookup, load and clone; the translation below works on a
  // private copy and needs no lock.
  Result<std::shared_ptr<BaseDocument>> copy = [&]() {
    ScopedLock<Spinlock> lock(cache->GetLock());
    return cache->GetSceneDocument(sceneType, volume);
  }();
  if (!copy)
    return copy.GetError();
  if (!copy.GetValue())
    return IllegalStateError(BREVIX_SOURCE_POS, "Invalid scene");
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (!manager)
    return manager.GetError();
  // The old scene refers to the document still held in the slots, so it is dropped before that
  // document is replaced. If the translation then fails, the slots have no scene.
  slots.scene.reset();
  Result<SceneRef> scene = manager.GetValue()->GetSceneManager().CreateSharedScene(
    renderContext, copy.GetValue().get(), nullptr, updateContext);
  if (!scene)
    return scene.GetError();
  // The scene refers to its document: the slots keep both for as long as the preview lives.
  slots.document = copy.GetValue();
  slots.scene = scene.GetValue();
  slots.camera.reset();
  try
  {
    slots.camera = std::make_shared<Camera>(slots.document.get(), renderContext, nullptr);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return slots.scene->SetCamera(slots.camera);
}

}  // namespace brevix::glintwork
