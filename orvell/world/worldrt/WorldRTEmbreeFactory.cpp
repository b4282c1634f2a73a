/*
 * Builds CPU worlds from a scene and brings them up to date after changes. create makes a world
 * and runs update with all flags set; update compiles materials, gathers, compiles and prunes
 * shapes, turns emitting and portal faces into mesh lights, and builds the Embree scene, followed
 * by lights, textures and the colour table. Mesh lights, instance light lists and Embree ids refer
 * to shapes by position in m_shapesCopy, so that list has to be final before they are made.
 * createFirstHitWorld is a separate path with one box hierarchy per mesh.
 */
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>

#include <orvell/light/MeshLight.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrt/GeomHelpers.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrtpt/FirstHit.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvellcommon/acc/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Orvell
{
namespace
{
struct EmbreeShapeCompileJob
{
    static void run(WorldRT* world, int position, MaterialSystemBase* materials, TextureSystemBase* textures,
                    Scene* scene)
    {
        // A job reads and replaces only the slot at its own position, so jobs running side by side
        // do not write to the same entry. The result can be a different object, which is why
        // findEntry also looks for a mesh's render copy.
        ShapeBase* shape = world->m_shapesCopy[u64(position)];
        // Embree builds its own acceleration over the faces: no face hierarchy.
        world->m_shapesCopy[u64(position)] = shape->buildRenderMesh(materials, textures, scene, false);
    }
};

s64 findShape(const Array<ShapeBase*>& shapes, const ShapeBase* shape)
{
    for (u64 i = 0; i < shapes.getSize(); ++i)
        if (shapes[i] == shape)
            return s64(i);
    return -1;
}

// The position in shapes of the entry a scene shape compiled to: the shape itself or, for a mesh
// that renders as a derived copy (subdivided, displaced), that copy; -1 when there is none.
s64 findEntry(const Array<ShapeBase*>& shapes, const ShapeBase* shape)
{
    const s64 own = findShape(shapes, shape);
    // A null shape ends here as well, before its type is asked for.
    if (own >= 0 || shape == nullptr || shape->getShapeType() != SHAPE_POLYGON_MESH)
        return own;
    const PolygonMesh* rendered = static_cast<const PolygonMesh*>(shape)->getRenderMesh();
    return rendered != nullptr ? findShape(shapes, rendered) : -1;
}

// The position in shapes of the shape whose geometry an instance places: its base's entry, or for
// an instance of an instance the base's own source, each link of the chain in shapes; -1 where a
// link is missing (or the chain runs in a circle). A shape that is no instance is its own.
s64 instanceSource(const Array<ShapeBase*>& shapes, const ShapeBase* shape)
{
    const ShapeBase* s = shape;
    for (u64 links = 0; s != nullptr && s->getShapeType() == SHAPE_INSTANCED; ++links)
    {
        // Following as many links as there are shapes means that the chain repeats. With two
        // instances A and B based on each other, the walk goes A, B, A and stops at the third
        // test.
        if (links == shapes.getSize())
            return -1;
        s = s->getBaseShape();
        if (findEntry(shapes, s) < 0)
            return -1;
    }
    return s != nullptr ? findEntry(shapes, s) : -1;
}

// Fills the gap with the last entry, which is quick but changes the order: removing position 1 of
// a, b, c, d leaves a, d, c. Positions noted before a removal are therefore no longer valid.
void removeShapeAt(Array<ShapeBase*>& shapes, u64 k)
{
    shapes[k] = shapes[shapes.getSize() - 1];
    shapes.resize(shapes.getSize() - 1);
}

float4 toFloat4(const half4& h) { return float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w)); }

// A normal of the shape's local frame in world space: the local rotation, the inverse scale, then
// the rotation.
float4 normalToWorld(const ShapeBase& shape, const float4& normal)
{
    const float4& sc = shape.getScale();
    const float4 n = shape.localRotate(float4(normal.x, normal.y, normal.z, 0.0f));
    // Dividing by the scale keeps a normal perpendicular to a stretched surface: without
    // rotations, scale (2, 1, 1) turns (1, 1, 0) into (0.5, 1, 0) before normalising. An axis
    // scaled to zero yields zero in place of a division by zero.
    const float4 local(sc.x != 0.0f ? n.x / sc.x : 0.0f, sc.y != 0.0f ? n.y / sc.y : 0.0f,
                       sc.z != 0.0f ? n.z / sc.z : 0.0f, 0.0f);
    return normalize3(qtRotate(shape.getRotation(), local));
}

constexpr int kEmissionSamples = 10;
constexpr u64 kEmissionSampleSeed = (u64(0xdeadc0deu) << 32) | u64(0xcafc0feeu);

