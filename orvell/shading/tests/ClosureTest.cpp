// Exact cases of the Fresnel terms, the lobe helpers, the closure dispatchers, the CPU path
// tracer's closure entry points and the material stack (host build).
#include <orvell/ClKernels/host/ClHostShimMatrix.h>
#include <orvell/shading/Closure.h>

#include "LobeTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orvell;
using namespace lobetest;
namespace sh = Orvell::cl::shading;

namespace
{
// Most cases use this as both shading and geometric normal. It is the z axis, so the cosine of a
// direction against it is simply its z lane.
const float4 kUp = make_float4(0.f, 0.f, 1.f, 0.f);
const float kInvPi = 0.31830987f;

// Unit direction in the xz plane, theta radians from kUp towards +x. Incoming vectors point along
// the ray's travel, so -dirZ(t) comes down onto the surface from the viewer at dirZ(t), while a
// plain dirZ(t) as input travels along the normal, from inside. The mirror of -dirZ(0.5) is
// dirZ(-0.5).
float4 dirZ(float theta) { return make_float4(std::sin(theta), 0.f, std::cos(theta), 0.f); }

// Leaves m_random alone: a test that samples has to set it itself, since sampleClosure draws
// nothing without a source.
ShaderInputs inputsAt(const float4& inVec, const float4& outVec, const float4& ng = kUp)
{
    ShaderInputs si;
    si.m_n = kUp;
    si.m_ng = ng;
    si.m_inVec = inVec;
    si.m_outVec = outVec;
    si.setSide(true);
    return si;
}

// The address of a temporary record, for the calls that take records by address.
const ClosureParams* ptr(const ClosureParams& p) { return &p; }

// Compares w as well as x, y and z, so an expected vector needs the right w too. A NaN lane fails,
// and a tolerance of 0 asks for equal values.
void expectVec(const float4& a, const float4& b, float tol = 1e-5f)
{
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(a[i], b[i], tol) << "lane " << i;
}
}  // namespace

TEST(Fresnel, DielectricReflectance)
{
    // 7 is neither of the flag's two results, so reading 0 afterwards proves that the call wrote
    // it.
    uint tir = 7u;
    // Normal incidence: ((1.5 - 1) / (1.5 + 1))^2 = 0.2^2 = 0.04. The calls after it show that the
    // sign of the cosine does not change the reflectance.
    EXPECT_NEAR(sh::evalFresnelDielectric(1.f, 1.5f, &tir), 0.04f, 1e-6f);
    EXPECT_EQ(tir, 0u);
    EXPECT_NEAR(sh::evalFresnelDielectric(-1.f, 1.5f, &tir), 0.04f, 1e-6f);
    EXPECT_FLOAT_EQ(sh::evalFresnelDielectric(0.3f, 1.5f, &tir), sh::evalFresnelDielectric(-0.3f, 1.5f, &tir));
    // eta 0 switches Fresnel off and leaves the flag alone.
    tir = 7u;
    EXPECT_EQ(sh::evalFresnelDielectric(0.5f, 0.f, &tir), 1.f);
    EXPECT_EQ(tir, 7u);
    // From the denser side at grazing incidence: total internal reflection.
    EXPECT_EQ(sh::evalFresnelDielectric(0.1f, 1.f / 1.5f, &tir), 1.f);
    // With cosine 0.1 the squared sine is 0.99; times 1.5^2 it becomes about 2.23, above 1, so no
    // refracted direction exists.
    EXPECT_EQ(tir, 1u);
}

