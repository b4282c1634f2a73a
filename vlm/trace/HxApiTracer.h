#pragma once

// The API call tracer: records every API call as the source of a replay program. This build has
// the tracer's full interface but never starts a trace: IsActive() is false and every operation
// returns after one flag test. Exports make all their trace calls through this interface, so a
// recording tracer replaces the bodies without any change to the exports.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <Vlm/VelkorLumetra.h>

namespace HalvexSG {
class Node;
}

class HxApiTracer {
 public:
  // Kinds of handles, as remembered by RegisterHandle.
  enum HandleKind : int {
    kLight = 0, kImage = 1, kCamera = 2, kFrameBuffer = 3, kScene = 4, kShape = 5, kMaterialSystem = 6,
    kPostEffect = 9, kComposite = 10, kBuffer = 11, kHeteroVolume = 12, kCurve = 13, kLut = 14, kGrid = 15,
  };

  static HxApiTracer& Instance();

  HxApiTracer(const HxApiTracer&) = delete;
  HxApiTracer& operator=(const HxApiTracer&) = delete;

  // True while a trace is running (started and not ended).
  bool IsStarted() const { return m_started; }
  // True while a trace runs and no nested call is in progress: only then is anything written.
  bool IsActive() const { return m_started && m_nestingDepth == 0; }

  // The recursive lock, taken only while tracing is started.
  void Lock();
  void Unlock();
  // Calls made between these record nothing.
  void BeginNestedCall();
  void EndNestedCall();

  void StartTrace();
  void EndTrace();
  void SetTraceDirectory(const char* directory);
  void Flush();

  // printf-style text into the current play file.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void BeginCall(const char* exportName);
  void WriteSeparator();
  void EndCall();
  // The failure of the call just recorded, with the last-error text of the node's context.
  void TraceError(const HalvexSG::Node* node, const char* exportName, std::int32_t status);

  // Argument writers.
  void WriteHandle(const void* handle);
  void WriteUInt(std::uint32_t value);
  void WriteInt(std::int32_t value);
  void WriteFloat(float value);
  void WriteBool(bool value);
  void WriteString(const char* text);
  void WriteSizeT(std::size_t value);
  void WriteAov(std::uint32_t aov);
  void WritePluginId(std::int32_t id);
  void WriteCameraMode(std::uint32_t mode);
  void WriteCompositeType(std::uint32_t type);
  void WritePostEffectType(std::uint32_t type);
  void WriteGridIndicesTopology(std::uint32_t topology);
  void WriteMaterialNodeOp(std::uint32_t op);
  void WriteMaterialNodeType(std::uint32_t type);
  void WriteMaterialInput(std::uint32_t input);
  void WriteShapeInfo(std::uint32_t info);
  void WriteCreationFlags(std::uint32_t flags);
  void WriteMatrixArgument(const float* values16);
  void WriteFloatArrayArgument(const float* values, std::size_t count);

  // Handles and their replay variables.
  static std::string ToHex(std::uint64_t value, int digits);
  void DeclareHandleVariable(const char* typeName, const char* prefix, const void* handle);
  void RegisterHandle(int kind, const void* handle);

  // Bulk data and input files.
  void WriteDataBlock(const void* data, std::size_t size, const char* variableName);
  void WriteDataBlockArray(const void* const* data, const std::size_t* sizes, std::size_t count,
                           const char* variableName);
  // The name under which the file was copied into the trace; empty when nothing was copied.
  std::string CopyDataFile(const char* path);

  // Descriptor variables and the arguments that name the last one declared.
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
  // The key/value list ended by 0, which is included.
  void DeclareMeshInfo(const vlm_uint* info);
  void WriteMeshInfoArgument();

  void RememberColorFrameBuffer(const void* context, std::uint32_t aov, const void* frameBuffer);
  void WriteSaveFrameBufferComment(const void* context);

 private:
  HxApiTracer() = default;

  bool m_started = false;
  int m_nestingDepth = 0;
  std::recursive_mutex m_mutex;
};
