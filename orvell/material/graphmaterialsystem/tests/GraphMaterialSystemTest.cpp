// The graph material system: built-in content, lists, creation by BRDF kind, iteration,
// removal, the BRDF masks, image-based light materials, lobe counting and graph checks.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/material/graphmaterialsystem/tests/GraphSystemTestUtil.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
using gmtest::SystemPtr;

// The deleter behind SystemPtr calls release() instead of delete, so the system ends through its
// reference count when the pointer leaves scope.
SystemPtr makeSystem() { return SystemPtr(new GraphMaterialSystem()); }

using gmtest::addNode;

// Makes a description, fills it and lists it; the pointer returned is borrowed. The system holds
// the creator's reference while the material is listed, so a test releases it only after
// removeMaterial has taken it off the list.
GraphMaterialDesc* addMaterial(GraphMaterialSystem& system, ShaderNodeBase* surface, const char* name = "m")
{
    GraphMaterialDesc* desc = new GraphMaterialDesc();
    desc->setName(name);
    desc->m_surfaceShader = surface;
    system.addMaterial(desc);
    return desc;
}

// Sends errors and material messages to a log file in a temporary folder for as long as the object
// lives. The folder member is constructed before the constructor body asks for its path and is
// destroyed after the destructor body has cleared the filter.
class LogCapture
{
public:
    LogCapture() { OrvellTest::setUpLog(m_dir.path(), LOG_ERROR | LOG_MAT); }
    ~LogCapture() { Logger::getInstance()->clearFilter(); }
    // Reads the whole file anew on each call, so the text is cumulative: a later call still holds
    // the messages that an earlier one returned.
    std::string text() const { return OrvellTest::readFile(m_dir.path() + "/Lumetra.log"); }

private:
    OrvellTest::TempDir m_dir;
};

// A 1 x 1 texture of one grey; the caller holds its one reference.
TextureRgba32f* greyTexture(float value)
{
    TextureRgba32f* texture = new TextureRgba32f();
    const float4 texel(value);
    texture->setTexels(&texel, make_int2(1, 1));
    return texture;
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last hit: "aa" in "aaa" is found at 0 and at 1 and gives 2.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
}  // namespace

