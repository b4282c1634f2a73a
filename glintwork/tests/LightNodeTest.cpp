// Host lights: radiant power, spot cones, the photometric light and its spot-light fallback, the
// placement corrections of each light kind, lights that make no library light, and the generated
// geometry of area lights.
#include "TranslationTestContext.h"

#include "core/hash.h"
#include "sceneresources/light_node.h"
#include "sceneresources/polygon_node.h"

#include <hostsim/docbuilder.h>

#include <cmath>
#include <optional>

using namespace glintwork_test;

namespace
{

constexpr vlm_uint LIGHT_KIND = 0x801, LIGHT_TRANSFORM = 0x803, POINT_POWER = 0x804, SPOT_POWER = 0x80B,
                   CONE = 0x80C, IES_POWER = 0x816, IES_DESCRIPTION = 0x817;
constexpr vlm_uint KIND_SPOT = 3, KIND_IES = 6;
constexpr float HALF_PI = 1.5707963705062866f;

class LightNodeTest : public SceneTranslationTest
{
protected:
  void TearDown() override
  {
    if (node)
    {
      EXPECT_TRUE(node->ReleaseResources());
    }
    node.reset();
    SceneTranslationTest::TearDown();
  }
  BaseObject* AddLight(Int32 type, const Matrix& mg = {})
  {
    BaseObject* light = builder.AddLight(type, Vec3{{1, 1, 1}}, 100, mg);
    light->SetParameter(LightParameter::LIGHT_PARAM_USE_INTENSITY, Data(Int32{1}));
    return light;
  }
  // Converts the light as a translation pass does: make, take, power, attach, place.
  void Convert(BaseObject* light)
  {
    node = std::make_shared<LightNode>(context.get(), light, &info);
    Result<vlm_light> made = CreateVlmLight(*context, light);
    ASSERT_TRUE(made);
    node->SetLightType(ReadLightType(light));
    ASSERT_TRUE(node->SetLight(made.GetValue()));
    if (!node->GetVlmLight())
      return;
    ASSERT_TRUE(node->UpdatePower());
    ASSERT_TRUE(node->Attach());
    ASSERT_TRUE(node->SetTransform(light->GetMg()));
  }
  using Power = std::array<float, 4>;  // stored as a padded float3
  using Cone = std::array<float, 2>;
  template <typename T>
  T Info(vlm_uint key)
  {
    T value{};
    EXPECT_EQ(vlmLightGetInfo(node->GetVlmLight(), key, sizeof(value), &value, nullptr), VLM_SUCCESS);
    return value;
  }
  std::array<float, 16> Transform() { return Info<std::array<float, 16>>(LIGHT_TRANSFORM); }
  // A shape's visibility flag (-1 when the library answers none).
  static Int32 ShapeFlag(vlm_shape shape, vlm_uint flag)
  {
    Int32 value = -1;
    EXPECT_EQ(vlmShapeGetInfo(shape, flag, sizeof(value), &value, nullptr), VLM_SUCCESS);
    return value;
  }
  static vlm_material_node ShapeMaterial(vlm_shape shape)
  {
    vlm_material_node material = nullptr;
    EXPECT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_MATERIAL, sizeof(material), &material, nullptr), VLM_SUCCESS);
    return material;
  }

  hostsim::DocBuilder builder;
  std::shared_ptr<LightNode> node;
};

TEST_F(LightNodeTest, WhiteLightOfIntensityOneHasPowerHalfPiAndThePercentageScalesIt)
{
  struct Case
  {
    Int32 useIntensity;
    Float64 percent;
    float expected;
  };
  for (const Case& c : {Case{1, 50, HALF_PI}, Case{0, 50, HALF_PI / 2}, Case{0, 100, HALF_PI}})
  {
    SCOPED_TRACE(testing::Message() << "90046 = " << c.useIntensity << ", 90025 = " << c.percent);
    BaseObject* light = AddLight(HOST_LIGHT_POINT);
    light->SetParameter(LIGHT_PARAM_USE_INTENSITY, Data(c.useIntensity));
    light->SetParameter(LIGHT_PARAM_PERCENT, Data(c.percent));
    Convert(light);
    const auto power = Info<Power>(POINT_POWER);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(power[k], c.expected, 1e-6f);
    EXPECT_EQ(SceneCount(VLM_SCENE_LIGHT_COUNT), 1u);
    ASSERT_TRUE(node->ReleaseResources());
    EXPECT_EQ(SceneCount(VLM_SCENE_LIGHT_COUNT), 0u);
  }
  // The intensity is a factor on the colour.
  BaseObject* light = AddLight(HOST_LIGHT_POINT);
  light->SetParameter(LIGHT_PARAM_INTENSITY, Data(2.0));
  EXPECT_NEAR(ComputeRadiantPower(ConversionSettings{}, light)[1], 2 * HALF_PI, 1e-6);
  EXPECT_NEAR(ComputeLightEmission(ConversionSettings{}, light)[1], 2.0, 1e-12);
}

