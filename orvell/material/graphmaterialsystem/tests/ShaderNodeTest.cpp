// Shader nodes: the node classes (one table), the factory and input-name table, the input
// setters, the 52-byte record, relinking, clones and cycle detection.
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
// Nodes are reference counted and start at 0, and a release at 0 frees the node. One release
// therefore disposes of a node that nobody has added a reference to, which makes it a fit deleter
// for unique_ptr.
struct NodeDeleter
{
    void operator()(ShaderNodeBase* node) const { node->release(); }
};
typedef std::unique_ptr<ShaderNodeBase, NodeDeleter> NodePtr;

// Creation goes through the parameter-name table, so the table is built first. Building it again
// is harmless, which lets each test call this without any setup. An unknown type yields an empty
// pointer, on which unique_ptr does not run the deleter.
NodePtr make(u32 type)
{
    buildMaterialParamNames();
    return NodePtr(createShaderNode(type));
}

// Input layouts: L all links, V all values, V0 / V4 one value input, R0 input 0 a resource.
struct ClassRow
{
    // The type that is passed to the factory and must be reported back by the node.
    u32 type;
    // Expected from getTypeName. It is not unique: many classes report NODE_BASE, so it cannot
    // identify a node by itself.
    const char* typeName;
    // Expected in the m_file field of the allocator header in front of the node. The four user
    // texture types share one tag.
    const char* tag;
    // Number of inputs the class uses, which may be fewer than the six words each node stores.
    int inputs;
    const char* kinds;
};

