#pragma once
// The CPU path tracer's ray-tracing layer and render driver: the ray-tracing device, one sub-scene
// per shape instanced into a top-level scene (with motion steps), the closest-hit query on the
// tracer's own ray record, per-pixel seeds, and the passes of row jobs on the engine's thread pool.

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvell/imagefilter/ImageFilter.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <embree3/rtcore.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvell
{
class FrameBufferBase;
class LightBase;
class RtEmbree;
class ShapeBase;
class ThreadPool;
class TransformNode;
class WorldRT;

// What the curve callbacks read of a curve shape: its 40-byte segment records (four half4 control
// points at bytes 0, 8, 16, 24, relative to the shape's origin plus the offset of the segment's
// group; the radius as a half at byte 36, the group as a u16 at byte 38), the groups' offsets and
// per-segment boxes in the shape's space.
struct CurveUserData
{
    OV_DECLARE_ALLOCATOR(CurveUserData)

    static constexpr u32 SEGMENT_SIZE = 40;
    static constexpr u32 GROUP_AT = 38;

    const u8* m_segments = nullptr;
    const Aabb* m_boxes = nullptr;
    // Offsets from the origin, one per group the segments name.
    const float4* m_groups = nullptr;
    float4 m_origin = float4(0.0f);
    u32 m_count = 0;
    u32 m_geomId = 0;
};

// Arguments of one row job of a pass.
struct CpuPtJobArgs
{
    RtEmbree* m_algorithm;
    const WorldRT* m_world;
    int2 m_xRange;
    int2 m_yRange;
    int2 m_frameSize;
    Array<float4>* m_tile;
    Option m_option;
    std::atomic<int>* m_rowCounter;
    int m_pass;
};

// What a hit on one face of a mesh placed in world space reads of its normals, worked out once
// at scene build (see RtEmbree::prepareHitNormals). Per triangle k of the face in the library (0:
// the quad's (a, b, d), 1: its (c, d, b)) the object-space normal the hit record carries and the
// geometric normal the surface record makes of it; per corner selection s of the hit (HitCorners:
// 0 the first triangle, 1 the second) how the shading normal comes about and, where it needs no
// interpolation, its value. Two whole cache lines: a hit reads ng and geomNormal from the first.
struct alignas(64) HitFaceNormals
{
    enum ShadingKind : u8
    {
        SHADING_INTERPOLATED = 0,  // the corners' normals differ: interpolated per hit
        SHADING_GEOMETRIC = 1,     // no vertex normals: the geometric normal shades
        SHADING_FLAT = 2,          // the corners' normals are equal: normal[s], for weights in [0, max]
    };
    float4 ng[2];
    float4 geomNormal[2];
    float4 normal[2];
    u8 shading[2] = {SHADING_INTERPOLATED, SHADING_INTERPOLATED};
};

// The normals tables of a mesh placed in world space, per face, and the rotation of its shape
// (which does not turn) as the surface record applies it: identity, or by the quaternion turn.
// Filled for shape; null while not filled.
struct HitMeshNormals
{
    const ShapeBase* shape = nullptr;
    Quaternion turn{};
    bool turnIdentity = true;
    std::vector<HitFaceNormals> faces;

    // What the tables give of a hit on the mesh at a time (see normalsOf).
    enum TableHit
    {
        TABLE_NONE,         // nothing: the hit's normals are worked out without the tables
        TABLE_WHOLE,        // both normals
        TABLE_INTERPOLATE,  // the geometric normal; the shading normal is interpolated from the corners
    };
    // The normals of a hit (a record of this mesh's placement) from the tables: the geometric normal
    // of the hit's triangle (known by the record's Ng) and, where it needs no interpolation, the
    // shading normal, the values the surface record would work out. TABLE_NONE (nothing written)
    // for a face past the tables, a time that is negative or not finite (the turn at it is not the
    // kept one), or an Ng that is neither triangle's.
    TableHit normalsOf(const Ray& ray, float time, float4* geomNormal, float4* normal) const
    {
        if (ray.primID >= faces.size() || !isPlainNonNegative(time))
            return TABLE_NONE;
        const HitFaceNormals& f = faces[ray.primID];
        const int k = sameNormalBits(ray, f.ng[0]) ? 0 : (sameNormalBits(ray, f.ng[1]) ? 1 : -1);
        if (k < 0)
            return TABLE_NONE;
        *geomNormal = f.geomNormal[k];
        const int s = ray.u + ray.v > 1.0f ? 1 : 0;
        const u8 shading = f.shading[s];
        // Equal corner normals a give a + 0 u + 0 v, the same for every weight in [+0, max].
        const bool flat = shading == HitFaceNormals::SHADING_FLAT && isPlainNonNegative(s != 0 ? 1.0f - ray.u : ray.u) &&
                          isPlainNonNegative(s != 0 ? 1.0f - ray.v : ray.v);
        if (!flat && shading != HitFaceNormals::SHADING_GEOMETRIC)
            return TABLE_INTERPOLATE;
        *normal = flat ? f.normal[s] : f.geomNormal[k];
        return TABLE_WHOLE;
    }

private:
    // Whether f is a number in [+0, max] (no sign bit, finite).
    static bool isPlainNonNegative(float f)
    {
        u32 b;
        std::memcpy(&b, &f, sizeof(b));
        return b < 0x7F800000u;
    }
    // Whether the record's Ng has the bits of n's first three lanes (compared at once).
    static bool sameNormalBits(const Ray& ray, const float4& n)
    {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(ray.Ng));
        const __m128i b = _mm_castps_si128(n.m_quad);
        return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))) & 7) == 7;
    }
};

