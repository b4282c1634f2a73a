// The render context against a scene, worlds and a factory of the test's own: world-factory choice,
// references of scenes, frame buffers and post effects, the render loop and its failures.

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/scene/Camera.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
// Not polymorphic, which is enough for the binding's dynamic_cast because the source and target
// types are the same here.
struct FakeGraphSystem
{
    void setMaxStackSize(s32 size) { m_stackSize = size; }
    s32 m_stackSize = 0;
};

// A test changes m_indexVersion by hand to act as a texture system whose textures have moved to
// other indices.
struct FakeTextureSystem
{
    void setGamma(float gamma) { m_gamma = gamma; }
    u32 getIndexVersion() const { return m_indexVersion; }
    float m_gamma = 1.0f;
    u32 m_indexVersion = 0;
};

// Offers the members that RenderContextSceneBinding calls on the concrete scene type. While
// m_graph and m_textures are null, the binding takes its paths for a scene without those systems:
// no stack size, no gamma, index version 0.
class FakeScene : public Scene
{
public:
    FakeScene() : Scene("scene") {}
    ~FakeScene() override
    {
        if (m_camera != nullptr)
            m_camera->release();
    }
    // Flags add up until render clears them: update(1) followed by update(8) leaves 9. The binding
    // hands render the address of m_dirty, so tests can read the outcome directly.
    void update(s32 flags) override { m_dirty |= static_cast<u32>(flags); }
    u32& getDirtyFlags() { return m_dirty; }
    Camera* getCamera() const { return m_camera; }
    void setCamera(Camera* camera)
    {
        // The new camera is referenced before the old one is released, so setting the same camera
        // again keeps it alive.
        if (camera != nullptr)
            camera->addRef();
        if (m_camera != nullptr)
            m_camera->release();
        m_camera = camera;
    }
    FakeGraphSystem* getMaterialSystem() const { return m_graph; }
    // The parameter is there to match the binding's explicit template call; the body fits the one
    // type the tests use, FakeTextureSystem.
    template <class T>
    T* getTextureSystem() const
    {
        return m_textures;
    }
    Node* findByName(const char* name) const
    {
        return (m_camera != nullptr && std::string(m_camera->getName()) == name) ? m_camera : nullptr;
    }

    u32 m_dirty = 0;
    Camera* m_camera = nullptr;
    FakeGraphSystem* m_graph = nullptr;
    FakeTextureSystem* m_textures = nullptr;
};

// Names the fake systems as the binding's types. The one-argument addScene would bind the default
// system types instead, so the tests pass this table to the two-argument form.
const RenderContextSceneOps* fakeSceneOps()
{
    return RenderContextSceneBinding<FakeScene, FakeGraphSystem, FakeTextureSystem>::ops();
}

// What the worlds and factories saw, shared by all of them.
struct Journal
{
    // Goes up in FakeWorld's constructor and down in its destructor. TearDown expects 0, so a
    // world that is never released fails the test.
    int worldsAlive = 0;
    int creates = 0;
    // Counts calls of the factory's update, not of RenderContextNode::compile.
    int compiles = 0;
    std::vector<u32> compileFlags;
    std::vector<int2> xRanges;
    std::vector<s32> tilePixelCounts;
    std::vector<s32> frameCounts;
    std::vector<std::string> samplerTypes;
    int renders = 0;
};
// Global because worlds and factories are created inside the context, where a test cannot hand
// them anything; SetUp replaces it with a fresh one.
Journal g_journal;

// Does no rendering: it returns the two statuses it was built with and writes what it is given to
// the journal.
class FakeWorld : public WorldBase
{
public:
    FakeWorld(s32 prepareStatus, s32 renderStatus)
        : WorldBase(WORLD_CPU), m_prepareStatus(prepareStatus), m_renderStatus(renderStatus)
    {
        ++g_journal.worldsAlive;
    }
    ~FakeWorld() noexcept(false) override { --g_journal.worldsAlive; }

