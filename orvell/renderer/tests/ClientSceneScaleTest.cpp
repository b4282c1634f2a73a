// Scenes far from unit size through the public interface on both render paths: one room built at
// unit size and again with every length scaled (the camera's place and its near and far planes,
// the shapes, the point light's place and its power by the square of the scale, so that what it
// gives a surface stays; an emissive card's radiance as it is) must render as the unit room.
// Pictures are compared by their means and by the means of 8 x 8-pixel blocks.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using clienttest::lastError;
using clienttest::RenderPath;
using clienttest::Vec3;

constexpr unsigned kSize = 32;
constexpr int kPasses = 64;

// What lights the room.
enum class Lighting
{
    PointLight,    // a point light above it
    EmissiveCard,  // a small emissive card facing down over the floor
    Environment,   // a uniform environment, which the walls and the box shade
};

const char* lightingName(Lighting l)
{
    switch (l)
    {
    case Lighting::PointLight: return "PointLight";
    case Lighting::EmissiveCard: return "EmissiveCard";
    case Lighting::Environment: return "Environment";
    }
    return "?";
}

struct Row
{
    Lighting lighting;
    float scale;
    const char* scaleName;
    // The largest block difference from the unit room, and the largest share the means may differ by.
    double blockTolerance;
    double meanTolerance;
};

std::string rowName(const Row& row) { return std::string(lightingName(row.lighting)) + "_x" + row.scaleName; }

// The room at the scale s, built in the context's scene; every object it made is deleted again
// when it goes.
class Room
{
public:
    Room(vlm_context context, Lighting lighting, float s) : m_context(context), m_s(s)
    {
        EXPECT_EQ(vlmContextCreateScene(context, &m_scene), VLM_SUCCESS);
        keep(m_scene);
        vlm_camera camera = nullptr;
        EXPECT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
        keep(camera);
        EXPECT_EQ(vlmCameraLookAt(camera, 0, 1.6f * s, 3.2f * s, 0, 0.4f * s, 0, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetNearPlane(camera, 0.05f * s), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmCameraSetFarPlane(camera, 50.0f * s), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmSceneSetCamera(m_scene, camera), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmContextSetScene(context, m_scene), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmContextCreateMaterialSystem(context, 0, &m_materials), VLM_SUCCESS);
        keep(m_materials);

        // A floor, a back wall and a box standing on the floor (its shadow and the corners
        // where it meets the floor are where offsets show).
        quad({-2.5f, 0, 2.5f}, {5, 0, 0}, {0, 0, -5}, diffuse(0.6f, 0.6f, 0.6f));
        quad({-2.5f, 0, -2.5f}, {5, 0, 0}, {0, 2, 0}, diffuse(0.5f, 0.45f, 0.4f));
        box({0.1f, 0, -0.6f}, 0.6f, diffuse(0.7f, 0.4f, 0.3f));
        if (lighting == Lighting::PointLight)
        {
            vlm_light light = nullptr;
            EXPECT_EQ(vlmContextCreatePointLight(context, &light), VLM_SUCCESS);
            keep(light);
            const float power = 20.0f * s * s;
            EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, power, power, power), VLM_SUCCESS);
            const clienttest::Affine at = clienttest::translate({0.9f * s, 1.8f * s, 0.8f * s});
            EXPECT_EQ(vlmLightSetTransform(light, 0, at.floats().data()), VLM_SUCCESS) << lastError(context);
            EXPECT_EQ(vlmSceneAttachLight(m_scene, light), VLM_SUCCESS) << lastError(context);
        }
        else if (lighting == Lighting::Environment)
        {
            const std::vector<float> texels(4 * 2 * 4, 0.8f);
            const vlm_image_desc desc = {4, 2, 1, 0, 0};
            vlm_image image = nullptr;
            EXPECT_EQ(vlmContextCreateImage(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &image),
                      VLM_SUCCESS)
                << lastError(context);
            keep(image);
            vlm_light light = nullptr;
            EXPECT_EQ(vlmContextCreateEnvironmentLight(context, &light), VLM_SUCCESS);
            keep(light);
            EXPECT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS) << lastError(context);
            EXPECT_EQ(vlmSceneAttachLight(m_scene, light), VLM_SUCCESS) << lastError(context);
        }
        else
        {
            vlm_material_node emissive = nullptr;
            EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
            keep(emissive);
            EXPECT_EQ(vlmMaterialNodeSetInputF(emissive, "color", 6, 6, 6, 1), VLM_SUCCESS);
            // Facing down, over the floor in front of the box.
            quad({-0.9f, 1.2f, 0.2f}, {0.5f, 0, 0}, {0, 0, 0.5f}, emissive);
        }
    }

    ~Room()
    {
        EXPECT_EQ(vlmContextSetScene(m_context, nullptr), VLM_SUCCESS) << lastError(m_context);
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
            EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS) << lastError(m_context);
    }

    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

