// The simple material system: built-ins, creation, removal, setting by name and iteration.
#include <orvell/material/defaultmaterialsystem/SimpleMaterialSystem.h>
#include <orvell/texture/Texture2D.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Exercises SimpleMaterialSystem through its public calls and the public members of the nodes it
// returns. Each test builds its own system, so changes to the built-in nodes do not leak from one
// test to the next, and the smart pointer gives the system back through release() instead of
// delete. Inside a test the steps share one system and often depend on what earlier steps left
// behind, so their order matters. The helpers collect node names through the iterator, turn a
// thrown Exception into its code and pack integers into floats.
struct SystemDeleter
{
    void operator()(MaterialSystemBase* s) const { s->release(); }
};
using SimplePtr = std::unique_ptr<SimpleMaterialSystem, SystemDeleter>;

// begin() hands over a heap-allocated iterator, which the caller has to delete. Names come out in
// iteration order, so comparisons check order as well as content.
std::vector<std::string> names(MaterialSystemBase& system)
{
    std::vector<std::string> out;
    MaterialSystemBase::IteratorBase* it = system.begin();
    for (; it->hasCurrent(); it->next())
        out.push_back(it->get()->getName());
    delete it;
    return out;
}

// Returns -1 when the call does not throw. Anything other than an Exception passes through and
// fails the test.
int errorCodeOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return -1;
}

// Copies the bit pattern instead of converting the value: bits(1) is a tiny denormal, not 1.0f.
// memcpy does this without breaking the aliasing rules.
float bits(s32 i)
{
    float f;
    std::memcpy(&f, &i, sizeof(f));
    return f;
}
}  // namespace

TEST(SimpleMaterialSystem, BuiltInsLookupAndIteration)
{
    SimplePtr s(new SimpleMaterialSystem());
    EXPECT_EQ(s->getKind(), 0);
    EXPECT_EQ(s->getMaterialDataSize(), 1008);
    EXPECT_EQ(s->getWorkBufferBytes(), 12);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"SimpleMaterial", "DefaultMaterialDesc"}));
    MaterialSystemBase::IteratorBase* end = s->end();
    EXPECT_FALSE(end->hasCurrent());
    delete end;

    Material* lambert = s->getMaterial(0);
    EXPECT_EQ(lambert->getBrdfType(), u32(BRDF_LAMBERT));
    EXPECT_EQ(lambert->m_kd.getValue().x, 0.5f);
    MaterialDesc* d = s->getMaterialDesc(0);
    EXPECT_EQ(d->getChild(0), lambert);
    EXPECT_EQ(d->getChild(1), lambert);
    EXPECT_EQ(d->m_isAdd, 1);
    EXPECT_EQ(d->m_ior[0], 1.f);
    EXPECT_EQ(d->getWeight(), 1.f);

    // Lookup by name does not compare names here: an unknown or empty one still yields the
    // description at index 0.
    EXPECT_EQ(s->findMaterial("anything"), d);
    EXPECT_EQ(s->findMaterial(""), d);
    EXPECT_EQ(s->getMaterialIdx(d), 0);
    EXPECT_EQ(errorCodeOf([&] { s->getMaterialIdx(lambert); }), 5);
    EXPECT_NE(std::string(getLastErrorMessage()).find("not implemented"), std::string::npos);
    EXPECT_EQ(errorCodeOf([&] { s->buildKernels(nullptr, 5, ""); }), 5);

    Node* named = s->createNode(std::string(256, 'x').c_str(), BRDF_MICROFACET);
    EXPECT_STREQ(named->getName(), "NAME_LENGTH_ERROR");
    // The built-in material and the new one; the description is iterated but not counted.
    EXPECT_EQ(s->getNumMaterials(), 2);
    // Starts at one so that a zero afterwards proves the call wrote the last element too.
    float4 out[2] = {make_float4(1.f), make_float4(1.f)};
    s->evaluateEmission(d, 2, nullptr, nullptr, nullptr, nullptr, out);
    EXPECT_EQ(out[1].x, 0.f);
}