// The material's emission averaged over ten points of a face (p, m, t: world corners, world
// vertex normals and uvs; a triangle repeats its third corner), clamped at zero per channel.
// The ten points are the same for every face.
float4 estimateFaceEmission(MaterialSystemBase* materials, const Node* material, const ShapeBase* shape, bool quad,
                            const float4 p[4], const float4 m[4], const float2 t[4], const float4& faceNormal,
                            const float4& renderOrigin)
{
    RandomNumberGenRNG gen(kEmissionSampleSeed);
    float4 pos[kEmissionSamples], nrm[kEmissionSamples], out[kEmissionSamples];
    float2 uv[kEmissionSamples];
    for (int j = 0; j < kEmissionSamples; ++j)
    {
        if (quad)
        {
            const float u = gen.getFloat();
            const float v = gen.getFloat();
            // The corners go round the face, so the edge opposite 0 to 1 is 3 to 2, in that
            // direction; blending 2 to 3 instead would cross the quad over.
            pos[j] = lerp(lerp(p[0], p[1], u), lerp(p[3], p[2], u), v);
            nrm[j] = lerp(lerp(m[0], m[1], u), lerp(m[3], m[2], u), v);
            const float2 a = t[0] + (t[1] - t[0]) * u, b = t[3] + (t[2] - t[3]) * u;
            uv[j] = a + (b - a) * v;
        }
        else
        {
            // The square root spreads the points evenly over the area; without it they would crowd
            // at corner 1. Draws of 0.25 and 0.5 give s = 0.5 and weights of 0.5 for corner 1,
            // 0.25 for corner 2 and the remaining 0.25 for corner 0.
            const float s = std::sqrt(gen.getFloat());
            const float r = gen.getFloat();
            const float w1 = 1.0f - s, w2 = r * s;
            pos[j] = p[0] + (p[1] - p[0]) * w1 + (p[2] - p[0]) * w2;
            nrm[j] = m[0] + (m[1] - m[0]) * w1 + (m[2] - m[0]) * w2;
            uv[j] = t[0] + (t[1] - t[0]) * w1 + (t[2] - t[0]) * w2;
        }
        pos[j].w = 1.0f;
        nrm[j].w = 0.0f;
        // Without vertex normals the face's own normal stands in.
        nrm[j] = length3(nrm[j]) > 0.0f ? normalize3(nrm[j]) : faceNormal;
        nrm[j].w = 0.0f;
        // Starts at black, so a point for which no emission is written adds nothing to the
        // average.
        out[j] = float4(0.0f);
    }
    materials->evaluateEmission(material, kEmissionSamples, pos, nrm, uv, shape, out, renderOrigin);
    float4 sum(0.0f);
    for (int j = 0; j < kEmissionSamples; ++j)
        sum = sum + out[j];
    const float inv = 1.0f / float(kEmissionSamples);
    // With the sum as first argument, std::max hands a NaN through, so the finite test below still
    // catches it.
    float4 e(std::max(sum.x * inv, 0.0f), std::max(sum.y * inv, 0.0f), std::max(sum.z * inv, 0.0f), 0.0f);
    // A non-finite estimate would poison every path that meets the light.
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z))
        e = float4(0.0f);
    return e;
}
}  // namespace

WorldRTEmbreeFactory::WorldRTEmbreeFactory(CreateAlgorithm createAlgorithm) : m_createAlgorithm(createAlgorithm)
{
    installCpuTracerLightServices();
}

int WorldRTEmbreeFactory::create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, 4);
    OV_ASSERT(m_createAlgorithm != nullptr, 14);
    WorldRT* world = new WorldRT();
    world->setProfData(settings->m_profileData);
    world->setScene(scene);
    world->setAlgorithm(m_createAlgorithm(int(settings->m_multiDevice)));
    worlds.pushBack(world);
    // The value -1 has all flag bits set, so everything is built. The list is expected to be empty
    // on entry, because update works on worlds[0].
    return update(-1, scene, worlds, settings);
}