TEST(Fresnel, RefractionAndRefractedDirection)
{
    uint tir = 0u;
    float4 out;
    // Normal incidence with eta 1: everything passes, the direction is unchanged.
    EXPECT_NEAR(sh::fresnelRefraction(-kUp, kUp, 1.f, &out, &tir), 1.f, 1e-6f);
    EXPECT_EQ(tir, 0u);
    expectVec(out, -kUp);
    // From inside (the ray travels along the normal) beyond the critical angle: the mirror.
    const float4 in = normalize3(make_float4(0.9f, 0.f, 0.3f, 0.f));
    // The normalised x is about 0.949, and 1.5 * 0.949 = 1.42 exceeds 1. The transmitted share is
    // 0, and the direction handed back is the reflection, with only z flipped.
    EXPECT_EQ(sh::fresnelRefraction(in, kUp, 1.5f, &out, &tir), 0.f);
    EXPECT_EQ(tir, 1u);
    expectVec(out, make_float4(in.x, 0.f, -in.z, 0.f));
    // Snell: sin t = sin i / 1.5.
    const float4 in30 = -dirZ(0.5236f);
    EXPECT_GT(sh::fresnelRefraction(in30, kUp, 1.5f, &out, &tir), 0.9f);
    // The four factors of -1 cancel and the last factor takes the sign of in30.x, which is -0.5.
    // The expected x is therefore -0.5 / 1.5, about -0.333.
    EXPECT_NEAR(out.x, 0.5f / 1.5f * -1.f * -1.f * -1.f * -1.f * (in30.x < 0 ? -1.f : 1.f), 1e-5f);

    uint inside = 9u;
    // An ior of 0 means no bending: the incoming direction is returned as it is. The 9 in inside
    // shows that the flag is written on this path too.
    const float4 d = sh::fresnelDielectric(0.f, kUp, in30, &inside, &tir);
    expectVec(d, in30);
    EXPECT_EQ(inside, 0u);
    const float4 fromInside = sh::fresnelDielectric(1.5f, kUp, dirZ(0.3f), &inside, &tir);
    EXPECT_EQ(inside, 1u);
    EXPECT_EQ(tir, 0u);
    // Leaving the denser side multiplies the sine by the ior: 1.5 * sin(0.3) = 0.443, still below
    // 1. At 1.2 radians the product is about 1.4, which is why the next call reports total
    // internal reflection.
    EXPECT_NEAR(fromInside.x, 1.5f * std::sin(0.3f), 1e-5f);
    sh::fresnelDielectric(1.5f, kUp, dirZ(1.2f), &inside, &tir);
    EXPECT_EQ(tir, 1u);
}

TEST(Fresnel, SchlickAndConductor)
{
    EXPECT_NEAR(sh::fresnelSchlick(1.5f, 1.f), 0.04f, 1e-6f);
    // Equal media reflect nothing, and an ior below 1 is cut to the same 0 instead of following
    // the formula, which would give a positive value for 0.7.
    EXPECT_EQ(sh::fresnelSchlick(1.f, 0.2f), 0.f);
    EXPECT_EQ(sh::fresnelSchlick(0.7f, 0.2f), 0.f);
    EXPECT_NEAR(sh::fresnelReflectanceSchlick(0.5f, 0.f), 1.f, 1e-6f);
    const float4 eta = make_float4(0.2f, 1.1f, 2.5f, 1.f);
    const float4 k = make_float4(3.f, 2.f, 0.5f, 0.f);
    // At cosine 1 the formula reduces to ((eta - 1)^2 + k^2) / ((eta + 1)^2 + k^2) per lane. Lane
    // x gives 9.64 / 10.44 = 0.923; lane w has eta 1 and k 0, so it gives 0.
    const float4 f = sh::ComputeFresnelConductor(1.f, eta, k);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(f[i], ((eta[i] - 1) * (eta[i] - 1) + k[i] * k[i]) / ((eta[i] + 1) * (eta[i] + 1) + k[i] * k[i]), 1e-6f);
    // At grazing incidence the result is 1 in each lane, even in w, which reflects nothing head
    // on.
    expectVec(sh::ComputeFresnelConductor(0.f, eta, k), float4(1.f));
}

