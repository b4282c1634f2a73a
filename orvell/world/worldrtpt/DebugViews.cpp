/*
 * Adds a diagnostic colour to a pixel when the stage number selects a view. renderDebugStage
 * settles a miss first, through debugStageEndsMiss, then switches on the stage; its result tells
 * the caller whether the path ends. The colour and distance formulas go straight to the kernel
 * functions. The drawn stages are listed both in the switch and in isDebugView, and the two lists
 * must agree.
 */
#include <orvell/world/worldrtpt/DebugViews.h>

#include <orvell/ClKernels/host/DebugViewKernel.h>

#include <cmath>

namespace Orvell
{
float4 heatColor(float v, float lo, float hi)
{
    return cl::DebugView_heatColor(v, lo, hi);
}

float4 textureLevelColor(float dudx, float dvdx, float dudy, float dvdy)
{
    return cl::DebugView_textureLevelColor(dudx, dvdx, dudy, dvdy);
}

float wireframeShade(float footprint, float edgeDistance)
{
    return cl::DebugView_wireframeShade(footprint, edgeDistance);
}

float distanceToSegment(const float4& p, const float4& a, const float4& b)
{
    return cl::DebugView_distanceToSegment(p, a, b);
}

float edgeDistance(const float4& p, const float4& a, const float4& b, const float4& c, int diagonal)
{
    return cl::DebugView_edgeDistance(p, a, b, c, diagonal);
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
    // Brings components from [-1, 1] into [0, 1] so that negative ones can be seen: -1 becomes 0,
    // and 0 becomes 0.5.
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
        // Subtracting the floor repeats the colours per tile for negative coordinates too: 2.25
        // gives 0.25, and -0.25 gives 0.75.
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
        // A zero tangent stays black, since halfShift would turn it into a mid grey that looks
        // like real data.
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
    // Wider than the set of drawn views: stage 20 ends the path on a miss, yet at a hit the switch
    // returns false for it.
    return stage < 255 || stage == 0x10000;
}

bool isDebugView(int stage)
{
    return (stage >= 1 && stage <= 9) || stage == 0x10000;
}
}  // namespace Orvell
