// The plug-in's preferences page: which devices render final and viewport images, the out-of-core
// cache folder, and kernel-cache maintenance (compile now or cancel, delete the cache). The values
// live in the plug-in's preferences container, which the context manager reads.
#pragma once

#include <hostsim/render.h>

namespace brevix::glintwork
{

enum GlintworkPrefsId : Int32
{
  PREFS_GPU_FINAL = 1000,     // + k: GPU k renders final images
  PREFS_GPU_VIEWPORT = 1050,  // + k: GPU k renders the viewport
  PREFS_CPU_FINAL = 1100,
  PREFS_CPU_VIEWPORT = 1101,
  PREFS_STATIC_HEADER_FINAL = 1200,
  PREFS_STATIC_HEADER_VIEWPORT = 1201,
  PREFS_STATIC_NOTICE = 1202,  // + 2k and + 2k + 1: the notice texts of GPU k
  PREFS_VENDOR_NOTICE = 1251,
  PREFS_DEVICE_OPTION = 2002,
  PREFS_CUSTOM_OOC = 2003,
  PREFS_OOC_FOLDER = 2004,
  PREFS_GROUP_FINAL = 2000,
  PREFS_GROUP_VIEWPORT = 2001,
  PREFS_MANAGER_READ = 3000,
  PREFS_DEVICE_NAME = 4000,  // + k
  PREFS_CPU_INDEX = 4050,
  PREFS_COMPILE_BUTTON = 5000,
  PREFS_CLEAN_BUTTON = 5001,
};

class GlintworkPrefs : public PrefsDialogObject
{
public:
  bool InitValues(BaseContainer& prefs) override;
  bool GetDDescription(Description* description, Int32& flags) override;
  bool GetDParameter(const BaseContainer& prefs, Int32 id, Data& value) override;
  bool SetDParameter(BaseContainer& prefs, Int32 id, const Data& value) override;
  bool GetDEnabling(const BaseContainer& prefs, Int32 id) override;
  bool Command(BaseContainer& prefs, Int32 id) override;

  bool IsTouched() const { return _prefsTouched; }

private:
  bool _prefsTouched = false;
};

// Writes the default of a preference when the container holds none yet (devices: their records'
// flags and names, 1251 on, 2002 off, the CPU's index); other ids below 4000 or above 4049 are
// accepted without a value.
void InitGlintworkPrefsValue(BaseContainer& prefs, Int32 id);

}  // namespace brevix::glintwork
