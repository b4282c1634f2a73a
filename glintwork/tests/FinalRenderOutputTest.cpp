// The final render's output depth as the document's image saver writes it, and the camera's motion
// over the shutter from the host's call record, down to the library camera and into the picture.
#include "FinalRenderSupport.h"

#include "videopost/buckets.h"
#include "videopost/finalrender.h"

#include <hostsim/bitmapsavers.h>
#include <hostsim/docbuilder.h>

#include <cmath>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

constexpr Int32 TONEMAP_VIDEOPOST = 1037876;

class FinalRenderOutputTest : public FinalRenderFixture
{
};

// Each saver and requested depth: the depth the render uses, whether its colour stays linear and
// whether the tone-mapping post (only for 32-bit output) gives its operator. Multipasses always
// render 32-bit, whatever the saver.
TEST_F(FinalRenderOutputTest, OutputDepthFollowsTheImageSaver)
{
  struct Case
  {
    Int32 saver;
    Int32 requested;
    bool multipass;
    Int32 depth;
    UInt32 toneMapping;  // "tonemapping.type"
  };
  const Case cases[] = {
    {BITMAPSAVER_PNG, SAVEDEPTH_8, false, 0, 0},   {BITMAPSAVER_PNG, SAVEDEPTH_16, false, 1, 0},
    {BITMAPSAVER_PNG, SAVEDEPTH_32, false, 1, 0},  {BITMAPSAVER_JPEG, SAVEDEPTH_8, false, 0, 0},
    {BITMAPSAVER_JPEG, SAVEDEPTH_16, false, 0, 0}, {BITMAPSAVER_JPEG, SAVEDEPTH_32, false, 0, 0},
    {BITMAPSAVER_EXR, SAVEDEPTH_8, false, 2, 4},   {BITMAPSAVER_EXR, SAVEDEPTH_16, false, 1, 0},
    {BITMAPSAVER_EXR, SAVEDEPTH_32, false, 2, 4},  {BITMAPSAVER_TIFF, SAVEDEPTH_32, false, 2, 4},
    {BITMAPSAVER_TIFF, SAVEDEPTH_16, false, 1, 0}, {0, SAVEDEPTH_32, false, 2, 4},
    {BITMAPSAVER_JPEG, SAVEDEPTH_8, true, 2, 0},   {BITMAPSAVER_PNG, SAVEDEPTH_32, true, 2, 0},
  };
  for (const Case& c : cases)
  {
    hostsim::DocBuilder doc;
    RenderData* rd = doc.GetDocument()->GetActiveRenderData();
    ASSERT_TRUE(rd);
    SetSaveFormat(*rd, c.saver, c.requested);
    Result<VideoPostNode*> toneMap = doc.AddVideoPost(TONEMAP_VIDEOPOST);
    ASSERT_TRUE(toneMap.IsSuccess());
    toneMap.GetValue()->SetParameter(1000, Data(Int32(3)));

    VolumeData vd;
    vd.SetRayParameter(VolumeData::RayParameter{0, 0, 15, 15});
    VideoPostStruct vps;
    vps.vd = &vd;
    vps.doc = doc.GetDocument().get();
    vps.renderFlags = RENDERFLAG_EXTERNAL;
    BucketList buckets;
    const BaseContainer settings;
    ASSERT_TRUE(buckets.Setup(settings, &vps, false).IsSuccess());
    std::vector<glintwork::MultipassEntry> multipasses;
    if (c.multipass)
      multipasses.push_back(glintwork::MultipassEntry{"depth", 1, 5055, 7, true, false});
    DataDictionary parameters;
    RenderOptions o;
    ASSERT_TRUE(SetFinalRenderParameters(parameters, buckets, rd->GetData(), settings, vps, o, multipasses).IsSuccess());
    const String what = FormatString("saver @ depth @ multipass @", c.saver, c.requested, c.multipass ? 1 : 0);
    EXPECT_EQ(o.bitDepth, c.depth) << what;
    EXPECT_EQ(o.linearOutput, c.depth == 2) << what;
    const Data* type = parameters.Get(Id("tonemapping.type"));
    ASSERT_TRUE(type) << what;
    EXPECT_EQ(type->Get<UInt32>().GetValue(), c.toneMapping) << what;
  }
}

// The camera's motion that the library camera carries at the first render call of a final render
// of the end-to-end document.
struct LibraryCameraMotion
{
  std::array<float, 4> linear{}, angular{};
  bool seen = false;
};

class CameraMotionTest : public FinalRenderFixture
{
protected:
  LibraryCameraMotion RenderWithCameraMotion(hostsim::DocBuilder& doc, const MotionRecord& motion)
  {
    LibraryCameraMotion seen;
    hostsim::FinalRenderDriver::Options options;
    options.cameraMotion = motion;
    hostsim::FinalRenderDriver driver(options);
    _manager->GetRenderer().SetRenderCall([&seen](vlm_context ctx, const vlm_uint* tile) {
      vlm_scene scene = nullptr;
      vlm_camera camera = nullptr;
      if (!seen.seen && vlmContextGetScene(ctx, &scene) == VLM_SUCCESS && scene &&
          vlmSceneGetCamera(scene, &camera) == VLM_SUCCESS && camera)
        seen.seen =
          vlmCameraGetInfo(camera, VLM_CAMERA_LINEAR_MOTION, sizeof(seen.linear), seen.linear.data(), nullptr) == VLM_SUCCESS &&
          vlmCameraGetInfo(camera, VLM_CAMERA_ANGULAR_MOTION, sizeof(seen.angular), seen.angular.data(), nullptr) == VLM_SUCCESS;
      return tile ? vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]) : vlmContextRender(ctx);
    });
    EXPECT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
    _manager->GetRenderer().SetRenderCall(nullptr);
    EXPECT_TRUE(seen.seen);
    return seen;
  }
};

