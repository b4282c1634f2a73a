// The translated form of one host document for one render context: the library scene with its
// material system and uber-material context, the default material nodes, the environment and one
// scene resource per translated host object. Init builds the fixed part once; every Update is one
// translation pass over the document (new objects get resources, changed ones are brought up to
// date, vanished ones are swept) and writes the scene's statistics back into the document.
//
// The scene manager keeps the scenes of the shared render contexts, one per context key, builds a
// scene on first request and keeps a released scene alive for g_vlmCacheSec seconds, so that a render
// started again soon reuses it.
#pragma once

#include "rendercontext.h"
#include "sceneresources/sceneenvironment.h"
#include "sceneresources/base_node.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/document.h>
#include <hostsim/jobs.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace brevix::glintwork
{

class Camera;
class ContextManager;
class SceneManager;

// The host thread a translation pass runs for, as the test of its stop request (true: stop); empty
// for no thread.
using TranslationThread = std::function<bool()>;
// The thread of a host job: it stops when the job is cancelled. Empty for no job.
TranslationThread ThreadOfJob(const Job* job);

// Update flags of a translation pass.
enum SceneUpdateFlags : UInt32
{
  SCENE_UPDATE_CAMERAS = 1,
  SCENE_UPDATE_MATERIALS = 2,  // materials, texture tags, sky and environment
  SCENE_UPDATE_LIGHTS = 4,
  SCENE_UPDATE_GEOMETRY = 8,   // geometry and the removal of vanished objects
  SCENE_UPDATE_ALL = 0xFFFF,
};

// Ids of the scene statistics written into the document's sub-container 50000.
enum SceneStatistic : Int32
{
  SCENE_STATISTICS_CONTAINER = 50000,
  SCENE_STAT_IMAGES = 1002,
  SCENE_STAT_BAKED_IMAGES = 1003,
  SCENE_STAT_MATERIAL_SYSTEM_SIZE = 1004,
  SCENE_STAT_SHAPES = 1005,
  SCENE_STAT_INSTANCES = 1006,
};

class InstanceNode;
class LightNode;
class PolygonNode;
class VolumeNode;

class Scene : public SceneTranslationInfo
{
public:
  // An empty scene of the render context; Init (or InitShared) builds it.
  explicit Scene(RenderContextRef context);
  ~Scene() override;

  // A scene of the context built from the document and translated once (all flags, forced).
  static Result<std::shared_ptr<Scene>> Create(const RenderContextRef& context, BaseDocument* doc);

  // Builds the library scene, material system, uber context, default nodes, root node and environment.
  Result<void> Init(BaseDocument* doc, bool interactive, VolumeData* hostRenderData);
  // The same for a private preview scene that borrows the owner's material system and uber context.
  Result<void> InitShared(BaseDocument* doc, const SceneTranslationInfo& owner);
  bool IsInitialized() const { return _initialized; }

  // One translation pass; answers whether anything changed. `thread` ends the pass when asked to
  // stop; `force` makes the pass run without a thread or after a stop request.
  Result<bool> Update(TranslationThread thread, bool reportProgress, bool force, UInt32 updateFlags, bool interactive);
  // Passes so far that changed the scene (also those that failed or were stopped after a change).
  // The jobs that render one scene compare it with the count they last rendered from: a pass run
  // for one of them changes what all of them render.
  UInt64 GetChangeCount() const { return _changeCount.load(std::memory_order_acquire); }

  Result<void> SetCamera(const std::shared_ptr<Camera>& camera);
  Camera* GetCameraSlot() const { return _camera.lock().get(); }

  RenderContext* GetRenderContext() const { return _context.get(); }
  const RenderContextRef& GetRenderContextRef() const { return _context; }
  vlm_scene GetVlmScene() const { return _vlmScene; }
  Int64 GetActiveJobId() const { return _activeJobId.load(); }
  void SetActiveJobId(Int64 id) { _activeJobId.store(id); }
  Int32 GetContextKey() const { return _contextKey; }
  Float64 GetUnitScale() const override { return _unitScale; }
  Float64 GetCurrentTime() const override;
  SceneEnvironment* GetEnvironment() override { return &_environment; }
  const std::vector<MaterialSlot>* GetRootMaterialSlots() const override;
  void ShowProgress(Int32 state, Float64 percent) override;
  // The parent node of the top-level objects, made on first use.
  Result<std::shared_ptr<BaseNode>> GetRootNode();
  bool HasShadowCatcher() const;
  void SetHostRenderData(VolumeData* data) { _hostRenderData = data; }
  VolumeData* GetHostRenderData() const { return _hostRenderData; }
  // The host document while it exists, else null.
  BaseDocument* GetDocument() const;
  void SetSharesMaterialSystem(bool shares) { _sharesMaterialSystem = shares; }
  bool SharesMaterialSystem() const { return _sharesMaterialSystem; }
  // Makes the next pass translate everything.
  void ForceFullUpdate() { _forceFullUpdate = true; }

  // Reads the document's default object colour; true when it changed.
  Result<bool> UpdateDefaultColor();

  // The key of a host object in the resources.
  static UInt32 ObjectKey(const BaseList2D* object);
  // The resource of a host object, or null.
  std::shared_ptr<SceneResource> FindResource(const BaseList2D* object) const;

private:
  friend class SceneManager;

  // What the walk hands down from an object to its children.
  struct WalkState
  {
    std::shared_ptr<BaseNode> parent;
    bool dataChanged = false;
    bool transformChanged = false;
    bool textureA = false;
    bool textureB = false;
    Int32 renderMode = 2;
    bool inheritedBit = false;
    BaseTag* visibilityTag = nullptr;
    const BaseObject* containerObject = nullptr;
  };
  struct PassState
  {
    bool changed = false;
    Int64 visited = 0;
    bool reportProgress = false;
    TranslationThread thread = nullptr;
    bool force = false;
  };

  bool IsStopped(const PassState& pass) const;
  Result<void> Translate(PassState& pass, BaseDocument& doc);
  Result<void> UpdateObjects(BaseObject* object, WalkState state, PassState& pass);
  Result<void> UpdateResource(const std::shared_ptr<BaseNode>& node, WalkState& state, PassState& pass);
  Result<void> UpdateGeometry(BaseObject* object, BaseNode& node, bool containerVisible, bool dataChanged,
                              BaseTag* visibilityTag, const BaseObject* containerObject, bool& changed);
  // The instances of an instance node, made from the node of the object its link names (that
  // object's deformed cache when it has one).
  Result<void> UpdateInstanceLinks(const std::shared_ptr<InstanceNode>& node, PassState& pass, Int64& done);
  // Hands every node whose object the host renderer keeps motion for its motion record.
  Result<void> ApplyHostMotion();
  // The progress of the walk into the render status (state "preparing").
  void ReportProgress(const PassState& pass, BaseDocument& doc);
  // The node's texture tags become its material slots and its materials are resolved from them, or
  // taken from the parent node when the object has none. `changed` and `structureChanged` come in as
  // the changes handed down the walk and go out with the node's own; true when the materials changed.
  Result<bool> UpdateNodeMaterials(BaseNode& node, const std::shared_ptr<BaseNode>& parent, bool& changed,
                                   bool& structureChanged);
  Result<void> Sweep(PassState& pass);
  Result<std::shared_ptr<BaseNode>> InsertNode(const BaseList2D* key, std::shared_ptr<BaseNode> node);
  // Converts a visible light when its data changed or it has nothing to show yet.
  Result<void> UpdateLight(BaseObject* object, BaseNode& node, bool containerVisible, bool dataChanged, bool visible,
                           bool& changed);
  // An area light's geometry, emission and camera visibility.
  Result<void> ConvertAreaLight(BaseObject* object, LightNode& light);
  Result<std::shared_ptr<BaseNode>> CreatePolygonNode(BaseObject* object, bool visible, const WalkState& state);
  Result<std::shared_ptr<BaseNode>> CreateImplicitNode(BaseObject* object, const WalkState& state);
  // Bakes the polygon node's displaced mesh again when its displacement settings changed (or exports
  // the object again when the displacement went) and applies the materials to the new mesh.
  Result<void> UpdateDisplacement(BaseNode& node, const std::shared_ptr<BaseNode>& parent, bool& changed);
  // Inserts a new polygon or implicit node and builds its shape, materials and visibility tag.
  Result<std::shared_ptr<BaseNode>> SetUpGeometryNode(BaseObject* object, const std::shared_ptr<PolygonNode>& node,
                                                      const WalkState& state);
  // The object's volume tag: its node is made on first sight and rebuilt or placed as it changes.
  Result<void> UpdateVolumeTag(BaseObject* object, BaseTag* tag, WalkState& state, PassState& pass);
  // The volume's material (passes with the material flag): its slot and lookup tables.
  Result<void> UpdateVolumeMaterial(VolumeNode& node, WalkState& state, PassState& pass);
  Result<void> WriteStatistics(BaseDocument& doc);
  void ReadBounds();
  Int64 CountObjects(const BaseObject* object) const;
  // Whether the object renders: its render mode (2 inherits `renderMode`, which takes the result),
  // its enabled switch and its layer.
  bool IsRenderable(const BaseObject* object, Int32& renderMode) const;
  // Whether a container that hides generated children (bits 93 and 94, its parameter 1011) lets the
  // object show.
  static bool IsVisibleInContainer(const BaseObject* object);
  static bool IsShownByContainer(const BaseObject* object, const WalkState& state);
  Result<void> BuildDefaults(BaseDocument* doc);

  RenderContextRef _context;
  SceneEnvironment _environment;
  std::shared_ptr<BaseNode> _rootNode;
  ReleasePool _releasePool;
  std::vector<std::shared_ptr<SceneResource>> _instances;
  std::vector<std::shared_ptr<SceneResource>> _skies;
  // Area lights of this pass that lend their emission to an object the walk had not reached yet:
  // converted once the walk is through.
  std::vector<std::pair<BaseObject*, std::shared_ptr<SceneResource>>> _pendingAreaLights;
  bool _initialized = false;
  Spinlock _updateLock;
  std::weak_ptr<Camera> _camera;
  std::atomic<Int64> _activeJobId{-1};
  std::atomic<UInt64> _changeCount{0};
  UInt32 _updateFlags = 0;
  Int32 _contextKey = 0;
  bool _interactive = false;
  std::weak_ptr<BaseList2D> _document;
  Float64 _unitScale = 0.01;
  Int64 _instanceCount = 0;   // instances the pass expects (progress)
  Int64 _instancedTotal = 0;  // library instances the instance nodes hold after the pass
  bool _forceFullUpdate = false;
  bool _sharesMaterialSystem = false;
  Int64 _objectCount = -1;
  VolumeData* _hostRenderData = nullptr;  // the render's volume data: its motion records and progress display
  // The manager that built the scene (null inside: the manager has gone), or none.
  std::shared_ptr<struct SceneManagerLink> _manager;
};
using SceneRef = std::shared_ptr<Scene>;

// What a scene reaches its scene manager through: cleared when the manager goes, so that a scene
// that outlives it calls back into nothing.
struct SceneManagerLink
{
  std::mutex mutex;
  SceneManager* manager = nullptr;
};

class SceneManager
{
public:
  explicit SceneManager(ContextManager* owner);
  ~SceneManager();
  SceneManager(const SceneManager&) = delete;
  SceneManager& operator=(const SceneManager&) = delete;
  Result<void> Init() { return OK(); }
  Result<void> Free();

  // The scene of the context's key, built (initialised and translated once) when there is none. A
  // registered scene that is being destroyed answers success without scene, and so does a build
  // whose pass was stopped. Requests for one key from several threads build one scene.
  Result<SceneRef> GetScene(const RenderContextRef& context, BaseDocument* doc, TranslationThread thread,
                            bool interactive, VolumeData* hostRenderData, bool force);
  // A private scene for previews that borrows the owner's material system; never registered.
  Result<SceneRef> CreateSharedScene(const RenderContextRef& context, BaseDocument* doc, TranslationThread thread,
                                     const SceneTranslationInfo& owner);
  // Updates the registered scene of the context; "No scene to update found" without one.
  Result<bool> UpdateScene(RenderContext* context, BaseDocument* doc, bool reportProgress, TranslationThread thread,
                           bool interactive, VolumeData* hostRenderData, UInt32 updateFlags, bool force);
  Result<bool> UpdateSceneRef(const SceneRef& scene, bool reportProgress, TranslationThread thread, bool interactive,
                              VolumeData* hostRenderData, UInt32 updateFlags, bool force);
  SceneRef FindScene(const RenderContext* context);
  // Erases the key's entry when it belongs to `scene` (or its scene is gone); true when the key has
  // no live scene afterwards, so its render context may go too.
  bool RemoveScene(Int32 key, const Scene* scene);
  // Keeps the scene alive for g_vlmCacheSec seconds (nothing for 0).
  Result<void> ReleaseScene(const SceneRef& scene);
  // Ends every delayed keep-alive at once: the timers are cancelled, a delayed job that already
  // started is waited for, and the scenes kept are let go.
  void ClearDelayedScenes();
  bool HasDelayedScenes();
  ContextManager* GetOwner() const { return _owner; }
  // Keys whose scene is being built at the moment (each has its build lock until then).
  size_t GetBuildLockCount();

private:
  struct Entry
  {
    std::weak_ptr<Scene> scene;
    const Scene* address = nullptr;
  };
  struct Delayed
  {
    TimerRef timer;
    SceneRef scene;
  };
  // One build at a time per key: the second request for a key waits and finds the first one's
  // scene. The entry goes with the last request that uses it.
  struct BuildLock
  {
    std::mutex mutex;
    Int users = 0;
  };
  class BuildGuard;
  // The delayed job's work: takes the whole list out (every entry, not only the job's own).
  void TakeDelayed(std::vector<Delayed>& expired);

  std::unordered_map<Int32, Entry> _scenes;
  RWSpinlock _lock;
  std::vector<Delayed> _delayed;
  // The timers of the delayed releases: those waiting with their entries, and those that fired and
  // whose jobs may not have ended. ClearDelayedScenes (and the end of the manager) cancels and waits
  // for them.
  std::vector<TimerRef> _timers;
  JobQueueRef _queue;
  std::mutex _queueMutex;
  std::unordered_map<Int32, std::shared_ptr<BuildLock>> _building;
  std::shared_ptr<SceneManagerLink> _link;
  ContextManager* _owner;
};

// Creates a named host job queue.
Result<JobQueueRef> CreateJobQueue(Int32 kind, Int32 mode, Int32 further, const String& name);

}  // namespace brevix::glintwork
