// Point, spot and directional lights: irradiance and fall-off, power, soft directions, records
// and their round trip through the stream, log lines.
#include <orvell/light/AnalyticLights.h>

#include "ClTestEnvironment.h"
#include "LightTestUtil.h"

#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orvell;
using lighttest::recordOf;
using lighttest::SeededGenerator;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Copies a field out of a record at a byte offset. memcpy works for offsets of any alignment; the
// caller must keep offset + sizeof(T) within the record, as nothing checks it here.
template <typename T>
T at(const std::vector<char>& bytes, size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// The tolerance is absolute, and w is left unchecked.
void expectXyzNear(const float4& v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// Flux through a sphere of radius r about `centre`: the irradiance that `light` gives each
// patch of a latitude-longitude grid on it (normal facing the centre), times the patch area.
float4 fluxThroughSphere(const LightBase& light, const float4& centre, float r, int n)
{
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
    {
        // Latitude bands of equal angle; the irradiance is taken at the middle of each band.
        const double theta0 = kPi * i / n, theta1 = kPi * (i + 1) / n;
        const double thetaMid = 0.5 * (theta0 + theta1);
        for (int j = 0; j < 2 * n; ++j)
        {
            const double phi = kPi * (j + 0.5) / n;
            const float4 dir = make_float4(float(std::sin(thetaMid) * std::sin(phi)), float(std::cos(thetaMid)),
                                           float(std::sin(thetaMid) * std::cos(phi)), 0.f);
            const float4 p = centre + dir * r;
            float4 toLight;
            float pdf;
            // The surface normal is -dir, towards the centre. With no generator passed, this
            // helper suits lights that sample without random numbers.
            const float4 radiance = light.sample(-dir, p, &toLight, &pdf, 0.f, nullptr);
            // toLight may have any length, so it is normalised before the cosine; patches facing
            // away from the light count as 0.
            const double cosine = std::fmax(0.0, dot3F4(-dir, normalize3(toLight)));
            // The exact area of the band's patch, with a phi step of pi / n for the 2n columns.
            // The areas add up to 4 pi r^2, so the grid's only approximation is the irradiance
            // within a patch.
            const double area = double(r) * r * (std::cos(theta0) - std::cos(theta1)) * (kPi / n);
            for (int k = 0; k < 3; ++k)
                sum[k] += radiance.s[k] * cosine / pdf * area;
        }
    }
    return make_float4(float(sum[0]), float(sum[1]), float(sum[2]), 0.f);
}
}  // namespace

TEST(PointLight, FacingSurfaceReceivesIntensityOverDistanceSquared)
{
    struct Case
    {
        float4 light, intensity, surface, normal;
        float expected;  // irradiance per unit intensity
    };
    const float s = std::sqrt(0.5f);
    // The distances are 2, 10, 5 and 3, giving 1/4, 1/100, 1/25 and 1/9 per unit intensity. In the
    // first three the normal points straight at the light, so the cosine is 1.
    const Case cases[] = {
        {float4(0.f, 2.f, 0.f, 0.f), float4(4.f, 4.f, 4.f, 0.f), float4(0.f), float4(0.f, 1.f, 0.f, 0.f), 0.25f},
        {float4(1.f, 1.f, 1.f, 0.f), float4(1.f, 2.f, 3.f, 0.f), float4(1.f, 1.f, -9.f, 0.f), float4(0.f, 0.f, 1.f, 0.f),
         0.01f},
        {float4(-3.f, 0.f, 4.f, 0.f), float4(0.5f, 0.5f, 0.5f, 0.f), float4(0.f), float4(-0.6f, 0.f, 0.8f, 0.f),
         1.f / 25.f},
        // A surface tilted 45 degrees away receives cos 45 of it.
        {float4(0.f, 0.f, 3.f, 0.f), float4(2.f, 2.f, 2.f, 0.f), float4(0.f), float4(s, 0.f, s, 0.f), s / 9.f},
    };
    for (const Case& c : cases)
    {
        PointLight l;
        l.setTranslation(c.light);
        l.setIntensity(c.intensity);
        float4 toLight;
        float pdf = 0.f;
        const float4 radiance = l.sample(c.normal, c.surface, &toLight, &pdf, 0.f, nullptr);
        EXPECT_EQ(pdf, 1.f);
        // The sample returns the whole vector from surface to light, not a unit one, which is why
        // it is normalised for the cosine below.
        expectXyzNear(toLight, c.light.x - c.surface.x, c.light.y - c.surface.y, c.light.z - c.surface.z);
        const float cosine = dot3F4(c.normal, normalize3(toLight));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(radiance.s[k] * cosine / pdf, c.intensity.s[k] * c.expected, 1e-6f);
    }
}

TEST(PointLight, PowerIsTheFluxThroughASurroundingSphere)
{
    PointLight l;
    l.setTranslation(make_float4(1.f, -2.f, 0.5f, 0.f));
    l.setIntensity(make_float4(1.f, 2.f, 0.5f, 0.f));
    // Centred on the light, each patch faces it squarely and receives I / 9 at radius 3; times the
    // area 36 pi this is 4 pi I, whatever the radius.
    const float4 flux = fluxThroughSphere(l, l.getTranslation(), 3.f, 64);
    expectXyzNear(flux, 4.f * kPi * 1.f, 4.f * kPi * 2.f, 4.f * kPi * 0.5f, 1e-3f);
    // The area argument must not matter to a point light: 123 here and 0 below both give the plain
    // flux.
    EXPECT_NEAR(l.getPower(123.f), luminance(flux), 1e-3f);

    PointLight unit;
    unit.setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    EXPECT_NEAR(unit.getPower(0.f), 4.f * kPi, 1e-5f);
}

TEST(SpotLight, ConeCosinesAndFallOff)
{
    SpotLight l;
    // Never set: the cone lights nothing.
    for (float c : {-1.f, 0.f, 0.5f, 1.f})
        EXPECT_EQ(l.getFallOff(c), 0.f);
    float4 toLight;
    float pdf;
    l.setTranslation(make_float4(0.f, 5.f, 0.f, 0.f));
    EXPECT_EQ(l.sample(make_float4(0.f), make_float4(0.f), &toLight, &pdf, 0.f, nullptr).x, 0.f);

    // The larger cosine becomes the inner one whichever argument it is. Here it comes second; the
    // rotated-axis test passes it first and expects the same cone.
    l.setConeCosines(0.5f, 0.9f);
    EXPECT_EQ(l.getCosInner(), 0.9f);
    EXPECT_EQ(l.getCosOuter(), 0.5f);
    // 0.7 lies halfway between the cosines, (0.7 - 0.5) / (0.9 - 0.5) = 0.5, and the expected
    // 0.0625 is 0.5 to the fourth power.
    EXPECT_NEAR(l.getFallOff(0.7f), 0.0625f, 1e-6f);
    EXPECT_EQ(l.getFallOff(0.95f), 1.f);
    EXPECT_EQ(l.getFallOff(0.4f), 0.f);
    // With a soft edge the outer boundary itself is dark, unlike the hard edge further down, where
    // both cosines coincide.
    EXPECT_EQ(l.getFallOff(0.5f), 0.f);

    // Inner and outer angles 0.2 and 0.5 as the engine interface passes them.
    l.setConeCosines(std::cos(0.5f), std::cos(0.2f));
    EXPECT_NEAR(l.getCosInner(), 0.9800666f, 1e-7f);
    EXPECT_NEAR(l.getCosOuter(), 0.87758255f, 1e-7f);

    // A hard edge lights its boundary.
    l.setConeCosines(0.8f, 0.8f);
    EXPECT_EQ(l.getFallOff(0.8f), 1.f);
    EXPECT_EQ(l.getFallOff(0.79f), 0.f);
}

TEST(SpotLight, SampleFollowsTheRotatedAxis)
{
    SpotLight l;
    l.setTranslation(make_float4(0.f, 4.f, 0.f, 0.f));
    l.setIntensity(make_float4(16.f, 16.f, 16.f, 0.f));
    l.setDirection(make_float4(0.f, 0.f, -1.f, 0.f));
    // A quarter turn back about x takes -z to -y: the cone points down.
    l.setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), -1.5707963f));
    l.setConeCosines(0.9f, 0.5f);
    // getDirection gives the axis after the rotation, not the vector passed to setDirection.
    expectXyzNear(l.getDirection(), 0.f, -1.f, 0.f);

    struct Case
    {
        float angleOffAxis, fallOff;
    };
    // On the axis, halfway between the cosines, at the outer edge (pi / 3 has cosine 0.5), and
    // above the light, behind the cone.
    const Case cases[] = {{0.f, 1.f}, {std::acos(0.7f), 0.0625f}, {1.0471976f, 0.f}, {2.f, 0.f}};
    for (const Case& c : cases)
    {
        const float d = 2.f;
        // A point 2 away from the light, swung from straight down towards +x by the given angle.
        const float4 p = l.getTranslation() + make_float4(std::sin(c.angleOffAxis), -std::cos(c.angleOffAxis), 0.f, 0.f) * d;
        float4 toLight;
        float pdf = 0.f;
        // The zero normal shows that the returned radiance carries no surface cosine; that factor
        // is left to the caller.
        const float4 r = l.sample(make_float4(0.f), p, &toLight, &pdf, 0.f, nullptr);
        EXPECT_EQ(pdf, 1.f);
        // On the axis 16 / 4 = 4, and at the halfway cosine 4 * 0.0625 = 0.25.
        EXPECT_NEAR(r.x, 16.f * c.fallOff / (d * d), 1e-4f) << c.angleOffAxis;
    }
}

