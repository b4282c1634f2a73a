// Adaptive tessellation of a quad mesh's limit surface: patches, edge rating, splitting, dicing
// and stitching of every base face, then the welding of the faces' points into one mesh.
#include <orvell/shape/DiagSplit.h>

#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/base/Assert.h>

#include <opensubdiv/far/patchMap.h>
#include <opensubdiv/far/patchTable.h>
#include <opensubdiv/far/patchTableFactory.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyRefiner.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>

namespace Orvell
{
using namespace OpenSubdiv;

namespace
{
// Corners of a sub-patch (row by row) in the vertex slots of a quad face (around the quad).
constexpr int CORNER_SLOT[4] = {0, 1, 3, 2};
// First and second corner of every sub-patch edge.
constexpr int EDGE_CORNERS[4][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}};
// Basis weights of the largest patch (Gregory basis).
constexpr int MAX_PATCH_POINTS = 20;
// Splits deeper than this dice at once.
constexpr int MAX_SPLIT_DEPTH = 32;
// Rates from 2^30 on would overflow the sum of two factors.
constexpr int MAX_RATE_EXPONENT = 29;

float lengthSq3(const float4& v) { return dot3F4(v, v); }

float2 lerp2(const float2& a, const float2& b, float t) { return a * (1.f - t) + b * t; }

// Maps a point of the sub-patch's own unit square to the base face's (u, v): st.x blends within
// the two rows of corners, st.y between the rows. Corner 1 is therefore at st (1, 0) and corner 2
// at st (0, 1).
float2 bilinear(const DiagSplit::Subpatch& s, const float2& st)
{
    return lerp2(lerp2(s.m_c[0], s.m_c[1], st.x), lerp2(s.m_c[2], s.m_c[3], st.x), st.y);
}

float4 toFloat4(const float3& v) { return make_float4(v.x, v.y, v.z, 0.f); }
}  // namespace

// The tolerance is relative: 2^-20 of the sum, so about 1.9e-6 for two values near 1 and half that
// for values near 0.5. At 0 it shrinks to nothing, and the FLT_MIN test takes over for differences
// below the smallest normal float. A NaN equals nothing.
bool nearlyEqual(float a, float b)
{
    const float d = std::fabs(a - b);
    return d <= 9.5367431640625e-07f * std::fabs(a + b) || d < FLT_MIN;
}

bool nearlyEqual(const float2& a, const float2& b) { return nearlyEqual(a.x, b.x) && nearlyEqual(a.y, b.y); }

// Leaves -1, the mark of an edge that has to be split, and brings the others into 1 to
// m_maxEdgeFactor, which must itself be at least 1 for std::clamp. The lower bound matters as
// well: computeEdgeFactor and the halving in partitionEdge can both give 0, and dice divides by
// the factors.
void DiagSplitParams::clampEdgeFactors(int factors[4]) const
{
    for (int e = 0; e < 4; ++e)
        if (factors[e] != -1)
            factors[e] = std::clamp(factors[e], 1, m_maxEdgeFactor);
}

// Keeps the pointer to the source mesh, which has to outlive this object: later calls still read
// its faces, its transform and, for the bilinear blend, its vertices. Positions and uvs for the
// patches are copied here, so moving the mesh's vertices afterwards does not move the patches.
DiagSplit::DiagSplit(const PolygonMesh* srcMesh)
    : m_srcMesh(srcMesh), m_patchTable(nullptr), m_patchMap(nullptr), m_vertexBuffer(nullptr), m_uvBuffer(nullptr)
{
    OV_ASSERT(srcMesh != nullptr, "srcMesh != nullptr", 0);
    try
    {
        buildPatches();
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so whatever
        // buildPatches had already stored is freed here. This relies on the initializer list
        // having set all four pointers to null.
        releasePatches();
        throw;
    }
}

DiagSplit::~DiagSplit() { releasePatches(); }

void DiagSplit::releasePatches()
{
    delete m_patchMap;
    delete m_patchTable;
    delete m_vertexBuffer;
    delete m_uvBuffer;
    // With the pointers back at null, a second call deletes nothing and evaluate falls back to the
    // bilinear blend.
    m_patchMap = nullptr;
    m_patchTable = nullptr;
    m_vertexBuffer = m_uvBuffer = nullptr;
}

