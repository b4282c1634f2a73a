// AOV output (identification colours, routing of light contributions, bounds of the buffers),
// the light-connection helpers and the diagnostic-view colours.
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/Connection.h>
#include <orvell/world/worldrtpt/DebugViews.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/shape/TransformNode.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// Binds cleared float buffers to an option's AOV slots. The option holds raw pointers, while owned
// keeps the buffers alive and at fixed addresses even when the vector grows.
struct Buffers
{
    Option option;
    std::vector<std::unique_ptr<FrameBufferHostF4>> owned;

    FrameBufferHostF4* bind(int slot, int w = 2, int h = 2)
    {
        owned.emplace_back(new FrameBufferHostF4());
        owned.back()->resize(w, h);
        owned.back()->clear();
        option.m_aovs[slot] = owned.back().get();
        return owned.back().get();
    }
};

float4 pixel(FrameBufferHostF4* fb, int i) { return fb->getPixels()[i]; }
}  // namespace

TEST(Aov, IdentificationColours)
{
    EXPECT_EQ(hashUint32(0), 0x94B1D927u);
    const float4 c0 = idColor(0), c1 = idColor(1);
    EXPECT_NEAR(c0.x, 0.9031f, 5e-5f);
    EXPECT_NEAR(c0.y, 0.6276f, 5e-5f);
    EXPECT_NEAR(c0.z, 0.8594f, 5e-5f);
    EXPECT_NEAR(c1.x, 0.7970f, 5e-5f);
    EXPECT_NEAR(c1.y, 0.0331f, 5e-5f);
    EXPECT_NEAR(c1.z, 0.4707f, 5e-5f);
    const float4 again = idColor(1);
    EXPECT_EQ(again.x, c1.x);
    int state = 0;
    // The state is advanced in place, from 0 to 69069, and the returned float is that new state
    // over 2^31 + 1, about 3.2e-5.
    EXPECT_NEAR(lcgFloat(state), 69069.0 / 2147483649.0, 1e-9);
    EXPECT_EQ(state, 69069);
}

TEST(Aov, LightingContributionsByDepthAndLobe)
{
    // Depths 0 and -1 count as direct, 1 and 2 as indirect. Lobe flags combine, so a diffuse
    // reflection lands in the total, diffuse and reflect buffers. Refraction and volume go to
    // buffers not split by depth, and lobe 0 reaches just the total.
    const struct
    {
        int lobe, depth;
        std::vector<int> slots;
    } cases[] = {
        {LOBE_CLASS_DIFFUSE_REFLECTION | LOBE_CLASS_REFLECTION, 0,
         {AOV_DIRECT_ILLUMINATION, AOV_DIRECT_DIFFUSE, AOV_DIRECT_REFLECT}},
        {LOBE_CLASS_DIFFUSE_REFLECTION | LOBE_CLASS_REFLECTION, 2,
         {AOV_INDIRECT_ILLUMINATION, AOV_INDIRECT_DIFFUSE, AOV_INDIRECT_REFLECT}},
        {LOBE_CLASS_REFRACTION, 0, {AOV_DIRECT_ILLUMINATION, AOV_REFRACT}},
        {LOBE_CLASS_VOLUME, 1, {AOV_INDIRECT_ILLUMINATION, AOV_VOLUME}},
        {0, -1, {AOV_DIRECT_ILLUMINATION}},
    };
    // Binding the whole set, not just the expected slots, lets the loop also catch light that
    // leaks into a wrong buffer.
    const int lighting[] = {AOV_DIRECT_ILLUMINATION, AOV_INDIRECT_ILLUMINATION, AOV_DIRECT_DIFFUSE,
                            AOV_DIRECT_REFLECT, AOV_INDIRECT_DIFFUSE, AOV_INDIRECT_REFLECT, AOV_REFRACT, AOV_VOLUME};
    for (const auto& c : cases)
    {
        // Fresh buffers per case, or light written by the previous case would still be there where
        // this one expects 0.
        Buffers b;
        for (int slot : lighting)
            b.bind(slot);
        splatLightingAovs(make_float4(1.f, 2.f, 3.f, 0.f), 3, c.lobe, b.option, c.depth);
        for (int slot : lighting)
        {
            const bool expected = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
            const float4 p = pixel(static_cast<FrameBufferHostF4*>(b.option.m_aovs[slot]), 3);
            EXPECT_EQ(p.y, expected ? 2.f : 0.f) << "lobe " << c.lobe << " depth " << c.depth << " slot " << slot;
        }
    }
}

