// The final-frame renderer: a host document rendered through the video post compared with the same
// scene built directly through the public header; bucket layout and orders; camera tiling; the border
// buffer of small buckets; cancel; multipass buffers and the document's multipass entries; the
// denoiser manager and the denoiser request.
#include "FinalRenderSupport.h"

#include "core/denoiser.h"
#include "registrations.h"
#include "core/renderer.h"
#include "utility.h"
#include "videopost/buckets.h"
#include "videopost/finalrender.h"
#include "videopost/multipassbuffers.h"

#include <hostsim/docbuilder.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

class FinalRenderTest : public FinalRenderFixture
{
protected:
  // Renders the document (with the light, or lit by the default environment) through the host's
  // final render and the same scene built directly, and compares first-hit AOVs value for value and
  // colour per 8 x 8 block within noise.
  void CompareWithDirectScene(std::optional<LightSetup> light)
  {
    hostsim::DocBuilder doc;
    HostFrame frame;
    RenderHostDocument(doc, BuildDocument(doc, light), frame);
    ASSERT_FALSE(HasFatalFailure());

    DirectScene direct(light);
    const DirectResult expected = direct.Render();
    ASSERT_TRUE(expected.ok);
    const Vec3 mean = ExpectFramesMatch(frame, expected);
    EXPECT_GT((mean[0] + mean[1] + mean[2]) / 3, 0.05);  // the scene is lit
  }
};

// Camera, cube on a ground quad and a point light.
TEST_F(FinalRenderTest, HostDocumentRendersLikeTheSameSceneBuiltThroughThePublicHeader)
{
  CompareWithDirectScene(PointLight());
}

TEST_F(FinalRenderTest, HostDocumentWithoutLightsIsLitByTheDefaultEnvironmentLikeTheDirectScene)
{
  CompareWithDirectScene(std::nullopt);
}

TEST_F(FinalRenderTest, HostDocumentWithASpotLightRendersLikeTheDirectScene)
{
  CompareWithDirectScene(SpotLight());
}

// An area light's generated rectangle: its size, placement, facing and emission. The light shines
// down only, so the scene is lit only when the rectangle faces the way the light points.
TEST_F(FinalRenderTest, HostDocumentWithAnAreaLightRendersLikeTheDirectScene)
{
  CompareWithDirectScene(DownwardAreaLight());
}

// A two-sided area light standing upright: the front and its back copy each light one half of the
// ground.
TEST_F(FinalRenderTest, HostDocumentWithATwoSidedAreaLightRendersLikeTheDirectScene)
{
  CompareWithDirectScene(UprightTwoSidedAreaLight());
}

// A bucket list set up from the settings over a region of w x h pixels of a render with the flags.
struct BucketRegion
{
  BucketRegion(const BaseContainer& settings, Int32 w, Int32 h, Int32 flags)
  {
    vd.SetRayParameter(VolumeData::RayParameter{0, 0, w - 1, h - 1});
    vps.vd = &vd;
    vps.renderFlags = flags;
    setup = list.Setup(settings, &vps, false);
  }
  VolumeData vd;
  VideoPostStruct vps;
  BucketList list;
  Result<void> setup;
};

