#pragma once
// The compositor: computes an image from a composite graph and writes it into a float4 frame
// buffer, on the compute device (one work item per pixel) or on the host (pixel by pixel). An
// execution collects the frame buffers and LUTs the graph reads, flattens the graph into the
// evaluator's record program and runs it. The compositor owns the LUTs loaded for it and keeps
// on the device the LUT table of the last device execution that used one.

#include <orvell/compositor/CompositeNode.h>

#include <orvellcommon/base/Node.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <vector>

namespace cmx
{
struct Device;
template <typename T>
class Buffer;
}  // namespace cmx

namespace Orvell
{
class FrameBufferBase;
class Lut;

// Records are shared with the kernels word for word.
static_assert(sizeof(uint4) == 16 && alignof(uint4) == 16, "composite record layout");
static_assert(sizeof(int4) == 16, "LUT header layout");

// What one execution works from: the record program, the index of the root's first record, the
// frame buffers (identities and the frame buffers they stand for) and LUTs in discovery order,
// and the evaluator stack the program needs at most.
struct CompProgram
{
    std::vector<uint4> m_records;
    int m_rootIdx = -1;
    std::vector<const void*> m_fbs;
    std::vector<FrameBufferBase*> m_sources;
    std::vector<const Lut*> m_luts;
    int m_stackDepth = 0;
};

class CompositorImpl
{
public:
    OV_DECLARE_ALLOCATOR(CompositorImpl)

    // Evaluator stack entries, host table entries, nesting depth and program size the compositor
    // accepts.
    static constexpr int MAX_STACK = 32;
    static constexpr int MAX_FRAME_BUFFERS = 128;
    static constexpr int MAX_NESTING = 1024;
    static constexpr u64 MAX_RECORDS = 1u << 20;

    explicit CompositorImpl(cmx::Device* device);
    ~CompositorImpl();
    CompositorImpl(const CompositorImpl&) = delete;
    CompositorImpl& operator=(const CompositorImpl&) = delete;

    // Computes the graph of root into destination. Refused (the destination keeps its contents):
    // code 4 for a null root or destination, a graph with a cycle, a frame-buffer input that is
    // no frame buffer; code 5 for a graph that reads no frame buffer, a program that needs more
    // than MAX_STACK stack entries or is nested deeper than MAX_NESTING, a destination that does
    // not hold float4 pixels or shares a display texture, sources not of the destination's path,
    // more than 4 frame buffers on the device or MAX_FRAME_BUFFERS on the host, more than one
    // LUT on the device; code 14 for a device destination without a compositor device.
    void execute(const CompositeNodeBase* root, FrameBufferBase* destination);

    // The walk and flattening of execute, without running anything.
    static void compile(const CompositeNodeBase* root, CompProgram* program);

    // Brings the device LUT buffers up to date with `used`; the number of LUTs uploaded (0 when
    // nothing was done). More than one LUT is refused with code 5, everything kept as it was.
    int updateLuts(const std::vector<const Lut*>& used);

    cmx::Device* getDevice() const { return m_device; }
    const std::vector<const Lut*>& getUploadedLuts() const { return m_uploadedLuts; }
    cmx::Buffer<int4>* getLutHeaders() const { return m_lutHeaders; }
    cmx::Buffer<char>* getLutData() const { return m_lutData; }

private:
    void runHost(const CompProgram& program, FrameBufferBase* destination);
    void runDevice(const CompProgram& program, FrameBufferBase* destination);

    cmx::Device* m_device;
    cmx::Buffer<int4>* m_lutHeaders = nullptr;
    cmx::Buffer<char>* m_lutData = nullptr;
    std::vector<const Lut*> m_uploadedLuts;
};

class Compositor : public Node
{
public:
    OV_DECLARE_ALLOCATOR(Compositor)

    // On `device`, or without one (host destinations only).
    explicit Compositor(cmx::Device* device);
    // Releases the registry's reference of every LUT.
    ~Compositor() override;

    // Keeps the LUT for the compositor's lifetime; the caller adds the registry's reference.
    void addLut(const Lut* lut);
    void execute(const CompositeNodeBase* root, FrameBufferBase* destination);

    const Array<const Lut*>& getLuts() const { return m_luts; }
    CompositorImpl* getImpl() const { return m_impl; }

private:
    CompositorImpl* m_impl;
    Array<const Lut*> m_luts;
};
}  // namespace Orvell
