// Attaching and detaching scene members: references, observer registration, the change flags
// that reach the scene, environment slots, systems and the destructor.
#include "SceneTestObjects.h"

#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <string>

using namespace Orvell;
using namespace SceneTest;

namespace
{
// The scene's reference and registration on one object, as seen from the object.
struct Held
{
    s32 refs;
    u64 observers;
};
// The count leaves out the creator's own hold: an object nobody else holds reads {0, 0}, and a
// release() at zero destroys it. That is why objects on the stack survive the scene's release.
Held heldState(const Observable& o)
{
    return {o.getRefCount(), o.getNumObservers()};
}
// Comparing both numbers at once makes one expectation catch a lost reference as well as a
// registration left behind.
bool operator==(const Held& a, const Held& b)
{
    return a.refs == b.refs && a.observers == b.observers;
}
// googletest uses this to print both counts when an expectation on Held fails.
std::ostream& operator<<(std::ostream& os, const Held& h)
{
    return os << "{refs " << h.refs << ", observers " << h.observers << "}";
}
}  // namespace

TEST(Scene, NewSceneIsEmpty)
{
    Scene scene("main");
    EXPECT_EQ(scene.getNodeType(), NODE_SCENE);
    EXPECT_STREQ(scene.getName(), "main");
    EXPECT_TRUE(scene.getShapes().empty());
    EXPECT_EQ(scene.getLights().getSize(), 0u);
    EXPECT_EQ(scene.getVolumes().getSize(), 0u);
    EXPECT_EQ(scene.getCamera(), nullptr);
    EXPECT_EQ(scene.getMaterialSystem<TestMaterialSystem>(), nullptr);
    EXPECT_EQ(scene.getTextureSystem<TestTextureSystem>(), nullptr);
    EXPECT_EQ(scene.getDataBufferManager(), nullptr);
    EXPECT_EQ(scene.getBackground(), nullptr);
    EXPECT_EQ(scene.getBackgroundPlane(), nullptr);
    EXPECT_EQ(scene.getDirtyFlags(), 0u);
    EXPECT_EQ(scene.isAbortRequested(), 0u);
    // A null name is accepted and reads back as an empty string, not as a null pointer.
    EXPECT_STREQ(Scene(nullptr).getName(), "");
}

TEST(Scene, UpdateGathersFlagsUntilCleared)
{
    Scene scene;
    scene.update(4);
    scene.update(32);
    // The flags are combined bit by bit: 4 | 32 = 36, so the second update does not replace the
    // first.
    EXPECT_EQ(scene.getDirtyFlags(), 36u);
    // getDirtyFlags() returns a reference, and assigning through it is how the caller clears the
    // flags. Reading them does not.
    scene.getDirtyFlags() = 0;
    scene.update(0x200);
    EXPECT_EQ(scene.getDirtyFlags(), 0x200u);
}

TEST(Scene, ShapeAttachedTwiceHoldsOneReferenceAndOneDetachGivesItBack)
{
    // Members are declared before the scene in most tests, so the scene is destroyed first and can
    // still release and unregister from live objects.
    TestShape shape;
    Scene scene;
    scene.attach(&shape);
    scene.attach(&shape);
    EXPECT_EQ(scene.getShapes().size(), 1u);
    EXPECT_EQ(heldState(shape), (Held{1, 1}));

    // -1 sets every bit, yet only CHANGE_SHAPE arrives, the flag TestShape gave to its base
    // constructor. The object's own flag limits what its observers receive.
    shape.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_SHAPE));

    scene.detach(&shape);
    EXPECT_TRUE(scene.getShapes().empty());
    EXPECT_EQ(heldState(shape), (Held{0, 0}));
    // Cleared so that a flag found after the next notify could only come from that call.
    scene.getDirtyFlags() = 0;
    shape.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), 0u);
    // A second detach finds nothing.
    scene.detach(&shape);
    EXPECT_EQ(shape.getRefCount(), 0);
}

