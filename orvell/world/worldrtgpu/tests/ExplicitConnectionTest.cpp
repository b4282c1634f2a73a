// The GPU path tracer with its explicit connection (light samples, shadow rays through
// see-through surfaces, MIS against BSDF sampling) on the analytic scenes the CPU path is checked
// with: each image must hold the analytic value with the CPU test's tolerance, its mean must
// equal the CPU path's within noise, and no pixel may be NaN or infinite. The ray casts are the
// two-level ones ("acceleration" "default"; one test compares with the fat-node cast).
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>

#include "ClTestEnvironment.h"
#include "OocTextures.h"

#include <cmx/BuiltinKernels.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/shading/Closure.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrt/tests/AnalyticScenes.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Mean and standard error of the red channel over the pixels.
struct Stats
{
    double mean = 0.0;
    double err = 0.0;
};

struct ExplicitConnection : ::testing::Test, analytic::SceneBuilder
{
    void SetUp() override
    {
        std::memcpy(savedOptions, baseCompileOptions, sizeof(savedOptions));
        setOption("acceleration", "default");
    }
    void TearDown() override
    {
        std::memcpy(baseCompileOptions, savedOptions, sizeof(savedOptions));
        setOption("acceleration", "automatic");
    }

    // size x size pixels with the given passes through the GPU world (render mode of the options), tiles of 16 x 16; the mean
    // colour per pixel (w: the samples). With aovSlot >= 0 that AOV's values go to aov. oocCacheBytes > 0:
    // the world's textures come through an out-of-core cache of that many bytes, empty at first.
    std::vector<float4> renderGpu(int size, int passes, Option option, int aovSlot = -1,
                                  std::vector<half4>* aov = nullptr, u64 oocCacheBytes = 0)
    {
        option.m_iterations = passes;
        option.m_tileSize = 16;
        Array<WorldBase*> created;
        auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
        EXPECT_EQ(factory->create(scene, created, &settings), 0);
        auto* world = static_cast<WorldRTGpu*>(created[0]);
        if (fatNode)
            EXPECT_NE(dynamic_cast<FatNodeRayCastFunc*>(world->getRayCastFunc()), nullptr) << "not the fat-node cast";
        else
            EXPECT_NE(dynamic_cast<DefaultRayCastFunc*>(world->getRayCastFunc()), nullptr) << "not the two-level cast";
        world->setCamera(camera);
        constantEmitters = world->m_constantEmitters;
        transmitting = world->m_transmittingSurfaces;
        // The shadow rays' walk even where nothing lets light through.
        if (shadowWalk)
            world->m_transmittingSurfaces = true;
        // The light samples' emission through the emissive pass even where the sampling could
        // write it itself.
        if (emissivePass)
            world->m_constantEmitters = false;
        // The materials' programs run at every hit even where the shading could copy a constant
        // closure; else the number of materials whose closure it copies.
        constantSurfaces = 0;
        if (world->m_constantSurfaces)
        {
            std::vector<ClosureParams> table(world->m_surfaceConstants->getSize() / 5);
            world->m_surfaceConstants->read(reinterpret_cast<float4*>(table.data()), table.size() * 5);
            for (const ClosureParams& record : table)
                constantSurfaces += record.m_type != CONSTANT_SURFACE_NONE ? 1 : 0;
        }
        if (interpretSurfaces)
            world->m_constantSurfaces = false;
        if (oocCacheBytes > 0)
        {
            EXPECT_EQ(gputest::serveTexturesOutOfCore(scene, world, &settings, oocCacheBytes), 0);
            EXPECT_TRUE(world->usesOocTextureCache());
        }
        const int2 range = make_int2(0, size);
        const int2 frame = make_int2(size, size);
        std::vector<float4> out(u64(size) * u64(size), make_float4(0.f, 0.f, 0.f, 0.f));
        if (world->prepare(range, range, frame, &option) == 0 &&
            world->renderToRenderBuffer(range, range, frame, &option, false) == 0)
        {
            world->readRenderBuffer(out.data(), int(out.size()));
            if (aovSlot >= 0)
            {
                aov->assign(out.size(), half4());
                world->readAov(aov->data(), int(out.size()), aovSlot);
            }
        }
        else
            ADD_FAILURE() << "GPU render failed";
        for (u64 i = 0; i < created.getSize(); ++i)
            created[i]->release();
        factory->release();
        return normalized(out);
    }

    // The same through the CPU world (its default strategy: MIS, unless given).
    std::vector<float4> renderCpu(int size, int passes, Option option, DirectLightStrategy strategy = DIRECT_LIGHT_MIS)
    {
        option.m_iterations = passes;
        Array<WorldBase*> created;
        auto* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
        EXPECT_EQ(factory->create(scene, created, &settings), 0);
        auto* world = static_cast<WorldRT*>(created[0]);
        world->setCamera(camera);
        static_cast<RtEmbreePathTracer*>(world->getAlgorithm())->m_directStrategy = strategy;
        const int2 range = make_int2(0, size);
        const int2 frame = make_int2(size, size);
        EXPECT_EQ(world->prepare(range, range, frame, &option), 0);
        EXPECT_EQ(world->renderToRenderBuffer(range, range, frame, &option, false), 0);
        std::vector<float4> out(u64(size) * u64(size));
        for (u64 i = 0; i < out.size(); ++i)
            out[i] = world->getRenderBuffer()[i];
        for (u64 i = 0; i < created.getSize(); ++i)
            created[i]->release();
        factory->release();
        return normalized(out);
    }

    static std::vector<float4> normalized(std::vector<float4> image)
    {
        for (float4& v : image)
        {
            const float n = v.w > 0.f ? v.w : 1.f;
            v = make_float4(v.x / n, v.y / n, v.z / n, v.w);
        }
        return image;
    }

    // Red channel statistics (or those of another channel); every pixel must be finite.
    static Stats stats(const std::vector<float4>& image, int channel = 0)
    {
        Stats s;
        double sq = 0.0;
        for (u64 i = 0; i < image.size(); ++i)
        {
            EXPECT_TRUE(std::isfinite(image[i].x) && std::isfinite(image[i].y) && std::isfinite(image[i].z))
                << "pixel " << i;
            const double v = channel == 0 ? image[i].x : channel == 1 ? image[i].y : image[i].z;
            s.mean += v / double(image.size());
            sq += v * v / double(image.size());
        }
        s.err = std::sqrt(std::fmax(sq - s.mean * s.mean, 0.0) / double(image.size() - 1));
        return s;
    }

    // The two means agree within four combined standard errors and a share of the reference.
    static void expectSameMean(const Stats& gpu, const Stats& cpu, double share, const char* what)
    {
        const double bound = 4.0 * std::sqrt(gpu.err * gpu.err + cpu.err * cpu.err) + share * cpu.mean;
        EXPECT_NEAR(gpu.mean, cpu.mean, bound) << what << ": GPU " << gpu.mean << " CPU " << cpu.mean;
    }

    // The slab scenes inside a uniform environment (sampled by its image or about the normal),
    // seen from above: the OpenCL path's image of 32 x 32 pixels over 4 passes with paths of up to
    // 64 bounces, and when asked the CPU path's statistics of the same.
    std::vector<float4> renderInEnvironment(bool importance, Stats* cpu = nullptr)
    {
        Ibl* env = uniformEnvironment(importance);
        lookDown(5.f, 30.f);
        Option option;
        option.m_maxRecursion = 64;
        option.m_maxDepthShadow = 8;
        std::vector<float4> gpu = renderGpu(32, 4, option);
        if (cpu != nullptr)
            *cpu = stats(renderCpu(32, 4, option));
        scene->setEnvironmentLight(nullptr, -1);
        env->release();
        return gpu;
    }

    RenderContextSettings settings;
    char savedOptions[COMPILE_OPTIONS_SIZE];
    bool fatNode = false;  // the world is made with "acceleration" "fatnode"
    bool emissivePass = false;      // renderGpu runs the emissive pass whatever the emitters
    bool constantEmitters = false;  // the last renderGpu's world found every emitter a constant
    bool interpretSurfaces = false;  // renderGpu runs every material's program at each hit
    int constantSurfaces = 0;        // materials of the last renderGpu's world with a constant closure
    bool shadowWalk = false;        // renderGpu walks the shadow rays whatever the surfaces
    bool transmitting = false;      // the last renderGpu's world found a surface that lets light through
};
}  // namespace

