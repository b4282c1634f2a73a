// The image-based light on the host: radiance, density and sampling over the sphere, the stream
// and device records.
#include "EnvLightTestUtil.h"

#include <orvell/light/HierachicalImgSampler.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/LightServices.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Orvell;
using namespace envtest;

namespace
{
constexpr float PI_F = 3.14159265f;
const float4 ORIGIN = make_float4(0.f, 0.f, 0.f, 1.f);

// A latitude-longitude image with a bright spot and a smooth background.
float4 spotTexel(int x, int y)
{
    const float d = float((x - 22) * (x - 22) + (y - 5) * (y - 5));
    return make_float4(0.2f + 40.f * std::exp(-d / 5.f), 0.3f + 0.01f * x, 0.1f + 0.02f * y, 1.f);
}

Quaternion rotationAboutAxis(float4 axis, float angle)
{
    const float4 a = normalize3(axis);
    const float s = std::sin(0.5f * angle);
    return make_float4(a.x * s, a.y * s, a.z * s, std::cos(0.5f * angle));
}

// An Ibl over a 32 x 16 spot image (nearest lookup), its texture released to it.
struct SpotIbl
{
    SpotIbl()
    {
        texture = new FunctionTexture(32, 16, spotTexel);
        ibl.setTexture(texture);
    }
    // The test's own reference goes first; the light's goes with the light.
    ~SpotIbl() { texture->release(); }
    Ibl ibl;
    TextureBase* texture;
};

void expectNear4(const float4& a, const float4& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol * (1.f + std::fabs(b.x))) << what;
    EXPECT_NEAR(a.y, b.y, tol * (1.f + std::fabs(b.y))) << what;
    EXPECT_NEAR(a.z, b.z, tol * (1.f + std::fabs(b.z))) << what;
    EXPECT_NEAR(a.w, b.w, tol * (1.f + std::fabs(b.w))) << what;
}

int errorCodeOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return 0;
}
}  // namespace

TEST(Ibl, IntensityIsTheScale)
{
    SpotIbl s;
    s.ibl.preprocess(nullptr);
    const float p1 = s.ibl.getPower(3.f);
    s.ibl.setIntensity(make_float4(2.f, 5.f, 7.f, 1.f));
    EXPECT_EQ(s.ibl.getRadianceScale(), 2.f);
    const float4 i = s.ibl.getIntensity();
    EXPECT_TRUE(i.x == 2.f && i.y == 2.f && i.z == 2.f && i.w == 2.f);
    EXPECT_NEAR(s.ibl.getPower(3.f), 4.f * p1, 1e-5f * p1);
    EXPECT_TRUE(s.ibl.isEnvLight());
    EXPECT_EQ(s.ibl.getLightType(), LIGHT_IBL);
}

// The stream version of the records the writer makes now.
constexpr s32 kStreamVersion = 14;

TEST(Ibl, WithoutTexture)
{
    Ibl ibl;
    const float4 r = ibl.getRadiance(ORIGIN, make_float4(0.3f, 0.2f, 0.1f, 0.f));
    EXPECT_TRUE(r.x == 1.f && r.y == 0.f && r.z == 1.f && r.w == 100.f);
    ibl.preprocess(nullptr);
    EXPECT_EQ(ibl.getAverage().x, 0.f);
    EXPECT_EQ(ibl.getSampler(), nullptr);
    // The stream record carries a 1 x 1 stand-in texture and no sampler.
    DataStream out;
    ibl.write(&out);
    DataStream in(out.getData(), out.getPosition());
    Ibl back;
    back.read(&in, kStreamVersion);
    EXPECT_EQ(in.getPosition(), out.getPosition());
    ASSERT_NE(back.getTexture(), nullptr);
    EXPECT_EQ(back.getTexture()->getType(), TextureBase::TYPE_RGBA32F);
    const float4 t = back.getTexture()->fetch(0, 0, 0);
    EXPECT_TRUE(t.x == 1.f && t.y == 0.f && t.z == 0.f && t.w == 0.f);
}