TEST(BucketListTest, LayoutOrdersAndErrors)
{
  struct Case
  {
    Int32 width, height;
    Int32 bucketWidth, bucketHeight;
    Int32 columns, rows, lastWidth, lastHeight;
  };
  const Case cases[] = {
    {1000, 600, 512, 512, 2, 2, 488, 88},
    {1000, 600, 0, 0, 1, 1, 1000, 600},      // 0 falls back to the region
    {1000, 600, 2000, 700, 1, 1, 1000, 600}, // larger than the region too
    {64, 64, 16, 16, 4, 4, 16, 16},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetBool(1023, true);
    settings.SetInt32(1024, c.bucketWidth);
    settings.SetInt32(1025, c.bucketHeight);
    BucketRegion region(settings, c.width, c.height, RENDERFLAG_EXTERNAL);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& list = region.list;
    EXPECT_EQ(list.GetColumns(), c.columns) << c.width;
    EXPECT_EQ(list.GetRows(), c.rows) << c.width;
    EXPECT_EQ(list.GetLastBucketWidth(), c.lastWidth) << c.width;
    EXPECT_EQ(list.GetLastBucketHeight(), c.lastHeight) << c.width;
    // Every pixel of the region lies in exactly one bucket.
    Int64 area = 0;
    for (Int32 i = 0; i < list.GetCount(); ++i)
      area += list.GetBucket(i).width * list.GetBucket(i).height;
    EXPECT_EQ(area, Int64(c.width) * c.height);
  }

  using Cells = std::vector<std::pair<Int32, Int32>>;
  EXPECT_EQ(SpiralOrder(3, 3), (Cells{{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}}));
  EXPECT_EQ(SpiralOrder(5, 1), (Cells{{2, 0}, {1, 0}, {3, 0}, {0, 0}, {4, 0}}));

  // The order setting: 1 columns right, 2 columns left, 3 rows down, 4 rows up, else spiral.
  struct OrderCase
  {
    Int32 setting;
    std::pair<Int32, Int32> first, second;
  };
  const OrderCase orders[] = {{1, {0, 0}, {0, 1}}, {2, {1, 0}, {1, 1}}, {3, {0, 0}, {1, 0}}, {4, {0, 1}, {1, 1}}, {0, {1, 1}, {0, 1}}};
  for (const OrderCase& o : orders)
  {
    BaseContainer settings;
    settings.SetBool(1023, true);
    settings.SetInt32(1024, 10);
    settings.SetInt32(1025, 10);
    settings.SetInt32(1026, o.setting);
    BucketRegion region(settings, 20, 20, RENDERFLAG_EXTERNAL);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& list = region.list;
    VideoPostStruct& vps = region.vps;
    EXPECT_EQ(std::make_pair(list.GetBucket(0).column, list.GetBucket(0).row), o.first) << o.setting;
    EXPECT_EQ(std::make_pair(list.GetBucket(1).column, list.GetBucket(1).row), o.second) << o.setting;
    // Outside noise-threshold mode Next never runs out: it wraps to the first bucket.
    Bucket b;
    for (Int32 i = 0; i < list.GetCount(); ++i)
      EXPECT_TRUE(list.Next(false, b));
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    // With the progressive-only flag the bucket settings are ignored.
    BucketList progressive;
    ASSERT_TRUE(progressive.Setup(settings, &vps, true).IsSuccess());
    EXPECT_FALSE(progressive.IsBucketMode());
    EXPECT_EQ(progressive.GetCount(), 1);
  }

  // Errors: no call record, no ray parameters, an empty region.
  BaseContainer settings;
  BucketList list;
  Result<void> r = list.Setup(settings, nullptr, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal argument: Condition vps not fulfilled. ");
  VideoPostStruct vps;
  VolumeData vd;
  vps.vd = &vd;
  r = list.Setup(settings, &vps, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal argument: Condition rayParam not fulfilled. ");
  vd.SetRayParameter(VolumeData::RayParameter{10, 0, 9, 10});
  r = list.Setup(settings, &vps, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Wrong Frame Size");
}

TEST(BucketListTest, NoiseThresholdModeSkipsFinishedBucketsAndEndsWhenAllAreDone)
{
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 10);
  settings.SetInt32(1025, 20);
  BucketRegion region(settings, 30, 20, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  ASSERT_EQ(list.GetCount(), 3);
  list.GetCurrent().done = true;  // bucket 0
  Bucket b;
  ASSERT_TRUE(list.Next(true, b));
  EXPECT_EQ(list.GetCurrentIndex(), 1);
  list.GetCurrent().done = true;
  ASSERT_TRUE(list.Next(true, b));
  EXPECT_EQ(list.GetCurrentIndex(), 2);
  list.GetCurrent().done = true;
  EXPECT_FALSE(list.Next(true, b));
}

TEST(BucketListTest, BorderBufferHoldsEveryFramePixelAlsoOfSmallBuckets)
{
  struct Case
  {
    Int64 w, h, floats;
  };
  // Buckets narrower than the frame on both sides (below 6 pixels) are frame only.
  const Case cases[] = {{4, 4, 4 * 16}, {5, 3, 4 * 15}, {6, 6, 4 * 36}, {10, 10, 4 * (100 - 16)}, {1, 9, 4 * 9}};
  for (const Case& c : cases)
    EXPECT_EQ(BorderBufferFloats(c.w, c.h, 4), c.floats) << c.w << "x" << c.h;

  // A 4 x 4 bucket frames all 16 pixels and saves every one of them.
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 4);
  settings.SetInt32(1025, 4);
  BucketRegion region(settings, 8, 8, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  VPBuffer output(8, 8, 4, "out", true);
  std::vector<Float32> line(16, 0.0f), border(static_cast<size_t>(BorderBufferFloats(4, 4, 4)), -1.0f);
  list.GetCurrent().progress = 1.0;
  ASSERT_TRUE(list.DrawFrame(output, line, border, 4, true).IsSuccess());
  for (size_t i = 0; i < border.size(); i += 4)
    EXPECT_EQ(border[i], 0.0f) << i;  // the saved original (black)
  std::vector<Float32> row(32);
  ASSERT_TRUE(output.GetLine(0, 4, 8, row.data(), 32).IsSuccess());  // bucket 0 is the centre one
  const Bucket& b = list.GetCurrent();
  ASSERT_TRUE(output.GetLine(0, static_cast<Int32>(b.y), 8, row.data(), 32).IsSuccess());
  EXPECT_EQ(row[static_cast<size_t>(b.x * 4)], 0.0f);      // red 2 (1 - p) = 0
  EXPECT_EQ(row[static_cast<size_t>(b.x * 4 + 1)], 1.0f);  // green 2 p clamped
  // A buffer too small is refused, not overrun.
  std::vector<Float32> small(12);
  EXPECT_TRUE(list.DrawFrame(output, line, small, 4, true).IsError());
}

TEST(CameraTilingTest, FullHdFrameWith512PixelBuckets)
{
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 512);
  settings.SetInt32(1025, 512);
  settings.SetInt32(1026, 3);  // rows from the top
  BucketRegion region(settings, 1920, 1080, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  VideoPostStruct& vps = region.vps;
  RenderOptions o;
  o.xres = 1920;
  o.yres = 1080;
  ComputeCameraTiling(list, o);
  EXPECT_DOUBLE_EQ(o.tileScale[0], 3.75);
  EXPECT_DOUBLE_EQ(o.tileShift[0], 0.25);
  EXPECT_DOUBLE_EQ(0.5 - list.GetColumns() * 0.5 + o.tileShift[0] * 0.5 + list.GetBucket(0).column, -1.375);

  // Progressive over the whole frame: no shift, no scale.
  BucketList whole;
  ASSERT_TRUE(whole.Setup(settings, &vps, true).IsSuccess());
  ComputeCameraTiling(whole, o);
  EXPECT_DOUBLE_EQ(o.tileScale[0], 1.0);
  EXPECT_DOUBLE_EQ(o.tileScale[1], 1.0);
  EXPECT_DOUBLE_EQ(0.5 - 0.5 + o.tileShift[0] * 0.5, 0.0);
  EXPECT_DOUBLE_EQ(0.5 - 0.5 + o.tileShift[1] * 0.5, 0.0);
}

TEST(FinalRenderParametersTest, ImageFilterTable)
{
  struct Case
  {
    Int32 type;
    Float64 radius;
    UInt32 stored;
    const char* radiusName;
    Float32 storedRadius;
  };
  const Case cases[] = {
    {1, 2.0, 1, "imagefilter.box.radius", 2.0f},         {3, 1.5, 3, "imagefilter.gaussian.radius", 1.5f},
    {5, 0.5, 5, "imagefilter.lanczos.radius", 1.0f},     {6, 3.0, 6, "imagefilter.blackmanharris.radius", 3.0f},
    {0, 2.0, 0, nullptr, 0},                             {9, 2.0, 0, nullptr, 0},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetInt32(1004, c.type);
    settings.SetData(1006, Data(c.radius));
    DataDictionary parameters;
    ASSERT_TRUE(SetImageFilterParameters(settings, parameters, false).IsSuccess());
    ASSERT_TRUE(parameters.Get(Id("imagefilter.type")));
    EXPECT_EQ(parameters.Get(Id("imagefilter.type"))->Get<UInt32>().GetValue(), c.stored);
    EXPECT_EQ(parameters.GetCount(), c.radiusName ? 2 : 1) << c.type;
    if (c.radiusName)
    {
      EXPECT_EQ(parameters.Get(Id(c.radiusName))->Get<Float32>().GetValue(), c.storedRadius);
    }
  }
}

TEST(FinalRenderParametersTest, FrameSeedFromTheHostGenerator)
{
  // state = ((state + 1) x 69069) & 0x7FFFFFFF, first value dropped, int(second x 65533) + 1.
  for (Int64 n : {0, 1, 7, 1000})
  {
    UInt64 s = static_cast<UInt64>(n);
    s = ((s + 1) * 69069) & 0x7FFFFFFF;
    s = ((s + 1) * 69069) & 0x7FFFFFFF;
    EXPECT_EQ(ComputeFrameSeed(n), static_cast<Int32>(Float64(s) / 2147483648.0 * 65533) + 1) << n;
  }
}

TEST_F(FinalRenderTest, BucketRenderStopsAtBucketsTimesIterationsAndFillsEveryBucket)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));  // no multipasses
  node->SetParameter(3004, Data(Int32(2)));
  node->SetParameter(1023, Data(true));
  node->SetParameter(1024, Data(Int32(FRAME_SIZE / 2)));
  node->SetParameter(1025, Data(Int32(FRAME_SIZE / 2)));
  const String saved = g_gpuVerbosity;
  g_gpuVerbosity = "info";
  hostsim::ClearConsole();
  hostsim::FinalRenderDriver driver;
  const Int32 result = driver.Render(*doc.GetDocument());
  g_gpuVerbosity = saved;
  ASSERT_EQ(result, RENDER_RESULT_OK);
  Int32 reached = 0, rendering = 0;
  for (const String& line : hostsim::GetConsoleTexts())
  {
    reached += line.find("Maximum iteration count 8 reached.") != String::npos;
    rendering += line.find("Rendering Bucket") != String::npos;
  }
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(rendering, 3);  // buckets 1, 2 and 3 after bucket 0
  // Every bucket was rendered into the output: no frame colours left, light everywhere on the ground.
  const std::vector<float> colour = ReadBuffer(*driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1));
  for (Int32 by = 0; by < 2; ++by)
    for (Int32 bx = 0; bx < 2; ++bx)
    {
      Float64 sum = 0;
      for (Int32 y = by * FRAME_SIZE / 2; y < (by + 1) * FRAME_SIZE / 2; ++y)
        for (Int32 x = bx * FRAME_SIZE / 2; x < (bx + 1) * FRAME_SIZE / 2; ++x)
          sum += colour[static_cast<size_t>((y * FRAME_SIZE + x) * 4)];
      EXPECT_GT(sum, 0.0) << bx << "," << by;
    }
}

