// The context parameter table and its name map.
#include "params/ContextParameterTable.h"

#include <cstddef>

#include "tables/AsciiLower.h"

namespace vlm {
namespace {

struct ParameterEntry {
  uint32_t key;
  const char* name;
  ParameterTypeCode type;
  const char* description;
};

// The listed parameters, in ascending key order. Key 290 carries two names;
// the first one describes it. Names are given as listed; the name map holds
// them in lower case.
constexpr ParameterEntry kParameterList[] = {
    {267, "iterations", ParameterTypeCode::kUInt, "Numbers of rendering iterations"},
    {268, "imagefilter.type", ParameterTypeCode::kUInt, "Image filter to use"},
    {269, "imagefilter.box.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {270, "imagefilter.gaussian.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {271, "imagefilter.triangle.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {272, "imagefilter.mitchell.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {273, "imagefilter.lanczos.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {274, "imagefilter.blackmanharris.radius", ParameterTypeCode::kFloat, "Filter radius"},
    {275, "tonemapping.type", ParameterTypeCode::kUInt, "Tonemapping operator"},
    {276, "tonemapping.linear.scale", ParameterTypeCode::kFloat, "Linear scale"},
    {277, "tonemapping.photolinear.sensitivity", ParameterTypeCode::kFloat, "Linear sensitivity"},
    {278, "tonemapping.photolinear.exposure", ParameterTypeCode::kFloat, "Photolinear exposure"},
    {279, "tonemapping.photolinear.fstop", ParameterTypeCode::kFloat, "Photolinear fstop"},
    {280, "tonemapping.reinhard02.prescale", ParameterTypeCode::kFloat, "Reinhard prescale"},
    {281, "tonemapping.reinhard02.postscale", ParameterTypeCode::kFloat, "Reinhard postscale"},
    {282, "tonemapping.reinhard02.burn", ParameterTypeCode::kFloat, "Reinhard burn"},
    {283, "maxRecursion", ParameterTypeCode::kUInt, "Ray trace depth"},
    {284, "raycastepsilon", ParameterTypeCode::kFloat, "Ray epsilon"},
    {285, "radianceclamp", ParameterTypeCode::kFloat, "Max radiance value"},
    {286, "xflip", ParameterTypeCode::kUInt, "Flip framebuffer output along X axis"},
    {287, "yflip", ParameterTypeCode::kUInt, "Flip framebuffer output along Y axis"},
    {288, "texturegamma", ParameterTypeCode::kFloat, "Texture gamma"},
    {289, "pdfThreshold", ParameterTypeCode::kFloat, "pdf Threshold"},
    {290, "stage", ParameterTypeCode::kUInt, "render mode - Deprecated : use AOV instead"},
    {290, "rendermode", ParameterTypeCode::kUInt, "render mode - Deprecated : use AOV instead"},
    {291, "roughnessCap", ParameterTypeCode::kFloat, "roughness Cap"},
    {292, "displaygamma", ParameterTypeCode::kFloat, "Display gamma"},
    {293, "stacksize", ParameterTypeCode::kUInt,
     "Maximum number of nodes that a material graph can support. Constant value."},
    {294, "clippingplane", ParameterTypeCode::kFloat4, "Clipping Plane"},
    {295, "gpu0name", ParameterTypeCode::kString, "Name of the GPU index 0 in context. Constant value."},
    {296, "gpu1name", ParameterTypeCode::kString, "Name of the GPU index 1 in context. Constant value."},
    {297, "gpu2name", ParameterTypeCode::kString, "Name of the GPU index 2 in context. Constant value."},
    {298, "gpu3name", ParameterTypeCode::kString, "Name of the GPU index 3 in context. Constant value."},
    {299, "gpu4name", ParameterTypeCode::kString, "Name of the GPU index 4 in context. Constant value."},
    {300, "gpu5name", ParameterTypeCode::kString, "Name of the GPU index 5 in context. Constant value."},
    {301, "gpu6name", ParameterTypeCode::kString, "Name of the GPU index 6 in context. Constant value."},
    {302, "gpu7name", ParameterTypeCode::kString, "Name of the GPU index 7 in context. Constant value."},
    {303, "gpu8name", ParameterTypeCode::kString, "Name of the GPU index 8 in context. Constant value."},
    {304, "gpu9name", ParameterTypeCode::kString, "Name of the GPU index 9 in context. Constant value."},
    {305, "gpu10name", ParameterTypeCode::kString, "Name of the GPU index 10 in context. Constant value."},
    {306, "gpu11name", ParameterTypeCode::kString, "Name of the GPU index 11 in context. Constant value."},
    {307, "gpu12name", ParameterTypeCode::kString, "Name of the GPU index 12 in context. Constant value."},
    {308, "gpu13name", ParameterTypeCode::kString, "Name of the GPU index 13 in context. Constant value."},
    {309, "gpu14name", ParameterTypeCode::kString, "Name of the GPU index 14 in context. Constant value."},
    {310, "gpu15name", ParameterTypeCode::kString, "Name of the GPU index 15 in context. Constant value."},
    {311, "cpuname", ParameterTypeCode::kString, "Name of the CPU in context. Constant value."},
    {312, "tonemapping.exponential.intensity", ParameterTypeCode::kFloat, "Exponential Tonemapping intensity"},
    {313, "framecount", ParameterTypeCode::kUInt, "framecount"},
    {314, "texturecompression", ParameterTypeCode::kUInt, "enable texture compression"},
    {315, "aoraylength", ParameterTypeCode::kFloat, "AO ray Length"},
    {316, "ooctexcache", ParameterTypeCode::kUInt, "OOC texture cache"},
    {317, "preview", ParameterTypeCode::kUInt, "optimization for preview render mode"},
    {318, "cputhreadlimit", ParameterTypeCode::kUInt, "limit number of CPU threads. Constant value."},
    {319, "lasterror", ParameterTypeCode::kString, "last error message as string."},
    {320, "maxdepth.diffuse", ParameterTypeCode::kUInt, "Ray trace depth"},
    {321, "maxdepth.glossy", ParameterTypeCode::kUInt, "Ray trace depth"},
    {322, "ooccachepath", ParameterTypeCode::kString, "change the out-of-core directory path"},
    {323, "maxdepth.refraction", ParameterTypeCode::kUInt, "Ray trace depth"},
    {324, "maxdepth.refraction.glossy", ParameterTypeCode::kUInt, "Ray trace depth"},
    {325, "visualizeload", ParameterTypeCode::kUInt, "Render a line per GPU tile to visualize the load balancing"},
    {326, "loadbalancer", ParameterTypeCode::kUInt, "Load balancer selection(static, semi)"},
    {327, "accelerationstructure", ParameterTypeCode::kUInt, "(description missing)"},
    {328, "multihitcap", ParameterTypeCode::kUInt, "Shadow ray depth"},
    {329, "renderlayermask", ParameterTypeCode::kUInt, "unsingned int 32 render layer mask for shape"},
    {330, "singlelevelbvh", ParameterTypeCode::kUInt, "0 or 1 to disable/enable single BVH"},
    {331, "transparentbackground", ParameterTypeCode::kUInt, "0 or 1. Enable the transparent background"},
    {332, "maxdepth.shadow", ParameterTypeCode::kUInt, "shadow depth"},
    {333, "enabledebuglogging", ParameterTypeCode::kUInt, "enable debug logging"},
    {334, "vlm_api_version", ParameterTypeCode::kUInt, "corresponds to VLM_API_VERSION. Constant value."},
    {335, "vlm_api_version_minor", ParameterTypeCode::kInt64, "corresponds to VLM_API_VERSION_MINOR. Constant value."},
    {336, "metalperformanceshader", ParameterTypeCode::kUInt,
     "enable Metal Performance Shader - (0 or 1) - for MacOs only"},
    {337, "usertexture0", ParameterTypeCode::kString, "OpenCL procedural material code"},
    {338, "usertexture1", ParameterTypeCode::kString, "OpenCL procedural material code"},
    {339, "usertexture2", ParameterTypeCode::kString, "OpenCL procedural material code"},
    {340, "usertexture3", ParameterTypeCode::kString, "OpenCL procedural material code"},
    {341, "mipmaplodoffset", ParameterTypeCode::kFloat, "Mipmap LOD Offset"},
    {342, "aoraycount", ParameterTypeCode::kUInt, "set number of AO ray casts for AO node"},
    {344, "samplertype", ParameterTypeCode::kUInt, "sampler type"},
    {345, "as.tilesize", ParameterTypeCode::kUInt, "adaptive sampling - tile size"},
    {346, "as.minspp", ParameterTypeCode::kUInt, "adaptive sampling - min spp"},
    {347, "as.threshold", ParameterTypeCode::kFloat, "adaptive sampling - threshold"},
    {348, "maxstacksize", ParameterTypeCode::kUInt, "Max stack size"},
    {349, "gpu0driver", ParameterTypeCode::kString, "Driver version of the GPU index 0 in context. Constant value."},
    {350, "gpu1driver", ParameterTypeCode::kString, "Driver version of the GPU index 1 in context. Constant value."},
    {351, "gpu2driver", ParameterTypeCode::kString, "Driver version of the GPU index 2 in context. Constant value."},
    {352, "gpu3driver", ParameterTypeCode::kString, "Driver version of the GPU index 3 in context. Constant value."},
    {353, "gpu4driver", ParameterTypeCode::kString, "Driver version of the GPU index 4 in context. Constant value."},
    {354, "gpu5driver", ParameterTypeCode::kString, "Driver version of the GPU index 5 in context. Constant value."},
    {355, "gpu6driver", ParameterTypeCode::kString, "Driver version of the GPU index 6 in context. Constant value."},
    {356, "gpu7driver", ParameterTypeCode::kString, "Driver version of the GPU index 7 in context. Constant value."},
    {357, "gpu8driver", ParameterTypeCode::kString, "Driver version of the GPU index 8 in context. Constant value."},
    {358, "gpu9driver", ParameterTypeCode::kString, "Driver version of the GPU index 9 in context. Constant value."},
    {359, "gpu10driver", ParameterTypeCode::kString, "Driver version of the GPU index 10 in context. Constant value."},
    {360, "gpu11driver", ParameterTypeCode::kString, "Driver version of the GPU index 11 in context. Constant value."},
    {361, "gpu12driver", ParameterTypeCode::kString, "Driver version of the GPU index 12 in context. Constant value."},
    {362, "gpu13driver", ParameterTypeCode::kString, "Driver version of the GPU index 13 in context. Constant value."},
    {363, "gpu14driver", ParameterTypeCode::kString, "Driver version of the GPU index 14 in context. Constant value."},
    {364, "gpu15driver", ParameterTypeCode::kString, "Driver version of the GPU index 15 in context. Constant value."},
    {365, "tilesize", ParameterTypeCode::kFloat, "tile size"},
};

static_assert(sizeof(kParameterList) / sizeof(kParameterList[0]) == 99, "the parameter list has 99 entries");

std::map<uint32_t, ParameterDesc> BuildContextParameterTable() {
  std::map<uint32_t, ParameterDesc> table;
  for (const ParameterEntry& e : kParameterList) {
    // emplace keeps the first description of a key listed twice.
    table.emplace(e.key, ParameterDesc{e.name, e.description, e.type});
  }
  return table;
}

std::map<std::string, uint32_t> BuildContextParameterNameMap() {
  std::map<std::string, uint32_t> names;
  for (const ParameterEntry& e : kParameterList) {
    names.emplace(VlmTables::AsciiLower(e.name), e.key);
  }
  return names;
}

// Build both tables while the library loads, before any export can run.
[[maybe_unused]] const bool kTablesBuiltAtLoad = (ContextParameterTable(), ContextParameterNameMap(), true);

}  // namespace

const std::map<uint32_t, ParameterDesc>& ContextParameterTable() {
  static const std::map<uint32_t, ParameterDesc> table = BuildContextParameterTable();
  return table;
}

const std::map<std::string, uint32_t>& ContextParameterNameMap() {
  static const std::map<std::string, uint32_t> names = BuildContextParameterNameMap();
  return names;
}

const ParameterDesc* FindContextParameter(uint32_t key) {
  const auto& table = ContextParameterTable();
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

bool FindContextParameterKey(const char* name, uint32_t& key) {
  const auto& names = ContextParameterNameMap();
  auto it = names.find(VlmTables::AsciiLower(name));
  if (it == names.end()) return false;
  key = it->second;
  return true;
}

size_t ParameterValueSize(ParameterTypeCode type) {
  switch (type) {
    case ParameterTypeCode::kFloat:
      return 4;
    case ParameterTypeCode::kFloat4:
      return 16;
    case ParameterTypeCode::kUInt:
      return 4;
    case ParameterTypeCode::kInt64:
      return 8;
    case ParameterTypeCode::kString:
      return 0;
  }
  return 0;
}

}  // namespace vlm
