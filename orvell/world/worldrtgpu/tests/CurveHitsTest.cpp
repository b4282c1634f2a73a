// Curves lit by a uniform sky on both render paths: alone, beside an emissive quad, and in front
// of a quad that is the sky's portal (the sky is the background too, so the camera sees through
// the portal), where the quad comes first in the shape list. A curve hit names the curve's shape
// with face 0, and a curve has no face: the shading and the implicit connection must not read one
// (an empty face buffer was read past, or another shape's face). Alone, the curves leave the
// shadow rays' casts without a mesh hierarchy: their misses must be cleared in the slots the
// casts' index maps name. See-through and blended curves, alone and behind a mesh, in the path
// and in the wireframe view: the shadow walk and the wireframe view must not read a face for a
// curve either. The two paths' images agree block by block.
#include "BoxScene.h"

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/Ibl.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

#include <cmath>
#include <memory>
#include <string>

namespace gputest
{
namespace
{
constexpr int kCurveImage = 32;
constexpr int kCurveBlock = 8;

struct CurveScene : TwoPathScene
{
    CurveScene()
    {
        camera->setTranslation(make_float4(0.f, 0.f, 3.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(40.f);
        textures = new DefaultTextureSystem();
        scene->setTextureSystem(textures);
    }
    ~CurveScene() override
    {
        scene->setEnvironmentLight(nullptr, -1);
        if (sky != nullptr)
            sky->release();
        scene->setTextureSystem(nullptr);
        textures->release();
    }

    // A sky of uniform radiance 1.
    Ibl* addSky()
    {
        std::vector<float4> texels(32, make_float4(1.f, 1.f, 1.f, 1.f));
        auto* texture = new TextureRgba32f();
        EXPECT_EQ(texture->setTexels(texels.data(), make_int2(8, 4)), 0);
        textures->addTexture(texture);
        texture->release();
        sky = new Ibl();
        sky->setTexture(texture);
        sky->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
        sky->setUseIS(false);
        sky->preprocess(nullptr);
        scene->setEnvironmentLight(sky, -1);
        return sky;
    }

    // Five thick horizontal curves across the view in the plane z = 0, grey unless a material is
    // given.
    CurveShape* addCurves(Node* material = nullptr)
    {
        auto* curves = add(new CurveShape());
        for (int i = 0; i < 5; ++i)
        {
            const float y = -0.8f + 0.4f * float(i);
            curves->addSegment(make_float4(-1.5f, y, 0.f, 0.f), make_float4(-0.5f, y + 0.1f, 0.f, 0.f),
                               make_float4(0.5f, y - 0.1f, 0.f, 0.f), make_float4(1.5f, y, 0.f, 0.f), 0.08f,
                               float2{0.5f, 0.5f});
        }
        curves->setMaterial(material != nullptr ? material : worldtest::addLambert(materials, "curves", 0.6f));
        curves->computeAabbsForElements();
        return curves;
    }

    // A see-through material that passes the squares of its geometric normal's components (per
    // colour channel), so that what it lets through tells which surface was read.
    gm::GraphMaterialDesc* addNormalTransparent(const char* name)
    {
        gm::ShaderNodeBase* normal = createShaderNode(NODE_INPUT_LOOKUP);
        normal->setLookup(INPUT_NG);
        materials->addNode(normal);
        gm::ShaderNodeBase* colour = createShaderNode(NODE_ARITHMETIC);
        colour->setOp(OP_MUL);
        colour->setInput(0, normal);
        colour->setInput(1, normal);
        materials->addNode(colour);
        gm::ShaderNodeBase* transparent = createShaderNode(NODE_CLOSURE_TRANSPARENT);
        transparent->setInput(0, colour);
        materials->addNode(transparent);
        auto* desc = new gm::GraphMaterialDesc();
        desc->setName(name);
        desc->m_surfaceShader = transparent;
        materials->addMaterial(desc);
        return desc;
    }

    // The mean of each kCurveBlock x kCurveBlock block of an image (sum / weight per pixel).
    static std::vector<float4> blockMeans(const std::vector<float4>& image)
    {
        const int n = kCurveImage / kCurveBlock;
        std::vector<float4> means(u64(n) * n, make_float4(0.f, 0.f, 0.f, 0.f));
        for (int y = 0; y < kCurveImage; ++y)
            for (int x = 0; x < kCurveImage; ++x)
            {
                const float4 p = image[u64(y) * kCurveImage + x];
                const float w = p.w > 0.f ? 1.f / (p.w * kCurveBlock * kCurveBlock) : 0.f;
                float4& m = means[u64(y / kCurveBlock) * n + x / kCurveBlock];
                m.x += p.x * w;
                m.y += p.y * w;
                m.z += p.z * w;
            }
        return means;
    }

    // Renders on both paths and compares block by block; tolerance covers the noise of 32 samples
    // per pixel and more (about 0.01 per block mean at 64). With oocCacheBytes the OpenCL path reads its textures
    // through an out-of-core cache of that size.
    void expectPathsAgree(int stage = 65535, int iterations = 64, u64 oocCacheBytes = 0)
    {
        Option option;
        option.m_stage = stage;
        option.m_iterations = iterations;
        option.m_maxRecursion = 4;
        option.m_maxDepthShadow = 4;
        option.m_tileSize = 32;
        // Failures before this render (of other cases of a table) leave its comparison to run.
        const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failures = result->total_part_count();
        const std::vector<float4> cpu = renderCpu(kCurveImage, option);
        const std::vector<float4> gpu = renderGpu(kCurveImage, option, -1, nullptr, oocCacheBytes);
        ASSERT_EQ(result->total_part_count(), failures) << "a render failed";
        const std::vector<float4> a = blockMeans(cpu);
        const std::vector<float4> b = blockMeans(gpu);
        for (u64 i = 0; i < a.size(); ++i)
        {
            SCOPED_TRACE("block " + std::to_string(i));
            EXPECT_TRUE(std::isfinite(b[i].x) && std::isfinite(b[i].y) && std::isfinite(b[i].z));
            EXPECT_NEAR(b[i].x, a[i].x, 0.04f + 0.03f * a[i].x);
            EXPECT_NEAR(b[i].y, a[i].y, 0.04f + 0.03f * a[i].y);
            EXPECT_NEAR(b[i].z, a[i].z, 0.04f + 0.03f * a[i].z);
        }
    }

    // Under the sky, curves of each material of the table in each view of the table (after the
    // shapes already added): both paths render them alike.
    void expectCurveMaterialsAgree()
    {
        addSky();
        gm::GraphMaterialDesc* diffuse = worldtest::addLambert(materials, "curve diffuse", 0.6f);
        gm::GraphMaterialDesc* clear = addNormalTransparent("curve clear");
        Node* blend = materials->createBlendMaterialWeighted("curve blend", diffuse->m_surfaceShader,
                                                             clear->m_surfaceShader, 0.5f);
        ASSERT_NE(blend, nullptr);
        const struct
        {
            const char* name;
            Node* material;
        } cases[] = {{"diffuse", diffuse}, {"see-through", clear}, {"blend", blend}};
        const struct
        {
            const char* name;
            int stage;
            int iterations;
            u64 oocCacheBytes;
        } views[] = {{"path traced", 65535, 32, 0},
                     {"path traced, textures out of core", 65535, 32, 16 * kOocLineBytes},
                     {"wireframe", 6, 32, 0}};
        CurveShape* curves = addCurves(diffuse);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            curves->setMaterial(c.material);
            for (const auto& v : views)
            {
                SCOPED_TRACE(v.name);
                expectPathsAgree(v.stage, v.iterations, v.oocCacheBytes);
            }
        }
    }

    DefaultTextureSystem* textures = nullptr;
    Ibl* sky = nullptr;
};
}  // namespace

TEST_F(CurveScene, CurvesAloneRenderAlikeOnBothPaths)
{
    addSky();
    addCurves();
    expectPathsAgree();
}

TEST_F(CurveScene, CurvesBesideAnEmissiveQuadRenderAlikeOnBothPaths)
{
    addSky();
    add(worldtest::makeQuad(-0.6f, -1.f, 0.6f, 1.f, -1.f, worldtest::addEmitter(materials, "emitter", 2.f)));
    addCurves();
    expectPathsAgree();
}

TEST_F(CurveScene, CurvesBeforeASkyPortalRenderAlikeOnBothPaths)
{
    Ibl* env = addSky();
    PolygonMesh* portal =
        add(worldtest::makeQuad(-0.6f, -1.f, 0.6f, 1.f, -1.f, worldtest::addLambert(materials, "portal", 0.5f)));
    portal->setPortalLight(env);
    // With the sky as background both paths see through the portal.
    scene->setBackground(env);
    addCurves();
    expectPathsAgree();
    scene->setBackground(nullptr);
}

// Curves of a diffuse, a see-through and a half see-through (blend) material, alone and after a
// mesh in the shape list (a grey wall behind them), path traced (with the textures in core and
// out of core on the OpenCL path) and in the wireframe view. A shadow ray that meets a see-through
// curve, and the wireframe view of a curve, must take the curve's own surface: a curve has no face
// (in a scene of curves alone there are no face records at all; after a mesh the curve's face
// range is that mesh's, whose first face has another normal). In the wireframe view a curve has
// no edges (white).
TEST_F(CurveScene, SeeThroughCurvesAloneRenderAlikeOnBothPaths)
{
    expectCurveMaterialsAgree();
}

TEST_F(CurveScene, SeeThroughCurvesAfterAMeshRenderAlikeOnBothPaths)
{
    add(worldtest::makeQuad(-3.f, -3.f, 3.f, 3.f, -0.15f, worldtest::addLambert(materials, "wall", 0.5f)));
    expectCurveMaterialsAgree();
}

// A portal of the sky between the camera and a plane, filling the view. With the sky as background
// the camera sees through the portal: the geometric AOVs hold misses there (depth the far
// distance, no object), as the path does; without a background the portal is a surface there.
TEST_F(CurveScene, PortalSeenThroughIsAMissInTheGeometricAovs)
{
    Ibl* env = addSky();
    add(worldtest::makeQuad(-10.f, -10.f, 10.f, 10.f, 0.f, worldtest::addLambert(materials, "floor", 0.5f)));
    PolygonMesh* portal =
        add(worldtest::makeQuad(-10.f, -10.f, 10.f, 10.f, 1.f, worldtest::addLambert(materials, "portal", 0.5f)));
    portal->setPortalLight(env);
    camera->setTranslation(make_float4(0.f, 0.f, 5.f, 0.f));
    camera->setFar(50.f);
    for (bool background : {true, false})
    {
        SCOPED_TRACE(background ? "with a background" : "without a background");
        scene->setBackground(background ? env : nullptr);
        auto release = [](FrameBufferBase* f) { f->release(); };
        std::unique_ptr<FrameBufferBase, decltype(release)> depth(createFrameBuffer(FB_RGBA32, cmxtest::clDevice()),
                                                                  release);
        depth->resize(8, 8);
        depth->clear();
        Option option;
        option.m_stage = 65535;
        option.m_iterations = 1;
        option.m_tileSize = 16;
        option.m_aovs[AOV_DEPTH] = depth.get();
        std::vector<half4> aov;
        renderGpu(8, option, AOV_DEPTH, &aov);
        ASSERT_FALSE(HasFailure());
        for (u64 i = 0; i < aov.size(); ++i)
        {
            EXPECT_NEAR(float(aov[i].x), background ? 50.f : 4.f, background ? 0.05f : 0.01f) << i;
            EXPECT_EQ(float(aov[i].w), 1.f) << i;
        }
    }
    scene->setBackground(nullptr);
}
}  // namespace gputest
