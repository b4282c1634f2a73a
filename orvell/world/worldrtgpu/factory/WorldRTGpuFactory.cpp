/*
 * Turns a host scene into the device buffers, flags and ray-cast data of a GPU path-tracing world.
 * Creation and update both end in compileScene, which takes a mask of change bits and runs its
 * stages in a fixed order: shapes, geometry, materials, transforms, emission, volumes, textures,
 * data buffers, lights, camera volume and color table. A stage may add bits for later stages or
 * clear those it has already served, so the order is part of the logic. The stages share one list
 * of compiled shapes in which position equals shape index, and the device records follow that
 * numbering. A second path fills a world on another device from mapped buffers of a finished one.
 */
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuPathTrace.h>

#include <orvell/light/Ibl.h>
#include <orvell/light/LightBase.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/SurfaceReads.h>
#include <orvell/ooc/FileCache.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/MappedWorldBuffers.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactoryImpl.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Orvell
{
namespace
{
constexpr u64 kLightStreamCapacity = 0x10000;

// Lets the pool build the render meshes in parallel. The pointer that buildRenderMesh returns is
// dropped here; gatherShapes calls it again once the pool has drained and takes the entry from
// that call.
struct ShapeCompileJob
{
    static void run(WorldRTGpu* world, ShapeBase* shape, MaterialSystemBase* materials, TextureSystemBase* textures,
                    Scene* scene)
    {
        if (shape->getShapeType() != SHAPE_POLYGON_MESH)
            return;
        ProfScope section(world->getProfData(), "ShapeCompileJob");
        shape->buildRenderMesh(materials, textures, scene);
    }
};

// Numbers the hetero volumes from 0 in two passes. The first clears the old indices, so that the
// second can take NO_INDEX as "not numbered yet" and a node listed twice keeps its first number:
// the list A, B, A gives A = 0 and B = 1. Nodes of other types take no number.
void assignHeteroVolumeIndices(Scene* scene, u32* bits)
{
    const Array<Observable*>& volumes = scene->getVolumes();
    for (u64 i = 0; i < volumes.getSize(); ++i)
        if (auto* v = dynamic_cast<HeteroVolumeNode*>(volumes[i]))
            v->setIndex(HeteroVolumeNode::NO_INDEX);
    u32 next = 0;
    for (u64 i = 0; i < volumes.getSize(); ++i)
        if (auto* v = dynamic_cast<HeteroVolumeNode*>(volumes[i]); v && v->getIndex() == HeteroVolumeNode::NO_INDEX)
            v->setIndex(next++);
    // The change bit is optional; MaterialCompileJob passes null, and compileScene sets
    // GPU_CHANGE_VOLUMES itself around the job.
    if (bits != nullptr)
        *bits |= GPU_CHANGE_VOLUMES;
}

// Compiles the graph materials into the arrays and sets the world's material state; the volume
// and AO-falloff flags are only ever set here.
struct MaterialCompileJob
{
    // Leaves program and descs untouched when the material system is not a graph system. Otherwise
    // the order matters: image lights get their materials and the volumes their indices before
    // compile() runs, and the flags derived from descs come after it. It writes straight into the
    // world, so nothing else may use these members while it runs.
    static void run(MaterialSystemBase* materials, Scene* scene, WorldRTGpu* world, gm::MaterialProgram* program,
                    gm::MaterialDescCmpArray* descs, bool* hasVolume, bool* hasAoFalloff, s32* statusOut)
    {
        ProfScope section(world->getProfData(), "MatCompileJob");
        auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
        if (materials == nullptr || materials->getKind() != MaterialSystemBase::KIND_GRAPH || graph == nullptr)
            return;
        const Array<TransformNode*>& lights = scene->getLights();
        for (u64 i = 0; i < lights.getSize(); ++i)
        {
            auto* ibl = dynamic_cast<Ibl*>(lights[i]);
            if (ibl == nullptr || ibl->getLightType() != LIGHT_IBL)
                continue;
            // If the lookup finds nothing and leaves these alone, the light gets a null material
            // and index 0xffffffff, which is -1 cast to u32.
            gm::GraphMaterialDesc* material = nullptr;
            s32 index = -1;
            graph->getIblMaterial(ibl->getTexture(), &material, &index);
            ibl->setMaterial(material, u32(index));
        }
        gm::DataBufferList buffers;
        if (scene->getDataBufferManager() != nullptr)
            scene->getDataBufferManager()->getDataBuffers(buffers);
        assignHeteroVolumeIndices(scene, nullptr);
        world->m_hasEmissiveVolume = false;
        s32 status = 0;
        graph->compile(scene->getTextureSystem<TextureSystemBase>(), buffers, *program, *descs,
                       &world->m_hasEmissiveVolume, &status);
        // The BRDF kinds the scene's materials can produce (the kernels build only those); the
        // material system's feature flags name its node features, not BRDF kinds.
        u32 brdfTypes = 1u;  // BRDF_DEFAULT: rays without a closure
        // The masks of the materials are joined with OR, so one material is enough to keep a BRDF
        // kind in the kernels. Bit 0 is set even in a scene without materials.
        for (u32 i = 0; i < graph->getNumMaterials(); ++i)
            brdfTypes |= graph->getBrdfTypes(graph->getMaterial(i));
        world->m_brdfTypeMask = brdfTypes;
        // Starts as an empty string because both calls below append to it. Both are given the size
        // of the whole array, not of what is left.
        char text[4096] = "";
        graph->appendCompileOptions(text, sizeof(text));
        graph->appendNodeDefines(*program, text, sizeof(text));
        world->m_kernelOptions = text;
        // Without a surface that reads the tangent frame or texture footprint the shading kernel
        // leaves them out; without one that uses the stack of nested dielectrics it leaves that.
        bool frame = false;
        bool stack = false;
        bool uv = false;
        for (u32 i = 0; i < graph->getNumMaterials(); ++i)
            if (const gm::GraphMaterialDesc* material = graph->getMaterial(i))
            {
                frame = frame || surfaceReadsTangentFrame(material->m_surfaceShader);
                stack = stack || surfaceUsesMaterialStack(material->m_surfaceShader);
                // Texture coordinates can also be read by the emissive closure and the volume
                // shader, so all three roots are asked; the tangent frame and the material stack
                // are asked of the surface shader alone.
                uv = uv || surfaceReadsUv(material->m_surfaceShader) ||
                     surfaceReadsUv(material->m_emissiveClosure) || surfaceReadsUv(material->m_volumeShader);
            }
        if (!frame)
            world->m_kernelOptions += " -D GMK_NO_SURFACE_FRAME=1";
        world->m_surfaceFrame = frame;
        world->m_surfaceUv = uv;
        world->m_materialStack = stack;
        // Whether the light sampling can write every emitter's emission itself.
        Array<float4> emissions;
        // The buffer is filled only when there is a buffer object and at least one emission;
        // otherwise its old contents stay.
        world->m_constantEmitters = GraphMaterialSystem::constantEmissions(*program, *descs, &emissions);
        if (world->m_emitterConstants != nullptr && emissions.getSize() != 0)
        {
            world->m_emitterConstants->resize(emissions.getSize(), false);
            world->m_emitterConstants->write(emissions.begin(), emissions.getSize());
        }
        Array<float4> surfaces;
        // True only when the surfaces are constant and there is a buffer to put them in, so the
        // block below can use the pointer without another test.
        world->m_constantSurfaces = GraphMaterialSystem::constantSurfaces(*program, *descs, &surfaces) != 0 &&
                                    world->m_surfaceConstants != nullptr;
        if (world->m_constantSurfaces)
        {
            world->m_surfaceConstants->resize(surfaces.getSize(), false);
            world->m_surfaceConstants->write(surfaces.begin(), surfaces.getSize());
        }
        // Reset first, since the loop only ever turns it on; otherwise a transmitting material
        // removed since the last compile would still count.
        world->m_transmittingSurfaces = false;
        for (u64 i = 0; i < descs->getSize(); ++i)
            world->m_transmittingSurfaces = world->m_transmittingSurfaces || (*descs)[i].m_hasTransmission != 0u;
        // A volume node of ~0u means the material has none. One material with a volume settles the
        // question, hence the break.
        for (u64 i = 0; i < descs->getSize(); ++i)
            if ((*descs)[i].m_volumeNode != ~0u)
            {
                *hasVolume = true;
                break;
            }
        for (u64 i = 0; i < descs->getSize(); ++i)
            if (!((*descs)[i].m_aoFalloff == 0.f) || !((*descs)[i].m_aoFalloffInv == 0.f))
            {
                *hasAoFalloff = true;
                break;
            }
        // The status is optional, and it is not written on the early return for other material
        // systems, so callers set their variable to 0 beforehand.
        if (statusOut != nullptr)
            *statusOut = status;
    }
};

// Keeps its own copy of the shape list for the vertex copy.
class VtxDataCopyJobData
{
public:
    VtxDataCopyJobData(WorldRTGpu* world, const Array<ShapeBase*>& shapes) : m_world(world)
    {
        m_shapes.resize(shapes.getSize());
        for (u64 i = 0; i < shapes.getSize(); ++i)
            m_shapes[i] = shapes[i];
    }
    virtual ~VtxDataCopyJobData() = default;

    // The world and the shapes are borrowed. Only the list itself is owned, and compileScene
    // deletes this object after the pool has finished the job.
    WorldRTGpu* m_world;
    Array<ShapeBase*> m_shapes;
};

// Writes consecutive pieces of one device buffer: small pieces are gathered on the host and go in
// one write per kBlockBytes (a scene of many small meshes would else make several small device
// writes per shape), a piece of at least that size goes straight from its source.
class StagedBufferWriter
{
public:
    // 8 MiB, or 8388608 bytes: both the most that is gathered and the size from which a piece is
    // written directly.
    static constexpr u64 kBlockBytes = u64(8) << 20;

    explicit StagedBufferWriter(cmx::Buffer<char>& buffer) : m_buffer(buffer) {}
    StagedBufferWriter(const StagedBufferWriter&) = delete;
    StagedBufferWriter& operator=(const StagedBufferWriter&) = delete;

    // The next `bytes` of the buffer from src; a null source leaves them as they are.
    void put(const void* src, u64 bytes)
    {
        // An empty piece must not reach the branch below, where a null source with 0 bytes would
        // flush the gathered block early for nothing.
        if (bytes == 0)
            return;
        if (src == nullptr || bytes >= kBlockBytes)
        {
            // What is gathered must go out before the offset moves on, because its place is worked
            // out backwards from m_offset. With 100 bytes gathered from offset 0 and a null piece
            // of 50, the flush writes at 0 and the next piece starts at 150. Without it the 100
            // bytes would land at 50.
            flush();
            if (src != nullptr)
                m_buffer.write(static_cast<const char*>(src), bytes, m_offset);
            m_offset += bytes;
            return;
        }
        // A block may be filled exactly but not exceeded. With 6 MiB gathered, a piece of 3 MiB
        // first sends the 6 MiB out and then starts a new block.
        if (m_staged.size() + bytes > kBlockBytes)
            flush();
        // Reserved when the first small piece arrives, so a buffer made of large pieces alone
        // never takes the 8 MiB. Clearing the vector keeps the capacity, so this happens once per
        // writer.
        if (m_staged.capacity() == 0)
            m_staged.reserve(kBlockBytes);
        const char* from = static_cast<const char*>(src);
        m_staged.insert(m_staged.end(), from, from + bytes);
        m_offset += bytes;
    }
    // Writes what is gathered; the offset of the next piece.
    u64 flush()
    {
        // m_offset already counts the gathered bytes, so the block begins that many bytes before
        // it.
        if (!m_staged.empty())
            m_buffer.write(m_staged.data(), m_staged.size(), m_offset - m_staged.size());
        m_staged.clear();
        return m_offset;
    }

private:
    cmx::Buffer<char>& m_buffer;
    std::vector<char> m_staged;
    // The bytes accepted so far, gathered ones included. The gathered block is always the last
    // m_staged.size() bytes before this offset.
    u64 m_offset = 0;
};

// Fills scene buffers 0 to 3: positions; normals then tangents; uv channel 0; uv channel 1.
struct VtxDataCopyJob
{
    // Builds the four vertex streams one after another, each as a new buffer of exactly the
    // computed size. The shapes are walked in list order, which is the order the offsets in the
    // shape records rely on.
    static void run(VtxDataCopyJobData* data)
    {
        WorldRTGpu* world = data->m_world;
        cmx::Device* device = world->getDevice();
        ProfScope section(world->getProfData(), "VtxDataCopyJob");
        u64 sum[4];
        // These sizes and the pieces put below have to agree on which shapes count and on the
        // bytes per element; the assert after the loop compares the two.
        computeVertexStreamBytes(data->m_shapes, sum);
        for (int i = 0; i < 4; ++i)
        {
            std::unique_ptr<cmx::Buffer<char>> buffer(new cmx::Buffer<char>(device, sum[i], cmx::BUFFER, 4));
            OV_ASSERT(sum[i] == 0 || buffer->hasMemory(), "GPU memory allocation for scene failed", 2);
            StagedBufferWriter writer(*buffer);
            for (u64 k = 0; k < data->m_shapes.getSize(); ++k)
            {
                const ShapeBase* s = data->m_shapes[k];
                // Instances use the vertices of their base and curves have none in these streams,
                // so neither takes any space here.
                if (s->getShapeType() == SHAPE_INSTANCED || s->getShapeType() == SHAPE_CURVE)
                    continue;
                // A position takes 16 bytes; a normal, a tangent and a uv take 8 each. A mesh with
                // 100 of each adds 1600 bytes to buffer 0, 1600 to buffer 1 and 800 to buffer 2.
                if (i == 0)
                    writer.put(s->getVertices(), 16 * u64(s->getNumVertices()));
                else if (i == 1)
                {
                    // The two kinds alternate by shape: the normals of one shape, then its
                    // tangents, then the normals of the next shape.
                    writer.put(s->getNormals(), 8 * u64(s->getNumNormals()));
                    writer.put(s->getTangents(), 8 * u64(s->getNumTangents()));
                }
                else
                    writer.put(s->getUvPtr(i - 2), 8 * u64(s->getNumUvs(i - 2)));
            }
            const u64 o = writer.flush();
            OV_ASSERT(o == sum[i], "o == sum[i]", 5);
            // The old buffer is deleted only when its successor is complete. After a geometry
            // compile has cleared the slots this deletes null, which does nothing.
            delete world->m_sceneBuffers[i];
            world->m_sceneBuffers[i] = buffer.release();
        }
        world->finish();
    }
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool baseEnabled() { return (Logger::getInstance()->getFilter() & LOG_BASE) != 0; }

// Whether a shape is seen by some kinds of rays of the path tracer but not by others (a shape
// hidden from every ray is skipped with any mask).
bool limitsRayKinds(const cl::ShapeData* records, u64 n)
{
    const u32 kinds = cl::SHAPEDATA_FLAG_VISIBLE_PRIMARY | cl::SHAPEDATA_FLAG_VISIBLE_DIFFUSE |
                      cl::SHAPEDATA_FLAG_VISIBLE_REFLECTION | cl::SHAPEDATA_FLAG_VISIBLE_REFRACTION |
                      cl::SHAPEDATA_FLAG_VISIBLE_TRANSPARENT | cl::SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION |
                      cl::SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION;
    for (u64 i = 0; i < n; ++i)
    {
        const u32 flags = records[i].m_flags;
        // The first test passes over shapes hidden from all rays; the second asks for all seven
        // kinds. A visible shape that lacks just the diffuse bit makes the result true, one with
        // all seven does not.
        if ((flags & cl::SHAPEDATA_FLAG_VISIBLE_ALL) != 0u && (flags & kinds) != kinds)
            return true;
    }
    return false;
}

template <typename T>
void replaceBuffer(cmx::Buffer<T>*& slot, cmx::Device* device, u64 n)
{
    // Existing buffer objects are resized rather than replaced, so pointers to the object stay
    // good. The second argument of resize is false, and the callers write the contents again
    // afterwards.
    if (slot == nullptr)
        slot = new cmx::Buffer<T>(device, n, cmx::BUFFER, 0);
    else
        slot->resize(n, false);
}

// Gives the index that the light has in the scene's list, which is also its index in the light
// header. -1 stands both for no light and for one that is not in the list.
s32 positionOf(const Array<TransformNode*>& lights, const TransformNode* light)
{
    if (light == nullptr)
        return -1;
    for (u64 i = 0; i < lights.getSize(); ++i)
        if (lights[i] == light)
            return s32(i);
    return -1;
}

// Gathers the compiled shapes in "position == shape index" form. Shapes without faces and
// instances whose base is not in the scene are left out, and the kept entries (and the source
// shapes behind them) are numbered again by position, so that a gap never shifts the records.
// Gives entry i (and the scene shape behind it) the shape index i, and every instance the position
// of its base's entry as its geometry shape index.
void numberCompiledList(Array<ShapeBase*>& compiled, const Array<ShapeBase*>& sources)
{
    // Keyed by the scene shape, not by the compiled entry, because getBaseShape() gives the scene
    // shape and a mesh's entry can be another object. Both lists must have the same length and
    // order.
    std::unordered_map<const ShapeBase*, s32> position;
    for (u64 i = 0; i < compiled.getSize(); ++i)
    {
        sources[i]->setShapeIdx(s32(i));
        compiled[i]->setShapeIdx(s32(i));
        position[sources[i]] = s32(i);
    }
    // A second pass, so that the base is found wherever it stands. For a mesh at 0 and its
    // instance at 1, the instance gets base index 0; a base without an entry gives -1.
    for (u64 i = 0; i < compiled.getSize(); ++i)
    {
        ShapeBase* base = compiled[i]->getBaseShape();
        if (base == nullptr)
            continue;
        auto it = position.find(base);
        compiled[i]->setBaseShapeIdx(it == position.end() ? -1 : it->second);
    }
}

// Whether a material change may change the mesh lights: the scene holds mesh lights of the last
// numbering, or some material emits now.
// Whether the compiled face records no longer fit the shapes' layout: every emitting instance has
// face records of its own, so an instance that starts or stops emitting lays the faces out anew.
bool faceLayoutChanged(const Array<ShapeBase*>& shapes, const WorldRTGpu* world, MaterialSystemBase* materials)
{
    // Compares the face records the shapes would take now with the size of the face buffer on the
    // device. A mesh of 100 faces with one dark instance has 100 records; once the instance emits
    // it has 200, and the sizes differ. Scene buffer 4 must exist, which both callers check first.
    Array<BinderImpl::Offsets> offsets;
    const BinderImpl::Offsets total = computeMeshOffsets(shapes, &offsets, materials);
    return u64(total.m_face) * sizeof(cl::Face) != u64(world->m_sceneBuffers[4]->getSize());
}

bool emissionMayChange(Scene* scene, MaterialSystemBase* materials)
{
    // A mesh light that is already there covers the case where emission is taken away; the
    // material loop below covers the case where it is added.
    const Array<TransformNode*>& lights = scene->getLights();
    for (u64 i = 0; i < lights.getSize(); ++i)
        if (auto* light = dynamic_cast<LightBase*>(lights[i]); light != nullptr && light->getLightType() == LIGHT_MESH)
            return true;
    if (materials == nullptr)
        return false;
    // begin() hands over an iterator that the caller owns; a null one counts as an empty list.
    std::unique_ptr<MaterialSystemBase::IteratorBase> it(materials->begin());
    for (; it && it->hasCurrent(); it->next())
        if (const MaterialNode* material = it->get(); material != nullptr && materials->isEmissive(material))
            return true;
    return false;
}

// Puts every instance behind the entry of its base. A base that joins the scene after its
// instance was numbered sorts behind the instance (the instance keeps its index of the earlier
// numbering, the base the one it was made with), while the records of an instance are filled from
// those of its base, which must come first. Others keep their order.
void placeBasesFirst(Array<ShapeBase*>& compiled, Array<ShapeBase*>& sources)
{
    // Without instances there is nothing to reorder, and the lists and sets below are not built.
    bool instances = false;
    for (u64 i = 0; i < sources.getSize() && !instances; ++i)
        instances = sources[i]->getShapeType() == SHAPE_INSTANCED;
    if (!instances)
        return;
    // Only bases that are in the list can hold an instance back. One that is missing would never
    // be placed, and its instance would wait for nothing.
    const std::unordered_set<const ShapeBase*> listed(sources.begin(), sources.begin() + sources.getSize());
    std::unordered_set<const ShapeBase*> placed;
    Array<ShapeBase*> entries, shapes;
    entries.resize(compiled.getSize(), false);
    shapes.resize(sources.getSize(), false);
    entries.clear();
    shapes.clear();
    std::vector<u64> waiting;
    // An entry may go in if it is not an instance, if its base is not listed, or if its base has
    // already been placed.
    auto ready = [&](u64 i) {
        const ShapeBase* base = sources[i]->getShapeType() == SHAPE_INSTANCED ? sources[i]->getBaseShape() : nullptr;
        return base == nullptr || listed.count(base) == 0 || placed.count(base) != 0;
    };
    auto place = [&](u64 i) {
        entries.pushBack(compiled[i]);
        shapes.pushBack(sources[i]);
        placed.insert(sources[i]);
    };
    for (u64 i = 0; i < sources.getSize(); ++i)
    {
        if (!ready(i))
        {
            waiting.push_back(i);
            continue;
        }
        place(i);
        // Instances (of instances) waiting for what was just placed follow it.
        for (bool placedOne = true; placedOne && !waiting.empty();)
        {
            placedOne = false;
            for (auto it = waiting.begin(); it != waiting.end();)
            {
                if (ready(*it))
                {
                    place(*it);
                    it = waiting.erase(it);
                    placedOne = true;
                }
                else
                    ++it;
            }
        }
    }
    // What still waits here refers to itself in a circle. It is appended in its old order, so that
    // no entry is lost and the two lists stay equally long.
    for (u64 i : waiting)
        place(i);
    // Both lists are refilled from the same index, which keeps each compiled entry beside its
    // scene shape.
    compiled.clear();
    sources.clear();
    for (u64 i = 0; i < entries.getSize(); ++i)
    {
        compiled.pushBack(entries[i]);
        sources.pushBack(shapes[i]);
    }
}

// Produces the two parallel lists that the rest of the compile works on: compiled holds what is
// sent to the device, sources the scene shapes behind it. Meshes are built on the pool first, then
// the lists are filtered in sorted order, put with bases first and numbered.
void gatherShapes(Scene* scene, WorldRTGpu* world, Array<ShapeBase*>& compiled, Array<ShapeBase*>& sources)
{
    ProfData* prof = world->getProfData();
    Array<ShapeBase*> sorted;
    {
        ProfScope section(prof, "GetShapes");
        scene->sortShapes(sorted);
    }
    ProfScope pushBack(prof, "PushBack");
    compiled.resize(sorted.getSize(), false);
    compiled.clear();
    auto* materials = scene->getMaterialSystem<MaterialSystemBase>();
    auto* textures = scene->getTextureSystem<TextureSystemBase>();
    {
        ProfScope section(prof, "ShapeCompile");
        ThreadPool* pool = scene->getThreadPool();
        for (u64 i = 0; i < sorted.getSize(); ++i)
            if (sorted[i]->getShapeType() == SHAPE_POLYGON_MESH && sorted[i]->getNumFaces() > 0)
                pool->pushJob(makeJob<ShapeCompileJob>(world, sorted[i], materials, textures, scene),
                              ThreadPool::GLOBAL_QUEUE);
        // All jobs are queued before the threads start, and the wait is needed because the loop
        // below reads the built meshes.
        pool->start(pool->getNumThreads());
        pool->wait();
    }
    // The set answers whether a base is still part of the scene; an instance can hold a base that
    // has been taken out.
    const std::set<TransformNode*>& inScene = scene->getShapes();
    sources.clear();
    for (u64 i = 0; i < sorted.getSize(); ++i)
    {
        ShapeBase* s = sorted[i];
        if (s->getNumFaces() == 0)
            continue;
        ShapeBase* entry = s;
        // Called again on this thread to get the entry, after the jobs have done the building.
        if (s->getShapeType() == SHAPE_POLYGON_MESH)
            entry = s->buildRenderMesh(materials, textures, scene);
        else if (s->getShapeType() == SHAPE_INSTANCED &&
                 (s->getBaseShape() == nullptr || inScene.count(s->getBaseShape()) == 0))
            continue;
        compiled.pushBack(entry);
        sources.pushBack(s);
    }
    // The reordering has to come before the numbering, since the index is the position in the
    // final order.
    placeBasesFirst(compiled, sources);
    numberCompiledList(compiled, sources);
}

// Prints the scene's totals, then one block per shape, texture and light. It works from the
// compiled list, so after a change of the camera alone, when no shapes are gathered, it reports
// none.
void printReport(WorldRTGpu* world, Scene* scene, const Array<ShapeBase*>& shapes)
{
    Logger* log = Logger::getInstance();
    s64 prims = 0;
    // Instances are left out of the total, because their primitives are those of a base that is
    // counted itself.
    for (u64 i = 0; i < shapes.getSize(); ++i)
        if (shapes[i]->getShapeType() != SHAPE_INSTANCED)
            prims += shapes[i]->getNumFaces();
    const u64 nTextures = world->m_textureHeaders ? world->m_textureHeaders->getSize() : 0;
    log->print(LOG_BASE, "============================\n");
    log->print(LOG_BASE, "[Scene info]\n");
    log->print(LOG_BASE, "- shapes  : %7d\n", int(shapes.getSize()));
    log->print(LOG_BASE, "- prims   : %7d\n", int(prims));
    log->print(LOG_BASE, "- textures: %7d\n", int(nTextures));
    log->print(LOG_BASE, "- lights  : %7d\n", int(scene->getLights().getSize()));
    log->print(LOG_BASE, "----------------------------\n");
    for (u64 i = 0; i < shapes.getSize(); ++i)
    {
        const ShapeBase* s = shapes[i];
        log->print(LOG_BASE, "# shape %d\n", int(i));
        log->print(LOG_BASE, "  - type: %d\n", int(s->getShapeType()));
        log->print(LOG_BASE, "  - prim: %d\n", s->getNumFaces());
        log->print(LOG_BASE, "  - vtx : %d\n", int(s->getNumVertices()));
        log->print(LOG_BASE, "  - n   : %d\n", int(s->getNumNormals()));
        log->print(LOG_BASE, "  - uv  : %d\n", s->getNumUvs(0));
    }
    log->print(LOG_BASE, "----------------------------\n");
    if (nTextures != 0)
    {
        // The headers are read back from the device, so pending writes are finished before the
        // map, and the unmap is finished before going on.
        world->finish();
        GpuTextureHeader* h = world->m_textureHeaders->map(nTextures, true);
        for (u64 i = 0; i < nTextures; ++i)
        {
            log->print(LOG_BASE, "# texture %d\n", int(i));
            log->print(LOG_BASE, "  - type : %d\n", int(h[i].m_type));
            log->print(LOG_BASE, "  - w x h: %d x %d\n", int(h[i].m_width), int(h[i].m_height));
            log->print(LOG_BASE, "  - gamma: %3.1f\n", double(h[i].m_gamma));
        }
        world->m_textureHeaders->unmap(h);
        world->finish();
    }
    log->print(LOG_BASE, "----------------------------\n");
    const Array<TransformNode*>& lights = scene->getLights();
    for (u64 i = 0; i < lights.getSize(); ++i)
    {
        auto* light = dynamic_cast<LightBase*>(lights[i]);
        log->print(LOG_BASE, "# light %d\n", int(i));
        log->print(LOG_BASE, "  - type: %d\n", light ? int(light->getLightType()) : -1);
    }
    log->print(LOG_BASE, "============================\n");
}

// Declared ahead because update() calls it before its definition, which follows in a reopened
// unnamed namespace.
int compileScene(cmx::Device* device, u32 bits, Scene* scene, WorldRTGpu* world, RenderContextSettings* settings);
}  // namespace

// Takes a snapshot of the index of each material at this moment. The nodes are listed completely
// first and their indices asked afterwards. Materials with index -1 are left out, so
// getMaterialIndex answers -1 for them as for unknown ones.
MaterialIndexMap::MaterialIndexMap(MaterialSystemBase* materials) : m_materials(materials)
{
    if (materials == nullptr)
        return;
    std::unique_ptr<MaterialSystemBase::IteratorBase> it(materials->begin());
    Array<const Node*> all;
    for (; it && it->hasCurrent(); it->next())
        all.pushBack(it->get());
    for (u64 i = 0; i < all.getSize(); ++i)
    {
        const s32 idx = materials->getMaterialIdx(all[i]);
        if (idx != -1)
            m_map[all[i]] = idx;
    }
}

WorldRTGpuFactory::WorldRTGpuFactory(cmx::Device* device) : m_device(device), m_algorithmCreator(createAlgorithm) {}

// The caller receives a new object with one reference of its own and must release it after handing
// it to a world. The const_cast is there because the path tracer takes a non-const scene.
RtGpuAlgorithmBase* WorldRTGpuFactory::createAlgorithm(cmx::Device* device, const Scene* scene)
{
    return new RtGpuPathTrace(device, const_cast<Scene*>(scene));
}

// Uses the first device only; an empty list or a null first entry gives no factory.
WorldFactoryBase* makeGpuWorldFactory(const Array<cmx::Device*>& devices)
{
    if (devices.getSize() == 0 || devices[0] == nullptr)
        return nullptr;
    return new WorldRTGpuFactory(devices[0]);
}

WorldRTGpu* WorldRTGpuFactory::createWorld(cmx::Device* device, RenderContextSettings*)
{
    return new WorldRTGpu(device);
}

// The snapshot decides whether the material is known. The index is then asked again and must equal
// the stored one, which catches a renumbering of the materials during the life of the map.
s32 WorldRTGpuFactory::getMaterialIndex(const MaterialIndexMap& map, const Node* material)
{
    auto it = map.m_map.find(material);
    if (it == map.m_map.end())
        return -1;
    const s32 ref = map.m_materials->getMaterialIdx(material);
    OV_ASSERT(ref == it->second, "ref == it->second", 0);
    return ref;
}

void WorldRTGpuFactory::collectEmissiveMaterials(CompileContext* context, Array<Node*>& out)
{
    WorldRTEmbreeFactory::dropMeshLightsAndListEmissive(context->m_scene, out);
}

// Appends one new world to worlds, compiles the whole scene into it and gives it an algorithm. The
// world stays in the list whatever status comes back, so the caller has to look at the returned
// value.
int WorldRTGpuFactory::create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, "no scene or settings", 4);
    WorldRTGpu* world = createWorld(m_device, settings);
    // Set before the scope below, which takes its profile data from the world.
    world->setProfData(settings->m_profileData);
    worlds.pushBack(world);
    ProfScope section(world->getProfData(), "World::create");
    // A vendor define belongs to the kernels of this device's world only.
    world->setVendorDefine(WorldRTGpu::vendorDefine(m_device));
    const int status = update(int(GPU_CHANGE_ALL), scene, worlds, settings);
    if (m_algorithmCreator != nullptr)
    {
        ProfScope alg(world->getProfData(), "Alg::create");
        RtGpuAlgorithmBase* algorithm = m_algorithmCreator(world->getDevice(), scene);
        world->setAlgorithm(algorithm);
        // The world holds it now; the creator's reference goes.
        if (algorithm != nullptr)
            algorithm->release();
    }
    return status;
}

