// The device names the device probes accept: product data, kept here as plain tables.
#pragma once

#include <cstddef>

namespace VlmTables {
// A list of device names in the order it is searched.
struct DeviceNameList {
  const char* const* names;
  std::size_t count;
};

// Names a device must equal (ASCII letters compared without regard to case): the engine maker's
// dual-GPU workstation card, with and without the maker's name.
DeviceNameList ExactDeviceNames();
// Further exact names, of another maker's cards (one mobile gaming model, five workstation
// models); left out when the platform selector is kOtherMakerExcludedPlatform.
DeviceNameList OtherMakerExactDeviceNames();
// Names a device name must contain (ASCII letters compared without regard to case): the engine
// maker's models and families, several written with and without a trademark mark.
DeviceNameList PartialDeviceNames();

// The platform selector that leaves the other maker's names out.
constexpr int kOtherMakerExcludedPlatform = 2;
}  // namespace VlmTables
