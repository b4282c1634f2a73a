/*
 * Renders one frame of a final render into the host's output buffer. The entry point turns host
 * and plug-in settings into renderer parameters and RenderOptions, prepares buckets, camera, scene
 * and buffers, then creates a render job and waits. The job calls back per iteration; the callback
 * counts, tests the stop conditions and, when a refresh is due, copies the framebuffer into the
 * output and may move the camera to the next bucket. Both sides meet in OfflineRenderState:
 * clearing `running` ends the wait, `stopRequested` asks for a last refresh, and the first result
 * that is not OK is kept. Buffers and camera are released after the job has ended.
 */
#include "finalrender.h"

#include "multipassbuffers.h"

#include "core/camera.h"
#include "../utility.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace brevix::glintwork
{

namespace
{
// Plug-in settings (even ids: final renders; the viewport reads id + 1).
constexpr Int32 SETTING_AA_SAMPLES = 1000;
constexpr Int32 SETTING_FILTER_TYPE = 1004;
constexpr Int32 SETTING_FILTER_RADIUS = 1006;
constexpr Int32 SETTING_MAX_RECURSION = 1008;
constexpr Int32 SETTING_CLAMP_VALUE = 1010;
constexpr Int32 SETTING_RENDER_MODE = 1012;
constexpr Int32 SETTING_DEPTH_OF_FIELD = 1014;
// Read without the viewport bit: 1016 | 1 would be 1017, the refresh iterations. In the same way
// 1018 | 1 would hit the ray-cast epsilon at 1019.
constexpr Int32 SETTING_REFRESH_MODE = 1016;
constexpr Int32 SETTING_REFRESH_ITERATIONS = 1017;
constexpr Int32 SETTING_REFRESH_SECONDS = 1018;
constexpr Int32 SETTING_RAYCAST_EPSILON = 1019;
// This id is odd, so `| 1` would leave it unchanged; the viewport's switch at 1022 is reached with
// `+ v` instead.
constexpr Int32 SETTING_CLAMP_ON = 1021;
constexpr Int32 SETTING_AO_LENGTH = 1036;
constexpr Int32 SETTING_FIXED_SEED = 1038;
constexpr Int32 SETTING_SEED_OFFSET = 1044;
constexpr Int32 SETTING_NO_KEPT_SCENE = 1047;
constexpr Int32 SETTING_DEPTH_DIFFUSE = 1200;
constexpr Int32 SETTING_DEPTH_GLOSSY = 1202;
constexpr Int32 SETTING_DEPTH_GLOSSY_REFRACTION = 1204;
constexpr Int32 SETTING_DEPTH_REFRACTION = 1206;
constexpr Int32 SETTING_DEPTH_SHADOW = 1208;
constexpr Int32 SETTING_STOP_MODE = 3000;
constexpr Int32 SETTING_TIME_LIMIT = 3002;
constexpr Int32 SETTING_ITERATION_COUNT = 3004;
// Read without the viewport bit as well, because 3006 | 1 is 3007, the fallback iteration count.
constexpr Int32 SETTING_NOISE_THRESHOLD = 3006;
constexpr Int32 SETTING_UNLIMITED_FALLBACK = 3007;
constexpr Int32 SETTING_FIREFLY_ON = 4001;
constexpr Int32 SETTING_FIREFLY_THRESHOLD = 4002;

// Host render settings.
constexpr Int32 RS_FRAME_MODE = 5016;
constexpr Int32 RS_FRAME_START = 5017;
constexpr Int32 RS_FRAME_END = 5018;
constexpr Int32 RS_FPS = 5020;
constexpr Int32 RS_UPDATE_PASSES = 5021;
constexpr Int32 RS_ALPHA = 5036;
constexpr Int32 RS_FRAME_STEP = 5081;
constexpr Int32 DOC_LINEAR_WORKFLOW = 2102;
constexpr Int32 CAMERA_WHITE_BALANCE = 1311;
constexpr Int32 TONEMAP_VIDEOPOST_ID = 1037876;
constexpr Int32 RENDERFLAG_NO_DOCUMENT_CLONE = 2;
constexpr Int32 RENDERFLAG_REFRESH_FAST = 0x10;
constexpr Int32 RENDERFLAG_ANIMATION = 0x100;

constexpr Int32 JOB_EVENT_RENDERED = 0;
constexpr Int32 JOB_EVENT_ENDED = 1;

Int32 NowMs() { return static_cast<Int32>(GetTimerMs()); }

// Integer parameters are stored as UInt32, so a negative value would wrap (-1 becomes 4294967295).
// Callers pass values that are already zero or more.
Result<void> StoreU(DataDictionary& d, const char* name, Int64 value)
{
  return d.Set(Id(name), Data(static_cast<UInt32>(value)));
}
Result<void> StoreF(DataDictionary& d, const char* name, Float64 value)
{
  return d.Set(Id(name), Data(static_cast<Float32>(value)));
}

// The weights add up to 1, so a grey keeps its value: 0.5 in all three channels gives 0.5. The
// noise threshold is therefore on the same scale as the channel values.
Float32 Luminance(const Float32* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// Host times as fractions: a >= b when equal, or when a.num x b.den >= b.num x a.den; the headless
// host keeps times in seconds, so they compare as reals (times that are no numbers never do).
bool TimeAtLeast(Float64 a, Float64 b) { return a >= b; }

// Everything the render job's callback works on; lives on the render thread's stack until the job
// has ended.
struct OfflineFrame
{
  VideoPostStruct* vps = nullptr;
  // Kept after the job is created, because the callback changes "iterations" in it and sends the
  // whole dictionary to the job again.
  DataDictionary parameters;
  CameraRef camera;
  // Belongs to the caller. The set-up may append a shadow-catcher entry, which is still in the
  // list after the frame.
  std::vector<MultipassEntry>* aovList = nullptr;
  RenderOptions options;
  OfflineRenderState state;
  BucketList buckets;
  Renderer* renderer = nullptr;
  // Set by the render thread once the job is created, and by the job's first call back: a job may
  // call back before its creation has returned.
  std::atomic<Int64> jobId{-1};
  // Colour, alpha and scratch hold four floats for each pixel of a full-size bucket, also while a
  // smaller last bucket renders. `line` holds one output row in the host's channel count, `border`
  // is filled in bucket mode only, and `guide` gets its size when the denoiser first needs it.
  std::vector<Float32> colour, alpha, line, border, scratch, guide;
};

// Pauses the job and wakes the waiting thread. An id of -1 means that the job is not known yet, so
// there is nothing to pause.
void RequestStop(OfflineFrame& f)
{
  if (f.jobId >= 0)
    (void)f.renderer->PauseJob(f.jobId);
  // Without this the waiting loop would notice that `running` is false only after its wait had
  // timed out.
  f.state.wake.Set();
}

// Clearing `running` makes the job's call back request the stop, and the returned code is stored
// as the frame's result. Use it as `return Fail(f)` so that both happen.
Int32 Fail(OfflineFrame& f)
{
  f.state.running = false;
  return RENDER_RESULT_FAILED;
}

// The status line goes to the render-status container and the render window's status area.
void PublishStatus(OfflineFrame& f, Int32 type)
{
  // A render without a view has no progress display, so a null pointer is passed in its place.
  if (f.state.status)
    f.state.status->SetState(type, f.state.statusContainer, f.vps->vd ? &f.vps->vd->GetProgressDisplay() : nullptr);
}

// Steps 8 to 16 of an iteration: the refresh of the host's output and the bucket change.
Int32 Refresh(OfflineFrame& f, Int32 event)
{
  OfflineRenderState& s = f.state;
  RenderOptions& o = f.options;
  BucketList& buckets = f.buckets;
  Bucket& b = buckets.GetCurrent();
  // Row stride of the framebuffers. A last column or row of buckets can be smaller than this, so
  // the loops run over b.width and b.height while the indices use bw.
  const Int32 bw = buckets.GetBucketWidth();
  const Int32 bh = buckets.GetBucketHeight();

  if (GetResolvedCPUFramebuffer(*f.renderer, f.jobId, f.colour, VLM_AOV_COLOR).IsError())
    return Fail(f);
  if (o.alpha && GetResolvedCPUFramebuffer(*f.renderer, f.jobId, f.alpha, AOV_OPACITY).IsError())
    return Fail(f);

  // The shadow catcher the user did not ask for goes into the alpha.
  if (o.alpha && o.hasShadowCatcher)
    for (const MultipassEntry& record : *f.aovList)
      if (record.aov == static_cast<Int32>(AOV_SHADOW_CATCHER) && record.parameterId == -1)
      {
        // The copy gives the buffer the size of the alpha; its contents are replaced by the read
        // that follows.
        std::vector<Float32> catcher = f.alpha;
        if (GetResolvedCPUFramebuffer(*f.renderer, f.jobId, catcher, AOV_SHADOW_CATCHER).IsError())
          return Fail(f);
        // A negative index means that the entry has no host buffer to copy to; it then contributes
        // to the alpha alone.
        if (record.index >= 0 && CopyAovToHostBuffer(*f.vps, record, bw, catcher, b, o) != 0)
          return Fail(f);
        // Sum of both coverages, held to 0..1: 0.2 and 0.5 give 0.7, while 0.6 and 0.9 give 1.
        for (size_t i = 0; i < f.alpha.size(); ++i)
          f.alpha[i] = std::clamp(f.alpha[i] + catcher[i], 0.0f, 1.0f);
        // One entry is enough; a second match would add the catcher to the alpha twice.
        break;
      }

  // The intermediate display is denoised; the final refresh is not.
  if (s.denoise && s.denoiser && event == JOB_EVENT_RENDERED && s.totalIterations >= 2 && s.running)
  {
    FilterDenoiserManager& d = *s.denoiser;
    const Int floats = static_cast<Int>(f.colour.size());
    if (o.denoiseWithAlbedoNormal)
    {
      // One buffer serves both guides, so the order of the chain below matters: the albedo is read
      // and handed over before the normals overwrite the buffer.
      f.guide.resize(f.colour.size());
      if (GetResolvedCPUFramebuffer(*f.renderer, f.jobId, f.guide, AOV_DIFFUSE_ALBEDO).IsError() ||
          d.SetInput(Id(renderfilter::PARAMETER_ALBEDO), f.guide.data(), floats).IsError() ||
          GetResolvedCPUFramebuffer(*f.renderer, f.jobId, f.guide, AOV_SHADING_NORMAL).IsError() ||
          d.SetInput(Id(renderfilter::PARAMETER_NORMAL), f.guide.data(), floats).IsError())
        return Fail(f);
    }
    // The result replaces the colour buffer in place, so the firefly filter, the colour conversion
    // and the output copy below all work on the denoised image.
    if (d.SetColor(f.colour.data(), floats).IsError() || d.Execute().IsError() ||
        d.GetResult(f.colour.data(), floats).IsError())
      return Fail(f);
  }

  // The copy into the host's output, row by row over the bucket.
  VPBuffer* out = s.outputBuffer;
  const Int32 channels = o.channels;
  // Starts at fully converged; each pixel over the threshold can only lower it, so the worst pixel
  // of the bucket decides.
  Float64 convergence = 1.0;
  bool converged = true;
  size_t borderIndex = 0;
  // While a bucket is in progress its edge pixels in the output show the coloured frame and not
  // the image. The noise test must then take their previous values from the saved border.
  const bool fromBorder = buckets.IsBucketMode() && s.running;
  for (Int64 i = 0; i < b.height; ++i)
  {
    const Int32 y = static_cast<Int32>(b.y + i);
    // The row is read before it is written: the noise test compares with the colours already
    // there, and channels this loop does not set keep their values.
    if (out->GetLine(static_cast<Int32>(b.x), y, static_cast<Int32>(b.width), f.line.data(),
                     static_cast<Int>(f.line.size()))
          .IsError())
      return Fail(f);
    // With a frame of 3 and a height of 64, these are rows 0 to 2 and 61 to 63. A bucket of 6 rows
    // or fewer consists of edge rows only.
    const bool edgeRow = i < BUCKET_FRAME_WIDTH || i >= b.height - BUCKET_FRAME_WIDTH;
    for (Int64 j = 0; j < b.width; ++j)
    {
      // Four floats per pixel and full-bucket rows: with bw = 64, column 2 of row 1 starts at (2 +
      // 64) * 4 = 264, even if this bucket is narrower.
      const size_t p = static_cast<size_t>(j + i * bw) * 4;
      Float32 c[3] = {f.colour[p], f.colour[p + 1], f.colour[p + 2]};
      // Runs on the values before the sRGB conversion, so the firefly threshold applies to those.
      // A replaced pixel is also written back to the colour buffer, and pixels visited later
      // average the replaced value.
      if (o.fireflyFilter)
        (void)ApplyFireflyFilter(f.colour, bw, bh, j, i, o.fireflyThreshold, c);
      // The conversion comes before the noise test because the values in the output were converted
      // too; comparing linear with sRGB values would report differences that are not noise.
      if (!o.linearOutput)
      {
        const Vec3 d = TransformColor(Vec3{{c[0], c[1], c[2]}}, COLORSPACE_LINEAR_TO_SRGB);
        for (int k = 0; k < 3; ++k)
          c[k] = static_cast<Float32>(d[k]);
      }
      Float32* px = &f.line[static_cast<size_t>(j * channels)];
      if (o.alpha && channels > 3)
        px[3] = f.alpha[p];
      if (o.noiseThresholdMode)
      {
        const bool framePixel = edgeRow || j < BUCKET_FRAME_WIDTH || j >= b.width - BUCKET_FRAME_WIDTH;
        const Float32* previous = px;
        if (fromBorder && framePixel && borderIndex + 3 <= f.border.size())
        {
          // Saved pixels lie `channels` floats apart and are taken in the order of this loop, row
          // by row from the left. The code that saves the border has to visit the pixels in the
          // same order.
          previous = &f.border[borderIndex];
          borderIndex += static_cast<size_t>(channels);
        }
        const Float32 d = std::fabs(Luminance(previous) - Luminance(c));
        if (d > o.noiseThreshold)
        {
          converged = false;
          // Maps the excess over the threshold to 0..1: an excess of 0.25 gives 4^-0.5 = 0.5, and
          // an excess of 0.5 gives 0.25.
          convergence = std::min(convergence, std::pow(4.0, -2.0 * (d - o.noiseThreshold)));
        }
      }
      // Written after the noise test, since `previous` may point to these very floats.
      px[0] = c[0];
      px[1] = c[1];
      px[2] = c[2];
    }
    if (out->SetLine(static_cast<Int32>(b.x), y, static_cast<Int32>(b.width), f.line.data(),
                     static_cast<Int>(f.line.size()))
          .IsError())
      return Fail(f);
  }
  if (o.noiseThresholdMode)
  {
    // Keeps the best value so far, so the progress shown for a bucket does not run backwards when
    // a refresh happens to be noisier.
    b.progress = std::max(convergence, b.progress);
    if (converged)
    {
      // A single refresh in which no pixel changed by more than the threshold finishes the bucket.
      // The test runs at refreshes, not at each iteration, so the refresh interval also sets how
      // far apart the compared images are.
      b.done = true;
      LogMessage(FormatString("Bucket @ is finised", buckets.GetCurrentIndex()), LOG_INFO);
    }
  }

  b.iterationsSinceRefresh = 0;
  if (s.stopRequested)
  {
    // The stop takes effect here, after the pixels have been copied, so the last image reaches the
    // output. With `running` false the code below also skips the frame and the move to another
    // bucket.
    s.running = false;
  }
  else if (s.running && !b.done)
  {
    // The bucket goes on, so its frame is drawn over the pixels just copied. A finished bucket
    // skips this, which leaves its edge free of the frame.
    if (buckets.DrawFrame(*out, f.line, f.border, channels, s.running).IsError())
      return Fail(f);
    return RENDER_RESULT_OK;
  }

  // The bucket is finished (or the render ends): on to the next one.
  const Int32 before = buckets.GetCurrentIndex();
  Bucket next;
  // In noise-threshold mode Next answers false once every bucket is done, which ends the render.
  // If the render is ending already, the index stays where it is.
  if (s.running)
    s.running = buckets.Next(o.noiseThresholdMode, next);
  // Stays false when Next wraps around to the same bucket, as it does with the one bucket of
  // progressive mode.
  const bool changed = buckets.GetCurrentIndex() != before;
  if (!(s.running && !changed))
  {
    // Uses the index from before the move, because the framebuffers still hold the finished
    // bucket. This must come before the job is invalidated and the camera moved.
    if (CopyMultipassBuffers(*f.aovList, 0, buckets.GetBucket(before), bw, *f.vps, *f.renderer, f.jobId, o, f.scratch) != 0)
      return Fail(f);
    if (changed && s.running)
    {
      if (f.renderer->InvalidateJob(f.jobId).IsError())
        return Fail(f);
      if (o.aaSamples != 0)
      {
        // The new bucket starts with 0 iterations per launch; the callback puts aaSamples back
        // after the bucket's first iteration. If aaSamples is 0, there is nothing to switch.
        if (StoreU(f.parameters, "iterations", 0).IsError())
          OutputToConsole(OUTPUT_DIAGNOSTIC, BREVIX_SOURCE_POS,
                          "Could not reset the aasamples of the renderer so it will be ignored");
        else if (f.renderer->SetJobParameters(f.jobId, f.parameters).IsError())
          return Fail(f);
      }
      if (f.camera)
        ApplyCameraTile(buckets, buckets.GetCurrentIndex(), *f.camera, o.tileShift, o.tileScale);
      // The region keeps the full bucket size for smaller last buckets too; the copy above then
      // takes just the part inside the bucket.
      if (f.renderer->SetRenderRegion(f.jobId, 0, 0, bw, bh).IsError())
        return Fail(f);
    }
  }
  LogMessage(FormatString("\t\t\tRefreshed CPU framebuffer display at iteration @", s.totalIterations.load()), LOG_DEBUG);
  return RENDER_RESULT_OK;
}

// Handles one event of the job and returns the code to store as the frame's result. A rendered
// iteration passes through counting, stop tests, progress and status, and reaches Refresh unless
// the refresh settings postpone it. An iteration that ends the bucket or the render is not
// postponed.
Int32 OfflineRenderCallback(OfflineFrame& f, Int32 event)
{
  OfflineRenderState& s = f.state;
  RenderOptions& o = f.options;
  if (event == JOB_EVENT_ENDED)
  {
    // An end that nobody here asked for counts as a user break; after a requested stop, or once
    // `running` is false, it is the normal end.
    const Int32 r = (s.stopRequested || !s.running) ? RENDER_RESULT_OK : RENDER_RESULT_USERBREAK;
    s.running = false;
    return r;
  }
  if (event == 5 || event == JOB_STATUS_STACK_OVERFLOW || event == JOB_STATUS_OUT_OF_MEMORY || event == JOB_STATUS_FAILED)
  {
    const Int32 resource = event == JOB_STATUS_STACK_OVERFLOW ? 10026 : event == JOB_STATUS_OUT_OF_MEMORY ? 10025 : 10022;
    ShowStatusMessage(TakeLastVlmStatus(), resource);
    s.running = false;
    return RENDER_RESULT_FAILED;
  }
  // Iterations that arrive after the render has stopped are dropped, so they cannot overwrite the
  // final image or its counters.
  if (event != JOB_EVENT_RENDERED || !s.running)
    return RENDER_RESULT_OK;

  BucketList& buckets = f.buckets;
  Bucket& b = buckets.GetCurrent();
  ++b.iterations;
  ++b.iterationsSinceRefresh;
  const Int32 now = NowMs();
  const bool firstIteration = b.iterations == 1;
  if (firstIteration)
  {
    b.passStart = now;
    // Restarts the clock at the first finished iteration, so scene translation and other
    // preparation count neither towards the time limit nor in the render time reported at the end.
    if (buckets.GetCurrentIndex() == 0 || !buckets.IsBucketMode())
      s.renderStart = now;
    if (CopyMultipassBuffers(*f.aovList, 1, b, buckets.GetBucketWidth(), *f.vps, *f.renderer, f.jobId, o, f.scratch) != 0)
      return Fail(f);
    if (o.aaSamples > 0)
    {
      if (StoreU(f.parameters, "iterations", o.aaSamples).IsError())
        OutputToConsole(OUTPUT_DIAGNOSTIC, BREVIX_SOURCE_POS,
                        "Could not set the aasamples of the renderer so it will be disabled");
      else if (f.renderer->SetJobParameters(f.jobId, f.parameters).IsError())
        return Fail(f);
    }
  }
  // Counts over all buckets, unlike b.iterations. The waiting thread reads it to tell preparing
  // from rendering.
  ++s.totalIterations;

  // Stop criteria.
  if (o.stopMode == 1 && !buckets.IsBucketMode() && Int64(o.timeLimit) * 1000 < Int64(now) - s.renderStart)
  {
    // This limit covers the whole render in progressive mode. In bucket mode the time limit
    // applies to each bucket's own pass and works through b.done below. The 64-bit product keeps
    // large limits from overflowing.
    LogMessage(FormatString("Maximum time @ reached.", Int64(o.timeLimit) * 1000), LOG_INFO);
    s.running = false;
  }
  else if (o.stopMode == 0 && s.totalIterations >= buckets.GetCount() * o.iterationCount)
  {
    // The target covers all buckets: 4 buckets at 100 iterations stop at 400.
    LogMessage(FormatString("Maximum iteration count @ reached.", buckets.GetCount() * o.iterationCount), LOG_INFO);
    s.running = false;
  }

  // Progress of the pass.
  if (o.stopMode == 0 || o.stopMode == 1)
  {
    Float64 k = 0;
    // 25 of 100 iterations give 0.25. A count of zero is taken as complete, which also avoids the
    // division by zero.
    if (o.stopMode == 0)
      k = o.iterationCount > 0 ? Float64(b.iterations) / o.iterationCount : 1.0;
    else if (o.timeLimit >= 1)
      k = Float64(now - b.passStart) / (Float64(o.timeLimit) * 1000);
    b.progress = std::clamp(k, 0.0, 1.0);
    if (buckets.IsBucketMode() && k >= 1)
    {
      b.done = true;
      // Next would wrap to the first bucket after the last one, so the end has to be requested
      // here. The refresh that follows still copies this bucket.
      if (buckets.GetCurrentIndex() + 1 == buckets.GetCount())
        s.stopRequested = true;
    }
  }

  // Status, and whether this iteration refreshes the display.
  const bool passComplete = o.iterationCount != 0 && b.iterations >= o.iterationCount;
  // An iteration that finishes the bucket or the render skips the whole block, including its early
  // returns, and so is sure to be copied.
  if (!(s.stopRequested || !s.running || passComplete || b.done))
  {
    if (!s.status)
      return Fail(f);
    RenderStatus& status = *s.status;
    const Int32 samples = (o.aaSamples == 0 || firstIteration) ? 1 : o.aaSamples;
    // The lower bound prevents a division by zero when two iterations fall into the same
    // millisecond.
    const Float64 seconds = std::max(0.00001, Float64(now - s.startTime) / 1000.0);
    Float64 sample = Float64(buckets.GetBucketPixels()) * samples / seconds;
    if (sample < 1)
      sample = 0;
    const Int32 n = std::max(1, b.iterations);
    // Running mean in whole numbers, rate + (sample - rate) / n. With n = 4, a rate of 1000 and a
    // sample of 2000 this gives 500 + 1000 - 250 = 1250. For n = 1 the old rate cancels out, so
    // each bucket starts afresh.
    s.sampleRate = static_cast<Int32>(sample / n) + s.sampleRate - s.sampleRate / n;
    status.SetRates(samples * b.iterations, s.sampleRate);
    const Int32 passTarget = buckets.GetCount() * o.iterationCount;
    if (o.stopMode == 2)
    {
      status.SetProgress(-1);
      if (buckets.IsBucketMode())
        status.SetIterations(b.iterations, o.iterationCount);
      else
        status.SetIterations(s.totalIterations, passTarget);
    }
    else if (buckets.IsBucketMode())
    {
      // Finished buckets plus the share of the current one: index 2 at progress 0.5 out of 4
      // buckets shows 62.5 percent.
      status.SetProgress((buckets.GetCurrentIndex() + b.progress) / buckets.GetCount() * 100);
      status.SetBuckets(buckets.GetCurrentIndex() + 1, buckets.GetCount());
      status.SetIterations(b.iterations, o.iterationCount);
    }
    else
    {
      status.SetProgress(b.progress * 100);
      status.SetIterations(s.totalIterations, passTarget);
    }
    if (o.refreshMode == 0)
    {
      // Seconds left until the next refresh: with an interval of 10 and 3400 ms gone, 10 - 3 = 7
      // is shown.
      status.SetTime(std::max(0, o.refreshSeconds - (now - s.lastRefresh) / 1000), false);
      PublishStatus(f, RENDER_STATE_RENDERING);
      s.startTime = now;
      // The first iteration of a bucket is shown at once; later ones wait for the interval.
      // Returning here leaves lastRefresh alone, so the waiting time keeps adding up.
      if (b.iterations > 1 && now - s.lastRefresh < o.refreshSeconds * 1000)
        return RENDER_RESULT_OK;
      s.lastRefresh = now;
    }
    else if (o.refreshMode == 1)
    {
      status.SetIterations(o.refreshIterations, o.refreshIterations);
      PublishStatus(f, RENDER_STATE_RENDERING);
      s.startTime = now;
      // An interval of 10 refreshes at iterations 1, 10, 20 and so on. The test for zero or less
      // comes first because it guards the modulo; such an interval leaves the first iteration and
      // the final one.
      if (b.iterations > 1 && (o.refreshIterations <= 0 || b.iterations % o.refreshIterations != 0))
        return RENDER_RESULT_OK;
    }
  }
  return Refresh(f, event);
}

}  // namespace

// Called from the job's callback and from the waiting thread, hence the atomic exchange instead of
// a plain store. A failed exchange reloads `current`, and the loop then ends if the other side has
// stored an error in the meantime.
void OfflineRenderState::StoreResult(Int32 code)
{
  Int32 current = _result.load();
  // A failure or a user break stays; a later success (the end event after a cancel) cannot hide it.
  while (current == RENDER_RESULT_OK && code != RENDER_RESULT_OK && !_result.compare_exchange_weak(current, code))
  {
  }
}

// Types outside 1..6 are stored as 0, and no radius is written for them.
Result<void> SetImageFilterParameters(const BaseContainer& settings, DataDictionary& parameters, bool isViewport)
{
  const Int32 v = isViewport ? 1 : 0;
  const Int32 type = settings.GetInt32(SETTING_FILTER_TYPE | v, 3);
  const Float64 radius = static_cast<Float32>(settings.GetFloat(SETTING_FILTER_RADIUS | v, 2.0));
  const Int32 stored = (type >= 1 && type <= 6) ? type : 0;
  Result<void> r = StoreU(parameters, "imagefilter.type", stored);
  if (r.IsError() || stored == 0)
    return r;
  // Type 5, the Lanczos filter, gets a radius of at least 1, so a setting of 0.5 is stored as 1.
  // The other types keep the radius as set.
  return StoreF(parameters, ImageFilterRadiusName(stored), stored == 5 ? std::max(radius, 1.0) : radius);
}

// The table is indexed by the filter type, so its order must match the type numbers. Types outside
// 1..6 give null, which callers must not use as a key.
const char* ImageFilterRadiusName(Int32 type)
{
  static const char* const RADIUS_NAMES[] = {nullptr,
                                             "imagefilter.box.radius",
                                             "imagefilter.triangle.radius",
                                             "imagefilter.gaussian.radius",
                                             "imagefilter.mitchell.radius",
                                             "imagefilter.lanczos.radius",
                                             "imagefilter.blackmanharris.radius"};
  return type >= 1 && type <= 6 ? RADIUS_NAMES[type] : nullptr;
}

Result<void> SetToneMappingParameters(const VideoPostStruct& vps, DataDictionary& parameters)
{
  // Stored first, so each early way out below leaves tone mapping at type 0 instead of unset.
  Result<void> r = StoreU(parameters, "tonemapping.type", 0);
  if (r.IsError())
    return r;
  RenderData* rd = vps.doc ? vps.doc->GetActiveRenderData() : nullptr;
  VideoPostNode* post = rd ? rd->FindVideoPost(TONEMAP_VIDEOPOST_ID) : nullptr;
  if (!post || post->GetBit(VIDEOPOST_BIT_DISABLED) || GetEffectiveRenderMode(vps.doc) != 2)
    return OK();
  return StoreToneMappingOperator(post->GetData(), parameters);
}

// Writes the operator's type and its values from the post effect's container. The host counts
// operators from 0 and the renderer's types from 1, so choice 2 becomes type 3. An unknown choice
// leaves the parameters as they were.
Result<void> StoreToneMappingOperator(const BaseContainer& t, DataDictionary& parameters)
{
  struct Value
  {
    const char* name;
    Int32 id;
  };
  static const Value LINEAR[] = {{"tonemapping.linear.scale", 1001}};
  static const Value PHOTOLINEAR[] = {{"tonemapping.photolinear.sensitivity", 1003},
                                      {"tonemapping.photolinear.exposure", 1002},
                                      {"tonemapping.photolinear.fstop", 1004},
                                      {"displaygamma", 1005}};
  static const Value GAMMA[] = {{"displaygamma", 1005}};
  static const Value REINHARD[] = {{"tonemapping.reinhard02.prescale", 1006},
                                   {"tonemapping.reinhard02.postscale", 1007},
                                   {"tonemapping.reinhard02.burn", 1008}};
  const Value* values = nullptr;
  size_t count = 0;
  Int32 type = 0;
  switch (t.GetInt32(1000, 0))
  {
    case 0: type = 1; values = LINEAR; count = std::size(LINEAR); break;
    case 1: type = 2; values = PHOTOLINEAR; count = std::size(PHOTOLINEAR); break;
    case 2: type = 3; values = GAMMA; count = std::size(GAMMA); break;
    // This operator has no values to store; with a count of 0 the loop below does nothing.
    case 3: type = 4; break;
    case 4: type = 5; values = REINHARD; count = std::size(REINHARD); break;
    default: return OK();
  }
  Result<void> r = StoreU(parameters, "tonemapping.type", type);
  for (size_t i = 0; i < count && r.IsSuccess(); ++i)
    r = StoreF(parameters, values[i].name, t.GetFloat(values[i].id, 0));
  return r;
}

// Fills the renderer's parameters and the options the callback works with. The buckets must be set
// up first, since bucket mode decides about tone mapping and about the unlimited stop mode.
Result<void> SetFinalRenderParameters(DataDictionary& parameters, const BucketList& buckets,
                                      const BaseContainer& renderSettings, const BaseContainer& settings,
                                      const VideoPostStruct& vps, RenderOptions& o,
                                      const std::vector<MultipassEntry>& multipasses)
{
  const Int32 v = o.isViewport ? 1 : 0;
  const bool external = (vps.renderFlags & RENDERFLAG_EXTERNAL) != 0;
  // Output depth: with multipasses always 32-bit float; else the requested depth as far as the
  // chosen image saver writes it.
  o.bitDepth = multipasses.empty() ? GetEffectiveRenderMode(renderSettings) : 2;
  o.linearOutput = (o.bitDepth == 2 || renderSettings.GetBool(RENDERSETTING_MULTIPASS)) && external;
  // With the clamp switched off, the largest Float32 is stored, so no finite radiance exceeds it.
  const Float64 clamp = settings.GetBool(SETTING_CLAMP_ON + v, true) ? settings.GetFloat(SETTING_CLAMP_VALUE | v, 10.0)
                                                                     : 3.4028235e38;
  Result<void> r;
  if (vps.doc && !vps.doc->GetData().GetBool(DOC_LINEAR_WORKFLOW, true))
  {
    r = StoreF(parameters, "texturegamma", 2.2);
    if (r.IsError())
      return r;
  }
  Int32 mode = 1;
  switch (settings.GetInt32(SETTING_RENDER_MODE | v, 1))
  {
    case 9: mode = 9; break;
    case 10: mode = 2; break;
    case 11: mode = 4; break;
    case 12: mode = 10; break;
    default: mode = 1; break;
  }
  o.aaSamples = settings.GetInt32(SETTING_AA_SAMPLES | v, 3);
  struct Entry
  {
    const char* name;
    bool real;
    Float64 value;
  };
  // `real` selects between a Float32 and a UInt32 entry. With multipasses, "iterations" starts at
  // 0 and the callback raises it to aaSamples after the first iteration. The epsilon and the ray
  // length are scaled on the way: a setting of 0.01 is stored as 0.00001, and 100 becomes 1.
  const Entry entries[] = {
    {"iterations", false, multipasses.empty() ? Float64(o.aaSamples) : 0.0},
    {"radianceclamp", true, clamp},
    {"maxRecursion", false, Float64(settings.GetInt32(SETTING_MAX_RECURSION | v, 12))},
    {"maxdepth.diffuse", false, Float64(settings.GetInt32(SETTING_DEPTH_DIFFUSE | v, 3))},
    {"maxdepth.glossy", false, Float64(settings.GetInt32(SETTING_DEPTH_GLOSSY | v, 5))},
    {"maxdepth.refraction.glossy", false, Float64(settings.GetInt32(SETTING_DEPTH_GLOSSY_REFRACTION | v, 3))},
    {"maxdepth.refraction", false, Float64(settings.GetInt32(SETTING_DEPTH_REFRACTION | v, 12))},
    {"rendermode", false, Float64(mode)},
    {"xflip", false, 1},
    {"yflip", false, 1},
    {"raycastepsilon", true, settings.GetFloat(SETTING_RAYCAST_EPSILON, 0.01) / 1000},
    {"aoraylength", true, settings.GetFloat(SETTING_AO_LENGTH | v, 100) * 0.01},
    {"maxdepth.shadow", false, Float64(settings.GetInt32(SETTING_DEPTH_SHADOW | v, 2))},
  };
  for (const Entry& e : entries)
  {
    // Negative integers become 0 here, since the unsigned store would turn them into huge values.
    r = e.real ? StoreF(parameters, e.name, e.value) : StoreU(parameters, e.name, static_cast<Int64>(std::max(0.0, e.value)));
    if (r.IsError())
      return r;
  }

  o.stopMode = settings.GetInt32(SETTING_STOP_MODE | v, 0);
  // Count and time limit are 0 unless their own stop mode is active; the callback relies on a
  // count of 0 meaning that no pass is complete by iterations.
  o.iterationCount = o.stopMode == 0 ? settings.GetInt32(SETTING_ITERATION_COUNT | v, 100) : 0;
  o.timeLimit = o.stopMode == 1 ? settings.GetInt32(SETTING_TIME_LIMIT | v, 60) : 0;
  o.refreshMode = settings.GetInt32(SETTING_REFRESH_MODE, 1);
  o.refreshSeconds = settings.GetInt32(SETTING_REFRESH_SECONDS, 10);
  o.refreshIterations = (vps.renderFlags & RENDERFLAG_REFRESH_FAST) ? 5 : settings.GetInt32(SETTING_REFRESH_ITERATIONS, 10);
  o.noiseThresholdMode = !o.isViewport && o.stopMode == 3;
  o.noiseThreshold = o.noiseThresholdMode ? static_cast<Float32>(settings.GetFloat(SETTING_NOISE_THRESHOLD, 0.005)) : 0.0f;
  o.fireflyThreshold = static_cast<Float32>(settings.GetFloat(SETTING_FIREFLY_THRESHOLD, 0.25));
  o.fireflyFilter = !o.isViewport && settings.GetBool(SETTING_FIREFLY_ON, true);
  const ConversionSettings colours = ConversionSettings::FromDocument(vps.doc);
  o.linearWorkflow = colours.linearWorkflow;
  o.colorProfile = colours.colorProfile;
  o.fixedSeed = settings.GetBool(SETTING_FIXED_SEED, false);
  o.alpha = renderSettings.GetBool(RS_ALPHA, false) && external;

  o.frameCount = 1;
  if (renderSettings.GetInt32(RS_FRAME_MODE, 1) != 1)
  {
    const Float64 start = renderSettings.GetFloat(RS_FRAME_START, 0);
    const Float64 end = renderSettings.GetFloat(RS_FRAME_END, 0);
    if (start >= 0 && TimeAtLeast(end, start))
    {
      // The added 0.1 rounds rates just below a whole number up: 29.97 gives 30 and 23.976 gives
      // 24. The lower bounds of 1 keep both rate and step usable, the step being a divisor.
      const Int32 fps = static_cast<Int32>(std::max(renderSettings.GetFloat(RS_FPS, 30) + 0.1, 1.0));
      const Int32 step = std::max(renderSettings.GetInt32(RS_FRAME_STEP, 1), 1);
      // A range beyond the integers (an infinite end) counts as many frames as fit.
      const Float64 span = std::min((end - start) * fps, 2147483646.0);
      // Both ends of the range count: 0 to 2 seconds at 30 frames gives 61 frames, or 13 with a
      // step of 5. The cap on the span leaves room for the added 1.
      o.frameCount = static_cast<Int32>(span) / step + 1;
    }
  }
  if (o.aaSamples > 0)
  {
    r = SetImageFilterParameters(settings, parameters, o.isViewport);
    if (r.IsError())
      return r;
  }
  if (!buckets.IsBucketMode())
  {
    r = SetToneMappingParameters(vps, parameters);
    if (r.IsError())
      return r;
  }
  // A render without limit would not leave its first bucket, frame or sub-frame, so it gets an
  // iteration count where another one follows. This has to come after frameCount is known.
  if (o.stopMode == 2 && (buckets.IsBucketMode() || (vps.renderFlags & RENDERFLAG_ANIMATION) || o.frameCount > 1 ||
                          vps.subFrameCount > 1))
  {
    o.stopMode = 0;
    o.iterationCount = settings.GetInt32(SETTING_UNLIMITED_FALLBACK, 1000);
  }
  return OK();
}

// Computes the part of the camera tiling that is the same for all buckets; ApplyCameraTile adds
// the column and row. Left, top, right and bottom are inclusive pixels, hence the + 1. For 100
// pixels in buckets of 64, the last one being 36 wide, the shift is 1 - 0 - 36/64 = 0.4375 and the
// scale 100/64 = 1.5625.
void ComputeCameraTiling(const BucketList& buckets, RenderOptions& o)
{
  const Float64 bw = buckets.GetBucketWidth(), bh = buckets.GetBucketHeight();
  const Float64 lw = buckets.GetLastBucketWidth(), lh = buckets.GetLastBucketHeight();
  const Float64 x1 = buckets.GetLeft(), x2 = buckets.GetRight(), y1 = buckets.GetTop(), y2 = buckets.GetBottom();
  o.tileShift[0] = 1 - (o.xres / 2.0 - (x1 + x2 + 1) / 2) / bw * 2 - lw / bw;
  o.tileShift[1] = 1 - (o.yres / 2.0 - (y1 + y2 + 1) / 2) / bh * 2 - lh / bh;
  o.tileScale = Vec2{{o.xres / bw, o.yres / bh}};
}

// Points the camera at one bucket. The shift is the distance from the image centre to the tile's
// centre, in tiles. In the example of 100 pixels and 2 columns, column 0 gets 0.5 - 1 + 0.21875 =
// -0.28125, which is 18 pixels: from the centre at 50 to the tile's centre at 32.
void ApplyCameraTile(const BucketList& buckets, Int32 index, Camera& camera, const Vec2& tileShift, const Vec2& tileScale)
{
  const Bucket& b = buckets.GetBucket(index);
  const Float64 cols = buckets.GetColumns(), rows = buckets.GetRows();
  const Vec2 shift{{0.5 - cols * 0.5 + tileShift[0] * 0.5 + b.column, b.row + tileShift[1] * 0.5 - rows * 0.5 + 0.5}};
  (void)camera.SetResolutionScale(tileScale, shift);
}

// Derives a repeatable seed from the frame's number: the same n gives the same seed. The generator
// keeps 31 bits, so a draw is below 1 and the result lies in 1..65533. The first draw is thrown
// away; n = 0 gives 14515.
Int32 ComputeFrameSeed(Int64 n)
{
  UInt32 state = static_cast<UInt32>(n);
  auto next = [&state] {
    state = static_cast<UInt32>((static_cast<UInt64>(state) + 1) * 69069u) & 0x7FFFFFFFu;
    return Float64(state) / 2147483648.0;
  };
  (void)next();
  return static_cast<Int32>(next() * 65533) + 1;
}

Result<void> GetResolvedCPUFramebuffer(Renderer& renderer, Int64 jobId, std::vector<Float32>& buffer, UInt32 aov)
{
  return renderer.ReadJobFramebuffers(jobId, [&](FramebufferReader& reader) { return reader.Read(aov, buffer); });
}

// Replaces a pixel that is brighter than the mean of its neighbours by more than the threshold
// with that mean, in `colour` and in `out`, and answers whether it did. With a pixel mean of 5, a
// neighbour mean of 0.5 and a threshold of 0.25 the pixel is replaced. Darker outliers stay, and
// `out` is untouched on false.
bool ApplyFireflyFilter(std::vector<Float32>& colour, Int64 w, Int64 h, Int64 c, Int64 r, Float32 threshold, Float32 out[3])
{
  Float64 sum[3] = {0, 0, 0};
  Int32 count = 0;
  for (Int64 dr = -1; dr <= 1; ++dr)
    for (Int64 dc = -1; dc <= 1; ++dc)
    {
      // Neighbours outside the image are left out, so a corner averages 3 pixels and an inner
      // pixel 8.
      if ((dr == 0 && dc == 0) || c + dc < 0 || c + dc >= w || r + dr < 0 || r + dr >= h)
        continue;
      const size_t q = static_cast<size_t>((r + dr) * w + c + dc) * 4;
      for (int k = 0; k < 3; ++k)
        sum[k] += colour[q + static_cast<size_t>(k)];
      ++count;
    }
  // An image of a single pixel has no neighbours; this also guards the divisions below.
  if (count == 0)
    return false;
  const size_t p = static_cast<size_t>(r * w + c) * 4;
  const Float64 avg[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
  const Float64 pixelMean = (Float64(colour[p]) + colour[p + 1] + colour[p + 2]) / 3;
  const Float64 neighbourMean = (avg[0] + avg[1] + avg[2]) / 3;
  if (pixelMean - neighbourMean <= threshold)
    return false;
  for (int k = 0; k < 3; ++k)
  {
    out[k] = static_cast<Float32>(avg[k]);
    colour[p + static_cast<size_t>(k)] = out[k];
  }
  return true;
}

namespace
{

// Steps 1 to 12 of the frame set-up: the scene, camera and job description.
Int32 PrepareSceneAndJob(OfflineFrame& f, const BaseContainer& renderSettings, const BaseContainer& settings,
                         RenderJobSettings& job, SceneRef& keptScene, BaseDraw& view)
{
  VideoPostStruct& vps = *f.vps;
  OfflineRenderState& s = f.state;
  RenderOptions& o = f.options;
  BaseObject* renderCamera = vps.vd ? vps.vd->GetCameraObject() : nullptr;
  if (!renderCamera)
    return RENDER_RESULT_FAILED;
  s.status = &s.renderContext->GetRenderStatus();
  s.status->SetShowPrefix(false);
  BaseObject* cameraObject = renderCamera;
  const bool external = (vps.renderFlags & RENDERFLAG_EXTERNAL) != 0;
  // A render inside the host follows the camera of the active view, if it has one; an external
  // render keeps the render camera.
  if (!external)
    if (BaseDraw* active = vps.doc->GetActiveBaseDraw())
      if (active->GetSceneCamera())
        cameraObject = active->GetSceneCamera();
  view.SetFrame(BaseDraw::Frame{0, 0, o.xres - 1, o.yres - 1});
  view.SetSceneCamera(cameraObject);
  f.camera = s.contextManager->CreateCamera(s.renderContext, vps.doc, &view);
  if (!f.camera || !f.camera->GetTranslation())
    return RENDER_RESULT_FAILED;
  (void)f.camera->GetTranslation()->SetDepthOfField(settings.GetBool(SETTING_DEPTH_OF_FIELD, false));

  SceneManager& scenes = s.contextManager->GetSceneManager();
  BaseThread* thread = vps.thread;
  // Lets scene building and updating stop early when the user breaks. Without a thread there is
  // nothing to ask, and the function stays empty.
  TranslationThread stop = thread ? TranslationThread([thread] { return thread->TestBreak(); }) : TranslationThread();
  s.scene = scenes.FindScene(s.renderContext.get());
  const bool cached = s.scene != nullptr;
  if (!cached)
  {
    Result<SceneRef> built = scenes.GetScene(s.renderContext, vps.doc, stop, false, vps.vd, false);
    if (built.IsError())
    {
      PrintLastVlmError(s.renderContext.get(), TakeLastVlmStatus());
      ShowStatusMessage(0, 10020);
      return RENDER_RESULT_FAILED;
    }
    // Success without a scene means that the build was stopped, which is a break and not a
    // failure.
    if (!built.GetValue())
      return RENDER_RESULT_USERBREAK;
    s.scene = built.GetValue();
  }

  f.camera->GetTranslation()->SetCameraObject(cameraObject);
  f.camera->SetResolution(o.xres, o.yres);
  // Motion blur: the camera's placements over the shutter, in the units of the scene it renders.
  if (vps.cameraMotion.flags & MOTIONRECORD_MOVING)
    f.camera->SetMotion(s.scene.get(), vps.cameraMotion.first, vps.cameraMotion.second);
  (void)f.camera->Update(s.scene.get(), true);
  f.camera->SetDirty(true);

  // An update can make another one necessary, so it repeats until one reports no change, three
  // times at most. The last argument is true just for the first pass over a scene that was already
  // there.
  for (int pass = 0; pass < 3; ++pass)
  {
    Result<bool> updated = scenes.UpdateScene(s.renderContext.get(), vps.doc, false, stop, false, vps.vd,
                                              SCENE_UPDATE_ALL, cached && pass == 0);
    if (updated.IsError())
    {
      PrintLastVlmError(s.renderContext.get(), TakeLastVlmStatus());
      ShowStatusMessage(0, 10021);
      return RENDER_RESULT_FAILED;
    }
    if (!updated.GetValue())
      break;
  }
  // The scene's bounds are known now: the camera's clipping follows them.
  (void)f.camera->Update(s.scene.get(), true);

  o.hasShadowCatcher = s.scene->HasShadowCatcher();
  // The catcher is needed for the alpha even if the user did not choose it, so it is added to the
  // list from which the job's AOVs are made. The search prevents a second entry when the list
  // comes back with the next frame.
  if (o.hasShadowCatcher &&
      std::none_of(f.aovList->begin(), f.aovList->end(),
                   [](const MultipassEntry& e) { return e.aov == static_cast<Int32>(AOV_SHADOW_CATCHER); }))
    f.aovList->push_back(MultipassEntry{"unused", -1, -1, static_cast<Int32>(AOV_SHADOW_CATCHER), false, false});

  job.kind = 0;
  job.camera = f.camera;
  // The job renders one bucket, not the whole image; the camera's tile decides which part of the
  // image it shows.
  job.width = f.buckets.GetBucketWidth();
  job.height = f.buckets.GetBucketHeight();
  job.region = {0, 0, f.buckets.GetBucketWidth(), f.buckets.GetBucketHeight()};
  job.parameters = f.parameters;
  const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
  job.aovs.push_back(AovDescription{VLM_AOV_COLOR, format, 0, false});
  if (external)
  {
    if (o.alpha)
      job.aovs.push_back(AovDescription{AOV_OPACITY, format, 0, false});
    for (const MultipassEntry& e : *f.aovList)
      job.aovs.push_back(AovDescription{static_cast<UInt32>(e.aov), format, e.parameterId, e.noResolve});
  }
  job.postEffects.push_back(PostEffectDescription{DataDictionary(), VLM_POST_EFFECT_TONE_MAP});
  const Float64 temperature = cameraObject->GetData().GetFloat(CAMERA_WHITE_BALANCE, 6500);
  // A value within 1 of 6500 counts as neutral and adds no effect; objects that are not of the
  // camera type are left out too.
  if (std::fabs(temperature - 6500) > 1 && cameraObject->GetType() == TYPE_CAMERA)
  {
    PostEffectDescription whiteBalance{DataDictionary(), VLM_POST_EFFECT_WHITE_BALANCE};
    (void)StoreF(whiteBalance.parameters, "colortemp", temperature);
    job.postEffects.push_back(std::move(whiteBalance));
  }
  Int32 seed = -1;
  if (f.buckets.IsBucketMode() || !o.fixedSeed)
  {
    // Each sub-frame gets its own number: frame 60 with 4 sub-frames, sub-frame 1 and offset 0
    // gives 60 * 4 + 1 = 241.
    const Int64 n = static_cast<Int64>(vps.doc->GetFps() * vps.doc->GetTime()) * vps.subFrameCount + vps.subFrame +
                    settings.GetInt32(SETTING_SEED_OFFSET, 0);
    seed = ComputeFrameSeed(n);
  }
  // This field carries the seed, despite its name. A fixed seed in progressive mode stays at -1,
  // which arrives as 4294967295.
  job.frameCount = static_cast<UInt32>(seed);

  // The caller's reference keeps the scene alive after this frame drops its own, for the frames or
  // sub-frames that follow.
  if (!settings.GetBool(SETTING_NO_KEPT_SCENE, false) && external && (vps.subFrameCount > 1 || o.frameCount > 1))
    keptScene = s.scene;
  (void)renderSettings;
  return RENDER_RESULT_OK;
}

}  // namespace

// Runs the whole frame on the calling thread and returns when the job has ended. The order
// matters: buckets before parameters, parameters before the job description, and camera tiling
// after the camera exists.
Int32 RenderOfflineFrame(VideoPostStruct* vps, std::vector<MultipassEntry>& aovList, SceneRef& keptScene)
{
  if (!vps || !vps->doc || !vps->render)
    return RENDER_RESULT_FAILED;
  if (vps->thread && vps->thread->TestBreak())
    return RENDER_RESULT_USERBREAK;
  if (vps->skip != 0)
    return RENDER_RESULT_OK;
  BaseDocument* doc = vps->doc;

  auto frame = std::make_unique<OfflineFrame>();
  OfflineFrame& f = *frame;
  f.vps = vps;
  f.aovList = &aovList;
  OfflineRenderState& s = f.state;
  RenderOptions& o = f.options;
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (manager.IsError())
    return RENDER_RESULT_FAILED;
  s.contextManager = manager.GetValue();
  f.renderer = &s.contextManager->GetRenderer();
  s.renderStart = s.startTime = NowMs();

  s.outputBuffer = vps->render->GetBuffer(VPBUFFER_RGBA, -1);
  if (!s.outputBuffer)
    return RENDER_RESULT_FAILED;
  o.channels = static_cast<Int32>(s.outputBuffer->GetInfo(VPGETINFO_CPP));
  o.xres = static_cast<Int32>(s.outputBuffer->GetInfo(VPGETINFO_XRESOLUTION));
  o.yres = static_cast<Int32>(s.outputBuffer->GetInfo(VPGETINFO_YRESOLUTION));
  // The copy writes R, G and B of each pixel without further checks, so fewer than three channels
  // cannot be served.
  if (o.channels < 3)
    return RENDER_RESULT_FAILED;
  const bool progressiveOnly = (vps->renderFlags & RENDERFLAG_PROGRESSIVE_ONLY) != 0;

  const BaseContainer* pluginSettings = FindGlintworkVideoPost(doc);
  if (!pluginSettings)
    return RENDER_RESULT_FAILED;
  const BaseContainer settings = *pluginSettings;
  const BaseContainer renderSettings = vps->render->GetRenderData();

  Result<void> r = f.buckets.Setup(settings, vps, progressiveOnly);
  if (r.IsError())
  {
    LogMessage(r.GetError().ToString(), LOG_ERROR);
    return RENDER_RESULT_FAILED;
  }
  r = SetFinalRenderParameters(f.parameters, f.buckets, renderSettings, settings, *vps, o, aovList);
  if (r.IsError())
    return RENDER_RESULT_FAILED;

  EnableTracer();
  const bool external = (vps->renderFlags & RENDERFLAG_EXTERNAL) != 0;
  Result<RenderContextRef> context =
    s.contextManager->GetContextForDocument(doc, RENDERTYPE_FINAL, external ? 1 : 0, false);
  if (context.IsError() || !context.GetValue())
    return RENDER_RESULT_FAILED;
  s.renderContext = context.GetValue();
  if (!s.renderContext->GetVlmContext())
  {
    // A missing context while programs are still being compiled is no failure: the user gets a
    // message and the render ends as a break.
    const CompileCounter& compiling = s.renderContext->GetRenderStatus().GetCompileCounter();
    if (compiling && compiling->load() > 0)
    {
      ShowMessage(LoadResourceString(10057));
      return RENDER_RESULT_USERBREAK;
    }
    return RENDER_RESULT_FAILED;
  }

  BaseDraw view;
  RenderJobSettings job;
  // Every return from here on goes through this. The camera must let go of `view`, a local object
  // that disappears when the function returns.
  auto finish = [&](Int32 result) {
    if (f.camera)
    {
      f.camera->SetView(nullptr);
      s.contextManager->ReleaseCamera(f.camera);
    }
    return result;
  };
  const Int32 prepared = PrepareSceneAndJob(f, renderSettings, settings, job, keptScene, view);
  if (prepared != RENDER_RESULT_OK)
    return finish(prepared);
  // The status goes into the rendered copy's render-status container (not into the user's own
  // document). Taken after the scene's pass, which writes its statistics into the same block.
  if (!(vps->renderFlags & RENDERFLAG_NO_DOCUMENT_CLONE))
    s.statusContainer = GetRenderStatusContainer(doc);

  if (!f.buckets.IsBucketMode())
  {
    RenderData* rd = doc->GetActiveRenderData();
    VideoPostNode* denoiserPost = rd ? rd->FindVideoPost(HOST_VIDEOPOST_ID) : nullptr;
    if (SetupDenoiser(o, s, denoiserPost, f.buckets.GetBucketWidth(), f.buckets.GetBucketHeight()).IsError())
      return finish(RENDER_RESULT_FAILED);
  }
  ComputeCameraTiling(f.buckets, o);
  ApplyCameraTile(f.buckets, 0, *f.camera, o.tileShift, o.tileScale);
  if (vps->thread && vps->thread->TestBreak())
    return finish(RENDER_RESULT_USERBREAK);

  const Int bw = f.buckets.GetBucketWidth(), bh = f.buckets.GetBucketHeight();
  const size_t pixels = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  try
  {
    f.colour.assign(pixels * 4, 0.0f);
    if (o.alpha || (!aovList.empty() && external))
      f.alpha.assign(pixels * 4, 0.0f);
    f.line.assign(static_cast<size_t>(o.channels) * static_cast<size_t>(bw), 0.0f);
    if (f.buckets.IsBucketMode())
      f.border.assign(static_cast<size_t>(BorderBufferFloats(bw, bh, o.channels)), 0.0f);
    f.scratch.assign(pixels * 4, 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    // No job exists yet, so releasing the camera is all the cleaning up needed.
    return finish(RENDER_RESULT_FAILED);
  }

  if (vps->vd)
  {
    vps->vd->SetRenderProgress(0, 0);
    vps->vd->GetProgressDisplay().SetBar(0);
  }
  s.lastRefresh = NowMs();

  // The callback holds a plain pointer to the frame. Once the job has been created, the function
  // must not return before the job is removed and has ended.
  OfflineFrame* fp = &f;
  Result<Int64> created = f.renderer->CreateRenderJob(job, s.scene, [fp](Int64 id, Int32 event) {
    OfflineFrame& fr = *fp;
    fr.jobId = id;
    // After a failure further events are ignored, so nothing more is written to the output.
    if (fr.state.GetResult() == RENDER_RESULT_FAILED)
      return;
    // The result is stored before the stop is requested, so the waiting thread finds it when it
    // wakes.
    fr.state.StoreResult(OfflineRenderCallback(fr, event));
    if (!fr.state.running)
      RequestStop(fr);
  });
  if (created.IsError())
  {
    LogMessage(created.GetError().ToString(), LOG_ERROR);
    return finish(RENDER_RESULT_FAILED);
  }
  f.jobId = created.GetValue();
  s.status->MarkStart();

  bool cancelled = false;
  while (s.running && !cancelled)
  {
    (void)s.wake.Wait(0.1);
    if (vps->thread && vps->thread->TestBreak())
    {
      // Aborts the launch in progress, so that a long iteration does not hold up the cancel.
      if (s.renderContext && s.renderContext->GetVlmContext())
        (void)vlmContextAbortRender(s.renderContext->GetVlmContext());
      LogMessage("Cancel signal received.", LOG_INFO);
      // Stored before the job is removed: the end event then reports OK because a stop was
      // requested, and that must not hide the break.
      s.StoreResult(RENDER_RESULT_USERBREAK);
      s.stopRequested = true;
      cancelled = true;
    }
    PublishStatus(f, s.totalIterations == 0 ? RENDER_STATE_PREPARING : RENDER_STATE_RENDERING);
  }

  PublishStatus(f, RENDER_STATE_FINISHING);
  vps->render->SetStatusText(s.status->GetText());
  ConditionRef ended = f.renderer->RemoveRenderJob(f.jobId);
  // The job may still call back until it has ended: the buffers go only after the wait.
  (void)ended->Wait();
  f.colour.clear();

  // Must come before the reset below, since it needs the scene reference this function still
  // holds.
  if (!settings.GetBool(SETTING_NO_KEPT_SCENE, false) && (vps->renderFlags & RENDERFLAG_NO_DOCUMENT_CLONE) && !external)
  {
    if (s.contextManager->GetSceneManager().ReleaseScene(s.scene).IsError())
      s.StoreResult(RENDER_RESULT_FAILED);
  }
  s.scene.reset();
  // The camera is released after the job has ended, because the job description refers to it until
  // then.
  const Int32 result = finish(s.GetResult());
  if (vps->vd)
    vps->vd->GetProgressDisplay().SetBar(0);
  // Milliseconds since the first finished iteration, or since the start of this function if none
  // was finished.
  s.outputBuffer->SetData(1015, Data(static_cast<Int32>(NowMs() - s.renderStart)));
  return result;
}

}  // namespace brevix::glintwork
