/*
 * Builds two lookup maps, type to name and name to type, from one array that pairs enumerators
 * with their own spelling. Each map is a function-local static filled on the first call, and a
 * static object triggers both calls during static initialisation, so later lookups only read. The
 * public functions either hand out a whole map or look up a single entry.
 */
#include <orvell/material/ShaderNodeTypes.h>

namespace Orvell
{
namespace
{
// The # operator takes the argument's spelling unexpanded, so value and name come from the same
// token and cannot drift apart: OV_NAMED(NODE_FRESNEL) gives {NODE_FRESNEL, "NODE_FRESNEL"}.
#define OV_NAMED(type) {type, #type}
const std::pair<u32, const char*> kNamedTypes[] = {
    OV_NAMED(NODE_ROOT),
    OV_NAMED(NODE_ADD_CLOSURE),
    OV_NAMED(NODE_BLEND_CLOSURE),
    OV_NAMED(NODE_SELECT_SIDE_CLOSURE),
    OV_NAMED(NODE_CLOSURE_OPS_END),
    OV_NAMED(NODE_CLOSURE_DIFFUSE),
    OV_NAMED(NODE_CLOSURE_DIFFUSE_REFRACTION),
    OV_NAMED(NODE_CLOSURE_DIFFUSE_OREN_NAYAR),
    OV_NAMED(NODE_CLOSURE_MICROFACET),
    OV_NAMED(NODE_CLOSURE_MICROFACET_BECKMANN),
    OV_NAMED(NODE_CLOSURE_MICROFACET_REFRACTION),
    OV_NAMED(NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION),
    OV_NAMED(NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION),
    OV_NAMED(NODE_CLOSURE_REFLECTION),
    OV_NAMED(NODE_CLOSURE_REFRACTION),
    OV_NAMED(NODE_CLOSURE_TRANSPARENT),
    OV_NAMED(NODE_CLOSURE_PASSTHROUGH),
    OV_NAMED(NODE_CLOSURE_EMISSIVE),
    OV_NAMED(NODE_CLOSURE_WARD),
    OV_NAMED(NODE_CLOSURE_VOLUME),
    OV_NAMED(NODE_CLOSURE_PHONG),
    OV_NAMED(NODE_CLOSURE_END),
    OV_NAMED(NODE_RGB2LUM),
    OV_NAMED(NODE_LERP_VALUE),
    OV_NAMED(NODE_ARITHMETIC),
    OV_NAMED(NODE_FRESNEL),
    OV_NAMED(NODE_FRESNEL_SCHLICK_REFLECTANCE),
    OV_NAMED(NODE_TRANSFORM),
    OV_NAMED(NODE_PROJ_SPHERICAL),
    OV_NAMED(NODE_PROJ_CYLINDRICAL),
    OV_NAMED(NODE_PROJ_SHRINK_WRAP),
    OV_NAMED(NODE_PROJ_CUBIC),
    OV_NAMED(NODE_RESTRICT_UVW),
    OV_NAMED(NODE_BREVIX_FRESNEL),
    OV_NAMED(NODE_BREVIX_GRADIENT),
    OV_NAMED(NODE_BREVIX_NOISE),
    OV_NAMED(NODE_BREVIX_PLACEMENT_2D),
    OV_NAMED(NODE_BREVIX_BLENDSHADER),
    OV_NAMED(NODE_BREVIX_NOISENBM),
    OV_NAMED(NODE_BREVIX_NOISENBM0),
    OV_NAMED(NODE_BREVIX_NOISENBM1),
    OV_NAMED(NODE_BREVIX_NOISENBM2),
    OV_NAMED(NODE_BREVIX_GRADIENTNBM),
    OV_NAMED(NODE_BREVIX_RANGEMAPPER),
    OV_NAMED(NODE_BREVIX_PLACEMENT_3D),
    OV_NAMED(NODE_BREVIX_CONVERTTOFLOAT),
    OV_NAMED(NODE_BREVIX_COLORMASK),
    OV_NAMED(NODE_BREVIX_COLORPROFILE),
    OV_NAMED(NODE_BREVIX_HASH),
    OV_NAMED(NODE_BREVIX_IMPLICITCONVERSION),
    OV_NAMED(NODE_BREVIX_UVDISTORT),
    OV_NAMED(NODE_BREVIX_UVREPROJECT),
    OV_NAMED(NODE_NORMAL_MAP),
    OV_NAMED(NODE_BUMP_MAP),
    OV_NAMED(NODE_AO_MAP),
    OV_NAMED(NODE_BUFFER_SAMPLER),
    OV_NAMED(NODE_IMAGE_TEXTURE),
    OV_NAMED(NODE_UV_PROCEDURAL),
    OV_NAMED(NODE_UV_TRIPLANAR),
    OV_NAMED(NODE_NOISE2D_TEXTURE),
    OV_NAMED(NODE_DOT_TEXTURE),
    OV_NAMED(NODE_GRADIENT_TEXTURE),
    OV_NAMED(NODE_CHECKER_TEXTURE),
    OV_NAMED(NODE_VORONOI_TEXTURE),
    OV_NAMED(NODE_NORMAL_DIRECTION),
    OV_NAMED(NODE_FRESNEL_CONDUCTOR),
    OV_NAMED(NODE_THRESHOLD),
    OV_NAMED(NODE_3D_TEXTURE),
    OV_NAMED(NODE_3D_NOISE_TEXTURE),
    OV_NAMED(NODE_3D_CHECKER_TEXTURE),
    OV_NAMED(NODE_CONSTANT_TEXTURE),
    OV_NAMED(NODE_INPUT_LOOKUP),
};
#undef OV_NAMED
// Counts rows, not distinct values: two enumerators of equal value would pass here, yet the later
// one would overwrite the earlier in the type-to-name map.
static_assert(sizeof(kNamedTypes) / sizeof(kNamedTypes[0]) == 72, "72 named node types");

// Filled before main runs; read-only afterwards.
const std::map<u32, std::string>& typeToName()
{
    static const std::map<u32, std::string> table = [] {
        std::map<u32, std::string> t;
        for (const auto& e : kNamedTypes)
            t[e.first] = e.second;
        return t;
    }();
    return table;
}

const std::map<std::string, u32>& nameToType()
{
    static const std::map<std::string, u32> table = [] {
        std::map<std::string, u32> t;
        for (const auto& e : kNamedTypes)
            t[e.second] = e.first;
        return t;
    }();
    return table;
}

// Static initialisers in other source files may run before this one. They still get filled maps,
// because the accessors build on demand and this object only guarantees that the work is done
// early.
struct StaticInit
{
    StaticInit()
    {
        typeToName();
        nameToType();
    }
} s_staticInit;
}  // namespace

const std::map<u32, std::string>& getNodeTypeToNameTable() { return typeToName(); }

const std::map<std::string, u32>& getNameToNodeTypeTable() { return nameToType(); }

const char* getShaderNodeTypeName(u32 type)
{
    const auto& table = typeToName();
    // A lookup with find leaves the shared map unchanged on a miss. The returned pointer refers to
    // a string inside the static map, so callers must not free it.
    auto it = table.find(type);
    return it == table.end() ? "" : it->second.c_str();
}

bool findShaderNodeType(const char* name, u32* type)
{
    // The map's keys are std::string, and building one from a null pointer is undefined, so null
    // has to be caught before find.
    if (name == nullptr)
        return false;
    const auto& table = nameToType();
    auto it = table.find(name);
    if (it == table.end())
        return false;
    // A null output pointer turns the call into a plain existence test. When the name is unknown,
    // the caller's variable keeps its old value.
    if (type != nullptr)
        *type = it->second;
    return true;
}
}  // namespace Orvell
