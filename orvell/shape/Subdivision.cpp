// Catmull-Clark subdivision of polygon meshes through the subdivision library: the base-level
// topology, the effective crease list, uniform refinement with limit normals, and the entry of
// the adaptive tessellation.
#include <orvell/shape/Subdivision.h>

#include <orvell/shape/DiagSplit.h>
#include <orvell/shape/OsdVertex.h>
#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace Orvell
{
using namespace OpenSubdiv;

namespace
{
// The library's uniform refinement level holds four bits.
constexpr int MAX_UNIFORM_LEVEL = 15;

// The settings below are fallbacks: a mesh value that matches no case leaves them in place. A
// face-varying value of 7, for instance, fails the range test that guards the enum cast and keeps
// FVAR_LINEAR_ALL.
Sdc::Options subdivisionOptions(const PolygonMesh& mesh)
{
    Sdc::Options o;
    // Every option is set, whatever the library's defaults.
    o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_NONE);
    o.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
    o.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
    o.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
    switch (mesh.getBoundaryInterpolation())
    {
        case 0: o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_NONE); break;
        case 1: o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_AND_CORNER); break;
        case 2: o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY); break;
        default: break;
    }
    if (mesh.getCreaseMethod() == "chaikin")
        o.SetCreasingMethod(Sdc::Options::CREASE_CHAIKIN);
    const int fvar = mesh.getFaceVaryingInterpolation();
    if (fvar >= 0 && fvar <= 5)
        o.SetFVarLinearInterpolation(Sdc::Options::FVarLinearInterpolation(fvar));
    if (mesh.getTriangleSubdivisionRule() == "smooth")
        o.SetTriangleSubdivision(Sdc::Options::TRI_SUB_SMOOTH);
    return o;
}

struct MeshReleaser
{
    // A mesh is given up through its own release(), not by delete, also on an early return or an
    // exception. This is not the release() of MeshPtr itself, which the functions below use to
    // hand a finished mesh to the caller without giving it up.
    void operator()(PolygonMesh* mesh) const { mesh->release(); }
};
typedef std::unique_ptr<PolygonMesh, MeshReleaser> MeshPtr;

// True when every corner of every face names a uv of set 0 (the face-varying channel then holds
// the uv indices).
bool hasCompleteUvs(const PolygonMesh& mesh)
{
    // One corner without a valid uv turns texture coordinates off for the whole mesh, since the
    // channel needs a value index for every corner.
    const s64 numUvs = mesh.getNumUvs(0);
    if (numUvs == 0)
        return false;
    const Array<Face, 0>& faces = mesh.getFaceArray();
    for (u64 i = 0; i < faces.getSize(); ++i)
        for (int c = 0; c < faces[i].getNumCorners(); ++c)
            if (faces[i].m_t[c] < 0 || faces[i].m_t[c] >= numUvs)
                return false;
    return true;
}
}  // namespace

u32 maxSubdivisionLevel(u64 baseFaces)
{
    // Zero faces count as one, because 0 * 4 would stay under the limit for ever. Each level is
    // taken to multiply the faces by four: with a limit of 1000, 10 base faces would go 40, 160,
    // 640 and stop at level 3.
    u64 faces = std::max<u64>(baseFaces, 1);
    u32 level = 0;
    while (faces * 4 <= MAX_SUBDIVIDED_FACES)
    {
        faces *= 4;
        ++level;
    }
    return level;
}