// One row per type whose node reports the type it was created with. A new class needs a row here
// and a new count in the assertion below.
const ClassRow kClasses[] = {
    {NODE_ADD_CLOSURE, "NODE_ADD_CLOSURE", "AddClosure", 2, "L"},
    {NODE_BLEND_CLOSURE, "NODE_BLEND_CLOSURE", "BlendClosure", 5, "L"},
    {NODE_SELECT_SIDE_CLOSURE, "NODE_SELECT_SIDE_CLOSURE", "SelectSideClosure", 2, "L"},
    {NODE_CLOSURE_DIFFUSE, "NODE_CLOSURE_DIFFUSE", "ClosureDiffuse", 2, "L"},
    {NODE_CLOSURE_DIFFUSE_REFRACTION, "NODE_CLOSURE_DIFFUSE_REFRACTION", "ClosureDiffuseRefraction", 2, "L"},
    {NODE_CLOSURE_DIFFUSE_OREN_NAYAR, "NODE_CLOSURE_DIFFUSE_OREN_NAYAR", "ClosureDiffuseOrenNayar", 3, "L"},
    {NODE_CLOSURE_MICROFACET, "NODE_CLOSURE_MICROFACET", "ClosureMicrofacet", 4, "L"},
    {NODE_CLOSURE_MICROFACET_BECKMANN, "NODE_CLOSURE_MICROFACET_BECKMANN", "ClosureMicrofacetBeckmann", 4, "L"},
    {NODE_CLOSURE_MICROFACET_REFRACTION, "NODE_CLOSURE_MICROFACET_REFRACTION", "ClosureMicrofacetRefraction", 5, "L"},
    {NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION, "NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION",
     "ClosureMicrofacetAnisotropicReflection", 6, "L"},
    {NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION, "NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION",
     "ClosureMicrofacetAnisotropicRefraction", 6, "L"},
    {NODE_CLOSURE_REFLECTION, "NODE_CLOSURE_REFLECTION", "ClosureReflection", 2, "L"},
    {NODE_CLOSURE_REFRACTION, "NODE_CLOSURE_REFRACTION", "ClosureRefraction", 4, "L"},
    {NODE_CLOSURE_TRANSPARENT, "NODE_CLOSURE_TRANSPARENT", "ClosureTransparent", 1, "L"},
    {NODE_CLOSURE_PASSTHROUGH, "NODE_CLOSURE_PASSTHROUGH", "ClosurePassthrough", 3, "L"},
    {NODE_CLOSURE_EMISSIVE, "NODE_CLOSURE_EMISSIVE", "ClosureEmissive", 1, "L"},
    {NODE_CLOSURE_WARD, "NODE_CLOSURE_WARD", "ClosureWard", 5, "L"},
    {NODE_CLOSURE_VOLUME, "NODE_CLOSURE_VOLUME", "VolumeNode", 5, "L"},
    {NODE_CLOSURE_PHONG, "NODE_CLOSURE_PHONG", "ClosurePhong", 4, "L"},
    {NODE_LERP_VALUE, "NODE_LERP_VALUE", "LerpValue", 3, "L"},
    {NODE_ARITHMETIC, "NODE_ARITHMETIC", "Arithmetic", 5, "V4"},
    {NODE_FRESNEL, "NODE_FRESNEL", "Fresnel", 4, "L"},
    {NODE_FRESNEL_SCHLICK_REFLECTANCE, "NODE_FRESNEL_SCHLICK_REFLECTANCE", "FresnelSchlickReflectance", 3, "L"},
    {NODE_TRANSFORM, "NODE_BASE", "TransformValue", 5, "L"},
    {NODE_PROJ_SPHERICAL, "NODE_BASE", "ProjectionSpherical", 2, "L"},
    {NODE_PROJ_CYLINDRICAL, "NODE_BASE", "ProjectionCylindrical", 2, "L"},
    {NODE_PROJ_SHRINK_WRAP, "NODE_BASE", "ProjectionShrinkWrap", 2, "L"},
    {NODE_PROJ_CUBIC, "NODE_BASE", "ProjectionCubic", 3, "L"},
    {NODE_RESTRICT_UVW, "NODE_BASE", "RestrictUVs", 2, "L"},
    {NODE_BREVIX_FRESNEL, "NODE_BASE", "BrevixFresnel", 3, "R0"},
    {NODE_BREVIX_GRADIENT, "NODE_BASE", "BrevixGradient", 2, "R0"},
    {NODE_BREVIX_NOISE, "NODE_BASE", "BrevixNoise", 5, "R0"},
    {NODE_BREVIX_PLACEMENT_2D, "NODE_BASE", "BrevixPlacement2D", 5, "L"},
    {NODE_BREVIX_BLENDSHADER, "NODE_BASE", "BrevixBlendShader", 5, "L"},
    {NODE_BREVIX_NOISENBM, "NODE_BASE", "BrevixNoiseNbm", 6, "R0"},
    {NODE_BREVIX_NOISENBM0, "NODE_BASE", "BrevixNoiseNbm0", 6, "R0"},
    {NODE_BREVIX_NOISENBM1, "NODE_BASE", "BrevixNoiseNbm1", 6, "R0"},
    {NODE_BREVIX_NOISENBM2, "NODE_BASE", "BrevixNoiseNbm2", 6, "R0"},
    {NODE_BREVIX_GRADIENTNBM, "NODE_BASE", "BrevixGradientNbm", 3, "R0"},
    {NODE_BREVIX_RANGEMAPPER, "NODE_BASE", "BrevixRangeMapper", 5, "L"},
    {NODE_BREVIX_PLACEMENT_3D, "NODE_BASE", "BrevixPLACEMENT_3D", 6, "L"},
    {NODE_BREVIX_CONVERTTOFLOAT, "NODE_BASE", "BrevixConvertToFloat", 3, "L"},
    {NODE_BREVIX_COLORMASK, "NODE_BASE", "BrevixColorMask", 4, "L"},
    {NODE_BREVIX_COLORPROFILE, "NODE_BASE", "BrevixColorProfile", 5, "L"},
    {NODE_BREVIX_HASH, "NODE_BASE", "BrevixHash", 3, "L"},
    {NODE_BREVIX_IMPLICITCONVERSION, "NODE_BASE", "BrevixImplicitConversion", 2, "L"},
    {NODE_BREVIX_UVDISTORT, "NODE_BASE", "BrevixUvDistort", 4, "L"},
    {NODE_BREVIX_UVREPROJECT, "NODE_BASE", "BrevixUvReproject", 4, "L"},
    {NODE_NORMAL_MAP, "NODE_NORMAL_MAP", "NormalMap", 3, "L"},
    {NODE_BUMP_MAP, "NODE_BUMP_MAP", "BumpMap", 3, "L"},
    {NODE_AO_MAP, "NODE_AO_MAP", "AoMap", 2, "L"},
    {NODE_BUFFER_SAMPLER, "NODE_BUFFER_SAMPLER", "DataBufferSampler", 2, "R0"},
    {NODE_IMAGE_TEXTURE, "NODE_IMAGE_TEXTURE", "ImageTexture", 2, "R0"},
    {NODE_UV_PROCEDURAL, "NODE_UV_PROCEDURAL", "UvMapProcedural", 6, "V0"},
    {NODE_UV_TRIPLANAR, "NODE_UV_TRIPLANAR", "UvMapTriplanar", 5, "L"},
    {NODE_NOISE2D_TEXTURE, "NODE_NOISE2D_TEXTURE", "Noise2dTexture", 2, "L"},
    {NODE_DOT_TEXTURE, "NODE_DOT_TEXTURE", "DotTexture", 3, "L"},
    {NODE_GRADIENT_TEXTURE, "NODE_GRADIENT_TEXTURE", "GradientTexture", 3, "L"},
    {NODE_CHECKER_TEXTURE, "NODE_CHECKER_TEXTURE", "CheckerTexture", 4, "L"},
    {NODE_VORONOI_TEXTURE, "NODE_VORONOI_TEXTURE", "VoronoiTexture", 1, "L"},
    {NODE_NORMAL_DIRECTION, "NODE_BASE", "NormalDirection", 2, "L"},
    {NODE_FRESNEL_CONDUCTOR, "NODE_BASE", "FresnelConductor", 5, "L"},
    {NODE_THRESHOLD, "NODE_BASE", "Threshold", 2, "L"},
    {NODE_USER_TEXTURE_0, "NODE_USER_TEXTURE_0", "UserTexture", 5, "L"},
    {NODE_USER_TEXTURE_1, "NODE_USER_TEXTURE_1", "UserTexture", 5, "L"},
    {NODE_USER_TEXTURE_2, "NODE_USER_TEXTURE_2", "UserTexture", 5, "L"},
    {NODE_USER_TEXTURE_3, "NODE_USER_TEXTURE_3", "UserTexture", 5, "L"},
    {NODE_3D_NOISE_TEXTURE, "NODE_3D_NOISE_TEXTURE", "Noise3dTexture", 1, "L"},
    {NODE_3D_CHECKER_TEXTURE, "NODE_3D_CHECKER_TEXTURE", "Checker3dTexture", 1, "L"},
    {NODE_CONSTANT_TEXTURE, "NODE_CONSTANT_TEXTURE", "ConstantTexture", 4, "V"},
    {NODE_INPUT_LOOKUP, "NODE_INPUT_LOOKUP", "InputLookup", 1, "V"},
};
static_assert(sizeof(kClasses) / sizeof(kClasses[0]) == 71, "71 node classes");
}  // namespace

