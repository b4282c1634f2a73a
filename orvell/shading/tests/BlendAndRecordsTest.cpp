// Blend modes, masking and alpha handling, and the shading records, on the host build and on
// the device.
#include "ShadingTestUtil.h"

using namespace Orvell;
using namespace shadingtest;
namespace sh = Orvell::cl::shading;

namespace
{
struct BlendCase
{
    float4 B, F, m, mask;
};

constexpr int kBlendOutputs = 4;

std::vector<float4> hostBlend(const std::vector<BlendCase>& cases)
{
    std::vector<float4> r;
    for (const BlendCase& c : cases)
    {
        float4 out[kBlendOutputs];
        sh::blendCase(c.B, c.F, c.m, c.mask, out);
        r.insert(r.end(), out, out + kBlendOutputs);
    }
    return r;
}

std::vector<float4> deviceBlend(const std::vector<BlendCase>& cases)
{
    std::vector<float4> in;
    for (const BlendCase& c : cases)
        in.insert(in.end(), {c.B, c.F, c.m, c.mask});
    return runOnDevice<float4>("blendCases", int(cases.size()), kBlendOutputs, in);
}

// (blend mode, alpha mode, weight, mask weight)
float4 modes(int blend, int alpha = 1, float weight = 1.f, float maskWeight = 1.f)
{
    return float4(float(blend), float(alpha), weight, maskWeight);
}

const float4 kAll(-1.f, -1.f, -1.f, -1.f);
}  // namespace

TEST(BlendModes, EveryModeAgreesOnHostAndDevice)
{
    const float n = nanf();
    // (background, foreground) pairs: ordinary, zero and one lanes, values beyond [0, 1],
    // transparent and half-transparent layers, NaN lanes.
    const std::vector<std::pair<float4, float4>> layers = {
        {float4(0.2f, 0.5f, 0.8f, 1.f), float4(0.6f, 0.3f, 0.9f, 1.f)},
        {float4(0.f, 1.f, 0.5f, 1.f), float4(1.f, 0.f, 0.5f, 1.f)},
        {float4(0.3f, 0.7f, 0.f, 0.5f), float4(0.f, 0.49f, 1.f, 0.5f)},
        {float4(1.f, 0.99995f, 0.25f, 1.f), float4(0.5f, 0.99999f, 0.00001f, 0.8f)},
        {float4(1.5f, -0.5f, 2.f, 1.f), float4(-1.f, 2.f, 0.75f, 1.f)},
        {float4(0.4f, 0.4f, 0.4f, 0.f), float4(0.41f, 0.2f, 0.9f, 1.f)},
        {float4(0.4f, 0.6f, 0.2f, 1.f), float4(0.9f, 0.9f, 0.9f, 0.f)},
        {float4(0.4f, 0.6f, 0.2f, 1.f), float4(0.5f, n, 0.5f, n)},
        {float4(0.9f, 0.1f, 0.1f, 0.7f), float4(0.1f, 0.2f, 0.9f, 0.6f)},
    };
    std::vector<BlendCase> cases;
    for (const auto& l : layers)
        for (int mode = -1; mode <= 36; mode++)
            for (int alpha = -1; alpha <= 6; alpha += (mode == 0 ? 1 : 7))
                cases.push_back({l.first, l.second, modes(mode, alpha, 0.7f, 0.6f), float4(-1.f, 0.f, -1.f, 1.f)});
    const std::vector<float4> host = hostBlend(cases);
    const std::vector<float4> device = deviceBlend(cases);
    for (size_t i = 0; i < cases.size(); i++)
        for (int k = 0; k < kBlendOutputs; k++)
        {
            const size_t j = i * kBlendOutputs + k;
            EXPECT_TRUE(sameLanes(device[j], host[j], 4e-6f))
                << "mode " << cases[i].m.x << " alpha mode " << cases[i].m.y << " B " << str(cases[i].B) << " F "
                << str(cases[i].F) << " output " << k << ": device " << str(device[j]) << " host " << str(host[j]);
        }
}

