// The preview job: preparation, the iterations of previews and bakes, and the viewport's texture
// bakes.
#include "nodematerial/previews/previewprovider.h"

#include "core/camera.h"
#include "core/contextmanager.h"
#include "nodematerial/ids.h"
#include "nodematerial/vlmnodes/image_texture.h"
#include "nodematerial/vlmnodes/vlm_nodes.h"
#include "nodematerial/previews/previewscenecache.h"
#include "core/scene.h"
#include "sceneresources/polygon_node.h"
#include "sceneresources/volume_node.h"
#include "utility.h"
#include "objects/volumetag.h"

#include <VlmSupport/VlmSupport.h>

#include <cmath>
#include <cstring>

namespace brevix::glintwork
{

namespace
{
const Id PREVIEW_END_VOLUME{"brevix.glintwork.node.materialend.volume"};
const Id GRADIENT_UV{"brevix.glintwork.node.gradient.uv"};
const Id GRADIENT_INPUT{"input"};
constexpr Int32 PREVIEW_SIZE_LIMIT = 65536;

Error GraphGone(SourcePosition pos) { return ConditionError(ErrorKind::ILLEGAL_STATE, pos, "this->PrivateGetGraph()"); }

// Four floats per pixel, all zero at first: 640 by 480 gives 1228800 floats. A failed allocation
// comes back as an error, so callers need no try block of their own.
Result<PreviewPixels> NewPixels(Int64 width, Int64 height)
{
  try
  {
    return std::make_shared<std::vector<Float32>>(static_cast<size_t>(width * height * 4), 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
}

// The camera object a preview document's view looks through: its first camera.
BaseObject* FindCameraObject(BaseDocument& doc)
{
  for (BaseObject* object : doc.GetAllObjects())
    if (object->GetType() == TYPE_CAMERA)
      return object;
  return nullptr;
}
}  // namespace

// Releases what Prepare made, users before the things they use: frame buffers and cutout nodes,
// then the preview scene and its view, then the material, then the translation context and its
// material system. The render context goes last because the deletions before it concern objects
// made in it.
PreviewJob::~PreviewJob()
{
  // The context still has the frame buffer as its colour output, so it is detached before the loop
  // below deletes it.
  if (_renderContext && _renderContext->GetVlmContext() && _frameBuffer)
    (void)vlmContextSetAOV(_renderContext->GetVlmContext(), VLM_AOV_COLOR, nullptr);
  for (vlm_framebuffer* fb : {&_frameBuffer, &_resolvedFrameBuffer})
    if (*fb)
      (void)vlmObjectDelete(*fb);
  for (vlm_material_node* node : {&_cutoutBlend, &_cutoutTransparent})
    if (*node)
      (void)vlmObjectDelete(*node);
  // The scene before its document, then the camera.
  _previewScene.reset();
  _previewDocument.reset();
  _camera.reset();
  _previewView.reset();
  // Only the bare scene that Prepare creates for flat previews is deleted here. For a rendered
  // preview the pointer is just cleared.
  if (!_is3D && _updateContext._vlmScene)
    (void)vlmObjectDelete(_updateContext._vlmScene);
  _updateContext._vlmScene = nullptr;
  // The material was translated with the uber context and the material system, so it goes before
  // both of them.
  _material.reset();
  if (_updateContext._uberContext)
    (void)vlmxDeleteContext(_updateContext._uberContext);
  if (_updateContext._materialSystem)
    (void)vlmObjectDelete(_updateContext._materialSystem);
  _renderContext.reset();
}

// ---------------------------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------------------------

Result<void> PreviewJob::Prepare()
{
  // Preparation happens once. An iteration number other than -1 also counts as prepared, even when
  // the earlier iteration took a way that never came here, such as a constant value.
  if (_iteration != -1 || _prepared)
  {
    _prepared = true;
    return OK();
  }
  // This edits the wires of the graph, so it must come before the node is looked up and translated
  // below.
  if (_intent == PREVIEW_INTEND::GRADIENTAREA)
  {
    Result<void> gradient = PrepareGradient();
    if (!gradient)
      return gradient;
  }

  // 3. The previewed node and what kind of preview it gets.
  Result<GraphNode> subject = _graph.GetNode(_subjectPath);
  if (!subject)
    return subject.GetError();
  GraphNode previewNode = subject.GetValue();
  // The subject can be a port. The preview is then that of the node owning the port, and the
  // translator of this node decides its kind: a pattern, or a node without a translator, is baked
  // flat, and the other kinds are rendered as a 3-D scene.
  if (previewNode.IsValid() && previewNode.GetKind() != NODE_KIND_NODE)
  {
    Result<GraphNode> owner = previewNode.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    previewNode = owner.GetValue();
    Result<Id> asset = GetNodeAssetId(previewNode);
    if (!asset)
      return asset.GetError();
    _nodeId = asset.GetValue();
    VlmGraphNodeRef translator = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(_nodeId);
    _nodeType = translator ? translator->GetNodeType() : VLMNODETYPE::PATTERN;
    _is3D = translator && _nodeType != VLMNODETYPE::PATTERN;
  }
  else
  {
    Result<Id> asset = GetNodeAssetId(previewNode);
    if (!asset)
      return asset.GetError();
    _nodeId = asset.GetValue();
    // The end node is rendered in 3-D except for the viewport, which bakes its textures flat but
    // still needs the MATERIAL type that ComputeViewportIteration checks. Another node given
    // directly, not through a port, keeps the type and the flat or 3-D choice the job already has.
    if (_nodeId == ids::NODE_MATERIALEND)
    {
      _is3D = _intent != PREVIEW_INTEND::VIEWPORT;
      _nodeType = VLMNODETYPE::MATERIAL;
    }
  }

  // 4-5. Heterogeneous volumes.
  bool heterogeneous = _nodeId == ids::NODE_VOLUME_HETEROGENOUS;
  if (_nodeId == ids::NODE_MATERIALEND)
  {
    Result<GraphNode> volumeInput = FindInputPort(previewNode, PREVIEW_END_VOLUME);
    if (!volumeInput)
      return volumeInput.GetError();
    Result<GraphNode> source = volumeInput.GetValue().GetConnectedPort();
    // The node feeding the volume input is looked at only when no preview scene was chosen. An
    // input whose connection cannot be read is treated like an unconnected one, not as an error.
    if (source && source.GetValue().IsValid() && _sceneType == PREVIEW_SCENE_NONE)
    {
      Result<GraphNode> feeding = source.GetValue().GetOwnerNode();
      if (!feeding)
        return feeding.GetError();
      Result<Id> asset = GetNodeAssetId(feeding.GetValue());
      if (!asset)
        return asset.GetError();
      heterogeneous = asset.GetValue() == ids::NODE_VOLUME_HETEROGENOUS;
      // With this type PrepareRenderedPreview takes the translator's root node as the volume and
      // leaves out the surface, cutout and displacement steps of a material.
      if (heterogeneous)
        _nodeType = VLMNODETYPE::VOLUME;
    }
  }

  // 6-11. The private context, its material system and the translation context.
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (!manager)
    return manager.GetError();
  // The GPU flag replaces the job's device flags only if all three hold: the preview is 3-D, the
  // global setting is on and the intent is not COMPILE.
  const UInt32 flags = (_is3D && g_vlmUseGPUFor3DPreview && _intent != PREVIEW_INTEND::COMPILE)
                         ? static_cast<UInt32>(VLM_CREATION_FLAGS_ENABLE_GPU0)
                         : _deviceFlags;
  _renderContext = manager.GetValue()->CreatePrivateContext(flags, 1, 0,
                                                            reinterpret_cast<CompileCallback>(_compileCallback));
  // A context object without a Lumetra context inside is as useless as none, so it is dropped and
  // later code can count on both.
  if (!_renderContext || !_renderContext->GetVlmContext())
  {
    _renderContext.reset();
    return UnknownError(BREVIX_SOURCE_POS, "Could not create Lumetra context for preview rendering");
  }
  vlm_context ctx = _renderContext->GetVlmContext();
  if (_outOfCore)
  {
    GLINTWORK_VLM_CHECK(vlmContextSetParameterString(ctx, "ooccachepath", ""));
    GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "ooctexcache", 50));
  }
  // The uber context is created from the material system, so this order is fixed, and the
  // destructor deletes the two in reverse. Both live in _updateContext because TranslateFrom
  // receives them through it.
  GLINTWORK_VLM_CHECK(vlmContextCreateMaterialSystem(ctx, 0, &_updateContext._materialSystem));
  GLINTWORK_VLM_CHECK(vlmxCreateContext(_updateContext._materialSystem, 1, &_updateContext._uberContext));
  _updateContext._searchLocations = _searchPaths;

