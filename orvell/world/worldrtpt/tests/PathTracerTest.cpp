// The path integrator over a small scene of its own: a slab of absorbing medium between two
// see-through planes in front of a uniform environment transmits exp(-sigma_t d) per colour
// channel (within noise) on every path; camera misses, the transparent background, the recursion
// limit and medium samples that cannot be used.
#include <orvell/world/worldrtpt/PathTracer.h>

#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtpt/LightSamplers.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Orvell;
using namespace pttest;

namespace
{
// An environment light of constant radiance.
class UniformEnv : public FakeLight
{
public:
    explicit UniformEnv(float radiance) : FakeLight(LIGHT_IBL, 1.f), m_radiance(radiance) {}
    float getPdf(const float4&, const float4&, const float4&) const override { return 0.25f; }
    float m_radiance;
};

// Planes z = 1 and z = 2 bound a slab of medium; their closure lets light through unchanged.
class SlabScene : public PathScene
{
public:
    SlabScene(UniformEnv* env, float4 absorption, float4 scattering)
        : m_env(env), m_absorption(absorption), m_scattering(scattering)
    {
        m_scene = new Scene();
        m_scene->setEnvironmentLight(env, -1);
        m_lights.pushBack(env);
        m_sampler = createLightSampler(3);
        m_sampler->setLights(m_scene, m_lights.begin(), 1, 1.f);
    }
    ~SlabScene() override
    {
        destroyLightSampler(m_sampler);
        m_scene->setEnvironmentLight(nullptr, -1);
        m_scene->detach(m_env);
        delete m_scene;
    }
    const Scene* scene() const override { return m_scene; }
    const Array<LightBase*>& lights() const override { return m_lights; }
    const ERandomLightSampler& lightSampler() const override { return *m_sampler; }
    bool hasEmissive() const override { return false; }

    void intersect(PathRay& ray) const override
    {
        ray.hit = false;
        ray.shape = -1;
        float best = ray.tfar;
        for (int i = 0; i < 2; ++i)
        {
            if (!m_planes)
                break;
            const float z = i == 0 ? 1.f : 2.f;
            if (ray.dir.z == 0.f)
                continue;
            const float t = (z - ray.org.z) / ray.dir.z;
            if (t > ray.tnear && t < best)
            {
                best = t;
                ray.hit = true;
                ray.shape = i;
                ray.primitive = 0;
            }
        }
        if (ray.hit)
            ray.tfar = best;
    }
    void buildSurface(const PathRay& ray, float, ShaderInputs& si) const override
    {
        si.m_p = ray.org + ray.dir * ray.tfar;
        // Outward normals: -z at the entry plane, +z at the exit plane.
        si.m_ng = make_float4(0.f, 0.f, ray.shape == 0 ? -1.f : 1.f, 0.f);
        si.m_n = si.m_ng;
        si.setSide(dot3F4(ray.dir * -1.f, si.m_ng) > 0.f);
    }
    PathClosure evalSurface(const PathRay&, ShaderInputs&, int, const Option&) override
    {
        PathClosure c{};
        c.brdfType = 9;  // transparent
        c.traits.singular = true;
        c.traits.transparent = true;
        c.traits.transmission = true;
        c.factor = make_float4(1.f, 1.f, 1.f, 1.f);
        c.material = this;
        c.hasVolume = true;
        c.shapeFlags = 0xffff;
        return c;
    }
    PathClosureSample sampleClosure(ShaderInputs& si, RandomNumberGenBase*) override
    {
        PathClosureSample s{};
        s.dir = si.m_inVec;
        s.dir.w = 0.f;
        const float c = std::fabs(dot3F4(si.m_n, s.dir));
        s.weight = make_float4(1.f / c, 1.f / c, 1.f / c, 1.f);
        s.pdf = 1.f;
        s.brdfType = 9;
        s.traits.singular = true;
        s.traits.transparent = true;
        s.traits.transmission = true;
        return s;
    }
    BsdfEvalResult evalBsdf(ShaderInputs& si, const float4&) override
    {
        BsdfEvalResult b{};
        b.m_f = make_float4(0.f, 0.f, 0.f, 0.f);  // singular: nothing towards a sampled light
        b.m_n = si.m_n;
        return b;
    }
    bool setupVolume(const void*, ShaderInputs&, VolumeState* state) override
    {
        state->kind = VOLUME_HOMOGENEOUS;
        state->absorption = m_absorption;
        state->scattering = m_scattering;
        state->singleScatter = 0;
        return true;
    }
    const LightBase* hitLight(const PathRay&) const override { return nullptr; }
    bool hidesHitLight(const PathRay&) const override { return m_hide; }
    bool lightEmission(const LightBase* light, const ShaderInputs&, const PathRay& ray, float4* le) override
    {
        m_emissionRay = ray;
        const float r = static_cast<const UniformEnv*>(light)->m_radiance;
        *le = make_float4(r, r, r, 0.f);
        return true;
    }
    bool lightVisible(const LightBase*, const PathClosure&) const override { return true; }
    const LightBase* environmentOverride(const LightBase* light, const PathClosure&) const override { return light; }
    LightSampleResult sampleLight(const LightBase* light, const ShaderInputs&, RandomNumberGenBase*) override
    {
        LightSampleResult r;
        const float v = static_cast<const UniformEnv*>(light)->m_radiance;
        r.m_le = make_float4(v, v, v, 0.f);
        r.m_toLight = make_float4(0.f, 1.f, 0.f, 0.f);
        r.m_pdf = 0.25f;
        return r;
    }
    float4 shadowTransmittance(const float4&, const float4&, float, float, RandomNumberGenBase*) override
    {
        ++m_shadowRays;
        return make_float4(1.f, 1.f, 1.f, 1.f);
    }
    bool countLobeDepth(int, const int4&, int4&) const override { return false; }
    DebugViewInputs debugViewInputs(const PathRay&, const ShaderInputs&, int) override
    {
        DebugViewInputs in{};
        in.materialColor = make_float4(0.25f, 0.5f, 0.75f, 0.f);
        return in;
    }

