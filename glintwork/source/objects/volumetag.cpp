/*
 * Lets a tag choose volume grids for density, albedo and emission from the hierarchy of its
 * object. Execute watches that hierarchy, rebuilds three parallel lists of links, names and icons
 * when it changes, and matches the choice of each channel against them. A parameter holds the list
 * position plus one, with 0 for no grid; since positions shift, a Selection also keeps the name
 * and a link. GetGrid, the description and the enabling logic read these lists and so depend on an
 * earlier Execute. The end registers the tag and offers grid lookup through a library table.
 */
#include "volumetag.h"

#include "nodematerial/ids.h"
#include "core/hash.h"

#include <hostsim/aliastranslator.h>
#include <hostsim/evaluation.h>
#include <hostsim/hyperfile.h>
#include <hostsim/materials.h>

#include <limits>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 ICON_VECTOR_GRID = 1040742;
constexpr Int32 ICON_FOG_GRID = 1039858;
constexpr Int32 ICON_OTHER_GRID = 1040741;
constexpr Int32 DIRTY_TAG_DESCRIPTION = 64;
constexpr Int32 DESCRIPTION_LOADED = 2;

// The next node above: the generator whose cache holds the node, else its parent.
const BaseObject* Above(const BaseObject* n) { return n->GetCacheParent() ? n->GetCacheParent() : n->GetUp(); }

// The highest generator whose cache holds the object (directly or further down); the object itself
// when it lies in no cache.
const BaseObject* TopMostCacheParent(const BaseObject* object)
{
  // The climb goes on to the root and overwrites the result each time. For a grid in the cache of
  // a loader that itself lies in the cache of a generator, the generator is returned.
  const BaseObject* top = object;
  for (const BaseObject* n = object; n; n = Above(n))
    if (n->GetCacheParent())
      top = n->GetCacheParent();
  return top;
}

// Siblings come from the parent, or from the document for a top-level object. The root of a cache
// has no sibling list, so it yields null.
const BaseObject* NextSibling(const BaseObject* n)
{
  const std::vector<std::shared_ptr<BaseObject>>* list = nullptr;
  if (n->GetUp())
    list = &n->GetUp()->GetChildren();
  else if (!n->GetCacheParent() && n->GetDocument())
    list = &n->GetDocument()->GetObjects();
  if (!list)
    return nullptr;
  // Stopping one short of the end makes the last object return null without reading past the list.
  for (size_t i = 0; i + 1 < list->size(); ++i)
    if ((*list)[i].get() == n)
      return (*list)[i + 1].get();
  return nullptr;
}

// Depth-first walk of the object, its children and caches (siblings only below the start), in the
// order the host's own walk takes: the cache first, then the sibling, then the first child.
template <typename Visit>
void WalkHierarchy(const BaseObject* start, Visit visit)
{
  // The flag beside each node tells whether its siblings may be followed. It is false for the
  // start, which keeps the walk away from objects next to it.
  std::vector<std::pair<const BaseObject*, bool>> stack;
  stack.reserve(16);
  stack.emplace_back(start, false);
  while (!stack.empty())
  {
    auto [n, takeSibling] = stack.back();
    stack.pop_back();
    visit(n, n == start);
    // The stack returns the last entry first, so the pushes run in reverse: child, sibling, cache.
    if (const BaseObject* child = n->GetDown())
      stack.emplace_back(child, true);
    if (takeSibling)
      if (const BaseObject* next = NextSibling(n))
        stack.emplace_back(next, true);
    if (const BaseObject* cache = n->GetCache())
      stack.emplace_back(cache, true);
  }
}

// Only parents are climbed, not cache owners. A null object gives false.
bool BelowContainer(const BaseObject* object)
{
  for (const BaseObject* n = object ? object->GetUp() : nullptr; n; n = n->GetUp())
    if (n->GetType() == TYPE_VOLUME_CONTAINER)
      return true;
  return false;
}

const BaseObject* ContainerAncestor(const BaseObject* object)
{
  for (const BaseObject* n = object->GetUp(); n; n = n->GetUp())
    if (n->GetType() == TYPE_VOLUME_CONTAINER)
      return n;
  return nullptr;
}

