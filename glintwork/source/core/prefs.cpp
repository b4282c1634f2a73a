/*
 * Answers the host's calls for the settings page from the plug-in's own container and passes ids
 * it does not handle on to the base class. A change follows one path: fetch the container into a
 * local, edit it, hand it back with SetPreferencesContainer. GetDDescription builds the device
 * rows from GetDevices, and the parameter and enabling methods check row ids against a newly
 * fetched list. Defaults go through SetDefault, which fills gaps and leaves stored values alone.
 */
#include "prefs.h"

#include "contextmanager.h"

#include <hostsim/files.h>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 STRING_DEVICES_HEADER = 10042;
constexpr Int32 DESCRIPTION_FLAG_15 = 15;
constexpr Int32 DESCFLAGS_LOADED = 2;
constexpr Int32 DESCFLAGS_NEEDDEFAULTS = 0x20;

std::atomic<bool> s_defaultsRegistered{false};

// The GPU records (the CPU record, the last one, left out).
size_t GpuCount(const DeviceList& devices) { return devices.empty() ? 0 : devices.size() - 1; }

// With three records GpuCount is 2, so base 1000 accepts 1000 and 1001, while 1002 would be the
// CPU record. The lower bound is tested first, which keeps the difference from being negative when
// it is cast to size_t.
bool IsGpuId(Int32 id, Int32 base, const DeviceList& devices)
{
  return id >= base && id < base + 50 && static_cast<size_t>(id - base) < GpuCount(devices);
}

// Tries the three types in turn, so a switch may arrive as a Bool or as an integer, where anything
// but 0 is true. A value that none of the three reads yields counts as false.
bool AsBool(const Data& value)
{
  if (Result<Bool> b = value.Get<Bool>())
    return b.GetValue();
  if (Result<Int32> i = value.Get<Int32>())
    return i.GetValue() != 0;
  if (Result<Int64> i = value.Get<Int64>())
    return i.GetValue() != 0;
  return false;
}

// Tests whether a value is present, not whether it is true, so a stored false survives.
void SetDefault(BaseContainer& prefs, Int32 id, Data value)
{
  if (!prefs.GetDataPointer(id))
    prefs.SetData(id, std::move(value));
}

// Registers the defaults of the page's device rows and options.
void RegisterDefaults(BaseContainer& prefs, const DeviceList& devices)
{
  InitGlintworkPrefsValue(prefs, PREFS_VENDOR_NOTICE);
  InitGlintworkPrefsValue(prefs, PREFS_DEVICE_OPTION);
  for (size_t k = 0; k < GpuCount(devices); ++k)
    for (Int32 base : {PREFS_GPU_FINAL, PREFS_GPU_VIEWPORT, PREFS_DEVICE_NAME})
      InitGlintworkPrefsValue(prefs, base + static_cast<Int32>(k));
  // The CPU switches are written here directly because InitGlintworkPrefsValue has no branch for
  // 1100 and 1101. The check also guards back(), which must not be called on an empty list.
  if (!devices.empty())
  {
    SetDefault(prefs, PREFS_CPU_FINAL, Data(Bool(devices.back().useOffline)));
    SetDefault(prefs, PREFS_CPU_VIEWPORT, Data(Bool(devices.back().usePreview)));
  }
  // Stores the position of the last record: 2 for three records, and -1 for none, since the size
  // is cast to a signed type before the subtraction.
  InitGlintworkPrefsValue(prefs, PREFS_CPU_INDEX);
}
}  // namespace

void InitGlintworkPrefsValue(BaseContainer& prefs, Int32 id)
{
  const DeviceList devices = GetDevices();
  if (id >= PREFS_GPU_FINAL && id < PREFS_GPU_VIEWPORT)
  {
    if (IsGpuId(id, PREFS_GPU_FINAL, devices))
      SetDefault(prefs, id, Data(Bool(devices[static_cast<size_t>(id - PREFS_GPU_FINAL)].useOffline)));
  }
  else if (id >= PREFS_GPU_VIEWPORT && id < PREFS_CPU_FINAL)
  {
    if (IsGpuId(id, PREFS_GPU_VIEWPORT, devices))
      SetDefault(prefs, id, Data(Bool(devices[static_cast<size_t>(id - PREFS_GPU_VIEWPORT)].usePreview)));
  }
  else if (id == PREFS_VENDOR_NOTICE)
    SetDefault(prefs, id, Data(Bool(true)));
  else if (id == PREFS_DEVICE_OPTION)
    SetDefault(prefs, id, Data(Bool(false)));
  else if (id == PREFS_CPU_INDEX)
    SetDefault(prefs, id, Data(static_cast<Int32>(devices.size()) - 1));
  else if (id >= PREFS_DEVICE_NAME && id < PREFS_CPU_INDEX)
  {
    // The bound is the full record count, not GpuCount, so the CPU record's name can be asked for
    // too; RegisterDefaults asks only for those of the GPUs.
    if (static_cast<size_t>(id - PREFS_DEVICE_NAME) < devices.size())
      SetDefault(prefs, id, Data(devices[static_cast<size_t>(id - PREFS_DEVICE_NAME)].name));
  }
}