TEST(MicrofacetHelpers, CapsFloorsAndFrames)
{
    // The peak value is capped at 1000000 for the three distribution numbers. Both pointers are
    // null, so this path has to return without reading through them.
    for (int dist = 0; dist < 3; dist++)
        EXPECT_EQ(sh::evaluateD1(dist, nullptr, nullptr, 0.f, 1.f, 1.f, kUp, kUp), 1000000.f) << dist;

    // The width passed next is tiny enough for the normal to come back unperturbed. The draw count
    // must stay 0, because a wasted draw would shift the random numbers of whatever samples next.
    ListRandom none({0.3f, 0.6f});
    expectVec(sh::calcMicrofacetNormal(0, 0.5e-4f, kUp, -kUp, &none), kUp);
    EXPECT_EQ(none.draws(), 0u);

    float4 a;
    float4 b;
    // Rotation 0 keeps the given tangent as a, and b completes the frame as n x a. A quarter turn
    // then takes a from +x to -y and b from +y to +x, which is clockwise seen from above the
    // surface.
    sh::getBasis1(kUp, make_float4(1.f, 0.f, 0.f, 0.f), &a, &b, 0.f);
    expectVec(a, make_float4(1.f, 0.f, 0.f, 0.f));
    expectVec(b, make_float4(0.f, 1.f, 0.f, 0.f));
    sh::getBasis1(kUp, make_float4(1.f, 0.f, 0.f, 0.f), &a, &b, 3.14159265f / 2.f);
    expectVec(a, make_float4(0.f, -1.f, 0.f, 0.f));
    expectVec(b, make_float4(1.f, 0.f, 0.f, 0.f));

    // The vector is in the local frame, where z is along the normal. With z = -0.8 it lies below
    // the surface, so the distribution is 0; a view straight along the normal has no masking, so
    // lambda is 0.
    EXPECT_EQ(sh::evalD(0.3f, 0.3f, make_float4(0.f, 0.6f, -0.8f, 0.f)), 0.f);
    EXPECT_EQ(sh::evalLambda(0.3f, 0.2f, kUp), 0.f);

    float ax;
    float ay;
    // Without anisotropy both widths are the roughness squared, 0.25. At full anisotropy they are
    // divided and multiplied by sqrt(0.1) = 0.316, giving about 0.79 and 0.079 with an unchanged
    // product. A roughness of 0 stops at the floor of 0.002, which keeps later divisions by the
    // widths finite.
    sh::anisoWidths(0.5f, 0.f, &ax, &ay);
    EXPECT_FLOAT_EQ(ax, 0.25f);
    EXPECT_FLOAT_EQ(ay, 0.25f);
    sh::anisoWidths(0.5f, 1.f, &ax, &ay);
    EXPECT_NEAR(ax, 0.25f / std::sqrt(0.1f), 1e-5f);
    EXPECT_NEAR(ay, 0.25f * std::sqrt(0.1f), 1e-5f);
    sh::anisoWidths(0.f, 0.5f, &ax, &ay);
    EXPECT_EQ(ax, 0.002f);
    EXPECT_EQ(ay, 0.002f);
}

TEST(Lobes, SingularSamplersAndEdgeValues)
{
    float4 out;
    // A density is not negative, so -1 marks an output that a sampler failed to write.
    float pdf = -1.f;
    // Oren-Nayar with roughness 0 is Lambert in every lane.
    expectVec(sh::OrenNayarEvaluate(0.f, kUp, -dirZ(0.4f), dirZ(-0.9f), make_float4(0.2f, 0.5f, 0.9f, 1.f)),
              float4(kInvPi), 1e-6f);
    // Mirror: 1/cos with density 1.
    const float4 v = sh::ReflectionSample(kUp, kUp, -dirZ(0.5f), &out, &pdf);
    EXPECT_EQ(pdf, 1.f);
    expectVec(out, dirZ(-0.5f));
    // 1 / cos(0.5) is about 1.14. Multiplied by the cosine at the surface it becomes 1, so the
    // mirror passes on the full light.
    EXPECT_NEAR(v.x, 1.f / std::cos(0.5f), 1e-5f);
    // The mirror falls below ng and the viewer is below it too: the incoming direction comes back.
    const float4 ng = normalize3(make_float4(-0.1f, 0.f, -1.f, 0.f));
    // Before normalising, the mirror direction is (0.5, 0, 0.1), whose dot product with ng is
    // -0.05 - 0.1 = -0.15. The viewer, (-0.5, 0, 0.1), gives 0.05 - 0.1 = -0.05, so both are below
    // ng.
    const float4 in = normalize3(make_float4(0.5f, 0.f, -0.1f, 0.f));
    sh::ReflectionSample(kUp, ng, in, &out, &pdf);
    EXPECT_EQ(pdf, 1.f);
    expectVec(out, in);
    // Specular refraction with ior 0 goes straight through; w is 0.
    const float4 r = sh::RefractionSample(0.f, kUp, -dirZ(0.5f), &out, &pdf);
    EXPECT_EQ(pdf, 1.f);
    expectVec(out, -dirZ(0.5f));
    EXPECT_NEAR(r.x, 1.f / std::cos(0.5f), 1e-5f);
    EXPECT_EQ(r.w, 0.f);
    // Total internal reflection: nothing.
    const float4 t = sh::RefractionSample(1.5f, kUp, dirZ(1.2f), &out, &pdf);
    EXPECT_EQ(pdf, 0.f);
    expectVec(t, float4(0.f));
    // Straight transmission in the tangent plane gives 0, not infinity.
    const float4 tp = sh::TransparentSample(kUp, make_float4(1.f, 0.f, 0.f, 0.f), &out, &pdf);
    expectVec(tp, float4(0.f));
    // The density stays 1 although the value is 0, so a caller cannot tell from the density alone
    // that nothing passes.
    EXPECT_EQ(pdf, 1.f);
}

