// The node of a volume tag: the grids the tag picks for density, albedo and emission become library
// grids bound to one hetero volume, placed by the density grid object and carried by a transparent
// unit box; the volume's 512-entry lookup tables come from the shading of its node material.
#pragma once

#include "sceneresources/polygon_node.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace brevix::glintwork
{

constexpr Int32 VOLUME_LOOKUP_SIZE = 512;
using LookupEntry = std::array<Float32, 3>;
using SampleEntry = std::array<Float32, 4>;

// What the volume node of a node material gives the lookup tables. Strengths are the node's
// "diffuse.strength", "density.strength" and "emission.strength". Each function may be empty:
// `densitySamples` when "density.value" is not connected (an answer without entries means the
// same), `albedoBake` and `emissionBake` when no translated node drives the colour; the bakes answer
// 512 samples along the 0..1 range.
struct VolumeShading
{
  Float64 albedoStrength = 0;
  Float64 densityStrength = 0;
  Float64 emissionStrength = 0;
  std::function<Result<std::vector<SampleEntry>>()> densitySamples;
  std::function<Result<std::vector<SampleEntry>>()> albedoBake;
  std::function<Result<std::vector<SampleEntry>>()> emissionBake;
};

// The three lookup tables of a volume (512 entries each).
struct VolumeLookups
{
  std::vector<LookupEntry> density, albedo, emission;
};

// Fills the tables; without shading: a linear density ramp k / 511, white albedo, black emission.
Result<VolumeLookups> BuildVolumeLookups(const VolumeShading* shading);

// Samples a density curve at 512 positions from 0 to 1 inclusive (steps of 1/511); negative values
// become 0. The first error of the evaluation is returned.
Result<std::vector<SampleEntry>> SampleDensityCurve(const std::function<Result<Float64>(Float64)>& evaluate);

class NodeMaterial;
class VlmGraphNodeInterface;

// The tables of a node material's volume node (`volume`, the translator of the node feeding the
// material end node's volume input): its strengths, its density input sampled (a spline mapper by
// evaluating a copy of the graph, another translated node by a bake), its colour inputs baked.
// Without a volume node the defaults.
Result<VolumeLookups> BuildVolumeLookups(NodeMaterial* material, VlmGraphNodeInterface* volume);

struct VoxelArrays;

class VolumeNode : public GeometryNode
{
public:
  // `tag` is the volume tag the node stands for (its host link).
  VolumeNode(SceneEditContext* context, BaseTag* tag, SceneTranslationInfo* scene);
  ~VolumeNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::VOLUME; }
  // Places the volume and its box by the density grid object; the argument is not used.
  Result<void> SetTransform(const Matrix& m) override;
  // Frees the grids, the box and its material, and detaches and deletes the hetero volume.
  Result<void> ReleaseResources() override;
  bool CheckTransformDirty(bool force) override;
  bool IsGeometryDirty() override;
  // Builds the grids, the hetero volume and the box from the node's tag (the object carrying it is
  // only checked).
  Result<void> CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent) override;
  Result<void> ApplyFaceMaterials() override { return OK(); }
  Result<void> ApplyMaterials() override { return OK(); }

  // Computes and sets the lookup tables (nothing without a density grid); null shading gives the
  // defaults.
  Result<void> UpdateVolumeLookups(const VolumeShading* shading);
  // The same from a node material and the translator of its volume node (both may be null).
  Result<void> UpdateVolumeLookups(NodeMaterial* material, VlmGraphNodeInterface* volume);
  // A preview's material on the volume: the tables of the material, `translator` being the
  // material end node's (its volume input's node gives the tables) or the volume node's own.
  Result<void> ApplyVolumeMaterial(NodeMaterial* material, VlmGraphNodeInterface* translator);
  // The material of the tag's link, else of the last texture tag of the tag's object with a node
  // material, in the node's only material slot (carried by a texture tag of the node's own).
  Result<void> CollectTextureTagMaterials(SceneTranslationInfo& scene, const std::vector<MaterialSlot>* parentSlots,
                                          std::vector<Char>& perTag, bool& anyChanged, bool& structureChanged) override;
  // When `changed` is set: the lookup tables of the slot's node material.
  Result<void> ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed) override;
  // The texture tag carrying the volume's material (none before the first material pass).
  BaseTag* GetMaterialTag() const { return _materialTag.get(); }

  struct GridRecord
  {
    const BaseObject* object = nullptr;
    vlm_grid grid = nullptr;
    bool used = true;
  };
  // The record of a grid object, added when missing: its index and whether it was added.
  Result<std::pair<size_t, bool>> FindOrAddGridRecord(const BaseObject* object);

  BaseTag* GetTag() const;
  vlm_hetero_volume GetHeteroVolume() const { return _vlmHeteroVolume; }
  const std::vector<GridRecord>& GetGridRecords() const { return _gridRecords; }
  vlm_grid GetGridOf(const BaseObject* object) const;
  bool IsDensityChanged() const { return _densityChanged; }
  bool IsAlbedoChanged() const { return _albedoChanged; }
  bool IsEmissionChanged() const { return _emissionChanged; }

  // The change key of a channel's grid object with the channel's range; 0 without an object.
  static UInt32 ChangeKey(const BaseObject* grid, Float64 minimum, Float64 maximum);
  // The placement dirty counts of the object and of every generator or parent above it.
  static UInt32 PlacementDirtySum(const BaseObject* object);

private:
  // Hands the three tables to the hetero volume (nothing without one).
  Result<void> SetLookups(const VolumeLookups& tables);
  Result<void> CreateHeteroVolume(const BaseContainer& data, const BaseObject* albedo, const BaseObject* density,
                                  const BaseObject* emission);
  // The record's grid, its library grid deleted first; null for a grid the library cannot take.
  Result<const VolumeGrid*> ReadableGrid(size_t record);
  // Makes the record's library grid of the voxels (none for empty voxels or dimensions).
  Result<void> CreateGrid(size_t record, const Int32 (&dimensions)[3], const VoxelArrays& voxels);
  Result<void> BuildDensityGrid(size_t record);
  Result<void> BuildAlignedGrid(size_t record);
  // Deletes the carrier box's material and the box.
  Result<void> DeleteBox();
  // Deletes a library object under the scene lock and clears its handle.
  template <typename Handle>
  Result<void> DeleteLocked(Handle& handle);

  std::shared_ptr<BaseTag> _materialTag;
  vlm_hetero_volume _vlmHeteroVolume = nullptr;
  vlm_material_node _vlmVolumeMaterial = nullptr;
  std::vector<GridRecord> _gridRecords;
  std::array<Float64, 6> _gridBounds;
  const BaseObject* _transformGrid = nullptr;
  Matrix _gridTransform;
  std::array<Int32, 6> _voxelBounds;
  // Per-channel value maps of the current build: offset and scale.
  Float32 _offset[3] = {0, 0, 0}, _scale[3] = {1, 1, 1};
  bool _albedoChanged = false, _densityChanged = false, _emissionChanged = false, _tagChanged = false;
  bool _forceRebuild = false;
  Int32 _tagDirty = -1;
  Int32 _albedoKey = -1, _densityKey = -1, _emissionKey = -1;
  Int32 _albedoPlacement = -1, _emissionPlacement = -1;
};

}  // namespace brevix::glintwork