TEST(GraphMaterialSystem, NewSystemHoldsTheBuiltInContent)
{
    SystemPtr system = makeSystem();
    EXPECT_EQ(system->getKind(), 2);
    EXPECT_EQ(system->getMinStackSize(), 32);
    EXPECT_FALSE(system->getFlag());
    EXPECT_EQ(system->getWorkBufferBytes(), 80);
    EXPECT_EQ(system->getNodeType(), NODE_OTHER);
    ASSERT_EQ(system->getNumNodes(), 5u);
    ASSERT_EQ(system->getNumMaterials(), 1u);

    // One row per built-in node, in list order. The value is compared only for constant textures;
    // the 0 in the closure rows is filler.
    const struct
    {
        const char* name;
        u32 type;
        float value;
    } nodes[] = {{"grey", NODE_CLOSURE_DIFFUSE, 0},
                 {"", NODE_CONSTANT_TEXTURE, 0.5f},
                 {"volume", NODE_CLOSURE_VOLUME, 0},
                 {"", NODE_CONSTANT_TEXTURE, 10.f},
                 {"", NODE_CONSTANT_TEXTURE, 1.f}};
    for (u32 i = 0; i < 5; ++i)
    {
        // A node without a name reports an empty string, not null, which is why the unnamed rows
        // can go through the same string comparison.
        EXPECT_STREQ(system->getNode(i)->getName(), nodes[i].name) << i;
        EXPECT_EQ(static_cast<u32>(system->getNode(i)->getShaderNodeType()), nodes[i].type) << i;
        if (nodes[i].type == NODE_CONSTANT_TEXTURE)
        {
            // Exact comparison is fine here, since 0.5, 10 and 1 have exact float representations
            // and are stored without arithmetic.
            const float4 v = system->getNode(i)->getFloat4();
            EXPECT_TRUE(v.x == nodes[i].value && v.y == nodes[i].value && v.z == nodes[i].value &&
                        v.w == nodes[i].value)
                << i;
        }
    }
    // The links are checked by address: node 1 feeds the grey closure, while nodes 3 and 4 feed
    // inputs 0 and 4 of the volume closure. The list order thus has each closure directly ahead of
    // its constants.
    EXPECT_EQ(system->getNode(0)->getInput(0), system->getNode(1));
    EXPECT_EQ(system->getNode(2)->getInput(0), system->getNode(3));
    EXPECT_EQ(system->getNode(2)->getInput(4), system->getNode(4));
    EXPECT_EQ(system->getHeteroVolumeClosure(), system->getNode(2));

    GraphMaterialDesc* def = system->getMaterial(0);
    EXPECT_STREQ(def->getName(), "DefaultMaterialDesc");
    EXPECT_EQ(def->getId(), 0);
    EXPECT_EQ(def->m_surfaceShader, system->getNode(0));
    EXPECT_EQ(def->m_emissiveClosure, nullptr);
    EXPECT_EQ(system->findMaterial("DefaultMaterialDesc"), def);
    // Names are matched with case, so the lower-case spelling finds nothing and gives null.
    EXPECT_EQ(system->findMaterial("defaultmaterialdesc"), nullptr);
    EXPECT_EQ(system->getMaterialIdx(def), 0);
    // Null stands for the material at index 0 as long as one is listed; once the list is empty the
    // same query gives -1.
    EXPECT_EQ(system->getMaterialIdx(nullptr), 0);
    EXPECT_STREQ(system->getUserTextureSource(1).c_str(), "out=make_float4(1.f,0.f,0.f,0.f);");

    // The next descriptions take the ids 1, 2 and 3.
    for (s32 id = 1; id <= 3; ++id)
    {
        GraphMaterialDesc* desc = new GraphMaterialDesc();
        // An id is taken on construction, without the description being added to a system. Each
        // one is released before the next is made, and the ids still rise, so a released id is not
        // handed out again here.
        EXPECT_EQ(desc->getId(), id);
        EXPECT_EQ(desc->m_surfaceShader, nullptr);
        EXPECT_EQ(desc->m_volumeShader, nullptr);
        EXPECT_EQ(desc->m_heteroVolume, nullptr);
        desc->release();
    }
}

// The two queries report failure differently: getMaterialIdx gives -1 for something that is not
// listed, getMaterialId gives 0.
TEST(GraphMaterialSystem, MaterialIndexAndIdQueries)
{
    SystemPtr system = makeSystem();
    ShaderNodeBase* closure = addNode(*system, NODE_CLOSURE_MICROFACET);
    GraphMaterialDesc* listed = addMaterial(*system, closure);
    GraphMaterialDesc* unlisted = new GraphMaterialDesc();
    EXPECT_EQ(system->getMaterialIdx(listed), 1);
    // Index 0 is the default material and 1 the one just listed; having been constructed is not
    // enough to get an index.
    EXPECT_EQ(system->getMaterialIdx(unlisted), -1);
    EXPECT_EQ(system->getMaterialIdx(closure), -1);
    EXPECT_EQ(system->getMaterialId(listed), listed->getId());
    // This description has a nonzero id of its own, yet the query gives 0 because it is not
    // listed. A result of 0 therefore cannot be told apart from the id of the default material.
    EXPECT_EQ(system->getMaterialId(unlisted), 0);
    EXPECT_EQ(system->getMaterialId(closure), 0);
    EXPECT_EQ(system->getMaterialId(nullptr), 0);

    system->removeMaterial(listed);
    GraphMaterialDesc* builtIn = system->getMaterial(0);
    // Empties the material list, which is the state the next two queries need.
    system->removeMaterial(builtIn);
    EXPECT_EQ(system->getMaterialIdx(nullptr), -1);
    EXPECT_EQ(system->getMaterialId(unlisted), 0);
    // Unlisted elements stay the caller's.
    unlisted->release();
    // Removal hands the list's reference back, so both removed materials have to be released here.
    listed->release();
    builtIn->release();
}