TEST(SpotLight, PowerAsTheConeApproximation)
{
    struct Case
    {
        float inner, outer;
    };
    // A wide cone, a very narrow one, and one whose outer edge reaches straight backwards. The
    // factor 1 - (inner + outer) / 2 is 0.3, 0.015 and 1.5.
    for (const Case& c : {Case{0.9f, 0.5f}, Case{0.99f, 0.98f}, Case{0.f, -1.f}})
    {
        SpotLight l;
        l.setIntensity(make_float4(1.f, 2.f, 3.f, 0.f));
        // Direction, rotation and position are given arbitrary values because the expected power
        // depends on none of them.
        l.setDirection(make_float4(0.f, 1.f, 0.f, 0.f));
        l.setRotation(qtSet(make_float4(0.3f, 0.2f, 1.f, 0.f), 0.7f));
        l.setTranslation(make_float4(3.f, 1.f, 2.f, 0.f));
        l.setConeCosines(c.inner, c.outer);
        const float expected =
            luminance(make_float4(1.f, 2.f, 3.f, 0.f)) * 8.f * kPi * kPi * (1.f - 0.5f * (c.inner + c.outer));
        // The tolerance is relative, since the powers of the narrow and the wide cones differ a
        // hundredfold.
        EXPECT_NEAR(l.getPower(0.f), expected, 1e-4f * expected);
    }
}