  // 12-13. The preview scene of a rendered preview, or a bare scene for bakes.
  if (_is3D)
  {
    PreviewSceneCacheRef cache = GetPreviewSceneCache();
    if (!cache)
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    PreviewSceneSlots slots;
    Result<void> setup = SetupPreviewScene(cache, _renderContext, _updateContext, _sceneType, slots, heterogeneous);
    // The slots are taken over before the result is checked, so what a failed setup has already
    // made belongs to the job and is released with it.
    _previewDocument = slots.document;
    _previewScene = slots.scene;
    _camera = slots.camera;
    if (!setup)
      return setup;
    _iterationCount = g_vlmPreviewIterations;
  }
  else
  {
    // A bake has no preview document, but its context still gets a scene of its own. The
    // destructor deletes it.
    GLINTWORK_VLM_CHECK(vlmContextCreateScene(ctx, &_updateContext._vlmScene));
    GLINTWORK_VLM_CHECK(vlmContextSetScene(ctx, _updateContext._vlmScene));
  }

  // 14-16. The node material, translated from the preview node.
  try
  {
    _material = std::make_unique<NodeMaterial>(_renderContext.get(), _graph);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Result<void> initialized = _material->Initialize();
  if (!initialized)
    return initialized;
  // Flat previews do not follow later edits of the graph; a 3-D preview's material is the preview
  // renderer's own.
  _material->SetPreview(!_is3D);
  _material->SetPreviewMaterial(_is3D);
  (void)BindTextureTag();
  Result<void> translated = _material->TranslateFrom(_updateContext, previewNode, true);
  if (!translated)
    return translated;

  // 17. The size of the largest image node.
  if (_takeImageNodeResolution)
  {
    // The image with the largest area wins, and the first one found wins a tie: 3000 by 3000
    // (9000000) beats 4096 by 2048 (8388608). With no usable image the size of the job stays as it
    // was.
    Int64 best = 0, width = 0, height = 0;
    for (const auto& [path, translator] : _material->GetTranslatorMap())
    {
      const auto* image = dynamic_cast<const ImageTextureState*>(translator.get());
      if (!image)
        continue;
      // Each side is capped at 65536 before the multiplication, so an area is at most 4294967296,
      // which needs the 64-bit type. An image with a zero side is passed over.
      const Int64 w = std::min<Int64>(static_cast<Int64>(image->_width), PREVIEW_SIZE_LIMIT);
      const Int64 h = std::min<Int64>(static_cast<Int64>(image->_height), PREVIEW_SIZE_LIMIT);
      if (w > 0 && h > 0 && w * h > best)
      {
        best = w * h;
        width = w;
        height = h;
      }
    }
    if (best > 0)
    {
      // The new array is made before the size changes, so a failed allocation leaves the old size
      // and pixels matching. ComputePreviewIteration refuses to bake when they differ.
      Result<PreviewPixels> pixels = NewPixels(width, height);
      if (!pixels)
        return pixels.GetError();
      _width = width;
      _height = height;
      _pixels = pixels.GetValue();
    }
  }
  // Flat previews are complete at this point. A rendered one sets _prepared only at the end of
  // PrepareRenderedPreview, after its last step has succeeded.
  if (!_is3D)
  {
    _prepared = true;
    return OK();
  }
  return PrepareRenderedPreview(previewNode);
}

// Finishes the preparation of a 3-D preview in a fixed order: frame buffers, view and camera,
// scene update, then the material. The scene is updated before the material is applied because
// ApplyPreviewMaterial looks up the scene's resources to reach the shapes.
Result<void> PreviewJob::PrepareRenderedPreview(const GraphNode& previewNode)
{
  // Frame buffers, parameters and camera. They are made after the image size is final, so that the
  // read-back always matches the pixels.
  vlm_context ctx = _previewScene->GetRenderContext()->GetVlmContext();
  // Four 32-bit floats per pixel, the same layout as NewPixels, which lets RenderIteration copy
  // the resolved buffer straight into a pixel array.
  const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
  if (_width <= 0 || _height <= 0)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "A rendered preview needs an image size");
  const vlm_framebuffer_desc desc = {static_cast<vlm_uint>(_width), static_cast<vlm_uint>(_height)};
  GLINTWORK_VLM_CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &_frameBuffer));
  GLINTWORK_VLM_CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &_resolvedFrameBuffer));
  // Kept apart from _width and _height because those can change later, for example to 1 by 1 for a
  // constant value. The read-back must go by the size the buffers really have.
  _frameBufferWidth = _width;
  _frameBufferHeight = _height;
  GLINTWORK_VLM_CHECK(vlmContextSetAOV(ctx, VLM_AOV_COLOR, _frameBuffer));
  GLINTWORK_VLM_CHECK(vlmContextSetScene(ctx, _previewScene->GetVlmScene()));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "preview", 1));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "yflip", _yFlip));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "xflip", 1));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "iterations", 1));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1f(ctx, "radianceclamp", 1.0f));
  GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "maxRecursion", 3));

  // The host gives every document its view; the preview looks through the document's camera.
  BaseObject* cameraObject = _previewDocument ? FindCameraObject(*_previewDocument) : nullptr;
  if (!cameraObject)
    return IllegalStateError(BREVIX_SOURCE_POS, "Invalid BaseDraw");
  try
  {
    _previewView = std::make_unique<BaseDraw>();
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The frame holds the last pixel positions, not the size: 256 by 256 gives 0, 0, 255, 255.
  _previewView->SetFrame(BaseDraw::Frame{0, 0, static_cast<Int32>(_width - 1), static_cast<Int32>(_height - 1)});
  _previewView->SetSceneCamera(cameraObject);
  // The document and the camera get only a raw pointer. The job owns the view, and its destructor
  // releases it after both of them.
  _previewDocument->SetActiveBaseDraw(_previewView.get());
  _camera->SetView(_previewView.get());
  _camera->SetResolution(static_cast<Int32>(_width), static_cast<Int32>(_height));
  (void)_camera->Update(_previewScene.get(), true);
  _camera->SetDirty(true);
  Result<bool> updated = _previewScene->GetRenderContext() ? Result<bool>(true) : Result<bool>(false);
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (!manager)
    return manager.GetError();
  updated = manager.GetValue()->GetSceneManager().UpdateSceneRef(_previewScene, false, nullptr, false, nullptr,
                                                                 SCENE_UPDATE_ALL, true);
  if (!updated)
    return updated.GetError();
  Result<void> parameters = _camera->SetParameters();
  if (!parameters)
    return parameters;

  // 19. The surface, volume and displacement the preview object takes.
  VlmGraphNodeRef translator = _material->FindTranslator(previewNode);
  if (!translator)
    return IllegalStateError(BREVIX_SOURCE_POS, "Vlm node unknown");
  Result<GraphNode> subject = _graph.GetNode(_subjectPath);
  if (!subject)
    return subject.GetError();
  // The material is asked for with the subject itself, which may be a port of previewNode, and not
  // with the node. For types other than MATERIAL this surface is the one applied.
  vlm_material_node surface = translator->GetPreviewMaterial(subject.GetValue());
  vlm_material_node volume = nullptr;
  vlm_material_node displacement = nullptr;
  // For the end node the surface and the displacement come from the translators behind it and the
  // volume from the end node itself. Each of them may be null, which means that part is not used.
  if (_nodeType == VLMNODETYPE::MATERIAL)
  {
    auto* end = dynamic_cast<VlmEndNode*>(translator.get());
    if (!end)
      return UnknownError(BREVIX_SOURCE_POS, "Invalid GraphNode for Lumetra 3D preview");
    VlmGraphNodeRef surfaceTranslator = end->GetSurfaceTranslator();
    surface = surfaceTranslator ? surfaceTranslator->GetPreviewMaterial(subject.GetValue()) : nullptr;
    volume = end->GetVolumeNode();
    VlmGraphNodeRef displacementTranslator = end->GetDisplacementTranslator();
    displacement = displacementTranslator ? displacementTranslator->GetPreviewMaterial(subject.GetValue()) : nullptr;
    // The cutout becomes the weight of a blend between a transparent node (color0) and the surface
    // (color1), and the blend then stands in for the surface. Both nodes are kept in members
    // because the destructor has to delete them.
    if (vlm_material_node cutout = end->GetAlphaNode(); cutout && _material->HasAlpha())
    {
      vlm_material_system system = _previewScene->_materialSystem;
      GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_BLEND, &_cutoutBlend));
      GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(system, VLM_MATERIAL_NODE_TRANSPARENT, &_cutoutTransparent));
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(_cutoutTransparent, VLM_MATERIAL_INPUT_COLOR, 1, 1, 1, 1));
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputN(_cutoutBlend, "weight", cutout));
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputN(_cutoutBlend, "color1", surface));
      GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputN(_cutoutBlend, "color0", _cutoutTransparent));
      surface = _cutoutBlend;
    }
  }
  else if (_nodeType == VLMNODETYPE::VOLUME)
    volume = translator->GetVlmRootNode();

  // 20-21. The preview object takes them.
  BaseObject* object = _previewDocument->SearchObject("Object");
  // BindTextureTag looks for the same object name, so a preview scene must have an object called
  // "Object" that carries a texture tag.
  if (!object)
    return IllegalStateError(BREVIX_SOURCE_POS, "No preview object found");
  BaseTag* tag = object->GetTag(TYPE_TAG_TEXTURE);
  if (!tag)
    return IllegalStateError(BREVIX_SOURCE_POS, "Invalid texture tag");
  // The tag goes along so that the walk can tell the preview's own texture tag from the tags of
  // other objects.
  Result<void> applied = ApplyPreviewMaterial(object, translator, tag, surface, volume, displacement);
  if (!applied)
    return applied;
  _prepared = true;
  return OK();
}

