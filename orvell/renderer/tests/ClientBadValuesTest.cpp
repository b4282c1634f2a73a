// Bad values through the public interface, on both render paths: lens values no camera can have,
// a camera beyond the range the ray casters take, frame buffers without pixels and meshes without
// faces are refused with a status of the public header, or rendered without a ray that is not
// finite ever reaching a ray caster.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using clienttest::lastError;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr unsigned kSize = 8;
constexpr float kRed = 0.75f, kGreen = 0.5f, kBlue = 0.25f;

// An emissive square filling the view of a camera at (0, 0, 1), and a colour frame buffer.
class ClientBadValuesTest : public ::testing::TestWithParam<vlm_uint>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&m_context, &m_scene, &m_camera, 0, 1, GetParam()));
        ASSERT_NO_FATAL_FAILURE(
            clienttest::addEmissiveSquare(m_context, m_scene, kRed, kGreen, kBlue, &m_quad, &m_materials, &m_emissive));
        const vlm_framebuffer_desc size = {kSize, kSize};
        ASSERT_EQ(vlmContextCreateFrameBuffer(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &m_colour),
                  VLM_SUCCESS)
            << lastError(m_context);
        ASSERT_EQ(vlmContextSetAOV(m_context, VLM_AOV_COLOR, m_colour), VLM_SUCCESS) << lastError(m_context);
    }

    void TearDown() override
    {
        for (void* object : {m_colour, m_quad, m_emissive, m_materials, m_camera, m_scene, m_context})
        {
            if (object != nullptr)
            {
                EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
            }
        }
    }

    // One pass; the colour frame buffer's sums and weights.
    std::vector<float> renderOnce()
    {
        EXPECT_EQ(vlmFrameBufferClear(m_colour), VLM_SUCCESS);
        EXPECT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
        std::vector<float> pixels(kSize * kSize * 4, -1.0f);
        EXPECT_EQ(vlmFrameBufferGetInfo(m_colour, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                        nullptr),
                  VLM_SUCCESS);
        return pixels;
    }

    void expectTheSquare(const std::vector<float>& pixels)
    {
        for (unsigned p = 0; p < kSize * kSize; ++p)
        {
            ASSERT_GT(pixels[4 * p + 3], 0.0f) << p;
            EXPECT_NEAR(pixels[4 * p + 0] / pixels[4 * p + 3], kRed, 1e-4f) << p;
            EXPECT_NEAR(pixels[4 * p + 1] / pixels[4 * p + 3], kGreen, 1e-4f) << p;
            EXPECT_NEAR(pixels[4 * p + 2] / pixels[4 * p + 3], kBlue, 1e-4f) << p;
        }
    }

    // An instance of the square halfway to the camera, wearing the emissive material, in the scene.
    void addInstanceInFront(vlm_shape* instance)
    {
        ASSERT_EQ(vlmContextCreateInstance(m_context, m_quad, instance), VLM_SUCCESS) << lastError(m_context);
        const float closer[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1};
        ASSERT_EQ(vlmShapeSetTransform(*instance, 0, closer), VLM_SUCCESS) << lastError(m_context);
        ASSERT_EQ(vlmShapeSetMaterial(*instance, m_emissive), VLM_SUCCESS) << lastError(m_context);
        ASSERT_EQ(vlmSceneAttachShape(m_scene, *instance), VLM_SUCCESS) << lastError(m_context);
    }

    void expectBlack(const std::vector<float>& pixels)
    {
        for (unsigned p = 0; p < kSize * kSize; ++p)
        {
            ASSERT_GT(pixels[4 * p + 3], 0.0f) << p;
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_EQ(pixels[4 * p + c], 0.0f) << p << " channel " << c;
        }
    }

    vlm_context m_context = nullptr;
    vlm_scene m_scene = nullptr;
    vlm_camera m_camera = nullptr;
    vlm_shape m_quad = nullptr;
    vlm_material_system m_materials = nullptr;
    vlm_material_node m_emissive = nullptr;
    vlm_framebuffer m_colour = nullptr;
};