// The host hands the page its world container; the values live in the plug-in's preferences
// container, which the context manager reads.
bool GlintworkPrefs::InitValues(BaseContainer& prefs)
{
  (void)prefs;
  BaseContainer own = GetPreferencesContainer();
  // Once this has run, GPU 0 has a value for both targets, so the later defaults taken from the
  // device records leave these two ids as they are.
  SetDefault(own, PREFS_GPU_FINAL, Data(Int32{1}));
  SetDefault(own, PREFS_GPU_VIEWPORT, Data(Int32{1}));
  SetDefault(own, PREFS_CUSTOM_OOC, Data(Int32{0}));
  SetDefault(own, PREFS_OOC_FOLDER, Data(GetFolder(FolderKind::PREFERENCES).Append("ooc")));
  // Set on every call, unlike the defaults above, so a value kept from before is overwritten.
  own.SetData(PREFS_MANAGER_READ, Data(Bool(false)));
  SetPreferencesContainer(own);
  return true;
}

bool GlintworkPrefs::GetDDescription(Description* description, Int32& flags)
{
  if (!description || !description->LoadDescription("PrefsGlintwork"))
    return false;
  Description::ElementSettings option;
  option.id = PREFS_DEVICE_OPTION;
  option.attributes.SetData(DESCRIPTION_FLAG_15, Data(Bool(true)));
  (void)description->SetParameter(option);
  const DeviceList devices = GetDevices();
  // Leaves before the exchange below, so a call made while no device is known does not use up the
  // one-time registration.
  if (devices.empty())
    return false;
  BaseContainer prefs = GetPreferencesContainer();
  // The first call that gets here registers the defaults; later ones do so only when the host sets
  // the 0x20 flag. Repeating it is harmless to the user's choices, as it only adds what is absent,
  // such as rows for a GPU that has appeared since.
  if (!s_defaultsRegistered.exchange(true) || (flags & DESCFLAGS_NEEDDEFAULTS))
  {
    RegisterDefaults(prefs, devices);
    SetPreferencesContainer(prefs);
  }
  const String header = LoadResourceString(STRING_DEVICES_HEADER);
  description->AddElement({PREFS_STATIC_HEADER_FINAL, PREFS_GROUP_FINAL, 1, header});
  description->AddElement({PREFS_STATIC_HEADER_VIEWPORT, PREFS_GROUP_VIEWPORT, 1, header});
  // The device records carry no vendor flag, so no device gets the vendor notice (string 10002).
  for (size_t k = 0; k < GpuCount(devices); ++k)
  {
    const Int32 i = static_cast<Int32>(k);
    description->AddElement({PREFS_GPU_FINAL + i, PREFS_GROUP_FINAL, 2, devices[k].name});
    description->AddElement({PREFS_GPU_VIEWPORT + i, PREFS_GROUP_VIEWPORT, 2, devices[k].name});
    // Each GPU takes two neighbouring ids, one per group: GPU 1 gets 1204 in the viewport group
    // and 1205 in the final group.
    description->AddElement({PREFS_STATIC_NOTICE + 2 * i, PREFS_GROUP_VIEWPORT, 1, String()});
    description->AddElement({PREFS_STATIC_NOTICE + 2 * i + 1, PREFS_GROUP_FINAL, 1, String()});
  }
  flags |= DESCFLAGS_LOADED;
  return true;
}

bool GlintworkPrefs::GetDParameter(const BaseContainer& prefs, Int32 id, Data& value)
{
  (void)prefs;
  const BaseContainer own = GetPreferencesContainer();
  const DeviceList devices = GetDevices();
  // These ids succeed even when nothing is stored yet, and then read as false.
  if (id == PREFS_CPU_FINAL || id == PREFS_CPU_VIEWPORT || id == PREFS_VENDOR_NOTICE || id == PREFS_DEVICE_OPTION ||
      id == PREFS_CUSTOM_OOC || IsGpuId(id, PREFS_GPU_FINAL, devices) || IsGpuId(id, PREFS_GPU_VIEWPORT, devices))
  {
    value = Data(Bool(own.GetBool(id, false)));
    return true;
  }
  if (id == PREFS_OOC_FOLDER)
  {
    const Data* folder = own.GetDataPointer(id);
    value = folder ? *folder : Data(Url());
    return true;
  }
  return PrefsDialogObject::GetDParameter(prefs, id, value);
}

