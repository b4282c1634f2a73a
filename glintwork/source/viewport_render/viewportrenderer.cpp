/*
 * Renders a document interactively inside a host viewport. At each redraw PrepareScene records the
 * frame and document, and InitializationCheck builds or updates textures, camera, scene and render
 * job and restarts the job after a change; Draw then composites the latest image and the overlays.
 * Meanwhile the job's callback, OnRenderProgress, copies finished images into CPU buffers or hands
 * them to a denoise job, and UploadImages moves them to the textures. Both sides share buffers and
 * counters under _renderLock, which is taken after the context's scene lock and before _scaleLock
 * and _denoiseLock. Reset and Deactivate end the job and wait for it.
 */
#include "viewportrenderer.h"

#include "core/camera.h"
#include "core/hash.h"
#include "utility.h"
#include "videopost/finalrender.h"

#include <hostsim/render.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace brevix::glintwork
{

// The positions are taken as clip coordinates already, with a flat depth of 0; the depth that
// counts is written per pixel by the fragment code.
const char* const VIEWPORT_VERTEX_CODE =
  "\tOutPosition = vec4(ATTRIBUTE(position).x, ATTRIBUTE(position).y, 0.0, 1.0); \n\tVARYING_OUT(uv) = ATTRIBUTE(uv); \n";
// A coarse image fills just the first rows and columns of the texture, so the coordinate is scaled
// down: at a resolution scale of 0.25 the far edge, uv 1.0, reads at 0.25.
const char* const VIEWPORT_FRAGMENT_COLOR =
  "\tf_color = vec4(texture(TEXTURE(colorTex), VARYING_IN(uv) * UNIFORM(resolutionScale)).rgb, 1.0);\n";
// The rendered image writes zeros to the pick target, and the depth code appended after it still
// writes depth.
const char* const VIEWPORT_FRAGMENT_PICK = "\tf_picku = uvec4(0u); \n";
// Turns the rendered distance into the draw port's depth. eyeZ is projected with two terms of the
// projection matrix and, in perspective, divided by itself; -1..1 is then mapped to 0..1, so an
// ndcZ of 0 gives 0.5 plus depthShift. The result is capped at 1.0, and an eyeZ of exactly 0 gets
// 1.0, the far end. The factor 100 must match the one Composite uses for zShift.
const char* const VIEWPORT_FRAGMENT_DEPTH =
  "\tfloat eyeZ = 100.0 * texture(TEXTURE(depthTex), VARYING_IN(uv) * UNIFORM(resolutionScale)).x + UNIFORM(zShift);\n"
  "\tfloat ndcZ = (UNIFORM(depthProjection).x * eyeZ + UNIFORM(depthProjection).y);\n"
  "\tif (UNIFORM(isPersp) == 1) {\n\t\tndcZ /= eyeZ;\n\t}\tif (eyeZ != 0.0) {\n"
  "\t\tOutFragDepth = min(1.0, ((1.0 + ndcZ) * 0.5 + UNIFORM(depthShift)));\n\t}\n\telse {\n\t\tOutFragDepth = 1.0; \n\t}\n";

namespace
{

// Settings of the GlintworkPlugin video post (final value under the even id, viewport value under
// the odd one).
constexpr Int32 VP_ITERATIONS = 1000;
constexpr Int32 VP_FILTER_TYPE = 1004;
constexpr Int32 VP_FILTER_RADIUS = 1006;
constexpr Int32 VP_MAX_RECURSION = 1008;
constexpr Int32 VP_CLAMP_VALUE = 1010;
constexpr Int32 VP_RENDER_MODE = 1012;
constexpr Int32 VP_DEPTH_OF_FIELD = 1014;
// Read without the viewport bit, so the final render and the viewport share this value; the same
// holds for VP_PROGRESSIVE_LEVELS and VP_FIXED_SEED.
constexpr Int32 VP_RAY_EPSILON = 1019;
// This id is odd, so the viewport variant is reached by adding 1, not by OR: 1021 | 1 stays 1021,
// while 1021 + 1 gives 1022.
constexpr Int32 VP_CLAMP_ON = 1021;  // viewport: 1022
constexpr Int32 VP_PROGRESSIVE_LEVELS = 1028;
constexpr Int32 VP_AO_LENGTH = 1036;
constexpr Int32 VP_FIXED_SEED = 1038;
constexpr Int32 VP_DEPTH_DIFFUSE = 1200;
constexpr Int32 VP_DEPTH_GLOSSY = 1202;
constexpr Int32 VP_DEPTH_GLOSSY_REFRACTION = 1204;
constexpr Int32 VP_DEPTH_REFRACTION = 1206;
constexpr Int32 VP_DEPTH_SHADOW = 1208;
// Chooses which of the two limits below Update tests: 0 takes the iteration limit, 1 the time
// limit in seconds, and with another value the render has no limit.
constexpr Int32 VP_STOP_MODE = 3000;
constexpr Int32 VP_TIME_LIMIT = 3002;
constexpr Int32 VP_ITERATION_LIMIT = 3004;

constexpr Int32 TONEMAP_VIDEOPOST = 1037876;
constexpr Int32 CAMERA_TYPE = 5103;
constexpr Int32 CAMERA_COLOR_TEMPERATURE = 1311;
constexpr Int32 VIEW_USE_VIEWPORT_SETTINGS = 6301;
constexpr Int32 VIEW_UPDATE_MODE = 6302;
constexpr Int32 DOC_LINEAR_WORKFLOW = 2102;
constexpr Int32 DOC_SETTING_2117 = 2117;
constexpr Int32 RENDER_FILM_ASPECT = 6006;
constexpr Int32 WORLD_DITHER = 1091;
constexpr Int32 STATUS_TEXT = 1000;
constexpr Int32 AOV_DEPTH_ID = 7;
// View options that DrawOverlayPass switches off while it draws the overlays of a spherical
// camera, and puts back afterwards.
constexpr Int32 OVERLAY_OPTIONS[] = {3023, 3026, 3022, 3031, 3020, 3021};
constexpr Int32 STRING_KERNELS_COMPILING = 10058;

// Process-wide: the last settings hash seen by any viewport and the last value of setting 2117.
std::atomic<UInt32> g_lastSettingsHash{0};
// Starts at 3, the value InitializationCheck assumes when the document lacks the setting, so such
// a document does not count as changed.
std::atomic<Int32> g_last2117{3};

Error ViewportError(const char* text) { return IllegalStateError(BREVIX_SOURCE_POS, text); }

// The value is narrowed to 32 unsigned bits, so -1 would be stored as 4294967295. That is why
// counts and depths read from the settings are raised to at least 0 before they come here.
Result<void> StoreInt(DataDictionary& d, const char* name, Int64 value)
{
  return d.Set(Id(name), Data(static_cast<UInt32>(value)));
}
Result<void> StoreFloat(DataDictionary& d, const char* name, Float64 value)
{
  return d.Set(Id(name), Data(static_cast<Float32>(value)));
}

// Feeds the raw bytes of the value into the running checksum, so use it with plain numbers:
// padding in a struct would make equal values hash differently.
template <typename T>
UInt32 HashValue(UInt32 crc, T value)
{
  return Crc32cUpdate(crc, &value, sizeof(value));
}

// NaN never equals anything here, itself included, so a NaN scale or temperature counts as a
// change at each comparison.
bool SameFloat(Float64 a, Float64 b) { return a == b && !std::isnan(a) && !std::isnan(b); }

}  // namespace

// Packs what identifies a texture into 21 bytes: the id hash in bytes 0 to 7, the kind in byte 8
// (0 colour, 1 depth), width in 9 to 12, height in 13 to 16, and zeros in the rest. Numbers go low
// byte first: a width of 1920, 0x780, puts 0x80 in byte 9 and 0x07 in byte 10. CreateTextures
// reads the size back from these offsets, so both must change together.
std::vector<std::uint8_t> ViewportTextureKey(UInt8 kind, Int64 width, Int64 height)
{
  std::vector<std::uint8_t> key(21, 0);
  const UInt64 id = Id(VIEWPORT_TEXTURE_ID).GetHash();
  const UInt32 w = static_cast<UInt32>(width), h = static_cast<UInt32>(height);
  for (int i = 0; i < 8; ++i)
    key[static_cast<size_t>(i)] = static_cast<std::uint8_t>(id >> (8 * i));
  key[8] = kind;
  for (int i = 0; i < 4; ++i)
  {
    key[static_cast<size_t>(9 + i)] = static_cast<std::uint8_t>(w >> (8 * i));
    key[static_cast<size_t>(13 + i)] = static_cast<std::uint8_t>(h >> (8 * i));
  }
  return key;
}

// Finds how many rows of a texture can be sent in one transfer. On return `region` and
// `bytesPerRow` describe the whole texture, while `transferSize` is that of the band whose row
// count is returned. Upload relies on this difference.
Result<Int64> FitTextureTransferRows(const DrawPort& drawport, const DrawPortTexture& texture, DrawPortRegion& region,
                                     Int64& transferSize, Int64& bytesPerRow)
{
  // A draw port with no capabilities of its own is measured by the host's defaults. If the
  // transfer limit is missing it reads as 0, and the loop below then goes down to single rows.
  const BaseContainer& own = drawport.GetCapabilities();
  const BaseContainer& caps = own.GetIds().empty() ? DrawPort::HostDefaultCapabilities() : own;
  const Int64 limit = caps.GetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, 0);
  DrawPortRegion r;
  Result<Int64> size = texture.GetStagingBufferSize(r);
  if (size.IsError())
    return size.GetError();
  transferSize = size.GetValue();
  Int64 rows = r.f[4];
  // A region without rows gives 0 bytes per row, which also avoids a division by zero.
  bytesPerRow = rows > 0 ? transferSize / rows : 0;
  region = r;
  // Halves the rows until the band fits, asking the texture again for the size each time. With
  // 1080 rows the steps are 540, 270, 135, 67 and so on. One row is the smallest band, even if it
  // is still above the limit.
  while (transferSize > limit && rows > 1)
  {
    rows /= 2;
    DrawPortRegion band;
    band.f[4] = rows;
    size = texture.GetStagingBufferSize(band);
    if (size.IsError())
      return size.GetError();
    transferSize = size.GetValue();
  }
  return rows;
}

GlintworkViewportRenderer::GlintworkViewportRenderer() = default;

// Reset comes first because it ends the render job, whose callback could otherwise schedule
// another denoise. The denoise job writes into _denoisedImage through a plain pointer and locks a
// member of this object, so it must have finished before these members go.
GlintworkViewportRenderer::~GlintworkViewportRenderer()
{
  Reset(nullptr, true, true);
  if (_denoiseJob)
  {
    _denoiseJob->Cancel();
    (void)_denoiseJob->Wait();
  }
  _denoisedImage.clear();
  _denoiseQueue.reset();
  _denoiseJob.reset();
  _denoiser.reset();
}

