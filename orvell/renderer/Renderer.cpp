/*
 * Keeps an engine in step with a scene graph and renders from it. CreateContext registers
 * callbacks on the graph and then builds the engine; from then on a property change arrives at
 * OnPropertyChanged, which hands it by node type to a method that sends it to the node's engine
 * object, found through FindEngineObject. RenderTile brings the scene, environment light and
 * rendering origin up to date before it compiles and renders, and ResolveFrameBuffer wires the
 * post-effect chain. Engine failures are read back as codes and mostly leave as HxException with a
 * status from ToStatus.
 */
#include <orvell/renderer/Renderer.h>

#include <cmath>

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/compositor/Compositor.h>
#include <orvell/orvell/CompositeApi.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <cmx/cmx/Device.h>
#include <orvellcommon/base/Log.h>

#include <scenegraph/HxException.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvell
{
namespace
{
// Whether REPLACE_CL_WITH_METAL is present; looked up once per process.
bool isMetalReplacementRequested()
{
    static std::once_flag once;
    static bool present = false;
    // Only presence counts, so a variable set to an empty value is a request too. A later change
    // of the environment is not noticed.
    std::call_once(once, [] { present = std::getenv("REPLACE_CL_WITH_METAL") != nullptr; });
    return present;
}

const char* accelerationName(unsigned int value)
{
    // 0 is "automatic" and 1 is "default"; every other value selects "fatnode".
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

// The exception records the line of this throw, so callers are told apart by status and text
// alone.
[[noreturn]] void refuse(int status, const char* text, HalvexSG::Node* context)
{
    throw HxException(RENDERER_SOURCE, __LINE__, status, text, context);
}

Renderer::Renderer() = default;

// The order matters: callbacks go first because they capture this, then the engine objects that
// still need m_api and the node lists, then the lists, and the engine handle last.
Renderer::~Renderer()
{
    // The graph may already be gone, since the renderer only holds it weakly. Then there are no
    // callbacks to unregister and no nodes to visit.
    if (auto graph = m_graph.lock())
    {
        for (HalvexSG::CallbackId id : m_callbacks)
            graph->UnregisterCallback(id);
        // Walks m_listedNodes and deletes through m_api, so it has to run before both are cleared
        // below.
        releaseRemainingPostEffects(*graph);
        releaseRemainingComposites(*graph);
    }
    if (m_compositor != nullptr)
    {
        // The compositor was made from the engine, so its reference is given back while the engine
        // handle is still held.
        releaseObject(m_compositor);
        m_compositor = nullptr;
    }
    m_callbacks.clear();
    m_materialDescs.clear();
    m_shapesWearing.clear();
    m_shadersWornBy.clear();
    m_listedNodes.clear();
    m_listedScenes.clear();
    m_listedPostEffects.clear();
    m_listedComposites.clear();
    m_listedResourceNodes.clear();
    m_sceneEnvLights.clear();
    m_api.reset();
}

// Does nothing for code 0; otherwise it throws with the caller's file and line. Code 4 with the
// engine message "bad size" and the context text "Camera" gives "Camera //// ORVELLERROR: bad
// size" and VLM_ERROR_INVALID_PARAMETER. Without an engine message the text ends after the
// slashes.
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

// Gives null for a null node, for a node without the key, and for a node whose key holds null, as
// a post effect's does when the engine could not make it. Callers therefore need only one test.
// Checking HasProperty first keeps the ordinary miss from costing an exception.
Orvell::Node* Renderer::FindEngineObject(const ApiNode* node)
{
    if (node == nullptr || !node->HasProperty(KEY_ENGINE_OBJECT))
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

// The same lookup as FindEngineObject under a different key: a material node's shader is kept
// apart from its engine object, and null again stands for every kind of miss.
gm::ShaderNodeBase* Renderer::FindShaderNode(const ApiNode* node)
{
    if (node == nullptr || !node->HasProperty(KEY_SHADER_NODE))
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

// Several engine codes share one status, so the mapping can't be reversed. Code 0 has no case and
// would come out as an internal error, so callers test for success before they convert.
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
    case 12:  // OpenGL failure
        return VLM_ERROR_INVALID_GL_TEXTURE;
    case 13:  // OpenCL failure: the compute device could not do the work (the plug-in module reports
              // it as memory exhausted, as it did the engine's own code)
        return VLM_ERROR_OUT_OF_VIDEO_MEMORY;
    case 14:  // null pointer: an object lacks what the call needs
    case 15:  // wrong node type
        return VLM_ERROR_INVALID_PARAMETER;
    case 16:  // OpenCL out of host memory
        return VLM_ERROR_OUT_OF_SYSTEM_MEMORY;
    case 17:
        return VLM_ERROR_RENDER_ABORTED;
    default:
        return VLM_ERROR_INTERNAL_ERROR;
    }
}

// Failures leave in two ways: bad arguments, a refused log folder and later setup errors throw,
// while a failure to create the engine or its render context is returned as a status. 0 means
// success.
std::int32_t Renderer::CreateContext(ApiNode* context)
{
    // A renderer serves one context for its lifetime; a second call is refused before it touches
    // anything.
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
    // The callbacks are registered before the engine exists, so a handler can run while m_api is
    // still empty; this is why the property handlers return early without it. The ids are kept for
    // the destructor, which must unregister them because each callback captures this.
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
    // Drops the local share, so that what remains in m_graph does not keep the graph alive.
    graph.reset();

    m_creationFlags = context->GetProperty<unsigned int>(HxKey::CreationFlags);
    // The Metal flag is added only when at least one of the low 16 creation flags is set; the
    // variable alone changes nothing.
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
    {
        // The engine refuses a folder it cannot hold as its log folder: then the context is
        // refused too rather than made without a log.
        setOption("logDir", cachePath.c_str());
        // No engine handle exists yet, so the error is read with a null handle.
        if (getLastError(nullptr) != 0)
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER,
                              "OrvellContext: the cache path can't be the log folder (at most " +
                                  std::to_string(Logger::MAX_DIR_LENGTH) + " characters)",
                              nullptr);
    }
    // The device mask is taken after the Metal flag may have been added, so it sees the final
    // flags. The options that follow take no engine handle and are all given before the engine is
    // created.
    const std::uint32_t deviceMask = ToDeviceMask(m_creationFlags);
    setOption("materialsystem", "graph");
    setOption("textureformatLDR", "float");
    setOption("textureformatHDR", "float");
    setOption("acceleration", accelerationName(acceleration));
    // Only 1 selects "static"; every other value, 0 included, gives "semistatic".
    setOption("loadbalancer", loadBalancer == 1 ? "static" : "semistatic");
    setLogFilter(0);
    setLogFilter(2);
    if (fullLog)
        setLogFilter(0x7fffffff);

    // The two ways of creating the engine take the same device mask and identifiers, but the
    // thread limit is passed only on the path without GL interop.
    Api* api = (m_creationFlags & CREATION_FLAG_GL_INTEROP) != 0
                   ? createWithGlInterop(deviceMask, 0, 0, identifier0, identifier1)
                   : create(deviceMask, 1980, 1080, threadLimit, identifier0, identifier1);
    const int createCode = getLastError(api);
    // The handle is taken over before the code is examined, so an engine returned together with an
    // error is still destroyed when m_api lets go of it.
    m_api.reset(api, &destroyApi);
    if (createCode != 0)
        return ToStatus(createCode);
    if (api == nullptr)
        return VLM_ERROR_INTERNAL_ERROR;

    m_nodeRenderContext = CreateRenderContext(api, "context");
    if (getLastError(api) != 0)
        return ToStatus(getLastError(api));

    // Makes the new render context the engine's current one. m_nodeContext is not set yet, so
    // errors up to that point carry a null node.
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

    // Writes into the render context's own settings and options, so it has to follow the creation
    // of m_nodeRenderContext.
    setRenderDefaults(static_cast<std::int32_t>(samplerType));

    // The material of shapes and faces that have none of their own.
    m_defaultShader = CreateMaterial(api, "defaultshader", 1);
    // The compositor that computes the context's composites and keeps its LUTs.
    m_compositor = CreateCompositor(api);
    if (m_defaultShader != nullptr)
        set4f(api, m_defaultShader, "kd", 0.7f, 0.7f, 0.7f, 1.0f);

    // Set only once the engine objects exist. Render, resolve and bake test this pointer, so they
    // refuse or report a status until creation has come this far.
    m_nodeContext = context;
    if (m_listedNodes.count(context) != 0)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER,
                          "creating already existing Context node.", nullptr);
    // The context node existed before the callbacks were registered, so no creation event lists it
    // and it is entered by hand. OnPropertyChanged throws for nodes that are not in this set.
    m_listedNodes.insert(context);
    return 0;
}

void Renderer::setRenderDefaults(std::int32_t samplerType)
{
    // Filled by GetSamplerType and zeroed beforehand, so the comparisons below see a terminated
    // string even if nothing is written.
    char sampler[16] = {};
    GetSamplerType(samplerType, nullptr, sampler);
    RenderContextSettings& settings = m_nodeRenderContext->getSettings();
    // The render context takes "random" and "cmj" and keeps its sampler for any other name.
    if (std::strcmp(sampler, "random") == 0 || std::strcmp(sampler, "cmj") == 0)
        std::strcpy(settings.m_samplerType, sampler);
    // These values are written straight into the option structure, with no engine call and no
    // error to check. A property sent later by onContextSettingChanged may replace them.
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

// Logs the operation and then throws, so a caller never gets control back.
void Renderer::notImplemented(const char* operation) const
{
    std::string message = operation;
    message += ": not implemented";
    Logger::getInstance()->print(LOG_ERROR, "%s\n", message.c_str());
    throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_UNIMPLEMENTED, message, m_nodeContext);
}

// A full render is one tile covering the whole colour frame buffer. At 1920 by 1080 the tile is
// [0, 1920) by [0, 1080): the upper bounds are exclusive.
void Renderer::Render()
{
    const _vlm_framebuffer_desc size = colourFrameBuffer()->GetProperty<_vlm_framebuffer_desc>(4866);
    RenderTile(0, size.fb_width, 0, size.fb_height);
}

// Slot 0 of the context's AOV list is the colour buffer, and it sets the size of every render. An
// empty list, a null first slot or a missing context throws, so the result is never null.
HalvexSG::Node* Renderer::colourFrameBuffer() const
{
    ApiNode* frameBuffer = nullptr;
    if (m_nodeContext != nullptr)
    {
        const vlm::NodeVector& aovs = m_nodeContext->GetProperty<vlm::NodeVector>(HxKey::AovFrameBuffers);
        if (!aovs.empty())
            frameBuffer = aovs[0];
    }
    if (frameBuffer == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_OBJECT, "Invalid null framebuffer",
                          m_nodeContext);
    return frameBuffer;
}

// Settles which environment light the engine scene uses just before a render. The scene handler
// only records the candidate in m_sceneEnvLights, because whether it applies depends on the
// portals present at render time.
void Renderer::updateSceneEnvLight()
{
    ApiNode* scene = m_nodeContext->GetProperty<vlm::NodeRef>(265);
    if (scene == nullptr)
        return;
    // A scene without a camera stops the render here, whereas a context without a scene is passed
    // over.
    if (scene->GetProperty<vlm::NodeRef>(1798) == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_OBJECT, "No camera attached", m_nodeContext);
    // Portals on the scene's environment and sky lights take the place of the environment light.
    std::size_t portals = 0;
    for (ApiNode* light : scene->GetProperty<std::set<HalvexSG::Node*>>(1797))
    {
        if (light == nullptr)
            continue;
        if (light->GetType() == NodeTypes::EnvironmentLight)
            portals += light->GetProperty<std::set<HalvexSG::Node*>>(2072).size();
        else if (light->GetType() == NodeTypes::SkyLight)
            portals += light->GetProperty<std::set<HalvexSG::Node*>>(2080).size();
    }
    Api* api = m_api.get();
    Orvell::Node* engineScene = FindEngineObject(scene);
    // The engine is told only when the light differs from the one it has, so repeated tiles of an
    // unchanged scene do not edit it.
    Orvell::Node* current = getNode(api, engineScene, "envlight");
    Orvell::Node* wanted = nullptr;
    // With even one portal wanted stays null, which takes the environment light off the engine
    // scene. It comes back at the first render after the last portal is gone.
    if (portals == 0)
    {
        auto it = m_sceneEnvLights.find(scene);
        if (it != m_sceneEnvLights.end() && it->second != nullptr)
            wanted = FindEngineObject(it->second);
    }
    if (wanted != current)
        setNode(api, engineScene, "envlight", wanted);
}

// Renders the half-open rectangle [xmin, xmax) by [ymin, ymax) into the colour buffer. The order
// is fixed: select the scene, settle its light and origin, and only then compile, because those
// steps edit engine objects that the compile has to take in.
void Renderer::RenderTile(std::uint32_t xmin, std::uint32_t xmax, std::uint32_t ymin, std::uint32_t ymax)
{
    if (!m_api || m_nodeContext == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_OBJECT, "Invalid null framebuffer",
                          m_nodeContext);
    // The engine makes every scene it creates its current one: a render takes the context's scene.
    if (ApiNode* scene = m_nodeContext->GetProperty<vlm::NodeRef>(265))
    {
        setCurrent(m_api.get(), FindEngineObject(scene));
        OV_CHECK_ENGINE_ERROR(m_api.get(), "OrvellContext: can't select the scene", m_nodeContext);
    }
    updateSceneEnvLight();
    // Reads the bounds of the scene selected above and, if the origin moves, sends every placement
    // again. It therefore stands after the scene selection and before the compile.
    updateRenderOrigin();
    ApiNode* frameBuffer = colourFrameBuffer();
    const _vlm_framebuffer_desc size = frameBuffer->GetProperty<_vlm_framebuffer_desc>(4866);
    const std::uint64_t width = size.fb_width;
    const std::uint64_t height = size.fb_height;
    // Empty and reversed rectangles are refused, as is one that reaches past the buffer: at width
    // 1920, xmax may be 1920 but not 1921. The additions are done in 64 bits so that the largest
    // 32-bit value does not wrap to 0.
    if (!(xmin < xmax && ymin < ymax && xmax <= width && ymax <= height && xmin + 1ull <= width &&
          ymin + 1ull <= height))
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER,
                          "OrvellContext: invalid tile size specified", m_nodeContext);
    Api* api = m_api.get();
    compile(api);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: compile failed", m_nodeContext);
    // A failure reported by the engine becomes an exception below; code 17 arrives at the caller
    // as VLM_ERROR_RENDER_ABORTED.
    renderTile(api, static_cast<s32>(xmin), static_cast<s32>(xmax), static_cast<s32>(ymin), static_cast<s32>(ymax),
               FindEngineObject(frameBuffer));
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: render failed", m_nodeContext);
}

