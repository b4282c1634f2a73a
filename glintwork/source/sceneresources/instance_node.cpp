/*
 * Shows the hierarchy that a host instance object refers to as library instances of shapes other
 * nodes own. UpdateInstances decides whether the old instances can stay, then BuildInstances walks
 * the source through caches, children and nested links, keeping one entry per visited object that
 * has a node. An entry holds a main shape and, for multi-instances, one extra shape per host
 * matrix. The walk marks the entries it reaches and UpdateInstances then releases the rest. Change
 * flags kept on the node tell the walk which properties to write again; they are cleared when
 * UpdateInstances returns, whatever the outcome.
 */
#include "sceneresources/instance_node.h"

#include "core/hash.h"
#include "core/renderstatus.h"
#include "sceneresources/creationhelpers.h"
#include "sceneresources/vectormath.h"
#include "utility.h"

#include <hostsim/render.h>

#include <algorithm>
#include <new>
#include <optional>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 INSTANCE_LINK_PARAM = 1001;
constexpr Int32 INSTANCE_RENDER_PARAM = 1002;

bool IsInstanceObject(const BaseObject* object) { return object && object->GetType() == TYPE_INSTANCE; }

// An instance object whose link the walk may follow: rendering switched on and not hidden by bit 9.
bool RendersInstances(const BaseObject* object)
{
  return object->GetData().GetBool(INSTANCE_RENDER_PARAM, false) && !(object->GetInfo() & OBJECT_INFO_BIT_9);
}

// The object's render mode against the mode handed down: `state` takes the result; true when the
// object shows.
bool CheckRenderMode(const BaseObject* object, Int32& state)
{
  // Mode 2 takes over the mode handed down, and 1 hides. Under a parent in mode 1, a child in mode
  // 2 is hidden too, while a child in mode 0 shows if it is enabled and hands 0 to its own
  // children.
  Int32 mode = object->GetRenderMode();
  if (mode == 2)
    mode = state;
  if (mode == 1)
  {
    state = 1;
    return false;
  }
  state = mode;
  return object->GetEnabled();
}

// May answer null, so callers test the table, and also the function pointers in it, before calling
// through them.
const MultiInstanceLibrary* MultiInstanceLib()
{
  return static_cast<const MultiInstanceLibrary*>(
    CheckLibrary(MULTI_INSTANCE_LIBRARY_ID, static_cast<Int32>(sizeof(MultiInstanceLibrary))));
}
}  // namespace

// Order matters: each axis and the offset enter with different weights, so swapping two axes gives
// a different sum. The walk keeps only this value per entry, not the matrix, to decide whether
// transforms must be written again.
UInt64 InstanceTransformHash(const Matrix& m)
{
  const UInt64 a = VectorHash(m.v1) * 0x92CB1C7477AC7FB1ull + VectorHash(m.v2) * 0xBF58476D1CE4E5B9ull +
                   VectorHash(m.v3) + 0xBF58476D1CE4E5BAull;
  return VectorHash(m.off) + 1 + a * 0xBF58476D1CE4E5B9ull;
}

InstanceNode::InstanceNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene)
  : PolygonNode(context, object, scene, true)
{
}

InstanceNode::~InstanceNode() = default;

bool InstanceNode::IsMultiInstance(const BaseObject* object)
{
  const MultiInstanceLibrary* lib = MultiInstanceLib();
  return object && lib && lib->IsMultiInstance && lib->IsMultiInstance(object);
}

