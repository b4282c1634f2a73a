/*
 * Records API calls as C++ source that can be compiled to replay them. A trace is a folder holding
 * numbered play files with the calls, headers for variables and the play list, a player source and
 * header, and one binary file for argument data. An export takes Lock(), writes its call through
 * BeginCall(), the argument writers and EndCall(), then releases with Unlock(). The writers test
 * IsActive() first, which combines the shared started flag with what the calling thread decided in
 * its outermost Lock(). Call text collects in an open line until a line break completes it, while
 * data-loading statements go straight to the play file and so land ahead of the call that uses
 * them.
 */
#include "trace/HxApiTracer.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <scenegraph/Node.h>
#include <scenegraph/Types.h>

#include "PropertyTypes.h"
#include "trace/ReplayTexts.h"

namespace {

// What the calling thread's current call decided (see HxApiTracer::Lock).
struct ThreadCallState {
  int lockDepth = 0;     // Lock() calls not yet matched by Unlock()
  bool locked = false;   // the outermost Lock() took the mutex: this call records
  int nestingDepth = 0;  // nested calls inside the current one
};

// Kept per thread so that Unlock() can undo exactly what this thread's Lock() did, even if tracing
// was started or stopped by then.
thread_local ThreadCallState t_call;

std::string FormatV(const char* format, std::va_list args) {
  if (format == nullptr) {
    return std::string();
  }
  // Texts of up to 511 characters fit here with their terminator. At 512 the first pass only
  // measures, and the second pass prints into a string of 513 bytes that is then cut back to 512.
  char small[512];
  std::va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and leaves args usable for
  // a second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    return std::string();
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    return std::string(small, static_cast<std::size_t>(n));
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void Put(std::FILE* file, const std::string& text, bool flush) {
  if (file == nullptr) {
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file);
  if (flush) {
    std::fflush(file);
  }
}

// Takes the pointer by reference and clears it, so closing twice does nothing and the null tests
// elsewhere see the file as gone.
void Close(std::FILE*& file) {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
}

bool IsDirectory(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its missing parents; true when it exists afterwards. An empty name is the
// working directory.
bool EnsureFolder(const std::string& folder) {
  if (folder.empty()) {
    return true;
  }
  // The search starts at index 1 so that the leading slash of an absolute path does not yield an
  // empty name. For "a/b/c" this makes "a" and "a/b", and the call after the loop makes "a/b/c".
  // Results of mkdir are ignored because it also fails for folders that exist; the final
  // IsDirectory() decides.
  for (std::size_t at = folder.find_first_of("/\\", 1); at != std::string::npos;
       at = folder.find_first_of("/\\", at + 1)) {
    mkdir(folder.substr(0, at).c_str(), 0777);
  }
  mkdir(folder.c_str(), 0777);
  return IsDirectory(folder.c_str());
}

// Ends the library's trace when the library is unloaded; the tracer itself stays, so that exports
// running during process exit still find it.
// The tracer is made (and VLMTRACEPATH read) when the library loads.
struct TraceFinisher {
  TraceFinisher() { HxApiTracer::Instance(); }
  ~TraceFinisher() { HxApiTracer::Instance().EndTrace(); }
};
TraceFinisher g_traceFinisher;

}  // namespace

HxApiTracer& HxApiTracer::Instance() {
  // The object is never deleted, so references to it stay valid during process exit. Setup goes
  // through t and not Instance(), since entering this initializer again from within itself is
  // undefined.
  static HxApiTracer* const tracer = [] {
    auto* t = new HxApiTracer();
    t->InitFromEnvironment();
    return t;
  }();
  return *tracer;
}

HxApiTracer::HxApiTracer() = default;

HxApiTracer::~HxApiTracer() {
  EndTrace();
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  CloseFiles();
}

// ---- Locking ------------------------------------------------------------------------------

bool HxApiTracer::IsActive() const {
  const ThreadCallState& s = t_call;
  // A nested call stays silent because the outer call that triggered it is the one recorded. The
  // started flag is read again here because the trace can stop in the middle of a recording call.
  if (s.nestingDepth != 0 || !m_started.load()) {
    return false;
  }
  // Inside a call that decided not to record, nothing is recorded.
  return s.lockDepth == 0 || s.locked;
}

// Only the outermost Lock() of a thread decides whether the call records; inner ones just count. A
// call that began while tracing was off therefore stays unrecorded to its end, even if a trace
// starts meanwhile, and it never touches the mutex.
void HxApiTracer::Lock() {
  ThreadCallState& s = t_call;
  if (s.lockDepth == 0) {
    s.locked = m_started.load();
    if (s.locked) {
      // Another thread may end the trace while this one waits. The mutex is still taken and must
      // be released, but IsActive() then answers false.
      m_mutex.lock();
    }
  }
  ++s.lockDepth;
}

void HxApiTracer::Unlock() {
  ThreadCallState& s = t_call;
  if (s.lockDepth == 0) {
    return;  // an Unlock() without its Lock(): nothing is held
  }
  if (--s.lockDepth == 0) {
    // The remembered decision is used, not the started flag, because StopSilently() may have
    // cleared that flag during the call and the mutex would then stay locked.
    const bool wasLocked = s.locked;
    s.locked = false;
    if (wasLocked) {
      m_mutex.unlock();
    }
  }
}

void HxApiTracer::BeginNestedCall() {
  // Lock() comes first so that the recording decision exists even when no outer call is open.
  // After Lock() and BeginNestedCall() the lock depth is 2 and the nesting depth 1, so writers are
  // silent until EndNestedCall() returns them to 1 and 0.
  Lock();
  if (t_call.locked) {
    ++t_call.nestingDepth;
  }
}

void HxApiTracer::EndNestedCall() {
  ThreadCallState& s = t_call;
  // The nesting depth must drop before Unlock(). An outermost Unlock() clears the locked flag, and
  // a depth left above 0 would silence this thread for good.
  if (s.locked && s.nestingDepth > 0) {
    --s.nestingDepth;
  }
  Unlock();
}

// ---- Lifecycle ----------------------------------------------------------------------------

void HxApiTracer::InitFromEnvironment() {
  const char* value = std::getenv("VLMTRACEPATH");
  // Any value beginning with '0' counts as off, so a relative folder name starting with that digit
  // does too. The folder must already exist here, whereas StartTrace() creates the one given to
  // SetTraceDirectory().
  if (value == nullptr || value[0] == '\0' || value[0] == '0' || std::strlen(value) >= 2048) {
    return;
  }
  if (!IsDirectory(value)) {
    return;
  }
  SetTraceDirectory(value);
  StartTrace();
  // StartTrace() can fail to open its files. The flag is then left unset, and a later StartTrace()
  // may still succeed; once set, it makes SetTraceDirectory(), StartTrace() and EndTrace() return
  // without effect.
  if (m_started.load()) {
    m_startedByEnvironment = true;
  }
}

// Stores the folder with a trailing slash, so that file names can simply be appended: "out"
// becomes "out/". Null or empty stays empty, which means the working directory.
void HxApiTracer::SetTraceDirectory(const char* directory) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_startedByEnvironment) {
    return;
  }
  std::string folder = directory != nullptr ? directory : "";
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
    folder += '/';
  }
  m_traceDirectory = folder;
}

