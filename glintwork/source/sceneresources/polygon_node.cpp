/*
 * Keeps a polygon object in step with its library shape: mesh, placement, visibility, colours,
 * materials and the instances made from it. RebuildMesh replaces the shape, and StoreDirtyState
 * records the hash and tag counters that IsGeometryDirty compares later.
 * CollectTextureTagMaterials sorts polygons into face groups, ResolveMaterial gives each group a
 * layered material, and ApplyFaceMaterials puts them on the shape, so collecting has to come
 * before resolving. Instances depend on this node's shape, so changes are passed on through
 * ForEachInstance, with the list guarded by _instanceLock.
 */
#include "sceneresources/polygon_node.h"

#include "core/hash.h"
#include "sceneenvironment.h"
#include "sceneresources/classicmaterial.h"
#include "sceneresources/materialbase.h"
#include "sceneresources/vectormath.h"
#include "utility.h"

#include <new>

namespace brevix::glintwork
{

namespace
{
// Gives null for a null node and for any other object type; IsGeometryDirty and CreateInstance
// treat that as nothing to build.
PolygonObject* AsPolygonObject(BaseList2D* node) { return dynamic_cast<PolygonObject*>(node); }

// The first polygon selection tag among the tags named `name`.
BaseTag* FindSelectionTag(const std::vector<std::shared_ptr<BaseTag>>& tags, const String& name)
{
  // A selection tag without a stored SELECTION_NAME is matched by its tag name instead. When
  // several tags share the name, the first in list order wins.
  for (const std::shared_ptr<BaseTag>& tag : tags)
    if (tag->GetType() == TYPE_TAG_POLYGON_SELECTION &&
        tag->GetData().GetString(SELECTION_NAME, tag->GetName()) == name)
      return tag.get();
  return nullptr;
}

bool HasSelectionTag(const std::vector<std::shared_ptr<BaseTag>>& tags)
{
  for (const std::shared_ptr<BaseTag>& tag : tags)
    if (tag->GetType() == TYPE_TAG_POLYGON_SELECTION)
      return true;
  return false;
}

// Sets bit i in a list of 64-bit words, growing it on demand: i = 70 sets bit 6 of word 1. i must
// not be negative. The list grows just far enough to hold the bit being set, so its last word is
// never zero and equal sets of bits compare equal as vectors, which the face group keys rely on.
void SetBit(std::vector<UInt64>& bits, Int32 i)
{
  const size_t word = static_cast<size_t>(i) / 64;
  if (bits.size() <= word)
    bits.resize(word + 1, 0);
  bits[word] |= UInt64(1) << (static_cast<size_t>(i) % 64);
}
}  // namespace

PolygonNode::PolygonNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene, bool enabled)
  : GeometryNode(context, object, scene)
{
  _enabled = enabled;
}

PolygonNode::~PolygonNode()
{
  if (_renderContext)
    (void)_shapeReleasePool.Release(*_renderContext);
  // The environment knows the portal by its shape handle, so it is detached while the shape still
  // exists.
  if (_isPortal && _vlmShape && _scene && _scene->GetEnvironment())
    (void)_scene->GetEnvironment()->DetachPortal(_vlmShape, *_scene);
  (void)DeleteShape(_vlmShape);
  std::lock_guard<std::mutex> guard(_instanceLock);
  _instanceNodes.clear();
}

// Copies the list under the lock and calls f without it. Callbacks may therefore reach
// RemoveInstanceNode or GetInstanceNodeCount, which take the same non-recursive mutex, and the
// copied shared pointers keep each node alive until the loop ends.
void PolygonNode::ForEachInstance(const std::function<void(PolygonNode&)>& f)
{
  std::vector<std::shared_ptr<PolygonNode>> nodes;
  {
    std::lock_guard<std::mutex> guard(_instanceLock);
    nodes = _instanceNodes;
  }
  for (const std::shared_ptr<PolygonNode>& node : nodes)
    f(*node);
}

