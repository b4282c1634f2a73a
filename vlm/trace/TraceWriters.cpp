// The tracer's argument writers, enumeration printers and the replay program's fixed texts.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "trace/HxApiTracer.h"
#include "trace/ReplayTexts.h"

namespace {

// Every numeric constant of the public header: {name, value}, in header order.
struct NamedConstant {
  const char* name;
  long long value;
};

constexpr NamedConstant kConstants[] = {
#include "trace/ConstantNames.inc"
};

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The first constant of the header whose name begins with `prefix` (and not with `exclude`) and
// whose value is `value`.
const char* ConstantName(const char* prefix, const char* exclude, long long value) {
  for (const NamedConstant& c : kConstants) {
    if (c.value == value && StartsWith(c.name, prefix) && (exclude == nullptr || !StartsWith(c.name, exclude))) {
      return c.name;
    }
  }
  return nullptr;
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// One enumeration printer: the constant prefix and the values it names.
struct Printer {
  const char* prefix;
  const char* exclude;
  std::initializer_list<Range> named;
};

bool InRanges(const Printer& p, std::uint32_t value) {
  for (const Range& r : p.named) {
    if (value >= r.first && value <= r.last) {
      return true;
    }
  }
  return false;
}

const Printer kAov{"VLM_AOV_", nullptr, {{0, 28}}};
const Printer kCameraMode{"VLM_CAMERA_MODE_", nullptr, {{1, 7}}};
// VLM_COMPOSITE_TYPE is the information key of a composite, not a type.
const Printer kCompositeType{"VLM_COMPOSITE_", "VLM_COMPOSITE_TYPE", {{1, 13}}};
const Printer kEnvironmentOverride{"VLM_SCENE_ENVIRONMENT_OVERRIDE_", nullptr, {{1801, 1804}}};
const Printer kGridIndicesTopology{"VLM_GRID_INDICES_TOPOLOGY_", nullptr, {{2384, 2387}}};
const Printer kImageFilterType{"VLM_IMAGE_FILTER_TYPE_", nullptr, {{1, 2}}};
const Printer kImageWrapType{"VLM_IMAGE_WRAP_TYPE_", nullptr, {{1, 3}, {5, 6}}};
const Printer kMaterialNodeOp{"VLM_MATERIAL_NODE_OP_", nullptr, {{0, 66}, {68, 76}}};
const Printer kMaterialInput{"VLM_MATERIAL_INPUT_", nullptr, {{0, 33}, {38, 40}, {42, 43}, {56, 57}, {64, 66}, {69, 74}}};
const Printer kMaterialNodeType{
    "VLM_MATERIAL_NODE_", "VLM_MATERIAL_NODE_OP_", {{1, 25}, {27, 41}, {43, 54}, {82, 82}, {87, 87}, {90, 92}}};
const Printer kPostEffectType{"VLM_POST_EFFECT_", nullptr, {{0, 5}}};
const Printer kShapeInfo{"VLM_SHAPE_",
                         nullptr,
                         {{1025, 1030}, {1032, 1034}, {1036, 1036}, {1038, 1043}, {1045, 1045}, {1048, 1049},
                          {1051, 1060}}};
const Printer kSubdivBoundaryInterop{"VLM_SUBDIV_BOUNDARY_INTERFOP_TYPE_", nullptr, {{1, 2}}};

// The name of the value, or "?value?" (as a signed number).
std::string PrintedName(const Printer& p, std::uint32_t value) {
  if (InRanges(p, value)) {
    if (const char* name = ConstantName(p.prefix, p.exclude, value)) {
      return name;
    }
  }
  return "?" + std::to_string(static_cast<std::int32_t>(value)) + "?";
}

std::string ComponentTypeName(std::uint32_t type) {
  switch (type) {
    case 1: return "VLM_COMPONENT_TYPE_UINT8";
    case 2: return "VLM_COMPONENT_TYPE_FLOAT16";
    case 3: return "VLM_COMPONENT_TYPE_FLOAT32";
    default: return "?" + std::to_string(static_cast<std::int32_t>(type)) + "?";
  }
}

std::string Signed(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }
// Fields of the descriptor records are unsigned: a negative text would not initialise them.
std::string Unsigned(std::uint32_t value) { return std::to_string(value); }

}  // namespace

// ---- Numbers ------------------------------------------------------------------------------

std::string HxApiTracer::FloatLiteral(float value) {
  if (std::isnan(value)) {
    return "std::numeric_limits<float>::quiet_NaN()";
  }
  if (std::isinf(value)) {
    return value > 0 ? "std::numeric_limits<float>::infinity()" : "-std::numeric_limits<float>::infinity()";
  }
  char text[64];
  // Six digits after the point when they give the value back exactly, else the shortest text that
  // does. std::to_chars never looks at the locale.
  auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (fixed.ec == std::errc()) {
    float back = 0.0f;
    auto parsed = std::from_chars(text, fixed.ptr, back);
    if (parsed.ec == std::errc() && std::memcmp(&back, &value, sizeof value) == 0) {
      return std::string(text, fixed.ptr) + "f";
    }
  }
  auto shortest = std::to_chars(text, text + sizeof text, value);
  std::string literal(text, shortest.ptr);
  if (literal.find_first_of(".e") == std::string::npos) {
    literal += ".0";
  }
  return literal + "f";
}

std::string HxApiTracer::Int64Literal(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) {
    return "(-9223372036854775807LL - 1)";
  }
  std::string text = std::to_string(static_cast<long long>(value));
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    text += "LL";
  }
  return text;
}

