#include "trace/HxApiTracer.h"


HxApiTracer& HxApiTracer::Instance() {
  // Never destroyed, so that exports running during process exit still find it.
  static HxApiTracer* const tracer = new HxApiTracer();
  return *tracer;
}

void HxApiTracer::Lock() {
  if (m_started) {
    m_mutex.lock();
  }
}

void HxApiTracer::Unlock() {
  if (m_started) {
    m_mutex.unlock();
  }
}

void HxApiTracer::BeginNestedCall() {
  Lock();
  if (m_started) {
    ++m_nestingDepth;
  }
}

void HxApiTracer::EndNestedCall() {
  if (m_started) {
    --m_nestingDepth;
  }
  Unlock();
}

// Recording is not part of this build: a trace never starts, so the writers below have nothing
// to write to.
void HxApiTracer::StartTrace() {}
void HxApiTracer::EndTrace() {}
void HxApiTracer::SetTraceDirectory(const char*) {}
void HxApiTracer::Flush() {}

void HxApiTracer::Write(const char*, ...) {}
void HxApiTracer::BeginCall(const char*) {}
void HxApiTracer::WriteSeparator() {}
void HxApiTracer::EndCall() {}
void HxApiTracer::TraceError(const HalvexSG::Node*, const char*, std::int32_t) {}

void HxApiTracer::WriteHandle(const void*) {}
void HxApiTracer::WriteUInt(std::uint32_t) {}
void HxApiTracer::WriteInt(std::int32_t) {}
void HxApiTracer::WriteFloat(float) {}
void HxApiTracer::WriteBool(bool) {}
void HxApiTracer::WriteString(const char*) {}
void HxApiTracer::WriteSizeT(std::size_t) {}
void HxApiTracer::WriteAov(std::uint32_t) {}
void HxApiTracer::WritePluginId(std::int32_t) {}
void HxApiTracer::WriteCameraMode(std::uint32_t) {}
void HxApiTracer::WriteCompositeType(std::uint32_t) {}
void HxApiTracer::WritePostEffectType(std::uint32_t) {}
void HxApiTracer::WriteGridIndicesTopology(std::uint32_t) {}
void HxApiTracer::WriteMaterialNodeOp(std::uint32_t) {}
void HxApiTracer::WriteMaterialNodeType(std::uint32_t) {}
void HxApiTracer::WriteMaterialInput(std::uint32_t) {}
void HxApiTracer::WriteShapeInfo(std::uint32_t) {}
void HxApiTracer::WriteCreationFlags(std::uint32_t) {}
void HxApiTracer::WriteMatrixArgument(const float*) {}
void HxApiTracer::WriteFloatArrayArgument(const float*, std::size_t) {}

std::string HxApiTracer::ToHex(std::uint64_t value, int digits) {
  if (digits <= 0) {
    return std::string();
  }
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  return text;
}

void HxApiTracer::DeclareHandleVariable(const char*, const char*, const void*) {}
void HxApiTracer::RegisterHandle(int, const void*) {}

void HxApiTracer::WriteDataBlock(const void*, std::size_t, const char*) {}
void HxApiTracer::WriteDataBlockArray(const void* const*, const std::size_t*, std::size_t, const char*) {}
std::string HxApiTracer::CopyDataFile(const char*) { return std::string(); }

void HxApiTracer::DeclareBufferDesc(const _vlm_buffer_desc&) {}
void HxApiTracer::WriteBufferDescArgument() {}
void HxApiTracer::DeclareImageFormat(const _vlm_image_format&) {}
void HxApiTracer::WriteImageFormatArgument() {}
void HxApiTracer::DeclareImageDesc(const _vlm_image_desc&) {}
void HxApiTracer::WriteImageDescArgument() {}
void HxApiTracer::DeclareFrameBufferFormat(const _vlm_image_format&) {}
void HxApiTracer::WriteFrameBufferFormatArgument() {}
void HxApiTracer::DeclareFrameBufferDesc(const _vlm_framebuffer_desc&) {}
void HxApiTracer::WriteFrameBufferDescArgument() {}
void HxApiTracer::DeclareMeshInfo(const vlm_uint*) {}
void HxApiTracer::WriteMeshInfoArgument() {}

void HxApiTracer::RememberColorFrameBuffer(const void*, std::uint32_t, const void*) {}
void HxApiTracer::WriteSaveFrameBufferComment(const void*) {}