TEST(Lobes, WardZeroTangentAndGeometricFallback)
{
    const float4 in = -dirZ(0.4f);
    // A zero tangent has no direction to build a frame from. Value, density and, further down, the
    // sampler all answer 0 rather than NaN.
    EXPECT_EQ(sh::WardEvaluate(float4(0.f), 0.2f, 0.3f, 0.f, kUp, in, dirZ(-0.3f)), 0.f);
    EXPECT_EQ(sh::WardGetPdf(float4(0.f), 0.2f, 0.3f, 0.f, kUp, in, dirZ(-0.3f)), 0.f);
    ClosureParams p = ward(kUp, float4(0.f), 0.2f, 0.3f, 0.f);
    float4 out;
    float pdf = -1.f;
    PcgRandom rnd(3);
    expectVec(sh::closureParamsSample(&p, in, &out, &pdf, &rnd, kUp), float4(0.f));
    EXPECT_EQ(pdf, 0.f);

    // A shading normal tilted away from the geometric one: samples that fall below the
    // geometric surface are drawn about ng, and the closure takes ng as its normal.
    const float4 n = normalize3(make_float4(1.f, 0.f, 0.4f, 0.f));
    int replaced = 0;
    for (int i = 0; i < 200; i++)
    {
        // The closure is built anew in each round because sampling may overwrite its normal with
        // ng. A reused one would keep ng and count as replaced from then on.
        ClosureParams q = ward(n, make_float4(0.f, 1.f, 0.f, 0.f), 0.3f, 0.3f, 0.f);
        sh::closureParamsSample(&q, -dirZ(-0.3f), &out, &pdf, &rnd, kUp);
        // The tilted normal has a dot product of about 0.37 with kUp, so a value above 0.999 can
        // only mean that the sampler replaced it.
        if (dot3F4(sh::getN(&q), kUp) > 0.999f)
        {
            replaced++;
            EXPECT_GE(dot3F4(out, kUp), 0.f);
        }
    }
    // Without this count, a run in which the fallback never happened would pass with nothing
    // checked.
    EXPECT_GT(replaced, 0);
}

