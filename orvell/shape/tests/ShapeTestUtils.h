#pragma once
// Small meshes and checks shared by the shape tests.
#include <orvell/shape/PolygonMesh.h>
#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shapetest
{
using namespace Orvell;

// Runs f and returns the engine error code it raised (-1 when it raised none).
template <typename F>
int errorCodeOf(F&& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return -1;
}

// Client arrays of a mesh, kept alive for setGeometry.
struct MeshData
{
    std::vector<float3> positions, normals;
    std::vector<float2> uvs;
    std::vector<s32> pIdx, nIdx, tIdx, sizes;

    PolygonMesh::Geometry geometry() const
    {
        PolygonMesh::Geometry g;
        g.positions = positions.data();
        g.numPositions = positions.size();
        g.positionIndices = pIdx.data();
        g.faceSizes = sizes.data();
        g.numFaces = sizes.size();
        if (!nIdx.empty())
        {
            g.normals = normals.data();
            g.numNormals = normals.size();
            g.normalIndices = nIdx.data();
        }
        if (!tIdx.empty())
        {
            g.uvs[0] = uvs.data();
            g.numUvs[0] = uvs.size();
            g.uvIndices[0] = tIdx.data();
        }
        return g;
    }
};

// A unit quad in the xy plane (normal +z), corners counter-clockwise from the origin, with
// uvs (0,0) (1,0) (1,1) (0,1) and one shared normal.
inline MeshData unitQuad(bool withNormals = true, bool withUvs = true)
{
    MeshData d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    d.pIdx = {0, 1, 2, 3};
    d.sizes = {4};
    if (withNormals)
    {
        d.normals = {{0, 0, 1}};
        d.nIdx = {0, 0, 0, 0};
    }
    if (withUvs)
    {
        d.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        d.tIdx = {0, 1, 2, 3};
    }
    return d;
}

// The cube [-1, 1]^3 as six quads, counter-clockwise seen from outside; uvs per face corner
// (0,0) (1,0) (1,1) (0,1).
inline MeshData unitCube()
{
    MeshData d;
    d.positions = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                   {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    d.pIdx = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 3, 0, 4, 7};
    d.sizes = {4, 4, 4, 4, 4, 4};
    d.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int f = 0; f < 6; ++f)
        d.tIdx.insert(d.tIdx.end(), {0, 1, 2, 3});
    return d;
}

// A flat grid of nx by ny unit quads in the xy plane from the origin (normal +z), uvs equal to
// the positions divided by (nx, ny).
inline MeshData flatGrid(int nx, int ny)
{
    MeshData d;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            d.positions.push_back({float(i), float(j), 0.f});
            d.uvs.push_back({float(i) / float(nx), float(j) / float(ny)});
        }
    d.normals = {{0, 0, 1}};
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            const int a = j * (nx + 1) + i;
            d.pIdx.insert(d.pIdx.end(), {a, a + 1, a + nx + 2, a + nx + 1});
            d.tIdx.insert(d.tIdx.end(), {a, a + 1, a + nx + 2, a + nx + 1});
            d.nIdx.insert(d.nIdx.end(), {0, 0, 0, 0});
            d.sizes.push_back(4);
        }
    return d;
}

// A strip of n triangles along x in the xy plane, without normals or uvs.
inline MeshData triangleStrip(int n)
{
    MeshData d;
    for (int i = 0; i < n + 2; ++i)
        d.positions.push_back({float(i / 2), float(i % 2), 0.f});
    for (int i = 0; i < n; ++i)
    {
        // Keep every triangle counter-clockwise seen from +z.
        if (i % 2 == 0)
            d.pIdx.insert(d.pIdx.end(), {i, i + 2, i + 1});
        else
            d.pIdx.insert(d.pIdx.end(), {i, i + 1, i + 2});
        d.sizes.push_back(3);
    }
    return d;
}

// Owns a mesh through its creation reference.
struct MeshReleaser
{
    void operator()(PolygonMesh* m) const
    {
        if (m != nullptr)
            m->release();
    }
};
typedef std::unique_ptr<PolygonMesh, MeshReleaser> MeshPtr;

inline PolygonMesh* makeMesh(const MeshData& d)
{
    PolygonMesh* m = new PolygonMesh();
    m->setGeometry(d.geometry());
    return m;
}

inline float4 toF4(const half4& h)
{
    return make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w));
}

inline void expectNear3(const float4& v, float x, float y, float z, float tol = 1e-3f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

class CountingObserver : public Observer
{
public:
    CountingObserver() : Observer(NODE_SCENE) {}
    void update(s32 flags) override { m_flags.push_back(flags); }
    std::vector<s32> m_flags;
};

// A reference-counted node standing for a material or a light in the tests.
inline Node* newNode(s32 type) { return new Node(type, "n"); }
}  // namespace shapetest
