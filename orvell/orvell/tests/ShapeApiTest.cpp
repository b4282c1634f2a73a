// Shapes through the engine interface: their parameter tables, notifications, links and creation
// from client arrays.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/light/LightBase.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <limits>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;
using OrvellApiTest::CountingObserver;

namespace
{
using OrvellApiTest::f4;

// quad() lists its corners counter-clockwise as seen from +z, so the normal is (0, 0, 1) and the
// box runs from (0, 0, 0) to (1, 1, 0), values that later checks depend on. The tests give the
// returned shape back with releaseObject.
struct ShapeApiTest : OrvellApiTest::CpuApiTest
{
    // A unit quad in the z = 0 plane.
    ShapeBase* quad(const char* name = "q")
    {
        const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {1, 1, 0}, p3[3] = {0, 1, 0};
        return CreateQuad(api.get(), name, p0, p1, p2, p3);
    }
};
}  // namespace

TEST_F(ShapeApiTest, EveryShapeNameIsWrittenAndReadBack)
{
    const ParameterTables& tables = api.impl()->getParameterTables();
    // One set4f call, checked on the shape itself and then through get4f. When m_readable is false
    // the name is write-only: get4f must return 0 without an error, unlike the camera's
    // eulerangle, which reports error 5.
    struct Case
    {
        const char* m_name;
        float4 m_in;
        std::function<float4(ShapeBase&)> m_field;
        float4 m_expected;
        bool m_readable;
        float4 m_read;
    };
    // Flags are compared as floats, which hold whole numbers exactly up to 2^24; the flag word has
    // to stay below that for the comparison to be exact.
    auto flags = [](ShapeBase& s) { return f4(float(s.getFlags())); };
    const float allVisible = float(SHAPEDATA_FLAG_VISIBLE_ALL);
    // The visibility rows start from all flags visible and take one bit away: visible.shadow 0
    // subtracts 8, and ignoreshadowray 1 clears the same bit from the opposite sense.
    // shadowcatcher adds 65536, a bit outside the visible set, and takes 3 as on. visible 0 and
    // resetvisibilityflag 1 both leave the word at 0. objectcolor ignores its fourth input, so 9
    // reads back as 1. subd cuts 2.7 to 2, and rotation scales its axis (0, 0, 2) to unit length.
    const std::vector<Case> cases = {
        {"translation", f4(1, 2, 3), [](ShapeBase& s) { return s.getTranslation(); }, f4(1, 2, 3), true, f4(1, 2, 3)},
        {"rotation", f4(0, 0, 2, 1.5f), [](ShapeBase& s) { return float4(s.getRotation()); },
         qtSet(f4(0, 0, 1), 1.5f), true, f4(0, 0, 1, 1.5f)},
        {"quaternion", f4(0, 0.6f, 0, 0.8f), [](ShapeBase& s) { return float4(s.getRotation()); }, f4(0, 0.6f, 0, 0.8f),
         true, f4(0, 0.6f, 0, 0.8f)},
        {"localquaternion", f4(0.6f, 0, 0, 0.8f), [](ShapeBase& s) { return float4(s.getLocalRotation()); },
         f4(0.6f, 0, 0, 0.8f), true, f4(0.6f, 0, 0, 0.8f)},
        {"eulerangle", f4(0, 0.5f, 0), [](ShapeBase& s) { return float4(s.getRotation()); }, qtSet(f4(0, 1, 0), 0.5f),
         false, f4(0)},
        {"linearmotion", f4(1, 0, 0), [](ShapeBase& s) { return s.getLinearMotion(); }, f4(1, 0, 0), true, f4(1, 0, 0)},
        {"angularmotion", f4(0, 1, 0, 2), [](ShapeBase& s) { return s.getAngularMotion(); }, f4(0, 1, 0, 2), true,
         f4(0, 1, 0, 2)},
        {"scalemotion", f4(0.5f, 0.5f, 0.5f), [](ShapeBase& s) { return s.getScaleMotion(); }, f4(0.5f, 0.5f, 0.5f), true,
         f4(0.5f, 0.5f, 0.5f)},
        {"objectcolor", f4(0.1f, 0.2f, 0.3f, 9),
         [](ShapeBase& s) { return f4(s.getObjectColor().x, s.getObjectColor().y, s.getObjectColor().z); },
         f4(0.1f, 0.2f, 0.3f), true, f4(0.1f, 0.2f, 0.3f, 1)},
        {"scale", f4(2, 3, 4), [](ShapeBase& s) { return s.getScale(); }, f4(2, 3, 4), true, f4(2, 3, 4)},
        // A point: its w reads 0.
        {"datacentre", f4(1024, -512, 2048, 5), [](ShapeBase& s) { return s.getDataCentre(); }, f4(1024, -512, 2048, 0),
         true, f4(1024, -512, 2048, 0)},
        // The box corners are read-only: writing them leaves the scale alone.
        {"aabb.min", f4(5, 5, 5), [](ShapeBase& s) { return s.getScale(); }, f4(1, 1, 1, 1), true, f4(0, 0, 0, 0)},
        {"aabb.max", f4(5, 5, 5), [](ShapeBase& s) { return s.getScale(); }, f4(1, 1, 1, 1), true, f4(1, 1, 0, 0)},
        {"subd", f4(2.7f), [](ShapeBase& s) { return f4(float(s.getSubdLevel())); }, f4(2), true, f4(2)},
        {"subd.creaseweight", f4(0.75f),
         [](ShapeBase& s) { return f4(static_cast<PolygonMesh&>(s).getCreaseWeight()); }, f4(0.75f), false, f4(0)},
        {"displacementscalerange", f4(-1, 2),
         [](ShapeBase& s) {
             // The cast relies on the shape coming from CreateQuad, which builds a PolygonMesh.
             // The x and y of the input become the minimum and maximum.
             auto& m = static_cast<PolygonMesh&>(s);
             return f4(m.getDisplacementScaleMin(), m.getDisplacementScaleMax());
         },
         f4(-1, 2), false, f4(0)},
        {"visible.primary", f4(0), flags, f4(allVisible - 2), false, f4(0)},
        {"visible.shadow", f4(0), flags, f4(allVisible - 8), false, f4(0)},
        {"visible.reflection", f4(0), flags, f4(allVisible - 256), false, f4(0)},
        {"visible.refraction", f4(0), flags, f4(allVisible - 512), false, f4(0)},
        {"visible.transparent", f4(0), flags, f4(allVisible - 1024), false, f4(0)},
        {"visible.diffuse", f4(0), flags, f4(allVisible - 2048), false, f4(0)},
        {"visible.reflection.glossy", f4(0), flags, f4(allVisible - 4096), false, f4(0)},
        {"visible.refraction.glossy", f4(0), flags, f4(allVisible - 8192), false, f4(0)},
        {"visible.light", f4(0), flags, f4(allVisible - 32768), false, f4(0)},
        {"visible", f4(0), flags, f4(0), false, f4(0)},
        {"ignoreshadowray", f4(1), flags, f4(allVisible - 8), false, f4(0)},
        {"shadowcatcher", f4(3), flags, f4(allVisible + 65536), false, f4(0)},
        {"resetvisibilityflag", f4(1), flags, f4(0), false, f4(0)},
    };
    std::set<std::string> listed;
    for (const Case& c : cases)
        listed.insert(c.m_name);
    std::set<std::string> inTable;
    for (const auto& e : tables.m_spF4)
        inTable.insert(e.first);
    // The rows all have different names, so 29 rows must match 29 entries; a name missing on
    // either side fails here.
    EXPECT_EQ(listed, inTable);
    EXPECT_EQ(tables.m_spF4.size(), 29u);

    for (const Case& c : cases)
    {
        // A new shape for each row, because many rows write the same flag word or the same
        // rotation.
        ShapeBase* shape = quad();
        ASSERT_NE(shape, nullptr);
        // Gives the aabb.min and aabb.max rows a box to report, (0, 0, 0) and (1, 1, 0) for the
        // unit quad.
        shape->computeAabbsForElements();
        // Puts the flag word in a known state before the write, since the expected flags are given
        // as differences from it.
        shape->setFlags(SHAPEDATA_FLAG_VISIBLE_ALL);
        set4f(api.get(), shape, c.m_name, c.m_in.x, c.m_in.y, c.m_in.z, c.m_in.w);
        EXPECT_EQ(getLastError(api.get()), 0) << c.m_name;
        const float4 got = c.m_field(*shape);
        EXPECT_NEAR(got.x, c.m_expected.x, 1e-5f) << c.m_name;
        EXPECT_NEAR(got.y, c.m_expected.y, 1e-5f) << c.m_name;
        EXPECT_NEAR(got.z, c.m_expected.z, 1e-5f) << c.m_name;
        EXPECT_NEAR(got.w, c.m_expected.w, 1e-5f) << c.m_name;
        float out[4] = {-7, -7, -7, -7};
        const s32 n = get4f(api.get(), shape, c.m_name, out);
        EXPECT_EQ(n, c.m_readable ? 4 : 0) << c.m_name;
        EXPECT_EQ(getLastError(api.get()), 0) << c.m_name;
        if (c.m_readable)
        {
            EXPECT_NEAR(out[0], c.m_read.x, 1e-5f) << c.m_name;
            EXPECT_NEAR(out[1], c.m_read.y, 1e-5f) << c.m_name;
            EXPECT_NEAR(out[2], c.m_read.z, 1e-5f) << c.m_name;
            EXPECT_NEAR(out[3], c.m_read.w, 1e-5f) << c.m_name;
        }
        else
        {
            // The -7 was put there before the read, so finding it again shows that nothing was
            // stored.
            EXPECT_EQ(out[0], -7.f) << c.m_name;
        }
        releaseObject(shape);
    }
}

