/*
 * Turns a host light into a library light or an emitting mesh, then keeps it placed, powered,
 * attached and released. A LightNode holds its result as a light handle, an area mesh of its own,
 * or another polygon node whose material it overrides; SetTransform, Attach and Detach act on
 * whichever handle is set. CreateVlmLight and ConvertLight choose by light type and area shape.
 * SetLight, BuildAreaLight and UseObjectAsAreaLight start with ReleaseAreaLight, so the old result
 * goes before the new one is stored. Set the light type and power before the transform, since both
 * can change the rotation SetTransform applies.
 */
#include "sceneresources/light_node.h"

#include "core/hash.h"
#include "sceneresources/polygon_node.h"
#include "utility.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace brevix::glintwork
{

namespace
{

// Full-precision pi, for the radiant power factor and the area primitives. It is not
// interchangeable with the angles below, which are about pi/2, pi and 3 pi/2 but slightly larger
// from rounding to single precision; ANGLE_B exceeds pi by about 8.7e-8.
constexpr Float64 PI = 3.141592653589793;
// The correction angles are single-precision values widened to doubles.
constexpr Float64 ANGLE_A = static_cast<Float64>(1.5707963705062866f);
constexpr Float64 ANGLE_B = static_cast<Float64>(3.1415927410125732f);
constexpr Float64 ANGLE_C = static_cast<Float64>(4.71238899230957f);
constexpr vlm_int PHOTOMETRIC_IMAGE_SIZE = 256;

// Writes the two axes that turn and leaves v1 and the offset at their defaults. At a quarter turn
// v2 becomes (0, 0, -1) and v3 becomes (0, 1, 0), which fixes the sign convention that the
// products in SetTransform depend on.
Matrix RotX(Float64 t)
{
  Matrix m;
  m.v2 = Vec3{{0, std::cos(t), -std::sin(t)}};
  m.v3 = Vec3{{0, std::sin(t), std::cos(t)}};
  return m;
}

Matrix RotY(Float64 t)
{
  Matrix m;
  m.v1 = Vec3{{std::cos(t), 0, std::sin(t)}};
  m.v3 = Vec3{{-std::sin(t), 0, std::cos(t)}};
  return m;
}

Matrix RotZ(Float64 t)
{
  Matrix m;
  m.v1 = Vec3{{std::cos(t), -std::sin(t), 0}};
  m.v2 = Vec3{{std::sin(t), std::cos(t), 0}};
  return m;
}

bool IsLightObject(const BaseObject* light) { return light && light->IsInstanceOf(TYPE_LIGHT); }

// The light's colour through the colour rule, times the percentage (when it applies) and the
// intensity. Only the colour is a colour: the factors scale it linearly after the correction, so that
// twice the intensity gives twice the light also in a linear workflow.
Vec3 CorrectedEmission(const ConversionSettings& settings, const BaseObject* light, Float64 factor)
{
  // Example: a percentage of 50, an intensity of 2 and an incoming factor of pi/2 give pi/2 * 0.5
  // * 2 = pi/2 on each corrected channel. With LIGHT_PARAM_USE_INTENSITY other than 0 the
  // percentage is left out and the same light gets pi.
  const BaseContainer& data = light->GetData();
  const Vec3 c = settings.ConvertColor(data.GetVector(LIGHT_PARAM_COLOR, Vec3{{1, 1, 1}}));
  if (data.GetInt32(LIGHT_PARAM_USE_INTENSITY) == 0)
    factor *= data.GetFloat(LIGHT_PARAM_PERCENT, 100) / 100;
  factor *= data.GetFloat(LIGHT_PARAM_INTENSITY, 1);
  return Vec3{{c[0] * factor, c[1] * factor, c[2] * factor}};
}

// Decides both creation and power, so a type added here gets a spot light from CreateVlmLight and
// the spot setters in UpdateLightPower. The two must agree, because the setters are specific to
// the kind of handle.
bool IsSpotType(Int32 type)
{
  return type == HOST_LIGHT_SPOT || type == HOST_LIGHT_SPOT_SQUARE || type == HOST_LIGHT_UNTRANSLATED ||
         type == HOST_LIGHT_SPOT_PARALLEL;
}

// A primitive of the type with its parameters and placement, made editable in the document: the
// polygon object the host builds of it, or none.
std::shared_ptr<BaseObject> MakeAreaPrimitive(BaseDocument* doc, Int32 type, const BaseContainer& params, const Matrix& ml)
{
  std::shared_ptr<BaseObject> primitive = AllocObject(type);
  if (!primitive)
    return nullptr;
  primitive->SetData(params);
  primitive->SetMl(ml);
  // The command answers a separate object, so the parametric primitive can go at the end of this
  // function. The type check matters because BuildAreaLight makes a mesh from polygon objects
  // only.
  std::shared_ptr<BaseObject> editable = RunModelingCommand(doc, primitive.get());
  return editable && editable->IsInstanceOf(TYPE_POLYGON) ? editable : nullptr;
}

Result<void> SetSpotCone(vlm_light light, const BaseObject* object)
{
  // The host stores full cone angles and the library takes the angle from the axis to the edge, so
  // both are halved: a full angle of 1.0 is passed as 0.5.
  const BaseContainer& data = object->GetData();
  GLINTWORK_VLM_CHECK(hxSpotLightSetConeShape(light, static_cast<vlm_float>(data.GetFloat(LIGHT_PARAM_INNER_ANGLE) * 0.5),
                                              static_cast<vlm_float>(data.GetFloat(LIGHT_PARAM_OUTER_ANGLE) * 0.5)));
  return OK();
}

}  // namespace

// ---- Light conversion ----------------------------------------------------------------------

Int32 ReadLightType(const BaseObject* light)
{
  // A null light reads as type 7, for which no library light is made.
  return light ? light->GetData().GetInt32(LIGHT_PARAM_TYPE) : HOST_LIGHT_NONE;
}

Vec3 ComputeLightEmission(const ConversionSettings& settings, const BaseObject* light)
{
  return CorrectedEmission(settings, light, 1.0);
}

// Same rule as ComputeLightEmission, with pi/2 passed in as the starting factor. Library lights
// use this value, while emissive materials use the plain emission.
Vec3 ComputeRadiantPower(const ConversionSettings& settings, const BaseObject* light)
{
  return CorrectedEmission(settings, light, PI * 0.5);
}

Result<vlm_light> CreateVlmLight(SceneEditContext& context, const BaseObject* light)
{
  if (!IsLightObject(light))
    return vlm_light{nullptr};
  const Int32 type = ReadLightType(light);
  // The create functions share one signature, so the type only picks a pointer and the locked call
  // is written once. A type that picks none, such as 8 (area), answers a null handle as a success;
  // callers have to test the handle as well as the result.
  Int32 (*create)(vlm_context, vlm_light*) = nullptr;
  if (type == HOST_LIGHT_POINT)
    create = hxContextCreatePointLight;
  else if (IsSpotType(type))
    create = hxContextCreateSpotLight;
  else if (type == HOST_LIGHT_DIRECTIONAL || type == HOST_LIGHT_DIRECTIONAL_PARALLEL)
    create = hxContextCreateDirectionalLight;
  else if (type == HOST_LIGHT_PHOTOMETRIC)
    create = hxContextCreateIESLight;
  if (!create)
    return vlm_light{nullptr};
  vlm_light made = nullptr;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return create(context.GetVlmContext(), &made); }));
  return made;
}