// Without an engine this returns quietly, unlike RenderTile, which throws.
void Renderer::ClearMemory()
{
    if (!m_api)
        return;
    Api* api = m_api.get();
    clearMemory(api);
    compile(api);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: compile failed", m_nodeContext);
}

// Takes one of two routes. Without display gamma the source is only normalized into the
// destination and the post effects are left out. Otherwise the effects are first linked into a
// chain between source and destination, and the engine's resolve then runs.
void Renderer::ResolveFrameBuffer(ApiNode* source, ApiNode* destination, bool noDisplayGamma)
{
    Api* api = m_api.get();
    if (api == nullptr || m_nodeContext == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_OBJECT, "OrvellContext: can't resolve framebuffer",
                          m_nodeContext);
    // Engine AOV key of the source: its first AOV slot, colour for slot 0 or none.
    s32 aovKey = 33;
    const vlm::NodeVector& aovs = m_nodeContext->GetProperty<vlm::NodeVector>(HxKey::AovFrameBuffers);
    // The search stops at the first slot that holds the source. Slot 0 and a buffer found in no
    // slot both keep the colour key set above.
    for (std::size_t slot = 0; slot < aovs.size(); ++slot)
    {
        if (aovs[slot] != source)
            continue;
        if (slot > 0)
            aovKey = static_cast<s32>(GetAovKey(static_cast<std::int32_t>(slot)));
        break;
    }
    Orvell::Node* src = FindEngineObject(source);
    Orvell::Node* dst = FindEngineObject(destination);
    if (noDisplayGamma)
    {
        normalize(api, src, dst, aovKey);
        OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't resolve framebuffer", m_nodeContext);
        return;
    }
    const vlm::NodeList& effects = m_nodeContext->GetProperty<vlm::NodeList>(HxKey::PostEffects);
    if (!effects.empty())
    {
        const _vlm_framebuffer_desc size = source->GetProperty<_vlm_framebuffer_desc>(4866);
        // The two scratch buffers are kept between resolves and made again when the source's size
        // differs from the one recorded for them.
        if (m_fb1 == nullptr || size.fb_width != m_fbSize[0] || size.fb_height != m_fbSize[1])
        {
            if (m_fb1 != nullptr)
                deleteObject(api, m_fb1);
            if (m_fb2 != nullptr)
                deleteObject(api, m_fb2);
            // Both pointers are cleared before the new buffers are made, so neither refers to a
            // deleted object if a step below throws.
            m_fb1 = m_fb2 = nullptr;
            const std::uint32_t format = ToFrameBufferFormat(source->GetProperty<_vlm_image_format>(4865), m_nodeContext);
            m_fb1 = CreateFrameBuffer(api, "fb1", static_cast<s32>(format));
            m_fb2 = CreateFrameBuffer(api, "fb2", static_cast<s32>(format));
            for (FrameBufferBase* scratch : {m_fb1, m_fb2})
            {
                set4f(api, scratch, "resolution", static_cast<float>(size.fb_width),
                      static_cast<float>(size.fb_height), 0.0f, 0.0f);
                OV_CHECK_ENGINE_ERROR(api, "OrvellFrameBuffer: Can't apply the setting", m_nodeContext);
            }
            // Recorded only after both buffers have taken their resolution. If the check above
            // throws, the old size remains and the next resolve at this size makes the buffers
            // again.
            m_fbSize[0] = size.fb_width;
            m_fbSize[1] = size.fb_height;
        }
        // The chain: the first effect reads the source, the last writes the destination and the
        // ones between alternate over the two scratch buffers.
        Orvell::Node* in = src;
        Orvell::Node* a = m_fb1;
        Orvell::Node* b = m_fb2;
        std::size_t index = 0;
        // Effects the engine does not have are not part of the chain.
        std::vector<Orvell::Node*> chain;
        // The usable effects are collected first because the last one has to be known to be given
        // the destination. Counting nodes without an engine object would leave the chain ending in
        // a scratch buffer.
        for (ApiNode* effect : effects)
        {
            if (Orvell::Node* object = FindEngineObject(effect))
                chain.push_back(object);
        }
        for (Orvell::Node* object : chain)
        {
            // Four effects run source to fb1, fb1 to fb2, fb2 to fb1, and fb1 to destination. A
            // single effect goes straight from source to destination and leaves the scratch
            // buffers unused.
            const bool last = ++index == chain.size();
            Orvell::Node* out = last ? dst : (index == 1 ? a : b);
            setNode(api, object, "in", in);
            setNode(api, object, "out", out);
            // After the second effect and each later one the buffers change roles, so that the
            // next output is never the buffer just written, which is the next input.
            if (index > 1 && !last)
                std::swap(a, b);
            in = out;
        }
    }
    resolve(api, src, dst, aovKey);
    OV_CHECK_ENGINE_ERROR(api, "OrvellContext: can't resolve framebuffer", m_nodeContext);
}