// E = I cos(theta) / r^2 through a see-through pane: each pixel within 1 % of albedo / pi * E.
TEST_F(ExplicitConnection, LambertianPlaneUnderAPointLight)
{
    const float expected = pointLightPlane();
    Option option;
    option.m_maxRecursion = 4;
    const std::vector<float4> gpu = renderGpu(4, 2, option);
    EXPECT_TRUE(transmitting);
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        EXPECT_EQ(gpu[i].w, 2.f) << i;
        EXPECT_NEAR(gpu[i].x, expected, 0.01f * expected) << i;
        EXPECT_NEAR(gpu[i].z, expected, 0.01f * expected) << i;
    }
    expectSameMean(stats(gpu), stats(renderCpu(4, 2, option)), 0.01, "point light");
}

// A pane that lets part of the light through, between a point light and a lit plane: an add or
// blend node's lobe is chosen anew for every shadow ray, so the plane's mean is its direct light
// times the pane's transmittance, the share of the see-through lobe in a blend (its weight here)
// and the whole of it in an add of either order (the chosen lobe counts twice, half the time).
// A shadow ray passes or stops, so each pixel is noisy: the means of 8 x 8 pixels of 64 samples
// are held to four standard errors and 1 % (the narrow view's spread of the light's falloff).
TEST_F(ExplicitConnection, PanesOfMixedLobesTransmitTheirShare)
{
    const struct
    {
        const char* name;
        u32 kind;
        u32 first, second;
        float weight;
        double transmittance;
    } cases[] = {
        {"blend 0.3", NODE_BLEND_CLOSURE, NODE_CLOSURE_DIFFUSE, NODE_CLOSURE_TRANSPARENT, 0.3f, 0.3},
        {"blend 0.5", NODE_BLEND_CLOSURE, NODE_CLOSURE_DIFFUSE, NODE_CLOSURE_TRANSPARENT, 0.5f, 0.5},
        {"blend 0.7", NODE_BLEND_CLOSURE, NODE_CLOSURE_DIFFUSE, NODE_CLOSURE_TRANSPARENT, 0.7f, 0.7},
        {"add diffuse, transparent", NODE_ADD_CLOSURE, NODE_CLOSURE_DIFFUSE, NODE_CLOSURE_TRANSPARENT, 0.f, 1.0},
        {"add transparent, diffuse", NODE_ADD_CLOSURE, NODE_CLOSURE_TRANSPARENT, NODE_CLOSURE_DIFFUSE, 0.f, 1.0},
    };
    const double lit = paneOverLitPlane(lambert(0.5f));
    PolygonMesh* pane = static_cast<PolygonMesh*>(owned[1]);
    Option option;
    option.m_maxRecursion = 1;
    for (const auto& c : cases)
    {
        pane->setMaterial(mixOf(c.kind, c.first, c.second, c.weight));
        const double expected = lit * c.transmittance;
        const Stats gpu = stats(renderGpu(8, 64, option));
        const Stats cpu = stats(renderCpu(8, 64, option));
        EXPECT_NEAR(gpu.mean, expected, 4.0 * gpu.err + 0.01 * expected) << c.name << " GPU";
        EXPECT_NEAR(cpu.mean, expected, 4.0 * cpu.err + 0.01 * expected) << c.name << " CPU";
    }
}