// Discards the open line as well, so a caller that wants to keep unfinished text must call
// FlushOpenLine() first.
void HxApiTracer::CloseFiles() {
  Close(m_playFile);
  Close(m_variablesFile);
  Close(m_playListFile);
  Close(m_playerSourceFile);
  Close(m_playerHeaderFile);
  Close(m_dataFile);
  m_openLine.clear();
}

// Stops without writing an epilogue, which also makes it usable when a file could not be opened.
// The callers hold the mutex.
void HxApiTracer::StopSilently() {
  CloseFiles();
  m_started.store(false);
}

void HxApiTracer::StartTrace() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_started.load() || m_startedByEnvironment) {
    return;
  }
  CloseFiles();
  // Numbering and lookup tables begin afresh because the variables header is rewritten: a name
  // declared in an earlier trace has to be declared again in this one.
  m_frameBufferFormatDecl = m_frameBufferFormatRef = 0;
  m_frameBufferDescDecl = m_frameBufferDescRef = 0;
  m_imageDescDecl = m_imageDescRef = 0;
  m_bufferDescDecl = m_bufferDescRef = 0;
  m_matrixDecl = m_matrixRef = 0;
  m_imageFormatDecl = m_imageFormatRef = 0;
  m_pluginListDecl = m_pluginListRef = 0;
  m_contextPropertiesCount = 0;  // the mesh-info pair counts on across traces
  m_savedImageCount = 0;
  m_dataSize = 0;
  m_handleKinds.clear();
  m_colorFrameBuffers.clear();
  m_declaredVariables.clear();

  const std::string& dir = m_traceDirectory;
  EnsureFolder(dir);
  // Binary mode keeps the "\r\n" in the texts as written and makes data offsets equal byte
  // positions.
  m_variablesFile = std::fopen((dir + "vlmTrace_variables.h").c_str(), "wb");
  m_playListFile = std::fopen((dir + "vlmTrace_playList.h").c_str(), "wb");
  m_playerSourceFile = std::fopen((dir + "vlmTrace_player.cpp").c_str(), "wb");
  m_playerHeaderFile = std::fopen((dir + "vlmTrace_player.h").c_str(), "wb");
  m_dataFile = std::fopen((dir + "vlmTrace_data.bin").c_str(), "w+b");
  if (m_variablesFile == nullptr || m_playListFile == nullptr || m_playerSourceFile == nullptr ||
      m_playerHeaderFile == nullptr || m_dataFile == nullptr) {
    StopSilently();
    return;
  }
  // Set before the texts below, because WritePlayLines() and Flush() do nothing while the flag is
  // false.
  m_started.store(true);
  // The texts are written while this thread holds the lock; the writers test IsActive(), so the
  // thread counts as recording for the length of the start.
  ThreadCallState saved = t_call;
  // Lock depth 1, locked, no nesting: this makes IsActive() true even if the surrounding call
  // decided not to record. The saved state is put back afterwards, so that call itself remains
  // unrecorded.
  t_call = ThreadCallState{1, true, 0};
  Put(m_variablesFile, replay::kVariablesHead, true);
  Put(m_playListFile, replay::kPlayListHead, true);
  Put(m_playerHeaderFile, replay::kPlayerHeader, true);
  StartPlayFile();
  // StartPlayFile() clears the flag and closes all files if the play file cannot be opened.
  if (m_started.load()) {
    Put(m_playerSourceFile, replay::PlayerSource(), true);
    // Written once per trace, into the first play file only; later play files rely on it having
    // run.
    WritePlayLines(replay::kDataFileOpen);
    Flush();
  }
  t_call = saved;
}

