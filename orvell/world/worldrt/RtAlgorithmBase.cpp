/*
 * Gives rendering algorithms their defaults: a "cmj" sampler type that can be replaced, and a
 * prepare step that needs nothing.
 */
#include <orvell/world/worldrt/RtAlgorithmBase.h>

#include <cstring>

namespace Orvell
{
RtAlgorithmBase::RtAlgorithmBase()
{
    std::memset(m_samplerType, 0, sizeof(m_samplerType));
    std::strcpy(m_samplerType, "cmj");
}

int RtAlgorithmBase::prepare(int2 xRange, int2 yRange, int2 frameSize, Option* option)
{
    (void)xRange;
    (void)yRange;
    (void)frameSize;
    (void)option;
    return 0;
}

void RtAlgorithmBase::setSamplerType(const char* type)
{
    if (!type)
        return;
    std::strncpy(m_samplerType, type, SAMPLER_TYPE_SIZE - 1);
    // With 31 or more characters strncpy writes no terminator, so this byte ends the cut text.
    m_samplerType[SAMPLER_TYPE_SIZE - 1] = '\0';
}
}  // namespace Orvell
