// The clear-sky model against values worked out from the published tables, its range limits, and
// the sky light built on it.
#include "EnvLightTestUtil.h"

#include <orvell/light/SkyLight.h>
#include <orvell/light/SkyModel.h>

#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
constexpr double PI_D = 3.14159265358979323846;
constexpr float HALF_PI = 1.5707963268f;

// A table as published, read from the data folder in double precision.
std::vector<double> table(const std::string& name)
{
    // A file that can't be opened gives an empty vector rather than an error, so a wrong data path
    // shows up as a size of 0 in the size checks.
    std::ifstream in(std::string(SKY_DATA_DIR) + "/" + name + ".txt");
    std::vector<double> v;
    double x;
    // Reading stops at the end of the file or at the first token that isn't a number, so stray
    // text also shortens the table.
    while (in >> x)
        v.push_back(x);
    return v;
}

struct StateDeleter
{
    // The state is a plain C struct, so it goes back through free rather than delete. unique_ptr
    // skips this call when it holds null.
    void operator()(ArHosekSkyModelState* s) const { std::free(s); }
};
using State = std::unique_ptr<ArHosekSkyModelState, StateDeleter>;

State makeState(float t, float a, float e) { return State(arhosek_rgb_skymodel_state_create(t, a, e)); }

// The published radiance formula in double precision.
double modelRadiance(const double* c, double theta, double gamma)
{
    const double cg = std::cos(gamma);
    // c[8] sets how sharply the glow peaks towards the sun. At gamma 0 the denominator shrinks to
    // |1 - c[8]| cubed, its smallest value for a positive c[8].
    const double mie = (1.0 + cg * cg) / std::pow(1.0 + c[8] * c[8] - 2.0 * c[8] * cg, 1.5);
    // The 0.01 keeps the division finite at the horizon, where the cosine is 0. theta must not
    // pass pi/2, or the square root of a negative cosine gives NaN; this reference does no
    // limiting itself.
    return (1.0 + c[0] * std::exp(c[1] / (std::cos(theta) + 0.01))) *
           (c[2] + c[3] * std::exp(c[4] * gamma) + c[5] * cg * cg + c[6] * mie + c[7] * std::sqrt(std::cos(theta)));
}

bool finite4(const float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
}  // namespace

TEST(SkyModel, TablesAreComplete)
{
    // 1080 is 2 albedos x 10 turbidities x 6 control points x 9 parameters. The radiance tables
    // hold one value per control point, hence 120.
    for (const char* name : {"datasetRGB1", "datasetRGB2", "datasetRGB3"})
        EXPECT_EQ(table(name).size(), 1080u) << name;
    for (const char* name : {"datasetRGBRad1", "datasetRGBRad2", "datasetRGBRad3"})
        EXPECT_EQ(table(name).size(), 120u) << name;
}

