// Shapes through the public interface on both render paths: an instance of an instance, hidden
// shapes, each visibility flag, a shape spinning about its own axis after a static turn, a
// growing shape and a camera moving with the scene. Each case is compared per 8 x 8 block with
// its twin (the same picture built another way), its static picture or the other path.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using clienttest::blockDifference;
using clienttest::lastError;

constexpr unsigned kSize = 48;
constexpr int kPasses = 64;
constexpr float kPi = 3.14159265f;

// A row-major placement (translation in the last row): scale s, then a turn by angle about the x
// axis, then the move to t.
std::vector<float> placement(const float s[3], float angle, const float t[3])
{
    const float c = std::cos(angle), n = std::sin(angle);
    return {s[0], 0, 0, 0, 0, s[1] * c, s[1] * n, 0, 0, -s[2] * n, s[2] * c, 0, t[0], t[1], t[2], 1};
}

// A scene on one render path: a diffuse floor, a mirror and a glossy wall behind it, a
// transparent, a refracting and a glossy refracting window in front, a small emissive lamp and a
// point light, seen from above at an angle; every test adds its shapes to it. All scenes hold the
// same kinds of material, so that the compute device builds one set of kernels for all of them.
class Stage
{
public:
    explicit Stage(vlm_uint creationFlags)
    {
        build(creationFlags);
    }
    ~Stage()
    {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        {
            EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS);
        }
        if (m_context != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(m_context), VLM_SUCCESS);
        }
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool ready() const { return m_ready; }
    vlm_context context() const { return m_context; }

    // A rectangle of four corners (counter-clockwise seen from its front) with the normal n,
    // wearing material, attached unless said otherwise.
    vlm_shape addQuad(const std::vector<float>& corners, const float n[3], vlm_material_node material,
                      bool attach = true)
    {
        const float normals[] = {n[0], n[1], n[2]};
        const vlm_int indices[] = {0, 1, 2, 3};
        const vlm_int normalIndices[] = {0, 0, 0, 0};
        const vlm_int faces[] = {4};
        vlm_shape quad = nullptr;
        EXPECT_EQ(vlmContextCreateMesh(m_context, corners.data(), 4, 12, normals, 1, 12, nullptr, 0, 0, indices, 4,
                                       normalIndices, 4, nullptr, 0, faces, 1, &quad),
                  VLM_SUCCESS)
            << lastError(m_context);
        keep(quad);
        EXPECT_EQ(vlmShapeSetMaterial(quad, material), VLM_SUCCESS) << lastError(m_context);
        if (attach)
            attachShape(quad);
        return quad;
    }

    // A horizontal square of side 1 facing up, centred on the origin, diffuse.
    vlm_shape addTile(bool attach = true)
    {
        const float up[] = {0, 1, 0};
        return addQuad({-0.5f, 0, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0, -0.5f, -0.5f, 0, -0.5f}, up, m_diffuse, attach);
    }

    // A sphere of radius 1 about the origin (latitude-longitude faces, normals given), diffuse.
    vlm_shape addSphere()
    {
        constexpr int kRings = 12, kSegments = 24;
        std::vector<float> points;
        for (int r = 0; r <= kRings; ++r)
        {
            const float theta = kPi * float(r) / float(kRings);
            for (int s = 0; s < kSegments; ++s)
            {
                const float phi = 2.0f * kPi * float(s) / float(kSegments);
                points.insert(points.end(), {std::sin(theta) * std::cos(phi), std::cos(theta),
                                             std::sin(theta) * std::sin(phi)});
            }
        }
        std::vector<vlm_int> indices, faces;
        for (int r = 0; r < kRings; ++r)
        {
            for (int s = 0; s < kSegments; ++s)
            {
                const vlm_int a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
                indices.insert(indices.end(), {a, b, b + kSegments, a + kSegments});
                faces.push_back(4);
            }
        }
        vlm_shape sphere = nullptr;
        EXPECT_EQ(vlmContextCreateMesh(m_context, points.data(), points.size() / 3, 12, points.data(),
                                       points.size() / 3, 12, nullptr, 0, 0, indices.data(), 4, indices.data(), 4,
                                       nullptr, 0, faces.data(), faces.size(), &sphere),
                  VLM_SUCCESS)
            << lastError(m_context);
        keep(sphere);
        EXPECT_EQ(vlmShapeSetMaterial(sphere, m_diffuse), VLM_SUCCESS) << lastError(m_context);
        attachShape(sphere);
        return sphere;
    }

    vlm_shape addInstance(vlm_shape base)
    {
        vlm_shape instance = nullptr;
        EXPECT_EQ(vlmContextCreateInstance(m_context, base, &instance), VLM_SUCCESS) << lastError(m_context);
        keep(instance);
        attachShape(instance);
        return instance;
    }

    void place(vlm_shape shape, const float s[3], float angle, const float t[3])
    {
        const std::vector<float> m = placement(s, angle, t);
        EXPECT_EQ(vlmShapeSetTransform(shape, 0, m.data()), VLM_SUCCESS) << lastError(m_context);
    }

    void setExposure(float exposure) { EXPECT_EQ(vlmCameraSetExposure(m_camera, exposure), VLM_SUCCESS); }

    // The camera and every attached shape take the same linear motion v; the point light, which
    // takes no motion, goes dark, so that the lamp alone lights the scene.
    void moveEverything(const float v[3])
    {
        EXPECT_EQ(vlmCameraSetLinearMotion(m_camera, v[0], v[1], v[2]), VLM_SUCCESS) << lastError(m_context);
        for (vlm_shape shape : m_attached)
        {
            EXPECT_EQ(vlmShapeSetLinearMotion(shape, v[0], v[1], v[2]), VLM_SUCCESS) << lastError(m_context);
        }
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(m_light, 0, 0, 0), VLM_SUCCESS) << lastError(m_context);
    }

    std::vector<float> render()
    {
        EXPECT_EQ(vlmFrameBufferClear(m_colour), VLM_SUCCESS);
        return clienttest::renderResolved(m_context, m_colour, m_resolved, kSize, kSize, kPasses);
    }

    vlm_shape m_floor = nullptr;
    vlm_shape m_lamp = nullptr;