// A spot light reports an error when asked for a density, whereas the directional light below
// answers 0.
TEST(SpotLight, DensityIsNeverAskedOfIt)
{
    SpotLight l;
    EXPECT_OV_ERROR(l.getPdf(make_float4(0.f), make_float4(0.f), make_float4(0.f, 1.f, 0.f, 0.f)), 5);
}

TEST(DirectionalLight, SharpAndSoftDirections)
{
    DirectionalLight l;
    l.setIntensity(make_float4(3.f, 2.f, 1.f, 0.f));
    l.setRotation(qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f));
    // The direction towards the light is its translation turned by its rotation, so the expected
    // vector is built from these two.
    const float4 rotated = qtRotate(l.getRotation(), l.getTranslation());

    // With softness 0 no generator is needed and the direction must match exactly, for a shading
    // point away from the origin too.
    l.setSoftnessAngle(0.f);
    float4 toLight;
    float pdf = 0.f;
    float4 r = l.sample(make_float4(0.f), make_float4(5.f, 5.f, 5.f, 0.f), &toLight, &pdf, 0.f, nullptr);
    EXPECT_EQ(toLight.x, rotated.x);
    EXPECT_EQ(toLight.y, rotated.y);
    EXPECT_EQ(toLight.z, rotated.z);
    EXPECT_EQ(pdf, 1.f);
    EXPECT_EQ(r.x, 3.f);

    const float theta = 0.1f;
    l.setSoftnessAngle(theta);
    // Soft directions are drawn from the generator; the fixed seed makes the extremes checked
    // below repeatable.
    SeededGenerator gen(7);
    float largest = 0.f;
    for (int i = 0; i < 2000; ++i)
    {
        r = l.sample(make_float4(0.f), make_float4(0.f), &toLight, &pdf, 0.f, &gen);
        // Jitter turns the vector but keeps the default translation's length of 10.
        EXPECT_NEAR(length3(toLight), 10.f, 1e-4f);
        // Rounding can lift the dot product of two unit vectors just above 1, where acos gives
        // NaN; fmax would then drop that sample unnoticed.
        const float angle = std::acos(std::fmin(1.f, dot3F4(normalize3(toLight), normalize3(rotated))));
        largest = std::fmax(largest, angle);
        EXPECT_EQ(r.y, 2.f);
    }
    EXPECT_LE(largest, theta + 1e-4f);
    // Without this lower bound, a light that ignored its softness and returned its axis each time
    // would pass.
    EXPECT_GT(largest, 0.9f * theta);
}

