// Emission reached by a path: its weight against light sampling, the environment a miss sees, and
// what the continuation keeps.
#include <orvell/world/worldrtpt/ImplicitConnection.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/LightSamplers.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

using namespace Orvell;
using namespace pttest;

namespace
{
// An area-like light whose solid-angle pdf is fixed.
class PdfLight : public FakeLight
{
public:
    // The one density this light reports for directions stands in for geometry, so each expected
    // weight below can be worked out by hand from the power share and this number.
    PdfLight(LightType type, float power, float pdf) : FakeLight(type, power), m_lightPdf(pdf) {}
    float getPdf(const float4&, const float4&, const float4&) const override { return m_lightPdf; }
    float m_lightPdf;
};

struct ImplicitSamplerDeleter
{
    void operator()(ELightSamplerBase* s) const { destroyLightSampler(s); }
};

// Builds a lobe from five flags. The other members stay zero through the value initialisation, so
// a test that needs `diffuse` or `specRefraction` has to set it on the result.
LobeTraits lobe(bool singular, bool reflection = false, bool refraction = false, bool transparent = false,
                bool transmission = false)
{
    LobeTraits t{};
    t.singular = singular;
    t.reflection = reflection;
    t.refraction = refraction;
    t.transparent = transparent;
    t.transmission = transmission;
    return t;
}

const float4 kOrigin = make_float4(0.f, 0.f, 0.f, 0.f);
const float4 kUp = make_float4(0.f, 1.f, 0.f, 0.f);
}  // namespace

TEST(ImplicitConnection, MisWeight)
{
    // Powers 1 and 3 give the power sampler selection probabilities 0.25 and 0.75. Times the
    // density 2, light sampling has 0.5 for `a` and 1.5 for `b`. `outsider` is left out of the
    // list, so its selection probability is 0.
    PdfLight a(LIGHT_MESH, 1.f, 2.f), b(LIGHT_MESH, 3.f, 2.f), outsider(LIGHT_IBL, 1.f, 5.f);
    LightBase* list[2] = {&a, &b};
    std::unique_ptr<ERandomLightSampler, ImplicitSamplerDeleter> sampler(createLightSampler(1));
    sampler->setLights(nullptr, list, 2, 1.f);
    const struct
    {
        const char* what;
        PathVertex prev;
        LobeTraits lobe;
        const LightBase* light;
        // The weight is p / (p + selection * light density). A bounce with p = 0.5 gets 0.5 / (0.5
        // + 0.5) = 0.5 on `a` and 0.5 / (0.5 + 1.5) = 0.25 on `b`. The stored value 123 is a
        // marker and not a density: the weight is computed as if p were 1, giving 1 / 1.5. Camera
        // rays and mirrors get 1, as light sampling does not compete with them.
        float expected;
    } cases[] = {
        {"camera ray", {kUp, 0, 1.f}, lobe(false), &a, 1.f},
        {"perfect mirror", {kUp, 3, 1.f}, lobe(true, true), &a, 1.f},
        {"diffuse bounce", {kUp, 1, 0.5f}, lobe(false), &a, 0.5f / (0.5f + 0.25f * 2.f)},
        {"diffuse bounce, brighter light", {kUp, 1, 0.5f}, lobe(false), &b, 0.5f / (0.5f + 0.75f * 2.f)},
        {"surface invisible to shadows", {kUp, 1, 123.f}, lobe(false), &a, 1.f / (1.f + 0.5f)},
        {"light the sampler never picks", {kUp, 1, 0.5f}, lobe(false), &outsider, 1.f},
    };
    // The threshold passed here is 0, which keeps the cut-off tested further down out of these
    // cases.
    for (const auto& c : cases)
        EXPECT_NEAR(implicitMisWeight(*sampler, c.light, c.prev, c.lobe, kOrigin, kUp, 0.f), c.expected, 1e-6f)
            << c.what;
    // Light sampling drops a sample whose density from its light (2 here, before the selection)
    // is below the threshold: a path that finds that direction itself takes the full weight.
    const PathVertex bounce = {kUp, 1, 0.5f};
    // A density equal to the threshold still counts as sampled by the light, so the weight stays
    // 0.5. Only the slightly larger 2.01 turns it into 1.
    EXPECT_NEAR(implicitMisWeight(*sampler, &a, bounce, lobe(false), kOrigin, kUp, 2.f), 0.5f / (0.5f + 0.25f * 2.f),
                1e-6f);
    EXPECT_EQ(implicitMisWeight(*sampler, &a, bounce, lobe(false), kOrigin, kUp, 2.01f), 1.f);
    // The same for the density of a light sampled where it stands at the ray's time.
    EXPECT_EQ(implicitMisWeight(*sampler, &a, bounce, lobe(false), kOrigin, kUp, 0.005f, nullptr, 0.004f), 1.f);
}

