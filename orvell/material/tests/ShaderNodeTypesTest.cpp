// The material vocabulary: node-type names both ways, the BRDF predicates, and the same texts
// built for the OpenCL device giving the same values and predicate results.
#include <orvell/material/ShaderNodeTypes.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Orvell;

TEST(ShaderNodeTypes, NameTablesHold72NamesThatMapBothWays)
{
    const auto& toName = getNodeTypeToNameTable();
    const auto& toType = getNameToNodeTypeTable();
    ASSERT_EQ(toName.size(), 72u);
    ASSERT_EQ(toType.size(), 72u);
    // The round trip catches a name that resolves to a different type, which the two size checks
    // alone would miss.
    for (const auto& entry : toName)
    {
        u32 type = 0;
        ASSERT_TRUE(findShaderNodeType(entry.second.c_str(), &type)) << entry.second;
        EXPECT_EQ(type, entry.first) << entry.second;
    }
    // Literal numbers pin the values themselves. If an enumerator shifted, both tables would shift
    // together and the round trip above would still pass. The samples sit mostly at the edges of
    // the numbering, which has gaps, for example between 4 and 255.
    const struct
    {
        const char* name;
        u32 value;
    } cases[] = {{"NODE_ROOT", 0},
                 {"NODE_CLOSURE_OPS_END", 4},
                 {"NODE_CLOSURE_DIFFUSE", 255},
                 {"NODE_CLOSURE_PHONG", 270},
                 {"NODE_CLOSURE_END", 271},
                 {"NODE_RGB2LUM", 511},
                 {"NODE_BREVIX_PLACEMENT_2D", 525},
                 {"NODE_UV_TRIPLANAR", 547},
                 {"NODE_NOISE2D_TEXTURE", 767},
                 {"NODE_THRESHOLD", 774},
                 {"NODE_3D_TEXTURE", 1023},
                 {"NODE_3D_CHECKER_TEXTURE", 1025},
                 {"NODE_CONSTANT_TEXTURE", 1279},
                 {"NODE_INPUT_LOOKUP", 1280}};
    for (const auto& c : cases)
    {
        u32 type = 0;
        EXPECT_TRUE(findShaderNodeType(c.name, &type));
        EXPECT_EQ(type, c.value) << c.name;
        EXPECT_STREQ(getShaderNodeTypeName(c.value), c.name);
    }
}

TEST(ShaderNodeTypes, UnnamedTypesAndInexactNamesAreNotFound)
{
    // Numbers in the gaps and past the end give an empty string, not a null pointer, so callers
    // can print the result directly.
    for (u32 type : {775u, 776u, 777u, 778u, 0xffffffffu, 5u, 548u})
        EXPECT_STREQ(getShaderNodeTypeName(type), "") << type;
    // Lookups must not add entries. A lookup through a map's operator[] would insert the missing
    // key and make the table grow past 72.
    EXPECT_EQ(getNodeTypeToNameTable().size(), 72u);
    // Matching is exact: lower case or a trailing blank is enough to miss. The output pointer may
    // be null when only the answer matters, and a null name is simply not found.
    for (const char* name : {"", "node_threshold", "NODE_THRESHOLD ", "NODE_USER_TEXTURE_0", "NODE_NULL"})
        EXPECT_FALSE(findShaderNodeType(name, nullptr)) << "'" << name << "'";
    EXPECT_FALSE(findShaderNodeType(nullptr, nullptr));
    EXPECT_EQ(getNameToNodeTypeTable().size(), 72u);
}

