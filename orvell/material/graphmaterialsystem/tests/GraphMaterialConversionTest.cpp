// Library-record conversion into graphs, blend and layer materials, and the by-name setters of
// the graph material system: checked on the shape of the graphs they build.
#include <orvell/material/Material.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialConversion.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/texture/Texture2D.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/base/Error.h>
#include <orvellcommon/math/Color.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
// The deleter gives back a reference instead of calling delete, so a reference-counted object can
// sit in a unique_ptr.
struct Releaser
{
    void operator()(ReferencedObject* object) const { object->release(); }
};
// Owns one reference to the system. Nodes and materials obtained from the system are used as plain
// pointers in these tests and must not be touched after reset().
typedef std::unique_ptr<GraphMaterialSystem, Releaser> SystemPtr;

SystemPtr makeSystem() { return SystemPtr(new GraphMaterialSystem()); }

// Converts one record and fetches the result by the record's name, so records sharing a system
// need distinct names. The record is not const because conversion writes back into it: the
// specular test reads the changed m_ns afterwards. A failed lookup comes back as null.
GraphMaterialDesc* convert(GraphMaterialSystem& s, Material& m)
{
    s.createSystemMaterials(&m, nullptr);
    return static_cast<GraphMaterialDesc*>(s.findMaterial(m.getName()));
}

Material record(const char* name)
{
    Material m;
    m.setName(name);
    return m;
}

ShaderNodeType typeOf(const ShaderNodeBase* n) { return n->getShaderNodeType(); }

// Reads a constant node's value. The type check is an EXPECT because gtest's fatal ASSERT macros
// need a function returning void; after a mismatch the value is still read.
float4 constant(const ShaderNodeBase* n)
{
    EXPECT_EQ(typeOf(n), NODE_CONSTANT_TEXTURE);
    return n->getFloat4();
}
}  // namespace

TEST(GraphMaterialConversion, DiffuseEmissiveAndDielectricRecords)
{
    SystemPtr s = makeSystem();
    Material white = record("W");
    white.m_kd.setValue(make_float4(1.f, 1.f, 1.f, 1.f));
    GraphMaterialDesc* w = convert(*s, white);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(typeOf(w->m_surfaceShader), NODE_CLOSURE_DIFFUSE);
    EXPECT_STREQ(w->m_surfaceShader->getName(), "W_SYSlb");
    EXPECT_EQ(constant(w->m_surfaceShader->getInput(0)).w, 1.f);
    EXPECT_EQ(w->m_emissiveClosure, nullptr);

    Material glassy = record("G");
    glassy.m_kd.setValue(make_float4(1.f, 1.f, 1.f, 1.f));
    // An index alone, with no specular colour set, is enough to get the Fresnel term. The diffuse
    // input becomes a product whose second factor subtracts the Fresnel node, which carries 1.5 in
    // its input 2.
    glassy.m_ni = 1.5f;
    GraphMaterialDesc* g = convert(*s, glassy);
    const ShaderNodeBase* mul = g->m_surfaceShader->getInput(0);
    ASSERT_EQ(typeOf(mul), NODE_ARITHMETIC);
    // An arithmetic node keeps its operator in value slot 4, while its operands are inputs 0 and
    // 1.
    EXPECT_EQ(mul->getValue(4), OP_MUL);
    const ShaderNodeBase* sub = mul->getInput(1);
    EXPECT_EQ(sub->getValue(4), OP_SUB);
    EXPECT_EQ(typeOf(sub->getInput(1)), NODE_FRESNEL);
    EXPECT_EQ(constant(sub->getInput(1)->getInput(2)).x, 1.5f);

    Material bright = record("E");
    bright.m_kd.setValue(make_float4(2.f, 0.f, 0.f, 1.f));
    // A non-zero ke makes the record an emitter, but the emitted colour is taken from kd: x is
    // expected to be 2, not 0.1.
    bright.m_ke.setValue(make_float4(0.1f));
    GraphMaterialDesc* e = convert(*s, bright);
    ASSERT_EQ(typeOf(e->m_surfaceShader), NODE_CLOSURE_EMISSIVE);
    EXPECT_EQ(e->m_emissiveClosure, e->m_surfaceShader);
    EXPECT_EQ(constant(e->m_surfaceShader->getInput(0)).x, 2.f);

    // A record with no values set still gets a diffuse closure, not an empty surface.
    Material black = record("B");
    ASSERT_EQ(typeOf(convert(*s, black)->m_surfaceShader), NODE_CLOSURE_DIFFUSE);

    Material cutout = record("T");
    cutout.m_d = 0.5f;
    GraphMaterialDesc* t = convert(*s, cutout);
    ASSERT_EQ(typeOf(t->m_surfaceShader), NODE_BLEND_CLOSURE);
    EXPECT_EQ(typeOf(t->m_surfaceShader->getInput(1)), NODE_CLOSURE_TRANSPARENT);
    // With nothing but m_d set, the blend's second closure stays empty, although record B without
    // a cutout received a diffuse one.
    EXPECT_EQ(t->m_surfaceShader->getInput(2), nullptr);
    EXPECT_EQ(constant(t->m_surfaceShader->getInput(0)).x, 0.5f);
}

