/*
 * Builds a test mesh in two steps: makeGrid fills plain arrays, and makeMesh points a geometry
 * description at them and passes it to a new PolygonMesh. Each grid point gets one position, one
 * normal and one uv at the same index, so a single index array serves all three.
 */
#pragma once
// A bumpy grid mesh shared by the mesh benchmarks.
#include <orvell/shape/PolygonMesh.h>

#include <cmath>
#include <vector>

namespace benchgrid
{
using namespace Orvell;

// A bumpy grid of cells x cells quads with per-vertex normals and uvs.
struct Grid
{
    std::vector<float3> positions, normals;
    std::vector<float2> uvs;
    std::vector<s32> idx, sizes;
};

inline Grid makeGrid(int cells)
{
    Grid g;
    const int n = cells + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const float x = float(i) / cells, z = float(j) / cells;
            const float y = 0.05f * std::sin(17.f * x) * std::cos(11.f * z);
            g.positions.push_back({x, y, z});
            g.normals.push_back({0.f, 1.f, 0.f});
            g.uvs.push_back({x, z});
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            // With cells = 2, n is 3 and the quad at i = 1, j = 0 is 1, 4, 5, 2. This order winds
            // the face upwards, to match the normals.
            const s32 a = j * n + i;
            g.idx.insert(g.idx.end(), {a, a + n, a + n + 1, a + 1});
            g.sizes.push_back(4);
        }
    return g;
}

// The caller owns the returned mesh.
inline PolygonMesh* makeMesh(const Grid& g)
{
    PolygonMesh::Geometry geo;
    geo.positions = g.positions.data();
    geo.numPositions = g.positions.size();
    geo.normals = g.normals.data();
    geo.numNormals = g.normals.size();
    geo.uvs[0] = g.uvs.data();
    geo.numUvs[0] = g.uvs.size();
    geo.positionIndices = g.idx.data();
    geo.normalIndices = g.idx.data();
    geo.uvIndices[0] = g.idx.data();
    geo.faceSizes = g.sizes.data();
    geo.numFaces = g.sizes.size();
    PolygonMesh* m = new PolygonMesh();
    m->setGeometry(geo);
    return m;
}
}  // namespace benchgrid
