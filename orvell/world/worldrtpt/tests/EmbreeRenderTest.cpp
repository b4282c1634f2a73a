// Tiny scenes rendered through the CPU world with the host material code, checked against their
// analytic values.
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/Ibl.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/io/meshio/obj/ObjIoFunc.h>
#include <orvell/imagefilter/ImageFilter.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvell/world/worldrt/tests/AnalyticScenes.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace Orvell;
using analytic::gridSlab;
using analytic::makePlane;
using analytic::squareIrradiance;
using worldtest::kMaterialOps;

namespace
{

struct RenderFixture : ::testing::Test, analytic::SceneBuilder
{
    ~RenderFixture() override
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        if (factory != nullptr)
            factory->release();
    }

    void dropWorlds()
    {
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        worlds.resize(0);
        factory->release();
        factory = nullptr;
    }

    // Renders size x size pixels with the given passes; the mean colour per pixel.
    void render(int size, int passes, Option option, Array<float4>& out,
                DirectLightStrategy strategy = DIRECT_LIGHT_MIS)
    {
        factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
        EXPECT_EQ(factory->create(scene, worlds, &settings), 0);
        WorldRT* world = static_cast<WorldRT*>(worlds[0]);
        world->setCamera(camera);
        static_cast<RtEmbreePathTracer*>(world->getAlgorithm())->m_directStrategy = strategy;
        const int2 frame = make_int2(size, size);
        const int2 range = make_int2(0, size);
        option.m_iterations = passes;
        EXPECT_EQ(world->prepare(range, range, frame, &option), 0);
        EXPECT_EQ(world->renderToRenderBuffer(range, range, frame, &option, false), 0);
        out.resize(u64(size) * u64(size));
        for (u64 i = 0; i < out.getSize(); ++i)
        {
            const float4 v = world->getRenderBuffer()[i];
            const float n = v.w > 0.f ? v.w : 1.f;
            out[i] = make_float4(v.x / n, v.y / n, v.z / n, v.w);
        }
    }

    // The mean red value and its standard error (the pixels taken as independent estimates of
    // nearly one value) with light sampling alone, BSDF sampling alone and their balance, in that
    // order, each over the given passes of a 4 x 4 image.
    struct StrategyMeans
    {
        double mean[3];
        double err[3];
    };
    StrategyMeans strategyMeans(int maxRecursion, const int passes[3])
    {
        const DirectLightStrategy strategies[3] = {DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY,
                                                   DIRECT_LIGHT_MIS};
        StrategyMeans m{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
        for (int s = 0; s < 3; ++s)
        {
            Option option;
            option.m_maxRecursion = maxRecursion;
            Array<float4> image;
            render(4, passes[s], option, image, strategies[s]);
            double sq = 0.0;
            for (u64 i = 0; i < image.getSize(); ++i)
            {
                EXPECT_TRUE(std::isfinite(image[i].x)) << s << " pixel " << i;
                m.mean[s] += image[i].x / double(image.getSize());
                sq += double(image[i].x) * image[i].x / double(image.getSize());
            }
            m.err[s] = std::sqrt(std::fmax(sq - m.mean[s] * m.mean[s], 0.0) / double(image.getSize()));
            dropWorlds();
        }
        return m;
    }
    // Light-only and MIS agree with BSDF-only within four standard errors and a share of the mean.
    static void expectStrategiesAgree(const StrategyMeans& m, double share)
    {
        const double bound = 4.0 * std::sqrt(m.err[0] * m.err[0] + m.err[1] * m.err[1]) + share * m.mean[1];
        EXPECT_NEAR(m.mean[0], m.mean[1], bound) << "light-only " << m.mean[0] << " BSDF-only " << m.mean[1];
        const double misBound = 4.0 * std::sqrt(m.err[2] * m.err[2] + m.err[1] * m.err[1]) + share * m.mean[1];
        EXPECT_NEAR(m.mean[2], m.mean[1], misBound) << "MIS " << m.mean[2] << " BSDF-only " << m.mean[1];
    }

    // The mean red value of an 8 x 8 image of the scene inside a uniform environment (sampled by
    // its image or about the normal), seen from above, with deep paths.
    double meanInEnvironment(bool importance, int passes);

    WorldRTEmbreeFactory* factory = nullptr;
    Array<WorldBase*> worlds;
    RenderContextSettings settings;
};

bool finite(const float4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The mean red value of a rendered image; every pixel must be finite, and with greenIsZero its
// green value 0 (media and lights of these scenes are grey or red only).
double meanRed(const Array<float4>& image, bool greenIsZero)
{
    double mean = 0.0;
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        EXPECT_TRUE(finite(image[i])) << i;
        if (greenIsZero)
        {
            EXPECT_EQ(image[i].y, 0.f) << i;
        }
        mean += image[i].x / double(image.getSize());
    }
    return mean;
}

double RenderFixture::meanInEnvironment(bool importance, int passes)
{
    Ibl* env = uniformEnvironment(importance);
    lookDown(5.f, 30.f);
    Option option;
    option.m_maxRecursion = 64;
    option.m_maxDepthShadow = 8;
    Array<float4> image;
    render(8, passes, option, image);
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
    return meanRed(image, true);
}
}  // namespace

TEST_F(RenderFixture, LambertianPlaneUnderAPointLight)
{
    const float expected = pointLightPlane();

    Option option;
    option.m_maxRecursion = 4;
    Array<float4> image;
    render(4, 2, option, image);
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        ASSERT_TRUE(finite(image[i])) << i;
        EXPECT_EQ(image[i].w, 2.f) << i;
        EXPECT_NEAR(image[i].x, expected, 0.01f * expected) << i;
        EXPECT_NEAR(image[i].z, expected, 0.01f * expected) << i;
    }
}

// The faces of one mesh shade with their own materials: a plane of two quads meeting at x = 0,
// albedos 0.2 and 0.8, under a point light, seen from straight above through a narrow view. One
// half of the image shows the one albedo, the other half the other (a mesh whose faces were taken
// to share the first face's material shows 0.2 everywhere).
TEST_F(RenderFixture, FacesOfOneMeshShadeWithTheirOwnMaterials)
{
    const float intensity = 8.f, height = 2.f;
    const float3 p[6] = {{-10, -10, 0}, {0, -10, 0}, {10, -10, 0}, {10, 10, 0}, {0, 10, 0}, {-10, 10, 0}};
    const s32 idx[8] = {0, 1, 4, 5, 1, 2, 3, 4};
    const s32 sizes[2] = {4, 4};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 6;
    g.positionIndices = idx;
    g.faceSizes = sizes;
    g.numFaces = 2;
    PolygonMesh* plane = worldtest::makeMesh(g, lambert(0.2f));
    plane->setFaceMaterial(lambert(0.8f), 1);
    ASSERT_TRUE(plane->hasPerFaceMaterials());
    add(plane);
    addPointLight(height, intensity);
    lookDown(5.f, 1.f);

    Option option;
    option.m_maxRecursion = 1;
    Array<float4> image;
    render(4, 2, option, image);
    ASSERT_EQ(image.getSize(), 16u);
    const float dark = 0.2f / float(M_PI) * intensity / (height * height);
    const float bright = 0.8f / float(M_PI) * intensity / (height * height);
    // The halves are columns 0-1 and 2-3, in either order (whichever way the view is turned).
    const float left = image[0].x < 0.5f * (dark + bright) ? dark : bright;
    const float right = left == dark ? bright : dark;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const float4& v = image[u64(y * 4 + x)];
            ASSERT_TRUE(finite(v)) << x << ", " << y;
            const float expected = x < 2 ? left : right;
            EXPECT_NEAR(v.x, expected, 0.01f * expected) << x << ", " << y;
        }
}