BaseDocument* GlintworkViewportRenderer::GetDocument() const
{
  // Declared outside the lock's scope so that, should this be the last reference, the document is
  // not destroyed while the spin lock is held. The pointer returned owns nothing, and it is null
  // when the document has gone.
  std::shared_ptr<BaseList2D> doc;
  {
    ScopedLock<Spinlock> lock(_documentLock);
    doc = _document.lock();
  }
  return static_cast<BaseDocument*>(doc.get());
}

// The document is held weakly, so the viewport does not keep it alive. The view is taken just the
// first time: a later call with another view leaves _baseDraw as it is.
void GlintworkViewportRenderer::Attach(BaseDocument* doc, BaseDraw* view)
{
  {
    std::shared_ptr<BaseList2D> shared = doc ? doc->GetShared() : std::shared_ptr<BaseList2D>();
    ScopedLock<Spinlock> lock(_documentLock);
    _document = std::move(shared);
  }
  _currentDocument = doc;
  if (!_baseDraw)
    _baseDraw = view;
}

// The count is 0 after a restart and -1 once Update has paused the job at its stop limit, so
// callers must not take it for a plain number of iterations.
Int32 GlintworkViewportRenderer::GetIterationCount() const
{
  ScopedLock<Spinlock> lock(_renderLock);
  return _iterationCount;
}

Float32 GlintworkViewportRenderer::GetResolutionScale() const
{
  ScopedLock<Spinlock> lock(_scaleLock);
  return _resolutionScale;
}

const BaseContainer* GlintworkViewportRenderer::FindSettings() const
{
  return FindGlintworkVideoPost(GetDocument());
}

BaseObject* GlintworkViewportRenderer::ViewCamera(BaseDraw* view) const
{
  if (!view)
    return nullptr;
  // A scene camera chosen in the view wins over the view's own editor camera.
  return view->GetSceneCamera() ? view->GetSceneCamera() : view->GetEditorCamera();
}

// The setting counts the full resolution as one level, so 1 means no coarser levels and 4 means
// three of them. Final-render settings and spherical cameras get none.
Int32 GlintworkViewportRenderer::GetResolutionLevels() const
{
  const BaseContainer* settings = FindSettings();
  if (!settings || !_useViewportSettings || _sphericalCamera)
    return 0;
  return std::max(0, settings->GetInt32(VP_PROGRESSIVE_LEVELS, 1) - 1);
}

Vec3 GlintworkViewportRenderer::TransformColor(const Vec3& colour, Int32 kind) const
{
  return _colorProfile.TransformColor(colour, kind);
}

// The display profile while colour management is active, else none.
std::optional<ColorProfile> GlintworkViewportRenderer::GetDisplayColorProfile() const
{
  const ColorProfile profile = _colorProfile.GetDisplayColorProfile();
  if (profile == ColorProfile::EMPTY)
    return std::nullopt;
  return profile;
}

// ---------------------------------------------------------------------------------------------
// Per redraw
// ---------------------------------------------------------------------------------------------

Result<void> GlintworkViewportRenderer::PrepareScene(DrawPort* drawport, BaseDraw* view, const JobRef& job)
{
  // After Deactivate the redraw ends here with success, leaving the view to the host's own render
  // class.
  if (!_enabled)
    return OK();
  if (!drawport || !view)
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "drawport");
  const BaseDraw::Frame& f = view->GetFrame();
  {
    // The job's progress callback reads the size under the same lock.
    ScopedLock<Spinlock> lock(_renderLock);
    _left = f.left;
    _top = f.top;
    // The frame's right and bottom edges belong to it: 0 to 1919 is 1920 pixels wide. A frame
    // turned inside out gives 0 instead of a negative size.
    _width = std::max<Int64>(0, Int64(f.right) - f.left + 1);
    _height = std::max<Int64>(0, Int64(f.bottom) - f.top + 1);
  }
  _flipY = drawport->GetFragCoordOrigin();

  BaseDocument* doc = view->GetDocument();
  // When the view shows another document, everything made for the old one is released first.
  // Attach has to follow, because Reset clears the document reference.
  if (doc != GetDocument())
  {
    Reset(GetDocument(), true, true);
  }
  Attach(doc, view);
  HandBackSceneCamera(view, doc);

  // The colour settings are read before the post effects are set up, since SetupPostEffects asks
  // this profile whether a conversion is needed.
  Result<void> r = _colorProfile.Update(_baseDraw, _currentDocument);
  if (r.IsError())
    return r;
  r = SetupPostEffects(drawport);
  if (r.IsError())
    return r;
  // The projection comes after this step because SetupProjection reads the camera that the first
  // initialisation creates. Most failures inside do not come back as errors: the renderer
  // deactivates itself and reports success.
  r = InitializationCheck(drawport, view, job);
  if (r.IsError())
    return r;
  r = SetDrawPortParameters(drawport);
  if (r.IsError())
    return r;
  return SetupProjection(drawport);
}

Result<void> GlintworkViewportRenderer::InitializationCheck(DrawPort* drawport, BaseDraw* view, const JobRef& job)
{
  if (!_enabled)
    return OK();
  Result<ContextManagerRef> got = GetContextManager(true);
  // Without a context manager this redraw changes nothing and stays enabled, so the next redraw
  // tries again.
  if (got.IsError())
    return OK();
  ContextManagerRef manager = got.GetValue();
  BaseDocument* doc = GetDocument();
  if (!doc)
    return ViewportError("No document!");

  const UInt32 h = ComputeViewportDeviceHash(doc);
  const bool d = doc->GetData().GetBool(DOC_LINEAR_WORKFLOW, true);
  Int32 m = 3;
  if (const Data* value = doc->GetData().GetDataPointer(DOC_SETTING_2117))
    if (Result<Int32> v = value->Get<Int32>(); v.IsSuccess())
      m = v.GetValue();
  const VideoPostNode* v = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
  const UInt32 lastHash = g_lastSettingsHash.load();
  // Catches changes that concern the whole context manager: the device hash, the document flag or
  // setting 2117. A different video post node counts just when the hash differs too. The manager
  // is reset only if it has delayed scenes, and the redraw then ends. g_last2117 moves only after
  // a successful reset, so a differing value leads here again at each redraw until one succeeds.
  if ((v != _videoPost && h != lastHash) || d != _documentFlag2102 || m != g_last2117.load() ||
      (h != lastHash && !_initialized))
  {
    _documentFlag2102 = d;
    g_lastSettingsHash = h;
    if (manager && manager->GetSceneManager().HasDelayedScenes())
    {
      if (ResetContextManager().IsSuccess())
        g_last2117 = m;
      return OK();
    }
  }
  _videoPost = v;

  if (!manager)
  {
    Deactivate();
    return OK();
  }
  EnableTracer();
  Result<RenderContextRef> context = manager->GetContextForDocument(doc, RENDERTYPE_INTERACTIVE, 0, _initialized);
  // A missing context hands the view back to the host. The message appears only while nothing has
  // been set up, so a renderer that was already working stops without it.
  if (context.IsError() || !context.GetValue())
  {
    if (!_initialized)
      ShowMessage(LoadResourceString(10020));
    Deactivate();
    return OK();
  }
  // While the kernels compile in the background the viewport waits: the view goes back to the host's
  // own drawing until the user chooses this render class again.
  if (manager->IsCompilingKernels())
  {
    ShowMessage(LoadResourceString(STRING_KERNELS_COMPILING));
    _baseDraw = view;
    Deactivate();
    return OK();
  }
  RenderContextRef ctx = context.GetValue();
  // The edits of this redraw hold the context's scene lock from their first edit on; the render
  // worker renders again once the redraw is done with them.
  struct SceneUnlock
  {
    RenderContext& context;
    ~SceneUnlock() { context.UnlockScene(); }
  } unlock{*ctx};

  Result<void> r;
  // The first redraw builds everything in a fixed order: textures, then camera and scene, then the
  // CPU buffers, which need the camera, then the scene's content, then the job, which needs all of
  // these. _initialized is set last, so a failure on the way leaves it false.
  if (!_initialized)
  {
    _baseDraw = view;
    _documentFlag2102 = d;
    r = CreateTextures(drawport);
    if (r.IsSuccess())
      r = InitScene(ctx, job);
    if (r.IsSuccess())
      r = Resize(drawport);
    if (r.IsSuccess())
    {
      TranslationThread stop = job ? TranslationThread([job] { return job->IsCancelled(); }) : TranslationThread();
      Result<bool> updated = manager->GetSceneManager().UpdateScene(ctx.get(), doc, false, stop, true, nullptr,
                                                                    SCENE_UPDATE_ALL, true);
      if (updated.IsError())
        r = updated.GetError();
      else if (_scene)
        _renderedSceneChanges = _scene->GetChangeCount();
    }
    if (r.IsSuccess())
    {
      // Set before the job exists, so that its callback ignores images until the restart further
      // down has reset the counters.
      _restartPending = true;
      r = StartRenderJob(ctx);
    }
    if (r.IsSuccess())
      _initialized = true;
  }
  else if (_lastFrame != std::array<Int64, 4>{{_left, _top, _width, _height}})
  {
    // A frame that only moved also comes here, since its left and top are part of the comparison.
    r = Resize(drawport);
    _restartPending = true;
  }
  if (r.IsSuccess())
  {
    Result<bool> changed = Update(manager, ctx, job);
    if (changed.IsError())
      r = changed.GetError();
    else if (changed.GetValue())
      _restartPending = true;
  }
  if (r.IsSuccess())
  {
    // With nothing changed the job goes on refining its image undisturbed.
    if (!_restartPending || !_scene)
      return OK();
    // From here the callback accepts images again. The job is invalidated and then resumed,
    // because it may have been paused at its stop limit.
    _restartPending = false;
    Renderer& renderer = manager->GetRenderer();
    r = renderer.InvalidateJob(_renderJobId);
    if (r.IsSuccess())
      r = renderer.ResumeJob(_renderJobId);
    if (r.IsSuccess())
    {
      ++_restartCount;
      // The time limit and the progress figure are measured from this moment, and the iteration
      // count below starts again at 0.
      _startTime = static_cast<Int32>(GetTimerMs());
      _limitReached = false;
      ScopedLock<Spinlock> lock(_renderLock);
      _iterationCount = 0;
      _lastIterationTime = static_cast<Int32>(GetTimerMs());
      _samplesPerSecond = 0;
      return OK();
    }
  }
  // Failures of setup, update and restart all arrive here. The view returns to the host's render
  // class, the last status and the error text are reported, and the caller still gets success.
  Deactivate();
  const Int32 status = TakeLastVlmStatus();
  PrintLastVlmError(ctx.get(), status);
  ShowStatusMessage(status, 10021);
  LogMessage(r.GetError().ToString(), 1);
  return OK();
}