// Returns 0, meaning no icon, without the volume library or for a kind outside 1 to 7. Kind 6
// gives the vector icon whatever its class; kind 3 gives the fog icon only for class 1.
Int32 GridIcon(const BaseObject* grid)
{
  const VolumeObjectLibrary* lib = GetVolumeObjectLibrary();
  if (!lib)
    return 0;
  const Int32 kind = lib->GetValueKind(grid);
  if (kind >= 5 && kind <= 7)
    return ICON_VECTOR_GRID;
  if (kind >= 1 && kind <= 4)
    return lib->GetGridClass(grid) == 1 ? ICON_FOG_GRID : ICON_OTHER_GRID;
  return 0;
}

// The tag's volume data, only for a volume tag.
VolumeTagData* DataOf(const BaseTag* tag)
{
  if (!tag || tag->GetType() != VOLUME_TAG_ID)
    return nullptr;
  return dynamic_cast<VolumeTagData*>(GetTagData(tag));
}
}  // namespace

// A new tag has no grid chosen and a range of 0 to 1 for each channel.
bool VolumeTagData::Init(BaseTag* tag)
{
  if (!tag)
    return false;
  BaseContainer data = tag->GetData();
  for (Int32 id : {VOLUMETAG_DENSITY_GRID, VOLUMETAG_ALBEDO_GRID, VOLUMETAG_EMISSION_GRID})
    data.SetInt32(id, 0);
  for (Int32 id : {VOLUMETAG_DENSITY_MIN, VOLUMETAG_ALBEDO_MIN, VOLUMETAG_EMISSION_MIN})
    data.SetFloat(id, 0.0);
  for (Int32 id : {VOLUMETAG_DENSITY_MAX, VOLUMETAG_ALBEDO_MAX, VOLUMETAG_EMISSION_MAX})
    data.SetFloat(id, 1.0);
  tag->SetData(data);
  return true;
}

void VolumeTagData::Free(BaseTag*)
{
  _gridLinks.clear();
  _gridNames.clear();
  _gridIcons.clear();
  _densitySelection = _albedoSelection = _emissionSelection = Selection{};
}

bool VolumeTagData::CopyTo(TagData* dest, const BaseTag* src, BaseTag* dst, Int32 flags, AliasTranslator* translator)
{
  // The base copy has to succeed as well before the selections are touched.
  auto* d = dynamic_cast<VolumeTagData*>(dest);
  if (!d || !TagData::CopyTo(dest, src, dst, flags, translator))
    return false;
  const Selection* from[] = {&_densitySelection, &_albedoSelection, &_emissionSelection};
  Selection* to[] = {&d->_densitySelection, &d->_albedoSelection, &d->_emissionSelection};
  try
  {
    // Names are copied first, in a loop of their own, because the strings may run out of memory
    // and this has to end as false rather than as an exception.
    for (size_t i = 0; i < 3; ++i)
      to[i]->name = from[i]->name;
  }
  catch (const std::bad_alloc&)
  {
    return false;
  }
  // Links go through CopyLink instead of plain assignment, so that the translator takes part in
  // choosing the target.
  for (size_t i = 0; i < 3; ++i)
    to[i]->link = CopyLink(from[i]->link, flags, translator);
  return bool(CopyGridList(*d, flags, translator));
}