TEST(GraphMaterialConversion, SpecularRecordsBecomeFresnelBlends)
{
    SystemPtr s = makeSystem();
    // Both rows fit roughness = 1 - ns / 100: 100 gives 0 and a pure reflection closure, 50 gives
    // 0.5 and a microfacet closure.
    struct Case
    {
        float ns;
        ShaderNodeType closure;
        float roughness;
    } cases[] = {{100.f, NODE_CLOSURE_REFLECTION, 0.f}, {50.f, NODE_CLOSURE_MICROFACET, 0.5f}};
    int k = 0;
    for (const Case& c : cases)
    {
        // A fresh name per round keeps the lookup in convert() from finding the previous round's
        // material.
        const std::string name = "S" + std::to_string(k++);
        Material m = record(name.c_str());
        m.m_ks.setValue(make_float4(1.f, 1.f, 1.f, 1.f));
        m.m_ns.setValue(make_float4(c.ns));
        GraphMaterialDesc* d = convert(*s, m);
        ASSERT_EQ(typeOf(d->m_surfaceShader), NODE_BLEND_CLOSURE);
        EXPECT_EQ(typeOf(d->m_surfaceShader->getInput(0)), NODE_FRESNEL);
        const ShaderNodeBase* spec = d->m_surfaceShader->getInput(2);
        ASSERT_EQ(typeOf(spec), c.closure);
        EXPECT_EQ(std::string(spec->getName()), name + "_SYSmf");
        EXPECT_EQ(constant(spec->getInput(3)).x, c.roughness);
        EXPECT_EQ(typeOf(d->m_surfaceShader->getInput(1)), NODE_CLOSURE_DIFFUSE);
        // Conversion also stores the roughness in the y component of the record's own m_ns, which
        // held ns before the call.
        EXPECT_EQ(m.m_ns.getValue().y, c.roughness);
    }

    // A scaled texture reads its coordinates through uv * (1 / scale).
    auto* texture = new TextureRgba32f();
    // The test now holds two references, one from new and one from here. Both are released after
    // the system is gone, because the image node stores the texture's raw address in its input
    // word 0.
    texture->addRef();
    Material tex = record("X");
    tex.m_kd.setTexture(texture);
    MaterialParameter::Modifier scale;
    scale.m_kind = MaterialParameter::MODIFIER_SCALE;
    scale.m_value = make_float4(2.f, 4.f, 1.f, 1.f);
    tex.m_kd.addModifier(scale);
    const ShaderNodeBase* img = convert(*s, tex)->m_surfaceShader->getInput(0);
    ASSERT_EQ(typeOf(img), NODE_IMAGE_TEXTURE);
    EXPECT_EQ(img->getInputWord(0), reinterpret_cast<u64>(static_cast<const void*>(texture)));
    const ShaderNodeBase* uvMul = img->getInput(1);
    ASSERT_EQ(typeOf(uvMul), NODE_ARITHMETIC);
    EXPECT_EQ(typeOf(uvMul->getInput(0)), NODE_INPUT_LOOKUP);
    // The scale's y is 4, so the coordinate factor is 1 / 4 = 0.25.
    EXPECT_EQ(constant(uvMul->getInput(1)).y, 0.25f);
    s.reset();
    texture->release();
    texture->release();
}

