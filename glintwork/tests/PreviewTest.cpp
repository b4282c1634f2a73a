// Material previews, flat bakes, the viewport's texture bakes, the preview scene cache and the
// viewport parameter ports, rendered on the CPU through the plug-in's private preview contexts.
#include "ContextTestSupport.h"
#include "NodeMaterialSupport.h"

#include "nodematerial/ids.h"
#include "nodematerial/node_space_vlm.h"
#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/previewscenecache.h"
#include "nodematerial/previews/viewportexporter.h"
#include "nodematerial/previews/viewportports.h"

#include <hostsim/renderframework.h>
#include <hostsim/docbuilder.h>
#include <hostsim/materialexchange.h>
#include <hostsim/scenefile.h>

#include <stb_image_write.h>

#include <filesystem>
#include <unistd.h>

#include <numeric>
#include <set>
#include <thread>

namespace glintwork_test
{
namespace
{
using namespace brevix::glintwork;

const char* const INTENT_GRADIENTBAR = "brevix.nodes.previewimagerequest.intent_gradientbar";

// A failed size fails the test without ending it and gives an empty Data, so the callers need no
// error path of their own.
Data Pair(Float64 a, Float64 b)
{
  Result<Data> value = MakePreviewSize(a, b);
  EXPECT_TRUE(value.IsSuccess());
  return value ? value.GetValue() : Data();
}

// A preview request for the subject (a path in the graph) at the size.
DataDictionary Request(const NodeGraph& graph, const String& subject, Int64 width, Int64 height,
                       const char* intent = nullptr)
{
  DataDictionary request;
  EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), Pair(static_cast<Float64>(width), static_cast<Float64>(height))));
  // The subject is set even when it is empty. An input port is written "node<port" and an output
  // "node>port", as in "uber<base.color" and "uber>result".
  EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_SUBJECT), Data(subject)));
  if (intent)
  {
    EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_INTENT), Data(Id(intent))));
  }
  // An invalid graph leaves the graph entry out of the request altogether, which is how a test
  // asks for a preview without a graph.
  if (graph.IsValid())
  {
    EXPECT_TRUE(SetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH), graph));
  }
  return request;
}

// Builds on Request with an empty subject: what to bake is named by the texture ids instead,
// looked up from the end node "material". An empty list leaves the ids entry out, and Initialize
// then refuses the request with "Nothing to bake."
DataDictionary ViewportRequest(const NodeGraph& graph, std::vector<const char*> textureIds, Int64 size)
{
  DataDictionary request = Request(graph, {}, size, size, PREVIEWREQUEST_INTENT_MATERIALEXCHANGE);
  EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_ENDNODEPATH), Data(String("material"))));
  if (!textureIds.empty())
  {
    DataDictionary ids;
    // The ids are stored under their position written as text: {"base.color",
    // "specular.roughness"} becomes "0" -> base.color and "1" -> specular.roughness.
    for (size_t i = 0; i < textureIds.size(); ++i)
      EXPECT_TRUE(ids.Set(Id(std::to_string(i)), Data(Id(textureIds[i]))));
    EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_TEXTUREIDS), Data(ids)));
  }
  return request;
}

// The default graph with a checkerboard feeding the uber surface's base colour.
NodeGraph CheckerGraph()
{
  NodeGraph graph = MakeDefaultGraph();
  // Nodes and connections are added between BeginTransaction and Commit, while SetPortValue is
  // called outside a transaction throughout these tests.
  EXPECT_TRUE(graph.BeginTransaction());
  AddNode(graph, "checker", ids::NODE_CHECKERBOARD);
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "uber", "base.color");
  EXPECT_TRUE(graph.Commit());
  return graph;
}

// The default graph with a matte surface of the colour (no reflection).
NodeGraph MatteGraph(const Data& colour)
{
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", colour);
  // The tests on this graph compare red against green and blue. Reflected light would add its own
  // colour to the surface and weaken that ratio.
  SetPortValue(graph, "uber", "base.reflection.strength", Data(0.0));
  return graph;
}

// The mean of each channel over the whole image, summed in double. The image needs at least one
// pixel, as the sums are divided by the pixel count.
std::array<double, 4> Mean(const PreviewImage& image)
{
  std::array<double, 4> sum{};
  const size_t count = static_cast<size_t>(image.width * image.height);
  // Pixels are four interleaved floats, so channel c of pixel i is sample i * 4 + c: the blue of
  // pixel 3 is sample 14.
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 4; ++c)
      sum[c] += (*image.pixels)[i * 4 + c];
  for (double& s : sum)
    s /= static_cast<double>(count);
  return sum;
}

// GetError is asked only when the result is an error; a success gives an empty text. This lets a
// test stream the result of a step without checking it first.
String ErrorText(const Result<void>& r) { return r ? String() : r.GetError().ToString(); }

// Shares one host and one registered provider among the tests of the suite, and gives each test
// its own node registration. ViewportExportTest derives from it and so gets the same set-up and
// tear-down.
class PreviewTest : public SharedHostTest
{
protected:
  static void SetUpTestSuite()
  {
    SharedHostTest::SetUpTestSuite();
    // The preview scenes and the placement picture are looked up below this folder, so it must be
    // set before a test renders. A test that points it elsewhere has to put it back.
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR));
    ASSERT_TRUE(RegisterPreviewImageProvider().IsSuccess());
  }
  static void TearDownTestSuite()
  {
    // The cached scene documents and the provider go first, while the shared host they belong to
    // is still up.
    ReleasePreviewSceneCache();
    UnregisterPreviewImageProvider();
    SharedHostTest::TearDownTestSuite();
  }
  void TearDown() override
  {
    // Tests change these globals freely. They are put back here because TearDown also runs after a
    // failed ASSERT has left the test body, so no value reaches the next test.
    g_vlmDisableMaterialThumbnail = false;
    g_vlmPreviewIterations = 25;
  }
  // Lives as long as the test object. Tests that use node graphs assert its ok flag first, as a
  // failed registration would otherwise show up as confusing errors further on.
  NodeRegistration _nodes;
};

// Both ways of having nothing to render must end alike: no job is made, the iteration still
// succeeds, and the output counts as finished with progression 0 of 1.
TEST_F(PreviewTest, NothingToPreviewGivesOneFinalBlankImageOfTheRequestedSize)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  // The material itself (empty path) with thumbnails switched off and no progression threshold, and
  // a request without any graph.
  g_vlmDisableMaterialThumbnail = true;
  DataDictionary thumbnail = Request(graph, {}, 20, 10);
  // With thumbnails switched off, this request still has a valid graph. It is the switch and the
  // threshold of 0, not a missing graph, that lead to the blank image.
  ASSERT_TRUE(thumbnail.Set(Id("brevix.nodes.previewimagerequest.progressionthreshold"), Data(Int64{0})));
  for (const DataDictionary& request : {thumbnail, Request(NodeGraph(), {}, 20, 10)})
  {
    GlintworkPreviewImageProvider provider;
    ASSERT_TRUE(provider.Initialize(request, 0).IsSuccess());
    // ComputeIteration and TakeOutput are called below although there is no job, so both must cope
    // with a null one.
    EXPECT_FALSE(provider.GetJob());
    ASSERT_TRUE(provider.ComputeIteration().IsSuccess());
    Result<PreviewOutput> output = provider.TakeOutput();
    ASSERT_TRUE(output.IsSuccess());
    EXPECT_TRUE(output.GetValue().final);
    EXPECT_EQ(output.GetValue().progression, 0);
    EXPECT_EQ(output.GetValue().total, 1);
    ASSERT_EQ(output.GetValue().images.size(), 1u);
    // A request for one subject keeps its image under the empty Id. Viewport bakes key their
    // images by texture id instead.
    const PreviewImage& image = output.GetValue().images.at(Id());
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.height, 10);
    EXPECT_TRUE(image.final);
    // 20 x 10 pixels of four floats are 800 samples, and all of them are zero, alpha included. The
    // blank image is therefore transparent, unlike the black constant preview, which has alpha 1.
    ASSERT_EQ(image.pixels->size(), 20u * 10u * 4u);
    EXPECT_TRUE(std::all_of(image.pixels->begin(), image.pixels->end(), [](float v) { return v == 0.0f; }));
  }
}

