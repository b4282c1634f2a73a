/*
 * Keeps scenes together with the worlds compiled for them and renders the current one into a frame
 * buffer. The constructor picks a world factory from a table of makers, and addScene puts a scene
 * into a set and makes that set current. The first render of a set has the factory create its
 * worlds; later renders have it update them when change flags are pending. Counted references keep
 * scenes, frame buffers and post effects alive until detach or the destructor gives them back.
 * Abort requests have their own lock, as they may come from another thread.
 */
#include <orvell/rendercontext/RenderContextNode.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/Api.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtmgpus/factory/WorldRTMGpusFactory.h>

#include <cmx/cmx/Device.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace Orvell
{
namespace
{
// Indexed by WorldFactoryKind, so the order must follow the enum. A replaced maker affects only
// contexts constructed afterwards, because a context asks for its factory once, in its
// constructor.
WorldFactoryMaker g_worldFactoryMakers[WORLD_FACTORY_KIND_COUNT] = {&makeCpuWorldFactory, &makeGpuWorldFactory,
                                                                    &makeMultiGpuWorldFactory};
// Counts the renders of every context of the process (they may run on several threads).
std::atomic<s32> g_renderCount{0};

const char* worldFactoryName(WorldFactoryKind kind)
{
    switch (kind)
    {
    case WORLD_FACTORY_CPU:
        return "CPU";
    case WORLD_FACTORY_GPU:
        return "GPU";
    default:
        return "multi-GPU";
    }
}
}  // namespace

// An out-of-range kind is ignored. A null maker empties the entry, after which createWorldFactory
// logs an error and returns null for that kind.
void setWorldFactoryMaker(WorldFactoryKind kind, WorldFactoryMaker maker)
{
    if (kind >= 0 && kind < WORLD_FACTORY_KIND_COUNT)
        g_worldFactoryMakers[kind] = maker;
}

WorldFactoryMaker getWorldFactoryMaker(WorldFactoryKind kind)
{
    return (kind >= 0 && kind < WORLD_FACTORY_KIND_COUNT) ? g_worldFactoryMakers[kind] : nullptr;
}

// Counts entries, null ones included: a list with one null entry gives the GPU kind, a list with
// two gives multi-GPU.
WorldFactoryKind chooseWorldFactoryKind(const Array<cmx::Device*>& devices)
{
    if (devices.getSize() == 0)
        return WORLD_FACTORY_CPU;
    return devices.getSize() == 1 ? WORLD_FACTORY_GPU : WORLD_FACTORY_MULTI_GPU;
}

WorldFactoryBase* createWorldFactory(const Array<cmx::Device*>& devices)
{
    const WorldFactoryKind kind = chooseWorldFactoryKind(devices);
    WorldFactoryMaker maker = getWorldFactoryMaker(kind);
    if (maker == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "No %s world factory in this engine\n", worldFactoryName(kind));
        return nullptr;
    }
    return maker(devices);
}

s32 RenderContextNode::getRenderCount()
{
    return g_renderCount;
}

// The request is remembered and, while a render runs, also passed to its scene. Both happen under
// the lock, so endRender cannot reset m_rendering between the test and the call.
void RenderContextNode::requestAbort()
{
    std::lock_guard<std::mutex> lock(m_abortLock);
    m_abortRequested = true;
    if (m_rendering != nullptr)
        m_rendering->requestAbort();
}

// render does not call this itself; its caller brackets it with beginRender and endRender.
void RenderContextNode::beginRender(Scene* scene)
{
    std::lock_guard<std::mutex> lock(m_abortLock);
    m_rendering = scene;
    if (m_abortRequested && scene != nullptr)
        scene->requestAbort();
}

// The scene's flag is cleared either way, the context's request only when aborted is true.
// Example: a request that arrives after the last pass test meets endRender(false);
// m_abortRequested stays true and the next beginRender raises the scene's flag again.
void RenderContextNode::endRender(bool aborted)
{
    std::lock_guard<std::mutex> lock(m_abortLock);
    if (m_rendering != nullptr)
        m_rendering->clearAbortRequest();
    m_rendering = nullptr;
    if (aborted)
        m_abortRequested = false;
}

