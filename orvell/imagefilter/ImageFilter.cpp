/*
 * Evaluates pixel filters and draws sample offsets in proportion to their magnitude.
 * ImageFilterDesc chooses a filter by type and passes its radius and parameters to the matching
 * two-dimensional function, which is a product of one-dimensional ones except for the constant
 * box. ImageFilter::setup must run before sampling with a nonzero radius: it copies the settings,
 * and buildTables evaluates the filter over a grid and packs the row and column distributions.
 * Then sample inverts the row table with one number and the chosen row's column table with the
 * other. Changing the settings afterwards does not rebuild the tables.
 */
#include <orvell/imagefilter/ImageFilter.h>

#include <orvellcommon/sampling/Distribution.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Orvell
{
namespace
{
const float kPi = 3.1415927f;
}

// The caller passes as e the curve's value at the radius. Subtracting it brings the filter to zero
// at the edge without a step, and the clamp keeps it at zero beyond.
float gaussian1D(float alpha, float d, float e)
{
    return std::max(0.f, std::exp(-alpha * d * d) - e);
}

// Here t is the offset divided by the radius, and doubling it gives the range 0 to 2 over which
// the two cubic pieces are defined. The outer piece reaches zero at |t| = 1 but is not cut off
// there, so callers keep |t| at or below 1.
float mitchell1D(float b, float c, float t)
{
    const float d = std::fabs(2.f * t);
    const float sixth = 1.f / 6.f;
    if (d > 1.f)
        return ((-b - 6.f * c) * d * d * d + (6.f * b + 30.f * c) * d * d + (-12.f * b - 48.f * c) * d +
                (8.f * b + 24.f * c)) *
               sixth;
    return ((12.f - 9.f * b - 6.f * c) * d * d * d + (-18.f + 12.f * b + 6.f * c) * d * d + (6.f - 2.f * b)) * sixth;
}

float lanczos1D(float tau, float t)
{
    const float a = std::fabs(t);
    // Both quotients below would be 0 / 0 at the centre, where their limit is 1.
    if (a < 1e-5f)
        return 1.f;
    if (a > 1.f)
        return 0.f;
    const float s = a * kPi;
    // The first factor is the sinc with tau zero crossings on each side, the second the window
    // that fades it out at |t| = 1.
    return (std::sin(s * tau) / (s * tau)) * (std::sin(s) / s);
}

float blackmanHarris1D(float t)
{
    if (t < -1.f || t > 1.f)
        return 0.f;
    // Maps t from [-1, 1] to [0, pi]. At t = 0 the cosines are -1, 1 and -1, so the four
    // coefficients add up to 1; at either end the sum is only 0.00006.
    const float theta = (t + 1.f) * 0.5f * kPi;
    return 0.35875f - 0.48829f * std::cos(2.f * theta) + 0.14128f * std::cos(4.f * theta) -
           0.01168f * std::cos(6.f * theta);
}

float boxFilter()
{
    return 1.f;
}

float triangleFilter(float r, float x, float y)
{
    // The peak is r * r rather than 1, for example 2.25 for a radius of 1.5.
    return std::max(0.f, r - std::fabs(x)) * std::max(0.f, r - std::fabs(y));
}

float gaussianFilter(float r, float alpha, float x, float y)
{
    const float e = std::exp(-alpha * r * r);
    return gaussian1D(alpha, x, e) * gaussian1D(alpha, y, e);
}

float mitchellFilter(float r, float b, float c, float x, float y)
{
    const float inv = 1.f / r;
    return mitchell1D(b, c, x * inv) * mitchell1D(b, c, y * inv);
}

float lanczosFilter(float r, float tau, float x, float y)
{
    const float inv = 1.f / r;
    return lanczos1D(tau, x * inv) * lanczos1D(tau, y * inv);
}

float blackmanHarrisFilter(float r, float x, float y)
{
    const float inv = 1.f / r;
    return blackmanHarris1D(x * inv) * blackmanHarris1D(y * inv);
}

// ---------------------------------------------------------------------------------------------

float ImageFilterDesc::getRadius() const
{
    if (m_type == IF_NONE)
        return 1.f;
    OV_ASSERT(m_type <= IF_BLACKMANHARRIS, "not implemented", 5);
    return m_radius;
}

float ImageFilterDesc::evaluate(float2 p) const
{
    // An unknown type already fails in getRadius, so the default branch below serves IF_NONE.
    const float r = getRadius();
    switch (m_type)
    {
    case IF_BOX:
        return boxFilter();
    case IF_TRIANGLE:
        return triangleFilter(r, p.x, p.y);
    case IF_GAUSSIAN:
        return gaussianFilter(r, m_param1, p.x, p.y);
    case IF_MITCHELL:
        return mitchellFilter(r, m_param1, m_param2, p.x, p.y);
    case IF_LANCZOS:
        return lanczosFilter(r, m_param1, p.x, p.y);
    case IF_BLACKMANHARRIS:
        return blackmanHarrisFilter(r, p.x, p.y);
    default:
        return 1.f;
    }
}

float ImageFilterDesc::evaluateOrOne(float2 p) const
{
    return m_type == IF_NONE ? 1.f : evaluate(p);
}

bool ImageFilterDesc::equals(const ImageFilterDesc& other) const
{
    // The types are compared first, so descriptions of different types return false before
    // getRadius can raise an error. A NaN in a compared parameter makes a description unequal even
    // to itself.
    if (m_type != other.m_type || getRadius() != other.getRadius())
        return false;
    switch (m_type)
    {
    case IF_GAUSSIAN:
    case IF_LANCZOS:
        return m_param1 == other.m_param1;
    case IF_MITCHELL:
        return m_param1 == other.m_param1 && m_param2 == other.m_param2;
    default:
        return true;
    }
}

// Sets only the values the type reads and leaves the other parameters as they were. IF_NONE
// changes nothing.
void ImageFilterDesc::setDefaults()
{
    OV_ASSERT(m_type <= IF_BLACKMANHARRIS, 0);
    switch (m_type)
    {
    case IF_BOX:
        m_radius = 1.f;
        break;
    case IF_TRIANGLE:
        m_radius = 1.5f;
        break;
    case IF_GAUSSIAN:
        m_radius = 2.f;
        m_param1 = 2.f;
        break;
    case IF_MITCHELL:
        m_radius = 2.f;
        m_param1 = 1.f / 3.f;
        m_param2 = 1.f / 3.f;
        break;
    case IF_LANCZOS:
        m_radius = 2.f;
        m_param1 = 3.f;
        break;
    case IF_BLACKMANHARRIS:
        m_radius = 2.f;
        break;
    default:
        break;
    }
}

bool ImageFilterDesc::hasNegativeLobes() const
{
    return m_type == IF_MITCHELL || m_type == IF_LANCZOS;
}

float ImageFilterDesc::totalWeight(float2 c) const
{
    if (m_type == IF_NONE)
        return 0.f;
    const float r = getRadius();
    // A radius that is not a finite number would never end the loops below.
    OV_ASSERT(std::isfinite(r) && std::isfinite(c.x) && std::isfinite(c.y), "filter radius or centre not finite", 4);
    // The bounds include positions exactly at the radius. With radius 1 and centre 0.5 they are 0
    // and 1, giving 2 x 2 positions; with centre 0 they are -1 and 1, giving 3 x 3.
    const int x0 = int(std::ceil(c.x - r)), x1 = int(std::floor(c.x + r));
    const int y0 = int(std::ceil(c.y - r)), y1 = int(std::floor(c.y + r));
    float sum = 0.f;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            sum += evaluate(make_float2(float(x) - c.x, float(y) - c.y));
    return sum;
}

// ---------------------------------------------------------------------------------------------

void ImageFilter::setup(const ImageFilterDesc& desc, int n)
{
    OV_ASSERT(n >= 1, "filter table needs at least one cell", 4);
    // Only the settings are copied here; the tables are replaced below. The type is checked after
    // the copy, so a failure there leaves the new settings beside the old tables.
    static_cast<ImageFilterDesc&>(*this) = desc;
    getRadius();  // an unknown type stops here
    m_resolution = n;
    // A packed row holds n densities and n + 1 cumulative values. Widening to 64 bits first keeps
    // the products from overflowing an int.
    const u64 stride = 2 * u64(n) + 1;
    m_marginal.resize(stride, false);
    m_conditional.resize(u64(n) * stride, false);
    buildTables();
}

void ImageFilter::buildTables()
{
    const int n = m_resolution;
    if (n < 1)
        return;
    const float r = getRadius();
    // Cell coordinates run from -h to h, so dividing by h and multiplying by r puts the outer
    // corners exactly at -r and r. With n = 32, cell 0 has its centre at -15.5 and its outer
    // corner at -16.
    const float h = float(n) / 2.f;
    const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
    std::vector<float> cells(size_t(n) * size_t(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const float cx = float(j) + 0.5f - h;
            const float cy = float(i) + 0.5f - h;
            float v = 0.f;
            for (const auto& o : corners)
            {
                const float2 p = make_float2((cx + o[0]) / h * r, (cy + o[1]) / h * r);
                // Negative lobes count by magnitude because a density cannot be negative. Taking
                // the largest corner keeps a chance for edge cells whose outer corners are zero.
                // At radius 0 some filters return NaN; the comparison in std::max is then false
                // and v is kept.
                v = std::max(v, std::fabs(evaluate(p)));
            }
            cells[size_t(i) * size_t(n) + size_t(j)] = v;
        }
    Distribution2D dist(cells.data(), make_int2(n, n));
    // Writes the layout sampleContinuous reads: the densities first, then the cumulative values
    // starting at offset n.
    auto pack = [n](const Distribution1D* d, float* out) {
        std::copy(d->getPdfValues().begin(), d->getPdfValues().begin() + n, out);
        std::copy(d->getCdf().begin(), d->getCdf().begin() + n + 1, out + n);
    };
    pack(dist.getMarginal(), m_marginal.begin());
    for (int i = 0; i < n; ++i)
        pack(dist.getConditional(i), m_conditional.begin() + size_t(i) * (2 * size_t(n) + 1));
}

float ImageFilter::sampleContinuous(const float* table, int n, float u, float* density, int* index)
{
    const float* f = table;
    const float* cdf = table + n;
    // This test comes first, so u = 0 gives position 0 even in an all-zero table. Any larger u in
    // such a table reaches the next test and gives the last cell.
    if (u <= cdf[0])
    {
        *density = f[0];
        *index = 0;
        return 0.f;
    }
    if (u >= cdf[n])
    {
        *density = f[n - 1];
        *index = n - 1;
        return 1.f;
    }
    // Finds the cell with cdf[k] <= u < cdf[k + 1]. Cells of zero width are skipped, so the
    // division below has a positive divisor. With cumulative values 0, 0.25, 1 and u = 0.625, k is
    // 1, du is 0.5 and the position is 0.75.
    const int k = int(std::upper_bound(cdf, cdf + n, u) - cdf) - 1;
    const float du = (u - cdf[k]) / (cdf[k + 1] - cdf[k]);
    *density = f[k];
    *index = k;
    return (float(k) + du) / float(n);
}

float2 ImageFilter::sample(float u0, float u1) const
{
    const float r = getRadius();
    // Checked before the resolution, so a filter of radius 0 can be sampled without any tables.
    if (r == 0.f)
        return make_float2(0.f, 0.f);
    OV_ASSERT(m_resolution >= 1, "filter sampled before its set-up", 4);
    const int n = m_resolution;
    float density;
    int row;
    const float s0 = sampleContinuous(m_marginal.begin(), n, u0, &density, &row);
    int col;
    // The row found by the first draw selects the column table for the second, which is what makes
    // the pair follow the joint distribution.
    const float s1 = sampleContinuous(m_conditional.begin() + size_t(row) * (2 * size_t(n) + 1), n, u1, &density, &col);
    // Moves positions from [0, 1] to [-r, r]; 0.75 with radius 2 becomes 1. The row draw supplies
    // x and the column draw y, and the filters here keep their value when x and y are exchanged.
    return make_float2((s0 - 0.5f) * r * 2.f, (s1 - 0.5f) * r * 2.f);
}
}  // namespace Orvell
