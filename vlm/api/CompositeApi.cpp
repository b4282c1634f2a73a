// Composite exports: inputs set by name and the evaluation of a composite graph into a frame
// buffer by the active renderer, and the information query.

#include "api/CompositeApi.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include <Vlm/Math/mathutils.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/ObjectDeletion.h"
#include "tables/AsciiLower.h"

namespace {

struct NamedInput {
  const char* name;
  std::uint32_t key;
};

constexpr NamedInput kCompositeInputs[] = {
    {"framebuffer.input", 2},
    {"normalize.color", 3},
    {"normalize.aovtype", 4},
    {"constant.input", 5},
    {"lerp.color0", 6},
    {"lerp.color1", 7},
    {"lerp.weight", 8},
    {"arithmetic.color0", 9},
    {"arithmetic.color1", 10},
    {"arithmetic.op", 11},
    {"gammacorrection.color", 12},
    {"lut.lut", 13},
    {"lut.color", 14},
};

std::map<std::string, std::uint32_t> BuildCompositeInputNameMap() {
  std::map<std::string, std::uint32_t> map;
  for (const NamedInput& entry : kCompositeInputs) {
    map.emplace(entry.name, entry.key);
  }
  return map;
}

const std::map<std::string, std::uint32_t>& compositeInputNames() {
  static const std::map<std::string, std::uint32_t> map = BuildCompositeInputNameMap();
  return map;
}

// Built while the library loads, before any export can run.
const bool kCompositeInputsBuilt = (compositeInputNames(), true);

// The input key of a name; an unknown name fails with VLM_ERROR_INVALID_PARAMETER and an empty
// message.
std::uint32_t InputKey(const char* name, vlm::Node* composite) {
  std::uint32_t key = 0;
  if (!VlmTables::FindCompositeInputKey(name, key)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", composite);
  }
  return key;
}

// One input setter: the composite's own properties decide whether the input belongs to its type
// (a missing key gives VLM_ERROR_INVALID_PARAMETER) and whether the value kind fits
// (VLM_ERROR_INVALID_PARAMETER_TYPE); both are reported by status alone.
template <class T, class TraceValue>
vlm_int SetInput(const char* exportName, vlm_composite composite, const vlm_char* name, vlm::HandleCheck valueCheck,
                 const T& value, const TraceValue& traceValue) {
  return vlm::RunExport(
      {exportName, composite, vlm::kPropertyErrorsAsStatus},
      [&] {
        vlm::CheckHandles({vlm::Required(composite, NodeTypes::Composite), valueCheck});
        vlm::Node* node = vlm::AsNode(composite);
        if constexpr (std::is_same_v<T, vlm::NodeRef>) {
          vlm::CheckSameContext(node, value);
          vlm::NoteLink(node, value);
        }
        node->SetProperty<T>(InputKey(name, node), value);
      },
      composite, name, traceValue);
}

}  // namespace

namespace VlmTables {

const std::map<std::string, std::uint32_t>& CompositeInputNameMap() { return compositeInputNames(); }

bool FindCompositeInputKey(const char* name, std::uint32_t& key) {
  (void)kCompositeInputsBuilt;
  if (name == nullptr) {
    return false;
  }
  const auto& map = compositeInputNames();
  const auto it = map.find(AsciiLower(name));
  if (it == map.end()) {
    return false;
  }
  key = it->second;
  return true;
}

}  // namespace VlmTables

namespace vlm {
namespace {

// The inputs of the composite types: node references, except "normalize.aovtype" and
// "arithmetic.op" (unsigned) and "constant.input" (four floats).
constexpr std::uint32_t kFirstCompositeInput = 2;
constexpr std::uint32_t kLastCompositeInput = 14;
constexpr std::uint32_t kNormalizeAovType = 4;
constexpr std::uint32_t kConstantInput = 5;
constexpr std::uint32_t kArithmeticOp = 11;

void CompositeGetInfo(vlm_composite composite, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(composite, NodeTypes::Composite)});
  Node* node = AsNode(composite);
  if (key == HxKey::ObjectName) {
    AnswerObjectName(node, size, data, sizeRet);
    return;
  }
  const std::uint64_t needed = node->GetPropertySize(key);  // a key the composite lacks fails here
  AnswerInfo(node, needed, size, data, sizeRet, [&](unsigned char* out) {
    // A composite holds exactly the inputs of its type, so an input key it holds is one of them.
    if (key == VLM_COMPOSITE_TYPE || key == kNormalizeAovType || key == kArithmeticOp) {
      WriteStoredValue<unsigned int>(out, node, key);
    } else if (key == kConstantInput) {
      WriteStoredValue<VelkorLumetra::float3>(out, node, key);
    } else if (key >= kFirstCompositeInput && key <= kLastCompositeInput) {
      WriteStoredValue<NodeRef>(out, node, key);
    } else {
      VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "wrong parameter", node);
    }
  });
}

}  // namespace
}  // namespace vlm

