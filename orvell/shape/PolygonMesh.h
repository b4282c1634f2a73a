#pragma once

#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvellcommon/math/Array.h>

#include <cmath>
#include <functional>
#include <string>

namespace Orvell
{
// Whether a mesh position lies in float range: a hierarchy cannot be built over any other.
inline bool isFinitePosition(const float4& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Triangle-and-quad mesh: the control mesh as the client gave it (faces, positions, normals, two
// uv sets), its subdivision settings, its materials (one for all faces or one per face), its
// displacement settings, and what is derived from it (tangents, face boxes, a hierarchy over the
// faces, the render mesh).
//
// Settings that affect the render mesh never rebuild anything: they drop the cached render mesh
// (invalidateRenderMesh) and the next buildRenderMesh makes a new one.
class PolygonMesh : public ShapeBase
{
public:
    OV_DECLARE_ALLOCATOR(PolygonMesh)

    // Per-render-mesh state: adaptive tessellation settings, displacement shader, whether the
    // displacement has been applied, and the face hierarchy.
    struct RenderState
    {
        OV_DECLARE_ALLOCATOR(RenderState)

        RenderState();
        // Releases the displacement shader and deletes the hierarchy.
        ~RenderState();
        RenderState(const RenderState&) = delete;
        RenderState& operator=(const RenderState&) = delete;

        bool isAdaptive() const { return !(m_pixelMeasure == 0.f); }

        float4 m_cameraPosition;
        float m_pixelMeasure;
        s32 m_subdivisionFactor;
        Node* m_displacementShader;
        bool m_displaced;
        InplaceBVH* m_bvh;
    };

    // Client geometry for setGeometry. Every face has its own corner count (3 or more) in
    // faceSizes; every index array has one entry per corner. Normals and both uv sets are
    // optional (null pointer or count 0 together with a null index array).
    struct Geometry
    {
        const float3* positions = nullptr;
        u64 numPositions = 0;
        const float3* normals = nullptr;
        u64 numNormals = 0;
        const float2* uvs[2] = {nullptr, nullptr};
        u64 numUvs[2] = {0, 0};
        const s32* positionIndices = nullptr;
        const s32* normalIndices = nullptr;
        const s32* uvIndices[2] = {nullptr, nullptr};
        const s32* faceSizes = nullptr;
        u64 numFaces = 0;
    };

    // Looks up the object that replaces a stored identifier after a scene is read (null when
    // there is none).
    typedef std::function<Node*(u64 id)> RelinkLookup;

    PolygonMesh();
    ~PolygonMesh() override;

    // Derives tangents (when the mesh has uvs and none yet) and builds the face hierarchy once.
    s32 compile() override;
    // Shape record, then faces, positions, normals, uv set 0, material identifiers and the
    // portal light's identifier.
    void write(StreamBase* stream) const override;
    // Reads what write wrote (older layouts of normals and uvs by version). Counts that do not
    // fit the stream and face indices outside the arrays are refused (code 5) and the mesh is
    // left as it was. Material and portal identifiers stay pending until relinkObjects.
    void read(StreamBase* stream, s32 version) override;
    // Replaces the identifiers read by read with the objects lookup gives, taking a reference
    // on the portal light.
    void relinkObjects(const RelinkLookup& lookup);

    void setMaterial(Node* material) override;
    // Fails (code 4, "cannot set material to non existing face") for a face beyond the count.
    void setFaceMaterial(Node* material, int face) override;
    bool hasPerFaceMaterials() const override { return m_materialPerFace.getSize() != 1; }
    const Aabb* getAabbsForElements() const override;
    int getNumFaces() const override { return int(m_faces.getSize()); }
    u64 getNumVertices() const override { return m_vtx.getSize(); }
    u64 getNumNormals() const override { return m_n.getSize(); }
    u64 getNumTangents() const override { return m_tangents.getSize(); }
    int getNumUvs(int uvIdx) const override { return int(uvIdx == 0 ? m_uv.getSize() : m_uv1.getSize()); }
    bool hasUv1() const override { return m_uv1.getSize() != 0; }
    const float4* getVertexPtr() const override { return m_vtx.begin(); }
    const half4* getNormalPtr() const override { return m_n.begin(); }
    const half4* getTangentPtr() const override { return m_tangents.begin(); }
    const half4* getUvPtr(int uvIdx) const override;
    // Not checked: callers pass indices below the face count.
    Face* getFace(int face) override { return &m_faces[u64(face)]; }
    Node* getFaceMaterial(int face) const override;
    void computeAabbsForElements() override;
    // Makes a normal for every face without normals and turns faces whose corner normals all
    // point away from their geometric normal.
    void prepareFaces() override;
    void setSubdLevel(unsigned level) override;
    unsigned getSubdLevel() const override { return m_subdLevel; }
    void setDisplacementScaleRange(float scaleMin, float scaleMax) override;
    void setPortalLight(Node* light) override;
    Node* getPortalLight() const override { return m_portalLight; }
    ShapeBase* buildRenderMesh(MaterialSystemBase* materialSystem, TextureSystemBase* textureSystem, Scene* scene,
                               bool faceTree = true) override;
    void setDisplacementMaterial(Node* shader) override;
    Node* getDisplacementMaterial() const { return m_renderState->m_displacementShader; }
    // A new mesh with this mesh's attributes, geometry, materials and portal light; tangents,
    // subdivision and displacement settings and the render state start fresh.
    ShapeBase* clone() const override;
    InplaceBVH* getBvh() const override { return m_renderState->m_bvh; }

    // Replaces the geometry: quads stay quads, faces of more corners are split into a fan of
    // triangles around their first corner. Sizes below 3 and indices outside their arrays are
    // refused (code 1) and nothing changes. Materials become one null entry unless the mesh
    // has exactly one; tangents, face boxes and the hierarchy are dropped.
    void setGeometry(const Geometry& g);

    void invalidateRenderMesh();
    void markRenderMeshDirty() { invalidateRenderMesh(); }
    void setAdaptiveSubdivision(const float4& cameraPosition, float pixelMeasure, s32 factor);
    void setSubdivisionBoundary(int rule);
    void setBoundaryInterpolation(int rule) { setSubdivisionBoundary(rule); }
    void setCreaseWeight(float weight);
    float getCreaseWeight() const { return m_creaseWeight; }
    // One uv (0.5, 0.5) for every corner.
    void setDefaultUv();
    void getTriangleVertices(int face, float4& p0, float4& p1, float4& p2) const;
    void getQuadVertices(int face, float4& p0, float4& p1, float4& p2, float4& p3) const;
    void getFaceVertexPositions(int face, float4& p0, float4& p1, float4& p2) const
    {
        getTriangleVertices(face, p0, p1, p2);
    }
    PolygonMesh* getRenderMesh() const { return m_renderMesh; }
    const RenderState& getRenderState() const { return *m_renderState; }
    float getDisplacementScaleMin() const { return m_displacementScaleMin; }
    float getDisplacementScaleMax() const { return m_displacementScaleMax; }

    // Moves every vertex that a face uses once along the normal of the first corner that uses
    // it, by scaleMin + (scaleMax - scaleMin) * height(uv of that corner), then recomputes the
    // normals. Faces without normals get theirs first. Does nothing without a height function.
    void displaceVertices(float scaleMin, float scaleMax, const std::function<float(const float3& uv)>& height);
    // Area-weighted face normals summed per normal entry, each scaled by the mesh's scale.
    void recomputeNormals();

    // Arrays for the code that fills a mesh (mesh creation and readers). Who changes the faces
    // or positions calls invalidateRenderMesh.
    Array<Face, 0>& getFaceArray() { return m_faces; }
    Array<float4, 0>& getVertexArray() { return m_vtx; }
    Array<half4, 0>& getNormalArray() { return m_n; }
    Array<half4, 0>& getUvArray(int uvIdx) { return uvIdx == 0 ? m_uv : m_uv1; }
    Array<half4, 0>& getTangentArray() { return m_tangents; }
    const Array<Face, 0>& getFaceArray() const { return m_faces; }
    const Array<float4, 0>& getVertexArray() const { return m_vtx; }
    const Array<half4, 0>& getNormalArray() const { return m_n; }
    const Array<half4, 0>& getUvArray(int uvIdx) const { return uvIdx == 0 ? m_uv : m_uv1; }
    u64 getNumMaterials() const { return m_materialPerFace.getSize(); }
    // The material per face (one entry: the material of every face); no references are held.
    Array<Node*, 0>& getMaterialArray() { return m_materialPerFace; }

    // Subdivision topology.
    Array<int2, 0>& getCreaseEdges() { return m_creaseEdges; }
    Array<float, 0>& getCreaseWeights() { return m_creaseWeights; }
    Array<s32, 0>& getCornerVertexArray() { return m_cornerVertices; }
    Array<float, 0>& getCornerWeightArray() { return m_cornerWeights; }
    Array<s32, 0>& getHoles() { return m_holes; }
    const Array<int2, 0>& getCreaseEdges() const { return m_creaseEdges; }
    const Array<float, 0>& getCreaseWeights() const { return m_creaseWeights; }
    const Array<s32, 0>& getCornerVertexArray() const { return m_cornerVertices; }
    const Array<float, 0>& getCornerWeightArray() const { return m_cornerWeights; }
    const Array<s32, 0>& getHoles() const { return m_holes; }
    const s32* getCornerIndices() const { return m_cornerVertices.begin(); }
    const float* getCornerWeights() const { return m_cornerWeights.begin(); }
    u64 getNumCornerWeights() const { return m_cornerWeights.getSize(); }
    const std::string& getCreaseMethod() const { return m_creaseMethod; }
    void setCreaseMethod(const std::string& m) { m_creaseMethod = m; }
    const std::string& getTriangleSubdivisionRule() const { return m_triangleSubdivision; }
    void setTriangleSubdivisionRule(const std::string& r) { m_triangleSubdivision = r; }
    int getBoundaryInterpolation() const { return m_boundaryInterpolation; }
    int getFaceVaryingInterpolation() const { return m_faceVaryingInterpolation; }
    void setFaceVaryingInterpolation(int rule) { m_faceVaryingInterpolation = rule; }
    bool isLeftHanded() const { return m_leftHanded; }
    void setLeftHanded(bool on) { m_leftHanded = on; }

protected:
    // Tangent per normal entry with handedness in w, from positions and uv set 0; does nothing
    // when the mesh has tangents already or no uvs.
    void calculateTangentsIfNeeded();

    Array<Face, 0> m_faces;
    Array<float4, 0> m_vtx;
    Array<half4, 0> m_n;
    Array<half4, 0> m_uv;
    Array<half4, 0> m_uv1;
    Array<half4, 0> m_tangents;
    Array<int2, 0> m_creaseEdges;
    Array<float, 0> m_creaseWeights;
    std::string m_creaseMethod;
    Array<s32, 0> m_cornerVertices;
    Array<float, 0> m_cornerWeights;
    Array<s32, 0> m_holes;
    int m_boundaryInterpolation;
    std::string m_triangleSubdivision;
    int m_faceVaryingInterpolation;
    bool m_leftHanded;
    float m_creaseWeight;
    Array<Node*, 0> m_materialPerFace;
    Array<Aabb, 0> m_faceAabbs;
    PolygonMesh* m_renderMesh;
    unsigned m_subdLevel;
    float m_displacementScaleMin;
    float m_displacementScaleMax;
    Node* m_portalLight;
    RenderState* m_renderState;
    // Identifiers read from a stream, waiting for relinkObjects.
    Array<u64, 0> m_pendingMaterialIds;
    u64 m_pendingPortalId;
};

inline float4 halfToFloat4(const half4& h)
{
    return make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w));
}

// Tangent and bitangent of a triangle with face normal n, corners p0..p2 and uvs uv0..uv2
// (u, v in x, y); both (0, 0, 0, 1) for a zero normal.
void calculateTangent(const float4& n, const float4& p0, const float4& p1, const float4& p2, const float4& uv0,
                      const float4& uv1, const float4& uv2, float4& tangent, float4& bitangent);
}  // namespace Orvell