TEST(Ibl, RadianceLooksUpTheTextureInTheLightsFrame)
{
    SpotIbl s;
    s.ibl.setIntensity(make_float4(1.5f, 0.f, 0.f, 0.f));
    const Quaternion q = rotationAboutAxis(make_float4(1.f, 2.f, 0.5f, 0.f), 0.8f);
    s.ibl.setRotation(q);
    const int texels[][2] = {{22, 5}, {0, 0}, {31, 15}, {7, 9}, {16, 8}};
    for (const auto& t : texels)
    {
        const float u = (t[0] + 0.5f) / 32.f, v = (t[1] + 0.5f) / 16.f;
        const float4 local = cl::SphericalCrdUtils_angleToVec(v * PI_F, u * 2.f * PI_F);
        const float4 r = s.ibl.getRadiance(ORIGIN, qtRotate(q, local) * 3.f);
        expectNear4(r, make_float4(spotTexel(t[0], t[1]).x * 1.5f, spotTexel(t[0], t[1]).y * 1.5f,
                                   spotTexel(t[0], t[1]).z * 1.5f, 100.f),
                    1e-5f, "texel");
    }
}

// Solid-angle density: integrates to one over the sphere, agrees with what sample reports, and
// sample's radiance is getRadiance in the sampled direction.
// Over a turn and every kind of geometry scale (none, non-uniform, with a mirror, uniform), the
// non-uniform ones also with a local turn of the frame's axes (a linear part whose axes are not at
// right angles): the density integrates to 1 over the sphere, a sampled direction has the density
// and the radiance that the lookups give it, and the texture coordinates of a sampled direction
// are the ones it was drawn at.
TEST(Ibl, ImportanceSamplingDensity)
{
    const float4 scales[] = {make_float4(1.f, 1.f, 1.f, 1.f), make_float4(2.f, 0.5f, 1.f, 1.f),
                             make_float4(5.f, 0.3f, 1.f, 1.f), make_float4(-1.f, -1.f, -1.f, 1.f),
                             make_float4(-2.f, 0.5f, 3.f, 1.f), make_float4(2.f, 2.f, 2.f, 1.f)};
    for (const float4& scale : scales)
    {
        SCOPED_TRACE("scale " + std::to_string(scale.x) + " " + std::to_string(scale.y) + " " +
                     std::to_string(scale.z));
        SpotIbl s;
        const Quaternion turn = rotationAboutAxis(make_float4(0.f, 1.f, 1.f, 0.f), 1.1f);
        s.ibl.setRotation(turn);
        s.ibl.setScale(scale);
        const bool uniform = std::fabs(scale.x) == std::fabs(scale.y) && std::fabs(scale.y) == std::fabs(scale.z);
        const Quaternion local =
            uniform ? Quaternion(0.f, 0.f, 0.f, 1.f) : rotationAboutAxis(make_float4(1.f, 0.3f, -0.5f, 0.f), 0.7f);
        s.ibl.setLocalRotation(local);
        s.ibl.preprocess(nullptr);
        ASSERT_NE(s.ibl.getSampler(), nullptr);
        const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
        double integral = 0.0;
        const int nt = 400, np = 800;
        for (int i = 0; i < nt; ++i)
        {
            const double theta = PI_F * (i + 0.5) / nt;
            for (int j = 0; j < np; ++j)
            {
                const double phi = 2.0 * PI_F * (j + 0.5) / np;
                const float4 d = cl::SphericalCrdUtils_angleToVec(float(theta), float(phi));
                integral += s.ibl.getPdf(n, ORIGIN, d) * std::sin(theta) * (PI_F / nt) * (2.0 * PI_F / np);
            }
        }
        EXPECT_NEAR(integral, 1.0, 0.01);

        Seeded g(5);
        int bright = 0;
        for (int k = 0; k < 300; ++k)
        {
            float4 toLight;
            float pdf = 0.f;
            const float4 r = s.ibl.sample(n, ORIGIN, &toLight, &pdf, 0.f, &g);
            EXPECT_NEAR(length3(toLight), 1000.f, 1e-2f);
            const float4 d = toLight * 1e-3f;
            EXPECT_NEAR(pdf, s.ibl.getPdf(n, ORIGIN, d), 2e-3f * pdf);
            expectNear4(r, s.ibl.getRadiance(ORIGIN, d), 1e-5f, "sampled radiance");
            bright += r.x > 5.f ? 1 : 0;
        }
        // The spot holds most of the weighted luminance.
        EXPECT_GT(bright, 150);

        // Texture coordinates to a direction and back.
        for (int k = 0; k < 64; ++k)
        {
            const float u = (float(k % 8) + 0.3f) / 8.f, v = (float(k / 8) + 0.6f) / 8.f;
            const float4 l = uniform ? cl::Ibl_noLocalTurn() : float4(qtInvert(local));
            const float2 back =
                cl::Ibl_dirToUv(qtInvert(turn), scale, l, cl::Ibl_uvToDir(qtInvert(turn), scale, l, u, v));
            EXPECT_NEAR(back.x, u, 1e-4f) << k;
            EXPECT_NEAR(back.y, v, 1e-4f) << k;
        }
    }
}

