#include "model/ReadOnlyKeys.h"

#include "model/DeviceSlots.h"

namespace vlm {

bool IsReadOnlyContextParameter(uint32_t key) {
  switch (key) {
    case 293:  // stacksize
    case 318:  // cputhreadlimit
    case 319:  // lasterror
    case 334:  // vlm_api_version
    case 335:  // vlm_api_version_minor
    case 344:  // samplertype
      return true;
    default:
      return IsDeviceNameKey(key);  // gpu0name .. gpu15name, cpuname
  }
}

}  // namespace vlm
