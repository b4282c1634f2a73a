#pragma once
// Scenes of the client tests that compare two pictures: geometry made in the test (spheres and
// quads, transformed), and a stage that builds one side of a comparison in a shared context.
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace clienttest
{
constexpr float kStagePi = 3.14159265f;

// ---------------------------------------------------------------------------------------------
// Geometry.

struct Geometry
{
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<float> uvs;
    std::vector<vlm_int> indices;
    std::vector<vlm_int> faceSizes;  // empty: all triangles

    Geometry withoutNormals() const
    {
        Geometry g = *this;
        g.normals.clear();
        return g;
    }

    Geometry transformed(const Affine& m) const
    {
        Geometry g = *this;
        for (Vec3& p : g.positions)
            p = point(m, p);
        for (Vec3& n : g.normals)
            n = clienttest::normal(m, n);
        // A mirror turns the faces inside out; the data of the mirror image face out again (each
        // face's corners in the other order from its first one).
        if (determinant(m) < 0.0f)
        {
            const std::vector<vlm_int> sizes =
                faceSizes.empty() ? std::vector<vlm_int>(indices.size() / 3, 3) : faceSizes;
            std::size_t first = 0;
            for (const vlm_int size : sizes)
            {
                if (first + std::size_t(size) > g.indices.size())
                    break;
                std::reverse(g.indices.begin() + std::ptrdiff_t(first) + 1,
                             g.indices.begin() + std::ptrdiff_t(first + std::size_t(size)));
                first += std::size_t(size);
            }
        }
        return g;
    }
};

// A sphere of radius 1 about the origin, its poles on the y axis: u runs round the y axis, v from
// the top pole to the bottom one; the normals are the positions. 'quads': the faces between the
// polar rings are quads (trapezoids), the polar ones triangles.
inline Geometry uvSphere(int segments, int rings, bool quads = false)
{
    Geometry g;
    for (int i = 0; i <= rings; ++i)
    {
        const float theta = kStagePi * float(i) / float(rings);
        for (int j = 0; j <= segments; ++j)
        {
            const float phi = 2.0f * kStagePi * float(j) / float(segments);
            const Vec3 p = {std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)};
            g.positions.push_back(p);
            g.normals.push_back(p);
            g.uvs.push_back(float(j) / float(segments));
            g.uvs.push_back(float(i) / float(rings));
        }
    }
    const int row = segments + 1;
    for (int i = 0; i < rings; ++i)
    {
        for (int j = 0; j < segments; ++j)
        {
            const int a = i * row + j, b = a + 1, c = a + row, d = c + 1;
            // Counter-clockwise seen from outside.
            if (quads && i != 0 && i != rings - 1)
            {
                g.indices.insert(g.indices.end(), {a, c, d, b});
                g.faceSizes.push_back(4);
                continue;
            }
            if (i != 0)
                g.indices.insert(g.indices.end(), {a, c, b});
            if (quads && i != 0)
                g.faceSizes.push_back(3);
            if (i != rings - 1)
                g.indices.insert(g.indices.end(), {b, c, d});
            if (quads && i != rings - 1)
                g.faceSizes.push_back(3);
        }
    }
    return g;
}

inline Geometry quad(Vec3 corner, Vec3 edgeU, Vec3 edgeV)
{
    Geometry g;
    const Vec3 n = normalize(cross(edgeU, edgeV));
    g.positions = {corner, corner + edgeU, corner + edgeU + edgeV, corner + edgeV};
    g.normals = {n, n, n, n};
    g.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    g.indices = {0, 1, 2, 0, 2, 3};
    return g;
}

// ---------------------------------------------------------------------------------------------
// A scene of one side of a comparison in a shared context, and every object it made; all deleted
// again when it goes. The camera looks down at the origin from (0, 1.6, 3.2) with the given
// exposure (the shutter of moving bodies).

