// Points sampled on a mesh light: on the face, pushed towards the shading point, with the
// solid-angle pdf; a face seen from behind still reports its pdf; a face of zero area gives 0.
#include <orvell/world/worldrtpt/MeshLightSample.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/MeshLight.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvell/world/worldrt/RtEmbree.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Orvell;
using namespace pttest;

namespace
{
// A 2 x 2 quad at y = 3 facing down (-y).
MeshLight* ceilingLight(float area)
{
    MeshLight* l = new MeshLight();
    l->setFace(MeshLight::FACE_QUAD, make_float4(-1.f, 3.f, -1.f, 0.f), make_float4(1.f, 3.f, -1.f, 0.f),
               make_float4(1.f, 3.f, 1.f, 0.f), make_float4(-1.f, 3.f, 1.f, 0.f), make_float4(0.f, -1.f, 0.f, 0.f),
               area);
    return l;
}

ShaderInputs floorPoint(float y)
{
    ShaderInputs si;
    si.m_p = make_float4(0.f, y, 0.f, 0.f);
    si.m_ng = make_float4(0.f, 1.f, 0.f, 0.f);
    si.m_n = make_float4(0.f, 1.f, 0.f, 1.f);
    return si;
}
}  // namespace

TEST(MeshLightSample, PointOnTheFaceWithSolidAnglePdf)
{
    MeshLight* light = ceilingLight(4.f);
    SeededGenerator gen(4);
    const float eps = 1e-3f;
    for (int i = 0; i < 50; ++i)
    {
        const MeshLightPoint s = sampleMeshLightPoint(*light, floorPoint(0.f), eps, 0.f, &gen);
        EXPECT_NEAR(s.q.y, 3.f - eps, 1e-6f);  // pushed towards the shading point
        EXPECT_LE(std::fabs(s.q.x), 1.f);
        EXPECT_LE(std::fabs(s.q.z), 1.f);
        const float4 d = s.q - make_float4(0.f, 0.f, 0.f, 0.f);
        const float d2 = dot3F4(d, d);
        const float cosL = (3.f - eps) / std::sqrt(d2);
        EXPECT_NEAR(s.pdf, d2 / (cosL * 4.f), 1e-4f * s.pdf);
        EXPECT_TRUE(s.front);
        EXPECT_NEAR(s.toLight.y, 3.f - eps - eps, 1e-6f);
    }
    light->release();
}

TEST(MeshLightSample, BackOfTheFaceAndZeroArea)
{
    MeshLight* light = ceilingLight(4.f);
    SeededGenerator gen(2);
    // From above, the face shows its back: the pdf is still reported.
    ShaderInputs above = floorPoint(5.f);
    const MeshLightPoint back = sampleMeshLightPoint(*light, above, 1e-3f, 0.f, &gen);
    EXPECT_FALSE(back.front);
    EXPECT_GT(back.pdf, 0.f);
    EXPECT_NEAR(back.q.y, 3.f + 1e-3f, 1e-6f);
    light->release();

    MeshLight* flat = ceilingLight(0.f);
    EXPECT_EQ(sampleMeshLightPoint(*flat, floorPoint(0.f), 1e-3f, 0.f, &gen).pdf, 0.f);
    flat->release();
}

TEST(MeshLightSample, MotionOverTheShutter)
{
    MeshLight* light = ceilingLight(4.f);
    light->setLinearMotion(make_float4(10.f, 0.f, 0.f, 0.f));
    // The face's centre, moved for half of a shutter interval of 2.
    ScriptedGenerator gen({0.5f, 0.5f, 0.5f});
    const MeshLightPoint s = sampleMeshLightPoint(*light, floorPoint(0.f), 1e-3f, 2.f, &gen);
    EXPECT_EQ(gen.draws(), 3u);
    EXPECT_NEAR(s.q.x, 10.f, 1e-5f);
    EXPECT_NEAR(s.q.z, 0.f, 1e-5f);
    EXPECT_NEAR(s.q.y, 3.f - 1e-3f, 1e-5f);
    light->release();
}

namespace
{
// The emitter's local unit quad in its xz plane; its normal cross(v1 - v0, v2 - v0) points along -y.
const float4 kLocalQuad[4] = {make_float4(0.f, 0.f, 0.f, 0.f), make_float4(1.f, 0.f, 0.f, 0.f),
                              make_float4(1.f, 0.f, 1.f, 0.f), make_float4(0.f, 0.f, 1.f, 0.f)};

// The light of the quad placed by node as the world compile fills it: corners at time 0 and the
// node's transform and motion.
void fillMovingLight(MeshLight* light, const TransformNode& node)
{
    float4 c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = node.transformPoint(kLocalQuad[k]);
    const float4 g = cross3(c[1] - c[0], c[2] - c[0]);
    const float area = 0.5f * length3(g) + 0.5f * length3(cross3(c[2] - c[0], c[3] - c[0]));
    light->setFace(MeshLight::FACE_QUAD, c[0], c[1], c[2], c[3], normalize3(g), area);
    light->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    light->setTranslation(node.getTranslation());
    light->setRotation(node.getRotation());
    light->setScale(node.getScale());
    light->setLinearMotion(node.getLinearMotion());
    light->setAngularMotion(node.getAngularMotion());
    light->setScaleMotion(node.getScaleMotion());
}
}  // namespace

