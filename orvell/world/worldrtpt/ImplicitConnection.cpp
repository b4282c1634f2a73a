/*
 * Finds the light a missed ray sees, weighs emission a path reaches by itself against light
 * sampling, and adds it to the pixel. The functions keep no state of their own: keptPdf and
 * cameraChainAfter give the values that implicitMisWeight and environmentLightForMiss read at the
 * path's next hit or miss, and addImplicitEmission takes the resulting weight.
 */
#include <orvell/world/worldrtpt/ImplicitConnection.h>

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/light/LightBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/Connection.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/PtAssert.h>

#include <cmath>

namespace Orvell
{
namespace
{
constexpr u32 kShapeVisibleToShadows = 8;
}

bool backgroundImageColour(const Scene& scene, float sx, float sy, float4* colour)
{
    const auto* image = dynamic_cast<const TextureBase*>(scene.getBackgroundPlane());
    if (image == nullptr)
        return false;
    float4 c = image->sample(sx, sy, 0);
    float gamma = image->getGamma();
    // The negated test also sends a NaN gamma to the fallback. Without a texture system gamma ends
    // at 0 and the colour stays as sampled; with gamma 2, a channel of 0.5 becomes 0.25.
    if (!(gamma > 0.f))
    {
        const auto* textures = scene.getTextureSystem<TextureSystemBase>();
        gamma = textures != nullptr ? textures->getGamma() : 0.f;
    }
    if (gamma > 0.f)
        c = make_float4(std::pow(c.x, gamma), std::pow(c.y, gamma), std::pow(c.z, gamma), c.w);
    c.w = 0.f;
    *colour = c;
    return true;
}

const LightBase* environmentLightForMiss(const Scene& scene, bool cameraChain, const LobeTraits& prevLobe)
{
    TransformNode* env = (cameraChain && scene.getBackground() != nullptr) ? scene.getBackground()
                                                                              : scene.getEnvironmentLight(-1);
    // The overrides are looked up only once a base light exists, so a scene with nothing but an
    // override still gives null.
    if (env == nullptr)
        return nullptr;
    TransformNode* over = nullptr;
    if (prevLobe.reflection)
        over = scene.getEnvironmentLight(Scene::LOBE_REFLECT);
    else if (prevLobe.refraction)
        over = scene.getEnvironmentLight(Scene::LOBE_REFRACT);
    else if (prevLobe.transparent)
        over = scene.getEnvironmentLight(Scene::LOBE_TRANSPARENT);
    return static_cast<const LightBase*>(over != nullptr ? over : env);
}

float implicitMisWeight(const ERandomLightSampler& sampler, const LightBase* light, const PathVertex& prev,
                        const LobeTraits& prevLobe, const float4& rayOrigin, const float4& rayDir,
                        float pdfThreshold, const LightBase* selectedAs, float hitPdf)
{
    const float prevPdf = prev.pdf == kPdfInvisibleToShadows ? 1.f : prev.pdf;
    // A singular lobe with a pdf other than 1 is weighted like the rest. This return comes before
    // the check of light, so a null light is accepted here.
    if (!((!prevLobe.singular && prev.brdfType != 0) || prevPdf != 1.f))
        return 1.f;
    OV_PT_CHECK(light != nullptr, "implicitHitLight", 14);
    const LightBase* selected = selectedAs != nullptr ? selectedAs : light;
    const float own = hitPdf >= 0.f ? hitPdf : light->getPdf(prev.nPrev, rayOrigin, rayDir);
    // The selection probability is that of the cast which would sample this light. With prevPdf
    // 0.6, selection 0.5 and a direction pdf of 0.4, pl is 0.2 and the weight 0.6 / 0.8 = 0.75.
    const float pl =
        sampler.getLightPdf(selected, sampler.getShadowRayIndex(selected)) * cl::lightSamplingPdf(own, pdfThreshold);
    const float sum = prevPdf + pl;
    return sum != 0.f ? prevPdf / sum : 0.f;
}

void addImplicitEmission(const float4& throughput, const float4& transmittance, const float4& le, float phase,
                         float weight, int depth, int nonTransparentDepth, int lobeClass, const Option& option,
                         float4& pixel, const AovPixel& aovPixel)
{
    if (depth < 2 && option.m_stage == 257)
        return;
    float4 c = throughput * transmittance * le * (phase * weight);
    c = clampContribution(c, implicitClamp(option.m_radianceClamp, nonTransparentDepth));
    pixel.x += c.x;
    pixel.y += c.y;
    pixel.z += c.z;
    if (aovPixel.bound)
        splatLightingAovs(c, aovPixel, lobeClass, option, nonTransparentDepth - 1);
}

u32 continuationMask(int brdfType, const LobeTraits& lobe)
{
    // The first flag that is set decides the mask, so the order of the tests matters for a lobe
    // with several flags.
    if (brdfType == 0)
        return 0xffff;
    if (lobe.diffuse)
        return 0x800;
    if (lobe.specReflection)
        return 0x100;
    if (lobe.specRefraction)
        return 0x200;
    if (lobe.transparent)
        return 0x400;
    if (lobe.glossyReflection)
        return 0x1000;
    if (lobe.glossyRefraction)
        return 0x2000;
    return 0xffff;
}

bool cameraChainAfter(bool cameraChain, const LobeTraits& lobe)
{
    return cameraChain && lobe.singular && lobe.transmission;
}

float keptPdf(float pdf, bool surfaceEvent, int depth, u32 shapeFlags)
{
    // Since implicitMisWeight reads the marker as 1, emission after a singular lobe gets full
    // weight; after any other sampled lobe it is still weighed, with 1 as the path's pdf.
    if (surfaceEvent && depth > 0 && (shapeFlags & kShapeVisibleToShadows) == 0)
        return kPdfInvisibleToShadows;
    return pdf;
}
}  // namespace Orvell
