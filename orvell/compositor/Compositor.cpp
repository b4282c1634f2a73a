/*
 * Turns a composite graph into a flat array of four-word records and evaluates it for the pixels
 * of a destination. Compiling runs in a fixed order: the graph is checked for cycles, the frame
 * buffers and LUTs are listed, and then records are written whose words index those lists. The
 * destination's type selects the host loop or the device kernel, and the sources must be of the
 * matching type. Record and size buffers live for one device execution, while the LUT buffers stay
 * with the CompositorImpl and are replaced only when a different LUT is used.
 */
#include <orvell/compositor/Compositor.h>

#include <orvell/compositor/CompImplHost.h>
#include <orvell/framebuffer/FrameBuffer.h>

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace Orvell
{
namespace
{
// Marks an absent child or resource in a record. It has the same bits as the -1 that flattenNode
// returns for a null node.
constexpr u32 NULL_WORD = 0xFFFFFFFFu;

const CompositeNodeBase* childAt(const CompositeNodeBase* node, int i)
{
    // Valid only for inputs where isInputNode is true; other slots may hold a number or a
    // resource, which must not be followed as a node.
    return reinterpret_cast<const CompositeNodeBase*>(static_cast<uintptr_t>(node->getInput(i)));
}

// Child inputs in input order (constants have none).
template <typename Fn>
void forEachChild(const CompositeNodeBase* node, Fn&& fn)
{
    if (node->isConstant())
        return;
    for (int i = 0; i < node->getNumInputs(); ++i)
    {
        if (node->getInput(i) != 0 && node->isInputNode(i))
            fn(childAt(node, i));
    }
}

// Refuses a graph with a cycle (code 4) or nested deeper than the compositor accepts (code 5):
// a depth-first search with an explicit stack, each node expanded once.
void checkGraph(const CompositeNodeBase* root)
{
    // A node not yet seen has no entry in the map and reads as 0, the third state.
    enum State
    {
        ON_PATH = 1,
        DONE = 2
    };
    std::unordered_map<const CompositeNodeBase*, int> state;
    std::vector<std::pair<const CompositeNodeBase*, int>> path;  // node, next input to look at
    path.emplace_back(root, 0);
    state[root] = ON_PATH;
    while (!path.empty())
    {
        const CompositeNodeBase* node = path.back().first;
        // A reference into the vector's last element: emplace_back may move the elements, so it
        // must not be used after the push at the end of the loop.
        int& next = path.back().second;
        const CompositeNodeBase* child = nullptr;
        if (!node->isConstant())
        {
            while (next < node->getNumInputs() && child == nullptr)
            {
                // Advanced before descending, so that the search goes on with the following input
                // once the child is finished.
                const int i = next++;
                if (node->getInput(i) != 0 && node->isInputNode(i))
                    child = childAt(node, i);
            }
        }
        if (child == nullptr)
        {
            state[node] = DONE;
            path.pop_back();
            continue;
        }
        const int s = state[child];
        // Meeting a node that is still on the path closes a cycle. Meeting a finished one only
        // means that two parents share it, which is allowed.
        OV_ASSERT(s != ON_PATH, "composite graph has a cycle", 4);
        if (s == DONE)
            continue;
        // The path includes the root, so a chain of 1024 nodes passes and one of 1025 is refused.
        // This also bounds the recursion of flattenNode.
        OV_ASSERT(path.size() < static_cast<size_t>(CompositorImpl::MAX_NESTING), "composite graph nested too deep", 5);
        state[child] = ON_PATH;
        path.emplace_back(child, 0);
    }
}

// Fills the frame-buffer and LUT lists in discovery order: a node's last input is walked first.
void walk(const CompositeNodeBase* root, CompProgram* program)
{
    // Inputs are pushed in order and popped from the back, which gives the last-input-first order.
    // That order decides each frame buffer's index in the records and its place among the kernel
    // arguments.
    std::vector<const CompositeNodeBase*> stack;
    stack.push_back(root);
    u64 visits = 0;
    while (!stack.empty())
    {
        const CompositeNodeBase* node = stack.back();
        stack.pop_back();
        // A shared node is visited once per path to it. If each node of a chain feeds the next one
        // to two inputs, 20 nodes cost 2^20 - 1 = 1,048,575 visits and pass, while 21 are refused.
        OV_ASSERT(++visits <= CompositorImpl::MAX_RECORDS, "composite graph too large", 5);
        if (node->isConstant())
            continue;
        for (int i = 0; i < node->getNumInputs(); ++i)
        {
            if (node->getInput(i) == 0)
                continue;
            if (node->getCompType() == CNODE_FRAMEBUFFER && node->isResourceInput(i))
            {
                const auto* fbNode = static_cast<const CNodeFrameBuffer*>(node);
                FrameBufferBase* source = fbNode->getSource();
                // getSource gives null when slot 0 was filled by setInput with some other pointer,
                // so an unknown address is never taken for a frame buffer.
                OV_ASSERT(source != 0, "composite frame-buffer input is not a frame buffer", 4);
                const void* identity = fbNode->getFrameBuffer();
                if (std::find(program->m_fbs.begin(), program->m_fbs.end(), identity) == program->m_fbs.end())
                {
                    // The two lists grow together: entry j of m_sources is the frame buffer behind
                    // identity j. Nodes that read the same one share an index.
                    program->m_fbs.push_back(identity);
                    program->m_sources.push_back(source);
                }
            }
            else if (node->getCompType() == CNODE_LUT && node->isResourceInput(i))
            {
                const Lut* lut = static_cast<const CNodeLut*>(node)->getLut();
                if (std::find(program->m_luts.begin(), program->m_luts.end(), lut) == program->m_luts.end())
                    program->m_luts.push_back(lut);
            }
            else if (node->isInputNode(i))
                stack.push_back(childAt(node, i));
        }
    }
}

// Appends the node's subtree to the program; the node's record index (-1 for null). `need` is
// the number of stack entries the subtree's evaluation uses at most.
int flattenNode(const CompositeNodeBase* node, CompProgram* program, int* need)
{
    *need = 0;
    if (node == nullptr)
        return -1;
    // Every word starts as absent, so those that no input fills, idx1.x among them, keep a defined
    // value.
    uint4 idx = {NULL_WORD, NULL_WORD, NULL_WORD, NULL_WORD};
    uint4 idx1 = {NULL_WORD, NULL_WORD, NULL_WORD, NULL_WORD};
    idx.x = static_cast<u32>(node->getCompType());
    int maxNeed = 1;
    if (node->isConstant())
    {
        // The kind and x, y, z fill the four words of a constant's single record, leaving no full
        // word for w.
        u32* words[3] = {&idx.y, &idx.z, &idx.w};
        for (int k = 0; k < node->getNumInputs() && k < 3; ++k)
            *words[k] = static_cast<u32>(node->getInput(k));
        if (node->getCompType() == CNODE_CONSTANT)
        {
            const u32 bits = static_cast<u32>(node->getInput(3));
            float w;
            std::memcpy(&w, &bits, 4);
            // w goes into the upper 16 bits of the kind word as a half and is rounded to that
            // precision. For kind 15 and w = 1.0 the word becomes 0x3C00000F.
            idx.x = (idx.x & 0xFFFFu) | (static_cast<u32>(floatToHalf(w).bits()) << 16);
        }
    }
    else
    {
        // Counts the child results already waiting on the stack while the next child is evaluated.
        // Three constant children need max(0+1, 1+1, 2+1) = 3 entries; if the third child is
        // itself such a node, the need is 2+3 = 5.
        int pushed = 0;
        for (int k = 0; k < node->getNumInputs(); ++k)
        {
            // Inputs 0 to 2 go to y, z, w of the first record and inputs 3 to 5 to y, z, w of the
            // second. The operation of an arithmetic node, input 4, is therefore found in idx1.z.
            u32* word = k == 0 ? &idx.y : k == 1 ? &idx.z : k == 2 ? &idx.w : k == 3 ? &idx1.y : k == 4 ? &idx1.z : &idx1.w;
            const u64 slot = node->getInput(k);
            if (node->isInputNode(k))
            {
                // A missing child adds nothing to the stack need and is not counted in pushed.
                if (slot == 0)
                {
                    *word = NULL_WORD;
                    continue;
                }
                int childNeed = 0;
                *word = static_cast<u32>(flattenNode(childAt(node, k), program, &childNeed));
                // The child's records are already in the program here, so children have lower
                // indices than their parent. A shared child is written again for each parent.
                maxNeed = std::max(maxNeed, pushed + childNeed);
                ++pushed;
            }
            else if (!node->isResourceInput(k))
                *word = static_cast<u32>(slot);
            else if (slot == 0)
                *word = NULL_WORD;
            else if (node->getCompType() == CNODE_FRAMEBUFFER)
            {
                const void* identity = static_cast<const CNodeFrameBuffer*>(node)->getFrameBuffer();
                auto it = std::find(program->m_fbs.begin(), program->m_fbs.end(), identity);
                if (it == program->m_fbs.end())
                {
                    // A miss is logged and marked absent, and compilation goes on; it does not
                    // refuse the graph.
                    Logger::getInstance()->printText(LOG_ERROR, "Texture not found\n");
                    *word = NULL_WORD;
                }
                else
                    *word = static_cast<u32>(it - program->m_fbs.begin());
            }
            else if (node->getCompType() == CNODE_LUT)
            {
                const Lut* lut = static_cast<const CNodeLut*>(node)->getLut();
                auto it = std::find(program->m_luts.begin(), program->m_luts.end(), lut);
                if (it == program->m_luts.end())
                {
                    Logger::getInstance()->printText(LOG_ERROR, "Lut not found\n");
                    *word = NULL_WORD;
                }
                else
                    *word = static_cast<u32>(it - program->m_luts.begin());
            }
        }
    }
    // Asks for room for two records even when the node writes one, so the pushes below cannot pass
    // the limit.
    OV_ASSERT(program->m_records.size() + 2 <= CompositorImpl::MAX_RECORDS, "composite graph too large", 5);
    // Taken before the push, so it names the node's first record; a second record is at index + 1.
    const int index = static_cast<int>(program->m_records.size());
    program->m_records.push_back(idx);
    if (node->getNumInputs() > 3 && !node->isConstant())
        program->m_records.push_back(idx1);
    *need = maxNeed;
    return index;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

CompositorImpl::CompositorImpl(cmx::Device* device) : m_device(device)
{
    if (m_device != nullptr)
    {
        // One-element buffers give runDevice something to bind to the LUT arguments when a graph
        // uses no LUT.
        m_lutHeaders = new cmx::Buffer<int4>(m_device, 1);
        m_lutData = new cmx::Buffer<char>(m_device, 1);
    }
}

CompositorImpl::~CompositorImpl()
{
    delete m_lutHeaders;
    delete m_lutData;
}

void CompositorImpl::compile(const CompositeNodeBase* root, CompProgram* program)
{
    OV_ASSERT(root != 0, "no composite node", 4);
    *program = CompProgram();
    // Must come first: flattenNode would recurse without end on a cycle. walk must precede
    // flattenNode, which looks up its indices in the lists walk fills.
    checkGraph(root);
    walk(root, program);
    int need = 0;
    program->m_rootIdx = flattenNode(root, program, &need);
    program->m_stackDepth = need;
}

void CompositorImpl::execute(const CompositeNodeBase* root, FrameBufferBase* destination)
{
    OV_ASSERT(root != 0, "no composite node", 4);
    OV_ASSERT(destination != 0, "no destination frame buffer", 4);
    CompProgram program;
    compile(root, &program);
    // This and the stack check follow compilation because both values are known only then, and
    // still precede any write to the destination.
    OV_ASSERT(!program.m_fbs.empty(), "composite graph reads no frame buffer", 5);
    OV_ASSERT(program.m_stackDepth <= MAX_STACK, "composite graph needs more than 32 stack entries", 5);

    if (auto* gpu = dynamic_cast<FrameBufferGpuF4*>(destination))
    {
        OV_ASSERT(!gpu->isInteropBuffer(), "composite into a shared display texture", 5);
        runDevice(program, destination);
    }
    else if (dynamic_cast<FrameBufferHostF4*>(destination) != nullptr)
        runHost(program, destination);
    else
        OV_ASSERT(false, "composite destination must hold float4 pixels", 5);
}

void CompositorImpl::runHost(const CompProgram& program, FrameBufferBase* destination)
{
    const size_t n = program.m_fbs.size();
    // Checked before the loop because the two arrays below have a fixed size.
    OV_ASSERT(n <= static_cast<size_t>(MAX_FRAME_BUFFERS), "more than 128 frame buffers in a composite", 5);
    const float4* fbcpu[MAX_FRAME_BUFFERS];
    int2 sizes[MAX_FRAME_BUFFERS];
    for (size_t j = 0; j < n; ++j)
    {
        // Entry j must stay at position j, since the records refer to frame buffers by that index.
        auto* host = dynamic_cast<FrameBufferHostF4*>(program.m_sources[j]);
        OV_ASSERT(host != 0, "composite source is not a host float4 frame buffer", 5);
        fbcpu[j] = host->getPixels();
        sizes[j] = host->getSize();
    }
    std::vector<cl::CompLut> luts;
    for (const Lut* lut : program.m_luts)
        luts.push_back(cl::CompLut{reinterpret_cast<const half*>(lut->getData().begin()), lut->getResolution()});

    const int2 size = destination->getSize();
    // Rows follow one another without padding: at width 640, pixel (3, 2) is element 2 * 640 + 3 =
    // 1283. An empty destination gives an empty vector and no evaluations.
    std::vector<float4> out(static_cast<size_t>(size.x) * static_cast<size_t>(size.y));
    cl::CompInputs in;
    in.m_res = size;
    for (int y = 0; y < size.y; ++y)
    {
        for (int x = 0; x < size.x; ++x)
        {
            in.m_uv = make_int2(x, y);
            out[static_cast<size_t>(y) * size.x + x] =
                cl::compEval(static_cast<u32>(program.m_rootIdx), in, program.m_records.data(), fbcpu, sizes,
                             static_cast<int>(n), luts.data(), static_cast<int>(luts.size()));
        }
    }
    // Written once complete, so that a failed evaluation leaves the destination as it was and a
    // source that is also the destination is read unchanged.
    destination->writeRect(0, size.x, 0, size.y, out.data());
}

int CompositorImpl::updateLuts(const std::vector<const Lut*>& used)
{
    // Lists are compared by LUT address, so repeated executions with the same LUT upload once. A
    // graph without LUTs leaves the present table in place for a later one.
    if (used.empty() || used == m_uploadedLuts)
        return 0;
    const size_t n = used.size();
    OV_ASSERT(n==1, "lut more than 1 isn't implemented", 5);
    OV_ASSERT(m_device != 0, "compositor without a compute device", 14);
    std::vector<int4> headers(n);
    u64 offset = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const u64 res = static_cast<u64>(used[i]->getResolution());
        // A header holds the byte offset of the table and its resolution. An entry takes 8 bytes,
        // four halves, so a LUT of resolution 32 occupies 32 * 32 * 32 * 8 = 262,144 bytes.
        headers[i] = make_int4(static_cast<s32>(offset), static_cast<s32>(res), 0, 0);
        offset += res * res * res * 8;
    }
    auto* newHeaders = new cmx::Buffer<int4>(m_device, n);
    // At least one byte is requested, so a LUT of resolution 0 does not ask for an empty buffer.
    auto* newData = new cmx::Buffer<char>(m_device, std::max<u64>(offset, 1));
    // The new buffers are filled while the members still hold the old ones. If a write or wait
    // throws, the new pair is freed and the old table stays in use with its matching list.
    try
    {
        newHeaders->write(headers.data(), n);
        cmx::finishDevice(m_device);
        for (size_t i = 0; i < n; ++i)
        {
            const u64 bytes = used[i]->getData().getSize() * sizeof(half4);
            if (bytes != 0)
                newData->write(reinterpret_cast<const char*>(used[i]->getData().begin()), bytes,
                               static_cast<u64>(headers[i].x));
        }
        cmx::finishDevice(m_device);
    }
    catch (...)
    {
        delete newHeaders;
        delete newData;
        throw;
    }
    delete m_lutHeaders;
    delete m_lutData;
    m_lutHeaders = newHeaders;
    m_lutData = newData;
    // Recorded only after the upload succeeded; set earlier, a failed upload would be mistaken for
    // a finished one on the next call.
    m_uploadedLuts = used;
    return static_cast<int>(n);
}

void CompositorImpl::runDevice(const CompProgram& program, FrameBufferBase* destination)
{
    OV_ASSERT(m_device != 0, "compositor without a compute device", 14);
    // execute has already established this type with a dynamic_cast.
    auto* dst = static_cast<FrameBufferGpuF4*>(destination);
    OV_ASSERT(dst->getDevice() == m_device, "composite destination on another device", 4);
    // Has to run before the argument table is filled, as it may delete and replace the LUT buffers
    // bound there.
    updateLuts(program.m_luts);

    const std::string option =
        std::string("-D AOV_DEPTH=7 -D AOV_SHADOW_CATCHER=11") + " " + baseCompileOptions;
    const size_t n = program.m_fbs.size();
    OV_ASSERT(n <= 4, "more than 4 frame buffers in a composite on the device", 5);
    char kernelName[128];
    // There is a kernel per number of frame buffers: two sources select Comp2ExecKernel. execute
    // has already refused zero.
    std::snprintf(kernelName, sizeof(kernelName), "Comp%dExecKernel", static_cast<int>(n));

    std::vector<int2> sizes(n);
    // Four fixed buffers, up to four sources and the size table make nine. With two sources, these
    // take places 4 and 5, the sizes take 6, and seven buffers are passed.
    cmx::BufferInfo bi[9];
    for (size_t j = 0; j < n; ++j)
    {
        auto* src = dynamic_cast<FrameBufferGpuF4*>(program.m_sources[j]);
        OV_ASSERT(src != 0 && !src->isInteropBuffer() && src->getDevice() == m_device,
                  "composite source is not a device float4 frame buffer of the compositor's device", 5);
        bi[4 + j] = cmx::BufferInfo(src->getBuffer());
        sizes[j] = src->getSize();
    }
    const int2 size = dst->getSize();
    // An empty destination ends here, after the sources have been checked, so no launch is made
    // with zero work items.
    if (size.x <= 0 || size.y <= 0)
        return;

    cmx::Buffer<uint4> clCompiled(m_device, program.m_records.size());
    clCompiled.write(program.m_records.data(), program.m_records.size());
    cmx::Buffer<int2> clSizes(m_device, n);
    clSizes.write(sizes.data(), n);
    bi[0] = cmx::BufferInfo(&clCompiled);
    bi[1] = cmx::BufferInfo(dst->getBuffer());
    bi[2] = cmx::BufferInfo(m_lutHeaders);
    bi[3] = cmx::BufferInfo(m_lutData);
    bi[4 + n] = cmx::BufferInfo(&clSizes);

    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/CompKernels", path);
    cmx::Kernel* kernel = m_device->getKernel(path, kernelName, option.c_str(), clprograms::CompKernels,
                                              clprograms::CompKernelsCount, nullptr, 0, true);
    cmx::Launcher launcher(m_device, kernel);
    launcher.setBuffers(bi, static_cast<int>(n) + 5);
    // Constants follow the buffers in the argument list: the root index first, then the
    // destination size.
    launcher.setConst(static_cast<s32>(program.m_rootIdx));
    launcher.setConst(size);
    launcher.launch1D(size.x * size.y, 64);
    // The record and size buffers are locals, so the launched work has to be finished before they
    // are destroyed on return.
    cmx::finishDevice(m_device);
}

// ---------------------------------------------------------------------------------------------

Compositor::Compositor(cmx::Device* device) : Node(NODE_COMPOSITE), m_impl(new CompositorImpl(device)) {}

Compositor::~Compositor()
{
    // Gives back one reference per entry. A LUT added twice is released twice, so each addLut
    // needs a reference of its own.
    for (u64 i = 0; i < m_luts.getSize(); ++i)
        const_cast<Lut*>(m_luts[i])->release();
    delete m_impl;
}

void Compositor::addLut(const Lut* lut)
{
    if (lut != nullptr)
        m_luts.pushBack(lut);
}

void Compositor::execute(const CompositeNodeBase* root, FrameBufferBase* destination)
{
    // The LUT list is not passed on: the graph's own nodes supply the LUTs to read, and m_luts
    // only keeps its entries alive.
    m_impl->execute(root, destination);
}
}  // namespace Orvell