TEST_F(LightNodeTest, LinearWorkflowCorrectsTheColourAndScalesPowerLinearlyWithIntensity)
{
  ConversionSettings linear;
  linear.linearWorkflow = true;
  linear.colorProfile = 0;
  BaseObject* light = AddLight(HOST_LIGHT_POINT);
  light->SetParameterVector(LIGHT_PARAM_COLOR, Vec3{{0.5, 1, 0}});
  const Float64 srgbHalf = 0.21404114048223255;  // sRGB 0.5 in linear terms
  for (Float64 intensity : {1.0, 2.0, 8.0})
  {
    light->SetParameter(LIGHT_PARAM_INTENSITY, Data(intensity));
    const Vec3 p = ComputeRadiantPower(linear, light);
    EXPECT_NEAR(p[0], srgbHalf * intensity * HALF_PI, 1e-6) << intensity;
    EXPECT_NEAR(p[1], intensity * HALF_PI, 1e-6) << intensity;
    EXPECT_EQ(p[2], 0.0);
    EXPECT_NEAR(ComputeLightEmission(linear, light)[0], srgbHalf * intensity, 1e-9);
  }
}

TEST_F(LightNodeTest, SpotConeAnglesAreHalved)
{
  BaseObject* light = AddLight(HOST_LIGHT_SPOT);
  light->SetParameter(LIGHT_PARAM_INNER_ANGLE, Data(0.8));
  light->SetParameter(LIGHT_PARAM_OUTER_ANGLE, Data(1.2));
  Convert(light);
  EXPECT_EQ(Info<vlm_uint>(LIGHT_KIND), KIND_SPOT);
  const auto cone = Info<Cone>(CONE);
  EXPECT_FLOAT_EQ(cone[0], 0.4f);
  EXPECT_FLOAT_EQ(cone[1], 0.6f);
  EXPECT_NEAR(Info<Power>(SPOT_POWER)[0], HALF_PI, 1e-6f);
}

TEST_F(LightNodeTest, LibraryLightsAreTurnedHalfAboutYAfterTheHostPlacement)
{
  Convert(AddLight(HOST_LIGHT_POINT, MatrixMove(Vec3{{100, 200, 300}})));
  const auto t = Transform();
  // RotY(pi): x axis (-1, 0, ~0), z axis (~0, 0, -1); axes and offset scaled by the unit scale.
  EXPECT_NEAR(t[0], -0.01, 1e-8);
  EXPECT_NEAR(t[10], -0.01, 1e-8);
  EXPECT_NEAR(t[5], 0.01, 1e-8);
  EXPECT_NEAR(t[12], 1, 1e-6);
  EXPECT_NEAR(t[13], 2, 1e-6);
  EXPECT_NEAR(t[14], 3, 1e-6);
}

TEST_F(LightNodeTest, PhotometricLightTakesItsDataAndIsTurnedToFaceDown)
{
  BaseObject* light = AddLight(HOST_LIGHT_PHOTOMETRIC);
  light->SetParameter(LIGHT_PARAM_PHOTOMETRIC_DATA, Data(String("IESNA:LM-63-2002")));
  Convert(light);
  EXPECT_EQ(Info<vlm_uint>(LIGHT_KIND), KIND_IES);
  EXPECT_FALSE(node->GetIesFallback());
  EXPECT_NEAR(Info<Power>(IES_POWER)[2], HALF_PI, 1e-6f);
  EXPECT_STREQ(Info<vlm_ies_image_desc>(IES_DESCRIPTION).data, "IESNA:LM-63-2002");
  // RotX(-a) x RotZ(b) x RotY(a): axes (0, -1, 0), (0, 0, -1), (1, 0, 0).
  const auto t = Transform();
  EXPECT_NEAR(t[1], -0.01, 1e-8);
  EXPECT_NEAR(t[6], -0.01, 1e-8);
  EXPECT_NEAR(t[8], 0.01, 1e-8);
}