Result<void> PolygonNode::SetTransform(const Matrix& m)
{
  if (_vlmShape && _renderContext)
  {
    // Without a scene the unit scale falls back to 0.01.
    const std::array<vlm_float, 16> values = ToVlmTransform(m, _scene ? _scene->GetUnitScale() : 0.01);
    const Int32 status =
      _renderContext->ExecuteLocked([&]() -> Int32 { return hxShapeSetTransform(_vlmShape, 0, values.data()); });
    if (status != VLM_SUCCESS)
    {
      // A placement the library refuses hides the shape instead.
      Result<void> detached = Detach();
      if (!detached)
        return detached;
    }
  }
  // Hash and scale are recorded even without a shape or after a refused transform, but not when
  // the detach itself failed. The scale is the length of each axis: an axis of (0, 3, 4) gives 5.
  _matrixHash = MatrixHash(m);
  _objectScale = Vec3{{Length(m.v1), Length(m.v2), Length(m.v3)}};
  return OK();
}

Result<void> PolygonNode::Attach()
{
  // The library is called just for a shape that is not attached yet, while the base call runs in
  // either case. Whoever swaps the shape must therefore clear _attached first, as RebuildMesh
  // does.
  if (!_attached && _vlmShape && _scene && _renderContext)
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneAttachShape(_scene->_vlmScene, _vlmShape); }));
  return BaseNode::Attach();
}

Result<void> PolygonNode::Detach()
{
  if (_attached && _vlmShape && _scene && _renderContext)
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneDetachShape(_scene->_vlmScene, _vlmShape); }));
  return BaseNode::Detach();
}

Result<void> PolygonNode::ReleaseResources()
{
  Result<void> released = BaseNode::ReleaseResources();
  if (!released)
    return released;
  released = ReleaseTagMaterials();
  if (!released)
    return released;
  // The mesh goes with the node: its instances go now.
  ForEachInstance([](PolygonNode& instance) { instance.ReleaseInstancesOfSource(); });
  ReleaseDisplacedSelections();
  // Locked only now because ForEachInstance above takes the same mutex; holding it earlier would
  // deadlock.
  std::lock_guard<std::mutex> guard(_instanceLock);
  _instanceNodes.clear();
  return OK();
}

// Zeroes the stored stamps, so the next checks compare against 0 instead of the values of the last
// build.
void PolygonNode::ResetDirtyState()
{
  _geometryHash = 0;
  _smoothingDirty = 0;
  _uvDirty = 0;
  _matrixDirty = 0;
  _dataDirty = 0;
  _matrixHash = 0;
  _cacheCounter = 0;
  _displacementHash = 0;
}

bool GeometryNode::IsCacheDirty(const BaseObject* object)
{
  if (!object)
    return false;
  const auto* counters =
    static_cast<const CacheCounterLibrary*>(CheckLibrary(CACHE_COUNTER_LIBRARY_ID, sizeof(CacheCounterLibrary)));
  // If the library or its function is missing, the counter reads -1. Starting from a stored 0, the
  // first call then reports a change and stores -1, and later calls report none.
  const Int32 counter = counters && counters->GetCounter ? counters->GetCounter(object) : -1;
  if (counter == _cacheCounter)
    return false;
  _cacheCounter = counter;
  return true;
}

Result<void> PolygonNode::SetMotion(const VolumeData* motion, Int32 index, MotionSource source)
{
  // Lights' records belong to light nodes; a polygon node takes the record of its render object.
  if (!motion || source != MotionSource::OBJECT)
    return OK();
  const RenderObject* renderObject = motion->GetObject(index);
  const MotionRecord* record = renderObject ? VolumeData::GetMotion(renderObject->motion, 0) : nullptr;
  // No record means no change: the shape keeps the motion it already has, and the call still
  // succeeds.
  if (!record || !_vlmShape)
    return OK();
  return UpdateShapeMotion(_vlmShape, record);
}

Result<bool> PolygonNode::SetEnabled(bool enabled)
{
  Result<bool> base = BaseNode::SetEnabled(enabled);
  const bool changed = base.GetValue();
  if (!_vlmShape)
  {
    // Nothing can be shown yet; clearing the stamps on enabling makes a later IsGeometryDirty
    // compare against zeros and so ask for a build.
    if (enabled && changed)
      ResetDirtyState();
    return changed;
  }
  if (!_primaryVisibility)
    return changed;
  const BaseObject* op = GetObject();
  const Int32 renderMode = op ? op->GetRenderMode() : 2;
  bool instanceChanged = false;
  if (renderMode != _renderMode)
  {
    // The callback cannot return from this method, so the first error is kept here and the
    // remaining instances are skipped.
    std::optional<Error> failure;
    ForEachInstance([&](PolygonNode& instance) {
      if (failure)
        return;
      Result<bool> r = instance.SetEnabled(instance.IsEnabled());
      if (!r)
        failure = r.GetError();
      else
        instanceChanged |= r.GetValue();
    });
    if (failure)
      return *failure;
    // Stored after every instance has followed, so a failure above leaves the old mode in place
    // and the next call tries again.
    _renderMode = renderMode;
  }
  if (changed)
  {
    UpdateVisibility(enabled);
    return true;
  }
  return instanceChanged;
}