TEST_F(ShapeApiTest, EveryShapeUnsignedNameIsWritten)
{
    const ParameterTables& tables = api.impl()->getParameterTables();
    struct Case
    {
        const char* m_name;
        u32 m_in;
        // s64 holds all u32 and s32 values, so ids and masks compare without a change of sign.
        std::function<s64(ShapeBase&)> m_field;
        s64 m_expected;
    };
    // The stored value can differ from the input: useparenttransform 5 becomes 1, and lightgroup 7
    // becomes 3 while 2 stays 2. subd.boundaryinterpolation is checked by what it must not change,
    // the subdivision level of 0.
    const std::vector<Case> cases = {
        {"objectgroupid", 77, [](ShapeBase& s) { return s64(s.getObjectGroupId()); }, 77},
        {"useparenttransform", 5, [](ShapeBase& s) { return s64(s.getUseParentTransform()); }, 1},
        {"subd.boundaryinterpolation", 1, [](ShapeBase& s) { return s64(s.getSubdLevel()); }, 0},
        {"layer", 0x30, [](ShapeBase& s) { return s64(s.getLayer()); }, 0x30},
        {"lightgroup", 7, [](ShapeBase& s) { return s64(s.getLightGroupId()); }, 3},
        {"lightgroup", 2, [](ShapeBase& s) { return s64(s.getLightGroupId()); }, 2},
    };
    std::set<std::string> listed;
    for (const Case& c : cases)
        listed.insert(c.m_name);
    std::set<std::string> inTable;
    for (const auto& e : tables.m_spU1)
        inTable.insert(e.first);
    EXPECT_EQ(listed, inTable);
    for (const Case& c : cases)
    {
        ShapeBase* shape = quad();
        CountingObserver observer;
        shape->addObserver(&observer);
        set1u(api.get(), shape, c.m_name, c.m_in);
        EXPECT_EQ(c.m_field(*shape), c.m_expected) << c.m_name;
        // The whole list is compared, so the write must send exactly one notification, with flag
        // 1.
        EXPECT_EQ(observer.m_flags, std::vector<s32>({1})) << c.m_name;
        // The observer is a local of this iteration and has to be detached before it goes out of
        // scope, while the shape still exists.
        shape->removeObserver(&observer);
        releaseObject(shape);
    }

    // An empty name writes the whole visibility word; an unknown one does nothing.
    ShapeBase* shape = quad();
    set1u(api.get(), shape, "", 0x1234);
    EXPECT_EQ(shape->getFlags(), 0x1234u);
    // The last error stays 0 as well, so a misspelt name is not reported to the client; only the
    // unchanged flags show it.
    set1u(api.get(), shape, "nosuchname", 1);
    EXPECT_EQ(shape->getFlags(), 0x1234u);
    EXPECT_EQ(getLastError(api.get()), 0);
    releaseObject(shape);
}