// A closed sphere of a blend of a white diffuse and a see-through lobe in a uniform environment
// of radiance 1 neither gains nor loses light: every pixel's mean is 1, the sphere's share of
// the view as the rest. The shadow rays from inside pass its wall by the blend's choice.
TEST_F(ExplicitConnection, BlendSphereFurnace)
{
    gm::GraphMaterialDesc* blend = mixOf(NODE_BLEND_CLOSURE, NODE_CLOSURE_DIFFUSE, NODE_CLOSURE_TRANSPARENT, 0.5f);
    add(analytic::makeSphere(blend, 8, 16));
    Ibl* env = uniformEnvironment();
    camera->setTranslation(make_float4(0.f, 0.f, 5.f, 0.f));
    camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
    camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
    camera->setFov(20.f);
    Option option;
    option.m_maxRecursion = 64;
    option.m_maxDepthShadow = 8;
    for (float w : {0.25f, 0.5f, 0.75f})
    {
        blend->m_surfaceShader->getInput(0)->setFloat4(make_float4(w, w, w, w));
        const Stats gpu = stats(renderGpu(16, 16, option));
        const Stats cpu = stats(renderCpu(16, 16, option));
        EXPECT_NEAR(gpu.mean, 1.0, 4.0 * gpu.err) << "weight " << w << " GPU";
        EXPECT_NEAR(cpu.mean, 1.0, 4.0 * cpu.err) << "weight " << w << " CPU";
    }
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// A portal shows its environment along any ray that meets its front: seen straight on and in a
// mirror each sample is the environment's radiance (1); through the window of a black room it
// lights a Lambertian floor with albedo / pi times its irradiance there (the means of 8 x 8
// pixels of 64 samples within four standard errors and 1 %, for the narrow view's spread).
TEST_F(ExplicitConnection, PortalShowsItsEnvironment)
{
    const float albedo = 0.8f;
    Ibl* env = uniformEnvironment();
    gm::GraphMaterialDesc* diffuse = lambert(albedo);
    const double irradiance = portalRoom(diffuse, env, true);
    gm::GraphMaterialDesc* mirror = single(NODE_CLOSURE_REFLECTION);
    const struct
    {
        const char* name;
        bool lookUp;
        gm::GraphMaterialDesc* floor;
        double expected;
        bool exact;
    } cases[] = {
        {"seen directly", true, diffuse, 1.0, true},
        {"in a mirror", false, mirror, 1.0, true},
        {"lighting a diffuse floor", false, diffuse, albedo / M_PI * irradiance, false},
    };
    Option option;
    option.m_maxRecursion = 4;
    for (const auto& c : cases)
    {
        roomFloor->setMaterial(c.floor);
        camera->setLookAtPoint(make_float4(0.f, 0.f, c.lookUp ? 1.f : -1.f, 0.f));
        const int passes = c.exact ? 2 : 64;
        const std::vector<float4> images[2] = {renderGpu(8, passes, option), renderCpu(8, passes, option)};
        for (int path = 0; path < 2; ++path)
        {
            const char* which = path == 0 ? "GPU" : "CPU";
            const Stats s = stats(images[path]);
            if (c.exact)
                for (u64 i = 0; i < images[path].size(); ++i)
                    EXPECT_NEAR(images[path][i].x, c.expected, 1e-3) << c.name << " " << which << " " << i;
            else
                EXPECT_NEAR(s.mean, c.expected, 4.0 * s.err + 0.01 * c.expected) << c.name << " " << which;
        }
    }
    window->setPortalLight(nullptr);
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// The fat-node cast finds what the two-level cast finds, so whole images of the plane lit through
// a see-through pane (primary, shadow and walk rays) are the same with either.
TEST_F(ExplicitConnection, FatNodeAndTwoLevelCastsRenderTheSameImage)
{
    pointLightPlane();
    Option option;
    option.m_maxRecursion = 4;
    const std::vector<float4> twoLevel = renderGpu(8, 2, option);
    setOption("acceleration", "fatnode");
    fatNode = true;
    const std::vector<float4> fat = renderGpu(8, 2, option);
    ASSERT_EQ(fat.size(), twoLevel.size());
    for (u64 i = 0; i < fat.size(); ++i)
    {
        EXPECT_EQ(fat[i].w, twoLevel[i].w) << i;
        EXPECT_NEAR(fat[i].x, twoLevel[i].x, 1e-4f * std::fmax(1.f, twoLevel[i].x)) << i;
        EXPECT_NEAR(fat[i].y, twoLevel[i].y, 1e-4f * std::fmax(1.f, twoLevel[i].y)) << i;
        EXPECT_NEAR(fat[i].z, twoLevel[i].z, 1e-4f * std::fmax(1.f, twoLevel[i].z)) << i;
    }
    EXPECT_GT(stats(twoLevel).mean, 0.0);
}

// Direct illumination only (render mode 256): the square lights the plane by its first hits
// alone (nothing else in the scene reflects its light back), so the value is the same.
TEST_F(ExplicitConnection, DirectIlluminationModeLightsThePlane)
{
    const double expected = smallEmissiveQuad();
    Option option;
    option.m_stage = 256;
    const Stats g = stats(renderGpu(4, 64, option));
    EXPECT_NEAR(g.mean, expected, 0.02 * expected);
}

// A shadow ray passes the see-through pane and stops at the opaque one: black.
TEST_F(ExplicitConnection, AnOpaquePaneAboveASeeThroughOneShadowsThePlane)
{
    opaquePaneAboveSeeThroughPane();
    Option option;
    option.m_maxRecursion = 1;
    const std::vector<float4> gpu = renderGpu(4, 2, option);
    EXPECT_TRUE(transmitting);
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        EXPECT_EQ(gpu[i].w, 2.f) << i;
        EXPECT_EQ(gpu[i].x, 0.f) << i;
        EXPECT_EQ(gpu[i].z, 0.f) << i;
    }
}

// Where no surface lets light through, the fat-node world answers each shadow ray with one
// occlusion cast in place of the walk: a board shadowing part of a lit plane (light bouncing
// between them) renders the walk's image number for number.
TEST_F(ExplicitConnection, OcclusionCastsRenderTheShadowWalksImage)
{
    add(analytic::makePlane(lambert(0.6f), 10.f));
    PolygonMesh* board = analytic::makePlane(lambert(0.8f), 1.f);
    board->setTranslation(make_float4(0.3f, 0.f, 1.f, 0.f));
    add(board);
    addPointLight(2.f, 8.f);
    lookDown(5.f, 40.f);
    setOption("acceleration", "fatnode");
    fatNode = true;
    Option option;
    option.m_maxRecursion = 3;
    const std::vector<float4> occlusion = renderGpu(16, 4, option);
    EXPECT_FALSE(transmitting);
    shadowWalk = true;
    const std::vector<float4> walk = renderGpu(16, 4, option);
    ASSERT_EQ(occlusion.size(), walk.size());
    int dark = 0;
    for (u64 i = 0; i < walk.size(); ++i)
    {
        EXPECT_EQ(occlusion[i].x, walk[i].x) << i;
        EXPECT_EQ(occlusion[i].y, walk[i].y) << i;
        EXPECT_EQ(occlusion[i].z, walk[i].z) << i;
        EXPECT_EQ(occlusion[i].w, walk[i].w) << i;
        dark += walk[i].x < 0.02f ? 1 : 0;
    }
    // The board's shadow and the lit plane are both in view.
    EXPECT_GT(dark, 0);
    EXPECT_GT(stats(walk).mean, 0.1);
}

// The walk casts each live shadow ray "maxdepth.shadow" times: with one pass the ray is moved past
// the see-through pane and then counts as reaching the light (the opaque pane above is never
// tested); with two it meets the opaque pane. Pixels see the plane under the light's foot.
TEST_F(ExplicitConnection, ShadowDepthBoundsTheWalk)
{
    opaquePaneAboveSeeThroughPane();
    const float lit = 0.6f / float(M_PI) * 8.f / 4.f;
    const struct
    {
        int passes;
        float expected;
    } cases[] = {{1, lit}, {2, 0.f}, {3, 0.f}};
    for (const auto& c : cases)
    {
        Option option;
        option.m_maxRecursion = 1;
        option.m_maxDepthShadow = c.passes;
        const std::vector<float4> gpu = renderGpu(4, 1, option);
        for (u64 i = 0; i < gpu.size(); ++i)
            EXPECT_NEAR(gpu[i].x, c.expected, 0.01f * lit) << "passes " << c.passes << " pixel " << i;
    }
}

// The world keeps the BRDF kinds its materials can produce, which select the lobes the kernels
// build: default, Lambert and transparent here (not the material system's node features).
TEST_F(ExplicitConnection, WorldKeepsTheBrdfKindsOfItsMaterials)
{
    pointLightPlane();
    Array<WorldBase*> created;
    auto* factory = new WorldRTGpuFactory(cmxtest::clDevice());
    ASSERT_EQ(factory->create(scene, created, &settings), 0);
    EXPECT_EQ(static_cast<WorldRTGpu*>(created[0])->getBrdfTypeMask(), (1u << 0) | (1u << 1) | (1u << 9));
    for (u64 i = 0; i < created.getSize(); ++i)
        created[i]->release();
    factory->release();
}

// Every wall a mesh light with a material that also reflects: the emissive pass gives each light
// sample the wall's emission; the mean holds the geometric series within 3 %, each pixel within
// 15 %. Without the pdf threshold, which drops the light samples of the deepest vertices (their
// pdf products fall below it) on both paths alike.
TEST_F(ExplicitConnection, EmissiveWhiteFurnace)
{
    const float radiance = 1.f, albedo = 0.5f;
    emissiveFurnace(radiance, albedo);
    for (int maxRecursion : {0, 3})
    {
        Option option;
        option.m_maxRecursion = maxRecursion;
        option.m_pdfThreshold = 0.f;
        const double expected = furnaceValue(radiance, albedo, maxRecursion);
        const std::vector<float4> gpu = renderGpu(4, 256, option);
        for (u64 i = 0; i < gpu.size(); ++i)
            EXPECT_NEAR(gpu[i].x, expected, 0.15 * expected) << "depth " << maxRecursion << " pixel " << i;
        const Stats g = stats(gpu);
        EXPECT_NEAR(g.mean, expected, 0.03 * expected) << "depth " << maxRecursion;
        expectSameMean(g, stats(renderCpu(4, 256, option)), 0.0, "furnace");
    }
}

// albedo / pi times the square's irradiance, within 2 % as on the CPU path with MIS.
TEST_F(ExplicitConnection, SmallEmissiveQuadAboveALambertianPlane)
{
    const double expected = smallEmissiveQuad();
    Option option;
    option.m_maxRecursion = 2;
    const std::vector<float4> gpu = renderGpu(4, 64, option);
    const Stats g = stats(gpu);
    EXPECT_NEAR(g.mean, expected, 0.02 * expected);
    expectSameMean(g, stats(renderCpu(4, 64, option)), 0.0, "emissive quad");
}

namespace
{
// Emitters of the square above the plane: a constant, emission read from the shading point's
// position, and a constant among two lobes. Only the constant lets the light sampling write the
// emission itself.
enum EmitterKind
{
    kConstantEmitter,
    kPositionEmitter,
    kEmitterAmongTwoLobes,
};
struct EmitterCase
{
    const char* name;
    EmitterKind kind;
    bool constant;
};

struct EmissiveLightSamples : ExplicitConnection, ::testing::WithParamInterface<EmitterCase>
{
    // The case's emitter. The one read from the position is blue from the square's height (1):
    // bright where the light samples meet it, black at the origin, where a constant taken from
    // the wrong place would read it.
    gm::GraphMaterialDesc* caseEmitter(EmitterKind kind)
    {
        if (kind == kConstantEmitter)
            return emitter(4.f, 0.f);
        if (kind == kEmitterAmongTwoLobes)
            return emitter(4.f, 0.5f);
        // Else from the position.
        gm::ShaderNodeBase* lookup = createShaderNode(NODE_INPUT_LOOKUP);
        lookup->setLookup(INPUT_P);
        materials->addNode(lookup);
        return emitterOf(lookup, 0.f);
    }
};
}  // namespace

// The square lights the plane with each kind of emitter on both paths alike (blue channel, which
// every emitter lights). Where the emitter is a constant the light sampling writes the light
// samples' emission itself, bit for bit as the emissive pass; any other emitter keeps the pass
// (taking its emission as a constant would leave the image black).
TEST_P(EmissiveLightSamples, AgreeWithTheCpuPath)
{
    const EmitterCase& c = GetParam();
    smallEmissiveQuad(caseEmitter(c.kind));
    Option option;
    option.m_maxRecursion = 2;
    const std::vector<float4> gpu = renderGpu(4, 64, option);
    EXPECT_EQ(constantEmitters, c.constant) << c.name;
    const Stats g = stats(gpu, 2);
    EXPECT_GT(g.mean, 0.01) << c.name;
    expectSameMean(g, stats(renderCpu(4, 64, option), 2), 0.0, c.name);
    if (c.constant)
    {
        emissivePass = true;
        const std::vector<float4> pass = renderGpu(4, 64, option);
        ASSERT_EQ(pass.size(), gpu.size());
        for (u64 i = 0; i < gpu.size(); ++i)
        {
            EXPECT_EQ(pass[i].x, gpu[i].x) << i;
            EXPECT_EQ(pass[i].y, gpu[i].y) << i;
            EXPECT_EQ(pass[i].z, gpu[i].z) << i;
            EXPECT_EQ(pass[i].w, gpu[i].w) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emitters, EmissiveLightSamples,
                         ::testing::Values(EmitterCase{"constant", kConstantEmitter, true},
                                           EmitterCase{"position", kPositionEmitter, false},
                                           EmitterCase{"two lobes", kEmitterAmongTwoLobes, false}),
                         [](const ::testing::TestParamInfo<EmitterCase>& info) {
                             return std::string(info.param.kind == kConstantEmitter   ? "Constant"
                                                : info.param.kind == kPositionEmitter ? "Position"
                                                                                      : "TwoLobes");
                         });

namespace
{
// Materials of the plane under the emitting square (whose emissive lobe is no constant closure):
// a constant lobe, whose closure the shading copies from the table, or a program that must run at
// each hit.
struct ConstantSurfaces;
struct SurfaceCase
{
    const char* name;
    std::function<gm::GraphMaterialDesc*(ConstantSurfaces&)> build;
    bool constant;
};

struct ConstantSurfaces : ExplicitConnection, ::testing::WithParamInterface<SurfaceCase>
{
    // A material of one lobe of type `type` with the given inputs (null: not connected).
    gm::GraphMaterialDesc* lobeOf(u32 type, std::initializer_list<gm::ShaderNodeBase*> inputs)
    {
        gm::GraphMaterialDesc* desc = single(type);
        int slot = 0;
        for (gm::ShaderNodeBase* input : inputs)
        {
            if (input != nullptr)
                desc->m_surfaceShader->setInput(slot, input);
            ++slot;
        }
        return desc;
    }
    gm::ShaderNodeBase* node(u32 type)
    {
        gm::ShaderNodeBase* n = createShaderNode(type);
        materials->addNode(n);
        return n;
    }
    gm::ShaderNodeBase* lookup(int kind)
    {
        gm::ShaderNodeBase* n = node(NODE_INPUT_LOOKUP);
        n->setLookup(kind);
        return n;
    }
    gm::ShaderNodeBase* grey(float v) { return constant(make_float4(v, v, v, 1.f)); }
};
}  // namespace

// The plane's closures copied from the table give the image of the interpreted programs bit for
// bit (the emitter's program runs in both); a plane whose program reads the hit, limits its
// roughness by depth or draws a number keeps running it.
TEST_P(ConstantSurfaces, GiveTheImageOfTheirPrograms)
{
    const SurfaceCase& c = GetParam();
    smallEmissiveQuad(nullptr, c.build(*this));
    Option option;
    option.m_maxRecursion = 3;
    const std::vector<float4> copied = renderGpu(4, 16, option);
    // The default material and, where it is a constant, the plane's.
    EXPECT_EQ(constantSurfaces, c.constant ? 2 : 1) << c.name;
    EXPECT_GT(stats(copied, 0).mean + stats(copied, 1).mean + stats(copied, 2).mean, 0.001) << c.name;
    interpretSurfaces = true;
    const std::vector<float4> interpreted = renderGpu(4, 16, option);
    ASSERT_EQ(interpreted.size(), copied.size());
    for (u64 i = 0; i < copied.size(); ++i)
    {
        EXPECT_EQ(interpreted[i].x, copied[i].x) << c.name << " " << i;
        EXPECT_EQ(interpreted[i].y, copied[i].y) << c.name << " " << i;
        EXPECT_EQ(interpreted[i].z, copied[i].z) << c.name << " " << i;
        EXPECT_EQ(interpreted[i].w, copied[i].w) << c.name << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, ConstantSurfaces,
    ::testing::Values(
        SurfaceCase{"Lambert", [](ConstantSurfaces& f) { return f.lambert(0.8f); }, true},
        SurfaceCase{"OrenNayar",
                    [](ConstantSurfaces& f) {
                        return f.lobeOf(NODE_CLOSURE_DIFFUSE_OREN_NAYAR, {f.grey(0.7f), nullptr, f.grey(0.4f)});
                    },
                    true},
        SurfaceCase{"GeometricNormal",
                    [](ConstantSurfaces& f) { return f.lobeOf(NODE_CLOSURE_DIFFUSE, {f.lookup(INPUT_NG)}); }, false},
        SurfaceCase{"PolygonId",
                    [](ConstantSurfaces& f) { return f.lobeOf(NODE_CLOSURE_DIFFUSE, {f.lookup(INPUT_POLYGON_ID)}); },
                    false},
        SurfaceCase{"TwoLobes",
                    [](ConstantSurfaces& f) {
                        gm::ShaderNodeBase* add = f.node(NODE_ADD_CLOSURE);
                        for (int i = 0; i < 2; ++i)
                        {
                            gm::ShaderNodeBase* lobe = f.node(NODE_CLOSURE_DIFFUSE);
                            lobe->setInput(0, f.grey(i == 0 ? 0.8f : 0.2f));
                            add->setInput(i, lobe);
                        }
                        auto* desc = new gm::GraphMaterialDesc();
                        desc->setName("two lobes");
                        desc->m_surfaceShader = add;
                        f.materials->addMaterial(desc);
                        return desc;
                    },
                    false},
        SurfaceCase{"Microfacet",
                    [](ConstantSurfaces& f) {
                        return f.lobeOf(NODE_CLOSURE_MICROFACET, {f.grey(0.8f), nullptr, f.grey(1.5f), f.grey(0.3f)});
                    },
                    false}),
    [](const ::testing::TestParamInfo<SurfaceCase>& info) { return std::string(info.param.name); });

// The glossy lobe between a small bright and a large dim light: the GPU path's MIS mean equals
// the CPU path's BSDF-only and MIS means within noise, with a bound below 10 % of the mean.
TEST_F(ExplicitConnection, MisAgreesOnAGgxLobeWithASmallAndALargeLight)
{
    glossyMis();
    Option option;
    option.m_maxRecursion = 1;
    const Stats gpu = stats(renderGpu(32, 32, option));
    const Stats mis = stats(renderCpu(32, 32, option, DIRECT_LIGHT_MIS));
    const Stats bsdf = stats(renderCpu(32, 128, option, DIRECT_BSDF_SAMPLING_ONLY));
    EXPECT_GT(gpu.mean, 0.05);
    expectSameMean(gpu, mis, 0.0, "MIS");
    expectSameMean(gpu, bsdf, 0.0, "BSDF only");
    EXPECT_LT(4.0 * std::sqrt(gpu.err * gpu.err + bsdf.err * bsdf.err), 0.1 * bsdf.mean);
}

namespace
{
// Every pixel's green value is 0: the media and lights of the slab scenes are grey or red only.
void expectNoGreen(const std::vector<float4>& image)
{
    for (u64 i = 0; i < image.size(); ++i)
        EXPECT_EQ(image[i].y, 0.f) << i;
}
}  // namespace

// A slab of absorbing medium one unit thick between two see-through planes, in front of a uniform
// environment, transmits exp(-sigma_t d) of it, as on the CPU path.
TEST_F(ExplicitConnection, HomogeneousSlabTransmitsExpMinusSigmaTD)
{
    const float sigma = 0.8f;
    mediumSlab(homogeneousVolume(0.f, sigma, 0.f, 0.f, false));
    Stats cpu;
    const std::vector<float4> gpu = renderInEnvironment(false, &cpu);
    expectNoGreen(gpu);
    const Stats g = stats(gpu);
    const double expected = std::exp(-double(sigma));
    EXPECT_NEAR(g.mean, expected, 0.06 * expected);
    expectSameMean(g, cpu, 0.0, "absorbing slab");
}

// A slab of homogeneous medium that scatters without absorbing (forward-leaning phase function,
// multiple scattering), inside a uniform environment sampled by its image, keeps the environment's
// radiance: scattering events, their light samples and the phase continuations add up to it.
TEST_F(ExplicitConnection, ScatteringHomogeneousMediumFurnace)
{
    mediumSlab(homogeneousVolume(1.2f, 0.f, 0.f, 0.5f, true));
    const std::vector<float4> gpu = renderInEnvironment(true);
    expectNoGreen(gpu);
    EXPECT_NEAR(stats(gpu).mean, 1.0, 0.01);
}

// The same furnace under an environment sampled about the normal, as the CPU path renders it. A
// scattering point has no normal: the light draws over the whole sphere there, and the emission a
// phase continuation reaches (through the slab's see-through planes) is weighed against that
// density, not against the hemisphere of a surface's normal.
TEST_F(ExplicitConnection, ScatteringMediumFurnaceUnderAnEnvironmentSampledAboutTheNormal)
{
    mediumSlab(homogeneousVolume(1.2f, 0.f, 0.f, 0.5f, true));
    Stats cpu;
    const Stats g = stats(renderInEnvironment(false, &cpu));
    EXPECT_NEAR(g.mean, 1.0, 0.01);
    expectSameMean(g, cpu, 0.0, "scattering slab");
}

// A slab that scatters and absorbs, lit by a point light above it: the scattering points' light
// samples (never weighed against the phase function, the light being singular) carry the
// albedo once, from the free flight, as the phase continuations do; both paths agree.
TEST_F(ExplicitConnection, ScatteringAndAbsorbingMediumUnderAPointLightAgreesWithTheCpuPath)
{
    mediumSlab(homogeneousVolume(1.2f, 0.6f, 0.f, 0.f, true));
    addPointLight(3.f, 4.f);
    lookDown(5.f, 30.f);
    Option option;
    option.m_maxRecursion = 16;
    option.m_maxDepthShadow = 8;
    const Stats g = stats(renderGpu(32, 4, option));
    EXPECT_GT(g.mean, 0.0);
    expectSameMean(g, stats(renderCpu(32, 4, option)), 0.0, "scattering and absorbing slab");
}

// The grid branch of the volume pass: a slab of grid medium attenuates the view and the shadow
// ray of a lit plane as on the CPU path.
TEST_F(ExplicitConnection, GridMediumSlabAttenuatesViewAndShadowRays)
{
    const double expected = gridSlabOverALitPlane();
    Option option;
    option.m_maxRecursion = 8;
    const Stats g = stats(renderGpu(32, 16, option));
    EXPECT_NEAR(g.mean, expected, 0.05 * expected);
    expectSameMean(g, stats(renderCpu(32, 16, option)), 0.0, "grid slab");
}

// A slab of grid medium that scatters without absorbing, inside a uniform environment sampled by
// its image, keeps the environment's radiance.
TEST_F(ExplicitConnection, ScatteringGridMediumFurnace)
{
    mediumSlab(nullptr, add(analytic::gridSlab(2.f, 1.f)));
    const std::vector<float4> gpu = renderInEnvironment(true);
    expectNoGreen(gpu);
    EXPECT_NEAR(stats(gpu).mean, 1.0, 0.01);
}

// A slab of medium that only emits, seen straight through from above: every pixel shows the
// emission times the length of its path through the slab, 1 here; a slab that also absorbs shows
// less, by the same amount on both paths. The scene has no light: the emitting medium alone keeps
// the paths going past the slab's first (see-through) plane.
TEST_F(ExplicitConnection, EmittingMediumAddsItsEmissionAlongThePath)
{
    const float emission = 0.5f;
    gm::ShaderNodeBase* volume = homogeneousVolume(0.f, 0.f, emission, 0.f, false);
    mediumSlab(volume);
    lookDown(5.f, 1.f);
    Option option;
    option.m_maxRecursion = 4;
    const std::vector<float4> gpu = renderGpu(4, 2, option);
    EXPECT_TRUE(transmitting);
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        EXPECT_EQ(gpu[i].w, 2.f) << i;
        EXPECT_NEAR(gpu[i].x, emission, 1e-3f * emission) << i;
        EXPECT_NEAR(gpu[i].y, emission, 1e-3f * emission) << i;
    }
    const Stats cpu = stats(renderCpu(4, 2, option));
    EXPECT_NEAR(cpu.mean, emission, 1e-3f * emission);

    volume->setInput(1, constant(make_float4(0.5f, 0.5f, 0.5f, 0.f)));
    const Stats absorbing = stats(renderGpu(16, 16, option));
    EXPECT_LT(absorbing.mean, 0.9 * emission);
    EXPECT_GT(absorbing.mean, 0.0);
    expectSameMean(absorbing, stats(renderCpu(16, 16, option)), 0.0, "emitting and absorbing slab");
}

// Adaptive sampling over an image whose one half sees the environment directly (every sample the
// same value) and whose other half sees it through an absorbing slab (each sample 0 or 1): once
// the pixels have the minimum count, the flat 8 x 8 blocks stop sampling and keep their value;
// the noisy ones sample on to the last pass. A threshold above every block's estimate stops all
// blocks, but not before they have the minimum count. The variance AOV counts the samples taken.
TEST_F(ExplicitConnection, AdaptiveSamplingStopsFlatBlocksAndKeepsNoisyOnes)
{
    gm::GraphMaterialDesc* slab = single(NODE_CLOSURE_TRANSPARENT);
    slab->m_volumeShader = homogeneousVolume(0.f, 0.8f, 0.f, 0.f, false);
    // The slab over x >= 0 only.
    PolygonMesh* entry = analytic::makePlane(slab, 50.f);
    entry->setTranslation(make_float4(50.f, 0.f, 1.f, 0.f));
    PolygonMesh* exit = analytic::makePlane(slab, 50.f);
    exit->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));
    exit->setTranslation(make_float4(50.f, 0.f, 0.f, 0.f));
    add(entry);
    add(exit);
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 30.f);

    const int size = 16, passes = 32, minSamples = 8;
    const struct
    {
        float threshold;
        int noisySamples;
    } cases[] = {{0.01f, passes}, {2.f, minSamples}};
    for (const auto& c : cases)
    {
        std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> variance(
            createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* f) { f->release(); });
        variance->resize(size, size);
        variance->clear();
        Option option;
        option.m_maxRecursion = 8;
        option.m_aovs[AOV_VARIANCE] = variance.get();
        option.m_asThreshold = c.threshold;
        option.m_asMinSpp = minSamples;
        std::vector<half4> counts;
        const std::vector<float4> image = renderGpu(size, passes, option, AOV_VARIANCE, &counts);

        int flatBlocks = 0, noisyBlocks = 0;
        for (int by = 0; by < size; by += 8)
            for (int bx = 0; bx < size; bx += 8)
            {
                bool flat = true;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x)
                        flat = flat && image[u64(x + y * size)].x == 1.f;
                ++(flat ? flatBlocks : noisyBlocks);
                const float samples = flat ? float(minSamples) : float(c.noisySamples);
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x)
                    {
                        const u64 i = u64(x + y * size);
                        EXPECT_EQ(image[i].w, samples) << "threshold " << c.threshold << " pixel " << x << "," << y;
                        EXPECT_EQ(float(counts[i].w), samples)
                            << "threshold " << c.threshold << " pixel " << x << "," << y;
                    }
            }
        EXPECT_EQ(flatBlocks, 2) << "threshold " << c.threshold;
        EXPECT_EQ(noisyBlocks, 2) << "threshold " << c.threshold;
    }
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
}