TEST(GraphMaterialSystem, CreateNodeMapsBrdfKindsToClosures)
{
    LogCapture log;
    SystemPtr system = makeSystem();
    // Each BRDF kind with the closure type it must produce. The default, layered and volume kinds,
    // like the unknown value -7, all end at the diffuse closure instead of failing.
    const struct
    {
        s32 brdf;
        u32 closure;
    } cases[] = {{BRDF_DEFAULT, NODE_CLOSURE_DIFFUSE},
                 {BRDF_LAMBERT, NODE_CLOSURE_DIFFUSE},
                 {BRDF_MICROFACET, NODE_CLOSURE_MICROFACET},
                 {BRDF_REFLECT, NODE_CLOSURE_REFLECTION},
                 {BRDF_REFRACT, NODE_CLOSURE_REFRACTION},
                 {BRDF_EMISSIVE, NODE_CLOSURE_EMISSIVE},
                 {BRDF_LAYERED, NODE_CLOSURE_DIFFUSE},
                 {BRDF_DIFFUSE_ORENNAYAR, NODE_CLOSURE_DIFFUSE_OREN_NAYAR},
                 {BRDF_TRANSPARENT, NODE_CLOSURE_TRANSPARENT},
                 {BRDF_PHONG, NODE_CLOSURE_PHONG},
                 {BRDF_WARD, NODE_CLOSURE_WARD},
                 {BRDF_MICROFACET_REFRACTION, NODE_CLOSURE_MICROFACET_REFRACTION},
                 {BRDF_PASSTHROUGH, NODE_CLOSURE_PASSTHROUGH},
                 {BRDF_VOLUME, NODE_CLOSURE_DIFFUSE},
                 {BRDF_LAMBERT_REFRACTION, NODE_CLOSURE_DIFFUSE_REFRACTION},
                 {BRDF_MICROFACET_ANISOTROPIC_REFLECTION, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION},
                 {BRDF_MICROFACET_ANISOTROPIC_REFRACTION, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION},
                 {BRDF_MICROFACET_BECKMANN, NODE_CLOSURE_MICROFACET_BECKMANN},
                 {-7, NODE_CLOSURE_DIFFUSE}};
    u32 nodes = system->getNumNodes();
    for (const auto& c : cases)
    {
        Node* node = system->createNode("made", c.brdf);
        ASSERT_NE(node, nullptr);
        // createNode returns the general Node type; the cast proves that the result is a shader
        // node and gives access to its type.
        ShaderNodeBase* shader = dynamic_cast<ShaderNodeBase*>(node);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(static_cast<u32>(shader->getShaderNodeType()), c.closure) << c.brdf;
        EXPECT_STREQ(shader->getName(), "made");
        // The expected count is raised before the comparison, so each call must add exactly one
        // node, and the next line finds it at the end of the list.
        EXPECT_EQ(system->getNumNodes(), ++nodes);
        EXPECT_EQ(system->getNode(nodes - 1), shader);
    }
    // Falling back to diffuse is silent: even -7 leaves neither an error nor a material message in
    // the log.
    EXPECT_EQ(log.text(), "");
    // A null name is accepted and stored as an empty one.
    Node* unnamed = system->createNode(nullptr, BRDF_WARD);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->getName(), "");
    ++nodes;
    // createClosureNode takes closure types only. The add operator and the end marker of the
    // closure range are both refused with error 5, and the count below shows that a refused call
    // leaves no node behind.
    EXPECT_OV_ERROR(system->createClosureNode("x", NODE_ADD_CLOSURE), 5);
    EXPECT_OV_ERROR(system->createClosureNode("x", NODE_CLOSURE_END), 5);
    EXPECT_OV_ERROR(system->getMaterialDataSize(), 5);
    EXPECT_EQ(system->getNumNodes(), nodes);
}

