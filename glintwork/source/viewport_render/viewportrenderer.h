// The interactive viewport renderer: one per host view that draws with the render class
// "brevix.drawport.renderclass.gpu". It keeps one progressive render job of the document's render
// context in step with the document, view and settings, copies the job's colour and depth into
// two draw-port textures and draws them with one full-screen program, so that the host's own
// overlays, drawn afterwards, are depth-tested against the rendered depth.
#pragma once

#include "viewportcamera.h"
#include "viewportcolorprofile.h"

#include "core/contextmanager.h"
#include "core/denoiser.h"
#include "core/renderer.h"
#include "core/scene.h"
#include "utility.h"

#include <hostsim/drawport.h>
#include <hostsim/jobs.h>
#include <hostsim/materials.h>
#include <hostsim/objectdrawing.h>

#include <atomic>
#include <memory>
#include <vector>

namespace brevix::glintwork
{

constexpr const char* RENDERCLASS_GPU = "brevix.drawport.renderclass.gpu";
constexpr const char* RENDERCLASS_HOST = "brevix.drawport.renderclass.cvx";
constexpr const char* VIEWPORT_TEXTURE_ID = "brevix.glintwork.viewport";
constexpr const char* VIEWPORT_POSTEFFECTS_ID = "brevix.glintwork.viewport.posteffects";
constexpr const char* DRAWPASS_OVERLAY = "brevix.drawport.drawpasstype.overlay";
constexpr const char* DRAWPASS_SHADED = "brevix.drawport.drawpasstype.shaded";
constexpr const char* DRAWPASS_PICK = "brevix.drawport.drawpasstype.pick";

// The host's redraw event.
constexpr Int32 EVENT_REDRAW = 200000099;

// The composite program's code lines (host shading language).
extern const char* const VIEWPORT_VERTEX_CODE;
extern const char* const VIEWPORT_FRAGMENT_COLOR;
extern const char* const VIEWPORT_FRAGMENT_PICK;
extern const char* const VIEWPORT_FRAGMENT_DEPTH;

// The 21-byte key of a viewport texture: the interned id, the kind (0 colour, 1 depth), width,
// height and a zero word, little-endian.
std::vector<std::uint8_t> ViewportTextureKey(UInt8 kind, Int64 width, Int64 height);
// The rows per band of a texture transfer that fits the draw port's transfer limit (capability
// 202); the region of the whole texture and the bytes per row as outputs.
Result<Int64> FitTextureTransferRows(const DrawPort& drawport, const DrawPortTexture& texture, DrawPortRegion& region,
                                     Int64& transferSize, Int64& bytesPerRow);

// The host's draw result of one object for a draw pass (0, 1 or 2) through the object's own draw
// function: 3 for an object without one; the cache bit (2) only for objects whose info has it.
Int32 DrawObjectPass(BaseDraw* view, BaseDocument* doc, BaseObject* object, Int32 pass);
// The draw port's default object (parameter 15), resolved once per process on first use: the
// implementation the host registered, else a new instance of the class it declares. Released when the
// module ends.
Result<DrawPortObjectRef> GetDrawPortDefaultObject();
void ReleaseDrawPortDefaultObject();
// The copy operation of the render class: instances cannot be copied (not-implemented error, the
// host's diagnostic line); neither instance changes.
Result<void> CopyViewportRenderer(const ViewportRenderInterface& source, ViewportRenderInterface& destination);

// Enters the render class in the host's registry of render classes and the plug-in's shader folder
// ("shaders" in the host's resource folder) under "brevix"; the withdrawal takes both out again.
Result<void> RegisterViewportRenderClass();
void UnregisterViewportRenderClass();

class GlintworkViewportRenderer : public InteractiveRendererHandle, public ViewportRenderInterface
{
public:
  GlintworkViewportRenderer();
  ~GlintworkViewportRenderer() override;
  GlintworkViewportRenderer(const GlintworkViewportRenderer&) = delete;
  GlintworkViewportRenderer& operator=(const GlintworkViewportRenderer&) = delete;

