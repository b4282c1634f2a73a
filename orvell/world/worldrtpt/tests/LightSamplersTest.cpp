// Light samplers: choice of light per shadow-ray cast, the probabilities the implicit connection
// asks for, groups of the split kinds and the power CDFs.
#include <orvell/world/worldrtpt/LightSamplers.h>

#include <orvell/scene/Scene.h>
#include <orvellcommon/base/Error.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvell;
using namespace pttest;

namespace
{
struct LightSamplerDeleter
{
    void operator()(ELightSamplerBase* s) const { destroyLightSampler(s); }
};
using SamplerPtr = std::unique_ptr<ERandomLightSampler, LightSamplerDeleter>;

// The vector is a by-value copy that dies on return while the sampler is used afterwards, so the
// tests rely on `setLights` not holding on to the array it is given. The lights themselves belong
// to the test and must outlive the sampler.
SamplerPtr makeSampler(int kind, Scene* scene, std::vector<LightBase*> lights, float radius = 1.f)
{
    SamplerPtr s(createLightSampler(kind));
    s->setLights(scene, lights.data(), int(lights.size()), radius);
    return s;
}

// Makes one choice with the scripted number `u` and returns the index into the list given to
// `setLights`.
int sampleWith(const ERandomLightSampler& s, float u, float* pdf, int cast = 0)
{
    ScriptedGenerator gen({u});
    int idx = -1;
    s.sampleLight(idx, *pdf, cast, &gen);
    // Every choice has to move the generator on by exactly one number, or later samples of a path
    // would shift. Groups with one light come through here too, so the base generator's skip
    // counts as a draw.
    EXPECT_EQ(gen.draws(), 1u);
    return idx;
}
}  // namespace

TEST(FindCdfSegment, SearchesForTheSegmentOfU)
{
    // Three edges bound two segments. The result is the last edge not above `u`: 0.5 sits on an
    // edge and belongs to the segment it opens. A `u` of 1 gives 2, past the last segment, and a
    // negative one gives -1, so callers have to keep `u` in [0, 1).
    const float c[3] = {0.f, 0.5f, 1.f};
    struct Case
    {
        float u;
        int expected;
    } cases[] = {{0.75f, 1}, {0.f, 0}, {0.5f, 1}, {0.25f, 0}, {1.f, 2}, {-0.1f, -1}};
    for (const Case& k : cases)
        EXPECT_EQ(findCdfSegment(c, 3, k.u), k.expected) << k.u;
}

// A generator that tells skipped numbers from drawn ones.
class SkipCounter : public ScriptedGenerator
{
public:
    SkipCounter() : ScriptedGenerator({0.5f}) {}
    // Overridden so that a skip no longer counts as a draw. That lets a test tell the two apart
    // through `m_skips` and `draws()`.
    void skipFloat() override { ++m_skips; }
    int m_skips = 0;
};

