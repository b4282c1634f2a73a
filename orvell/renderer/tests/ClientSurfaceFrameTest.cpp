// The surface frame (tangent and bitangent) of transformed shapes through the public interface on
// both render paths: the materials that read it (anisotropic microfacet, Ward, normal map, bump
// map) on a turned and scaled and on a mirrored sphere against the same spheres built with their
// points already transformed; and a displaced sphere with given normals on both paths.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
using clienttest::addColourTargets;
using clienttest::blockDifference;
using clienttest::imageMean;
using clienttest::kBothPaths;
using clienttest::lastError;
using clienttest::openScene;
using clienttest::RenderPath;
using clienttest::renderResolved;

constexpr unsigned kSize = 64;
constexpr int kPasses = 32;

// Transforms in doubles (ClientTestUtil.h): a point is a row vector, A * B is A, then B.
using Affine = clienttest::Affined;
using Vec3 = clienttest::Vec3d;
using clienttest::cross;
using clienttest::dot;
using clienttest::point;
using clienttest::scale;
using clienttest::translate;
using clienttest::turn;

const Affine kIdentity = clienttest::identity<double>();

// A sphere of unit radius about the origin: latitude rings from the top (v from 1 to 0) and
// longitudes (u from 0 to 1, the seam at the back), one vertex per ring and longitude with its
// texture coordinate, quads between the rings and triangles at the poles. The normals are one per
// vertex except at the seam, whose two columns of vertices share theirs (so normal and vertex
// indices differ). Placed by m; faces wound counter-clockwise seen from outside whatever m does.
struct SphereMesh
{
    std::vector<float> points, normals, uvs;
    std::vector<vlm_int> indices, normalIndices, counts;
};

SphereMesh sphere(const Affine& m, int longitudes = 48, int rings = 24)
{
    SphereMesh mesh;
    const Vec3 offset = m.translation();
    const auto index = [&](int r, int s) { return r * (longitudes + 1) + s; };
    std::vector<Vec3> placed;
    for (int r = 0; r <= rings; ++r)
    {
        const double theta = M_PI * r / rings;
        for (int s = 0; s <= longitudes; ++s)
        {
            const double phi = 2.0 * M_PI * s / longitudes;
            const Vec3 p = {-std::sin(theta) * std::sin(phi), std::cos(theta), -std::sin(theta) * std::cos(phi)};
            const Vec3 q = point(m, p);
            const Vec3 n = clienttest::normal(m, p);
            placed.push_back(q);
            mesh.points.insert(mesh.points.end(), {float(q.x), float(q.y), float(q.z)});
            mesh.normals.insert(mesh.normals.end(), {float(n.x), float(n.y), float(n.z)});
            mesh.uvs.push_back(float(s) / float(longitudes));
            mesh.uvs.push_back(1.0f - float(r) / float(rings));
        }
    }
    const auto face = [&](std::vector<int> corners) {
        // Outward: the first corners' cross product points away from the centre.
        const Vec3 &p0 = placed[size_t(corners[0])], &p1 = placed[size_t(corners[1])],
                   &p2 = placed[size_t(corners[2])];
        if (dot(cross(p1 - p0, p2 - p0), p0 - offset) < 0.0)
            std::reverse(corners.begin() + 1, corners.end());
        mesh.indices.insert(mesh.indices.end(), corners.begin(), corners.end());
        mesh.counts.push_back(vlm_int(corners.size()));
    };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < longitudes; ++s)
        {
            const int a0 = index(r, s), b0 = index(r + 1, s), c0 = index(r + 1, s + 1), d0 = index(r, s + 1);
            if (r == 0)
                face({a0, b0, c0});
            else if (r == rings - 1)
                face({a0, b0, d0});
            else
                face({a0, b0, c0, d0});
        }
    for (vlm_int v : mesh.indices)
        mesh.normalIndices.push_back(v - (v % (longitudes + 1) == longitudes ? longitudes : 0));
    return mesh;
}

// The materials that read the surface frame.
enum class FrameMaterial
{
    Anisotropic,
    Ward,
    NormalMap,
    BumpMap,
};

const char* name(FrameMaterial m)
{
    switch (m)
    {
    case FrameMaterial::Anisotropic: return "anisotropic microfacet";
    case FrameMaterial::Ward: return "Ward";
    case FrameMaterial::NormalMap: return "normal map";
    case FrameMaterial::BumpMap: return "bump map";
    }
    return "?";
}