// Refines the mesh around its irregular features, builds the patch table, then fills one value
// buffer for positions and one for uvs in the order the table's indices count. An early return
// leaves m_patchMap null, which evaluate takes as the sign to blend bilinearly.
void DiagSplit::buildPatches()
{
    std::unique_ptr<Far::TopologyRefiner> refiner(createTopologyRefiner(*m_srcMesh));
    if (!refiner)
        return;  // no patches: every face is blended bilinearly
    // The uv work below depends on this one flag: refinement, the patch table's options and the
    // second buffer have to agree on whether the face-varying channel exists.
    const bool uvs = refiner->GetNumFVarChannels() == 1;

    Far::TopologyRefiner::AdaptiveOptions adaptive(2);
    adaptive.SetIsolationLevel(2);
    adaptive.SetSecondaryLevel(15);
    adaptive.useSingleCreasePatch = false;
    adaptive.useInfSharpPatch = false;
    adaptive.considerFVarChannels = uvs;
    adaptive.orderVerticesFromFacesFirst = false;
    refiner->RefineAdaptive(adaptive);

    // Every option is set, whatever the library's defaults.
    const int channelUV = 0;
    Far::PatchTableFactory::Options options(10);
    options.generateAllLevels = true;
    // Patch indices then count from the first control point, which is why the position buffer
    // starts with the control points and not with level 1.
    options.includeBaseLevelIndices = true;
    options.includeFVarBaseLevelIndices = false;
    options.triangulateQuads = false;
    options.useSingleCreasePatch = false;
    options.useInfSharpPatch = false;
    options.SetMaxIsolationLevel(10);
    // Gregory end caps have 20 control points, more than the 16 of a regular patch.
    // MAX_PATCH_POINTS depends on this choice, as evaluate keeps its weights in arrays of that
    // size.
    options.SetEndCapType(Far::PatchTableFactory::Options::ENDCAP_GREGORY_BASIS);
    options.shareEndCapPatchPoints = true;
    options.generateVaryingTables = false;
    options.generateVaryingLocalPoints = false;
    options.generateFVarTables = uvs;
    options.patchPrecisionDouble = false;
    options.fvarPatchPrecisionDouble = false;
    options.generateFVarLegacyLinearPatches = false;
    options.generateLegacySharpCornerPatches = false;
    options.numFVarChannels = uvs ? 1 : 0;
    options.fvarChannelIndices = uvs ? &channelUV : nullptr;
    m_patchTable = Far::PatchTableFactory::Create(*refiner, options);
    if (m_patchTable == nullptr)
        return;

    // Positions: control points, every refined level, then the patches' local points.
    const int totalVertices = refiner->GetNumVerticesTotal();
    const u64 numValues = u64(totalVertices) + u64(m_patchTable->GetNumLocalPoints());
    m_vertexBuffer = new OsdVertexArray(numValues);
    if (m_vertexBuffer->getSize() != numValues)
        raiseOutOfMemory("subdivision");
    OsdVertex* values = m_vertexBuffer->begin();
    const u64 numVertices = m_srcMesh->getNumVertices();
    const float4* vtx = m_srcMesh->getVertexPtr();
    for (u64 i = 0; i < numVertices; ++i)
        values[i].SetPosition(vtx[i].x, vtx[i].y, vtx[i].z);
    Far::PrimvarRefiner primvar(*refiner);
    // Each level is interpolated from the one before and written straight behind it. With 8
    // control points and 26 points in level 1, level 1 starts at index 8 and level 2 at index 34.
    OsdVertex* src = values;
    for (int l = 1; l <= refiner->GetMaxLevel(); ++l)
    {
        OsdVertex* dst = src + refiner->GetLevel(l - 1).GetNumVertices();
        primvar.Interpolate(l, src, dst);
        src = dst;
    }
    // The local points are weighted sums of control and refined points, so they can be computed
    // only once every level is filled. They go behind the last level, at totalVertices.
    m_patchTable->ComputeLocalPointValues(values, values + totalVertices);

    // Same scheme as for the positions, with the counts of the face-varying values in place of the
    // vertex counts: a uv seam gives one vertex several values. u and v travel in x and y of a
    // position.
    if (uvs)
    {
        const int totalUvs = refiner->GetNumFVarValuesTotal(0);
        const u64 numUvs = u64(totalUvs) + u64(m_patchTable->GetNumLocalPointsFaceVarying(0));
        m_uvBuffer = new OsdVertexArray(numUvs);
        if (m_uvBuffer->getSize() != numUvs)
            raiseOutOfMemory("subdivision");
        OsdVertex* t = m_uvBuffer->begin();
        const half4* uv = m_srcMesh->getUvPtr(0);
        for (int k = 0; k < m_srcMesh->getNumUvs(0); ++k)
            t[k].SetPosition(halfToFloat(uv[k].x), halfToFloat(uv[k].y), 0.f);
        OsdVertex* s = t;
        for (int l = 1; l <= refiner->GetMaxLevel(); ++l)
        {
            OsdVertex* d = s + refiner->GetLevel(l - 1).GetNumFVarValues(0);
            primvar.InterpolateFaceVarying(l, s, d, 0);
            s = d;
        }
        m_patchTable->ComputeLocalPointValuesFaceVarying(t, t + totalUvs, 0);
    }
    // Made last, so a non-null map tells evaluate that the table and the position buffer are
    // complete.
    m_patchMap = new Far::PatchMap(*m_patchTable);
}

