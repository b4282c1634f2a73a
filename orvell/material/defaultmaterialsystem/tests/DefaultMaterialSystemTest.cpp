// The default material system: library records into lobe trees, lookups and emission.
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Gives the system back through its reference count instead of deleting it, so unique_ptr can hold
// it.
struct DefaultSystemDeleter
{
    void operator()(MaterialSystemBase* s) const { s->release(); }
};
using DefaultPtr = std::unique_ptr<DefaultMaterialSystem, DefaultSystemDeleter>;

// Starts at index 1 to skip the built-in material and formats each other one as name:type, such as
// "N_SYSlb:1", so that one comparison covers count, order, names and types.
std::vector<std::string> materialsAfterBuiltIn(const DefaultMaterialSystem& s)
{
    std::vector<std::string> out;
    for (s32 i = 1; i < s.getNumMaterials(); ++i)
        out.push_back(std::string(s.getMaterial(i)->getName()) + ":" + std::to_string(s.getMaterial(i)->getBrdfType()));
    return out;
}

Material source(const char* name)
{
    Material m;
    m.setName(name);
    return m;
}
}  // namespace

// Each row fills a blank record and lists the materials, weight, add flag and indices of
// refraction it must turn into.
TEST(DefaultMaterialSystem, LibraryRecordsBecomeLobeTrees)
{
    struct Case
    {
        const char* what;
        std::function<void(Material&)> fill;
        std::vector<std::string> materials;
        float weight;
        s32 add;
        float ior0, ior1;
    } cases[] = {
        {"fur", [](Material& m) { m.m_kaColor = make_float4(0.f, 1.f, 0.f, 0.f); }, {"Nfur:7"}, 1.f, 0, 0.f, 0.f},
        {"bright diffuse", [](Material& m) { m.m_kd.setValue(make_float4(2.f, 0.5f, 0.5f, 1.f)); }, {"N_SYSemi:5"},
         1.f, 0, 0.f, 0.f},
        {"glass mirror",
         [](Material& m) {
             // Same opacity and index as the next row; just m_ns differs. At 120 the second lobe
             // is the "ref" one, at 50 the "mf" one, which also leaves the second index of
             // refraction at 0.
             m.m_d = 0.5f;
             m.m_ni = 1.5f;
             m.m_ns.setValue(make_float4(120.f));
         },
         {"N_SYStra:4", "N_SYSref:3"}, 0.5f, 1, 1.5f, 1.5f},
        {"glass glossy",
         [](Material& m) {
             m.m_d = 0.5f;
             m.m_ni = 1.5f;
             m.m_ns.setValue(make_float4(50.f));
         },
         {"N_SYStra:4", "N_SYSmf:2"}, 0.5f, 1, 1.5f, 0.f},
        {"glossy without diffuse", [](Material& m) { m.m_ns.setValue(make_float4(50.f)); }, {"N_SYSmf:2"}, 0.f, 1,
         0.f, 0.f},
        {"glossy", [](Material& m) {
             m.m_ns.setValue(make_float4(50.f));
             m.m_kd.setValue(make_float4(0.5f));
             m.m_ni = 1.2f;
         },
         {"N_SYSmf:2", "N_SYSlb:1"}, 0.5f, 1, 1.2f, 1.2f},
        {"mirror", [](Material& m) {
             m.m_ns.setValue(make_float4(150.f));
             m.m_kd.setValue(make_float4(0.5f));
         },
         {"N_SYSref:3", "N_SYSlb:1"}, 0.5f, 1, 1.f, 1.f},
        {"diffuse", [](Material& m) { m.m_kd.setValue(make_float4(0.5f)); }, {"N_SYSlb:1"}, 1.f, 1, 1.f, 1.f},
    };
    for (const Case& c : cases)
    {
        // A new system per row keeps the indices fixed: the built-in description is 0 and the one
        // made from the record is 1.
        DefaultPtr s(new DefaultMaterialSystem());
        Material m = source("N");
        c.fill(m);
        s->createSystemMaterials(&m, nullptr);
        EXPECT_EQ(materialsAfterBuiltIn(*s), c.materials) << c.what;
        auto* d = static_cast<MaterialDesc*>(s->findMaterial("N"));
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(s->getMaterialIdx(d), 1) << c.what;
        EXPECT_FLOAT_EQ(d->getWeight(), c.weight) << c.what;
        EXPECT_EQ(d->m_isAdd, c.add) << c.what;
        EXPECT_EQ(d->m_ior[0], c.ior0) << c.what;
        EXPECT_EQ(d->m_ior[1], c.ior1) << c.what;
    }

    // A record whose m_ns has a texture is skipped whole: both lists stay at their single built-in
    // entry.
    DefaultPtr s(new DefaultMaterialSystem());
    Material textured = source("T");
    // A made-up address that is just not null. The test relies on nothing following this pointer.
    textured.m_ns.setTexture(reinterpret_cast<TextureBase*>(std::uintptr_t(0x1000)));
    s->createSystemMaterials(&textured, nullptr);
    EXPECT_EQ(s->getNumMaterials(), 1);
    EXPECT_EQ(s->findMaterial("T"), nullptr);
    // Indices are given to descriptions, so a material yields -1.
    EXPECT_EQ(s->getMaterialIdx(s->getMaterial(0)), -1);
    EXPECT_EQ(s->getNumMaterialDescs(), 1);
}