void HxApiTracer::StartPlayFile() {
  // The number is not reset by StartTrace(), so a further trace continues the sequence.
  ++m_playFileNumber;
  // False for the first play file of a trace, since StartTrace() has closed everything. Otherwise
  // the previous function gets its return and closing brace before the next one begins.
  if (m_playFile != nullptr) {
    FlushOpenLine();
    Put(m_playFile, "\treturn VLM_SUCCESS;\r\n}\r\n", true);
    Close(m_playFile);
  }
  // The leading backslash and line break join each entry to the line before it, so the whole list
  // stays one logical line for the preprocessor.
  Put(m_playListFile,
      "\\\r\nVLMTRACINGMACRO__PLAYLIST_BEG play" + std::to_string(m_playFileNumber) +
          "(); VLMTRACINGMACRO__PLAYLIST_END ",
      true);
  EnsureFolder(m_traceDirectory);
  m_playFile = std::fopen((m_traceDirectory + "vlmTrace_play" + std::to_string(m_playFileNumber) + ".cpp").c_str(), "wb");
  if (m_playFile == nullptr) {
    StopSilently();
    return;
  }
  Put(m_playFile,
      "#include \"vlmTrace_player.h\"\r\nint VlmTracePlayer::play" + std::to_string(m_playFileNumber) + "()\r\n{\r\n",
      false);
}

void HxApiTracer::EndTrace() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (!m_started.load() || m_startedByEnvironment) {
    return;
  }
  // Must precede the epilogue and StopSilently(), which would otherwise drop the unfinished
  // statement.
  FlushOpenLine();
  Put(m_playFile, replay::PlayEpilogue(), true);
  m_dataSize = 0;
  StopSilently();
}

void HxApiTracer::Flush() {
  if (!IsActive()) {
    return;
  }
  for (std::FILE* f : {m_playFile, m_variablesFile, m_playListFile, m_playerSourceFile, m_playerHeaderFile, m_dataFile}) {
    if (f != nullptr) {
      std::fflush(f);
    }
  }
}

// ---- Raw writers --------------------------------------------------------------------------