TEST_F(ShapeApiTest, ShapeNotifications)
{
    struct Case
    {
        const char* m_name;
        // The flags the observer receives, in order. Comparing whole vectors also catches a
        // notification too many or two that swap places.
        std::vector<s32> m_flags;
    };
    // One write can notify twice: visible.shadow sends 2 and then CHANGE_SHAPE, subd sends 1 and
    // then CHANGE_SHAPE. aabb.min is read-only and stays silent. visibleprimaryonly is not among
    // the 29 names of the float4 table, yet it must still send CHANGE_SHAPE, whereas an unknown
    // name sends nothing.
    const Case cases[] = {
        {"translation", {2}},
        {"visible.shadow", {2, CHANGE_SHAPE}},
        {"visible.primary", {1, CHANGE_SHAPE}},
        {"linearmotion", {1}},
        {"objectcolor", {2, CHANGE_SHAPE}},
        {"subd", {1, CHANGE_SHAPE}},
        {"aabb.min", {}},
        {"visibleprimaryonly", {CHANGE_SHAPE}},
        {"nosuchname", {}},
    };
    // -1 reaches the observers as the shape's own change flag.
    for (const Case& c : cases)
    {
        ShapeBase* shape = quad();
        CountingObserver observer;
        // Attached after creation, so notifications raised while the quad is built are not in the
        // list.
        shape->addObserver(&observer);
        set1f(api.get(), shape, c.m_name, 1.0f);
        EXPECT_EQ(observer.m_flags, c.m_flags) << c.m_name;
        shape->removeObserver(&observer);
        releaseObject(shape);
    }
}

