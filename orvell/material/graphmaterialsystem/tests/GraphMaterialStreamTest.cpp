// The graph material system's stream record: round trips compared byte for byte (addresses
// taken as positions), upgrades of older versions, skipped unknown nodes and refused records.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/material/graphmaterialsystem/tests/GraphSystemTestUtil.h>
#include <orvell/texture/Texture2D.h>

#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;
using namespace Orvell::gm;

namespace
{
using gmtest::Releaser;
using gmtest::SystemPtr;

using gmtest::addNode;

// Takes a null surface too, as the fog material does. The descriptor passes to the system by raw
// pointer and no test deletes it. The system keeps this very object: links set through the
// returned pointer after addMaterial still appear in the written record.
GraphMaterialDesc* addSurfaceMaterial(GraphMaterialSystem& system, ShaderNodeBase* surface)
{
    GraphMaterialDesc* desc = new GraphMaterialDesc();
    desc->m_surfaceShader = surface;
    system.addMaterial(desc);
    return desc;
}

// Copies the bytes out before the local stream is destroyed. Each element is identified in them by
// its live address, so two writes of equal graphs differ until canonical() has replaced the
// addresses.
std::vector<char> writeSystem(const GraphMaterialSystem& system)
{
    DataStream out;
    system.write(&out);
    return std::vector<char>(out.getData(), out.getData() + out.getSize());
}

// Reads through memcpy because the record packs its fields without alignment: the first node
// address sits at byte 4 + 64 = 68, which is not a multiple of 8. There is no bounds check, so at
// + sizeof(T) must not pass the end of the bytes; 'at' is left just after the value.
template <class T>
T take(const std::vector<char>& bytes, size_t& at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
}

// Overwrites in place and never grows the vector, so the caller must have sized it to hold at +
// sizeof(T) bytes.
template <class T>
void put(std::vector<char>& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The record with every stored address replaced by the position (1-based, nodes then
// materials) of the element it names; resource words are kept as they are. 'skipNodes' and
// 'skipMaterials' leading elements are left out (and references to them marked).
std::vector<char> canonical(const std::vector<char>& bytes, u32 skipNodes = 0, u32 skipMaterials = 0)
{
    // Filled completely before any word is rewritten, because links may point forward. In the
    // first test the blend node is number 5 and its input 0 is number 12, so a single pass would
    // meet that address before knowing its position.
    std::map<u64, u64> position;
    size_t at = 0;
    const s32 n = take<s32>(bytes, at);
    std::vector<size_t> nodeAt;
    for (s32 i = 0; i < n; ++i)
    {
        nodeAt.push_back(at);
        at += 64;
        // A node takes 124 bytes: 64 of name, 8 of address, 4 of type and 48 of input words. The
        // name was stepped over above, and the 52 added below passes the type and the inputs.
        const u64 address = take<u64>(bytes, at);
        // With skipNodes = 5, node 5 gets position 1, the same number node 0 gets in a record
        // canonicalised with no skipping. That is what makes the two results comparable.
        position[address] = static_cast<u64>(i) - skipNodes + 1;
        at += 52;
    }
    const s32 m = take<s32>(bytes, at);
    std::vector<size_t> materialAt;
    for (s32 j = 0; j < m; ++j)
    {
        materialAt.push_back(at);
        const u64 address = take<u64>(bytes, at);
        // Materials are numbered from 0x1000 so that their positions stay apart from the node
        // positions, which start at 1; this holds for records of fewer than 4096 nodes. A material
        // takes 32 bytes, its address and three links.
        position[address] = 0x1000 + static_cast<u64>(j) - skipMaterials;
        at += 24;
    }
    // The two counts must account for the whole record, with no bytes left over.
    EXPECT_EQ(at, bytes.size());
    // A word that is no element's address comes back unchanged. That covers zero links, resource
    // addresses and the packed floats of a constant node.
    auto mapped = [&](u64 word) {
        auto it = position.find(word);
        return it == position.end() ? word : it->second;
    };

    std::vector<char> out(sizeof(s32));
    put<s32>(out, 0, n - static_cast<s32>(skipNodes));
    for (s32 i = static_cast<s32>(skipNodes); i < n; ++i)
    {
        std::vector<char> record(bytes.begin() + nodeAt[i], bytes.begin() + nodeAt[i] + 124);
        // The address at 64, then the type at 72 and the six input words from 76.
        for (size_t wordAt : {size_t(64), size_t(76), size_t(84), size_t(92), size_t(100), size_t(108), size_t(116)})
        {
            // take() advances its cursor, so a copy is passed and wordAt still names the place to
            // write back to.
            size_t cursor = wordAt;
            put<u64>(record, wordAt, mapped(take<u64>(record, cursor)));
        }
        out.insert(out.end(), record.begin(), record.end());
    }
    std::vector<char> count(sizeof(s32));
    put<s32>(count, 0, m - static_cast<s32>(skipMaterials));
    out.insert(out.end(), count.begin(), count.end());
    for (s32 j = static_cast<s32>(skipMaterials); j < m; ++j)
    {
        std::vector<char> record(bytes.begin() + materialAt[j], bytes.begin() + materialAt[j] + 32);
        // All four words go through the mapping: the material's own address first, then its
        // surface, emissive and volume links.
        for (int w = 0; w < 4; ++w)
        {
            size_t cursor = 8 * w;
            put<u64>(record, 8 * w, mapped(take<u64>(record, cursor)));
        }
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

// Relinking comes after the whole record is read, when each address in it can be matched to a new
// element. A refused record returns before relink(). The caller may enter outside objects such as
// textures in the map beforehand, so that words naming them resolve too.
bool read(GraphMaterialSystem& system, const std::vector<char>& bytes, s32 version, RelinkMap& map)
{
    DataStream in(bytes.data(), bytes.size());
    if (!system.readMaterials(&in, map, version))
        return false;
    system.relink(map);
    return true;
}

// Starts from an empty map, so it suits records whose links name only their own elements.
bool read(GraphMaterialSystem& system, const std::vector<char>& bytes, s32 version)
{
    RelinkMap map;
    return read(system, bytes, version, map);
}

// Sends the error and material log messages to a file in a temporary directory for as long as the
// object lives. Create it before the read whose messages are wanted. The filter is cleared in the
// destructor body, before m_dir is destroyed.
class StreamLogCapture
{
public:
    StreamLogCapture() { OrvellTest::setUpLog(m_dir.path(), LOG_ERROR | LOG_MAT); }
    ~StreamLogCapture() { Logger::getInstance()->clearFilter(); }
    std::string text() const { return OrvellTest::readFile(m_dir.path() + "/Lumetra.log"); }

private:
    OrvellTest::TempDir m_dir;
};

// A hand-made record: nodes given by a legacy index or a name, then materials.
struct RawNode
{
    std::string name;  // used from version 4 on
    u32 legacyIndex;   // used before version 4
    // Stands for the address the node had when written. It is only a key that other elements'
    // words refer to, so small made-up numbers such as 0x100 will do.
    u64 address;
    u32 type;
    // Addresses of other nodes, or raw data: a constant node keeps its four floats in the first
    // two words.
    u64 words[6];
};

// Writes field by field, so padding inside RawNode never reaches the stream. 'legacy' selects a
// 4-byte index in place of the 64-byte name, which makes a node 64 bytes long instead of 124. Each
// inner material vector must hold at least four words, since 32 bytes are copied from it: own
// address, surface, emissive, volume.
std::vector<char> rawRecord(const std::vector<RawNode>& nodes, const std::vector<std::vector<u64>>& materials,
                            bool legacy)
{
    DataStream out;
    const s32 n = static_cast<s32>(nodes.size());
    out.write(&n, 4);
    for (const RawNode& node : nodes)
    {
        if (legacy)
        {
            out.write(&node.legacyIndex, 4);
        }
        else
        {
            // Zero-filled, so a shorter name is padded with zeros. A name of exactly 64 characters
            // leaves no terminator, which the unknown-node test relies on.
            char name[64] = {};
            std::memcpy(name, node.name.data(), std::min<size_t>(node.name.size(), 64));
            out.write(name, 64);
        }
        out.write(&node.address, 8);
        out.write(&node.type, 4);
        out.write(node.words, 48);
    }
    const s32 m = static_cast<s32>(materials.size());
    out.write(&m, 4);
    for (const std::vector<u64>& words : materials)
        out.write(words.data(), 32);
    return std::vector<char>(out.getData(), out.getData() + out.getSize());
}

// The float's bits land in the low half of the word and the high half is zero, so a constant
// node's first input word carries one component and a zero beside it.
u64 bitsOf(float f)
{
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
}  // namespace

// Builds a graph with shared nodes, forward links, an outside resource and a material without a
// surface, reads it into a second system, and writes that one again. Each system starts with 5
// nodes and 1 material of its own. The 8 nodes and 3 materials added here therefore make a record
// of 13 and 4, and the reader ends with 18 and 5.
TEST(GraphMaterialStream, MaterialsBuiltNodeByNodeReadBackIdentically)
{
    SystemPtr a(new GraphMaterialSystem());
    int texture = 0;
    ShaderNodeBase* blend = addNode(*a, NODE_BLEND_CLOSURE, "blend");
    ShaderNodeBase* glossy = addNode(*a, NODE_CLOSURE_MICROFACET, "glossy");
    ShaderNodeBase* emissive = addNode(*a, NODE_CLOSURE_EMISSIVE, "light");
    ShaderNodeBase* image = addNode(*a, NODE_IMAGE_TEXTURE);
    ShaderNodeBase* lookup = addNode(*a, NODE_INPUT_LOOKUP);
    ShaderNodeBase* arithmetic = addNode(*a, NODE_ARITHMETIC);
    ShaderNodeBase* uv = addNode(*a, NODE_UV_PROCEDURAL);
    ShaderNodeBase* roughness = addNode(*a, NODE_CONSTANT_TEXTURE);
    // A negative and a very small component show that the values are carried as raw bits, without
    // clamping or rounding.
    roughness->setFloat4(float4(0.25f, 0.5f, -1.f, 1e-30f));
    image->setResource(&texture);
    image->setInput(1, uv);
    uv->setLookup(UV_SPHERICAL);
    uv->setInput(1, lookup);
    lookup->setLookup(INPUT_UV1);
    arithmetic->setOp(OP_MIX);
    arithmetic->setInput(0, image);
    arithmetic->setInput(1, roughness);
    glossy->setInput(0, arithmetic);
    glossy->setInput(3, roughness);
    emissive->setInput(0, image);
    blend->setInput(0, roughness);
    blend->setInput(1, glossy);
    blend->setInput(2, emissive);
    GraphMaterialDesc* surface = addSurfaceMaterial(*a, blend);
    // Emissive is now reached both through the blend and through this direct link. Both must end
    // at the same node after reading.
    surface->m_emissiveClosure = emissive;
    GraphMaterialDesc* fog = addSurfaceMaterial(*a, nullptr);
    fog->m_volumeShader = a->getHeteroVolumeClosure();
    addSurfaceMaterial(*a, glossy);

    const std::vector<char> written = writeSystem(*a);
    ASSERT_EQ(written.size(), 4 + 13 * 124u + 4 + 4 * 32u);

    SystemPtr b(new GraphMaterialSystem());
    RelinkMap map;
    // The texture is not part of the record, so the map must know it before relinking. It is
    // entered under its own address because that is the word the image node wrote.
    map.insert(reinterpret_cast<u64>(&texture), &texture);
    ASSERT_TRUE(read(*b, written, 12, map));
    EXPECT_EQ(b->getNumNodes(), 5u + 13u);
    EXPECT_EQ(b->getNumMaterials(), 1u + 4u);
    // The reading system's own content keeps its links.
    EXPECT_EQ(b->getNode(0)->getInput(0), b->getNode(1));
    EXPECT_EQ(b->getNode(2)->getInput(4), b->getNode(4));
    EXPECT_EQ(b->getMaterial(0)->m_surfaceShader, b->getNode(0));

    // What was read is what was written, byte for byte once addresses are taken as positions.
    const std::vector<char> again = writeSystem(*b);
    // The second write also contains the reader's own 5 nodes and 1 material, which come first and
    // are left out here. What remains must match the first record in order, names, types and
    // links.
    EXPECT_EQ(canonical(again, 5, 1), canonical(written));
    // And the live graph is linked: the image texture points at the texture again.
    ShaderNodeBase* readImage = b->getNode(5 + 8);
    EXPECT_EQ(readImage->getShaderNodeType(), NODE_IMAGE_TEXTURE);
    EXPECT_EQ(readImage->getInputWord(0), reinterpret_cast<u64>(&texture));
    EXPECT_EQ(readImage->getInput(1), b->getNode(5 + 11));
    EXPECT_EQ(b->getMaterial(1 + 1)->m_emissiveClosure, b->getNode(5 + 7));
    // The hetero volume closure is node 2 of the written system, so the fog material must point at
    // the copy that was read, node 7, and not at the reader's own node 2.
    EXPECT_EQ(b->getMaterial(1 + 2)->m_volumeShader, b->getNode(2 + 5));
    EXPECT_NE(b->getMaterial(1 + 1)->getId(), surface->getId() + 1000);
}

// Writes one graph in the current layout and reads it back labelled as version 8 and then as
// version 9. Only the label differs, so a difference in the result comes from the upgrade step,
// which version 8 gets and version 9 does not.
TEST(GraphMaterialStream, Version8StreamsAreUpgraded)
{
    for (s32 version : {8, 9})
    {
        SCOPED_TRACE(version);
        SystemPtr a(new GraphMaterialSystem());
        ShaderNodeBase* shared = addNode(*a, NODE_CONSTANT_TEXTURE);
        shared->setFloat4(float4(0.25f, 0.25f, 0.25f, 0.25f));
        ShaderNodeBase* microfacet = addNode(*a, NODE_CLOSURE_MICROFACET);
        ShaderNodeBase* phong = addNode(*a, NODE_CLOSURE_PHONG);
        ShaderNodeBase* beckmann = addNode(*a, NODE_CLOSURE_MICROFACET_BECKMANN);
        ShaderNodeBase* textured = addNode(*a, NODE_CLOSURE_MICROFACET);
        ShaderNodeBase* noise = addNode(*a, NODE_3D_NOISE_TEXTURE);
        ShaderNodeBase* refraction = addNode(*a, NODE_CLOSURE_REFRACTION);
        microfacet->setInput(3, shared);
        phong->setInput(3, shared);
        beckmann->setInput(3, shared);
        // Slot 3 holds a noise texture here instead of a constant, so the upgrade has no value to
        // change and must leave the link alone.
        textured->setInput(3, noise);
        refraction->setInput(2, shared);
        refraction->setInput(3, noise);

        SystemPtr b(new GraphMaterialSystem());
        ASSERT_TRUE(read(*b, writeSystem(*a), version));
        // The 5 nodes of the reader plus the 5 built-in ones of the writer come before the first
        // node added above. The added nodes follow in order: shared is base, textured is base + 4,
        // noise is base + 5 and refraction is base + 6.
        const u32 base = 5 + 5;
        ShaderNodeBase* readShared = b->getNode(base);
        // Both numbers are exact in binary, so the comparison below can use == without a
        // tolerance. A repeated upgrade, one for each closure that shares the node, would move the
        // value away from 0.5.
        const float expected = version == 8 ? 0.5f : 0.25f;
        const float4 value = readShared->getFloat4();
        // The constant feeds three closures and is upgraded once.
        EXPECT_TRUE(value.x == expected && value.y == expected && value.z == expected && value.w == expected)
            << value.x;
        EXPECT_EQ(b->getNode(base + 4)->getInput(3), b->getNode(base + 5));  // not a constant: untouched
        ShaderNodeBase* readRefraction = b->getNode(base + 6);
        EXPECT_EQ(readRefraction->getInput(2), readShared);
        // One check covers both versions: the refraction closure's input 3 is emptied when reading
        // version 8 and kept when reading version 9.
        EXPECT_EQ(readRefraction->getInputWord(3) == 0, version == 8);
        // The built-in constants of the reading system are not upgraded.
        EXPECT_EQ(b->getNode(1)->getFloat4().x, 0.5f);
    }
}

TEST(GraphMaterialStream, LegacyIndicesAndOldBumpMaps)
{
    // Surface: diffuse (index 4) whose normal input is a bump map (25 in version 2, 26 in
    // version 3), whose colour is a constant; index 3 is the closure-operation end in version 2
    // (no node class: skipped) and the select-side closure in version 3.
    for (s32 version : {2, 3})
    {
        SCOPED_TRACE(version);
        // Version 3 numbers these three node kinds one higher than version 2: the constant is 35
        // in version 2 and 36 in version 3.
        const u32 shift = version == 3 ? 1 : 0;
        std::vector<RawNode> nodes = {
            {"", 4 + shift, 0x100, NODE_CLOSURE_DIFFUSE, {0x300, 0x200, 0, 0, 0, 0}},
            {"", 25 + shift, 0x200, NODE_BUMP_MAP, {0x300, 0, 0, 0, 0, 0}},
            {"", 35 + shift, 0x300, NODE_CONSTANT_TEXTURE, {bitsOf(0.75f), 0, 0, 0, 0, 0}},
            {"", 3, 0x400, 0, {}},
            {"", 99, 0x500, 0, {}},
        };
        StreamLogCapture log;
        SystemPtr b(new GraphMaterialSystem());
        ASSERT_TRUE(read(*b, rawRecord(nodes, {{0x900, 0x100, 0, 0}}, true), version));
        // Index 99 has no node class in either version, so of the five records three survive in
        // version 2 and four in version 3. A skipped node leaves no gap in the numbering.
        ASSERT_EQ(b->getNumNodes(), 5u + (version == 3 ? 4u : 3u));
        EXPECT_EQ(b->getNode(5)->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
        EXPECT_EQ(b->getNode(6)->getShaderNodeType(), NODE_BUMP_MAP);
        EXPECT_EQ(b->getNode(7)->getShaderNodeType(), NODE_CONSTANT_TEXTURE);
        if (version == 3)
        {
            EXPECT_EQ(b->getNode(8)->getShaderNodeType(), NODE_SELECT_SIDE_CLOSURE);
        }
        ShaderNodeBase* diffuse = b->getNode(5);
        EXPECT_EQ(diffuse->getInput(0), b->getNode(7));
        // The bump map node itself is read in both versions, but in version 2 the diffuse
        // closure's link to it is dropped. The colour link in slot 0 is kept either way.
        EXPECT_EQ(diffuse->getInput(1), version == 2 ? nullptr : b->getNode(6));
        ASSERT_EQ(b->getNumMaterials(), 2u);
        EXPECT_EQ(b->getMaterial(1)->m_surfaceShader, diffuse);
        // Unknown legacy indices are skipped silently, unlike unknown names, which are reported.
        EXPECT_EQ(log.text(), "");
    }
}

// A node whose name is not recognised is left out but the rest of the record is still read, so its
// bytes must be consumed in full. Links to it, from nodes or materials, end up null because its
// address never resolves.
TEST(GraphMaterialStream, UnknownNodesAreSkippedWithAMessage)
{
    // Fills the name field with no terminator, so the reader must stop at 64 characters by itself.
    // The check at the end looks for a newline straight after the 64th N, which fails if more is
    // picked up.
    std::string unterminated(64, 'N');
    std::vector<RawNode> nodes = {
        {"NODE_FOO", 0, 0x100, 0, {1, 2, 3, 4, 5, 6}},
        {"NODE_ROOT", 0, 0x200, 0, {}},
        {unterminated, 0, 0x300, 0, {}},
        {"NODE_CLOSURE_EMISSIVE", 0, 0x400, NODE_CLOSURE_EMISSIVE, {0x100, 0, 0, 0, 0, 0}},
    };
    StreamLogCapture log;
    SystemPtr b(new GraphMaterialSystem());
    ASSERT_TRUE(read(*b, rawRecord(nodes, {{0x900, 0x400, 0x400, 0x200}}, false), 12));
    ASSERT_EQ(b->getNumNodes(), 6u);
    ShaderNodeBase* emissive = b->getNode(5);
    EXPECT_EQ(emissive->getShaderNodeType(), NODE_CLOSURE_EMISSIVE);
    EXPECT_EQ(emissive->getInputWord(0), 0u);  // its input was a skipped node
    GraphMaterialDesc* material = b->getMaterial(1);
    EXPECT_EQ(material->m_surfaceShader, emissive);
    EXPECT_EQ(material->m_emissiveClosure, emissive);
    EXPECT_EQ(material->m_volumeShader, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("Material node not found NODE_FOO\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Material node not found NODE_ROOT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Material node not found " + unterminated + "\n"), std::string::npos) << text;
}

// Runs every damaged record against the same system, so a leftover from one case would show in the
// next. The good record holds 6 nodes and 2 materials, 4 + 744 + 4 + 64 = 816 bytes.
TEST(GraphMaterialStream, DamagedRecordsAreRefusedAndChangeNothing)
{
    SystemPtr a(new GraphMaterialSystem());
    addSurfaceMaterial(*a, addNode(*a, NODE_CLOSURE_WARD));
    const std::vector<char> good = writeSystem(*a);

    std::vector<std::pair<std::string, std::vector<char>>> cases;
    // A negative count, a huge one, and one node too many. With 7, the seventh node would start at
    // byte 748, where only 68 of the 124 bytes it needs remain.
    for (s32 count : {-1, 0x7fffffff, 7})
    {
        std::vector<char> bytes = good;
        put<s32>(bytes, 0, count);
        cases.emplace_back("node count " + std::to_string(count), bytes);
    }
    {
        std::vector<char> bytes = good;
        // Offset 748 is the material count, just behind the six nodes. The failure therefore comes
        // after all nodes are available, and none of them may stay in the system.
        put<s32>(bytes, 4 + 6 * 124, -5);
        cases.emplace_back("material count -5", bytes);
    }
    // The cuts fall inside the node count, inside the second node's name, and one byte before the
    // end of the last material.
    for (size_t cut : {size_t(2), size_t(4 + 124 + 30), good.size() - 1})
        cases.emplace_back("cut at " + std::to_string(cut), std::vector<char>(good.begin(), good.begin() + cut));

    SystemPtr b(new GraphMaterialSystem());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        StreamLogCapture log;
        RelinkMap map;
        DataStream in(c.second.data(), c.second.size());
        // Taken after the log, map and stream are set up, so that their blocks belong to the
        // baseline. An equal count afterwards means that whatever the failed read allocated was
        // released.
        const u64 blocks = MemCheckAllocator::getInstance()->getNumBlocks();
        EXPECT_FALSE(b->readMaterials(&in, map, 12));
        EXPECT_EQ(b->getNumNodes(), 5u);
        EXPECT_EQ(b->getNumMaterials(), 1u);
        // An entry left in the map would point to an element that has been discarded, and a later
        // relink could hand that pointer out.
        EXPECT_EQ(map.getSize(), 0u);
        EXPECT_EQ(MemCheckAllocator::getInstance()->getNumBlocks(), blocks);
        EXPECT_NE(log.text().find("GraphMaterialSystem::readMaterials: "), std::string::npos) << log.text();
        // Relinking after a refusal must not disturb the system's own links. They already hold
        // live pointers, which are not in the map and would be lost if they were looked up there.
        b->relink(map);
        EXPECT_EQ(b->getNode(0)->getInput(0), b->getNode(1));
    }
    // The same system still reads a good record afterwards.
    EXPECT_TRUE(read(*b, good, 12));
    EXPECT_EQ(b->getNumNodes(), 11u);
}

TEST(GraphMaterialStream, TwoRecordsReadBeforeOneRelinkAreBothLinked)
{
    // Two systems' records in one stream, read with one map and relinked once.
    SystemPtr a1(new GraphMaterialSystem());
    // Both systems are alive together, so their nodes have distinct addresses. The records share
    // one map keyed by address, and a reused address would make links of one record resolve into
    // the other.
    SystemPtr a2(new GraphMaterialSystem());
    for (GraphMaterialSystem* a : {a1.get(), a2.get()})
    {
        ShaderNodeBase* phong = addNode(*a, NODE_CLOSURE_PHONG);
        phong->setInput(0, a->getNode(1));
        addSurfaceMaterial(*a, phong);
    }
    const std::vector<char> bytes1 = writeSystem(*a1);
    const std::vector<char> bytes2 = writeSystem(*a2);

    SystemPtr b(new GraphMaterialSystem());
    RelinkMap map;
    DataStream in1(bytes1.data(), bytes1.size());
    DataStream in2(bytes2.data(), bytes2.size());
    ASSERT_TRUE(b->readMaterials(&in1, map, 12));
    ASSERT_TRUE(b->readMaterials(&in2, map, 12));
    b->relink(map);
    ASSERT_EQ(b->getNumNodes(), 5u + 12u);
    // The first record fills nodes 5 to 10 and the second 11 to 16, with the phong closure last in
    // each. Each phong must link to node 1 of its own record, that is 6 and 12.
    EXPECT_EQ(b->getNode(5 + 5)->getInput(0), b->getNode(5 + 1));
    EXPECT_EQ(b->getNode(11 + 5)->getInput(0), b->getNode(11 + 1));
    EXPECT_EQ(b->getMaterial(2)->m_surfaceShader, b->getNode(5 + 5));
    EXPECT_EQ(b->getMaterial(4)->m_surfaceShader, b->getNode(11 + 5));
    EXPECT_EQ(b->getNode(0)->getInput(0), b->getNode(1));
}

// A damaged or foreign stream may give a node link the identifier of an object of another kind:
// such a link resolves to nothing instead of being used as a shader node.
TEST(GraphMaterialStream, LinksToObjectsOfAnotherKindResolveToNothing)
{
    buildMaterialParamNames();
    TextureRgba32f texture;
    GraphMaterialDesc otherMaterial;
    std::unique_ptr<ShaderNodeBase, Releaser> target(createShaderNode(NODE_CLOSURE_DIFFUSE));
    RelinkMap map;
    const u64 TEXTURE = 0x10, NODE = 0x20, MATERIAL = 0x30;
    // The entries are untyped pointers, so the map itself cannot tell a texture or material from a
    // shader node. The kind has to be checked when a link is resolved.
    map.insert(TEXTURE, static_cast<Node*>(&texture));
    map.insert(NODE, static_cast<void*>(target.get()));
    map.insert(MATERIAL, static_cast<void*>(&otherMaterial));

    // A node read with the given first input word, then relinked.
    const auto relinked = [&map](u32 type, u64 word) {
        DataStream out;
        out.write(&type, sizeof(type));
        // The remaining input words are zero, so only the first one is put to the test. The stream
        // holds just the type and the inputs; the name and address that precede them in a full
        // record are not read by the node.
        u64 words[ShaderNodeBase::MAX_INPUTS] = {word};
        out.write(words, sizeof(words));
        std::unique_ptr<ShaderNodeBase, Releaser> node(createShaderNode(type));
        DataStream in(out.getData(), out.getSize());
        node->read(&in);
        node->relink(map);
        return node->getInputWord(0);
    };
    // The texture's identifier appears twice on purpose: a closure's input 0 must be a node and
    // refuses it, while an image texture's input 0 is a resource and accepts it.
    const struct
    {
        u32 m_type;
        u64 m_word;
        u64 m_expected;
    } cases[] = {
        {NODE_CLOSURE_DIFFUSE, NODE, reinterpret_cast<u64>(target.get())},
        {NODE_CLOSURE_DIFFUSE, TEXTURE, 0},
        {NODE_CLOSURE_DIFFUSE, MATERIAL, 0},
        {NODE_IMAGE_TEXTURE, TEXTURE, reinterpret_cast<u64>(&texture)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relinked(c.m_type, c.m_word), c.m_expected) << c.m_type << " " << c.m_word;

    // A material's three shader links.
    const u64 words[3] = {TEXTURE, MATERIAL, NODE};
    DataStream out;
    out.write(words, sizeof(words));
    GraphMaterialDesc desc;
    DataStream in(out.getData(), out.getSize());
    desc.read(&in);
    desc.relink(map);
    EXPECT_EQ(desc.m_surfaceShader, nullptr);
    EXPECT_EQ(desc.m_emissiveClosure, nullptr);
    EXPECT_EQ(desc.m_volumeShader, target.get());
}

// Exercises the descriptor alone. It writes its three links, 24 bytes; the address that makes up a
// 32-byte material in a full record is added by the system.
TEST(GraphMaterialDescRecord, WriteReadRelinkAndCopy)
{
    SystemPtr system(new GraphMaterialSystem());
    GraphMaterialDesc desc;
    desc.m_surfaceShader = system->getNode(0);
    DataStream out;
    desc.write(&out);
    ASSERT_EQ(out.getSize(), 24u);
    u64 words[3];
    std::memcpy(words, out.getData(), 24);
    EXPECT_EQ(words[0], reinterpret_cast<u64>(system->getNode(0)));
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);

    GraphMaterialDesc back;
    DataStream in(out.getData(), out.getSize());
    back.read(&in);
    // Between read and relink the link holds the stored word as it is. It equals the live node
    // here only because that node still exists at the address that was written.
    EXPECT_EQ(back.m_surfaceShader, system->getNode(0));
    // With nothing in the map even a correct address is dropped, so links are never kept on the
    // strength of the stored word.
    back.relink(RelinkMap());
    EXPECT_EQ(back.m_surfaceShader, nullptr);
    EXPECT_EQ(back.m_emissiveClosure, nullptr);
    EXPECT_EQ(back.m_volumeShader, nullptr);

    desc.setName("copied");
    desc.m_volumeShader = system->getNode(2);
    // A made-up address that the test only compares, to show that the copy takes over the pointer
    // value.
    desc.m_heteroVolume = reinterpret_cast<HeteroVolumeNode*>(0x40);
    // The descriptor has two identifiers: its own getId() and the one of its Node base. Assignment
    // copies the first and leaves the second alone, so the base version must be called by its
    // qualified name and noted before the copy.
    const s32 nodeId = back.Node::getId();
    back = desc;
    EXPECT_STREQ(back.getName(), "copied");
    EXPECT_EQ(back.m_surfaceShader, desc.m_surfaceShader);
    EXPECT_EQ(back.m_volumeShader, desc.m_volumeShader);
    EXPECT_EQ(back.m_heteroVolume, desc.m_heteroVolume);
    EXPECT_EQ(back.getId(), desc.getId());
    EXPECT_EQ(back.Node::getId(), nodeId);
    EXPECT_EQ(back.getNodeType(), NODE_MATERIAL_DESC);
}