std::string HxApiTracer::UInt64Literal(std::uint64_t value) {
  std::string text = std::to_string(static_cast<unsigned long long>(value));
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    text += "ULL";
  }
  return text;
}

const char* HxApiTracer::StatusName(std::int32_t status) {
  if (status == 0) {
    return "VLM_SUCCESS";
  }
  if (status > -1 || status < -23 || status == -4) {
    return nullptr;
  }
  return ConstantName("VLM_ERROR_", nullptr, status);
}

// ---- Scalars ------------------------------------------------------------------------------

void HxApiTracer::WriteUInt(std::uint32_t value) { Write("(vlm_uint)%s", Signed(value).c_str()); }
void HxApiTracer::WriteInt(std::int32_t value) { Write("(vlm_int)%d", value); }
void HxApiTracer::WriteCInt(int value) { Write("(int)%d", value); }
void HxApiTracer::WriteCUInt(unsigned int value) { Write("(unsigned int)%s", Signed(value).c_str()); }
void HxApiTracer::WriteDecimal(std::uint32_t value) { Write("%s", Signed(value).c_str()); }
void HxApiTracer::WriteIntHex(std::int32_t value) {
  Write("(vlm_int)0x%s", ToHex(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), 16).c_str());
}
void HxApiTracer::WriteStatusPointer() { Write("(vlm_int*)&status"); }
void HxApiTracer::WriteBool(bool value) { Write("%s", value ? "true" : "false"); }
void HxApiTracer::WriteSizeT(std::size_t value) { Write("(size_t)%s", UInt64Literal(value).c_str()); }
void HxApiTracer::WriteFloat(float value) { Write("(vlm_float)%s", FloatLiteral(value).c_str()); }

void HxApiTracer::WriteString(const char* text) {
  if (!IsActive()) {
    return;
  }
  if (text == nullptr) {
    AppendPlay("(vlm_char*)NULL");
    return;
  }
  // Quotes, backslashes and line breaks are escaped, so caller text stays inside its literal.
  std::string out = "(vlm_char*)\"";
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += *p; break;
    }
  }
  out += '"';
  AppendPlay(out);
}

// ---- Arrays -------------------------------------------------------------------------------

void HxApiTracer::WriteMatrixArgument(const float* values16) {
  if (!IsActive()) {
    return;
  }
  if (values16 == nullptr) {
    AppendPlay("(vlm_float*)0");
    return;
  }
  std::string declaration = "vlm_float float_P16_" + std::to_string(m_matrixDecl++) + "[] = { ";
  for (int i = 0; i < 16; ++i) {
    declaration += (i == 0 ? "" : ",") + FloatLiteral(values16[i]);
  }
  declaration += " };\r\n";
  WritePlayLines(declaration);
  AppendPlay("(vlm_float*)&float_P16_" + std::to_string(m_matrixRef++));
}

void HxApiTracer::WriteFloatArrayArgument(const float* values, std::size_t count) {
  if (!IsActive()) {
    return;
  }
  WriteDataBlock(values, values != nullptr ? count * sizeof(float) : 0, "pData1");
  WriteArrayArgument(ArrayType::kFloat, "pData1");
}

void HxApiTracer::WriteIntArrayArgument(const vlm_int* values, std::size_t count) {
  if (!IsActive()) {
    return;
  }
  WriteDataBlock(values, values != nullptr ? count * sizeof(vlm_int) : 0, "pData1");
  WriteArrayArgument(ArrayType::kInt, "pData1");
}

