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

namespace
{
void addRgb(float4& pixel, const float4& c)
{
    pixel.x += c.x;
    pixel.y += c.y;
    pixel.z += c.z;
}

float4 halfShift(const float4& v)
{
    return make_float4((v.x + 1.f) / 2.f, (v.y + 1.f) / 2.f, (v.z + 1.f) / 2.f, 0.f);
}

bool isZero(const float4& v)
{
    return v.x == 0.f && v.y == 0.f && v.z == 0.f;
}
}  // namespace

bool renderDebugStage(int stage, bool hasHit, const float4& inVec, const float4& p, const float4& n,
                      const float4& uv, const float4& dpdu, const float4& dpdv, const DebugViewInputs& in,
                      float4& pixel)
{
    if (!hasHit)
        return debugStageEndsMiss(stage);
    switch (stage)
    {
    case 1:
        addRgb(pixel, make_float4(inVec.x, inVec.y, 0.f, 0.f));
        return true;
    case 2:
        addRgb(pixel, p);
        return true;
    case 3:
        addRgb(pixel, halfShift(n));
        return true;
    case 4:
        addRgb(pixel, make_float4(uv.x - std::floor(uv.x), uv.y - std::floor(uv.y), 0.f, 0.f));
        return true;
    case 5:
        addRgb(pixel, in.materialColor);
        return true;
    case 6:
    {
        const float m = wireframeShade(in.footprint, in.edgeDistance);
        addRgb(pixel, make_float4(m, m, m, 0.f));
        return true;
    }
    case 7:
        addRgb(pixel, textureLevelColor(in.uvDerivatives.x, in.uvDerivatives.y, in.uvDerivatives.z,
                                        in.uvDerivatives.w));
        return true;
    case 8:
        addRgb(pixel, isZero(dpdu) ? make_float4(0.f, 0.f, 0.f, 0.f) : halfShift(dpdu));
        return true;
    case 9:
        addRgb(pixel, isZero(dpdv) ? make_float4(0.f, 0.f, 0.f, 0.f) : halfShift(dpdv));
        return true;
    case 0x10000:
        if (in.aoEscaped)
            addRgb(pixel, make_float4(1.f, 1.f, 1.f, 0.f));
        return true;
    default:
        return false;
    }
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
