// Links between objects of two contexts on the engine plug-in, through the public interface. Every
// setter that links one object to another refuses an object of another context with
// VLM_ERROR_INVALID_PARAMETER and "different context ptr" (recorded in the holder's context) and
// keeps what it held; a scene's camera may be one of another context. Then the objects and both
// contexts are deleted in every order: this program also runs in the address-sanitizer tree, which
// sees any read or release of what a deletion freed. Nothing is rendered.
#include "ClientTestUtil.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using clienttest::lastError;

const char* const kCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

vlm_context newContext()
{
    const vlm_int id = clienttest::pluginId();
    vlm_context context = nullptr;
    EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context),
              VLM_SUCCESS);
    return context;
}

vlm_image newImage(vlm_context context)
{
    const float texels[] = {0.8f, 0.5f, 0.2f, 1.0f};
    const vlm_image_desc desc = {1, 1, 1, 0, 0};
    vlm_image image = nullptr;
    EXPECT_EQ(vlmContextCreateImage(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels, &image), VLM_SUCCESS)
        << lastError(context);
    return image;
}

// One object of every kind that a link can hold or lead to, in one context; deleted with it.
struct Objects
{
    explicit Objects(vlm_context c) : context(c)
    {
        EXPECT_EQ(vlmContextCreateScene(c, &scene), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateCamera(c, &camera), VLM_SUCCESS);
        image = newImage(c);
        EXPECT_EQ(vlmContextCreateEnvironmentLight(c, &environment), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateSkyLight(c, &sky), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreatePointLight(c, &point), VLM_SUCCESS);
        const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const vlm_int indices[] = {0, 1, 2};
        const vlm_int faces[] = {3};
        EXPECT_EQ(vlmContextCreateMesh(c, vertices, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                       nullptr, 0, faces, 1, &mesh),
                  VLM_SUCCESS)
            << lastError(c);
        const float points[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
        const vlm_uint curveIndices[] = {0, 1, 2, 3};
        const vlm_float radius[] = {0.1f};
        const vlm_int segments[] = {1};
        EXPECT_EQ(vlmContextCreateCurve(c, &curve, 4, points, 12, 4, 1, curveIndices, radius, nullptr, segments),
                  VLM_SUCCESS)
            << lastError(c);
        const std::uint32_t voxel[3] = {0, 0, 0};
        const float density[1] = {0.5f};
        EXPECT_EQ(vlmContextCreateGrid(c, &grid, 1, 1, 1, voxel, 1, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, density,
                                       sizeof(density), 0),
                  VLM_SUCCESS)
            << lastError(c);
        EXPECT_EQ(vlmContextCreateHeteroVolume(c, &volume), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateMaterialSystem(c, 0, &materials), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_DIFFUSE, &diffuse), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &texture), VLM_SUCCESS);
        const vlm_buffer_desc bufferDesc{1, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
        const float value = 1.0f;
        EXPECT_EQ(vlmContextCreateBuffer(c, &bufferDesc, &value, &buffer), VLM_SUCCESS);
        const vlm_framebuffer_desc size = {4, 4};
        EXPECT_EQ(vlmContextCreateFrameBuffer(c, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &frameBuffer), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreatePostEffect(c, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateComposite(c, VLM_COMPOSITE_ARITHMETIC, &arithmetic), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateComposite(c, VLM_COMPOSITE_FRAMEBUFFER, &frameComposite), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateComposite(c, VLM_COMPOSITE_LUT, &lookup), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateLUTFromData(c, kCube, &lut), VLM_SUCCESS) << lastError(c);
    }

    ~Objects()
    {
        // The holders first, then what they hold, then the context.
        for (void* o : {static_cast<void*>(scene), static_cast<void*>(lookup), static_cast<void*>(frameComposite),
                        static_cast<void*>(arithmetic), static_cast<void*>(lut), static_cast<void*>(effect),
                        static_cast<void*>(frameBuffer), static_cast<void*>(diffuse), static_cast<void*>(texture),
                        static_cast<void*>(materials), static_cast<void*>(buffer), static_cast<void*>(volume),
                        static_cast<void*>(grid), static_cast<void*>(curve), static_cast<void*>(mesh),
                        static_cast<void*>(point), static_cast<void*>(sky), static_cast<void*>(environment),
                        static_cast<void*>(image), static_cast<void*>(camera), static_cast<void*>(context)})
        {
            if (o != nullptr)
            {
                EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
            }
        }
    }

    vlm_context context;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_image image = nullptr;
    vlm_light environment = nullptr;
    vlm_light sky = nullptr;
    vlm_light point = nullptr;
    vlm_shape mesh = nullptr;
    vlm_curve curve = nullptr;
    vlm_grid grid = nullptr;
    vlm_hetero_volume volume = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node diffuse = nullptr;
    vlm_material_node texture = nullptr;
    vlm_buffer buffer = nullptr;
    vlm_framebuffer frameBuffer = nullptr;
    vlm_post_effect effect = nullptr;
    vlm_composite arithmetic = nullptr;
    vlm_composite frameComposite = nullptr;
    vlm_composite lookup = nullptr;
    vlm_lut lut = nullptr;
};

std::string withoutSourceTag(const std::string& text)
{
    const std::size_t cut = text.find("  //// HXEXCEPTION");
    return cut == std::string::npos ? text : text.substr(0, cut);
}

// Every setter that links an object of `mine` (the holder, of the context whose last error records
// the refusal) to one of `theirs`, and the text of its refusal: the by-name material-input setters
// record the empty text of their own frame over the text of the setter they call, as for every
// failure of that setter.
struct Link
{
    const char* what;
    const char* text;
    std::function<vlm_int(Objects& mine, Objects& theirs)> call;
};

const vlm_int kFace[] = {0};
const char* const kDifferent = "different context ptr";
const char* const kEmpty = "";

const Link kRefusedLinks[] = {
    {"background image", kDifferent, [](Objects& m, Objects& t) { return vlmSceneSetBackgroundImage(m.scene, t.image); }},
    {"reflection override", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmSceneSetEnvironmentOverride(m.scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, t.environment);
     }},
    {"refraction override", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmSceneSetEnvironmentOverride(m.scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFRACTION, t.environment);
     }},
    {"transparency override", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmSceneSetEnvironmentOverride(m.scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_TRANSPARENCY, t.environment);
     }},
    {"background override", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmSceneSetEnvironmentOverride(m.scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, t.environment);
     }},
    {"environment image", kDifferent, [](Objects& m, Objects& t) { return vlmEnvironmentLightSetImage(m.environment, t.image); }},
    {"scene shape", kDifferent, [](Objects& m, Objects& t) { return vlmSceneAttachShape(m.scene, t.mesh); }},
    {"scene light", kDifferent, [](Objects& m, Objects& t) { return vlmSceneAttachLight(m.scene, t.point); }},
    {"scene environment light", kDifferent, [](Objects& m, Objects& t) { return vlmSceneAttachLight(m.scene, t.environment); }},
    {"scene volume", kDifferent, [](Objects& m, Objects& t) { return vlmSceneAttachHeteroVolume(m.scene, t.volume); }},
    {"scene curve", kDifferent, [](Objects& m, Objects& t) { return vlmSceneAttachCurve(m.scene, t.curve); }},
    {"environment portal", kDifferent,
     [](Objects& m, Objects& t) { return vlmEnvironmentLightAttachPortal(m.scene, m.environment, t.mesh); }},
    {"sky portal", kDifferent, [](Objects& m, Objects& t) { return vlmSkyLightAttachPortal(m.scene, m.sky, t.mesh); }},
    {"material input", kEmpty, [](Objects& m, Objects& t) { return vlmMaterialNodeSetInputN(m.diffuse, "color", t.texture); }},
    {"image input", kEmpty,
     [](Objects& m, Objects& t) { return vlmMaterialNodeSetInputImageData(m.texture, "data", t.image); }},
    {"buffer input", kEmpty,
     [](Objects& m, Objects& t) { return vlmMaterialNodeSetInputBufferData(m.texture, "data", t.buffer); }},
    {"material input by key", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmMaterialNodeSetInputNByKey(m.diffuse, VLM_MATERIAL_INPUT_COLOR, t.texture);
     }},
    {"image input by key", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmMaterialNodeSetInputImageDataByKey(m.texture, VLM_MATERIAL_INPUT_DATA, t.image);
     }},
    {"shape material", kDifferent, [](Objects& m, Objects& t) { return vlmShapeSetMaterial(m.mesh, t.diffuse); }},
    {"face material", kDifferent, [](Objects& m, Objects& t) { return vlmShapeSetMaterialFaces(m.mesh, t.diffuse, kFace, 1); }},
    {"volume material", kDifferent, [](Objects& m, Objects& t) { return vlmShapeSetVolumeMaterial(m.mesh, t.diffuse); }},
    {"displacement material", kDifferent,
     [](Objects& m, Objects& t) { return vlmShapeSetDisplacementMaterial(m.mesh, t.diffuse); }},
    {"shape volume", kDifferent, [](Objects& m, Objects& t) { return vlmShapeSetHeteroVolume(m.mesh, t.volume); }},
    {"curve material", kDifferent, [](Objects& m, Objects& t) { return vlmCurveSetMaterial(m.curve, t.diffuse); }},
    {"albedo grid", kDifferent, [](Objects& m, Objects& t) { return vlmHeteroVolumeSetAlbedoGrid(m.volume, t.grid); }},
    {"density grid", kDifferent, [](Objects& m, Objects& t) { return vlmHeteroVolumeSetDensityGrid(m.volume, t.grid); }},
    {"emission grid", kDifferent, [](Objects& m, Objects& t) { return vlmHeteroVolumeSetEmissionGrid(m.volume, t.grid); }},
    {"instance base", kDifferent,
     [](Objects& m, Objects& t) {
         vlm_shape instance = nullptr;
         const vlm_int status = vlmContextCreateInstance(m.context, t.mesh, &instance);
         EXPECT_EQ(instance, nullptr);
         return status;
     }},
    {"current scene", kDifferent, [](Objects& m, Objects& t) { return vlmContextSetScene(m.context, t.scene); }},
    {"AOV", kDifferent, [](Objects& m, Objects& t) { return vlmContextSetAOV(m.context, VLM_AOV_COLOR, t.frameBuffer); }},
    {"post effect", kDifferent, [](Objects& m, Objects& t) { return vlmContextAttachPostEffect(m.context, t.effect); }},
    {"composite input", kDifferent,
     [](Objects& m, Objects& t) { return vlmCompositeSetInputC(m.arithmetic, "arithmetic.color0", t.arithmetic); }},
    {"frame-buffer composite input", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmCompositeSetInputFb(m.frameComposite, "framebuffer.input", t.frameBuffer);
     }},
    {"LUT composite input", kDifferent, [](Objects& m, Objects& t) { return vlmCompositeSetInputLUT(m.lookup, "lut.lut", t.lut); }},
    {"subdivision camera", kDifferent,
     [](Objects& m, Objects& t) {
         return vlmShapeAutoAdaptSubdivisionFactor(m.mesh, m.frameBuffer, t.camera, 1);
     }},
};