bool GlintworkPrefs::SetDParameter(BaseContainer& prefs, Int32 id, const Data& value)
{
  const DeviceList devices = GetDevices();
  const bool device = id == PREFS_CPU_FINAL || id == PREFS_CPU_VIEWPORT || IsGpuId(id, PREFS_GPU_FINAL, devices) ||
                      IsGpuId(id, PREFS_GPU_VIEWPORT, devices);
  if (!device && id != PREFS_VENDOR_NOTICE && id != PREFS_DEVICE_OPTION && id != PREFS_CUSTOM_OOC &&
      id != PREFS_OOC_FOLDER)
    return PrefsDialogObject::SetDParameter(prefs, id, value);
  BaseContainer own = GetPreferencesContainer();
  // Everything but the folder is normalised to Bool, the type GetDParameter hands back, so an
  // Int32 of 5 is stored as true.
  own.SetData(id, id == PREFS_OOC_FOLDER ? value : Data(Bool(AsBool(value))));
  SetPreferencesContainer(own);
  // The out-of-core switch and folder do not mark the page as touched.
  if (device || id == PREFS_VENDOR_NOTICE || id == PREFS_DEVICE_OPTION)
    _prefsTouched = true;
  if (id == PREFS_DEVICE_OPTION)
  {
    // Comes after the container is written back, because the context manager reads its values from
    // there. A false return from here on therefore means the manager or its device list failed,
    // while the new value stays stored.
    Result<ContextManagerRef> manager = GetContextManager(true);
    if (!manager || !manager.GetValue()->GetDeviceList(true))
      return false;
    manager.GetValue()->ResetKernelCheck();
    (void)manager.GetValue()->StartKernelCompilation(false);
  }
  return true;
}

bool GlintworkPrefs::GetDEnabling(const BaseContainer& prefs, Int32 id)
{
  (void)prefs;
  const BaseContainer own = GetPreferencesContainer();
  const DeviceList devices = GetDevices();
  // Choosing the CPU for a target disables that target's GPU rows only; the other target's rows
  // depend on their own switch.
  if (IsGpuId(id, PREFS_GPU_FINAL, devices))
    return !own.GetBool(PREFS_CPU_FINAL, false);
  if (IsGpuId(id, PREFS_GPU_VIEWPORT, devices))
    return !own.GetBool(PREFS_CPU_VIEWPORT, false);
  if (id == PREFS_DEVICE_OPTION || id == PREFS_CLEAN_BUTTON)
  {
    // Without a manager nothing can be compiling, so both controls stay enabled. The compile
    // button is not in this test because Command uses it to cancel a running compilation.
    Result<ContextManagerRef> manager = GetContextManager(false);
    return !manager || !manager.GetValue()->IsCompilingKernels();
  }
  if (id == PREFS_OOC_FOLDER)
    return own.GetBool(PREFS_CUSTOM_OOC, false);
  return true;
}

bool GlintworkPrefs::Command(BaseContainer& prefs, Int32 id)
{
  if (id == PREFS_COMPILE_BUTTON || id == PREFS_CLEAN_BUTTON)
  {
    // If no manager can be had, neither button does anything here, but the base class still
    // receives the command.
    Result<ContextManagerRef> manager = GetContextManager(true);
    if (manager)
    {
      ContextManager& m = *manager.GetValue();
      if (id == PREFS_COMPILE_BUTTON)
      {
        if (m.IsCompilingKernels())
          m.CancelKernelCompilation();
        else
          (void)m.StartKernelCompilation(true);
      }
      else
      {
        m.CleanKernelCache(true);
        BaseContainer own = GetPreferencesContainer();
        // The two hashes and the prompt flag are changed in one write, right after the kernel
        // cache is cleaned.
        own.SetData(PREF_KERNEL_HASH, Data(Int32{0}));
        own.SetData(PREF_DEVICE_HASH, Data(Int32{0}));
        own.SetData(PREF_COMPILE_PROMPT, Data(Int32{1}));
        SetPreferencesContainer(own);
      }
    }
  }
  return PrefsDialogObject::Command(prefs, id);
}

}  // namespace brevix::glintwork
