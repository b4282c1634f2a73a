// Uber materials as node graphs of the rendering library's material system.
#include <VlmSupport/VlmSupport.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct vlmx_material_t;

struct vlmx_context_t
{
  vlm_material_system system = nullptr;
  vlm_uint flags = 0;
  std::set<vlmx_material_t*> materials;
};

namespace
{

enum class Kind { None, F, U, N };

struct Parameter
{
  Kind kind = Kind::None;
  std::array<vlm_float, 4> f{};
  vlm_uint u = 0;
  vlm_material_node n = nullptr;
};

constexpr int kParameterCount = VLMX_PARAMETER_LAST - VLMX_PARAMETER_FIRST + 1;

}  // namespace

struct vlmx_material_t
{
  vlmx_context_t* context = nullptr;
  std::array<Parameter, kParameterCount> parameters{};
  vlm_material_node surface = nullptr;    // made with the material, kept for its life
  std::vector<vlm_material_node> built;   // nodes of the last commit
};

namespace
{

// Material-node types and input keys of the library.
constexpr vlm_uint kDiffuse = VLM_MATERIAL_NODE_DIFFUSE;
constexpr vlm_uint kMicrofacet = VLM_MATERIAL_NODE_MICROFACET;
constexpr vlm_uint kMicrofacetRefraction = VLM_MATERIAL_NODE_MICROFACET_REFRACTION;
constexpr vlm_uint kEmissive = VLM_MATERIAL_NODE_EMISSIVE;
constexpr vlm_uint kAdd = VLM_MATERIAL_NODE_ADD;
constexpr vlm_uint kBlend = VLM_MATERIAL_NODE_BLEND;
constexpr vlm_uint kArithmetic = VLM_MATERIAL_NODE_ARITHMETIC;
constexpr vlm_uint kFresnel = VLM_MATERIAL_NODE_FRESNEL;
constexpr vlm_uint kDiffuseRefraction = VLM_MATERIAL_NODE_DIFFUSE_REFRACTION;
constexpr vlm_uint kAnisotropicReflection = VLM_MATERIAL_NODE_MICROFACET_ANISOTROPIC_REFLECTION;

std::mutex g_mutex;                  // guards every context and material
std::set<vlmx_context_t*> g_contexts;

bool Alive(vlmx_context_t* context, vlmx_material_t* material)
{
  return g_contexts.count(context) && (material == nullptr || context->materials.count(material));
}

bool ValidNumber(vlm_uint number) { return number >= VLMX_PARAMETER_FIRST && number <= VLMX_PARAMETER_LAST; }

// Defaults of the parameters a commit reads when the caller set nothing.
Parameter Default(vlm_uint number)
{
  Parameter p;
  p.kind = Kind::F;
  auto all = [&p](vlm_float v) { p.f = {v, v, v, v}; };
  switch (number)
  {
    case 256: p.f = {0.8f, 0.8f, 0.8f, 1.0f}; break;  // base colour
    case 257: all(1.0f); break;                        // base weight
    case 260: case 269: case 278: case 287: case 288: case 301: all(1.0f); break;
    case 266: case 272: case 282: all(1.5f); break;    // IORs
    case 285: all(1.0f); break;
    case 265: case 281: p.kind = Kind::U; p.u = 1; break;
    case 274: case 277: case 292: p.kind = Kind::U; p.u = 0; break;
    case 259: case 268: case 273: case 284: p.kind = Kind::N; break;
    default: all(0.0f); break;  // weights, roughnesses, anisotropy, emission, thickness
  }
  return p;
}

// Builds one commit's nodes; on failure deletes what it made.
class Builder
{
public:
  Builder(vlmx_material_t& m) : _m(m) {}
  ~Builder()
  {
    if (!_done)
      for (auto it = _made.rbegin(); it != _made.rend(); ++it) vlmObjectDelete(*it);
  }
  std::vector<vlm_material_node> Release()
  {
    _done = true;
    return _made;
  }