TEST(Scene, ShapesIterateInAddressOrder)
{
    // Elements of one array have rising addresses, which gives the test a known order. They are
    // attached as 2, 0, 1 and must come back as 0, 1, 2.
    TestShape shapes[3];
    Scene scene;
    scene.attach(&shapes[2]);
    scene.attach(&shapes[0]);
    scene.attach(&shapes[1]);
    std::vector<TransformNode*> order(scene.getShapes().begin(), scene.getShapes().end());
    EXPECT_EQ(order, (std::vector<TransformNode*>{&shapes[0], &shapes[1], &shapes[2]}));
}

TEST(Scene, LightsKeepAttachOrderAndRemovalMovesTheLast)
{
    TestLight a("a"), b("b"), c("c");
    Scene scene;
    scene.attach(&a);
    scene.attach(&b);
    scene.attach(&c);
    // The repeated attach of a light is ignored: the list stays at three entries and a keeps one
    // reference.
    scene.attach(&a);
    EXPECT_EQ(heldState(a), (Held{1, 1}));
    ASSERT_EQ(scene.getLights().getSize(), 3u);
    // Removal fills the gap with the last entry instead of shifting the rest: [a, b, c] becomes
    // [c, b]. An index into the light list is therefore not stable across a detach.
    scene.detach(&a);
    ASSERT_EQ(scene.getLights().getSize(), 2u);
    EXPECT_EQ(scene.getLights()[0], &c);
    EXPECT_EQ(scene.getLights()[1], &b);
    EXPECT_EQ(heldState(a), (Held{0, 0}));
    // c has changed position in the list but must still be observed.
    c.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_LIGHT));
}

TEST(Scene, GridsAndVolumesHoldOneReferencePerEntry)
{
    TestGrid grid(NODE_GRID_CALLBACK), volume(NODE_HETERO_VOLUME);
    Scene scene;
    scene.attach(&grid);
    // Unlike shapes and lights, a grid may be entered more than once. Two attaches make two
    // entries and two references, so two detaches are needed to let it go.
    scene.attach(&grid);
    scene.attach(&volume);
    EXPECT_EQ(scene.getVolumes().getSize(), 3u);
    EXPECT_EQ(grid.getRefCount(), 2);
    grid.notify(-1);
    volume.notify(-1);
    // Each object brings its own flag, chosen by TestGrid from the node type, and the scene
    // gathers both.
    EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_GRID_CALLBACK | CHANGE_HETERO_VOLUME));

    scene.detach(&grid);
    EXPECT_EQ(grid.getRefCount(), 1);
    EXPECT_EQ(scene.getVolumes().getSize(), 2u);
    scene.detach(&grid);
    EXPECT_EQ(heldState(grid), (Held{0, 0}));
    // With no entry left for the grid this call must change nothing, above all not remove the
    // volume.
    scene.detach(&grid);
    EXPECT_EQ(scene.getVolumes().getSize(), 1u);
    EXPECT_EQ(scene.getVolumes()[0], &volume);
}

TEST(Scene, CameraReplacementMovesReferenceAndObservation)
{
    Camera c1, c2;
    Scene scene;
    scene.setCamera(&c1);
    EXPECT_EQ(heldState(c1), (Held{1, 1}));
    scene.setCamera(&c2);
    EXPECT_EQ(heldState(c1), (Held{0, 0}));
    EXPECT_EQ(heldState(c2), (Held{1, 1}));
    // Setting the current camera again must neither add a second reference nor drop the only one.
    scene.setCamera(&c2);
    EXPECT_EQ(heldState(c2), (Held{1, 1}));
    EXPECT_EQ(scene.getCamera(), &c2);

    // The flags are still zero here, so replacing a camera raises none by itself, and the replaced
    // camera no longer reaches the scene.
    c1.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), 0u);
    c2.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_CAMERA));

    // Detaching a camera that is not the current one leaves the current one in place.
    scene.detach(&c1);
    EXPECT_EQ(scene.getCamera(), &c2);
    scene.detach(&c2);
    EXPECT_EQ(scene.getCamera(), nullptr);
    EXPECT_EQ(heldState(c2), (Held{0, 0}));
}

