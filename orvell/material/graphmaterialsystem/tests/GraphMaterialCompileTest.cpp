// The material compiler: exact programs and material records of small graphs, folding and
// simplification, closure fill-in, bump scopes, stack sizes, AO falloff, ior, and graph errors.
#include "CompileTestUtil.h"

#include "ClTestEnvironment.h"

#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>
#include <orvell/shading/Closure.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>

#include <gtest/gtest.h>

#include <cstring>

#include <functional>

using namespace compiletest;

namespace
{
const u32 kHalf = bits(0.5f);

// With no material added, the compile still writes the default one. Its three records show the
// layout the other tests rely on: a constant takes two records, x, y and z in the first and w in
// the second, and the closure after it names its input by the constant's last record, 1.
TEST(GraphMaterialCompile, DefaultMaterialOnly)
{
    Graph g;
    g.compile();
    const std::vector<uint4> expected = {{NODE_CONSTANT_TEXTURE, kHalf, kHalf, kHalf},
                                         {0xFFFFFFFFu, kHalf, N, N},
                                         {NODE_CLOSURE_DIFFUSE, 1, N, N}};
    EXPECT_EQ(g.records(), expected) << str(g.records());
    ASSERT_EQ(g.descCount(), 1u);
    const GraphMaterialDescCmp& d = g.desc(0);
    // Both indices are the start of the closure's program, where its inputs come first, not the
    // closure's own record, 2.
    EXPECT_EQ(d.m_surface, 0u);
    EXPECT_EQ(d.m_diffuse, 0u);
    EXPECT_EQ(d.m_emissive, N);
    EXPECT_EQ(d.m_volumeNode, N);
    EXPECT_EQ(d.m_heteroVolumeNode, N);
    EXPECT_EQ(d.m_hasTransmission, 0u);
    EXPECT_EQ(d.m_matId, 0u);
    EXPECT_EQ(g.system().getMaxStackSize(), 32);
    EXPECT_EQ(g.system().getFeatureFlags(), 0x3Du);
}

// One material after the default one: its records (from index 3) and its record.
struct ProgramCase
{
    const char* name;
    std::function<ShaderNodeBase*(Graph&)> build;
    std::vector<uint4> records;
    // Expected m_diffuse: where the program of the diffuse lobe starts, or N without such a lobe.
    // Directly after a two-record node the number is that node's second record: in the row "blend
    // without weight" the lobe is record 5 and the value is 4.
    u32 diffuse;
};

// Each row compiles one graph and compares its whole program. A record holds the node type in x
// and its data or absolute input indices in y, z and w; a second record, marked 0xFFFFFFFF in x,
// carries what does not fit. Value inputs are written before their user and named by their last
// record, while closures below an operation come after it and are named by where their program
// begins.
TEST(GraphMaterialCompile, SmallGraphsGiveTheirPrograms)
{
    const u32 kZero = bits(0.f), kOne = bits(1.f), kTwo = bits(2.f);
    const std::vector<ProgramCase> cases = {
        {"add with closure0 only: default diffuse appended for closure1",
         [](Graph& g) { return g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE)}); },
         {{NODE_ADD_CLOSURE, 4, 5, N}, {NODE_CLOSURE_DIFFUSE, N, N, N}, {NODE_CLOSURE_DIFFUSE, N, N, N}},
         4},
        {"blend without weight keeps y open",
         [](Graph& g) {
             // Input 0 is the weight. Left open it stays N, and the blend is kept, unlike one with
             // a constant weight of 0 or 1.
             return g.make(NODE_BLEND_CLOSURE, {nullptr, g.node(NODE_CLOSURE_DIFFUSE), g.node(NODE_CLOSURE_MICROFACET)});
         },
         {{NODE_BLEND_CLOSURE, N, 5, 6},
          {0xFFFFFFFFu, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N},
          {NODE_CLOSURE_MICROFACET, N, N, N},
          {0xFFFFFFFFu, N, N, N}},
         4},
        {"blend of constant weight 0 becomes closure0",
         [](Graph& g) {
             // Weight 0 selects closure0 outright, so the weight, the blend and the diffuse lobe
             // all vanish: one record remains, with no diffuse lobe to point at.
             return g.make(NODE_BLEND_CLOSURE, {g.constant(float4(0.f)), g.node(NODE_CLOSURE_TRANSPARENT),
                                                g.node(NODE_CLOSURE_DIFFUSE)});
         },
         {{NODE_CLOSURE_TRANSPARENT, N, N, N}},
         N},
        {"blend of constant weight 1 becomes closure1",
         [](Graph& g) {
             return g.make(NODE_BLEND_CLOSURE, {g.constant(float4(1.f)), g.node(NODE_CLOSURE_TRANSPARENT),
                                                g.node(NODE_CLOSURE_DIFFUSE)});
         },
         {{NODE_CLOSURE_DIFFUSE, N, N, N}},
         3},
        {"blend of weight 0.5 stays",
         [](Graph& g) {
             // The weight takes records 3 and 4, the blend 5 and 6, the lobes 7 and 8; the blend
             // therefore reads {4, 7, 8}, naming the weight by its last record.
             return g.make(NODE_BLEND_CLOSURE, {g.constant(float4(0.5f)), g.node(NODE_CLOSURE_TRANSPARENT),
                                                g.node(NODE_CLOSURE_DIFFUSE)});
         },
         {{NODE_CONSTANT_TEXTURE, kHalf, kHalf, kHalf},
          {0xFFFFFFFFu, kHalf, N, N},
          {NODE_BLEND_CLOSURE, 4, 7, 8},
          {0xFFFFFFFFu, N, N, N},
          {NODE_CLOSURE_TRANSPARENT, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N}},
         8},
        {"root blend selecting an open input emits a default diffuse",
         [](Graph& g) { return g.make(NODE_BLEND_CLOSURE, {g.constant(float4(0.f)), nullptr, g.node(NODE_CLOSURE_PHONG)}); },
         {{NODE_CLOSURE_DIFFUSE, N, N, N}},
         3},
        {"add of a lookup and zero keeps the lookup",
         [](Graph& g) {
             // Adding zero in all four lanes changes nothing, so the closure takes the lookup at 3
             // directly and neither the constant nor the addition is written.
             return g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_ADD, g.lookup(INPUT_UV), g.constant(float4(0.f)))});
         },
         {{NODE_INPUT_LOOKUP, INPUT_UV, N, N}, {NODE_CLOSURE_DIFFUSE, 3, N, N}},
         3},
        {"subtraction from zero stays",
         [](Graph& g) {
             // Zero can be dropped as the right operand of a subtraction but not as the left,
             // where it negates. The node is kept: its operands are 4, the constant's last record,
             // and 5, and its own second record, 7, holds the operation and is the one the closure
             // names.
             return g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_SUB, g.constant(float4(0.f)), g.lookup(INPUT_N))});
         },
         {{NODE_CONSTANT_TEXTURE, kZero, kZero, kZero},
          {0xFFFFFFFFu, kZero, N, N},
          {NODE_INPUT_LOOKUP, INPUT_N, N, N},
          {NODE_ARITHMETIC, 4, 5, N},
          {0xFFFFFFFFu, N, OP_SUB, N},
          {NODE_CLOSURE_DIFFUSE, 7, N, N}},
         3},
        {"multiplication by zero is the zero constant",
         [](Graph& g) {
             return g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_MUL, g.lookup(INPUT_P), g.constant(float4(0.f)))});
         },
         {{NODE_CONSTANT_TEXTURE, kZero, kZero, kZero}, {0xFFFFFFFFu, kZero, N, N}, {NODE_CLOSURE_DIFFUSE, 4, N, N}},
         3},
        {"multiplication by (1, 1, 1, 0) stays",
         [](Graph& g) {
             // Three lanes are 1 and w is 0, so this is neither a multiplication by one nor by
             // zero; a simplification has to hold in all four lanes. The w lane sits in the
             // constant's second record, hence kZero there.
             return g.make(NODE_CLOSURE_DIFFUSE,
                           {g.arith(OP_MUL, g.lookup(INPUT_P), g.constant(float4(1.f, 1.f, 1.f, 0.f)))});
         },
         {{NODE_INPUT_LOOKUP, INPUT_P, N, N},
          {NODE_CONSTANT_TEXTURE, kOne, kOne, kOne},
          {0xFFFFFFFFu, kZero, N, N},
          {NODE_ARITHMETIC, 3, 5, N},
          {0xFFFFFFFFu, N, OP_MUL, N},
          {NODE_CLOSURE_DIFFUSE, 7, N, N}},
         3},
        {"lerp of constants folds into one constant",
         [](Graph& g) {
             // 0 + 0.5 * (4 - 0) = 2 in every lane, computed at compile time, so one constant of
             // two records replaces four nodes.
             return g.make(NODE_CLOSURE_DIFFUSE, {g.make(NODE_LERP_VALUE, {g.constant(float4(0.5f)), g.constant(float4(0.f)),
                                                                          g.constant(float4(4.f))})});
         },
         {{NODE_CONSTANT_TEXTURE, kTwo, kTwo, kTwo}, {0xFFFFFFFFu, kTwo, N, N}, {NODE_CLOSURE_DIFFUSE, 4, N, N}},
         3},
        {"lerp of weight 1 becomes value1",
         [](Graph& g) {
             return g.make(NODE_CLOSURE_DIFFUSE,
                           {g.make(NODE_LERP_VALUE, {g.constant(float4(1.f)), g.lookup(INPUT_N), g.lookup(INPUT_UV1)})});
         },
         {{NODE_INPUT_LOOKUP, INPUT_UV1, N, N}, {NODE_CLOSURE_DIFFUSE, 3, N, N}},
         3},
        {"bump map on the normal: w holds the start of its input program",
         [](Graph& g) {
             // The sine's program is the lookup at 4 and the arithmetic node at 5 and 6. The bump
             // record names its result, 6, in y and its start, 4, in w, so the whole range is
             // known from the record; the closure then takes its first input from 3 and its normal
             // from 7.
             return g.make(NODE_CLOSURE_DIFFUSE,
                           {g.lookup(INPUT_UV), g.make(NODE_BUMP_MAP, {g.arith(OP_SIN, g.lookup(INPUT_P))})});
         },
         {{NODE_INPUT_LOOKUP, INPUT_UV, N, N},
          {NODE_INPUT_LOOKUP, INPUT_P, N, N},
          {NODE_ARITHMETIC, 4, N, N},
          {0xFFFFFFFFu, N, OP_SIN, N},
          {NODE_BUMP_MAP, 6, N, 4},
          {NODE_CLOSURE_DIFFUSE, 3, 7, N}},
         3},
        {"blend with a computed weight",
         [](Graph& g) {
             return g.make(NODE_BLEND_CLOSURE, {g.arith(OP_COS, g.lookup(INPUT_IN)), g.node(NODE_CLOSURE_DIFFUSE),
                                                g.node(NODE_CLOSURE_REFLECTION)});
         },
         {{NODE_INPUT_LOOKUP, INPUT_IN, N, N},
          {NODE_ARITHMETIC, 3, N, N},
          {0xFFFFFFFFu, N, OP_COS, N},
          {NODE_BLEND_CLOSURE, 5, 8, 9},
          {0xFFFFFFFFu, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N},
          {NODE_CLOSURE_REFLECTION, N, N, N}},
         7},
        {"add of two operations: input 1 right after the add",
         [](Graph& g) {
             // The program of b, the add's closure1, is written first, at 4 to 7, and that of a
             // follows at 8, so the add reads {8, 4}.
             ShaderNodeBase* a = g.make(NODE_SELECT_SIDE_CLOSURE, {g.node(NODE_CLOSURE_EMISSIVE), g.node(NODE_CLOSURE_WARD)});
             ShaderNodeBase* b = g.make(NODE_SELECT_SIDE_CLOSURE, {g.node(NODE_CLOSURE_PHONG), g.node(NODE_CLOSURE_DIFFUSE)});
             return g.make(NODE_ADD_CLOSURE, {a, b});
         },
         {{NODE_ADD_CLOSURE, 8, 4, N},
          {NODE_SELECT_SIDE_CLOSURE, 5, 7, N},
          {NODE_CLOSURE_PHONG, N, N, N},
          {0xFFFFFFFFu, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N},
          {NODE_SELECT_SIDE_CLOSURE, 9, 10, N},
          {NODE_CLOSURE_EMISSIVE, N, N, N},
          {NODE_CLOSURE_WARD, N, N, N},
          {0xFFFFFFFFu, N, N, N}},
         6},
        {"every open closure input below an operation is filled",
         [](Graph& g) {
             // Both this blend and the add below lack closure1. The default lobes are appended
             // after the blend's own program, the add's at 9 and the blend's at 10: the outer
             // operation comes first.
             ShaderNodeBase* blend =
                 g.make(NODE_BLEND_CLOSURE, {g.constant(float4(0.5f)), g.node(NODE_CLOSURE_TRANSPARENT), nullptr});
             return g.make(NODE_ADD_CLOSURE, {blend});
         },
         {{NODE_ADD_CLOSURE, 4, 9, N},
          {NODE_CONSTANT_TEXTURE, kHalf, kHalf, kHalf},
          {0xFFFFFFFFu, kHalf, N, N},
          {NODE_BLEND_CLOSURE, 5, 8, 10},
          {0xFFFFFFFFu, N, N, N},
          {NODE_CLOSURE_TRANSPARENT, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N},
          {NODE_CLOSURE_DIFFUSE, N, N, N}},
         9},
    };
    for (const ProgramCase& c : cases)
    {
        // Each row gets a new system, so its program begins at 3, right behind the default
        // material's three records; the indices in the tables depend on it.
        Graph g;
        g.material(c.build(g));
        g.compile();
        EXPECT_EQ(g.records(3), c.records) << c.name << "\n" << str(g.records(3));
        ASSERT_EQ(g.descCount(), 2u) << c.name;
        EXPECT_EQ(g.desc(1).m_surface, 3u) << c.name;
        EXPECT_EQ(g.desc(1).m_diffuse, c.diffuse) << c.name;
    }
}