bool RenderContextNode::isAbortRequested()
{
    std::lock_guard<std::mutex> lock(m_abortLock);
    return m_abortRequested;
}

RenderContextNode::RenderContextNode(const char* name, const Array<cmx::Device*>& devices)
    : Node(NODE_RENDER_CONTEXT)
{
    m_options.m_stage = 256;
    setName(name);
    m_randomNumberOffset = 0;
    // Takes over the reference the new factory comes with, hence no addRef. Null is possible and
    // makes render report NO_WORLD_FACTORY.
    m_worldFactory = createWorldFactory(devices);
    m_status = 0;
    for (u64 i = 0; i < devices.getSize(); ++i)
    {
        if (devices[i] != nullptr)
            devices[i]->setQueuePriority(true);
    }
    if (isProfiling())
        m_settings.m_profile = 1;
}

// The order matters: statistics are printed while the worlds still exist, and the attached entries
// go after the sets, since their references keep scenes alive for sets that hold none of their
// own.
RenderContextNode::~RenderContextNode() noexcept(false)
{
    if (m_current != nullptr)
    {
        for (u64 i = 0; i < m_current->m_worlds.getSize(); ++i)
            m_current->m_worlds[i]->printKernelStatistics();
    }
    // A scene's first set shares the reference of its attached-object entry, which is given back
    // below with the other attached objects; later sets of the same scene give back their own.
    for (u64 i = 0; i < m_sceneSets.getSize(); ++i)
    {
        SceneSet* set = m_sceneSets[i];
        if (set->m_ownsReference)
            set->m_scene->release();
        releaseWorlds(set);
        delete set;
    }
    m_sceneSets.clear();
    m_current = nullptr;
    if (m_worldFactory != nullptr)
        m_worldFactory->release();
    m_worldFactory = nullptr;
    for (Node* object : m_attached)
        object->release();
    m_attached.clear();
    for (u64 i = 0; i < m_postEffects.getSize(); ++i)
        m_postEffects[i]->release();
    m_postEffects.clear();
}

// Emptying the array is part of the contract: render takes an empty array as the sign that the
// worlds must be created.
void RenderContextNode::releaseWorlds(SceneSet* set)
{
    for (u64 i = 0; i < set->m_worlds.getSize(); ++i)
        set->m_worlds[i]->release();
    set->m_worlds.clear();
}

// Makes no worlds; that waits for render. Resetting m_status drops an earlier creation error,
// which render would otherwise return for a set that already has worlds.
s32 RenderContextNode::compile()
{
    m_status = 0;
    Scene* scene = getSceneNode();
    if (scene == nullptr)
        return 0;
    const RenderContextSceneOps* ops = m_current->m_ops;
    if (ops->setMaxStackSize(scene, m_options.m_maxStackSize))
        Logger::getInstance()->print(LOG_DEBUG, "Max shader graph stack size: %d\n", m_options.m_maxStackSize);
    if (m_settings.m_textureGamma != 1.0f)
        ops->setTextureGamma(scene, m_settings.m_textureGamma);
    return 0;
}

