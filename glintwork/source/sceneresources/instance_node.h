// The node of a host instance object: library instances of the shapes found below the object it
// references (children, caches and nested instance objects), each placed at the instance object's
// global matrix, plus one extra instance per matrix of the host's multi-instance data.
#pragma once

#include "sceneresources/polygon_node.h"

#include <unordered_map>

namespace brevix::glintwork
{

class InstanceNode : public PolygonNode, public std::enable_shared_from_this<InstanceNode>
{
public:
  InstanceNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene);
  ~InstanceNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::INSTANCE; }
  Result<void> ReleaseResources() override;
  Result<bool> SetVisibilityTag(BaseTag* tag) override;
  Result<void> SetMotion(const VolumeData* motion, Int32 index, MotionSource source) override;

  // Brings the instances in step with the hierarchy of the source node's object; true when
  // anything changed. `done` counts the instances made or updated across the pass.
  Result<bool> UpdateInstances(const std::shared_ptr<BaseNode>& source, bool progress, Int64& done, Int64 total);
  Result<bool> ReleaseAllInstances();

  void MarkForRebuild() override
  {
    _rebuild = true;
    _colorsChanged = true;
  }
  void MarkVisibilityChanged() override { _visibilityChanged = true; }
  void MarkColorsChanged() override { _colorsChanged = true; }
  // The source is about to delete its mesh: its instances go first, the next update makes new ones.
  void ReleaseInstancesOfSource() override;

  Int32 GetInstanceCount() const { return _instanceCount; }
  // The instances the object asks for: its multi-instance count, or 1.
  Int64 CountInstances() const;

  // The object's multi-instance data: a count, and matrices and colours (each at most `count`).
  struct MultiInstanceData
  {
    Int64 count = 0;
    std::vector<Matrix> matrices;
    std::vector<Vec3> colors;
  };
  // Reads the data; an object outside multi-instance mode (or without the host library) reads empty.
  static Result<MultiInstanceData> ReadMultiInstanceData(const BaseObject* object, const BaseDocument* doc);
  static bool IsMultiInstance(const BaseObject* object);

private:
  struct Entry
  {
    vlm_shape main = nullptr;
    vlm_material_node material = nullptr;
    std::vector<vlm_shape> extras;
    UInt64 transformHash = 0;
    bool visible = false;
    std::weak_ptr<BaseNode> source;
    bool used = false;
    bool materialApplied = false;
  };
  struct Walk
  {
    std::shared_ptr<BaseNode> parentNode;
    vlm_material_node inheritedMaterial = nullptr;
    Matrix accumulated;
    Int32 renderMode = 2;
    const BaseObject* previous = nullptr;
    bool root = true;
    bool colorFixed = false;
    BaseObject* colorObject = nullptr;
    // The instance objects whose links the walk followed to get here.
    std::vector<const BaseObject*> links;
    Int64 total = 0;
    Int64* done = nullptr;
  };

  Result<void> BuildInstances(BaseObject* h, Walk walk, bool& changed);
  Result<void> MakeExtras(Entry& entry, vlm_shape shape, size_t count, const Walk& walk);
  Result<void> ReleaseEntry(Entry& entry);
  Result<vlm_shape> CreateExtra(vlm_shape shape);
  void ReportProgress(const Walk& walk);
  BaseNode* FindNode(const BaseList2D* object) const;
  Vec3 ConvertColor(const Vec3& color) const;

  bool _rebuild = false;
  bool _forceTransform = false;
  bool _hasColorSource = false;
  UInt32 _multiInstanceDirty = 0;
  bool _visibilityChanged = false;
  bool _colorsChanged = false;
  std::unordered_map<UInt32, Entry> _entries;
  std::weak_ptr<BaseNode> _sourceNode;
  Int32 _instanceCount = 0;
  MultiInstanceData _multiInstance;
  Int64 _multiInstanceCount = 0;
  // Counts the objects the current walk met; an object met twice gets two entries.
  UInt32 _visitCounter = 0;
};

// The hash of a placement as the instance node compares it.
UInt64 InstanceTransformHash(const Matrix& m);

}  // namespace brevix::glintwork