class Stage
{
public:
    explicit Stage(vlm_context context, float exposure = 1.0f) : m_context(context)
    {
        EXPECT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
        keep(scene);
        EXPECT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
        keep(camera);
        EXPECT_EQ(vlmCameraLookAt(camera, 0, 1.6f, 3.2f, 0, 0.45f, 0, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetExposure(camera, exposure), VLM_SUCCESS) << clienttest::lastError(context);
        EXPECT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS) << clienttest::lastError(context);
        EXPECT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS) << clienttest::lastError(context);
        EXPECT_EQ(vlmContextCreateMaterialSystem(context, 0, &m_materials), VLM_SUCCESS);
        keep(m_materials);
    }

    ~Stage()
    {
        EXPECT_EQ(vlmContextSetScene(m_context, nullptr), VLM_SUCCESS) << clienttest::lastError(m_context);
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
            EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS) << clienttest::lastError(m_context);
    }

    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    template <class T>
    T keep(T object)
    {
        m_objects.push_back(object);
        return object;
    }

    vlm_context context() const { return m_context; }

    // Deletes an object the stage made; the stage forgets it.
    void deleteObject(void* object)
    {
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS) << clienttest::lastError(m_context);
        m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
    }

    // A node of the type with the given inputs of one value each (set in all four components).
    vlm_material_node node(vlm_uint type, std::initializer_list<std::pair<const char*, float>> inputs = {})
    {
        vlm_material_node n = nullptr;
        EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, type, &n), VLM_SUCCESS) << type;
        for (const auto& input : inputs)
            EXPECT_EQ(vlmMaterialNodeSetInputF(n, input.first, input.second, input.second, input.second, input.second),
                      VLM_SUCCESS)
                << input.first << ": " << clienttest::lastError(m_context);
        return keep(n);
    }

    vlm_material_node diffuse(float r, float g, float b)
    {
        vlm_material_node n = node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", r, g, b, 1.0f), VLM_SUCCESS);
        return n;
    }

    vlm_material_node emissive(float r, float g, float b)
    {
        vlm_material_node n = node(VLM_MATERIAL_NODE_EMISSIVE);
        EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", r, g, b, 1.0f), VLM_SUCCESS);
        return n;
    }

    // An image of w x h texels of four floats, colourAt(u, v) at the texel centres (u along the
    // rows, v down the image from its first row), alpha 1.
    template <class F>
    vlm_image image(unsigned w, unsigned h, F colourAt)
    {
        std::vector<float> texels;
        for (unsigned j = 0; j < h; ++j)
        {
            for (unsigned i = 0; i < w; ++i)
            {
                const Vec3 c = colourAt((float(i) + 0.5f) / float(w), (float(j) + 0.5f) / float(h));
                texels.insert(texels.end(), {c.x, c.y, c.z, 1.0f});
            }
        }
        const vlm_image_desc desc = {w, h, 1, 0, 0};
        vlm_image created = nullptr;
        EXPECT_EQ(vlmContextCreateImage(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &created),
                  VLM_SUCCESS)
            << clienttest::lastError(m_context);
        return keep(created);
    }

    // A mesh of the geometry (not attached).
    vlm_shape mesh(const Geometry& g, vlm_material_node material)
    {
        const std::vector<vlm_int> faces =
            g.faceSizes.empty() ? std::vector<vlm_int>(g.indices.size() / 3, 3) : g.faceSizes;
        const bool normals = !g.normals.empty();
        vlm_shape shape = nullptr;
        EXPECT_EQ(vlmContextCreateMesh(m_context, &g.positions[0].x, g.positions.size(), 12,
                                       normals ? &g.normals[0].x : nullptr, g.normals.size(), 12, g.uvs.data(),
                                       g.uvs.size() / 2, 8, g.indices.data(), 4, normals ? g.indices.data() : nullptr,
                                       4, g.indices.data(), 4, faces.data(), faces.size(), &shape),
                  VLM_SUCCESS)
            << clienttest::lastError(m_context);
        keep(shape);
        if (material != nullptr)
        {
            EXPECT_EQ(vlmShapeSetMaterial(shape, material), VLM_SUCCESS) << clienttest::lastError(m_context);
        }
        return shape;
    }

    vlm_shape attachShape(vlm_shape shape)
    {
        EXPECT_EQ(vlmSceneAttachShape(scene, shape), VLM_SUCCESS) << clienttest::lastError(m_context);
        return shape;
    }

    vlm_light attachLight(vlm_light light, const Affine* transform = nullptr)
    {
        keep(light);
        if (transform != nullptr)
        {
            EXPECT_EQ(vlmLightSetTransform(light, 0, transform->floats().data()), VLM_SUCCESS) << clienttest::lastError(m_context);
        }
        EXPECT_EQ(vlmSceneAttachLight(scene, light), VLM_SUCCESS) << clienttest::lastError(m_context);
        return light;
    }

    void setTransform(vlm_shape shape, const Affine& m)
    {
        EXPECT_EQ(vlmShapeSetTransform(shape, 0, m.floats().data()), VLM_SUCCESS) << clienttest::lastError(m_context);
    }

    // A grey floor (y = 0) and a low back wall, seen by the camera with the background above the
    // wall.
    void room()
    {
        vlm_material_node grey = diffuse(0.6f, 0.6f, 0.6f);
        attachShape(mesh(quad({-4, 0, 3}, {8, 0, 0}, {0, 0, -5.2f}), grey));
        attachShape(mesh(quad({-4, 0, -1.2f}, {8, 0, 0}, {0, 1.1f, 0}), diffuse(0.5f, 0.45f, 0.4f)));
    }

    // A point light above the room, lighting what stands in it.
    void keyLight()
    {
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreatePointLight(m_context, &light), VLM_SUCCESS);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 12, 12, 12), VLM_SUCCESS);
        const Affine at = translate({-0.8f, 2.4f, 1.4f});
        attachLight(light, &at);
    }

    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;

private:
    vlm_context m_context;
    vlm_material_system m_materials = nullptr;
    std::vector<void*> m_objects;
};
}  // namespace clienttest
