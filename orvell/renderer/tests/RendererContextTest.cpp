// Context creation on the renderer over a context node as the library builds it: the engine, its
// render context and defaults, the world-factory choice, refusals, and the listeners' lifetime.

#include <orvell/orvell/Api.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/renderer/Renderer.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace Orvell
{
namespace
{
// Creates renderers over context nodes and checks what a creation sets up, what a refused one
// leaves behind and what a deleted one gives back. The fixture installs counting factory makers
// for the CPU and GPU kinds, so a test can tell which kind the creation flags led to without
// building any world. Its create() makes the node, then the renderer, and hands the first to the
// second. Both stay in the fixture, so a test that creates again must first release them.
struct CountingFactory : WorldFactoryBase
{
    int create(Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
    int update(int, Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
};

// File-wide because make() is a plain function with no fixture to write to. SetUp() zeroes it, so
// counts do not carry over between tests.
int g_made[WORLD_FACTORY_KIND_COUNT] = {};

// One function per kind: the argument tells only the devices, so the kind to count has to come
// from the instantiation.
template <WorldFactoryKind K>
WorldFactoryBase* make(const Array<cmx::Device*>&)
{
    ++g_made[K];
    return new CountingFactory();
}

class RendererContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int& n : g_made)
            n = 0;
        // Has to be in place before CreateContext(), which asks the maker for its factory.
        setWorldFactoryMaker(WORLD_FACTORY_CPU, &make<WORLD_FACTORY_CPU>);
        setWorldFactoryMaker(WORLD_FACTORY_GPU, &make<WORLD_FACTORY_GPU>);
    }
    void TearDown() override
    {
        // Undoes create() in reverse: the renderer listens to the graph of this node, so it goes
        // while the node is still there.
        m_renderer.reset();
        if (m_context != nullptr)
            vlm::DiscardContext(m_context);
        setWorldFactoryMaker(WORLD_FACTORY_CPU, nullptr);
        setWorldFactoryMaker(WORLD_FACTORY_GPU, nullptr);
    }

    // Overwrites both members, so earlier ones must be released by then. The sampler is written
    // before CreateContext(), which reads it.
    std::int32_t create(vlm_uint flags, unsigned int sampler = 1)
    {
        m_context = vlm::CreateContextNode(flags, nullptr);
        m_context->GetProperty<unsigned int>(344) = sampler;
        // Stored in the member before the call below, so that TearDown() still releases it when
        // CreateContext() throws.
        m_renderer = std::make_unique<Renderer>();
        return m_renderer->CreateContext(m_context);
    }

    // The graph belongs to the context node, so it can be used before a renderer exists and after
    // it has gone.
    HalvexSG::SceneGraph& graph() { return *m_context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph); }

    // A raw pointer that DiscardContext() ends. Tests that discard it themselves set it to null,
    // or TearDown() would discard it again.
    HalvexSG::Node* m_context = nullptr;
    std::unique_ptr<Renderer> m_renderer;
};

TEST_F(RendererContextTest, CpuContextGetsEngineRenderContextAndDefaults)
{
    ASSERT_EQ(create(VLM_CREATION_FLAGS_ENABLE_CPU), 0);
    RenderContextNode* rc = m_renderer->getRenderContext();
    ASSERT_NE(rc, nullptr);
    EXPECT_STREQ(rc->getName(), "context");
    EXPECT_EQ(g_made[WORLD_FACTORY_CPU], 1);
    EXPECT_NE(rc->getWorldFactory(), nullptr);
    EXPECT_EQ(m_renderer->getContextNode(), m_context);
    EXPECT_TRUE(m_renderer->isListed(m_context));
    EXPECT_EQ(m_renderer->getCreationFlags(), static_cast<std::uint32_t>(VLM_CREATION_FLAGS_ENABLE_CPU));

    const Option& o = rc->getOptions();
    EXPECT_EQ(o.m_stage, 65535);
    EXPECT_FLOAT_EQ(o.m_pdfThreshold, 0.005f);
    EXPECT_EQ(o.m_maxRecursion, 2);
    EXPECT_FLOAT_EQ(o.m_rayCastEpsilon, 0.0001f);
    EXPECT_FLOAT_EQ(o.m_aoRayLength, 5.0f);
    EXPECT_EQ(o.m_roughnessCap, 0.0f);
    EXPECT_EQ(o.m_rrDepth, 3);
    EXPECT_FLOAT_EQ(o.m_rrMinThreshold, 0.2f);
    // "sobol" (the default sampler) leaves the context's own sampler.
    EXPECT_STREQ(rc->getSettings().m_samplerType, "cmj");

    // Process-wide options of the default creation values.
    EXPECT_EQ(getAccelerationKind(), 0);
    EXPECT_TRUE(isSemiStaticLoadBalancing());
    // Asked about every bit, the filter answers with those it lets through; 2 is errors only.
    EXPECT_EQ(checkLogFilter(0x7fffffff), 2);
    EXPECT_TRUE(isVerbosePrintEnabled());
}