// Applies the material to one object, then to its cache and its children by calling itself, and
// stops at the first error. Objects with neither a mesh resource nor a volume tag take nothing
// themselves but still pass the material on.
Result<void> PreviewJob::ApplyPreviewMaterial(BaseObject* object, const VlmGraphNodeRef& translator,
                                              BaseTag* previewTag, vlm_material_node surface,
                                              vlm_material_node volume, vlm_material_node displacement)
{
  // An object with a texture tag of its own keeps its material, and so does everything below it.
  BaseTag* first = object->GetTag(TYPE_TAG_TEXTURE);
  if (first && first != previewTag)
    return OK();
  std::shared_ptr<SceneResource> resource = _previewScene->FindResource(object);
  // An implicit sphere is a mesh shape too: the material goes onto its shape the same way.
  if (resource && (resource->IsType(SCENERESOURCE_TYPE::POLYGON) || resource->IsType(SCENERESOURCE_TYPE::IMPLICIT)))
  {
    vlm_shape shape = static_cast<PolygonNode*>(resource.get())->GetShape();
    if (shape)
    {
      // Surface and volume are set even when null, so the shape holds just what this preview
      // passes and nothing set earlier.
      GLINTWORK_VLM_CHECK(vlmShapeSetMaterial(shape, surface));
      GLINTWORK_VLM_CHECK(vlmShapeSetVolumeMaterial(shape, volume));
      // Any displacement is taken off first. Without a new one the shape stays undisplaced, and
      // with one the subdivision is set up before it is attached.
      GLINTWORK_VLM_CHECK(vlmShapeSetDisplacementMaterial(shape, nullptr));
      if (displacement)
      {
        Float64 scaleMin = 0, scaleMax = 0, crease = 0;
        UInt32 level = 0, boundary = 0;
        const bool subdivision = _material->GetDisplacementSettings(scaleMin, scaleMax, level, crease, boundary);
        if (subdivision)
        {
          // The subdivision level is capped at 2 for previews: level 1 stays 1 and level 5 becomes
          // 2.
          GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionFactor(shape, level < 2 ? level : 2));
          GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionBoundaryInterop(shape, boundary));
          GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionCreaseWeight(shape, static_cast<Float32>(crease)));
        }
        else
        {
          // Displacement without subdivision is still applied below, but the factor and the crease
          // weight go back to zero so that no earlier values remain.
          GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionFactor(shape, 0));
          GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionCreaseWeight(shape, 0.0f));
        }
        GLINTWORK_VLM_CHECK(vlmShapeSetDisplacementMaterial(shape, displacement));
        GLINTWORK_VLM_CHECK(
          vlmShapeSetDisplacementScale(shape, static_cast<Float32>(scaleMin), static_cast<Float32>(scaleMax)));
      }
    }
  }
  else if (BaseTag* volumeTag = object->GetTag(VOLUME_TAG_ID))
  {
    // A volume takes the material through its lookup tables.
    std::shared_ptr<SceneResource> volumeResource = _previewScene->FindResource(volumeTag);
    if (volumeResource && volumeResource->IsType(SCENERESOURCE_TYPE::VOLUME))
    {
      Result<void> applied =
        static_cast<VolumeNode*>(volumeResource.get())->ApplyVolumeMaterial(_material.get(), translator.get());
      if (!applied)
        return applied;
    }
  }
  // One cache at most is visited: the deformed one if there is one, otherwise the plain one. The
  // preview's tag is passed on unchanged, so a cache object with a different texture tag keeps its
  // own material.
  if (BaseObject* cache = object->GetDeformCache() ? object->GetDeformCache() : object->GetCache())
  {
    Result<void> r = ApplyPreviewMaterial(cache, translator, previewTag, surface, volume, displacement);
    if (!r)
      return r;
  }
  for (const std::shared_ptr<BaseObject>& child : object->GetChildren())
  {
    Result<void> r = ApplyPreviewMaterial(child.get(), translator, previewTag, surface, volume, displacement);
    if (!r)
      return r;
  }
  return OK();
}

