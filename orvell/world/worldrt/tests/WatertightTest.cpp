// Rays through shared edges, diagonals and corners of meshes of triangles and quads: a closed mesh
// has no cracks, whatever the ray's direction or the mesh's placement. (The library's fast mode
// fails these: it lets rays through a quad's diagonal and between triangles along shared edges.)
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/RtEmbree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
struct Placement
{
    const char* name;
    float4 t;
    float4 axis;
    float angle;
    float4 s;
};

const Placement kPlacements[] = {
    {"identity", float4(0, 0, 0, 0), float4(0, 0, 1, 0), 0.0f, float4(1, 1, 1, 0)},
    {"far", float4(1000.25f, -731.5f, 2048.0f, 0), float4(0, 0, 1, 0), 0.0f, float4(1, 1, 1, 0)},
    {"turned", float4(3.0f, -2.0f, 5.0f, 0), float4(0.3f, 0.8f, 0.52f, 0), 0.7f, float4(2.5f, 0.75f, 1.5f, 0)},
    {"small", float4(0.001f, 0.002f, -0.003f, 0), float4(1, 0, 0, 0), 1.1f, float4(0.01f, 0.01f, 0.01f, 0)},
};

TransformNode makeNode(const Placement& p)
{
    TransformNode n(0, "shape", 0);
    n.setTranslation(p.t);
    const float len = std::sqrt(p.axis.x * p.axis.x + p.axis.y * p.axis.y + p.axis.z * p.axis.z);
    n.setRotation(qtSet(float4(p.axis.x / len, p.axis.y / len, p.axis.z / len, 0.0f), p.angle));
    n.setScale(p.s);
    n.setLinearMotion(float4(0.0f));
    n.setAngularMotion(float4(0.0f));
    n.setScaleMotion(float4(0.0f));
    return n;
}

float4 toWorld(const float m[12], const float4& p)
{
    return float4(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                  m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11], 0.0f);
}

float4 lerp4(const float4& a, const float4& b, float t) { return a + (b - a) * t; }

// Faces of four corners, as the factory writes them: a triangle (a, b, c) repeats its last corner.
// Each mesh is placed both ways the tracer places meshes: as world-space triangles in the
// top-level scene and as an instance of its own scene.
struct MeshKind
{
    const char* name;
    bool split;    // each face as the two triangles (a, b, c), (a, c, d) rather than one quad
    bool inWorld;  // placed in world space rather than instanced
};
const MeshKind kKinds[] = {{"triangles in world space", true, true},
                           {"quads in world space", false, true},
                           {"instanced triangles", true, false},
                           {"instanced quads", false, false}};

std::vector<u32> faceIndices(const std::vector<std::array<u32, 4>>& faces, bool split)
{
    std::vector<u32> idx;
    for (const auto& f : faces)
    {
        if (split)
            idx.insert(idx.end(), {f[0], f[1], f[2], f[2], f[0], f[2], f[3], f[3]});
        else
            idx.insert(idx.end(), {f[0], f[1], f[2], f[3]});
    }
    return idx;
}

struct World
{
    // An instanced mesh shares the scene with a small square in world space far away (a scene of
    // instances alone casts rays together one at a time).
    World(const std::vector<float4>& v, const std::vector<u32>& quads, const Placement& p, bool inWorld) : alg(false)
    {
        alg.m_meshesInWorld = inWorld;
        alg.beginSceneBuild(2);
        RTCScene sub = alg.buildQuadMeshScene(0, v.data(), u32(v.size()), quads.data(), u32(quads.size() / 4));
        const TransformNode node = makeNode(p);
        alg.m_shapeIdx[0] = alg.createInstance(sub, node, 1.0f, ~0u);
        if (!inWorld)
        {
            static const float4 square[4] = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(1, 1, 0, 0),
                                             float4(0, 1, 0, 0)};
            static const u32 corners[4] = {0, 1, 2, 3};
            alg.m_meshesInWorld = true;
            const Placement away = {"away", float4(5e4f, 5e4f, 5e4f, 0), float4(0, 0, 1, 0), 0.0f, float4(1, 1, 1, 0)};
            alg.m_shapeIdx[1] = alg.createInstance(alg.buildQuadMeshScene(1, square, 4, corners, 1), makeNode(away),
                                                   1.0f, ~0u);
        }
        alg.endSceneBuild();
        makeTransformMatrix(p.s, node.getRotation(), p.t, m);
    }
    // Whether the ray from o towards target hits the mesh.
    bool hits(const float4& o, const float4& target) const
    {
        const float4 d = normalize3(target - o);
        Ray r = makeRay(make_float3(o.x, o.y, o.z), make_float3(d.x, d.y, d.z), 0.0f, 1e30f, 0.0f);
        alg.intersect(r);
        return hasHit(r);
    }
    RtEmbree alg;
    float m[12];
};