// The background AOV under an image-based light shows the light's colour behind every pixel, also
// where a surface is in front: (1, 0, 1) of the constant image (its shader's emission), as the
// CPU path shows it, with weight 1 per sample.
TEST_F(ExplicitConnection, BackgroundAovShowsTheEnvironmentsColour)
{
    add(analytic::makePlane(lambert(0.5f), 0.5f));
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 30.f);
    const int size = 8;
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> background(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* f) { f->release(); });
    background->resize(size, size);
    background->clear();
    Option option;
    option.m_maxRecursion = 1;
    option.m_aovs[AOV_BACKGROUND] = background.get();
    std::vector<half4> aov;
    const std::vector<float4> image = renderGpu(size, 2, option, AOV_BACKGROUND, &aov);
    scene->setEnvironmentLight(nullptr, -1);
    env->release();
    int covered = 0;
    for (u64 i = 0; i < aov.size(); ++i)
    {
        covered += image[i].x < 0.9f ? 1 : 0;  // the plane reflects half the environment
        EXPECT_EQ(float(aov[i].x), 2.f) << i;
        EXPECT_EQ(float(aov[i].y), 0.f) << i;
        EXPECT_EQ(float(aov[i].z), 2.f) << i;
        EXPECT_EQ(float(aov[i].w), 2.f) << i;
    }
    EXPECT_GT(covered, 0);
    EXPECT_LT(covered, size * size);
}

