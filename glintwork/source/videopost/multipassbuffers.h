// The multipass buffers of a final render: the host buffers (kind 111) allocated for the AOVs the
// render settings ask for, the copies of resolved AOVs into them, and the denoiser of the
// intermediate display when the host's denoiser effect is active.
#pragma once

#include "buckets.h"
#include "finalrender.h"

namespace brevix::glintwork
{

// AOV numbers the final render names.
constexpr UInt32 AOV_OPACITY = 1;
constexpr UInt32 AOV_GEOMETRIC_NORMAL = 5;
constexpr UInt32 AOV_SHADING_NORMAL = 6;
constexpr UInt32 AOV_DEPTH_VALUE = 7;
constexpr UInt32 AOV_SHADOW_CATCHER = 10;
constexpr UInt32 AOV_DIFFUSE_ALBEDO = 27;

// Colour AOVs (0, 10, 11, 12, 14, 15, 27) keep their linear values; all others are data.
bool IsColorAov(UInt32 aov);

// The host's own multipass entry of the plug-in and the host's multipass switch.
constexpr Int32 GLINTWORK_MULTIPASS_TYPE = 300001048;

// What a render did to the document's multipass entries, to be put back when it ends.
struct MultipassEntriesBackup
{
  std::weak_ptr<BaseList2D> renderData;  // gone with the render data: nothing to put back then
  bool inserted = false;            // the plug-in's own entry was added for this render
  std::vector<size_t> disabled;     // entries (by position after the insertion) switched off
};

// Builds the multipass list for the document and allocates one host buffer per record. The user's
// multipass entries are switched off and the plug-in's own entry put first only for the render;
// RestoreMultipassEntries puts the document back as it was.
void AllocateGlintworkBuffers(std::vector<MultipassEntry>& aovList, Render* render, BaseDocument* doc,
                              MultipassEntriesBackup& backup);
void RestoreMultipassEntries(MultipassEntriesBackup& backup);

// Copies the records whose first-iteration flag equals the phase (1: first iteration of a pass, 0:
// its end) into their host buffers; 0 or 1 (failure).
Int32 CopyMultipassBuffers(const std::vector<MultipassEntry>& list, Int32 phase, const Bucket& bucket, Int32 bucketWidth,
                           const VideoPostStruct& vps, Renderer& renderer, Int64 jobId, const RenderOptions& options,
                           std::vector<Float32>& scratch);
Int32 CopyAovToHostBuffer(const VideoPostStruct& vps, const MultipassEntry& record, Int32 bucketWidth,
                          std::vector<Float32>& cpuBuffer, const Bucket& bucket, const RenderOptions& options);

// Sets up the denoiser of a progressive render from the host's denoiser effect.
Result<void> SetupDenoiser(RenderOptions& options, OfflineRenderState& state, VideoPostNode* denoiserPost,
                           Float64 width, Float64 height);

}  // namespace brevix::glintwork
