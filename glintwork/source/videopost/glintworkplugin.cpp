// The video post's operations: defaults, migration of old documents, the device part of its
// description, enabling rules, buffer allocation, render information and the execute dispatch.
#include "../registrations.h"

#include "finalrender.h"

#include "core/contextmanager.h"
#include "core/scene.h"
#include "../utility.h"

#include <cstring>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 SETTING_MULTIPASSES = 5000;
// Device k of the device list owns setting 8000 + k for final renders and 8050 + k for the
// viewport. The two ranges lie 50 ids apart, so device 49 ends at 8049, just below the first
// viewport id.
constexpr Int32 DEVICE_FINAL = 8000;
constexpr Int32 DEVICE_VIEWPORT = 8050;
constexpr Int32 CPU_FINAL = 8100;
constexpr Int32 CPU_VIEWPORT = 8101;
constexpr Int32 OWN_DEVICE_SELECTION = 8103;
constexpr Int32 PREFS_VENDOR_NOTE = 1251;

enum DefaultKind
{
  DEFAULT_INT,
  DEFAULT_REAL,
  DEFAULT_BOOL
};
// The value is a Float64 for all kinds. Init casts it to Int32 for DEFAULT_INT and compares it
// with zero for DEFAULT_BOOL, so the kind decides which type the node's setting gets.
struct Default
{
  Int32 id;
  DefaultKind kind;
  Float64 value;
};
// The settings the initialise operation writes.
constexpr Default DEFAULTS[] = {
  {1000, DEFAULT_INT, 3},    {1001, DEFAULT_INT, 1},    {1002, DEFAULT_INT, 0},    {1003, DEFAULT_INT, 0},     {1004, DEFAULT_INT, 3},    {1005, DEFAULT_INT, 3},
  {1006, DEFAULT_REAL, 2},   {1007, DEFAULT_REAL, 2},   {1008, DEFAULT_INT, 12},   {1009, DEFAULT_INT, 3},     {1200, DEFAULT_INT, 3},    {1201, DEFAULT_INT, 3},
  {1202, DEFAULT_INT, 5},    {1203, DEFAULT_INT, 3},    {1204, DEFAULT_INT, 3},    {1205, DEFAULT_INT, 3},     {1206, DEFAULT_INT, 12},   {1207, DEFAULT_INT, 3},
  {1208, DEFAULT_INT, 2},    {1209, DEFAULT_INT, 2},    {1010, DEFAULT_REAL, 10},  {1011, DEFAULT_REAL, 10},   {1021, DEFAULT_BOOL, 1},   {1022, DEFAULT_BOOL, 1},
  {1012, DEFAULT_INT, 1},    {1013, DEFAULT_INT, 1},    {1014, DEFAULT_BOOL, 0},   {1015, DEFAULT_BOOL, 0},    {3000, DEFAULT_INT, 0},    {3001, DEFAULT_INT, 0},
  {3004, DEFAULT_INT, 100},  {3005, DEFAULT_INT, 100},  {3002, DEFAULT_INT, 60},   {3003, DEFAULT_INT, 60},    {3006, DEFAULT_REAL, 0.005}, {3007, DEFAULT_INT, 1000},
  {1016, DEFAULT_INT, 1},    {1017, DEFAULT_INT, 10},   {1018, DEFAULT_INT, 10},   {1019, DEFAULT_REAL, 0.01}, {1023, DEFAULT_BOOL, 0},   {1024, DEFAULT_INT, 512},
  {1025, DEFAULT_INT, 512},  {1028, DEFAULT_INT, 1},    {1029, DEFAULT_BOOL, 1},   {1030, DEFAULT_INT, 256},   {1031, DEFAULT_INT, 128},  {1032, DEFAULT_INT, 256},
  {1033, DEFAULT_INT, 128},  {1036, DEFAULT_REAL, 100}, {1037, DEFAULT_REAL, 100}, {1038, DEFAULT_BOOL, 0},    {1039, DEFAULT_REAL, 1},   {1040, DEFAULT_BOOL, 0},
  {1043, DEFAULT_INT, 0},    {1045, DEFAULT_INT, 2},    {1210, DEFAULT_REAL, 0.75}, {1211, DEFAULT_INT, 0},    {1212, DEFAULT_BOOL, 0},   {4001, DEFAULT_BOOL, 1},
  {4002, DEFAULT_REAL, 0.25}, {8103, DEFAULT_BOOL, 0},
};