// The first-hit AOVs of both paths over one image: the left half sees a Lambertian plane of object
// group 0x123456 sliding along y (translation (-1.5, 0, 0), linear motion (0, 0.1, 0)), the right
// half nothing in front of the uniform environment. Each AOV equals the CPU path's value (half
// precision) and its own: opacity 1 on the plane and 0 on misses, the shading normal +z, the
// material's identification colour, the group colour, the velocity |translation + motion| of the
// plane, the camera's far distance as the depth of a miss, the environment's (1, 0, 1) as the
// background everywhere; every sample weighs 1.
TEST_F(ExplicitConnection, FirstHitAovsEqualTheCpuPath)
{
    PolygonMesh* plane = analytic::makePlane(lambert(0.5f), 1.5f);
    plane->setTranslation(make_float4(-1.5f, 0.f, 0.f, 0.f));
    plane->setLinearMotion(make_float4(0.f, 0.1f, 0.f, 0.f));
    plane->setObjectGroupId(0x123456u);
    add(plane);
    Ibl* env = uniformEnvironment();
    lookDown(5.f, 30.f);
    const int size = 8;
    const int slots[] = {AOV_OPACITY,         AOV_MATERIAL_IDX, AOV_GEOM_NORMAL, AOV_SHADING_NORMAL, AOV_DEPTH,
                         AOV_OBJECT_GROUP_ID, AOV_BACKGROUND,   AOV_VELOCITY};
    const int count = int(sizeof(slots) / sizeof(slots[0]));
    Option option;
    option.m_aa = 0;
    option.m_maxRecursion = 1;

    // The CPU path into host frame buffers.
    std::vector<FrameBufferHostF4*> host;
    for (int slot : slots)
    {
        host.push_back(new FrameBufferHostF4());
        host.back()->resize(size, size);
        host.back()->clear();
        option.m_aovs[slot] = host.back();
    }
    renderCpu(size, 1, option);
    // The OpenCL path into device frame buffers, read back one AOV per render.
    auto release = [](FrameBufferBase* f) { f->release(); };
    std::vector<std::unique_ptr<FrameBufferBase, decltype(release)>> device;
    for (int slot : slots)
    {
        device.emplace_back(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), release);
        device.back()->resize(size, size);
        option.m_aovs[slot] = device.back().get();
    }
    std::vector<std::vector<half4>> gpu(count);
    for (int s = 0; s < count; ++s)
    {
        for (auto& b : device)
            b->clear();
        renderGpu(size, 1, option, slots[s], &gpu[s]);
    }
    scene->setEnvironmentLight(nullptr, -1);
    env->release();

    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f), none = make_float4(0.f, 0.f, 0.f, 1.f);
    const float far = camera->getFar();
    int planePixels = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const u64 i = u64(x + y * size);
            const bool onPlane = float(gpu[0][i].x) == 1.f;
            planePixels += onPlane ? 1 : 0;
            const float4 expected[] = {
                onPlane ? one : none,
                make_float4(-1.f, -1.f, -1.f, -1.f),  // the CPU path's value only
                onPlane ? make_float4(0.5f, 0.5f, 1.f, 1.f) : none,
                onPlane ? make_float4(0.5f, 0.5f, 1.f, 1.f) : none,
                onPlane ? make_float4(5.f, 5.f, 5.f, 1.f) : make_float4(far, far, far, 1.f),
                onPlane ? make_float4(0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 1.f) : none,
                make_float4(1.f, 0.f, 1.f, 1.f),
                onPlane ? make_float4(1.5f, 0.1f, 0.f, 1.f) : none,
            };
            for (int s = 0; s < count; ++s)
            {
                const half4& h = gpu[s][i];
                const float4 g = make_float4(float(h.x), float(h.y), float(h.z), float(h.w));
                const float4 c = host[u64(s)]->getPixels()[i];
                const float gv[4] = {g.x, g.y, g.z, g.w}, cv[4] = {c.x, c.y, c.z, c.w};
                const float ev[4] = {expected[s].x, expected[s].y, expected[s].z, expected[s].w};
                for (int k = 0; k < 4; ++k)
                {
                    const float tolerance = 2e-3f * std::fmax(1.f, std::fabs(cv[k]));
                    EXPECT_NEAR(gv[k], cv[k], tolerance)
                        << "slot " << slots[s] << " channel " << k << " pixel " << x << "," << y;
                    if (ev[k] >= 0.f)
                    {
                        EXPECT_NEAR(gv[k], ev[k], 2e-3f * std::fmax(1.f, ev[k]))
                            << "slot " << slots[s] << " channel " << k << " pixel " << x << "," << y;
                    }
                }
            }
        }
    EXPECT_EQ(planePixels, size * size / 2);
    for (FrameBufferHostF4* b : host)
        b->release();
}