TEST(ClosureDispatch, ValuesDensitiesAndFallbacks)
{
    const float4 in = -dirZ(0.3f);
    const float4 out = dirZ(-0.6f);
    // ptr takes the address of a temporary, which lives until the end of the full expression. The
    // pointer must be used inside the same call and not stored.
    expectVec(sh::closureParamsExec(ptr(closure(BRDF_LAMBERT, kUp)), in, out),
              make_float4(kInvPi, kInvPi, kInvPi, 0.f), 1e-7f);
    // Perfect lobes have no finite value for a given pair of directions, so evaluation yields 0
    // for them. The numbers 99 and -3 check that a type without a case also ends in 0.
    for (int type : {int(BRDF_REFLECT), int(BRDF_REFRACT), int(BRDF_TRANSPARENT), int(BRDF_DEFAULT), int(BRDF_VOLUME), 99, -3})
        expectVec(sh::closureParamsExec(ptr(closure(type, kUp)), in, out), float4(0.f));
    const float4 w = make_float4(2.f, 3.f, 4.f, 0.f);
    expectVec(sh::closureParamsExec(ptr(closure(BRDF_EMISSIVE, kUp, w)), in, out), w);

    EXPECT_EQ(sh::closureParamsGetPdf(ptr(closure(BRDF_EMISSIVE, kUp)), in, out), 1.f);
    EXPECT_EQ(sh::closureParamsGetPdf(ptr(closure(BRDF_REFLECT, kUp)), in, out), 0.f);
    EXPECT_NEAR(sh::closureParamsGetPdf(ptr(closure(BRDF_LAMBERT, kUp)), in, kUp), kInvPi, 1e-7f);

    PcgRandom rnd(11);
    // The sevens show that passthrough does not write a direction. It returns its weight with
    // density 0, so dir must not be used after it.
    float4 dir = make_float4(7.f, 7.f, 7.f, 7.f);
    float pdf = -1.f;
    ClosureParams pass = closure(BRDF_PASSTHROUGH, kUp, w);
    expectVec(sh::closureParamsSample(&pass, in, &dir, &pdf, &rnd, kUp), w);
    EXPECT_EQ(pdf, 0.f);
    expectVec(dir, make_float4(7.f, 7.f, 7.f, 7.f));
    for (int i = 0; i < 50; i++)
    {
        ClosureParams lr = closure(BRDF_LAMBERT_REFRACTION, kUp);
        sh::closureParamsSample(&lr, in, &dir, &pdf, &rnd, kUp);
        EXPECT_LT(dir.z, 0.f);
        // An emissive closure samples Lambert about its normal; below ng it gives nothing.
        ClosureParams em = closure(BRDF_EMISSIVE, kUp, w);
        // With ng turned to -kUp, a sample drawn about kUp lies below the geometric surface. The
        // value becomes 0 while the density stays positive, unlike the passthrough case above.
        const float4 v = sh::closureParamsSample(&em, in, &dir, &pdf, &rnd, -kUp);
        expectVec(v, float4(0.f));
        EXPECT_GT(pdf, 0.f);
    }
}

TEST(ClosureEntryPoints, UnselectedClosureGivesZeroNotNan)
{
    ClosureParams none = closure(BRDF_DEFAULT, kUp);
    // Here m_pdf is the probability with which the closure was selected. Evaluation divides by it,
    // so without a special case 0 would turn the zero lobe into 0 / 0.
    none.m_pdf = 0.f;
    ShaderInputs si = inputsAt(-dirZ(0.3f), dirZ(-0.5f));
    float pdf = -1.f;
    expectVec(evaluateClosure(none, si, &pdf), float4(0.f));
    EXPECT_EQ(pdf, 0.f);
    ClosureParams lambert = closure(BRDF_LAMBERT, kUp);
    lambert.m_pdf = 0.f;
    expectVec(hostClosureParamsExec(lambert, si.m_inVec, si.m_outVec), float4(0.f));

    PcgRandom rnd(1);
    si.m_random = &rnd;
    float4 dir;
    int type = -1;
    expectVec(sampleClosure(lambert, si, &dir, &pdf, &type), float4(0.f));
    EXPECT_EQ(pdf, 0.f);
    EXPECT_EQ(type, BRDF_LAMBERT);
    // Without a random source nothing is drawn.
    si.m_random = nullptr;
    // Puts the selection probability back to 1, so that the missing random source is the sole
    // reason for the zero result.
    lambert.m_pdf = 1.f;
    expectVec(sampleClosure(lambert, si, &dir, &pdf, &type), float4(0.f));
    EXPECT_EQ(pdf, 0.f);
}

TEST(ClosureEntryPoints, EvaluateDividesBySelectionAndFillsOutputs)
{
    ClosureParams p = microfacet(BRDF_MICROFACET, kUp, 0.4f);
    // A selection probability of 0.5 doubles the returned value and halves the density.
    // transmission starts as true, the opposite of what a reflecting lobe must report.
    p.m_pdf = 0.5f;
    ShaderInputs si = inputsAt(-dirZ(0.3f), dirZ(-0.5f));
    float pdf = -1.f;
    float4 n;
    int type = -1;
    bool transmission = true;
    const float4 v = evaluateClosure(p, si, &pdf, &n, &type, &transmission);
    const float4 lobe = sh::closureParamsExec(&p, si.m_inVec, si.m_outVec);
    expectVec(v, lobe / float4(0.5f));
    EXPECT_FLOAT_EQ(pdf, sh::closureParamsGetPdf(&p, si.m_inVec, si.m_outVec) * 0.5f);
    expectVec(n, kUp);
    EXPECT_EQ(type, BRDF_MICROFACET);
    EXPECT_FALSE(transmission);
    // The outputs are optional: leaving them out must not alter the value. Passing null for single
    // ones works too, as the glass call shows.
    expectVec(evaluateClosure(p, si), v);
    ClosureParams glass = microfacet(BRDF_MICROFACET_REFRACTION, kUp, 0.4f);
    evaluateClosure(glass, si, nullptr, nullptr, nullptr, &transmission);
    EXPECT_TRUE(transmission);
}

