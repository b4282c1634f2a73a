// Next-event estimation: a plane of constant closure value under a point light gets
// f I cos(theta) / d^2; a zero closure value drops only that light's sample; thresholds, clamps,
// the pass-through closure, the shadow-catcher AOV and medium vertices.
#include <orvell/world/worldrtpt/ExplicitConnection.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/LightSamplers.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Orvell;
using namespace pttest;

namespace
{
constexpr float kPiF = 3.1415927f;

// A surface at the origin with normal +y whose closure has the value `value` towards every
// direction above it and 0 below; shadow rays see `transmittance`.
class PlaneHooks : public ExplicitConnectionHooks
{
public:
    bool lightVisible(const LightBase* light) const override { return light != m_hidden; }
    LightSampleResult sampleLight(const LightBase* light, RandomNumberGenBase* gen) override
    {
        LightSampleResult r;
        const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
        r.m_le = light->sample(n, make_float4(0.f, 0.f, 0.f, 0.f), &r.m_toLight, &r.m_pdf, 1e-4f, gen);
        ++m_samples;
        return r;
    }
    BsdfEvalResult evalBsdf(const float4& wi) override
    {
        BsdfEvalResult b;
        const float v = wi.y > 0.f ? m_value : 0.f;
        b.m_f = make_float4(v, v, v, 0.f);
        b.m_pdf = m_pdf;
        b.m_closureType = m_type;
        b.m_transmission = false;
        b.m_n = make_float4(0.f, 1.f, 0.f, 0.f);
        return b;
    }
    float4 shadowTransmittance(const float4&, const float4&, float tfar, RandomNumberGenBase*) override
    {
        m_lastTfar = tfar;
        ++m_shadowRays;
        return m_transmittance;
    }
    bool shadowQueryIsPure() const override { return m_pure; }
    float m_value = 0.25f;
    float m_pdf = 0.5f;
    int m_type = 1;
    float4 m_transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    const LightBase* m_hidden = nullptr;
    int m_samples = 0;
    int m_shadowRays = 0;
    float m_lastTfar = 0.f;
    bool m_pure = false;
};

ExplicitVertex surfaceVertex()
{
    ExplicitVertex v{};
    v.m_p = make_float4(0.f, 0.f, 0.f, 0.f);
    v.m_ng = make_float4(0.f, 1.f, 0.f, 0.f);
    v.m_side = 1.f;
    v.m_inVec = make_float4(0.f, -1.f, 0.f, 0.f);
    v.m_surface = true;
    v.m_volume = initVolumeState();
    v.m_lobeClass = LOBE_CLASS_DIFFUSE_REFLECTION;
    return v;
}

PointLight* pointLight(const float4& at, float intensity)
{
    PointLight* l = new PointLight();
    l->setTranslation(at);
    l->setIntensity(make_float4(intensity, intensity, intensity, 0.f));
    return l;
}

struct SamplerDeleter
{
    void operator()(ELightSamplerBase* s) const { destroyLightSampler(s); }
};

// A point light 2 above the vertex and the uniform sampler over it alone.
struct LightAbove
{
    explicit LightAbove(float intensity)
        : light(pointLight(make_float4(0.f, 2.f, 0.f, 0.f), intensity)), sampler(createLightSampler(0))
    {
        lights.pushBack(light);
        sampler->setLights(nullptr, lights.begin(), 1, 1.f);
    }
    ~LightAbove() { light->release(); }
    LightAbove(const LightAbove&) = delete;
    LightAbove& operator=(const LightAbove&) = delete;

    PointLight* light;
    Array<LightBase*> lights;
    std::unique_ptr<ERandomLightSampler, SamplerDeleter> sampler;
};
}  // namespace