// Limit point of a base face at (u, v), with w 0; texcoord and normal are filled when asked for.
// The patch map numbers faces as Ptex does, one per quad but several for any other polygon, so the
// face index fits only a mesh made of quads. tessellate turns meshes with triangles away for that
// reason too.
float4 DiagSplit::evaluate(int face, const float2& uv, float3* texcoord, float4* normal) const
{
    // No patch is found for a face the table leaves out, such as a hole, and then the bilinear
    // blend answers.
    const Far::PatchTable::PatchHandle* handle =
        m_patchMap != nullptr ? m_patchMap->FindPatch(face, double(uv.x), double(uv.y)) : nullptr;
    if (handle == nullptr)
        return evaluateBilinear(face, uv, texcoord, normal);

    float pWeights[MAX_PATCH_POINTS], dsWeights[MAX_PATCH_POINTS], dtWeights[MAX_PATCH_POINTS];
    m_patchTable->EvaluateBasis(*handle, uv.x, uv.y, pWeights, dsWeights, dtWeights);
    const Far::ConstIndexArray cvs = m_patchTable->GetPatchVertices(*handle);
    const OsdVertex* values = m_vertexBuffer->begin();
    OsdVertex p, ds, dt;
    for (int i = 0; i < cvs.size(); ++i)
        p.AddWithWeight(values[cvs[i]], pWeights[i]);
    if (normal != nullptr)
    {
        for (int i = 0; i < cvs.size(); ++i)
        {
            ds.AddWithWeight(values[cvs[i]], dsWeights[i]);
            dt.AddWithWeight(values[cvs[i]], dtWeights[i]);
        }
        // The derivatives along u and v span the tangent plane. Where they are parallel or zero
        // the cross product has length 0; dividing by 1 instead gives a zero normal and not NaN.
        const float4 n = cross3(toFloat4(ds.GetPosition()), toFloat4(dt.GetPosition()));
        const float len = length3(n);
        *normal = n * (1.f / (len == 0.f ? 1.f : len));
        normal->w = 0.f;
    }
    if (texcoord != nullptr)
    {
        if (m_uvBuffer != nullptr)
        {
            // Overwrites pWeights with the weights of the uv patch, which can differ from those of
            // the position patch. The position and the normal must have been summed before this
            // point.
            m_patchTable->EvaluateBasisFaceVarying(*handle, uv.x, uv.y, pWeights, dsWeights, dtWeights, nullptr,
                                                   nullptr, nullptr, 0);
            const Far::ConstIndexArray fvs = m_patchTable->GetPatchFVarValues(*handle, 0);
            const OsdVertex* uvValues = m_uvBuffer->begin();
            OsdVertex t;
            for (int i = 0; i < fvs.size(); ++i)
                t.AddWithWeight(uvValues[fvs[i]], pWeights[i]);
            *texcoord = t.GetPosition();
        }
        else
            *texcoord = make_float3(0.f, 0.f, 0.f);
    }
    const float3& q = p.GetPosition();
    return make_float4(q.x, q.y, q.z, 0.f);
}

float4 DiagSplit::evaluateBilinear(int face, const float2& uv, float3* texcoord, float4* normal) const
{
    const Face& f = m_srcMesh->getFaceArray()[u64(face)];
    auto blend = [&uv](const float4 c[4]) { return lerp(lerp(c[0], c[1], uv.x), lerp(c[2], c[3], uv.x), uv.y); };
    float4 p[4];
    for (int c = 0; c < 4; ++c)
        p[c] = m_srcMesh->getVertexArray()[u64(f.m_v[CORNER_SLOT[c]])];
    if (normal != nullptr)
    {
        bool indexed = true;
        float4 n[4];
        for (int c = 0; c < 4; ++c)
        {
            const s32 k = f.m_n[CORNER_SLOT[c]];
            // Once one corner has no valid index, the flag stays false for the rest, so no later
            // corner is read and the face uses the geometric normal. Mixing real normals with
            // zeros would bend the result.
            indexed = indexed && k >= 0 && u64(k) < m_srcMesh->getNormalArray().getSize();
            n[c] = indexed ? halfToFloat4(m_srcMesh->getNormalArray()[u64(k)]) : make_float4(0.f, 0.f, 0.f, 0.f);
        }
        // Corners without normals: the normal of the blended quad.
        if (indexed)
            *normal = blend(n);
        else
        {
            // The partial derivatives of the bilinear surface at (u, v): du blends the bottom and
            // top edges by v, dv blends the left and right edges by u.
            const float4 du = lerp(p[1] - p[0], p[3] - p[2], uv.y), dv = lerp(p[2] - p[0], p[3] - p[1], uv.x);
            *normal = normalize3(cross3(du, dv));
        }
    }
    if (texcoord != nullptr)
    {
        // As with the normals, a single missing index drops all four corners, and the texcoord is
        // then (0, 0, 0).
        bool indexed = true;
        float4 t[4];
        for (int c = 0; c < 4; ++c)
        {
            const s32 k = f.m_t[CORNER_SLOT[c]];
            indexed = indexed && k >= 0 && u64(k) < m_srcMesh->getUvArray(0).getSize();
            const half4 h = indexed ? m_srcMesh->getUvArray(0)[u64(k)] : make_half4(0.f, 0.f, 0.f, 0.f);
            t[c] = make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), 0.f);
        }
        const float4 b = indexed ? blend(t) : make_float4(0.f, 0.f, 0.f, 0.f);
        *texcoord = make_float3(b.x, b.y, b.z);
    }
    return blend(p);
}

// The transform applies to the returned position alone; texcoord and normal stay as evaluate gives
// them. Rating and stitching ask for world positions because they measure distances, while the
// output mesh takes untransformed ones.
float4 DiagSplit::evaluatePosition(int face, const float2& uv, bool world, float3* texcoord, float4* normal) const
{
    const float4 p = evaluate(face, uv, texcoord, normal);
    return world ? m_srcMesh->transformPoint(p) : p;
}

