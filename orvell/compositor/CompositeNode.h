#pragma once
// Composite nodes: the expression graphs that the compositor evaluates once per pixel. Leaves
// read a frame buffer, a constant or a 3D lookup table; inner nodes combine colours. A node has
// six 64-bit input slots; by kind and input a slot holds a child node, a plain 32-bit value or a
// resource (a frame buffer's identity or a Lut). Nodes hold no reference on what their slots
// point to.

#include <orvell/material/ShaderNodeTypes.h>

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class FrameBufferBase;
class Lut;

static_assert(sizeof(CompNodeType) == 4, "CompNodeType is a 32-bit value");
static_assert(CNODE_CONSTANT == 15 && CNODE_FRAMEBUFFER == 14 && CNODE_NULL == -1, "composite kinds");

class CompositeNodeBase : public Node
{
public:
    OV_DECLARE_ALLOCATOR(CompositeNodeBase)

    static constexpr int NUM_SLOTS = 6;

    explicit CompositeNodeBase(s32 compType);
    ~CompositeNodeBase() override = default;

    // True when input i (below getNumInputs) is a child node.
    virtual bool isInputNode(int i) const;
    // Number of inputs the compositor visits.
    virtual int getNumInputs() const;
    // True when input i refers to a frame buffer or a LUT.
    virtual bool isResourceInput(int i) const;

    // False, with nothing stored, for an index outside 0..5 or the node itself.
    bool setInput(int index, const void* pointer);
    // False for an index outside 0..5; else the slot becomes 0.
    bool clearInput(int index);
    // Slot i (0 for an index outside 0..5).
    u64 getInput(int i) const { return (i >= 0 && i < NUM_SLOTS) ? m_inputs[i] : 0; }
    s32 getCompType() const { return m_compType; }
    bool isConstant() const { return m_compType > CNODE_FRAMEBUFFER; }

protected:
    void setSlotValue(int i, u64 value) { m_inputs[i] = value; }

private:
    s32 m_compType;
    u64 m_inputs[NUM_SLOTS];
};

// Inputs color0..color3 (children) and op (plain, slot 4).
class CNodeArithmetic : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeArithmetic)
    CNodeArithmetic() : CompositeNodeBase(CNODE_ARITHMETIC) {}
    bool isInputNode(int i) const override { return i != 4; }
    int getNumInputs() const override { return 5; }
    // The operation code, widened with its sign.
    void setOp(s32 op) { setSlotValue(4, static_cast<u64>(static_cast<s64>(op))); }
};

class CLerpValue : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CLerpValue)
    CLerpValue() : CompositeNodeBase(CNODE_LERP_VALUE) {}
};

class CInverse : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CInverse)
    CInverse() : CompositeNodeBase(CNODE_INVERSE) {}
};

// Inputs color (child) and aovtype (plain, slot 1).
class CNormalize : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNormalize)
    CNormalize() : CompositeNodeBase(CNODE_NORMALIZE) {}
    bool isInputNode(int i) const override { return i != 1; }
    // The engine AOV index, widened with its sign.
    void setAovType(s32 aov) { setSlotValue(1, static_cast<u64>(static_cast<s64>(aov))); }
};

class CGammaCorrection : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CGammaCorrection)
    CGammaCorrection() : CompositeNodeBase(CNODE_GAMMA_CORRECTION) {}
};

class CNodeSideBySide : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeSideBySide)
    CNodeSideBySide() : CompositeNodeBase(CNODE_SIDE_BY_SIDE) {}
};

class CNodeColorSpace : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeColorSpace)
    CNodeColorSpace() : CompositeNodeBase(CNODE_COLOR_SPACE) {}
};

class CNodeVignette : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeVignette)
    CNodeVignette() : CompositeNodeBase(CNODE_VIGNETTE) {}
};

class CNodeToneMapAces : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeToneMapAces)
    CNodeToneMapAces() : CompositeNodeBase(CNODE_TONEMAP_ACES) {}
};

class CNodeToneMapReinhard : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeToneMapReinhard)
    CNodeToneMapReinhard() : CompositeNodeBase(CNODE_TONEMAP_REINHARD) {}
};

// Inputs color, exposure, sensitivity, fstop, gamma: all children.
class CNodeToneMapLinear : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeToneMapLinear)
    CNodeToneMapLinear() : CompositeNodeBase(CNODE_TONEMAP_LINEAR) {}
    int getNumInputs() const override { return 5; }
};

// Inputs lut (resource, slot 0) and color (child).
class CNodeLut : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeLut)
    CNodeLut() : CompositeNodeBase(CNODE_LUT) {}
    bool isInputNode(int i) const override { return !isResourceInput(i); }
    int getNumInputs() const override { return 2; }
    bool isResourceInput(int i) const override { return i == 0; }
    const Lut* getLut() const { return reinterpret_cast<const Lut*>(static_cast<uintptr_t>(getInput(0))); }
};

// Inputs node (resource, slot 0: the frame buffer's identity) and uv (child).
class CNodeFrameBuffer : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeFrameBuffer)
    CNodeFrameBuffer() : CompositeNodeBase(CNODE_FRAMEBUFFER) {}
    bool isInputNode(int i) const override { return !isResourceInput(i); }
    int getNumInputs() const override { return 2; }
    bool isResourceInput(int i) const override { return i == 0; }
    // Slot 0 takes the frame buffer's identity: the device pixel buffer of a device float4 frame
    // buffer, else the frame buffer itself. The node also remembers the frame buffer, so that
    // the compositor can tell what the identity stands for. Null clears both.
    void setFrameBuffer(FrameBufferBase* frameBuffer);
    const void* getFrameBuffer() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(getInput(0))); }
    // The frame buffer slot 0 stands for; null when the slot was set to anything else.
    FrameBufferBase* getSource() const;
    // Unconnects the frame buffer when it is `frameBuffer` (which may be about to go).
    void forgetSource(const void* frameBuffer);

    // The identity that stands for the frame buffer in slot 0 and in the compositor's list.
    static const void* identityOf(FrameBufferBase* frameBuffer);

private:
    FrameBufferBase* m_source = nullptr;
    u64 m_sourceIdentity = 0;
};

// Slots 0..3 hold the bit patterns of x, y, z, w (zero-extended); no child inputs.
class CNodeConstant : public CompositeNodeBase
{
public:
    OV_DECLARE_ALLOCATOR(CNodeConstant)
    CNodeConstant() : CompositeNodeBase(CNODE_CONSTANT) {}
    bool isInputNode(int) const override { return false; }
    void setValue(const float4& value);
};

// One row of the composite-kind table: the six input names in slot order ("" where unused) and
// the factory (null: the kind makes no node).
struct CompParamNames
{
    const char* m_names[CompositeNodeBase::NUM_SLOTS];
    CompositeNodeBase* (*m_create)();
};

// The row of a kind, or null.
const CompParamNames* findCompParamNames(s32 kind);
// A new node of the kind (reference count 0, owned by the caller), or null for a kind without a
// factory. Kinds 5 and 6 make arithmetic nodes.
CompositeNodeBase* createCompositeNodeOfKind(s32 kind);
// The slot whose name equals `name` exactly in the row, or -1.
int findCompositeInput(const CompParamNames& names, const char* name);
}  // namespace Orvell
