// Curves, profile lights, skies and environments under a transform, through the public interface
// on both render paths: each rendered against its twin (the same world scene built with the
// control points, the lamp's axis or the sun direction already transformed), and the environment
// against the furnace's closed form.
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace clienttest;

constexpr unsigned SIZE = 32;
constexpr float PI_F = 3.14159265f;

// The objects of one test scene on one render path, deleted in reverse order with the context last.
struct Scene
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
    vlm_material_system materials = nullptr;
    std::vector<void*> objects;
    unsigned size = SIZE;

    void open(const RenderPath& path, float eyeY, float eyeZ, unsigned pixels = SIZE)
    {
        size = pixels;
        ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, eyeY, eyeZ, path.creationFlags));
        objects = {scene, camera};
        ASSERT_NO_FATAL_FAILURE(addColourTargets(context, size, size, &colour, &resolved));
        objects.insert(objects.end(), {colour, resolved});
        ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        objects.push_back(materials);
    }

    vlm_material_node material(vlm_uint kind)
    {
        vlm_material_node node = nullptr;
        EXPECT_EQ(vlmMaterialSystemCreateNode(materials, kind, &node), VLM_SUCCESS) << lastError(context);
        objects.push_back(node);
        return node;
    }

    vlm_material_node diffuse(float albedo)
    {
        vlm_material_node node = material(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(node, VLM_MATERIAL_INPUT_COLOR, albedo, albedo, albedo, 1.0f),
                  VLM_SUCCESS);
        return node;
    }

    // A mesh of the given quads (four corner indices each) with one normal per vertex, attached.
    void mesh(const std::vector<float>& vertices, const std::vector<float>& normals, const std::vector<vlm_int>& quads,
              vlm_material_node surface)
    {
        const std::vector<vlm_int> faces(quads.size() / 4, 4);
        vlm_shape shape = nullptr;
        ASSERT_EQ(vlmContextCreateMesh(context, vertices.data(), vertices.size() / 3, 12, normals.data(),
                                       normals.size() / 3, 12, nullptr, 0, 0, quads.data(), 4, quads.data(), 4,
                                       nullptr, 0, faces.data(), faces.size(), &shape),
                  VLM_SUCCESS)
            << lastError(context);
        objects.push_back(shape);
        ASSERT_EQ(vlmShapeSetMaterial(shape, surface), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmSceneAttachShape(scene, shape), VLM_SUCCESS) << lastError(context);
    }

    // A square of half size h in the plane y = height facing up, or z = height facing +z.
    void square(float h, float height, bool facingZ, vlm_material_node surface)
    {
        std::vector<float> v = facingZ ? std::vector<float>{-h, -h, height, h, -h, height, h, h, height, -h, h, height}
                                       : std::vector<float>{-h, height, h, h, height, h, h, height, -h, -h, height, -h};
        const std::vector<float> n = facingZ ? std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}
                                             : std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        mesh(v, n, {0, 1, 2, 3}, surface);
    }

    // A unit sphere about the origin of 24 x 48 quads with its normals.
    void sphere(vlm_material_node surface)
    {
        const int rings = 24, segments = 48;
        std::vector<float> v;
        std::vector<vlm_int> quads;
        for (int i = 0; i <= rings; ++i)
        {
            const float theta = PI_F * float(i) / rings;
            for (int j = 0; j <= segments; ++j)
            {
                const float phi = 2.0f * PI_F * float(j) / segments;
                v.insert(v.end(), {std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)});
            }
        }
        for (int i = 0; i < rings; ++i)
        {
            for (int j = 0; j < segments; ++j)
            {
                const vlm_int a = i * (segments + 1) + j, b = (i + 1) * (segments + 1) + j;
                quads.insert(quads.end(), {a, b, b + 1, a + 1});
            }
        }
        mesh(v, v, quads, surface);
    }

    vlm_light light(vlm_int (*create)(vlm_context, vlm_light*), const std::array<float, 16>& transform)
    {
        vlm_light l = nullptr;
        EXPECT_EQ(create(context, &l), VLM_SUCCESS) << lastError(context);
        objects.push_back(l);
        EXPECT_EQ(vlmLightSetTransform(l, 0, transform.data()), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmSceneAttachLight(scene, l), VLM_SUCCESS) << lastError(context);
        return l;
    }

    // A uniform environment of the given radiance.
    vlm_light environment(float radiance, const std::array<float, 16>& transform, unsigned width = 8,
                          unsigned height = 4)
    {
        std::vector<float> texels(std::size_t(width) * height * 4, radiance);
        for (std::size_t i = 3; i < texels.size(); i += 4)
            texels[i] = 1.0f;
        const vlm_image_desc desc = {width, height, 1, 0, 0};
        vlm_image image = nullptr;
        EXPECT_EQ(vlmContextCreateImage(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &image),
                  VLM_SUCCESS)
            << lastError(context);
        objects.push_back(image);
        vlm_light env = light(&vlmContextCreateEnvironmentLight, transform);
        EXPECT_EQ(vlmEnvironmentLightSetImage(env, image), VLM_SUCCESS) << lastError(context);
        return env;
    }

    std::vector<float> render(int passes) { return renderResolved(context, colour, resolved, size, size, passes); }
    std::vector<float> renderInOne(int passes)
    {
        return renderFromClear(context, colour, resolved, size, size, passes);
    }

    ~Scene()
    {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        {
            EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS);
        }
        if (context != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
        }
    }
};

