// A client scene built through the public interface with the engine plug-in: meshes with
// per-face materials, instances, every light kind, camera changes, materials with textures,
// frame buffers and AOVs; then deleted in different orders.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <string>
#include <array>
#include <vector>

namespace
{
using clienttest::addSquare;
using clienttest::addColourTargets;
using clienttest::lastError;
using clienttest::openScene;
using clienttest::pluginId;

// Every object of one scene, in creation order.
struct ClientScene
{
    // Kept out of objects(), because the tests delete the context at a different moment from the
    // rest: last in ObjectsGoInAnyOrder and first in ContextGoesFirst.
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape mesh = nullptr;
    vlm_shape instance = nullptr;
    // One light of each kind, in the order of the maker list in build(). The position matters:
    // build() reaches the environment light as lights[3].
    std::vector<vlm_light> lights;
    vlm_material_system materials = nullptr;
    vlm_material_node diffuse = nullptr;
    vlm_material_node textured = nullptr;
    vlm_material_node standard = nullptr;
    vlm_image image = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer normals = nullptr;
    // The three post effects build() leaves attached to the context's chain. They are deleted
    // without being detached first.
    std::vector<vlm_post_effect> effects;

    // Gives the 20 handles build() fills: 4 here, 6 lights, 7 materials and buffers, 3 effects. A
    // handle added to the struct must be added here and to the hand-written third order in
    // ObjectsGoInAnyOrder, or it is left undeleted there.
    std::vector<void*> objects() const
    {
        std::vector<void*> all = {scene, camera, mesh, instance};
        all.insert(all.end(), lights.begin(), lights.end());
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        // The vector above names its element type and so converts by itself.
        for (void* o : {static_cast<void*>(materials), static_cast<void*>(diffuse), static_cast<void*>(textured),
                        static_cast<void*>(standard), static_cast<void*>(image), static_cast<void*>(colour),
                        static_cast<void*>(normals)})
            all.push_back(o);
        all.insert(all.end(), effects.begin(), effects.end());
        return all;
    }
};

// Fills s step by step. A failed ASSERT only leaves this function and not the calling test, so
// each caller checks HasFatalFailure() before it uses s.
void build(ClientScene& s)
{
    // The macro ends build() as soon as the helper has failed fatally; without it the calls below
    // would run on null handles.
    ASSERT_NO_FATAL_FAILURE(openScene(&s.context, &s.scene, &s.camera, 1, 5));

    // Two triangles of a quad.
    const float vertices[] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
    // A single normal serves the whole mesh: the six zeros in normalIndices point each of the six
    // triangle corners at it.
    const float normals[] = {0, 1, 0};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    // Used for the positions and for the texture coordinates alike, which works because uvs lists
    // its four entries in the same order as vertices.
    const vlm_int indices[] = {0, 1, 2, 0, 2, 3};
    const vlm_int normalIndices[] = {0, 0, 0, 0, 0, 0};
    // Two faces of three corners. The counts add up to 6, the length of both index arrays.
    const vlm_int faces[] = {3, 3};
    // The strides are in bytes: 12 for three floats of a position or normal, 8 for two floats of a
    // texture coordinate, 4 for one index.
    ASSERT_EQ(vlmContextCreateMesh(s.context, vertices, 4, 12, normals, 1, 12, uvs, 4, 8, indices, 4, normalIndices, 4,
                                   indices, 4, faces, 2, &s.mesh),
              VLM_SUCCESS)
        << lastError(s.context);
    // The instance refers to the mesh, so the mesh has to exist first. Both are attached to the
    // scene, which lets the deletion orders take the base shape away while its instance is still
    // in use.
    ASSERT_EQ(vlmContextCreateInstance(s.context, s.mesh, &s.instance), VLM_SUCCESS);
    EXPECT_EQ(vlmSceneAttachShape(s.scene, s.mesh), VLM_SUCCESS);
    EXPECT_EQ(vlmSceneAttachShape(s.scene, s.instance), VLM_SUCCESS);

    using Maker = vlm_int (*)(vlm_context, vlm_light*);
    // The makers share one signature, so a single loop covers the six kinds. A new kind belongs at
    // the end of the list: put before the environment light, it would shift lights[3] below to
    // another kind.
    for (Maker make : {&vlmContextCreatePointLight, &vlmContextCreateDirectionalLight, &vlmContextCreateSpotLight,
                       &vlmContextCreateEnvironmentLight, &vlmContextCreateSkyLight, &vlmContextCreateIESLight})
    {
        vlm_light light = nullptr;
        // Fatal on failure, so that a null light is neither attached nor stored in s.lights.
        ASSERT_EQ(make(s.context, &light), VLM_SUCCESS);
        EXPECT_EQ(vlmSceneAttachLight(s.scene, light), VLM_SUCCESS);
        s.lights.push_back(light);
    }

    ASSERT_EQ(vlmContextCreateMaterialSystem(s.context, 0, &s.materials), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(s.materials, VLM_MATERIAL_NODE_DIFFUSE, &s.diffuse), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(s.materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &s.textured), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(s.materials, VLM_MATERIAL_NODE_STANDARD, &s.standard), VLM_SUCCESS);
    // A colour given as four floats makes an implicit constant node the material owns.
    EXPECT_EQ(vlmMaterialNodeSetInputFByKey(s.diffuse, VLM_MATERIAL_INPUT_COLOR, 0.8f, 0.2f, 0.1f, 1.0f), VLM_SUCCESS);

    // Four RGBA texels, 16 floats in all: red, green, blue and white, matching the 2 x 2 size in
    // desc.
    const float texels[] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    const vlm_image_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_image_desc desc = {2, 2, 1, 0, 0};
    ASSERT_EQ(vlmContextCreateImage(s.context, format, &desc, texels, &s.image), VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialNodeSetInputImageDataByKey(s.textured, VLM_MATERIAL_INPUT_DATA, s.image), VLM_SUCCESS);
    // This is the same node and the same input that received four floats above, so the input goes
    // from an implicit constant to a connected node within one build.
    EXPECT_EQ(vlmMaterialNodeSetInputNByKey(s.diffuse, VLM_MATERIAL_INPUT_COLOR, s.textured), VLM_SUCCESS);
    // The environment light shares the image with the texture node.
    EXPECT_EQ(vlmEnvironmentLightSetImage(s.lights[3], s.image), VLM_SUCCESS);

    // The whole mesh first gets the standard material, then face 1, the second triangle, gets the
    // diffuse one. The mesh thus holds on to two materials when the deletions start.
    EXPECT_EQ(vlmShapeSetMaterial(s.mesh, s.standard), VLM_SUCCESS);
    const vlm_int face[] = {1};
    EXPECT_EQ(vlmShapeSetMaterialFaces(s.mesh, s.diffuse, face, 1), VLM_SUCCESS);

    const vlm_framebuffer_desc size = {8, 4};
    ASSERT_EQ(vlmContextCreateFrameBuffer(s.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &s.colour), VLM_SUCCESS);
    // A second buffer of the same size but with half-float components, so that the context holds
    // buffers of two formats in two AOV slots at once.
    ASSERT_EQ(vlmContextCreateFrameBuffer(s.context, {4, VLM_COMPONENT_TYPE_FLOAT16}, &size, &s.normals), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetAOV(s.context, VLM_AOV_COLOR, s.colour), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetAOV(s.context, 3, s.normals), VLM_SUCCESS);

    // Post effects in the context's chain.
    for (vlm_uint type : {VLM_POST_EFFECT_NORMALIZATION, VLM_POST_EFFECT_GAMMA_CORRECTION,
                                      VLM_POST_EFFECT_TONE_MAP})
    {
        vlm_post_effect effect = nullptr;
        // Fatal before the attach, so that a null effect never reaches the chain or s.effects.
        ASSERT_EQ(vlmContextCreatePostEffect(s.context, type, &effect), VLM_SUCCESS) << lastError(s.context);
        EXPECT_EQ(vlmContextAttachPostEffect(s.context, effect), VLM_SUCCESS) << lastError(s.context);
        s.effects.push_back(effect);
    }
}

// Two formats are turned down: one for its component type and one for its component count. The
// context needs no scene for this.
TEST(ClientSceneTest, FrameBuffersOfEightBitComponentsAreRefused)
{
    const vlm_int id = pluginId();
    vlm_context context = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context),
              VLM_SUCCESS);
    const vlm_framebuffer_desc size = {8, 4};
    vlm_framebuffer fb = nullptr;
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_UINT8}, &size, &fb),
              VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
    // fb started as null, so this shows that the refused call handed out no object. There is
    // nothing to delete but the context.
    EXPECT_EQ(fb, nullptr);
    // Float components this time, so the refusal comes from having three of them instead of four.
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, {3, VLM_COMPONENT_TYPE_FLOAT32}, &size, &fb),
              VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