// Covers how a node's resource becomes an index in its record. Textures are looked up in the
// texture system passed to compile and buffers in the list passed to it. An absent texture is
// logged and written as N, while an absent buffer stops the compile.
TEST(GraphMaterialCompile, TexturesAndDataBuffers)
{
    DefaultTextureSystem textures;
    std::vector<TextureRgba32f*> list;
    for (int i = 0; i < 4; ++i)
    {
        list.push_back(new TextureRgba32f());
        const float4 px(1.f);
        list.back()->setTexels(&px, make_int2(1, 1));
        textures.addTexture(list.back());
        list.back()->release();  // the texture system holds it from here
    }
    TextureRgba32f* unknown = new TextureRgba32f();
    DefaultTextureSystem others;  // owns the texture the scene does not know
    others.addTexture(unknown);
    unknown->release();
    {
        LogCapture log;
        Graph g;
        ShaderNodeBase* known = g.node(NODE_IMAGE_TEXTURE);
        known->setResource(list[3]);
        ShaderNodeBase* missing = g.node(NODE_IMAGE_TEXTURE);
        missing->setResource(unknown);
        ShaderNodeBase* procedural = g.node(NODE_UV_PROCEDURAL);
        ShaderNodeBase* byNode = g.node(NODE_IMAGE_TEXTURE);
        // The resource of an image texture can itself be a node. The record then holds a negative
        // number in y instead of a texture's position, stored as the unsigned word 4294966750.
        byNode->setResource(procedural);
        g.material(g.make(NODE_CLOSURE_MICROFACET, {known, missing, byNode}));
        g.compile(&textures);
        const std::vector<uint4> expected = {{NODE_IMAGE_TEXTURE, 3, N, N},
                                             {NODE_IMAGE_TEXTURE, N, N, N},
                                             {NODE_IMAGE_TEXTURE, static_cast<u32>(-546), N, N},
                                             {NODE_CLOSURE_MICROFACET, 3, 4, 5},
                                             {0xFFFFFFFFu, N, N, N}};
        EXPECT_EQ(g.records(3), expected) << str(g.records(3));
        EXPECT_NE(log.text().find("Texture not found"), std::string::npos);
    }

    // A data buffer is written as its position in the list; one outside the list aborts; no
    // buffer at all (set to null, or deleted while connected) reads no data.
    DataBuffer* a = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    DataBuffer* b = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    {
        Graph g;
        ShaderNodeBase* sampler = g.node(NODE_BUFFER_SAMPLER);
        sampler->setResource(b);
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {sampler}));
        DataBufferList buffers;
        buffers.pushBack(a);
        buffers.pushBack(b);
        g.compile(nullptr, &buffers);
        EXPECT_EQ(g.records(3)[0], (uint4{NODE_BUFFER_SAMPLER, 1, N, N}));
        DataBufferList onlyA;
        onlyA.pushBack(a);
        // The list lacks b while the node still refers to it, so this run ends in an error. The
        // same graph can be compiled again below because Graph::compile clears its outputs first.
        EXPECT_OV_ERROR(g.compile(nullptr, &onlyA), 100);
        sampler->setResource(nullptr);
        for (const DataBufferList* list : {&buffers, &onlyA})
        {
            g.compile(nullptr, list);
            EXPECT_EQ(g.records(3)[0], (uint4{NODE_BUFFER_SAMPLER, N, N, N}));
        }
    }
    a->release();
    b->release();
}

