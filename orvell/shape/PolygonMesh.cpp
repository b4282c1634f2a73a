/*
 * Stores a mesh of triangles and quads, fills it from caller arrays or a stream record, and
 * manages what is derived from it. setGeometry and read both build into locals and check the
 * indices before they replace any array. read also runs prepareFaces, which supplies missing
 * normals and settles the winding; setGeometry does not, so faces without normals keep index -1
 * until it runs. Setters that affect the rendered surface go through invalidateRenderMesh, while
 * the bounding volume hierarchy is built by compile and dropped by read and setGeometry. Material
 * and portal identifiers from a record wait for relinkObjects.
 */
#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/acc/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <orvellcommon/serialization/stream/DataStream.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// Copies elements as raw bytes, so T must be plain data; pointers are copied without taking
// references. Empty arrays skip memcpy, which requires valid pointers even for a length of zero.
template <typename T>
void copyArray(Array<T, 0>& dst, const Array<T, 0>& src)
{
    dst.resize(src.getSize(), false);
    if (src.getSize() != 0)
        std::memcpy(static_cast<void*>(dst.begin()), src.begin(), src.getSize() * sizeof(T));
}

template <typename T>
void assignArray(Array<T, 0>& dst, const std::vector<T>& src)
{
    dst.resize(src.size(), false);
    if (!src.empty())
        std::memcpy(static_cast<void*>(dst.begin()), src.data(), src.size() * sizeof(T));
}

// Layout of a block: element count, capacity, then the elements. The bytes come straight from the
// array, so elementBytes has to equal the size of T.
template <typename T>
void writeBlock(StreamBase* stream, const Array<T, 0>& a, u64 elementBytes)
{
    const u64 size = a.getSize(), capacity = a.getCapacity();
    stream->write(&size, 8);
    stream->write(&capacity, 8);
    if (size != 0)
        stream->write(a.begin(), size * elementBytes);
}

// Reads an array block of elements of 'elementBytes' bytes. The elements are read in chunks, so
// a stored count larger than the data left fails on the stream before much memory is taken.
template <typename T>
std::vector<T> readBlock(StreamBase* stream)
{
    u64 size = 0, capacity = 0;
    stream->read(&size, 8);
    stream->read(&capacity, 8);
    // An array never holds more than its capacity, so a larger count marks a damaged record before
    // any element is read. The capacity serves no other purpose here.
    OV_ASSERT(size <= capacity, "array block holds more elements than its capacity", 5);
    std::vector<T> out;
    const u64 chunk = 1u << 16;
    for (u64 done = 0; done < size;)
    {
        // For 150000 elements the rounds read 65536, 65536 and 18928.
        const u64 n = min(chunk, size - done);
        out.resize(done + n);
        stream->read(&out[done], n * sizeof(T));
        done += n;
    }
    return out;
}

inline bool inRange(s32 idx, u64 size) { return idx >= 0 && u64(idx) < size; }

// Whether the corner indices of every face lie inside the arrays they index.
bool facesAreValid(const std::vector<Face>& faces, u64 nVtx, u64 nN, u64 nUv)
{
    for (const Face& f : faces)
    {
        // getNumCorners counts three corners for anything that is not a quad, so other face types
        // are refused before their corners are looked at.
        if (f.m_type != FACE_TRIANGLE && f.m_type != FACE_QUAD)
            return false;
        // Corner 0 speaks for the whole face, as it does in prepareFaces. A face that mixes -1
        // with real normal indices is refused, because prepareFaces would otherwise index the
        // normals with -1.
        const bool noNormals = f.m_n[0] == -1;
        for (int c = 0; c < f.getNumCorners(); ++c)
        {
            if (!inRange(f.m_v[c], nVtx))
                return false;
            if (noNormals ? f.m_n[c] != -1 : !inRange(f.m_n[c], nN))
                return false;
            // With no uvs in the record the indices are not checked, since read then points every
            // corner at the default uv. The fourth corner of a triangle is not checked either;
            // prepareFaces overwrites its position index.
            if (nUv != 0 && !inRange(f.m_t[c], nUv))
                return false;
        }
    }
    return true;
}
}  // namespace