// The handle comes by pointer because the photometric branch may delete the light and store
// another one in its place. The caller must therefore read the handle again after this call and
// not keep an earlier copy.
Result<void> UpdateLightPower(SceneEditContext& context, const ConversionSettings& settings, const BaseObject* light,
                              vlm_light* handle, LightNode& node)
{
  if (!handle || !*handle || !light)
    return OK();
  const Vec3 power = ComputeRadiantPower(settings, light);
  const vlm_float r = static_cast<vlm_float>(power[0]), g = static_cast<vlm_float>(power[1]),
                  b = static_cast<vlm_float>(power[2]);
  const Int32 type = ReadLightType(light);
  vlm_light current = *handle;
  if (type == HOST_LIGHT_POINT)
  {
    GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxPointLightSetRadiantPower3f(current, r, g, b); }));
  }
  else if (IsSpotType(type))
  {
    GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxSpotLightSetRadiantPower3f(current, r, g, b); }));
    return SetSpotCone(current, light);
  }
  else if (type == HOST_LIGHT_DIRECTIONAL)
  {
    GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxDirectionalLightSetRadiantPower3f(current, r, g, b); }));
  }
  else if (type == HOST_LIGHT_PHOTOMETRIC)
  {
    const String text = light->GetData().GetString(LIGHT_PARAM_PHOTOMETRIC_DATA);
    // Without photometric text nothing is sent to the library, not even the power, and the light
    // stays as it is.
    if (text.empty())
      return OK();
    GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 { return hxIESLightSetRadiantPower3f(current, r, g, b); }));
    const std::string data(text.begin(), text.end());
    if (hxIESLightSetImageFromIESdata(current, data.c_str(), PHOTOMETRIC_IMAGE_SIZE, PHOTOMETRIC_IMAGE_SIZE) == VLM_SUCCESS)
      return OK();
    // Refused photometric data: the light becomes a spot light of the same power and cone.
    Result<void> deleted = node.DeleteLight(*handle);
    // When the delete fails the old handle is still in place, so stopping here avoids overwriting
    // it and losing the light.
    if (!deleted)
      return deleted;
    GLINTWORK_VLM_CHECK(hxContextCreateSpotLight(context.GetVlmContext(), handle));
    GLINTWORK_VLM_CHECK(hxSpotLightSetRadiantPower3f(*handle, r, g, b));
    Result<void> cone = SetSpotCone(*handle, light);
    if (!cone)
      return cone;
    // Set last, once the spot light exists with its power and cone. SetTransform reads the flag to
    // choose the spot rotation, and the new light has received no transform yet, so the transform
    // has to be set after this.
    node.SetIesFallback(true);
  }
  return OK();
}

