// The volume tag: marks a host object as a renderable volume. It lists the grid objects found in the
// object's hierarchy and generator caches, keeps the user's pick of a grid for each channel (density,
// albedo, emission) stable while the hierarchy is rebuilt, and publishes the picks through a function
// library other plug-ins can use.
#pragma once

#include "nodematerial/enums.h"

#include <hostsim/render.h>

#include <memory>
#include <vector>

namespace brevix::glintwork
{

constexpr Int32 VOLUME_TAG_ID = 1050995;
constexpr Int32 VOLUME_GRID_LIBRARY_ID = 1050997;
// Objects of this type hide what lies below them from the volume tag.
constexpr Int32 TYPE_VOLUME_CONTAINER = 1018544;

// Parameters of the tag.
enum VolumeTagParameter : Int32
{
  VOLUMETAG_MATERIAL = 7000,      // link: a node material
  VOLUMETAG_DENSITY_GRID = 7001,  // cycle: 0 none, i >= 1 listed grid i, -1 remembered grid missing
  VOLUMETAG_DENSITY_MAX = 7002,
  VOLUMETAG_ALBEDO_GRID = 7003,   // 0: the albedo follows the density grid
  VOLUMETAG_ALBEDO_MAX = 7004,
  VOLUMETAG_EMISSION_GRID = 7005,
  VOLUMETAG_EMISSION_MAX = 7006,
  VOLUMETAG_DENSITY_MIN = 7007,
  VOLUMETAG_ALBEDO_MIN = 7008,
  VOLUMETAG_EMISSION_MIN = 7009,
  VOLUMETAG_DENSITY_FILL = 7010,  // buttons: fill minimum and maximum from the grid's values
  VOLUMETAG_ALBEDO_FILL = 7011,
  VOLUMETAG_EMISSION_FILL = 7012,
};

// The tag's place in the evaluation list: after everything else.
constexpr Int32 VOLUME_TAG_PRIORITY = 2147483647;

// Messages the tag answers.
enum VolumeTagMessage : Int32
{
  VOLUMETAG_MSG_BUTTON = 18,            // data: the Int32 id of the pressed button
  VOLUMETAG_MSG_SELECT_FIRST_GRID = 22, // the next evaluation picks the first grid as density
  VOLUMETAG_MSG_DROP_QUERY = 26,        // data: a VolumeTagDropQuery
};

// May an element be dropped on a parameter: `accept` is set for the material parameter only.
struct VolumeTagDropQuery
{
  Int32 id = 0;
  const BaseList2D* element = nullptr;
  bool accept = false;
};

class VolumeTagData : public TagData
{
public:
  // A remembered pick: the grid's listed name and the generator it comes from (the top-most cache
  // parent of the grid object).
  struct Selection
  {
    String name;
    std::weak_ptr<BaseList2D> link;
  };

  bool Init(BaseTag* tag) override;
  void Free(BaseTag* tag) override;
  // The remembered picks and the grid list, their links through the host's link copy: in a cloned
  // document they follow the copies of their objects.
  bool CopyTo(TagData* dest, const BaseTag* src, BaseTag* dst, Int32 flags, AliasTranslator* translator) override;
  // The three remembered picks (name and generator link, density, albedo, emission) from disk
  // level 1 on.
  bool Read(BaseTag* tag, HyperFile* file, Int32 diskLevel) override;
  bool Write(const BaseTag* tag, HyperFile* file) const override;
  bool Message(BaseTag* tag, Int32 type, void* data) override;
  // The tag's description with the grid list as the items of the three grid cycles.
  bool GetDDescription(BaseTag* tag, Description* description, Int32& flags) override;
  // The tag runs after everything else of a document evaluation, when the caches holding its grids
  // are built.
  bool AddToExecution(BaseTag* tag, PriorityList* list) override;
  // A new pick of 7001, 7003 or 7005 is stored and forgets the remembered grid of its channel.
  bool SetDParameter(BaseTag* tag, Int32 id, const Data& value, Int32& flags) override;
  bool GetDEnabling(BaseTag* tag, Int32 id) override;
  // Rebuilds the grid list when the hierarchy changed and resolves the picks; always succeeds.
  Int32 Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op) override;

