// Post-effect exports: parameters set by name (the name table turns a name into a key) and by key,
// and the post-effect information query. The parameters a post effect holds were fixed by its
// type when it was created; the setters only write existing ones.

#include <cstdint>

#include <Vlm/Math/mathutils.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "tables/InputNames.h"

using VelkorLumetra::float3;

namespace {

using Key = HalvexSG::PropertyKey;

// Parameter keys.
constexpr Key kType = 0;
constexpr Key kColorSpace = 4;
constexpr Key kColorTemp = 5;
constexpr Key kExposure = 6;
constexpr Key kContrast = 7;
constexpr Key kToneMap = 8;
constexpr Key kRadius = 9;
constexpr Key kThreshold = 10;
constexpr Key kWeight = 11;

// The internal by-key setters: handle checks, then the typed write of an existing parameter. A
// key the post effect lacks gives VLM_ERROR_INVALID_PARAMETER, a parameter of another value type
// VLM_ERROR_INVALID_PARAMETER_TYPE (neither recorded); an HxException is recorded under the
// setter's own name. No call record of their own: the by-name exports record the call.
template <class T>
vlm_int SetParameterByKey(const char* setterName, vlm_post_effect effect, Key key, const T& value) {
  return vlm::Guard({setterName, effect, vlm::kPropertyErrorsAsStatus | vlm::kNoTraceStep}, [&] {
    vlm::CheckHandles({vlm::Required(effect, NodeTypes::PostEffect)});
    vlm::AsNode(effect)->SetProperty<T>(key, value);
  });
}

vlm_int SetParameterByKey1f(vlm_post_effect effect, Key key, float x) {
  return SetParameterByKey("vlmPostEffectSetParameterByKey1f", effect, key, x);
}
vlm_int SetParameterByKey1u(vlm_post_effect effect, Key key, vlm_uint x) {
  return SetParameterByKey("vlmPostEffectSetParameterByKey1u", effect, key, x);
}
vlm_int SetParameterByKey3f(vlm_post_effect effect, Key key, float x, float y, float z) {
  return SetParameterByKey("vlmPostEffectSetParameterByKey3f", effect, key, float3(x, y, z, 0.0f));
}
vlm_int SetParameterByKey4f(vlm_post_effect effect, Key key, float x, float y, float z, float w) {
  return SetParameterByKey("vlmPostEffectSetParameterByKey4f", effect, key, float3(x, y, z, w));
}

// The by-name exports: record the call, check the handle, turn the name into a key (an unknown
// name fails with an empty message), run the by-key setter and raise its failure again.
template <class SetByKey, class... Values>
vlm_int SetParameterByName(const char* exportName, vlm_post_effect effect, const vlm_char* name, SetByKey setByKey,
                           const Values&... values) {
  return vlm::RunExport(
      {exportName, effect},
      [&] {
        vlm::CheckHandles({vlm::Required(effect, NodeTypes::PostEffect)});
        vlm::Node* node = vlm::AsNode(effect);
        std::uint32_t key = 0;
        if (!VlmTables::FindPostEffectParameterKey(name, key)) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
        }
        const vlm_int status = setByKey(effect, key, values...);
        if (status != VLM_SUCCESS) {
          VLM_THROW(status, "", node);
        }
      },
      effect, name, values...);
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmPostEffectSetParameter1f(vlm_post_effect effect, const vlm_char* name, vlm_float x) {
  return SetParameterByName("vlmPostEffectSetParameter1f", effect, name, SetParameterByKey1f, x);
}

VLM_API vlm_int vlmPostEffectSetParameter1u(vlm_post_effect effect, const vlm_char* name, vlm_uint x) {
  return SetParameterByName("vlmPostEffectSetParameter1u", effect, name, SetParameterByKey1u, x);
}

VLM_API vlm_int vlmPostEffectSetParameter3f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                            vlm_float z) {
  return SetParameterByName("vlmPostEffectSetParameter3f", effect, name, SetParameterByKey3f, x, y, z);
}

VLM_API vlm_int vlmPostEffectSetParameter4f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                            vlm_float z, vlm_float w) {
  return SetParameterByName("vlmPostEffectSetParameter4f", effect, name, SetParameterByKey4f, x, y, z, w);
}

VLM_API vlm_int vlmPostEffectGetInfo(vlm_post_effect effect, vlm_uint info, size_t size, void* data,
                                     size_t* size_ret) {
  return vlm::RunExport(
      {"vlmPostEffectGetInfo", effect, vlm::kPropertyErrorsAsStatus | vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(effect, NodeTypes::PostEffect)});
        vlm::Node* node = vlm::AsNode(effect);
        const std::uint64_t count = vlm::StoredInfoSize(node, info);

        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case kType:
            case kColorSpace:
            case kToneMap:
              vlm::WriteStoredValue<vlm_uint>(out, node, info);
              break;
            case kColorTemp:
            case kExposure:
            case kContrast:
            case kRadius:
            case kThreshold:
            case kWeight:
              vlm::WriteStoredValue<float>(out, node, info);
              break;
            case HxKey::ObjectName:
              vlm::WriteObjectName(out, node);
              break;
            default:
              VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "wrong parameter", node);
          }
        });
      },
      effect);
}

}  // extern "C"