private:
    void keep(void* object) { m_objects.push_back(object); }
    void attachShape(vlm_shape shape)
    {
        EXPECT_EQ(vlmSceneAttachShape(m_scene, shape), VLM_SUCCESS) << lastError(m_context);
        m_attached.push_back(shape);
    }

    void build(vlm_uint creationFlags)
    {
        ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&m_context, &m_scene, &m_camera, 5, 9, creationFlags));
        keep(m_scene);
        keep(m_camera);
        ASSERT_EQ(vlmContextCreateMaterialSystem(m_context, 0, &m_materials), VLM_SUCCESS);
        keep(m_materials);
        const auto node = [this](vlm_uint type) {
            vlm_material_node n = nullptr;
            EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, type, &n), VLM_SUCCESS) << lastError(m_context);
            keep(n);
            return n;
        };
        m_diffuse = node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(m_diffuse, VLM_MATERIAL_INPUT_COLOR, 0.7f, 0.7f, 0.7f, 1), VLM_SUCCESS);
        vlm_material_node mirror = node(VLM_MATERIAL_NODE_REFLECTION);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(mirror, VLM_MATERIAL_INPUT_COLOR, 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
        vlm_material_node glossy = node(VLM_MATERIAL_NODE_MICROFACET);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(glossy, VLM_MATERIAL_INPUT_COLOR, 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(glossy, VLM_MATERIAL_INPUT_ROUGHNESS, 0.3f, 0, 0, 0), VLM_SUCCESS);
        vlm_material_node clear = node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(clear, VLM_MATERIAL_INPUT_COLOR, 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
        vlm_material_node glass = node(VLM_MATERIAL_NODE_REFRACTION);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(glass, VLM_MATERIAL_INPUT_COLOR, 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(glass, VLM_MATERIAL_INPUT_IOR, 1.0f, 0, 0, 0), VLM_SUCCESS);
        vlm_material_node frosted = node(VLM_MATERIAL_NODE_MICROFACET_REFRACTION);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(frosted, VLM_MATERIAL_INPUT_COLOR, 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(frosted, VLM_MATERIAL_INPUT_IOR, 1.2f, 0, 0, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputFByKey(frosted, VLM_MATERIAL_INPUT_ROUGHNESS, 0.3f, 0, 0, 0), VLM_SUCCESS);
        vlm_material_node glow = node(VLM_MATERIAL_NODE_EMISSIVE);
        EXPECT_EQ(vlmMaterialNodeSetInputF(glow, "color", 6, 6, 6, 1), VLM_SUCCESS);

        const float up[] = {0, 1, 0}, front[] = {0, 0, 1};
        m_floor = addQuad({-5, 0, 5, 5, 0, 5, 5, 0, -5, -5, 0, -5}, up, m_diffuse);
        addQuad({-4, 0, -2, 0, 0, -2, 0, 2.5f, -2, -4, 2.5f, -2}, front, mirror);
        addQuad({0, 0, -2, 4, 0, -2, 4, 2.5f, -2, 0, 2.5f, -2}, front, glossy);
        addQuad({-2.4f, 0, 2, -0.8f, 0, 2, -0.8f, 1.1f, 2, -2.4f, 1.1f, 2}, front, clear);
        addQuad({-0.8f, 0, 2, 0.8f, 0, 2, 0.8f, 1.1f, 2, -0.8f, 1.1f, 2}, front, glass);
        addQuad({0.8f, 0, 2, 2.4f, 0, 2, 2.4f, 1.1f, 2, 0.8f, 1.1f, 2}, front, frosted);
        m_lamp = addQuad({1.2f, 1.4f, -1.9f, 2.0f, 1.4f, -1.9f, 2.0f, 2.0f, -1.9f, 1.2f, 2.0f, -1.9f}, front, glow);

        ASSERT_EQ(vlmContextCreatePointLight(m_context, &m_light), VLM_SUCCESS);
        keep(m_light);
        const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 4, 0.5f, 1};
        EXPECT_EQ(vlmLightSetTransform(m_light, 0, at), VLM_SUCCESS) << lastError(m_context);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(m_light, 25, 25, 25), VLM_SUCCESS) << lastError(m_context);
        EXPECT_EQ(vlmSceneAttachLight(m_scene, m_light), VLM_SUCCESS) << lastError(m_context);

        ASSERT_NO_FATAL_FAILURE(clienttest::addColourTargets(m_context, kSize, kSize, &m_colour, &m_resolved));
        keep(m_colour);
        keep(m_resolved);
        m_ready = true;
    }

    vlm_context m_context = nullptr;
    vlm_scene m_scene = nullptr;
    vlm_camera m_camera = nullptr;
    vlm_material_system m_materials = nullptr;
    vlm_material_node m_diffuse = nullptr;
    vlm_light m_light = nullptr;
    std::vector<vlm_shape> m_attached;
    vlm_framebuffer m_colour = nullptr;
    vlm_framebuffer m_resolved = nullptr;
    std::vector<void*> m_objects;
    bool m_ready = false;
};