void HxApiTracer::AppendPlay(const std::string& text) {
  if (!IsActive() || m_playFile == nullptr) {
    return;
  }
  // Only complete lines go to the file; the rest waits in m_openLine. After "f(" and "1" nothing
  // has been written, and the line break from EndCall() sends out the whole statement. Meanwhile
  // WritePlayLines() can place lines ahead of it without splitting it.
  m_openLine += text;
  const std::size_t end = m_openLine.rfind('\n');
  if (end != std::string::npos) {
    Put(m_playFile, m_openLine.substr(0, end + 1), false);
    m_openLine.erase(0, end + 1);
  }
}

// Bypasses the open line, so the text has to consist of whole lines. Storage and data reads
// written while a call's arguments are being recorded thus come before that call in the replay.
void HxApiTracer::WritePlayLines(const std::string& text) {
  if (!IsActive() || m_playFile == nullptr) {
    return;
  }
  Put(m_playFile, text, false);
}

void HxApiTracer::FlushOpenLine() {
  // The open line never contains a line break, because AppendPlay() removes everything up to the
  // last one. A single comment mark therefore covers all of it.
  if (m_playFile != nullptr && !m_openLine.empty()) {
    // A statement left unfinished (its call failed while it was written) ends as a comment line,
    // so that the replay still compiles.
    Put(m_playFile, "// incomplete: " + m_openLine + "\r\n", false);
  }
  m_openLine.clear();
}

void HxApiTracer::Write(const char* format, ...) {
  if (!IsActive()) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  AppendPlay(text);
}

// Unlike play text, these texts skip the open line and are flushed on every write.
#define VLM_TRACE_FILE_WRITER(Name, member)     \
  void HxApiTracer::Name(const char* format, ...) { \
    if (!IsActive()) {                          \
      return;                                   \
    }                                           \
    std::va_list args;                          \
    va_start(args, format);                     \
    const std::string text = FormatV(format, args); \
    va_end(args);                               \
    Put(member, text, true);                    \
  }

VLM_TRACE_FILE_WRITER(WriteVariables, m_variablesFile)
VLM_TRACE_FILE_WRITER(WritePlayList, m_playListFile)
VLM_TRACE_FILE_WRITER(WritePlayerSource, m_playerSourceFile)
VLM_TRACE_FILE_WRITER(WritePlayerHeader, m_playerHeaderFile)

#undef VLM_TRACE_FILE_WRITER

// ---- Call framing -------------------------------------------------------------------------

void HxApiTracer::BeginCall(const char* exportName) {
  if (!IsActive()) {
    return;
  }
  AppendPlay(std::string(exportName != nullptr ? exportName : "") + "(");
}

void HxApiTracer::WriteSeparator() { AppendPlay(","); }

void HxApiTracer::EndCall() {
  if (!IsActive() || m_playFile == nullptr) {
    return;
  }
  // The line break completes the open line, so AppendPlay() hands the statement to the file before
  // the flush. If the process dies later, this call and its data are already out of the stream
  // buffers.
  AppendPlay(");  VLMTRACE_CHECK\r\n");
  std::fflush(m_playFile);
  if (m_dataFile != nullptr) {
    std::fflush(m_dataFile);
  }
  // Splitting happens only here, after a finished statement, so a call never spans two play
  // functions. The count restarts before the next file is opened.
  if (++m_callsInPlayFile >= kCallsPerPlayFile) {
    m_callsInPlayFile = 0;
    StartPlayFile();
  }
}

void HxApiTracer::TraceError(const HalvexSG::Node* node, const char* exportName, std::int32_t status) {
  if (!IsActive()) {
    return;
  }
  // The failing call may be half written; it becomes a comment line, and the warning starts on a
  // line of its own.
  FlushOpenLine();
  std::string text = "// WARNING : ";
  text += exportName != nullptr ? exportName : "";
  text += " FAILED with error : ";
  const char* name = StatusName(status);
  // A status without a name is written as its number.
  text += name != nullptr ? std::string(name) : std::to_string(status);
  AppendPlay(text);
  if (node != nullptr) {
    HalvexSG::Node* context = nullptr;
    try {
      auto* n = const_cast<HalvexSG::Node*>(node);
      // A context node is used directly; any other node leads to its context through a property.
      context = n->GetType() == NodeTypes::Context ? n : n->GetProperty<HalvexSG::Node*>(HxKey::Context);
      if (context != nullptr) {
        const std::string message = context->GetProperty<std::string>(HxKey::LastError);
        AppendPlay("\r\n// CONTEXT_LAST_ERROR_MESSAGE = ");
        WriteString(message.c_str());
      }
    } catch (...) {
      // A node without a context or without a last-error text adds nothing.
    }
  }
  AppendPlay("\r\n");
  Flush();
}

