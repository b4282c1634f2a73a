// A textured plane rendered through the CPU world gives the same picture, bit for bit, whether its
// texture (in-memory or block-compressed) is resident or read through the texture system's
// out-of-core cache.
#include <orvell/light/AnalyticLights.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/ooc/FileCache.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvell/world/worldrt/tests/WorldTestScene.h>

#include "OocTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
// Renders size x size pixels of the scene with the given passes into out (the raw sums).
void renderScene(Scene* scene, Camera* camera, int size, int passes, std::vector<float4>& out)
{
    RenderContextSettings settings;
    Array<WorldBase*> worlds;
    // Each call builds its own factory and world and releases them at the end, so no sums carry
    // over from an earlier render and two calls on the same scene can be compared.
    auto* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    // A failed ASSERT leaves only this function, not the test that called it; out then keeps the
    // size it came with.
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    const int2 frame = make_int2(size, size);
    const int2 range = make_int2(0, size);
    Option option;
    option.m_maxRecursion = 2;
    option.m_iterations = passes;
    EXPECT_EQ(world->prepare(range, range, frame, &option), 0);
    EXPECT_EQ(world->renderToRenderBuffer(range, range, frame, &option, false), 0);
    out.resize(size_t(size) * size_t(size));
    // The sums are copied because the buffer is reached through the world, which is released just
    // below.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = world->getRenderBuffer()[i];
    for (u64 i = 0; i < worlds.getSize(); ++i)
        worlds[i]->release();
    factory->release();
}
}  // namespace

// A textured plane of the given texel format, rendered resident and through the cache.
static void renderPlaneWithAndWithoutCache(s32 format)
{
    ooctest::ScratchDir dir;
    ThreadPool* pool = new ThreadPool(2, 0);
    Scene* scene = new Scene();
    scene->setThreadPool(pool);
    auto* materials = new GraphMaterialSystem();
    scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
    auto* textures = new DefaultTextureSystem();
    scene->setTextureSystem(textures);
    auto* camera = new Camera();
    scene->setCamera(camera);

    // A 16 x 16 pattern with a mip chain, bilinear and repeating.
    std::vector<unsigned char> px(16 * 16 * 4);
    // A row is 64 bytes, so k >> 6 is the texel row. Byte 1 becomes 53; byte 64, the first of row
    // 1, becomes 3392 + 17 = 3409, of which the low eight bits, 81, are kept.
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = static_cast<unsigned char>((k * 53u + (k >> 6) * 17u) & 0xFF);
    int status = 0;
    TextureBase* texture = createTextureFromU8(format, px.data(), make_int2(16, 16), 4, &status);
    ASSERT_EQ(status, 0);
    // Without this check a texture created in some other format would pass and leave the requested
    // format untested.
    ASSERT_EQ(texture->getType(), format);
    texture->setMipmap(true);
    // Compiled as the device upload would (the block-compressed texture holds raw pixels before).
    ASSERT_EQ(texture->compile(), 0);
    textures->addTexture(texture);
    // The test gives up its own reference here; the later uses of texture rely on the texture
    // system still holding one.
    texture->release();

    gm::ShaderNodeBase* image = createShaderNode(NODE_IMAGE_TEXTURE);
    image->setResource(texture);
    materials->addNode(image);
    gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    diffuse->setInput(0, image);
    materials->addNode(diffuse);
    auto* material = new gm::GraphMaterialDesc();
    material->setName("painted");
    material->m_surfaceShader = diffuse;
    materials->addMaterial(material);

    PolygonMesh* plane = worldtest::makeUvSquare(1.f, material);
    scene->attach(plane);
    auto* light = new PointLight();
    light->setTranslation(make_float4(0.3f, -0.2f, 2.f, 0.f));
    light->setIntensity(make_float4(6.f, 6.f, 6.f, 0.f));
    scene->attach(light);
    camera->setTranslation(make_float4(0.01f, 0.02f, 4.f, 0.f));
    camera->setLookAtPoint(make_float4(0.01f, 0.02f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(30.f);

    std::vector<float4> resident, again, cached;
    renderScene(scene, camera, 24, 2, resident);
    // The control run: unless two resident renders agree bit for bit, a difference in the cached
    // render could not be put down to the cache.
    renderScene(scene, camera, 24, 2, again);
    ASSERT_EQ(std::memcmp(resident.data(), again.data(), resident.size() * sizeof(float4)), 0)
        << "the render itself is not repeatable";
    // The texture shows: the plane is not one colour.
    int differing = 0;
    // Only x is compared, against pixel 288 of the 576, which is the first pixel of row 12. More
    // than 100 pixels have to differ from it.
    for (const float4& v : resident)
        differing += (v.x != resident[resident.size() / 2].x) ? 1 : 0;
    EXPECT_GT(differing, 100);

    // From here on the same texture object is served by the cache; the scene, camera and material
    // stay as they were.
    textures->setOocCache(true, dir.sub("ooc").c_str());
    ASSERT_EQ(texture->getFileCache(), textures->getFileCache());
    // The texture must have given up its own texels, or the next render could read them and match
    // without using the cache at all.
    ASSERT_TRUE(texture->isEmpty());
    renderScene(scene, camera, 24, 2, cached);
    ASSERT_EQ(cached.size(), resident.size());
    // Comparing bytes is stricter than comparing floats: 0 and -0 count as different. Going pixel
    // by pixel lets a failure name the first wrong one.
    for (size_t i = 0; i < resident.size(); ++i)
        ASSERT_EQ(std::memcmp(&cached[i], &resident[i], sizeof(float4)), 0) << "pixel " << i;

    // The cache is switched off while its directory still exists; dir was declared first, so its
    // destructor removes the folder only after everything here is released.
    textures->setOocCache(false, "");
    scene->setMaterialSystem(nullptr);
    scene->setTextureSystem(nullptr);
    scene->release();
    camera->release();
    plane->release();
    light->release();
    materials->release();
    textures->release();
    pool->release();
}

TEST(OocRender, TexturedPlaneIsBitIdenticalWithTheCacheOnAndOff)
{
    renderPlaneWithAndWithoutCache(TextureBase::TYPE_RGBA8);
}

TEST(OocRender, BlockCompressedTexturedPlaneIsBitIdenticalWithTheCacheOnAndOff)
{
    // The block encoding may lose detail without harm to the test, because the reference picture
    // is rendered from the same compiled texture.
    renderPlaneWithAndWithoutCache(TextureBase::TYPE_RGBA8_BC);
}