TEST_F(FinalRenderTest, BucketsSmallerThanTheirFrameRenderWhole)
{
  // 4 x 4 buckets: every pixel is a frame pixel, saved while the bucket renders.
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  doc.SetRenderSize(8, 8);
  node->SetParameter(5000, Data(false));
  node->SetParameter(3004, Data(Int32(2)));
  node->SetParameter(1017, Data(Int32(1)));
  node->SetParameter(1023, Data(true));
  node->SetParameter(1024, Data(Int32(4)));
  node->SetParameter(1025, Data(Int32(4)));
  hostsim::FinalRenderDriver driver;
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  // No frame colour is left: the last refresh of each bucket wrote the image over its frame.
  const std::vector<float> colour = ReadBuffer(*driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1));
  for (size_t p = 0; p < colour.size(); p += 4)
    EXPECT_FALSE(colour[p] == 0.0f && colour[p + 1] == 1.0f && colour[p + 2] == 0.0f) << p / 4;
}

// The status line of a render of the host's copy goes into the document's render-status container
// (50000, line 1000) beside the scene statistics; a render of the user's own document (no copy) leaves
// there only what the scene's pass wrote while it prepared.
TEST_F(FinalRenderTest, RenderStatusLineGoesIntoTheRenderedCopysStatusContainer)
{
  for (const Int32 flags : {RENDERFLAG_EXTERNAL, RENDERFLAG_EXTERNAL | 2})
  {
    hostsim::DocBuilder doc;
    VideoPostNode* node = BuildDocument(doc);
    ASSERT_TRUE(node);
    doc.SetRenderSize(8, 8);
    node->SetParameter(5000, Data(false));
    node->SetParameter(3004, Data(Int32(2)));
    node->SetParameter(1047, Data(true));  // no kept scene
    hostsim::FinalRenderDriver::Options options;
    options.renderFlags = flags;
    hostsim::FinalRenderDriver driver(options);
    ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK) << flags;
    const BaseContainer* status = doc.GetDocument()->GetData().GetContainer(50000);
    ASSERT_NE(status, nullptr) << flags;
    EXPECT_EQ(status->GetInt32(1005), 2) << flags;  // the scene's shapes, written by its pass
    EXPECT_FALSE(driver.GetRender()->GetStatusText().empty());
    EXPECT_EQ(status->GetString(1000) == driver.GetRender()->GetStatusText(), !(flags & 2)) << flags;
  }
}

