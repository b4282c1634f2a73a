#pragma once

#include <orvell/material/Material.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvellcommon/math/Array.h>

#include <map>
#include <string>

namespace Orvell
{
class SimpleMaterialSystem;

// The by-name setters of texture parameters (materials) and children (descriptions).
class SimpleMaterialSystemDispatcher
{
public:
    OV_DECLARE_ALLOCATOR(SimpleMaterialSystemDispatcher)

    struct MatTex
    {
        void (*set)(Material* material, TextureBase* texture);
        TextureBase* (*get)(const Material* material);
    };
    struct MatMat
    {
        void (*set)(MaterialDesc* desc, MaterialNode* node);
        MaterialNode* (*get)(const MaterialDesc* desc);
    };

    SimpleMaterialSystemDispatcher();

    std::map<std::string, MatTex> m_texParams;
    std::map<std::string, MatMat> m_matParams;
};

// Walks the materials in list order, then the descriptions.
class DefaultMaterialIterator : public MaterialSystemBase::IteratorBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultMaterialIterator)

    DefaultMaterialIterator(const SimpleMaterialSystem* system, s32 index) : m_system(system), m_index(index) {}
    const MaterialNode* get() const override;
    IteratorBase* next() override
    {
        ++m_index;
        return this;
    }
    bool hasCurrent() const override;
    bool isValid() const { return hasCurrent(); }

private:
    const SimpleMaterialSystem* m_system;
    s32 m_index;
};

// Fixed-lobe materials and two-child descriptions in two owning lists. A new system holds the
// Lambert material "SimpleMaterial" and the description "DefaultMaterialDesc" over it.
class SimpleMaterialSystem : public MaterialSystemBase
{
public:
    OV_DECLARE_ALLOCATOR(SimpleMaterialSystem)

    // Deepest description tree a walk follows; deeper trees are refused as malformed.
    static constexpr int MAX_TREE_DEPTH = 32;

    SimpleMaterialSystem();
    ~SimpleMaterialSystem() override;

    void createSystemMaterials(Material* /*material*/, TextureSystemBase* /*textures*/) override {}
    // The first description whatever the name; null without descriptions.
    MaterialNode* findMaterial(const char* name) override;
    // 0 for the first description; anything else fails "not implemented" (code 5).
    s32 getMaterialIdx(const Node* material) override;
    s32 getMaterialDataSize() override { return 1008; }
    // Size of one compiled description record.
    s32 getWorkBufferBytes() override { return 12; }
    bool isEmissive(const Node* /*material*/) override { return false; }
    void evaluateEmission(const Node* material, s32 count, const float4* positions, const float4* normals,
                          const float2* uvs, const ShapeBase* shape, float4* colours,
                          const float4& renderOrigin = float4(0.f)) override;
    bool hasVolume(const Node* /*material*/) override { return false; }
    // Removes a material or description from its list and releases it. Descriptions that link
    // to it lose that child first, so no link dangles.
    void remove(Node* material) override;
    Node* createNode(const char* name, s32 brdfType) override;
    void setMaterialNode(Node* material, const char* name, Node* value) override;
    void setMaterialValue(Node* material, const char* name, const float4& value) override;
    IteratorBase* begin() override;
    IteratorBase* end() override;
    // Index 0..4 of ShaderExecuteKernel, BrdfEvalKernel, BrdfSampleKernel,
    // ImplicitConnectionKernel, PrepareImplicitConnectionKernel; others fail (code 5).
    cmx::Kernel* buildKernels(cmx::Device* device, s32 kernelIndex, const char* options) override;
    // Releases every description, then every material.
    void clear() override { releaseAll(); }
    void releaseAll();

    s32 getNumMaterials() const { return s32(m_materials.getSize()); }
    s32 getNumMaterialDescs() const { return s32(m_materialDescs.getSize()); }
    Material* getMaterial(s32 i) const { return m_materials[u64(i)]; }
    MaterialDesc* getMaterialDesc(s32 i) const { return m_materialDescs[u64(i)]; }

protected:
    // Appends the leaf materials below root (a material reached twice is listed twice). False,
    // with a logged error, when the tree is deeper than MAX_TREE_DEPTH (a cycle) or too large.
    static bool collectLeafMaterials(const MaterialDesc* root, Array<Material*, 0>& out);
    // True when node is desc or a description below it.
    static bool reaches(const MaterialNode* node, const MaterialDesc* desc);

    Array<Material*> m_materials;
    Array<MaterialDesc*> m_materialDescs;
    SimpleMaterialSystemDispatcher* m_dispatcher;
};
}  // namespace Orvell