// A port holding a constant has the same colour everywhere, so the requested 32 x 32 is ignored
// and a single pixel comes back, final after one iteration.
TEST_F(PreviewTest, ConstantPortsPreviewAsOneOpaquePixel)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", Color(0.2, 0.4, 0.6));
  SetPortValue(graph, "uber", "base.refraction.thinsurface", Data(Bool(true)));
  struct Case
  {
    const char* subject;
    std::vector<float> pixel;
  };
  // Colours keep their components, a true flag becomes white and zero becomes black, each with
  // alpha 1. The test sets the first two ports itself; the caustics and sheen rows rest on the
  // values the default graph gives those ports.
  const Case cases[] = {
    {"uber<base.color", {0.2f, 0.4f, 0.6f, 1.0f}},
    {"uber<base.refraction.thinsurface", {1, 1, 1, 1}},
    {"uber<base.refraction.caustics", {1, 1, 1, 1}},
    {"uber<base.sheen", {0, 0, 0, 1}},
  };
  for (const Case& c : cases)
  {
    GlintworkPreviewImageProvider provider;
    ASSERT_TRUE(provider.Initialize(Request(graph, c.subject, 32, 32), 0).IsSuccess()) << c.subject;
    ASSERT_TRUE(provider.ComputeIteration().IsSuccess()) << c.subject;
    Result<PreviewOutput> output = provider.TakeOutput();
    ASSERT_TRUE(output.IsSuccess());
    EXPECT_TRUE(output.GetValue().final) << c.subject;
    const PreviewImage& image = output.GetValue().images.at(Id());
    EXPECT_EQ(image.width, 1) << c.subject;
    EXPECT_EQ(image.height, 1) << c.subject;
    ASSERT_EQ(image.pixels->size(), 4u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ((*image.pixels)[i], c.pixel[i]) << c.subject << " " << i;
  }
}

// Goes through RunPreviewRequest, so it also covers the lookup of the provider by its class id,
// which the tests that create a provider directly bypass.
TEST_F(PreviewTest, CheckerboardBakesToItsMeanColour)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  Result<std::vector<PreviewOutput>> outputs = [&] {
    DataDictionary request = Request(graph, "checker>brevix.glintwork.node.checkerboard.result", 16, 16);
    // RunPreviewRequest creates the provider registered under this id. Without the entry the
    // request would not say who is to serve it.
    EXPECT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_CLASS)));
    return RunPreviewRequest(request, 0);
  }();
  // The streamed text is evaluated only when the assertion fails, so GetError is not called on a
  // successful result.
  ASSERT_TRUE(outputs.IsSuccess()) << outputs.GetError().ToString();
  ASSERT_EQ(outputs.GetValue().size(), 1u);
  const PreviewImage& image = outputs.GetValue()[0].images.at(Id());
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 16);
  const std::array<double, 4> mean = Mean(image);
  // One pixel turned from 0 to 1 moves the mean of 256 pixels by 1 / 256, about 0.004. The
  // tolerance of 0.01 therefore admits two such pixels at most.
  EXPECT_NEAR(mean[0], 0.5, 0.01);
  EXPECT_NEAR(mean[1], 0.5, 0.01);
  EXPECT_NEAR(mean[2], 0.5, 0.01);
  EXPECT_NEAR(mean[3], 1.0, 0.01);
  // Both colours appear: a bake of only one colour with the same mean would not be a checkerboard.
  EXPECT_NE(std::count((*image.pixels).begin(), (*image.pixels).end(), 1.0f), 0);
}

// A UV node's bake lays the host's placement picture out by the node. With its default inputs
// the transform keeps the coordinates, so the bake is the picture itself: its mean and its corner
// mark (full blue, on 40 of the 16 x 16 samples), which a bake of one flat colour would not show.
TEST_F(PreviewTest, UvNodeBakeShowsThePlacementPicture)
{
  ASSERT_TRUE(_nodes.ok);
  constexpr int SIZE = 16;
  // Taken from the host's application folder, which the fixture has set, so that the expected
  // values come from the same picture as the bake.
  const Url picture = Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR).Append("modules/tqv/placementpreview.png");
  Result<TextureRef> texture = LoadTexture(picture, {}, false, nullptr, 0.0, {});
  ASSERT_TRUE(texture.IsSuccess()) << texture.GetError().ToString();
  // The expected mean is computed with the plug-in's own texture sampler instead of from the raw
  // file, so that both sides go through the same decoding and filtering.
  ThreadedTexture sampler;
  ASSERT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
  std::array<double, 4> expected{};
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x)
    {
      // Samples at pixel centres: x = 0 gives 0.5 / 16 = 0.03125 and x = 15 gives 0.96875.
      // Sampling at pixel corners would shift the picture by half a pixel against the bake.
      const Vec4 texel = sampler.Sample((x + 0.5) / SIZE, (y + 0.5) / SIZE, 1, SAMPLE_ALPHA::NONE);
      // Each texel is divided by the 256 samples as it is added, so expected already holds the
      // mean when the loops end.
      for (size_t c = 0; c < 4; ++c)
        expected[c] += texel[c] / (SIZE * SIZE);
    }

  NodeGraph graph = MakeDefaultGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  AddNode(graph, "transform", ids::NODE_UVTRANSFORM);
  EXPECT_TRUE(graph.Commit());
  DataDictionary request = Request(graph, "transform>brevix.glintwork.node.uvtransform.result", SIZE, SIZE);
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_CLASS)));
  Result<std::vector<PreviewOutput>> outputs = RunPreviewRequest(request, 0);
  ASSERT_TRUE(outputs.IsSuccess()) << outputs.GetError().ToString();
  ASSERT_EQ(outputs.GetValue().size(), 1u);
  const PreviewImage& image = outputs.GetValue()[0].images.at(Id());
  ASSERT_EQ(image.width, SIZE);
  ASSERT_EQ(image.height, SIZE);
  const std::array<double, 4> mean = Mean(image);
  for (size_t c = 0; c < 4; ++c)
    EXPECT_NEAR(mean[c], expected[c], 0.01) << "channel " << c;
  int marked = 0;
  // Sample i * 4 + 2 is the blue of pixel i. The threshold of 0.9 picks out the mark's full blue
  // from the rest of the picture.
  for (size_t i = 0; i < SIZE * SIZE; ++i)
    marked += (*image.pixels)[i * 4 + 2] > 0.9f ? 1 : 0;
  EXPECT_EQ(marked, 40);
}

// A gradient varies along its width alone, so the bar keeps the 256 pixels across and drops the
// requested height of 8 to a single row.
TEST_F(PreviewTest, GradientBarIsOnePixelHigh)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  AddNode(graph, "gradient", ids::NODE_GRADIENT);
  EXPECT_TRUE(graph.Commit());
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(Request(graph, "gradient>result", 256, 8, INTENT_GRADIENTBAR), 0).IsSuccess());
  ASSERT_TRUE(provider.GetJob());
  // The gradient bar intent of the request arrives in the job as GRADIENTAREA. The mapping is done
  // by Initialize, before an iteration has run.
  EXPECT_EQ(provider.GetJob()->_intent, PREVIEW_INTEND::GRADIENTAREA);
  Result<void> step = provider.ComputeIteration();
  ASSERT_TRUE(step.IsSuccess()) << ErrorText(step);
  Result<PreviewOutput> output = provider.TakeOutput();
  ASSERT_TRUE(output.IsSuccess());
  const PreviewImage& image = output.GetValue().images.at(Id());
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.pixels->size(), 256u * 4u);
  EXPECT_TRUE(output.GetValue().final);
}

// The provider bakes in steps of growing size so that a coarse result can be shown early. An
// iteration bakes all the requested textures at one size, and the one at the requested size is
// final.
TEST_F(PreviewTest, ViewportBakesEveryTextureAtSixtyFourThenAtTheRequestedSize)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  // The second checkerboard feeds the port behind the id "specular.roughness". A requested id
  // whose port nothing feeds would make the iteration fail.
  AddNode(graph, "roughness", ids::NODE_CHECKERBOARD);
  Connect(graph, "roughness", "brevix.glintwork.node.checkerboard.result", "uber", "base.reflection.roughness");
  EXPECT_TRUE(graph.Commit());
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(ViewportRequest(graph, {"base.color", "specular.roughness"}, 128), 0).IsSuccess());
  // The steps for a requested size of 128: a first bake at 64 that is not final, then the final
  // one at 128.
  const std::pair<Int64, bool> expected[] = {{64, false}, {128, true}};
  for (const auto& [size, final] : expected)
  {
    Result<void> step = provider.ComputeIteration();
    ASSERT_TRUE(step.IsSuccess()) << ErrorText(step);
    Result<PreviewOutput> output = provider.TakeOutput();
    ASSERT_TRUE(output.IsSuccess());
    EXPECT_EQ(output.GetValue().final, final);
    ASSERT_EQ(output.GetValue().images.size(), 2u);
    for (const char* id : {"base.color", "specular.roughness"})
    {
      const PreviewImage& image = output.GetValue().images.at(Id(id));
      EXPECT_EQ(image.width, size) << id;
      EXPECT_EQ(image.height, size) << id;
      EXPECT_EQ(image.final, final);
      // Both checkerboards average to 0.5 at either size, so a wrong port or a half-filled image
      // shows up in the mean.
      EXPECT_NEAR(Mean(image)[0], 0.5, 0.02) << id;
    }
    // Each texture is handed out once.
    Result<PreviewOutput> again = provider.TakeOutput();
    ASSERT_TRUE(again.IsSuccess());
    EXPECT_TRUE(again.GetValue().images.empty());
  }
  // The two sizes use the indices 0 and 1. A third iteration would need index 2 in a list of two,
  // so it is refused instead of repeating the last size.
  Result<void> third = provider.ComputeIteration();
  ASSERT_TRUE(third.IsError());
  EXPECT_EQ(third.GetError().ToString(),
            "Illegal state: Condition currentIndex >= 0 && currentIndex < _textureResolutions.GetCount() not fulfilled. ");
}

