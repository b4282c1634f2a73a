/*
 * Turns the grids picked on a volume tag into a heterogeneous volume of the render library,
 * carried by a box that is scaled to the density grid's bounds. IsGeometryDirty and
 * CheckTransformDirty compare stored keys with the current state and raise flags for each channel,
 * which CreateHeteroVolume reads to decide what to convert again. Converted grids stay in
 * _gridRecords between rebuilds, while volume, box and box material are made anew by CreateShape.
 * The density grid leads: its bounds, voxel range and grid transform must be known before albedo
 * and emission are aligned to it. Lookup tables are set last, as they need an existing volume.
 */
#include "sceneresources/volume_node.h"

#include "core/hash.h"
#include "utility.h"
#include "objects/volumetag.h"

#include <cmath>
#include <limits>

namespace brevix::glintwork
{

// Voxel values of a grid's active items, mapped through the channel's offset and scale.
struct VoxelArrays
{
  // Three entries (x, y, z) for each entry of values, in the same order: value i belongs to
  // indices 3i to 3i + 2.
  std::vector<Int32> indices;
  std::vector<Float32> values;
};

namespace
{
// The empty minimum lies above the empty maximum, so the first real bound replaces both through
// std::min and std::max, and a range nobody has filled can be recognised by minimum > maximum.
constexpr Float64 EMPTY_MIN = std::numeric_limits<Float64>::max();
constexpr Float64 EMPTY_MAX = -std::numeric_limits<Float64>::max();
constexpr std::array<Float64, 6> EMPTY_BOUNDS{EMPTY_MIN, EMPTY_MIN, EMPTY_MIN, EMPTY_MAX, EMPTY_MAX, EMPTY_MAX};
// Same idea in voxel indices; BuildAlignedGrid recognises the untouched state by its first minimum
// being above its first maximum.
constexpr std::array<Int32, 6> EMPTY_VOXELS{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
constexpr Int32 RESAMPLE_NEAREST = 2;

// Channel slots of the value maps.
enum : int
{
  // These values index _offset and _scale and must follow the order of the ranges table in
  // CreateHeteroVolume.
  MAP_DENSITY = 0,
  MAP_ALBEDO = 1,
  MAP_EMISSION = 2,
};

// The carrier box: four vertices per face (position, normal, texture coordinate), two triangles per
// face.
struct BoxVertex
{
  Float32 p[3], n[3], uv[2];
};
// The record size is passed to the library as the stride, so padding would shift each vertex after
// the first. Three position, three normal and two texture floats make 8 * 4 = 32 bytes.
static_assert(sizeof(BoxVertex) == 32, "box vertex records are 8 floats");

const std::array<BoxVertex, 24>& BoxVertices()
{
  // A unit box around the origin, from -0.5 to 0.5, so that scaling by a size and moving by a
  // centre in SetTransform places it exactly. Corners are repeated for each face because the
  // normals differ, which gives 24 vertices and not 8.
  static const std::array<BoxVertex, 24> v = {{
    {{-.5f, .5f, -.5f}, {0, 1, 0}, {0, 0}},   {{.5f, .5f, -.5f}, {0, 1, 0}, {0, 0}},
    {{.5f, .5f, .5f}, {0, 1, 0}, {0, 0}},     {{-.5f, .5f, .5f}, {0, 1, 0}, {0, 0}},
    {{-.5f, -.5f, -.5f}, {0, -1, 0}, {0, 0}}, {{.5f, -.5f, -.5f}, {0, -1, 0}, {0, 0}},
    {{.5f, -.5f, .5f}, {0, -1, 0}, {0, 0}},   {{-.5f, -.5f, .5f}, {0, -1, 0}, {0, 0}},
    {{-.5f, -.5f, .5f}, {-1, 0, 0}, {0, 0}},  {{-.5f, -.5f, -.5f}, {-1, 0, 0}, {0, 0}},
    {{-.5f, .5f, -.5f}, {-1, 0, 0}, {0, 0}},  {{-.5f, .5f, .5f}, {-1, 0, 0}, {0, 0}},
    {{.5f, -.5f, .5f}, {1, 0, 0}, {0, 0}},    {{.5f, -.5f, -.5f}, {1, 0, 0}, {0, 0}},
    {{.5f, .5f, -.5f}, {1, 0, 0}, {0, 0}},    {{.5f, .5f, .5f}, {1, 0, 0}, {0, 0}},
    {{-.5f, -.5f, -.5f}, {0, 0, -1}, {0, 0}}, {{.5f, -.5f, -.5f}, {0, 0, -1}, {0, 0}},
    {{.5f, .5f, -.5f}, {0, 0, -1}, {0, 0}},   {{-.5f, .5f, -.5f}, {0, 0, -1}, {0, 0}},
    {{-.5f, -.5f, .5f}, {0, 0, 1}, {0, 0}},   {{.5f, -.5f, .5f}, {0, 0, 1}, {0, 0}},
    {{.5f, .5f, .5f}, {0, 0, 1}, {0, 0}},     {{-.5f, .5f, .5f}, {0, 0, 1}, {0, 0}},
  }};
  return v;
}

const std::array<vlm_int, 36>& BoxIndices()
{
  // Filled once on first use. The same indices serve positions, normals and texture coordinates,
  // as a vertex record holds all three.
  static const std::array<vlm_int, 36> indices = [] {
    std::array<vlm_int, 36> a{};
    for (int f = 0; f < 6; ++f)
    {
      const int b = 4 * f;
      // Splits a face along the diagonal between its vertices 1 and 3. For face 1, b is 4 and the
      // triangles are (7, 5, 4) and (6, 5, 7).
      const vlm_int tri[6] = {b + 3, b + 1, b, b + 2, b + 1, b + 3};
      for (int k = 0; k < 6; ++k)
        a[static_cast<size_t>(6 * f + k)] = tri[k];
    }
    return a;
  }();
  return indices;
}

Result<void> Fail(const char* text) { return UnknownError(BREVIX_SOURCE_POS, text); }


Float32 ItemValue(const std::vector<Float32>& v)
{
  // A vector item is reduced to its length, so (3, 4, 0) counts as 5. Other items give their first
  // number, and an item without numbers counts as 0.
  if (v.size() == 3)
    return static_cast<Float32>(std::sqrt(Float64(v[0]) * v[0] + Float64(v[1]) * v[1] + Float64(v[2]) * v[2]));
  return v.empty() ? 0.0f : v[0];
}

bool Convertible(const VolumeGrid& grid)
{
  // Grids of other value kinds are treated by ReadableGrid as having nothing to convert, not as an
  // error.
  return grid.GetValueKind() == GRIDVALUE_FLOAT || grid.GetValueKind() == GRIDVALUE_VECTOR32;
}

// Appends the grid's items (tiles as 512 voxels, z fastest); `accept` filters the coordinates.
template <typename Accept>
Result<void> AppendItems(const VolumeGrid& grid, Float32 offset, Float32 scale, VoxelArrays& out, Accept accept)
{
  try
  {
    // Reserves for the case that each active voxel is accepted, which spares repeated growth; a
    // filter that refuses voxels just leaves room unused.
    const Int64 n = grid.GetActiveVoxelCount();
    out.values.reserve(static_cast<size_t>(n));
    out.indices.reserve(static_cast<size_t>(3 * n));
    auto put = [&](Int32 x, Int32 y, Int32 z, Float32 v) {
      // The filter runs before anything is stored, so indices and values always grow together.
      // BuildDensityGrid also uses it to observe the coordinates it lets through.
      if (!accept(x, y, z))
        return;
      out.indices.insert(out.indices.end(), {x, y, z});
      // Values outside the tag's range are pinned to its ends. With a range of 2 to 6 (offset -2,
      // scale 0.25), 5 becomes 0.75 and 8 would become 1.5 but is cut to 1.
      out.values.push_back(std::clamp((v + offset) * scale, 0.0f, 1.0f));
    };
    for (const VolumeGrid::Item& item : grid.GetItems())
    {
      const Float32 v = ItemValue(item.value);
      if (item.leaf == GRIDLEAF_TILE)
      {
        // A tile stands for a block of 8 * 8 * 8 voxels of one value, starting at its coordinate,
        // and is written out voxel by voxel. Items that are neither tile nor voxel add nothing.
        for (Int32 x = 0; x < 8; ++x)
          for (Int32 y = 0; y < 8; ++y)
            for (Int32 z = 0; z < 8; ++z)
              put(item.coord.x + x, item.coord.y + y, item.coord.z + z, v);
      }
      else if (item.leaf == GRIDLEAF_VOXEL)
      {
        put(item.coord.x, item.coord.y, item.coord.z, v);
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}

Float64 AxisLength(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 Normalised(const Vec3& v)
{
  // A zero vector is returned unchanged, which lets RotationPart detect a collapsed axis
  // afterwards by its length.
  const Float64 l = AxisLength(v);
  return l > 0 ? Vec3{{v[0] / l, v[1] / l, v[2] / l}} : v;
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
  return Vec3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// The rotation of a placement as orthonormal axes (x kept, z made orthogonal to x and y, y from both).
Matrix RotationPart(const Matrix& m)
{
  // Scale and shear are dropped. For v1 = (2, 0, 0) and v2 = (1, 1, 0), x is (1, 0, 0), the cross
  // product gives z = (0, 0, 1), and z cross x gives y = (0, 1, 0). The third axis of the input is
  // not read.
  Matrix r;
  const Vec3 x = Normalised(m.v1);
  const Vec3 z = Normalised(Cross(x, Normalised(m.v2)));
  r.v1 = x;
  r.v2 = Cross(z, x);
  r.v3 = z;
  // With a zero first axis, or a second axis that is zero or parallel to the first, no rotation
  // can be derived, so the identity is used.
  if (AxisLength(x) == 0 || AxisLength(z) == 0)
    r = Matrix{};
  return r;
}

// Views the matrix as twelve numbers in a row for the comparison in BuildAlignedGrid, which relies
// on the offset coming first with the three axes directly behind it.
const Float64* Values(const Matrix& m) { return &m.off[0]; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookup tables
// ---------------------------------------------------------------------------------------------

Result<std::vector<SampleEntry>> SampleDensityCurve(const std::function<Result<Float64>(Float64)>& evaluate)
{
  // An empty std::function would throw std::bad_function_call when called, so it is refused as a
  // bad argument.
  if (!evaluate)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "no density curve to sample");
  std::vector<SampleEntry> samples;
  try
  {
    samples.resize(VOLUME_LOOKUP_SIZE);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  Float64 p = 0;
  for (SampleEntry& s : samples)
  {
    Result<Float64> v = evaluate(p);
    if (!v)
      return v.GetError();
    // A curve may dip below zero but a density may not, so negative results become 0. There is no
    // upper limit here.
    const Float32 w = static_cast<Float32>(std::max(v.GetValue(), 0.0));
    s = {w, w, w, w};
    // 512 samples have 511 gaps between them, so the step of 1/511 puts the first sample at 0 and
    // the last at 1, apart from rounding in the running sum.
    p += 1.0 / 511.0;
  }
  return samples;
}

// Combines strengths, density samples and colour bakes into three tables of equal length. A null
// shading gives the defaults, and each absent callback has its own fallback. The first failing
// callback ends the work with its error.
Result<VolumeLookups> BuildVolumeLookups(const VolumeShading* shading)
{
  VolumeLookups t;
  try
  {
    t.density.resize(VOLUME_LOOKUP_SIZE);
    t.albedo.resize(VOLUME_LOOKUP_SIZE);
    t.emission.resize(VOLUME_LOOKUP_SIZE);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  if (!shading)
  {
    for (size_t k = 0; k < t.density.size(); ++k)
    {
      // The default density is the identity ramp, from 0 at entry 0 to 1 at entry 511, with white
      // albedo and no emission.
      const Float32 r = static_cast<Float32>(k) / 511.0f;
      t.density[k] = {r, r, r};
      t.albedo[k] = {1, 1, 1};
      t.emission[k] = {0, 0, 0};
    }
    return t;
  }
  const Float32 sa = static_cast<Float32>(shading->albedoStrength);
  const Float32 sd = static_cast<Float32>(shading->densityStrength);
  const Float32 se = static_cast<Float32>(shading->emissionStrength);
  std::vector<SampleEntry> density;
  if (shading->densitySamples)
  {
    Result<std::vector<SampleEntry>> s = shading->densitySamples();
    if (!s)
      return s.GetError();
    density = std::move(s.GetValue());
  }
  // A bake answers one sample per entry; a short one is refused rather than read past its end.
  auto bake = [](const std::function<Result<std::vector<SampleEntry>>()>& f,
                 std::vector<SampleEntry>& out) -> Result<bool> {
    // Three outcomes are kept apart: false for an absent callback, true for a filled table, and an
    // error for a failed or wrongly sized bake.
    if (!f)
      return false;
    Result<std::vector<SampleEntry>> b = f();
    if (!b)
      return b.GetError();
    if (b.GetValue().size() != static_cast<size_t>(VOLUME_LOOKUP_SIZE))
      return IllegalStateError(BREVIX_SOURCE_POS, "a colour bake of the volume needs 512 samples");
    out = std::move(b.GetValue());
    return true;
  };
  std::vector<SampleEntry> albedo, emission;
  Result<bool> hasAlbedo = bake(shading->albedoBake, albedo);
  if (!hasAlbedo)
    return hasAlbedo.GetError();
  // Empty is allowed and selects the ramp; any other length but 512 would make the loop below read
  // past the end.
  if (!density.empty() && density.size() != static_cast<size_t>(VOLUME_LOOKUP_SIZE))
    return IllegalStateError(BREVIX_SOURCE_POS, "density samples of the volume need 512 entries");
  for (size_t k = 0; k < t.density.size(); ++k)
  {
    // The strength scales the baked colour: 0.5 with (0.8, 0.4, 0.2) gives (0.4, 0.2, 0.1).
    // Without a bake the strength itself becomes a grey, here 0.5 in each channel.
    t.albedo[k] = hasAlbedo.GetValue() ? LookupEntry{sa * albedo[k][0], sa * albedo[k][1], sa * albedo[k][2]}
                                       : LookupEntry{sa, sa, sa};
    // The strength also scales the ramp: with a strength of 2, entry 0 is 0 and entry 511 is 2.
    // Results are not limited to 1.
    const Float32 d = density.empty() ? static_cast<Float32>(k) / 511.0f * sd : density[k][0] * sd;
    t.density[k] = {d, d, d};
  }
  Result<bool> hasEmission = bake(shading->emissionBake, emission);
  if (!hasEmission)
    return hasEmission.GetError();
  // Without an emission colour the table is black whatever the strength, so a volume does not
  // start to glow from its strength alone.
  for (size_t k = 0; k < t.emission.size(); ++k)
    t.emission[k] = hasEmission.GetValue()
                      ? LookupEntry{se * emission[k][0], se * emission[k][1], se * emission[k][2]}
                      : LookupEntry{se * 0.0f, se * 0.0f, se * 0.0f};
  return t;
}

// ---------------------------------------------------------------------------------------------
// Node
// ---------------------------------------------------------------------------------------------

VolumeNode::VolumeNode(SceneEditContext* context, BaseTag* tag, SceneTranslationInfo* scene)
  : GeometryNode(context, tag, scene), _gridBounds(EMPTY_BOUNDS), _voxelBounds(EMPTY_VOXELS)
{
}

VolumeNode::~VolumeNode()
{
  _materialTag.reset();
  _gridRecords.clear();
}

// The node's host element is the tag and not an object, so GetTag is null if the element is
// anything else or absent.
BaseTag* VolumeNode::GetTag() const { return dynamic_cast<BaseTag*>(_object); }

// Null has two meanings: the object has no record, or its record holds no converted grid, as with
// an empty or unreadable grid.
vlm_grid VolumeNode::GetGridOf(const BaseObject* object) const
{
  for (const GridRecord& r : _gridRecords)
    if (r.object == object)
      return r.grid;
  return nullptr;
}

// The key changes when another grid is picked, when the channel's range is edited or when the
// grid's data changes. Unsigned wrap-around in the sum is harmless, as keys are only compared for
// equality. No grid gives 0, so removing one shows up as a change too.
UInt32 VolumeNode::ChangeKey(const BaseObject* grid, Float64 minimum, Float64 maximum)
{
  if (!grid)
    return 0;
  UInt32 h = 0xFFFFFFFFu;
  h = Crc32cUpdateValue(h, grid->GetGuid());
  h = Crc32cUpdateValue(h, minimum);
  h = Crc32cUpdateValue(h, maximum);
  return grid->GetDirty(DIRTY_DATA) + ~h;
}

UInt32 VolumeNode::PlacementDirtySum(const BaseObject* object)
{
  UInt32 sum = 0;
  // Matrix changes of parents move the grid as well, so the whole chain is summed. Where a cache
  // parent exists it is followed in preference to the ordinary parent. A null object gives 0.
  for (const BaseObject* n = object; n; n = n->GetCacheParent() ? n->GetCacheParent() : n->GetUp())
    sum += n->GetDirty(DIRTY_MATRIX);
  return sum;
}

// Returns an index and not a pointer, because adding a further record may move the others in
// memory. The second value is true for a new record, whose grid has still to be built.
Result<std::pair<size_t, bool>> VolumeNode::FindOrAddGridRecord(const BaseObject* object)
{
  if (!object)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "cannot get grid from nullptr");
  for (size_t i = 0; i < _gridRecords.size(); ++i)
    if (_gridRecords[i].object == object)
      return std::make_pair(i, false);
  try
  {
    _gridRecords.push_back(GridRecord{object, nullptr, true});
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return std::make_pair(_gridRecords.size() - 1, true);
}

// Does nothing for a null handle and nulls the handle after deleting, so a cleanup may be run
// again without deleting twice.
template <typename Handle>
Result<void> VolumeNode::DeleteLocked(Handle& handle)
{
  if (!handle)
    return OK();
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxObjectDelete(handle); }));
  handle = nullptr;
  return OK();
}

Result<void> VolumeNode::DeleteBox()
{
  Result<void> material = DeleteLocked(_vlmVolumeMaterial);
  if (!material)
    return material;
  Result<bool> shape = DeleteShape(_vlmShape);
  if (!shape)
    return shape.GetError();
  return OK();
}

Result<void> VolumeNode::ReleaseResources()
{
  // Handles already deleted are null by the time a later one fails, so a repeated call goes on
  // where this one stopped.
  for (GridRecord& r : _gridRecords)
  {
    Result<void> deleted = DeleteLocked(r.grid);
    if (!deleted)
      return deleted;
  }
  _gridRecords.clear();
  Result<void> box = DeleteBox();
  if (!box)
    return box;
  // A swept node must not leave its volume in the library scene.
  if (_vlmHeteroVolume && _scene)
  {
    // The volume is detached from the scene before it is deleted, so the scene does not hold on to
    // a dead object.
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
      [&]() -> Int32 { return vlmSceneDetachHeteroVolume(_scene->_vlmScene, _vlmHeteroVolume); }));
    Result<void> deleted = DeleteLocked(_vlmHeteroVolume);
    if (!deleted)
      return deleted;
  }
  _materialTag.reset();
  return BaseNode::ReleaseResources();
}

// Not a pure query: it stores the new keys while comparing, so a second call without further edits
// answers false. The channel flags it leaves behind are read by CreateHeteroVolume.
bool VolumeNode::IsGeometryDirty()
{
  const BaseTag* tag = GetTag();
  if (!tag)
    return false;
  bool dirty = false;
  // After a forced rebuild the flags are kept, because CheckTransformDirty has set them to name
  // the channels to convert again. Clearing them would make the rebuild reuse the old grids. In
  // the normal case they start from false.
  if (_forceRebuild)
  {
    dirty = true;
    _forceRebuild = false;
  }
  else
  {
    _albedoChanged = _densityChanged = _emissionChanged = _tagChanged = false;
  }
  const BaseContainer& data = tag->GetData();
  const Int32 t = static_cast<Int32>(tag->GetDirty(DIRTY_DATA));
  const BaseObject* a = GetVolumeGrid(tag, VOLUMECHANNEL::ALBEDO);
  const BaseObject* d = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  const BaseObject* e = GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION);
  const Int32 kd = static_cast<Int32>(ChangeKey(d, data.GetFloat(VOLUMETAG_DENSITY_MIN), data.GetFloat(VOLUMETAG_DENSITY_MAX)));
  Int32 ka = 0, ke = 0;
  bool compareAlbedo = true, compareEmission = true;
  // A grid shared with density has one record, converted with the density range, so the density
  // key speaks for it and no flag of its own is raised.
  if (a && a == d)
  {
    _albedoKey = kd;
    compareAlbedo = false;
  }
  else if (a)
  {
    ka = static_cast<Int32>(ChangeKey(a, data.GetFloat(VOLUMETAG_ALBEDO_MIN), data.GetFloat(VOLUMETAG_ALBEDO_MAX)));
  }
  if (e && (e == d || e == a))
  {
    // If emission equals albedo but not density, ka has been computed above; if all three are one
    // object, the first test already chooses kd.
    _emissionKey = e == d ? kd : ka;
    compareEmission = false;
  }
  else if (e)
  {
    ke = static_cast<Int32>(ChangeKey(e, data.GetFloat(VOLUMETAG_EMISSION_MIN), data.GetFloat(VOLUMETAG_EMISSION_MAX)));
  }
  auto compare = [&](Int32 value, Int32& stored, bool& flag) {
    if (value != stored)
    {
      flag = true;
      stored = value;
      dirty = true;
    }
  };
  compare(kd, _densityKey, _densityChanged);
  // Without an albedo grid ka is still 0 here, so taking the grid away differs from the stored key
  // and is noticed.
  if (compareAlbedo)
    compare(ka, _albedoKey, _albedoChanged);
  if (compareEmission)
    compare(ke, _emissionKey, _emissionChanged);
  // The tag's own counter catches edits that no channel key covers.
  compare(t, _tagDirty, _tagChanged);
  return dirty;
}

// True means that the placement of volume and box has to be set again. Movement of the albedo or
// emission grid alone never gives true; it asks for a rebuild through _forceRebuild instead.
bool VolumeNode::CheckTransformDirty(bool force)
{
  const BaseTag* tag = GetTag();
  if (!tag)
    return false;
  const BaseObject* a = GetVolumeGrid(tag, VOLUMECHANNEL::ALBEDO);
  const BaseObject* d = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  const BaseObject* e = GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION);
  if (!d)
  {
    _transformGrid = nullptr;
    return false;
  }
  auto hasRecord = [&](const BaseObject* g) {
    for (const GridRecord& r : _gridRecords)
      if (r.object == g)
        return true;
    return false;
  };
  // A picked grid without a record has not been through CreateShape yet, and that method sets the
  // placement itself.
  if ((a && !hasRecord(a)) || !hasRecord(d) || (e && !hasRecord(e)))
    return false;
  const UInt32 c = PlacementDirtySum(d);
  _transformGrid = d;
  const Int32 pa = static_cast<Int32>(PlacementDirtySum(a));
  const Int32 pe = static_cast<Int32>(PlacementDirtySum(e));
  // The density grid has not moved, so any movement of another grid has changed their relative
  // position and that channel must be converted again. With force this shortcut is skipped.
  if (c == _matrixDirty && !force)
  {
    if (pa != _albedoPlacement)
    {
      _albedoPlacement = pa;
      _forceRebuild = _albedoChanged = true;
    }
    if (pe != _emissionPlacement)
    {
      _emissionPlacement = pe;
      _forceRebuild = _emissionChanged = true;
    }
    return false;
  }
  _matrixDirty = c;
  const UInt64 hash = MatrixHash(d->GetMg());
  // The counters may rise while the final matrix stays the same, for instance when parent and
  // child move against each other. The other sums are not stored on this path, so the next
  // unforced call compares them in the branch above.
  if (hash == _matrixHash)
    return false;
  _matrixHash = hash;
  // A grid that did not move along with the density grid is no longer aligned with it.
  if (a && pa == _albedoPlacement)
    _forceRebuild = _albedoChanged = true;
  // Stored after the comparison above, which needs the previous sum. A sum that has changed is
  // taken as having moved along with the density grid, one that has not as having stayed behind.
  _albedoPlacement = pa;
  if (e && pe == _emissionPlacement)
    _forceRebuild = _emissionChanged = true;
  _emissionPlacement = pe;
  return true;
}

// Tears the old box down, drops records no channel uses, builds the volume, and only then makes
// the box that carries it. The object and scene arguments are ignored in favour of the node's own
// tag and scene.
Result<void> VolumeNode::CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent)
{
  (void)object;
  (void)scene;
  BaseTag* tag = GetTag();
  if (!tag || !_scene || !_renderContext)
    return IllegalStateError(BREVIX_SOURCE_POS, {});
  if (_vlmShape)
  {
    // Material and scene links of the old shape are cut before DeleteBox deletes the material and
    // the shape themselves.
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetMaterial(_vlmShape, nullptr); }));
    if (vlmSceneDetachShape(_scene->_vlmScene, _vlmShape) != VLM_SUCCESS)
      return IllegalStateError(BREVIX_SOURCE_POS, "shape could not be detached from vlm scene");
  }
  Result<void> box = DeleteBox();
  if (!box)
    return box;

  // Records are marked first and swept afterwards, so a grid that merely moved from one channel to
  // another keeps its record.
  for (GridRecord& r : _gridRecords)
    r.used = false;
  const BaseObject* a = GetVolumeGrid(tag, VOLUMECHANNEL::ALBEDO);
  const BaseObject* d = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  const BaseObject* e = GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION);
  for (GridRecord& r : _gridRecords)
    if ((a && r.object == a) || (d && r.object == d) || (e && r.object == e))
      r.used = true;
  // Runs from the back, so erasing a record does not shift those still to be visited. The library
  // grid is deleted first, since the record holds the handle needed for that.
  for (size_t i = _gridRecords.size(); i-- > 0;)
  {
    if (_gridRecords[i].used)
      continue;
    Result<void> deleted = DeleteLocked(_gridRecords[i].grid);
    if (!deleted)
      return deleted;
    _gridRecords.erase(_gridRecords.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!d)
  {
    _transformGrid = nullptr;
    return OK();
  }
  Result<void> volume = CreateHeteroVolume(tag->GetData(), a, d, e);
  if (!volume)
    return volume;

  const auto& vertices = BoxVertices();
  const auto& indices = BoxIndices();
  static const std::array<vlm_int, 12> faceCounts{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  const Int32 created = _renderContext->ExecuteLocked([&]() -> Int32 {
    // Pointers to the members of the first vertex together with the record size as stride let the
    // library read positions, normals and coordinates from one array. The twelve face counts of 3
    // match the 36 indices.
    return vlmContextCreateMesh(_renderContext->GetVlmContext(), vertices[0].p, vertices.size(), sizeof(BoxVertex),
                                vertices[0].n, vertices.size(), sizeof(BoxVertex), vertices[0].uv, vertices.size(),
                                sizeof(BoxVertex), indices.data(), 4, indices.data(), 4, indices.data(), 4,
                                faceCounts.data(), faceCounts.size(), &_vlmShape);
  });
  if (created != VLM_SUCCESS)
    return Fail("mesh context could not be created");
  // The box is just a carrier for the volume, so its surface gets a transparent node with full
  // white.
  if (vlmMaterialSystemCreateNode(_scene->_materialSystem, VLM_MATERIAL_NODE_TRANSPARENT, &_vlmVolumeMaterial) != VLM_SUCCESS)
    return Fail("node could not be created");
  if (vlmMaterialNodeSetInputF(_vlmVolumeMaterial, "color", 1, 1, 1, 1) != VLM_SUCCESS)
    return Fail("material color could ot be set");
  if (vlmShapeSetMaterial(_vlmShape, _vlmVolumeMaterial) != VLM_SUCCESS)
    return Fail("material could not be added to shape");
  if (vlmShapeSetHeteroVolume(_vlmShape, _vlmHeteroVolume) != VLM_SUCCESS)
    return Fail("hetero volume could not be added to shape");
  if (vlmSceneAttachShape(_scene->_vlmScene, _vlmShape) != VLM_SUCCESS)
    return Fail("shape could not be added to vlm scene");
  // Must be set before SetTransform, which reads the placement from this grid, ignores its
  // argument and does nothing while the pointer is null.
  _transformGrid = d;
  Result<void> placed = SetTransform(Matrix{});
  if (!placed)
    return placed;
  // A newly created volume has no lookup tables yet, so the change is forced to make
  // ResolveMaterial set them.
  bool changed = true;
  return ResolveMaterial(*_scene, parent.get(), changed);
}

Result<void> VolumeNode::CreateHeteroVolume(const BaseContainer& data, const BaseObject* albedo,
                                            const BaseObject* density, const BaseObject* emission)
{
  // The old volume goes first, but the grids stay in their records, so unchanged ones can be
  // attached to the new volume without converting them again.
  if (_vlmHeteroVolume)
  {
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
      [&]() -> Int32 { return vlmSceneDetachHeteroVolume(_scene->_vlmScene, _vlmHeteroVolume); }));
    Result<void> deleted = DeleteLocked(_vlmHeteroVolume);
    if (!deleted)
      return deleted;
  }
  if (!density)
    return OK();
  // All records are added before any grid is built. Indices stay valid, as records are only
  // appended here.
  Result<std::pair<size_t, bool>> d = FindOrAddGridRecord(density);
  if (!d)
    return d.GetError();
  std::optional<std::pair<size_t, bool>> a, e;
  if (albedo)
  {
    Result<std::pair<size_t, bool>> r = FindOrAddGridRecord(albedo);
    if (!r)
      return r.GetError();
    a = r.GetValue();
  }
  if (emission)
  {
    Result<std::pair<size_t, bool>> r = FindOrAddGridRecord(emission);
    if (!r)
      return r.GetError();
    e = r.GetValue();
  }
  if (_renderContext->ExecuteLocked([&]() -> Int32 {
        return vlmContextCreateHeteroVolume(_renderContext->GetVlmContext(), &_vlmHeteroVolume);
      }) != VLM_SUCCESS)
    return Fail("hetero volume could not be created");

  const std::pair<Int32, Int32> ranges[3] = {{VOLUMETAG_DENSITY_MIN, VOLUMETAG_DENSITY_MAX},
                                             {VOLUMETAG_ALBEDO_MIN, VOLUMETAG_ALBEDO_MAX},
                                             {VOLUMETAG_EMISSION_MIN, VOLUMETAG_EMISSION_MAX}};
  for (int c = 0; c < 3; ++c)
  {
    const Float64 m = data.GetFloat(ranges[c].first), M = data.GetFloat(ranges[c].second);
    // Maps the tag's range to 0..1 as (v + offset) * scale. Minimum 2 and maximum 6 give offset -2
    // and scale 1 / 4 = 0.25. Equal limits would divide by zero, so the scale is 1 then.
    _offset[c] = static_cast<Float32>(-m);
    _scale[c] = M != m ? static_cast<Float32>(1.0 / (M - m)) : 1.0f;
  }

  if (d.GetValue().second || _densityChanged)
  {
    // BuildDensityGrid only widens the bounds, so without this reset a grid that has shrunk would
    // keep its former size.
    _gridBounds = EMPTY_BOUNDS;
    Result<void> built = BuildDensityGrid(d.GetValue().first);
    if (!built)
      return built;
  }
  const vlm_grid densityGrid = _gridRecords[d.GetValue().first].grid;
  if (!densityGrid)
    return OK();
  // A grid object picked for several channels has one record, built by the first channel that
  // uses it: rebuilding it with a later channel's range would change what the first one reads.
  const bool albedoShared = albedo == density;
  const bool emissionShared = emission == density || emission == albedo;
  // Built after the density grid, whose voxel range and transform it uses, and only if the record
  // is new or the channel was flagged.
  if (a && !albedoShared && (a->second || _albedoChanged))
  {
    Result<void> built = BuildAlignedGrid(a->first);
    if (!built)
      return built;
  }
  if (e && !emissionShared && (e->second || _emissionChanged))
  {
    Result<void> built = BuildAlignedGrid(e->first);
    if (!built)
      return built;
  }
  // Albedo always needs a grid and falls back to the density grid, while emission may be absent
  // and is then not set at all.
  const vlm_grid albedoGrid = a && _gridRecords[a->first].grid ? _gridRecords[a->first].grid : densityGrid;
  const vlm_grid emissionGrid = e ? _gridRecords[e->first].grid : nullptr;
  if (vlmSceneAttachHeteroVolume(_scene->_vlmScene, _vlmHeteroVolume) != VLM_SUCCESS)
    return Fail("hetero volume could not be added to the vlm scene");
  if (vlmHeteroVolumeSetDensityGrid(_vlmHeteroVolume, densityGrid) != VLM_SUCCESS)
    return Fail("grid could not be set for Volume");
  if (vlmHeteroVolumeSetAlbedoGrid(_vlmHeteroVolume, albedoGrid) != VLM_SUCCESS)
    return Fail("grid could not be set for Volume");
  if (emissionGrid && vlmHeteroVolumeSetEmissionGrid(_vlmHeteroVolume, emissionGrid) != VLM_SUCCESS)
    return Fail("grid could not be set for Volume");
  return OK();
}

