// Property changes of nodes as the library builds them, read back from the engine objects they
// reach: lights of every kind, images and buffers, cameras, scenes, context settings and shapes;
// and the render-control entries that act on the current scene.

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/renderer/Renderer.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>
#include <vlm/api/PortalListChange.h>

#include "RendererTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
using rendertest::expectRefused;

using ApiNode = HalvexSG::Node;
using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

// Changes properties on nodes by their numeric keys and reads the outcome from the engine objects
// behind them. Helpers write a new node's data inside the create() callback, so that it is there
// when the engine object is made. Later changes go through SetProperty(), while list changes edit
// the node's set or just describe the change, then announce it with NotifyPropertyChanged() and a
// change record. The refusal tests also check that the earlier state survives. A second fixture
// further down adds sparse grids for the volume tests.
class RendererMappingTest : public rendertest::NodeFixture
{
protected:
    Api* api() const { return m_renderer->getApi(); }

    // An image of width x height texels of four floats, all of the given colour.
    ApiNode* image(unsigned width, unsigned height, float r, float g, float b)
    {
        return create(NodeTypes::Image, [&](ApiNode* n) {
            const std::size_t count = std::size_t(width) * height;
            // The storage comes from new[], so the matching array deleter is passed along. Each
            // texel takes 16 bytes, four floats of 4 bytes.
            vlm::SharedBytes texels(new unsigned char[count * 16], std::default_delete<unsigned char[]>());
            for (std::size_t i = 0; i < count; ++i)
            {
                const float texel[4] = {r, g, b, 1.0f};
                std::memcpy(texels.get() + i * 16, texel, 16);
            }
            // Four float components make up the 16-byte texels written above; format and copy loop
            // have to change together.
            n->GetProperty<_vlm_image_format>(769) = {4, VLM_COMPONENT_TYPE_FLOAT32};
            n->GetProperty<_vlm_image_desc>(770) = {width, height, 1, 0, 0};
            n->GetProperty<vlm::SharedBytes>(771) = texels;
        });
    }

    ApiNode* triangle()
    {
        return create(NodeTypes::Mesh, [](ApiNode* n) {
            // Static, because the node is given the arrays themselves and they have to outlive
            // this callback.
            static float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            static int indices[] = {0, 1, 2};
            static int faceSizes[] = {3};
            // Three vertices 12 bytes apart (three floats each), indices 4 bytes apart, and one
            // face of three corners.
            n->GetProperty<vlm::FloatArrayRef>(1285) = vertices;
            n->GetProperty<vlm::UInt64>(1282) = 3;
            n->GetProperty<vlm::UInt64>(1292) = 12;
            n->GetProperty<vlm::IntArrayRef>(1288) = indices;
            n->GetProperty<vlm::UInt64>(1295) = 4;
            n->GetProperty<vlm::IntArrayRef>(1298) = faceSizes;
            n->GetProperty<vlm::UInt64>(1281) = 1;
        });
    }

    // Reads through the engine's getter by parameter name, not through the node, so it shows what
    // arrived. The array starts at zero, so a component the getter leaves alone compares as 0.
    float4 read(ApiNode* node, const char* name)
    {
        float v[4] = {0, 0, 0, 0};
        get4f(api(), Renderer::FindEngineObject(node), name, v);
        return make_float4(v[0], v[1], v[2], v[3]);
    }

    // Starts from a default matrix, which is the identity, and puts the offset in the last row:
    // points are row vectors multiplied from the left.
    static matrix translation(float x, float y, float z)
    {
        matrix m;
        m.m[3][0] = x;
        m.m[3][1] = y;
        m.m[3][2] = z;
        return m;
    }
};

// The argument is copied once, so a getter call passed in runs a single time. The do/while makes
// the four checks one statement, usable after an if without braces.
#define EXPECT_FLOAT4(v, a, b, c, d)    \
    do                                  \
    {                                   \
        const float4 value = (v);       \
        EXPECT_NEAR(value.x, a, 1e-5f); \
        EXPECT_NEAR(value.y, b, 1e-5f); \
        EXPECT_NEAR(value.z, c, 1e-5f); \
        EXPECT_NEAR(value.w, d, 1e-5f); \
    } while (0)

TEST_F(RendererMappingTest, AnalyticLightsTakeTheirPlacementPowerAndShape)
{
    ApiNode* point = create(NodeTypes::PointLight);
    point->SetProperty<matrix>(2051, translation(1, 2, 3));
    EXPECT_FLOAT4(read(point, "position"), 1, 2, 3, 0);
    // The fourth component, 9, must not get through: the intensity reads back with 0 there.
    point->SetProperty<float3>(2052, float3(4, 5, 6, 9));
    EXPECT_FLOAT4(read(point, "intensity"), 4, 5, 6, 0);
    point->SetProperty<unsigned int>(2053, 2);
    EXPECT_EQ(static_cast<LightBase*>(Renderer::FindEngineObject(point))->getGroupId(), 2);

    ApiNode* directional = create(NodeTypes::DirectionalLight);
    directional->SetProperty<matrix>(2051, matrix());
    // The light travels along -z: the vector towards it is +z.
    EXPECT_FLOAT4(read(directional, "position"), 0, 0, 1, 0);
    // The cast also checks that the node kind led to the right engine class; null would mean
    // another light was made.
    auto* sun = dynamic_cast<DirectionalLight*>(Renderer::FindEngineObject(directional));
    ASSERT_NE(sun, nullptr);
    const struct
    {
        // Softness is held to 0..1 and scaled by pi / 4: 2.0 counts as 1 and gives 0.7853982, -1.0
        // gives 0, and 0.5 gives 0.3926991.
        float softness, angle;
    } softness[] = {{2.0f, 0.7853982f}, {-1.0f, 0.0f}, {0.5f, 0.3926991f}};
    for (const auto& c : softness)
    {
        directional->SetProperty<float>(2057, c.softness);
        EXPECT_NEAR(sun->getSoftnessAngle(), c.angle, 1e-6f) << c.softness;
    }

    // A spot light carried 2 along x and turned to look down -y.
    ApiNode* spot = create(NodeTypes::SpotLight);
    matrix down = translation(2, 0, 0);
    down.m[1][1] = 0.0f;
    down.m[1][2] = 1.0f;
    // The light looks along its own -z, which the matrix turns into minus row 2. That row is (0,
    // 1, 0) once the next line clears its z, hence the direction (0, -1, 0).
    down.m[2][1] = 1.0f;
    down.m[2][2] = 0.0f;
    spot->SetProperty<matrix>(2051, down);
    EXPECT_FLOAT4(read(spot, "position"), 2, 0, 0, 0);
    EXPECT_FLOAT4(read(spot, "direction"), 0, -1, 0, 0);
    // Inner angle first, then outer, in radians. The engine keeps their cosines, so the smaller
    // angle has the larger stored value.
    spot->SetProperty<float2>(2060, float2(0.2f, 0.4f));
    auto* cone = dynamic_cast<SpotLight*>(Renderer::FindEngineObject(spot));
    ASSERT_NE(cone, nullptr);
    EXPECT_NEAR(cone->getCosInner(), std::cos(0.2f), 1e-6f);
    EXPECT_NEAR(cone->getCosOuter(), std::cos(0.4f), 1e-6f);
}