TEST_F(LightNodeTest, PhotometricLightWithoutDataGetsNeitherPowerNorData)
{
  Convert(AddLight(HOST_LIGHT_PHOTOMETRIC));
  EXPECT_EQ(Info<vlm_uint>(LIGHT_KIND), KIND_IES);
  const auto power = Info<Power>(IES_POWER);
  EXPECT_EQ(power[0], 0.0f);
  EXPECT_EQ(Info<vlm_ies_image_desc>(IES_DESCRIPTION).data, nullptr);
}

TEST_F(LightNodeTest, RefusedPhotometricDataGivesASpotLightTurnedAboutX)
{
  BaseObject* light = AddLight(HOST_LIGHT_PHOTOMETRIC, MatrixMove(Vec3{{0, 100, 0}}));
  light->SetParameter(LIGHT_PARAM_PHOTOMETRIC_DATA, Data(String("not photometric")));
  light->SetParameter(LIGHT_PARAM_INNER_ANGLE, Data(0.8));
  light->SetParameter(LIGHT_PARAM_OUTER_ANGLE, Data(1.2));
  fake::Recorder* recorder = context->GetRecorder();
  ASSERT_NE(recorder, nullptr);
  recorder->FailWith("PropertyChanged", 7, "refused photometric data");
  recorder->refusedPropertyKey = IES_DESCRIPTION;
  Convert(light);
  recorder->failures.clear();
  recorder->refusedPropertyKey = 0;

  EXPECT_TRUE(node->GetIesFallback());
  EXPECT_EQ(node->GetLightType(), HOST_LIGHT_PHOTOMETRIC);
  EXPECT_EQ(Info<vlm_uint>(LIGHT_KIND), KIND_SPOT);
  EXPECT_NEAR(Info<Power>(SPOT_POWER)[0], HALF_PI, 1e-6f);
  EXPECT_FLOAT_EQ(Info<Cone>(CONE)[1], 0.6f);
  // Only the replacement is in the scene.
  EXPECT_EQ(SceneCount(VLM_SCENE_LIGHT_COUNT), 1u);
  // RotX(c), c = 3 pi / 2: y axis (0, ~0, 1), z axis (0, -1, ~0).
  const auto t = Transform();
  EXPECT_NEAR(t[6], 0.01, 1e-8);
  EXPECT_NEAR(t[9], -0.01, 1e-8);
  EXPECT_NEAR(t[13], 1, 1e-6);
}

TEST_F(LightNodeTest, TypesWithoutLibraryLightMakeNone)
{
  for (Int32 type : {Int32{HOST_LIGHT_NONE}, Int32{HOST_LIGHT_AREA}, Int32{10}, Int32{-1}})
  {
    SCOPED_TRACE(type);
    Result<vlm_light> made = CreateVlmLight(*context, AddLight(type));
    ASSERT_TRUE(made);
    EXPECT_EQ(made.GetValue(), nullptr);
  }
  // Not a light object at all.
  BaseObject* camera = builder.AddCamera(Matrix{});
  Result<vlm_light> made = CreateVlmLight(*context, camera);
  ASSERT_TRUE(made);
  EXPECT_EQ(made.GetValue(), nullptr);
  // Area geometry needs a document.
  node = std::make_shared<LightNode>(context.get(), AddLight(HOST_LIGHT_AREA), &info);
  Result<std::shared_ptr<BaseObject>> converted = ConvertLight(nullptr, nullptr, *node, info);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.GetError().GetMessage(), "No BaseDocument");
}