  // The grid object picked for the channel, or null.
  BaseObject* GetGrid(const BaseTag* tag, VOLUMECHANNEL channel) const;
  // Whether the parameter is enabled in the tag's settings.
  bool IsParameterEnabled(const BaseTag* tag, const BaseDocument* doc, Int32 id) const;

  const std::vector<std::weak_ptr<BaseObject>>& GetGridLinks() const { return _gridLinks; }
  const std::vector<String>& GetGridNames() const { return _gridNames; }
  const std::vector<Int32>& GetGridIcons() const { return _gridIcons; }
  const Selection& GetSelection(VOLUMECHANNEL channel) const;
  // Set while the tag's object lies below a volume container: the tag then offers no grids.
  bool IsInactive() const { return _inContainer; }

  // CRC-32C over the identities (and, below the start, the data dirty counts) of the object, its
  // hierarchy and caches; 0 without an object.
  static UInt32 HierarchyHash(const BaseObject* object);
  // The part of the name before its last ".", or the whole name.
  static String StripLastDot(const String& name);

private:
  Result<void> CollectGrids(const BaseObject* start);
  Result<void> CopyGridList(VolumeTagData& dest, Int32 flags, const AliasTranslator* translator) const;
  Result<void> ResolveSelection(BaseTag* tag, Int32 id, Selection& selection, bool adopt);
  std::optional<size_t> FindGridEntry(const Selection& selection, const BaseList2D* g) const;
  bool LinksResolve() const;

  Selection _densitySelection, _albedoSelection, _emissionSelection;
  const BaseObject* _lastObject = nullptr;
  UInt32 _lastHierarchyDirty = 0;
  UInt32 _lastHierarchyHash = 0;
  std::vector<std::weak_ptr<BaseObject>> _gridLinks;
  std::vector<String> _gridNames;
  std::vector<Int32> _gridIcons;
  bool _selectFirstGrid = false;
  bool _inContainer = false;
};

bool RegisterVolumeTag();

// The function library of volume-tag grids: an 8-byte header and three functions. Every function
// checks that the tag is a volume tag with its data; other tags get null.
struct VolumeGridLibrary
{
  Int64 header = 0;
  // The tag's list of grid links (a const std::vector<std::weak_ptr<BaseObject>>*).
  const void* (*GetVolumeGridLinks)(const BaseTag* tag) = nullptr;
  // The grid object picked for the channel; null for an inactive tag.
  BaseObject* (*GetVolumeGrid)(const BaseTag* tag, Int32 channel) = nullptr;
  // The volume interface of that grid object (the host volume library's answer, also for null);
  // null when the host has no volume library.
  const VolumeGrid* (*GetVolumeGridData)(const BaseTag* tag, Int32 channel) = nullptr;
};
static_assert(sizeof(VolumeGridLibrary) == 32, "library record");
bool RegisterVolumeGridLibrary();

// Whether the element is a host material (of the material base type 5702 or one derived from it).
bool IsMaterial(const BaseList2D* element);
// Whether it is a material the host reports as node-based: one with a graph of the plug-in's node
// space.
bool IsNodeBasedMaterial(const BaseList2D* element);

// What a client of the library calls: null when the library or the entry is missing.
BaseObject* GetVolumeGrid(const BaseTag* tag, VOLUMECHANNEL channel);
// The volume interface of a grid object through the host's volume library (null without it).
const VolumeGrid* GetVolumeInterface(const BaseObject* grid);
// The host volume library, or null.
const VolumeObjectLibrary* GetVolumeObjectLibrary();

}  // namespace brevix::glintwork