// Separates requests refused by Initialize from those that are accepted and fail in the first
// iteration, and pins the exact error text of each.
TEST_F(PreviewTest, ViewportRequestsThatCannotBake)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  struct Case
  {
    DataDictionary request;
    // Tells where the failure is expected: false means in Initialize, true means not before
    // ComputeIteration.
    bool initializes;
    const char* message;
  };
  DataDictionary noGraph = ViewportRequest(graph, {"base.color"}, 64);
  // Erasing the entry, rather than building the request from an invalid graph, keeps the rest of
  // the request the same as in the working case.
  noGraph.Erase(Id(PREVIEWREQUEST_GRAPH));
  DataDictionary noEnd = ViewportRequest(graph, {"base.color"}, 64);
  ASSERT_TRUE(noEnd.Set(Id(PREVIEWREQUEST_ENDNODEPATH), Data(String("nothing"))));
  // The first three requests lack something every bake needs, so Initialize refuses them. The last
  // two fail on one id, which is resolved only in the iteration. "transmissivity" is wrong because
  // the known id ends in a space: "transmissivity ".
  const Case cases[] = {
    {ViewportRequest(graph, {}, 64), false, "Illegal state: Nothing to bake."},
    {noGraph, false, "Illegal state: Condition graph != nullptr not fulfilled. "},
    {noEnd, false, "Illegal state: Condition node.IsValid() not fulfilled. "},
    {ViewportRequest(graph, {"transmissivity"}, 64), true, "Illegal argument: Wrong ID for viewport preview"},
    // The emission colour has no texture: its input is fed by nothing.
    {ViewportRequest(graph, {"emission.color"}, 64), true, "Illegal state: Condition outputPort.IsValid() not fulfilled. "},
  };
  for (const Case& c : cases)
  {
    GlintworkPreviewImageProvider provider;
    Result<void> init = provider.Initialize(c.request, 0);
    // When Initialize fails, its result stands in for that of the iteration, so the checks below
    // read the error from step in both kinds of case.
    Result<void> step = init ? provider.ComputeIteration() : init;
    EXPECT_EQ(init.IsSuccess(), c.initializes) << c.message;
    ASSERT_TRUE(step.IsError()) << c.message;
    EXPECT_EQ(step.GetError().ToString(), c.message);
  }
}

// The material thumbnail: the end node renders on the stand-in's preview sphere.
TEST_F(PreviewTest, MaterialPreviewRendersTheSphereAtTheRequestedSize)
{
  ASSERT_TRUE(_nodes.ok);
  // Two iterations are the fewest that give one output that is not final and one that is, which
  // the comparison of their buffers needs.
  g_vlmPreviewIterations = 2;
  NodeGraph graph = MatteGraph(Color(0.9, 0.1, 0.1));
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(Request(graph, {}, 24, 16), 0).IsSuccess());
  ASSERT_TRUE(provider.GetJob());

  Result<void> first = provider.ComputeIteration();
  ASSERT_TRUE(first.IsSuccess()) << ErrorText(first);
  EXPECT_TRUE(provider.GetJob()->_is3D);
  Result<PreviewOutput> taken = provider.TakeOutput();
  ASSERT_TRUE(taken.IsSuccess());
  EXPECT_FALSE(taken.GetValue().final);
  // Copying the PreviewImage copies its pointer to the pixels, not the pixels. The first buffer
  // thus stays alive and can be looked at after the second iteration.
  const PreviewImage shown = taken.GetValue().images.at(Id());
  // A real copy of the values. Without it, a later write to the shared buffer would change both
  // sides of the comparison and go unnoticed.
  const std::vector<float> shownCopy = *shown.pixels;

  Result<void> second = provider.ComputeIteration();
  ASSERT_TRUE(second.IsSuccess()) << ErrorText(second);
  Result<PreviewOutput> output = provider.TakeOutput();
  ASSERT_TRUE(output.IsSuccess());
  EXPECT_TRUE(output.GetValue().final);
  const PreviewImage& image = output.GetValue().images.at(Id());
  ASSERT_EQ(image.width, 24);
  ASSERT_EQ(image.height, 16);
  ASSERT_EQ(image.pixels->size(), 24u * 16u * 4u);
  // The image the host still shows is not written by the next iteration.
  EXPECT_NE(image.pixels.get(), shown.pixels.get());
  EXPECT_EQ(*shown.pixels, shownCopy);

  // The sphere in the middle is lit and red; the corners show the background.
  const float* centre = &(*image.pixels)[(8 * 24 + 12) * 4];
  // centre points at column 12, row 8 of the 24-pixel-wide image: (8 * 24 + 12) * 4 = 816, the red
  // sample of that pixel. Ratios are compared rather than exact values, since the brightness
  // depends on the scene's light and on the few iterations.
  EXPECT_GT(centre[0], 0.05f);
  EXPECT_GT(centre[0], 2.0f * centre[1]);
  EXPECT_GT(centre[0], 2.0f * centre[2]);
}

// A homogeneous volume node's 3-D preview: the preview renderer marks its material as the preview
// material, so the volume gives the preview object its transparent surface.
TEST_F(PreviewTest, VolumeNodePreviewGivesThePreviewObjectItsSurface)
{
  ASSERT_TRUE(_nodes.ok);
  // The checks below look at the translated material and not at the image, so one iteration is
  // enough.
  g_vlmPreviewIterations = 1;
  NodeGraph graph = MakeDefaultGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  AddNode(graph, "volume", ids::NODE_VOLUME_HOMOGENOUS);
  EXPECT_TRUE(graph.Commit());
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(Request(graph, "volume>result", 16, 16), 0).IsSuccess());
  ASSERT_TRUE(provider.GetJob());
  Result<void> first = provider.ComputeIteration();
  ASSERT_TRUE(first.IsSuccess()) << ErrorText(first);
  // A reference to the job the provider holds, so the provider must outlive its use.
  const PreviewJobRef& job = provider.GetJob();
  EXPECT_TRUE(job->_is3D);
  ASSERT_TRUE(job->_material);
  // The two flags are separate: the material is marked as the preview material while IsPreview
  // stays false. Code that tests one must not take it for the other.
  EXPECT_TRUE(job->_material->IsPreviewMaterial());
  EXPECT_FALSE(job->_material->IsPreview());
  Result<GraphNode> node = graph.GetNode("volume");
  ASSERT_TRUE(node.IsSuccess());
  // Translators are found by the graph node they were made for, so the node is fetched from the
  // same graph that was put into the request.
  VlmGraphNodeRef translator = job->_material->FindTranslator(node.GetValue());
  ASSERT_TRUE(translator);
  const vlm_material_node surface = translator->GetPreviewMaterial(GraphNode());
  // Checked with ASSERT because the node is handed to the renderer's query next.
  ASSERT_NE(surface, nullptr);
  vlm_uint type = 0;
  ASSERT_EQ(vlmMaterialNodeGetInfo(surface, 0x1101, sizeof(type), &type, nullptr), VLM_SUCCESS);  // the node type
  EXPECT_EQ(type, static_cast<vlm_uint>(VLM_MATERIAL_NODE_TRANSPARENT));
}

