// Kernel warm-up: the hashes that tell whether the engine's kernels may be out of date, the
// clean-up of kernel caches of other builds, and the background job that compiles the kernels by
// rendering a tiny preview on every GPU.
#include "contextmanager.h"

#include "nodematerial/ids.h"
#include "hash.h"
#include "nodematerial/previews/previewprovider.h"
#include "settingskeys.h"
#include "utility.h"

#include <hostsim/files.h>
#include <hostsim/render.h>

#include <cctype>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 STRING_COMPILE_STATUS = 10015;
constexpr Int32 STRING_COMPILE_CANCELLED = 10017;
constexpr Int32 STRING_ASK_FIRST_COMPILE = 10054;
constexpr Int32 STRING_ASK_RECOMPILE = 10055;
constexpr Int32 STRING_COMPILE_DONE = 10056;

// CPU entries are skipped, so only GPU drivers count. The version texts are added end to end in
// list order, which makes the order of the devices part of the hash.
UInt32 UpdateWithDrivers(UInt32 crc, const DeviceList& devices)
{
  for (const DeviceEntry& e : devices)
    if (!e.IsCpu())
      crc = Crc32cUpdate(crc, e.driverVersion.data(), e.driverVersion.size());
  return crc;
}

// A kernel-cache folder's name: eight hexadecimal digits, as the build id.
bool IsCacheFolderName(const String& name)
{
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Reads the whole container, changes one entry and writes everything back, so the other
// preferences keep their values.
void SetPreference(Int32 id, Int32 value)
{
  BaseContainer prefs = GetPreferencesContainer();
  prefs.SetData(id, Data(value));
  SetPreferencesContainer(prefs);
}
}  // namespace

UInt32 ComputeKernelHash(const DeviceList& devices)
{
  const Int64 build = GetMachineInfo().GetInt64(MACHINEINFO_OS_BUILD_NUMBER, 0);
  // Writes the number out low byte first, whatever the machine's byte order: 0x4A65 becomes 65 4A
  // and six zero bytes.
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>((static_cast<UInt64>(build) >> (8 * i)) & 0xFF);
  UInt32 crc = Crc32cUpdate(0xFFFFFFFFu, bytes, sizeof(bytes));
  crc = UpdateWithDrivers(crc, devices);
  // Reads exactly eight bytes, so BUILD_ID must be at least that long.
  crc = Crc32cUpdate(crc, BUILD_ID, 8);
  return ~crc;
}

UInt32 ComputeDeviceHash(const DeviceList& devices, UInt8 extra)
{
  UInt32 crc = UpdateWithDrivers(0xFFFFFFFFu, devices);
  crc = Crc32cUpdate(crc, &extra, 1);
  return ~crc;
}

UInt32 ComputeKernelComparisonValue(UInt32 kernelHash, UInt32 deviceHash)
{
  const UInt32 pair[2] = {kernelHash, deviceHash};
  // Left without the final complement, which makes no difference as both sides of the comparison
  // are computed here.
  return Crc32cUpdate(0xFFFFFFFFu, pair, sizeof(pair));
}

void ContextManager::CleanKernelCache(bool all)
{
  const Url data = GetPluginDataFolder();
  const Url current = GetKernelCacheFolder();
  // All of these are needed before anything is deleted: without the current folder's name, the
  // loop could not tell which cache to keep.
  if (data.IsEmpty() || current.IsEmpty() || !FolderExists(data))
  {
    BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Failed to clean old kernel caches");
    return;
  }
  Result<std::vector<FolderEntry>> entries = BrowseFolder(data);
  if (!entries)
  {
    BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Failed to clean old kernel caches");
    return;
  }
  for (const FolderEntry& entry : entries.GetValue())
  {
    // Only what the engine made: other files of the data folder stay.
    if (!IsCacheFolderName(entry.name) || (!all && entry.name == current.GetName()))
      continue;
    // A folder that cannot be deleted is only reported, and the loop goes on with the next one.
    if (DeleteFile(entry.url))
      BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Deleted kernel cache @", entry.url.GetSystemPath());
    else
      BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Could not flush old VLM kernels");
  }
}

