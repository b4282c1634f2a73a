/*
 * Gives tests control over the simulated host and a view of what it recorded. StartHost installs
 * options and clock mode, the setters and AdvanceClock drive the run, the getters return copies of
 * the recorded output, and StopHost clears the records. The shared host state is touched here
 * under its one mutex. Calls that leave this state, such as firing timers or registering keys, are
 * made after the lock is released.
 */
#include "HostState.h"
#include "hostsim/views.h"

#include <cmath>
#include <cstring>

namespace hostsim
{

namespace
{
// Runs f on the host state under its lock and answers its result.
template <typename F>
auto Locked(F f)
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The plain auto return type makes a copy, so no reference into the state outlives the lock.
  return f(s);
}
}  // namespace

// The calling thread becomes the host's main thread, and a manual clock starts again at zero.
void StartHost(const HostOptions& options)
{
  HostState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.options = options;
    s.mainThread = std::this_thread::get_id();
    s.mainThreadSet = true;
    s.manualClock = options.manualClock;
    s.manualNow = 0;
  }
  ResetClockWaiters();
}

void StopHost()
{
  // Views go first, because closing one runs a job on the drawing queue; only then are the jobs
  // shut down. Options, configuration values and the question answer are not cleared here.
  CloseAllViews();
  ShutdownJobs();
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.console.clear();
  s.messages.clear();
  s.questions.clear();
  s.statusBar = StatusBarState();
  s.events.clear();
  s.debugStops = 0;
  s.hostInfo.clear();
}

void SetHostInfo(Int32 item, Int64 value)
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (item == HOST_INFO_FORBID_GUI)
    s.options.forbidGui = value != 0;
  else
    s.hostInfo[item] = value;
}

void SetFolder(FolderKind kind, const Url& url)
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.options.folders[kind] = url;
}

void SetConfigValue(const String& name, const String& text)
{
  std::optional<ConfigKeyInfo> key;
  {
    HostState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The text is stored even if no such key is registered yet.
    s.configValues[name] = text;
    auto it = s.configKeys.find(name);
    if (it != s.configKeys.end())
      key = it->second;
  }
  if (key)
  {
    // Applied through a fresh registration, which parses and clamps as at load.
    UnregisterConfigKey(name);
    (void)RegisterConfigKey(*key);
  }
}

void ClearConfigValues()
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.configValues.clear();
}

std::optional<ConfigKeyInfo> FindConfigKey(const String& name)
{
  return Locked([&name](HostState& s) -> std::optional<ConfigKeyInfo> {
    auto it = s.configKeys.find(name);
    if (it == s.configKeys.end())
      return std::nullopt;
    return it->second;
  });
}

bool IsConfigKeyRegistered(const String& name)
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.configKeys.count(name) != 0;
}

void AdvanceClock(Float64 seconds)
{
  {
    HostState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Written as a negated comparison so that NaN is refused along with negative steps; the manual
    // clock cannot run backwards.
    if (!s.manualClock || !(seconds >= 0))
      return;
    s.manualNow += seconds;
  }
  FireDueTimers();
}

Float64 GetClockSeconds() { return GetTimeSeconds(); }

Int ProcessMainThreadJobs() { return GetMainThreadQueue()->ProcessPending(); }

std::vector<ConsoleLine> GetConsoleLines()
{
  return Locked([](HostState& s) { return s.console; });
}

std::vector<String> GetConsoleTexts()
{
  std::vector<String> texts;
  for (const auto& l : GetConsoleLines())
    texts.push_back(l.text);
  return texts;
}

void ClearConsole()
{
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.console.clear();
}

std::vector<String> GetShownMessages()
{
  return Locked([](HostState& s) { return s.messages; });
}

std::vector<String> GetAskedQuestions()
{
  return Locked([](HostState& s) { return s.questions; });
}

void SetQuestionAnswer(bool yes)
{
  Locked([yes](HostState& s) { s.questionAnswer = yes; });
}

StatusBarState GetStatusBar()
{
  return Locked([](HostState& s) { return s.statusBar; });
}

std::vector<PostedEvent> GetPostedEvents()
{
  return Locked([](HostState& s) { return s.events; });
}

Int GetDebugStopCount()
{
  return Locked([](HostState& s) { return s.debugStops; });
}

// Widths 1 and 2 store value scaled to the integer range and expect it in 0 to 1; other widths
// write a 4-byte float. With one byte, 0.5 gives 127.5, is rounded to 128 and reads back as about
// 0.502.
void WriteTestComponent(std::uint8_t* at, Int32 bytes, Float64 value)
{
  if (bytes == 1)
    *at = static_cast<std::uint8_t>(std::lround(value * 255));
  else if (bytes == 2)
  {
    const auto w = static_cast<std::uint16_t>(std::lround(value * 65535));
    // memcpy lets the component sit at an unaligned address.
    std::memcpy(at, &w, 2);
  }
  else
  {
    const auto f = static_cast<Float32>(value);
    std::memcpy(at, &f, 4);
  }
}

Float64 ReadTestComponent(const std::uint8_t* at, Int32 bytes)
{
  if (bytes == 1)
    return *at / 255.0;
  if (bytes == 2)
  {
    std::uint16_t w;
    std::memcpy(&w, at, 2);
    return w / 65535.0;
  }
  Float32 f;
  std::memcpy(&f, at, 4);
  return f;
}

}  // namespace hostsim
