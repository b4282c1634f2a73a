// Camera translation: golden parameter values for perspective, film offset with progressive scale,
// orthographic and depth-of-field cameras, and when Update reads the host again.
#include "TranslationTestContext.h"

#include "core/cameratranslation.h"

#include <hostsim/docbuilder.h>

#include <cfloat>
#include <cmath>

using namespace glintwork_test;

namespace
{

// Checks how a host camera turns into parameters of the render library's camera. The fixture
// builds a document with one camera, a view that looks through it and a fresh library camera; each
// test sets up its own translation over these three. Update reads the host, SetParameters writes
// the result, and the tests query the library camera and compare it with fixed numbers. Update
// reads nothing while the translation is dirty, so the order read, mark dirty, push matters
// throughout. Host lengths reach the library multiplied by 0.01.
class CameraTranslationTest : public TranslationTest
{
protected:
  void SetUp() override
  {
    // The base class comes first because the next line needs its context.
    TranslationTest::SetUp();
    ASSERT_EQ(hxContextCreateCamera(context->GetVlmContext(), &camera), VLM_SUCCESS);
    Matrix mg;
    mg.off = Vec3{{0, 100, -500}};
    // Focal length and sensor width are both 36, so half the width over the focal length is 0.5,
    // the value behind the expected field of view.
    cameraObject = builder.AddCamera(mg, 36, 36);
    builder.SetRenderSize(100, 100);
    // Frame edges are inclusive: 0 to 99 is 100 pixels, matching the render size.
    view.SetFrame(BaseDraw::Frame{0, 0, 99, 99});
    view.SetSceneCamera(cameraObject);
  }
  void TearDown() override
  {
    // Still null when SetUp failed before creating the camera; TearDown runs even then.
    if (camera)
    {
      EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
    }
    // Last, so that the camera is deleted while the context it was created from still exists.
    TranslationTest::TearDown();
  }

  template <size_t N>
  std::array<float, N> Floats(vlm_uint key)
  {
    // Zeroed, so a failed query returns zeros rather than stale memory. The check is an EXPECT
    // because ASSERT macros cannot be used in a function that returns a value.
    std::array<float, N> out{};
    EXPECT_EQ(vlmCameraGetInfo(camera, key, sizeof(out), out.data(), nullptr), VLM_SUCCESS) << key;
    return out;
  }
  vlm_uint Uint(vlm_uint key)
  {
    vlm_uint v = 0;
    EXPECT_EQ(vlmCameraGetInfo(camera, key, sizeof(v), &v, nullptr), VLM_SUCCESS) << key;
    return v;
  }
  // Update and push.
  void Translate(CameraTranslation& translation, const SceneCameraInfo* scene = nullptr)
  {
    // Requires a translation that is not dirty and has something new to read, otherwise Update
    // answers false. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(translation.Update(scene, false));
    translation.SetDirty(true);
    const Result<void> pushed = translation.SetParameters();
    ASSERT_TRUE(pushed) << pushed.GetError().ToString();
    EXPECT_FALSE(translation.IsDirty());
  }

  hostsim::DocBuilder builder;
  BaseObject* cameraObject = nullptr;
  BaseDraw view;
  // Null until SetUp succeeds, which TearDown relies on.
  vlm_camera camera = nullptr;
};

TEST_F(CameraTranslationTest, PerspectiveGoldenValues)
{
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetResolution(100, 100);
  translation.SetCameraObject(cameraObject);
  Translate(translation);

  EXPECT_EQ(Uint(VLM_CAMERA_MODE), vlm_uint(VLM_CAMERA_MODE_PERSPECTIVE));
  EXPECT_EQ(Floats<2>(VLM_CAMERA_SENSOR_SIZE), (std::array<float, 2>{36, 36}));
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FOCAL_LENGTH)[0], 36.0f);
  // The largest float as f-number stands for no depth of field; it goes with 0 aperture blades.
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FSTOP)[0], FLT_MAX);
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FOCUS_DISTANCE)[0], 1.0f);
  EXPECT_EQ(Uint(VLM_CAMERA_APERTURE_BLADES), 0u);
  EXPECT_EQ(Floats<1>(VLM_CAMERA_NEAR_PLANE)[0], 0.001f);
  // The far plane used when no scene information is passed to Update.
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FAR_PLANE)[0], 1000000.0f);
  EXPECT_EQ(Floats<1>(VLM_CAMERA_EXPOSURE)[0], 1.0f);
  EXPECT_EQ(Floats<2>(VLM_CAMERA_LENS_SHIFT), (std::array<float, 2>{0, 0}));
  // Right, up, back and the eye in metres (unit scale 0.01).
  const std::array<float, 16> expected = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 1, -5, 1};
  // The eye (0, 100, -500) becomes (0, 1, -5). The camera looks along +z, so back is -z, and right
  // = up x back = (-1, 0, 0) keeps the basis right-handed.
  const std::array<float, 16> transform = Floats<16>(VLM_CAMERA_TRANSFORM);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_FLOAT_EQ(transform[i], expected[i]) << i;
  EXPECT_DOUBLE_EQ(translation.GetFieldOfView(), 2 * std::atan(0.5));
}