// Deletes the same scene in three orders. In each, the objects must go without error whether or
// not something else still refers to them, and the context goes last.
TEST(ClientSceneTest, ObjectsGoInAnyOrder)
{
    using Order = std::function<std::vector<void*>(const ClientScene&)>;
    // Each entry returns the full list of handles to delete, once each. A handle listed twice
    // would be deleted twice, and one left out would outlive its context.
    const Order orders[] = {
        // Newest first.
        [](const ClientScene& s) {
            // A named copy is needed: objects() returns by value, so calling rbegin() and rend()
            // on two separate calls would give iterators into two different vectors.
            std::vector<void*> all = s.objects();
            return std::vector<void*>(all.rbegin(), all.rend());
        },
        // Oldest first: the scene before what it holds, the base shape before its instance, the
        // material system and image before the materials using them.
        [](const ClientScene& s) { return s.objects(); },
        // Materials before the shapes that use them, then the frame buffers in their AOV slots and
        // the post effects in the chain.
        [](const ClientScene& s) {
            // Covers the same 20 handles as objects(): 6 here, then 3 effects, 5 shapes and
            // containers, and 6 lights.
            std::vector<void*> all = {s.standard, s.textured, s.diffuse, s.image, s.colour, s.normals};
            all.insert(all.end(), s.effects.begin(), s.effects.end());
            for (void* o : {static_cast<void*>(s.mesh), static_cast<void*>(s.scene), static_cast<void*>(s.camera),
                            static_cast<void*>(s.instance), static_cast<void*>(s.materials)})
                all.push_back(o);
            all.insert(all.end(), s.lights.begin(), s.lights.end());
            return all;
        },
    };
    for (const Order& order : orders)
    {
        // A new scene for each order, since the previous round has deleted all of its objects.
        ClientScene s;
        build(s);
        if (::testing::Test::HasFatalFailure())
            return;
        // The context is still alive here, so lastError() can be asked for the reason of a failed
        // deletion.
        for (void* object : order(s))
            EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS) << lastError(s.context);
        // Outside the order lists on purpose: the loop above reads its error text from this
        // context.
        EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
    }
}

// The reverse of the usual order: the context's handle is given up while 20 objects made from it
// are still held.
TEST(ClientSceneTest, ContextGoesFirst)
{
    ClientScene s;
    build(s);
    if (::testing::Test::HasFatalFailure())
        return;
    // From here on s.context must not be used, which is why the deletions below print no
    // lastError() text.
    EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
    // Every object keeps the renderer of its context until it goes as well.
    for (void* object : s.objects())
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
}
// Takes a single square without a material through render, resolve and readback, with the calls
// that must be refused tried before the good ones. It checks that the values are sane, not what
// the picture looks like.
TEST(ClientSceneTest, FirstImageRendersAndResolves)
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape quad = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 5));
    const float vertices[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const vlm_int indices[] = {0, 1, 2, 3};
    // One face of four corners, so the mesh is a quad and not a pair of triangles.
    const vlm_int faces[] = {4};
    ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faces, 1, &quad),
              VLM_SUCCESS)
        << lastError(context);
    ASSERT_EQ(vlmSceneAttachShape(scene, quad), VLM_SUCCESS) << lastError(context);

    // Rendering needs a colour frame buffer.
    EXPECT_EQ(vlmContextRender(context), VLM_ERROR_INVALID_OBJECT);
    // Comes after the refused render on purpose: with the targets in place that call would no
    // longer fail for want of a colour buffer. The buffers are 4 x 4, the size the tile bounds
    // below are measured against.
    ASSERT_NO_FATAL_FAILURE(addColourTargets(context, 4, 4, &colour, &resolved));

    // Tiles outside the frame buffer are refused.
    EXPECT_EQ(vlmContextRenderTile(context, 0, 5, 0, 4), VLM_ERROR_INVALID_PARAMETER);
    // Each pair of numbers is a range with an exclusive end. 2 to 2 is empty and is refused
    // although it lies within the buffer, while 0 to 5 above runs one past the side of 4.
    EXPECT_EQ(vlmContextRenderTile(context, 2, 2, 0, 4), VLM_ERROR_INVALID_PARAMETER);
    // The second range starts at 4, just beyond the last valid index 3, so no part of it is
    // inside.
    EXPECT_EQ(vlmContextRenderTile(context, 0, 4, 4, 5), VLM_ERROR_INVALID_PARAMETER);

    ASSERT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 1), VLM_SUCCESS) << lastError(context);
    // 16 pixels of four floats. The fill of -1 makes a value the readback leaves unwritten fail
    // the v >= 0 check below.
    std::vector<float> pixels(4 * 4 * 4, -1.0f);
    size_t written = 0;
    ASSERT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    &written),
              VLM_SUCCESS);
    for (float v : pixels)
        EXPECT_TRUE(std::isfinite(v) && v >= 0.0f) << v;

    // The frame buffers, the square and the camera go before the scene, and the context goes after
    // them all.
    for (void* object : {static_cast<void*>(resolved), static_cast<void*>(colour), static_cast<void*>(quad),
                         static_cast<void*>(camera), static_cast<void*>(scene)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}
}  // namespace