// A rendered preview sized by its largest image node: the frame buffers take the image's size, so
// the read-back fills exactly the preview's pixels.
TEST_F(PreviewTest, RenderedPreviewTakesTheImageNodesResolution)
{
  ASSERT_TRUE(_nodes.ok);
  g_vlmPreviewIterations = 1;
  // The process id in the name keeps test processes that run at the same time from writing to the
  // same file.
  const std::string path =
    (std::filesystem::temp_directory_path() / ("glintwork_preview_texture_" + std::to_string(::getpid()) + ".png")).string();
  const unsigned char texels[] = {200, 20, 20, 200, 20, 20, 200, 20, 20, 200, 20, 20,
                                  200, 20, 20, 200, 20, 20, 200, 20, 20, 200, 20, 20};
  // A picture of 4 x 2 texels with three bytes each, so a row is 4 * 3 = 12 bytes long. The size
  // is made different from the requested 24 x 16, or the test could not tell which one was used.
  ASSERT_NE(stbi_write_png(path.c_str(), 4, 2, 3, texels, 12), 0);
  NodeGraph graph = MakeDefaultGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  AddNode(graph, "image", ids::NODE_IMAGE);
  Connect(graph, "image", "brevix.glintwork.node.image.result", "uber", "base.color");
  EXPECT_TRUE(graph.Commit());
  SetPortValue(graph, "image", "brevix.glintwork.node.image.url", Data(String(path)));
  DataDictionary request = Request(graph, {}, 24, 16);
  // With this entry set, the size of the image node's picture replaces the requested size.
  ASSERT_TRUE(request.Set(Id("TakeImageNodeResolution"), Data(Bool(true))));
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(request, 0).IsSuccess());
  Result<void> step = provider.ComputeIteration();
  // The file is removed after the iteration, which needs the picture, and before the assertion,
  // which would leave the test early and keep the file on disk.
  std::filesystem::remove(path);
  ASSERT_TRUE(step.IsSuccess()) << ErrorText(step);
  Result<PreviewOutput> output = provider.TakeOutput();
  ASSERT_TRUE(output.IsSuccess());
  const PreviewImage& image = output.GetValue().images.at(Id());
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 2);
  // 4 * 2 * 4 = 32 floats. Frame buffers left at 24 x 16 would deliver 1536 and not fit the
  // preview.
  EXPECT_EQ(image.pixels->size(), 4u * 2u * 4u);
}

// An image node naming its file without a folder finds it through the search paths of the document
// that holds the material: the document's folder, then its "tex" folder.
TEST_F(PreviewTest, ImageFilesAreFoundNextToTheMaterialsDocument)
{
  ASSERT_TRUE(_nodes.ok);
  const std::filesystem::path folder =
    std::filesystem::temp_directory_path() / ("glintwork_preview_document_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "tex");
  // Removes the folder with its files on every way out of the test, including the early return of
  // a failed ASSERT.
  struct Cleanup
  {
    std::filesystem::path folder;
    ~Cleanup() { std::filesystem::remove_all(folder); }
  } cleanup{folder};
  // The two pictures differ in their bright channel, so the colour of the bake tells which of the
  // files was found.
  const unsigned char red[] = {230, 10, 10, 230, 10, 10, 230, 10, 10, 230, 10, 10};
  const unsigned char blue[] = {10, 10, 230, 10, 10, 230, 10, 10, 230, 10, 10, 230};
  ASSERT_NE(stbi_write_png((folder / "beside.png").c_str(), 2, 2, 3, red, 6), 0);
  ASSERT_NE(stbi_write_png((folder / "tex" / "inside.png").c_str(), 2, 2, 3, blue, 6), 0);
  // The scene file itself is not written by the test. Its path serves only to name the folder the
  // search starts from.
  const Data documentPath(Url::FromPath((folder / "scene.cvx").string()));

  struct Case
  {
    const char* file;
    Data documentPath;
    int brightChannel;  // -1: the file is not found
  };
  // The document's path is accepted as a Url and as a String. Without a path, a bare file name
  // leads nowhere, even though the file exists in the folder.
  const Case cases[] = {
    {"beside.png", documentPath, 0},
    {"inside.png", documentPath, 2},
    {"beside.png", Data(String((folder / "scene.cvx").string())), 0},
    {"beside.png", Data(), -1},
    {"missing.png", documentPath, -1},
  };
  for (const Case& c : cases)
  {
    // Each case starts from a new graph, so neither the file name nor the context of the case
    // before can help to find a file.
    NodeGraph graph = MakeDefaultGraph();
    EXPECT_TRUE(graph.BeginTransaction());
    AddNode(graph, "image", ids::NODE_IMAGE);
    EXPECT_TRUE(graph.Commit());
    SetPortValue(graph, "image", "brevix.glintwork.node.image.url", Data(String(c.file)));
    DataDictionary context;
    // An empty path leaves the entry out of the context, which stands for a material whose
    // document has no path.
    if (!c.documentPath.IsEmpty())
    {
      ASSERT_TRUE(context.Set(Id(NODESPACE_DOCUMENTPATH), c.documentPath));
    }
    // The context is set before the request goes to the provider, because Initialize already reads
    // the document path from it.
    ASSERT_TRUE(graph.SetNodeSpaceContext(context));
    GlintworkPreviewImageProvider provider;
    ASSERT_TRUE(provider.Initialize(Request(graph, "image>brevix.glintwork.node.image.result", 4, 4), 0).IsSuccess());
    Result<void> step = provider.ComputeIteration();
    // An image that is not found is no error: the iteration succeeds for these cases too and bakes
    // a dark picture.
    ASSERT_TRUE(step.IsSuccess()) << c.file << ": " << ErrorText(step);
    Result<PreviewOutput> output = provider.TakeOutput();
    ASSERT_TRUE(output.IsSuccess());
    const std::array<double, 4> mean = Mean(output.GetValue().images.at(Id()));
    if (c.brightChannel < 0)
    {
      EXPECT_LT(std::max({mean[0], mean[1], mean[2]}), 0.1) << c.file;
      continue;
    }
    // The bright byte 230 is 0.90 of the full scale and the dark byte 10 is 0.04; after a
    // conversion from sRGB to linear they are about 0.79 and 0.003. The limits of 0.5 and 0.1 hold
    // either way.
    for (int channel = 0; channel < 3; ++channel)
      if (channel == c.brightChannel)
        EXPECT_GT(mean[channel], 0.5) << c.file;
      else
        EXPECT_LT(mean[channel], 0.1) << c.file;
  }

  // A document path that is no path is refused.
  NodeGraph graph = MakeDefaultGraph();
  DataDictionary context;
  ASSERT_TRUE(context.Set(Id(NODESPACE_DOCUMENTPATH), Data(Int32{7})));
  ASSERT_TRUE(graph.SetNodeSpaceContext(context));
  GlintworkPreviewImageProvider provider;
  // The subject is a constant port that needs no file. The refusal therefore comes from reading
  // the context in Initialize, not from a failed search.
  EXPECT_TRUE(provider.Initialize(Request(graph, "uber<base.color", 4, 4), 0).IsError());
}

// The kernel warm-up renders the uber node's preview once per stack size and reads nothing back.
TEST_F(PreviewTest, CompileIntentRendersEveryStackSizeAndLeavesTheImageEmpty)
{
  ASSERT_TRUE(_nodes.ok);
  g_vlmPreviewIterations = 1;
  NodeGraph graph = MakeDefaultGraph();
  GlintworkPreviewImageProvider provider;
  // The string behind c_str() is needed only until Request has built its Id from it; a temporary
  // lives to the end of the whole expression.
  ASSERT_TRUE(provider.Initialize(Request(graph, "uber>result", 8, 8, ids::PREVIEW_INTENT_COMPILE.GetString().c_str()), 0)
                .IsSuccess());
  Result<void> step = provider.ComputeIteration();
  ASSERT_TRUE(step.IsSuccess()) << ErrorText(step);
  const PreviewJobRef& job = provider.GetJob();
  EXPECT_TRUE(job->_is3D);
  // The warm-up renders do not count as preview iterations, so the counter is still at its start
  // although several renders have run.
  EXPECT_EQ(job->_iteration, 0);
  const std::vector<Float32>& pixels = *job->_pixels;
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](float v) { return v == 0.0f; }));
  // The last stack size set on the private context is the largest.
  vlm_context ctx = job->_renderContext->GetVlmContext();
  // Stays empty when the parameter is not found, so that a missing parameter fails on its own and
  // is not taken for a stack size of 0.
  std::optional<vlm_uint> stack;
  // Parameters are known by index, so the names are searched one by one. An index for which the
  // query fails is skipped, and the search ends at the first match.
  for (vlm_int i = 0; i < 99 && !stack; ++i)
  {
    char name[64] = {};
    if (vlmContextGetParameterInfo(ctx, i, VLM_PARAMETER_INFO_NAME, sizeof(name), name, nullptr) == VLM_SUCCESS &&
        String(name) == "maxstacksize")
    {
      vlm_uint value = 0;
      EXPECT_EQ(vlmContextGetParameterInfo(ctx, i, VLM_PARAMETER_INFO_VALUE, sizeof(value), &value, nullptr), VLM_SUCCESS);
      stack = value;
    }
  }
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(*stack, 160u);
}

// ---- The preview scene cache ----