void PolygonNode::UpdateVisibility(bool enabled)
{
  if (!_vlmShape || !_renderContext)
    return;
  if (_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetVisibility(_vlmShape, enabled ? 1 : 0); }) !=
      VLM_SUCCESS)
    return;
  if (!ApplyVisibilityTag(_vlmShape, _visibilityTag))
    return;
  if (!ApplyFaceMaterials())
    return;
  // Has to come last: ApplyFaceMaterials has just put the materials on, and a disabled node must
  // end up without one. The test uses the node's own switch, not the parameter.
  if (!_enabled)
    (void)_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(_vlmShape, nullptr); });
}

void PolygonNode::SetPrimaryVisibility(bool visible)
{
  BaseNode::SetPrimaryVisibility(visible);
  // With an override material just the primary-ray flag is switched, so the shape otherwise stays
  // enabled. Without one, the whole node is enabled or disabled.
  if (_overrideMaterial && _vlmShape && _renderContext)
    (void)_renderContext->ExecuteLocked([&]() -> Int32 {
      return vlmShapeSetVisibilityFlag(_vlmShape, VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG, visible ? 1 : 0);
    });
  else
    (void)SetEnabled(visible);
}

Result<bool> PolygonNode::SetVisibilityTag(BaseTag* tag)
{
  Result<bool> changed = BaseNode::SetVisibilityTag(tag);
  // Errors and unchanged tags both leave here, so the shape and its instances are touched just for
  // a real change.
  if (!changed || !changed.GetValue())
    return changed;
  Result<void> applied = ApplyVisibilityTag(_vlmShape, _visibilityTag);
  if (!applied)
    return applied.GetError();
  ForEachInstance([](PolygonNode& instance) { instance.MarkVisibilityChanged(); });
  return true;
}

bool PolygonNode::UpdateColor(BaseObject* object)
{
  if (!BaseNode::UpdateColor(object))
    return false;
  (void)SetShapeColors(_vlmShape, _displayColor, _objectColorA, _objectColorB);
  ForEachInstance([](PolygonNode& instance) { instance.MarkColorsChanged(); });
  return true;
}

void PolygonNode::StoreDirtyState()
{
  BaseNode::StoreDirtyState();
  const PolygonObject* op = AsPolygonObject(_object);
  // Also computed for a null object. The tag counters below keep their old values when the object
  // lacks the tag.
  _geometryHash = ComputePolygonObjectHash(op);
  if (op)
  {
    if (const BaseTag* smoothing = op->GetTag(TYPE_TAG_SMOOTHING))
      _smoothingDirty = smoothing->GetDirty(DIRTY_ALL);
    if (const BaseTag* uv = op->GetTag(TYPE_TAG_UVW))
      _uvDirty = uv->GetDirty(DIRTY_ALL);
  }
}

void PolygonNode::SetPortal(SceneTranslationInfo* scene, bool portal)
{
  if (!_vlmShape)
    return;
  // Compares with the previous state, so the base call that takes the new one comes last.
  // RebuildMesh uses _isPortal to move the portal registration over to a new shape.
  if (portal != _isPortal && scene && scene->GetEnvironment())
  {
    if (portal)
      (void)scene->GetEnvironment()->AttachPortal(_vlmShape, *scene);
    else
      (void)scene->GetEnvironment()->DetachPortal(_vlmShape, *scene);
  }
  BaseNode::SetPortal(scene, portal);
}

