/*
 * Keeps the set of objects that are rendered together, adding and removing them by node type and
 * gathering the change flags they report. attach and detach switch on the node type, and the
 * helpers then check the class with dynamic_cast before touching any member. Shapes, lights,
 * volumes and the camera are stored here with a reference and an observer registration, while
 * materials, textures and data buffers are passed on to their systems, which have to be set
 * beforehand. The systems are called through operation tables, so this code needs no knowledge of
 * their classes. Name search and node listing share one walk, visitAll, which fixes the order in
 * which objects are found.
 */
#include <orvell/scene/Scene.h>

#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvellcommon/base/Log.h>

#include <cstring>

namespace Orvell
{
namespace
{
// Callers have already ruled out a null node, since its name and type are read here. It only logs;
// the caller must return by itself to leave the scene unchanged.
void logRefused(const char* operation, const Node* node, const char* expected)
{
    Logger::getInstance()->print(LOG_ERROR, "Scene::%s: node \"%s\" of type %d is not %s; ignored\n", operation,
                                 node->getName(), node->getNodeType(), expected);
}
}  // namespace

Scene::Scene(const char* name)
    : Observer(NODE_SCENE, name),
      m_camera(nullptr),
      m_dirtyFlags(0),
      m_materialSystem(nullptr),
      m_materialSystemOps(nullptr),
      m_textureSystem(nullptr),
      m_textureSystemOps(nullptr),
      m_dataBufferManager(nullptr),
      m_envLight(nullptr),
      m_envLightReflection(nullptr),
      m_envLightRefraction(nullptr),
      m_envLightTransparency(nullptr),
      m_background(nullptr),
      m_backgroundPlane(nullptr),
      m_abortRequested(0),
      m_threadPool(nullptr)
{
    clearAbortRequest();
}

// Each observed object is unregistered before its release, because the release may destroy it, and
// because an object that outlives the scene must not keep a pointer to a dead observer. The
// environment slots and the background are not released: their lights are paid for by the entries
// in m_lights.
Scene::~Scene()
{
    for (TransformNode* shape : m_shapes)
    {
        shape->removeObserver(this);
        shape->release();
    }
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        m_lights[i]->removeObserver(this);
        m_lights[i]->release();
    }
    for (u64 i = 0; i < m_volumes.getSize(); ++i)
    {
        m_volumes[i]->removeObserver(this);
        m_volumes[i]->release();
    }
    if (m_camera != nullptr)
    {
        m_camera->removeObserver(this);
        m_camera->release();
    }
    if (m_backgroundPlane != nullptr)
        m_backgroundPlane->release();
    if (m_materialSystem != nullptr)
    {
        m_materialSystem->removeObserver(this);
        m_materialSystem->release();
    }
    if (m_textureSystem != nullptr)
    {
        // The scene registers with each texture but keeps no list of them, so it finds them again
        // through the system's walk. This has to come before the system is released, and the
        // callback returns true throughout so that the walk reaches the last texture.
        m_textureSystemOps->forEach(m_textureSystem, [this](Node* texture) {
            Observable* observable = dynamic_cast<Observable*>(texture);
            if (observable != nullptr)
                observable->removeObserver(this);
            return true;
        });
        m_textureSystem->release();
    }
    if (m_dataBufferManager != nullptr)
    {
        m_dataBufferManager->removeObserver(this);
        m_dataBufferManager->release();
    }
}

// Flags merge and are not counted: 0x1 followed by 0x4 leaves 0x5, and a repeated 0x4 changes
// nothing. Bits stay set until someone clears them through getDirtyFlags.
void Scene::update(s32 flags)
{
    m_dirtyFlags |= static_cast<u32>(flags);
}

void Scene::attach(Node* node)
{
    if (node == nullptr)
        return;
    switch (node->getNodeType())
    {
    case NODE_SHAPE:
        attachShape(node);
        break;
    case NODE_LIGHT:
        attachLight(node);
        break;
    case NODE_CAMERA:
        attachCamera(node);
        break;
    case NODE_MATERIAL:
        // Without a material system the node is dropped silently and not remembered, so the system
        // has to be set before materials are attached.
        if (m_materialSystem != nullptr)
            m_materialSystemOps->addShaderNode(m_materialSystem, node);
        break;
    case NODE_TEXTURE:
        attachTexture(node);
        break;
    case NODE_GRID_CALLBACK:
    case NODE_HETERO_VOLUME:
        attachVolume(node);
        break;
    case NODE_DATA_BUFFER:
        attachDataBuffer(node);
        break;
    default:
        break;
    }
}

