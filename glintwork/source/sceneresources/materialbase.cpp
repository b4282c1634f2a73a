/*
 * Holds the state shared by translated materials and the per-channel node pools of the classic
 * one. UpdateProjectionTransforms stores the placements and pushes them into the projection nodes
 * that exist, raising _changed. In LegacyMaterial a channel is a key into two maps, one for its
 * release pool and one for its resulting node. ReleaseChannel and ReleaseAllChannels work on both.
 */
#include "sceneresources/materialbase.h"

#include <new>

namespace brevix::glintwork
{

Matrix GetTextureTagMatrix(const BaseTag* tag) { return tag ? tag->GetMl() : Matrix{}; }

MaterialBase::MaterialBase(SceneEditContext* context, BaseMaterial* material, SceneTranslationInfo* owner)
  : SceneResource(context, owner)
{
  _perMaterialData._baseMaterial = material;
}

MaterialBase::~MaterialBase()
{
  if (_renderContext)
    (void)_perMaterialData._releasePool.Release(*_renderContext);
}

Result<void> MaterialBase::Update(BaseMaterial* material, SceneTranslationInfo& info)
{
  (void)material;
  (void)info;
  return NotImplementedError(BREVIX_SOURCE_POS);
}

const vlm_material_node* MaterialBase::GetDisplacementMaterial(UInt64& changeStamp) const
{
  (void)changeStamp;
  return nullptr;
}

bool MaterialBase::GetDisplacementSettings(Float64&, Float64&, UInt32&, Float64&, UInt32&) const { return false; }

bool MaterialBase::HasAlpha() const
{
  const BaseMaterial* material = _perMaterialData._baseMaterial;
  return material && material->GetChannelState(CHANNEL_ALPHA);
}

Result<void> MaterialBase::UpdateProjectionTransforms(const BaseTag* tag, const Matrix& objectMatrix)
{
  // Both placements are stored before the context check, so they are kept even when no node can be
  // updated yet.
  _perMaterialData._textureTagMatrix = GetTextureTagMatrix(tag);
  _perMaterialData._objectMatrix = objectMatrix;
  if (!_renderContext)
    return OK();
  const Int32 projection = tag ? tag->GetData().GetInt32(TEXTURE_PROJECTION, 6) : 6;
  if (_perMaterialData._positionNode)
  {
    Result<void> set = SetProjectionTransform(*_renderContext, objectMatrix, _perMaterialData._textureTagMatrix,
                                              projection, _perMaterialData._positionNode);
    if (!set)
      return set;
    // Raised per node, so it stays set if the normal transform below then fails.
    _changed = true;
  }
  if (_perMaterialData._normalNode)
  {
    Result<void> set = SetNormalTransform(*_renderContext, objectMatrix, _perMaterialData._textureTagMatrix,
                                          _perMaterialData._normalNode);
    if (!set)
      return set;
    _changed = true;
  }
  return OK();
}

LegacyMaterial::~LegacyMaterial() { ReleaseAllChannels(); }

Result<void> LegacyMaterial::AssignReleasePool(Int32 key, ReleasePool&& pool)
{
  // An occupied key is refused because replacing its pool would drop the handles still waiting for
  // release.
  if (_channelPools.count(key) != 0)
    return IllegalStateError(BREVIX_SOURCE_POS, "For the given channel ID a release pool was already assigned");
  try
  {
    _channelPools.emplace(key, std::move(pool));
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // A moved-from container has unspecified contents; clearing both lists ensures the caller's pool
  // no longer names nodes the channel now owns.
  pool.handles.clear();
  pool.imageKeys.clear();
  return OK();
}

Result<void> LegacyMaterial::ReleaseChannel(Int32 key)
{
  auto it = _channelPools.find(key);
  if (it != _channelPools.end() && _renderContext)
  {
    // Runs before Release because the handles serve as keys here; afterwards _uvConsumers would
    // still list deleted nodes.
    for (void* handle : it->second.handles)
      _perMaterialData._uvConsumers.erase(static_cast<vlm_material_node>(handle));
    Result<void> released = it->second.Release(*_renderContext);
    if (!released)
      return released;
  }
  _channelNodes.erase(key);
  return OK();
}

void LegacyMaterial::ReleaseAllChannels()
{
  std::vector<Int32> keys;
  for (const auto& entry : _channelPools)
    keys.push_back(entry.first);
  for (const Int32 key : keys)
    (void)ReleaseChannel(key);
  // Both maps are emptied even if a release failed or there was no render context.
  _channelPools.clear();
  _channelNodes.clear();
}

Result<void> LegacyMaterial::SetChannelNode(Int32 key, vlm_material_node node)
{
  try
  {
    _channelNodes[key] = node;
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}

vlm_material_node LegacyMaterial::GetChannelNode(Int32 key) const
{
  // An unknown channel and a channel stored with a null node both give null here.
  const vlm_material_node* node = Find(key);
  return node ? *node : nullptr;
}

}  // namespace brevix::glintwork
