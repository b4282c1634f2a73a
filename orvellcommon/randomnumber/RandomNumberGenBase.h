#pragma once

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// Random-number source of the CPU path tracer and the host shading code.
class RandomNumberGenBase
{
public:
    RandomNumberGenBase() = default;
    virtual ~RandomNumberGenBase() {}

    virtual void nextSample() {}
    virtual void setState(u64 state) = 0;
    virtual void setSampleIndex(u32 index) { (void)index; }
    // Next number in [0, 1).
    virtual float getFloat() = 0;
    // Moves on as getFloat does, for a number nobody reads (the numbers after it stay the same).
    virtual void skipFloat() { (void)getFloat(); }
    // Next pair in [0, 1)^2; by default two getFloat draws, x from the second.
    virtual float2 getFloat2()
    {
        const float y = getFloat();
        const float x = getFloat();
        return float2{x, y};
    }

    // True for the multi-jittered generator of the usual 8 x 8 grid, whose draws the hot callers
    // make inline (drawFloat, drawFloat2 and drawSkip of RandomNumberCmj.h) instead of through the
    // virtual calls.
    bool isUsualCmj() const { return m_usualCmj; }

protected:
    bool m_usualCmj = false;
};
}  // namespace Orvell