// A uniform image large enough that its density is nearly even over the frame's sphere, under a
// strong non-uniform scale and under a linear part whose axes are not at right angles (a turn of
// the frame's own axes, a scale, a turn: any linear map), so that the world density spreads over
// three orders of magnitude: the solid-angle ratio of the direction mapping matches the one
// measured on the mapping itself, the density integrates to 1 over the sphere, and the directions
// drawn fall into equal-area cells of the world sphere as the density integrated over each cell
// says.
TEST(Ibl, DensityFollowsThePlacementsJacobian)
{
    const struct
    {
        const char* name;
        float4 scale;
        Quaternion local;
        Quaternion turn;
    } placements[] = {
        {"scale 5 0.3 1", make_float4(5.f, 0.3f, 1.f, 1.f), Quaternion(0.f, 0.f, 0.f, 1.f),
         Quaternion(0.f, 0.f, 0.f, 1.f)},
        {"axes not at right angles", make_float4(4.f, 0.25f, 1.5f, 1.f),
         rotationAboutAxis(make_float4(1.f, 0.3f, -0.5f, 0.f), 0.7f),
         rotationAboutAxis(make_float4(0.f, 1.f, 1.f, 0.f), 1.1f)},
    };
    TextureBase* uniform = new FunctionTexture(256, 128, [](int, int) { return make_float4(1.f, 1.f, 1.f, 1.f); });
    for (const auto& p : placements)
    {
        SCOPED_TRACE(p.name);
        Ibl ibl;
        ibl.setTexture(uniform);
        ibl.setRotation(p.turn);
        ibl.setScale(p.scale);
        ibl.setLocalRotation(p.local);
        ibl.preprocess(nullptr);
        ASSERT_NE(ibl.getSampler(), nullptr);
        const float4 q = qtInvert(p.turn);
        const float4 l = qtInvert(p.local);
        const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);

        // The ratio of solid angles, frame over world, against the ratio of the areas that a small
        // cross of world directions and its image in the frame span (central differences).
        for (int k = 0; k < 40; ++k)
        {
            const float theta = PI_F * (k % 8 + 0.5f) / 8.f, phi = 2.f * PI_F * (k / 8 + 0.3f) / 5.f;
            const float4 d = cl::SphericalCrdUtils_angleToVec(theta, phi);
            const float4 t1 = normalize3(cross3(d, std::fabs(d.y) < 0.9f ? make_float4(0.f, 1.f, 0.f, 0.f)
                                                                         : make_float4(1.f, 0.f, 0.f, 0.f)));
            const float4 t2 = cross3(d, t1);
            const float h = 2e-3f;
            auto frame = [&](const float4& w) { return normalize3(cl::Ibl_toFrame(q, p.scale, l, w)); };
            auto world = [&](const float4& w) { return normalize3(w); };
            const float4 fa = frame(d + t1 * h) - frame(d - t1 * h), fb = frame(d + t2 * h) - frame(d - t2 * h);
            const float4 wa = world(d + t1 * h) - world(d - t1 * h), wb = world(d + t2 * h) - world(d - t2 * h);
            const float measured = length3(cross3(fa, fb)) / length3(cross3(wa, wb));
            EXPECT_NEAR(cl::Ibl_frameSolidAngleRatio(q, p.scale, d), measured, 3e-3f * measured) << k;
        }

        // The density over 16 x 32 cells of equal area (even in cos theta and phi), each integrated
        // on 8 x 8 points.
        const int nc = 16, np = 32, sub = 8;
        std::vector<double> mass(nc * np, 0.0);
        double total = 0.0;
        for (int i = 0; i < nc * sub; ++i)
        {
            const double c = 1.0 - 2.0 * (i + 0.5) / (nc * sub);
            for (int j = 0; j < np * sub; ++j)
            {
                const double phi = 2.0 * PI_F * (j + 0.5) / (np * sub);
                const double s = std::sqrt(1.0 - c * c);
                const float4 d = make_float4(float(s * std::cos(phi)), float(c), float(s * std::sin(phi)), 0.f);
                const double m = ibl.getPdf(n, ORIGIN, d) * (4.0 * PI_F / (nc * sub * np * sub));
                mass[(i / sub) * np + j / sub] += m;
                total += m;
            }
        }
        EXPECT_NEAR(total, 1.0, 2e-3);

        const int draws = 400000;
        std::vector<int> count(nc * np, 0);
        Seeded g(11);
        for (int k = 0; k < draws; ++k)
        {
            float4 toLight;
            float pdf = 0.f;
            ibl.sample(n, ORIGIN, &toLight, &pdf, 0.f, &g);
            const float4 d = normalize3(toLight);
            const int i = std::min(nc - 1, int((1.f - d.y) * 0.5f * nc));
            float phi = std::atan2(d.z, d.x);
            if (phi < 0.f)
                phi += 2.f * PI_F;
            const int j = std::min(np - 1, int(phi / (2.f * PI_F) * np));
            ++count[i * np + j];
        }
        double spread[2] = {1e30, 0.0};
        for (int cell = 0; cell < nc * np; ++cell)
        {
            const double expected = mass[cell] * draws;
            spread[0] = std::min(spread[0], expected);
            spread[1] = std::max(spread[1], expected);
            EXPECT_NEAR(count[cell], expected, 5.0 * std::sqrt(expected) + 0.01 * expected + 2.0) << cell;
        }
        // The placement spreads the world density unevenly indeed.
        EXPECT_GT(spread[1], 100.0 * spread[0]);
    }
    uniform->release();
}