bool On(const BaseContainer& c, Int32 id) { return c.GetBool(id, false); }

// The GPU records of the device list: every record before the CPU's (the CPU is the last).
size_t GpuCount(const DeviceList& devices)
{
  size_t n = 0;
  while (n < devices.size() && !devices[n].IsCpu())
    ++n;
  return n;
}
}  // namespace

GlintworkPlugin::~GlintworkPlugin()
{
  // If a render ended without its closing call, the document still holds the changed entries, so
  // they are put back here. A document that is already gone is no problem, because the backup
  // refers to it weakly.
  RestoreMultipassEntries(_multipassBackup);
  _keptScene.reset();
  _aovList.clear();
}

bool GlintworkPlugin::Init(VideoPostNode* node)
{
  if (!node)
    return false;
  for (const Default& d : DEFAULTS)
  {
    if (d.kind == DEFAULT_INT)
      node->SetParameter(d.id, Data(static_cast<Int32>(d.value)));
    else if (d.kind == DEFAULT_REAL)
      node->SetParameter(d.id, Data(d.value));
    else
      node->SetParameter(d.id, Data(d.value != 0));
  }
  // A missing context manager is tolerated here and below, while an error from the device list
  // makes Init fail. By then the plain defaults have already been written to the node.
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (manager.IsSuccess())
    (void)manager.GetValue()->IsOpenCLAvailable(true);
  Result<DeviceList> devices = GetDeviceListResult(true);
  if (devices.IsError())
    return false;
  const DeviceList& list = devices.GetValue();
  for (size_t k = 0; k < list.size(); ++k)
  {
    const DeviceEntry& d = list[k];
    // The list index serves directly as the id offset, which matches GpuCount because the CPU
    // comes last. Two GPUs and a CPU give 8000, 8001 and 8100 for final renders and 8050, 8051 and
    // 8101 for the viewport.
    const Int32 finalId = d.IsCpu() ? CPU_FINAL : DEVICE_FINAL + static_cast<Int32>(k);
    const Int32 viewportId = d.IsCpu() ? CPU_VIEWPORT : DEVICE_VIEWPORT + static_cast<Int32>(k);
    node->SetParameter(finalId, Data(d.useOffline));
    node->SetParameter(viewportId, Data(d.usePreview));
  }
  // The kernels of the current device selection are compiled in the background when they may be out
  // of date.
  Result<ContextManagerRef> compiling = GetContextManager(true);
  if (compiling.IsSuccess())
    (void)compiling.GetValue()->StartKernelCompilation(false);
  return true;
}

void GlintworkPlugin::Free(VideoPostNode* node)
{
  (void)node;
  // The flush is tied to an existing context manager, so freeing a node that never needed one
  // skips it.
  if (IsContextManagerCreated())
    FlushDelayedScenes();
  _keptScene.reset();
}