// Where one light is all there is to pick from, every kind picks it without working out a number
// (the generator moves on by one) and gives what any number gives.
TEST(LightSamplers, SingleLightTakesNoNumber)
{
    FakeLight point(LIGHT_POINT, 2.f), sun(LIGHT_DIRECTIONAL, 1.f);
    struct Case
    {
        int kind;
        std::vector<LightBase*> lights;
        // Casts to try. The split kinds give the point light and the sun a group each, so both
        // casts choose from a single light even though the list has two.
        int casts;
    } cases[] = {{0, {&point}, 1}, {1, {&point}, 1}, {2, {&point}, 1},
                 {3, {&point}, 1}, {2, {&point, &sun}, 2}, {3, {&sun, &point}, 2}};
    for (const Case& c : cases)
    {
        SamplerPtr s = makeSampler(c.kind, nullptr, c.lights);
        for (int cast = 0; cast < c.casts; ++cast)
        {
            // sampleLight, then the choice without the call: the same light and probability,
            // the same move of the generator.
            int idx = -1;
            float pdf = -1.f;
            // The `sampleLight` pass must come first: its result is kept in `idx` and `pdf`, and
            // the `chooseLight` pass is compared with it.
            for (bool direct : {false, true})
            {
                SkipCounter gen;
                int chosen = -1;
                float chosenPdf = -1.f;
                if (direct)
                    s->chooseLight(chosen, chosenPdf, cast, &gen);
                else
                    s->sampleLight(chosen, chosenPdf, cast, &gen);
                EXPECT_EQ(gen.m_skips, 1) << c.kind << " " << cast << " " << direct;
                EXPECT_EQ(gen.draws(), 0u) << c.kind << " " << cast << " " << direct;
                if (direct)
                {
                    EXPECT_EQ(chosen, idx) << c.kind << " " << cast;
                    EXPECT_EQ(chosenPdf, pdf) << c.kind << " " << cast;
                }
                idx = chosen;
                pdf = chosenPdf;
            }
            // The two ends and the middle of [0, 1); 0.99999994 is the largest float below 1.
            // Skipping the number is only allowed because none of them changes the light or its
            // probability.
            for (float u : {0.f, 0.5f, 0.99999994f})
            {
                float drawnPdf = -1.f;
                EXPECT_EQ(sampleWith(*s, u, &drawnPdf, cast), idx) << c.kind << " " << cast << " " << u;
                EXPECT_EQ(drawnPdf, pdf) << c.kind << " " << cast << " " << u;
            }
        }
    }
    // Two lights to pick from take a number, also where the sampler had one light before.
    for (int kind = 0; kind < 4; ++kind)
    {
        // Starting with one light and then setting two catches a single-light shortcut that
        // survives `setLights`. Listing the same light twice gives equal powers, so the
        // probability is 0.5 for the power kinds as well as the uniform ones.
        SamplerPtr two = makeSampler(kind, nullptr, {&point});
        LightBase* both[2] = {&point, &point};
        two->setLights(nullptr, both, 2, 1.f);
        for (bool direct : {false, true})
        {
            SkipCounter gen;
            int idx = -1;
            float pdf = -1.f;
            if (direct)
                two->chooseLight(idx, pdf, 0, &gen);
            else
                two->sampleLight(idx, pdf, 0, &gen);
            EXPECT_EQ(gen.m_skips, 0) << kind << " " << direct;
            EXPECT_EQ(gen.draws(), 1u) << kind << " " << direct;
            EXPECT_FLOAT_EQ(pdf, 0.5f) << kind << " " << direct;
        }
    }
}

TEST(LightSamplers, KindsByOptionValue)
{
    // Pairs of requested and resulting kind. Values outside 0 to 3, on either side, fall back to
    // kind 3.
    const int kinds[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 3}};
    for (auto& k : kinds)
    {
        SamplerPtr s(createLightSampler(k[0]));
        EXPECT_EQ(s->m_type, k[1]) << k[0];
    }
}

TEST(LightSamplers, UniformPicksByIndex)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, 1.f), c(LIGHT_POINT, 1.f), d(LIGHT_POINT, 1.f);
    auto s = makeSampler(0, nullptr, {&a, &b, &c, &d});
    float pdf = 0.f;
    // The index is the whole part of u * n: 0.6 * 4 = 2.4 gives 2. The largest float below 1 gives
    // 3.9999998 and so still the last light, not one past it.
    EXPECT_EQ(sampleWith(*s, 0.6f, &pdf), 2);
    EXPECT_FLOAT_EQ(pdf, 0.25f);
    EXPECT_EQ(sampleWith(*s, 0.99999994f, &pdf), 3);
    EXPECT_EQ(s->getNShadowRayCasts(), 1);
    EXPECT_EQ(s->getShadowRayIndex(&a), 0);
}

