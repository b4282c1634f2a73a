// The process-wide render context manager: the engine plug-in's registration, the compute devices,
// the render contexts shared per document, render type and option, the cameras, the render jobs'
// renderer, the scene manager and the interactive renderers. Made once on first use (also when
// several threads ask at once), released when the plug-in ends.
#pragma once

#include "viewport_render/interactiverenderers.h"
#include "rendercontext.h"

#include <hostsim/document.h>
#include <hostsim/drawport.h>
#include <hostsim/jobs.h>

#include <Vlm/VelkorLumetra.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace brevix::glintwork
{

using UInt8 = std::uint8_t;

class Camera;
class Renderer;
class SceneManager;
using CameraRef = std::shared_ptr<Camera>;

// A compute device the engine accepts, in probe order: GPU 0 to GPU 15, then the CPU.
struct DeviceEntry
{
  UInt32 flag = 0;       // the device's creation flag
  UInt32 nameKey = 0;    // context information key of its name: 295 + i for GPU i, 311 for the CPU
  UInt32 driverKey = 0;  // key of its driver version: 349 + i for GPU i (never asked for the CPU)
  bool useOffline = false;
  bool usePreview = false;
  String name = "Unknown";
  String driverVersion;

  bool IsCpu() const { return nameKey == CPU_NAME_KEY; }
  static constexpr UInt32 CPU_NAME_KEY = 311;
};
using DeviceList = std::vector<DeviceEntry>;

// The engine's compile callback of a private context: (raise, data word).
using CompileCallback = void (*)(bool, void*);

// Render types: 0 interactive (viewport and previews), anything else final frame.
constexpr UInt8 RENDERTYPE_INTERACTIVE = 0;
constexpr UInt8 RENDERTYPE_FINAL = 1;

// Ids of the plug-in's preferences container (world preferences 1038912).
constexpr Int32 PREFS_CONTAINER_ID = 1038912;

class ContextManager
{
public:
  explicit ContextManager(String pluginPath);
  ~ContextManager();
  ContextManager(const ContextManager&) = delete;
  ContextManager& operator=(const ContextManager&) = delete;

  // Registers the engine plug-in, builds the device list (once per manager) and starts the renderer
  // and the scene manager.
  Result<void> RegisterEnginePlugin(bool report);

  // The shared context of the document for the render type and option, created on first use
  // unless mustExist is set. The last argument has no effect.
  Result<RenderContextRef> GetContextForDocument(BaseDocument* doc, UInt8 renderType, UInt8 option, bool mustExist,
                                                 UInt8 unused = 0);
  Result<RenderContextRef> GetOrCreateContext(UInt32 key, Int32 threadLimit, UInt8 renderType, BaseDocument* doc,
                                              UInt8 option, bool mustExist);
  // A context of the caller's own on the devices of the creation flags; not shared. Null when it
  // cannot be allocated; a library context that cannot be made leaves the handle null.
  RenderContextRef CreatePrivateContext(UInt32 creationFlags, Int32 threadLimit, Int32 lockEnabled,
                                        CompileCallback callback);
  // Forgets the shared context of the key; it goes when its last user lets go of it.
  void RemoveContext(UInt32 key);
  // The shared context of the key, or null.
  RenderContextRef FindContext(UInt32 key);
  size_t GetContextCount();

  CameraRef CreateCamera(const RenderContextRef& context, BaseDocument* doc, BaseDraw* view);
  void ReleaseCamera(const CameraRef& camera);
  size_t GetCameraCount();

  Renderer& GetRenderer() { return *_renderer; }
  SceneManager& GetSceneManager() { return *_sceneManager; }
  InteractiveRendererRegistry& GetInteractiveRenderers() { return _interactiveRenderers; }

  // Devices.
  // Whether an OpenCL runtime is loaded into the process; nothing is loaded to find out. Without
  // one, and with report, the user is told once per process.
  bool IsOpenCLAvailable(bool report);
  Result<void> ProbeDevices(bool report);
  Result<void> GetDeviceList(bool report);

  // Context creation.
  vlm_context CreateVlmContext(UInt8 renderType, BaseDocument* doc, std::atomic<Int32>* compileCounter, bool noLog,
                               bool allDevices);
  // `callbackData` receives the device entry handed to the callback (owned by the caller, who keeps
  // it as long as the context lives).
  vlm_context CreateVlmContextForDevices(UInt32 creationFlags, Int32 threadLimit, CompileCallback callback,
                                         std::shared_ptr<const DeviceEntry>* callbackData = nullptr);

  // Kernel warm-up: compiles the engine's kernels in a background job by rendering a tiny preview
  // on every GPU, when the stored kernel and device hashes say they may be out of date (or when
  // forced). True when a compilation job was started.
  bool StartKernelCompilation(bool force);
  // Deletes the kernel caches of other builds (all: the current one too). Only entries named like
  // cache folders (eight hexadecimal digits) are deleted; links are removed, never followed.
  void CleanKernelCache(bool all);
  void CancelKernelCompilation();
  bool IsCompilingKernels() const { return _compiling.load() != 0; }
  void ResetKernelCheck() { _kernelCheckDone = false; }
  // The compile job's body.
  Result<void> CompileKernelsAsync(Job& job);
  // Cancels a running compilation and waits until its job has ended.
  void StopKernelCompilation();
  // Waits until the compile job (if any) has ended.
  void WaitForKernelCompilation();
  // Kernels reported by the engine during the running compilation.
  Int32 GetCompiledKernelCount() const { return _compiledKernels.load(); }

  Int32 GetPluginId() const { return _pluginId; }
  const String& GetPluginPath() const { return _pluginPath; }
  const String& GetCachePath() const { return _cachePath; }

private:
  friend void FreeContextManager();
  Result<void> Shutdown();

  std::vector<CameraRef> _cameras;
  String _pluginPath;
  std::unique_ptr<Renderer> _renderer;
  std::unique_ptr<SceneManager> _sceneManager;
  InteractiveRendererRegistry _interactiveRenderers;
  std::unordered_map<UInt32, RenderContextRef> _contexts;
  Int32 _pluginId = -1;
  Spinlock _lock;
  String _cachePath;

  // Kernel warm-up.
  friend void KernelCompileCallback(bool raise, void* device);
  void OnKernelCompileFinished(Job& job, UInt32 kernelHash, UInt32 deviceHash);
  void OnKernelCompileCancelled();
  std::mutex _compileMutex;
  JobRef _compileJob;
  std::atomic<Int32> _compiling{0};
  Float64 _compileStart = 0;
  std::atomic<bool> _kernelCheckDone{false};
  std::atomic<Int32> _compiledKernels{0};
};
using ContextManagerRef = std::shared_ptr<ContextManager>;

// The manager, created on first use. A failed creation is kept: every later call fails at once
// with "Glintwork ContextManager is invalid!" until FreeContextManager (a cancelled one is retried).
Result<ContextManagerRef> GetContextManager(bool report = true);
void FreeContextManager();
Result<ContextManagerRef> ResetContextManager();
bool IsContextManagerCreated();

// CRC-32C over the document's identity, its active render settings' address, the render type, the
// option and eight zero bytes.
UInt32 ComputeContextKey(BaseDocument* doc, UInt8 renderType, UInt8 option);
// The device choice of the document's viewport as one value, to notice a changed choice.
UInt32 ComputeViewportDeviceHash(BaseDocument* doc);
// A copy of the process-wide device list.
DeviceList GetDevices();
// Replaces the process-wide device list (as a probe does).
void SetDevices(DeviceList devices);
bool HasDevices();
// Drops the GPUs named "no device" and, unless g_vlmEnableIntelDevicesWin is set, "intel" (any
// case); writes the kept GPUs' names to the preferences as strings 4000, 4001, ... and their count
// as integer 4050.
DeviceList FilterDevices(DeviceList devices, BaseContainer& prefs);
// The manager (created with report) and then the device list.
Result<DeviceList> GetDeviceListResult(bool report);
// Allows the library's call tracer for contexts created from now on (when g_vlmTracer is set).
void EnableTracer();
// Writes the status and the context's last error text to the console when g_vlmPrintLastErrorMessage
// is set.
void PrintLastVlmError(RenderContext* context, Int32 status);
// A private CPU context for the self-tests.
Result<RenderContextRef> CreateTestRenderContext();
// A self-test error carrying the source position and the text.
Error MakeTestError(SourcePosition position, const String& message);
// The shared contexts' compile callback: counts running compilations up and down.
void AdjustCallbackCounter(bool raise, void* counter);

// The plug-in's preferences container (world preferences 1038912) and writing it back.
BaseContainer GetPreferencesContainer();
void SetPreferencesContainer(const BaseContainer& prefs);
// The kernel-cache folder: the plug-in's data folder followed by the build id.
Url GetKernelCacheFolder();

// The plug-in's side of the manager for start-up, the scene hook and the end.
bool ContextManagerExists();
// Stops the viewport renderers and destroys the scenes waiting for delayed destruction.
void ReleaseRenderCaches();
// Destroys the scenes waiting in the scene manager's delayed-destruction queue.
void FlushDelayedScenes();
void ReleaseContextManager();
// Frees the scenes cached for material previews.
void ReleasePreviewSceneCache();

// Kernel hashes (preferences 9997 and 9998 keep those of the last complete compilation).
constexpr Int32 PREF_COMPILE_PROMPT = 9996;
constexpr Int32 PREF_KERNEL_HASH = 9997;
constexpr Int32 PREF_DEVICE_HASH = 9998;
// CRC-32C over the operating system's build number, the GPUs' driver versions and the build id.
UInt32 ComputeKernelHash(const DeviceList& devices);
// CRC-32C over the GPUs' driver versions and one extra byte.
UInt32 ComputeDeviceHash(const DeviceList& devices, UInt8 extra = 0);
// The value two hash pairs are compared by.
UInt32 ComputeKernelComparisonValue(UInt32 kernelHash, UInt32 deviceHash);
// The engine's report of a kernel build of a compile context; `device` is the context's copy of
// its device entry.
void KernelCompileCallback(bool raise, void* device);

}  // namespace brevix::glintwork
