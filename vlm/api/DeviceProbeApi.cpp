// Device compatibility probes: which devices an engine plug-in accepts, tried one device at a
// time with a short-lived context. The probes are plain users of the public functions (apart from
// looking a plug-in path up in the registry); they record nothing themselves (the calls they make
// are recorded by those exports) and never throw.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Vlm/VelkorLumetra.h>

#include "model/DeviceSlots.h"
#include "plugin/HxPluginManager.h"
#include "tables/AsciiLower.h"
#include "tables/DeviceNameList.h"

namespace {

using VlmTables::AsciiLower;
using vlm::DeviceSlot;
using vlm::DeviceSlotOfIndex;
using vlm::kCpuDeviceIndex;

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) {
      return false;
    }
  }
  return *a == *b;
}

bool MatchesExact(const char* name, VlmTables::DeviceNameList list) {
  for (std::size_t i = 0; i < list.count; ++i) {
    if (EqualIgnoringAsciiCase(name, list.names[i])) {
      return true;
    }
  }
  return false;
}

bool IsListed(const char* name, vlm_int platform) {
  if (MatchesExact(name, VlmTables::ExactDeviceNames())) {
    return true;
  }
  if (platform != VlmTables::kOtherMakerExcludedPlatform && MatchesExact(name, VlmTables::OtherMakerExactDeviceNames())) {
    return true;
  }
  const std::string lowerName = AsciiLower(name);
  const VlmTables::DeviceNameList partial = VlmTables::PartialDeviceNames();
  for (std::size_t i = 0; i < partial.count; ++i) {
    if (lowerName.find(AsciiLower(partial.names[i])) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The id of a plug-in path for the probes. A path that is registered already, by a probe or by
// the client, keeps its id, so that repeated probes do not add a registry entry (and a loaded
// module reference) each time; otherwise the path is registered through vlmRegisterPlugin. A
// failed registration leaves no entry and is tried again next time. The probes look up and
// register one at a time, so that probes running together register a new path once.
vlm_int ProbePluginId(const char* path) {
  if (path == nullptr) {
    return -1;
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const vlm_int known = HxPluginManager::Instance().FindPlugin(path);
  return known >= 0 ? known : vlmRegisterPlugin(path);
}

// Reads the device's name from the probe context; false when either query fails.
bool ReadDeviceName(vlm_context context, vlm_uint nameKey, std::string& name) {
  size_t size = 0;
  if (vlmContextGetInfo(context, nameKey, 0, nullptr, &size) != VLM_SUCCESS) {
    return false;
  }
  // One byte more than asked for, so the text is terminated whatever the answer holds.
  std::vector<char> buffer(size + 1, '\0');
  if (vlmContextGetInfo(context, nameKey, size, buffer.data(), nullptr) != VLM_SUCCESS) {
    return false;
  }
  name = buffer.data();
  return true;
}

// One probe: a context of plug-in 'pluginId' on device 'deviceIndex', its name tested when asked.
VLM_TOOLS_COMPATIBILITY ProbeDevice(vlm_int pluginId, vlm_int deviceIndex, const char* cachePath, bool testNames,
                                    vlm_int platform, vlm_uint extraFlags) {
  if (pluginId < 0) {
    return VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
  }
  DeviceSlot device{};
  if (!DeviceSlotOfIndex(deviceIndex, device)) {
    return VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
  }

  // Debug logging off; the device names are copied onto the context only when they are to be
  // tested, since a context reads them back from the engine at creation only.
  const vlm_context_properties properties[] = {
      VLM_CREATION_PROPERTY_DEBUG_LOGGING, 0, VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, testNames ? 1 : 0, 0};
  vlm_context context = nullptr;
  const vlm_int created =
      vlmCreateContext(VLM_API_VERSION, &pluginId, 1, device.flag | extraFlags, properties, cachePath, &context);
  if (created != VLM_SUCCESS) {
    if (context != nullptr) {
      vlmObjectDelete(context);
    }
    return created == VLM_ERROR_UNSUPPORTED ? VLM_TOOLS_COMPATIBILITY_UNSUPPORTED
                                            : VLM_TOOLS_COMPATIBILITY_CREATION_FAILED;
  }

  if (testNames) {
    std::string name;
    bool readable = false;
    try {
      readable = ReadDeviceName(context, device.nameKey, name);
    } catch (...) {
      readable = false;
    }
    if (!readable) {
      vlmObjectDelete(context);
      return VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
    }
    if (!IsDeviceNameWhitelisted(name.c_str(), platform)) {
      vlmObjectDelete(context);
      return VLM_TOOLS_COMPATIBILITY_NOT_LISTED;
    }
  }
  return vlmObjectDelete(context) == VLM_SUCCESS ? VLM_TOOLS_COMPATIBILITY_OK : VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
}

}  // namespace

extern "C" VLM_API bool IsDeviceNameWhitelisted(const vlm_char* deviceName, vlm_int platform) {
  if (deviceName == nullptr) {
    return false;
  }
  try {
    return IsListed(deviceName, platform);
  } catch (...) {
    return false;
  }
}

extern "C" VLM_API VLM_TOOLS_COMPATIBILITY vlmIsDeviceCompatible(const vlm_char* pluginPath, vlm_int deviceIndex,
                                                                 const vlm_char* cachePath, bool testNames,
                                                                 vlm_int platform, vlm_uint extraFlags) {
  try {
    return ProbeDevice(ProbePluginId(pluginPath), deviceIndex, cachePath, testNames, platform, extraFlags);
  } catch (...) {
    return VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
  }
}

extern "C" VLM_API void vlmAreDevicesCompatible(const vlm_char* pluginPath, const vlm_char* cachePath, bool testNames,
                                                vlm_uint devices, vlm_uint* out_devices, vlm_int platform,
                                                vlm_uint extraFlags) {
  if (out_devices == nullptr) {
    return;
  }
  *out_devices = devices;
  vlm_int pluginId = -1;
  try {
    pluginId = ProbePluginId(pluginPath);
  } catch (...) {
    pluginId = -1;
  }
  for (vlm_int index = 0; index <= kCpuDeviceIndex; ++index) {
    DeviceSlot device{};
    DeviceSlotOfIndex(index, device);
    if ((devices & device.flag) == 0) {
      continue;
    }
    VLM_TOOLS_COMPATIBILITY result = VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
    try {
      result = ProbeDevice(pluginId, index, cachePath, testNames, platform, extraFlags);
    } catch (...) {
      result = VLM_TOOLS_COMPATIBILITY_PROBE_FAILED;
    }
    if (result != VLM_TOOLS_COMPATIBILITY_OK) {
      *out_devices &= ~device.flag;
    }
  }
}