// Creates one node of each type and checks what a fresh node looks like: reference count 0, all
// used words 0, and each input classed as link, value or resource.
TEST(ShaderNodeClasses, EveryClassHasItsTypeNameInputsAndTag)
{
    std::set<size_t> sizes;
    for (const ClassRow& row : kClasses)
    {
        // Adds the tag to any failure in this pass, since the checks themselves do not say which
        // class they ran on.
        SCOPED_TRACE(row.tag);
        NodePtr node = make(row.type);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(static_cast<u32>(node->getShaderNodeType()), row.type);
        EXPECT_EQ(node->getNodeType(), NODE_MATERIAL);
        EXPECT_STREQ(node->getTypeName(), row.typeName);
        EXPECT_EQ(node->getNumInputs(), row.inputs);
        EXPECT_STREQ(MemCheckAllocator::getHeader(node.get())->m_file, row.tag);
        EXPECT_EQ(node->getRefCount(), 0);
        const std::string kinds = row.kinds;
        for (int i = 0; i < row.inputs; ++i)
        {
            EXPECT_EQ(node->getInputWord(i), 0u) << "input " << i;
            // In an R0 layout just the first input is a resource; the remaining ones are ordinary
            // links.
            const bool resource = kinds == "R0" && i == 0;
            // V4 is the arithmetic node, whose word 4 holds the operation code, and V0 keeps its
            // value in word 0. Treating such a word as a link would make graph walks follow a
            // number as a pointer.
            const bool value = kinds == "V" || (kinds == "V0" && i == 0) || (kinds == "V4" && i == 4);
            EXPECT_EQ(node->isResourceInput(i), resource) << "input " << i;
            // The inputs are all unconnected here, so isInputValid tells whether an input is a
            // link by kind, not whether something is attached to it.
            EXPECT_EQ(node->isInputValid(i), !resource && !value) << "input " << i;
        }
        // The block size is gathered per class; a set with one element at the end means all
        // classes share it.
        sizes.insert(MemCheckAllocator::getHeader(node.get())->m_size);
    }
    // No class adds data: every node block has the same size.
    EXPECT_EQ(sizes.size(), 1u);
}

