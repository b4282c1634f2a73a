// Texel conversion of the image node: a host texture turned into the pixels of library images
// (8-bit sRGB colour with the sampler's linearisation, and a float image), rows in parallel.
#include "nodematerial/vlmnodes/image_texture.h"

#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <hostsim/testing.h>

#include <filesystem>
#include <unistd.h>

// The log level; in the module it is a settings key.
brevix::String g_gpuVerbosity = "none";

using namespace brevix;
using namespace brevix::glintwork;

namespace
{
// A size x size picture (8-bit PNG, or a float HDR) in the temporary folder, loaded by the host.
TextureRef MakeTexture(int size, bool floatTexels)
{
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("glintwork_bench_" + std::to_string(::getpid()) + (floatTexels ? ".hdr" : ".png")))
                             .string();
  if (floatTexels)
  {
    std::vector<float> texels(static_cast<size_t>(size) * size * 3);
    for (size_t i = 0; i < texels.size(); ++i)
      texels[i] = static_cast<float>(i % 977) / 300.0f;
    stbi_write_hdr(path.c_str(), size, size, 3, texels.data());
  }
  else
  {
    std::vector<unsigned char> texels(static_cast<size_t>(size) * size * 3);
    for (size_t i = 0; i < texels.size(); ++i)
      texels[i] = static_cast<unsigned char>(i * 31);
    stbi_write_png(path.c_str(), size, size, 3, texels.data(), size * 3);
  }
  Result<TextureRef> texture = LoadTexture(Url::FromPath(path), {}, false, nullptr, 0, {});
  std::filesystem::remove(path);
  return texture ? texture.GetValue() : nullptr;
}

void BM_ConvertTexturePixels(benchmark::State& state)
{
  hostsim::StartHost({});
  const TextureRef texture = MakeTexture(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!texture || !texture->GetImage())
  {
    state.SkipWithError("no texture");
    hostsim::StopHost();
    return;
  }
  ThreadedTexture sampler;
  (void)sampler.Init(texture);
  const InputParameters parameters;
  for (auto _ : state)
  {
    Result<ConvertedPixels> pixels = ConvertTexturePixels(*texture->GetImage(), sampler, parameters);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
  hostsim::StopHost();
}
}  // namespace

// Arguments: side in texels, float texels (1) or 8-bit (0).
BENCHMARK(BM_ConvertTexturePixels)->Args({256, 0})->Args({1024, 0})->Args({1024, 1})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
