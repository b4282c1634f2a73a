/*
 * Answers the PathScene interface with closed formulas and constants. A ray goes through
 * intersect, which picks the nearer plane, then buildSurface, which relies on the distance left in
 * ray.tfar; the closure and volume calls return fixed values or the coefficients given at
 * construction. The single light answers through lightEmission and sampleLight with the same
 * radiance. Public switches change what rays meet, and public records keep the last emission ray
 * and the number of shadow rays.
 */
#pragma once
// A small scene for the path integrator: planes z = 1 and z = 2 bound a slab of homogeneous
// medium whose boundaries let light through unchanged, in front of a uniform environment.

#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/PathTracer.h>

#include "PtTestUtil.h"

#include <cmath>

namespace pttest
{
using namespace Orvell;

// An environment light of constant radiance.
class UniformEnv : public FakeLight
{
public:
    explicit UniformEnv(float radiance) : FakeLight(LIGHT_IBL, 1.f), m_radiance(radiance) {}
    // Same value as the pdf in SlabScene::sampleLight, so both ways to reach the light state one
    // density; change them together.
    float getPdf(const float4&, const float4&, const float4&) const override { return 0.25f; }
    float m_radiance;
};

// Planes z = 1 and z = 2 bound a slab of medium; their closure lets light through unchanged.
class SlabScene : public PathScene
{
public:
    // env stays the caller's and must outlive this object, since the destructor still hands it to
    // detach.
    SlabScene(UniformEnv* env, float4 absorption, float4 scattering)
        : m_env(env), m_absorption(absorption), m_scattering(scattering)
    {
        m_scene = new Scene();
        m_scene->setEnvironmentLight(env, -1);
        // Filled before setLights, which is given the array's start and a count of 1.
        m_lights.pushBack(env);
        m_sampler = createLightSampler(3);
        m_sampler->setLights(m_scene, m_lights.begin(), 1, 1.f);
    }
    ~SlabScene() override
    {
        // The sampler was set up with m_scene, so it goes first; the light is then unhooked before
        // the scene is deleted, and m_env itself is not deleted.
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
            // A ray parallel to the planes would divide by zero below; it counts as a miss.
            if (ray.dir.z == 0.f)
                continue;
            const float t = (z - ray.org.z) / ray.dir.z;
            // Both bounds are strict and best shrinks with each hit, so the nearer plane wins.
            // With tnear = 0 and direction +z, a start at z = 0 takes plane 0 at t = 1 and refuses
            // t = 2; a start at z = 1.5 refuses t = -0.5 and takes plane 1 at t = 0.5.
            if (t > ray.tnear && t < best)
            {
                best = t;
                ray.hit = true;
                ray.shape = i;
                ray.primitive = 0;
            }
        }
        // A miss leaves tfar as it came.
        if (ray.hit)
            ray.tfar = best;
    }
    void buildSurface(const PathRay& ray, float, ShaderInputs& si) const override
    {
        si.m_p = ray.org + ray.dir * ray.tfar;
        // Outward normals: -z at the entry plane, +z at the exit plane.
        si.m_ng = make_float4(0.f, 0.f, ray.shape == 0 ? -1.f : 1.f, 0.f);
        si.m_n = si.m_ng;
        // True when the ray runs against the outward normal: along +z the product is 1 at plane 0
        // (entering) and -1 at plane 1 (leaving).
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
        // Weight times cosine is 1, so a slanted crossing loses nothing: a cosine of 0.5 gives a
        // weight of 2.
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
        // The cast needs a UniformEnv, the one kind of light the constructor registers.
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
        // Counts calls, not blocked rays: the result is full transmittance even for a segment
        // through the medium.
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

}  // namespace pttest
