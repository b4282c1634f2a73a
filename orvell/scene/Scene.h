#pragma once

#include <orvell/shape/TransformNode.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>
#include <orvellcommon/sort/RadixSort.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <set>

namespace Orvell
{
class Camera;
class DataBufferManager;
class SceneSerialization;
class StreamBase;
struct Option;
class ThreadPool;
class ShapeBase;
class LightBase;
class MaterialNode;
class MaterialSystemBase;
class GraphMaterialSystem;
class TextureBase;
class TextureSystemBase;
namespace gm
{
class ShaderNodeBase;
}

// Visits held entries in order; returning false stops the walk.
typedef std::function<bool(Node*)> SceneVisitor;

// What the scene asks of its material system besides observing and referencing it. A table is
// bound from the system's class when the system is set (SceneMaterialSystemBinding below).
struct SceneMaterialSystemOps
{
    // Registers a shader node with a graph material system; nothing for other systems or nodes.
    void (*addShaderNode)(Observable* system, Node* node);
    // Hands a shader node or material description to the system's remove.
    void (*remove)(Observable* system, Node* node);
    // Whether the object is a shader node or material description that the system holds.
    bool (*holds)(Observable* system, Node* node);
    // Walks the system's iterator: shader nodes, then materials.
    void (*forEach)(Observable* system, const SceneVisitor& visit);
};

// The same for the texture system (a referenced registry, not an observable).
struct SceneTextureSystemOps
{
    void (*addTexture)(ReferencedObject* system, Node* texture);
    void (*removeTexture)(ReferencedObject* system, Node* texture);
    bool (*holds)(ReferencedObject* system, Node* node);
    // Walks the held textures in registry order.
    void (*forEach)(ReferencedObject* system, const SceneVisitor& visit);
};

// Binds the material-system calls of the scene to a system class. GraphSystemT and ShaderNodeT
// name the graph material system and its shader-node base (attach of a shader node registers it
// only with such a system); MaterialNodeT is the base of shader nodes and material descriptions.
// Used members: remove, getMaterialIdx and begin of SystemT, addNode of GraphSystemT;
// the iterator offers hasCurrent, next and get and is deleted after the walk.
template <class SystemT, class GraphSystemT = GraphMaterialSystem, class ShaderNodeT = gm::ShaderNodeBase,
          class MaterialNodeT = MaterialNode>
struct SceneMaterialSystemBinding
{
    static void addShaderNode(Observable* system, Node* node)
    {
        GraphSystemT* graph = dynamic_cast<GraphSystemT*>(static_cast<SystemT*>(system));
        ShaderNodeT* shader = dynamic_cast<ShaderNodeT*>(node);
        if (graph != nullptr && shader != nullptr)
            graph->addNode(shader);
    }
    static void remove(Observable* system, Node* node)
    {
        MaterialNodeT* material = dynamic_cast<MaterialNodeT*>(node);
        if (material != nullptr)
            static_cast<SystemT*>(system)->remove(material);
    }
    static bool holds(Observable* system, Node* node)
    {
        MaterialNodeT* material = dynamic_cast<MaterialNodeT*>(node);
        return material != nullptr && static_cast<SystemT*>(system)->getMaterialIdx(material) != -1;
    }
    static void forEach(Observable* system, const SceneVisitor& visit)
    {
        auto* it = static_cast<SystemT*>(system)->begin();
        for (; it->hasCurrent(); it->next())
        {
            if (!visit(const_cast<Node*>(static_cast<const Node*>(it->get()))))
                break;
        }
        delete it;
    }
    static const SceneMaterialSystemOps* ops()
    {
        static const SceneMaterialSystemOps table = {&addShaderNode, &remove, &holds, &forEach};
        return &table;
    }
};

// Binds the texture-system calls to a system class. Used members: addTexture, removeTexture,
// getTextureIndex (taking a TextureT) and begin (an iterator offering isValid, next and get).
template <class SystemT, class TextureT = TextureBase>
struct SceneTextureSystemBinding
{
    static void addTexture(ReferencedObject* system, Node* node)
    {
        TextureT* texture = dynamic_cast<TextureT*>(node);
        if (texture != nullptr)
            static_cast<SystemT*>(system)->addTexture(texture);
    }
    static void removeTexture(ReferencedObject* system, Node* node)
    {
        TextureT* texture = dynamic_cast<TextureT*>(node);
        if (texture != nullptr)
            static_cast<SystemT*>(system)->removeTexture(texture);
    }
    static bool holds(ReferencedObject* system, Node* node)
    {
        TextureT* texture = dynamic_cast<TextureT*>(node);
        return texture != nullptr && static_cast<SystemT*>(system)->getTextureIndex(texture) != -1;
    }
    static void forEach(ReferencedObject* system, const SceneVisitor& visit)
    {
        auto* it = static_cast<SystemT*>(system)->begin();
        for (; it->isValid(); it->next())
        {
            if (!visit(it->get()))
                break;
        }
        delete it;
    }
    static const SceneTextureSystemOps* ops()
    {
        static const SceneTextureSystemOps table = {&addTexture, &removeTexture, &holds, &forEach};
        return &table;
    }
};

// Everything that is rendered together: shapes, lights, the camera, grids and heterogeneous
// volumes, and references to the material system, texture system, data-buffer registry and
// thread pool of the engine API object. The scene observes what it holds and gathers the change
// flags it receives until the render context reads and clears them.
//
// References: one per held shape, light, volume entry, the camera, the material system, the
// texture system, the data-buffer registry and the background plane. Textures, shader nodes and
// data buffers are held by their systems; the environment slots and the background point at
// lights that are also attached. The thread pool is not referenced.
class Scene : public Observer
{
public:
    OV_DECLARE_ALLOCATOR(Scene)