TEST_F(RendererMappingTest, EnvironmentLightTakesImageScaleAndRotation)
{
    ApiNode* env = create(NodeTypes::EnvironmentLight);
    auto* ibl = dynamic_cast<Ibl*>(Renderer::FindEngineObject(env));
    ASSERT_NE(ibl, nullptr);
    // Already on for a new light, before any image is bound.
    EXPECT_TRUE(ibl->getUseIS());
    env->SetProperty<float>(2064, 3.0f);
    EXPECT_EQ(ibl->getRadianceScale(), 3.0f);

    TextureSystemBase* textures = getTextureSystem(api());
    ApiNode* first = image(4, 2, 0.5f, 0.5f, 0.5f);
    ApiNode* second = image(2, 2, 1.0f, 0.0f, 0.0f);
    auto* firstTexture = dynamic_cast<TextureBase*>(Renderer::FindEngineObject(first));
    auto* secondTexture = dynamic_cast<TextureBase*>(Renderer::FindEngineObject(second));
    ASSERT_NE(firstTexture, nullptr);
    env->SetProperty<vlm::NodeRef>(2063, first);
    EXPECT_EQ(ibl->getTexture(), firstTexture);
    // A texture system index of 0 or more means registered; a texture it does not hold gives a
    // negative one.
    EXPECT_GE(textures->getTextureIndex(firstTexture), 0);
    // Setting the same image again keeps it bound and registered.
    env->SetProperty<vlm::NodeRef>(2063, first);
    EXPECT_EQ(ibl->getTexture(), firstTexture);
    // Old and new texture are the same object here, so letting go of the old one must not undo the
    // registration of the new one.
    EXPECT_GE(textures->getTextureIndex(firstTexture), 0);
    env->SetProperty<vlm::NodeRef>(2063, second);
    EXPECT_EQ(ibl->getTexture(), secondTexture);
    EXPECT_GE(textures->getTextureIndex(secondTexture), 0);
    // A null reference unbinds the image; the light keeps no texture.
    env->SetProperty<vlm::NodeRef>(2063, nullptr);
    EXPECT_EQ(ibl->getTexture(), nullptr);

    // Half a turn about y.
    matrix turn;
    turn.m[0][0] = -1.0f;
    turn.m[2][2] = -1.0f;
    env->SetProperty<matrix>(2051, turn);
    const float4 rotation = read(env, "rotation");
    // The rotation reads back as an axis in x, y, z and an angle in w. For half a turn, y and -y
    // describe the same rotation, so only the size of the axis component is checked.
    EXPECT_NEAR(std::fabs(rotation.y), 1.0f, 1e-4f);
    EXPECT_NEAR(rotation.w, 3.14159265f, 1e-4f);
    matrix singular;
    // With m[3][3] at 0 the last row is all zeros, so the determinant is 0 and the matrix has no
    // inverse.
    singular.m[3][3] = 0.0f;
    expectRefused([&] { env->SetProperty<matrix>(2051, singular); }, VLM_ERROR_INVALID_PARAMETER,
                  "OrvellSpotLight: singular matrix passed in");
}

TEST_F(RendererMappingTest, SkyLightTakesItsModelAndDirection)
{
    ApiNode* sky = create(NodeTypes::SkyLight);
    auto* engineSky = dynamic_cast<SkyLight*>(Renderer::FindEngineObject(sky));
    ASSERT_NE(engineSky, nullptr);
    // The scalar settings get different values, so two keys crossed in the mapping would show.
    sky->SetProperty<float>(2066, 4.0f);
    sky->SetProperty<float>(2067, 0.25f);
    sky->SetProperty<float>(2068, 3.0f);
    sky->SetProperty<float3>(2069, float3(0, 0, 1, 0));
    EXPECT_EQ(engineSky->getTurbidity(), 4.0f);
    EXPECT_EQ(engineSky->getAlbedo(), 0.25f);
    EXPECT_EQ(engineSky->getRadianceScale(), 3.0f);
    EXPECT_FLOAT4(engineSky->getSunDir(), 0, 0, 1, 0);
}

TEST_F(RendererMappingTest, ProfileLightTakesItsProfileFromText)
{
    ApiNode* ies = create(NodeTypes::IESLight);
    auto* light = dynamic_cast<GonioPhotometricLight*>(Renderer::FindEngineObject(ies));
    ASSERT_NE(light, nullptr);
    // The last two members are the profile text and the profile file's path; with both null there
    // is nothing to load.
    expectRefused([&] { ies->SetProperty<_vlm_ies_image_desc>(2071, {16, 8, nullptr, nullptr}); },
                  VLM_ERROR_INVALID_PARAMETER, "OrvellIESLight: wrong data");
    EXPECT_FALSE(light->hasProfile());

    // A small photometric file: one lamp, three vertical angles (0, 45, 90), one horizontal angle
    // (0), and the intensities 100, 80 and 20, one for each vertical angle.
    static const char profile[] =
        "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0 1 1 10\n0 45 90\n0\n100 80 20\n";
    ies->SetProperty<_vlm_ies_image_desc>(2071, {16, 8, profile, nullptr});
    ASSERT_TRUE(light->hasProfile());
    TextureBase* firstProfile = light->getProfileTexture();
    // 18 is 0x12: 0x02 in the two filter bits and 0x10 in the wrap bits above them.
    EXPECT_EQ(get1u(api(), firstProfile, "options"), 18u);
    TextureSystemBase* textures = getTextureSystem(api());
    EXPECT_GE(textures->getTextureIndex(firstProfile), 0);
    // A new profile replaces the old one in the texture system too.
    const s32 before = textures->getNumTextures();
    ies->SetProperty<_vlm_ies_image_desc>(2071, {16, 8, profile, nullptr});
    EXPECT_NE(light->getProfileTexture(), nullptr);
    // The count stays level only if the old profile's texture leaves as the new one enters.
    EXPECT_EQ(textures->getNumTextures(), before);

    // A profile file that does not exist is an I/O failure.
    expectRefused([&] { ies->SetProperty<_vlm_ies_image_desc>(2071, {16, 8, nullptr, "/nonexistent/a.ies"}); },
                  VLM_ERROR_IO_ERROR, "OrvellIESLight: can't create the texture ////");
}