// This check has a side effect: it stores the tag counters it reads, so a smoothing or UV change
// is reported once. A differing geometry hash is not stored here and keeps being reported until
// StoreDirtyState runs. Callers should act on a true result at once.
bool PolygonNode::IsGeometryDirty()
{
  const PolygonObject* op = AsPolygonObject(_object);
  // A disabled node that has no shape is not dirty, but a disabled one that does have a shape, for
  // example one built for instances, is still checked. Objects without polygons or points are
  // never dirty.
  if ((!_enabled && !_vlmShape) || !op || op->GetPolygonCount() < 1 || op->GetPointCount() < 1)
    return false;
  bool dirty = ComputePolygonObjectHash(op) != _geometryHash;
  if (const BaseTag* smoothing = op->GetTag(TYPE_TAG_SMOOTHING))
  {
    const UInt32 count = smoothing->GetDirty(DIRTY_ALL);
    if (count != _smoothingDirty)
    {
      _smoothingDirty = count;
      dirty = true;
    }
  }
  if (const BaseTag* uv = op->GetTag(TYPE_TAG_UVW))
  {
    const UInt32 count = uv->GetDirty(DIRTY_ALL);
    if (count != _uvDirty)
    {
      _uvDirty = count;
      dirty = true;
    }
  }
  return dirty;
}

Result<void> PolygonNode::CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent)
{
  (void)scene;
  _object = object;
  _parentNode = std::move(parent);
  if (!_enabled || !object)
    return OK();
  const Matrix mg = object->GetMg();
  // An object scaled to nothing on all three axes gets no mesh. A flat one, with a scale such as
  // (1, 1, 0), is still built.
  if (Length(mg.v1) == 0 && Length(mg.v2) == 0 && Length(mg.v3) == 0)
    return OK();
  Result<void> rebuilt = OK();
  if (_displaced)
  {
    _displaced = false;
    _displacementHash = 0;
    rebuilt = RebuildDisplacedMesh();
  }
  else
  {
    rebuilt = RebuildMesh(object);
  }
  if (!rebuilt)
    return rebuilt;
  // A freshly built shape carries none of the node's settings, so visibility, visibility tag and
  // materials are applied again here, followed by the colours.
  UpdateVisibility(_enabled);
  return SetShapeColors(_vlmShape, _displayColor, _objectColorA, _objectColorB);
}

Result<void> PolygonNode::RebuildMesh(BaseObject* source)
{
  if (_vlmShape && _scene && _scene->_vlmScene)
  {
    if (_isPortal && _scene->GetEnvironment())
    {
      Result<void> detached = _scene->GetEnvironment()->DetachPortal(_vlmShape, *_scene);
      if (!detached)
        return detached;
    }
    // Instances of the old mesh go before it, also when no new mesh follows.
    ForEachInstance([](PolygonNode& instance) { instance.ReleaseInstancesOfSource(); });
    Result<bool> deleted = DeleteShape(_vlmShape);
    if (!deleted)
      return deleted.GetError();
    // The deleted shape was the attached one, so the flag is cleared directly without a detach
    // call.
    _attached = false;
  }
  if (!_renderContext)
    return IllegalStateError(BREVIX_SOURCE_POS, "The node has no render context");
  Result<vlm_shape> mesh = CreateVlmMesh(*_renderContext, AsPolygonObject(source));
  if (!mesh)
    return mesh.GetError();
  _vlmShape = mesh.GetValue();
  // The build can succeed with a null shape. Placement and attaching are then skipped, but the
  // dirty state below is still stored for this source.
  if (_vlmShape)
  {
    if (_isPortal && _scene && _scene->GetEnvironment())
    {
      Result<void> attached = _scene->GetEnvironment()->AttachPortal(_vlmShape, *_scene);
      if (!attached)
        return attached;
    }
    if (SetTransform(source->GetMg()))
    {
      // Attach skips the library call while _attached is set, and the new shape is not in the
      // scene yet.
      _attached = false;
      Result<void> attached = Attach();
      if (!attached)
        return attached;
    }
  }
  StoreDirtyState();
  ForEachInstance([](PolygonNode& instance) { instance.MarkForRebuild(); });
  return OK();
}