// Cuts the wires into the uv and input ports of the node owning the subject, so that nodes
// upstream no longer drive the gradient, and can then set a fixed input position. The edits form
// one transaction: a failed one rolls back the ones before it.
Result<void> PreviewJob::PrepareGradient()
{
  Result<GraphNode> subject = _graph.GetNode(_subjectPath);
  if (!subject)
    return subject.GetError();
  Result<GraphNode> owner = subject.GetValue().GetOwnerNode();
  if (!owner)
    return owner.GetError();
  Result<GraphNode> uv = FindInputPort(owner.GetValue(), GRADIENT_UV);
  if (!uv)
    return uv.GetError();
  Result<GraphNode> input = FindInputPort(owner.GetValue(), GRADIENT_INPUT);
  if (!input)
    return input.GetError();
  Result<void> r = _graph.BeginTransaction();
  if (!r)
    return r;
  for (const GraphNode& port : {uv.GetValue(), input.GetValue()})
  {
    // A node without one of the two ports is accepted, and the port is passed over.
    if (!port.IsValid())
      continue;
    // An unconnected port is no error: r keeps its earlier success and the loop goes on.
    Result<GraphNode> source = port.GetConnectedPort();
    if (source && source.GetValue().IsValid())
      r = source.GetValue().Connect(port, WIRES_REMOVE);
    if (!r)
    {
      _graph.Rollback();
      return r;
    }
  }
  // A negative position means none is set, while 0 is a real position and is written. This comes
  // after the loop, when the input no longer has a wire.
  if (_uPosition >= 0 && input.GetValue().IsValid())
  {
    r = input.GetValue().SetDefaultValue(Data(static_cast<Float64>(_uPosition)));
    if (!r)
    {
      _graph.Rollback();
      return r;
    }
  }
  return _graph.Commit();
}

