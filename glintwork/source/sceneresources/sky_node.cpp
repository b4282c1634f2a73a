/*
 * Keeps the environment image of a sky object in step with its source. The setters only store the
 * new state and raise flags, which stay up until ClearChanges. UpdateEnvironment chooses the
 * source (sky material, plain texture-tag material or node graph) and compares change counts with
 * those of the last build to decide whether to make the image again. The images belong to
 * _imagePool, and releasing it needs the render context.
 */
#include "sceneresources/sky_node.h"

#include "nodematerial/ids.h"

namespace brevix::glintwork
{

namespace
{
// The camera switch of a render-visibility tag.
constexpr Int32 VISIBILITY_TAG_CAMERA = 1002;
}  // namespace

SkyNode::SkyNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene, bool enabled)
  : BaseNode(context, object, scene)
{
  _enabled = enabled;
  if (HasSkyObject() && scene)
    if (BaseMaterial* sky = FindSkyMaterial(*scene))
      _skyMaterial = sky->GetShared();
}

// The image's library objects are deleted with the pool by ReleaseResources.
SkyNode::~SkyNode() = default;

bool SkyNode::HasSkyObject() const
{
  const BaseObject* object = GetObject();
  return object && object->GetType() == TYPE_PHYSICAL_SKY;
}

BaseMaterial* SkyNode::FindSkyMaterial(const SceneTranslationInfo& scene)
{
  const BaseDocument* doc = scene._conversionSettings.document;
  if (!doc)
    return nullptr;
  for (const std::shared_ptr<BaseMaterial>& material : doc->GetMaterials())
    if (material && material->GetType() == TYPE_SKY_MATERIAL)
      return material.get();
  return nullptr;
}

Result<void> SkyNode::SetTransform(const Matrix& m)
{
  _matrix = m;
  _transformChanged = true;
  return OK();
}

Result<bool> SkyNode::SetEnabled(bool enabled)
{
  Result<bool> changed = BaseNode::SetEnabled(enabled);
  if (!changed)
    return changed;
  // A change is kept even if a later call reports none, so a switch turned off and on again still
  // reaches the environment.
  _enabledChanged = _enabledChanged || changed.GetValue();
  return false;
}

Result<void> SkyNode::ReleaseEnvironment()
{
  _skyMaterial.reset();
  if (_renderContext)
  {
    Result<void> released = _imagePool.Release(*_renderContext);
    if (!released)
      return released;
  }
  _image = nullptr;
  _envDirty = 0;
  return OK();
}

Result<void> SkyNode::ReleaseResources()
{
  Result<void> released = ReleaseEnvironment();
  if (!released)
    return released;
  _active = false;
  return BaseNode::ReleaseResources();
}

Result<bool> SkyNode::SetVisibilityTag(BaseTag* tag)
{
  Result<bool> changed = BaseNode::SetVisibilityTag(tag);
  if (!changed)
    return changed;
  if (changed.GetValue())
  {
    const bool visible = tag->GetData().GetBool(VISIBILITY_TAG_CAMERA, false);
    // Only a real change of the switch raises the flag. A tag without the value counts as hidden.
    if (visible != _cameraVisible)
    {
      _cameraVisible = visible;
      _visibilityChanged = true;
    }
  }
  return false;
}

// The old image is released before the new one is made, so a failed making leaves no image at all.
// A maker that answers null serves to clear the image.
bool SkyNode::Rebuild(const std::function<Result<vlm_image>()>& make)
{
  if (!_renderContext || !_imagePool.Release(*_renderContext))
  {
    _image = nullptr;
    return false;
  }
  _image = nullptr;
  Result<vlm_image> image = make();
  if (!image || !image.GetValue())
    return false;
  _image = image.GetValue();
  return true;
}

bool SkyNode::UpdateEnvironment(SceneTranslationInfo& scene)
{
  BaseObject* object = GetObject();
  if (!object || !_renderContext)
    return false;
  BaseMaterial* sky = FindSkyMaterial(scene);
  // An expired weak pointer reads as null, so a new material counts as changed even at the address
  // of a deleted one.
  const bool materialChanged = sky != _skyMaterial.lock().get();
  _skyMaterial = sky ? sky->GetShared() : std::weak_ptr<BaseList2D>();
  if (HasSkyObject())
  {
    // Without a sky material there is nothing to show: an image made before goes.
    if (!sky)
    {
      // Noted first because Rebuild clears _image and answers false for a null image, while the
      // caller has to hear that the old one is gone.
      const bool hadImage = _image != nullptr;
      _envDirty = 0;
      if (hadImage)
        (void)Rebuild([]() -> Result<vlm_image> { return static_cast<vlm_image>(nullptr); });
      return hadImage;
    }
    // A material found anew is built now, whatever its count.
    const UInt32 stamp = sky->GetDirty(DIRTY_DATA) + object->GetDirty(DIRTY_DATA);
    // The stamp adds both counts, so an edit of either one moves it, for example from 3 + 5 = 8 to
    // 9. A replaced material could give the same sum, hence the second test.
    if (stamp == _envDirty && !materialChanged)
      return false;
    // Stored before the build, so a failed one is not repeated at each update while the sources
    // stay unchanged.
    _envDirty = stamp;
    return Rebuild([&]() {
      return CreatePhysicalSkyImage(*_renderContext, scene._conversionSettings, sky, object->GetData(), _imagePool);
    });
  }
  if (!HasTextureTag())
  {
    _envDirty = 0;
    return false;
  }
  const BaseTag* tag = object->GetTag(TYPE_TAG_TEXTURE);
  std::shared_ptr<BaseList2D> linked = tag ? tag->GetData().GetLink(TEXTURE_MATERIAL) : nullptr;
  auto* material = dynamic_cast<BaseMaterial*>(linked.get());
  if (!material)
    return false;
  if (material->GetNodeSpaces().empty())
  {
    const UInt32 stamp = material->GetHDirty(DIRTY_ALL);
    if (stamp == _envDirty)
      return false;
    _envDirty = stamp;
    return Rebuild([&]() {
      return CreateEnvironmentImageFromMaterial(*_renderContext, scene._conversionSettings, material, _imagePool,
                                                _intensity);
    });
  }
  if (!material->HasNodeGraph(ids::NODESPACE))
    return false;
  const NodeGraph graph = GetMaterialNodeGraph(*material, ids::NODESPACE);
  if (!graph.IsValid())
    return false;
  // Built again only after the graph or the material changed.
  const GraphRecord current{graph, graph.GetModificationStamp()};
  const UInt32 materialDirty = material->GetDirty(DIRTY_ALL);
  // Without an image the build is tried at each update, unlike the stamped paths above.
  if (_image && current == _lastGraph && materialDirty == _lastGraphMaterialDirty)
    return false;
  _lastGraphMaterialDirty = materialDirty;
  // _lastGraph must still hold the graph of the previous build here. It is replaced only after
  // success, so a failed build is not mistaken for a finished one.
  Result<NodeEnvironmentImage> made =
    CreateEnvironmentImageFromNodeMaterial(*_renderContext, scene._conversionSettings, graph, _lastGraph, _imagePool);
  if (!made)
  {
    _image = nullptr;
    return false;
  }
  bool changed = false;
  // When nothing was made the present image stays, and only the intensity below can report a
  // change.
  if (made.GetValue().made)
  {
    _image = made.GetValue().image;
    changed = true;
  }
  if (current != _lastGraph)
  {
    _lastGraph = current;
    if (made.GetValue().intensity != _intensity)
    {
      _intensity = made.GetValue().intensity;
      changed = true;
    }
  }
  return changed;
}

}  // namespace brevix::glintwork