void Scene::attachShape(Node* node)
{
    TransformNode* shape = dynamic_cast<TransformNode*>(node);
    if (shape == nullptr)
    {
        logRefused("attach", node, "a shape");
        return;
    }
    // One reference per held shape: attaching a held shape again changes nothing, so one detach
    // gives back everything the scene took.
    if (m_shapes.insert(shape).second)
    {
        shape->addObserver(this);
        shape->addRef();
    }
}

void Scene::attachLight(Node* node)
{
    TransformNode* light = dynamic_cast<TransformNode*>(node);
    if (light == nullptr)
    {
        logRefused("attach", node, "a light");
        return;
    }
    // A light already held keeps its position and its single reference. setEnvironmentLight and
    // setBackground rely on this, as they attach a light on each call.
    if (m_lights.find(light) >= 0)
        return;
    light->addRef();
    m_lights.pushBack(light);
    light->addObserver(this);
}

void Scene::attachCamera(Node* node)
{
    Camera* camera = dynamic_cast<Camera*>(node);
    if (camera == nullptr)
    {
        logRefused("attach", node, "a camera");
        return;
    }
    // Setting the current camera again must stop here: if the scene held the last reference, the
    // release below would destroy the camera just before it is stored again.
    if (camera == m_camera)
        return;
    if (m_camera != nullptr)
    {
        m_camera->removeObserver(this);
        m_camera->release();
    }
    m_camera = camera;
    m_camera->addObserver(this);
    m_camera->addRef();
}

void Scene::attachTexture(Node* node)
{
    Observable* texture = dynamic_cast<Observable*>(node);
    if (texture == nullptr)
    {
        logRefused("attach", node, "a texture");
        return;
    }
    if (m_textureSystem != nullptr)
        m_textureSystemOps->addTexture(m_textureSystem, node);
    // The scene observes the texture even when no texture system is set, but takes no reference of
    // its own.
    texture->addObserver(this);
}

void Scene::attachVolume(Node* node)
{
    Observable* volume = dynamic_cast<Observable*>(node);
    if (volume == nullptr)
    {
        logRefused("attach", node, "a grid or volume");
        return;
    }
    // Volumes are not checked for duplicates, unlike shapes and lights. Attaching one twice makes
    // two entries with two references, and each detach gives back one of them.
    m_volumes.pushBack(volume);
    volume->addRef();
    volume->addObserver(this);
}

void Scene::attachDataBuffer(Node* node)
{
    DataBuffer* buffer = dynamic_cast<DataBuffer*>(node);
    if (buffer == nullptr)
    {
        logRefused("attach", node, "a data buffer");
        return;
    }
    // The scene neither references nor observes the buffer itself; it observes the registry
    // instead. Without a registry the call has no effect.
    if (m_dataBufferManager != nullptr)
        m_dataBufferManager->add(buffer);
}

void Scene::setCamera(Camera* camera)
{
    // A null camera is ignored by attach, so this cannot clear the camera; detach the current one
    // for that.
    attach(camera);
}

void Scene::detach(Node* node)
{
    if (node == nullptr)
        return;
    if (node == m_backgroundPlane)
    {
        m_backgroundPlane = nullptr;
        node->release();
    }
    switch (node->getNodeType())
    {
    case NODE_SHAPE:
    {
        // Compared by address only: the object need not be a shape to be looked up.
        auto it = m_shapes.find(static_cast<TransformNode*>(dynamic_cast<TransformNode*>(node)));
        if (it != m_shapes.end())
        {
            // The pointer is copied out first, because erase invalidates the iterator.
            TransformNode* shape = *it;
            m_shapes.erase(it);
            shape->removeObserver(this);
            shape->release();
        }
        break;
    }
    case NODE_LIGHT:
        detachLight(node);
        break;
    case NODE_CAMERA:
        if (m_camera != nullptr && node == static_cast<Node*>(m_camera))
        {
            // The member is cleared before the calls on the camera, so m_camera does not point at
            // an object that the release may have destroyed.
            Camera* camera = m_camera;
            m_camera = nullptr;
            camera->removeObserver(this);
            camera->release();
        }
        break;
    // Material descriptions are accepted here although attach ignores them: they can be removed
    // through the scene but not added through it.
    case NODE_MATERIAL:
    case NODE_MATERIAL_DESC:
        if (m_materialSystem != nullptr)
            m_materialSystemOps->remove(m_materialSystem, node);
        break;
    case NODE_TEXTURE:
    {
        // Observation ends before the system lets go of the texture, since that may drop its last
        // reference.
        Observable* texture = dynamic_cast<Observable*>(node);
        if (texture != nullptr)
            texture->removeObserver(this);
        if (m_textureSystem != nullptr)
            m_textureSystemOps->removeTexture(m_textureSystem, node);
        break;
    }
    case NODE_GRID_CALLBACK:
    case NODE_HETERO_VOLUME:
        detachVolume(node);
        break;
    case NODE_DATA_BUFFER:
    {
        DataBuffer* buffer = dynamic_cast<DataBuffer*>(node);
        if (buffer != nullptr && m_dataBufferManager != nullptr)
            m_dataBufferManager->remove(buffer);
        break;
    }
    default:
        break;
    }
}