// The three lists are parallel, so they are cleared and copied together. A memory failure becomes
// an error that CopyTo turns into false.
Result<void> VolumeTagData::CopyGridList(VolumeTagData& dest, Int32 flags, const AliasTranslator* translator) const
{
  dest._gridLinks.clear();
  dest._gridNames.clear();
  dest._gridIcons.clear();
  try
  {
    dest._gridNames = _gridNames;
    dest._gridIcons = _gridIcons;
    dest._gridLinks.reserve(_gridLinks.size());
    for (const auto& link : _gridLinks)
      dest._gridLinks.push_back(CopyLink(link, flags, translator));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return {};
}

// Reads a name and a link for each channel, in the same order in which Write stores them. The grid
// lists are not in the file; Execute builds them anew.
bool VolumeTagData::Read(BaseTag*, HyperFile* file, Int32 diskLevel)
{
  // Data below level 1 holds no selections, so there is nothing to read and the call succeeds.
  if (diskLevel < 1)
    return true;
  if (!file)
    return false;
  for (Selection* selection : {&_densitySelection, &_albedoSelection, &_emissionSelection})
  {
    // Reading into locals first keeps a selection from being half replaced when its link cannot be
    // read.
    String name;
    std::shared_ptr<BaseList2D> link;
    if (!file->ReadString(&name) || !file->ReadLink(&link))
      return false;
    selection->name = name;
    selection->link = link;
  }
  return true;
}

// The order of channels, and of name before link, must stay in step with Read. A link whose target
// is gone is written as null.
bool VolumeTagData::Write(const BaseTag*, HyperFile* file) const
{
  if (!file)
    return false;
  for (const Selection* selection : {&_densitySelection, &_albedoSelection, &_emissionSelection})
    if (!file->WriteString(selection->name) || !file->WriteLink(selection->link.lock().get()))
      return false;
  return true;
}

bool VolumeTagData::GetDDescription(BaseTag* tag, Description* description, Int32& flags)
{
  if (!description || !description->LoadDescription(FindDescription(VOLUME_TAG_ID)))
    return false;
  const std::pair<Int32, Int32> cycles[] = {
    {VOLUMETAG_DENSITY_GRID, 10060}, {VOLUMETAG_ALBEDO_GRID, 10061}, {VOLUMETAG_EMISSION_GRID, 10060}};
  for (const auto& [id, first] : cycles)
  {
    // Entry 0 stands for no grid, and grid i gets the value i + 1, which GetGrid undoes. Two grids
    // give the values 0, 1 and 2.
    std::vector<Description::CycleItem> items;
    try
    {
      items.reserve(_gridNames.size() + 1);
      items.push_back({0, LoadResourceString(first), 0});
      for (size_t i = 0; i < _gridNames.size(); ++i)
        items.push_back({static_cast<Int32>(i + 1), _gridNames[i], i < _gridIcons.size() ? _gridIcons[i] : 0});
    }
    catch (const std::bad_alloc&)
    {
      return false;
    }
    description->SetCycle(id, std::move(items));
  }
  flags |= DESCRIPTION_LOADED;
  return TagData::GetDDescription(tag, description, flags);
}

bool VolumeTagData::AddToExecution(BaseTag* tag, PriorityList* list)
{
  return list && list->Add(tag, VOLUME_TAG_PRIORITY, 0);
}

const VolumeTagData::Selection& VolumeTagData::GetSelection(VOLUMECHANNEL channel) const
{
  switch (channel)
  {
  case VOLUMECHANNEL::ALBEDO: return _albedoSelection;
  case VOLUMECHANNEL::EMISSION: return _emissionSelection;
  // Any other channel value falls back to the density selection.
  default: return _densitySelection;
  }
}

// Turns the parameter of a channel into an object. The result is a plain pointer taken from a weak
// link, so it does not keep the grid alive.
BaseObject* VolumeTagData::GetGrid(const BaseTag* tag, VOLUMECHANNEL channel) const
{
  if (!tag)
    return nullptr;
  const BaseContainer& data = tag->GetData();
  Int32 v = 0;
  switch (channel)
  {
  case VOLUMECHANNEL::ALBEDO:
    v = data.GetInt32(VOLUMETAG_ALBEDO_GRID);
    // Albedo without a grid of its own borrows that of density. This applies to 0 only; a lost
    // choice, stored as -1, does not borrow.
    if (v == 0)
      v = data.GetInt32(VOLUMETAG_DENSITY_GRID);
    break;
  case VOLUMECHANNEL::DENSITY: v = data.GetInt32(VOLUMETAG_DENSITY_GRID); break;
  case VOLUMECHANNEL::EMISSION: v = data.GetInt32(VOLUMETAG_EMISSION_GRID); break;
  default: return nullptr;
  }
  // Rejects 0, the -1 of a lost choice and positions beyond the list, such as 3 when there are two
  // grids.
  if (v < 1 || static_cast<size_t>(v) > _gridLinks.size())
    return nullptr;
  return _gridLinks[static_cast<size_t>(v - 1)].lock().get();
}

// The range and fill controls of a channel are enabled only if it has a grid chosen and, for
// albedo and emission, if that grid is not already used by an earlier channel.
bool VolumeTagData::IsParameterEnabled(const BaseTag* tag, const BaseDocument* doc, Int32 id) const
{
  if (!tag)
    return true;
  const BaseContainer& data = tag->GetData();
  switch (id)
  {
  case VOLUMETAG_DENSITY_MAX:
  case VOLUMETAG_DENSITY_MIN:
  case VOLUMETAG_DENSITY_FILL:
    return data.GetInt32(VOLUMETAG_DENSITY_GRID) != 0;
  case VOLUMETAG_ALBEDO_MAX:
  case VOLUMETAG_ALBEDO_MIN:
  case VOLUMETAG_ALBEDO_FILL:
  {
    if (data.GetInt32(VOLUMETAG_ALBEDO_GRID) == 0)
      return false;
    if (!doc)
      return true;
    const BaseObject* albedo = GetGrid(tag, VOLUMECHANNEL::ALBEDO);
    // An albedo grid that cannot be resolved leaves the controls enabled; only a proven match with
    // the density grid disables them.
    return !albedo || albedo != GetGrid(tag, VOLUMECHANNEL::DENSITY);
  }
  case VOLUMETAG_EMISSION_MAX:
  case VOLUMETAG_EMISSION_MIN:
  case VOLUMETAG_EMISSION_FILL:
  {
    if (data.GetInt32(VOLUMETAG_EMISSION_GRID) == 0)
      return false;
    if (!doc)
      return true;
    const BaseObject* emission = GetGrid(tag, VOLUMECHANNEL::EMISSION);
    return !emission ||
           (emission != GetGrid(tag, VOLUMECHANNEL::ALBEDO) && emission != GetGrid(tag, VOLUMECHANNEL::DENSITY));
  }
  default:
    return true;
  }
}

// Handles the three grid parameters and returns false for others. Emptying the selection is
// essential: with no name remembered, the next ResolveSelection takes the new position instead of
// searching for the old grid.
bool VolumeTagData::SetDParameter(BaseTag* tag, Int32 id, const Data& value, Int32& flags)
{
  Selection* selection = id == VOLUMETAG_DENSITY_GRID   ? &_densitySelection
                         : id == VOLUMETAG_ALBEDO_GRID  ? &_albedoSelection
                         : id == VOLUMETAG_EMISSION_GRID ? &_emissionSelection
                                                         : nullptr;
  if (!tag || !selection)
    return false;
  // The temporary container turns the incoming value into an Int32.
  BaseContainer probe;
  probe.SetData(id, value);
  tag->SetParameter(id, Data(probe.GetInt32(id, 0)));
  *selection = Selection{};
  flags |= 2;
  return true;
}

bool VolumeTagData::GetDEnabling(BaseTag* tag, Int32 id)
{
  // A tag without an object has no document, and IsParameterEnabled then skips comparing the
  // grids.
  BaseObject* object = tag ? tag->GetObject() : nullptr;
  return IsParameterEnabled(tag, object ? object->GetDocument() : nullptr, id);
}

bool VolumeTagData::Message(BaseTag* tag, Int32 type, void* data)
{
  switch (type)
  {
  // A fill button copies the value range of the channel's grid into its minimum and maximum.
  // Missing data, a missing document or an unresolved grid leaves both parameters as they are.
  case VOLUMETAG_MSG_BUTTON:
  {
    BaseObject* object = tag ? tag->GetObject() : nullptr;
    if (!data || !object || !object->GetDocument())
      return true;
    const Int32 button = *static_cast<const Int32*>(data);
    VOLUMECHANNEL channel = VOLUMECHANNEL::NONE;
    Int32 minId = 0, maxId = 0;
    if (button == VOLUMETAG_DENSITY_FILL)
      channel = VOLUMECHANNEL::DENSITY, minId = VOLUMETAG_DENSITY_MIN, maxId = VOLUMETAG_DENSITY_MAX;
    else if (button == VOLUMETAG_ALBEDO_FILL)
      channel = VOLUMECHANNEL::ALBEDO, minId = VOLUMETAG_ALBEDO_MIN, maxId = VOLUMETAG_ALBEDO_MAX;
    else if (button == VOLUMETAG_EMISSION_FILL)
      channel = VOLUMECHANNEL::EMISSION, minId = VOLUMETAG_EMISSION_MIN, maxId = VOLUMETAG_EMISSION_MAX;
    else
      return true;
    BaseObject* grid = GetGrid(tag, channel);
    if (!grid)
      return true;
    // The range starts inverted, so that a grid without an interface fails the test below and ends
    // as 0 to 0.
    Float64 lo = std::numeric_limits<Float64>::max(), hi = -std::numeric_limits<Float64>::max();
    if (const VolumeGrid* vi = GetVolumeInterface(grid))
    {
      const auto range = vi->GetValueRange();
      lo = range.first;
      hi = range.second;
    }
    // The negated form also catches NaN, for which a plain hi < lo would be false.
    if (!(hi >= lo))
      lo = hi = 0;
    tag->SetParameter(minId, Data(lo));
    tag->SetParameter(maxId, Data(hi));
    return true;
  }
  case VOLUMETAG_MSG_SELECT_FIRST_GRID:
    // Only a request is noted here; Execute carries it out when it next rebuilds the list.
    _selectFirstGrid = true;
    return true;
  case VOLUMETAG_MSG_DROP_QUERY:
  {
    auto* query = static_cast<VolumeTagDropQuery*>(data);
    if (!query || query->id != VOLUMETAG_MATERIAL)
      return true;
    // The answer goes both into the query and into the return value. Queries for other parameters
    // are left unanswered.
    query->accept = IsNodeBasedMaterial(query->element);
    return query->accept;
  }
  default:
    return true;
  }
}

// Changes when nodes are added, removed or reordered in the walk, or when the data of a node below
// the start changes. Execute compares it with the value of the last run.
UInt32 VolumeTagData::HierarchyHash(const BaseObject* object)
{
  if (!object)
    return 0;
  UInt32 h = 0xFFFFFFFFu;
  WalkHierarchy(object, [&](const BaseObject* n, bool first) {
    h = Crc32cUpdateValue(h, n->GetGuid());
    // The start is left out because Execute compares its dirty count separately.
    if (!first)
      h = Crc32cUpdateValue(h, n->GetDirty(DIRTY_DATA));
  });
  return ~h;
}

// "smoke.vdb" gives "smoke", "a.b.c" gives "a.b", and a name without a dot stays as it is.
String VolumeTagData::StripLastDot(const String& name)
{
  const size_t dot = name.rfind('.');
  return dot == String::npos ? name : name.substr(0, dot);
}

// Appends to the three lists, so the caller has to clear them first.
Result<void> VolumeTagData::CollectGrids(const BaseObject* start)
{
  try
  {
    WalkHierarchy(start, [&](const BaseObject* n, bool) {
      if (n->GetType() != TYPE_VOLUME_GRID_OBJECT)
        return;
      String prefix;
      // Each ancestor that is the root of a cache adds its name in front, except loaders. Going
      // upwards puts the outermost first, as in "Outer > Inner > density", which tells apart grids
      // of the same name.
      for (const BaseObject* a = Above(n); a; a = Above(a))
        if (a->GetCacheParent() && a->GetType() != TYPE_VOLUME_LOADER)
          prefix = a->GetName() + " > " + prefix;
      _gridNames.push_back(prefix + n->GetName());
      _gridLinks.push_back(std::static_pointer_cast<BaseObject>(const_cast<BaseObject*>(n)->GetShared()));
      _gridIcons.push_back(GridIcon(n));
    });
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}

// Finds the list position of a remembered grid, or nothing. The first entry that fits wins.
std::optional<size_t> VolumeTagData::FindGridEntry(const Selection& selection, const BaseList2D* g) const
{
  for (size_t i = 0; i < _gridLinks.size(); ++i)
  {
    std::shared_ptr<BaseObject> r = _gridLinks[i].lock();
    if (!r)
      continue;
    const BaseObject* s = TopMostCacheParent(r.get());
    // A link to the grid itself is enough; the name is not compared.
    if (g == r.get())
      return i;
    // The link usually points to the top generator, which several grids may share, so the name has
    // to decide. Endings after the last dot may differ: "density.1" finds "density.2". The last
    // test lets "a.b" find "a.b.c".
    if (g == s && (selection.name == _gridNames[i] || StripLastDot(selection.name) == StripLastDot(_gridNames[i]) ||
                   selection.name == StripLastDot(_gridNames[i])))
      return i;
  }
  return std::nullopt;
}

// Brings the parameter and the remembered selection of one channel into agreement. With adopt the
// position in the parameter wins; without it the remembered grid wins and the parameter follows.
Result<void> VolumeTagData::ResolveSelection(BaseTag* tag, Int32 id, Selection& selection, bool adopt)
{
  // Widening to Int64 keeps the subtraction from overflowing. Parameter 1 gives position 0,
  // parameter 0 gives -1 for no grid, and a lost choice of -1 gives -2, which goes on to the
  // search.
  const Int64 i = Int64(tag->GetData().GetInt32(id, -1)) - 1;
  if (i == -1)
  {
    selection = Selection{};
    return OK();
  }
  const bool listed = i >= 0 && static_cast<size_t>(i) < _gridNames.size();
  auto pick = [&](size_t k) {
    selection.name = _gridNames[k];
    std::shared_ptr<BaseObject> grid = _gridLinks[k].lock();
    // The link is set to the topmost generator, not to the grid inside its cache, and
    // FindGridEntry expects this.
    selection.link = grid ? const_cast<BaseObject*>(TopMostCacheParent(grid.get()))->GetShared() : nullptr;
  };
  bool taken = false;
  // After a rebuild the position may belong to another grid, so it is taken only when no name is
  // remembered.
  if (listed && (adopt || selection.name.empty()))
  {
    pick(static_cast<size_t>(i));
    taken = true;
  }
  std::optional<size_t> match;
  const String& listedName = listed ? _gridNames[static_cast<size_t>(i)] : String{};
  // The remembered name may carry a longer prefix than the listed one: "Outer > density" still
  // fits "density" at the same position. Otherwise the link is used for the search.
  if (listed && selection.name.size() >= listedName.size() &&
      selection.name.compare(selection.name.size() - listedName.size(), listedName.size(), listedName) == 0)
    match = static_cast<size_t>(i);
  else if (std::shared_ptr<BaseList2D> g = selection.link.lock())
    match = FindGridEntry(selection, g.get());
  // A grid that is not found is stored as -1 and not 0. The selection stays, so the choice can
  // come back when the grid reappears.
  const Int32 parameter = match ? static_cast<Int32>(*match + 1) : -1;
  tag->SetParameter(id, Data(parameter));
  // Refreshes the name and link from the entry found, since the name may have changed a little.
  if (match && !taken)
    pick(*match);
  return OK();
}

// An empty list counts as resolved. One dead link is enough to make Execute rebuild.
bool VolumeTagData::LinksResolve() const
{
  for (const auto& link : _gridLinks)
    if (!link.lock())
      return false;
  return true;
}

// Every path returns 0, failures included.
Int32 VolumeTagData::Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op)
{
  if (!tag || !doc || !op)
    return 0;
  const UInt32 d = op->GetHDirty(DIRTY_ALL);
  const UInt32 h = HierarchyHash(op);
  _inContainer = BelowContainer(op);
  const std::pair<Int32, Selection*> channels[] = {{VOLUMETAG_DENSITY_GRID, &_densitySelection},
                                                   {VOLUMETAG_ALBEDO_GRID, &_albedoSelection},
                                                   {VOLUMETAG_EMISSION_GRID, &_emissionSelection}};
  // Nothing has changed, so the positions are still valid and a parameter changed since the last
  // run can be adopted.
  if (op == _lastObject && d == _lastHierarchyDirty && h == _lastHierarchyHash && LinksResolve())
  {
    for (const auto& [id, selection] : channels)
      if (!ResolveSelection(tag, id, *selection, true))
        return 0;
    return 0;
  }
  _lastObject = op;
  _lastHierarchyDirty = d;
  _lastHierarchyHash = h;
  _gridLinks.clear();
  _gridNames.clear();
  _gridIcons.clear();
  // For an object below a container, the grids are collected from the container's cache instead.
  // The search follows first children only and stops at the first object that carries a volume
  // tag.
  const BaseObject* start = op;
  if (const BaseObject* container = ContainerAncestor(op))
    for (const BaseObject* n = container->GetCache(); n; n = n->GetDown())
      if (n->GetTag(VOLUME_TAG_ID))
      {
        start = n;
        break;
      }
  if (!CollectGrids(start))
    return 0;
  // The list is new, so the old positions mean nothing and the remembered selections are looked up
  // again.
  for (const auto& [id, selection] : channels)
    if (!ResolveSelection(tag, id, *selection, false))
      return 0;
  // Runs after the lookup, so that it overrides whatever was found for density. The parameter is 1
  // because positions are stored plus one.
  if (_selectFirstGrid && !_gridLinks.empty())
  {
    _densitySelection.name = _gridNames.front();
    std::shared_ptr<BaseObject> first = _gridLinks.front().lock();
    _densitySelection.link = first ? const_cast<BaseObject*>(TopMostCacheParent(first.get()))->GetShared() : nullptr;
    tag->SetParameter(VOLUMETAG_DENSITY_GRID, Data(Int32(1)));
  }
  _selectFirstGrid = false;
  // The grid names have changed, so the description with its selection lists has to be built
  // again.
  tag->SetDirty(DIRTY_TAG_DESCRIPTION);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Registration and the function library
// ---------------------------------------------------------------------------------------------

namespace
{
TagData* AllocVolumeTag() { return new VolumeTagData; }

// Hands out the address of the tag's own list, not a copy, so its contents change with the next
// rebuild.
const void* LibGetVolumeGridLinks(const BaseTag* tag)
{
  const VolumeTagData* data = DataOf(tag);
  return data ? &data->GetGridLinks() : nullptr;
}

BaseObject* LibGetVolumeGrid(const BaseTag* tag, Int32 channel)
{
  const VolumeTagData* data = DataOf(tag);
  // An inactive tag reports no grid, although its list can still be read through
  // LibGetVolumeGridLinks.
  if (!data || data->IsInactive())
    return nullptr;
  return data->GetGrid(tag, static_cast<VOLUMECHANNEL>(channel));
}

const VolumeGrid* LibGetVolumeGridData(const BaseTag* tag, Int32 channel)
{
  const VolumeObjectLibrary* lib = GetVolumeObjectLibrary();
  return lib ? lib->GetVolumeInterface(LibGetVolumeGrid(tag, channel)) : nullptr;
}

// The entries are positional and must follow the struct's field order. The table is static because
// its address is handed over at installation.
const VolumeGridLibrary s_gridLibrary{0, LibGetVolumeGridLinks, LibGetVolumeGrid, LibGetVolumeGridData};
}  // namespace

bool RegisterVolumeTag()
{
  TagRegistration r;
  r.id = VOLUME_TAG_ID;
  r.name = LoadResourceString(10059);
  r.info = 9;
  r.alloc = AllocVolumeTag;
  r.description = "tvolume";
  // Read accepts data from this level upwards.
  r.diskLevel = 1;
  return RegisterTagPlugin(r);
}

bool RegisterVolumeGridLibrary()
{
  return InstallLibrary(VOLUME_GRID_LIBRARY_ID, &s_gridLibrary, 1000, static_cast<Int32>(sizeof(s_gridLibrary)));
}

// Both the C++ type and the host type must fit. Null gives false, because the cast of null is
// null.
bool IsMaterial(const BaseList2D* element)
{
  return dynamic_cast<const BaseMaterial*>(element) && element->IsInstanceOf(TYPE_MATERIAL_PLAIN);
}

bool IsNodeBasedMaterial(const BaseList2D* element)
{
  // The static cast relies on IsMaterial having checked the type first.
  return IsMaterial(element) && static_cast<const BaseMaterial*>(element)->HasNodeGraph(ids::NODESPACE);
}

BaseObject* GetVolumeGrid(const BaseTag* tag, VOLUMECHANNEL channel)
{
  // Asks for the table only up to the end of the entry that is called here, not for its full size.
  constexpr Int32 entryEnd = static_cast<Int32>(offsetof(VolumeGridLibrary, GetVolumeGrid) + sizeof(void*));
  const auto* lib = static_cast<const VolumeGridLibrary*>(CheckLibrary(VOLUME_GRID_LIBRARY_ID, entryEnd));
  return lib && lib->GetVolumeGrid ? lib->GetVolumeGrid(tag, static_cast<Int32>(channel)) : nullptr;
}

// Returns what CheckLibrary finds for the full table size; callers test it for null before use.
const VolumeObjectLibrary* GetVolumeObjectLibrary()
{
  return static_cast<const VolumeObjectLibrary*>(CheckLibrary(VOLUME_LIBRARY_ID, static_cast<Int32>(sizeof(VolumeObjectLibrary))));
}

const VolumeGrid* GetVolumeInterface(const BaseObject* grid)
{
  const VolumeObjectLibrary* lib = GetVolumeObjectLibrary();
  return lib ? lib->GetVolumeInterface(grid) : nullptr;
}

}  // namespace brevix::glintwork
