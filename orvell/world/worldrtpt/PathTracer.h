#pragma once
// The per-path integrator of the CPU path tracer: the bounce loop with media, emission reached by
// chance, next-event estimation and the continuation, with per-lobe depth limits and no Russian
// roulette. The world's ray casts, the hit attributes and the host material evaluation come
// through PathScene, which the CPU world implements.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/shading/ShaderInputs.h>
#include <orvell/world/worldrtpt/DebugViews.h>
#include <orvell/world/worldrtpt/ExplicitConnection.h>
#include <orvell/world/worldrtpt/ImplicitConnection.h>
#include <orvell/world/worldrtpt/Medium.h>

namespace Orvell
{
class ERandomLightSampler;
class LightBase;
class RandomNumberGenBase;
class Scene;

// A ray of the path and the result of its cast.
struct PathRay
{
    float4 org;
    float4 dir;
    float tnear;
    float tfar;    // on a hit: the hit distance
    float time;
    u32 mask;
    bool hit;      // a surface (or, after a medium event, the scattering point) ends the ray
    int shape;     // the hit shape's id, -1 on a miss
    int primitive;
};

// Ray masks.
constexpr u32 kMaskCamera = 2;
constexpr u32 kMaskShadow = 8;  // shadow rays: only shapes visible to shadows block them
constexpr u32 kMaskAny = 0xffff;

// The closure evaluated at a surface hit, as the integrator needs it.
struct PathClosure
{
    int brdfType;        // 0: none
    LobeTraits traits;   // of brdfType
    int lightingClass;   // LightingLobeClass bits
    float4 factor;       // extra factor the evaluation returns; the throughput is multiplied by it
    const void* material;  // the hit material (identifies the medium a path enters)
    bool hasVolume;      // the material has a volume
    u32 shapeFlags;      // visibility flags of the hit shape
    bool shadowCatcher;
};

// A sampled continuation of a closure.
struct PathClosureSample
{
    float4 weight;
    float4 dir;
    float pdf;
    int brdfType;
    LobeTraits traits;
};

class PathScene
{
public:
    virtual ~PathScene() = default;
    virtual const Scene* scene() const = 0;
    virtual const Array<LightBase*>& lights() const = 0;
    virtual const ERandomLightSampler& lightSampler() const = 0;
    // Any material emits (the path may still gather emission without lights).
    virtual bool hasEmissive() const = 0;

    // Closest hit between tnear and tfar with the ray's mask: writes tfar, hit, shape, primitive.
    virtual void intersect(PathRay& ray) const = 0;
    // The surface record of a hit (position, normals rotated at the shading time, uvs, frame,
    // facing); m_inVec is set by the caller. A scene whose buildSurface writes all of m_p,
    // m_n, m_ng, m_dpdu, m_dpdv, m_uv and m_uv1 (zeros for what it does not work out) says so
    // with kBuildsWholeSurface; the bounce loop zero-fills them first for the others.
    static constexpr bool kBuildsWholeSurface = false;
    virtual void buildSurface(const PathRay& ray, float shadingTime, ShaderInputs& si) const = 0;
    // Evaluates the hit's material at depth.
    virtual PathClosure evalSurface(const PathRay& ray, ShaderInputs& si, int depth, const Option& option) = 0;
    virtual PathClosureSample sampleClosure(ShaderInputs& si, RandomNumberGenBase* gen) = 0;
    // The closure last evaluated, towards wi.
    virtual BsdfEvalResult evalBsdf(ShaderInputs& si, const float4& wi) = 0;
    // The medium of a material (setupVolumeState); false without one.
    virtual bool setupVolume(const void* material, ShaderInputs& si, VolumeState* state) = 0;
    // The mesh light of the hit face, null when the face carries none.
    virtual const LightBase* hitLight(const PathRay& ray) const = 0;
    // Whether a camera hit on this face is treated as a miss: the scene has lights and a background
    // (image or light), and the face's light is a mesh light with an emission shader of its own.
    virtual bool hidesHitLight(const PathRay& ray) const = 0;
    // Whether the path passes through the hit face unchanged: a face of a mesh light whose shape
    // is hidden as a light (its "visible.light" flag clear), which light sampling still reaches.
    virtual bool passesHitLight(const PathRay& ray) const
    {
        (void)ray;
        return false;
    }
    // Called at the start of every path: per-path state of the scene's own (the material stack of
    // entered refractive materials) starts afresh.
    virtual void beginPath() {}
    // The background image seen by a camera ray of the current pixel that missed (w 0); false when
    // the scene has none.
    virtual bool backgroundImage(float4* colour) const
    {
        (void)colour;
        return false;
    }
    // Radiance of a light along the ray that reached it; false when it emits nothing.
    virtual bool lightEmission(const LightBase* light, const ShaderInputs& si, const PathRay& ray, float4* le) = 0;