    void setCamera(Camera*) override {}
    // Adds one entry per world and render, so after a first render with three worlds, entry 0
    // belongs to the first world.
    s32 prepare(int2 xRange, int2, int2, const Option* option) override
    {
        g_journal.xRanges.push_back(xRange);
        g_journal.tilePixelCounts.push_back(option->m_tilePixelCount);
        return m_prepareStatus;
    }
    s32 renderToRenderBuffer(int2, int2, int2, Option*, bool) override { return 0; }
    s32 render(int2, int2, FrameBufferBase*, Option* option) override
    {
        ++g_journal.renders;
        option->m_iterations = 1000;  // a world's changes stay in its own copy
        return m_renderStatus;
    }
    void setSamplerType(const char* type) override { g_journal.samplerTypes.push_back(type); }
    void setFrameCount(s32 frameCount) override { g_journal.frameCounts.push_back(frameCount); }
    void clearRenderBuffer(int2) override {}
    void readAov(half4*, s32, s32) override {}
    void readRenderBuffer(float4*, s32) override {}

private:
    s32 m_prepareStatus;
    s32 m_renderStatus;
};

// Makes `worlds` worlds; the first create may fail after appending one.
class FakeFactory : public WorldFactoryBase
{
public:
    int create(Scene*, Array<WorldBase*>& worlds, RenderContextSettings*) override
    {
        ++g_journal.creates;
        // Counts down on each failure, so a value of 1 makes the first creation return 13 and lets
        // the next one succeed.
        if (s_failCreates > 0)
        {
            --s_failCreates;
            worlds.pushBack(new FakeWorld(0, 0));
            return 13;
        }
        // s_worlds may be at most 4, the size of the two status arrays.
        for (int i = 0; i < s_worlds; ++i)
            worlds.pushBack(new FakeWorld(s_prepareStatus[i], s_renderStatus[i]));
        return 0;
    }
    int update(int flags, Scene*, Array<WorldBase*>&, RenderContextSettings*) override
    {
        ++g_journal.compiles;
        g_journal.compileFlags.push_back(flags);
        return s_compileStatus;
    }

    // Static because the context's constructor makes the factory; a test sets these values before
    // or after that without needing the object.
    static int s_failCreates;
    static int s_worlds;
    static s32 s_prepareStatus[4];
    static s32 s_renderStatus[4];
    static s32 s_compileStatus;
};
int FakeFactory::s_failCreates = 0;
int FakeFactory::s_worlds = 1;
s32 FakeFactory::s_prepareStatus[4] = {};
s32 FakeFactory::s_renderStatus[4] = {};
s32 FakeFactory::s_compileStatus = 0;

std::vector<WorldFactoryKind> g_madeKinds;

// A maker is a bare function pointer and carries no data, so the kind is built in as a template
// argument. Each kind thus has its own function, which records that it was the one chosen.
template <WorldFactoryKind K>
WorldFactoryBase* makeFake(const Array<cmx::Device*>&)
{
    g_madeKinds.push_back(K);
    return new FakeFactory();
}

class FakeEffect : public Node
{
public:
    FakeEffect() : Node(NODE_POST_EFFECT, "effect") {}
};

// Yields an empty string when the log cannot be opened, so a missing file shows up as text not
// found.
std::string readLog(const std::string& dir)
{
    std::ifstream in(dir + "/Lumetra.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets up fake makers, a log directory of its own, and a scene with a camera and a 64 x 32 frame
// buffer. A test then builds its context, usually with makeContext, and TearDown releases whatever
// m_context still holds.
class RenderContextNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The journal, the list of kinds and the factory's values are process-wide, so leftovers
        // of the previous test have to go first.
        g_journal = Journal();
        g_madeKinds.clear();
        FakeFactory::s_failCreates = 0;
        FakeFactory::s_worlds = 1;
        for (int i = 0; i < 4; ++i)
            FakeFactory::s_prepareStatus[i] = FakeFactory::s_renderStatus[i] = 0;
        FakeFactory::s_compileStatus = 0;
        // The makers must be in place before a context is constructed, since that is when the
        // factory is made.
        setWorldFactoryMaker(WORLD_FACTORY_CPU, &makeFake<WORLD_FACTORY_CPU>);
        setWorldFactoryMaker(WORLD_FACTORY_GPU, &makeFake<WORLD_FACTORY_GPU>);
        setWorldFactoryMaker(WORLD_FACTORY_MULTI_GPU, &makeFake<WORLD_FACTORY_MULTI_GPU>);

        // mkdtemp writes the final name into its argument, so this has to be a modifiable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/rendercontext_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_logDir = pattern;
        Logger::getInstance()->setLogDir(m_logDir.c_str());
        Logger::getInstance()->addFilter(LOG_ERROR | LOG_BASE | LOG_DEBUG);

        // The test holds the creator's reference of the scene, camera and frame buffer.
        m_scene = new FakeScene();
        m_camera = new Camera();
        m_camera->setName("cam");
        m_scene->setCamera(m_camera);
        m_fb = new FrameBufferHostF4();
        m_fb->resize(64, 32);
    }

    void TearDown() override
    {
        // The context goes first so that its worlds and references are gone before the test gives
        // up its own. A test that releases m_context itself must set it to null.
        if (m_context != nullptr)
            m_context->release();
        m_scene->release();
        m_camera->release();
        m_fb->release();
        for (WorldFactoryKind kind : {WORLD_FACTORY_CPU, WORLD_FACTORY_GPU, WORLD_FACTORY_MULTI_GPU})
            setWorldFactoryMaker(kind, nullptr);
        // Checked after the context is released, when no set can still hold a world.
        EXPECT_EQ(g_journal.worldsAlive, 0);
        std::remove((m_logDir + "/Lumetra.log").c_str());
        std::remove(m_logDir.c_str());
    }

    // The empty device list selects the CPU maker. The context adds its own reference to the
    // scene, and the test keeps the one it had.
    RenderContextNode* makeContext()
    {
        Array<cmx::Device*> none;
        m_context = new RenderContextNode("context", none);
        m_context->addScene(m_scene, fakeSceneOps());
        return m_context;
    }

    s32 render(int2 x, int2 y)
    {
        // No path of the fakes or of render writes this value, so getting it back shows that the
        // status was left untouched.
        s32 status = -12345;
        m_context->render(x, y, m_fb, &status);
        return status;
    }

    std::string m_logDir;
    FakeScene* m_scene = nullptr;
    Camera* m_camera = nullptr;
    FrameBufferBase* m_fb = nullptr;
    RenderContextNode* m_context = nullptr;
};

