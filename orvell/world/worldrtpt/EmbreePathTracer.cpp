#include <orvell/world/worldrtpt/EmbreePathTracer.h>

#include <orvell/ClKernels/host/PathTraceKernels.h>
#include <orvell/light/LightBase.h>
#include <orvell/light/MeshLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/SurfaceReads.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/shading/Closure.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/light/Directions.h>
#include <orvell/world/worldrt/HitCorners.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrtpt/Aov.h>
#include <orvell/world/worldrtpt/CameraPath.h>
#include <orvell/world/worldrtpt/Connection.h>
#include <orvell/world/worldrtpt/DebugViews.h>
#include <orvell/world/worldrtpt/HeteroVolumeMedium.h>
#include <orvell/world/worldrtpt/LightSamplers.h>
#include <orvell/world/worldrtpt/MeshLightSample.h>
#include <orvell/world/worldrtpt/PathTracerLoop.h>
#include <orvell/world/worldrtpt/PtAssert.h>
#include <orvell/world/worldrtpt/ShadowTransmittance.h>
#include <orvellcommon/base/Assert.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Orvell
{
namespace
{
constexpr u32 kNoProgram = 0xFFFFFFFFu;
// Pixels of a row whose camera rays are cast together.
constexpr int kRowBlock = 32;

LobeTraits lobeTraits(unsigned t)
{
    LobeTraits l{};
    l.specReflection = brdfIsSpecReflection(t);
    l.specRefraction = brdfIsSpecRefraction(t);
    l.transparent = brdfIsTransparent(t);
    l.singular = l.specReflection || l.specRefraction || l.transparent;
    l.diffuse = brdfIsDiffuse(t);
    l.glossyReflection = brdfIsGlossyReflection(t);
    l.glossyRefraction = brdfIsGlossyRefraction(t);
    l.reflection = brdfIsReflection(t);
    l.refraction = brdfIsRefraction(t);
    l.transmission = brdfIsTransmission(t);
    return l;
}

// The traits of the closure types there are, worked out once; traitsOf looks them up (with no
// guard of a first use on every call).
constexpr unsigned kTraitTypes = 64;
struct LobeTraitsTable
{
    LobeTraits traits[kTraitTypes];
    LobeTraitsTable()
    {
        for (unsigned t = 0; t < kTraitTypes; ++t)
            traits[t] = lobeTraits(t);
    }
};
const LobeTraitsTable kLobeTraits;

LobeTraits traitsOf(int type)
{
    return unsigned(type) < kTraitTypes ? kLobeTraits.traits[unsigned(type)] : lobeTraits(unsigned(type));
}

// The visibility class of a lobe towards mesh lights: the first of diffuse, specular reflection,
// specular refraction, transparent, glossy reflection and glossy refraction that matches.
int lobeVisibilityClassOf(int type)
{
    const unsigned t = unsigned(type);
    if (brdfIsDiffuse(t))
        return LOBE_VIS_DIFFUSE;
    if (brdfIsSpecReflection(t))
        return LOBE_VIS_SPEC_REFLECTION;
    if (brdfIsSpecRefraction(t))
        return LOBE_VIS_SPEC_REFRACTION;
    if (brdfIsTransparent(t))
        return LOBE_VIS_TRANSPARENT;
    if (brdfIsGlossyReflection(t))
        return LOBE_VIS_GLOSSY_REFLECTION;
    if (brdfIsGlossyRefraction(t))
        return LOBE_VIS_GLOSSY_REFRACTION;
    return LOBE_VIS_NONE;
}

int lightingClassOf(int type)
{
    const unsigned t = unsigned(type);
    if (brdfIsDiffuseReflection(t))
        return LOBE_CLASS_DIFFUSE_REFLECTION;
    if (brdfIsReflection(t))
        return LOBE_CLASS_REFLECTION;
    if (brdfIsRefraction(t) || brdfIsDiffuseRefraction(t))
        return LOBE_CLASS_REFRACTION;
    return 0;
}

// The path integrator's view of the CPU world for one render job: the hit of the last cast is
// kept for the surface queries that follow it. Final: the integrator is instantiated for it and
// calls its hooks directly.
class EmbreePathScene final : public PathScene
{
public:
    // What the scene's materials (and curves) decide for every job, looked through once per
    // scene update (MaterialReads).
    struct MaterialReads
    {
        bool uvFootprint = false;
        bool shapeOrigin = false;
        bool materialStack = false;
        bool shadowWalk = false;
        bool anyMedium = false;
        bool tangentFrame = false;
        bool uv = false;
    };

    // reads: what the scene's materials read, when already known (else looked through here).
    EmbreePathScene(RtEmbreePathTracer* alg, const WorldRT* world, const Option& option,
                    const MaterialReads* reads = nullptr)
        : m_alg(alg), m_world(world), m_option(option), m_materials(alg->materialSystem())
    {
        const MaterialReads r = reads != nullptr ? *reads : materialReads();
        m_readsUvFootprint = r.uvFootprint;
        m_readsShapeOrigin = r.shapeOrigin;
        m_materialStack = r.materialStack;
        m_shadowWalk = r.shadowWalk;
        // What the lights and the scene's background decide for every path of the job.
        const Scene* sc = world->getScene();
        m_lightsBehindBackground = alg->m_lights.getSize() != 0 && sc != nullptr &&
                                   (sc->getBackgroundPlane() != nullptr || sc->getBackground() != nullptr);
        m_lightsSeenByEveryLobe = lightsSeenByEveryLobe();
        m_anyMedium = r.anyMedium;
        // The diagnostic views show texture coordinates and tangents whatever the materials read.
        const bool everything = isDebugView(option.m_stage) || option.m_stage < 255;
        m_surfaceTangentFrame = everything || r.tangentFrame;
        m_surfaceUv = everything || r.uv;
    }

    // What the compiled materials read decides what every hit works out: the texture footprint
    // only for image textures, the shape's origin only for the projections that place themselves
    // by it, the stack of entered materials only when a material has an index of refraction
    // (else the stack stays empty).
    MaterialReads materialReads() const
    {
        MaterialReads r;
        for (u64 i = 0; i < m_alg->m_materialPrograms.getSize(); ++i)
        {
            const u32 type = m_alg->m_materialPrograms[i].x & 0xFFFFu;
            r.uvFootprint = r.uvFootprint || type == NODE_IMAGE_TEXTURE;
            r.shapeOrigin = r.shapeOrigin || type == NODE_UV_TRIPLANAR || type == NODE_UV_PROCEDURAL;
        }
        for (u64 i = 0; i < m_alg->m_materials.getSize(); ++i)
            if (m_alg->m_materials[i].m_materialIor != 0.f)
                r.materialStack = true;
        r.shadowWalk = needsShadowWalk();
        r.anyMedium = anyMedium();
        r.tangentFrame = anySurfaceReads(surfaceReadsTangentFrame);
        r.uv = anySurfaceReads(surfaceReadsUv);
        return r;
    }
    EmbreePathScene(const EmbreePathScene&) = delete;
    EmbreePathScene& operator=(const EmbreePathScene&) = delete;

    // What the render needs of a material: its index in the compiled list and the grids of its
    // heterogeneous volume node. Looked up once per material and job (the list does not change
    // while a render runs).
    struct MaterialInfo
    {
        const Node* material;
        s32 idx;
        const HeteroMediumLookup* hetero;
        // The surface is one diffuse or emissive closure whose inputs are constants (or unset):
        // its evaluation depends on the shading normal, the side and whether the ray meets the
        // back of the face alone.
        bool constantClosure;
        // Such a closure that is emissive.
        bool constantEmitter;
    };
    // Out of line: the hot callers find the record in their own caches. The records are kept by
    // the material's address, so that a job meeting many materials (a scene of many shapes, each
    // with a description of its own) finds each in constant time.
    [[gnu::noinline]] MaterialInfo materialInfo(const Node* material) const
    {
        const auto found = m_materialInfo.find(material);
        if (found != m_materialInfo.end())
            return found->second;
        const int constantType = constantClosureType(material);
        const MaterialInfo info{material, m_materials != nullptr ? m_materials->getMaterialIdx(material) : -1,
                                heteroMedium(material), constantType >= 0, constantType == NODE_CLOSURE_EMISSIVE};
        m_materialInfo.emplace(material, info);
        return info;
    }

    // What the hits on one shape read of it, looked at once per shape and scene update (or per
    // job, see hitShapeRecord): the shape, its flags, whether its faces may carry mesh lights
    // (false for a shape of at most kLightScanFaces faces none of which does; a larger shape is
    // not looked through and may), and the material its faces share (perFace false:
    // hasPerFaceMaterials false, every face reads that of face 0; else each face's is looked up
    // per hit).
    struct ShapeRecord
    {
        ShapeBase* shape = nullptr;
        bool known = false;
        bool lights = false;
        // An emitting instance's lights by face (WorldRT::m_instanceFaceLights), else null.
        const std::vector<s32>* instanceLights = nullptr;
        bool perFace = false;
        u32 flags = 0;
        MaterialInfo info{};
        // In the records shared by a pass's jobs: the material's medium is the job's own (info
        // holds no medium), so each job makes its own record of the shape.
        bool jobMedium = false;
    };
    static constexpr s32 kLightScanFaces = 4096;

    // The records of every shape of the world made once for all jobs until the scene changes (null:
    // each job makes its own as it meets the shapes). They hold what fillShapeRecord works out.
    void shareShapeRecords(const ShapeRecord* records) { m_sharedShapeRecords = records; }
    // The records of all shapes of the world, for shareShapeRecords (outside the jobs).
    void fillAllShapeRecords(std::vector<ShapeRecord>& records) const
    {
        const u64 n = m_world->m_shapesCopy.getSize();
        records.assign(n, ShapeRecord{});
        for (u64 i = 0; i < n; ++i)
        {
            ShapeRecord& r = records[i];
            fillShapeRecord(i, r);
            r.jobMedium = r.info.hetero != nullptr;
            r.info.hetero = nullptr;
        }
    }

    // The record of the shape of a ray's hit, by the index the cast wrote into the ray (the shape
    // the hit queries of the last cast would look up again); null on a miss or a medium event.
    const ShapeRecord* hitShapeRecord(const PathRay& ray) const
    {
        // A negative index is past the end as well.
        const u64 n = m_world->m_shapesCopy.getSize();
        if (!ray.hit || u64(s64(ray.shape)) >= n)
            return nullptr;
        if (m_sharedShapeRecords != nullptr && !m_sharedShapeRecords[u64(ray.shape)].jobMedium)
        {
            const ShapeRecord& shared = m_sharedShapeRecords[u64(ray.shape)];
            return shared.shape != nullptr ? &shared : nullptr;
        }
        if (m_shapeRecords.size() != n)
            m_shapeRecords.resize(n);
        ShapeRecord& r = m_shapeRecords[u64(ray.shape)];
        if (!r.known)
            fillShapeRecord(u64(ray.shape), r);
        return r.shape != nullptr ? &r : nullptr;
    }
    [[gnu::noinline]] void fillShapeRecord(u64 position, ShapeRecord& r) const
    {
        ShapeBase* shape = m_world->m_shapesCopy[position];
        r.known = true;
        r.shape = shape;
        if (shape == nullptr)
            return;
        r.flags = shape->getFlags();
        const s32 faces = shape->getNumFaces();
        // An emitting instance lists its faces' lights in the world (its faces are its geometry's).
        if (position < m_world->m_instanceFaceLights.size() && !m_world->m_instanceFaceLights[position].empty())
            r.instanceLights = &m_world->m_instanceFaceLights[position];
        r.lights = r.instanceLights != nullptr || (shape->getShapeType() != SHAPE_INSTANCED && faces > kLightScanFaces);
        for (s32 i = 0; i < faces && !r.lights && shape->getShapeType() != SHAPE_INSTANCED; ++i)
            if (const Face* face = shape->getFace(i); face != nullptr && face->m_lightIdx >= 0)
                r.lights = true;
        r.perFace = shape->hasPerFaceMaterials();
        if (!r.perFace)
            r.info = materialInfo(shape->getFaceMaterial(0));
    }
    // The shape of a ray's hit (see hitShapeRecord); null on a miss or a medium event.
    ShapeBase* hitShapeOf(const PathRay& ray) const
    {
        const ShapeRecord* r = hitShapeRecord(ray);
        return r != nullptr ? r->shape : nullptr;
    }

    // What the light samples read of a mesh light, worked out at its first look-up in the job (the
    // lights, their shapes and materials do not change while a render runs).
    struct MeshLightRecord
    {
        const LightBase* light = nullptr;
        const MeshLight* mesh = nullptr;
        // The shape the face belongs to (null for an index out of range).
        const ShapeBase* shape = nullptr;
        // The face shines with its material (it has one and is no portal); the rest below is
        // worked out for such a face only.
        bool emitsMaterial = false;
        // The face turns or moves over the shutter.
        bool moving = false;
        // The material is one constant emissive closure: its radiance depends on the face normal
        // and the side the shading point lies on alone.
        bool cacheable = false;
        // The material's index in the compiled list; -1 where it has no surface program.
        s32 idx = -1;
        // For a still face of a constant emitter, its radiance towards the back (0) and the front
        // (1) once evaluated (known).
        bool known[2] = {false, false};
        float4 le[2];
    };
    // What the light samples read of a mesh light, null for another kind. The records are kept in
    // a table by the light's address (a newer light takes the slot of an older one), the last one
    // asked about first: every light sample asks about its light, most often the same as before.
    // (The look-up inline, the making of a record out of line.)
    [[gnu::always_inline]] MeshLightRecord* meshLightRecord(const LightBase* light) const
    {
        if (light == nullptr || light->getLightType() != LIGHT_MESH)
            return nullptr;
        if (m_lastMeshLight->light == light)
            return m_lastMeshLight;
        return meshLightSlot(light);
    }
    [[gnu::noinline]] MeshLightRecord* meshLightSlot(const LightBase* light) const
    {
        const u64 key = u64(reinterpret_cast<uintptr_t>(light)) >> 4;
        const u32 slot = u32((key * 0x9E3779B97F4A7C15ull) >> (64 - kMeshLightBits));
        MeshLightRecord& r = m_meshLights[slot];
        if (r.light != light)
            r = makeMeshLightRecord(light);
        m_lastMeshLight = &r;
        return &r;
    }
    const MeshLight* meshLightOf(const LightBase* light) const
    {
        const MeshLightRecord* r = meshLightRecord(light);
        return r != nullptr ? r->mesh : nullptr;
    }
    MeshLightRecord makeMeshLightRecord(const LightBase* light) const
    {
        MeshLightRecord r;
        r.light = light;
        r.mesh = dynamic_cast<const MeshLight*>(light);
        OV_ASSERT(r.mesh != nullptr, "meshLight", 14);
        const MeshLight& mesh = *r.mesh;
        const s32 shapeIdx = mesh.getSubShapeIdx();
        if (shapeIdx >= 0 && u64(shapeIdx) < m_world->m_shapesCopy.getSize())
            r.shape = m_world->m_shapesCopy[u64(shapeIdx)];
        r.emitsMaterial = mesh.getMaterial() != nullptr && !mesh.hasPortal();
        if (!r.emitsMaterial)
            return r;
        r.moving = movesOverTheShutter(*light);
        // A diagnostic view shades every emitter with the first material.
        const bool firstMaterial = m_option.m_stage == 258;
        const MaterialInfo info = materialInfo(mesh.getMaterial());
        r.cacheable = info.constantEmitter && !firstMaterial;
        const s32 idx = firstMaterial ? 0 : info.idx;
        r.idx = idx < 0 || u64(idx) >= m_alg->m_materials.getSize() || m_alg->m_materials[idx].m_surface == kNoProgram
                    ? -1
                    : idx;
        return r;
    }

    const Scene* scene() const override { return m_world->getScene(); }
    const Array<LightBase*>& lights() const override { return m_alg->m_lights; }
    const ERandomLightSampler& lightSampler() const override { return *m_alg->m_sampler; }
    bool hasEmissive() const override { return m_world->m_hasEmissive; }

    void intersect(PathRay& ray) const override
    {
        // Cast in place: the kept hit is the ray record the cast wrote.
        m_alg->intersect(ray.org, ray.dir, ray.tnear, ray.tfar, ray.time, ray.mask, m_hit);
        readCast(ray);
    }

    // The library's record of the ray as intersect() casts it (no hit yet).
    static Ray castRecord(const PathRay& ray)
    {
        Ray r;
        setRay(r, ray.org, ray.dir, ray.tnear, ray.tfar, ray.time, ray.mask);
        return r;
    }
    // The hit of the path's first cast, found beforehand for castRecord(ray) with the other rays of
    // its row; takeFirstHit makes it the result of the cast, as intersect() would have. The
    // record is the caller's and stays in place until the path is traced.
    void setFirstHit(const Ray& found) { m_firstHit = &found; }
    void takeFirstHit(PathRay& ray) const
    {
        m_hit = *m_firstHit;
        readCast(ray);
    }

    // The ray's hit fields from the kept hit.
    void readCast(PathRay& ray) const
    {
        const Ray& r = m_hit;
        ray.hit = r.geomID != INVALID_GEOMETRY_ID && r.instID != INVALID_GEOMETRY_ID;
        if (ray.hit)
        {
            ray.tfar = r.tfar;
            // The known ids' look-up inline; getHitShapeIdx raises for others.
            const u32 shapeIdx = m_alg->shapeIdxOfInstance(r.instID);
            ray.shape = int(shapeIdx != INVALID_GEOMETRY_ID ? shapeIdx : getHitShapeIdx(r, m_alg));
            ray.primitive = int(r.primID);
        }
        else
        {
            ray.shape = -1;
            ray.primitive = -1;
        }
    }

    // The surface record as far as the materials read it; getHitSurface gives zeros for the
    // tangents and texture coordinates it does not work out.
    static constexpr bool kBuildsWholeSurface = true;
    void buildSurface(const PathRay& ray, float shadingTime, ShaderInputs& si) const override
    {
        fillSurface(ray, shadingTime, si, m_surfaceTangentFrame, m_surfaceUv);
    }

    void fillSurface(const PathRay& ray, float shadingTime, ShaderInputs& si, bool tangentFrame, bool uv) const
    {
        si.m_p = withW(ray.org + ray.dir * ray.tfar, 1.f);
        si.m_faceIdx = ray.primitive;
        cl::shading::setRenderOrigin(&si, m_option.m_renderOrigin);
        // Without tangent frame and texture coordinates, a hit on a mesh in world space whose
        // normals tables hold both normals takes them from there, inline; any other through
        // getHitSurface (the same values).
        ShapeBase* shape = hitShapeOf(ray);
        const HitMeshNormals* mesh = !tangentFrame && !uv ? m_alg->hitMeshNormals(m_hit.instID, shape) : nullptr;
        if (mesh != nullptr && mesh->normalsOf(m_hit, shadingTime, &si.m_ng, &si.m_n) == HitMeshNormals::TABLE_WHOLE)
        {
            si.m_dpdu = si.m_dpdv = make_float4(0.f, 0.f, 0.f, 0.f);
            si.m_uv = si.m_uv1 = make_float3(0.f, 0.f, 0.f);
        }
        else
        {
            const HitSurface h = getHitSurface(m_world, m_hit, m_alg, shadingTime, tangentFrame, uv);
            si.m_ng = h.geomNormal;
            si.m_n = h.normal;
            si.m_dpdu = h.tangent;
            si.m_dpdv = h.bitangent;
            si.m_uv = h.uv0;
            si.m_uv1 = h.uv1;
            shape = h.shape;
        }
        si.m_shape = shape;
        // Off the face by the rounding of the ray's length: back onto the plane of its corners. (A
        // hit on a mesh in world space that stays as cast, the common case, skips the call.)
        const float floorOffset = rayOffsetFloor(m_option);
        if (!m_alg->castAsPlaced(m_hit.instID) || rebuildsWorldMeshHit(si.m_p, si.m_errorScale, floorOffset))
            rebuildHitPoint(m_hit, m_alg, floorOffset, si.m_p, si.m_errorScale);
        if (shape != nullptr && m_readsShapeOrigin)
            si.m_origin = shapeCentre(ray.shape, *shape);
        // The texture footprint of the pixel's neighbouring camera rays.
        if (m_readsUvFootprint)
        {
            const float4 d = getHitUvDifferentials(m_world, m_hit, m_alg, m_cameraRay.m_ddxFrom,
                                                   m_cameraRay.m_ddxDir, m_cameraRay.m_ddyFrom, m_cameraRay.m_ddyDir);
            si.m_rayDiffX[0] = half(d.x);
            si.m_rayDiffX[1] = half(d.y);
            si.m_rayDiffY[0] = half(d.z);
            si.m_rayDiffY[1] = half(d.w);
        }
        si.setSide(dot3F4(ray.dir, si.m_ng) < 0.f);
    }

    PathClosure evalSurface(const PathRay& ray, ShaderInputs& si, int depth, const Option& option) override
    {
        return evalSurfaceAt(ray, si, depth, option.m_stage, option.m_roughnessCap);
    }

    // The hit's surface closure evaluated at the depth with the roughness cap; the diagnostic
    // stage 258 shades every surface with the first material. A material the graph material
    // system lists without a compiled entry is refused (code 5).
    PathClosure evalSurfaceAt(const PathRay& ray, ShaderInputs& si, int depth, int stage, float roughnessCap)
    {
        PathClosure c{};
        c.factor = make_float4(1.f, 1.f, 1.f, 1.f);
        // The shape and material are looked up once, from the shape index of the cast.
        const ShapeRecord* shape = hitShapeRecord(ray);
        c.shapeFlags = shape != nullptr ? shape->flags : u32(SHAPEDATA_FLAG_VISIBLE_ALL);
        c.shadowCatcher = (c.shapeFlags & SHAPE_SHADOW_CATCHER) != 0;
        const MaterialInfo info = shape == nullptr ? materialInfo(nullptr)
                                  : shape->perFace ? materialInfo(shape->shape->getFaceMaterial(ray.primitive))
                                                   : shape->info;
        OV_ASSERT(shape == nullptr || info.material != nullptr, 14);
        c.material = info.material;
        const s32 idx = stage == 258 ? 0 : info.idx;
        if (m_materials != nullptr)
            OV_PT_CHECK(idx >= 0 && u64(idx) < m_alg->m_materials.getSize(), "mIdx < alg->m_materials.getSize()", 5);
        if (idx < 0 || u64(idx) >= m_alg->m_materials.getSize() || m_alg->m_materials[idx].m_surface == kNoProgram)
        {
            m_closure = ClosureParams{};
            m_hasLambertFrame = false;
            return c;
        }
        const gm::GraphMaterialDescCmp& desc = m_alg->m_materials[idx];
        // The side is the normal's w; an emissive closure is dark where the ray meets the back.
        // Worked out before the facing fields are written, which read the same product.
        const bool back = dot3F4(si.m_ng, si.m_inVec) > 0.f;
        if (m_materialStack)
            updateInputInfoWithMaterialStack(m_stack, idx, desc.m_materialIor, si);
        else
            updateInputInfoOutsideMaterials(si);
        if (desc.m_aoFalloff != 0.f || desc.m_aoFalloffInv != 0.f)
            probeAmbientOcclusion(desc, si, ray.time);
        float4 mul = make_float4(1.f, 1.f, 1.f, 1.f);
        surfaceClosure(info.constantClosure && stage != 258, back, idx, desc, si, depth, roughnessCap, &m_closure,
                       &mul, &m_lambertFrame, &m_hasLambertFrame);
        updateMaterialData(si, idx, desc.m_materialIor, m_closure, m_stack);
        c.brdfType = m_closure.m_type;
        c.traits = traitsOf(c.brdfType);
        c.lightingClass = lightingClassOf(c.brdfType);
        c.factor = make_float4(mul.x, mul.y, mul.z, 1.f);
        c.hasVolume = desc.m_volumeNode != kNoProgram || info.hetero != nullptr;
        return c;
    }

    PathClosureSample sampleClosure(ShaderInputs& si, RandomNumberGenBase* gen) override
    {
        PathClosureSample s{};
        si.m_random = gen;
        float4 dir = make_float4(0.f, 0.f, 0.f, 0.f);
        float pdf = 0.f;
        int type = 0;
        s.weight = Orvell::sampleClosure(m_closure, si, &dir, &pdf, &type, nullptr,
                                         m_hasLambertFrame ? &m_lambertFrame : nullptr);
        s.dir = dir;
        s.pdf = pdf;
        s.brdfType = type;
        s.traits = traitsOf(type);
        return s;
    }

    BsdfEvalResult evalBsdf(ShaderInputs& si, const float4& wi) override
    {
        BsdfEvalResult r{};
        si.m_outVec = wi;
        bool transmission = false;
        r.m_f = evaluateClosure(m_closure, si, &r.m_pdf, &r.m_n, &r.m_closureType, &transmission,
                                m_hasLambertFrame ? &m_lambertFrame : nullptr);
        r.m_transmission = transmission;
        return r;
    }

    // The medium of a material: the grids of its heterogeneous volume node, else the homogeneous
    // medium of its volume closure; false for a material without either.
    bool setupVolume(const void* material, ShaderInputs& si, VolumeState* state) override
    {
        const MaterialInfo info = materialInfo(static_cast<const Node*>(material));
        if (const HeteroMediumLookup* grid = info.hetero)
        {
            *state = initVolumeState();
            state->kind = VOLUME_HETEROGENEOUS;
            state->hetero = grid;
            return true;
        }
        const s32 idx = info.idx;
        if (idx < 0 || u64(idx) >= m_alg->m_materials.getSize() || m_alg->m_materials[idx].m_volumeNode == kNoProgram)
            return false;
        float4 mul;
        const HostTextureArgs textures = textureArgs();
        ClosureParams v = hostClosureEval(m_alg->m_materialPrograms.begin(), u32(m_alg->m_materialPrograms.getSize()),
                                          m_alg->m_materials[idx].m_volumeNode, si, &textures, 0, 0.f, &mul);
        if (v.m_type != BRDF_VOLUME)
            return false;
        float4 scattering, absorption, emission, g;
        getVolumeProps(&v, &scattering, &absorption, &emission, &g);
        const auto nonNegative = [](const float4& c) {
            return make_float4(std::fmax(c.x, 0.f), std::fmax(c.y, 0.f), std::fmax(c.z, 0.f), 0.f);
        };
        *state = initVolumeState();
        state->kind = VOLUME_HOMOGENEOUS;
        state->singleScatter = int(getVolumeFlags(&v));
        state->scattering = nonNegative(scattering);
        state->absorption = nonNegative(absorption);
        state->emission = nonNegative(emission);
        state->phase = make_float4(g.x, g.y, g.z, 0.f);
        return true;
    }
    // The mesh light the world made of the hit face, null for a face without one. (Inline for a
    // miss and a shape known to carry no light, the hits of most paths.)
    const LightBase* hitLight(const PathRay& ray) const override
    {
        const ShapeRecord* record = hitShapeRecord(ray);
        return record != nullptr && record->lights ? faceLight(*record, ray.primitive) : nullptr;
    }
    // The mesh light of face `primitive` of a shape whose faces may carry lights. Out of line: most
    // hits are on shapes that carry none.
    [[gnu::noinline]] const LightBase* faceLight(const ShapeRecord& record, int primitive) const
    {
        ShapeBase& shape = *record.shape;
        OV_ASSERT(primitive >= 0 && primitive < shape.getNumFaces(), "ray.primID < shape->getNumFaces()", 4);
        const Face* face = shape.getFace(primitive);
        const Scene* sc = m_world->getScene();
        if (face == nullptr || sc == nullptr)
            return nullptr;
        const s32 idx = record.instanceLights != nullptr ? (u64(primitive) < record.instanceLights->size()
                                                                ? (*record.instanceLights)[u64(primitive)]
                                                                : -1)
                                                         : face->m_lightIdx;
        if (idx < 0 || u64(idx) >= sc->getLights().getSize())
            return nullptr;
        return dynamic_cast<const LightBase*>(sc->getLights()[u64(idx)]);
    }
    // A portal is seen through, not as an emitter, when the scene shows a background.
    bool hidesHitLight(const PathRay& ray) const override
    {
        if (!m_lightsBehindBackground)
            return false;
        const MeshLight* mesh = meshLightOf(hitLight(ray));
        return mesh != nullptr && mesh->hasPortal();
    }

    bool passesHitLight(const PathRay& ray) const override
    {
        const ShapeRecord* record = hitShapeRecord(ray);
        return record != nullptr && record->lights && (record->flags & SHAPEDATA_FLAG_VISIBLE_LIGHT) == 0 &&
               faceLight(*record, ray.primitive) != nullptr;
    }

    // Without a material of an index of refraction the stack is never pushed to: it stays empty.
    void beginPath() override
    {
        if (m_materialStack)
            m_stack = makeMaterialStack();
    }

    bool backgroundImage(float4* colour) const override
    {
        const Scene* sc = m_world->getScene();
        return sc != nullptr && backgroundImageColour(*sc, m_screen.x, m_screen.y, colour);
    }

    bool lightEmission(const LightBase* light, const ShaderInputs& si, const PathRay& ray, float4* le) override
    {
        // A face of an emissive material shines with the closure its material chose at this hit:
        // the emissive one gives its radiance, any other lobe reflects instead (the path goes on).
        // A portal (and a face without a material) shows its light along the ray: the traversal
        // found the face, which is not looked for again.
        const MeshLight* mesh = ray.hit ? meshLightOf(light) : nullptr;
        if (mesh != nullptr)
        {
            if (mesh->getMaterial() != nullptr && !mesh->hasPortal())
            {
                if (m_closure.m_type != BRDF_EMISSIVE)
                    return false;
                *le = evaluateClosure(m_closure, si);
                le->w = 0.f;
                return true;
            }
            *le = mesh->radianceOnFace(ray.org, normalize3(ray.dir));
        }
        else
            *le = light->getRadiance(ray.hit ? si.m_p : ray.org, ray.dir);
        le->w = 0.f;
        return le->x != 0.f || le->y != 0.f || le->z != 0.f;
    }

    // A mesh light whose emitting shape hides from the lobe of the hit closure gives it no sample.
    bool lightVisible(const LightBase* light, const PathClosure& closure) const override
    {
        if (m_lightsSeenByEveryLobe)
            return true;
        const MeshLightRecord* mesh = meshLightRecord(light);
        if (mesh == nullptr)
            return true;
        OV_ASSERT(mesh->shape != nullptr, "meshLight->m_subShapeIdx < world->m_shapesCopy.getSize()", 5);
        return meshLightVisibleToLobe(mesh->shape->getFlags(), lobeVisibilityClassOf(closure.brdfType));
    }

    // An image-based environment is replaced by the scene's reflection override for a reflecting
    // closure, then by its refraction override for a refracting one.
    // (The test of the kind inline: every light sample asks.)
    const LightBase* environmentOverride(const LightBase* light, const PathClosure& closure) const override
    {
        return light->getLightType() != LIGHT_IBL ? light : environmentOverrideOf(light, closure);
    }
    [[gnu::noinline]] const LightBase* environmentOverrideOf(const LightBase* light, const PathClosure& closure) const
    {
        const Scene* sc = m_world->getScene();
        if (sc == nullptr)
            return light;
        const unsigned type = unsigned(closure.brdfType);
        const LightBase* out = light;
        if (TransformNode* reflect = sc->getEnvironmentLight(Scene::LOBE_REFLECT))
            if (brdfIsReflection(type))
                if (const auto* l = dynamic_cast<const LightBase*>(reflect))
                    out = l;
        if (TransformNode* refract = sc->getEnvironmentLight(Scene::LOBE_REFRACT))
            if (brdfIsRefraction(type))
                if (const auto* l = dynamic_cast<const LightBase*>(refract))
                    out = l;
        return out;
    }

    // (Inline into the light-sample loop, which reads the result from registers.)
    [[gnu::always_inline]] LightSampleResult sampleLight(const LightBase* light, const ShaderInputs& si,
                                                         RandomNumberGenBase* gen) override
    {
        // A face of an emissive material shines with its material at the sampled point.
        // A still face of a constant emitter (the usual light) is sampled inline, any other out of line.
        if (MeshLightRecord* mesh = meshLightRecord(light); mesh != nullptr && mesh->emitsMaterial)
            return mesh->cacheable && !mesh->moving ? sampleStillFace(*mesh, si, gen) : sampleEmissiveFace(*mesh, si, gen);
        // A moving emitter is sampled where the ray casts find it at the path's time (the ray's
        // time rides in m_inVec.w). A light that draws about the normal (an environment) draws
        // about the one of the side the path met, where the lobes are and about which the
        // density of a path's own direction is weighed against it.
        float4 n = si.m_n;
        if (si.getSide() < 0.f)
            n = make_float4(-n.x, -n.y, -n.z, n.w);
        return sampleLightAtRayTime(*light, n, si.m_p, si.m_inVec.w, m_alg->m_shutterTime, rayOffsetFloor(m_option),
                                    gen);
    }

    // A face's sample is a point uniform by area, its density that of the vector to it
    // (connectPoint, connectFacePoint): toHit's, from the point the sample was drawn at, whether
    // the face stands or moves. (The face is known to be met there: no ray test to pass or fail by
    // rounding at its edges.)
    float hitLightPdf(const LightBase* light, const PathRay& ray, const float4& toHit) const override
    {
        const MeshLight* mesh = meshLightOf(light);
        if (mesh == nullptr)
            return -1.f;
        const float moving = movingMeshLightPdf(*mesh, toHit, ray.time, m_alg->m_shutterTime);
        return moving >= 0.f ? moving : mesh->pdfToPoint(toHit, withW(mesh->getNormal(), 0.f));
    }

    // Shadow rays pass see-through surfaces and are attenuated by the media between them.
    // Inlined into the path loop: a vector returned from a call comes back in two halves that
    // the caller stores and reads whole, a stall on every shadow ray.
    [[gnu::always_inline]] float4 shadowTransmittance(const float4& origin, const float4& dir, float tfar, float time,
                                                      RandomNumberGenBase* gen) override
    {
        if (!m_shadowWalk)
        {
            // Every surface blocks: one occlusion query answers what the walk would. The walk
            // steps over a hit at the very origin, so the query starts just past it.
            if (m_option.m_maxDepthShadow <= 0)
                return make_float4(1.f, 1.f, 1.f, 1.f);
            return m_alg->occluded(origin, dir, FLT_EPSILON, tfar, time, kMaskShadow)
                       ? make_float4(0.f, 0.f, 0.f, 0.f)
                       : make_float4(1.f, 1.f, 1.f, 1.f);
        }
        return float4(walkShadow(origin, dir, tfar, time, gen));
    }

    // The shadow walk through see-through surfaces, in a register.
    [[gnu::noinline]] __m128 walkShadow(const float4& origin, const float4& dir, float tfar, float time,
                                        RandomNumberGenBase* gen)
    {
        ShadowSegment seg;
        seg.m_origin = origin;
        seg.m_dir = dir;
        seg.m_tnear = 0.f;
        seg.m_tfar = tfar;
        // The walk evaluates the surfaces it meets; the path's own hit and closure stay.
        const Ray savedHit = m_hit;
        const ClosureParams savedClosure = m_closure;
        const LambertFrame savedFrame = m_lambertFrame;
        const bool savedHasFrame = m_hasLambertFrame;
        const MaterialStackData savedStack = m_stack;
        ShadowWalk walk(*this, time, gen);
        const float4 t = Orvell::shadowTransmittance(walk, seg, m_option.m_maxDepthShadow, rayOffsetFloor(m_option));
        m_hit = savedHit;
        m_closure = savedClosure;
        m_lambertFrame = savedFrame;
        m_hasLambertFrame = savedHasFrame;
        m_stack = savedStack;
        return t.m_quad;
    }

    // Without the walk a shadow ray is one occlusion query.
    bool shadowQueryIsPure() const override { return !m_shadowWalk; }

    // Occlusion queries asked later, together (the caller's choice per job, see setDeferShadows):
    // the library traces rays handed together faster than the same rays one at a time.
    bool defersShadows() const override { return m_deferShadows; }
    // Defers the shadow rays of a job whose shadow rays are plain occlusion queries; flushShadows
    // must then be called before the pixels are read.
    void setDeferShadows(bool defer) { m_deferShadows = defer && !m_shadowWalk && m_option.m_maxDepthShadow > 0; }
    void deferShadow(const float4& origin, const float4& dir, float tfar, float time, bool firstVertex,
                     const float4& contribution, float4& pixel) override
    {
        // The query shadowTransmittance makes; a ray it would not cast is not blocked.
        ShadowQueue& q = m_shadowQueues[firstVertex ? 0 : 1];
        if (!RtEmbree::makeOcclusionRay(origin, dir, FLT_EPSILON, tfar, time, kMaskShadow, q.rays[q.count]))
        {
            pixel.x += contribution.x;
            pixel.y += contribution.y;
            pixel.z += contribution.z;
            return;
        }
        q.pending[q.count].pixel = &pixel;
        q.pending[q.count].contribution = contribution;
        if (++q.count == kShadowQueueSize)
            flushShadowQueue(q, firstVertex);
    }
    // Asks the deferred shadow rays and adds the contributions of those nothing blocks.
    void flushShadows()
    {
        flushShadowQueue(m_shadowQueues[0], true);
        flushShadowQueue(m_shadowQueues[1], false);
    }
    // Whether a path may enter a medium.
    bool mayEnterMedium() const { return m_anyMedium; }

    // The camera ray of the pixel being traced, whose differentials the views read.
    void setCameraRay(const CameraRay& ray) { m_cameraRay = ray; }
    // Whether a hit reads the camera ray's differentials: the texture footprint of image
    // textures and the diagnostic views.
    bool readsCameraDifferentials() const
    {
        return m_readsUvFootprint || isDebugView(m_option.m_stage) || m_option.m_stage < 255;
    }
    // The pixel's position on the screen, (px / width, 1 - py / height).
    void setScreenPosition(const float2& screen) { m_screen = screen; }

    DebugViewInputs debugViewInputs(const PathRay& ray, const ShaderInputs& si, int stage) override
    {
        DebugViewInputs in{};
        in.footprint = 1.f;
        in.edgeDistance = 1.f;
        switch (stage)
        {
        case 5:
        {
            const s32 idx = m_materials != nullptr ? m_materials->getMaterialIdx(getHitMaterial(m_world, m_hit, m_alg)) : -1;
            in.materialColor = m_world->getIdColor(idx < 0 ? 0 : idx);
            break;
        }
        case 6:
            wireframeInputs(si, &in);
            break;
        case 7:
            in.uvDerivatives = getHitUvDifferentials(m_world, m_hit, m_alg, m_cameraRay.m_ddxFrom, m_cameraRay.m_ddxDir,
                                                     m_cameraRay.m_ddyFrom, m_cameraRay.m_ddyDir);
            break;
        case 0x10000:
        {
            const float4 d = getRandomHemiSphericalCosWeighted(make_float4(si.m_n.x, si.m_n.y, si.m_n.z, 0.f),
                                                               static_cast<RandomNumberGenBase*>(si.m_random));
            PathRay ao{};
            ao.org = si.m_p + si.m_ng * rayOffsetAt(si, m_option);
            ao.org.w = 0.f;
            ao.dir = d;
            ao.tnear = 0.f;
            ao.tfar = m_option.m_aoRayLength;
            ao.time = ray.time;
            ao.mask = kMaskAny;
            const Ray saved = m_hit;
            intersect(ao);
            m_hit = saved;
            in.aoEscaped = !ao.hit;
            break;
        }
        default:
            break;
        }
        return in;
    }

    bool countLobeDepth(int brdfType, const int4& limits, int4& counters) const override
    {
        return m_materials != nullptr && m_materials->countLobes(brdfType, limits, counters);
    }

    // The first-hit values of the AOVs for a camera ray: the depth is measured from the camera's
    // position along its unit viewing direction; far is the depth of a miss. The ambient-occlusion
    // ray is drawn only when its slot is bound. The ray's hit is the first hit the scene was given
    // (setFirstHit).
    FirstHitAovValues firstHitAovs(PathRay ray, const float4& cameraPos, const float4& viewDir, float far,
                                   RandomNumberGenBase* gen)
    {
        FirstHitAovValues v{};
        v.depth = far;
        const float4 origin = ray.org;
        takeFirstHit(ray);
        // A portal the camera sees through is a miss here too, as for the path.
        v.hit = ray.hit && !hidesHitLight(ray);
        v.hasBackground = background(origin, ray.dir, &v.background);
        if (!v.hit)
            return v;
        ShaderInputs si;
        si.m_random = gen;
        fillSurface(ray, 0.f, si, true, true);
        si.m_inVec = ray.dir;
        v.worldPos = cl::shading::shadingWorldPosition(&si);
        v.uv = make_float4(si.m_uv.x, si.m_uv.y, si.m_uv.z, 0.f);
        v.geomNormal = si.m_ng;
        v.shadingNormal = make_float4(si.m_n.x, si.m_n.y, si.m_n.z, 0.f);
        v.depth = dot3F4(si.m_p - cameraPos, viewDir);
        v.objectId = u32(ray.shape);
        v.materialId = u32(getHitMaterialId(m_world, m_hit, m_alg));
        if (const ShapeBase* shape = getHitShape(m_world, m_hit, m_alg))
        {
            v.objectGroupId = shape->getObjectGroupId();
            v.velocity = velocityOf(*shape, si.m_p);
        }
        if (m_option.m_aovs[AOV_AO] != nullptr)
            v.aoEscaped = ambientOcclusionEscapes(si, ray.time, gen);
        beginPath();
        const PathClosure c = evalSurface(ray, si, 0, m_option);
        if (brdfIsDiffuse(unsigned(c.brdfType)))
            v.diffuseAlbedo = make_float4(m_closure.m_coeffx, m_closure.m_coeffy, m_closure.m_coeffz, 0.f);
        if (c.brdfType == BRDF_EMISSIVE)
        {
            v.emissive = true;
            v.emission = evaluateClosure(m_closure, si) * c.factor;
            v.emission.w = 0.f;
        }
        return v;
    }

private:
    // Whether every lobe sees every mesh light: no light's emitting shape hides from a lobe (a
    // light whose shape cannot be found is left to lightVisible's checks).
    bool lightsSeenByEveryLobe() const
    {
        constexpr u32 everyLobe = LOBE_VIS_DIFFUSE | LOBE_VIS_SPEC_REFLECTION | LOBE_VIS_SPEC_REFRACTION |
                                  LOBE_VIS_TRANSPARENT | LOBE_VIS_GLOSSY_REFLECTION | LOBE_VIS_GLOSSY_REFRACTION;
        for (u64 i = 0; i < m_alg->m_lights.getSize(); ++i)
        {
            const LightBase* light = m_alg->m_lights[i];
            if (light == nullptr || light->getLightType() != LIGHT_MESH)
                continue;
            const auto* mesh = dynamic_cast<const MeshLight*>(light);
            const s32 shapeIdx = mesh != nullptr ? mesh->getSubShapeIdx() : -1;
            if (shapeIdx < 0 || u64(shapeIdx) >= m_world->m_shapesCopy.getSize())
                return false;
            const ShapeBase* shape = m_world->m_shapesCopy[u64(shapeIdx)];
            if (shape == nullptr || (shape->getFlags() & everyLobe) != everyLobe)
                return false;
        }
        return true;
    }

    // The centre of a shape's world bounds, worked out once per shape and job.
    float4 shapeCentre(int shapeIdx, const ShapeBase& shape) const
    {
        if (shapeIdx < 0)
            return make_float4(0.f, 0.f, 0.f, 0.f);
        if (u64(shapeIdx) >= m_shapeCentres.size())
            m_shapeCentres.resize(u64(shapeIdx) + 1, make_float4(0.f, 0.f, 0.f, -1.f));
        float4& c = m_shapeCentres[u64(shapeIdx)];
        if (c.w < 0.f)
        {
            const Aabb box = shape.getWorldAabb();
            c = (box.m_min + box.m_max) * 0.5f;
            c.w = 0.f;
        }
        return c;
    }

    HostTextureArgs textureArgs() const
    {
        HostTextureArgs textures;
        textures.textureSystem = m_world->getScene()->getTextureSystem<TextureSystemBase>();
        textures.dataBuffer = m_alg->m_dataBuffers.begin();
        textures.numDataBuffers = u32(m_alg->m_dataBuffers.getSize());
        return textures;
    }

    // The distance to the nearest surface a cosine-weighted probe meets within the material's
    // falloff above the surface (m_aoDist) and, along the opposite direction, within its inner
    // falloff below it (m_aoInvDist); float max when not probed or nothing is met. Out of line,
    // as few materials probe.
    [[gnu::noinline]] void probeAmbientOcclusion(const gm::GraphMaterialDescCmp& desc, ShaderInputs& si, float time) const
    {
        const float side = si.getSide();
        float4 n = si.m_n * side;
        n.w = 0.f;
        const float4 d = getRandomHemiSphericalCosWeighted(n, static_cast<RandomNumberGenBase*>(si.m_random));
        const Ray saved = m_hit;
        const auto probe = [&](const float4& org, const float4& dir, float far) {
            PathRay r{};
            r.org = org;
            r.org.w = 0.f;
            r.dir = dir;
            r.tnear = 0.f;
            r.tfar = far;
            r.time = time;
            r.mask = kMaskAny;
            intersect(r);
            return r.hit ? r.tfar : FLT_MAX;
        };
        if (desc.m_aoFalloff != 0.f)
            si.m_aoDist = probe(si.m_p + n * rayOffsetAt(si, m_option), d, desc.m_aoFalloff);
        if (desc.m_aoFalloffInv != 0.f)
            si.m_aoInvDist = probe(si.m_p - si.m_ng * (side * rayOffsetAt(si, m_option)), d * -1.f, desc.m_aoFalloffInv);
        m_hit = saved;
    }

    // The background behind a camera ray: the background image at the pixel, else the
    // background light, else the environment light along the ray.
    bool background(const float4& origin, const float4& dir, float4* value) const
    {
        const Scene* sc = m_world->getScene();
        if (sc == nullptr)
            return false;
        if (sc->getBackgroundPlane() != nullptr)
            return backgroundImageColour(*sc, m_screen.x, m_screen.y, value);
        TransformNode* node = sc->getBackground() != nullptr ? sc->getBackground() : sc->getEnvironmentLight(-1);
        const auto* light = dynamic_cast<const LightBase*>(node);
        if (light == nullptr)
            return false;
        *value = light->getRadiance(origin, dir);
        value->w = 0.f;
        return value->x != 0.f || value->y != 0.f || value->z != 0.f;
    }

    // The velocity AOV of a hit point: 0 for a shape that does not move.
    static float4 velocityOf(const ShapeBase& shape, const float4& p)
    {
        const float4& linear = shape.getLinearMotion();
        const float4& angular = shape.getAngularMotion();
        const float4& scaleMotion = shape.getScaleMotion();
        if (!hasMotion(linear, angular, scaleMotion))
            return make_float4(0.f, 0.f, 0.f, 0.f);
        return cl::LightMotion_velocity(p, shape.getTranslation(), shape.getRotation(), shape.getScale(),
                                        shape.getLocalRotation(), linear, angular, scaleMotion);
    }

    // One cosine-weighted ray about the shading normal on the side the camera sees, from just off
    // the surface, "aoraylength" long: true when it meets nothing.
    bool ambientOcclusionEscapes(const ShaderInputs& si, float time, RandomNumberGenBase* gen) const
    {
        const float s = dot3F4(si.m_ng, si.m_inVec * -1.f) > 0.f ? 1.f : -1.f;
        float4 n = make_float4(si.m_n.x, si.m_n.y, si.m_n.z, 0.f) * s;
        const float4 d = getRandomHemiSphericalCosWeighted(n, gen);
        const float s2 = dot3F4(si.m_ng, d) > 0.f ? 1.f : -1.f;
        PathRay r{};
        r.org = si.m_p + si.m_ng * (s2 * rayOffsetAt(si, m_option));
        r.org.w = 0.f;
        r.dir = d;
        r.tnear = 0.f;
        r.tfar = m_option.m_aoRayLength;
        r.time = time;
        r.mask = kMaskAny;
        const Ray saved = m_hit;
        intersect(r);
        m_hit = saved;
        return !r.hit;
    }

    // The sample of the point q (normal n) drawn on an emissive face: the vector to it from the
    // shading point, the solid-angle pdf and the face's normal (where the shadow ray ends off the
    // face); no radiance yet. Neither point is offset here: the side the face is seen from and
    // the closure's direction are those of the two points themselves.
    [[gnu::always_inline]] LightSampleResult connectFacePoint(const MeshLight& mesh, const ShaderInputs& si, float4& q,
                                                              float4 n) const
    {
        n = withW(n, 0.f);
        q = withW(q, 0.f);
        LightSampleResult r;
        r.m_toLight = withW(q - si.m_p, 0.f);
        r.m_lightNormal = n;
        r.m_pdf = mesh.pdfToPoint(r.m_toLight, n);
        OV_ASSERT(r.m_pdf >= 0.f, "pdfA >= 0.f", 4);
        OV_ASSERT(std::isfinite(r.m_pdf), "std::isfinite(pdfA)", 4);
        r.m_le = make_float4(0.f, 0.f, 0.f, 0.f);
        return r;
    }

    // sampleEmissiveFace for a still face of a constant emitter, inline: the radiance towards
    // each side is kept in the light's record once known, so a sample is a point, its pdf and a
    // look-up (the first sample of each side evaluates the material out of line).
    [[gnu::always_inline]] LightSampleResult sampleStillFace(MeshLightRecord& light, const ShaderInputs& si,
                                                             RandomNumberGenBase* gen)
    {
        const MeshLight& mesh = *light.mesh;
        float4 q, n;
        mesh.samplePointOnSurface(&q, &n, gen);
        LightSampleResult r = connectFacePoint(mesh, si, q, n);
        if (light.idx < 0)
            return r;
        // The side as the emissive closure tells it (a point in the face's plane is in front), so
        // that what is kept for a side is what the closure gives there.
        const bool front = !cl::MeshLight_receiverBehind(r.m_toLight, withW(n, 0.f));
        r.m_le = light.known[front] ? light.le[front]
                                    : float4(stillFaceRadiance(light, si, q, withW(n, 0.f), r.m_toLight, front, gen));
        return r;
    }
    // The first evaluation of a still constant emitter towards one side (sampleStillFace), kept in
    // the light's record; in a register.
    [[gnu::noinline]] __m128 stillFaceRadiance(MeshLightRecord& light, const ShaderInputs& si, const float4& q,
                                               const float4& n, const float4& toLight, bool front,
                                               RandomNumberGenBase* gen)
    {
        const float4 le = emitterRadiance(light, si, q, n, float2{0.f, 0.f}, toLight, front, gen);
        light.le[front] = le;
        light.known[front] = true;
        return le.m_quad;
    }

    // A point of an emissive face drawn uniformly by area (where a moving face is at the ray's
    // time), its solid-angle pdf, and the radiance the face's material emits there towards the
    // shading point: moving faces and faces whose material reads the point (a still face of a
    // constant emitter is sampleStillFace's).
    LightSampleResult sampleEmissiveFace(MeshLightRecord& light, const ShaderInputs& si, RandomNumberGenBase* gen)
    {
        const MeshLight& mesh = *light.mesh;
        float4 q, n;
        // A constant emitter does not read the point's texture coordinate.
        float2 uv{0.f, 0.f};
        if (light.moving)
            sampleMeshLightAtRayTime(mesh, si.m_inVec.w, m_alg->m_shutterTime, gen, &q, &n,
                                     light.cacheable ? nullptr : &uv);
        else
            mesh.samplePointOnSurface(&q, &n, &uv, gen);
        LightSampleResult r = connectFacePoint(mesh, si, q, n);
        n = withW(n, 0.f);
        if (light.idx < 0)
            return r;
        // The face's normal and the side of it the shading point lies on (as the closure tells it,
        // sampleStillFace) key the reuse: the last evaluations serve the faces of the same material
        // and normal (a moving face).
        const bool front = !cl::MeshLight_receiverBehind(r.m_toLight, n);
        r.m_le = emitterRadiance(light, si, q, n, uv, r.m_toLight, front, gen);
        return r;
    }

    // The radiance of an emissive face at its point q towards the shading point toLight away: the
    // last evaluations of constant emitters serve the faces of the same material, normal and side.
    float4 emitterRadiance(const MeshLightRecord& light, const ShaderInputs& si, const float4& q, const float4& n,
                           const float2& uv, const float4& toLight, bool front, RandomNumberGenBase* gen)
    {
        const s32 idx = light.idx;
        const float4 side = withW(n, front ? 1.f : -1.f);
        if (light.cacheable)
            for (const EmitterEval& c : m_emitterEval)
                if (c.idx == idx && c.n.x == side.x && c.n.y == side.y && c.n.z == side.z && c.n.w == side.w)
                    return c.le;
        return evaluateEmitter(light, si, q, n, uv, toLight, front, gen);
    }

    // The radiance the emissive face's material gives at its point q (normal n, texture coordinate
    // uv) towards the shading point toLight away, seen from the front or back; a constant
    // emitter's evaluation is kept for the later samples of the same normal and side.
    [[gnu::noinline]] float4 evaluateEmitter(const MeshLightRecord& light, const ShaderInputs& si, const float4& q,
                                             const float4& n, const float2& uv, const float4& toLight, bool front,
                                             RandomNumberGenBase* gen)
    {
        ShaderInputs e = si;
        e.m_p = q;
        e.m_inVec = toLight;
        e.m_inVec.w = si.m_inVec.w;
        e.m_uv = make_float3(uv.x, uv.y, 0.f);
        e.m_n = e.m_ng = n;
        e.m_random = gen;
        e.setSide(front);
        const HostTextureArgs textures = textureArgs();
        float4 mul = make_float4(1.f, 1.f, 1.f, 1.f);
        const ClosureParams params =
            hostClosureEval(m_alg->m_materialPrograms.begin(), u32(m_alg->m_materialPrograms.getSize()),
                            m_alg->m_materials[light.idx].m_surface, e, &textures, 1, m_option.m_roughnessCap, &mul);
        // An emissive closure's value does not depend on the directions: what it gives here is
        // what every later sample of a constant emitter seen from the same side gets.
        float4 le = make_float4(0.f, 0.f, 0.f, 0.f);
        if (params.m_type == BRDF_EMISSIVE)
        {
            le = evaluateClosure(params, e) * mul;
            le.w = 0.f;
        }
        if (light.cacheable)
        {
            EmitterEval& cached = m_emitterEval[m_nextEmitterEval];
            m_nextEmitterEval = (m_nextEmitterEval + 1) % kEmitterEvals;
            cached.idx = light.idx;
            cached.n = withW(n, front ? 1.f : -1.f);
            cached.le = le;
        }
        return le;
    }

    // The node type of a surface that is one diffuse or emissive closure whose inputs are
    // constants (or unset); -1 for any other surface.
    static int constantClosureType(const Node* material)
    {
        const auto* desc = dynamic_cast<const gm::GraphMaterialDesc*>(material);
        const gm::ShaderNodeBase* root = desc != nullptr ? desc->m_surfaceShader : nullptr;
        if (root == nullptr)
            return -1;
        const int type = root->getShaderNodeType();
        if (type != NODE_CLOSURE_EMISSIVE && type != NODE_CLOSURE_DIFFUSE)
            return -1;
        for (int i = 0; i < root->getNumInputs(); ++i)
            if (root->isInputValid(i) && root->getInput(i) != nullptr &&
                root->getInput(i)->getShaderNodeType() != NODE_CONSTANT_TEXTURE)
                return -1;
        return type;
    }

    // The closure of material idx's surface program at a shading point, into out. A constant
    // closure (cacheable) depends on the shading normal, the side and whether the ray meets the
    // back of the face alone: its evaluations are kept by those in a small table (two slots per
    // hash of the key, the newest evaluation first) and handed out again, so the flat faces of a
    // scene evaluate their material about once per side. A Lambert closure's frame comes with it
    // (hasFrame false for other closures).
    void surfaceClosure(bool cacheable, bool back, s32 idx, const gm::GraphMaterialDescCmp& desc,
                        const ShaderInputs& si, int depth, float roughnessCap, ClosureParams* out, float4* mul,
                        LambertFrame* frame, bool* hasFrame)
    {
        int setIdx = -1;
        if (cacheable)
        {
            // Each part of the key times its own odd constant, side by side rather than one after
            // the other (the look-up waits for the hash). The products carry a difference of the
            // high bits (a sign) only upwards: folded down, multiplied up again, and the set taken
            // from the top bits, so that the axis-aligned normals of one material do not all share
            // a set.
            u32 h = (u32(idx) * 0x9E3779B1u) ^ (back ? 0x85EBCA77u : 0u);
            h ^= (floatBits(si.m_n.x) * 0x85EBCA6Bu) ^ (floatBits(si.m_n.y) * 0xC2B2AE35u) ^
                 (floatBits(si.m_n.z) * 0x27D4EB2Fu) ^ (floatBits(si.m_n.w) * 0x165667B1u);
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            setIdx = int(h >> (32 - kClosureCacheSetBits));
            const ClosureEvalCache* set = m_closureCache[setIdx];
            for (int way = 0; way < 2; ++way)
            {
                const ClosureEvalCache& slot = set[way];
                // The four lanes of the normal compared at once (as == lane by lane).
                if (slot.idx == idx && slot.back == back && isAllTrue(slot.n == si.m_n))
                {
                    *mul = slot.mul;
                    copyClosure(out, slot.params);
                    *frame = slot.frame;
                    *hasFrame = slot.hasFrame;
                    return;
                }
            }
        }
        evaluateSurfaceClosure(setIdx, back, idx, desc, si, depth, roughnessCap, out, mul, frame, hasFrame);
    }

    // The evaluation surfaceClosure did not find: run the program, and keep the result in the
    // table's set setIdx when there is one (-1: none). Out of line, so that the look-up stays small.
    [[gnu::noinline]] void evaluateSurfaceClosure(int setIdx, bool back, s32 idx, const gm::GraphMaterialDescCmp& desc,
                                                  const ShaderInputs& si, int depth, float roughnessCap,
                                                  ClosureParams* out, float4* mul, LambertFrame* frame, bool* hasFrame)
    {
        const HostTextureArgs textures = textureArgs();
        *out = hostClosureEval(m_alg->m_materialPrograms.begin(), u32(m_alg->m_materialPrograms.getSize()),
                               desc.m_surface, si, &textures, depth, roughnessCap, mul);
        // (The material data the caller updates next leave the normal as it is.)
        *hasFrame = lambertFrameOf(*out, frame);
        if (setIdx >= 0)
        {
            ClosureEvalCache* set = m_closureCache[setIdx];
            set[1] = set[0];
            set[0] = ClosureEvalCache{idx, si.m_n, back, *out, *mul, *frame, *hasFrame};
        }
    }

    // The record copied 16 bytes at a time (a plain assignment of the 80-byte record of 4-byte
    // fields compiles to a string move, whose start-up costs more than the copy).
    static void copyClosure(ClosureParams* out, const ClosureParams& in)
    {
        static_assert(sizeof(ClosureParams) % 16 == 0, "closure record of whole 16-byte blocks");
        const auto* from = reinterpret_cast<const float*>(&in);
        auto* to = reinterpret_cast<float*>(out);
        for (size_t i = 0; i < sizeof(ClosureParams) / sizeof(float); i += 4)
            _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
    }

    static u32 floatBits(float f)
    {
        u32 b;
        std::memcpy(&b, &f, sizeof(b));
        return b;
    }

    // The shadow walk's view of the scene: the last hit is the one the walk asks about.
    class ShadowWalk : public ShadowScene
    {
    public:
        ShadowWalk(EmbreePathScene& scene, float time, RandomNumberGenBase* gen)
            : m_scene(scene), m_time(time), m_gen(gen)
        {
        }
        bool intersect(const ShadowSegment& seg, ShadowHit* hit) const override
        {
            PathRay r{};
            r.org = seg.m_origin;
            r.dir = seg.m_dir;
            r.tnear = seg.m_tnear;
            r.tfar = seg.m_tfar;
            r.time = m_time;
            r.mask = kMaskShadow;
            m_scene.intersect(r);
            if (!r.hit)
                return false;
            m_ray = r;
            hit->m_t = r.tfar;
            hit->m_instanceId = int(m_scene.m_hit.instID);
            const MaterialInfo info =
                m_scene.materialInfo(getHitMaterial(m_scene.m_world, m_scene.m_hit, m_scene.m_alg));
            const gm::GraphMaterialDescCmp* desc = m_scene.descOf(info.idx);
            hit->m_hasVolume = (desc != nullptr && desc->m_volumeNode != kNoProgram) || info.hetero != nullptr;
            // A surface whose program holds no closure that lets light through stops the shadow
            // ray whatever its inputs: its shading record and closure are not worked out. The
            // diagnostic view 258 shades with the first material.
            const gm::GraphMaterialDescCmp* surface = m_scene.m_option.m_stage == 258 ? m_scene.descOf(0) : desc;
            m_opaque = surface != nullptr && surface->m_surface != kNoProgram && surface->m_hasTransmission == 0 &&
                       !hit->m_hasVolume;
            if (m_opaque)
            {
                const ShapeBase* shape = getHitShape(m_scene.m_world, m_scene.m_hit, m_scene.m_alg);
                hit->m_ng = normalize3(rotateAtTime(*shape, getHitGeomNormal(m_scene.m_world, m_scene.m_hit, m_scene.m_alg), 0.f));
                hit->m_ng.w = 0.f;
                return true;
            }
            m_scene.buildSurface(r, 0.f, m_si);
            // The lobe choices of the surface (blend and add nodes) draw from the path's numbers.
            m_si.m_random = m_gen;
            m_si.m_inVec = r.dir;
            m_si.m_inVec.w = m_time;
            hit->m_ng = m_si.m_ng;
            return true;
        }
        float4 volumeTransmittance(const ShadowHit&, const ShadowSegment& seg, float t0, float t1) const override
        {
            float4 out = make_float4(1.f, 1.f, 1.f, 1.f);
            VolumeState state;
            if (m_scene.setupVolume(getHitMaterial(m_scene.m_world, m_scene.m_hit, m_scene.m_alg), m_si, &state))
                Orvell::volumeTransmittance(out, state, seg.m_origin, seg.m_dir, m_gen, t0, t1);
            return out;
        }
        ClosureParams surfaceClosure(const ShadowHit&, bool* transmission) const override
        {
            if (m_opaque)
            {
                *transmission = false;
                return ClosureParams{};
            }
            // Surfaces along a shadow ray are evaluated as at the first bounce, without a
            // roughness cap.
            m_scene.evalSurfaceAt(m_ray, m_si, 0, m_scene.m_option.m_stage, 0.f);
            *transmission = brdfIsTransmission(unsigned(m_scene.m_closure.m_type));
            return m_scene.m_closure;
        }

    private:
        EmbreePathScene& m_scene;
        float m_time;
        RandomNumberGenBase* m_gen;
        mutable PathRay m_ray{};
        mutable ShaderInputs m_si;
        mutable bool m_opaque = false;
    };

    // The wireframe view's footprint (the nearer of the points where the neighbouring pixels' rays
    // meet the tangent plane) and the distance to the nearest edge of the hit face (a quad counts
    // only the two of its edges that bound the hit's triangle).
    void wireframeInputs(const ShaderInputs& si, DebugViewInputs* in) const
    {
        const ShapeBase* shape = getHitShape(m_world, m_hit, m_alg);
        const Face* face = getHitFace(m_world, m_hit, m_alg);
        const float4* vtx = shape != nullptr ? shape->getVertexPtr() : nullptr;
        if (face == nullptr || vtx == nullptr)
            return;
        const float4 n = make_float4(si.m_ng.x, si.m_ng.y, si.m_ng.z, 0.f);
        float footprint = FLT_MAX;
        const float4 from[2] = {m_cameraRay.m_ddxFrom, m_cameraRay.m_ddyFrom};
        const float4 dir[2] = {m_cameraRay.m_ddxDir, m_cameraRay.m_ddyDir};
        for (int k = 0; k < 2; ++k)
        {
            const float denom = dot3F4(dir[k], n);
            if (denom == 0.f)
                continue;
            const float t = dot3F4(si.m_p - from[k], n) / denom;
            const float4 q = from[k] + dir[k] * t;
            footprint = std::fmin(footprint, length3(q - si.m_p));
        }
        if (!(footprint < FLT_MAX))
            return;
        const bool quad = face->m_type == FACE_QUAD;
        const HitCorners corners = selectHitCorners(m_hit.u, m_hit.v);
        const u64 nv = u64(shape->getNumVertices());
        float4 p[3];
        for (int k = 0; k < 3; ++k)
        {
            const s32 vi = face->m_v[corners.m_corner[k]];
            if (vi < 0 || u64(vi) >= nv)
                return;
            p[k] = shape->transformPoint(vtx[vi]);
        }
        in->footprint = footprint;
        // Both triangles of a quad have its diagonal between their second and third corners.
        in->edgeDistance = edgeDistance(si.m_p, p[0], p[1], p[2], quad ? 1 : -1);
    }

    // The grids of a material's heterogeneous volume node, null without one.
    const HeteroMediumLookup* heteroMedium(const Node* material) const
    {
        const auto* desc = dynamic_cast<const gm::GraphMaterialDesc*>(material);
        if (desc == nullptr || desc->m_heteroVolume == nullptr)
            return nullptr;
        m_media.emplace_back(desc->m_heteroVolume);
        return &m_media.back();
    }

    // Whether a shadow ray can pass a surface: a material lets light through or holds a medium,
    // or the scene has curves (which answer no occlusion query). Without any of them the first
    // surface on the way blocks and the walk is not needed.
    bool needsShadowWalk() const
    {
        if (m_materials == nullptr)
            return true;
        for (u64 i = 0; i < m_alg->m_curveData.getSize(); ++i)
            if (m_alg->m_curveData[i] != nullptr)
                return true;
        for (u64 i = 0; i < m_alg->m_materials.getSize(); ++i)
            if (m_alg->m_materials[i].m_hasTransmission != 0)
                return true;
        return anyMedium();
    }

    // Whether some material has a medium (a volume program or grid), or the materials are not
    // known: only then can a path enter one.
    bool anyMedium() const
    {
        if (m_materials == nullptr)
            return true;
        for (u64 i = 0; i < m_alg->m_materials.getSize(); ++i)
        {
            const gm::GraphMaterialDescCmp& desc = m_alg->m_materials[i];
            if (desc.m_volumeNode != kNoProgram || desc.m_heteroVolumeNode != kNoProgram)
                return true;
        }
        for (u32 i = 0; i < m_materials->getNumMaterials(); ++i)
            if (const gm::GraphMaterialDesc* desc = m_materials->getMaterial(i); desc != nullptr && desc->hasVolume())
                return true;
        return false;
    }

    // Whether a surface shader of the scene's materials may read what `reads` asks about (see
    // SurfaceReads.h); any may without a graph material system.
    bool anySurfaceReads(bool (*reads)(const gm::ShaderNodeBase*)) const
    {
        if (m_materials == nullptr)
            return true;
        for (u32 i = 0; i < m_materials->getNumMaterials(); ++i)
        {
            const gm::GraphMaterialDesc* desc = m_materials->getMaterial(i);
            if (desc == nullptr || reads(desc->m_surfaceShader))
                return true;
        }
        return false;
    }

    // The compiled record of a material index, null without one.
    const gm::GraphMaterialDescCmp* descOf(s32 idx) const
    {
        return idx >= 0 && u64(idx) < m_alg->m_materials.getSize() ? &m_alg->m_materials[idx] : nullptr;
    }

    RtEmbreePathTracer* m_alg;
    const WorldRT* m_world;
    const Option& m_option;
    GraphMaterialSystem* m_materials;
    mutable Ray m_hit{};
    const Ray* m_firstHit = nullptr;
    mutable std::unordered_map<const Node*, MaterialInfo> m_materialInfo;
    // The media of the heterogeneous volumes met so far (addresses stay put as it grows).
    mutable std::deque<HeteroVolumeMedium> m_media;
    ClosureParams m_closure{};
    // The frame of m_closure when it is a Lambert closure with a normal (m_hasLambertFrame).
    LambertFrame m_lambertFrame{};
    bool m_hasLambertFrame = false;
    CameraRay m_cameraRay{};
    float2 m_screen{0.f, 0.f};
    // The radiance of the last evaluations of emitters' materials at light samples, reused for
    // later samples of a constant emitter seen with the same normal from the same side (idx -1:
    // nothing to reuse); the oldest goes first.
    struct EmitterEval
    {
        s32 idx = -1;
        float4 n;
        float4 le;
    };
    static constexpr int kEmitterEvals = 8;
    static constexpr u32 kMeshLightBits = 6;
    mutable MeshLightRecord m_meshLights[1u << kMeshLightBits];
    // (A record of the table: the scene is not copied.)
    mutable MeshLightRecord* m_lastMeshLight = &m_meshLights[0];
    EmitterEval m_emitterEval[kEmitterEvals];
    int m_nextEmitterEval = 0;
    // Evaluations of constant closures at the path's hits by hash of their key, two per hash
    // (idx -1: empty).
    struct ClosureEvalCache
    {
        s32 idx = -1;
        float4 n;
        bool back = false;
        ClosureParams params{};
        float4 mul;
        LambertFrame frame;
        bool hasFrame = false;
    };
    static constexpr u32 kClosureCacheSetBits = 7;
    static constexpr u32 kClosureCacheSets = 1u << kClosureCacheSetBits;
    ClosureEvalCache m_closureCache[kClosureCacheSets][2];
    // Centres of the shapes' bounds by shape index (w -1 until worked out).
    mutable std::vector<float4> m_shapeCentres;
    // By shape index, one per shape of the world (filled when first hit) where no shared record
    // serves.
    mutable std::vector<ShapeRecord> m_shapeRecords;
    const ShapeRecord* m_sharedShapeRecords = nullptr;
    // The refractive materials the current path is inside.
    MaterialStackData m_stack = makeMaterialStack();
    // Whether a compiled material reads image textures (which take the hit's UV footprint) and
    // whether one has an index of refraction (which the stack follows).
    bool m_readsUvFootprint = false;
    bool m_readsShapeOrigin = false;
    bool m_materialStack = false;
    // Whether shadow rays walk through the surfaces they meet (else one occlusion query each).
    bool m_shadowWalk = true;
    // Deferred shadow rays: those from first hits (cast as coherent rays) and the others.
    static constexpr u32 kShadowQueueSize = 64;
    struct ShadowQueue
    {
        RTCRay rays[kShadowQueueSize];
        struct
        {
            float4* pixel;
            float4 contribution;
        } pending[kShadowQueueSize];
        u32 count = 0;
    };
    void flushShadowQueue(ShadowQueue& q, bool coherent)
    {
        m_alg->occludedTogether(q.rays, q.count, coherent);
        for (u32 k = 0; k < q.count; ++k)
            if (!RtEmbree::occlusionBlocked(q.rays[k]))
            {
                float4& pixel = *q.pending[k].pixel;
                const float4& c = q.pending[k].contribution;
                pixel.x += c.x;
                pixel.y += c.y;
                pixel.z += c.z;
            }
        q.count = 0;
    }
    ShadowQueue m_shadowQueues[2];
    bool m_deferShadows = false;
    // Lights and a background: a camera hit on a portal light shows what lies behind it.
    bool m_lightsBehindBackground = false;
    // No mesh light's shape hides from any lobe.
    bool m_lightsSeenByEveryLobe = false;
    // Some material has a medium.
    bool m_anyMedium = true;
    // Whether the path's surface records carry the tangent frame, and the texture coordinates.
    bool m_surfaceTangentFrame = true;
    bool m_surfaceUv = true;
};
}  // namespace

// The shapes' records of the last scene update, shared by the jobs of every pass until the next.
struct RtEmbreePathTracer::ShapeTable
{
    std::vector<EmbreePathScene::ShapeRecord> records;
    EmbreePathScene::MaterialReads reads;
};

RtAlgorithmBase* createEmbreePathTracer(int flag) { return new RtEmbreePathTracer(flag != 0); }

WorldFactoryBase* makeCpuWorldFactory(const Array<cmx::Device*>& devices)
{
    (void)devices;
    return new WorldRTEmbreeFactory(&createEmbreePathTracer);
}

RtEmbreePathTracer::RtEmbreePathTracer(bool noPoolWait) : RtEmbree(noPoolWait), m_shapeTable(new ShapeTable) {}

RtEmbreePathTracer::~RtEmbreePathTracer()
{
    if (m_sampler != nullptr)
        destroyLightSampler(m_sampler);
    if (m_randomLightSampler != nullptr)
        destroyLightSampler(m_randomLightSampler);
}

GraphMaterialSystem* RtEmbreePathTracer::materialSystem() const
{
    const Scene* scene = m_world != nullptr ? m_world->getScene() : nullptr;
    if (scene == nullptr)
        return nullptr;
    return dynamic_cast<GraphMaterialSystem*>(scene->getMaterialSystem<Observable>());
}

int RtEmbreePathTracer::render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option)
{
    OV_ASSERT(option != nullptr, "no render options", 4);
    OV_ASSERT(m_world != nullptr && m_world->getScene() != nullptr && m_world->getCamera() != nullptr,
              "the CPU path tracer has no scene or camera", 4);
    // The materials were compiled by the world factory when they changed; the evaluation reads
    // the data buffers by their position in the scene's list, taken afresh for this call.
    m_dataBuffers.clear();
    if (DataBufferManager* data = m_world->getScene()->getDataBufferManager())
        data->getDataBuffers(m_dataBuffers);
    refreshLights();
    const int kind = option->m_lightSampler >= 0 && option->m_lightSampler <= 2 ? option->m_lightSampler : 3;
    if (m_sampler != nullptr && m_sampler->m_type != kind)
    {
        destroyLightSampler(m_sampler);
        m_sampler = nullptr;
    }
    if (m_sampler == nullptr)
        m_sampler = createLightSampler(kind);
    if (m_randomLightSampler == nullptr)
        m_randomLightSampler = createLightSampler(0);
    // The power tables measure lights over the disc of the scene's diagonal, as the OpenCL path's.
    const float diagonal = updateSceneSize(option);
    m_sampler->setLights(m_world->getScene(), m_lights.begin(), int(m_lights.getSize()), diagonal);
    m_randomLightSampler->setLights(m_world->getScene(), m_lights.begin(), int(m_lights.getSize()), diagonal);
    // The shapes' records once per scene update: a job then finds every record made, however
    // many shapes (and materials) the scene has.
    if (m_shapeTableRevision != m_sceneRevision)
    {
        const EmbreePathScene scene(this, m_world, *option);
        scene.fillAllShapeRecords(m_shapeTable->records);
        m_shapeTable->reads = scene.materialReads();
        m_shapeTableRevision = m_sceneRevision;
    }
    return RtEmbree::render(xRange, yRange, frameSize, tileOut, option);
}