TEST_F(LightNodeTest, AreaShapeHashFollowsShapeSizesAndSides)
{
  BaseObject* light = AddLight(HOST_LIGHT_AREA);
  node = std::make_shared<LightNode>(context.get(), light, &info);
  EXPECT_TRUE(node->IsAreaShapeChanged());
  node->StoreAreaShapeHash();
  EXPECT_FALSE(node->IsAreaShapeChanged());
  for (Int32 id : {LIGHT_PARAM_AREA_SIZE_X, LIGHT_PARAM_AREA_SIZE_Y, LIGHT_PARAM_AREA_SIZE_Z})
  {
    light->SetParameter(id, Data(250.0));
    EXPECT_TRUE(node->IsAreaShapeChanged()) << id;
    node->StoreAreaShapeHash();
  }
  light->SetParameter(LIGHT_PARAM_AREA_SINGLE_SIDED, Data(Int32{3}));
  EXPECT_TRUE(node->IsAreaShapeChanged());
  node->StoreAreaShapeHash();
  light->SetParameter(LIGHT_PARAM_AREA_SINGLE_SIDED, Data(Int32{1}));  // still "not 0"
  EXPECT_FALSE(node->IsAreaShapeChanged());
}

// The generated area geometry of each shape: its points and polygons, its extent before the light's
// area size scales it, and which way its faces look; then the area light built from it emits the
// light's colour and is placed at the light's matrix times the area size.
TEST_F(LightNodeTest, GeneratedAreaShapesHaveTheirLayoutAndEmitTheLightsColour)
{
  enum class Facing
  {
    FORWARD,      // every face looks along +z
    BOTH_WAYS,    // half the faces look along +z, half along -z
    OUTWARD,      // every face looks away from the centre of the extent
    OUT_AND_IN,   // half the faces look away from the centre, half towards it
  };
  struct Case
  {
    Int32 shape;
    Int32 singleSided;
    Int32 points, polygons;
    Vec3 min, max;
    Facing facing;
  };
  const Float64 h = 0.5;
  const Case cases[] = {
    {AREA_SHAPE_DISC, 1, 25, 24, {{-h, -h, 0}}, {{h, h, 0}}, Facing::FORWARD},
    {AREA_SHAPE_DISC, 0, 50, 48, {{-h, -h, -0.001}}, {{h, h, 0}}, Facing::BOTH_WAYS},
    {AREA_SHAPE_RECTANGLE, 1, 4, 1, {{-h, -h, 0}}, {{h, h, 0}}, Facing::FORWARD},
    {AREA_SHAPE_RECTANGLE, 0, 8, 2, {{-h, -h, -0.001}}, {{h, h, 0}}, Facing::BOTH_WAYS},
    {AREA_SHAPE_SPHERE, 0, 266, 288, {{-h, -h, -h}}, {{h, h, h}}, Facing::OUTWARD},
    {AREA_SHAPE_CYLINDER, 0, 50, 72, {{-h, -h, -h}}, {{h, h, h}}, Facing::OUTWARD},
    {AREA_SHAPE_CUBE, 0, 8, 6, {{-h, -h, -h}}, {{h, h, h}}, Facing::OUTWARD},
    {AREA_SHAPE_HEMISPHERE, 1, 145, 144, {{-h, 0, -h}}, {{h, h, h}}, Facing::OUTWARD},
    {AREA_SHAPE_HEMISPHERE, 0, 290, 288, {{-h * 1.001, 0, -h * 1.001}}, {{h * 1.001, h * 1.001, h * 1.001}},
     Facing::OUT_AND_IN},
    {AREA_SHAPE_CROSSWISE_CYLINDER, 0, 50, 72, {{-h, -h, -h}}, {{h, h, h}}, Facing::OUTWARD},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", single-sided " << c.singleSided);
    BaseObject* light = AddLight(HOST_LIGHT_AREA, MatrixMove(Vec3{{0, 100, 0}}));
    light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(c.shape));
    light->SetParameter(LIGHT_PARAM_AREA_SINGLE_SIDED, Data(c.singleSided));
    light->SetParameter(LIGHT_PARAM_AREA_SIZE_X, Data(200.0));
    light->SetParameter(LIGHT_PARAM_AREA_SIZE_Y, Data(50.0));
    light->SetParameter(LIGHT_PARAM_AREA_SIZE_Z, Data(20.0));
    if (node)
    {
      ASSERT_TRUE(node->ReleaseResources());
    }
    node = std::make_shared<LightNode>(context.get(), light, &info);
    Result<std::shared_ptr<BaseObject>> converted = ConvertLight(builder.GetDocument().get(), light, *node, info);
    ASSERT_TRUE(converted) << converted.GetError().ToString();
    std::shared_ptr<BaseObject> geometry = converted.GetValue();
    ASSERT_TRUE(geometry && geometry->GetType() == TYPE_POLYGON);
    const auto& polygon = static_cast<const PolygonObject&>(*geometry);
    EXPECT_EQ(polygon.GetPointCount(), c.points);
    EXPECT_EQ(polygon.GetPolygonCount(), c.polygons);

    std::vector<Vec3> points;
    Vec3 lo{{1e9, 1e9, 1e9}}, hi{{-1e9, -1e9, -1e9}};
    for (const Vec3& p : polygon.GetPoints())
    {
      points.push_back(geometry->GetMl() * p);
      for (int k = 0; k < 3; ++k)
      {
        lo[k] = std::min(lo[k], points.back()[k]);
        hi[k] = std::max(hi[k], points.back()[k]);
      }
    }
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(lo[k], c.min[k], 1e-9) << "axis " << k;
      EXPECT_NEAR(hi[k], c.max[k], 1e-9) << "axis " << k;
    }
    const Vec3 centre{{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2}};
    int forward = 0, backward = 0, outward = 0, inward = 0;
    for (const CPolygon& q : polygon.GetPolygons())
    {
      const Vec3 &a = points[q.a], &b = points[q.b], &cc = points[q.c];
      const Vec3 u{{b[0] - a[0], b[1] - a[1], b[2] - a[2]}}, v{{cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]}};
      const Vec3 n{{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]}};
      const Vec3 mid{{(a[0] + b[0] + cc[0]) / 3 - centre[0], (a[1] + b[1] + cc[1]) / 3 - centre[1],
                      (a[2] + b[2] + cc[2]) / 3 - centre[2]}};
      forward += n[2] > 0 && std::abs(n[0]) + std::abs(n[1]) < 1e-9;
      backward += n[2] < 0 && std::abs(n[0]) + std::abs(n[1]) < 1e-9;
      const Float64 away = n[0] * mid[0] + n[1] * mid[1] + n[2] * mid[2];
      outward += away > 0;
      inward += away < 0;
    }
    switch (c.facing)
    {
      case Facing::FORWARD: EXPECT_EQ(forward, c.polygons); break;
      case Facing::BOTH_WAYS:
        EXPECT_EQ(forward, c.polygons / 2);
        EXPECT_EQ(backward, c.polygons / 2);
        break;
      case Facing::OUTWARD: EXPECT_EQ(outward, c.polygons); break;
      case Facing::OUT_AND_IN:
        EXPECT_EQ(outward, c.polygons / 2);
        EXPECT_EQ(inward, c.polygons / 2);
        break;
    }

    // The area light built from it: the light's colour as emission, placed by the light's matrix
    // times the area size.
    ASSERT_TRUE(node->BuildAreaLight(geometry.get()));
    ASSERT_NE(node->GetAreaShape(), nullptr);
    ASSERT_NE(node->GetEmissiveMaterial(), nullptr);
    const std::array<float, 4> emission = InputFloats(node->GetEmissiveMaterial(), VLM_MATERIAL_INPUT_COLOR);
    EXPECT_FLOAT_EQ(emission[0], 1.0f);
    EXPECT_FLOAT_EQ(emission[1], 1.0f);
    EXPECT_FLOAT_EQ(emission[2], 1.0f);
    EXPECT_FLOAT_EQ(emission[3], 0.0f);
    ASSERT_TRUE(node->Attach());
    ASSERT_TRUE(node->SetTransform(light->GetMg()));
    float m[16] = {};
    ASSERT_EQ(vlmShapeGetInfo(node->GetAreaShape(), VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
    // Axes and offset in metres (unit scale 0.01): x by 200, y by 50, z by 20, raised by 100.
    EXPECT_NEAR(std::hypot(m[0], m[1], m[2]), 2.0, 1e-5);
    EXPECT_NEAR(std::hypot(m[4], m[5], m[6]), 0.5, 1e-5);
    EXPECT_NEAR(std::hypot(m[8], m[9], m[10]), 0.2, 1e-5);
    EXPECT_NEAR(m[13], 1.0, 1e-5);
  }
  // Shapes the host cannot build give no geometry and no error.
  for (Int32 shape : {9, -1})
  {
    BaseObject* light = AddLight(HOST_LIGHT_AREA);
    light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(shape));
    LightNode other(context.get(), light, &info);
    Result<std::shared_ptr<BaseObject>> converted = ConvertLight(builder.GetDocument().get(), light, other, info);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted.GetValue(), nullptr) << shape;
  }
}

