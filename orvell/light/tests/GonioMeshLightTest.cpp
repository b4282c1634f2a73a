// Goniophotometric lights (profile handling, profile orientation and coordinates, power, record)
// and mesh lights (surface points, densities that integrate to one, portals, face tests,
// records).
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/MeshLight.h>

#include "ClTestEnvironment.h"
#include "LightTestUtil.h"

#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orvell;
using namespace lighttest;

namespace
{
constexpr double kPiD = 3.14159265358979323846;

template <typename T>
T readAt(const std::vector<char>& bytes, size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// Always the same pair.
using lighttest::FixedPair;

class LightsWithServices : public ::testing::Test
{
protected:
    void SetUp() override { installServices(); }
    void TearDown() override { clearServices(); }
};

float4 sampleAt(const LightBase& l, const float4& p, float* pdf = nullptr, RandomNumberGenBase* gen = nullptr)
{
    float4 toLight;
    float density;
    const float4 r = l.sample(make_float4(0.f), p, &toLight, &density, 0.f, gen);
    if (pdf != nullptr)
        *pdf = density;
    return r;
}

// A unit-square quad in the z = 0 plane emitting towards +z, or its lower-left triangle; scaled
// by s about the origin.
void makeSquare(MeshLight* m, bool quad, float s = 1.f)
{
    const float4 n = make_float4(0.f, 0.f, 1.f, 0.f);
    if (quad)
        m->setFace(MeshLight::FACE_QUAD, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(s, 0.f, 0.f, 0.f),
                   make_float4(s, s, 0.f, 0.f), make_float4(0.f, s, 0.f, 0.f), n, s * s);
    else
        m->setFace(MeshLight::FACE_TRIANGLE, make_float4(0.f, 0.f, 0.f, 0.f), make_float4(s, 0.f, 0.f, 0.f),
                   make_float4(0.f, s, 0.f, 0.f), make_float4(0.f), n, 0.5f * s * s);
    m->setUvs(make_float2(0.f, 0.f), make_float2(1.f, 0.f), make_float2(1.f, 1.f), make_float2(0.f, 1.f));
}

// Integral of getPdf over the sphere of directions from p, on a latitude-longitude grid.
double integratePdf(const LightBase& l, const float4& p, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t0 = kPiD * i / n, t1 = kPiD * (i + 1) / n, tm = 0.5 * (t0 + t1);
        const double solidAngle = (std::cos(t0) - std::cos(t1)) * (kPiD / n);
        for (int j = 0; j < 2 * n; ++j)
        {
            const double phi = kPiD * (j + 0.5) / n;
            const float4 d = make_float4(float(std::sin(tm) * std::cos(phi)), float(std::sin(tm) * std::sin(phi)),
                                         float(std::cos(tm)), 0.f);
            sum += l.getPdf(make_float4(0.f), p, d) * solidAngle;
        }
    }
    return sum;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Goniophotometric light

TEST_F(LightsWithServices, GonioProfileReferences)
{
    FakeProfile a, b, stray;
    a.value = b.value = stray.value = [](float, float) { return 1.f; };
    FakeTextureSystem sys;
    sys.textures = {&a, &b};
    {
        GonioPhotometricLight l;
        l.setProfile(asSystem(&sys), asTexture(&stray));
        EXPECT_EQ(l.getProfileIdx(), -1);
        EXPECT_FALSE(l.hasProfile());
        EXPECT_EQ(stray.refs, 0);

        l.setProfile(asSystem(&sys), asTexture(&b));
        EXPECT_EQ(l.getProfileIdx(), 1);
        EXPECT_EQ(b.refs, 1);
        l.setProfile(asSystem(&sys), asTexture(&a));
        EXPECT_EQ(l.getProfileIdx(), 0);
        EXPECT_EQ(b.refs, 0);
        EXPECT_EQ(b.releases, 1);
        EXPECT_EQ(a.refs, 1);
        l.setProfile(asSystem(&sys), nullptr);
        EXPECT_EQ(a.refs, 0);
        EXPECT_EQ(l.getProfileIdx(), -1);
        l.setProfile(asSystem(&sys), asTexture(&a));
    }
    // The destructor gives the last profile back.
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(a.releases, 2);
}

TEST_F(LightsWithServices, GonioWithoutProfileEmitsNothing)
{
    GonioPhotometricLight l;
    l.setTranslation(make_float4(0.f, 2.f, 0.f, 0.f));
    float pdf = 0.f;
    const float4 r = sampleAt(l, make_float4(0.f), &pdf);
    EXPECT_EQ(r.x, 0.f);
    EXPECT_EQ(r.y, 0.f);
    EXPECT_EQ(r.z, 0.f);
    EXPECT_EQ(pdf, 1.f);
    EXPECT_EQ(l.getPower(10.f), 0.f);
    const std::vector<char> rec = recordOf(l);
    EXPECT_EQ(readAt<s32>(rec, 128), -1);

    // Nor without any texture services.
    clearServices();
    FakeProfile p;
    FakeTextureSystem sys;
    sys.textures = {&p};
    l.setProfile(asSystem(&sys), asTexture(&p));
    EXPECT_FALSE(l.hasProfile());
    EXPECT_EQ(sampleAt(l, make_float4(0.f)).x, 0.f);
}

TEST_F(LightsWithServices, GonioProfileCoordinates)
{
    // The profile's u runs with the azimuth atan2(z, x) from 0 to 1, its v from 1 straight up
    // to 0 straight down; the lookup returns u or v.
    FakeProfile pu, pv;
    pu.value = [](float u, float) { return u; };
    pv.value = [](float, float v) { return v; };
    FakeTextureSystem sys;
    sys.textures = {&pu, &pv};
    struct Case
    {
        float4 emission;
        float u, v;
    };
    const Case cases[] = {
        {float4(1.f, 0.f, 0.f, 0.f), 0.f, 0.5f},      {float4(0.f, 0.f, 1.f, 0.f), 0.25f, 0.5f},
        {float4(-1.f, 0.f, 0.f, 0.f), 0.5f, 0.5f},    {float4(0.f, 0.f, -1.f, 0.f), 0.75f, 0.5f},
        {float4(0.f, 1.f, 0.f, 0.f), 0.f, 1.f},       {float4(0.f, -1.f, 0.f, 0.f), 0.f, 0.f},
        {float4(1.f, 1.f, 1.f, 0.f), 0.125f, 1.f - 0.30408672f},
    };
    GonioPhotometricLight lu, lv;
    lu.setProfile(asSystem(&sys), asTexture(&pu));
    lv.setProfile(asSystem(&sys), asTexture(&pv));
    const float4 t = make_float4(1.f, 2.f, 3.f, 0.f);
    lu.setTranslation(t);
    lv.setTranslation(t);
    lu.setIntensity(make_float4(8.f, 8.f, 8.f, 0.f));
    lv.setIntensity(make_float4(8.f, 8.f, 8.f, 0.f));
    for (const Case& c : cases)
    {
        const float d = 2.f;
        const float4 p = t + normalize3(c.emission) * d;
        if (c.v > 0.f && c.v < 1.f)
        {
            EXPECT_NEAR(sampleAt(lu, p).x, c.u * 8.f / (d * d), 1e-5f) << c.emission.x << c.emission.z;
        }
        EXPECT_NEAR(sampleAt(lv, p).y, c.v * 8.f / (d * d), 1e-5f) << c.emission.y;
    }
}

TEST_F(LightsWithServices, GonioRotationTurnsTheProfile)
{
    FakeProfile p;
    p.value = [](float u, float v) { return 0.1f + u + 3.f * v * v; };
    FakeTextureSystem sys;
    sys.textures = {&p};
    GonioPhotometricLight plain, turned;
    plain.setProfile(asSystem(&sys), asTexture(&p));
    turned.setProfile(asSystem(&sys), asTexture(&p));
    const float4 t = make_float4(-1.f, 0.5f, 2.f, 0.f);
    plain.setTranslation(t);
    turned.setTranslation(t);
    const Quaternion q = qtSet(make_float4(0.4f, 1.f, -0.3f, 0.f), 1.1f);
    turned.setRotation(q);
    for (const float4& d : {float4(0.3f, 0.2f, 1.f, 0.f), float4(-2.f, 0.5f, 0.1f, 0.f), float4(0.f, -1.f, 0.4f, 0.f)})
    {
        const float4 a = sampleAt(plain, t + d);
        const float4 b = sampleAt(turned, t + qtRotate(q, d));
        EXPECT_NEAR(a.x, b.x, 1e-4f * std::fabs(a.x));
    }
}

TEST_F(LightsWithServices, GonioPowerAndRecord)
{
    FakeProfile a, b;
    a.value = b.value = [](float, float) { return 1.f; };
    a.average = 0.5f;
    FakeTextureSystem sys;
    sys.textures = {&a, &b};
    GonioPhotometricLight l;
    l.setProfile(asSystem(&sys), asTexture(&b));
    l.setProfile(asSystem(&sys), asTexture(&a));
    l.setIntensity(make_float4(1.f, 2.f, 3.f, 0.f));
    EXPECT_NEAR(l.getPower(0.f), luminance(make_float4(1.f, 2.f, 3.f, 0.f)) * 4.f * kPiD * 0.5f, 1e-5f);

    GonioPhotometricLight src;
    src.setProfile(asSystem(&sys), asTexture(&b));
    src.setTranslation(make_float4(1.f, 2.f, 3.f, 0.f));
    src.setRotation(make_float4(0.f, 0.6f, 0.f, 0.8f));
    src.setFallOffType(0);
    src.setGroupId(2);
    const std::vector<char> rec = recordOf(src);
    ASSERT_EQ(rec.size(), 136u);
    EXPECT_EQ(readAt<s32>(rec, 0), LIGHT_GONIOPHOTO);
    EXPECT_EQ(readAt<s32>(rec, 4), 2);
    EXPECT_EQ(readAt<float>(rec, 16 + 4), 2.f);
    EXPECT_EQ(readAt<float>(rec, 32), 4.f);
    EXPECT_EQ(readAt<float>(rec, 112 + 4), 0.6f);
    EXPECT_EQ(readAt<float>(rec, 112 + 12), 0.8f);
    EXPECT_EQ(readAt<s32>(rec, 128), 1);
    EXPECT_EQ(readAt<s32>(rec, 132), 0);
    {
        // A texture registered before the profile goes (a profile replaced by another): the
        // record names the profile's place in the texture system now.
        GonioPhotometricLight moved;
        moved.setProfile(asSystem(&sys), asTexture(&b));
        sys.textures = {&b};
        EXPECT_EQ(readAt<s32>(recordOf(moved), 128), 0);
        sys.textures = {&a, &b};
        EXPECT_EQ(readAt<s32>(recordOf(moved), 128), 1);
    }

    // Reading it into a light that knows the texture system swaps the profile.
    const int bRefs = b.refs;
    DataStream in(rec.data(), rec.size());
    l.read(&in, 10);
    EXPECT_EQ(in.getPosition(), 136u);
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, bRefs + 1);
    EXPECT_EQ(l.getProfileIdx(), 1);
    EXPECT_EQ(l.getRotation().y, 0.6f);
    EXPECT_EQ(l.getFallOffType(), 0);
    EXPECT_EQ(l.getGroupId(), 2);
    EXPECT_EQ(l.getPendingProfileIdx(), -1);
    EXPECT_EQ(recordOf(l), rec);

    // A light without a texture system holds no profile from a record: the stored index waits
    // until the texture it names is known.
    GonioPhotometricLight fresh;
    DataStream in2(rec.data(), rec.size());
    fresh.read(&in2, 10);
    EXPECT_FALSE(fresh.hasProfile());
    EXPECT_EQ(fresh.getProfileIdx(), -1);
    EXPECT_EQ(fresh.getPendingProfileIdx(), 1);
    EXPECT_EQ(fresh.getGroupId(), 2);
    const int aRefs = a.refs;
    fresh.relinkProfile(asSystem(&sys), asTexture(&a));
    EXPECT_EQ(fresh.getPendingProfileIdx(), -1);
    EXPECT_EQ(fresh.getProfileTexture(), asTexture(&a));
    EXPECT_EQ(fresh.getProfileIdx(), 0);
    EXPECT_EQ(a.refs, aRefs + 1);
    // Nothing waits any more: a second call changes nothing.
    fresh.relinkProfile(asSystem(&sys), asTexture(&b));
    EXPECT_EQ(fresh.getProfileTexture(), asTexture(&a));

    // A pending index whose texture the stream did not have leaves no profile.
    GonioPhotometricLight lost;
    DataStream in3(rec.data(), rec.size());
    lost.read(&in3, 10);
    lost.relinkProfile(asSystem(&sys), nullptr);
    EXPECT_FALSE(lost.hasProfile());
    EXPECT_EQ(lost.getPendingProfileIdx(), -1);
    fresh.releaseProfile();
}

// ---------------------------------------------------------------------------------------------
// Mesh light

TEST_F(LightsWithServices, MeshSurfacePoints)
{
    MeshLight quad, tri;
    makeSquare(&quad, true);
    makeSquare(&tri, false);
    struct Case
    {
        float r1, r2;
        float4 quadPoint, triPoint;
    };
    const Case cases[] = {
        {0.5f, 0.5f, float4(0.5f, 0.5f, 0.f, 0.f), float4(1.f - std::sqrt(0.5f), 0.5f * std::sqrt(0.5f), 0.f, 0.f)},
        {0.f, 0.f, float4(0.f), float4(1.f, 0.f, 0.f, 0.f)},
        {1.f, 0.f, float4(0.f, 1.f, 0.f, 0.f), float4(0.f)},
        {0.25f, 1.f, float4(1.f, 0.25f, 0.f, 0.f), float4(0.5f, 0.5f, 0.f, 0.f)},
    };
    for (const Case& c : cases)
    {
        FixedPair gen(c.r1, c.r2);
        float4 p, n;
        quad.samplePointOnSurface(&p, &n, &gen);
        EXPECT_NEAR(p.x, c.quadPoint.x, 1e-6f);
        EXPECT_NEAR(p.y, c.quadPoint.y, 1e-6f);
        EXPECT_EQ(n.z, 1.f);
        tri.samplePointOnSurface(&p, &n, &gen);
        EXPECT_NEAR(p.x, c.triPoint.x, 1e-6f);
        EXPECT_NEAR(p.y, c.triPoint.y, 1e-6f);
    }

    // Uniform on the triangle: each quarter of its midpoint subdivision gets a quarter.
    SeededGenerator gen(3);
    int counts[4] = {0, 0, 0, 0};
    const int total = 40000;
    for (int i = 0; i < total; ++i)
    {
        float4 p, n;
        float pdf;
        const float4 e = tri.samplePosition(&p, &n, &pdf, &gen);
        EXPECT_EQ(pdf, 2.f);
        EXPECT_EQ(e.x, 4.f);
        const int k = p.x > 0.5f ? 1 : (p.y > 0.5f ? 2 : (p.x + p.y < 0.5f ? 0 : 3));
        counts[k]++;
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(counts[k] / double(total), 0.25, 0.01) << k;
}

TEST_F(LightsWithServices, MeshPdfIntegratesToOne)
{
    struct Case
    {
        const char* name;
        bool quad;
        float4 from;
        float scale = 1.f;  // of the face and the point
    };
    // At any size: a face of a thousandth of a unit lights as a unit one does, and a face ten
    // thousand units away is found along a direction.
    const Case cases[] = {
        {"quad, above the centre", true, float4(0.5f, 0.5f, 1.f, 0.f)},
        {"quad, off to the side", true, float4(2.f, -1.f, 0.7f, 0.f)},
        {"triangle, close", false, float4(0.2f, 0.2f, 0.3f, 0.f)},
        {"triangle, far and oblique", false, float4(-3.f, 2.f, 4.f, 0.f)},
        {"quad of a thousandth, off to the side", true, float4(2e-3f, -1e-3f, 0.7e-3f, 0.f), 1e-3f},
        {"triangle of 1e4, far and oblique", false, float4(-3e4f, 2e4f, 4e4f, 0.f), 1e4f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshLight m;
        makeSquare(&m, c.quad, c.scale);
        EXPECT_NEAR(integratePdf(m, c.from, 600), 1.0, 0.01);

        // The density of each sample is the density getPdf gives its direction.
        SeededGenerator gen(11);
        for (int i = 0; i < 50; ++i)
        {
            float4 toLight;
            float pdf;
            m.sample(make_float4(0.f), c.from, &toLight, &pdf, 0.f, &gen);
            EXPECT_NEAR(m.getPdf(make_float4(0.f), c.from, toLight), pdf, 1e-3f * pdf);
        }
    }
}

// The area and normal the scene compilations give a face: the same for a face of any size; a
// face whose corners lie on a line has none, whatever its size.
TEST_F(LightsWithServices, MeshFaceAreaAtAnySize)
{
    for (const float s : {1e-4f, 1e-3f, 1.f, 1e4f})
    {
        SCOPED_TRACE(s);
        // A quad turned about z by a little, so that no coordinate is 0.
        const float c = 0.8f * s, d = 0.6f * s;
        const float4 quad[4] = {make_float4(10.f * s, 0.f, 2.f * s, 0.f), make_float4(10.f * s + c, d, 2.f * s, 0.f),
                                make_float4(10.f * s + c - d, d + c, 2.f * s, 0.f),
                                make_float4(10.f * s - d, c, 2.f * s, 0.f)};
        float area = -1.f;
        float4 n;
        ASSERT_TRUE(MeshLight::faceAreaAndNormal(true, quad, &area, &n));
        EXPECT_NEAR(area, s * s, 1e-5f * s * s);
        EXPECT_NEAR(n.z, 1.f, 1e-6f);
        ASSERT_TRUE(MeshLight::faceAreaAndNormal(false, quad, &area, &n));
        EXPECT_NEAR(area, 0.5f * s * s, 1e-5f * s * s);

        const float4 line[4] = {make_float4(0.f, 0.f, 0.f, 0.f), make_float4(s, s, 0.f, 0.f),
                                make_float4(2.f * s, 2.f * s, 0.f, 0.f), make_float4(3.f * s, 3.f * s, 0.f, 0.f)};
        EXPECT_FALSE(MeshLight::faceAreaAndNormal(true, line, &area, &n));
        EXPECT_EQ(area, 0.f);
        EXPECT_EQ(n.x, 1.f);
    }
}

TEST_F(LightsWithServices, MeshSampleFrontAndBack)
{
    MeshLight m;
    makeSquare(&m, true);
    m.setIntensity(make_float4(2.f, 3.f, 4.f, 0.f));
    FixedPair gen(0.5f, 0.5f);
    float pdf = 0.f;
    // In front: I, with density d^2 / (|cos| area).
    const float4 front = make_float4(0.5f + 3.f, 0.5f, 4.f, 0.f);
    float4 r = sampleAt(m, front, &pdf, &gen);
    EXPECT_EQ(r.x, 2.f);
    EXPECT_EQ(r.z, 4.f);
    EXPECT_NEAR(pdf, 25.f / (4.f / 5.f) / 1.f, 1e-4f);
    // Behind the face: nothing.
    r = sampleAt(m, make_float4(0.5f, 0.5f, -2.f, 0.f), &pdf, &gen);
    EXPECT_EQ(r.x, 0.f);
    EXPECT_EQ(r.y, 0.f);

    // Along a direction that misses the face, and from behind it, the density is 0.
    EXPECT_EQ(m.getPdf(make_float4(0.f), front, make_float4(0.f, 0.f, -1.f, 0.f)), 0.f);
    EXPECT_EQ(m.getPdf(make_float4(0.f), front, make_float4(0.f, 0.f, 1.f, 0.f)), 0.f);
    // getRadiance: the emitting side only, and only where the face is.
    EXPECT_EQ(m.getRadiance(make_float4(0.5f, 0.5f, 1.f, 0.f), make_float4(0.f, 0.f, -2.f, 0.f)).y, 3.f);
    EXPECT_EQ(m.getRadiance(make_float4(0.5f, 0.5f, -1.f, 0.f), make_float4(0.f, 0.f, 2.f, 0.f)).y, 0.f);
    EXPECT_EQ(m.getRadiance(make_float4(3.f, 0.5f, 1.f, 0.f), make_float4(0.f, 0.f, -2.f, 0.f)).y, 0.f);

    // The corners are in world space: the shape's translation, copied into the light, does not
    // move the sampled point off the face.
    m.setTranslation(make_float4(10.f, -4.f, 2.f, 0.f));
    float4 toLight;
    r = m.sample(make_float4(0.f), front, &toLight, &pdf, 0.f, &gen);
    const float4 hit = front + toLight;
    EXPECT_NEAR(hit.x, 0.5f, 1e-6f);
    EXPECT_NEAR(hit.y, 0.5f, 1e-6f);
    EXPECT_NEAR(hit.z, 0.f, 1e-6f);
    EXPECT_EQ(r.x, 2.f);
    EXPECT_NEAR(pdf, 25.f / (4.f / 5.f) / 1.f, 1e-4f);
    // An offset asked for leaves the point on the face: only the shadow ray's end is moved off it
    // (where the ray is made), and the side and direction are those of the face's own point.
    m.sample(make_float4(0.f), front, &toLight, &pdf, 0.01f, &gen);
    EXPECT_NEAR((front + toLight).z, 0.f, 1e-6f);

    // A face of no area has density 0 both ways.
    MeshLight flat;
    flat.setFace(MeshLight::FACE_TRIANGLE, make_float4(0.f), make_float4(1.f, 0.f, 0.f, 0.f),
                 make_float4(2.f, 0.f, 0.f, 0.f), make_float4(0.f), make_float4(1.f, 0.f, 0.f, 0.f), 0.f);
    flat.setIntensity(make_float4(0.f));
    sampleAt(flat, make_float4(0.f, 1.f, 1.f, 0.f), &pdf, &gen);
    EXPECT_EQ(pdf, 0.f);
    EXPECT_EQ(flat.getPdf(make_float4(0.f), make_float4(0.5f, 1.f, 0.f, 0.f), make_float4(0.f, -1.f, 0.f, 0.f)), 0.f);

    // Without a face test installed nothing is hit.
    clearServices();
    EXPECT_EQ(m.getRadiance(make_float4(0.5f, 0.5f, 1.f, 0.f), make_float4(0.f, 0.f, -2.f, 0.f)).y, 0.f);
}

TEST_F(LightsWithServices, MeshFaceHitsAndTextureCoordinates)
{
    MeshLight m;
    makeSquare(&m, true);
    float2 uv{-1.f, -1.f};
    // First triangle (v0, v1, v2).
    ASSERT_TRUE(m.intersectFace(make_float4(0.75f, 0.25f, 1.f, 0.f), make_float4(0.75f, 0.25f, -1.f, 0.f), &uv));
    EXPECT_NEAR(uv.x, 0.75f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.25f, 1e-6f);
    // Second triangle (v0, v2, v3).
    ASSERT_TRUE(m.intersectFace(make_float4(0.2f, 0.9f, 1.f, 0.f), make_float4(0.2f, 0.9f, -1.f, 0.f), &uv));
    EXPECT_NEAR(uv.x, 0.2f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.9f, 1e-6f);
    // Beside the face, and with the face behind the start.
    EXPECT_FALSE(m.intersectFace(make_float4(1.5f, 0.5f, 1.f, 0.f), make_float4(1.5f, 0.5f, -1.f, 0.f), &uv));
    EXPECT_FALSE(m.intersectFace(make_float4(0.5f, 0.5f, 1.f, 0.f), make_float4(0.5f, 0.5f, 2.f, 0.f), &uv));
}

TEST_F(LightsWithServices, MeshPortal)
{
    // The creator's reference is the count 0; the portal adds one.
    ConstantEnvLight* env = new ConstantEnvLight(make_float4(0.5f, 0.25f, 1.f, 0.f));
    MeshLight m;
    makeSquare(&m, true);
    m.setIntensity(make_float4(9.f, 9.f, 9.f, 0.f));
    EXPECT_FALSE(m.hasPortal());
    std::vector<char> rec = recordOf(m);
    EXPECT_EQ(readAt<s32>(rec, 164), -1);
    EXPECT_EQ(readAt<s32>(rec, 168), -1);
    EXPECT_NEAR(m.getPower(100.f), luminance(make_float4(9.f, 9.f, 9.f, 0.f)) * 1.f, 1e-5f);

    m.setPortal(env, 3);
    EXPECT_EQ(env->getRefCount(), 1);
    EXPECT_TRUE(m.hasPortal());
    rec = recordOf(m);
    EXPECT_EQ(readAt<s32>(rec, 164), 3);
    EXPECT_EQ(readAt<s32>(rec, 168), LIGHT_IBL);
    // The portal lets the environment in, on the front side only.
    FixedPair gen(0.5f, 0.5f);
    float pdf;
    float4 r = sampleAt(m, make_float4(0.5f, 0.5f, 2.f, 0.f), &pdf, &gen);
    EXPECT_EQ(r.x, 0.5f);
    EXPECT_EQ(r.z, 1.f);
    r = sampleAt(m, make_float4(0.5f, 0.5f, -2.f, 0.f), &pdf, &gen);
    EXPECT_EQ(r.x, 0.f);
    EXPECT_NEAR(m.getPower(100.f), luminance(make_float4(0.5f, 0.25f, 1.f, 0.f)) * 100.f, 1e-4f);

    m.setPortal(nullptr, 3);
    EXPECT_EQ(m.getPortalIdx(), -1);
    EXPECT_EQ(env->getRefCount(), 0);
    env->release();
}

TEST_F(LightsWithServices, MeshRecordAndReading)
{
    MeshLight m;
    makeSquare(&m, true);
    m.setGroupId(2);
    m.setShapeFlags(0x5);
    m.setMaterial(nullptr, 7);
    m.setIntensity(make_float4(1.f, 2.f, 3.f, 0.f));
    m.setLinearMotion(make_float4(0.f, 1.f, 0.f, 0.f));
    m.setAngularMotion(make_float4(0.f, 0.f, 1.f, 0.5f));
    m.setScaleMotion(make_float4(0.1f, 0.1f, 0.1f, 0.f));
    m.setTranslation(make_float4(4.f, 5.f, 6.f, 0.f));
    const std::vector<char> rec = recordOf(m);
    ASSERT_EQ(rec.size(), 224u);
    EXPECT_EQ(readAt<s32>(rec, 0), LIGHT_MESH);
    EXPECT_EQ(readAt<s32>(rec, 4), MeshLight::FACE_QUAD);
    EXPECT_EQ(readAt<s32>(rec, 8), 2);
    // The area, then the position that the motion turns about.
    EXPECT_EQ(readAt<float>(rec, 16), 1.f);
    EXPECT_EQ(readAt<float>(rec, 20), 4.f);
    EXPECT_EQ(readAt<float>(rec, 24), 5.f);
    EXPECT_EQ(readAt<float>(rec, 28), 6.f);
    EXPECT_EQ(readAt<float>(rec, 32 + 8), 3.f);
    EXPECT_EQ(readAt<float>(rec, 80 + 4), 1.f);  // v2.y
    EXPECT_EQ(readAt<float>(rec, 112 + 8), 1.f);  // n.z
    EXPECT_EQ(readAt<float>(rec, 144), 1.f);      // uv2.x
    EXPECT_EQ(readAt<s32>(rec, 160), 0x5);
    EXPECT_EQ(readAt<s32>(rec, 172), 7);
    EXPECT_EQ(readAt<float>(rec, 176 + 4), 1.f);
    EXPECT_EQ(readAt<float>(rec, 192 + 12), 0.5f);
    EXPECT_EQ(readAt<float>(rec, 208), 0.1f);

    // Version 10 and later carry the motion; shape flags, portal and material stay as they were.
    MeshLight r10;
    DataStream in(rec.data(), rec.size());
    r10.read(&in, 10);
    EXPECT_EQ(in.getPosition(), 224u);
    EXPECT_EQ(r10.getFaceType(), MeshLight::FACE_QUAD);
    EXPECT_EQ(r10.getGroupId(), 2);
    EXPECT_EQ(r10.getArea(), 1.f);
    EXPECT_EQ(r10.getShapeFlags(), 0xffff);
    EXPECT_EQ(r10.getMaterialIdx(), -1);
    EXPECT_EQ(r10.getAngularMotion().w, 0.5f);
    // The position is not read back (older records hold the area there); it stays as it was.
    EXPECT_EQ(r10.getTranslation().x, 0.f);
    std::vector<char> again = recordOf(r10);
    EXPECT_EQ(std::memcmp(again.data(), rec.data(), 20), 0);
    EXPECT_EQ(std::memcmp(again.data() + 32, rec.data() + 32, 128), 0);
    EXPECT_EQ(std::memcmp(again.data() + 176, rec.data() + 176, 48), 0);

    // Older streams end before the motion.
    MeshLight r9;
    DataStream in9(rec.data(), 176);
    r9.read(&in9, 9);
    EXPECT_EQ(in9.getPosition(), 176u);
    EXPECT_EQ(r9.getAngularMotion().w, 0.f);
    EXPECT_EQ(r9.getVertex(2).y, 1.f);

    // A short stream changes nothing.
    MeshLight shortRead;
    DataStream inShort(rec.data(), 200);
    EXPECT_OV_ERROR(shortRead.read(&inShort, 10), 5);
    EXPECT_EQ(shortRead.getFaceType(), -1);
    EXPECT_EQ(shortRead.getArea(), 0.f);
}