TEST_F(RendererContextTest, CreationValuesReachTheEngineOptions)
{
    // Built by hand because create() sets the sampler alone, and these values must be on the node
    // before CreateContext() reads them.
    m_context = vlm::CreateContextNode(VLM_CREATION_FLAGS_ENABLE_CPU | 0x20000u, nullptr);
    m_context->GetProperty<unsigned int>(344) = 2;
    m_context->GetProperty<unsigned int>(326) = 1;
    m_context->GetProperty<unsigned int>(327) = 7;
    m_context->GetProperty<unsigned int>(333) = 0;
    m_renderer = std::make_unique<Renderer>();
    ASSERT_EQ(m_renderer->CreateContext(m_context), 0);
    EXPECT_STREQ(m_renderer->getRenderContext()->getSettings().m_samplerType, "random");
    EXPECT_FALSE(isSemiStaticLoadBalancing());
    EXPECT_EQ(getAccelerationKind(), 2);
    EXPECT_EQ(checkLogFilter(0x7fffffff), 0x7fffffff);
    EXPECT_FALSE(isVerbosePrintEnabled());
    // A later context without full logging is back to errors only.
    Renderer second;
    HalvexSG::Node* other = vlm::CreateContextNode(VLM_CREATION_FLAGS_ENABLE_CPU, nullptr);
    EXPECT_EQ(second.CreateContext(other), 0);
    // The first renderer is still alive, so the filter is shared by the process and the latest
    // creation decides it.
    EXPECT_EQ(checkLogFilter(0x7fffffff), 2);
    vlm::DiscardContext(other);
}

TEST_F(RendererContextTest, FirstDeviceGetsTheSingleDeviceFactory)
{
    ASSERT_EQ(create(VLM_CREATION_FLAGS_ENABLE_GPU0), 0);
    EXPECT_EQ(g_made[WORLD_FACTORY_GPU], 1);
    EXPECT_EQ(g_made[WORLD_FACTORY_CPU], 0);
}

TEST_F(RendererContextTest, FailedCreationsReturnTheirStatus)
{
    struct Case
    {
        const char* what;
        vlm_uint flags;
        std::int32_t status;
    } cases[] = {
        {"missing GPU", VLM_CREATION_FLAGS_ENABLE_GPU7, VLM_ERROR_UNSUPPORTED},
        {"OpenGL sharing without OpenGL", VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_GL_INTEROP,
         VLM_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases)
    {
        // These refusals come back as a status, unlike the unknown sampler below, which is thrown.
        EXPECT_EQ(create(c.flags), c.status) << c.what;
        // A refused creation leaves the renderer empty, with neither a render context nor the node
        // it was given.
        EXPECT_EQ(m_renderer->getRenderContext(), nullptr) << c.what;
        EXPECT_EQ(m_renderer->getContextNode(), nullptr) << c.what;
        // Released inside the loop because the next create() overwrites both pointers and
        // TearDown() sees only the last pair.
        m_renderer.reset();
        vlm::DiscardContext(m_context);
        m_context = nullptr;
    }
}

TEST_F(RendererContextTest, UnknownSamplerIsRefused)
{
    try
    {
        create(VLM_CREATION_FLAGS_ENABLE_CPU, 4);
        FAIL() << "no exception";
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_INTERNAL_ERROR);
        EXPECT_STREQ(e.what(), "invalid VLM value");
    }
}