TEST_F(PreviewTest, SceneFilesByTypeAndVolumeFlag)
{
  // Types without a scene of their own, such as 0 and 5000, fall back to the sphere, as do 1000
  // and 1006. The volume flag changes the file for 999 only in this table: 1001 stays the cube
  // with the flag set.
  const std::tuple<Int32, bool, const char*> cases[] = {
    {1000, false, "sphere.cvx"}, {1006, false, "sphere.cvx"}, {0, false, "sphere.cvx"},   {5000, false, "sphere.cvx"},
    {999, false, "sphere.cvx"},  {999, true, "volume.cvx"},   {1001, false, "cube.cvx"},  {1014, false, "Object (Anim).cvx"},
    {1011, false, "Candle.cvx"}, {1007, false, "2torus.cvx"}, {1001, true, "cube.cvx"},
  };
  PreviewSceneCache cache;
  for (const auto& [type, volume, file] : cases)
  {
    EXPECT_STREQ(GetPreviewSceneFileName(type, volume), file) << type;
    Result<Url> url = cache.GetSceneFileUrl(type, volume);
    ASSERT_TRUE(url.IsSuccess());
    EXPECT_EQ(url.GetValue().GetSystemPath(),
              String(GLINTWORK_HOST_APPLICATION_DIR) + "/modules/xtensions/preview_scenes/" + file);
  }
}

// The cache keeps one prepared document for each scene and hands out a copy on every request, so a
// caller may change its copy without harming later previews.
TEST_F(PreviewTest, SceneCacheHandsOutDistinctCopiesOfOnePreparedDocument)
{
  PreviewSceneCache cache;
  // GetSceneDocument is called with the cache's lock held by the caller. The lock ends with the
  // lambda, after the copy has been made.
  auto get = [&](Int32 type, bool volume) {
    ScopedLock<Spinlock> lock(cache.GetLock());
    return cache.GetSceneDocument(type, volume);
  };
  Result<std::shared_ptr<BaseDocument>> a = get(999, false);
  Result<std::shared_ptr<BaseDocument>> b = get(999, false);
  ASSERT_TRUE(a.IsSuccess()) << a.GetError().ToString();
  ASSERT_TRUE(b.IsSuccess());
  EXPECT_NE(a.GetValue(), b.GetValue());
  // Two requests for the same type load one document. The count is that of the cached originals,
  // not of the copies handed out.
  EXPECT_EQ(cache.GetDocumentCount(), 1u);
  BaseObject* objectA = a.GetValue()->SearchObject("Object");
  ASSERT_TRUE(objectA);
  // The copies are evaluated: the sphere has its mesh.
  EXPECT_TRUE(objectA->GetCache());
  // The new name must stay in this copy: the copy made earlier and the one requested next still
  // have an object called "Object".
  objectA->SetName("changed");
  EXPECT_TRUE(b.GetValue()->SearchObject("Object"));
  Result<std::shared_ptr<BaseDocument>> c = get(999, false);
  ASSERT_TRUE(c.IsSuccess());
  EXPECT_TRUE(c.GetValue()->SearchObject("Object"));
  // The cube's file names its object "object" and gives it no texture tag: the cached document
  // holds it as "Object" with a tag.
  Result<std::shared_ptr<BaseDocument>> cube = get(1001, false);
  ASSERT_TRUE(cube.IsSuccess());
  BaseObject* object = cube.GetValue()->SearchObject("Object");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->GetTag(TYPE_TAG_TEXTURE));
  EXPECT_EQ(cube.GetValue()->GetData().GetBool(2102, false), true);
  // The first volume request fills the volume slot, whatever the type asks later.
  Result<std::shared_ptr<BaseDocument>> volume = get(1001, true);
  ASSERT_TRUE(volume.IsSuccess());
  EXPECT_EQ(volume.GetValue()->SearchObject("Object")->GetType(), TYPE_CUBE);
  // The sphere, the cube and the volume slot. The volume slot was filled by type 1001 as well, yet
  // it counts as a document of its own beside the plain cube.
  EXPECT_EQ(cache.GetDocumentCount(), 3u);
  // A scene file the installation lacks is refused and not cached.
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / ("glintwork_noscenes_" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  // The folder is switched for this one request and put back before the assertions, so a failing
  // check cannot leave the other tests without their scenes. Type 1003 has not been requested from
  // this cache yet; a cached type would be served without reading the file.
  hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(empty.string()));
  Result<std::shared_ptr<BaseDocument>> missing = get(1003, false);
  hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(GLINTWORK_HOST_APPLICATION_DIR));
  std::filesystem::remove_all(empty);
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(missing.GetError().ToString(), "Illegal state: Invalid scene");
  EXPECT_EQ(cache.GetDocumentCount(), 3u);
}

// The host ships every scene the table names: each renders the previewed material on its object,
// run as the host runs previews (in its job, not in the caller).
TEST_F(PreviewTest, EveryPreviewSceneRendersTheMaterialInTheHostsJob)
{
  ASSERT_TRUE(_nodes.ok);
  g_vlmPreviewIterations = 1;
  NodeGraph graph = MatteGraph(Color(0.9, 0.05, 0.05));
  // Collects the file names to show at the end that the 15 types lead to 15 different scenes. 1000
  // and 1006 are left out because they share the sphere with 999.
  std::set<String> files;
  for (Int32 type : {999, 1001, 1002, 1003, 1004, 1005, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015})
  {
    files.insert(GetPreviewSceneFileName(type, false));
    DataDictionary request = Request(graph, {}, 24, 24);
    ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_CLASS)));
    ASSERT_TRUE(request.Set(Id("brevix.nodes.previewimagerequest.scenetype"), Data(Int64(type))));
    const std::thread::id caller = std::this_thread::get_id();
    // Starts as the calling thread, so the comparison below also fails when the wrapped provider
    // is never created.
    std::thread::id ranOn = caller;
    // A copy of the registered class. It is needed twice: the wrapper calls it to make the real
    // provider, and it is registered again afterwards.
    PreviewProviderClass previous = *PreviewProviderRegistry().Find(Id(PREVIEW_PROVIDER_CLASS));
    PreviewProviderRegistry().Erase(Id(PREVIEW_PROVIDER_CLASS));
    // The wrapper notes the thread and the job it is created in and then behaves like the
    // original. It refers to the local ranOn, so it must be gone from the registry before the loop
    // body ends.
    ASSERT_TRUE(PreviewProviderRegistry().Insert(Id(PREVIEW_PROVIDER_CLASS), [&ranOn, previous] {
      EXPECT_TRUE(GetCurrentJob());
      ranOn = std::this_thread::get_id();
      return previous();
    }));
    Result<std::vector<PreviewOutput>> outputs = RunPreviewRequest(request, 0);
    // The original class is put back before the results are checked, because a failing ASSERT
    // would otherwise leave the wrapper with a dangling reference in the registry.
    PreviewProviderRegistry().Erase(Id(PREVIEW_PROVIDER_CLASS));
    ASSERT_TRUE(PreviewProviderRegistry().Insert(Id(PREVIEW_PROVIDER_CLASS), previous));
    ASSERT_TRUE(outputs.IsSuccess()) << type << ": " << outputs.GetError().ToString();
    EXPECT_NE(ranOn, caller) << type;
    // The last output is the most advanced one, whatever number of outputs the run delivers.
    const PreviewImage& image = outputs.GetValue().back().images.at(Id());
    ASSERT_EQ(image.width * image.height, 24 * 24);
    // The object shows the red material somewhere.
    size_t red = 0;
    for (size_t i = 0; i < 24 * 24; ++i)
    {
      // A pixel counts as red when red is more than three times green and blue. The material's 0.9
      // to 0.05 is a ratio of 18, while a grey background has 1. The lower limit of 0.02 keeps
      // almost black pixels out.
      const float* px = &(*image.pixels)[i * 4];
      red += px[0] > 0.02f && px[0] > 3 * px[1] && px[0] > 3 * px[2] ? 1 : 0;
    }
    EXPECT_GT(red, 10u) << GetPreviewSceneFileName(type, false);
  }
  EXPECT_EQ(files.size(), 15u);
}

// A preview the host cancels stops in its job: no further iteration, the run reports the cancel.
TEST_F(PreviewTest, CancelledPreviewRunEndsInItsJob)
{
  ASSERT_TRUE(_nodes.ok);
  // Enough iterations that the run is not already finished when Cancel comes right after the
  // start.
  g_vlmPreviewIterations = 100;
  NodeGraph graph = MakeDefaultGraph();
  DataDictionary request = Request(graph, {}, 16, 16);
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_PROVIDER), Data(PREVIEW_PROVIDER_CLASS)));
  Result<std::shared_ptr<PreviewRun>> run = PreviewRun::Start(request, 0, 200);
  ASSERT_TRUE(run.IsSuccess());
  run.GetValue()->Cancel();
  // Wait is called after the cancel as well: it returns once the run has ended and carries the
  // outcome.
  Result<std::vector<PreviewOutput>> outputs = run.GetValue()->Wait();
  ASSERT_TRUE(outputs.IsError());
  // The kind tells a cancelled run from one that failed in rendering, which would also be an
  // error.
  EXPECT_EQ(outputs.GetError().GetKind(), ErrorKind::CANCELLED);
}