TEST_F(FinalRenderTest, CancelReturnsUserBreakAlsoWhenTheJobEndsAfterwards)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(3004, Data(Int32(1000)));
  hostsim::FinalRenderDriver driver;
  // The user breaks during the first render call.
  BaseThread* thread = &driver.GetThread();
  _manager->GetRenderer().SetRenderCall([thread](vlm_context ctx, const vlm_uint* tile) {
    thread->SetBreak(true);
    return tile ? vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]) : vlmContextRender(ctx);
  });
  EXPECT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_USERBREAK);
  _manager->GetRenderer().SetRenderCall(nullptr);
  // The frame itself answered the break (not only the host's later calls, which see the break too).
  const std::vector<String>& calls = driver.GetCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), String("Execute 1037639 INNER open -> 6")), calls.end());
  // The plug-in's own multipass entry went with the cancelled render too.
  EXPECT_TRUE(doc.GetDocument()->GetActiveRenderData()->GetMultipasses().empty());
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), 0u);
  EXPECT_EQ(_manager->GetCameraCount(), 0u);
}

TEST_F(FinalRenderTest, RendersLeaveTheDocumentsMultipassEntriesAsTheUserHadThem)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(3004, Data(Int32(1)));
  RenderData* rd = doc.GetDocument()->GetActiveRenderData();
  brevix::MultipassEntry user;
  user.type = 9001;
  rd->GetMultipasses().push_back(user);
  brevix::MultipassEntry off;
  off.type = 9002;
  off.disabled = true;
  rd->GetMultipasses().push_back(off);
  for (int render = 0; render < 2; ++render)
  {
    hostsim::FinalRenderDriver driver;
    ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
    // During the render the plug-in's own entry was first and the user's were off; afterwards the
    // document is as before.
    ASSERT_EQ(rd->GetMultipasses().size(), 2u) << render;
    EXPECT_EQ(rd->GetMultipasses()[0].type, 9001);
    EXPECT_FALSE(rd->GetMultipasses()[0].disabled);
    EXPECT_EQ(rd->GetMultipasses()[1].type, 9002);
    EXPECT_TRUE(rd->GetMultipasses()[1].disabled);
    EXPECT_TRUE(driver.GetRender()->GetRenderData().GetBool(5202));
  }
}

