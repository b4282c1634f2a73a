/*
 * Reports failures of the render library to the console and the user, and reads or fills small
 * parts of host documents. A failed library call goes through VlmStatusToResult, which stores the
 * status process-wide, logs its name and gives the caller an error; TakeLastVlmStatus later
 * collects that status once, and ShowStatusMessage turns a status into text for a message box. The
 * settings helpers work on one sub-container, PLUGIN_SETTINGS_ID, created on first use in an
 * object or in the document itself. The three hierarchy functions share one walk and differ only
 * in what it does with the objects it takes.
 */
#include "utility.h"

#include <atomic>

#include <hostsim/bitmapsavers.h>
#include <hostsim/jobs.h>

#include <unordered_set>

namespace brevix::glintwork
{

std::atomic<bool> g_guiForbidden{false};

}  // namespace brevix::glintwork

// The log level, read at every message (declared with the module's settings keys).
extern brevix::String g_gpuVerbosity;

namespace brevix::glintwork
{

namespace
{
// Console positions of the plug-in's own messages.
constexpr SourcePosition LOG_ERROR_POSITION{"utility", 100};
constexpr SourcePosition LOG_INFO_POSITION{"utility", 104};
constexpr SourcePosition LOG_DEBUG_POSITION{"utility", 108};
constexpr SourcePosition SHAPE_COUNT_POSITION{"utility", 487};
constexpr SourcePosition MESSAGE_POSITION{"utility", 819};

// Indexed by -status - 1, so the rows must stay in code order without gaps. Code -4 has no name,
// and its null entry keeps the later names in their slots: -12 reads index 11,
// "VLM_ERROR_INVALID_PARAMETER".
constexpr const char* STATUS_NAMES[] = {
  "VLM_ERROR_COMPUTE_API_NOT_SUPPORTED",         // -1
  "VLM_ERROR_OUT_OF_SYSTEM_MEMORY",              // -2
  "VLM_ERROR_OUT_OF_VIDEO_MEMORY",               // -3
  nullptr,                                       // -4
  "VLM_ERROR_INVALID_LIGHTPATH_EXPR",            // -5
  "VLM_ERROR_INVALID_IMAGE",                     // -6
  "VLM_ERROR_INVALID_AA_METHOD",                 // -7
  "VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT",          // -8
  "VLM_ERROR_INVALID_GL_TEXTURE",                // -9
  "VLM_ERROR_INVALID_CL_IMAGE",                  // -10
  "VLM_ERROR_INVALID_OBJECT",                    // -11
  "VLM_ERROR_INVALID_PARAMETER",                 // -12
  "VLM_ERROR_INVALID_TAG",                       // -13
  "VLM_ERROR_INVALID_LIGHT",                     // -14
  "VLM_ERROR_INVALID_CONTEXT",                   // -15
  "VLM_ERROR_UNIMPLEMENTED",                     // -16
  "VLM_ERROR_INVALID_API_VERSION",               // -17
  "VLM_ERROR_INTERNAL_ERROR",                    // -18
  "VLM_ERROR_IO_ERROR",                          // -19
  "VLM_ERROR_UNSUPPORTED_SHADER_PARAMETER_TYPE", // -20
  "VLM_ERROR_MATERIAL_STACK_OVERFLOW",           // -21
  "VLM_ERROR_INVALID_PARAMETER_TYPE",            // -22
  "VLM_ERROR_UNSUPPORTED",                       // -23
  "VLM_ERROR_OPENCL_OUT_OF_HOST_MEMORY",         // -24
  "VLM_ERROR_OPENGL",                            // -25
  "VLM_ERROR_OPENCL",                            // -26
  "VLM_ERROR_NULLPTR",                           // -27
  "VLM_ERROR_NODETYPE",                          // -28
};
}  // namespace

namespace
{
// The status of the last failed library call; TakeLastVlmStatus reads and clears it.
std::atomic<Int32> s_lastVlmStatus{0};
}  // namespace

void SetLastVlmStatus(Int32 status) { s_lastVlmStatus.store(status); }
// Reads and clears in one atomic step. With a separate load and store, a status set by another
// thread between the two would be wiped without anyone having read it.
Int32 TakeLastVlmStatus() { return s_lastVlmStatus.exchange(0); }

const char* GetVlmStatusName(Int32 status)
{
  // The range test has to come before the lookup: 0 would give index -1, and -29 would give index
  // 28, one past the end. The null entry of -4 falls through to the unknown text.
  if (status <= -1 && status >= -28)
    if (const char* name = STATUS_NAMES[-status - 1])
      return name;
  return "Unknown Error";
}

// Does not look at whether the status is a failure: whatever is passed ends up as an error in the
// result and as the last status. Callers test for success first, as GLINTWORK_VLM_CHECK does.
void VlmStatusToResult(Int32 status, Result<void>& result, const Error& error)
{
  result = Result<void>(error);
  SetLastVlmStatus(status);
  // LogMessage filters by verbosity as well; testing here first spares the name lookup and the
  // string when logging is off.
  if (GetVerbosity() != VERBOSITY::NONE)
    LogMessage(GetVlmStatusName(status), LOG_ERROR);
}

Int32 GetStatusMessageId(Int32 status, Int32 defaultStringId)
{
  switch (status)
  {
    case -2:
    case -3:
    case -24:
    case -26:
      return 10025;
    case -21:
      return 10026;
    default:
      return defaultStringId;
  }
}

// Writes to the console before the user-interface checks, so the text is recorded even when no box
// can appear. Off the main thread the box is queued with its own copy of the text, because the
// caller's string may be gone by the time the box opens.
void ShowMessage(const String& text)
{
  OutputToConsole(OUTPUT_DIAGNOSTIC, MESSAGE_POSITION, text);
  if (GuiForbidden())
    return;
  if (IsMainThread())
  {
    (void)MessageDialog(text, MESSAGE_OK_EXCLAMATION);
    return;
  }
  (void)ExecuteOnMainThread([text] { (void)MessageDialog(text, MESSAGE_OK_EXCLAMATION); });
}

void ShowStatusMessage(Int32 status, Int32 defaultStringId)
{
  ShowMessage(LoadResourceString(GetStatusMessageId(status, defaultStringId)));
}

VERBOSITY GetVerbosity()
{
  const String& v = g_gpuVerbosity;
  if (v == "info")
    return VERBOSITY::INFO;
  if (v == "debug")
    return VERBOSITY::DEBUG;
  if (v == "error")
    return VERBOSITY::ERR;
  // Any other text, including an empty setting, counts as no logging.
  return VERBOSITY::NONE;
}

// The levels are not cumulative: info lines appear only at "info" and debug lines only at "debug",
// while errors appear at each level except none. A message of an unknown kind is dropped.
void LogMessage(const String& message, Int32 kind)
{
  const VERBOSITY v = GetVerbosity();
  switch (kind)
  {
    case LOG_INFO:
      if (v == VERBOSITY::INFO)
        OutputToConsole(OUTPUT_DIAGNOSTIC, LOG_INFO_POSITION, "Lumetra Info: " + message);
      break;
    case LOG_ERROR:
      if (v != VERBOSITY::NONE)
        OutputToConsole(OUTPUT_DIAGNOSTIC, LOG_ERROR_POSITION, "Lumetra Error: " + message);
      break;
    case LOG_DEBUG:
      if (v == VERBOSITY::DEBUG)
        OutputToConsole(OUTPUT_DIAGNOSTIC, LOG_DEBUG_POSITION, "Lumetra Debug: " + message);
      break;
    default:
      break;
  }
}

void DumpSceneShapeCount(vlm_scene scene)
{
  size_t size = 0;
  // Starts at zero so that a count narrower than eight bytes leaves the remaining bytes cleared.
  Int64 count = 0;
  // The first call asks only for the size of the value. A size larger than the local variable ends
  // the function, since the second call would otherwise write past it.
  if (vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, 0, nullptr, &size) != VLM_SUCCESS || size > sizeof(count))
    return;
  if (vlmSceneGetInfo(scene, VLM_SCENE_SHAPE_COUNT, size, &count, nullptr) != VLM_SUCCESS)
    return;
  OutputToConsole(OUTPUT_DIAGNOSTIC, SHAPE_COUNT_POSITION, FormatString("Shape cnt @", count));
}

