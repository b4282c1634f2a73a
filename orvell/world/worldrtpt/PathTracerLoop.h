#pragma once
// The bounce loop of PathTracer.h as a template over the scene's type: a world whose PathScene is a
// final class gets direct (inlinable) calls to its hooks; tracePath is the same loop over the
// abstract scene.

#include <orvell/ClKernels/host/ShadingKernels.h>
#include <orvell/light/LightBase.h>
#include <orvell/orvell/RayOffsets.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/ExplicitConnectionLoop.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/PathTracer.h>
#include <orvell/world/worldrtpt/PtAssert.h>
#include <orvell/world/worldrtpt/PtConstants.h>

#include <cmath>

namespace Orvell
{
namespace pathloop
{
constexpr int kBrdfLambert = 1;
constexpr int kBrdfTransparent = 9;
constexpr int kBrdfVolume = 16;

// The next ray of a path in place of the last (its time stays): from the hit point pushed off the
// surface to the side of dir (by no more than the offset once rounded, so that it does not start on
// the far face of a pane as thin as the offset), along dir, with the mask of its kind and no hit yet.
inline void spawnRay(PathRay& ray, const ShaderInputs& si, float side, const float4& dir, u32 mask,
                     const Option& option)
{
    ray.org = withoutW(si.m_p + si.m_ng * (side * rayContinuationOffsetAt(si, option)));
    ray.dir = withoutW(dir);
    ray.tnear = 0.f;
    ray.tfar = option.m_worldExtent;
    ray.mask = mask;
    ray.hit = false;
    ray.shape = -1;
    ray.primitive = -1;
}

// The traits of a pass through a surface unchanged (a transparent lobe).
inline LobeTraits passThroughTraits()
{
    LobeTraits t{};
    t.singular = true;
    t.transparent = true;
    t.transmission = true;
    return t;
}

// The explicit connection's view of the path scene at one vertex.
template <class SceneT>
class VertexHooks final : public ExplicitConnectionHooks
{
public:
    VertexHooks(SceneT& scene, ShaderInputs& si, const PathClosure& closure, float time)
        : m_scene(scene), m_si(si), m_closure(closure), m_time(time)
    {
    }
    bool lightVisible(const LightBase* light) const override { return m_scene.lightVisible(light, m_closure); }
    const LightBase* environmentOverride(const LightBase* light) const override
    {
        return m_scene.environmentOverride(light, m_closure);
    }
    LightSampleResult sampleLight(const LightBase* light, RandomNumberGenBase* gen) override
    {
        return m_scene.sampleLight(light, m_si, gen);
    }
    BsdfEvalResult evalBsdf(const float4& wi) override
    {
        m_si.m_outVec = wi;
        return m_scene.evalBsdf(m_si, wi);
    }
    float4 shadowTransmittance(const float4& origin, const float4& dir, float tfar, RandomNumberGenBase* gen) override
    {
        return m_scene.shadowTransmittance(origin, dir, tfar, m_time, gen);
    }
    bool shadowQueryIsPure() const override { return m_scene.shadowQueryIsPure(); }
    bool defersShadows() const override { return m_scene.defersShadows(); }
    void deferShadow(const float4& origin, const float4& dir, float tfar, bool firstVertex,
                     const float4& contribution, float4& pixel) override
    {
        m_scene.deferShadow(origin, dir, tfar, m_time, firstVertex, contribution, pixel);
    }

private:
    SceneT& m_scene;
    ShaderInputs& m_si;
    const PathClosure& m_closure;
    float m_time;
};

}  // namespace pathloop

// firstHitTaken: the ray's first cast was made beforehand; the loop takes its hit from the scene
// (scene.takeFirstHit(ray), which the scene must have) instead of casting the ray.
// plain: the render job binds no AOV, shows no diagnostic stage, weighs both strategies
// (DIRECT_LIGHT_MIS) and has no material with a medium (so no path enters one): the loop is
// compiled without what those need. The caller decides it once per job.
template <class SceneT, bool firstHitTaken = false, bool plain = false>
void tracePathWith(SceneT& scene, PathRay ray, float shadingTime, const Option& option, RandomNumberGenBase* gen,
                   float4& pixel, const AovPixel& aovPixel, DirectLightStrategy requestedStrategy)
{
    using pathloop::kBrdfLambert;
    using pathloop::kBrdfTransparent;
    using pathloop::kBrdfVolume;
    using pt::kInv4Pi;
    const Array<LightBase*>& lights = scene.lights();
    float4 throughput = make_float4(1.f, 1.f, 1.f, 1.f);
    PathVertex prev{make_float4(0.f, 0.f, 0.f, 0.f), 0, 1.f};
    LobeTraits prevTraits{};
    const void* currentMedium = nullptr;
    bool insideMedium = false;
    bool cameraChain = true;
    int scatterCount = 0;
    int depth = 0;
    int nonTransparentDepth = 0;
    int firstLobeClass = 0;
    bool firstLobeSet = false;
    int4 lobeCounters = make_int4(0, 0, 0, 0);
    const int4 lobeLimits = make_int4(option.m_maxDepthDiffuse, option.m_maxDepthGlossy, option.m_maxDepthRefraction,
                                      option.m_maxDepthRefractionGlossy);
    // A lobe is counted at most once per bounce and the path ends after m_maxRecursion bounces: no
    // counter reaches past a limit of at least that many, and such limits are not counted.
    const bool lobeLimitsBind = lobeLimits.x < option.m_maxRecursion || lobeLimits.y < option.m_maxRecursion ||
                                lobeLimits.z < option.m_maxRecursion || lobeLimits.w < option.m_maxRecursion;
    VolumeState volume = initVolumeState();
    // What the options and the scene decide for the whole path, read once: the loop's stores
    // through pixel and the scene's hooks would otherwise make the compiler read them again on
    // every bounce.
    const int maxRecursion = option.m_maxRecursion;
    const bool debugStage = !plain && (isDebugView(option.m_stage) || option.m_stage < 255);
    const bool directAtFirstHit = plain || option.m_stage != 257;
    const bool aovs = !plain && aovPixel.bound;
    const DirectLightStrategy strategy = plain ? DIRECT_LIGHT_MIS : requestedStrategy;
    const bool haveLights = lights.getSize() > 0;
    const bool mayContinue = haveLights || scene.hasEmissive();
    const float pdfThreshold = option.m_pdfThreshold;
    scene.beginPath();

    for (int j = 0; j <= maxRecursion; ++j)
    {
        // 1. Cast.
        const float4 org = ray.org;
        if constexpr (firstHitTaken)
        {
            if (j == 0)
                scene.takeFirstHit(ray);
            else
                scene.intersect(ray);
        }
        else
            scene.intersect(ray);
        bool mediumEvent = false;
        float tEvent = ray.tfar;

        // 2. Medium between the origin and the hit.
        if (!plain && insideMedium)
        {
            OV_PT_CHECK(currentMedium != nullptr, "currentMaterialDesc", 14);
            ShaderInputs mi;
            mi.m_outVec = mi.m_origin = mi.m_dpdu = mi.m_dpdv = make_float4(0.f, 0.f, 0.f, 0.f);
            mi.m_uv = mi.m_uv1 = make_float3(0.f, 0.f, 0.f);
            mi.m_p = org;
            mi.m_inVec = ray.dir;
            mi.m_n = make_float4(1.f, 0.f, 0.f, 0.f);
            mi.m_ng = make_float4(1.f, 0.f, 0.f, 0.f);
            mi.m_faceIdx = ray.primitive;
            mi.m_random = gen;
            cl::shading::setRenderOrigin(&mi, option.m_renderOrigin);
            volume = initVolumeState();
            scene.setupVolume(currentMedium, mi, &volume);
            float t = -1.f;
            float4 weight, emission;
            if (sampleMedium(volume, scatterCount >= 1, org, ray.dir, ray.tfar, t, weight, emission, gen))
            {
                ray.tfar = t;
                ray.hit = true;
                ray.shape = -1;
                ray.primitive = -1;
                tEvent = t;
                ++scatterCount;
                mediumEvent = true;
            }
            else
            {
                currentMedium = nullptr;
                insideMedium = false;
                scatterCount = 0;
            }
            pixel = pixel + withoutW(throughput * emission);
            throughput = throughput * weight;
            // A sample whose pdf was 0 or not finite (or that ends in a pure absorber) carries
            // nothing further.
            if (!usableMediumWeight(weight))
                return;
        }
        const bool surfaceHit = ray.hit && !mediumEvent;

        // 3. Surface record.
        // A scene whose buildSurface writes the whole geometry of the record (position,
        // normals, tangents, texture coordinates) gets only the other fields set first.
        ShaderInputs si;
        const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_origin = si.m_outVec = zero;
        si.m_inVec = withW(ray.dir, ray.time);
        // A scene that rebuilds a hit point on its face sets its own (buildSurface).
        si.m_errorScale = cl::RayOffset_largest(org);
        si.m_random = gen;
        si.m_faceIdx = ray.primitive;
        cl::shading::setRenderOrigin(&si, option.m_renderOrigin);
        if (!(surfaceHit && SceneT::kBuildsWholeSurface))
        {
            si.m_p = si.m_n = si.m_ng = si.m_dpdu = si.m_dpdv = zero;
            si.m_uv = si.m_uv1 = make_float3(0.f, 0.f, 0.f);
        }
        if (surfaceHit)
            scene.buildSurface(ray, shadingTime, si);
        else if (mediumEvent)
            si.m_p = org + ray.dir * tEvent;

        // 4. Diagnostic views.
        if (debugStage)
        {
            const DebugViewInputs in = ray.hit ? scene.debugViewInputs(ray, si, option.m_stage) : DebugViewInputs{};
            const float4 uv = make_float4(si.m_uv.x, si.m_uv.y, si.m_uv.z, 0.f);
            if (renderDebugStage(option.m_stage, ray.hit, si.m_inVec, si.m_p, si.m_n, uv, si.m_dpdu, si.m_dpdv, in,
                                 pixel))
                return;
        }

        // 5. A light hidden behind the background: the hit becomes a miss; origin and direction
        // stay, so the background is looked up along the camera ray.
        bool hit = surfaceHit;
        if (depth == 0 && surfaceHit && scene.hidesHitLight(ray))
        {
            ray.hit = false;
            ray.shape = -1;
            ray.primitive = -1;
            hit = false;
        }

        // 5b. A face of a light hidden as a light: the camera chain passes through it unseen;
        // a later path sees its emission (step 9) and passes through it too, the emission
        // reached next through it weighed alone (light sampling from the last scattering vertex
        // cannot see past the face).
        const bool passes = hit && scene.passesHitLight(ray);
        const auto passThrough = [&] {
            const LobeTraits passing = pathloop::passThroughTraits();
            const float side = dot3F4(si.m_ng, ray.dir) > 0.f ? 1.f : -1.f;
            pathloop::spawnRay(ray, si, side, ray.dir, continuationMask(kBrdfTransparent, passing), option);
            prev.brdfType = kBrdfTransparent;
            if (!cameraChain)
                prev.pdf = kPdfInvisibleToShadows;
            prevTraits = passing;
            cameraChain = cameraChainAfter(cameraChain, passing);
            ++depth;
        };
        if (passes && cameraChain)
        {
            if (depth == maxRecursion)
                return;
            passThrough();
            continue;
        }

        // 6. Material (the record made in place: no copy of it read back in parts).
        const PathClosure closure = hit ? scene.evalSurface(ray, si, depth, option) : PathClosure{};
        if (hit)
            throughput = throughput * closure.factor;

        // 7. Opacity: what the camera chain meets first covers the pixel.
        if (aovs)
            accumulateOpacityAov(option, aovPixel, hit, cameraChain, closure.shadowCatcher,
                                 closure.brdfType == kBrdfTransparent, closure.hasVolume, depth);

        // 8. A camera chain that leaves the scene shows the background image, unweighted.
        if (!hit && !mediumEvent && cameraChain)
        {
            float4 background;
            if (scene.backgroundImage(&background))
            {
                pixel = pixel + background;
                return;
            }
        }

        // 9. Emission reached by the path.
        if (haveLights)
        {
            const LightBase* light = nullptr;
            if (hit)
            {
                light = scene.hitLight(ray);
            }
            else if (!mediumEvent)
            {
                if ((ray.mask & kMaskCamera) != 0 && option.m_transparentBackground)
                    return;
                if (scene.scene() != nullptr)
                    light = environmentLightForMiss(*scene.scene(), cameraChain, prevTraits);
            }
            if (light != nullptr)
            {
                float phase = 1.f;
                float4 tr = make_float4(1.f, 1.f, 1.f, 1.f);
                if (!plain && insideMedium)
                {
                    if (volume.kind == VOLUME_HETEROGENEOUS)
                    {
                        phase = kInv4Pi;
                        volumeTransmittance(tr, volume, org, ray.dir, gen, 0.f, ray.tfar);
                    }
                    else
                    {
                        const float g = clampPhaseG(volume.phase.x);
                        phase = henyeyGreenstein(g, si.m_inVec * -1.f, si.m_inVec);
                        homogeneousTransmittance(tr, volume, ray.tfar);
                    }
                }
                // Light sampling reaches an environment override through the scene's
                // environment, which it replaces.
                const LightBase* selectedAs = nullptr;
                if (!hit && scene.scene() != nullptr)
                {
                    const Scene& sc = *scene.scene();
                    const auto* main = dynamic_cast<const LightBase*>(sc.getEnvironmentLight(-1));
                    const bool isOverride = light == sc.getEnvironmentLight(Scene::LOBE_REFLECT) ||
                                            light == sc.getEnvironmentLight(Scene::LOBE_REFRACT);
                    if (main != nullptr && light != main && isOverride && main->getLightType() == LIGHT_IBL)
                        selectedAs = main;
                }
                // An emitter hit is weighed against the light sample the previous vertex drew:
                // from its own point, not from the ray's start off its surface (far from the
                // origin the offset is a share of the distance to a light close by).
                const float hitPdf = hit ? scene.hitLightPdf(light, ray, withW(si.m_p - prev.point, 0.f)) : -1.f;
                // The environment a miss sees is weighed against light sampling only where that
                // keeps its samples (a density of at least the threshold); an emitter a ray hits is
                // weighed against its whole density, as on the device.
                const float threshold = hit ? 0.f : option.m_pdfThreshold;
                float w = implicitMisWeight(scene.lightSampler(), light, prev, prevTraits, org, ray.dir, threshold,
                                            selectedAs, hitPdf);
                if (strategy == DIRECT_BSDF_SAMPLING_ONLY)
                    w = 1.f;
                else if (strategy == DIRECT_LIGHT_SAMPLING_ONLY && !prevTraits.singular && prev.brdfType != 0)
                    w = 0.f;  // light sampling found this emitter already
                float4 le;
                if (scene.lightEmission(light, si, ray, &le))
                {
                    addImplicitEmission(throughput, tr, le, phase, w, depth, nonTransparentDepth, firstLobeClass,
                                        option, pixel, aovPixel);
                    if (!passes)
                        return;
                }
            }
        }
        if (passes)
        {
            if (depth == maxRecursion)
                return;
            passThrough();
            continue;
        }

        // 10, 11.
        if (!hit && !mediumEvent)
            return;
        if (depth == maxRecursion)
            return;

        // 12. Lobe depth limits.
        const int lobe = mediumEvent ? kBrdfVolume : closure.brdfType;
        // The class of the first scattering lobe sorts emission into the lighting AOVs only.
        if (aovs && !firstLobeSet && lobe != 0 && lobe != kBrdfTransparent)
        {
            firstLobeSet = true;
            firstLobeClass = mediumEvent ? LOBE_CLASS_VOLUME : closure.lightingClass;
        }
        if (lobeLimitsBind && scene.countLobeDepth(lobe, lobeLimits, lobeCounters))
            return;

        // 13. Direct light.
        if ((depth != 0 || directAtFirstHit) && strategy != DIRECT_BSDF_SAMPLING_ONLY)
        {
            // Every field is set below (no zero fill first).
            ExplicitVertex v;
            v.m_p = si.m_p;
            v.m_errorScale = si.m_errorScale;
            v.m_ng = mediumEvent ? make_float4(0.f, 0.f, 0.f, 0.f) : si.m_ng;
            v.m_side = mediumEvent ? 1.f : si.getSide();
            v.m_inVec = ray.dir;
            v.m_surface = hit;
            v.m_mediumEvent = mediumEvent;
            if constexpr (!plain)
                v.m_volume = volume;  // read at a medium event only, which a plain job has none of
            v.m_depth = depth;
            v.m_nonTransparentDepth = nonTransparentDepth;
            v.m_lobeClass = mediumEvent ? LOBE_CLASS_VOLUME : closure.lightingClass;
            v.m_shadowCatcher = closure.shadowCatcher;
            pathloop::VertexHooks<SceneT> hooks(scene, si, closure, ray.time);
            explicitConnectionWith(scene.lightSampler(), lights, hooks, v, option, throughput, gen,
                               strategy == DIRECT_LIGHT_MIS ? kMisBalance : 0, pixel, aovPixel);
        }

        // 14. Continuation.
        if (!mayContinue)
            return;
        float4 f;
        float4 dir;
        float pdf;
        float side = 0.f;
        int sampledType;
        LobeTraits sampledTraits{};
        if (mediumEvent)
        {
            if (volume.kind == VOLUME_HETEROGENEOUS)
            {
                dir = sampleUniformSphere(gen);
                f = make_float4(kInv4Pi, kInv4Pi, kInv4Pi, kInv4Pi);
                pdf = kInv4Pi;
            }
            else
            {
                const float v = sampleHenyeyGreenstein(clampPhaseG(volume.phase.x), ray.dir, dir, pdf, gen);
                f = make_float4(v, v, v, v);
            }
            sampledType = kBrdfVolume;
        }
        else
        {
            const PathClosureSample s = scene.sampleClosure(si, gen);
            f = s.weight;
            // A Lambert direction comes back unit already (the last step of liftDiskPoint, within
            // 1.5e-7): the square root and quotient of another normalisation would only hold up
            // the next cast. The other lobes' directions are made unit here.
            dir = s.brdfType == kBrdfLambert ? s.dir : normalize3(s.dir);
            pdf = s.pdf;
            sampledType = s.brdfType;
            sampledTraits = s.traits;
            const float dIn = dot3F4(si.m_ng, ray.dir);
            const float dOut = dot3F4(si.m_ng, dir);
            if ((dIn < 0.f) == (dOut < 0.f))
            {
                // The path crosses the surface.
                if (!plain && dOut < 0.f && closure.hasVolume)
                {
                    currentMedium = closure.material;
                    insideMedium = true;
                    scatterCount = 0;
                }
                else if (dOut >= 0.f)
                {
                    currentMedium = nullptr;
                    insideMedium = false;
                }
            }
            side = dOut > 0.f ? 1.f : -1.f;
            f = f * std::fabs(dot3F4(si.m_n, dir));
        }
        prev.brdfType = sampledType;
        if (!(pdf > pdfThreshold))
            return;
        throughput = throughput * f / pdf;
        // A see-through surface passes the path on: the vertex whose direction density the
        // emission reached next is weighed against stays the last scattering one, normal and pdf
        // alike (light sampling there drew about that normal).
        const float kept = keptPdf(pdf, !mediumEvent, depth, closure.shapeFlags);
        if (sampledType != kBrdfTransparent)
        {
            prev.nPrev = si.m_n * side;
            prev.pdf = kept;
            prev.point = si.m_p;
        }
        prevTraits = sampledTraits;

        pathloop::spawnRay(ray, si, side, dir, continuationMask(sampledType, sampledTraits), option);
        cameraChain = cameraChainAfter(cameraChain, sampledTraits);

        ++depth;
        if (sampledType != kBrdfTransparent)
            ++nonTransparentDepth;
    }
}
}  // namespace Orvell