  // The host's interface (the methods with behaviour of their own).
  Int32 GetRedrawFlags() const override { return 0; }
  const char* GetType() const override { return RENDERCLASS_GPU; }
  std::array<Int64, 4> GetWindowFrame() const override { return {_left, _top, _width, _height}; }
  Int32 GetClearBackgroundOperations() const override { return 3; }
  // Once per redraw: `job` is the host's job of the redraw (none: the scene is not updated).
  Result<void> PrepareScene(DrawPort* drawport, BaseDraw* view, const JobRef& job) override;
  // One draw pass; `pickInfo` is the first byte of the pick pass's object information; `passObject`
  // the host object of the pass (the overlay pass needs it).
  Result<void> Draw(DrawPort* drawport, const String& passType, UInt8 pickInfo, BaseList2D* passObject,
                    BaseDraw* view) override;
  Result<void> ViewportClosed() override;
  // The current image (none without a scene), pixel rows as the view shows them.
  Result<std::shared_ptr<BaseBitmap>> GetViewportImage() override;
  Vec3 TransformColor(const Vec3& colour, Int32 kind) const override;

  // The rest of the host's interface: the same image without the draw port's post effects, the
  // process-wide empty light list, and the methods that do nothing or answer an empty value.
  Result<std::shared_ptr<BaseBitmap>> RenderViewportWithoutPostEffects() override;
  const DrawPortLightList* GetLightList() override;
  Result<void> PrepareObjects(DrawPort* drawport, BaseDraw* view) override;
  Result<void> PrepareClearBackground(DrawPort* drawport, BaseDraw* view) override;
  Result<void> ClearBackground(DrawPort* drawport, BaseDraw* view) override;
  Result<void> Finished(DrawPort* drawport, BaseDraw* view) override;
  DrawPortPickFunction EvaluatePickResultFunction(BaseDraw* view) override;
  Result<void> ContextCleanup(DrawPort* drawport) override;
  Result<void> DrawportDestroy(DrawPort* drawport) override;
  Result<void> ViewportOpened(BaseDraw* view) override;
  BaseObject* GetRenderObject() const override;
  Int64 GetTextureSize() const override;
  std::array<Int64, 2> GetHandleSize() const override;
  void* GetDataStorage() const override;
  Result<void> GetAllPrograms(std::vector<String>& programs) override;
  Result<void> PrepareSaveScene(BaseDocument* doc) override;
  std::optional<ColorProfile> GetDisplayColorProfile() const override;
  void InvalidateAllCachedTextures() override;

  // The document and view a redraw works on (the view is kept only until initialisation sets it).
  void Attach(BaseDocument* doc, BaseDraw* view);
  // Ends the job and the timer, hands the scene back when releaseScene, unregisters when asked.
  // `owner`: the manager the job, scene and camera belong to (none: the process-wide one).
  void Reset(BaseDocument* doc, bool releaseScene, bool unregister, ContextManager* owner = nullptr);
  // Hands the view back to the host's own render class and stops the job.
  void Deactivate();

  // InteractiveRendererHandle.
  void Stop(ContextManager* owner, BaseDocument* doc, bool releaseScene, bool unregister) override
  {
    Reset(doc, releaseScene, unregister, owner);
  }
  BaseDocument* GetDocument() const override;

  // Settings to the job's parameters; each answers whether anything changed.
  bool UpdateContextParameters(DataDictionary& parameters);
  bool UpdateToneMapping(DataDictionary& parameters);
  bool UpdateDenoiserSettings();

  // The progress callback of the render job (event kind of the job's status).
  void OnRenderProgress(Int64 jobId, Int32 kind);
  // One tick of the redraw timer.
  Result<void> OnRedrawTimer();

