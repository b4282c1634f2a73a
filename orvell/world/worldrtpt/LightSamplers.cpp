/*
 * Builds selection tables from a list of lights, then draws a light and its probability for each
 * shadow-ray cast. setLights has to run before any draw: it fills the tables through assignLights,
 * counts the casts from them and probes sampleLight for casts that need no random number. Each
 * derived assignLights first runs that of its base, whose light list and groups it builds on.
 * getLightPdf answers from the same tables as sampleLight, so a light reached in another way can
 * be weighed against its chance of being drawn.
 */
#include <orvell/world/worldrtpt/LightSamplers.h>

#include <orvell/ClKernels/host/LightSelectionKernel.h>
#include <orvell/light/LightBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtpt/PtAssert.h>
#include <orvell/world/worldrtpt/PtConstants.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <cmath>

namespace Orvell
{
namespace
{
using pt::kPi;

// Scales c[0 .. n] by 1 / sum (0 when the sum is 0 or too small for its inverse to be a float;
// lights of any power are chosen by their share) and sets the last entry to 1.
void normaliseCdf(Array<float>& c, int n, float sum)
{
    // The inverse of FLT_MIN is still finite, while that of a much smaller sum overflows. With a
    // scale of 0 every entry but the last becomes 0, so the last light holds the whole
    // probability.
    const float scale = (sum >= FLT_MIN) ? 1.f / sum : 0.f;
    for (int i = 0; i <= n; ++i)
        c[i] *= scale;
    // Rounding may leave the scaled sum slightly off 1; the exact 1 closes the last light's
    // segment for any u below 1.
    c[n] = 1.f;
}

// The number that picks one of count lights. A single light is picked whatever the number, so the
// generator only moves on (the path's later numbers stay the same) and 0 stands in for it.
float selectionNumber(RandomNumberGenBase* rng, int count)
{
    if (count == 1)
    {
        drawSkip(rng);
        return 0.f;
    }
    return drawFloat(rng);
}
}  // namespace

int findCdfSegment(const float* c, int n, float u) { return cl::binarySearch(c, n, u); }

namespace
{
// Counts what a light choice asks of its generator; every number it hands out is 0.5.
class DrawCounter final : public RandomNumberGenBase
{
public:
    void setState(u64 state) override { (void)state; }
    float getFloat() override
    {
        ++draws;
        return 0.5f;
    }
    float2 getFloat2() override
    {
        // A pair counts as one draw, which is enough because setLights only asks whether there
        // were none.
        ++draws;
        return float2{0.5f, 0.5f};
    }
    void skipFloat() override { ++skips; }
    int draws = 0;
    int skips = 0;
};
}  // namespace

void ERandomLightSampler::setLights(Scene* scene, LightBase** lights, int count, float sceneRadius)
{
    // The order is fixed: the split kinds count their casts from the group sizes that assignLights
    // fills, and the loop below reads m_casts through getNShadowRayCasts.
    assignLights(scene, lights, count, sceneRadius);
    m_casts = countShadowRayCasts();
    // A cast whose choice reads no number but skips one (a group of one light) picks the same
    // light with the same probability every time: chooseLight hands that out directly.
    for (int i = 0; i < kFixedCasts; ++i)
    {
        // Resetting every slot first keeps a choice made for an earlier light list from being
        // handed out by chooseLight.
        m_fixed[i] = FixedChoice{};
        // The count has to be tested as well, since the kinds that are not split report one cast
        // even for an empty list, where sampleLight would have no light to index.
        if (count <= 0 || i >= getNShadowRayCasts())
            continue;
        DrawCounter counter;
        FixedChoice c;
        sampleLight(c.lightIdx, c.pdf, i, &counter);
        // With one environment light and five others in a split sampler, cast 0 skips one number
        // and becomes fixed, while cast 1 draws one and stays with sampleLight.
        c.fixed = counter.draws == 0 && counter.skips == 1;
        if (c.fixed)
            m_fixed[i] = c;
    }
}

// ---------------------------------------------------------------------------------------------
// Uniform

void ERandomLightSampler::assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius)
{
    (void)scene;
    (void)sceneRadius;
    m_lights.clear();
    m_byAddress.clear();
    for (int i = 0; i < count; ++i)
    {
        m_lights.pushBack(lights[i]);
        m_byAddress.pushBack(LightPosition{lights[i], i, 0});
    }
    // A light listed twice keeps its first position.
    std::stable_sort(m_byAddress.begin(), m_byAddress.begin() + m_byAddress.getSize(),
                     [](const LightPosition& a, const LightPosition& b) { return std::less<const LightBase*>()(a.light, b.light); });
}

