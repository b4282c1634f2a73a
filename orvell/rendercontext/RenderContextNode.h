#pragma once
// The render context: the engine node that gathers what a render needs. It holds the scenes added
// to it (each in a scene set with the worlds compiled for it), the frame buffers and post effects
// attached to it, the render options and settings, and the world factory chosen once, at
// construction, from the engine's compute devices.

#include <orvell/orvell/RenderOptions.h>
#include <orvell/world/WorldBase.h>

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <mutex>
#include <set>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class Camera;
class GraphMaterialSystem;
class TextureSystemBase;

// What the render context asks of a scene. A table is bound from the scene's class when the scene
// is added (RenderContextSceneBinding below), so the context itself works on the scene as the
// observer it is.
struct RenderContextSceneOps
{
    Camera* (*getCamera)(Observer* scene);
    void (*setCamera)(Observer* scene, Camera* camera);
    // The scene's pending change flags, read and cleared by the render.
    u32* (*changeFlags)(Observer* scene);
    // Hands the shader-graph stack size to the scene's material system when that is a graph
    // material system; false (nothing done) otherwise.
    bool (*setMaxStackSize)(Observer* scene, s32 stackSize);
    // Gives the scene's texture system its gamma (nothing without a texture system).
    void (*setTextureGamma)(Observer* scene, float gamma);
    Node* (*findByName)(Observer* scene, const char* name);
    // The index version of the scene's texture system (0 without one).
    u32 (*textureIndexVersion)(Observer* scene);
};

template <class SceneT, class GraphSystemT = GraphMaterialSystem, class TextureSystemT = TextureSystemBase>
struct RenderContextSceneBinding
{
    static Camera* getCamera(Observer* scene) { return static_cast<SceneT*>(scene)->getCamera(); }
    static void setCamera(Observer* scene, Camera* camera) { static_cast<SceneT*>(scene)->setCamera(camera); }
    static u32* changeFlags(Observer* scene) { return &static_cast<SceneT*>(scene)->getDirtyFlags(); }
    static bool setMaxStackSize(Observer* scene, s32 stackSize)
    {
        GraphSystemT* graph = dynamic_cast<GraphSystemT*>(static_cast<SceneT*>(scene)->getMaterialSystem());
        if (graph == nullptr)
            return false;
        graph->setMaxStackSize(stackSize);
        return true;
    }
    static void setTextureGamma(Observer* scene, float gamma)
    {
        TextureSystemT* textures = static_cast<SceneT*>(scene)->template getTextureSystem<TextureSystemT>();
        if (textures != nullptr)
            textures->setGamma(gamma);
    }
    static Node* findByName(Observer* scene, const char* name)
    {
        return static_cast<SceneT*>(scene)->findByName(name);
    }
    static u32 textureIndexVersion(Observer* scene)
    {
        TextureSystemT* textures = static_cast<SceneT*>(scene)->template getTextureSystem<TextureSystemT>();
        return textures != nullptr ? textures->getIndexVersion() : 0;
    }
    static const RenderContextSceneOps* ops()
    {
        static const RenderContextSceneOps table = {&getCamera,        &setCamera,       &changeFlags,
                                                    &setMaxStackSize,  &setTextureGamma, &findByName,
                                                    &textureIndexVersion};
        return &table;
    }
};

// The world factory a device list calls for: none -> the CPU world, exactly one -> the single-GPU
// world, two or more -> the multi-GPU world.
enum WorldFactoryKind : s32
{
    WORLD_FACTORY_CPU = 0,
    WORLD_FACTORY_GPU = 1,
    WORLD_FACTORY_MULTI_GPU = 2,
    WORLD_FACTORY_KIND_COUNT = 3,
};

// Makes a factory of one kind for the device list. Each world module registers its maker; a kind
// whose module is not part of the engine has none.
typedef WorldFactoryBase* (*WorldFactoryMaker)(const Array<cmx::Device*>& devices);
void setWorldFactoryMaker(WorldFactoryKind kind, WorldFactoryMaker maker);
WorldFactoryMaker getWorldFactoryMaker(WorldFactoryKind kind);

WorldFactoryKind chooseWorldFactoryKind(const Array<cmx::Device*>& devices);
// The factory for the device list, or null (with an Error log line) when its kind has no maker.
WorldFactoryBase* createWorldFactory(const Array<cmx::Device*>& devices);

class RenderContextNode : public Node
{
public:
    OV_DECLARE_ALLOCATOR(RenderContextNode)

    // A scene and the worlds made for it (one reference each).
    struct SceneSet
    {
        OV_DECLARE_ALLOCATOR(SceneSet)