// ---- Objects ------------------------------------------------------------------------------

namespace {

struct KindName {
  const char* prefix;
  const char* typeName;
};

// The index is the kind number stored in m_handleKinds, so the order must match the numbers passed
// to RegisterHandle(). The size is repeated in KindOfPrefix() and in the range test of
// WriteHandle(); all three have to change together.
constexpr KindName kKindNames[16] = {
    {"light_0x", "vlm_light"},
    {"image_0x", "vlm_image"},
    {"camera_0x", "vlm_camera"},
    {"framebuffer_0x", "vlm_framebuffer"},
    {"scene_0x", "vlm_scene"},
    {"shape_0x", "vlm_shape"},
    {"materialsystem_0x", "vlm_material_system"},
    {"materialnode_0x", "vlm_material_node"},
    {"context_0x", "vlm_context"},
    {"posteffect_0x", "vlm_post_effect"},
    {"composite_0x", "vlm_composite"},
    {"buffer_0x", "vlm_buffer"},
    {"heterovolume_0x", "vlm_hetero_volume"},
    {"curve_0x", "vlm_curve"},
    {"lut_0x", "vlm_lut"},
    {"grid_0x", "vlm_grid"},
};

// Compares whole prefixes and gives -1 for one outside the table, such as the plugin ID prefix,
// whose handles are then not registered.
int KindOfPrefix(const char* prefix) {
  for (int k = 0; k < 16; ++k) {
    if (std::strcmp(kKindNames[k].prefix, prefix) == 0) {
      return k;
    }
  }
  return -1;
}

// Always sixteen digits, so a handle is spelled the same in its declaration and in every later
// use.
std::string HandleDigits(const void* handle) {
  return HxApiTracer::ToHex(reinterpret_cast<std::uintptr_t>(handle), 16);
}

}  // namespace