// Takes the renderer back to its state before initialisation. The order matters: the timer stops
// first, then the job ends, and only then are the camera and scene it was rendering released.
// `owner` is a manager that is itself being released; without it the current one is used, if there
// is one.
void GlintworkViewportRenderer::Reset(BaseDocument* doc, bool releaseScene, bool unregister, ContextManager* owner)
{
  if (!doc)
    doc = GetDocument();
  // Without a document there is nothing to reset, unless the renderer still holds what it made for
  // a document that has gone since: its job, timer, scene, camera or registry entry.
  const bool holding = _renderJobId != -1 || _redrawTimer || _scene || _camera || _registered || _progressRecord;
  if (!doc && !holding)
    return;
  // Keeps a timer tick from posting redraws until DrawShadedPass has composited again.
  _wasReset = true;
  if (_redrawTimer)
  {
    // A tick already under way reaches this object: it ends before the timer goes.
    _redrawTimer->Cancel();
    (void)_redrawTimer->Wait();
    _redrawTimer.reset();
  }
  if (_progressRecord)
  {
    _progressRecord->SetState(RENDER_STATE_FINISHING, GetRenderStatusContainer(GetDocument()), nullptr);
    _progressRecord = nullptr;
  }
  // The manager being released resets its renderers while it is no longer the process-wide one.
  ContextManagerRef current;
  // The manager is asked for only if it already exists, so tearing down a viewport does not bring
  // a new one to life.
  if (!owner && IsContextManagerCreated())
  {
    Result<ContextManagerRef> got = GetContextManager(false);
    if (got.IsSuccess())
      current = got.GetValue();
  }
  ContextManager* manager = owner ? owner : current.get();
  if (manager)
  {
    if (_renderJobId != -1)
    {
      EndEditBatch();
      // Waiting for the job's end ensures that its callback, which holds a plain pointer to this
      // object, does not run after Reset. The scene lock must be given up first, or the wait could
      // not finish.
      ConditionRef done = manager->GetRenderer().RemoveRenderJob(_renderJobId);
      _renderJobId = -1;
      if (done)
        (void)done->Wait();
    }
    if (_camera)
      manager->ReleaseCamera(_camera);
    if (releaseScene && _scene)
      (void)manager->GetSceneManager().ReleaseScene(_scene);
    if (unregister && _registered)
      manager->GetInteractiveRenderers().Remove(this);
  }
  // Without a manager, the one that made the job, scene and camera has gone with them.
  _renderJobId = -1;
  _jobRunning = false;
  _scene.reset();
  _camera.reset();
  _initialized = false;
  _lastFrame = {{0, 0, 0, 0}};
  // Until the first image of the next job arrives, the status line reports that the render is
  // being prepared.
  _renderStarting = true;
  // Unregistered either way: by this reset, or by the registry's release, which empties its list
  // before it resets the renderers. The next initialisation registers with the manager it finds.
  _registered = false;
  {
    ScopedLock<Spinlock> lock(_documentLock);
    _document.reset();
  }
  // Forgetting the hash and the dirty count makes the next UpdateContextParameters read the
  // settings afresh and fill in the parameters for the new job.
  _settingsHash = 0;
  _settingsDirty = 0;
  PostEvent(EVENT_REDRAW, 0, 0);
  // This pair of flags is what Update passes when the context holds another scene than this
  // renderer does. The viewport then gives up instead of setting itself up again.
  if (!releaseScene && unregister)
    Deactivate();
}

void GlintworkViewportRenderer::EndEditBatch()
{
  // A redraw's edits hold the context's scene lock until the redraw ends; the job's end waits for
  // its callback, which reads the job's frame buffers under that lock, and for the worker, which
  // deletes them under it.
  if (_scene)
    _scene->GetRenderContext()->UnlockScene();
}

// Hands the view back to the host and ends the job, but keeps scene, camera and textures, which
// are Reset's to release. Clearing _enabled first makes later redraws return early.
void GlintworkViewportRenderer::Deactivate()
{
  _enabled = false;
  if (_baseDraw)
    _baseDraw.load()->SetRenderClass(RENDERCLASS_HOST);
  if (!IsContextManagerCreated())
    return;
  Result<ContextManagerRef> got = GetContextManager(false);
  if (got.IsError() || !got.GetValue())
    return;
  if (_renderJobId != -1)
  {
    EndEditBatch();
    ConditionRef done = got.GetValue()->GetRenderer().RemoveRenderJob(_renderJobId);
    _renderJobId = -1;
    if (done)
      (void)done->Wait();
  }
  _jobRunning.exchange(false);
}

