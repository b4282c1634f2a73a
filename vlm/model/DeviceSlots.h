#pragma once

// The devices a context can be created on and the context keys that describe them: GPU 0 to 15
// (device indices 0 to 15) and the CPU (device index 16). A device has a creation flag, a name
// key and, for a GPU, a driver-version key.

#include <cstdint>

#include <Vlm/VelkorLumetra.h>

namespace vlm {

constexpr std::int32_t kCpuDeviceIndex = 16;

constexpr std::uint32_t kFirstGpuNameKey = 295;    // "gpu0name"
constexpr std::uint32_t kCpuNameKey = 311;         // "cpuname"
constexpr std::uint32_t kFirstGpuDriverKey = 349;  // "gpu0driver"

struct DeviceSlot {
  vlm_uint flag;            // the creation flag that enables the device
  std::uint32_t nameKey;    // the context key of its name
  std::uint32_t driverKey;  // the context key of its driver version; 0: none (the CPU)
};

// The slot of a device index; false for an index outside 0 to kCpuDeviceIndex.
constexpr bool DeviceSlotOfIndex(std::int32_t index, DeviceSlot& slot) {
  if (index >= 0 && index < kCpuDeviceIndex) {
    const auto gpu = static_cast<std::uint32_t>(index);
    slot = DeviceSlot{static_cast<vlm_uint>(VLM_CREATION_FLAGS_ENABLE_GPU0) << gpu, kFirstGpuNameKey + gpu,
                      kFirstGpuDriverKey + gpu};
    return true;
  }
  if (index == kCpuDeviceIndex) {
    slot = DeviceSlot{static_cast<vlm_uint>(VLM_CREATION_FLAGS_ENABLE_CPU), kCpuNameKey, 0};
    return true;
  }
  return false;
}

// True for the name keys of the devices: "gpu0name" to "gpu15name" and "cpuname".
constexpr bool IsDeviceNameKey(std::uint32_t key) { return key >= kFirstGpuNameKey && key <= kCpuNameKey; }

}  // namespace vlm