extern "C" {

VLM_API vlm_int vlmCompositeSetInput1u(vlm_composite composite, const vlm_char* input_name, vlm_uint value) {
  return SetInput("vlmCompositeSetInput1u", composite, input_name, vlm::NoFurtherHandle(), value, value);
}

VLM_API vlm_int vlmCompositeSetInputOp(vlm_composite composite, const vlm_char* input_name, vlm_uint op) {
  return SetInput("vlmCompositeSetInputOp", composite, input_name, vlm::NoFurtherHandle(), op,
                  vlm::trace::MaterialNodeOp{op});
}

VLM_API vlm_int vlmCompositeSetInput4f(vlm_composite composite, const vlm_char* input_name, vlm_float x, vlm_float y,
                                       vlm_float z, vlm_float w) {
  return vlm::RunExport(
      {"vlmCompositeSetInput4f", composite, vlm::kPropertyErrorsAsStatus},
      [&] {
        vlm::CheckHandles({vlm::Required(composite, NodeTypes::Composite)});
        vlm::Node* node = vlm::AsNode(composite);
        node->SetProperty<VelkorLumetra::float3>(InputKey(input_name, node), VelkorLumetra::float3(x, y, z, w));
      },
      composite, input_name, x, y, z, w);
}

VLM_API vlm_int vlmCompositeSetInputC(vlm_composite composite, const vlm_char* input_name, vlm_composite input) {
  return SetInput("vlmCompositeSetInputC", composite, input_name, vlm::Optional(input, NodeTypes::Composite),
                  vlm::AsNode(input), input);
}

VLM_API vlm_int vlmCompositeSetInputFb(vlm_composite composite, const vlm_char* input_name, vlm_framebuffer input) {
  return SetInput("vlmCompositeSetInputFb", composite, input_name, vlm::Optional(input, NodeTypes::FrameBuffer),
                  vlm::AsNode(input), input);
}

VLM_API vlm_int vlmCompositeSetInputLUT(vlm_composite composite, const vlm_char* input_name, vlm_lut input) {
  return SetInput("vlmCompositeSetInputLUT", composite, input_name, vlm::Optional(input, NodeTypes::LUT),
                  vlm::AsNode(input), input);
}

VLM_API vlm_int vlmCompositeCompute(vlm_composite composite, vlm_framebuffer framebuffer) {
  return vlm::RunExport(
      {"vlmCompositeCompute", composite},
      [&] {
        vlm::CheckHandles(
            {vlm::Required(composite, NodeTypes::Composite), vlm::Required(framebuffer, NodeTypes::FrameBuffer)});
        vlm::Node* target = vlm::AsNode(framebuffer);
        // The frame buffer's context computes, whichever context the composite belongs to.
        vlm::ActiveRenderer renderer = vlm::RequireActiveRenderer(target, VLM_ERROR_INVALID_OBJECT);
        renderer->ResolveComposite(vlm::AsNode(composite), target);
      },
      composite, framebuffer);
}

VLM_API vlm_int vlmCompositeGetInfo(vlm_composite composite, vlm_uint composite_info, size_t size, void* data,
                                    size_t* size_ret) {
  vlm::TraceQueryComment("//status = ", "vlmCompositeGetInfo", composite, false);
  return vlm::RunExport({"vlmCompositeGetInfo", composite, vlm::kNoTraceStep | vlm::kPropertyErrorsAsStatus},
                   [&] { vlm::CompositeGetInfo(composite, composite_info, size, data, size_ret); });
}

}  // extern "C"
