#pragma once

#include <orvell/shape/TransformNode.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class InplaceBVH;
class MaterialSystemBase;
class TextureSystemBase;
class Scene;
struct Face;

// Shape kinds; the value is also the subtype of a shape's record in the scene stream.
enum ShapeType : s32
{
    SHAPE_POLYGON_MESH = 0,
    SHAPE_INSTANCED = 2,
    SHAPE_CURVE = 3,
};

// Visibility and shadow-catcher bits of a shape (the kernels test the same bits on the shape's
// device record).
enum ShapeDataFlag : u32
{
    SHAPEDATA_FLAG_VISIBLE_PRIMARY = 1u << 1,
    SHAPEDATA_FLAG_VISIBLE_SHADOW = 1u << 3,
    SHAPEDATA_FLAG_VISIBLE_REFLECTION = 1u << 8,
    SHAPEDATA_FLAG_VISIBLE_REFRACTION = 1u << 9,
    SHAPEDATA_FLAG_VISIBLE_TRANSPARENT = 1u << 10,
    SHAPEDATA_FLAG_VISIBLE_DIFFUSE = 1u << 11,
    SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION = 1u << 12,
    SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION = 1u << 13,
    SHAPEDATA_FLAG_VISIBLE_LIGHT = 1u << 15,
    SHAPEDATA_FLAG_VISIBLE_ALL = 0xffffu,
    SHAPEDATA_FLAG_SHADOW_CATCHER = 1u << 16,
};

// Common base of every renderable surface: the attributes all shapes share and the interface
// through which the scene, the engine API and the world builders read geometry and materials.
//
// Materials, the displacement shader and the portal light are engine nodes (shader nodes of
// kind NODE_MATERIAL, lights of kind NODE_LIGHT) and are passed as Node pointers.
class ShapeBase : public TransformNode
{
public:
    OV_DECLARE_ALLOCATOR(ShapeBase)

    // Bytes of the shape record in the scene stream (current version).
    static constexpr u64 RECORD_SIZE = 156;
    // Version of the records this engine writes.
    static constexpr s32 STREAM_VERSION = 13;

    explicit ShapeBase(s32 shapeType);
    ~ShapeBase() override = default;

    // The shape record (RECORD_SIZE bytes); subclasses append their own fields.
    void write(StreamBase* stream) const override;
    // Reads the fields the record's version has: scale motion from version 6, layer from 7, the
    // local rotation from 13 (the identity before); a version-0 record leaves every visibility bit
    // set.
    void read(StreamBase* stream, s32 version) override;

    // Both fail (code 5) unless a shape class provides them.
    virtual void setMaterial(Node* material);
    virtual void setFaceMaterial(Node* material, int face);
    virtual bool hasPerFaceMaterials() const { return true; }
    virtual const Aabb* getAabbsForElements() const { return nullptr; }
    virtual ShapeBase* getBaseShape() const { return nullptr; }
    virtual int getNumFaces() const = 0;
    virtual u64 getNumVertices() const { return 0; }
    virtual u64 getNumNormals() const { return 0; }
    virtual u64 getNumTangents() const { return 0; }
    virtual int getNumUvs(int uvIdx) const { (void)uvIdx; return 0; }
    virtual bool hasUv1() const { return false; }
    virtual const float4* getVertexPtr() const { return nullptr; }
    virtual const half4* getNormalPtr() const { return nullptr; }
    virtual const half4* getTangentPtr() const { return nullptr; }
    virtual const half4* getUvPtr(int uvIdx) const { (void)uvIdx; return nullptr; }
    virtual Face* getFace(int face) { (void)face; return nullptr; }
    virtual Node* getFaceMaterial(int face) const { (void)face; return nullptr; }
    virtual int getBaseShapeIdx() const { return m_shapeIdx; }
    virtual void computeAabbsForElements() {}
    virtual void prepareFaces() {}
    virtual void setSubdLevel(unsigned level) { (void)level; }
    virtual unsigned getSubdLevel() const { return 0; }
    virtual void setDisplacementScaleRange(float scaleMin, float scaleMax) { (void)scaleMin; (void)scaleMax; }
    virtual void setPortalLight(Node* light) { (void)light; }
    virtual void setBaseShapeIdx(const int& idx) { (void)idx; }
    virtual Node* getPortalLight() const { return nullptr; }
    // The shape that is rendered for this one; the shape itself unless a shape class derives one.
    // faceTree false leaves out the hierarchy over the faces (getBvh), which only the OpenCL
    // world reads: a world that builds its own acceleration saves its time and memory.
    virtual ShapeBase* buildRenderMesh(MaterialSystemBase* materialSystem, TextureSystemBase* textureSystem,
                                       Scene* scene, bool faceTree = true);
    virtual void setDisplacementMaterial(Node* shader) { (void)shader; }
    // World-space box: the local box scaled, rotated and translated by this shape's transform
    // (both corners (0, 0, 0, 0) when the local box is empty).
    virtual Aabb getWorldAabb() const;
    // Local-space box of the geometry.
    virtual Aabb getAabb() const { return m_aabb; }
    virtual ShapeBase* clone() const { return nullptr; }
    virtual InplaceBVH* getBvh() const { return nullptr; }