TEST(GraphMaterialConversion, BlendAndLayerMaterials)
{
    SystemPtr s = makeSystem();
    ShaderNodeBase* glossy = s->createClosureNode("g", NODE_CLOSURE_MICROFACET);
    ShaderNodeBase* diffuse = s->createClosureNode("d", NODE_CLOSURE_DIFFUSE);
    ShaderNodeBase* emissive = s->createClosureNode("e", NODE_CLOSURE_EMISSIVE);

    // A single closure under a top index of 1 needs no weighting, so the material uses the given
    // node itself, not a copy.
    Node* lone = s->createLayeredMaterial("lone", glossy, nullptr, 1.f, 1.f);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(static_cast<GraphMaterialDesc*>(lone)->m_surfaceShader, glossy);
    // A name already in use returns the existing material.
    EXPECT_EQ(s->createLayeredMaterial("lone", glossy, nullptr, 1.f, 1.f), lone);

    auto* both = static_cast<GraphMaterialDesc*>(s->createLayeredMaterial("both", diffuse, emissive, 1.5f, 1.f));
    ASSERT_EQ(typeOf(both->m_surfaceShader), NODE_BLEND_CLOSURE);
    EXPECT_EQ(both->m_surfaceShader->getInput(1), diffuse);
    EXPECT_EQ(both->m_surfaceShader->getInput(2), emissive);
    EXPECT_EQ(both->m_emissiveClosure, emissive);

    // A lone base under a top index: a copy weighted by 1 - Fresnel.
    auto* base = static_cast<GraphMaterialDesc*>(s->createLayeredMaterial("base", diffuse, nullptr, 1.5f, 1.f));
    // The copy matters because "both" uses the same diffuse node; weighting that node in place
    // would change "both" too.
    ASSERT_NE(base->m_surfaceShader, diffuse);
    EXPECT_EQ(typeOf(base->m_surfaceShader), NODE_CLOSURE_DIFFUSE);
    // The diffuse node has no colour of its own, so the subtraction sits directly in input 0,
    // without the product seen for a converted record.
    EXPECT_EQ(base->m_surfaceShader->getInput(0)->getValue(4), OP_SUB);
    // A layered material without closures is still created, whereas the weighted blend below
    // returns null for two null closures.
    EXPECT_EQ(s->createLayeredMaterial("none", nullptr, nullptr, 1.f, 1.f) != nullptr, true);

    auto* weighted = static_cast<GraphMaterialDesc*>(s->createBlendMaterialWeighted("w", diffuse, emissive, 0.25f));
    // The weighted blend puts its first closure in input 2 and its second in input 1, the reverse
    // of createBlendMaterial.
    EXPECT_EQ(weighted->m_surfaceShader->getInput(1), emissive);
    EXPECT_EQ(weighted->m_surfaceShader->getInput(2), diffuse);
    EXPECT_EQ(constant(weighted->m_surfaceShader->getInput(0)).x, 0.25f);
    EXPECT_EQ(weighted->m_emissiveClosure, emissive);
    EXPECT_EQ(s->createBlendMaterialWeighted("n", nullptr, nullptr, 0.5f), nullptr);

    auto* texture = new TextureRgba32f();
    texture->addRef();
    auto* blend = static_cast<GraphMaterialDesc*>(s->createBlendMaterial("b", diffuse, glossy, texture));
    ASSERT_EQ(typeOf(blend->m_surfaceShader), NODE_BLEND_CLOSURE);
    EXPECT_EQ(blend->m_surfaceShader->getInput(1), diffuse);
    EXPECT_EQ(blend->m_surfaceShader->getInput(2), glossy);
    EXPECT_EQ(typeOf(blend->m_surfaceShader->getInput(0)), NODE_IMAGE_TEXTURE);
    // A texture passed where a closure belongs is refused with null.
    EXPECT_EQ(s->createBlendMaterial("x", texture, nullptr, nullptr), nullptr);
    s.reset();
    texture->release();
    texture->release();
}

