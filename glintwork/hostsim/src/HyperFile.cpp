// File streams of typed items and the file form of plug-in tags.
#include "hostsim/hyperfile.h"

#include "hostsim/render.h"

namespace brevix
{

namespace
{
// An empty value is turned away first, because the switch below follows the pointer from GetType.
bool IsPlain(const Data& v)
{
  if (v.IsEmpty())
    return false;
  switch (v.GetType()->GetKind())
  {
  case DataKind::BOOL:
  case DataKind::INT32:
  case DataKind::INT64:
  case DataKind::UINT32:
  case DataKind::UINT64:
  case DataKind::FLOAT32:
  case DataKind::FLOAT64:
  case DataKind::ID:
  case DataKind::STRING:
    return true;
  default:
    return false;
  }
}

// The document's node of the identity: its objects, their tags and its materials.
std::shared_ptr<BaseList2D> FindByIdentity(const BaseDocument& doc, UInt64 identity)
{
  // Objects are searched with their tags, then the materials, and the first match wins.
  for (BaseObject* op : doc.GetAllObjects())
  {
    if (op->GetGuid() == identity)
      return op->GetShared();
    for (const std::shared_ptr<BaseTag>& tag : op->GetTags())
      if (tag && tag->GetGuid() == identity)
        return tag;
  }
  for (const std::shared_ptr<BaseMaterial>& material : doc.GetMaterials())
    if (material && material->GetGuid() == identity)
      return material;
  return nullptr;
}

// On failure the target keeps its old value, so callers can preset a default.
template <typename T>
bool ReadAs(const Data& value, T* out)
{
  Result<T> v = value.Get<T>();
  if (!v || !out)
    return false;
  *out = v.GetValue();
  return true;
}
}  // namespace

bool HyperFile::WriteData(const Data& v)
{
  if (!IsPlain(v))
    return false;
  _items.push_back(Item{false, v, 0});
  return true;
}

// Stores the node's identity, not the node. A null node is stored as 0, which ReadLink turns back
// into null.
bool HyperFile::WriteLink(const BaseList2D* node)
{
  _items.push_back(Item{true, Data(), node ? node->GetGuid() : 0});
  return true;
}

// Peeks without moving the cursor. At the end, or when the next item is of the other sort, it
// returns null and the item can still be read by the matching method.
const HyperFile::Item* HyperFile::Next(bool link)
{
  if (_read >= _items.size() || _items[_read].link != link)
    return nullptr;
  return &_items[_read];
}

// The cursor moves after a successful conversion, so a wrong type leaves the item in place for
// another attempt.
template <typename T>
bool HyperFile::ReadTyped(T* v)
{
  const Item* item = Next(false);
  if (!item || !ReadAs(item->value, v))
    return false;
  ++_read;
  return true;
}

bool HyperFile::ReadInt32(Int32* v) { return ReadTyped(v); }
bool HyperFile::ReadFloat(Float64* v) { return ReadTyped(v); }
bool HyperFile::ReadString(String* v) { return ReadTyped(v); }

bool HyperFile::ReadData(Data* v)
{
  const Item* item = Next(false);
  if (!item || !v)
    return false;
  *v = item->value;
  ++_read;
  return true;
}

// A link whose node can't be found still succeeds: the item is consumed and the result is null.
// False means that there was no link item here or no target.
bool HyperFile::ReadLink(std::shared_ptr<BaseList2D>* node)
{
  const Item* item = Next(true);
  if (!item || !node)
    return false;
  *node = item->identity != 0 && _document ? FindByIdentity(*_document, item->identity) : nullptr;
  ++_read;
  return true;
}

// Item order: type, disk level, value count, id and value pairs, link count, id and link pairs,
// then what the plug-in writes. Two values and one link give 3 + 4 + 1 + 2 = 10 items before the
// plug-in's own. ReadPluginTag depends on this order.
bool WritePluginTag(const BaseTag* tag, HyperFile* file)
{
  TagData* data = GetTagData(tag);
  std::optional<TagRegistration> registration = tag ? FindTagPlugin(tag->GetType()) : std::nullopt;
  if (!data || !file || !registration)
    return false;
  const BaseContainer& parameters = tag->GetData();
  // Sorted into two lists first, since each count precedes its pairs. Parameters that are neither
  // links nor plain values are left out.
  std::vector<Int32> values, links;
  for (Int32 id : parameters.GetIds())
    if (parameters.GetLink(id))
      links.push_back(id);
    else if (const Data* v = parameters.GetDataPointer(id); v && IsPlain(*v))
      values.push_back(id);
  if (!file->WriteInt32(tag->GetType()) || !file->WriteInt32(registration->diskLevel) ||
      !file->WriteInt32(static_cast<Int32>(values.size())))
    return false;
  for (Int32 id : values)
    if (!file->WriteInt32(id) || !file->WriteData(*parameters.GetDataPointer(id)))
      return false;
  if (!file->WriteInt32(static_cast<Int32>(links.size())))
    return false;
  for (Int32 id : links)
    if (!file->WriteInt32(id) || !file->WriteLink(parameters.GetLink(id).get()))
      return false;
  return data->Write(tag, file);
}

bool ReadPluginTag(BaseTag* tag, HyperFile* file)
{
  TagData* data = GetTagData(tag);
  if (!data || !file)
    return false;
  Int32 type = 0, level = 0, count = 0;
  if (!file->ReadInt32(&type) || type != tag->GetType() || !file->ReadInt32(&level) || !file->ReadInt32(&count) || count < 0)
    return false;
  // Starts from the tag's present data, so ids that the file lacks keep their values.
  BaseContainer parameters = tag->GetData();
  for (Int32 i = 0; i < count; ++i)
  {
    Int32 id = 0;
    Data value;
    if (!file->ReadInt32(&id) || !file->ReadData(&value))
      return false;
    parameters.SetData(id, value);
  }
  if (!file->ReadInt32(&count) || count < 0)
    return false;
  for (Int32 i = 0; i < count; ++i)
  {
    Int32 id = 0;
    std::shared_ptr<BaseList2D> node;
    if (!file->ReadInt32(&id) || !file->ReadLink(&node))
      return false;
    parameters.SetLink(id, node);
  }
  // Set before the plug-in reads, so its Read finds the parameters on the tag. It gets the level
  // stored in the file.
  tag->SetData(parameters);
  return data->Read(tag, file, level);
}

}  // namespace brevix