constexpr FrameMaterial kFrameMaterials[] = {FrameMaterial::Anisotropic, FrameMaterial::Ward,
                                             FrameMaterial::NormalMap, FrameMaterial::BumpMap};

// One scene on one render path: a camera on the z axis and point lights, the first above and to
// the left, the others to the right and below.
struct FrameScene
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_material_system materials = nullptr;
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    vlm_image height = nullptr;

    explicit FrameScene(const RenderPath& path, size_t lights = 3)
    {
        openScene(&context, &scene, &camera, 0.0f, 5.6f, path.creationFlags);
        if (context == nullptr)
            return;
        addColourTargets(context, kSize, kSize, &colour, &resolved);
        EXPECT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        const float places[][3] = {{-4.5f, 6.0f, 7.5f}, {6.0f, -1.5f, 6.0f}, {0.75f, -6.0f, 3.0f}};
        for (size_t k = 0; k < lights && k < 3; ++k)
        {
            const float* at = places[k];
            vlm_light light = nullptr;
            EXPECT_EQ(vlmContextCreatePointLight(context, &light), VLM_SUCCESS);
            const std::array<float, 16> place = translate({at[0], at[1], at[2]}).floats();
            EXPECT_EQ(vlmLightSetTransform(light, 0, place.data()), VLM_SUCCESS) << lastError(context);
            EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 90, 90, 90), VLM_SUCCESS);
            EXPECT_EQ(vlmSceneAttachLight(scene, light), VLM_SUCCESS) << lastError(context);
        }
    }
    ~FrameScene()
    {
        if (context != nullptr)
            vlmObjectDelete(context);
    }

    vlm_material_node node(vlm_uint type)
    {
        vlm_material_node n = nullptr;
        EXPECT_EQ(vlmMaterialSystemCreateNode(materials, type, &n), VLM_SUCCESS) << type;
        return n;
    }

    // A height image with slopes in both texture directions, periodic in both.
    vlm_image heightImage()
    {
        if (height != nullptr)
            return height;
        constexpr unsigned side = 16;
        std::vector<float> texels;
        for (unsigned y = 0; y < side; ++y)
            for (unsigned x = 0; x < side; ++x)
            {
                const float h = 0.5f + 0.25f * std::sin(float(2 * M_PI) * float(x) / side) +
                                0.25f * std::sin(float(2 * M_PI) * float(y) / side);
                texels.insert(texels.end(), {h, h, h, 1.0f});
            }
        const vlm_image_desc desc = {side, side, 1, 0, 0};
        EXPECT_EQ(vlmContextCreateImage(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &height),
                  VLM_SUCCESS);
        return height;
    }

    // A node of the type with the given inputs (key, v) set to (v, v, v, 1).
    vlm_material_node greyNode(vlm_uint type, std::initializer_list<std::pair<vlm_uint, float>> inputs)
    {
        vlm_material_node n = node(type);
        for (const auto& [key, v] : inputs)
            EXPECT_EQ(vlmMaterialNodeSetInputFByKey(n, key, v, v, v, 1), VLM_SUCCESS) << key;
        return n;
    }

    // A diffuse material of albedo 0.8 whose normal is the given node's.
    vlm_material_node diffuseWithNormal(vlm_material_node normal)
    {
        vlm_material_node m = greyNode(VLM_MATERIAL_NODE_DIFFUSE, {{VLM_MATERIAL_INPUT_COLOR, 0.8f}});
        if (normal != nullptr)
        {
            EXPECT_EQ(vlmMaterialNodeSetInputNByKey(m, VLM_MATERIAL_INPUT_NORMAL, normal), VLM_SUCCESS);
        }
        return m;
    }

    vlm_material_node material(FrameMaterial kind)
    {
        switch (kind)
        {
        case FrameMaterial::Anisotropic:
            return greyNode(VLM_MATERIAL_NODE_MICROFACET_ANISOTROPIC_REFLECTION,
                            {{VLM_MATERIAL_INPUT_COLOR, 0.9f},
                             {VLM_MATERIAL_INPUT_ROUGHNESS, 0.5f},
                             {VLM_MATERIAL_INPUT_ANISOTROPIC, 0.8f},
                             {VLM_MATERIAL_INPUT_IOR, 3.0f}});
        case FrameMaterial::Ward:
            return greyNode(VLM_MATERIAL_NODE_WARD, {{VLM_MATERIAL_INPUT_COLOR, 0.9f},
                                                     {VLM_MATERIAL_INPUT_ROUGHNESS_X, 0.15f},
                                                     {VLM_MATERIAL_INPUT_ROUGHNESS_Y, 0.6f}});
        case FrameMaterial::NormalMap:
        {
            // A normal tilted towards both the tangent and the bitangent.
            vlm_material_node map = node(VLM_MATERIAL_NODE_NORMAL_MAP);
            EXPECT_EQ(vlmMaterialNodeSetInputFByKey(map, VLM_MATERIAL_INPUT_COLOR, 0.8f, 0.85f, 0.6f, 1),
                      VLM_SUCCESS);
            return diffuseWithNormal(map);
        }
        case FrameMaterial::BumpMap:
        {
            vlm_material_node texture = node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
            EXPECT_EQ(vlmMaterialNodeSetInputImageDataByKey(texture, VLM_MATERIAL_INPUT_DATA, heightImage()),
                      VLM_SUCCESS);
            vlm_material_node bump = greyNode(VLM_MATERIAL_NODE_BUMP_MAP, {{VLM_MATERIAL_INPUT_SCALE, 3.0f}});
            EXPECT_EQ(vlmMaterialNodeSetInputNByKey(bump, VLM_MATERIAL_INPUT_COLOR, texture), VLM_SUCCESS);
            return diffuseWithNormal(bump);
        }
        }
        return nullptr;
    }

    // A sphere of the mesh's points (already placed or not) with the shape transform (row vectors,
    // translation in the last row; null for none), in the scene.
    vlm_shape addSphere(const SphereMesh& m, const float* transform, vlm_material_node material, bool withNormals)
    {
        vlm_shape shape = nullptr;
        EXPECT_EQ(vlmContextCreateMesh(context, m.points.data(), m.points.size() / 3, 12,
                                       withNormals ? m.normals.data() : nullptr, withNormals ? m.normals.size() / 3 : 0,
                                       12, m.uvs.data(), m.uvs.size() / 2, 8, m.indices.data(), 4,
                                       withNormals ? m.normalIndices.data() : nullptr, 4, m.indices.data(), 4,
                                       m.counts.data(), m.counts.size(), &shape),
                  VLM_SUCCESS)
            << lastError(context);
        if (transform != nullptr)
        {
            EXPECT_EQ(vlmShapeSetTransform(shape, 0, transform), VLM_SUCCESS) << lastError(context);
        }
        EXPECT_EQ(vlmShapeSetMaterial(shape, material), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmSceneAttachShape(scene, shape), VLM_SUCCESS) << lastError(context);
        return shape;
    }

    std::vector<float> render() { return renderResolved(context, colour, resolved, kSize, kSize, kPasses); }
};