// The migrations build on each other by disk level: level 0 runs all three steps, level 1 the last
// two, level 2 only the last, and level 3 or higher none. A new step has to keep this order and
// its own upper bound.
bool GlintworkPlugin::Read(VideoPostNode* node, Int32 diskLevel)
{
  if (!node)
    return false;
  const BaseContainer& data = node->GetData();
  if (diskLevel < 1)
  {
    // Documents of level 0 carry one viewport value (1009) and one final value (1008). Each is
    // spread over four settings, odd ids from 1201 to 1207 for the viewport and even ids from 1200
    // to 1206 for the final render.
    const Int32 viewport = data.GetInt32(1009, 3);
    const Int32 final = data.GetInt32(1008, 12);
    for (Int32 id : {1201, 1203, 1205, 1207})
      node->SetParameter(id, Data(viewport));
    for (Int32 id : {1200, 1202, 1204, 1206})
      node->SetParameter(id, Data(final));
  }
  // The plug-in's multipass switch is mirrored to the host's render data, the same link that
  // SetDParameter keeps up for later edits. Without a document or active render data the step is
  // skipped.
  if (diskLevel <= 1)
    if (BaseDocument* doc = node->GetDocument())
      if (RenderData* rd = doc->GetActiveRenderData())
        rd->SetParameter(RENDERSETTING_MULTIPASS, Data(On(node->GetData(), SETTING_MULTIPASSES)));
  if (diskLevel >= 3)
    return true;
  // Below level 3, the value 3 of these two settings is renumbered to 10. A document of level 3
  // must not get here, since a 3 stored there would be changed as well.
  for (Int32 id : {1012, 1013})
    if (node->GetData().GetInt32(id, 1) == 3)
      node->SetParameter(id, Data(Int32(10)));
  return true;
}

bool GlintworkPlugin::GetDDescription(VideoPostNode* node, Description* description, Int32& flags)
{
  if (!node || !description || !description->LoadDescription("VPGlintwork"))
    return false;
  Result<DeviceList> devices = GetDeviceListResult(false);
  if (devices.IsError())
    return false;
  const DeviceList& list = devices.GetValue();
  const String heading = LoadResourceString(10042);
  description->AddElement(Description::Element{8200, 2000, 1, heading});
  description->AddElement(Description::Element{8201, 2001, 1, heading});
  const bool vendorNote = GetPreferencesContainer().GetBool(PREFS_VENDOR_NOTE, true);
  const size_t gpus = GpuCount(list);
  // Only GPUs get elements, as the loop ends before the CPU. Each uses its two device ids plus a
  // pair from 8202 upward: GPU 0 takes 8202 and 8203, GPU 1 takes 8204 and 8205, so the pairs
  // never overlap each other or the headings 8200 and 8201.
  for (size_t k = 0; k < gpus; ++k)
  {
    const Int32 i = static_cast<Int32>(k);
    description->AddElement(Description::Element{DEVICE_FINAL + i, 2000, 2, list[k].name});
    description->AddElement(Description::Element{DEVICE_VIEWPORT + i, 2001, 2, list[k].name});
    // Device records carry no vendor flag, so the vendor note never shows.
    const bool vendor = false;
    description->AddElement(Description::Element{8202 + 2 * i, 2001, 1, vendor && vendorNote ? LoadResourceString(10002) : String()});
    description->AddElement(Description::Element{8203 + 2 * i, 2000, 1, String()});
  }
  flags |= 2;
  return true;
}

bool GlintworkPlugin::SetDParameter(VideoPostNode* node, Int32 id, const Data& value, Int32& flags)
{
  if (node && id == SETTING_MULTIPASSES)
    if (BaseDocument* doc = node->GetDocument())
      if (RenderData* rd = doc->GetActiveRenderData())
      {
        Result<Bool> on = value.Get<Bool>();
        // The switch may arrive as a Bool or as an Int32, so both are tried. A value of any other
        // type turns the host's multipass setting off.
        rd->SetParameter(RENDERSETTING_MULTIPASS, Data(on.IsSuccess() ? on.GetValue() : value.Get<Int32>().IsSuccess() && value.Get<Int32>().GetValue() != 0));
      }
  const Int32 n = static_cast<Int32>(GpuCount(GetDevices()));
  // Assigned on every call, so the flag tells only whether the latest parameter set was a device
  // choice. With two GPUs, 8001 and 8051 count as one, while 8002 does not.
  _deviceSelectionTouched = id == CPU_FINAL || id == CPU_VIEWPORT || (id >= DEVICE_FINAL && id < DEVICE_FINAL + n) ||
                            (id >= DEVICE_VIEWPORT && id < DEVICE_VIEWPORT + n);
  return VideoPostData::SetDParameter(node, id, value, flags);
}