// Each refused value leaves the camera as it was: the picture is still the square's colour.
TEST_P(ClientBadValuesTest, LensValuesNoCameraCanHaveAreRefused)
{
    vlm_camera c = m_camera;
    struct Case
    {
        const char* name;
        std::function<vlm_int()> set;
        const char* message;
    };
    const Case cases[] = {
        {"focal length 0", [&] { return vlmCameraSetFocalLength(c, 0.0f); }, "focal length must be above 0"},
        {"focal length -5", [&] { return vlmCameraSetFocalLength(c, -5.0f); }, "focal length must be above 0"},
        {"focal length NaN", [&] { return vlmCameraSetFocalLength(c, kNan); }, "NAN float"},
        {"focal length inf", [&] { return vlmCameraSetFocalLength(c, kInf); }, "Infinite float"},
        {"sensor 0 x 24", [&] { return vlmCameraSetSensorSize(c, 0.0f, 24.0f); }, "sensor size must be above 0"},
        {"sensor 36 x -1", [&] { return vlmCameraSetSensorSize(c, 36.0f, -1.0f); }, "sensor size must be above 0"},
        {"sensor NaN", [&] { return vlmCameraSetSensorSize(c, 36.0f, kNan); }, "NAN float"},
        {"sensor inf", [&] { return vlmCameraSetSensorSize(c, kInf, 24.0f); }, "Infinite float"},
        {"focus distance NaN", [&] { return vlmCameraSetFocusDistance(c, kNan); }, "NAN float"},
        {"focus distance inf", [&] { return vlmCameraSetFocusDistance(c, kInf); }, "Infinite float"},
        {"focus distance 0", [&] { return vlmCameraSetFocusDistance(c, 0.0f); }, "fdist 0 is forbidden"},
        {"f-stop 0", [&] { return vlmCameraSetFStop(c, 0.0f); }, "f-stop must be above 0"},
        {"f-stop NaN", [&] { return vlmCameraSetFStop(c, kNan); }, "NAN float"},
        {"f-stop inf", [&] { return vlmCameraSetFStop(c, kInf); }, "Infinite float"},
        {"ortho width 0", [&] { return vlmCameraSetOrthoWidth(c, 0.0f); }, "ortho width must be above 0"},
        {"ortho width NaN", [&] { return vlmCameraSetOrthoWidth(c, kNan); }, "NAN float"},
        {"near plane -1", [&] { return vlmCameraSetNearPlane(c, -1.0f); }, "near plane must not be below 0"},
        {"near plane NaN", [&] { return vlmCameraSetNearPlane(c, kNan); }, "NAN float"},
        {"far plane 0", [&] { return vlmCameraSetFarPlane(c, 0.0f); }, "far plane must be above 0"},
        {"far plane inf", [&] { return vlmCameraSetFarPlane(c, kInf); }, "Infinite float"},
    };
    for (const Case& bad : cases)
    {
        EXPECT_EQ(bad.set(), VLM_ERROR_INVALID_PARAMETER) << bad.name;
        EXPECT_EQ(lastError(m_context).rfind(bad.message, 0), 0u) << bad.name << ": " << lastError(m_context);
    }
    expectTheSquare(renderOnce());

    // The values a camera can have, the engine's own sensor size and the pinhole f-stop included.
    EXPECT_EQ(vlmCameraSetSensorSize(c, -1.0f, -1.0f), VLM_SUCCESS);
    EXPECT_EQ(vlmCameraSetFStop(c, std::numeric_limits<float>::max()), VLM_SUCCESS);
    EXPECT_EQ(vlmCameraSetNearPlane(c, 0.0f), VLM_SUCCESS);
    EXPECT_EQ(vlmCameraSetFocalLength(c, 50.0f), VLM_SUCCESS);
    expectTheSquare(renderOnce());
}

// A camera far beyond the coordinates the ray casters take gives rays that are not cast: the
// render succeeds and leaves no value that is not finite.
TEST_P(ClientBadValuesTest, CameraBeyondTheCastersRangeCastsNothing)
{
    for (float distance : {1e30f, std::numeric_limits<float>::max()})
    {
        const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, distance, 1};
        ASSERT_EQ(vlmCameraSetTransform(m_camera, 0, transform), VLM_SUCCESS) << lastError(m_context);
        const std::vector<float> pixels = renderOnce();
        for (std::size_t i = 0; i < pixels.size(); ++i)
            ASSERT_TRUE(std::isfinite(pixels[i])) << distance << ": value " << i << " is " << pixels[i];
    }
}

