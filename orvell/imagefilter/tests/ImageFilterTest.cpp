// Pixel reconstruction filters: their values, settings, and the tabulated distributions that
// draw sub-pixel offsets shaped like them.
#include "ClTestEnvironment.h"

#include <orvell/imagefilter/ImageFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// The type has to be set before setDefaults, which chooses the values by it.
ImageFilterDesc desc(u32 type)
{
    ImageFilterDesc d;
    d.m_type = type;
    d.m_param2 = 0.f;
    d.setDefaults();
    return d;
}
}  // namespace

TEST(ImageFilter, FilterValues)
{
    // The peak of the triangle is the squared radius, 1.5 * 1.5.
    EXPECT_FLOAT_EQ(desc(IF_TRIANGLE).evaluate(make_float2(0.f, 0.f)), 2.25f);
    EXPECT_EQ(desc(IF_TRIANGLE).evaluate(make_float2(1.5f, 0.f)), 0.f);
    EXPECT_FLOAT_EQ(desc(IF_GAUSSIAN).evaluate(make_float2(0.f, 0.f)),
                    (1.f - std::exp(-8.f)) * (1.f - std::exp(-8.f)));
    // At x = 2, the default radius, the x factor is exactly zero, so the product is zero for every
    // y.
    for (float y : {-2.f, -0.5f, 0.f, 1.3f})
        EXPECT_EQ(desc(IF_GAUSSIAN).evaluate(make_float2(2.f, y)), 0.f);
    const float third = 1.f / 3.f;
    EXPECT_NEAR(mitchell1D(third, third, 0.f), 0.8889f, 1e-4f);
    EXPECT_NEAR(mitchell1D(third, third, 1.f), 0.f, 1e-6f);
    EXPECT_NEAR(mitchell1D(third, third, -1.f), 0.f, 1e-6f);
    // Here t = 0.75 is doubled to 1.5, which falls on the outer cubic, where the filter is
    // negative.
    EXPECT_NEAR(mitchell1D(third, third, 0.75f), -0.0347f, 1e-4f);
    EXPECT_EQ(lanczos1D(3.f, 0.f), 1.f);
    // 5e-6 is below the threshold of the centre case and returns exactly 1, while 1.01 lies past
    // the support and returns exactly 0.
    EXPECT_EQ(lanczos1D(3.f, 5e-6f), 1.f);
    EXPECT_NEAR(lanczos1D(3.f, 1.f), 0.f, 1e-6f);
    EXPECT_EQ(lanczos1D(3.f, 1.01f), 0.f);
    EXPECT_NEAR(blackmanHarris1D(0.f), 1.f, 1e-6f);
    EXPECT_NEAR(blackmanHarris1D(1.f), 0.00006f, 1e-6f);
    EXPECT_NEAR(blackmanHarris1D(-1.f), 0.00006f, 1e-6f);
    EXPECT_EQ(blackmanHarris1D(1.5f), 0.f);
    EXPECT_EQ(desc(IF_BOX).evaluate(make_float2(0.9f, -0.9f)), 1.f);
}

TEST(ImageFilter, SettingsDefaultsAndEquality)
{
    ImageFilterDesc none;
    EXPECT_EQ(none.m_type, u32(IF_NONE));
    // IF_NONE ignores the stored radius and reports 1.
    none.m_radius = 5.f;
    EXPECT_EQ(none.getRadius(), 1.f);
    EXPECT_EQ(none.evaluateOrOne(make_float2(3.f, 3.f)), 1.f);
    EXPECT_EQ(none.totalWeight(make_float2(0.f, 0.f)), 0.f);

    const ImageFilterDesc m = desc(IF_MITCHELL);
    EXPECT_EQ(m.m_param1, 0.33333334f);
    EXPECT_EQ(m.m_param2, 0.33333334f);
    EXPECT_TRUE(m.hasNegativeLobes());
    EXPECT_TRUE(desc(IF_LANCZOS).hasNegativeLobes());
    EXPECT_FALSE(desc(IF_GAUSSIAN).hasNegativeLobes());

    ImageFilterDesc g1 = desc(IF_GAUSSIAN), g2 = g1;
    // The Gaussian does not read m_param2, so a difference there must not make two settings
    // unequal. For Mitchell the same field does count.
    g2.m_param2 = 42.f;
    EXPECT_TRUE(g1.equals(g2));
    ImageFilterDesc m2 = m;
    m2.m_param2 = 0.5f;
    EXPECT_FALSE(m.equals(m2));
    ImageFilterDesc g3 = g1;
    g3.m_param1 = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(g3.equals(g3));
    ImageFilterDesc b2 = desc(IF_BOX);
    b2.m_radius = 2.f;
    EXPECT_FALSE(desc(IF_BOX).equals(b2));

    // Around (0.5, 0.5) the radius 1 covers the positions 0 and 1 on each axis, 4 in all. Around
    // (0, 0) it covers -1, 0 and 1, which makes 9.
    EXPECT_FLOAT_EQ(desc(IF_BOX).totalWeight(make_float2(0.5f, 0.5f)), 4.f);
    EXPECT_FLOAT_EQ(desc(IF_BOX).totalWeight(make_float2(0.f, 0.f)), 9.f);

    ImageFilterDesc bad;
    // 7 is one past the last known type. Each call reports the code of the check it reaches:
    // evaluate fails through getRadius with 5, and setDefaults has its own check with 0.
    bad.m_type = 7;
    EXPECT_OV_ERROR(bad.getRadius(), 5);
    EXPECT_OV_ERROR(bad.evaluate(make_float2(0.f, 0.f)), 5);
    EXPECT_OV_ERROR(bad.setDefaults(), 0);
    ImageFilter f;
    EXPECT_OV_ERROR(f.setup(bad, 32), 5);
    // The type is valid here, so the error can only come from the cell count.
    EXPECT_OV_ERROR(f.setup(desc(IF_BOX), 0), 4);
    // The types differ, so equals returns before it asks the unknown type for its radius, and no
    // error is raised.
    EXPECT_TRUE(bad.equals(desc(IF_BOX)) == false);
}