TEST(Scene, EnvironmentSlotsChooseByLobeTypeWithoutFallback)
{
    TestLight main("main", true), refl("refl", true);
    Scene scene;
    // Filling a slot also attaches the light, so it appears in the light list without a separate
    // attach().
    scene.setEnvironmentLight(&refl, Scene::LOBE_REFLECT);
    EXPECT_EQ(scene.getEnvironmentLight(Scene::LOBE_REFLECT), &refl);
    // Type -1 reads the main slot, which stays empty although the reflect slot is filled.
    EXPECT_EQ(scene.getEnvironmentLight(-1), nullptr);
    ASSERT_EQ(scene.getLights().getSize(), 1u);
    EXPECT_EQ(scene.getLights()[0], &refl);

    scene.setEnvironmentLight(&main, -1);
    // An empty lobe slot reads as null even while the main slot holds a light. A caller that wants
    // the main light instead must ask for it.
    EXPECT_EQ(scene.getEnvironmentLight(Scene::LOBE_REFRACT), nullptr);
    EXPECT_EQ(scene.getEnvironmentLight(Scene::LOBE_TRANSPARENT), nullptr);
    // A type without a slot of its own, such as 7, reads the main slot.
    EXPECT_EQ(scene.getEnvironmentLight(7), &main);

    // Clearing a slot leaves the light attached.
    scene.setEnvironmentLight(nullptr, -1);
    EXPECT_EQ(scene.getEnvironmentLight(-1), nullptr);
    EXPECT_EQ(scene.getLights().getSize(), 2u);
    EXPECT_EQ(main.getRefCount(), 1);

    // Detaching a light clears every slot and the background that hold it.
    scene.setEnvironmentLight(&refl, Scene::LOBE_REFRACT);
    scene.setEnvironmentLight(&refl, Scene::LOBE_TRANSPARENT);
    scene.setBackground(&refl);
    // refl now sits in the reflect, refract and transparent slots and in the background, yet has
    // one reference. That one belongs to the light list; the slots add none.
    EXPECT_EQ(refl.getRefCount(), 1);
    scene.detach(&refl);
    for (s32 type : {-1, 3, 4, 9})
        EXPECT_EQ(scene.getEnvironmentLight(type), nullptr) << type;
    EXPECT_EQ(scene.getBackground(), nullptr);
    EXPECT_EQ(heldState(refl), (Held{0, 0}));
}

TEST(Scene, SlotSettersRefuseObjectsThatAreNotLights)
{
    TestShape shape;
    Scene scene;
    // The setters look at what the object is before storing it. A refused object is not attached
    // either, so both the shape set and the light list stay empty.
    scene.setEnvironmentLight(&shape, -1);
    scene.setBackground(&shape);
    EXPECT_EQ(scene.getEnvironmentLight(-1), nullptr);
    EXPECT_EQ(scene.getBackground(), nullptr);
    EXPECT_TRUE(scene.getShapes().empty());
    EXPECT_EQ(scene.getLights().getSize(), 0u);
    TestShape notATexture;
    scene.setBackgroundPlane(&notATexture);
    EXPECT_EQ(scene.getBackgroundPlane(), nullptr);
    EXPECT_EQ(notATexture.getRefCount(), 0);
}

