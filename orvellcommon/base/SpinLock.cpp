/*
 * Busy-waits on one shared atomic word, set to 1 while held.
 */
#include <orvellcommon/base/SpinLock.h>

#include <atomic>

namespace Orvell
{
namespace
{
std::atomic<int> s_lockWord{0};
}

SpinLock::SpinLock()
{
    int expected = 0;
    while (!s_lockWord.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
    {
        // A failed exchange stores the value it found in expected, so it must be reset.
        expected = 0;
    }
}

SpinLock::~SpinLock()
{
    s_lockWord.store(0, std::memory_order_seq_cst);
}

int SpinLock::getLockValue()
{
    return s_lockWord.load(std::memory_order_seq_cst);
}
}  // namespace Orvell