namespace
{
// The post effects a client attaches make the resolved image: an emissive quad filling the view
// comes out as its radiance, normalised over the iterations and encoded with the display gamma.
TEST(ClientSceneTest, ResolveRunsTheAttachedPostEffects)
{
    // The post effects run in the order they are attached, and the expected numbers depend on it:
    // first the sum over the passes is divided by their count, then the gamma is applied.
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape quad = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
    vlm_post_effect normalization = nullptr;
    vlm_post_effect gamma = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 1));
    // Far larger than the view, facing the camera.
    ASSERT_NO_FATAL_FAILURE(
        clienttest::addEmissiveSquare(context, scene, 4.0f, 1.0f, 0.25f, &quad, &materials, &emissive));

    ASSERT_NO_FATAL_FAILURE(addColourTargets(context, 8, 8, &colour, &resolved));
    // A gamma of 2 makes the encoding a square root, so the radiance (4, 1, 0.25) should come out
    // as (2, 1, 0.5).
    ASSERT_EQ(vlmContextSetParameter1f(context, "displaygamma", 2.0f), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_NORMALIZATION, &normalization), VLM_SUCCESS);
    // Has to come before the gamma. Three passes of radiance 4 add up to 12, and 12 / 3 = 4
    // encodes to 2; the other way round, sqrt(12) / 3 would give about 1.15.
    ASSERT_EQ(vlmContextAttachPostEffect(context, normalization), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_GAMMA_CORRECTION, &gamma), VLM_SUCCESS);
    ASSERT_EQ(vlmContextAttachPostEffect(context, gamma), VLM_SUCCESS) << lastError(context);

    // More than one pass, so that a missing normalisation shows: the red channel would then read
    // sqrt(12), about 3.46, instead of 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);
    std::vector<float> pixels(8 * 8 * 4, -1.0f);
    ASSERT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    nullptr),
              VLM_SUCCESS);
    // Checks the 64 pixels of the 8 x 8 picture one by one, which works because the square fills
    // the view and no pixel sees its edge. Alpha is not compared.
    for (std::size_t p = 0; p < 64; ++p)
    {
        EXPECT_NEAR(pixels[4 * p + 0], 2.0f, 1e-4f) << p;
        EXPECT_NEAR(pixels[4 * p + 1], 1.0f, 1e-4f) << p;
        EXPECT_NEAR(pixels[4 * p + 2], 0.5f, 1e-4f) << p;
    }

    for (void* object : {static_cast<void*>(normalization), static_cast<void*>(gamma), static_cast<void*>(resolved),
                         static_cast<void*>(colour), static_cast<void*>(quad), static_cast<void*>(emissive),
                         static_cast<void*>(materials), static_cast<void*>(camera), static_cast<void*>(scene)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

// A uniform environment of radiance L around a grey diffuse square (albedo 0.6) in the middle of
// the picture: the environment seen past the square is L, the square reflects L times its albedo.
struct EnvironmentScene
{
    // The handles start as null so that the destructor can tell what build() managed to create
    // before a failure.
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape quad = nullptr;
    vlm_light env = nullptr;
    vlm_image image = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node grey = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;

    // Side of the square picture in pixels. resolvedPixel() sizes its readback by it too, so
    // buffers passed there must have this size.
    static constexpr unsigned SIZE = 16;

    // Creates the whole scene; the environment's radiance is radiance * scale, for example 0.25 *
    // 2 = 0.5. Call it once per object. After a failed ASSERT the scene is incomplete, so callers
    // check HasFatalFailure() before rendering, and the destructor clears up what exists.
    void build(float radiance, float scale)
    {
        ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 5));
        // Facing the camera, covering about the middle third of the view.
        const float vertices[] = {-0.3f, -0.3f, 0, 0.3f, -0.3f, 0, 0.3f, 0.3f, 0, -0.3f, 0.3f, 0};
        // Points along +z, towards the camera, and is shared by the four corners through
        // normalIndices.
        const float normals[] = {0, 0, 1};
        const vlm_int indices[] = {0, 1, 2, 3};
        const vlm_int normalIndices[] = {0, 0, 0, 0};
        const vlm_int faces[] = {4};
        ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, normals, 1, 12, nullptr, 0, 0, indices, 4,
                                       normalIndices, 4, nullptr, 0, faces, 1, &quad),
                  VLM_SUCCESS)
            << lastError(context);
        ASSERT_EQ(vlmSceneAttachShape(scene, quad), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_DIFFUSE, &grey), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialNodeSetInputFByKey(grey, VLM_MATERIAL_INPUT_COLOR, 0.6f, 0.6f, 0.6f, 1.0f), VLM_SUCCESS);
        ASSERT_EQ(vlmShapeSetMaterial(quad, grey), VLM_SUCCESS);

        // 8 x 4 texels of four floats, 128 values, first all set to the radiance.
        std::vector<float> texels(8 * 4 * 4, radiance);
        // Puts alpha back to 1: starting at 3 and stepping by 4 touches just the fourth float of
        // each texel.
        for (std::size_t i = 3; i < texels.size(); i += 4)
            texels[i] = 1.0f;
        const vlm_image_desc desc = {8, 4, 1, 0, 0};
        ASSERT_EQ(vlmContextCreateImage(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &image),
                  VLM_SUCCESS)
            << lastError(context);
        ASSERT_EQ(vlmContextCreateEnvironmentLight(context, &env), VLM_SUCCESS);
        ASSERT_EQ(vlmEnvironmentLightSetImage(env, image), VLM_SUCCESS) << lastError(context);
        // Kept apart from the texel values so that a test can change the brightness later without
        // building a new image.
        ASSERT_EQ(vlmEnvironmentLightSetIntensityScale(env, scale), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmSceneAttachLight(scene, env), VLM_SUCCESS) << lastError(context);

        ASSERT_NO_FATAL_FAILURE(addColourTargets(context, SIZE, SIZE, &colour, &resolved));
    }

    // The resolved picture after the given number of passes.
    std::vector<float> render(int passes)
    {
        // Does not clear the colour buffer itself. A test that changes the scene between two calls
        // clears s.colour first, so that samples of the old state don't enter the new mean.
        return clienttest::renderResolved(context, colour, resolved, SIZE, SIZE, passes);
    }

    // Deletes what build() created, the context last. Objects a test makes itself, such as its
    // effects or composites, are unknown here, so the test has to delete them before this runs.
    ~EnvironmentScene()
    {
        for (void* object : {static_cast<void*>(resolved), static_cast<void*>(colour), static_cast<void*>(env),
                             static_cast<void*>(image), static_cast<void*>(quad), static_cast<void*>(grey),
                             static_cast<void*>(materials), static_cast<void*>(camera), static_cast<void*>(scene)})
        {
            // A handle is null when build() stopped before reaching it.
            if (object != nullptr)
            {
                // EXPECT and not ASSERT, so that one failed deletion doesn't keep the others from
                // being tried.
                EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
            }
        }
        if (context != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
        }
    }
};