TEST(ImageFilter, BoxSamplesUniformly)
{
    ImageFilter f;
    f.setup(desc(IF_BOX), 32);
    // One packed row takes 32 densities and 33 cumulative values, 65 in total; the conditional
    // table has one such row for each of the 32 rows.
    ASSERT_EQ(f.getMarginal().getSize(), 65u);
    ASSERT_EQ(f.getConditional().getSize(), 32u * 65u);
    for (float u0 : {0.f, 0.1f, 0.5f, 0.73f, 0.999f})
        for (float u1 : {0.f, 0.3f, 0.99f})
        {
            const float2 s = f.sample(u0, u1);
            // A flat filter gives a straight cumulative curve, so the position equals the input
            // number and only the mapping to [-1, 1] remains. For u0 = 0.73 the offset is 0.46.
            EXPECT_NEAR(s.x, (u0 - 0.5f) * 2.f, 1e-5f);
            EXPECT_NEAR(s.y, (u1 - 0.5f) * 2.f, 1e-5f);
        }
}

TEST(ImageFilter, SampleReachesTheSupportCorners)
{
    // Stepping through the types relies on their values being consecutive from IF_BOX to
    // IF_BLACKMANHARRIS.
    for (u32 type = IF_BOX; type <= IF_BLACKMANHARRIS; ++type)
    {
        ImageFilter f;
        f.setup(desc(type), 32);
        const float r = f.getRadius();
        // An input of 0 takes the first branch of sampleContinuous, which returns position 0, so
        // the offset is -r.
        const float2 lo = f.sample(0.f, 0.f);
        EXPECT_FLOAT_EQ(lo.x, -r) << type;
        EXPECT_FLOAT_EQ(lo.y, -r) << type;
        // A cell is 2r / 32 = 0.0625r wide, so the tolerance of 0.05r requires the sample to land
        // in the last cell.
        const float2 hi = f.sample(0.9999999f, 0.9999999f);
        EXPECT_NEAR(hi.x, r, 0.05f * r) << type;
        EXPECT_NEAR(hi.y, r, 0.05f * r) << type;
    }
    ImageFilterDesc zero = desc(IF_GAUSSIAN);
    zero.m_radius = 0.f;
    ImageFilter f;
    f.setup(zero, 32);
    // With a zero radius, sample returns before it looks at the tables, whatever the two numbers
    // are.
    EXPECT_EQ(f.sample(0.3f, 0.7f).x, 0.f);
    EXPECT_EQ(f.sample(0.3f, 0.7f).y, 0.f);
}

TEST(ImageFilter, ZeroTableSamplesTheLastCell)
{
    const float row[] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};  // 3 densities, 4 cumulative values
    float density;
    int index;
    // The last cumulative value is 0, so 0.5 is past the end and gives the last cell. An input of
    // 0 also meets that condition, but the test for the start runs first and gives cell 0.
    EXPECT_EQ(ImageFilter::sampleContinuous(row, 3, 0.5f, &density, &index), 1.f);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ImageFilter::sampleContinuous(row, 3, 0.f, &density, &index), 0.f);
    EXPECT_EQ(index, 0);
}

