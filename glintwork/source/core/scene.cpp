/*
 * Translates a host document into a Vlm scene and keeps the two in step. A scene is set up by Init
 * or InitShared, then brought up to date by Update: one pass walks the objects, finds or makes a
 * node for them in a map keyed by object hash, marks the nodes it meets and sweeps the unmarked
 * ones. Instances, host motion and the environment follow the walk because they need its nodes. A
 * pass holds the scene's update lock and ends the context's edit batch when it leaves.
 * SceneManager maps context keys to weakly held scenes, allows one build per key and can delay a
 * scene's release.
 */
#include "scene.h"

#include "camera.h"
#include "contextmanager.h"
#include "hash.h"
#include "imagecache.h"
#include "settingskeys.h"
#include "sceneresources/implicit_node.h"
#include "sceneresources/instance_node.h"
#include "sceneresources/light_node.h"
#include "sceneresources/materialbase.h"
#include "sceneresources/polygon_node.h"
#include "sceneresources/sky_node.h"
#include "sceneresources/volume_node.h"
#include "objects/volumetag.h"
#include "utility.h"

#include <VlmSupport/VlmSupport.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace brevix::glintwork
{

namespace
{
// Host types and parameters the pass reads.
constexpr Int32 TYPE_FORCED_BASE = 1024476;
constexpr Int32 TYPE_NO_PORTAL = 5122;
constexpr Int32 TYPE_NO_POLYGON_NODE = 1024542;
constexpr Int32 TYPE_SKIPPED_GENERATOR = 1018544;
constexpr Int32 TYPE_HIDING_CONTAINER = 431000174;
constexpr Int32 BIT_CONTAINER_HIDES = 93;
constexpr Int32 BIT_HIDDEN_IN_CONTAINER = 94;
constexpr Int32 CONTAINER_HIDE_CHILDREN = 1011;
constexpr Int32 OBJECT_INFO_BIT_1 = 1 << 1;
constexpr Int32 LIGHT_HIDDEN = 90009;
constexpr Int32 TYPE_TAG_RENDER_VISIBILITY_TAG = 5637;
constexpr Int32 RENDER_SETTING_HOST_MOTION = 1043;
constexpr Int32 RENDER_SETTING_DEFAULT_ENVIRONMENT = 1029;
// The document names the plug-in that renders it (parameter 1020, a plug-in of kind 9); its
// information bit 10 tells that a render is running.
constexpr Int32 DOCUMENT_RENDERING_PLUGIN = 1020;
constexpr Int32 PLUGIN_KIND_RENDERING = 9;
constexpr Int32 PLUGIN_INFO_RENDERING = 1 << 10;
constexpr Int32 STATUS_TEXT = 1000;
// An instance object names the object it shows in its link parameter 1001.
constexpr Int32 INSTANCE_LINK_PARAM = 1001;
// Material-node types and the object-colour lookup value.
constexpr vlm_uint MATERIAL_NODE_DIFFUSE = 1;
constexpr vlm_uint MATERIAL_NODE_INPUT_LOOKUP = 20;
constexpr vlm_uint LOOKUP_OBJECT_COLOR = 14;

// Accepts derived types and answers false for null, so links and caches that may be missing can be
// tested directly. IsExactType below refuses derived types, which matters for the containers and
// generators with special rules.
bool IsType(const BaseObject* object, Int32 type) { return object && object->IsInstanceOf(type); }
bool IsExactType(const BaseObject* object, Int32 type) { return object && object->GetType() == type; }

// Whether the node found for the object is of another kind than the walk would make for the object
// as it stands. A sphere is meshed by an implicit node only while the host does not deform it;
// deformed, it is translated from the deformed copy of its cache. A polygon object the host deforms
// is held by a plain node while its deformed copy gets the polygon node; undeformed, it is a polygon
// node itself. So a deformer switched on, off or deleted below either (or a sphere's switch turned)
// leaves the object's node of the other kind.
bool HoldsNodeOfAnotherKind(const BaseNode& node, const BaseObject* object, const BaseObject* deformed, bool infoBit9)
{
  // For an implicit node the host's deformation alone decides; the tests below are for the other
  // kinds of node.
  if (node.IsType(SCENERESOURCE_TYPE::IMPLICIT))
    return IsDeformedByHost(object);
  // The object qualifies for an implicit node but holds another kind. Information bit 9 keeps the
  // walk from making an implicit node, so with the bit set the present node is not judged by this
  // rule.
  if (TakesImplicitPath(object) && !infoBit9)
    return true;
  if (!IsType(object, TYPE_POLYGON) || IsExactType(object, TYPE_FORCED_BASE))
    return false;
  // A deformed object must not keep a polygon node, since its deformed copy gets one and the mesh
  // would be there twice. An undeformed one must not keep a plain node, which would leave it
  // without a mesh.
  return deformed ? node.IsType(SCENERESOURCE_TYPE::POLYGON) : node.IsType(SCENERESOURCE_TYPE::BASE);
}

// Releases the update lock and ends the edit batch on every exit of a pass.
class PassGuard
{
public:
  // The guard takes over a lock that is already held; it does not lock by itself. Either pointer
  // may be null and is then left out at the end.
  PassGuard(Spinlock* lock, RenderContext* context) : _lock(lock), _context(context) {}
  ~PassGuard()
  {
    if (_lock)
      _lock->Unlock();
    if (_context)
      _context->UnlockScene();
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;

private:
  Spinlock* _lock;
  RenderContext* _context;
};
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Scene

Scene::Scene(RenderContextRef context) : _context(std::move(context)), _environment(_context.get()) {}

// Builds a scene on its own, without registering it with a manager. The answer is a fully
// translated scene or an error, never a partly walked one, because the pass is forced.
Result<SceneRef> Scene::Create(const RenderContextRef& context, BaseDocument* doc)
{
  BREVIX_CHECK_ARGUMENT(context && context->GetVlmContext());
  SceneRef scene;
  try
  {
    scene = std::make_shared<Scene>(context);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> init = scene->Init(doc, !context->IsFinalRender(), nullptr);
  if (!init)
  {
    // Init edits the context and leaves the edit batch open for the pass that follows. Without a
    // pass nobody else would end it here.
    context->UnlockScene();
    return init.GetError();
  }
  // The null thread works only together with force: an unforced pass without a thread counts as
  // stopped and would translate nothing.
  Result<bool> updated = scene->Update(nullptr, false, true, 0xFFFFFFFF, !context->IsFinalRender());
  if (!updated)
    return updated.GetError();
  return scene;
}

// Prepares a scene that owns its material system and is the context's current scene. It must
// succeed before Update, which refuses a scene whose defaults were not built. The edit batch stays
// open for the first pass, so a caller that gives up after a failure has to call UnlockScene.
Result<void> Scene::Init(BaseDocument* doc, bool interactive, VolumeData* hostRenderData)
{
  BREVIX_CHECK_ARGUMENT(_context && _context->GetVlmContext());
  _conversionSettings = ConversionSettings::FromDocument(doc);
  _hostRenderData = hostRenderData;
  _interactive = interactive;
  vlm_context ctx = _context->GetVlmContext();
  GLINTWORK_VLM_CHECK(_context->ExecuteLocked([&]() -> Int32 { return hxContextCreateScene(ctx, &_vlmScene); }));
  GLINTWORK_VLM_CHECK(hxContextSetScene(ctx, _vlmScene));
  GLINTWORK_VLM_CHECK(hxContextCreateMaterialSystem(ctx, 0, &_materialSystem));
  GLINTWORK_VLM_CHECK(vlmxCreateContext(_materialSystem, 1, &_uberContext));
  GLINTWORK_VLM_CHECK(hxContextSetScene(ctx, _vlmScene));
  // The destructor uses this key to take the scene out of the manager and to remove the context
  // stored under it.
  _contextKey = _context->GetContextKey();
  return BuildDefaults(doc);
}

// Sets up a second scene on the owner's material system and uber context. The new scene is not
// made the context's scene. The caller must have set _sharesMaterialSystem beforehand, since the
// destructor goes by that flag when it decides what to delete, and the owner must outlive this
// scene's use of the handles.
Result<void> Scene::InitShared(BaseDocument* doc, const SceneTranslationInfo& owner)
{
  BREVIX_CHECK_ARGUMENT(_context && _context->GetVlmContext());
  _conversionSettings = ConversionSettings::FromDocument(doc);
  _materialSystem = owner._materialSystem;
  _uberContext = owner._uberContext;
  GLINTWORK_VLM_CHECK(vlmContextCreateScene(_context->GetVlmContext(), &_vlmScene));
  _contextKey = 0;
  return BuildDefaults(doc);
}

Result<void> Scene::BuildDefaults(BaseDocument* doc)
{
  _unitScale = doc ? doc->GetUnitScale() : 0.01;
  // The negated comparison also catches NaN, so zero, negative and non-finite scales all fall back
  // to 0.01.
  if (!(_unitScale > 0) || !std::isfinite(_unitScale))
    _unitScale = 0.01;
  _defaultColor = Vec3{{0, 0, 0}};
  GLINTWORK_VLM_CHECK(hxMaterialSystemCreateNode(_materialSystem, MATERIAL_NODE_INPUT_LOOKUP, &_objectColorLookup));
  GLINTWORK_VLM_CHECK(hxMaterialNodeSetInputU(_objectColorLookup, "value", LOOKUP_OBJECT_COLOR));
  GLINTWORK_VLM_CHECK(hxMaterialSystemCreateNode(_materialSystem, MATERIAL_NODE_DIFFUSE, &_defaultMaterial));
  // The default material reads its colour through the lookup node instead of holding one, so a
  // single material can show a different colour on each object that inherits it.
  GLINTWORK_VLM_CHECK(hxMaterialNodeSetInputN(_defaultMaterial, "color", _objectColorLookup));
  GLINTWORK_VLM_CHECK(hxMaterialSystemCreateNode(_materialSystem, MATERIAL_NODE_DIFFUSE, &_blackMaterial));
  GLINTWORK_VLM_CHECK(hxMaterialNodeSetInputF(_blackMaterial, "color", 0, 0, 0, 0));
  // The document is held weakly: the scene does not keep it alive, and GetDocument answers null
  // once it has gone.
  _document = doc ? doc->GetShared() : std::weak_ptr<BaseList2D>();
  Result<bool> color = UpdateDefaultColor();
  if (!color)
    return color.GetError();
  Result<std::shared_ptr<BaseNode>> root = GetRootNode();
  if (!root)
    return root.GetError();
  // This makes the default material the end of the inheritance chain: an object without a texture
  // tag, and with no tagged parent, arrives at the root node's material.
  root.GetValue()->SetMaterial(_defaultMaterial);
  _initialized = true;
  _camera.reset();
  _context->GetRenderStatus().SetShowPrefix(!_context->IsFinalRender());
  return _environment.Init();
}

// Tears down from the users to what they use: nodes first, then materials, environment and pooled
// handles, then the default material nodes, the scene and last the material system. A scene that
// borrows its material system skips the last step and the manager's clean-up. The destructor may
// take the link's mutex and the manager's lock, so the last reference to a managed scene must not
// be dropped while either is held.
Scene::~Scene()
{
  for (auto& [key, resource] : _resources)
    if (auto* node = dynamic_cast<BaseNode*>(resource.get()))
      (void)node->ReleaseResources();
  _resources.clear();
  _materials.clear();
  _environment.Release();
  if (_context)
    (void)_releasePool.Release(*_context);
  for (void* handle : {static_cast<void*>(_defaultMaterial), static_cast<void*>(_objectColorLookup),
                       static_cast<void*>(_blackMaterial)})
    if (handle)
      (void)hxObjectDelete(handle);
  if (_vlmScene && _context)
  {
    (void)_context->ExecuteLocked([&]() -> Int32 {
      // The context lets go of its scene before the scene is deleted; a private preview scene was
      // never the context's scene.
      if (!_sharesMaterialSystem)
        (void)vlmContextSetScene(_context->GetVlmContext(), nullptr);
      return hxObjectDelete(_vlmScene);
    });
  }
  if (!_sharesMaterialSystem)
  {
    if (_materialSystem)
      (void)hxObjectDelete(_materialSystem);
    if (_uberContext)
      (void)vlmxDeleteContext(_uberContext);
  }
  // The deletions above ran as edits of the context; this ends their batch so that other threads
  // can go on.
  if (_context)
    _context->UnlockScene();
  if (!_sharesMaterialSystem && _manager)
  {
    // The context of the key goes with the scene, unless another scene holds the key now. A
    // manager that has gone has nothing left to remove.
    std::lock_guard<std::mutex> lock(_manager->mutex);
    SceneManager* manager = _manager->manager;
    // RemoveScene answers false when another living scene is registered under the key. The context
    // then stays, because that scene is using it.
    if (manager && manager->RemoveScene(_contextKey, this) && manager->GetOwner())
      manager->GetOwner()->RemoveContext(static_cast<UInt32>(_contextKey));
  }
  _rootNode.reset();
}

// The shared pointer is given up on return, so the raw pointer is good only while someone else
// holds the document. Callers check it for null.
BaseDocument* Scene::GetDocument() const
{
  std::shared_ptr<BaseList2D> doc = _document.lock();
  return static_cast<BaseDocument*>(doc.get());
}

Float64 Scene::GetCurrentTime() const
{
  BaseDocument* doc = GetDocument();
  return doc ? doc->GetTime() : 0.0;
}

// A null camera is answered with an argument error and leaves the present camera as it is. The
// reference is stored only after the scene took the camera, so _camera names the one really set.
Result<void> Scene::SetCamera(const std::shared_ptr<Camera>& camera)
{
  if (!camera)
    BREVIX_CHECK_ARGUMENT(camera);
  GLINTWORK_VLM_CHECK(hxSceneSetCamera(_vlmScene, camera->GetVlmCamera()));
  _camera = camera;
  return OK();
}

// The answer points into the root node and is null until that node exists; it must not be kept
// beyond the scene.
const std::vector<MaterialSlot>* Scene::GetRootMaterialSlots() const
{
  return _rootNode ? &_rootNode->GetTextureTagMaterials() : nullptr;
}

// The root node stands for no host object and has no context. It is made on first use and then
// kept, and it is the parent with which the walk of each top-level object starts.
Result<std::shared_ptr<BaseNode>> Scene::GetRootNode()
{
  if (!_rootNode)
  {
    try
    {
      _rootNode = std::make_shared<BaseNode>(nullptr, nullptr);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    _rootNode->SetInheritsMaterial(true);
  }
  return _rootNode;
}

bool Scene::HasShadowCatcher() const
{
  for (const auto& [key, resource] : _resources)
    if (resource->IsType(SCENERESOURCE_TYPE::POLYGON))
      if (static_cast<const PolygonNode*>(resource.get())->IsShadowCatcher())
        return true;
  return false;
}

// Answers whether the document's default colour moved by more than 1e-5 in some channel. The
// comparison is made after the colour conversion, so a changed conversion setting counts too. The
// stored colour is replaced only on a real difference, so tiny steps add up against the last
// accepted colour instead of being lost.
Result<bool> Scene::UpdateDefaultColor()
{
  BaseDocument* doc = GetDocument();
  Vec3 color{{0.8, 0.8, 0.8}};
  if (doc)
    color = doc->GetData().GetVector(DOCUMENT_DEFAULT_COLOR, color);
  color = _conversionSettings.ConvertColor(color);
  bool differs = false;
  for (int i = 0; i < 3; ++i)
    differs = differs || std::fabs(color[i] - _defaultColor[i]) > 1e-5;
  if (!differs || !_defaultMaterial)
    return false;
  _defaultColor = color;
  return true;
}

// Finding, inserting and erasing all go through this one hash, so an object has to hash the same
// from pass to pass for its node to be found again.
UInt32 Scene::ObjectKey(const BaseList2D* object) { return ComputeContainerHash(object); }

std::shared_ptr<SceneResource> Scene::FindResource(const BaseList2D* object) const
{
  auto it = _resources.find(ObjectKey(object));
  return it == _resources.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------
// The translation pass

TranslationThread ThreadOfJob(const Job* job)
{
  if (!job)
    return {};
  // The callback keeps the bare job pointer, so the job must outlive the pass that uses it. The
  // empty callback answered for a null job reads as stopped unless the pass is forced.
  return [job] { return job->IsCancelled(); };
}

// A forced pass never stops. Otherwise a missing thread counts as stopped, just like one that
// reports cancellation, so a caller without a thread has to force the pass.
bool Scene::IsStopped(const PassState& pass) const
{
  return !pass.force && (!pass.thread || pass.thread());
}

// Runs one translation pass and answers whether the scene changed. Passes of one scene follow one
// another under the update lock. On return, with or without an error, the edit batch of the
// context has ended, so a caller that wants to go on editing starts a new one.
Result<bool> Scene::Update(TranslationThread thread, bool reportProgress, bool force, UInt32 updateFlags,
                           bool interactive)
{
  if (!_initialized)
  {
    if (_context)
      _context->UnlockScene();
    return IllegalStateError(BREVIX_SOURCE_POS, "Scene not initialized!");
  }
  _updateLock.Lock();
  PassGuard guard(&_updateLock, _context.get());
  BaseDocument* doc = GetDocument();
  // A sweep that dropped a material in a pass without geometry asks for this full pass; the wish
  // is used up here, so it widens one pass only.
  _updateFlags = _forceFullUpdate ? 0xFFFFu : updateFlags;
  _forceFullUpdate = false;
  _interactive = interactive;
  _instanceCount = 0;
  _instancedTotal = 0;
  // Lights are only looked at in passes with the light flag; other passes keep what the last one
  // found, so that moving an object does not switch the default environment on beside the lights.
  if (_updateFlags & SCENE_UPDATE_LIGHTS)
    _hasVisibleLight = false;
  if (doc)
    _conversionSettings = ConversionSettings::FromDocument(doc);

  PassState pass;
  pass.reportProgress = reportProgress;
  pass.thread = thread;
  pass.force = force;
  if (doc && !IsStopped(pass))
  {
    Result<void> translated = Translate(pass, *doc);
    if (!translated)
    {
      // A pass that fails halfway may already have altered nodes, so the change is still counted
      // and readers of the counter do not take the scene for unchanged.
      if (pass.changed)
        _changeCount.fetch_add(1, std::memory_order_acq_rel);
      return translated.GetError();
    }
  }
  if (pass.changed)
  {
    _changeCount.fetch_add(1, std::memory_order_acq_rel);
    // Minus one asks the next pass to count the objects again. An unchanged scene keeps its count
    // and saves the extra walk.
    _objectCount = -1;
    // The bounds are read only after the walk, the sweep and the instance links, when the scene
    // holds the shapes of this pass.
    ReadBounds();
    if (doc)
    {
      Result<void> written = WriteStatistics(*doc);
      if (!written)
        return written.GetError();
    }
  }
  return pass.changed;
}

// Does the work of a pass in a fixed order: walk, waiting area lights, sweep, image clean-up,
// instance links, host motion, environment. The later steps look up nodes, so they must not run
// before the walk has made them and the sweep has dropped the stale ones.
Result<void> Scene::Translate(PassState& pass, BaseDocument& doc)
{
  if (_objectCount == -1)
  {
    _objectCount = 0;
    for (const std::shared_ptr<BaseObject>& op : doc.GetObjects())
      _objectCount += CountObjects(op.get());
  }
  Result<bool> color = UpdateDefaultColor();
  if (!color)
    return color.GetError();
  pass.changed = color.GetValue();
  _pendingAreaLights.clear();
  for (const std::shared_ptr<BaseObject>& op : doc.GetObjects())
  {
    // Each top-level object starts from a fresh state, so flags raised below one of them do not
    // reach its siblings.
    WalkState state;
    state.parent = _rootNode;
    state.renderMode = op->GetRenderMode();
    state.inheritedBit = (op->GetInfo() & OBJECT_INFO_BIT_1) != 0;
    Result<void> walked = UpdateObjects(op.get(), state, pass);
    if (!walked)
      return walked;
  }
  // Area lights whose lent-to object came after them: its node exists now (or never will).
  std::vector<std::pair<BaseObject*, std::shared_ptr<SceneResource>>> pending;
  // The list is swapped out before it is worked through, so the member is empty again whatever the
  // conversions answer.
  pending.swap(_pendingAreaLights);
  for (const auto& [object, resource] : pending)
    if (auto* light = dynamic_cast<LightNode*>(resource.get()))
    {
      Result<void> converted = ConvertAreaLight(object, *light);
      if (!converted)
        return converted;
    }
  if (IsStopped(pass))
  {
    // Cut short: what was not walked stays as it was and nothing is removed.
    pass.changed = true;
    return OK();
  }
  // The sweep comes before the image clean-up, so images that only dropped nodes or materials used
  // can be released in the same pass.
  Result<void> swept = Sweep(pass);
  if (!swept)
    return swept;
  if (ImageCache* cache = _context->GetImageCache())
    cache->ReleaseUnused();
  if (_updateFlags & SCENE_UPDATE_GEOMETRY)
  {
    Int64 done = 0;
    // Links wait until the walk is over because an instance may stand before its source in the
    // document, and the source's node would not exist yet.
    for (const std::shared_ptr<SceneResource>& resource : _instances)
    {
      auto node = std::dynamic_pointer_cast<InstanceNode>(resource);
      if (!node || !IsType(node->GetObject(), TYPE_INSTANCE))
        continue;
      Result<void> linked = UpdateInstanceLinks(node, pass, done);
      if (!linked)
        return linked;
      _instancedTotal += node->GetInstanceCount();
    }
  }

  bool useDefaultEnvironment = true;
  if (const BaseContainer* vp = FindGlintworkVideoPost(&doc))
  {
    // Motion records are applied only when the setting is exactly 1; a document without the video
    // post gets none.
    if (vp->GetInt32(RENDER_SETTING_HOST_MOTION) == 1)
    {
      Result<void> motion = ApplyHostMotion();
      if (!motion)
        return motion;
    }
    // The default environment is on unless the setting says otherwise, also when there is no video
    // post to ask.
    useDefaultEnvironment = vp->GetBool(RENDER_SETTING_DEFAULT_ENVIRONMENT, true);
  }
  // The environment comes last because it works on the skies the walk collected. Its answer counts
  // as a change of the pass.
  Result<bool> environment = _environment.Update(_skies, *this, useDefaultEnvironment);
  if (!environment)
    return environment.GetError();
  pass.changed = pass.changed || environment.GetValue();
  _skies.clear();
  _instances.clear();
  return OK();
}

// Connects an instance node to the node of the object it shows. A missing link, a link into
// another document or a source without a node is no error: the instance then keeps what it has.
Result<void> Scene::UpdateInstanceLinks(const std::shared_ptr<InstanceNode>& node, PassState& pass, Int64& done)
{
  BaseObject* object = node->GetObject();
  BaseDocument* doc = GetDocument();
  auto linked = object ? std::dynamic_pointer_cast<BaseObject>(object->GetData().GetLink(INSTANCE_LINK_PARAM)) : nullptr;
  if (!linked || (doc && linked->GetDocument() != doc))
    return OK();
  // When the host deforms the source, the mesh belongs to the node of the deformed copy, as
  // UpdateObjects creates it; the source's own node would offer no polygon mesh.
  const BaseObject* source = linked->GetDeformCache() ? linked->GetDeformCache() : linked.get();
  auto sourceNode = std::dynamic_pointer_cast<BaseNode>(FindResource(source));
  if (!sourceNode)
    return OK();
  Result<bool> updated = node->UpdateInstances(sourceNode, pass.reportProgress, done, _instanceCount);
  if (!updated)
    return updated.GetError();
  pass.changed = pass.changed || updated.GetValue();
  return OK();
}

// Hands the host's motion records to the nodes, by record index. Records without an object or
// without a node are passed over. Object records follow light records, so a node named by both
// kinds receives its object record last.
Result<void> Scene::ApplyHostMotion()
{
  const VolumeData* motion = _hostRenderData;
  if (!motion)
    return OK();
  // A light's record goes to the node of the object its light link names, else of its own object.
  for (Int32 i = 0; i < motion->GetLightCount(); ++i)
  {
    const RenderLight* light = motion->GetLight(i);
    const BaseObject* object = light ? (light->link ? light->link : light->object) : nullptr;
    if (!object)
      continue;
    if (auto node = std::dynamic_pointer_cast<BaseNode>(FindResource(object)))
    {
      Result<void> moved = node->SetMotion(motion, i, BaseNode::MotionSource::LIGHT);
      if (!moved)
        return moved;
    }
  }
  for (Int32 i = 0; i < motion->GetObjectCount(); ++i)
  {
    const RenderObject* renderObject = motion->GetObject(i);
    if (!renderObject || !renderObject->object)
      continue;
    if (auto node = std::dynamic_pointer_cast<BaseNode>(FindResource(renderObject->object)))
    {
      Result<void> moved = node->SetMotion(motion, i, BaseNode::MotionSource::OBJECT);
      if (!moved)
        return moved;
    }
  }
  return OK();
}

void Scene::ReportProgress(const PassState& pass, BaseDocument& doc)
{
  (void)doc;
  // The count dates from an earlier walk and can lag behind a document that has grown, so the
  // ratio is clamped: 250 visited of 200 counted gives 1.0 and not 1.25. The caller makes sure
  // that the count is above zero.
  const Float64 ratio = std::clamp(static_cast<Float64>(pass.visited) / static_cast<Float64>(_objectCount), 0.0, 1.0);
  ShowProgress(RENDER_STATE_PREPARING, 100.0 * ratio);
}

void Scene::ShowProgress(Int32 state, Float64 percent)
{
  BaseDocument* doc = GetDocument();
  if (!doc)
    return;
  RenderStatus& status = _context->GetRenderStatus();
  status.SetProgress(percent);
  // The status line goes into the document's statistics container as its text 1000.
  BaseContainer statistics(SCENE_STATISTICS_CONTAINER);
  // Starting from the stored container keeps the other statistics, because the write below
  // replaces the container as a whole.
  if (const BaseContainer* existing = doc->GetData().GetContainer(SCENE_STATISTICS_CONTAINER))
    statistics = *existing;
  status.SetState(state, &statistics, _hostRenderData);
  // An unchanged line is not written again, so repeated progress calls do not touch the document
  // without need.
  if (const BaseContainer* existing = doc->GetData().GetContainer(SCENE_STATISTICS_CONTAINER))
    if (existing->GetString(STATUS_TEXT) == statistics.GetString(STATUS_TEXT))
      return;
  doc->SetParameterContainer(SCENE_STATISTICS_CONTAINER, statistics);
}

// Counts roughly what the walk will visit, as the base for the progress figure. Like the walk, it
// leaves a generated cache aside when a deformed copy exists.
Int64 Scene::CountObjects(const BaseObject* object) const
{
  if (!object)
    return 0;
  Int64 count = 1;
  if (!object->GetDeformCache() && object->GetCache())
    count += CountObjects(object->GetCache());
  for (const std::shared_ptr<BaseObject>& child : object->GetChildren())
    count += CountObjects(child.get());
  return count;
}

bool Scene::IsRenderable(const BaseObject* object, Int32& renderMode) const
{
  if (!object || !GetDocument())
    return false;
  const Int32 own = object->GetRenderMode();
  // Mode 2 means that the object has no setting of its own and keeps the inherited one. With an
  // inherited 1, a child of mode 2 stays hidden, while a child of mode 0 sets the mode back to 0
  // and can be shown.
  if (own != 2)
    renderMode = own;
  if (renderMode == 1)
    return false;
  // The mode has been written back even when the object is disabled, so children can inherit it.
  // Callers that must not alter the walk's state pass a copy.
  return object->GetEnabled() && object->GetLayer().render;
}

bool Scene::IsVisibleInContainer(const BaseObject* object)
{
  // Up through parents and cache parents to the nearest container: any object on the way hidden by
  // bit 94 hides it; a container with bit 93 and its switch 1011 on hides its generated children.
  for (const BaseObject* p = object; p; p = p->GetUp() ? p->GetUp() : p->GetCacheParent())
  {
    if (p->GetBit(BIT_HIDDEN_IN_CONTAINER))
      return false;
    // The nearest container decides alone; containers further up are not asked. The exact type is
    // tested, so derived objects do not count as containers.
    if (IsExactType(p, TYPE_HIDING_CONTAINER))
      return !(p->GetBit(BIT_CONTAINER_HIDES) && p->GetData().GetInt32(CONTAINER_HIDE_CHILDREN) != 0);
  }
  return true;
}

bool Scene::IsShownByContainer(const BaseObject* object, const WalkState& state)
{
  // A new node starts hidden when a container hides it, as its later updates would keep it, so a
  // single-pass render never shows it.
  return !(state.containerObject || IsExactType(object, TYPE_HIDING_CONTAINER)) || IsVisibleInContainer(object);
}

// Brings one object and everything below it up to date: first its own node, then its deformed copy
// or else its generated cache, then its children. The state comes by value, so what this object
// raises reaches its cache and children but not its siblings. A stop is checked at each object and
// answered as success; Translate notices it afterwards and leaves out the sweep.
Result<void> Scene::UpdateObjects(BaseObject* object, WalkState state, PassState& pass)
{
  if (!object)
    return OK();
  if (IsStopped(pass))
    return OK();
  ++pass.visited;
  if (pass.reportProgress && pass.changed && _objectCount > 0)
    if (BaseDocument* doc = GetDocument())
      ReportProgress(pass, *doc);
  if (const BaseTag* texture = object->GetTag(TYPE_TAG_TEXTURE))
    if (texture->GetData().GetLink(TEXTURE_MATERIAL))
      state.textureA = state.textureB = false;
  if (BaseTag* visibility = object->GetTag(TYPE_TAG_RENDER_VISIBILITY_TAG))
    state.visibilityTag = visibility;
  BaseObject* deformed = object->GetDeformCache();
  // Once set, the bit stays set for the whole subtree.
  state.inheritedBit = state.inheritedBit || (object->GetInfo() & OBJECT_INFO_BIT_1) != 0;
  // An interactive scene shows only objects with the bit on themselves or above them; a final
  // render shows them regardless of it.
  const bool visibleHere = !_interactive || state.inheritedBit;
  const bool infoBit9 = (object->GetInfo() & OBJECT_INFO_BIT_9) != 0;

  if (g_vlmEnableVolumeRendering)
    if (BaseTag* volumeTag = object->GetTag(VOLUME_TAG_ID))
    {
      Int32 mode = state.renderMode;
      // The volume node is marked as used only inside UpdateVolumeTag. When the object is not
      // renderable the call is left out, and the next sweep of a geometry pass removes the volume.
      if (IsRenderable(object, mode) && visibleHere)
      {
        Result<void> volume = UpdateVolumeTag(object, volumeTag, state, pass);
        if (!volume)
          return volume;
      }
    }

  if (IsExactType(object, TYPE_SKIPPED_GENERATOR) && object->GetEnabled())
  {
    const BaseContainer& data = object->GetData();
    // The value 1200 is cut to a whole number, so 0.9 counts as 0 and 1.0 does not. Returning here
    // leaves the generator's nodes and those below it unmarked, which lets the sweep remove them.
    if (static_cast<Int64>(data.GetFloat(1200, 1)) == 0 || (data.GetInt32(2010, 1) == 0 && !data.GetLink(1015)))
      return OK();
  }

  // The node of the object: found, or made by the first matching rule.
  std::shared_ptr<BaseNode> node = std::dynamic_pointer_cast<BaseNode>(FindResource(object));
  const UInt32 flags = _updateFlags;
  // A node of another kind than the object now needs goes, and the rules below make the one a
  // fresh translation of the document would; the node of a deformed copy the host no longer makes
  // is left unused for the sweep.
  if (node && (flags & SCENE_UPDATE_GEOMETRY) && HoldsNodeOfAnotherKind(*node, object, deformed, infoBit9))
  {
    // The node gives its resources back before it leaves the map; a failure keeps it there, so the
    // object is not left without any node.
    Result<void> released = node->ReleaseResources();
    if (!released)
      return released;
    _resources.erase(ObjectKey(object));
    // The empty pointer is what lets the creation rules below run in this same pass.
    node.reset();
    pass.changed = true;
  }
  // The first matching rule decides, so their order matters. A light in a pass without the light
  // flag gets no node at all and does not fall through to the plain node. An undeformed polygon
  // object matches none of them and gets its polygon node further down.
  if (!node)
  {
    if (IsType(object, TYPE_LIGHT))
    {
      if ((flags & SCENE_UPDATE_LIGHTS) && !infoBit9)
      {
        Result<std::shared_ptr<BaseNode>> made =
          InsertNode(object, std::make_shared<LightNode>(_context.get(), object, this));
        if (!made)
          return made.GetError();
        node = made.GetValue();
        pass.changed = true;
      }
    }
    else if (IsType(object, TYPE_INSTANCE) && (flags & SCENE_UPDATE_GEOMETRY))
    {
      Result<std::shared_ptr<BaseNode>> made =
        InsertNode(object, std::make_shared<InstanceNode>(_context.get(), object, this));
      if (!made)
        return made.GetError();
      node = made.GetValue();
      Result<bool> tagged = node->SetVisibilityTag(state.visibilityTag);
      if (!tagged)
      {
        // A node that was not set up completely must not be found by the next pass, which would
        // then skip its creation.
        _resources.erase(ObjectKey(object));
        return tagged.GetError();
      }
      (void)node->UpdateColor(object);
      pass.changed = true;
    }
    else if ((IsType(object, TYPE_SKY) || IsType(object, TYPE_PHYSICAL_SKY)) && object->GetEnabled() &&
             (flags & SCENE_UPDATE_MATERIALS))
    {
      // The copy keeps the walk's own render mode as it is; only the visibility is wanted here.
      Int32 mode = state.renderMode;
      const bool visible = IsRenderable(object, mode) && visibleHere;
      Result<std::shared_ptr<BaseNode>> made =
        InsertNode(object, std::make_shared<SkyNode>(_context.get(), object, this, visible));
      if (!made)
        return made.GetError();
      node = made.GetValue();
      pass.changed = true;
    }
    else if (TakesImplicitPath(object) && !infoBit9)
    {
      Result<std::shared_ptr<BaseNode>> made = CreateImplicitNode(object, state);
      if (!made)
        return made.GetError();
      node = made.GetValue();
      pass.changed = true;
    }
    else if (deformed || IsExactType(object, TYPE_FORCED_BASE) ||
             (!IsType(object, TYPE_POLYGON) && (flags & SCENE_UPDATE_GEOMETRY) && !IsType(object, TYPE_INSTANCE) &&
              !IsType(object, TYPE_SKY) && !IsType(object, TYPE_PHYSICAL_SKY)))
    {
      // A plain node gives the object a place for its transform and its texture tags. The mesh
      // itself comes from the deformed copy, the cache or the children, which can inherit through
      // this node.
      Result<std::shared_ptr<BaseNode>> made =
        InsertNode(object, std::make_shared<BaseNode>(_context.get(), object, this));
      if (!made)
        return made.GetError();
      node = made.GetValue();
      pass.changed = true;
    }
  }
  if (node)
  {
    // A node made a moment ago takes the same way as an old one. The call may raise flags in the
    // state, and the cache and the children below then see them.
    Result<void> updated = UpdateResource(node, state, pass);
    if (!updated)
      return updated;
  }

  // Caches.
  if (deformed)
  {
    std::shared_ptr<BaseNode> cacheNode = std::dynamic_pointer_cast<BaseNode>(FindResource(deformed));
    if (cacheNode)
    {
      Result<void> updated = UpdateResource(cacheNode, state, pass);
      if (!updated)
        return updated;
    }
    else if (IsType(deformed, TYPE_POLYGON) && !(deformed->GetInfo() & OBJECT_INFO_BIT_9) &&
             (flags & SCENE_UPDATE_GEOMETRY))
    {
      Int32 mode = state.renderMode;
      // Visibility is asked of the original object and not of its deformed copy, since the render
      // mode, the switch and the container belong to the original.
      const bool visible = IsRenderable(object, mode) && visibleHere && IsShownByContainer(object, state);
      Result<std::shared_ptr<BaseNode>> made = CreatePolygonNode(deformed, visible, state);
      if (!made)
        return made.GetError();
      pass.changed = true;
    }
  }
  else if (!object->GetCache() || IsType(object, TYPE_PHYSICAL_SKY))
  {
    // The object is the mesh itself here, having no deformed copy. The check for a node keeps an
    // object already served above from getting a second one.
    if (!infoBit9 && IsType(object, TYPE_POLYGON) && !IsExactType(object, TYPE_NO_POLYGON_NODE) && !node &&
        (flags & SCENE_UPDATE_GEOMETRY))
    {
      Int32 mode = state.renderMode;
      const bool visible = IsRenderable(object, mode) && visibleHere && IsShownByContainer(object, state);
      Result<std::shared_ptr<BaseNode>> made = CreatePolygonNode(object, visible, state);
      if (!made)
        return made.GetError();
      node = made.GetValue();
      pass.changed = true;
    }
  }
  else if (!(node && node->IsType(SCENERESOURCE_TYPE::IMPLICIT)))
  {
    // An implicit primitive is meshed by its node: its generated cache is not exported again.
    WalkState cacheState = state;
    // The cache inherits from this node only if it has texture tags and was marked as used. A node
    // left for the sweep must not become a parent, because it is deleted at the end of the pass.
    if (!(node && node->HasTextureTagMaterials() && node->IsUsed()))
      cacheState.parent = state.parent;
    else
      cacheState.parent = node;
    Result<void> walked = UpdateObjects(object->GetCache(), cacheState, pass);
    if (!walked)
      return walked;
  }

  // Children inherit the flags this object's update raised.
  WalkState childState = state;
  // Without texture tags the node has no materials to pass on, so the children look directly to
  // the nearest tagged parent or the root.
  childState.parent = node && node->HasTextureTagMaterials() ? node : state.parent;
  // A pass without the geometry flag has not applied this object's render mode yet. Where
  // UpdateResource already did, applying it again gives the same result.
  Int32 mode = state.renderMode;
  (void)IsRenderable(object, mode);
  childState.renderMode = mode;
  for (const std::shared_ptr<BaseObject>& child : object->GetChildren())
  {
    Result<void> walked = UpdateObjects(child.get(), childState, pass);
    if (!walked)
      return walked;
  }
  return OK();
}

// Updates one existing node according to the flags of the pass. Transform, enabling, shape,
// colour, materials, light and displacement follow in this order, since the later ones build on
// the earlier. The state is changed in place: raised flags, the render mode and the container
// travel on to the cache and the children.
Result<void> Scene::UpdateResource(const std::shared_ptr<BaseNode>& node, WalkState& state, PassState& pass)
{
  BaseObject* object = node->GetObject();
  if (!object)
    return IllegalStateError(BREVIX_SOURCE_POS, "BaseObject is nullptr!");
  BaseObject* hostObject = IsType(object, TYPE_POINT_OBJECT) || object->IsInstanceOf(TYPE_BASE_OBJECT) ? object : nullptr;
  const UInt32 flags = _updateFlags;
  const bool infoBit9 = (object->GetInfo() & OBJECT_INFO_BIT_9) != 0;
  if ((IsType(object, TYPE_POLYGON) || IsType(object, TYPE_SPHERE)) && infoBit9 != node->GetHostInfoBit() &&
      pass.thread && !pass.thread())
  {
    // Left unused, so the sweep drops it; a new node follows once the bit is clear again.
    node->SetHostInfoBit(infoBit9);
    return OK();
  }
  // Marked before the flag checks below: a light in a geometry pass without the light flag returns
  // early, yet it still exists and must survive the sweep of that pass.
  node->SetUsed();
  if ((IsType(object, TYPE_POLYGON) && !(flags & (SCENE_UPDATE_GEOMETRY | SCENE_UPDATE_MATERIALS))) ||
      (IsType(object, TYPE_LIGHT) && !(flags & SCENE_UPDATE_LIGHTS)) ||
      (IsType(object, TYPE_CAMERA) && !(flags & SCENE_UPDATE_CAMERAS)))
    return OK();
  // Cameras are placed by the camera of the render job; only their camera-bound projections follow.
  if (IsType(object, TYPE_CAMERA))
    return node->UpdateViewProjections(*this);

  bool containerVisible = true;
  bool visible = false;
  if (flags & SCENE_UPDATE_GEOMETRY)
  {
    if (IsExactType(object, TYPE_HIDING_CONTAINER))
    {
      // From here on the container applies to everything below it, until a container further down
      // takes its place.
      state.containerObject = object;
      containerVisible = IsVisibleInContainer(hostObject);
    }
    else if (state.containerObject)
    {
      containerVisible = IsVisibleInContainer(hostObject);
    }
    visible = IsRenderable(hostObject, state.renderMode);
    if (_interactive && (IsType(object, TYPE_POLYGON) || IsType(object, TYPE_INSTANCE)))
      visible = visible && state.inheritedBit;
    if (IsType(object, TYPE_LIGHT) && object->GetData().GetInt32(LIGHT_HIDDEN) != 0)
      visible = false;
    // The node is asked first, so its own check runs even when a parent has already raised the
    // flag. A moved parent moves the whole subtree, which is why the flag is never lowered here.
    state.transformChanged = node->CheckTransformDirty(state.transformChanged) || state.transformChanged;
    if (state.transformChanged)
    {
      Result<void> placed = node->SetTransform(hostObject ? hostObject->GetMg() : Matrix{});
      // Projections bound to the world depend on where the object stands, so they follow the new
      // transform at once.
      if (placed)
        placed = node->UpdateProjectionsWorldTransform(*this);
      if (!placed)
        return placed;
    }
    state.dataChanged = node->CheckDataDirty(state.transformChanged) || state.dataChanged;
    // A hidden object is disabled and not removed, so showing it again does not need a new node.
    Result<bool> enabled = node->SetEnabled(containerVisible && visible);
    if (!enabled)
      return enabled.GetError();
    pass.changed = pass.changed || state.transformChanged || enabled.GetValue();
  }
  if (IsType(object, TYPE_INSTANCE) && (flags & SCENE_UPDATE_GEOMETRY) && node->IsType(SCENERESOURCE_TYPE::INSTANCE))
  {
    auto& instance = static_cast<InstanceNode&>(*node);
    Result<bool> tagged = instance.SetVisibilityTag(state.visibilityTag);
    if (!tagged)
      return tagged.GetError();
    (void)instance.UpdateColor(object);
    _instanceCount += instance.CountInstances();
    try
    {
      // The instance is only collected here; Translate links it to its source when the walk is
      // complete.
      _instances.push_back(node);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  const bool sky = (IsType(object, TYPE_SKY) || IsType(object, TYPE_PHYSICAL_SKY)) && node->IsType(SCENERESOURCE_TYPE::SKY);
  if (sky)
  {
    try
    {
      // Skies are gathered in passes without the material flag too, because the environment is
      // updated at the end of each complete walk and needs the present list.
      _skies.push_back(node);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  const bool geometryObject = IsType(object, TYPE_POLYGON) || node->IsType(SCENERESOURCE_TYPE::IMPLICIT);
  if (geometryObject && (flags & SCENE_UPDATE_GEOMETRY))
  {
    bool changed = false;
    Result<void> geometry = UpdateGeometry(hostObject, *node, containerVisible, state.dataChanged, state.visibilityTag,
                                           state.containerObject, changed);
    if (!geometry)
      return geometry;
    if (changed)
    {
      pass.changed = true;
      // A new shape has none of the old material assignments, so the material step below must run
      // for it, and the children see the flag as well.
      state.textureA = true;
      // A pass that does not translate materials puts the node's current ones on the new shape.
      if (!(flags & SCENE_UPDATE_MATERIALS))
        if (auto* shaped = dynamic_cast<GeometryNode*>(node.get()))
        {
          Result<void> applied = shaped->ApplyFaceMaterials();
          if (!applied)
            return applied;
        }
    }
  }
  // The call stands first so that it is not skipped when the pass has already changed something.
  pass.changed = node->UpdateColor(hostObject) || pass.changed;
  if ((flags & SCENE_UPDATE_MATERIALS) && !sky)
  {
    // The two texture flags go in by reference, so changes found at this node are seen by its
    // cache and its children.
    Result<bool> materials = UpdateNodeMaterials(*node, state.parent, state.textureA, state.textureB);
    if (!materials)
      return materials.GetError();
    pass.changed = pass.changed || materials.GetValue();
  }
  if (IsType(object, TYPE_LIGHT))
  {
    if (!(flags & SCENE_UPDATE_GEOMETRY))
    {
      // A pass without the geometry flag keeps the light's placement; visibility is read the same way.
      Int32 mode = state.renderMode;
      visible = IsRenderable(hostObject, mode) && object->GetData().GetInt32(LIGHT_HIDDEN) == 0;
    }
    Result<void> light = UpdateLight(hostObject, *node, containerVisible, state.dataChanged, visible, pass.changed);
    if (!light)
      return light;
    // A single visible light is enough; the flag is cleared only at the start of a pass that looks
    // at lights.
    if (visible)
      _hasVisibleLight = true;
  }
  if (IsType(object, TYPE_POLYGON) && (flags & SCENE_UPDATE_GEOMETRY))
  {
    // This follows the materials, because the displacement to apply comes from the material the
    // node has just received.
    Result<void> displaced = UpdateDisplacement(*node, state.parent, pass.changed);
    if (!displaced)
      return displaced;
  }
  if (sky && (flags & SCENE_UPDATE_MATERIALS))
  {
    Result<bool> tagged = node->SetVisibilityTag(state.visibilityTag);
    if (!tagged)
      return tagged.GetError();
    pass.changed = pass.changed || tagged.GetValue();
  }
  return OK();
}

Result<void> Scene::UpdateLight(BaseObject* object, BaseNode& node, bool containerVisible, bool dataChanged, bool visible,
                                bool& changed)
{
  auto* light = dynamic_cast<LightNode*>(&node);
  if (!light || !visible || !object)
    return OK();
  // A light not converted yet is converted also without a change; one that lends its emission to an
  // object's mesh shows it through its emission node; one converted to nothing stays so until a change.
  const bool shown =
    light->IsConverted() || light->GetVlmLight() || light->GetAreaShape() || light->GetEmissiveMaterial();
  // With changed data the light is converted in any case. Without, it is converted only if the
  // container shows it and nothing of it exists yet; a light that is already shown and unchanged
  // costs nothing.
  if (!dataChanged && !(containerVisible && !shown))
    return OK();
  changed = true;
  const Int32 type = ReadLightType(object);
  if (type == HOST_LIGHT_UNTRANSLATED)
  {
    // The mark keeps the next pass from trying this kind again although nothing was made for it.
    light->SetConverted();
    return OK();
  }
  if (type == HOST_LIGHT_AREA)
  {
    // The cheaper way applies only if the node was an area light before; a light that has just
    // become one must be built in full.
    if (!light->IsAreaShapeChanged() && light->GetLightType() == HOST_LIGHT_AREA)
    {
      // The same shape: a new emission, and whether the camera sees it.
      Result<void> power = light->UpdatePower();
      if (!power)
        return power;
      light->SetPrimaryVisibility(object->GetData().GetInt32(LIGHT_PARAM_AREA_SEEN_BY_CAMERA) != 0);
      return OK();
    }
    // A light lending its emission to an object the walk reaches later waits for that object's node.
    const BaseContainer& data = object->GetData();
    if (data.GetInt32(LIGHT_PARAM_AREA_SHAPE) == AREA_SHAPE_OBJECT)
    {
      std::shared_ptr<BaseList2D> linked = data.GetLink(LIGHT_PARAM_AREA_OBJECT);
      if (linked && !FindResource(linked.get()))
      {
        // The entry is worked through by Translate after the walk, when the object has its node if
        // it gets one at all. Converting now would find no mesh to lend the emission to.
        _pendingAreaLights.emplace_back(object, FindResource(object));
        return OK();
      }
    }
    return ConvertAreaLight(object, *light);
  }
  // A light that is not an area light becomes one Vlm light. It belongs to this method until
  // SetLight has taken it; after that the node is responsible for it.
  Result<vlm_light> made = CreateVlmLight(*_context, object);
  if (!made)
    return made.GetError();
  light->SetLightType(type);
  Result<void> step = light->SetLight(made.GetValue());
  if (!step)
  {
    // The node did not take the new light.
    if (made.GetValue())
      hxObjectDelete(made.GetValue());
    return step;
  }
  // No light resulted, so whatever the node had attached is taken out of the scene, and the state
  // is stored to keep this from being repeated.
  if (!light->GetVlmLight())
  {
    step = light->Detach();
    if (step)
    {
      light->StoreDirtyState();
      light->SetConverted();
    }
    return step;
  }
  // Each step runs only if the one before worked. The dirty state is stored after the last of
  // them, so a conversion that failed is not recorded as done.
  step = light->UpdatePower();
  if (step && light->GetVlmLight())
    step = light->Attach();
  if (step)
    step = light->SetTransform(object->GetMg());
  // The light is translated as it stands now: the next pass converts it again only after a change.
  if (step)
  {
    light->StoreDirtyState();
    light->SetConverted();
  }
  return step;
}

// Builds the emitting shape of an area light, or lets the light lend its emission to an existing
// object. It is called from the walk and again after it for lights that had to wait.
Result<void> Scene::ConvertAreaLight(BaseObject* object, LightNode& light)
{
  Result<std::shared_ptr<BaseObject>> geometry = ConvertLight(GetDocument(), object, light, *this);
  if (!geometry)
    return geometry.GetError();
  light.SetLightType(HOST_LIGHT_AREA);
  // No geometry is not a failure: nothing has to be built then, and only the flags and the stored
  // state below are brought up to date.
  if (std::shared_ptr<BaseObject> built = geometry.GetValue())
  {
    Result<void> step = light.BuildAreaLight(built.get());
    if (step)
      step = light.Attach();
    if (step)
      step = light.SetTransform(object->GetMg());
    // The shape is only a helper for the mesh. It is taken out of the document before the error
    // check, so a failed step does not leave it behind.
    if (built->GetDocument())
      built->Remove();
    if (!step)
      return step;
    // The stored hash is what a later pass compares to decide between a new shape and a mere new
    // emission.
    light.StoreAreaShapeHash();
  }
  light.SetPrimaryVisibility(object->GetData().GetInt32(LIGHT_PARAM_AREA_SEEN_BY_CAMERA) != 0);
  light.StoreDirtyState();
  // A light lending its emission to an object that has no polygon node yet tries again next pass.
  if (object->GetData().GetInt32(LIGHT_PARAM_AREA_SHAPE) != AREA_SHAPE_OBJECT || light.GetEmissiveMaterial())
    light.SetConverted();
  return OK();
}

// Rebuilds the shape of a polygon or implicit node if there is both a reason and a dirty counter,
// then applies the visibility tag. Other kinds of node are answered unchanged.
Result<void> Scene::UpdateGeometry(BaseObject* object, BaseNode& node, bool containerVisible, bool dataChanged,
                                   BaseTag* visibilityTag, const BaseObject* containerObject, bool& changed)
{
  changed = false;
  if (!node.IsType(SCENERESOURCE_TYPE::POLYGON) && !node.IsType(SCENERESOURCE_TYPE::IMPLICIT))
    return OK();
  BaseDocument* doc = GetDocument();
  if (!doc)
    return IllegalStateError(BREVIX_SOURCE_POS, "Invalid document");
  // The cast holds because both kinds admitted above derive from GeometryNode: an implicit node is
  // a polygon node too.
  auto& geometry = static_cast<GeometryNode&>(node);
  // Below a container, the container's counter decides whether its shapes are exported again.
  const bool extension = containerObject ? geometry.IsCacheDirty(containerObject) : false;
  std::optional<HostPluginInfo> renderer = FindPlugin(doc->GetData().GetInt32(DOCUMENT_RENDERING_PLUGIN), PLUGIN_KIND_RENDERING);
  const bool rendering = renderer && (renderer->info & PLUGIN_INFO_RENDERING) != 0;
  // Both halves must hold. Changed data, a running render or a visible node without a shape is the
  // reason; the container's counter, or outside a container the node's own, confirms it. Changed
  // data with clean counters therefore rebuilds nothing.
  if ((dataChanged || rendering || (containerVisible && !geometry.GetShape())) &&
      (extension || (!containerObject && geometry.IsGeometryDirty())))
  {
    Result<void> built = geometry.CreateShape(object, this, nullptr);
    if (!built)
      return built;
    // A new mesh needs its materials again and a new render, so the rebuild counts as a change.
    changed = true;
  }
  Result<bool> tag = node.SetVisibilityTag(visibilityTag);
  if (!tag)
    return tag.GetError();
  // A dirty container counts as a change even if no shape was rebuilt, so the scene is rendered
  // again.
  changed = changed || tag.GetValue() || extension;
  return OK();
}

Result<bool> Scene::UpdateNodeMaterials(BaseNode& node, const std::shared_ptr<BaseNode>& parent, bool& changed,
                                        bool& structureChanged)
{
  // Objects without a texture tag take the parent's materials, in the end the root's default; the
  // comparison with the parent's in ResolveMaterial makes them follow every rebuild of it.
  Result<void> tags = node.UpdateTextureTags(*this, parent.get(), changed, structureChanged);
  if (tags)
    tags = node.UpdateMaterials(*this, parent.get(), changed);
  if (!tags)
    return tags.GetError();
  // The flag goes in and out: a change raised by a parent before the call is answered as true even
  // when this node found nothing new.
  return changed;
}

// Stores the node under its key and answers it as the base type. An entry already under the key is
// replaced, so callers look for one first.
Result<std::shared_ptr<BaseNode>> Scene::InsertNode(const BaseList2D* key, std::shared_ptr<BaseNode> node)
{
  if (!node)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  try
  {
    _resources[ObjectKey(key)] = node;
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return node;
}

Result<std::shared_ptr<BaseNode>> Scene::CreatePolygonNode(BaseObject* object, bool visible, const WalkState& state)
{
  std::shared_ptr<PolygonNode> node;
  try
  {
    node = std::make_shared<PolygonNode>(_context.get(), object, this, visible);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return SetUpGeometryNode(object, node, state);
}

// Displaces the mesh again when the node reports a change. Disabled nodes are left out and catch
// up in a later geometry pass after they are enabled, since the change is still pending.
Result<void> Scene::UpdateDisplacement(BaseNode& node, const std::shared_ptr<BaseNode>& parent, bool& changed)
{
  BaseObject* object = node.GetObject();
  if (!object || IsType(object, TYPE_NO_PORTAL) || !node.IsType(SCENERESOURCE_TYPE::POLYGON) || !node.IsEnabled())
    return OK();
  auto& polygon = static_cast<PolygonNode&>(node);
  if (!polygon.IsDisplacementChanged())
    return OK();
  // The mesh has to be new before the materials are applied, because they are assigned to the
  // shape it produces.
  Result<void> displaced = polygon.RebuildDisplacedMesh();
  if (!displaced)
    return displaced;
  // The new mesh takes the materials again (a changed resolution applies them to the shape).
  bool materialsChanged = true;
  Result<void> materials = node.UpdateMaterials(*this, parent.get(), materialsChanged);
  if (!materials)
    return materials;
  changed = true;
  return OK();
}

// The implicit node is held as a polygon node, so that both kinds share the set-up below.
Result<std::shared_ptr<BaseNode>> Scene::CreateImplicitNode(BaseObject* object, const WalkState& state)
{
  std::shared_ptr<PolygonNode> node;
  try
  {
    node = std::make_shared<ImplicitNode>(_context.get(), object, this);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return SetUpGeometryNode(object, node, state);
}

// Takes a new node through its first shape, colour, materials, visibility tag and displacement.
// The node enters the map first and is taken out again if a step fails, so the map keeps only
// nodes that were set up completely.
Result<std::shared_ptr<BaseNode>> Scene::SetUpGeometryNode(BaseObject* object, const std::shared_ptr<PolygonNode>& node,
                                                           const WalkState& state)
{
  Result<std::shared_ptr<BaseNode>> inserted = InsertNode(object, node);
  if (!inserted)
    return inserted;
  auto fail = [&](const Error& error) -> Result<std::shared_ptr<BaseNode>> {
    // Without this the next pass would find the node and only update it, never repeating the steps
    // that are missing.
    _resources.erase(ObjectKey(object));
    return error;
  };
  (void)node->UpdateColor(object);
  Result<void> shape = node->CreateShape(object, this, state.parent);
  if (!shape)
    return fail(shape.GetError());
  // A new shape resolves its materials whatever the pass translates.
  bool materialsChanged = true, structureChanged = state.textureB;
  Result<bool> materials = UpdateNodeMaterials(*node, state.parent, materialsChanged, structureChanged);
  if (!materials)
    return fail(materials.GetError());
  Result<bool> tag = node->SetVisibilityTag(state.visibilityTag);
  if (!tag)
    return fail(tag.GetError());
  // A mesh with a displacement material is displaced from its first pass on, so that a render of a
  // single pass shows it displaced.
  if (_updateFlags & SCENE_UPDATE_GEOMETRY)
  {
    // The answer is not passed on: the callers report a change for a new node anyway.
    bool displaced = false;
    Result<void> displacement = UpdateDisplacement(*node, state.parent, displaced);
    if (!displacement)
      return fail(displacement.GetError());
  }
  return inserted;
}

// The node is stored under the tag and not under the object, so an object can have a volume beside
// its own mesh or plain node.
Result<void> Scene::UpdateVolumeTag(BaseObject* object, BaseTag* tag, WalkState& state, PassState& pass)
{
  auto node = std::dynamic_pointer_cast<VolumeNode>(FindResource(tag));
  if (!node)
  {
    std::shared_ptr<VolumeNode> made;
    try
    {
      made = std::make_shared<VolumeNode>(_context.get(), tag, this);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    Result<std::shared_ptr<BaseNode>> inserted = InsertNode(tag, made);
    if (!inserted)
      return inserted.GetError();
    bool materialChanged = false, structureChanged = false;
    // The texture tags come first here, so that the volume's material is known when its shape is
    // made.
    Result<void> shape = made->UpdateTextureTags(*this, state.parent.get(), materialChanged, structureChanged);
    if (shape)
      shape = made->CreateShape(object, this, state.parent);
    if (!shape)
    {
      (void)made->ReleaseResources();
      // A volume that failed its first set-up leaves the map, so the next pass makes it afresh.
      _resources.erase(ObjectKey(tag));
      return shape;
    }
    pass.changed = true;
    // A new node goes on through the same checks as an old one, which place it and bring its
    // material up to date.
    node = made;
  }
  node->SetUsed();
  // Without the geometry flag neither the placement nor the shape is touched; the material still
  // follows if its flag is set.
  if (!(_updateFlags & SCENE_UPDATE_GEOMETRY))
    return UpdateVolumeMaterial(*node, state, pass);
  if (node->CheckTransformDirty(state.transformChanged))
  {
    Result<void> placed = node->SetTransform(object->GetMg());
    if (!placed)
      return placed;
    pass.changed = true;
  }
  if (node->IsGeometryDirty())
  {
    pass.changed = true;
    Result<void> built = node->CreateShape(object, this, state.parent);
    if (!built)
      return built;
  }
  return UpdateVolumeMaterial(*node, state, pass);
}

Result<void> Scene::UpdateVolumeMaterial(VolumeNode& node, WalkState& state, PassState& pass)
{
  if (!(_updateFlags & SCENE_UPDATE_MATERIALS))
    return OK();
  bool changed = false, structureChanged = false;
  Result<void> material = node.UpdateTextureTags(*this, state.parent.get(), changed, structureChanged);
  if (material)
    material = node.UpdateMaterials(*this, state.parent.get(), changed);
  // The change is noted before the result is answered, so a failing material step does not hide
  // what was already altered.
  pass.changed = pass.changed || changed;
  return material;
}

// Removes what the walk did not mark. Used nodes and materials only lose their mark and have to
// earn it again in the next pass. It must not run after a walk that was cut short.
Result<void> Scene::Sweep(PassState& pass)
{
  // Only a geometry pass treats an unmarked node as gone; the other passes leave nodes and their
  // marks alone.
  if (_updateFlags & SCENE_UPDATE_GEOMETRY)
  {
    for (auto it = _resources.begin(); it != _resources.end();)
    {
      if (it->second->IsUsed())
      {
        it->second->ClearUsed();
        ++it;
        continue;
      }
      if (auto* node = dynamic_cast<BaseNode*>(it->second.get()))
      {
        Result<void> released = node->ReleaseResources();
        if (!released)
          return released;
      }
      // Erasing answers the next entry, which keeps the loop valid without a step of its own.
      it = _resources.erase(it);
      pass.changed = true;
    }
  }
  for (auto it = _materials.begin(); it != _materials.end();)
  {
    if (it->second->IsUsed())
    {
      // Materials are marked while nodes resolve them, which happens in material passes. Clearing
      // the marks in another pass would make every material look unused the next time.
      if (_updateFlags & SCENE_UPDATE_MATERIALS)
      {
        it->second->ClearUsed();
        it->second->ClearChanged();
      }
      ++it;
      continue;
    }
    it = _materials.erase(it);
    pass.changed = true;
    // Nodes may still rest on the material that went, and this pass could not rebuild them, so the
    // next one is made a full pass.
    if (!(_updateFlags & SCENE_UPDATE_GEOMETRY))
      _forceFullUpdate = true;
  }
  return OK();
}

void Scene::ReadBounds()
{
  float box[6] = {0, 0, 0, 0, 0, 0};
  size_t size = 0;
  // The size is asked first and must be exactly six floats, 24 bytes. On any other answer the
  // bounds of the last successful read stay in place.
  Int32 status = _context->ExecuteLocked(
    [&]() -> Int32 { return vlmSceneGetInfo(_vlmScene, VLM_SCENE_AABB, 0, nullptr, &size); });
  if (status == VLM_SUCCESS && size == sizeof(box) &&
      vlmSceneGetInfo(_vlmScene, VLM_SCENE_AABB, sizeof(box), box, nullptr) == VLM_SUCCESS)
  {
    // The first three numbers are the lower corner and the last three the upper one.
    _boundsMin = Vec3{{box[0], box[1], box[2]}};
    _boundsMax = Vec3{{box[3], box[4], box[5]}};
  }
}

Result<void> Scene::WriteStatistics(BaseDocument& doc)
{
  size_t shapes = 0;
  size_t size = 0;
  GLINTWORK_VLM_CHECK(vlmSceneGetInfo(_vlmScene, VLM_SCENE_SHAPE_COUNT, 0, nullptr, &size));
  if (size == sizeof(shapes))
    GLINTWORK_VLM_CHECK(vlmSceneGetInfo(_vlmScene, VLM_SCENE_SHAPE_COUNT, sizeof(shapes), &shapes, nullptr));
  vlm_int systemSize = 0;
  const Int32 sizeStatus =
    _context->ExecuteLocked([&]() -> Int32 { return vlmMaterialSystemGetSize(_materialSystem, &systemSize); });
  // The size of the material system is only a display figure, so a failed query shows 0 and does
  // not fail the pass.
  if (sizeStatus != VLM_SUCCESS)
    systemSize = 0;
  ImageCache* cache = _context->GetImageCache();
  BaseContainer stats;
  if (const BaseContainer* existing = doc.GetData().GetContainer(SCENE_STATISTICS_CONTAINER))
    stats = *existing;
  // An attached environment counts as one more image beside those in the cache.
  stats.SetInt32(SCENE_STAT_IMAGES,
                 static_cast<Int32>((cache ? cache->GetImageCount() : 0) + (_environment.IsAttached() ? 1 : 0)));
  stats.SetInt32(SCENE_STAT_BAKED_IMAGES, static_cast<Int32>(cache ? cache->GetBakedImageCount() : 0));
  stats.SetInt32(SCENE_STAT_MATERIAL_SYSTEM_SIZE, systemSize);
  // The scene's count includes the instances, so they are taken off: 120 shapes with 100 instanced
  // ones are shown as 20 shapes and 100 instances.
  stats.SetInt32(SCENE_STAT_SHAPES, static_cast<Int32>(static_cast<Int64>(shapes) - _instancedTotal));
  stats.SetInt32(SCENE_STAT_INSTANCES, static_cast<Int32>(_instancedTotal));
  doc.SetParameterContainer(SCENE_STATISTICS_CONTAINER, stats);
  return OK();
}

// ---------------------------------------------------------------------------------------------------
// Scene manager

namespace
{
// Delayed releases so far; only the log lines read it.
std::atomic<Int64> s_delayedSceneCount{0};

// Holds one side of the reader/writer lock for a scope.
template <void (RWSpinlock::*Acquire)(), void (RWSpinlock::*Release)()>
class RWGuard
{
public:
  explicit RWGuard(RWSpinlock& lock) : _lock(lock) { (_lock.*Acquire)(); }
  ~RWGuard() { (_lock.*Release)(); }
  RWGuard(const RWGuard&) = delete;
  RWGuard& operator=(const RWGuard&) = delete;

private:
  RWSpinlock& _lock;
};
using ReadGuard = RWGuard<&RWSpinlock::ReadLock, &RWSpinlock::ReadUnlock>;
using WriteGuard = RWGuard<&RWSpinlock::WriteLock, &RWSpinlock::WriteUnlock>;
}  // namespace

Result<JobQueueRef> CreateJobQueue(Int32 kind, Int32 mode, Int32 further, const String& name)
{
  return JobQueue::Create(static_cast<JobQueueType>(kind), static_cast<JobQueueMode>(mode), further, name);
}

// Scenes and timer jobs share the link and not the manager itself. They read the pointer under the
// link's mutex, and it is null once the manager has gone.
SceneManager::SceneManager(ContextManager* owner) : _link(std::make_shared<SceneManagerLink>()), _owner(owner)
{
  _link->manager = this;
}

// The clean-up runs before the mutex is taken: released scenes and waiting jobs lock the same
// mutex, which is not re-entrant, and would otherwise block for good.
SceneManager::~SceneManager()
{
  (void)Free();
  // Scenes that outlive the manager (held by their users) no longer call back.
  std::lock_guard<std::mutex> lock(_link->mutex);
  _link->manager = nullptr;
}

Result<void> SceneManager::Free()
{
  {
    WriteGuard lock(_lock);
    // The entries hold their scenes weakly, so this forgets the scenes without destroying any and
    // no destructor runs under the lock.
    _scenes.clear();
  }
  ClearDelayedScenes();
  return OK();
}

// Holds the build lock of a key; the key's entry goes with its last user.
class SceneManager::BuildGuard
{
public:
  BuildGuard(SceneManager& manager, Int32 key) : _manager(manager), _key(key)
  {
    {
      WriteGuard lock(_manager._lock);
      std::shared_ptr<BuildLock>& entry = _manager._building[key];
      if (!entry)
        entry = std::make_shared<BuildLock>();
      // The user is counted under the manager's lock before the wait begins, so the entry cannot
      // be erased while someone is still waiting for it.
      ++entry->users;
      _entry = entry;
    }
    // The wait for the key takes place outside the manager's lock; otherwise one long build would
    // hold up lookups of all other keys.
    _entry->mutex.lock();
  }
  ~BuildGuard()
  {
    // The guard's own reference keeps the mutex alive even after the entry has left the map.
    _entry->mutex.unlock();
    WriteGuard lock(_manager._lock);
    if (--_entry->users == 0)
      _manager._building.erase(_key);
  }
  BuildGuard(const BuildGuard&) = delete;
  BuildGuard& operator=(const BuildGuard&) = delete;

private:
  SceneManager& _manager;
  Int32 _key;
  std::shared_ptr<BuildLock> _entry;
};

size_t SceneManager::GetBuildLockCount()
{
  ReadGuard lock(_lock);
  return _building.size();
}

// Answers the scene of the context's key and builds it if the key is unknown. The result can be
// null without an error: the registered scene may just be going, or the first pass was stopped.
Result<SceneRef> SceneManager::GetScene(const RenderContextRef& context, BaseDocument* doc, TranslationThread thread,
                                        bool interactive, VolumeData* hostRenderData, bool force)
{
  BREVIX_CHECK_ARGUMENT(context);
  const Int32 key = context->GetContextKey();
  // The entry and its scene are told apart: found can be true with a null scene when the last user
  // has let go but the entry is still there.
  auto lookUp = [&](bool& found) -> SceneRef {
    ReadGuard lock(_lock);
    auto it = _scenes.find(key);
    found = it != _scenes.end();
    return found ? it->second.scene.lock() : nullptr;
  };
  bool found = false;
  SceneRef existing = lookUp(found);
  if (found)
    return existing;

  // One build per key: a request that waited here finds the scene the first one registered.
  std::optional<BuildGuard> building;
  try
  {
    building.emplace(*this, key);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The second look is needed because another request may have finished the same scene while this
  // one waited for the build lock.
  existing = lookUp(found);
  if (found)
    return existing;

  // Declared after the build guard, so it is destroyed before it. A scene that is given up has
  // cleaned up its key before the next waiting request starts to build.
  SceneRef scene;
  try
  {
    scene = std::make_shared<Scene>(context);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The link is set before the first pass, so that a scene dropped because of a stop can take its
  // key's context out of the manager.
  scene->_manager = _link;
  Result<void> init = scene->Init(doc, interactive, hostRenderData);
  if (!init)
  {
    context->UnlockScene();
    return init.GetError();
  }
  Result<bool> updated = scene->Update(thread, true, force, 0xFFFFFFFF, interactive);
  if (!updated)
    return updated.GetError();
  if (!((thread && !thread()) || force))
    return SceneRef();  // cut short: dropping the scene removes the key's context
  try
  {
    // Registration comes last, so others find only scenes whose first pass ran to its end.
    WriteGuard lock(_lock);
    _scenes[key] = Entry{scene, scene.get()};
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return scene;
}

Result<SceneRef> SceneManager::CreateSharedScene(const RenderContextRef& context, BaseDocument* doc,
                                                 TranslationThread thread, const SceneTranslationInfo& owner)
{
  BREVIX_CHECK_ARGUMENT(context);
  SceneRef scene;
  try
  {
    scene = std::make_shared<Scene>(context);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // Borrowed from the start, so that a failure never deletes the owner's material system.
  scene->_sharesMaterialSystem = true;
  Result<void> init = scene->InitShared(doc, owner);
  if (!init)
    return init.GetError();
  // The pass is forced, so the scene is complete whatever the thread says. It is not registered;
  // its life depends on the caller's reference alone.
  Result<bool> updated = scene->Update(thread, false, true, 0xFFFFFFFF, false);
  if (!updated)
    return updated.GetError();
  return scene;
}

Result<bool> SceneManager::UpdateScene(RenderContext* context, BaseDocument* doc, bool reportProgress,
                                       TranslationThread thread, bool interactive, VolumeData* hostRenderData,
                                       UInt32 updateFlags, bool force)
{
  (void)doc;
  BREVIX_CHECK_ARGUMENT(context);
  SceneRef scene;
  {
    // The lock covers the lookup only. A pass can take long, and the scene's destructor needs the
    // write side if this turns out to be the last reference.
    ReadGuard lock(_lock);
    auto it = _scenes.find(context->GetContextKey());
    if (it == _scenes.end())
      return IllegalStateError(BREVIX_SOURCE_POS, "No scene to update found");
    scene = it->second.scene.lock();
  }
  // An entry whose scene has gone is no error and means no change, unlike a key that was never
  // registered.
  if (!scene)
    return false;
  scene->SetHostRenderData(hostRenderData);
  return scene->Update(thread, reportProgress, force, updateFlags, interactive);
}

Result<bool> SceneManager::UpdateSceneRef(const SceneRef& scene, bool reportProgress, TranslationThread thread,
                                          bool interactive, VolumeData* hostRenderData, UInt32 updateFlags, bool force)
{
  if (!scene)
    return IllegalStateError(BREVIX_SOURCE_POS, "No scene to update found");
  scene->SetHostRenderData(hostRenderData);
  return scene->Update(thread, reportProgress, force, updateFlags, interactive);
}

SceneRef SceneManager::FindScene(const RenderContext* context)
{
  if (!context)
    return nullptr;
  ReadGuard lock(_lock);
  auto it = _scenes.find(context->GetContextKey());
  return it == _scenes.end() ? nullptr : it->second.scene.lock();
}

bool SceneManager::RemoveScene(Int32 key, const Scene* scene)
{
  WriteGuard lock(_lock);
  auto it = _scenes.find(key);
  if (it == _scenes.end())
    return true;
  // A scene that is being destroyed has already expired in the map, so the stored address tells
  // whose entry it is. An entry of another scene is kept only while that scene lives.
  if (it->second.address != scene && !it->second.scene.expired())
    return false;
  _scenes.erase(it);
  return true;
}

// Keeps a released scene alive for the cache time, so that it can still be found meanwhile. With a
// cache time of zero or less nothing is held, and the scene ends with its last user.
Result<void> SceneManager::ReleaseScene(const SceneRef& scene)
{
  if (g_vlmCacheSec <= 0 || !scene)
    return OK();
  JobQueueRef queue;
  {
    std::lock_guard<std::mutex> guard(_queueMutex);
    if (!_queue)
    {
      Result<JobQueueRef> made = CreateJobQueue(3, 1, 0, "Scene Destruction Queue");
      if (!made)
        return made.GetError();
      _queue = made.GetValue();
    }
    queue = _queue;
  }
  const Int64 count = ++s_delayedSceneCount;
  const Float64 delay = static_cast<Float64>(g_vlmCacheSec);
  // The job keeps its scene until it is released (after it ran, or when its timer is cancelled or
  // freed). It reaches the manager through the link only, so a job the manager could not wait for
  // finds nothing once the manager has gone.
  SceneRef held = scene;
  std::shared_ptr<SceneManagerLink> link = _link;
  Result<TimerRef> timer = Timer::Start(queue, delay, 0.0, std::max(0.01, delay * 0.1), [link, held]() -> Result<void> {
    // The list stands outside the locked block, so the scenes in it are destroyed after the link's
    // mutex is free. Their destructors take that mutex themselves.
    std::vector<Delayed> expired;
    {
      std::lock_guard<std::mutex> guard(link->mutex);
      if (link->manager)
        link->manager->TakeDelayed(expired);
    }
    return OK();
  });
  if (!timer)
    return timer.GetError();
  try
  {
    WriteGuard lock(_lock);
    // Timers whose jobs have ended are done with; the others stay until they are waited for.
    _timers.erase(std::remove_if(_timers.begin(), _timers.end(),
                                 [](const TimerRef& t) { return !t->IsActive() && !t->HasPendingJob(); }),
                  _timers.end());
    _timers.push_back(timer.GetValue());
    _delayed.push_back(Delayed{timer.GetValue(), scene});
  }
  catch (const std::bad_alloc&)
  {
    // The entry could not be stored, so nobody would wait for this timer later; it is stopped and
    // waited for here.
    timer.GetValue()->Cancel();
    (void)timer.GetValue()->Wait();
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  LogMessage("Delay Scene appended: " + std::to_string(count), LOG_INFO);
  return OK();
}

// Hands over all delayed entries and not only that of the timer that fired. The caller holds the
// link's mutex and must let the list go only after releasing it.
void SceneManager::TakeDelayed(std::vector<Delayed>& expired)
{
  WriteGuard lock(_lock);
  expired.swap(_delayed);
  // The timers that have not fired go with their entries (and with them their jobs and scenes);
  // those that fired stay known until their jobs have ended.
  _timers.erase(std::remove_if(_timers.begin(), _timers.end(), [](const TimerRef& t) { return t->IsActive(); }),
                _timers.end());
}

void SceneManager::ClearDelayedScenes()
{
  // The lists are taken out under the lock, so releases and delayed jobs running meanwhile work on
  // empty ones.
  std::vector<Delayed> delayed;
  std::vector<TimerRef> timers;
  {
    WriteGuard lock(_lock);
    delayed.swap(_delayed);
    timers.swap(_timers);
  }
  // Every timer is cancelled (a job of one that fired is taken from the queue, or asked to stop when
  // it runs already) and its job waited for: none reaches this manager afterwards.
  for (const TimerRef& timer : timers)
    timer->Cancel();
  // Jobs that are still running need the link's mutex and the manager's lock to finish, so neither
  // may be held during this wait.
  for (const TimerRef& timer : timers)
    (void)timer->Wait();
  timers.clear();
  for (Delayed& entry : delayed)
  {
    entry.timer.reset();
    // With the jobs gone this can be the last reference. No lock is held here, so the scene's
    // destructor can call back into the manager.
    entry.scene.reset();
    LogMessage("Delay Scene removed: " + std::to_string(s_delayedSceneCount.load()), LOG_INFO);
  }
}

bool SceneManager::HasDelayedScenes()
{
  ReadGuard lock(_lock);
  return !_delayed.empty();
}

}  // namespace brevix::glintwork
