#pragma once

// The API call tracer: while a trace runs, every exported call is written out as one statement of
// a small C++ program that, compiled against the public header, repeats the same calls (the
// "replay program"). Handles become member variables of the player class, scalars cast literals,
// bulk arrays blocks of a binary data file that the replay reads back.
//
// There is one tracer per library (Instance()). A trace starts through the context parameter
// "tracing" (1 starts, 0 ends) or at load when the environment variable VLMTRACEPATH names an
// existing folder; the files go into the folder set by "tracingfolder" (or VLMTRACEPATH).
//
// Locking: an export takes Lock() before its first write and Unlock() after its last one. The
// outermost Lock() of a thread decides, once, whether the call records: when no trace runs at that
// moment, nothing is written until the matching Unlock(), even if a trace starts meanwhile.
// Starting and ending a trace take the same lock, so a call is recorded whole or not at all.
//
// Every operation does nothing unless IsActive(); a tracer failure never reaches the caller.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Vlm/VelkorLumetra.h>

namespace HalvexSG {
class Node;
}

class HxApiTracer {
 public:
  // Kinds of handles, as remembered by RegisterHandle; the kind picks the variable prefix when a
  // handle is written without its type.
  enum HandleKind : int {
    kLight = 0, kImage = 1, kCamera = 2, kFrameBuffer = 3, kScene = 4, kShape = 5, kMaterialSystem = 6,
    kMaterialNode = 7, kContext = 8, kPostEffect = 9, kComposite = 10, kBuffer = 11, kHeteroVolume = 12,
    kCurve = 13, kLut = 14, kGrid = 15,
  };

  // Calls per play file before the next one is opened.
  static constexpr int kCallsPerPlayFile = 10000;

  static HxApiTracer& Instance();

  HxApiTracer(const HxApiTracer&) = delete;
  HxApiTracer& operator=(const HxApiTracer&) = delete;

  // True while a trace is running (started and not ended).
  bool IsStarted() const { return m_started.load(); }
  // True when the calling thread records: a trace runs, the thread's current call decided to record
  // (see Lock) and it is not inside a nested call.
  bool IsActive() const;

  // The recursive lock, taken only when a trace runs at the thread's outermost Lock().
  void Lock();
  void Unlock();
  // Calls made between these record nothing.
  void BeginNestedCall();
  void EndNestedCall();

  // Starts from VLMTRACEPATH (run once when the library loads).
  void InitFromEnvironment();
  void StartTrace();
  void EndTrace();
  void SetTraceDirectory(const char* directory);
  const std::string& TraceDirectory() const { return m_traceDirectory; }
  void Flush();