void HxApiTracer::WriteArrayArgument(ArrayType type, const char* expression) {
  static const char* const kCasts[] = {"const vlm_float*", "const vlm_float**", "const vlm_int*", "const vlm_int**",
                                       "const vlm_uint*",  "const size_t*",     "const void*"};
  Write("(%s)(%s)", kCasts[static_cast<int>(type)], expression != nullptr ? expression : "???");
}

// ---- Enumerations -------------------------------------------------------------------------

void HxApiTracer::WriteAov(std::uint32_t v) { Write("%s", PrintedName(kAov, v).c_str()); }
void HxApiTracer::WriteCameraMode(std::uint32_t v) { Write("%s", PrintedName(kCameraMode, v).c_str()); }
void HxApiTracer::WriteCompositeType(std::uint32_t v) { Write("%s", PrintedName(kCompositeType, v).c_str()); }
void HxApiTracer::WriteEnvironmentOverride(std::uint32_t v) {
  Write("%s", PrintedName(kEnvironmentOverride, v).c_str());
}
void HxApiTracer::WriteGridIndicesTopology(std::uint32_t v) {
  Write("%s", PrintedName(kGridIndicesTopology, v).c_str());
}
void HxApiTracer::WriteImageFilterType(std::uint32_t v) { Write("%s", PrintedName(kImageFilterType, v).c_str()); }
void HxApiTracer::WriteImageWrapType(std::uint32_t v) { Write("%s", PrintedName(kImageWrapType, v).c_str()); }
void HxApiTracer::WriteMaterialNodeOp(std::uint32_t v) { Write("%s", PrintedName(kMaterialNodeOp, v).c_str()); }
void HxApiTracer::WriteMaterialNodeType(std::uint32_t v) { Write("%s", PrintedName(kMaterialNodeType, v).c_str()); }
void HxApiTracer::WriteMaterialInput(std::uint32_t v) { Write("%s", PrintedName(kMaterialInput, v).c_str()); }
void HxApiTracer::WritePostEffectType(std::uint32_t v) { Write("%s", PrintedName(kPostEffectType, v).c_str()); }
void HxApiTracer::WriteShapeInfo(std::uint32_t v) { Write("%s", PrintedName(kShapeInfo, v).c_str()); }
void HxApiTracer::WriteSubdivBoundaryInterop(std::uint32_t v) {
  Write("%s", PrintedName(kSubdivBoundaryInterop, v).c_str());
}

void HxApiTracer::WriteCreationFlags(std::uint32_t flags) {
  if (!IsActive()) {
    return;
  }
  std::string text;
  for (int bit = 0; bit < 16; ++bit) {
    if ((flags & (1u << bit)) != 0) {
      text += "VLM_CREATION_FLAGS_ENABLE_GPU" + std::to_string(bit) + " | ";
    }
  }
  if ((flags & (1u << 16)) != 0) {
    text += "VLM_CREATION_FLAGS_ENABLE_CPU | ";
  }
  if ((flags & (1u << 18)) != 0) {
    text += "VLM_CREATION_FLAGS_ENABLE_GL_INTEROP | ";
  }
  AppendPlay(text + "0");
}

// ---- Descriptors and lists ----------------------------------------------------------------

void HxApiTracer::DeclareBufferDesc(const _vlm_buffer_desc& desc) {
  if (!IsActive()) {
    return;
  }
  const char* type = desc.element_type == 1   ? "VLM_BUFFER_ELEMENT_TYPE_INT32"
                     : desc.element_type == 2 ? "VLM_BUFFER_ELEMENT_TYPE_FLOAT32"
                                              : "???";
  WritePlayLines("vlm_buffer_desc buffer_desc" + std::to_string(m_bufferDescDecl++) + " = { " +
                 Unsigned(desc.nb_element) + ", " + type + ", " + Unsigned(desc.element_channel_size) + " };\r\n");
}

void HxApiTracer::WriteBufferDescArgument() {
  Write("(vlm_buffer_desc*)&buffer_desc%u", IsActive() ? m_bufferDescRef++ : 0u);
}

void HxApiTracer::DeclareImageFormat(const _vlm_image_format& format) {
  if (!IsActive()) {
    return;
  }
  WritePlayLines("vlm_image_format image_format" + std::to_string(m_imageFormatDecl++) + " = { " +
                 Unsigned(format.num_components) + ", " + ComponentTypeName(format.type) + " };\r\n");
}