struct TransformCase
{
    const char* name;
    Affine a;
};

// The four frame-reading materials on four spheres of radius 0.5 about (+-1, +-1, z), in the four
// quarters of the picture seen from the camera, transformed by a (about their centres), or built
// with their points already transformed (the twins).
void addFrameSpheres(FrameScene& s, const Affine& a, bool twin, double z = 0.0)
{
    const Affine half = scale<double>(0.5, 0.5, 0.5) * a;
    for (int k = 0; k < 4; ++k)
    {
        // Material k in quarter k: left to right, then top to bottom.
        const Vec3 centre = {k % 2 == 0 ? -1.0 : 1.0, k / 2 == 0 ? 1.0 : -1.0, z};
        vlm_material_node material = s.material(kFrameMaterials[k]);
        const Affine placed = half * translate<double>(centre);
        if (twin)
            s.addSphere(sphere(placed), nullptr, material, true);
        else
            s.addSphere(sphere(kIdentity), placed.floats().data(), material, true);
    }
}

std::vector<float> renderSpheres(const RenderPath& path, const Affine& a, bool twin)
{
    FrameScene s(path);
    if (s.context == nullptr)
        return {};
    addFrameSpheres(s, a, twin);
    return s.render();
}

// Quarter k (left to right, then top to bottom) of a picture of kSize x kSize pixels.
std::vector<float> quarter(const std::vector<float>& picture, int k)
{
    constexpr unsigned h = kSize / 2;
    std::vector<float> q;
    if (picture.size() != size_t(kSize) * kSize * 4)
        return q;
    const unsigned x0 = k % 2 == 0 ? 0 : h, y0 = k / 2 == 0 ? 0 : h;
    for (unsigned y = y0; y < y0 + h; ++y)
        q.insert(q.end(), picture.begin() + (size_t(y) * kSize + x0) * 4, picture.begin() + (size_t(y) * kSize + x0 + h) * 4);
    return q;
}