TEST_F(FinalRenderTest, BufferAllocationForTheDenoiserAndWithoutMultipasses)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));
  auto* plugin = dynamic_cast<GlintworkPlugin*>(node->GetNodeData());
  ASSERT_TRUE(plugin);
  RenderData* rd = doc.GetDocument()->GetActiveRenderData();

  // No multipasses, no denoiser: the render's multipass switch goes off.
  {
    BaseContainer settings = rd->GetData();
    settings.SetBool(5202, true);
    Render render(settings, FRAME_SIZE, FRAME_SIZE, RENDERFLAGS_EXTERNAL);
    plugin->AllocateBuffers(node, &render, doc.GetDocument().get());
    EXPECT_TRUE(plugin->GetAovList().empty());
    EXPECT_FALSE(render.GetRenderData().GetBool(5202, true));
  }

  // The host's denoiser with albedo and normal: two hidden buffers whose ids go to 10031 and 10033.
  Result<VideoPostNode*> denoiser = doc.AddVideoPost(HOST_VIDEOPOST_ID);
  ASSERT_TRUE(denoiser.IsSuccess());
  denoiser.GetValue()->SetParameter(1000, Data(true));
  denoiser.GetValue()->SetParameter(2002, Data(true));
  Render render(rd->GetData(), FRAME_SIZE, FRAME_SIZE, RENDERFLAGS_EXTERNAL);
  plugin->AllocateBuffers(node, &render, doc.GetDocument().get());
  ASSERT_EQ(plugin->GetAovList().size(), 2u);
  const BaseContainer& settings = render.GetRenderData();
  EXPECT_TRUE(settings.GetBool(5202));
  for (const glintwork::MultipassEntry& e : plugin->GetAovList())
  {
    const VPBuffer* b = render.GetBuffer(VPBUFFER_MULTIPASS, e.index);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsVisible());
    if (e.aov == 27)
    {
      EXPECT_EQ(settings.GetInt32(10030), VPBUFFER_MULTIPASS);
      EXPECT_EQ(settings.GetInt32(10031), e.index);
    }
    else
    {
      EXPECT_EQ(e.aov, 6);
      EXPECT_EQ(settings.GetInt32(10032), VPBUFFER_MULTIPASS);
      EXPECT_EQ(settings.GetInt32(10033), e.index);
    }
  }
  plugin->Execute(node, nullptr);  // no call record: user break, nothing else
  EXPECT_EQ(plugin->Execute(node, nullptr), RENDER_RESULT_USERBREAK);
  VideoPostStruct close;
  close.vp = VIDEOPOSTCALL_FRAMESEQUENCE;
  close.open = false;
  EXPECT_EQ(plugin->Execute(node, &close), RENDER_RESULT_OK);
  EXPECT_TRUE(rd->GetMultipasses().empty());
}

TEST_F(FinalRenderTest, ProgressiveRenderDenoisesTheIntermediateDisplayInOrder)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));
  node->SetParameter(3004, Data(Int32(3)));
  node->SetParameter(1017, Data(Int32(1)));  // refresh after every iteration
  Result<VideoPostNode*> denoiser = doc.AddVideoPost(HOST_VIDEOPOST_ID);
  ASSERT_TRUE(denoiser.IsSuccess());
  denoiser.GetValue()->SetParameter(1000, Data(true));
  denoiser.GetValue()->SetParameter(2002, Data(true));
  hostsim::ClearRenderFilterCalls();
  hostsim::FinalRenderDriver driver;
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  const std::vector<String> calls = hostsim::GetRenderFilterCalls();
  const std::vector<String> setup = {"Create brevix.renderfilter.filterclass.oidncontext", "Init", "CreateCommandQueue",
                                     "CreateFilter brevix.renderfilter.filterclass.oidn.rt", "CreateImage 32x32",
                                     "CreateImage 32x32", "CreateImage 32x32", "CreateImage 32x32", "AttachFilter"};
  ASSERT_GE(calls.size(), setup.size());
  EXPECT_EQ(std::vector<String>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(setup.size())), setup);
  // Iteration 2 is denoised; the final refresh (iteration 3) is not.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), String("Execute")), 1);
}