// Number of segments for one edge of a sub-patch, or -1 when the need varies too much along it.
// The rating looks at the two end points and the parameters and at nothing else of the face, so
// neighbours that agree on the end points can agree on the factor and their border points meet.
int DiagSplit::computeEdgeFactor(int face, int edge, const Subpatch& subpatch, const DiagSplitParams& params) const
{
    const float4 pStart = evaluatePosition(face, subpatch.m_c[EDGE_CORNERS[edge][0]], true);
    const float4 pEnd = evaluatePosition(face, subpatch.m_c[EDGE_CORNERS[edge][1]], true);
    // Area of the disc that has the edge's chord as its diameter. Set against the squared camera
    // distance, it measures how large the edge looks.
    const float area = float(3.141592653589793 * double(lengthSq3((pEnd - pStart) * 0.5f)));
    // A subdivision factor of 4 gives density 1. Each further 2 multiplies the density by 4, which
    // adds 1 to the rate and so doubles the factor: 6 gives 2^2 = 4, and half of log2(4) is 1.
    const int exponent = int(std::clamp<s64>(s64(params.m_subdivisionFactor) - 4, -200, 200));
    const float density = std::ldexp(1.f, exponent);
    const float invLn2 = 1.f / std::log(2.f);
    int factorMin = INT_MAX, factorMax = INT_MIN;
    // Eight points along the straight chord, both ends included, stand for the edge; the surface
    // between the ends is not evaluated.
    for (int i = 0; i < 8; ++i)
    {
        const float4 p = lerp(pStart, pEnd, float(i) / 7.f);
        const float d2 = lengthSq3(p - params.m_cameraPosition);
        float rate = 0.5f * (std::log(density * area / (d2 * params.m_pixelMeasure)) * invLn2);
        // An edge of length 0 gives the logarithm of 0, and a sample at the camera divides by 0.
        // Both count as rate 0, that is factor 1, since lround has no defined result for them.
        if (!std::isfinite(rate))
            rate = 0.f;
        const int e = std::min(std::max(int(std::lround(std::max(rate, 0.f))), 0), MAX_RATE_EXPONENT);
        const int factor = 1 << e;
        factorMin = std::min(factorMin, factor);
        factorMax = std::max(factorMax, factor);
    }
    // Factors are powers of two, so 1 with 2 and 2 with 4 pass, while 1 with 4 or 4 with 8 asks
    // for a split. From 4 on, any difference between samples splits the edge.
    if (factorMax - factorMin > 2)
        return -1;
    // Half the mean of the two: 8 and 8 give 4, 2 and 4 give 1, 1 and 1 give 0. clampEdgeFactors
    // later raises the 0 to 1.
    return (factorMin + factorMax) >> 2;
}

// Fills points with (u, v) positions on the base face and faces with indices into that list, w
// being -1 for a triangle. Points on the seams between sub-patches occur more than once here;
// addFaceVertices merges them.
void DiagSplit::tessellateFace(int face, const DiagSplitParams& params, PointList& points, FaceList& faces) const
{
    points.clear();
    faces.clear();
    Subpatch root;
    root.m_c[0] = make_float2(0.f, 0.f);
    root.m_c[1] = make_float2(1.f, 0.f);
    root.m_c[2] = make_float2(0.f, 1.f);
    root.m_c[3] = make_float2(1.f, 1.f);
    int factors[4];
    for (int e = 0; e < 4; ++e)
        factors[e] = computeEdgeFactor(face, e, root, params);

    // Results in the order they were made; they are appended most recent first.
    std::vector<PointList> pointLists;
    std::vector<FaceList> faceLists;
    if (factors[0] == 1 && factors[1] == 1 && factors[2] == 1 && factors[3] == 1)
    {
        pointLists.push_back(PointList(root.m_c, root.m_c + 4));
        faceLists.push_back(FaceList(1, make_int4(0, 1, 3, 2)));
    }
    else
    {
        params.clampEdgeFactors(factors);
        splitSubpatch(face, root, factors, params, pointLists, faceLists, 0);
    }

    u64 numPoints = 0, numFaces = 0;
    for (u64 r = 0; r < pointLists.size(); ++r)
    {
        numPoints += pointLists[r].size();
        numFaces += faceLists[r].size();
    }
    points.reserve(numPoints);
    faces.reserve(numFaces);
    // Walks the sub-patches backwards, which fixes the numbering of points and faces in the
    // output. Indices are local to a sub-patch and move up by the points already appended; the -1
    // of a triangle must stay as it is.
    for (u64 r = pointLists.size(); r-- > 0;)
    {
        const int base = int(points.size());
        points.insert(points.end(), pointLists[r].begin(), pointLists[r].end());
        for (const int4& q : faceLists[r])
            faces.push_back(make_int4(q.x + base, q.y + base, q.z + base, q.w == -1 ? -1 : q.w + base));
    }
}