// Each link of an object of context B to one of context A is refused with its status and text,
// in B's record, and leaves the holder's settings as they were (those a getter reads back: still
// null). The scene's camera alone is taken from another context.
TEST(ClientContextLinksTest, LinksToAnotherContextAreRefusedButTheCamera)
{
    vlm_context a = newContext();
    vlm_context b = newContext();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        Objects theirs(a);
        Objects mine(b);
        for (const Link& link : kRefusedLinks)
        {
            // A refusal of another text first, so that the text read below is this call's.
            ASSERT_EQ(vlmSceneSetEnvironmentOverride(mine.scene, 0, nullptr), VLM_ERROR_INVALID_PARAMETER);
            ASSERT_EQ(withoutSourceTag(lastError(b)), "Invalid environment override");
            EXPECT_EQ(link.call(mine, theirs), VLM_ERROR_INVALID_PARAMETER) << link.what;
            EXPECT_EQ(withoutSourceTag(lastError(b)), link.text) << link.what;
        }
        vlm_image background = mine.image;
        EXPECT_EQ(vlmSceneGetBackgroundImage(mine.scene, &background), VLM_SUCCESS);
        EXPECT_EQ(background, nullptr);
        for (vlm_uint slot : {VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFRACTION,
                              VLM_SCENE_ENVIRONMENT_OVERRIDE_TRANSPARENCY, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND})
        {
            vlm_light held = mine.environment;
            EXPECT_EQ(vlmSceneGetEnvironmentOverride(mine.scene, slot, &held), VLM_SUCCESS);
            EXPECT_EQ(held, nullptr) << slot;
        }
        vlm_scene current = mine.scene;
        EXPECT_EQ(vlmContextGetScene(b, &current), VLM_SUCCESS);
        EXPECT_EQ(current, nullptr);

        ASSERT_EQ(vlmSceneSetCamera(mine.scene, theirs.camera), VLM_SUCCESS) << lastError(b);
        vlm_camera camera = nullptr;
        EXPECT_EQ(vlmSceneGetCamera(mine.scene, &camera), VLM_SUCCESS);
        EXPECT_EQ(camera, theirs.camera);
    }
}