// Checks both ways the environment reaches the picture: directly, where a ray leaves the scene,
// and by reflection from the square.
TEST(ClientSceneTest, EnvironmentLightIsSeenAndLightsADiffuseSurface)
{
    EnvironmentScene s;
    s.build(0.25f, 2.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    // The passes are for the square, whose reflected light is an estimate with noise. The
    // background alone would need far fewer, as later tests that read a corner after one pass
    // show.
    const std::vector<float> pixels = s.render(64);
    const float expected = 0.5f;
    // The corners see the environment itself.
    for (unsigned index : {0u, EnvironmentScene::SIZE - 1, EnvironmentScene::SIZE * EnvironmentScene::SIZE - 1})
    {
        // The three indices are the first pixel (0), the end of the first row (15) and the last
        // pixel (255), all clear of the square in the middle.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[index * 4 + c], expected, 1e-3f) << "pixel " << index;
    }
    // The square reflects the whole environment in front of it: L times its albedo.
    double sum = 0.0;
    int count = 0;
    // Averages the green channel of the middle 2 x 2 pixels, 7 and 8 of 0 to 15. The square spans
    // about five pixels, so these lie well inside its edge.
    for (unsigned y = 7; y < 9; ++y)
    {
        for (unsigned x = 7; x < 9; ++x)
        {
            sum += pixels[(y * EnvironmentScene::SIZE + x) * 4 + 1];
            ++count;
        }
    }
    // The target is 0.6 * 0.5 = 0.3, with 5 % of it, 0.015, allowed for noise.
    EXPECT_NEAR(sum / count, 0.6 * expected, 0.05 * 0.6 * expected);
}

// Shows that an effect that can't run on the host fails the resolve as a whole, and that removing
// it from the chain is enough to resolve the same frame again.
TEST(ClientSceneTest, PostEffectsOfTheEngineJoinTheResolve)
{
    EnvironmentScene s;
    s.build(0.25f, 2.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    vlm_post_effect gamma = nullptr;
    vlm_post_effect bloom = nullptr;
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_GAMMA_CORRECTION, &gamma), VLM_SUCCESS)
        << lastError(s.context);
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_BLOOM, &bloom), VLM_SUCCESS)
        << lastError(s.context);
    ASSERT_EQ(vlmContextAttachPostEffect(s.context, gamma), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmContextAttachPostEffect(s.context, bloom), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmPostEffectSetParameter1f(bloom, "radius", 0.5f), VLM_SUCCESS) << lastError(s.context);
    // One pass is enough: the three resolves below reuse its samples, and no pixel value is
    // compared.
    ASSERT_EQ(vlmContextRender(s.context), VLM_SUCCESS) << lastError(s.context);
    // Bloom runs on compute devices only: on the host it fails the resolve with its reason.
    EXPECT_NE(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS);
    // Matches the wording of the engine's message, so a change of that text has to be carried over
    // here.
    EXPECT_NE(lastError(s.context).find("BloomFilter isn't implemented on the CPU"), std::string::npos)
        << lastError(s.context);
    // Leaves gamma alone in the chain, so this success pins the failure above on bloom.
    EXPECT_EQ(vlmContextDetachPostEffect(s.context, bloom), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmContextDetachPostEffect(s.context, gamma), VLM_SUCCESS) << lastError(s.context);
    // The effects belong to this test and not to s, so they go here while the context still
    // exists. The resolve after them runs with an empty chain.
    EXPECT_EQ(vlmObjectDelete(gamma), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(bloom), VLM_SUCCESS);
    EXPECT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
}

namespace
{
// The colour of pixel `index` of a resolved frame buffer.
std::array<float, 4> resolvedPixel(vlm_framebuffer fb, unsigned index)
{
    // Reads back the whole buffer for a single pixel, which must be of SIZE x SIZE. The -1 fill
    // keeps unwritten values from passing for black.
    std::vector<float> pixels(EnvironmentScene::SIZE * EnvironmentScene::SIZE * 4, -1.0f);
    size_t written = 0;
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(), &written),
              VLM_SUCCESS);
    // The index counts pixels row by row: 0 is a corner, and 17 = 1 * 16 + 1 is the second pixel
    // of the second row.
    return {pixels[index * 4], pixels[index * 4 + 1], pixels[index * 4 + 2], pixels[index * 4 + 3]};
}
}  // namespace

