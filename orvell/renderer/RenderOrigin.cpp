/*
 * Picks coarse, rounded origins in double precision so that positions far out can be given to the
 * engine as small floats. Every origin goes through roundedOrigin, which takes its step from
 * renderOriginStep; renderOriginFor applies it to a camera and scene bounds, and rebasePoints to
 * the centre of a point set. The functions keep no state, and a zero origin means that nothing is
 * shifted.
 */
#include <orvell/renderer/RenderOrigin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Orvell
{
namespace
{
bool finite(const RenderPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double largest(const RenderPoint& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }
}  // namespace

double renderOriginStep(double m)
{
    // For m = 5000, frexp gives e = 13, and the step is 2^(13 - 7) = 64.
    int e = 0;
    // m = f 2^e with f in [0.5, 1): m lies in [2^(e - 1), 2^e).
    std::frexp(std::max(m, 1.0), &e);
    return std::ldexp(1.0, e - 1 - 6);
}

RenderPoint roundedOrigin(const RenderPoint& p)
{
    // One step serves all three axes: (5000, 10, 0) has step 64 and becomes (4992, 0, 0). The
    // negated comparison below also turns down NaN.
    const double m = largest(p);
    if (!finite(p) || !(m >= RENDER_ORIGIN_NEAR))
        return {0.0, 0.0, 0.0};
    const double step = renderOriginStep(m);
    return {std::round(p.x / step) * step, std::round(p.y / step) * step, std::round(p.z / step) * step};
}

RenderPoint renderOriginFor(const RenderPoint& camera, const RenderPoint& lo, const RenderPoint& hi)
{
    const bool bounded = finite(lo) && finite(hi) && lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z;
    if (!bounded)
        return roundedOrigin(camera);
    // std::clamp needs lo <= hi, which the test above has established.
    const RenderPoint nearest = {std::clamp(camera.x, lo.x, hi.x), std::clamp(camera.y, lo.y, hi.y),
                                 std::clamp(camera.z, lo.z, hi.z)};
    return roundedOrigin(nearest);
}

RenderPoint rebaseCentre(const RenderPoint& lo, const RenderPoint& hi)
{
    return roundedOrigin({0.5 * (lo.x + hi.x), 0.5 * (lo.y + hi.y), 0.5 * (lo.z + hi.z)});
}

RenderPoint rebasePoints(const void* points, std::size_t count, std::size_t stride, std::vector<float>& rebased)
{
    rebased.clear();
    if (points == nullptr || count == 0 || stride < 3 * sizeof(float))
        return {0.0, 0.0, 0.0};
    const auto* bytes = static_cast<const unsigned char*>(points);
    auto coordinate = [&](std::size_t i, std::size_t k) {
        float v;
        std::memcpy(&v, bytes + i * stride + k * sizeof(float), sizeof(v));
        return double(v);
    };
    // The bounds in double.
    constexpr double inf = std::numeric_limits<double>::infinity();
    RenderPoint lo = {inf, inf, inf}, hi = {-inf, -inf, -inf};
    for (std::size_t i = 0; i < count; ++i)
    {
        const double x = coordinate(i, 0), y = coordinate(i, 1), z = coordinate(i, 2);
        // A NaN coordinate fails the comparisons and leaves the bounds alone; an infinite one
        // makes the centre fall back to zero.
        lo = {std::min(lo.x, x), std::min(lo.y, y), std::min(lo.z, z)};
        hi = {std::max(hi.x, x), std::max(hi.y, y), std::max(hi.z, z)};
    }
    const RenderPoint centre = rebaseCentre(lo, hi);
    if (centre.x == 0.0 && centre.y == 0.0 && centre.z == 0.0)
        return centre;
    const double c[3] = {centre.x, centre.y, centre.z};
    rebased.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t k = 0; k < 3; ++k)
        {
            // One finite coordinate that does not survive the round trip through float discards
            // the whole result, so points are never partly rebased.
            const double d = coordinate(i, k) - c[k];
            if (double(float(d)) != d && std::isfinite(d))
            {
                rebased.clear();
                return {0.0, 0.0, 0.0};
            }
            rebased[i * 3 + k] = float(d);
        }
    }
    return centre;
}
}  // namespace Orvell
