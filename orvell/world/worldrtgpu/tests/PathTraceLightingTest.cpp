// The GPU path tracer's full bounce loop with its shading, implicit-connection and sampling stages:
// a camera facing an emitter sees exactly its radiance, a diffuse floor ended by its depth limit
// stays black under the sky while the sky itself shows, a uniform environment without geometry
// shows its radiance, and the light sampler follows the render options and the light edits.
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>

#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <orvell/ClKernels/host/LightSampleKernel.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/Ibl.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>
#include <orvell/world/worldrtgpu/tests/GpuTestScene.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
constexpr int kSize = 8;

// A camera at (0, 0, 1) looking down at a large quad in the plane z = 0 with the material
// (narrow view: every pixel sees the quad), or, tilted, half at the sky above the horizon.
struct LitScene : pstest::GpuTestScene
{
    LitScene(gm::GraphMaterialDesc* (*material)(GraphMaterialSystem*, const char*, float), float value, bool tilted)
    {
        std::memcpy(m_savedOptions, baseCompileOptions, sizeof(m_savedOptions));
        camera = new Camera();
        camera->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
        camera->setLookAtPoint(tilted ? make_float4(0.f, 1.f, 1.f, 0.f) : make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(tilted ? make_float4(0.f, 0.f, 1.f, 0.f) : make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(tilted ? 60.f : 10.f);
        scene->setCamera(camera);
        hold(worldtest::makeQuad(-200.f, -200.f, 200.f, 200.f, 0.f, material(materials, "surface", value)), true);
    }
    ~LitScene()
    {
        camera->release();
        std::memcpy(baseCompileOptions, m_savedOptions, sizeof(m_savedOptions));
    }
    // One sample per pixel of the whole frame through the GPU world factory's world; the render
    // buffer (sum, weight) per pixel.
    std::vector<float4> render(Option option)
    {
        option.m_stage = 65535;
        option.m_iterations = 1;
        option.m_aa = 0;
        option.m_tileSize = 16;
        Array<WorldBase*> created;
        auto* f = new WorldRTGpuFactory(cmxtest::clDevice());
        EXPECT_EQ(f->create(scene, created, &settings), 0);
        auto* w = static_cast<WorldRTGpu*>(created[0]);
        w->setCamera(camera);
        const int2 range = make_int2(0, kSize);
        std::vector<float4> out(u64(kSize) * kSize, make_float4(-1.f, -1.f, -1.f, -1.f));
        if (w->prepare(range, range, make_int2(kSize, kSize), &option) == 0 &&
            w->renderToRenderBuffer(range, range, make_int2(kSize, kSize), &option, false) == 0)
            w->readRenderBuffer(out.data(), int(out.size()));
        else
            ADD_FAILURE() << "GPU render failed";
        lastSamplerType = -1;
        if (auto* tracer = dynamic_cast<RtGpuPathTrace*>(w->getAlgorithm()))
            lastSamplerType = tracer->getLightSampler()->m_lightSamplerType;
        for (u64 i = 0; i < created.getSize(); ++i)
            created[i]->release();
        f->release();
        return out;
    }

    Camera* camera;
    int lastSamplerType = -1;
    char m_savedOptions[COMPILE_OPTIONS_SIZE];
};
}  // namespace

// Seen from the camera an emitter is not weighed against light sampling: every pixel holds its
// radiance exactly, whatever the light sampler.
TEST(GpuPathTraceLighting, CameraFacingAnEmitterSeesItsRadiance)
{
    LitScene s(&worldtest::addEmitter, 2.5f, false);
    for (int sampler : {0, 1, 2, 3})
    {
        SCOPED_TRACE("sampler " + std::to_string(sampler));
        Option option;
        option.m_lightSampler = sampler;
        option.m_maxRecursion = 3;
        const std::vector<float4> image = s.render(option);
        EXPECT_EQ(s.lastSamplerType, sampler);
        for (u64 i = 0; i < image.size(); ++i)
        {
            ASSERT_EQ(image[i].w, 1.f) << i;
            ASSERT_EQ(image[i].x, 2.5f) << i;
            ASSERT_EQ(image[i].y, 2.5f) << i;
            ASSERT_EQ(image[i].z, 2.5f) << i;
        }
    }
}

// A grey floor under a sky with the diffuse depth limit 0: the camera rays that hit the floor end
// there (no environment behind them), those above the horizon see the sky's radiance; with the
// limit lifted, the floor is lit by the sky through the continuing paths.
TEST(GpuPathTraceLighting, DepthLimitEndsPathsWithoutEnvironment)
{
    LitScene s(&worldtest::addLambert, 0.5f, true);
    s.sky(-1);
    Option option;
    option.m_maxDepthDiffuse = 0;
    option.m_maxRecursion = 3;
    const std::vector<float4> limited = s.render(option);
    option.m_maxDepthDiffuse = 65535;
    const std::vector<float4> free = s.render(option);
    int floor = 0;
    int sky = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const u64 i = u64(y) * kSize + u64(x);
            ASSERT_EQ(limited[i].w, 1.f) << i;
            if (limited[i].y == 0.f)
            {
                ++floor;
                EXPECT_GT(free[i].y, 0.f) << "the floor under the sky, pixel " << i;
            }
            else
            {
                ++sky;
                // The sky looks the same with or without the limit.
                EXPECT_NEAR(free[i].y, limited[i].y, 1e-5f * limited[i].y) << i;
            }
        }
    EXPECT_GT(floor, 8);
    EXPECT_GT(sky, 8);
}