TEST(Ibl, CosineSamplingWithoutImportance)
{
    SpotIbl s;
    s.ibl.setUseIS(false);
    s.ibl.preprocess(nullptr);
    EXPECT_EQ(s.ibl.getSampler(), nullptr);
    Seeded g(9);
    const float4 n = normalize3(make_float4(1.f, 1.f, 0.f, 0.f));
    for (int k = 0; k < 50; ++k)
    {
        float4 toLight;
        float pdf = 0.f;
        s.ibl.sample(n, ORIGIN, &toLight, &pdf, 0.f, &g);
        const float4 d = normalize3(toLight);
        EXPECT_NEAR(pdf, dot3F4(n, d) / PI_F, 1e-5f);
        EXPECT_NEAR(pdf, s.ibl.getPdf(n, ORIGIN, d), 1e-6f);
    }
}

TEST(Ibl, PolesAndMissingSampler)
{
    SpotIbl s;
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f);
    // Importance sampling on, sampler not built yet: directions about the normal with their
    // cosine density, never a density of 0 for a shining environment.
    Seeded g(4);
    for (int k = 0; k < 20; ++k)
    {
        float4 toLight;
        float pdf = 0.f;
        s.ibl.sample(n, ORIGIN, &toLight, &pdf, 0.f, &g);
        const float4 d = normalize3(toLight);
        EXPECT_GE(dot3F4(n, d), 0.f);
        EXPECT_NEAR(pdf, dot3F4(n, d) / PI_F, 1e-5f);
        EXPECT_NEAR(pdf, s.ibl.getPdf(n, ORIGIN, d), 1e-6f);
    }
    // The same without any texture: the stand-in colour is sampled about the normal.
    Ibl bare;
    bare.setUseIS(true);
    bare.preprocess(nullptr);
    float4 toLight;
    float pdf = 0.f;
    const float4 r = bare.sample(n, ORIGIN, &toLight, &pdf, 0.f, &g);
    EXPECT_NEAR(pdf, dot3F4(n, normalize3(toLight)) / PI_F, 1e-5f);
    EXPECT_EQ(r.x, 1.f);
    EXPECT_EQ(r.z, 1.f);
    s.ibl.preprocess(nullptr);
    EXPECT_EQ(s.ibl.getPdf(n, ORIGIN, make_float4(0.f, 1.f, 0.f, 0.f)), 0.f);
    EXPECT_EQ(s.ibl.getPdf(n, ORIGIN, make_float4(0.f, -1.f, 0.f, 0.f)), 0.f);
}

