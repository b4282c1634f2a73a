// Host lights: the node that holds a light's library light or its emitting area mesh, and the
// conversion of the host light's parameters into library lights, powers, cones and emission.
#pragma once

#include "sceneresources/base_node.h"

#include <memory>

namespace brevix::glintwork
{

class PolygonNode;
class LightNode;

// Host light parameters read by the conversion (light object type 5102).
enum LightParameter : Int32
{
  LIGHT_PARAM_INTENSITY = 90001,         // real, a factor on the colour
  LIGHT_PARAM_TYPE = 90002,              // integer, see ReadLightType
  LIGHT_PARAM_INNER_ANGLE = 90010,       // real, full cone angle
  LIGHT_PARAM_OUTER_ANGLE = 90011,       // real, full cone angle
  LIGHT_PARAM_PERCENT = 90025,           // real, applied to the colour when LIGHT_PARAM_USE_INTENSITY is 0
  LIGHT_PARAM_USE_INTENSITY = 90046,     // integer
  LIGHT_PARAM_AREA_SINGLE_SIDED = 100007,
  LIGHT_PARAM_AREA_SIZE_X = 100010,
  LIGHT_PARAM_AREA_SIZE_Y = 100011,
  LIGHT_PARAM_AREA_SIZE_Z = 100012,
  LIGHT_PARAM_AREA_OBJECT = 100014,      // link: the polygon object used as area geometry
  LIGHT_PARAM_AREA_SHAPE = 100015,       // integer 0..8
  LIGHT_PARAM_AREA_SEEN_BY_CAMERA = 100021,
  LIGHT_PARAM_PHOTOMETRIC_DATA = 500000214,  // string
  LIGHT_PARAM_COLOR = 500000318,         // vector
};

// Host light types (parameter 90002).
enum HostLightType : Int32
{
  HOST_LIGHT_POINT = 0,
  HOST_LIGHT_SPOT = 1,
  HOST_LIGHT_SPOT_SQUARE = 2,
  HOST_LIGHT_DIRECTIONAL = 3,
  HOST_LIGHT_DIRECTIONAL_PARALLEL = 4,
  HOST_LIGHT_UNTRANSLATED = 5,
  HOST_LIGHT_SPOT_PARALLEL = 6,
  HOST_LIGHT_NONE = 7,
  HOST_LIGHT_AREA = 8,
  HOST_LIGHT_PHOTOMETRIC = 9,
};

// Area shapes of an area light (parameter LIGHT_PARAM_AREA_SHAPE).
enum AreaShape : Int32
{
  AREA_SHAPE_DISC = 0,
  AREA_SHAPE_RECTANGLE = 1,
  AREA_SHAPE_SPHERE = 2,
  AREA_SHAPE_CYLINDER = 3,
  AREA_SHAPE_CUBE = 4,
  AREA_SHAPE_HEMISPHERE = 5,
  AREA_SHAPE_OBJECT = 6,
  AREA_SHAPE_NONE = 7,
  AREA_SHAPE_CROSSWISE_CYLINDER = 8,
};

// ---- Light conversion ----------------------------------------------------------------------

Int32 ReadLightType(const BaseObject* light);
// The colour-corrected colour times the percentage (when it applies) and the intensity; the radiant
// power carries the further factor pi / 2.
Vec3 ComputeLightEmission(const ConversionSettings& settings, const BaseObject* light);
Vec3 ComputeRadiantPower(const ConversionSettings& settings, const BaseObject* light);
// The library light for the light's type; none for types 7 and 8, values outside 0..9 and objects
// that are not lights.
Result<vlm_light> CreateVlmLight(SceneEditContext& context, const BaseObject* light);
// Radiant power, spot cone and photometric data of the node's light. A refused photometric text
// turns the light into a spot light (the node's handle is replaced and its fallback flag set).
Result<void> UpdateLightPower(SceneEditContext& context, const ConversionSettings& settings, const BaseObject* light,
                              vlm_light* handle, LightNode& node);
Result<void> UpdateAreaLightEmission(SceneEditContext& context, const ConversionSettings& settings,
                                     const BaseObject* light, vlm_material_node* emissive);
// Emission colour, then the geometry object's scale from the light's area size.
Result<void> UpdateAreaLight(SceneEditContext& context, const ConversionSettings& settings, const BaseObject* light,
                             BaseObject* geometry, vlm_material_node* emissive);
// The area geometry of an area light: a polygon object of unit size (the light's area size scales
// it), facing +z where it has a front; disc, rectangle and hemisphere get a back facing the other way
// unless the light is single-sided. Area shape 6 borrows the mesh of the linked object's polygon
// node, 7 releases the area geometry; both answer no object, as does a shape the host cannot build.
Result<std::shared_ptr<BaseObject>> ConvertLight(BaseDocument* doc, BaseObject* light, LightNode& node,
                                                 SceneTranslationInfo& scene);
// The two objects (or the first alone) joined into one polygon object; none when the host cannot
// join them.
std::shared_ptr<BaseObject> JoinAreaShapes(BaseDocument* doc, const std::shared_ptr<BaseObject>& first,
                                           const std::shared_ptr<BaseObject>& second);

// ---- Light node ----------------------------------------------------------------------------

class LightNode : public BaseNode
{
public:
  LightNode(SceneEditContext* context, BaseList2D* object, SceneTranslationInfo* scene);
  ~LightNode() override;

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::LIGHT; }
  Result<void> SetTransform(const Matrix& m) override;
  Result<bool> SetEnabled(bool enabled) override;
  Result<void> Attach() override;
  Result<void> Detach() override;
  Result<void> ReleaseResources() override;
  void SetPrimaryVisibility(bool visible) override;
  Result<void> SetMotion(const VolumeData* motion, Int32 index, MotionSource source) override;