void ERandomLightSampler::sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const
{
    // Needs a non-empty list. With 4 lights and u = 0.6 the product is 2.4, which picks index 2.
    const int count = static_cast<int>(m_lights.getSize());
    const float u = selectionNumber(rng, count);
    lightIdx = static_cast<int>(u * static_cast<float>(count));
    if (lightIdx >= count)  // u rounds up to 1 in the product for large lists
        lightIdx = count - 1;
    pdf = getLightPdf(m_lights[lightIdx], iShadowRay);
}

float ERandomLightSampler::getLightPdf(const LightBase* light, int iShadowRay) const
{
    (void)light;
    (void)iShadowRay;
    // The light is not looked up, so one outside the list gets 1 / n too; the by-power kinds give
    // 0 there.
    return 1.f / static_cast<float>(m_lights.getSize());
}

int ERandomLightSampler::indexOf(const LightBase* light) const
{
    const LightPosition* begin = m_byAddress.begin();
    const LightPosition* end = begin + m_byAddress.getSize();
    // The search must use the same std::less order as the sort in assignLights. It lands on the
    // first of equal addresses, which the stable sort left as the earliest position in the list.
    const LightPosition* it = std::lower_bound(begin, end, light, [](const LightPosition& a, const LightBase* l) {
        return std::less<const LightBase*>()(a.light, l);
    });
    return (it != end && it->light == light) ? it->index : -1;
}

// ---------------------------------------------------------------------------------------------
// By power

void EPowerLightSampler::assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius)
{
    ERandomLightSampler::assignLights(scene, lights, count, sceneRadius);
    // One entry more than there are lights, so that m_cdf[j + 1] exists for the last light too.
    m_cdf.resize(static_cast<u64>(count) + 1);
    const float area = kPi * sceneRadius * sceneRadius;
    float sum = 0.f;
    for (int j = 0; j < count; ++j)
    {
        // Each entry holds the sum before its light, so light j owns the stretch from m_cdf[j] to
        // m_cdf[j + 1]. Powers 1, 3 and 4 give 0, 1, 4, 8, scaled to 0, 0.125, 0.5, 1, and light 1
        // is drawn with probability 0.375.
        m_cdf[j] = sum;
        sum += m_lights[j]->getPower(area);
    }
    m_cdf[count] = sum;
    normaliseCdf(m_cdf, count, sum);
}

void EPowerLightSampler::sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const
{
    const float u = selectionNumber(rng, static_cast<int>(m_lights.getSize()));
    lightIdx = findCdfSegment(m_cdf.begin(), static_cast<int>(m_lights.getSize()) + 1, u);
    pdf = getLightPdf(m_lights[lightIdx], iShadowRay);
}

float EPowerLightSampler::getLightPdf(const LightBase* light, int iShadowRay) const
{
    (void)iShadowRay;
    const int j = indexOf(light);
    if (j < 0)
        return 0.f;
    return m_cdf[j + 1] - m_cdf[j];
}

// ---------------------------------------------------------------------------------------------
// Split, uniform in the group

int ESplitRandomLightSampler::groupOf(const LightBase* light, const void* environmentLight)
{
    const s32 type = light->getLightType();
    if (type == LIGHT_DIRECTIONAL)
        return 1;
    // Only the scene's current environment light joins group 0; other IBL or sky lights get -1 and
    // are never drawn. The cast to TransformNode comes before the one to void because a base
    // pointer may hold another address than the derived one.
    if (type == LIGHT_IBL || type == LIGHT_SKY)
        return (static_cast<const void*>(static_cast<const TransformNode*>(light)) == environmentLight) ? 0 : -1;
    return 2;
}