// A case of a table: its name and the placement it puts on the object (ClientTestUtil.h: a point is
// a row vector, A * B is A, then B).
struct Case
{
    const char* name;
    Affine placement;
};

// One straight curve of one segment from (-1, 0, 0) to (1, 0, 0), radius 0.2, its control points
// brought back by the inverse of the placement and the placement set as its transform, over a
// floor, lit by a point light. Its material is half diffuse, half transparent: the curve is shaded
// with its hit normal, and the shadow walk passes through it with the same normal.
std::vector<float> renderCurve(const RenderPath& path, const Affine& placement)
{
    Scene s;
    s.open(path, 1.0f, 4.0f);
    if (::testing::Test::HasFatalFailure())
        return {};
    s.square(4.0f, -0.6f, false, s.diffuse(0.5f));
    vlm_material_node clear = s.material(VLM_MATERIAL_NODE_TRANSPARENT);
    vlm_material_node surface = s.material(VLM_MATERIAL_NODE_BLEND);
    EXPECT_EQ(vlmMaterialNodeSetInputNByKey(surface, VLM_MATERIAL_INPUT_COLOR0, s.diffuse(0.7f)), VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialNodeSetInputNByKey(surface, VLM_MATERIAL_INPUT_COLOR1, clear), VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialNodeSetInputFByKey(surface, VLM_MATERIAL_INPUT_WEIGHT, 0.5f, 0.5f, 0.5f, 0.5f), VLM_SUCCESS);
    const Affine toObject = inverse(placement);
    std::vector<float> points;
    for (int i = 0; i < 4; ++i)
    {
        const Vec3 local = point(toObject, Vec3{-1.0f + 2.0f * float(i) / 3.0f, 0.0f, 0.0f});
        points.insert(points.end(), {local.x, local.y, local.z});
    }
    const vlm_uint indices[] = {0, 1, 2, 3};
    const vlm_float radius[] = {0.2f};
    const vlm_int segments[] = {1};
    vlm_curve curve = nullptr;
    EXPECT_EQ(vlmContextCreateCurve(s.context, &curve, 4, points.data(), 12, 4, 1, indices, radius, nullptr, segments),
              VLM_SUCCESS)
        << lastError(s.context);
    if (curve == nullptr)
        return {};
    s.objects.push_back(curve);
    EXPECT_EQ(vlmCurveSetTransform(curve, 0, placement.floats().data()), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmCurveSetMaterial(curve, surface), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmSceneAttachCurve(s.scene, curve), VLM_SUCCESS) << lastError(s.context);
    vlm_light lamp = s.light(&vlmContextCreatePointLight, translate({0.5f, 2.5f, 1.5f}).floats());
    EXPECT_EQ(vlmPointLightSetRadiantPower3f(lamp, 60.0f, 60.0f, 60.0f), VLM_SUCCESS);
    return s.render(64);
}

// Rotationally symmetric about its axis, brighter towards the nadir than the zenith.
const char kProfile[] = "IESNA:LM-63-2002\n[TEST] transformed lamp\nTILT=NONE\n"
                        "1 1000 1 5 1 1 2 0 0 0 1 1 10\n0 45 90 135 180\n0\n100 80 40 15 5\n";
// A profile that differs around its axis (horizontal angles 0, 90, 180, 270, 360), and the same
// profile mirrored (horizontal angle h taking the candelas of 360 - h).
const char kUnevenProfile[] = "IESNA:LM-63-2002\n[TEST] uneven lamp\nTILT=NONE\n"
                              "1 1000 1 5 5 1 2 0 0 0 1 1 10\n0 45 90 135 180\n0 90 180 270 360\n"
                              "100 90 60 20 5\n100 40 10 4 5\n100 20 5 2 5\n100 70 30 10 5\n100 90 60 20 5\n";
const char kMirroredUnevenProfile[] = "IESNA:LM-63-2002\n[TEST] uneven lamp mirrored\nTILT=NONE\n"
                                      "1 1000 1 5 5 1 2 0 0 0 1 1 10\n0 45 90 135 180\n0 90 180 270 360\n"
                                      "100 90 60 20 5\n100 70 30 10 5\n100 20 5 2 5\n100 40 10 4 5\n"
                                      "100 90 60 20 5\n";

