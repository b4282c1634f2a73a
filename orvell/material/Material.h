#pragma once

#include <orvell/material/MaterialNode.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>

namespace Orvell
{
class TextureBase;

// A colour, map or weight of a material: a constant, a texture, or the name of a texture not yet
// loaded, plus up to four texture-coordinate modifiers.
class MaterialParameter
{
public:
    enum Type : s32
    {
        TYPE_TEX = 0,
        TYPE_TEX_NAME = 1,
        TYPE_VALUE = 2,
        TYPE_INVALID = 3,
    };
    enum ModifierKind : s32
    {
        MODIFIER_SCALE = 0,
        MODIFIER_OFFSET = 1,
        MODIFIER_NONE = 3,
    };
    struct Modifier
    {
        s32 m_kind = MODIFIER_NONE;
        float4 m_value = make_float4(0.f, 0.f, 0.f, 0.f);
    };
    static constexpr int NAME_SIZE = 512;

    MaterialParameter();

    // Constant (0, 0, 0, 0), no texture.
    void reset();
    // Stores the constant; the kind becomes a constant only when no texture or name is held.
    void setValue(const float4& value);
    // A null texture makes the parameter a constant. A zero w of the constant becomes 1.
    void setTexture(TextureBase* texture);
    // Names longer than NAME_SIZE - 1 characters are refused (false) and change nothing.
    bool setTexName(const char* name);
    // Fails "m_type != TYPE_INVALID" (code 4) on an invalid parameter.
    s32 getType() const;
    const float4& getValue() const { return m_value; }
    float4& getValue() { return m_value; }
    TextureBase* getTexture() const { return m_texture; }
    // Fails "m_type == TYPE_TEX_NAME" (code 4) unless the parameter holds a name.
    const char* getTexName() const;
    bool isEmpty() const;
    // Fills the first free modifier slot; dropped when all four are used.
    void addModifier(const Modifier& modifier);
    // The value of the first modifier of that kind.
    bool getModifier(s32 kind, float4* out) const;
    const Modifier& getModifierSlot(int i) const { return m_modifiers[i]; }

private:
    s32 m_type;
    float4 m_value;
    TextureBase* m_texture;
    char m_texName[NAME_SIZE];
    Modifier m_modifiers[4];
};

// Participating medium of a material; the same 80-byte record in the kernels.
struct Volume
{
    enum Type : u32
    {
        VOLUME_HOMOGENEOUS = 0,
        VOLUME_HETEROGENEOUS = 1,
        VOLUME_NONE = 0xffff,
    };
    enum Flags : u32
    {
        VFLAGS_NONE = 0,
        VFLAGS_SINGLE_SCATTER = 1,
    };
    struct Homogeneous
    {
        float4 m_sigmaS;
        float4 m_sigmaA;
        float4 m_emission;
        float4 m_g;
    };
    struct Heterogeneous
    {
        union
        {
            float m_scale;
            s32 m_gridData[6];
            void* m_host[2];
            int4 m_padding[2];
        };
        s32 m_type;
        float m_stepSize;
        float m_pad[2];
    };
    union
    {
        Homogeneous m_homogeneous;
        Heterogeneous m_heterogenous;
    };
    u32 m_type;
    u32 m_flags;
    float m_pad0;
    float m_pad1;

    Volume() { clear(); }
    // Every coefficient zero (the host grid reference null), no medium, single scattering.
    void clear();
};
static_assert(sizeof(Volume) == 80, "medium record size");
static_assert(offsetof(Volume, m_type) == 64 && offsetof(Volume, m_flags) == 68, "medium record layout");
static_assert(offsetof(Volume::Heterogeneous, m_type) == 32 && offsetof(Volume::Heterogeneous, m_stepSize) == 36,
              "heterogeneous medium layout");

// One lobe with material-file style parameters. The lobe's BRDF type is the w component of
// m_kaColor; its y component equal to 1 marks a fur material.
struct Material : public MaterialNode
{
    OV_DECLARE_ALLOCATOR(Material)

    Material();
    Material(const Material& other);
    Material& operator=(const Material&) = delete;
    ~Material() override = default;

    u32 getBrdfType() const { return u32(m_kaColor.w); }
    void setBrdfType(u32 type) { m_kaColor.w = float(type); }
    bool isFur() const { return m_kaColor.y == 1.f; }

    MaterialParameter m_kd;
    MaterialParameter m_ka;
    MaterialParameter m_ks;
    MaterialParameter m_bump;
    MaterialParameter m_ke;
    MaterialParameter m_mapD;
    float4 m_kaColor;
    float m_d;
    MaterialParameter m_ns;
    float m_ni;
    float4 m_params;
    Volume m_vol;
};

// A binary node over two children (materials, descriptions or nothing) with the probability of
// child 0 as its weight, or an add flag; one index of refraction per child (0: none).
struct MaterialDesc : public MaterialNode
{
    OV_DECLARE_ALLOCATOR(MaterialDesc)

    MaterialDesc();
    ~MaterialDesc() override = default;

    MaterialNode* getChild(int i) const { return m_child[i]; }
    bool isLeaf(int i) const { return m_isLeaf[i]; }
    // i must be 0 or 1; other indices are ignored.
    void setChild(MaterialNode* node, bool isLeaf, int i);
    // The constant weight's x, or 0 for a texture weight.
    float getWeight() const;
    bool isWeightConstant() const { return m_weight.getType() == MaterialParameter::TYPE_VALUE; }
    // Both also clear the indices of refraction and the add flag.
    void setWeight(float w);
    void setWeightTexture(TextureBase* texture);
    void setIor(int i, float ior);
    void setAdd(int flag) { m_isAdd = flag; }

    bool m_isLeaf[2];
    MaterialNode* m_child[2];
    float m_ior[2];
    MaterialParameter m_weight;
    s32 m_isAdd;
};
}  // namespace Orvell