TEST_F(PreviewTest, ReleasedCacheIsMadeAnewOnNextUse)
{
  std::shared_ptr<PreviewSceneCache> first = GetPreviewSceneCache();
  ASSERT_TRUE(first);
  // As long as the cache is not released, every caller gets the same one and shares its documents.
  EXPECT_EQ(GetPreviewSceneCache(), first);
  {
    // The lock is confined to this block, so it is given up before the release below, which
    // empties the same cache.
    ScopedLock<Spinlock> lock(first->GetLock());
    ASSERT_TRUE(first->GetSceneDocument(999, false).IsSuccess());
  }
  ReleasePreviewSceneCache();
  // Releasing clears the documents even though this test still holds the cache. A late holder is
  // left with an empty but usable object.
  EXPECT_EQ(first->GetDocumentCount(), 0u);
  std::shared_ptr<PreviewSceneCache> second = GetPreviewSceneCache();
  ASSERT_TRUE(second);
  // first still keeps the old cache alive, so the new one cannot get the same address and the
  // comparison is meaningful.
  EXPECT_NE(second, first);
}

TEST(PreviewSceneFileTest, ParsesObjectsAndRefusesMalformedLines)
{
  // The second argument names the source in error messages. An object's name is the rest of its
  // line, so "Object (Anim)" keeps its space and brackets.
  Result<std::shared_ptr<BaseDocument>> doc = ParseSceneFile(
    "document\nunitscale 0.02\nend\nobject sphere Object (Anim)\nposition 1 2 3\nparam 1110 real 50\ntag texture\nend\n", "t");
  ASSERT_TRUE(doc.IsSuccess()) << doc.GetError().ToString();
  EXPECT_DOUBLE_EQ(doc.GetValue()->GetUnitScale(), 0.02);
  BaseObject* sphere = doc.GetValue()->SearchObject("Object (Anim)");
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->GetType(), TYPE_SPHERE);
  EXPECT_EQ(sphere->GetMl().off, (Vec3{{1, 2, 3}}));
  EXPECT_DOUBLE_EQ(sphere->GetData().GetFloat(1110, 0), 50.0);
  EXPECT_TRUE(sphere->GetTag(TYPE_TAG_TEXTURE));
  // A grid object with its tile, under the object named as its parent.
  doc = ParseSceneFile("object null Holder\nend\nobject volumegrid density\nparent Holder\ntile 8 0 0 0.5\nend\n", "t");
  ASSERT_TRUE(doc.IsSuccess()) << doc.GetError().ToString();
  // The grid hangs below the holder, so the document has one object at the top level although the
  // text describes two.
  ASSERT_EQ(doc.GetValue()->GetObjects().size(), 1u);
  const BaseObject* holder = doc.GetValue()->GetFirstObject();
  ASSERT_EQ(holder->GetChildren().size(), 1u);
  const std::vector<std::shared_ptr<VolumeGrid>> grids = GetVolumeGrids(*holder->GetChildren().front());
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0]->GetName(), "density");
  // One tile covers 8 voxels along each edge, 8 * 8 * 8 = 512, and begins at the index given in
  // its line.
  EXPECT_EQ(grids[0]->GetActiveVoxelCount(), 512);
  EXPECT_EQ(grids[0]->GetMinIndex(), (IntVector3{8, 0, 0}));
  // Each text is paired with the place its error must name, as source and line. An object without
  // its end is reported at the line that opened it, hence "t:1". A tile at 1 0 0 is refused where
  // 8 0 0 was accepted above, and so is a tile on an object that is no grid.
  const std::pair<const char*, const char*> bad[] = {
    {"object teapot T\nend\n", "t:1"},
    {"object sphere S\nparam 1110 real x\nend\n", "t:2"},
    {"object sphere S\n", "t:1"},
    {"end\n", "t:1"},
    {"object sphere S\nposition 1 2\nend\n", "t:2"},
    {"object sphere S\ntile 0 0 0 1\nend\n", "t:2"},
    {"object volumegrid G\ntile 1 0 0 1\nend\n", "t:2"},
    {"object volumegrid G\nparent Nobody\nend\n", "t:2"},
    {"object null N\ntagparam 7001 int 1\nend\n", "t:2"},
    {"object null N\ntag plugin 999999991\nend\n", "t:2"},
  };
  for (const auto& [text, where] : bad)
  {
    Result<std::shared_ptr<BaseDocument>> r = ParseSceneFile(text, "t");
    ASSERT_TRUE(r.IsError()) << text;
    EXPECT_NE(r.GetError().GetMessage().find(where), String::npos) << r.GetError().GetMessage();
  }
  // A file that cannot be opened is an error as well, not an empty document.
  EXPECT_TRUE(LoadSceneFile(Url::FromPath("/nonexistent/scene.cvx")).IsError());
}

// ---- Viewport parameter ports ----

TEST(ViewportPortsTest, NormalMapConversion)
{
  struct Case
  {
    bool flipX, flipY, swapYZ;
    PreviewColor in, out;
  };
  // The swap comes before the flips. In the first row (0.2, 0.3, 0.9) becomes (0.2, 0.9, 0.3), and
  // flipping y then gives 1 - 0.9 = 0.1. Flipping first would give (0.2, 0.9, 0.7). A flip leaves
  // 0.5 as it is, and the fourth component is not touched.
  const Case cases[] = {
    {false, true, true, {0.2f, 0.3f, 0.9f, 1.0f}, {0.2f, 0.1f, 0.3f, 1.0f}},
    {true, false, false, {0.2f, 0.3f, 0.9f, 1.0f}, {0.8f, 0.3f, 0.9f, 1.0f}},
    {false, false, true, {0.5f, 0.5f, 1.0f, 0.25f}, {0.5f, 1.0f, 0.5f, 0.25f}},
    {true, true, false, {0.5f, 0.5f, 1.0f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases)
  {
    std::vector<PreviewColor> colors{c.in};
    // The colours are converted in place, so the vector holds the result afterwards.
    ConvertNormalMapColors(c.flipX, c.flipY, c.swapYZ, colors);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(colors[0][i], c.out[i], 1e-6) << c.flipX << c.flipY << c.swapYZ << " " << i;
  }
}

TEST_F(PreviewTest, ViewportParametersFindTheirPorts)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  const GraphNode uber = graph.GetNode("uber").GetValue();
  const GraphNode end = graph.GetNode("material").GetValue();
  // The base and specular ids for the normal and its weight share one port each, as the uber node
  // has a single bump input. "alpha" is the one id that is looked up on the end node. The space at
  // the end of "transmissivity " belongs to the id.
  const std::pair<const char*, const char*> table[] = {
    {"base.color", "uber<base.color"},
    {"specular.color", "uber<base.reflection.color"},
    {"specular.roughness", "uber<base.reflection.roughness"},
    {"emission.color", "uber<emission.color"},
    {"transmissivity ", "uber<base.transparency.refraction.strength"},
    {"alpha", "material<brevix.glintwork.node.materialend.surfacealpha"},
    {"base.normal_weight", "uber<base.bump.strength"},
    {"specular.normal_weight", "uber<base.bump.strength"},
    {"base.normal", "uber<base.bump.normalmap"},
    {"specular.normal", "uber<base.bump.normalmap"},
  };
  for (const auto& [id, path] : table)
  {
    Result<GraphNode> port = GetViewportParameterPort(uber, end, Id(id));
    ASSERT_TRUE(port.IsSuccess()) << id;
    EXPECT_EQ(port.GetValue().GetPath(), path) << id;
  }
  Result<GraphNode> wrong = GetViewportParameterPort(uber, end, Id("transmissivity"));
  ASSERT_TRUE(wrong.IsError());
  EXPECT_EQ(wrong.GetError().GetMessage(), "Wrong ID for viewport preview");
  // Without the uber node every id but "alpha" fails with the graph's error.
  Result<GraphNode> gone = GetViewportParameterPort(GraphNode(), end, Id("base.color"));
  ASSERT_TRUE(gone.IsError());
  EXPECT_EQ(gone.GetError().ToString(), "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
  // "alpha" is read from the end node, so it works with an invalid uber node.
  EXPECT_TRUE(GetViewportParameterPort(GraphNode(), end, Id("alpha")).IsSuccess());

  // The flags of the normal map, for the normal ids only.
  SetPortValue(graph, "uber", "base.normal.flip.y", Data(Bool(true)));
  SetPortValue(graph, "uber", "base.normal.swapyz", Data(Bool(true)));
  Result<NormalMapConversion> normal = GetNormalMapConversion(uber, Id("specular.normal"));
  ASSERT_TRUE(normal.IsSuccess());
  EXPECT_FALSE(normal.GetValue().IsEmpty());
  EXPECT_FALSE(normal.GetValue().flipX);
  EXPECT_TRUE(normal.GetValue().flipY);
  EXPECT_TRUE(normal.GetValue().swapYZ);
  // The flags are still set on the node here, yet an id that is no normal map gets an empty
  // conversion. Colours must not be flipped or swapped.
  Result<NormalMapConversion> none = GetNormalMapConversion(uber, Id("base.color"));
  ASSERT_TRUE(none.IsSuccess());
  EXPECT_TRUE(none.GetValue().IsEmpty());
}

TEST_F(PreviewTest, PortsFedByAPatternAreTexturedAndChangeWithIt)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  const GraphNode baseColor = graph.GetNode("uber<base.color").GetValue();
  const GraphNode emission = graph.GetNode("uber<emission.color").GetValue();
  // Taken before the edit below, as the point in time that later changes are measured against.
  const UInt64 stamp = graph.GetModificationStamp();
  // A port that nothing feeds reports no change even against stamp 0, which is older than every
  // edit of the graph.
  PortTextureState unconnected = GetPortTextureState(emission, 0);
  EXPECT_FALSE(unconnected.textured);
  EXPECT_FALSE(unconnected.changed);
  // Textured means that a node feeds the port; changed means that something feeding it was edited
  // after the given stamp. With the current stamp nothing is newer yet.
  PortTextureState textured = GetPortTextureState(baseColor, stamp);
  EXPECT_TRUE(textured.textured);
  EXPECT_FALSE(textured.changed);
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color0", Color(0.5, 0.5, 0.5));
  // The port itself was not edited, only the checkerboard that feeds it. The state follows the
  // connection upstream.
  textured = GetPortTextureState(baseColor, stamp);
  EXPECT_TRUE(textured.textured);
  EXPECT_TRUE(textured.changed);
  // An edit elsewhere leaves the port unchanged.
  const UInt64 later = graph.GetModificationStamp();
  SetPortValue(graph, "uber", "emission.intensity", Data(2.0));
  EXPECT_FALSE(GetPortTextureState(baseColor, later).changed);
  // Reading constants: a value, and the default for a port holding none.
  Result<Float64> intensity = ReadPortFloat(graph.GetNode("uber<emission.intensity").GetValue(), -1);
  // The 2.0 set above is returned and not the fallback of -1. The base colour below is fed by a
  // connection and holds no constant, so it gives the fallback of 7, 7, 7.
  ASSERT_TRUE(intensity.IsSuccess());
  EXPECT_EQ(intensity.GetValue(), 2.0);
  Result<Vec3> color = ReadPortColor(baseColor, Vec3{{7, 7, 7}});
  ASSERT_TRUE(color.IsSuccess());
  EXPECT_EQ(color.GetValue(), (Vec3{{7, 7, 7}}));
}

}  // namespace
}  // namespace glintwork_test