// Two renders of one scene agree per block within noise.
constexpr double kSame = 0.06;
// A change a test looks for is larger than that.
constexpr double kChanged = 2 * kSame;

const float kUnit[3] = {1, 1, 1};
const float kHalf[3] = {0.5f, 0.5f, 0.5f};
const float kAbove[3] = {0, 0.8f, 0};
const float kAside[3] = {-1.3f, 0.6f, 0.3f};
const float kBelow[3] = {0, -3, 0};

class ClientShapeTest : public ::testing::TestWithParam<clienttest::RenderPath>
{
};

// An instance of an instance places the geometry of the instance's base with its own transform
// alone: it renders as an instance of the base with that transform.
TEST_P(ClientShapeTest, InstanceOfAnInstanceRendersAsAnInstanceOfTheBase)
{
    const auto render = [this](bool nested) {
        Stage stage(GetParam().creationFlags);
        if (!stage.ready())
            return std::vector<float>();
        vlm_shape tile = stage.addTile();
        stage.place(tile, kUnit, 0, kAside);
        vlm_shape inner = stage.addInstance(tile);
        const float innerAt[3] = {1.2f, 0.4f, 0.6f};
        stage.place(inner, kUnit, 0, innerAt);
        vlm_shape outer = stage.addInstance(nested ? inner : tile);
        stage.place(outer, kHalf, 0.4f, kAbove);
        return stage.render();
    };
    const std::vector<float> nested = render(true);
    const std::vector<float> twin = render(false);
    EXPECT_LT(blockDifference(twin, nested, kSize, kSize), kSame);
}

