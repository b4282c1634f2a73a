#include "params/ContextParameterSetters.h"

#include <string>
#include <utility>

#include <Vlm/Math/mathutils.h>

#include "ExportFrame.h"
#include "model/ReadOnlyKeys.h"

namespace vlm {

namespace {

// Checks the handle and the key, then stores the value that 'make' builds under the key.
template <class T, class Make>
vlm_int SetByKey(const char* setterName, vlm_context context, vlm_uint key, Make&& make) {
  return Guard({setterName, context, kPropertyErrorsAsStatus}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    Node* node = AsNode(context);
    if (IsReadOnlyContextParameter(key)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
    }
    T value = make(node);
    node->SetProperty<T>(key, std::move(value));
  });
}

}  // namespace

vlm_int vlmContextSetParameterByKey1f(vlm_context context, vlm_uint key, vlm_float x) {
  return SetByKey<float>("vlmContextSetParameterByKey1f", context, key, [&](Node*) { return x; });
}

vlm_int vlmContextSetParameterByKey1u(vlm_context context, vlm_uint key, vlm_uint x) {
  return SetByKey<unsigned int>("vlmContextSetParameterByKey1u", context, key, [&](Node*) { return x; });
}

vlm_int vlmContextSetParameterByKey3f(vlm_context context, vlm_uint key, vlm_float x, vlm_float y, vlm_float z) {
  return SetByKey<VelkorLumetra::float3>("vlmContextSetParameterByKey3f", context, key,
                                         [&](Node*) { return VelkorLumetra::float3(x, y, z, 0.0f); });
}

vlm_int vlmContextSetParameterByKey4f(vlm_context context, vlm_uint key, vlm_float x, vlm_float y, vlm_float z,
                                      vlm_float w) {
  return SetByKey<VelkorLumetra::float3>("vlmContextSetParameterByKey4f", context, key,
                                         [&](Node*) { return VelkorLumetra::float3(x, y, z, w); });
}

vlm_int vlmContextSetParameterByKeyString(vlm_context context, vlm_uint key, const vlm_char* value) {
  return SetByKey<std::string>("vlmContextSetParameterByKeyString", context, key, [&](Node* node) {
    if (value == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null string", node);
    }
    return std::string(value);
  });
}

}  // namespace vlm