TEST_F(RendererMappingTest, PortalsLeadToTheirLight)
{
    ApiNode* scene = create(NodeTypes::Scene);
    ApiNode* env = create(NodeTypes::EnvironmentLight);
    ApiNode* window = triangle();
    auto* shape = static_cast<ShapeBase*>(Renderer::FindEngineObject(window));
    // In a list change 0 stands for attaching and 1 for detaching. A portal change also names the
    // scene it happened in.
    PortalListChange attach{HalvexSG::NodeListChange(0, window), scene};
    // The set is edited directly and then announced, because the announcement is what carries the
    // change record to the renderer.
    env->GetProperty<vlm::NodeSet>(2072).insert(window);
    env->NotifyPropertyChanged(2072, &attach);
    // The node's set runs from the light to its portals; the engine stores the link the other way,
    // from the shape to its light.
    EXPECT_EQ(shape->getPortalLight(), Renderer::FindEngineObject(env));
    PortalListChange detach{HalvexSG::NodeListChange(1, window), scene};
    env->GetProperty<vlm::NodeSet>(2072).erase(window);
    env->NotifyPropertyChanged(2072, &detach);
    EXPECT_EQ(shape->getPortalLight(), nullptr);
    // The scene named by the change must be a scene.
    PortalListChange stray{HalvexSG::NodeListChange(0, window), window};
    expectRefused([&] { env->NotifyPropertyChanged(2072, &stray); }, VLM_ERROR_INTERNAL_ERROR,
                  "OrvellContext::SetParameter can't apply the setting");
}

TEST_F(RendererMappingTest, ImagesAndBuffersBecomeTexturesAndDataBuffers)
{
    ApiNode* picture = image(4, 2, 0.25f, 0.5f, 1.0f);
    auto* texture = dynamic_cast<TextureBase*>(Renderer::FindEngineObject(picture));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getRes().x, 4);
    // Kept as the baseline: the low two bits hold the filter and the bits above them the wrap
    // mode. Changing either group must leave the other as it was.
    const u32 wrapped = get1u(api(), texture, "options");
    picture->SetProperty<unsigned int>(774, VLM_IMAGE_FILTER_TYPE_NEAREST);
    const u32 filtered = get1u(api(), texture, "options");
    EXPECT_EQ(filtered & ~0x03u, wrapped & ~0x03u);
    EXPECT_EQ(filtered & 0x03u, m_renderer->GetImageFilterType(VLM_IMAGE_FILTER_TYPE_NEAREST));
    picture->SetProperty<unsigned int>(773, VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE);
    const u32 both = get1u(api(), texture, "options");
    EXPECT_EQ(both & 0x03u, filtered & 0x03u);
    EXPECT_EQ(both & 0xFCu, m_renderer->GetImageWrapType(VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE));

    // Sixteen-bit and eight-bit texels.
    ApiNode* halves = create(NodeTypes::Image, [](ApiNode* n) {
        // Little-endian half floats: 0x3C00 is 1.0 and 0x3800 is 0.5, so the single texel is (1,
        // 0.5, 0, 1) in 8 bytes.
        vlm::SharedBytes texels(new unsigned char[8]{0, 0x3C, 0, 0x38, 0, 0, 0, 0x3C}, std::default_delete<unsigned char[]>());
        n->GetProperty<_vlm_image_format>(769) = {4, VLM_COMPONENT_TYPE_FLOAT16};
        n->GetProperty<_vlm_image_desc>(770) = {1, 1, 1, 0, 0};
        n->GetProperty<vlm::SharedBytes>(771) = texels;
    });
    EXPECT_NE(Renderer::FindEngineObject(halves), nullptr);
    // An image without texels is refused and leaves nothing listed.
    EXPECT_THROW(create(NodeTypes::Image, [](ApiNode* n) { n->GetProperty<_vlm_image_desc>(770) = {2, 2, 1, 0, 0}; }),
                 HxException);

    ApiNode* buffer = create(NodeTypes::Buffer, [](ApiNode* n) {
        vlm::SharedBytes values(new unsigned char[12], std::default_delete<unsigned char[]>());
        const std::int32_t ints[3] = {7, 8, 9};
        std::memcpy(values.get(), ints, 12);
        // Three elements of one 32-bit integer each, which matches the 12 bytes copied above.
        n->GetProperty<_vlm_buffer_desc>(848) = {3, VLM_BUFFER_ELEMENT_TYPE_INT32, 1};
        n->GetProperty<vlm::SharedBytes>(849) = values;
    });
    auto* data = dynamic_cast<DataBuffer*>(Renderer::FindEngineObject(buffer));
    ASSERT_NE(data, nullptr);
    // The size is in bytes, not elements: 3 * 4 = 12.
    ASSERT_EQ(data->getSize(), 12u);
    EXPECT_EQ(data->getType(), u32(DataBuffer::TYPE_INT32));
    // Reading an element converts it to float, so the stored integer 9 comes back as 9.0.
    EXPECT_EQ(data->get(2).x, 9.0f);
    // The data-buffer manager lets go of it with the node.
    DataBufferManager* manager = getDataBufferManager(api());
    Array<const DataBuffer*> listed;
    manager->getDataBuffers(listed);
    const u64 before = listed.getSize();
    // The data pointer taken above must not be used from here on; the checks below look only at
    // the manager's list.
    graph().DeleteNode(buffer);
    listed.clear();
    manager->getDataBuffers(listed);
    EXPECT_EQ(listed.getSize(), before - 1);
}