// A light compile of the world reaches the path tracer's sampler: its tables are dropped and the
// next render builds them from the edited lights.
TEST(GpuPathTraceLighting, LightCompileDropsTheSamplerTables)
{
    LitScene s(&worldtest::addEmitter, 1.f, false);
    auto* lamp = s.hold(new PointLight(), true);
    lamp->setTranslation(make_float4(0.f, 0.f, 0.5f, 0.f));
    Array<WorldBase*> created;
    auto* f = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(f->create(s.scene, created, &s.settings), 0);
    auto* w = static_cast<WorldRTGpu*>(created[0]);
    w->setCamera(s.camera);
    auto* tracer = dynamic_cast<RtGpuPathTrace*>(w->getAlgorithm());
    ASSERT_NE(tracer, nullptr);
    Option option;
    option.m_stage = 65535;
    option.m_iterations = 1;
    option.m_tileSize = 16;
    option.m_lightSampler = 1;
    const int2 range = make_int2(0, kSize);
    auto renderOnce = [&] {
        ASSERT_EQ(w->prepare(range, range, make_int2(kSize, kSize), &option), 0);
        ASSERT_EQ(w->renderToRenderBuffer(range, range, make_int2(kSize, kSize), &option, false), 0);
    };
    renderOnce();
    auto* power = dynamic_cast<PowerLightSampler*>(tracer->getLightSampler());
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->m_cdf, nullptr);
    lamp->setIntensity(make_float4(4.f, 4.f, 4.f, 0.f));
    ASSERT_EQ(f->update(int(GPU_CHANGE_LIGHTS), s.scene, created, &s.settings), 0);
    EXPECT_EQ(power->m_cdf, nullptr);
    renderOnce();
    EXPECT_NE(power->m_cdf, nullptr);
    for (u64 i = 0; i < created.getSize(); ++i)
        created[i]->release();
    f->release();
}

// A uniform environment and no geometry: every pixel shows the environment's radiance.
TEST(GpuPathTraceLighting, UniformEnvironmentWithoutGeometry)
{
    pstest::GpuTestScene t;
    Camera* camera = t.hold(new Camera(), false);
    camera->setFov(60.f);
    t.scene->setCamera(camera);
    // A constant image of radiance (0.5, 0.25, 2) scaled by 1.5.
    auto* textures = new DefaultTextureSystem();
    t.scene->setTextureSystem(textures);
    textures->release();
    std::vector<float4> texels(32, make_float4(0.5f, 0.25f, 2.f, 1.f));
    auto* texture = new TextureRgba32f();
    ASSERT_EQ(texture->setTexels(texels.data(), make_int2(8, 4)), 0);
    textures->addTexture(texture);
    texture->release();
    auto* env = t.hold(new Ibl(), false);
    env->setTexture(texture);
    env->setIntensity(make_float4(1.5f, 1.5f, 1.5f, 0.f));
    env->setUseIS(false);
    env->preprocess(nullptr);
    t.scene->setEnvironmentLight(env, -1);
    Array<WorldBase*> created;
    auto* f = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(f->create(t.scene, created, &t.settings), 0);
    auto* w = static_cast<WorldRTGpu*>(created[0]);
    w->setCamera(camera);
    Option option;
    option.m_stage = 65535;
    option.m_iterations = 1;
    option.m_tileSize = 16;
    const int2 range = make_int2(0, kSize);
    std::vector<float4> image(u64(kSize) * kSize);
    ASSERT_EQ(w->prepare(range, range, make_int2(kSize, kSize), &option), 0);
    ASSERT_EQ(w->renderToRenderBuffer(range, range, make_int2(kSize, kSize), &option, false), 0);
    w->readRenderBuffer(image.data(), int(image.size()));
    for (u64 i = 0; i < image.size(); ++i)
    {
        EXPECT_EQ(image[i].w, 1.f) << i;
        EXPECT_NEAR(image[i].x, 0.75f, 1e-5f) << i;
        EXPECT_NEAR(image[i].y, 0.375f, 1e-5f) << i;
        EXPECT_NEAR(image[i].z, 3.f, 1e-5f) << i;
    }
    for (u64 i = 0; i < created.getSize(); ++i)
        created[i]->release();
    f->release();
    t.scene->setCamera(nullptr);
    t.scene->setTextureSystem(nullptr);
}