int WorldRTEmbreeFactory::update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds,
                                 RenderContextSettings* settings)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, 4);
    OV_ASSERT(worlds.getSize() != 0, "no world to update", 4);
    WorldRT* world = static_cast<WorldRT*>(worlds[0]);
    OV_ASSERT(world->getKind() == WORLD_CPU, "not a CPU world", 4);
    int status = 0;
    // A local copy, because steps below add flags of their own: a longer exposure asks for new
    // geometry, and mesh lights that are found ask for light preparation.
    int flags = changeFlags;

    world->resetFrameCount();
    scene->getThreadPool();
    // Null when the world runs another kind of algorithm; the material compile and the Embree
    // build are then skipped, while shapes, lights, textures and colours are still handled.
    RtEmbree* embree = dynamic_cast<RtEmbree*>(world->getAlgorithm());
    if (embree)
        ++embree->m_sceneRevision;
    // The motion steps of the instances depend on the exposure: a longer one needs a rebuild.
    if (embree && scene->getCamera() && scene->getCamera()->getExposure() > embree->m_shutterTime)
        flags |= CHANGE_SHAPE_GEOMETRY;

    // Materials are compiled first, as the light step below asks the material system which of them
    // emit and how much.
    if ((flags & CHANGE_MATERIALS) && embree)
    {
        auto* graph = dynamic_cast<GraphMaterialSystem*>(scene->getMaterialSystem<Observable>());
        if (graph != nullptr)
        {
            const int s = compileMaterials(embree, world, graph);
            // A failure is kept for the return value but does not stop the update; the steps after
            // it still run.
            if (s != 0)
                status = s;
        }
    }

    if (flags & (CHANGE_SHAPE_GEOMETRY | CHANGE_SHAPE_PARAMS | CHANGE_LIGHTS | CHANGE_MATERIALS))
    {
        // These calls depend on each other's results: the list is gathered, its entries are
        // replaced by their compiled form, empty shapes and instances without a source are
        // removed, and only then do the mesh lights record positions in it.
        collectShapes(world, scene);
        compileShapes(world, scene);
        Array<Node*> list;
        collectEmissiveMaterials(world, list);
        buildMeshLights(world, list, settings->m_renderOrigin);
    }
    // Runs after the pruning above, since the Embree ids are stored per position of the final
    // list.
    if ((flags & (CHANGE_SHAPE_GEOMETRY | CHANGE_SHAPE_PARAMS)) && embree)
    {
        const int s = buildEmbreeScene(embree, world);
        if (s != 0)
            status = s;
    }
    // By now the faces carry their new light indices, so a material change that made mesh lights
    // can add the flag that the next step tests.
    if (flags & CHANGE_MATERIALS)
        detectMeshLights(scene, &flags);
    // The mesh lights attached above are in the scene's light list by now and are prepared
    // together with the others.
    if (flags & CHANGE_LIGHTS)
        prepareLights(scene);
    if (flags & CHANGE_TEXTURES)
        updateTextures(world, settings);
    if (flags & CHANGE_COLOR_TABLE)
    {
        const u64 n = settings->m_colorTable.getSize();
        world->m_colorTable.resize(n);
        for (u64 i = 0; i < n; ++i)
            world->m_colorTable[i] = settings->m_colorTable[i];
    }
    return status;
}

void WorldRTEmbreeFactory::collectShapes(WorldRT* world, Scene* scene) { world->collectShapes(scene); }

int WorldRTEmbreeFactory::compileMaterials(RtEmbree* alg, WorldRT* world, GraphMaterialSystem* materials)
{
    // Both outputs are emptied before the compile, so no entry of an earlier compile remains in
    // front of the new ones.
    alg->m_materials.clear();
    alg->m_materialPrograms.clear();
    gm::DataBufferList buffers;
    Scene* scene = world->getScene();
    if (scene->getDataBufferManager() != nullptr)
        scene->getDataBufferManager()->getDataBuffers(buffers);
    world->m_hasEmissive = false;
    // The scene's heterogeneous volumes are numbered in scene order before the compile reads it.
    const Array<Observable*>& volumes = scene->getVolumes();
    // Numbering takes two passes: the first marks the volumes as unnumbered, the second numbers
    // those still marked. A volume listed twice thus keeps one number: A, B, A gives A = 0 and B =
    // 1, without a gap.
    for (u64 i = 0; i < volumes.getSize(); ++i)
        if (auto* volume = dynamic_cast<HeteroVolumeNode*>(volumes[i]))
            volume->setIndex(HeteroVolumeNode::NO_INDEX);
    u32 volumeIndex = 0;
    for (u64 i = 0; i < volumes.getSize(); ++i)
        if (auto* volume = dynamic_cast<HeteroVolumeNode*>(volumes[i]); volume != nullptr &&
                                                                       volume->getIndex() == HeteroVolumeNode::NO_INDEX)
            volume->setIndex(volumeIndex++);
    s32 status = 0;
    materials->compile(scene->getTextureSystem<TextureSystemBase>(), buffers, alg->m_materialPrograms,
                       alg->m_materials, &world->m_hasEmissive, &status);
    if (status != 0)
        Logger::getInstance()->print(LOG_ERROR, "CPU world: material compile failed with status %d\n", int(status));
    return int(status);
}