TEST_F(CameraTranslationTest, FilmOffsetAndProgressiveScale)
{
  builder.SetRenderSize(200, 100);
  builder.GetDocument()->GetActiveRenderData()->SetParameter(6006, Data(2.0));
  cameraObject->SetParameter(hostsim::CAMERA_FILM_OFFSET_X, Data(0.1));
  cameraObject->SetParameter(hostsim::CAMERA_FILM_OFFSET_Y, Data(0.2));
  view.SetFrame(BaseDraw::Frame{0, 0, 199, 99});
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetResolution(200, 100);
  translation.SetCameraObject(cameraObject);
  Translate(translation);
  // The width stays 36 and the height follows the 2:1 format: 36 / 2 = 18.
  EXPECT_EQ(Floats<2>(VLM_CAMERA_SENSOR_SIZE), (std::array<float, 2>{36, 18}));
  std::array<float, 2> shift = Floats<2>(VLM_CAMERA_LENS_SHIFT);
  // The film offset changes sign on its way to the lens shift.
  EXPECT_FLOAT_EQ(shift[0], -0.1f);
  EXPECT_FLOAT_EQ(shift[1], -0.2f);
  EXPECT_DOUBLE_EQ(translation.GetFieldOfView(), 2 * std::atan(0.125));

  // A level at half resolution: focal length and film offset scaled, the progressive shift added.
  EXPECT_TRUE(translation.SetResolutionScale(Vec2{{0.5, 0.5}}, Vec2{{0.25, -0.25}}));
  // The same values again are no change and answer false.
  EXPECT_FALSE(translation.SetResolutionScale(Vec2{{0.5, 0.5}}, Vec2{{0.25, -0.25}}));
  // No Update in between: a new scale reaches the camera without reading the host again.
  ASSERT_TRUE(translation.SetParameters());
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FOCAL_LENGTH)[0], 18.0f);
  shift = Floats<2>(VLM_CAMERA_LENS_SHIFT);
  // The sum is negated as a whole: x is -(0.1 * 0.5 + 0.25) = -0.3, y is -(0.2 * 0.5 - 0.25) =
  // 0.15.
  EXPECT_FLOAT_EQ(shift[0], -0.3f);
  EXPECT_FLOAT_EQ(shift[1], 0.15f);
}

TEST_F(CameraTranslationTest, OrthographicGoldenValues)
{
  cameraObject->SetParameter(hostsim::CAMERA_PROJECTION, Data(Int32(1)));
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetResolution(100, 100);
  translation.SetCameraObject(cameraObject);
  Translate(translation);
  EXPECT_EQ(Uint(VLM_CAMERA_MODE), vlm_uint(VLM_CAMERA_MODE_ORTHOGRAPHIC));
  // 10.24 is 1024 host units times 0.01.
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_ORTHO_WIDTH)[0], 10.24f);
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_ORTHO_HEIGHT)[0], 10.24f);
  // Depth of field is for perspective cameras only.
  EXPECT_TRUE(translation.SetDepthOfField(true));
  // Passes only if switching depth of field makes Update read the host again, since nothing else
  // changed.
  Translate(translation);
  EXPECT_EQ(Floats<1>(VLM_CAMERA_FSTOP)[0], FLT_MAX);
  EXPECT_EQ(Uint(VLM_CAMERA_APERTURE_BLADES), 0u);
}

TEST_F(CameraTranslationTest, DepthOfFieldClippingAndBlades)
{
  cameraObject->SetParameter(1201, Data(2.8));
  cameraObject->SetParameter(1010, Data(250.0));
  cameraObject->SetParameter(1300, Data(true));
  cameraObject->SetParameter(1301, Data(Int32(1)));
  cameraObject->SetParameter(1123, Data(true));
  cameraObject->SetParameter(1122, Data(50.0));
  cameraObject->SetParameter(1129, Data(true));
  cameraObject->SetParameter(1128, Data(9000.0));
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetCameraObject(cameraObject);
  translation.SetDepthOfField(true);
  Translate(translation);
  // The f-number is a ratio and is not scaled, unlike the distances below: 250 gives 2.5, 50 gives
  // 0.5 and 9000 gives 90.
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_FSTOP)[0], 2.8f);
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_FOCUS_DISTANCE)[0], 2.5f);
  // Shape value 1 of parameter 1301 gives three blades.
  EXPECT_EQ(Uint(VLM_CAMERA_APERTURE_BLADES), 3u);
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_NEAR_PLANE)[0], 0.5f);
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_FAR_PLANE)[0], 90.0f);
}