// Node data that a node would read outside of compiles as no data (NODE_NULL), with an error
// naming the node type and the fault; sound data keeps its position in the list.
TEST(GraphMaterialCompile, NodeDataIsCheckedAtCompile)
{
    // Builds a gradient block: a 12-byte header of offset, largest colour and knot count, then 36
    // bytes for each stored knot. The count in the header may disagree with what is stored: (2, 2)
    // needs and has 84 bytes, while (5, 2) has the same 84 but its header calls for 192.
    auto knotBuffer = [](s32 knots, s32 storedKnots) {
        std::vector<u8> bytes(12 + 36 * size_t(storedKnots), 0);
        const s32 offset = 12;
        const float maxColour = 1.f;
        std::memcpy(bytes.data(), &offset, 4);
        std::memcpy(bytes.data() + 4, &maxColour, 4);
        std::memcpy(bytes.data() + 8, &knots, 4);
        DataBuffer* b = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
        b->resize(bytes.size());
        b->setData(bytes.data(), bytes.size());
        return b;
    };
    DataBuffer* shortNoise = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    // Too small for both noise nodes and for the plain gradient, yet accepted by the buffer
    // sampler, as the last row shows.
    shortNoise->resize(16);
    DataBuffer* goodKnots = knotBuffer(2, 2);
    DataBuffer* badKnots = knotBuffer(5, 2);
    // The order fixes the indices the rows expect: shortNoise 0, goodKnots 1, badKnots 2.
    DataBufferList buffers;
    buffers.pushBack(shortNoise);
    buffers.pushBack(goodKnots);
    buffers.pushBack(badKnots);
    struct Row
    {
        u32 type;
        DataBuffer* buffer;
        u32 expectedWord;
        const char* message;  // null: none expected
    };
    const Row rows[] = {
        {NODE_BREVIX_NOISE, shortNoise, N, "noise data block is missing or shorter than its parameters"},
        {NODE_BREVIX_NOISENBM, shortNoise, N, "noise data block is missing or shorter than its parameters"},
        {NODE_BREVIX_GRADIENTNBM, goodKnots, 1u, nullptr},
        {NODE_BREVIX_GRADIENTNBM, badKnots, N, "gradient data has knots outside the buffer"},
        {NODE_BREVIX_FRESNEL, badKnots, N, "gradient data has knots outside the buffer"},
        {NODE_BREVIX_GRADIENT, shortNoise, N, "gradient data is missing or shorter than its header"},
        {NODE_BUFFER_SAMPLER, shortNoise, 0u, nullptr},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(getShaderNodeTypeName(r.type));
        // One capture per row, with a directory of its own, so a message from an earlier row can
        // neither satisfy nor spoil this one.
        LogCapture log;
        Graph g;
        ShaderNodeBase* node = g.node(r.type);
        node->setResource(r.buffer);
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {node}));
        g.compile(nullptr, &buffers);
        // Refused data neither removes the node nor stops the compile: the record keeps its type
        // and y turns to N.
        EXPECT_EQ(g.records(3)[0].x, r.type);
        EXPECT_EQ(g.records(3)[0].y, r.expectedWord);
        if (r.message != nullptr)
            EXPECT_NE(log.text().find(r.message), std::string::npos) << log.text();
        else
            EXPECT_EQ(log.text().find("reads no data"), std::string::npos) << log.text();
    }
    shortNoise->release();
    goodKnots->release();
    badKnots->release();
}

