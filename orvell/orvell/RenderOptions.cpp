/*
 * Fills the render-context settings with their defaults and guards the colour table and the cache
 * path against values that do not fit. Colours are stored as bytes, and each write raises the
 * changed flag for whoever reads the table.
 */
#include <orvell/orvell/RenderOptions.h>

#include <cmath>
#include <cstring>

namespace Orvell
{
namespace
{
u8 toColorByte(float v)
{
    // Round half away from zero, then clamp: 2.0 is full intensity, not a wrapped value.
    const float scaled = std::round(v * 255.0f);
    // The negated test also sends NaN to 0, which a plain v <= 0 would let through to the cast.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<u8>(scaled);
}
}  // namespace

RenderContextSettings::RenderContextSettings() : m_colorTable(COLOR_TABLE_SIZE)
{
    std::memset(m_samplerType, 0, sizeof(m_samplerType));
    std::memset(m_oocCachePath, 0, sizeof(m_oocCachePath));
    std::strcpy(m_samplerType, "cmj");
    std::strcpy(m_oocCachePath, "cache");
    // Entry 258, for example, becomes (2, 1, 0, 0).
    for (s32 i = 0; i < COLOR_TABLE_SIZE; ++i)
        m_colorTable[u64(i)] = u8x4{u8(i % 256), u8(i / 256), 0, 0};
    m_colorTableChanged = 1;
}

void RenderContextSettings::setColor(s32 index, const float4& color)
{
    // The cast comes before the modulo, so -1 turns into 4294967295 and lands on entry 65535.
    const u32 entry = static_cast<u32>(index) % u32(COLOR_TABLE_SIZE);
    m_colorTable[entry] = u8x4{toColorByte(color.x), toColorByte(color.y), toColorByte(color.z), 0};
    m_colorTableChanged = 1;
}

u8x4 RenderContextSettings::getColor(s32 index) const
{
    return m_colorTable[static_cast<u32>(index) % u32(COLOR_TABLE_SIZE)];
}

bool RenderContextSettings::setOocCachePath(const char* path)
{
    // A text as long as the buffer is refused too, as its terminator would not fit.
    if (path == nullptr || std::strlen(path) >= sizeof(m_oocCachePath))
        return false;
    std::memset(m_oocCachePath, 0, sizeof(m_oocCachePath));
    std::strcpy(m_oocCachePath, path);
    return true;
}
}  // namespace Orvell