// A hidden shape (every visibility flag cleared) is neither seen nor casts a shadow: the picture is
// that of its twin scene without it. A hidden instance hides its placement alone, a hidden base
// under a visible instance itself alone.
TEST_P(ClientShapeTest, HiddenShapesAreNeitherSeenNorCastShadows)
{
    struct Case
    {
        const char* name;
        std::function<void(Stage&)> hidden;
        std::function<void(Stage&)> twin;
    };
    const Case cases[] = {
        {"mesh",
         [](Stage& s) {
             vlm_shape tile = s.addTile();
             s.place(tile, kUnit, 0, kAbove);
             EXPECT_EQ(vlmShapeSetVisibility(tile, 0), VLM_SUCCESS);
         },
         [](Stage&) {}},
        {"instance",
         [](Stage& s) {
             vlm_shape tile = s.addTile();
             s.place(tile, kUnit, 0, kBelow);
             vlm_shape instance = s.addInstance(tile);
             s.place(instance, kUnit, 0, kAbove);
             EXPECT_EQ(vlmShapeSetVisibility(instance, 0), VLM_SUCCESS);
         },
         [](Stage& s) {
             vlm_shape tile = s.addTile();
             s.place(tile, kUnit, 0, kBelow);
         }},
        {"base under a visible instance",
         [](Stage& s) {
             vlm_shape tile = s.addTile();
             s.place(tile, kUnit, 0, kAbove);
             EXPECT_EQ(vlmShapeSetVisibility(tile, 0), VLM_SUCCESS);
             vlm_shape instance = s.addInstance(tile);
             s.place(instance, kUnit, 0, kAside);
         },
         [](Stage& s) {
             vlm_shape tile = s.addTile();
             s.place(tile, kUnit, 0, kAside);
         }},
    };
    for (const Case& c : cases)
    {
        const auto render = [this](const std::function<void(Stage&)>& add) {
            Stage stage(GetParam().creationFlags);
            if (!stage.ready())
                return std::vector<float>();
            add(stage);
            return stage.render();
        };
        const std::vector<float> twin = render(c.twin);
        EXPECT_LT(blockDifference(twin, render(c.hidden), kSize, kSize), kSame) << c.name;
    }
}

// A sphere spinning about its own centre, after a static turn, looks static; so does an ellipsoid
// symmetric about the axis it spins about (its long axis turned onto it).
TEST_P(ClientShapeTest, SpinAboutItsOwnSymmetryAxisLooksStatic)
{
    struct Case
    {
        const char* name;
        float scale[3];
    };
    const Case cases[] = {{"sphere", {0.6f, 0.6f, 0.6f}}, {"ellipsoid", {0.4f, 0.4f, 0.8f}}};
    for (const Case& c : cases)
    {
        const auto render = [this, &c](float spin) {
            Stage stage(GetParam().creationFlags);
            if (!stage.ready())
                return std::vector<float>();
            vlm_shape sphere = stage.addSphere();
            // The turn by a right angle about x lays the local z axis onto the world's y axis.
            const float at[3] = {-0.5f, 0.9f, 0.3f};
            stage.place(sphere, c.scale, 0.5f * kPi, at);
            EXPECT_EQ(vlmShapeSetAngularMotion(sphere, 0, 1, 0, spin), VLM_SUCCESS);
            stage.setExposure(1.0f);
            return stage.render();
        };
        const std::vector<float> still = render(0.0f);
        EXPECT_LT(blockDifference(still, render(1.5f), kSize, kSize), kSame) << c.name;
    }
}

// A camera moving with the whole scene (the same linear motion for the camera and every shape, the
// lamp among them) sees it still: each ray meets the scene at the moment its camera was taken at,
// so the picture is that of the scene and the camera at rest; the sphere is not smeared.
TEST_P(ClientShapeTest, ACameraMovingWithTheSceneSeesItStill)
{
    const auto render = [this](bool moving) {
        Stage stage(GetParam().creationFlags);
        if (!stage.ready())
            return std::vector<float>();
        vlm_shape sphere = stage.addSphere();
        const float at[3] = {-0.5f, 0.9f, 0.3f};
        stage.place(sphere, kHalf, 0.0f, at);
        const float v[3] = {1.2f, 0.0f, 0.4f};
        const float still[3] = {0.0f, 0.0f, 0.0f};
        stage.moveEverything(moving ? v : still);
        stage.setExposure(1.0f);
        return stage.render();
    };
    const std::vector<float> still = render(false);
    EXPECT_LT(blockDifference(still, render(true), kSize, kSize), kSame);
}