void applyCreaseWeight(const PolygonMesh& mesh, SubdivisionCreases& creases)
{
    creases.m_vertexPairs.clear();
    creases.m_weights.clear();
    const float weight = mesh.getCreaseWeight();
    // A mesh-wide weight of zero means the mesh's own crease list is used, cut to the shorter of
    // its two arrays. Any other weight replaces that list and creases every edge of every face.
    if (weight == 0.f)
    {
        const u64 n = std::min(mesh.getCreaseEdges().getSize(), mesh.getCreaseWeights().getSize());
        for (u64 i = 0; i < n; ++i)
        {
            creases.m_vertexPairs.push_back(mesh.getCreaseEdges()[i].x);
            creases.m_vertexPairs.push_back(mesh.getCreaseEdges()[i].y);
            creases.m_weights.push_back(mesh.getCreaseWeights()[i]);
        }
        return;
    }
    std::set<std::pair<u32, u32>> edges;
    const Array<Face, 0>& faces = mesh.getFaceArray();
    for (u64 i = 0; i < faces.getSize(); ++i)
    {
        const Face& f = faces[i];
        const int count = f.m_type == FACE_TRIANGLE ? 3 : 4;
        for (int k = 0; k < count; ++k)
        {
            const u32 a = u32(f.m_v[k]), b = u32(f.m_v[(k + 1) % count]);
            // Ordering the two ends makes an edge shared by two faces one entry: 5-2 and 2-5 are
            // both stored as (2, 5). Two quads that share an edge thus give seven creases, not
            // eight.
            edges.insert(std::make_pair(std::min(a, b), std::max(a, b)));
        }
    }
    for (const auto& e : edges)
    {
        creases.m_vertexPairs.push_back(s32(e.first));
        creases.m_vertexPairs.push_back(s32(e.second));
        creases.m_weights.push_back(weight);
    }
}

Far::TopologyRefiner* createTopologyRefiner(const PolygonMesh& mesh)
{
    // The result belongs to the caller, and subdivideUniform puts it in a unique_ptr. Face corners
    // are copied without a range check, unlike the creases, corners and holes further down, so the
    // mesh must arrive with valid vertex indices.
    const Array<Face, 0>& faces = mesh.getFaceArray();
    const int numFaces = mesh.getNumFaces();
    const s64 numVertices = s64(mesh.getNumVertices());
    const bool uvs = hasCompleteUvs(mesh);
    std::vector<int> counts, vertexIndices, uvIndices;
    counts.reserve(u64(numFaces));
    for (int i = 0; i < numFaces; ++i)
    {
        const Face& f = faces[u64(i)];
        const int count = f.m_type == FACE_QUAD ? 4 : 3;
        counts.push_back(count);
        for (int c = 0; c < count; ++c)
        {
            vertexIndices.push_back(f.m_v[c]);
            if (uvs)
                uvIndices.push_back(f.m_t[c]);
        }
    }

    // Tags that name no vertex or face of the mesh are left out: the library does not check them.
    auto isVertex = [numVertices](s32 v) { return v >= 0 && v < numVertices; };
    SubdivisionCreases all;
    applyCreaseWeight(mesh, all);
    std::vector<int> creasePairs;
    std::vector<float> creaseWeights;
    // Weight i belongs to the pair at 2i and 2i + 1, so weight 3 goes with entries 6 and 7. A pair
    // with one bad end is dropped together with its weight, which keeps the two lists in step.
    for (u64 i = 0; i < all.m_weights.size(); ++i)
        if (isVertex(all.m_vertexPairs[2 * i]) && isVertex(all.m_vertexPairs[2 * i + 1]))
        {
            creasePairs.push_back(all.m_vertexPairs[2 * i]);
            creasePairs.push_back(all.m_vertexPairs[2 * i + 1]);
            creaseWeights.push_back(all.m_weights[i]);
        }
    std::vector<int> corners;
    std::vector<float> cornerWeights;
    const u64 numCorners = std::min(mesh.getCornerVertexArray().getSize(), mesh.getCornerWeightArray().getSize());
    for (u64 i = 0; i < numCorners; ++i)
        if (isVertex(mesh.getCornerVertexArray()[i]))
        {
            corners.push_back(mesh.getCornerVertexArray()[i]);
            cornerWeights.push_back(mesh.getCornerWeightArray()[i]);
        }
    std::vector<int> holes;
    for (u64 i = 0; i < mesh.getHoles().getSize(); ++i)
        if (mesh.getHoles()[i] >= 0 && mesh.getHoles()[i] < numFaces)
            holes.push_back(mesh.getHoles()[i]);

    Far::TopologyDescriptor desc;
    // The descriptor only points into the local vectors above, so they must stay alive and
    // unchanged until Factory::Create has returned.
    desc.numVertices = int(numVertices);
    desc.numFaces = numFaces;
    desc.numVertsPerFace = counts.data();
    desc.vertIndicesPerFace = vertexIndices.data();
    desc.isLeftHanded = mesh.isLeftHanded();
    desc.numCreases = int(creaseWeights.size());
    desc.creaseVertexIndexPairs = creasePairs.empty() ? nullptr : creasePairs.data();
    desc.creaseWeights = creaseWeights.empty() ? nullptr : creaseWeights.data();
    desc.numCorners = int(cornerWeights.size());
    desc.cornerVertexIndices = corners.empty() ? nullptr : corners.data();
    desc.cornerWeights = cornerWeights.empty() ? nullptr : cornerWeights.data();
    desc.numHoles = int(holes.size());
    desc.holeIndices = holes.empty() ? nullptr : holes.data();
    // Uvs are indexed apart from the vertices, so a vertex on a seam can carry a different uv in
    // each face that meets there.
    Far::TopologyDescriptor::FVarChannel channel;
    channel.numValues = uvs ? mesh.getNumUvs(0) : 0;
    channel.valueIndices = uvs ? uvIndices.data() : nullptr;
    desc.numFVarChannels = uvs ? 1 : 0;
    desc.fvarChannels = uvs ? &channel : nullptr;

    typedef Far::TopologyRefinerFactory<Far::TopologyDescriptor> Factory;
    Factory::Options options(Sdc::SCHEME_CATMARK, subdivisionOptions(mesh));
    options.validateFullTopology = false;
    return Factory::Create(desc, options);
}