// Deletes the record's old library grid as preparation for building a new one, so it may be called
// only when a rebuild follows. A null result without an error means there is nothing to convert.
Result<const VolumeGrid*> VolumeNode::ReadableGrid(size_t index)
{
  Result<void> deleted = DeleteLocked(_gridRecords[index].grid);
  if (!deleted)
    return deleted.GetError();
  const VolumeGrid* grid = GetVolumeInterface(_gridRecords[index].object);
  return grid && Convertible(*grid) ? grid : nullptr;
}

Result<void> VolumeNode::CreateGrid(size_t index, const Int32 (&d)[3], const VoxelArrays& voxels)
{
  // An empty grid is no failure: the handle stays null and CreateHeteroVolume chooses its fallback
  // from that.
  if (std::max({d[0], d[1], d[2]}) <= 0 || voxels.values.empty())
    return OK();
  // Every axis needs voxels: a size of 0 or less would reach the library as a huge unsigned one.
  if (std::min({d[0], d[1], d[2]}) <= 0)
    return Fail("volume grid size out of range");
  const Int32 status = _renderContext->ExecuteLocked([&]() -> Int32 {
    return vlmContextCreateGrid(_renderContext->GetVlmContext(), &_gridRecords[index].grid, size_t(d[0]), size_t(d[1]),
                                size_t(d[2]), voxels.indices.data(), voxels.indices.size() / 3,
                                VLM_GRID_INDICES_TOPOLOGY_XYZ_S32, voxels.values.data(),
                                voxels.values.size() * sizeof(Float32), 0);
  });
  if (status != VLM_SUCCESS)
    return Fail("albedo grid could not be created");
  return OK();
}

