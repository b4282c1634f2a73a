/*
 * Creates the process-wide render context manager on first use, makes library contexts for it and
 * takes it down again. The creation runs as a job that loads the engine and lists the devices,
 * while each caller waits for it. Contexts made for a document are cached under a key built from
 * its state; private ones belong to whoever asked for them. The device list lives beside the
 * manager under a mutex of its own, and context creation works on copies of it. Release goes in a
 * fixed order: wait for a running creation, stop kernel compilation, empty the slot, shut down,
 * then let go.
 */
#include "contextmanager.h"

#include "camera.h"
#include "hash.h"
#include "renderer.h"
#include "scene.h"
#include "settingskeys.h"
#include "utility.h"

#include <hostsim/files.h>
#include <hostsim/render.h>
#include <hostsim/unittest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace brevix::glintwork
{

namespace
{
// The engine plug-in below the host's resource folder.
constexpr const char* ENGINE_PLUGIN_PATH = "/libs/linux64/libOrvell64.so";

// Context information keys.
constexpr vlm_uint INFO_CREATION_FLAGS = 258;
constexpr vlm_uint INFO_RENDER_STATISTICS = 261;
constexpr vlm_uint INFO_LAST_ERROR = 319;

// Bits 0 to 16, the same 17 that ProbeDevices walks through.
constexpr UInt32 ALL_DEVICES = 0x1FFFF;
constexpr UInt32 CPU_FLAG = VLM_CREATION_FLAGS_ENABLE_CPU;

// Preference ids.
constexpr Int32 PREF_GPU_FINAL = 1000;
constexpr Int32 PREF_GPU_PREVIEW = 1050;
constexpr Int32 PREF_CPU_FINAL = 1100;
constexpr Int32 PREF_CPU_PREVIEW = 1101;
constexpr Int32 PREF_VIEWPORT_1251 = 1251;
constexpr Int32 PREF_VIEWPORT_2002 = 2002;
constexpr Int32 PREF_USE_OOC_FOLDER = 2003;
constexpr Int32 PREF_OOC_FOLDER = 2004;
constexpr Int32 PREF_DEVICE_NAMES = 4000;
constexpr Int32 PREF_GPU_COUNT = 4050;
// Renderer settings ids.
constexpr Int32 SET_GPU_FINAL = 8000;
constexpr Int32 SET_GPU_PREVIEW = 8050;
constexpr Int32 SET_CPU_FINAL = 8100;
constexpr Int32 SET_CPU_PREVIEW = 8101;
constexpr Int32 SET_OWN_DEVICES = 8103;
constexpr Int32 SET_OOC_ON = 1212;
constexpr Int32 SET_OOC_MODE = 1211;
constexpr Int32 SET_OOC_TEXCACHE = 1210;
// Document plug-in container.
constexpr Int32 DOC_GPU_USED = 1007;
constexpr Int32 DOC_CPU_USED = 2000;
// World settings.
constexpr Int32 WORLD_CUSTOM_THREADS = 30014;
constexpr Int32 WORLD_THREAD_COUNT = 30010;

constexpr SourcePosition LAST_ERROR_POSITION{"contextmanager", 412};
constexpr SourcePosition TRACER_POSITION{"contextmanager", 530};

// Process-wide state next to the manager.
std::atomic<bool> s_deviceListBuilt{false};
// One of three conditions for tracing in CreateVlmContext, next to the tracer switch and a
// registered plug-in.
std::atomic<bool> s_tracerAllowed{false};
std::atomic<bool> s_pluginRegistered{false};
std::atomic<bool> s_openClMessageShown{false};

// The device list. Readers take copies; the list is replaced as a whole.
std::mutex s_deviceMutex;
// The order matters: a GPU's index in this list is added to the base ids of its switches in the
// preferences and the renderer settings.
DeviceList s_devices;

void StoreDevices(DeviceList devices)
{
  std::lock_guard<std::mutex> lock(s_deviceMutex);
  s_devices = std::move(devices);
}

// The lazy creation of the manager.
enum class ManagerState
{
  NONE,      // not created
  CREATING,  // a creation job runs
  FAILED,    // the creation failed: sticky until FreeContextManager
  CREATED,
};
// The mutex guards the other three fields. It is not held while waiting for the job, because the
// job takes it to store the manager and the two would block each other.
struct ManagerSlot
{
  std::mutex mutex;
  ManagerState state = ManagerState::NONE;
  JobRef job;
  ContextManagerRef manager;
};
ManagerSlot& Slot()
{
  static ManagerSlot slot;
  return slot;
}

// Works byte by byte. The unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char can have outside ASCII.
String Lower(String text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A text context information value: its size, then the text. A failing size query is an error; a
// failing second query answers nothing.
Result<std::optional<String>> QueryText(vlm_context ctx, vlm_uint key, bool legacyName)
{
  size_t size = 0;
  const Int32 status = legacyName ? hxContextGetInfo(ctx, key, 0, nullptr, &size) : vlmContextGetInfo(ctx, key, 0, nullptr, &size);
  GLINTWORK_VLM_CHECK(status);
  std::vector<char> buffer;
  try
  {
    // One zero byte more than reported, so the text is ended whether or not the size counted a
    // terminator.
    buffer.assign(size + 1, '\0');
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  const Int32 second = legacyName ? hxContextGetInfo(ctx, key, size, buffer.data(), nullptr)
                                  : vlmContextGetInfo(ctx, key, size, buffer.data(), nullptr);
  if (second != VLM_SUCCESS)
    return std::optional<String>();
  return std::optional<String>(String(buffer.data()));
}

void WriteBool(BaseList2D* node, Int32 id, bool value) { node->SetParameter(id, Data(value)); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide helpers
// ---------------------------------------------------------------------------------------------

BaseContainer GetPreferencesContainer() { return GetWorldContainer(PREFS_CONTAINER_ID); }
void SetPreferencesContainer(const BaseContainer& prefs) { SetWorldContainer(PREFS_CONTAINER_ID, prefs); }

// A folder for each build id, so builds with different ids do not share cached kernels.
Url GetKernelCacheFolder() { return GetPluginDataFolder().Append(BUILD_ID); }

// Mixes the document's container hash, the address of its active render data, the render type and
// the option. A preview and a final render of one document thus get different keys, and so does a
// switch to other render data, as it lies at another address.
UInt32 ComputeContextKey(BaseDocument* doc, UInt8 renderType, UInt8 option)
{
  UInt32 crc = 0xFFFFFFFF;
  crc = Crc32cUpdateValue(crc, doc ? ComputeContainerHash(doc) : 0xFFFFFFFFu);
  if (doc)
  {
    const UInt64 settings = reinterpret_cast<uintptr_t>(doc->GetActiveRenderData());
    crc = Crc32cUpdateValue(crc, settings);
  }
  crc = Crc32cUpdateValue(crc, renderType);
  crc = Crc32cUpdateValue(crc, option);
  crc = Crc32cUpdateValue(crc, UInt64(0));
  return ~crc;
}

DeviceList GetDevices()
{
  std::lock_guard<std::mutex> lock(s_deviceMutex);
  return s_devices;
}

bool HasDevices()
{
  std::lock_guard<std::mutex> lock(s_deviceMutex);
  return !s_devices.empty();
}

// Sums up the switches that choose the viewport's devices, so two results can be compared to
// notice a change. The device switches take part only when the document has the renderer's video
// post. Without a document the answer is 0.
UInt32 ComputeViewportDeviceHash(BaseDocument* doc)
{
  if (!doc)
    return 0;
  const BaseContainer prefs = GetPreferencesContainer();
  UInt32 crc = 0xFFFFFFFF;
  crc = Crc32cUpdateValue(crc, UInt8(prefs.GetBool(PREF_VIEWPORT_1251, true)));
  crc = Crc32cUpdateValue(crc, UInt8(prefs.GetBool(PREF_VIEWPORT_2002, true)));
  if (const BaseContainer* settings = FindGlintworkVideoPost(doc))
  {
    const bool own = settings->GetBool(SET_OWN_DEVICES);
    crc = Crc32cUpdateValue(crc, UInt8(own));
    const DeviceList devices = GetDevices();
    for (size_t i = 0; i < devices.size(); ++i)
    {
      const Int32 index = static_cast<Int32>(i);
      const bool cpu = devices[i].IsCpu();
      // A GPU adds its list index to the base id, the CPU has a fixed one: the GPU at index 2 is
      // read from 8052 in the settings or 1052 in the preferences.
      const bool use = own ? settings->GetBool(cpu ? SET_CPU_PREVIEW : SET_GPU_PREVIEW + index)
                           : prefs.GetBool(cpu ? PREF_CPU_PREVIEW : PREF_GPU_PREVIEW + index);
      crc = Crc32cUpdateValue(crc, UInt8(use));
    }
  }
  return ~crc;
}

void EnableTracer() { s_tracerAllowed = true; }

// Silent unless the print switch is on. The two parts are independent: status 0 leaves out the
// first line, and a null context or one without a library context leaves out the second.
void PrintLastVlmError(RenderContext* context, Int32 status)
{
  if (!g_vlmPrintLastErrorMessage)
    return;
  if (status != 0)
    OutputToConsole(OUTPUT_DIAGNOSTIC, LAST_ERROR_POSITION, FormatString("VLM type of error: @", status));
  if (!context || !context->GetVlmContext())
    return;
  size_t size = 0;
  if (vlmContextGetInfo(context->GetVlmContext(), INFO_LAST_ERROR, 0, nullptr, &size) != VLM_SUCCESS || size == 0)
    return;
  std::vector<char> text(size + 1, '\0');
  if (vlmContextGetInfo(context->GetVlmContext(), INFO_LAST_ERROR, size, text.data(), nullptr) == VLM_SUCCESS)
    OutputToConsole(OUTPUT_DIAGNOSTIC, LAST_ERROR_POSITION, FormatString("Last VLM error message: @", String(text.data())));
}

// The engine gets this function's address and the counter as creation properties, so the signature
// and the counter's type must match what CreateVlmContext passes. A null counter is normal: the
// temporary context of GetDeviceList has none.
void AdjustCallbackCounter(bool raise, void* counter)
{
  if (!counter)
    return;
  static_cast<std::atomic<Int32>*>(counter)->fetch_add(raise ? 1 : -1);
}

Error MakeTestError(SourcePosition position, const String& message)
{
  return Error(ErrorKind::UNIT_TEST, message, position);
}

// ---------------------------------------------------------------------------------------------
// Lazy creation and release
// ---------------------------------------------------------------------------------------------

Result<ContextManagerRef> GetContextManager(bool report)
{
  // The first caller starts the job and later ones join it, so `report` counts only for the caller
  // that starts the creation.
  ManagerSlot& slot = Slot();
  JobRef job;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    switch (slot.state)
    {
      case ManagerState::CREATED:
        return slot.manager;
      case ManagerState::FAILED:
        return IllegalStateError(BREVIX_SOURCE_POS, "Glintwork ContextManager is invalid!");
      case ManagerState::NONE:
      {
        Result<JobRef> made = Job::Create([report](Job&) -> Result<void> {
          ContextManagerRef manager;
          try
          {
            const String root = GetFolder(FolderKind::RESOURCE).GetSystemPath();
            manager = std::make_shared<ContextManager>(root + ENGINE_PLUGIN_PATH);
          }
          catch (const std::bad_alloc&)
          {
            return OutOfMemoryError(BREVIX_SOURCE_POS);
          }
          {
            // Stored before it is registered, but the state is still CREATING, so nobody is given
            // this manager until the job has ended.
            std::lock_guard<std::mutex> lock(Slot().mutex);
            Slot().manager = manager;
          }
          Result<void> r = manager->RegisterEnginePlugin(report);
          if (r.IsError())
          {
            std::lock_guard<std::mutex> lock(Slot().mutex);
            // Drops the slot's reference only. The local one lives until the job returns, so the
            // destructor does not run under the slot's mutex.
            Slot().manager.reset();
          }
          return r;
        });
        if (made.IsError())
          return IllegalStateError(BREVIX_SOURCE_POS, "Glintwork ContextManager is invalid!");
        slot.job = made.GetValue();
        slot.state = ManagerState::CREATING;
        if (slot.job->Enqueue(GetDefaultQueue()).IsError())
        {
          // A job that could not be queued is no failed creation: the slot goes back to NONE and
          // the next call may try again.
          slot.job.reset();
          slot.state = ManagerState::NONE;
          return IllegalStateError(BREVIX_SOURCE_POS, "Glintwork ContextManager is invalid!");
        }
        job = slot.job;
        break;
      }
      case ManagerState::CREATING:
        job = slot.job;
        break;
    }
  }
  job->Wait();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // While this caller waited, another one may have settled the state, or a release may have
  // emptied the slot and a new creation begun. The job comparison keeps this result from being
  // applied to a later creation.
  if (slot.state == ManagerState::CREATING && slot.job == job)
  {
    // The first caller back settles the state for everyone.
    if (job->GetState() == JobState::CANCELLED ||
        (job->GetResult().IsError() && job->GetResult().GetError().GetKind() == ErrorKind::CANCELLED))
    {
      // A cancelled creation says nothing about the engine, so it does not stick as FAILED does;
      // the next call starts afresh.
      slot.state = ManagerState::NONE;
      slot.job.reset();
      slot.manager.reset();
    }
    else if (job->GetResult().IsError() || !slot.manager)
      slot.state = ManagerState::FAILED;
    else
      slot.state = ManagerState::CREATED;
  }
  // Judged by the slot as it is now: even after a job that went well this can fail, if the manager
  // was released in between.
  if (slot.state == ManagerState::CREATED && slot.manager)
    return slot.manager;
  return IllegalStateError(BREVIX_SOURCE_POS, "Glintwork ContextManager is invalid!");
}

// Neither creates nor waits, and answers false while a creation is still running.
bool IsContextManagerCreated()
{
  ManagerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.state == ManagerState::CREATED && slot.manager;
}

bool ContextManagerExists() { return IsContextManagerCreated(); }

void FreeContextManager()
{
  ManagerSlot& slot = Slot();
  JobRef running;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    running = slot.state == ManagerState::CREATING ? slot.job : nullptr;
  }
  // Without this wait the job could store its manager in a slot that has just been emptied.
  if (running)
    running->Wait();
  {
    // A running kernel compilation ends before the manager goes.
    ContextManagerRef current;
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      // Takes a reference of its own, so that the compilation is stopped without holding the
      // mutex.
      current = slot.manager;
    }
    if (current)
      current->StopKernelCompilation();
  }
  ContextManagerRef manager;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    // State, job and manager leave the slot in one locked step. From here on a new request starts
    // its own creation and cannot get the manager that is being shut down.
    slot.state = ManagerState::NONE;
    slot.job.reset();
    manager = std::move(slot.manager);
  }
  if (!manager)
    return;
  (void)manager->Shutdown();
  // The list is static and would outlive the manager. Emptying it and clearing the flag makes the
  // next registration probe the devices again.
  StoreDevices({});
  s_deviceListBuilt = false;
  // The destructor runs here, unless a render still holds a reference; then it runs when that one
  // goes.
  manager.reset();
}

void ReleaseContextManager() { FreeContextManager(); }

// Also the way out of a failed creation, since the release puts the slot back to NONE.
Result<ContextManagerRef> ResetContextManager()
{
  FreeContextManager();
  return GetContextManager(true);
}

Result<DeviceList> GetDeviceListResult(bool report)
{
  // Asked for its side effect: creating the manager fills the device list that is copied below.
  Result<ContextManagerRef> manager = GetContextManager(report);
  if (manager.IsError())
    return manager.GetError();
  return GetDevices();
}

Result<RenderContextRef> CreateTestRenderContext()
{
  Result<ContextManagerRef> manager = GetContextManager(true);
  if (manager.IsError())
    return manager.GetError();
  // CPU only, without a thread limit (-1), with locking on and no compile callback.
  RenderContextRef context = manager.GetValue()->CreatePrivateContext(CPU_FLAG, -1, 1, nullptr);
  if (!context)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  return context;
}

void ReleaseRenderCaches()
{
  // Asked first, because GetContextManager would otherwise create a manager just to release its
  // caches.
  if (!ContextManagerExists())
    return;
  Result<ContextManagerRef> manager = GetContextManager(false);
  if (manager.IsError())
    return;
  // The renderers stop first, so scenes they have put in the delayed queue by then are caught by
  // the clearing that follows.
  manager.GetValue()->GetInteractiveRenderers().StopAll(nullptr, true);
  manager.GetValue()->GetSceneManager().ClearDelayedScenes();
}

void FlushDelayedScenes()
{
  if (!ContextManagerExists())
    return;
  Result<ContextManagerRef> manager = GetContextManager(false);
  if (manager.IsSuccess())
    manager.GetValue()->GetSceneManager().ClearDelayedScenes();
}

// ---------------------------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------------------------

ContextManager::ContextManager(String pluginPath)
  : _pluginPath(std::move(pluginPath)),
    _renderer(std::make_unique<Renderer>(this)),
    _sceneManager(std::make_unique<SceneManager>(this)),
    _interactiveRenderers(this)
{
}

ContextManager::~ContextManager()
{
  // A render that held the manager past its release may have handed a scene to the delayed
  // destruction since: those jobs are cancelled and waited for before anything goes.
  (void)_sceneManager->Free();
  // Cameras first: each one deletes its library camera while its context still exists.
  _cameras.clear();
  _renderer.reset();
  std::unordered_map<UInt32, RenderContextRef> contexts;
  {
    ScopedLock<Spinlock> lock(_lock);
    // Swapped out under the lock and destroyed after it, so no context is torn down while the
    // spinlock is held.
    contexts.swap(_contexts);
  }
  contexts.clear();
  _sceneManager.reset();
}

// Ends the work but keeps cameras and contexts, which stay until the destructor because a render
// may still hold the manager. Only the scene manager's result is answered.
Result<void> ContextManager::Shutdown()
{
  _interactiveRenderers.StopAll(nullptr, true);
  _renderer->Shutdown();
  return _sceneManager->Free();
}

Result<void> ContextManager::RegisterEnginePlugin(bool report)
{
  // Set before anything else, as the device probe and both ways of creating a context hand this
  // path to the library.
  _cachePath = GetKernelCacheFolder().GetSystemPath();
  // -1 marks a plug-in that did not load; both context creation methods refuse to work with that
  // id.
  _pluginId = vlmRegisterPlugin(_pluginPath.c_str());
  if (_pluginId == -1)
    return IllegalStateError(BREVIX_SOURCE_POS, "Cannot load Orvell plugin!");
  s_pluginRegistered = true;
  if (!s_deviceListBuilt.load())
  {
    Result<void> r = GetDeviceList(report);
    if (r.IsError())
      return r;
  }
  _renderer->Reset();
  return _sceneManager->Init();
}

Result<RenderContextRef> ContextManager::GetContextForDocument(BaseDocument* doc, UInt8 renderType, UInt8 option,
                                                               bool mustExist, UInt8 unused)
{
  (void)unused;
  if (!doc)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Context cannot be created!");
  // The thread limit is a filler here: with a document, CreateVlmContext takes the number of
  // threads from the world settings.
  return GetOrCreateContext(ComputeContextKey(doc, renderType, option), -1, renderType, doc, option, mustExist);
}

Result<RenderContextRef> ContextManager::GetOrCreateContext(UInt32 key, Int32 threadLimit, UInt8 renderType,
                                                            BaseDocument* doc, UInt8 option, bool mustExist)
{
  (void)option;
  // Held for the whole creation, so two threads asking for the same key end up with one context.
  // Other users of the context and camera lists wait that long.
  ScopedLock<Spinlock> lock(_lock);
  auto found = _contexts.find(key);
  // A cached context is answered as it is; the other arguments matter only when one has to be
  // made.
  if (found != _contexts.end())
    return found->second;
  if (mustExist)
    return IllegalStateError(BREVIX_SOURCE_POS, "GPU context is missing and should not be created!");

  // The engine receives the bare address of this counter, so it has to outlive the library
  // context's compile callbacks; the reference handed to the render status below keeps it.
  CompileCounter counter;
  try
  {
    counter = std::make_shared<std::atomic<Int32>>(0);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  vlm_context ctx = doc ? CreateVlmContext(renderType, doc, counter.get(), false, false)
                        : CreateVlmContextForDevices(CPU_FLAG, threadLimit, nullptr);
  if (!ctx)
    return IllegalStateError(BREVIX_SOURCE_POS, "Cannot create Lumetra context!");

  vlm_uint flags = 0;
  const Int32 flagStatus = vlmContextGetInfo(ctx, INFO_CREATION_FLAGS, sizeof(flags), &flags, nullptr);
  if (flagStatus != VLM_SUCCESS)
  {
    // A failed flag query costs only the flags, which become 0. The statistics query further down
    // is stricter and ends the creation.
    Result<void> dropped;
    VlmStatusToResult(flagStatus, dropped, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    flags = 0;
  }
  RenderContextRef context;
  try
  {
    // From here on the wrapper owns the library context. Only if the wrapper itself cannot be made
    // is the context deleted by hand.
    context = std::make_shared<RenderContext>(ctx, flags, static_cast<Int32>(key));
  }
  catch (const std::bad_alloc&)
  {
    (void)vlmObjectDelete(ctx);
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  UInt64 statistics[4] = {0, 0, 0, 0};
  const Int32 statStatus = vlmContextGetInfo(ctx, INFO_RENDER_STATISTICS, sizeof(statistics), statistics, nullptr);
  if (statStatus != VLM_SUCCESS)
  {
    Result<void> r;
    VlmStatusToResult(statStatus, r, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    return r.GetError();  // the new context goes with its only reference
  }
  context->SetTotalGpuMemory(statistics[1]);
  context->GetRenderStatus().SetCompileCounter(counter);
  context->SetFinalRender(renderType != RENDERTYPE_INTERACTIVE);
  context->SetAdaptiveSampling(g_vlmEnableAS);
  try
  {
    _contexts.emplace(key, context);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  auto stored = _contexts.find(key);
  if (stored == _contexts.end() || !stored->second)
    return IllegalStateError(BREVIX_SOURCE_POS, "Context is nullptr");
  return stored->second;
}

// The context is not entered in _contexts, so FindContext and RemoveContext do not know it and it
// lives as long as its references. It always counts as a final render.
RenderContextRef ContextManager::CreatePrivateContext(UInt32 creationFlags, Int32 threadLimit, Int32 lockEnabled,
                                                      CompileCallback callback)
{
  std::shared_ptr<const DeviceEntry> callbackData;
  vlm_context ctx = CreateVlmContextForDevices(creationFlags, threadLimit, callback, &callbackData);
  RenderContextRef context;
  try
  {
    // Made even when ctx is null. A null answer from this method therefore means that memory ran
    // out; whether the library made a context shows in the wrapper's library context.
    context = std::make_shared<RenderContext>(ctx, creationFlags, -1);
  }
  catch (const std::bad_alloc&)
  {
    if (ctx)
      (void)vlmObjectDelete(ctx);
    return nullptr;
  }
  context->SetFinalRender(true);
  context->SetLockingEnabled(lockEnabled != 0);
  context->SetCallbackData(std::move(callbackData));
  return context;
}

void ContextManager::RemoveContext(UInt32 key)
{
  RenderContextRef removed;
  {
    ScopedLock<Spinlock> lock(_lock);
    auto it = _contexts.find(key);
    if (it == _contexts.end())
      return;
    removed = std::move(it->second);
    _contexts.erase(it);
  }
  // The context itself goes outside the manager's lock, when its last user lets go.
}

RenderContextRef ContextManager::FindContext(UInt32 key)
{
  ScopedLock<Spinlock> lock(_lock);
  auto it = _contexts.find(key);
  return it == _contexts.end() ? nullptr : it->second;
}

size_t ContextManager::GetContextCount()
{
  ScopedLock<Spinlock> lock(_lock);
  return _contexts.size();
}

// The list keeps the camera alive until ReleaseCamera or the manager's end. The Camera constructor
// takes the context's scene lock while _lock is held, so code running under a scene lock must not
// call methods that take _lock.
CameraRef ContextManager::CreateCamera(const RenderContextRef& context, BaseDocument* doc, BaseDraw* view)
{
  ScopedLock<Spinlock> lock(_lock);
  try
  {
    auto camera = std::make_shared<Camera>(doc, context, view);
    _cameras.push_back(camera);
    return camera;
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
}

// The caller's own reference outlives the erase, so the library camera is not deleted under the
// spinlock. A camera that is not in the list changes nothing.
void ContextManager::ReleaseCamera(const CameraRef& camera)
{
  ScopedLock<Spinlock> lock(_lock);
  _cameras.erase(std::remove(_cameras.begin(), _cameras.end(), camera), _cameras.end());
}

size_t ContextManager::GetCameraCount()
{
  ScopedLock<Spinlock> lock(_lock);
  return _cameras.size();
}

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

DeviceList FilterDevices(DeviceList devices, BaseContainer& prefs)
{
  DeviceList kept;
  // Counts the GPUs kept, so their names fill the ids from 4000 without gaps. GPU A, a "No device"
  // entry, GPU B and the CPU give A at 4000, B at 4001 and a GPU count of 2.
  Int32 k = 0;
  for (DeviceEntry& e : devices)
  {
    // The name filters are for GPUs only: a CPU entry stays whatever its name contains.
    if (!e.IsCpu())
    {
      const String lower = Lower(e.name);
      if (lower.find("no device") != String::npos)
        continue;
      if (!g_vlmEnableIntelDevicesWin && lower.find("intel") != String::npos)
        continue;
      prefs.SetString(PREF_DEVICE_NAMES + k++, e.name);
    }
    kept.push_back(std::move(e));
  }
  const bool hasCpu = std::any_of(kept.begin(), kept.end(), [](const DeviceEntry& e) { return e.IsCpu(); });
  prefs.SetInt32(PREF_GPU_COUNT, static_cast<Int32>(kept.size()) - (hasCpu ? 1 : 0));
  return kept;
}

// Looks only through libraries the process has already loaded and loads none itself.
bool ContextManager::IsOpenCLAvailable(bool report)
{
  bool available = false;
  for (const Url& library : GetLoadedLibraries())
    if (FindSymbolInLoadedLibrary(library, "clCreateContext"))
    {
      available = true;
      break;
    }
  // The exchange stands last, so the flag flips only when the message is really due, and it
  // appears once per process.
  if (!available && report && !s_openClMessageShown.exchange(true))
    ShowMessage(LoadResourceString(10019));
  return available;
}

Result<void> ContextManager::ProbeDevices(bool report)
{
  // Emptied first, so a probe that fails leaves no devices instead of outdated ones.
  StoreDevices({});
  const bool openCl = IsOpenCLAvailable(report);
  if (_pluginPath.empty())
    return UnknownError(BREVIX_SOURCE_POS, "Critical: Error during context creation!");
  vlm_uint found = 0;
  // Sets one bit in `found` for each device that can be used. Without OpenCL only the CPU is asked
  // about.
  vlmAreDevicesCompatible(_pluginPath.c_str(), _cachePath.c_str(), false, openCl ? ALL_DEVICES : CPU_FLAG, &found, 0, 0);
  DeviceList devices;
  try
  {
    // Flag and information keys all follow from the bit number: bit 3 gives flag 8, name key 298
    // and driver key 352. The names themselves are filled in later by GetDeviceList.
    for (UInt32 i = 0; i <= 16; ++i)
      if (found & (1u << i))
      {
        DeviceEntry e;
        e.flag = 1u << i;
        e.nameKey = 295 + i;
        e.driverKey = 349 + i;
        devices.push_back(std::move(e));
      }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  StoreDevices(std::move(devices));
  (void)ExecuteOnMainThread([] { (void)StatusClear(); });
  return OK();
}

void SetDevices(DeviceList devices) { StoreDevices(std::move(devices)); }

Result<void> ContextManager::GetDeviceList(bool report)
{
  // A compile context holds a copy of its device's entry, but the compilation walks the list it
  // started with: the list is not rebuilt under it.
  if (IsCompilingKernels())
  {
    BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: The device list is kept while kernels compile");
    return OK();
  }
  Result<void> r = ProbeDevices(report);
  if (r.IsError())
    return r;
  // Names and driver versions can only be asked of a context, so a temporary one is made over all
  // GPUs, without a log entry.
  vlm_context temp = CreateVlmContext(RENDERTYPE_INTERACTIVE, GetActiveDocument(), nullptr, true, true);
  if (!temp)
    return IllegalStateError(BREVIX_SOURCE_POS, "Cannot create GPU context!");
  // Deletes the temporary context on the early returns. The regular end takes it out of the guard
  // first.
  struct TempContext
  {
    vlm_context ctx;
    ~TempContext()
    {
      if (ctx)
        (void)hxObjectDelete(ctx);
    }
  } guard{temp};

  DeviceList devices = GetDevices();
  for (DeviceEntry& e : devices)
  {
    if (e.IsCpu())
    {
      e.name = GetMachineInfo().GetString(MACHINEINFO_PROCESSOR_NAME);
      continue;
    }
    Result<std::optional<String>> name = QueryText(temp, e.nameKey, true);
    if (name.IsError())
      return name.GetError();
    // No value means that only the second query failed; the entry then keeps its empty name and
    // the listing goes on.
    if (name.GetValue())
      e.name = *name.GetValue();
    Result<std::optional<String>> driver = QueryText(temp, e.driverKey, false);
    if (driver.IsError())
      return driver.GetError();
    if (driver.GetValue())
      e.driverVersion = *driver.GetValue();
  }

  BaseContainer prefs = GetPreferencesContainer();
  DeviceList kept = FilterDevices(std::move(devices), prefs);
  SetPreferencesContainer(prefs);
  StoreDevices(std::move(kept));
  // Set only once everything above has worked, so after a failure the next registration lists the
  // devices again.
  s_deviceListBuilt = true;

  // The guard lets go before the checked delete, or the context would be deleted twice.
  guard.ctx = nullptr;
  GLINTWORK_VLM_CHECK(hxObjectDelete(temp));
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Context creation
// ---------------------------------------------------------------------------------------------

vlm_context ContextManager::CreateVlmContext(UInt8 renderType, BaseDocument* doc, std::atomic<Int32>* compileCounter,
                                             bool noLog, bool allDevices)
{
  // These parameters go to the library without a context, so they have to be set before the
  // context is created.
  if (g_vlmTracer && s_tracerAllowed.load() && s_pluginRegistered.load())
  {
    const Url folder = GetFolder(FolderKind::USERDATA).Append(String("Glintwork_") + BUILD_ID).Append("Tracer");
    const String path = folder.GetSystemPath() + "/";
    OutputToConsole(OUTPUT_DIAGNOSTIC, TRACER_POSITION, FormatString("VLM Tracer is running and outputs to @", path));
    (void)CreateFolder(folder);
    (void)vlmContextSetParameterString(nullptr, "tracingfolder", path.c_str());
    (void)vlmContextSetParameter1u(nullptr, "tracing", 1);
  }

  DeviceList devices = GetDevices();
  // At least one device is needed from here on, as the fallback below takes the first entry.
  if (devices.empty() || _pluginId == -1)
    return nullptr;

  const bool final = renderType != RENDERTYPE_INTERACTIVE;
  BaseContainer prefs = GetPreferencesContainer();
  VideoPostNode* videoPost = FindVideoPost(doc, GLINTWORK_VIDEOPOST_ID);
  const BaseContainer* settings = videoPost ? &videoPost->GetData() : nullptr;
  const bool own = settings && settings->GetBool(SET_OWN_DEVICES);

  // Gives the id of a device's switch. The GPU at index 2 has 8002 for final renders in the
  // settings and 1002 in the preferences; the CPU ids 8100 and 1100 carry no index.
  auto idFor = [&](const DeviceEntry& e, size_t index, bool offline, bool fromSettings) {
    const Int32 i = static_cast<Int32>(index);
    if (fromSettings)
      return e.IsCpu() ? (offline ? SET_CPU_FINAL : SET_CPU_PREVIEW) : (offline ? SET_GPU_FINAL : SET_GPU_PREVIEW) + i;
    return e.IsCpu() ? (offline ? PREF_CPU_FINAL : PREF_CPU_PREVIEW) : (offline ? PREF_GPU_FINAL : PREF_GPU_PREVIEW) + i;
  };

  UInt32 flags = 0;
  if (settings)
  {
    for (size_t i = 0; i < devices.size(); ++i)
    {
      DeviceEntry& e = devices[i];
      const BaseContainer& source = own ? *settings : prefs;
      e.useOffline = source.GetBool(idFor(e, i, true, own));
      e.usePreview = source.GetBool(idFor(e, i, false, own));
      // A selected GPU adds its bit, a selected CPU replaces what was gathered. With the CPU last
      // in the list, GPU flags 1 and 2 make 3, and the CPU's flag then takes the place of that 3,
      // so it renders alone.
      if (final ? e.useOffline : e.usePreview)
        flags = e.IsCpu() ? e.flag : flags | e.flag;
    }
  }
  else
    for (DeviceEntry& e : devices)
      e.useOffline = e.usePreview = false;
  // Ignores the switches and takes every GPU. On a machine with only a CPU this leaves 0, which
  // the fallback below turns into the CPU.
  if (allDevices)
  {
    flags = 0;
    for (const DeviceEntry& e : devices)
      if (!e.IsCpu())
        flags |= e.flag;
  }
  // Nothing selected: the first device steps in and is marked as used, so the code below records
  // it as the choice.
  if (flags == 0)
  {
    flags = devices.front().flag;
    devices.front().useOffline = devices.front().usePreview = true;
  }
  // Writes the choice back to where it was read from, so a fallback shows up there too. Only the
  // switches of the current render type are touched.
  if (settings)
  {
    for (size_t i = 0; i < devices.size(); ++i)
    {
      const bool use = final ? devices[i].useOffline : devices[i].usePreview;
      if (own)
        WriteBool(videoPost, idFor(devices[i], i, final, true), use);
      else
        prefs.SetBool(idFor(devices[i], i, final, false), use);
    }
    if (!own)
      SetPreferencesContainer(prefs);
  }
  {
    // The use flags of the list follow the last creation.
    std::lock_guard<std::mutex> lock(s_deviceMutex);
    // The list may have been replaced since it was copied. With another length the entries no
    // longer match by index, so the flags are left alone.
    if (s_devices.size() == devices.size())
      for (size_t i = 0; i < devices.size(); ++i)
      {
        s_devices[i].useOffline = devices[i].useOffline;
        s_devices[i].usePreview = devices[i].usePreview;
      }
  }

  // Stays 0 unless the CPU takes part and the world settings ask for a number of their own; a
  // negative number also becomes 0.
  Int64 threads = 0;
  if (flags & CPU_FLAG)
  {
    const BaseContainer world = GetWorldContainer(0);
    if (world.GetBool(WORLD_CUSTOM_THREADS))
      threads = std::max<Int64>(0, world.GetInt32(WORLD_THREAD_COUNT));
  }
  // Pairs of key and value, closed by a single 0. A new property must be added as a pair before
  // that 0.
  const vlm_context_properties props[] = {
    VLM_CREATION_PROPERTY_CPU_THREAD_LIMIT, static_cast<vlm_context_properties>(threads),
    VLM_CREATION_PROPERTY_LOAD_BALANCER, g_vlmUseSemiStaticLB ? 2 : 1,
    VLM_CREATION_PROPERTY_ENGINE_POINTER_1, reinterpret_cast<vlm_context_properties>(&AdjustCallbackCounter),
    VLM_CREATION_PROPERTY_ENGINE_POINTER_2, reinterpret_cast<vlm_context_properties>(compileCounter),
    VLM_CREATION_PROPERTY_ACCELERATION_STRUCTURE, static_cast<vlm_context_properties>(g_vlmAcceleration),
    VLM_CREATION_PROPERTY_DEBUG_LOGGING, g_vlmOrvellAllowDebugOutput ? 1 : 0,
    VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, allDevices ? (IsOpenCLAvailable(false) ? 1 : 0) : 0,
    0,
  };
  vlm_context ctx = nullptr;
  const vlm_int pluginId = _pluginId;
  const Int32 status = hxCreateContext(VLM_API_VERSION, &pluginId, 1, flags, props, _cachePath.c_str(), &ctx);
  if (status != VLM_SUCCESS || !ctx)
  {
    Result<void> dropped;
    VlmStatusToResult(status, dropped, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    LogMessage("Error while creating the VLM context.", LOG_INFO);
    return nullptr;
  }

  if (!noLog)
  {
    String log = "VLM context created";
    log += String("\n\t Rendertype: ") + (final ? "Offline Rendering" : "Preview Rendering");
    log += String("\n\t OpenGL Interop: ") + ((flags & VLM_CREATION_FLAGS_ENABLE_GL_INTEROP) ? "Enabled" : "Disabled");
    String lines;
    Int32 number = 0;
    bool cpuLine = false;
    for (const DeviceEntry& e : devices)
    {
      if (!(final ? e.useOffline : e.usePreview))
        continue;
      // The CPU's line replaces any GPU lines and ends the loop, in keeping with the flags, where
      // a selected CPU replaces the GPUs before it.
      if (e.IsCpu())
      {
        lines = "\n\t Device [0]: " + e.name;
        cpuLine = true;
        break;
      }
      lines += FormatString("\n\t Device [@]: ", number++) + e.name;
    }
    log += lines;
    log += String("\n\t API: ") + (cpuLine ? "CPU Embree" : (flags & 0x80000) ? "Metal" : "OpenCl");
    LogMessage(log, LOG_INFO);
  }

  // Until this method returns, nothing owns the bare context. Each failing call below therefore
  // has to leave through here, or the context would leak.
  auto fail = [&](Int32 s) {
    Result<void> dropped;
    VlmStatusToResult(s, dropped, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    (void)vlmObjectDelete(ctx);
    return nullptr;
  };
  Int32 s = hxContextSetActivePlugin(ctx, _pluginId);
  if (s != VLM_SUCCESS)
    return fail(s);
  if (g_vlmVisualizeLoad && (s = vlmContextSetParameter1u(ctx, "visualizeLoad", 1)) != VLM_SUCCESS)
    return fail(s);
  if ((s = vlmContextSetParameter1u(ctx, "aoraycount", static_cast<vlm_uint>(g_vlmAORayCount))) != VLM_SUCCESS)
    return fail(s);
  // GetOrCreateContext passes the same switch to SetAdaptiveSampling, so the wrapper and the
  // library context agree.
  if (g_vlmEnableAS)
  {
    if ((s = vlmContextSetParameter1f(ctx, "as.threshold", static_cast<vlm_float>(g_vlmASThreshold))) != VLM_SUCCESS ||
        (s = vlmContextSetParameter1u(ctx, "as.tilesize", static_cast<vlm_uint>(g_vlmASTileSize))) != VLM_SUCCESS ||
        (s = vlmContextSetParameter1u(ctx, "as.minspp", static_cast<vlm_uint>(g_vlmMinSPP))) != VLM_SUCCESS)
      return fail(s);
  }
  if (settings && settings->GetBool(SET_OOC_ON))
  {
    // The global path wins, then the folder from the preferences if it is switched on, then the
    // document's own cache path. Mode 1 alone uses the result; other modes pass an empty path.
    String folder = g_vlmOocPath;
    if (folder.empty())
      folder = prefs.GetBool(PREF_USE_OOC_FOLDER) ? prefs.GetString(PREF_OOC_FOLDER) : GetOocCachePath(doc).GetSystemPath();
    const String path = settings->GetInt32(SET_OOC_MODE) == 1 ? folder : String();
    if ((s = vlmContextSetParameterString(ctx, "ooccachepath", path.c_str())) != VLM_SUCCESS)
      return fail(s);
    // Limited before the cast, since converting a number beyond the range of vlm_uint is
    // undefined. A setting of 2.5 gives 250; negative values and NaN give 0.
    const Float64 cache = settings->GetFloat(SET_OOC_TEXCACHE) * 100.0;
    const vlm_uint texCache = cache > 0 ? static_cast<vlm_uint>(std::min(cache, 4294967295.0)) : 0;
    if ((s = vlmContextSetParameter1u(ctx, "ooctexcache", texCache)) != VLM_SUCCESS)
      return fail(s);
  }
  else if ((s = vlmContextSetParameter1u(ctx, "ooctexcache", 0)) != VLM_SUCCESS)
    return fail(s);

  // Records in the document which devices this render type uses: 2000 for the CPU, 1007 plus the
  // index for a GPU. The container is stored only when a value differs, so creating the same
  // context again does not write it.
  if (doc)
    if (const BaseContainer* block = GetOrCreatePluginSettings(doc))
    {
      BaseContainer updated = *block;
      for (size_t i = 0; i < devices.size(); ++i)
      {
        const bool use = final ? devices[i].useOffline : devices[i].usePreview;
        updated.SetBool(devices[i].IsCpu() ? DOC_CPU_USED : DOC_GPU_USED + static_cast<Int32>(i), use);
      }
      if (!(updated == *block))
        doc->SetParameterContainer(PLUGIN_SETTINGS_ID, updated);
    }
  return ctx;
}

vlm_context ContextManager::CreateVlmContextForDevices(UInt32 creationFlags, Int32 threadLimit, CompileCallback callback,
                                                       std::shared_ptr<const DeviceEntry>* callbackData)
{
  if (_pluginId == -1)
    return nullptr;
  std::vector<vlm_context_properties> props;
  std::shared_ptr<const DeviceEntry> data;
  try
  {
    // -1 leaves the property out altogether; any other value, 0 included, is passed on.
    if (threadLimit != -1)
      props.insert(props.end(), {VLM_CREATION_PROPERTY_CPU_THREAD_LIMIT, threadLimit});
    props.insert(props.end(), {VLM_CREATION_PROPERTY_DEBUG_LOGGING, 0, VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 0});
    if (callback)
    {
      props.insert(props.end(), {VLM_CREATION_PROPERTY_ENGINE_POINTER_1, reinterpret_cast<vlm_context_properties>(callback)});
      // The callback gets a copy of the device's entry that lives as long as the context: the
      // process-wide list may be rebuilt while the context compiles.
      for (const DeviceEntry& e : GetDevices())
        if (e.flag & creationFlags)
        {
          data = std::make_shared<const DeviceEntry>(e);
          props.insert(props.end(), {VLM_CREATION_PROPERTY_ENGINE_POINTER_2,
                                     reinterpret_cast<vlm_context_properties>(data.get())});
          // Only the first device among the creation flags is handed over. If none matches, the
          // callback is set without data.
          break;
        }
    }
    props.push_back(0);
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
  vlm_context ctx = nullptr;
  const vlm_int pluginId = _pluginId;
  Int32 status = vlmCreateContext(VLM_API_VERSION, &pluginId, 1, creationFlags, props.data(), _cachePath.c_str(), &ctx);
  // Shares the status with the creation, so a failure of either call ends in the same branch,
  // which deletes a context that was already made.
  if (status == VLM_SUCCESS && ctx)
    status = vlmContextSetActivePlugin(ctx, _pluginId);
  if (status != VLM_SUCCESS || !ctx)
  {
    Result<void> dropped;
    VlmStatusToResult(status, dropped, Error(ErrorKind::UNKNOWN, {}, VLM_CHECK_POSITION));
    if (ctx)
      (void)vlmObjectDelete(ctx);
    return nullptr;
  }
  // Handed over on success only. A caller that passes a callback must take this reference and keep
  // it, because the engine holds the entry's bare address.
  if (callbackData)
    *callbackData = std::move(data);
  return ctx;
}

}  // namespace brevix::glintwork