// The area size scales the generated geometry's axes: sizes below 0.01 are raised to 0.01; Y and Z
// count as 1 when the light does not carry them, X is always read.
TEST_F(LightNodeTest, AreaSizesBelowTheSmallestAreRaisedAndMissingOnesCountAsOne)
{
  struct Case
  {
    std::optional<Float64> x, y, z;
    Vec3 scale;
  };
  const Case cases[] = {
    {200.0, 50.0, 20.0, {{200, 50, 20}}},
    {0.001, 0.0, -3.0, {{0.01, 0.01, 0.01}}},
    {std::nullopt, std::nullopt, std::nullopt, {{1, 1, 1}}},
    {40.0, std::nullopt, 0.5, {{40, 1, 0.5}}},
  };
  for (const Case& c : cases)
  {
    BaseObject* light = AddLight(HOST_LIGHT_AREA);
    const std::pair<Int32, std::optional<Float64>> sizes[] = {
      {LIGHT_PARAM_AREA_SIZE_X, c.x}, {LIGHT_PARAM_AREA_SIZE_Y, c.y}, {LIGHT_PARAM_AREA_SIZE_Z, c.z}};
    for (const auto& [id, value] : sizes)
      if (value)
        light->SetParameter(id, Data(*value));
    std::shared_ptr<BaseObject> geometry = AllocObject(TYPE_POLYGON);
    geometry->SetMl(MatrixRotHPB(Vec3{{0, -1.5707963267948966, 0}}));
    vlm_material_node emissive = nullptr;
    ASSERT_EQ(vlmMaterialSystemCreateNode(info._materialSystem, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
    ASSERT_TRUE(UpdateAreaLight(*context, info._conversionSettings, light, geometry.get(), &emissive));
    const Matrix m = geometry->GetMl();
    const Vec3* axes[3] = {&m.v1, &m.v2, &m.v3};
    for (int k = 0; k < 3; ++k)
    {
      const Vec3& a = *axes[k];
      EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), c.scale[k], 1e-12) << "axis " << k;
    }
    // The rotation stays: the Y axis still lies along Z.
    EXPECT_NEAR(std::abs(m.v2[2]), c.scale[1], 1e-12);
    EXPECT_EQ(vlmObjectDelete(emissive), VLM_SUCCESS);
  }
}