TEST_F(RendererMappingTest, CameraSettingsReachTheCamera)
{
    ApiNode* cameraNode = create(NodeTypes::Camera);
    auto* camera = dynamic_cast<Camera*>(Renderer::FindEngineObject(cameraNode));
    ASSERT_NE(camera, nullptr);
    cameraNode->SetProperty<unsigned int>(520, VLM_CAMERA_MODE_ORTHOGRAPHIC);
    EXPECT_EQ(camera->getType(), 1u);
    // Modes run from 1 to 7, so 8 is the first value past the end.
    expectRefused([&] { cameraNode->SetProperty<unsigned int>(520, 8); }, VLM_ERROR_INVALID_PARAMETER,
                  "invalid camera mode");
    // The refused mode must leave the camera orthographic.
    EXPECT_EQ(camera->getType(), 1u);
    // Every key from here gets a value of its own, so a setting that lands in the wrong camera
    // field fails its check.
    cameraNode->SetProperty<float>(521, 4.0f);
    cameraNode->SetProperty<float>(522, 3.0f);
    cameraNode->SetProperty<float>(531, 0.5f);
    cameraNode->SetProperty<float>(532, 50.0f);
    cameraNode->SetProperty<float>(529, 0.07f);
    cameraNode->SetProperty<float>(517, 0.25f);
    cameraNode->SetProperty<unsigned int>(515, 6);
    cameraNode->SetProperty<float2>(528, float2(0.1f, -0.2f));
    EXPECT_EQ(camera->getOrthoWidth(), 4.0f);
    EXPECT_EQ(camera->getOrthoHeight(), 3.0f);
    EXPECT_EQ(camera->getNear(), 0.5f);
    EXPECT_EQ(camera->getFar(), 50.0f);
    EXPECT_EQ(camera->getIpd(), 0.07f);
    EXPECT_EQ(camera->getShutterInterval(), 0.25f);
    EXPECT_EQ(camera->getNBlades(), 6);
    EXPECT_EQ(camera->getLensShift().x, 0.1f);
    EXPECT_EQ(camera->getLensShift().y, -0.2f);
}

TEST_F(RendererMappingTest, SceneTakesBackgroundAndEnvironmentOverrides)
{
    ApiNode* scene = create(NodeTypes::Scene);
    auto* engineScene = dynamic_cast<Scene*>(Renderer::FindEngineObject(scene));
    ASSERT_NE(engineScene, nullptr);
    ApiNode* backdrop = image(2, 2, 1, 1, 1);
    scene->SetProperty<vlm::NodeRef>(1800, backdrop);
    EXPECT_EQ(engineScene->getBackgroundPlane(), Renderer::FindEngineObject(backdrop));
    scene->SetProperty<vlm::NodeRef>(1800, nullptr);
    EXPECT_EQ(engineScene->getBackgroundPlane(), nullptr);

    ApiNode* env = create(NodeTypes::EnvironmentLight);
    scene->SetProperty<vlm::NodeRef>(1804, env);
    // Both sides are compared as Node pointers, since an object with several base classes can have
    // a different address for each of them.
    EXPECT_EQ(static_cast<Orvell::Node*>(engineScene->getBackground()), Renderer::FindEngineObject(env));
    scene->SetProperty<vlm::NodeRef>(1801, env);
    EXPECT_EQ(static_cast<Orvell::Node*>(engineScene->getEnvironmentLight(Scene::LOBE_REFLECT)),
              Renderer::FindEngineObject(env));
    scene->SetProperty<vlm::NodeRef>(1804, nullptr);
    EXPECT_EQ(engineScene->getBackground(), nullptr);

    // A curve list change naming something else than a curve is refused.
    ApiNode* mesh = triangle();
    // An attach record that names a mesh. The check is on what the record names, so the scene's
    // own curve set need not be touched.
    HalvexSG::NodeListChange wrong(0, mesh);
    expectRefused([&] { scene->NotifyPropertyChanged(1808, &wrong); }, VLM_ERROR_INTERNAL_ERROR,
                  "OrvellContext::SetParameter can't apply the setting");
}

TEST_F(RendererMappingTest, ContextSettingsReachTheRenderContext)
{
    RenderContextNode* rc = m_renderer->getRenderContext();
    // A reference to the live options, so each check below sees the change made just before it.
    Option& options = rc->getOptions();
    m_context->SetProperty<unsigned int>(267, 100);
    EXPECT_EQ(options.m_iterations, 100);
    m_context->SetProperty<unsigned int>(329, 5);
    EXPECT_EQ(options.m_layer, 5);

    // A filter radius counts only while its filter is chosen.
    m_context->SetProperty<unsigned int>(268, 1);
    // Key 269 carries the radius for filter 1 and key 270 the one for filter 3.
    m_context->SetProperty<float>(269, 1.5f);
    EXPECT_EQ(options.m_imageFilter.m_type, 1u);
    EXPECT_EQ(options.m_imageFilter.m_radius, 1.5f);
    m_context->SetProperty<float>(270, 3.0f);
    // The 3.0 stays on the node without being applied; choosing filter 3 below picks it up, with
    // no need to set it again.
    EXPECT_EQ(options.m_imageFilter.m_radius, 1.5f);
    m_context->SetProperty<unsigned int>(268, 3);
    EXPECT_EQ(options.m_imageFilter.m_type, 3u);
    EXPECT_EQ(options.m_imageFilter.m_radius, 3.0f);

    m_context->SetProperty<float>(292, 2.2f);
    EXPECT_EQ(rc->getSettings().m_displayGamma, 2.2f);

    // Texture compression takes 0 and 1 only.
    m_context->SetProperty<unsigned int>(314, 0);
    // The option is read without naming a context, so it is shared by the whole process.
    EXPECT_STREQ(getOption("textureformatldr"), "rgba8");
    expectRefused([&] { m_context->SetProperty<unsigned int>(314, 2); }, VLM_ERROR_INVALID_PARAMETER,
                  "OrvellContext::SetParameter can't apply the setting");
    // Settings fixed at creation are refused; device names and the last error pass silently.
    expectRefused([&] { m_context->SetProperty<unsigned int>(326, 1); }, VLM_ERROR_INVALID_PARAMETER,
                  "can't apply the setting");
    EXPECT_NO_THROW(m_context->SetProperty<std::string>(319, "text"));
    // Puts the shared option back to "float", or tests that run later would work with the
    // compressed setting's value.
    setOption("textureformatldr", "float");
}