// Conditions where the blend picks table entries directly, worked out by hand.
TEST(SkyModel, StateFromTheTablesByHand)
{
    // Parameter i sits at 540 * albedo + 54 * (turbidity - 1) + 9 * point + i, and a radiance at
    // 60 * albedo + 6 * (turbidity - 1) + point. The offsets in the cases below follow from this.
    const std::vector<double> cfg[3] = {table("datasetRGB1"), table("datasetRGB2"), table("datasetRGB3")};
    const std::vector<double> rad[3] = {table("datasetRGBRad1"), table("datasetRGBRad2"), table("datasetRGBRad3")};
    ASSERT_EQ(cfg[2].size(), 1080u);
    ASSERT_EQ(rad[2].size(), 120u);
    struct Case
    {
        const char* name;
        float turbidity, albedo, elevation;
        // expected parameter i and radiance of channel c
        std::function<double(int c, int i)> config;
        std::function<double(int c)> radiance;
    };
    // Whole turbidities pick one block and fractions mix two: 2.5 takes half of the block at 54
    // and half of the one at 108. Albedo mixes the two halves of the table the same way. On the
    // horizon only control point 0 counts and at the zenith only point 5, so the first case starts
    // at 486 + 45 = 531.
    const std::vector<Case> cases = {
        {"turbidity 10, albedo 0, sun at the zenith: last control point of the last block", 10.f, 0.f, HALF_PI,
         [&](int c, int i) { return cfg[c][54 * 9 + 9 * 5 + i]; }, [&](int c) { return rad[c][6 * 9 + 5]; }},
        {"turbidity 2.5, albedo 1, sun on the horizon: half of blocks 2 and 3", 2.5f, 1.f, 0.f,
         [&](int c, int i) { return 0.5 * cfg[c][540 + 54 + i] + 0.5 * cfg[c][540 + 108 + i]; },
         [&](int c) { return 0.5 * rad[c][60 + 6] + 0.5 * rad[c][60 + 12]; }},
        {"turbidity 1, albedo 0.25, horizon: first control points of both albedo blocks", 1.f, 0.25f, 0.f,
         [&](int c, int i) { return 0.75 * cfg[c][i] + 0.25 * cfg[c][540 + i]; },
         [&](int c) { return 0.75 * rad[c][0] + 0.25 * rad[c][60]; }},
        {"turbidity 4, albedo 0, elevation pi/16: Bernstein weights at x = 0.5", 4.f, 0.f, float(PI_D / 16.0),
         [&](int c, int i) {
             // The curve position is the cube root of elevation over pi/2: pi/16 gives 1/8, whose
             // root is 0.5. There every product of powers is 1/32, which leaves the binomial
             // factors 1, 5, 10, 10, 5, 1. Turbidity 4 selects block 3.
             const double w[6] = {1, 5, 10, 10, 5, 1};
             double s = 0;
             for (int k = 0; k < 6; ++k)
                 s += w[k] / 32.0 * cfg[c][54 * 3 + 9 * k + i];
             return s;
         },
         [&](int c) {
             // Same weights as for the parameters, but a block has only 6 values, so turbidity 4
             // starts at 18.
             const double w[6] = {1, 5, 10, 10, 5, 1};
             double s = 0;
             for (int k = 0; k < 6; ++k)
                 s += w[k] / 32.0 * rad[c][6 * 3 + k];
             return s;
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        State s = makeState(k.turbidity, k.albedo, k.elevation);
        // Must stop the test on null, since the checks below dereference the state.
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->turbidity, k.turbidity);
        EXPECT_FLOAT_EQ(s->albedo, k.albedo);
        EXPECT_FLOAT_EQ(s->elevation, k.elevation);
        EXPECT_FLOAT_EQ(s->solar_radius, 0.0044505894f);
        for (int c = 0; c < 3; ++c)
        {
            // The tolerance is absolute near zero and relative for large values: an expected 0 may
            // be off by 2e-6, an expected 99 by 2e-4.
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(s->configs[c][i], k.config(c, i), 2e-6 * (1.0 + std::fabs(k.config(c, i))))
                    << "channel " << c << " parameter " << i;
            EXPECT_NEAR(s->radiances[c], k.radiance(c), 2e-6 * (1.0 + std::fabs(k.radiance(c)))) << "channel " << c;
        }
    }
}

// Radiances of the turbidity-10 zenith-sun state, from the table entries by the published formula.
TEST(SkyModel, RadianceByHand)
{
    const std::vector<double> cfg[3] = {table("datasetRGB1"), table("datasetRGB2"), table("datasetRGB3")};
    const std::vector<double> rad[3] = {table("datasetRGBRad1"), table("datasetRGBRad2"), table("datasetRGBRad3")};
    // These conditions reduce the blend to a single control point, so the expected values below
    // need no interpolation, just the entries at 531 and 59.
    State s = makeState(10.f, 0.f, HALF_PI);
    // Pairs of zenith angle and sun angle. The model takes the two as independent inputs, so they
    // needn't fit a real sun at the zenith; {0, 0} covers looking straight into the sun.
    const double angles[][2] = {{0.0, 0.0}, {0.5, 0.3}, {1.2, 1.4}, {1.5, 2.8}, {0.05, 3.0}};
    for (const auto& a : angles)
        for (int c = 0; c < 3; ++c)
        {
            const double expected = modelRadiance(&cfg[c][54 * 9 + 45], a[0], a[1]) * rad[c][6 * 9 + 5];
            EXPECT_NEAR(arhosek_tristim_skymodel_radiance(s.get(), float(a[0]), float(a[1]), c), expected,
                        1e-4 * std::fabs(expected))
                << "theta " << a[0] << " gamma " << a[1] << " channel " << c;
        }
}

// Zenith angles are limited to the horizon and sun angles to [0, pi]: the sky keeps changing
// beyond one radian.
TEST(SkyModel, AnglesLimitedToTheDome)
{
    State s = makeState(3.f, 0.3f, 0.4f);
    auto r = [&](float theta, float gamma) { return arhosek_tristim_skymodel_radiance(s.get(), theta, gamma, 1); };
    // Exact equality is right here: a limited angle feeds the same float into the same
    // calculation.
    EXPECT_EQ(r(2.5f, 0.7f), r(HALF_PI, 0.7f));
    EXPECT_EQ(r(-0.2f, 0.7f), r(0.f, 0.7f));
    EXPECT_EQ(r(0.5f, 4.f), r(0.5f, 3.14159265f));
    EXPECT_EQ(r(0.5f, -1.f), r(0.5f, 0.f));
    // The four equalities above would also hold if angles were cut off at 1. These two would then
    // fail, because 1.3 and 2 would give the same result as 1.
    EXPECT_NE(r(1.3f, 0.7f), r(1.f, 0.7f));
    EXPECT_NE(r(0.5f, 2.f), r(0.5f, 1.f));
}

// Inputs outside the tables' ranges are limited to them.
TEST(SkyModel, ParametersLimitedToTheTables)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float t, a, e;     // given
        float ct, ca, ce;  // used
    };
    // In the last row each NaN falls to the lower limit of its range: turbidity 1, albedo 0,
    // elevation 0.
    const Case cases[] = {
        {0.f, 0.5f, 0.3f, 1.f, 0.5f, 0.3f},       {-4.f, 0.5f, 0.3f, 1.f, 0.5f, 0.3f},
        {12.f, 0.5f, 0.3f, 10.f, 0.5f, 0.3f},     {2.f, -0.5f, 0.3f, 2.f, 0.f, 0.3f},
        {2.f, 1.5f, 0.3f, 2.f, 1.f, 0.3f},        {2.f, 0.5f, -0.4f, 2.f, 0.5f, 0.f},
        {2.f, 0.5f, 2.5f, 2.f, 0.5f, HALF_PI},    {nan, nan, nan, 1.f, 0.f, 0.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.t) + " " + std::to_string(c.a) + " " + std::to_string(c.e));
        State given = makeState(c.t, c.a, c.e);
        State used = makeState(c.ct, c.ca, c.ce);
        // Comparing bytes covers the stored inputs as well as the blended values, so the state has
        // to keep the limited turbidity, albedo and elevation, not the ones passed in.
        EXPECT_EQ(std::memcmp(given.get(), used.get(), sizeof(ArHosekSkyModelState)), 0);
    }
}