// Answers whether a setting can be edited, from the other settings of the node. Settings that are
// not stored read as 0 or false here, and an id without a rule stays enabled.
bool GlintworkPlugin::GetDEnabling(VideoPostNode* node, Int32 id)
{
  if (!node)
    return true;
  const BaseContainer& c = node->GetData();
  auto i = [&c](Int32 key) { return c.GetInt32(key, 0); };
  auto on = [&c](Int32 key) { return On(c, key); };
  switch (id)
  {
    case 1001:
    case 3001: return true;
    case 1004: return i(1000) > 0;
    case 1005: return i(1001) > 0;
    case 1006: return i(1000) >= 1 && i(1004) != 0;
    case 1007: return i(1001) > 0 && i(1005) != 0;
    case 1010: return on(1021);
    case 1011: return on(1022);
    case 1017: return i(1016) == 1;
    case 1018: return i(1016) == 0;
    case 1024:
    case 1025:
    case 1026: return on(1023);
    case 1036: return i(1012) == 9 || i(10002) != 0;
    case 1037: return i(1013) == 9;
    case 1044: return !on(1038);
    case 1045:
    case 1046: return i(1043) == 2;
    case 1210:
    case 1211: return on(1212);
    // The settings 3004, 3002, 3007 and 3006 belong to the values 0, 1, 2 and 3 of setting 3000,
    // so at most one of them is enabled. Setting 3001 governs 3005 and 3003 in the same way for 0
    // and 1.
    case 3002: return i(3000) == 1;
    case 3003: return i(3001) == 1;
    case 3004: return i(3000) == 0;
    case 3005: return i(3001) == 0;
    case 3006: return i(3000) == 3;
    case 3007: return i(3000) == 2;
    case 4002: return on(4001);
    case CPU_FINAL:
    case CPU_VIEWPORT: return on(OWN_DEVICE_SELECTION);
    default: break;
  }
  if ((id >= 5011 && id <= 5014) || (id >= 5050 && id <= 5056) || id == 5058 || (id >= 10002 && id <= 10009))
    return on(SETTING_MULTIPASSES);
  // These ids sit 100 above the switch they depend on: 5153 is enabled only when both the
  // multipass setting 5000 and 5053 are on.
  if ((id >= 5150 && id <= 5156) || id == 5158)
    return on(SETTING_MULTIPASSES) && on(id - 100);
  // The device list is consulted last, so only ids that no earlier rule has answered pay for it. A
  // GPU's setting needs the plug-in's own device selection and is locked while the CPU is chosen
  // for the same use.
  const Int32 gpus = static_cast<Int32>(GpuCount(GetDevices()));
  if (id >= DEVICE_FINAL && id < DEVICE_FINAL + gpus)
    return !on(CPU_FINAL) && on(OWN_DEVICE_SELECTION);
  if (id >= DEVICE_VIEWPORT && id < DEVICE_VIEWPORT + gpus)
    return !on(CPU_VIEWPORT) && on(OWN_DEVICE_SELECTION);
  return true;
}

void GlintworkPlugin::AllocateBuffers(VideoPostNode* node, Render* render, BaseDocument* doc)
{
  if (!node)
    return;
  // Fills the list that Execute later hands to the frame render, with the host buffer index of
  // each pass. It therefore has to run before the inner call.
  AllocateGlintworkBuffers(_aovList, render, doc, _multipassBackup);
}

