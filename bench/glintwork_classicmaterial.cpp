// Classic-material translation on a context of the library's fake engine plug-in: a rebuild of a
// material with colour, transparency, luminance and a stack of reflectance layers (what every edit
// of a classic material costs: the previous build's nodes are deleted, every channel is made anew).
#include "sceneresources/classicmaterial.h"

#include <hostsim/testing.h>

#include <benchmark/benchmark.h>

using namespace brevix;
using namespace brevix::glintwork;

brevix::String g_gpuVerbosity = "none";

namespace
{

// Edits run at once; the context keeps no image cache.
class BenchEditContext : public SceneEditContext
{
public:
  explicit BenchEditContext(vlm_context context) : _context(context) {}
  vlm_context GetVlmContext() const override { return _context; }
  Int32 ExecuteLocked(const std::function<Int32()>& edit) override { return edit(); }
  bool IsOutOfCoreTextureCacheEnabled() const override { return false; }
  bool IsFinalRender() const override { return true; }
  ImageCache* GetImageCache() override { return nullptr; }

private:
  vlm_context _context;
};

void BM_ClassicMaterialRebuild(benchmark::State& state)
{
  hostsim::HostOptions options;
  options.forbidGui = true;
  options.manualClock = true;
  hostsim::StartHost(options);
  vlm_context context = nullptr;
  SceneTranslationInfo info;
  const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  if (pluginId < 0 ||
      vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context) !=
        VLM_SUCCESS ||
      vlmContextCreateMaterialSystem(context, 0, &info._materialSystem) != VLM_SUCCESS)
  {
    state.SkipWithError("no context");
    hostsim::StopHost();
    return;
  }
  {
    BenchEditContext edit(context);
    auto material = BaseMaterial::Alloc();
    material->SetChannelState(CHANNEL_TRANSPARENCY, true);
    material->SetChannelState(CHANNEL_LUMINANCE, true);
    material->SetChannelState(CHANNEL_REFLECTION, true);
    material->SetParameter(1005, Data(1.5));
    for (Int32 i = 0; i < state.range(0); ++i)
    {
      ReflectionLayer layer;
      layer.id = 10000 + 100 * i;
      material->AddReflectionLayer(layer);
      material->SetParameter(layer.id + 17, Data(Int32(0)));
      material->SetParameter(layer.id + 145, Data(Int32(1 + i % 2)));
      material->SetParameter(layer.id + 147, Data(Int32(1 + i % 25)));
      material->SetParameter(layer.id + 150, Data(1.5));
      material->SetParameterVector(layer.id + 81, Vec3{{1, 1, 1}});
    }
    LegacyMaterial legacy(&edit, material.get(), &info);
    for (auto _ : state)
      if (!legacy.Update(material.get(), info))
      {
        state.SkipWithError("translation failed");
        break;
      }
  }
  (void)vlmObjectDelete(info._materialSystem);
  (void)vlmObjectDelete(context);
  hostsim::StopHost();
}
BENCHMARK(BM_ClassicMaterialRebuild)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
