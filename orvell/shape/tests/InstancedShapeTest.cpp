// Instances: forwarding to the base, material overrides, boxes placed by the instance and the
// stream record.
#include "ShapeTestUtils.h"

#include <orvell/shape/InstancedShape.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <map>

using namespace Orvell;
using namespace shapetest;

TEST(InstancedShape, ForwardsGeometryToItsBase)
{
    PolygonMesh* mesh = makeMesh(unitQuad());
    mesh->getUvArray(1).pushBack(make_half4(0, 0, 0, 0));
    mesh->computeAabbsForElements();
    mesh->compile();
    InstancedShape* inst = new InstancedShape(mesh);
    EXPECT_EQ(mesh->getRefCount(), 1);
    EXPECT_EQ(inst->getShapeType(), SHAPE_INSTANCED);
    EXPECT_EQ(inst->getBaseShape(), mesh);
    EXPECT_EQ(inst->getNumFaces(), 1);
    EXPECT_EQ(inst->getNumVertices(), 4u);
    EXPECT_EQ(inst->getNumNormals(), 1u);
    EXPECT_EQ(inst->getNumUvs(0), 4);
    EXPECT_TRUE(inst->hasUv1());
    EXPECT_EQ(inst->getVertexPtr(), mesh->getVertexPtr());
    EXPECT_EQ(inst->getNormalPtr(), mesh->getNormalPtr());
    EXPECT_EQ(inst->getUvPtr(1), mesh->getUvPtr(1));
    EXPECT_EQ(inst->getFace(0), mesh->getFace(0));
    EXPECT_EQ(inst->getAabbsForElements(), mesh->getAabbsForElements());
    // Not forwarded: tangents, the hierarchy, the render mesh.
    EXPECT_EQ(inst->getNumTangents(), 0u);
    EXPECT_EQ(inst->getTangentPtr(), nullptr);
    EXPECT_EQ(inst->getBvh(), nullptr);
    EXPECT_EQ(inst->buildRenderMesh(nullptr, nullptr, nullptr), inst);
    EXPECT_EQ(inst->getBaseShapeIdx(), -1);
    inst->setBaseShapeIdx(7);
    EXPECT_EQ(inst->getBaseShapeIdx(), 7);
    inst->release();
    EXPECT_EQ(mesh->getRefCount(), 0);
    mesh->release();
}

// A base that renders as a derived copy (here subdivided): the instance answers with the copy's
// geometry, box and faces, before the copy exists and after it is dropped with the base's.
TEST(InstancedShape, PlacesTheMeshItsBaseRendersAs)
{
    PolygonMesh* mesh = makeMesh(unitQuad());
    mesh->setSubdLevel(1);
    InstancedShape* inst = new InstancedShape(mesh);
    EXPECT_EQ(inst->getGeometry(), mesh);
    auto* rendered = static_cast<PolygonMesh*>(mesh->buildRenderMesh(nullptr, nullptr, nullptr));
    ASSERT_NE(rendered, mesh);
    EXPECT_EQ(inst->getGeometry(), rendered);
    EXPECT_EQ(inst->getNumFaces(), rendered->getNumFaces());
    EXPECT_GT(inst->getNumFaces(), mesh->getNumFaces());
    EXPECT_EQ(inst->getNumVertices(), rendered->getNumVertices());
    EXPECT_EQ(inst->getVertexPtr(), rendered->getVertexPtr());
    EXPECT_EQ(inst->getFace(3), rendered->getFace(3));
    EXPECT_EQ(inst->getAabbsForElements(), rendered->getAabbsForElements());
    EXPECT_EQ(inst->getFaceMaterial(3), rendered->getFaceMaterial(3));
    EXPECT_EQ(inst->hasPerFaceMaterials(), rendered->hasPerFaceMaterials());
    // The local box is the copy's, so the instance's world box is not empty.
    expectNear3(inst->getAabb().m_max, rendered->getAabb().m_max.x, rendered->getAabb().m_max.y,
                rendered->getAabb().m_max.z, 0.f);
    EXPECT_GT(inst->getWorldAabb().m_max.x, inst->getWorldAabb().m_min.x);
    mesh->setSubdLevel(2);
    EXPECT_EQ(inst->getGeometry(), mesh);
    inst->release();
    mesh->release();
}

// An instance keeps the light whose portal it is, with a reference, until it is replaced.
TEST(InstancedShape, KeepsItsPortalLight)
{
    PolygonMesh* mesh = makeMesh(unitQuad());
    InstancedShape* inst = new InstancedShape(mesh);
    Node* light = newNode(NODE_LIGHT);
    EXPECT_EQ(inst->getPortalLight(), nullptr);
    inst->setPortalLight(light);
    EXPECT_EQ(inst->getPortalLight(), light);
    EXPECT_EQ(light->getRefCount(), 1);
    EXPECT_EQ(mesh->getPortalLight(), nullptr);
    inst->setPortalLight(nullptr);
    EXPECT_EQ(inst->getPortalLight(), nullptr);
    EXPECT_EQ(light->getRefCount(), 0);
    inst->setPortalLight(light);
    inst->release();
    EXPECT_EQ(light->getRefCount(), 0);
    light->release();
    mesh->release();
}

