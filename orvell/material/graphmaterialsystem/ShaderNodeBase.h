#pragma once

#include <orvell/material/MaterialNode.h>
#include <orvell/material/ShaderNodeTypes.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>

namespace Orvell
{
namespace gm
{
// Class-specific allocation of material-graph objects through the tracking allocator, tagged
// with 'Tag'. Unlike OV_DECLARE_ALLOCATOR, a refused block is not an error here: new gives null
// and no constructor runs, so node factories can report a failed creation as a null node.
#define OV_GM_DECLARE_ALLOCATOR(Tag)                                                              \
    static void* operator new(std::size_t size) noexcept                                          \
    {                                                                                             \
        return ::Orvell::MemCheckAllocator::getInstance()->allocate(size, Tag, __LINE__);         \
    }                                                                                             \
    static void operator delete(void* ptr)                                                        \
    {                                                                                             \
        if (ptr != nullptr)                                                                       \
            ::Orvell::MemCheckAllocator::getInstance()->deallocate(ptr);                          \
    }

// A node of a material graph: a fixed type, six 64-bit input words and a constant type-name
// text. What an input holds depends on the class and the index:
//   resource (isResourceInput): the address of an engine object (texture, data buffer), or 0;
//   link (isInputValid): the address of the shader node feeding it, 0 when unconnected;
//   value (neither): a 32-bit value in the low half, integers sign-extended, floats as their
//   bit pattern zero-extended.
// A node owns nothing its inputs point at and takes no reference on it.
class ShaderNodeBase : public MaterialNode
{
public:
    static constexpr int MAX_INPUTS = 6;
    // Bytes of the stream record: the type and the six input words.
    static constexpr u64 RECORD_SIZE = 52;

    ShaderNodeBase(ShaderNodeType type, const char* typeName);
    ~ShaderNodeBase() override = default;

    // Writes the 52-byte record: the type (4 bytes), then inputs 0 to 5 (8 bytes each).
    void write(StreamBase* stream) const override;
    using SerializableNode::read;
    // Replaces resource and connected link words through the map (0 when it has no entry);
    // values and inputs at or above getNumInputs are left alone.
    void relink(const RelinkMap& map) override;

    // True when input i is a link.
    virtual bool isInputValid(int i) const;
    // Whether 'node' may be connected to input i.
    virtual bool acceptsInput(int i, const ShaderNodeBase* node) const;
    // Number of inputs the class uses (inputs 0 to count - 1).
    virtual int getNumInputs() const;
    // True when input i is a resource.
    virtual bool isResourceInput(int i) const;
    virtual const char* getTypeName() const { return m_typeName; }
    // Reads back what write wrote; the stored type is skipped (the constructor set it).
    virtual void read(StreamBase* stream);

    ShaderNodeType getShaderNodeType() const { return m_shaderNodeType; }
    // Input i as a node address (null when unconnected). No bound check: i below 6.
    ShaderNodeBase* getInput(int i) const { return reinterpret_cast<ShaderNodeBase*>(m_inputs[i]); }
    u64 getInputWord(int i) const { return m_inputs[i]; }

    // Connects 'node' to input i (null disconnects). Refuses (false, nothing changes) an index
    // outside 0 to 5, a pair acceptsInput refuses, and the node itself.
    bool setInput(int i, ShaderNodeBase* node);
    // Sets input i to 0; false for an index outside 0 to 5.
    bool clearInput(int i);

    // Value and resource setters; they write the words directly.
    void setOp(int op) { m_inputs[4] = static_cast<u64>(static_cast<s64>(op)); }
    void setLookup(int kind) { m_inputs[0] = static_cast<u64>(static_cast<s64>(kind)); }
    void setResource(const void* object) { m_inputs[0] = reinterpret_cast<u64>(object); }
    void setFloat4(const float4& v);
    // Inputs 0 to 3 read as float bit patterns (the value of a constant).
    float4 getFloat4() const;
    // Input i read as a signed 32-bit value.
    s32 getValue(int i) const { return static_cast<s32>(static_cast<u32>(m_inputs[i])); }
    // Word 4 as stored; the low 32 bits of an arithmetic node are its operation.
    u64 getOperation() const { return m_inputs[4]; }
    // Word 0 as stored; for an input lookup node the kind of value looked up.
    u64 getLookupType() const { return m_inputs[0]; }
    // True for the types whose inputs hold only values: constants, input lookups and
    // NODE_NULL (every type from NODE_CONSTANT_TEXTURE up, compared unsigned).
    bool isLeaf() const { return static_cast<u32>(m_shaderNodeType) >= static_cast<u32>(NODE_CONSTANT_TEXTURE); }

    // True for a NODE_ARITHMETIC whose operation takes one operand.
    bool isUnaryArithmetic() const;

    // A new node of this node's own class copied from it, for the 16 closure types. Any other
    // type logs "Closure type %d is not implemented\n" and gives a new diffuse closure. The
    // copy is not registered anywhere; null when memory is exhausted.
    ShaderNodeBase* cloneClosure() const;

protected:
    // A copy with the source's type, inputs, type name and id; its own reference count.
    ShaderNodeBase(const ShaderNodeBase& other) = default;

    ShaderNodeType m_shaderNodeType;
    u64 m_inputs[MAX_INPUTS];
    const char* m_typeName;
};

// First node of type 'type' found from 'root' through closure operations (and NODE_ROOT); the
// last input of an operation is looked at first. Every node is looked at once, so a cyclic
// graph ends the search too. Null when there is none.
ShaderNodeBase* findNodeOfType(ShaderNodeBase* root, ShaderNodeType type);

// Looks for a cycle in the graph below 'root' (through link inputs). Returns the first node
// found on a cycle, or null when the graph is acyclic. Iterative: any depth is fine.
const ShaderNodeBase* findCycle(const ShaderNodeBase* root);
}  // namespace gm
}  // namespace Orvell