void Renderer::SceneGetAABB(float* box)
{
    // Engine failures (no current scene) leave the box as it was.
    if (!m_api || box == nullptr)
        return;
    float rendered[6];
    // The engine works on a copy, so a failure part way cannot leave the caller's box half
    // written.
    std::copy(box, box + 6, rendered);
    getSceneAabb(m_api.get(), rendered);
    if (getLastError(m_api.get()) != 0)
        return;
    // The engine's bounds are those of the scene as rendered, about the rendering origin.
    const double origin[3] = {m_renderOrigin.x, m_renderOrigin.y, m_renderOrigin.z};
    // The box holds the minimum x, y, z and then the maximum, so k % 3 picks the axis: k = 4 is
    // the maximum y and takes origin[1]. The sum is formed in double and rounded to float once.
    for (int k = 0; k < 6; ++k)
        box[k] = float(double(rendered[k]) + origin[k % 3]);
}

// Sets one entry of the colour table on the render context; key 5 becomes the parameter
// "colortable5". The 32-byte buffer holds the prefix and any 32-bit number with its sign.
void Renderer::SetAOVindexLookup(std::int32_t key, const float& x, const float& y, const float& z, const float& w)
{
    if (!m_api || m_nodeRenderContext == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "SetAOVindexLookup fail 1",
                          m_nodeContext);
    char name[32];
    std::snprintf(name, sizeof(name), "colortable%d", key);
    set4f(m_api.get(), m_nodeRenderContext, name, x, y, z, w);
    OV_CHECK_ENGINE_ERROR(m_api.get(), "SetAOVindexLookup fail 2", m_nodeContext);
}

