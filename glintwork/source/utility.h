// Shared helpers of the plug-in: library status checks and their texts, user messages, logging,
// and small reads of host documents (edition, video posts, plug-in settings, render mode, folders,
// selections and hierarchy walks).
#pragma once

#include <hostsim/commands.h>
#include <hostsim/core.h>
#include <hostsim/document.h>
#include <hostsim/files.h>
#include <hostsim/render.h>

#include <Vlm/VelkorLumetra.h>

#include "nodematerial/enums.h"

#include <atomic>
#include <functional>
#include <vector>

namespace brevix::glintwork
{

// True when the host runs without user interface; set by the plug-in's start before anything else.
extern std::atomic<bool> g_guiForbidden;
inline bool GuiForbidden() { return g_guiForbidden.load(std::memory_order_relaxed); }

// The plug-in's build id: the hexadecimal text of the library's minor version. It also names a
// folder of the out-of-core cache.
constexpr const char* BUILD_ID = "ac4368b1";

// ---------------------------------------------------------------------------------------------
// Library status checks
// ---------------------------------------------------------------------------------------------

// The process-wide last failed library status (the last writer wins), kept next to the context
// manager.
void SetLastVlmStatus(Int32 status);
// Answers the last failed status and resets it to 0.
Int32 TakeLastVlmStatus();

// The name of a library status ("VLM_ERROR_INVALID_PARAMETER"); "Unknown Error" for anything else.
const char* GetVlmStatusName(Int32 status);

// Turns a failed status into the caller's error: remembers the status as the last failed one and
// logs its name as an error message. The error keeps the caller's text and position.
void VlmStatusToResult(Int32 status, Result<void>& result, const Error& error);

// Checks a library call's status: 0 goes on, anything else returns an error of kind UNKNOWN from
// the enclosing function (which must return a Result).
#define GLINTWORK_VLM_CHECK(call)                                                                        \
  do                                                                                                     \
  {                                                                                                      \
    const ::brevix::Int32 vlmStatus_ = static_cast<::brevix::Int32>(call);                               \
    if (vlmStatus_ != VLM_SUCCESS)                                                                       \
    {                                                                                                    \
      ::brevix::Result<void> vlmResult_;                                                                 \
      ::brevix::glintwork::VlmStatusToResult(vlmStatus_, vlmResult_,                                     \
                                             ::brevix::Error(::brevix::ErrorKind::UNKNOWN, {},            \
                                                             ::brevix::glintwork::VLM_CHECK_POSITION));   \
      return vlmResult_.GetError();                                                                      \
    }                                                                                                    \
  } while (0)

// Where a failed library call is reported from.
constexpr SourcePosition VLM_CHECK_POSITION{"utility", 114};

// ---------------------------------------------------------------------------------------------
// User messages
// ---------------------------------------------------------------------------------------------

// Shows the message for a status: memory and OpenCL failures (-2, -3, -24, -26) string 10025, a
// material stack overflow (-21) string 10026, anything else the default string. Written to the
// console; shown in a message box unless the host runs without user interface (from another thread
// the box is queued to the main thread without waiting).
void ShowStatusMessage(Int32 status, Int32 defaultStringId);
void ShowMessage(const String& text);
// The string resource ShowStatusMessage shows for a status.
Int32 GetStatusMessageId(Int32 status, Int32 defaultStringId);

// ---------------------------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------------------------


// Message kinds.
enum LogKind : Int32
{
  LOG_INFO = 0,
  LOG_ERROR = 1,
  LOG_DEBUG = 2,
};

VERBOSITY GetVerbosity();
// Writes the message with its kind's prefix when the verbosity allows the kind.
void LogMessage(const String& message, Int32 kind);
// Writes "Shape cnt @" with the number of shapes of the scene.
void DumpSceneShapeCount(vlm_scene scene);

// ---------------------------------------------------------------------------------------------
// Documents and settings
// ---------------------------------------------------------------------------------------------

constexpr Int32 GLINTWORK_VIDEOPOST_ID = 1037639;
constexpr Int32 HOST_VIDEOPOST_ID = 1050980;
constexpr Int32 PLUGIN_SETTINGS_ID = 50000;
constexpr Int32 PLUGIN_SETTINGS_MEMORY = 1001;

// The host editions the plug-in knows: 4, 5, 10, 11, 12 and 14.
bool IsSupportedHostEdition();

VideoPostNode* FindVideoPost(BaseDocument* doc, Int32 pluginId);
// The settings of the document's GlintworkPlugin video post (the first in list order), or null.
const BaseContainer* FindGlintworkVideoPost(BaseDocument* doc);
// The same two lookups for the host's video post 1050980.
VideoPostNode* FindHostVideoPost(BaseDocument* doc);
const BaseContainer* FindHostVideoPostSettings(BaseDocument* doc);

// The object's plug-in settings block (sub-container 50000), made empty when missing.
const BaseContainer* GetOrCreatePluginSettings(BaseList2D* node);
// The document's render-status container: the same block, made empty when missing, written as the
// host's bookkeeping (no edit of the document); the status line goes under 1000, the memory in use
// under 1001. Null without a document.
BaseContainer* GetRenderStatusContainer(BaseDocument* doc);

// The 32-byte render statistics of a render context: GPU memory in use first, system memory fourth.
struct RenderStatistics
{
  Int64 gpuMemory = 0;
  Int64 reserved1 = 0;
  Int64 reserved2 = 0;
  Int64 systemMemory = 0;
};
static_assert(sizeof(RenderStatistics) == 32, "render statistics record");
// Stores the memory in use (GPU memory when above 0, else system memory) in whole MiB.
void StoreMemoryUsage(BaseList2D* node, const RenderStatistics& stats);

// The output depth (0 8-bit, 1 16-bit, 2 32-bit float) the document's image saver writes: the
// requested depth of render setting 5077 restricted by the depths of the saver that render setting
// 5033 picks (unchanged when no such saver is registered). -1 without a document or render data.
Int32 GetEffectiveRenderMode(BaseDocument* doc);
// The same over a render-settings container.
Int32 GetEffectiveRenderMode(const BaseContainer& renderSettings);

// The plug-in's data folder, "<user data>/Glintwork", created when missing.
Url GetPluginDataFolder();
// The out-of-core cache folder: "<parameter 1012>/ooc", else "<data folder>/<build id>/ooc".
Url GetOocCachePath(const BaseList2D* node);

// Calls the callback for every selected index up to `maxIndex`, in ascending order.
Result<void> ForEachSelected(const BaseSelect& selection, Int32 maxIndex, const std::function<Result<void>(Int32)>& callback);

// The first object the host's make-editable command gives for the object (the caller's), or null.
std::shared_ptr<BaseObject> RunModelingCommand(BaseDocument* doc, BaseObject* op);

// Hierarchy walks over an object, its children and caches. Instance links are followed by
// CollectPolygonObjects only; every object is visited once, so instance cycles end.
Result<void> CollectPolygonObjects(BaseObject* root, BaseDocument* doc, std::vector<BaseObject*>& list);
Result<void> CollectObjects(BaseObject* root, std::vector<BaseObject*>& list);
Result<void> VisitObjects(BaseObject* root, const std::function<Result<void>(BaseObject*)>& callback);

// Whether the object takes part in rendering: the first render mode other than "default" (2) on the
// way up (parent, else cache parent) decides; 1 is off, 0 on; none, or reaching `stop`, is on.
bool IsRenderEnabled(BaseObject* op, BaseObject* stop);

}  // namespace brevix::glintwork
