// Material and node previews, texture bakes for the viewport and the kernel warm-up render: the
// preview-image provider the host asks for each request, and the preview job it renders into a
// private render context of its own.
#pragma once

#include "nodematerial/enums.h"
#include "nodematerial/node_material.h"
#include "nodematerial/previews/viewportports.h"
#include "core/rendercontext.h"

#include <hostsim/drawport.h>
#include <hostsim/jobs.h>
#include <hostsim/nodes.h>

#include <memory>
#include <vector>

extern brevix::Int64 g_vlmPreviewIterations;
extern brevix::Bool g_vlmUseGPUFor3DPreview;
extern brevix::Bool g_vlmDisableMaterialThumbnail;

namespace brevix::glintwork
{

class Scene;
class Camera;
class ContextManager;

using PreviewPixels = std::shared_ptr<std::vector<Float32>>;

constexpr Int32 PREVIEW_SCENE_NONE = 999;
inline const Id PREVIEW_PROVIDER_CLASS{"brevix.glintwork.previewprovider.roundrobin"};

// A texture baked for the viewport, not yet handed out.
struct BakedTexture
{
  PreviewPixels image;
  Int64 width = 0;
  Int64 height = 0;
  Id id;
};

// One preview request's work: the graph it renders, the private context, the translated material
// and, for rendered previews, the preview scene with its camera and frame buffers.
class PreviewJob
{
public:
  PreviewJob() = default;
  ~PreviewJob();
  PreviewJob(const PreviewJob&) = delete;
  PreviewJob& operator=(const PreviewJob&) = delete;

  // Finds the previewed node, makes the private context and translates the material; rendered
  // previews get their scene, camera and frame buffers. Only the first call does the work.
  Result<void> Prepare();
  Result<void> PrepareGradient();
  Result<void> BindTextureTag();
  // One iteration of every intent but the viewport's: a constant colour, a flat bake or one more
  // render of the preview object. `hostJob` (may be null) is asked whether it was cancelled.
  Result<void> ComputePreviewIteration(const Job* hostJob);
  Result<void> RenderIteration(const Job* hostJob);
  // One iteration of the viewport's texture bakes: every texture at the next resolution.
  Result<void> ComputeViewportIteration(const Job* hostJob);

  bool IsFinal() const { return _iterationCount - _iteration < 2; }

  NodeGraph _graph;
  NodePath _subjectPath;
  Int64 _iteration = -1;
  Int64 _iterationCount = 1;
  Int64 _width = 0;
  Int64 _height = 0;
  PreviewPixels _pixels;
  UInt32 _initArgument = 0;
  bool _takeImageNodeResolution = false;
  SceneTranslationInfo _updateContext;
  std::unique_ptr<NodeMaterial> _material;
  RenderContextRef _renderContext;
  Id _nodeId;
  VLMNODETYPE _nodeType = VLMNODETYPE::PATTERN;
  bool _is3D = false;
  UInt32 _yFlip = 0;
  PREVIEW_INTEND _intent = PREVIEW_INTEND::BAKE2D;
  Float32 _uPosition = -1.0f;
  Int32 _sceneType = PREVIEW_SCENE_NONE;
  std::shared_ptr<Scene> _previewScene;
  std::shared_ptr<BaseDocument> _previewDocument;  // the scene's copy of the preview document
  std::unique_ptr<BaseDraw> _previewView;          // the view the preview camera looks through
  std::shared_ptr<Camera> _camera;
  vlm_framebuffer _frameBuffer = nullptr;
  vlm_framebuffer _resolvedFrameBuffer = nullptr;
  Int64 _frameBufferWidth = 0;
  Int64 _frameBufferHeight = 0;
  vlm_material_node _cutoutBlend = nullptr;
  vlm_material_node _cutoutTransparent = nullptr;
  bool _prepared = false;
  std::vector<Id> _textureIds;
  std::vector<BakedTexture> _bakedTextures;
  std::vector<std::pair<Int64, Int64>> _textureResolutions;
  std::vector<Url> _searchPaths;
  UInt32 _deviceFlags = VLM_CREATION_FLAGS_ENABLE_CPU;
  bool _outOfCore = false;
  void* _compileCallback = nullptr;

private:
  Result<void> PrepareRenderedPreview(const GraphNode& previewNode);
  Result<void> ApplyPreviewMaterial(BaseObject* object, const VlmGraphNodeRef& translator, BaseTag* previewTag,
                                    vlm_material_node surface, vlm_material_node volume,
                                    vlm_material_node displacement);
};
using PreviewJobRef = std::shared_ptr<PreviewJob>;

// The preview-image provider class "brevix.glintwork.previewprovider.roundrobin".
class GlintworkPreviewImageProvider : public PreviewImageProviderInterface
{
public:
  Result<void> Initialize(const DataDictionary& request, UInt32 argument) override;
  // Runs for the host job the calling thread runs (its cancellation is honoured).
  Result<void> ComputeIteration() override;
  Result<void> ComputeIteration(const Job* hostJob);
  Result<PreviewOutput> TakeOutput() override;

  const PreviewJobRef& GetJob() const { return _job; }

private:
  Int64 _textureWidth = 0;
  Int64 _textureHeight = 0;
  PreviewJobRef _job;
};

// A request's texture size: a vector of two 64-bit floats.
Result<Data> MakePreviewSize(Float64 width, Float64 height);
// Puts a graph into a request under "graphclone" and lets the host drop it when the scope ends.
class ScopedRequestGraph
{
public:
  explicit ScopedRequestGraph(DataDictionary& request) : _request(request) {}
  ~ScopedRequestGraph()
  {
    if (_set)
      ReleaseRequestGraph(_request, Id(PREVIEWREQUEST_GRAPH));
  }
  ScopedRequestGraph(const ScopedRequestGraph&) = delete;
  ScopedRequestGraph& operator=(const ScopedRequestGraph&) = delete;
  Result<void> Set(const NodeGraph& graph)
  {
    Result<void> r = SetRequestGraph(_request, Id(PREVIEWREQUEST_GRAPH), graph);
    _set = _set || r.IsSuccess();
    return r;
  }

private:
  DataDictionary& _request;
  bool _set = false;
};

Result<void> RegisterPreviewImageProvider();
void UnregisterPreviewImageProvider();

// The process-wide preview scene cache's handle (see previewscenecache.h).
class PreviewSceneCache;
std::shared_ptr<PreviewSceneCache> GetPreviewSceneCache();

}  // namespace brevix::glintwork
