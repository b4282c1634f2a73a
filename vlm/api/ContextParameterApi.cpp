// Context parameters by name: the five by-name setters and the listing of a context's parameters.

#include <cstdint>
#include <cstring>
#include <string>

#include <Vlm/Math/mathutils.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/KeyPositions.h"
#include "params/ContextParameterSetters.h"
#include "params/ContextParameterTable.h"
#include "params/ContextParameterValues.h"

namespace vlm {

namespace {

// The key of a parameter name (matched after ASCII lower-casing). A null name or a name that no
// parameter has fails with VLM_ERROR_INVALID_PARAMETER.
uint32_t ParameterKeyOf(const char* name, Node* context) {
  CheckNotNull(name, context);
  uint32_t key = 0;
  if (!FindContextParameterKey(name, key)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", context);
  }
  return key;
}

// The by-name frame: trace step, context check, name lookup, then the by-key setter, whose status
// is returned as it is (the by-key setter has already recorded its own failure).
template <class SetByKey, class... TraceArgs>
vlm_int SetByName(const char* exportName, vlm_context context, const char* name, SetByKey&& setByKey,
                  const TraceArgs&... values) {
  return RunExport(
      {exportName, context},
      [&]() -> vlm_int {
        CheckHandles({Required(context, NodeTypes::Context)});
        return setByKey(ParameterKeyOf(name, AsNode(context)));
      },
      context, name, values...);
}

bool IsName(const char* name, const char* special) { return name != nullptr && std::strcmp(name, special) == 0; }

// The key of "displaygamma": post effects divide by the gamma, so only a finite gamma above 0
// makes a picture.
constexpr uint32_t kDisplayGammaKey = 292;

// Refuses a float that the parameter of the key cannot take (VLM_ERROR_INVALID_PARAMETER) before
// anything is stored.
void CheckFloatParameter(uint32_t key, float x, Node* context) {
  if (key != kDisplayGammaKey) {
    return;
  }
  CheckFinite(&x, 1, context);
  if (!(x > 0.0f)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "display gamma must be above 0", context);
  }
}

// The context's parameters: its keys from the first to the last parameter key, numbered in
// ascending key order.
bool IsParameterKey(uint32_t key) { return key >= kFirstContextParameterKey && key <= kLastContextParameterKey; }

}  // namespace

}  // namespace vlm

using namespace vlm;

extern "C" {

VLM_API vlm_int vlmContextSetParameter1f(vlm_context context, const vlm_char* name, vlm_float x) {
  return SetByName(
      "vlmContextSetParameter1f", context, name,
      [&](uint32_t key) {
        CheckFloatParameter(key, x, AsNode(context));
        return vlmContextSetParameterByKey1f(context, key, x);
      },
      x);
}

VLM_API vlm_int vlmContextSetParameter1u(vlm_context context, const vlm_char* name, vlm_uint x) {
  // Names that address no setting: neither traced nor checked, any context is accepted.
  if (IsName(name, "tracing")) {
    if (x == 1) {
      HxApiTracer::Instance().StartTrace();
    } else if (x == 0) {
      HxApiTracer::Instance().EndTrace();
    }
    return VLM_SUCCESS;
  }
  if (IsName(name, "aacellsize") || IsName(name, "aasamples")) {
    return VLM_SUCCESS;
  }
  return SetByName(
      "vlmContextSetParameter1u", context, name,
      [&](uint32_t key) { return vlmContextSetParameterByKey1u(context, key, x); }, x);
}

VLM_API vlm_int vlmContextSetParameter3f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z) {
  return SetByName(
      "vlmContextSetParameter3f", context, name,
      [&](uint32_t key) { return vlmContextSetParameterByKey3f(context, key, x, y, z); }, x, y, z);
}

VLM_API vlm_int vlmContextSetParameter4f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z, vlm_float w) {
  return SetByName(
      "vlmContextSetParameter4f", context, name,
      [&](uint32_t key) { return vlmContextSetParameterByKey4f(context, key, x, y, z, w); }, x, y, z, w);
}

VLM_API vlm_int vlmContextSetParameterString(vlm_context context, const vlm_char* name, const vlm_char* value) {
  if (IsName(name, "tracingfolder")) {
    // The directory of the next trace; not traced, any context is accepted.
    if (value == nullptr) {
      return VLM_ERROR_INVALID_PARAMETER;
    }
    try {
      TracerLock lock;
      HxApiTracer::Instance().SetTraceDirectory(value);
    } catch (...) {
      return VLM_ERROR_INTERNAL_ERROR;
    }
    return VLM_SUCCESS;
  }
  return SetByName(
      "vlmContextSetParameterString", context, name,
      [&](uint32_t key) { return vlmContextSetParameterByKeyString(context, key, value); }, value);
}

VLM_API vlm_int vlmContextGetParameterInfo(vlm_context context, vlm_int param_idx, vlm_uint parameter_info,
                                           size_t size, void* data, size_t* size_ret) {
  return RunExport(
      {"vlmContextGetParameterInfo", context, kTraceAsComment},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        Node* node = AsNode(context);
        uint32_t key = 0;
        if (!KeyAtPosition(*node, param_idx, IsParameterKey, key)) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
        }
        // A key without a description (343) answers empty texts and a value of no size.
        static const ParameterDesc kUndescribed{"", "", static_cast<ParameterTypeCode>(0)};
        const ParameterDesc* found = FindContextParameter(key);
        const ParameterDesc& desc = found != nullptr ? *found : kUndescribed;
        switch (parameter_info) {
          case VLM_PARAMETER_INFO_ID:
            AnswerInfo(node, 4, size, data, size_ret, [&](unsigned char* out) { WriteValue<uint32_t>(out, key); });
            break;
          case VLM_PARAMETER_INFO_NAME:
            AnswerInfo(node, desc.name.size() + 1, size, data, size_ret,
                       [&](unsigned char* out) { WriteText(out, desc.name); });
            break;
          case VLM_PARAMETER_INFO_TYPE:
            AnswerInfo(node, 4, size, data, size_ret,
                       [&](unsigned char* out) { WriteValue<int32_t>(out, static_cast<int32_t>(desc.type)); });
            break;
          case VLM_PARAMETER_INFO_DESCRIPTION:
            AnswerInfo(node, desc.description.size() + 1, size, data, size_ret,
                       [&](unsigned char* out) { WriteText(out, desc.description); });
            break;
          case VLM_PARAMETER_INFO_VALUE:
            AnswerInfo(node, found != nullptr ? ContextParameterValueSize(node, key, desc.type) : 0, size, data,
                       size_ret, [&](unsigned char* out) {
                         if (found != nullptr) {
                           WriteContextParameterValue(out, node, key, desc.type);
                         }
                       });
            break;
          default:
            AnswerInfo(node, 0, size, data, size_ret, [](unsigned char*) {});
            break;
        }
      },
      context);
}

}  // extern "C"