// A lamp 1.5 in front of a wall (z = 0, facing the camera on the z axis), under a placement.
std::vector<float> renderLamp(const RenderPath& path, const Affine& placement, const char* profile = kProfile)
{
    Scene s;
    s.open(path, 0.0f, 5.0f);
    if (::testing::Test::HasFatalFailure())
        return {};
    s.square(3.0f, 0.0f, true, s.diffuse(0.8f));
    vlm_light lamp = s.light(&vlmContextCreateIESLight, (placement * translate({0.0f, 0.0f, 1.5f})).floats());
    EXPECT_EQ(vlmIESLightSetRadiantPower3f(lamp, 40.0f, 40.0f, 40.0f), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmIESLightSetImageFromIESdata(lamp, profile, 32, 16), VLM_SUCCESS) << lastError(s.context);
    return s.render(32);
}

// A sky with the sun direction given in its frame, under a placement, over a floor.
std::vector<float> renderSky(const RenderPath& path, const Affine& placement, Vec3 sun)
{
    Scene s;
    s.open(path, 1.0f, 4.0f);
    if (::testing::Test::HasFatalFailure())
        return {};
    s.square(50.0f, -0.5f, false, s.diffuse(0.5f));
    vlm_light sky = s.light(&vlmContextCreateSkyLight, placement.floats());
    EXPECT_EQ(vlmSkyLightSetTurbidity(sky, 3.0f), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmSkyLightSetDirection(sky, sun.x, sun.y, sun.z), VLM_SUCCESS) << lastError(s.context);
    return s.render(32);
}

class ClientTransformedLightsTest : public ::testing::TestWithParam<RenderPath>
{
};

// Turned, turned about a slanted axis and moved, mirrored: against the curve built in place.
TEST_P(ClientTransformedLightsTest, CurveRendersAsItsTwin)
{
    const Case cases[] = {
        {"turn", turn({0, 0, 1}, 0.5f * PI_F)},
        {"slanted turn and shift", turn({1, 1, 0.5f}, 1.0f) * translate({0.3f, 0.1f, -0.2f})},
        {"mirror", scale(-1, 1, 1) * turn({0, 0, 1}, 0.6f)},
    };
    const std::vector<float> twin = renderCurve(GetParam(), identity());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> placed = renderCurve(GetParam(), c.placement);
        EXPECT_NEAR(imageMean(placed), imageMean(twin), 0.03 * imageMean(twin));
        EXPECT_LT(blockDifference(twin, placed, SIZE, SIZE), 0.1);
    }
}

// A lamp mirrored in a plane that holds its axis, with its axis mirrored (and turned back), and
// mirrored with a scale (which a point lamp does not take): against the lamp pointed at the wall;
// a lamp whose profile differs around its axis mirrored against the lamp of the mirrored profile.
TEST_P(ClientTransformedLightsTest, MirroredProfileLightRendersAsItsTwin)
{
    // The profile's nadir (-y) towards the wall.
    const Affine atWall = turn({1, 0, 0}, 0.5f * PI_F);
    const std::vector<float> twin = renderLamp(GetParam(), atWall);
    ASSERT_GT(imageMean(twin), 0.0);
    const Case cases[] = {
        {"mirror across the axis", scale(-1, 1, 1) * atWall},
        {"mirrored axis", scale(1, -1, 1) * turn({1, 0, 0}, -0.5f * PI_F)},
        {"mirror in the world", turn({1, 0, 0}, -0.5f * PI_F) * scale(1, 1, -1)},
        {"mirror with scale", scale(-2, 0.5f, 1) * atWall},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> placed = renderLamp(GetParam(), c.placement);
        EXPECT_NEAR(imageMean(placed), imageMean(twin), 0.03 * imageMean(twin));
        EXPECT_LT(blockDifference(twin, placed, SIZE, SIZE), 0.1);
    }

    // A profile that differs around the axis, mirrored in a plane through the axis, lights the
    // wall as the mirrored profile does (and the two profiles light it apart).
    const std::vector<float> uneven = renderLamp(GetParam(), scale(1, 1, -1) * atWall, kUnevenProfile);
    const std::vector<float> mirrored = renderLamp(GetParam(), atWall, kMirroredUnevenProfile);
    const std::vector<float> unmirrored = renderLamp(GetParam(), atWall, kUnevenProfile);
    EXPECT_GT(blockDifference(mirrored, unmirrored, SIZE, SIZE), 0.2);
    EXPECT_LT(blockDifference(mirrored, uneven, SIZE, SIZE), 0.1);
}