// A frame-reading material on a transformed sphere renders as on the sphere whose points were
// transformed before: the tangent follows the whole linear part of the transform, the bitangent
// its handedness.
class SurfaceFrameTest : public ::testing::TestWithParam<RenderPath>
{
};

TEST_P(SurfaceFrameTest, FrameReadingMaterialsOnTransformedSpheresMatchTheirTwins)
{
    const TransformCase cases[] = {
        {"turned and scaled", scale<double>(1.4, 0.7, 1.1) * turn<double>({0.3, 1.0, 0.2}, 0.7)},
        {"mirrored", scale<double>(-1.0, 1.0, 1.0) * turn<double>({1.0, 0.2, 0.1}, 0.5)},
    };
    for (const TransformCase& c : cases)
    {
        const std::vector<float> placed = renderSpheres(GetParam(), c.a, false);
        const std::vector<float> twin = renderSpheres(GetParam(), c.a, true);
        for (int k = 0; k < 4; ++k)
        {
            const FrameMaterial kind = kFrameMaterials[k];
            SCOPED_TRACE(std::string(c.name) + ", " + name(kind));
            const std::vector<float> a = quarter(twin, k), b = quarter(placed, k);
            ASSERT_FALSE(a.empty());
            ASSERT_FALSE(b.empty());
            EXPECT_GT(imageMean(a), 0.01);
            // Where right, the two differ by the tessellation of the tangents' smoothing alone (at
            // most 2.5 % per block here); wrong frames gave 4 % to 650 %.
            const double d = blockDifference(a, b, kSize / 2, kSize / 2);
            EXPECT_LT(d, 0.06) << "block difference " << 100 * d << " %";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SurfaceFrameTest, ::testing::ValuesIn(kBothPaths),
                         [](const ::testing::TestParamInfo<RenderPath>& info) { return std::string(info.param.name); });
}  // namespace

namespace
{
// A coarse sphere with its normals given, displaced along them by a height image, in a diffuse
// material under one light; rendered on the path.
std::vector<float> renderDisplacedSphere(const RenderPath& path)
{
    FrameScene s(path, 1);
    if (s.context == nullptr)
        return {};
    EXPECT_EQ(vlmCameraLookAt(s.camera, 0, 0, 3.5f, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
    // The frame-reading spheres too, out of sight behind the camera: the OpenCL path's kernel
    // programs are then those of the test above.
    addFrameSpheres(s, kIdentity, true, 12.0);
    vlm_shape shape = s.addSphere(sphere(kIdentity, 16, 8), nullptr, s.diffuseWithNormal(nullptr), true);
    vlm_material_node height = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    EXPECT_EQ(vlmMaterialNodeSetInputImageDataByKey(height, VLM_MATERIAL_INPUT_DATA, s.heightImage()), VLM_SUCCESS);
    EXPECT_EQ(vlmShapeSetDisplacementMaterial(shape, height), VLM_SUCCESS) << lastError(s.context);
    EXPECT_EQ(vlmShapeSetDisplacementScale(shape, 0.0f, 0.3f), VLM_SUCCESS) << lastError(s.context);
    return s.render();
}
}  // namespace

// Displaced quads are not flat, so which diagonal splits them shapes the surface; both paths
// split a face along its diagonal from corner 0 to corner 2. (The CPU path took the ray-tracing
// library's split along the other diagonal, which with the smooth given normals put a dark fold
// on the OpenCL path only: 10.0 % per block against 3.3 % now.)
TEST(DisplacedSphereTest, GivenNormalsRenderAlikeOnBothPaths)
{
    const std::vector<float> cpu = renderDisplacedSphere(clienttest::kCpuPath);
    const std::vector<float> openCl = renderDisplacedSphere(clienttest::kOpenClPath);
    ASSERT_GT(imageMean(cpu), 0.01);
    const double d = blockDifference(cpu, openCl, kSize, kSize);
    EXPECT_LT(d, 0.06) << "block difference " << 100 * d << " %";
}
