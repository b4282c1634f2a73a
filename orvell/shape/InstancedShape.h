#pragma once

#include <orvell/shape/ShapeBase.h>
#include <orvellcommon/math/Array.h>

#include <functional>

namespace Orvell
{
// Places another shape (its base, in practice a polygon mesh) once more with its own transform,
// visibility, groups and materials. Geometry queries are answered by the base (by the mesh the base
// renders as); the instance's boxes are that local box placed by the instance's own transform.
class InstancedShape : public ShapeBase
{
public:
    OV_DECLARE_ALLOCATOR(InstancedShape)

    // Bytes of the instance's stream record: the shape record, the base's identifier, the
    // override flag and the material's identifier.
    static constexpr u64 RECORD_SIZE = ShapeBase::RECORD_SIZE + 17;

    typedef std::function<Node*(u64 id)> RelinkLookup;

    // Takes a reference on base.
    explicit InstancedShape(ShapeBase* base);
    // For the scene reader: no base until relinkObjects.
    InstancedShape();
    ~InstancedShape() override;

    void write(StreamBase* stream) const override;
    void read(StreamBase* stream, s32 version) override;
    // Resolves the base and material identifiers read by read; takes a reference on the base.
    // A base that is not a shape is dropped.
    void relinkObjects(const RelinkLookup& lookup);

    // Null switches the override off and lets the base's materials apply again.
    void setMaterial(Node* material) override;
    // Starts from the base mesh's per-face list; fails (code 4) for a face beyond the list.
    void setFaceMaterial(Node* material, int face) override;
    bool hasPerFaceMaterials() const override;
    const Aabb* getAabbsForElements() const override;
    ShapeBase* getBaseShape() const override { return m_baseShape; }
    int getNumFaces() const override;
    u64 getNumVertices() const override;
    u64 getNumNormals() const override;
    int getNumUvs(int uvIdx) const override;
    bool hasUv1() const override;
    const float4* getVertexPtr() const override;
    const half4* getNormalPtr() const override;
    const half4* getUvPtr(int uvIdx) const override;
    Face* getFace(int face) override;
    // Fails (code 4) for a face beyond a non-empty per-face list.
    Node* getFaceMaterial(int face) const override;
    int getBaseShapeIdx() const override { return m_baseShapeIdx; }
    void setBaseShapeIdx(const int& idx) override { m_baseShapeIdx = idx; }
    // The base's local box (empty without a base). The world box (ShapeBase) places it by the
    // instance's transform.
    Aabb getAabb() const override;
    // The light whose portal the instance's faces are, placed by the instance (a reference is
    // kept). Not part of the stream record.
    void setPortalLight(Node* light) override;
    Node* getPortalLight() const override { return m_portalLight; }

    // The shape whose geometry the instance places: the base's render mesh once the base has one
    // (a subdivided or displaced mesh renders as a derived copy), else the base.
    ShapeBase* getGeometry() const;

    bool hasMaterial() const { return m_hasMaterial; }
    Node* getMaterial() const { return m_material; }
    u64 getNumFaceMaterials() const { return m_materialPerFace.getSize(); }

private:
    ShapeBase* m_baseShape;
    bool m_hasMaterial;
    Node* m_material;
    // Empty for most instances: allocated only when a face gets a material of its own.
    Array<Node*, 0> m_materialPerFace;
    Node* m_portalLight = nullptr;
    u64 m_pendingBaseId;
    u64 m_pendingMaterialId;
};
}  // namespace Orvell
