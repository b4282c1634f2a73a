// The search for the volume shape around a point: candidates, nesting, ties and flat boxes.
#include "SceneTestObjects.h"

#include <orvell/scene/EnclosingVolume.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Orvell;
using namespace SceneTest;

namespace
{
// Runs the search over BoxListHierarchy instead of the default hierarchy, passing the whole
// candidate list. The tests use its static members to watch and steer it: s_created shows whether
// one was built, s_live whether one is left, and s_reverse changes which of two hits comes later.
TestShape* search(Candidates& c, const float4& point, TestMaterialSystem* ms)
{
    return buildInplaceBvh<TestShape, TestMaterialSystem, BoxListHierarchy>(
        c.shapes.data(), static_cast<s32>(c.shapes.size()), point, ms);
}
const float4 origin(0.f, 0.f, 0.f, 0.f);
}  // namespace

class EnclosingVolume : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These members are static and outlive a test, so a reversed order set by one test would
        // carry into the next without this reset.
        BoxListHierarchy::s_created = 0;
        BoxListHierarchy::s_reverse = false;
        m_materials = new TestMaterialSystem;
    }
    void TearDown() override
    {
        EXPECT_EQ(BoxListHierarchy::s_live, 0);
        m_materials->release();
    }
    // On the heap: the fixture's destructor must not throw.
    TestMaterialSystem* m_materials = nullptr;
};

TEST_F(EnclosingVolume, NoCandidatesGiveNull)
{
    Candidates c;
    EXPECT_EQ(search(c, origin, m_materials), nullptr);
    // An empty list returns before any hierarchy is built.
    EXPECT_EQ(BoxListHierarchy::s_created, 0);

    c.cube(-1.f, 1.f, false);
    EXPECT_EQ(search(c, origin, m_materials), nullptr);
    // With no volume shape among the candidates, a null material system is accepted.
    EXPECT_EQ(search(c, origin, nullptr), nullptr);
    // Called directly because search() takes the count from the list and cannot pass a negative
    // one. The extra parentheses keep the commas of the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((buildInplaceBvh<TestShape, TestMaterialSystem, BoxListHierarchy>(c.shapes.data(), -3, origin,
                                                                                 m_materials)),
              nullptr);
}

TEST_F(EnclosingVolume, NestedVolumesGiveTheLargestBox)
{
    Candidates c;
    c.cube(-5.f, 5.f);                     // volume 1000
    TestShape* inner = c.cube(-1.f, 1.f);  // volume 8
    // At 200 per side this box would win by volume if surface shapes took part. It also surrounds
    // the point at x = 6 below, where the answer is still null.
    c.cube(-100.f, 100.f, false);          // a surface shape around both
    TestShape* outer = c.shapes[0];
    EXPECT_EQ(search(c, origin, m_materials), outer);
    // The same answer in both orders shows that size decides, not the first or last hit.
    BoxListHierarchy::s_reverse = true;
    EXPECT_EQ(search(c, origin, m_materials), outer);
    // Outside the small box only the large one is hit; outside both, nothing.
    EXPECT_EQ(search(c, float4(3.f, 0.f, 0.f, 0.f), m_materials), outer);
    EXPECT_EQ(search(c, float4(6.f, 0.f, 0.f, 0.f), m_materials), nullptr);
    (void)inner;
}

// Both boxes have volume 8 (2 * 2 * 2 and 1 * 4 * 2), exact in float, so this is a true tie. The
// later hit replaces the earlier one, and reversing the order therefore changes the answer.
TEST_F(EnclosingVolume, EqualVolumesGiveTheLaterHit)
{
    Candidates c;
    TestShape* first = c.add(float4(-1.f, -1.f, -1.f, 0.f), float4(1.f, 1.f, 1.f, 0.f));
    TestShape* second = c.add(float4(-0.5f, -2.f, -1.f, 0.f), float4(0.5f, 2.f, 1.f, 0.f));
    EXPECT_EQ(search(c, origin, m_materials), second);
    BoxListHierarchy::s_reverse = true;
    EXPECT_EQ(search(c, origin, m_materials), first);
}

TEST_F(EnclosingVolume, FlatBoxWinsOnlyWhenEveryHitIsFlat)
{
    Candidates c;
    // Extent 0 in z makes the volume 0. Such a hit must still beat having no hit at all, yet lose
    // to the cube of volume 8 added next.
    TestShape* flat = c.add(float4(-1.f, -1.f, 0.f, 0.f), float4(1.f, 1.f, 0.f, 0.f));
    EXPECT_EQ(search(c, origin, m_materials), flat);
    TestShape* box = c.cube(-1.f, 1.f);
    EXPECT_EQ(search(c, origin, m_materials), box);
}

TEST_F(EnclosingVolume, PointOnABoxFaceCounts)
{
    Candidates c;
    TestShape* box = c.cube(0.f, 2.f);
    // x = 2 lies exactly on the maximum face, which counts as inside.
    EXPECT_EQ(search(c, float4(2.f, 1.f, 1.f, 0.f), m_materials), box);
    EXPECT_EQ(search(c, float4(2.001f, 1.f, 1.f, 0.f), m_materials), nullptr);
}