// Cuts the sub-patch in two until no edge is marked -1, then dices it. Edges 0 and 2 run along u
// and ask for a cut in u, edges 1 and 3 along v for a cut in v. Each diced piece adds one entry to
// both lists, so the same index names its points and its faces.
void DiagSplit::splitSubpatch(int face, const Subpatch& subpatch, const int edgeFactors[4],
                              const DiagSplitParams& params, std::vector<PointList>& pointLists,
                              std::vector<FaceList>& faceLists, int depth) const
{
    int factors[4] = {edgeFactors[0], edgeFactors[1], edgeFactors[2], edgeFactors[3]};
    bool splitU = factors[0] == -1 || factors[2] == -1;
    bool splitV = factors[1] == -1 || factors[3] == -1;
    // Bounds the recursion for edges that go on rating -1. Such a piece is diced as a 2 by 2 grid
    // whatever its edges asked for.
    if (depth >= MAX_SPLIT_DEPTH)
    {
        factors[0] = factors[1] = factors[2] = factors[3] = 2;
        splitU = splitV = false;
    }
    if (splitU && splitV)
    {
        // When both directions need a cut, even depths cut u and odd ones v, so pieces do not
        // shrink in one direction alone.
        splitU = (depth & 1) == 0;
        splitV = !splitU;
    }
    if (!splitU && !splitV)
    {
        pointLists.emplace_back();
        faceLists.emplace_back();
        dice(face, subpatch, factors, pointLists.back(), faceLists.back());
        return;
    }
    Subpatch left = subpatch, right = subpatch;
    int leftFactors[4] = {factors[0], factors[1], factors[2], factors[3]};
    int rightFactors[4] = {factors[0], factors[1], factors[2], factors[3]};
    if (splitU)
    {
        partitionEdge(face, 0, params, left, right, leftFactors, rightFactors);
        partitionEdge(face, 2, params, left, right, leftFactors, rightFactors);
        // The new edge is edge 3 of the left half and edge 1 of the right. It is rated once, after
        // both cuts have placed its ends, and both halves take the same value, so they place the
        // same points on their seam.
        const int middle = computeEdgeFactor(face, 3, left, params);
        leftFactors[3] = rightFactors[1] = middle;
    }
    else
    {
        partitionEdge(face, 1, params, left, right, leftFactors, rightFactors);
        partitionEdge(face, 3, params, left, right, leftFactors, rightFactors);
        const int middle = computeEdgeFactor(face, 2, left, params);
        leftFactors[2] = rightFactors[0] = middle;
    }
    // Halving a factor of 1 gives 0 and 1, so the factors have to be clamped again before they
    // reach dice.
    params.clampEdgeFactors(leftFactors);
    params.clampEdgeFactors(rightFactors);
    splitSubpatch(face, left, leftFactors, params, pointLists, faceLists, depth + 1);
    splitSubpatch(face, right, rightFactors, params, pointLists, faceLists, depth + 1);
}

// Cuts one edge and shares its factor out. On entry left and right must hold the same uncut edge
// with the same factor. The two calls of a split touch different corners, so their order does not
// change the cuts.
void DiagSplit::partitionEdge(int face, int edge, const DiagSplitParams& params, Subpatch& left, Subpatch& right,
                              int leftFactors[4], int rightFactors[4]) const
{
    const int c0 = EDGE_CORNERS[edge][0], c1 = EDGE_CORNERS[edge][1];
    const int f = leftFactors[edge];
    if (f == -1)
    {
        // A marked edge is cut in the middle. Both ends have to be in place before the halves are
        // rated, as computeEdgeFactor reads them from left and right.
        const float2 cut = (left.m_c[c0] + left.m_c[c1]) * 0.5f;
        left.m_c[c1] = right.m_c[c0] = cut;
        leftFactors[edge] = computeEdgeFactor(face, edge, left, params);
        rightFactors[edge] = computeEdgeFactor(face, edge, right, params);
        return;
    }
    // The halves carry exactly the segment points 1/f, 2/f, ... of the uncut edge.
    const int s = f >> 1;
    // The cut falls on a segment point and not on the middle. For f = 5, s is 2 and the cut lies
    // at 0.4: the left half has 2 segments and the right 3, which keeps the points at 0.2, 0.4,
    // 0.6 and 0.8. An uncut neighbour places the same ones.
    const float2 cut = lerp2(left.m_c[c0], left.m_c[c1], f == 0 ? 0.f : float(s) / float(f));
    left.m_c[c1] = right.m_c[c0] = cut;
    leftFactors[edge] = s;
    rightFactors[edge] = f - s;
}

