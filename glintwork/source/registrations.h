// The plug-in's registrations with the host that the start makes: the final-frame renderer, the
// volume tag, the function library of volume grids and the preferences page.
#pragma once

#include "volumetag.h"

#include <hostsim/render.h>

namespace brevix::glintwork
{

constexpr Int32 PREFS_PAGE_ID = 1038496;

// The final-frame renderer in the video-post slot: id 1037639, info flags 0x20000008, disk level 3.
class GlintworkPlugin : public VideoPostData
{
};
bool RegisterGlintworkPlugin();

// The preferences page "Lumetra".
class GlintworkPrefs : public PrefsDialogObject
{
public:
  bool _initialized = false;
};
bool RegisterGlintworkPrefs();

}  // namespace brevix::glintwork