TEST(DirectionalLight, DirectionAndPower)
{
    DirectionalLight l;
    // The direction is where the light travels; it is stored negated as the translation, which
    // points back to the light.
    l.setDirection(make_float4(0.f, -1.f, 2.f, 0.f));
    expectXyzNear(l.getTranslation(), 0.f, 1.f, -2.f);
    // getDirection does not return what setDirection was given: it stays zero, and the translation
    // is what holds the direction.
    const float4 d = l.getDirection();
    EXPECT_EQ(d.x, 0.f);
    EXPECT_EQ(d.y, 0.f);
    EXPECT_EQ(d.z, 0.f);
    l.setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    // Unlike a point light's, this power grows with the area: luminance 1 over 2.5 gives 2.5.
    EXPECT_NEAR(l.getPower(2.5f), 2.5f, 1e-6f);
    const float4 r = l.getRadiance(make_float4(0.f), make_float4(0.f, 1.f, 0.f, 0.f));
    EXPECT_EQ(r.x, 0.f);
    EXPECT_EQ(r.w, FLT_MAX);
    EXPECT_EQ(l.getPdf(make_float4(0.f), make_float4(0.f), make_float4(0.f, 1.f, 0.f, 0.f)), 0.f);
}

TEST(AnalyticLightRecords, LayoutOfEachKind)
{
    PointLight p;
    p.setTranslation(make_float4(1.f, 2.f, 3.f, 1.f));
    p.setIntensity(make_float4(5.f, 6.f, 7.f, 0.f));
    p.setGroupId(2);
    p.setFallOffType(0);
    std::vector<char> b = recordOf(p);
    ASSERT_EQ(b.size(), 116u);
    EXPECT_EQ(at<s32>(b, 0), LIGHT_POINT);
    EXPECT_EQ(at<s32>(b, 4), 2);
    EXPECT_EQ(at<s32>(b, 8), 0);
    // Vectors start at multiples of 16, so 16 + 8 is the z of the translation and 32 + 4 the y of
    // the intensity.
    EXPECT_EQ(at<float>(b, 16 + 8), 3.f);
    EXPECT_EQ(at<float>(b, 32 + 4), 6.f);
    EXPECT_EQ(at<s32>(b, 112), 0);

    SpotLight s;
    s.setTranslation(make_float4(0.f, 1.f, 0.f, 0.f));
    s.setDirection(make_float4(0.f, 0.f, -1.f, 0.f));
    s.setRotation(qtSet(make_float4(0.f, 1.f, 0.f, 0.f), 1.5707963f));
    s.setConeCosines(0.6f, 0.8f);
    b = recordOf(s);
    ASSERT_EQ(b.size(), 116u);
    EXPECT_EQ(at<s32>(b, 0), LIGHT_SPOT);
    // No group was set on this light, and -1 stands in the record where the point light has its 2.
    EXPECT_EQ(at<s32>(b, 4), -1);
    // The axis is written already rotated: a quarter turn about y takes -z to -x.
    const float4 axis = at<float4>(b, 48);
    expectXyzNear(axis, -1.f, 0.f, 0.f);
    // The inner cosine comes first in the record, although the call above passed the outer one
    // first.
    EXPECT_EQ(at<float>(b, 64), 0.8f);
    EXPECT_EQ(at<float>(b, 68), 0.6f);
    EXPECT_EQ(at<s32>(b, 112), 1);

    DirectionalLight d;
    b = recordOf(d);
    // Four bytes shorter than the other two kinds, whose records go on to a field at 112.
    ASSERT_EQ(b.size(), 112u);
    EXPECT_EQ(at<s32>(b, 0), LIGHT_DIRECTIONAL);
    const float4 dir = at<float4>(b, 16);
    EXPECT_EQ(dir.x, 0.f);
    EXPECT_EQ(dir.y, 10.f);
    EXPECT_EQ(dir.z, 0.f);
    // w carries the softness angle, here its default.
    EXPECT_EQ(dir.w, 0.008726647f);
    EXPECT_EQ(at<float>(b, 32), 4.f);
}

