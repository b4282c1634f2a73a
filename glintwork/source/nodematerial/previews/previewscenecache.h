// The preview scene cache: the host's preview scene files, each loaded and prepared once per process
// and handed to every rendered preview as a private copy, which becomes the preview's translated
// scene with its camera.
#pragma once

#include "core/scene.h"

#include <hostsim/document.h>
#include <hostsim/jobs.h>

#include <memory>
#include <unordered_map>

namespace brevix::glintwork
{

class Camera;

class PreviewSceneCache
{
public:
  // The location of a scene type's file below the host application's folder.
  Result<Url> GetSceneFileUrl(Int32 sceneType, bool volume) const;
  // A new copy of the scene type's prepared document (loaded and prepared on first use), evaluated
  // once. The caller holds the lock.
  Result<std::shared_ptr<BaseDocument>> GetSceneDocument(Int32 sceneType, bool volume);
  // Frees every cached document.
  void Clear();
  Spinlock& GetLock() { return _lock; }
  // How many documents the cache holds (the volume slot counted).
  size_t GetDocumentCount();

private:
  Spinlock _lock;
  std::unordered_map<UInt32, std::shared_ptr<BaseDocument>> _scenes;
  std::shared_ptr<BaseDocument> _volume;
};
using PreviewSceneCacheRef = std::shared_ptr<PreviewSceneCache>;

// The file of a scene type ("volume.cvx" for volume previews without a type).
const char* GetPreviewSceneFileName(Int32 sceneType, bool volume);

// Makes the process-wide cache (releasing a previous one); false when it cannot be allocated.
bool CreatePreviewSceneCache();

// What a rendered preview gets from the cache: its own document copy, the scene translated from it
// on the render context with the update context's material system, and a camera.
struct PreviewSceneSlots
{
  std::shared_ptr<BaseDocument> document;
  SceneRef scene;
  std::shared_ptr<Camera> camera;
};
Result<void> SetupPreviewScene(const PreviewSceneCacheRef& cache, const RenderContextRef& renderContext,
                               const SceneTranslationInfo& updateContext, Int32 sceneType, PreviewSceneSlots& slots,
                               bool volume);

}  // namespace brevix::glintwork
