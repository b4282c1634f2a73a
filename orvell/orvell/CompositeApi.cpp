/*
 * Checks the untyped handles of the compositor calls and passes the work on to the compositor,
 * composite nodes and LUTs behind them. A handle is cast to Node first, its node type is read
 * next, and only then is it cast to the class wanted. Bodies that can raise run inside
 * callGuarded, and the two execute entry points meet in the local execute(). The setters act on
 * one node class each and leave a composite node of another class as it was.
 */
#include <orvell/orvell/CompositeApi.h>

#include <orvell/compositor/Compositor.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace Orvell
{
namespace
{
// The composite node behind a handle, or null (code 1) when it is none.
CompositeNodeBase* compositeOf(void* node)
{
    auto* n = static_cast<Node*>(node);
    // A LUT carries the same node type as a composite node, so the type test alone would let it
    // through; the dynamic_cast turns it away.
    CompositeNodeBase* composite =
        (n != nullptr && n->getNodeType() == NODE_COMPOSITE) ? dynamic_cast<CompositeNodeBase*>(n) : nullptr;
    if (composite == nullptr)
        setLastError(OV_ERROR_NO_OBJECT);
    return composite;
}

// Unlike compositeOf, this leaves the last error alone, so the caller has to report a null result
// itself.
FrameBufferBase* frameBufferOf(void* frameBuffer)
{
    auto* n = static_cast<Node*>(frameBuffer);
    if (n == nullptr || n->getNodeType() != NODE_FRAME_BUFFER)
        return nullptr;
    return dynamic_cast<FrameBufferBase*>(n);
}

// Has no guard of its own, so callers run it inside callGuarded. When the node is refused,
// compositeOf has already set the code and nothing more is reported here.
void execute(Compositor* compositor, void* node, void* frameBuffer)
{
    CompositeNodeBase* root = compositeOf(node);
    if (root == nullptr)
        return;
    FrameBufferBase* destination = frameBufferOf(frameBuffer);
    if (destination == nullptr || compositor == nullptr)
    {
        setLastError(OV_ERROR_NO_OBJECT);
        return;
    }
    compositor->execute(root, destination);
}
}  // namespace

Compositor* CreateCompositor(Api* api)
{
    ApiImpl* impl = getImpl(api);
    if (impl == nullptr)
        return nullptr;
    return new Compositor(impl->getDevice(0));
}

CompositeNodeBase* CreateCompositeNode(const char* /*name*/, s32 kind)
{
    return callGuarded<CompositeNodeBase*>(nullptr, [&] { return createCompositeNodeOfKind(kind); });
}

Lut* CreateLutFromFile(Compositor* compositor, const char* path)
{
    // Tested first because building a filesystem path from a null pointer is undefined behaviour.
    if (path == nullptr)
        return nullptr;
    std::error_code error;
    // The error_code overload turns a failed lookup into false instead of an exception, which
    // matters because this part runs outside callGuarded.
    if (!std::filesystem::is_regular_file(path, error))
        return nullptr;
    std::ifstream stream(path);
    if (!stream.is_open())
        return nullptr;
    return CreateLutFromStream(compositor, stream);
}

Lut* CreateLutFromStream(Compositor* compositor, std::istream& stream)
{
    return callGuarded<Lut*>(nullptr, [&]() -> Lut* {
        if (compositor == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        std::unique_ptr<CubeIoFunc> reader(new CubeIoFunc());
        int2 size = make_int2(0, 0);
        // Held as an array pointer so that the table is freed with delete[] on each way out,
        // including an exception from the steps below.
        std::unique_ptr<float4[]> entries(reader->readFromMemory(stream, &size));
        if (!entries)
            return nullptr;
        Lut* lut = new Lut();
        if (!lut->setData(entries.get(), size.x))
        {
            lut->release();
            return nullptr;
        }
        compositor->addLut(lut);
        // This is the reference that stands for the compositor's hold on the LUT. The function
        // takes none for the caller.
        lut->addRef();
        return lut;
    });
}

void compositorExecute(Compositor* compositor, void* node, void* frameBuffer)
{
    callGuarded([&] { execute(compositor, node, frameBuffer); });
}

void compositeExecuteWith(Api* api, void* node, void* frameBuffer)
{
    callGuarded([&] {
        // Refuses bad handles before a compositor is built for them. execute() repeats these
        // checks, since compositorExecute reaches it without this test.
        if (compositeOf(node) == nullptr || frameBufferOf(frameBuffer) == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        ApiImpl* impl = getImpl(api);
        Compositor* compositor = new Compositor(impl != nullptr ? impl->getDevice(0) : nullptr);
        // callGuarded lies outside this body and knows nothing of the compositor, so it has to be
        // released here before the exception travels on.
        try
        {
            execute(compositor, node, frameBuffer);
        }
        catch (...)
        {
            compositor->release();
            throw;
        }
        compositor->release();
    });
}

void compositeSet1u(void* node, const char* /*name*/, s32 value)
{
    callGuarded([&] {
        // A handle that is no composite node sets code 1 through compositeOf, while a composite
        // node of another class is passed over without a code.
        if (CompositeNodeBase* n = compositeOf(node))
        {
            if (auto* normalize = dynamic_cast<CNormalize*>(n))
                normalize->setAovType(value);
        }
    });
}

void compositeSetOp(void* node, s32 op)
{
    callGuarded([&] {
        if (CompositeNodeBase* n = compositeOf(node))
        {
            if (auto* arithmetic = dynamic_cast<CNodeArithmetic*>(n))
                arithmetic->setOp(op);
        }
    });
}

void compositeSet4f(void* node, float x, float y, float z, float w)
{
    callGuarded([&] {
        if (CompositeNodeBase* n = compositeOf(node))
        {
            if (auto* constant = dynamic_cast<CNodeConstant*>(n))
                constant->setValue(float4(x, y, z, w));
        }
    });
}

void compositeSetInput(void* node, const char* name, void* input)
{
    callGuarded([&] {
        CompositeNodeBase* n = compositeOf(node);
        if (n == nullptr)
            return;
        auto* in = static_cast<Node*>(input);
        if (in == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // Frame buffers are dealt with before the name lookup, so the name is not read for them.
        if (in->getNodeType() == NODE_FRAME_BUFFER)
        {
            FrameBufferBase* frameBuffer = dynamic_cast<FrameBufferBase*>(in);
            if (auto* fbNode = dynamic_cast<CNodeFrameBuffer*>(n))
            {
                if (frameBuffer == nullptr)
                    setLastError(OV_ERROR_NO_OBJECT);
                else
                    fbNode->setFrameBuffer(frameBuffer);
            }
            return;
        }
        const CompParamNames* names = findCompParamNames(n->getCompType());
        // An unknown kind has no name table and ends as slot -1, the same as an unknown name: the
        // call returns without a code.
        const int slot = names != nullptr ? findCompositeInput(*names, name) : -1;
        if (slot < 0)
            return;
        // What the compositor will take the slot for must be what it holds.
        bool fits = true;
        // A resource input accepts just one pairing, a Lut on a CNODE_LUT node. The slot is
        // compared with getNumInputs first, so the node is asked only about inputs the compositor
        // visits; a named slot beyond them is connected without a type test.
        if (slot < n->getNumInputs() && n->isResourceInput(slot))
            fits = n->getCompType() == CNODE_LUT && dynamic_cast<Lut*>(in) != nullptr;
        else if (slot < n->getNumInputs() && n->isInputNode(slot) && !n->isConstant())
            fits = dynamic_cast<CompositeNodeBase*>(in) != nullptr;
        if (!fits)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        n->setInput(slot, in);
    });
}

const char* compositeGetInputName(void* node, s32 index)
{
    return callGuarded<const char*>(nullptr, [&]() -> const char* {
        CompositeNodeBase* n = compositeOf(node);
        if (n == nullptr)
            return nullptr;
        const CompParamNames* names = findCompParamNames(n->getCompType());
        // The bound is NUM_SLOTS and not getNumInputs, so a slot the kind does not use gives its
        // empty name instead of an error.
        if (names == nullptr || index < 0 || index >= CompositeNodeBase::NUM_SLOTS)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        return names->m_names[index];
    });
}

u32 compositeGetInputCount(void* node)
{
    return callGuarded<u32>(0, [&]() -> u32 {
        CompositeNodeBase* n = compositeOf(node);
        return n != nullptr ? static_cast<u32>(n->getNumInputs()) : 0u;
    });
}

void compositeForgetInput(void* node, const void* object)
{
    auto* n = static_cast<Node*>(node);
    // Repeats the test of compositeOf instead of calling it, because compositeOf would set the
    // last error for a node that is simply of another type.
    auto* composite = (n != nullptr && n->getNodeType() == NODE_COMPOSITE) ? dynamic_cast<CompositeNodeBase*>(n) : nullptr;
    if (composite == nullptr || object == nullptr)
        return;
    if (auto* fbNode = dynamic_cast<CNodeFrameBuffer*>(composite))
        fbNode->forgetSource(object);
    // Runs over all slots, visited or not, and does not stop at a match, so an object connected
    // twice is removed from both places.
    for (int i = 0; i < CompositeNodeBase::NUM_SLOTS; ++i)
    {
        if (composite->getInput(i) == static_cast<u64>(reinterpret_cast<uintptr_t>(object)))
            composite->clearInput(i);
    }
}
}  // namespace Orvell