// The context's tone-mapping operator, set before the effect is attached or after, maps the
// accumulated samples of the environment (radiance 0.5) that the corners see.
TEST(ClientSceneTest, ToneMappingOfTheContextShapesTheResolvedPicture)
{
    EnvironmentScene s;
    s.build(0.25f, 2.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    // With operator 1 the result is radiance times this scale: 0.5 * 3 = 1.5. Both parameters are
    // set before the effect exists, so it has to pick them up from the context.
    ASSERT_EQ(vlmContextSetParameter1f(s.context, "tonemapping.linear.scale", 3.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetParameter1u(s.context, "tonemapping.type", 1), VLM_SUCCESS) << lastError(s.context);
    vlm_post_effect toneMap = nullptr;
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_TONE_MAP, &toneMap), VLM_SUCCESS);
    ASSERT_EQ(vlmContextAttachPostEffect(s.context, toneMap), VLM_SUCCESS) << lastError(s.context);
    // Four passes and no normalisation effect in the chain. The corner is still expected at 1.5
    // and not at 4 * 1.5 = 6, so the tone mapping itself has to account for the number of samples.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(vlmContextRender(s.context), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    std::array<float, 4> corner = resolvedPixel(s.resolved, 0);
    EXPECT_NEAR(corner[0], 1.5f, 5e-3f);
    EXPECT_NEAR(corner[2], 1.5f, 5e-3f);
    // Alpha keeps its value of 1 here: the scale of 3 applies to the colour only.
    EXPECT_EQ(corner[3], 1.0f);

    // Exponential: q / (q + 1) in every channel, alpha included.
    ASSERT_EQ(vlmContextSetParameter1u(s.context, "tonemapping.type", 6), VLM_SUCCESS) << lastError(s.context);
    // Resolves again without rendering. The colour buffer still holds the samples, so only the
    // operator has changed.
    ASSERT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    corner = resolvedPixel(s.resolved, 0);
    EXPECT_NEAR(corner[1], 0.5f / 1.5f, 2e-3f);
    // The same formula on an alpha of 1: 1 / (1 + 1) = 0.5. The colour above is 0.5 / 1.5, about
    // 0.333.
    EXPECT_NEAR(corner[3], 0.5f, 1e-6f);
    EXPECT_EQ(vlmContextDetachPostEffect(s.context, toneMap), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(toneMap), VLM_SUCCESS);
}

// Normalization, then simple tone mapping (one stop up), then white balance for a warm light,
// which turns the grey environment blue.
TEST(ClientSceneTest, SimpleToneMapAndWhiteBalanceFollowTheNormalization)
{
    EnvironmentScene s;
    s.build(0.25f, 2.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    // Three effects are made but just two are attached at first, so the exposure can be checked on
    // its own before the white balance tints the picture.
    vlm_post_effect normalization = nullptr, simple = nullptr, balance = nullptr;
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_NORMALIZATION, &normalization), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_SIMPLE_TONEMAP, &simple), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreatePostEffect(s.context, VLM_POST_EFFECT_WHITE_BALANCE, &balance), VLM_SUCCESS);
    // Exposure counts in stops: 0.5 * 2^1 = 1.0, the value expected at the corner below.
    EXPECT_EQ(vlmPostEffectSetParameter1f(simple, "exposure", 1.0f), VLM_SUCCESS) << lastError(s.context);
    for (vlm_post_effect e : {normalization, simple})
        ASSERT_EQ(vlmContextAttachPostEffect(s.context, e), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmContextRender(s.context), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    std::array<float, 4> corner = resolvedPixel(s.resolved, 0);
    EXPECT_NEAR(corner[0], 1.0f, 2e-3f);
    EXPECT_EQ(corner[3], 1.0f);

    EXPECT_EQ(vlmPostEffectSetParameter1f(balance, "colortemp", 3000.0f), VLM_SUCCESS) << lastError(s.context);
    // Joins at the end of the chain, so it works on the normalised and exposed colour. The resolve
    // below needs no new render.
    ASSERT_EQ(vlmContextAttachPostEffect(s.context, balance), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    corner = resolvedPixel(s.resolved, 0);
    // Red and blue were equal before this effect, so a ratio above 1.2 comes from the white
    // balance alone. Just the direction and a least strength are checked, not exact colours.
    EXPECT_GT(corner[2], 1.2f * corner[0]);
    EXPECT_EQ(corner[3], 1.0f);
    // A cool light turns it red instead.
    EXPECT_EQ(vlmPostEffectSetParameter1f(balance, "colortemp", 12000.0f), VLM_SUCCESS) << lastError(s.context);
    // The parameter changed while the effect stayed attached, and the next resolve has to use the
    // new value.
    ASSERT_EQ(vlmContextResolveFrameBuffer(s.context, s.colour, s.resolved, 0), VLM_SUCCESS) << lastError(s.context);
    corner = resolvedPixel(s.resolved, 0);
    EXPECT_GT(corner[0], 1.1f * corner[2]);
    for (vlm_post_effect e : {normalization, simple, balance})
    {
        // Taken out of the chain before it is deleted, and while s still holds the context.
        EXPECT_EQ(vlmContextDetachPostEffect(s.context, e), VLM_SUCCESS);
        EXPECT_EQ(vlmObjectDelete(e), VLM_SUCCESS);
    }
}

// With a compute device the frame buffers live on it, and bloom and tone mapping (with its image
// reduction) run there: an empty frame stays black, bloom makes it opaque.
TEST(ClientSceneTest, DeviceEffectsResolveOnTheComputeDevice)
{
    const vlm_int id = pluginId();
    vlm_context context = nullptr;
    // Asks for the first GPU and not for the host. Where such a context can't be made the test
    // fails; it does not skip.
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_GPU0, nullptr, nullptr, &context),
              VLM_SUCCESS);
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    ASSERT_NO_FATAL_FAILURE(addColourTargets(context, EnvironmentScene::SIZE, EnvironmentScene::SIZE, &colour, &resolved));
    // No scene is set and nothing is rendered: the cleared buffer, with no samples in any pixel,
    // is the input to both resolves.
    ASSERT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
    vlm_post_effect bloom = nullptr, toneMap = nullptr;
    ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_BLOOM, &bloom), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_TONE_MAP, &toneMap), VLM_SUCCESS);
    ASSERT_EQ(vlmContextAttachPostEffect(context, bloom), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);
    std::array<float, 4> p = resolvedPixel(resolved, 17);
    EXPECT_EQ(p[0], 0.0f);
    // The clear left alpha at 0, as the second resolve shows, so the 1 here is bloom's doing.
    EXPECT_EQ(p[3], 1.0f);

    // Bloom must be gone before the tone mapping is checked, or it would make the pixel opaque
    // again and hide the expected alpha of 0.
    ASSERT_EQ(vlmContextDetachPostEffect(context, bloom), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetParameter1u(context, "tonemapping.type", 3), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextAttachPostEffect(context, toneMap), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);
    p = resolvedPixel(resolved, 17);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[3], 0.0f);  // no samples: an empty pixel
    // The context comes last in the list, after the effects and buffers made from it.
    for (void* o : {bloom, toneMap, colour, resolved, static_cast<void*>(context)})
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
}