// Corners of a unit cube and its six faces.
const std::vector<float4> kCube = {float4(0, 0, 0, 0), float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(1, 1, 0, 0),
                                   float4(0, 0, 1, 0), float4(1, 0, 1, 0), float4(0, 1, 1, 0), float4(1, 1, 1, 0)};
const std::vector<std::array<u32, 4>> kCubeFaces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// The cube's corners where the world placed them.
std::array<float4, 8> placedCube(const World& w)
{
    std::array<float4, 8> corners;
    for (size_t i = 0; i < 8; ++i)
        corners[i] = toWorld(w.m, kCube[i]);
    return corners;
}

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }
}  // namespace

class Watertight : public testing::TestWithParam<Placement>
{
};

// Pinhole cameras whose pixel centres fall exactly on the diagonal between a face's two triangles:
// the one of two separate triangles and the one inside a quad.
TEST_P(Watertight, CameraRaysOnTheDiagonalOfASquareHit)
{
    const std::vector<float4> square = {float4(-1, -1, 0, 0), float4(1, -1, 0, 0), float4(1, 1, 0, 0),
                                        float4(-1, 1, 0, 0)};
    for (const MeshKind& kind : kKinds)
    {
        World w(square, faceIndices({{0, 1, 2, 3}}, kind.split), GetParam(), kind.inWorld);
        // Two triangles share a-c; a quad's own triangles share b-d.
        const float4 a = toWorld(w.m, square[kind.split ? 0 : 1]), c = toWorld(w.m, square[kind.split ? 2 : 3]);
        const float4 centre = lerp4(a, c, 0.5f);
        const float4 corner = toWorld(w.m, square[0]);
        const float4 normal =
            normalize3(cross3(toWorld(w.m, square[1]) - corner, toWorld(w.m, square[3]) - corner));
        const float size = length3(c - a);
        int misses = 0, total = 0;
        for (int cam = 0; cam < 24; ++cam)
        {
            // Cameras on both sides of the square, square on and at grazing angles.
            const float side = cam % 2 ? 1.0f : -1.0f;
            const float4 sway = float4(std::cos(0.9f * cam), std::sin(1.7f * cam), std::cos(2.3f * cam), 0.0f);
            const float4 o = centre + normal * (side * size * (0.3f + 0.2f * float(cam % 5))) + sway * (0.4f * size);
            for (int res : {16, 64, 333, 1000})
                for (int i = 1; i < res; ++i)
                {
                    // The pixel centre maps onto the diagonal: a + (c - a) * (i + 0.5) / (res + 1).
                    const float t = (float(i) + 0.5f) / float(res + 1);
                    ++total;
                    if (!w.hits(o, lerp4(a, c, t)))
                        ++misses;
                }
        }
        EXPECT_EQ(misses, 0) << kind.name << ", of " << total;
    }
}