void WorldRTEmbreeFactory::prepareLights(Scene* scene)
{
    ThreadPool* pool = scene->getThreadPool();
    const Array<TransformNode*>& lights = scene->getLights();
    for (u64 i = 0; i < lights.getSize(); ++i)
        if (auto* light = dynamic_cast<LightBase*>(lights[i]))
            light->preprocess(pool);
}

void WorldRTEmbreeFactory::updateTextures(WorldRT* world, const RenderContextSettings* settings)
{
    TextureSystemBase* textures = world->getScene()->getTextureSystem<TextureSystemBase>();
    if (textures == nullptr)
        return;
    std::unique_ptr<TextureSystemBase::IteratorBase> it(textures->begin());
    // The iterator itself may be null, which is tested along with its position. Owning it here
    // frees it on each way out, including a failed assertion that throws.
    for (; it && it->isValid(); it->next())
    {
        TextureBase* tb = it->get();
        if (tb == nullptr)
            continue;
        // Build the texture first (mip chain, block compression): host lookups read the built form.
        tb->compile();
        OV_ASSERT(tb->getMaxLodLevel() < TextureBase::MAX_LOD_LEVEL, "tb->m_maxLodLevel < MAX_TEXTURE_LOD_LEVEL", 4);
        // The level limit and the offset are written only when they differ from their neutral
        // values; otherwise the texture keeps what it has.
        if (settings->m_maxMipmapLevel != RenderContextSettings::MAX_MIPMAP_LEVEL)
            tb->setLodMax(settings->m_maxMipmapLevel);
        if (settings->m_mipmapLodOffset != 0.0f)
            tb->setLodOffset(settings->m_mipmapLodOffset);
    }
}

void WorldRTEmbreeFactory::compileShapes(WorldRT* world, Scene* scene)
{
    ThreadPool* pool = scene->getThreadPool();
    const u64 n = world->m_shapesCopy.getSize();
    if (n == 0)
        return;
    auto* materials = dynamic_cast<MaterialSystemBase*>(scene->getMaterialSystem<Observable>());
    auto* textures = scene->getTextureSystem<TextureSystemBase>();
    for (u64 i = 0; i < n; ++i)
        pool->pushJob(makeJob<EmbreeShapeCompileJob>(world, int(i), materials, textures, scene), ThreadPool::GLOBAL_QUEUE);
    pool->start(pool->getNumThreads());
    // The jobs hold raw pointers and replace entries of the list that the caller reads next, so
    // they have to be finished before this returns.
    pool->wait();
}

// Besides listing the emitting materials this prunes the world's shape list, so it has to run
// after the shapes are compiled, when face counts and render copies are known, and before
// positions in the list are recorded.
void WorldRTEmbreeFactory::collectEmissiveMaterials(WorldRT* world, Array<Node*>& list)
{
    Array<ShapeBase*>& shapes = world->m_shapesCopy;
    // An instance of an instance goes with the instance it places; the pass is repeated until it
    // removes nothing (only a removed instance can leave an instance of it behind).
    for (bool removed = true; removed;)
    {
        removed = false;
        // Goes from the end, because a removal moves the last entry into slot k: that entry has
        // already been visited in this pass, and those still to come keep their places.
        for (s64 k = s64(shapes.getSize()) - 1; k >= 0; --k)
        {
            if (shapes[u64(k)]->getNumFaces() == 0)
            {
                removeShapeAt(shapes, u64(k));
                removed = true;
            }
            // Repeats because the entry moved into slot k can be an instance without a source as
            // well. Removing the last entry leaves k equal to the size, so the bound is tested
            // before each read.
            while (u64(k) < shapes.getSize() && shapes[u64(k)]->getShapeType() == SHAPE_INSTANCED &&
                   instanceSource(shapes, shapes[u64(k)]) < 0)
            {
                removeShapeAt(shapes, u64(k));
                removed = true;
            }
        }
    }
    dropMeshLightsAndListEmissive(world->getScene(), list);
}

// Clears out the mesh lights of the previous update, since buildMeshLights makes new ones for the
// current faces, and then lists the materials that emit.
void WorldRTEmbreeFactory::dropMeshLightsAndListEmissive(Scene* scene, Array<Node*>& list)
{
    const Array<TransformNode*>& lights = scene->getLights();
    // Walked from the end, so that detaching a light does not shift those still to be visited.
    for (s64 i = s64(lights.getSize()) - 1; i >= 0; --i)
    {
        auto* light = dynamic_cast<LightBase*>(lights[u64(i)]);
        if (light && light->getLightType() == LIGHT_MESH)
            scene->detach(light);
    }
    // Emissive materials come from the scene's material system; without one there are none.
    MaterialSystemBase* materials = dynamic_cast<MaterialSystemBase*>(scene->getMaterialSystem<Observable>());
    if (materials == nullptr)
        return;
    std::unique_ptr<MaterialSystemBase::IteratorBase> it(materials->begin());
    for (; it && it->hasCurrent(); it->next())
    {
        Node* material = const_cast<MaterialNode*>(it->get());
        if (material != nullptr && materials->isEmissive(material))
            list.pushBack(material);
    }
}

