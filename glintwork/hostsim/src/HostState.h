// The host's process-wide state, shared by every unit of the headless host.
#pragma once

#include "hostsim/document.h"
#include "hostsim/testing.h"

#include <set>
#include <unordered_map>

namespace hostsim
{

struct ModuleRecord
{
  String id;
  std::vector<String> dependencies;
  struct Step
  {
    String name;
    std::vector<String> dependsOn;
    std::function<Result<void>()> init;
    std::function<void()> free;
    bool done = false;
  };
  std::vector<Step> steps;
  std::vector<size_t> runOrder;  // indices of the steps whose init succeeded, in the order they ran
  std::vector<Id> ownedInfos;    // module information published during the init steps
  // Undo steps of the plug-in registrations the module made (video posts, tags, scene hooks,
  // commands, preferences pages, libraries), withdrawn in reverse when the module unloads.
  std::vector<std::function<void()>> ownedRegistrations;
};

struct HostState
{
  std::mutex mutex;  // guards everything below unless noted
  HostOptions options;
  std::map<Int32, Int64> hostInfo;
  std::thread::id mainThread;
  bool mainThreadSet = false;

  // Configuration: registered keys and configured values.
  std::map<String, ConfigKeyInfo> configKeys;
  std::map<String, String> configValues;

  // Recordings.
  std::vector<ConsoleLine> console;
  std::vector<String> messages;
  std::vector<String> questions;
  bool questionAnswer = false;
  StatusBarState statusBar;
  std::vector<PostedEvent> events;
  Int debugStops = 0;

  // String resources.
  std::map<Int32, String> strings;
  // Description resources found by InitPluginResource, and the descriptions filed under plug-in ids.
  std::set<String> descriptionResources;
  std::map<Int32, String> descriptions;

  // Modules: the record that collects the declarations of the module being loaded.
  std::mutex loadMutex;              // one module load at a time
  ModuleRecord* loading = nullptr;   // guarded by loadMutex (set during the load only)

  // Clock.
  bool manualClock = false;
  Float64 manualNow = 0;
};

// The state is made once and never destroyed: modules and threads may still use it at exit.
HostState& State();

// Timer service (jobs unit).
void RegisterTimer(const std::shared_ptr<Timer>& timer);
void FireDueTimers();
void ShutdownJobs();
void ResetClockWaiters();

}  // namespace hostsim

namespace brevix::detail
{
// Records how to withdraw a plug-in registration when the module that made it (the one whose entry
// or init step the calling thread runs) unloads; registrations made outside a module stay.
void NoteModuleRegistration(std::function<void()> withdraw);
// The subdivision and current-state modelling commands (Subdivision.cpp).
bool SubdividePolygons(ModelingCommandData& data);
bool CurrentStateToObject(ModelingCommandData& data);
}  // namespace brevix::detail