// The shadow-catcher AOV of a Lambertian plane marked as a catcher, lit by a point light beside a
// board that shadows part of it, seen from above without jitter (one light, so each pass adds the
// same numbers). Per sample at a first hit on the plane: x the light's mean that reaches it
// (T Le cos / pdf), y the same unshadowed (Le cos / pdf), z one; nothing on the board (no
// catcher). Each pixel holds the CPU path's values; on the lit plane x equals y, in the board's
// shadow x is 0 while y keeps the light's value.
TEST_F(ExplicitConnection, ShadowCatcherAovEqualsTheCpuPath)
{
    PolygonMesh* plane = analytic::makePlane(lambert(0.5f), 10.f);
    plane->setVisibility(SHAPEDATA_FLAG_SHADOW_CATCHER, 1.f);
    // Off the view's axis a little, so that no camera ray meets the edge the two triangles share.
    plane->setTranslation(make_float4(0.03f, 0.f, 0.f, 0.f));
    add(plane);
    PolygonMesh* board = analytic::makePlane(lambert(0.8f), 0.5f);
    board->setTranslation(make_float4(0.5f, 0.f, 1.f, 0.f));
    add(board);
    addPointLight(3.f, 9.f)->setTranslation(make_float4(-1.5f, 0.f, 3.f, 0.f));
    lookDown(5.f, 50.f);
    const int size = 16, passes = 2;
    Option option;
    option.m_aa = 0;
    option.m_maxRecursion = 2;
    auto* host = new FrameBufferHostF4();
    host->resize(size, size);
    host->clear();
    option.m_aovs[AOV_SHADOW_CATCHER] = host;
    renderCpu(size, passes, option);
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> device(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* b) { b->release(); });
    device->resize(size, size);
    device->clear();
    option.m_aovs[AOV_SHADOW_CATCHER] = device.get();
    std::vector<half4> gpu;
    renderGpu(size, passes, option, AOV_SHADOW_CATCHER, &gpu);
    ASSERT_EQ(gpu.size(), u64(size) * size);

    int lit = 0, shadowed = 0, onBoard = 0;
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        const float4 c = host->getPixels()[i];
        const float g[4] = {float(gpu[i].x), float(gpu[i].y), float(gpu[i].z), float(gpu[i].w)};
        const float cv[3] = {c.x, c.y, c.z};
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_TRUE(std::isfinite(g[k])) << "channel " << k << " pixel " << i;
            EXPECT_NEAR(g[k], cv[k], 2e-3f * std::fmax(1.f, std::fabs(cv[k]))) << "channel " << k << " pixel " << i;
        }
        EXPECT_EQ(g[3], float(passes)) << i;
        if (c.z == 0.f)
        {
            ++onBoard;
            EXPECT_EQ(g[0], 0.f) << i;
            EXPECT_EQ(g[1], 0.f) << i;
            continue;
        }
        EXPECT_EQ(c.z, float(passes)) << i;
        EXPECT_GT(g[1], 0.1f) << i;
        if (c.x == 0.f)
        {
            ++shadowed;
            EXPECT_EQ(g[0], 0.f) << i;
        }
        else
        {
            ++lit;
            EXPECT_NEAR(g[0], g[1], 2e-3f * std::fmax(1.f, g[1])) << i;
        }
    }
    EXPECT_GT(lit, 0);
    EXPECT_GT(shadowed, 0);
    EXPECT_GT(onBoard, 0);
    host->release();
}