TEST(SimpleMaterialSystem, SettingValuesByName)
{
    SimplePtr s(new SimpleMaterialSystem());
    Material* m = static_cast<Material*>(s->createNode("m", BRDF_MICROFACET));
    struct Case
    {
        const char* name;
        float4 value;
        std::function<bool(const Material&)> check;
    } cases[] = {
        {"ns", make_float4(0.5f, 1.f, 2.f, 3.f), [](const Material& x) { return x.m_ns.getValue().w == 50.f; }},
        {"kd", make_float4(0.1f), [](const Material& x) { return x.m_kd.getValue().x == 0.1f; }},
        {"d", make_float4(0.25f), [](const Material& x) { return x.m_d == 0.25f; }},
        {"ni", make_float4(1.5f), [](const Material& x) { return x.m_ni == 1.5f; }},
        {"params", make_float4(7.f), [](const Material& x) { return x.m_params.y == 7.f; }},
        {"brdftype", make_float4(9.7f), [](const Material& x) { return x.getBrdfType() == 9u; }},
        {"ka", make_float4(0.2f, 0.2f, 0.2f, 0.f), [](const Material& x) { return x.getBrdfType() == 0u; }},
        {"unknown", make_float4(3.f), [](const Material& x) { return x.m_kd.getValue().x == 0.1f; }},
    };
    // The cases run in order on the same material. "ka" must bring the type back to 0 after
    // "brdftype" has cut 9.7 down to 9, and "unknown" expects the 0.1 that "kd" stored.
    for (const Case& c : cases)
    {
        s->setMaterialValue(m, c.name, c.value);
        EXPECT_TRUE(c.check(*m)) << c.name;
    }
    // x is the temperature and y the strength: the resulting emission vector has length 2.
    s->setMaterialValue(m, "temperature", make_float4(6500.f, 2.f, 0.f, 0.f));
    const float4 ke = m->m_ke.getValue();
    EXPECT_NEAR(std::sqrt(ke.x * ke.x + ke.y * ke.y + ke.z * ke.z), 2.f, 1e-4f);

    MaterialDesc* d = s->getMaterialDesc(0);
    s->setMaterialValue(d, "add", make_float4(0.f));
    s->setMaterialValue(d, "weight", make_float4(0.3f));
    EXPECT_EQ(d->m_isAdd, 0);
    EXPECT_EQ(d->m_ior[0], 0.f);
    // The same value 0 as before now gives 1: "add" flips the flag (1, 0, 1) and does not store
    // its argument.
    s->setMaterialValue(d, "add", make_float4(0.f));
    EXPECT_EQ(d->m_isAdd, 1);
    s->setMaterialValue(d, "topior", make_float4(1.33f));
    EXPECT_EQ(d->m_ior[1], 1.33f);
}