TEST_F(RendererMappingTest, ShapeSettingsReachTheShape)
{
    ApiNode* mesh = triangle();
    auto* shape = static_cast<ShapeBase*>(Renderer::FindEngineObject(mesh));
    matrix placed = translation(1, 2, 3);
    // Doubles x only, so the scale must read back as (2, 1, 1) and the rotation as the identity.
    placed.m[0][0] = 2.0f;
    mesh->SetProperty<matrix>(1027, placed);
    EXPECT_FLOAT4(read(mesh, "translation"), 1, 2, 3, 0);
    EXPECT_FLOAT4(read(mesh, "scale"), 2, 1, 1, 0);
    EXPECT_FLOAT4(read(mesh, "localquaternion"), 0, 0, 0, 1);
    // A sheared placement is kept whole: the shape places its corners where the matrix does.
    matrix sheared = placed;
    // Adds 0.8 to x for each unit of y. No mix of one translation, rotation and scale along the
    // axes gives this, so the whole matrix has to be kept.
    sheared.m[1][0] = 0.8f;
    mesh->SetProperty<matrix>(1027, sheared);
    // The local point (0.5, 1, -1) goes to x = 1 + 1 + 0.8 = 2.8, y = 2 + 1 = 3 and z = 3 - 1 = 2.
    const float4 corner = shape->transformPoint(make_float4(0.5f, 1.0f, -1.0f, 1.0f));
    EXPECT_NEAR(corner.x, 1.0f + 2.0f * 0.5f + 0.8f * 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 2.0f + 1.0f, 1e-5f);
    EXPECT_NEAR(corner.z, 3.0f - 1.0f, 1e-5f);
    // Back to a plain placement after the shear: nothing of the sheared matrix may remain in the
    // rotation.
    mesh->SetProperty<matrix>(1027, placed);
    EXPECT_FLOAT4(read(mesh, "localquaternion"), 0, 0, 0, 1);
    matrix singular;
    singular.m[3][3] = 0.0f;
    expectRefused([&] { mesh->SetProperty<matrix>(1027, singular); }, VLM_ERROR_INVALID_PARAMETER,
                  "Singular transform matrix passed");
    // The singular matrix was refused before anything was stored, so the last good placement still
    // holds.
    EXPECT_FLOAT4(read(mesh, "translation"), 1, 2, 3, 0);

    const u32 all = shape->getFlags();
    // Bits 0 and 2 switch off primary and reflection visibility. Shadow visibility is compared
    // with the flags read beforehand, so the test does not depend on its default.
    mesh->SetProperty<unsigned int>(1046, 0x05);
    EXPECT_EQ(shape->getFlags() & SHAPEDATA_FLAG_VISIBLE_PRIMARY, 0u);
    EXPECT_EQ(shape->getFlags() & SHAPEDATA_FLAG_VISIBLE_REFLECTION, 0u);
    EXPECT_EQ(shape->getFlags() & SHAPEDATA_FLAG_VISIBLE_SHADOW, all & SHAPEDATA_FLAG_VISIBLE_SHADOW);
    mesh->SetProperty<std::int32_t>(1036, 5);
    // Key 1036 turns primary visibility back on after key 1046 took it away, so the later of the
    // two changes decides.
    EXPECT_NE(shape->getFlags() & SHAPEDATA_FLAG_VISIBLE_PRIMARY, 0u);
    mesh->SetProperty<unsigned int>(1040, 9);
    EXPECT_EQ(shape->getObjectGroupId(), 9u);
    mesh->SetProperty<unsigned int>(1051, 4);
    EXPECT_EQ(shape->getLayer(), 4);
}

TEST_F(RendererMappingTest, AbortBoundsAndColourTableActOnTheCurrentScene)
{
    ApiNode* scene = create(NodeTypes::Scene);
    auto* engineScene = dynamic_cast<Scene*>(Renderer::FindEngineObject(scene));
    m_context->SetProperty<vlm::NodeRef>(265, scene);
    // The request waits on the render context for the next render, which passes it to its scene.
    m_renderer->AbortRender();
    // AbortRender() alone does not touch the scene yet; beginRender() is what hands the request
    // over.
    EXPECT_EQ(engineScene->isAbortRequested(), 0u);
    m_renderer->getRenderContext()->beginRender(engineScene);
    EXPECT_EQ(engineScene->isAbortRequested(), 1u);
    m_renderer->getRenderContext()->endRender(false);
    // A request lasts for one render. If endRender() left it set, the next render of this scene
    // would be stopped too.
    EXPECT_EQ(engineScene->isAbortRequested(), 0u);

    ApiNode* mesh = triangle();
    HalvexSG::NodeListChange attach(0, mesh);
    scene->GetProperty<vlm::NodeSet>(1796).insert(mesh);
    scene->NotifyPropertyChanged(1796, &attach);
    // The triangle has no coordinate of -9, so an entry the call does not write would stand out.
    float box[6] = {-9, -9, -9, -9, -9, -9};
    m_renderer->SceneGetAABB(box);
    // The box holds the lowest x, y, z and then the highest. The triangle reaches from 0 to 1 in x
    // and y, so entries 3 and 4 are 1.
    EXPECT_EQ(box[0], 0.0f);
    EXPECT_EQ(box[3], 1.0f);
    EXPECT_EQ(box[4], 1.0f);

    m_renderer->SetAOVindexLookup(7, 1.0f, 0.5f, 0.0f, 1.0f);
    const u8x4 entry = m_renderer->getRenderContext()->getSettings().getColor(7);
    EXPECT_EQ(entry.x, 255);
    // 0.5 * 255 is 127.5, and the colour table rounds it up to 128. The byte bake in the next test
    // truncates instead.
    EXPECT_EQ(entry.y, 128);
}

TEST_F(RendererMappingTest, MaterialBakesIntoPixels)
{
    ApiNode* constant = create(NodeTypes::MaterialNode, [](ApiNode* n) {
        // Kind and input are written before the engine sees the node, so the shader node starts
        // out as a constant with its value.
        n->GetProperty<unsigned int>(0x1101) = VLM_MATERIAL_NODE_CONSTANT_TEXTURE;
        n->AddProperty<float3>(VLM_MATERIAL_INPUT_VALUE, float3(0.25f, 0.5f, 2.0f, 1.0f));
    });
    // Room for 2 x 3 pixels of four floats. The -1 fill cannot come from the constant's colour, so
    // pixels left unwritten show.
    std::vector<float> floats(2 * 3 * 4, -1.0f);
    // Without a current scene nothing is baked.
    EXPECT_EQ(m_renderer->MaterialNodeBake(constant, 1, 2, 3, 4, 4, 1, 0, 0, floats.data()), VLM_ERROR_INVALID_PARAMETER);
    // A refused bake must not write to the caller's buffer.
    EXPECT_EQ(floats[0], -1.0f);

    ApiNode* scene = create(NodeTypes::Scene);
    m_context->SetProperty<vlm::NodeRef>(265, scene);
    // A thread count of 0 still gives the bake a worker.
    ASSERT_EQ(m_renderer->MaterialNodeBake(constant, 0, 2, 3, 4, 4, 2, 0, 1, floats.data()), 0);
    // A constant has the same colour everywhere, so all six pixels are checked against the same
    // four numbers.
    for (std::size_t p = 0; p < 6; ++p)
    {
        EXPECT_FLOAT_EQ(floats[p * 4 + 0], 0.25f);
        EXPECT_FLOAT_EQ(floats[p * 4 + 1], 0.5f);
        EXPECT_FLOAT_EQ(floats[p * 4 + 2], 2.0f);  // floats are not clamped
        EXPECT_FLOAT_EQ(floats[p * 4 + 3], 1.0f);
    }
    // One byte per channel this time: 2 x 2 pixels of four channels take 16 bytes.
    std::vector<unsigned char> bytes(2 * 2 * 4, 0);
    ASSERT_EQ(m_renderer->MaterialNodeBake(constant, 4, 2, 2, 4, 1, 1, 0, 0, bytes.data()), 0);
    // Bytes are truncated, not rounded: 0.25 * 255 = 63.75 gives 63 and 127.5 gives 127. The 2.0
    // in blue is held to 1 first and gives 255.
    EXPECT_EQ(bytes[0], 63);
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 255);
    EXPECT_EQ(bytes[3], 255);
    // Three channels are not a bake layout.
    EXPECT_EQ(m_renderer->MaterialNodeBake(constant, 1, 2, 2, 3, 1, 1, 0, 0, bytes.data()), VLM_ERROR_UNSUPPORTED);
}