TEST_F(RendererContextTest, SecondCreationIsRefused)
{
    ASSERT_EQ(create(VLM_CREATION_FLAGS_ENABLE_CPU), 0);
    RenderContextNode* rc = m_renderer->getRenderContext();
    try
    {
        m_renderer->CreateContext(m_context);
        FAIL() << "no exception";
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_INVALID_PARAMETER);
        EXPECT_STREQ(e.what(), "m_nodeRenderContext already exists");
    }
    // The refused call must not replace or drop the render context already in use.
    EXPECT_EQ(m_renderer->getRenderContext(), rc);
}

TEST_F(RendererContextTest, EventsListNodesAndRefuseUnlistedChanges)
{
    // Not made with create(), since a node has to exist before the renderer starts to listen.
    m_context = vlm::CreateContextNode(VLM_CREATION_FLAGS_ENABLE_CPU, nullptr);
    HalvexSG::Node* early = graph().CreateNode(NodeTypes::Scene);  // made before any listener
    m_renderer = std::make_unique<Renderer>();
    ASSERT_EQ(m_renderer->CreateContext(m_context), 0);

    HalvexSG::Node* scene = graph().CreateNode(NodeTypes::Scene);
    EXPECT_TRUE(m_renderer->isListed(scene));
    EXPECT_NO_THROW(scene->SetProperty<std::string>(HxKey::ObjectName, "s"));
    try
    {
        early->SetProperty<std::string>(HxKey::ObjectName, "e");
        FAIL() << "no exception";
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_INVALID_PARAMETER);
        EXPECT_STREQ(e.what(), "OnPropertyChanged on unlisted node");
    }
    // A node announced twice is refused and no longer listed.
    EXPECT_THROW(m_renderer->OnNodeCreate(scene), HxException);
    EXPECT_FALSE(m_renderer->isListed(scene));

    // Neither node is listed by now, and deleting them still has to work.
    graph().DeleteNode(scene);
    graph().DeleteNode(early);
}

TEST_F(RendererContextTest, DeletedRendererHearsNoMoreEvents)
{
    ASSERT_EQ(create(VLM_CREATION_FLAGS_ENABLE_CPU), 0);
    // The graph outlives the renderer here. A listener left registered would be called through a
    // dead pointer by the next two changes.
    m_renderer.reset();
    HalvexSG::Node* scene = graph().CreateNode(NodeTypes::Scene);
    EXPECT_NO_THROW(scene->SetProperty<std::string>(HxKey::ObjectName, "after"));
    graph().DeleteNode(scene);
}

TEST_F(RendererContextTest, RepeatedContextsGiveBackEveryTrackedBlock)
{
    // A first engine on each path makes the process-wide registries.
    for (vlm_uint flags : {VLM_CREATION_FLAGS_ENABLE_CPU, VLM_CREATION_FLAGS_ENABLE_GPU0})
    {
        ASSERT_EQ(create(flags), 0);
        m_renderer.reset();
        vlm::DiscardContext(m_context);
        m_context = nullptr;
    }
    // Taken after both paths have run once, so blocks kept for the whole process are already
    // counted.
    const u64 before = MemCheckAllocator::getInstance()->getUsedMem();
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(create(i % 2 == 0 ? VLM_CREATION_FLAGS_ENABLE_CPU : VLM_CREATION_FLAGS_ENABLE_GPU0), 0) << i;
        // Shows that the allocator does see a context's blocks; without this the equality below
        // could hold for nothing.
        EXPECT_GT(MemCheckAllocator::getInstance()->getUsedMem(), before);
        m_renderer.reset();
        vlm::DiscardContext(m_context);
        m_context = nullptr;
        EXPECT_EQ(MemCheckAllocator::getInstance()->getUsedMem(), before) << i;
    }
}

TEST_F(RendererContextTest, ColourLookupReachesTheRenderContext)
{
    ASSERT_EQ(create(VLM_CREATION_FLAGS_ENABLE_CPU), 0);
    // The index wraps at 65536, so 65536 + 5 reaches entry 5.
    m_renderer->SetAOVindexLookup(65536 + 5, 1.0f, 0.5f, 0.0f, 1.0f);
    const u8x4 c = m_renderer->getRenderContext()->getSettings().getColor(5);
    EXPECT_EQ(c.x, 255);
    // 0.5 * 255 is 127.5, which rounds up.
    EXPECT_EQ(c.y, 128);
    EXPECT_EQ(c.z, 0);
}
}  // namespace
}  // namespace Orvell