Result<void> UpdateAreaLightEmission(SceneEditContext& context, const ConversionSettings& settings,
                                     const BaseObject* light, vlm_material_node* emissive)
{
  if (!light || !emissive || !*emissive)
    return OK();
  const Vec3 e = ComputeLightEmission(settings, light);
  const vlm_material_node node = *emissive;
  GLINTWORK_VLM_CHECK(context.ExecuteLocked([&]() -> Int32 {
    return hxMaterialNodeSetInputF(node, "color", static_cast<vlm_float>(e[0]), static_cast<vlm_float>(e[1]),
                                   static_cast<vlm_float>(e[2]), 0.0f);
  }));
  return OK();
}

// Emission is written first and does not depend on the geometry. UpdatePower passes a null
// geometry to refresh the colour alone, while BuildAreaLight passes the object whose local matrix
// is to take the area size.
Result<void> UpdateAreaLight(SceneEditContext& context, const ConversionSettings& settings, const BaseObject* light,
                             BaseObject* geometry, vlm_material_node* emissive)
{
  if (!light || !emissive || !*emissive)
    return OK();
  Result<void> emission = UpdateAreaLightEmission(context, settings, light, emissive);
  if (!emission)
    return emission;
  if (!geometry)
    return OK();
  const BaseContainer& data = light->GetData();
  // A size the light does not carry counts as 1.
  auto size = [&](Int32 id, bool always) {
    if (!always && !data.GetDataPointer(id))
      return 1.0;
    // The floor of 0.01 also catches zero and negative sizes: 0 becomes 0.01 and -3 becomes 0.01.
    // The axis thus keeps a length and a direction, so the mesh does not collapse or flip.
    return std::max(0.01, data.GetFloat(id, 1.0));
  };
  const Vec3 scale{{size(LIGHT_PARAM_AREA_SIZE_X, true), size(LIGHT_PARAM_AREA_SIZE_Y, false),
                    size(LIGHT_PARAM_AREA_SIZE_Z, false)}};
  Matrix m = geometry->GetMl();
  // Sets the length of an axis instead of multiplying it, so calling this again with the same size
  // changes nothing. An axis (0, 0, 2) with size 3 gets k = 1.5 and becomes (0, 0, 3). An axis of
  // length zero has no direction to keep and stays zero, which also avoids a division by zero.
  auto scaled = [](const Vec3& axis, Float64 s) {
    const Float64 len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const Float64 k = len > 0 ? s / len : 0;
    return Vec3{{axis[0] * k, axis[1] * k, axis[2] * k}};
  };
  m.v1 = scaled(m.v1, scale[0]);
  m.v2 = scaled(m.v2, scale[1]);
  m.v3 = scaled(m.v3, scale[2]);
  geometry->SetMl(m);
  return OK();
}

