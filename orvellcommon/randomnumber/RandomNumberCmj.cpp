#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <orvellcommon/base/Assert.h>

namespace Orvell
{
u32 cmjPermute(u32 i, u32 l, u32 p)
{
    OV_ASSERT(l > 0, "empty permutation", 4);
    u32 w = l - 1;
    w |= w >> 1;
    w |= w >> 2;
    w |= w >> 4;
    w |= w >> 8;
    w |= w >> 16;
    do
    {
        i ^= p;
        i *= 0xE170893Du;
        i ^= p >> 16;
        i ^= (i & w) >> 4;
        i ^= p >> 8;
        i *= 0x0929EB3Fu;
        i ^= p >> 23;
        i ^= (i & w) >> 1;
        i *= 1u | p >> 27;
        i *= 0x6935FA69u;
        i ^= (i & w) >> 11;
        i *= 0x74DCB303u;
        i ^= (i & w) >> 2;
        i *= 0x9E501CC3u;
        i ^= (i & w) >> 2;
        i *= 0xC860A3DFu;
        i &= w;
        i ^= i >> 5;
    } while (i >= l);
    return (i + p) % l;
}

float cmjRandFloat(u32 i, u32 p)
{
    i ^= p;
    i ^= i >> 17;
    i ^= i >> 10;
    i *= 0xB36534E5u;
    i ^= i >> 12;
    i ^= i >> 21;
    i *= 0x93FC4795u;
    i ^= 0xDF6E307Fu;
    i ^= i >> 17;
    i *= 1u | p >> 18;
    return static_cast<float>(i) * 2.3283062e-10f;
}

float teaRandomFloat(u64* state)
{
    static const u32 k0 = 0xA341316Cu, k1 = 0xC8013EA4u, k2 = 0xAD90777Du, k3 = 0x7E95761Eu;
    u32 a = static_cast<u32>(*state);
    u32 b = static_cast<u32>(*state >> 32);
    u32 sum = 0;
    for (int round = 0; round < 4; ++round)
    {
        sum += 0x9E3779B9u;
        a += ((b << 4) + k0) ^ (b + sum) ^ ((b >> 5) + k1);
        b += ((a << 4) + k2) ^ (a + sum) ^ ((a >> 5) + k3);
    }
    *state = (static_cast<u64>(b) << 32) | a;
    float x = static_cast<float>(a & 0xFFFFFFu) / 16777215.f;
    if (x >= 1.f)
        x -= 1.f;
    return x;
}

RandomNumberCmj::RandomNumberCmj(u64 state, int N) : m_current(0), m_patternBase(0), m_samplesPerAxis(N)
{
    OV_ASSERT(N >= 1 && N <= 256, "samples per axis out of 1 ... 256", 4);
    setState(state);
}

void RandomNumberCmj::nextSample()
{
    const u32 M = static_cast<u32>(m_samplesPerAxis * m_samplesPerAxis);
    u32 s = (m_current & 0xFFFFu) + 1;
    u32 p = m_current >> 16;
    if (s >= M)
    {
        s %= M;
        p = (p + 1) & 0xFFFFu;
    }
    m_current = (p << 16) | s;
}

void RandomNumberCmj::setState(u64 state)
{
    m_current = static_cast<u32>(state);
    m_patternBase = static_cast<u32>(state >> 32);
    setSampleIndex(static_cast<u32>(state & 0xFFFFu));
}

void RandomNumberCmj::setSampleIndex(u32 i)
{
    const u32 M = static_cast<u32>(m_samplesPerAxis * m_samplesPerAxis);
    const u32 s = i % M;
    const u32 p = (m_patternBase + i / M) & 0xFFFFu;
    m_current = (p << 16) | s;
    nextSample();
}

float RandomNumberCmj::getFloat()
{
    const u32 s = m_current & 0xFFFFu;
    u32 p = m_current >> 16;
    const u32 N = static_cast<u32>(m_samplesPerAxis * m_samplesPerAxis);  // samples in a pattern
    OV_ASSERT(s < N, 0);

    const u32 v = cmjPermute(s, N, p * 0x68BC21EBu);
    const float j = cmjRandFloat(s, p * 0xA399D265u);
    ++p;
    m_current = (p << 16) | s;

    float x = (static_cast<float>(v) + j) / static_cast<float>(N);
    if (x >= 1.f)
        x -= 1.f;
    return x;
}

float2 RandomNumberCmj::getFloat2()
{
    const u32 s = m_current & 0xFFFFu;
    u32 p = m_current >> 16;
    const u32 N = static_cast<u32>(m_samplesPerAxis);
    OV_ASSERT(s < N*N, 0);

    const u32 t = cmjPermute(s, N * N, p * 0x51633E2Du);
    const u32 sx = cmjPermute(t % N, N, p * 0xA511E9B3u);
    const u32 sy = cmjPermute(t / N, N, p * 0x63D83595u);
    const float jx = cmjRandFloat(t, p * 0xA399D265u);
    const float jy = cmjRandFloat(t, p * 0x711AD6A5u);
    ++p;
    m_current = (p << 16) | s;

    const float fN = static_cast<float>(N);
    float x = (static_cast<float>(t % N) + (static_cast<float>(sy) + jx) / fN) / fN;
    float y = (static_cast<float>(t / N) + (static_cast<float>(sx) + jy) / fN) / fN;
    if (x >= 1.f)
        x -= 1.f;
    if (y >= 1.f)
        y -= 1.f;
    return float2{x, y};
}

u64 RandomNumberCmj::getState() const
{
    return (static_cast<u64>(m_patternBase) << 32) | m_current;
}
}  // namespace Orvell
