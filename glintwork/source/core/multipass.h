// The AOVs a final-frame render produces besides the colour image, from the multipass choices of
// the plug-in's render settings, with the denoiser's inputs added when the host's denoiser effect
// asks for them.
#pragma once

#include <hostsim/document.h>

#include <vector>

namespace brevix::glintwork
{

struct MultipassEntry
{
  String name;             // the channel's name
  Int32 index = -1;        // the host channel's index, once made
  Int32 parameterId = 0;   // the render setting that enabled the entry
  Int32 aov = 0;           // the library's AOV
  bool noResolve = false;  // taken raw, without a resolved frame buffer
  bool unused = false;     // a denoiser input the user did not choose
};

// The list in the order of the settings table; never the colour AOV. Fails without the plug-in's
// render settings in the document.
Result<std::vector<MultipassEntry>> SetupMultipass(BaseDocument* doc);

}  // namespace brevix::glintwork