Result<void> PolygonNode::ApplyMaterials()
{
  if (!_material || !_vlmShape || !_renderContext)
    return OK();
  // An override replaces the surface alone; the volume material, material ID and displacement
  // below remain the node's own.
  const vlm_material_node surface = _overrideMaterial ? _overrideMaterial : _material;
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(_vlmShape, surface); }));
  GLINTWORK_VLM_CHECK(vlmShapeSetMaterialId(_vlmShape, _materialId));
  GLINTWORK_VLM_CHECK(vlmShapeSetVolumeMaterial(_vlmShape, _volumeMaterial));
  // The subdivision and displacement settings are sent when their key differs from the last one
  // applied, so repeated material updates leave them alone.
  if (_displacementKey != _appliedSubdivisionKey)
  {
    _appliedSubdivisionKey = _displacementKey;
    if (_subdivisionEnabled)
    {
      GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionFactor(_vlmShape, _subdivisionFactor));
      GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionBoundaryInterop(_vlmShape, _boundaryInterop));
      GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionCreaseWeight(_vlmShape, static_cast<vlm_float>(_creaseWeight)));
    }
    else
    {
      GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionFactor(_vlmShape, 0));
      GLINTWORK_VLM_CHECK(vlmShapeSetSubdivisionCreaseWeight(_vlmShape, 0.0f));
    }
    // Cleared first, so a shape whose displacement was removed ends up without any.
    GLINTWORK_VLM_CHECK(vlmShapeSetDisplacementMaterial(_vlmShape, nullptr));
    if (_displacementMaterial)
    {
      GLINTWORK_VLM_CHECK(vlmShapeSetDisplacementMaterial(_vlmShape, _displacementMaterial));
      GLINTWORK_VLM_CHECK(vlmShapeSetDisplacementScale(_vlmShape, static_cast<vlm_float>(_displacementScaleMin),
                                                       static_cast<vlm_float>(_displacementScaleMax)));
    }
  }
  return OK();
}

Result<void> PolygonNode::ApplyFaceMaterials()
{
  Result<void> applied = ApplyMaterials();
  if (!applied)
    return applied;
  // An override covers the whole shape, so the per-face materials are left off while it is set.
  if (_overrideMaterial || !_vlmShape || !_renderContext)
    return OK();
  for (const auto& entry : _faceGroups)
  {
    const FaceGroup& group = entry.second;
    // A group can be without a material, for instance when there were no slots to layer; its
    // polygons then keep the whole-shape material.
    if (!group.material)
      continue;
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 {
      return hxShapeSetMaterialFaces(_vlmShape, group.material, group.polygons.data(), group.polygons.size());
    }));
  }
  return OK();
}

// Makes a library instance of this node's shape, building the mesh first if there is none, and
// records instanceNode so later changes reach it. instanceNode must not be null, because
// ForEachInstance dereferences each entry. Without a usable mesh the result is a null shape, not
// an error, and nothing is recorded.
Result<vlm_shape> PolygonNode::CreateInstance(const std::shared_ptr<PolygonNode>& instanceNode)
{
  const PolygonObject* op = AsPolygonObject(_object);
  if (!_vlmShape && op && op->GetPolygonCount() > 0 && op->GetPointCount() > 0)
  {
    const bool wasEnabled = _enabled;
    // CreateShape leaves a disabled node without a mesh, but instances still need one. The switch
    // is turned on for the build and put back on failure as well as on success.
    _enabled = true;
    Result<void> rebuilt = IsDisplacementChanged() ? RebuildDisplacedMesh() : RebuildMesh(GetObject());
    if (!rebuilt)
    {
      _enabled = wasEnabled;
      return rebuilt.GetError();
    }
    // Back to the node's own switch: a disabled node hides the mesh it built for its instances.
    Result<bool> enabled = SetEnabled(wasEnabled);
    if (!enabled)
      return enabled.GetError();
    Result<void> materials = ApplyFaceMaterials();
    if (!materials)
      return materials.GetError();
    // The stamps from this build are dropped, so the next IsGeometryDirty compares the object
    // against zeros.
    ResetDirtyState();
  }
  if (!_vlmShape || !_renderContext)
    return static_cast<vlm_shape>(nullptr);
  vlm_shape instance = nullptr;
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
    [&]() -> Int32 { return hxContextCreateInstance(_renderContext->GetVlmContext(), _vlmShape, &instance); }));
  GLINTWORK_VLM_CHECK(vlmShapeSetUseParentTransform(instance, 1));
  try
  {
    std::lock_guard<std::mutex> guard(_instanceLock);
    _instanceNodes.push_back(instanceNode);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return instance;
}

