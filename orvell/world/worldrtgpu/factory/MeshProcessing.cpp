// Shape records, face records and mesh lights of the GPU scene.
#include <orvell/light/MeshLight.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrt/RandomNumbers.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/sort/RadixSort.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace Orvell
{
namespace
{
// The list entry at position d stands for base: the base itself or, for a tessellated or
// displaced mesh, its render mesh.
bool entryIsBase(const ShapeBase* entry, ShapeBase* base)
{
    if (entry == base)
        return true;
    // The cast yields null for a base that is not a polygon mesh, and then only the identity test
    // above can match.
    auto* mesh = dynamic_cast<PolygonMesh*>(base);
    return mesh != nullptr && mesh->getRenderMesh() == entry;
}

// True when the instance's own per-face materials can be laid over the entry it instances: the
// entry is the base itself, so face i of the instance is face i of the geometry.
bool ownFaceRange(ShapeBase* instance, const Array<ShapeBase*>& shapes, s32 d)
{
    auto* inst = dynamic_cast<InstancedShape*>(instance);
    // When the list holds the render mesh in place of the base, the face counts and order may
    // differ, so the instance's per-face materials cannot be matched to those faces by index.
    return inst != nullptr && inst->hasMaterial() && inst->hasPerFaceMaterials() && shapes[u64(d)] == inst->getBaseShape();
}

// An instance whose faces emit as it wears them (its own material or its geometry's), or that is
// a portal: it gets face records of its own, which carry the mesh lights of its placement. Only an
// instance whose base has an entry in the compiled list places anything.
bool instanceEmits(ShapeBase* instance, MaterialSystemBase* materials)
{
    // The layout, the face copy, the material update and the light numbering all ask this same
    // question. Its answer must stay the same from one to the next, as it decides whether the
    // instance has a face range of its own.
    if (instance->getShapeType() != SHAPE_INSTANCED || instance->getBaseShapeIdx() < 0 ||
        instance->getNumFaces() == 0)
        return false;
    // Tested before the materials: a portal counts even without a material system or an emissive
    // material.
    if (instance->getPortalLight() != nullptr)
        return true;
    if (materials == nullptr)
        return false;
    if (!instance->hasPerFaceMaterials())
        return materials->isEmissive(instance->getFaceMaterial(0));
    // Runs of equal materials are asked about once. Faces wearing A A B B cost two queries, and
    // the walk ends at the first emissive one.
    const Node* last = nullptr;
    for (int i = 0; i < instance->getNumFaces(); ++i)
    {
        const Node* m = instance->getFaceMaterial(i);
        if (i != 0 && m == last)
            continue;
        if (materials->isEmissive(m))
            return true;
        last = m;
    }
    return false;
}

// Material lookups of one run of faces: consecutive equal materials reuse the previous answer.
struct MaterialLookup
{
    // Held by reference, so the map has to outlive the lookup.
    const MaterialIndexMap& map;
    const Node* last = nullptr;
    s32 lastIdx = -1;
    // Tells "nothing looked up yet" apart from a previous null material, since last starts as null
    // as well.
    bool any = false;

    explicit MaterialLookup(const MaterialIndexMap& m) : map(m) {}
    s32 get(const Node* material)
    {
        // Only the immediately preceding material is remembered: faces A A B A make three map
        // lookups, the second A being free.
        if (!any || material != last)
        {
            lastIdx = WorldRTGpuFactory::getMaterialIndex(map, material);
            last = material;
            any = true;
        }
        return lastIdx;
    }
};

// Face records of a shape from face offset b: indices local to the shape, material through the map.
void copyFaces(ShapeBase* shape, cl::Face* out, MaterialLookup& lookup)
{
    // Without a second UV set the m_t1 indices keep the values that FaceClear gave them.
    const bool uv1 = shape->getNumUvs(1) > 0;
    for (int i = 0; i < shape->getNumFaces(); ++i)
    {
        const Face* s = shape->getFace(i);
        cl::Face& f = out[i];
        // Clearing comes before the null test, so a missing face still leaves a defined record and
        // the following faces keep their positions.
        cl::FaceClear(&f);
        if (s == nullptr)
            continue;
        f.m_type = u32(s->m_type);
        f.m_flags = s->m_flags;
        for (int k = 0; k < 4; ++k)
        {
            f.m_v[k] = s->m_v[k];
            f.m_n[k] = s->m_n[k];
            f.m_t[k] = s->m_t[k];
            if (uv1)
                f.m_t1[k] = s->m_t1[k];
        }
        // A triangle repeats its third corner as the fourth: vertices 4, 7, 9 are stored as 4, 7,
        // 9, 9. The normal and UV indices of the fourth corner are copied unchanged.
        if (s->m_type == FACE_TRIANGLE)
            f.m_v[3] = f.m_v[2];
        // A material unknown to the map is logged and replaced by index 0, so the record never
        // holds -1 as its material.
        const s32 m = lookup.get(shape->getFaceMaterial(i));
        if (m == -1)
        {
            Logger::getInstance()->print(LOG_MAT, "Non existing material is assigned to shape %s\n", shape->getName());
            f.m_m = 0;
        }
        else
            f.m_m = m;
    }
}

// Writes the one material that covers a whole shape. Shapes with per-face materials or without
// faces are left as they are. The record is found through getShapeIdx, which therefore has to be
// the shape's position in the compiled list.
void setShapeMaterialIndex(ShapeBase* shape, cl::ShapeData* records, const MaterialIndexMap& map)
{
    if (shape->hasPerFaceMaterials() || shape->getNumFaces() == 0)
        return;
    records[shape->getShapeIdx()].m_materialIdx = u32(WorldRTGpuFactory::getMaterialIndex(map, shape->getFaceMaterial(0)));
}

// Linear search that returns the first position of the node, or -1 when it is absent. Callers use
// the -1 as "does not emit".
s64 indexOf(const Array<Node*>& list, const Node* node)
{
    for (u64 i = 0; i < list.getSize(); ++i)
        if (list[i] == node)
            return s64(i);
    return -1;
}

// Hands out consecutive light numbers to the emitting faces of one shape and writes them into its
// records starting at b. With the counter at 12 and three emitting faces the records get 12, 13
// and 14, and the counter ends at 15. A portal takes a number for each of its faces, whatever
// their material.
void assignEmissiveFaceLights(ShapeBase* mesh, cl::Face* faces, u32 b, const Array<Node*>& emissive,
                              std::atomic<s32>& nLights)
{
    const int count = mesh->getNumFaces();
    const bool portal = mesh->getPortalLight() != nullptr;
    // An instance's faces are its geometry's: only its own face records take its lights.
    const bool own = mesh->getShapeType() == SHAPE_POLYGON_MESH;
    auto take = [&](int j) {
        const s32 idx = nLights.fetch_add(1);
        faces[b + u32(j)].m_lightIdx = idx;
        if (own)
            mesh->getFace(j)->m_lightIdx = idx;
    };
    // With per-face materials the faces are decided one by one; otherwise the material of face 0
    // decides for the whole shape.
    if (mesh->hasPerFaceMaterials())
    {
        OV_ASSERT(mesh->getAabbsForElements(), "mesh->getAabbsForElements()", 14);
        for (int j = 0; j < count; ++j)
            if (portal || (emissive.getSize() != 0 && indexOf(emissive, mesh->getFaceMaterial(j)) >= 0))
                take(j);
        return;
    }
    if (count == 0 || (!portal && indexOf(emissive, mesh->getFaceMaterial(0)) < 0))
        return;
    for (int j = 0; j < count; ++j)
        take(j);
}

// Number of points on a face at which its emission is evaluated; their average becomes the light's
// intensity.
constexpr int kEmissionPoints = 5;
constexpr u64 kEmissionSeed = (u64(0xCAFC0FEEu) << 32) | u64(0xDEADC0DEu);

// records: the shape's face records in the compiled face array, whose light indices the numbering
// wrote (an instance's faces are its geometry's, the records its own).
void setupMeshLightsOfShape(ShapeBase* shape, const cl::Face* records, CompileContext* context,
                            const Array<Node*>& emissive, const MaterialIndexMap& map)
{
    Scene* scene = context->m_scene;
    const Array<TransformNode*>& lights = scene->getLights();
    LightBase* portal = dynamic_cast<LightBase*>(shape->getPortalLight());
    // Stays -1 when the shape is no portal or its light is not in the scene's list.
    s32 portalIdx = -1;
    for (u64 i = 0; portal && i < lights.getSize(); ++i)
        if (lights[i] == portal)
            portalIdx = s32(i);
    // A shape with one non-emissive material has no numbered faces. Shapes with per-face materials
    // have to be walked to find out.
    if (!portal && !shape->hasPerFaceMaterials() && indexOf(emissive, shape->getFaceMaterial(0)) < 0)
        return;
    const float4& sc = shape->getScale();
    // An odd number of negative scale factors mirrors the shape and reverses the winding of its
    // faces, which would turn the computed normal round. Scale (-1, 1, 1) gives -1 and flips it
    // back; (-1, -1, 1) is a mere rotation and gives 1.
    const float sign = sc.x * sc.y * sc.z < 0.f ? -1.f : 1.f;
    const float4* vtx = shape->getVertices();
    const half4* nrm = shape->getNormals();
    const half4* uvs = shape->getUvPtr(0);
    const Node* last = nullptr;
    s64 e = -1;
    for (int i = 0; i < shape->getNumFaces(); ++i)
    {
        const Face* face = shape->getFace(i);
        const s32 lightIdx = records[i].m_lightIdx;
        if (face == nullptr || lightIdx == -1)
            continue;
        const Node* material = shape->getFaceMaterial(i);
        // The search in the emissive list is repeated only when the material changes from that of
        // the last numbered face.
        if (i == 0 || material != last)
        {
            e = indexOf(emissive, material);
            last = material;
        }
        if (e == -1 && !portal)
            continue;
        const bool quad = face->m_type == FACE_QUAD;
        const int nc = quad ? 4 : 3;
        float4 v[4] = {float4(0.f), float4(0.f), float4(0.f), float4(0.f)};
        float4 n[4] = {float4(0.f), float4(0.f), float4(0.f), float4(0.f)};
        float2 t[4] = {float2{0, 0}, float2{0, 0}, float2{0, 0}, float2{0, 0}};
        for (int k = 0; k < nc; ++k)
        {
            // Corners are transformed by the shape before anything is derived from them, so the
            // area and the sample points include its scale.
            v[k] = shape->transformPoint(vtx[face->m_v[k]]);
            // A missing normal or UV stream, or a negative index, leaves the corner's value at
            // zero. Normals get the rotation only, not the scale.
            if (nrm && face->m_n[k] >= 0)
            {
                n[k] = qtRotate(shape->getRotation(), float4(halfToFloat(nrm[face->m_n[k]].x), halfToFloat(nrm[face->m_n[k]].y), halfToFloat(nrm[face->m_n[k]].z), 0.f));
                n[k].w = 0.f;
            }
            if (uvs && face->m_t[k] >= 0)
                t[k] = float2{halfToFloat(uvs[face->m_t[k]].x), halfToFloat(uvs[face->m_t[k]].y)};
        }
        float4 emission(0.f);
        if (!portal && e >= 0)
        {
            // The generator restarts from the same seed for each face, so all faces use the same
            // five pairs of numbers. A face's intensity thus does not depend on how many faces
            // came before it and repeats from compile to compile.
            RandomNumberGenRNG gen(kEmissionSeed);
            float4 p[kEmissionPoints], m[kEmissionPoints], out[kEmissionPoints];
            float2 uv[kEmissionPoints];
            for (int j = 0; j < kEmissionPoints; ++j)
            {
                const float r1 = gen.getFloat();
                const float r2 = gen.getFloat();
                if (quad)
                {
                    // Bilinear blend: r1 runs along the edges 0-1 and 3-2, r2 between them. With
                    // r1 = r2 = 0.5 the point is the mean of the four corners. Normals and UVs use
                    // the same weights so that they belong to the same point.
                    p[j] = lerp(lerp(v[0], v[1], r1), lerp(v[3], v[2], r1), r2);
                    m[j] = lerp(lerp(n[0], n[1], r1), lerp(n[3], n[2], r1), r2);
                    const float2 a = t[0] + (t[1] - t[0]) * r1, c = t[3] + (t[2] - t[3]) * r1;
                    uv[j] = a + (c - a) * r2;
                }
                else
                {
                    // The square root spreads the points evenly over the triangle's area. The
                    // weights are 1 - q for corner 1, r2 * q for corner 2 and the rest for corner
                    // 0: r1 = 0.25 and r2 = 0.5 give q = 0.5 and weights 0.5, 0.25 and 0.25.
                    const float q = std::sqrt(r1);
                    p[j] = v[0] + (v[1] - v[0]) * (1.f - q) + (v[2] - v[0]) * (r2 * q);
                    m[j] = n[0] + (n[1] - n[0]) * (1.f - q) + (n[2] - n[0]) * (r2 * q);
                    uv[j] = t[0] + (t[1] - t[0]) * (1.f - q) + (t[2] - t[0]) * (r2 * q);
                }
                out[j] = float4(0.f);
            }
            context->m_materialSystem->evaluateEmission(emissive[u64(e)], kEmissionPoints, p, m, uv, shape, out,
                                                         context->m_renderOrigin);
            float4 sum(0.f);
            for (int j = 0; j < kEmissionPoints; ++j)
                sum = sum + out[j];
            // The mean of the samples, with each component held at zero or above.
            emission = float4(std::max(sum.x / kEmissionPoints, 0.f), std::max(sum.y / kEmissionPoints, 0.f),
                              std::max(sum.z / kEmissionPoints, 0.f), std::max(sum.w / kEmissionPoints, 0.f));
        }
        float area = 0.f;
        float4 normal;
        // A face without a usable area or normal emits nothing, but its light is still filled in:
        // the number is already given out, and processMeshLights asserts that each new light knows
        // its face.
        if (!MeshLight::faceAreaAndNormal(quad, v, &area, &normal))
            emission = float4(0.f);
        // The light objects must already be attached at the numbered positions, which is why
        // processMeshLights creates them before it calls this function. The static cast relies on
        // those positions holding mesh lights.
        auto* light = static_cast<MeshLight*>(lights[u64(lightIdx)]);
        light->setIntensity(emission);
        light->setGroupId(shape->getLightGroupId());
        // The device turns and scales a moving face about the shape's position.
        light->setTranslation(shape->getTranslation());
        light->setFace(quad ? MeshLight::FACE_QUAD : MeshLight::FACE_TRIANGLE, v[0], v[1], v[2], v[3],
                       normal * sign, area);
        light->setUvs(t[0], t[1], t[2], t[3]);
        // processMeshLights reads this identity back to build the sort key and to find the face
        // record again after the lights have been reordered.
        light->setFaceIdentity(shape->getShapeIdx(), i, 0);
        light->setShapeFlags(s32(shape->getFlags()));
        // For a portal the intensity set above is zero; the light refers to the portal's light and
        // its list position instead.
        light->setPortal(portal, portal ? portalIdx : -1);
        light->setMaterial(dynamic_cast<const gm::GraphMaterialDesc*>(material),
                           WorldRTGpuFactory::getMaterialIndex(map, material));
        light->setAngularMotion(shape->getAngularMotion());
        light->setLinearMotion(shape->getLinearMotion());
        light->setScaleMotion(shape->getScaleMotion());
    }
}
}  // namespace

// Layers 0 to 31 select a single bit, so layer 3 gives 8. A layer outside that range, negative
// ones included, gives all bits; it also must not reach the shift, which is undefined for 32 and
// above.
u32 shapeLayerMask(s32 layer) { return (layer < 0 || layer > 31) ? 0xffffffffu : (1u << u32(layer)); }

// Fills the fields that follow from a shape's placement and appearance; offsets, flags and
// material are written elsewhere.
void writeShapePlacement(const ShapeBase* shape, cl::ShapeData* r)
{
    r->m_translation = shape->getTranslation();
    r->m_quaternion = shape->getRotation();
    r->m_linearMotion = shape->getLinearMotion();
    r->m_angularMotion = shape->getAngularMotion();
    r->m_scaleMotion = shape->getScaleMotion();
    r->m_scale = shape->getScale();
    r->m_localQuaternion = shape->getLocalRotation();
    r->m_dataCentre = shape->getDataCentre();
    cl::ShapeData_setRestMagnitudes(r);
    const Aabb box = shape->getWorldAabb();
    // The centre of the world box, which need not coincide with the shape's translation.
    r->m_origin = (box.m_max + box.m_min) * 0.5f;
    // The group id is split into its low 16 bits and the next 8: 0x12345 is stored as 0x2345 and
    // 0x01. Bits from 24 upwards are dropped.
    r->m_objectGroupId = u16(shape->getObjectGroupId() & 0xffff);
    r->m_objectGroupId_R = u8((shape->getObjectGroupId() >> 16) & 0xff);
    const float3& c = shape->getObjectColor();
    // The fourth component is not a colour: it holds the base shape's index when the shape uses
    // its parent's transform, and -1 otherwise.
    r->m_color = make_float4(c.x, c.y, c.z, -1.f);
    if (shape->getUseParentTransform() && shape->getBaseShape() != nullptr)
        r->m_color.w = float(shape->getBaseShapeIdx());
    r->m_renderLayerMask = shapeLayerMask(shape->getLayer());
}

// Lays the shapes out in the shared vertex and face arrays and returns the totals. Take mesh A (8
// vertices, 6 faces), an instance B of A and mesh C (4 vertices, 1 face). B takes A's offsets, C
// starts at vertex 8 and face 6, and the totals are 12 and 7. If B emits, its faces start at 6,
// C's at 12, and the face total is 13.
BinderImpl::Offsets computeMeshOffsets(const Array<ShapeBase*>& shapes, Array<BinderImpl::Offsets>* offsets,
                                       MaterialSystemBase* materials)
{
    BinderImpl::Offsets total;
    offsets->resize(shapes.getSize());
    for (u64 i = 0; i < shapes.getSize(); ++i)
    {
        BinderImpl::Offsets& entry = (*offsets)[i];
        // A shape that neither branch below handles keeps its predecessor's entry, or the default
        // one at the start of the list; it adds nothing to the totals.
        entry = i > 0 ? (*offsets)[i - 1] : BinderImpl::Offsets();
        ShapeBase* shape = shapes[i];
        if (shape->getShapeType() == SHAPE_POLYGON_MESH)
        {
            entry = total;
            // Tangents share the normal array and follow the mesh's normals. With 100 normals and
            // 40 tangents from offset 0, the tangents start at 100 and the next mesh's normals at
            // 140.
            entry.m_tangent = entry.m_normal + u32(shape->getNumNormals());
            total.m_vertex += u32(shape->getNumVertices());
            total.m_normal += u32(shape->getNumNormals() + shape->getNumTangents());
            total.m_uv0 += u32(shape->getNumUvs(0));
            total.m_uv1 += u32(shape->getNumUvs(1));
            total.m_face += u32(shape->getNumFaces());
        }
        else if (shape->getShapeType() == SHAPE_INSTANCED && shape->getBaseShapeIdx() != -1)
        {
            const s32 d = shape->getBaseShapeIdx();
            OV_ASSERT(d >= 0 && u64(d) < shapes.getSize() && entryIsBase(shapes[u64(d)], shape->getBaseShape()),
                      "shapes[j] == ps", 5);
            // The base's entry must already be computed, so a base has to come before its
            // instances in the list.
            entry = (*offsets)[u64(d)];
            if (ownFaceRange(shape, shapes, d) || instanceEmits(shape, materials))
            {
                // Only the face offset departs from the base's: the vertex data stays shared, as
                // the face indices are local to the shape.
                entry.m_face = total.m_face;
                total.m_face += u32(shape->getNumFaces());
            }
        }
    }
    return total;
}

// Sizes in bytes of the four streams: vertices at 16 bytes each, then normals with tangents, first
// UVs and second UVs at 8 bytes each. A mesh with 100 vertices, 100 normals, 50 tangents, 100
// first UVs and no second ones adds 1600, 1200, 800 and 0. Instances add nothing because they
// share their base's data, and curves are left out too.
void computeVertexStreamBytes(const Array<ShapeBase*>& shapes, u64 bytes[4])
{
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    for (u64 i = 0; i < shapes.getSize(); ++i)
    {
        const ShapeBase* s = shapes[i];
        if (s->getShapeType() == SHAPE_INSTANCED || s->getShapeType() == SHAPE_CURVE)
            continue;
        bytes[0] += 16 * u64(s->getNumVertices());
        bytes[1] += 8 * (u64(s->getNumNormals()) + u64(s->getNumTangents()));
        bytes[2] += 8 * u64(s->getNumUvs(0));
        bytes[3] += 8 * u64(s->getNumUvs(1));
    }
}

// Works in two passes. The first lays out the arrays and writes placement, flags and offsets into
// the shape records; the second copies faces and material indices into the ranges fixed by the
// first. The light indices of the faces are left to processMeshLights.
int processMeshes(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData)
{
    const Array<ShapeBase*>& shapes = *context->m_shapes;
    const u64 n = shapes.getSize();
    if (n == 0)
        return 0;
    ProfData* prof = world->getProfData();
    sceneData->m_shapeData.resize(n, true);
    MaterialIndexMap map(context->m_materialSystem);
    Array<BinderImpl::Offsets> offsets;
    {
        ProfScope section(prof, "ProcessMeshAlloc");
        const BinderImpl::Offsets total = computeMeshOffsets(shapes, &offsets, context->m_materialSystem);
        sceneData->m_faces.resize(total.m_face, true);
        for (u64 j = 0; j < n; ++j)
        {
            ShapeBase* shape = shapes[j];
            cl::ShapeData& r = sceneData->m_shapeData[j];
            cl::ShapeDataClear(&r);
            writeShapePlacement(shape, &r);
            r.m_shapeAddr = u64(reinterpret_cast<uintptr_t>(shape));
            r.m_flags = shape->getFlags();
            if (shape->getShapeType() == SHAPE_CURVE)
                r.m_flags |= u32(cl::SHAPEDATA_FLAG_CURVE);
            const BinderImpl::Offsets& o = offsets[j];
            r.m_vOffset = o.m_vertex;
            r.m_nOffset = o.m_normal;
            r.m_t0Offset = o.m_uv0;
            r.m_t1Offset = o.m_uv1;
            r.m_tangentOffset = o.m_tangent;
            r.m_faceOffset = o.m_face;
            // Bit 0 stands for the first UV set and bit 1 for the second, so a shape with both
            // stores 3.
            r.m_hasUv = u8((shape->getNumUvs(0) != 0 ? 1 : 0) | (shape->hasUv1() ? 2 : 0));
        }
    }
    ProfScope section(prof, "ProcessMeshExec");
    for (u64 k = 0; k < n; ++k)
    {
        ShapeBase* shape = shapes[k];
        if (shape->getShapeType() == SHAPE_POLYGON_MESH)
        {
            // Built here if still absent, as the light numbering later asserts its presence for
            // meshes with per-face materials.
            if (shape->getAabbsForElements() == nullptr)
                shape->computeAabbsForElements();
            OV_ASSERT(shape->getAabbsForElements(), "mesh->getAabbsForElements()", 14);
            // Clears the numbers on the mesh's own faces from an earlier compile; the records are
            // cleared in copyFaces.
            for (int i = 0; i < shape->getNumFaces(); ++i)
                if (Face* f = shape->getFace(i))
                    f->m_lightIdx = -1;
            MaterialLookup lookup(map);
            copyFaces(shape, sceneData->m_faces.begin() + offsets[k].m_face, lookup);
            setShapeMaterialIndex(shape, sceneData->m_shapeData.begin(), map);
        }
        else if (shape->getShapeType() == SHAPE_INSTANCED)
        {
            auto* inst = dynamic_cast<InstancedShape*>(shape);
            if (inst == nullptr)
                continue;
            const bool emits = instanceEmits(inst, context->m_materialSystem);
            // An emitting instance that can lay its own materials over the geometry is left to the
            // copy further down, so its faces are copied once.
            if (emits && !ownFaceRange(inst, shapes, inst->getBaseShapeIdx()))
            {
                // The faces of an emitting instance as it wears them; their light indices follow.
                MaterialLookup lookup(map);
                copyFaces(inst, sceneData->m_faces.begin() + offsets[k].m_face, lookup);
            }
            // An instance without its own material leaves the record's material index as cleared.
            if (!inst->hasMaterial())
                continue;
            cl::ShapeData& r = sceneData->m_shapeData[u64(shape->getShapeIdx())];
            if (!inst->hasPerFaceMaterials())
                r.m_materialIdx = u32(WorldRTGpuFactory::getMaterialIndex(map, inst->getFaceMaterial(0)));
            else
            {
                // Marks that no single material covers the instance; the materials are then those
                // of the face records at its face offset.
                r.m_materialIdx = 0xffffffffu;
                if (ownFaceRange(inst, shapes, inst->getBaseShapeIdx()))
                {
                    MaterialLookup lookup(map);
                    copyFaces(inst, sceneData->m_faces.begin() + offsets[k].m_face, lookup);
                }
            }
        }
        else
            setShapeMaterialIndex(shape, sceneData->m_shapeData.begin(), map);
    }
    return 0;
}

// Rewrites material indices in existing records without copying geometry. The offsets are computed
// afresh, so the shape list, the face counts and the set of emitting instances have to be those
// the face array was laid out with; otherwise the writes land in another shape's faces.
int assignShapeMaterials(CompileContext* context, cl::ShapeData* shapeData, cl::Face* faces)
{
    const Array<ShapeBase*>& shapes = *context->m_shapes;
    if (shapes.getSize() == 0)
        return 0;
    Array<BinderImpl::Offsets> offsets;
    computeMeshOffsets(shapes, &offsets, context->m_materialSystem);
    MaterialIndexMap map(context->m_materialSystem);
    for (u64 i = 0; i < shapes.getSize(); ++i)
    {
        ShapeBase* shape = shapes[i];
        if (shape->getNumFaces() == 0)
            continue;
        // With one material for the whole shape only the shape record changes, not its face
        // records.
        if (!shape->hasPerFaceMaterials())
        {
            shapeData[i].m_materialIdx = u32(WorldRTGpuFactory::getMaterialIndex(map, shape->getFaceMaterial(0)));
            continue;
        }
        if (shape->getShapeType() == SHAPE_INSTANCED)
        {
            auto* inst = dynamic_cast<InstancedShape*>(shape);
            if (inst == nullptr)
                continue;
            const bool emits = instanceEmits(inst, context->m_materialSystem);
            // Such an instance wears its geometry's materials, which are written when the base
            // itself is visited.
            if (!inst->hasMaterial() && !emits)
                continue;
            if (inst->hasMaterial())
                shapeData[i].m_materialIdx = 0xffffffffu;
            // Without a range of its own the instance's face offset is its base's, and writing
            // there would change the base's materials.
            if (!emits && !ownFaceRange(inst, shapes, inst->getBaseShapeIdx()))
                continue;
        }
        else if (shape->getShapeType() != SHAPE_POLYGON_MESH)
            continue;
        MaterialLookup lookup(map);
        for (int k = 0; k < shape->getNumFaces(); ++k)
            faces[offsets[i].m_face + u32(k)].m_m = lookup.get(shape->getFaceMaterial(k));
    }
    return 0;
}

// Numbers the emitting faces, attaches one light per number, fills the lights and finally puts
// them in the order of shape and face. The steps depend on each other: filling finds its lights by
// number, and sorting uses the identities that filling has set.
int processMeshLights(CompileContext* context, WorldRTGpu* world, const Array<Node*>& emissive, cl::Face* faces)
{
    const Array<ShapeBase*>& shapes = *context->m_shapes;
    if (shapes.getSize() == 0)
        return 0;
    Scene* scene = context->m_scene;
    MaterialIndexMap map(context->m_materialSystem);
    Array<BinderImpl::Offsets> offsets;
    computeMeshOffsets(shapes, &offsets, context->m_materialSystem);
    // Lights already in the scene keep their positions; the mesh lights follow from this index on.
    const s32 first = s32(scene->getLights().getSize());
    std::atomic<s32> nLights(first);
    bool anyPortal = false;
    for (u64 k = 0; k < shapes.getSize(); ++k)
    {
        ShapeBase* shape = shapes[k];
        const bool mesh = shape->getShapeType() == SHAPE_POLYGON_MESH;
        if (!mesh && !instanceEmits(shape, context->m_materialSystem))
            continue;
        // A face that stopped emitting must not keep the index of an earlier numbering.
        for (int i = 0; i < shape->getNumFaces(); ++i)
        {
            // An instance's faces belong to its geometry, so only its records are reset; clearing
            // the faces would erase the numbers just given to the base mesh.
            if (Face* f = mesh ? shape->getFace(i) : nullptr)
                f->m_lightIdx = -1;
            faces[offsets[k].m_face + u32(i)].m_lightIdx = -1;
        }
        anyPortal = anyPortal || shape->getPortalLight() != nullptr;
        assignEmissiveFaceLights(shape, faces, offsets[k].m_face, emissive, nLights);
    }
    const s32 total = nLights.load();
    for (s32 i = first; i < total; ++i)
    {
        MeshLight* light = new MeshLight();
        scene->attach(light);
        // Drops the creator's reference; from here on the lights are reached through the scene's
        // list.
        light->release();
    }
    OV_ASSERT(s32(scene->getLights().getSize()) == total, "mesh lights not attached", 4);
    if (emissive.getSize() != 0 || anyPortal)
    {
        ProfScope section(world->getProfData(), "ProcessMeshLight");
        // Selects the same shapes as the numbering loop, so that each numbered light gets filled.
        for (u64 k = 0; k < shapes.getSize(); ++k)
            if (shapes[k]->getShapeType() == SHAPE_POLYGON_MESH || instanceEmits(shapes[k], context->m_materialSystem))
                setupMeshLightsOfShape(shapes[k], faces + offsets[k].m_face, context, emissive, map);
    }
    const s32 count = total - first;
    if (count <= 0)
        return 0;
    Array<SortData> keys{u64(count)};
    Array<MeshLight*> newLights{u64(count)};
    bool warned = false;
    for (s32 i = 0; i < count; ++i)
    {
        auto* m = static_cast<MeshLight*>(scene->getLights()[u64(first + i)]);
        OV_ASSERT(m->getFaceIdx() != -1 && m->getSubShapeIdx() != -1, "m->m_faceIdx != -1 && m->m_subShapeIdx != -1", 4);
        if (!warned && m->getFaceIdx() > 0xffff)
        {
            Logger::getInstance()->print(LOG_ERROR, "Area light determinism is lost for faces (%d) more than %d\n",
                                         m->getFaceIdx(), 65535);
            warned = true;
        }
        else if (!warned && m->getSubShapeIdx() > 0xffff)
        {
            Logger::getInstance()->print(LOG_ERROR, "Area light determinism is lost for shapes (%d) more than %d\n",
                                         m->getSubShapeIdx(), 65535);
            warned = true;
        }
        // Shape index in the upper 16 bits and face index in the lower: shape 3, face 5 gives
        // 196613, so sorting orders by shape first and by face within it. Face 65541 would get the
        // same key as face 5, which is what the message above warns of.
        keys[u64(i)].m_key = (u32(m->getSubShapeIdx()) << 16) | (u32(m->getFaceIdx()) & 0xffffu);
        keys[u64(i)].m_value = u32(i);
        // Kept by creation position, because the scene's list positions change once detaching
        // starts. The sorted values refer to this array.
        newLights[u64(i)] = m;
    }
    radixSort32(keys.begin(), count);
    // The scene's list is reordered through detach and attach: it owns the order of its lights.
    for (s32 i = 0; i < count; ++i)
        newLights[u64(i)]->addRef();
    // All are detached before the first is attached again, so the new lights end up together
    // behind the first ones in sorted order.
    for (s32 i = 0; i < count; ++i)
        scene->detach(newLights[u64(i)]);
    for (s32 i = 0; i < count; ++i)
    {
        MeshLight* m = newLights[keys[u64(i)].m_value];
        scene->attach(m);
        const s32 s = first + i;
        ShapeBase* shape = shapes[u64(m->getSubShapeIdx())];
        // Sorting can move a light, so the face record gets its final number here. With first = 2
        // the lowest key receives index 2 and the next one 3. For a mesh the host face is updated
        // too, so that both agree.
        cl::Face& f = faces[offsets[u64(m->getSubShapeIdx())].m_face + u32(m->getFaceIdx())];
        f.m_lightIdx = s;
        if (Face* own = shape->getShapeType() == SHAPE_POLYGON_MESH ? shape->getFace(m->getFaceIdx()) : nullptr)
            own->m_lightIdx = s;
        OV_ASSERT(f.m_lightIdx == s, "f.m_lightIdx == s+i", 4);
    }
    for (s32 i = 0; i < count; ++i)
        newLights[u64(i)]->release();
    return 0;
}
}  // namespace Orvell
