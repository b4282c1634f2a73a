// The load balancers with injected strip times: the static split, the semi-static balancer's
// fixed shares below 500 ms, its rebalance toward time-proportional shares, the zero-time guard
// and its limits.
#include <orvell/world/worldrtmgpus/LoadBalancer.h>

#include <gtest/gtest.h>

using namespace Orvell;

namespace
{
// One frame's timing: device i did work[i] columns in times[i] ms.
void frame(SemiStaticLoadBalancer& b, std::initializer_list<float> work, std::initializer_list<float> times)
{
    int i = 0;
    for (float w : work)
    {
        b.beginTiming(i);
        b.endTiming(i, w, w);
        ++i;
    }
    i = 0;
    for (float t : times)
        b.m_data[i++].m_lastTime = t;
}
}  // namespace

TEST(LoadBalancer, StaticSplitsEvenly)
{
    LoadBalancerBase b(32);
    b.init(3);
    b.update(3);
    EXPECT_FLOAT_EQ(b.getShare(0), 1.f / 3.f);
    EXPECT_FLOAT_EQ(b.getShare(2), 1.f / 3.f);
    EXPECT_EQ(b.endTiming(0, 10.f, 10.f), 1.f);
}

TEST(LoadBalancer, SemiStaticKeepsTheLastSplitUntil500ms)
{
    SemiStaticLoadBalancer b(32);
    b.init(2);
    EXPECT_FLOAT_EQ(b.getShare(1), 0.5f);
    frame(b, {300.f, 700.f}, {200.f, 250.f});
    b.update(2);
    EXPECT_FLOAT_EQ(b.getShare(0), 0.3f);
    EXPECT_FLOAT_EQ(b.getShare(1), 0.7f);
    EXPECT_FLOAT_EQ(b.m_data[1].m_accumulated, 250.f);
    // Exactly 500 ms does not rebalance.
    frame(b, {300.f, 700.f}, {300.f, 250.f});
    b.update(2);
    EXPECT_FLOAT_EQ(b.m_data[0].m_accumulated, 500.f);
    EXPECT_FLOAT_EQ(b.getShare(0), 0.3f);
    EXPECT_EQ(b.m_updateCount, 2);
}

TEST(LoadBalancer, SemiStaticRebalancesTowardTheTimes)
{
    // Equal strips, 400 ms and 600 ms: shares 0.5652 and 0.4348, 565 + 435 of 1000 columns.
    SemiStaticLoadBalancer b(32);
    b.init(2);
    frame(b, {500.f, 500.f}, {400.f, 600.f});
    b.update(2);
    EXPECT_NEAR(b.getShare(0), 0.65f / 1.15f, 1e-6f);
    EXPECT_NEAR(b.getShare(1), 0.5f / 1.15f, 1e-6f);
    EXPECT_EQ(int(1000.f * b.getShare(0)), 565);
    EXPECT_EQ(1000 - int(1000.f * b.getShare(0)), 435);
    EXPECT_EQ(b.m_data[0].m_accumulated, 0.f);
    // The other share array keeps the previous shares.
    EXPECT_FLOAT_EQ(b.m_shares[0][0], 0.5f);
}

TEST(LoadBalancer, ZeroTimesAndZeroWidthsStayFinite)
{
    SemiStaticLoadBalancer b(4);
    b.init(2);
    // Device 1 measured nothing while device 0 passed 500 ms: device 1 keeps its fraction.
    frame(b, {500.f, 500.f}, {600.f, 0.f});
    b.update(2);
    EXPECT_FLOAT_EQ(b.getShare(0), 0.5f);
    EXPECT_FLOAT_EQ(b.getShare(1), 0.5f);
    // A device with no columns keeps share 0 through rebalances.
    frame(b, {1000.f, 0.f}, {600.f, 0.001f});
    b.update(2);
    EXPECT_FLOAT_EQ(b.getShare(0), 1.f);
    EXPECT_FLOAT_EQ(b.getShare(1), 0.f);
    // More devices than entries: only the entries that exist are handled.
    SemiStaticLoadBalancer two(2);
    frame(two, {100.f, 300.f}, {1.f, 1.f});
    two.update(10);
    EXPECT_FLOAT_EQ(two.getShare(0), 0.25f);
    EXPECT_FLOAT_EQ(two.getShare(1), 0.75f);
}

TEST(LoadBalancer, EndTimingMeasuresTheStrip)
{
    SemiStaticLoadBalancer b(2);
    b.beginTiming(1);
    const float ms = b.endTiming(1, 64.f, 2.f);
    EXPECT_GE(ms, 0.f);
    EXPECT_EQ(b.m_data[1].m_lastTime, ms);
    EXPECT_EQ(b.m_data[1].m_weight, 64.f);
    EXPECT_EQ(b.m_data[1].m_work2, 2.f);
}