  vlm_int status = VLM_SUCCESS;

  const Parameter& Get(vlm_uint number) const
  {
    const Parameter& p = _m.parameters[number - VLMX_PARAMETER_FIRST];
    if (p.kind != Kind::None) return p;
    _defaults.push_back(std::make_unique<Parameter>(Default(number)));
    return *_defaults.back();
  }

  // A weight that is a constant zero adds nothing: its layer is left out.
  bool IsZero(vlm_uint number) const
  {
    const Parameter& p = Get(number);
    return (p.kind == Kind::F && p.f[0] == 0 && p.f[1] == 0 && p.f[2] == 0) || (p.kind == Kind::N && !p.n) ||
           (p.kind == Kind::U && p.u == 0);
  }
  vlm_uint Unsigned(vlm_uint number) const
  {
    const Parameter& p = Get(number);
    return p.kind == Kind::U ? p.u : p.kind == Kind::F ? static_cast<vlm_uint>(p.f[0]) : 0;
  }

  vlm_material_node Node(vlm_uint type)
  {
    vlm_material_node node = nullptr;
    if (status == VLM_SUCCESS) status = vlmMaterialSystemCreateNode(_m.context->system, type, &node);
    if (status == VLM_SUCCESS) _made.push_back(node);
    return status == VLM_SUCCESS ? node : nullptr;
  }

  void SetF(vlm_material_node node, vlm_uint key, const std::array<vlm_float, 4>& f)
  {
    if (status == VLM_SUCCESS) status = vlmMaterialNodeSetInputFByKey(node, key, f[0], f[1], f[2], f[3]);
  }
  void SetN(vlm_material_node node, vlm_uint key, vlm_material_node input)
  {
    if (status == VLM_SUCCESS) status = vlmMaterialNodeSetInputNByKey(node, key, input);
  }
  // Feeds a parameter into a node's input: four floats, a node, or for an unsigned parameter its
  // value in every component.
  void Feed(vlm_material_node node, vlm_uint key, vlm_uint number)
  {
    const Parameter& p = Get(number);
    if (p.kind == Kind::N)
      SetN(node, key, p.n);
    else if (p.kind == Kind::U)
    {
      const vlm_float v = static_cast<vlm_float>(p.u);
      SetF(node, key, {v, v, v, v});
    }
    else
      SetF(node, key, p.f);
  }
  // colour x weight, as a constant when both are constants, otherwise through an arithmetic node.
  void FeedProduct(vlm_material_node node, vlm_uint key, vlm_uint colour, vlm_uint weight)
  {
    const Parameter& c = Get(colour);
    const Parameter& w = Get(weight);
    if (c.kind == Kind::F && w.kind == Kind::F)
    {
      SetF(node, key, {c.f[0] * w.f[0], c.f[1] * w.f[1], c.f[2] * w.f[2], c.f[3]});
      return;
    }
    vlm_material_node product = Node(kArithmetic);
    if (!product) return;
    if (status == VLM_SUCCESS) status = vlmMaterialNodeSetInputUByKey(product, VLM_MATERIAL_INPUT_OP, 2);  // multiply
    Feed(product, VLM_MATERIAL_INPUT_COLOR0, colour);
    Feed(product, VLM_MATERIAL_INPUT_COLOR1, weight);
    SetN(node, key, product);
  }
  // A shading node with its colour, normal and roughness (and IOR) from parameters; 0 leaves the
  // colour or the IOR to the caller.
  vlm_material_node Lobe(vlm_uint type, vlm_uint colour, vlm_uint normal, vlm_uint roughness, vlm_uint ior = 0)
  {
    vlm_material_node node = Node(type);
    if (!node) return nullptr;
    if (colour) Feed(node, VLM_MATERIAL_INPUT_COLOR, colour);
    Feed(node, VLM_MATERIAL_INPUT_NORMAL, normal);
    Feed(node, VLM_MATERIAL_INPUT_ROUGHNESS, roughness);
    if (ior) Feed(node, VLM_MATERIAL_INPUT_IOR, ior);
    return status == VLM_SUCCESS ? node : nullptr;
  }
  // A mix of a layer over what is below; the caller feeds its weight.
  vlm_material_node Mix(vlm_material_node below, vlm_material_node layer)
  {
    vlm_material_node blend = Node(kBlend);
    if (!blend) return nullptr;
    SetN(blend, VLM_MATERIAL_INPUT_COLOR0, below);
    SetN(blend, VLM_MATERIAL_INPUT_COLOR1, layer);
    return blend;
  }
  // Mixes a layer over what is below by a weight parameter.
  vlm_material_node Blend(vlm_material_node below, vlm_material_node layer, vlm_uint weight)
  {
    vlm_material_node blend = Mix(below, layer);
    if (blend) Feed(blend, VLM_MATERIAL_INPUT_WEIGHT, weight);
    return blend;
  }

