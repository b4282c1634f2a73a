#include <orvell/renderer/RenderOrigin.h>

#include <algorithm>
#include <cmath>

namespace Orvell
{
namespace
{
bool finite(const RenderPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double largest(const RenderPoint& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }
}  // namespace

double renderOriginStep(double m)
{
    int e = 0;
    // m = f 2^e with f in [0.5, 1): m lies in [2^(e - 1), 2^e).
    std::frexp(std::max(m, 1.0), &e);
    return std::ldexp(1.0, e - 1 - 6);
}

RenderPoint roundedOrigin(const RenderPoint& p)
{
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
    const RenderPoint nearest = {std::clamp(camera.x, lo.x, hi.x), std::clamp(camera.y, lo.y, hi.y),
                                 std::clamp(camera.z, lo.z, hi.z)};
    return roundedOrigin(nearest);
}

RenderPoint rebaseCentre(const RenderPoint& lo, const RenderPoint& hi)
{
    return roundedOrigin({0.5 * (lo.x + hi.x), 0.5 * (lo.y + hi.y), 0.5 * (lo.z + hi.z)});
}
}  // namespace Orvell