// Either answers new geometry for the caller to build from, or changes the node itself and answers
// an empty pointer. An empty pointer is also the answer when the host cannot build a shape, so it
// does not tell these cases apart; errors are kept for a missing document and for failures inside
// the node.
Result<std::shared_ptr<BaseObject>> ConvertLight(BaseDocument* doc, BaseObject* light, LightNode& node,
                                                 SceneTranslationInfo& scene)
{
  if (!doc)
    return Error(ErrorKind::UNKNOWN, "No BaseDocument", BREVIX_SOURCE_POS);
  // A null light gives -1, which matches no shape and ends in the default case.
  const Int32 shape = light ? light->GetData().GetInt32(LIGHT_PARAM_AREA_SHAPE) : -1;
  if (shape == AREA_SHAPE_OBJECT)
  {
    std::shared_ptr<BaseList2D> linked = light->GetData().GetLink(LIGHT_PARAM_AREA_OBJECT);
    if (!linked)
      return std::shared_ptr<BaseObject>{};
    std::shared_ptr<PolygonNode> polygon;
    auto it = scene._resources.find(ComputeContainerHash(linked.get()));
    if (it != scene._resources.end())
    {
      // The cast alone is not enough: an InstanceNode derives from PolygonNode and would pass it,
      // but it reports the type INSTANCE and is turned down by the second test.
      auto found = std::dynamic_pointer_cast<PolygonNode>(it->second);
      if (found && found->IsType(SCENERESOURCE_TYPE::POLYGON))
        polygon = found;
    }
    // If no polygon node was found this passes null, which releases the current area light and
    // borrows nothing.
    Result<void> used = node.UseObjectAsAreaLight(polygon);
    if (!used)
      return used.GetError();
    return std::shared_ptr<BaseObject>{};
  }
  if (shape == AREA_SHAPE_NONE)
  {
    // Null geometry makes BuildAreaLight stop after its release step.
    Result<void> released = node.BuildAreaLight(nullptr);
    if (!released)
      return released.GetError();
    return std::shared_ptr<BaseObject>{};
  }
  const bool twoSided = light && light->GetData().GetInt32(LIGHT_PARAM_AREA_SINGLE_SIDED) == 0;
  const Vec3 noRotation{{0, 0, 0}};
  const Vec3 facingForward{{0, -PI * 0.5, 0}};
  // The sizes below give each shape an extent of 1, for example a radius of 0.5 for a diameter of
  // 1. UpdateAreaLight can then use the light's area sizes directly as axis lengths.
  BaseContainer params;
  switch (shape)
  {
    case AREA_SHAPE_DISC:
    case AREA_SHAPE_RECTANGLE:
    {
      Int32 type = TYPE_DISC;
      if (shape == AREA_SHAPE_DISC)
      {
        params.SetFloat(PRIM_DISC_RADIUS, 0.5);
        params.SetInt32(PRIM_DISC_RINGS, 1);
      }
      else
      {
        type = TYPE_PLANE;
        params.SetFloat(PRIM_PLANE_WIDTH, 1.0);
        params.SetFloat(PRIM_PLANE_HEIGHT, 1.0);
        params.SetInt32(PRIM_PLANE_SEGMENTS_X, 1);
        params.SetInt32(PRIM_PLANE_SEGMENTS_Z, 1);
      }
      std::shared_ptr<BaseObject> front = MakeAreaPrimitive(doc, type, params, MatrixRotHPB(facingForward));
      if (!front)
        return std::shared_ptr<BaseObject>{};
      std::shared_ptr<BaseObject> back;
      if (twoSided)
      {
        // The back faces the other way, just behind the front.
        Matrix turned = MatrixRotHPB(Vec3{{0, PI * 0.5, 0}});
        turned.off = Vec3{{0, 0, -0.001}};
        back = MakeAreaPrimitive(doc, type, params, turned);
        if (!back)
          return std::shared_ptr<BaseObject>{};
      }
      return JoinAreaShapes(doc, front, back);
    }
    case AREA_SHAPE_SPHERE:
      params.SetFloat(PRIM_SPHERE_RADIUS, 0.5);
      return MakeAreaPrimitive(doc, TYPE_SPHERE, params, MatrixRotHPB(noRotation));
    case AREA_SHAPE_CYLINDER:
    case AREA_SHAPE_CROSSWISE_CYLINDER:
      // The two cylinder shapes share radius and height and differ only in this orientation value.
      params.SetInt32(PRIM_CYLINDER_ORIENTATION, shape == AREA_SHAPE_CYLINDER ? 4 : 0);
      params.SetFloat(PRIM_CYLINDER_RADIUS, 0.5);
      params.SetFloat(PRIM_CYLINDER_HEIGHT, 1.0);
      return MakeAreaPrimitive(doc, TYPE_CYLINDER, params, MatrixRotHPB(noRotation));
    case AREA_SHAPE_CUBE:
      params.SetVector(PRIM_CUBE_SIZE, Vec3{{1, 1, 1}});
      params.SetInt32(PRIM_CUBE_SEGMENTS_X, 1);
      params.SetInt32(PRIM_CUBE_SEGMENTS_Y, 1);
      params.SetInt32(PRIM_CUBE_SEGMENTS_Z, 1);
      return MakeAreaPrimitive(doc, TYPE_CUBE, params, MatrixRotHPB(noRotation));
    case AREA_SHAPE_HEMISPHERE:
    {
      params.SetFloat(PRIM_SPHERE_RADIUS, 0.5);
      params.SetInt32(PRIM_SPHERE_TYPE, 5);
      params.SetInt32(PRIM_SPHERE_SEGMENTS, 24);
      std::shared_ptr<BaseObject> outer = MakeAreaPrimitive(doc, TYPE_SPHERE, params, MatrixRotHPB(noRotation));
      if (!outer)
        return std::shared_ptr<BaseObject>{};
      // Despite its name this holds the larger copy, with radius 0.5 * 1.001 = 0.5005. The small
      // gap keeps the two surfaces from coinciding.
      std::shared_ptr<BaseObject> inner;
      if (twoSided)
      {
        // A slightly larger copy faces outwards; the first one is turned to face inwards.
        inner = MakeAreaPrimitive(doc, TYPE_SPHERE, params, MatrixScale(Vec3{{1.001, 1.001, 1.001}}));
        if (!inner)
          return std::shared_ptr<BaseObject>{};
        ModelingCommandData reverse;
        reverse.doc = doc;
        reverse.op = outer.get();
        reverse.mode = MODELINGCOMMANDMODE_POLYGONSELECTION;
        if (!SendModelingCommand(MCOMMAND_REVERSENORMALS, reverse))
          return std::shared_ptr<BaseObject>{};
      }
      return JoinAreaShapes(doc, outer, inner);
    }
    default:
      return std::shared_ptr<BaseObject>{};
  }
}