  // State for the host's drawing and for tests.
  bool IsEnabled() const { return _enabled; }
  bool IsInitialized() const { return _initialized; }
  Int64 GetRenderJobId() const { return _renderJobId; }
  Int32 GetIterationCount() const;
  Float32 GetResolutionScale() const;
  bool IsLimitReached() const { return _limitReached; }
  bool IsDenoising() const { return _denoiser != nullptr; }
  Int32 GetStopMode() const { return _stopMode; }
  Int32 GetMaxIterations() const { return _maxIterations; }
  UInt32 GetSettingsHash() const { return _settingsHash; }
  const std::array<Float64, 16>& GetProjectionMatrix() const { return _projectionMatrix; }
  const SceneRef& GetScene() const { return _scene; }
  const std::shared_ptr<Camera>& GetCamera() const { return _camera; }
  BaseObject* GetHostCamera() const { return _hostCamera; }
  const DrawPortRedrawHelper* GetRedrawHelper() const { return _redrawHelper.get(); }
  // Number of restarts of the job's accumulation so far.
  Int32 GetRestartCount() const { return _restartCount; }
  // Number of denoise jobs queued so far.
  Int32 GetDenoiseCount() const { return _denoiseCount.load(); }
  // The denoising points of the image update: forced, iterations 32 and up at powers of two and
  // multiples of 256, and -1 (the stop limit).
  static bool IsDenoisePoint(Int32 iteration, bool forced);
  // The resolution levels of the job: setting 1028 minus 1 with viewport settings, else none.
  Int32 GetResolutionLevels() const;

private:
  Result<void> InitializationCheck(DrawPort* drawport, BaseDraw* view, const JobRef& job);
  Result<void> CreateTextures(DrawPort* drawport);
  Result<void> InitScene(const RenderContextRef& context, const JobRef& job);
  Result<void> Resize(DrawPort* drawport);
  Result<void> StartRenderJob(const RenderContextRef& context);
  Result<bool> BuildPostEffects(std::vector<PostEffectDescription>& list);
  Result<bool> Update(const ContextManagerRef& manager, const RenderContextRef& context, const JobRef& job);
  void PublishProgress(RenderContext& context, Int32 target, Int32 iterations, Int32 perCall, Int32 total,
                       Int32 rate, bool starting);

  Result<void> DrawShadedPass(DrawPort* drawport, UInt8 pickInfo, bool pick);
  Result<void> Composite(DrawPort* drawport, UInt8 pickInfo, bool pick);
  Result<void> UploadImages(DrawPort* drawport);
  Result<void> Upload(DrawPort* drawport, DrawPortTexture* texture, const std::vector<Float32>& buffer);
  Result<void> DrawOverlayPass(DrawPort* drawport, const String& pass, BaseList2D* passObject, BaseDraw* view,
                              bool spherical);
  Result<void> ConfigureRedrawHelper(DrawPort* drawport, const String& pass);
  Result<void> DrawLegacyObjects(BaseList2D* passObject, BaseDraw* view);
  // The view's scene camera of the document handed back to the view; the draw-port parameters of
  // a redraw; the view's value written to the camera a render looks through.
  void HandBackSceneCamera(BaseDraw* view, BaseDocument* doc);
  Result<void> SetDrawPortParameters(DrawPort* drawport);
  void WriteViewValue(BaseObject* camera) const;
  // The clipping planes of the projection: the document's view clipping within the camera's planes,
  // far at least near + 1.
  void GetClipping(Float64 cameraNear, Float64 cameraFar, Float64& nearPlane, Float64& farPlane) const;
  Result<void> SetupPostEffects(DrawPort* drawport);
  Result<void> SetupProjection(DrawPort* drawport);

  Result<void> InitDenoiser();
  // The job's image into the CPU buffers (or to the denoiser); the context's statistics read with
  // it when asked. False when a resize is under way and nothing was read.
  bool UpdateImage(bool force, Renderer& renderer, Int64 jobId, vlm_context context, RenderStatistics* stats,
                   bool& statsRead);
  // Queues a denoise of the colour into the output; the caller holds _renderLock.
  Result<void> ScheduleDenoise(std::shared_ptr<std::vector<Float32>> input, std::vector<Float32>* output);
  // Frees the context's scene lock when this thread's edit batch holds it.
  void EndEditBatch();