  vlm_light GetVlmLight() const { return _vlmLight; }
  vlm_shape GetAreaShape() const { return _areaShape; }
  vlm_material_node GetEmissiveMaterial() const { return _emissiveMaterial; }
  const std::shared_ptr<PolygonNode>& GetAreaSourceNode() const { return _areaSourceNode; }
  // Releases the area light first; on failure the handle is not taken.
  Result<void> SetLight(vlm_light light);
  void SetLightType(Int32 type)
  {
    _lightType = type;
    _iesFallback = false;
  }
  Int32 GetLightType() const { return _lightType; }
  void SetIesFallback(bool fallback) { _iesFallback = fallback; }
  bool GetIesFallback() const { return _iesFallback; }
  Result<void> UpdatePower();
  Result<void> BuildAreaLight(BaseObject* geometry);
  Result<void> UseObjectAsAreaLight(std::shared_ptr<PolygonNode> node);
  // Detaches and deletes the light; the handle is kept when that fails.
  Result<void> DeleteLight(vlm_light& light);
  Result<void> ReleaseAreaLight();
  UInt32 ComputeAreaShapeHash() const;
  bool IsAreaShapeChanged() const { return ComputeAreaShapeHash() != _areaShapeHash; }
  void StoreAreaShapeHash() { _areaShapeHash = ComputeAreaShapeHash(); }
  // Whether the light was converted since the node was made or released: one that shows nothing is
  // converted again only after a change.
  bool IsConverted() const { return _converted; }
  void SetConverted() { _converted = true; }

private:
  // The emissive node the area geometry wears, made in the scene's material system.
  Result<void> CreateEmissiveMaterial();

  vlm_light _vlmLight = nullptr;
  vlm_shape _areaShape = nullptr;
  vlm_material_node _emissiveMaterial = nullptr;
  Matrix _areaShapeMatrix{};
  Int32 _lightType = 0;
  UInt32 _areaShapeHash = 0;
  bool _iesFallback = false;
  bool _converted = false;
  std::shared_ptr<PolygonNode> _areaSourceNode;
};

}  // namespace brevix::glintwork
