/*
 * Runs a compiled material program at a shading point, then evaluates or samples the closure it
 * selects. hostClosureEval passes the shading point, textures and random source to the evaluator,
 * whose host build reaches textures, node data and the hit shape through the cl::shading functions
 * here. The resulting ClosureParams goes to the closure_detail functions, which return bare lobe
 * values and densities; the inline callers in Closure.h apply the selection probability m_pdf.
 * Lambert closures take their own branch, with or without a LambertFrame worked out beforehand.
 */
#include <orvell/shading/Closure.h>

#include <orvell/scene/DataBuffer.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/shading/TextureGamma.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace Orvell
{
namespace
{
namespace sh = cl::shading;

// Stands in for a missing random source: every draw is 0.5.
class HalfRandom : public RandomNumberGenBase
{
public:
    // There is no state to restore, so two evaluations with equal inputs draw the same numbers
    // whatever seed is set.
    void setState(u64) override {}
    float getFloat() override { return 0.5f; }
};
}  // namespace

// Texture, data and shape access of the evaluator's host build.
namespace cl
{
namespace shading
{
void hostNodeData(const HostTextureArgs* texArgs, int dataId, NodeData* d)
{
    // The record is first put into its "no data" form (null pointers, id -1), so each early return
    // below leaves it complete.
    d->words = nullptr;
    d->headers = nullptr;
    d->id = -1;
    d->header = make_int4(0, 0, 0, 0);
    // The sign test has to come before the cast: u32(-1) would be 4294967295.
    if (texArgs == nullptr || texArgs->dataBuffer == nullptr || dataId < 0 || u32(dataId) >= texArgs->numDataBuffers)
        return;
    const DataBuffer* buffer = texArgs->dataBuffer[dataId];
    // The words are read in place as floats, so a buffer that does not start on a 4-byte boundary
    // counts as no data.
    if (buffer == nullptr || buffer->begin() == nullptr || buffer->getSize() == 0 ||
        (reinterpret_cast<std::uintptr_t>(buffer->begin()) & 3u) != 0)
        return;
    // Sizes are 32-bit on the device; a longer buffer is read as its first 2 GiB.
    const u64 bytes = std::min<u64>(buffer->getSize(), u64(INT32_MAX) & ~u64(3));
    d->words = reinterpret_cast<const float*>(buffer->begin());
    // The header as the scene compile writes it: word offset, channels, elements, element type.
    const u32 channels = std::min<u32>(buffer->getChannels(), 1u << 30);
    // The word offset is 0 because words already points at this buffer's start. For example, 48
    // bytes with 3 channels give 48 / (4 * 3) = 4 elements.
    d->header = make_int4(0, int(channels), int(bytes / (4 * u64(channels))), int(buffer->getType()));
    // headers points into the record itself and id 0 picks that one header, so a copy of the
    // record would still refer to the original's header.
    d->headers = &d->header;
    d->id = 0;
}

namespace
{
// The one test of whether a texture can be read, shared by the resolution and texel functions so
// that they agree. Null covers no texture system, a negative index, no texels in memory or cache,
// and an empty resolution.
const TextureBase* textureOf(const HostTextureArgs* texArgs, int texIdx)
{
    if (texArgs == nullptr || texArgs->textureSystem == nullptr || texIdx < 0)
        return nullptr;
    const TextureBase* t = texArgs->textureSystem->getTexture(texIdx);
    // A texture whose texels are in the out-of-core cache is read through the cache.
    if (t == nullptr || (t->isEmpty() && t->getFileCache() == nullptr) || t->getRes().x <= 0 || t->getRes().y <= 0)
        return nullptr;
    return t;
}
}  // namespace

// Without a readable texture the size is 512 by 512 rather than zero, while imageTextureTexel
// returns zero in the same case.
float2 imageTextureResolution(int texIdx, const HostTextureArgs* texArgs)
{
    const TextureBase* t = textureOf(texArgs, texIdx);
    if (t == nullptr)
        return make_float2(512.f, 512.f);
    return make_float2(float(t->getRes().x), float(t->getRes().y));
}

float4 imageTextureTexel(int texIdx, float4 uv, const ShaderInputs* si, const HostTextureArgs* texArgs)
{
    const TextureBase* t = textureOf(texArgs, texIdx);
    if (t == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    // The footprint is stored as half floats and widened here. It chooses the mip level, so it
    // must be read before the fetch.
    const float2 dx = make_float2(halfToFloat(si->m_rayDiffX[0]), halfToFloat(si->m_rayDiffX[1]));
    const float2 dy = make_float2(halfToFloat(si->m_rayDiffY[0]), halfToFloat(si->m_rayDiffY[1]));
    const float lod = t->computeLod(dx, dy);
    // The host texture's rows run the other way from the kernels' texture coordinate v.
    const float4 c = t->sampleLodFromBottom(uv.x, uv.y, lod);
    // texArgs needs no null test here: textureOf has returned a texture, which it does only with
    // valid arguments and a texture system.
    return applyTextureGamma(c, texArgs->textureSystem, texIdx);
}

// Returns 1 with all outputs written, or 0 with none of them touched when no shape was hit, so the
// caller must look at the result before reading them. turnedCentre is computed from *centre, which
// therefore has to be written first.
int hostShapeData(const ShaderInputs* si, int* shapeIdx, float4* colours, uint* groupId, float4* position,
                  float4* centre, float4* turnedCentre)
{
    const ShapeBase* shape = si->m_shape;
    if (shape == nullptr)
        return 0;
    *shapeIdx = shape->getShapeIdx();
    const float3& c = shape->getObjectColor();
    *colours = make_float4(c.x, c.y, c.z, 0.f);
    *groupId = shape->getObjectGroupId();
    *position = shape->getTranslation();
    *centre = shape->getDataCentre();
    *turnedCentre = shape->transformVector(*centre);
    return 1;
}

float4 hostShapeToLocal(const ShaderInputs* si, float4 v)
{
    return si->m_shape != nullptr ? si->m_shape->inverseTransformPoint(v) : v;
}

// Goes from the shape's outer space into its local space and from there out through the base
// shape's transform. A shape without a base shape leaves v as it is, just as having no shape does.
float4 hostShapeToParent(const ShaderInputs* si, float4 v)
{
    const ShapeBase* shape = si->m_shape;
    const ShapeBase* parent = shape != nullptr ? shape->getBaseShape() : nullptr;
    if (parent == nullptr)
        return v;
    return parent->transformPoint(shape->inverseTransformPoint(v));
}
}  // namespace shading
}  // namespace cl

namespace closure_detail
{
// The value without a density, for callers such as evaluateClosure when it is given no pdf
// pointer.
[[gnu::flatten]] __m128 execLobe(const ClosureParams& p, const float4& inVec, const float4& outVec)
{
    return sh::closureParamsExec(&p, inVec, outVec).m_quad;
}

namespace
{
// Both in one body, about the closure's unit normal n.
[[gnu::always_inline]] inline __m128 lobeWithPdfAbout(const ClosureParams& p, const float4& n, const float4& inVec,
                                                      const float4& outVec, float* pdf)
{
    // Density and value are worked out about the same n, so n must already have unit length;
    // neither call here normalizes it.
    const float lobePdf = sh::closureParamsGetPdfAbout(&p, n, inVec, outVec);
    const float4 v = sh::closureParamsExecAbout(&p, n, inVec, outVec);
    *pdf = lobePdf;
    return v.m_quad;
}

// About the closure's normal made unit once.
[[gnu::always_inline]] inline __m128 lobeWithPdf(const ClosureParams& p, const float4& inVec, const float4& outVec,
                                                 float* pdf)
{
    return lobeWithPdfAbout(p, normalize3(sh::getN(&p)), inVec, outVec, pdf);
}

// The dispatchers for a Lambert closure alone: with the kind known the other lobes drop out, and
// the small bodies keep their values in registers (the full dispatchers save and spill around
// every lobe's code).
[[gnu::flatten, gnu::noinline]] __m128 lambertLobeWithPdf(const ClosureParams& p, const float4& inVec,
                                                          const float4& outVec, float* pdf)
{
    // A promise to the compiler, not a check: calling this with another closure type is undefined
    // behaviour. execLobeWithPdf tests m_type first.
    if (p.m_type != BRDF_LAMBERT)
        __builtin_unreachable();
    return lobeWithPdf(p, inVec, outVec, pdf);
}

[[gnu::flatten, gnu::noinline]] __m128 anyLobeWithPdf(const ClosureParams& p, const float4& inVec,
                                                      const float4& outVec, float* pdf)
{
    return lobeWithPdf(p, inVec, outVec, pdf);
}
}  // namespace

__m128 execLobeWithPdf(const ClosureParams& p, const float4& inVec, const float4& outVec, float* pdf)
{
    // This test is what makes the promise in lambertLobeWithPdf true. Both branches run the same
    // lobeWithPdf, so they differ in the generated code and not in the method.
    if (p.m_type == BRDF_LAMBERT)
        return lambertLobeWithPdf(p, inVec, outVec, pdf);
    return anyLobeWithPdf(p, inVec, outVec, pdf);
}

namespace
{
// As lambertLobeWithPdf, for the sample.
[[gnu::flatten, gnu::noinline]] __m128 sampleLambertLobe(ClosureParams& p, const float4& inVec, float4* outVec,
                                                         float* pdf, RandomNumberGenBase* random, const float4& ng)
{
    // As for the value, the type must have been tested by the caller; sampleLobe does it.
    if (p.m_type != BRDF_LAMBERT)
        __builtin_unreachable();
    return sh::closureParamsSample(&p, inVec, outVec, pdf, random, ng).m_quad;
}

[[gnu::flatten, gnu::noinline]] __m128 sampleAnyLobe(ClosureParams& p, const float4& inVec, float4* outVec,
                                                     float* pdf, RandomNumberGenBase* random, const float4& ng)
{
    return sh::closureParamsSample(&p, inVec, outVec, pdf, random, ng).m_quad;
}
}  // namespace

// p is not const because sampling may change the closure (the Ward lobe can replace its normal),
// so values read from p beforehand may be stale afterwards.
__m128 sampleLobe(ClosureParams& p, const float4& inVec, float4* outVec, float* pdf, RandomNumberGenBase* random,
                  const float4& ng)
{
    if (p.m_type == BRDF_LAMBERT)
        return sampleLambertLobe(p, inVec, outVec, pdf, random, ng);
    return sampleAnyLobe(p, inVec, outVec, pdf, random, ng);
}

[[gnu::flatten]] __m128 lambertLobeWithPdfIn(const ClosureParams& p, const LambertFrame& f, const float4& inVec,
                                             const float4& outVec, float* pdf)
{
    // No dispatcher stands in front of this function. The caller vouches for the type by passing a
    // frame, which must come from lambertFrameOf on this same closure.
    if (p.m_type != BRDF_LAMBERT)
        __builtin_unreachable();
    return lobeWithPdfAbout(p, f.n, inVec, outVec, pdf);
}

// closureParamsSampleAbout's Lambert lobe (one two-number draw) lifted with the frame.
[[gnu::flatten]] __m128 sampleLambertLobeIn(const ClosureParams& p, const LambertFrame& f, float4* outVec, float* pdf,
                                            RandomNumberGenBase* random)
{
    const float4 ans = sh::getCoeff(&p);
    // Takes both numbers in one draw and lifts them to a cosine-weighted direction around f.n.
    // LambertSampled writes that direction and its density, and its result is scaled by the
    // closure's coefficient. random must not be null; sampleClosure returns before this point
    // without one.
    const float2 r = sh::getRandom2(random);
    return (ans * sh::LambertSampled(f.n, cl::getHemiSphericalCosWeightedFromSquareInFrame(f.t, f.b, f.n, r.x, r.y),
                                     outVec, pdf))
        .m_quad;
}
}  // namespace closure_detail

ClosureParams hostClosureEval(const uint4* program, u32 n, u32 rootIdx, const ShaderInputs& inputs,
                              const HostTextureArgs* textures, int rayDepth, float roughnessClamp,
                              float4* throughputMul)
{
    HalfRandom half;
    // half lives on this stack frame, which is enough because the pointer is used only during the
    // ClosureEval call below.
    RandomNumberGenBase* random = inputs.m_random ? inputs.m_random : &half;
    const HostTextureArgs none;
    float4 mul;
    // A null program counts as zero words whatever n says.
    const u32 words = program ? n : 0u;
    // At ray depth 0 the clamp is passed as 0, so a roughnessClamp of 0.2 takes effect from depth
    // 1. Null textures are replaced by the empty record, so the evaluator gets a valid pointer
    // either way.
    const ClosureParams p = sh::ClosureEval(program, words, rootIdx, &inputs, rayDepth > 0 ? roughnessClamp : 0.f,
                                            rayDepth, &mul, textures ? textures : &none, random);
    if (throughputMul)
        *throughputMul = mul;
    return p;
}

MaterialStackData makeMaterialStack()
{
    MaterialStackData s;
    // The ior slots are zeroed before the stack is cleared, so none of them is returned
    // uninitialised.
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
        s.m_materialIorStack[i] = 0.f;
    sh::clearMaterialStack(&s);
    return s;
}
}  // namespace Orvell