Result<void> VolumeNode::BuildDensityGrid(size_t index)
{
  Result<const VolumeGrid*> readable = ReadableGrid(index);
  if (!readable)
    return readable.GetError();
  const VolumeGrid* grid = readable.GetValue();
  if (!grid)
    return OK();
  const Box3 box = grid->GetWorldBounds();
  if (!box.IsEmpty())
    for (int k = 0; k < 3; ++k)
    {
      _gridBounds[static_cast<size_t>(k)] = std::min(_gridBounds[static_cast<size_t>(k)], box.minimum[k]);
      _gridBounds[static_cast<size_t>(k + 3)] = std::max(_gridBounds[static_cast<size_t>(k + 3)], box.maximum[k]);
    }
  // Kept as the reference to which BuildAlignedGrid resamples the other channels.
  _gridTransform = grid->GetGridTransform();
  const IntVector3 dims = grid->GetDimensions();
  VoxelArrays voxels;
  Int32 lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  // The filter accepts each voxel and serves to find the smallest index on each axis along the
  // way.
  Result<void> read = AppendItems(*grid, _offset[MAP_DENSITY], _scale[MAP_DENSITY], voxels, [&](Int32 x, Int32 y, Int32 z) {
    lo[0] = std::min(lo[0], x);
    lo[1] = std::min(lo[1], y);
    lo[2] = std::min(lo[2], z);
    return true;
  });
  if (!read)
    return read;
  // Moves the voxels so that the lowest index on each axis becomes 0; with a lowest x of -5, index
  // -5 turns into 0 and -3 into 2. i % 3 selects the axis.
  for (size_t i = 0; i < voxels.indices.size(); ++i)
    voxels.indices[i] -= lo[i % 3];
  const Int32 d[3] = {dims.x, dims.y, dims.z};
  for (int k = 0; k < 3; ++k)
  {
    // Without voxels lo still holds INT32_MAX, and adding the dimension to it would overflow, so 0
    // is taken.
    _voxelBounds[static_cast<size_t>(k)] = voxels.values.empty() ? 0 : lo[k];
    _voxelBounds[static_cast<size_t>(k + 3)] = _voxelBounds[static_cast<size_t>(k)] + d[k];
  }
  return CreateGrid(index, d, voxels);
}