TEST(ClosureEntryPoints, SampleRefusesReflectionsOnTheViewersSide)
{
    PcgRandom rnd(5);
    ShaderInputs si = inputsAt(-dirZ(0.3f), float4(0.f));
    si.m_random = &rnd;
    float4 dir;
    float pdf = 0.f;
    int type = 0;
    // A diffuse closure whose normal faces away from the geometric normal scatters to the
    // viewer's side of the geometry... below it: refused.
    for (int i = 0; i < 20; i++)
    {
        // Samples about -kUp have negative z and so fall below ng. sampleClosure clears both value
        // and density here, since the type is not a transmitting one.
        ClosureParams flipped = closure(BRDF_LAMBERT, -kUp);
        expectVec(sampleClosure(flipped, si, &dir, &pdf, &type), float4(0.f));
        EXPECT_EQ(pdf, 0.f);
        // A transmitting closure keeps such a sample.
        ClosureParams through = closure(BRDF_LAMBERT_REFRACTION, kUp);
        const float4 v = sampleClosure(through, si, &dir, &pdf, &type);
        EXPECT_LT(dir.z, 0.f);
        EXPECT_GT(pdf, 0.f);
        EXPECT_NEAR(v.x, kInvPi, 1e-6f);
        // An ordinary reflection is kept, with the selection probability in its density.
        ClosureParams lambert = closure(BRDF_LAMBERT, kUp);
        lambert.m_pdf = 0.25f;
        sampleClosure(lambert, si, &dir, &pdf, &type);
        EXPECT_GT(dir.z, 0.f);
        // The density is cosine / pi times the selection probability. For dir.z = 0.8 that is 0.8
        // * 0.318 * 0.25 = 0.064.
        EXPECT_NEAR(pdf, dir.z * kInvPi * 0.25f, 1e-6f);
    }
}

// A Lambert closure's frame worked out beforehand (lambertFrameOf) changes no bit of its samples,
// values and densities; other closures and the zero normal get none.
TEST(ClosureEntryPoints, LambertFrameKeepsTheNumbers)
{
    // Covers axis normals of both signs, oblique ones, one with an x of just 0.00005, and one
    // about 1.16 long. The last is left unnormalised on purpose of the comparison: the frame has
    // to give the same bits for it as well.
    const float4 normals[] = {kUp, -kUp, make_float4(0.f, 1.f, 0.f, 0.f), make_float4(1.f, 0.f, 0.f, 0.f),
                              normalize3(make_float4(0.3f, -0.5f, 0.8f, 0.f)),
                              normalize3(make_float4(0.00005f, 0.6f, 0.8f, 0.f)),
                              make_float4(0.2f, 0.3f, 1.1f, 0.f)};
    for (const float4& n : normals)
    {
        ClosureParams p = closure(BRDF_LAMBERT, n, make_float4(0.7f, 0.5f, 0.3f, 0.f));
        p.m_pdf = 0.5f;
        LambertFrame frame;
        // ASSERT stops the test here, because the comparisons below would otherwise read a frame
        // that was not filled.
        ASSERT_TRUE(lambertFrameOf(p, &frame));
        ShaderInputs si = inputsAt(-normalize3(n + dirZ(0.4f)), float4(0.f), normalize3(n));
        // Equal seeds give both paths the same draws. They also have to consume equally many, or
        // the sequences would drift apart and later rounds would differ.
        PcgRandom a(11), b(11);
        for (int i = 0; i < 64; i++)
        {
            float4 dirA, dirB;
            // The starting values differ between the two paths, so an output that neither call
            // writes cannot pass as equal.
            float pdfA = -1.f, pdfB = -2.f;
            int typeA = -1, typeB = -2;
            si.m_random = &a;
            const float4 vA = sampleClosure(p, si, &dirA, &pdfA, &typeA);
            si.m_random = &b;
            const float4 vB = sampleClosure(p, si, &dirB, &pdfB, &typeB, nullptr, &frame);
            for (int k = 0; k < 4; k++)
            {
                EXPECT_EQ(vA[k], vB[k]);
                EXPECT_EQ(dirA[k], dirB[k]);
            }
            EXPECT_EQ(pdfA, pdfB);
            EXPECT_EQ(typeA, typeB);

            si.m_outVec = dirA;
            float ePdfA = -1.f, ePdfB = -2.f;
            const float4 eA = evaluateClosure(p, si, &ePdfA);
            const float4 eB = evaluateClosure(p, si, &ePdfB, nullptr, nullptr, nullptr, &frame);
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(eA[k], eB[k]);
            EXPECT_EQ(ePdfA, ePdfB);
        }
    }
    LambertFrame untouched;
    // The nines reveal a write: when lambertFrameOf returns false it must leave the record as it
    // was.
    untouched.n = make_float4(9.f, 9.f, 9.f, 9.f);
    EXPECT_FALSE(lambertFrameOf(closure(BRDF_LAMBERT_REFRACTION, kUp), &untouched));
    EXPECT_FALSE(lambertFrameOf(microfacet(BRDF_MICROFACET, kUp, 0.4f), &untouched));
    EXPECT_FALSE(lambertFrameOf(closure(BRDF_LAMBERT, float4(0.f)), &untouched));
    EXPECT_EQ(untouched.n.x, 9.f);
}