// Renders, changes the light and renders again within one context, so a change that stopped at the
// client object and never reached the engine would leave the old value in the picture.
TEST(ClientSceneTest, LightChangesAfterTheFirstRenderReachTheEngine)
{
    EnvironmentScene s;
    s.build(0.25f, 2.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    // Element 0 is the red channel of the first corner, which sees the environment directly: 0.25
    // * 2 = 0.5. One pass is enough there.
    EXPECT_NEAR(s.render(1)[0], 0.5f, 1e-3f);
    // A brighter environment, then the same seen through a quarter turn of the light.
    ASSERT_EQ(vlmEnvironmentLightSetIntensityScale(s.env, 6.0f), VLM_SUCCESS) << lastError(s.context);
    // Drops the samples of the dimmer light. Without this the mean of one old and one new pass
    // would be (0.5 + 1.5) / 2 = 1.0 instead of 1.5.
    ASSERT_EQ(vlmFrameBufferClear(s.colour), VLM_SUCCESS);
    EXPECT_NEAR(s.render(1)[0], 1.5f, 1e-3f);
    // A rotation by 90 degrees about the y axis. The environment is uniform, so the corner must
    // stay at 1.5; the check is that the new transform neither loses nor rescales the light.
    const float turn[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(vlmLightSetTransform(s.env, 0, turn), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmFrameBufferClear(s.colour), VLM_SUCCESS);
    EXPECT_NEAR(s.render(1)[0], 1.5f, 1e-3f);
}

// Checks only which inputs each kind of composite accepts: a frame buffer, four floats, or other
// composites. Nothing is rendered or evaluated, so the environment's radiance plays no part.
TEST(ClientSceneTest, CompositeInputsAreCheckedByKind)
{
    EnvironmentScene s;
    s.build(0.25f, 1.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    vlm_composite source = nullptr;
    vlm_composite constant = nullptr;
    vlm_composite lerp = nullptr;
    ASSERT_EQ(vlmContextCreateComposite(s.context, VLM_COMPOSITE_FRAMEBUFFER, &source), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(s.context, VLM_COMPOSITE_CONSTANT, &constant), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(s.context, VLM_COMPOSITE_LERP_VALUE, &lerp), VLM_SUCCESS);
    EXPECT_EQ(vlmCompositeSetInputFb(source, "framebuffer.input", s.colour), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmCompositeSetInput4f(constant, "constant.input", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS)
        << lastError(s.context);
    // Connects the two composites above, so lerp refers to source and constant from here on.
    EXPECT_EQ(vlmCompositeSetInputC(lerp, "lerp.color0", source), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmCompositeSetInputC(lerp, "lerp.weight", constant), VLM_SUCCESS) << lastError(s.context);
    // An input the kind does not have.
    EXPECT_EQ(vlmCompositeSetInputC(lerp, "arithmetic.color0", source), VLM_ERROR_INVALID_PARAMETER);
    // The composite that refers to the others goes first, then its two inputs; all three go before
    // s deletes the frame buffer and the context.
    for (vlm_composite c : {lerp, constant, source})
        EXPECT_EQ(vlmObjectDelete(c), VLM_SUCCESS);
}

TEST(ClientSceneTest, SkyLightIsSeen)
{
    EnvironmentScene s;
    s.build(0.25f, 1.0f);
    if (::testing::Test::HasFatalFailure())
        return;
    // The sky takes the environment light's place in the scene.
    vlm_light sky = nullptr;
    // Without this the old environment would remain in the scene beside the sky. The light is just
    // detached: s still owns it and deletes it at the end.
    ASSERT_EQ(vlmSceneDetachLight(s.scene, s.env), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateSkyLight(s.context, &sky), VLM_SUCCESS);
    ASSERT_EQ(vlmSkyLightSetTurbidity(sky, 3.0f), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmSkyLightSetDirection(sky, 0.0f, 1.0f, 1.0f), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmSceneAttachLight(s.scene, sky), VLM_SUCCESS) << lastError(s.context);
    // The absolute brightness of the sky isn't known here, so this first picture is the reference
    // for the second.
    const std::vector<float> dim = s.render(4);
    ASSERT_EQ(vlmSkyLightSetScale(sky, 2.0f), VLM_SUCCESS) << lastError(s.context);
    // Needed for the ratio: with the dim samples left in, the second mean would mix scale 1 and
    // scale 2 and come out below twice the first.
    ASSERT_EQ(vlmFrameBufferClear(s.colour), VLM_SUCCESS);
    const std::vector<float> bright = s.render(4);
    // A corner sees the sky: positive, finite and twice as bright at scale 2.
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_TRUE(std::isfinite(dim[c]) && dim[c] > 0.0f) << dim[c];
        // The margin is relative for bright values and absolute for dark ones: 0.002 at a
        // brightness of 1, and close to 0.001 near black.
        EXPECT_NEAR(bright[c], 2.0f * dim[c], 1e-3f * (1.0f + bright[c]));
    }
    // Deleted while still attached to the scene, which goes later in the destructor of s. The
    // context has to be alive for it.
    EXPECT_EQ(vlmObjectDelete(sky), VLM_SUCCESS);
}
}  // namespace

// An emissive square of radiance 1 seen through an absorbing slab of heterogeneous medium made
// from a grid (four density steps across the slab, albedo 0), by an orthographic camera: every
// ray crosses the slab straight, so the square shows exp(-tau) of its radiance, tau the sum of
// the steps' densities times their thickness. Delta tracking gives each sample all or nothing;
// the mean over the picture lies within a few standard errors of exp(-tau).
TEST(ClientSceneTest, GridVolumeSlabAttenuatesTheLightBehindIt)
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 10));
    // Parallel rays make the path through the slab the same for each pixel, exactly its thickness
    // of 1. A perspective camera would give slanted, longer paths and a tau that varies over the
    // picture.
    ASSERT_EQ(vlmCameraSetMode(camera, VLM_CAMERA_MODE_ORTHOGRAPHIC), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmCameraSetOrthoWidth(camera, 1.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmCameraSetOrthoHeight(camera, 1.0f), VLM_SUCCESS);

    vlm_shape light = nullptr, top = nullptr, bottom = nullptr;
    // The emitter lies at height 0; the squares at 3 and 2 are the two faces of the slab in front
    // of it.
    ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 0.0f, true, &light));
    ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 3.0f, true, &top));
    ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 2.0f, false, &bottom));
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr, clear = nullptr;
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialNodeSetInputF(emissive, "color", 1.0f, 1.0f, 1.0f, 1.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(light, emissive), VLM_SUCCESS);
    // The slab's faces take no light themselves, so what is missing from the picture was absorbed
    // by the medium between them.
    ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_TRANSPARENT, &clear), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(top, clear), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(bottom, clear), VLM_SUCCESS);

    // The grid: one column of four voxels; the volume's unit box scaled over the slab 2 <= z <= 3.
    const std::uint32_t voxels[12] = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3};
    const float density[4] = {0.2f, 0.6f, 1.0f, 0.2f};
    // Each voxel is a quarter of the slab's thickness of 1, so tau = 2.0 * 0.25 = 0.5.
    const double tau = (0.2 + 0.6 + 1.0 + 0.2) * 0.25;
    vlm_grid grid = nullptr;
    ASSERT_EQ(vlmContextCreateGrid(context, &grid, 1, 1, 4, voxels, 4, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, density,
                                   sizeof(density), 0),
              VLM_SUCCESS)
        << lastError(context);
    vlm_hetero_volume volume = nullptr;
    ASSERT_EQ(vlmContextCreateHeteroVolume(context, &volume), VLM_SUCCESS) << lastError(context);
    // Scales the box by 100 in x and y, far past the view of width 1, so no ray misses it. In z it
    // keeps its length of 1 and moves to 2.5, which turns -0.5 to 0.5 into 2 to 3. The translation
    // sits in the last four values.
    const float placement[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1, 0, 0, 0, 2.5f, 1};
    ASSERT_EQ(vlmHeteroVolumeSetTransform(volume, 0, placement), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmHeteroVolumeSetDensityGrid(volume, grid), VLM_SUCCESS) << lastError(context);
    // With an albedo of 0 a collision ends the path instead of scattering it, which is what makes
    // exp(-tau) the exact answer.
    const float black[3] = {0.0f, 0.0f, 0.0f};
    ASSERT_EQ(vlmHeteroVolumeSetAlbedoLookup(volume, black, 1), VLM_SUCCESS) << lastError(context);
    // The volume is attached to the scene and also set on both faces, so that a ray meets it on
    // entering and on leaving the slab.
    ASSERT_EQ(vlmSceneAttachHeteroVolume(scene, volume), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmShapeSetHeteroVolume(top, volume), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmShapeSetHeteroVolume(bottom, volume), VLM_SUCCESS) << lastError(context);

    vlm_framebuffer colour = nullptr, resolved = nullptr;
    vlm_post_effect normalization = nullptr;
    const unsigned side = 16;
    ASSERT_NO_FATAL_FAILURE(addColourTargets(context, side, side, &colour, &resolved));
    ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_NORMALIZATION, &normalization), VLM_SUCCESS);
    ASSERT_EQ(vlmContextAttachPostEffect(context, normalization), VLM_SUCCESS) << lastError(context);
    const int passes = 64;
    for (int i = 0; i < passes; ++i)
        ASSERT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);
    std::vector<float> pixels(side * side * 4, -1.0f);
    ASSERT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    nullptr),
              VLM_SUCCESS);
    double mean = 0.0;
    for (std::size_t p = 0; p < side * side; ++p)
    {
        // Fatal, since a single NaN or infinity would spoil the mean and make the final comparison
        // meaningless.
        ASSERT_TRUE(std::isfinite(pixels[4 * p])) << p;
        EXPECT_EQ(pixels[4 * p], pixels[4 * p + 2]) << p;  // grey: all or nothing per sample
        mean += pixels[4 * p] / double(side * side);
    }
    const double expected = std::exp(-tau);
    const double samples = double(side * side) * passes;
    // Each sample is 1 with probability exp(-0.5), about 0.607, and 0 otherwise, so the variance
    // is p(1 - p). Over 256 * 64 = 16384 samples the standard error is about 0.0038, and the check
    // below allows about 0.016.
    const double standardError = std::sqrt(expected * (1.0 - expected) / samples);
    EXPECT_NEAR(mean, expected, 4.0 * standardError + 1e-3);

    // The slab's faces go before the volume they use, and the volume before its grid. The context
    // follows after the loop, so that lastError() can still be read.
    for (void* object : {static_cast<void*>(normalization), static_cast<void*>(resolved), static_cast<void*>(colour),
                         static_cast<void*>(top), static_cast<void*>(bottom), static_cast<void*>(light),
                         static_cast<void*>(volume), static_cast<void*>(grid), static_cast<void*>(clear),
                         static_cast<void*>(emissive), static_cast<void*>(materials), static_cast<void*>(camera),
                         static_cast<void*>(scene)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

// The adaptive subdivision level of a unit square seen straight on: none while its face is
// smaller than a pixel, one more level at most each time the camera comes twice as close, and
// the level is written back to the shape.
TEST(ClientSceneTest, AdaptiveSubdivisionFollowsTheSquaresSizeOnScreen)
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 1000));
    // Side 1, centred on the origin in the plane z = 0, so the camera on the z axis looks at its
    // middle.
    const float vertices[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    const vlm_int indices[] = {0, 1, 2, 3};
    const vlm_int faces[] = {4};
    vlm_shape quad = nullptr;
    ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faces, 1, &quad),
              VLM_SUCCESS);
    ASSERT_EQ(vlmSceneAttachShape(scene, quad), VLM_SUCCESS);
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    ASSERT_NO_FATAL_FAILURE(addColourTargets(context, 640, 480, &colour, &resolved));

    // Puts the camera at the given distance on the z axis, lets the shape choose its level for the
    // 640 x 480 buffer, and reads that level back from the shape.
    auto levelAt = [&](float distance) {
        EXPECT_EQ(vlmCameraLookAt(camera, 0, 0, distance, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmShapeAutoAdaptSubdivisionFactor(quad, colour, camera, 4), VLM_SUCCESS) << lastError(context);
        // An unlikely start value: if the query wrote nothing, the result would not look like a
        // real level.
        vlm_uint level = 12345;
        EXPECT_EQ(vlmShapeGetInfo(quad, VLM_SHAPE_SUBDIVISION_FACTOR, sizeof(level), &level, nullptr), VLM_SUCCESS);
        return level;
    };
    EXPECT_EQ(levelAt(100000.0f), 0u);
    // Starting point of the series. The loop then halves the distance eight times, from 32 down to
    // 0.25; these are powers of two, so the floats are exact.
    vlm_uint previous = levelAt(64.0f);
    for (float d = 32.0f; d > 0.2f; d *= 0.5f)
    {
        const vlm_uint level = levelAt(d);
        EXPECT_GE(level, previous) << d;
        // Halving the distance doubles the square's size on screen, and one subdivision step
        // halves the edges again, so one more level is enough to make up for it.
        EXPECT_LE(level, previous + 1) << d;
        previous = level;
    }
    // Without this a level stuck at 0 would pass the whole loop.
    EXPECT_GE(previous, 4u);

    for (void* object : {static_cast<void*>(resolved), static_cast<void*>(colour), static_cast<void*>(quad),
                         static_cast<void*>(camera), static_cast<void*>(scene)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

namespace
{
// An emissive cube seen from above and in front, rendered and normalised: the pixels it covers
// read its emission, partly covered ones less, the others nothing. Returns the resolved colour
// (four floats per pixel); level 0 renders the cube as it is.
std::vector<float> renderEmissiveCube(unsigned size, vlm_uint level, int iterations)
{
    // Stays empty if the scene can't be opened. The caller's size check turns that into a failure
    // before it reads any pixel.
    std::vector<float> pixels;
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    // The EXPECT form, because the function returns a value; the check after it then leaves by
    // hand.
    EXPECT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 2.5f, 4.f));
    if (::testing::Test::HasFatalFailure())
        return pixels;
    const float vertices[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    // Six quads over eight shared corners, each wound to face outwards. The sharing is what lets
    // the subdivision see one connected surface instead of six loose faces.
    const vlm_int indices[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 3, 0, 4, 7};
    const vlm_int faces[] = {4, 4, 4, 4, 4, 4};
    vlm_shape cube = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr;
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    vlm_post_effect normalization = nullptr;
    EXPECT_EQ(vlmContextCreateMesh(context, vertices, 8, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faces, 6, &cube),
              VLM_SUCCESS)
        << lastError(context);
    // Set before the first render, with the level the caller asked for.
    EXPECT_EQ(vlmShapeSetSubdivisionFactor(cube, level), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialNodeSetInputF(emissive, "color", 2.0f, 1.0f, 0.5f, 1.0f), VLM_SUCCESS);
    EXPECT_EQ(vlmShapeSetMaterial(cube, emissive), VLM_SUCCESS);
    EXPECT_EQ(vlmSceneAttachShape(scene, cube), VLM_SUCCESS) << lastError(context);
    addColourTargets(context, size, size, &colour, &resolved);
    EXPECT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_NORMALIZATION, &normalization), VLM_SUCCESS);
    EXPECT_EQ(vlmContextAttachPostEffect(context, normalization), VLM_SUCCESS) << lastError(context);
    for (int i = 0; i < iterations; ++i)
        EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);
    // Sized only now, with a fill of -1 that can't be taken for emission or for the black
    // background.
    pixels.assign(size * size * 4, -1.0f);
    EXPECT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    nullptr),
              VLM_SUCCESS);
    for (void* object : {static_cast<void*>(normalization), static_cast<void*>(resolved), static_cast<void*>(colour),
                         static_cast<void*>(cube), static_cast<void*>(emissive), static_cast<void*>(materials),
                         static_cast<void*>(camera), static_cast<void*>(scene)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    return pixels;
}

// A subdivided cube renders as one closed surface: every pixel well inside its outline (all
// pixels around it covered) reads its full emission, where a crack or hole would let the black
// background through; and it covers fewer pixels than the cube it rounds.
TEST(ClientSceneTest, SubdividedCubeRendersWithoutHoles)
{
    // Both pictures use this size and the same number of passes, so their counts of covered pixels
    // can be compared directly.
    constexpr unsigned SIZE = 48;
    constexpr int ITERATIONS = 8;
    const std::vector<float> cube = renderEmissiveCube(SIZE, 0, ITERATIONS);
    const std::vector<float> rounded = renderEmissiveCube(SIZE, 3, ITERATIONS);
    // Catches the empty result of a failed setup before red() indexes into it.
    ASSERT_EQ(cube.size(), SIZE * SIZE * 4);
    ASSERT_EQ(rounded.size(), SIZE * SIZE * 4);
    // The red emission is 2 and the background is black, so a red value above 0 means that at
    // least one sample hit the cube.
    auto red = [&](const std::vector<float>& p, int x, int y) { return p[(unsigned(y) * SIZE + unsigned(x)) * 4]; };
    unsigned cubeCount = 0, roundedCount = 0, inside = 0;
    for (int y = 0; y < int(SIZE); ++y)
    {
        for (int x = 0; x < int(SIZE); ++x)
        {
            cubeCount += red(cube, x, y) > 0.0f ? 1 : 0;
            roundedCount += red(rounded, x, y) > 0.0f ? 1 : 0;
            // Keeps two pixels clear of the border, so that the 5 x 5 neighbourhood read below
            // never leaves the picture.
            bool surrounded = x >= 2 && y >= 2 && x + 2 < int(SIZE) && y + 2 < int(SIZE);
            // Both loops stop at the first uncovered neighbour, since surrounded is part of their
            // conditions. This drops the pixels on the outline, which are only partly covered and
            // would rightly read less than the full emission.
            for (int dy = -2; surrounded && dy <= 2; ++dy)
                for (int dx = -2; surrounded && dx <= 2; ++dx)
                    surrounded = red(rounded, x + dx, y + dy) > 0.0f;
            if (!surrounded)
                continue;
            ++inside;
            const float* px = &rounded[(unsigned(y) * SIZE + unsigned(x)) * 4];
            // One sample of eight slipping through a crack would already lower this to 2 * 7 / 8 =
            // 1.75, far outside the margin.
            EXPECT_NEAR(px[0], 2.0f, 1e-4f) << x << " " << y;
            EXPECT_NEAR(px[1], 1.0f, 1e-4f) << x << " " << y;
            EXPECT_NEAR(px[2], 0.5f, 1e-4f) << x << " " << y;
        }
    }
    // Makes sure the checks above really ran: more than 48 * 48 / 8 = 288 pixels have to be
    // inside, or an almost empty picture would pass.
    EXPECT_GT(inside, SIZE * SIZE / 8);
    // Subdivision pulls the corners in, so the rounded shape has a smaller outline. Equal counts
    // would mean that the level had no effect.
    EXPECT_LT(roundedCount, cubeCount);
}
}  // namespace