Result<void> VolumeNode::BuildAlignedGrid(size_t index)
{
  // Tells the channel from the object, as records do not store it. This is unambiguous because an
  // object used for both albedo and emission is built for albedo alone.
  const bool albedo = _gridRecords[index].object == GetVolumeGrid(GetTag(), VOLUMECHANNEL::ALBEDO);
  const int map = albedo ? MAP_ALBEDO : MAP_EMISSION;
  Result<const VolumeGrid*> readable = ReadableGrid(index);
  if (!readable)
    return readable.GetError();
  const VolumeGrid* grid = readable.GetValue();
  if (!grid)
    return OK();
  std::shared_ptr<VolumeGrid> resampled;
  // The transforms are compared number by number for exact equality, so even a tiny difference
  // leads to resampling. Equal transforms mean that voxel indices already name the same places.
  bool differs = false;
  for (int k = 0; k < 12; ++k)
    differs = differs || Values(grid->GetGridTransform())[k] != Values(_gridTransform)[k];
  if (differs)
  {
    // The resampled grid is held by the shared pointer declared outside this block, as the plain
    // pointer goes on being used below it.
    Result<std::shared_ptr<VolumeGrid>> r = grid->Resample(_gridTransform, RESAMPLE_NEAREST);
    if (!r)
      return r.GetError();
    resampled = r.GetValue();
    grid = resampled.get();
  }
  // An empty density box counts as the single voxel at the origin.
  const bool empty = _voxelBounds[0] > _voxelBounds[3];
  const Int32 lo[3] = {empty ? 0 : _voxelBounds[0], empty ? 0 : _voxelBounds[1], empty ? 0 : _voxelBounds[2]};
  const Int32 hi[3] = {empty ? 0 : _voxelBounds[3], empty ? 0 : _voxelBounds[4], empty ? 0 : _voxelBounds[5]};
  VoxelArrays voxels;
  Result<void> read = AppendItems(*grid, _offset[map], _scale[map], voxels, [&](Int32 x, Int32 y, Int32 z) {
    return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1] && z >= lo[2] && z <= hi[2];
  });
  if (!read)
    return read;
  // Shifted by the lowest index of the density grid and not by its own, so equal indices keep
  // meaning the same place. With a density minimum of 10, albedo voxel 12 becomes 2.
  for (size_t i = 0; i < voxels.indices.size(); ++i)
    voxels.indices[i] -= lo[i % 3];
  const Int32 d[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  return CreateGrid(index, d, voxels);
}