// Compiles into the first world of the list only. The cast is valid because the assert above it
// has checked the world's kind.
int WorldRTGpuFactory::update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds,
                              RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, "no scene or settings", 4);
    OV_ASSERT(worlds.getSize() != 0 && worlds[0] != nullptr && worlds[0]->getKind() == WORLD_GPU, "no GPU world", 4);
    auto* world = static_cast<WorldRTGpu*>(worlds[0]);
    return compileScene(m_device, u32(changeFlags), scene, world, settings);
}

namespace
{
// The destination buffer becomes one of exactly the pair's elements holding the pair's data.
template <typename T>
void copyPair(const MappedWorldBuffers& mapped, int slot, cmx::Buffer<T>*& dst, cmx::Device* device, int tag)
{
    // m_count counts elements of T, not bytes, so the slot must be paired with a destination of
    // its own element type. The old buffer is deleted only after the new one is filled; an empty
    // pair gives a buffer of zero elements, not null.
    const MappedWorldBuffers::Pair& pair = mapped.get(slot);
    std::unique_ptr<cmx::Buffer<T>> fresh(new cmx::Buffer<T>(device, pair.m_count, cmx::BUFFER, tag));
    if (pair.m_count != 0)
    {
        OV_ASSERT(fresh->hasMemory(), "no device memory for a copied buffer", 2);
        fresh->write(static_cast<const T*>(pair.m_ptr), pair.m_count);
        device->finish();
    }
    delete dst;
    dst = fresh.release();
}
}  // namespace

