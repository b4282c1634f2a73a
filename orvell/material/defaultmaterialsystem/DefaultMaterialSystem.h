#pragma once

#include <orvell/material/defaultmaterialsystem/SimpleMaterialSystem.h>

namespace Orvell
{
class TextureSystemBase;

// The simple system with library materials turned into small lobe trees, descriptions found by
// name and position, and emission queries over description trees.
class DefaultMaterialSystem : public SimpleMaterialSystem
{
public:
    OV_DECLARE_ALLOCATOR(DefaultMaterialSystem)

    // Most leaves an emission walk records.
    static constexpr int MAX_SIZE = 16;

    DefaultMaterialSystem() = default;
    ~DefaultMaterialSystem() override = default;

    // Makes the lobe materials of the record (named after it with a suffix) and one description
    // of the record's name over them. May move an over-bright diffuse constant into the
    // record's emission.
    void createSystemMaterials(Material* source, TextureSystemBase* textures) override;
    // The first description of that name, or null.
    MaterialNode* findMaterial(const char* name) override;
    // Position among the descriptions, or -1.
    s32 getMaterialIdx(const Node* material) override;
    bool isEmissive(const Node* material) override;
    // The emission constant of the tree's emissive leaves, each weighted by the probability of
    // reaching it; the surface data are not used.
    void evaluateEmission(const Node* material, s32 count, const float4* positions, const float4* normals,
                          const float2* uvs, const ShapeBase* shape, float4* colours,
                          const float4& renderOrigin = float4(0.f)) override;
    // Not supported: fails (code 5).
    bool hasVolume(const Node* material) override;
    // A blend of base and top weighted by a texture (a null texture keeps weight 0.5).
    Node* createBlendMaterial(const char* name, Node* base, Node* top, Node* weightTexture) override;
    // A blend; weight is the probability of base.
    Node* createBlendMaterialWeighted(const char* name, Node* base, Node* top, float weight) override;
    // An add description with one index of refraction per child.
    Node* createLayeredMaterial(const char* name, Node* base, Node* top, float topIor, float baseIor) override;

    Material* createSystemMaterial(const char* name, const Material* source, u32 brdfType);
    MaterialDesc* createDescription(const char* name, MaterialNode* base, MaterialNode* top, float weight,
                                    float baseIor, float topIor, s32 add);
    static bool textureHasAlpha(TextureSystemBase* textures, const char* name);

private:
    struct Leaf
    {
        Material* material;
        float weight;
    };
    // Leaves of the tree with the probability of reaching each. False (with a logged error) when
    // the tree is cyclic or too deep; more than MAX_SIZE leaves fail (code 4).
    bool collectWeightedLeaves(const MaterialDesc* root, Leaf* leaves, int& count) const;
};
}  // namespace Orvell