void Scene::detachLight(Node* node)
{
    TransformNode* light = dynamic_cast<TransformNode*>(node);
    if (light == nullptr)
        return;
    const s64 idx = m_lights.find(light);
    TransformNode** slots[] = {&m_envLight, &m_envLightReflection, &m_envLightRefraction, &m_envLightTransparency};
    // One light can fill several slots, for instance the main and the reflection slot, so all four
    // are tested. The slots and the background hold plain pointers, which would dangle after the
    // release below. They are cleared even when the light is not in m_lights.
    for (TransformNode** slot : slots)
    {
        if (*slot == light)
            *slot = nullptr;
    }
    if (m_background == light)
        m_background = nullptr;
    if (idx != -1)
    {
        m_lights.removeAt(static_cast<u64>(idx));
        light->removeObserver(this);
        light->release();
    }
}

void Scene::detachVolume(Node* node)
{
    Observable* volume = dynamic_cast<Observable*>(node);
    if (volume == nullptr)
        return;
    const s64 idx = m_volumes.find(volume);
    if (idx == -1)
        return;
    m_volumes.removeAt(static_cast<u64>(idx));
    volume->removeObserver(this);
    volume->release();
}

// Returns the slot itself by reference, so the setter can assign through it. Lobe type 3 gives the
// reflection slot, 4 refraction and 9 transparency; 0 or 7, like other values, gives the main
// slot.
TransformNode*& Scene::envSlot(s32 lobeType)
{
    switch (lobeType)
    {
    case LOBE_REFLECT:
        return m_envLightReflection;
    case LOBE_REFRACT:
        return m_envLightRefraction;
    case LOBE_TRANSPARENT:
        return m_envLightTransparency;
    default:
        return m_envLight;
    }
}

TransformNode* Scene::getEnvironmentLight(s32 lobeType) const
{
    // The cast only lets the const getter share envSlot; the pointer is copied out and nothing is
    // written.
    return const_cast<Scene*>(this)->envSlot(lobeType);
}

void Scene::setEnvironmentLight(TransformNode* light, s32 lobeType)
{
    if (light != nullptr && light->getNodeType() != NODE_LIGHT)
    {
        logRefused("setEnvironmentLight", light, "a light");
        return;
    }
    // Only the address is stored here; the attach that follows supplies the reference that keeps
    // the light alive. The replaced light remains in m_lights and goes on being part of the scene.
    envSlot(lobeType) = light;
    if (light != nullptr)
        attach(light);
}

void Scene::setBackground(TransformNode* light)
{
    if (light != nullptr && light->getNodeType() != NODE_LIGHT)
    {
        logRefused("setBackground", light, "a light");
        return;
    }
    m_background = light;
    if (light != nullptr)
        attach(light);
}

void Scene::setBackgroundPlane(Node* texture)
{
    if (texture != nullptr && texture->getNodeType() != NODE_TEXTURE)
    {
        logRefused("setBackgroundPlane", texture, "a texture");
        return;
    }
    // Take the new reference first: the same texture may be set again.
    if (texture != nullptr)
        texture->addRef();
    if (m_backgroundPlane != nullptr)
        m_backgroundPlane->release();
    m_backgroundPlane = texture;
}