TEST_F(RenderContextNodeTest, FactoryFollowsTheNumberOfDevices)
{
    struct Case
    {
        int devices;
        WorldFactoryKind kind;
    } cases[] = {
        {0, WORLD_FACTORY_CPU}, {1, WORLD_FACTORY_GPU}, {2, WORLD_FACTORY_MULTI_GPU}, {3, WORLD_FACTORY_MULTI_GPU}};
    for (const Case& c : cases)
    {
        // Null entries stand for the CPU taking part beside GPUs: they count, but have no queue.
        Array<cmx::Device*> devices;
        for (int i = 0; i < c.devices; ++i)
            devices.pushBack(nullptr);
        g_madeKinds.clear();
        RenderContextNode* context = new RenderContextNode("c", devices);
        // Exactly one maker may run per context; a second call would mean a factory made and lost.
        ASSERT_EQ(g_madeKinds.size(), 1u) << c.devices;
        EXPECT_EQ(g_madeKinds[0], c.kind) << c.devices;
        EXPECT_NE(context->getWorldFactory(), nullptr);
        EXPECT_EQ(context->getOptions().m_stage, 256);
        EXPECT_STREQ(context->getName(), "c");
        context->release();
    }
}

TEST_F(RenderContextNodeTest, MissingFactoryFailsTheRenderWithStatusAndLogLine)
{
    // Has to come before makeContext: removing the maker later would leave the context with the
    // factory it already has.
    setWorldFactoryMaker(WORLD_FACTORY_CPU, nullptr);
    makeContext();
    EXPECT_EQ(m_context->getWorldFactory(), nullptr);
    EXPECT_EQ(render({0, 64}, {0, 32}), RenderContextNode::NO_WORLD_FACTORY);
    const std::string log = readLog(m_logDir);
    EXPECT_NE(log.find("No CPU world factory in this engine"), std::string::npos) << log;
    EXPECT_NE(log.find("Render failed: no world factory for the devices of this context"), std::string::npos) << log;
}

TEST_F(RenderContextNodeTest, FirstRenderCreatesWorldsAndClearsPendingChanges)
{
    makeContext();
    // Changes that are pending before the worlds exist are covered by their creation: the flags
    // are cleared and the factory's update is not called.
    m_scene->update(1 | 8);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.creates, 1);
    EXPECT_EQ(g_journal.compiles, 0);
    EXPECT_EQ(m_scene->m_dirty, 0u);
    ASSERT_EQ(g_journal.samplerTypes.size(), 1u);
    EXPECT_EQ(g_journal.samplerTypes[0], "cmj");
    // The next change is compiled into the existing worlds.
    m_scene->update(0x20);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.creates, 1);
    ASSERT_EQ(g_journal.compileFlags.size(), 1u);
    EXPECT_EQ(g_journal.compileFlags[0], 0x20u);
    // A changed colour table is compiled with flag 0x200.
    m_context->getSettings().setColor(3, float4(1.0f, 0.0f, 0.0f, 1.0f));
    // No scene flag is pending here, so this update comes from the colour table alone.
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    ASSERT_EQ(g_journal.compileFlags.size(), 2u);
    EXPECT_EQ(g_journal.compileFlags[1], 0x200u);
    EXPECT_EQ(m_context->getSettings().m_colorTableChanged, 0);
}