    // Lobe types that pick an environment slot; any other value picks the main slot.
    static constexpr s32 LOBE_REFLECT = 3;
    static constexpr s32 LOBE_REFRACT = 4;
    static constexpr s32 LOBE_TRANSPARENT = 9;

    explicit Scene(const char* name = nullptr);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // ORs the flags into the pending change flags.
    void update(s32 flags) override;
    // The pending change flags; the render context reads and clears them through this reference.
    u32& getDirtyFlags() { return m_dirtyFlags; }

    // Adds an object by its node type: shapes, lights, the camera, shader nodes (to a graph
    // material system), textures (to the texture system), grids and volumes, data buffers (to the
    // registry). Other node types are ignored. An object whose class does not match its node type
    // is refused with a logged error and changes nothing.
    void attach(Node* node);
    // Removes an object by its node type; objects the scene does not hold are ignored.
    void detach(Node* node);
    void setCamera(Camera* camera);

    // Stores a light (node type 1) in the slot the lobe type chooses and attaches it; null
    // clears the slot. A light previously in the slot stays attached.
    void setEnvironmentLight(TransformNode* light, s32 lobeType);
    void setBackground(TransformNode* light);
    // A texture (node type 5) or null; referenced, not attached.
    void setBackgroundPlane(Node* texture);

    // Observes and references the system; the previous one is let go.
    template <class SystemT>
    void setMaterialSystem(SystemT* system)
    {
        setMaterialSystem(system, SceneMaterialSystemBinding<SystemT>::ops());
    }
    void setMaterialSystem(std::nullptr_t) { setMaterialSystem(nullptr, nullptr); }
    void setMaterialSystem(Observable* system, const SceneMaterialSystemOps* ops);

    template <class SystemT>
    void setTextureSystem(SystemT* system)
    {
        setTextureSystem(system, SceneTextureSystemBinding<SystemT>::ops());
    }
    void setTextureSystem(std::nullptr_t) { setTextureSystem(nullptr, nullptr); }
    void setTextureSystem(ReferencedObject* system, const SceneTextureSystemOps* ops);

    void setDataBufferManager(DataBufferManager* manager);
    // Not referenced.
    void setThreadPool(ThreadPool* pool) { m_threadPool = pool; }