// Each input of a root closure may hold one bump map. The same closure below an operation is
// refused for its two maps, and so is a map inside the input of another, even at a root; both
// abort the compile.
TEST(GraphMaterialCompile, BumpScopes)
{
    auto twoBumps = [](Graph& g) {
        return g.make(NODE_CLOSURE_DIFFUSE, {g.make(NODE_BUMP_MAP, {g.lookup(INPUT_UV)}),
                                             g.make(NODE_BUMP_MAP, {g.lookup(INPUT_P)})});
    };
    {
        Graph g;
        g.material(twoBumps(g));
        g.compile();  // one scope per input of a root closure
        EXPECT_EQ(g.records(3).size(), 5u);
    }
    {
        Graph g;
        g.material(g.make(NODE_ADD_CLOSURE, {twoBumps(g)}));
        EXPECT_OV_ERROR(g.compile(), 5);
    }
    {
        Graph g;
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.make(NODE_BUMP_MAP, {g.make(NODE_BUMP_MAP, {g.lookup(INPUT_UV)})})}));
        EXPECT_OV_ERROR(g.compile(), 5);
    }
}

TEST(GraphMaterialCompile, GraphErrors)
{
    {
        // A closure operation below a value node.
        Graph g;
        // The add needs no inputs to be refused, since its place below the arithmetic node is
        // enough. This gives error 4, where the misplaced root and the closure below a closure
        // give 5.
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_SIN, g.make(NODE_ADD_CLOSURE, {}))}));
        EXPECT_OV_ERROR(g.compile(), 4);
    }
    {
        // A value node as a material root.
        Graph g;
        g.material(g.lookup(INPUT_UV));
        EXPECT_OV_ERROR(g.compile(), 5);
    }
    {
        // A closure below a closure taken from the root.
        Graph g;
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.node(NODE_CLOSURE_PHONG)}));
        EXPECT_OV_ERROR(g.compile(), 5);
    }
    {
        // Wrong kinds on closure-operation inputs are reported and left open.
        LogCapture log;
        Graph g;
        // The weight gets a closure, closure0 gets a value and closure1 is absent. This does not
        // abort: the weight stays N, and both closures, now open, are filled with default diffuse
        // lobes at 5 and 6.
        g.material(g.make(NODE_BLEND_CLOSURE, {g.node(NODE_CLOSURE_PHONG), g.lookup(INPUT_N)}, "mix"));
        g.compile();
        const std::vector<uint4> expected = {{NODE_BLEND_CLOSURE, N, 5, 6},
                                             {0xFFFFFFFFu, N, N, N},
                                             {NODE_CLOSURE_DIFFUSE, N, N, N},
                                             {NODE_CLOSURE_DIFFUSE, N, N, N}};
        EXPECT_EQ(g.records(3), expected) << str(g.records(3));
        EXPECT_NE(log.text().find("Input to NODE_BLEND_CLOSURE closure node(\"mix\") must be closure, but "
                                  "NODE_INPUT_LOOKUP is connected\n"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("Input to weight  of NODE_BLEND_CLOSURE closure node(\"mix\") must not be closure, "
                                  "but NODE_CLOSURE_PHONG is connected\n"),
                  std::string::npos);
    }
}