void copySubdivisionTransform(const PolygonMesh& src, PolygonMesh& dst)
{
    // Covers the placement and object group only. When the mesh is made through
    // PolygonMesh::buildRenderMesh, copyAttributes later adds the flags, light group, layer and
    // data centre.
    dst.setTranslation(src.getTranslation());
    dst.setRotation(src.getRotation());
    dst.setScale(src.getScale());
    dst.setLocalRotation(src.getLocalRotation());
    dst.setLinearMotion(src.getLinearMotion());
    dst.setAngularMotion(src.getAngularMotion());
    dst.setScaleMotion(src.getScaleMotion());
    dst.setObjectGroupId(src.getObjectGroupId());
}

PolygonMesh* subdivideUniform(const PolygonMesh& src, int level)
{
    const Array<Face, 0>& srcFaces = src.getFaceArray();
    // A null result is not an error for buildRenderMesh, which then renders an undivided clone.
    // The same goes for the null returns below.
    if (srcFaces.getSize() == 0 || level < 1)
        return nullptr;
    // Meshes that mix triangles and quads are not subdivided; every face must have the type of the
    // first.
    for (u64 i = 1; i < srcFaces.getSize(); ++i)
        if (srcFaces[i].m_type != srcFaces[0].m_type)
            return nullptr;
    // The level is held both by the face budget and by what the library can store. A base mesh
    // already near the face limit gets a budget of 0 and is not subdivided at all.
    const int budget = int(std::min<u32>(maxSubdivisionLevel(srcFaces.getSize()), MAX_UNIFORM_LEVEL));
    if (level > budget)
    {
        Logger::getInstance()->print(LOG_GEOM, "subdivision level %d lowered to %d (%llu faces)\n", level, budget,
                                     (unsigned long long)srcFaces.getSize());
        level = budget;
        if (level < 1)
            return nullptr;
    }

    std::unique_ptr<Far::TopologyRefiner> refiner(createTopologyRefiner(src));
    if (!refiner)
        return nullptr;
    Far::TopologyRefiner::UniformOptions options(level);
    options.orderVerticesFromFacesFirst = false;
    // The limit evaluation further down needs the complete topology of the last level, so this
    // must stay on.
    options.fullTopologyInLastLevel = true;
    refiner->RefineUniform(options);
    const bool uvs = refiner->GetNumFVarChannels() == 1;

    // The totals span all levels, base included, because the buffers hold them one after another.
    // A single quad at level 2 has 4, 9 and 25 vertices, 38 in all.
    const u64 numPositions = u64(refiner->GetNumVerticesTotal());
    const u64 numTexcoords = uvs ? u64(refiner->GetNumFVarValuesTotal(0)) : 0;
    OsdVertexArray positions(numPositions);
    OsdVertexArray texcoords(numTexcoords);
    if (positions.getSize() != numPositions || texcoords.getSize() != numTexcoords)
        raiseOutOfMemory("subdivision");
    // The base values go to the front of each buffer, where the first refinement step reads them.
    for (u64 j = 0; j < src.getNumVertices(); ++j)
        positions[j].SetPosition(src.getVertexArray()[j].x, src.getVertexArray()[j].y, src.getVertexArray()[j].z);
    for (u64 k = 0; uvs && k < u64(src.getNumUvs(0)); ++k)
        texcoords[k].SetPosition(halfToFloat(src.getUvArray(0)[k].x), halfToFloat(src.getUvArray(0)[k].y), 0.f);

    Far::PrimvarRefiner primvar(*refiner);
    OsdVertex* s = positions.begin();
    OsdVertex* t = texcoords.begin();
    for (int m = 1; m <= level; ++m)
    {
        // The next level starts right after the current one: for the single quad, level 1 is
        // written at 4 and level 2 at 4 + 9 = 13. After the loop s and t point at the last level,
        // so that level's own indices can be used on them directly.
        OsdVertex* d = s + refiner->GetLevel(m - 1).GetNumVertices();
        primvar.Interpolate(m, s, d);
        s = d;
        if (uvs)
        {
            OsdVertex* e = t + refiner->GetLevel(m - 1).GetNumFVarValues(0);
            primvar.InterpolateFaceVarying(m, t, e, 0);
            t = e;
        }
    }

    const Far::TopologyLevel& last = refiner->GetLevel(level);
    const int nV = last.GetNumVertices();
    const int nUV = uvs ? last.GetNumFVarValues(0) : 0;
    const int nF = last.GetNumFaces();
    int nQ = 0;
    // Holes are still refined with the rest and are left out only when faces are written, so the
    // output is sized by the faces that remain.
    for (int f = 0; f < nF; ++f)
        nQ += last.IsFaceHole(f) ? 0 : 1;

    MeshPtr dst(new PolygonMesh());
    copySubdivisionTransform(src, *dst);
    dst->getVertexArray().resize(u64(nV), false);
    for (int i = 0; i < nV; ++i)
    {
        const float3& p = s[i].GetPosition();
        dst->getVertexArray()[u64(i)] = make_float4(p.x, p.y, p.z, 0.f);
    }
    dst->getUvArray(0).resize(u64(nUV), false);
    for (int i = 0; i < nUV; ++i)
    {
        const float3& uv = t[i].GetPosition();
        dst->getUvArray(0)[u64(i)] = make_half4(uv.x, uv.y, 0.f, 0.f);
    }

    // Normals from the limit surface's two tangents at every vertex of the last level.
    const u64 numLimit = u64(nV);
    OsdVertexArray limitPositions(numLimit), tangents1(numLimit), tangents2(numLimit);
    if (limitPositions.getSize() != numLimit || tangents1.getSize() != numLimit || tangents2.getSize() != numLimit)
        raiseOutOfMemory("subdivision");
    // Only the tangents are used from here on. The vertices written above keep their refined
    // positions rather than the limit ones.
    primvar.Limit(s, limitPositions, tangents1, tangents2);
    dst->getNormalArray().resize(u64(nV), false);
    for (int i = 0; i < nV; ++i)
    {
        const float3& a = tangents1[u64(i)].GetPosition();
        const float3& b = tangents2[u64(i)].GetPosition();
        // There is one normal per vertex in the same order, which is why the faces below use the
        // vertex index for both. The order of the cross product sets the side the normal points
        // to.
        const float4 n = normalize3(cross3(make_float4(a.x, a.y, a.z, 0.f), make_float4(b.x, b.y, b.z, 0.f)));
        dst->getNormalArray()[u64(i)] = make_half4(n.x, n.y, n.z, 0.f);
    }

    // The base face each face of the last level comes from, for its material.
    const bool perFace = src.getNumMaterials() > 1;
    std::vector<int> baseFace;
    if (perFace)
    {
        baseFace.resize(u64(nF));
        for (int f = 0; f < nF; ++f)
        {
            // Climbs one level per step until p is a face of the base mesh: a level 2 face goes to
            // its level 1 parent and then to the base face.
            int p = f;
            for (int m = level; m >= 1; --m)
                p = refiner->GetLevel(m).GetFaceParentFace(p);
            baseFace[u64(f)] = p;
        }
    }

    dst->getFaceArray().resize(2 * u64(nQ), false);
    // With at most one material a single entry serves the whole mesh, and the parent search above
    // is skipped.
    dst->getMaterialArray().resize(perFace ? 2 * u64(nQ) : 1, false);
    if (!perFace)
        dst->getMaterialArray()[0] = src.getFaceMaterial(0);
    // Both triangles keep the quad's winding and share its 0-2 diagonal, so corners 10, 11, 12, 13
    // become 10-11-12 and 12-13-10. PolygonMesh::recomputeNormals splits quads the same way.
    static const int tables[2][3] = {{0, 1, 2}, {2, 3, 0}};
    // Counts the faces written, not those visited, so holes leave no gaps: if face 0 is a hole,
    // face 1 fills slots 0 and 1.
    u64 q = 0;
    for (int f = 0; f < nF; ++f)
    {
        if (last.IsFaceHole(f))
            continue;
        const Far::ConstIndexArray fverts = last.GetFaceVertices(f);
        // Catmull-Clark yields only quads from the first level on, even from triangles, and the
        // corner table relies on that.
        OV_ASSERT(fverts.size() == 4, "fverts.size()==4", 4);
        const Far::ConstIndexArray fvals = uvs ? last.GetFaceFVarValues(f, 0) : Far::ConstIndexArray();
        for (int tri = 0; tri < 2; ++tri)
        {
            // Slots the triangle does not use hold 0; there is no second uv set (-1) and no light.
            Face r;
            for (int k = 0; k < 4; ++k)
                r.m_v[k] = r.m_n[k] = r.m_t[k] = 0;
            for (int c = 0; c < 3; ++c)
            {
                const int j = tables[tri][c];
                r.m_v[c] = fverts[j];
                r.m_n[c] = fverts[j];
                r.m_t[c] = uvs ? fvals[j] : -1;
            }
            r.m_type = FACE_TRIANGLE;
            // The unused fourth vertex repeats the third, so it still names a vertex of this
            // triangle.
            r.m_v[3] = r.m_v[2];
            if (!uvs)
                r.m_t[3] = -1;
            dst->getFaceArray()[2 * q + u64(tri)] = r;
            if (perFace)
                dst->getMaterialArray()[2 * q + u64(tri)] = src.getFaceMaterial(baseFace[u64(f)]);
        }
        ++q;
    }
    OV_ASSERT(2 * q <= dst->getFaceArray().getSize(), "faceOffset <= dst->getFaceArray().getSize()", 4);
    return dst.release();
}

PolygonMesh* tessellateAdaptive(const PolygonMesh& src, const float4& cameraPosition, float pixelMeasure,
                                s32 factor)
{
    DiagSplitParams params(cameraPosition, pixelMeasure);
    params.m_subdivisionFactor = factor;
    MeshPtr dst(new PolygonMesh());
    {
        // The inner scope destroys the tessellator before its output is examined.
        DiagSplit tessellator(&src);
        tessellator.tessellate(dst.get(), params);
    }
    // No vertices means the tessellation gave nothing: the empty mesh is released by MeshPtr and
    // the caller falls back to a clone.
    if (dst->getNumVertices() == 0)
        return nullptr;
    return dst.release();
}
}  // namespace Orvell