  // Mixes a dielectric layer over what is below by its weight times the layer's Fresnel reflectance
  // at the given IOR: what the layer does not reflect goes on to the layer below, as on a varnish.
  vlm_material_node FresnelBlend(vlm_material_node below, vlm_material_node layer, vlm_uint weight,
                                 const std::function<void(vlm_material_node)>& setIor)
  {
    vlm_material_node fresnel = Node(kFresnel);
    if (!fresnel) return nullptr;
    setIor(fresnel);
    vlm_material_node product = Node(kArithmetic);
    if (!product) return nullptr;
    if (status == VLM_SUCCESS) status = vlmMaterialNodeSetInputUByKey(product, VLM_MATERIAL_INPUT_OP, 2);  // multiply
    Feed(product, VLM_MATERIAL_INPUT_COLOR0, weight);
    SetN(product, VLM_MATERIAL_INPUT_COLOR1, fresnel);
    vlm_material_node blend = Mix(below, layer);
    if (blend) SetN(blend, VLM_MATERIAL_INPUT_WEIGHT, product);
    return blend;
  }

private:
  vlmx_material_t& _m;
  std::vector<vlm_material_node> _made;
  mutable std::vector<std::unique_ptr<Parameter>> _defaults;
  bool _done = false;
};

// The layered surface: base (diffuse), scattering or refraction, metal and reflection, coating,
// emission. Answers the top node or null with the builder's status set.
vlm_material_node BuildSurface(Builder& b)
{
  vlm_material_node base = b.Lobe(kDiffuse, 0, 259, 258);
  if (!base) return nullptr;
  b.FeedProduct(base, VLM_MATERIAL_INPUT_COLOR, 256, 257);
  vlm_material_node top = base;

  if (!b.IsZero(300))
  {
    vlm_material_node scatter = b.Lobe(kDiffuseRefraction, 301, 259, 258);
    if (!scatter) return nullptr;
    top = b.Blend(top, scatter, 300);
  }
  if (!b.IsZero(270))
  {
    vlm_material_node refraction = b.Lobe(kMicrofacetRefraction, 269, 273, 271, 272);
    if (!refraction) return nullptr;
    b.Feed(refraction, VLM_MATERIAL_INPUT_CAUSTICS, 277);
    top = b.Blend(top, refraction, 270);
  }

  const bool metallic = b.Unsigned(265) == 2;
  auto reflection = [&b](bool metal) -> vlm_material_node {
    // A metal reflects in the base colour with a conductor-like index.
    vlm_material_node r = b.Lobe(kAnisotropicReflection, metal ? 256 : 260, 268, 262);
    if (!r) return nullptr;
    if (metal)
      b.SetF(r, VLM_MATERIAL_INPUT_IOR, {1000.0f, 1000.0f, 1000.0f, 1000.0f});
    else
      b.Feed(r, VLM_MATERIAL_INPUT_IOR, 266);
    b.Feed(r, VLM_MATERIAL_INPUT_ROTATION, 264);
    b.Feed(r, VLM_MATERIAL_INPUT_ANISOTROPIC, 263);
    return r;
  };
  if (metallic && !b.IsZero(266))
  {
    vlm_material_node metal = reflection(true);
    if (!metal) return nullptr;
    top = b.Blend(top, metal, 266);
  }
  if (!b.IsZero(261))
  {
    vlm_material_node specular = reflection(false);
    if (!specular) return nullptr;
    // Over a metal the reflection is a dielectric one of IOR 1.5.
    if (metallic) b.SetF(specular, VLM_MATERIAL_INPUT_IOR, {1.5f, 1.5f, 1.5f, 1.5f});
    top = b.FresnelBlend(top, specular, 261, [&b, metallic](vlm_material_node f) {
      if (metallic)
        b.SetF(f, VLM_MATERIAL_INPUT_IOR, {1.5f, 1.5f, 1.5f, 1.5f});
      else
        b.Feed(f, VLM_MATERIAL_INPUT_IOR, 266);
    });
  }
  if (!b.IsZero(279))
  {
    vlm_material_node coat = b.Lobe(kMicrofacet, 278, 284, 280, 282);
    if (!coat) return nullptr;
    top = b.FresnelBlend(top, coat, 279, [&b](vlm_material_node f) { b.Feed(f, VLM_MATERIAL_INPUT_IOR, 282); });
    if (top)
    {
      b.Feed(top, VLM_MATERIAL_INPUT_TRANSMISSION_COLOR, 285);
      b.Feed(top, VLM_MATERIAL_INPUT_THICKNESS, 286);
    }
  }
  if (b.Unsigned(292) == 1 && !b.IsZero(306))
  {
    vlm_material_node emission = b.Node(kEmissive);
    if (!emission) return nullptr;
    b.Feed(emission, VLM_MATERIAL_INPUT_COLOR, 290);
    vlm_material_node sum = b.Node(kAdd);
    if (!sum) return nullptr;
    b.SetN(sum, VLM_MATERIAL_INPUT_COLOR0, top);
    b.SetN(sum, VLM_MATERIAL_INPUT_COLOR1, emission);
    top = sum;
  }
  return b.status == VLM_SUCCESS ? top : nullptr;
}

vlm_int DeleteMaterialLocked(vlmx_material_t* m)
{
  // The surface first, so no node of the material is still an input of it.
  if (m->surface)
  {
    const vlm_int status = vlmObjectDelete(m->surface);
    if (status != VLM_SUCCESS) return status;
    m->surface = nullptr;
  }
  while (!m->built.empty())
  {
    const vlm_int status = vlmObjectDelete(m->built.back());
    if (status != VLM_SUCCESS) return status;
    m->built.pop_back();
  }
  m->context->materials.erase(m);
  delete m;
  return VLM_SUCCESS;
}

template <typename Set>
vlm_int SetParameter(vlmx_context context, vlmx_material material, vlm_uint number, Set set)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!Alive(context, material) || material == nullptr) return VLM_ERROR_INVALID_OBJECT;
  if (!ValidNumber(number)) return VLM_ERROR_INVALID_PARAMETER;
  return set(material->parameters[number - VLMX_PARAMETER_FIRST]);
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmxCreateContext(vlm_material_system matsys, vlm_uint flags, vlmx_context* out_context)
{
  if (out_context == nullptr) return VLM_ERROR_INVALID_PARAMETER;
  *out_context = nullptr;
  if (matsys == nullptr) return VLM_ERROR_INVALID_OBJECT;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* context = new vlmx_context_t;
  context->system = matsys;
  context->flags = flags;
  g_contexts.insert(context);
  *out_context = context;
  return VLM_SUCCESS;
}

