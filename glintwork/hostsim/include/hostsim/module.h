// Module facility of the headless host: what a plug-in module declares while its static data is
// initialised (its id and the host frameworks it needs, init and free steps), and the module entry
// `cvx_main` through which the host starts the plug-in, sends it messages and ends it.
//
// Load order (hostsim::LoadModule): the library is loaded, which runs the module's static
// declarations in the order of its units (configuration keys take their configured values here);
// then the init steps run in declaration order (the first failure frees the steps already done,
// in reverse, and the load fails). The host then calls cvx_main with PLUGIN_START. Unload: the
// free steps run in reverse order, then the library goes (releasing the declarations in reverse).
#pragma once

#include "hostsim/core.h"

#include <initializer_list>

namespace brevix
{

// The module's id and its framework dependencies, in declaration order.
class BREVIX_API ModuleDeclaration
{
public:
  ModuleDeclaration(const char* id, std::initializer_list<const char*> dependencies);
};

// An init step with its free step, under a name other steps can depend on. Init steps run after all
// declarations, in declaration order, except that a step runs only after the steps it depends on;
// free steps run at unload in the reverse order of the inits, only for steps whose init succeeded.
// A dependency on a name no step of the module declares, or a cycle, fails the load.
class BREVIX_API ModuleInitStep
{
public:
  ModuleInitStep(const char* name, std::function<Result<void>()> init, std::function<void()> free);
  ModuleInitStep(const char* name, std::initializer_list<const char*> dependsOn, std::function<Result<void>()> init,
                 std::function<void()> free);
};

// Publishes a module information dictionary under an id ("brevix.moduleinfo.<name>"). Published by an
// init step, the entry belongs to that module and goes when the module unloads. A taken id is an
// illegal-state error.
BREVIX_API Result<void> PublishModuleInfo(Id id, const DataDictionary& info);

// Module entry actions.
enum ModuleEntryAction : Int32
{
  PLUGIN_START = 2,    // p1: const Int32* host API version
  PLUGIN_END = 3,
  PLUGIN_MESSAGE = 6,  // p1: const Int32* message id, p2: message data
};

// The oldest host API version the start-up code accepts.
constexpr Int32 MINIMUM_HOST_API_VERSION = 23000;

// Start-up code of a module's entry: per-module state and the dispatch.
struct ModuleEntryState
{
  Int32 startCount = 0;
};
// PLUGIN_START: refuses (0) a host API version below MINIMUM_HOST_API_VERSION without calling
// anything; otherwise counts the start and calls start on the first one, answering its result.
// PLUGIN_END: calls end when the last start ends. PLUGIN_MESSAGE: answers message(id, data).
BREVIX_API Int32 HandleModuleEntry(ModuleEntryState& state, Int32 action, void* p1, void* p2, void* p3,
                                   bool (*start)(), void (*end)(), bool (*message)(Int32, void*));

}  // namespace brevix

// Defines the module's exported entry `cvx_main` over its start, end and message functions.
#define BREVIX_DEFINE_MODULE_ENTRY(start, end, message)                                                   \
  extern "C" __attribute__((visibility("default"))) ::brevix::Int32 cvx_main(::brevix::Int32 action, void* p1, \
                                                                              void* p2, void* p3)          \
  {                                                                                                        \
    static ::brevix::ModuleEntryState state;                                                               \
    return ::brevix::HandleModuleEntry(state, action, p1, p2, p3, start, end, message);                    \
  }

extern "C" typedef brevix::Int32 (*CvxMainFunction)(brevix::Int32 action, void* p1, void* p2, void* p3);