// A frame buffer without pixels is refused on both paths and no handle is handed out.
TEST_P(ClientBadValuesTest, FrameBufferWithoutPixelsIsRefused)
{
    for (const vlm_framebuffer_desc size : {vlm_framebuffer_desc{0, 4}, vlm_framebuffer_desc{4, 0},
                                             vlm_framebuffer_desc{0, 0}})
    {
        vlm_framebuffer fb = reinterpret_cast<vlm_framebuffer>(&fb);
        EXPECT_EQ(vlmContextCreateFrameBuffer(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &fb),
                  VLM_ERROR_INVALID_PARAMETER)
            << size.fb_width << " x " << size.fb_height;
        EXPECT_EQ(fb, nullptr);
        EXPECT_EQ(lastError(m_context).rfind("Invalid frame buffer size", 0), 0u) << lastError(m_context);
    }
}

// The engine refuses a mesh without faces; the status is the header's, and no handle is handed out.
TEST_P(ClientBadValuesTest, MeshWithoutFacesIsRefusedWithAHeaderStatus)
{
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const vlm_int indices[] = {0, 1, 2};
    vlm_shape mesh = reinterpret_cast<vlm_shape>(&mesh);
    EXPECT_EQ(vlmContextCreateMesh(m_context, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, nullptr, 0, &mesh),
              VLM_ERROR_INVALID_PARAMETER)
        << lastError(m_context);
    EXPECT_EQ(mesh, nullptr);
}

// A material that a mesh and an instance in front of it wear is deleted: both keep rendering, with
// the default material (the scene has no light, so the picture is black), and wear another
// material afterwards.
TEST_P(ClientBadValuesTest, ShapesOfADeletedMaterialRenderWithTheDefaultOne)
{
    vlm_shape instance = nullptr;
    ASSERT_NO_FATAL_FAILURE(addInstanceInFront(&instance));
    expectTheSquare(renderOnce());

    ASSERT_EQ(vlmObjectDelete(m_emissive), VLM_SUCCESS);
    m_emissive = nullptr;
    expectBlack(renderOnce());

    ASSERT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_EMISSIVE, &m_emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialNodeSetInputF(m_emissive, "color", kRed, kGreen, kBlue, 1.0f), VLM_SUCCESS);
    for (vlm_shape shape : {m_quad, instance})
        ASSERT_EQ(vlmShapeSetMaterial(shape, m_emissive), VLM_SUCCESS) << lastError(m_context);
    expectTheSquare(renderOnce());
    EXPECT_EQ(vlmObjectDelete(instance), VLM_SUCCESS);
}