TEST(Ibl, SamplerBuiltOncePerTexture)
{
    SpotIbl s;
    TextureBase* other = new FunctionTexture(8, 4, spotTexel);
    s.ibl.setTexture(other);
    s.ibl.setTexture(s.texture);
    other->release();
    EXPECT_EQ(s.ibl.getSampler(), nullptr);
    EXPECT_LT(s.ibl.getAverage().x, 0.f);
    s.ibl.preprocess(nullptr);
    const HierachicalImgSampler* first = s.ibl.getSampler();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(s.ibl.getAverage().x, 0.f);
    s.ibl.preprocess(nullptr);
    EXPECT_EQ(s.ibl.getSampler(), first);
}

TEST(Ibl, DeviceRecord)
{
    SpotIbl s;
    s.ibl.setGroupId(2);
    s.ibl.setScale(make_float4(1.f, 2.f, 1.f, 1.f));
    DefaultTextureSystem* ts = new DefaultTextureSystem();
    TextureBase* filler = new FunctionTexture(4, 4, spotTexel);
    ts->addTexture(filler);
    filler->release();  // the system holds its own reference
    ts->addTexture(s.texture);
    {
        DataStream out;
        EXPECT_EQ(errorCodeOf([&] { s.ibl.writeGpuRecord(&out, ts); }), 5);
        EXPECT_EQ(out.getPosition(), u64(IBL_SHADER_IDX));
    }
    s.ibl.setMaterial(nullptr, 7);
    DataStream out;
    s.ibl.writeGpuRecord(&out, ts);
    ASSERT_NE(s.ibl.getSampler(), nullptr);
    const u64 nodes = s.ibl.getSampler()->getNodes().getSize();
    ASSERT_EQ(out.getPosition(), u64(IBL_IS_MAP_OFFSET) + 12u + 32u * nodes);
    IblMem m;
    std::memcpy(&m, out.getData(), sizeof(m));
    EXPECT_EQ(m.m_geomScale.y, 2.f);
    EXPECT_EQ(m.m_useIS, 1);
    EXPECT_EQ(m.m_groupIdx, 2);
    EXPECT_EQ(m.m_textureIdx, 1);
    EXPECT_EQ(m.m_textureIdx2, 1);
    EXPECT_EQ(m.m_shaderIdx, 7u);
    EXPECT_EQ(m.m_localQuaternion.x, 0.f);
    EXPECT_EQ(m.m_localQuaternion.w, 1.f);
    EXPECT_NEAR(m.m_average, luminance(s.ibl.getAverageRadiance()), 1e-5f * m.m_average);
    EXPECT_EQ(std::memcmp(out.getData() + IBL_IS_MAP_OFFSET + 12, s.ibl.getSampler()->getNodes().begin(), 32 * nodes), 0);

    s.ibl.setUseIS(false);
    DataStream plain;
    s.ibl.writeGpuRecord(&plain, ts);
    EXPECT_EQ(plain.getPosition(), u64(IBL_IS_MAP_OFFSET));
    std::memcpy(&m, plain.getData(), sizeof(m));
    EXPECT_EQ(m.m_useIS, 0);
    ts->release();
}