// The first debug AOV asked beside a render ("aovdebug0" 3: the camera rays alive at their first
// hit) leaves the image as the render without it and holds white where a camera ray met the
// plane, which fills the view: white in each of the two passes, which the AOV sums.
TEST_F(ExplicitConnection, DebugAovBesideARenderLeavesTheImage)
{
    add(analytic::makePlane(lambert(0.5f), 10.f));
    addPointLight(2.f, 4.f);
    lookDown(5.f, 40.f);
    const int size = 8, debugSlot = 28;
    Option option;
    option.m_maxRecursion = 2;
    const std::vector<float4> plain = renderGpu(size, 2, option);
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> debug(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* b) { b->release(); });
    debug->resize(size, size);
    debug->clear();
    option.m_aovs[debugSlot] = debug.get();
    option.m_aovDebug[0] = 3;
    std::vector<half4> aov;
    const std::vector<float4> image = renderGpu(size, 2, option, debugSlot, &aov);
    ASSERT_EQ(image.size(), plain.size());
    ASSERT_EQ(aov.size(), plain.size());
    for (u64 i = 0; i < image.size(); ++i)
    {
        EXPECT_EQ(image[i].x, plain[i].x) << i;
        EXPECT_EQ(image[i].y, plain[i].y) << i;
        EXPECT_EQ(image[i].z, plain[i].z) << i;
        EXPECT_EQ(image[i].w, plain[i].w) << i;
        EXPECT_EQ(float(aov[i].x), 2.f) << i;
        EXPECT_EQ(float(aov[i].y), 2.f) << i;
        EXPECT_EQ(float(aov[i].z), 2.f) << i;
        EXPECT_EQ(float(aov[i].w), 2.f) << i;
    }
    EXPECT_GT(stats(plain).mean, 0.0);
}

namespace
{
// The opacity AOV of a 4 x 4 image of the fixture's scene on both paths (one sample per pixel,
// three bounces); each pixel of both must equal `expected`.
void expectOpacity(ExplicitConnection& f, const float4& expected, const char* what)
{
    const int size = 4;
    Option option;
    option.m_maxRecursion = 3;
    auto* host = new FrameBufferHostF4();
    host->resize(size, size);
    host->clear();
    option.m_aovs[AOV_OPACITY] = host;
    f.renderCpu(size, 1, option);
    std::unique_ptr<FrameBufferBase, void (*)(FrameBufferBase*)> device(
        createFrameBuffer(FB_RGBA32, cmxtest::clDevice()), [](FrameBufferBase* b) { b->release(); });
    device->resize(size, size);
    device->clear();
    option.m_aovs[AOV_OPACITY] = device.get();
    std::vector<half4> gpu;
    f.renderGpu(size, 1, option, AOV_OPACITY, &gpu);
    for (u64 i = 0; i < gpu.size(); ++i)
    {
        const float4 c = host->getPixels()[i];
        const float g[4] = {float(gpu[i].x), float(gpu[i].y), float(gpu[i].z), float(gpu[i].w)};
        const float cv[4] = {c.x, c.y, c.z, c.w}, e[4] = {expected.x, expected.y, expected.z, expected.w};
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(g[k], e[k]) << what << ": GPU channel " << k << " pixel " << i;
            EXPECT_EQ(cv[k], e[k]) << what << ": CPU channel " << k << " pixel " << i;
        }
    }
    host->release();
}
}  // namespace

// Opacity counts the opaque surface a camera path meets behind a see-through pane (the pane
// itself is not opaque; the plane is met at depth 1, the weight comes from depth 0).
TEST_F(ExplicitConnection, OpacityOfAPlaneBehindASeeThroughPane)
{
    pointLightPlane();
    expectOpacity(*this, make_float4(1.f, 1.f, 1.f, 1.f), "plane behind a pane");
}

// A see-through pane alone over nothing is not opaque; one whose material holds a medium is.
TEST_F(ExplicitConnection, OpacityOfASeeThroughPaneWithAndWithoutAMedium)
{
    gm::GraphMaterialDesc* pane = single(NODE_CLOSURE_TRANSPARENT);
    add(analytic::makePlane(pane, 10.f));
    addPointLight(2.f, 1.f);
    lookDown(5.f, 1.f);
    expectOpacity(*this, make_float4(0.f, 0.f, 0.f, 1.f), "see-through pane");
    pane->m_volumeShader = homogeneousVolume(0.f, 0.5f, 0.f, 0.f, false);
    expectOpacity(*this, make_float4(1.f, 1.f, 1.f, 1.f), "see-through pane with a medium");
}

// A grid medium that emits where it collides: the slab of grid medium (scattering albedo 0.5) with
// an emission grid of the density's shape, seen from above with nothing else in the scene, shows
// the same mean on both paths, and more than nothing.
TEST_F(ExplicitConnection, EmittingGridMediumAgreesWithTheCpuPath)
{
    HeteroVolumeNode* grid = add(analytic::gridSlab(1.f, 0.5f));
    SparseGridHalf8* emission = createSparseGrid();
    emission->init(Aabb(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f)),
                   make_int4(1, 1, 4, 0), 1.f);
    for (s32 k = 0; k < 4; ++k)
    {
        const s32 ijk[3] = {0, 0, k};
        const half v(2.f);
        emission->setVoxel(ijk, &v);
    }
    grid->setGrid(HeteroVolumeNode::CHANNEL_EMISSION, emission);
    emission->release();
    mediumSlab(nullptr, grid);
    lookDown(5.f, 30.f);
    Option option;
    option.m_maxRecursion = 16;
    const Stats g = stats(renderGpu(32, 4, option));
    const Stats c = stats(renderCpu(32, 4, option));
    EXPECT_GT(c.mean, 0.05);
    expectSameMean(g, c, 0.0, "emitting grid");
}

// A textured emitter that also reflects lights the plane through a textured see-through pane and a
// refractive pane without caustics. With the textures served through a cache of a few lines, empty at first (the
// shading, the emissive pass of the light samples and the shadow walk page them in), the image
// equals the in-core one: the same random numbers give the same samples.
TEST_F(ExplicitConnection, OutOfCoreTexturesRenderAsInCore)
{
    add(analytic::makePlane(lambert(0.6f), 10.f));
    gm::GraphMaterialDesc* glass = single(NODE_CLOSURE_TRANSPARENT);
    glass->m_surfaceShader->setInput(0, gputest::addImageNode(materials, gputest::addPatternTexture(scene, 16, false, 1)));
    PolygonMesh* pane = analytic::makePlane(glass, 10.f);
    pane->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
    add(pane);
    gm::GraphMaterialDesc* refraction = single(NODE_CLOSURE_REFRACTION);
    refraction->m_surfaceShader->setInput(0, constant(make_float4(0.8f, 0.8f, 0.8f, 1.f)));
    refraction->m_surfaceShader->setInput(2, constant(make_float4(1.5f, 1.5f, 1.5f, 1.f)));
    refraction->m_surfaceShader->setInput(3, constant(make_float4(0.f, 0.f, 0.f, 0.f)));  // no caustics
    PolygonMesh* lens = analytic::makePlane(refraction, 10.f);
    lens->setTranslation(make_float4(0.f, 0.f, 0.8f, 0.f));
    add(lens);
    // The emitter's radiance is its texture; it also reflects (its emission is one of two lobes).
    gm::ShaderNodeBase* emissive = createShaderNode(NODE_CLOSURE_EMISSIVE);
    emissive->setInput(0, gputest::addImageNode(materials, gputest::addPatternTexture(scene, 16, false, 2)));
    materials->addNode(emissive);
    gm::ShaderNodeBase* lobes = createShaderNode(NODE_ADD_CLOSURE);
    lobes->setInput(0, lambert(0.5f)->m_surfaceShader);
    lobes->setInput(1, emissive);
    materials->addNode(lobes);
    auto* lamp = new gm::GraphMaterialDesc();
    lamp->setName("lamp");
    lamp->m_surfaceShader = lobes;
    lamp->m_emissiveClosure = emissive;
    materials->addMaterial(lamp);
    PolygonMesh* quad = analytic::makePlane(lamp, 2.f);
    quad->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
    quad->setTranslation(make_float4(0.f, 0.f, 2.f, 0.f));
    add(quad);
    lookDown(0.5f, 60.f);

    Option option;
    option.m_maxRecursion = 1;
    const std::vector<float4> inCore = renderGpu(8, 4, option);
    // 16 lines: room for both textures (two lines each), so that every loop ends. The walk's
    // variant for the strale workaround (switched on by the environment) renders the same.
    for (bool workaround : {false, true})
    {
        if (workaround)
            setenv("OV_OOC_STRALE_WORKAROUND", "1", 1);
        const std::vector<float4> outOfCore = renderGpu(8, 4, option, -1, nullptr, 16 * gputest::kOocLineBytes);
        unsetenv("OV_OOC_STRALE_WORKAROUND");
        ASSERT_EQ(outOfCore.size(), inCore.size());
        for (u64 i = 0; i < inCore.size(); ++i)
        {
            EXPECT_EQ(outOfCore[i].w, inCore[i].w) << i;
            EXPECT_NEAR(outOfCore[i].x, inCore[i].x, 1e-4f * std::fmax(1.f, inCore[i].x)) << workaround << " " << i;
            EXPECT_NEAR(outOfCore[i].y, inCore[i].y, 1e-4f * std::fmax(1.f, inCore[i].y)) << workaround << " " << i;
            EXPECT_NEAR(outOfCore[i].z, inCore[i].z, 1e-4f * std::fmax(1.f, inCore[i].z)) << workaround << " " << i;
        }
    }
    // The light passed both panes, and the textures show: the colour channels differ.
    const Stats s = stats(inCore);
    EXPECT_GT(s.mean, 1e-3);
    int tinted = 0;
    for (const float4& v : inCore)
        tinted += std::fabs(v.x - v.y) > 1e-3f * std::fmax(v.x, v.y);
    EXPECT_GT(tinted, int(inCore.size()) / 2);
}