TEST(LightSamplers, PowerCdf)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, 3.f);
    // Powers 1 and 3 add up to 4, so the edges are 0, 1/4 and 1. A light's probability is the
    // difference of the edges around it.
    auto s = makeSampler(1, nullptr, {&a, &b}, 2.f);
    auto& p = static_cast<EPowerLightSampler&>(*s);
    ASSERT_EQ(p.m_cdf.getSize(), 3u);
    EXPECT_FLOAT_EQ(p.m_cdf[0], 0.f);
    EXPECT_FLOAT_EQ(p.m_cdf[1], 0.25f);
    EXPECT_FLOAT_EQ(p.m_cdf[2], 1.f);
    // The scene radius reaches the lights as the area of a disc, pi * 2 * 2, about 12.57.
    EXPECT_NEAR(a.m_lastArea, 3.1415927f * 4.f, 1e-5f);

    float pdf = 0.f;
    EXPECT_EQ(sampleWith(*s, 0.2f, &pdf), 0);
    EXPECT_FLOAT_EQ(pdf, 0.25f);
    // 0.25 is exactly the edge between the lights and goes to the upper one, as in
    // `findCdfSegment`.
    EXPECT_EQ(sampleWith(*s, 0.25f, &pdf), 1);
    EXPECT_FLOAT_EQ(pdf, 0.75f);
    EXPECT_EQ(sampleWith(*s, 0.9f, &pdf), 1);
    EXPECT_FLOAT_EQ(s->getLightPdf(&b, 0), 0.75f);
}

TEST(LightSamplers, PowerPdfOfALightNotInTheListIsZero)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, 3.f), outsider(LIGHT_IBL, 5.f);
    auto s = makeSampler(1, nullptr, {&a, &b});
    // The zero matters to the emission weight: a path that finds a light the sampler cannot pick
    // keeps p / (p + 0) = 1, so its light is not lost.
    EXPECT_EQ(s->getLightPdf(&outsider, 0), 0.f);
}

TEST(LightSamplers, PowerWithoutPowerAlwaysGivesTheLastLight)
{
    // With a total of 0 there is nothing to normalise by. The last light then takes the whole
    // range, even at u = 0, and the probability is a valid 1 instead of 0 / 0.
    FakeLight a(LIGHT_POINT, 0.f), b(LIGHT_POINT, 0.f);
    auto s = makeSampler(1, nullptr, {&a, &b});
    float pdf = 0.f;
    EXPECT_EQ(sampleWith(*s, 0.f, &pdf), 1);
    EXPECT_FLOAT_EQ(pdf, 1.f);
    EXPECT_EQ(sampleWith(*s, 0.5f, &pdf), 1);
}

TEST(LightSamplers, SplitGroupsOneCastPerGroup)
{
    FakeLight point(LIGHT_POINT, 1.f), sun(LIGHT_DIRECTIONAL, 1.f), env(LIGHT_IBL, 1.f);
    Scene scene;  // after the lights: it holds references to them
    scene.setEnvironmentLight(&env, -1);
    for (int kind : {2, 3})
    {
        // The list order is the reverse of the group order on purpose: group 0 is the scene's
        // environment, 1 the directional lights and 2 the rest.
        auto s = makeSampler(kind, &scene, {&point, &sun, &env});
        auto& sp = static_cast<ESplitRandomLightSampler&>(*s);
        ASSERT_EQ(s->getNShadowRayCasts(), 3) << kind;
        EXPECT_EQ(sp.m_activeGroups[0], 0);
        EXPECT_EQ(sp.m_activeGroups[1], 1);
        EXPECT_EQ(sp.m_activeGroups[2], 2);
        float pdf = 0.f;
        // Casts follow the groups, but the index returned refers to the caller's list. Cast 0 is
        // the environment, which is entry 2 there.
        EXPECT_EQ(sampleWith(*s, 0.5f, &pdf, 0), 2);
        EXPECT_FLOAT_EQ(pdf, 1.f);
        EXPECT_EQ(sampleWith(*s, 0.5f, &pdf, 1), 1);
        EXPECT_FLOAT_EQ(pdf, 1.f);
        EXPECT_EQ(sampleWith(*s, 0.5f, &pdf, 2), 0);
        EXPECT_FLOAT_EQ(pdf, 1.f);
        // `getShadowRayIndex` goes the other way, from a light to the cast that can choose it.
        // Probabilities have to be asked for with that cast.
        EXPECT_EQ(s->getShadowRayIndex(&env), 0);
        EXPECT_EQ(s->getShadowRayIndex(&sun), 1);
        EXPECT_EQ(s->getShadowRayIndex(&point), 2);
    }
    scene.setEnvironmentLight(nullptr, -1);
}

