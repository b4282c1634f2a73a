#include <orvell/renderer/Renderer.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <cmx/cmx/Device.h>
#include <orvellcommon/base/Log.h>

#include <scenegraph/HxException.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace Orvell
{
namespace
{
// Whether REPLACE_CL_WITH_METAL is present; looked up once per process.
bool isMetalReplacementRequested()
{
    static std::once_flag once;
    static bool present = false;
    std::call_once(once, [] { present = std::getenv("REPLACE_CL_WITH_METAL") != nullptr; });
    return present;
}

const char* accelerationName(unsigned int value)
{
    if (value == 0)
        return "automatic";
    return value == 1 ? "default" : "fatnode";
}

// Deleter of the engine handle: destroy() gives back everything the handle holds.
void destroyApi(Api* api)
{
    destroy(api);
}
}  // namespace

Renderer::Renderer() = default;

Renderer::~Renderer()
{
    if (auto graph = m_graph.lock())
    {
        for (HalvexSG::CallbackId id : m_callbacks)
            graph->UnregisterCallback(id);
    }
    m_callbacks.clear();
    m_materialDescs.clear();
    m_listedNodes.clear();
    m_sceneEnvLights.clear();
    m_api.reset();
}

void Renderer::CheckEngineError(const char* file, int line, int code, const char* engineMessage,
                                const std::string& contextText, ApiNode* node)
{
    if (code == 0)
        return;
    std::string message = contextText;
    message += " ////";
    if (engineMessage != nullptr && engineMessage[0] != '\0')
    {
        message += " ORVELLERROR: ";
        message += engineMessage;
    }
    throw HxException(file, line, ToStatus(code), message, node);
}

Orvell::Node* Renderer::FindEngineObject(const ApiNode* node)
{
    if (node == nullptr)
        return nullptr;
    try
    {
        return node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT);
    }
    catch (const HalvexSG::property_not_found_error&)
    {
        return nullptr;
    }
}

gm::ShaderNodeBase* Renderer::FindShaderNode(const ApiNode* node)
{
    if (node == nullptr)
        return nullptr;
    try
    {
        return node->GetProperty<gm::ShaderNodeBase*>(KEY_SHADER_NODE);
    }
    catch (const HalvexSG::property_not_found_error&)
    {
        return nullptr;
    }
}

std::int32_t Renderer::ToStatus(int code)
{
    switch (code)
    {
    case 2:
        return VLM_ERROR_OUT_OF_VIDEO_MEMORY;
    case 3:
        return VLM_ERROR_IO_ERROR;
    case 4:
        return VLM_ERROR_INVALID_PARAMETER;
    case 6:
        return VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT;
    case 10:
        return VLM_ERROR_MATERIAL_STACK_OVERFLOW;
    case 11:
        return VLM_ERROR_UNSUPPORTED;
    case 12:
        return -25;  // OpenGL failure
    case 13:
        return -26;  // OpenCL failure
    case 14:
        return -27;  // null pointer
    case 15:
        return -28;  // wrong node type
    case 16:
        return -24;  // OpenCL out of host memory
    case 17:
        return -29;  // render aborted
    default:
        return VLM_ERROR_INTERNAL_ERROR;
    }
}

