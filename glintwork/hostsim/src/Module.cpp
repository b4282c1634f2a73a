/*
 * Loads plug-in libraries with dlopen and drives them through start, message and end calls to
 * their entry function. While dlopen runs a library's static constructors, the shared host state
 * points at the new record, so the declarations and init steps constructed there write themselves
 * into it. The collected steps then run in dependency order, and unloading withdraws the module's
 * registrations, frees its finished steps in reverse and closes the library. Two thread-local
 * pointers tell which module a registration belongs to, so they must be set around each call into
 * module code.
 */
#include "HostState.h"
#include "hostsim/views.h"

#include <dlfcn.h>

namespace brevix
{
using hostsim::State;

namespace
{
// The record of the module being loaded, or null outside a load (declarations of the program
// itself, which the host does not initialise).
hostsim::ModuleRecord* LoadingModule() { return State().loading; }
}  // namespace

namespace detail
{
// The module whose init steps the calling thread runs.
thread_local hostsim::ModuleRecord* t_initializing = nullptr;
// The module whose entry (start, message, end) the calling thread runs.
thread_local hostsim::ModuleRecord* t_running = nullptr;

// Callbacks stored here run later from WithdrawRegistrations. If a module's entry runs on this
// thread it takes the registration, even when an init step is also active; with neither, the
// callback is dropped and the registration belongs to no module.
void NoteModuleRegistration(std::function<void()> withdraw)
{
  hostsim::ModuleRecord* m = t_running ? t_running : t_initializing;
  if (m)
    m->ownedRegistrations.push_back(std::move(withdraw));
}
}  // namespace detail

ModuleDeclaration::ModuleDeclaration(const char* id, std::initializer_list<const char*> dependencies)
{
  hostsim::ModuleRecord* m = LoadingModule();
  if (!m)
    return;
  m->id = id ? id : "";
  for (const char* d : dependencies)
    m->dependencies.emplace_back(d ? d : "");
}

ModuleInitStep::ModuleInitStep(const char* name, std::function<Result<void>()> init, std::function<void()> free)
  : ModuleInitStep(name, {}, std::move(init), std::move(free))
{
}

ModuleInitStep::ModuleInitStep(const char* name, std::initializer_list<const char*> dependsOn,
                               std::function<Result<void>()> init, std::function<void()> free)
{
  hostsim::ModuleRecord* m = LoadingModule();
  if (!m)
  {
    OutputToConsole(OUTPUT_CRITICAL, BREVIX_SOURCE_POS,
                    String("Init step ") + (name ? name : "") + " declared outside a module load is ignored");
    return;
  }
  std::vector<String> deps;
  for (const char* d : dependsOn)
    deps.emplace_back(d ? d : "");
  // The step is stored, not run: RunInitSteps calls `init` later and sets the trailing flag,
  // `done`, after success. The order of these pushes is the declaration order that breaks ties
  // between ready steps.
  m->steps.push_back({name ? name : "", std::move(deps), std::move(init), std::move(free), false});
}

Result<void> PublishModuleInfo(Id id, const DataDictionary& info)
{
  BREVIX_CHECK_ARGUMENT(!id.IsEmpty());
  Result<void> r = ModuleInfoRegistry().Insert(id, info);
  // The id is noted after a successful insert during an init step, so FreeSteps does not erase an
  // entry that this module failed to add.
  if (r && detail::t_initializing)
    detail::t_initializing->ownedInfos.push_back(id);
  return r;
}

Int32 HandleModuleEntry(ModuleEntryState& state, Int32 action, void* p1, void* p2, void* p3, bool (*start)(),
                        void (*end)(), bool (*message)(Int32, void*))
{
  (void)p3;
  switch (action)
  {
    case PLUGIN_START:
    {
      // A null p1 counts as version 0.
      const Int32 version = p1 ? *static_cast<const Int32*>(p1) : 0;
      if (version < MINIMUM_HOST_API_VERSION)
      {
        OutputToConsole(OUTPUT_CRITICAL, BREVIX_SOURCE_POS,
                        FormatString("The plug-in needs host API version @ or later, the host offers @",
                                     MINIMUM_HOST_API_VERSION, version));
        return 0;
      }
      // Starts are counted and the callback runs on the first. Two starts and two ends take the
      // count through 1, 2, 1, 0, and `end` runs at the last one.
      if (state.startCount++ > 0)
        return 1;
      const bool started = start ? start() : true;
      // A refused start puts the count back to 0, so a later start tries again and a PLUGIN_END
      // does not run `end` for a plug-in that never came up.
      if (!started)
        state.startCount = 0;
      return started ? 1 : 0;
    }
    case PLUGIN_END:
      // Testing the count before the decrement keeps an end without a start from driving it below
      // zero.
      if (state.startCount > 0 && --state.startCount == 0 && end)
        end();
      return 1;
    case PLUGIN_MESSAGE:
      if (!p1 || !message)
        return 0;
      return message(*static_cast<const Int32*>(p1), p2) ? 1 : 0;
    default: return 0;
  }
}

}  // namespace brevix