// Gives the material the projection of the preview object's texture tag. Flat previews have no
// such object and succeed without doing anything. Prepare calls it before translating and ignores
// its result, so an error here does not stop a preview.
Result<void> PreviewJob::BindTextureTag()
{
  if (!_is3D || !_previewScene || !_material)
    return OK();
  BaseDocument* doc = _previewScene->GetDocument();
  if (!doc)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "doc != nullptr");
  BaseObject* object = doc->SearchObject("Object");
  if (!object)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "baseObject != nullptr");
  const Float64 scale = _previewScene->GetUnitScale();
  const Matrix matrix = object->GetMg() * MatrixScale(Vec3{{scale, scale, scale}});
  BaseTag* tag = object->GetTag(TYPE_TAG_TEXTURE);
  if (!tag)
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "textureTag != nullptr");
  return _material->UpdateProjectionTransforms(tag, matrix);
}

// ---------------------------------------------------------------------------------------------
// Iterations
// ---------------------------------------------------------------------------------------------

Result<void> PreviewJob::ComputePreviewIteration(const Job* hostJob)
{
  if (!_graph.IsValid())
    return GraphGone(BREVIX_SOURCE_POS);
  Result<GraphNode> subject = _graph.GetNode(_subjectPath);
  if (!subject)
    return subject.GetError();
  Result<Data> constant = subject.GetValue().GetAttribute(Id(NODE_ATTRIBUTE_CONSTANT));
  if (!constant)
    return constant.GetError();
  // A constant value is answered with a single pixel and without Prepare, so no render context is
  // created for it.
  if (!constant.GetValue().IsEmpty())
  {
    Result<PreviewPixels> pixels = NewPixels(1, 1);
    if (!pixels)
      return pixels.GetError();
    _width = _height = 1;
    _pixels = pixels.GetValue();
    std::vector<Float32>& p = *_pixels;
    const Data& value = constant.GetValue();
    p = {0, 0, 0, 1};
    // The types are tried in turn, and a failed read moves on to the next. True gives white, a
    // vector gives its first three components with alpha 1, and a number goes into red only: 0.5
    // becomes 0.5, 0, 0, 1. Any other type keeps the opaque black set above.
    if (Result<Bool> b = value.Get<Bool>())
      p = b.GetValue() ? std::vector<Float32>{1, 1, 1, 1} : std::vector<Float32>{0, 0, 0, 1};
    else if (Result<Vec4> v = value.GetVector())
      p = {static_cast<Float32>(v.GetValue()[0]), static_cast<Float32>(v.GetValue()[1]),
           static_cast<Float32>(v.GetValue()[2]), 1.0f};
    else if (Result<Float64> f = value.Get<Float64>())
      p = {static_cast<Float32>(f.GetValue()), 0, 0, 1};
    else if (Result<Float32> f32 = value.Get<Float32>())
      p = {f32.GetValue(), 0, 0, 1};
    ++_iteration;
    return OK();
  }

  Result<void> prepared = Prepare();
  if (!prepared)
    return prepared;
  // A cancelled call returns success but does not raise _iteration, so the iteration is not
  // counted as done.
  if (hostJob && hostJob->IsCancelled())
    return OK();
  // There is no material if an earlier iteration took the constant way: _iteration has left -1 by
  // then and Prepare returns at once. The call counts as an iteration and leaves the pixels alone.
  if (!_material)
  {
    ++_iteration;
    return OK();
  }
  GraphNode previewNode = subject.GetValue();
  if (previewNode.GetKind() != NODE_KIND_NODE)
  {
    Result<GraphNode> owner = previewNode.GetOwnerNode();
    if (!owner)
      return owner.GetError();
    previewNode = owner.GetValue();
  }
  if (_nodeType != VLMNODETYPE::PATTERN)
  {
    // An unregistered node cannot be translated, so the iteration is counted without drawing
    // anything.
    if (!VlmGraphNodeInterface::IsGraphNodeRegistered(previewNode))
    {
      ++_iteration;
      return OK();
    }
    if (!_material->FindTranslator(previewNode))
    {
      Result<void> translated = _material->TranslateFrom(_updateContext, previewNode, true);
      if (!translated)
        return translated;
    }
    Result<void> rendered = RenderIteration(hostJob);
    if (!rendered)
      return rendered;
    ++_iteration;
    return OK();
  }
  // BakeNode gets a bare pointer and the size, so the array must hold exactly width * height * 4
  // floats before it is called.
  if (!_pixels || _pixels->size() != static_cast<size_t>(_width * _height * 4))
    return IllegalStateError(BREVIX_SOURCE_POS, "The preview's pixels do not match its size");
  Result<bool> baked =
    NodeMaterial::BakeNode(*_material, _updateContext, previewNode, subject.GetValue(), static_cast<UInt32>(_width),
                           static_cast<UInt32>(_height), _initArgument, false, true, _pixels->data(), nullptr, nullptr);
  if (!baked)
    return baked.GetError();
  ++_iteration;
  return OK();
}