// The scene's camera and the colour frame buffer are deleted in turn: the render is refused with
// the header's status until the context has them again, then shows the square.
TEST_P(ClientBadValuesTest, RenderWithoutADeletedCameraOrFrameBufferIsRefused)
{
    ASSERT_EQ(vlmObjectDelete(m_camera), VLM_SUCCESS);
    m_camera = nullptr;
    EXPECT_EQ(vlmContextRender(m_context), VLM_ERROR_INVALID_OBJECT);
    EXPECT_EQ(lastError(m_context).rfind("No camera attached", 0), 0u) << lastError(m_context);
    ASSERT_EQ(vlmContextCreateCamera(m_context, &m_camera), VLM_SUCCESS);
    ASSERT_EQ(vlmCameraLookAt(m_camera, 0, 0, 1, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(m_scene, m_camera), VLM_SUCCESS) << lastError(m_context);
    expectTheSquare(renderOnce());

    ASSERT_EQ(vlmObjectDelete(m_colour), VLM_SUCCESS);
    m_colour = nullptr;
    EXPECT_EQ(vlmContextRender(m_context), VLM_ERROR_INVALID_OBJECT);
    EXPECT_EQ(lastError(m_context).rfind("Invalid null framebuffer", 0), 0u) << lastError(m_context);
    const vlm_framebuffer_desc size = {kSize, kSize};
    ASSERT_EQ(vlmContextCreateFrameBuffer(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &m_colour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetAOV(m_context, VLM_AOV_COLOR, m_colour), VLM_SUCCESS) << lastError(m_context);
    expectTheSquare(renderOnce());
}

// The scene's camera may be one of another context: once that camera is deleted the scene has
// none (the render is refused with the header's status, not made from the deleted camera's last
// view) until it is given one again.
TEST_P(ClientBadValuesTest, RenderWithoutADeletedCameraOfAnotherContextIsRefused)
{
    const vlm_int id = clienttest::pluginId();
    vlm_context other = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, GetParam(), nullptr, nullptr, &other), VLM_SUCCESS);
    vlm_camera foreign = nullptr;
    ASSERT_EQ(vlmContextCreateCamera(other, &foreign), VLM_SUCCESS);
    ASSERT_EQ(vlmCameraLookAt(foreign, 0, 0, 2, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(m_scene, foreign), VLM_SUCCESS) << lastError(m_context);
    expectTheSquare(renderOnce());

    ASSERT_EQ(vlmObjectDelete(foreign), VLM_SUCCESS);
    vlm_camera held = m_camera;
    ASSERT_EQ(vlmSceneGetCamera(m_scene, &held), VLM_SUCCESS);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(vlmContextRender(m_context), VLM_ERROR_INVALID_OBJECT);
    EXPECT_EQ(lastError(m_context).rfind("No camera attached", 0), 0u) << lastError(m_context);

    ASSERT_EQ(vlmSceneSetCamera(m_scene, m_camera), VLM_SUCCESS) << lastError(m_context);
    expectTheSquare(renderOnce());
    EXPECT_EQ(vlmObjectDelete(other), VLM_SUCCESS);
}

// An instance in front of the square outlives its deleted mesh: it answers no base shape any more
// and renders as an instance whose base left the scene does, not at all (the picture is black).
TEST_P(ClientBadValuesTest, AnInstanceOutlivesItsDeletedMesh)
{
    vlm_shape instance = nullptr;
    ASSERT_NO_FATAL_FAILURE(addInstanceInFront(&instance));
    ASSERT_EQ(vlmObjectDelete(m_quad), VLM_SUCCESS);
    m_quad = nullptr;
    vlm_shape base = instance;
    ASSERT_EQ(vlmInstanceGetBaseShape(instance, &base), VLM_SUCCESS);
    EXPECT_EQ(base, nullptr);
    expectBlack(renderOnce());
    EXPECT_EQ(vlmObjectDelete(instance), VLM_SUCCESS);
}

// An assignment of no faces (a null list of none) is a call that changes no face, whatever the
// material: the square keeps its own material, and the engine frees nothing that it uses again
// (the address sanitizer run shows that).
TEST_P(ClientBadValuesTest, AnAssignmentOfNoFacesChangesNoFace)
{
    vlm_material_node diffuse = nullptr;
    ASSERT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_DIFFUSE, &diffuse), VLM_SUCCESS);
    expectTheSquare(renderOnce());
    for (vlm_material_node material : {m_emissive, diffuse, static_cast<vlm_material_node>(nullptr)})
    {
        EXPECT_EQ(vlmShapeSetMaterialFaces(m_quad, material, nullptr, 0), VLM_SUCCESS) << lastError(m_context);
        expectTheSquare(renderOnce());
    }
    EXPECT_EQ(vlmObjectDelete(diffuse), VLM_SUCCESS);
}