// A sky mirrored in upright planes, or turned and mirrored (the zenith stays up): against the sky
// with its sun direction placed.
TEST_P(ClientTransformedLightsTest, MirroredSkyRendersAsItsTwin)
{
    const Vec3 sun = {0.5f, 0.6f, 0.4f};
    const Case cases[] = {
        {"mirror in x", scale(-1, 1, 1)},
        {"turn and mirror", scale(1, 1, -1) * turn({0, 1, 0}, 0.7f)},
        {"mirror in a slanted upright plane", turn({0, 1, 0}, 0.3f) * (scale(-1, 1, 1) * turn({0, 1, 0}, -0.3f))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> twin = renderSky(GetParam(), identity(), vector(c.placement, sun));
        const std::vector<float> placed = renderSky(GetParam(), c.placement, sun);
        EXPECT_NEAR(imageMean(placed), imageMean(twin), 0.03 * imageMean(twin));
        EXPECT_LT(blockDifference(twin, placed, SIZE, SIZE), 0.1);
    }
}

// Furnace: a grey sphere of albedo 0.8 in a uniform environment of radiance 1 reflects 0.8 under
// any geometry scale of the environment, turned and mirrored or not; the background stays 1.
TEST_P(ClientTransformedLightsTest, ScaledEnvironmentKeepsTheFurnace)
{
    const Case cases[] = {
        {"unscaled", identity()},
        {"scale 2 0.5 1", scale(2, 0.5f, 1)},
        {"scale 5 0.3 1", scale(5, 0.3f, 1)},
        {"turned scale", scale(5, 0.3f, 1) * turn({1, 2, 0.5f}, 0.9f)},
        {"mirrored scale", scale(-3, 0.5f, 1) * turn({0, 1, 0}, 0.4f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene s;
        s.open(GetParam(), 0.0f, 4.0f);
        if (HasFatalFailure())
            return;
        s.sphere(s.diffuse(0.8f));
        s.environment(1.0f, c.placement.floats());
        const std::vector<float> pixels = s.render(128);
        double sphere = 0.0;
        int count = 0;
        for (unsigned y = SIZE / 2 - 8; y < SIZE / 2 + 8; ++y)
        {
            for (unsigned x = SIZE / 2 - 8; x < SIZE / 2 + 8; ++x)
            {
                const std::size_t p = (std::size_t(y) * SIZE + x) * 4;
                sphere += (double(pixels[p]) + pixels[p + 1] + pixels[p + 2]) / 3.0;
                ++count;
            }
        }
        EXPECT_NEAR(sphere / count, 0.8, 0.004);

        EXPECT_NEAR(pixels[0], 1.0f, 1e-3f);
        EXPECT_NEAR(pixels[(SIZE * SIZE - 1) * 4 + 1], 1.0f, 1e-3f);
    }
}

// Furnace under a strongly non-uniform placement: a uniform environment image large enough that
// its density is nearly even over the image's own sphere, stretched by a scale (5, 0.3, 1) or a
// strong shear (x += 4 y), spreads its density so thin about the squeezed axis that light sampling
// drops the samples there (below the default pdf threshold); the paths that find those directions
// by their own sampling must then take them with the full weight. The grey sphere (albedo 0.8,
// seen in all 16 x 16 pixels) reflects what it reflects under the identity within 0.1 %.
TEST_P(ClientTransformedLightsTest, StronglyPlacedEnvironmentKeepsTheFurnace)
{
    const Case cases[] = {
        {"identity", identity()},
        {"scale 5 0.3 1", scale(5, 0.3f, 1)},
        {"shear", fromRows(Vec3{1, 0, 0}, Vec3{4, 1, 0}, Vec3{0, 0, 1})},
    };
    double reference = 0.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene s;
        s.open(GetParam(), 0.0f, 1.6f, 16);
        if (HasFatalFailure())
            return;
        s.sphere(s.diffuse(0.8f));
        s.environment(1.0f, c.placement.floats(), 512, 256);
        const std::vector<float> pixels = s.renderInOne(1024);
        // Every pixel sees the sphere.
        for (std::size_t p = 0; p < pixels.size(); p += 4)
            ASSERT_LT(pixels[p + 1], 0.9f) << p / 4;
        const double mean = imageMean(pixels);
        if (reference == 0.0)
        {
            reference = mean;
            // The tessellated sphere with its interpolated normals reflects a little less than 0.8.
            EXPECT_NEAR(mean, 0.8, 0.0024);
        }
        else
            EXPECT_NEAR(mean, reference, 0.001 * reference);
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ClientTransformedLightsTest, ::testing::ValuesIn(kBothPaths),
                         [](const ::testing::TestParamInfo<RenderPath>& info) { return std::string(info.param.name); });
}  // namespace