// Row-major 3x4 matrix T * R * S (scale, then rotation by the quaternion, then translation).
void makeTransformMatrix(const float4& scale, const Quaternion& rotation, const float4& translation, float out[12]);

// Row-major 3x4 matrix of a placement at one step of its motion: scale s and rotation r, then the
// scale motion's factors growth along the world's axes, the turn spin and the translation t.
void makeMotionStepMatrix(const float4& s, const Quaternion& r, const float4& growth, const Quaternion& spin,
                          const float4& t, float out[12]);

// The 3x3 part of the row-major 3x4 matrix m followed, on the object's side, by the node's local
// rotation (its own axes turned before the scale); nothing changes where there is none.
void applyLocalRotation(const TransformNode& node, float m[12]);

// Curve callbacks of the user geometry.
void curveBounds(const RTCBoundsFunctionArguments* args);
void curveIntersect(const RTCIntersectFunctionNArguments* args);
void curveOccluded(const RTCOccludedFunctionNArguments* args);

// The CPU path tracer for a render context's world factory; flag non-zero: no wait on the pool.
RtAlgorithmBase* createEmbreeAlgorithm(int flag);

// The library's record of the ray from org along dir (their w ignored); false for a ray the library
// must not be handed (a point or direction past the castable range, or a NaN extent): such a ray
// meets nothing. The tests are one compare of both vectors (origin with tnear, direction with
// tfar): |x|, |y|, |z| at most the casters' largest coordinate (RayCastUtils_isCastablePoint, NaN
// failing), the extents anything but NaN. The library reads origin and tnear, direction and time,
// and tfar with mask, id and flags as whole 16-byte vectors: each is written in one store (a
// vector read of parts written alone stalls).
inline bool toLibraryRay(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask,
                         RTCRay* r)
{
    const __m128 orgNear = withW(org, tnear).m_quad;
    const __m128 dirFar = withW(dir, tfar).m_quad;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_setr_ps(RAYCAST_MAX_COORDINATE, RAYCAST_MAX_COORDINATE, RAYCAST_MAX_COORDINATE, INFINITY);
    const __m128 inRange = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(orgNear, magnitude), limit),
                                      _mm_cmple_ps(_mm_and_ps(dirFar, magnitude), limit));
    if (_mm_movemask_ps(inRange) != 0xF)
        return false;
    _mm_store_ps(&r->org_x, orgNear);
    _mm_store_ps(&r->dir_x, withW(dir, clampRayTime(time)).m_quad);
    _mm_store_ps(&r->tfar, _mm_unpacklo_ps(_mm_set_ss(tfar), _mm_castsi128_ps(_mm_cvtsi32_si128(int(mask)))));
    return true;
}

class RtEmbree : public RtAlgorithmBase
{
public:
    OV_DECLARE_ALLOCATOR(RtEmbree)

    static constexpr int MAX_JOBS = 128;

    // noPoolWait: render does not wait on the thread pool, only on its own jobs.
    explicit RtEmbree(bool noPoolWait);
    ~RtEmbree() override;
    RtEmbree(const RtEmbree&) = delete;
    RtEmbree& operator=(const RtEmbree&) = delete;