TEST(LightSamplers, SplitWithLocalLightsOnly)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_SPOT, 1.f);
    auto s = makeSampler(2, nullptr, {&a, &b});
    auto& sp = static_cast<ESplitRandomLightSampler&>(*s);
    EXPECT_EQ(s->getNShadowRayCasts(), 1);
    // Empty groups get no cast and the active ones move to the front, so cast 0 is group 2 here.
    // The remaining entries are 0, which is also the number of the environment group: only the
    // first `getNShadowRayCasts()` entries mean anything.
    EXPECT_EQ(sp.m_activeGroups[0], 2);
    EXPECT_EQ(sp.m_activeGroups[1], 0);
    EXPECT_EQ(sp.m_activeGroups[2], 0);
    EXPECT_EQ(s->getShadowRayIndex(&a), 0);
    EXPECT_EQ(s->getShadowRayIndex(&b), 0);
    EXPECT_FLOAT_EQ(s->getLightPdf(&a, 0), 0.5f);
    float pdf = 0.f;
    EXPECT_EQ(sampleWith(*s, 0.99999994f, &pdf), 1);
    EXPECT_FLOAT_EQ(pdf, 0.5f);
}

TEST(LightSamplers, ImageLightThatIsNotTheEnvironmentIsNeverSampled)
{
    // `ibl` is of an environment type, but the scene's environment is `sky`. It therefore fits no
    // group, and its list index 1 must not come out of any cast.
    FakeLight point(LIGHT_POINT, 1.f), ibl(LIGHT_IBL, 1.f), sky(LIGHT_SKY, 1.f);
    Scene scene;  // after the lights: it holds references to them
    scene.setEnvironmentLight(&sky, -1);
    for (int kind : {2, 3})
    {
        auto s = makeSampler(kind, &scene, {&point, &ibl, &sky});
        auto& sp = static_cast<ESplitRandomLightSampler&>(*s);
        EXPECT_EQ(sp.m_nLights[0], 1u);
        EXPECT_EQ(sp.m_nLights[2], 1u);
        // The entry after the last group is the number of lights placed in groups: two of the
        // three given.
        EXPECT_EQ(sp.m_groupOffset[3], 2u);
        for (float u : {0.f, 0.5f, 0.99f})
        {
            for (int cast = 0; cast < s->getNShadowRayCasts(); ++cast)
            {
                float pdf = 0.f;
                EXPECT_NE(sampleWith(*s, u, &pdf, cast), 1);
            }
        }
        // Only the split power kind looks for the light in the group. Kind 2 answers with one over
        // the group's size whichever light it is asked about, so a zero cannot be expected from
        // it.
        if (kind == 3)
        {
            EXPECT_EQ(s->getLightPdf(&ibl, s->getShadowRayIndex(&ibl)), 0.f);
        }
    }
    scene.setEnvironmentLight(nullptr, -1);
}

TEST(LightSamplers, SplitRandomPdfIgnoresGroupMembership)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, 1.f), c(LIGHT_POINT, 1.f), sun(LIGHT_DIRECTIONAL, 1.f);
    auto s = makeSampler(2, nullptr, {&a, &b, &c, &sun});
    // Cast 0 is the directional group (one light), cast 1 the other group (three lights).
    EXPECT_FLOAT_EQ(s->getLightPdf(&a, 0), 1.f);
    // The sun is not in the group of cast 1, yet the answer is that group's 1/3. A probability
    // from this kind is meaningful only for a cast obtained from `getShadowRayIndex`.
    EXPECT_FLOAT_EQ(s->getLightPdf(&sun, 1), 1.f / 3.f);
}