private:
    void keep(void* object) { m_objects.push_back(object); }

    vlm_material_node diffuse(float r, float g, float b)
    {
        vlm_material_node n = nullptr;
        EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_DIFFUSE, &n), VLM_SUCCESS);
        keep(n);
        EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", r, g, b, 1.0f), VLM_SUCCESS);
        return n;
    }

    // A mesh of the faces (corner lists of the unit room; four corners a quad) scaled by s.
    void mesh(const std::vector<Vec3>& corners, const std::vector<vlm_int>& counts, vlm_material_node material)
    {
        std::vector<float> vertices;
        for (const Vec3& c : corners)
            vertices.insert(vertices.end(), {c.x * m_s, c.y * m_s, c.z * m_s});
        std::vector<vlm_int> indices(corners.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = vlm_int(i);
        vlm_shape shape = nullptr;
        EXPECT_EQ(vlmContextCreateMesh(m_context, vertices.data(), corners.size(), 12, nullptr, 0, 0, nullptr, 0, 0,
                                       indices.data(), 4, nullptr, 0, nullptr, 0, counts.data(), counts.size(),
                                       &shape),
                  VLM_SUCCESS)
            << lastError(m_context);
        keep(shape);
        EXPECT_EQ(vlmShapeSetMaterial(shape, material), VLM_SUCCESS) << lastError(m_context);
        EXPECT_EQ(vlmSceneAttachShape(m_scene, shape), VLM_SUCCESS) << lastError(m_context);
    }

    // The quad with the corner c and the edges u and v, facing along u x v.
    void quad(Vec3 c, Vec3 u, Vec3 v, vlm_material_node material)
    {
        mesh({c, c + u, c + u + v, c + v}, {4}, material);
    }

    // An axis-aligned box of side a whose bottom face has the corner c (least x and z) on the floor.
    void box(Vec3 c, float a, vlm_material_node material)
    {
        std::vector<Vec3> corners;
        const auto face = [&](Vec3 o, Vec3 u, Vec3 v) { corners.insert(corners.end(), {o, o + u, o + u + v, o + v}); };
        const Vec3 x = {a, 0, 0}, y = {0, a, 0}, z = {0, 0, a};
        face(c + y, z, x);          // top
        face(c + z, x, y);          // front
        face(c, y, x);              // back
        face(c, z, y);              // left
        face(c + x, y, z);          // right
        mesh(corners, {4, 4, 4, 4, 4}, material);
    }

    vlm_context m_context;
    float m_s;
    vlm_scene m_scene = nullptr;
    vlm_material_system m_materials = nullptr;
    std::vector<void*> m_objects;
};

// Seen from 3.2 units at unit size, 1e-3 puts the room within 4 thousandths of the origin, 1e2 is
// the size of a building modelled in centimetres, 1e4 one whose float spacing (1e-3 near its walls)
// is ten times the unit room's ray offset.
// Both rooms draw the same random numbers, so what is left between them is rounding: the
// tolerances are far below the noise of the pictures.
const Row kRows[] = {
    {Lighting::PointLight, 1e-3f, "1e-3", 0.03, 0.01},   {Lighting::PointLight, 1e2f, "1e2", 0.03, 0.01},
    {Lighting::PointLight, 1e4f, "1e4", 0.03, 0.01},     {Lighting::EmissiveCard, 1e-3f, "1e-3", 0.03, 0.01},
    {Lighting::EmissiveCard, 1e2f, "1e2", 0.03, 0.01},   {Lighting::EmissiveCard, 1e4f, "1e4", 0.03, 0.01},
    {Lighting::Environment, 1e-3f, "1e-3", 0.03, 0.01},  {Lighting::Environment, 1e4f, "1e4", 0.03, 0.01},
};

using clienttest::PathContext;

// The unit room's picture per path and lighting is the reference of every scale.
class ClientSceneScaleTest
    : public clienttest::ReferenceTableTest<std::tuple<Row, RenderPath>, std::pair<vlm_context, Lighting>,
                                            std::vector<float>, kSize, kSize>
{
protected:
    // Direct light and one bounce.
    static PathContext* contextFor(const RenderPath& path) { return contextWithDepth(path, 2); }

    static std::vector<float> render(PathContext& p, Lighting lighting, float s)
    {
        Room room(p.context, lighting, s);
        return clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, kPasses);
    }

    static const std::vector<float>& unitRoom(PathContext& p, Lighting lighting)
    {
        const auto key = std::make_pair(p.context, lighting);
        auto it = references().find(key);
        if (it == references().end())
            it = references().emplace(key, render(p, lighting, 1.0f)).first;
        return it->second;
    }
};

TEST_P(ClientSceneScaleTest, RendersAsTheUnitRoom)
{
    const Row& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    const std::vector<float>& unit = unitRoom(*p, row.lighting);
    const double unitMean = clienttest::imageMean(unit);
    ASSERT_GT(unitMean, 0.0) << "the unit room is black";
    const std::vector<float> scaled = render(*p, row.lighting, row.scale);
    const double scaledMean = clienttest::imageMean(scaled);
    const double difference = clienttest::blockDifference(unit, scaled, kSize, kSize);
    RecordProperty("blockDifference", std::to_string(difference));
    RecordProperty("meanRatio", std::to_string(scaledMean / unitMean));
    EXPECT_LT(difference, row.blockTolerance) << rowName(row) << " on the " << path.name << " path: unit mean "
                                              << unitMean << ", scaled mean " << scaledMean;
    EXPECT_NEAR(scaledMean / unitMean, 1.0, row.meanTolerance) << rowName(row) << " on the " << path.name << " path";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientSceneScaleTest, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(clienttest::kBothPaths)),
    [](const ::testing::TestParamInfo<std::tuple<Row, RenderPath>>& info) {
        std::string name = rowName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
        for (char& c : name)
            if (c == '-')
                c = 'm';
        return name;
    });
}  // namespace
