/*
 * Checks the one- and two-dimensional distributions against tables small enough to work out by
 * hand, then the records they write. Expected values follow one chain: the integral is the mean of
 * the input values, a density is value / integral, and the cumulative table grows by density / n
 * per segment. Sampling is tested as the inverse of that table, and the 2D cases apply the same
 * steps first to the rows and then inside the chosen row. The record tests write and skip on one
 * MemoryStream, whose read position m_pos stays at 0 while writes append.
 */
#include <orvellcommon/base/Error.h>
#include <orvellcommon/sampling/Distribution.h>
#include <orvellcommon/serialization/stream/StreamBase.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Orvell;
using OrvellTest::errorCodeOf;
using OrvellTest::MemoryStream;

namespace
{
// Copies the table into a vector, so the tests can compare its length before they index the
// expected values.
std::vector<float> tableOf(const Array<float, 0>& a)
{
    return std::vector<float>(a.begin(), a.begin() + a.getSize());
}
}  // namespace

TEST(Distribution1D, NormalisesValuesIntoDensityAndCumulativeTables)
{
    struct Case
    {
        std::vector<float> values;
        float integral;
        std::vector<float> pdf;
        std::vector<float> cdf;
    };
    // Second case: the mean of {1, 0, 1} is 2/3, so each 1 becomes density 1 / (2/3) = 1.5 and
    // adds 1.5 / 3 = 0.5 to the cumulative table. With a zero integral both tables stay zero, so
    // the last cumulative entry is 0 there and not 1.
    const Case cases[] = {
        {{1, 0, 1, 2}, 1.f, {1, 0, 1, 2}, {0, 0.25f, 0.25f, 0.5f, 1}},
        {{1, 0, 1}, 2.f / 3.f, {1.5f, 0, 1.5f}, {0, 0.5f, 0.5f, 1}},
        {{0, 0, 0}, 0.f, {0, 0, 0}, {0, 0, 0, 0}},
        {{4}, 4.f, {1}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        Distribution1D d(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(d.getCount(), static_cast<int>(c.values.size()));
        EXPECT_FLOAT_EQ(d.getIntegral(), c.integral);
        const std::vector<float> pdf = tableOf(d.getPdfValues());
        const std::vector<float> cdf = tableOf(d.getCdf());
        // The loops below index the expected tables by the actual sizes, so a mismatch has to end
        // the test here.
        ASSERT_EQ(pdf.size(), c.pdf.size());
        ASSERT_EQ(cdf.size(), c.cdf.size());
        for (size_t i = 0; i < pdf.size(); ++i)
            EXPECT_FLOAT_EQ(pdf[i], c.pdf[i]) << i;
        for (size_t i = 0; i < cdf.size(); ++i)
            EXPECT_FLOAT_EQ(cdf[i], c.cdf[i]) << i;
    }
}

TEST(Distribution1D, SamplesByInvertingTheCumulativeTable)
{
    const float values[] = {1, 0, 1, 2};
    Distribution1D d(values, 4);
    struct Case
    {
        float u;
        float result;
        float pdf;
        int index;
    };
    // The table is {0, 0.25, 0.25, 0.5, 1}. For u = 0.75 segment 3 is hit at (0.75 - 0.5) / 0.5 =
    // 0.5 of its width, giving (3 + 0.5) / 4 = 0.875. For u = 0.25 two entries are equal, and
    // cdf[k] <= u < cdf[k + 1] holds only for k = 2, which skips the empty segment 1. Values of u
    // outside [0, 1] give the nearest end.
    const Case cases[] = {
        {0.f, 0.f, 1.f, 0},  {-1.f, 0.f, 1.f, 0},  {0.125f, 0.125f, 1.f, 0}, {0.25f, 0.5f, 1.f, 2},
        {0.75f, 0.875f, 2.f, 3}, {1.f, 1.f, 2.f, 3}, {2.f, 1.f, 2.f, 3},
    };
    for (const Case& c : cases)
    {
        // Neither -1 is a possible result, so an output left unwritten shows up as a failure.
        float pdf = -1.f;
        int index = -1;
        EXPECT_FLOAT_EQ(d.sampleContinuous(c.u, &pdf, &index), c.result) << c.u;
        EXPECT_FLOAT_EQ(pdf, c.pdf) << c.u;
        EXPECT_EQ(index, c.index) << c.u;
    }

    float probability = 0.f;
    float remapped = -1.f;
    EXPECT_EQ(d.sampleDiscrete(0.75f, &probability, &remapped), 3);
    // The discrete probability is density times segment width, 2 * 1/4, and not the density
    // itself.
    EXPECT_FLOAT_EQ(probability, 0.5f);
    EXPECT_FLOAT_EQ(remapped, 0.5f);
    EXPECT_EQ(d.sampleDiscrete(0.f, &probability, &remapped), 0);
    EXPECT_FLOAT_EQ(remapped, 0.f);
    EXPECT_EQ(d.sampleDiscrete(1.f, &probability, &remapped), 3);
    EXPECT_FLOAT_EQ(remapped, 1.f);

    // The zero-valued segment is never chosen inside (0, 1).
    for (int i = 1; i < 1000; ++i)
    {
        // i = 250 gives exactly 0.25, the repeated table entry, where a wrong comparison would
        // pick segment 1.
        const float u = static_cast<float>(i) / 1000.f;
        float p;
        EXPECT_NE(d.sampleDiscrete(u, &p), 1) << u;
        int index;
        d.sampleContinuous(u, &p, &index);
        EXPECT_NE(index, 1) << u;
    }
}

TEST(Distribution1D, AllZeroValuesGiveTheEnds)
{
    const float values[] = {0, 0, 0};
    Distribution1D d(values, 3);
    float pdf = -1.f;
    int index = -1;
    // Every cumulative entry is 0, so no segment contains u: u = 0 gives the start of the first
    // segment, and a larger u lies past the last entry and gives the end of the last one. The
    // density is 0 in both cases.
    EXPECT_EQ(d.sampleContinuous(0.f, &pdf, &index), 0.f);
    EXPECT_EQ(pdf, 0.f);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(d.sampleContinuous(0.3f, &pdf, &index), 1.f);
    EXPECT_EQ(pdf, 0.f);
    EXPECT_EQ(index, 2);
}

TEST(Distribution1D, OffsetAndPdfAndDiscreteProbabilities)
{
    const float values[] = {1, 0, 1, 2};
    Distribution1D d(values, 4);
    EXPECT_EQ(d.getOffset(0.f), 0);
    EXPECT_EQ(d.getOffset(0.5f), 2);
    EXPECT_EQ(d.getOffset(0.99f), 3);
    // 1 * 4 = 4 is one past the last segment, so the result is limited to 3.
    EXPECT_EQ(d.getOffset(1.f), 3);
    EXPECT_EQ(d.getOffset(-0.5f), 0);
    // 0.8 * 4 = 3.2 falls in segment 3 and 0.3 * 4 = 1.2 in the empty segment 1.
    EXPECT_FLOAT_EQ(d.pdf(0.8f), 2.f);
    EXPECT_FLOAT_EQ(d.pdf(0.3f), 0.f);

    std::vector<float> random;
    for (u32 v : OrvellTest::randomNumbers(37, 1000, 7))
        random.push_back(static_cast<float>(v) / 10.f);
    Distribution1D r(random.data(), 37);
    float sum = 0.f;
    for (int i = 0; i < 37; ++i)
        sum += r.getPdfValues()[i] * (1.f / 37.f);
    // Densities times the segment width 1/37 must add up to 1 whatever the input scale; the
    // tolerance covers rounding over 37 additions.
    EXPECT_NEAR(sum, 1.f, 1e-5f);
}

TEST(Distribution1D, BadCountIsRefused)
{
    const float v = 1.f;
    // Each call breaks one condition only: a zero count with a valid pointer, a null pointer with
    // a valid count, then a zero height with a valid width.
    EXPECT_EQ(errorCodeOf([&] { Distribution1D d(&v, 0); }), 4);
    EXPECT_EQ(errorCodeOf([&] { Distribution1D d(nullptr, 1); }), 4);
    EXPECT_EQ(errorCodeOf([&] { Distribution2D d(&v, int2{1, 0}); }), 4);
}

TEST(Distribution2D, OneRowBehavesLikeTheRowDistribution)
{
    const float values[] = {1, 0, 1, 2};
    // A single row makes the marginal one segment of density 1, so u.y comes back unchanged and
    // the joint density equals the row's density.
    Distribution2D d2(values, int2{4, 1});
    Distribution1D d1(values, 4);
    EXPECT_EQ(d2.getWidth(), 4);
    EXPECT_EQ(d2.getHeight(), 1);
    const float us[] = {0.1f, 0.3f, 0.6f, 0.9f};
    for (float ux : us)
    {
        float2 uv;
        float pdf2;
        d2.sampleContinuous(float2{ux, 0.37f}, &uv, &pdf2);
        float pdf1;
        EXPECT_FLOAT_EQ(uv.x, d1.sampleContinuous(ux, &pdf1));
        EXPECT_FLOAT_EQ(uv.y, 0.37f);
        EXPECT_FLOAT_EQ(pdf2, pdf1);
        EXPECT_FLOAT_EQ(d2.pdf(uv), pdf1);
    }
}

TEST(Distribution2D, SamplesRowsByTheirIntegrals)
{
    // Row 0 carries a quarter of the mass, row 1 three quarters.
    const float values[] = {1, 1, 0, 0,  //
                            0, 0, 3, 3};
    // The row integrals are 0.5 and 1.5, so the marginal has densities {0.5, 1.5} and the
    // cumulative table {0, 0.25, 1}.
    Distribution2D d(values, int2{4, 2});
    float2 uv;
    float pdf;
    // u.y = 0.125 is halfway through row 0's share, so y = (0 + 0.5) / 2 = 0.25. Row 0 has the
    // cumulative table {0, 0.5, 1, 1, 1}, so u.x = 0.5 lands on the start of segment 1, x = 0.25.
    // The joint density is the row's 2 times the marginal's 0.5.
    d.sampleContinuous(float2{0.5f, 0.125f}, &uv, &pdf);
    EXPECT_FLOAT_EQ(uv.y, 0.25f);
    EXPECT_FLOAT_EQ(uv.x, 0.25f);
    EXPECT_FLOAT_EQ(pdf, 2.f * 0.5f);
    EXPECT_FLOAT_EQ(d.pdf(uv), pdf);

    int2 cell;
    float probability;
    // u.y = 0.5 lies in row 1's range [0.25, 1); that row's table is {0, 0, 0, 0.5, 1}, so u.x =
    // 0.75 picks column 3.
    d.sampleDiscrete(float2{0.75f, 0.5f}, &cell, &probability);
    EXPECT_EQ(cell.y, 1);
    EXPECT_EQ(cell.x, 3);
    EXPECT_FLOAT_EQ(probability, 0.75f * 0.5f);
}

TEST(Distribution, RecordsHaveTheirSizesAndSkipConsumesThem)
{
    const float values[] = {1, 2, 3, 4, 5, 6};
    Distribution1D d1(values, 6);
    Distribution2D d2(values, int2{3, 2});
    MemoryStream s;
    d1.write(&s);
    // A 1D record takes 4 + 4n + 4(n + 1) = 8 + 8n bytes, 56 for n = 6.
    ASSERT_EQ(s.m_bytes.size(), 8u + 8u * 6u);
    d2.write(&s);
    // The 2D record adds 8 bytes of sizes, 8 + 8 * 2 for the marginal and 2 * (8 + 8 * 3) for the
    // rows, 96 in all.
    ASSERT_EQ(s.m_bytes.size(), 56u + 16u + 16u * 2u + 8u * 2u * 3u);

    // Layout of the 1D record: count, densities, cumulative table.
    s32 n;
    std::memcpy(&n, s.m_bytes.data(), 4);
    EXPECT_EQ(n, 6);
    // 6 densities followed by 7 cumulative entries.
    float f[13];
    std::memcpy(f, s.m_bytes.data() + 4, sizeof(f));
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(f[i], d1.getPdfValues()[i]);
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(f[6 + i], d1.getCdf()[i]);
    s32 wh[2];
    std::memcpy(wh, s.m_bytes.data() + 56, 8);
    EXPECT_EQ(wh[0], 3);
    EXPECT_EQ(wh[1], 2);

    Distribution1D::skip(&s);
    EXPECT_EQ(s.m_pos, 56u);
    Distribution2D::skip(&s);
    // Ending exactly at the last byte shows that the nested row records were stepped over too.
    EXPECT_EQ(s.m_pos, s.m_bytes.size());
}

TEST(Distribution, SkipRefusesANegativeCount)
{
    MemoryStream s;
    const s32 bad = -3;
    s.write(&bad, 4);
    EXPECT_EQ(errorCodeOf([&] { Distribution1D::skip(&s); }), 4);
}
