#include "tables/DeviceNameList.h"

namespace VlmTables {
namespace {
constexpr const char* kExact[] = {
    "Quorvane Solvane Pro Duo",
    "Solvane Pro Duo",
};

constexpr const char* kOtherMakerExact[] = {
    "Tessaline Veyra GX 870M",  // mobile gaming
    "Tessaline Corvid K5200",  "Tessaline Corvid K6000", "Tessaline Corvid M6000",
    "Tessaline Corvid P5000",  "Tessaline Corvid P6000",
};

constexpr const char* kPartial[] = {
    // Workstation models.
    "Solvane Pro W4100",
    "Solvane Pro W5100",
    "Solvane Pro W7100",
    "Solvane Pro W8100",
    "Solvane Pro W9100",
    "Solvane(TM) Pro W9100",
    "Solvane Pro WX 4100",
    "Solvane Pro WX 5100",
    "Solvane Pro WX 7100",
    "Solvane(TM) Pro WX 7100",
    "Solvane Pro WX 8200",
    "Solvane Pro WX 9100",
    "Solvane(TM) Pro WX 9100",
    "Solvane Pro SSG",
    "Solvane Pro Vela 56",
    "Solvane Pro Vela 64",
    "Solvane Pro W5500",
    "Solvane Pro W5700",
    "Solvane(TM) Pro W5700",
    "Solvane Pro W6600",
    "Solvane Pro W6800",
    "Solvane(TM) Pro W6800",
    // Server models.
    "Helion HS 310",
    "Helion HS 320",
    "Helion HS 340",
    "Helion(TM) HS 340",
    "Helion HS 360",
    "Helion HS 380",
    "Helion(TM) HS 380",
    "Quorvane Stratum S7150",
    "Quorvane Stratum S9150",
    // Consumer families.
    "Kestra Vela",
    "Kestra(TM) Vela",
    "Kestra Nova",
    "Kestra(TM) Nova",
    "Kestra Arden",
    "Kestra Mirel",
    "Kestra(TM) Mirel",
    "Kestra Fury",
    "Kestra Nano",
    // Professional families.
    "Solvane Pro Vela",
    "Solvane(TM) Pro Vela",
    "Solvane Pro Nova",
    "Solvane(TM) Pro Nova",
    "Solvane Pro Arden",
    "Solvane Pro Mirel",
    // Mobile workstation models.
    "Solvane Pro M4170",
    "Solvane Pro M5170",
    "Solvane Pro M6100",
    "Solvane(TM) Pro M6100",
    "Solvane Pro WM 3200",
    "Solvane Pro WM 4200",
    "Solvane(TM) Pro WM 4200",
    "Solvane Pro WM 5200",
    "Solvane Pro WM 7200",
};

static_assert(sizeof(kExact) / sizeof(kExact[0]) == 2, "two exact names");
static_assert(sizeof(kOtherMakerExact) / sizeof(kOtherMakerExact[0]) == 6, "six names of the other maker");
static_assert(sizeof(kPartial) / sizeof(kPartial[0]) == 55, "fifty-five partial names");

template <std::size_t N>
DeviceNameList ListOf(const char* const (&names)[N]) {
  return DeviceNameList{names, N};
}
}  // namespace

DeviceNameList ExactDeviceNames() { return ListOf(kExact); }
DeviceNameList OtherMakerExactDeviceNames() { return ListOf(kOtherMakerExact); }
DeviceNameList PartialDeviceNames() { return ListOf(kPartial); }
}  // namespace VlmTables
