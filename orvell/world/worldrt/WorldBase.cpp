#include <orvell/world/WorldBase.h>

#include <orvellcommon/base/Profile.h>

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

int WorldBase::prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    (void)xRange;
    (void)yRange;
    (void)frameSize;
    (void)option;
    return 0;
}
}  // namespace Orvell