PolygonMesh::RenderState::RenderState()
    : m_cameraPosition(0.f, 0.f, 0.f, 0.f),
      m_pixelMeasure(0.f),
      m_subdivisionFactor(0),
      m_displacementShader(nullptr),
      m_displaced(false),
      m_bvh(nullptr)
{
}

PolygonMesh::RenderState::~RenderState()
{
    if (m_displacementShader != nullptr)
        m_displacementShader->release();
    if (m_bvh != nullptr)
        m_bvh->release();
}

PolygonMesh::PolygonMesh()
    : ShapeBase(SHAPE_POLYGON_MESH),
      m_creaseMethod("normal"),
      m_boundaryInterpolation(2),
      m_triangleSubdivision("catmark"),
      m_faceVaryingInterpolation(5),
      m_leftHanded(false),
      m_creaseWeight(0.f),
      m_renderMesh(nullptr),
      m_subdLevel(0),
      m_displacementScaleMin(0.f),
      m_displacementScaleMax(1.f),
      m_portalLight(nullptr),
      m_renderState(new RenderState()),
      m_pendingPortalId(0)
{
}

PolygonMesh::~PolygonMesh()
{
    // Has to come before m_renderState is deleted, because invalidateRenderMesh writes to it.
    invalidateRenderMesh();
    if (m_portalLight != nullptr)
        m_portalLight->release();
    delete m_renderState;
}

s32 PolygonMesh::compile()
{
    calculateTangentsIfNeeded();
    // An existing tree is kept, so code that replaces faces or positions has to drop it first, as
    // read and setGeometry do.
    if (m_renderState->m_bvh == nullptr)
    {
        const u32 n = u32(getNumFaces());
        // The boxes count as absent when their number differs from the number of faces; the build
        // below needs one per face.
        if (n != 0 && getAabbsForElements() == nullptr)
            computeAabbsForElements();
        std::vector<u32> indices(n);
        for (u32 i = 0; i < n; ++i)
            indices[i] = i;
        InplaceBVH* bvh = new InplaceBVH();
        try
        {
            bvh->build(indices.data(), getAabbsForElements(), n);
        }
        catch (...)
        {
            // The tree is stored in the render state only after a successful build. A failed one
            // is released here, and the next compile starts again from nothing.
            bvh->release();
            throw;
        }
        m_renderState->m_bvh = bvh;
    }
    return 0;
}

void PolygonMesh::write(StreamBase* stream) const
{
    // The order of the blocks is the record format, and read takes them in the same order. Normals
    // and uvs go out as half4, the layout read expects from version 11 on.
    ShapeBase::write(stream);
    writeBlock(stream, m_faces, sizeof(Face));
    writeBlock(stream, m_vtx, sizeof(float4));
    writeBlock(stream, m_n, sizeof(half4));
    writeBlock(stream, m_uv, sizeof(half4));
    // The material pointers are written as 8-byte values; read takes them back as the u64
    // identifiers that relinkObjects looks up.
    writeBlock(stream, m_materialPerFace, 8);
    const u64 portal = objectId(m_portalLight);
    stream->write(&portal, 8);
}