    template <class SystemT = MaterialSystemBase>
    SystemT* getMaterialSystem() const
    {
        return static_cast<SystemT*>(m_materialSystem);
    }
    template <class SystemT = TextureSystemBase>
    SystemT* getTextureSystem() const
    {
        return static_cast<SystemT*>(m_textureSystem);
    }
    DataBufferManager* getDataBufferManager() const { return m_dataBufferManager; }
    Camera* getCamera() const { return m_camera; }
    Node* getBackgroundPlane() const { return m_backgroundPlane; }
    TransformNode* getBackground() const { return m_background; }
    // The slot setEnvironmentLight would choose, as stored (no fallback to the main slot).
    TransformNode* getEnvironmentLight(s32 lobeType) const;
    // The grids and heterogeneous volumes (an object may stand in it more than once).
    const Array<Observable*>& getVolumes() const { return m_volumes; }
    // Attached shapes in ascending address order; attached lights in attach order.
    const std::set<TransformNode*>& getShapes() const { return m_shapes; }
    const Array<TransformNode*>& getLights() const { return m_lights; }
    // Raises code 0 ("m_threadPool != 0") when no pool is set.
    ThreadPool* getThreadPool() const;

    // The abort flag of a render of the scene, which the worlds test after their passes. The
    // requests are counted, and a test that finds the flag up counts every request made until
    // then as seen: a request that came after a render's last such test is told apart
    // (hasUnseenAbortRequest), so that it can end the next render instead of going with this one.
    void requestAbort()
    {
        m_abortRequests.fetch_add(1, std::memory_order_acq_rel);
        m_abortRequested.store(1, std::memory_order_release);
    }
    u32 isAbortRequested() const
    {
        if (m_abortRequested.load(std::memory_order_acquire) == 0)
            return 0;
        const u64 made = m_abortRequests.load(std::memory_order_acquire);
        u64 seen = m_abortRequestsSeen.load(std::memory_order_relaxed);
        while (seen < made && !m_abortRequestsSeen.compare_exchange_weak(seen, made, std::memory_order_acq_rel))
        {
        }
        return 1;
    }
    // Lowers the flag only: a request no test has found stays unseen.
    void clearAbortRequest() { m_abortRequested.store(0, std::memory_order_release); }
    // Whether a request came after the last test that found the flag up (or none found it).
    bool hasUnseenAbortRequest() const
    {
        return m_abortRequests.load(std::memory_order_acquire) > m_abortRequestsSeen.load(std::memory_order_acquire);
    }
    // Lowers the flag and counts every request made so far as seen.
    void resetAbortRequest()
    {
        clearAbortRequest();
        m_abortRequestsSeen.store(m_abortRequests.load(std::memory_order_acquire), std::memory_order_release);
    }

    // Writes the scene as one complete record stream (SceneStream.h); with options, their record
    // is included.
    void write(const Option* options, StreamBase* stream) const;
    // Reads one complete record stream into the scene as it stands (nothing is removed first);
    // with options, the stream's option record is copied into them. The whole stream is checked
    // before anything changes: a damaged, truncated or mixed-version stream raises an engine
    // error and leaves the scene and the options as they were.
    void read(Option* options, StreamBase* stream);
    // The reader's linking step: every shape, light and the graph material system replace the
    // identifiers they read by the objects read for them; then the background and main
    // environment links are set (to lights of this scene only, else null).
    void relink(SceneSerialization& serialization);