std::string HxApiTracer::ToHex(std::uint64_t value, int digits) {
  if (digits <= 0) {
    return std::string();
  }
  std::string text(static_cast<std::size_t>(digits), '0');
  // Fills from the right and stops early once the value is used up, leaving the zeros in front.
  // 0x2F with 4 digits gives "002F"; a value too wide loses its high digits, so 0x12345 gives
  // "2345".
  for (int i = digits - 1; i >= 0 && value != 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  return text;
}

void HxApiTracer::RegisterHandle(int kind, const void* handle) {
  if (!IsActive()) {
    return;
  }
  // Registering an address again replaces its kind, which matters when a freed address is reused
  // for another sort of object.
  m_handleKinds[handle] = kind;
}

void HxApiTracer::DeclareHandleVariable(const char* typeName, const char* prefix, const void* handle) {
  if (!IsActive() || typeName == nullptr || prefix == nullptr) {
    return;
  }
  std::string name = prefix;
  // Matches the short name WritePluginId() uses for ID 0. Other prefixes get sixteen zeros for a
  // null handle.
  if (handle == nullptr && name == "orvellPluginID_0x") {
    name += "0000";
  } else {
    name += HandleDigits(handle);
  }
  // A variable declared with a kind's prefix is named that way wherever the handle is written.
  const int kind = KindOfPrefix(prefix);
  if (kind >= 0 && handle != nullptr) {
    m_handleKinds[handle] = kind;
  }
  // A second declaration in the header would not compile, so a name already declared is set back
  // to NULL in the play file instead. This leaves the line open for the caller to finish.
  for (const std::string& declared : m_declaredVariables) {
    if (declared == name) {
      AppendPlay(name + " = NULL;");
      return;
    }
  }
  WriteVariables("%s %s = NULL;\r\n", typeName, name.c_str());
  m_declaredVariables.push_back(name);
}

void HxApiTracer::RememberColorFrameBuffer(const void* context, std::uint32_t aov, const void* frameBuffer) {
  // Only output 0 is remembered, and the latest frame buffer for a context replaces the earlier
  // one.
  if (!IsActive() || aov != 0) {
    return;
  }
  m_colorFrameBuffers[context] = frameBuffer;
}

void HxApiTracer::WriteSaveFrameBufferComment(const void* context) {
  if (!IsActive()) {
    return;
  }
  // The line starts as a comment, so the replay saves no images until a user enables it. The file
  // names count from img_00000.png in each trace.
  AppendPlay("//vlmFrameBufferSaveToFile(");
  auto it = m_colorFrameBuffers.find(context);
  if (it == m_colorFrameBuffers.end()) {
    AppendPlay("unknownFrameBuffer");
  } else {
    WriteTypedHandle("vlm_framebuffer", it->second);
  }
  char text[96];
  std::snprintf(text, sizeof text, ", \"img_%05u.png\"); // <-- uncomment if you want export image\r\n\r\n",
                m_savedImageCount);
  AppendPlay(text);
  ++m_savedImageCount;
}

// ---- Handles ------------------------------------------------------------------------------

void HxApiTracer::WriteHandle(const void* handle) {
  if (!IsActive()) {
    return;
  }
  if (handle == nullptr) {
    AppendPlay("NULL");
    return;
  }
  auto it = m_handleKinds.find(handle);
  if (it == m_handleKinds.end()) {
    AppendPlay("(" + std::string(4, '?') + ")" + std::string(4, '?') + "_0x" + HandleDigits(handle));
  } else if (it->second < 0 || it->second > 15) {
    AppendPlay("(" + std::string(3, '?') + ")" + std::string(3, '?') + "_0x" + HandleDigits(handle));
  } else {
    AppendPlay(kKindNames[it->second].prefix + HandleDigits(handle));
  }
}

void HxApiTracer::WriteTypedHandle(const char* typeName, const void* handle) {
  if (!IsActive() || typeName == nullptr) {
    return;
  }
  // The cast keeps the argument's type visible in the replay, unlike the bare NULL of
  // WriteHandle().
  if (handle == nullptr) {
    AppendPlay(std::string("(") + typeName + ")NULL");
    return;
  }
  // A type name from the table decides the prefix, whatever kind the handle was registered with.
  // Other type names fall back to the registered kind.
  for (const KindName& k : kKindNames) {
    if (std::strcmp(k.typeName, typeName) == 0) {
      AppendPlay(k.prefix + HandleDigits(handle));
      return;
    }
  }
  WriteHandle(handle);
}

void HxApiTracer::WritePluginId(std::int32_t id) {
  if (!IsActive()) {
    return;
  }
  if (id == 0) {
    AppendPlay("orvellPluginID_0x0000");
  } else {
    // The ID is sign-extended to 64 bits before printing: 5 ends in fifteen zeros and a 5, -1
    // becomes sixteen F digits. This is the spelling DeclareHandleVariable() gives a pointer of
    // the same value.
    AppendPlay("orvellPluginID_0x" + ToHex(static_cast<std::uint64_t>(static_cast<std::int64_t>(id)), 16));
  }
}

// ---- Data blocks --------------------------------------------------------------------------

std::string HxApiTracer::AppendBlock(const void* data, std::uint64_t size) {
  // The block's offset is the total size before it is added. Blocks of 100 and 20 bytes get
  // offsets "0" and "100" and leave the total at 120, which has to keep step with the file's
  // length.
  const std::uint64_t offset = m_dataSize;
  if (m_dataFile != nullptr) {
    std::fseek(m_dataFile, 0, SEEK_END);
    std::fwrite(data, 1, static_cast<std::size_t>(size), m_dataFile);
  }
  m_dataSize += size;
  return std::to_string(offset);
}

void HxApiTracer::WriteDataBlock(const void* data, std::size_t size, const char* variableName) {
  if (!IsActive() || variableName == nullptr) {
    return;
  }
  const std::string v = variableName;
  std::string text;
  if (data != nullptr && size != 0) {
    const std::string offset = AppendBlock(data, size);
    const std::string n = std::to_string(static_cast<unsigned long long>(size));
    // The generated code reuses one variable per argument: realloc resizes what the previous call
    // left there, then the bytes are read from their offset in the data file.
    text = v + " = realloc(" + v + "," + n + ");\r\n" + "if ( " + v +
           " == NULL ) { CheckHxStatus(VLM_ERROR_INTERNAL_ERROR); return VLM_ERROR_INTERNAL_ERROR; }\r\n" +
           "SeekFStream_64(dataFile, " + offset + ");\r\n" + "dataFile.read((char*)" + v + ", " + n + ");\r\n";
  } else {
    // With no data the replay frees the variable and sets it to NULL, so that bytes from an
    // earlier call are not passed again.
    text = data == nullptr ? "// " + v + " not used - null argument.\r\n" : "// WARNING : " + v + " has no size.\r\n";
    text += "if ( " + v + " ) { free(" + v + "); " + v + "=NULL; }\r\n";
  }
  WritePlayLines(text);
}

void HxApiTracer::WriteDataBlockArray(const void* const* data, const std::size_t* sizes, std::size_t count,
                                      const char* variableName) {
  if (!IsActive() || variableName == nullptr) {
    return;
  }
  const std::string v = variableName;
  // The generated code first frees the elements left from the previous use, since clearing the
  // container alone would not release them.
  std::string text = "for(int i=0; i < " + v + ".size(); i++) { if ( " + v + "[i] ) free(" + v + "[i]); } " + v +
                     ".clear();\r\n";
  if (data == nullptr) {
    text += "// " + v + " not used - null argument.\r\n";
  } else if (count == 0) {
    text += "// WARNING : " + v + " has numberOfData = 0.\r\n";
  } else if (sizes == nullptr) {
    text += "// WARNING : " + v + " has dataSize = 0.\r\n";
  } else {
    // The container gets its full length first, so an element without data becomes NULL and the
    // others keep their index.
    text += v + ".assign(" + std::to_string(count) + ",nullptr);\r\n";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string e = v + "[" + std::to_string(i) + "]";
      if (data[i] != nullptr && sizes[i] != 0) {
        const std::string offset = AppendBlock(data[i], sizes[i]);
        const std::string n = std::to_string(static_cast<unsigned long long>(sizes[i]));
        text += e + " = malloc(" + n + ");\r\n" + "if ( " + e +
                " == NULL ) { CheckHxStatus(VLM_ERROR_INTERNAL_ERROR); return VLM_ERROR_INTERNAL_ERROR; }\r\n" +
                "SeekFStream_64(dataFile, " + offset + ");\r\n" + "dataFile.read((char*)" + e + ", " + n + ");\r\n";
      } else {
        text += e + " = NULL;\r\n";
      }
    }
  }
  WritePlayLines(text);
}