void HxApiTracer::WriteImageFormatArgument() {
  Write("(vlm_image_format)image_format%u", IsActive() ? m_imageFormatRef++ : 0u);
}

void HxApiTracer::DeclareImageDesc(const _vlm_image_desc& desc) {
  if (!IsActive()) {
    return;
  }
  WritePlayLines("vlm_image_desc image_desc" + std::to_string(m_imageDescDecl++) + " = { " +
                 Unsigned(desc.image_width) + ", " + Unsigned(desc.image_height) + ", " + Unsigned(desc.image_depth) + ", " +
                 Unsigned(desc.image_row_pitch) + ", " + Unsigned(desc.image_slice_pitch) + " };\r\n");
}

void HxApiTracer::WriteImageDescArgument() { Write("(vlm_image_desc*)&image_desc%u", IsActive() ? m_imageDescRef++ : 0u); }

void HxApiTracer::DeclareFrameBufferFormat(const _vlm_image_format& format) {
  if (!IsActive()) {
    return;
  }
  WritePlayLines("vlm_framebuffer_format framebuffer_format" + std::to_string(m_frameBufferFormatDecl++) + " = { " +
                 Unsigned(format.num_components) + ", " + ComponentTypeName(format.type) + " };\r\n");
}

void HxApiTracer::WriteFrameBufferFormatArgument() {
  Write("(vlm_framebuffer_format)framebuffer_format%u", IsActive() ? m_frameBufferFormatRef++ : 0u);
}

void HxApiTracer::DeclareFrameBufferDesc(const _vlm_framebuffer_desc& desc) {
  if (!IsActive()) {
    return;
  }
  WritePlayLines("vlm_framebuffer_desc framebuffer_desc" + std::to_string(m_frameBufferDescDecl++) + " = { " +
                 Unsigned(desc.fb_width) + ", " + Unsigned(desc.fb_height) + " };\r\n");
}

void HxApiTracer::WriteFrameBufferDescArgument() {
  Write("(vlm_framebuffer_desc*)&framebuffer_desc%u", IsActive() ? m_frameBufferDescRef++ : 0u);
}

void HxApiTracer::DeclareMeshInfo(const vlm_uint* info) {
  if (!IsActive() || info == nullptr) {
    return;
  }
  std::size_t n = 0;
  while (info[n] != 0) {
    n += 2;
  }
  ++n;
  const std::string id = std::to_string(m_meshInfoDecl);
  std::string text = "vlm_mesh_info mesh_info" + id + "[" + std::to_string(n) + "];\r\n";
  for (std::size_t j = 0; j < n; ++j) {
    text += "mesh_info" + id + "[" + std::to_string(j) + "] =  (vlm_mesh_info)" + Signed(info[j]) + " ;\r\n";
  }
  WritePlayLines(text);
  ++m_meshInfoDecl;
}

void HxApiTracer::WriteMeshInfoArgument() { Write("(vlm_mesh_info*)mesh_info%u", IsActive() ? m_meshInfoRef++ : 0u); }

void HxApiTracer::WriteMeshInfoArgument(const vlm_uint* info) {
  if (info == nullptr) {
    Write("(vlm_mesh_info*)0");
  } else {
    WriteMeshInfoArgument();
  }
}

void HxApiTracer::DeclareContextProperties(const vlm_context_properties* properties) {
  if (!IsActive() || properties == nullptr) {
    return;
  }
  std::size_t n = 0;
  while (properties[n] != 0) {
    n += 2;
  }
  ++n;
  const std::string id = std::to_string(++m_contextPropertiesCount);
  std::string text = "vlm_context_properties context_properties" + id + "[" + std::to_string(n) + "];\r\n";
  for (std::size_t j = 0; j < n; ++j) {
    text += "context_properties" + id + "[" + std::to_string(j) + "] =  (vlm_context_properties)" +
            Int64Literal(properties[j]) + " ;\r\n";
  }
  WritePlayLines(text);
}

void HxApiTracer::WriteContextPropertiesArgument(const vlm_context_properties* properties) {
  if (properties == nullptr) {
    Write("(vlm_context_properties*)0");
  } else {
    Write("(vlm_context_properties*)context_properties%u", m_contextPropertiesCount);
  }
}