// Makes dst an equivalent of src on another device without compiling geometry, materials or
// textures again. The buffers come from the mapped host copies, plain members are assigned, and
// objects bound to a device are asked for a counterpart there. src must be the very world that was
// mapped, and dst must live on the given device.
void WorldRTGpuFactory::copyDatas(cmx::Device* device, WorldRTGpu* dst, Scene* scene, WorldBase* src,
                                  RenderContextSettings* settings, const MappedWorldBuffers& mapped, u32 flags)
{
    auto* from = dynamic_cast<WorldRTGpu*>(src);
    OV_ASSERT(from != nullptr, "src", 14);
    OV_ASSERT(device != nullptr && dst != nullptr && dst->getDevice() == device && settings != nullptr, "copy target",
              14);
    OV_ASSERT(mapped.getWorld() == from, "the mapped buffers belong to another world", 14);
    dst->setProfData(from->getProfData());
    dst->m_brdfTypeMask = from->m_brdfTypeMask;
    {
        ProfScope section(dst->getProfData(), "CopyDatas");
        // The nine scene buffers occupy consecutive slots, so slot SCENE_0 + i belongs to buffer
        // i.
        for (int i = 0; i < 9; ++i)
            copyPair(mapped, MappedWorldBuffers::SCENE_0 + i, dst->m_sceneBuffers[i], device, 4);
        copyPair(mapped, MappedWorldBuffers::SCENE_AUX, dst->m_sceneAuxBuffer, device, 0);
        dst->m_sceneAabb = from->m_sceneAabb;
        copyPair(mapped, MappedWorldBuffers::DATA_BUFFERS, dst->m_dataBuffers, device, cmx::MEMTAG_TEXTURE);
        copyPair(mapped, MappedWorldBuffers::DATA_BUFFER_HEADERS, dst->m_dataBufferHeaders, device,
                 cmx::MEMTAG_TEXTURE);

        // The pool's content is identical, so the copied headers' offsets hold; dst's own segment
        // map is not used, since dst never compiles textures itself.
        const MappedWorldBuffers::Pair& pool = mapped.get(MappedWorldBuffers::TEXTURE_POOL);
        if (pool.m_count != 0)
        {
            // The pool is sized first and its buffer fetched afterwards, so that the pointer is
            // the one valid after the resize.
            dst->m_textureMemManager->resize(pool.m_count, false);
            cmx::Buffer<char>* texels = dst->getTextureMemory();
            OV_ASSERT(texels != nullptr && texels->hasMemory() && texels->getSize() >= pool.m_count,
                      "no device memory for the texture pool", 2);
            texels->write(static_cast<const char*>(pool.m_ptr), pool.m_count);
            device->finish();
        }
        copyPair(mapped, MappedWorldBuffers::TEXTURE_HEADERS, dst->m_textureHeaders, device, 0);
        copyPair(mapped, MappedWorldBuffers::LIGHT_INDICES, dst->m_sampleLightIdx, device, 0);
        copyPair(mapped, MappedWorldBuffers::LIGHT_HEADER, dst->m_lightHeader, device, 0);
        copyPair(mapped, MappedWorldBuffers::LIGHT_DATA, dst->m_lightData, device, 0);

        dst->m_envLightIdx = from->m_envLightIdx;
        dst->m_envLightReflIdx = from->m_envLightReflIdx;
        dst->m_envLightRefrIdx = from->m_envLightRefrIdx;
        dst->m_envLightTranspIdx = from->m_envLightTranspIdx;
        dst->m_backgroundLightIdx = from->m_backgroundLightIdx;
        dst->m_backgroundTextureIdx = from->m_backgroundTextureIdx;
        dst->m_directionalLightIdx.clear();
        dst->m_cameraVolumeMaterialIdx = from->m_cameraVolumeMaterialIdx;
        dst->m_hasVolume = from->m_hasVolume;
        dst->m_transmittingSurfaces = from->m_transmittingSurfaces;
        dst->m_hasAoNode = from->m_hasAoNode;
        dst->m_visibilityFlags = from->m_visibilityFlags;
        dst->m_rayKindVisibility = from->m_rayKindVisibility;
        dst->m_nPortalShapes = from->m_nPortalShapes;
        dst->m_nDisplacedShapes = from->m_nDisplacedShapes;
        dst->m_hasEmissiveVolume = from->m_hasEmissiveVolume;
        if (from->getCamera() != dst->getCamera())
        {
            // The new camera is referenced before the old one is released, and an equal camera is
            // skipped altogether, so the counts stay balanced and no camera is freed while still
            // in use.
            Camera* camera = from->getCamera();
            if (camera != nullptr)
                camera->addRef();
            if (dst->m_camera != nullptr)
                dst->m_camera->release();
            dst->m_camera = camera;
        }
        copyPair(mapped, MappedWorldBuffers::CAMERA, dst->m_cameraBuffer, device, 0);
        copyPair(mapped, MappedWorldBuffers::COLOR_TABLE, dst->m_colorTable, device, 0);
        RayCastFuncBase* function = from->getRayCastFunc();
        dst->setRayCastFunc(function != nullptr ? function->getForDevice(device) : nullptr);
    }
    // Volumes are compiled from the scene for dst's own device, since the mapped buffers above
    // hold none of them.
    if (flags & (GPU_CHANGE_GRIDS | GPU_CHANGE_VOLUMES))
        compileVolumes(flags, scene, dst, settings, 8);
    dst->m_kernelOptions = from->m_kernelOptions;
    // Out-of-core textures: dst serves them through a cache of its own on its own device. The
    // settings give the size; a source whose textures went out of core without one (they did not
    // fit the device) lends its own, so that dst never reads the texture headers as in-core ones.
    u32 cacheMiB = u32(std::max(settings->m_oocTexCacheSize, 0));
    if (cacheMiB == 0 && from->usesOocTextureCache())
        cacheMiB = u32((from->m_oocTextureCache->getCacheSize() + 1048575ull) / 1048576ull);
    dst->setupOocTextureCache(clampOocCacheSize(device, cacheMiB), settings->m_oocDiskCache == 1 ? 1 : 0,
                              settings->m_oocCachePath);
    // The textures are registered after the setup, because it is the setup that decides whether
    // dst has a cache and a device object to register them with.
    if (dst->m_oocTextureCache != nullptr && dst->m_oocTextureCacheDevice != nullptr)
    {
        Array<TextureBase*> textures;
        collectTextures(scene, textures);
        registerOocTextures(dst, textures);
    }
    // A world that already has an algorithm keeps it, so repeated copies do not throw it away. The
    // release gives up the creator's reference, as in create().
    if (m_algorithmCreator != nullptr && dst->getAlgorithm() == nullptr)
    {
        RtGpuAlgorithmBase* algorithm = m_algorithmCreator(device, scene);
        dst->setAlgorithm(algorithm);
        if (algorithm != nullptr)
            algorithm->release();
    }
    if (from->m_rayCastAccel != nullptr)
    {
        // The clone is made before the old structure is deleted. A source without ray-cast data
        // leaves that of dst as it is.
        RayCastAccelBase* copy = from->m_rayCastAccel->cloneToDevice(device);
        delete dst->m_rayCastAccel;
        dst->m_rayCastAccel = copy;
    }
}