VLM_API vlm_int vlmxDeleteContext(vlmx_context context)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!Alive(context, nullptr)) return VLM_ERROR_INVALID_OBJECT;
  while (!context->materials.empty())
  {
    const vlm_int status = DeleteMaterialLocked(*context->materials.begin());
    if (status != VLM_SUCCESS) return status;
  }
  g_contexts.erase(context);
  delete context;
  return VLM_SUCCESS;
}

VLM_API vlm_int vlmxCreateMaterial(vlmx_context context, vlm_uint kind, vlmx_material* out_material)
{
  if (out_material == nullptr) return VLM_ERROR_INVALID_PARAMETER;
  *out_material = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!Alive(context, nullptr)) return VLM_ERROR_INVALID_OBJECT;
  if (kind != VLMX_MATERIAL_UBER) return VLM_ERROR_INVALID_PARAMETER;
  vlm_material_node surface = nullptr;
  // A blend of the top layer with itself: a closure over a closure, which renderers accept as a
  // surface (a pass-through node takes a colour, not a closure).
  const vlm_int status = vlmMaterialSystemCreateNode(context->system, kBlend, &surface);
  if (status != VLM_SUCCESS) return status;
  auto* material = new vlmx_material_t;
  material->context = context;
  material->surface = surface;
  context->materials.insert(material);
  *out_material = material;
  return VLM_SUCCESS;
}

