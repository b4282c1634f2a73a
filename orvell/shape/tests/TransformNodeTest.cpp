// The transform node: identity after construction, local to world and back, what its base
// record holds.
#include <orvell/shape/TransformNode.h>

#include <orvellcommon/serialization/stream/DataStream.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orvell;

namespace
{
// Compares x, y and z within an absolute 1e-5 and leaves w unchecked.
void expectXyzNear(const float4& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}
}  // namespace

TEST(TransformNode, NewNodeIsTheIdentity)
{
    TransformNode n(NODE_LIGHT, "", CHANGE_LIGHT);
    EXPECT_EQ(n.getNodeType(), NODE_LIGHT);
    EXPECT_EQ(n.getChangeFlag(), CHANGE_LIGHT);
    const float4 points[] = {float4(0.f, 0.f, 0.f, 0.f), float4(1.5f, -2.f, 3.25f, 1.f), float4(-7.f, 0.5f, 1e3f, 0.f)};
    for (const float4& p : points)
    {
        const float4 w = n.transformPoint(p);
        const float4 l = n.inverseTransformPoint(p);
        // Exact comparison is deliberate: the identity must not add rounding in either direction,
        // even at 1e3.
        EXPECT_EQ(w.x, p.x);
        EXPECT_EQ(w.y, p.y);
        EXPECT_EQ(w.z, p.z);
        EXPECT_EQ(l.x, p.x);
        EXPECT_EQ(l.y, p.y);
        EXPECT_EQ(l.z, p.z);
    }
    EXPECT_EQ(n.getRotation().w, 1.f);
    EXPECT_EQ(n.getScale().w, 1.f);
}

TEST(TransformNode, ScaleRotateTranslateAndBack)
{
    struct Case
    {
        float4 scale, axis;
        float angle;
        float4 translation, point, expected;
    };
    const float halfPi = 1.5707963f;
    // First case: (1, 0, 0) doubles to (2, 0, 0), turns about z to (0, 2, 0) and moves by +1 in x
    // to (1, 2, 0). Second: (0, 1, 0) stretches to (0, 3, 0), turns to (0, 0, 3) and moves to (0,
    // 0, -2).
    const Case cases[] = {
        {float4(2.f, 2.f, 2.f, 1.f), float4(0.f, 0.f, 1.f, 0.f), halfPi, float4(1.f, 0.f, 0.f, 0.f),
         float4(1.f, 0.f, 0.f, 0.f), float4(1.f, 2.f, 0.f, 0.f)},
        // Non-uniform scale applies in local axes, before the rotation about x.
        {float4(1.f, 3.f, 1.f, 1.f), float4(1.f, 0.f, 0.f, 0.f), halfPi, float4(0.f, 0.f, -5.f, 0.f),
         float4(0.f, 1.f, 0.f, 0.f), float4(0.f, 0.f, -2.f, 0.f)},
    };
    for (const Case& c : cases)
    {
        TransformNode n(NODE_SHAPE, "s", CHANGE_SHAPE);
        n.setScale(c.scale);
        n.setRotation(qtSet(c.axis, c.angle));
        n.setTranslation(c.translation);
        const float4 w = n.transformPoint(c.point);
        expectXyzNear(w, c.expected.x, c.expected.y, c.expected.z);
        // The inverse is fed the computed point, not the expected one, so this checks the round
        // trip itself.
        expectXyzNear(n.inverseTransformPoint(w), c.point.x, c.point.y, c.point.z);
    }
}

TEST(TransformNode, QuaternionIsUsedAsGiven)
{
    // A non-unit quaternion scales by its squared length.
    TransformNode n(NODE_HETERO_VOLUME, nullptr, CHANGE_HETERO_VOLUME);
    // The squared length is 4, so (1, 2, 3) becomes (4, 8, 12); a node that normalized its
    // rotation would return the point unchanged.
    n.setRotation(float4(0.f, 0.f, 0.f, 2.f));
    expectXyzNear(n.transformPoint(float4(1.f, 2.f, 3.f, 0.f)), 4.f, 8.f, 12.f);
}

TEST(TransformNode, BaseRecordCarriesOnlyTypeAndName)
{
    TransformNode src(NODE_SHAPE, "mesh", CHANGE_SHAPE);
    // A nonzero translation makes the last check meaningful: dst still reads 0 because the record
    // does not carry it.
    src.setTranslation(float4(5.f, 6.f, 7.f, 0.f));
    DataStream out;
    src.write(&out);
    EXPECT_EQ(out.getPosition(), 260u);
    // The target starts with another type and name, so the read has to replace both.
    TransformNode dst(NODE_LIGHT, "", CHANGE_LIGHT);
    DataStream in(out.getData(), out.getPosition());
    dst.read(&in, 12);
    EXPECT_EQ(dst.getNodeType(), NODE_SHAPE);
    EXPECT_STREQ(dst.getName(), "mesh");
    EXPECT_EQ(dst.getTranslation().x, 0.f);
}