// The first object is required and a null second one is allowed, which is how single-sided shapes
// come through here. The null object exists only to hold the parts for the join command.
std::shared_ptr<BaseObject> JoinAreaShapes(BaseDocument* doc, const std::shared_ptr<BaseObject>& first,
                                           const std::shared_ptr<BaseObject>& second)
{
  std::shared_ptr<BaseObject> group = AllocObject(TYPE_NULL);
  if (!group || !first || !group->InsertUnderLast(first))
    return nullptr;
  if (second && !group->InsertUnderLast(second))
    return nullptr;
  ModelingCommandData join;
  join.doc = doc;
  join.op = group.get();
  if (!SendModelingCommand(MCOMMAND_JOIN, join) || join.result.empty())
    return nullptr;
  return join.result.front();
}

// ---- Light node ----------------------------------------------------------------------------

LightNode::LightNode(SceneEditContext* context, BaseList2D* object, SceneTranslationInfo* scene)
  : BaseNode(context, object, scene)
{
}

// Drops the reference to the borrowed node and deletes no library handles; ReleaseResources does
// that and has to run beforehand.
LightNode::~LightNode() { _areaSourceNode.reset(); }

// The correction r stands to the right of m, so it turns the light in its own space before the
// host placement applies. A photometric light takes three turns, its spot replacement a single
// turn about x, and other library lights a half turn about y that reverses x and z. With only a
// borrowed mesh neither branch below runs, and the mesh stays where its own node put it.
Result<void> LightNode::SetTransform(const Matrix& m)
{
  Matrix r;
  if (_lightType == HOST_LIGHT_PHOTOMETRIC && !_iesFallback)
    r = RotX(-ANGLE_A) * RotZ(ANGLE_B) * RotY(ANGLE_A);
  else if (_lightType == HOST_LIGHT_PHOTOMETRIC && _iesFallback)
    r = RotX(ANGLE_C);
  else if (_vlmLight)
    r = RotY(ANGLE_B);
  if (!_renderContext || !_scene)
    return OK();
  if (_vlmLight)
  {
    const std::array<vlm_float, 16> t = ToVlmTransform(m * r, _scene->GetUnitScale());
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxLightSetTransform(_vlmLight, 0, t.data()); }));
  }
  else if (_areaShape)
  {
    // The stored matrix of the area geometry, which carries its size, applies first and the
    // light's placement after it. Leaving it out would show the mesh at unit size.
    const std::array<vlm_float, 16> t = ToVlmTransform((m * r) * _areaShapeMatrix, _scene->GetUnitScale());
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxShapeSetTransform(_areaShape, 0, t.data()); }));
  }
  return OK();
}