TEST(LightSamplers, SplitPowerGroupOfZeroPower)
{
    FakeLight a(LIGHT_POINT, 0.f), b(LIGHT_POINT, 0.f);
    auto s = makeSampler(3, nullptr, {&a, &b});
    auto& sp = static_cast<ESplitPowerLightSampler&>(*s);
    // The CDFs are indexed by group, not by cast: the local lights are group 2 although they are
    // cast 0 here. Two lights need three edges.
    ASSERT_EQ(sp.m_cdf[2].getSize(), 3u);
    EXPECT_EQ(sp.m_cdf[2][0], 0.f);
    EXPECT_EQ(sp.m_cdf[2][1], 0.f);
    // The last edge is 1 even without any power. The edges 0, 0, 1 give `a` an empty segment and
    // `b` the whole range, so u = 0.3 picks `b` with probability 1 - 0 = 1.
    EXPECT_EQ(sp.m_cdf[2][2], 1.f);
    float pdf = 0.f;
    EXPECT_EQ(sampleWith(*s, 0.3f, &pdf), 1);
    EXPECT_FLOAT_EQ(pdf, 1.f);
    EXPECT_FLOAT_EQ(s->getLightPdf(&b, 0), 1.f);
    EXPECT_FLOAT_EQ(s->getLightPdf(&a, 0), 0.f);
}

TEST(LightSamplers, SplitPowerEnvironmentMeasuredWithUnitArea)
{
    FakeLight env(LIGHT_SKY, 2.f), p1(LIGHT_POINT, 1.f), p2(LIGHT_POINT, 3.f);
    Scene scene;  // after the lights: it holds references to them
    scene.setEnvironmentLight(&env, -1);
    // The environment stands between the point lights in the list, so their indices 0 and 2 are
    // not adjacent although they share a group. Their shares are 1/4 and 3/4; the environment's
    // power of 2 does not enter them.
    auto s = makeSampler(3, &scene, {&p1, &env, &p2}, 3.f);
    EXPECT_FLOAT_EQ(env.m_lastArea, 1.f);
    EXPECT_NEAR(p1.m_lastArea, 3.1415927f * 9.f, 1e-4f);
    EXPECT_FLOAT_EQ(s->getLightPdf(&p1, s->getShadowRayIndex(&p1)), 0.25f);
    EXPECT_FLOAT_EQ(s->getLightPdf(&p2, s->getShadowRayIndex(&p2)), 0.75f);
    // Alone in its group, the environment has probability 1 whatever its power.
    EXPECT_FLOAT_EQ(s->getLightPdf(&env, s->getShadowRayIndex(&env)), 1.f);
    scene.setEnvironmentLight(nullptr, -1);
}

TEST(LightSamplers, SplitPowerRefusesANonFiniteCdf)
{
    // An infinite power makes the total infinite, and infinity divided by infinity is not a
    // number, so no usable CDF exists.
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, std::numeric_limits<float>::infinity());
    SamplerPtr s(createLightSampler(3));
    LightBase* lights[2] = {&a, &b};
    // Caught by hand because both the exception's code and the stored message are checked.
    try
    {
        s->setLights(nullptr, lights, 2, 1.f);
        FAIL() << "no assertion";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
        // The message carries the text of the failed condition; the 2 in it is the group of the
        // local lights.
        EXPECT_NE(std::string(getLastErrorMessage()).find("m_cdf[2][i]"), std::string::npos);
    }
}

TEST(LightSamplers, SetLightsRebuildsEverything)
{
    FakeLight a(LIGHT_POINT, 1.f), b(LIGHT_POINT, 3.f), sun(LIGHT_DIRECTIONAL, 1.f);
    auto s = makeSampler(3, nullptr, {&a, &b, &sun});
    EXPECT_EQ(s->getNShadowRayCasts(), 2);
    LightBase* one[1] = {&a};
    // The second list replaces the first entirely. The directional group disappears, so cast 0
    // changes from the sun's group to the local one, `a` rises from 1/4 to 1 and `b`, no longer
    // listed, drops to 0.
    s->setLights(nullptr, one, 1, 1.f);
    EXPECT_EQ(s->getNShadowRayCasts(), 1);
    EXPECT_EQ(s->m_lights.getSize(), 1u);
    EXPECT_FLOAT_EQ(s->getLightPdf(&a, 0), 1.f);
    EXPECT_FLOAT_EQ(s->getLightPdf(&b, 0), 0.f);
}