// ---- The viewport material exporter ----

namespace glintwork_test
{
namespace
{

// Runs the viewport exporter on graphs the test goes on editing. A test initializes its preview
// once through Export and then calls GetMaterialParameters on the same object, since the stamps
// depend on what that object exported before.
class ViewportExportTest : public PreviewTest
{
protected:
  Result<std::optional<MaterialParameters>> Export(VlmViewportPreview& preview, const NodeGraph& graph)
  {
    EXPECT_TRUE(preview.Initialize(VIEWPORT_MATERIAL_BUNDLE, graph, "material", Data()).IsSuccess());
    return preview.GetMaterialParameters();
  }
  // The first three components of a vector parameter. A value that is no vector fails the test and
  // gives zeros.
  static Vec3 Triple(const PackedMaterialParameter& p)
  {
    Result<Vec4> v = p.value.GetVector();
    EXPECT_TRUE(v.IsSuccess());
    return v ? Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}} : Vec3{};
  }
};

TEST_F(ViewportExportTest, MetallicAndDielectricMaterialsMapTheirParameters)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  SetPortValue(graph, "uber", "base.color", Color(0.1, 0.2, 0.3));
  SetPortValue(graph, "uber", "base.reflection.color", Color(0.7, 0.7, 0.7));
  SetPortValue(graph, "uber", "base.strength", Data(0.8));
  SetPortValue(graph, "uber", "base.reflection.strength", Data(0.4));
  // Set together with a strength of 0.6 to show that the type decides: the strength counts once
  // the type is "refraction", as the second half of the test checks.
  SetPortValue(graph, "uber", "base.transparency.type", Data(Id("scattering")));
  SetPortValue(graph, "uber", "base.transparency.refraction.strength", Data(0.6));
  VlmViewportPreview preview;
  Result<std::optional<MaterialParameters>> dielectric = Export(preview, graph);
  ASSERT_TRUE(dielectric.IsSuccess()) << dielectric.GetError().ToString();
  ASSERT_TRUE(dielectric.GetValue().has_value());
  // Refers into the result held by dielectric. The second export goes into a variable of its own,
  // so this reference stays valid.
  const MaterialParameters& d = *dielectric.GetValue();
  EXPECT_EQ(d.at(Id("type")).value, Data(Id("dielectric")));
  EXPECT_EQ(d.at(Id("specular.color_weight")).value, Data(0.4));
  EXPECT_EQ(Triple(d.at(Id("specular.color"))), (Vec3{{0.7, 0.7, 0.7}}));
  // A transparency other than refraction exports no transmissivity, whatever its strength.
  EXPECT_EQ(d.at(Id("transmissivity ")).value, Data(0.0));
  // The parameter exists only under the id with the space at its end.
  EXPECT_EQ(d.count(Id("transmissivity")), 0u);
  EXPECT_TRUE(d.at(Id("base.color")).constant);
  // A constant carries its value and needs no bake, so its stamp stays 0.
  EXPECT_EQ(d.at(Id("base.color")).stamp, 0u);
  // The bump mode is not "normal": no normal parameters.
  EXPECT_EQ(d.count(Id("base.normal")), 0u);

  SetPortValue(graph, "uber", "base.fresneltype", Data(Id("metallic")));
  SetPortValue(graph, "uber", "base.transparency.type", Data(Id("refraction")));
  // No second Initialize is needed: the preview sees the edits made to the graph since the last
  // export.
  Result<std::optional<MaterialParameters>> metal = preview.GetMaterialParameters();
  ASSERT_TRUE(metal.IsSuccess());
  const MaterialParameters& m = *metal.GetValue();
  EXPECT_EQ(m.at(Id("type")).value, Data(Id("metal")));
  // A metal takes this weight from base.strength, 0.8, where the dielectric took
  // base.reflection.strength, 0.4. Its specular colour is the base colour, not the reflection
  // colour of 0.7.
  EXPECT_EQ(m.at(Id("specular.color_weight")).value, Data(0.8));
  EXPECT_EQ(m.at(Id("specular.color")), m.at(Id("base.color")));
  EXPECT_EQ(m.at(Id("transmissivity ")).value, Data(0.6));
  EXPECT_EQ(preview.GetExportStamp(), graph.GetModificationStamp());
}