// Derives the placement from the density grid's object and ignores the argument. It returns
// without an error while shape, volume or grid is missing.
Result<void> VolumeNode::SetTransform(const Matrix& m)
{
  (void)m;
  if (!_vlmShape || !_vlmHeteroVolume || !_transformGrid)
    return OK();
  const Matrix M = _transformGrid->GetMg();
  const Matrix R = RotationPart(M);
  const Float64 lx = AxisLength(M.v1), ly = AxisLength(M.v2), lz = AxisLength(M.v3);
  Vec3 size{{0, 0, 0}}, centre{{0, 0, 0}};
  const bool empty = _gridBounds[0] > _gridBounds[3] || _gridBounds[1] > _gridBounds[4] || _gridBounds[2] > _gridBounds[5];
  if (!empty)
    for (int k = 0; k < 3; ++k)
    {
      // For x bounds of -1 to 3 the size is 4 and the centre 1. With an axis length of 2 these
      // become 8 and 2, so the unit box covers -2 to 6, twice the original bounds. Empty bounds
      // leave the size at zero.
      size[k] = _gridBounds[static_cast<size_t>(k + 3)] - _gridBounds[static_cast<size_t>(k)];
      centre[k] = (_gridBounds[static_cast<size_t>(k)] + _gridBounds[static_cast<size_t>(k + 3)]) * 0.5;
    }
  Matrix B = MatrixScale(Vec3{{lx * size[0], ly * size[1], lz * size[2]}});
  B.off = Vec3{{lx * centre[0], ly * centre[1], lz * centre[2]}};
  // The box is scaled and centred first and rotated afterwards, which also turns its centre. The
  // object's position is added last and so is not rotated.
  Matrix T = R * B;
  for (int k = 0; k < 3; ++k)
    T.off[k] += M.off[k];
  const std::array<vlm_float, 16> values = ToVlmTransform(T, _scene ? _scene->GetUnitScale() : 0.01);
  // Volume and box get the same matrix; different ones would let the volume lie partly outside the
  // shape that carries it.
  if (vlmHeteroVolumeSetTransform(_vlmHeteroVolume, 0, values.data()) != VLM_SUCCESS)
    return Fail("could not set the volume transform");
  if (vlmShapeSetTransform(_vlmShape, 0, values.data()) != VLM_SUCCESS)
    return Fail("could not set the shape transform");
  return OK();
}