// Returns true only when a job was queued. An unforced call has to pass the hash comparison and
// the user's question; a forced one goes straight to cleaning the old caches and creating the job.
bool ContextManager::StartKernelCompilation(bool force)
{
  force = force || g_vlmCompileShaders;
  // A running compilation stops even a forced start, while a check already done stops only an
  // unforced one.
  if (_compiling.load() != 0 || (_kernelCheckDone.load() && !force))
    return false;
  const DeviceList devices = GetDevices();
  const UInt32 kernelHash = ComputeKernelHash(devices);
  const UInt32 deviceHash = ComputeDeviceHash(devices);
  const BaseContainer prefs = GetPreferencesContainer();
  const Int32 prompt = prefs.GetInt32(PREF_COMPILE_PROMPT, 0);
  // The hashes are kept as signed numbers, and the casts preserve their bits: 0xFFFFFFFE is stored
  // as -2 and read back as 0xFFFFFFFE. A missing entry reads as 0, which also selects the
  // first-compile question below.
  const UInt32 storedKernel = static_cast<UInt32>(prefs.GetInt32(PREF_KERNEL_HASH, 0));
  const UInt32 storedDevice = static_cast<UInt32>(prefs.GetInt32(PREF_DEVICE_HASH, 0));
  // Set before the comparison, so whatever the outcome, later unforced calls return at once while
  // the flag stands.
  _kernelCheckDone = true;
  if (!force && ComputeKernelComparisonValue(storedKernel, storedDevice) ==
                  ComputeKernelComparisonValue(kernelHash, deviceHash))
    return false;
  BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Kernels might require a re-compilation.");
  if (!force)
  {
    // Stays false when dialogs are forbidden or the prompt preference is 0, so an unforced start
    // never goes on without a yes.
    bool yes = false;
    if (!GuiForbidden() && prompt != 0)
    {
      const String question = LoadResourceString(storedKernel == 0 ? STRING_ASK_FIRST_COMPILE : STRING_ASK_RECOMPILE);
      (void)ExecuteOnMainThread(
        [&]() {
          // Writes through references to this function's locals, so the call must have finished
          // before `yes` is read. A failed dialog counts as no.
          Result<bool> answer = QuestionDialog(question);
          yes = answer && answer.GetValue();
        },
        true);
    }
    if (!yes)
    {
      SetPreference(PREF_COMPILE_PROMPT, 0);
      return false;
    }
  }
  CleanKernelCache(false);
  _compileStart = GetTimeSeconds();
  // Raised before the job is queued, because KernelCompileCallback ignores kernels while this is
  // 0.
  _compiling = 1;

  // Failures after this point must leave through here; otherwise _compiling would stay 1 and block
  // later starts.
  auto fail = [&]() {
    DebugStop(BREVIX_SOURCE_POS, "Stop");
    BREVIX_DIAGNOSTIC_OUTPUT("Failed to compile Lumetra kernels in background, they will be compiled on demand");
    _compiling = 0;
    return false;
  };
  Result<JobRef> job = Job::Create([this](Job& self) { return CompileKernelsAsync(self); });
  if (!job)
    return fail();
  JobRef compileJob = job.GetValue();
  // Registered before Enqueue, so that even a job that ends at once is noticed. The hashes are
  // captured by value, so the ones stored later are those computed before compiling. The observers
  // and the job hold `this`, so the manager must outlive the job.
  if (!compileJob->ObserveCancelled([this](Job&) { OnKernelCompileCancelled(); }) ||
      !compileJob->ObserveFinished(
        [this, kernelHash, deviceHash](Job& self) { OnKernelCompileFinished(self, kernelHash, deviceHash); }))
    return fail();
  {
    // Stored before Enqueue, because OnKernelCompileFinished compares its job with this member and
    // leaves on a mismatch.
    std::lock_guard<std::mutex> lock(_compileMutex);
    _compileJob = compileJob;
  }
  if (!compileJob->Enqueue())
  {
    std::lock_guard<std::mutex> lock(_compileMutex);
    _compileJob.reset();
    return fail();
  }
  return true;
}

// Builds the graph and the preview request once, then changes only the device and the out-of-core
// flag between renderings. Each GPU gets two, and the first error ends the whole job.
Result<void> ContextManager::CompileKernelsAsync(Job& job)
{
  auto failed = [](const Error& error) -> Result<void> {
    DebugStop(BREVIX_SOURCE_POS, "Stop");
    BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Async compiling shaders failed");
    return error;
  };
  // A graph with one uber node, whose "result" port is the preview's subject.
  NodeGraph graph = NodeGraph::Create();
  Result<void> r = graph.BeginTransaction();
  if (!r)
    return failed(r.GetError());
  Result<GraphNode> uber = graph.AddNode(Id("uber"), ids::NODE_UBER);
  if (!uber)
  {
    // The transaction is still open here, so it is rolled back before the error is returned.
    graph.Rollback();
    return failed(uber.GetError());
  }
  r = graph.Commit();
  if (!r)
    return failed(r.GetError());
  Result<GraphNode> result = graph.GetNode("uber>result");
  if (!result || !result.GetValue().IsValid())
    return failed(result ? IllegalStateError(BREVIX_SOURCE_POS, "The uber node has no result port") : result.GetError());

  DataDictionary request;
  Result<Data> size = MakePreviewSize(32, 32);
  if (!size)
    return failed(size.GetError());
  for (const auto& [key, value] :
       {std::pair<Id, Data>{Id(PREVIEWREQUEST_TEXTURESIZE), size.GetValue()},
        {Id(PREVIEWREQUEST_SUBJECT), Data(result.GetValue().GetPath())},
        {Id(PREVIEWREQUEST_INTENT), Data(ids::PREVIEW_INTENT_COMPILE)},
        {Id("compilecallback"), Data(reinterpret_cast<void*>(&KernelCompileCallback))}})
  {
    r = request.Set(key, value);
    if (!r)
      return failed(r.GetError());
  }
  ScopedRequestGraph requestGraph(request);
  r = requestGraph.Set(graph);
  if (!r)
    return failed(r.GetError());

  // The list the compilation started with (it is not rebuilt while the job runs).
  for (const DeviceEntry& device : GetDevices())
  {
    if (device.IsCpu())
      continue;
    // A cancelled job returns success, but OnKernelCompileFinished tests for cancellation itself
    // and then stores no hashes.
    if (job.IsCancelled())
      return OK();
    // Starts again for each GPU, so the kernel numbers shown by the callback count per device.
    _compiledKernels = 0;
    r = request.Set(Id("deviceid"), Data(static_cast<Int64>(device.flag)));
    // One rendering with the flag off and one with it on. `r` carries the first error past the
    // remaining steps to the single test at the end of the body.
    for (const bool outOfCore : {false, true})
    {
      if (r && outOfCore && job.IsCancelled())
        return OK();
      if (r)
        r = request.Set(Id("ooc"), Data(Bool(outOfCore)));
      GlintworkPreviewImageProvider provider;
      if (r)
        r = provider.Initialize(request, 0);
      if (r)
        r = provider.ComputeIteration(&job);
      if (!r)
        return failed(r.GetError());
    }
    if (job.IsCancelled())
      return OK();
    SetPreference(PREF_COMPILE_PROMPT, 0);
  }
  return OK();
}