void Scene::setMaterialSystem(Observable* system, const SceneMaterialSystemOps* ops)
{
    if (system != nullptr && ops == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Scene::setMaterialSystem: no operations for the system; ignored\n");
        return;
    }
    // The new system is referenced before the old one is released, as both may be the same object.
    // With one reference held, setting it again goes from 1 to 2 and back to 1 instead of touching
    // 0.
    if (system != nullptr)
    {
        system->addObserver(this);
        system->addRef();
    }
    if (m_materialSystem != nullptr)
    {
        // When the same system is set again, removing the observer would undo the registration
        // made just above.
        if (m_materialSystem != system)
            m_materialSystem->removeObserver(this);
        m_materialSystem->release();
    }
    m_materialSystem = system;
    // The table is cleared together with the system, so a test of the system pointer is enough
    // before any call through the table.
    m_materialSystemOps = system != nullptr ? ops : nullptr;
}

void Scene::setTextureSystem(ReferencedObject* system, const SceneTextureSystemOps* ops)
{
    if (system != nullptr && ops == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Scene::setTextureSystem: no operations for the system; ignored\n");
        return;
    }
    // The system is referenced but not observed, being no Observable; change flags come from the
    // textures, which attachTexture observes one by one.
    if (system != nullptr)
        system->addRef();
    if (m_textureSystem != nullptr)
        m_textureSystem->release();
    m_textureSystem = system;
    m_textureSystemOps = system != nullptr ? ops : nullptr;
}

void Scene::setDataBufferManager(DataBufferManager* manager)
{
    if (manager != nullptr)
    {
        manager->addObserver(this);
        manager->addRef();
    }
    if (m_dataBufferManager != nullptr)
    {
        // Same order and same exception for an unchanged object as in setMaterialSystem.
        if (m_dataBufferManager != manager)
            m_dataBufferManager->removeObserver(this);
        m_dataBufferManager->release();
    }
    m_dataBufferManager = manager;
}

ThreadPool* Scene::getThreadPool() const
{
    OV_ASSERT(m_threadPool != 0, 0);
    return m_threadPool;
}

// Visits shapes by ascending address, lights in attach order, the camera, material entries and
// then textures, until the visitor returns false. Volumes, data buffers and the background plane
// are not visited. The visitor must not attach or detach shapes or lights, as the loops run
// directly over the containers.
void Scene::visitAll(const SceneVisitor& visit) const
{
    for (TransformNode* shape : m_shapes)
    {
        if (!visit(shape))
            return;
    }
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        if (!visit(m_lights[i]))
            return;
    }
    if (m_camera != nullptr && !visit(m_camera))
        return;
    // The system's walk returns nothing, so the visitor's last answer is captured here; otherwise
    // a stop among the materials would still go on to the textures.
    bool goOn = true;
    if (m_materialSystem != nullptr)
    {
        m_materialSystemOps->forEach(m_materialSystem, [&](Node* entry) { return goOn = visit(entry); });
        if (!goOn)
            return;
    }
    if (m_textureSystem != nullptr)
        m_textureSystemOps->forEach(m_textureSystem, visit);
}

// With equal names the order of visitAll decides: a shape is found before a light, and a light
// before a texture. The comparison is exact and case-sensitive.
Node* Scene::findByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    Node* found = nullptr;
    visitAll([&](Node* node) {
        if (node != nullptr && std::strcmp(node->getName(), name) == 0)
        {
            found = node;
            return false;
        }
        return true;
    });
    return found;
}

// Covers shapes, lights, materials and textures only. A held camera, volume or data buffer yields
// false, although findByName can find the camera.
bool Scene::contains(Node* node) const
{
    if (node == nullptr)
        return false;
    // Shapes and lights enter only through attach, which files them by node type; finding the
    // address among them is the same as testing the class first.
    TransformNode* transform = dynamic_cast<TransformNode*>(node);
    if (transform != nullptr)
    {
        if (m_shapes.count(transform) != 0 || m_lights.find(transform) >= 0)
            return true;
    }
    if (m_materialSystem != nullptr && m_materialSystemOps->holds(m_materialSystem, node))
        return true;
    if (m_textureSystem != nullptr && m_textureSystemOps->holds(m_textureSystem, node))
        return true;
    return false;
}

// Appends without clearing the array, so entries already in it stay in front.
void Scene::getAllNodes(Array<Node*>& out) const
{
    visitAll([&](Node* node) {
        if (node != nullptr)
            out.pushBack(node);
        return true;
    });
}
}  // namespace Orvell