void ESplitRandomLightSampler::assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius)
{
    ERandomLightSampler::assignLights(scene, lights, count, sceneRadius);
    const void* env = (scene != nullptr) ? static_cast<const void*>(scene->getEnvironmentLight(-1)) : nullptr;

    Array<uint> groups[3];
    for (int j = 0; j < count; ++j)
    {
        const int g = groupOf(m_lights[j], env);
        if (g >= 0)
            groups[g].pushBack(static_cast<uint>(j));
    }
    m_lightIdx.clear();
    m_positionInGroups.resize(static_cast<u64>(count));
    // Lights of no group are not visited by the loop below, so their -1 has to be set beforehand.
    for (int j = 0; j < count; ++j)
        m_positionInGroups[j] = -1;
    // Lays the groups end to end in m_lightIdx and records the inverse. For a directional, an
    // other and the environment light, in that order, m_lightIdx is 2, 0, 1 and m_positionInGroups
    // is 1, 2, 0.
    for (int k = 0; k < 3; ++k)
    {
        m_nLights[k] = static_cast<uint>(groups[k].getSize());
        for (u64 i = 0; i < groups[k].getSize(); ++i)
        {
            m_positionInGroups[groups[k][i]] = static_cast<int>(m_lightIdx.getSize());
            m_lightIdx.pushBack(groups[k][i]);
        }
    }
    m_groupOffset[0] = 0;
    m_groupOffset[1] = m_nLights[0];
    m_groupOffset[2] = m_nLights[0] + m_nLights[1];
    m_groupOffset[3] = m_nLights[0] + m_nLights[1] + m_nLights[2];

    // A group's cast number is the count of non-empty groups before it. With group sizes 0, 1, 2
    // the numbers are 0, 0, 1, so the number of an empty group does not name a cast of its own.
    m_groupRayIndex[0] = 0;
    m_groupRayIndex[1] = (m_nLights[0] > 0) ? 1 : 0;
    m_groupRayIndex[2] = (m_nLights[0] > 0 ? 1 : 0) + (m_nLights[1] > 0 ? 1 : 0);

    int n = 0;
    // The inverse map, from cast to group: sizes 0, 1, 2 give 1, 2, 0. Entries past the last cast
    // stay 0 and do not stand for a cast.
    m_activeGroups[0] = m_activeGroups[1] = m_activeGroups[2] = 0;
    for (int k = 0; k < 3; ++k)
        if (m_nLights[k] > 0)
            m_activeGroups[n++] = k;
}

void ESplitRandomLightSampler::sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const
{
    // iShadowRay must be below getNShadowRayCasts(). That makes the group non-empty, and the
    // unsigned n - 1 below relies on it.
    const int k = m_activeGroups[iShadowRay];
    const uint n = m_nLights[k];
    const float u = selectionNumber(rng, static_cast<int>(n));
    uint j = static_cast<uint>(u * static_cast<float>(n));
    if (j > n - 1)
        j = n - 1;
    lightIdx = static_cast<int>(m_lightIdx[m_groupOffset[k] + j]);
    pdf = 1.f / static_cast<float>(n);
}

float ESplitRandomLightSampler::getLightPdf(const LightBase* light, int iShadowRay) const
{
    (void)light;
    const int k = m_activeGroups[iShadowRay];
    OV_PT_CHECK(m_nLights[k] > 0, "m_nLights[ k] > 0", 4);
    return 1.f / static_cast<float>(m_nLights[k]);
}

int ESplitRandomLightSampler::countShadowRayCasts() const
{
    return (m_nLights[0] > 0 ? 1 : 0) + (m_nLights[1] > 0 ? 1 : 0) + (m_nLights[2] > 0 ? 1 : 0);
}

int ESplitRandomLightSampler::getShadowRayIndex(const LightBase* light) const
{
    // Goes by type alone, unlike groupOf: an IBL or sky light that is not the scene's environment
    // light still maps to the environment's cast.
    const s32 type = light->getLightType();
    if (type == LIGHT_DIRECTIONAL)
        return m_groupRayIndex[1];
    if (type == LIGHT_IBL || type == LIGHT_SKY)
        return m_groupRayIndex[0];
    return m_groupRayIndex[2];
}

// ---------------------------------------------------------------------------------------------
// Split, by power in the group

