// The host's file streams: a document file holds typed items in order, and each item is read back
// only as the type it was written with. Links are written as the identity of the node they hold
// and read back as the node of that identity in the document being read (none when it has none).
// Plug-in tags are written with their disk level, their parameters and then the plug-in's items.
#pragma once

#include "hostsim/document.h"

#include <vector>

namespace brevix
{

class BREVIX_API HyperFile
{
public:
  // `document`: where links read from the file are resolved (null: links read as none).
  explicit HyperFile(BaseDocument* document = nullptr) : _document(document) {}
  void SetDocument(BaseDocument* document) { _document = document; }
  BaseDocument* GetDocument() const { return _document; }

  bool WriteInt32(Int32 v) { return WriteData(Data(v)); }
  bool WriteFloat(Float64 v) { return WriteData(Data(v)); }
  bool WriteString(const String& v) { return WriteData(Data(v)); }
  // A plain value (bool, integers, floats, ids, strings); false for other kinds.
  bool WriteData(const Data& v);
  // The node's identity (none: null).
  bool WriteLink(const BaseList2D* node);

  // Each read takes the next item; false, with the destination untouched, when the file has ended
  // or the item is of another type.
  bool ReadInt32(Int32* v);
  bool ReadFloat(Float64* v);
  bool ReadString(String* v);
  bool ReadData(Data* v);
  // The node of the written identity in the document, or null when it is not there.
  bool ReadLink(std::shared_ptr<BaseList2D>* node);

  // Reading starts again at the first item.
  void Rewind() { _read = 0; }
  size_t GetItemCount() const { return _items.size(); }

private:
  struct Item
  {
    bool link = false;
    Data value;
    UInt64 identity = 0;
  };
  const Item* Next(bool link);
  template <typename T>
  bool ReadTyped(T* v);
  std::vector<Item> _items;
  size_t _read = 0;
  BaseDocument* _document = nullptr;
};

// Writes a tag of a registered plug-in type: its type and disk level, its parameters (plain values
// and links), then what its plug-in data write (TagData::Write).
BREVIX_API bool WritePluginTag(const BaseTag* tag, HyperFile* file);
// Reads what WritePluginTag wrote into a tag of the same plug-in type: the parameters, then the
// plug-in data's part at the disk level written (TagData::Read). False for another type, a file that
// ends early or holds other types, or plug-in data that fail.
BREVIX_API bool ReadPluginTag(BaseTag* tag, HyperFile* file);

}  // namespace brevix