Int32 GlintworkPlugin::GetRenderInfo(VideoPostNode* node)
{
  if (!node)
    return 0;
  const bool mode1 = node->GetData().GetInt32(1043, 0) == 1;
  Int32 info = mode1 ? 0x40000 : 0;
  // The bits 0xC0 are added only when the active render data holds the video post 1001010 and it
  // is not disabled. With setting 1043 at 1 that gives 0x40000 + 0xC0 = 0x400C0.
  if (BaseDocument* doc = node->GetDocument())
    if (RenderData* rd = doc->GetActiveRenderData())
      if (VideoPostNode* vp = rd->FindVideoPost(1001010); vp && !vp->GetBit(VIDEOPOST_BIT_DISABLED))
        info = mode1 ? 0x400C0 : 0xC0;
  return info;
}

Int32 GlintworkPlugin::Execute(VideoPostNode* node, VideoPostStruct* vps)
{
  (void)node;
  if (!vps)
    return RENDER_RESULT_USERBREAK;
  // The render is over, also after a break: the document's multipass entries are the user's again.
  if (vps->vp == VIDEOPOSTCALL_FRAMESEQUENCE && !vps->open)
    RestoreMultipassEntries(_multipassBackup);
  if (vps->thread && vps->thread->TestBreak())
    return RENDER_RESULT_USERBREAK;
  if (vps->vp == VIDEOPOSTCALL_FRAMESEQUENCE && vps->open && vps->render)
  {
    // The settings are edited in a local container and reach the render only through SetRenderData
    // below. An early return added in between would lose them all.
    BaseContainer settings = vps->render->GetRenderData();
    for (Int32 id : {6019, 5080, 5604, 10000})
      settings.SetBool(id, false);
    settings.SetBool(5064, true);
    // The plug-in's values replace the host's only when its video post is found in the document.
    // Otherwise these four settings keep what the render already had.
    if (const BaseContainer* own = FindGlintworkVideoPost(vps->doc))
    {
      settings.SetData(5061, Data(own->GetFloat(1039, 1.0)));
      settings.SetBool(5301, own->GetBool(1040, false));
      settings.SetData(5079, Data(own->GetFloat(1041, 0.0)));
      settings.SetBool(6012, own->GetBool(1042, false));
    }
    vps->render->SetRenderData(settings);
    return RENDER_RESULT_OK;
  }
  if (vps->vp == VIDEOPOSTCALL_RENDER && vps->open && vps->vd)
  {
    vps->vd->RecordRenderCall("volume data");
    return RENDER_RESULT_OK;
  }
  // Only the opening half of the inner call renders, so the closing half does not render the frame
  // again. The kept scene is a member passed by reference, which lets it outlive one frame.
  if (vps->vp == VIDEOPOSTCALL_INNER && vps->open && vps->vd)
    return RenderOfflineFrame(vps, _aovList, _keptScene);
  return RENDER_RESULT_OK;
}

bool GlintworkPlugin::RenderEngineCheck(VideoPostNode* node, Int32 feature)
{
  (void)node;
  // Refuses features 3 to 8 inclusive and accepts the others: 2 and 9 give true, 3 and 8 give
  // false.
  return !(feature >= 3 && feature <= 8);
}

bool GlintworkPlugin::GetFilterInfo(VideoPostNode* node, void* record)
{
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  // The settings come from the plug-in's video post found in the node's document, not from the
  // node itself. On a false answer the record is left untouched.
  const BaseContainer* settings = doc ? FindGlintworkVideoPost(doc) : nullptr;
  if (!settings || !record || settings->GetInt32(1043, 0) != 1)
    return false;
  // The cast is unchecked, so the caller must pass a GlintworkFilterInfo.
  auto* info = static_cast<GlintworkFilterInfo*>(record);
  info->first = 0;
  info->second = false;
  info->third = true;
  info->fourth = 1;
  info->fifth = 0;
  return true;
}

}  // namespace brevix::glintwork
