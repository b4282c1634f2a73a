#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace Orvell
{
float4* CubeIoFunc::read(const char* path, int2* size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    // Only regular files (or links to them) are tables; a directory would read as an empty one.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return nullptr;
    std::ifstream file(path);
    if (!file.is_open())
        return nullptr;
    return readFromMemory(file, size);
}

float4* CubeIoFunc::readFromMemory(std::istream& source, int2* size)
{
    if (size == nullptr)
        return nullptr;
    // The edge length as read: may be negative or too large until the end decides.
    long long n = size->x;
    std::vector<float4> entries;
    std::string line;
    while (std::getline(source, line))
    {
        // Files written with CR LF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.find("TITLE") != std::string::npos)
            continue;
        if (line.find("LUT_3D_SIZE") != std::string::npos)
        {
            std::istringstream words(line);
            std::string keyword, value;
            words >> keyword;
            if (words >> value)
            {
                std::istringstream number(value);
                long long v = 0;
                if (!(number >> v))
                    v = (v == LLONG_MAX || v == LLONG_MIN) ? -1 : 0;  // overflow is refused, text is 0
                n = v;
            }
            entries.clear();
            if (n >= 0 && n <= MAX_SIZE)
                entries.reserve(static_cast<size_t>(n * n * n));
            continue;
        }
        std::istringstream numbers(line);
        float rgb[3] = {0.f, 0.f, 0.f};
        for (float& c : rgb)
        {
            if (!(numbers >> c))
                c = 0.f;
        }
        entries.push_back(make_float4(rgb[0], rgb[1], rgb[2], 0.f));
    }

    if (n < 0 || n > MAX_SIZE || entries.size() != static_cast<size_t>(n * n * n))
    {
        size->x = 0;
        return nullptr;
    }
    float4* table = new (std::nothrow) float4[entries.size()];
    if (table == nullptr)
    {
        size->x = 0;
        return nullptr;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        table[i] = entries[i];
    size->x = static_cast<s32>(n);
    return table;
}

bool CubeIoFunc::write(const char*, const float4*, const int2&) { return false; }

// ---------------------------------------------------------------------------------------------

bool Lut::setData(const float4* entries, s32 resolution)
{
    if (resolution < 0 || resolution > CubeIoFunc::MAX_SIZE || (resolution > 0 && entries == nullptr))
        return false;
    const u64 count = static_cast<u64>(resolution) * resolution * resolution;
    m_data.resize(count);
    for (u64 i = 0; i < count; ++i)
        m_data[i] = make_half4(entries[i].x, entries[i].y, entries[i].z, entries[i].w);
    m_res = resolution;
    return true;
}

namespace
{
// p x (1 - t) + q x t with each product and the sum rounded to half precision.
half4 lerpHalf(const half4& p, const half4& q, float t)
{
    const float s = 1.f - t;
    auto one = [&](half a, half b) { return half(float(half(float(a) * s)) + float(half(float(b) * t))); };
    return half4(one(p.x, q.x), one(p.y, q.y), one(p.z, q.z), one(p.w, q.w));
}
}  // namespace

float4 Lut::lookup(const float4& colour) const
{
    if (m_res == 0)
        return colour;
    const s32 n = m_res;
    // Entry i of an axis stands for i / (n - 1), as in .cube files.
    const float scale = static_cast<float>(n - 1);
    s32 lo[3], hi[3];
    float f[3];
    for (int a = 0; a < 3; ++a)
    {
        // Outside [0, 1] both corners are the same edge entry, so clamping keeps finite results
        // and keeps the index conversion defined for NaN, infinite and huge colours.
        const float c = clamp(colour[a], 0.f, 1.f);
        const float s = c * scale;
        const float i = std::floor(s);
        f[a] = s - i;
        lo[a] = clamp(static_cast<s32>(i), 0, n - 1);
        hi[a] = clamp(static_cast<s32>(i + 1.f), 0, n - 1);
    }
    auto at = [&](s32 x, s32 y, s32 z) -> const half4& {
        return m_data[static_cast<u64>(x) + static_cast<u64>(y) * n + static_cast<u64>(z) * n * n];
    };
    const half4 z0 = lerpHalf(lerpHalf(at(lo[0], lo[1], lo[2]), at(hi[0], lo[1], lo[2]), f[0]),
                              lerpHalf(at(lo[0], hi[1], lo[2]), at(hi[0], hi[1], lo[2]), f[0]), f[1]);
    const half4 z1 = lerpHalf(lerpHalf(at(lo[0], lo[1], hi[2]), at(hi[0], lo[1], hi[2]), f[0]),
                              lerpHalf(at(lo[0], hi[1], hi[2]), at(hi[0], hi[1], hi[2]), f[0]), f[1]);
    const half4 r = lerpHalf(z0, z1, f[2]);
    return make_float4(float(r.x), float(r.y), float(r.z), colour.w);
}
}  // namespace Orvell