        Scene* m_scene = nullptr;
        const RenderContextSceneOps* m_ops = nullptr;
        Array<WorldBase*> m_worlds;
        // The texture index version the worlds' materials and lights were compiled at.
        u32 m_textureIndexVersion = 0;
        // Whether this set holds a reference of its own on the scene: the first set of a scene
        // shares the reference of the attached-object entry, later sets of it hold their own.
        bool m_ownsReference = false;
    };

    // Error code of a render for which no world factory exists.
    static constexpr s32 NO_WORLD_FACTORY = 11;

    RenderContextNode(const char* name, const Array<cmx::Device*>& devices);
    ~RenderContextNode() noexcept(false) override;
    RenderContextNode(const RenderContextNode&) = delete;
    RenderContextNode& operator=(const RenderContextNode&) = delete;

    // Prepares the current scene's material and texture systems; resets the status; returns 0.
    s32 compile() override;
    // Renders the tile [xRange.x, xRange.y) x [yRange.x, yRange.y) into dst; writes *status
    // unless there is no scene or no camera. A null dst raises code 14.
    void render(int2 xRange, int2 yRange, FrameBufferBase* dst, s32* status);

    // Adds a scene in a new scene set, which becomes current.
    template <class SceneT>
    void addScene(SceneT* scene)
    {
        addScene(static_cast<Scene*>(scene), RenderContextSceneBinding<SceneT>::ops());
    }
    void addScene(Scene* scene, const RenderContextSceneOps* ops);
    // Frame buffers and scenes (once each), post effects (every time); other types are ignored.
    void attach(Node* object);
    // The reverse of attach and addScene.
    void detach(Node* object);

    // The scene of the current scene set, null when there is none.
    Scene* getSceneNode() const { return m_current != nullptr ? m_current->m_scene : nullptr; }
    template <class SceneT>
    SceneT* getScene() const
    {
        return static_cast<SceneT*>(getSceneNode());
    }
    // Worlds of the current scene set; empty without one.
    Array<WorldBase*>& getWorlds() { return m_current != nullptr ? m_current->m_worlds : m_noWorlds; }
    // The attached objects by exact name, then the current scene's objects; null when none.
    Node* findByName(const char* name) const;
    // A camera (node type 2) becomes the camera of the current scene; other types are ignored.
    void setCamera(Node* camera);

    WorldFactoryBase* getWorldFactory() const { return m_worldFactory; }
    // The factory (one reference; null allowed) replaces the current one, which is released.
    void setWorldFactory(WorldFactoryBase* factory);
    u64 getNumSceneSets() const { return m_sceneSets.getSize(); }
    // The scene of scene set i (in the order the scenes were added).
    Scene* getSceneOfSet(u64 i) const { return m_sceneSets[i]->m_scene; }
    // The first scene set of the scene becomes current; false (nothing changed) when the context
    // holds no set of it.
    bool selectScene(const Node* scene);
    const std::set<Node*>& getAttachedObjects() const { return m_attached; }
    // The post effects (node type 11), in attachment order.
    const Array<Node*>& getPostEffects() const { return m_postEffects; }
    Option& getOptions() { return m_options; }
    RenderContextSettings& getSettings() { return m_settings; }
    s32 getStatus() const { return m_status; }
    u32 getRandomNumberOffset() const { return m_randomNumberOffset; }
    void setRandomNumberOffset(u32 offset) { m_randomNumberOffset = offset; }

    // Number the next timing line carries (process-wide, starts at 0).
    static s32 getRenderCount();

    // An abort request belongs to the context, whichever scene is current: it ends the render
    // running now after its current pass, or else the next render. Any thread may ask.
    void requestAbort();
    // Bracket a render of `scene` (null when the context has none): a pending request reaches
    // the scene's flag, which the worlds read after each pass. The end clears the scene's flag;
    // the request goes only with a render it ended (`aborted`): one that came after the render's
    // last test, or to a render that failed otherwise, ends the next render.
    void beginRender(Scene* scene);
    void endRender(bool aborted);
    // Whether a request waits (a render without a scene has no flag to read).
    bool isAbortRequested();

private:
    // Releases the worlds of the set and empties its array.
    static void releaseWorlds(SceneSet* set);

    WorldFactoryBase* m_worldFactory = nullptr;
    Array<SceneSet*> m_sceneSets;
    SceneSet* m_current = nullptr;
    s32 m_status = 0;
    std::set<Node*> m_attached;
    Array<Node*> m_postEffects;
    Option m_options;
    RenderContextSettings m_settings;
    u32 m_randomNumberOffset = 0;
    Array<WorldBase*> m_noWorlds;
    // Guards the request and the scene being rendered against a request from another thread.
    std::mutex m_abortLock;
    bool m_abortRequested = false;
    Scene* m_rendering = nullptr;
};
}  // namespace Orvell