// Checks that the table is filled once however often it is built, that it does not grow when
// queried, and that it maps names to input indices and back.
TEST(ShaderNodeClasses, FactoryTableHoldsEveryTypeButNull)
{
    buildMaterialParamNames();
    buildMaterialParamNames();
    EXPECT_EQ(getMaterialParamNamesTable().size(), 76u);
    // Unknown types get a record without a creator and no node. The size is checked again
    // afterwards because a lookup that inserted missing keys would quietly grow the table.
    for (u32 type : {0u, 4u, 271u, 511u, 0xffffffffu, 12345u})
    {
        EXPECT_EQ(getMaterialParamNames(type).m_create, nullptr) << type;
        EXPECT_EQ(createShaderNode(type), nullptr) << type;
    }
    EXPECT_EQ(getMaterialParamNamesTable().size(), 76u);
    // One type creates a node of another: asking for NODE_3D_TEXTURE gives a constant texture that
    // reports NODE_CONSTANT_TEXTURE. Code must therefore not assume that a node's type equals the
    // one requested.
    NodePtr constant3d = make(NODE_3D_TEXTURE);
    ASSERT_NE(constant3d, nullptr);
    EXPECT_EQ(constant3d->getShaderNodeType(), NODE_CONSTANT_TEXTURE);

    // The index is the input word the name belongs to: "op" is word 4 on the arithmetic node and
    // word 0 on the procedural UV node, in line with the V4 and V0 layouts above. A name the type
    // does not have gives -1, as does the null type.
    const struct
    {
        u32 type;
        const char* name;
        int index;
    } cases[] = {{NODE_CLOSURE_MICROFACET, "roughness", 3}, {NODE_CLOSURE_VOLUME, "n", -1},
                 {NODE_CLOSURE_VOLUME, "g", 3},             {NODE_UV_PROCEDURAL, "op", 0},
                 {NODE_ARITHMETIC, "op", 4},                {NODE_CLOSURE_DIFFUSE, "", 3},
                 {NODE_BREVIX_HASH, "", 0},                 {NODE_CLOSURE_DIFFUSE, "Color", -1},
                 {NODE_BLEND_CLOSURE, "thickness", 4},      {NODE_NULL, "color", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(getMaterialParamIndex(c.type, c.name), c.index) << c.type << " " << c.name;
    EXPECT_STREQ(getMaterialParamName(NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION, 5), "rotation");
    EXPECT_STREQ(getMaterialParamName(NODE_CLOSURE_WARD, 5), "");
    // Indices 6 and -1 lie outside the six input slots, so the name getter has to check its range
    // and still return a string.
    EXPECT_STREQ(getMaterialParamName(NODE_CLOSURE_WARD, 6), "");
    EXPECT_STREQ(getMaterialParamName(NODE_CLOSURE_WARD, -1), "");
}

// The range check is against the six stored words, not against the inputs the class uses.
TEST(ShaderNode, SetInputRefusesBadIndicesAndSelfLinks)
{
    NodePtr a = make(NODE_CLOSURE_TRANSPARENT);
    NodePtr b = make(NODE_CONSTANT_TEXTURE);
    // Index 6 is one past the last word, -1 is below the first, and a node may not feed itself.
    // All three are refused by the return value.
    EXPECT_FALSE(a->setInput(6, b.get()));
    EXPECT_FALSE(a->setInput(-1, b.get()));
    EXPECT_FALSE(a->setInput(0, a.get()));
    // A refused call must leave the node as it was, so all six words are still 0.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a->getInputWord(i), 0u);
    // Accepted although this closure has a single input, because word 5 exists in the storage of
    // each node.
    EXPECT_TRUE(a->setInput(5, b.get()));
    EXPECT_EQ(a->getInput(5), b.get());
    // Null is a legal argument and disconnects the input, just as clearInput does.
    EXPECT_TRUE(a->setInput(5, nullptr));
    EXPECT_EQ(a->getInputWord(5), 0u);
    EXPECT_FALSE(a->clearInput(6));
    EXPECT_FALSE(a->clearInput(-1));
    a->setInput(2, b.get());
    EXPECT_TRUE(a->clearInput(2));
    EXPECT_EQ(a->getInputWord(2), 0u);
}

// The setters write raw words without looking at the node's type, which is why one arithmetic node
// can take an operation, a lookup and a resource in turn.
TEST(ShaderNode, ValueSettersWriteTheWords)
{
    NodePtr arithmetic = make(NODE_ARITHMETIC);
    arithmetic->setOp(-3);
    // The operation is widened with its sign, so -3 fills the upper half of the 64-bit word with
    // ones.
    EXPECT_EQ(arithmetic->getInputWord(4), 0xfffffffffffffffdull);
    // The lookup code goes to word 0, the same word a resource uses, so the setResource call below
    // replaces it.
    arithmetic->setLookup(INPUT_NG);
    EXPECT_EQ(arithmetic->getInputWord(0), static_cast<u64>(INPUT_NG));
    int resource = 0;
    arithmetic->setResource(&resource);
    // The word is the bare address. Setting a resource does not touch the object behind it, so a
    // plain int serves here.
    EXPECT_EQ(arithmetic->getInputWord(0), reinterpret_cast<u64>(&resource));

    // Each component is stored as its IEEE bit pattern in a word of its own, with the upper 32
    // bits 0: 0.25 is 0x3e800000 and 1 is 0x3f800000.
    gm::ConstantTexture constant(float4(0.25f, 0.f, 0.f, 1.f));
    EXPECT_EQ(constant.getInputWord(0), 0x3e800000u);
    EXPECT_EQ(constant.getInputWord(1), 0u);
    EXPECT_EQ(constant.getInputWord(2), 0u);
    EXPECT_EQ(constant.getInputWord(3), 0x3f800000u);
    EXPECT_EQ(constant.getFloat4().x, 0.25f);
}

TEST(ShaderNode, RecordIsTheTypeAndTheSixWords)
{
    gm::ConstantTexture constant(float4(1.f, 0.5f, 0.f, 1.f));
    DataStream out;
    constant.write(&out);
    // 4 bytes of type followed by 6 words of 8 bytes, 4 + 48 = 52, with no padding in between.
    ASSERT_EQ(out.getSize(), 52u);
    u32 type;
    u64 words[6];
    // Copied out byte by byte because the words start at offset 4, where a 64-bit read could be
    // misaligned.
    std::memcpy(&type, out.getData(), 4);
    std::memcpy(words, out.getData() + 4, 48);
    // Written as a number, not as the enum name, so that renumbering the types would fail here
    // instead of silently changing the stored format.
    EXPECT_EQ(type, 1279u);
    // The four components 1, 0.5, 0 and 1 as bit patterns; the two words the class does not use
    // are written too, as 0.
    const u64 expected[6] = {0x3f800000u, 0x3f000000u, 0, 0x3f800000u, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(words[i], expected[i]) << i;

    // Read back into a fresh node of the same class: the words come back, the type stays.
    gm::ConstantTexture copy;
    DataStream in(out.getData(), out.getSize());
    copy.read(&in);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(copy.getInputWord(i), expected[i]);
}

// Relinking turns addresses stored by the writing process into pointers of this one. The node's
// layout decides which words are translated; value words must survive even when they happen to
// match a key in the map.
TEST(ShaderNode, RelinkMapsLinksAndResourcesAndLeavesValues)
{
    NodePtr sampler = make(NODE_BUFFER_SAMPLER);
    NodePtr arithmetic = make(NODE_ARITHMETIC);
    NodePtr diffuse = make(NODE_CLOSURE_DIFFUSE);
    NodePtr constant = make(NODE_CONSTANT_TEXTURE);
    int buffer = 0;
    // Keys are old addresses and values are the objects now standing in for them.
    RelinkMap map;
    map.insert(0x1000, constant.get());
    map.insert(0x2000, &buffer);
    map.insert(7, diffuse.get());  // an address equal to the operation code

    sampler->relink(map);  // resource 0 stays 0
    EXPECT_EQ(sampler->getInputWord(0), 0u);

    arithmetic->setOp(7);
    // Stored links of the writing process: one known, one not.
    DataStream record;
    const u32 type = NODE_ARITHMETIC;
    // Word 0 is a known link and becomes the constant. Word 1 has no entry in the map and becomes
    // 0. Word 4 is the operation 7, which is also a key and must not be replaced. Word 5 holds a
    // known address but lies past the five inputs.
    const u64 words[6] = {0x1000, 0x3000, 0, 0, 7, 0x1000};
    // Type and words are written separately, since a struct holding both would normally gain 4
    // bytes of padding after the type.
    record.write(&type, 4);
    record.write(words, 48);
    DataStream in(record.getData(), record.getSize());
    // Reading replaces all six words at once, including the operation set above.
    arithmetic->read(&in);
    arithmetic->relink(map);
    EXPECT_EQ(arithmetic->getInput(0), constant.get());
    EXPECT_EQ(arithmetic->getInputWord(1), 0u);  // not loaded: unconnected
    EXPECT_EQ(arithmetic->getInputWord(4), 7u);  // the operation is a value
    EXPECT_EQ(arithmetic->getInputWord(5), 0x1000u);  // beyond the input count: untouched

    NodePtr image = make(NODE_IMAGE_TEXTURE);
    // A made-up old address that only serves as a key: relink replaces it before anything could
    // use it as a pointer.
    image->setResource(reinterpret_cast<void*>(0x2000));
    image->relink(map);
    EXPECT_EQ(image->getInputWord(0), reinterpret_cast<u64>(&buffer));
}

TEST(ShaderNode, UnaryArithmeticOperations)
{
    // Operation codes that take one operand, spelled as numbers so the test does not depend on the
    // table it checks.
    const std::set<int> unary = {4,  5,  6,  7,  8,  9,  10, 15, 16, 18, 19, 20, 22, 26, 28, 29,
                                 30, 31, 34, 35, 36, 38, 39, 42, 43, 54, 55, 57, 58, 59, 67};
    NodePtr arithmetic = make(NODE_ARITHMETIC);
    // Runs past both ends of the codes, so -1 and values with no operation must come out as not
    // unary.
    for (int op = -1; op <= 80; ++op)
    {
        arithmetic->setOp(op);
        EXPECT_EQ(arithmetic->isUnaryArithmetic(), unary.count(op) == 1) << op;
    }
    // The node type is tested as well: the same operation code in a lerp node's word 4 means
    // nothing.
    NodePtr lerp = make(NODE_LERP_VALUE);
    lerp->setOp(OP_SIN);
    EXPECT_FALSE(lerp->isUnaryArithmetic());
}

TEST(ShaderNode, ClosureCloneKeepsTypeInputsNameAndId)
{
    NodePtr constant = make(NODE_CONSTANT_TEXTURE);
    // Relies on the closure types having consecutive values from diffuse to phong. A type inserted
    // in that range that is not a closure would break this loop.
    for (u32 type = NODE_CLOSURE_DIFFUSE; type <= NODE_CLOSURE_PHONG; ++type)
    {
        NodePtr closure = make(type);
        closure->setName("source");
        closure->setInput(0, constant.get());
        // Raises the source to 1 so that the 0 expected on the copy shows that the count is not
        // cloned.
        closure->addRef();
        NodePtr copy(closure->cloneClosure());
        // Takes the count from 1 back to 0, which does not free the node, so the comparisons below
        // may still read it and its owner frees it at the end of the pass.
        closure->release();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getShaderNodeType(), closure->getShaderNodeType());
        EXPECT_EQ(copy->getInput(0), constant.get());
        EXPECT_STREQ(copy->getTypeName(), closure->getTypeName());
        EXPECT_STREQ(copy->getName(), "source");
        // The copy shares the source's id, so an id does not identify a single node object once
        // closures have been cloned.
        EXPECT_EQ(copy->getId(), closure->getId());
        EXPECT_EQ(copy->getRefCount(), 0);
        EXPECT_STREQ(MemCheckAllocator::getHeader(copy.get())->m_file,
                     MemCheckAllocator::getHeader(closure.get())->m_file);
    }
    // Cloning a node that is not a closure gives a diffuse closure instead of null. The temporary
    // source is freed at the end of this statement, while the copy lives on.
    NodePtr notClosure(make(NODE_ADD_CLOSURE)->cloneClosure());
    ASSERT_NE(notClosure, nullptr);
    EXPECT_EQ(notClosure->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
}

// Traces the count of one node: 0 at creation, 1 after addRef, 0 after the first release, and
// freed by the second.
TEST(ShaderNode, ReleaseDeletesOnlyAtTheLastReference)
{
    NodePtr constant = make(NODE_CONSTANT_TEXTURE);
    // A raw pointer, since the test makes the freeing call itself and an owning NodePtr would
    // release the node once more.
    ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    diffuse->setInput(0, constant.get());
    // Taken when both nodes exist, so the one block that disappears later is the diffuse node.
    const u64 blocks = MemCheckAllocator::getInstance()->getNumBlocks();
    diffuse->addRef();
    diffuse->release();
    EXPECT_EQ(MemCheckAllocator::getInstance()->getNumBlocks(), blocks);
    // The count is already 0, and a release at that point frees the block.
    diffuse->release();
    EXPECT_EQ(MemCheckAllocator::getInstance()->getNumBlocks(), blocks - 1);
    // The node that fed it is untouched.
    EXPECT_EQ(constant->getRefCount(), 0);
    EXPECT_EQ(constant->getShaderNodeType(), NODE_CONSTANT_TEXTURE);
}

// findCycle returns a node on a loop, or null when there is none. Shared nodes must not be
// mistaken for loops, and deep graphs must not exhaust the stack.
TEST(ShaderNode, CyclesOfAnyLengthAreFound)
{
    NodePtr add = make(NODE_ADD_CLOSURE);
    NodePtr blend = make(NODE_BLEND_CLOSURE);
    NodePtr lerp = make(NODE_LERP_VALUE);
    NodePtr arithmetic = make(NODE_ARITHMETIC);
    NodePtr diffuse = make(NODE_CLOSURE_DIFFUSE);
    // add -> blend -> diffuse -> lerp -> arithmetic, with lerp also fed by arithmetic twice.
    add->setInput(0, blend.get());
    blend->setInput(1, diffuse.get());
    blend->setInput(0, lerp.get());
    diffuse->setInput(0, lerp.get());
    lerp->setInput(0, arithmetic.get());
    lerp->setInput(1, arithmetic.get());
    // Here lerp is reached by two paths and arithmetic twice from lerp. Meeting a finished node
    // again is sharing; only meeting one still on the current path is a cycle.
    EXPECT_EQ(findCycle(add.get()), nullptr);
    EXPECT_EQ(findCycle(nullptr), nullptr);

    // Two nodes feeding each other, and a longer loop back to the root.
    arithmetic->setInput(2, lerp.get());
    // The loop is lerp and arithmetic, below the root. Either could be reported, so the check asks
    // for any node and not a particular one.
    EXPECT_NE(findCycle(add.get()), nullptr);
    arithmetic->clearInput(2);
    // Now the loop runs from add through blend, lerp and arithmetic back to add, and the node
    // reported is the root.
    arithmetic->setInput(3, add.get());
    EXPECT_EQ(findCycle(add.get()), add.get());
    // The operation word of the arithmetic node is a value, never followed as a link.
    arithmetic->clearInput(3);
    arithmetic->setOp(static_cast<int>(reinterpret_cast<u64>(add.get())));
    EXPECT_EQ(findCycle(add.get()), nullptr);

    // A deep chain is walked without recursion.
    std::vector<NodePtr> chain;
    for (int i = 0; i < 20000; ++i)
    {
        chain.push_back(make(NODE_LERP_VALUE));
        if (i > 0)
            chain[i - 1]->setInput(0, chain[i].get());
    }
    EXPECT_EQ(findCycle(chain[0].get()), nullptr);
    // The last node feeds from the first, giving a loop of 20000 nodes that is found only after
    // walking the whole chain.
    chain.back()->setInput(1, chain[0].get());
    EXPECT_EQ(findCycle(chain[0].get()), chain[0].get());
}

// The search passes through operations such as add and select side, and stops at closures like
// diffuse or emissive without entering their inputs.
TEST(ShaderNode, FindNodeOfTypeDescendsThroughClosureOperationsOnly)
{
    NodePtr add = make(NODE_ADD_CLOSURE);
    NodePtr diffuse = make(NODE_CLOSURE_DIFFUSE);
    NodePtr emissive = make(NODE_CLOSURE_EMISSIVE);
    NodePtr texture = make(NODE_IMAGE_TEXTURE);
    add->setInput(0, diffuse.get());
    add->setInput(1, emissive.get());
    emissive->setInput(0, texture.get());
    EXPECT_EQ(findNodeOfType(add.get(), NODE_CLOSURE_EMISSIVE), emissive.get());
    // The image is connected, but it feeds the emissive closure, so the search does not get that
    // far.
    EXPECT_EQ(findNodeOfType(add.get(), NODE_IMAGE_TEXTURE), nullptr);
    // The starting node itself is compared first, whatever its type, so a texture can be found
    // when it is the root.
    EXPECT_EQ(findNodeOfType(texture.get(), NODE_IMAGE_TEXTURE), texture.get());
    EXPECT_EQ(findNodeOfType(nullptr, NODE_CLOSURE_DIFFUSE), nullptr);

    // Two closure operations feeding each other end the search too.
    NodePtr select = make(NODE_SELECT_SIDE_CLOSURE);
    // Replaces the emissive link, leaving add with the diffuse closure and a select node that
    // leads back to add.
    add->setInput(1, select.get());
    select->setInput(0, add.get());
    // A type that is absent forces a full search, which is the case that would run forever without
    // a record of visited nodes.
    EXPECT_EQ(findNodeOfType(add.get(), NODE_CLOSURE_WARD), nullptr);
    EXPECT_EQ(findNodeOfType(add.get(), NODE_CLOSURE_DIFFUSE), diffuse.get());
}

TEST(ShaderNode, MaterialNodeCopyKeepsTheIdAndName)
{
    NodePtr source = make(NODE_CLOSURE_WARD);
    source->setName("ward");
    // Builds the base part alone from a closure. As with cloneClosure, the id and name carry over
    // and the reference count starts again at 0.
    MaterialNode copy(*source);
    EXPECT_EQ(copy.getId(), source->getId());
    EXPECT_STREQ(copy.getName(), "ward");
    EXPECT_EQ(copy.getNodeType(), NODE_MATERIAL);
    EXPECT_EQ(copy.getRefCount(), 0);
}

TEST(ShaderNode, AccessorsReadTypesLinksAndPackedValues)
{
    NodePtr arithmetic = make(NODE_ARITHMETIC);
    NodePtr lookup = make(NODE_INPUT_LOOKUP);
    NodePtr constant = make(NODE_CONSTANT_TEXTURE);
    NodePtr diffuse = make(NODE_CLOSURE_DIFFUSE);
    // Stops the test before any of the four pointers is used if the factory failed to create one.
    ASSERT_TRUE(arithmetic && lookup && constant && diffuse);

    arithmetic->setOp(OP_MUL);
    // getOperation is compared in its low 32 bits, the part that carries the code; the upper half
    // holds the sign extension written by setOp.
    EXPECT_EQ(arithmetic->getOperation() & 0xffffffffu, static_cast<u64>(OP_MUL));
    lookup->setLookup(INPUT_NG);
    EXPECT_EQ(lookup->getLookupType(), static_cast<u64>(INPUT_NG));

    constant->setFloat4(float4(0.5f, 0.25f, 1.f, 1.f));
    // Compared exactly, since the components are stored as bit patterns and no arithmetic happens
    // on the way.
    const float4 v = constant->getFloat4();
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 0.25f);
    EXPECT_EQ(v.z, 1.f);
    EXPECT_EQ(v.w, 1.f);

    EXPECT_EQ(diffuse->getInput(0), nullptr);
    ASSERT_TRUE(diffuse->setInput(0, constant.get()));
    EXPECT_EQ(diffuse->getInput(0), constant.get());
    EXPECT_EQ(diffuse->getShaderNodeType(), static_cast<ShaderNodeType>(NODE_CLOSURE_DIFFUSE));
    diffuse->clearInput(0);

    // Leaves are the value-only types from the constant up.
    struct LeafRow
    {
        u32 type;
        bool leaf;
    };
    // The arithmetic node is not a leaf although one of its words is a value, because its other
    // inputs are links. Checker and constant texture stand on either side of the boundary.
    const LeafRow rows[] = {{NODE_ADD_CLOSURE, false},     {NODE_CLOSURE_DIFFUSE, false}, {NODE_ARITHMETIC, false},
                            {NODE_IMAGE_TEXTURE, false},   {NODE_CHECKER_TEXTURE, false}, {NODE_CONSTANT_TEXTURE, true},
                            {NODE_INPUT_LOOKUP, true}};
    for (const LeafRow& row : rows)
    {
        NodePtr node = make(row.type);
        ASSERT_TRUE(node) << row.type;
        EXPECT_EQ(node->isLeaf(), row.leaf) << row.type;
    }
}