INSTANTIATE_TEST_SUITE_P(Paths, ClientShapeTest, ::testing::ValuesIn(clienttest::kBothPaths),
                         [](const ::testing::TestParamInfo<clienttest::RenderPath>& info) {
                             return std::string(info.param.name);
                         });

// A growing shape (scale motion over an open shutter) renders alike on both paths, and unlike the
// shape at rest.
TEST(ClientShapePathsTest, ScaleMotionGrowsTheShapeOnBothPaths)
{
    std::vector<float> pictures[2][2];
    for (int path = 0; path < 2; ++path)
    {
        for (int grows = 0; grows < 2; ++grows)
        {
            Stage stage(clienttest::kBothPaths[path].creationFlags);
            if (!stage.ready())
                return;
            vlm_shape sphere = stage.addSphere();
            const float at[3] = {-0.5f, 0.9f, 0.3f};
            stage.place(sphere, kHalf, 0.0f, at);
            if (grows != 0)
            {
                EXPECT_EQ(vlmShapeSetScaleMotion(sphere, 1.0f, 0.5f, 1.0f), VLM_SUCCESS);
            }
            stage.setExposure(1.0f);
            pictures[path][grows] = stage.render();
        }
    }
    for (int path = 0; path < 2; ++path)
    {
        EXPECT_GT(blockDifference(pictures[path][0], pictures[path][1], kSize, kSize), kChanged)
            << clienttest::kBothPaths[path].name;
    }
    EXPECT_LT(blockDifference(pictures[1][1], pictures[0][1], kSize, kSize), kSame);
}

// Each visibility flag hides a shape from its kind of ray alone: the floor from the rays through
// the windows and from the mirrors, the tile from the camera or the shadow rays, the lamp from the
// diffuse surfaces it lights and as a light seen. The picture with the flag cleared differs from
// the one with every flag set, and the two paths agree on it.
TEST(ClientShapePathsTest, EachVisibilityFlagHidesTheShapeFromItsKindOfRay)
{
    enum Subject
    {
        kFloor,
        kTile,
        kLamp,
    };
    struct Row
    {
        const char* name;
        vlm_uint flag;
        Subject subject;
    };
    const Row rows[] = {
        {"primary", VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG, kTile},
        {"shadow", VLM_SHAPE_VISIBILITY_SHADOW, kTile},
        {"reflection", VLM_SHAPE_VISIBILITY_REFLECTION, kFloor},
        {"refraction", VLM_SHAPE_VISIBILITY_REFRACTION, kFloor},
        {"transparent", VLM_SHAPE_VISIBILITY_TRANSPARENT, kFloor},
        {"diffuse", VLM_SHAPE_VISIBILITY_DIFFUSE, kLamp},
        {"glossy reflection", VLM_SHAPE_VISIBILITY_GLOSSY_REFLECTION, kFloor},
        {"glossy refraction", VLM_SHAPE_VISIBILITY_GLOSSY_REFRACTION, kFloor},
        {"light", VLM_SHAPE_VISIBILITY_LIGHT, kLamp},
    };
    const auto render = [](int path, const Row* row) {
        Stage stage(clienttest::kBothPaths[path].creationFlags);
        if (!stage.ready())
            return std::vector<float>();
        vlm_shape tile = stage.addTile();
        stage.place(tile, kUnit, 0, kAbove);
        if (row != nullptr)
        {
            const vlm_shape subject = row->subject == kFloor ? stage.m_floor : row->subject == kTile ? tile : stage.m_lamp;
            EXPECT_EQ(vlmShapeSetVisibilityFlag(subject, row->flag, 0), VLM_SUCCESS) << lastError(stage.context());
        }
        return stage.render();
    };
    const std::vector<float> seen[2] = {render(0, nullptr), render(1, nullptr)};
    EXPECT_LT(blockDifference(seen[1], seen[0], kSize, kSize), kSame) << "every flag set";
    for (const Row& row : rows)
    {
        const std::vector<float> hidden[2] = {render(0, &row), render(1, &row)};
        for (int path = 0; path < 2; ++path)
        {
            EXPECT_GT(blockDifference(seen[path], hidden[path], kSize, kSize), kChanged)
                << row.name << " on " << clienttest::kBothPaths[path].name;
        }
        EXPECT_LT(blockDifference(hidden[1], hidden[0], kSize, kSize), kSame) << row.name;
    }
}
}  // namespace