TEST(AnalyticLightRecords, ReadingBackReproducesTheRecord)
{
    // Values differ from the defaults wherever possible, so that a field lost on the way back
    // shows up as a difference.
    SpotLight s;
    s.setTranslation(make_float4(1.f, 2.f, 3.f, 0.f));
    s.setIntensity(make_float4(0.5f, 0.25f, 2.f, 0.f));
    s.setDirection(make_float4(0.f, 0.f, -1.f, 0.f));
    s.setRotation(qtSet(make_float4(1.f, 1.f, 0.f, 0.f), 0.8f));
    s.setConeCosines(0.7f, 0.95f);
    s.setFallOffType(0);
    s.setGroupId(1);

    PointLight p;
    p.setTranslation(make_float4(-1.f, 0.5f, 9.f, 0.f));
    p.setFallOffType(0);
    p.setGroupId(2);

    DirectionalLight d;
    d.setRotation(qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f));
    d.setIntensity(make_float4(9.f, 8.f, 7.f, 0.f));
    d.setGroupId(0);
    d.setSoftnessAngle(0.25f);

    SpotLight s2;
    PointLight p2;
    DirectionalLight d2;
    const LightBase* sources[] = {&s, &p, &d};
    LightBase* targets[] = {&s2, &p2, &d2};
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<char> bytes = recordOf(*sources[i]);
        DataStream in(bytes.data(), bytes.size());
        targets[i]->read(&in, 10);
        // The whole record must be consumed, or whatever follows it in a stream would be read from
        // the wrong place.
        EXPECT_EQ(in.getPosition(), bytes.size());
        // The light group comes back with the rest of the record.
        EXPECT_EQ(targets[i]->getGroupId(), sources[i]->getGroupId()) << "light " << i;
        // Comparing bytes also covers the rotated directions: a target that applied a rotation to
        // them a second time would write a different record.
        EXPECT_EQ(recordOf(*targets[i]), bytes) << "light " << i;
    }
    EXPECT_EQ(p2.getFallOffType(), 0);
    // The rotated direction is stored as the new translation, w holding the softness, which the
    // light also takes back.
    EXPECT_EQ(d2.getTranslation().w, 0.25f);
    EXPECT_EQ(d2.getSoftnessAngle(), 0.25f);

    // Stored angles outside [0, pi] (or not a number) come back as the parameter setter keeps them.
    for (const float stored : {-1.f, 4.f, std::nanf("")})
    {
        std::vector<char> bytes = recordOf(d);
        // Overwrites only the w of the direction at 16, the softness, and leaves the rest of the
        // record valid.
        std::memcpy(bytes.data() + 16 + 12, &stored, 4);
        DirectionalLight back;
        DataStream in(bytes.data(), bytes.size());
        back.read(&in, 10);
        const float a = back.getSoftnessAngle();
        // NaN fails both comparisons, so this also catches a stored NaN that was kept.
        EXPECT_TRUE(a >= 0.f && a <= 3.1415927f) << stored;
    }
}

TEST(AnalyticLightRecords, ShortStreamChangesNothing)
{
    PointLight src;
    src.setTranslation(make_float4(7.f, 7.f, 7.f, 0.f));
    std::vector<char> bytes = recordOf(src);
    // 100 of the 116 bytes still include the translation and the intensity, so a reader that
    // assigned fields as they arrived would leave the light half changed.
    bytes.resize(100);
    PointLight p;
    DataStream in(bytes.data(), bytes.size());
    EXPECT_OV_ERROR(p.read(&in, 10), 5);
    // The stream held 7 here; 0, and the intensity of 4 below, are the values of a new light.
    EXPECT_EQ(p.getTranslation().x, 0.f);
    EXPECT_EQ(p.getIntensity().x, 4.f);
}

TEST(AnalyticLights, PrintWritesLightLines)
{
    OrvellTest::TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_LIGHT);
    SpotLight s;
    s.setIntensity(make_float4(1.f, 2.f, 3.f, 0.f));
    s.setTranslation(make_float4(4.f, 5.f, 6.f, 0.f));
    s.setDirection(make_float4(0.f, 0.f, -1.f, 0.f));
    s.setConeCosines(0.5f, 0.75f);
    s.print();
    DirectionalLight d;
    d.print();
    const std::string log = OrvellTest::readFile(dir.path() + "/Lumetra.log");
    EXPECT_NE(log.find("\tintensity: 1.00, 2.00, 3.00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\ttranslation: 4.00, 5.00, 6.00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tdirection: 0.00, 0.00, -1.00\n"), std::string::npos) << log;
    // The log gives the outer cosine first, the reverse of the record's order.
    EXPECT_NE(log.find("\tfallOff: 0.50, 0.75\n"), std::string::npos) << log;
    // The default directional light prints its translation as its direction.
    EXPECT_NE(log.find("\tdirection: 0.00, 10.00, 0.00\n"), std::string::npos) << log;
    // The logger is a shared instance, so a filter left set would carry over into later tests in
    // the same process.
    Logger::getInstance()->clearFilter();
}