void PolygonMesh::read(StreamBase* stream, s32 version)
{
    // Packed uv elements of older records: two floats up to version 4, three floats from version 5
    // to 10.
    struct Float2
    {
        float u, v;
    };
    struct Float3
    {
        float x, y, z;
    };
    // The shape part is kept aside: a refused or short record leaves the mesh as it was.
    DataStream saved;
    ShapeBase::write(&saved);
    std::vector<Face> faces;
    std::vector<float4> vtx;
    std::vector<half4> normals, uvs;
    std::vector<u64> materialIds;
    u64 portalId = 0;
    try
    {
        ShapeBase::read(stream, version);
        faces = readBlock<Face>(stream);
        vtx = readBlock<float4>(stream);
        // Records before version 11 store normals as four full floats, which are narrowed to half4
        // here. The block must be read in its stored width, or every block after it would start at
        // the wrong byte.
        if (version >= 11)
            normals = readBlock<half4>(stream);
        else
            for (const float4& n : readBlock<float4>(stream))
                normals.push_back(make_half4(n.x, n.y, n.z, n.w));
        if (version <= 4)
            for (const Float2& t : readBlock<Float2>(stream))
                uvs.push_back(make_half4(t.u, t.v, 0.f, 0.f));
        else if (version <= 10)
            for (const Float3& t : readBlock<Float3>(stream))
                uvs.push_back(make_half4(t.x, t.y, t.z, 0.f));
        else
            uvs = readBlock<half4>(stream);
        materialIds = readBlock<u64>(stream);
        stream->read(&portalId, 8);
        // Both checks sit inside the try block so that a refused record also restores the shape
        // part. The code after it, prepareFaces above all, indexes vertices and normals without
        // checking again.
        OV_ASSERT(facesAreValid(faces, vtx.size(), normals.size(), uvs.size()),
                  "mesh record has a face index outside its arrays", 5);
        OV_ASSERT(std::all_of(vtx.begin(), vtx.end(), isFinitePosition), "mesh record has a position beyond float range",
                  5);
    }
    catch (...)
    {
        DataStream back(saved.getData(), saved.getPosition());
        ShapeBase::read(&back, STREAM_VERSION);
        throw;
    }

    // The record has been accepted by now, so the members may change. The render mesh, the tree
    // and the tangents belong to the old geometry and go first.
    invalidateRenderMesh();
    if (m_renderState->m_bvh != nullptr)
    {
        m_renderState->m_bvh->release();
        m_renderState->m_bvh = nullptr;
    }
    m_tangents.resize(0);
    assignArray(m_faces, faces);
    assignArray(m_vtx, vtx);
    assignArray(m_n, normals);
    assignArray(m_uv, uvs);
    // Has to follow the assignment of m_faces, since it rewrites the uv index of every corner.
    if (uvs.empty())
        setDefaultUv();
    // Materials and the portal light are objects of the scene being read: they are resolved by
    // relinkObjects once every record is in.
    m_materialPerFace.resize(materialIds.size(), false);
    // The list already has its final length but holds nulls, so getFaceMaterial returns null for
    // these faces until relinkObjects has run.
    for (u64 i = 0; i < materialIds.size(); ++i)
        m_materialPerFace[i] = nullptr;
    assignArray(m_pendingMaterialIds, materialIds);
    if (m_portalLight != nullptr)
        m_portalLight->release();
    m_portalLight = nullptr;
    m_pendingPortalId = portalId;
    // Runs last because it reads faces, positions and normals together and may append to the
    // normals.
    prepareFaces();
}

void PolygonMesh::relinkObjects(const RelinkLookup& lookup)
{
    // The smaller count keeps the loop inside both lists should the material list have been
    // resized since read. An identifier of 0 means no material and is not looked up. The pending
    // list is emptied afterwards, so a second call leaves the materials alone.
    const u64 n = min(m_pendingMaterialIds.getSize(), m_materialPerFace.getSize());
    for (u64 i = 0; i < n; ++i)
        m_materialPerFace[i] = m_pendingMaterialIds[i] == 0 ? nullptr : lookup(m_pendingMaterialIds[i]);
    m_pendingMaterialIds.resize(0);
    if (m_pendingPortalId != 0)
    {
        // Only a light can be a portal; a link to anything else (the mesh itself, a shape that
        // would hold it in a cycle, a material) gives no portal.
        Node* light = lookup(m_pendingPortalId);
        if (light != nullptr && light->getNodeType() != NODE_LIGHT)
            light = nullptr;
        if (light != nullptr)
            light->addRef();
        if (m_portalLight != nullptr)
            m_portalLight->release();
        m_portalLight = light;
        m_pendingPortalId = 0;
    }
}