TEST_F(RendererMappingTest, ImagesLeaveTheTextureSystemWithTheirLastUser)
{
    TextureSystemBase* textures = getTextureSystem(api());
    const s32 before = textures->getNumTextures();
    // Light and image node both hold on to the texture, so both orders of deletion are tried;
    // whichever goes second must finish the clean-up.
    for (bool imageFirst : {true, false})
    {
        ApiNode* env = create(NodeTypes::EnvironmentLight);
        ApiNode* picture = image(2, 1, 1, 1, 1);
        env->SetProperty<vlm::NodeRef>(2063, picture);
        // Setting the same image twice must count as one use. A second hold taken here would never
        // be given back, and the count would stay above its start.
        env->SetProperty<vlm::NodeRef>(2063, picture);
        EXPECT_EQ(textures->getNumTextures(), before + 1);
        // Points into the light's engine object, so it is read only in the branch where the light
        // is still alive.
        auto* ibl = dynamic_cast<Ibl*>(Renderer::FindEngineObject(env));
        graph().DeleteNode(imageFirst ? picture : env);
        if (imageFirst)
        {
            // The light still shows the image.
            EXPECT_NE(ibl->getTexture(), nullptr);
            EXPECT_EQ(textures->getNumTextures(), before + 1);
        }
        else
        {
            // Only the image node holds the texture now.
            EXPECT_EQ(textures->getNumTextures(), before);
        }
        graph().DeleteNode(imageFirst ? env : picture);
        // Whichever node went first, the texture system ends each round where it began.
        EXPECT_EQ(textures->getNumTextures(), before) << imageFirst;
    }
}

TEST_F(RendererMappingTest, DeletedImageLeavesNoTextureInShaderNodes)
{
    TextureSystemBase* textures = getTextureSystem(api());
    const s32 before = textures->getNumTextures();
    ApiNode* picture = image(2, 2, 1, 0, 0);
    ApiNode* textured = create(NodeTypes::MaterialNode, [](ApiNode* n) {
        n->GetProperty<unsigned int>(0x1101) = VLM_MATERIAL_NODE_IMAGE_TEXTURE;
        // The input starts empty, so the image arrives through a property change and not while the
        // node is being made.
        n->AddProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
    });
    textured->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, picture);
    gm::ShaderNodeBase* shader = Renderer::FindShaderNode(textured);
    // The shader node stores the engine texture's address as a 64-bit word in its input.
    EXPECT_EQ(shader->getInputWord(0), reinterpret_cast<std::uint64_t>(Renderer::FindEngineObject(picture)));
    EXPECT_EQ(textures->getNumTextures(), before + 1);
    graph().DeleteNode(picture);
    // The word must be cleared along with the image; otherwise the shader node would keep the
    // address of a texture that is gone.
    EXPECT_EQ(shader->getInputWord(0), 0u);
    EXPECT_EQ(textures->getNumTextures(), before);
}

TEST_F(RendererMappingTest, PostEffectsJoinAndLeaveTheRenderContext)
{
    auto effect = [this](unsigned kind) {
        return create(NodeTypes::PostEffect, [kind](ApiNode* n) {
            n->GetProperty<unsigned int>(0) = kind;
            // Both keys are added to every effect, whatever its kind, so a refusal further down
            // comes from the renderer's check of the kind and not from a property the node lacks.
            n->AddProperty<float>(6, 0.0f);
            n->AddProperty<float>(9, 0.0f);
        });
    };
    ApiNode* gamma = effect(VLM_POST_EFFECT_GAMMA_CORRECTION);
    ApiNode* bloom = effect(VLM_POST_EFFECT_BLOOM);
    ASSERT_NE(Renderer::FindEngineObject(gamma), nullptr);
    auto* engineBloom = dynamic_cast<BloomFilter*>(Renderer::FindEngineObject(bloom));
    ASSERT_NE(engineBloom, nullptr);
    // A reference to the live list, so its size follows each attach and detach below.
    const Array<Node*>& effects = m_renderer->getRenderContext()->getPostEffects();
    // Counted first, so the checks hold whatever effects the context already has.
    const u64 before = effects.getSize();
    for (ApiNode* e : {gamma, bloom})
    {
        HalvexSG::NodeListChange attach(0, e);
        m_context->NotifyPropertyChanged(HxKey::PostEffects, &attach);
    }
    EXPECT_EQ(effects.getSize(), before + 2);
    // Only the gamma effect leaves. The bloom effect stays attached, and its parameters are set
    // afterwards.
    HalvexSG::NodeListChange detach(1, gamma);
    m_context->NotifyPropertyChanged(HxKey::PostEffects, &detach);
    EXPECT_EQ(effects.getSize(), before + 1);

    // Keys by kind: bloom takes its radius, not an exposure.
    EXPECT_NO_THROW(bloom->SetProperty<float>(9, 2.0f));
    EXPECT_FLOAT_EQ(engineBloom->getRadius(), 2.0f);
    expectRefused([&] { bloom->SetProperty<float>(6, 1.0f); }, VLM_ERROR_INVALID_PARAMETER,
                  "Post effect: Invalid parameter");
    // The same key 6 that bloom refuses is accepted here, so the answer depends on the effect's
    // kind and not on the key alone.
    EXPECT_NO_THROW(gamma->SetProperty<float>(6, 1.0f));
}

