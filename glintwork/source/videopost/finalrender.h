// The final-frame render of the video post: the job parameters and options from the plug-in's
// settings, the scene, camera and job of the frame, the render loop on the host's render thread and
// the callback the render job calls after every iteration (stop criteria, progress and status,
// refreshes of the host's output, denoising of the intermediate display, multipass copies and the
// move from bucket to bucket).
#pragma once

#include "buckets.h"

#include "core/contextmanager.h"
#include "core/denoiser.h"
#include "core/multipass.h"
#include "core/renderer.h"
#include "core/scene.h"

#include <atomic>
#include <memory>
#include <vector>

namespace brevix::glintwork
{

struct RenderOptions
{
  Int32 stopMode = 0;  // 0 iteration count, 1 time, 2 unlimited, 3 noise threshold
  Int32 iterationCount = 0;
  Int32 timeLimit = 0;  // seconds
  Int32 refreshMode = 1;  // 0 by time, 1 by iterations, else every iteration
  Int32 refreshSeconds = 10;
  Int32 refreshIterations = 10;
  Int32 frameCount = 1;
  Int32 bitDepth = 0;  // 0 8-bit, 1 16-bit, 2 32-bit float
  Int32 channels = 4;
  Int32 aaSamples = 0;
  bool noiseThresholdMode = false;
  bool fireflyFilter = false;
  bool linearOutput = false;
  bool isViewport = false;
  bool fixedSeed = false;
  bool alpha = false;
  bool hasShadowCatcher = false;
  bool denoiseWithAlbedoNormal = false;
  Float32 noiseThreshold = 0;
  Float32 fireflyThreshold = 0.25f;
  Int32 xres = 0, yres = 0;
  Vec2 tileScale{{1, 1}};
  Vec2 tileShift{{0, 0}};
  bool linearWorkflow = false;
  Int32 colorProfile = 0;
};

// The host's disabled bit of video posts and multipass entries.
constexpr Int32 VIDEOPOST_BIT_DISABLED = 4;

// Render results of the host.
constexpr Int32 RENDER_RESULT_OK = 0;
constexpr Int32 RENDER_RESULT_FAILED = 1;
constexpr Int32 RENDER_RESULT_USERBREAK = 6;

// The state the render thread and the job's callback share. The result is sticky: once a failure
// (1) or a user break (6) is stored, nothing overwrites it.
struct OfflineRenderState
{
  std::atomic<bool> running{true};
  std::atomic<bool> stopRequested{false};
  bool denoise = false;
  std::atomic<Int32> totalIterations{0};  // raised by the job's callback, read by the render thread
  Int32 renderStart = 0;
  Int32 startTime = 0;
  Int32 sampleRate = 0;
  Int32 lastRefresh = 0;
  SceneRef scene;
  VPBuffer* outputBuffer = nullptr;
  RenderStatus* status = nullptr;
  BaseContainer* statusContainer = nullptr;
  ContextManagerRef contextManager;
  RenderContextRef renderContext;
  std::unique_ptr<FilterDenoiserManager> denoiser;
  Condition wake;  // set when the render ends, so the render thread stops waiting at once

  void StoreResult(Int32 code);
  Int32 GetResult() const { return _result.load(); }

private:
  std::atomic<Int32> _result{RENDER_RESULT_OK};
};

// The job parameters and options from the settings; the bucket list must be set up.
Result<void> SetFinalRenderParameters(DataDictionary& parameters, const BucketList& buckets,
                                      const BaseContainer& renderSettings, const BaseContainer& pluginSettings,
                                      const VideoPostStruct& vps, RenderOptions& options,
                                      const std::vector<MultipassEntry>& multipasses);
Result<void> SetImageFilterParameters(const BaseContainer& pluginSettings, DataDictionary& parameters, bool isViewport);
Result<void> SetToneMappingParameters(const VideoPostStruct& vps, DataDictionary& parameters);
// The context parameter of an image filter's radius (kinds 1 to 6), else null.
const char* ImageFilterRadiusName(Int32 type);
// The tone-mapping operator of the tone-mapping video post's settings: "tonemapping.type" and the
// operator's values (nothing for an unknown operator).
Result<void> StoreToneMappingOperator(const BaseContainer& toneMapping, DataDictionary& parameters);

// The camera tiling of a frame, and the tile of one bucket applied to the camera.
void ComputeCameraTiling(const BucketList& buckets, RenderOptions& options);
void ApplyCameraTile(const BucketList& buckets, Int32 index, Camera& camera, const Vec2& tileShift, const Vec2& tileScale);

// The seed of a frame from the host's linear congruential generator seeded with n.
Int32 ComputeFrameSeed(Int64 n);

// Resolves one AOV of a job into a CPU buffer of four floats per pixel; refuses a buffer smaller
// than the frame buffer.
Result<void> GetResolvedCPUFramebuffer(Renderer& renderer, Int64 jobId, std::vector<Float32>& buffer, UInt32 aov);

// The firefly filter of a bucket's pixel (c, r) in a colour buffer of four floats per pixel with
// row stride w: replaces a pixel whose mean exceeds its neighbours' mean by more than the threshold
// by their average (in the buffer too); answers whether it did.
bool ApplyFireflyFilter(std::vector<Float32>& colour, Int64 w, Int64 h, Int64 c, Int64 r, Float32 threshold,
                        Float32 out[3]);

// Renders one frame of a final render; answers the host result (0, 1 or 6).
Int32 RenderOfflineFrame(VideoPostStruct* vps, std::vector<MultipassEntry>& aovList, SceneRef& keptScene);

}  // namespace brevix::glintwork
