// The scene translation pass of the host plug-in over documents of many polygon objects, on a
// context of the library's fake engine plug-in: a pass that finds nothing changed (what every
// viewport update pays), and the first translation of the document; and the first translation of a
// volume whose density grid holds a number of 8 x 8 x 8 tiles; a shader bake sampled texel by texel
// and the noise shader's buffer with its tables; and the physical sky's image at the default width of
// 256 and at 1024 (one host sky evaluation per texel).
#include "HostStandInContext.h"
#include "core/scene.h"
#include "sceneresources/shaderbuffers.h"
#include "sceneresources/shaderimages.h"
#include "sceneresources/skyimages.h"
#include "objects/volumetag.h"

#include <hostsim/docbuilder.h>
#include <hostsim/sky.h>
#include <hostsim/testing.h>

#include <benchmark/benchmark.h>

using namespace brevix;
using namespace brevix::glintwork;

brevix::String g_gpuVerbosity = "none";

namespace
{

struct Fixture
{
  explicit Fixture(Int count)
  {
    vlm_context ctx = StartHostWithFakeEngineContext();
    context = std::make_shared<RenderContext>(ctx, VLM_CREATION_FLAGS_ENABLE_CPU, 1);
    for (Int i = 0; i < count; ++i)
    {
      const Float64 x = static_cast<Float64>(i % 32) * 300, y = static_cast<Float64>(i / 32) * 300;
      doc.AddPolygonObject("square", {Vec3{{x, y, 0}}, Vec3{{x, y + 200, 0}}, Vec3{{x + 200, y + 200, 0}}, Vec3{{x + 200, y, 0}}},
                           {CPolygon{0, 1, 2, 3}});
    }
  }
  ~Fixture()
  {
    doc = hostsim::DocBuilder();
    context.reset();
    hostsim::StopHost();
  }
  hostsim::DocBuilder doc;
  RenderContextRef context;
};

void BM_UnchangedPass(benchmark::State& state)
{
  Fixture fixture(state.range(0));
  Result<SceneRef> scene = Scene::Create(fixture.context, fixture.doc.GetDocument().get());
  if (!scene)
  {
    state.SkipWithError("no scene");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(scene.GetValue()->Update(nullptr, false, true, SCENE_UPDATE_ALL, false));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnchangedPass)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_FirstTranslation(benchmark::State& state)
{
  Fixture fixture(state.range(0));
  for (auto _ : state)
  {
    Result<SceneRef> scene = Scene::Create(fixture.context, fixture.doc.GetDocument().get());
    if (!scene)
    {
      state.SkipWithError("no scene");
      return;
    }
    benchmark::DoNotOptimize(scene.GetValue().get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FirstTranslation)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_VolumeTranslation(benchmark::State& state)
{
  Fixture fixture(0);
  if (!InitPluginResource(Url::FromPath(GLINTWORK_RES_DIR)).IsSuccess() || !RegisterVolumeTag() ||
      !RegisterVolumeGridLibrary())
  {
    state.SkipWithError("no volume tag");
    return;
  }
  auto grid = std::make_shared<VolumeGrid>("density", GRIDVALUE_FLOAT);
  for (Int32 i = 0; i < state.range(0); ++i)
    (void)grid->SetTile({8 * (i % 16), 8 * ((i / 16) % 16), 8 * (i / 256)}, {0.5f + 0.001f * static_cast<Float32>(i % 100)});
  auto generator = AllocObject(TYPE_NULL);
  generator->SetInfo(1 << 1);  // shown in the viewport, which this context renders for
  generator->SetCache(MakeVolumeGridObject("density", grid));
  fixture.doc.GetDocument()->InsertObject(generator);
  Result<std::shared_ptr<BaseTag>> tag = MakePluginTag(*generator, VOLUME_TAG_ID);
  if (!tag)
  {
    state.SkipWithError("no tag");
    return;
  }
  SendTagMessage(tag.GetValue().get(), VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr);
  GetTagData(tag.GetValue().get())->Execute(tag.GetValue().get(), fixture.doc.GetDocument().get(), generator.get());
  for (auto _ : state)
  {
    Result<SceneRef> scene = Scene::Create(fixture.context, fixture.doc.GetDocument().get());
    if (!scene)
    {
      state.SkipWithError("no scene");
      return;
    }
    if (!scene.GetValue()->FindResource(tag.GetValue().get()))
    {
      state.SkipWithError("no volume");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 512);
  UninstallLibrary(VOLUME_GRID_LIBRARY_ID);
  UnregisterTagPlugin(VOLUME_TAG_ID);
}
BENCHMARK(BM_VolumeTranslation)->Arg(8)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_PhysicalSky(benchmark::State& state)
{
  Fixture fixture(0);
  auto sky = BaseMaterial::Alloc(TYPE_SKY_MATERIAL);
  fixture.doc.GetDocument()->InsertMaterial(sky);
  const ConversionSettings settings = ConversionSettings::FromDocument(fixture.doc.GetDocument().get());
  const Int32 width = static_cast<Int32>(state.range(0));
  for (auto _ : state)
  {
    Result<std::vector<Float32>> pixels = RenderPhysicalSky(*sky, settings, width, width / 2);
    if (!pixels)
    {
      state.SkipWithError("no sky");
      return;
    }
    benchmark::DoNotOptimize(pixels.GetValue().data());
  }
}
BENCHMARK(BM_PhysicalSky)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

// The sampling baker over a host checker shader: one host sampling call per texel.
void BM_ShaderBake(benchmark::State& state)
{
  auto shader = BaseShader::Alloc(SHADER_CHECKER);
  shader->SetParameter(1002, Data(4.0));
  (void)shader->InitRender(InitRenderStruct{});
  const Int32 side = static_cast<Int32>(state.range(0));
  for (auto _ : state)
  {
    Result<BitmapPixels> texels = SampleShaderTexels(shader.get(), ChannelData{}, BakeResolution{side, side, 8}, false, nullptr);
    benchmark::DoNotOptimize(texels);
  }
  shader->FreeRender();
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ShaderBake)->Arg(128)->Unit(benchmark::kMillisecond);

// The noise shader's buffer: the record and the five tables of a seeded host noise.
void BM_NoiseShaderBuffer(benchmark::State& state)
{
  NoiseShaderParameters p;
  p._type = 13;
  p._octaves = 4;
  for (auto _ : state)
  {
    Result<std::vector<std::uint8_t>> bytes = BuildNoiseShaderBytes(p, 665);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_NoiseShaderBuffer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