// The offsets drawn for each filter follow the filter's magnitude: a histogram of many
// samples over 8 x 8 bins of the support matches the integral of |filter| over each bin.
TEST(ImageFilter, SamplesFollowTheFilterShape)
{
    const int bins = 8;
    const int samples = 200000;
    for (u32 type = IF_BOX; type <= IF_BLACKMANHARRIS; ++type)
    {
        ImageFilter f;
        f.setup(desc(type), 32);
        const float r = f.getRadius();

        // Expected mass per bin from a fine midpoint integration of |filter|.
        std::vector<double> expected(bins * bins, 0.0);
        const int fine = 32;
        double total = 0.0;
        for (int by = 0; by < bins; ++by)
            for (int bx = 0; bx < bins; ++bx)
                for (int j = 0; j < fine; ++j)
                    for (int i = 0; i < fine; ++i)
                    {
                        // Takes the midpoint of each of the 32 steps across a bin and maps it to
                        // [-r, r]. With r = 2 the first point of bin 0 is -2 + 4 * (0.5 / 32) / 8,
                        // about -1.992.
                        const float x = -r + 2.f * r * (float(bx) + (float(i) + 0.5f) / fine) / bins;
                        const float y = -r + 2.f * r * (float(by) + (float(j) + 0.5f) / fine) / bins;
                        // The magnitude is used because the tables also store negative lobes by
                        // magnitude.
                        const double v = std::fabs(f.evaluate(make_float2(x, y)));
                        expected[size_t(by * bins + bx)] += v;
                        total += v;
                    }
        // Dividing by the total turns the sums into shares of 1, comparable with counts divided by
        // the number of samples.
        for (double& e : expected)
            e /= total;

        // Mass per bin of the tables themselves (densities over 32 rows and 32 columns): each
        // bin covers 4 x 4 cells.
        std::vector<double> tabulated(bins * bins, 0.0);
        const int n = f.getResolution();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                // The densities are relative to positions in [0, 1], where a cell is 1 / n wide,
                // so dividing by n gives the probability of the cell.
                const double rowMass = f.getMarginal().begin()[i] / double(n);
                const double cellMass = f.getConditional().begin()[size_t(i * (2 * n + 1) + j)] / double(n);
                // Integer division groups the cells: n / bins is 4, so cells 0 to 3 fall in bin 0
                // and 28 to 31 in bin 7. This needs n to be a multiple of bins.
                tabulated[size_t((i / (n / bins)) * bins + j / (n / bins))] += rowMass * cellMass;
            }

        std::vector<double> counts(bins * bins, 0.0);
        // A fixed seed for each type makes the run repeatable, so the error limits below do not
        // fail at random.
        std::mt19937 rng(11 + type);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        for (int s = 0; s < samples; ++s)
        {
            const float2 p = f.sample(u(rng), u(rng));
            ASSERT_LE(std::fabs(p.x), r * 1.0001f);
            ASSERT_LE(std::fabs(p.y), r * 1.0001f);
            // An offset of exactly r would give bin 8, one past the end, so it is counted in the
            // last bin.
            const int bx = std::min(bins - 1, int((p.x + r) / (2.f * r) * bins));
            const int by = std::min(bins - 1, int((p.y + r) / (2.f * r) * bins));
            counts[size_t(by * bins + bx)] += 1.0;
        }
        double tableError = 0.0, shapeError = 0.0;
        for (int b = 0; b < bins * bins; ++b)
        {
            // A bin holding a tenth of the mass has a standard deviation of about sqrt(0.1 * 0.9 /
            // 200000) = 0.0007, so the limit of 0.0025 below leaves more than three deviations.
            tableError = std::max(tableError, std::fabs(counts[size_t(b)] / samples - tabulated[size_t(b)]));
            shapeError = std::max(shapeError, std::fabs(counts[size_t(b)] / samples - expected[size_t(b)]));
        }
        // Sampling reproduces the table within the statistical noise of 200000 samples.
        EXPECT_LT(tableError, 0.0025) << "filter type " << type;
        // The table takes each cell's largest corner value, so it runs slightly flatter than the
        // filter itself (the central bins hold 5 to 10 percent of the mass each).
        EXPECT_LT(shapeError, 0.02) << "filter type " << type;
        // This is bin (4, 4), index 36, which touches the centre of the support, while bin 0 lies
        // in a corner. The box is left out of the comparison because its bins all hold the same
        // expected mass.
        const size_t centre = size_t((bins / 2) * bins + bins / 2);
        if (type != IF_BOX)
        {
            EXPECT_GT(counts[centre], 2.0 * counts[0]) << "filter type " << type;
        }
    }
}
