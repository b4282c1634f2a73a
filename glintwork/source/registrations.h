// The plug-in's registrations with the host that the start makes: the final-frame renderer, the
// volume tag, the function library of volume grids and the preferences page.
#pragma once

#include "core/multipass.h"
#include "videopost/multipassbuffers.h"
#include "objects/volumetag.h"

#include <hostsim/render.h>

#include <memory>
#include <vector>

namespace brevix::glintwork
{

constexpr Int32 PREFS_PAGE_ID = 1038496;

class Scene;

// The final-frame renderer in the video-post slot: id 1037639, info flags 0x20000008, disk level 3.
// Its settings hold a value for final renders (even id) and one for the viewport (odd id).
class GlintworkPlugin : public VideoPostData
{
public:
  ~GlintworkPlugin() override;
  bool Init(VideoPostNode* node) override;
  void Free(VideoPostNode* node) override;
  bool Read(VideoPostNode* node, Int32 diskLevel) override;
  bool GetDDescription(VideoPostNode* node, Description* description, Int32& flags) override;
  bool SetDParameter(VideoPostNode* node, Int32 id, const Data& value, Int32& flags) override;
  bool GetDEnabling(VideoPostNode* node, Int32 id) override;
  void AllocateBuffers(VideoPostNode* node, Render* render, BaseDocument* doc) override;
  Int32 GetRenderInfo(VideoPostNode* node) override;
  Int32 Execute(VideoPostNode* node, VideoPostStruct* vps) override;
  bool RenderEngineCheck(VideoPostNode* node, Int32 feature) override;
  bool GetFilterInfo(VideoPostNode* node, void* record) override;

  bool IsDeviceSelectionTouched() const { return _deviceSelectionTouched; }
  const std::vector<MultipassEntry>& GetAovList() const { return _aovList; }
  const std::shared_ptr<Scene>& GetKeptScene() const { return _keptScene; }

private:
  bool _deviceSelectionTouched = false;
  std::vector<MultipassEntry> _aovList;
  std::shared_ptr<Scene> _keptScene;
  MultipassEntriesBackup _multipassBackup;
};

// The filter-info record the plug-in fills for the host.
struct GlintworkFilterInfo
{
  Int32 first = 0;
  bool second = false;
  bool third = false;
  Int64 fourth = 0;
  Int32 fifth = 0;
};
bool RegisterGlintworkPlugin();

// The preferences page "Lumetra" (see prefs.h).
bool RegisterGlintworkPrefs();

}  // namespace brevix::glintwork