Result<InstanceNode::MultiInstanceData> InstanceNode::ReadMultiInstanceData(const BaseObject* object,
                                                                          const BaseDocument* doc)
{
  MultiInstanceData data;
  const MultiInstanceLibrary* lib = MultiInstanceLib();
  // IsMultiInstance fails when the library is missing, so the table is known to exist once this
  // test is passed. Other objects get empty data, not an error.
  if (!IsMultiInstance(object) || !lib->GetCount)
    return data;
  data.count = std::max<Int64>(lib->GetCount(object, doc), 0);
  try
  {
    // The host's count and its arrays may disagree: only entries that exist are read.
    Int64 length = 0;
    const Matrix* matrices = lib->GetMatrices ? lib->GetMatrices(object, &length) : nullptr;
    // With a host count of 5, an array of 8 matrices is cut to 5 and an array of 3 gives 3. The
    // length of matrices, not count, is what the rest of the node goes by.
    if (matrices)
      data.matrices.assign(matrices, matrices + std::clamp<Int64>(length, 0, data.count));
    length = 0;
    const Vec3* colors = lib->GetColors ? lib->GetColors(object, &length) : nullptr;
    // Colours are cut on their own and may be fewer than the matrices; the walk fills the gap with
    // the scene's default colour.
    if (colors)
      data.colors.assign(colors, colors + std::clamp<Int64>(length, 0, data.count));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return data;
}

// An ordinary instance object counts as one. A multi-instance counts the matrices that can be
// read, and a failed read counts as 0.
Int64 InstanceNode::CountInstances() const
{
  const BaseObject* object = GetObject();
  if (!object)
    return 0;
  if (!IsMultiInstance(object))
    return 1;
  Result<MultiInstanceData> data = ReadMultiInstanceData(object, object->GetDocument());
  return data ? static_cast<Int64>(data.GetValue().matrices.size()) : 0;
}

// Resources are keyed by the container hash of their host object. The result is borrowed from the
// scene's map, and is null for an unknown object or a resource that is not a BaseNode.
BaseNode* InstanceNode::FindNode(const BaseList2D* object) const
{
  if (!object || !_scene)
    return nullptr;
  auto it = _scene->_resources.find(ComputeContainerHash(object));
  return it == _scene->_resources.end() ? nullptr : dynamic_cast<BaseNode*>(it->second.get());
}

Vec3 InstanceNode::ConvertColor(const Vec3& color) const
{
  return _scene ? _scene->_conversionSettings.ConvertColor(color) : color;
}

Result<void> InstanceNode::ReleaseResources()
{
  // Both steps run even if the first fails, so an error in the polygon node does not leave the
  // instances behind. The first error is the one returned.
  Result<void> released = PolygonNode::ReleaseResources();
  Result<bool> instances = ReleaseAllInstances();
  if (!released)
    return released;
  if (!instances)
    return instances.GetError();
  return OK();
}

Result<bool> InstanceNode::SetVisibilityTag(BaseTag* tag)
{
  Result<bool> changed = BaseNode::SetVisibilityTag(tag);
  if (!changed)
    return changed;
  // Remembered for the next UpdateInstances, whose walk then applies the visibility tags to
  // existing shapes again.
  _visibilityChanged = changed.GetValue();
  return changed;
}

Result<void> InstanceNode::SetMotion(const VolumeData* motion, Int32 index, MotionSource source)
{
  if (!motion || source != MotionSource::OBJECT)
    return OK();
  // The instance object's own motion goes to the main shapes and the extras alike. An object
  // without a record at index 0 leaves them as they are.
  const RenderObject* renderObject = motion->GetObject(index);
  const MotionRecord* record = renderObject ? VolumeData::GetMotion(renderObject->motion, 0) : nullptr;
  if (!record)
    return OK();
  // The first failure ends the update; motion blur is an embellishment, so it is not reported.
  for (auto& [key, entry] : _entries)
  {
    if (!UpdateShapeMotion(entry.main, record))
      return OK();
    for (vlm_shape extra : entry.extras)
      if (!UpdateShapeMotion(extra, record))
        return OK();
  }
  return OK();
}

void InstanceNode::ReleaseInstancesOfSource()
{
  (void)ReleaseAllInstances();
  MarkForRebuild();
}

Result<void> InstanceNode::ReleaseEntry(Entry& entry)
{
  std::optional<Error> failure;
  // Clears the handle only once the shape is deleted, and lowers the count only when DeleteShape
  // says it deleted something. A failure does not stop the remaining shapes from being tried; the
  // first one is kept for the end.
  auto remove = [&](vlm_shape& shape) {
    if (!shape)
      return;
    Result<bool> deleted = DeleteShape(shape);
    if (!deleted)
    {
      if (!failure)
        failure = deleted.GetError();
      return;
    }
    if (deleted.GetValue())
      --_instanceCount;
    shape = nullptr;
  };
  // Noted before the handle is cleared, because only an entry that had a main shape goes on to
  // deregister this node from its polygon source. The source is held weakly and may already be
  // gone.
  const bool hadMain = entry.main != nullptr;
  remove(entry.main);
  for (vlm_shape& extra : entry.extras)
    remove(extra);
  entry.extras.clear();
  if (hadMain)
    if (std::shared_ptr<BaseNode> source = entry.source.lock())
      if (source->IsType(SCENERESOURCE_TYPE::POLYGON))
        static_cast<PolygonNode&>(*source).RemoveInstanceNode(this);
  if (failure)
    return *failure;
  return OK();
}

Result<bool> InstanceNode::ReleaseAllInstances()
{
  std::optional<Error> failure;
  const bool had = !_entries.empty();
  for (auto& [key, entry] : _entries)
  {
    Result<void> released = ReleaseEntry(entry);
    if (!released && !failure)
      failure = released.GetError();
  }
  _entries.clear();
  _instanceCount = 0;
  if (failure)
    return *failure;
  // True when there were entries to drop, which UpdateInstances passes on as a change of the
  // scene.
  return had;
}

void InstanceNode::ReportProgress(const Walk& walk)
{
  if (walk.total == 0 || !walk.done || !_scene)
    return;
  // The counter is shared through a pointer by all copies of the walk, so it runs on across
  // recursion. With 3 of 12 done, 25 is shown; the clamp holds it at 100 if more steps are
  // reported than were counted.
  ++*walk.done;
  const Float64 ratio = static_cast<Float64>(*walk.done) / static_cast<Float64>(walk.total);
  _scene->ShowProgress(RENDER_STATE_LOADING, std::clamp(ratio, 0.0, 1.0) * 100.0);
}

Result<vlm_shape> InstanceNode::CreateExtra(vlm_shape shape)
{
  vlm_shape extra = nullptr;
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
    [&]() -> Int32 { return hxContextCreateInstance(_renderContext->GetVlmContext(), shape, &extra); }));
  const Int32 attached = hxSceneAttachShape(_scene->_vlmScene, extra);
  if (attached != VLM_SUCCESS)
  {
    // An instance that could not be attached is deleted here, as its handle is not handed to the
    // caller on this path.
    hxObjectDelete(extra);
    GLINTWORK_VLM_CHECK(attached);
  }
  ++_instanceCount;
  GLINTWORK_VLM_CHECK(hxShapeSetUseParentTransform(extra, 1));
  return extra;
}