void PolygonMesh::setMaterial(Node* material)
{
    const bool differs = m_materialPerFace.getSize() == 0 || m_materialPerFace[0] != material;
    // The derived mesh gets the material too, before invalidateRenderMesh gives up this mesh's
    // reference to it; anyone else still holding it then sees the new material.
    if (differs && m_renderMesh != nullptr && m_renderMesh != this && m_subdLevel != 0)
        m_renderMesh->setMaterial(material);
    // One material for the whole mesh is stored as a list of one entry, so a per-face list shrinks
    // to that. notify runs while the old entries are still in place.
    if (hasPerFaceMaterials())
    {
        notify(-1);
        m_materialPerFace.resize(1);
    }
    OV_ASSERT(m_materialPerFace.getSize() >= 1, 0);
    m_materialPerFace[0] = material;
    invalidateRenderMesh();
}

void PolygonMesh::setFaceMaterial(Node* material, int face)
{
    OV_ASSERT(face >= 0 && u64(face) < m_faces.getSize(), "cannot set material to non existing face", 4);
    const u64 n = m_faces.getSize();
    // The first change of a single face widens the list to one entry per face, each starting as
    // the material of the whole mesh. With the list [A] and four faces, setting B on face 2 gives
    // [A, A, B, A].
    if (m_materialPerFace.getSize() != n)
    {
        Node* first = m_materialPerFace.getSize() != 0 ? m_materialPerFace[0] : nullptr;
        m_materialPerFace.resize(n);
        m_materialPerFace[0] = first;
        for (u64 i = 1; i < n; ++i)
            m_materialPerFace[i] = first;
    }
    m_materialPerFace[u64(face)] = material;
    invalidateRenderMesh();
}

const Aabb* PolygonMesh::getAabbsForElements() const
{
    return m_faceAabbs.getSize() == m_faces.getSize() ? m_faceAabbs.begin() : nullptr;
}

const half4* PolygonMesh::getUvPtr(int uvIdx) const
{
    // A request for the second set falls back to the first when the mesh has no second one; any
    // other index also gets the first.
    if (uvIdx == 1 && m_uv1.getSize() != 0)
        return m_uv1.begin();
    return m_uv.begin();
}

Node* PolygonMesh::getFaceMaterial(int face) const
{
    // The list has three forms: empty (no material), one entry (the whole mesh, whatever the face
    // index) and one entry per face. Only the last form uses the index, and it is not
    // range-checked, so the caller must pass an existing face.
    const u64 n = m_materialPerFace.getSize();
    if (n == 0)
        return nullptr;
    if (n == 1)
        return m_materialPerFace[0];
    return m_materialPerFace[u64(face)];
}

// Rebuilds the box of each face and, as their union, the box of the mesh. An empty mesh leaves the
// mesh box empty.
void PolygonMesh::computeAabbsForElements()
{
    m_aabb.setEmpty();
    const u64 n = m_faces.getSize();
    m_faceAabbs.resize(n);
    for (u64 i = 0; i < n; ++i)
    {
        float4 p[4];
        if (m_faces[i].m_type == FACE_QUAD)
            getQuadVertices(int(i), p[0], p[1], p[2], p[3]);
        else
        {
            getTriangleVertices(int(i), p[0], p[1], p[2]);
            // Repeating corner 0 lets the loop below take four points for either face type without
            // enlarging a triangle's box.
            p[3] = p[0];
        }
        Aabb& box = m_faceAabbs[i];
        box.setEmpty();
        for (const float4& q : p)
            box.includePoint(q);
        m_aabb.includeAabb(box);
    }
}

