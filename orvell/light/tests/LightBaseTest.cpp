// What every light shares: defaults, kind, the inherited operations and notification.
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/MeshLight.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>

using namespace Orvell;

namespace
{
// Keeps the flags in order of arrival, so a test can compare the whole sequence at once and a
// lost, repeated or swapped notification shows.
struct CountingObserver : Observer
{
    CountingObserver() : Observer(NODE_OTHER) {}
    void update(s32 flags) override { received.push_back(flags); }
    std::vector<s32> received;
};

// One row of the table of light kinds. Each call of make returns a new heap object that the caller
// has to delete.
struct Kind
{
    const char* name;
    std::function<LightBase*()> make;
    s32 type;
    bool singular;
};

// The environment lights have no row here, since the shared test expects isEnvLight to be false
// for each entry.
const Kind kKinds[] = {
    {"point", [] { return new PointLight(); }, LIGHT_POINT, true},
    {"spot", [] { return new SpotLight(); }, LIGHT_SPOT, true},
    {"directional", [] { return new DirectionalLight(); }, LIGHT_DIRECTIONAL, true},
    {"goniophotometric", [] { return new GonioPhotometricLight(); }, LIGHT_GONIOPHOTO, true},
    {"mesh", [] { return new MeshLight(); }, LIGHT_MESH, false},
};
}  // namespace

TEST(LightBase, NewLightsShareTheirDefaults)
{
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.name);
        std::unique_ptr<LightBase> l(k.make());
        EXPECT_EQ(l->getLightType(), k.type);
        EXPECT_EQ(l->getNodeType(), NODE_LIGHT);
        EXPECT_EQ(l->getChangeFlag(), CHANGE_LIGHT);
        EXPECT_STREQ(l->getName(), "");
        const float4 i = l->getIntensity();
        EXPECT_EQ(i.x, 4.f);
        EXPECT_EQ(i.y, 4.f);
        EXPECT_EQ(i.z, 4.f);
        EXPECT_EQ(i.w, 4.f);
        EXPECT_EQ(l->getGroupId(), -1);
        EXPECT_EQ(l->getFallOffType(), 1);
        EXPECT_EQ(l->isSingular(), k.singular);
        // The free function decides from the type number alone and has to agree with the light's
        // own method, so a new kind needs both answers.
        EXPECT_EQ(lightIsSingular(k.type), k.singular);
        EXPECT_FALSE(l->isEnvLight());
        EXPECT_EQ(l->compile(), 0);
    }
    EXPECT_FALSE(lightIsSingular(LIGHT_UNIFORM));
    EXPECT_FALSE(lightIsSingular(LIGHT_IBL));
    EXPECT_FALSE(lightIsSingular(LIGHT_SKY));
}

TEST(LightBase, PointAndProfileLightsHaveNoDirection)
{
    PointLight p;
    GonioPhotometricLight g;
    for (LightBase* l : {static_cast<LightBase*>(&p), static_cast<LightBase*>(&g)})
    {
        // A direction that is not zero goes in and zeros must come out: these two lights drop it,
        // and their position stays at the origin.
        l->setDirection(make_float4(1.f, 2.f, 3.f, 0.f));
        const float4 d = l->getDirection();
        EXPECT_EQ(d.x, 0.f);
        EXPECT_EQ(d.y, 0.f);
        EXPECT_EQ(d.z, 0.f);
        EXPECT_EQ(d.w, 0.f);
        EXPECT_EQ(l->getTranslation().x, 0.f);
    }
}

TEST(LightBase, InheritedRadianceAndSurfaceSample)
{
    PointLight p;
    const float4 r = p.getRadiance(make_float4(0.f), make_float4(0.f, 1.f, 0.f, 0.f));
    EXPECT_EQ(r.x, 0.f);
    EXPECT_EQ(r.z, 0.f);
    EXPECT_EQ(r.w, FLT_MAX);
    float4 point, normal;
    // Starts at -1 so that the 0 checked below proves that samplePosition wrote the density
    // itself.
    float pdf = -1.f;
    const float4 e = p.samplePosition(&point, &normal, &pdf, nullptr);
    EXPECT_EQ(pdf, 0.f);
    EXPECT_EQ(e.x, 0.f);
}

TEST(LightBase, SettersAndNotification)
{
    SpotLight s;
    s.setGroupId(3);
    s.setFallOffType(0);
    // Three different components, so that reading back y as 2 shows the colour is kept and not
    // filled from x.
    s.setIntensity(make_float4(1.f, 2.f, 3.f, 0.f));
    EXPECT_EQ(s.getGroupId(), 3);
    EXPECT_EQ(s.getFallOffType(), 0);
    EXPECT_EQ(s.getIntensity().y, 2.f);

    CountingObserver o;
    s.addObserver(&o);
    // -1 asks for the light's own change flag, so the observer receives CHANGE_LIGHT; any other
    // value, as 0x20 here, must arrive unchanged.
    s.notify(-1);
    s.notify(0x20);
    EXPECT_EQ(o.received, (std::vector<s32>{CHANGE_LIGHT, 0x20}));
    // o is declared after s and so destroyed before it; taking it off first leaves the light no
    // pointer to a dead observer.
    s.removeObserver(&o);
}
