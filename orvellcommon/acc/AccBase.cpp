/*
 * Fallback box queries for structures that do not override them: both assert, and the counting
 * form returns 0.
 */
#include <orvellcommon/acc/AccBase.h>

namespace Orvell
{
int AccBase::queryBox(const Aabb& box, u32* out, int maxOut) const
{
    (void)box;
    (void)out;
    (void)maxOut;
    OV_ASSERT(0, "not implemented", 5);
    return 0;
}

void AccBase::queryBox(const Aabb& box, Array<u32>& out) const
{
    (void)box;
    (void)out;
    OV_ASSERT(0, "not implemented", 5);
}
}  // namespace Orvell
