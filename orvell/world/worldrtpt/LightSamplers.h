#pragma once
// Light samplers of the CPU path tracer: which light a shadow-ray cast samples, and the
// probability of that choice. Four kinds: uniform (0), by power (1), and the two split kinds that
// cast one shadow ray per non-empty group (environment, directional, other) and choose uniformly
// (2) or by power (3) inside the group.

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

namespace Orvell
{
class LightBase;
class RandomNumberGenBase;
class Scene;

// Binary search over n non-decreasing values: the index of a value equal to u when the search
// meets one, else the largest index whose value is below u (-1 when u is below c[0]).
int findCdfSegment(const float* c, int n, float u);

class ELightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(ELightSamplerBase)
    explicit ELightSamplerBase(int type) : m_type(type) {}
    virtual ~ELightSamplerBase() = default;
    int m_type;
};

class ERandomLightSampler : public ELightSamplerBase
{
public:
    OV_DECLARE_ALLOCATOR(ERandomLightSampler)
    ERandomLightSampler() : ELightSamplerBase(0) {}
    ~ERandomLightSampler() override = default;

    // Takes the lights (the sampler's kind sets itself up in assignLights), then notes the casts
    // whose choice needs no number.
    void setLights(Scene* scene, LightBase** lights, int count, float sceneRadius);
    virtual void sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const;
    virtual float getLightPdf(const LightBase* light, int iShadowRay) const;
    // The shadow-ray casts of a vertex, counted when the lights are set (every vertex asks).
    int getNShadowRayCasts() const { return m_casts; }

    // sampleLight, with the choice of a cast that always picks the same light (a group of one)
    // made without the call: the generator moves on as sampleLight moves it, by one skipped draw.
    void chooseLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const
    {
        if (iShadowRay >= 0 && iShadowRay < kFixedCasts && m_fixed[iShadowRay].fixed)
        {
            drawSkip(rng);
            lightIdx = m_fixed[iShadowRay].lightIdx;
            pdf = m_fixed[iShadowRay].pdf;
            return;
        }
        sampleLight(lightIdx, pdf, iShadowRay, rng);
    }
    virtual int getShadowRayIndex(const LightBase* light) const
    {
        (void)light;
        return 0;
    }

    // Position of the light in m_lights, -1 when it is not there (a binary search).
    int indexOf(const LightBase* light) const;

    Array<LightBase*> m_lights;

    // m_lights by address, for indexOf.
    struct LightPosition
    {
        const LightBase* light;
        int index;
        int pad;
    };
    Array<LightPosition> m_byAddress;

protected:
    explicit ERandomLightSampler(int type, int casts = 1) : ELightSamplerBase(type), m_casts(casts) {}
    // The kind's own set-up from the light list.
    virtual void assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius);
    // The kind's count of casts for the lights it was set up with.
    virtual int countShadowRayCasts() const { return 1; }

private:
    // What sampleLight gives for a cast whose choice takes no number (fixed false: it takes one).
    struct FixedChoice
    {
        int lightIdx = -1;
        float pdf = 0.f;
        bool fixed = false;
    };
    static constexpr int kFixedCasts = 3;
    FixedChoice m_fixed[kFixedCasts];
    int m_casts;
};

class EPowerLightSampler : public ERandomLightSampler
{
public:
    OV_DECLARE_ALLOCATOR(EPowerLightSampler)
    EPowerLightSampler() : ERandomLightSampler(1) {}

    void sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const override;
    // 0 for a light that is not in the list (override and background lights are not).
    float getLightPdf(const LightBase* light, int iShadowRay) const override;

    Array<float> m_cdf;

protected:
    void assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius) override;
};

class ESplitRandomLightSampler : public ERandomLightSampler
{
public:
    OV_DECLARE_ALLOCATOR(ESplitRandomLightSampler)
    ESplitRandomLightSampler() : ESplitRandomLightSampler(2) {}

    void sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const override;
    // 1 / n of the cast's group, whatever group the light is in.
    float getLightPdf(const LightBase* light, int iShadowRay) const override;
    int getShadowRayIndex(const LightBase* light) const override;

    // The group of a light: 0 environment, 1 directional, 2 other, -1 none.
    static int groupOf(const LightBase* light, const void* environmentLight);

    Array<uint> m_lightIdx;
    // Per light of m_lights: its position in m_lightIdx, -1 for a light of no group.
    Array<int> m_positionInGroups;
    uint m_groupOffset[4] = {0, 0, 0, 0};
    uint m_nLights[3] = {0, 0, 0};
    int m_activeGroups[3] = {0, 0, 0};
    int m_groupRayIndex[3] = {0, 0, 0};

protected:
    // Without lights no group casts.
    explicit ESplitRandomLightSampler(int type) : ERandomLightSampler(type, 0) {}
    void assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius) override;
    // One cast per group that has lights.
    int countShadowRayCasts() const override;
};

class ESplitPowerLightSampler : public ESplitRandomLightSampler
{
public:
    OV_DECLARE_ALLOCATOR(ESplitPowerLightSampler)
    ESplitPowerLightSampler() : ESplitRandomLightSampler(3) {}

    void sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const override;
    float getLightPdf(const LightBase* light, int iShadowRay) const override;

    Array<float> m_cdf[3];

protected:
    void assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius) override;
};

// A sampler of the kind: 0, 1, 2, any other value 3. Free it with destroyLightSampler.
ERandomLightSampler* createLightSampler(int kind);
void destroyLightSampler(ELightSamplerBase* sampler);
}  // namespace Orvell
