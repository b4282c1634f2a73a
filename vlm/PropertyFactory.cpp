#include "PropertyFactory.h"

#include <cfloat>

namespace vlm {

namespace {

using K = HalvexSG::PropertyKey;
using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

template <class T, class... A>
DefaultValue V(A&&... a) {
  return DefaultValue(std::in_place_type<T>, std::forward<A>(a)...);
}
DefaultValue U32(unsigned int v) { return V<unsigned int>(v); }
DefaultValue I32(int v) { return V<int>(v); }
DefaultValue F32(float v) { return V<float>(v); }
DefaultValue U64(UInt64 v) { return V<UInt64>(v); }
DefaultValue I64(Int64 v) { return V<Int64>(v); }
DefaultValue Bool(bool v) { return V<bool>(v); }
DefaultValue Str(const char* v) { return V<std::string>(v); }
DefaultValue F2(float x, float y) { return V<float2>(x, y); }
DefaultValue F3(float x, float y, float z, float w) { return V<float3>(x, y, z, w); }
DefaultValue Identity() {
  return V<matrix>(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
DefaultValue NullNode() { return V<NodeRef>(nullptr); }
DefaultValue NullOpaque() { return V<OpaqueRef>(nullptr); }
DefaultValue NullInts() { return V<IntArrayRef>(nullptr); }
DefaultValue NullFloats() { return V<FloatArrayRef>(nullptr); }
template <class T>
DefaultValue Empty() {
  return V<T>();
}
DefaultValue ImageFormat(unsigned int components, unsigned int type) {
  return V<_vlm_image_format>(_vlm_image_format{components, type});
}
DefaultValue ImageDesc() { return V<_vlm_image_desc>(_vlm_image_desc{0, 0, 0, 0, 0}); }
DefaultValue FrameBufferDesc() { return V<_vlm_framebuffer_desc>(_vlm_framebuffer_desc{0, 0}); }
DefaultValue BufferDesc() { return V<_vlm_buffer_desc>(_vlm_buffer_desc{0, 0, 0}); }
DefaultValue IesImageDesc() { return V<_vlm_ies_image_desc>(_vlm_ies_image_desc{0, 0, nullptr, nullptr}); }

constexpr K kNeg(int key) { return static_cast<K>(key); }

void AddContext(std::vector<DefaultProperty>& t) {
  const NodeTypes c = NodeTypes::Context;
  auto add = [&](K key, DefaultValue v) { t.push_back({c, key, std::move(v)}); };
  // Bookkeeping and information.
  add(0x102, U32(0));  // creation flags
  add(0x103, Str(""));  // cache path
  add(0x104, U32(0));
  add(0x106, U32(0));
  add(0x107, U32(99));  // number of context parameters
  add(0x108, Empty<SharedRenderer>());  // active plug-in
  add(0x109, NullNode());  // current scene
  add(0x157, Empty<UintToIntMap>());  // material-node input counts
  add(0x601, NullOpaque());
  add(0x602, NullOpaque());
  add(HxKey::ObjectName, Str(""));
  add(kNeg(-12), Empty<NodeList>());  // attached post effects
  add(kNeg(-4), V<NodeVector>(kAovCount, nullptr));  // AOV frame buffers
  add(kNeg(-3), Empty<SharedImageCache>());
  add(kNeg(-2), Empty<RendererMap>());
  add(kNeg(-1), Empty<SharedSceneGraph>());
  // Render parameters and read-only information.
  add(0x10B, U32(1));  // iterations
  add(0x10C, U32(0));  // imagefilter.type
  add(0x10D, F32(1.0f));  // imagefilter.box.radius
  add(0x10E, F32(2.0f));  // imagefilter.gaussian.radius
  add(0x10F, F32(1.5f));  // imagefilter.triangle.radius
  add(0x110, F32(2.0f));  // imagefilter.mitchell.radius
  add(0x111, F32(2.0f));  // imagefilter.lanczos.radius
  add(0x112, F32(2.0f));  // imagefilter.blackmanharris.radius
  add(0x113, U32(0));  // tonemapping.type
  add(0x114, F32(1.0f));  // tonemapping.linear.scale
  add(0x115, F32(100.0f));  // tonemapping.photolinear.sensitivity
  add(0x116, F32(0.001f));  // tonemapping.photolinear.exposure
  add(0x117, F32(2.8f));  // tonemapping.photolinear.fstop
  add(0x118, F32(1.0f));  // tonemapping.reinhard02.prescale
  add(0x119, F32(1.2f));  // tonemapping.reinhard02.postscale
  add(0x11A, F32(3.75f));  // tonemapping.reinhard02.burn
  add(0x11B, U32(2));  // maxRecursion
  add(0x11C, F32(0.0001f));  // raycastepsilon
  add(0x11D, F32(FLT_MAX));  // radianceclamp
  add(0x11E, U32(0));  // xflip
  add(0x11F, U32(1));  // yflip
  add(0x120, F32(1.0f));  // texturegamma
  add(0x121, F32(0.005f));  // pdfThreshold
  add(0x122, U32(VLM_RENDER_MODE_GLOBAL_ILLUMINATION));  // stage / rendermode
  add(0x123, F32(0.0f));  // roughnessCap
  add(0x124, F32(1.0f));  // displaygamma
  add(0x125, U32(64));  // stacksize
  add(0x126, F3(0.0f, 0.0f, 0.0f, 0.0f));  // clippingplane
  for (K gpu = 0; gpu < 16; ++gpu) {
    add(0x127 + gpu, Str(""));  // gpu<n>name
  }
  add(0x137, Str(""));  // cpuname
  add(0x138, F32(1.0f));  // tonemapping.exponential.intensity
  add(0x139, U32(0xFFFFFFFFu));  // framecount
  add(0x13A, U32(0));  // texturecompression
  add(0x13B, F32(5.0f));  // aoraylength
  add(0x13C, U32(0));  // ooctexcache
  add(0x13D, U32(0));  // preview
  add(0x13E, U32(128));  // cputhreadlimit
  add(0x13F, Str(""));  // lasterror
  add(0x140, U32(65535));  // maxdepth.diffuse
  add(0x141, U32(65535));  // maxdepth.glossy
  add(0x142, Str(""));  // ooccachepath
  add(0x143, U32(4095));  // maxdepth.refraction
  add(0x144, U32(65535));  // maxdepth.refraction.glossy
  add(0x145, U32(0));  // visualizeload
  add(0x146, U32(2));  // loadbalancer
  add(0x147, U32(0));  // accelerationstructure
  add(0x148, U32(2));  // multihitcap
  add(0x149, U32(0xFFFFFFFFu));  // renderlayermask
  add(0x14A, U32(0));  // singlelevelbvh
  add(0x14B, U32(0));  // transparentbackground
  add(0x14C, U32(2));  // maxdepth.shadow
  add(0x14D, U32(1));  // enabledebuglogging
  add(0x14E, U32(VLM_API_VERSION));  // vlm_api_version
  add(0x14F, I64(VLM_API_VERSION_MINOR));  // vlm_api_version_minor
  add(0x150, U32(0));  // metalperformanceshader
  add(0x151, Str("out=make_float4(sin(_uv.x*PI)*sin(_uv.y*PI),0.0f,0.f,0.f);"));  // usertexture0
  add(0x152, Str("out=make_float4(1.f,0.f,0.f,0.f);"));  // usertexture1
  add(0x153, Str("out=make_float4(0.f,1.f,0.f,0.f);"));  // usertexture2
  add(0x154, Str("out=make_float4(0.f,0.f,1.f,0.f);"));  // usertexture3
  add(0x155, F32(-1.0f));  // mipmaplodoffset
  add(0x156, U32(1));  // aoraycount
  add(0x158, U32(1));  // samplertype
  add(0x159, U32(8));  // as.tilesize
  add(0x15A, U32(8));  // as.minspp
  add(0x15B, F32(0.0f));  // as.threshold
  add(0x15C, U32(32));  // maxstacksize
  for (K gpu = 0; gpu < 16; ++gpu) {
    add(0x15D + gpu, Str(""));  // gpu<n>driver
  }
  add(0x16D, F32(2048.0f));  // tilesize
}

// The keys of meshes and instances; the per-face material map is the mesh's only.
void AddShapeKeys(std::vector<DefaultProperty>& t, NodeTypes type) {
  auto add = [&](K key, DefaultValue v) { t.push_back({type, key, std::move(v)}); };
  const bool mesh = type == NodeTypes::Mesh;
  add(0x401, U32(mesh ? 1 : 2));  // shape kind
  add(0x403, Identity());  // transform
  add(0x404, NullNode());  // material
  add(0x405, F3(0, 0, 0, 0));  // linear motion
  add(0x406, F3(0, 1, 0, 0));  // angular motion
  add(0x408, I32(1));  // shadow flag
  add(0x409, U32(0));  // subdivision factor
  add(0x40A, F2(0, 1));  // displacement scale
  add(0x40C, I32(1));  // visible to primary rays only
  add(0x40E, I32(0));  // shadow catcher
  add(0x40F, NullNode());  // volume material
  add(0x410, U32(0));  // object group id
  add(0x411, F32(0));  // subdivision crease weight
  add(0x412, U32(VLM_SUBDIV_BOUNDARY_INTERFOP_TYPE_EDGE_ONLY));
  add(0x413, NullNode());  // displacement material
  if (mesh) {
    add(0x415, Empty<NodeByIntMap>());  // material per face
  }
  add(0x416, U32(0));  // visibility flags word
  add(0x417, U32(0));  // use parent transform
  add(0x418, F3(0, 0, 0, 0));  // scale motion
  add(0x419, NullNode());  // heterogeneous volume
  add(0x41A, F3(0, 0, 0, 0));  // colour
  add(0x41B, U32(0xFFFFFFFFu));  // layer mask
  for (K key = 0x41C; key <= 0x423; ++key) {
    add(key, I32(1));  // visibility flags
  }
  add(0x424, U32(0));  // light group id
  add(0x425, I32(0));  // material id
}

std::vector<DefaultProperty> BuildTable() {
  std::vector<DefaultProperty> t;
  t.reserve(368);
  NodeTypes type = NodeTypes::Context;
  auto add = [&](K key, DefaultValue v) { t.push_back({type, key, std::move(v)}); };
  // Every type but the context has its owning context and a name.
  auto common = [&] {
    add(HxKey::ObjectName, Str(""));
    add(HxKey::Context, NullNode());
  };
  auto light = [&](unsigned int kind) {
    common();
    add(0x801, U32(kind));  // light kind
    add(0x803, Identity());  // transform
    add(0x805, U32(0xFFFFFFFFu));  // light group id
  };

  AddContext(t);

  type = NodeTypes::Scene;
  common();
  add(0x704, Empty<NodeSet>());  // shapes
  add(0x705, Empty<NodeSet>());  // lights
  add(0x706, NullNode());  // camera
  add(0x708, NullNode());  // background image
  add(0x709, NullNode());  // environment overrides
  add(0x70A, NullNode());
  add(0x70B, NullNode());
  add(0x70C, NullNode());
  add(0x70E, Empty<NodeSet>());  // heterogeneous volumes
  add(0x710, Empty<NodeSet>());  // curves

  type = NodeTypes::Camera;
  common();
  add(0x201, Identity());  // transform
  add(0x202, F32(FLT_MAX));  // f-stop
  add(0x203, U32(0));  // aperture blades
  add(0x204, F32(0));
  add(0x205, F32(0));  // exposure
  add(0x206, F32(35));  // focal length
  add(0x207, F2(-1, -1));  // sensor size
  add(0x208, U32(VLM_CAMERA_MODE_PERSPECTIVE));  // mode
  add(0x209, F32(1));  // ortho width
  add(0x20A, F32(1));  // ortho height
  add(0x20B, F32(1));  // focus distance
  add(0x20C, F3(0, 0, 3.5f, 0));  // position
  add(0x20D, F3(0, 0, -1, 0));  // look-at point
  add(0x20E, F3(0, 1, 0, 0));  // up
  add(0x20F, F32(0));  // focal tilt
  add(0x210, F2(0, 0));  // lens shift
  add(0x211, F32(0.063f));  // interpupillary distance
  add(0x212, F2(0, 0));  // tilt correction
  add(0x213, F32(0.01f));  // near plane
  add(0x214, F32(10000));  // far plane
  add(0x215, F3(0, 0, 0, 0));  // linear motion
  add(0x216, F3(0, 1, 0, 0));  // angular motion

  type = NodeTypes::Image;
  common();
  add(0x301, ImageFormat(4, VLM_COMPONENT_TYPE_UINT8));
  add(0x302, ImageDesc());
  add(0x303, Empty<SharedBytes>());  // pixel data
  add(0x304, U64(0));  // pixel data size
  add(0x305, U32(VLM_IMAGE_WRAP_TYPE_REPEAT));
  add(0x306, U32(VLM_IMAGE_FILTER_TYPE_LINEAR));
  add(0x307, F32(-1));  // gamma
  add(0x308, I32(0));  // mipmaps enabled
  add(HxKey::ReservedNode, NullNode());

  type = NodeTypes::Buffer;
  common();
  add(0x350, BufferDesc());
  add(0x351, Empty<SharedBytes>());
  add(HxKey::ReservedNode, NullNode());

  type = NodeTypes::FrameBuffer;
  common();
  add(0x1301, ImageFormat(4, VLM_COMPONENT_TYPE_UINT8));
  add(0x1302, FrameBufferDesc());
  add(0x1304, U32(0));  // GL texture target
  add(0x1305, I32(0));  // GL mip level
  add(0x1306, U32(0));  // GL texture name

  type = NodeTypes::Mesh;
  common();
  AddShapeKeys(t, type);
  add(0x501, U64(0));  // faces
  add(0x502, U64(0));  // positions
  add(0x503, U64(0));  // normals
  add(0x504, U64(0));  // texture coordinates, set 0
  add(0x505, NullFloats());
  add(0x506, NullFloats());
  add(0x507, NullFloats());
  add(0x508, NullInts());
  add(0x509, NullInts());
  add(0x50A, NullInts());
  for (K key = 0x50C; key <= 0x511; ++key) {
    add(key, U64(0));  // strides
  }
  add(0x512, NullInts());  // vertices per face
  add(0x513, U64(0));  // texture coordinates, set 1
  add(0x514, NullFloats());
  add(0x515, NullInts());
  add(0x516, U64(0));
  add(0x517, U64(0));
  add(0x518, U32(2));  // floats per texture coordinate

  type = NodeTypes::Instance;
  common();
  AddShapeKeys(t, type);
  add(0x1601, NullNode());  // base shape

  type = NodeTypes::PointLight;
  light(1);
  add(0x804, F3(0, 0, 0, 0));  // radiant power

  type = NodeTypes::DirectionalLight;
  light(2);
  add(0x808, F3(0, 0, 0, 0));  // radiant power
  add(0x809, F32(0.005555556f));  // shadow softness

  type = NodeTypes::SpotLight;
  light(3);
  add(0x80B, F3(0, 0, 0, 0));  // radiant power
  add(0x80C, F2(0, 0));  // cone shape

  type = NodeTypes::EnvironmentLight;
  light(4);
  add(0x80F, NullNode());  // image
  add(0x810, F32(1));  // intensity scale
  add(0x818, Empty<NodeSet>());  // portals

  type = NodeTypes::SkyLight;
  light(5);
  add(0x812, F32(0));  // turbidity
  add(0x813, F32(0));  // albedo
  add(0x814, F32(1));  // scale
  add(0x815, F3(0, 1, 0, 0));  // direction
  add(0x820, Empty<NodeSet>());  // portals

  type = NodeTypes::IESLight;
  light(6);
  add(0x816, F3(0, 0, 0, 0));  // radiant power
  add(0x817, IesImageDesc());

  type = NodeTypes::MaterialSystem;
  common();
  add(0x1102, U32(0));  // material-system type

  type = NodeTypes::MaterialNode;
  common();
  add(0x1101, U32(0));  // material-node type
  add(0x1102, NullNode());  // material system
  add(HxKey::OwnedInputNodes, Empty<NodeSet>());
  add(HxKey::StandardMaterial, Bool(false));
  add(HxKey::ReservedNode, NullNode());

  type = NodeTypes::PostEffect;
  common();
  add(0, U32(0));  // post-effect type

  type = NodeTypes::Composite;
  common();
  add(1, U32(0));  // composite type

  type = NodeTypes::LUT;
  common();
  add(0x850, Str(""));  // file path
  add(0x851, Str(""));  // LUT text

  type = NodeTypes::HeteroVolume;
  common();
  add(0x735, Identity());  // transform
  add(0x73C, NullNode());  // albedo grid
  add(0x73D, NullNode());  // density grid
  add(0x73E, NullNode());  // emission grid
  add(0x73F, Empty<SharedBytes>());  // albedo lookup
  add(0x740, U32(0));
  add(0x741, Empty<SharedBytes>());  // density lookup
  add(0x742, U32(0));
  add(0x743, Empty<SharedBytes>());  // emission lookup
  add(0x744, U32(0));
  add(0x745, F32(1));  // albedo scale
  add(0x746, F32(1));  // density scale
  add(0x747, F32(1));  // emission scale

  type = NodeTypes::Grid;
  common();
  add(0x930, U64(0));  // size x
  add(0x931, U64(0));  // size y
  add(0x932, U64(0));  // size z
  add(0x933, Empty<SharedBytes>());  // values
  add(0x934, U64(0));  // value byte size
  add(0x936, Empty<SharedBytes>());  // indices
  add(0x937, U64(0));  // index count
  add(0x938, U32(VLM_GRID_INDICES_TOPOLOGY_I_U64));

  type = NodeTypes::Curve;
  common();
  add(0x403, Identity());  // transform
  add(0x404, NullNode());  // material
  add(0x425, I32(0));  // material id
  add(0x830, U64(0));  // control points
  add(0x831, Empty<SharedBytes>());
  add(0x832, I32(0));  // control-point stride
  add(0x833, U64(0));  // indices
  add(0x834, Empty<SharedBytes>());
  add(0x835, Empty<SharedFloats>());  // radii
  add(0x836, Empty<SharedFloats>());  // texture coordinates
  add(0x837, U32(0));  // curves
  add(0x838, Empty<SharedInts>());  // segments per curve
  return t;
}

}  // namespace

const std::vector<DefaultProperty>& DefaultPropertyTable() {
  static const std::vector<DefaultProperty> table = BuildTable();
  return table;
}

}  // namespace vlm

HxPropertyFactory::HxPropertyFactory() { BuildDefaults(); }

const HalvexSG::PropertySet* HxPropertyFactory::FindPrototype(NodeTypes type) const {
  auto it = m_prototypes.find(type);
  return it == m_prototypes.end() ? nullptr : &it->second;
}

void HxPropertyFactory::BuildDefaults() {
  for (const vlm::DefaultProperty& row : vlm::DefaultPropertyTable()) {
    std::visit([&](const auto& value) { AddProperty(row.type, row.key, value, false); }, row.value);
  }
}