TEST(GraphMaterialCompile, CyclicGraphRendersAsTheDefaultMaterial)
{
    LogCapture log;
    Graph g;
    ShaderNodeBase* a = g.arith(OP_ADD, g.lookup(INPUT_UV));
    ShaderNodeBase* b = g.arith(OP_MUL, a, g.lookup(INPUT_N));
    // Each of the two nodes needs the other, so a is made with one operand and the link back is
    // added once b exists.
    ASSERT_TRUE(a->setInput(1, b));
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {b}), "loop");
    g.compile();
    // Nothing is written for the looping material, yet it still has a material record, whose
    // surface 0 is the program of the default material.
    EXPECT_EQ(g.records(3).size(), 0u);
    ASSERT_EQ(g.descCount(), 2u);
    EXPECT_EQ(g.desc(1).m_surface, 0u);
    EXPECT_NE(log.text().find("Material loop: its node graph has a cycle"), std::string::npos);
}

// Which emitters the light sampling may take as constants, and the constant (coefficient as the
// lobe holds it, probability of its choice in w): an emissive lobe of constants only. Any emitter
// that reads the shading point, is one of several lobes or sits behind a side choice keeps the
// emissive pass; a material that does not emit is left out of the decision (w = -1).
struct EmissionCase
{
    const char* name;
    std::function<ShaderNodeBase*(Graph&)> build;
    bool constant;
    float4 value;
};

// The table gets one float4 per material in the order default, emitter, diffuse. The answer can be
// true although two of them do not emit, because w = -1 marks those as left out. An emitter that
// is not constant also has w = -1, so the return value is needed to tell the two situations apart.
TEST(GraphMaterialCompile, OnlyEmittersOfConstantsAreConstantEmissions)
{
    const float4 none = make_float4(0.f, 0.f, 0.f, -1.f);
    auto emissive = [](Graph& g, ShaderNodeBase* colour) { return g.make(NODE_CLOSURE_EMISSIVE, {colour}); };
    const std::vector<EmissionCase> cases = {
        {"constant", [&](Graph& g) { return emissive(g, g.constant(make_float4(2.f, 3.f, 4.f, 1.f))); }, true,
         make_float4(2.f, 3.f, 4.f, 1.f)},
        {"negative constant (clamped where it is applied)",
         [&](Graph& g) { return emissive(g, g.constant(make_float4(-1.f, 0.5f, 0.f, 1.f))); }, true,
         make_float4(-1.f, 0.5f, 0.f, 1.f)},
        {"texture coordinates", [&](Graph& g) { return emissive(g, g.lookup(INPUT_UV)); }, false, none},
        {"polygon id", [&](Graph& g) { return emissive(g, g.lookup(INPUT_POLYGON_ID)); }, false, none},
        {"incoming direction", [&](Graph& g) { return emissive(g, g.lookup(INPUT_IN)); }, false, none},
        {"one of two lobes",
         [&](Graph& g) {
             return g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE),
                                              emissive(g, g.constant(make_float4(2.f, 2.f, 2.f, 1.f)))});
         },
         false, none},
        {"front side chosen",
         [&](Graph& g) {
             return g.make(NODE_SELECT_SIDE_CLOSURE, {emissive(g, g.constant(make_float4(2.f, 2.f, 2.f, 1.f))),
                                                      g.node(NODE_CLOSURE_DIFFUSE)});
         },
         false, none},
    };
    for (const EmissionCase& c : cases)
    {
        Graph g;
        g.material(c.build(g), "emitter");
        g.material(g.node(NODE_CLOSURE_DIFFUSE), "diffuse");
        g.compile();
        Array<float4> table;
        EXPECT_EQ(g.constantEmissions(&table), c.constant) << c.name;
        ASSERT_EQ(table.getSize(), 3u) << c.name;
        for (u64 i : {0u, 2u})
        {
            EXPECT_EQ(table[i].x, none.x) << c.name << " material " << i;
            EXPECT_EQ(table[i].w, none.w) << c.name << " material " << i;
        }
        EXPECT_EQ(table[1].x, c.value.x) << c.name;
        EXPECT_EQ(table[1].y, c.value.y) << c.name;
        EXPECT_EQ(table[1].z, c.value.z) << c.name;
        // In the constant rows w is 1, as the surface has a single lobe and no other could be
        // chosen.
        EXPECT_EQ(table[1].w, c.value.w) << c.name;
    }
}

// Which surface programs the shading may take as constant closures: constants and one lobe that
// reads nothing of the shading point but the normal it takes for its own. For each such program,
// the table's record with a hit's normal (constantSurfaceClosure, as the shading kernel applies
// it) is the interpreter's closure byte for byte, at hits of other positions, directions, sides of
// the geometric normal, depths and unusable normals alike.
struct SurfaceCase
{
    const char* name;
    std::function<ShaderNodeBase*(Graph&)> build;
    bool constant;
};