void WorldRTEmbreeFactory::buildMeshLights(WorldRT* world, const Array<Node*>& list, const float4& renderOrigin)
{
    Scene* scene = world->getScene();
    // New lights are numbered after those already in the scene: with 3 lights left, the first
    // emitting face gets index 3. This holds only while attached lights go to the end of the
    // scene's list.
    s32 lightCount = s32(scene->getLights().getSize());
    s32 faceBase = 0;
    // One empty list per shape position; the lists of the previous update are dropped, as their
    // light indices no longer apply.
    world->m_instanceFaceLights.assign(world->m_shapesCopy.getSize(), {});
    for (u64 k = 0; k < world->m_shapesCopy.getSize(); ++k)
    {
        ShapeBase* shape = world->m_shapesCopy[k];
        // Curves get no face lights, and their elements do not advance faceBase either.
        if (shape->getShapeType() == SHAPE_CURVE)
            continue;
        // The light records the shape's position in the world's shape list, which is how the
        // tracer finds the shape again (shape indices can have gaps, and entries may have moved).
        // An instance's faces are its geometry's: its lights are listed in the world instead.
        const bool instance = shape->getShapeType() == SHAPE_INSTANCED;
        createFaceLights(int(k), shape, scene, list, &lightCount, faceBase,
                         instance ? &world->m_instanceFaceLights[k] : nullptr, renderOrigin);
        // An instance adds no faces of its own to the numbering: a mesh of 12 faces, an instance
        // and a mesh of 6 faces get the bases 0, 12 and 12.
        if (!instance)
            faceBase += shape->getNumFaces();
    }
}

