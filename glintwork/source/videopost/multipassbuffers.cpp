/*
 * Connects the renderer's passes with the host's multipass buffers over the course of one render.
 * Allocation builds the pass list, swaps the document's multipass entries for the plug-in's own
 * and stores a host buffer index in each record. While buckets render, each pass is resolved into
 * a shared scratch buffer and written row by row into the buffer with that index. The backup
 * filled at allocation must be restored afterwards to return the document to its earlier state.
 * The denoiser setup adjusts the same options that the copy step reads.
 */
#include "multipassbuffers.h"

#include "../utility.h"

namespace brevix::glintwork
{

namespace
{
constexpr Int32 EDITOR_RENDERING = 1;
constexpr Int32 DENOISER_ON = 1000;
constexpr Int32 DENOISER_ALBEDO_NORMAL = 2002;
constexpr Int32 RS_DENOISER_ALBEDO_KIND = 10030;
constexpr Int32 RS_DENOISER_ALBEDO_BUFFER = 10031;
constexpr Int32 RS_DENOISER_NORMAL_KIND = 10032;
constexpr Int32 RS_DENOISER_NORMAL_BUFFER = 10033;
}  // namespace

// The mask has bits 0, 10, 11, 12, 14, 15 and 27 set, and those are the colour passes. The bound
// is tested first because shifting a 32-bit value by 32 or more is undefined; it also rejects a
// negative AOV, which becomes a huge number once cast to unsigned.
bool IsColorAov(UInt32 aov) { return aov <= 27 && ((0x0800DC01u >> aov) & 1u) != 0; }

void AllocateGlintworkBuffers(std::vector<MultipassEntry>& aovList, Render* render, BaseDocument* doc,
                              MultipassEntriesBackup& backup)
{
  if (!render || !doc || CheckIsRunning(EDITOR_RENDERING))
    return;
  RenderData* rd = doc->GetActiveRenderData();
  VideoPostNode* denoiser = rd ? rd->FindVideoPost(HOST_VIDEOPOST_ID) : nullptr;
  const bool denoiserRequested = denoiser && denoiser->GetData().GetBool(DENOISER_ON);

  // Cleared before the setup, so a failure leaves an empty list and CopyMultipassBuffers then has
  // nothing to do.
  aovList.clear();
  Result<std::vector<MultipassEntry>> list = SetupMultipass(doc);
  if (list.IsError())
    return;
  aovList = std::move(list.GetValue());

  BaseContainer settings = render->GetRenderData();
  // Without passes, an enabled denoiser alone still keeps multipass on. Past this block rd is
  // never null.
  if ((aovList.empty() && !denoiserRequested) || !rd)
  {
    settings.SetBool(RENDERSETTING_MULTIPASS, false);
    render->SetRenderData(settings);
    return;
  }
  // The user's entries are off and the plug-in's own entry is first for this render only; the
  // document gets them back when the render ends.
  RestoreMultipassEntries(backup);
  // Recorded only after the previous backup has been restored. Otherwise a second allocation would
  // find the user's entries already disabled and forget that they had been on.
  backup.renderData = rd->weak_from_this();
  std::vector<brevix::MultipassEntry>& entries = rd->GetMultipasses();
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].disabled)
    {
      entries[i].disabled = true;
      // The plug-in's entry is inserted at the front afterwards and moves each entry up by one, so
      // the later position is stored: entries 0 and 2 are kept as 1 and 3. Entries that were
      // already off are not recorded and stay off.
      backup.disabled.push_back(i + 1);
    }
  brevix::MultipassEntry own;
  own.type = GLINTWORK_MULTIPASS_TYPE;
  own.data.SetInt32(1000, 12);
  rd->InsertMultipassFirst(own);
  backup.inserted = true;

  settings.SetBool(RENDERSETTING_MULTIPASS, true);
  const bool guides = denoiser && denoiser->GetData().GetBool(DENOISER_ALBEDO_NORMAL);
  for (MultipassEntry& record : aovList)
  {
    record.index = render->AllocateBuffer(record.name, 32, !record.unused);
    // The denoiser reads its albedo and normal guides from multipass buffers, so it can be told
    // their index only once the buffer has been allocated.
    if (guides && record.aov == static_cast<Int32>(AOV_DIFFUSE_ALBEDO))
    {
      settings.SetInt32(RS_DENOISER_ALBEDO_KIND, VPBUFFER_MULTIPASS);
      settings.SetInt32(RS_DENOISER_ALBEDO_BUFFER, record.index);
    }
    if (guides && record.aov == static_cast<Int32>(AOV_SHADING_NORMAL))
    {
      settings.SetInt32(RS_DENOISER_NORMAL_KIND, VPBUFFER_MULTIPASS);
      settings.SetInt32(RS_DENOISER_NORMAL_BUFFER, record.index);
    }
  }
  render->SetRenderData(settings);
}