// Builds a regular grid inside and joins it to the edges, each of which keeps its own number of
// segments. Points are laid out as the 4 corners, then (gx - 1) * (gy - 1) inner points, then edge
// points as they are made. Factors must be at least 1.
void DiagSplit::dice(int face, const Subpatch& subpatch, const int edgeFactors[4], PointList& points,
                     FaceList& faces) const
{
    const int gx = std::max(edgeFactors[0], edgeFactors[2]);
    const int gy = std::max(edgeFactors[1], edgeFactors[3]);
    points.push_back(bilinear(subpatch, make_float2(0.f, 0.f)));
    points.push_back(bilinear(subpatch, make_float2(1.f, 0.f)));
    points.push_back(bilinear(subpatch, make_float2(0.f, 1.f)));
    points.push_back(bilinear(subpatch, make_float2(1.f, 1.f)));
    const float sx = 1.f / float(gx), sy = 1.f / float(gy);
    for (int i = 1; i < gy; ++i)
        for (int j = 1; j < gx; ++j)
            points.push_back(bilinear(subpatch, make_float2(float(j) * sx, float(i) * sy)));
    // Index of inner grid point (j, i), with j from 1 to gx - 1 and i from 1 to gy - 1. For gx = 4
    // and gy = 3 the inner points are 4 to 9, and inner(2, 2) is 4 + 3 + 1 = 8.
    auto inner = [gx](int j, int i) { return 4 + (i - 1) * (gx - 1) + (j - 1); };
    for (int i = 1; i + 1 < gy; ++i)
        for (int j = 1; j + 1 < gx; ++j)
            faces.push_back(make_int4(inner(j, i), inner(j + 1, i), inner(j + 1, i + 1), inner(j, i + 1)));

    // Start and direction of each edge in the sub-patch's unit square. They must agree with
    // EDGE_CORNERS, whose corners close the lists below.
    static const float2 START[4] = {{0.f, 0.f}, {0.f, 0.f}, {0.f, 1.f}, {1.f, 0.f}};
    static const float2 DIRECTION[4] = {{1.f, 0.f}, {0.f, 1.f}, {1.f, 0.f}, {0.f, 1.f}};
    // Lists an edge's points from its first corner to its second and appends the points between to
    // the point list. It must run once per edge, or those points would be made twice.
    auto outerVertices = [&](int e) {
        std::vector<int> list(1, EDGE_CORNERS[e][0]);
        const int n = edgeFactors[e];
        for (int k = 1; k < n; ++k)
        {
            list.push_back(int(points.size()));
            points.push_back(bilinear(subpatch, START[e] + DIRECTION[e] * (float(k) * (1.f / float(n)))));
        }
        list.push_back(EDGE_CORNERS[e][1]);
        return list;
    };
    // The inner row or column next to an edge, in the same direction as the edge's own points, as
    // stitch walks both side by side. With two segments across it has a single entry, and the
    // stitching becomes a fan.
    auto innerVertices = [&](int side) {
        std::vector<int> list;
        if (side == 0 || side == 2)
        {
            const int row = side == 0 ? 1 : gy - 1;
            for (int j = 1; j < gx; ++j)
                list.push_back(inner(j, row));
        }
        else
        {
            const int column = side == 1 ? 1 : gx - 1;
            for (int i = 1; i < gy; ++i)
                list.push_back(inner(column, i));
        }
        return list;
    };
    // With one segment across there are no inner points, so the two long edges are joined to each
    // other. The short edges have factor 1 and are closed by the ends of the strip.
    if (gx == 1)
    {
        // Held in a variable because both calls append points, and the order in which function
        // arguments are evaluated is not fixed; the point numbers would depend on it.
        const std::vector<int> outer = outerVertices(1);
        stitch(face, points, outer, outerVertices(3), faces);
    }
    else if (gy == 1)
    {
        const std::vector<int> outer = outerVertices(0);
        stitch(face, points, outer, outerVertices(2), faces);
    }
    else
        for (int e = 0; e < 4; ++e)
        {
            const std::vector<int> outer = outerVertices(e);
            stitch(face, points, outer, innerVertices(e), faces);
        }
}

// Fills the strip between two point lists with triangles. Each step moves one place along one
// list, so lists of 5 and 3 points give 4 + 2 = 6 triangles. Neither list may be empty, since the
// last index is size - 1 in an unsigned type.
void DiagSplit::stitch(int face, const PointList& points, const std::vector<int>& outer,
                       const std::vector<int>& inner, FaceList& faces) const
{
    u64 o = 0, i = 0;
    const u64 lastO = outer.size() - 1, lastI = inner.size() - 1;
    while (o < lastO || i < lastI)
    {
        int4 tri = make_int4(inner[i], outer[o], 0, -1);
        if (o == lastO)
            tri.z = inner[++i];
        else if (i == lastI)
            tri.z = outer[++o];
        else
        {
            const float4 po0 = evaluatePosition(face, points[u64(outer[o])], true);
            const float4 po1 = evaluatePosition(face, points[u64(outer[o + 1])], true);
            const float4 pi0 = evaluatePosition(face, points[u64(inner[i])], true);
            const float4 pi1 = evaluatePosition(face, points[u64(inner[i + 1])], true);
            // Of the two ways to cut the next quad, takes the one with the shorter diagonal,
            // measured in world space. A tie moves along the inner list.
            if (lengthSq3(po0 - pi1) > lengthSq3(pi0 - po1))
                tri.z = outer[++o];
            else
                tri.z = inner[++i];
        }
        faces.push_back(tri);
    }
}

