// Texture-tag materials of the scene nodes: material slots, the scene's material cache shared by tag
// key, the node's resolved materials and the projections that follow the object.
#include "nodematerial/ids.h"
#include "core/hash.h"
#include "nodematerial/node_material.h"
#include "sceneresources/base_node.h"
#include "sceneresources/classicmaterial.h"
#include "sceneresources/materialbase.h"
#include "utility.h"

#include <new>

namespace brevix::glintwork
{

namespace
{
// The object's global matrix with offset and axes scaled by the scene's unit scale; the identity for
// anything that is not an object.
Matrix ProjectionMatrix(const BaseObject* object, const SceneTranslationInfo& scene)
{
  // A null object comes from BaseNode::GetObject for a node that is not tied to an object;
  // projections are then built without any placement.
  if (!object)
    return Matrix{};
  Matrix m = object->GetMg();
  const Float64 s = scene.GetUnitScale();
  // Offset and axes are scaled alike, so lengths and position change units together. With a unit
  // scale of 0.01, an offset of (100, 0, 0) becomes (1, 0, 0) and an axis of length 1 becomes 0.01
  // long.
  for (Vec3* v : {&m.off, &m.v1, &m.v2, &m.v3})
    for (int i = 0; i < 3; ++i)
      (*v)[i] *= s;
  return m;
}

bool FollowsObject(Int32 projection)
{
  // Values 4 and 8 are missing because UpdateViewProjections handles them, and 6, the default used
  // when the tag holds no projection, is refreshed by neither pass. A value added here must stay
  // out of the other method, which would overwrite the object's matrix with the identity.
  return projection == 0 || projection == 1 || projection == 2 || projection == 3 || projection == 5 || projection == 7;
}

// Serves the debug messages, so that a slot whose material has no host material can still be
// logged.
String NameOf(const BaseList2D* node) { return node ? node->GetName() : String("nullptr"); }
}  // namespace

Result<std::shared_ptr<MaterialBase>> CreateSceneMaterial(SceneEditContext* context, BaseMaterial* material,
                                                          SceneTranslationInfo& scene)
{
  // Both checks come before any allocation, so a null or foreign material costs nothing and the
  // caller gets an error it can log before skipping the tag.
  if (!material)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition baseMaterial not fulfilled. ");
  if (material->GetType() != TYPE_MATERIAL)
    return Error(ErrorKind::UNKNOWN, "Custom Material type, which is not supported by Lumetra", BREVIX_SOURCE_POS);
  try
  {
    // Both tests are needed: a material may report a graph in the node space whose handle turns
    // out invalid, and such a material takes the classic path below.
    if (material->HasNodeGraph(ids::NODESPACE) && GetMaterialNodeGraph(*material, ids::NODESPACE).IsValid())
    {
      auto node = std::make_shared<NodeMaterial>(context, material, &scene);
      // A node material is usable only after Initialize has succeeded. On failure the shared
      // pointer destroys the half-built object and just the error leaves the function.
      Result<void> initialized = node->Initialize();
      if (!initialized)
        return initialized.GetError();
      return std::shared_ptr<MaterialBase>(std::move(node));
    }
    return std::shared_ptr<MaterialBase>(std::make_shared<LegacyMaterial>(context, material, &scene));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
}

Result<void> BaseNode::UpdateTextureTags(SceneTranslationInfo& scene, BaseNode* parent, bool& anyChanged,
                                         bool& structureChanged)
{
  // The per-slot flags are needed by the signature of the collecting step but not here, so they
  // end with this call; the two summary flags carry the result to the caller.
  std::vector<Char> perTag;
  return CollectTextureTagMaterials(scene, parent ? &parent->_textureTagMaterials : nullptr, perTag, anyChanged,
                                    structureChanged);
}

Result<void> BaseNode::UpdateMaterials(SceneTranslationInfo& scene, BaseNode* parent, bool& changed)
{
  return ResolveMaterial(scene, parent, changed);
}

Result<void> BaseNode::CollectTextureTagMaterials(SceneTranslationInfo& scene, const std::vector<MaterialSlot>* parentSlots,
                                                  std::vector<Char>& perTag, bool& anyChanged, bool& structureChanged)
{
  (void)parentSlots;
  BaseObject* object = GetObject();
  if (!object)
    return OK();
  std::vector<UInt64> before;
  try
  {
    // The old bitmap is kept for the comparison after the loop, since the loop builds the new one
    // from nothing.
    before = _unrestrictedTags;
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  _unrestrictedTags.clear();
  // Counts accepted slots, not tags. Skipped tags do not advance it, so slots, bitmap bits and
  // perTag entries stay dense and share one index.
  size_t k = 0;
  for (const std::shared_ptr<BaseTag>& tag : object->GetTags())
  {
    if (!tag || tag->GetType() != TYPE_TAG_TEXTURE || !tag->GetData().GetLink(TEXTURE_MATERIAL))
      continue;
    Result<std::shared_ptr<MaterialBase>*> cached = GetOrCreateTagMaterial(scene, tag.get());
    // One bad material must not cost the object its other materials, so this failure is logged and
    // the tag passed over, whereas a failure to store a slot ends the whole update.
    if (!cached)
    {
      LogMessage("Texture tag skipped: " + cached.GetError().ToString(), LOG_ERROR);
      continue;
    }
    bool slotChanged = false;
    Result<void> slot = SetMaterialSlot(cached.GetValue(), tag.get(), k, slotChanged, structureChanged);
    if (!slot)
      return slot;
    try
    {
      perTag.push_back(slotChanged ? 1 : 0);
      if (tag->GetData().GetString(TEXTURE_RESTRICTION).empty())
      {
        // One bit per slot, in words of 64. Slot 70 needs word 70 / 64 = 1 and bit 70 % 64 = 6, so
        // the vector grows to two words. It grows just for unrestricted slots, hence may be
        // shorter than the slot count suggests.
        if (_unrestrictedTags.size() <= k / 64)
          _unrestrictedTags.resize(k / 64 + 1, 0);
        _unrestrictedTags[k / 64] |= UInt64(1) << (k % 64);
      }
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    anyChanged = anyChanged || slotChanged;
    ++k;
  }
  // Setting or clearing a tag's restriction leaves its material untouched, so SetMaterialSlot sees
  // no change; the bitmap does, and the layering that reads it has to be built again.
  if (_unrestrictedTags != before)
    anyChanged = structureChanged = true;
  // Slots past the last accepted tag belong to tags that are gone. With three slots before and k
  // at 2 now, the third is dropped and counts as a change of structure.
  if (_textureTagMaterials.size() > k)
  {
    _textureTagMaterials.resize(k);
    anyChanged = structureChanged = true;
  }
  return OK();
}

// Callers pass their structureChanged as the last argument. It is raised for a new slot or for
// another material in a slot, while a material that merely changed its content raises slotChanged
// alone. Slots must be filled in ascending order, since k may be at most the current number of
// slots.
Result<void> BaseNode::SetMaterialSlot(const std::shared_ptr<MaterialBase>* cached, BaseTag* tag, size_t k,
                                       bool& slotChanged, bool& anyChanged)
{
  if (!cached || !*cached)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition cachedSceneMaterial && *cachedSceneMaterial not fulfilled. ");
  if (k == _textureTagMaterials.size())
  {
    try
    {
      _textureTagMaterials.push_back(MaterialSlot{tag, *cached});
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    slotChanged = anyChanged = true;
    return OK();
  }
  MaterialSlot& slot = _textureTagMaterials[k];
  // Compares the shared pointers, that is the identity of the cached material and not its content;
  // content changes are reported by IsChanged.
  const bool other = slot.material != *cached;
  if (other || (*cached)->IsChanged())
  {
    slotChanged = true;
    slot = MaterialSlot{tag, *cached};
  }
  if (other)
    anyChanged = true;
  return OK();
}

// Returns a pointer to the cache entry itself, so it must not be kept beyond the life of that
// entry. Tags that yield the same key share one entry, and whichever asks first does the creating
// or refreshing for the others.
Result<std::shared_ptr<MaterialBase>*> BaseNode::GetOrCreateTagMaterial(SceneTranslationInfo& scene, BaseTag* tag)
{
  if (!tag)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Condition textureTag != nullptr not fulfilled. ");
  // The shared pointer is held for the whole call because the code below works with the raw
  // pointer taken from it.
  std::shared_ptr<BaseList2D> linked = tag->GetData().GetLink(TEXTURE_MATERIAL);
  auto* material = dynamic_cast<BaseMaterial*>(linked.get());
  if (!material)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "texture tag has no material linked");
  BaseDocument* doc = scene._conversionSettings.document;
  const UInt32 key = ComputeTextureTagHash(tag, doc);
  auto found = scene._materials.find(key);
  if (found == scene._materials.end())
  {
    Result<std::shared_ptr<MaterialBase>> made = CreateSceneMaterial(_renderContext, material, scene);
    if (!made)
      return made.GetError();
    std::shared_ptr<MaterialBase> created = made.GetValue();
    // The stamps record the state that the projection and Update below translate. Later calls
    // compare against them to decide whether the entry is still current.
    created->SetTagDirtyStamp(static_cast<Int32>(tag->GetDirty(DIRTY_ALL)));
    created->SetMaterialDirtyStamp(static_cast<Int32>(ComputeMaterialChangeCount(material, doc)));
    Result<void> projected = created->BuildTextureProjection(tag, scene._materialSystem, ProjectionMatrix(GetObject(), scene));
    if (!projected)
      return projected.GetError();
    Result<void> updated = created->Update(material, scene);
    if (!updated)
      return updated.GetError();
    created->SetUsed();
    try
    {
      // The entry is stored only once projection and update have both succeeded, so a failed
      // material leaves nothing in the cache and the next call tries again.
      return &(scene._materials[key] = std::move(created));
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
  }
  std::shared_ptr<MaterialBase>& entry = found->second;
  // The used mark limits the change checks to the first request; further tags with the same key
  // get the entry as it stands.
  if (!entry->IsUsed())
  {
    entry->SetUsed();
    const auto hash = static_cast<Int32>(ComputeMaterialChangeCount(material, doc));
    // Three independent reasons lead to a full update: the counted changes differ, the entry was
    // built from another host material object, or the entry itself asks for it.
    if (hash != entry->GetMaterialDirtyStamp() || material != entry->GetBaseMaterial() || entry->NeedsUpdate())
    {
      LogMessage(FormatString("DirtyFlags: Data @ --- Mat @ --- Shader @ --- RenderSeetings @", material->GetDirty(DIRTY_DATA),
                              material->GetHDirty(DIRTY_MATERIAL), material->GetHDirty(DIRTY_SHADER),
                              material->GetHDirty(DIRTY_RENDERSETTINGS)),
                 LOG_DEBUG);
      entry->SetMaterialDirtyStamp(hash);
      Result<void> updated = entry->Update(material, scene);
      if (!updated)
        return updated.GetError();
    }
    else if (static_cast<Int32>(tag->GetDirty(DIRTY_ALL)) != entry->GetTagDirtyStamp())
    {
      entry->SetTagDirtyStamp(static_cast<Int32>(tag->GetDirty(DIRTY_ALL)));
      Result<void> projected = entry->BuildTextureProjection(tag, scene._materialSystem, ProjectionMatrix(GetObject(), scene));
      if (!projected)
        return projected.GetError();
      // A node material's translated nodes have to be run through again once the projection
      // beneath them is rebuilt.
      if (entry->GetMaterialType() == MATERIAL_TYPE::NODE)
        static_cast<NodeMaterial&>(*entry).RetranslateAll(scene);
    }
  }
  return &entry;
}

// Works in two ways: a node with texture tags derives its materials from its own slots, any other
// takes over those of its parent. The flag is input and output, since an inheriting node raises it
// when the parent's surface differs from its own.
Result<void> BaseNode::ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed)
{
  if (changed)
  {
    Result<void> released = ReleaseTagMaterials();
    if (!released)
      return released;
  }
  BaseObject* object = GetObject();
  if (object && object->GetTag(TYPE_TAG_TEXTURE))
  {
    if (changed)
    {
      // The layered surface of the slots that cover the whole object.
      vlm_material_node surface = nullptr;
      // The emptiness test also protects the last argument: size() - 1 on an empty vector would
      // wrap around to a huge index. Tags without a usable material thus end up with the scene's
      // default material.
      if (!_textureTagMaterials.empty() && _renderContext)
      {
        Result<vlm_material_node> layered = BuildLayeredMaterial(*_renderContext, scene, _releasePool, _layerCache,
                                                                 _textureTagMaterials, _unrestrictedTags,
                                                                 _textureTagMaterials.size() - 1);
        if (!layered)
          return layered.GetError();
        surface = layered.GetValue();
      }
      _material = surface ? surface : scene._defaultMaterial;
      // Cleared first, so a volume from an earlier update does not outlive its slot; then the
      // first slot that offers a volume wins.
      _volumeMaterial = nullptr;
      for (const MaterialSlot& slot : _textureTagMaterials)
        if (const vlm_material_node* volume = slot.material->GetVolumeMaterial())
        {
          _volumeMaterial = *volume;
          break;
        }
      // Displacement does not blend across slots. The first slot that has one also supplies the
      // scale, subdivision and crease values, so these belong together.
      _displacementMaterial = nullptr;
      for (const MaterialSlot& slot : _textureTagMaterials)
        if (const vlm_material_node* displacement = slot.material->GetDisplacementMaterial(_displacementKey))
        {
          _displacementMaterial = *displacement;
          _subdivisionEnabled = slot.material->GetDisplacementSettings(_displacementScaleMin, _displacementScaleMax,
                                                                      _subdivisionFactor, _creaseWeight, _boundaryInterop);
          break;
        }
    }
    _inheritsMaterial = 0;
    for (const MaterialSlot& slot : _textureTagMaterials)
      _emissive = _emissive || slot.material->IsEmissive();
    return OK();
  }
  // Compared before the copy below, which would make both sides equal and hide the change from the
  // caller.
  if (parent && parent->_material != _material)
    changed = true;
  if (changed && parent)
  {
    _material = parent->_material;
    _volumeMaterial = parent->_volumeMaterial;
    _displacementMaterial = parent->_displacementMaterial;
    _displacementKey = parent->_displacementKey;
    _displacementScaleMin = parent->_displacementScaleMin;
    _displacementScaleMax = parent->_displacementScaleMax;
    _subdivisionFactor = parent->_subdivisionFactor;
    _creaseWeight = parent->_creaseWeight;
    _boundaryInterop = parent->_boundaryInterop;
    _subdivisionEnabled = parent->_subdivisionEnabled;
  }
  _inheritsMaterial = parent && !parent->GetHostObject() ? 1 : 0;
  _emissive = parent ? parent->_emissive : false;
  return OK();
}

Result<void> BaseNode::UpdateProjectionsWorldTransform(SceneTranslationInfo& scene)
{
  BaseObject* object = GetObject();
  if (!object)
    return OK();
  for (const MaterialSlot& slot : _textureTagMaterials)
  {
    // The tag is read at this point, so a slot without one cannot be projected; a missing
    // projection value reads as 6 and is skipped.
    if (!slot.tag || !slot.material || !FollowsObject(slot.tag->GetData().GetInt32(TEXTURE_PROJECTION, 6)))
      continue;
    LogMessage(FormatString("UpdateProjectionsWorldTransform() for mat @ using ttag @",
                            NameOf(slot.material->GetBaseMaterial()), NameOf(slot.tag)),
               LOG_DEBUG);
    Result<void> projected = slot.material->UpdateProjectionTransforms(slot.tag, ProjectionMatrix(object, scene));
    if (!projected)
      return projected;
    if (slot.material->GetMaterialType() == MATERIAL_TYPE::NODE)
      static_cast<NodeMaterial&>(*slot.material).RetranslateAll(scene);
  }
  return OK();
}

Result<void> BaseNode::UpdateViewProjections(SceneTranslationInfo& scene)
{
  (void)scene;
  for (const MaterialSlot& slot : _textureTagMaterials)
  {
    if (!slot.tag || !slot.material)
      continue;
    const Int32 projection = slot.tag->GetData().GetInt32(TEXTURE_PROJECTION, 6);
    if (projection != 4 && projection != 8)
      continue;
    // These projections do not depend on where the object stands, so the identity is passed in
    // place of its matrix.
    Result<void> projected = slot.material->UpdateProjectionTransforms(slot.tag, Matrix{});
    if (!projected)
      return projected;
  }
  return OK();
}

}  // namespace brevix::glintwork