// Completes faces in place. A face without normals gets its plane's normal; a face whose normals
// oppose its plane has its winding reversed. Corner indices must already be valid. Running it
// twice is harmless to the winding: a generated normal agrees with its plane, and a reversed face
// now agrees with its normals.
void PolygonMesh::prepareFaces()
{
    for (u64 i = 0; i < m_faces.getSize(); ++i)
    {
        Face& f = m_faces[i];
        const float4 p0 = m_vtx[u64(f.m_v[0])], p1 = m_vtx[u64(f.m_v[1])], p2 = m_vtx[u64(f.m_v[2])];
        const float4 g = normalize3(cross3(p1 - p0, p2 - p0));
        if (f.m_n[0] == -1)
        {
            // The count before the append is the index of the new normal: with 12 normals stored,
            // the face gets index 12 and the array grows to 13.
            const s32 k = s32(m_n.getSize());
            m_n.pushBack(make_half4(g.x, g.y, g.z, 0.f));
            if (f.m_type == FACE_QUAD)
                f.setNormalIndices(k, k, k, k);
            else
                f.setNormalIndices(k, k, k, 0);
            f.m_flags |= FACE_FLAG_PLANE_NORMAL;
        }
        else
        {
            // The normals at corners 0, 1 and 2 must all point strictly against the plane; a
            // single one at or above zero keeps the order. For (0,0,0), (1,0,0), (0,1,0) the plane
            // normal is (0,0,1), so normals of (0,0,-1) reverse the triangle to corners 2, 1, 0,
            // whose plane normal is (0,0,-1).
            bool away = true;
            for (int c = 0; c < 3; ++c)
                away = away && dot3F4(halfToFloat4(m_n[u64(f.m_n[c])]), g) < 0.f;
            if (away)
            {
                // Position, normal and both uv indices move together, so each corner keeps its own
                // attributes.
                auto swapCorners = [&f](int a, int b) {
                    std::swap(f.m_v[a], f.m_v[b]);
                    std::swap(f.m_n[a], f.m_n[b]);
                    std::swap(f.m_t[a], f.m_t[b]);
                    std::swap(f.m_t1[a], f.m_t1[b]);
                };
                // Corners 0 and 2 stay where they are: a quad keeps the diagonal it is drawn
                // along, so that its normals decide its facing, never its surface.
                if (f.m_type == FACE_QUAD)
                    swapCorners(1, 3);
                else
                    swapCorners(0, 2);
            }
        }
        // Comes after the swap, which may have put another vertex in corner 2; the repeated corner
        // has to match the new one.
        if (f.m_type != FACE_QUAD)
            f.m_v[3] = f.m_v[2];
    }
}

void PolygonMesh::setSubdLevel(unsigned level)
{
    // Setting the current level again returns early, which keeps the render mesh; the other
    // setters with such a test do so for the same reason.
    if (level == m_subdLevel)
        return;
    m_subdLevel = level;
    invalidateRenderMesh();
}

void PolygonMesh::setDisplacementScaleRange(float scaleMin, float scaleMax)
{
    // Accepts the bounds in either order, so the stored minimum never exceeds the maximum: (2, -1)
    // is kept as -1 and 2.
    if (scaleMin > scaleMax)
        std::swap(scaleMin, scaleMax);
    m_displacementScaleMin = scaleMin;
    m_displacementScaleMax = scaleMax;
    invalidateRenderMesh();
}

void PolygonMesh::setPortalLight(Node* light)
{
    if (light != nullptr)
        light->addRef();
    if (m_portalLight != nullptr)
        m_portalLight->release();
    m_portalLight = light;
    // Cancels a portal still waiting from read; otherwise a later relinkObjects would replace the
    // light set here.
    m_pendingPortalId = 0;
    invalidateRenderMesh();
}

void PolygonMesh::setDisplacementMaterial(Node* shader)
{
    // A reference to the pointer inside the render state, so the assignment below updates the mesh
    // and not a local copy.
    Node*& current = m_renderState->m_displacementShader;
    if (shader == current)
        return;
    if (shader != nullptr)
        shader->addRef();
    if (current != nullptr)
        current->release();
    current = shader;
    invalidateRenderMesh();
}