// Can be called repeatedly: the backup is reset at the end, and an empty one locks to null and
// returns early.
void RestoreMultipassEntries(MultipassEntriesBackup& backup)
{
  const std::shared_ptr<BaseList2D> owner = backup.renderData.lock();
  auto* rd = dynamic_cast<RenderData*>(owner.get());
  if (!rd)
  {
    backup = MultipassEntriesBackup();
    return;
  }
  std::vector<brevix::MultipassEntry>& entries = rd->GetMultipasses();
  // The flags go back before the plug-in's entry is erased, since the stored positions count that
  // entry. Erasing first would re-enable the wrong entries.
  for (size_t i : backup.disabled)
    if (i < entries.size())
      entries[i].disabled = false;
  // The type is checked so that a user's entry that has meanwhile moved to the front is not
  // deleted.
  if (backup.inserted && !entries.empty() && entries.front().type == GLINTWORK_MULTIPASS_TYPE)
    entries.erase(entries.begin());
  backup = MultipassEntriesBackup();
}

Int32 CopyMultipassBuffers(const std::vector<MultipassEntry>& list, Int32 phase, const Bucket& bucket, Int32 bucketWidth,
                           const VideoPostStruct& vps, Renderer& renderer, Int64 jobId, const RenderOptions& options,
                           std::vector<Float32>& scratch)
{
  if (!(vps.renderFlags & RENDERFLAG_EXTERNAL) || list.empty())
    return 0;
  for (const MultipassEntry& record : list)
  {
    // Records with noResolve set belong to phase 1 and the others to phase 0, so both phases are
    // needed to copy the whole list.
    if (static_cast<Int32>(record.noResolve) != phase)
      continue;
    if (record.aov == static_cast<Int32>(AOV_SHADOW_CATCHER) && record.parameterId == -1 && options.hasShadowCatcher)
      continue;
    // The scratch buffer is reused for each record and must already hold four floats per pixel of
    // the frame buffer, as a smaller one is refused and ends the copy with 1.
    if (GetResolvedCPUFramebuffer(renderer, jobId, scratch, static_cast<UInt32>(record.aov)).IsError())
      return 1;
    if (CopyAovToHostBuffer(vps, record, bucketWidth, scratch, bucket, options) != 0)
      return 1;
  }
  return 0;
}