  // printf-style text into the current play file. Text of a statement is held until its line is
  // complete, so that declarations an argument needs land in front of the statement.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf-style text into the other trace files; each is flushed after the write.
  void WriteVariables(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WritePlayList(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WritePlayerSource(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WritePlayerHeader(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void BeginCall(const char* exportName);
  void WriteSeparator();
  void EndCall();
  // The failure of the call just recorded, with the last-error text of the node's context.
  void TraceError(const HalvexSG::Node* node, const char* exportName, std::int32_t status);

  // ---- Argument writers ----
  // A handle of any type, named by the kind it was created as ("NULL" for null).
  void WriteHandle(const void* handle);
  // A handle of a known public type ("vlm_camera", ...): null writes "(vlm_camera)NULL".
  void WriteTypedHandle(const char* typeName, const void* handle);
  void WriteUInt(std::uint32_t value);
  void WriteInt(std::int32_t value);
  void WriteCInt(int value);
  void WriteCUInt(unsigned int value);
  void WriteDecimal(std::uint32_t value);
  void WriteIntHex(std::int32_t value);
  void WriteStatusPointer();
  void WriteFloat(float value);
  void WriteBool(bool value);
  void WriteString(const char* text);
  void WriteSizeT(std::size_t value);
  void WritePluginId(std::int32_t id);
  // Declares the 16 values before the statement and names them in it; a null pointer writes
  // "(vlm_float*)0".
  void WriteMatrixArgument(const float* values16);
  // Records `count` floats as the data block pData1 and names it in the statement.
  void WriteFloatArrayArgument(const float* values, std::size_t count);
  // Records `count` ints as the data block pData1 and names it in the statement.
  void WriteIntArrayArgument(const vlm_int* values, std::size_t count);
  // Bulk arguments named by the expression of a player data buffer ("pData1",
  // "ppData1.size() > 0 ? &ppData1[0] : NULL"); a null expression writes "???".
  enum class ArrayType { kFloat, kFloatList, kInt, kIntList, kUInt, kSize, kVoid };
  void WriteArrayArgument(ArrayType type, const char* expression);

  // ---- Enumeration printers (names of the public header) ----
  void WriteAov(std::uint32_t aov);
  void WriteCameraMode(std::uint32_t mode);
  void WriteCompositeType(std::uint32_t type);
  void WriteEnvironmentOverride(std::uint32_t slot);
  void WriteGridIndicesTopology(std::uint32_t topology);
  void WriteImageFilterType(std::uint32_t type);
  void WriteImageWrapType(std::uint32_t type);
  void WriteMaterialNodeOp(std::uint32_t op);
  void WriteMaterialNodeType(std::uint32_t type);
  void WriteMaterialInput(std::uint32_t input);
  void WritePostEffectType(std::uint32_t type);
  void WriteShapeInfo(std::uint32_t info);
  void WriteSubdivBoundaryInterop(std::uint32_t type);
  void WriteCreationFlags(std::uint32_t flags);

  // ---- Handles and their replay variables ----
  static std::string ToHex(std::uint64_t value, int digits);
  void DeclareHandleVariable(const char* typeName, const char* prefix, const void* handle);
  void RegisterHandle(int kind, const void* handle);

  // ---- Bulk data and input files ----
  void WriteDataBlock(const void* data, std::size_t size, const char* variableName);
  void WriteDataBlockArray(const void* const* data, const std::size_t* sizes, std::size_t count,
                           const char* variableName);
  // The name under which the file was copied into the trace; empty when nothing was copied.
  std::string CopyDataFile(const char* path);

  // ---- Descriptor variables and the arguments that name them ----
  void DeclareBufferDesc(const _vlm_buffer_desc& desc);
  void WriteBufferDescArgument();
  void DeclareImageFormat(const _vlm_image_format& format);
  void WriteImageFormatArgument();
  void DeclareImageDesc(const _vlm_image_desc& desc);
  void WriteImageDescArgument();
  void DeclareFrameBufferFormat(const _vlm_image_format& format);
  void WriteFrameBufferFormatArgument();
  void DeclareFrameBufferDesc(const _vlm_framebuffer_desc& desc);
  void WriteFrameBufferDescArgument();
  // The key/value list ended by a key of 0, which is included.
  void DeclareMeshInfo(const vlm_uint* info);
  void WriteMeshInfoArgument();
  // The list's reference, or "(vlm_mesh_info*)0" for a null list (which has no declaration).
  void WriteMeshInfoArgument(const vlm_uint* info);
  void DeclareContextProperties(const vlm_context_properties* properties);
  void WriteContextPropertiesArgument(const vlm_context_properties* properties);
  void DeclarePluginIdList(const vlm_int* ids, std::size_t count);
  void WritePluginIdListArgument();

  void RememberColorFrameBuffer(const void* context, std::uint32_t aov, const void* frameBuffer);
  void WriteSaveFrameBufferComment(const void* context);

  // ---- Number texts of the replay program (independent of the process locale) ----
  // A float literal that reads back to the same value ("1.500000f", "1e-07f"); NaN and the
  // infinities as std::numeric_limits expressions.
  static std::string FloatLiteral(float value);
  // Integer literals that are valid for every value of their type.
  static std::string Int64Literal(std::int64_t value);
  static std::string UInt64Literal(std::uint64_t value);
  // Name of a status code, or null when the code has none.
  static const char* StatusName(std::int32_t status);

 private:
  HxApiTracer();
  ~HxApiTracer();
  friend struct HxApiTracerAccess;

  void AppendPlay(const std::string& text);
  // Complete lines written in front of the statement being built.
  void WritePlayLines(const std::string& text);
  void FlushOpenLine();
  void WriteName(const char* const* names, std::uint32_t value, const char* fallback);
  void StartPlayFile();
  void CloseFiles();
  void StopSilently();
  std::string AppendBlock(const void* data, std::uint64_t size);

  std::FILE* m_playFile = nullptr;
  std::FILE* m_variablesFile = nullptr;
  std::FILE* m_playListFile = nullptr;
  std::FILE* m_playerSourceFile = nullptr;
  std::FILE* m_playerHeaderFile = nullptr;
  std::FILE* m_dataFile = nullptr;
  std::uint64_t m_dataSize = 0;

  std::uint32_t m_frameBufferFormatDecl = 0, m_frameBufferFormatRef = 0;
  std::uint32_t m_meshInfoDecl = 0, m_meshInfoRef = 0;
  std::uint32_t m_frameBufferDescDecl = 0, m_frameBufferDescRef = 0;
  std::uint32_t m_imageDescDecl = 0, m_imageDescRef = 0;
  std::uint32_t m_bufferDescDecl = 0, m_bufferDescRef = 0;
  std::uint32_t m_matrixDecl = 0, m_matrixRef = 0;
  std::uint32_t m_imageFormatDecl = 0, m_imageFormatRef = 0;
  std::uint32_t m_pluginListDecl = 0, m_pluginListRef = 0;
  std::uint32_t m_contextPropertiesCount = 0;

  std::atomic<bool> m_started{false};
  std::map<const void*, int> m_handleKinds;
  std::vector<std::string> m_declaredVariables;
  std::map<const void*, const void*> m_colorFrameBuffers;
  std::uint32_t m_savedImageCount = 0;
  std::string m_traceDirectory;
  std::uint32_t m_playFileNumber = 0;
  std::int32_t m_callsInPlayFile = 0;
  bool m_startedByEnvironment = false;
  std::int32_t m_dataFileCopyCount = 0;
  // The part of the play file's current line not yet written (see Write).
  std::string m_openLine;
  mutable std::recursive_mutex m_mutex;
};
