#pragma once
// Adaptive tessellation of a quad mesh's Catmull-Clark limit surface so that its pieces cover
// about the same area on screen. Every base face is a patch over the unit square; its edges are
// rated by how many screen-sized segments they need, edges whose rating varies along them are
// split, and sub-patches with uniform edges are diced into a grid stitched to the exact edge
// vertex counts. An edge's rating depends only on its end points, so the faces on both sides cut
// it alike; the points on base-mesh edges are then welded through a table keyed by the edge,
// which leaves no cracks.

#include <orvell/shape/Face.h>
#include <orvell/shape/OsdVertex.h>
#include <orvell/shape/Subdivision.h>

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <map>
#include <utility>
#include <vector>

namespace OpenSubdiv
{
namespace OPENSUBDIV_VERSION
{
namespace Far
{
class PatchTable;
class PatchMap;
}  // namespace Far
}  // namespace OPENSUBDIV_VERSION
}  // namespace OpenSubdiv

namespace Orvell
{
class PolygonMesh;

// The camera and density of one tessellation.
struct DiagSplitParams
{
    DiagSplitParams(const float4& cameraPosition, float pixelMeasure)
        : m_subdivisionFactor(0), m_maxEdgeFactor(1024), m_cameraPosition(cameraPosition),
          m_pixelMeasure(pixelMeasure)
    {
    }

    // Every factor that is not -1 (an edge still to split) becomes clamp(factor, 1, m_maxEdgeFactor).
    void clampEdgeFactors(int factors[4]) const;

    // Density: edge ratings are multiplied by 2^(m_subdivisionFactor - 4) (+2 doubles the
    // segment count of an edge).
    s32 m_subdivisionFactor;
    s32 m_maxEdgeFactor;
    float4 m_cameraPosition;  // world space
    float m_pixelMeasure;     // squared world size of a pixel at unit distance from the camera
};

class DiagSplit
{
public:
    // Sub-patch of a base face's unit square: corners (low u, low v), (high u, low v),
    // (low u, high v), (high u, high v).
    struct Subpatch
    {
        float2 m_c[4];
    };

    // Builds the source's patches (adaptive refinement, Gregory end caps) and the position and
    // uv values they read. The source must outlive this object and is never changed.
    explicit DiagSplit(const PolygonMesh* srcMesh);
    ~DiagSplit();
    DiagSplit(const DiagSplit&) = delete;
    DiagSplit& operator=(const DiagSplit&) = delete;

    // Fills dst (a new, empty mesh) with the tessellation; leaves it empty when a source face is
    // a triangle. Faces listed as holes give nothing. Every output face keeps the material of the
    // base face it comes from.
    void tessellate(PolygonMesh* dst, const DiagSplitParams& params);

    // Limit-surface point of a base face at (u, v), in object space or, with world set, world
    // space; uv and normal (unit length) when asked for. Faces the patches do not cover are
    // blended bilinearly from their corners.
    float4 evaluatePosition(int face, const float2& uv, bool world, float3* texcoord = nullptr,
                            float4* normal = nullptr) const;
    // Segments for edge e of the sub-patch (0: corners 0-1, 1: 0-2, 2: 2-3, 3: 1-3), or -1 when
    // the rating is not uniform along it and the edge must be split.
    int computeEdgeFactor(int face, int edge, const Subpatch& subpatch, const DiagSplitParams& params) const;

private:
    typedef std::vector<float2> PointList;
    typedef std::vector<int4> FaceList;
    typedef std::vector<std::pair<float, int>> BoundaryList;
    typedef std::map<u64, BoundaryList> BoundaryTable;
    struct InnerVertex
    {
        float2 m_uv;
        int m_index;
    };
    // A face's inner points by the product u * v (a sorted list that inserts in logarithmic time).
    typedef std::multimap<float, InnerVertex> InnerTable;
    struct Output
    {
        std::vector<float4> m_vertices;
        std::vector<float3> m_uvs;
        std::vector<float4> m_normals;
        std::vector<Face> m_faces;
        std::vector<int> m_sourceFace;  // base face of every output face
    };

    void buildPatches();
    // Deletes the patch map, the patch table and both value buffers.
    void releasePatches();
    float4 evaluate(int face, const float2& uv, float3* texcoord, float4* normal) const;
    float4 evaluateBilinear(int face, const float2& uv, float3* texcoord, float4* normal) const;

    void tessellateFace(int face, const DiagSplitParams& params, PointList& points, FaceList& faces) const;
    void splitSubpatch(int face, const Subpatch& subpatch, const int edgeFactors[4], const DiagSplitParams& params,
                       std::vector<PointList>& pointLists, std::vector<FaceList>& faceLists, int depth) const;
    void partitionEdge(int face, int edge, const DiagSplitParams& params, Subpatch& left, Subpatch& right,
                       int leftFactors[4], int rightFactors[4]) const;
    void dice(int face, const Subpatch& subpatch, const int edgeFactors[4], PointList& points,
              FaceList& faces) const;
    void stitch(int face, const PointList& points, const std::vector<int>& outer, const std::vector<int>& inner,
                FaceList& faces) const;

    void assemble(const std::vector<PointList>& vertexLists, const std::vector<FaceList>& faceLists,
                  Output& out) const;
    std::vector<int> addFaceVertices(int face, const PointList& points, BoundaryTable& boundary,
                                     Output& out) const;
    static int findOrAddBoundaryVertex(BoundaryTable& table, u64 key, float t, int candidate);
    static int findOrAddInnerVertex(InnerTable& table, const float2& uv, int candidate);

    const PolygonMesh* m_srcMesh;
    OpenSubdiv::Far::PatchTable* m_patchTable;
    OpenSubdiv::Far::PatchMap* m_patchMap;
    OsdVertexArray* m_vertexBuffer;
    OsdVertexArray* m_uvBuffer;
};

// True when a and b differ by at most 2^-20 of their sum, or by less than the smallest normal
// float.
bool nearlyEqual(float a, float b);
bool nearlyEqual(const float2& a, const float2& b);
}  // namespace Orvell