    UniformEnv* m_env;
    Scene* m_scene = nullptr;
    Array<LightBase*> m_lights;
    ERandomLightSampler* m_sampler = nullptr;
    float4 m_absorption, m_scattering;
    bool m_planes = true;
    bool m_hide = false;
    PathRay m_emissionRay{};
    int m_shadowRays = 0;
};

PathRay cameraRay()
{
    PathRay r{};
    r.org = make_float4(0.f, 0.f, 0.f, 0.f);
    r.dir = make_float4(0.f, 0.f, 1.f, 0.f);
    r.tnear = 0.f;
    r.tfar = 1000.f;
    r.mask = kMaskCamera;
    r.shape = -1;
    r.primitive = -1;
    return r;
}

bool finite(const float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
}  // namespace

TEST(PathTracer, AbsorbingSlabTransmitsExpMinusSigmaTD)
{
    UniformEnv env(2.f);
    SlabScene scene(&env, make_float4(0.5f, 1.f, 2.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    option.m_maxRecursion = 8;
    SeededGenerator gen(21);
    const int n = 40000;
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
    {
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        ASSERT_TRUE(finite(pixel));
        EXPECT_EQ(pixel.w, 1.f);
        sum[0] += pixel.x;
        sum[1] += pixel.y;
        sum[2] += pixel.z;
    }
    const float sigma[3] = {0.5f, 1.f, 2.f};
    for (int c = 0; c < 3; ++c)
    {
        const double expected = 2.0 * std::exp(-double(sigma[c]));
        EXPECT_NEAR(sum[c] / n, expected, 0.03 * expected) << "channel " << c;
    }
}

TEST(PathTracer, EmptySlabShowsTheEnvironment)
{
    UniformEnv env(1.5f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_FLOAT_EQ(pixel.x, 1.5f);
    EXPECT_FLOAT_EQ(pixel.z, 1.5f);
}

TEST(PathTracer, CameraMissAndTransparentBackground)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    scene.m_planes = false;
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 1.f);
    option.m_transparentBackground = 1;
    pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 0.f);
    // A ray that is not a camera ray still sees the environment.
    PathRay reflected = cameraRay();
    reflected.mask = kMaskAny & ~kMaskCamera;
    tracePath(scene, reflected, 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 1.f);
}

TEST(PathTracer, HiddenLightLooksUpTheBackgroundAlongTheCameraRay)
{
    UniformEnv env(0.75f);
    SlabScene scene(&env, make_float4(5.f, 5.f, 5.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    scene.m_hide = true;
    Option option;
    SeededGenerator gen(3);
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    PathRay ray = cameraRay();
    ray.org = make_float4(0.5f, -0.25f, 0.f, 0.f);
    ray.dir = normalize3(make_float4(0.1f, 0.2f, 1.f, 0.f));
    tracePath(scene, ray, 0.f, option, &gen, pixel, 0);
    EXPECT_EQ(pixel.x, 0.75f);
    EXPECT_EQ(scene.m_emissionRay.org.x, 0.5f);
    EXPECT_EQ(scene.m_emissionRay.org.y, -0.25f);
    EXPECT_EQ(scene.m_emissionRay.dir.y, ray.dir.y);
    EXPECT_FALSE(scene.m_emissionRay.hit);
}

TEST(PathTracer, DiagnosticViews)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    SeededGenerator gen(3);
    const struct
    {
        int stage;
        bool planes;
        float4 expected;
    } cases[] = {
        {3, true, make_float4(0.5f, 0.5f, 0.f, 0.f)},       // normal -z of the entry plane
        {5, true, make_float4(0.25f, 0.5f, 0.75f, 0.f)},    // material colour
        {3, false, make_float4(0.f, 0.f, 0.f, 0.f)},        // a miss ends the path black
        {300, true, make_float4(1.f, 1.f, 1.f, 0.f)},       // no view: normal rendering
    };
    for (const auto& c : cases)
    {
        scene.m_planes = c.planes;
        Option option;
        option.m_stage = c.stage;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        EXPECT_EQ(pixel.x, c.expected.x) << c.stage;
        EXPECT_EQ(pixel.y, c.expected.y) << c.stage;
        EXPECT_EQ(pixel.z, c.expected.z) << c.stage;
        EXPECT_EQ(pixel.w, 1.f) << c.stage;
    }
}

TEST(PathTracer, RecursionLimitEndsThePath)
{
    UniformEnv env(1.f);
    SlabScene scene(&env, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(3);
    // Reaching the environment takes three casts (two planes, then the miss).
    for (int maxRecursion : {0, 1, 2})
    {
        option.m_maxRecursion = maxRecursion;
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        EXPECT_EQ(pixel.x, maxRecursion == 2 ? 1.f : 0.f) << maxRecursion;
    }
}

TEST(PathTracer, UnusableMediumSamplesEndThePathWithoutNaN)
{
    UniformEnv env(1.f);
    const float inf = std::numeric_limits<float>::infinity();
    SlabScene scene(&env, make_float4(inf, 1.f, 1.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    Option option;
    SeededGenerator gen(5);
    for (int i = 0; i < 200; ++i)
    {
        float4 pixel = make_float4(0.f, 0.f, 0.f, 1.f);
        tracePath(scene, cameraRay(), 0.f, option, &gen, pixel, 0);
        ASSERT_TRUE(finite(pixel));
    }
}