// Renders once and publishes the resolved image as the job's pixels. For the COMPILE intent it
// renders five times with growing stack sizes, resolves the last result and leaves the pixels
// untouched.
Result<void> PreviewJob::RenderIteration(const Job* hostJob)
{
  if (!_previewScene || !_frameBuffer)
    return IllegalStateError(BREVIX_SOURCE_POS, "The preview has no scene to render");
  vlm_context ctx = _previewScene->GetRenderContext()->GetVlmContext();
  if (_intent == PREVIEW_INTEND::COMPILE)
  {
    for (const vlm_uint stackSize : {32u, 64u, 96u, 128u, 160u})
    {
      // Cancellation is noticed between two renders, not during one.
      if (hostJob && hostJob->IsCancelled())
        return OK();
      GLINTWORK_VLM_CHECK(vlmContextSetParameter1u(ctx, "maxstacksize", stackSize));
      GLINTWORK_VLM_CHECK(vlmContextRender(ctx));
    }
    GLINTWORK_VLM_CHECK(vlmContextResolveFrameBuffer(ctx, _frameBuffer, _resolvedFrameBuffer, 1));
    return OK();
  }
  GLINTWORK_VLM_CHECK(vlmContextRender(ctx));
  GLINTWORK_VLM_CHECK(vlmContextResolveFrameBuffer(ctx, _frameBuffer, _resolvedFrameBuffer, 1));
  size_t bytes = 0;
  // The first call asks only for the size in bytes, and the second one further down copies the
  // data once that size has been checked.
  GLINTWORK_VLM_CHECK(vlmFrameBufferGetInfo(_resolvedFrameBuffer, VLM_FRAMEBUFFER_DATA, 0, nullptr, &bytes));
  // The read-back goes into a new array: the host may still show the one it took last.
  const size_t expected = static_cast<size_t>(_frameBufferWidth * _frameBufferHeight * 4) * sizeof(Float32);
  // A 256 by 256 buffer must report 256 * 256 * 4 * 4 = 1048576 bytes. With any other number the
  // copy would not fit the array made from the same size.
  if (bytes != expected)
    return IllegalStateError(BREVIX_SOURCE_POS, "The preview's frame buffer does not match its image size");
  Result<PreviewPixels> pixels = NewPixels(_frameBufferWidth, _frameBufferHeight);
  if (!pixels)
    return pixels.GetError();
  GLINTWORK_VLM_CHECK(vlmFrameBufferGetInfo(_resolvedFrameBuffer, VLM_FRAMEBUFFER_DATA, bytes,
                                            pixels.GetValue()->data(), nullptr));
  // Size and pixels change together and only after the copy has succeeded, so a failed read-back
  // leaves the previous image in place.
  _width = _frameBufferWidth;
  _height = _frameBufferHeight;
  _pixels = pixels.GetValue();
  return OK();
}