Int32 CopyAovToHostBuffer(const VideoPostStruct& vps, const MultipassEntry& record, Int32 bucketWidth,
                          std::vector<Float32>& cpuBuffer, const Bucket& bucket, const RenderOptions& options)
{
  VPBuffer* buffer = vps.render ? vps.render->GetBuffer(VPBUFFER_MULTIPASS, record.index) : nullptr;
  if (!buffer)
    return 1;
  const Int32 channels = static_cast<Int32>(buffer->GetInfo(VPGETINFO_CPP));
  if (channels < 3)
    return 1;
  std::vector<Float32> row;
  try
  {
    row.assign(static_cast<size_t>(bucket.width) * static_cast<size_t>(channels), 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    return 1;
  }
  // Derives the row count from the buffer size: 8192 floats at a width of 64 give 8192 / 4 / 64 =
  // 32 rows. The lower bound of 1 prevents a division by zero.
  const Int64 bucketHeight = static_cast<Int64>(cpuBuffer.size() / 4) / std::max<Int64>(bucketWidth, 1);
  const bool colour = IsColorAov(static_cast<UInt32>(record.aov));
  Int32 conversion = COLORSPACE_NONE;
  if (options.colorProfile == 1 && !options.linearWorkflow)
    conversion = COLORSPACE_LINEAR_TO_SRGB;
  else if (options.colorProfile == 0 && options.linearWorkflow)
    conversion = COLORSPACE_SRGB_TO_LINEAR;
  for (Int64 i = 0; i < bucket.height; ++i)
  {
    const Int32 y = static_cast<Int32>(bucket.y + i);
    // The row is read before it is written because only three channels are replaced. Any further
    // channel, such as alpha, keeps the host's value.
    if (buffer->GetLine(static_cast<Int32>(bucket.x), y, static_cast<Int32>(bucket.width), row.data(),
                        static_cast<Int>(row.size()))
          .IsError())
      return 1;
    for (Int64 j = 0; j < bucket.width; ++j)
    {
      // The stride is bucketWidth, not the bucket's own width, which may be smaller. At a stride
      // of 64, pixel j = 3 in row i = 2 starts at (3 + 128) * 4 = 524.
      const size_t p = static_cast<size_t>(j + i * bucketWidth) * 4;
      Float32 c[3] = {cpuBuffer[p], cpuBuffer[p + 1], cpuBuffer[p + 2]};
      // Colour passes skip the conversion and may be firefly filtered; other passes are converted
      // but not filtered, unless linearOutput sends them the first way too. The filter also writes
      // into cpuBuffer, so later pixels see replaced neighbours.
      if (colour || options.linearOutput)
      {
        if (options.fireflyFilter)
          (void)ApplyFireflyFilter(cpuBuffer, bucketWidth, bucketHeight, j, i, options.fireflyThreshold, c);
      }
      else if (conversion != COLORSPACE_NONE)
      {
        const Vec3 d = TransformColor(Vec3{{c[0], c[1], c[2]}}, conversion);
        for (int k = 0; k < 3; ++k)
          c[k] = static_cast<Float32>(d[k]);
      }
      std::copy(c, c + 3, row.begin() + static_cast<std::ptrdiff_t>(j * channels));
    }
    if (buffer->SetLine(static_cast<Int32>(bucket.x), y, static_cast<Int32>(bucket.width), row.data(),
                        static_cast<Int>(row.size()))
          .IsError())
      return 1;
  }
  return 0;
}

Result<void> SetupDenoiser(RenderOptions& options, OfflineRenderState& state, VideoPostNode* denoiserPost,
                           Float64 width, Float64 height)
{
  if (!denoiserPost || denoiserPost->GetBit(VIDEOPOST_BIT_DISABLED))
  {
    state.denoise = false;
    return OK();
  }
  state.denoise = true;
  try
  {
    state.denoiser = std::make_unique<FilterDenoiserManager>();
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // The manager has to be initialised with the frame size before it takes parameters.
  Result<void> r = state.denoiser->Init(Id(renderfilter::CONTEXT_CLASS), width, height);
  if (r.IsError())
    return r;
  r = state.denoiser->SetParameter(Id(renderfilter::PARAMETER_HDR), Data(true));
  if (r.IsError())
    return r;
  // Turns off the firefly filter chosen in the settings, so the options must be filled before this
  // call. CopyAovToHostBuffer then copies colour passes unfiltered.
  options.fireflyFilter = false;
  options.denoiseWithAlbedoNormal = denoiserPost->GetData().GetBool(DENOISER_ALBEDO_NORMAL);
  return OK();
}

}  // namespace brevix::glintwork