TEST(Aov, WritesStayInsideTheBuffer)
{
    Buffers b;
    FrameBufferHostF4* fb = b.bind(AOV_DEPTH, 2, 2);
    // A 2x2 buffer has indices 0 to 3, so 3 is the last valid pixel and 4 the first past the end.
    // The result tells whether the value was written; an unbound slot gives false too.
    EXPECT_TRUE(addToAov(b.option, AOV_DEPTH, 3, make_float4(1.f, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(addToAov(b.option, AOV_DEPTH, 4, make_float4(1.f, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(addToAov(b.option, AOV_DEPTH, -1, make_float4(1.f, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(addToAov(b.option, AOV_UV, 0, make_float4(1.f, 1.f, 1.f, 1.f)));
    EXPECT_FALSE(addToAov(b.option, 40, 0, make_float4(1.f, 1.f, 1.f, 1.f)));
    EXPECT_EQ(pixel(fb, 3).w, 1.f);
    EXPECT_TRUE(hasAnyAov(b.option));
    EXPECT_FALSE(hasAnyAov(Option()));

    // A buffer of another pixel kind is skipped.
    FrameBufferHostU8 bytes;
    bytes.resize(2, 2);
    b.option.m_aovs[AOV_UV] = &bytes;
    EXPECT_FALSE(addToAov(b.option, AOV_UV, 0, make_float4(1.f, 1.f, 1.f, 1.f)));
}

TEST(Aov, FirstHitValuesByHitAndMiss)
{
    Buffers b;
    const int slots[] = {AOV_WORLD_COORD, AOV_DIFFUSE_ALBEDO, AOV_GEOM_NORMAL, AOV_SHADING_NORMAL, AOV_DEPTH,
                         AOV_OBJECT_ID, AOV_OBJECT_GROUP_ID, AOV_AO, AOV_BACKGROUND, AOV_VARIANCE, AOV_EMISSION};
    for (int slot : slots)
        b.bind(slot);
    FirstHitAovValues hit{};
    hit.hit = true;
    hit.worldPos = make_float4(1.f, 2.f, 3.f, 0.f);
    hit.diffuseAlbedo = make_float4(0.8f, 0.5f, 0.2f, 0.f);
    hit.geomNormal = make_float4(0.f, 1.f, 0.f, 0.f);
    hit.shadingNormal = make_float4(0.f, 0.f, -2.f, 0.f);
    hit.depth = 4.5f;
    hit.objectId = 1;
    hit.objectGroupId = 0x0A0B0C;
    hit.aoEscaped = true;
    hit.hasBackground = true;
    hit.background = make_float4(0.1f, 0.2f, 0.3f, 0.f);
    fillFirstHitAovs(hit, b.option, 0);

    FirstHitAovValues miss{};
    miss.depth = 1000.f;
    miss.hasBackground = true;
    miss.background = make_float4(0.4f, 0.4f, 0.4f, 0.f);
    fillFirstHitAovs(miss, b.option, 1);

    auto at = [&](int slot, int px) { return pixel(static_cast<FrameBufferHostF4*>(b.option.m_aovs[slot]), px); };
    EXPECT_EQ(at(AOV_WORLD_COORD, 0).z, 3.f);
    EXPECT_EQ(at(AOV_WORLD_COORD, 0).w, 1.f);
    EXPECT_EQ(at(AOV_DIFFUSE_ALBEDO, 0).x, 0.8f);
    // Normals are stored as n * 0.5 + 0.5, so y = 1 stays 1 and x = 0 becomes 0.5. The shading
    // normal's length must not show: -2 has to count as -1, giving 0, where the plain formula
    // would give -0.5.
    EXPECT_EQ(at(AOV_GEOM_NORMAL, 0).y, 1.f);
    EXPECT_EQ(at(AOV_GEOM_NORMAL, 0).x, 0.5f);
    EXPECT_EQ(at(AOV_SHADING_NORMAL, 0).z, 0.f);
    EXPECT_EQ(at(AOV_DEPTH, 0).y, 4.5f);
    // Object id 1 shows the colour of idColor(1), while the group id is unpacked as bytes:
    // 0x0A0B0C gives x = 0x0A = 10 and z = 0x0C = 12, both over 255.
    EXPECT_NEAR(at(AOV_OBJECT_ID, 0).x, 0.7970f, 5e-5f);
    EXPECT_NEAR(at(AOV_OBJECT_GROUP_ID, 0).x, 10.f / 255.f, 1e-7f);
    EXPECT_NEAR(at(AOV_OBJECT_GROUP_ID, 0).z, 12.f / 255.f, 1e-7f);
    EXPECT_EQ(at(AOV_AO, 0).x, 1.f);
    EXPECT_EQ(at(AOV_BACKGROUND, 0).y, 0.2f);
    EXPECT_EQ(at(AOV_EMISSION, 0).x, 0.f);
    EXPECT_EQ(at(AOV_EMISSION, 0).w, 1.f);

    // A miss: (0, 0, 0, 1) except the depth (far distance), the background and the variance.
    for (int slot : slots)
    {
        const float4 p = at(slot, 1);
        if (slot == AOV_VARIANCE)
        {
            EXPECT_EQ(p.w, 0.f);
            continue;
        }
        EXPECT_EQ(p.w, 1.f) << slot;
        // Both normals are expected as 0 on a miss, not the 0.5 that mapping a zero vector would
        // give.
        const float x = slot == AOV_DEPTH ? 1000.f : (slot == AOV_BACKGROUND ? 0.4f : 0.f);
        EXPECT_EQ(p.x, x) << slot;
    }
}

TEST(Aov, Opacity)
{
    Buffers b;
    FrameBufferHostF4* fb = b.bind(AOV_OPACITY, 4, 1);
    // One pixel per flag combination. Pixels 0 and 1 differ in the fourth flag alone, which turns
    // the colour from 1 to 0.
    accumulateOpacityAov(b.option, 0, true, true, false, false, false, 0);
    accumulateOpacityAov(b.option, 1, true, true, false, true, false, 0);
    accumulateOpacityAov(b.option, 2, true, true, true, false, true, 0);
    accumulateOpacityAov(b.option, 3, false, true, false, false, false, 1);
    const float4 opaque = pixel(fb, 0), clear = pixel(fb, 1), volume = pixel(fb, 2), later = pixel(fb, 3);
    EXPECT_EQ(opaque.x, 1.f);
    EXPECT_EQ(opaque.w, 1.f);
    EXPECT_EQ(clear.x, 0.f);
    // w tells a sample recorded as clear (0 with w 1) from one that was not recorded, as in pixel
    // 3 (0 with w 0).
    EXPECT_EQ(clear.w, 1.f);
    EXPECT_EQ(volume.x, 1.f);
    EXPECT_EQ(later.x, 0.f);
    EXPECT_EQ(later.w, 0.f);
}

TEST(Connection, WeightsAndClamps)
{
    // This is the plain ratio 1 / (1 + 3); squaring the weights would give 0.1. Two zero densities
    // must give 0 and not the NaN of 0 / 0.
    EXPECT_FLOAT_EQ(balanceHeuristic(1.f, 3.f), 0.25f);
    EXPECT_EQ(balanceHeuristic(0.f, 0.f), 0.f);
    // Contributions before the first non-transparent bounce are never clamped.
    EXPECT_EQ(explicitClamp(2.f, 0), FLT_MAX);
    EXPECT_EQ(explicitClamp(2.f, 1), 2.f);
    // The implicit limit starts one bounce later than the explicit one: at 1 it is still FLT_MAX,
    // which means no limit.
    EXPECT_EQ(implicitClamp(2.f, 1), FLT_MAX);
    EXPECT_EQ(implicitClamp(2.f, 2), 2.f);
    // Channels are cut separately, 5 and 3 to 2 while 1 stays, so a clamped colour can shift in
    // hue. w is set to 0 rather than cut to the limit.
    const float4 c = clampContribution(make_float4(1.f, 5.f, 3.f, 7.f), 2.f);
    EXPECT_EQ(c.x, 1.f);
    EXPECT_EQ(c.y, 2.f);
    EXPECT_EQ(c.z, 2.f);
    EXPECT_EQ(c.w, 0.f);
}

TEST(Connection, MeshLightVisibilityByLobe)
{
    const u32 allButDiffuse = VISIBLE_REFLECTION | VISIBLE_REFRACTION | VISIBLE_TRANSPARENT |
                              VISIBLE_REFLECTION_GLOSSY | VISIBLE_REFRACTION_GLOSSY;
    EXPECT_FALSE(meshLightVisibleToLobe(allButDiffuse, LOBE_VIS_DIFFUSE));
    EXPECT_TRUE(meshLightVisibleToLobe(allButDiffuse, LOBE_VIS_SPEC_REFLECTION));
    EXPECT_TRUE(meshLightVisibleToLobe(allButDiffuse, LOBE_VIS_GLOSSY_REFRACTION));
    // With no lobe to test, the light counts as visible even when its mask is empty.
    EXPECT_TRUE(meshLightVisibleToLobe(0, LOBE_VIS_NONE));
}

TEST(Connection, ShadowCatcherValue)
{
    const float4 none = shadowCatcherValue(false, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(3.f, 3.f, 3.f, 0.f),
                                           make_float4(0.f, 1.f, 0.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.f), 2.f);
    EXPECT_EQ(none.w, 1.f);
    EXPECT_EQ(none.x, 0.f);
    const float4 v = shadowCatcherValue(true, make_float4(0.5f, 0.5f, 0.5f, 0.f), make_float4(3.f, 3.f, 3.f, 0.f),
                                        make_float4(0.f, 1.f, 0.f, 0.f), make_float4(0.f, 0.5f, 0.f, 0.f), 2.f);
    // y is the light 3 times the cosine 0.5 times the scale 2, giving 3. x takes the factor 0.5 of
    // the second argument as well, giving 1.5, so x / y recovers the share of light that arrived.
    EXPECT_NEAR(v.x, 1.5f * 0.5f * 2.f, 1e-6f);
    EXPECT_NEAR(v.y, 3.f * 0.5f * 2.f, 1e-6f);
    EXPECT_EQ(v.z, 1.f);
    EXPECT_EQ(v.w, 0.f);
}

TEST(Connection, MovingMeshLightTurnsAboutItsOwnPosition)
{
    // A light at (10, 0, 0) spinning about y by 90 degrees per unit time: a point 1 along x from
    // its position ends up 1 along -z from it, not at the world-origin rotation (0, 0, -11).
    TransformNode node(1, "light", 0);
    node.setTranslation(make_float4(10.f, 0.f, 0.f, 0.f));
    node.setAngularMotion(make_float4(0.f, 1.f, 0.f, 3.1415927f / 2.f));
    node.setLinearMotion(make_float4(0.f, 2.f, 0.f, 0.f));
    float4 q = make_float4(11.f, 0.f, 0.f, 0.f), n = make_float4(1.f, 0.f, 0.f, 0.f);
    // The offset (1, 0, 0) from the position turns to (0, 0, -1); adding the position back and one
    // unit of linear motion gives (10, 2, -1). The normal takes the turn but no translation.
    moveMeshLightSample(q, n, node, 1.f);
    EXPECT_NEAR(q.x, 10.f, 1e-5f);
    EXPECT_NEAR(q.y, 2.f, 1e-5f);
    EXPECT_NEAR(q.z, -1.f, 1e-5f);
    EXPECT_NEAR(n.z, -1.f, 1e-5f);

    // Scale motion scales about the position too; without motion nothing moves.
    TransformNode still(1, "still", 0);
    still.setTranslation(make_float4(5.f, 5.f, 5.f, 0.f));
    still.setScaleMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    q = make_float4(6.f, 6.f, 5.f, 0.f);
    n = make_float4(0.f, 1.f, 0.f, 0.f);
    // Half a unit of time at a rate of 1 scales x by 1.5: the offset of 1 grows to 1.5, and 5 +
    // 1.5 = 6.5. The rate in y is 0, so that offset stays 1.
    moveMeshLightSample(q, n, still, 0.5f);
    EXPECT_NEAR(q.x, 6.5f, 1e-5f);
    EXPECT_NEAR(q.y, 6.f, 1e-5f);
    moveMeshLightSample(q, n, still, 0.f);
    EXPECT_NEAR(q.x, 6.5f, 1e-5f);
    EXPECT_FALSE(std::isnan(n.x));
}

TEST(DebugViews, HeatColourAndTextureLevel)
{
    const float4 lo = heatColor(0.f, 0.f, 7.f), mid = heatColor(3.5f, 0.f, 7.f), hi = heatColor(7.f, 0.f, 7.f);
    EXPECT_EQ(lo.z, 1.f);
    EXPECT_EQ(lo.x, 0.f);
    EXPECT_EQ(mid.y, 1.f);
    EXPECT_EQ(mid.x, 0.f);
    EXPECT_EQ(mid.z, 0.f);
    EXPECT_EQ(hi.x, 1.f);
    EXPECT_EQ(hi.z, 0.f);
    // A quarter of the way: each channel is clamped after doubling, so blue and green are full.
    const float4 quarter = heatColor(1.75f, 0.f, 7.f);
    EXPECT_EQ(quarter.x, 0.f);
    EXPECT_EQ(quarter.y, 1.f);
    EXPECT_EQ(quarter.z, 1.f);
    // A footprint below 1/1024 clamps to level 0: red.
    const float4 tiny = textureLevelColor(1e-4f, 0.f, 0.f, 1e-4f);
    EXPECT_EQ(tiny.x, 1.f);
    EXPECT_EQ(tiny.y, 0.f);
    EXPECT_EQ(tiny.w, 0.f);
    // Footprint 1/8: level 7, heat colour of 0 (blue).
    const float4 coarse = textureLevelColor(1.f / 8.f, 0.f, 0.f, 0.f);
    // 1/8 times 1024 is 128 = 2^7, hence level 7. The heat value runs opposite to the level, 7 - 7
    // = 0, which is why level 0 above came out red.
    EXPECT_NEAR(coarse.z, 1.f, 1e-6f);
}

TEST(DebugViews, WireframeAndStages)
{
    EXPECT_EQ(wireframeShade(1.f, 2.f), 1.f);
    // With 1 as the first argument the shade rises linearly with the second, from 0 on the edge,
    // and stays at 1 beyond it.
    EXPECT_NEAR(wireframeShade(1.f, 0.25f), 0.25f, 1e-6f);
    EXPECT_EQ(wireframeShade(1.f, 0.f), 0.f);
    const float4 a = make_float4(0.f, 0.f, 0.f, 0.f), b = make_float4(1.f, 0.f, 0.f, 0.f),
                 c = make_float4(0.f, 1.f, 0.f, 0.f), p = make_float4(0.4f, 0.45f, 0.f, 0.f);
    // Near the diagonal b-c: counted for a triangle, skipped when it is a quad's diagonal.
    EXPECT_NEAR(edgeDistance(p, a, b, c, -1), 0.15f / std::sqrt(2.f), 1e-6f);
    // Edge 1 is b-c. With it left out the nearest edge is a-c at 0.4, since a-b is 0.45 away; the
    // diagonal itself is (1 - 0.85) / sqrt(2), about 0.106.
    EXPECT_NEAR(edgeDistance(p, a, b, c, 1), 0.4f, 1e-6f);
    // Past the end of an edge the distance is to its end point, not to the edge's line: a thin
    // face draws no line through the pixels beyond its corner.
    EXPECT_NEAR(distanceToSegment(make_float4(2.f, 0.1f, 0.f, 0.f), a, b), std::sqrt(1.01f), 1e-6f);
    const float4 tip = make_float4(2.f, 0.05f, 0.f, 0.f);
    // The point lies half a unit past the tip. Measured to the infinite line through a and the
    // tip, the distance would be about 0.0125, and a line would show there.
    EXPECT_NEAR(edgeDistance(make_float4(2.5f, 0.05f, 0.f, 0.f), a, b, tip, -1), 0.5f, 1e-6f);

    EXPECT_TRUE(debugStageEndsMiss(3));
    EXPECT_TRUE(debugStageEndsMiss(0x10000));
    EXPECT_FALSE(debugStageEndsMiss(300));
    // 0xffff and 0x10000 are neighbours, so this pair of checks pins where the answer changes.
    EXPECT_FALSE(debugStageEndsMiss(0xffff));
    EXPECT_TRUE(isDebugView(7));
    EXPECT_FALSE(isDebugView(300));
    EXPECT_FALSE(isDebugView(255));
}
