/*
 * Answers shape queries for an instance by forwarding the geometry ones to its base, while its own
 * materials take precedence over the base's. m_hasMaterial decides whether the override applies at
 * all; when it does, a non-empty per-face list wins over the single material. Loading takes two
 * steps: read stores identifiers and leaves the base and material null, then relinkObjects turns
 * the identifiers into pointers. The base and the portal light are held by reference count, while
 * materials are plain pointers on which no reference is taken.
 */
#include <orvell/shape/InstancedShape.h>

#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/stream/DataStream.h>

namespace Orvell
{
InstancedShape::InstancedShape(ShapeBase* base)
    : ShapeBase(SHAPE_INSTANCED),
      m_baseShape(base),
      m_hasMaterial(false),
      m_material(nullptr),
      m_pendingBaseId(0),
      m_pendingMaterialId(0)
{
    if (m_baseShape != nullptr)
        m_baseShape->addRef();
}

InstancedShape::InstancedShape() : InstancedShape(nullptr) {}

InstancedShape::~InstancedShape()
{
    if (m_baseShape != nullptr)
        m_baseShape->release();
    if (m_portalLight != nullptr)
        m_portalLight->release();
}

void InstancedShape::setPortalLight(Node* light)
{
    // The new reference is taken before the old one is dropped, so setting the light that is
    // already set cannot release its last reference in between.
    if (light != nullptr)
        light->addRef();
    if (m_portalLight != nullptr)
        m_portalLight->release();
    m_portalLight = light;
}

void InstancedShape::write(StreamBase* stream) const
{
    ShapeBase::write(stream);
    const u64 base = objectId(m_baseShape);
    const u8 hasMaterial = m_hasMaterial ? 1 : 0;
    const u64 material = objectId(m_material);
    stream->write(&base, 8);
    stream->write(&hasMaterial, 1);
    stream->write(&material, 8);
}

void InstancedShape::read(StreamBase* stream, s32 version)
{
    // ShapeBase::read writes straight into this object, so its part is saved first; the instance's
    // own fields go into locals until the whole record has been read.
    DataStream saved;
    ShapeBase::write(&saved);
    u64 base = 0, material = 0;
    u8 hasMaterial = 0;
    try
    {
        ShapeBase::read(stream, version);
        stream->read(&base, 8);
        stream->read(&hasMaterial, 1);
        stream->read(&material, 8);
    }
    catch (...)
    {
        // The saved copy was produced by the current write, so it is read back with STREAM_VERSION
        // and not with the version of the failing record.
        DataStream back(saved.getData(), saved.getPosition());
        ShapeBase::read(&back, STREAM_VERSION);
        throw;
    }
    // The base and the material are objects of the scene being read: they are resolved by
    // relinkObjects once every record is in.
    if (m_baseShape != nullptr)
        m_baseShape->release();
    m_baseShape = nullptr;
    m_material = nullptr;
    m_hasMaterial = hasMaterial != 0;
    m_materialPerFace.clear();
    m_pendingBaseId = base;
    m_pendingMaterialId = material;
}

void InstancedShape::relinkObjects(const RelinkLookup& lookup)
{
    if (m_pendingBaseId != 0)
    {
        // The cast gives null for a node that is not a shape. If instances A and B name each
        // other, relinking A succeeds because B has no base yet; relinking B then walks A, B,
        // meets itself and stays without a base.
        ShapeBase* base = dynamic_cast<ShapeBase*>(lookup(m_pendingBaseId));
        // A base that leads back to this instance (itself, or an instance of it) would hold it in
        // a cycle: no base then.
        for (const ShapeBase* s = base; s != nullptr; s = s->getBaseShape())
        {
            if (s == this)
            {
                base = nullptr;
                break;
            }
        }
        if (base != nullptr)
            base->addRef();
        if (m_baseShape != nullptr)
            m_baseShape->release();
        m_baseShape = base;
        m_pendingBaseId = 0;
    }
    if (m_pendingMaterialId != 0)
    {
        m_material = lookup(m_pendingMaterialId);
        m_pendingMaterialId = 0;
    }
}

void InstancedShape::setMaterial(Node* material)
{
    // Null clears the flag as well, which sends getFaceMaterial back to the base's materials.
    m_hasMaterial = material != nullptr;
    m_material = material;
    if (m_materialPerFace.getSize() != 0)
    {
        notify(-1);
        m_materialPerFace.clear();
    }
}

void InstancedShape::setFaceMaterial(Node* material, int face)
{
    m_hasMaterial = true;
    if (m_materialPerFace.getSize() == 0 && m_baseShape != nullptr && m_baseShape->getShapeType() == SHAPE_POLYGON_MESH)
    {
        // One entry per face of the base, each the material the base gives that face (a base
        // with a single material fills every entry with it).
        const int n = m_baseShape->getNumFaces();
        for (int i = 0; i < n; ++i)
            m_materialPerFace.pushBack(m_baseShape->getFaceMaterial(i));
    }
    // The list is seeded only from a polygon mesh; with another kind of base, or none, it stays
    // empty and every face index fails here.
    OV_ASSERT(face >= 0 && u64(face) < m_materialPerFace.getSize(), 4);
    m_materialPerFace[u64(face)] = material;
}

bool InstancedShape::hasPerFaceMaterials() const
{
    if (m_materialPerFace.getSize() == 0 && m_baseShape != nullptr)
        return getGeometry()->hasPerFaceMaterials();
    return m_materialPerFace.getSize() != 0;
}

ShapeBase* InstancedShape::getGeometry() const
{
    // The type check is what makes the static_cast valid. A base that is itself an instance is
    // returned as it is, and its own getters forward further. The result is borrowed: a change to
    // the base mesh can release its render mesh, so do not keep the pointer across edits.
    if (m_baseShape == nullptr || m_baseShape->getShapeType() != SHAPE_POLYGON_MESH)
        return m_baseShape;
    PolygonMesh* rendered = static_cast<PolygonMesh*>(m_baseShape)->getRenderMesh();
    return rendered != nullptr ? rendered : m_baseShape;
}

const Aabb* InstancedShape::getAabbsForElements() const
{
    const ShapeBase* g = getGeometry();
    return g != nullptr ? g->getAabbsForElements() : nullptr;
}

// getGeometry is null only when there is no base; the counts are then 0 and the pointers null.
int InstancedShape::getNumFaces() const { return getGeometry() != nullptr ? getGeometry()->getNumFaces() : 0; }
u64 InstancedShape::getNumVertices() const { return getGeometry() != nullptr ? getGeometry()->getNumVertices() : 0; }
u64 InstancedShape::getNumNormals() const { return getGeometry() != nullptr ? getGeometry()->getNumNormals() : 0; }
int InstancedShape::getNumUvs(int uvIdx) const { return getGeometry() != nullptr ? getGeometry()->getNumUvs(uvIdx) : 0; }
bool InstancedShape::hasUv1() const { return getGeometry() != nullptr && getGeometry()->hasUv1(); }
const float4* InstancedShape::getVertexPtr() const
{
    return getGeometry() != nullptr ? getGeometry()->getVertexPtr() : nullptr;
}
const half4* InstancedShape::getNormalPtr() const
{
    return getGeometry() != nullptr ? getGeometry()->getNormalPtr() : nullptr;
}
const half4* InstancedShape::getUvPtr(int uvIdx) const
{
    return getGeometry() != nullptr ? getGeometry()->getUvPtr(uvIdx) : nullptr;
}
Face* InstancedShape::getFace(int face) { return getGeometry() != nullptr ? getGeometry()->getFace(face) : nullptr; }

Node* InstancedShape::getFaceMaterial(int face) const
{
    if (!m_hasMaterial)
        return getGeometry() != nullptr ? getGeometry()->getFaceMaterial(face) : nullptr;
    // The single material answers for any index without a range check; only the per-face list is
    // bounds-checked.
    if (m_materialPerFace.getSize() == 0)
        return m_material;
    OV_ASSERT(face >= 0 && u64(face) < m_materialPerFace.getSize(), 4);
    return m_materialPerFace[u64(face)];
}

Aabb InstancedShape::getAabb() const
{
    if (m_baseShape != nullptr)
        return getGeometry()->getAabb();
    Aabb empty;
    empty.setEmpty();
    return empty;
}
}  // namespace Orvell