    // Names other parts of the engine use for the same operations.
    Aabb getLocalAabb() const { return getAabb(); }
    const float4* getVertices() const { return getVertexPtr(); }
    const half4* getNormals() const { return getNormalPtr(); }
    const half4* getTangents() const { return getTangentPtr(); }
    void setDisplacementShader(Node* shader) { setDisplacementMaterial(shader); }

    int getShapeIdx() const { return m_shapeIdx; }
    void setShapeIdx(int idx) { m_shapeIdx = idx; }
    s32 getShapeType() const { return m_shapeType; }

    // Copies the box, the transform with its motions, the flags, object group, light group and
    // layer into target (not the kind, colour, indices, name or observers).
    void copyAttributes(ShapeBase* target) const;

    const float3& getObjectColor() const { return m_color; }
    void setObjectColor(const float3& c) { m_color = c; }
    u32 getFlags() const { return m_flags; }
    void setFlags(u32 flags) { m_flags = flags; }
    // value exactly 1 sets the bits, anything else (NaN too) clears them; other bits stay.
    void setVisibility(u32 bits, float value);
    u32 getObjectGroupId() const { return m_objectGroupId; }
    void setObjectGroupId(u32 id) { m_objectGroupId = id; }
    s32 getLightGroupId() const { return m_lightGroupId; }
    void setLightGroupId(s32 id) { m_lightGroupId = id; }
    s32 getLayer() const { return m_layer; }
    void setLayer(s32 layer) { m_layer = layer; }
    bool getUseParentTransform() const { return m_useParentTransform; }
    void setUseParentTransform(bool on) { m_useParentTransform = on; }
    // The point the shape's data are given about in the caller's object space (a mesh modelled far
    // from its own origin is sent rebased about it, and its placement takes it up); an instance
    // takes its base's. Lookups in object space add it back.
    const float4& getDataCentre() const;
    // The centre set on this shape itself (what the scene stream records for it).
    const float4& getOwnDataCentre() const { return m_dataCentre; }
    void setDataCentre(const float4& c) { m_dataCentre = make_float4(c.x, c.y, c.z, 0.f); }

    // The box of 'local' placed by scale, rotation and translation (the motions take no part).
    static Aabb transformAabb(const Aabb& local, const float4& scale, const Quaternion& rotation,
                              const float4& translation);
    // The box of 'local' placed by the node's whole static placement (its local rotation too).
    static Aabb placeAabb(const Aabb& local, const TransformNode& node);

protected:
    s32 m_shapeType;
    Aabb m_aabb;
    float3 m_color;
    u32 m_flags;
    u32 m_objectGroupId;
    s32 m_lightGroupId;
    s32 m_layer;
    s32 m_shapeIdx;
    s32 m_baseShapeIdx;
    bool m_useParentTransform;
    float4 m_dataCentre = make_float4(0.f, 0.f, 0.f, 0.f);
};

// Reads an object identifier written in place of a pointer.
inline u64 objectId(const void* p) { return reinterpret_cast<u64>(p); }
}  // namespace Orvell