// Finds the vertex already made at parameter t under this key, or records candidate there. Getting
// candidate back tells the caller that the vertex is new and must be appended under that number.
int DiagSplit::findOrAddBoundaryVertex(BoundaryTable& table, u64 key, float t, int candidate)
{
    auto found = table.find(key);
    if (found == table.end())
    {
        table.emplace(key, BoundaryList(1, std::make_pair(t, candidate)));
        return candidate;
    }
    BoundaryList& list = found->second;
    // The list is sorted by t. A stored value within the tolerance may lie on either side of t,
    // because two faces reach the same point with different rounding, so the neighbours of the
    // found place are tested too.
    auto at = std::lower_bound(list.begin(), list.end(), t,
                               [](const std::pair<float, int>& e, float value) { return e.first < value; });
    if (at != list.end() && nearlyEqual(at->first, t))
        return at->second;
    if (at != list.begin() && nearlyEqual((at - 1)->first, t))
        return (at - 1)->second;
    if (at != list.end() && at + 1 != list.end() && nearlyEqual((at + 1)->first, t))
        return (at + 1)->second;
    list.insert(at, std::make_pair(t, candidate));
    return candidate;
}

// Merges equal points inside one base face, such as those on seams between sub-patches. The
// product is just a sort key: (0.25, 0.5) and (0.5, 0.25) share 0.125, so the coordinates
// themselves decide.
int DiagSplit::findOrAddInnerVertex(InnerTable& table, const float2& uv, int candidate)
{
    // Points are ordered by the product u * v; equal products are scanned in both directions.
    const float key = uv.x * uv.y;
    const auto at = table.lower_bound(key);
    if (at != table.end() && nearlyEqual(at->second.m_uv, uv))
        return at->second.m_index;
    if (at != table.begin())
        for (auto it = std::prev(at);; --it)
        {
            if (!nearlyEqual(it->first, key))
                break;
            if (nearlyEqual(it->second.m_uv, uv))
                return it->second.m_index;
            // The test comes before the step back, since an iterator at begin must not be
            // decremented.
            if (it == table.begin())
                break;
        }
    if (at != table.end())
        for (auto it = std::next(at); it != table.end() && nearlyEqual(it->first, key); ++it)
            if (nearlyEqual(it->second.m_uv, uv))
                return it->second.m_index;
    table.emplace_hint(at, key, InnerVertex{uv, candidate});
    return candidate;
}

// Gives each point of a face its number in the output mesh and appends those not met before.
// Border points go through the table shared by all faces, inner points through a table that lives
// for this face alone.
std::vector<int> DiagSplit::addFaceVertices(int face, const PointList& points, BoundaryTable& boundary,
                                            Output& out) const
{
    const Face& f = m_srcMesh->getFaceArray()[u64(face)];
    // The cast to u32 keeps a negative index from spreading its sign bits over the upper half of
    // the key.
    auto cornerVertex = [&f](int c) { return u64(u32(f.m_v[CORNER_SLOT[c]])); };
    InnerTable innerTable;
    std::vector<int> vertexMap(points.size());
    for (u64 k = 0; k < points.size(); ++k)
    {
        const float u = points[k].x, v = points[k].y;
        const int candidate = int(out.m_vertices.size());
        int idx;
        if (u == 0.f || u == 1.f || v == 0.f || v == 1.f)
        {
            u64 key;
            float t;
            if ((u == 0.f || u == 1.f) && (v == 0.f || v == 1.f))
            {
                // A base vertex, keyed by itself.
                const int corner = (u == 0.f ? 0 : 1) + (v == 0.f ? 0 : 2);
                // Vertex 5 has the same key as the edge between vertices 0 and 5. The two do not
                // mix, because t is 0 for the vertex and strictly between 0 and 1 for points
                // inside the edge.
                key = cornerVertex(corner) << 32;
                t = 0.f;
            }
            else
            {
                // Finds the border edge from the point alone. At (1, 0.3) the sum exceeds 1, so a
                // is corner 3 and b corner 1; the swap orders them 1 to 3, the direction in which
                // t = v grows.
                u64 a = cornerVertex(u + v < 1.f ? 0 : 3);
                u64 b = cornerVertex(u > v ? 1 : 2);
                if (u + v > 1.f)
                    std::swap(a, b);
                t = (u == 0.f || u == 1.f) ? v : u;
                // Neighbouring faces may run along their shared edge in opposite directions.
                // Counting from the smaller vertex index gives both the same key and parameter:
                // from vertex 7 to vertex 3 at t = 0.25 becomes 3 to 7 at 0.75.
                if (b < a)
                {
                    std::swap(a, b);
                    t = 1.f - t;
                }
                key = (b << 32) | a;
            }
            idx = findOrAddBoundaryVertex(boundary, key, t, candidate);
        }
        else
            idx = findOrAddInnerVertex(innerTable, points[k], candidate);
        // A smaller number means the vertex exists. It keeps the uv and normal of the face that
        // made it first.
        if (idx < candidate)
        {
            vertexMap[k] = idx;
            continue;
        }
        vertexMap[k] = candidate;
        float3 texcoord;
        float4 normal;
        // The three arrays grow together, so one index serves position, uv and normal; candidate
        // is right only while they do.
        out.m_vertices.push_back(evaluatePosition(face, points[k], false, &texcoord, &normal));
        out.m_uvs.push_back(texcoord);
        out.m_normals.push_back(normal);
    }
    return vertexMap;
}

