// The volume search over the in-place hierarchy gives what testing every box gives.
#include "SceneTestObjects.h"

#include <orvell/scene/EnclosingVolume.h>
#include <orvellcommon/acc/InplaceBVH.h>

#include <gtest/gtest.h>

#include <random>

using namespace Orvell;
using namespace SceneTest;

// Draws scenes of 1 to 60 random boxes, then asks for the enclosing shape twice per point: through
// BoxListHierarchy and through the default hierarchy. The fixed seed repeats the same run with a
// given standard library. Shapes are compared by address, so the test relies on equal volumes
// being improbable: ties go to the later hit, and two hierarchies need not report hits in the same
// order.
TEST(EnclosingVolumeBvh, SameShapeAsTestingEveryBox)
{
    TestMaterialSystem* materials = new TestMaterialSystem;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> centre(-10.f, 10.f), half(0.1f, 6.f), unit(0.f, 1.f);
    int found = 0;
    for (int round = 0; round < 40; ++round)
    {
        Candidates c;
        const int n = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i)
        {
            float4 lo, hi;
            for (int a = 0; a < 3; ++a)
            {
                const float m = centre(rng), h = half(rng);
                lo.s[a] = m - h;
                hi.s[a] = m + h;
            }
            lo.w = hi.w = 0.f;
            c.add(lo, hi, unit(rng) < 0.7f);
        }
        for (int p = 0; p < 25; ++p)
        {
            const float4 point(centre(rng), centre(rng), centre(rng), 0.f);
            TestShape* expected = buildInplaceBvh<TestShape, TestMaterialSystem, BoxListHierarchy>(
                c.shapes.data(), n, point, materials);
            TestShape* got = buildInplaceBvh(c.shapes.data(), n, point, materials);
            EXPECT_EQ(got, expected) << "round " << round << " point " << p;
            // Counts non-null answers among the 40 * 25 = 1000 searches; without it, a run where
            // both sides gave null throughout would pass.
            found += expected != nullptr;
        }
    }
    // The random scenes do put points inside volumes.
    EXPECT_GT(found, 100);
    EXPECT_EQ(BoxListHierarchy::s_live, 0);
    materials->release();
}

TEST(EnclosingVolumeBvh, NestedVolumesGiveTheLargestBox)
{
    TestMaterialSystem* materials = new TestMaterialSystem;
    {
        Candidates c;
        TestShape* outer = c.cube(-5.f, 5.f);
        c.cube(-1.f, 1.f);
        const float4 origin(0.f, 0.f, 0.f, 0.f);
        EXPECT_EQ(buildInplaceBvh(c.shapes.data(), 2, origin, materials), outer);
        // The count decides, not the array: 0 gives null although two shapes are stored.
        EXPECT_EQ(buildInplaceBvh(c.shapes.data(), 0, origin, materials), nullptr);
    }
    materials->release();
}