void KernelCompileCallback(bool raise, void* device)
{
  Result<ContextManagerRef> manager = GetContextManager(true);
  // Calls with `raise` false are not counted. `device` is read as a DeviceEntry further down, so
  // it must point to one.
  if (!manager || !raise)
    return;
  ContextManager& m = *manager.GetValue();
  if (m._compiling.load() == 0 || !device)
    return;
  // fetch_add returns the value before the addition, so the first kernel is number 1, and
  // callbacks running at the same time get different numbers.
  const Int32 n = m._compiledKernels.fetch_add(1) + 1;
  const String name = static_cast<const DeviceEntry*>(device)->name;
  BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: @ compiled kernel #@", name, n);
  // Captured by value below, so the text is still there if the main thread runs the lambda after
  // this function has returned.
  const String text = FormatString("@: @: #@", LoadResourceString(STRING_COMPILE_STATUS), name, n);
  (void)ExecuteOnMainThread(
    [text]() {
      (void)StatusSetText(text);
      (void)StatusSetSpin();
    },
    false);
}

void ContextManager::OnKernelCompileFinished(Job& job, UInt32 kernelHash, UInt32 deviceHash)
{
  (void)StatusClear();
  {
    std::lock_guard<std::mutex> lock(_compileMutex);
    // A cancelled or replaced job stops here with only the status bar cleared; for a cancelled
    // one, the cancel functions set _compiling back.
    if (!_compileJob || _compileJob.get() != &job || job.IsCancelled())
      return;
  }
  // A compilation that failed on a device stores nothing: the next check offers it again.
  if (job.GetResult().IsError())
  {
    _compiling = 0;
    return;
  }
  BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Compiling kernels successful. Time: @ seconds", GetTimeSeconds() - _compileStart);
  _compiling = 0;
  (void)ExecuteOnMainThread(
    [kernelHash, deviceHash]() {
      // The container is read inside the lambda, just before it is changed, so both hashes go into
      // the preferences as they are at that moment.
      BaseContainer prefs = GetPreferencesContainer();
      prefs.SetData(PREF_KERNEL_HASH, Data(static_cast<Int32>(kernelHash)));
      prefs.SetData(PREF_DEVICE_HASH, Data(static_cast<Int32>(deviceHash)));
      SetPreferencesContainer(prefs);
      ShowMessage(LoadResourceString(STRING_COMPILE_DONE));
    },
    false);
}

void ContextManager::OnKernelCompileCancelled()
{
  BREVIX_DIAGNOSTIC_OUTPUT("Lumetra: Compiling kernels cancelled");
  _compiling = 0;
}

// Asks the job to stop without waiting for it, so the job may still be running on return although
// _compiling is already 0.
void ContextManager::CancelKernelCompilation()
{
  JobRef job;
  {
    std::lock_guard<std::mutex> lock(_compileMutex);
    job = _compileJob;
  }
  if (job)
    job->Cancel();
  _compiling = 0;
  (void)StatusSetText(LoadResourceString(STRING_COMPILE_CANCELLED));
}

void ContextManager::WaitForKernelCompilation()
{
  JobRef job;
  {
    std::lock_guard<std::mutex> lock(_compileMutex);
    // Only the reference is copied under the lock. Waiting with the mutex held could block for
    // good, since OnKernelCompileFinished takes the same mutex.
    job = _compileJob;
  }
  if (job)
    (void)job->Wait();
}

void ContextManager::StopKernelCompilation()
{
  JobRef job;
  {
    std::lock_guard<std::mutex> lock(_compileMutex);
    job = _compileJob;
  }
  if (!job)
    return;
  // Cancelling first keeps the wait short: the job looks for it before each GPU and between the
  // two renderings.
  job->Cancel();
  (void)job->Wait();
}

}  // namespace brevix::glintwork