// A see-through pane whose colour comes from a triplanar projection about the pane's own frame
// lets the point light's shadow rays through in a pattern that belongs to the pane: moving the
// whole scene (plane, pane, light and camera) leaves the image as it was.
TEST_F(ExplicitConnection, ObjectSpaceTexturesOfASeeThroughPaneMoveWithTheScene)
{
    PolygonMesh* plane = add(analytic::makePlane(lambert(0.6f), 10.f));
    gm::ShaderNodeBase* projection = createShaderNode(NODE_UV_TRIPLANAR);
    // Projected along x from a point far off the pane, so that the projection never changes axis.
    projection->setInput(0, constant(make_float4(5.f, 0.f, 0.f, 0.f)));
    projection->setInput(1, constant(make_float4(0.f, 0.f, 1.f, 0.f)));
    projection->setInput(2, constant(make_float4(1.f, 0.f, 0.f, 0.f)));
    projection->setInput(3, constant(make_float4(2.f, 2.f, 2.f, 0.f)));
    projection->setInput(4, constant(make_float4(0.f, 0.f, 0.f, 0.f)));
    materials->addNode(projection);
    gm::ShaderNodeBase* texels = gputest::addImageNode(materials, gputest::addPatternTexture(scene, 8, false, 3));
    texels->setInput(1, projection);
    gm::GraphMaterialDesc* glass = single(NODE_CLOSURE_TRANSPARENT);
    glass->m_surfaceShader->setInput(0, texels);
    PolygonMesh* pane = add(analytic::makePlane(glass, 10.f));
    PointLight* light = addPointLight(2.f, 8.f);
    Option option;
    option.m_maxRecursion = 1;
    option.m_aa = 0;
    auto placeAt = [&](float4 t) {
        plane->setTranslation(t);
        pane->setTranslation(make_float4(t.x, t.y, t.z + 1.f, 0.f));
        light->setTranslation(make_float4(t.x, t.y, t.z + 2.f, 0.f));
        camera->setTranslation(make_float4(t.x, t.y, t.z + 0.5f, 0.f));
        camera->setLookAtPoint(t);
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(60.f);
    };
    placeAt(make_float4(0.f, 0.f, 0.f, 0.f));
    const std::vector<float4> here = renderGpu(8, 1, option);
    placeAt(make_float4(0.7f, 0.3f, 0.f, 0.f));
    const std::vector<float4> there = renderGpu(8, 1, option);
    ASSERT_EQ(there.size(), here.size());
    for (u64 i = 0; i < here.size(); ++i)
    {
        EXPECT_NEAR(there[i].x, here[i].x, 1e-3f * std::fmax(1.f, here[i].x)) << i;
        EXPECT_NEAR(there[i].y, here[i].y, 1e-3f * std::fmax(1.f, here[i].y)) << i;
    }
    // The pattern shows in the light that passed.
    int tinted = 0;
    for (const float4& v : here)
        tinted += std::fabs(v.x - v.y) > 1e-3f * std::fmax(v.x, v.y);
    EXPECT_GT(tinted, int(here.size()) / 2);
}

// A scene rendered about a rendering origin at 1e5, with a plane whose data are given about a
// centre of its own and which emits the lookup of its hit's position (in the world, in the
// caller's object space, the object's own): written as a scene stream and read into a new scene
// with new options, it renders the same image on both paths, its positions taken back by the
// origin and the centre the stream carries.
TEST_F(ExplicitConnection, SceneReadFromItsStreamRendersAsWrittenAboutAShiftedOrigin)
{
    const float4 origin = make_float4(98304.f, 65536.f, 32768.f, 0.f);
    const float4 centre = make_float4(99328.f, 50176.f, 4096.f, 0.f);
    const struct
    {
        const char* name;
        u32 lookup;
    } lookups[] = {{"P", INPUT_P}, {"LOCAL_P", INPUT_LOCAL_P}, {"OBJECT_P", INPUT_OBJECT_P}};
    lookDown(5.f, 30.f);
    PolygonMesh* plane = nullptr;
    for (const auto& l : lookups)
    {
        gm::ShaderNodeBase* position = createShaderNode(NODE_INPUT_LOOKUP);
        position->setLookup(l.lookup);
        materials->addNode(position);
        gm::GraphMaterialDesc* material = emitterOf(position, 0.f);
        if (plane == nullptr)
        {
            plane = add(analytic::makePlane(material, 10.f));
            plane->setDataCentre(centre);
        }
        else
            plane->setMaterial(material);
        Option option;
        option.m_maxRecursion = 1;
        option.m_renderOrigin = origin;
        DataStream stream;
        scene->write(&option, &stream);

        for (bool gpu : {false, true})
        {
            SCOPED_TRACE(std::string(l.name) + (gpu ? " OpenCL" : " CPU"));
            settings.m_renderOrigin = origin;
            const std::vector<float4> written = gpu ? renderGpu(4, 1, option) : renderCpu(4, 1, option);

            Scene* back = new Scene();
            back->setThreadPool(pool);
            GraphMaterialSystem* backMaterials = new GraphMaterialSystem();
            back->setMaterialSystem(backMaterials, &worldtest::kMaterialOps);
            Option readOption;
            DataStream in(stream.getData(), stream.getSize());
            EXPECT_NO_THROW(back->read(&readOption, &in));
            // As a context read from a stream does: its world builders take the option's origin.
            settings.m_renderOrigin = readOption.m_renderOrigin;
            std::swap(scene, back);
            Camera* const own = camera;
            camera = scene->getCamera() != nullptr ? scene->getCamera() : own;
            const std::vector<float4> read = gpu ? renderGpu(4, 1, readOption) : renderCpu(4, 1, readOption);
            camera = own;
            std::swap(scene, back);
            back->setMaterialSystem(nullptr);
            back->release();
            backMaterials->release();

            ASSERT_EQ(read.size(), written.size());
            for (u64 i = 0; i < read.size(); ++i)
            {
                // The values hold the origin or the centre taken back (1e3 to 1e5).
                EXPECT_GT(std::fabs(written[i].x), 1e3f) << i;
                EXPECT_NEAR(read[i].x, written[i].x, 1e-6f * std::fabs(written[i].x)) << i;
                EXPECT_NEAR(read[i].y, written[i].y, 1e-6f * std::fabs(written[i].y)) << i;
                EXPECT_NEAR(read[i].z, written[i].z, 1e-6f * std::fabs(written[i].z)) << i;
            }
        }
    }
}
