/*
 * Packs child pointers, plain values and resource identities into the same 64-bit slots, and maps
 * kind numbers to input names and factories. A slot carries no tag of its own, so the virtual
 * queries of the node's class decide how it is read. A kind selects a table row, a name selects a
 * slot in that row, and that slot number is the index setInput takes.
 */
#include <orvell/compositor/CompositeNode.h>

#include <orvell/framebuffer/FrameBuffer.h>

#include <cstring>

namespace Orvell
{
CompositeNodeBase::CompositeNodeBase(s32 compType) : Node(NODE_COMPOSITE), m_compType(compType)
{
    for (u64& slot : m_inputs)
        slot = 0;
}

bool CompositeNodeBase::isInputNode(int) const { return true; }

// This default also serves kinds with fewer named inputs, such as inversion with one: their spare
// slots stay 0, which the compositor takes as no input.
int CompositeNodeBase::getNumInputs() const { return 3; }

bool CompositeNodeBase::isResourceInput(int) const { return false; }

bool CompositeNodeBase::setInput(int index, const void* pointer)
{
    // Only a direct self-reference is caught here; longer cycles are found when the graph is
    // compiled. A null pointer is accepted and stores 0, as clearInput does.
    if (index < 0 || index >= NUM_SLOTS || pointer == this)
        return false;
    m_inputs[index] = static_cast<u64>(reinterpret_cast<uintptr_t>(pointer));
    return true;
}

bool CompositeNodeBase::clearInput(int index)
{
    if (index < 0 || index >= NUM_SLOTS)
        return false;
    m_inputs[index] = 0;
    return true;
}

void CNodeConstant::setValue(const float4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    for (int i = 0; i < 4; ++i)
    {
        u32 bits;
        // Copies the bits instead of converting the number: 1.0f is stored as 0x3F800000.
        std::memcpy(&bits, &v[i], 4);
        setSlotValue(i, static_cast<u64>(bits));
    }
}

void CNodeFrameBuffer::setFrameBuffer(FrameBufferBase* frameBuffer)
{
    m_source = frameBuffer;
    // Kept apart from slot 0, because setInput and clearInput can change the slot without touching
    // these members; getSource compares the two.
    m_sourceIdentity = static_cast<u64>(reinterpret_cast<uintptr_t>(identityOf(frameBuffer)));
    setSlotValue(0, m_sourceIdentity);
}

FrameBufferBase* CNodeFrameBuffer::getSource() const
{
    if (m_source == nullptr || getInput(0) != m_sourceIdentity)
        return nullptr;
    return m_source;
}

void CNodeFrameBuffer::forgetSource(const void* frameBuffer)
{
    if (frameBuffer == nullptr || frameBuffer != m_source)
        return;
    // A value put into the slot since setFrameBuffer stays; only the identity recorded there is
    // cleared.
    if (getInput(0) == m_sourceIdentity)
        setSlotValue(0, 0);
    m_source = nullptr;
    m_sourceIdentity = 0;
}

const void* CNodeFrameBuffer::identityOf(FrameBufferBase* frameBuffer)
{
    if (auto* f4 = dynamic_cast<FrameBufferGpuF4*>(frameBuffer))
        return f4->getBuffer();
    return frameBuffer;
}

namespace
{
template <typename T>
CompositeNodeBase* make()
{
    return new T();
}

// Kinds 0 to 15 in order.
const CompParamNames kKindTable[] = {
    {{"color0", "color1", "color2", "color3", "op", ""}, &make<CNodeArithmetic>},
    {{"weight", "color0", "color1", "", "", ""}, &make<CLerpValue>},
    {{"color", "", "", "", "", ""}, &make<CInverse>},
    {{"color", "aovtype", "", "", "", ""}, &make<CNormalize>},
    {{"color", "gamma", "", "", "", ""}, &make<CGammaCorrection>},
    // Exposure and contrast are made as arithmetic nodes.
    {{"color0", "color1", "color2", "color3", "op", ""}, &make<CNodeArithmetic>},
    {{"color0", "color1", "color2", "color3", "op", ""}, &make<CNodeArithmetic>},
    {{"color0", "color1", "", "", "", ""}, &make<CNodeSideBySide>},
    {{"color", "colorspace", "white", "", "", ""}, &make<CNodeColorSpace>},
    {{"color", "fov", "pow", "", "", ""}, &make<CNodeVignette>},
    {{"color", "", "", "", "", ""}, &make<CNodeToneMapAces>},
    {{"color", "burn", "", "", "", ""}, &make<CNodeToneMapReinhard>},
    {{"color", "exposure", "sensitivity", "fstop", "gamma", ""}, &make<CNodeToneMapLinear>},
    {{"lut", "color", "", "", "", ""}, &make<CNodeLut>},
    {{"node", "uv", "", "", "", ""}, &make<CNodeFrameBuffer>},
    {{"", "", "", "", "", ""}, &make<CNodeConstant>},
};
constexpr s32 kKindCount = static_cast<s32>(sizeof(kKindTable) / sizeof(kKindTable[0]));
// The row position is the kind number, so rows must follow the enum's order without gaps.
static_assert(kKindCount == CNODE_CONSTANT + 1, "one row per composite kind");
}  // namespace

const CompParamNames* findCompParamNames(s32 kind)
{
    if (kind < 0 || kind >= kKindCount)
        return nullptr;
    return &kKindTable[kind];
}

CompositeNodeBase* createCompositeNodeOfKind(s32 kind)
{
    const CompParamNames* row = findCompParamNames(kind);
    if (row == nullptr || row->m_create == nullptr)
        return nullptr;
    return row->m_create();
}

int findCompositeInput(const CompParamNames& names, const char* name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < CompositeNodeBase::NUM_SLOTS; ++i)
    {
        // Unused names are skipped, so they never match. In the row of kind 13, "color" gives slot
        // 1.
        if (names.m_names[i] != nullptr && names.m_names[i][0] != '\0' && std::strcmp(names.m_names[i], name) == 0)
            return i;
    }
    return -1;
}
}  // namespace Orvell