// A turn that is not a number or not finite is refused and leaves the square still.
TEST_P(ClientBadValuesTest, TurnsThatAreNotFiniteAreRefused)
{
    const struct
    {
        float x, y, z, w;
        const char* message;
    } cases[] = {{0, 0, 1, kNan, "NAN float"},  {0, 0, 1, kInf, "Infinite float"}, {kNan, 0, 1, 1, "NAN float"},
                 {0, -kInf, 0, 1, "Infinite float"}, {kNan, kNan, kNan, 1, "NAN float"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(vlmShapeSetAngularMotion(m_quad, c.x, c.y, c.z, c.w), VLM_ERROR_INVALID_PARAMETER) << c.message;
        EXPECT_EQ(lastError(m_context).rfind(c.message, 0), 0u) << lastError(m_context);
    }
    expectTheSquare(renderOnce());
}

// The passes of a render stop at an abort request, even of as many iterations as a context takes
// (with a frame count too, whose sample offset is the product of the two); the request ends that
// render only.
TEST_P(ClientBadValuesTest, AbortStopsTheIterationsOfARender)
{
    expectTheSquare(renderOnce());
    for (vlm_uint frameCount : {0xFFFFFFFFu, 3u})
    {
        ASSERT_EQ(vlmContextSetParameter1u(m_context, "framecount", frameCount), VLM_SUCCESS);
        ASSERT_EQ(vlmContextSetParameter1u(m_context, "iterations", 0xFFFFFFFFu), VLM_SUCCESS);
        ASSERT_EQ(vlmContextAbortRender(m_context), VLM_SUCCESS);
        EXPECT_EQ(vlmContextRender(m_context), VLM_ERROR_RENDER_ABORTED) << frameCount << ": " << lastError(m_context);
        ASSERT_EQ(vlmContextSetParameter1u(m_context, "iterations", 1u), VLM_SUCCESS);
        expectTheSquare(renderOnce());
    }
}

// An abort while no render runs belongs to the context, whatever scene is current then or later:
// the next render answers VLM_ERROR_RENDER_ABORTED, and only that one (it clears the request).
// Each order: a step between the request and the render, then the renders of the context's scene
// and of a second scene, which sees the square through a camera of its own.
TEST_P(ClientBadValuesTest, AnAbortWhileNoRenderRunsEndsTheNextRenderWhateverTheScene)
{
    vlm_scene second = nullptr;
    vlm_camera secondCamera = nullptr;
    ASSERT_EQ(vlmContextCreateScene(m_context, &second), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateCamera(m_context, &secondCamera), VLM_SUCCESS);
    ASSERT_EQ(vlmCameraLookAt(secondCamera, 0, 0, 2, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(second, secondCamera), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneAttachShape(second, m_quad), VLM_SUCCESS);
    expectTheSquare(renderOnce());

    const auto render = [&] { return vlmContextRender(m_context); };
    const auto renderTile = [&] { return vlmContextRenderTile(m_context, 0, kSize, 0, kSize); };
    struct Case
    {
        const char* what;
        std::function<void()> before;  // before the request
        std::function<void()> after;   // between the request and the render
        std::function<vlm_int()> aborted;
    } cases[] = {
        {"a scene made", [] {},
         [&] {
             vlm_scene made = nullptr;
             ASSERT_EQ(vlmContextCreateScene(m_context, &made), VLM_SUCCESS);
             ASSERT_EQ(vlmObjectDelete(made), VLM_SUCCESS);
         },
         render},
        {"another scene set", [] {}, [&] { ASSERT_EQ(vlmContextSetScene(m_context, second), VLM_SUCCESS); }, render},
        {"no scene, then one set", [&] { ASSERT_EQ(vlmContextSetScene(m_context, nullptr), VLM_SUCCESS); },
         [&] { ASSERT_EQ(vlmContextSetScene(m_context, m_scene), VLM_SUCCESS); }, render},
        {"memory cleared", [] {}, [&] { ASSERT_EQ(vlmContextClearMemory(m_context), VLM_SUCCESS); }, render},
        {"a tile render", [] {}, [] {}, renderTile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.before());
        ASSERT_EQ(vlmContextAbortRender(m_context), VLM_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(c.after());
        EXPECT_EQ(c.aborted(), VLM_ERROR_RENDER_ABORTED) << lastError(m_context);
        // The request went with the render it ended: every scene renders again.
        for (vlm_scene scene : {second, m_scene})
        {
            ASSERT_EQ(vlmContextSetScene(m_context, scene), VLM_SUCCESS);
            expectTheSquare(renderOnce());
        }
    }
    ASSERT_EQ(vlmContextSetScene(m_context, m_scene), VLM_SUCCESS);
    for (void* object : {static_cast<void*>(second), static_cast<void*>(secondCamera)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);

    // A request from another thread ends a render of endless passes, whether it comes while the
    // render runs or (on a slow start) just before.
    ASSERT_EQ(vlmContextSetParameter1u(m_context, "iterations", 0xFFFFFFFFu), VLM_SUCCESS);
    vlm_int status = VLM_SUCCESS;
    std::thread rendering([&] { status = vlmContextRender(m_context); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(vlmContextAbortRender(m_context), VLM_SUCCESS);
    rendering.join();
    EXPECT_EQ(status, VLM_ERROR_RENDER_ABORTED);
    ASSERT_EQ(vlmContextSetParameter1u(m_context, "iterations", 1u), VLM_SUCCESS);
    expectTheSquare(renderOnce());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ClientBadValuesTest,
                         ::testing::Values(VLM_CREATION_FLAGS_ENABLE_CPU, VLM_CREATION_FLAGS_ENABLE_GPU0),
                         [](const ::testing::TestParamInfo<vlm_uint>& info) {
                             return info.param == VLM_CREATION_FLAGS_ENABLE_CPU ? std::string("Cpu")
                                                                                : std::string("OpenCl");
                         });
}  // namespace
