/*
 * Gives tests a Graph that builds nodes, compiles them and hands back the raw records for
 * comparison with literal tables, and a LogCapture that reads back the messages logged meanwhile.
 * Nodes and materials are registered with the graph's own system as they are made. A compile then
 * refills the program, the material records and the emissive-volume flag, so the accessors
 * describe the last compile and desc needs one to have run.
 */
#pragma once
// Small graph builders shared by the material compiler tests.
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <orvell/scene/DataBuffer.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Orvell
{
// Declared in Orvell and not in compiletest, where the comparison of std::vector finds it by
// argument-dependent lookup.
inline bool operator==(const uint4& a, const uint4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
}  // namespace Orvell

namespace compiletest
{
using namespace Orvell;
using namespace Orvell::gm;

struct Releaser
{
    // The system is reference counted, so the smart pointer gives up its reference instead of
    // deleting the object.
    void operator()(ReferencedObject* object) const { object->release(); }
};
typedef std::unique_ptr<GraphMaterialSystem, Releaser> SystemPtr;

inline u32 bits(float v)
{
    u32 b;
    // Copies the representation: 0.5f gives 0x3F000000, where a cast would give 0.
    std::memcpy(&b, &v, 4);
    return b;
}

constexpr u32 N = NODE_NULL;

// Builds nodes and materials owned by one graph material system.
class Graph
{
public:
    Graph() : m_system(new GraphMaterialSystem()) {}

    GraphMaterialSystem& system() { return *m_system; }

    ShaderNodeBase* node(u32 type, const char* name = "")
    {
        ShaderNodeBase* n = createShaderNode(type);
        n->setName(name);
        m_system->addNode(n);
        return n;
    }
    ShaderNodeBase* constant(const float4& v)
    {
        ShaderNodeBase* n = node(NODE_CONSTANT_TEXTURE);
        n->setFloat4(v);
        return n;
    }
    ShaderNodeBase* lookup(int kind)
    {
        ShaderNodeBase* n = node(NODE_INPUT_LOOKUP);
        n->setLookup(kind);
        return n;
    }
    ShaderNodeBase* arith(int op, ShaderNodeBase* a, ShaderNodeBase* b = nullptr, ShaderNodeBase* c = nullptr,
                          ShaderNodeBase* d = nullptr)
    {
        ShaderNodeBase* n = node(NODE_ARITHMETIC);
        n->setOp(op);
        link(n, {a, b, c, d});
        return n;
    }
    ShaderNodeBase* make(u32 type, std::initializer_list<ShaderNodeBase*> inputs, const char* name = "")
    {
        ShaderNodeBase* n = node(type, name);
        link(n, inputs);
        return n;
    }
    GraphMaterialDesc* material(ShaderNodeBase* surface, const char* name = "m")
    {
        GraphMaterialDesc* desc = new GraphMaterialDesc();
        desc->setName(name);
        desc->m_surfaceShader = surface;
        m_system->addMaterial(desc);
        return desc;
    }

    // Compiles every material of the system.
    void compile(const TextureSystemBase* textures = nullptr, const DataBufferList* buffers = nullptr)
    {
        DataBufferList none;
        // A graph may be compiled again after it has changed or after an aborted run, so the
        // results of the earlier run are dropped first.
        m_program.clear();
        m_descs.clear();
        m_emissiveVolume = false;
        s32 status = 0;
        m_system->compile(textures, buffers != nullptr ? *buffers : none, m_program, m_descs, &m_emissiveVolume,
                          &status);
    }

    // The argument is the first record wanted; 3 skips the default material's program.
    std::vector<uint4> records(u32 from = 0) const
    {
        std::vector<uint4> r;
        for (u64 i = from; i < m_program.getSize(); ++i)
            r.push_back(m_program[i]);
        return r;
    }
    const GraphMaterialDescCmp& desc(u32 i) const { return m_descs[i]; }
    const MaterialProgram& program() const { return m_program; }
    const MaterialDescCmpArray& descs() const { return m_descs; }
    // The constant emissions of the last compile's materials (GraphMaterialSystem::constantEmissions).
    bool constantEmissions(Array<float4>* out) const
    {
        return GraphMaterialSystem::constantEmissions(m_program, m_descs, out);
    }
    // What the last compile said of emissive heterogeneous volumes.
    bool emissiveVolume() const { return m_emissiveVolume; }
    bool m_emissiveVolume = false;
    u64 descCount() const { return m_descs.getSize(); }

private:
    static void link(ShaderNodeBase* n, std::initializer_list<ShaderNodeBase*> inputs)
    {
        int i = 0;
        for (ShaderNodeBase* in : inputs)
        {
            // A null entry leaves that input open while the index still advances: {nullptr, x}
            // connects x to input 1.
            if (in != nullptr)
                n->setInput(i, in);
            ++i;
        }
    }

    SystemPtr m_system;
    MaterialProgram m_program;
    MaterialDescCmpArray m_descs;
};


inline std::string str(const std::vector<uint4>& r)
{
    std::string s;
    for (size_t i = 0; i < r.size(); ++i)
    {
        char b[96];
        // The longest line, a 20-digit index and four 10-digit words, takes 72 characters and fits
        // the buffer.
        std::snprintf(b, sizeof(b), "[%zu] {%u, %u, %u, %u}\n", i, r[i].x, r[i].y, r[i].z, r[i].w);
        s += b;
    }
    return s;
}

class LogCapture
{
public:
    // The directory member already exists when this body runs; the log goes there, so each capture
    // reads a file of its own.
    LogCapture() { OrvellTest::setUpLog(m_dir.path(), LOG_ERROR | LOG_MAT); }
    ~LogCapture() { Logger::getInstance()->clearFilter(); }
    std::string text() const { return OrvellTest::readFile(m_dir.path() + "/Lumetra.log"); }

private:
    OrvellTest::TempDir m_dir;
};
}  // namespace compiletest