Result<void> InstanceNode::MakeExtras(Entry& entry, vlm_shape shape, size_t count, const Walk& walk)
{
  try
  {
    // Reserving first means push_back cannot run out of memory after a library instance has been
    // made, which would lose its handle.
    entry.extras.reserve(count);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // Counts from what is already there, so it serves both a new entry and a grown one: with 3
  // extras and a count of 5, two are made.
  while (entry.extras.size() < count)
  {
    Result<vlm_shape> extra = CreateExtra(shape);
    if (!extra)
      return extra.GetError();
    entry.extras.push_back(extra.GetValue());
    ReportProgress(walk);
  }
  return OK();
}

Result<bool> InstanceNode::UpdateInstances(const std::shared_ptr<BaseNode>& source, bool progress, Int64& done,
                                           Int64 total)
{
  // A destructor does the clearing so that each return below, including errors, ends with the
  // flags down.
  struct ClearFlags
  {
    InstanceNode& node;
    ~ClearFlags() { node._visibilityChanged = node._colorsChanged = node._forceTransform = false; }
  } clearFlags{*this};

  BaseObject* object = GetObject();
  if (!source || !object || !object->GetData().GetBool(INSTANCE_RENDER_PARAM, false) ||
      (object->GetInfo() & OBJECT_INFO_BIT_9))
  {
    Result<bool> released = ReleaseAllInstances();
    _sourceNode.reset();
    return released;
  }
  bool changed = false;
  // An expired source locks to null and so differs from any source passed in, which also forces
  // the rebuild.
  if (source != _sourceNode.lock())
  {
    _rebuild = true;
    changed = true;
  }
  _sourceNode = source;

  // A reference to the instance object or one of its ancestors would contain itself.
  const BaseObject* sourceObject = source->GetObject();
  // Climbs through parents and, where there is none, through the object whose cache this one
  // belongs to, so a reference from inside generated objects is caught as well.
  for (const BaseObject* p = object; p; p = p->GetUp() ? p->GetUp() : p->GetCacheParent())
    if (p == sourceObject)
    {
      Result<bool> released = ReleaseAllInstances();
      if (!released)
        return released.GetError();
      return changed || released.GetValue();
    }
  if (!sourceObject || source.get() == this)
    return changed;

  if (IsMultiInstance(object))
  {
    // The host arrays are read again only when the object's matrix or data changed, or when
    // everything is rebuilt anyway.
    const UInt32 dirty = object->GetDirty(DIRTY_MATRIX | DIRTY_DATA);
    if (dirty != _multiInstanceDirty || _rebuild)
    {
      _multiInstanceDirty = dirty;
      Result<MultiInstanceData> data = ReadMultiInstanceData(object, object->GetDocument());
      if (!data)
        return data.GetError();
      _multiInstance = std::move(data.GetValue());
      const Int64 count = static_cast<Int64>(_multiInstance.matrices.size());
      // With an equal count the walk would see no difference, since the entry hashes do not cover
      // the host matrices; the flag makes it write them. A changed count is noticed in the walk by
      // comparing it with the number of extras.
      if (count == _multiInstanceCount)
        _forceTransform = true;
      else
        _multiInstanceCount = count;
      if (count == 0)
        _rebuild = true;
    }
  }
  else
  {
    // An object that is no longer a multi-instance has its extras removed by the walk, because
    // their number then differs from 0.
    _multiInstance = MultiInstanceData{};
    _multiInstanceCount = 0;
  }

  if (_rebuild)
  {
    Result<bool> released = ReleaseAllInstances();
    if (!released)
      return released.GetError();
    // Lowered only after the release succeeded, so that a failed one is tried again in the next
    // update.
    _rebuild = false;
  }

  Walk walk;
  _visitCounter = 0;
  walk.total = total;
  walk.done = &done;
  _hasColorSource = FindColorTagData(object) != nullptr;
  if (_hasColorSource)
    (void)UpdateColor(object);
  // A colour tag on the instance object wins for the whole walk. Without one, the source object
  // supplies the colours until a tagged object further down takes over.
  walk.colorObject = _hasColorSource ? object : source->GetObject();
  walk.parentNode = source;
  walk.inheritedMaterial = _material;
  walk.renderMode = object->GetRenderMode();
  walk.colorFixed = _hasColorSource;
  walk.links.push_back(object);
  Result<void> built = BuildInstances(source->GetObject(), walk, changed);
  if (!built)
    return built.GetError();

  changed = changed || _colorsChanged || _visibilityChanged;
  // Entries the walk marked are kept and unmarked for the next update. Those left unmarked belong
  // to objects that vanished or moved in the visiting order, and their shapes are released.
  for (auto it = _entries.begin(); it != _entries.end();)
  {
    if (it->second.used)
    {
      it->second.used = false;
      ++it;
      continue;
    }
    Result<void> released = ReleaseEntry(it->second);
    if (!released)
      return released.GetError();
    it = _entries.erase(it);
    changed = true;
  }
  if ((progress || changed) && _multiInstanceCount == 0)
    ReportProgress(walk);
  return changed;
}

// The walk state is passed by value, so the matrix, render mode, material and colour object set at
// one level reach its descendants but not its siblings. Only the progress counter and the changed
// flag are shared.
Result<void> InstanceNode::BuildInstances(BaseObject* h, Walk walk, bool& changed)
{
  if (!h)
    return OK();
  // Adding the visit number keeps apart several visits to one object: a hash of 100 met as third
  // and seventh gives 102 and 106. It also ties keys to the visiting order, so an object inserted
  // early gives those after it new entries.
  const UInt32 key = ComputeContainerHash(h) + _visitCounter;
  ++_visitCounter;

  // An object without a node, such as a plain group, gets no entry, but its matrix, mode and
  // colours still count for what lies below it.
  BaseNode* hNode = FindNode(h);
  Entry* entry = nullptr;
  auto found = _entries.find(key);
  if (found != _entries.end())
    entry = &found->second;
  else if (hNode)
  {
    try
    {
      Entry fresh;
      auto it = _scene->_resources.find(ComputeContainerHash(h));
      fresh.source = std::dynamic_pointer_cast<BaseNode>(it->second);
      _entries.emplace(key, std::move(fresh));
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    found = _entries.find(key);
    if (found == _entries.end())
      return IllegalStateError(BREVIX_SOURCE_POS, "Critical: Referenced instance does not exist! Early out!");
    entry = &found->second;
  }

  // CheckRenderMode has to come first, because it also updates the mode handed to the descendants;
  // after a false operand it would be skipped.
  bool visible = CheckRenderMode(h, walk.renderMode) && (!hNode || hNode->IsEnabled());
  // The source's own matrix is left out, so the source appears where the instance object is; the
  // same goes for an object reached directly from an instance object. If a group at x=10 has a
  // child at x=5 and the instance stands at x=100, the child lands at 105.
  if (!walk.root && !IsInstanceObject(walk.previous))
    walk.accumulated = walk.accumulated * h->GetMl();
  // Only a matrix with three zero axes hides the object; one flattened along one or two axes still
  // shows.
  if (Length(walk.accumulated.v1) == 0 && Length(walk.accumulated.v2) == 0 && Length(walk.accumulated.v3) == 0)
    visible = false;
  if (FindColorTagData(h) && !walk.colorFixed)
    walk.colorObject = h;

  if (entry)
  {
    bool visibilityChanged = false;
    entry->used = true;
    if (visible != entry->visible)
    {
      entry->visible = visible;
      changed = true;
      visibilityChanged = true;
    }
    bool madeExtras = false;
    // The main shape is made when the object is first visible, so hidden objects take no library
    // instance. If the polygon node has no shape to give, the next update asks again.
    if (visible && !entry->main && hNode &&
        (hNode->IsType(SCENERESOURCE_TYPE::POLYGON) || hNode->IsType(SCENERESOURCE_TYPE::IMPLICIT)))
    {
      auto* polygon = static_cast<PolygonNode*>(hNode);
      Result<vlm_shape> made = polygon->CreateInstance(shared_from_this());
      if (!made)
        return made.GetError();
      if (vlm_shape instance = made.GetValue())
      {
        entry->main = instance;
        entry->source = std::dynamic_pointer_cast<BaseNode>(_scene->_resources[ComputeContainerHash(h)]);
        GLINTWORK_VLM_CHECK(
          _renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneAttachShape(_scene->_vlmScene, instance); }));
        GLINTWORK_VLM_CHECK(vlmShapeSetUseParentTransform(instance, 1));
        ++_instanceCount;
        // Extras are instances of the source's own shape, not of the main instance. An ordinary
        // instance has no matrices and therefore gets none.
        if (vlm_shape shape = polygon->GetShape())
        {
          Result<void> extras = MakeExtras(*entry, shape, _multiInstance.matrices.size(), walk);
          if (!extras)
            return extras;
          madeExtras = !entry->extras.empty();
        }
        // These flags live on the node, so entries visited later in this walk write their colours
        // and tags again too. The zeroed hash makes the transform step below place the new shapes.
        _colorsChanged = _visibilityChanged = true;
        entry->transformHash = 0;
        visibilityChanged = true;
      }
    }
    else if (entry->main && entry->extras.size() != _multiInstance.matrices.size())
    {
      // The number of host matrices changed. Going from 10 to 7 deletes the last three extras and
      // going from 7 to 10 appends three; either way visibility, material, colours and transforms
      // are marked to be written again.
      visibilityChanged = true;
      entry->material = nullptr;
      entry->materialApplied = false;
      _visibilityChanged = _colorsChanged = _forceTransform = true;
      auto* polygon = dynamic_cast<PolygonNode*>(entry->source.lock().get());
      if (entry->extras.size() < _multiInstance.matrices.size() && polygon && polygon->GetShape())
      {
        Result<void> extras = MakeExtras(*entry, polygon->GetShape(), _multiInstance.matrices.size(), walk);
        if (!extras)
          return extras;
        madeExtras = true;
      }
      while (entry->extras.size() > _multiInstance.matrices.size())
      {
        Result<bool> deleted = DeleteShape(entry->extras.back());
        if (!deleted)
          return deleted.GetError();
        --_instanceCount;
        entry->extras.pop_back();
      }
    }

    const bool hasExtras = !_multiInstance.matrices.empty();
    // With extras present the main shape stays hidden and only the extras are drawn, which is why
    // a change in their number also counts as a visibility change.
    if (visibilityChanged && entry->main)
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
        [&]() -> Int32 { return vlmShapeSetVisibility(entry->main, visible && !hasExtras ? 1 : 0); }));

    // Material: the inherited one where the source takes its parent's, else the source's own.
    std::shared_ptr<BaseNode> source = entry->source.lock();
    bool applyMaterial = false;
    vlm_material_node material = nullptr;
    if (source)
    {
      if (source->InheritsMaterial() || !source->HasTextureTagInCacheParents())
      {
        material = walk.inheritedMaterial ? walk.inheritedMaterial : source->GetMaterial();
        if (material != entry->material || !entry->materialApplied)
        {
          entry->material = material;
          applyMaterial = true;
        }
      }
      else
      {
        material = source->GetMaterial();
        if (material != entry->material)
        {
          entry->material = material;
          // The source's own material is written only over one that this node gave the shape
          // earlier; otherwise just the handle is remembered.
          if (entry->materialApplied && entry->main)
            GLINTWORK_VLM_CHECK(
              _renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(entry->main, material); }));
        }
      }
    }

    if (_colorsChanged && entry->main)
    {
      // Display colour and colours A and B of the colour object, from its colour-tag data.
      Vec3 display;
      // A colour object without a display colour gets the scene's default one, while A and B start
      // out white.
      display = ReadObjectDisplayColor(walk.colorObject, display) ? ConvertColor(display) : _scene->_defaultColor;
      Vec3 a{{1, 1, 1}}, b{{1, 1, 1}};
      ReadTagColors(FindColorTagData(walk.colorObject), walk.colorObject, a, b);
      Result<void> colors = SetShapeColors(entry->main, display, ConvertColor(a), ConvertColor(b));
      if (!colors)
        return colors;
    }
    if (applyMaterial && entry->main)
    {
      GLINTWORK_VLM_CHECK(
        _renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(entry->main, material); }));
      GLINTWORK_VLM_CHECK(vlmShapeSetUseParentTransform(entry->main, 0));
      entry->materialApplied = true;
      UInt32 materialId = 0;
      // Texture tags on the instance object decide the id before the source's; with neither, it is
      // 0.
      if (HasTextureTag())
        materialId = ComputeMaterialId(_textureTagMaterials);
      else if (auto* polygon = dynamic_cast<PolygonNode*>(source.get()))
        materialId = polygon->GetMaterialId();
      GLINTWORK_VLM_CHECK(vlmShapeSetMaterialId(entry->main, materialId));
    }
    // The tag found through the node the walk was linked from goes before the instance object's
    // own.
    const BaseTag* visibilityTag = walk.parentNode ? walk.parentNode->GetVisibilityTagOfCacheParent() : nullptr;
    if (!visibilityTag)
      visibilityTag = _visibilityTag;
    if (_visibilityChanged && entry->main)
    {
      Result<void> tagged = ApplyVisibilityTag(entry->main, visibilityTag);
      if (!tagged)
        return tagged;
    }
    if (visibilityChanged || applyMaterial || _visibilityChanged || _colorsChanged)
      for (size_t j = 0; j < entry->extras.size(); ++j)
      {
        vlm_shape extra = entry->extras[j];
        if (visibilityChanged)
          GLINTWORK_VLM_CHECK(
            _renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetVisibility(extra, visible ? 1 : 0); }));
        if (applyMaterial)
        {
          GLINTWORK_VLM_CHECK(
            _renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(extra, material); }));
          const bool useParent = !HasTextureTag() && source && !source->InheritsMaterial();
          GLINTWORK_VLM_CHECK(vlmShapeSetUseParentTransform(extra, useParent ? 1 : 0));
          entry->materialApplied = true;
        }
        if (_visibilityChanged)
        {
          Result<void> tagged = ApplyVisibilityTag(extra, visibilityTag);
          if (!tagged)
            return tagged;
        }
        if (_colorsChanged)
        {
          // Each extra has its own colours: the first two slots take the host's colour for its
          // index, the third the indexed colour from the instance object's tag data.
          const Vec3 c1 = j < _multiInstance.colors.size() ? ConvertColor(_multiInstance.colors[j]) : _scene->_defaultColor;
          const BaseObject* instanceObject = GetObject();
          const Vec3 c2 = ConvertColor(
            ReadIndexedColor(FindColorTagData(instanceObject), instanceObject, true, static_cast<Int32>(j)));
          const auto packed1 = static_cast<vlm_float>(PackColor(c1));
          const auto packed2 = static_cast<vlm_float>(PackColor(c2));
          GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
            [&]() -> Int32 { return vlmShapeSetColor(extra, packed1, packed1, packed2); }));
        }
        // MakeExtras has already reported each extra it made, so they are not counted twice.
        if (!madeExtras)
          ReportProgress(walk);
      }

    const BaseObject* object = GetObject();
    const Matrix m = object ? object->GetMg() * walk.accumulated : walk.accumulated;
    const UInt64 hash = InstanceTransformHash(m);
    // The hash covers only the main shape's matrix. Changes confined to the host matrices come
    // through _forceTransform.
    if (hash != entry->transformHash || _forceTransform)
    {
      entry->transformHash = hash;
      changed = true;
      if (entry->main && object)
      {
        const Float64 s = _scene->GetUnitScale();
        const std::array<vlm_float, 16> values = ToVlmTransform(m, s);
        GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
          [&]() -> Int32 { return vlmShapeSetTransform(entry->main, 0, values.data()); }));
        for (size_t j = 0; j < entry->extras.size() && j < _multiInstance.matrices.size(); ++j)
        {
          // The instance object's matrix is not applied here; the host matrices are used as they
          // come. One at x=50 with a child at x=5 puts the extra at 55, before unit scaling.
          const std::array<vlm_float, 16> extra = ToVlmTransform(_multiInstance.matrices[j] * walk.accumulated, s);
          GLINTWORK_VLM_CHECK(vlmShapeSetTransform(entry->extras[j], 0, extra.data()));
        }
      }
    }
  }

  // Down the hierarchy: caches, children, then what a nested instance object links.
  Walk next = walk;
  next.previous = h;
  next.root = false;
  // A deform cache replaces the ordinary cache, even when it is skipped for not being a polygon
  // object or for carrying bit 9.
  if (BaseObject* deformed = h->GetDeformCache())
  {
    if (deformed->GetType() == TYPE_POLYGON && !(deformed->GetInfo() & OBJECT_INFO_BIT_9))
    {
      Result<void> r = BuildInstances(deformed, next, changed);
      if (!r)
        return r;
    }
  }
  else if (BaseObject* cache = h->GetCache())
  {
    Result<void> r = BuildInstances(cache, next, changed);
    if (!r)
      return r;
  }
  for (const std::shared_ptr<BaseObject>& child : h->GetChildren())
  {
    Result<void> r = BuildInstances(child.get(), next, changed);
    if (!r)
      return r;
  }
  // In mode 0 the link is followed even if this object does not show, in mode 2 only if it does,
  // and in mode 1 not at all.
  if (IsInstanceObject(h) && RendersInstances(h) && (h->GetRenderMode() == 0 || (h->GetRenderMode() != 1 && visible)))
  {
    BaseDocument* doc = _scene->_conversionSettings.document;
    auto linked = std::dynamic_pointer_cast<BaseObject>(h->GetData().GetLink(INSTANCE_LINK_PARAM));
    // A link back to an instance object the walk came through would never end.
    if (linked && (!doc || linked->GetDocument() == doc) &&
        std::find(next.links.begin(), next.links.end(), h) == next.links.end())
    {
      // What is linked takes its inherited material from this nested instance object, in place of
      // the outer one.
      if (BaseNode* own = FindNode(h))
        next.inheritedMaterial = own->GetMaterial();
      auto it = _scene->_resources.find(ComputeContainerHash(linked.get()));
      if (it != _scene->_resources.end())
        next.parentNode = std::dynamic_pointer_cast<BaseNode>(it->second);
      // The colour object chosen so far is frozen, so that tags inside the linked hierarchy do not
      // override this one.
      if (FindColorTagData(h))
        next.colorFixed = true;
      // Recorded before descending. If C lies inside B and links to B, the walk enters B once more
      // through C, meets C again and stops there.
      next.links.push_back(h);
      Result<void> r = BuildInstances(linked.get(), next, changed);
      if (!r)
        return r;
    }
  }
  return OK();
}

}  // namespace brevix::glintwork
