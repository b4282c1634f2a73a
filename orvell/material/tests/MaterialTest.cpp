// Material parameters, materials and material descriptions: defaults and content rules.
#include <orvell/material/Material.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Orvell;

namespace
{
// The tests need only a non-null address here. No object lies behind it, so nothing they call may
// dereference the pointer.
TextureBase* fakeTexture() { return reinterpret_cast<TextureBase*>(std::uintptr_t(0x1000)); }
}  // namespace

TEST(Material, NewMaterialDefaults)
{
    Material m;
    EXPECT_EQ(m.getNodeType(), NODE_MATERIAL);
    EXPECT_EQ(m.getBrdfType(), 0u);
    EXPECT_FALSE(m.isFur());
    EXPECT_EQ(m.m_d, 1.f);
    EXPECT_EQ(m.m_ni, 1.f);
    EXPECT_EQ(m.m_params.x, 1.f);
    EXPECT_EQ(m.m_params.y, 0.f);
    EXPECT_EQ(m.m_vol.m_type, u32(Volume::VOLUME_NONE));
    EXPECT_EQ(m.m_vol.m_flags, 1u);
    // Each parameter must start as an empty constant with its four modifier slots unused; a new
    // MaterialParameter member belongs in this list too.
    for (const MaterialParameter* p : {&m.m_kd, &m.m_ka, &m.m_ks, &m.m_bump, &m.m_ke, &m.m_mapD, &m.m_ns})
    {
        EXPECT_EQ(p->getType(), MaterialParameter::TYPE_VALUE);
        EXPECT_TRUE(p->isEmpty());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p->getModifierSlot(i).m_kind, MaterialParameter::MODIFIER_NONE);
    }
    m.setBrdfType(13);
    EXPECT_EQ(m.getBrdfType(), 13u);
    // The BRDF type is read from the w component of m_kaColor, so assigning the whole colour
    // replaces the 13 set above with 9.
    m.m_kaColor = make_float4(0.2f, 1.f, 0.2f, 9.f);
    EXPECT_EQ(m.getBrdfType(), 9u);
    EXPECT_TRUE(m.isFur());

    m.setName("copy me");
    m.m_kd.setTexName("a.png");
    Material copy(m);
    EXPECT_STREQ(copy.getName(), "copy me");
    EXPECT_STREQ(copy.m_kd.getTexName(), "a.png");
    EXPECT_EQ(copy.getBrdfType(), 9u);
}

TEST(MaterialParameter, ContentRules)
{
    MaterialParameter p;
    p.setValue(make_float4(0.3f, 0.3f, 0.3f, 0.f));
    // The value went in with w at 0 and comes back with w at 1 once a texture is set. The 0.5
    // written later survives a second setTexture.
    p.setTexture(fakeTexture());
    EXPECT_EQ(p.getType(), MaterialParameter::TYPE_TEX);
    EXPECT_EQ(p.getValue().w, 1.f);
    p.setValue(make_float4(0.1f, 0.2f, 0.3f, 0.5f));
    EXPECT_EQ(p.getType(), MaterialParameter::TYPE_TEX);
    p.setTexture(fakeTexture());
    EXPECT_EQ(p.getValue().w, 0.5f);
    // A null texture turns the parameter back into a plain value, and the colour stored while the
    // texture was active (x of 0.1) shows again.
    p.setTexture(nullptr);
    EXPECT_EQ(p.getType(), MaterialParameter::TYPE_VALUE);
    EXPECT_EQ(p.getValue().x, 0.1f);

    // Emptiness looks at x, y and z only, so a w of 5 still counts as empty. There is no
    // tolerance: 1e-30 is content, and so is NaN.
    struct Case
    {
        float4 v;
        bool empty;
    } cases[] = {{make_float4(0.f, 0.f, 0.f, 5.f), true},
                 {make_float4(0.f, 0.f, 1e-30f, 0.f), false},
                 {make_float4(NAN, 0.f, 0.f, 0.f), false}};
    for (const Case& c : cases)
    {
        MaterialParameter q;
        q.setValue(c.v);
        EXPECT_EQ(q.isEmpty(), c.empty);
    }

    // Names of a slot's size or more are refused and change nothing.
    MaterialParameter named;
    EXPECT_FALSE(named.setTexName(std::string(512, 'n').c_str()));
    EXPECT_EQ(named.getType(), MaterialParameter::TYPE_VALUE);
    // 511 characters plus the terminator take 512 bytes, the longest name accepted. Accepting it
    // also leaves w at 1.
    EXPECT_TRUE(named.setTexName(std::string(511, 'n').c_str()));
    EXPECT_EQ(std::string(named.getTexName()).size(), 511u);
    EXPECT_EQ(named.getValue().w, 1.f);
    MaterialParameter plain;
    try
    {
        // Asking a plain value for a texture name must throw, so reaching the line after this call
        // is itself the failure.
        plain.getTexName();
        ADD_FAILURE() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_NE(std::string(getLastErrorMessage()).find("m_type == TYPE_TEX_NAME"), std::string::npos);
    }

    MaterialParameter mods;
    // Five modifiers go in with values 0 to 4. Slot 3 keeps its 3, so the fifth does not displace
    // an earlier one, and the lookup by kind returns the first OFFSET, which has value 1.
    for (int i = 0; i < 5; ++i)
    {
        MaterialParameter::Modifier m;
        m.m_kind = i == 0 ? MaterialParameter::MODIFIER_SCALE : MaterialParameter::MODIFIER_OFFSET;
        m.m_value = make_float4(float(i));
        mods.addModifier(m);
    }
    float4 out;
    ASSERT_TRUE(mods.getModifier(MaterialParameter::MODIFIER_OFFSET, &out));
    EXPECT_EQ(out.x, 1.f);
    EXPECT_EQ(mods.getModifierSlot(3).m_value.x, 3.f);
    EXPECT_FALSE(mods.getModifier(7, &out));
}

TEST(MaterialDesc, DefaultsWeightsAndIors)
{
    MaterialDesc d;
    EXPECT_EQ(d.getNodeType(), NODE_MATERIAL_DESC);
    EXPECT_TRUE(d.isLeaf(0) && d.isLeaf(1));
    EXPECT_EQ(d.getChild(0), nullptr);
    EXPECT_EQ(d.getWeight(), 0.5f);
    EXPECT_EQ(d.m_isAdd, 0);
    d.setIor(0, 1.5f);
    d.setAdd(1);
    d.setWeight(0.7f);
    // By the time setWeight has run, the index of refraction and the add flag set before it read 0
    // again, so these settings do not add up.
    EXPECT_EQ(d.m_ior[0], 0.f);
    EXPECT_EQ(d.m_isAdd, 0);
    EXPECT_FLOAT_EQ(d.getWeight(), 0.7f);
    // There are two entries, so index 2 is out of range: the call is ignored and both values stay
    // 0.
    d.setIor(2, 1.5f);
    EXPECT_EQ(d.m_ior[0], 0.f);
    EXPECT_EQ(d.m_ior[1], 0.f);
    d.setWeightTexture(fakeTexture());
    EXPECT_FALSE(d.isWeightConstant());
    // With a texture driving the weight, the constant reads 0 and no longer the 0.7 set earlier.
    EXPECT_EQ(d.getWeight(), 0.f);
    Material leaf;
    d.setChild(&leaf, false, 1);
    // Index 2 is again past the last child. Child 1 must keep both its pointer and its non-leaf
    // state from the call before.
    d.setChild(&leaf, true, 2);
    EXPECT_EQ(d.getChild(1), &leaf);
    EXPECT_FALSE(d.isLeaf(1));
}