// The scene wears a camera of another context by a reference of its own: it renders through it
// also once that context is gone, until the camera itself is deleted (then it has none). An 8 x 8
// picture of one pass of an emissive square that fills the view.
TEST(ClientContextLinksTest, ACameraOfAnotherContextOutlivesItsContext)
{
    vlm_context a = newContext();
    vlm_context b = newContext();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    vlm_scene scene = nullptr;
    vlm_shape square = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr;
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    vlm_camera camera = nullptr;
    ASSERT_EQ(vlmContextCreateScene(b, &scene), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetScene(b, scene), VLM_SUCCESS) << lastError(b);
    ASSERT_NO_FATAL_FAILURE(clienttest::addEmissiveSquare(b, scene, 0.5f, 0.25f, 1.0f, &square, &materials, &emissive));
    ASSERT_NO_FATAL_FAILURE(clienttest::addColourTargets(b, 8, 8, &colour, &resolved));
    ASSERT_EQ(vlmContextCreateCamera(a, &camera), VLM_SUCCESS);
    ASSERT_EQ(vlmCameraLookAt(camera, 0, 0, 2, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS) << lastError(b);

    const double expected = (0.5 + 0.25 + 1.0) / 3.0;
    EXPECT_NEAR(clienttest::imageMean(clienttest::renderFromClear(b, colour, resolved, 8, 8, 1)), expected, 1e-3);
    ASSERT_EQ(vlmObjectDelete(a), VLM_SUCCESS);
    EXPECT_NEAR(clienttest::imageMean(clienttest::renderFromClear(b, colour, resolved, 8, 8, 1)), expected, 1e-3);
    ASSERT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
    EXPECT_EQ(vlmContextRender(b), VLM_ERROR_INVALID_OBJECT);
    EXPECT_EQ(lastError(b).rfind("No camera attached", 0), 0u) << lastError(b);

    for (void* o : {static_cast<void*>(scene), static_cast<void*>(square), static_cast<void*>(emissive),
                    static_cast<void*>(materials), static_cast<void*>(colour), static_cast<void*>(resolved),
                    static_cast<void*>(b)})
    {
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
    }
}

// The objects of one deletion sequence: an image and an environment light wearing it and a camera
// of context A, a scene of context B that tries to wear the image as its background and the light
// as its overrides and light (refused) and wears the camera.
enum class Gone
{
    Image,
    Light,
    Camera,
    Scene,
    ContextA,
    ContextB
};

const char* goneName(Gone g)
{
    static const char* const names[] = {"image", "light", "camera", "scene", "context A", "context B"};
    return names[static_cast<int>(g)];
}

// Every order of the six deletions. An object outlives its context's deletion (it goes by its own
// deletion), so every order is a different sequence.
std::vector<std::vector<Gone>> deletionOrders()
{
    std::vector<Gone> order = {Gone::Image, Gone::Light, Gone::Camera, Gone::Scene, Gone::ContextA, Gone::ContextB};
    std::vector<std::vector<Gone>> orders;
    do
        orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

// The sequence of the report and its kin in every order: each deletion succeeds, and nothing a
// deletion freed is read or released again (the sanitizer tree sees that), the engine's texture
// registrations and scenes included.
TEST(ClientContextLinksTest, ObjectsOfTwoContextsAreDeletedInEveryOrder)
{
    const std::vector<std::vector<Gone>> orders = deletionOrders();
    EXPECT_EQ(orders.size(), 720u);
    for (const std::vector<Gone>& order : orders)
    {
        std::string name;
        for (Gone g : order)
            name += std::string(name.empty() ? "" : ", ") + goneName(g);
        SCOPED_TRACE(name);
        vlm_context a = newContext();
        vlm_context b = newContext();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        vlm_image image = newImage(a);
        vlm_light light = nullptr;
        vlm_camera camera = nullptr;
        vlm_scene scene = nullptr;
        ASSERT_EQ(vlmContextCreateEnvironmentLight(a, &light), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateCamera(a, &camera), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateScene(b, &scene), VLM_SUCCESS);
        ASSERT_EQ(vlmContextSetScene(b, scene), VLM_SUCCESS) << lastError(b);

        EXPECT_EQ(vlmSceneSetBackgroundImage(scene, image), VLM_ERROR_INVALID_PARAMETER);
        ASSERT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS) << lastError(a);
        EXPECT_EQ(vlmSceneSetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, light),
                  VLM_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(vlmSceneAttachLight(scene, light), VLM_ERROR_INVALID_PARAMETER);
        ASSERT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS) << lastError(b);

        for (Gone g : order)
        {
            void* const handles[] = {image, light, camera, scene, a, b};
            EXPECT_EQ(vlmObjectDelete(handles[static_cast<int>(g)]), VLM_SUCCESS) << goneName(g);
        }
    }
}
}  // namespace