Result<bool> LightNode::SetEnabled(bool enabled)
{
  Result<bool> base = BaseNode::SetEnabled(enabled);
  // A false from the base ends here too, so the library is touched only when the base answers
  // true.
  if (!base || !base.GetValue())
    return base;
  Result<void> switched = enabled ? Attach() : Detach();
  if (!switched)
    return switched.GetError();
  return true;
}

Result<void> LightNode::Attach()
{
  if (_attached)
    return OK();
  if (_scene && _renderContext)
  {
    if (_vlmLight)
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneAttachLight(_scene->_vlmScene, _vlmLight); }));
    if (_areaShape)
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneAttachShape(_scene->_vlmScene, _areaShape); }));
  }
  // Comes after the library calls, so a failed attach returns before the base class handles the
  // state. Detach keeps the same order.
  return BaseNode::Attach();
}

Result<void> LightNode::Detach()
{
  if (!_attached)
    return OK();
  if (_scene && _renderContext)
  {
    if (_vlmLight)
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneDetachLight(_scene->_vlmScene, _vlmLight); }));
    if (_areaShape)
      GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneDetachShape(_scene->_vlmScene, _areaShape); }));
  }
  // The borrowed node must stop wearing this light's emissive material here, because
  // ReleaseAreaLight deletes that material after detaching.
  if (_areaSourceNode)
  {
    Result<void> restored = _areaSourceNode->SetOverrideMaterial(nullptr);
    if (!restored)
      return restored;
    // Attach does not put the override back. Clearing the stored hash makes IsAreaShapeChanged
    // report a change for any computed hash other than 0, so the caller can see that the area
    // light needs converting again.
    _areaShapeHash = 0;
  }
  return BaseNode::Detach();
}