// Only passes the request on: no error is checked and nothing is thrown, and without an engine it
// does nothing.
void Renderer::AbortRender()
{
    if (m_api)
        abortRender(m_api.get());
}

// Reports through its return value instead of throwing engine errors. The material is baked
// against the context's current scene, so a missing scene, a material without a shader or a
// missing engine gives the status of a null object, and output is not touched.
std::int32_t Renderer::MaterialNodeBake(ApiNode* materialNode, std::uint32_t a1, std::uint32_t a2, std::int32_t a3,
                                        std::int32_t a4, std::int32_t a5, std::int32_t a6, std::int32_t a7,
                                        std::int32_t a8, void* output)
{
    ApiNode* scene = m_nodeContext != nullptr ? m_nodeContext->GetProperty<vlm::NodeRef>(265) : nullptr;
    Orvell::Node* engineScene = FindEngineObject(scene);
    gm::ShaderNodeBase* shader = FindShaderNode(materialNode);
    if (!m_api || engineScene == nullptr || shader == nullptr)
        return ToStatus(OV_ERROR_NULL);
    // Thread count, width, height, channels, bytes per channel, samples per axis, flips.
    bakeMaterial(m_api.get(), shader, engineScene, static_cast<s32>(a1),
                 static_cast<u32>(a2), static_cast<u32>(a3), a4, a5, static_cast<u32>(a6), a7 != 0, a8 != 0, output);
    const int code = getLastError(m_api.get());
    return code != 0 ? ToStatus(code) : 0;
}