TEST(DenoiserManagerTest, SizesInputsAndCallsBeforeInit)
{
  hostsim::HostOptions options;
  options.forbidGui = true;
  hostsim::StartHost(options);
  FilterDenoiserManager empty;
  Result<void> r = empty.Execute();
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal state: Null reference");
  std::vector<Float32> pixels(4);
  EXPECT_TRUE(empty.SetColor(pixels.data(), 4).IsError());
  EXPECT_TRUE(empty.GetResult(pixels.data(), 4).IsError());

  FilterDenoiserManager d;
  ASSERT_TRUE(d.Init(Id(renderfilter::CONTEXT_CLASS), 1919.7, 1080.2).IsSuccess());
  EXPECT_EQ(d.GetWidth(), 1919);
  EXPECT_EQ(d.GetHeight(), 1080);
  FilterDenoiserManager small;
  ASSERT_TRUE(small.Init(Id(renderfilter::CONTEXT_CLASS), 2, 1).IsSuccess());
  std::vector<Float32> in = {1, 2, 3, 4, 5, 6, 7, 8}, out(8);
  r = small.SetInput(Id(renderfilter::PARAMETER_HDR), in.data(), 8);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetMessage(), "Wrong denoiser input");
  EXPECT_TRUE(small.SetInput(Id(renderfilter::PARAMETER_ALBEDO), in.data(), 8).IsSuccess());
  EXPECT_TRUE(small.SetInput(Id(renderfilter::PARAMETER_NORMAL), in.data(), 7).IsError());  // wrong size
  ASSERT_TRUE(small.SetColor(in.data(), 8).IsSuccess());
  ASSERT_TRUE(small.Execute().IsSuccess());
  ASSERT_TRUE(small.GetResult(out.data(), 8).IsSuccess());
  EXPECT_EQ(out, in);  // the host's stand-in filter is an identity
  EXPECT_TRUE(FilterDenoiserManager().Init(Id("brevix.renderfilter.filterclass.none"), 2, 2).IsError());
  hostsim::StopHost();
}

}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{

// The parameters and options of a final render from the settings.
TEST(FinalRenderParametersTest, MultipassesBucketsAndTheUnlimitedFallback)
{
  struct Case
  {
    const char* what;
    bool multipass;
    bool buckets;
    Int32 stopMode;
    Int32 renderFlags;
    UInt32 iterations;     // the context parameter
    Int32 bitDepth;
    bool toneMapStored;    // "tonemapping.type" present
    Int32 optionStopMode;
    Int32 iterationCount;
  };
  const Case cases[] = {
    {"progressive", false, false, 0, RENDERFLAG_EXTERNAL, 3, 0, true, 0, 100},
    {"one multipass", true, false, 0, RENDERFLAG_EXTERNAL, 0, 2, true, 0, 100},
    {"buckets", false, true, 0, RENDERFLAG_EXTERNAL, 3, 0, false, 0, 100},
    {"unlimited", false, false, 2, RENDERFLAG_EXTERNAL, 3, 0, true, 2, 0},
    {"unlimited animation", false, false, 2, RENDERFLAG_EXTERNAL | 0x100, 3, 0, true, 0, 1000},
    {"unlimited buckets", false, true, 2, RENDERFLAG_EXTERNAL, 3, 0, false, 0, 1000},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetInt32(1000, 3);
    settings.SetInt32(3000, c.stopMode);
    settings.SetInt32(3004, 100);
    settings.SetInt32(3007, 1000);
    settings.SetBool(1023, c.buckets);
    settings.SetInt32(1024, 8);
    settings.SetInt32(1025, 8);
    BucketRegion region(settings, 32, 32, c.renderFlags);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& buckets = region.list;
    VideoPostStruct& vps = region.vps;
    std::vector<glintwork::MultipassEntry> multipasses;
    if (c.multipass)
      multipasses.push_back(glintwork::MultipassEntry{"depth", 1, 5055, 7, true, false});
    BaseContainer renderSettings;
    DataDictionary parameters;
    RenderOptions o;
    ASSERT_TRUE(SetFinalRenderParameters(parameters, buckets, renderSettings, settings, vps, o, multipasses).IsSuccess())
      << c.what;
    EXPECT_EQ(parameters.Get(Id("iterations"))->Get<UInt32>().GetValue(), c.iterations) << c.what;
    EXPECT_EQ(o.bitDepth, c.bitDepth) << c.what;
    EXPECT_EQ(o.linearOutput, c.multipass) << c.what;
    EXPECT_EQ(parameters.Get(Id("tonemapping.type")) != nullptr, c.toneMapStored) << c.what;
    EXPECT_EQ(o.stopMode, c.optionStopMode) << c.what;
    EXPECT_EQ(o.iterationCount, c.iterationCount) << c.what;
    // The fixed names of every render.
    EXPECT_EQ(parameters.Get(Id("xflip"))->Get<UInt32>().GetValue(), 1u);
    EXPECT_EQ(parameters.Get(Id("maxRecursion"))->Get<UInt32>().GetValue(), 12u);
    EXPECT_FLOAT_EQ(parameters.Get(Id("aoraylength"))->Get<Float32>().GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameters.Get(Id("raycastepsilon"))->Get<Float32>().GetValue(), 0.01f / 1000);
  }

  // Without samples per call no image filter is stored at all.
  BaseContainer settings;
  settings.SetInt32(1000, 0);
  BucketRegion region(settings, 8, 8, 0);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& buckets = region.list;
  VideoPostStruct& vps = region.vps;
  DataDictionary parameters;
  RenderOptions o;
  ASSERT_TRUE(SetFinalRenderParameters(parameters, buckets, BaseContainer(), settings, vps, o, {}).IsSuccess());
  EXPECT_EQ(parameters.Get(Id("imagefilter.type")), nullptr);
}

// The frames of a range: int((end - start) x fps) / step + 1 when the end is not before the start,
// else one; an end before the start within one second counts as before it.
TEST(FinalRenderParametersTest, FrameRangeCountsOnlyRangesThatDoNotEndBeforeTheyStart)
{
  struct Case
  {
    Int32 mode;
    Float64 start, end, fps;
    Int32 step;
    Int32 frames;
  };
  const Case cases[] = {
    {2, 0.0, 1.0, 30, 1, 31},
    {2, 0.0, 1.0, 30, 2, 16},
    {2, 1.5, 1.5, 25, 1, 1},
    {2, 1.5, 1.75, 24, 1, 7},
    {2, 1.75, 1.5, 24, 1, 1},  // same whole second, but the end comes first
    {2, 1.9, 1.0, 25, 1, 1},
    {2, 3.0, 1.2, 30, 1, 1},
    {2, -1.0, 2.0, 30, 1, 1},  // a start before zero is no range
    {2, 0.0, 1.0, 0, 1, 2},    // fps at least 1
    {2, 0.0, std::numeric_limits<Float64>::infinity(), 30, 1, 2147483647},
    {2, 0.0, std::numeric_limits<Float64>::quiet_NaN(), 30, 1, 1},
    {1, 0.0, 1.0, 30, 1, 1},   // mode 1: the current frame only
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetInt32(1000, 3);
    BucketRegion region(settings, 8, 8, RENDERFLAG_EXTERNAL);
    ASSERT_TRUE(region.setup.IsSuccess());
    BaseContainer renderSettings;
    renderSettings.SetInt32(5016, c.mode);
    renderSettings.SetFloat(5017, c.start);
    renderSettings.SetFloat(5018, c.end);
    renderSettings.SetFloat(5020, c.fps);
    renderSettings.SetInt32(5081, c.step);
    DataDictionary parameters;
    RenderOptions o;
    ASSERT_TRUE(SetFinalRenderParameters(parameters, region.list, renderSettings, settings, region.vps, o, {}).IsSuccess());
    EXPECT_EQ(o.frameCount, c.frames) << c.start << " .. " << c.end << " at " << c.fps << " step " << c.step;
  }
}

// The video post's own operations, on a document of the test host.
class GlintworkPluginTest : public ContextTest
{
protected:
  void SetUp() override
  {
    ContextTest::SetUp();
    ASSERT_TRUE(RegisterGlintworkPlugin());
    Result<VideoPostNode*> vp = _doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
    ASSERT_TRUE(vp.IsSuccess()) << (vp.IsError() ? vp.GetError().ToString() : "");
    _node = vp.GetValue();
    _plugin = dynamic_cast<GlintworkPlugin*>(_node->GetNodeData());
    ASSERT_TRUE(_plugin);
  }
  void TearDown() override
  {
    UnregisterVideoPostPlugin(GLINTWORK_VIDEOPOST_ID);
    ContextTest::TearDown();
  }
  hostsim::DocBuilder _doc;
  VideoPostNode* _node = nullptr;
  GlintworkPlugin* _plugin = nullptr;
};

TEST_F(GlintworkPluginTest, DefaultsAndDeviceBoxes)
{
  const BaseContainer& c = _node->GetData();
  EXPECT_EQ(c.GetInt32(1000), 3);
  EXPECT_EQ(c.GetInt32(1001), 1);
  EXPECT_EQ(c.GetInt32(1202), 5);
  EXPECT_EQ(c.GetInt32(3004), 100);
  EXPECT_EQ(c.GetInt32(3007), 1000);
  EXPECT_DOUBLE_EQ(c.GetFloat(3006), 0.005);
  EXPECT_DOUBLE_EQ(c.GetFloat(4002), 0.25);
  EXPECT_TRUE(c.GetBool(4001));
  EXPECT_TRUE(c.GetBool(1029));
  EXPECT_FALSE(c.GetDataPointer(1026));  // written only by the user
  // The CPU's boxes are 8100 / 8101, never 8000 + k; GPU k (when an OpenCL runtime is loaded) has
  // 8000 + k and 8050 + k.
  const DeviceList devices = GetDevices();
  ASSERT_FALSE(devices.empty());
  ASSERT_TRUE(devices.back().IsCpu());
  EXPECT_TRUE(c.GetDataPointer(8100));
  EXPECT_TRUE(c.GetDataPointer(8101));
  const Int32 gpus = static_cast<Int32>(devices.size()) - 1;
  for (Int32 k = 0; k <= gpus; ++k)
  {
    EXPECT_EQ(c.GetDataPointer(8000 + k) != nullptr, k < gpus) << k;
    EXPECT_EQ(c.GetDataPointer(8050 + k) != nullptr, k < gpus) << k;
  }

  Description description;
  Int32 flags = 0;
  ASSERT_TRUE(_plugin->GetDDescription(_node, &description, flags));
  EXPECT_EQ(description.GetLoaded(), "VPGlintwork");
  EXPECT_EQ(flags & 2, 2);
  // Two headings, then per GPU its two boxes and two texts.
  ASSERT_EQ(description.GetElements().size(), static_cast<size_t>(2 + 4 * gpus));
  EXPECT_EQ(description.GetElements()[0].id, 8200);
  EXPECT_EQ(description.GetElements()[1].group, 2001);
  for (const Description::Element& e : description.GetElements())
    EXPECT_NE(e.id, 8000 + gpus) << "the CPU has no GPU box";
  EXPECT_FALSE(_plugin->GetDDescription(_node, nullptr, flags));

  Int32 ignored = 0;
  _plugin->SetDParameter(_node, 8100, Data(true), ignored);
  EXPECT_TRUE(_plugin->IsDeviceSelectionTouched());
  _plugin->SetDParameter(_node, 1000, Data(Int32(2)), ignored);
  EXPECT_FALSE(_plugin->IsDeviceSelectionTouched());
  // The multipass switch goes to the host's multipass setting.
  _plugin->SetDParameter(_node, 5000, Data(true), ignored);
  EXPECT_TRUE(_doc.GetDocument()->GetActiveRenderData()->GetData().GetBool(5202));
}

TEST_F(GlintworkPluginTest, OldDocumentsAreMigrated)
{
  _node->SetParameter(1008, Data(Int32(7)));
  _node->SetParameter(1009, Data(Int32(2)));
  _node->SetParameter(1012, Data(Int32(3)));
  _node->SetParameter(5000, Data(true));
  ASSERT_TRUE(_plugin->Read(_node, 0));
  const BaseContainer& c = _node->GetData();
  for (Int32 id : {1200, 1202, 1204, 1206})
    EXPECT_EQ(c.GetInt32(id), 7) << id;
  for (Int32 id : {1201, 1203, 1205, 1207})
    EXPECT_EQ(c.GetInt32(id), 2) << id;
  EXPECT_EQ(c.GetInt32(1012), 10);
  EXPECT_TRUE(_doc.GetDocument()->GetActiveRenderData()->GetData().GetBool(5202));

  // Level 2: no ray-depth migration, but render mode 3 still becomes 10.
  _node->SetParameter(1008, Data(Int32(9)));
  _node->SetParameter(1013, Data(Int32(3)));
  ASSERT_TRUE(_plugin->Read(_node, 2));
  EXPECT_EQ(c.GetInt32(1200), 7);
  EXPECT_EQ(c.GetInt32(1013), 10);
  // Level 3 and above: nothing.
  _node->SetParameter(1012, Data(Int32(3)));
  ASSERT_TRUE(_plugin->Read(_node, 3));
  EXPECT_EQ(c.GetInt32(1012), 3);
}

TEST_F(GlintworkPluginTest, EnablingRules)
{
  struct Case
  {
    Int32 id;
    std::vector<std::pair<Int32, Data>> set;
    bool enabled;
  };
  const Case cases[] = {
    {1004, {{1000, Data(Int32(0))}}, false},
    {1004, {{1000, Data(Int32(2))}}, true},
    {1006, {{1000, Data(Int32(1))}, {1004, Data(Int32(0))}}, false},
    {1010, {{1021, Data(false)}}, false},
    {1017, {{1016, Data(Int32(1))}}, true},
    {1018, {{1016, Data(Int32(1))}}, false},
    {1024, {{1023, Data(true)}}, true},
    {1036, {{1012, Data(Int32(1))}}, false},
    {1036, {{1012, Data(Int32(9))}}, true},
    {1044, {{1038, Data(true)}}, false},
    {3006, {{3000, Data(Int32(3))}}, true},
    {3007, {{3000, Data(Int32(3))}}, false},
    {4002, {{4001, Data(false)}}, false},
    {5053, {{5000, Data(false)}}, false},
    {5153, {{5000, Data(true)}, {5053, Data(false)}}, false},
    {5153, {{5000, Data(true)}, {5053, Data(true)}}, true},
    {8100, {{8103, Data(false)}}, false},
    {8100, {{8103, Data(true)}}, true},
    {1001, {}, true},
    {4711, {}, true},
  };
  for (const Case& c : cases)
  {
    for (const auto& [id, value] : c.set)
      _node->SetParameter(id, value);
    EXPECT_EQ(_plugin->GetDEnabling(_node, c.id), c.enabled) << c.id;
  }
}

TEST_F(GlintworkPluginTest, RenderInfoFeaturesFilterInfoAndDispatch)
{
  EXPECT_EQ(_plugin->GetRenderInfo(_node), 0);
  _node->SetParameter(1043, Data(Int32(1)));
  EXPECT_EQ(_plugin->GetRenderInfo(_node), 0x40000);
  for (Int32 feature = 0; feature < 10; ++feature)
    EXPECT_EQ(_plugin->RenderEngineCheck(_node, feature), feature < 3 || feature > 8) << feature;
  GlintworkFilterInfo info;
  ASSERT_TRUE(_plugin->GetFilterInfo(_node, &info));
  EXPECT_TRUE(info.third);
  EXPECT_EQ(info.fourth, 1);
  _node->SetParameter(1043, Data(Int32(0)));
  EXPECT_FALSE(_plugin->GetFilterInfo(_node, &info));

  // Dispatch: no record or a break answers 6; the frame sequence adjusts the render's settings.
  EXPECT_EQ(_plugin->Execute(_node, nullptr), RENDER_RESULT_USERBREAK);
  BaseThread thread;
  thread.SetBreak(true);
  VideoPostStruct broken;
  broken.thread = &thread;
  EXPECT_EQ(_plugin->Execute(_node, &broken), RENDER_RESULT_USERBREAK);
  _node->SetParameter(1039, Data(2.5));
  BaseContainer settings;
  settings.SetBool(6019, true);
  Render render(settings, 8, 8, RENDERFLAGS_EXTERNAL);
  VideoPostStruct open;
  open.vp = VIDEOPOSTCALL_FRAMESEQUENCE;
  open.open = true;
  open.doc = _doc.GetDocument().get();
  open.render = &render;
  EXPECT_EQ(_plugin->Execute(_node, &open), RENDER_RESULT_OK);
  EXPECT_FALSE(render.GetRenderData().GetBool(6019, true));
  EXPECT_TRUE(render.GetRenderData().GetBool(5064));
  EXPECT_DOUBLE_EQ(render.GetRenderData().GetFloat(5061), 2.5);
  // The inner phase without volume data renders nothing.
  VideoPostStruct inner;
  inner.vp = VIDEOPOSTCALL_INNER;
  inner.open = true;
  EXPECT_EQ(_plugin->Execute(_node, &inner), RENDER_RESULT_OK);
}

}  // namespace
}  // namespace glintwork_test