// Checks which programs enter the table, and then whether a table record combined with a hit's
// normal equals what the interpreter makes of that hit. The second check runs for the default
// material and for the case if it qualified, at 5 normals x 2 depths x 2 facings = 20 hits each.
TEST(GraphMaterialCompile, OnlyLobesOfConstantsAreConstantSurfaces)
{
    const float4 grey = make_float4(0.6f, 0.5f, 0.4f, 1.f);
    auto lobe = [](Graph& g, u32 type, std::initializer_list<ShaderNodeBase*> inputs) { return g.make(type, inputs); };
    const std::vector<SurfaceCase> cases = {
        {"Lambert", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE, {g.constant(grey)}); }, true},
        {"Lambert of defaults", [&](Graph& g) { return g.node(NODE_CLOSURE_DIFFUSE); }, true},
        {"Oren-Nayar",
         [&](Graph& g) {
             // The null leaves input 1, the normal, open. A program that fills it is refused even
             // when it does so with a constant, as the row "normal input" shows, since the table
             // record takes the hit's normal instead.
             return lobe(g, NODE_CLOSURE_DIFFUSE_OREN_NAYAR,
                         {g.constant(grey), nullptr, g.constant(make_float4(0.3f, 0.3f, 0.3f, 1.f))});
         },
         true},
        {"diffuse refraction", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE_REFRACTION, {g.constant(grey)}); },
         true},
        {"perfect reflection", [&](Graph& g) { return lobe(g, NODE_CLOSURE_REFLECTION, {g.constant(grey)}); }, true},
        {"perfect refraction",
         [&](Graph& g) {
             return lobe(g, NODE_CLOSURE_REFRACTION,
                         {g.constant(grey), nullptr, g.constant(make_float4(1.5f, 1.5f, 1.5f, 1.f)),
                          g.constant(make_float4(0.f, 0.f, 0.f, 0.f))});
         },
         true},
        {"transparent", [&](Graph& g) { return lobe(g, NODE_CLOSURE_TRANSPARENT, {g.constant(grey)}); }, true},
        {"pass-through", [&](Graph& g) { return g.node(NODE_CLOSURE_PASSTHROUGH); }, true},
        {"texture coordinates", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_UV)}); }, false},
        {"position", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_P)}); }, false},
        {"ray depth", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_RAY_DEPTH)}); }, false},
        {"polygon id", [&](Graph& g) { return lobe(g, NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_POLYGON_ID)}); }, false},
        {"normal input",
         [&](Graph& g) {
             return lobe(g, NODE_CLOSURE_DIFFUSE, {g.constant(grey), g.constant(make_float4(0.f, 1.f, 0.f, 0.f))});
         },
         false},
        {"microfacet (roughness limit by depth)",
         [&](Graph& g) {
             // Constants on each connected input are not enough: the lobe itself depends on the
             // ray depth, which the table cannot know.
             return lobe(g, NODE_CLOSURE_MICROFACET,
                         {g.constant(grey), nullptr, g.constant(make_float4(1.5f, 1.5f, 1.5f, 1.f)),
                          g.constant(make_float4(0.2f, 0.2f, 0.2f, 1.f))});
         },
         false},
        {"Ward (tangent)", [&](Graph& g) { return g.node(NODE_CLOSURE_WARD); }, false},
        {"emissive (side test)", [&](Graph& g) { return lobe(g, NODE_CLOSURE_EMISSIVE, {g.constant(grey)}); }, false},
        {"one of two lobes",
         [&](Graph& g) {
             return g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE), g.node(NODE_CLOSURE_DIFFUSE)});
         },
         false},
        {"blend",
         [&](Graph& g) {
             return g.make(NODE_BLEND_CLOSURE, {g.constant(make_float4(0.3f, 0.3f, 0.3f, 1.f)),
                                                g.node(NODE_CLOSURE_DIFFUSE), g.node(NODE_CLOSURE_REFLECTION)});
         },
         false},
        {"side chosen",
         [&](Graph& g) {
             return g.make(NODE_SELECT_SIDE_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE), g.node(NODE_CLOSURE_DIFFUSE)});
         },
         false},
    };
    // Hits of usable and unusable (near zero) shading normals, seen from either side of the
    // geometric normal, at depths 0 and 3.
    const float4 normals[] = {make_float4(0.f, 0.f, 1.f, 1.f), make_float4(0.6f, 0.f, -0.8f, 1.f),
                              make_float4(0.f, 2.f, 0.f, 1.f), make_float4(0.f, 0.f, 0.f, 1.f),
                              make_float4(0.1f, 0.1f, 0.1f, 1.f)};
    for (const SurfaceCase& c : cases)
    {
        Graph g;
        // Material 1 reads texture coordinates and is refused, so the case under test is material
        // 2 and its record has to land behind an unused one.
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_UV)}), "textured");
        g.material(c.build(g), "case");
        g.compile();
        Array<float4> table;
        // The default material (0) is a constant Lambert lobe, the textured one (1) is not.
        EXPECT_EQ(GraphMaterialSystem::constantSurfaces(g.program(), g.descs(), &table), c.constant ? 2u : 1u)
            << c.name;
        // Three materials at five float4 each. The copy below reads all three records, so a
        // shorter table has to stop the test here.
        ASSERT_EQ(table.getSize(), 15u) << c.name;
        ClosureParams records[3];
        std::memcpy(records, table.begin(), sizeof(records));
        EXPECT_NE(records[0].m_type, CONSTANT_SURFACE_NONE) << c.name;
        EXPECT_EQ(records[1].m_type, CONSTANT_SURFACE_NONE) << c.name;
        EXPECT_EQ(records[2].m_type != CONSTANT_SURFACE_NONE, c.constant) << c.name;
        for (u32 m : {0u, 2u})
        {
            if (records[m].m_type == CONSTANT_SURFACE_NONE)
                continue;
            for (const float4& n : normals)
                for (int depth : {0, 3})
                    for (float facing : {-1.f, 1.f})
                    {
                        ShaderInputs si;
                        si.m_p = make_float4(1.f, -2.f, 3.f, 0.f);
                        si.m_n = n;
                        // Flips the geometric normal against a fixed incoming direction, so a lobe
                        // that tests the side would give two answers where the table has one.
                        si.m_ng = make_float4(0.f, 0.f, facing, 0.f);
                        si.m_inVec = normalize3(make_float4(0.3f, -0.2f, -1.f, 0.f));
                        si.m_outVec = make_float4(0.f, 0.f, 0.f, 0.f);
                        si.m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
                        si.m_dpdu = make_float4(1.f, 0.f, 0.f, 0.f);
                        si.m_dpdv = make_float4(0.f, 1.f, 0.f, 0.f);
                        si.m_uv = float3{0.25f, 0.75f, 0.f};
                        si.m_uv1 = float3{0.5f, 0.5f, 0.f};
                        si.m_faceIdx = 7;
                        float4 mul;
                        const ClosureParams interpreted = hostClosureEval(
                            g.program().begin(), u32(g.program().getSize()), g.desc(m).m_surface, si, nullptr, depth,
                            0.4f, &mul);
                        const ClosureParams copied = cl::shading::constantSurfaceClosure(records[m], n);
                        // Compares raw bytes, including fields the lobe does not use and padding
                        // if there is any, and tells 0 from -0, so equal values in the fields that
                        // matter would not be enough.
                        EXPECT_EQ(std::memcmp(&interpreted, &copied, sizeof(ClosureParams)), 0)
                            << c.name << " material " << m << " normal " << n.x << " " << n.y << " " << n.z
                            << " depth " << depth << " facing " << facing;
                        // constantSurfaceClosure returns no factor, so the one the interpreter
                        // hands back has to be 1 or the two paths would differ.
                        EXPECT_EQ(mul.x, 1.f) << c.name;
                    }
        }
    }
}

