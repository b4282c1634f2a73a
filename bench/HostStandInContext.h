// The host plug-in's benchmarks run on the host stand-in (without its interface, on a clock the
// benchmark moves) and on a CPU context of the library's fake engine plug-in.
#pragma once

#include <Vlm/VelkorLumetra.h>

#include <hostsim/testing.h>

// Starts the host stand-in and gives a CPU context of the fake engine plug-in; null when the
// plug-in cannot be registered or the context made (the host is started all the same).
inline vlm_context StartHostWithFakeEngineContext()
{
  hostsim::HostOptions options;
  options.forbidGui = true;
  options.manualClock = true;
  hostsim::StartHost(options);
  const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  vlm_context ctx = nullptr;
  if (pluginId < 0 ||
      vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &ctx) != VLM_SUCCESS)
    return nullptr;
  return ctx;
}