    // Runs "iterations" passes of row jobs over the region; 0, or 17 when the scene's abort request
    // was seen (tileOut is then left untouched). A job that failed is raised here with its code once
    // every job has ended.
    int render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option) override;
    // The diagonal of the committed scene's bounds (0 without shapes or when not finite), kept in
    // m_sceneDiagonal; raises the option's maximum ray length to 1.5 times it.
    float updateSceneSize(Option* option);
    // Grows the seed table to the frame.
    int prepare(int2 xRange, int2 yRange, int2 frameSize, Option* option) override;
    void setFrameCount(int frameCount) override { m_frameCount = frameCount; }
    void resetFrameCount() override { m_frameCount = 0; }

    void updateSeeds(int2 frameSize);
    uint2 getSeed(int x, int y) const { return m_seeds[u64(y) * u64(m_seedSize.x) + u64(x)]; }
    // x and y relative to the region's first column and row.
    bool isPixelActive(int frameCount, int x, int y, const Option* option) const;
    // Whether isPixelActive holds for every pixel of the pass (neither the preview's interleaved
    // first passes nor adaptive sampling skips one), so that it need not be asked per pixel.
    static bool everyPixelActive(int frameCount, const Option& option);

    // Closest hit of the ray in the top-level scene: tfar, Ng (in the hit instance's object space),
    // u, v and the ids are written on a hit; a miss leaves the ids invalid. A ray the library would
    // not take (an origin or direction beyond the casters' coordinate range or not a number, a
    // start or end that is not a number) is not cast: it misses.
    void intersect(Ray& ray) const;
    // The cast of makeRay(org, dir, tnear, tfar, time) with that mask (w of org and dir ignored),
    // written into out as intersect() writes it.
    void intersect(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask,
                   Ray& out) const;
    // The closest hits of count rays, each written as intersect() writes it, bit for bit; the rays
    // are handed to the library together, as coherent rays (such as a row's camera rays) in
    // groups of up to COHERENT_RAYS (each alone in a scene without triangles in world space).
    // Hits on instances and near a triangle's edges are cast again alone (there rays cast together may meet another primitive at the same distance first, or
    // differ in the signs of zeros of the normal). Left to the order of the library's walk, as
    // between any two of its queries: two surfaces met at the same distance inside both (faces
    // that coincide or cross exactly on the ray).
    void intersectCoherent(Ray* rays, u32 count) const;
    static constexpr u32 COHERENT_RAYS = 64;
    // Whether anything lies on the ray between tnear and tfar (the ray's mask and time apply); the
    // record is not written.
    bool occluded(const Ray& ray) const;
    // occluded() of makeRay(org, dir, tnear, tfar, time) with that mask.
    bool occluded(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask) const;
    // The library's record of that occlusion query, written into out for occludedTogether; false
    // (out not to be cast) for a ray occluded() would not cast, which nothing blocks.
    // (Inline: a light sample's shadow ray is handed on from inside the light-sample loop.)
    static bool makeOcclusionRay(const float4& org, const float4& dir, float tnear, float tfar, float time, u32 mask,
                                 RTCRay& out)
    {
        return toLibraryRay(org, dir, tnear, tfar, time, mask, &out);
    }
    // The occlusion queries of count such records at once: afterwards occlusionBlocked(rays[k])
    // tells what occluded() tells of the ray. coherent: rays of near origins and directions (such
    // as the shadow rays from the first hits of neighbouring pixels), traced as bundles; else
    // the library takes them as scattered rays.
    void occludedTogether(RTCRay* rays, u32 count, bool coherent) const;
    // Whether an occlusion query blocked the ray: the library marks it with tfar = -infinity.
    static bool occlusionBlocked(const RTCRay& ray) { return ray.tfar < 0.f; }
    // The shape position of a hit's instance id; INVALID_GEOMETRY_ID for an id the scene does not
    // know.
    u32 shapeIdxOfInstance(u32 instId) const
    {
        return instId < m_shapeIdxReverse.getSize() ? m_shapeIdxReverse[instId] : INVALID_GEOMETRY_ID;
    }

    // Scene building, in this order: beginSceneBuild, per-shape sub-scenes and instances,
    // endSceneBuild. Queries are valid from endSceneBuild to the next beginSceneBuild.
    // Replaces the top-level scene, releases every sub-scene with its curve data and sizes the
    // per-shape tables to shapeCount (instance ids -1).
    void beginSceneBuild(u64 shapeCount);
    // The sub-scene of a mesh of quads (four vertex indices each; a triangle repeats its third) at
    // shape position i, committed when it is first instanced.
    RTCScene buildQuadMeshScene(u64 i, const float4* vertices, u32 numVertices, const u32* quads, u32 numQuads);
    // A committed sub-scene with one user geometry over curve segments at shape position i; the
    // segment records, boxes and groups must outlive the sub-scene. Without groups every segment
    // is stored about the origin; a segment naming a group not given is refused (code 5).
    RTCScene buildCurveScene(u64 i, const u8* segments, const Aabb* boxes, u32 count,
                             const float4& origin = float4(0.0f), const float4* groups = nullptr, u32 numGroups = 0);
    // Places sub in the top-level scene by node's transform and returns the placement's id (the
    // instance id of its hits). A mesh's placement without motion puts the mesh's triangles in
    // world space straight into the top-level scene (see m_meshesInWorld); a moving placement, a
    // curve's, and a further placement of a large mesh (or past the budget of repeated faces) is an
    // instance of sub, with motion (linear, angular and scale) in time steps of at most pi/16
    // rotation each over the exposure (at least two). Hits read the same either way: object-space normal, quad (u, v), face index.
    u32 createInstance(RTCScene sub, const TransformNode& node, float exposure, u32 mask);
    // Fills the normals table of placement id (as createInstance returned it) from the shape placed
    // there, when the placement went into world space with a table; the surface records of its
    // hits then read their normals from it. Does nothing for other placements.
    void prepareHitNormals(u32 id, const ShapeBase& shape);
    // The normals tables of a hit's placement: non-null only for a prepared placement in world
    // space of this shape.
    const HitMeshNormals* hitMeshNormals(u32 instId, const ShapeBase* shape) const
    {
        if (instId >= m_worldMeshes.size())
            return nullptr;
        const HitMeshNormals& normals = m_worldMeshes[instId].normals;
        return normals.shape == shape && shape != nullptr ? &normals : nullptr;
    }
    // The corners of the triangle a hit record met, in world space as the cast placed them (a mesh
    // in world space: the positions its triangles were built of; an instance: its mesh's corners
    // by its transform at the record's time), and what bounds their rounding: (the largest
    // coordinate of the corners in their mesh's own space, how much the placement grows and moves
    // a coordinate: the largest sum of a row's factors and the largest move; a mesh in world space
    // was cast as placed: (largest world coordinate, 1, 0)). False for a hit on no mesh (a curve),
    // and without worldMeshes for a hit on a mesh in world space.
    bool hitCorners(const Ray& ray, bool worldMeshes, float4 corners[3], float4* bound) const;
    // Whether the hit record's placement (its instID) is a mesh in world space, cast as placed.
    bool castAsPlaced(u32 instId) const
    {
        return instId < m_worldMeshes.size() && m_worldMeshes[instId].worldVertices != nullptr;
    }
    // Builds the reverse table and commits the top-level scene.
    void endSceneBuild();
    void buildShapeIdxReverse();

    // Number of time steps and the rotation step of an instance turning by angle over the exposure.
    static int motionSteps(float angle, float exposure, float* step, float* sign);

    // Row body of a job: the per-pixel integrator. The base takes the rows and leaves the tile as it
    // is; takeRow hands out the next row, -1 when the region is done or an abort was requested.
    virtual void renderImpl(CpuPtJobArgs& args);
    int takeRow(CpuPtJobArgs& args);
    // Called by render before each pass's jobs are handed out (m_frameCount is the pass's).
    virtual void beginPass() {}
    // Counted up by every update of the world: what an algorithm works out of the scene's shapes
    // and materials holds while the count stays.
    u64 m_sceneRevision = 0;

    // The scene services of the render driver (the world's scene unless overridden).
    virtual ThreadPool* getThreadPool() const;
    virtual bool isAbortRequested() const;
    virtual void clearAbortRequest();
    // Refills m_lights with the scene's sampled lights (none without a scene).
    void refreshLights();

    // Runs one job: the body, then the pending count goes down whatever happened; a failure is kept
    // for render to raise.
    void runJob(CpuPtJobArgs& args);

    int m_frameCount = 0;
    RTCDevice m_device = nullptr;
    RTCScene m_scene = nullptr;
    Array<RTCScene> m_shapeScenes;
    // Whether static placements of meshes go into the top-level scene as world-space triangles
    // rather than as instances: rays then traverse one level, and the library's robust triangle
    // test costs less than its quad test. A mesh's first placement always goes there; further ones
    // (copies of the mesh) only for meshes of at most MAX_REPEATED_FACES faces, and while the
    // scene's copies stay within REPEATED_FACES_BUDGET faces. Off: every placement is an instance.
    bool m_meshesInWorld = true;
    static constexpr u32 MAX_REPEATED_FACES = 4096;
    static constexpr u64 REPEATED_FACES_BUDGET = u64(1) << 20;
    // Faces of the scene's placements in world space that get a normals table (HitFaceNormals,
    // 128 bytes each); placements past it compute their hits' normals per hit.
    static constexpr u64 FACE_NORMALS_BUDGET = u64(1) << 18;
    Array<CurveUserData*> m_curveData;
    Array<u32> m_shapeIdx;
    Array<u32> m_shapeIdxReverse;
    // The scene's graph materials compiled for host evaluation by the world factory when the
    // materials change: the instruction words and one description per material.
    gm::MaterialProgram m_materialPrograms;
    gm::MaterialDescCmpArray m_materials;
    Array<float4> m_tileBuffer;
    Array<LightBase*> m_lights;
    Array<uint2> m_seeds;
    int2 m_seedSize = {1, 1};
    std::atomic<int> m_pendingJobs{0};
    Array<float> m_blockVariance;
    float m_shutterTime = 0.0f;
    float m_sceneDiagonal = 0.0f;
    // Places the sub-pixel sample; set up again from the options' filter settings whenever they
    // change (type none: no filter offset).
    ImageFilter m_imageFilter;
    bool m_noPoolWait;