TEST(GraphMaterialSystem, IterationVisitsNodesThenMaterials)
{
    SystemPtr system = makeSystem();
    // begin() and end() return objects that the caller owns, so they are put in unique_ptr at
    // once.
    std::unique_ptr<MaterialSystemBase::IteratorBase> it(system->begin());
    std::unique_ptr<MaterialSystemBase::IteratorBase> end(system->end());
    ASSERT_NE(it, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->hasCurrent());
    for (u32 i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(it->hasCurrent());
        EXPECT_EQ(it->get(), system->getNode(i));
        // next() advances in place and returns the same object. The result must not be deleted as
        // if it were a second iterator.
        EXPECT_EQ(it->next(), it.get());
    }
    // After the five nodes the same iterator goes on into the materials, with no marker between
    // the two lists.
    ASSERT_TRUE(it->hasCurrent());
    EXPECT_EQ(it->get(), system->getMaterial(0));
    it->next();
    EXPECT_FALSE(it->hasCurrent());
    // Past the last element get() gives null instead of reading beyond the list, and the end
    // iterator behaves alike.
    EXPECT_EQ(it->get(), nullptr);
    EXPECT_EQ(end->get(), nullptr);
    // The tag is read from the header that the checking allocator keeps for a block, so this works
    // only for an iterator allocated through MemCheckAllocator.
    EXPECT_STREQ(MemCheckAllocator::getHeader(it.get())->m_file, "GraphMaterialSystemIterator");
}

TEST(GraphMaterialSystem, ListsRefuseDuplicatesAndRemoveByMovingTheLast)
{
    LogCapture log;
    SystemPtr system = makeSystem();
    ShaderNodeBase* grey = system->getNode(0);
    // Adding a listed element again changes no count and logs one message that names the element;
    // the same goes for materials below.
    system->addNode(grey);
    EXPECT_EQ(system->getNumNodes(), 5u);
    system->addMaterial(system->getMaterial(0));
    EXPECT_EQ(system->getNumMaterials(), 1u);
    const std::string text = log.text();
    EXPECT_EQ(count(text, "gm::ShaderNodeBase grey already exists\n"), 1u) << text;
    EXPECT_EQ(count(text, "gm::GraphMaterialDesc DefaultMaterialDesc already exists\n"), 1u) << text;

    ShaderNodeBase* third = system->getNode(2);
    ShaderNodeBase* last = system->getNode(4);
    // The last element fills the gap: old index 4 becomes index 0 while index 2 keeps its node. An
    // index kept across a removal may therefore name another node or none.
    system->removeNode(grey);
    EXPECT_EQ(system->getNumNodes(), 4u);
    EXPECT_EQ(system->getNode(0), last);
    EXPECT_EQ(system->getNode(2), third);
    system->removeNode(grey);  // not listed: nothing happens
    EXPECT_EQ(system->getNumNodes(), 4u);
    // The node is off the list, so its reference is now the test's to give up.
    grey->release();

    // remove() is a different call from removeMaterial(): it only logs that it is not implemented
    // and leaves the list as it was.
    system->remove(system->getMaterial(0));
    EXPECT_EQ(system->getNumMaterials(), 1u);
    EXPECT_EQ(count(log.text(), "GraphMaterialSystem::remove is not implemented\n"), 1u);
}

TEST(GraphMaterialSystem, RemovingAMaterialLeavesSharedVolumesOfOthers)
{
    SystemPtr system = makeSystem();
    ShaderNodeBase* volume = addNode(*system, NODE_CLOSURE_VOLUME);
    // Both materials go without a surface shader; the volume they share is all that either of them
    // has.
    GraphMaterialDesc* a = addMaterial(*system, nullptr, "a");
    GraphMaterialDesc* b = addMaterial(*system, nullptr, "b");
    a->m_volumeShader = volume;
    b->m_volumeShader = volume;
    // Taking one user of a shared volume off the list must not clear the pointer in the other. The
    // removed description keeps its own pointer as well, so removal leaves the fields of both
    // alone.
    system->removeMaterial(a);
    EXPECT_EQ(system->getNumMaterials(), 2u);
    EXPECT_EQ(b->m_volumeShader, volume);
    EXPECT_TRUE(system->hasVolume(b));
    EXPECT_EQ(a->m_volumeShader, volume);
    a->release();
}