void RtEmbreePathTracer::beginPass()
{
    if (getSamplerKind(getSamplerType()) == 0)
        return;
    // The sample index the pass's generators stand on (as renderImpl makes them).
    const RandomNumberCmj probe(0, int(RandomNumberCmj::kUsualSamplesPerAxis),
                                u32(m_frameCount) + u32(m_randomNumberOffset) + 1u);
    const u32 sample = u32(probe.getState()) & 0xFFFFu;
    // Without the memory for the table the generators work their pairs out.
    if (m_passPairs == nullptr)
        m_passPairs.reset(new (std::nothrow) CmjSamplePairs);
    else if (m_passPairs->sample == sample && m_pairChunksDone.load() == kPairChunks)
        return;
    if (m_passPairs == nullptr)
        return;
    m_passPairs->sample = sample;
    m_pairChunksTaken.store(0);
    m_pairChunksDone.store(0);
}

const CmjSamplePairs* RtEmbreePathTracer::helpWithPassPairs()
{
    if (m_passPairs == nullptr)
        return nullptr;
    constexpr u32 chunk = CmjSamplePairs::kPatterns / kPairChunks;
    for (u32 c = m_pairChunksTaken.fetch_add(1, std::memory_order_relaxed); c < kPairChunks;
         c = m_pairChunksTaken.fetch_add(1, std::memory_order_relaxed))
    {
        m_passPairs->fill(c * chunk, chunk);
        m_pairChunksDone.fetch_add(1, std::memory_order_release);
    }
    return m_pairChunksDone.load(std::memory_order_acquire) == kPairChunks ? m_passPairs.get() : nullptr;
}