// Compiled materials and lights store texture indices: once the texture system's indices have
// changed, the next render compiles them again with the textures, without any change flag.
TEST_F(RenderContextNodeTest, ChangedTextureIndicesCompileMaterialsLightsAndTextures)
{
    FakeTextureSystem textures;
    // Differs from the 0 a new scene set starts with, so the first render raises the texture
    // flags; creating the worlds clears them again.
    textures.m_indexVersion = 3;
    m_scene->m_textures = &textures;
    makeContext();
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.creates, 1);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_TRUE(g_journal.compileFlags.empty()) << "the version the worlds were made at is no change";
    textures.m_indexVersion = 4;
    m_scene->update(1);
    // The first of these renders updates and stores version 4; the second finds nothing changed,
    // which is why only one entry is expected.
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    ASSERT_EQ(g_journal.compileFlags.size(), 1u);
    // The pending 1 and the three flags added for moved textures arrive together in a single
    // update.
    EXPECT_EQ(g_journal.compileFlags[0], 0x2du);
    // The texture system is a local of this test, while the scene lives on until TearDown.
    m_scene->m_textures = nullptr;
}

TEST_F(RenderContextNodeTest, FailedCreationDropsItsWorldsAndIsRetried)
{
    makeContext();
    FakeFactory::s_failCreates = 1;
    m_scene->update(1);
    EXPECT_EQ(render({0, 64}, {0, 32}), 13);
    // The factory had appended one world before it failed; render must have released it.
    EXPECT_EQ(g_journal.worldsAlive, 0);
    EXPECT_EQ(m_context->getWorlds().getSize(), 0u);
    EXPECT_EQ(m_scene->m_dirty, 1u) << "the change flags stay for the next attempt";
    EXPECT_EQ(g_journal.renders, 0);
    // Compile resets the status; the next render builds the worlds again and renders.
    EXPECT_EQ(m_context->compile(), 0);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.creates, 2);
    EXPECT_EQ(g_journal.renders, 1);
    EXPECT_EQ(m_scene->m_dirty, 0u);
}

// The stored error 13 does not block the second render: the set has no worlds, so creation is
// tried again before the stored status is looked at.
TEST_F(RenderContextNodeTest, FailedCreationIsRetriedEvenWithoutCompile)
{
    makeContext();
    FakeFactory::s_failCreates = 1;
    EXPECT_EQ(render({0, 64}, {0, 32}), 13);
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.creates, 2);
}

TEST_F(RenderContextNodeTest, FailedUpdateKeepsTheChangeFlags)
{
    makeContext();
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    // Set only after the first render, because that one creates the worlds and does not call
    // update.
    FakeFactory::s_compileStatus = 17;
    m_scene->update(4);
    EXPECT_EQ(render({0, 64}, {0, 32}), 17);
    EXPECT_EQ(m_scene->m_dirty, 4u);
    FakeFactory::s_compileStatus = 0;
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    // The failed update and its repetition, both caused by the single change of 4.
    EXPECT_EQ(g_journal.compiles, 2);
    EXPECT_EQ(m_scene->m_dirty, 0u);
}

TEST_F(RenderContextNodeTest, FirstFailingWorldStatusIsReportedAndEveryWorldRuns)
{
    FakeFactory::s_worlds = 3;
    // The first world fails in render with 2, then the second in prepare with 13. The 2 came first
    // and is reported, and the second world still renders after its failed prepare.
    FakeFactory::s_renderStatus[0] = 2;
    FakeFactory::s_prepareStatus[1] = 13;
    makeContext();
    EXPECT_EQ(render({0, 64}, {0, 32}), 2);
    EXPECT_EQ(g_journal.renders, 3);
}