    // Fills out with the shapes ordered by their current shape index (ties by address, shapes
    // without index last) and renumbers them 0 .. n-1; instances learn their base shape's index.
    template <class ShapeT = ShapeBase>
    void sortShapes(Array<ShapeT*>& out);
    // The first held object with exactly this name: shapes, lights, the camera, the material
    // system's entries, the textures. Null when none.
    Node* findByName(const char* name) const;
    bool contains(Node* node) const;
    // Appends shapes, lights, the camera, the material system's entries and the textures.
    void getAllNodes(Array<Node*>& out) const;
    // Appends the lights that are not environment lights, and the main environment light.
    template <class LightT = LightBase>
    void getSampledLights(Array<LightT*>& out) const;
    // Union of the world boxes of every shape's render mesh; the empty box without shapes.
    template <class ShapeT = ShapeBase, class MaterialSystemT = MaterialSystemBase,
              class TextureSystemT = TextureSystemBase>
    Aabb getAabb();

private:
    void attachShape(Node* node);
    void attachLight(Node* node);
    void attachCamera(Node* node);
    void attachTexture(Node* node);
    void attachVolume(Node* node);
    void attachDataBuffer(Node* node);
    void detachLight(Node* node);
    void detachVolume(Node* node);
    void visitAll(const SceneVisitor& visit) const;
    TransformNode*& envSlot(s32 lobeType);
    // One pass of read over the records; refuseMaterials / refuseTextures when the scene's material
    // or texture system cannot take the graph material or texture record.
    void readRecords(Option* options, StreamBase* stream, bool refuseMaterials, bool refuseTextures);

    std::set<TransformNode*> m_shapes;
    Array<TransformNode*> m_lights;
    Camera* m_camera;
    Array<Observable*> m_volumes;
    u32 m_dirtyFlags;
    Observable* m_materialSystem;
    const SceneMaterialSystemOps* m_materialSystemOps;
    ReferencedObject* m_textureSystem;
    const SceneTextureSystemOps* m_textureSystemOps;
    DataBufferManager* m_dataBufferManager;
    TransformNode* m_envLight;
    TransformNode* m_envLightReflection;
    TransformNode* m_envLightRefraction;
    TransformNode* m_envLightTransparency;
    TransformNode* m_background;
    Node* m_backgroundPlane;
    std::atomic<u32> m_abortRequested;
    std::atomic<u64> m_abortRequests{0};
    mutable std::atomic<u64> m_abortRequestsSeen{0};
    ThreadPool* m_threadPool;
};

template <class ShapeT>
void Scene::sortShapes(Array<ShapeT*>& out)
{
    const u64 nShapes = m_shapes.size();
    Array<SortData> src(nShapes);
    Array<ShapeT*> shapes(nShapes);
    u64 i = 0;
    for (TransformNode* node : m_shapes)
    {
        ShapeT* shape = static_cast<ShapeT*>(node);
        shapes[i] = shape;
        src[i].m_key = shape->getShapeIdx();
        src[i].m_value = static_cast<u32>(i);
        ++i;
    }
    radixSort32(src.begin(), static_cast<int>(nShapes));
    out.resize(nShapes, true);
    for (i = 0; i < nShapes; ++i)
    {
        OV_ASSERT(src[i].m_value < nShapes, 4);
        out[i] = shapes[src[i].m_value];
        out[i]->setShapeIdx(static_cast<u32>(i));
    }
    for (u64 j = 0; j < nShapes; ++j)
    {
        const auto* base = out[j]->getBaseShape();
        if (base != nullptr && static_cast<u32>(base->getShapeIdx()) != 0xFFFFFFFFu)
        {
            s32 baseIdx = static_cast<s32>(base->getShapeIdx());
            out[j]->setBaseShapeIdx(baseIdx);
        }
    }
}

template <class LightT>
void Scene::getSampledLights(Array<LightT*>& out) const
{
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        LightT* light = static_cast<LightT*>(m_lights[i]);
        if (!light->isEnvLight() || m_lights[i] == m_envLight)
            out.pushBack(light);
    }
}

template <class ShapeT, class MaterialSystemT, class TextureSystemT>
Aabb Scene::getAabb()
{
    Aabb box;
    box.setEmpty();
    for (TransformNode* node : m_shapes)
    {
        ShapeT* shape = static_cast<ShapeT*>(node);
        auto* mesh = shape->buildRenderMesh(getMaterialSystem<MaterialSystemT>(),
                                            getTextureSystem<TextureSystemT>(), this);
        const Aabb meshBox = mesh->getWorldAabb();
        box.includeAabb(meshBox);
    }
    return box;
}
}  // namespace Orvell