TEST(Scene, BackgroundPlaneIsReferencedNotAttached)
{
    TestTexture t1("t1"), t2("t2");
    Scene scene;
    scene.setBackgroundPlane(&t1);
    // The plane takes a reference but no registration, so a change in the texture does not reach
    // the scene this way.
    EXPECT_EQ(heldState(t1), (Held{1, 0}));
    // Setting the same plane again keeps the count at one; replacing it with t2 below gives t1's
    // reference back.
    scene.setBackgroundPlane(&t1);
    EXPECT_EQ(t1.getRefCount(), 1);
    scene.setBackgroundPlane(&t2);
    EXPECT_EQ(t1.getRefCount(), 0);
    EXPECT_EQ(t2.getRefCount(), 1);
    scene.setBackgroundPlane(nullptr);
    EXPECT_EQ(t2.getRefCount(), 0);
    EXPECT_EQ(scene.getBackgroundPlane(), nullptr);
}

TEST(Scene, DetachOfTheBackgroundPlaneClearsItThenDetachesByType)
{
    // Created with a count of zero; the scene adds one and gives it back at the end of the block,
    // and the release() after the block deletes the system. The texture outlives it, because the
    // system's destructor releases its textures.
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture("plane");
    {
        Scene scene;
        scene.setTextureSystem(textures, TestTextureBinding::ops());
        scene.attach(&texture);
        scene.setBackgroundPlane(&texture);
        // One reference is the texture system's and one is the background plane's. The single
        // registration comes from the attach.
        EXPECT_EQ(heldState(texture), (Held{2, 1}));
        // One detach undoes both roles: it empties the plane and then takes the texture out of the
        // system, bringing {2, 1} down to {0, 0}.
        scene.detach(&texture);
        EXPECT_EQ(scene.getBackgroundPlane(), nullptr);
        EXPECT_EQ(textures->getTextureIndex(&texture), -1);
        EXPECT_EQ(heldState(texture), (Held{0, 0}));

        // A light used as background plane is cleared and then detached as a light.
        TestLight light("l");
        scene.attach(&light);
        // The texture is not attached this time, so the plane is its only role and detach() has
        // just that to clear.
        scene.setBackgroundPlane(&texture);
        scene.detach(&texture);
        EXPECT_EQ(scene.getBackgroundPlane(), nullptr);
        // The light is declared after the scene and would be destroyed before it. It has to be
        // detached here, or the scene's destructor would reach a dead object.
        scene.detach(&light);
    }
    textures->release();
}

TEST(Scene, TexturesGoToTheTextureSystemAndAreObserved)
{
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture("tex");
    {
        Scene scene;
        // Without a texture system the scene still observes the texture.
        scene.attach(&texture);
        // The reference comes from the texture system and the registration from the scene, so
        // without a system only the registration is seen.
        EXPECT_EQ(heldState(texture), (Held{0, 1}));
        scene.detach(&texture);
        EXPECT_EQ(heldState(texture), (Held{0, 0}));

        scene.setTextureSystem(textures, TestTextureBinding::ops());
        EXPECT_EQ(textures->getRefCount(), 1);
        scene.attach(&texture);
        // The system keeps the texture once and the scene registers once, so the repeat changes
        // neither count.
        scene.attach(&texture);
        EXPECT_EQ(textures->m_textures.size(), 1u);
        EXPECT_EQ(heldState(texture), (Held{1, 1}));
        texture.notify(-1);
        EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_TEXTURE));
        EXPECT_TRUE(scene.contains(&texture));
        EXPECT_EQ(scene.findByName("tex"), &texture);
    }
    // The destructor unregisters from the system's textures and lets the system go.
    EXPECT_EQ(heldState(texture), (Held{1, 0}));
    EXPECT_EQ(textures->getRefCount(), 0);
    // The systems hand out iterators on the heap. Zero shows that each one made during the lookups
    // and the destructor was deleted.
    EXPECT_EQ(TestIterator::s_live, 0);
    textures->release();
}