// Five materials share one compile: the default, an add with an emissive lobe, glass, a surface
// with three occlusion maps, and a volume without a surface. Their records are read by position,
// so the order of the material calls fixes the indices 1 to 4.
TEST(GraphMaterialCompile, MaterialRecordFields)
{
    Graph g;
    GraphMaterialDesc* emissive =
        g.material(g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE), g.node(NODE_CLOSURE_EMISSIVE)}));
    // Input 2 of the refraction closure is its index of refraction; a constant there reaches
    // m_materialIor.
    GraphMaterialDesc* glass =
        g.material(g.make(NODE_CLOSURE_REFRACTION, {nullptr, nullptr, g.constant(float4(1.5f))}));
    // Two maps have constant falloffs, 0.5 and 2; the third takes its falloff from a lookup, which
    // has no value at compile time.
    ShaderNodeBase* front = g.make(NODE_AO_MAP, {g.constant(float4(0.5f))});
    ShaderNodeBase* back = g.make(NODE_AO_MAP, {g.constant(float4(2.f)), g.constant(float4(0.f))});
    ShaderNodeBase* computed = g.make(NODE_AO_MAP, {g.lookup(INPUT_UV)});
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_ADD, front, g.arith(OP_ADD, back, computed))}));
    // Without a surface root the record points to the default program, 0. The volume root is set
    // after the material was added, which is early enough because compile reads it.
    GraphMaterialDesc* volume = g.material(nullptr);
    volume->m_volumeShader = g.node(NODE_CLOSURE_VOLUME);
    g.compile();
    ASSERT_EQ(g.descCount(), 5u);
    // Material 1: add at 3, diffuse at 4, emissive at 5.
    EXPECT_EQ(g.desc(1).m_emissive, 5u);
    // The compile also writes back to the material itself: the pointer names the emissive node
    // within the graph, here the add's second input, and stays null for the glass below.
    EXPECT_EQ(emissive->m_emissiveClosure, emissive->m_surfaceShader->getInput(1));
    EXPECT_EQ(g.desc(1).m_matId, static_cast<u32>(emissive->getId()));
    EXPECT_EQ(g.desc(1).m_hasTransmission, 0u);
    EXPECT_EQ(g.desc(2).m_hasTransmission, 1u);
    EXPECT_EQ(g.desc(2).m_materialIor, 1.5f);
    EXPECT_EQ(glass->m_emissiveClosure, nullptr);
    EXPECT_EQ(g.desc(3).m_aoFalloff, 0.5f);
    EXPECT_EQ(g.desc(3).m_aoFalloffInv, 2.f);
    EXPECT_EQ(g.desc(4).m_surface, 0u);
    EXPECT_NE(g.desc(4).m_volumeNode, N);
    EXPECT_EQ(g.records(g.desc(4).m_volumeNode)[0].x, static_cast<u32>(NODE_CLOSURE_VOLUME));
}

// Grid volumes: the material's volume program is the system's built-in volume closure whatever
// its own volume root; the record carries the volume's index; an emission grid makes the compile
// report an emissive volume.
TEST(GraphMaterialCompile, GridVolumeFields)
{
    Graph g;
    HeteroVolumeNode* plain = new HeteroVolumeNode();
    HeteroVolumeNode* glowing = new HeteroVolumeNode();
    SparseGridHalf8* grid = createSparseGrid();
    // Takes a reference for the test besides the one from creation, so the grid outlives both
    // volumes and its count can be read afterwards.
    grid->addRef();
    plain->setIndex(3);
    glowing->setIndex(7);
    GraphMaterialDesc* fog = g.material(g.node(NODE_CLOSURE_TRANSPARENT));
    fog->m_volumeShader = g.node(NODE_CLOSURE_EMISSIVE);  // replaced by the built-in closure
    fog->m_heteroVolume = plain;
    g.compile();
    ASSERT_EQ(g.descCount(), 2u);
    EXPECT_FALSE(g.emissiveVolume());
    EXPECT_EQ(g.desc(1).m_heteroVolumeNode, 3u);
    ASSERT_NE(g.desc(1).m_volumeNode, N);
    // The volume program (the last one of the program) holds the built-in closure, not the
    // material's own emissive root.
    int volumes = 0, emissives = 0;
    for (const uint4& r : g.records(g.desc(1).m_volumeNode))
    {
        volumes += (r.x & 0xFFFF) == static_cast<u32>(NODE_CLOSURE_VOLUME) ? 1 : 0;
        emissives += (r.x & 0xFFFF) == static_cast<u32>(NODE_CLOSURE_EMISSIVE) ? 1 : 0;
    }
    EXPECT_EQ(volumes, 1);
    EXPECT_EQ(emissives, 0);
    EXPECT_EQ(fog->m_volumeShader->getShaderNodeType(), NODE_CLOSURE_EMISSIVE);  // the material keeps its own root
    // A density grid alone is not emissive; an emission grid is.
    plain->setGrid(HeteroVolumeNode::CHANNEL_DENSITY, grid);
    g.compile();
    EXPECT_FALSE(g.emissiveVolume());
    // The same grid now fills the emission channel of a second volume. The flag speaks for the
    // whole compile, so one such volume among the materials sets it.
    glowing->setGrid(HeteroVolumeNode::CHANNEL_EMISSION, grid);
    GraphMaterialDesc* glow = g.material(g.node(NODE_CLOSURE_TRANSPARENT));
    glow->m_heteroVolume = glowing;
    g.compile();
    ASSERT_EQ(g.descCount(), 3u);
    EXPECT_TRUE(g.emissiveVolume());
    EXPECT_EQ(g.desc(1).m_heteroVolumeNode, 3u);
    EXPECT_EQ(g.desc(2).m_heteroVolumeNode, 7u);
    // The materials let go of the volumes before the test does, so none is left pointing to a
    // destroyed volume and the two releases below also end the volumes' hold on the grid.
    fog->m_heteroVolume = nullptr;
    glow->m_heteroVolume = nullptr;
    plain->release();
    glowing->release();
    // The count reads 1 with two references still to give back, the one from creation and the one
    // from addRef above; two releases follow.
    EXPECT_EQ(grid->getRefCount(), 1);
    grid->release();
    grid->release();
}