// Faces of more than four corners read from an OBJ file cover what their outlines cover: a
// pentagon, a concave hexagon (listed from a corner that does not see all of it) and a quad, of an
// emitting material seen from above, render as the same image as the outlines cut into triangles
// by hand.
TEST_F(RenderFixture, ObjFacesOfManyCornersRenderAsTheirOutlines)
{
    OrvellTest::TempDir dir;
    const std::string positions = "v -6 -4 0\nv -2 -4 0\nv -1 -1 0\nv -4 1 0\nv -7 -1 0\n"
                                  "v 5 -2 0\nv 2 -2 0\nv 2 1 0\nv 1 1 0\nv 1 -3 0\nv 5 -3 0\n"
                                  "v -5 3 0\nv -2 3 0\nv -2 5 0\nv -5 5 0\n";
    const std::string files[2] = {
        positions + "f 1 2 3 4 5\nf 6 7 8 9 10 11\nf 12 13 14 15\n",
        positions + "f 1 2 3\nf 1 3 4\nf 1 4 5\nf 10 11 6\nf 10 6 7\nf 10 7 8\nf 10 8 9\nf 12 13 14 15\n"};
    gm::GraphMaterialDesc* glow = emitter(1.f, 0.f);
    lookDown(20.f, 45.f);
    Option option;
    option.m_maxRecursion = 1;
    Array<float4> images[2];
    for (int i = 0; i < 2; ++i)
    {
        const std::string path = dir.path() + "/outlines" + std::to_string(i) + ".obj";
        OrvellTest::writeFile(path, files[i]);
        ObjIoFunc reader;
        ASSERT_EQ(reader.read(path.c_str(), nullptr, scene, 0.f, -1), 0);
        ASSERT_EQ(scene->getShapes().size(), 1u);
        PolygonMesh* mesh = dynamic_cast<PolygonMesh*>(*scene->getShapes().begin());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->getNumFaces(), i == 0 ? 3 + 4 + 1 : 8);
        mesh->setMaterial(glow);
        render(32, 4, option, images[i]);
        dropWorlds();
        scene->detach(mesh);
    }
    double lit = 0.0;
    for (u64 k = 0; k < images[0].getSize(); ++k)
    {
        ASSERT_TRUE(finite(images[0][k])) << k;
        EXPECT_NEAR(images[0][k].x, images[1][k].x, 1e-6f) << k;
        lit += images[0][k].x;
    }
    // The outlines cover 34 of the view's square units: a good share of the pixels.
    EXPECT_GT(lit, 0.05 * double(images[0].getSize()));
}

// A shadow ray passes a see-through pane and stops at an opaque one above it: the plane under
// both gets no direct light.
TEST_F(RenderFixture, AnOpaquePaneAboveASeeThroughOneShadowsThePlane)
{
    opaquePaneAboveSeeThroughPane();

    Option option;
    option.m_maxRecursion = 1;
    Array<float4> image;
    render(4, 2, option, image);
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        EXPECT_EQ(image[i].w, 2.f) << i;
        EXPECT_EQ(image[i].x, 0.f) << i;
        EXPECT_EQ(image[i].z, 0.f) << i;
    }
}

// Without see-through surfaces a shadow ray is one occlusion query: an opaque board between the
// plane and the light leaves the plane black, and without the board the plane is lit as it is
// under the see-through pane.
struct OpaqueSceneFixture : RenderFixture
{
    void renderPlane(bool board)
    {
        const float albedo = 0.6f, intensity = 8.f, height = 2.f;
        const float lit = albedo / float(M_PI) * intensity / (height * height);
        add(makePlane(lambert(albedo), 10.f));
        if (board)
        {
            PolygonMesh* pane = makePlane(lambert(albedo), 1.f);
            pane->setTranslation(make_float4(0.f, 0.f, 1.5f, 0.f));
            add(pane);
        }
        addPointLight(height, intensity);
        lookDown(0.5f, 1.f);
        Option option;
        option.m_maxRecursion = 1;
        Array<float4> image;
        render(4, 2, option, image);
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            EXPECT_EQ(image[i].w, 2.f) << i;
            EXPECT_NEAR(image[i].x, board ? 0.f : lit, 0.01f * lit) << i;
        }
    }
};

TEST_F(OpaqueSceneFixture, PlaneUnderAPointLightIsLit) { renderPlane(false); }

TEST_F(OpaqueSceneFixture, OpaqueBoardShadowsThePlane) { renderPlane(true); }

TEST_F(RenderFixture, FirstHitAovsHoldTheirValues)
{
    const float albedo = 0.3f;
    PolygonMesh* plane = makePlane(lambert(albedo), 10.f);
    add(plane);
    addPointLight(2.f, 1.f);
    lookDown(5.f, 20.f);

    const int slots[] = {AOV_DEPTH, AOV_GEOM_NORMAL, AOV_SHADING_NORMAL, AOV_OBJECT_ID, AOV_DIFFUSE_ALBEDO};
    FrameBufferHostF4* buffers[5];
    Option option;
    for (int i = 0; i < 5; ++i)
    {
        buffers[i] = new FrameBufferHostF4();
        buffers[i]->resize(4, 4);
        buffers[i]->clear();
        option.m_aovs[slots[i]] = buffers[i];
    }
    Array<float4> image;
    render(4, 2, option, image);

    // Two passes add up. The plane is perpendicular to the view: every pixel lies 5 deep; normal
    // +z; shape 0.
    const float4 id = idColor(0);
    const struct
    {
        int buffer;
        float4 expected;
    } cases[] = {
        {0, make_float4(5.f, 5.f, 5.f, 1.f)},
        {1, make_float4(0.5f, 0.5f, 1.f, 1.f)},
        {2, make_float4(0.5f, 0.5f, 1.f, 1.f)},
        {3, make_float4(id.x, id.y, id.z, 1.f)},
        {4, make_float4(albedo, albedo, albedo, 1.f)},
    };
    for (const auto& c : cases)
        for (int p = 0; p < 16; ++p)
        {
            const float4 v = buffers[c.buffer]->getPixels()[p] * 0.5f;
            EXPECT_NEAR(v.x, c.expected.x, 1e-4f) << c.buffer << " pixel " << p;
            EXPECT_NEAR(v.y, c.expected.y, 1e-4f) << c.buffer << " pixel " << p;
            EXPECT_NEAR(v.z, c.expected.z, 1e-4f) << c.buffer << " pixel " << p;
            EXPECT_EQ(v.w, c.expected.w) << c.buffer << " pixel " << p;
        }
    for (FrameBufferHostF4* b : buffers)
        b->release();
    for (u64 i = 0; i < image.getSize(); ++i)
        EXPECT_TRUE(finite(image[i])) << i;
}

// The velocity of a moving plane's first hits: the hit point taken back through the plane's
// linear motion, less the hit point, absolute per component; 0 for a plane at rest.
TEST_F(RenderFixture, VelocityAovOfAMovingAndARestingPlane)
{
    PolygonMesh* plane = add(makePlane(lambert(0.5f), 10.f));
    addPointLight(2.f, 1.f);
    lookDown(5.f, 20.f);
    const struct
    {
        float4 motion;
        float4 expected;
    } cases[] = {
        {make_float4(0.5f, 0.f, -0.25f, 0.f), make_float4(0.5f, 0.f, 0.25f, 1.f)},
        {make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 1.f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.motion.x);
        plane->setLinearMotion(c.motion);
        auto* velocity = new FrameBufferHostF4();
        velocity->resize(4, 4);
        velocity->clear();
        Option option;
        option.m_aovs[AOV_VELOCITY] = velocity;
        Array<float4> image;
        render(4, 1, option, image);
        for (int p = 0; p < 16; ++p)
        {
            const float4 v = velocity->getPixels()[p];
            EXPECT_NEAR(v.x, c.expected.x, 1e-5f) << p;
            EXPECT_NEAR(v.y, c.expected.y, 1e-5f) << p;
            EXPECT_NEAR(v.z, c.expected.z, 1e-5f) << p;
            EXPECT_EQ(v.w, c.expected.w) << p;
        }
        velocity->release();
        dropWorlds();
    }
}

// A portal of the environment between the camera and a plane. With a background the camera sees
// through the portal: its first hits are misses in the geometric AOVs too (depth the far distance,
// no object); without one the portal is a surface there (depth 4, the portal's object). Either
// way the portal lets the sky's radiance in, which the image shows.
TEST_F(RenderFixture, PortalSeenThroughIsAMissInTheFirstHitAovs)
{
    Ibl* sky = uniformEnvironment();
    add(makePlane(lambert(0.5f), 10.f));
    PolygonMesh* portal = add(makePlane(lambert(0.5f), 10.f));
    portal->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
    portal->setPortalLight(sky);
    lookDown(5.f, 20.f);
    const float4 portalId = idColor(1);
    const struct
    {
        bool background;
        float depth;
        float4 id;
    } cases[] = {
        {true, camera->getFar(), make_float4(0.f, 0.f, 0.f, 1.f)},
        {false, 4.f, make_float4(portalId.x, portalId.y, portalId.z, 1.f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.background ? "with a background" : "without a background");
        scene->setBackground(c.background ? sky : nullptr);
        FrameBufferHostF4* buffers[2];
        Option option;
        const int slots[2] = {AOV_DEPTH, AOV_OBJECT_ID};
        for (int i = 0; i < 2; ++i)
        {
            buffers[i] = new FrameBufferHostF4();
            buffers[i]->resize(4, 4);
            buffers[i]->clear();
            option.m_aovs[slots[i]] = buffers[i];
        }
        option.m_maxRecursion = 2;
        Array<float4> image;
        render(4, 1, option, image);
        for (int p = 0; p < 16; ++p)
        {
            EXPECT_NEAR(buffers[0]->getPixels()[p].x, c.depth, 1e-3f) << p;
            const float4 id = buffers[1]->getPixels()[p];
            EXPECT_NEAR(id.x, c.id.x, 1e-6f) << p;
            EXPECT_NEAR(id.y, c.id.y, 1e-6f) << p;
            EXPECT_NEAR(id.z, c.id.z, 1e-6f) << p;
            EXPECT_EQ(id.w, c.id.w) << p;
            EXPECT_TRUE(finite(image[u64(p)])) << p;
            EXPECT_GT(image[u64(p)].x, 0.f) << p;
        }
        for (FrameBufferHostF4* b : buffers)
            b->release();
        dropWorlds();
    }
    scene->setBackground(nullptr);
    portal->setPortalLight(nullptr);
    scene->setEnvironmentLight(nullptr, -1);
    sky->release();
}

// A hit whose material the graph material system lists without a compiled entry is refused (code
// 5) instead of adding nothing.
TEST_F(RenderFixture, HitMaterialWithoutACompiledEntryIsRefused)
{
    auto* stray = new gm::GraphMaterialDesc();
    stray->setName("not in the system");
    add(makePlane(stray, 10.f));
    addPointLight(2.f, 1.f);
    lookDown(5.f, 20.f);
    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    const int2 range = make_int2(0, 2);
    Option option;
    EXPECT_EQ(world->prepare(range, range, make_int2(2, 2), &option), 0);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { world->renderToRenderBuffer(range, range, make_int2(2, 2), &option, false); }),
              5);
    stray->release();
}