ShapeBase* PolygonMesh::clone() const
{
    // The copy gets a fresh render state from its constructor, so it has no tree and no render
    // mesh until it makes its own. Material pointers are shared without a reference, whereas the
    // portal light gains one because each mesh releases it on destruction.
    PolygonMesh* m = new PolygonMesh();
    copyAttributes(m);
    copyArray(m->m_faces, m_faces);
    copyArray(m->m_vtx, m_vtx);
    copyArray(m->m_n, m_n);
    copyArray(m->m_uv, m_uv);
    copyArray(m->m_uv1, m_uv1);
    copyArray(m->m_materialPerFace, m_materialPerFace);
    copyArray(m->m_faceAabbs, m_faceAabbs);
    m->m_portalLight = m_portalLight;
    if (m_portalLight != nullptr)
        m_portalLight->addRef();
    return m;
}

void PolygonMesh::setGeometry(const Geometry& g)
{
    OV_ASSERT(g.faceSizes != nullptr || g.numFaces == 0, "mesh without face sizes", 1);
    OV_ASSERT(g.positionIndices != nullptr || g.numFaces == 0, "mesh without position indices", 1);
    OV_ASSERT(g.positions != nullptr || g.numPositions == 0, "mesh without positions", 1);
    OV_ASSERT(g.normals != nullptr || g.numNormals == 0, "normal count without normals", 1);
    // The index list decides whether an attribute is used. Normals or uvs passed without indices
    // are ignored, and their arrays end up empty.
    const bool hasNormals = g.normalIndices != nullptr;
    const bool hasUv[2] = {g.uvIndices[0] != nullptr, g.uvIndices[1] != nullptr};
    for (int s = 0; s < 2; ++s)
        OV_ASSERT(g.uvs[s] != nullptr || g.numUvs[s] == 0, "uv count without uvs", 1);

    std::vector<Face> faces;
    faces.reserve(g.numFaces);
    // Position of the current face's first corner in the index lists. Face sizes 4, 3, 5 give
    // offsets 0, 4 and 7, and all index lists share them.
    u64 corner = 0;
    auto checked = [](s32 idx, u64 size) {
        OV_ASSERT(inRange(idx, size), "mesh index outside its array", 1);
        return idx;
    };
    for (u64 f = 0; f < g.numFaces; ++f)
    {
        const s32 size = g.faceSizes[f];
        OV_ASSERT(size >= 3, "mesh face with fewer than three corners", 1);
        // Corner lists of the output faces: the quad as it is, larger faces as a fan.
        auto fill = [&](Face& out, const int* corners, int n) {
            out.m_type = n == 4 ? FACE_QUAD : FACE_TRIANGLE;
            for (int c = 0; c < n; ++c)
            {
                const u64 k = corner + u64(corners[c]);
                out.m_v[c] = checked(g.positionIndices[k], g.numPositions);
                if (hasNormals)
                    out.m_n[c] = checked(g.normalIndices[k], g.numNormals);
                if (hasUv[0])
                    out.m_t[c] = checked(g.uvIndices[0][k], g.numUvs[0]);
                if (hasUv[1])
                    out.m_t1[c] = checked(g.uvIndices[1][k], g.numUvs[1]);
            }
            if (n == 3)
            {
                out.m_v[3] = out.m_v[2];
                if (hasNormals)
                    out.m_n[3] = out.m_n[2];
                if (hasUv[0])
                    out.m_t[3] = out.m_t[2];
                if (hasUv[1])
                    out.m_t1[3] = out.m_t1[2];
            }
        };
        if (size <= 4)
        {
            const int corners[4] = {0, 1, 2, 3};
            Face out;
            fill(out, corners, size);
            faces.push_back(out);
        }
        else
            for (int k = 1; k + 1 < size; ++k)
            {
                const int corners[3] = {0, k, k + 1};
                Face out;
                fill(out, corners, 3);
                faces.push_back(out);
            }
        corner += u64(size);
    }

    // All checks have passed at this point; a refused mesh has thus left the previous geometry
    // untouched.
    invalidateRenderMesh();
    if (m_renderState->m_bvh != nullptr)
    {
        m_renderState->m_bvh->release();
        m_renderState->m_bvh = nullptr;
    }
    assignArray(m_faces, faces);
    m_vtx.resize(g.numPositions, false);
    for (u64 i = 0; i < g.numPositions; ++i)
        m_vtx[i] = make_float4(g.positions[i].x, g.positions[i].y, g.positions[i].z, 0.f);
    m_n.resize(hasNormals ? g.numNormals : 0, false);
    for (u64 i = 0; hasNormals && i < g.numNormals; ++i)
        m_n[i] = make_half4(g.normals[i].x, g.normals[i].y, g.normals[i].z, 0.f);
    for (int s = 0; s < 2; ++s)
    {
        Array<half4, 0>& uv = s == 0 ? m_uv : m_uv1;
        const u64 n = hasUv[s] ? g.numUvs[s] : 0;
        uv.resize(n, false);
        for (u64 i = 0; i < n; ++i)
            uv[i] = make_half4(g.uvs[s][i].x, g.uvs[s][i].y, 0.f, 0.f);
    }
    m_tangents.resize(0);
    // With the list empty, getAabbsForElements returns null for any mesh that has faces, which
    // makes compile compute the boxes anew.
    m_faceAabbs.resize(0);
    // A per-face list belongs to the old faces and is replaced by one null entry. A single
    // material stays, since it fits any number of faces.
    if (m_materialPerFace.getSize() != 1)
    {
        m_materialPerFace.resize(1);
        m_materialPerFace[0] = nullptr;
    }
}