private:
    // A mesh's sub-scene and its object-space data: the buffers of the sub-scene's geometry.
    struct MeshData
    {
        const float4* vertices = nullptr;
        const u32* quads = nullptr;
        u32 numVertices = 0;
        u32 numQuads = 0;
        bool committed = false;
        bool placedInWorld = false;
    };
    // What a hit on one triangle of a mesh in world space reads, in one 16-byte load: the hit
    // record's Ng (x, y, z) and, in the fourth lane, the triangle's code: its face index times two,
    // plus one for the second triangle (c, d, b) of a quad.
    struct alignas(16) WorldTriangle
    {
        float ng[3];
        u32 code;
    };
    // A mesh placed in the top-level scene in world space: its object-space data, its triangles'
    // records and, within the budget, a normals table per face (ng filled at placement, the rest by
    // prepareHitNormals).
    struct WorldMesh
    {
        const float4* vertices = nullptr;
        const float4* worldVertices = nullptr;  // the library's copy, placed
        const u32* quads = nullptr;
        std::vector<WorldTriangle> triangles;
        HitMeshNormals normals;
    };

    u32 placeMeshInWorld(MeshData& mesh, const TransformNode& node, u32 mask);
    // The hit record's Ng of a triangle (as WorldTriangle codes it) of a mesh in world space: the
    // normal of its object-space corners in the engine's orientation.
    static float4 objectNormalOf(const WorldMesh& mesh, u32 code);
    // Writes a hit on a mesh placed in world space into the record as an instance would have.
    inline void readWorldMeshHit(const RTCRayHit& rh, Ray& ray) const;
    // Writes the library's hit into the record; a miss leaves the record as it is.
    void readHit(const RTCRayHit& rh, Ray& ray) const;
    void computeBlockVariance(int2 frameSize, FrameBufferBase* variance, int tileSize);
    void releaseShapeScenes();

    std::unordered_map<RTCScene, MeshData> m_meshes;
    u64 m_repeatedFacesInWorld = 0;
    u64 m_faceNormalsInWorld = 0;
    // By top-level geometry id; empty records for instances.
    std::vector<WorldMesh> m_worldMeshes;
    // By top-level geometry id, the triangle records of m_worldMeshes (null for instances): a hit's
    // record is two dependent loads away.
    std::vector<const WorldTriangle*> m_worldTriangleTable;
    // By top-level geometry id, the instances of meshes (null for meshes in world space and curves)
    // and their meshes; the top-level scene holds them.
    struct InstanceMesh
    {
        RTCGeometry geometry = nullptr;
        const MeshData* mesh = nullptr;
    };
    std::vector<InstanceMesh> m_instanceMeshes;
    // Whether the top-level scene holds triangles placed in world space (their hits can be taken
    // from rays cast together).
    bool m_worldTriangles = false;

    std::atomic<int> m_jobErrorCode{0};
    std::atomic<bool> m_jobFailed{false};
    // The last job of a pass to finish wakes the thread that waits for the pass (no spinning).
    std::mutex m_passMutex;
    std::condition_variable m_passDone;
};
}  // namespace Orvell