Result<void> GlintworkViewportRenderer::ViewportClosed()
{
  Reset(nullptr, true, true);
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Scene, camera and job
// ---------------------------------------------------------------------------------------------

Result<void> GlintworkViewportRenderer::CreateTextures(DrawPort* drawport)
{
  // Builds a texture from its key alone: the size is read back from bytes 9 and 13, where
  // ViewportTextureKey put it. A key of another length is refused before any byte is read.
  auto create = [](const std::vector<std::uint8_t>& key, DrawPortTexture& texture) -> Result<void> {
    if (key.size() != 21)
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Wrong texture key");
    UInt32 w = 0, h = 0;
    std::memcpy(&w, key.data() + 9, 4);
    std::memcpy(&h, key.data() + 13, 4);
    DrawPortTextureDescription d;
    d.kind = 2;
    d.width = static_cast<Int32>(w);
    d.height = static_cast<Int32>(h);
    d.format = DrawPortPixelFormat::RGBA32F;
    return texture.PrivateInitTexture(d);
  };
  Result<DrawPortTexture*> colour = drawport->GetTexture(ViewportTextureKey(0, _width, _height), create);
  if (colour.IsError())
    return colour.GetError();
  Result<DrawPortTexture*> depth = drawport->GetTexture(ViewportTextureKey(1, _width, _height), create);
  if (depth.IsError())
    return depth.GetError();
  // The members change only when both textures exist, so a failure leaves the old pair in place.
  _colorTexture = colour.GetValue();
  _depthTexture = depth.GetValue();
  _displayedImage = _colorTexture;
  // The denoiser is made for one image size, so it is set up again with the textures. InitDenoiser
  // takes _renderLock and _denoiseLock itself, so neither may be held by the caller.
  if (_denoiser)
    return InitDenoiser();
  return OK();
}

Result<void> GlintworkViewportRenderer::InitScene(const RenderContextRef& context, const JobRef& job)
{
  Result<ContextManagerRef> got = GetContextManager(true);
  if (got.IsError() || !got.GetValue())
    return ViewportError("No valid context!");
  ContextManager& manager = *got.GetValue();
  BaseDocument* doc = GetDocument();
  if (!doc)
    return ViewportError("No document");
  // Registration happens once per life of the scene; Reset clears the flag, so a later
  // initialisation registers again.
  if (!_registered)
  {
    manager.GetInteractiveRenderers().Add(this);
    _registered = true;
  }
  _camera = manager.CreateCamera(context, doc, _baseDraw);
  if (!_camera || !_camera->GetTranslation())
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  _hostCamera = ViewCamera(_baseDraw);
  WriteViewValue(_hostCamera);
  // A scene the context already holds is used as it is, shared with the other views of the
  // document; a new one is built just when there is none.
  _scene = manager.GetSceneManager().FindScene(context.get());
  if (!_scene)
  {
    // The build polls this object and stops when the redraw's job is cancelled. Without a job
    // there is nothing to poll, and the build runs to its end.
    TranslationThread stop = job ? TranslationThread([job] { return job->IsCancelled(); }) : TranslationThread();
    Result<SceneRef> built = manager.GetSceneManager().GetScene(context, doc, stop, true, nullptr, true);
    if (built.IsError())
      return built.GetError();
    _scene = built.GetValue();
    if (!_scene)
      return ViewportError("Scene could not be initialized!");
  }
  // The new camera is tied to the view's camera object and given the frame's size before its first
  // update, which therefore sees the final values.
  _camera->GetTranslation()->SetCameraObject(_hostCamera);
  _camera->SetResolution(static_cast<Int32>(_width), static_cast<Int32>(_height));
  (void)_camera->Update(_scene.get(), true);
  _camera->SetDirty(true);
  return OK();
}

// Fits camera, CPU buffers, textures and job to the current frame. During the first initialisation
// no job exists yet: the textures are already made, and StartRenderJob passes the size on.
Result<void> GlintworkViewportRenderer::Resize(DrawPort* drawport)
{
  Result<ContextManagerRef> got = GetContextManager(true);
  if (got.IsError() || !got.GetValue())
    return ViewportError("No valid context!");
  std::shared_ptr<Camera> camera = _camera;
  if (!camera)
    return ViewportError("No valid camera found!");
  camera->SetResolution(static_cast<Int32>(_width), static_cast<Int32>(_height));
  // From the CPU buffers' resize to the job's, the job's callback copies nothing: its buffers are
  // of the old size until the job's resize is done.
  if (_renderJobId != -1)
    _resizing = true;
  {
    ScopedLock<Spinlock> lock(_renderLock);
    try
    {
      const size_t n = static_cast<size_t>(_width * _height * 4);
      // Swapping with an empty vector frees the old memory before the new is allocated, so both
      // sizes never exist together. At 1920 by 1080 each buffer has 8,294,400 floats, about 33 MB.
      std::vector<Float32>().swap(_colorBuffer);
      std::vector<Float32>().swap(_depthBuffer);
      _colorBuffer.assign(n, 0.0f);
      _depthBuffer.assign(n, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  if (_renderJobId != -1)
  {
    // The textures are re-created by the renderer as part of the job's resize. _renderLock has
    // been released by now, as CreateTextures may take it again through InitDenoiser.
    Result<void> r = got.GetValue()->GetRenderer().ResizeJob(_renderJobId, Float64(_width), Float64(_height),
                                                             [this, drawport] { return CreateTextures(drawport); });
    if (r.IsError())
      return r;
    _resizing = false;
  }
  // Recorded last, so a resize that failed still counts as a changed frame.
  _lastFrame = {{_left, _top, _width, _height}};
  return OK();
}

Result<void> GlintworkViewportRenderer::StartRenderJob(const RenderContextRef& context)
{
  Result<ContextManagerRef> got = GetContextManager(true);
  if (got.IsError() || !got.GetValue())
    return ViewportError("No valid context!");
  std::shared_ptr<Camera> camera = _camera;
  if (!camera || !_scene)
    return ViewportError("No valid scene found!");
  if (!GetDocument())
    return ViewportError("No document!");
  RenderJobSettings job;
  job.kind = 2;
  job.width = Float64(_width);
  job.height = Float64(_height);
  job.region = {0, 0, _width, _height};
  job.camera = camera;
  Int32 seed = -1;
  if (const BaseContainer* settings = FindSettings())
  {
    job.levels = GetResolutionLevels();
    _fixedSeed = settings->GetBool(VP_FIXED_SEED, true);
    // A fixed seed is passed as -1, which becomes 4294967295 in the unsigned frame count, and a
    // varying one as 1. Update uses the same two values when the setting changes.
    seed = _fixedSeed ? -1 : 1;
  }
  job.finalExponent = 0;
  job.frameCount = static_cast<UInt32>(seed);
  // Points into the context's render status and is not owned here. Reset marks it as finishing and
  // drops the pointer before it lets go of the scene.
  _progressRecord = &context->GetRenderStatus();
  _progressRecord->MarkStart();
  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  // Colour and depth both use four floats per pixel, which is why both CPU buffers hold width
  // times height times 4 values.
  job.aovs.push_back(AovDescription{VLM_AOV_COLOR, format, 0, false});
  job.aovs.push_back(AovDescription{static_cast<UInt32>(AOV_DEPTH_ID), format, 0, false});
  (void)UpdateContextParameters(job.parameters);
  (void)UpdateToneMapping(job.parameters);
  (void)UpdateDenoiserSettings();
  Result<bool> effects = BuildPostEffects(job.postEffects);
  if (effects.IsError())
    return effects.GetError();
  // The callback can already run before this call has returned, when _renderJobId is not yet set.
  // It is therefore given the job's id and must use that one.
  Result<Int64> id = got.GetValue()->GetRenderer().CreateRenderJob(
    std::move(job), _scene, [this](Int64 jobId, Int32 kind) { OnRenderProgress(jobId, kind); });
  if (id.IsError())
    return id.GetError();
  _renderJobId = id.GetValue();
  _jobRunning = true;
  return OK();
}

// Fills the list with the job's post effects in the order they are applied, and returns whether
// the colour temperature changed since the last call. StartRenderJob's call records the first
// value, so the next Update finds no change.
Result<bool> GlintworkViewportRenderer::BuildPostEffects(std::vector<PostEffectDescription>& list)
{
  try
  {
    list.push_back(PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_NORMALIZATION});
    list.push_back(PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_TONE_MAP});
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  const Float64 t = _hostCamera ? _hostCamera->GetData().GetFloat(CAMERA_COLOR_TEMPERATURE, 6500) : 6500;
  // White balance is added only for a camera of the type checked here and a temperature more than
  // 1 away from 6500: 6500.5 adds nothing, 5600 does.
  if (std::fabs(t - 6500) > 1 && _hostCamera && _hostCamera->GetType() == CAMERA_TYPE)
  {
    PostEffectDescription whiteBalance{DataDictionary(), VLM_POST_EFFECT_WHITE_BALANCE};
    Result<void> r = whiteBalance.parameters.Set(Id("colortemp"), Data(t));
    if (r.IsError())
      return r.GetError();
    list.push_back(std::move(whiteBalance));
  }
  // Judged even when no white balance was added, so a return to 6500 is also a change and sends
  // the job a list without the effect.
  const bool changed = !SameFloat(t, _lastColorTemperature);
  if (changed)
    _lastColorTemperature = t;
  return changed;
}

// Brings job, camera and scene up to date with the document and returns whether the render has to
// start again. Changes that affect only how the image is shown, such as tone mapping, white
// balance and the denoiser, do not ask for a restart.
Result<bool> GlintworkViewportRenderer::Update(const ContextManagerRef& manager, const RenderContextRef& context,
                                               const JobRef& job)
{
  BaseDocument* doc = GetDocument();
  if (!doc)
    return ViewportError("No document!");
  const BaseContainer* settings = FindSettings();
  if (!settings)
  {
    Deactivate();
    return false;
  }
  Renderer& renderer = manager->GetRenderer();

  // Settings.
  DataDictionary parameters;
  // Both updates write into the same dictionary, which is sent once. A changed render setting
  // restarts the render, while tone mapping alone just asks the callback for a fresh copy of the
  // image.
  const bool p = UpdateContextParameters(parameters);
  const bool m = UpdateToneMapping(parameters);
  if (UpdateDenoiserSettings())
    _refreshRequested = true;
  if (p || m)
  {
    Result<void> r = renderer.SetJobParameters(_renderJobId, parameters);
    if (r.IsError())
      return r.GetError();
    if (m)
      _refreshRequested = true;
  }
  bool changed = p;

  // Camera.
  BaseObject* c = ViewCamera(_baseDraw);
  if (!_hostCamera && _baseDraw)
    _hostCamera = _baseDraw.load()->GetEditorCamera();
  if (c != _hostCamera)
  {
    if (_camera)
      _camera->GetTranslation()->SetCameraObject(c);
    _hostCamera = c;
    WriteViewValue(c);
  }
  if (_camera)
  {
    const bool moved = _camera->Update(_scene.get(), false);
    // Read after the camera's update and before the resolution levels below, because a spherical
    // camera gets no coarse levels.
    _sphericalCamera = _camera->GetTranslation()->IsSpherical();
    if (moved)
    {
      _camera->SetDirty(true);
      changed = true;
    }
  }

  // Post effects.
  std::vector<PostEffectDescription> effects;
  Result<bool> built = BuildPostEffects(effects);
  if (built.IsError())
    return built.GetError();
  // The list is sent only after a change of temperature. It works on the finished image, so
  // `changed` stays as it is.
  if (built.GetValue())
  {
    Result<void> r = renderer.SetJobPostEffects(_renderJobId, effects);
    if (r.IsError())
      return r.GetError();
  }

  // Resolution levels.
  const Int32 n = GetResolutionLevels();
  Result<bool> levels = renderer.SetProgressiveLevels(_renderJobId, n, 0);
  if (levels.IsError())
    return levels.GetError();
  // A different number of resolution levels also starts the render again.
  bool result = changed || levels.GetValue();

  // Status and stop limit.
  Int32 iterations, perCall, total, rate;
  bool starting;
  {
    // The counters are copied in one go, as the render callback changes them, and the rest of the
    // method works on the copies.
    ScopedLock<Spinlock> lock(_renderLock);
    starting = _renderStarting;
    total = _totalSamples;
    iterations = _iterationCount;
    rate = _samplesPerSecond;
    perCall = _iterationsPerCall != 0 ? _iterationsPerCall : 1;
    // Posts at most one redraw per new image: the flag stays set until the callback has handled
    // another one. A render that is starting or stopped at its limit posts nothing.
    if (!_viewRefreshRequested && !_limitReached && !_renderStarting)
    {
      _viewRefreshRequested = true;
      PostEvent(EVENT_REDRAW, 0, 0);
    }
  }
  const Int32 now = static_cast<Int32>(GetTimerMs());
  Int32 target = -1;
  bool limit = false;
  // The limit in seconds is compared in milliseconds: 10 is reached once more than 10000 ms have
  // passed. The 64-bit product cannot overflow for large limits.
  if (_stopMode == 1)
    limit = Int64(_maxSeconds) * 1000 < Int64(now) - _startTime;
  else if (_stopMode == 0)
  {
    target = _maxIterations;
    // The comparison is strict, so a limit of 10 stops the job when 11 iterations have been
    // counted.
    limit = iterations > _maxIterations;
  }
  // Entered once per render, since _limitReached is cleared only by a restart. The job is paused,
  // not removed, so ResumeJob can wake it after the next change.
  if (limit && !_limitReached)
  {
    (void)renderer.PauseJob(_renderJobId);
    _limitReached = true;
    ScopedLock<Spinlock> lock(_renderLock);
    _startTime = now;
    // -1 marks the stopped render; IsDenoisePoint accepts it, so an image copied afterwards is
    // denoised whatever the count was.
    _iterationCount = -1;
    _samplesPerSecond = 0;
    _viewRefreshRequested = false;
  }
  if (context)
    PublishProgress(*context, target, iterations, perCall, total, rate, starting);

  // Seed.
  const bool fixedSeed = settings->GetBool(VP_FIXED_SEED, true);
  // Another seed changes the random sequence, so the render has to begin anew.
  if (fixedSeed != _fixedSeed)
  {
    _fixedSeed = fixedSeed;
    Result<void> r = renderer.SetFrameCount(_renderJobId, static_cast<UInt32>(fixedSeed ? -1 : 1));
    if (r.IsError())
      return r.GetError();
    _restartPending = true;
  }

  // Scene.
  if (!job || job->IsCancelled())
  {
    // Without a live job the scene is not updated in this redraw. A denoise under way is still
    // cancelled if the image it works on is about to be replaced.
    if (result && _denoiseJob)
      _denoiseJob->Cancel();
    return result;
  }
  SceneRef held = manager->GetSceneManager().FindScene(context.get());
  // The context now holds another scene, so the one kept here is not released through the manager.
  // After the reset _scene is empty, and the caller ends the redraw without a restart.
  if (held != _scene)
  {
    Reset(doc, false, true);
    return true;
  }
  TranslationThread stop = TranslationThread([job] { return job->IsCancelled(); });
  // The view's update mode names what the scene takes over from the document (-1: everything).
  const UInt32 mode = static_cast<UInt32>(_baseDraw ? _baseDraw.load()->GetParameters().GetInt32(VIEW_UPDATE_MODE, -1) : -1);
  Result<bool> updated = manager->GetSceneManager().UpdateSceneRef(_scene, false, stop, true, nullptr, mode, false);
  if (updated.IsError())
    return updated.GetError();
  bool sceneChanged = updated.GetValue();
  if (CheckIsRunning(0))
  {
    updated = manager->GetSceneManager().UpdateSceneRef(_scene, false, stop, true, nullptr, mode, false);
    if (updated.IsError())
      return updated.GetError();
    // The result of the second pass is joined to the first one's, so a change found by either
    // restarts the render.
    sceneChanged = sceneChanged || updated.GetValue();
  }
  // The scene is the render context's, shared with the other views of the document: an edit that
  // another view's redraw brought into it changed this view's image as well.
  const UInt64 changes = _scene->GetChangeCount();
  if (changes != _renderedSceneChanges)
  {
    _renderedSceneChanges = changes;
    sceneChanged = true;
  }
  const bool s = result || sceneChanged;
  // A running denoise works on an image that is now out of date.
  if (s && _denoiser && _denoiseJob)
    _denoiseJob->Cancel();
  return s;
}

void GlintworkViewportRenderer::PublishProgress(RenderContext& context, Int32 target, Int32 iterations, Int32 perCall,
                                                Int32 total, Int32 rate, bool starting)
{
  BaseDocument* doc = GetDocument();
  if (!doc)
    return;
  RenderStatus& status = context.GetRenderStatus();
  // The status line and the memory figure go into the document's render-status container (the
  // host's bookkeeping, no edit of the document that would restart the render).
  BaseContainer* block = GetRenderStatusContainer(doc);
  const Int64 bytes = _memoryBytes.load();
  // The division is between integers, so the figure is in whole mebibytes: 5,767,168 bytes, which
  // is 5.5, is published as 5.
  if (block)
    block->SetFloat(PLUGIN_SETTINGS_MEMORY, static_cast<Float64>(bytes / 1048576));
  // At the limit the bar is first filled and then taken away with -1 and the state without text.
  // Under a time limit `target` is -1, so no iteration figures are written.
  if (_limitReached)
  {
    status.SetProgress(100);
    if (target > 0)
    {
      status.SetIterations(target, target);
      status.SetRates(target * perCall, rate);
    }
    status.SetState(RENDER_STATE_RENDERING, block, nullptr);
    status.SetProgress(-1);
    status.SetState(RENDER_STATE_NOTEXT, block, nullptr);
  }
  else if (starting)
  {
    status.SetProgress(-1);
    status.SetState(RENDER_STATE_PREPARING, block, nullptr);
  }
  else
  {
    status.SetRates(total, rate);
    status.SetIterations(std::max(iterations, 1), target);
    // -1 stands for no percentage and stays when no limit applies. For a time limit, milliseconds
    // over seconds times 10 gives percent: 2500 ms of 10 s is 25.
    Float64 percent = -1;
    if (_stopMode == 1 && _maxSeconds > 0)
      percent = (GetTimerMs() - _startTime) / (_maxSeconds * 10.0);
    else if (target >= 1)
      percent = Float64(iterations) / target * 100;
    status.SetProgress(percent);
    status.SetState(RENDER_STATE_RENDERING, block, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

bool GlintworkViewportRenderer::UpdateContextParameters(DataDictionary& parameters)
{
  const bool viewFlag = _baseDraw ? _baseDraw.load()->GetParameters().GetBool(VIEW_USE_VIEWPORT_SETTINGS, true) : true;
  // The view's choice between viewport and final settings is not part of the video post, so its
  // change must be noticed separately from the post's dirty count.
  const bool flagChanged = (viewFlag ? 1 : 0) != (_useViewportSettings ? 1 : 0);
  _useViewportSettings = viewFlag ? 1 : 0;
  BaseDocument* doc = GetDocument();
  if (!doc)
    return false;
  const bool linearWorkflow = doc->GetData().GetBool(DOC_LINEAR_WORKFLOW, true);
  VideoPostNode* post = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
  if (!post)
    return false;
  const UInt32 dirty = post->GetDirty(DIRTY_ALL);
  // Nothing is written to `parameters` on this path, which is the usual one for a redraw without
  // edits.
  if (dirty == _settingsDirty && !flagChanged)
    return false;
  _settingsDirty = dirty;

  const BaseContainer& s = post->GetData();
  // Joined to an even id, this picks the value of the pair: VP_ITERATIONS | v is 1000 for the
  // final render and 1001 for the viewport.
  const Int32 v = _useViewportSettings ? 1 : 0;
  const Int32 iterations = s.GetInt32(VP_ITERATIONS | v, 3);
  const Int32 filterType = s.GetInt32(VP_FILTER_TYPE | v, 3);
  const Float32 filterRadius = static_cast<Float32>(s.GetFloat(VP_FILTER_RADIUS | v, 2.0));
  const Int32 maxRecursion = s.GetInt32(VP_MAX_RECURSION | v, 12);
  Float32 clamp = static_cast<Float32>(s.GetFloat(VP_CLAMP_VALUE | v, 10.0));
  const Int32 renderMode = s.GetInt32(VP_RENDER_MODE | v, 1);
  const bool depthOfField = s.GetBool(VP_DEPTH_OF_FIELD | v, false);
  const Float32 epsilon = static_cast<Float32>(s.GetFloat(VP_RAY_EPSILON, 0.01));
  // With clamping off the largest float serves as the limit, so no finite value is cut.
  if (!s.GetBool(VP_CLAMP_ON + v, true))
    clamp = 3.4028235e38f;
  const Float32 aoLength = static_cast<Float32>(s.GetFloat(VP_AO_LENGTH | v, 100));
  // The first four follow the order of DEPTH_NAMES below and must stay aligned with it; the fifth,
  // for shadows, is stored on its own.
  const Int32 depths[5] = {s.GetInt32(VP_DEPTH_DIFFUSE | v, 3), s.GetInt32(VP_DEPTH_GLOSSY | v, 5),
                           s.GetInt32(VP_DEPTH_GLOSSY_REFRACTION | v, 3), s.GetInt32(VP_DEPTH_REFRACTION | v, 12),
                           s.GetInt32(VP_DEPTH_SHADOW | v, 2)};
  const Int32 stopMode = s.GetInt32(VP_STOP_MODE | v, 0);
  const Int32 timeLimit = s.GetInt32(VP_TIME_LIMIT | v, 10);
  const Int32 iterationLimit = s.GetInt32(VP_ITERATION_LIMIT | v, 10);

  // One checksum over the values tells a real change from a mere touch of the video post. Depth of
  // field is left out because it goes to the camera and reports its own change. A setting that is
  // sent to the job but not hashed here would not restart the render.
  UInt32 crc = 0xFFFFFFFFu;
  crc = HashValue(crc, iterations);
  crc = HashValue(crc, clamp);
  crc = HashValue(crc, maxRecursion);
  for (Int32 depth : depths)
    crc = HashValue(crc, depth);
  crc = HashValue(crc, renderMode);
  crc = HashValue(crc, epsilon);
  crc = HashValue(crc, filterType);
  crc = HashValue(crc, filterRadius);
  crc = HashValue(crc, stopMode);
  crc = HashValue(crc, iterationLimit);
  crc = HashValue(crc, timeLimit);
  crc = HashValue(crc, aoLength);
  crc = HashValue(crc, static_cast<UInt8>(_useViewportSettings ? 1 : 0));
  const UInt32 hash = ~crc;

  bool changed = flagChanged;
  if (hash != _settingsHash)
  {
    _settingsHash = hash;
    changed = true;
    _stopMode = stopMode;
    _maxSeconds = timeLimit;
    _maxIterations = iterationLimit;
    // The render callback reads _iterationsPerCall under this lock to work out its sample totals.
    ScopedLock<Spinlock> lock(_renderLock);
    _iterationsPerCall = iterations;
  }
  // Translates the setting into the renderer's mode: 9 stays 9, 10 becomes 2, 11 becomes 4 and 12
  // becomes 10; other values give 1.
  Int32 mode = 1;
  switch (renderMode)
  {
    case 9: mode = 9; break;
    case 10: mode = 2; break;
    case 11: mode = 4; break;
    case 12: mode = 10; break;
    default: break;
  }
  Result<void> r;
  // Each store runs only if those before it succeeded. After a failure the method returns false,
  // so the caller does not count the settings as changed.
  auto ok = [&r] { return r.IsSuccess(); };
  if (!linearWorkflow)
    r = StoreFloat(parameters, "texturegamma", 2.2);
  if (ok()) r = StoreInt(parameters, "xflip", 1);
  if (ok()) r = StoreInt(parameters, "yflip", _flipY == 1 ? 1 : 0);
  if (ok()) r = StoreInt(parameters, "iterations", std::max(iterations, 0));
  if (ok()) r = StoreFloat(parameters, "radianceclamp", clamp);
  if (ok()) r = StoreInt(parameters, "maxRecursion", std::max(maxRecursion, 0));
  static const char* const DEPTH_NAMES[] = {"maxdepth.diffuse", "maxdepth.glossy", "maxdepth.refraction.glossy",
                                            "maxdepth.refraction"};
  for (int i = 0; i < 4 && ok(); ++i)
    r = StoreInt(parameters, DEPTH_NAMES[i], std::max(depths[i], 0));
  // Lengths are passed on a hundredth as large: the default of 100 arrives as 1. The depth shader
  // multiplies by 100 on the way back.
  if (ok()) r = StoreFloat(parameters, "aoraylength", aoLength * 0.01);
  if (ok()) r = StoreInt(parameters, "rendermode", mode);
  if (ok()) r = StoreFloat(parameters, "raycastepsilon", epsilon / 1000);
  if (ok()) r = StoreInt(parameters, "maxdepth.shadow", std::max(depths[4], 0));
  if (ok()) r = StoreInt(parameters, "preview", _useViewportSettings ? 1 : 0);
  if (ok())
  {
    // With no iterations or filter type 0 the filter is turned off. Types 1 to 6 are sent with
    // their radius, which is at least 1 for type 5; other types leave the job's filter as it is.
    if (iterations == 0 || filterType == 0)
      r = StoreInt(parameters, "imagefilter.type", 0);
    else if (filterType >= 1 && filterType <= 6)
    {
      r = StoreInt(parameters, "imagefilter.type", filterType);
      if (ok())
        r = StoreFloat(parameters, ImageFilterRadiusName(filterType),
                       filterType == 5 ? std::max(filterRadius, 1.0f) : filterRadius);
    }
  }
  if (!ok())
    return false;
  // SetDepthOfField reports whether the camera's state changed, and that alone is enough to
  // restart the render.
  if (_camera && _camera->GetTranslation() && _camera->GetTranslation()->SetDepthOfField(depthOfField))
    changed = true;
  return changed;
}

// Returns true only if something was written that the job has to receive. Type 0 is sent once,
// when tone mapping goes off; while it stays off nothing more is sent.
bool GlintworkViewportRenderer::UpdateToneMapping(DataDictionary& parameters)
{
  BaseDocument* doc = GetDocument();
  if (!doc)
    return false;
  RenderData* rd = doc->GetActiveRenderData();
  // Tone mapping belongs to float output: the depth the document asks for as its saver writes it.
  const bool floatOutput = GetEffectiveRenderMode(doc) == 2;
  VideoPostNode* post = rd ? rd->FindVideoPost(TONEMAP_VIDEOPOST) : nullptr;
  if (!post || post->GetBit(VIDEOPOST_BIT_DISABLED) || !floatOutput)
  {
    if (!_toneMappingActive)
      return false;
    if (StoreInt(parameters, "tonemapping.type", 0).IsError())
      return false;
    _toneMappingActive = false;
    return true;
  }
  const UInt32 dirty = post->GetDirty(DIRTY_ALL);
  // The dirty count is trusted only while tone mapping is active. After it was off, the operator
  // is stored again even if the post itself did not change.
  if (dirty == _toneMappingDirty && _toneMappingActive)
    return false;
  _toneMappingDirty = dirty;
  if (StoreToneMappingOperator(post->GetData(), parameters).IsError())
    return false;
  _toneMappingActive = true;
  return true;
}

bool GlintworkViewportRenderer::UpdateDenoiserSettings()
{
  BaseDocument* doc = GetDocument();
  if (!doc)
    return false;
  VideoPostNode* post = FindVideoPost(doc, HOST_VIDEOPOST_ID);
  if (!post)
    return false;
  const UInt8 bytes[2] = {static_cast<UInt8>(post->GetBit(VIDEOPOST_BIT_DISABLED) ? 0 : 1),
                          static_cast<UInt8>(post->GetData().GetBool(1000, false) ? 1 : 0)};
  // Two flags are reduced to one hash, so a change of either one sets up the denoiser again.
  const UInt32 hash = Crc32c(bytes, 2);
  if (hash == _denoiseSettingsHash)
    return false;
  _denoiseSettingsHash = hash;
  if (bytes[0] == 0)
  {
    // Taking _denoiseLock waits for a filter that is running. A queued job keeps its own reference
    // to the denoiser, so dropping this one does not pull it away.
    ScopedLock<Spinlock> render(_renderLock);
    ScopedLock<Spinlock> denoise(_denoiseLock);
    _denoiser.reset();
    return true;
  }
  return InitDenoiser().IsSuccess();
}

// ---------------------------------------------------------------------------------------------
// Progress and images
// ---------------------------------------------------------------------------------------------

void GlintworkViewportRenderer::OnRenderProgress(Int64 jobId, Int32 kind)
{
  // Failures only produce a message here, with a text of its own for kinds 7 and 8; the image and
  // the counters stay as they were.
  if (kind == 5 || kind == JOB_STATUS_STACK_OVERFLOW || kind == JOB_STATUS_OUT_OF_MEMORY || kind == JOB_STATUS_FAILED)
  {
    ShowStatusMessage(TakeLastVlmStatus(), kind == 7 ? 10026 : kind == 8 ? 10025 : 10022);
    return;
  }
  if (kind == 2)
  {
    // Kind 2 lets images be copied again after a resize.
    _resizing = false;
    ScopedLock<Spinlock> lock(_renderLock);
    _samplesPerSecond = 0;
    return;
  }
  if (kind != JOB_STATUS_RENDERED && kind != JOB_STATUS_PAUSED)
    return;
  // The image belongs to a state that is about to be rendered anew, so it is dropped. A refresh
  // request is left standing for a later report.
  if (_restartPending)
    return;
  // A paused job has nothing new to show; its image is copied again only on request, for instance
  // after tone mapping has changed.
  const bool force = _refreshRequested.load();
  if (!force && kind == JOB_STATUS_PAUSED)
    return;
  _refreshRequested.exchange(false);
  if (_resizing)
    return;
  Result<ContextManagerRef> got = GetContextManager(false);
  if (got.IsError() || !got.GetValue() || !GetDocument())
    return;
  ContextManager& manager = *got.GetValue();
  Result<RenderContextRef> context = manager.GetContextForDocument(GetDocument(), RENDERTYPE_INTERACTIVE, 0, true);
  if (context.IsError() || !context.GetValue())
    return;
  // The callback hears of its own job (the id is stored once the job's creation has returned).
  Renderer& renderer = manager.GetRenderer();
  RenderStatistics stats{};
  bool statsRead = false;
  if (!UpdateImage(force, renderer, jobId, context.GetValue()->GetVlmContext(),
                   kind == JOB_STATUS_RENDERED ? &stats : nullptr, statsRead))
    return;

  ScopedLock<Spinlock> lock(_renderLock);
  // Allows Update to post a redraw for this image.
  _viewRefreshRequested = false;
  _renderStarting = false;
  if (kind == JOB_STATUS_PAUSED)
    return;
  if (statsRead)
    _renderStatistics = stats;
  else
    _renderStatistics.gpuMemory = _renderStatistics.reserved1 = _renderStatistics.reserved2 = 0;
  _memoryBytes = _renderStatistics.gpuMemory > 0 ? _renderStatistics.gpuMemory : _renderStatistics.systemMemory;
  // Only renders at the final resolution level count as iterations, so the coarse previews do not
  // use up the iteration limit. With 3 iterations per call, the twelfth one brings the total to
  // 36.
  if (renderer.IsAtFinalLevel(jobId))
  {
    ++_iterationCount;
    const Int32 perCall = _iterationsPerCall != 0 ? _iterationsPerCall : 1;
    _totalSamples = _iterationCount * perCall;
    RenderStatus::UpdateRate(_samplesPerSecond, std::max(_iterationCount, 1), _width * _height, perCall,
                             _lastIterationTime);
    _lastIterationTime = static_cast<Int32>(GetTimerMs());
  }
  (void)renderer.AdvanceLevel(jobId);
}

// Denoising after each iteration would be wasteful, so it happens at powers of two from 32 on and
// at multiples of 256: 32, 64, 128, 256, 512, 768. 100 is neither and is skipped. A forced refresh
// and the stopped state, -1, are denoised too.
bool GlintworkViewportRenderer::IsDenoisePoint(Int32 n, bool forced)
{
  if (forced || n == -1)
    return true;
  return n >= 32 && ((n & (n - 1)) == 0 || n % 256 == 0);
}

// Returns false only when a resize stopped the copy. True means that the report was handled, not
// that there is a new image: between denoise points nothing is copied, and a failed read also ends
// here.
bool GlintworkViewportRenderer::UpdateImage(bool force, Renderer& renderer, Int64 jobId, vlm_context context,
                                            RenderStatistics* stats, bool& statsRead)
{
  bool resizing = false, copied = false;
  std::shared_ptr<std::vector<Float32>> denoiseInput;
  // Read as one with every edit of the context (Renderer::ReadJobFramebuffers): the job's own
  // buffers, through its own post effects, none of them re-created meanwhile. The viewport's lock
  // comes after the context's.
  Result<void> r = renderer.ReadJobFramebuffers(jobId, [&](FramebufferReader& reader) -> Result<void> {
    if (stats)
      statsRead = vlmContextGetInfo(context, 261, sizeof(*stats), stats, nullptr) == VLM_SUCCESS;
    ScopedLock<Spinlock> lock(_renderLock);
    if (_resizing)
    {
      resizing = true;
      return OK();
    }
    // The scale of the image in the buffers, not the job's current level: a paused job has already
    // stepped to the level of its next render, and a refresh while paused copies the last one.
    const Float32 scale = static_cast<Float32>(reader.GetRenderedScale());
    if (!SameFloat(scale, _resolutionScale))
    {
      ScopedLock<Spinlock> scaleLock(_scaleLock);
      _resolutionScale = scale;
    }
    const Int32 n = _iterationCount;
    // The plain image is shown without a denoiser and, with one, for the first 32 counts, 0 to 31,
    // unless a refresh is forced. Later images reach the screen only through the denoiser.
    if (!_denoiser || (n >= 0 && n < 32 && !force))
    {
      Result<void> read = reader.Read(VLM_AOV_COLOR, _colorBuffer);
      if (read.IsSuccess())
        read = reader.Read(AOV_DEPTH_ID, _depthBuffer);
      copied = read.IsSuccess();
      return read;
    }
    if (!IsDenoisePoint(n, force))
      return OK();
    // Only the colour is read on this path; _depthBuffer keeps what the last plain copy put there.
    Result<void> read = reader.Read(VLM_AOV_COLOR, _colorBuffer);
    if (read.IsError())
      return read;
    try
    {
      denoiseInput = std::make_shared<std::vector<Float32>>(_colorBuffer);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    return OK();
  });
  if (resizing)
    return false;
  // A plain copy can be shown at once. A denoised image raises the same flag itself when its job
  // has finished.
  if (r.IsSuccess() && copied)
    _imageReady.exchange(true);
  if (r.IsSuccess() && denoiseInput)
  {
    // Scheduled outside the context's lock: nothing the worker holds waits for the denoise queue.
    ScopedLock<Spinlock> lock(_renderLock);
    (void)ScheduleDenoise(std::move(denoiseInput), &_denoisedImage);
  }
  return true;
}

// The caller must hold _renderLock, and `output` must stay alive until the job has ended, since
// the job writes through the plain pointer. The member _denoisedImage meets this; GetViewportImage
// passes a local buffer and waits.
Result<void> GlintworkViewportRenderer::ScheduleDenoise(std::shared_ptr<std::vector<Float32>> input,
                                                        std::vector<Float32>* output)
{
  // The job superseded is cancelled but not waited for: this runs on the one render worker of the
  // process, which must not stall behind a denoise. The new job runs after it on the serial queue
  // and has its own copy of the colour, so nothing it reads changes under the old one.
  if (_denoiseJob)
    _denoiseJob->Cancel();
  if (!input)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No colour to denoise");
  // The caller holds _renderLock, under which the denoiser is replaced; _denoiseLock is not taken
  // here, since a running denoise job holds it for as long as its filter runs.
  std::shared_ptr<FilterDenoiserManager> denoiser = _denoiser;
  if (!denoiser || !_denoiseQueue)
    return IllegalStateError(BREVIX_SOURCE_POS, "No denoiser");
  // The captured reference keeps this denoiser alive even if InitDenoiser replaces the member
  // before the job runs.
  auto body = [this, denoiser, input, output](Job& self) -> Result<void> {
    ScopedLock<Spinlock> lock(_denoiseLock);
    if (self.IsCancelled())
      return OK();
    Result<void> step = denoiser->SetColor(input->data(), static_cast<Int>(input->size()));
    if (step.IsSuccess())
      step = denoiser->Execute();
    // A job cancelled during the filter leaves the output untouched, so an outdated result does
    // not overwrite it.
    if (step.IsError() || self.IsCancelled())
      return step;
    return denoiser->GetResult(output->data(), static_cast<Int>(output->size()));
  };
  Result<JobRef> job = Job::Create(body);
  if (job.IsError())
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  JobRef created = job.GetValue();
  // Registered before the job is queued, so that even a very short job cannot finish unobserved.
  // The flags are raised only for a result that was neither cancelled nor failed.
  Result<void> r = created->ObserveFinished([this](Job& finished) {
    if (!finished.IsCancelled() && finished.GetResult().IsSuccess())
    {
      _denoisedImageReady.exchange(true);
      _imageReady.exchange(true);
    }
  });
  if (r.IsError())
    return r;
  _denoiseJob = created;
  ++_denoiseCount;
  return created->Enqueue(_denoiseQueue);
}

Result<void> GlintworkViewportRenderer::InitDenoiser()
{
  // The same order as in UpdateDenoiserSettings and UploadImages: _renderLock first, then
  // _denoiseLock. Taking them the other way round could deadlock.
  ScopedLock<Spinlock> render(_renderLock);
  ScopedLock<Spinlock> lock(_denoiseLock);
  try
  {
    _denoiser = std::make_shared<FilterDenoiserManager>();
  }
  catch (const std::bad_alloc&)
  {
    _denoiser.reset();
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> r = _denoiser->Init(Id("brevix.renderfilter.filterclass.oidncontext"), Float64(_width), Float64(_height));
  if (r.IsError())
    return r;
  // The colour buffer holds float values that can exceed 1, which the filter must be told.
  r = _denoiser->SetParameter(Id("brevix.renderfilter.parameter.oidn.hdr"), Data(true));
  if (r.IsError())
    return r;
  try
  {
    // The same length as _colorBuffer after a resize, as UploadImages takes the denoised image
    // only when both sizes agree.
    _denoisedImage.resize(static_cast<size_t>(_width * _height * 4), 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The queue does not depend on the image size, so it is made once and kept when the denoiser is
  // replaced.
  if (!_denoiseQueue)
  {
    Result<JobQueueRef> queue =
      JobQueue::Create(JobQueueType::LOWPRIORITY, JobQueueMode::SPIN_ON_IDLE, 0, "Filter Denoiser Queue");
    if (queue.IsError())
      return queue.GetError();
    _denoiseQueue = queue.GetValue();
  }
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

Result<void> GlintworkViewportRenderer::Draw(DrawPort* drawport, const String& passType, UInt8 pickInfo,
                                             BaseList2D* passObject, BaseDraw* view)
{
  if (!view || !view->GetDocument())
    return OK();
  // Overlays are drawn by the host's functions over the image that the shaded pass has laid down;
  // pass types not named here draw nothing.
  if (passType == DRAWPASS_OVERLAY)
    return DrawOverlayPass(drawport, passType, passObject, view, _sphericalCamera);
  if (passType == DRAWPASS_SHADED || passType == DRAWPASS_PICK)
    return DrawShadedPass(drawport, pickInfo, passType == DRAWPASS_PICK);
  return OK();
}

Result<void> GlintworkViewportRenderer::DrawShadedPass(DrawPort* drawport, UInt8 pickInfo, bool pick)
{
  if (!drawport)
    return OK();
  // A disabled renderer or a failed composite leaves a cleared target instead of an error, and the
  // timer is not started.
  if (!_enabled || Composite(drawport, pickInfo, pick).IsError())
  {
    drawport->Clear();
    return OK();
  }
  _wasReset = false;
  // Started with the first composite and kept until Reset, its ticks ask for the redraws that
  // bring later images to the screen.
  if (!_redrawTimer)
  {
    Result<std::shared_ptr<Timer>> timer = Timer::Start(nullptr, 0.1, 0.1, 0, [this] { return OnRedrawTimer(); });
    if (timer.IsError())
      drawport->Clear();
    else
      _redrawTimer = timer.GetValue();
  }
  return OK();
}

Result<void> GlintworkViewportRenderer::Composite(DrawPort* drawport, UInt8 pickInfo, bool pick)
{
  // Before the first successful setup there is no image, and a cleared target counts as success.
  if (!_initialized)
  {
    drawport->Clear();
    return OK();
  }
  std::shared_ptr<Camera> camera = _camera;
  if (!camera)
    return ViewportError("No valid camera found!");
  // Each pick variant gets a program of its own, since the outputs differ; the shaded pass uses
  // the variant 0.
  const String name = FormatString("@.@", VIEWPORT_TEXTURE_ID, Int32(pick ? pickInfo : 0));
  DrawPortProgram& program = drawport->GetProgram(name);
  if (!program.IsBuilt())
  {
    program.declarations = {"attribute position", "attribute uv", "varying uv", "texture colorTex", "texture depthTex",
                            "uniform resolutionScale", "uniform depthShift", "uniform depthProjection",
                            "uniform isPersp", "uniform zShift"};
    if (!pick)
      program.declarations.push_back("output f_color");
    else if (pickInfo & 4)
      program.declarations.push_back("output f_picku");
    program.depthWrite = true;
    program.vertexCode = VIEWPORT_VERTEX_CODE;
    // The pick colour is written only if bit 4 of `pickInfo` is set. Otherwise a pick pass writes
    // nothing but depth.
    program.fragmentCode = String(!pick ? VIEWPORT_FRAGMENT_COLOR : (pickInfo & 4) ? VIEWPORT_FRAGMENT_PICK : "") +
                           VIEWPORT_FRAGMENT_DEPTH;
  }
  DrawPortAttributeSet& attributes = drawport->GetAttributeSet(VIEWPORT_TEXTURE_ID);
  if (attributes.assignments.empty())
  {
    Result<void> r = attributes.Assign("position", "position");
    if (r.IsSuccess())
      r = attributes.Assign("texUv", "uv");
    if (r.IsError())
      return r;
  }
  DrawPortStates& states = drawport->GetStates(VIEWPORT_TEXTURE_ID);
  states.depthWrite = true;
  // The image has to cover the whole target whatever depth is there, and its own depth is written
  // for what is drawn later.
  states.depthTest = DrawPortDepthTest::ALWAYS;
  states.cullFace = DrawPortCullMode::NONE;

  if (!GetDocument())
    return ViewportError("No document!");
  Result<void> r = UploadImages(drawport);
  if (r.IsError())
    return r;

  // Taken only now, because UploadImages takes this lock itself. It keeps the scale steady while
  // the call is put together.
  ScopedLock<Spinlock> lock(_scaleLock);
  DrawPortDrawCall call;
  call.program = name;
  call.textures = {_displayedImage, _depthTexture};
  call.states = states;
  call.primitiveCount = 2;
  const Float64 zShift = 100.0 * static_cast<Float32>(camera->GetTranslation() ? camera->GetTranslation()->GetDepthOffset() : 0);
  BaseObject* host = _hostCamera;
  const Int32 projection = host ? host->GetData().GetInt32(CAMERA_PROJECTION, 0) : 0;
  // The image is pushed back by a tiny amount in the shaded pass; a pick pass uses the exact
  // depth.
  call.parameters["depthShift"] = {pick ? 0.0 : static_cast<Float64>(1e-5f)};
  // The scale that belongs to the uploaded texture. _resolutionScale may already describe a newer
  // image that is still in the CPU buffers.
  call.parameters["resolutionScale"] = {_displayedScale};
  call.parameters["zShift"] = {static_cast<Float32>(zShift)};
  // These two terms come from the matrix SetupProjection stored in this redraw. The first is
  // negated because the shader works with a positive distance, while the matrix looks along
  // negative z.
  call.parameters["depthProjection"] = {static_cast<Float32>(-_projectionMatrix[10]), static_cast<Float32>(_projectionMatrix[14])};
  call.parameters["isPersp"] = {projection == 0 ? 1.0 : 0.0};
  return drawport->Draw(call);
}

Result<void> GlintworkViewportRenderer::Upload(DrawPort* drawport, DrawPortTexture* texture, const std::vector<Float32>& buffer)
{
  if (!texture)
    return IllegalStateError(BREVIX_SOURCE_POS, "No texture");
  DrawPortRegion whole;
  Int64 transfer = 0, rowBytes = 0;
  Result<Int64> rows = FitTextureTransferRows(*drawport, *texture, whole, transfer, rowBytes);
  if (rows.IsError())
    return rows.GetError();
  // With 1080 rows and bands of 67 this makes 17 uploads, the last one of 8 rows. The lower bound
  // of 1 keeps the loop moving.
  const Int64 total = whole.f[4], step = std::max<Int64>(1, rows.GetValue());
  std::vector<std::uint8_t> staging;
  for (Int64 y = 0; y < total; y += step)
  {
    DrawPortRegion band;
    band.f[1] = y;
    band.f[4] = std::min(step, total - y);
    const size_t bytes = static_cast<size_t>(band.f[4] * rowBytes);
    // Rows that the buffer does not hold are uploaded as zeros, so a buffer of another size than
    // the texture is never read past its end.
    staging.assign(bytes, 0);
    const size_t offset = static_cast<size_t>(y * rowBytes);
    if (!buffer.empty() && offset + bytes <= buffer.size() * sizeof(Float32))
      std::memcpy(staging.data(), reinterpret_cast<const std::uint8_t*>(buffer.data()) + offset, bytes);
    Result<void> r = texture->Upload(band, staging.data(), static_cast<Int64>(bytes));
    if (r.IsError())
      return r;
  }
  return OK();
}

Result<void> GlintworkViewportRenderer::UploadImages(DrawPort* drawport)
{
  if (!GetDocument())
    return ViewportError("No document!");
  LogMessage("Interactive Renderer Paused.", LOG_DEBUG);
  // Without a new image the textures keep the last one, and the composite draws that again.
  if (!_imageReady.load() || !_jobRunning.load())
    return OK();
  LogMessage("Interactive Renderer Continued.", LOG_DEBUG);
  // Held through the upload, so that the callback cannot refill the buffers halfway.
  ScopedLock<Spinlock> render(_renderLock);
  ScopedLock<Spinlock> scale(_scaleLock);
  _displayedScale = _resolutionScale;
  Result<void> r = Upload(drawport, _depthTexture, _depthBuffer);
  if (r.IsError())
    return r;
  if (_denoiser && _denoisedImageReady.load())
  {
    ScopedLock<Spinlock> denoise(_denoiseLock);
    // A denoised image of another size, left from before a resize, is passed over. One that fits
    // replaces the colour buffer, so both kinds of image share the upload below.
    if (_denoisedImage.size() == _colorBuffer.size())
      _colorBuffer = _denoisedImage;
    _denoisedImageReady.exchange(false);
    _displayedImage = _colorTexture;
  }
  r = Upload(drawport, _colorTexture, _colorBuffer);
  if (r.IsError())
    return r;
  // Cleared only after both uploads succeeded; an error leaves the flag set, and the next redraw
  // tries again.
  _imageReady.exchange(false);
  return OK();
}

// Reads the job's current image into a new float bitmap, without the draw port's post effects.
// Without a scene the result is a null bitmap, not an error, so callers must check for it.
Result<std::shared_ptr<BaseBitmap>> GlintworkViewportRenderer::GetViewportImage()
{
  if (!_scene)
    return std::shared_ptr<BaseBitmap>();
  Result<ContextManagerRef> got = GetContextManager(true);
  if (got.IsError())
    return got.GetError();
  if (!got.GetValue())
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "ctxManager");
  const Int64 w = _width, h = _height;
  std::vector<Float32> buffer;
  try
  {
    // A buffer of its own leaves the one being displayed untouched.
    buffer.assign(static_cast<size_t>(w * h * 4), 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Renderer& renderer = got.GetValue()->GetRenderer();
  Float32 s = 1.0f;
  // The resolve, and the scale of what it resolved, as one with every edit of the context; the
  // viewport's lock after the context's, as in the job's callback.
  Result<void> r = renderer.ReadJobFramebuffers(_renderJobId, [&](FramebufferReader& reader) -> Result<void> {
    ScopedLock<Spinlock> render(_renderLock);
    s = static_cast<Float32>(reader.GetRenderedScale());
    return reader.Read(VLM_AOV_COLOR, buffer);
  });
  if (r.IsError())
    return r.GetError();
  if (_denoiser)
  {
    // Denoised into the same buffer; the callback schedules no other denoise until this one is done.
    ScopedLock<Spinlock> render(_renderLock);
    std::shared_ptr<std::vector<Float32>> input;
    try
    {
      input = std::make_shared<std::vector<Float32>>(buffer);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    r = ScheduleDenoise(std::move(input), &buffer);
    if (r.IsError())
      return r.GetError();
    if (_denoiseJob)
      (void)_denoiseJob->Wait();
  }
  std::shared_ptr<BaseBitmap> image = BaseBitmap::Alloc();
  r = image->Init(static_cast<Int32>(w), static_cast<Int32>(h), COLORMODE_RGBf);
  if (r.IsError())
    return r.GetError();
  // A scale that is zero, negative, above 1 or NaN is treated as full resolution, which also keeps
  // the division below valid.
  if (!(s > 0.0f && s <= 1.0f))
    s = 1.0f;
  // Each coarse pixel is repeated as a block. At 1920 by 1080 and a scale of 0.25, k is 4 and the
  // tile has 270 rows of 480; its pixel in row 1, column 2 fills rows 4 to 7 and columns 8 to 11.
  const Int64 k = static_cast<Int64>(1 / s);
  const Int64 rows = static_cast<Int64>(h * s), columns = static_cast<Int64>(w * s);
  std::vector<std::vector<Float32>> out(static_cast<size_t>(h), std::vector<Float32>(static_cast<size_t>(w * 3), 0.0f));
  // A part below full resolution is the tile of the buffer's first rows and columns in either row
  // order (as the composite program reads it); the order decides which way up the rows are shown.
  const Int64 firstRow = 0;
  for (Int64 row = 0; row < rows; ++row)
    for (Int64 c = 0; c < columns; ++c)
    {
      // The stride is the full width even for a coarse tile, because the buffer keeps its full
      // size.
      const Float32* px = &buffer[static_cast<size_t>(((firstRow + row) * w + c) * 4)];
      for (Int64 dy = 0; dy < k; ++dy)
      {
        const Int64 y = row * k + dy;
        if (y >= h)
          continue;
        // If the y flip is on, the rows already run from the top. Otherwise they are turned over:
        // row 0 of 1080 lands in row 1079.
        const Int64 target = _flipY == 1 ? y : h - y - 1;
        for (Int64 dx = 0; dx < k; ++dx)
        {
          const Int64 x = c * k + dx;
          if (x >= w)
            continue;
          std::memcpy(&out[static_cast<size_t>(target)][static_cast<size_t>(x * 3)], px, 3 * sizeof(Float32));
        }
      }
    }
  for (Int64 y = 0; y < h; ++y)
  {
    r = image->SetPixelRow(static_cast<Int32>(y), out[static_cast<size_t>(y)].data(),
                           static_cast<Int>(out[static_cast<size_t>(y)].size() * sizeof(Float32)));
    if (r.IsError())
      return r.GetError();
  }
  return image;
}

Result<void> GlintworkViewportRenderer::OnRedrawTimer()
{
  // Between a reset and the next composite a tick does nothing, so the timer does not wake a
  // viewport that has let go of its scene.
  if (!_wasReset && !CheckIsRunning(1))
    PostEvent(EVENT_REDRAW, static_cast<Int64>(reinterpret_cast<std::uintptr_t>(_baseDraw.load())), 0);
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Post effects, projection, overlays
// ---------------------------------------------------------------------------------------------

Result<void> GlintworkViewportRenderer::SetupPostEffects(DrawPort* drawport)
{
  // The draw port's target shows its values as they are: the colour conversion ends in the view
  // profile.
  bool inverseSrgb = false;
  Result<void> r = _colorProfile.SetupPostEffect(false, *drawport, VIEWPORT_POSTEFFECTS_ID, _colorPostEffect, inverseSrgb);
  if (r.IsError())
    return r;
  // The list is built anew at each redraw, so an effect that was switched off disappears. The
  // colour conversion comes before the dither, which thus works on display values.
  std::vector<DrawPortPostEffectRef> list;
  if (_colorPostEffect)
    list.push_back(_colorPostEffect);
  if (GetWorldContainer(0).GetBool(WORLD_DITHER, false))
  {
    Result<DrawPortPostEffectRef> dither = drawport->GetPostEffect("dither");
    if (dither.IsError())
      return dither.GetError();
    _worldPostEffect = dither.GetValue();
    r = _worldPostEffect->SetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb", Data(inverseSrgb));
    if (r.IsError())
      return r;
    list.push_back(_worldPostEffect);
  }
  drawport->SetPostEffects(std::move(list));
  return OK();
}

Result<void> GlintworkViewportRenderer::SetupProjection(DrawPort* drawport)
{
  std::shared_ptr<Camera> camera = _camera;
  // A redraw that ended in Deactivate before a camera was made passes through here without an
  // error.
  if (!camera || !camera->GetTranslation())
    return OK();
  Float64 nearPlane, farPlane;
  GetClipping(camera->GetTranslation()->GetNearPlane(), camera->GetTranslation()->GetFarPlane(), nearPlane, farPlane);
  BaseObject* host = _hostCamera;
  if (!host)
    return IllegalStateError(BREVIX_SOURCE_POS, "No host camera");
  const BaseContainer& data = host->GetData();
  Float64 fx = data.GetFloat(CAMERA_FILM_OFFSET_X, 0), fy = data.GetFloat(CAMERA_FILM_OFFSET_Y, 0);
  const Int32 kind = data.GetInt32(CAMERA_PROJECTION, 0);
  // In perspective the sign of the vertical film offset depends on where the draw port has its
  // origin. The parallel case handles this further down, at the matrix itself.
  if (kind == 0 && drawport->GetScreenOrigin() == 0)
    fy = -fy;
  ViewportCameraFrame frame;
  const Float64 aspect = _currentDocument && _currentDocument->GetActiveRenderData()
                           ? _currentDocument->GetActiveRenderData()->GetData().GetFloat(RENDER_FILM_ASPECT, 1.0)
                           : 1.0;
  ComputeViewportCameraFrame(data, {Float64(_left), Float64(_top), Float64(_width), Float64(_height)}, aspect, 1.0,
                             true, Vec2{{fx, fy}}, kind != 0, frame);
  // View matrix.
  const Matrix c = host->GetMg();
  Matrix v;
  (void)ComputeProjectionMatrix(c, ViewRotationMatrix(kind, _baseDraw ? _baseDraw.load()->GetRotation() : 0), kind, v);
  // Perspective only turns the z axis, as the right-handed projection looks along negative z. The
  // parallel views go through the inverse and flip both y and z.
  if (kind == 0)
    v.v3 = Vec3{{-v.v3[0], -v.v3[1], -v.v3[2]}};
  else
  {
    Matrix f;
    f.v2 = Vec3{{0, -1, 0}};
    f.v3 = Vec3{{0, 0, -1}};
    v = InverseOrIdentity(f * InverseOrIdentity(v));
  }
  // Each axis fills four values in turn and the offset comes last, at 12 to 14. The corrections to
  // the projection matrix below rely on the same layout.
  const DrawPortMatrix view{{v.v1[0], v.v1[1], v.v1[2], 0, v.v2[0], v.v2[1], v.v2[2], 0, v.v3[0], v.v3[1], v.v3[2], 0,
                             v.off[0], v.off[1], v.off[2], 1}};
  drawport->SetViewMatrix(1, view);
  drawport->SetViewMatrix(10, view);
  // Projection matrix.
  const Float64 o = std::max<Float64>(1, Float64(_width)), p = std::max<Float64>(1, Float64(_height));
  DrawPortMatrix m;
  if (kind != 0)
  {
    // A scale of 0 is replaced by 1 to avoid a division by zero. With a width of 1920, a centre of
    // 960 and a scale of 2, the view reaches from -480 to 480.
    const Float64 sx = frame.scale[0] != 0 ? frame.scale[0] : 1, sy = frame.scale[1] != 0 ? frame.scale[1] : 1;
    m = DrawPort::MatrixParallelProjectionRHS(-frame.centre[0] / sx, (o - frame.centre[0]) / sx, -frame.centre[1] / sy,
                                              (p - frame.centre[1]) / sy, nearPlane, farPlane);
    if (fy != 0)
    {
      const Float64 t = fy * 4 * frame.zoom[1];
      m[13] += drawport->GetScreenOrigin() != 0 ? -t : t;
    }
  }
  else
  {
    m = DrawPort::MatrixPerspectiveRHS(frame.fieldOfView, o / p, nearPlane, farPlane);
    if (fx != 0)
    {
      // Adding a multiple of the w column to the x column moves the picture by the same amount at
      // each depth, because the later division by w cancels out. An offset of 0.1 at a zoom of 1
      // gives a shift of -0.2.
      const Float64 s = fx * -2 * frame.zoom[0];
      for (int row = 0; row < 4; ++row)
        m[static_cast<size_t>(row * 4)] += s * m[static_cast<size_t>(row * 4 + 3)];
    }
    if (fy != 0)
    {
      const Float64 t = fy * -2 * frame.zoom[1];
      for (int row = 0; row < 4; ++row)
        m[static_cast<size_t>(row * 4 + 1)] += t * m[static_cast<size_t>(row * 4 + 3)];
    }
  }
  // Kept for Composite, which needs two of its terms to turn the rendered distances into depth.
  _projectionMatrix = m;
  drawport->SetViewMatrix(0, m);
  return OK();
}

Result<void> GlintworkViewportRenderer::ConfigureRedrawHelper(DrawPort* drawport, const String& pass)
{
  // Made once and reused for later passes, so the draw port, the pass and the drawing state below
  // have to be set again each time.
  if (!_redrawHelper)
  {
    Result<DrawPortRedrawHelperRef> made = NewRedrawHelper(Id(REDRAWHELPER_DEFAULT_CLASS));
    if (made.IsError())
      return made.GetError();
    _redrawHelper = made.GetValue();
  }
  DrawPortRedrawHelper& helper = *_redrawHelper;
  Result<void> r = helper.SetContext(drawport, drawport ? drawport->GetContext() : nullptr);
  if (r.IsError())
    return r;
  helper.SetDrawPass(pass);
  r = helper.SetProjectionMatrixWorld();
  if (r.IsError())
    return r;
  // With colour management the overlays' colours go into the view's profile as the image's do.
  if (_colorProfile.IsColorManagementActive())
  {
    // The delegate captures this object. The helper is kept in a member of the renderer, and the
    // delegate is set anew in each pass with colour management.
    helper.SetTransformColorDelegate(
      [this](const Vec3& colour, Int32 kind) { return _colorProfile.TransformColor(colour, kind); });
    helper.SetAllowColorTransformation(true);
  }
  else
    helper.SetAllowColorTransformation(false);
  r = helper.SetAlpha(1.0);
  if (r.IsSuccess())
    r = helper.SetDepthTestMode(4);
  if (r.IsSuccess())
    r = helper.SetCullMode(0);
  if (r.IsSuccess())
    r = helper.SetLineWidth(1.0);
  if (r.IsSuccess())
    helper.SetXRay(false);
  return r;
}

Result<void> GlintworkViewportRenderer::DrawOverlayPass(DrawPort* drawport, const String& pass, BaseList2D* passObject,
                                                        BaseDraw* view, bool spherical)
{
  BaseContainer& options = view->GetParameters();
  std::vector<std::pair<Int32, bool>> remembered;
  // The old values are noted before the options are cleared. For other cameras the list stays
  // empty, and restoring does nothing.
  if (spherical)
    for (Int32 id : OVERLAY_OPTIONS)
    {
      remembered.emplace_back(id, options.GetBool(id, false));
      options.SetInt32(id, 0);
    }
  auto restore = [&] {
    for (const auto& [id, on] : remembered)
      options.SetInt32(id, on ? 1 : 0);
  };
  // The options come back before the recorded overlays are drawn, on every path.
  Result<void> r = ConfigureRedrawHelper(drawport, pass);
  if (r.IsError())
  {
    restore();
    return r;
  }
  // The view only borrows the helper while the objects are recorded. It is taken back before the
  // result is checked, so an error does not leave the view pointing at it.
  view->SetRedrawHelper(_redrawHelper.get());
  r = DrawLegacyObjects(passObject, view);
  restore();
  view->SetRedrawHelper(nullptr);
  if (r.IsError())
    return r;
  r = _redrawHelper->Draw(drawport, pass);
  if (r.IsError())
    return r;
  // Drops what was recorded, so the next pass does not draw it again.
  _redrawHelper->Reset();
  return OK();
}

}  // namespace brevix::glintwork