// Every turbidity, albedo and elevation in range gives finite radiance in every direction.
TEST(SkyModel, FiniteOverTheWholeDome)
{
    // 9.99 still mixes the last two blocks, while 10 has no block above it: with albedo 1 a
    // further one would start at 1080, past the end of the table.
    const float turbidities[] = {1.f, 1.5f, 2.2f, 3.7f, 6.f, 9.5f, 9.99f, 10.f};
    const float albedos[] = {0.f, 0.3f, 0.7f, 1.f};
    const float elevations[] = {0.f, 0.001f, 0.05f, 0.3f, 0.8f, 1.3f, HALF_PI};
    for (float t : turbidities)
        for (float a : albedos)
            for (float e : elevations)
            {
                State s = makeState(t, a, e);
                // Steps of 5 degrees. From i = 19 on the direction is below the horizon, where the
                // result is finite only because the model limits theta.
                for (int i = 0; i <= 36; ++i)
                    for (int j = 0; j <= 36; ++j)
                        for (int c = 0; c < 3; ++c)
                        {
                            const float v = arhosek_tristim_skymodel_radiance(s.get(), 3.14159265f * i / 36.f,
                                                                              3.14159265f * j / 36.f, c);
                            // ASSERT ends the test at the first bad value; the loops make over
                            // 900,000 checks, and a broken state could otherwise flood the log.
                            ASSERT_TRUE(std::isfinite(v))
                                << "turbidity " << t << " albedo " << a << " elevation " << e << " theta step " << i
                                << " gamma step " << j << " channel " << c;
                        }
            }
}

