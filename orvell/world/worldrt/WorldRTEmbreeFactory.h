#pragma once
// Builds and maintains the CPU world of a render context: render meshes of the shapes (jobs on
// the engine's thread pool), mesh lights from emissive and portal faces, the ray-tracing scenes of
// the path tracer (one sub-scene per shape, instanced into one top-level scene with motion steps)
// and the id colour table.

#include <orvell/world/WorldBase.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <vector>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class GraphMaterialSystem;
class InplaceBVH;
class Node;
class RtAlgorithmBase;
class RtEmbree;
class ShapeBase;
class WorldRT;

// Scene change flags the factory reacts to.
enum WorldChangeFlag : s32
{
    CHANGE_SHAPE_GEOMETRY = 0x1,
    CHANGE_SHAPE_PARAMS = 0x2,
    CHANGE_LIGHTS = 0x4,
    CHANGE_MATERIALS = 0x8,
    CHANGE_TEXTURES = 0x20,
    CHANGE_COLOR_TABLE = 0x200,
};

class WorldRTEmbreeFactory : public WorldFactoryBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRTEmbreeFactory)

    typedef RtAlgorithmBase* (*CreateAlgorithm)(int flag);

    // Also installs the CPU tracer's face test for the mesh lights.
    explicit WorldRTEmbreeFactory(CreateAlgorithm createAlgorithm);
    ~WorldRTEmbreeFactory() override = default;

    // Makes the world with its algorithm, appends it to worlds and runs a full update.
    int create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;
    int update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;

    // Sets CHANGE_LIGHTS in *flags when a face of a non-curve shape refers to a mesh light of the
    // scene (nothing when the bit is already set).
    static void detectMeshLights(Scene* scene, int* flags);

    // The steps of an update, in order.
    static void collectShapes(WorldRT* world, Scene* scene);
    // Compiles the scene's graph materials for host evaluation into the algorithm's material
    // tables and sets the world's emissive mark; returns the compile's status.
    static int compileMaterials(RtEmbree* alg, WorldRT* world, GraphMaterialSystem* materials);
    // The host preparation of every light of the scene (sampling tables of image lights).
    static void prepareLights(Scene* scene);
    // Every texture's maximum level count must be below the level limit (code 4); the settings'
    // level limit (unless 16) and level-of-detail offset (unless 0) override the textures' own.
    static void updateTextures(WorldRT* world, const RenderContextSettings* settings);
    static void compileShapes(WorldRT* world, Scene* scene);
    static void collectEmissiveMaterials(WorldRT* world, Array<Node*>& list);
    // Detaches the scene's mesh lights (last first) and appends the emissive materials of its
    // material system in iterator order.
    static void dropMeshLightsAndListEmissive(Scene* scene, Array<Node*>& list);
    // renderOrigin: the one the scene is rendered about, which the emission estimates' lookups of
    // positions add back as shading does.
    static void buildMeshLights(WorldRT* world, const Array<Node*>& list, const float4& renderOrigin = float4(0.0f));
    // Returns 0.
    static int buildEmbreeScene(RtEmbree* algorithm, WorldRT* world);

    // A CPU world for first-hit rendering over per-shape hierarchies: the world takes the scene
    // and the first-hit algorithm, gets one hierarchy and world box per polygon mesh (instances
    // share their base's) and is appended to worlds. Returns 0.
    static int createFirstHitWorld(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings,
                                   RtAlgorithmBase* firstHitAlgorithm);
    // The same world with a new first-hit algorithm (camera rays against the hierarchies, the
    // shading normal of the closest hit).
    static int createFirstHitWorld(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings);
    // A shape whose face 0 has no material takes material for all faces; the material must be
    // given (code 14).
    static void assignDefaultMaterial(ShapeBase* shape, Node* material);
    // A new hierarchy over the mesh's element boxes, which must exist (code 14).
    static InplaceBVH* buildMeshBvh(ShapeBase* shape);

private:
    // instanceLights: null for a mesh, whose faces take their light indices; for an instance, whose
    // faces are its geometry's, the list that takes them instead.
    static void createFaceLights(int position, ShapeBase* shape, Scene* scene, const Array<Node*>& list,
                                 s32* lightCount, s32 faceBase, std::vector<s32>* instanceLights,
                                 const float4& renderOrigin);

    CreateAlgorithm m_createAlgorithm;
};

// The render context's maker of the CPU world factory (a context without devices): the factory
// of the CPU path tracer over the ray-tracing layer. The device list is not used.
WorldFactoryBase* makeCpuWorldFactory(const Array<cmx::Device*>& devices);
}  // namespace Orvell