namespace
{
// The 15 predicates in a fixed order, as a bit set per kind.
u32 predicateBits(u32 k)
{
    // The position in this array is the bit number, so the order has to agree with Pred below and
    // with the array p in the device kernel. Moving one entry means moving it in all three places.
    const bool p[15] = {brdfIsDiffuseReflection(k), brdfIsDiffuseRefraction(k), brdfIsDiffuse(k),
                        brdfIsSpecReflection(k),    brdfIsSpecRefraction(k),    brdfIsSpecular(k),
                        brdfIsGlossyReflection(k),  brdfIsGlossyRefraction(k),  brdfIsGlossy(k),
                        brdfIsTransparent(k),       brdfIsReflection(k),        brdfIsRefraction(k),
                        brdfIsTransmission(k),      brdfIsSingular(k),          brdfIsEmissive(k)};
    u32 bits = 0;
    // Entry i becomes bit i. Kind 3, for example, sets bits 3, 5, 10 and 13, which gives 8 + 32 +
    // 1024 + 8192 = 9256.
    for (int i = 0; i < 15; ++i)
        bits |= p[i] ? 1u << i : 0u;
    return bits;
}

// Names for the bits that predicateBits produces; each shift equals the index of the matching
// predicate in its array.
enum Pred : u32
{
    DIFF_R = 1 << 0,
    DIFF_T = 1 << 1,
    DIFF = 1 << 2,
    SPEC_R = 1 << 3,
    SPEC_T = 1 << 4,
    SPEC = 1 << 5,
    GLOSSY_R = 1 << 6,
    GLOSSY_T = 1 << 7,
    GLOSSY = 1 << 8,
    TRANSP = 1 << 9,
    // In the expected table REFL and REFR go with specular and glossy kinds only. LAMBERT sets
    // DIFF_R without REFL, and LAMBERT_REFRACTION sets DIFF_T and TRANSM without REFR.
    REFL = 1 << 10,
    REFR = 1 << 11,
    TRANSM = 1 << 12,
    // Set for REFLECT, REFRACT and TRANSPARENT, and for no other kind in the table.
    SINGULAR = 1 << 13,
    EMISSIVE = 1 << 14,
};

// Expected predicate bits per BRDF kind 0 to 20.
const u32 kExpected[21] = {
    0,                                   // DEFAULT
    DIFF_R | DIFF,                       // LAMBERT
    GLOSSY_R | GLOSSY | REFL,            // MICROFACET
    SPEC_R | SPEC | REFL | SINGULAR,     // REFLECT
    SPEC_T | SPEC | REFR | TRANSM | SINGULAR,  // REFRACT
    EMISSIVE,                            // EMISSIVE
    0,                                   // LAYERED
    0,                                   // FUR
    DIFF_R | DIFF,                       // DIFFUSE_ORENNAYAR
    TRANSP | TRANSM | SINGULAR,          // TRANSPARENT
    GLOSSY_R | GLOSSY | REFL,            // PHONG
    GLOSSY_R | GLOSSY | REFL,            // WARD
    0,                                   // ASHIKHMIN
    0,                                   // MICROFACET_GGX
    GLOSSY_T | GLOSSY | REFR | TRANSM,   // MICROFACET_REFRACTION
    0,                                   // PASSTHROUGH
    0,                                   // VOLUME
    DIFF_T | DIFF | TRANSM,              // LAMBERT_REFRACTION
    GLOSSY_R | GLOSSY | REFL,            // MICROFACET_ANISOTROPIC_REFLECTION
    GLOSSY_T | GLOSSY | REFR | TRANSM,   // MICROFACET_ANISOTROPIC_REFRACTION
    GLOSSY_R | GLOSSY | REFL,            // MICROFACET_BECKMANN
};

// One kernel fills three buffers, and the work item's index decides what it writes. Items 0 to 20
// each store the predicate bits of one kind, items 0 to 16 each test one closure type, and item 0
// alone stores the sample constants. The limits match the buffer lengths 21, 17 and 8 in the
// device test, so surplus items write nothing; change both sides together.
const char* const kDeviceKernels = R"CL(
__kernel void vocabulary(__global uint* predicates, __global uint* transmissive, __global uint* values)
{
    int k = get_global_id(0);
    if (k <= 20)
    {
        uint t = (uint)k;
        bool p[15] = {brdfIsDiffuseReflection(t), brdfIsDiffuseRefraction(t), brdfIsDiffuse(t),
                      brdfIsSpecReflection(t), brdfIsSpecRefraction(t), brdfIsSpecular(t),
                      brdfIsGlossyReflection(t), brdfIsGlossyRefraction(t), brdfIsGlossy(t),
                      brdfIsTransparent(t), brdfIsReflection(t), brdfIsRefraction(t),
                      brdfIsTransmission(t), brdfIsSingular(t), brdfIsEmissive(t)};
        uint bits = 0;
        for (int i = 0; i < 15; ++i)
            bits |= p[i] ? (1u << i) : 0u;
        predicates[k] = bits;
    }
    if (k < 17)
        transmissive[k] = isTransmissiveClosure(NODE_CLOSURE_DIFFUSE + (uint)k) ? 1u : 0u;
    if (k == 0)
    {
        values[0] = (uint)NODE_NULL;
        values[1] = (uint)NODE_INPUT_LOOKUP;
        values[2] = (uint)NODE_UV_TRIPLANAR;
        values[3] = (uint)OP_MIX;
        values[4] = (uint)INPUT_OBJECT_GROUP_ID;
        values[5] = (uint)UV_PROJECT;
        values[6] = (uint)sizeof(ShaderNodeType);
        values[7] = (uint)BRDF_MICROFACET_BECKMANN;
    }
}
)CL";
}  // namespace

