#pragma once
// Shares of a frame's columns for the devices of a multi-device world. The static balancer always
// splits evenly; the semi-static one times each device's strip and, once a device has gathered
// more than 500 ms, moves the shares toward those that would make every device as slow as the
// slowest.

#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
class LoadBalancerBase : public ReferencedObject
{
public:
    explicit LoadBalancerBase(int n) : m_n(n) {}
    ~LoadBalancerBase() override = default;

    virtual void init(int n) { m_n = n; }
    virtual void beginTiming(int deviceIdx) { (void)deviceIdx; }
    // Milliseconds of the device's last strip (1 for the static balancer).
    virtual float endTiming(int deviceIdx, float work, float work2)
    {
        (void)deviceIdx, (void)work, (void)work2;
        return 1.f;
    }
    virtual void update(int n) { (void)n; }
    virtual float getShare(int deviceIdx)
    {
        (void)deviceIdx;
        return 1.f / float(m_n);
    }

    int m_n;
};

class SemiStaticLoadBalancer : public LoadBalancerBase
{
public:
    // Per-device timing and work.
    struct Data
    {
        Stopwatch m_stopwatch;
        float m_weight = 1.f;       // strip width after a timing; normalised share after update
        float m_work2 = 1.f;        // second work value (kept, not used by the balancing)
        float m_lastTime = 0.f;     // ms of the last timing
        float m_accumulated = 0.f;  // ms since the last rebalance
    };

    // Rebalance once some device has gathered more than this many milliseconds.
    static constexpr float REBALANCE_MS = 500.f;

    // Entries for c device slots, equal shares.
    explicit SemiStaticLoadBalancer(int c);

    // Every entry (all c): weights 1, accumulated 0, shares 1/n; the update counter restarts.
    void init(int n) override;
    void beginTiming(int deviceIdx) override;
    // Stops the device's stopwatch; its weight becomes work.
    float endTiming(int deviceIdx, float work, float work2) override;
    // Accumulates the last times, rebalances when due, normalises and publishes the shares.
    void update(int n) override;
    float getShare(int deviceIdx) override;

    Array<Data> m_data;
    Array<float> m_shares[2];
    int m_updateCount = 0;
};
}  // namespace Orvell