TEST(ExplicitConnection, PlaneUnderPointLight)
{
    // Light 2 up and 1.5 to the side: d^2 = 6.25, cos(theta) = 0.8.
    PointLight* light = pointLight(make_float4(1.5f, 2.f, 0.f, 0.f), 10.f);
    Array<LightBase*> lights;
    lights.pushBack(light);
    std::unique_ptr<ERandomLightSampler, SamplerDeleter> sampler(createLightSampler(3));
    sampler->setLights(nullptr, lights.begin(), 1, 1.f);
    PlaneHooks hooks;
    const float albedo = 0.6f;
    hooks.m_value = albedo / kPiF;
    Option option;
    float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
    SeededGenerator gen;
    explicitConnection(*sampler, lights, hooks, surfaceVertex(), option, make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    const float expected = albedo / kPiF * 10.f * 0.8f / 6.25f;
    EXPECT_NEAR(pixel.x, expected, 1e-6f);
    EXPECT_NEAR(pixel.z, expected, 1e-6f);
    EXPECT_EQ(pixel.w, 1.f);
    // The shadow ray runs from the point pushed off the plane by the epsilon to the light (no
    // surface, no offset of its own), short of it by the epsilon's share.
    const float eps = option.m_rayCastEpsilon;
    EXPECT_NEAR(hooks.m_lastTfar, std::sqrt(1.5f * 1.5f + (2.f - eps) * (2.f - eps)) * (1.f - eps), 1e-6f);

    // Half the light arrives through the shadow walk.
    hooks.m_transmittance = make_float4(0.5f, 0.5f, 0.5f, 0.f);
    pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    explicitConnection(*sampler, lights, hooks, surfaceVertex(), option, make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    EXPECT_NEAR(pixel.x, expected * 0.5f, 1e-6f);
    light->release();
}

TEST(ExplicitConnection, ZeroClosureValueSkipsOnlyThatSample)
{
    // A split sampler: one cast for the directional light (below the surface), one for the point
    // light above it. The point light still lights the vertex.
    PointLight* above = pointLight(make_float4(0.f, 2.f, 0.f, 0.f), 4.f);
    DirectionalLight* below = new DirectionalLight();
    below->setDirection(make_float4(0.f, 1.f, 0.f, 0.f));
    below->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    Array<LightBase*> lights;
    lights.pushBack(below);
    lights.pushBack(above);
    std::unique_ptr<ERandomLightSampler, SamplerDeleter> sampler(createLightSampler(2));
    sampler->setLights(nullptr, lights.begin(), 2, 1.f);
    ASSERT_EQ(sampler->getNShadowRayCasts(), 2);
    PlaneHooks hooks;
    Option option;
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    SeededGenerator gen;
    explicitConnection(*sampler, lights, hooks, surfaceVertex(), option, make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    EXPECT_EQ(hooks.m_samples, 2);
    EXPECT_NEAR(pixel.x, 0.25f * 4.f / 4.f, 1e-6f);
    above->release();
    below->release();
}

TEST(ExplicitConnection, SamplesThatAreDropped)
{
    PointLight* light = pointLight(make_float4(0.f, 2.f, 0.f, 0.f), 4.f);
    Array<LightBase*> lights;
    lights.pushBack(light);
    std::unique_ptr<ERandomLightSampler, SamplerDeleter> sampler(createLightSampler(0));
    sampler->setLights(nullptr, lights.begin(), 1, 1.f);
    SeededGenerator gen;
    struct Case
    {
        const char* what;
        float bsdfPdf;
        bool hidden;
        float expected;
    } cases[] = {
        {"lit", 0.5f, false, 0.25f},
        // Light arriving at a grazing angle has a small BSDF density; the light's sample stands
        // on its own density (a point light's is not weighed against the BSDF's at all).
        {"BSDF pdf at the threshold", 0.005f, false, 0.25f},
        {"BSDF pdf below the threshold", 0.002f, false, 0.25f},
        {"no BSDF density (a singular lobe)", 0.f, false, 0.f},
        {"emitting shape hidden from the lobe", 0.5f, true, 0.f},
    };
    for (const Case& c : cases)
    {
        PlaneHooks hooks;
        hooks.m_pdf = c.bsdfPdf;
        hooks.m_hidden = c.hidden ? light : nullptr;
        Option option;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        explicitConnection(*sampler, lights, hooks, surfaceVertex(), option, make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                           kMisBalance, pixel, 0);
        EXPECT_NEAR(pixel.x, c.expected, 1e-6f) << c.what;
    }
    // No lights: nothing at all.
    PlaneHooks hooks;
    Array<LightBase*> none;
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    explicitConnection(*sampler, none, hooks, surfaceVertex(), Option(), make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    EXPECT_EQ(pixel.x, 0.f);
    EXPECT_EQ(hooks.m_samples, 0);
    light->release();
}

TEST(ExplicitConnection, ClampOnlyAfterTheFirstNonTransparentBounce)
{
    PointLight* light = pointLight(make_float4(0.f, 1.f, 0.f, 0.f), 100.f);
    Array<LightBase*> lights;
    lights.pushBack(light);
    std::unique_ptr<ERandomLightSampler, SamplerDeleter> sampler(createLightSampler(0));
    sampler->setLights(nullptr, lights.begin(), 1, 1.f);
    SeededGenerator gen;
    Option option;
    option.m_radianceClamp = 2.f;
    for (int depth : {0, 1})
    {
        PlaneHooks hooks;
        ExplicitVertex v = surfaceVertex();
        v.m_nonTransparentDepth = depth;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        explicitConnection(*sampler, lights, hooks, v, option, make_float4(1.f, 1.f, 1.f, 1.f), &gen, kMisBalance,
                           pixel, 0);
        EXPECT_NEAR(pixel.x, depth == 0 ? 25.f : 2.f, 1e-5f) << depth;
    }
    // A pass-through closure adds the throughput-weighted value once and ends the connection.
    PlaneHooks hooks;
    hooks.m_type = kClosurePassthrough;
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    explicitConnection(*sampler, lights, hooks, surfaceVertex(), option, make_float4(2.f, 2.f, 2.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    EXPECT_NEAR(pixel.x, 0.5f, 1e-6f);
    EXPECT_EQ(hooks.m_shadowRays, 0);
    light->release();
}

TEST(ExplicitConnection, ShadowCatcherAovAndDarkSamplesAtDepthZero)
{
    // A light sample without radiance adds nothing whatever its shadow ray meets: a plain
    // occlusion query (pure) is then not asked, a shadow walk (which may draw numbers) still is;
    // the shadow-catcher value does not change either way.
    struct Case
    {
        const char* what;
        float intensity;
        bool pure;
        int shadowRays;
        float catcherX, catcherY;  // T Le cos / pdf and Le cos / pdf
    } cases[] = {
        {"lit, a quarter through", 4.f, false, 1, 0.25f, 1.f},
        {"lit, occlusion query", 4.f, true, 1, 0.25f, 1.f},
        {"dark, shadow walk", 0.f, false, 1, 0.f, 0.f},
        {"dark, occlusion query", 0.f, true, 0, 0.f, 0.f},
    };
    for (const Case& k : cases)
    {
        LightAbove above(k.intensity);
        SeededGenerator gen;
        FrameBufferHostF4 catcher;
        catcher.resize(2, 1);
        catcher.clear();
        FrameBufferHostF4 direct;
        direct.resize(2, 1);
        direct.clear();
        Option option;
        option.m_aovs[AOV_SHADOW_CATCHER] = &catcher;
        option.m_aovs[AOV_DIRECT_DIFFUSE] = &direct;
        PlaneHooks hooks;
        hooks.m_pure = k.pure;
        hooks.m_transmittance = make_float4(0.25f, 0.25f, 0.25f, 0.f);
        ExplicitVertex v = surfaceVertex();
        v.m_shadowCatcher = true;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        explicitConnection(*above.sampler, above.lights, hooks, v, option, make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                           kMisBalance, pixel, 1);
        EXPECT_EQ(hooks.m_samples, 1) << k.what;
        EXPECT_EQ(hooks.m_shadowRays, k.shadowRays) << k.what;
        const float4 c = catcher.getPixels()[1];
        EXPECT_NEAR(c.x, k.catcherX, 1e-6f) << k.what;
        EXPECT_NEAR(c.y, k.catcherY, 1e-6f) << k.what;
        EXPECT_EQ(c.z, 1.f) << k.what;
        EXPECT_NEAR(direct.getPixels()[1].x, pixel.x, 1e-7f) << k.what;
        if (k.intensity == 0.f)
        {
            EXPECT_EQ(pixel.x, 0.f) << k.what;
        }
    }
}

TEST(ExplicitConnection, MediumVertexUsesThePhaseFunction)
{
    LightAbove above(4.f);
    SeededGenerator gen;
    PlaneHooks hooks;
    ExplicitVertex v = surfaceVertex();
    v.m_surface = false;
    v.m_mediumEvent = true;
    v.m_volume.kind = VOLUME_HOMOGENEOUS;  // isotropic
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    explicitConnection(*above.sampler, above.lights, hooks, v, Option(), make_float4(1.f, 1.f, 1.f, 1.f), &gen,
                       kMisBalance, pixel, 0);
    EXPECT_NEAR(pixel.x, 0.07957747f * 1.f, 1e-6f);
    EXPECT_EQ(hooks.m_shadowRays, 1);
}