// Copies a file the call refers to into the trace folder and returns the copy's name without the
// folder. An input that cannot be opened still yields a name, with an empty copy if the output
// could be created.
std::string HxApiTracer::CopyDataFile(const char* path) {
  if (!IsActive() || path == nullptr) {
    return std::string();
  }
  std::string extension;
  const std::size_t length = std::strlen(path);
  if (length >= 3) {
    // Searches backwards for the last dot and stops at a slash, so a dot in a folder name is not
    // taken for an extension. "tex/wood.PNG" gives "PNG", "a.b/wood" gives none.
    for (std::size_t i = length; i-- > 0;) {
      const char c = path[i];
      if (c == '/' || c == '\\') {
        break;
      }
      if (c == '.') {
        extension = path + i + 1;
        break;
      }
    }
  }
  // The copy's name is fixed but for its number and an extension of letters and digits, which the
  // image readers go by; any other extension is left off. The copy stays in the trace folder.
  bool plain = extension.size() <= 16;
  for (char c : extension) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes of
    // non-ASCII names can have.
    plain = plain && std::isalnum(static_cast<unsigned char>(c)) != 0;
  }
  if (!plain) {
    extension.clear();
  }
  std::string name = "vlmTrace_dataFile_" + std::to_string(m_dataFileCopyCount);
  if (!extension.empty()) {
    name += "." + extension;
  }
  EnsureFolder(m_traceDirectory);
  std::FILE* out = std::fopen((m_traceDirectory + name).c_str(), "wb");
  std::FILE* in = std::fopen(path, "rb");
  if (in != nullptr) {
    char buffer[65536];
    std::size_t n = 0;
    // Reads in pieces of 64 KiB, so file size does not affect memory use.
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      if (out != nullptr) {
        std::fwrite(buffer, 1, n, out);
      }
    }
    std::fclose(in);
  }
  if (out != nullptr) {
    std::fclose(out);
  }
  // Advances even when the copy failed, so no two calls return the same number.
  ++m_dataFileCopyCount;
  return name;
}