// Rendering a region of the frame: a full-frame AOV buffer receives the region's pixels in their
// place and nothing elsewhere; a buffer of the region's size receives them relative to the region.
TEST_F(RenderFixture, AovsOfAPartialRegion)
{
    PolygonMesh* plane = makePlane(lambert(0.5f), 10.f);
    add(plane);
    auto* light = new PointLight();
    light->setTranslation(make_float4(0.f, 0.f, 2.f, 0.f));
    add(light);
    lookDown(5.f, 20.f);

    auto* full = new FrameBufferHostF4();
    full->resize(4, 4);
    full->clear();
    auto* tile = new FrameBufferHostF4();
    tile->resize(2, 2);
    tile->clear();
    Option option;
    option.m_aovs[AOV_DEPTH] = full;
    option.m_aovs[AOV_GEOM_NORMAL] = tile;
    option.m_iterations = 1;
    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    const int2 frame = make_int2(4, 4), xRange = make_int2(1, 3), yRange = make_int2(2, 4);
    ASSERT_EQ(world->prepare(xRange, yRange, frame, &option), 0);
    ASSERT_EQ(world->renderToRenderBuffer(xRange, yRange, frame, &option, false), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool inside = x >= 1 && x < 3 && y >= 2 && y < 4;
            const float4 v = full->getPixels()[y * 4 + x];
            EXPECT_NEAR(v.x, inside ? 5.f : 0.f, 1e-4f) << x << "," << y;
            EXPECT_EQ(v.w, inside ? 1.f : 0.f) << x << "," << y;
        }
    for (int i = 0; i < 4; ++i)
    {
        const float4 v = tile->getPixels()[i];
        EXPECT_NEAR(v.z, 1.f, 1e-5f) << i;  // normal +z, halved and shifted
        EXPECT_EQ(v.w, 1.f) << i;
    }
    full->release();
    tile->release();
}

// A furnace: a Lambertian plane under a uniform environment reflects albedo times the
// environment's radiance on every pixel, from the direct light alone and with bounces, whether
// the environment is sampled about the normal or by its image (also before any image exists).
TEST_F(RenderFixture, UniformEnvironmentFurnace)
{
    const float albedo = 0.7f;
    PolygonMesh* plane = makePlane(lambert(albedo), 50.f);
    add(plane);
    lookDown(5.f, 30.f);

    // A constant 8 x 4 image of radiance (0.5, 0.25, 2) scaled by 1.5.
    std::vector<float4> texels(32, make_float4(0.5f, 0.25f, 2.f, 1.f));
    auto* texture = new TextureRgba32f();
    ASSERT_EQ(texture->setTexels(texels.data(), make_int2(8, 4)), 0);
    const struct
    {
        bool image;
        bool useIS;
        float4 radiance;
    } environments[] = {
        {false, false, make_float4(1.f, 0.f, 1.f, 0.f)},  // without an image: (1, 0, 1)
        {false, true, make_float4(1.f, 0.f, 1.f, 0.f)},
        {true, true, make_float4(0.75f, 0.375f, 3.f, 0.f)},
        {true, false, make_float4(0.75f, 0.375f, 3.f, 0.f)},
    };
    for (const auto& e : environments)
    {
        auto* env = new Ibl();
        if (e.image)
        {
            env->setTexture(texture);
            env->setIntensity(make_float4(1.5f, 1.5f, 1.5f, 0.f));
        }
        env->setUseIS(e.useIS);
        env->preprocess(nullptr);
        EXPECT_EQ(env->getSampler() != nullptr, e.image && e.useIS);
        scene->setEnvironmentLight(env, -1);
        for (int maxRecursion : {1, 4})
            for (DirectLightStrategy strategy :
                 {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY})
            {
                // Cosine-weighted directions estimate a constant environment without noise;
                // directions drawn from the image are checked on the mean of many samples.
                const bool noisy = e.image && e.useIS;
                Option option;
                option.m_maxRecursion = maxRecursion;
                Array<float4> image;
                render(noisy ? 8 : 4, noisy ? 256 : 4, option, image, strategy);
                const float4 expected = e.radiance * albedo;
                const float want[3] = {expected.x, expected.y, expected.z};
                double mean[3] = {0, 0, 0};
                for (u64 i = 0; i < image.getSize(); ++i)
                {
                    ASSERT_TRUE(finite(image[i])) << i;
                    const float got[3] = {image[i].x, image[i].y, image[i].z};
                    for (int c = 0; c < 3; ++c)
                    {
                        mean[c] += got[c] / double(image.getSize());
                        if (!noisy)
                        {
                            EXPECT_NEAR(got[c], want[c], 0.02f * want[c] + 1e-6f)
                                << "image " << e.image << " IS " << e.useIS << " depth " << maxRecursion
                                << " strategy " << strategy << " pixel " << i << " channel " << c;
                        }
                    }
                }
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(mean[c], want[c], 0.04 * want[c] + 1e-6)
                        << "image " << e.image << " IS " << e.useIS << " depth " << maxRecursion << " strategy "
                        << strategy << " channel " << c;
                dropWorlds();
            }
        scene->setEnvironmentLight(nullptr, -1);
        env->release();
    }
    texture->release();
}

// Light sampling alone, BSDF sampling alone and their balance reach the same image of a glossy
// plane under a uniform environment.
TEST_F(RenderFixture, DirectLightStrategiesAgreeOnAGlossyPlane)
{
    PolygonMesh* plane = makePlane(single(NODE_CLOSURE_WARD), 50.f);
    add(plane);
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 60.f);

    double mean[3] = {0, 0, 0};
    const DirectLightStrategy strategies[3] = {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY};
    for (int s = 0; s < 3; ++s)
    {
        Option option;
        option.m_maxRecursion = 1;
        Array<float4> image;
        render(8, 16, option, image, strategies[s]);
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            ASSERT_TRUE(finite(image[i])) << s << " pixel " << i;
            mean[s] += image[i].x / double(image.getSize());
        }
        dropWorlds();
    }
    EXPECT_GT(mean[0], 0.05);
    EXPECT_NEAR(mean[1], mean[0], 0.03 * mean[0]);
    EXPECT_NEAR(mean[2], mean[0], 0.03 * mean[0]);
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// A GGX plane lit by a small bright square near its mirror direction and a large dim square off
// to the side: light sampling alone, BSDF sampling alone and their balance converge to the same
// value. The mean of each strategy is compared within four standard errors (taken from the
// spread of the pixel means).
TEST_F(RenderFixture, MisAgreesOnAGgxLobeWithASmallAndALargeLight)
{
    glossyMis();

    const DirectLightStrategy strategies[3] = {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY};
    double mean[3], se[3];
    for (int s = 0; s < 3; ++s)
    {
        Option option;
        option.m_maxRecursion = 1;
        Array<float4> image;
        render(8, strategies[s] == DIRECT_BSDF_SAMPLING_ONLY ? 2048 : 512, option, image, strategies[s]);
        double sum = 0.0, sum2 = 0.0;
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            ASSERT_TRUE(finite(image[i])) << s << " pixel " << i;
            sum += image[i].x;
            sum2 += double(image[i].x) * image[i].x;
        }
        const double n = double(image.getSize());
        mean[s] = sum / n;
        se[s] = std::sqrt(std::fmax(0.0, sum2 / n - mean[s] * mean[s]) / (n - 1.0));
        dropWorlds();
    }
    std::printf("GGX MIS check: mis %.5f +- %.5f, light %.5f +- %.5f, bsdf %.5f +- %.5f\n", mean[0], se[0], mean[1],
                se[1], mean[2], se[2]);
    EXPECT_GT(mean[0], 0.05);
    for (int s = 1; s < 3; ++s)
    {
        const double bound = 4.0 * std::sqrt(se[0] * se[0] + se[s] * se[s]);
        EXPECT_NEAR(mean[s], mean[0], bound) << "strategy " << strategies[s];
        EXPECT_LT(bound, 0.1 * mean[0]) << "strategy " << strategies[s];
    }
}

