// Host lights: radiant power, spot cones, the photometric light and its spot-light fallback, the
// placement corrections of each light kind, and lights that make no library light.
#include "TranslationTestContext.h"

#include "sceneresources/light_node.h"

#include <hostsim/docbuilder.h>

#include <cmath>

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

}  // namespace
