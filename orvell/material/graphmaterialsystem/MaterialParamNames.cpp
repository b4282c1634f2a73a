/*
 * Maps node types of the material graph to their input names and the factory that creates them.
 * The data lives in one process-wide map: buildMaterialParamNames fills it once, and the lookups
 * by index, by name and for creation go through getMaterialParamNames, which turns an unknown type
 * into a shared entry without names or factory. A name's position in its entry is the input index
 * on the node itself. The build has to come first: the lookups neither start it nor take a lock,
 * so until it has run createShaderNode gives null for any type.
 */
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <cstring>
#include <mutex>

namespace Orvell
{
namespace
{
// A function-local static is constructed on the first call, so the map exists even when another
// static initialiser asks for it.
std::map<s32, MaterialParamNames>& table()
{
    static std::map<s32, MaterialParamNames> t;
    return t;
}

// If fill throws, for instance when a map insertion runs out of memory, std::call_once leaves this
// flag unset and the next build call runs fill again; its assignments overwrite the entries
// already made.
std::once_flag s_built;

// The arguments of P are inputs 0 to 5 and then the factory, so moving a name ties it to another
// input index. The names are kept as bare pointers, which works because they are string literals
// and live as long as the program.
void fill()
{
    using namespace gm;
    std::map<s32, MaterialParamNames>& t = table();
    typedef MaterialParamNames P;
    // A default entry has a null factory: the type is present in the table, yet createShaderNode
    // gives null for it, just as for an absent type. The two END entries and NODE_RGB2LUM below
    // work the same way.
    t[NODE_ROOT] = P();
    t[NODE_ADD_CLOSURE] = P("closure0", "closure1", "", "", "", "", AddClosure::create);
    t[NODE_BLEND_CLOSURE] =
        P("weight", "closure0", "closure1", "transmissioncolor", "thickness", "", BlendClosure::create);
    t[NODE_SELECT_SIDE_CLOSURE] = P("closure0", "closure1", "", "", "", "", SelectSideClosure::create);
    t[NODE_CLOSURE_OPS_END] = P();
    t[NODE_CLOSURE_DIFFUSE] = P("color", "n", "roughness", "", "", "", ClosureDiffuse::create);
    t[NODE_CLOSURE_DIFFUSE_REFRACTION] = P("color", "n", "roughness", "", "", "", ClosureDiffuseRefraction::create);
    t[NODE_CLOSURE_DIFFUSE_OREN_NAYAR] = P("color", "n", "roughness", "", "", "", ClosureDiffuseOrenNayar::create);
    t[NODE_CLOSURE_MICROFACET] = P("color", "n", "ior", "roughness", "", "", ClosureMicrofacet::create);
    t[NODE_CLOSURE_MICROFACET_BECKMANN] =
        P("color", "n", "ior", "roughness", "", "", ClosureMicrofacetBeckmann::create);
    t[NODE_CLOSURE_MICROFACET_REFRACTION] =
        P("color", "n", "ior", "roughness", "caustics", "", ClosureMicrofacetRefraction::create);
    t[NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION] =
        P("color", "n", "ior", "roughness", "anisotropic", "rotation", ClosureMicrofacetAnisotropicReflection::create);
    t[NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION] =
        P("color", "n", "ior", "roughness", "anisotropic", "rotation", ClosureMicrofacetAnisotropicRefraction::create);
    t[NODE_CLOSURE_REFLECTION] = P("color", "n", "", "", "", "", ClosureReflection::create);
    t[NODE_CLOSURE_REFRACTION] = P("color", "n", "ior", "caustics", "", "", ClosureRefraction::create);
    t[NODE_CLOSURE_TRANSPARENT] = P("color", "", "", "", "", "", ClosureTransparent::create);
    t[NODE_CLOSURE_PASSTHROUGH] = P("color", "", "", "", "", "", ClosurePassthrough::create);
    t[NODE_CLOSURE_EMISSIVE] = P("color", "", "", "", "", "", ClosureEmissive::create);
    t[NODE_CLOSURE_WARD] = P("color", "n", "roughnessx", "roughnessy", "rotation", "", ClosureWard::create);
    t[NODE_CLOSURE_VOLUME] = P("sigmas", "sigmaa", "emission", "g", "multiscatter", "", ClosureVolume::create);
    t[NODE_CLOSURE_PHONG] = P("color", "n", "ior", "roughness", "", "", ClosurePhong::create);
    t[NODE_CLOSURE_END] = P();
    t[NODE_RGB2LUM] = P();
    t[NODE_LERP_VALUE] = P("weight", "value0", "value1", "", "", "", LerpValue::create);
    // Inputs 0 to 3 are operands, while op sits at index 4, the word that setOp writes and the
    // evaluator reads with getValue(4). That word is a number, not a link.
    t[NODE_ARITHMETIC] = P("value0", "value1", "value2", "value3", "op", "", Arithmetic::create);
    t[NODE_FRESNEL] = P("invec", "n", "ior", "schlickapprox", "", "", Fresnel::create);
    t[NODE_FRESNEL_SCHLICK_REFLECTANCE] =
        P("invec", "n", "fresnelreflectance", "", "", "", FresnelSchlickReflectance::create);
    t[NODE_TRANSFORM] = P("value", "translation", "m0", "m1", "m2", "", TransformValue::create);
    t[NODE_PROJ_SPHERICAL] = P("position", "offscale", "", "", "", "", ProjectionSpherical::create);
    t[NODE_PROJ_CYLINDRICAL] = P("position", "offscale", "", "", "", "", ProjectionCylindrical::create);
    t[NODE_PROJ_SHRINK_WRAP] = P("position", "offscale", "", "", "", "", ProjectionShrinkWrap::create);
    t[NODE_PROJ_CUBIC] = P("position", "normal", "offscale", "", "", "", ProjectionCubic::create);
    t[NODE_RESTRICT_UVW] = P("uv", "repetitions", "", "", "", "", RestrictUVs::create);
    t[NODE_BREVIX_FRESNEL] = P("node", "color", "color0", "", "", "", BrevixFresnel::create);
    t[NODE_BREVIX_GRADIENT] = P("node", "uv", "", "", "", "", BrevixGradient::create);
    t[NODE_BREVIX_NOISE] = P("node", "color", "color0", "color1", "uv", "", BrevixNoise::create);
    t[NODE_BREVIX_PLACEMENT_2D] = P("", "", "", "", "", "", BrevixPlacement2D::create);
    t[NODE_BREVIX_BLENDSHADER] = P("", "", "", "", "", "", BrevixBlendShader::create);
    t[NODE_BREVIX_NOISENBM] = P("", "", "", "", "", "", BrevixNoiseNbm::create);
    t[NODE_BREVIX_NOISENBM0] = P("", "", "", "", "", "", BrevixNoiseNbm0::create);
    t[NODE_BREVIX_NOISENBM1] = P("", "", "", "", "", "", BrevixNoiseNbm1::create);
    t[NODE_BREVIX_NOISENBM2] = P("", "", "", "", "", "", BrevixNoiseNbm2::create);
    t[NODE_BREVIX_GRADIENTNBM] = P("", "", "", "", "", "", BrevixGradientNbm::create);
    t[NODE_BREVIX_RANGEMAPPER] = P("", "", "", "", "", "", BrevixRangeMapper::create);
    t[NODE_BREVIX_PLACEMENT_3D] = P("", "", "", "", "", "", BrevixPLACEMENT_3D::create);
    t[NODE_BREVIX_CONVERTTOFLOAT] = P("", "", "", "", "", "", BrevixConvertToFloat::create);
    t[NODE_BREVIX_COLORMASK] = P("", "", "", "", "", "", BrevixColorMask::create);
    t[NODE_BREVIX_COLORPROFILE] = P("", "", "", "", "", "", BrevixColorProfile::create);
    t[NODE_BREVIX_HASH] = P("", "", "", "", "", "", BrevixHash::create);
    t[NODE_BREVIX_IMPLICITCONVERSION] = P("", "", "", "", "", "", BrevixImplicitConversion::create);
    t[NODE_BREVIX_UVDISTORT] = P("", "", "", "", "", "", BrevixUvDistort::create);
    t[NODE_BREVIX_UVREPROJECT] = P("", "", "", "", "", "", BrevixUvReproject::create);
    t[NODE_NORMAL_MAP] = P("color", "scale", "flipxy", "", "", "", NormalMap::create);
    t[NODE_BUMP_MAP] = P("color", "scale", "", "", "", "", BumpMap::create);
    t[NODE_AO_MAP] = P("radius", "side", "", "", "", "", AoMap::create);
    t[NODE_BUFFER_SAMPLER] = P("node", "uv", "", "", "", "", DataBufferSampler::create);
    // Input 0 is not a link here: the evaluator takes its word as the address of a texture.
    t[NODE_IMAGE_TEXTURE] = P("node", "uv", "", "", "", "", ImageTexture::create);
    t[NODE_UV_PROCEDURAL] = P("op", "origin", "z", "x", "scale", "threshold", UvMapProcedural::create);
    t[NODE_UV_TRIPLANAR] = P("originoffset", "z", "x", "scale", "blendweight", "", UvMapTriplanar::create);
    t[NODE_NOISE2D_TEXTURE] = P("uv", "", "", "", "", "", Noise2dTexture::create);
    t[NODE_DOT_TEXTURE] = P("uv", "", "", "", "", "", DotTexture::create);
    t[NODE_GRADIENT_TEXTURE] = P("uv", "color0", "color1", "", "", "", GradientTexture::create);
    t[NODE_CHECKER_TEXTURE] = P("color0", "color1", "uvscale", "uv", "", "", CheckerTexture::create);
    t[NODE_VORONOI_TEXTURE] = P("uv", "", "", "", "", "", VoronoiTexture::create);
    t[NODE_NORMAL_DIRECTION] = P("color0", "color1", "", "", "", "", NormalDirection::create);
    t[NODE_FRESNEL_CONDUCTOR] = P("invec", "n", "ior", "absorption", "metal_index", "", FresnelConductor::create);
    t[NODE_THRESHOLD] = P("color0", "color1", "weight", "", "", "", Threshold::create);
    t[NODE_USER_TEXTURE_0] = P("in0", "in1", "in2", "in3", "in4", "", UserTexture0::create);
    t[NODE_USER_TEXTURE_1] = P("in0", "in1", "in2", "in3", "in4", "", UserTexture1::create);
    t[NODE_USER_TEXTURE_2] = P("in0", "in1", "in2", "in3", "in4", "", UserTexture2::create);
    t[NODE_USER_TEXTURE_3] = P("in0", "in1", "in2", "in3", "in4", "", UserTexture3::create);
    t[NODE_3D_TEXTURE] = P("", "", "", "", "", "", ConstantTexture::create);
    t[NODE_3D_NOISE_TEXTURE] = P("uv", "", "", "", "", "", Noise3dTexture::create);
    t[NODE_3D_CHECKER_TEXTURE] = P("uv", "", "", "", "", "", Checker3dTexture::create);
    t[NODE_CONSTANT_TEXTURE] = P("", "", "", "", "", "", ConstantTexture::create);
    t[NODE_INPUT_LOOKUP] = P("", "", "", "", "", "", InputLookup::create);
}
}  // namespace

// Concurrent callers wait until the one running fill has finished, so the table is complete for
// each of them on return. Nothing in this code writes to it afterwards, which is what lets the
// lookups go without a lock.
void buildMaterialParamNames() { std::call_once(s_built, fill); }

const std::map<s32, MaterialParamNames>& getMaterialParamNamesTable() { return table(); }

// The result refers to the map's own entry or to the static one, so it can be kept: std::map does
// not move its elements and none is erased here.
const MaterialParamNames& getMaterialParamNames(u32 type)
{
    static const MaterialParamNames empty;
    const auto& t = table();
    // Unlike operator[], find adds nothing for an unknown type, so a lookup leaves the map
    // unchanged. The keys are signed, hence the cast.
    auto it = t.find(static_cast<s32>(type));
    return it == t.end() ? empty : it->second;
}

// Compares from index 0 upwards, case-sensitively. For NODE_LERP_VALUE and "value1" it passes
// "weight" at 0 and "value0" at 1 and returns 2.
int getMaterialParamIndex(u32 type, const char* name)
{
    // strcmp has undefined behaviour on a null pointer, so null is turned away first.
    if (name == nullptr)
        return -1;
    const MaterialParamNames& entry = getMaterialParamNames(type);
    for (int i = 0; i < 6; ++i)
    {
        if (std::strcmp(entry.m_names[i], name) == 0)
            return i;
    }
    return -1;
}

const char* getMaterialParamName(u32 type, int i)
{
    if (i < 0 || i >= 6)
        return "";
    return getMaterialParamNames(type).m_names[i];
}

gm::ShaderNodeBase* createShaderNode(u32 type)
{
    const MaterialParamNames& entry = getMaterialParamNames(type);
    // One null test covers both an absent type and an entry without factory, since both carry a
    // null m_create.
    return entry.m_create != nullptr ? entry.m_create() : nullptr;
}
}  // namespace Orvell