Result<void> PreviewJob::ComputeViewportIteration(const Job* hostJob)
{
  // Each call bakes all requested textures at one resolution, and the next call takes the next
  // resolution in the list.
  if (hostJob && hostJob->IsCancelled())
    return OK();
  Result<void> prepared = Prepare();
  if (!prepared)
    return prepared;
  // Prepare sets MATERIAL for the end node, but changes it to VOLUME when a heterogeneous volume
  // feeds that node and no scene was chosen. Such a material ends here with an error.
  if (!(_material && _nodeType == VLMNODETYPE::MATERIAL))
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS,
                          "_material && _nodeType == VLMNODETYPE::MATERIAL");
  Result<GraphNode> endNode = _graph.GetNode(_subjectPath);
  if (!endNode || !endNode.GetValue().IsValid())
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "endNode.IsValid()");
  // The textures hang on the surface node, which is found through the uber translator. The
  // material must therefore be translated already, which Prepare has done.
  VlmGraphNodeRef uber = _material->FindUberTranslator();
  const GraphNode surfaceNode = uber ? _material->GetTranslatorNode(*uber) : GraphNode();
  if (!surfaceNode.IsValid())
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "surfaceGraphNode.IsValid()");
  // _iteration is -1 before the first call, which makes the first index 0. With three resolutions
  // the calls use 0, 1 and 2, and a fourth call is an error.
  const Int64 index = _iteration + 1;
  if (index < 0 || index >= static_cast<Int64>(_textureResolutions.size()))
    return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS,
                          "currentIndex >= 0 && currentIndex < _textureResolutions.GetCount()");
  const auto [width, height] = _textureResolutions[static_cast<size_t>(index)];
  for (const Id& textureId : _textureIds)
  {
    Result<GraphNode> input = GetViewportParameterPort(surfaceNode, endNode.GetValue(), textureId);
    if (!input)
      return input.GetError();
    if (!input.GetValue().IsValid())
      return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "inputPort.IsValid()");
    // What gets baked is the output wired into the parameter, not the parameter's own value, so a
    // requested texture without a wire is an error.
    Result<GraphNode> output = input.GetValue().GetConnectedPort();
    if (!output || !output.GetValue().IsValid())
      return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "outputPort.IsValid()");
    Result<GraphNode> node = output.GetValue().GetOwnerNode();
    if (!node)
      return node.GetError();
    Result<NormalMapConversion> conversion = GetNormalMapConversion(surfaceNode, textureId);
    if (!conversion)
      return conversion.GetError();
    Result<PreviewPixels> image = NewPixels(width, height);
    if (!image)
      return image.GetError();
    Result<bool> baked = NodeMaterial::BakeNode(*_material, _updateContext, node.GetValue(), output.GetValue(),
                                                static_cast<UInt32>(width), static_cast<UInt32>(height), _initArgument,
                                                false, false, image.GetValue()->data(), nullptr, nullptr);
    if (!baked)
      return baked.GetError();
    // An empty conversion means the baked values are used as they are. Otherwise the pixels are
    // copied into a colour array, converted there and copied back, which relies on PreviewColor
    // having the size of one pixel, four 32-bit floats.
    if (!conversion.GetValue().IsEmpty())
    {
      std::vector<PreviewColor> colors(static_cast<size_t>(width * height));
      std::memcpy(colors.data(), image.GetValue()->data(), colors.size() * sizeof(PreviewColor));
      conversion.GetValue()(colors);
      std::memcpy(image.GetValue()->data(), colors.data(), colors.size() * sizeof(PreviewColor));
    }
    try
    {
      // The entry shares the pixel array instead of copying it. Entries of all resolutions collect
      // in the same list: two resolutions of three textures end as six entries, each with its own
      // size and id.
      _bakedTextures.push_back(BakedTexture{image.GetValue(), width, height, textureId});
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  // Raised only after the last texture of this resolution, so a resolution that fails partway is
  // not counted.
  ++_iteration;
  return OK();
}

}  // namespace brevix::glintwork