void RenderContextNode::render(int2 xRange, int2 yRange, FrameBufferBase* dst, s32* status)
{
    OV_ASSERT(dst, OV_ERROR_NULL);
    const int2 size = dst->getSize();
    // Only the upper ends are clamped; the lower ends are used as passed. An x range of {0, 100}
    // on a buffer 64 wide becomes {0, 64}, and the tile pixel count below relies on the clamped
    // values.
    xRange.y = std::min(xRange.y, size.x);
    yRange.y = std::min(yRange.y, size.y);

    Scene* scene = getSceneNode();
    if (scene == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Scene not set\n");
        return;
    }
    const RenderContextSceneOps* ops = m_current->m_ops;
    Camera* camera = ops->getCamera(scene);
    if (camera == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Camera not set\n");
        return;
    }
    if (m_worldFactory == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Render failed: no world factory for the devices of this context\n");
        *status = NO_WORLD_FACTORY;
        return;
    }

    Array<WorldBase*>& worlds = m_current->m_worlds;
    // Points at the scene's own flags, so clearing them below clears them in the scene, and flags
    // the scene raises in the meantime are seen here.
    u32* changeFlags = ops->changeFlags(scene);
    // Compiled materials and lights refer to textures by their index in the texture system; once
    // a removal has moved a texture to another index, they are compiled again with the textures.
    const u32 textureIndexVersion = ops->textureIndexVersion(scene);
    // A new set starts at version 0. With a texture system at version 3 the first render raises
    // these flags and the creation below clears them; a later step to 4 raises them once more,
    // this time for an update.
    if (textureIndexVersion != m_current->m_textureIndexVersion)
    {
        *changeFlags |= u32(CHANGE_LIGHT | CHANGE_MATERIAL_SYSTEM | CHANGE_TEXTURE);
        m_current->m_textureIndexVersion = textureIndexVersion;
    }
    if (worlds.getSize() == 0)
    {
        // The factory appends straight into the set's array, so worlds made before a failure are
        // already held there and can be released.
        m_status = m_worldFactory->create(scene, worlds, &m_settings);
        if (m_status != 0)
        {
            // A half-made set of worlds is dropped, and the change flags stay, so that the next
            // render creates the worlds again from scratch.
            releaseWorlds(m_current);
            *status = m_status;
            return;
        }
        for (u64 i = 0; i < worlds.getSize(); ++i)
        {
            if (m_settings.m_profileData != nullptr)
                worlds[i]->setProfile(1);
            // The offset is passed on only here, so it has to be set before the render that
            // creates the worlds.
            worlds[i]->setRandomNumberOffset(static_cast<s32>(m_randomNumberOffset));
            worlds[i]->setSamplerType(m_settings.m_samplerType);
        }
        *changeFlags = 0;
        m_settings.m_colorTableChanged = 0;
    }
    if (m_status != 0)
    {
        *status = m_status;
        return;
    }
    // Comes before the flags are tested, so that a changed colour table alone is enough to trigger
    // an update.
    if (m_settings.m_colorTableChanged)
        scene->update(0x200);
    if (*changeFlags != 0)
    {
        // After a failure the flags stay set and the next render tries the same update again.
        const s32 r = m_worldFactory->update(static_cast<int>(*changeFlags), scene, worlds, &m_settings);
        if (r != 0)
        {
            *status = r;
            return;
        }
        *changeFlags = 0;
        m_settings.m_colorTableChanged = 0;
    }

    // The first failure of any world is reported; every world still runs.
    *status = 0;
    const auto start = std::chrono::steady_clock::now();
    const int2 frameSize = size;
    for (u64 i = 0; i < worlds.getSize(); ++i)
    {
        WorldBase* world = worlds[i];
        if (m_settings.m_profile != 0)
            world->setProfile(1);
        world->setCamera(camera);
        // Three worlds on a 64 x 32 tile each get 2048; a single world gets 0.
        m_options.m_tilePixelCount =
            worlds.getSize() == 1 ? 0 : (xRange.y - xRange.x) * (yRange.y - yRange.x);
        // With -1 the worlds keep their own frame count. Otherwise the product is set: frame count
        // 5 with 4 iterations gives 20.
        if (m_options.m_frameCount != -1)
            // Wraps around as the sample indices do, whatever the two settings hold.
            world->setFrameCount(s32(u32(m_options.m_frameCount) * u32(m_options.m_iterations)));
        // prepare and render each get a fresh copy, so what a world writes into its options
        // reaches neither the context nor the next world.
        Option prepareOptions = m_options;
        s32 r = world->prepare(xRange, yRange, frameSize, &prepareOptions);
        if (*status == 0)
            *status = r;
        Option renderOptions = m_options;
        r = world->render(xRange, yRange, dst, &renderOptions);
        if (*status == 0)
            *status = r;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The atomic post-increment gives each render its own number even across threads. Renders that
    // returned early are not counted.
    const s32 n = g_renderCount++;
    Logger::getInstance()->print(LOG_BASE, "%4dth render (%3.2fms - %d x %d .. %d x %d tile)\n", n, ms, size.x,
                                 size.y, m_options.m_tileSize, m_options.m_tileSize);
}

// The result of the insertion decides who owns the new reference. If the scene was not attached
// yet, it belongs to the new m_attached entry; if it was, through attach or an earlier addScene,
// it belongs to the set.
void RenderContextNode::addScene(Scene* scene, const RenderContextSceneOps* ops)
{
    OV_ASSERT(scene, OV_ERROR_NULL);
    OV_ASSERT(ops, OV_ERROR_NULL);
    SceneSet* set = new SceneSet();
    set->m_scene = scene;
    set->m_ops = ops;
    scene->addRef();
    set->m_ownsReference = !m_attached.insert(scene).second;
    m_sceneSets.pushBack(set);
    m_current = set;
}

// The new factory is referenced before the old one is released, so passing the current factory
// again cannot destroy it.
void RenderContextNode::setWorldFactory(WorldFactoryBase* factory)
{
    if (factory != nullptr)
        factory->addRef();
    if (m_worldFactory != nullptr)
        m_worldFactory->release();
    m_worldFactory = factory;
}

// Sets are searched in the order they were added, so for a scene added twice the older set becomes
// current.
bool RenderContextNode::selectScene(const Node* scene)
{
    for (u64 i = 0; i < m_sceneSets.getSize(); ++i)
    {
        if (static_cast<const Node*>(m_sceneSets[i]->m_scene) == scene)
        {
            m_current = m_sceneSets[i];
            return true;
        }
    }
    return false;
}

// Attaching a scene only keeps it alive and makes it findable by name; it gets no scene set and
// does not become current until addScene is called.
void RenderContextNode::attach(Node* object)
{
    if (object == nullptr)
        return;
    switch (object->getNodeType())
    {
    case NODE_FRAME_BUFFER:
    case NODE_SCENE:
        if (m_attached.insert(object).second)
            object->addRef();
        break;
    case NODE_POST_EFFECT:
        m_postEffects.pushBack(object);
        object->addRef();
        break;
    default:
        break;
    }
}

void RenderContextNode::detach(Node* object)
{
    if (object == nullptr)
        return;
    switch (object->getNodeType())
    {
    case NODE_FRAME_BUFFER:
    case NODE_SCENE:
    {
        auto it = m_attached.find(object);
        if (it == m_attached.end())
            return;
        if (object->getNodeType() == NODE_SCENE)
        {
            for (u64 i = 0; i < m_sceneSets.getSize(); ++i)
            {
                SceneSet* set = m_sceneSets[i];
                if (static_cast<Node*>(set->m_scene) != object)
                    continue;
                // The worlds go while the attached entry still holds the scene; that entry's
                // reference is given back last, after the switch from set to entry below.
                releaseWorlds(set);
                // No other set takes over: the context has no current scene until addScene or
                // selectScene names one.
                if (m_current == set)
                    m_current = nullptr;
                if (set->m_ownsReference)
                    object->release();
                delete set;
                m_sceneSets.removeAt(i);
                break;
            }
        }
        m_attached.erase(it);
        object->release();
        break;
    }
    case NODE_POST_EFFECT:
    {
        const s64 idx = m_postEffects.find(object);
        if (idx < 0)
            return;
        // Removes one entry and its one reference; an effect attached twice stays in the list
        // once.
        m_postEffects.removeAt(static_cast<u64>(idx));
        object->release();
        break;
    }
    default:
        break;
    }
}

// The set is ordered by address, so when two attached objects share a name, the one with the lower
// address is found.
Node* RenderContextNode::findByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (Node* object : m_attached)
    {
        if (std::strcmp(object->getName(), name) == 0)
            return object;
    }
    Scene* scene = getSceneNode();
    if (scene != nullptr)
        return m_current->m_ops->findByName(scene, name);
    return nullptr;
}

// The type test must come before the cast to Camera, which is unchecked.
void RenderContextNode::setCamera(Node* camera)
{
    if (camera == nullptr || camera->getNodeType() != NODE_CAMERA)
        return;
    Scene* scene = getSceneNode();
    if (scene != nullptr)
        m_current->m_ops->setCamera(scene, static_cast<Camera*>(camera));
}
}  // namespace Orvell