TEST(SkyLight, NewLightAndSunPosition)
{
    SkyLight sky;
    EXPECT_EQ(sky.getLightType(), LIGHT_SKY);
    EXPECT_TRUE(sky.isEnvLight());
    EXPECT_FALSE(sky.isSingular());
    EXPECT_FLOAT_EQ(sky.getRadianceScale(), 1.f);
    EXPECT_FLOAT_EQ(sky.getTurbidity(), 2.2f);
    EXPECT_FLOAT_EQ(sky.getAlbedo(), 0.7f);
    // y is up, so a new light's sun along z lies on the horizon, which is why the model's
    // elevation is 0 below.
    EXPECT_EQ(sky.getSunDir().z, 1.f);
    ASSERT_NE(sky.getModel(), nullptr);
    EXPECT_FLOAT_EQ(sky.getModel()->elevation, 0.f);
    EXPECT_GT(sky.getAverage(), 0.f);
    EXPECT_FLOAT_EQ(sky.getAverage(), sky.computeAverage());

    // Moving the sun has to rebuild the model at once, so the elevation is read straight after the
    // setter.
    sky.setDirection(make_float4(0.f, 1.f, 0.f, 0.f));
    EXPECT_FLOAT_EQ(sky.getModel()->elevation, HALF_PI);
    // Below the horizon the sun counts as on it.
    sky.setDirection(make_float4(0.f, -0.6f, 0.8f, 0.f));
    EXPECT_FLOAT_EQ(sky.getModel()->elevation, 0.f);
    EXPECT_TRUE(std::isfinite(sky.getAverage()));
    // The getters return the limited value, not the one passed in: 25 reads back as 10, and albedo
    // -1 as 0.
    sky.setTurbidity(25.f);
    EXPECT_FLOAT_EQ(sky.getTurbidity(), 10.f);
    sky.setAlbedo(-1.f);
    EXPECT_FLOAT_EQ(sky.getAlbedo(), 0.f);
}

TEST(SkyLight, ScaleEntersAverageAndPower)
{
    SkyLight sky;
    const float base = sky.getAverage();
    sky.setIntensity(make_float4(3.f, 0.f, 0.f, 0.f));
    EXPECT_FLOAT_EQ(sky.getRadianceScale(), 3.f);
    EXPECT_NEAR(sky.getAverage(), 3.f * base, 1e-5f * base);
    const float4 avg = sky.getAverageRadiance();
    // The scale counts twice here: the average already holds one factor of 3 and
    // getAverageRadiance brings another, giving 9. getPower builds on the same 9 and multiplies by
    // its argument.
    EXPECT_NEAR(avg.x, 9.f * base, 1e-5f * base);
    EXPECT_EQ(avg.x, avg.w);
    EXPECT_NEAR(sky.getPower(2.f), 2.f * 9.f * base, 1e-4f * base);
}

TEST(SkyLight, RadianceIsTheModelInTheLightsFrame)
{
    SkyLight sky;
    // Only x carries the scale. Green and blue are expected doubled below although their
    // components are 0 here.
    sky.setIntensity(make_float4(2.f, 0.f, 0.f, 0.f));
    // The sun stands 30 degrees above the horizon, and its y of 0.5 is the cosine of the 60
    // degrees between it and straight up.
    sky.setDirection(make_float4(0.f, 0.5f, 0.8660254f, 0.f));
    // Straight up: zenith angle 0, sun angle 60 degrees.
    const float4 up = sky.getRadiance(make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.f));
    for (int c = 0; c < 3; ++c)
    {
        const float expected = 2.f * arhosek_tristim_skymodel_radiance(sky.getModel(), 0.f, 1.0471976f, c);
        EXPECT_NEAR((&up.x)[c], expected, 1e-4f * std::fabs(expected));
    }
    EXPECT_EQ(up.w, 0.f);

    // A rotated sky seen along the rotated direction looks the same.
    const float4 d = normalize3(make_float4(0.3f, 0.4f, -0.5f, 0.f));
    const float4 before = sky.getRadiance(make_float4(0.f, 0.f, 0.f, 0.f), d);
    // A quaternion holds the half angle, so 0.35 turns the sky by 0.7 radians about the vertical
    // axis.
    const float s = std::sin(0.35f), c = std::cos(0.35f);
    const Quaternion q = make_float4(0.f, s, 0.f, c);
    sky.setRotation(q);
    const float4 after = sky.getRadiance(make_float4(0.f, 0.f, 0.f, 0.f), qtRotate(q, d));
    EXPECT_NEAR(after.x, before.x, 1e-4f * before.x);
    EXPECT_NEAR(after.z, before.z, 1e-4f * before.z);

    // Every direction of the sphere, sun below the horizon included, is finite.
    sky.setDirection(make_float4(0.2f, -0.9f, 0.1f, 0.f));
    // i runs through 20 to take in both poles, while j stops at 19 because a full turn would
    // repeat j = 0.
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j < 20; ++j)
        {
            const float4 v = cl::SphericalCrdUtils_angleToVec(3.14159265f * i / 20.f, 6.2831853f * j / 20.f);
            EXPECT_TRUE(finite4(sky.getRadiance(make_float4(0.f, 0.f, 0.f, 0.f), v)));
        }
}