// A slab of absorbing medium one unit thick between two see-through planes, in front of a uniform
// environment, transmits exp(-sigma_t d) of it.
TEST_F(RenderFixture, HomogeneousSlabTransmitsExpMinusSigmaTD)
{
    const float sigma = 0.8f;
    gm::ShaderNodeBase* absorption = constant(make_float4(sigma, sigma, sigma, 0.f));
    gm::ShaderNodeBase* volume = createShaderNode(NODE_CLOSURE_VOLUME);
    volume->setInput(1, absorption);
    materials->addNode(volume);
    gm::GraphMaterialDesc* slab = single(NODE_CLOSURE_TRANSPARENT);
    slab->m_volumeShader = volume;

    addSlab(slab);
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 30.f);

    Option option;
    option.m_maxRecursion = 8;
    Array<float4> image;
    render(8, 64, option, image);
    const double mean = meanRed(image, true);
    const double expected = std::exp(-double(sigma));
    EXPECT_NEAR(mean, expected, 0.06 * expected);
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}


// The camera looks through a slab of grid medium at a Lambertian plane lit by a point light on
// the camera's side: the view ray and the shadow ray each cross the slab once, so the plane shows
// exp(-2 tau) of its unoccluded value; delta tracking gives every path all or nothing.
TEST_F(RenderFixture, GridMediumSlabAttenuatesViewAndShadowRays)
{
    const double expected = gridSlabOverALitPlane();
    Option option;
    option.m_maxRecursion = 8;
    Array<float4> image;
    render(8, 256, option, image);
    const double mean = meanRed(image, false);
    EXPECT_NEAR(mean, expected, 0.05 * expected);
}

// A slab of grid medium that scatters without absorbing, inside a uniform environment, keeps the
// environment's radiance (the furnace): scattering events, their light samples and the phase
// continuations add up to it.
TEST_F(RenderFixture, ScatteringGridMediumFurnace)
{
    HeteroVolumeNode* grid = gridSlab(2.f, 1.f);
    owned.push_back(grid);
    gm::GraphMaterialDesc* slab = single(NODE_CLOSURE_TRANSPARENT);
    slab->m_heteroVolume = grid;
    addSlab(slab);
    EXPECT_NEAR(meanInEnvironment(false, 512), 1.0, 0.01);
}

// A slab of homogeneous medium that scatters without absorbing (forward-leaning phase function),
// inside a uniform environment, keeps the environment's radiance when the material allows
// multiple scattering; with single scattering (the default switch) paths lose what would have
// scattered again, and the slab looks darker.
TEST_F(RenderFixture, ScatteringHomogeneousMediumFurnace)
{
    const float sigma = 1.2f;
    gm::ShaderNodeBase* scattering = constant(make_float4(sigma, sigma, sigma, 0.f));
    gm::ShaderNodeBase* phase = constant(make_float4(0.5f, 0.5f, 0.5f, 0.f));
    gm::ShaderNodeBase* multiple = constant(make_float4(1.f, 1.f, 1.f, 1.f));
    gm::ShaderNodeBase* volume = createShaderNode(NODE_CLOSURE_VOLUME);
    volume->setInput(0, scattering);
    volume->setInput(3, phase);
    materials->addNode(volume);
    gm::GraphMaterialDesc* slab = single(NODE_CLOSURE_TRANSPARENT);
    slab->m_volumeShader = volume;
    addSlab(slab);
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 30.f);

    double means[2];
    for (int multi = 0; multi < 2; ++multi)
    {
        volume->setInput(4, multi ? multiple : nullptr);
        Option option;
        option.m_maxRecursion = 64;
        option.m_maxDepthShadow = 8;
        Array<float4> image;
        render(8, 64, option, image);
        const double mean = meanRed(image, true);
        means[multi] = mean;
        dropWorlds();
    }
    EXPECT_NEAR(means[1], 1.0, 0.01);
    EXPECT_LT(means[0], 0.95);
    EXPECT_GT(means[0], std::exp(-double(sigma)));
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// The same furnace under an environment whose directions are drawn from its image (not about the
// normal): light samples and phase continuations of a scattering point are weighed against the
// densities with which each strategy really draws them, so the slab keeps the radiance.
TEST_F(RenderFixture, ScatteringMediumFurnaceUnderAnEnvironmentSampledFromItsImage)
{
    mediumSlab(homogeneousVolume(1.2f, 0.f, 0.f, 0.5f, true));
    EXPECT_NEAR(meanInEnvironment(true, 64), 1.0, 0.01);
}

// A closed box whose white Lambertian walls all emit L: light sampling, BSDF sampling and their
// balance each give L (1 + a + ... + a^depth) on every pixel, the bounces the depth limit allows.
TEST_F(RenderFixture, EmissiveWhiteFurnace)
{
    const float radiance = 1.f, albedo = 0.5f;
    emissiveFurnace(radiance, albedo);

    for (int maxRecursion : {0, 3})
        for (DirectLightStrategy strategy :
             {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY})
        {
            Option option;
            option.m_maxRecursion = maxRecursion;
            Array<float4> image;
            render(4, 4096, option, image, strategy);
            // Every wall became a light of the material's emission.
            const Array<TransformNode*>& lights = scene->getLights();
            ASSERT_EQ(lights.getSize(), 6u);
            for (u64 i = 0; i < lights.getSize(); ++i)
            {
                const auto* light = dynamic_cast<const LightBase*>(lights[i]);
                ASSERT_NE(light, nullptr);
                EXPECT_EQ(light->getLightType(), LIGHT_MESH);
                EXPECT_NEAR(light->getIntensity().x, radiance, 1e-6f);
            }
            const double expected = furnaceValue(radiance, albedo, maxRecursion);
            double mean = 0.0;
            for (u64 i = 0; i < image.getSize(); ++i)
            {
                ASSERT_TRUE(finite(image[i])) << i;
                EXPECT_NEAR(image[i].x, expected, 0.15 * expected)
                    << "depth " << maxRecursion << " strategy " << strategy << " pixel " << i;
                mean += image[i].x / double(image.getSize());
            }
            EXPECT_NEAR(mean, expected, 0.03 * expected) << "depth " << maxRecursion << " strategy " << strategy;
            dropWorlds();
        }
}

// The diffuse depth limit in the emissive white furnace: a limit below the bounce count ends the
// paths at that many diffuse bounces (the furnace value of that depth); a limit the paths cannot
// pass renders the very image of no limit.
TEST_F(RenderFixture, EmissiveFurnaceUnderADiffuseDepthLimit)
{
    const float radiance = 1.f, albedo = 0.5f;
    const int maxRecursion = 3;
    emissiveFurnace(radiance, albedo);
    const auto renderWithLimit = [&](int limit, Array<float4>& image) {
        Option option;
        option.m_maxRecursion = maxRecursion;
        option.m_maxDepthDiffuse = limit;
        render(4, 4096, option, image);
        dropWorlds();
    };
    Array<float4> unlimited, atBounceCount, limited;
    renderWithLimit(65535, unlimited);
    renderWithLimit(maxRecursion, atBounceCount);
    renderWithLimit(1, limited);
    ASSERT_EQ(atBounceCount.getSize(), unlimited.getSize());
    for (u64 i = 0; i < unlimited.getSize(); ++i)
    {
        EXPECT_EQ(atBounceCount[i].x, unlimited[i].x) << i;
        EXPECT_EQ(atBounceCount[i].y, unlimited[i].y) << i;
        EXPECT_EQ(atBounceCount[i].z, unlimited[i].z) << i;
    }
    const double expected = furnaceValue(radiance, albedo, 1);
    EXPECT_NEAR(meanRed(limited, false), expected, 0.03 * expected);
    EXPECT_GT(meanRed(unlimited, false), 1.1 * expected);
}

