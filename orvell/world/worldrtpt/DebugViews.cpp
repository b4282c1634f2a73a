#include <orvell/world/worldrtpt/DebugViews.h>

#include <cmath>
#include <limits>

namespace Orvell
{
namespace
{
float clampf(float x, float lo, float hi)
{
    return std::fmin(std::fmax(x, lo), hi);
}
}  // namespace

float4 heatColor(float v, float lo, float hi)
{
    const float m = (lo + hi) / 2.f;
    const float b = 2.f * clampf(1.f - v / m, 0.f, 1.f);
    const float r = 2.f * clampf(v / m - 1.f, 0.f, 1.f);
    const float g = 2.f - r - b;
    return make_float4(clampf(r, 0.f, 1.f), clampf(g, 0.f, 1.f), clampf(b, 0.f, 1.f), 0.f);
}

float4 textureLevelColor(float dudx, float dvdx, float dudy, float dvdy)
{
    const float a = 1024.f * std::sqrt(dudx * dudx + dvdx * dvdx);
    const float b = 1024.f * std::sqrt(dudy * dudy + dvdy * dvdy);
    const float level = clampf(std::log2(std::fmax(a, b)), 0.f, 128.f);
    if (level == 0.f)
        return make_float4(1.f, 0.f, 0.f, 0.f);
    return heatColor(7.f - level, 0.f, 7.f);
}

float wireframeShade(float footprint, float edgeDistance)
{
    if (edgeDistance < footprint)
        return 1.f - std::fmax(0.f, (footprint - edgeDistance) / footprint);
    return 1.f;
}

float distanceToLine(const float4& p, const float4& a, const float4& b)
{
    const float4 ab = b - a;
    const float4 ap = p - a;
    const float len2 = dot3F4(ab, ab);
    if (len2 == 0.f)
        return length3(ap);
    const float4 d = ap - ab * (dot3F4(ap, ab) / len2);
    return length3(d);
}

float edgeDistance(const float4& p, const float4& a, const float4& b, const float4& c, int diagonal)
{
    const float d[3] = {distanceToLine(p, a, b), distanceToLine(p, b, c), distanceToLine(p, c, a)};
    float best = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i)
        if (i != diagonal)
            best = std::fmin(best, d[i]);
    return best;
}

bool debugStageEndsMiss(int stage)
{
    return stage < 255 || stage == 0x10000;
}

bool isDebugView(int stage)
{
    return (stage >= 1 && stage <= 9) || stage == 0x10000;
}
}  // namespace Orvell