TEST(BlendModes, DocumentedValuesOnBothBuilds)
{
    const float4 B(0.2f, 0.5f, 0.8f, 1.f);
    const float4 F(0.6f, 0.3f, 0.9f, 1.f);
    struct Expect
    {
        BlendCase c;
        int output;  // 0 BlendRGBA, 1 ApplyMask(B, F), 2 the node chain, 3 (hard mix, negative)
        float4 expected;
        int lanes;
    };
    const float4 noMask(0.f);
    const std::vector<Expect> table = {
        // A transparent foreground returns the background in every mode.
        {{B, float4(0.9f, 0.9f, 0.9f, 0.f), modes(3), noMask}, 0, B, 4},
        {{B, float4(0.9f, 0.9f, 0.9f, 0.f), modes(18), noMask}, 0, B, 4},
        // Opaque layers: the blend function itself.
        {{B, F, modes(24), noMask}, 0, B * F, 4},
        {{B, F, modes(0), noMask}, 0, B + F, 4},
        // Transparent background, opaque foreground: the foreground.
        {{float4(0.2f, 0.5f, 0.8f, 0.f), F, modes(24), noMask}, 0, F, 4},
        // OVER with an opaque background and foreground alpha 0.5: B + 0.25 (F - B).
        {{B, float4(0.6f, 0.3f, 0.9f, 0.5f), modes(25), noMask}, 0,
         float4(0.3f, 0.45f, 0.825f, 0.75f), 3},
        // DISSOLVE, -1 and 36 blend as OVER.
        {{B, float4(0.6f, 0.3f, 0.9f, 0.5f), modes(8), noMask}, 0, float4(0.3f, 0.45f, 0.825f, 0.f), 3},
        {{B, float4(0.6f, 0.3f, 0.9f, 0.5f), modes(-1), noMask}, 0, float4(0.3f, 0.45f, 0.825f, 0.f), 3},
        {{B, float4(0.6f, 0.3f, 0.9f, 0.5f), modes(36), noMask}, 0, float4(0.3f, 0.45f, 0.825f, 0.f), 3},
        // DIVIDE: a zero foreground lane returns the background lane, 0.5 doubles it.
        {{float4(0.3f, 0.3f, 0.3f, 1.f), float4(0.f, 0.5f, 1.f, 1.f), modes(9), noMask}, 0,
         float4(0.3f, 0.6f, 0.3f, 1.f), 4},
        // XOR of 1 and 0.5: (255 xor 127) / 255.
        {{float4(1.f), float4(0.5f, 0.5f, 0.5f, 1.f), modes(34), noMask}, 0, float4(128.f / 255.f), 3},
        // LEVR with a background average of 0.5: 0 at F.x = 0.5, 1 at 0.51.
        {{float4(0.25f, 0.5f, 0.75f, 1.f), float4(0.5f, 0.f, 0.f, 1.f), modes(18), noMask}, 0, float4(0.f), 4},
        {{float4(0.25f, 0.5f, 0.75f, 1.f), float4(0.51f, 0.f, 0.f, 1.f), modes(18), noMask}, 0, float4(1.f), 4},
        // Hard mix: (b, f) = (0.3, 0.8) gives 1, (0.3, 0.2) gives 0, (0, 0.5) gives 0.
        {{float4(0.3f), float4(0.8f), modes(14), noMask}, 3, float4(1.f, 0.9f, 0.f, 0.f), 2},
        {{float4(0.3f), float4(0.2f), modes(14), noMask}, 3, float4(0.f, 0.5f, 0.f, 0.f), 2},
        {{float4(0.f), float4(0.5f), modes(14), noMask}, 3, float4(0.f, 0.5f, 0.f, 0.f), 1},
        // Colour burn and dodge at the guarded values; freeze and heat at zero.
        {{float4(0.3f, 0.3f, 0.3f, 1.f), float4(0.f, 1.f, 1e-9f, 1.f), modes(3), noMask}, 0,
         float4(0.f, 0.3f, 0.f, 1.f), 3},
        {{float4(0.3f, 0.3f, 0.3f, 1.f), float4(1.f, 0.5f, 0.99999f, 1.f), modes(4), noMask}, 0,
         float4(1.f, 0.6f, 1.f, 1.f), 3},
        {{float4(0.3f, 0.f, 1.f, 1.f), float4(0.f, 0.5f, 0.5f, 1.f), modes(11), noMask}, 0, float4(0.f, 0.f, 0.f, 0.f),
         3},
        {{float4(0.f, 0.5f, 0.3f, 1.f), float4(0.3f, 1.f, 0.f, 1.f), modes(15), noMask}, 0, float4(0.f, 0.f, 0.f, 0.f),
         3},
        // Stamp clamps; hypot.
        {{float4(0.9f, 0.1f, 0.5f, 1.f), float4(0.8f, 0.2f, 0.5f, 1.f), modes(35), noMask}, 0,
         float4(1.f, 0.f, 0.5f, 1.f), 4},
        {{float4(0.3f, 0.f, 0.f, 1.f), float4(0.4f, 0.f, 0.f, 1.f), modes(17), noMask}, 0, float4(0.5f, 0.f, 0.f, 1.f),
         1},
        // ApplyMask: -1 lanes move halfway (weight 0.5), a lane of 1 or 0 keeps the base.
        {{float4(0.f), float4(1.f), modes(0, 1, 1.f, 0.5f), float4(-1.f, -1.f, -1.f, 0.f)}, 1,
         float4(0.5f, 0.5f, 0.5f, 0.f), 4},
        {{float4(0.25f), float4(0.75f), modes(0, 1, 1.f, 1.f), float4(1.f, 0.f, -1.f, -3.f)}, 1,
         float4(0.25f, 0.25f, 0.75f, 0.75f), 4},
        // Alpha modes: compositing with alphas 0.5 and 0.5 and weight 1 gives 0.75, with weight 0
        // the background alpha.
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.5f), modes(0, 0, 1.f), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.75f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.5f), modes(0, 0, 0.f), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.5f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.25f), modes(0, 2), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.5f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.25f), modes(0, 3), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.25f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.25f), modes(0, 4), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.25f), modes(0, 5), kAll}, 2,
         float4(0.f, 0.f, 0.f, 1.f), -4},
        {{float4(0.1f, 0.1f, 0.1f, 0.5f), float4(0.2f, 0.2f, 0.2f, 0.5f), modes(0, 9, 1.f), kAll}, 2,
         float4(0.f, 0.f, 0.f, 0.75f), -4},
    };
    std::vector<BlendCase> cases;
    for (const Expect& e : table)
        cases.push_back(e.c);
    const std::vector<float4> host = hostBlend(cases);
    const std::vector<float4> device = deviceBlend(cases);
    for (size_t i = 0; i < table.size(); i++)
    {
        const Expect& e = table[i];
        const float4 h = host[i * kBlendOutputs + size_t(e.output)];
        const float4 d = device[i * kBlendOutputs + size_t(e.output)];
        // A negative lane count checks w alone.
        const bool wOnly = e.lanes < 0;
        const std::string what = "mode " + std::to_string(int(e.c.m.x)) + " alpha " + std::to_string(int(e.c.m.y)) +
                                 " output " + std::to_string(e.output);
        if (wOnly)
        {
            EXPECT_FLOAT_EQ(h.w, e.expected.w) << "host " << what;
            EXPECT_FLOAT_EQ(d.w, e.expected.w) << "device " << what;
        }
        else
        {
            EXPECT_TRUE(sameLanes(h, e.expected, 1e-6f, e.lanes)) << "host " << what << ": " << str(h);
            EXPECT_TRUE(sameLanes(d, e.expected, 1e-6f, e.lanes)) << "device " << what << ": " << str(d);
        }
    }
}