Result<void> VolumeNode::UpdateVolumeLookups(const VolumeShading* shading)
{
  // No density grid means no volume to colour, so building the tables is skipped.
  if (!GetVolumeGrid(GetTag(), VOLUMECHANNEL::DENSITY))
    return OK();
  Result<VolumeLookups> tables = BuildVolumeLookups(shading);
  if (!tables)
    return tables.GetError();
  return SetLookups(tables.GetValue());
}

Result<void> VolumeNode::SetLookups(const VolumeLookups& t)
{
  // Tables may arrive before CreateShape has made a volume. They are dropped then, and CreateShape
  // has them built again at its end.
  if (!_vlmHeteroVolume)
    return OK();
  // BuildVolumeLookups sizes the three tables together, so the density table's length stands for
  // all of them. An empty set of tables leaves the volume as it is.
  if (t.density.size() == static_cast<size_t>(VOLUME_LOOKUP_SIZE))
  {
    if (vlmHeteroVolumeSetDensityLookup(_vlmHeteroVolume, t.density[0].data(), VOLUME_LOOKUP_SIZE) != VLM_SUCCESS)
      return Fail("lookup values could not be set for Volume");
    if (vlmHeteroVolumeSetAlbedoLookup(_vlmHeteroVolume, t.albedo[0].data(), VOLUME_LOOKUP_SIZE) != VLM_SUCCESS)
      return Fail("lookup could not be set for Volume");
    if (vlmHeteroVolumeSetEmissionLookup(_vlmHeteroVolume, t.emission[0].data(), VOLUME_LOOKUP_SIZE) != VLM_SUCCESS)
      return Fail("grid could not be set for Volume");
  }
  return OK();
}

}  // namespace brevix::glintwork
