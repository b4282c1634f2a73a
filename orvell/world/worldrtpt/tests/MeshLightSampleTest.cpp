// Points sampled on a mesh light: on the face, pushed towards the shading point, with the
// solid-angle pdf; a face seen from behind still reports its pdf; a face of zero area gives 0.
#include <orvell/world/worldrtpt/MeshLightSample.h>

#include <orvell/light/MeshLight.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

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