TEST(Scene, ShaderNodesJoinOnlyAGraphMaterialSystem)
{
    TestShaderNode shader("s");
    TestMaterialNode desc(NODE_MATERIAL_DESC, "d");
    TestGraphMaterialSystem graph;
    TestMaterialSystem plain;
    Scene scene;

    scene.attach(&shader);  // no system: nothing
    scene.setMaterialSystem(&plain, TestMaterialBinding::ops());
    scene.attach(&shader);
    // The plain system has no addNode(), so the shader node is dropped without an error.
    EXPECT_TRUE(plain.m_shaderNodes.empty());
    scene.setMaterialSystem(&graph, TestMaterialBinding::ops());
    // Replacing a system gives back the reference and the registration on the old one.
    EXPECT_EQ(heldState(plain), (Held{0, 0}));
    EXPECT_EQ(heldState(graph), (Held{1, 1}));
    scene.attach(&shader);
    ASSERT_EQ(graph.m_shaderNodes.size(), 1u);
    // The scene takes no reference on a shader node, and the test's graph system stores a bare
    // pointer.
    EXPECT_EQ(shader.getRefCount(), 0);
    EXPECT_TRUE(scene.contains(&shader));
    EXPECT_FALSE(scene.contains(&desc));

    scene.detach(&shader);
    // desc was never attached, yet its detach is passed on as well: the system's remove() receives
    // both nodes in call order and decides for itself what to do.
    scene.detach(&desc);
    EXPECT_EQ(graph.m_removed, (std::vector<Node*>{&shader, &desc}));

    graph.notify(-1);
    EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_MATERIAL_SYSTEM));

    // Setting the same system again keeps one reference and one registration.
    scene.setMaterialSystem(&graph, TestMaterialBinding::ops());
    EXPECT_EQ(heldState(graph), (Held{1, 1}));
    // Null drops the system, and no binding has to be given with it.
    scene.setMaterialSystem(nullptr);
    EXPECT_EQ(heldState(graph), (Held{0, 0}));
}

TEST(Scene, DataBuffersGoToTheRegistry)
{
    DataBufferManager* manager = new DataBufferManager;
    DataBuffer* buffer = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    {
        Scene scene;
        scene.attach(buffer);  // no registry: nothing
        scene.setDataBufferManager(manager);
        EXPECT_EQ(heldState(*manager), (Held{1, 1}));
        scene.attach(buffer);
        EXPECT_EQ(manager->getNumDataBuffers(), 1u);
        // The flag comes through the registry, which the scene observes: adding a buffer changes
        // the registry. Removing one does the same below.
        EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_DATA_BUFFER_MANAGER));
        // The count stays at zero, so the registry takes over the creator's hold instead of adding
        // a reference.
        EXPECT_EQ(buffer->getRefCount(), 0);
        scene.getDirtyFlags() = 0;
        scene.detach(buffer);
        EXPECT_EQ(manager->getNumDataBuffers(), 0u);
        EXPECT_EQ(scene.getDirtyFlags(), u32(CHANGE_DATA_BUFFER_MANAGER));
        // The buffer outlived its detach and can be attached again. Left registered here, it is
        // deleted along with the manager, so the test must not release it itself.
        scene.attach(buffer);
    }
    EXPECT_EQ(heldState(*manager), (Held{0, 0}));
    manager->release();  // releases the buffer still registered
}

TEST(Scene, UnsupportedNodeTypesAndMismatchedClassesChangeNothing)
{
    Scene scene;
    // With -1 as its flags this object would pass on any change, so a registration made by mistake
    // would not stay hidden behind a flag.
    Observable postEffect(NODE_POST_EFFECT, "pe", -1);
    Observable frameBuffer(NODE_FRAME_BUFFER, "fb", -1);
    // Node types that promise a shape, light, camera, grid or data buffer but are none.
    Node fakeShape(NODE_SHAPE, "s"), fakeLight(NODE_LIGHT, "l"), fakeGrid(NODE_GRID_CALLBACK, "g");
    // This one can be observed and carries the camera's flag; only its class is wrong. The scene
    // must therefore check the class and not just the node type.
    Observable fakeCamera(NODE_CAMERA, "c", CHANGE_CAMERA);
    Node fakeBuffer(NODE_DATA_BUFFER, "b");
    // The null entry checks that attach() and detach() accept a null pointer.
    Node* nodes[] = {&postEffect, &frameBuffer, &fakeShape, &fakeLight, &fakeGrid, &fakeCamera, &fakeBuffer, nullptr};
    for (Node* n : nodes)
    {
        scene.attach(n);
        scene.detach(n);
    }
    // The loop detaches right after each attach, which could hide a brief hold. This attach has no
    // detach, so the checks below see its effect alone.
    scene.attach(&fakeCamera);
    EXPECT_TRUE(scene.getShapes().empty());
    EXPECT_EQ(scene.getLights().getSize(), 0u);
    EXPECT_EQ(scene.getVolumes().getSize(), 0u);
    EXPECT_EQ(scene.getCamera(), nullptr);
    EXPECT_EQ(fakeCamera.getRefCount(), 0);
    EXPECT_EQ(fakeCamera.getNumObservers(), 0u);
    EXPECT_EQ(postEffect.getNumObservers(), 0u);
}