void RtEmbreePathTracer::renderImpl(CpuPtJobArgs& args)
{
    const Camera& camera = *m_world->getCamera();
    // The diagnostic views 255 and 256 look at the first bounce only.
    if (args.m_option.m_stage == 255 || args.m_option.m_stage == 256)
        args.m_option.m_maxRecursion = 1;
    const bool shared =
        m_shapeTableRevision == m_sceneRevision && m_shapeTable->records.size() == m_world->m_shapesCopy.getSize();
    EmbreePathScene scene(this, m_world, args.m_option, shared ? &m_shapeTable->reads : nullptr);
    if (shared)
        scene.shareShapeRecords(m_shapeTable->records.data());
    const int width = args.m_xRange.y - args.m_xRange.x;
    const bool withAovs = hasAnyAov(args.m_option);
    const CameraFrame still = cameraFrame(camera, 0.f, args.m_frameSize);
    const int samplerKind = getSamplerKind(getSamplerType());
    const CameraRayParams& params = still.params;
    float4 viewDir = still.unitView;
    viewDir.w = 0.f;
    // The sub-pixel offset follows the reconstruction filter when one is chosen; with "aacellsize"
    // the passes' samples take the cells of the pixel's grid in turn.
    FilterSample filter;
    if (m_imageFilter.m_type != IF_NONE)
        filter = [this](float u0, float u1) { return m_imageFilter.sample(u0, u1); };
    RandomNumberGenBase* pixelGen = nullptr;
    const Stratified2D stratified = [&pixelGen](int index, int cells) {
        return getStratified2D(pixelGen, index, cells);
    };
    const bool differentials = scene.readsCameraDifferentials();
    const float invWidth = 1.f / float(args.m_frameSize.x > 0 ? args.m_frameSize.x : 1);
    const float invHeight = 1.f / float(args.m_frameSize.y > 0 ? args.m_frameSize.y : 1);
    // A row goes in blocks of pixels: each pixel's camera ray is made first (by its own generator,
    // which keeps its numbers' order), the block's first casts are made together, then each path
    // goes on from its first hit.
    struct BlockPixel
    {
        std::optional<PixelRandomNumberGen> gen;
        CameraPath path;
        float4 pixel;
        bool traced;
    };
    BlockPixel block[kRowBlock];
    Ray firstCasts[kRowBlock];
    const bool allActive = everyPixelActive(m_frameCount, args.m_option);
    // The bounce loop without AOVs, diagnostic stages, other strategies and media where the job
    // needs none of them.
    const bool plain = !withAovs && !(isDebugView(args.m_option.m_stage) || args.m_option.m_stage < 255) &&
                       args.m_option.m_stage != 257 && m_directStrategy == DIRECT_LIGHT_MIS &&
                       !scene.mayEnterMedium();
    // Plain jobs ask their shadow rays per block of pixels, together.
    scene.setDeferShadows(plain);
    // The pass's pairs: helped with first, then read by every generator once complete.
    const CmjSamplePairs* pairs = samplerKind != 0 ? helpWithPassPairs() : nullptr;
    for (int row = takeRow(args); row >= 0; row = takeRow(args))
    {
        const int localY = row - args.m_yRange.x;
        for (int x0 = args.m_xRange.x; x0 < args.m_xRange.y; x0 += kRowBlock)
        {
            const int n = args.m_xRange.y - x0 < kRowBlock ? args.m_xRange.y - x0 : kRowBlock;
            // The block's generators first: those reading the pass's pairs fetch their first entries
            // while the others are made.
            const int sampleIndex = int(u32(m_frameCount) + u32(m_randomNumberOffset));
            if (samplerKind != 0 && pairs == nullptr && m_passPairs != nullptr &&
                m_pairChunksDone.load(std::memory_order_acquire) == kPairChunks)
                pairs = m_passPairs.get();
            for (int i = 0; i < n; ++i)
            {
                BlockPixel& p = block[i];
                const int x = x0 + i;
                p.gen.reset();
                if (!allActive && !isPixelActive(m_frameCount, x - args.m_xRange.x, localY, &args.m_option))
                    continue;
                // The generator starts at the sample after the count, as the OpenCL path's states.
                p.gen.emplace(samplerKind, sampleIndex + 1, getSeed(x, row));
                if (samplerKind != 0)
                    static_cast<RandomNumberCmj*>(p.gen->get())->usePairs(pairs);
            }
            u32 casts = 0;
            for (int i = 0; i < n; ++i)
            {
                BlockPixel& p = block[i];
                if (!p.gen)
                    continue;
                const int x = x0 + i;
                pixelGen = p.gen->get();
                p.pixel = make_float4(0.f, 0.f, 0.f, 0.f);
                p.traced = makeCameraPath(camera, m_shutterTime, args.m_frameSize, x, row, sampleIndex, args.m_option,
                                          filter, pixelGen, stratified, p.pixel, &p.path, &still, differentials);
                if (p.traced)
                    firstCasts[casts++] = EmbreePathScene::castRecord(p.path.ray);
            }
            intersectCoherent(firstCasts, casts);
            u32 cast = 0;
            for (int i = 0; i < n; ++i)
            {
                BlockPixel& p = block[i];
                if (!p.gen)
                    continue;
                const int x = x0 + i;
                AovPixel aovPixel(x, row, args.m_xRange, args.m_yRange);
                aovPixel.bound = withAovs;
                if (p.traced)
                {
                    const CameraPath& path = p.path;
                    RandomNumberGenBase* gen = p.gen->get();
                    // The camera ray's differentials are read only where the scene said so.
                    if (differentials)
                        scene.setCameraRay(path.primary);
                    scene.setScreenPosition(float2{path.px * invWidth, 1.f - path.py * invHeight});
                    scene.setFirstHit(firstCasts[cast++]);
                    if (withAovs)
                        fillFirstHitAovs(scene.firstHitAovs(path.ray, params.m_position, viewDir, params.m_far, gen),
                                         args.m_option, aovPixel);
                    if (plain)
                        tracePathWith<EmbreePathScene, true, true>(scene, path.ray, path.shadingTime, args.m_option,
                                                                   gen, p.pixel, aovPixel, m_directStrategy);
                    else
                        tracePathWith<EmbreePathScene, true>(scene, path.ray, path.shadingTime, args.m_option, gen,
                                                             p.pixel, aovPixel, m_directStrategy);
                }
            }
            // The block's deferred shadow rays go together; then its pixels are complete.
            scene.flushShadows();
            for (int i = 0; i < n; ++i)
            {
                const BlockPixel& p = block[i];
                if (!p.gen)
                    continue;
                float4& out = (*args.m_tile)[u64(localY * width + (x0 + i - args.m_xRange.x))];
                out.x += p.pixel.x;
                out.y += p.pixel.y;
                out.z += p.pixel.z;
            }
        }
    }
}
}  // namespace Orvell