// Joins the per-face results, where entry f of both lists belongs to base face f and is empty for
// a hole. The faces run in order, since the shared border table hands out vertex numbers as it
// fills.
void DiagSplit::assemble(const std::vector<PointList>& vertexLists, const std::vector<FaceList>& faceLists,
                         Output& out) const
{
    u64 numPoints = 0, numFaces = 0;
    for (u64 f = 0; f < vertexLists.size(); ++f)
    {
        numPoints += vertexLists[f].size();
        numFaces += faceLists[f].size();
    }
    out.m_faces.resize(numFaces);
    out.m_sourceFace.resize(numFaces);
    out.m_vertices.clear();
    out.m_uvs.clear();
    out.m_normals.clear();
    // The sum of all points is an upper bound, as merging can only lower the number of vertices.
    out.m_vertices.reserve(numPoints);
    out.m_uvs.reserve(numPoints);
    out.m_normals.reserve(numPoints);
    BoundaryTable boundary;
    u64 offset = 0;
    for (u64 f = 0; f < vertexLists.size(); ++f)
    {
        const std::vector<int> vertexMap = addFaceVertices(int(f), vertexLists[f], boundary, out);
        const Face& source = m_srcMesh->getFaceArray()[f];
        for (u64 j = 0; j < faceLists[f].size(); ++j)
        {
            const int4& q = faceLists[f][j];
            const int corners[4] = {q.x, q.y, q.z, q.w};
            // Starts from the base face so that fields not set below carry over to each of its
            // pieces.
            Face r = source;
            r.m_type = q.w == -1 ? FACE_TRIANGLE : FACE_QUAD;
            const int n = q.w == -1 ? 3 : 4;
            for (int k = 0; k < 4; ++k)
            {
                // A triangle repeats its third corner in the fourth slot, so all four slots hold
                // valid indices.
                const int idx = vertexMap[u64(corners[k < n ? k : 2])];
                r.m_v[k] = r.m_t[k] = r.m_n[k] = idx;
                // The tessellation has no second uv set.
                r.m_t1[k] = -1;
            }
            out.m_faces[offset + j] = r;
            out.m_sourceFace[offset + j] = int(f);
        }
        offset += faceLists[f].size();
    }
}

// Tessellates the source mesh into dst. With a triangle anywhere in the source it returns before
// touching dst, so the caller finds dst as it was.
void DiagSplit::tessellate(PolygonMesh* dst, const DiagSplitParams& params)
{
    const int numFaces = m_srcMesh->getNumFaces();
    for (int i = 0; i < numFaces; ++i)
        if (m_srcMesh->getFaceArray()[u64(i)].m_type == FACE_TRIANGLE)
            return;
    // Entries of the hole list outside the face range are skipped. A hole's lists stay empty, so
    // it adds no points or faces while the numbering of the other faces holds.
    std::vector<bool> hole(u64(numFaces), false);
    for (u64 i = 0; i < m_srcMesh->getHoles().getSize(); ++i)
        if (m_srcMesh->getHoles()[i] >= 0 && m_srcMesh->getHoles()[i] < numFaces)
            hole[u64(m_srcMesh->getHoles()[i])] = true;

    const u64 count = u64(numFaces);
    std::vector<PointList> vertexLists(count);
    std::vector<FaceList> faceLists(count);
    for (int i = 0; i < numFaces; ++i)
        if (!hole[u64(i)])
            tessellateFace(i, params, vertexLists[u64(i)], faceLists[u64(i)]);
    Output out;
    assemble(vertexLists, faceLists, out);
    // Frees the per-face lists before dst is filled, which keeps them from adding to the memory
    // the new arrays need.
    vertexLists.clear();
    faceLists.clear();

    // The vertices were evaluated without the transform, so dst needs the source's own to stand in
    // the same place.
    copySubdivisionTransform(*m_srcMesh, *dst);
    dst->getFaceArray().resize(out.m_faces.size(), false);
    for (u64 i = 0; i < out.m_faces.size(); ++i)
        dst->getFaceArray()[i] = out.m_faces[i];
    dst->getVertexArray().resize(out.m_vertices.size(), false);
    dst->getUvArray(0).resize(out.m_uvs.size(), false);
    dst->getNormalArray().resize(out.m_normals.size(), false);
    for (u64 i = 0; i < out.m_vertices.size(); ++i)
    {
        dst->getVertexArray()[i] = out.m_vertices[i];
        dst->getUvArray(0)[i] = make_half4(out.m_uvs[i].x, out.m_uvs[i].y, out.m_uvs[i].z, 0.f);
        const float4& n = out.m_normals[i];
        dst->getNormalArray()[i] = make_half4(n.x, n.y, n.z, n.w);
    }
    // One material for all faces, or each face the material of its base face.
    if (m_srcMesh->hasPerFaceMaterials() && m_srcMesh->getNumMaterials() != 0)
    {
        // m_sourceFace leads from each output face back to its base face, whose material it takes.
        dst->getMaterialArray().resize(out.m_faces.size(), false);
        for (u64 i = 0; i < out.m_faces.size(); ++i)
            dst->getMaterialArray()[i] = m_srcMesh->getFaceMaterial(out.m_sourceFace[i]);
    }
    else
    {
        dst->getMaterialArray().resize(1, false);
        dst->getMaterialArray()[0] = m_srcMesh->getFaceMaterial(0);
    }
    // Has to follow the filling of the face and vertex arrays, from which the boxes are computed.
    dst->computeAabbsForElements();
    dst->prepareFaces();
}
}  // namespace Orvell
