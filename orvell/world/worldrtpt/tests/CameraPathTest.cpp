// The camera ray of a pixel: stage 0, flips, sub-pixel offsets, fisheye pixels without a sample,
// and the ray time within the ray-tracing library's range.
#include <orvell/world/worldrtpt/CameraPath.h>

#include <orvell/scene/Camera.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include "PtTestUtil.h"

#include <gtest/gtest.h>

using namespace Orvell;
using namespace pttest;

namespace
{
Camera* frontCamera()
{
    Camera* c = new Camera();
    c->setTranslation(make_float4(0.f, 0.f, 0.f, 0.f));
    c->setLookAtPoint(make_float4(0.f, 0.f, -5.f, 0.f));
    c->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    return c;
}
}  // namespace

TEST(CameraPath, StageZeroAddsTheFirstNumber)
{
    Camera* cam = frontCamera();
    Option option;
    option.m_stage = 0;
    ScriptedGenerator gen({0.375f, 0.9f});
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    CameraPath path;
    EXPECT_FALSE(makeCameraPath(*cam, 0.f, make_int2(4, 4), 1, 1, 0, option, nullptr, &gen, nullptr, pixel, &path));
    EXPECT_EQ(pixel.x, 0.375f);
    EXPECT_EQ(pixel.w, 1.f);
    cam->release();
}

TEST(CameraPath, FlipsAndOffsets)
{
    Camera* cam = frontCamera();
    Option option;
    option.m_stage = 0xffff;
    option.m_aa = 1;
    option.m_xFlip = 1;
    option.m_yFlip = 1;
    ScriptedGenerator gen({0.75f, 0.25f, 0.5f});  // offset (x from the second draw): (-0.25, 0.25); time 0.5
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    CameraPath path;
    ASSERT_TRUE(makeCameraPath(*cam, 0.f, make_int2(8, 6), 1, 2, 0, option, nullptr, &gen, nullptr, pixel, &path));
    EXPECT_FLOAT_EQ(path.px, 6.f - 0.25f);
    EXPECT_FLOAT_EQ(path.py, 3.f + 0.25f);
    EXPECT_EQ(path.ray.mask, kMaskCamera);
    EXPECT_EQ(path.ray.time, 0.f);
    EXPECT_EQ(pixel.x, 0.f);

    // A stratified sampler wins over the random offset.
    option.m_aaCellSize = 2;
    ScriptedGenerator gen2({0.75f, 0.25f, 0.5f});
    ASSERT_TRUE(makeCameraPath(*cam, 0.f, make_int2(8, 6), 1, 2, 3, option, nullptr, &gen2,
                               [](int pass, int cells) {
                                   EXPECT_EQ(pass, 3);
                                   EXPECT_EQ(cells, 2);
                                   return make_float2(0.5f, 0.5f);
                               },
                               pixel, &path));
    EXPECT_FLOAT_EQ(path.px, 6.f);
    EXPECT_FLOAT_EQ(path.py, 3.f);

    // The reconstruction filter's offset comes last and wins.
    ScriptedGenerator gen3({0.75f, 0.25f, 0.1f, 0.2f, 0.5f});
    ASSERT_TRUE(makeCameraPath(*cam, 0.f, make_int2(8, 6), 1, 2, 3, option,
                               [](float u0, float u1) { return make_float2(u0 * 2.f, -u1); }, &gen3,
                               [](int, int) { return make_float2(0.5f, 0.5f); }, pixel, &path));
    EXPECT_FLOAT_EQ(path.px, 6.f + 0.2f * 2.f);
    EXPECT_FLOAT_EQ(path.py, 3.f - 0.1f);
    cam->release();
}

// One number gives the ray its time: the camera starts the ray where its motion has taken it at
// that time, and the scene is met at the same time (the ray time over the exposure the shapes'
// motion spans, kept in range).
TEST(CameraPath, RayTimeStaysInRange)
{
    Camera* cam = frontCamera();
    cam->setShutterInterval(2.f);
    Camera* moving = frontCamera();
    moving->setShutterInterval(2.f);
    moving->setLinearMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    Option option;
    option.m_stage = 0xffff;
    option.m_aa = 0;
    for (float u : {0.1f, 0.9f})
    {
        ScriptedGenerator gen({u, 0.5f}), again({u, 0.5f});
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        CameraPath path, still;
        ASSERT_TRUE(
            makeCameraPath(*moving, 1.f, make_int2(4, 4), 0, 0, 0, option, nullptr, &gen, nullptr, pixel, &path));
        ASSERT_TRUE(makeCameraPath(*cam, 1.f, make_int2(4, 4), 0, 0, 0, option, nullptr, &again, nullptr, pixel, &still));
        EXPECT_FLOAT_EQ(path.shadingTime, u * 2.f);
        EXPECT_FLOAT_EQ(path.ray.time, u < 0.5f ? 0.2f : 1.f);
        EXPECT_NEAR(path.ray.org.x - still.ray.org.x, path.shadingTime, 1e-5f) << u;
        EXPECT_EQ(path.ray.dir.x, still.ray.dir.x) << u;
    }
    moving->release();
    cam->release();
}