TEST_F(RenderContextNodeTest, RangesOptionsAndFrameCount)
{
    FakeFactory::s_worlds = 3;
    makeContext();
    m_context->getOptions().m_frameCount = 5;
    m_context->getOptions().m_iterations = 4;
    // The range reaches past the 64 pixels of the buffer, so the worlds should see 64, and the
    // tile count should be 64 * 32 = 2048 instead of 3200.
    EXPECT_EQ(render({0, 100}, {0, 32}), 0);
    ASSERT_EQ(g_journal.xRanges.size(), 3u);
    EXPECT_EQ(g_journal.xRanges[0].y, 64) << "the tile is clamped to the frame buffer";
    EXPECT_EQ(g_journal.tilePixelCounts[0], 64 * 32);
    ASSERT_EQ(g_journal.frameCounts.size(), 3u);
    // Frame count 5 times 4 iterations.
    EXPECT_EQ(g_journal.frameCounts[0], 20);
    // Each FakeWorld wrote 1000 into the options it was given; the 4 is still here because that
    // was a copy.
    EXPECT_EQ(m_context->getOptions().m_iterations, 4);
}

TEST_F(RenderContextNodeTest, OneWorldGetsNoTilePixelCountAndNoFrameCountByDefault)
{
    makeContext();
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    ASSERT_EQ(g_journal.tilePixelCounts.size(), 1u);
    EXPECT_EQ(g_journal.tilePixelCounts[0], 0);
    // Holds because the default frame count is -1, for which render does not call setFrameCount.
    EXPECT_TRUE(g_journal.frameCounts.empty());
}

TEST_F(RenderContextNodeTest, RenderWithoutSceneOrCameraWritesNoStatus)
{
    Array<cmx::Device*> none;
    m_context = new RenderContextNode("context", none);
    // The context has no scene yet, so render logs and returns before it touches the status.
    EXPECT_EQ(render({0, 64}, {0, 32}), -12345);
    m_context->addScene(m_scene, fakeSceneOps());
    m_scene->setCamera(nullptr);
    EXPECT_EQ(render({0, 64}, {0, 32}), -12345);
    const std::string log = readLog(m_logDir);
    EXPECT_NE(log.find("Scene not set"), std::string::npos);
    EXPECT_NE(log.find("Camera not set"), std::string::npos);
    // Both checks come before the worlds are created, so the factory must not have been asked.
    EXPECT_EQ(g_journal.creates, 0);
}

TEST_F(RenderContextNodeTest, NullDestinationRaisesCode14)
{
    makeContext();
    s32 status = 0;
    try
    {
        m_context->render({0, 1}, {0, 1}, nullptr, &status);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 14);
    }
}

// Covers the ways a scene can come to be held: by the attached entry alone, by the entry and the
// first set, and by the entry and a second set. In the last two cases the context holds two
// references and has to return both.
TEST_F(RenderContextNodeTest, SceneReferencesAreGivenBackOnce)
{
    struct Case
    {
        const char* what;
        bool attachFirst;
        int adds;
    } cases[] = {{"added", false, 1}, {"attached, then added", true, 1}, {"added twice", false, 2}};
    for (const Case& c : cases)
    {
        Array<cmx::Device*> none;
        RenderContextNode* context = new RenderContextNode("context", none);
        if (c.attachFirst)
            context->attach(m_scene);
        for (int i = 0; i < c.adds; ++i)
            context->addScene(m_scene, fakeSceneOps());
        EXPECT_EQ(context->getSceneNode(), m_scene) << c.what;
        context->release();
        // The count leaves out the creator's reference, so 0 means that only the test still holds
        // the scene.
        EXPECT_EQ(m_scene->getRefCount(), 0) << c.what;
    }
}

TEST_F(RenderContextNodeTest, DetachingTheCurrentSceneDropsItsSetAndWorlds)
{
    makeContext();
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(g_journal.worldsAlive, 1);
    m_context->detach(m_scene);
    EXPECT_EQ(g_journal.worldsAlive, 0);
    EXPECT_EQ(m_context->getSceneNode(), nullptr);
    EXPECT_EQ(m_context->getNumSceneSets(), 0u);
    EXPECT_EQ(m_scene->getRefCount(), 0);
    EXPECT_EQ(m_context->getWorlds().getSize(), 0u);
    // With its set gone the scene is no longer current, so render stops at the missing scene and
    // leaves the status alone.
    EXPECT_EQ(render({0, 64}, {0, 32}), -12345);
    // A second detach finds nothing to give back.
    m_context->detach(m_scene);
    EXPECT_EQ(m_scene->getRefCount(), 0);
}