TEST(SimpleMaterialSystem, VolumesOfTransparentLeaves)
{
    SimplePtr s(new SimpleMaterialSystem());
    Material* glass = static_cast<Material*>(s->createNode("glass", BRDF_TRANSPARENT));
    Material* diffuse = static_cast<Material*>(s->createNode("diffuse", BRDF_LAMBERT));
    MaterialDesc* d = s->getMaterialDesc(0);
    s->setMaterialNode(d, "base", glass);
    s->setMaterialNode(d, "top", diffuse);

    s->setMaterialValue(d, "voltype", make_float4(1.f));  // the bit pattern of 1.0: nothing
    EXPECT_EQ(glass->m_vol.m_type, u32(Volume::VOLUME_NONE));
    // The type is read from the bits of x, so the integer 1 has to be packed with bits().
    s->setMaterialValue(d, "voltype", make_float4(bits(1), 0.f, 0.f, 0.f));
    EXPECT_EQ(glass->m_vol.m_type, u32(Volume::VOLUME_HETEROGENEOUS));
    // Emission is ignored while the volume is heterogeneous, hence the switch to type 0 before it
    // is set again below.
    s->setMaterialValue(d, "volemis", make_float4(2.f));
    EXPECT_EQ(glass->m_vol.m_homogeneous.m_emission.x, 0.f);
    s->setMaterialValue(d, "voltype", make_float4(bits(0), 0.f, 0.f, 0.f));
    s->setMaterialValue(d, "volemis", make_float4(2.f));
    s->setMaterialValue(d, "sigmas", make_float4(0.5f));
    s->setMaterialValue(d, "volflags", make_float4(bits(0), 0.f, 0.f, 0.f));
    EXPECT_EQ(glass->m_vol.m_type, u32(Volume::VOLUME_HOMOGENEOUS));
    EXPECT_EQ(glass->m_vol.m_homogeneous.m_emission.x, 2.f);
    EXPECT_EQ(glass->m_vol.m_homogeneous.m_sigmaS.x, 0.5f);
    EXPECT_EQ(glass->m_vol.m_flags, 0u);
    // The other child of the same description is not transparent, so the volume settings skip it.
    EXPECT_EQ(diffuse->m_vol.m_type, u32(Volume::VOLUME_NONE));
}

TEST(SimpleMaterialSystem, NodesTexturesAndCycles)
{
    SimplePtr s(new SimpleMaterialSystem());
    Material* m = static_cast<Material*>(s->createNode("m", BRDF_LAMBERT));
    auto* texture = new TextureRgba32f();
    texture->addRef();
    s->setMaterialNode(m, "map_kd", texture);
    EXPECT_EQ(m->m_kd.getTexture(), texture);
    // A texture is taken under "map_kd" but not under "ke", which stays a plain value.
    s->setMaterialNode(m, "ke", texture);
    EXPECT_EQ(m->m_ke.getType(), MaterialParameter::TYPE_VALUE);

    MaterialDesc* d = s->getMaterialDesc(0);
    // A texture given as "base" drives the weight and leaves the child in place.
    s->setMaterialNode(d, "base", texture);
    EXPECT_FALSE(d->isWeightConstant());
    EXPECT_NE(d->getChild(0), nullptr);
    s->setMaterialNode(d, "base", nullptr);
    EXPECT_EQ(d->getChild(0), nullptr);
    EXPECT_TRUE(d->isLeaf(0));

    // A description cannot become its own descendant.
    auto* outer = new MaterialDesc();
    s->setMaterialNode(outer, "top", d);
    EXPECT_EQ(outer->getChild(1), d);
    EXPECT_FALSE(outer->isLeaf(1));
    // outer already holds d, so accepting this would close a loop; the call leaves the child
    // unchanged.
    s->setMaterialNode(d, "top", outer);
    EXPECT_NE(d->getChild(1), outer);
    s->setMaterialNode(d, "top", d);
    EXPECT_NE(d->getChild(1), d);
    outer->release();
    texture->release();
    texture->release();
}

TEST(SimpleMaterialSystem, RemovalDetachesAndReleases)
{
    SimplePtr s(new SimpleMaterialSystem());
    Material* a = static_cast<Material*>(s->createNode("a", BRDF_LAMBERT));
    s->createNode("b", BRDF_LAMBERT);
    MaterialDesc* d = s->getMaterialDesc(0);
    s->setMaterialNode(d, "top", a);
    // Keeps the material alive past remove(), so that its count can still be read below.
    a->addRef();
    s->remove(a);
    EXPECT_EQ(d->getChild(1), nullptr);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"SimpleMaterial", "b", "DefaultMaterialDesc"}));
    // A count of 0 still stands for one holder, here the test, whose release() follows.
    EXPECT_EQ(a->getRefCount(), 0);
    a->release();
    s->remove(nullptr);
    s->remove(d);
    // With its only description removed, the lookup has nothing left to fall back on.
    EXPECT_EQ(s->findMaterial("x"), nullptr);
    s->clear();
    EXPECT_EQ(names(*s), std::vector<std::string>{});
}