void PolygonNode::RemoveInstanceNode(const PolygonNode* instanceNode)
{
  std::lock_guard<std::mutex> guard(_instanceLock);
  // Matches by address and removes one entry. An unknown node leaves the list as it is.
  for (auto it = _instanceNodes.begin(); it != _instanceNodes.end(); ++it)
    if (it->get() == instanceNode)
    {
      _instanceNodes.erase(it);
      return;
    }
}

size_t PolygonNode::GetInstanceNodeCount() const
{
  std::lock_guard<std::mutex> guard(_instanceLock);
  return _instanceNodes.size();
}

Result<void> PolygonNode::SetOverrideMaterial(vlm_material_node material)
{
  _overrideMaterial = material;
  // Setting the whole-shape material clears the face groups' materials: without an override they
  // go on again.
  return ApplyFaceMaterials();
}

bool PolygonNode::IsShadowCatcher() const
{
  if (!_vlmShape)
    return false;
  Int32 flag = 0;
  // A failed query counts as not being a shadow catcher.
  if (vlmShapeGetInfo(_vlmShape, VLM_SHAPE_SHADOW_CATCHER_FLAG, sizeof(flag), &flag, nullptr) != VLM_SUCCESS)
    return false;
  return flag != 0;
}

// A checksum over the material hashes in slot order, so reordering the slots changes the ID. Slots
// without a tag are skipped; if all are skipped, the inverted start value gives 0, the same as for
// an empty list. A tagged slot without a material still contributes, through the hash of a null
// container.
UInt32 PolygonNode::ComputeMaterialId(const std::vector<MaterialSlot>& slots)
{
  if (slots.empty())
    return 0;
  UInt32 crc = 0xFFFFFFFFu;
  for (const MaterialSlot& slot : slots)
  {
    if (!slot.tag)
      continue;
    const BaseMaterial* material = slot.material ? slot.material->GetBaseMaterial() : nullptr;
    const Int64 key = static_cast<Int32>(ComputeContainerHash(material));
    crc = Crc32cUpdateValue(crc, key);
  }
  return ~crc;
}