// Rays from every side through the cube's edges, corners and face diagonals towards points inside:
// each enters the solid, so each must hit.
TEST_P(Watertight, RaysThroughEdgesAndCornersOfAClosedCubeHit)
{
    for (const MeshKind& mesh : kKinds)
    {
        World w(kCube, faceIndices(kCubeFaces, mesh.split), GetParam(), mesh.inWorld);
        const std::array<float4, 8> corners = placedCube(w);
        std::mt19937 rng(38);
        std::uniform_real_distribution<float> u01(0.0f, 1.0f);
        const char* kinds[3] = {"corner", "edge", "diagonal"};
        for (int kind = 0; kind < 3; ++kind)
        {
            int misses = 0;
            for (int n = 0; n < 20000; ++n)
            {
                float4 p;
                const auto& face = kCubeFaces[rng() % 6];
                const u32 k = rng() % 4;
                if (kind == 0)
                    p = corners[face[k]];
                else if (kind == 1)
                    p = lerp4(corners[face[k]], corners[face[(k + 1) % 4]], u01(rng));
                else
                    p = lerp4(corners[face[k]], corners[face[(k + 2) % 4]], u01(rng));
                // Towards a random inner point, every fifth ray towards the centre.
                float4 q = float4(0.05f + 0.9f * u01(rng), 0.05f + 0.9f * u01(rng), 0.05f + 0.9f * u01(rng), 0.0f);
                if (n % 5 == 0)
                    q = float4(0.5f, 0.5f, 0.5f, 0.0f);
                q = toWorld(w.m, q);
                const float4 o = p - normalize3(q - p) * 3.0f * length3(corners[7] - corners[0]);
                if (!w.hits(o, q))
                    ++misses;
            }
            EXPECT_EQ(misses, 0) << mesh.name << ", " << kinds[kind];
        }
    }
}

// Rays cast together (as a row's camera rays are) give each the record a cast of the ray alone
// gives, bit for bit: bundles from cameras through the cube's corners, edges and face diagonals,
// with misses beside it, rays cut short before it, rays no geometry's mask admits, rays from
// inside and rays the library must not be handed, in counts that are not whole groups.
TEST_P(Watertight, RaysCastTogetherHitAsRaysCastAlone)
{
    for (const MeshKind& mesh : kKinds)
    {
        World w(kCube, faceIndices(kCubeFaces, mesh.split), GetParam(), mesh.inWorld);
        const std::array<float4, 8> corners = placedCube(w);
        const float4 centre = lerp4(corners[0], corners[7], 0.5f);
        const float size = length3(corners[7] - corners[0]);
        std::mt19937 rng(84);
        std::uniform_real_distribution<float> u01(0.0f, 1.0f);
        int hits = 0, misses = 0, total = 0;
        for (int cam = 0; cam < 12; ++cam)
        {
            const float4 sway = float4(std::cos(0.9f * cam), std::sin(1.7f * cam), std::cos(2.3f * cam), 0.0f);
            const float4 o = cam == 11 ? centre : centre + normalize3(sway) * (size * (1.5f + 0.5f * float(cam % 3)));
            std::vector<Ray> rays;
            const int count = 1 + 37 * (cam + 1) % 211;
            for (int n = 0; n < count; ++n)
            {
                const auto& face = kCubeFaces[rng() % 6];
                const u32 k = rng() % 4;
                const float t = u01(rng);
                float4 target;
                switch (n % 4)
                {
                case 0: target = corners[face[k]]; break;
                case 1: target = lerp4(corners[face[k]], corners[face[(k + 1) % 4]], t); break;
                case 2: target = lerp4(corners[face[k]], corners[face[(k + 2) % 4]], t); break;
                default: target = centre + (corners[face[k]] - centre) * (0.5f + 2.0f * t); break;
                }
                const float4 d = normalize3(target - o);
                Ray r = makeRay(make_float3(o.x, o.y, o.z), make_float3(d.x, d.y, d.z), 0.0f, 1e30f, u01(rng));
                switch (n % 13)
                {
                case 3: r.tfar = 0.25f * size; break;
                case 5: setRayMask(r, 0u); break;
                case 7: r.tnear = 0.5f * size; break;
                case 11: r.org[1] = NAN; break;
                case 12: r.dir[0] = 3e38f; break;
                default: break;
                }
                rays.push_back(r);
            }
            std::vector<Ray> together = rays;
            w.alg.intersectCoherent(together.data(), u32(together.size()));
            for (size_t n = 0; n < rays.size(); ++n)
            {
                Ray alone = rays[n];
                w.alg.intersect(alone);
                ++total;
                (hasHit(alone) ? hits : misses) += 1;
                EXPECT_EQ(std::memcmp(&alone, &together[n], sizeof(Ray)), 0)
                    << mesh.name << ", camera " << cam << ", ray " << n << ": primitive " << alone.primID << " or "
                    << together[n].primID;
            }
        }
        EXPECT_GT(hits, total / 3) << mesh.name;
        EXPECT_GT(misses, total / 10) << mesh.name;
    }
}

