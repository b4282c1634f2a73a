/*
 * Turns tables of values into distributions that are sampled in proportion to those values, along
 * a line or over a grid. A 1D distribution keeps the scaled values and their running sum, and both
 * of its sampling methods search that sum through findSegment. The search needs a sum that never
 * falls, so values must not be negative. The 2D form owns one distribution per row and a marginal
 * over the row integrals; a draw picks the row first, then a place within it. Each write has a
 * static skip that steps over the same record.
 */
#include <orvellcommon/sampling/Distribution.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <algorithm>
#include <cmath>

namespace Orvell
{
namespace
{
// An array of n elements, or code 14 when the storage was refused.
void checkStorage(const Array<float, 0>& a)
{
    if (a.begin() == nullptr)
        raiseOutOfMemory("Array");
}
}  // namespace

// The arrays are sized before the body can check n, so the initialisers replace a count below 1
// with a harmless size and leave the refusal to the assertion.
Distribution1D::Distribution1D(const float* values, int n)
    : m_pdf(static_cast<u64>(n > 0 ? n : 0)), m_cdf(static_cast<u64>(n > 0 ? n + 1 : 1))
{
    OV_ASSERT(n >= 1, "a distribution needs at least one value", 4);
    OV_ASSERT(values != nullptr, 4);
    checkStorage(m_pdf);
    checkStorage(m_cdf);

    m_valueCount = n;
    m_invCount = 1.f / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        m_pdf[i] = values[i];

    m_cdf[0] = 0.f;
    // Each value covers a width of 1/n. Values 1 and 3 give the sums 0, 0.5, 2 and the integral 2;
    // after scaling, m_cdf is 0, 0.25, 1 and m_pdf is 0.5, 1.5.
    for (int i = 1; i <= n; ++i)
        m_cdf[i] = m_cdf[i - 1] + m_pdf[i - 1] / static_cast<float>(n);
    m_integral = m_cdf[n];

    // A table of zeros skips the scaling and keeps zero densities, so samples from it report a pdf
    // of 0.
    if (m_integral > 0.f)
    {
        for (int i = 1; i <= n; ++i)
            m_cdf[i] /= m_integral;
        const float inv = 1.f / m_integral;
        for (int i = 0; i < n; ++i)
            m_pdf[i] *= inv;
    }
}

int Distribution1D::findSegment(float u, float* du) const
{
    const int n = m_valueCount;
    if (m_cdf[0] >= u)
    {
        *du = 0.f;
        return 0;
    }
    if (u >= m_cdf[n])
    {
        *du = 1.f;
        return n - 1;
    }
    const float* cdf = m_cdf.begin();
    // upper_bound finds the first entry above u, so the step back lands on the last one not above
    // it. That passes over zero-width segments and keeps the divisor below positive. With sums 0,
    // 0.25, 1 and u = 0.4, k is 1 and du is 0.15 / 0.75 = 0.2.
    int k = static_cast<int>(std::upper_bound(cdf, cdf + n + 1, u) - cdf) - 1;
    // Only an unordered u (NaN) can leave [0, n - 1].
    k = std::min(std::max(k, 0), n - 1);
    *du = (u - m_cdf[k]) / (m_cdf[k + 1] - m_cdf[k]);
    return k;
}

float Distribution1D::sampleContinuous(float u, float* pdf, int* index) const
{
    float du;
    const int k = findSegment(u, &du);
    *pdf = m_pdf[k];
    if (index != nullptr)
        *index = k;
    if (m_cdf[0] >= u)
        return 0.f;
    // Returned directly because n * m_invCount may not round to exactly 1.
    if (u >= m_cdf[m_valueCount])
        return 1.f;
    return (static_cast<float>(k) + du) * m_invCount;
}

int Distribution1D::sampleDiscrete(float u, float* probability, float* uRemapped) const
{
    float du;
    const int k = findSegment(u, &du);
    *probability = m_pdf[k] * m_invCount;
    // The position within the chosen segment can serve as a new random number. It is 1 when u
    // reaches the end of the sum.
    if (uRemapped != nullptr)
        *uRemapped = du;
    return k;
}

int Distribution1D::getOffset(float x) const
{
    const float f = std::floor(x * static_cast<float>(m_valueCount));
    // The negated test also catches NaN. Both bounds are checked while f is still a float, since
    // converting an out-of-range value to int is undefined.
    if (!(f >= 0.f))
        return 0;
    if (f >= static_cast<float>(m_valueCount - 1))
        return m_valueCount - 1;
    return static_cast<int>(f);
}

void Distribution1D::write(StreamBase* stream) const
{
    const s32 n = m_valueCount;
    stream->write(&n, sizeof(n));
    stream->write(m_pdf.begin(), sizeof(float) * static_cast<u64>(n));
    stream->write(m_cdf.begin(), sizeof(float) * (static_cast<u64>(n) + 1));
}

void Distribution1D::skip(StreamBase* stream)
{
    s32 n = 0;
    stream->read(&n, sizeof(n));
    OV_ASSERT(n >= 0, "negative count in a distribution record", 4);
    // Must match the layout of write: n densities and n + 1 sums, 4 bytes each, so n = 2 skips 20
    // bytes.
    stream->skip(4 * (static_cast<u64>(n) + 1) + 4 * static_cast<u64>(n));
}

Distribution2D::Distribution2D(const float* values, int2 size) : m_conditional(0), m_marginal(nullptr)
{
    OV_ASSERT(size.x >= 1 && size.y >= 1, "a distribution needs at least one value", 4);
    OV_ASSERT(values != nullptr, 4);
    // The destructor does not run when a constructor throws, so the rows made so far are deleted
    // here. The marginal is allocated last and needs no cleanup.
    try
    {
        Array<float, 0> integrals(static_cast<u64>(size.y));
        checkStorage(integrals);
        for (int r = 0; r < size.y; ++r)
        {
            Distribution1D* row = new Distribution1D(values + static_cast<u64>(r) * static_cast<u64>(size.x), size.x);
            try
            {
                m_conditional.pushBack(row);
            }
            catch (...)
            {
                // Until pushBack succeeds the row is not in m_conditional, and the outer handler
                // would miss it.
                delete row;
                throw;
            }
            // The integral from before scaling, so the marginal still weighs rows by their
            // original values.
            integrals[r] = row->getIntegral();
        }
        m_marginal = new Distribution1D(integrals.begin(), size.y);
    }
    catch (...)
    {
        for (u64 i = 0; i < m_conditional.getSize(); ++i)
            delete m_conditional[i];
        throw;
    }
}

Distribution2D::~Distribution2D()
{
    delete m_marginal;
    for (u64 i = 0; i < m_conditional.getSize(); ++i)
        delete m_conditional[i];
}

void Distribution2D::sampleContinuous(float2 u, float2* uv, float* pdf) const
{
    float pdfU;
    float pdfV;
    int row;
    // The row has to come first, since it selects the distribution that u.x is drawn from; the
    // joint density is the product of the two.
    uv->y = m_marginal->sampleContinuous(u.y, &pdfV, &row);
    uv->x = m_conditional[static_cast<u64>(row)]->sampleContinuous(u.x, &pdfU);
    *pdf = pdfU * pdfV;
}

void Distribution2D::sampleDiscrete(float2 u, int2* cell, float* probability) const
{
    float pU;
    float pV;
    cell->y = m_marginal->sampleDiscrete(u.y, &pV);
    cell->x = m_conditional[static_cast<u64>(cell->y)]->sampleDiscrete(u.x, &pU);
    *probability = pU * pV;
}

float Distribution2D::pdf(float2 uv) const
{
    const int row = m_marginal->getOffset(uv.y);
    return m_conditional[static_cast<u64>(row)]->pdf(uv.x) * m_marginal->pdf(uv.y);
}

void Distribution2D::write(StreamBase* stream) const
{
    const s32 width = getWidth();
    const s32 height = getHeight();
    stream->write(&width, sizeof(width));
    stream->write(&height, sizeof(height));
    m_marginal->write(stream);
    for (s32 r = 0; r < height; ++r)
        m_conditional[static_cast<u64>(r)]->write(stream);
}

void Distribution2D::skip(StreamBase* stream)
{
    s32 width = 0;
    s32 height = 0;
    stream->read(&width, sizeof(width));
    stream->read(&height, sizeof(height));
    OV_ASSERT(height >= 0, "negative count in a distribution record", 4);
    // The marginal's record precedes the rows, as in write. Each record carries its own count, so
    // width is read only to move past it.
    Distribution1D::skip(stream);
    for (s32 r = 0; r < height; ++r)
        Distribution1D::skip(stream);
}
}  // namespace Orvell