TEST(Scene, AbortRequestStaysUntilCleared)
{
    Scene scene;
    scene.requestAbort();
    EXPECT_EQ(scene.isAbortRequested(), 1u);
    // The second read shows that asking does not reset the request.
    EXPECT_EQ(scene.isAbortRequested(), 1u);
    scene.clearAbortRequest();
    EXPECT_EQ(scene.isAbortRequested(), 0u);
}

TEST(Scene, ThreadPoolIsRequired)
{
    Scene scene;
    try
    {
        // No pool was set, so the getter must raise an error instead of returning null. FAIL() is
        // reached only if it returns.
        scene.getThreadPool();
        FAIL() << "no error raised";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 0);
        // The message is read from the library's last error, and it names the condition that
        // failed.
        EXPECT_NE(std::string(getLastErrorMessage()).find("m_threadPool != 0"), std::string::npos);
    }
}

TEST(Scene, DestroyingTheSceneGivesBackEveryReferenceAndRegistration)
{
    TestShape shape;
    TestLight light("l", true);
    TestGrid grid;
    Camera camera;
    TestTexture plane("plane");
    TestGraphMaterialSystem materials;
    DataBufferManager* manager = new DataBufferManager;
    TestTextureSystem* textures = new TestTextureSystem;
    TestTexture texture("t");
    // Taken before the scene exists, as the value the count must return to.
    const s32 managerRefs = manager->getRefCount();

    // Created on the heap so that release() runs the destructor while the members are still alive
    // to be checked.
    Scene* scene = new Scene("s");
    scene->setMaterialSystem(&materials, TestMaterialBinding::ops());
    scene->setTextureSystem(textures, TestTextureBinding::ops());
    scene->setDataBufferManager(manager);
    scene->attach(&shape);
    scene->attach(&shape);
    scene->setEnvironmentLight(&light, -1);
    scene->setBackground(&light);
    scene->attach(&grid);
    // Shape and grid are both attached twice, but the shape holds one reference and the grid two.
    // The destructor has to give back one for each grid entry.
    scene->attach(&grid);
    scene->setCamera(&camera);
    scene->setBackgroundPlane(&plane);
    scene->attach(&texture);
    scene->release();

    EXPECT_EQ(heldState(shape), (Held{0, 0}));
    EXPECT_EQ(heldState(light), (Held{0, 0}));
    EXPECT_EQ(heldState(grid), (Held{0, 0}));
    EXPECT_EQ(heldState(camera), (Held{0, 0}));
    EXPECT_EQ(heldState(plane), (Held{0, 0}));
    EXPECT_EQ(heldState(materials), (Held{0, 0}));
    EXPECT_EQ(heldState(*manager), (Held{managerRefs, 0}));
    EXPECT_EQ(textures->getRefCount(), 0);
    // The texture system still holds this reference and gives it back when it is deleted by the
    // release() below.
    EXPECT_EQ(heldState(texture), (Held{1, 0}));
    textures->release();
    manager->release();
}