TEST(MaterialStack, RelativeIor)
{
    ShaderInputs si;
    si.m_ignoringIor = 1;
    // Ignored or equal media give 1.00001 and not exactly 1. With the inverted normal the ratio
    // turns over, to 1 / 1.5 = 0.667.
    EXPECT_FLOAT_EQ(sh::calcRelativeIor(&si, 1.5f), 1.00001f);
    si.m_ignoringIor = 0;
    si.m_outsideIor = 1.5f;
    EXPECT_FLOAT_EQ(sh::calcRelativeIor(&si, 1.5f), 1.00001f);
    si.m_outsideIor = 1.f;
    si.m_normalIsInverted = 1;
    EXPECT_NEAR(sh::calcRelativeIor(&si, 1.5f), 0.666667f, 1e-6f);
}

TEST(MaterialStack, PushPopAndFullStack)
{
    MaterialStackData s = makeMaterialStack();
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
        EXPECT_EQ(s.m_materialIdxStack[i], MATERIAL_NULL_INDEX);
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
        EXPECT_EQ(sh::addToMaterialStack(i, 1.1f + 0.1f * i, &s), i);
    const MaterialStackData full = s;
    // A full stack reports its size, one past the last slot, and drops the entry. The removal
    // after it names index 0, which is present, but an ior that is not, and must change nothing
    // either.
    EXPECT_EQ(sh::addToMaterialStack(42, 2.f, &s), MATERIAL_STACK_SIZE);
    EXPECT_EQ(std::memcmp(&s, &full, sizeof(s)), 0);
    sh::removeFromMaterialStack(0, 3.f, &s);
    EXPECT_EQ(std::memcmp(&s, &full, sizeof(s)), 0);

    MaterialStackData t = makeMaterialStack();
    sh::addToMaterialStack(1, 1.5f, &t);
    sh::addToMaterialStack(2, 1.33f, &t);
    sh::addToMaterialStack(3, 1.5f, &t);
    // Removal matches by ior, not by material index. The call names index 3, yet slot 0 (index 1,
    // ior 1.5) goes first, and the entries above move down to leave 2 and 3. Vacated slots return
    // to the null index and ior 0.
    sh::removeFromMaterialStack(3, 1.5f, &t);
    EXPECT_EQ(t.m_materialIdxStack[0], 2);
    EXPECT_EQ(t.m_materialIdxStack[1], 3);
    EXPECT_FLOAT_EQ(t.m_materialIorStack[1], 1.5f);
    EXPECT_EQ(t.m_materialIdxStack[2], MATERIAL_NULL_INDEX);
    EXPECT_EQ(t.m_materialIdxStack[7], MATERIAL_NULL_INDEX);
    EXPECT_EQ(t.m_materialIorStack[7], 0.f);
}

