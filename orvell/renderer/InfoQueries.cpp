// What only the engine can tell the library: render statistics, device texts, native OpenCL
// handles, a frame buffer's native memory, engine-side material-node values and the size of the
// material system.

#include <orvell/renderer/Renderer.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvellcommon/base/memory/Allocator.h>

#include <scenegraph/HxException.h>

#include <cstring>
#include <string>

namespace Orvell
{
namespace
{
// Keys 295 to 311 form one unbroken run of device names, sixteen GPUs and then the CPU. Driver
// keys 349 to 364 cover only the GPUs, so two range tests classify any device key.
constexpr std::uint32_t KEY_CL_CONTEXT = 0x3001;
constexpr std::uint32_t KEY_CL_DEVICE = 0x3002;
constexpr std::uint32_t KEY_CL_QUEUE = 0x3003;
constexpr std::uint32_t KEY_GPU0_NAME = 295;
constexpr std::uint32_t KEY_GPU15_NAME = 310;
constexpr std::uint32_t KEY_CPU_NAME = 311;
constexpr std::uint32_t KEY_GPU0_DRIVER = 349;
constexpr std::uint32_t KEY_GPU15_DRIVER = 364;
constexpr std::uint32_t KEY_FRAMEBUFFER_HANDLE = 0x4001;
// Vendor text of the devices whose board name is preferred to their device name.
constexpr const char* MAKER_NAME = "Quorvane";

bool isDeviceNameKey(std::uint32_t key)
{
    return key >= KEY_GPU0_NAME && key <= KEY_CPU_NAME;
}

bool isDeviceDriverKey(std::uint32_t key)
{
    return key >= KEY_GPU0_DRIVER && key <= KEY_GPU15_DRIVER;
}

// Turns a null text into an empty string, because building a std::string from a null pointer is
// undefined; callers then test only for empty.
std::string textOf(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Shared end of both context queries for a key that is neither a handle, a device name nor a
// driver key.
[[noreturn]] void invalidContextInfo(HalvexSG::Node* context)
{
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "Invalid context info requested",
                      context);
}
}  // namespace

// Converts a name or driver key to a one-bit device mask: 297 and 351 both give 1 << 2 = 4, the
// third GPU. The CPU key is tested first because it lies outside the GPU name range. A key of
// neither kind selects no device.
std::uint32_t Renderer::DeviceMaskOfKey(std::uint32_t key, std::uint32_t creationFlags)
{
    std::uint32_t mask = 0;
    if (key == KEY_CPU_NAME)
        mask = DEVICE_CPU;
    else if (key >= KEY_GPU0_NAME && key <= KEY_GPU15_NAME)
        mask = 1u << (key - KEY_GPU0_NAME);
    else if (isDeviceDriverKey(key))
        mask = 1u << (key - KEY_GPU0_DRIVER);
    // Bit 31 lies above the sixteen GPU bits, so it can join a GPU's bit without changing which
    // GPU is selected.
    if ((creationFlags & CREATION_FLAG_METAL) != 0)
        mask |= 0x80000000u;
    return mask;
}

// Leaves text untouched for a key outside the name range.
void Renderer::GetDeviceName(std::uint32_t key, std::string& text) const
{
    if (!isDeviceNameKey(key))
        return;
    const std::uint32_t mask = DeviceMaskOfKey(key, m_creationFlags);
    const std::string vendor = textOf(getDeviceInfo(mask, 0));
    // A substring search, so a vendor text with further words around the maker's name matches too.
    if (vendor.find(MAKER_NAME) != std::string::npos)
    {
        const std::string board = textOf(getDeviceInfo(mask, 2));
        // An empty or null board name falls back to the device name that other vendors' devices
        // get.
        text = !board.empty() ? board : textOf(getDeviceInfo(mask, 1));
        return;
    }
    text = textOf(getDeviceInfo(mask, 1));
}

void Renderer::GetDeviceInfo(std::uint32_t key, std::string& text) const
{
    if (!isDeviceDriverKey(key))
        return;
    text = textOf(getDeviceInfo(DeviceMaskOfKey(key, m_creationFlags), 3));
}

void Renderer::GetRenderStatistics(void* statistics)
{
    if (statistics == nullptr)
        return;
    // The caller's buffer must hold 32 bytes, four 64-bit values in this order. The first three
    // are asked of the context; the last comes from the allocator singleton.
    std::uint64_t record[4] = {};
    record[0] = getStatistic(m_api.get(), "gpumem", 0);
    record[1] = getStatistic(m_api.get(), "maxgpumem", 0);
    record[2] = getStatistic(m_api.get(), "maxgpumemallocsize", 0);
    record[3] = MemCheckAllocator::getInstance()->getUsedMem();
    std::memcpy(statistics, record, sizeof(record));
}

// Returns 0 for an unsupported object or key instead of throwing, unlike GetContextInfoSize.
std::size_t Renderer::GetObjectInfoSize(ApiNode* object, std::uint32_t key)
{
    if (object != nullptr && object->GetType() == NodeTypes::FrameBuffer && key == KEY_FRAMEBUFFER_HANDLE)
        return sizeof(std::uint64_t);
    return 0;
}

// Returns silently on any mismatch and leaves data as it was, so a caller can't tell from the call
// itself whether a handle was written.
void Renderer::GetObjectInfo(ApiNode* object, std::uint32_t key, void* data)
{
    if (object == nullptr || data == nullptr || object->GetType() != NodeTypes::FrameBuffer ||
        key != KEY_FRAMEBUFFER_HANDLE)
        return;
    Orvell::Node* frameBuffer = FindEngineObject(object);
    if (frameBuffer == nullptr)
        return;
    // The static_cast below does no run-time check, so the engine object's own type has to be
    // confirmed first.
    if (frameBuffer->getNodeType() != NODE_FRAME_BUFFER)
        return;
    // Widening the pointer to 64 bits keeps the written size at the 8 bytes GetObjectInfoSize
    // reports, whatever the platform's pointer size. What is copied is the address of the memory,
    // not its contents.
    const std::uint64_t handle =
        reinterpret_cast<std::uintptr_t>(static_cast<FrameBufferBase*>(frameBuffer)->getData());
    std::memcpy(data, &handle, sizeof(handle));
}

// Measures a text by fetching it. The key tests must stay in step with those of GetContextInfo,
// which writes as many bytes as are reported here.
std::size_t Renderer::GetContextInfoSize(std::uint32_t key)
{
    if (key == KEY_CL_CONTEXT || key == KEY_CL_DEVICE || key == KEY_CL_QUEUE)
        return sizeof(std::uint64_t);
    std::string text;
    if (isDeviceNameKey(key))
        GetDeviceName(key, text);
    else if (isDeviceDriverKey(key))
        GetDeviceInfo(key, text);
    else
        invalidContextInfo(m_nodeContext);
    // Counts the terminating zero, so an empty text still needs one byte.
    return text.size() + 1;
}

void Renderer::GetContextInfo(std::uint32_t key, void* data)
{
    if (key == KEY_CL_CONTEXT || key == KEY_CL_DEVICE || key == KEY_CL_QUEUE)
    {
        // The handle accessors leave the last-error record alone: start from a clean record so that
        // the check below sees only what reading the handle itself reported.
        clearLastError();
        std::uint64_t handle = 0;
        const char* contextText = nullptr;
        if (key == KEY_CL_CONTEXT)
        {
            handle = reinterpret_cast<std::uint64_t>(getCLContext(m_api.get(), 0));
            contextText = "OrvellContext: can't get OpenCL Context";
        }
        else if (key == KEY_CL_DEVICE)
        {
            handle = getCLDevice(m_api.get(), 0);
            contextText = "OrvellContext: can't get OpenCL device";
        }
        else
        {
            handle = reinterpret_cast<std::uint64_t>(getCLCommandQueue(m_api.get(), 0));
            contextText = "OrvellContext: can't get OpenCL CommandQueue";
        }
        // The handle is stored before the error check, so data has already been written when the
        // check reports a failure. With a null data the check still runs.
        if (data != nullptr)
            std::memcpy(data, &handle, sizeof(handle));
        OV_CHECK_ENGINE_ERROR(m_api.get(), contextText, m_nodeContext);
        return;
    }
    std::string text;
    if (isDeviceNameKey(key))
        GetDeviceName(key, text);
    else if (isDeviceDriverKey(key))
        GetDeviceInfo(key, text);
    else
        invalidContextInfo(m_nodeContext);
    if (data != nullptr)
        std::memcpy(data, text.c_str(), text.size() + 1);
}

// Reads the engine's value back and translates it to the public numbering, the reverse of what
// OnMaterialNodePropertyChanged stores. The node's type alone picks the slot; the input argument
// is ignored.
std::uint32_t Renderer::MaterialNodeGetInputUint(ApiNode* materialNode, std::uint32_t /*input*/)
{
    gm::ShaderNodeBase* shaderNode = FindShaderNode(materialNode);
    if (shaderNode == nullptr)
        return 0;
    switch (materialNode->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE))
    {
    case VLM_MATERIAL_NODE_ARITHMETIC:
        return GetPublicArithmeticOp(shaderNode->getValue(4));
    case VLM_MATERIAL_NODE_INPUT_LOOKUP:
        return GetPublicLookupValue(shaderNode->getValue(0));
    case VLM_MATERIAL_NODE_UV_PROCEDURAL:
        return GetPublicUvType(shaderNode->getValue(0));
    default:
        return 0;
    }
}

// Returns all four components, w included, as last stored through setFloat4; a node of another
// type or without a shader node gives four zeros.
VelkorLumetra::float3 Renderer::MaterialNodeGetInputFloat4(ApiNode* materialNode, std::uint32_t /*input*/)
{
    gm::ShaderNodeBase* shaderNode = FindShaderNode(materialNode);
    if (shaderNode == nullptr ||
        materialNode->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE) != VLM_MATERIAL_NODE_CONSTANT_TEXTURE)
        return VelkorLumetra::float3(0.0f, 0.0f, 0.0f, 0.0f);
    const float4 value = shaderNode->getFloat4();
    return VelkorLumetra::float3(value.x, value.y, value.z, value.w);
}

std::int32_t Renderer::MaterialSystemGetSize()
{
    ApiImpl* impl = getImpl(m_api.get());
    if (impl == nullptr)
        return 0;
    // A dynamic_cast of null yields null, so this one test covers both an absent material system
    // and one of another kind.
    auto* system = dynamic_cast<GraphMaterialSystem*>(impl->getMaterialSystem());
    return system != nullptr ? static_cast<std::int32_t>(system->getNumNodes()) : 0;
}
}  // namespace Orvell