TEST_F(RendererMappingTest, ImageSharedByTwoTextureNodesStaysRegisteredWhileOneUsesIt)
{
    TextureSystemBase* textures = getTextureSystem(api());
    ApiNode* picture = image(2, 2, 0, 1, 0);
    auto* texture = dynamic_cast<TextureBase*>(Renderer::FindEngineObject(picture));
    // Two separate material nodes point at one image; each use has to be counted on its own.
    std::vector<ApiNode*> users;
    for (int i = 0; i < 2; ++i)
    {
        users.push_back(create(NodeTypes::MaterialNode, [](ApiNode* n) {
            n->GetProperty<unsigned int>(0x1101) = VLM_MATERIAL_NODE_IMAGE_TEXTURE;
            n->AddProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
        }));
        users.back()->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, picture);
    }
    users[0]->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
    // The first node has let go while the second still shows the image, so the registration must
    // stay.
    EXPECT_GE(textures->getTextureIndex(texture), 0);
    users[1]->SetProperty<ApiNode*>(VLM_MATERIAL_INPUT_DATA, nullptr);
    // With the last user gone the texture is no longer registered, although the image node still
    // exists and keeps the pointer valid for this call.
    EXPECT_LT(textures->getTextureIndex(texture), 0);
}
}  // namespace
}  // namespace Orvell

namespace Orvell
{
namespace
{
// Builds on the mapping fixture and its helpers, adding sparse grids as the data that volumes
// read.
class RendererVolumeTest : public RendererMappingTest
{
protected:
    // A grid node of nx x ny x nz voxels with the given index list and one float per entry.
    ApiNode* grid(vlm::UInt64 nx, vlm::UInt64 ny, vlm::UInt64 nz, unsigned topology, const void* indices,
                  std::size_t indexBytes, const std::vector<float>& values)
    {
        return create(NodeTypes::Grid, [&](ApiNode* n) {
            // The extra byte keeps the allocation from being empty when a grid has no entries. It
            // is not part of any size given to the node.
            vlm::SharedBytes list(new unsigned char[indexBytes + 1], std::default_delete<unsigned char[]>());
            if (indexBytes != 0)
                std::memcpy(list.get(), indices, indexBytes);
            vlm::SharedBytes data(new unsigned char[values.size() * 4 + 1], std::default_delete<unsigned char[]>());
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!values.empty())
                std::memcpy(data.get(), values.data(), values.size() * 4);
            n->GetProperty<vlm::UInt64>(2352) = nx;
            n->GetProperty<vlm::UInt64>(2353) = ny;
            n->GetProperty<vlm::UInt64>(2354) = nz;
            n->GetProperty<vlm::SharedBytes>(2355) = data;
            // This is the size of the values in bytes, whereas key 2359 below is the number of
            // entries. With a list of triples, three integers make one entry.
            n->GetProperty<vlm::UInt64>(2356) = values.size() * 4;
            n->GetProperty<vlm::SharedBytes>(2358) = list;
            n->GetProperty<vlm::UInt64>(2359) = values.size();
            n->GetProperty<unsigned int>(2360) = topology;
        });
    }

    // Gives null when the node's engine object is missing or of another class, so callers check it
    // before reading voxels.
    static SparseGridHalf8* engineGrid(ApiNode* node)
    {
        return dynamic_cast<SparseGridHalf8*>(Renderer::FindEngineObject(node));
    }
};

TEST_F(RendererVolumeTest, GridsTakeTheirVoxelsFromTheIndexList)
{
    // A linear index counts x first, then y, then z: x + 2 * (y + 3 * z). So 7 is (1, 0, 1), and
    // 23 is (1, 2, 3), the last voxel of the 2 x 3 x 4 grid.
    const std::uint64_t linear[2] = {7, 23};
    ApiNode* byIndex = grid(2, 3, 4, VLM_GRID_INDICES_TOPOLOGY_I_U64, linear, sizeof(linear), {0.5f, 2.f});
    SparseGridHalf8* g = engineGrid(byIndex);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getVoxel(1, 0, 1), 0.5f);
    EXPECT_EQ(g->getVoxel(1, 2, 3), 2.f);
    // A voxel that the index list does not name reads as 0.
    EXPECT_EQ(g->getVoxel(0, 0, 0), 0.f);
    const std::uint32_t triples[3] = {1, 2, 3};
    ApiNode* byTriple = grid(4, 4, 4, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, triples, sizeof(triples), {0.75f});
    EXPECT_EQ(engineGrid(byTriple)->getVoxel(1, 2, 3), 0.75f);
    // With zero index bytes and no values the pointer is not read. The grid is still made, but
    // holds no leaves.
    ApiNode* empty = grid(3, 3, 3, VLM_GRID_INDICES_TOPOLOGY_XYZ_S32, triples, 0, {});
    ASSERT_NE(engineGrid(empty), nullptr);
    EXPECT_EQ(engineGrid(empty)->getNumLeaves(), 0u);
    // Renaming a grid works; any other grid key is refused.
    byTriple->SetProperty<std::string>(HxKey::ObjectName, "smoke");
    EXPECT_STREQ(engineGrid(byTriple)->getName(), "smoke");
}