TEST(GraphMaterialSystem, AddUniqueMaterialReturnsAnEqualListedOne)
{
    SystemPtr system = makeSystem();
    ShaderNodeBase* closure = addNode(*system, NODE_CLOSURE_WARD);
    GraphMaterialDesc* first = addMaterial(*system, closure, "blend");
    // The baseline is taken before the duplicate exists, so the count can only match again if the
    // description and everything allocated for it are freed.
    const u64 blocks = MemCheckAllocator::getInstance()->getNumBlocks();

    GraphMaterialDesc* same = new GraphMaterialDesc();
    same->setName("blend");
    same->m_surfaceShader = closure;
    // An equal material is already listed, so that one is returned and the argument is destroyed.
    // Callers must go on with the returned pointer, as the one passed in is dangling.
    EXPECT_EQ(system->addUniqueMaterial(same), first);
    EXPECT_EQ(MemCheckAllocator::getInstance()->getNumBlocks(), blocks);
    EXPECT_EQ(system->getNumMaterials(), 2u);

    GraphMaterialDesc* renamed = new GraphMaterialDesc();
    // The closure is the same and only the name differs, which is enough to count as a different
    // material: it is listed and returned itself.
    renamed->setName("other");
    renamed->m_surfaceShader = closure;
    EXPECT_EQ(system->addUniqueMaterial(renamed), renamed);
    EXPECT_EQ(system->getNumMaterials(), 3u);
    // Passing a material that is already listed returns it unharmed; it is not mistaken for a
    // duplicate of itself and freed.
    EXPECT_EQ(system->addUniqueMaterial(renamed), renamed);
    EXPECT_EQ(system->getNumMaterials(), 3u);
}

TEST(GraphMaterialSystem, BrdfMasksOfMaterialsAndScenes)
{
    SystemPtr system = makeSystem();
    // Masks have one bit per BRDF kind. The grey diffuse surface sets bit 1; a node or null in
    // place of a material gives an empty mask.
    EXPECT_EQ(system->getBrdfTypes(system->getMaterial(0)), 0x2u);
    EXPECT_EQ(system->getBrdfTypes(system->getNode(0)), 0u);
    EXPECT_EQ(system->getBrdfTypes(nullptr), 0u);

    ShaderNodeBase* microfacet = addNode(*system, NODE_CLOSURE_MICROFACET);
    addMaterial(*system, microfacet);
    // The scene mask is the union over the listed materials: 0x2 from the default one and bits 2
    // and 3 from the microfacet closure make 0xE. Passing true adds bit 9, or 0x200.
    EXPECT_EQ(system->getSceneBrdfTypes(false), 0xEu);
    EXPECT_EQ(system->getSceneBrdfTypes(true), 0x20Eu);

    // Operators add no bit of their own, only those of the closures below them. 0x4012 is bits 1,
    // 4 and 14; diffuse accounts for bit 1, so the microfacet refraction brings the other two.
    ShaderNodeBase* blend = addNode(*system, NODE_BLEND_CLOSURE);
    blend->setInput(1, addNode(*system, NODE_CLOSURE_MICROFACET_REFRACTION));
    blend->setInput(2, addNode(*system, NODE_CLOSURE_DIFFUSE));
    GraphMaterialDesc* mixed = addMaterial(*system, blend);
    EXPECT_EQ(system->getBrdfTypes(mixed), 0x4012u);

    // Only the heterogeneous volume: the volume bit alone.
    GraphMaterialDesc* hetero = addMaterial(*system, nullptr);
    // A made-up address is enough because the mask only asks whether the pointer is set and never
    // follows it. It is cleared again below so that no later step meets it.
    hetero->m_heteroVolume = reinterpret_cast<HeteroVolumeNode*>(0x10);
    EXPECT_EQ(system->getBrdfTypes(hetero), 0x10000u);
    hetero->m_heteroVolume = nullptr;

    // Volume root, anisotropic reflection behind a value node, and a shared closure.
    ShaderNodeBase* add = addNode(*system, NODE_ADD_CLOSURE);
    ShaderNodeBase* aniso = addNode(*system, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION);
    // The same closure sits on both inputs; since bits are combined by OR, visiting it twice
    // changes nothing.
    add->setInput(0, aniso);
    add->setInput(1, aniso);
    GraphMaterialDesc* withVolume = addMaterial(*system, add);
    withVolume->m_volumeShader = system->getHeteroVolumeClosure();
    // Bits 18 and 3 come from the anisotropic reflection, bit 16 from the volume closure.
    EXPECT_EQ(system->getBrdfTypes(withVolume), (1u << 18) | (1u << 3) | (1u << 16));
}