// A light sample for a ray of some time lies on the face that the ray-tracing instance places at
// that time (exposure 2: ray times 0..1 span two units of motion), for a quad away from the
// origin that moves, turns about a tilted axis, or both; scale motion, which the instances do
// not follow, is not followed either.
TEST(MeshLightSample, SamplesAtTheRayTimeLieOnTheInstancedFace)
{
    struct Case
    {
        const char* name;
        float4 linear, angular, scaleMotion;
    };
    const Case cases[] = {
        {"translation", make_float4(0.5f, 0.2f, -0.25f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f),
         make_float4(0.f, 0.f, 0.f, 0.f)},
        {"rotation", make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.2f, 1.f, 0.1f, 0.8f),
         make_float4(0.f, 0.f, 0.f, 0.f)},
        {"both, with scale motion", make_float4(0.5f, 0.f, -0.25f, 0.f), make_float4(0.2f, 1.f, 0.1f, 0.8f),
         make_float4(0.3f, 0.1f, 0.2f, 0.f)},
    };
    const float exposure = 2.f;
    const u32 quadIdx[4] = {0, 1, 2, 3};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TransformNode node(0, "emitter", 0);
        node.setTranslation(make_float4(4.f, 3.f, -2.f, 0.f));
        node.setRotation(qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f));
        node.setScale(make_float4(2.f, 1.f, 1.5f, 1.f));
        node.setLinearMotion(c.linear);
        node.setAngularMotion(c.angular);
        node.setScaleMotion(c.scaleMotion);
        MeshLight* light = new MeshLight();
        fillMovingLight(light, node);

        RtEmbree alg(false);
        alg.beginSceneBuild(1);
        RTCScene sub = alg.buildQuadMeshScene(0, kLocalQuad, 4, quadIdx, 1);
        alg.m_shapeIdx[0] = alg.createInstance(sub, node, exposure, ~0u);
        alg.endSceneBuild();

        // Ray times at which the instance's turn steps land exactly (1.6 radians in steps of 0.2).
        const float times[] = {0.f, 0.25f, 0.5f, 1.f};
        const float4 below[] = {make_float4(5.f, 0.f, -1.f, 0.f), make_float4(6.5f, 1.f, -1.5f, 0.f)};
        const float pairs[][2] = {{0.5f, 0.5f}, {0.1f, 0.8f}, {0.9f, 0.2f}};
        for (float time : times)
            for (const float4& p : below)
                for (const auto& pr : pairs)
                {
                    SCOPED_TRACE("time " + std::to_string(time));
                    ScriptedGenerator gen({pr[0], pr[1]});
                    const LightSampleResult r = sampleLightAtRayTime(*light, make_float4(0.f, 1.f, 0.f, 0.f), p,
                                                                     time, exposure, 0.f, &gen);
                    const float dist = length3(r.m_toLight);
                    ASSERT_GT(dist, 0.f);
                    EXPECT_GT(r.m_pdf, 0.f);
                    EXPECT_GT(r.m_le.x, 0.f) << "the face's emitting side looks at the point";
                    const float4 dir = r.m_toLight / dist;
                    Ray ray = makeRay(make_float3(p.x, p.y, p.z), make_float3(dir.x, dir.y, dir.z), 0.f,
                                      2.f * dist, time);
                    alg.intersect(ray);
                    ASSERT_TRUE(hasHit(ray)) << "no face towards the sample at the ray's time";
                    EXPECT_NEAR(ray.tfar, dist, 1e-3f * dist) << "the sample is off the face the ray finds";
                }
        light->release();
    }
}

// Lights that do not move, and other kinds of light, sample exactly as before at any time.
TEST(MeshLightSample, StillAndOtherLightsSampleAsTheyStand)
{
    MeshLight* still = ceilingLight(4.f);
    auto* point = new PointLight();
    point->setTranslation(make_float4(1.f, 2.f, 3.f, 0.f));
    point->setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));
    point->setLinearMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    const LightBase* lights[2] = {still, point};
    const float4 n = make_float4(0.f, 1.f, 0.f, 0.f), p = make_float4(0.2f, 0.f, 0.1f, 0.f);
    for (const LightBase* l : lights)
    {
        ScriptedGenerator a({0.3f, 0.7f}), b({0.3f, 0.7f});
        const LightSampleResult r = sampleLightAtRayTime(*l, n, p, 0.6f, 1.f, 1e-3f, &a);
        float4 toLight;
        float pdf = -1.f;
        const float4 le = l->sample(n, p, &toLight, &pdf, 1e-3f, &b);
        EXPECT_EQ(std::memcmp(&r.m_toLight, &toLight, sizeof(float4)), 0);
        EXPECT_EQ(std::memcmp(&r.m_le, &le, sizeof(float4)), 0);
        EXPECT_EQ(r.m_pdf, pdf);
        EXPECT_EQ(a.draws(), b.draws());
    }
    still->release();
    point->release();
}