namespace hostsim
{

class Module
{
public:
  ModuleRecord record;
  void* handle = nullptr;
  CvxMainFunction entry = nullptr;
};

namespace
{
// Marks the module whose entry the calling thread runs, so that what it registers goes with it.
struct RunningModule
{
  // The previous pointer is kept so that calls nest: if module A's entry sends a message to module
  // B, registrations made after B returns go to A again.
  explicit RunningModule(ModuleRecord& record) : previous(brevix::detail::t_running) { brevix::detail::t_running = &record; }
  ~RunningModule() { brevix::detail::t_running = previous; }
  ModuleRecord* previous;
};

void WithdrawRegistrations(ModuleRecord& record)
{
  auto& list = record.ownedRegistrations;
  while (!list.empty())
  {
    // The callback is moved out and popped before it runs, so it may change the list without
    // disturbing this loop. Newest registrations go first.
    std::function<void()> withdraw = std::move(list.back());
    list.pop_back();
    withdraw();
  }
}

void FreeSteps(ModuleRecord& record)
{
  // Reverse run order frees a step before the steps it depends on. A step that failed or was not
  // reached is missing from runOrder, so its `free` is not called.
  for (auto it = record.runOrder.rbegin(); it != record.runOrder.rend(); ++it)
  {
    ModuleRecord::Step& step = record.steps[*it];
    step.done = false;
    if (step.free)
      step.free();
  }
  record.runOrder.clear();
  for (const Id& id : record.ownedInfos)
    ModuleInfoRegistry().Erase(id);
  record.ownedInfos.clear();
}

// Runs the init steps: declaration order, each after the steps it depends on.
Result<void> RunInitSteps(ModuleRecord& record)
{
  // Gives the index of the first step with that name, or steps.size() when there is none.
  auto find = [&record](const String& name) {
    for (size_t i = 0; i < record.steps.size(); ++i)
      if (record.steps[i].name == name)
        return i;
    return record.steps.size();
  };
  // Unknown dependencies must be refused before the loop below, which indexes `steps` with the
  // result of find() and would otherwise read past the end.
  for (const auto& step : record.steps)
    for (const String& dep : step.dependsOn)
      if (find(dep) == record.steps.size())
        return IllegalStateError(BREVIX_SOURCE_POS, "Init step " + step.name + " depends on " + dep + ", which " +
                                                      record.id + " does not declare");
  while (record.runOrder.size() < record.steps.size())
  {
    size_t next = record.steps.size();
    // Each pass restarts at the first declaration and takes the first step that is ready. With A
    // depending on C, then B, then C, the order is B, C, A. A pass that finds nothing while steps
    // remain means a cycle.
    for (size_t i = 0; i < record.steps.size() && next == record.steps.size(); ++i)
    {
      const auto& step = record.steps[i];
      bool ready = !step.done;
      for (const String& dep : step.dependsOn)
        ready = ready && record.steps[find(dep)].done;
      if (ready)
        next = i;
    }
    if (next == record.steps.size())
      return IllegalStateError(BREVIX_SOURCE_POS, "The init steps of " + record.id + " depend on each other in a cycle");
    ModuleRecord::Step& step = record.steps[next];
    Result<void> r = step.init ? step.init() : OK();
    if (r.IsError())
      return r;
    step.done = true;
    record.runOrder.push_back(next);
  }
  return OK();
}
}  // namespace

Result<ModuleRef> LoadModule(const Url& library)
{
  const String path = library.GetSystemPath();
  if (path.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "\"" + library.GetText() + "\" names no local module");
  auto module = std::make_shared<Module>();
  HostState& s = State();
  {
    // `loading` is one pointer for the whole host, so the mutex keeps two loads from filling each
    // other's records. It must be set before dlopen, which runs the library's static constructors.
    std::lock_guard<std::mutex> load(s.loadMutex);
    s.loading = &module->record;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols out of the lookup for libraries loaded afterwards.
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    s.loading = nullptr;
  }
  if (!module->handle)
  {
    const char* msg = dlerror();
    return Error(ErrorKind::IO, String("Cannot load module: ") + (msg ? msg : path), BREVIX_SOURCE_POS);
  }
  module->entry = reinterpret_cast<CvxMainFunction>(dlsym(module->handle, "cvx_main"));
  if (!module->entry)
  {
    module->record.steps.clear();
    dlclose(module->handle);
    return IllegalStateError(BREVIX_SOURCE_POS, "Module " + path + " has no entry cvx_main");
  }
  Result<void> r;
  {
    // The steps run with loadMutex held, and it is not recursive, so a step must not call
    // LoadModule.
    std::lock_guard<std::mutex> load(s.loadMutex);
    brevix::detail::t_initializing = &module->record;
    r = RunInitSteps(module->record);
    brevix::detail::t_initializing = nullptr;
  }
  if (r.IsError())
  {
    WithdrawRegistrations(module->record);
    FreeSteps(module->record);
    module->record.steps.clear();  // the closures' code goes with the library
    dlclose(module->handle);
    return r.GetError();
  }
  return ModuleRef(module);
}

String GetModuleId(const ModuleRef& module) { return module ? module->record.id : String(); }
std::vector<String> GetModuleDependencies(const ModuleRef& module)
{
  return module ? module->record.dependencies : std::vector<String>();
}

bool StartModule(const ModuleRef& module, std::optional<Int32> apiVersion)
{
  if (!module || !module->entry)
    return false;
  Int32 version = apiVersion ? *apiVersion : GetHostApiVersion();
  RunningModule running(module->record);
  return module->entry(PLUGIN_START, &version, nullptr, nullptr) != 0;
}

bool SendPluginMessage(const ModuleRef& module, Int32 id, void* data)
{
  if (!module || !module->entry)
    return false;
  RunningModule running(module->record);
  return module->entry(PLUGIN_MESSAGE, &id, data, nullptr) != 0;
}

void EndModule(const ModuleRef& module)
{
  if (!module || !module->entry)
    return;
  RunningModule running(module->record);
  module->entry(PLUGIN_END, nullptr, nullptr, nullptr);
}

void UnloadModule(const ModuleRef& module)
{
  if (!module || !module->handle)
    return;
  // Render-class instances of views run the module's code: they go before it.
  ReleaseRenderInstances();
  WithdrawRegistrations(module->record);
  FreeSteps(module->record);
  module->record.steps.clear();  // the closures' code goes with the library
  // With entry and handle null, a repeated unload returns at the top, and later start, message and
  // end calls return without jumping into the closed library.
  module->entry = nullptr;
  dlclose(module->handle);
  module->handle = nullptr;
}

}  // namespace hostsim
