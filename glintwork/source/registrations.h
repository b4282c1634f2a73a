// The plug-in's registrations with the host that the start makes: the final-frame renderer, the
// volume tag, the function library of volume grids and the preferences page.
#pragma once

#include <hostsim/render.h>

namespace brevix::glintwork
{

constexpr Int32 VOLUME_TAG_ID = 1050995;
constexpr Int32 VOLUME_GRID_LIBRARY_ID = 1050997;
constexpr Int32 PREFS_PAGE_ID = 1038496;

// The final-frame renderer in the video-post slot: id 1037639, info flags 0x20000008, disk level 3.
class GlintworkPlugin : public VideoPostData
{
};
bool RegisterGlintworkPlugin();

// The volume tag: info flags 9, disk level 1.
class VolumeTag : public TagData
{
};
bool RegisterVolumeTag();

// The function library of volume grids: an 8-byte header and three functions.
struct VolumeGridLibrary
{
  Int64 header = 0;
  void* (*getGrid)(BaseTag* tag, Int32 channel) = nullptr;
  void* (*getActiveGrid)(BaseTag* tag) = nullptr;
  Int32 (*getGridCount)(BaseTag* tag) = nullptr;
};
static_assert(sizeof(VolumeGridLibrary) == 32, "library record");
bool RegisterVolumeGridLibrary();

// The preferences page "Lumetra".
class GlintworkPrefs : public PrefsDialogObject
{
public:
  bool _initialized = false;
};
bool RegisterGlintworkPrefs();

}  // namespace brevix::glintwork
