#pragma once
// The world factory of one OpenCL device: it makes a GPU world, compiles the scene into it and
// keeps the world's device data in step with the scene's change flags. Each compile runs only the
// steps its flags ask for; heavy work goes to the scene's thread pool as compile jobs.

#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/TextureKernel.h>
#include <orvell/world/WorldBase.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

#include <map>

namespace cmx
{
struct Device;
}

namespace Orvell
{
namespace gm
{
class ShaderNodeBase;
}
class LightBase;
class MappedWorldBuffers;
class MaterialSystemBase;
class Node;
class RtGpuAlgorithmBase;
class ShapeBase;
class TextureBase;
class TextureSystemBase;
class WorldRTGpu;

// Change flags of the compile, as the scene collects them.
enum GpuCompileFlag : u32
{
    GPU_CHANGE_GEOMETRY = 0x1,
    GPU_CHANGE_TRANSFORM = 0x2,
    GPU_CHANGE_LIGHTS = 0x4,
    GPU_CHANGE_MATERIALS = 0x8,
    GPU_CHANGE_EMISSIVE = 0x10,
    GPU_CHANGE_TEXTURES = 0x20,
    GPU_CHANGE_CAMERA = 0x80,
    GPU_CHANGE_DATA_BUFFERS = 0x100,
    GPU_CHANGE_COLOR_TABLE = 0x200,
    GPU_CHANGE_GRIDS = 0x10000,
    GPU_CHANGE_VOLUMES = 0x20000,
    GPU_CHANGE_ALL = 0xffffffffu,
};

// Status of a compile interrupted by the scene's abort request.
constexpr int GPU_COMPILE_ABORTED = 17;

// What one compile hands to its steps. The compiled list is in "position == shape index" form:
// entry i has shape index i, and an instance's geometry shape index is the position of the entry
// for its base shape (the base's render mesh).
class CompileContext
{
public:
    Array<ShapeBase*>* m_shapes = nullptr;
    MaterialSystemBase* m_materialSystem = nullptr;
    TextureSystemBase* m_textureSystem = nullptr;
    Scene* m_scene = nullptr;  // its light list is what the mesh-light steps change
    Camera* m_camera = nullptr;
    // The rendering origin (the settings'), which the emission estimates' lookups of positions
    // add back as shading does.
    float4 m_renderOrigin = make_float4(0.f, 0.f, 0.f, 0.f);
};

// Host arrays the geometry step fills: every face, one record per compiled shape.
class CompiledSceneData
{
public:
    Array<cl::Face> m_faces;
    Array<cl::ShapeData> m_shapeData;
};

// The place of one shape's data in the shared vertex, normal, uv and face arrays (elements).
struct BinderImpl
{
    struct Offsets
    {
        u32 m_vertex = 0;
        u32 m_normal = 0;
        u32 m_uv0 = 0;
        u32 m_uv1 = 0;
        u32 m_tangent = 0;
        u32 m_face = 0;
    };
};

// Material node to material index of one material system, built right before a lookup run.
class MaterialIndexMap
{
public:
    explicit MaterialIndexMap(MaterialSystemBase* materials);