// Makes one mesh light for each face whose material is in the list, or for each existing face when
// the shape has a portal light. The light's index goes into the face, or into instanceLights when
// that is given, and lightCount advances with every light attached.
void WorldRTEmbreeFactory::createFaceLights(int position, ShapeBase* shape, Scene* scene, const Array<Node*>& list,
                                            s32* lightCount, s32 faceBase, std::vector<s32>* instanceLights,
                                            const float4& renderOrigin)
{
    Node* portalNode = shape->getPortalLight();
    LightBase* portal = portalNode ? dynamic_cast<LightBase*>(portalNode) : nullptr;
    // An instance of one material that does not emit has no face to look at (the faces are its
    // geometry's, their light indices its geometry's).
    if (instanceLights != nullptr && portal == nullptr && !shape->hasPerFaceMaterials() &&
        (shape->getNumFaces() == 0 || list.find(shape->getFaceMaterial(0)) < 0))
        return;
    MaterialSystemBase* materials = dynamic_cast<MaterialSystemBase*>(scene->getMaterialSystem<Observable>());
    const float4* vtx = shape->getVertexPtr();
    const half4* normals = shape->getNormalPtr();
    const half4* uvs = shape->getNumUvs(0) ? shape->getUvPtr(0) : nullptr;
    const u64 nv = shape->getNumVertices(), nn = shape->getNumNormals(), nt = u64(shape->getNumUvs(0));
    const float4& sc = shape->getScale();
    // A negative product means that the scale mirrors the shape, which reverses the corner order
    // and so the computed normal: (-1, 1, 1) mirrors, while (-1, -1, 1) is merely a half turn.
    const bool flip = sc.x * sc.y * sc.z < 0.0f;
    Node* previous = nullptr;
    bool inList = false;
    for (int i = 0; i < shape->getNumFaces(); ++i)
    {
        Face* face = shape->getFace(i);
        if (!face)
            continue;
        // Old indices are wiped before the emission test, so a face that stopped emitting does not
        // keep one. An instance must leave them alone, because the faces and their indices belong
        // to its base.
        if (instanceLights == nullptr)
            face->m_lightIdx = -1;
        Node* material = shape->getFaceMaterial(i);
        // Neighbouring faces often share a material, so the search in the list is repeated only
        // where the material changes.
        if (i == 0 || material != previous)
        {
            inList = material && list.find(material) >= 0;
            previous = material;
        }
        if (!inList && !portal)
            continue;
        const bool quad = face->m_type == FACE_QUAD;
        float4 p[4];
        float2 t[4];
        float4 m[4];
        for (int c = 0; c < 4; ++c)
        {
            // A triangle repeats its third corner in the fourth place, for positions as well as
            // uvs and normals.
            const s32 vi = face->m_v[c < 3 || quad ? c : 2];
            OV_ASSERT(vi >= 0 && u64(vi) < nv, "face vertex index out of range", 4);
            // The corners are taken to world space first, so the area and the normal computed from
            // them include the shape's scale.
            p[c] = shape->transformPoint(vtx[vi]);
            // A missing or invalid uv index falls back to (0, 0) and a normal to zero, which
            // estimateFaceEmission replaces by the face normal. A vertex index has no such
            // fallback and is asserted above.
            const s32 ti = face->m_t[c < 3 || quad ? c : 2];
            t[c] = (uvs && ti >= 0 && u64(ti) < nt) ? float2{halfToFloat(uvs[ti].x), halfToFloat(uvs[ti].y)} : float2{0, 0};
            const s32 ni = face->m_n[c < 3 || quad ? c : 2];
            m[c] = (normals && ni >= 0 && u64(ni) < nn) ? normalToWorld(*shape, toFloat4(normals[ni])) : float4(0.0f);
            m[c].w = 0.0f;
        }
        // The emission is the material's average over ten points of the face, drawn from one fixed
        // sequence so that repeated updates give the same intensities; portals take theirs from
        // the portal light.
        float4 e(0.0f);
        float area = 0.0f;
        float4 n;
        // The area call stands first in the condition because it fills area and n, which setFace
        // needs for portals as well; behind the portal test it would be skipped. When it returns
        // false the light is still made, with zero emission.
        if (MeshLight::faceAreaAndNormal(quad, p, &area, &n) && !portal && material != nullptr && materials != nullptr)
            e = estimateFaceEmission(materials, material, shape, quad, p, m, t, n, renderOrigin);
        MeshLight* light = new MeshLight();
        light->setTranslation(shape->getTranslation());
        light->setRotation(shape->getRotation());
        light->setScale(shape->getScale());
        light->setLocalRotation(shape->getLocalRotation());
        light->setLinearMotion(shape->getLinearMotion());
        light->setAngularMotion(shape->getAngularMotion());
        light->setScaleMotion(shape->getScaleMotion());
        light->setIntensity(e);
        light->setFace(quad ? MeshLight::FACE_QUAD : MeshLight::FACE_TRIANGLE, p[0], p[1], p[2], p[3],
                       flip ? -n : n, area);
        light->setUvs(t[0], t[1], t[2], t[3]);
        // Records the shape's position and the face's number across the world: face 3 of a shape
        // with base 12 becomes 15.
        light->setFaceIdentity(position, faceBase + i, faceBase);
        if (portal)
            light->setPortal(portal, 0);
        light->setMaterial(dynamic_cast<const gm::GraphMaterialDesc*>(material), -1);
        // Taken before the count advances, so the index is the place this light gets when it is
        // attached below.
        if (instanceLights == nullptr)
            face->m_lightIdx = *lightCount;
        else
        {
            // The list is sized at the first emitting face, so an instance without one keeps an
            // empty list. With 5 faces of which only face 2 emits, as light 7, it holds -1, -1, 7,
            // -1, -1.
            instanceLights->resize(size_t(shape->getNumFaces()), -1);
            (*instanceLights)[size_t(i)] = *lightCount;
        }
        *lightCount += 1;
        // Attached before the local reference is released; the other way round the only reference
        // would be gone before the scene had the light.
        scene->attach(light);
        light->release();
    }
}