TEST(GraphMaterialSystem, IblMaterialIsMadeOncePerTexture)
{
    SystemPtr system = makeSystem();
    TextureRgba32f* texture = greyTexture(0.5f);
    TextureRgba32f* second = greyTexture(0.25f);
    GraphMaterialDesc* material = nullptr;
    // Starts at a value that is no valid index, so the check below notices if the call leaves it
    // unwritten.
    s32 index = -5;
    EXPECT_EQ(system->getIblMaterial(texture, &material, &index), 0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(index, 1);
    // Five built-in nodes plus an emissive closure and the image node that feeds it.
    EXPECT_EQ(system->getNumNodes(), 7u);
    EXPECT_EQ(system->getNumMaterials(), 2u);
    ShaderNodeBase* emissive = material->m_surfaceShader;
    ASSERT_NE(emissive, nullptr);
    EXPECT_EQ(emissive->getShaderNodeType(), NODE_CLOSURE_EMISSIVE);
    EXPECT_STREQ(emissive->getName(), "ibl");
    ASSERT_NE(emissive->getInput(0), nullptr);
    EXPECT_EQ(emissive->getInput(0)->getShaderNodeType(), NODE_IMAGE_TEXTURE);
    // The image node keeps the texture as a plain 64-bit word in input 0, not as a link to another
    // node, hence the cast for the comparison.
    EXPECT_EQ(emissive->getInput(0)->getInputWord(0), reinterpret_cast<u64>(texture));
    EXPECT_EQ(material->m_emissiveClosure, nullptr);
    // The material takes no reference (the count is of the references besides the creator's):
    // it goes when the texture goes.
    EXPECT_EQ(texture->getRefCount(), 0);
    // The callback is how the system hears that the texture is going, since it holds no reference
    // that would keep it alive.
    EXPECT_EQ(texture->getNumDeleteCallbacks(), 1u);

    // Asked again with the stored material, or with null as every scene compile does: the
    // same material, nothing added.
    for (int round = 0; round < 3; ++round)
    {
        GraphMaterialDesc* again = round == 0 ? material : nullptr;
        index = -5;
        EXPECT_EQ(system->getIblMaterial(texture, &again, &index), 0);
        EXPECT_EQ(again, material);
        EXPECT_EQ(index, 1);
    }
    EXPECT_EQ(system->getNumNodes(), 7u);
    EXPECT_EQ(system->getNumMaterials(), 2u);
    // Repeated requests must not register further callbacks, or they would pile up with every
    // scene compile.
    EXPECT_EQ(texture->getNumDeleteCallbacks(), 1u);

    // Another texture gets its own; a removed material is made anew, and the texture of a
    // removed one no longer tells the system when it goes.
    GraphMaterialDesc* other = nullptr;
    system->getIblMaterial(second, &other, &index);
    EXPECT_NE(other, material);
    EXPECT_EQ(index, 2);
    // The material at index 1 leaves and the other one moves into its place, so the remade
    // material is listed at index 2. The test compares with getMaterialIdx instead of a fixed
    // number.
    system->removeMaterial(material);
    EXPECT_EQ(texture->getNumDeleteCallbacks(), 0u);
    GraphMaterialDesc* remade = nullptr;
    system->getIblMaterial(texture, &remade, &index);
    EXPECT_NE(remade, nullptr);
    EXPECT_EQ(system->getMaterialIdx(remade), index);
    material->release();

    // Without a place to store the material the call returns -1.
    EXPECT_EQ(system->getIblMaterial(texture, nullptr, &index), -1);

    // A system that goes first leaves no callback on the textures that outlive it.
    system.reset();
    EXPECT_EQ(texture->getNumDeleteCallbacks(), 0u);
    EXPECT_EQ(second->getNumDeleteCallbacks(), 0u);
    texture->release();
    second->release();
}

// An environment image goes (taken out of its texture system while another user keeps it, or
// destroyed with its last reference) while the system that lives on keeps the material made for
// it: the material and its two nodes leave with it, and the next compile reads only the
// textures that are still there (a compile that looked the gone one up read freed memory).
TEST(GraphMaterialSystem, IblMaterialGoesWithItsTexture)
{
    for (const bool destroyed : {false, true})
    {
        SCOPED_TRACE(destroyed ? "destroyed" : "removed from its texture system");
        LogCapture log;
        SystemPtr system = makeSystem();
        DefaultTextureSystem textures;
        TextureRgba32f* gone = greyTexture(0.5f);
        TextureRgba32f* kept = greyTexture(0.25f);
        // The registration holds the kept texture alone; the gone one is held by its user (the
        // creator's reference) and, when removed, by its registration besides.
        textures.addTexture(kept);
        kept->release();
        if (!destroyed)
            textures.addTexture(gone);
        GraphMaterialDesc* goneMaterial = nullptr;
        GraphMaterialDesc* keptMaterial = nullptr;
        s32 index = -1;
        system->getIblMaterial(gone, &goneMaterial, &index);
        system->getIblMaterial(kept, &keptMaterial, &index);
        // The default material and two more; five built-in nodes and two for each texture.
        ASSERT_EQ(system->getNumMaterials(), 3u);
        ASSERT_EQ(system->getNumNodes(), 9u);
        // Remembered by address, because the removal below reorders the list and would make an
        // index useless.
        const ShaderNodeBase* keptImage = keptMaterial->m_surfaceShader->getInput(0);

        // In the first case the release drops the only reference and the texture dies. In the
        // second the creator's reference keeps it alive, and leaving the texture system alone must
        // be enough to drop the material.
        if (destroyed)
            gone->release();
        else
            textures.removeTexture(gone);
        EXPECT_EQ(system->getNumMaterials(), 2u);
        EXPECT_EQ(system->getNumNodes(), 7u);
        // The kept material was at index 2 and moved down into the freed slot.
        EXPECT_EQ(system->getMaterialIdx(keptMaterial), 1);
        for (u32 i = 0; i < system->getNumNodes(); ++i)
            if (system->getNode(i)->getShaderNodeType() == NODE_IMAGE_TEXTURE)
            {
                EXPECT_EQ(system->getNode(i), keptImage);
            }

        gm::DataBufferList buffers;
        gm::MaterialProgram program;
        gm::MaterialDescCmpArray descs;
        bool emissiveVolume = false;
        s32 status = 0;
        system->compile(&textures, buffers, program, descs, &emissiveVolume, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(descs.getSize(), 2u);
        EXPECT_EQ(count(log.text(), "Texture not found"), 0u) << log.text();

        // The kept texture's material is still the one made for it.
        GraphMaterialDesc* again = nullptr;
        system->getIblMaterial(kept, &again, &index);
        EXPECT_EQ(again, keptMaterial);
        if (!destroyed)
        {
            // Only in this case may the texture still be touched; in the other it has been freed.
            // Its callback is gone, so the final release no longer reaches the system.
            EXPECT_EQ(gone->getNumDeleteCallbacks(), 0u);
            gone->release();
        }
    }
}

// Each call adds one lobe to the lane of its kind and returns true once that lane is above its
// limit.
TEST(GraphMaterialSystem, CountLobesPerBounceKind)
{
    SystemPtr system = makeSystem();
    const int4 limits = make_int4(2, 1, 1, 1);
    int4 counts = make_int4(0, 0, 0, 0);
    // These kinds belong to no lane: they leave the counts at zero and never report an excess.
    for (s32 kind : {BRDF_REFLECT, BRDF_EMISSIVE, BRDF_PASSTHROUGH, BRDF_DEFAULT})
    {
        EXPECT_FALSE(system->countLobes(kind, limits, counts));
        EXPECT_TRUE(counts.x == 0 && counts.y == 0 && counts.z == 0 && counts.w == 0) << kind;
    }
    EXPECT_FALSE(system->countLobes(BRDF_LAMBERT, limits, counts));
    EXPECT_FALSE(system->countLobes(BRDF_DIFFUSE_ORENNAYAR, limits, counts));
    // Lambert and Oren-Nayar share lane x, whose limit is 2. The first two calls give 1 and 2,
    // which still fit; the third gives 3 and reports it. The count is raised even when the limit
    // is passed.
    EXPECT_TRUE(system->countLobes(BRDF_LAMBERT, limits, counts));
    EXPECT_EQ(counts.x, 3);

    const struct
    {
        s32 kind;
        int lane;
    } lanes[] = {{BRDF_WARD, 1},     {BRDF_MICROFACET_BECKMANN, 1},   {BRDF_REFRACT, 2},
                 {BRDF_TRANSPARENT, 2}, {BRDF_VOLUME, 2},           {BRDF_MICROFACET_REFRACTION, 3},
                 {BRDF_LAMBERT_REFRACTION, 3}};
    for (const auto& c : lanes)
    {
        int4 n = make_int4(0, 0, 0, 0);
        EXPECT_FALSE(system->countLobes(c.kind, limits, n)) << c.kind;
        // With a limit of 1 the first call reaches 1 and passes, the second reaches 2 and is
        // reported. The loop below also proves that the other three lanes stay at 0.
        EXPECT_TRUE(system->countLobes(c.kind, limits, n)) << c.kind;
        const int got[4] = {n.x, n.y, n.z, n.w};
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(got[lane], lane == c.lane ? 2 : 0) << c.kind << " lane " << lane;
    }
}

TEST(GraphMaterialSystem, CyclicGraphsAreRefusedWithAMessage)
{
    LogCapture log;
    SystemPtr system = makeSystem();
    ShaderNodeBase* add = addNode(*system, NODE_ADD_CLOSURE, "top");
    ShaderNodeBase* diffuse = addNode(*system, NODE_CLOSURE_DIFFUSE, "base");
    ShaderNodeBase* lerp = addNode(*system, NODE_LERP_VALUE, "mix");
    ShaderNodeBase* arithmetic = addNode(*system, NODE_ARITHMETIC, "loop");
    add->setInput(0, diffuse);
    diffuse->setInput(0, lerp);
    lerp->setInput(0, arithmetic);
    GraphMaterialDesc* material = addMaterial(*system, add, "looped");
    // So far the graph is a plain chain from add through diffuse and lerp to arithmetic, so the
    // check passes.
    EXPECT_TRUE(system->checkMaterial(material));

    // Closes a loop between two value nodes, below the closures.
    arithmetic->setInput(1, lerp);
    std::string message;
    EXPECT_FALSE(system->checkMaterial(material, &message));
    EXPECT_NE(message.find("Material looped: its node graph has a cycle through node"), std::string::npos) << message;
    // The text handed back through the optional argument is also written to the log.
    EXPECT_NE(log.text().find(message), std::string::npos);

    // The walks over graphs end on the loop.
    EXPECT_EQ(system->getBrdfTypes(material), 0x2u);
    arithmetic->clearInput(1);
    // Now the loop runs through the root itself, the other shape a walk has to survive.
    lerp->setInput(1, add);
    EXPECT_FALSE(system->checkMaterial(material));
    EXPECT_EQ(system->getBrdfTypes(material), 0x2u);
    // A type that is absent forces the search through the whole graph; without a record of visited
    // nodes it would circle forever.
    EXPECT_EQ(findNodeOfType(add, NODE_CLOSURE_WARD), nullptr);

    // A volume graph is checked too.
    lerp->clearInput(1);
    ShaderNodeBase* volume = addNode(*system, NODE_CLOSURE_VOLUME, "fog");
    ShaderNodeBase* density = addNode(*system, NODE_ARITHMETIC, "density");
    volume->setInput(0, density);
    density->setInput(0, volume);
    material->m_volumeShader = volume;
    EXPECT_FALSE(system->checkMaterial(material, &message));
}