TEST(GraphMaterialCompile, MaterialIorNeedsAConstant)
{
    LogCapture log;
    Graph g;
    // An open input 2 gives 0 and a message instead of a default index.
    EXPECT_EQ(GraphMaterialSystemImpl::getMaterialIor(g.node(NODE_CLOSURE_REFRACTION)), 0.f);
    EXPECT_NE(log.text().find("The material ior can't be evaluated at initialization."), std::string::npos);
    ShaderNodeBase* glass = g.make(NODE_CLOSURE_MICROFACET_REFRACTION, {nullptr, nullptr, g.constant(float4(1.33f))});
    EXPECT_EQ(GraphMaterialSystemImpl::getMaterialIor(g.make(NODE_ADD_CLOSURE, {g.node(NODE_CLOSURE_DIFFUSE), glass})),
              1.33f);
}

// A chain of arithmetic nodes over input lookups whose stack need is 'need' (at least 2).
ShaderNodeBase* chain(Graph& g, int need)
{
    ShaderNodeBase* n = g.arith(OP_ADD, g.lookup(INPUT_UV), g.lookup(INPUT_N));
    // Each turn wraps the chain in one more addition and raises the need by 1: a need of 10 takes
    // eight turns and has nine additions in all. Below 2 the loop does not run, and the graph is
    // the same as for 2.
    for (int k = 2; k < need; ++k)
        n = g.arith(OP_ADD, n, g.lookup(INPUT_P));
    return g.make(NODE_CLOSURE_DIFFUSE, {n});
}

// Checks the estimate for single graphs, then the size the system settles on for all its
// materials. The largest need decides: 40 is rounded up to 64, the next multiple of 32, while 170
// is reported as it is.
TEST(GraphMaterialCompile, StackSizes)
{
    {
        Graph g;
        u32 flags = 0;
        EXPECT_EQ(GraphMaterialSystemImpl::estimateStackSize(chain(g, 10), &flags), 10);
        EXPECT_EQ(flags, 0x3Cu);
        // With constants on all inputs the lerp needs 2; with an image texture as its weight,
        // next, the same lerp needs 4.
        ShaderNodeBase* lerp = g.make(NODE_LERP_VALUE, {g.constant(float4(0.2f)), g.constant(float4(1.f)), g.constant(float4(0.f))});
        EXPECT_EQ(GraphMaterialSystemImpl::estimateStackSize(lerp, &flags), 2);
        ShaderNodeBase* textured = g.make(NODE_LERP_VALUE, {g.node(NODE_IMAGE_TEXTURE), g.constant(float4(1.f)), g.constant(float4(0.f))});
        EXPECT_EQ(GraphMaterialSystemImpl::estimateStackSize(textured, &flags), 4);
        // A single lookup behind a bump map already needs 5, more than an addition of two lookups
        // with its 2.
        ShaderNodeBase* bumped = g.make(NODE_CLOSURE_DIFFUSE, {nullptr, g.make(NODE_BUMP_MAP, {g.lookup(INPUT_UV)})});
        EXPECT_EQ(GraphMaterialSystemImpl::estimateStackSize(bumped, &flags), 5);
    }
    {
        Graph g;
        g.material(chain(g, 10));
        g.material(chain(g, 40));
        g.compile();
        EXPECT_EQ(g.system().getMaxStackSize(), 64);
    }
    {
        LogCapture log;
        Graph g;
        g.material(chain(g, 170));
        g.compile();
        // Five steps of 32 on top of the first 32 make the 192 in the message, but the size
        // reported is the bare need, 170.
        EXPECT_EQ(g.system().getMaxStackSize(), 170);
        EXPECT_NE(log.text().find("MaxStackSize of 32 was too small, increasing by 5 steps to 192 \n"), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("Material stack size is larger 170\n"), std::string::npos);
        // A second compile has to arrive at the same size and not grow from the last one.
        g.compile();
        EXPECT_EQ(g.system().getMaxStackSize(), 170);
    }
}

// Runs each arithmetic operation twice, folded from constants by foldConstant and live by
// evaluateNode, and asks for equal results without a tolerance: folding must not change a value by
// even a rounding step.
TEST(GraphMaterialCompile, FoldedConstantsRenderLikeConnectedInputs)
{
    // For each operation: the folded constant equals the same node evaluated with its operands
    // arriving through input lookups at a shading point that carries the operand values.
    const float4 a(0.3f, -1.25f, 2.f, -0.5f), b(2.f, 0.f, -3.f, 0.25f);
    // Position and normal serve as carriers for the operands here, so that the lookups return a
    // and b with all four lanes, w included.
    ShaderInputs point = ShaderInputs();
    point.m_p = a;
    point.m_n = b;
    for (u32 op = 0; op <= OP_MIX; ++op)
    {
        Graph g;
        ShaderNodeBase* constant = g.arith(op, g.constant(a), g.constant(b));
        ShaderNodeBase* connected = g.arith(op, g.lookup(INPUT_P), g.lookup(INPUT_N));
        float4 folded;
        const bool folds = foldConstant(constant, folded);
        // Operations that need more than two operands have the others open here and must refuse to
        // fold; they are skipped after that check.
        const bool twoOperandsOrOne = constant->isUnaryArithmetic() || isBinaryArithmeticOp(op);
        EXPECT_EQ(folds, twoOperandsOrOne) << "op " << op;
        if (!folds)
            continue;
        const float4 live = evaluateNode(connected, point);
        // One lane of b is zero and both vectors have negative lanes, so a result can be NaN,
        // which is unequal to itself; two NaNs therefore count as a match. The sign of a zero is
        // not compared.
        for (int l = 0; l < 4; ++l)
            EXPECT_TRUE((std::isnan(folded[l]) && std::isnan(live[l])) || folded[l] == live[l])
                << "op " << op << " lane " << l << ": " << folded[l] << " vs " << live[l];
    }
}
}  // namespace