int WorldRTEmbreeFactory::buildEmbreeScene(RtEmbree* alg, WorldRT* world)
{
    Scene* scene = world->getScene();
    const float exposure = scene->getCamera() ? scene->getCamera()->getExposure() : 0.0f;
    // Remembered so that update can tell when the camera's exposure has grown past what the motion
    // steps were built for.
    alg->m_shutterTime = exposure;
    const u64 n = world->m_shapesCopy.getSize();
    alg->beginSceneBuild(n);

    // Shapes without material are given the material system's default material. A scene without
    // material system keeps its shapes as they are.
    auto* materials = dynamic_cast<MaterialSystemBase*>(scene->getMaterialSystem<Observable>());
    Node* defaultMat = nullptr;
    if (materials != nullptr)
    {
        // The lookup goes by name, and a material system without this entry raises code 14 before
        // any geometry is built.
        defaultMat = materials->findMaterial("DefaultMaterialDesc");
        OV_ASSERT(defaultMat, "defaultMat", 14);
    }

    std::vector<u32> quads;
    for (u64 i = 0; i < n; ++i)
    {
        ShapeBase* shape = world->m_shapesCopy[i];
        // Stays invalid for a type that neither branch below handles; instances get their real id
        // in the second loop.
        u32 id = INVALID_GEOMETRY_ID;
        if (shape->getShapeType() == SHAPE_POLYGON_MESH)
        {
            const int nf = shape->getNumFaces();
            quads.resize(4 * size_t(nf));
            for (int f = 0; f < nf; ++f)
            {
                const Face* face = shape->getFace(f);
                const bool quad = face->m_type == FACE_QUAD;
                // Embree takes a quad whose last two indices are equal as a triangle, so both face
                // types fit one quad mesh: a triangle 5, 6, 7 is passed as 5, 6, 7, 7.
                for (int c = 0; c < 4; ++c)
                    quads[4 * size_t(f) + size_t(c)] = u32(face->m_v[quad || c < 3 ? c : 2]);
            }
            RTCScene sub = alg->buildQuadMeshScene(i, shape->getVertexPtr(), u32(shape->getNumVertices()),
                                                   quads.data(), u32(nf));
            // Even a plain mesh is placed as an instance of its own scene. The vertices are passed
            // without a transform, so instances of the shape can use the same scene with other
            // placements.
            id = alg->createInstance(sub, *shape, exposure, shape->getFlags());
            alg->prepareHitNormals(id, *shape);
        }
        else if (shape->getShapeType() == SHAPE_CURVE)
        {
            auto* curve = static_cast<CurveShape*>(shape);
            // The element boxes are computed only when the curve has none yet, and have to exist
            // before the scene is built from them.
            if (!curve->getAabbsForElements())
                curve->computeAabbsForElements();
            RTCScene sub = alg->buildCurveScene(i, reinterpret_cast<const u8*>(curve->getCurves()),
                                                curve->getAabbsForElements(), u32(curve->getNumFaces()),
                                                curve->getOrigin(), curve->getGroups(), u32(curve->getNumGroups()));
            id = alg->createInstance(sub, *shape, exposure, shape->getFlags());
        }
        if (defaultMat != nullptr)
            assignDefaultMaterial(shape, defaultMat);
        alg->m_shapeIdx[i] = id;
    }
    // Needs a second pass, because an instance can stand before its base in the list and the
    // base's scene has to be built first.
    for (u64 i = 0; i < n; ++i)
    {
        ShapeBase* shape = world->m_shapesCopy[i];
        if (shape->getShapeType() != SHAPE_INSTANCED)
            continue;
        // An instance of an instance places the geometry of the instance's base (the instances
        // between take no part), with its own transform, motion and visibility.
        const s64 parentIdx = instanceSource(world->m_shapesCopy, shape);
        // Instances without a source were removed from the list by collectEmissiveMaterials, so
        // one found here means that the list was not pruned.
        OV_ASSERT(parentIdx != -1, "parentIdx != -1", 4);
        RTCScene sub = alg->m_shapeScenes[u64(parentIdx)];
        OV_ASSERT(sub != nullptr, 4);
        alg->m_shapeIdx[i] = alg->createInstance(sub, *shape, exposure, shape->getFlags());
        alg->prepareHitNormals(alg->m_shapeIdx[i], *shape);
    }
    alg->endSceneBuild();
    return 0;
}

void WorldRTEmbreeFactory::assignDefaultMaterial(ShapeBase* shape, Node* material)
{
    OV_ASSERT(material, "defaultMat", 14);
    // Face 0 stands for the whole shape: if it has a material, nothing is changed. A shape without
    // faces is left alone.
    if (shape->getNumFaces() > 0 && shape->getFaceMaterial(0) == nullptr)
        shape->setMaterial(material);
}

// The element boxes have to be computed before the call. The caller owns the result; once stored
// in m_bvhs it is deleted by the world's destructor.
InplaceBVH* WorldRTEmbreeFactory::buildMeshBvh(ShapeBase* shape)
{
    const Aabb* boxes = shape->getAabbsForElements();
    OV_ASSERT(boxes, "mesh->getAabbsForElements()", 14);
    const u32 n = u32(shape->getNumFaces());
    // The ids are simply the face numbers, so what the hierarchy reports during a ray cast can be
    // used directly as a face index.
    std::vector<u32> ids(n);
    for (u32 i = 0; i < n; ++i)
        ids[i] = i;
    auto* bvh = new InplaceBVH();
    bvh->build(ids.data(), boxes, n);
    return bvh;
}

