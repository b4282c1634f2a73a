// Shape numbering, lookup by name, membership, listings, sampled lights and the scene box.
#include "SceneTestObjects.h"

#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Orvell;
using namespace SceneTest;

namespace
{
// Calls sortShapes with a fresh array and copies the result into a vector that the assertions can
// compare. The call also changes the shapes: it renumbers them by their place in the order and
// hands base shape indices to instances. Some tests call it for that effect alone and drop the
// result.
std::vector<TestShape*> sorted(Scene& scene)
{
    Array<TestShape*> out;
    scene.sortShapes(out);
    return std::vector<TestShape*>(out.begin(), out.begin() + out.getSize());
}

// Reads the numbers the shapes hold now, so it shows the state after the latest sort, not the one
// at the time the list was made.
std::vector<u32> indicesOf(const std::vector<TestShape*>& shapes)
{
    std::vector<u32> r;
    for (TestShape* s : shapes)
        r.push_back(s->getShapeIdx());
    return r;
}

void unitCube(TestShape& s)
{
    s.m_box = Aabb(float4(-0.5f, -0.5f, -0.5f, 0.f), float4(0.5f, 0.5f, 0.5f, 0.f));
}
}  // namespace

TEST(SceneSortShapes, CreationOrderHoldsAndNewShapesComeLast)
{
    // Declared before the scene, so the scene is destroyed first, while the shapes still attached
    // to it exist.
    TestShape a("a"), b("b"), c("c");
    TestShape* d = nullptr;  // created after the first numbering
    Scene scene;
    // Attached in an order other than that of creation, so attachment order cannot produce the
    // expected a, b, c.
    scene.attach(&c);
    scene.attach(&a);
    scene.attach(&b);
    std::vector<TestShape*> order = sorted(scene);
    EXPECT_EQ(order, (std::vector<TestShape*>{&a, &b, &c}));
    EXPECT_EQ(indicesOf(order), (std::vector<u32>{0, 1, 2}));

    d = new TestShape("d");
    scene.attach(d);
    order = sorted(scene);
    EXPECT_EQ(order, (std::vector<TestShape*>{&a, &b, &c, d}));
    EXPECT_EQ(d->getShapeIdx(), 3u);

    // Removing b leaves a gap at 1. The next sort closes it: c goes from 2 to 1 and d from 3 to 2.
    scene.detach(&b);
    order = sorted(scene);
    EXPECT_EQ(order, (std::vector<TestShape*>{&a, &c, d}));
    EXPECT_EQ(indicesOf(order), (std::vector<u32>{0, 1, 2}));
    // A second call without changes gives the same order and numbers.
    EXPECT_EQ(sorted(scene), order);
    EXPECT_EQ(indicesOf(order), (std::vector<u32>{0, 1, 2}));
    // d is on the heap and released by hand, so it leaves the scene first.
    scene.detach(d);
    d->release();
}

// Indices 2, 7, 7 and 0xFFFFFFFF sort as s[3], s[1], s[2], s[0]. The two sevens are settled by
// address, which rises along the array, even though s[2] is attached before s[1]. The value
// 0xFFFFFFFF marks a shape without a number; s[0] comes last and then receives 3.
TEST(SceneSortShapes, EqualIndicesByAddressAndUnnumberedLast)
{
    TestShape s[4];
    s[0].setShapeIdx(0xFFFFFFFFu);
    s[1].setShapeIdx(7);
    s[2].setShapeIdx(7);
    s[3].setShapeIdx(2);
    Scene scene;
    for (int i : {2, 0, 3, 1})
        scene.attach(&s[i]);
    EXPECT_EQ(sorted(scene), (std::vector<TestShape*>{&s[3], &s[1], &s[2], &s[0]}));
    EXPECT_EQ(s[0].getShapeIdx(), 3u);
}

TEST(SceneSortShapes, InstancesLearnTheirBaseShapesIndex)
{
    TestShape mesh("m"), instance("i"), outsider("o"), orphan("x");
    instance.m_base = &mesh;
    // The base shape of orphan is never attached, so sorting leaves its index at 1234, and that
    // value is still passed on.
    orphan.m_base = &outsider;
    outsider.setShapeIdx(1234);
    Scene scene;
    scene.attach(&instance);
    scene.attach(&mesh);
    scene.attach(&orphan);
    sorted(scene);
    EXPECT_EQ(instance.m_baseShapeIdx, static_cast<s32>(mesh.getShapeIdx()));
    EXPECT_EQ(orphan.m_baseShapeIdx, 1234);

    // A base shape without index passes nothing on.
    outsider.setShapeIdx(0xFFFFFFFFu);
    // A value no numbering would give, so finding it again proves that the field was not written.
    orphan.m_baseShapeIdx = -5;
    sorted(scene);
    EXPECT_EQ(orphan.m_baseShapeIdx, -5);
}