TEST(ImplicitConnection, EnvironmentSeenByAMiss)
{
    FakeLight env(LIGHT_IBL, 1.f), background(LIGHT_IBL, 1.f), reflection(LIGHT_IBL, 1.f);
    Scene scene;
    // An empty scene yields null, so callers have to expect a miss without any light.
    EXPECT_EQ(environmentLightForMiss(scene, true, lobe(false)), nullptr);
    scene.setEnvironmentLight(&env, -1);
    scene.setBackground(&background);
    scene.setEnvironmentLight(&reflection, Scene::LOBE_REFLECT);
    // The flag alone separates these two lines: with it set the background wins over the
    // environment, without it the background is ignored.
    EXPECT_EQ(environmentLightForMiss(scene, true, lobe(false)), &background);
    EXPECT_EQ(environmentLightForMiss(scene, false, lobe(false)), &env);
    EXPECT_EQ(environmentLightForMiss(scene, false, lobe(true, true)), &reflection);
    // No refraction override: the environment itself.
    EXPECT_EQ(environmentLightForMiss(scene, false, lobe(true, false, true)), &env);
    // The lights are stack objects that the scene merely refers to. The slots are emptied first
    // and the lights detached afterwards, so nothing in the scene points at them when the test
    // ends.
    scene.setEnvironmentLight(nullptr, -1);
    scene.setEnvironmentLight(nullptr, Scene::LOBE_REFLECT);
    scene.setBackground(nullptr);
    scene.detach(&env);
    scene.detach(&background);
    scene.detach(&reflection);
}

TEST(ImplicitConnection, EmissionAddedClampedAndSplit)
{
    FrameBufferHostF4 indirect;
    indirect.resize(1, 1);
    indirect.clear();
    Option option;
    option.m_aovs[AOV_INDIRECT_ILLUMINATION] = &indirect;
    option.m_radianceClamp = 3.f;
    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
    // Red is 10 * 0.5 = 5, above the clamp of 3, and passes unchanged. The emission's w of 5 must
    // not reach the pixel, whose w stays 1.
    addImplicitEmission(one, one, make_float4(10.f, 1.f, 2.f, 5.f), 1.f, 0.5f, 1, 1, 0, option, pixel, 0);
    EXPECT_EQ(pixel.x, 5.f);  // not clamped before the second non-transparent bounce
    EXPECT_EQ(pixel.w, 1.f);
    pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    // The same emission deeper in the path: red 5 is cut to 3, while green 1 * 0.5 = 0.5 is kept.
    // The clamp works per component and does not scale the whole colour.
    addImplicitEmission(one, one, make_float4(10.f, 1.f, 2.f, 5.f), 1.f, 0.5f, 3, 2, 0, option, pixel, 0);
    EXPECT_EQ(pixel.x, 3.f);
    EXPECT_EQ(pixel.y, 0.5f);
    // The AOV holds the clamped value of the second call alone; the 5 of the first call is not in
    // it.
    EXPECT_EQ(indirect.getPixels()[0].x, 3.f);
    // Stage 257: nothing at depths 0 and 1.
    option.m_stage = 257;
    pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    addImplicitEmission(one, one, one, 1.f, 1.f, 1, 1, 0, option, pixel, 0);
    EXPECT_EQ(pixel.x, 0.f);
    // The pixel is not reset after the call above, so the 1 read next comes from this call only.
    addImplicitEmission(one, one, one, 1.f, 1.f, 2, 1, 0, option, pixel, 0);
    EXPECT_EQ(pixel.x, 1.f);
}

TEST(ImplicitConnection, Continuation)
{
    LobeTraits diffuse{};
    diffuse.diffuse = true;
    LobeTraits glass = lobe(true, false, true, false, true);
    glass.specRefraction = true;
    // A first argument of 0 leaves all sixteen low bits set whatever the lobe. In the two cases
    // after it the mask is a single bit, which differs between the lobes.
    EXPECT_EQ(continuationMask(0, diffuse), 0xffffu);
    EXPECT_EQ(continuationMask(1, diffuse), 0x800u);
    EXPECT_EQ(continuationMask(4, glass), 0x200u);
    // The chain survives a specular refraction but not a diffuse bounce, and once broken a later
    // glass lobe does not restore it.
    EXPECT_TRUE(cameraChainAfter(true, glass));
    EXPECT_FALSE(cameraChainAfter(true, diffuse));
    EXPECT_FALSE(cameraChainAfter(false, glass));
    // The marker replaces the density only for this combination of arguments. Each of the three
    // lines below changes one of them and gets the plain 0.3 back.
    EXPECT_EQ(keptPdf(0.3f, true, 1, 0), kPdfInvisibleToShadows);
    EXPECT_EQ(keptPdf(0.3f, true, 0, 0), 0.3f);
    EXPECT_EQ(keptPdf(0.3f, true, 1, 8), 0.3f);
    EXPECT_EQ(keptPdf(0.3f, false, 1, 0), 0.3f);
}
