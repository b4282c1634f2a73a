#pragma once

#include <orvell/material/MaterialNode.h>
#include <orvell/material/ShaderNodeTypes.h>
#include <orvellcommon/math/Math.h>

#include <string>

namespace cmx
{
struct Device;
struct Kernel;
}  // namespace cmx

namespace Orvell
{
struct Material;
class ShapeBase;
class TextureBase;
class TextureSystemBase;

// The engine's material-system interface: every material of a scene lives in one material
// system. Material arguments are engine nodes (a shader node, a graph material or a record of
// the simple systems), told apart by node type and class. Virtual slots keep this order.
class MaterialSystemBase : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(MaterialSystemBase)

    // A cursor over a system's elements; owned (and deleted) by the caller of begin/end.
    class IteratorBase
    {
    public:
        virtual ~IteratorBase() = default;
        // The current element; valid only while hasCurrent() is true.
        virtual const MaterialNode* get() const = 0;
        virtual IteratorBase* next() = 0;
        virtual bool hasCurrent() const = 0;
    };

    // Kind: 0 simple and default systems, 2 (KIND_GRAPH) graph system.
    static constexpr s32 KIND_GRAPH = 2;
    explicit MaterialSystemBase(s32 kind);
    ~MaterialSystemBase() override = default;

    // Converts one material-library record into materials of this system, registered under the
    // record's name; textures named by the record are looked up in the texture system.
    virtual void createSystemMaterials(Material* material, TextureSystemBase* textures) = 0;
    virtual MaterialNode* findMaterial(const char* name) = 0;
    virtual s32 getMaterialIdx(const Node* material) = 0;
    virtual s32 getMaterialDataSize() = 0;
    // Bytes of per-path work memory the material kernels need.
    virtual s32 getWorkBufferBytes() { return 0; }
    virtual bool isEmissive(const Node* material) = 0;
    virtual void evaluateEmission(const Node* material, s32 count, const float4* positions, const float4* normals,
                                  const float2* uvs, const ShapeBase* shape, float4* colours,
                                  const float4& renderOrigin = float4(0.f)) = 0;
    virtual bool hasVolume(const Node* material) = 0;
    virtual void remove(Node* /*material*/) {}
    // Bit b stands for BrdfType b.
    virtual u32 getBrdfTypes(const Node* /*material*/) { return 0xFFFFFFFFu; }
    virtual Node* createNode(const char* name, s32 brdfType) = 0;
    virtual Node* createBlendMaterial(const char* /*name*/, Node* /*base*/, Node* /*top*/, Node* /*weightTexture*/)
    {
        return nullptr;
    }
    virtual Node* createBlendMaterialWeighted(const char* /*name*/, Node* /*base*/, Node* /*top*/, float /*weight*/)
    {
        return nullptr;
    }
    virtual Node* createLayeredMaterial(const char* /*name*/, Node* /*base*/, Node* /*top*/, float /*topIor*/,
                                        float /*baseIor*/)
    {
        return nullptr;
    }
    virtual void setMaterialNode(Node* material, const char* name, Node* value) = 0;
    virtual void setMaterialValue(Node* material, const char* name, const float4& value) = 0;
    virtual TextureBase* getEmissionTexture(const Node* /*material*/) { return nullptr; }
    virtual IteratorBase* begin() = 0;
    virtual IteratorBase* end() = 0;
    virtual cmx::Kernel* buildKernels(cmx::Device* /*device*/, s32 /*kernelIndex*/, const char* /*options*/)
    {
        return nullptr;
    }
    virtual void appendCompileOptions(char* /*options*/) {}
    virtual void appendUserTextureOptions(std::string& /*options*/) {}
    virtual void clear() {}
    virtual MaterialSystemBase* setFlag(bool value)
    {
        m_flag = value;
        return this;
    }
    virtual bool getFlag() const { return m_flag; }
    virtual MaterialSystemBase* setMinStackSize(s32 value)
    {
        m_minStackSize = value;
        return this;
    }
    virtual s32 getMinStackSize() const { return m_minStackSize; }
    // Per-lobe bounce accounting; true when the path exceeded the limit of the kind's lobe.
    virtual bool countLobes(s32 /*brdfType*/, const int4& /*limits*/, int4& /*counts*/) { return false; }
    virtual void setUserTextureSource(s32 /*index*/, const char* /*source*/) {}

    s32 getKind() const { return m_kind; }
    s32 getMaxStackSize() const { return m_maxStackSize; }
    // The render context's stack-size option, handed over when it compiles.
    void setMaxStackSize(s32 value) { m_maxStackSize = value; }
    u32 getFeatureFlags() const { return m_featureFlags; }

protected:
    const char* m_featureDefines[5];
    s32 m_kind;
    bool m_flag = false;
    s32 m_minStackSize = 32;
    s32 m_maxStackSize = 0;
    u32 m_featureFlags = 1;
};
}  // namespace Orvell