// The frame worked out once for a still camera gives every pixel the ray it would get without it; a
// camera with a shutter interval ignores it (here a frame for another image size).
TEST(CameraPath, StillFrameGivesTheSameRays)
{
    Camera* cam = frontCamera();
    Option option;
    option.m_stage = 0xffff;
    option.m_aa = 1;
    const int2 size = make_int2(8, 6);
    const CameraFrame still = cameraFrame(*cam, 0.f, size);
    const CameraFrame wrong = cameraFrame(*cam, 0.f, make_int2(3, 2));
    for (float shutter : {0.f, 1.f})
    {
        cam->setShutterInterval(shutter);
        for (int x : {0, 3, 7})
        {
            float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
            CameraPath plain, cached;
            ScriptedGenerator g1({0.3f, 0.7f, 0.2f, 0.6f}), g2({0.3f, 0.7f, 0.2f, 0.6f});
            ASSERT_TRUE(makeCameraPath(*cam, 1.f, size, x, 2, 0, option, nullptr, &g1, nullptr, pixel, &plain));
            ASSERT_TRUE(makeCameraPath(*cam, 1.f, size, x, 2, 0, option, nullptr, &g2, nullptr, pixel, &cached,
                                       shutter == 0.f ? &still : &wrong));
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ((&plain.ray.org.x)[k], (&cached.ray.org.x)[k]) << shutter << " " << x;
                EXPECT_EQ((&plain.ray.dir.x)[k], (&cached.ray.dir.x)[k]) << shutter << " " << x;
            }
            EXPECT_EQ(plain.ray.time, cached.ray.time);
            EXPECT_EQ(plain.shadingTime, cached.shadingTime);
        }
    }
    cam->release();
}

// The camera's time (with a shutter interval) is the first number and the ray's; the number after
// the offset pair is passed over with or without a shutter: the path's numbers after the camera
// ray are those the generator gives after the offset pair and one number.
TEST(CameraPath, CameraRayTakesItsNumbersWithOrWithoutAShutter)
{
    Camera* cam = frontCamera();
    Option option;
    option.m_stage = 0xffff;
    option.m_aa = 1;
    for (float shutter : {0.f, 1.f})
    {
        cam->setShutterInterval(shutter);
        RandomNumberCmj gen(u64(0x5A5Au) << 32, 8), expected(u64(0x5A5Au) << 32, 8);
        float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
        CameraPath path;
        ASSERT_TRUE(makeCameraPath(*cam, 1.f, make_int2(8, 6), 3, 2, 0, option, nullptr, &gen, nullptr, pixel, &path));
        const float time = shutter != 0.f ? expected.getFloat() : 0.f;
        expected.getFloat2();
        expected.getFloat();
        EXPECT_EQ(gen.getState(), expected.getState()) << shutter;
        EXPECT_EQ(gen.getFloat(), expected.getFloat()) << shutter;
        EXPECT_EQ(path.shadingTime, time * shutter);
    }
    cam->release();
}

TEST(CameraPath, FisheyeCornerGetsNoPath)
{
    Camera* cam = frontCamera();
    cam->setType(6);
    Option option;
    option.m_stage = 0xffff;
    option.m_aa = 0;
    option.m_yFlip = 0;
    ScriptedGenerator gen({0.5f});
    float4 pixel = make_float4(0.f, 0.f, 0.f, 0.f);
    CameraPath path;
    EXPECT_FALSE(makeCameraPath(*cam, 0.f, make_int2(8, 8), 0, 0, 0, option, nullptr, &gen, nullptr, pixel, &path));
    EXPECT_TRUE(makeCameraPath(*cam, 0.f, make_int2(8, 8), 4, 4, 0, option, nullptr, &gen, nullptr, pixel, &path));
    cam->release();
}