TEST_F(ViewportExportTest, TexturedPortsAreBakedAndStampedWhenTheyChange)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = CheckerGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  // Added now but connected only near the end, so that the bump strength is a constant for the
  // first three exports.
  AddNode(graph, "bump", ids::NODE_CHECKERBOARD);
  AddNode(graph, "normals", ids::NODE_CHECKERBOARD);
  Connect(graph, "normals", "brevix.glintwork.node.checkerboard.result", "uber", "base.bump.normalmap");
  EXPECT_TRUE(graph.Commit());
  // The normal parameters are exported in this bump mode only; the graph of the test above has
  // another mode and gets none.
  SetPortValue(graph, "uber", "base.bump.mode", Data(Id("normal")));
  SetPortValue(graph, "uber", "base.normal.swapyz", Data(Bool(true)));
  VlmViewportPreview preview;
  Result<std::optional<MaterialParameters>> first = Export(preview, graph);
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().ToString();
  const MaterialParameters& p = *first.GetValue();
  const UInt64 stamp1 = graph.GetModificationStamp();
  EXPECT_FALSE(p.at(Id("base.color")).constant);
  // A textured parameter carries the graph's stamp at the export that last saw it change. A stamp
  // that differs from the one before tells the reader to bake the texture again.
  EXPECT_EQ(p.at(Id("base.color")).stamp, stamp1);
  EXPECT_TRUE(p.at(Id("emission.color")).constant);
  EXPECT_EQ(p.at(Id("emission.color")).stamp, 0u);
  // A textured normal map exports the neutral normal after the swap.
  EXPECT_FALSE(p.at(Id("base.normal")).constant);
  // The neutral normal (0.5, 0.5, 1.0) with y and z swapped.
  EXPECT_EQ(Triple(p.at(Id("specular.normal"))), (Vec3{{0.5, 1.0, 0.5}}));
  EXPECT_EQ(p.at(Id("base.normal_weight")).value, Data(1.0));
  EXPECT_TRUE(p.at(Id("base.normal_weight")).constant);

  // A change of the checker feeding the base colour restamps only the base colour.
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color0", Color(0.3, 0.3, 0.3));
  const UInt64 stamp2 = graph.GetModificationStamp();
  Result<std::optional<MaterialParameters>> second = preview.GetMaterialParameters();
  ASSERT_TRUE(second.IsSuccess());
  EXPECT_EQ(second.GetValue()->at(Id("base.color")).stamp, stamp2);
  // The normal map is fed by another checkerboard, so it keeps the stamp of the first export and
  // need not be baked again.
  EXPECT_EQ(second.GetValue()->at(Id("base.normal")).stamp, stamp1);

  // Toggling only a flip flag restamps the normals although nothing upstream changed.
  SetPortValue(graph, "uber", "base.normal.flip.y", Data(Bool(true)));
  const UInt64 stamp3 = graph.GetModificationStamp();
  Result<std::optional<MaterialParameters>> third = preview.GetMaterialParameters();
  ASSERT_TRUE(third.IsSuccess());
  // The flags lie on the uber node and not upstream of the normal port, so the exporter has to
  // compare them itself. Following the connection alone would miss this edit and leave the baked
  // normals outdated.
  EXPECT_EQ(third.GetValue()->at(Id("base.normal")).stamp, stamp3);
  EXPECT_EQ(third.GetValue()->at(Id("base.color")).stamp, stamp2);
  // After the swap y is 1.0, and the flip turns it into 1 - 1 = 0.
  EXPECT_EQ(Triple(third.GetValue()->at(Id("base.normal"))), (Vec3{{0.5, 0.0, 0.5}}));

  // A textured bump strength exports both weights as 1 to be baked.
  EXPECT_TRUE(graph.BeginTransaction());
  Connect(graph, "bump", "brevix.glintwork.node.checkerboard.result", "uber", "base.bump.strength");
  EXPECT_TRUE(graph.Commit());
  Result<std::optional<MaterialParameters>> fourth = preview.GetMaterialParameters();
  ASSERT_TRUE(fourth.IsSuccess()) << fourth.GetError().ToString();
  for (const char* id : {"base.normal_weight", "specular.normal_weight"})
  {
    // The value is a neutral factor of 1, since the strength itself now comes from the baked
    // texture.
    EXPECT_EQ(fourth.GetValue()->at(Id(id)).value, Data(1.0)) << id;
    EXPECT_FALSE(fourth.GetValue()->at(Id(id)).constant) << id;
  }

  // The texture request points at the plug-in's provider with the latest copy.
  DataDictionary request;
  ASSERT_TRUE(preview.ConfigureTextureProviderRequest(request).IsSuccess());
  EXPECT_EQ(*request.Get(Id(PREVIEWREQUEST_PROVIDER)), Data(PREVIEW_PROVIDER_CLASS));
  // The request gets the preview's own copy of the graph, so later edits of the original do not
  // reach a bake in progress.
  EXPECT_EQ(GetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH)), preview.GetGraphClone());
  EXPECT_EQ(*request.Get(Id(PREVIEWREQUEST_ENDNODEPATH)), Data(String("material")));
  // This request is not handed to a provider, so the graph put into it is released by hand.
  ReleaseRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
}

// The host finds the exchange class through the node space and gets the material's parameters and,
// for those that are not constants, their baked textures.
TEST_F(ViewportExportTest, TheHostExportsNodeMaterialsThroughTheRegisteredClass)
{
  ASSERT_TRUE(_nodes.ok);
  // The test depends on a clean start: a class left registered by another test would make the
  // registration below fail.
  ASSERT_TRUE(GetViewportMaterialClass().IsNull());
  ASSERT_TRUE(RegisterViewportMaterialClass().IsSuccess());
  // Undoes both registrations on every way out, the node space before the class it names. It is
  // set up before the node space is registered and runs again after the explicit unregistering at
  // the end, so both calls must accept that there is nothing to remove.
  struct Registration
  {
    ~Registration()
    {
      UnregisterVlmNodeSpace();
      UnregisterViewportMaterialClass();
    }
  } registration;
  // A second registration is refused and leaves the first one in place.
  EXPECT_TRUE(RegisterViewportMaterialClass().IsError());
  EXPECT_EQ(GetViewportMaterialClass().GetId(), VIEWPORT_MATERIAL_CLASS);
  Result<void> space = RegisterVlmNodeSpace(Url::FromPath(GLINTWORK_RES_DIR));
  ASSERT_TRUE(space.IsSuccess()) << space.GetError().ToString();
  const DataDictionary data = (*MaterialNodeSpaceRegistry().Find(ids::NODESPACE))->GetData();
  EXPECT_EQ(*data.Get(Id(NODESPACE_MATERIALEXCHANGECLASS)), Data(VIEWPORT_MATERIAL_CLASS));

  hostsim::DocBuilder doc;
  NodeGraph graph = CheckerGraph();
  SetPortValue(graph, "uber", "emission.color", Color(0.25, 0.5, 0.75));
  BaseMaterial* material = doc.AddNodeMaterial("checker", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  Result<ViewportMaterialExport> exporter = ViewportMaterialExport::Create(*material, ids::NODESPACE);
  ASSERT_TRUE(exporter.IsSuccess()) << exporter.GetError().ToString();
  // The argument is the edge length of the baked textures in pixels.
  Result<std::optional<ViewportMaterial>> exported = exporter.GetValue().Export(16);
  ASSERT_TRUE(exported.IsSuccess()) << exported.GetError().ToString();
  ASSERT_TRUE(exported.GetValue().has_value());
  const ViewportMaterial& viewport = *exported.GetValue();
  EXPECT_EQ(viewport.parameters.at(Id("type")).value, Data(Id("dielectric")));
  // The checker's colour is baked at the requested size; the constant emission is not.
  EXPECT_FALSE(viewport.parameters.at(Id("base.color")).constant);
  ASSERT_EQ(viewport.textures.count(Id("base.color")), 1u);
  const PreviewImage& texture = viewport.textures.at(Id("base.color"));
  EXPECT_EQ(texture.width, 16);
  EXPECT_EQ(texture.height, 16);
  const std::array<double, 4> mean = Mean(texture);
  EXPECT_NEAR(mean[0], 0.5, 0.01);
  EXPECT_NEAR(mean[3], 1.0, 0.01);
  EXPECT_TRUE(viewport.parameters.at(Id("emission.color")).constant);
  EXPECT_EQ(Triple(viewport.parameters.at(Id("emission.color"))), (Vec3{{0.25, 0.5, 0.75}}));
  EXPECT_EQ(viewport.textures.count(Id("emission.color")), 0u);
  // The rule for the whole export: a parameter has a texture exactly when it is not constant.
  for (const auto& [id, parameter] : viewport.parameters)
    EXPECT_EQ(viewport.textures.count(id), parameter.constant ? 0u : 1u) << id.GetString();

  // Without the class the node space names nothing the host can make.
  UnregisterViewportMaterialClass();
  EXPECT_TRUE(GetViewportMaterialClass().IsNull());
  // The node space is still registered and still names the class, so the error comes from the
  // class lookup.
  Result<ViewportMaterialExport> none = ViewportMaterialExport::Create(*material, ids::NODESPACE);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().ToString(),
            "Illegal state: Material-exchange class brevix.class.nodespaceviewportmaterial.vlm is not registered");
}

TEST_F(ViewportExportTest, WithoutUberSurfaceOrForAnotherBundleNothingIsExported)
{
  ASSERT_TRUE(_nodes.ok);
  NodeGraph graph = MakeDefaultGraph();
  EXPECT_TRUE(graph.BeginTransaction());
  // Without the uber node there is nothing to map to the viewport's parameters. The export then
  // succeeds with an empty optional instead of failing, so callers must check both.
  EXPECT_TRUE(graph.GetNode("uber").GetValue().Remove());
  EXPECT_TRUE(graph.Commit());
  VlmViewportPreview preview;
  Result<std::optional<MaterialParameters>> none = Export(preview, graph);
  ASSERT_TRUE(none.IsSuccess()) << none.GetError().ToString();
  EXPECT_FALSE(none.GetValue().has_value());
  // An export that delivers nothing leaves the stamp at 0.
  EXPECT_EQ(preview.GetExportStamp(), 0u);

  // The same preview is initialized again for another bundle. Initialize accepts any bundle here;
  // the refusal comes when the parameters are asked for.
  ASSERT_TRUE(preview.Initialize(Id("brevix.nodespace.exchange.bundle.other"), graph, "material", Data()).IsSuccess());
  Result<std::optional<MaterialParameters>> other = preview.GetMaterialParameters();
  ASSERT_TRUE(other.IsError());
  EXPECT_EQ(other.GetError().ToString(),
            "Illegal state: Condition _materialType == brevix::NODESPACE::EXCHANGE::BUNDLE::VIEWPORTMATERIAL::GetId() "
            "not fulfilled. ");
}

}  // namespace
}  // namespace glintwork_test