// Entry point of the graph's property callback. The switch sorts by node type, and cameras and
// shapes are split further by key. Nodes that were never listed and types without a case throw, so
// a new node type needs a case here.
void Renderer::OnPropertyChanged(ApiNode* node, const unsigned& key, void* value)
{
    if (m_listedNodes.count(node) == 0)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "OnPropertyChanged on unlisted node",
                          m_nodeContext);
    switch (node->GetType())
    {
    case NodeTypes::Context:
        onContextPropertyChanged(node, key, value);
        break;
    case NodeTypes::Scene:
        onScenePropertyChanged(node, key, value);
        break;
    case NodeTypes::Camera:
        // The camera's keys fall into three groups: 514, 518 and 519 go to one handler, 523 to 526
        // place the camera, and the rest are plain settings.
        if (key == 514 || key == 518 || key == 519)
            OnCameraPropertyChanged(node);
        else if (key >= 523 && key <= 526)
            onCameraPlacementChanged(node, key);
        else
            onCameraSettingChanged(node, key);
        break;
    case NodeTypes::Image:
    case NodeTypes::FrameBuffer:
        onImagePropertyChanged(node, key);
        break;
    case NodeTypes::Mesh:
    case NodeTypes::Instance:
    case NodeTypes::Curve:
        // These three shape keys are handled with the change's argument; for all others the
        // handler reads the new value from the node itself.
        if (key == 1028 || key == 1045 || key == 1061)
            OnShapePropertyChanged(node, key, value);
        else
            onShapeSettingChanged(node, key);
        break;
    case NodeTypes::PointLight:
    case NodeTypes::DirectionalLight:
    case NodeTypes::SpotLight:
    case NodeTypes::EnvironmentLight:
    case NodeTypes::SkyLight:
    case NodeTypes::IESLight:
        onLightPropertyChanged(node, key, value);
        break;
    // Changes to a material system are accepted and send nothing to the engine.
    case NodeTypes::MaterialSystem:
        break;
    case NodeTypes::MaterialNode:
        OnMaterialNodePropertyChanged(node, key, value);
        break;
    case NodeTypes::PostEffect:
        onPostEffectPropertyChanged(node, key);
        break;
    case NodeTypes::Composite:
        onCompositePropertyChanged(node, key);
        break;
    case NodeTypes::HeteroVolume:
        onVolumePropertyChanged(node, key);
        break;
    case NodeTypes::Buffer:
    case NodeTypes::LUT:
    case NodeTypes::Grid:
        onDataNodePropertyChanged(node, key);
        break;
    default:
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER_TYPE,
                          "OnPropertyChanged: Invalid parameter type", m_nodeContext);
    }
}

