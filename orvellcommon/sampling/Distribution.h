#pragma once

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class StreamBase;

// Piecewise-constant distribution over [0, 1] built from n >= 1 non-negative values, sampled
// by inverting its cumulative table. The kernel functions Distribution1D_* (Distribution.cl)
// read the serialised record and give the same results.
class Distribution1D
{
public:
    // A count below 1 or null values raise code 4.
    Distribution1D(const float* values, int n);

    // Continuous sample in [0, 1]; the density at the sample always goes to *pdf, the
    // segment index to *index when index is not null.
    float sampleContinuous(float u, float* pdf, int* index = nullptr) const;
    // Segment index; its probability goes to *probability, and u's position inside the
    // segment, rescaled to [0, 1), to *uRemapped when that is not null.
    int sampleDiscrete(float u, float* probability, float* uRemapped = nullptr) const;
    // min(floor(x * n), n - 1), and 0 for negative (or NaN) x.
    int getOffset(float x) const;
    float pdf(float x) const { return m_pdf[static_cast<u64>(getOffset(x))]; }

    int getCount() const { return m_valueCount; }
    float getIntegral() const { return m_integral; }
    const Array<float, 0>& getPdfValues() const { return m_pdf; }
    const Array<float, 0>& getCdf() const { return m_cdf; }

    // Record: int32 n, n floats of densities, n + 1 floats of the cumulative table.
    void write(StreamBase* stream) const;
    // Steps over one record; a negative count in the stream raises code 4.
    static void skip(StreamBase* stream);

private:
    // Index k of the segment with cdf[k] <= u < cdf[k + 1]; the three cases of the sampling.
    int findSegment(float u, float* du) const;

    Array<float, 0> m_pdf;
    Array<float, 0> m_cdf;
    float m_integral;
    float m_invCount;
    int m_valueCount;
};

// Piecewise-constant distribution over the unit square: a marginal over the rows and one
// conditional distribution per row.
class Distribution2D
{
public:
    // values holds size.y rows of size.x values; sizes below 1 or null values raise code 4.
    Distribution2D(const float* values, int2 size);
    ~Distribution2D();

    Distribution2D(const Distribution2D&) = delete;
    Distribution2D& operator=(const Distribution2D&) = delete;

    void sampleContinuous(float2 u, float2* uv, float* pdf) const;
    void sampleDiscrete(float2 u, int2* cell, float* probability) const;
    float pdf(float2 uv) const;

    const Distribution1D* getMarginal() const { return m_marginal; }
    const Distribution1D* getConditional(int row) const { return m_conditional[static_cast<u64>(row)]; }
    int getWidth() const { return m_conditional[0]->getCount(); }
    int getHeight() const { return m_marginal->getCount(); }

    // Record: int32 width, int32 height, the marginal's record, the row records in order.
    void write(StreamBase* stream) const;
    static void skip(StreamBase* stream);

private:
    Array<Distribution1D*, 0> m_conditional;
    Distribution1D* m_marginal;
};
}  // namespace Orvell