// A small emissive square above a Lambertian plane lights the point beneath it with the
// irradiance of a small area source; light sampling alone, BSDF sampling alone and their balance
// agree on it. A camera ray that meets the square sees its radiance.
TEST_F(RenderFixture, SmallEmissiveQuadAboveALambertianPlane)
{
    const float radiance = 4.f;  // of the square
    const double expected = smallEmissiveQuad();
    const DirectLightStrategy strategies[3] = {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY};
    const int passes[3] = {64, 64, 2048};
    const double tolerance[3] = {0.02, 0.02, 0.06};
    for (int s = 0; s < 3; ++s)
    {
        Option option;
        option.m_maxRecursion = 2;
        Array<float4> image;
        render(4, passes[s], option, image, strategies[s]);
        double mean = 0.0;
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            ASSERT_TRUE(finite(image[i])) << s << " pixel " << i;
            mean += image[i].x / double(image.getSize());
        }
        EXPECT_NEAR(mean, expected, tolerance[s] * expected) << "strategy " << strategies[s];
        dropWorlds();
    }

    // Looking straight up at the square from below shows its radiance.
    camera->setTranslation(make_float4(0.f, 0.f, 0.2f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(1.f);
    Option option;
    option.m_maxRecursion = 0;
    Array<float4> image;
    render(2, 1, option, image);
    for (u64 i = 0; i < image.getSize(); ++i)
        EXPECT_NEAR(image[i].x, radiance, 1e-4f) << i;
}

// An upright emissive square lights the floor on the side it faces and none of the floor behind it,
// whose light samples meet its back: light sampling alone leaves the half of the image behind it
// black and lights the other half as BSDF sampling alone does. Every row of the image holds
// points on both sides, so the radiance a light sample keeps for one side of a still emitter
// must not be handed to the other.
TEST_F(RenderFixture, StillEmitterLightsOnlyTheSideItFaces)
{
    PolygonMesh* quad = makePlane(emitter(4.f, 0.f), 0.5f);
    quad->setRotation(qtSet(make_float4(0.f, 1.f, 0.f, 0.f), 0.5f * float(M_PI)));  // upright
    quad->setTranslation(make_float4(0.f, 0.f, 0.75f, 0.f));
    add(makePlane(lambert(0.8f), 10.f));
    add(quad);
    lookDown(5.f, 40.f);
    const int size = 8;
    // The mean red value of the image's left and right halves and their standard errors.
    struct Halves
    {
        double mean[2] = {0.0, 0.0};
        double err[2] = {0.0, 0.0};
    };
    const auto halves = [&](DirectLightStrategy strategy, int passes) {
        Option option;
        option.m_maxRecursion = 2;
        Array<float4> image;
        render(size, passes, option, image, strategy);
        dropWorlds();
        Halves h;
        double sq[2] = {0.0, 0.0};
        const double count = double(size) * size / 2.0;
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            EXPECT_TRUE(finite(image[i])) << i;
            const int half = int(i % u64(size)) < size / 2 ? 0 : 1;
            h.mean[half] += image[i].x / count;
            sq[half] += double(image[i].x) * image[i].x / count;
        }
        for (int k = 0; k < 2; ++k)
            h.err[k] = std::sqrt(std::fmax(sq[k] - h.mean[k] * h.mean[k], 0.0) / count);
        return h;
    };
    const Halves bsdf = halves(DIRECT_BSDF_SAMPLING_ONLY, 1024);
    const Halves light = halves(DIRECT_LIGHT_SAMPLING_ONLY, 64);
    const int behind = bsdf.mean[0] == 0.0 ? 0 : 1;
    ASSERT_EQ(bsdf.mean[behind], 0.0) << "one half of the floor lies behind the square";
    ASSERT_GT(bsdf.mean[1 - behind], 0.0);
    EXPECT_EQ(light.mean[behind], 0.0) << "light samples of the square's back bring no light";
    const double bound = 4.0 * std::sqrt(light.err[1 - behind] * light.err[1 - behind] +
                                         bsdf.err[1 - behind] * bsdf.err[1 - behind]) +
                         0.02 * bsdf.mean[1 - behind];
    EXPECT_NEAR(light.mean[1 - behind], bsdf.mean[1 - behind], bound);
}