TEST_F(RenderContextNodeTest, AttachAndDetachByNodeType)
{
    Array<cmx::Device*> none;
    m_context = new RenderContextNode("context", none);
    // Later counts are compared with this one, so the test does not depend on the buffer's
    // starting count.
    const s32 fbRefs = m_fb->getRefCount();
    m_context->attach(m_fb);
    m_context->attach(m_fb);
    // The second attach finds the buffer already in the set and takes no further reference.
    EXPECT_EQ(m_fb->getRefCount(), fbRefs + 1);
    EXPECT_EQ(m_context->getAttachedObjects().size(), 1u);

    FakeEffect* effect = new FakeEffect();
    // An extra reference keeps the effect readable after the context is gone. The count then runs
    // 1, 3 after two attaches, 2 after one detach, and 1 once the context is released.
    effect->addRef();
    m_context->attach(effect);
    m_context->attach(effect);
    EXPECT_EQ(m_context->getPostEffects().getSize(), 2u);
    EXPECT_EQ(effect->getRefCount(), 3);

    // A camera is not a type that attach keeps, so the set still holds just the frame buffer.
    m_context->attach(m_camera);
    EXPECT_EQ(m_context->getAttachedObjects().size(), 1u);

    m_fb->setName("target");
    EXPECT_EQ(m_context->findByName("target"), m_fb);
    EXPECT_EQ(m_context->findByName("missing"), nullptr);

    m_context->detach(effect);
    EXPECT_EQ(m_context->getPostEffects().getSize(), 1u);
    EXPECT_EQ(effect->getRefCount(), 2);
    m_context->detach(m_fb);
    EXPECT_EQ(m_fb->getRefCount(), fbRefs);
    m_context->release();
    // Keeps TearDown from releasing the context a second time.
    m_context = nullptr;
    EXPECT_EQ(effect->getRefCount(), 1);
    // Two releases: one for the extra reference taken above, one for the creator's.
    effect->release();
    effect->release();
}

// The log line about the stack size depends on the binding finding a graph system, so it also
// shows that the size was handed on.
TEST_F(RenderContextNodeTest, CompileHandsStackSizeAndTextureGammaToTheSceneSystems)
{
    FakeGraphSystem graph;
    FakeTextureSystem textures;
    m_scene->m_graph = &graph;
    m_scene->m_textures = &textures;
    makeContext();
    m_context->getOptions().m_maxStackSize = 48;
    EXPECT_EQ(m_context->compile(), 0);
    EXPECT_EQ(graph.m_stackSize, 48);
    EXPECT_EQ(textures.m_gamma, 1.0f) << "a gamma of 1 is not handed on";
    m_context->getSettings().m_textureGamma = 2.2f;
    EXPECT_EQ(m_context->compile(), 0);
    EXPECT_FLOAT_EQ(textures.m_gamma, 2.2f);
    EXPECT_NE(readLog(m_logDir).find("Max shader graph stack size: 48"), std::string::npos);
}

TEST_F(RenderContextNodeTest, CameraAndNamesReachTheCurrentScene)
{
    makeContext();
    Camera* other = new Camera();
    other->setName("other");
    m_context->setCamera(other);
    EXPECT_EQ(m_scene->m_camera, other);
    // The camera is not attached to the context, so the name is found through the current scene.
    EXPECT_EQ(m_context->findByName("other"), other);
    m_context->setCamera(m_fb);  // not a camera: ignored
    EXPECT_EQ(m_scene->m_camera, other);
    // Makes the scene give back its reference on the other camera, so the release below is the
    // last one.
    m_context->setCamera(m_camera);
    other->release();
}

TEST_F(RenderContextNodeTest, TimingLineCountsRenders)
{
    makeContext();
    // The counter is shared by the whole process and other tests may have rendered already, so
    // only the difference can be tested.
    const s32 before = RenderContextNode::getRenderCount();
    EXPECT_EQ(render({0, 64}, {0, 32}), 0);
    EXPECT_EQ(RenderContextNode::getRenderCount(), before + 1);
    char expected[64];
    // The line carries the count from before the render, padded to four places.
    std::snprintf(expected, sizeof(expected), "%4dth render (", before);
    const std::string log = readLog(m_logDir);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    // The first pair is the size of the frame buffer, the second the default tile size, printed
    // twice.
    EXPECT_NE(log.find("- 64 x 32 .. 2048 x 2048 tile)"), std::string::npos) << log;
}
}  // namespace
}  // namespace Orvell