// Finds the texture tags restricted to a polygon selection and sorts the polygons into groups by
// the set of tags covering them. anyChanged is set to true when the groups were rebuilt and is
// otherwise left as it came in.
Result<void> PolygonNode::UpdateFaceGroups(const std::vector<MaterialSlot>* parentSlots, bool& anyChanged,
                                           bool structureChanged)
{
  const BaseObject* op = GetObject();
  const std::vector<MaterialSlot>* list = &_textureTagMaterials;
  // The node's own slots come first. If there are none, a node with a texture tag uses the scene's
  // root slots when available, and otherwise the parent's slots are taken; that pointer may be
  // null, which leaves no records.
  if (list->empty())
  {
    const std::vector<MaterialSlot>* root = _scene ? _scene->GetRootMaterialSlots() : nullptr;
    list = HasTextureTag() && root ? root : parentSlots;
  }
  size_t count = 0;
  bool changed = false;
  if (list && op)
  {
    for (size_t i = 0; i < list->size(); ++i)
    {
      const BaseTag* textureTag = (*list)[i].tag;
      if (!textureTag)
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition textureTag not fulfilled. ");
      // A displaced mesh has the polygons of the displaced copy: its selections count.
      const std::vector<std::shared_ptr<BaseTag>>& tags = _displacedSelections.empty() ? op->GetTags() : _displacedSelections;
      if (!HasSelectionTag(tags))
        continue;
      const String restriction = textureTag->GetData().GetString(TEXTURE_RESTRICTION);
      if (restriction.empty())
        continue;
      BaseTag* selection = FindSelectionTag(tags, restriction);
      if (!selection)
        continue;
      try
      {
        // Records are kept between calls and matched by position: the count-th restricted tag is
        // compared with the count-th record. A new record starts with counter 0, and the
        // comparison below fills in the real one.
        if (count == _selectionRecords.size())
        {
          _selectionRecords.push_back(SelectionRecord{selection, 0, static_cast<Int32>(i)});
          changed = true;
        }
      }
      catch (const std::bad_alloc&)
      {
        return OutOfMemoryError(BREVIX_SOURCE_POS);
      }
      SelectionRecord& record = _selectionRecords[count];
      const UInt32 dirty = selection->GetDirty(DIRTY_ALL);
      if (record.selection != selection || record.dirty != dirty || structureChanged)
      {
        record = SelectionRecord{selection, dirty, static_cast<Int32>(i)};
        changed = true;
      }
      ++count;
    }
  }
  // Fewer matches than last time also count as a change. With three old records and two matches,
  // the third is cut off and the groups are rebuilt.
  const bool dropped = _selectionRecords.size() > count;
  _selectionRecords.resize(count);
  if (!dropped && !changed)
    return OK();

  try
  {
    _polygonTags.clear();
    const PolygonObject* polygons = AsPolygonObject(_object);
    // Must describe the same mesh as the selections: the displaced copy has its own polygon count,
    // and the indices are checked against it below.
    const Int32 polygonCount = !_displacedSelections.empty() ? static_cast<Int32>(_displacedPolygonCount)
                               : polygons                    ? polygons->GetPolygonCount()
                                                             : 0;
    for (const SelectionRecord& record : _selectionRecords)
      for (const Int32 index : record.selection->GetSelection().GetIndices())
        if (index >= 0 && index < polygonCount)
          SetBit(_polygonTags[static_cast<UInt32>(index)], record.position);
    _faceGroups.clear();
    for (const auto& [polygon, bits] : _polygonTags)
    {
      // Polygons with the same tag set share a group and so one material. If polygons 4 and 9 are
      // both in the selections of slots 0 and 2, both have the bits 5 and form one group holding 4
      // and 9.
      FaceGroup& group = _faceGroups[bits];
      group.key = bits;
      group.polygons.push_back(static_cast<Int32>(polygon));
    }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  anyChanged = true;
  return OK();
}

Result<void> PolygonNode::CollectTextureTagMaterials(SceneTranslationInfo& scene,
                                                     const std::vector<MaterialSlot>* parentSlots,
                                                     std::vector<Char>& perTag, bool& anyChanged,
                                                     bool& structureChanged)
{
  // The base call gets no parent slots; they are used just for the face groups below.
  Result<void> collected = BaseNode::CollectTextureTagMaterials(scene, nullptr, perTag, anyChanged, structureChanged);
  if (!collected)
    return collected;
  return UpdateFaceGroups(parentSlots, anyChanged, structureChanged);
}

Result<void> PolygonNode::ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed)
{
  Result<void> resolved = BaseNode::ResolveMaterial(scene, parent, changed);
  // Groups keep their materials unless the base reports a change. When they do get new ones, the
  // last step puts them on the shape.
  if (!resolved || !changed)
    return resolved;
  Result<void> groups = CreateFaceGroupMaterials(scene, parent);
  if (!groups)
    return groups;
  return ApplyFaceMaterials();
}

Result<void> PolygonNode::CreateFaceGroupMaterials(SceneTranslationInfo& scene, BaseNode* parent)
{
  const bool own = HasTextureTag() || !parent;
  const std::vector<MaterialSlot>& slots = own ? _textureTagMaterials : parent->GetTextureTagMaterials();
  const std::vector<UInt64>& unrestricted = own ? _unrestrictedTags : parent->GetUnrestrictedTags();
  for (auto& [key, group] : _faceGroups)
  {
    group.material = nullptr;
    // Also protects slots.size() - 1 below, which would wrap around for an empty list.
    if (slots.empty() || !_renderContext)
      continue;
    std::vector<UInt64> mask;
    try
    {
      // A group shows the tags that apply everywhere plus its own restricted ones. With
      // unrestricted bits 2 and key 5 the mask is 7, so slots 0, 1 and 2 are layered. The mask is
      // widened first because the key may have more words.
      mask = unrestricted;
      if (mask.size() < key.size())
        mask.resize(key.size(), 0);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    for (size_t i = 0; i < key.size(); ++i)
      mask[i] |= key[i];
    Result<vlm_material_node> layered =
      BuildLayeredMaterial(*_renderContext, scene, _releasePool, _layerCache, slots, mask, slots.size() - 1);
    if (!layered)
      return layered.GetError();
    group.material = layered.GetValue();
  }
  _materialId = ComputeMaterialId(slots);
  return OK();
}

}  // namespace brevix::glintwork