// Sends one engine vector for each change: key 524 gives the position, 526 the up vector, and 523
// and 525 the look direction. sendRenderedPlacement also calls this with key 524 after the
// rendering origin has moved.
void Renderer::onCameraPlacementChanged(ApiNode* camera, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* object = FindEngineObject(camera);
    if (api == nullptr || object == nullptr)
        return;
    const VelkorLumetra::float3 position = camera->GetProperty<VelkorLumetra::float3>(524);
    if (key == 524)
    {
        float at[3];
        // Only the position is taken relative to the rendering origin. The up vector is a
        // direction, and the look vector is a difference of two world points, in which the origin
        // cancels out.
        renderedPoint(position.x, position.y, position.z, at);
        set4f(api, object, "position", at[0], at[1], at[2], 0.0f);
    }
    else if (key == 526)
    {
        const VelkorLumetra::float3 up = camera->GetProperty<VelkorLumetra::float3>(526);
        set4f(api, object, "up", up.x, up.y, up.z, 0.0f);
    }
    else
    {
        // The point looked at becomes a direction from the position, as long as the focus distance.
        const VelkorLumetra::float3 target = camera->GetProperty<VelkorLumetra::float3>(525);
        const float focus = camera->GetProperty<float>(523);
        float dx = target.x - position.x, dy = target.y - position.y, dz = target.z - position.z;
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        // With the position at (0, 0, 0), the target at (0, 0, -4) and a focus distance of 2, the
        // vector sent is (0, 0, -2). A target equal to the position has no direction, so the zero
        // vector is sent undivided.
        if (length > 0.0f)
        {
            dx = dx / length * focus;
            dy = dy / length * focus;
            dz = dz / length * focus;
        }
        set4f(api, object, "lookAt", dx, dy, dz, 0.0f);
    }
    OV_CHECK_ENGINE_ERROR(api, "OrvellCamera: can't apply the setting", m_nodeContext);
}

