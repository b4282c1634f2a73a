// The plug-in's start-up: module initialisation and free, the start, plug-in messages and the end.
#pragma once

#include <hostsim/core.h>

namespace brevix::glintwork
{

Result<void> InitializeMainModule();
void FreeMainModule();
bool StartPlugin();
void EndPlugin();
bool HandlePluginMessage(Int32 id, void* data);

// The plug-in's resource folder: "res" beside the module's library.
Url GetPluginResourceFolder();

// Plug-in messages.
constexpr Int32 MSG_VERSION_QUERY = 0;
constexpr Int32 MSG_RECORD_RESET = 1;
constexpr Int32 MSG_RELEASE_CACHES = 1001;
constexpr Int32 MSG_RELEASE_CACHES_2 = 1001084;
constexpr Int32 MSG_BUILD_MENU = 1001188;

}  // namespace brevix::glintwork