TEST(SkyLight, SamplesCosineWeightedAboutTheNormal)
{
    SkyLight sky;
    // A fixed seed makes the 50 samples the same on every run.
    envtest::Seeded g(11);
    const float4 n = normalize3(make_float4(0.2f, 0.9f, -0.3f, 0.f));
    const float4 p = make_float4(1.f, 2.f, 3.f, 1.f);
    for (int i = 0; i < 50; ++i)
    {
        float4 toLight;
        float pdf = 0.f;
        const float4 r = sky.sample(n, p, &toLight, &pdf, 0.01f, &g);
        // sample returns a vector to a point 1000 units away rather than a unit direction, so it
        // is scaled back before it goes into the other calls.
        EXPECT_NEAR(length3(toLight), 1000.f, 1e-2f);
        const float4 d = toLight * (1.f / 1000.f);
        // The small negative margin allows for rounding of directions that graze the surface.
        EXPECT_GE(dot3F4(d, n), -1e-6f);
        EXPECT_NEAR(pdf, sky.getPdf(n, p, d), 1e-6f);
        // Cosine weighting means a density of cos / pi, about 0.318 along the normal and 0 at the
        // edge of the hemisphere.
        EXPECT_NEAR(pdf, dot3F4(n, d) / 3.14159265f, 1e-5f);
        const float4 e = sky.getRadiance(p, d);
        // The returned radiance is not divided by the density; that is left to the caller.
        EXPECT_NEAR(r.y, e.y, 1e-4f * std::fabs(e.y));
    }
}

TEST(SkyLight, RecordRoundTrip)
{
    SkyLight sky;
    sky.setRotation(make_float4(0.f, 0.38268343f, 0.f, 0.92387953f));
    sky.setDirection(make_float4(0.3f, 0.6f, 0.7f, 0.f));
    sky.setIntensity(make_float4(1.5f, 0.f, 0.f, 0.f));
    sky.setTurbidity(4.25f);
    sky.setAlbedo(0.15f);
    DataStream out;
    sky.write(&out);
    ASSERT_EQ(out.getPosition(), 592u);
    const SkyMem m = sky.makeRecord();
    EXPECT_EQ(std::memcmp(out.getData(), &m, sizeof(m)), 0);
    // The record stores the inverse rotation, so y changes sign on writing and has to change back
    // on reading, as the check on the restored light shows.
    EXPECT_EQ(m.m_quaternion.y, -0.38268343f);
    EXPECT_EQ(std::memcmp(&m.m_model, sky.getModel(), sizeof(ArHosekSkyModelState)), 0);

    DataStream in(out.getData(), out.getPosition());
    SkyLight back;
    back.read(&in, 12);
    EXPECT_EQ(in.getPosition(), 592u);
    // Exact comparison works because the values travel as raw floats and a sign change loses
    // nothing.
    EXPECT_EQ(back.getRotation().y, 0.38268343f);
    EXPECT_EQ(back.getTurbidity(), 4.25f);
    EXPECT_EQ(back.getAlbedo(), 0.15f);
    EXPECT_EQ(back.getRadianceScale(), 1.5f);
    DataStream again;
    back.write(&again);
    ASSERT_EQ(again.getPosition(), 592u);
    // Writing the restored light again also covers what the getters above don't check, such as the
    // sun direction and the embedded model.
    EXPECT_EQ(std::memcmp(out.getData(), again.getData(), 592), 0);
}