void ESplitPowerLightSampler::assignLights(Scene* scene, LightBase** lights, int count, float sceneRadius)
{
    ESplitRandomLightSampler::assignLights(scene, lights, count, sceneRadius);
    static const char* const kInf[3] = {"!std::isinf(m_cdf[0][i])", "!std::isinf(m_cdf[1][i])",
                                        "!std::isinf(m_cdf[2][i])"};
    static const char* const kNan[3] = {"!std::isnan(m_cdf[0][i])", "!std::isnan(m_cdf[1][i])",
                                        "!std::isnan(m_cdf[2][i])"};
    const float area = kPi * sceneRadius * sceneRadius;
    for (int k = 0; k < 3; ++k)
    {
        const int n = static_cast<int>(m_nLights[k]);
        Array<float>& c = m_cdf[k];
        c.resize(static_cast<u64>(n) + 1);
        float sum = 0.f;
        for (int j = 0; j < n; ++j)
        {
            c[j] = sum;
            // The environment group can only hold the scene's one environment light, so the area
            // would cancel out in the scaling; listed once, its table is 0, 1 for any finite
            // power.
            sum += m_lights[m_lightIdx[m_groupOffset[k] + j]]->getPower(k == 0 ? 1.f : area);
        }
        c[n] = sum;
        const float scale = (sum >= FLT_MIN) ? 1.f / sum : 0.f;
        for (int i = 0; i <= n; ++i)
        {
            c[i] *= scale;
            // The checks run before the last entry is overwritten. An infinite power gives a scale
            // of 0, and infinity times 0 is a NaN that the 1 set afterwards would hide.
            OV_PT_CHECK(!std::isinf(c[i]), kInf[k], 4);
            OV_PT_CHECK(!std::isnan(c[i]), kNan[k], 4);
        }
        c[n] = 1.f;
    }
}

void ESplitPowerLightSampler::sampleLight(int& lightIdx, float& pdf, int iShadowRay, RandomNumberGenBase* rng) const
{
    const int k = m_activeGroups[iShadowRay];
    const Array<float>& c = m_cdf[k];
    const float u = selectionNumber(rng, static_cast<int>(m_nLights[k]));
    const int j = findCdfSegment(c.begin(), static_cast<int>(m_nLights[k]) + 1, u);
    // The segment found is local to the group; the group's offset turns it into a position in
    // m_lightIdx, which holds the index into m_lights.
    lightIdx = static_cast<int>(m_lightIdx[j + m_groupOffset[k]]);
    pdf = c[j + 1] - c[j];
    OV_PT_CHECK(pdf >= 0.0f, "pdf >= 0.0f", 4);
}

float ESplitPowerLightSampler::getLightPdf(const LightBase* light, int iShadowRay) const
{
    const int k = m_activeGroups[iShadowRay];
    const int n = static_cast<int>(m_nLights[k]);
    // When no group has lights, every entry of m_activeGroups is 0 and names the empty group 0, so
    // the answer is 0 for any light.
    if (n == 0)
        return 0.f;
    const int lightIdx = indexOf(light);
    if (lightIdx < 0)
        return 0.f;
    const int pos = m_positionInGroups[lightIdx];
    if (pos < 0)
        return 0.f;
    // Positions run over all groups, so the group's start is taken off: position 3 with offset 2
    // is local 1, read as entry 2 minus entry 1. The cast must be the one getShadowRayIndex gives
    // for the light, or local can leave the group's range.
    const int local = static_cast<int>(pos) - static_cast<int>(m_groupOffset[k]);
    OV_PT_CHECK(local >= 0, "localLightIdx >= 0", 4);
    OV_PT_CHECK(local < n, "localLightIdx < m_nLights[k]", 4);
    const float pdf = m_cdf[k][local + 1] - m_cdf[k][local];
    OV_PT_CHECK(pdf >= 0.0f, "pdf >= 0.0f", 4);
    return pdf;
}

// ---------------------------------------------------------------------------------------------

ERandomLightSampler* createLightSampler(int kind)
{
    switch (kind)
    {
    case 0:
        return new ERandomLightSampler();
    case 1:
        return new EPowerLightSampler();
    case 2:
        return new ESplitRandomLightSampler();
    default:
        return new ESplitPowerLightSampler();
    }
}

void destroyLightSampler(ELightSamplerBase* sampler)
{
    // The virtual destructor lets the base pointer release the tables of the derived kind; a null
    // pointer is accepted.
    delete sampler;
}
}  // namespace Orvell