TEST_F(ShapeApiTest, DisplacementAndPortalLinks)
{
    ShapeBase* shape = quad();
    LightBase* light = CreateLight(api.get(), "l", 0);
    setNode(api.get(), shape, "portal", light);
    EXPECT_EQ(shape->getPortalLight(), light);
    // Null clears the link, and the capital letter shows that node names ignore case as well.
    setNode(api.get(), shape, "Portal", nullptr);
    EXPECT_EQ(shape->getPortalLight(), nullptr);
    // Only a light or null: another node leaves the portal as it was.
    setNode(api.get(), shape, "portal", light);
    setNode(api.get(), shape, "portal", shape);
    EXPECT_EQ(shape->getPortalLight(), light);
    // A displacement must be a shader node.
    setNode(api.get(), shape, "displacement", light);
    // A node of the wrong kind gives error 4 here. Null is accepted, and the last error is 0 again
    // after it.
    EXPECT_EQ(getLastError(api.get()), 4);
    setNode(api.get(), shape, "displacement", nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(getNode(api.get(), shape, "material"), nullptr);
    // The portal still links to the light, so the shape is released first.
    releaseObject(shape);
    releaseObject(light);
}

TEST_F(ShapeApiTest, MeshFromStridedArrays)
{
    // Interleaved vertices: position (3), then 2 floats of padding; 5 floats per vertex.
    const float vtx[] = {0, 0, 0, 9, 9, 1, 0, 0, 9, 9, 1, 1, 0, 9, 9, 0, 1, 0, 9, 9, 2, 0, 0, 9, 9};
    const float normals[] = {0, 0, 1, 0, 0, -1};
    const float uvs[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.125f};
    // One quad and one triangle; vertex indices interleaved with unused words (stride 8).
    const s32 vtxIdx[] = {0, -9, 1, -9, 2, -9, 3, -9, 1, -9, 4, -9, 2, -9};
    const s32 nIdx[] = {0, 0, 0, 0, 1, 1, 1};
    const s32 uvIdx[] = {0, 1, 2, 0, 1, 1, 2};
    const s32 sizes[] = {4, 3};
    // Strides are in bytes: 20 for five floats per vertex, 12 for a normal, 8 for a uv pair or for
    // an index followed by an unused word, 4 for packed indices. The sizes {4, 3} split the seven
    // indices into a quad (0, 1, 2, 3) and a triangle (1, 4, 2). A wrong stride would pick up the
    // 9 and -9 fillers.
    ShapeBase* shape = CreateMesh(api.get(), "m", vtx, 5, 20, normals, 2, 12, uvs, 3, 8, vtxIdx, 8, nIdx, 4, uvIdx, 4,
                                  nullptr, 0, sizes, 2, nullptr, 2);
    ASSERT_NE(shape, nullptr) << getLastErrorMessage(api.get());
    PolygonMesh* mesh = static_cast<PolygonMesh*>(shape);
    EXPECT_STREQ(mesh->getName(), "m");
    ASSERT_EQ(mesh->getNumVertices(), 5u);
    EXPECT_EQ(mesh->getVertexPtr()[2].x, 1.0f);
    // The fourth component is set to 0 and not taken from the source, where a filler 9 follows the
    // position.
    EXPECT_EQ(mesh->getVertexPtr()[2].w, 0.0f);
    ASSERT_EQ(mesh->getNumNormals(), 2u);
    EXPECT_EQ(float(mesh->getNormalPtr()[1].z), -1.0f);
    ASSERT_EQ(mesh->getNumUvs(0), 3);
    EXPECT_EQ(float(mesh->getUvPtr(0)[1].x), 0.75f);
    EXPECT_EQ(float(mesh->getUvPtr(0)[1].y), 1.0f);
    EXPECT_EQ(float(mesh->getUvPtr(0)[1].z), 0.0f);
    EXPECT_FALSE(mesh->hasUv1());
    // No materials were passed, yet the mesh has one slot holding null; the m_m of 0 checked below
    // refers to it.
    EXPECT_EQ(mesh->getNumMaterials(), 1u);
    EXPECT_EQ(mesh->getFaceMaterial(0), nullptr);
    ASSERT_EQ(mesh->getNumFaces(), 2);
    const Face& q = *mesh->getFace(0);
    EXPECT_EQ(q.m_type, FACE_QUAD);
    EXPECT_EQ(q.m_v[3], 3);
    EXPECT_EQ(q.m_t[1], 1);
    // -1 stands for no index, as no second coordinate set was given.
    EXPECT_EQ(q.m_t1[0], -1);
    const Face& t = *mesh->getFace(1);
    EXPECT_EQ(t.m_type, FACE_TRIANGLE);
    EXPECT_EQ(t.m_v[0], 1);
    EXPECT_EQ(t.m_v[1], 4);
    // A triangle stores its last vertex, 2, again in the fourth slot but marks the fourth normal
    // slot with -1. Code that walks four entries must not treat the two arrays alike.
    EXPECT_EQ(t.m_v[3], 2);
    EXPECT_EQ(t.m_n[0], 1);
    EXPECT_EQ(t.m_n[3], -1);
    EXPECT_EQ(t.m_m, 0);
    EXPECT_EQ(t.m_lightIdx, -1);
    releaseObject(shape);
}

TEST_F(ShapeApiTest, MeshInputsThatAreRefused)
{
    const float vtx[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Five entries, so the face of five vertices has enough indices and is refused for its size
    // alone.
    const s32 idx[] = {0, 1, 2, 0, 1};
    const s32 three[] = {3};
    const s32 five[] = {5};
    // 3 is one past the last of the three vertices.
    const s32 bad[] = {0, 1, 3};
    struct Case
    {
        const float* m_vtx;
        s32 m_nVtx;
        const s32* m_idx;
        const s32* m_sizes;
        // 14 goes with a required pointer that is null, 4 with a value that is present but
        // unusable.
        int m_code;
        // Searched for inside the message, so the wording around it is free to change.
        const char* m_text;
    };
    const Case cases[] = {
        {nullptr, 3, idx, three, 14, "\"(vtxPtr)\" [vtxptr is 0]"},
        {vtx, 3, nullptr, three, 14, "\"(vtxIdx)\" [vtxidx is 0]"},
        {vtx, 3, idx, nullptr, 14, "\"(nVtxPerFace)\" [nvtxperface is 0]"},
        {vtx, 3, idx, five, 4, "[we only support 3 or 4 vtx per face]"},
        {vtx, 3, bad, three, 4, "[out of range]"},
        {vtx, -1, idx, three, 4, "[negative count]"},
    };
    for (const Case& c : cases)
    {
        // The optional arrays are null with a count and stride of 0, which the valid rows of other
        // tests show is accepted for materials. Each refusal is therefore tied to the one argument
        // that its row spoils.
        EXPECT_EQ(CreateMesh(api.get(), "m", c.m_vtx, c.m_nVtx, 12, nullptr, 0, 0, nullptr, 0, 0, c.m_idx, 4, nullptr, 0,
                             nullptr, 0, nullptr, 0, c.m_sizes, 1, nullptr, 2),
                  nullptr);
        EXPECT_EQ(getLastError(api.get()), c.m_code) << c.m_text;
        EXPECT_NE(std::string(getLastErrorMessage(api.get())).find(c.m_text), std::string::npos)
            << getLastErrorMessage(api.get());
    }
    // A position beyond float range.
    const float far[] = {0, 0, 0, 1, std::numeric_limits<float>::infinity(), 0, 0, 1, 0};
    EXPECT_EQ(CreateMesh(api.get(), "m", far, 3, 12, nullptr, 0, 0, nullptr, 0, 0, idx, 4, nullptr, 0, nullptr, 0,
                         nullptr, 0, three, 1, nullptr, 2),
              nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_NE(std::string(getLastErrorMessage(api.get())).find("[vertex beyond float range]"), std::string::npos)
        << getLastErrorMessage(api.get());
    // Normal indices without normals are out of range.
    const s32 nIdx[] = {0, 0, 0};
    EXPECT_EQ(CreateMesh(api.get(), "m", vtx, 3, 12, nullptr, 0, 0, nullptr, 0, 0, idx, 4, nIdx, 4, nullptr, 0, nullptr,
                         0, three, 1, nullptr, 2),
              nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
}

TEST_F(ShapeApiTest, QuadAndTriangle)
{
    ShapeBase* q = quad("quad");
    ASSERT_NE(q, nullptr);
    PolygonMesh* mesh = static_cast<PolygonMesh*>(q);
    EXPECT_EQ(mesh->getNumFaces(), 1);
    EXPECT_EQ(mesh->getFace(0)->m_type, FACE_QUAD);
    // The edges from the first corner give (1, 0, 0) × (1, 1, 0) = (0, 0, 1).
    EXPECT_EQ(float(mesh->getNormalPtr()[0].z), 1.0f);
    EXPECT_EQ(mesh->getFace(0)->m_t1[2], -1);  // no second coordinate set
    EXPECT_EQ(mesh->getFace(0)->m_t[2], 0);
    releaseObject(q);

    // The edges from p0 are (0, 0, 2) and (0, 3, 0). Their cross product (-6, 0, 0) is scaled to
    // (-1, 0, 0), so the order of the corners decides which way the triangle faces.
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 0, 2}, p2[3] = {0, 3, 0};
    ShapeBase* t = CreateTriangle(api.get(), "tri", p0, p1, p2);
    mesh = static_cast<PolygonMesh*>(t);
    EXPECT_EQ(mesh->getFace(0)->m_type, FACE_TRIANGLE);
    EXPECT_EQ(mesh->getFace(0)->m_v[3], 2);
    EXPECT_EQ(float(mesh->getNormalPtr()[0].x), -1.0f);
    releaseObject(t);

    // Collinear corners: the normal stays zero.
    const float c2[3] = {2, 0, 0}, c1[3] = {1, 0, 0};
    ShapeBase* flat = CreateTriangle(api.get(), "flat", p0, c1, c2);
    EXPECT_EQ(float(static_cast<PolygonMesh*>(flat)->getNormalPtr()[0].x), 0.0f);
    EXPECT_EQ(float(static_cast<PolygonMesh*>(flat)->getNormalPtr()[0].y), 0.0f);
    releaseObject(flat);
    EXPECT_EQ(CreateTriangle(api.get(), "x", p0, nullptr, p2), nullptr);
    EXPECT_EQ(getLastError(api.get()), 14);
}

TEST_F(ShapeApiTest, CurvesAreCheckedAgainstTheirCounts)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0};
    // Two segments of four point indices. Point 3 ends the first and begins the second, so seven
    // points are enough for one curve of two segments.
    const s32 segments[] = {0, 1, 2, 3, 3, 4, 5, 6};
    const s32 perCurve[] = {2};
    const float radius[] = {0.1f};
    ShapeBase* curve = CreateCurve(api.get(), "c", points, 7, 12, segments, 2, 1, perCurve, radius, nullptr);
    ASSERT_NE(curve, nullptr) << getLastErrorMessage(api.get());
    // The faces of a curve shape are its segments, so the count is 2 although there is one curve.
    EXPECT_EQ(curve->getNumFaces(), 2);
    EXPECT_STREQ(curve->getName(), "c");
    releaseObject(curve);

    // Seven points have the indices 0 to 6, so 7 is the first one outside.
    const s32 outside[] = {0, 1, 2, 7};
    EXPECT_EQ(CreateCurve(api.get(), "c", points, 7, 12, outside, 1, 1, std::vector<s32>{1}.data(), radius, nullptr),
              nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
    // The counts per curve must agree with the number of segments: a curve that claims 3 when 2
    // are given would reach past the index list.
    const s32 tooMany[] = {3};
    EXPECT_EQ(CreateCurve(api.get(), "c", points, 7, 12, segments, 2, 1, tooMany, radius, nullptr), nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(CreateCurve(api.get(), "c", points, 7, 12, segments, 2, 1, nullptr, radius, nullptr), nullptr);
    EXPECT_EQ(getLastError(api.get()), 14);
    EXPECT_EQ(CreateCurve(api.get(), "c", points, 7, 12, segments, 2, 1, perCurve, nullptr, nullptr), nullptr);
    EXPECT_EQ(getLastError(api.get()), 14);
}

TEST_F(ShapeApiTest, CurvesAreStoredAboutTheMiddleOfTheirPoints)
{
    // One segment 1e3 away, and a point no segment uses (which does not count).
    const float points[] = {1000, 500, -750, 1000.1f, 500.2f, -750, 1000.2f, 500.4f, -749.9f, 1000.3f, 500.6f, -750,
                            -9000, 0, 0};
    const s32 segment[] = {0, 1, 2, 3};
    const s32 perCurve[] = {1};
    const float radius[] = {0.012f};
    ShapeBase* shape = CreateCurve(api.get(), "far", points, 5, 12, segment, 1, 1, perCurve, radius, nullptr);
    ASSERT_NE(shape, nullptr) << getLastErrorMessage(api.get());
    const CurveShape* curve = static_cast<const CurveShape*>(shape);
    // The middle lies halfway between the extremes of the used points: x from 1000 to 1000.3 gives
    // 1000.15, y from 500 to 500.6 gives 500.3. Counting the stray point would move x to about
    // -4000.
    EXPECT_NEAR(curve->getOrigin().x, 1000.15f, 1e-4f);
    EXPECT_NEAR(curve->getOrigin().y, 500.3f, 1e-4f);
    EXPECT_NEAR(curve->getOrigin().z, -749.95f, 1e-4f);
    // The box holds the given points to the float's precision, not the half's (0.5 here).
    const float r = halfToFloat(floatToHalf(0.012f));
    EXPECT_NEAR(curve->getAabb().m_min.x, 1000.f - r, 1e-4f);
    EXPECT_NEAR(curve->getAabb().m_max.x, 1000.3f + r, 1e-4f);
    EXPECT_NEAR(curve->getAabb().m_max.y, 500.6f + r, 1e-4f);
    EXPECT_NEAR(curve->getAabb().m_max.z, -749.9f + r, 1e-4f);
    releaseObject(shape);
}

TEST_F(ShapeApiTest, BentBladesAtTheEdgeOfAWideCurveShapeStayBent)
{
    // Two blades at opposite corners of a field 1000 wide, one bent by 0.004: each keeps its points
    // to a small part of its radius (about the shape's middle alone, halves are 0.25 apart there).
    const float points[] = {-500.f,   0.f,   -500.f, -500.f,   0.07f, -500.f, -500.f,  0.14f, -500.f,
                            -500.f,   0.2f,  -500.f, 500.01f,  0.f,   500.f,  500.014f, 0.07f, 500.f,
                            500.014f, 0.14f, 500.f,  500.01f,  0.2f,  500.f};
    const s32 segments[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const s32 perCurve[] = {1, 1};
    const float radius[] = {0.0025f, 0.0025f};
    ShapeBase* shape = CreateCurve(api.get(), "field", points, 8, 12, segments, 2, 2, perCurve, radius, nullptr);
    ASSERT_NE(shape, nullptr) << getLastErrorMessage(api.get());
    const CurveShape* curve = static_cast<const CurveShape*>(shape);
    // The stored points are relative to a group offset, so the groups must be present before the
    // loop indexes them with m_group.
    ASSERT_TRUE(curve->segmentGroupsHeld());
    for (int i = 0; i < 2; ++i)
    {
        const CurveShape::Curve& c = curve->getCurves()[i];
        const float4 g = curve->getGroups()[c.m_group];
        for (int k = 0; k < 4; ++k)
        {
            // There are 12 floats per blade and 3 per point: blade 1, point 2 starts at 12 + 6 =
            // 18, which is (500.014, 0.14, 500).
            const float* given = points + 12 * i + 3 * k;
            // A position is the shape's origin plus the group's offset plus a half. Group and half
            // are added first, as the parentheses show; float addition rounds at each step, so
            // another order can give a slightly different result.
            const float stored[3] = {curve->getOrigin().x + (g.x + halfToFloat(c.m_controlPoints[k].x)),
                                     curve->getOrigin().y + (g.y + halfToFloat(c.m_controlPoints[k].y)),
                                     curve->getOrigin().z + (g.z + halfToFloat(c.m_controlPoints[k].z))};
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(stored[a], given[a], 1e-4f) << "blade " << i << " point " << k << " axis " << a;
        }
    }
    const CurveShape::Curve& bent = curve->getCurves()[1];
    // Both points belong to one curve, so its group offset cancels and the halves alone must show
    // the bend, 500.014 - 500.01 = 0.004.
    EXPECT_NEAR(halfToFloat(bent.m_controlPoints[1].x) - halfToFloat(bent.m_controlPoints[0].x), 0.004f, 1e-4f);
    releaseObject(shape);
}

TEST_F(ShapeApiTest, InstancesAndCopies)
{
    ShapeBase* base = quad("base");
    ShapeBase* instance = CreateInstance(api.get(), "inst", base);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getBaseShape(), base);
    EXPECT_STREQ(instance->getName(), "inst");
    Camera* camera = CreateCamera(api.get(), "c");
    // A camera is a node but not a shape: the result is null while the last error stays 0, so a
    // caller has to test the pointer. CloneShape answers in the same way.
    EXPECT_EQ(CreateInstance(api.get(), "i", camera), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(CreateInstance(api.get(), "i", nullptr), nullptr);
    EXPECT_EQ(CloneShape(api.get(), "copy", camera), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);

    ShapeBase* copy = CloneShape(api.get(), "copy", base);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getName(), "copy");
    EXPECT_EQ(copy->getNumFaces(), 1);
    releaseObject(copy);
    // The instance refers to base, so it is released before base.
    releaseObject(instance);
    releaseObject(camera);
    releaseObject(base);
}