// Every texture type comes back from the stream record, with the light group.
TEST(Ibl, StreamRecordOfEveryTextureType)
{
    const int w = 8, h = 4;
    std::vector<float4> f(w * h);
    std::vector<half4> hf(w * h);
    std::vector<u8x4> b(w * h);
    std::vector<unsigned char> r8(w * h);
    std::vector<half> r16(w * h);
    for (int i = 0; i < w * h; ++i)
    {
        f[i] = spotTexel(i % w * 4, i / w * 4);
        hf[i] = half4{half(f[i].x), half(f[i].y), half(f[i].z), half(1.f)};
        b[i] = u8x4{u8(i * 7), u8(200 - i), u8(i * 3), 255};
        r8[i] = u8(i * 5);
        r16[i] = half(0.1f * i);
    }
    std::vector<TextureBase*> textures;
    {
        auto* t = new TextureRgba32f();
        t->setTexels(f.data(), make_int2(w, h));
        textures.push_back(t);
        auto* t1 = new TextureRgba16f();
        t1->setTexels(hf.data(), make_int2(w, h));
        textures.push_back(t1);
        auto* t2 = new TextureRgba8();
        t2->setTexels(b.data(), make_int2(w, h));
        textures.push_back(t2);
        auto* t3 = new TextureBc();
        t3->setPixels(b.data(), make_int2(w, h));
        t3->compile();
        textures.push_back(t3);
        auto* t4 = new TextureR8();
        t4->setTexels(r8.data(), make_int2(w, h));
        textures.push_back(t4);
        auto* t5 = new TextureR16f();
        t5->setTexels(r16.data(), make_int2(w, h));
        textures.push_back(t5);
    }
    for (bool useIS : {true, false})
        for (TextureBase* t : textures)
        {
            SCOPED_TRACE("type " + std::to_string(t->getType()) + (useIS ? " with sampler" : ""));
            Ibl ibl;
            ibl.setTexture(t);
            ibl.setUseIS(useIS);
            ibl.setGroupId(3);
            ibl.setIntensity(make_float4(2.5f, 0.f, 0.f, 0.f));
            ibl.setScale(make_float4(1.f, 1.f, 3.f, 1.f));
            ibl.setRotation(rotationAboutAxis(make_float4(1.f, 0.f, 0.f, 0.f), 0.5f));
            ibl.setLocalRotation(rotationAboutAxis(make_float4(0.f, 1.f, 0.5f, 0.f), 0.8f));
            DataStream out;
            out.write("pad", 3);  // records need not start aligned
            ibl.write(&out);
            out.write("end!", 4);

            DataStream in(out.getData(), out.getPosition());
            in.skip(3);
            Ibl back;
            back.read(&in, kStreamVersion);
            char tail[4];
            in.read(tail, 4);
            EXPECT_EQ(std::memcmp(tail, "end!", 4), 0);
            ASSERT_NE(back.getTexture(), nullptr);
            EXPECT_EQ(back.getTexture()->getType(), t->getType());
            EXPECT_EQ(back.getTexture()->getRes().x, t->getRes().x);
            expectNear4(back.getTexture()->fetch(5, 2, 0), t->fetch(5, 2, 0), 0.f, "texel");
            EXPECT_EQ(back.getGroupId(), 3);
            EXPECT_EQ(back.getUseIS(), useIS);
            EXPECT_EQ(back.getRadianceScale(), 2.5f);
            EXPECT_EQ(back.getRadianceScale(), 2.5f);
            EXPECT_EQ(back.TransformNode::getScale().z, 3.f);
            EXPECT_NEAR(back.getRotation().x, ibl.getRotation().x, 1e-7f);
            expectNear4(back.getLocalRotation(), ibl.getLocalRotation(), 1e-6f, "local turn");
            EXPECT_EQ(back.getSampler(), nullptr);
        }
    for (TextureBase* t : textures)
        t->release();
}

