/*
 * Turns the time each device spends on its strip into the fraction of the columns it gets next. A
 * frame brackets every strip with beginTiming and endTiming; update later folds those times in and
 * publishes the fractions that getShare reads. Timing calls touch only their own device's entry,
 * but init and update write to many entries, so neither may overlap a strip that is still being
 * timed.
 */
#include <orvell/world/worldrtmgpus/LoadBalancer.h>

#include <orvellcommon/base/Assert.h>

#include <algorithm>

namespace Orvell
{
SemiStaticLoadBalancer::SemiStaticLoadBalancer(int c) : LoadBalancerBase(c)
{
    OV_ASSERT(c > 0, "a balancer needs at least one device", 4);
    m_data.resize(u64(c));
    m_shares[0].resize(u64(c));
    m_shares[1].resize(u64(c));
    init(c);
}

void SemiStaticLoadBalancer::init(int n)
{
    OV_ASSERT(n > 0, "a balancer needs at least one device", 4);
    for (u64 i = 0; i < m_data.getSize(); ++i)
    {
        m_data[i].m_weight = 1.f;
        m_data[i].m_work2 = 1.f;
        m_data[i].m_accumulated = 0.f;
        m_shares[0][i] = 1.f / float(n);
        m_shares[1][i] = 1.f / float(n);
    }
    m_updateCount = 0;
}

void SemiStaticLoadBalancer::beginTiming(int deviceIdx)
{
    OV_ASSERT(deviceIdx >= 0 && u64(deviceIdx) < m_data.getSize(), "device index", 4);
    m_data[deviceIdx].m_stopwatch.start();
}

float SemiStaticLoadBalancer::endTiming(int deviceIdx, float work, float work2)
{
    OV_ASSERT(deviceIdx >= 0 && u64(deviceIdx) < m_data.getSize(), "device index", 4);
    Data& d = m_data[deviceIdx];
    d.m_stopwatch.stop();
    d.m_lastTime = d.m_stopwatch.getMs();
    d.m_weight = work;
    d.m_work2 = work2;
    return d.m_lastTime;
}

void SemiStaticLoadBalancer::update(int n)
{
    ++m_updateCount;
    const int m = std::min(n, int(m_data.getSize()));
    bool rebalance = false;
    for (int i = 0; i < m; ++i)
    {
        m_data[i].m_accumulated += m_data[i].m_lastTime;
        rebalance |= m_data[i].m_accumulated > REBALANCE_MS;
    }
    if (rebalance)
    {
        float slowest = 0.f;
        float work = 0.f;
        for (int i = 0; i < m; ++i)
        {
            slowest = std::max(slowest, m_data[i].m_accumulated);
            work += m_data[i].m_weight;
        }
        // Two equal strips with 600 and 300 ms gathered: s is 0.5 for both, p is 0.5 and 1.0, so
        // the weights become 0.5 and 0.8, which normalise to about 0.38 and 0.62. The 0.4 part
        // damps the step.
        for (int k = 0; k < m; ++k)
        {
            Data& d = m_data[k];
            const float s = work > 0.f ? d.m_weight / work : 0.f;
            // A device that measured no time gives no speed to go by: it keeps its fraction.
            const float p = d.m_accumulated > 0.f ? s * slowest / d.m_accumulated : s;
            d.m_weight = 0.4f * s + 0.6f * p;
            d.m_accumulated = 0.f;
        }
    }
    // Without a rebalance the weights are still the strip widths from endTiming; this turns 1200
    // and 720 columns back into 0.625 and 0.375.
    float sum = 0.f;
    for (int i = 0; i < m; ++i)
        sum += m_data[i].m_weight;
    if (sum > 0.f)
        for (int i = 0; i < m; ++i)
            m_data[i].m_weight /= sum;
    Array<float>& shares = m_shares[m_updateCount % 2];
    for (int i = 0; i < m; ++i)
        shares[i] = m_data[i].m_weight;
}

float SemiStaticLoadBalancer::getShare(int deviceIdx)
{
    OV_ASSERT(deviceIdx >= 0 && u64(deviceIdx) < m_data.getSize(), "device index", 4);
    return m_shares[m_updateCount % 2][deviceIdx];
}
}  // namespace Orvell
