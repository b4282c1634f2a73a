/*
 * Implements the nodes of a material tree and the parameters they carry. A parameter is a
 * constant, a texture pointer or a texture name, and its type tag decides which of them counts. A
 * plain material groups several parameters with scalar settings and a volume, while a MaterialDesc
 * joins two child nodes through a weight that is itself a parameter. Setting that weight, as a
 * number or a texture, clears both indices of refraction and the add flag, so setIor has to come
 * afterwards.
 */
#include <orvell/material/Material.h>
#include <orvellcommon/base/Assert.h>

#include <cmath>
#include <cstring>

namespace Orvell
{
MaterialParameter::MaterialParameter() : m_type(TYPE_VALUE), m_value(make_float4(0.f, 0.f, 0.f, 0.f)), m_texture(nullptr)
{
    m_texName[0] = '\0';
}

void MaterialParameter::reset()
{
    m_value = make_float4(0.f, 0.f, 0.f, 0.f);
    m_type = TYPE_VALUE;
    m_texture = nullptr;
    m_texName[0] = '\0';
}

void MaterialParameter::setValue(const float4& value)
{
    m_value = value;
    // With a texture or name in place, the new value is stored beside it and the type stays; only
    // a parameter without either becomes a constant.
    if (m_texture == nullptr && m_texName[0] == '\0')
        m_type = TYPE_VALUE;
}

void MaterialParameter::setTexture(TextureBase* texture)
{
    m_texture = texture;
    m_texName[0] = '\0';
    m_type = texture != nullptr ? TYPE_TEX : TYPE_VALUE;
    // A parameter starts with w at 0, so the first texture raises it to 1. A w that is already
    // nonzero is kept.
    if (m_value.w == 0.f)
        m_value.w = 1.f;
}

bool MaterialParameter::setTexName(const char* name)
{
    if (name == nullptr)
        return false;
    const size_t len = std::strlen(name);
    // The buffer also needs room for the terminator, so a name of exactly its size is refused and
    // the parameter stays as it was.
    if (len >= sizeof(m_texName))
        return false;
    std::memcpy(m_texName, name, len + 1);
    m_texture = nullptr;
    m_type = TYPE_TEX_NAME;
    if (m_value.w == 0.f)
        m_value.w = 1.f;
    return true;
}

s32 MaterialParameter::getType() const
{
    OV_ASSERT(m_type != TYPE_INVALID, 4);
    return m_type;
}

const char* MaterialParameter::getTexName() const
{
    OV_ASSERT(m_type == TYPE_TEX_NAME, 4);
    return m_texName;
}

bool MaterialParameter::isEmpty() const
{
    switch (m_type)
    {
    case TYPE_TEX:
        return m_texture == nullptr;
    case TYPE_TEX_NAME:
        return m_texName[0] == '\0';
    case TYPE_VALUE:
        // w is ignored: (0, 0, 0, 1) still counts as empty.
        return m_value.x == 0.f && m_value.y == 0.f && m_value.z == 0.f;
    default:
        return true;
    }
}

void MaterialParameter::addModifier(const Modifier& modifier)
{
    for (Modifier& slot : m_modifiers)
        if (slot.m_kind == MODIFIER_NONE)
        {
            slot = modifier;
            return;
        }
}

bool MaterialParameter::getModifier(s32 kind, float4* out) const
{
    // The first slot of the kind wins. Pass null for out to ask only whether one exists.
    for (const Modifier& slot : m_modifiers)
        if (slot.m_kind == kind)
        {
            if (out != nullptr)
                *out = slot.m_value;
            return true;
        }
    return false;
}

void Volume::clear()
{
    // Has to come first, as it would wipe the type and flags set below.
    std::memset(static_cast<void*>(this), 0, sizeof(Volume));
    m_type = VOLUME_NONE;
    m_flags = VFLAGS_SINGLE_SCATTER;
}

Material::Material()
    : MaterialNode(NODE_MATERIAL),
      m_kaColor(make_float4(0.f, 0.f, 0.f, 0.f)),
      m_d(1.f),
      m_ni(1.f),
      m_params(make_float4(1.f, 0.f, 0.f, 0.f))
{
}

// Members are copied by hand, so a new field has to be added to this list or copies will hold its
// default.
Material::Material(const Material& other)
    : MaterialNode(other),
      m_kd(other.m_kd),
      m_ka(other.m_ka),
      m_ks(other.m_ks),
      m_bump(other.m_bump),
      m_ke(other.m_ke),
      m_mapD(other.m_mapD),
      m_kaColor(other.m_kaColor),
      m_d(other.m_d),
      m_ns(other.m_ns),
      m_ni(other.m_ni),
      m_params(other.m_params),
      m_vol(other.m_vol)
{
}

MaterialDesc::MaterialDesc() : MaterialNode(NODE_MATERIAL_DESC), m_isLeaf{true, true}, m_child{nullptr, nullptr}, m_ior{0.f, 0.f}, m_isAdd(0)
{
    m_weight.setValue(make_float4(0.5f, 0.5f, 0.5f, 0.5f));
}

void MaterialDesc::setChild(MaterialNode* node, bool isLeaf, int i)
{
    if (i != 0 && i != 1)
        return;
    m_child[i] = node;
    m_isLeaf[i] = isLeaf;
}

// A textured weight has no single number and reads as 0, the same as a constant weight of 0.
float MaterialDesc::getWeight() const { return isWeightConstant() ? m_weight.getValue().x : 0.f; }

void MaterialDesc::setWeight(float w)
{
    m_weight.setValue(make_float4(w, w, w, w));
    m_ior[0] = m_ior[1] = 0.f;
    m_isAdd = 0;
}

void MaterialDesc::setWeightTexture(TextureBase* texture)
{
    m_weight.setTexture(texture);
    m_ior[0] = m_ior[1] = 0.f;
    m_isAdd = 0;
}

void MaterialDesc::setIor(int i, float ior)
{
    if (i == 0 || i == 1)
        m_ior[i] = ior;
}
}  // namespace Orvell