TEST(ShaderNodeTypes, BrdfPredicatesFollowTheirKinds)
{
    // Whole bit sets are compared, so a predicate that is wrongly true fails just as one that is
    // wrongly false.
    for (u32 k = 0; k <= 20; ++k)
        EXPECT_EQ(predicateBits(k), kExpected[k]) << "kind " << k;
    // Kinds past the last one satisfy no predicate. The largest u32 covers range checks that would
    // go wrong if the kind were treated as signed, where it would become -1.
    EXPECT_EQ(predicateBits(21), 0u);
    EXPECT_EQ(predicateBits(0xffffffffu), 0u);
}

TEST(ShaderNodeTypes, TransmissiveClosuresAreExactlyTheFive)
{
    // The sweep runs over the whole numbering up to NODE_INPUT_LOOKUP (1280), so types outside the
    // closure range and numbers in the gaps must also answer false.
    for (u32 t = 0; t <= 1280; ++t)
    {
        const bool expected = t == NODE_CLOSURE_DIFFUSE_REFRACTION || t == NODE_CLOSURE_MICROFACET_REFRACTION ||
                              t == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION || t == NODE_CLOSURE_REFRACTION ||
                              t == NODE_CLOSURE_TRANSPARENT;
        EXPECT_EQ(isTransmissiveClosure(t), expected) << t;
    }
}

TEST(ShaderNodeTypes, DeviceBuildAgreesWithTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    // The texts are tested before use so that a missing one is reported by itself and not as a
    // confusing build error.
    const char* types = getClKernelText("Types.cl");
    const char* graph = getClKernelText("GraphMaterialSystem.cl");
    ASSERT_NE(types, nullptr);
    ASSERT_NE(graph, nullptr);
    // In the order of the material programs: the common vocabulary first.
    const char* sources[4] = {getClKernelText("Math.cl"), types, graph, kDeviceKernels};
    cmx::Kernel* kernel = nullptr;
    try
    {
        kernel = device->getKernel(nullptr, "vocabulary", baseCompileOptions, sources, 4, nullptr, 0, true);
    }
    catch (const Exception&)
    {
        // FAIL leaves the test at once, so the null kernel is never launched, and the build
        // message lands in the test output.
        FAIL() << getLastErrorMessage();
    }
    ASSERT_NE(kernel, nullptr);

    cmx::Buffer<u32> predicates(device, 21);
    // 17 entries cover types 255 to 271, that is NODE_CLOSURE_DIFFUSE up to and including
    // NODE_CLOSURE_END.
    cmx::Buffer<u32> transmissive(device, 17);
    cmx::Buffer<u32> values(device, 8);
    {
        cmx::Launcher launcher(device, kernel);
        // The order of the buffers has to follow the kernel's parameter list: predicates,
        // transmissive, values.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&predicates), cmx::BufferInfo(&transmissive),
                                   cmx::BufferInfo(&values)};
        launcher.setBuffers(infos, 3);
        // 32 items are enough for the largest table of 21 entries; items 21 to 31 fall through the
        // kernel's index checks.
        launcher.launch1D(32, 32);
    }
    std::vector<u32> p(21), t(17), v(8);
    predicates.read(p.data(), 21);
    transmissive.read(t.data(), 17);
    values.read(v.data(), 8);
    // The device is compared with the host functions, not with kExpected. The host is held to that
    // table in its own test, so a failure here alone points to a difference between the two
    // builds.
    for (u32 k = 0; k <= 20; ++k)
        EXPECT_EQ(p[k], predicateBits(k)) << "kind " << k;
    for (u32 k = 0; k < 17; ++k)
        EXPECT_EQ(t[k] != 0, isTransmissiveClosure(NODE_CLOSURE_DIFFUSE + k)) << k;
    // Must list the constants in the order in which the kernel stores them in values. The enum's
    // size is among them because host and device could choose different widths for it, which would
    // break data shared between them.
    const u32 host[8] = {NODE_NULL, NODE_INPUT_LOOKUP, NODE_UV_TRIPLANAR, OP_MIX, INPUT_OBJECT_GROUP_ID,
                         UV_PROJECT, sizeof(ShaderNodeType), BRDF_MICROFACET_BECKMANN};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[i], host[i]) << i;
}