Result<void> LightNode::ReleaseResources()
{
  if (_scene && _scene->_vlmScene)
  {
    Result<void> deleted = DeleteLight(_vlmLight);
    if (!deleted)
      return deleted;
    Result<bool> shape = DeleteShape(_areaShape);
    if (!shape)
      return shape.GetError();
  }
  // DeleteLight has set its handle to null by now, so the second pass in here skips the light.
  // This call still handles the emissive material and the borrowed node.
  Result<void> released = ReleaseAreaLight();
  if (!released)
    return released;
  _converted = false;
  return BaseNode::ReleaseResources();
}

void LightNode::SetPrimaryVisibility(bool visible)
{
  BaseNode::SetPrimaryVisibility(visible);
  if (_areaShape && _scene && _renderContext)
  {
    const vlm_shape shape = _areaShape;
    const Int32 status = _renderContext->ExecuteLocked(
      [&]() -> Int32 { return vlmShapeSetVisibilityFlag(shape, VLM_SHAPE_VISIBILITY_LIGHT, visible ? 1 : 0); });
    // The shadow flag follows only if the light flag was accepted. The method returns nothing, so
    // a failure of either call does not reach the caller.
    if (status == VLM_SUCCESS)
      (void)vlmShapeSetVisibilityFlag(shape, VLM_SHAPE_VISIBILITY_SHADOW, visible ? 1 : 0);
  }
  else if (_areaSourceNode)
  {
    _areaSourceNode->SetPrimaryVisibility(visible);
  }
}

Result<void> LightNode::SetMotion(const VolumeData* motion, Int32 index, MotionSource source)
{
  // Only the mesh of an area light moves; library lights carry no motion.
  if (!motion || source != MotionSource::LIGHT || !_areaShape)
    return OK();
  const RenderLight* light = motion->GetLight(index);
  const MotionRecord* record = light ? VolumeData::GetMotion(light->motion, 0) : nullptr;
  if (!record)
    return OK();
  return ComputeShapeMotion(_areaShape, record->first, record->second);
}

// Takes over the handle, which the node later deletes. The release step deletes the light already
// held, so never pass that same handle back in. The release also detaches the node, so Attach has
// to follow for the new light to enter the scene.
Result<void> LightNode::SetLight(vlm_light light)
{
  Result<void> released = ReleaseAreaLight();
  if (!released)
    return released;
  _vlmLight = light;
  return OK();
}

Result<void> LightNode::UpdatePower()
{
  if (!_renderContext || !_scene)
    return OK();
  const BaseObject* light = GetObject();
  // Only the colour is refreshed, as no geometry is passed. A changed area size shows up in the
  // area shape hash instead and needs a rebuild.
  if (_lightType == HOST_LIGHT_AREA)
    return UpdateAreaLight(*_renderContext, _scene->_conversionSettings, light, nullptr, &_emissiveMaterial);
  return UpdateLightPower(*_renderContext, _scene->_conversionSettings, light, &_vlmLight, *this);
}

Result<void> LightNode::DeleteLight(vlm_light& light)
{
  if (!light || !_scene || !_renderContext)
    return OK();
  const vlm_light handle = light;
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxSceneDetachLight(_scene->_vlmScene, handle); }));
  GLINTWORK_VLM_CHECK(hxObjectDelete(handle));
  // The parameter is a reference, usually to the node's own member, and is cleared only after both
  // calls succeeded. A second delete then finds null and does nothing.
  light = nullptr;
  return OK();
}

// Also deletes a library light, despite the name. The order matters: detach while the handles are
// still set, delete the mesh, and only then delete the emissive material that the mesh wears. An
// error stops the sequence and leaves the later parts in place for another attempt.
Result<void> LightNode::ReleaseAreaLight()
{
  Result<void> detached = Detach();
  if (!detached)
    return detached;
  Result<bool> shape = DeleteShape(_areaShape);
  if (!shape)
    return shape.GetError();
  Result<void> light = DeleteLight(_vlmLight);
  if (!light)
    return light;
  if (_emissiveMaterial && _renderContext)
  {
    const vlm_material_node node = _emissiveMaterial;
    GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxObjectDelete(node); }));
    _emissiveMaterial = nullptr;
  }
  if (_areaSourceNode)
    return _areaSourceNode->SetOverrideMaterial(nullptr);
  return OK();
}