namespace
{
// Brings the world up to date for the given change bits and returns the stage results joined with
// OR, or GPU_COMPILE_ABORTED. Abort is tested between stages only, where no scene buffer is
// mapped; an aborted world can hold results of the stages already run, so it needs another
// compile. Later stages read bits that earlier ones set or cleared: moving a stage means checking
// both.
int compileScene(cmx::Device* device, u32 bits, Scene* scene, WorldRTGpu* world, RenderContextSettings* settings)
{
    (void)device;
    ProfData* prof = world->getProfData();
    Logger* log = Logger::getInstance();
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;
    ThreadPool* pool = scene->getThreadPool();
    ProfScope whole(prof, "World::hasChanged");
    int status = 0;
    world->resetFrameCount();
    cmx::Device* dev = world->getDevice();

    // Both stay empty when the camera alone has changed. The stages below that index the shape
    // records test the size for that reason or run only on other bits.
    Array<ShapeBase*> shapes, sources;
    if (bits != GPU_CHANGE_CAMERA)
        gatherShapes(scene, world, shapes, sources);
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    CompileContext context;
    context.m_shapes = &shapes;
    context.m_materialSystem = scene->getMaterialSystem<MaterialSystemBase>();
    context.m_textureSystem = scene->getTextureSystem<TextureSystemBase>();
    context.m_scene = scene;
    context.m_camera = scene->getCamera();
    if (settings != nullptr)
        context.m_renderOrigin = settings->m_renderOrigin;
    const float shutter = context.m_camera ? context.m_camera->getShutterInterval() : 0.f;
    // A scene of one shape has no transform pass of its own (the stage below skips a size of 1),
    // so its movement is handled as new geometry.
    if (shapes.getSize() == 1 && (bits & GPU_CHANGE_TRANSFORM))
        bits |= GPU_CHANGE_GEOMETRY;
    // Ray-cast data that a refit cannot bring to the new placements (a mesh the last build placed
    // in world space that got motion) is built anew.
    if ((bits & GPU_CHANGE_TRANSFORM) && !(bits & GPU_CHANGE_GEOMETRY) && world->getRayCastFunc() != nullptr &&
        !world->getRayCastFunc()->canRefit(shapes))
        bits |= GPU_CHANGE_GEOMETRY;
    // A material change that makes an instance start or stop emitting lays the faces out anew.
    if ((bits & (GPU_CHANGE_EMISSIVE | GPU_CHANGE_MATERIALS)) && !(bits & GPU_CHANGE_GEOMETRY) &&
        world->m_sceneBuffers[4] != nullptr && shapes.getSize() != 0 &&
        faceLayoutChanged(shapes, world, context.m_materialSystem))
        bits |= GPU_CHANGE_GEOMETRY;
    // Taken before the next lines add the bit for light changes and before the geometry stage
    // clears it. The emission test further down needs to know whether the caller reported a
    // material change.
    const bool materialsChanged = (bits & GPU_CHANGE_MATERIALS) != 0;
    // Image lights receive their material and index inside the material compile, so a light change
    // has to run it too.
    if (bits & GPU_CHANGE_LIGHTS)
        bits |= GPU_CHANGE_MATERIALS;
    bool geometryRan = false;

    if (bits & GPU_CHANGE_GEOMETRY)
    {
        ProfScope section(prof, "Scene");
        const auto start = std::chrono::steady_clock::now();
        // These hold the host data until the end of the block; the sections below keep bare
        // pointers into them.
        CompiledSceneData data;
        gm::MaterialProgram program;
        gm::MaterialDescCmpArray descs;
        Array<u64> gridOffsets;
        {
            ProfScope mat(prof, "Material");
            // Cleared here because the job can only turn them on.
            world->m_hasVolume = false;
            world->m_hasAoNode = false;
            s32 matStatus = 0;
            pool->pushJob(makeJob<MaterialCompileJob>(context.m_materialSystem, scene, world, &program, &descs,
                                                      &world->m_hasVolume, &world->m_hasAoNode, &matStatus),
                          ThreadPool::GLOBAL_QUEUE);
            pool->start(1);
            // The job writes through pointers to locals of this block, so it must have ended
            // before they are read or destroyed.
            pool->wait();
            // The job has renumbered the hetero volumes and compiled the materials: the volume
            // stage has to follow, and the later material stages need not run again.
            bits |= GPU_CHANGE_VOLUMES;
            bits &= ~u32(GPU_CHANGE_MATERIALS);
            int flags = int(bits);
            WorldRTEmbreeFactory::detectMeshLights(scene, &flags);
            bits = u32(flags);
            // The detection numbers the scene's shapes afresh; the compiled list keeps its own.
            numberCompiledList(shapes, sources);
            world->setMemoryUsage("grid3dsheader", 8 * gridOffsets.getSize());
            log->print(LOG_VOLUME, "Volume %s\n", world->m_hasVolume ? "enabled" : "disabled");
        }
        {
            ProfScope sp(prof, "SceneProcessing");
            Array<Node*> emissive;
            // Order counts here: processMeshes creates the face records, processMeshLights then
            // writes into those same records, and only after that is the ray-cast data built from
            // them.
            WorldRTGpuFactory::collectEmissiveMaterials(&context, emissive);
            status |= processMeshes(&context, world, &data);
            status |= processMeshLights(&context, world, emissive, data.m_faces.begin());
            // The light indices are in the new face records now, so the emission stage below has
            // nothing left to do.
            bits &= ~u32(GPU_CHANGE_EMISSIVE);
            RayCastFuncBase* func = world->getRayCastFunc();
            OV_ASSERT(func != nullptr, "no ray-cast function", 4);
            status |= func->build(&context, world, &data, pool, dev, &world->m_rayCastAccel);
            // A failure returns here, before the old scene buffers are deleted below.
            if (status != 0)
                return status;
        }
        // Refuse what the device cannot hold before any scene buffer is given up.
        u64 streams[4];
        computeVertexStreamBytes(shapes, streams);
        const u64 sections[2] = {sizeof(cl::Face) * data.m_faces.getSize(),
                                 sizeof(cl::ShapeData) * data.m_shapeData.getSize()};
        // A stream is a single allocation, so the limit applies to each of the four by itself.
        // With a limit of 4 GiB, positions at 16 bytes each reach it at 268435456 vertices; a
        // stream of exactly the limit is still accepted.
        const u64 maxAlloc = dev->getMaxAllocSize();
        for (u64 b : streams)
            if (b > maxAlloc)
            {
                log->print(LOG_ERROR, "Vertex data of %llu bytes exceeds the device's largest allocation\n",
                           (unsigned long long)b);
                return 2;
            }
        u32 portals = 0;
        for (u64 i = 0; i < shapes.getSize(); ++i)
            portals += shapes[i]->getPortalLight() != nullptr ? 1 : 0;
        world->m_nPortalShapes = portals;
        world->m_visibilityFlags = 0xffff;
        world->m_rayKindVisibility = limitsRayKinds(data.m_shapeData.begin(), data.m_shapeData.getSize());
        const Aabb box = scene->getAabb();
        // Copied as raw bytes, so Aabb must begin with the same layout as SceneAabb and be no
        // smaller.
        std::memcpy(static_cast<void*>(&world->m_sceneAabb), &box, sizeof(SceneAabb));
        world->setMemoryUsage("bvh", world->m_rayCastAccel ? world->m_rayCastAccel->getMemorySize() : 0);
        // The old buffers go before the new ones are allocated, so that both sets need not fit the
        // device at once. The slots are nulled because the vertex job deletes what it finds in
        // them.
        for (auto& b : world->m_sceneBuffers)
        {
            delete b;
            b = nullptr;
        }
        // A borrowed range of host memory, waiting to become one scene buffer.
        struct Section
        {
            const void* ptr;
            u64 bytes;
        };
        Array<Section> list;
        // The order of the list fixes the slots: faces go to 4, shape records to 5, the material
        // program to 6, the material descriptions to 7 and the grid offsets to 8. The other stages
        // use these numbers directly, so entries must not be swapped.
        list.pushBack(Section{data.m_faces.begin(), sections[0]});
        list.pushBack(Section{data.m_shapeData.begin(), sections[1]});
        world->setMemoryUsage("scene.faces", sections[0]);
        world->setMemoryUsage("scene.shapeData", sections[1]);
        auto* copyData = new VtxDataCopyJobData(world, shapes);
        pool->pushJob(makeJob<VtxDataCopyJob>(copyData), ThreadPool::GLOBAL_QUEUE);
        pool->start(1);
        pool->wait();
        // Only now can it be deleted, since the job was given the bare pointer and reads it until
        // the pool is done.
        delete copyData;
        list.pushBack(Section{program.begin(), 16 * program.getSize()});
        list.pushBack(Section{descs.begin(), sizeof(gm::GraphMaterialDescCmp) * descs.getSize()});
        list.pushBack(Section{gridOffsets.begin(), 8 * gridOffsets.getSize()});
        {
            ProfScope copy(prof, "Copy2GPU(Scene)");
            // Slots 0 to 3 were filled by the vertex job. The five sections start at 4, so j ends
            // at 9, which the assert below checks.
            u64 j = 4;
            for (u64 k = 0; k < list.getSize(); ++k, ++j)
            {
                int s = 0;
                cmx::Buffer<char>* buffer = allocateDeviceBuffer(dev, list[k].bytes, &s, 4);
                if (buffer == nullptr || s != 0)
                    assertFailed(__FILE__, __LINE__, "0", "GPU memory allocation for scene failed", 2);
                // An empty section still gets its buffer object, so the slot is not null, but
                // nothing is written.
                if (list[k].bytes != 0)
                    buffer->write(static_cast<const char*>(list[k].ptr), list[k].bytes);
                world->m_sceneBuffers[j] = buffer;
            }
            OV_ASSERT(j == 9, "bufferIdx == sizeof(world->m_sceneBuffers) / sizeof(world->m_sceneBuffers[0])", 123);
            world->finish();
        }
        log->print(LOG_DEBUG, "\t%5.1fms: Compile Geometry\n", msSince(start));
        // The new shape records and ray-cast data were made from the current placements, so a
        // refit would only repeat the work.
        bits &= ~u32(GPU_CHANGE_TRANSFORM);
        // New geometry may enclose the camera.
        bits |= GPU_CHANGE_CAMERA;
        geometryRan = true;
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // Rewrites the material assignment in the existing records. This works in place because a
    // change of the face layout has already been turned into a geometry compile above, so the
    // mapped buffers still match the list.
    if ((bits & GPU_CHANGE_MATERIALS) && shapes.getSize() != 0 && world->m_sceneBuffers[5] && world->m_sceneBuffers[4])
    {
        ProfScope section(prof, "Material(G)");
        char* sd = world->m_sceneBuffers[5]->map();
        char* fc = world->m_sceneBuffers[4]->map();
        world->finish();
        assignShapeMaterials(&context, reinterpret_cast<cl::ShapeData*>(sd), reinterpret_cast<cl::Face*>(fc));
        world->m_sceneBuffers[5]->unmap(sd);
        world->m_sceneBuffers[4]->unmap(fc);
        world->finish();
        // The camera may sit in a volume whose material changed.
        bits |= GPU_CHANGE_CAMERA;
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // Keeps the meshes and brings only their placement up to date: first the ray-cast data is
    // refitted, then the shape records are rewritten. Changes that a refit cannot express were
    // turned into geometry above and do not get here.
    if ((bits & GPU_CHANGE_TRANSFORM) && shapes.getSize() != 1 && world->m_sceneBuffers[5])
    {
        ProfScope section(prof, "Transform");
        {
            ProfScope bvh(prof, "BvhUpdate");
            world->getRayCastFunc()->update(shapes, world->m_rayCastAccel, shutter);
        }
        char* mapped = world->m_sceneBuffers[5]->map();
        world->finish();
        auto* records = reinterpret_cast<cl::ShapeData*>(mapped);
        {
            ProfScope sd(prof, "ShapeData");
            for (u64 k = 0; k < shapes.getSize(); ++k)
            {
                // The list and the records share their numbering, so record k belongs to shape k.
                ShapeBase* s = shapes[k];
                cl::ShapeData& r = records[k];
                // The whole placement, origin and scale motion included: a moved shape turns
                // and scales about its new centre.
                writeShapePlacement(s, &r);
                if (s->getNumFaces() == 0)
                    continue;
                if (s->hasPerFaceMaterials())
                {
                    // A light index other than -1 marks a face that is a mesh light. Its light
                    // record depends on where the shape is, so the lights have to be written
                    // again; one such face is enough.
                    for (int i = 0; i < s->getNumFaces(); ++i)
                        if (const Face* f = s->getFace(i); f && f->m_lightIdx != -1)
                        {
                            bits |= GPU_CHANGE_EMISSIVE | GPU_CHANGE_LIGHTS;
                            break;
                        }
                }
                else if (context.m_materialSystem && context.m_materialSystem->isEmissive(s->getFaceMaterial(0)))
                    bits |= GPU_CHANGE_EMISSIVE | GPU_CHANGE_LIGHTS;
            }
        }
        world->m_sceneBuffers[5]->unmap(mapped);
        world->finish();
        bits |= GPU_CHANGE_CAMERA;
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // Set only now, after the rule that a light change brings a material change with it, so the
    // lights are written again without compiling the materials a second time.
    if (bits & GPU_CHANGE_GEOMETRY)
        bits |= GPU_CHANGE_LIGHTS;
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    if (bits & GPU_CHANGE_MATERIALS)
    {
        ProfScope section(prof, "Material");
        // The geometry stage has already compiled and uploaded the program and descriptions, so
        // this is for changes without it.
        if (!geometryRan)
        {
            MaterialSystemBase* materials = context.m_materialSystem;
            if (materials == nullptr || materials->getKind() == 0)
                assertFailed(__FILE__, __LINE__, "0", "", 0);
            if (materials->getKind() != MaterialSystemBase::KIND_GRAPH)
                assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
            gm::MaterialProgram program;
            gm::MaterialDescCmpArray descs;
            bool volume = false, ao = false;
            s32 matStatus = 0;
            // Runs directly on this thread; there is no other work to share the pool with.
            MaterialCompileJob::run(materials, scene, world, &program, &descs, &volume, &ao, &matStatus);
            bits |= GPU_CHANGE_VOLUMES;
            status |= matStatus;
            world->m_hasVolume = volume;
            // Fills a scene buffer of any size, creating it if the slot is still null. A length of
            // 0 leaves an empty buffer.
            auto upload = [&](int j, const void* src, u64 bytes) {
                if (world->m_sceneBuffers[j] == nullptr)
                    world->m_sceneBuffers[j] = new cmx::Buffer<char>(dev, bytes, cmx::BUFFER, 4);
                else
                    world->m_sceneBuffers[j]->resize(bytes, false);
                if (bytes != 0)
                    world->m_sceneBuffers[j]->write(static_cast<const char*>(src), bytes);
            };
            // Slots 6 and 7, as in the section list of the geometry stage.
            upload(6, program.begin(), 16 * program.getSize());
            upload(7, descs.begin(), sizeof(gm::GraphMaterialDescCmp) * descs.getSize());
            // The writes read from program and descs, so they are finished before those go out of
            // scope.
            world->finish();
            bits |= GPU_CHANGE_CAMERA;
        }
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // A material change may take emission off a shape (a material set, a node rewired) as well
    // as give it: the mesh lights are numbered anew when any shape emitted or any material emits.
    // This follows the material compile: a material whose graph now reaches an emissive closure
    // is known to emit only from then on.
    if (materialsChanged && !geometryRan && emissionMayChange(scene, context.m_materialSystem))
        bits |= GPU_CHANGE_EMISSIVE | GPU_CHANGE_LIGHTS;
    if ((bits & GPU_CHANGE_EMISSIVE) && world->m_sceneBuffers[4])
    {
        // An instance that the material compile found to start or stop emitting (a node rewired):
        // the faces are laid out anew, not written in place.
        if (faceLayoutChanged(shapes, world, context.m_materialSystem))
            return status | compileScene(device, bits | GPU_CHANGE_GEOMETRY, scene, world, settings);
        ProfScope section(prof, "Material_emissive");
        const auto start = std::chrono::steady_clock::now();
        char* mapped = world->m_sceneBuffers[4]->map();
        world->finish();
        Array<Node*> emissive;
        WorldRTGpuFactory::collectEmissiveMaterials(&context, emissive);
        // The same routine as in the geometry stage, but here it writes straight into the mapped
        // face buffer.
        const int lightStatus = processMeshLights(&context, world, emissive, reinterpret_cast<cl::Face*>(mapped));
        // Unmapped before the status is looked at, so that a failure does not leave the buffer
        // mapped.
        world->m_sceneBuffers[4]->unmap(mapped);
        world->finish();
        if (lightStatus != 0)
            return status | lightStatus;
        log->print(LOG_DEBUG, "\t%5.1fms: update face data with new light indices\n", msSince(start));
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // Placed after both material compiles, as each of them sets GPU_CHANGE_VOLUMES.
    if (bits & (GPU_CHANGE_GRIDS | GPU_CHANGE_VOLUMES))
    {
        compileVolumes(bits, scene, world, settings, 8);
        // The camera may now sit in another medium.
        bits |= GPU_CHANGE_CAMERA;
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    if (bits & GPU_CHANGE_TEXTURES)
        status |= compileTextures(scene, world, settings, nullptr);
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    if (bits & GPU_CHANGE_DATA_BUFFERS)
    {
        Array<const DataBuffer*> buffers;
        if (scene->getDataBufferManager() != nullptr)
            scene->getDataBufferManager()->getDataBuffers(buffers);
        Array<WorldRTGpu::DataBufferHeader> headers(buffers.getSize());
        u64 t = 0;
        for (u64 i = 0; i < buffers.getSize(); ++i)
        {
            const DataBuffer* b = buffers[i];
            // Offsets count 4-byte floats, not bytes, because all the data goes into one float
            // buffer. Two buffers of 12 and 8 bytes get offsets 0 and 3, and the whole buffer
            // holds 5 floats.
            headers[i].m_offset = u32(t / 4);
            headers[i].m_channels = b->getChannels();
            headers[i].m_size = u32(b->getNElems());
            headers[i].m_type = b->getType();
            t += b->getSize();
        }
        replaceBuffer(world->m_dataBufferHeaders, dev, headers.getSize());
        if (headers.getSize() != 0)
            world->m_dataBufferHeaders->write(headers.begin(), headers.getSize());
        world->finish();
        replaceBuffer(world->m_dataBuffers, dev, t / 4);
        // Uses the offsets stored in the headers, so data and headers cannot disagree. Empty
        // buffers keep a header but write nothing.
        for (u64 i = 0; i < buffers.getSize(); ++i)
            if (buffers[i]->getSize() / 4 != 0)
                world->m_dataBuffers->write(reinterpret_cast<const float*>(buffers[i]->begin()),
                                            buffers[i]->getSize() / 4, headers[i].m_offset);
        world->finish();
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    if (bits & GPU_CHANGE_LIGHTS)
    {
        ProfScope section(prof, "Light");
        WorldRTGpuFactoryImpl::ArchiveWriterWOffset stream(kLightStreamCapacity);
        const Array<TransformNode*>& lights = scene->getLights();
        // Reset first, so that a light removed since the last compile leaves no index behind.
        world->m_backgroundLightIdx = world->m_envLightIdx = world->m_envLightReflIdx = -1;
        world->m_envLightRefrIdx = world->m_envLightTranspIdx = -1;
        world->m_directionalLightIdx.clear();
        TransformNode* mainEnv = scene->getEnvironmentLight(0);
        Array<int> sampled;
        for (u64 i = 0; i < lights.getSize(); ++i)
        {
            auto* l = static_cast<LightBase*>(lights[i]);
            if (l->getLightType() == LIGHT_DIRECTIONAL)
                world->m_directionalLightIdx.pushBack(int(i));
            // Of the environment lights only the main one is sampled; those set for single lobes
            // are reached by their index alone. With a mesh light, the main environment and a
            // second one for reflection, the sampled list is 0, 1.
            if (!l->isEnvLight() || lights[i] == mainEnv)
                sampled.pushBack(int(i));
        }
        world->m_backgroundLightIdx = positionOf(lights, scene->getBackground());
        world->m_envLightIdx = positionOf(lights, mainEnv);
        world->m_envLightReflIdx = positionOf(lights, scene->getEnvironmentLight(Scene::LOBE_REFLECT));
        world->m_envLightRefrIdx = positionOf(lights, scene->getEnvironmentLight(Scene::LOBE_REFRACT));
        world->m_envLightTranspIdx = positionOf(lights, scene->getEnvironmentLight(Scene::LOBE_TRANSPARENT));
        delete world->m_lightHeader;
        world->m_lightHeader = new cmx::Buffer<int2>(dev, lights.getSize(), cmx::BUFFER, 0);
        delete world->m_sampleLightIdx;
        world->m_sampleLightIdx = new cmx::Buffer<int>(dev, sampled.getSize(), cmx::BUFFER, 0);
        if (sampled.getSize() != 0)
            world->m_sampleLightIdx->write(sampled.begin(), sampled.getSize());
        world->finish();
        if (lights.getSize() != 0)
        {
            {
                ProfScope lc(prof, "lCompile");
                // All lights are prepared before the first one is written, in a pass of its own.
                for (u64 i = 0; i < lights.getSize(); ++i)
                    static_cast<LightBase*>(lights[i])->preprocess(pool);
            }
            ProfScope ser(prof, "Serialize");
            Array<int2> header(lights.getSize());
            for (u64 n = 0; n < lights.getSize(); ++n)
            {
                auto* l = static_cast<LightBase*>(lights[n]);
                // The start of this light's record, taken before anything is written. The header
                // keeps it beside the type, which tells how the record is to be read.
                const u64 o = stream.getSize();
                if (auto* ibl = dynamic_cast<Ibl*>(l); ibl && l->getLightType() == LIGHT_IBL)
                {
                    ProfScope is(prof, "IBLSerialize");
                    ibl->writeGpuRecord(&stream, context.m_textureSystem);
                }
                else
                    l->write(&stream);
                header[n] = make_int2(l->getLightType(), int(o));
                // Pads the stream so that the next record starts at a multiple of 16. A first
                // record of 20 bytes is followed by 12 bytes of padding, and the second light's
                // header holds offset 32.
                WorldRTGpuFactoryImpl::alignStream(stream, 16);
                OV_ASSERT(stream.getSize() % 16 == 0, "o % OFFSET_ALIGNMENT == 0", 4);
            }
            world->m_lightHeader->write(header.begin(), header.getSize());
            replaceBuffer(world->m_lightData, dev, stream.getSize());
            {
                ProfScope w(prof, "write");
                if (stream.getSize() != 0)
                    world->m_lightData->write(reinterpret_cast<const char*>(stream.getData()), stream.getSize());
                // Both writes read host memory that ends with this block, so they are finished
                // inside it.
                world->finish();
            }
        }
        // Comes last, when the sampled indices, headers and light records are all in place.
        world->updateLightSampler();
    }
    if (scene->isAbortRequested())
        return GPU_COMPILE_ABORTED;

    // Looks for the medium in which the camera starts. Many earlier stages set the camera bit,
    // because new geometry, placements, materials or volumes can each change the answer.
    if ((bits & GPU_CHANGE_CAMERA) && world->m_hasVolume)
    {
        // -1 means the camera is in no volume, and it stays so unless a shape below encloses the
        // camera.
        world->m_cameraVolumeMaterialIdx = -1;
        MaterialSystemBase* materials = context.m_materialSystem;
        Camera* camera = scene->getCamera();
        if (camera != nullptr && materials != nullptr)
        {
            const float4 p = camera->getPositionAtTime(0.f);
            ShapeBase* best = nullptr;
            float bestVolume = -1.f;
            for (TransformNode* node : scene->getShapes())
            {
                auto* s = static_cast<ShapeBase*>(node);
                // Only simple shapes with fewer than 20 faces are considered, such as a box of 12
                // triangles, and the volume is judged by the material of face 0. The test that
                // follows uses the world bounding box, not the surface itself.
                if (s->getNumFaces() == 0 || s->getNumFaces() >= 20 || s->getFaceMaterial(0) == nullptr ||
                    !materials->hasVolume(s->getFaceMaterial(0)))
                    continue;
                const Aabb b = s->getWorldAabb();
                if (p.x < b.m_min.x || p.y < b.m_min.y || p.z < b.m_min.z || p.x > b.m_max.x || p.y > b.m_max.y ||
                    p.z > b.m_max.z)
                    continue;
                const float4 e = b.m_max - b.m_min;
                const float v = e.x * e.y * e.z;
                // Among the boxes around the camera the largest wins: of volumes 8 and 1000 the
                // second is taken. The start value of -1 lets a flat box with volume 0 be chosen
                // when it is the only one.
                if (v >= bestVolume)
                {
                    bestVolume = v;
                    best = s;
                }
            }
            if (best != nullptr && materials->getKind() == MaterialSystemBase::KIND_GRAPH)
            {
                const Node* m = best->getFaceMaterial(0);
                world->m_cameraVolumeMaterialIdx = m ? materials->getMaterialIdx(m) : -1;
            }
        }
    }

    if (bits & GPU_CHANGE_COLOR_TABLE)
    {
        const u64 n = settings->m_colorTable.getSize();
        // An empty table still gets a buffer of zero elements, so the pointer is set once this
        // stage has run.
        replaceBuffer(world->m_colorTable, dev, n);
        if (n != 0)
            world->m_colorTable->write(settings->m_colorTable.begin(), n);
    }

    // The filter is tested first because the report maps the texture headers back from the device,
    // which would be costly for text that is not printed.
    if (baseEnabled())
        printReport(world, scene, shapes);
    return status;
}
}  // namespace
}  // namespace Orvell