    // Next-event estimation pieces (Part of the explicit connection).
    virtual bool lightVisible(const LightBase* light, const PathClosure& closure) const = 0;
    virtual const LightBase* environmentOverride(const LightBase* light, const PathClosure& closure) const = 0;
    virtual LightSampleResult sampleLight(const LightBase* light, const ShaderInputs& si,
                                          RandomNumberGenBase* gen) = 0;
    // The pdf sampleLight gives the point a ray hit on a light (where the ray's time places the
    // light), drawn from the point toHit away from it: the previous vertex's own point, from which
    // its lights were sampled; -1 where the light's own pdf of the ray's direction holds.
    virtual float hitLightPdf(const LightBase* light, const PathRay& ray, const float4& toHit) const
    {
        (void)light;
        (void)ray;
        (void)toHit;
        return -1.f;
    }
    virtual float4 shadowTransmittance(const float4& origin, const float4& dir, float tfar, float time,
                                       RandomNumberGenBase* gen) = 0;
    // Whether shadowTransmittance draws no random numbers and changes nothing (an occlusion query).
    virtual bool shadowQueryIsPure() const { return false; }
    // The deferred shadow rays of ExplicitConnectionHooks (the ray's time added); none by default.
    virtual bool defersShadows() const { return false; }
    virtual void deferShadow(const float4& origin, const float4& dir, float tfar, float time, bool firstVertex,
                             const float4& contribution, float4& pixel)
    {
        (void)origin;
        (void)dir;
        (void)tfar;
        (void)time;
        (void)firstVertex;
        (void)contribution;
        (void)pixel;
    }
    // The inputs of the diagnostic view "stage" at a hit (see DebugViews.h).
    virtual DebugViewInputs debugViewInputs(const PathRay& ray, const ShaderInputs& si, int stage) = 0;
    // The lobe-depth check: counts the lobe and returns true when its limit is exceeded. Not asked
    // when every limit is at least the path's bounce count (none can be exceeded). Not asked
    // when every limit is at least the path's bounce count (none can be exceeded).
    virtual bool countLobeDepth(int brdfType, const int4& limits, int4& counters) const = 0;
};

// How emitters are reached: both strategies weighted by the balance heuristic (the renderer's
// way), or one of them alone (for checking the two strategies against each other). Singular
// lights are reached by light sampling only, whatever the choice.
enum DirectLightStrategy
{
    DIRECT_LIGHT_MIS = 0,
    DIRECT_LIGHT_SAMPLING_ONLY = 1,
    DIRECT_BSDF_SAMPLING_ONLY = 2,
};

// Traces one path from the camera ray and adds its radiance to pixel (w untouched). The loop is
// tracePathWith (PathTracerLoop.h), a template over the scene's type; a world with a final
// PathScene calls that for direct calls to its hooks.
void tracePath(PathScene& scene, PathRay ray, float shadingTime, const Option& option, RandomNumberGenBase* gen,
               float4& pixel, const AovPixel& aovPixel, DirectLightStrategy strategy = DIRECT_LIGHT_MIS);
}  // namespace Orvell