Result<void> LightNode::CreateEmissiveMaterial()
{
  // The callers dereference the context and the scene right after this succeeds, so this check
  // protects them as well. They also run ReleaseAreaLight first, because the create call below
  // overwrites the stored material handle.
  if (!_renderContext || !_scene)
    return IllegalStateError(BREVIX_SOURCE_POS, "Light node without scene");
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 {
    return hxMaterialSystemCreateNode(_scene->_materialSystem, VLM_MATERIAL_NODE_EMISSIVE, &_emissiveMaterial);
  }));
  return OK();
}

Result<void> LightNode::BuildAreaLight(BaseObject* geometry)
{
  Result<void> released = ReleaseAreaLight();
  if (!released || !geometry)
    return released;
  Result<void> made = CreateEmissiveMaterial();
  if (!made)
    return made;
  Result<void> area = UpdateAreaLight(*_renderContext, _scene->_conversionSettings, GetObject(), geometry, &_emissiveMaterial);
  if (!area)
    return area;
  // Has to be read after UpdateAreaLight, which writes the area size into the object's matrix.
  // SetTransform uses this copy from then on, so the geometry object is not needed afterwards.
  _areaShapeMatrix = geometry->GetMg();
  if (geometry->IsInstanceOf(TYPE_POLYGON))
  {
    Result<vlm_shape> mesh = CreateVlmMesh(*_renderContext, static_cast<const PolygonObject*>(geometry));
    if (!mesh)
      return mesh.GetError();
    _areaShape = mesh.GetValue();
  }
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxShapeSetMaterial(_areaShape, _emissiveMaterial); }));
  return OK();
}

// Lends this light's emissive material to another node instead of making a mesh. The area size is
// not applied, because the geometry belongs to that node.
Result<void> LightNode::UseObjectAsAreaLight(std::shared_ptr<PolygonNode> node)
{
  Result<void> released = ReleaseAreaLight();
  if (!released || !node)
    return released;
  Result<void> made = CreateEmissiveMaterial();
  if (!made)
    return made;
  Result<void> emission = UpdateAreaLightEmission(*_renderContext, _scene->_conversionSettings, GetObject(), &_emissiveMaterial);
  if (!emission)
    return emission;
  Result<void> overridden = node->SetOverrideMaterial(_emissiveMaterial);
  if (!overridden)
    return overridden;
  // Stored only once the override has succeeded. The shared pointer keeps the borrowed node alive
  // until its material can be restored.
  _areaSourceNode = std::move(node);
  // The override already makes the mesh emit, so there is nothing to attach. The flag is set
  // directly because Detach returns early without it and would leave the override in place.
  _attached = true;
  return OK();
}

// Covers the shape, the three sizes and the single-sided flag, which decide the geometry. Colour
// and intensity are left out, so changing them needs only UpdatePower and not a new mesh.
UInt32 LightNode::ComputeAreaShapeHash() const
{
  const BaseObject* light = GetObject();
  if (!light)
    return 0;
  const BaseContainer& data = light->GetData();
  const Int32 shape = data.GetInt32(LIGHT_PARAM_AREA_SHAPE);
  const Float64 sizes[3] = {data.GetFloat(LIGHT_PARAM_AREA_SIZE_X), data.GetFloat(LIGHT_PARAM_AREA_SIZE_Y),
                            data.GetFloat(LIGHT_PARAM_AREA_SIZE_Z)};
  // Reduced to 0 or 1 so that different nonzero values hash alike.
  const unsigned char flag = data.GetInt32(LIGHT_PARAM_AREA_SINGLE_SIDED) != 0 ? 1 : 0;
  // Starts from all ones and inverts at the end, as is usual for CRC-32C. The order of the three
  // updates is part of the result.
  UInt32 crc = Crc32cUpdate(0xFFFFFFFFu, &shape, sizeof(shape));
  crc = Crc32cUpdate(crc, sizes, sizeof(sizes));
  crc = Crc32cUpdate(crc, &flag, 1);
  return ~crc;
}

}  // namespace brevix::glintwork