// The meaning of value depends on the key: the new scene node for 265, a pointer to the changed
// slot number for the AOV list, and a list change for the post effects.
void Renderer::onContextPropertyChanged(ApiNode* context, unsigned key, void* value)
{
    Api* api = m_api.get();
    if (api == nullptr)
        return;
    if (key == 265)
    {
        auto* scene = static_cast<ApiNode*>(value);
        // Clearing the context's scene leaves the engine's current scene as it was.
        if (scene != nullptr)
        {
            setCurrent(api, FindEngineObject(scene));
            OV_CHECK_ENGINE_ERROR(api, "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
        }
    }
    else if (key == HxKey::AovFrameBuffers && value != nullptr)
    {
        const std::uint32_t aov = *static_cast<const std::uint32_t*>(value);
        const vlm::NodeVector& aovs = context->GetProperty<vlm::NodeVector>(HxKey::AovFrameBuffers);
        // A slot beyond the end of the list counts as emptied: null is sent, and the engine's AOV
        // of that slot loses its buffer.
        Orvell::Node* frameBuffer = aov < aovs.size() ? FindEngineObject(aovs[aov]) : nullptr;
        // The colour AOV is rendered into directly: the engine has no slot for it.
        if (aov != 0)
            setAov(api, static_cast<s32>(GetAovKey(static_cast<std::int32_t>(aov))), frameBuffer);
        OV_CHECK_ENGINE_ERROR(api, "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
    }
    else if (key == HxKey::PostEffects)
    {
        onPostEffectListChanged(value);
    }
    else if (key != 265 && key != HxKey::AovFrameBuffers)
    {
        // The two keys are excluded again because an AOV change without an argument falls past its
        // own branch and must not be taken for a plain setting.
        onContextSettingChanged(context, key, value);
    }
}

// Handles names, settings, the camera and the two member lists, in that order. Keys outside the
// mapped set are dropped before the engine scene is checked, so they are harmless even for a scene
// that has no engine object.
void Renderer::onScenePropertyChanged(ApiNode* scene, unsigned key, void* value)
{
    Api* api = m_api.get();
    if (api == nullptr)
        return;
    Orvell::Node* engineScene = FindEngineObject(scene);
    if (key == HxKey::ObjectName)
    {
        if (engineScene != nullptr)
            engineScene->setName(scene->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    const bool mapped = (key >= 1796 && key <= 1798) || (key >= 1800 && key <= 1804) || key == 1806 || key == 1808;
    if (!mapped)
        return;
    if (engineScene == nullptr || engineScene->getNodeType() != NODE_SCENE)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR,
                          "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
    // Mapped keys from 1800 up are settings; below this point only 1796, 1797 and 1798 remain.
    if (key >= 1800)
    {
        onSceneSettingChanged(scene, engineScene, key, value);
        return;
    }
    if (key == 1798)
    {
        // The change carries no argument when the library stores the camera: read the key.
        ApiNode* cameraNode = value != nullptr ? static_cast<ApiNode*>(value) : scene->GetProperty<vlm::NodeRef>(1798);
        Orvell::Node* camera = FindEngineObject(cameraNode);
        if (camera != nullptr)
        {
            // The camera is attached to the scene before it is made the current one. A camera node
            // without an engine object changes nothing.
            sceneAttach(api, engineScene, camera);
            setCurrent(api, camera);
        }
        return;
    }
    auto* change = static_cast<HalvexSG::NodeListChange*>(value);
    if (change == nullptr)
        return;
    ApiNode* member = change->GetNode();
    Orvell::Node* object = FindEngineObject(member);
    const bool environment = member != nullptr && (member->GetType() == NodeTypes::EnvironmentLight ||
                                                   member->GetType() == NodeTypes::SkyLight);
    // Action 0 is a member added to the list and action 1 a member taken out; other actions are
    // ignored.
    if (change->GetAction() == 0)
    {
        sceneAttach(api, engineScene, object);
        // The environment or sky light added last becomes the scene's environment. It is only
        // noted here; updateSceneEnvLight hands it to the engine at the next render.
        if (key == 1797 && environment)
            m_sceneEnvLights[scene] = member;
    }
    else if (change->GetAction() == 1)
    {
        // The scene's environment stays unless it is the light that leaves; then another
        // environment or sky light still in the list takes its place.
        if (key == 1797 && environment && m_sceneEnvLights[scene] == member)
        {
            m_sceneEnvLights[scene] = nullptr;
            // The leaving light is skipped whether or not the set still holds it. The set is
            // ordered by node address, so with several lights left the one chosen does not depend
            // on the order in which they were added.
            for (ApiNode* light : scene->GetProperty<std::set<HalvexSG::Node*>>(1797))
                if (light != member && light != nullptr &&
                    (light->GetType() == NodeTypes::EnvironmentLight || light->GetType() == NodeTypes::SkyLight))
                {
                    m_sceneEnvLights[scene] = light;
                    break;
                }
        }
        sceneDetach(api, engineScene, object);
        // The engine scene lets go of the light in every role; the environment overrides the
        // scene still gives it keep it, as when it was never among the scene's lights.
        if (key == 1797)
        {
            // Runs after the detach, which has just taken the light out of these roles as well.
            // Sending the slots any earlier would let the detach undo them.
            for (unsigned slot = 1801; slot <= 1804; ++slot)
                if (scene->GetProperty<vlm::NodeRef>(slot) == member)
                    onSceneSettingChanged(scene, engineScene, slot, nullptr);
        }
    }
}

// Gives null instead of throwing when memory runs out, so the caller has to test the result. The
// renderer has no engine until CreateContext is called.
HxRenderer* createRenderer()
{
    return new (std::nothrow) Renderer();
}

// Counterpart of createRenderer, so that the object is freed by the same module that allocated it.
// Null is accepted, as delete ignores it.
void deleteRenderer(HxRenderer* renderer)
{
    delete renderer;
}
}  // namespace Orvell
