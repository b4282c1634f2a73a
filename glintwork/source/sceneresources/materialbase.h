// The translated materials: the state every material kind shares (the host material, the texture-
// tag projection nodes and the nodes consuming them, the surface material) and the channel pools of
// the classic material, each channel's library nodes kept in a release pool of its own so that a
// rebuild deletes exactly what the previous build made.
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/materials.h>

#include <unordered_map>

namespace brevix::glintwork
{

// The translation state of one material, handed by reference to the channel converters and the
// shader translators.
struct PerMaterialData
{
  BaseMaterial* _baseMaterial = nullptr;
  vlm_material_node _uvNode = nullptr;        // the projection's UV; null: the mesh's own UV
  vlm_material_node _tileMaskNode = nullptr;  // 1 inside the tag's tiles, 0 outside
  vlm_material_node _positionNode = nullptr;  // shading position in the tag's frame
  vlm_material_node _normalNode = nullptr;    // cubic projection only
  // Nodes whose "uv" input follows the projection: kind 2 takes the position node, others the UV node.
  std::unordered_map<vlm_material_node, Int32> _uvConsumers;
  bool _retryBake = false;
  Matrix _textureTagMatrix;
  Matrix _objectMatrix;
  ReleasePool _releasePool;  // the projection's nodes
  vlm_material_node _vlmMaterial = nullptr;  // the surface after the last rebuild; not owned
  Int32 _materialDirtyStamp = 0;
  Int32 _tagDirtyStamp = 0;
};

// The placement of a texture tag; the identity without a tag.
Matrix GetTextureTagMatrix(const BaseTag* tag);

class MaterialBase : public SceneResource
{
public:
  MaterialBase(SceneEditContext* context, BaseMaterial* material, SceneTranslationInfo* owner);
  // Releases the projection's pool (a failure is ignored).
  ~MaterialBase() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::MATERIAL; }
  virtual Result<void> Initialize() { return OK(); }
  virtual MATERIAL_TYPE GetMaterialType() const { return MATERIAL_TYPE::BASE; }
  virtual bool IsEmissive() const { return false; }
  virtual Result<void> Update(BaseMaterial* material, SceneTranslationInfo& info);
  // Pointers to the handles, valid until the next Update; null when the material has none.
  virtual const vlm_material_node* GetSurfaceMaterial() const { return nullptr; }
  virtual const vlm_material_node* GetVolumeMaterial() const { return nullptr; }
  virtual const vlm_material_node* GetDisplacementMaterial(UInt64& changeStamp) const;
  virtual bool GetDisplacementSettings(Float64& scaleMin, Float64& scaleMax, UInt32& subdivision, Float64& crease,
                                       UInt32& boundaryInterop) const;
  // Whether the host material's alpha channel is on.
  virtual bool HasAlpha() const;
  virtual bool NeedsUpdate() const { return false; }

  // Stores the tag's and the object's placement and sets the projection nodes' transforms.
  Result<void> UpdateProjectionTransforms(const BaseTag* tag, const Matrix& objectMatrix);
  // Builds the tag's projection again (the previous one is released) and reconnects the nodes
  // consuming it; without a tag the textures use the mesh's own UV.
  Result<void> BuildTextureProjection(const BaseTag* tag, vlm_material_system system, const Matrix& objectMatrix);

  BaseMaterial* GetBaseMaterial() const { return _perMaterialData._baseMaterial; }
  PerMaterialData& GetPerMaterialData() { return _perMaterialData; }
  vlm_material_node GetVlmMaterial() const { return _perMaterialData._vlmMaterial; }
  void SetVlmMaterial(vlm_material_node material) { _perMaterialData._vlmMaterial = material; }
  bool IsChanged() const { return _changed; }
  void ClearChanged() { _changed = false; }
  Int32 GetMaterialDirtyStamp() const { return _perMaterialData._materialDirtyStamp; }
  void SetMaterialDirtyStamp(Int32 stamp) { _perMaterialData._materialDirtyStamp = stamp; }
  Int32 GetTagDirtyStamp() const { return _perMaterialData._tagDirtyStamp; }
  void SetTagDirtyStamp(Int32 stamp) { _perMaterialData._tagDirtyStamp = stamp; }
  vlm_material_node GetTileMaskNode() const { return _perMaterialData._tileMaskNode; }

protected:
  bool _changed = true;
  PerMaterialData _perMaterialData;
};

// The classic material's channels.
enum LEGACY_CHANNEL : Int32
{
  LEGACY_NORMAL = 0,
  LEGACY_COLOR = 1,
  LEGACY_TRANSPARENCY = 2,
  LEGACY_REFLECTANCE = 3,
  LEGACY_LUMINANCE = 5,
  LEGACY_VOLUME = 7,   // luminance that gave a volume node (kept in the luminance pool)
  LEGACY_SURFACE = 8,  // the combined surface (a node of one of the pools or the scene's default)
};

class LegacyMaterial : public MaterialBase
{
public:
  using MaterialBase::MaterialBase;
  // Releases every channel pool, then the base releases the projection.
  ~LegacyMaterial() override;

  MATERIAL_TYPE GetMaterialType() const override { return MATERIAL_TYPE::CVXLEGACY; }
  // Keeps the host material; a classic material is translated again channel by channel, any other
  // material type changes nothing.
  Result<void> Update(BaseMaterial* material, SceneTranslationInfo& info) override;
  // Translates every channel anew into fresh pools (the previous build's nodes are deleted first)
  // and combines them into the surface; none: the default surface.
  Result<void> Rebuild(vlm_material_system system, vlm_material_node defaultSurface, const ConversionSettings& settings);
  bool IsEmissive() const override { return _channelNodes.count(LEGACY_LUMINANCE) != 0; }
  const vlm_material_node* GetSurfaceMaterial() const override { return Find(LEGACY_SURFACE); }
  const vlm_material_node* GetVolumeMaterial() const override { return Find(LEGACY_VOLUME); }

  // Takes over the pool for the channel; a channel holds one pool.
  Result<void> AssignReleasePool(Int32 key, ReleasePool&& pool);
  // Releases the channel's pool (its nodes leave the projection's consumers first) and forgets the
  // channel's node; a failed release keeps the node.
  Result<void> ReleaseChannel(Int32 key);
  // Releases every channel (failures ignored) and drops the pools and nodes.
  void ReleaseAllChannels();
  Result<void> SetChannelNode(Int32 key, vlm_material_node node);
  vlm_material_node GetChannelNode(Int32 key) const;
  bool HasChannelPool(Int32 key) const { return _channelPools.count(key) != 0; }

private:
  const vlm_material_node* Find(Int32 key) const
  {
    auto it = _channelNodes.find(key);
    return it == _channelNodes.end() ? nullptr : &it->second;
  }

  std::unordered_map<Int32, vlm_material_node> _channelNodes;
  std::unordered_map<Int32, ReleasePool> _channelPools;
};

}  // namespace brevix::glintwork