TEST_F(CameraMotionTest, TheCallRecordsCameraMotionReachesTheLibraryCamera)
{
  const Matrix open = CameraPlacement();
  Matrix sideways = open;
  sideways.off[0] += 60;
  // A level camera turning about the vertical.
  Matrix level;
  level.off = open.off;
  Matrix turned = MatrixRotY(0.3);
  turned.off = open.off;
  struct Case
  {
    const char* what;
    Int32 flags;
    Matrix open, close;
    Float64 unitScale;
    std::array<float, 3> linear;  // metres
    Float64 angleAboutY;          // the library's angle, signed by the axis
  };
  const Case cases[] = {
    {"no motion blur", 0, open, sideways, 0.01, {0, 0, 0}, 0},
    {"sideways", MOTIONRECORD_MOVING, open, sideways, 0.01, {0.6f, 0, 0}, 0},
    // A document in metres: the motion is scaled by the scene's own unit.
    {"sideways in metres", MOTIONRECORD_MOVING, open, sideways, 1.0, {60, 0, 0}, 0},
    {"turning", MOTIONRECORD_MOVING, level, turned, 0.01, {0, 0, 0}, -0.3},
  };
  for (const Case& c : cases)
  {
    hostsim::DocBuilder doc;
    ASSERT_TRUE(BuildDocument(doc, PointLight()));
    doc.GetDocument()->SetParameter(DOCUMENT_UNIT_SCALE, Data(c.unitScale));
    const LibraryCameraMotion seen = RenderWithCameraMotion(doc, MotionRecord{c.flags, c.open, c.close});
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(seen.linear[static_cast<size_t>(i)], c.linear[static_cast<size_t>(i)], 1e-5) << c.what << " " << i;
    EXPECT_NEAR(seen.angular[1] * seen.angular[3], c.angleAboutY, 1e-5) << c.what;
  }
}

TEST_F(CameraMotionTest, TheHalfwayModePlacesTheCameraBetweenTheShutterPlacementsWithoutMotion)
{
  hostsim::DocBuilder doc;
  ASSERT_TRUE(BuildDocument(doc, PointLight()));
  BaseObject* camera = nullptr;
  for (BaseObject* op : doc.GetDocument()->GetAllObjects())
    if (op->GetType() == TYPE_CAMERA)
      camera = op;
  ASSERT_TRUE(camera);
  camera->MakeTag(5636)->SetParameter(1010, Data(Int32(2)));
  const Matrix open = CameraPlacement();
  Matrix close = open;
  close.off[0] += 60;
  const LibraryCameraMotion seen = RenderWithCameraMotion(doc, MotionRecord{MOTIONRECORD_MOVING, open, close});
  EXPECT_EQ(seen.linear, (std::array<float, 4>{}));
  EXPECT_FLOAT_EQ(seen.angular[3], 0.0f);
  EXPECT_NEAR(camera->GetMg().off[0], 30, 1e-9);
}

// The largest luminance step between the means of neighbouring columns (the means keep the edges
// that run down the picture and average the noise away).
Float64 LargestColumnStep(const std::vector<float>& colour)
{
  std::vector<Float64> means(FRAME_SIZE, 0.0);
  for (Int32 y = 0; y < FRAME_SIZE; ++y)
    for (Int32 x = 0; x < FRAME_SIZE; ++x)
    {
      const size_t i = static_cast<size_t>((y * FRAME_SIZE + x) * 4);
      means[static_cast<size_t>(x)] += (0.2126 * colour[i] + 0.7152 * colour[i + 1] + 0.0722 * colour[i + 2]) / FRAME_SIZE;
    }
  Float64 largest = 0;
  for (size_t x = 0; x + 1 < means.size(); ++x)
    largest = std::max(largest, std::abs(means[x + 1] - means[x]));
  return largest;
}

// A camera moving along its view plane smears the picture as the same scene built directly with
// that camera motion does; a still camera's picture is told apart from it.
TEST_F(CameraMotionTest, ACameraMovingSidewaysBlursLikeTheDirectSceneWithThatMotion)
{
  hostsim::DocBuilder doc;
  ASSERT_TRUE(BuildDocument(doc, PointLight()));
  const Matrix open = CameraPlacement();
  Matrix close = open;
  close.off[0] += 150;
  hostsim::FinalRenderDriver::Options options;
  options.cameraMotion = MotionRecord{MOTIONRECORD_MOVING, open, close};
  hostsim::FinalRenderDriver driver(options);
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  const std::vector<float> moving = ReadBuffer(*driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1));

  DirectScene directMoving(PointLight());
  directMoving.cameraLinearMotion = {1.5f, 0, 0};
  const DirectResult expected = directMoving.Render();
  ASSERT_TRUE(expected.ok);
  ExpectColourBlocksMatch(moving, expected.colour);

  // Moving sideways smears the edges that run down the picture over many columns; the still
  // camera's picture keeps them sharp.
  DirectScene directStill(PointLight());
  const DirectResult still = directStill.Render();
  ASSERT_TRUE(still.ok);
  const Float64 movingStep = LargestColumnStep(moving), stillStep = LargestColumnStep(still.colour);
  RecordProperty("largest_column_step_moving", std::to_string(movingStep));
  RecordProperty("largest_column_step_still", std::to_string(stillStep));
  EXPECT_LT(movingStep, 0.5 * stillStep);
}

}  // namespace
}  // namespace glintwork_test