TEST(Ibl, OlderStreamVersions)
{
    SpotIbl s;
    TextureBase* stored = makeTexture(8, 4, spotTexel);
    s.ibl.setTexture(stored);
    stored->release();
    s.ibl.setRotation(rotationAboutAxis(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f));
    DataStream out;
    s.ibl.write(&out);
    out.write("end!", 4);

    // Version 13: no local turn after the integers (geometry scale, quaternion, two floats and
    // three integers: 52 bytes); version 8: no geometry scale in front either.
    constexpr u64 kLocalTurnAt = 52;
    DataStream older;
    older.write(out.getData(), kLocalTurnAt);
    older.write(out.getData() + kLocalTurnAt + 16, out.getPosition() - kLocalTurnAt - 16);
    {
        DataStream in(older.getData(), older.getPosition());
        Ibl back;
        back.read(&in, 13);
        char tail[4];
        in.read(tail, 4);
        EXPECT_EQ(std::memcmp(tail, "end!", 4), 0);
        EXPECT_FALSE(back.hasLocalRotation());
    }
    {
        DataStream in(older.getData() + 16, older.getPosition() - 16);
        Ibl back;
        back.read(&in, 8);
        char tail[4];
        in.read(tail, 4);
        EXPECT_EQ(std::memcmp(tail, "end!", 4), 0);
        EXPECT_NEAR(back.getRotation().z, s.ibl.getRotation().z, 1e-7f);
    }
    // Version 7: the older importance map in place of the sampler block.
    {
        DataStream old;
        const float4 q = qtInvert(s.ibl.getRotation());
        old.write(&q, 16);
        const float f2[2] = {0.5f, 1.25f};
        old.write(f2, 8);
        const s32 ints[4] = {1, 0, 2, TextureBase::TYPE_RGBA32F};
        old.write(ints, 16);
        TextureRgba32f* t = new TextureRgba32f();
        const float4 texel = make_float4(0.25f, 0.5f, 0.75f, 1.f);
        t->setTexels(&texel, make_int2(1, 1));
        t->write(&old);
        t->release();
        while (old.getPosition() % 16 != 0)
            old.write("x", 1);
        const s32 map[2] = {4, 1};
        old.write(map, 8);
        for (int table = 0; table < 2; ++table)
        {
            const s32 n = 3;
            old.write(&n, 4);
            const float values[7] = {0, 1, 2, 3, 4, 5, 6};
            old.write(values, sizeof(values));
        }
        old.write("end!", 4);
        DataStream in(old.getData(), old.getPosition());
        Ibl back;
        back.read(&in, 7);
        char tail[4];
        in.read(tail, 4);
        EXPECT_EQ(std::memcmp(tail, "end!", 4), 0);
        EXPECT_EQ(back.getRadianceScale(), 1.25f);
        EXPECT_TRUE(back.getUseIS());
        EXPECT_NEAR(back.getAverage().y, 0.5f, 1e-6f);
    }
}

TEST(Ibl, UnknownTextureTypeIsRefused)
{
    DataStream out;
    const float zeros[10] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    out.write(zeros, 40);
    const s32 ints[4] = {0, 0, -1, 9};
    out.write(ints, 16);
    DataStream in(out.getData(), out.getPosition());
    Ibl back;
    EXPECT_EQ(errorCodeOf([&] { back.read(&in, 9); }), 5);
    EXPECT_EQ(back.getTexture(), nullptr);
}

TEST(EnvLightServices, InstalledEntriesReachTexturesAndAverages)
{
    const LightServices saved = getLightServices();
    installEnvironmentLightServices();
    const LightServices& s = getLightServices();
    SpotIbl light;
    light.ibl.preprocess(nullptr);
    light.ibl.setIntensity(make_float4(2.f, 0.f, 0.f, 0.f));
    const float4 avg = s.getAverageRadiance(&light.ibl);
    EXPECT_FLOAT_EQ(avg.x, light.ibl.getAverageRadiance().x);
    EXPECT_EQ(s.getAverageRadiance(nullptr).x, 0.f);
    const float4 t = s.sampleTexture(light.texture, (22.5f) / 32.f, 5.5f / 16.f, 0);
    EXPECT_EQ(t.x, spotTexel(22, 5).x);
    EXPECT_EQ(s.getTextureIndex(nullptr, light.texture), -1);
    DefaultTextureSystem* ts = new DefaultTextureSystem();
    ts->addTexture(light.texture);
    EXPECT_EQ(s.getTextureIndex(ts, light.texture), 0);
    EXPECT_EQ(s.getTexture(ts, 0), light.texture);
    ts->release();
    setLightServices(saved);
}
