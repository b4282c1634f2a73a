/*
 * Supplies what the kinds of world share: a reference-counted profiling object and plain fallbacks
 * for derived worlds to override.
 */
#include <orvell/world/WorldBase.h>

#include <orvellcommon/base/Profile.h>

#include <vector>

namespace Orvell
{
WorldBase::WorldBase(s32 kind) : m_kind(kind) {}

WorldBase::~WorldBase()
{
    if (m_profData)
        m_profData->release();
    m_profData = nullptr;
}

void WorldBase::setProfData(ProfData* profData)
{
    // The new object is referenced before the old one is released, so setting the same object
    // again cannot drop its last reference.
    if (profData)
        profData->addRef();
    if (m_profData)
        m_profData->release();
    m_profData = profData;
}

bool WorldBase::hasAov(const Option& option)
{
    for (int i = 0; i < NUM_AOVS; ++i)
        if (option.m_aovs[i])
            return true;
    return false;
}

void WorldBase::readAovSum(float4* out, int n, int aov)
{
    if (n <= 0 || out == nullptr)
        return;
    // This fallback passes the sums through half precision, whose finite values end at 65504.
    std::vector<half4> narrow(size_t(n), make_half4(0.f, 0.f, 0.f, 0.f));
    readAov(narrow.data(), n, aov);
    for (int i = 0; i < n; ++i)
        out[i] = make_float4(halfToFloat(narrow[i].x), halfToFloat(narrow[i].y), halfToFloat(narrow[i].z),
                             halfToFloat(narrow[i].w));
}

int WorldBase::prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    (void)xRange;
    (void)yRange;
    (void)frameSize;
    (void)option;
    return 0;
}
}  // namespace Orvell
