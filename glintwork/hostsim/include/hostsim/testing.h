// Test controls of the headless host: start and stop it, configure it, load modules, drive the
// clock and the main thread, and read what plug-ins asked of the host.
#pragma once

#include "hostsim/core.h"
#include "hostsim/files.h"
#include "hostsim/jobs.h"
#include "hostsim/module.h"
#include "hostsim/unittest.h"

namespace hostsim
{
using namespace brevix;

struct HostOptions
{
  Int32 edition = 10;            // the full interactive application
  bool forbidGui = true;         // headless: no message boxes or questions are shown
  Int32 apiVersion = 23000;
  bool manualClock = false;      // timers and host time follow AdvanceClock only
  std::map<FolderKind, Url> folders;  // unset folders answer empty urls
};

// Starts the host: the calling thread becomes its main thread. Starting again applies new options
// (and a manual clock starts at 0).
BREVIX_API void StartHost(const HostOptions& options = {});
// Ends the host's queues and threads (pending jobs are cancelled) and clears recordings.
BREVIX_API void StopHost();

BREVIX_API void SetHostInfo(Int32 item, Int64 value);
BREVIX_API void SetFolder(FolderKind kind, const Url& url);

// Configured values of configuration keys, as the host would read them from its configuration:
// applied to a key when it registers, and at once to a key that is registered already.
BREVIX_API void SetConfigValue(const String& name, const String& text);
BREVIX_API void ClearConfigValues();
BREVIX_API bool IsConfigKeyRegistered(const String& name);
// The registration of a key (name, type, default, range, category, help text), if registered.
BREVIX_API std::optional<ConfigKeyInfo> FindConfigKey(const String& name);

// The clock.
BREVIX_API void AdvanceClock(Float64 seconds);  // manual clock: move it and fire due timers
BREVIX_API Float64 GetClockSeconds();

// Runs the jobs waiting in the main-thread queue on the calling (main) thread; answers how many ran.
BREVIX_API Int ProcessMainThreadJobs();

// Recordings.
struct ConsoleLine
{
  Int32 flags = 0;
  String file;
  Int32 line = 0;
  String text;
};
BREVIX_API std::vector<ConsoleLine> GetConsoleLines();
BREVIX_API std::vector<String> GetConsoleTexts();
BREVIX_API void ClearConsole();
BREVIX_API std::vector<String> GetShownMessages();   // message boxes shown (on the main thread)
BREVIX_API std::vector<String> GetAskedQuestions();
BREVIX_API void SetQuestionAnswer(bool yes);
struct StatusBarState
{
  String text;
  bool spinning = false;
  Int32 percent = -1;  // -1: no bar
};
BREVIX_API StatusBarState GetStatusBar();
struct PostedEvent
{
  Int32 id;
  Int64 p1, p2;
};
BREVIX_API std::vector<PostedEvent> GetPostedEvents();
BREVIX_API Int GetDebugStopCount();

// Modules.
class Module;
using ModuleRef = std::shared_ptr<Module>;
// Loads a module library: declarations, then init steps (see module.h). A library without
// `cvx_main`, a failed init step or a failing load is an error, and nothing of the module stays.
BREVIX_API Result<ModuleRef> LoadModule(const Url& library);
BREVIX_API String GetModuleId(const ModuleRef& module);
BREVIX_API std::vector<String> GetModuleDependencies(const ModuleRef& module);
// cvx_main(PLUGIN_START) with the host's API version (or the one given); true when the plug-in started.
BREVIX_API bool StartModule(const ModuleRef& module, std::optional<Int32> apiVersion = std::nullopt);
BREVIX_API bool SendPluginMessage(const ModuleRef& module, Int32 id, void* data);
BREVIX_API void EndModule(const ModuleRef& module);
// Runs the free steps in reverse and unloads the library. The reference is unusable afterwards.
BREVIX_API void UnloadModule(const ModuleRef& module);

// Self-tests: creates the registered test class and runs it.
struct UnitTestRun
{
  std::optional<Error> runError;
  std::vector<UnitTestResult> results;
};
BREVIX_API Result<UnitTestRun> RunUnitTest(Id testId);

// One component of a pixel row as tests write and read it: 1 byte (8-bit), 2 bytes (16-bit, native
// order) or 4 bytes (float); the integer depths hold 0 .. 1 scaled to their maximum, written rounded
// to the nearest step.
BREVIX_API void WriteTestComponent(std::uint8_t* at, Int32 bytes, Float64 value);
BREVIX_API Float64 ReadTestComponent(const std::uint8_t* at, Int32 bytes);

}  // namespace hostsim