// ---------------------------------------------------------------------------------------------
// Documents and settings
// ---------------------------------------------------------------------------------------------

bool IsSupportedHostEdition()
{
  switch (GetHostEdition())
  {
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

// Gives the first match in list order as a plain pointer; the render data's list keeps ownership,
// so the pointer must not be freed or kept beyond the video post's life. Null when the document,
// its active render data or a match is missing.
VideoPostNode* FindVideoPost(BaseDocument* doc, Int32 pluginId)
{
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  if (!rd)
    return nullptr;
  for (const auto& vp : rd->GetVideoPosts())
    if (vp && vp->GetType() == pluginId)
      return vp.get();
  return nullptr;
}

const BaseContainer* FindGlintworkVideoPost(BaseDocument* doc)
{
  VideoPostNode* vp = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
  return vp ? &vp->GetData() : nullptr;
}

VideoPostNode* FindHostVideoPost(BaseDocument* doc) { return FindVideoPost(doc, HOST_VIDEOPOST_ID); }

const BaseContainer* FindHostVideoPostSettings(BaseDocument* doc)
{
  VideoPostNode* vp = FindHostVideoPost(doc);
  return vp ? &vp->GetData() : nullptr;
}

// An existing block is returned untouched. A missing one is written through the node's parameter
// interface and then looked up again, so the pointer refers to the node's stored block and not to
// the temporary.
const BaseContainer* GetOrCreatePluginSettings(BaseList2D* node)
{
  if (!node)
    return nullptr;
  if (const BaseContainer* block = node->GetData().GetContainer(PLUGIN_SETTINGS_ID))
    return block;
  node->SetParameterContainer(PLUGIN_SETTINGS_ID, BaseContainer(PLUGIN_SETTINGS_ID));
  return node->GetData().GetContainer(PLUGIN_SETTINGS_ID);
}

// Works on the document's own data instance, so values written through the returned pointer land
// directly in the document. An existing block keeps its entries.
BaseContainer* GetRenderStatusContainer(BaseDocument* doc)
{
  if (!doc)
    return nullptr;
  BaseContainer& data = doc->GetDataInstance();
  if (!data.GetContainer(PLUGIN_SETTINGS_ID))
    data.SetContainer(PLUGIN_SETTINGS_ID, BaseContainer(PLUGIN_SETTINGS_ID));
  return data.GetContainerInstance(PLUGIN_SETTINGS_ID);
}

void StoreMemoryUsage(BaseList2D* node, const RenderStatistics& stats)
{
  const BaseContainer* block = GetOrCreatePluginSettings(node);
  if (!block)
    return;
  const Int64 bytes = stats.gpuMemory > 0 ? stats.gpuMemory : stats.systemMemory;
  // The stored block is read-only here, so a copy is changed and set back whole, which preserves
  // its other entries.
  BaseContainer updated = *block;
  // The division is done on integers and drops the fraction: 5767168 bytes (5.5 MiB) are stored as
  // 5.0.
  updated.SetFloat(PLUGIN_SETTINGS_MEMORY, static_cast<Float64>(bytes / 1048576));
  node->SetParameterContainer(PLUGIN_SETTINGS_ID, updated);
}

Int32 GetEffectiveRenderMode(BaseDocument* doc)
{
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  return rd ? GetEffectiveRenderMode(rd->GetData()) : -1;
}

// Steps down from the requested depth until the saver supports one: a 32-bit request to a saver
// with only the 8-bit flag passes 16-bit and ends at 8-bit. It never steps up, except that a saver
// without 8-bit support gets 32-bit as the last resort, so a 16-bit request to a saver with only
// 32-bit ends there too. A depth outside the three known values comes back unchanged.
Int32 GetEffectiveRenderMode(const BaseContainer& renderSettings)
{
  Int32 depth = renderSettings.GetInt32(RENDERSETTING_SAVE_DEPTH);
  std::optional<HostPluginInfo> saver = FindPlugin(renderSettings.GetInt32(RENDERSETTING_SAVER), PLUGIN_KIND_BITMAPSAVER);
  if (!saver)
    return depth;
  const Int32 flags = saver->info;
  if (depth == SAVEDEPTH_32)
  {
    if (flags & BITMAPSAVER_DEPTH32)
      return SAVEDEPTH_32;
    depth = SAVEDEPTH_16;
  }
  if (depth == SAVEDEPTH_16)
  {
    if (flags & BITMAPSAVER_DEPTH16)
      return SAVEDEPTH_16;
    depth = SAVEDEPTH_8;
  }
  if (depth == SAVEDEPTH_8)
    return (flags & BITMAPSAVER_DEPTH8) ? SAVEDEPTH_8 : SAVEDEPTH_32;
  return depth;
}

// A failed creation is ignored and the path is returned anyway, so callers learn of it only when
// they use the folder.
Url GetPluginDataFolder()
{
  const Url folder = GetFolder(FolderKind::USERDATA).Append("Glintwork");
  if (!FolderExists(folder))
    (void)CreateFolder(folder);
  return folder;
}

namespace
{
constexpr Int32 PARAMETER_OOC_FOLDER = 1012;
}

// Only builds the path. Of the folders in it, just the plug-in's data folder may be created on the
// way, and only when the node gives no folder of its own.
Url GetOocCachePath(const BaseList2D* node)
{
  if (node)
  {
    const String folder = node->GetData().GetString(PARAMETER_OOC_FOLDER);
    if (!folder.empty())
      return Url(folder).Append("ooc");
  }
  return GetPluginDataFolder().Append(BUILD_ID).Append("ooc");
}

Result<void> ForEachSelected(const BaseSelect& selection, Int32 maxIndex, const std::function<Result<void>(Int32)>& callback)
{
  BREVIX_CHECK_ARGUMENT(callback != nullptr);
  for (Int32 i : selection.GetIndices())
  {
    // The limit is inclusive, and stopping here relies on ascending indices: with 1, 4 and 9
    // selected and a limit of 4, the callback runs for 1 and 4.
    if (i > maxIndex)
      break;
    Result<void> r = callback(i);
    if (r.IsError())
      return r;
  }
  return OK();
}

std::shared_ptr<BaseObject> RunModelingCommand(BaseDocument* doc, BaseObject* op)
{
  ModelingCommandData data;
  data.doc = doc;
  data.op = op;
  data.mode = 0;
  data.flags = 0;
  if (!SendModelingCommand(MCOMMAND_MAKEEDITABLE, data) || data.result.empty())
    return nullptr;
  return data.result.front();
}

namespace
{
constexpr Int32 INSTANCE_LINK = 1001;
constexpr Int32 INSTANCE_RENDER_INSTANCE = 1002;
constexpr Int32 BIT_IGNORE_OBJECT = 0x200;
constexpr Int32 RENDERMODE_OFF = 1;

enum class WalkKind
{
  POLYGONS,
  OBJECTS,
  VISIT,
};

// The one walk behind the three hierarchy functions: an explicit stack from the root, children and
// one cache each. Every object is taken once, so an instance cycle anywhere below the root (A -> B ->
// A) ends; a link back to the root ends the walk with what was collected, as before.
Result<void> Walk(BaseObject* root, WalkKind kind, std::vector<BaseObject*>* list,
                  const std::function<Result<void>(BaseObject*)>* callback)
{
  if (!root)
    return OK();
  std::vector<BaseObject*> stack;
  std::unordered_set<const BaseObject*> seen;
  try
  {
    stack.reserve(16);
    stack.push_back(root);
    seen.insert(root);
    // Marks an object as seen when it is pushed, not when it is taken, so one reachable by two
    // routes is never on the stack twice. Null pointers are dropped here, which lets the callers
    // below pass missing caches and children unchecked.
    auto push = [&](BaseObject* op) {
      if (op && seen.insert(op).second)
        stack.push_back(op);
    };
    while (!stack.empty())
    {
      BaseObject* op = stack.back();
      stack.pop_back();
      // The ignore bit only keeps the object out of the list and its instance link unfollowed; its
      // children and cache are still walked.
      if (kind == WalkKind::POLYGONS && !op->GetBit(BIT_IGNORE_OBJECT))
      {
        if (op->GetType() == TYPE_POLYGON)
          list->push_back(op);
        if (op->GetType() == TYPE_INSTANCE && op->GetData().GetBool(INSTANCE_RENDER_INSTANCE) &&
            op->GetRenderMode() != RENDERMODE_OFF)
        {
          std::shared_ptr<BaseList2D> link = op->GetData().GetLink(INSTANCE_LINK);
          auto* linked = dynamic_cast<BaseObject*>(link.get());
          if (linked)
          {
            // Needs its own test ahead of push, which would silently skip the root as already seen
            // and let the walk go on.
            if (linked == root)
              return OK();
            push(linked);
          }
        }
      }
      for (const auto& child : op->GetChildren())
        push(child.get());
      // The deform cache is used only when there is no ordinary cache. Pushed last, the cache is
      // taken before the children.
      push(op->GetCache() ? op->GetCache() : op->GetDeformCache());
      if (kind == WalkKind::OBJECTS)
        list->push_back(op);
      else if (kind == WalkKind::VISIT)
      {
        // By now the object's children and cache are on the stack as plain pointers, so a callback
        // must not free them. Its first error ends the walk and is passed on.
        Result<void> r = (*callback)(op);
        if (r.IsError())
          return r;
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return OK();
}
}  // namespace

Result<void> CollectPolygonObjects(BaseObject* root, BaseDocument* doc, std::vector<BaseObject*>& list)
{
  (void)doc;
  return Walk(root, WalkKind::POLYGONS, &list, nullptr);
}

Result<void> CollectObjects(BaseObject* root, std::vector<BaseObject*>& list)
{
  return Walk(root, WalkKind::OBJECTS, &list, nullptr);
}

Result<void> VisitObjects(BaseObject* root, const std::function<Result<void>(BaseObject*)>& callback)
{
  BREVIX_CHECK_ARGUMENT(callback != nullptr);
  return Walk(root, WalkKind::VISIT, nullptr, &callback);
}

// A null object counts as disabled. The set of seen objects ends the climb if the parent links
// form a loop, which then counts as enabled.
bool IsRenderEnabled(BaseObject* op, BaseObject* stop)
{
  if (!op)
    return false;
  std::unordered_set<const BaseObject*> seen;
  for (BaseObject* cur = op; cur && seen.insert(cur).second;)
  {
    const Int32 mode = cur->GetRenderMode();
    if (mode == RENDERMODE_OFF)
      return false;
    if (mode == 0)
      return true;
    // Tested after the object's own mode, so a `stop` object that is switched off still gives
    // false.
    if (cur == stop)
      return true;
    cur = cur->GetUp() ? cur->GetUp() : cur->GetCacheParent();
  }
  return true;
}

}  // namespace brevix::glintwork
