// The node of a host polygon object: one library mesh kept in step with the object (geometry,
// placement, visibility, colours, materials), instances of that mesh for instance nodes, and the
// per-face materials of texture tags restricted to polygon selections.
#pragma once

#include "sceneresources/base_node.h"

#include <map>
#include <mutex>

namespace brevix::glintwork
{

// A node owning one library shape.
class GeometryNode : public BaseNode
{
public:
  using BaseNode::BaseNode;

  // Whether the shape must be built again.
  virtual bool IsGeometryDirty() = 0;
  // Builds (or rebuilds) the shape from the object.
  virtual Result<void> CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent) = 0;
  // Applies the whole-shape and the per-face materials.
  virtual Result<void> ApplyFaceMaterials() = 0;
  // Applies the material, volume material, subdivision and displacement settings.
  virtual Result<void> ApplyMaterials() = 0;
  // Whether the shapes below a container must be exported again: the host's counter of the
  // container moved since the last call (the new value is kept). False for no object.
  bool IsCacheDirty(const BaseObject* object);

  vlm_shape GetShape() const { return _vlmShape; }

protected:
  vlm_shape _vlmShape = nullptr;
  Int32 _cacheCounter = 0;
};

class PolygonNode : public GeometryNode
{
public:
  PolygonNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene, bool enabled);
  // Releases the node's pool, detaches a portal and deletes the mesh.
  ~PolygonNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::POLYGON; }
  Result<void> SetTransform(const Matrix& m) override;
  Result<bool> SetEnabled(bool enabled) override;
  Result<void> Attach() override;
  Result<void> Detach() override;
  Result<void> ReleaseResources() override;
  void SetPrimaryVisibility(bool visible) override;
  Result<bool> SetVisibilityTag(BaseTag* tag) override;
  bool UpdateColor(BaseObject* object) override;
  // The object's motion record (render objects only) applied to the mesh.
  Result<void> SetMotion(const VolumeData* motion, Int32 index, MotionSource source) override;
  void StoreDirtyState() override;
  void SetPortal(SceneTranslationInfo* scene, bool portal) override;

  bool IsGeometryDirty() override;
  Result<void> CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent) override;
  Result<void> ApplyFaceMaterials() override;
  Result<void> ApplyMaterials() override;

  // An instance of the mesh for the instance node (the mesh is built first when there is none);
  // success without a handle when the object has nothing to export.
  Result<vlm_shape> CreateInstance(const std::shared_ptr<PolygonNode>& instanceNode);
  void RemoveInstanceNode(const PolygonNode* instanceNode);
  size_t GetInstanceNodeCount() const;
  // Replaces the texture-tag material of the whole mesh (an area light's emission); null restores it
  // with the face groups' materials.
  Result<void> SetOverrideMaterial(vlm_material_node material);
  bool IsShadowCatcher() const;
  UInt32 GetMaterialId() const { return _materialId; }

  // The base's texture-tag collection, then the face groups of the restricted tags.
  Result<void> CollectTextureTagMaterials(SceneTranslationInfo& scene, const std::vector<MaterialSlot>* parentSlots,
                                          std::vector<Char>& perTag, bool& anyChanged, bool& structureChanged) override;
  // The base's resolution; after a change the face groups get their materials and every material
  // is applied to the mesh.
  Result<void> ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed) override;
  // Each face group's layered material: the whole-object tags and the group's own restricted tags.
  Result<void> CreateFaceGroupMaterials(SceneTranslationInfo& scene, BaseNode* parent);

  // Groups the polygons of texture tags restricted to polygon selections: polygons covered by the
  // same restricted tags share a face group. `parentSlots` is the parent's material list.
  Result<void> UpdateFaceGroups(const std::vector<MaterialSlot>* parentSlots, bool& anyChanged, bool structureChanged);
  // The face groups: their key (bit i: material list position i) and polygons.
  struct FaceGroup
  {
    std::vector<UInt64> key;
    std::vector<Int32> polygons;
    vlm_material_node material = nullptr;
  };
  const std::map<std::vector<UInt64>, FaceGroup>& GetFaceGroups() const { return _faceGroups; }
  // The material id of a material list: CRC-32C over its materials' keys; 0 for an empty list.
  static UInt32 ComputeMaterialId(const std::vector<MaterialSlot>& slots);

  // Host-side displacement: when a material of the node's list (its own, else its parent's) has a
  // displacement shader, the host subdivides and displaces a copy of the object and the mesh is
  // exported from that copy.
  // Whether the displacement settings changed since the last check (the new hash is kept); true once
  // when the displacement material went while the mesh was displaced.
  bool IsDisplacementChanged();
  // Rebuilds the mesh from a displaced copy, or from the object when no displacement material is left.
  Result<void> RebuildDisplacedMesh();
  void ReleaseDisplacedSelections() { _displacedSelections.clear(); }
  bool IsDisplaced() const { return _displaced; }
  const std::vector<std::shared_ptr<BaseTag>>& GetDisplacedSelections() const { return _displacedSelections; }
  UInt32 GetDisplacedPolygonCount() const { return _displacedPolygonCount; }

  // What an instance node does when its source changes (instance nodes override them).
  virtual void MarkForRebuild() {}
  virtual void MarkVisibilityChanged() {}
  virtual void MarkColorsChanged() {}
  // The source's mesh is about to be deleted: instances of it must go first.
  virtual void ReleaseInstancesOfSource() {}

protected:
  Result<void> RebuildMesh(BaseObject* source);
  void UpdateVisibility(bool enabled);
  void ResetDirtyState();
  // Calls `f` for every instance node, the list locked.
  void ForEachInstance(const std::function<void(PolygonNode&)>& f);

  mutable std::mutex _instanceLock;
  std::vector<std::shared_ptr<PolygonNode>> _instanceNodes;
  std::map<UInt32, std::vector<UInt64>> _polygonTags;
  std::map<std::vector<UInt64>, FaceGroup> _faceGroups;
  vlm_material_node _overrideMaterial = nullptr;
  std::shared_ptr<BaseNode> _parentNode;
  UInt32 _materialId = 0;
  UInt32 _geometryHash = 0;
  UInt32 _smoothingDirty = 0, _uvDirty = 0;
  Int32 _renderMode = 2;
  UInt64 _appliedSubdivisionKey = 0;
  Vec3 _objectScale{{1, 1, 1}};
  ReleasePool _shapeReleasePool;
  bool _displaced = false;
  UInt32 _displacementHash = 0;
  std::vector<std::shared_ptr<BaseTag>> _displacedSelections;  // copies of the displaced copy's selections
  UInt32 _displacedPolygonCount = 0;
};

}  // namespace brevix::glintwork