std::int32_t Renderer::CreateContext(ApiNode* context)
{
    if (m_nodeRenderContext != nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "m_nodeRenderContext already exists",
                          m_nodeContext);
    if (context == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "null context node", nullptr);

    // Listeners: node created, node deleted, property changed, for nodes of every type.
    vlm::SharedSceneGraph graph = context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
    if (!graph)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "context without scene graph",
                          nullptr);
    m_graph = graph;
    m_callbacks.push_back(graph->RegisterCallback(SceneGraphEvent::NodeCreated,
                                                  HalvexSG::SceneGraph::NodeCallback([this](ApiNode* node) {
                                                      OnNodeCreate(node);
                                                  })));
    m_callbacks.push_back(graph->RegisterCallback(SceneGraphEvent::NodeDeleted,
                                                  HalvexSG::SceneGraph::NodeCallback([this](ApiNode* node) {
                                                      OnNodeDelete(node);
                                                  })));
    m_callbacks.push_back(graph->RegisterCallback(
        SceneGraphEvent::PropertyChanged,
        HalvexSG::SceneGraph::PropertyCallback(
            [this](ApiNode* node, const unsigned& key, void* value) { OnPropertyChanged(node, key, value); })));
    graph.reset();

    m_creationFlags = context->GetProperty<unsigned int>(HxKey::CreationFlags);
    if (isMetalReplacementRequested() && (m_creationFlags & 0xFFFFu) != 0)
        m_creationFlags |= CREATION_FLAG_METAL;

    const std::string cachePath = context->GetProperty<std::string>(HxKey::CachePath);
    const unsigned int threadLimit = context->GetProperty<unsigned int>(318);
    const unsigned int loadBalancer = context->GetProperty<unsigned int>(326);
    const unsigned int samplerType = context->GetProperty<unsigned int>(344);
    void* identifier0 = context->GetProperty<vlm::OpaqueRef>(HxKey::CreationProperty601);
    void* identifier1 = context->GetProperty<vlm::OpaqueRef>(HxKey::CreationProperty602);
    const unsigned int acceleration = context->GetProperty<unsigned int>(327);
    const unsigned int debugLogging = context->GetProperty<unsigned int>(333);

    setVerbosePrintEnabled(debugLogging != 0);
    const bool fullLog = (m_creationFlags & CREATION_FLAG_FULL_LOG) != 0;
    if (!cachePath.empty())
        setOption("logDir", cachePath.c_str());
    const std::uint32_t deviceMask = ToDeviceMask(m_creationFlags);
    setOption("materialsystem", "graph");
    setOption("textureformatLDR", "float");
    setOption("textureformatHDR", "float");
    setOption("acceleration", accelerationName(acceleration));
    setOption("loadbalancer", loadBalancer == 1 ? "static" : "semistatic");
    setLogFilter(0);
    setLogFilter(2);
    if (fullLog)
        setLogFilter(0x7fffffff);

    Api* api = (m_creationFlags & CREATION_FLAG_GL_INTEROP) != 0
                   ? createWithGlInterop(deviceMask, 0, 0, identifier0, identifier1)
                   : create(deviceMask, 1980, 1080, threadLimit, identifier0, identifier1);
    const int createCode = getLastError(api);
    m_api.reset(api, &destroyApi);
    if (createCode != 0)
        return ToStatus(createCode);
    if (api == nullptr)
        return VLM_ERROR_INTERNAL_ERROR;

    m_nodeRenderContext = CreateRenderContext(api, "context");
    if (getLastError(api) != 0)
        return ToStatus(getLastError(api));

    setCurrent(api, m_nodeRenderContext);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't create Orvell object", nullptr);
    // The render context's "version" reaches every compute device of the engine.
    if (ApiImpl* impl = getImpl(api))
    {
        for (u64 i = 0; i < impl->m_devices.getSize(); ++i)
        {
            if (impl->m_devices[i] != nullptr)
                impl->m_devices[i]->setVersion(ENGINE_VERSION);
        }
    }

    setRenderDefaults(static_cast<std::int32_t>(samplerType));

    m_nodeContext = context;
    if (m_listedNodes.count(context) != 0)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER,
                          "creating already existing Context node.", nullptr);
    m_listedNodes.insert(context);
    return 0;
}

void Renderer::setRenderDefaults(std::int32_t samplerType)
{
    char sampler[16] = {};
    GetSamplerType(samplerType, nullptr, sampler);
    RenderContextSettings& settings = m_nodeRenderContext->getSettings();
    // The render context takes "random" and "cmj" and keeps its sampler for any other name.
    if (std::strcmp(sampler, "random") == 0 || std::strcmp(sampler, "cmj") == 0)
        std::strcpy(settings.m_samplerType, sampler);
    Option& options = m_nodeRenderContext->getOptions();
    options.m_pdfThreshold = 0.005f;
    options.m_stage = 65535;
    options.m_maxRecursion = 2;
    options.m_rayCastEpsilon = 0.0001f;
    options.m_aoRayLength = 5.0f;
    options.m_roughnessCap = 0.0f;
    options.m_rrDepth = 3;
    options.m_rrMinThreshold = 0.2f;
}

void Renderer::notImplemented(const char* operation) const
{
    std::string message = operation;
    message += ": not implemented";
    Logger::getInstance()->print(LOG_ERROR, "%s\n", message.c_str());
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_UNIMPLEMENTED, message, m_nodeContext);
}

void Renderer::Render()
{
    notImplemented("Render");
}

void Renderer::RenderTile(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    notImplemented("RenderTile");
}

void Renderer::ClearMemory()
{
    notImplemented("ClearMemory");
}

void Renderer::ResolveFrameBuffer(ApiNode*, ApiNode*, bool)
{
    notImplemented("ResolveFrameBuffer");
}

void Renderer::ResolveComposite(ApiNode*, ApiNode*)
{
    notImplemented("ResolveComposite");
}

void Renderer::SceneGetAABB(float*)
{
    notImplemented("SceneGetAABB");
}

void Renderer::ShapeAutoAdaptSubdivisionFactor(ApiNode*, ApiNode*, ApiNode*, std::int32_t)
{
    notImplemented("ShapeAutoAdaptSubdivisionFactor");
}

void Renderer::SetAOVindexLookup(std::int32_t key, const float& x, const float& y, const float& z, const float& w)
{
    if (!m_api || m_nodeRenderContext == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "SetAOVindexLookup fail 1",
                          m_nodeContext);
    m_nodeRenderContext->getSettings().setColor(key, float4(x, y, z, w));
}

void Renderer::AbortRender()
{
    notImplemented("AbortRender");
}

std::int32_t Renderer::MaterialNodeBake(ApiNode*, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                                        std::int32_t, std::int32_t, std::int32_t, std::int32_t, void*)
{
    return VLM_ERROR_UNIMPLEMENTED;
}

void Renderer::OnPropertyChanged(ApiNode* node, const unsigned& key, void* value)
{
    if (m_listedNodes.count(node) == 0)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "OnPropertyChanged on unlisted node",
                          m_nodeContext);
    if (node->GetType() == NodeTypes::MaterialNode)
        OnMaterialNodePropertyChanged(node, key, value);
}

HxRenderer* createRenderer()
{
    return new (std::nothrow) Renderer();
}

void deleteRenderer(HxRenderer* renderer)
{
    delete renderer;
}
}  // namespace Orvell