TEST_F(RendererVolumeTest, VolumeKeysReachTheEngineVolume)
{
    const std::uint32_t triples[3] = {0, 0, 0};
    ApiNode* gridNode = grid(1, 1, 1, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, triples, sizeof(triples), {1.f});
    ApiNode* volumeNode = create(NodeTypes::HeteroVolume);
    auto* volume = dynamic_cast<HeteroVolumeNode*>(Renderer::FindEngineObject(volumeNode));
    ASSERT_NE(volume, nullptr);

    volumeNode->SetProperty<matrix>(1845, translation(1.f, 2.f, 3.f));
    EXPECT_FLOAT4(volume->getTranslation(), 1.f, 2.f, 3.f, 0.f);
    EXPECT_FLOAT4(volume->getScale(), 1.f, 1.f, 1.f, 0.f);
    // A sheared placement takes world points back to the volume's own frame whole.
    matrix sheared = translation(1.f, 2.f, 3.f);
    // The same kind of shear as in the shape test, checked here in the other direction, from world
    // back to local.
    sheared.m[1][0] = 0.8f;
    volumeNode->SetProperty<matrix>(1845, sheared);
    // The local point (0.5, 1, -1) lands at (2.3, 3, 2) in the world; the inverse has to give it
    // back, shear included.
    const float4 local = volume->inverseTransformPoint(make_float4(1.f + 0.5f + 0.8f, 2.f + 1.f, 3.f - 1.f, 1.f));
    EXPECT_NEAR(local.x, 0.5f, 1e-5f);
    EXPECT_NEAR(local.y, 1.f, 1e-5f);
    EXPECT_NEAR(local.z, -1.f, 1e-5f);
    volumeNode->SetProperty<matrix>(1845, translation(1.f, 2.f, 3.f));
    matrix singular;
    singular.m[3][3] = 0.f;
    expectRefused([&] { volumeNode->SetProperty<matrix>(1845, singular); }, VLM_ERROR_INVALID_PARAMETER,
                  "Singular transform matrix passed");

    // One row per channel, with the keys for its grid, its lookup table and its scale. The key for
    // the table's entry count is the table's key plus one.
    const struct
    {
        unsigned gridKey, lookupKey, scaleKey;
        s32 channel;
    } channels[] = {{1852, 1855, 1861, 0}, {1853, 1857, 1862, 1}, {1854, 1859, 1863, 2}};
    for (const auto& c : channels)
    {
        // The checks in this loop share their lines, so a failure report needs the channel's
        // number.
        SCOPED_TRACE(c.channel);
        // The same grid goes to all three channels on purpose; the reference count after the loop
        // depends on it.
        volumeNode->SetProperty<vlm::NodeRef>(c.gridKey, gridNode);
        EXPECT_EQ(volume->getGrid(c.channel), Renderer::FindEngineObject(gridNode));
        // The count alone does nothing; the table passes its count of RGB entries.
        volumeNode->SetProperty<unsigned int>(c.lookupKey + 1, 2);
        EXPECT_EQ(volume->getRemapFunction(c.channel)->getCount(), 0);
        // Two entries of three floats, 24 bytes. The count of 2 was set beforehand because the
        // table is converted as soon as it arrives.
        vlm::SharedBytes table(new unsigned char[24], std::default_delete<unsigned char[]>());
        const float rgb[6] = {0.f, 0.5f, 1.f, 2.f, 3.f, 4.f};
        std::memcpy(table.get(), rgb, 24);
        volumeNode->SetProperty<vlm::SharedBytes>(c.lookupKey, table);
        ASSERT_EQ(volume->getRemapFunction(c.channel)->getCount(), 2);
        EXPECT_FLOAT4(volume->getRemapFunction(c.channel)->getEntry(1), 2.f, 3.f, 4.f, 0.f);
        // Gives 2.5, 3.5 and 4.5 to channels 0, 1 and 2, so a scale stored under the wrong channel
        // is noticed.
        volumeNode->SetProperty<float>(c.scaleKey, 2.5f + float(c.channel));
        EXPECT_EQ(volume->getScaling(c.channel), 2.5f + float(c.channel));
    }
    // A volume holds one reference per channel on the shared grid.
    EXPECT_EQ(Renderer::FindEngineObject(gridNode)->getRefCount(), 3);

    // A missing grid, or a node that is not a grid, is refused and changes nothing.
    expectRefused([&] { volumeNode->SetProperty<vlm::NodeRef>(1853, static_cast<ApiNode*>(nullptr)); },
                  VLM_ERROR_INTERNAL_ERROR, "OrvellContext::SetParameter can't apply the setting");
    // A valid node with an engine object of its own, but of the wrong class, so it passes a null
    // check and must be caught by type.
    ApiNode* notAGrid = create(NodeTypes::HeteroVolume);
    expectRefused([&] { volumeNode->SetProperty<vlm::NodeRef>(1853, notAGrid); }, VLM_ERROR_INTERNAL_ERROR,
                  "OrvellContext::SetParameter can't apply the setting");
    // Neither refusal may release the grid that channel 1 already had.
    EXPECT_EQ(volume->getGrid(1), Renderer::FindEngineObject(gridNode));
    // Goes straight to the renderer's listener, past the node's own properties, to reach the
    // branch for a key that volumes do not take.
    expectRefused([&] { m_renderer->OnPropertyChanged(volumeNode, 1864u, nullptr); }, VLM_ERROR_INVALID_PARAMETER_TYPE,
                  "HeteroVolume: Invalid parameter type");
    volumeNode->SetProperty<std::string>(HxKey::ObjectName, "cloud");
    EXPECT_STREQ(volume->getName(), "cloud");
}

TEST_F(RendererVolumeTest, ScenesAttachVolumesAndMaterialsForgetDeletedOnes)
{
    ApiNode* scene = create(NodeTypes::Scene);
    ApiNode* volumeNode = create(NodeTypes::HeteroVolume);
    auto* engineScene = dynamic_cast<Scene*>(Renderer::FindEngineObject(scene));
    ASSERT_NE(engineScene, nullptr);
    HalvexSG::NodeListChange attach(0, volumeNode);
    // The set is edited before the change is announced, as for portals. The record says what
    // changed, and the scene's engine object follows it.
    scene->GetProperty<vlm::NodeSet>(1806).insert(volumeNode);
    scene->NotifyPropertyChanged(1806, &attach);
    ASSERT_EQ(engineScene->getVolumes().getSize(), 1u);
    EXPECT_EQ(static_cast<Node*>(engineScene->getVolumes()[0]), Renderer::FindEngineObject(volumeNode));
    HalvexSG::NodeListChange detach(1, volumeNode);
    scene->GetProperty<vlm::NodeSet>(1806).erase(volumeNode);
    scene->NotifyPropertyChanged(1806, &detach);
    // Detaching only takes the volume off the scene's list. The volume node lives on and is used
    // again below.
    EXPECT_EQ(engineScene->getVolumes().getSize(), 0u);

    // A shape's material leads to the volume (key 1049) until the volume node goes.
    ApiNode* shape = triangle();
    shape->SetProperty<vlm::NodeRef>(1049, volumeNode);
    // Key 1049 is set on the shape, but the link is kept in the description of its face material,
    // so it has to be read from there.
    auto* desc = dynamic_cast<gm::GraphMaterialDesc*>(
        static_cast<ShapeBase*>(Renderer::FindEngineObject(shape))->getFaceMaterial(0));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(static_cast<Node*>(desc->m_heteroVolume), Renderer::FindEngineObject(volumeNode));
    graph().DeleteNode(volumeNode);
    // The description holds a plain pointer to the volume, so deleting the node must clear it;
    // otherwise the shape's material would lead to an object that is gone.
    EXPECT_EQ(desc->m_heteroVolume, nullptr);
}
}  // namespace
}  // namespace Orvell