// A small emissive square away from the origin that slides and tilts over the shutter lights a
// Lambertian plane: light samples follow the square to where the rays find it at each path's
// time, so light sampling alone and BSDF sampling alone reach the same mean; the square held at
// its opening place would give much less light here. MIS weighs a BSDF ray's hit on the square
// with the density light sampling has for that point at the ray's time, so it reaches the same mean.
TEST_F(RenderFixture, MovingEmissiveQuadAllStrategiesAgree)
{
    const float radiance = 4.f, albedo = 0.8f, side = 0.6f, height = 1.f;
    PolygonMesh* plane = makePlane(lambert(albedo), 10.f);
    PolygonMesh* quad = makePlane(emitter(radiance, 0.f), 0.5f * side);
    quad->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
    quad->setTranslation(make_float4(2.f, 1.f, height, 0.f));
    quad->setLinearMotion(make_float4(1.5f, 0.f, 0.f, 0.f));
    quad->setAngularMotion(make_float4(0.f, 1.f, 0.f, 0.6f));
    add(plane);
    add(quad);
    camera->setShutterInterval(1.f);
    // Obliquely down at the point under the middle of the square's path.
    camera->setTranslation(make_float4(2.75f, -2.f, 3.f, 0.f));
    camera->setLookAtPoint(make_float4(2.75f, 1.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setFov(0.5f);

    // The square held where it starts, for scale.
    const double still = albedo / M_PI * squareIrradiance(radiance, side, height) / std::pow(1.0 + 0.75 * 0.75, 2.0);
    const int passes[3] = {256, 2048, 256};
    const StrategyMeans m = strategyMeans(2, passes);
    // 2% for the ray casts blending the turn linearly between steps.
    expectStrategiesAgree(m, 0.02);
    EXPECT_GT(m.mean[1], 1.3 * still) << "the moving square lights the plane more than where it starts";
}

// An emissive square hidden from diffuse lobes lights a Lambertian plane with none of the three
// strategies, yet the camera still sees it; a glossy plane still sees its light.
TEST_F(RenderFixture, MeshLightHiddenFromDiffuseLobes)
{
    PolygonMesh* quad = makePlane(emitter(4.f, 0.f), 0.3f);
    quad->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
    quad->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
    quad->setFlags(SHAPEDATA_FLAG_VISIBLE_ALL & ~u32(SHAPEDATA_FLAG_VISIBLE_DIFFUSE));
    PolygonMesh* plane = makePlane(lambert(0.8f), 10.f);
    add(plane);
    add(quad);
    camera->setTranslation(make_float4(3.f, 0.f, 3.f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setFov(0.5f);
    for (DirectLightStrategy strategy : {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY})
    {
        Option option;
        option.m_maxRecursion = 2;
        Array<float4> image;
        render(4, 64, option, image, strategy);
        for (u64 i = 0; i < image.getSize(); ++i)
            EXPECT_EQ(image[i].x, 0.f) << "strategy " << strategy << " pixel " << i;
        dropWorlds();
    }
    // A glossy plane is lit by it.
    plane->setMaterial(single(NODE_CLOSURE_WARD));
    Option option;
    option.m_maxRecursion = 2;
    Array<float4> image;
    render(4, 64, option, image, DIRECT_LIGHT_SAMPLING_ONLY);
    double mean = 0.0;
    for (u64 i = 0; i < image.getSize(); ++i)
        mean += image[i].x / double(image.getSize());
    EXPECT_GT(mean, 0.0);
    dropWorlds();

    // The camera sees the square from below.
    camera->setTranslation(make_float4(0.f, 0.f, 0.2f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(1.f);
    option.m_maxRecursion = 0;
    render(2, 1, option, image);
    for (u64 i = 0; i < image.getSize(); ++i)
        EXPECT_NEAR(image[i].x, 4.f, 1e-4f) << i;
}

// A reflection override of the environment lights a glossy plane exactly as that environment
// alone would, with each strategy; a Lambertian plane still sees the scene's environment.
TEST_F(RenderFixture, ReflectionOverrideOfTheEnvironment)
{
    PolygonMesh* plane = makePlane(single(NODE_CLOSURE_WARD), 50.f);
    add(plane);
    lookDown(5.f, 60.f);
    std::vector<float4> texels(32, make_float4(0.f, 2.f, 0.f, 1.f));
    auto* texture = new TextureRgba32f();
    ASSERT_EQ(texture->setTexels(texels.data(), make_int2(8, 4)), 0);
    auto* main = new Ibl();  // (1, 0, 1)
    auto* green = new Ibl();
    green->setTexture(texture);
    texture->release();
    for (Ibl* e : {main, green})
    {
        e->setUseIS(false);
        e->preprocess(nullptr);
    }

    auto meanOf = [&](DirectLightStrategy strategy) {
        Option option;
        option.m_maxRecursion = 1;
        Array<float4> image;
        render(8, 32, option, image, strategy);
        float4 mean = make_float4(0.f, 0.f, 0.f, 0.f);
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            EXPECT_TRUE(finite(image[i])) << i;
            mean = mean + image[i] * (1.f / float(image.getSize()));
        }
        dropWorlds();
        return mean;
    };
    scene->setEnvironmentLight(green, -1);
    const float4 reference = meanOf(DIRECT_LIGHT_MIS);
    EXPECT_GT(reference.y, 0.05f);
    scene->setEnvironmentLight(main, -1);
    scene->setEnvironmentLight(green, Scene::LOBE_REFLECT);
    for (DirectLightStrategy strategy : {DIRECT_LIGHT_MIS, DIRECT_LIGHT_SAMPLING_ONLY, DIRECT_BSDF_SAMPLING_ONLY})
    {
        const float4 m = meanOf(strategy);
        EXPECT_EQ(m.x, 0.f) << "strategy " << strategy;
        EXPECT_NEAR(m.y, reference.y, 0.04f * reference.y) << "strategy " << strategy;
    }
    plane->setMaterial(lambert(0.5f));
    const float4 diffuse = meanOf(DIRECT_LIGHT_MIS);
    EXPECT_NEAR(diffuse.x, 0.5f, 0.01f);
    EXPECT_EQ(diffuse.y, 0.f);
    scene->setEnvironmentLight(nullptr, Scene::LOBE_REFLECT);
    scene->setEnvironmentLight(nullptr, -1);
    main->release();
    green->release();
}

// The diagnostic views that need the world: the material colour, the texture level of a plane
// without UVs, ambient occlusion in the open and inside a closed box, and the wireframe darkening
// next to a face edge but not next to a quad's diagonal.
TEST_F(RenderFixture, DebugViewsReadTheWorld)
{
    gm::GraphMaterialDesc* grey = lambert(0.5f);
    PolygonMesh* plane = makePlane(grey, 1.f);
    add(plane);
    auto renderStage = [&](int stage, Array<float4>& image) {
        Option option;
        option.m_stage = stage;
        option.m_aa = 0;
        option.m_aoRayLength = 100.f;
        render(8, 1, option, image);
        dropWorlds();
    };
    Array<float4> image;
    // Off the quad's diagonal: pixel centres exactly on it may slip between its two triangles.
    camera->setTranslation(make_float4(0.013f, 0.007f, 5.f, 0.f));
    camera->setLookAtPoint(make_float4(0.013f, 0.007f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(5.f);
    renderStage(5, image);
    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    const float4 colour = static_cast<WorldRT*>(worlds[0])->getIdColor(materials->getMaterialIdx(grey));
    dropWorlds();
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        EXPECT_NEAR(image[i].x, colour.x, 1e-6f) << i;
        EXPECT_NEAR(image[i].y, colour.y, 1e-6f) << i;
        EXPECT_NEAR(image[i].z, colour.z, 1e-6f) << i;
    }
    renderStage(7, image);  // no UVs: level 0, red
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        EXPECT_EQ(image[i].x, 1.f) << i;
        EXPECT_EQ(image[i].y, 0.f) << i;
    }
    renderStage(0x10000, image);  // open plane: every occlusion ray escapes
    for (u64 i = 0; i < image.getSize(); ++i)
        EXPECT_EQ(image[i].x, 1.f) << i;

    // Half the view past the plane's edge x = 1: the column next to the edge is darkened to one
    // half (pixel pitch 1/8, centre 1/16 from the edge), the others stay white, pixels beyond the
    // edge see nothing. The bottom-left pixel lies 0.09 from the quad's diagonal: still white.
    camera->setTranslation(make_float4(1.f, 0.f, 5.f, 0.f));
    camera->setLookAtPoint(make_float4(1.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(float(2.0 * std::atan(0.5 / 5.0) * 180.0 / M_PI));
    renderStage(6, image);
    int darkened = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const float v = image[u64(y * 8 + x)].x;
            const float worldX = 0.5f + (float(x) + 0.5f) / 8.f;  // the camera's right is +x
            if (worldX > 1.f)
                EXPECT_EQ(v, 0.f) << x << "," << y;
            else if (worldX > 0.9f)
            {
                EXPECT_NEAR(v, 0.5f, 0.02f) << x << "," << y;
                ++darkened;
            }
            else
                EXPECT_EQ(v, 1.f) << x << "," << y;
        }
    EXPECT_EQ(darkened, 8);

    // Inside a closed box no occlusion ray escapes.
    PolygonMesh* box = worldtest::makeInwardBox(lambert(0.5f));
    box->setScale(make_float4(3.f, 3.f, 3.f, 1.f));
    add(box);
    lookDown(2.f, 5.f);
    renderStage(0x10000, image);
    for (u64 i = 0; i < image.getSize(); ++i)
        EXPECT_EQ(image[i].x, 0.f) << i;
}

// The world makes a mesh light of each face of an emissive material only, with the material's
// emission clamped at zero per channel; an update makes them again without adding more.
TEST_F(RenderFixture, MeshLightsOnlyForEmissiveFacesWithClampedEmission)
{
    gm::GraphMaterialDesc* glow = emitter(1.f, 0.f);
    glow->m_emissiveClosure->getInput(0)->setFloat4(make_float4(-1.f, 2.f, 0.5f, 1.f));
    PolygonMesh* lit = makePlane(glow, 1.f);
    PolygonMesh* dull = makePlane(lambert(0.5f), 1.f);
    dull->setTranslation(make_float4(0.f, 0.f, -1.f, 0.f));
    add(lit);
    add(dull);
    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    for (int round = 0; round < 2; ++round)
    {
        const Array<TransformNode*>& lights = scene->getLights();
        ASSERT_EQ(lights.getSize(), 1u) << round;
        const auto* light = dynamic_cast<const LightBase*>(lights[0]);
        ASSERT_NE(light, nullptr);
        const float4 e = light->getIntensity();
        EXPECT_EQ(e.x, 0.f);
        EXPECT_NEAR(e.y, 2.f, 1e-6f);
        EXPECT_NEAR(e.z, 0.5f, 1e-6f);
        ASSERT_EQ(factory->update(-1, scene, worlds, &settings), 0);
    }
}

// Without the pdf threshold (which drops light samples of small solid-angle density near the
// box's edges and grazing continuations) the balance of both strategies meets the furnace's
// value within half a percent, the mean of 256 pixels (standard error about 0.1 percent).
TEST_F(RenderFixture, EmissiveWhiteFurnaceWithoutPdfThresholdIsUnbiased)
{
    PolygonMesh* box = worldtest::makeInwardBox(emitter(1.f, 0.5f));
    add(box);
    camera->setTranslation(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setLookAtPoint(make_float4(0.3f, 0.2f, -1.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(90.f);
    Option option;
    option.m_maxRecursion = 3;
    option.m_pdfThreshold = 0.f;
    Array<float4> image;
    render(16, 512, option, image);
    const double mean = meanRed(image, false);
    EXPECT_NEAR(mean, 1.875, 0.005 * 1.875);
}

// A material whose colour comes from a data buffer: the CPU path tracer compiles it with the
// scene's data buffers and its evaluation reads the element the material names.
TEST_F(RenderFixture, BufferSampledColourOnAPlaneUnderAPointLight)
{
    DataBufferManager* data = new DataBufferManager();
    scene->setDataBufferManager(data);
    data->release();
    // Two buffers, so that the data id has to name the right one.
    const float other[6] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    const float colours[6] = {0.1f, 0.1f, 0.1f, 0.2f, 0.4f, 0.6f};
    DataBuffer* decoy = new DataBuffer(3, DataBuffer::TYPE_FLOAT32);
    decoy->resize(sizeof(other));
    decoy->setData(other, sizeof(other));
    DataBuffer* table = new DataBuffer(3, DataBuffer::TYPE_FLOAT32);
    table->resize(sizeof(colours));
    table->setData(colours, sizeof(colours));
    // The manager keeps the references it is given.
    scene->attach(decoy);
    scene->attach(table);

    gm::ShaderNodeBase* coordinate = constant(make_float4(1.7f, 0.f, 0.f, 0.f));
    gm::ShaderNodeBase* sampler = createShaderNode(NODE_BUFFER_SAMPLER);
    sampler->setResource(table);
    sampler->setInput(1, coordinate);
    materials->addNode(sampler);
    gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    diffuse->setInput(0, sampler);
    materials->addNode(diffuse);
    auto* desc = new gm::GraphMaterialDesc();
    desc->setName("sampled");
    desc->m_surfaceShader = diffuse;
    materials->addMaterial(desc);

    const float intensity = 8.f, height = 2.f;
    PolygonMesh* plane = makePlane(desc, 10.f);
    add(plane);
    addPointLight(height, intensity);
    lookDown(5.f, 1.f);

    Option option;
    option.m_maxRecursion = 4;
    Array<float4> image;
    render(4, 1, option, image);
    // Element 1 of the table (coordinate 1.7 reads element floor(1.7)).
    const float scale = intensity / (height * height) / float(M_PI);
    for (u64 i = 0; i < image.getSize(); ++i)
    {
        ASSERT_TRUE(finite(image[i])) << i;
        EXPECT_NEAR(image[i].x, 0.2f * scale, 0.01f * 0.2f * scale) << i;
        EXPECT_NEAR(image[i].y, 0.4f * scale, 0.01f * 0.4f * scale) << i;
        EXPECT_NEAR(image[i].z, 0.6f * scale, 0.01f * 0.6f * scale) << i;
    }
}

namespace
{
// The share of the filter's weight on the bright side of an edge s pixels to the left of the
// pixel's centre (samples at offset o land on the bright side when o.x > -s), integrated directly
// from the filter's values.
double brightShare(const ImageFilterDesc& filter, double s)
{
    const int n = 400;
    const double r = filter.getRadius();
    double all = 0.0, bright = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const double ox = -r + (double(i) + 0.5) * 2.0 * r / n;
            const double oy = -r + (double(j) + 0.5) * 2.0 * r / n;
            const double w = filter.evaluate(make_float2(float(ox), float(oy)));
            all += w;
            if (ox > -s)
                bright += w;
        }
    return bright / all;
}

// Looks straight down with an orthographic camera over a view of width x height world units, in
// pixels of pixel.x x pixel.y world units (one unless given), moved half a pixel from the origin:
// column x samples world x = (px - frame width / 2) * pixel.x (px = x plus the sub-pixel offset
// from the pixel's centre), so that the pixel centres lie on the world's pixel grid and the
// pixel whose centre is the origin sees both sides of it.
void orthographicDown(Camera* camera, int width, int height, float2 pixel = make_float2(1.f, 1.f))
{
    camera->setOrtho(true);
    camera->setOrthoWidth(float(width));
    camera->setOrthoHeight(float(height));
    camera->setTranslation(make_float4(-0.5f * pixel.x, -0.5f * pixel.y, 5.f, 0.f));
    camera->setLookAtPoint(make_float4(-0.5f * pixel.x, -0.5f * pixel.y, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
}

// The mean red value of column x over the image's rows.
double columnMean(const Array<float4>& image, int width, int x)
{
    const int rows = int(image.getSize()) / width;
    double sum = 0.0;
    for (int y = 0; y < rows; ++y)
        sum += image[u64(y) * u64(width) + u64(x)].x;
    return sum / rows;
}
}  // namespace

// A sharp edge between an emitter of radiance 1 (world x > 0) and the black void: each
// reconstruction filter spreads it over the columns by its own profile, and a world keeps
// following the option's filter when it changes between renders.
TEST_F(RenderFixture, ImageFiltersShapeTheEdgeProfile)
{
    const int width = 16, height = 4;
    PolygonMesh* bright = makePlane(emitter(1.f, 0.f), 20.f);
    bright->setTranslation(make_float4(20.f, 0.f, 0.f, 0.f));
    add(bright);
    orthographicDown(camera, width, height);

    ImageFilterDesc box;
    box.m_type = IF_BOX;
    box.setDefaults();
    box.m_radius = 2.f;
    ImageFilterDesc gauss;
    gauss.m_type = IF_GAUSSIAN;
    gauss.setDefaults();
    gauss.m_radius = 1.f;

    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    const int2 frame = make_int2(width, height);
    const int2 xr = make_int2(0, width), yr = make_int2(0, height);
    const int passes = 256;
    double profile[2][width];
    const ImageFilterDesc* filters[2] = {&box, &gauss};
    for (int f = 0; f < 2; ++f)
    {
        Option option;
        option.m_maxRecursion = 0;
        option.m_aa = 0;
        option.m_imageFilter = *filters[f];
        option.m_iterations = passes;
        world->resetFrameCount();
        ASSERT_EQ(world->prepare(xr, yr, frame, &option), 0);
        ASSERT_EQ(world->renderToRenderBuffer(xr, yr, frame, &option, false), 0);
        Array<float4> image;
        image.resize(u64(width) * u64(height));
        for (u64 i = 0; i < image.getSize(); ++i)
        {
            const float4 v = world->getRenderBuffer()[i];
            image[i] = v * (v.w > 0.f ? 1.f / v.w : 1.f);
        }
        for (int x = 0; x < width; ++x)
        {
            profile[f][x] = columnMean(image, width, x);
            // Column x sees the edge x - width / 2 pixels to the left of its centre.
            const double expected = brightShare(*filters[f], double(x - width / 2));
            EXPECT_NEAR(profile[f][x], expected, 0.06) << "filter " << filters[f]->m_type << " column " << x;
        }
    }
    // One pixel into the bright side the wide box still reaches the dark side (3/4), the narrow
    // Gaussian hardly at all.
    EXPECT_NEAR(profile[0][width / 2 + 1], 0.75, 0.06);
    EXPECT_GT(profile[1][width / 2 + 1] - profile[0][width / 2 + 1], 0.15);
}

// With "aacellsize" 2 the four passes put one sample into each quarter of the pixel: the column
// whose centre lies on the edge gets exactly two bright samples in every pixel.
TEST_F(RenderFixture, AaCellSizeStratifiesTheSubPixelPositions)
{
    const int width = 8, height = 8;
    PolygonMesh* bright = makePlane(emitter(1.f, 0.f), 20.f);
    bright->setTranslation(make_float4(20.f, 0.f, 0.f, 0.f));
    add(bright);
    orthographicDown(camera, width, height);

    Option option;
    option.m_maxRecursion = 0;
    option.m_aaCellSize = 2;
    Array<float4> image;
    render(width, 4, option, image);
    // render() sizes the frame square: the camera's ortho height covers the rows.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float expected = x < width / 2 ? 0.f : (x == width / 2 ? 0.5f : 1.f);
            EXPECT_EQ(image[u64(y) * u64(width) + u64(x)].x, expected) << "pixel " << x << ", " << y;
        }
}

// An emissive square whose radiance follows its texture coordinate (red = u, bright at +x) over a
// Lambertian plane, looked at under its bright edge: light samples read the emitter's material
// where they land, so light sampling alone, BSDF sampling alone and their balance reach one mean.
TEST_F(RenderFixture, TexturedEmissiveQuadAllStrategiesAgree)
{
    const float albedo = 0.8f, half = 1.f, height = 0.3f;
    gm::ShaderNodeBase* uv = createShaderNode(NODE_INPUT_LOOKUP);
    uv->setLookup(INPUT_UV);
    materials->addNode(uv);
    gm::ShaderNodeBase* emissive = createShaderNode(NODE_CLOSURE_EMISSIVE);
    emissive->setInput(0, uv);
    materials->addNode(emissive);
    auto* desc = new gm::GraphMaterialDesc();
    desc->setName("textured emitter");
    desc->m_surfaceShader = emissive;
    desc->m_emissiveClosure = emissive;
    materials->addMaterial(desc);

    PolygonMesh* quad = worldtest::makeUvSquare(half, desc);
    quad->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down, u still along x
    quad->setTranslation(make_float4(0.f, 0.f, height, 0.f));
    add(quad);
    add(makePlane(lambert(albedo), 10.f));
    // Obliquely down at the plane under the square's bright edge.
    camera->setTranslation(make_float4(3.8f, -2.f, 2.f, 0.f));
    camera->setLookAtPoint(make_float4(0.8f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
    camera->setFov(0.5f);

    const int passes[3] = {256, 1024, 256};
    const StrategyMeans m = strategyMeans(1, passes);
    EXPECT_GT(m.mean[1], 0.0);
    expectStrategiesAgree(m, 0.02);
}

// Three strips seen from above: a Lambertian plane of object group 0x010203 (world x < -2), an
// emitter of radiance 3 (-2 < x < 2) and nothing (x > 2) in front of a uniform environment of
// (1, 0, 1). Opacity, emission, background, ambient occlusion and group id hold their values.
TEST_F(RenderFixture, SceneAovsHoldTheirValues)
{
    const int width = 12;
    PolygonMesh* plane = makePlane(lambert(0.5f), 2.f);
    plane->setTranslation(make_float4(-4.f, 0.f, 0.f, 0.f));
    plane->setObjectGroupId(0x010203u);
    add(plane);
    PolygonMesh* light = makePlane(emitter(3.f, 0.f), 2.f);
    add(light);
    Ibl* env = uniformEnvironment();
    orthographicDown(camera, width, 4, make_float2(1.f, 4.f / float(width)));

    const int slots[] = {AOV_OPACITY, AOV_EMISSION, AOV_BACKGROUND, AOV_AO, AOV_OBJECT_GROUP_ID};
    FrameBufferHostF4* buffers[5];
    Option option;
    option.m_aa = 0;
    option.m_maxRecursion = 2;
    for (int i = 0; i < 5; ++i)
    {
        buffers[i] = new FrameBufferHostF4();
        buffers[i]->resize(width, width);
        buffers[i]->clear();
        option.m_aovs[slots[i]] = buffers[i];
    }
    Array<float4> image;
    render(width, 1, option, image);

    const float4 zero = make_float4(0.f, 0.f, 0.f, 1.f), one = make_float4(1.f, 1.f, 1.f, 1.f);
    const float4 group = make_float4(1.f / 255.f, 2.f / 255.f, 3.f / 255.f, 1.f);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Column x looks at world x - 6; the strips' borders (columns 4 and 8) are skipped.
            const int wx = x - width / 2;
            if (wx == -2 || wx == 2)
                continue;
            const int kind = wx < -2 ? 0 : (wx < 2 ? 1 : 2);  // plane, emitter, void
            const struct
            {
                int buffer;
                float4 expected;
            } cases[] = {
                {0, kind == 2 ? zero : one},
                {1, kind == 1 ? make_float4(3.f, 3.f, 3.f, 1.f) : zero},
                {2, make_float4(1.f, 0.f, 1.f, 1.f)},
                {3, kind == 2 ? zero : one},
                {4, kind == 0 ? group : zero},
            };
            const u64 i = u64(y) * u64(width) + u64(x);
            for (const auto& c : cases)
            {
                const float4 v = buffers[c.buffer]->getPixels()[i];
                EXPECT_NEAR(v.x, c.expected.x, 1e-5f) << "slot " << slots[c.buffer] << " pixel " << x << ", " << y;
                EXPECT_NEAR(v.y, c.expected.y, 1e-5f) << "slot " << slots[c.buffer] << " pixel " << x << ", " << y;
                EXPECT_NEAR(v.z, c.expected.z, 1e-5f) << "slot " << slots[c.buffer] << " pixel " << x << ", " << y;
                EXPECT_EQ(v.w, c.expected.w) << "slot " << slots[c.buffer] << " pixel " << x << ", " << y;
            }
        }
    for (FrameBufferHostF4* b : buffers)
        b->release();
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// A camera ray that meets nothing shows the background image at the pixel (raised to the image's
// gamma), unweighted, and the background AOV holds the same; a hit in front of it does not.
TEST_F(RenderFixture, CameraMissShowsTheBackgroundImage)
{
    const int size = 4;
    // Left half (0.25, 0.5, 1), right half (1, 0, 0.5) once the gamma squares them.
    std::vector<float4> texels(8, make_float4(0.5f, 0.70710678f, 1.f, 1.f));
    for (int i = 4; i < 8; ++i)
        texels[size_t(i)] = make_float4(1.f, 0.f, 0.70710678f, 1.f);
    auto* texture = new TextureRgba32f();
    ASSERT_EQ(texture->setTexels(texels.data(), make_int2(8, 1)), 0);
    texture->setGamma(2.f);
    scene->setBackgroundPlane(texture);
    // Two units per pixel: the samples lie at world -4, -2, 0 and 2 in x and y; the small pane at
    // the origin is met by the one pixel whose sample is (0, 0).
    add(makePlane(lambert(0.5f), 0.5f));
    orthographicDown(camera, 8, 8, make_float2(2.f, 2.f));

    auto* background = new FrameBufferHostF4();
    background->resize(size, size);
    background->clear();
    Option option;
    option.m_aa = 0;
    option.m_maxRecursion = 1;
    option.m_aovs[AOV_BACKGROUND] = background;
    Array<float4> image;
    render(size, 1, option, image);
    int paneHits = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const u64 i = u64(y) * u64(size) + u64(x);
            if (x == 2 && image[i].x == 0.f && image[i].y == 0.f && image[i].z == 0.f)
                ++paneHits;  // the pane, unlit
            // Columns 1 and 3 sample the image at u = 0.25 and 0.75, inside its two halves.
            if (x != 1 && x != 3)
                continue;
            const float4 expected = x == 1 ? make_float4(0.25f, 0.5f, 1.f, 0.f) : make_float4(1.f, 0.f, 0.5f, 0.f);
            const float4 aov = background->getPixels()[i];
            EXPECT_NEAR(aov.x, expected.x, 1e-4f) << x << ", " << y;
            EXPECT_NEAR(aov.y, expected.y, 1e-4f) << x << ", " << y;
            EXPECT_NEAR(aov.z, expected.z, 1e-4f) << x << ", " << y;
            EXPECT_EQ(aov.w, 1.f) << x << ", " << y;
            EXPECT_NEAR(image[i].x, expected.x, 1e-4f) << x << ", " << y;
            EXPECT_NEAR(image[i].y, expected.y, 1e-4f) << x << ", " << y;
            EXPECT_NEAR(image[i].z, expected.z, 1e-4f) << x << ", " << y;
        }
    EXPECT_EQ(paneHits, 1);
    background->release();
    scene->setBackgroundPlane(nullptr);
    texture->release();
}

// The diagnostic view 258 shades every hit with the first material (the built-in grey diffuse of
// albedo 0.5), shadow rays included: a see-through pane between the plane and the light then
// casts its shadow.
TEST_F(RenderFixture, View258ShadesEveryHitWithTheFirstMaterial)
{
    const float albedo = 0.9f, intensity = 8.f, height = 2.f;
    add(makePlane(lambert(albedo), 10.f));
    addPointLight(height, intensity);
    lookDown(0.5f, 1.f);
    const float lit = intensity / (height * height) / float(M_PI);
    const struct
    {
        bool pane;
        int stage;
        float expected;
    } cases[] = {
        {false, 0xffff, albedo * lit},
        {false, 258, 0.5f * lit},
        {true, 0xffff, albedo * lit},
        {true, 258, 0.f},
    };
    for (const auto& c : cases)
    {
        if (c.pane)
        {
            PolygonMesh* pane = makePlane(single(NODE_CLOSURE_TRANSPARENT), 10.f);
            pane->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
            add(pane);
        }
        Option option;
        option.m_maxRecursion = 1;
        option.m_stage = c.stage;
        Array<float4> image;
        render(2, 1, option, image);
        for (u64 i = 0; i < image.getSize(); ++i)
            EXPECT_NEAR(image[i].x, c.expected, 0.01f * lit) << "pane " << c.pane << " stage " << c.stage;
        dropWorlds();
    }
}

// The shadow walk evaluates a pane between the plane and the light as at the first bounce (ray
// depth 0): a see-through pane whose colour is the ray depth lets nothing through, so the plane
// lies in its shadow; a pane of colour 1 lets the light through whole.
TEST_F(RenderFixture, ShadowWalkEvaluatesSurfacesAtDepthZero)
{
    const float albedo = 0.9f, intensity = 8.f, height = 2.f;
    add(makePlane(lambert(albedo), 10.f));
    addPointLight(height, intensity);
    lookDown(0.5f, 1.f);
    const float lit = intensity / (height * height) / float(M_PI);
    PolygonMesh* pane = nullptr;
    for (bool byDepth : {true, false})
    {
        SCOPED_TRACE(byDepth ? "colour of the ray depth" : "colour 1");
        gm::ShaderNodeBase* colour = nullptr;
        if (byDepth)
        {
            colour = createShaderNode(NODE_INPUT_LOOKUP);
            colour->setLookup(INPUT_RAY_DEPTH);
            materials->addNode(colour);
        }
        else
            colour = constant(make_float4(1.f, 1.f, 1.f, 1.f));
        gm::GraphMaterialDesc* glass = single(NODE_CLOSURE_TRANSPARENT);
        glass->m_surfaceShader->setInput(0, colour);
        if (pane == nullptr)
        {
            pane = makePlane(glass, 10.f);
            pane->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
            add(pane);
        }
        else
            pane->setMaterial(glass);
        Option option;
        option.m_maxRecursion = 1;
        option.m_maxDepthShadow = 4;
        Array<float4> image;
        render(2, 1, option, image);
        for (u64 i = 0; i < image.getSize(); ++i)
            EXPECT_NEAR(image[i].x, byDepth ? 0.f : albedo * lit, 0.01f * lit) << i;
        dropWorlds();
    }
}

// The random-number view (stage 0) adds the first number of each pixel's generator, which starts
// at the sample after the frame count plus the random-number offset, as on the OpenCL path.
TEST_F(RenderFixture, PixelGeneratorStartsAtTheSampleAfterTheCount)
{
    add(makePlane(lambert(0.5f), 10.f));
    lookDown(5.f, 20.f);
    factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
    ASSERT_EQ(factory->create(scene, worlds, &settings), 0);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    world->setCamera(camera);
    auto* tracer = static_cast<RtEmbreePathTracer*>(world->getAlgorithm());
    const int offset = 5;
    tracer->setRandomNumberOffset(offset);
    const int2 range = make_int2(0, 2);
    Option option;
    option.m_stage = 0;
    option.m_iterations = 1;
    ASSERT_EQ(world->prepare(range, range, make_int2(2, 2), &option), 0);
    ASSERT_EQ(world->renderToRenderBuffer(range, range, make_int2(2, 2), &option, false), 0);
    const int kind = getSamplerKind(tracer->getSamplerType());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            const PixelRandomNumberGen gen(kind, offset + 1, tracer->getSeed(x, y));
            const float u = gen.get()->getFloat();
            const float4 v = world->getRenderBuffer()[u64(y) * 2 + u64(x)];
            EXPECT_EQ(v.x, u) << x << ", " << y;
            EXPECT_EQ(v.w, 1.f) << x << ", " << y;
        }
}