// Shadow rays asked together, as coherent and as scattered rays, are blocked where occluded()
// blocks them: rays ending inside the closed cube that enter it through its edges and face
// diagonals (each blocked), the same rays stopped short of it or admitted by no mask (none blocked), rays
// passing beside it and rays the library must not be handed (never cast, never blocked).
TEST_P(Watertight, ShadowRaysAskedTogetherAreBlockedAsRaysAskedAlone)
{
    for (const MeshKind& mesh : kKinds)
    {
        World w(kCube, faceIndices(kCubeFaces, mesh.split), GetParam(), mesh.inWorld);
        const std::array<float4, 8> corners = placedCube(w);
        const float4 centre = lerp4(corners[0], corners[7], 0.5f);
        const float size = length3(corners[7] - corners[0]);
        std::mt19937 rng(57);
        std::uniform_real_distribution<float> u01(0.0f, 1.0f);
        for (bool coherent : {true, false})
        {
            std::vector<RTCRay> rays;
            std::vector<int> expected;  // 1 blocked, 0 not, -1 not to be cast
            for (int n = 0; n < 3000; ++n)
            {
                const auto& face = kCubeFaces[rng() % 6];
                const u32 k = rng() % 4;
                const float t = u01(rng);
                const float4 p = n % 2 == 0 ? lerp4(corners[face[k]], corners[face[(k + 1) % 4]], t)
                                            : lerp4(corners[face[k]], corners[face[(k + 2) % 4]], t);
                const float4 q = toWorld(w.m, float4(0.1f + 0.8f * u01(rng), 0.1f + 0.8f * u01(rng),
                                                     0.1f + 0.8f * u01(rng), 0.0f));
                const float4 d = normalize3(q - p);
                float4 o = p - d * (2.0f * size);
                float tfar = length3(q - o);
                u32 mask = ~0u;
                int blocked = 1;
                switch (n % 7)
                {
                case 2: tfar = 1.5f * size; blocked = 0; break;
                case 4: mask = 0u; blocked = 0; break;
                case 5: o = o + normalize3(cross3(d, centre - o)) * (2.0f * size); blocked = 0; break;
                case 6: if (n % 4 == 0) { o.y = NAN; blocked = -1; } break;
                default: break;
                }
                const float time = u01(rng);
                ASSERT_EQ(w.alg.occluded(o, d, 0.0f, tfar, time, mask), blocked == 1) << mesh.name << ", ray " << n;
                RTCRay r;
                const bool cast = RtEmbree::makeOcclusionRay(o, d, 0.0f, tfar, time, mask, r);
                ASSERT_EQ(cast, blocked >= 0) << mesh.name << ", ray " << n;
                if (!cast)
                    continue;
                rays.push_back(r);
                expected.push_back(blocked);
            }
            // In counts that are not whole groups of the library's bundles.
            for (size_t first = 0; first < rays.size(); first += 37)
                w.alg.occludedTogether(rays.data() + first, u32(std::min<size_t>(37, rays.size() - first)), coherent);
            int wrong = 0;
            for (size_t n = 0; n < rays.size(); ++n)
                wrong += RtEmbree::occlusionBlocked(rays[n]) != (expected[n] == 1) ? 1 : 0;
            EXPECT_EQ(wrong, 0) << mesh.name << (coherent ? ", coherent" : ", scattered") << ", of " << rays.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, Watertight, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });
