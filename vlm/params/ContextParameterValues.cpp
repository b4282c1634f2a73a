#include "params/ContextParameterValues.h"

#include <cstring>

#include <Vlm/Math/mathutils.h>

namespace vlm {

namespace {

template <class T>
void CopyStored(unsigned char* data, Node* context, std::uint32_t key) {
  const T& value = context->GetProperty<T>(key);
  std::memcpy(data, &value, sizeof(T));
}

}  // namespace

std::uint64_t ContextParameterValueSize(Node* context, std::uint32_t key, ParameterTypeCode type) {
  if (type == ParameterTypeCode::kString) {
    return context->GetProperty<std::string>(key).size() + 1;
  }
  return ParameterValueSize(type);
}

void WriteContextParameterValue(unsigned char* data, Node* context, std::uint32_t key, ParameterTypeCode type) {
  switch (type) {
    case ParameterTypeCode::kFloat:
      CopyStored<float>(data, context, key);
      break;
    case ParameterTypeCode::kFloat4:
      CopyStored<VelkorLumetra::float3>(data, context, key);
      break;
    case ParameterTypeCode::kString:
      WriteText(data, context->GetProperty<std::string>(key));
      break;
    case ParameterTypeCode::kUInt:
      CopyStored<unsigned int>(data, context, key);
      break;
    case ParameterTypeCode::kInt64:
      CopyStored<Int64>(data, context, key);
      break;
  }
}

void WriteText(unsigned char* data, const std::string& text) { std::memcpy(data, text.c_str(), text.size() + 1); }

}  // namespace vlm