void PolygonMesh::invalidateRenderMesh()
{
    // A mesh may be its own render mesh. That link is not counted, and releasing it would take
    // away a reference somebody else holds.
    if (m_renderMesh != nullptr && m_renderMesh != this)
        m_renderMesh->release();
    m_renderMesh = nullptr;
    m_renderState->m_displaced = false;
}

void PolygonMesh::setAdaptiveSubdivision(const float4& cameraPosition, float pixelMeasure, s32 factor)
{
    RenderState& s = *m_renderState;
    // The comparison is exact, so the slightest move of the camera drops the render mesh, while
    // repeating the same values keeps it.
    const bool same = s.m_cameraPosition.x == cameraPosition.x && s.m_cameraPosition.y == cameraPosition.y &&
                      s.m_cameraPosition.z == cameraPosition.z && s.m_cameraPosition.w == cameraPosition.w &&
                      s.m_pixelMeasure == pixelMeasure && s.m_subdivisionFactor == factor;
    if (same)
        return;
    s.m_cameraPosition = cameraPosition;
    s.m_pixelMeasure = pixelMeasure;
    s.m_subdivisionFactor = factor;
    invalidateRenderMesh();
}

void PolygonMesh::setSubdivisionBoundary(int rule)
{
    if (rule == m_boundaryInterpolation)
        return;
    m_boundaryInterpolation = rule;
    invalidateRenderMesh();
}

void PolygonMesh::setCreaseWeight(float weight)
{
    if (weight == m_creaseWeight)
        return;
    m_creaseWeight = weight;
    invalidateRenderMesh();
}

void PolygonMesh::setDefaultUv()
{
    m_uv.resize(1, false);
    m_uv[0] = make_half4(0.5f, 0.5f, 0.f, 0.f);
    // All four indices are set, also the unused fourth one of a triangle, so every corner refers
    // to the single entry.
    for (u64 i = 0; i < m_faces.getSize(); ++i)
        for (int c = 0; c < 4; ++c)
            m_faces[i].m_t[c] = 0;
    invalidateRenderMesh();
}

void PolygonMesh::getTriangleVertices(int face, float4& p0, float4& p1, float4& p2) const
{
    const Face& f = m_faces[u64(face)];
    p0 = m_vtx[u64(f.m_v[0])];
    p1 = m_vtx[u64(f.m_v[1])];
    p2 = m_vtx[u64(f.m_v[2])];
}

void PolygonMesh::getQuadVertices(int face, float4& p0, float4& p1, float4& p2, float4& p3) const
{
    // Meant for quads. A triangle whose corner 3 repeats corner 2 yields the same point in p2 and
    // p3.
    getTriangleVertices(face, p0, p1, p2);
    p3 = m_vtx[u64(m_faces[u64(face)].m_v[3])];
}
}  // namespace Orvell