TEST(BlendModes, HostLaneEqualityIsTolerant)
{
    // Colour burn treats a foreground lane below 1e-4 as 0 on the host; the kernels compare
    // exactly. Colour dodge likewise within 1e-4 of 1.
    const float4 B(0.5f, 0.5f, 0.5f, 1.f);
    const std::vector<BlendCase> cases = {{B, float4(5e-5f, 5e-5f, 5e-5f, 1.f), modes(3), float4(0.f)},
                                          {B, float4(0.99995f, 0.99995f, 0.99995f, 1.f), modes(4), float4(0.f)}};
    const std::vector<float4> host = hostBlend(cases);
    const std::vector<float4> device = deviceBlend(cases);
    EXPECT_EQ(host[0].x, 0.f);
    EXPECT_EQ(device[0].x, 0.f);  // max(1 - 0.5 / 5e-5, 0): 0 as well, through the limit
    EXPECT_EQ(host[kBlendOutputs].x, 1.f);
    EXPECT_EQ(device[kBlendOutputs].x, 1.f);  // min(0.5 / 5e-5, 1)
    // A lane exactly at the threshold's other side differs: F = 1e-5 in burn with B = 1.
    const std::vector<BlendCase> edge = {{float4(1.f), float4(1e-5f, 1e-5f, 1e-5f, 1.f), modes(3), float4(0.f)}};
    EXPECT_EQ(hostBlend(edge)[0].x, 0.f);
    EXPECT_EQ(deviceBlend(edge)[0].x, 1.f);
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ShadingRecords, ClosureRecordLayoutOnTheDevice)
{
    cmx::Kernel* kernel = deviceKernel("closureLayout");
    ASSERT_NE(kernel, nullptr);
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<int> out(device, 16);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
    }
    std::vector<int> o(16);
    out.read(o.data(), 16);
    cmx::finishDevice(device);
    // size, alignment, m_type, m_pdf, m_params, microfacet roughness, rotation, anisotropic,
    // tangent, caustics, refraction caustics, Ward roughness x, Ward padding, volume g.z, diffuse
    // roughness, Ward tangent.
    EXPECT_EQ(o, (std::vector<int>{80, 16, 12, 28, 32, 36, 40, 44, 48, 64, 36, 48, 60, 76, 32, 32}));
    // The host swaps rotation and anisotropy; everything else sits where the kernels have it.
    EXPECT_EQ(offsetof(ClosureParams, m_params.m_microfacet.m_rotation), 44u);
    EXPECT_EQ(offsetof(ClosureParams, m_params.m_microfacet.m_anisotropic), 40u);
    EXPECT_EQ(sizeof(ClosureParams), size_t(o[0]));
}