TEST(SceneSortShapes, EmptySceneEmptiesTheOutput)
{
    Scene scene;
    TestShape stale;
    Array<TestShape*> out;
    // The output is replaced, not extended: the old entry must go even when there is nothing to
    // put in. getAllNodes, in contrast, appends.
    out.pushBack(&stale);
    scene.sortShapes(out);
    EXPECT_EQ(out.getSize(), 0u);
}

// "same" names both a shape and a light, and the shape wins although the light is attached first.
// The other names that are found belong to one object each and show that every kind is reached.
// Matching is case-sensitive ("Tex" finds nothing), and a null name gives null.
TEST(SceneFindByName, SearchOrderIsShapesLightsCameraMaterialsTextures)
{
    TestShape shape("same");
    TestLight light("same"), light2("lamp");
    Camera camera;
    camera.setName("cam");
    TestGraphMaterialSystem materials;
    TestShaderNode shader("shader");
    TestMaterialNode desc(NODE_MATERIAL_DESC, "lamp2");
    // Placed in the material system's own list and never attached to the scene, so finding "lamp2"
    // takes a walk through that system.
    materials.m_materials.push_back(&desc);
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture("tex");
    {
        Scene scene;
        // A lookup must also work before any material or texture system is set.
        EXPECT_EQ(scene.findByName("same"), nullptr);
        scene.setMaterialSystem(&materials, TestMaterialBinding::ops());
        scene.setTextureSystem(textures, TestTextureBinding::ops());
        scene.attach(&light);
        scene.attach(&light2);
        scene.attach(&shape);
        scene.attach(&camera);
        scene.attach(&shader);
        scene.attach(&texture);

        struct Case
        {
            const char* name;
            Node* expected;
        } cases[] = {{"same", &shape}, {"lamp", &light2}, {"cam", &camera}, {"shader", &shader},
                     {"lamp2", &desc}, {"tex", &texture}, {"Tex", nullptr}, {"nothing", nullptr},
                     {nullptr, nullptr}};
        for (const Case& c : cases)
            EXPECT_EQ(scene.findByName(c.name), c.expected) << (c.name ? c.name : "(null)");
        // Every iterator made for a lookup is gone again, also where the search stopped early at a
        // match.
        EXPECT_EQ(TestIterator::s_live, 0);
    }
    // The scene's block has ended by now, so the test gives up its own reference only after the
    // scene is destroyed.
    textures->release();
}

// Membership is asked of the place where each kind is kept. The loose shape, shader and texture
// are of the same kinds as attached ones, so the answer depends on the object and not merely on
// its type.
TEST(SceneContains, DecidedByTheKindOfObject)
{
    TestShape shape, loose;
    TestLight light;
    TestGraphMaterialSystem materials;
    TestShaderNode shader, otherShader;
    Camera camera;
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture, otherTexture;
    {
        Scene scene;
        scene.attach(&shader);
        // Attaching a shader does not make it a member while no material system is there to hold
        // it. It is attached again below, once one is set.
        EXPECT_FALSE(scene.contains(&shader));  // no material system
        scene.setMaterialSystem(&materials, TestMaterialBinding::ops());
        scene.setTextureSystem(textures, TestTextureBinding::ops());
        scene.attach(&shape);
        scene.attach(&light);
        scene.attach(&shader);
        scene.attach(&texture);
        scene.attach(&camera);
        EXPECT_TRUE(scene.contains(&shape));
        EXPECT_TRUE(scene.contains(&light));
        EXPECT_TRUE(scene.contains(&shader));
        EXPECT_TRUE(scene.contains(&texture));
        EXPECT_FALSE(scene.contains(&loose));
        EXPECT_FALSE(scene.contains(&otherShader));
        EXPECT_FALSE(scene.contains(&otherTexture));
        EXPECT_FALSE(scene.contains(&camera));  // cameras are not among the kinds asked for
        EXPECT_FALSE(scene.contains(nullptr));
    }
    textures->release();
}

