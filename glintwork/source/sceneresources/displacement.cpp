// Host-side displacement of polygon nodes: the change check of the displacement settings and the
// bake, in which the host subdivides and displaces a copy of the object in a temporary document and
// the copy is exported as the node's mesh.
#include "sceneresources/polygon_node.h"

#include "core/hash.h"
#include "sceneresources/materialbase.h"

#include <cstdint>

namespace brevix::glintwork
{

namespace
{
// Host material parameters of the displacement channel.
constexpr Int32 DISPLACEMENT_SHADER = 8009;
constexpr Int32 DISPLACEMENT_HEIGHT_A = 1025;
constexpr Int32 DISPLACEMENT_HEIGHT_B = 1026;
constexpr Int32 DISPLACEMENT_SUBDIVIDE = 3202;       // bool: subdivide before deforming
constexpr Int32 DISPLACEMENT_LEVELS = 3203;          // integer: the subdivision levels
constexpr Int32 DISPLACEMENT_SMOOTH = 3208;          // bool: smooth subdivision
constexpr Int32 DISPLACEMENT_SETTING_HASHED = 3210;  // integer
// Document settings the temporary document takes over.
constexpr Int32 DOCUMENT_SETTING_A = 1012, DOCUMENT_SETTING_B = 1013;

BaseShader* DisplacementShader(const BaseMaterial* material)
{
  if (!material || !material->GetChannelState(CHANNEL_DISPLACEMENT))
    return nullptr;
  return ReadShaderLink(material->GetData(), DISPLACEMENT_SHADER);
}

// A tag made like `tag` (data, name, placement, selection), on `object` or standing alone.
std::shared_ptr<BaseTag> CopyTag(const BaseTag& tag, BaseObject* object)
{
  std::shared_ptr<BaseTag> copy = object ? object->MakeTag(tag.GetType()) : std::make_shared<BaseTag>(tag.GetType());
  copy->SetName(tag.GetName());
  copy->SetData(tag.GetData());
  copy->SetMl(tag.GetMl());
  copy->SetSelection(tag.GetSelection());
  return copy;
}

// The material list of the node: its own when the object has a texture tag, else its parent's.
const std::vector<MaterialSlot>* MaterialList(const BaseNode& node, const BaseNode* parent)
{
  if (node.HasTextureTag())
    return &node.GetTextureTagMaterials();
  return parent ? &parent->GetTextureTagMaterials() : nullptr;
}

// The first material of the list with a displacement shader, or null.
BaseMaterial* FindDisplacementMaterial(const std::vector<MaterialSlot>* list)
{
  if (!list)
    return nullptr;
  for (const MaterialSlot& slot : *list)
  {
    BaseMaterial* material = slot.material ? slot.material->GetBaseMaterial() : nullptr;
    if (DisplacementShader(material))
      return material;
  }
  return nullptr;
}
}  // namespace

bool PolygonNode::IsDisplacementChanged()
{
  BaseMaterial* material = FindDisplacementMaterial(MaterialList(*this, _parentNode.get()));
  if (!material)
  {
    if (!_displaced)
      return false;
    _displaced = false;
    _displacementHash = 0;
    return true;
  }
  const BaseContainer& data = material->GetData();
  const UInt32 shaderDirty = DisplacementShader(material)->GetDirty(DIRTY_DATA);
  UInt32 crc = 0xFFFFFFFFu;
  crc = Crc32cUpdateValue(crc, shaderDirty);
  crc = Crc32cUpdateValue(crc, data.GetFloat(DISPLACEMENT_HEIGHT_B));
  crc = Crc32cUpdateValue(crc, data.GetFloat(DISPLACEMENT_HEIGHT_A));
  crc = Crc32cUpdateValue(crc, static_cast<std::uint8_t>(data.GetBool(DISPLACEMENT_SUBDIVIDE) ? 1 : 0));
  crc = Crc32cUpdateValue(crc, data.GetInt32(DISPLACEMENT_LEVELS));
  crc = Crc32cUpdateValue(crc, data.GetInt32(DISPLACEMENT_SETTING_HASHED));
  crc = Crc32cUpdateValue(crc, static_cast<std::uint8_t>(data.GetBool(DISPLACEMENT_SMOOTH) ? 1 : 0));
  const UInt32 hash = ~crc;
  const bool changed = hash != _displacementHash;
  _displacementHash = hash;
  return changed;
}

Result<void> PolygonNode::RebuildDisplacedMesh()
{
  ReleaseDisplacedSelections();
  BaseObject* object = GetObject();
  const std::vector<MaterialSlot>* list = MaterialList(*this, _parentNode.get());
  BaseMaterial* material = FindDisplacementMaterial(list);
  if (!material || !object)
  {
    _displaced = false;
    return object ? RebuildMesh(object) : OK();
  }
  const BaseContainer& settings = material->GetData();
  const bool subdivide = settings.GetBool(DISPLACEMENT_SUBDIVIDE);
  const Int32 levels = settings.GetInt32(DISPLACEMENT_LEVELS);
  const bool smooth = settings.GetBool(DISPLACEMENT_SMOOTH);

  // The copy, with the materials it is displaced by: the list's texture tags and the selections that
  // restrict them, when it has no texture tag of its own. Everything made here goes with this scope.
  std::shared_ptr<BaseObject> clone = object->Clone();
  if (!clone)
    return OK();
  if (!clone->GetTag(TYPE_TAG_TEXTURE) && list)
  {
    for (const MaterialSlot& slot : *list)
      if (slot.tag)
        (void)CopyTag(*slot.tag, clone.get());
    for (const SelectionRecord& record : _selectionRecords)
      if (record.selection)
        (void)CopyTag(*record.selection, clone.get());
  }
  std::shared_ptr<BaseDocument> temporary = BaseDocument::Alloc();
  std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
  if (!temporary || !displacer)
    return OK();
  if (const BaseDocument* doc = object->GetDocument())
    for (Int32 id : {DOCUMENT_SETTING_A, DOCUMENT_SETTING_B})
      if (const Data* value = doc->GetData().GetDataPointer(id))
        temporary->SetParameter(id, *value);
  for (const std::shared_ptr<BaseTag>& tag : clone->GetTags())
  {
    if (tag->GetType() != TYPE_TAG_TEXTURE)
      continue;
    auto* linked = dynamic_cast<BaseMaterial*>(tag->GetData().GetLink(TEXTURE_MATERIAL).get());
    if (!linked)
      continue;
    std::shared_ptr<BaseMaterial> copy = linked->Clone();
    temporary->InsertMaterial(copy);
    tag->SetParameterLink(TEXTURE_MATERIAL, copy);
  }
  temporary->InsertObject(clone);

  if (subdivide)
  {
    ModelingCommandData command;
    command.doc = temporary.get();
    command.op = clone.get();
    command.settings.SetInt32(MDATA_SUBDIVIDE_SUB, levels);
    command.settings.SetInt32(MDATA_SUBDIVIDE_HYPER, smooth ? 1 : 0);
    command.settings.SetFloat(MDATA_SUBDIVIDE_ANGLE, smooth ? 180.0 : 0.0);
    if (!SendModelingCommand(MCOMMAND_SUBDIVIDE, command))
      return OK();
    if (clone->GetDocument() != temporary.get())
      return IllegalStateError(BREVIX_SOURCE_POS, "Failed to update displacement");
    try
    {
      for (const std::shared_ptr<BaseTag>& tag : clone->GetTags())
        if (tag->GetType() == TYPE_TAG_POLYGON_SELECTION)
          _displacedSelections.push_back(CopyTag(*tag, nullptr));
    }
    catch (const std::bad_alloc&)
    {
      ReleaseDisplacedSelections();
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    const auto* polygons = dynamic_cast<const PolygonObject*>(clone.get());
    _displacedPolygonCount = polygons ? static_cast<UInt32>(polygons->GetPolygonCount()) : 0;
  }

  displacer->SetParameter(DISPLACER_USE_MATERIAL, Data(Int32(1)));
  if (!clone->InsertUnderLast(displacer))
    return OK();
  ModelingCommandData command;
  command.doc = temporary.get();
  command.op = clone.get();
  if (!SendModelingCommand(MCOMMAND_CURRENTSTATE, command) || command.result.empty() || !command.result.front())
    return OK();
  BaseObject* result = command.result.front().get();
  if (result->GetType() == TYPE_NULL)
    result = result->GetDown();
  if (!result)
    return OK();
  Result<void> rebuilt = RebuildMesh(result);
  if (!rebuilt)
    return rebuilt;
  Result<void> placed = SetTransform(object->GetMg());
  if (!placed)
    return placed;
  if (_visibilityTag)
  {
    Result<void> visibility = ApplyVisibilityTag(_vlmShape, _visibilityTag);
    if (!visibility)
      return visibility;
  }
  _displaced = true;
  return OK();
}

}  // namespace brevix::glintwork