void HxApiTracer::DeclarePluginIdList(const vlm_int* ids, std::size_t count) {
  if (!IsActive()) {
    return;
  }
  const std::size_t n = ids != nullptr ? count : 0;
  // An array of no elements is not valid C++: an empty list declares one unused element.
  std::string text = "vlm_int orvellPluginIDlist_" + std::to_string(m_pluginListDecl++) + "[" +
                     std::to_string(n == 0 ? 1 : n) + "] = { ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) {
      text += ",";
    }
    if (ids[i] == 0) {
      text += "orvellPluginID_0x0000";
    } else {
      text += "orvellPluginID_0x" + ToHex(static_cast<std::uint64_t>(static_cast<std::int64_t>(ids[i])), 16);
    }
  }
  if (n == 0) {
    text += "0";
  }
  WritePlayLines(text + "};\r\n");
}

void HxApiTracer::WritePluginIdListArgument() {
  Write("(vlm_int*)&orvellPluginIDlist_%u", IsActive() ? m_pluginListRef++ : 0u);
}

// ---- Replay program texts -----------------------------------------------------------------

namespace replay {

std::string PlayerSource() {
  std::string s;
  s += "// Trace of Velkor Lumetra API calls.\r\n";
  s += "// API version of trace = 0x" + HxApiTracer::ToHex(static_cast<std::uint64_t>(VLM_API_VERSION), 16) + "\r\n";
  s += "// VLM_API_VERSION_MINOR = 0x" + HxApiTracer::ToHex(static_cast<std::uint64_t>(VLM_API_VERSION_MINOR), 16) +
       "\r\n";
  s += "\r\n";
  s += "#include \"vlmTrace_player.h\"\r\n";
  s += "#include \"vlmTrace_playList.h\"\r\n";
  s += "#define VLMTRACINGMACRO__PLAYLIST_BEG  status =\r\n";
  s += "#define VLMTRACINGMACRO__PLAYLIST_END  CheckHxStatus(status);  if (status!=VLM_SUCCESS) {return status;} \r\n";
  s += "vlm_int VlmTracePlayer::PlayAll()\r\n{\r\n\tVLMTRACINGMACRO__PLAYLIST;\r\n\treturn VLM_SUCCESS;\r\n}\r\n";
  s += "#undef VLMTRACINGMACRO__PLAYLIST_BEG\r\n#undef VLMTRACINGMACRO__PLAYLIST_END\r\n\r\n";
  s += "void VlmTracePlayer::init()\r\n{\r\n}\r\n\r\n";
  s += "void VlmTracePlayer::SeekFStream_64(std::fstream& s, unsigned long long pos)\r\n{\r\n";
  s += "\tconst unsigned long long step = 0x010000000;\r\n";
  s += "\ts.seekg(0, std::ios::beg);\r\n";
  s += "\tunsigned long long nbStep = pos / (unsigned long long)step;\r\n";
  s += "\tfor (unsigned long long i = 0; i < nbStep; i++)\r\n\t{\r\n\t\ts.seekg(step, std::ios::cur);\r\n\t}\r\n";
  s += "\tunsigned long long remainder_64 = pos % (unsigned long long)step;\r\n";
  s += "\tlong remainder_32 = remainder_64;\r\n";
  s += "\ts.seekg(remainder_32, std::ios::cur);\r\n}\r\n\r\n";
  s += "void VlmTracePlayer::ClearPPData()\r\n{\r\n";
  for (int k = 1; k <= 9; ++k) {
    const std::string v = "ppData" + std::to_string(k);
    s += "\tfor(int i=0; i < " + v + ".size(); i++) { if ( " + v + "[i] ) free(" + v + "[i]); } " + v + ".clear();\r\n";
  }
  s += "}\r\n\r\n\r\n";
  s += "void VlmTracePlayer::CheckHxStatus(vlm_int status)\r\n{\r\n\tif ( status != VLM_SUCCESS )\r\n\t{\r\n";
  s += "\t\t//manage error here\r\n\t\tint a = 0;\r\n\t}\r\n}\r\n\r\n\r\n";
  s += "VlmTracePlayer player;\r\nint main()\r\n{\r\n\tplayer.init();\r\n\tvlm_int retCode = player.PlayAll();\r\n";
  s += "\treturn retCode;\r\n}\r\n";
  return s;
}

std::string PlayEpilogue() {
  std::string s;
  for (int k = 1; k <= 9; ++k) {
    const std::string v = "pData" + std::to_string(k);
    s += "\tif ( " + v + " ) { free(" + v + "); " + v + "=NULL; }\r\n";
  }
  s += "\tClearPPData();\r\n\tdataFile.close();\r\n\treturn VLM_SUCCESS;\r\n}\r\n\r\n//End of trace.\r\n\r\n";
  return s;
}

}  // namespace replay