  BaseObject* ViewCamera(BaseDraw* view) const;
  const BaseContainer* FindSettings() const;

  std::atomic<bool> _wasReset{false};  // also read by the redraw timer's ticks
  std::shared_ptr<Timer> _redrawTimer;
  SceneRef _scene;
  std::shared_ptr<Camera> _camera;
  Int64 _left = 0, _top = 0, _width = 0, _height = 0;
  std::array<Int64, 4> _lastFrame{{0, 0, 0, 0}};
  std::weak_ptr<BaseList2D> _document;
  mutable Spinlock _documentLock;  // _document is read by the render thread's callback
  DrawPortRedrawHelperRef _redrawHelper;
  std::array<Float64, 16> _projectionMatrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  BaseDocument* _currentDocument = nullptr;
  DrawPortPostEffectRef _colorPostEffect, _worldPostEffect;
  ViewportColorProfile _colorProfile;
  std::atomic<BaseDraw*> _baseDraw{nullptr};  // also read by the redraw timer's ticks
  BaseObject* _hostCamera = nullptr;
  bool _sphericalCamera = false;
  std::atomic<bool> _restartPending{false};  // set by redraws, read by the render thread's callback
  bool _initialized = false;
  UInt32 _settingsHash = 0;
  UInt32 _settingsDirty = 0;
  UInt32 _toneMappingDirty = 0;
  UInt32 _denoiseSettingsHash = 0;
  bool _toneMappingActive = true;
  const VideoPostNode* _videoPost = nullptr;
  bool _documentFlag2102 = true;
  std::atomic<bool> _limitReached{false};
  Float64 _lastColorTemperature = -1.0;
  Int32 _maxIterations = 10, _maxSeconds = 10, _stopMode = 0;
  Int32 _startTime = 0;
  bool _enabled = true;
  Int32 _useViewportSettings = 1;
  bool _fixedSeed = true;
  DrawPortTexture* _depthTexture = nullptr;
  DrawPortTexture* _colorTexture = nullptr;
  DrawPortTexture* _displayedImage = nullptr;
  Int64 _renderJobId = -1;
  std::atomic<bool> _jobRunning{false};
  std::atomic<bool> _resizing{false};
  std::atomic<bool> _imageReady{true};
  std::atomic<bool> _refreshRequested{false};
  std::vector<Float32> _colorBuffer, _depthBuffer;
  mutable Spinlock _renderLock, _scaleLock;
  Float32 _resolutionScale = 1.0f;
  Float32 _displayedScale = 1.0f;
  Int32 _iterationCount = 0, _lastIterationTime = 0, _samplesPerSecond = 0, _iterationsPerCall = 0, _totalSamples = 0;
  bool _viewRefreshRequested = false;
  bool _renderStarting = true;
  RenderStatistics _renderStatistics{};  // the render thread's alone
  std::atomic<Int64> _memoryBytes{0};     // its memory figure, published for the redraw's status
  std::shared_ptr<FilterDenoiserManager> _denoiser;
  JobRef _denoiseJob;
  JobQueueRef _denoiseQueue;
  Spinlock _denoiseLock;
  std::vector<Float32> _denoisedImage;
  std::atomic<bool> _denoisedImageReady{false};
  std::atomic<Int32> _denoiseCount{0};
  Int32 _flipY = 0;
  RenderStatus* _progressRecord = nullptr;
  Int32 _restartCount = 0;
  // The scene's change count the job's accumulation started from (the scene is shared by every
  // view of the document).
  UInt64 _renderedSceneChanges = 0;
  bool _registered = false;
};

}  // namespace brevix::glintwork