TEST(GraphMaterialConversion, SettersByName)
{
    SystemPtr s = makeSystem();
    ShaderNodeBase* glossy = s->createClosureNode("g", NODE_CLOSURE_MICROFACET);
    ShaderNodeBase* oren = s->createClosureNode("o", NODE_CLOSURE_DIFFUSE_OREN_NAYAR);
    ShaderNodeBase* diffuse = s->createClosureNode("d", NODE_CLOSURE_DIFFUSE);
    ShaderNodeBase* emissive = s->createClosureNode("e", NODE_CLOSURE_EMISSIVE);

    s->setMaterialValue(glossy, "ns", make_float4(0.2f, 0.f, 0.f, 0.f));
    // For the microfacet closure "ns" is inverted into a roughness: 1 - 0.2 = 0.8, stored in input
    // 3.
    EXPECT_FLOAT_EQ(constant(glossy->getInput(3)).x, 0.8f);
    s->setMaterialValue(oren, "ns", make_float4(0.2f, 0.f, 0.f, 0.f));
    // Oren-Nayar takes the same value unchanged, in the w component of input 2.
    EXPECT_FLOAT_EQ(constant(oren->getInput(2)).w, 0.2f);
    // x is the temperature in kelvin and y the intensity that scales the normalized colour.
    s->setMaterialValue(emissive, "temperature", make_float4(6500.f, 2.f, 0.f, 0.f));
    const float4 expected = normalize3(kelvinToRgb(6500.f)) * make_float4(2.f);
    EXPECT_FLOAT_EQ(constant(emissive->getInput(0)).x, expected.x);
    s->setMaterialValue(diffuse, "temperature", make_float4(6500.f, 2.f, 0.f, 0.f));
    // A closure that does not emit ignores the temperature without an error, and its input stays
    // empty.
    EXPECT_EQ(diffuse->getInput(0), nullptr);

    auto* texture = new TextureRgba32f();
    texture->addRef();
    s->setMaterialNode(glossy, "height", texture);
    EXPECT_EQ(typeOf(glossy->getInput(1)), NODE_BUMP_MAP);
    // The later setter replaces the bump node, since both names write to input 1.
    s->setMaterialNode(glossy, "bump", texture);
    EXPECT_EQ(typeOf(glossy->getInput(1)), NODE_NORMAL_MAP);
    s->setMaterialNode(diffuse, "height", texture);
    // The node built for "height" depends on the closure: the diffuse one gets a normal map where
    // the microfacet one got a bump map.
    EXPECT_EQ(typeOf(diffuse->getInput(1)), NODE_NORMAL_MAP);
    s->setMaterialNode(emissive, "ke", texture);
    EXPECT_EQ(typeOf(emissive->getInput(0)), NODE_ARITHMETIC);
    try
    {
        s->setMaterialNode(glossy, "ks", diffuse);
        // Reached when nothing was thrown; a closure node is not accepted as a colour input.
        ADD_FAILURE() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 5);
    }

    auto* m = static_cast<GraphMaterialDesc*>(s->createLayeredMaterial("m", diffuse, nullptr, 1.f, 1.f));
    // Setting a weight turns the plain diffuse surface into a blend, with 0.3 as its weight and
    // input 1 left empty.
    s->setMaterialValue(m, "weight", make_float4(0.3f));
    ASSERT_EQ(typeOf(m->m_surfaceShader), NODE_BLEND_CLOSURE);
    EXPECT_EQ(constant(m->m_surfaceShader->getInput(0)).x, 0.3f);
    EXPECT_EQ(m->m_surfaceShader->getInput(1), nullptr);
    // The top index replaces the constant weight in input 0 with a Fresnel node, so the 0.3 set
    // before no longer stands there.
    s->setMaterialValue(m, "topior", make_float4(1.4f));
    EXPECT_EQ(typeOf(m->m_surfaceShader->getInput(0)), NODE_FRESNEL);
    s->setMaterialNode(m, "top", glossy);
    EXPECT_EQ(m->m_surfaceShader->getInput(2), glossy);
    s->setMaterialNode(m, "map_vol", s->createClosureNode("v", NODE_CLOSURE_VOLUME));
    EXPECT_TRUE(m->hasVolume());

    // A name this closure does not support gives -1, and the flags pointer may be null.
    EXPECT_EQ(getParamInputIndex(glossy, "anisotropic", nullptr), -1);
    // Starts at a value that differs from the expected flags, so a call that leaves it unwritten
    // fails the check.
    int flags = -1;
    EXPECT_EQ(getParamInputIndex(glossy, "height", &flags), 1);
    EXPECT_EQ(flags, PARAM_PERTURBS_NORMAL | PARAM_IS_HEIGHT);
    s.reset();
    texture->release();
    texture->release();
}