int WorldRTEmbreeFactory::createFirstHitWorld(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings,
                                              RtAlgorithmBase* firstHitAlgorithm)
{
    OV_ASSERT(scene != nullptr && settings != nullptr, 4);
    WorldRT* world = new WorldRT();
    world->setProfData(settings->m_profileData);
    world->setScene(scene);
    world->setAlgorithm(firstHitAlgorithm);
    worlds.pushBack(world);
    const u64 n = scene->getShapes().size();
    // Both arrays have one entry per scene shape in the order of getShapes, which is how
    // intersectBvhs pairs them up again.
    world->m_bvhs.resize(n);
    world->m_aabbs.resize(n);
    std::vector<ShapeBase*> shapes;
    for (TransformNode* node : scene->getShapes())
        shapes.push_back(static_cast<ShapeBase*>(node));
    for (u64 k = 0; k < n; ++k)
    {
        // Shapes skipped below keep an empty box and no hierarchy, and intersectBvhs passes over
        // them. Curves and meshes without faces are such cases.
        world->m_aabbs[k].setEmpty();
        world->m_bvhs[k] = nullptr;
        ShapeBase* shape = shapes[k];
        if (shape->getShapeType() != SHAPE_POLYGON_MESH || shape->getNumFaces() == 0)
            continue;
        // buildMeshBvh reads these boxes and does not compute them itself.
        shape->computeAabbsForElements();
        InplaceBVH* bvh = buildMeshBvh(shape);
        // The world box follows the whole placement, scale included, so that scaled shapes are
        // not culled.
        world->m_aabbs[k] = ShapeBase::placeAabb(bvh->getNodeAabb(u32(bvh->getRootIdx())), *shape);
        world->m_bvhs[k] = bvh;
    }
    // Runs after the hierarchies of the meshes exist, as an instance may come before its base in
    // the scene.
    for (u64 k = 0; k < n; ++k)
    {
        ShapeBase* shape = shapes[k];
        if (shape->getShapeType() != SHAPE_INSTANCED)
            continue;
        // An instance of an instance shares the hierarchy of the shape the chain of bases ends at.
        const ShapeBase* source = shape->getBaseShape();
        // The link count ends a chain that runs in a circle. The source is then still an instance
        // without a hierarchy, and the shape is skipped below.
        for (u64 links = 0; source != nullptr && source->getShapeType() == SHAPE_INSTANCED && links < n; ++links)
            source = source->getBaseShape();
        bool found = false;
        u64 j = 0;
        for (; j < n; ++j)
            if (shapes[j] == source)
            {
                found = true;
                break;
            }
        OV_ASSERT(found != false, "found != false", 4);
        // A base without a hierarchy, such as a curve or an empty mesh, leaves its instances
        // without one too.
        if (!world->m_bvhs[j])
            continue;
        // The hierarchy is shared by pointer and only the world box is the instance's own, made
        // from the root box and the instance's placement. The world's destructor allows for such
        // shared entries.
        world->m_aabbs[k] = ShapeBase::placeAabb(world->m_bvhs[j]->getNodeAabb(u32(world->m_bvhs[j]->getRootIdx())),
                                                 *shape);
        world->m_bvhs[k] = world->m_bvhs[j];
    }
    return 0;
}

int WorldRTEmbreeFactory::createFirstHitWorld(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings)
{
    // The new algorithm passes to the world through setAlgorithm, which takes over this reference.
    return createFirstHitWorld(scene, worlds, settings, new RtFirstHit());
}

void WorldRTEmbreeFactory::detectMeshLights(Scene* scene, int* flags)
{
    // With the flag already set the search could change nothing.
    if (*flags & CHANGE_LIGHTS)
        return;
    Array<ShapeBase*> shapes;
    scene->sortShapes(shapes);
    const Array<TransformNode*>& lights = scene->getLights();
    for (u64 k = 0; k < shapes.getSize(); ++k)
    {
        ShapeBase* shape = shapes[k];
        if (shape->getShapeType() == SHAPE_CURVE)
            continue;
        for (int i = 0; i < shape->getNumFaces(); ++i)
        {
            const Face* face = shape->getFace(i);
            // The index may come from an earlier light list, so it is checked against the current
            // size before use.
            if (!face || face->m_lightIdx == -1 || face->m_lightIdx < 0 || u64(face->m_lightIdx) >= lights.getSize())
                continue;
            // The type is checked as well, because an old index can now lead to another kind of
            // light. One mesh light is enough, so the search ends at the first.
            if (dynamic_cast<MeshLight*>(lights[u64(face->m_lightIdx)]))
            {
                *flags |= CHANGE_LIGHTS;
                return;
            }
        }
    }
}
}  // namespace Orvell
