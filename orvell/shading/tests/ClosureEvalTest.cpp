// The material program evaluator on the host: closure nodes and their defaults, the closure
// combinations, the perfect-lobe rules, volumes, bump passes, value nodes, and the checks that
// end a malformed run without a lobe.
#include <orvell/shading/Closure.h>

#include "LobeTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orvell;
using namespace lobetest;
namespace sh = Orvell::cl::shading;

namespace
{
constexpr u32 kNoNode = 0xFFFFFFFFu;
constexpr u32 kConnected = 0u;

uint4 word(u32 type, u32 y = kNoNode, u32 z = kNoNode, u32 w = kNoNode) { return uint4{type, y, z, w}; }

u32 bits(float f)
{
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A constant node pushing v (two words).
void constant(std::vector<uint4>& p, const float4& v)
{
    p.push_back(word(NODE_CONSTANT_TEXTURE, bits(v.x), bits(v.y), bits(v.z)));
    p.push_back(word(0, bits(v.w), kNoNode, kNoNode));
}

ShaderInputs frontInputs()
{
    ShaderInputs si;
    si.m_p = make_float4(1.f, 2.f, 3.f, 1.f);
    si.m_n = make_float4(0.f, 0.f, 1.f, 0.f);
    si.m_ng = make_float4(0.f, 0.f, 1.f, 0.f);
    si.m_inVec = normalize3(make_float4(0.3f, 0.f, -1.f, 0.f));
    si.m_dpdu = make_float4(2.f, 0.f, 0.f, 0.f);
    si.m_dpdv = make_float4(0.f, 3.f, 0.f, 0.f);
    si.m_uv = float3{0.25f, 0.75f, 0.f};
    si.m_uv1 = float3{0.5f, 0.5f, 0.f};
    si.m_faceIdx = 0;
    si.setSide(true);
    return si;
}

ClosureParams run(const std::vector<uint4>& p, const ShaderInputs& si, RandomNumberGenBase* rnd = nullptr,
                  float clamp = 0.f, int depth = 1, float4* mul = nullptr)
{
    ShaderInputs in = si;
    in.m_random = rnd;
    float4 m;
    const ClosureParams c = hostClosureEval(p.data(), u32(p.size()), 0u, in, nullptr, depth, clamp, mul ? mul : &m);
    return c;
}

void expectNoLobe(const ClosureParams& c)
{
    EXPECT_EQ(c.m_type, BRDF_DEFAULT);
    EXPECT_EQ(c.m_pdf, 0.f);
    EXPECT_EQ(c.m_coeffx, 0.f);
}
}  // namespace

TEST(ClosureEval, UnconnectedDiffuseUsesItsDefaults)
{
    const std::vector<uint4> p = {word(NODE_CLOSURE_DIFFUSE)};
    ShaderInputs si = frontInputs();
    ClosureParams c = run(p, si);
    EXPECT_EQ(c.m_type, BRDF_LAMBERT);
    EXPECT_EQ(c.m_pdf, 1.f);
    EXPECT_EQ(c.m_coeffx, 1.f);
    EXPECT_EQ(c.m_coeffz, 1.f);
    EXPECT_EQ(c.m_nz, 1.f);
    EXPECT_EQ(c.m_params.m_diffuse.m_roughness, 0.f);
    si.setSide(false);
    c = run(p, si);
    EXPECT_EQ(c.m_nz, -1.f);
    // A degenerate shading normal gives no lobe.
    si.m_n = make_float4(0.f, 0.f, 0.1f, 0.f);
    expectNoLobe(run(p, si));
}

TEST(ClosureEval, AddNodesHalveTheSelectionProbability)
{
    // word 0: ADD -> 1 or 2; 1: diffuse; 2: ADD -> 3 or 4; 3: Oren-Nayar; 4: transparent.
    const std::vector<uint4> p = {word(NODE_ADD_CLOSURE, 1, 2), word(NODE_CLOSURE_DIFFUSE),
                                  word(NODE_ADD_CLOSURE, 3, 4), word(NODE_CLOSURE_DIFFUSE_OREN_NAYAR),
                                  word(NODE_CLOSURE_TRANSPARENT)};
    PcgRandom rnd(9);
    int counts[32] = {};
    for (int i = 0; i < 4000; i++)
    {
        const ClosureParams c = run(p, frontInputs(), &rnd);
        counts[c.m_type]++;
        EXPECT_EQ(c.m_pdf, c.m_type == BRDF_LAMBERT ? 0.5f : 0.25f);
    }
    EXPECT_NEAR(counts[BRDF_LAMBERT], 2000, 150);
    EXPECT_NEAR(counts[BRDF_DIFFUSE_ORENNAYAR], 1000, 120);
    EXPECT_NEAR(counts[BRDF_TRANSPARENT], 1000, 120);
}

TEST(ClosureEval, BlendChoosesByWeightAndAttenuates)
{
    auto program = [](float weight, float thickness) {
        std::vector<uint4> p;
        constant(p, make_float4(weight, 0.f, 0.f, 0.f));                 // 0, 1: weight
        constant(p, make_float4(0.5f, 1.f, 2.f, 0.f));                    // 2, 3: colour
        constant(p, make_float4(thickness, 0.f, 0.f, 0.f));              // 4, 5: thickness
        p.push_back(word(NODE_BLEND_CLOSURE, kConnected, 8, 9));          // 6
        p.push_back(word(0, kConnected, kConnected, kNoNode));              // 7
        p.push_back(word(NODE_CLOSURE_TRANSPARENT));                      // 8: A.z branch
        p.push_back(word(NODE_CLOSURE_DIFFUSE));                          // 9: A.w branch
        return p;
    };
    PcgRandom rnd(4);
    ShaderInputs si = frontInputs();
    float4 mul;
    ClosureParams c = run(program(1.f, 2.f), si, &rnd, 0.f, 1, &mul);
    EXPECT_EQ(c.m_type, BRDF_LAMBERT);
    EXPECT_EQ(c.m_pdf, 1.f);
    EXPECT_EQ(mul.x, 1.f);
    c = run(program(0.f, 2.f), si, &rnd, 0.f, 1, &mul);
    EXPECT_EQ(c.m_type, BRDF_TRANSPARENT);
    const float cosv = dot3F4(si.m_n, -si.m_inVec);
    EXPECT_NEAR(mul.x, std::exp(-0.5f * 2.f / cosv), 1e-6f);
    EXPECT_NEAR(mul.z, std::exp(-2.f * 2.f / cosv), 1e-6f);
    // At grazing view the thickness is used as it is.
    si.m_inVec = make_float4(1.f, 0.f, 0.f, 0.f);
    run(program(0.f, 2.f), si, &rnd, 0.f, 1, &mul);
    EXPECT_NEAR(mul.y, std::exp(-1.f * 2.f), 1e-6f);
}

TEST(ClosureEval, EmissionFromBehindUnlessChosenBySide)
{
    ShaderInputs si = frontInputs();
    si.m_inVec = -si.m_inVec;  // from behind the geometry
    std::vector<uint4> p = {word(NODE_CLOSURE_EMISSIVE)};
    ClosureParams c = run(p, si);
    EXPECT_EQ(c.m_type, BRDF_EMISSIVE);
    EXPECT_EQ(c.m_coeffx, 0.f);
    p = {word(NODE_SELECT_SIDE_CLOSURE, 1, 2), word(NODE_CLOSURE_DIFFUSE), word(NODE_CLOSURE_EMISSIVE)};
    c = run(p, si);
    EXPECT_EQ(c.m_type, BRDF_EMISSIVE);
    EXPECT_EQ(c.m_coeffx, 1.f);
    EXPECT_EQ(run(p, frontInputs()).m_type, BRDF_LAMBERT);
}

TEST(ClosureEval, PerfectLobesAndRoughnessClamp)
{
    struct Case
    {
        u32 node;
        float ior, roughness, clamp;
        int depth;
        int type;
        float storedRoughness;
    };
    const Case cases[] = {
        {NODE_CLOSURE_MICROFACET, 1.5f, 0.f, 0.f, 1, BRDF_REFLECT, 0.f},
        {NODE_CLOSURE_MICROFACET_REFRACTION, 1.f, 0.6f, 0.f, 1, BRDF_REFRACT, -1.f},
        {NODE_CLOSURE_MICROFACET_BECKMANN, 1.5f, 0.3f, 0.5f, 1, BRDF_MICROFACET_BECKMANN, 0.5f},
        {NODE_CLOSURE_PHONG, 1.5f, 0.3f, 0.5f, 0, BRDF_PHONG, 0.3f},
        {NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION, 1.5f, 0.f, 0.5f, 1, BRDF_REFRACT, -1.f},
    };
    for (const Case& k : cases)
    {
        std::vector<uint4> p;
        constant(p, make_float4(k.ior, 0.f, 0.f, 0.f));
        constant(p, make_float4(k.roughness, 0.f, 0.f, 0.f));
        p.push_back(word(k.node, kNoNode, kNoNode, kConnected));
        p.push_back(word(0, kConnected, kNoNode, kNoNode));
        const ClosureParams c = run(p, frontInputs(), nullptr, k.clamp, k.depth);
        EXPECT_EQ(c.m_type, k.type) << k.node;
        if (k.type == BRDF_REFRACT)
        {
            EXPECT_EQ(c.m_params.m_refraction.m_ior, k.ior) << k.node;
            EXPECT_NE(c.m_params.m_refraction.m_caustics, 0.f) << k.node;
        }
        else
        {
            EXPECT_EQ(c.m_params.m_microfacet.m_roughness, k.storedRoughness) << k.node;
        }
    }
}

TEST(ClosureEval, VolumeAndWard)
{
    std::vector<uint4> p;
    constant(p, make_float4(0.5f, 0.5f, 0.5f, 0.f));
    constant(p, make_float4(-1.f, 0.2f, 0.3f, 0.f));
    p.push_back(word(NODE_CLOSURE_VOLUME, kConnected, kConnected));
    p.push_back(word(0));
    ClosureParams c = run(p, frontInputs());
    EXPECT_EQ(c.m_type, BRDF_VOLUME);
    EXPECT_EQ(c.m_params.m_volume.m_sSx, 0.5f);
    EXPECT_EQ(c.m_params.m_volume.m_sAx, 0.f);
    EXPECT_EQ(c.m_params.m_volume.m_sAy, 0.2f);
    EXPECT_EQ(sh::getVolumeFlags(&c), 1u);
    EXPECT_EQ(sh::getGridIdx(&c), 0xFFFFFFFFu);

    p = {word(NODE_CLOSURE_WARD), word(0)};
    c = run(p, frontInputs());
    EXPECT_EQ(c.m_type, BRDF_WARD);
    EXPECT_EQ(c.m_params.m_ward.m_roughnessX, 0.5f);
    EXPECT_EQ(c.m_params.m_ward.m_tangent.x, 2.f);
}

TEST(ClosureEval, BumpMap)
{
    // Without a height input the node pushes the shading normal; the diffuse closure takes it.
    std::vector<uint4> p = {word(NODE_BUMP_MAP), word(NODE_CLOSURE_DIFFUSE, kNoNode, kConnected)};
    ShaderInputs si = frontInputs();
    si.m_n = normalize3(make_float4(0.f, 0.6f, 0.8f, 0.f));
    si.setSide(true);
    ClosureParams c = run(p, si);
    EXPECT_NEAR(c.m_ny, 0.6f, 1e-6f);
    // A constant height: three passes over the height's instructions, then the normal of the
    // tangent plane, on the side of the shading normal.
    p.clear();
    constant(p, make_float4(0.7f, 0.f, 0.f, 0.f));
    p.push_back(word(NODE_BUMP_MAP, kConnected, kNoNode, 0));
    p.push_back(word(NODE_CLOSURE_DIFFUSE, kNoNode, kConnected));
    si = frontInputs();
    c = run(p, si);
    EXPECT_EQ(c.m_type, BRDF_LAMBERT);
    EXPECT_NEAR(c.m_nz, 1.f, 1e-6f);
    si.setSide(false);
    c = run(p, si);
    EXPECT_NEAR(c.m_nz, -1.f, 1e-6f);
}

TEST(ClosureEval, ValueNodes)
{
    // Lerp of constants feeding the diffuse colour; arithmetic; input lookup; conductor Fresnel.
    std::vector<uint4> p;
    constant(p, make_float4(2.f, 0.f, 0.f, 0.f));
    constant(p, make_float4(0.2f, 0.4f, 0.6f, 1.f));
    p.push_back(word(NODE_LERP_VALUE, kConnected, kNoNode, kConnected));
    p.push_back(word(NODE_CLOSURE_DIFFUSE, kConnected));
    ClosureParams c = run(p, frontInputs());
    EXPECT_FLOAT_EQ(c.m_coeffy, 0.4f);

    p = {word(NODE_INPUT_LOOKUP, INPUT_UV), word(NODE_CLOSURE_DIFFUSE, kConnected)};
    c = run(p, frontInputs());
    EXPECT_FLOAT_EQ(c.m_coeffx, 0.25f);
    EXPECT_FLOAT_EQ(c.m_coeffy, 0.75f);

    // Fresnel at normal incidence with ior 1.5 from outside: 0.04.
    p.clear();
    constant(p, make_float4(1.5f, 0.f, 0.f, 0.f));
    p.push_back(word(NODE_FRESNEL, kNoNode, kNoNode, kConnected));
    p.push_back(word(0));
    p.push_back(word(NODE_CLOSURE_DIFFUSE, kConnected));
    ShaderInputs si = frontInputs();
    si.m_inVec = -si.m_n;
    c = run(p, si);
    EXPECT_NEAR(c.m_coeffx, 0.04f, 1e-6f);
}

TEST(ClosureEval, MalformedProgramsEndWithoutALobe)
{
    ShaderInputs si = frontInputs();
    // A connected input with nothing on the stack.
    expectNoLobe(run({word(NODE_CLOSURE_DIFFUSE, kConnected)}, si));
    // An unknown node type.
    expectNoLobe(run({word(0x1234), word(NODE_CLOSURE_DIFFUSE)}, si));
    // A branch back to itself, and one past the end.
    expectNoLobe(run({word(NODE_ADD_CLOSURE, 0, 0)}, si));
    expectNoLobe(run({word(NODE_SELECT_SIDE_CLOSURE, 7, 7)}, si));
    // A two-word node cut off by the end of the program.
    expectNoLobe(run({word(NODE_CLOSURE_WARD)}, si));
    // No program at all.
    float4 mul;
    expectNoLobe(hostClosureEval(nullptr, 4, 0, si, nullptr, 1, 0.f, &mul));
    // More pushes than the stack holds.
    std::vector<uint4> deep;
    for (int i = 0; i < 300; i++)
        deep.push_back(word(NODE_INPUT_LOOKUP, INPUT_N));
    deep.push_back(word(NODE_CLOSURE_DIFFUSE));
    expectNoLobe(run(deep, si));
}

TEST(ClosureEval, NodesWithoutACaseKeepTheStackBalanced)
{
    // A two-word noise node used as a node type, with one connected input: it takes its input
    // and pushes zero. The closure after it reads that zero as its normal (its last input) and
    // the constant below it as its colour.
    std::vector<uint4> p;
    constant(p, make_float4(0.f, 1.f, 0.f, 0.f));   // colour of the closure
    constant(p, make_float4(9.f, 9.f, 9.f, 9.f));   // input of the noise node
    p.push_back(word(NODE_BREVIX_NOISENBM1, 0, kConnected));
    p.push_back(word(0));
    p.push_back(word(NODE_CLOSURE_DIFFUSE, kConnected, kConnected));
    const ClosureParams c = run(p, frontInputs());
    EXPECT_EQ(c.m_type, BRDF_LAMBERT);
    EXPECT_EQ(c.m_coeffx, 0.f);
    EXPECT_EQ(c.m_coeffy, 1.f);
    EXPECT_EQ(c.m_nz, 0.f);
}