// An area light with its own mesh: hidden from the camera it neither shows nor casts shadows; the
// light's motion record moves the mesh, while a library light takes no motion.
TEST_F(LightNodeTest, OwnAreaMeshTakesCameraVisibilityAndMotion)
{
  BaseObject* light = AddLight(HOST_LIGHT_AREA);
  light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32{AREA_SHAPE_RECTANGLE}));
  node = std::make_shared<LightNode>(context.get(), light, &info);
  Result<std::shared_ptr<BaseObject>> converted = ConvertLight(builder.GetDocument().get(), light, *node, info);
  ASSERT_TRUE(converted && converted.GetValue());
  node->SetLightType(HOST_LIGHT_AREA);
  ASSERT_TRUE(node->BuildAreaLight(converted.GetValue().get()));
  ASSERT_TRUE(node->Attach());
  const vlm_shape shape = node->GetAreaShape();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(ShapeMaterial(shape), node->GetEmissiveMaterial());
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);
  for (bool seen : {false, true})
  {
    node->SetPrimaryVisibility(seen);
    EXPECT_EQ(ShapeFlag(shape, VLM_SHAPE_VISIBILITY_LIGHT), seen ? 1 : 0);
    EXPECT_EQ(ShapeFlag(shape, VLM_SHAPE_VISIBILITY_SHADOW), seen ? 1 : 0);
  }

  VolumeData motion;
  motion.AddRenderLight(RenderLight{light, nullptr, {MotionRecord{MOTIONRECORD_MOVING, Matrix{}, MatrixMove(Vec3{{0, 200, 0}})}}});
  auto linearY = [&] {
    float linear[4] = {};
    EXPECT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_LINEAR_MOTION, sizeof(linear), linear, nullptr), VLM_SUCCESS);
    return linear[1];
  };
  ASSERT_TRUE(node->SetMotion(&motion, 0, BaseNode::MotionSource::OBJECT));
  EXPECT_EQ(linearY(), 0.0f);  // an object's record is not the light's
  ASSERT_TRUE(node->SetMotion(&motion, 0, BaseNode::MotionSource::LIGHT));
  EXPECT_FLOAT_EQ(linearY(), 2.0f);  // 200 units are two metres

  // Disabling detaches the mesh once; disabling again changes nothing.
  Result<bool> off = node->SetEnabled(false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off.GetValue());
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 0u);
  off = node->SetEnabled(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off.GetValue());
  ASSERT_TRUE(node->SetEnabled(true));
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);

  // Area shape 7 releases the mesh and its emission.
  light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32{AREA_SHAPE_NONE}));
  converted = ConvertLight(builder.GetDocument().get(), light, *node, info);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted.GetValue(), nullptr);
  EXPECT_EQ(node->GetAreaShape(), nullptr);
  EXPECT_EQ(node->GetEmissiveMaterial(), nullptr);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 0u);
}