TEST(ShadingRecords, AccessorsAndRelativeIorOnBothBuilds)
{
    constexpr int kOut = 8;
    // (ior, outside ior, flags: 1 ignoring, 2 inverted, grid index)
    const std::vector<float4> in = {float4(1.5f, 1.f, 0.f, 7.f), float4(1.5f, 1.f, 2.f, 16777216.f),
                                    float4(1.5f, 1.5f, 0.f, 0.f), float4(1.33f, 1.f, 1.f, -1.f),
                                    float4(0.f, 1.f, 0.f, 3.f), float4(0.5f, 2.f, 3.f, 1.f)};
    std::vector<float4> host;
    for (const float4& v : in)
    {
        float4 out[kOut];
        sh::recordCase(v, out);
        host.insert(host.end(), out, out + kOut);
    }
    const std::vector<float4> device = runOnDevice<float4>("recordCases", int(in.size()), kOut, in);
    for (size_t i = 0; i < host.size(); i++)
        for (int l = 0; l < 4; l++)
        {
            uint32_t a, b;
            std::memcpy(&a, &host[i].s[l], 4);
            std::memcpy(&b, &device[i].s[l], 4);
            EXPECT_EQ(a, b) << "case " << i / kOut << " output " << i % kOut << " lane " << l;
        }

    auto out = [&](size_t c, int k) { return host[c * kOut + size_t(k)]; };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // Relative index: 1.5; 1 / 1.5 inverted; exactly 1 becomes 1.00001; ignoring gives 1.00001.
    EXPECT_FLOAT_EQ(out(0, 0).x, 1.5f);
    EXPECT_FLOAT_EQ(out(1, 0).x, 1.f / 1.5f);
    EXPECT_EQ(out(2, 0).x, 1.0f + 1.0e-5f);
    EXPECT_EQ(out(3, 0).x, 1.0f + 1.0e-5f);
    EXPECT_EQ(out(5, 0).x, 1.0f + 1.0e-5f);
    // Coefficient and normal read back with w = 0.
    EXPECT_EQ(out(0, 0).y, 0.f);
    EXPECT_EQ(out(0, 0).z, 1.f);
    EXPECT_EQ(out(0, 0).w, 0.f);
    // ClosureParamsInit: type 0, pdf 0, colour 0; the normal stays.
    EXPECT_TRUE(sameLanes(out(0, 1), float4(0.f, 0.f, 0.f, 1.f), 0.f)) << str(out(0, 1));
    // Volume properties: negative scattering, absorption and emission lanes become 0, the
    // asymmetry keeps its sign; w is 0.
    EXPECT_TRUE(sameLanes(out(0, 2), float4(0.f, 2.f, 3.f, 0.f), 0.f)) << str(out(0, 2));
    EXPECT_TRUE(sameLanes(out(0, 3), float4(5.f, 0.f, 7.f, 0.f), 0.f)) << str(out(0, 3));
    EXPECT_TRUE(sameLanes(out(0, 4), float4(9.f, 10.f, 0.f, 0.f), 0.f)) << str(out(0, 4));
    EXPECT_TRUE(sameLanes(out(0, 5), float4(-0.5f, 0.25f, 0.f, 0.f), 0.f)) << str(out(0, 5));
    // Volume flag: single scattering only for exactly 0; after setVolumeFlags both grids are none.
    EXPECT_EQ(out(0, 6).x, 0.f);   // flag 1.5
    EXPECT_EQ(out(4, 6).x, 1.f);   // flag 0
    EXPECT_EQ(out(5, 6).x, 0.f);   // flag 0.5
    EXPECT_EQ(bits(out(0, 6).y), 0xFFFFFFFFu);
    EXPECT_EQ(bits(out(0, 6).z), 0xFFFFFFFFu);
    // Grid indices: 7 and 2^24 exactly; 0xFFFFFFFF (none) round-trips; the emission grid stays none.
    EXPECT_EQ(bits(out(0, 6).w), 7u);
    EXPECT_EQ(bits(out(1, 6).w), 16777216u);
    EXPECT_EQ(bits(out(3, 6).w), 0xFFFFFFFFu);
    EXPECT_EQ(bits(out(0, 7).x), 0xFFFFFFFFu);
}

TEST(ShadingRecords, HostShadingPointDefaults)
{
    ShaderInputs si;
    EXPECT_EQ(si.m_outsideIor, 1.f);
    EXPECT_EQ(si.m_isEntering, 1);
    EXPECT_EQ(si.m_normalIsInverted, 0);
    EXPECT_EQ(si.m_ignoringIor, 0);
    EXPECT_EQ(si.m_aoDist, 3.40282347e38f);
    EXPECT_EQ(si.m_aoInvDist, 3.40282347e38f);
    EXPECT_EQ(si.m_shape, nullptr);
    EXPECT_EQ(si.m_random, nullptr);
    si.setSide(false);
    EXPECT_EQ(si.getSide(), -1.f);
    si.setSide(true);
    EXPECT_EQ(si.getSide(), 1.f);
}