TEST(InstancedShape, WorldBoxIsTheBaseBoxPlacedByTheInstance)
{
    PolygonMesh* mesh = makeMesh(unitQuad());
    mesh->computeAabbsForElements();
    mesh->setTranslation(make_float4(100, 0, 0, 0));
    InstancedShape* inst = new InstancedShape(mesh);
    inst->setTranslation(make_float4(0, 0, 5, 0));
    inst->setScale(make_float4(2, 2, 2, 1));
    // Local box: the base's own.
    expectNear3(inst->getAabb().m_max, 1, 1, 0, 0.f);
    const Aabb w = inst->getWorldAabb();
    expectNear3(w.m_min, 0, 0, 5, 1e-6f);
    expectNear3(w.m_max, 2, 2, 5, 1e-6f);
    // The base keeps its own placement.
    EXPECT_EQ(mesh->getWorldAabb().m_min.x, 100.f);
    inst->release();
    mesh->release();

    // Without a base the box is empty and places to zero.
    InstancedShape empty;
    EXPECT_EQ(empty.getWorldAabb().m_max.x, 0.f);
    EXPECT_EQ(empty.getNumFaces(), 0);
}

TEST(InstancedShape, MaterialOverrides)
{
    PolygonMesh* mesh = makeMesh(triangleStrip(5));
    Node* meshMat = newNode(NODE_MATERIAL);
    Node* m = newNode(NODE_MATERIAL);
    Node* all = newNode(NODE_MATERIAL);
    mesh->setMaterial(meshMat);
    InstancedShape* inst = new InstancedShape(mesh);
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(inst->getFaceMaterial(f), meshMat);
    EXPECT_FALSE(inst->hasPerFaceMaterials());

    inst->setFaceMaterial(m, 3);
    EXPECT_TRUE(inst->hasMaterial());
    EXPECT_TRUE(inst->hasPerFaceMaterials());
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(inst->getFaceMaterial(f), f == 3 ? m : meshMat);
    // The mesh is unchanged.
    EXPECT_EQ(mesh->getFaceMaterial(3), meshMat);
    EXPECT_EQ(mesh->getNumMaterials(), 1u);
    // Beyond the list: code 4.
    EXPECT_EQ(errorCodeOf([&] { inst->setFaceMaterial(m, 5); }), 4);
    EXPECT_EQ(errorCodeOf([&] { inst->getFaceMaterial(5); }), 4);

    // Null switches the override off: observers hear once, the base's materials apply again.
    CountingObserver obs;
    inst->addObserver(&obs);
    inst->setMaterial(nullptr);
    EXPECT_EQ(obs.m_flags, std::vector<s32>{CHANGE_SHAPE});
    EXPECT_FALSE(inst->hasMaterial());
    EXPECT_EQ(inst->getNumFaceMaterials(), 0u);
    EXPECT_EQ(inst->getFaceMaterial(3), meshMat);
    // One material for every face.
    inst->setMaterial(all);
    EXPECT_EQ(obs.m_flags.size(), 1u);
    EXPECT_EQ(inst->getFaceMaterial(4), all);
    inst->removeObserver(&obs);
    inst->release();
    mesh->release();
    for (Node* n : {meshMat, m, all})
        n->release();
}

TEST(InstancedShape, FaceMaterialOnABaseThatIsNoMeshFails)
{
    InstancedShape inst;
    EXPECT_EQ(errorCodeOf([&] { inst.setFaceMaterial(nullptr, 0); }), 4);
    EXPECT_TRUE(inst.hasMaterial());
}

TEST(InstancedShape, StreamRoundTrip)
{
    PolygonMesh* mesh = makeMesh(unitQuad());
    Node* mat = newNode(NODE_MATERIAL);
    InstancedShape* inst = new InstancedShape(mesh);
    inst->setMaterial(mat);
    inst->setFaceMaterial(mat, 0);
    inst->setTranslation(make_float4(1, 2, 3, 0));
    DataStream out;
    inst->write(&out);
    EXPECT_EQ(out.getPosition(), InstancedShape::RECORD_SIZE);
    EXPECT_EQ(out.getPosition(), ShapeBase::RECORD_SIZE + 17u);

    InstancedShape* r = new InstancedShape();
    DataStream in(out.getData(), out.getPosition());
    r->read(&in, ShapeBase::STREAM_VERSION);
    EXPECT_EQ(r->getTranslation().y, 2.f);
    EXPECT_TRUE(r->hasMaterial());
    EXPECT_EQ(r->getBaseShape(), nullptr);
    std::map<u64, Node*> map = {{objectId(mesh), mesh}, {objectId(mat), mat}};
    r->relinkObjects([&](u64 id) { return map.count(id) ? map[id] : nullptr; });
    EXPECT_EQ(r->getBaseShape(), mesh);
    EXPECT_EQ(mesh->getRefCount(), 2);
    EXPECT_EQ(r->getMaterial(), mat);
    // The per-face list is not stored.
    EXPECT_EQ(r->getNumFaceMaterials(), 0u);
    EXPECT_EQ(r->getFaceMaterial(0), mat);

    // A base identifier that names no shape leaves the instance without a base.
    InstancedShape* s = new InstancedShape();
    DataStream in2(out.getData(), out.getPosition());
    s->read(&in2, ShapeBase::STREAM_VERSION);
    s->relinkObjects([&](u64) { return mat; });
    EXPECT_EQ(s->getBaseShape(), nullptr);

    // A short record is refused and changes nothing.
    InstancedShape* t = new InstancedShape(mesh);
    DataStream in3(out.getData(), out.getPosition() - 4);
    EXPECT_EQ(errorCodeOf([&] { t->read(&in3, ShapeBase::STREAM_VERSION); }), 5);
    EXPECT_EQ(t->getBaseShape(), mesh);
    EXPECT_EQ(t->getTranslation().y, 0.f);

    for (InstancedShape* i : {inst, r, s, t})
        i->release();
    EXPECT_EQ(mesh->getRefCount(), 0);
    mesh->release();
    mat->release();
}