// Area shape 6 lends the linked object's mesh the light's emission: the camera switch goes to that
// mesh's primary-only visibility, and detaching (or a link to no translated polygon object) gives
// the object its own material back.
TEST_F(LightNodeTest, AreaLightBorrowingAnObjectsMeshGivesItsMaterialBackOnDetach)
{
  const std::vector<Vec3> points = {Vec3{{0, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}}, Vec3{{1, 0, 0}}};
  PolygonObject* op = builder.AddPolygonObject("panel", points, {CPolygon{0, 1, 2, 3}});
  auto polygon = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  ASSERT_TRUE(polygon->CreateShape(op, &info, nullptr));
  const vlm_shape mesh = polygon->GetShape();
  ASSERT_NE(mesh, nullptr);
  // The object's own material, as the translation pass gives every mesh one.
  vlm_material_node own = nullptr;
  ASSERT_EQ(vlmMaterialSystemCreateNode(info._materialSystem, VLM_MATERIAL_NODE_DIFFUSE, &own), VLM_SUCCESS);
  polygon->SetMaterial(own);
  ASSERT_TRUE(polygon->ApplyMaterials());
  ASSERT_EQ(ShapeMaterial(mesh), own);
  info._resources[ComputeContainerHash(op)] = polygon;

  BaseObject* light = AddLight(HOST_LIGHT_AREA);
  light->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32{AREA_SHAPE_OBJECT}));
  light->SetParameterLink(LIGHT_PARAM_AREA_OBJECT, op->GetShared());
  node = std::make_shared<LightNode>(context.get(), light, &info);
  Result<std::shared_ptr<BaseObject>> converted = ConvertLight(builder.GetDocument().get(), light, *node, info);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted.GetValue(), nullptr);
  EXPECT_EQ(node->GetAreaShape(), nullptr);
  EXPECT_EQ(node->GetAreaSourceNode(), polygon);
  ASSERT_NE(node->GetEmissiveMaterial(), nullptr);
  EXPECT_EQ(ShapeMaterial(mesh), node->GetEmissiveMaterial());
  EXPECT_TRUE(node->IsAttached());
  for (bool seen : {false, true})
  {
    node->SetPrimaryVisibility(seen);
    EXPECT_EQ(ShapeFlag(mesh, VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG), seen ? 1 : 0);
  }
  ASSERT_TRUE(node->Detach());
  EXPECT_EQ(ShapeMaterial(mesh), own);
  EXPECT_TRUE(node->IsAreaShapeChanged());  // the next pass lends the mesh again

  // Lent again, then the link names an object without a polygon node: the mesh is given back.
  ASSERT_TRUE(ConvertLight(builder.GetDocument().get(), light, *node, info));
  EXPECT_EQ(ShapeMaterial(mesh), node->GetEmissiveMaterial());
  BaseObject* camera = builder.AddCamera(Matrix{});
  light->SetParameterLink(LIGHT_PARAM_AREA_OBJECT, camera->GetShared());
  ASSERT_TRUE(ConvertLight(builder.GetDocument().get(), light, *node, info));
  EXPECT_EQ(ShapeMaterial(mesh), own);
  EXPECT_EQ(node->GetEmissiveMaterial(), nullptr);

  ASSERT_TRUE(node->ReleaseResources());
  node.reset();
  info._resources.clear();
  EXPECT_TRUE(polygon->ReleaseResources());
  EXPECT_EQ(vlmObjectDelete(own), VLM_SUCCESS);
}

}  // namespace
