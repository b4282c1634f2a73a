// What the scene's nodes share for their library shapes: the mesh export of a host polygon object,
// the host placement as a library transform, and colours packed as 0xRRGGBB.
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/editcontext.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/document.h>
#include <hostsim/render.h>

#include <Vlm/VelkorLumetra.h>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace brevix::glintwork
{

// Bit 9 of a host object's information flags, read by the translation pass and the nodes alike.
constexpr Int32 OBJECT_INFO_BIT_9 = 1 << 9;

// The arrays of one mesh, laid out as vlmContextCreateMesh takes them. Corners run polygon by
// polygon (a, b, c and, for quadrangles, d); the three index arrays hold four zeroed entries per
// polygon of which only the corners written are used.
struct MeshArrays
{
  std::vector<vlm_float> vertices;          // three floats per point
  std::vector<vlm_float> normals;           // four normals of three floats per polygon, unused ones zero
  std::vector<vlm_float> texcoords;         // (u, v) pairs; the single pair (0, 0) without UV tag
  std::vector<vlm_int> vertexIndices;       // 4P
  std::vector<vlm_int> normalIndices;       // 4P
  std::vector<vlm_int> texcoordIndices;     // 4P
  std::vector<vlm_int> faceVertexCounts;    // 3 or 4 per exported polygon
  Int32 faceCount = 0;                      // polygons exported
  Int32 cornerCount = 0;                    // corners written
  // What a malformed object loses: polygons refused for point indices outside the points, and
  // polygons whose UV record is missing from the UV tag (their corners get (0, 0)).
  Int32 refusedPolygons = 0;
  Int32 missingUvRecords = 0;
};

// Lays out the object's points, polygons, smoothed normals (when the host gives them) and UVs.
// Without smoothed normals each polygon gets the unit normal of its corners a, b and c (zero for a
// degenerate polygon), used by all its corners. An object without polygons or points answers empty
// arrays with no face.
Result<MeshArrays> BuildMeshArrays(const PolygonObject* polygonObject);

// Makes one library mesh of the object in the context (under its scene lock). Success without a
// mesh when the object has nothing to export. The caller owns the mesh. Refused polygons and missing
// UV records are written to the log; the valid rest is exported.
Result<vlm_shape> CreateVlmMesh(SceneEditContext& context, const PolygonObject* polygonObject);

// The host placement scaled by the unit scale (offset and axes) as sixteen floats, row by row:
// x axis and 0, y axis and 0, z axis and 0, offset and 1.
std::array<vlm_float, 16> ToVlmTransform(const Matrix& m, Float64 unitScale);

// Each component clamped to 0..1, times 255, truncated: R * 65536 + G * 256 + B.
UInt32 PackColor(const Vec3& color);

// Rotations of placements (their normalised axes).
struct Quaternion
{
  Float64 w = 1, x = 0, y = 0, z = 0;
};
Quaternion RotationOf(const Matrix& m);
Quaternion operator*(const Quaternion& a, const Quaternion& b);
// The rotation from the first placement's to the second's as an axis and an angle in radians
// (about (1, 0, 0) when there is none).
void RelativeRotation(const Matrix& first, const Matrix& second, Vec3& axis, Float64& angle);
// Rotation halfway between the two (on the shorter arc), position the midpoint; unit axes.
Matrix HalfwayMatrix(const Matrix& a, const Matrix& b);

class MaterialBase;

// The scene material of a host material: a node material for a classic material with a graph of
// the plug-in's node space (initialised here), otherwise the classic material's translation; other
// material types are refused.
Result<std::shared_ptr<MaterialBase>> CreateSceneMaterial(SceneEditContext* context, BaseMaterial* material,
                                                          SceneTranslationInfo& scene);

// A texture tag of the object with the scene material made for it.
struct MaterialSlot
{
  BaseTag* tag = nullptr;
  std::shared_ptr<MaterialBase> material;
};

// The node of a translated host object: transform, visibility, colours, materials and change
// tracking shared by every kind of node. A plain BaseNode owns no library object; it keeps what
// children without texture tags inherit.
class BaseNode : public SceneResource
{
public:
  BaseNode(SceneEditContext* context, BaseList2D* object, SceneTranslationInfo* scene);
  BaseNode(SceneEditContext* context, SceneTranslationInfo* scene);
  ~BaseNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::BASE; }
  virtual Result<void> SetTransform(const Matrix& m);
  // Changed when the value differs.
  virtual Result<bool> SetEnabled(bool enabled);
  virtual Result<void> Attach();
  virtual Result<void> Detach();
  // Releases the library objects of the texture-tag layering and the slots' materials; the node can
  // be used again afterwards.
  virtual Result<void> ReleaseResources();
  virtual void SetPrimaryVisibility(bool visible) { _primaryVisibility = visible; }
  // True when the tag's change count moved since the tag was last taken.
  virtual Result<bool> SetVisibilityTag(BaseTag* tag);
  // Motion blur from the host renderer's motion data: `index` counts among its render objects, or
  // among its render lights for MotionSource::LIGHT. A plain node has nothing to move.
  enum class MotionSource
  {
    OBJECT,
    LIGHT,
  };
  virtual Result<void> SetMotion(const VolumeData* motion, Int32 index, MotionSource source)
  {
    (void)motion;
    (void)index;
    (void)source;
    return OK();
  }
  // Reads the display colour and the colour source; true when a stored colour changed.
  virtual bool UpdateColor(BaseObject* object);
  // Whether the object moved: a moved change count is accepted only with a new matrix hash.
  virtual bool CheckTransformDirty(bool force);
  virtual void StoreDirtyState();
  virtual void SetPortal(SceneTranslationInfo* scene, bool portal);

  // The host object while it is a scene object, else null.
  BaseObject* GetObject() const;
  BaseList2D* GetHostObject() const { return _object; }
  vlm_material_node GetMaterial() const { return _material; }
  void SetMaterial(vlm_material_node m) { _material = m; }
  vlm_material_node GetVolumeMaterial() const { return _volumeMaterial; }
  vlm_material_node GetDisplacementMaterial() const { return _displacementMaterial; }
  void SetVolumeMaterial(vlm_material_node m) { _volumeMaterial = m; }
  void SetDisplacementMaterial(vlm_material_node m) { _displacementMaterial = m; }
  const std::vector<MaterialSlot>& GetTextureTagMaterials() const { return _textureTagMaterials; }
  const std::vector<UInt64>& GetUnrestrictedTags() const { return _unrestrictedTags; }
  bool HasTextureTagMaterials() const { return !_textureTagMaterials.empty(); }
  bool IsEnabled() const { return _enabled; }
  bool IsAttached() const { return _attached; }
  bool IsEmissive() const { return _emissive; }
  bool IsPortal() const { return _isPortal; }
  bool GetPrimaryVisibility() const { return _primaryVisibility; }
  Int32 InheritsMaterial() const { return _inheritsMaterial; }
  void SetInheritsMaterial(Int32 inherits) { _inheritsMaterial = inherits; }
  bool GetHostInfoBit() const { return _hostInfoBit; }
  void SetHostInfoBit(bool bit) { _hostInfoBit = bit; }
  BaseTag* GetVisibilityTag() const { return _visibilityTag; }
  const Vec3& GetDisplayColor() const { return _displayColor; }
  const Vec3& GetObjectColorA() const { return _objectColorA; }
  const Vec3& GetObjectColorB() const { return _objectColorB; }
  ReleasePool& GetReleasePool() { return _releasePool; }

  bool HasTextureTag() const;
  bool HasTextureTagInCacheParents() const;
  BaseTag* GetVisibilityTagOfCacheParent() const;
  // True when the all-flags change count moved and `skip` is off; only then is it stored.
  bool CheckDataDirty(bool skip);

  // Shared library operations of the node kinds.
  Result<void> ApplyVisibilityTag(vlm_shape shape, const BaseTag* tag);
  Result<void> SetShapeColors(vlm_shape shape, const Vec3& display, const Vec3& colorA, const Vec3& colorB);
  // Applies a motion record to the shape when both exist and the record says the object moves.
  Result<void> UpdateShapeMotion(vlm_shape shape, const MotionRecord* record);
  Result<void> ComputeShapeMotion(vlm_shape shape, const Matrix& first, const Matrix& second);
  Result<void> ApplyShapeMotion(vlm_shape shape, const Vec3& linear, const Vec3& scaleDelta, const Vec3& axis,
                                Float64 angle);
  // Detaches and deletes the shape and clears the handle; false without shape or scene.
  Result<bool> DeleteShape(vlm_shape& shape);
  Result<void> SetShapeGroupColor(vlm_shape shape, const Vec3& color);
  // Releases the objects of the texture-tag layering (and forgets them in the layer cache).
  Result<void> ReleaseTagMaterials();

  // Texture-tag materials: the object's texture tags become material slots whose materials the
  // scene's material cache shares by tag key; the node's surface, volume and displacement come from
  // them, or from the parent node when the object has no texture tag.
  Result<void> UpdateTextureTags(SceneTranslationInfo& scene, BaseNode* parent, bool& anyChanged, bool& structureChanged);
  Result<void> UpdateMaterials(SceneTranslationInfo& scene, BaseNode* parent, bool& changed);
  virtual Result<void> CollectTextureTagMaterials(SceneTranslationInfo& scene, const std::vector<MaterialSlot>* parentSlots,
                                                  std::vector<Char>& perTag, bool& anyChanged, bool& structureChanged);
  virtual Result<void> ResolveMaterial(SceneTranslationInfo& scene, BaseNode* parent, bool& changed);
  Result<void> SetMaterialSlot(const std::shared_ptr<MaterialBase>* cached, BaseTag* tag, size_t k, bool& slotChanged,
                               bool& anyChanged);
  // The cache entry of the tag's scene material, made and translated when the cache has none.
  Result<std::shared_ptr<MaterialBase>*> GetOrCreateTagMaterial(SceneTranslationInfo& scene, BaseTag* tag);
  // After the object moved: the slots whose projection follows the object get the new placement.
  Result<void> UpdateProjectionsWorldTransform(SceneTranslationInfo& scene);
  // Camera-bound projections (4 and 8) of the slots.
  Result<void> UpdateViewProjections(SceneTranslationInfo& scene);

protected:
  BaseList2D* _object = nullptr;
  vlm_material_node _material = nullptr;
  vlm_material_node _volumeMaterial = nullptr;
  vlm_material_node _displacementMaterial = nullptr;
  UInt64 _displacementKey = 0;
  Float64 _displacementScaleMin = 0, _displacementScaleMax = 0;
  bool _subdivisionEnabled = false;
  Float64 _creaseWeight = 0;
  UInt32 _subdivisionFactor = 0;
  UInt32 _boundaryInterop = 0;
  Int32 _inheritsMaterial = 0;
  bool _isPortal = false;
  bool _emissive = false;
  bool _hostInfoBit = false;
  std::vector<MaterialSlot> _textureTagMaterials;
  // Polygon nodes: the selection tag restricting the texture tag at a position of the material list,
  // with the selection's change count when it was taken.
  struct SelectionRecord
  {
    BaseTag* selection = nullptr;
    UInt32 dirty = 0;
    Int32 position = 0;
  };
  std::vector<SelectionRecord> _selectionRecords;
  std::vector<UInt64> _unrestrictedTags;
  ReleasePool _releasePool;
  std::unordered_map<void*, vlm_material_node> _layerCache;
  BaseTag* _visibilityTag = nullptr;
  bool _enabled = true;
  bool _attached = false;
  bool _primaryVisibility = true;
  Vec3 _displayColor{}, _objectColorA{}, _objectColorB{};
  UInt32 _matrixDirty = 0;
  UInt32 _dataDirty = 0;
  UInt64 _matrixHash = 0;
  UInt32 _visibilityTagDirty = 0;
  UInt32 _colorSourceDirty = 0;
};

}  // namespace brevix::glintwork