TEST(DefaultMaterialSystem, DiffuseTextureWithAlphaGetsATransparentLayer)
{
    DefaultTextureSystem* textures = new DefaultTextureSystem();
    // With the reference from creation this makes two, matched by the two releases at the end.
    textures->addRef();
    auto* cut = new TextureRgba32f();
    // Alpha differs from texel to texel here, 0 and 0.5, and the result is a second, transparent
    // layer.
    const float4 texels[2] = {make_float4(1.f, 1.f, 1.f, 0.f), make_float4(1.f, 1.f, 1.f, 0.5f)};
    cut->setTexels(texels, make_int2(2, 1));
    cut->setName("cut.png");
    textures->addTexture(cut);
    cut->release();  // the texture system holds it from here
    auto* opaque = new TextureRgba32f();
    const float4 zero[1] = {make_float4(1.f, 1.f, 1.f, 0.f)};
    opaque->setTexels(zero, make_int2(1, 1));
    opaque->setName("flat.png");
    textures->addTexture(opaque);
    opaque->release();

    DefaultPtr s(new DefaultMaterialSystem());
    Material a = source("A");
    // The record carries just a texture name; the system looks it up in the texture system passed
    // to createSystemMaterials.
    a.m_kd.setTexName("cut.png");
    s->createSystemMaterials(&a, textures);
    EXPECT_EQ(materialsAfterBuiltIn(*s), (std::vector<std::string>{"A_SYSlb:1", "A_SYStransp:9"}));
    auto* d = static_cast<MaterialDesc*>(s->findMaterial("A"));
    EXPECT_FALSE(d->isWeightConstant());
    // The texture that asked for the layer also drives the weight between the two children.
    EXPECT_EQ(d->m_weight.getTexture(), cut);

    Material b = source("B");
    // The single texel has alpha 0, yet no transparent layer is made and the weight stays 1.
    b.m_kd.setTexName("flat.png");
    s->createSystemMaterials(&b, textures);
    auto* e = static_cast<MaterialDesc*>(s->findMaterial("B"));
    EXPECT_EQ(e->getChild(1), nullptr);
    EXPECT_EQ(e->getWeight(), 1.f);
    Material c = source("C");
    // An unknown texture name is no error; the material is built as if it had no alpha.
    c.m_kd.setTexName("nowhere.png");
    s->createSystemMaterials(&c, textures);
    EXPECT_EQ(static_cast<MaterialDesc*>(s->findMaterial("C"))->getChild(1), nullptr);
    // The material system goes first, since its description still points to a texture of the other
    // one.
    s.reset();
    textures->release();
    textures->release();
}

