/*
 * Stores, serializes and searches the nodes of a material graph, whose inputs are untyped 64-bit
 * words. write saves those words raw, addresses included, so after read they still hold the
 * addresses of the writing side; relink has to translate them before getInput is followed. Which
 * words are addresses is decided by the virtual isResourceInput and isInputValid. findNodeOfType
 * and findCycle walk the links with their own stacks and remember the nodes they met, so shared
 * nodes and loops do not make them run on.
 */
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Orvell
{
namespace gm
{
// The inputs start as zero, that is unconnected. The type name is kept as a pointer and not
// copied, so its text must outlive the node.
ShaderNodeBase::ShaderNodeBase(ShaderNodeType type, const char* typeName)
    : MaterialNode(NODE_MATERIAL), m_shaderNodeType(type), m_inputs{}, m_typeName(typeName)
{
}

void ShaderNodeBase::write(StreamBase* stream) const
{
    const u32 type = static_cast<u32>(m_shaderNodeType);
    stream->write(&type, sizeof(type));
    stream->write(m_inputs, sizeof(m_inputs));
}

void ShaderNodeBase::read(StreamBase* stream)
{
    // Read only to move the stream past the 4 type bytes; without it the input words would be read
    // from the wrong position.
    u32 storedType = 0;
    stream->read(&storedType, sizeof(storedType));
    stream->read(m_inputs, sizeof(m_inputs));
}

void ShaderNodeBase::relink(const RelinkMap& map)
{
    const int count = getNumInputs();
    for (int i = 0; i < count && i < MAX_INPUTS; ++i)
    {
        // The resource test comes first because isInputValid is true for any index by default; in
        // the other order a texture or buffer would be cast to Node.
        if (isResourceInput(i))
            m_inputs[i] = reinterpret_cast<u64>(map.find(m_inputs[i]));
        else if (isInputValid(i) && m_inputs[i] != 0)
        {
            // Node links name objects of the stream, which all derive from Node; a link to an
            // object of another kind (a damaged or foreign stream) resolves to no node.
            Node* object = static_cast<Node*>(map.find(m_inputs[i]));
            m_inputs[i] = reinterpret_cast<u64>(dynamic_cast<ShaderNodeBase*>(object));
        }
    }
}

// By default inputs are links, none is a resource and three are in use. A class that keeps a
// number in one of its used inputs must override this, or relink would look the number up as an
// address.
bool ShaderNodeBase::isInputValid(int /*i*/) const { return true; }

bool ShaderNodeBase::acceptsInput(int /*i*/, const ShaderNodeBase* /*node*/) const { return true; }

int ShaderNodeBase::getNumInputs() const { return 3; }

bool ShaderNodeBase::isResourceInput(int /*i*/) const { return false; }

bool ShaderNodeBase::setInput(int i, ShaderNodeBase* node)
{
    // acceptsInput is also asked when node is null, so an override has to cope with null. Only a
    // direct link to itself is refused here; a longer loop can still be built and is what
    // findCycle looks for.
    if (i < 0 || i >= MAX_INPUTS || node == this || !acceptsInput(i, node))
        return false;
    m_inputs[i] = reinterpret_cast<u64>(node);
    return true;
}

bool ShaderNodeBase::clearInput(int i)
{
    if (i < 0 || i >= MAX_INPUTS)
        return false;
    m_inputs[i] = 0;
    return true;
}

void ShaderNodeBase::setFloat4(const float4& v)
{
    // memcpy takes the bit pattern without breaking aliasing rules. 1.0f is stored as 0x3F800000
    // with the upper half of the word zero. Words 0 to 3 are overwritten, 4 and 5 stay.
    const float lanes[4] = {v.x, v.y, v.z, v.w};
    for (int i = 0; i < 4; ++i)
    {
        u32 bits;
        std::memcpy(&bits, &lanes[i], sizeof(bits));
        m_inputs[i] = bits;
    }
}

float4 ShaderNodeBase::getFloat4() const
{
    float lanes[4];
    for (int i = 0; i < 4; ++i)
    {
        const u32 bits = static_cast<u32>(m_inputs[i]);
        std::memcpy(&lanes[i], &bits, sizeof(bits));
    }
    return float4(lanes[0], lanes[1], lanes[2], lanes[3]);
}

bool ShaderNodeBase::isUnaryArithmetic() const
{
    if (m_shaderNodeType != NODE_ARITHMETIC)
        return false;
    switch (getValue(4))
    {
    case OP_SIN: case OP_COS: case OP_TAN: case OP_BC_X: case OP_BC_Y: case OP_BC_Z: case OP_BC_W:
    case OP_LENGTH3: case OP_NORMALIZE3: case OP_ACOS: case OP_ASIN: case OP_ATAN: case OP_AVERAGE_XYZ:
    case OP_FLOOR: case OP_ABS: case OP_SHUFFLE_YZWX: case OP_SHUFFLE_ZWXY: case OP_SHUFFLE_WXYZ:
    case OP_ROUND: case OP_SUM: case OP_LUM: case OP_ANY: case OP_ALL: case OP_FRACTION: case OP_SIGN:
    case OP_NORMALIZE2: case OP_NORMALIZE4: case OP_SINH: case OP_COSH: case OP_TANH: case OP_LOG:
        return true;
    default:
        return false;
    }
}

ShaderNodeBase* ShaderNodeBase::cloneClosure() const
{
    // The static_cast relies on the type naming the node's real class. The copy is shallow: its
    // links lead to the same child nodes as the original's. A new closure class needs its own line
    // here, or it falls to the default.
    switch (m_shaderNodeType)
    {
#define OV_CLONE(Class, Type) \
    case Type:                \
        return new Class(static_cast<const Class&>(*this));
        OV_CLONE(ClosureDiffuse, NODE_CLOSURE_DIFFUSE)
        OV_CLONE(ClosureDiffuseRefraction, NODE_CLOSURE_DIFFUSE_REFRACTION)
        OV_CLONE(ClosureDiffuseOrenNayar, NODE_CLOSURE_DIFFUSE_OREN_NAYAR)
        OV_CLONE(ClosureMicrofacet, NODE_CLOSURE_MICROFACET)
        OV_CLONE(ClosureMicrofacetBeckmann, NODE_CLOSURE_MICROFACET_BECKMANN)
        OV_CLONE(ClosureMicrofacetRefraction, NODE_CLOSURE_MICROFACET_REFRACTION)
        OV_CLONE(ClosureMicrofacetAnisotropicReflection, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION)
        OV_CLONE(ClosureMicrofacetAnisotropicRefraction, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION)
        OV_CLONE(ClosureReflection, NODE_CLOSURE_REFLECTION)
        OV_CLONE(ClosureRefraction, NODE_CLOSURE_REFRACTION)
        OV_CLONE(ClosureTransparent, NODE_CLOSURE_TRANSPARENT)
        OV_CLONE(ClosurePassthrough, NODE_CLOSURE_PASSTHROUGH)
        OV_CLONE(ClosureEmissive, NODE_CLOSURE_EMISSIVE)
        OV_CLONE(ClosureWard, NODE_CLOSURE_WARD)
        OV_CLONE(ClosureVolume, NODE_CLOSURE_VOLUME)
        OV_CLONE(ClosurePhong, NODE_CLOSURE_PHONG)
#undef OV_CLONE
    default:
        Logger::getInstance()->print(LOG_ERROR, "Closure type %d is not implemented\n",
                                     static_cast<int>(m_shaderNodeType));
        return new ClosureDiffuse();
    }
}

ShaderNodeBase* findNodeOfType(ShaderNodeBase* root, ShaderNodeType type)
{
    if (root == nullptr)
        return nullptr;
    std::vector<ShaderNodeBase*> stack{root};
    std::unordered_set<const ShaderNodeBase*> seen{root};
    while (!stack.empty())
    {
        ShaderNodeBase* node = stack.back();
        stack.pop_back();
        // Relies on the enum placing closure operations below NODE_CLOSURE_OPS_END. Other nodes
        // are tested but not entered, so their value words are never followed as addresses.
        if (static_cast<u32>(node->getShaderNodeType()) < NODE_CLOSURE_OPS_END)
        {
            const int count = node->getNumInputs();
            for (int i = 0; i < count; ++i)
            {
                ShaderNodeBase* input = node->getInput(i);
                // Nodes are marked when pushed, not when popped, so one reached through two links
                // is stacked once.
                if (input != nullptr && seen.insert(input).second)
                    stack.push_back(input);
            }
        }
        if (node->getShaderNodeType() == type)
            return node;
    }
    return nullptr;
}

const ShaderNodeBase* findCycle(const ShaderNodeBase* root)
{
    if (root == nullptr)
        return nullptr;
    // Depth-first with an explicit stack: a node is "open" while it is on the current path.
    enum State : u8
    {
        OPEN = 1,
        DONE = 2
    };
    std::unordered_map<const ShaderNodeBase*, u8> state;
    struct Frame
    {
        // The frame remembers the next input to look at, so the walk resumes there after a child
        // is finished.
        const ShaderNodeBase* node;
        int next;
    };
    std::vector<Frame> path{{root, 0}};
    state[root] = OPEN;
    while (!path.empty())
    {
        Frame& frame = path.back();
        const ShaderNodeBase* node = frame.node;
        const int count = node->getNumInputs();
        if (frame.next >= count || frame.next >= ShaderNodeBase::MAX_INPUTS)
        {
            state[node] = DONE;
            path.pop_back();
            continue;
        }
        // Advance before the push below: push_back may reallocate the vector, after which 'frame'
        // no longer refers to valid memory.
        const int i = frame.next++;
        if (node->isResourceInput(i) || !node->isInputValid(i))
            continue;
        const ShaderNodeBase* input = node->getInput(i);
        if (input == nullptr)
            continue;
        // A finished node has no cycle below it and is skipped, so two paths that merely meet in
        // one node are not reported. An open node is on the current path: for A to B to C to B the
        // search returns B, not the root A.
        auto it = state.find(input);
        if (it == state.end())
        {
            state[input] = OPEN;
            path.push_back({input, 0});
        }
        else if (it->second == OPEN)
        {
            return input;
        }
    }
    return nullptr;
}
}  // namespace gm
}  // namespace Orvell