TEST(MaterialStack, ShadingPointState)
{
    struct Case
    {
        std::vector<float> stack;
        float ior;
        float cosTheta;  // -dot(ng, inVec)
        int entering, ignoring, inverted;
        float outside;
    };
    // In these rows entering is 1 when the ior is not yet on the stack. The normal counts as
    // inverted when the viewer's side disagrees with that: an empty stack seen from behind still
    // enters, and a stack already holding 1.5 seen from the front leaves. Entering on top of
    // {1.33, 1.5} takes the topmost ior, 1.5, as the outside.
    const Case cases[] = {
        {{}, 1.5f, 0.5f, 1, 0, 0, 1.f},
        {{1.5f}, 1.5f, -0.5f, 0, 0, 0, 1.f},
        {{1.33f, 1.5f}, 1.33f, -0.5f, 0, 1, 0, 1.33f},
        {{1.33f, 1.5f}, 1.2f, 0.5f, 1, 0, 0, 1.5f},
        {{}, 1.5f, -0.5f, 1, 0, 1, 1.f},
        {{1.5f}, 1.5f, 0.5f, 0, 0, 1, 1.f},
    };
    for (const Case& c : cases)
    {
        MaterialStackData s = makeMaterialStack();
        for (float ior : c.stack)
            sh::addToMaterialStack(0, ior, &s);
        ShaderInputs si;
        si.m_ng = kUp;
        si.m_inVec = make_float4(0.f, 0.f, -c.cosTheta, 0.f);
        updateInputInfoWithMaterialStack(s, 0, c.ior, si);
        EXPECT_EQ(si.m_isEntering, c.entering) << c.ior;
        EXPECT_EQ(si.m_ignoringIor, c.ignoring) << c.ior;
        EXPECT_EQ(si.m_normalIsInverted, c.inverted) << c.ior << " " << c.cosTheta;
        EXPECT_FLOAT_EQ(si.m_outsideIor, c.outside) << c.ior;
    }
}

TEST(MaterialStack, UpdateMaterialData)
{
    MaterialStackData s = makeMaterialStack();
    ShaderInputs si;
    ClosureParams lambert = closure(BRDF_LAMBERT, kUp);
    const ClosureParams before = lambert;
    updateMaterialData(si, 3, 1.5f, lambert, s);
    EXPECT_EQ(std::memcmp(&lambert, &before, sizeof(lambert)), 0);
    EXPECT_EQ(s.m_materialIdxStack[0], MATERIAL_NULL_INDEX);

    ClosureParams glass = closure(BRDF_REFRACT, kUp);
    // The 9 must be replaced by the relative ior, here 1.5 against the default outside. A
    // refracting closure also moves the stack, pushing on entry and popping once m_isEntering is
    // 0, whereas the Lambert closure above touches neither.
    glass.m_params.m_refraction.m_ior = 9.f;
    updateMaterialData(si, 3, 1.5f, glass, s);
    EXPECT_FLOAT_EQ(glass.m_params.m_refraction.m_ior, 1.5f);
    EXPECT_EQ(s.m_materialIdxStack[0], 3);
    si.m_isEntering = 0;
    updateMaterialData(si, 3, 1.5f, glass, s);
    EXPECT_EQ(s.m_materialIdxStack[0], MATERIAL_NULL_INDEX);
}

TEST(HostMatrices, SetTransposeAndMultiply)
{
    const Matrix3x3 m = cl::mtSet(make_float4(1.f, 2.f, 3.f, 9.f), make_float4(4.f, 5.f, 6.f, 9.f),
                                  make_float4(7.f, 8.f, 10.f, 9.f));
    EXPECT_EQ(m.m_row[1].w, 9.f);
    const Matrix3x3 t = cl::mtTranspose(m);
    expectVec(t.m_row[0], make_float4(1.f, 4.f, 7.f, 0.f), 0.f);
    expectVec(t.m_row[2], make_float4(3.f, 6.f, 10.f, 0.f), 0.f);
    // Row by row: 1 - 2 + 6 = 5, 4 - 5 + 12 = 11, 7 - 8 + 20 = 19. Multiplying by the transpose
    // would give 11 in x. The 100 and the nines in w must not leak into the result.
    expectVec(cl::mtMul1(m, make_float4(1.f, -1.f, 2.f, 100.f)), make_float4(5.f, 11.f, 19.f, 0.f), 0.f);
}
