// Meshes read from files through the mesh reader registry.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvell/io/meshio/MeshIo.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Orvell
{
namespace
{
struct ReleaseScene
{
    void operator()(Scene* scene) const { scene->release(); }
};
using ScenePtr = std::unique_ptr<Scene, ReleaseScene>;

// The reader's status becomes the last error; the failures a caller can act on get a text too.
void storeReaderStatus(int status)
{
    setLastError(status);
    if (status == 1)
        setLastErrorMessage("no mesh reader for this file");
    else if (status == 3)
        setLastErrorMessage("mesh file could not be opened");
}

// The file is opened exactly as named: the reader takes the caller's path, never a search prefix.
int readMeshFile(Api* api, const char* path, Scene* scene, float scale)
{
    return MeshIo::getInstance()->read(path, api, scene, scale, -1);
}

// The scene's shapes in the order they were made (which is the order the reader met them).
std::vector<ShapeBase*> shapesInFileOrder(const Scene& scene)
{
    std::vector<ShapeBase*> shapes;
    for (TransformNode* node : scene.getShapes())
        if (ShapeBase* shape = dynamic_cast<ShapeBase*>(node))
            shapes.push_back(shape);
    std::sort(shapes.begin(), shapes.end(), [](const ShapeBase* a, const ShapeBase* b) { return a->getId() < b->getId(); });
    return shapes;
}
}  // namespace

ShapeBase* CreateMeshFromFile(Api* api, const char* name, const char* path, float scale)
{
    return callGuarded<ShapeBase*>(nullptr, [&]() -> ShapeBase* {
        OV_ASSERT(path != nullptr, "path is 0", OV_ERROR_NULL);
        ScenePtr scene(new Scene());
        storeReaderStatus(readMeshFile(api, path, scene.get(), scale));
        const std::vector<ShapeBase*> shapes = shapesInFileOrder(*scene);
        if (shapes.empty())
            return nullptr;
        ShapeBase* shape = shapes.front();
        shape->addRef();
        if (name != nullptr)
            shape->setName(name);
        if (shape->getNumFaces() <= 0)
        {
            shape->release();
            return nullptr;
        }
        // The temporary scene gives back its reference; the caller holds the shape alone.
        scene.reset();
        return shape;
    });
}

void ImportMeshFile(Api* api, void* /*unused*/, const char* path, float targetSize)
{
    callGuarded([&] {
        OV_ASSERT(path != nullptr, "path is 0", OV_ERROR_NULL);
        ApiImpl* impl = getImpl(api);
        RenderContextNode* context = impl != nullptr ? impl->getRenderContext() : nullptr;
        Scene* current = context != nullptr ? context->getSceneNode() : nullptr;
        // Without a current scene nothing is read: the reader would leave materials behind for
        // shapes that go nowhere.
        if (current == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            setLastErrorMessage("no current scene");
            return;
        }
        ScenePtr scene(new Scene());
        if (MaterialSystemBase* materials = impl->getMaterialSystem())
            scene->setMaterialSystem(materials);
        if (DefaultTextureSystem* textures = impl->getTextureSystem())
            scene->setTextureSystem(textures);
        scene->setDataBufferManager(impl->getDataBufferManager());
        const int status = readMeshFile(api, path, scene.get(), 0.0f);
        const std::vector<ShapeBase*> shapes = shapesInFileOrder(*scene);
        if (!shapes.empty())
        {
            // Centred at the origin with the largest extent equal to the target size. A file
            // whose box has no extent keeps its transforms (the scale would not be finite).
            const Aabb box = scene->getAabb();
            const float extent = box.getExtent().s[box.getMaxExtentAxis()];
            const float s = targetSize / extent;
            const bool fit = targetSize > 0.0f && extent > 0.0f && std::isfinite(s);
            const float4 t = box.getCenter() * float4(-s);
            for (ShapeBase* shape : shapes)
            {
                if (fit)
                {
                    set4f(api, shape, "translation", t.x, t.y, t.z, 0.0f);
                    set4f(api, shape, "scale", s, s, s, 0.0f);
                }
                shape->addRef();
                if (shape->getNumFaces() <= 0)
                {
                    shape->release();
                    break;
                }
                sceneAttach(api, current, shape);
                shape->release();
            }
        }
        // The nested calls above clear the record; the reader's status is what the caller sees.
        storeReaderStatus(status);
    });
}
}  // namespace Orvell
