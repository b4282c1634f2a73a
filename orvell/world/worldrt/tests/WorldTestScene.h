#pragma once
// Scene set-up shared by the tests of the CPU world and its path tracer: the scene's view of a
// graph material system the test fills itself, a Lambertian and an emitting graph material, and a
// mesh made of a hand-written geometry or a single quad.
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>

namespace worldtest
{
// The scene's view of the graph material system: the test registers its nodes itself.
inline void addNothing(Orvell::Observable*, Orvell::Node*) {}
inline void removeNothing(Orvell::Observable*, Orvell::Node*) {}
inline bool holdsNothing(Orvell::Observable*, Orvell::Node*) { return false; }
inline void visitNothing(Orvell::Observable*, const Orvell::SceneVisitor&) {}
inline const Orvell::SceneMaterialSystemOps kMaterialOps = {&addNothing, &removeNothing, &holdsNothing, &visitNothing};

// A Lambertian material of the given albedo (a constant colour into a diffuse closure), added
// with its nodes to materials.
inline Orvell::gm::GraphMaterialDesc* addLambert(Orvell::GraphMaterialSystem* materials, const char* name,
                                                 float albedo)
{
    using namespace Orvell;
    gm::ShaderNodeBase* colour = createShaderNode(NODE_CONSTANT_TEXTURE);
    colour->setFloat4(make_float4(albedo, albedo, albedo, 1.f));
    materials->addNode(colour);
    gm::ShaderNodeBase* diffuse = createShaderNode(NODE_CLOSURE_DIFFUSE);
    diffuse->setInput(0, colour);
    materials->addNode(diffuse);
    auto* desc = new gm::GraphMaterialDesc();
    desc->setName(name);
    desc->m_surfaceShader = diffuse;
    materials->addMaterial(desc);
    return desc;
}

// A light-emitting material of radiance (e, e, e): a constant colour into an emissive closure that
// is also the material's emission, added with its nodes to materials.
inline Orvell::gm::GraphMaterialDesc* addEmitter(Orvell::GraphMaterialSystem* materials, const char* name, float e)
{
    using namespace Orvell;
    gm::ShaderNodeBase* k = createShaderNode(NODE_CONSTANT_TEXTURE);
    k->setFloat4(make_float4(e, e, e, 1.f));
    materials->addNode(k);
    gm::ShaderNodeBase* emissive = createShaderNode(NODE_CLOSURE_EMISSIVE);
    emissive->setInput(0, k);
    materials->addNode(emissive);
    auto* desc = new gm::GraphMaterialDesc();
    desc->setName(name);
    desc->m_surfaceShader = emissive;
    desc->m_emissiveClosure = emissive;
    materials->addMaterial(desc);
    return desc;
}

// A mesh of the geometry g with the material (none where it is null).
inline Orvell::PolygonMesh* makeMesh(const Orvell::PolygonMesh::Geometry& g, Orvell::Node* material)
{
    auto* m = new Orvell::PolygonMesh();
    m->setGeometry(g);
    if (material != nullptr)
        m->setMaterial(material);
    return m;
}

// A rectangle [x0, x1] x [y0, y1] in the plane z facing +z (one quad, with normals) with the
// material (none where it is null).
inline Orvell::PolygonMesh* makeQuad(float x0, float y0, float x1, float y1, float z, Orvell::Node* material)
{
    using Orvell::float3;
    using Orvell::s32;
    const float3 p[] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    static const float3 n[] = {{0, 0, 1}};
    static const s32 pi[] = {0, 1, 2, 3};
    static const s32 ni[] = {0, 0, 0, 0};
    static const s32 sizes[] = {4};
    Orvell::PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 4;
    g.normals = n;
    g.numNormals = 1;
    g.positionIndices = pi;
    g.normalIndices = ni;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return makeMesh(g, material);
}

// A square [-half, half]^2 in the plane z = 0 (one quad, no normals) with texture coordinates from
// (0, 0) at its lower left to (1, 1) at its upper right, with the material.
inline Orvell::PolygonMesh* makeUvSquare(float half, Orvell::Node* material)
{
    using Orvell::float2;
    using Orvell::float3;
    using Orvell::s32;
    const float3 p[4] = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
    static const float2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const s32 idx[4] = {0, 1, 2, 3};
    static const s32 sizes[1] = {4};
    Orvell::PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 4;
    g.uvs[0] = uv;
    g.numUvs[0] = 4;
    g.positionIndices = idx;
    g.uvIndices[0] = idx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return makeMesh(g, material);
}

// A closed cube of side 2 about the origin whose six quads face inwards.
inline Orvell::PolygonMesh* makeInwardBox(Orvell::Node* material)
{
    Orvell::float3 p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = Orvell::float3{(i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f};
    const Orvell::s32 idx[24] = {0, 1, 3, 2, 4, 6, 7, 5, 0, 2, 6, 4, 1, 5, 7, 3, 0, 4, 5, 1, 2, 3, 7, 6};
    const Orvell::s32 sizes[6] = {4, 4, 4, 4, 4, 4};
    Orvell::PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 8;
    g.positionIndices = idx;
    g.faceSizes = sizes;
    g.numFaces = 6;
    return makeMesh(g, material);
}
}  // namespace worldtest