TEST(DefaultMaterialSystem, EmissionIsWeightedByTheBranchReachingTheLeaf)
{
    DefaultPtr s(new DefaultMaterialSystem());
    Material* emitter = static_cast<Material*>(s->createNode("e", BRDF_EMISSIVE));
    emitter->m_ke.setValue(make_float4(4.f, 4.f, 4.f, 1.f));
    Material* diffuse = static_cast<Material*>(s->createNode("d", BRDF_LAMBERT));
    // The weight belongs to the first child, so the emitter counts for 0.25 here and for 0.5 x
    // 0.25 in the outer blend.
    Node* inner = s->createBlendMaterialWeighted("inner", emitter, diffuse, 0.25f);
    Node* outer = s->createBlendMaterialWeighted("outer", inner, diffuse, 0.5f);
    EXPECT_TRUE(s->isEmissive(inner));
    EXPECT_TRUE(s->isEmissive(outer));
    EXPECT_FALSE(s->isEmissive(s->findMaterial("DefaultMaterialDesc")));
    // Emission is a property of descriptions here: a bare material reports false and evaluates to
    // black, even with an emissive type.
    EXPECT_FALSE(s->isEmissive(emitter));
    float4 out[3];
    s->evaluateEmission(inner, 3, nullptr, nullptr, nullptr, nullptr, out);
    // 4 x 0.25 = 1, and for w 1 x 0.25. Reading the last of three entries shows that the whole
    // range was filled. The outer blend halves this to 0.5.
    EXPECT_FLOAT_EQ(out[2].x, 1.f);
    EXPECT_FLOAT_EQ(out[2].w, 0.25f);
    s->evaluateEmission(outer, 1, nullptr, nullptr, nullptr, nullptr, out);
    EXPECT_FLOAT_EQ(out[0].x, 0.5f);
    s->evaluateEmission(emitter, 1, nullptr, nullptr, nullptr, nullptr, out);
    EXPECT_EQ(out[0].x, 0.f);

    // A tree with more than sixteen leaves fails (code 4).
    Node* wide = emitter;
    bool leafBase = true;
    // Each round adds one diffuse leaf, so 17 rounds over the emitter give 18 leaves.
    for (int i = 0; i < 17; ++i)
    {
        wide = s->createLayeredMaterial("wide", diffuse, wide, 0.f, 0.f);
        leafBase = false;
    }
    (void)leafBase;
    try
    {
        s->isEmissive(wide);
        ADD_FAILURE() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_NE(std::string(getLastErrorMessage()).find("nMaterials < MAX_SIZE"), std::string::npos);
    }
    EXPECT_THROW(s->hasVolume(inner), Exception);
}

TEST(DefaultMaterialSystem, BlendWithTextureWeightChecksItsChildren)
{
    DefaultPtr s(new DefaultMaterialSystem());
    Material* a = static_cast<Material*>(s->createNode("a", BRDF_LAMBERT));
    auto* t = new TextureRgba32f();
    t->addRef();
    try
    {
        // A texture is not a valid child, so the call must fail with code 15, and the lookup below
        // shows that no half-made description stays behind.
        s->createBlendMaterial("bad", a, t, nullptr);
        ADD_FAILURE() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 15);
    }
    EXPECT_EQ(s->findMaterial("bad"), nullptr);
    // A missing second child is accepted, unlike a child of the wrong kind.
    auto* d = static_cast<MaterialDesc*>(s->createBlendMaterial("ok", a, nullptr, t));
    EXPECT_EQ(d->m_weight.getTexture(), t);
    auto* plain = static_cast<MaterialDesc*>(s->createBlendMaterial("plain", a, a, nullptr));
    // Without a weight texture the blend falls back to equal shares.
    EXPECT_EQ(plain->getWeight(), 0.5f);
    // The two indices are stored in reverse order of the arguments: 1.3 goes to slot 1 and 1.1 to
    // slot 0.
    auto* layered = static_cast<MaterialDesc*>(s->createLayeredMaterial("l", a, a, 1.3f, 1.1f));
    EXPECT_EQ(layered->m_ior[0], 1.1f);
    EXPECT_EQ(layered->m_ior[1], 1.3f);
    EXPECT_EQ(layered->m_isAdd, 1);
    // The system is dropped before the last two texture references, because the description "ok"
    // links to the texture.
    s.reset();
    t->release();
    t->release();
}