// Shapes come before lights although l1 is attached before the shape; lights keep their order of
// attachment. The first call runs without a camera or either system, and those absent parts add no
// null entries.
TEST(SceneGetAllNodes, AppendsInKindOrderWithoutNullEntries)
{
    TestShape shape;
    TestLight l1, l2;
    TestGraphMaterialSystem materials;
    TestShaderNode shader;
    TestMaterialNode desc(NODE_MATERIAL_DESC, "d");
    materials.m_materials.push_back(&desc);
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture;
    Camera camera;
    TestShape before;
    {
        Scene scene;
        Array<Node*> out;
        // Stays at the front of the result, which shows that existing entries are kept.
        out.pushBack(&before);
        scene.attach(&l1);
        scene.attach(&shape);
        scene.attach(&l2);
        scene.getAllNodes(out);
        EXPECT_EQ(std::vector<Node*>(out.begin(), out.begin() + out.getSize()),
                  (std::vector<Node*>{&before, &shape, &l1, &l2}));

        scene.setMaterialSystem(&materials, TestMaterialBinding::ops());
        scene.setTextureSystem(textures, TestTextureBinding::ops());
        scene.attach(&shader);
        scene.attach(&texture);
        scene.setCamera(&camera);
        // Needed because the next call would otherwise append to the first listing.
        out.clear();
        scene.getAllNodes(out);
        EXPECT_EQ(std::vector<Node*>(out.begin(), out.begin() + out.getSize()),
                  (std::vector<Node*>{&shape, &l1, &l2, &camera, &shader, &desc, &texture}));
    }
    textures->release();
}

// The environment lights are given through setEnvironmentLight alone, without attach. The one set
// with -1 is listed after the attached point light; the one set for LOBE_REFRACT is not listed.
TEST(SceneSampledLights, PlainLightsAndTheMainEnvironmentLight)
{
    TestLight point("p"), ibl("e", true), sky("s", true);
    Scene scene;
    scene.attach(&point);
    scene.setEnvironmentLight(&sky, Scene::LOBE_REFRACT);
    scene.setEnvironmentLight(&ibl, -1);
    Array<TestLight*> out;
    scene.getSampledLights(out);
    EXPECT_EQ(std::vector<TestLight*>(out.begin(), out.begin() + out.getSize()),
              (std::vector<TestLight*>{&point, &ibl}));
}

TEST(SceneAabb, UnionOfRenderMeshWorldBoxes)
{
    TestShape cube, far, farMesh;
    Scene scene;
    Aabb empty = scene.getAabb<TestShape, TestMaterialSystem, TestTextureSystem>();
    // With no shapes the box is inverted, its minimum above its maximum, so callers can tell it
    // from a box around a single point.
    EXPECT_GT(empty.m_min.x, empty.m_max.x);

    unitCube(cube);
    // The box is taken in world space: half a unit scaled by 2 gives the limits -1 and 1.
    cube.setScale(float4(2.f, 2.f, 2.f, 1.f));
    scene.attach(&cube);
    Aabb box = scene.getAabb<TestShape, TestMaterialSystem, TestTextureSystem>();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(box.m_min.s[i], -1.f);
        EXPECT_FLOAT_EQ(box.m_max.s[i], 1.f);
    }
    // The shape has been handed this scene in its build arguments by the time the box is returned.
    EXPECT_EQ(cube.m_buildArgs.scene, &scene);

    // The render mesh, not the shape, gives the box.
    unitCube(farMesh);
    farMesh.setTranslation(float4(10.f, 0.f, 0.f, 0.f));
    // farMesh is not attached itself and counts only through far. Its own translation applies: 10
    // + 0.5 gives the new maximum, while the cube still sets the minimum of -1.
    far.m_renderMesh = &farMesh;
    scene.attach(&far);
    box = scene.getAabb<TestShape, TestMaterialSystem, TestTextureSystem>();
    EXPECT_FLOAT_EQ(box.m_max.x, 10.5f);
    EXPECT_FLOAT_EQ(box.m_min.x, -1.f);
}

// The moved cube alone spans 4.5 to 5.5 on each axis. The shape without geometry still contributes
// the point 0, which pulls the minimum down to 0 and leaves the maximum at 5.5.
TEST(SceneAabb, ShapeWithoutGeometryAddsTheOrigin)
{
    TestShape moved, hollow;
    unitCube(moved);
    moved.setTranslation(float4(5.f, 5.f, 5.f, 0.f));
    Scene scene;
    scene.attach(&moved);
    scene.attach(&hollow);
    Aabb box = scene.getAabb<TestShape, TestMaterialSystem, TestTextureSystem>();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(box.m_min.s[i], 0.f);
        EXPECT_FLOAT_EQ(box.m_max.s[i], 5.5f);
    }
}