    std::map<const Node*, s32> m_map;
    MaterialSystemBase* m_materials;
};

class WorldRTGpuFactory : public WorldFactoryBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRTGpuFactory)

    typedef RtGpuAlgorithmBase* (*AlgorithmCreator)(cmx::Device* device, const Scene* scene);

    explicit WorldRTGpuFactory(cmx::Device* device);
    ~WorldRTGpuFactory() override = default;

    // Makes the world, appends it to worlds, compiles everything into it and gives it its
    // algorithm. The world stays in worlds whatever the status.
    int create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;
    // The compile of worlds[0] for the change flags: 0, 17 on abort, else the failed steps' status.
    int update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;

    // A new world on device; nothing compiled.
    static WorldRTGpu* createWorld(cmx::Device* device, RenderContextSettings* settings);
    // The path tracer of a new world on device.
    static RtGpuAlgorithmBase* createAlgorithm(cmx::Device* device, const Scene* scene);
    // -1 for a material the map lacks; a stored index that no longer matches fails (code 0).
    static s32 getMaterialIndex(const MaterialIndexMap& map, const Node* material);
    // Drops the scene's mesh lights and lists the emissive materials of the material system.
    static void collectEmissiveMaterials(CompileContext* context, Array<Node*>& out);

    // Fills dst, a world on device made with createWorld, with the compile of src (a GPU world
    // whose buffers mapped holds) instead of compiling the scene again. flags are the compile's
    // change flags (GPU_CHANGE_ALL on the first copy); the volume bits re-run the volume step for
    // dst. dst keeps the algorithm it has, with its sampler, random offset and frame count; a
    // world without one gets a new one from the factory's creator. dst gets an out-of-core texture
    // cache of its own on device when the settings ask for one or src has one (released
    // otherwise). Code 14 when src is not a GPU world.
    void copyDatas(cmx::Device* device, WorldRTGpu* dst, Scene* scene, WorldBase* src,
                   RenderContextSettings* settings, const MappedWorldBuffers& mapped, u32 flags);

    cmx::Device* getDevice() const { return m_device; }
    void setAlgorithmCreator(AlgorithmCreator creator) { m_algorithmCreator = creator; }

private:
    cmx::Device* m_device;
    AlgorithmCreator m_algorithmCreator;
};

// The factory of a render context with one GPU device (devices[0]); null without a device.
WorldFactoryBase* makeGpuWorldFactory(const Array<cmx::Device*>& devices);

// Mesh processing of the compile.
// An instance that is a portal or, with a material system, whose faces emit gets a face range of
// its own (its faces then carry its own mesh lights).
BinderImpl::Offsets computeMeshOffsets(const Array<ShapeBase*>& shapes, Array<BinderImpl::Offsets>* offsets,
                                       MaterialSystemBase* materials = nullptr);
int processMeshes(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData);
int processMeshLights(CompileContext* context, WorldRTGpu* world, const Array<Node*>& emissive, cl::Face* faces);
int assignShapeMaterials(CompileContext* context, cl::ShapeData* shapeData, cl::Face* faces);

// Bytes of the four vertex streams of the shapes (positions, normals and tangents, uv channel 0,
// uv channel 1); instances and curves own none.
void computeVertexStreamBytes(const Array<ShapeBase*>& shapes, u64 bytes[4]);

// Header of a texture whose level-0 texels start at offset in the texture pool.
void fillGpuHeader(const TextureBase* texture, u64 offset, GpuTextureHeader* header,
                   const RenderContextSettings* settings);
// The texture step: every texture of the scene's texture system prepared, its texels in the
// world's pool (written only when new or changed) and one header per texture, or served through
// the out-of-core cache when they do not fit the device or a cache is asked for. uploads receives
// the number of textures written. Returns 0; a failure raises the engine exception (codes 0, 4
// and 5 of the header checks).
int compileTextures(Scene* scene, WorldRTGpu* world, RenderContextSettings* settings, u32* uploads);
// The smaller of sizeMiB and the device's largest allocation in MiB.
u32 clampOocCacheSize(cmx::Device* device, u32 sizeMiB);
// The textures of the scene's texture system, in its order (the order of the texture headers).
void collectTextures(Scene* scene, Array<TextureBase*>& out);
// Makes textures, in header order, the files of the world's out-of-core cache and builds the
// cache's device copy on the world's device (code 14 when the world has no cache).
void registerOocTextures(WorldRTGpu* world, Array<TextureBase*>& textures);
// Scene buffer index gets one record per heterogeneous volume; each grid and lookup table is
// uploaded to the grid pool once for as long as it lives.
void compileVolumes(u32 flags, Scene* scene, WorldRTGpu* world, RenderContextSettings* settings, int index);

// The shape's placement in its record: transform, motion, origin (centre of its world box),
// group ids, colours and render layers.
void writeShapePlacement(const ShapeBase* shape, cl::ShapeData* record);

// Render-layer mask of a shape layer: every layer for -1 (or a layer beyond 31), else its bit.
u32 shapeLayerMask(s32 layer);
}  // namespace Orvell