TEST_F(CameraTranslationTest, SceneBoundsGiveTheFarPlane)
{
  SceneCameraInfo scene;
  scene.boundsMin = Vec3{{-1, -1, -1}};
  scene.boundsMax = Vec3{{1, 1, 1}};
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetCameraObject(cameraObject);
  Translate(translation, &scene);
  // Even bounds this small do not pull the far plane in; it rises from the 1000000 used without a
  // scene. The near plane stays the same.
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_FAR_PLANE)[0], 2147483647.0f);
  EXPECT_FLOAT_EQ(Floats<1>(VLM_CAMERA_NEAR_PLANE)[0], 0.001f);
}

TEST_F(CameraTranslationTest, UpdateReadsTheHostOnlyAfterAChange)
{
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetCameraObject(cameraObject);
  ASSERT_TRUE(translation.Update(nullptr, false));
  translation.SetDirty(true);
  // Still dirty: nothing is read.
  EXPECT_FALSE(translation.Update(nullptr, false));
  // Clears the dirty flag, so the false that follows means an unchanged host, not a pending push.
  ASSERT_TRUE(translation.SetParameters());
  EXPECT_FALSE(translation.Update(nullptr, false));
  Matrix moved = cameraObject->GetMl();
  moved.off[0] = 50;
  cameraObject->SetMl(moved);
  EXPECT_TRUE(translation.Update(nullptr, false));
  EXPECT_FALSE(translation.Update(nullptr, false));
  // A view whose camera is switched off is read only when forced.
  view.GetParameters().SetBool(6302, false);
  // Setting the camera object again does not get round the switched-off camera.
  translation.SetCameraObject(cameraObject);
  EXPECT_FALSE(translation.Update(nullptr, false));
  EXPECT_TRUE(translation.Update(nullptr, true));
  // A render size of 0 is stored as 1 and reads the host again.
  view.GetParameters().SetBool(6302, true);
  // The camera is switched on again first, since an unforced Update would otherwise answer false
  // whatever the size.
  translation.SetResolution(0, 0);
  EXPECT_TRUE(translation.Update(nullptr, false));
}

TEST_F(CameraTranslationTest, MotionFromTheShutterPlacements)
{
  CameraTranslation translation(builder.GetDocument().get(), camera, &view);
  translation.SetCameraObject(cameraObject);
  ASSERT_TRUE(translation.Update(nullptr, false));
  Matrix open = cameraObject->GetMg();
  Matrix close = MatrixRotY(M_PI / 2);
  close.off = Vec3{{300, 100, -500}};
  // Writes the motion to the camera directly; no SetParameters is needed before the queries.
  translation.SetMotion(open, close);
  float linear[4] = {}, angular[4] = {};
  ASSERT_EQ(vlmCameraGetInfo(camera, VLM_CAMERA_LINEAR_MOTION, sizeof(linear), linear, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmCameraGetInfo(camera, VLM_CAMERA_ANGULAR_MOTION, sizeof(angular), angular, nullptr), VLM_SUCCESS);
  // From x = 0 to x = 300 host units is 3 metres.
  EXPECT_FLOAT_EQ(linear[0], 3.0f);
  EXPECT_FLOAT_EQ(linear[1], 0.0f);
  // A quarter turn: about Y, the angle negated.
  EXPECT_NEAR(angular[3] * angular[1], -M_PI / 2, 1e-6);

  // The halfway mode places the camera object between the two placements instead.
  cameraObject->MakeTag(5636)->SetParameter(1010, Data(Int32(2)));
  translation.SetMotion(open, close);
  const Matrix placed = cameraObject->GetMg();
  // Midway between x = 0 and x = 300.
  EXPECT_NEAR(placed.off[0], 150, 1e-9);
  // The rotation itself is halved to 45 degrees, so the axis keeps unit length with both parts
  // about 0.707; averaging the two axes would give 0.5 each.
  EXPECT_NEAR(placed.v3[0], std::sin(M_PI / 4), 1e-9);
  EXPECT_NEAR(placed.v3[2], std::cos(M_PI / 4), 1e-9);
}

}  // namespace