VLM_API vlm_int vlmxMaterialDelete(vlmx_context context, vlmx_material material)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  if (material == nullptr || !Alive(context, material)) return VLM_ERROR_INVALID_OBJECT;
  return DeleteMaterialLocked(material);
}

VLM_API vlm_int vlmxMaterialSetParameterF(vlmx_context context, vlmx_material material, vlm_uint number, vlm_float x,
                                          vlm_float y, vlm_float z, vlm_float w)
{
  return SetParameter(context, material, number, [&](Parameter& p) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w))
      return VLM_ERROR_INVALID_PARAMETER;
    p = Parameter{Kind::F, {x, y, z, w}, 0, nullptr};
    return VLM_SUCCESS;
  });
}

VLM_API vlm_int vlmxMaterialSetParameterU(vlmx_context context, vlmx_material material, vlm_uint number,
                                          vlm_uint value)
{
  return SetParameter(context, material, number, [&](Parameter& p) {
    p = Parameter{Kind::U, {}, value, nullptr};
    return VLM_SUCCESS;
  });
}

VLM_API vlm_int vlmxMaterialSetParameterN(vlmx_context context, vlmx_material material, vlm_uint number,
                                          vlm_material_node node)
{
  return SetParameter(context, material, number, [&](Parameter& p) {
    p = Parameter{Kind::N, {}, 0, node};
    return VLM_SUCCESS;
  });
}

VLM_API vlm_int vlmxMaterialCommit(vlmx_context context, vlmx_material material)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  if (material == nullptr || !Alive(context, material)) return VLM_ERROR_INVALID_OBJECT;
  Builder builder(*material);
  vlm_material_node top = BuildSurface(builder);
  if (top == nullptr) return builder.status;  // the builder deletes what it made
  vlm_int status = vlmMaterialNodeSetInputNByKey(material->surface, VLM_MATERIAL_INPUT_COLOR0, top);
  if (status == VLM_SUCCESS) status = vlmMaterialNodeSetInputNByKey(material->surface, VLM_MATERIAL_INPUT_COLOR1, top);
  if (status != VLM_SUCCESS) return status;
  std::vector<vlm_material_node> old = std::move(material->built);
  material->built = builder.Release();
  // The surface carries the new nodes now; the old ones are no one's input any more.
  for (auto it = old.rbegin(); it != old.rend(); ++it) vlmObjectDelete(*it);
  return VLM_SUCCESS;
}

VLM_API vlm_int vlmxMaterialGetSurfaceNode(vlmx_context context, vlmx_material material, vlm_material_node* out_node)
{
  if (out_node == nullptr) return VLM_ERROR_INVALID_PARAMETER;
  *out_node = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (material == nullptr || !Alive(context, material)) return VLM_ERROR_INVALID_OBJECT;
  *out_node = material->surface;
  return VLM_SUCCESS;
}

}  // extern "C"
