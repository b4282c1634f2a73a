// Serialising a render context's scene, reading it back through the engine interface and from a
// file, and the environment variables the engine reads (dumps, out-of-core, stage, MPS, limits).

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
// Turns a render context's scene into a byte stream, reads it back from memory or a file, and
// checks which settings the environment variables change. The fixture builds one scene holding a
// light and a camera with known values, and the reading tests look for those values afterwards. A
// stream is read into the context's current scene, and creating a scene for a context makes it the
// current one. A reading test therefore has to call serialized() first and create its empty scene
// second. The environment tests set a variable for one scope, call applyEnvironmentSettings inside
// it, and compare the settings, the log or the written file.
struct ContextStreamTest : OrvellApiTest::CurrentContextTest
{
    ContextStreamTest()
    {
        scene = CreateScene(api.get(), "s", context);
        light = CreateLight(api.get(), "lamp", 0);
        light->setIntensity(make_float4(3, 4, 5, 0));
        sceneAttach(api.get(), scene, light);
        camera = CreateCamera(api.get(), "cam");
        camera->setFov(0.9f);
        sceneAttach(api.get(), scene, camera);
        // Reading tests set this to 1 before they load a stream, so a 9 found later can only have
        // come from the stream.
        context->getOptions().m_maxRecursion = 9;
    }
    ~ContextStreamTest() override
    {
        // This body runs before the base class is torn down, so the engine still exists while the
        // three references are given back.
        releaseObject(light);
        releaseObject(camera);
        // The context keeps its own reference to the scene until the engine goes.
        releaseObject(scene);
    }

    std::string serialized()
    {
        u64 size = 0;
        void* block = serializeContext(api.get(), context, &size);
        EXPECT_NE(block, nullptr);
        // The length is passed explicitly because the stream is binary and a zero byte must not
        // end the string. The string owns its copy, so the engine's block can be freed before
        // returning.
        std::string bytes(static_cast<const char*>(block), size_t(size));
        freeData(api.get(), block);
        return bytes;
    }

    Scene* scene = nullptr;
    LightBase* light = nullptr;
    Camera* camera = nullptr;
};

// Gives back the creator's reference to an object at the end of a scope.
struct ReleasedAtEnd
{
    // A failed ASSERT leaves the test body early; the destructor still returns the reference then,
    // and does so before the fixture's own destructor runs.
    explicit ReleasedAtEnd(Node* object) : m_object(object) {}
    ~ReleasedAtEnd() { releaseObject(m_object); }
    Node* m_object;
};

// Sets an environment variable for one scope.
struct EnvVar
{
    // The last argument makes setenv replace an existing value. Only the name's pointer is kept,
    // so the name must outlive the scope; the tests pass literals.
    EnvVar(const char* name, const char* value) : m_name(name) { setenv(name, value, 1); }
    ~EnvVar() { unsetenv(m_name); }
    const char* m_name;
};
}  // namespace

TEST_F(ContextStreamTest, SerializeNeedsARenderContextWithAScene)
{
    // A marker value: the refused calls below must leave the size output untouched, which the last
    // check confirms.
    u64 size = 12345;
    EXPECT_EQ(serializeContext(api.get(), light, &size), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(serializeContext(api.get(), nullptr, &size), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    RenderContextNode* empty = CreateRenderContext(api.get(), "empty");
    EXPECT_EQ(serializeContext(api.get(), empty, &size), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(size, 12345u);
    setCurrent(api.get(), context);
}

TEST_F(ContextStreamTest, SerializedContextReadsBackIntoTheCurrentScene)
{
    const std::string bytes = serialized();
    EXPECT_EQ(getLastError(api.get()), 0);
    ASSERT_GT(bytes.size(), 676u);

    // A new current scene and other options take the stream.
    Scene* fresh = CreateScene(api.get(), "fresh", context);
    const ReleasedAtEnd freshHeld(fresh);
    ASSERT_EQ(context->getSceneNode(), fresh);
    context->getOptions().m_maxRecursion = 1;
    deserializeContext(api.get(), context, bytes.data(), bytes.size());
    EXPECT_EQ(getLastError(api.get()), 0);
    ASSERT_EQ(fresh->getLights().getSize(), 1u);
    // The light was given (3, 4, 5, 0), so y is 4. The comparison is exact, so the stream has to
    // carry floats without rounding.
    EXPECT_EQ(static_cast<LightBase*>(fresh->getLights()[0])->getIntensity().y, 4.f);
    ASSERT_NE(fresh->getCamera(), nullptr);
    EXPECT_EQ(fresh->getCamera()->getCameraData().m_fov, 0.9f);
    EXPECT_EQ(context->getOptions().m_maxRecursion, 9);
}

// A context rendered about an origin at 1e5, with a mesh rebased about a centre of its own: the
// stream read into another context gives its options and its world builders' settings the origin,
// and the mesh its centre, so that positions read in shading go back to where they were.
TEST_F(ContextStreamTest, RenderingOriginAndMeshCentreReadBackIntoAnotherContext)
{
    // Each component is a whole multiple of 1024 (99328 is 97 times, 100352 is 98 times), which a
    // float holds exactly, so the checks after the round trip can use equality.
    set4f(api.get(), context, "renderorigin", 99328.f, 1024.f, -100352.f, 0.f);
    ASSERT_EQ(getLastError(api.get()), 0);
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {1, 1, 0}, p3[3] = {0, 1, 0};
    ShapeBase* quad = CreateQuad(api.get(), "quad", p0, p1, p2, p3);
    ASSERT_NE(quad, nullptr);
    const ReleasedAtEnd quadHeld(quad);
    // The centre differs from the rendering origin in every component, so a reader that mixed up
    // the two would fail the checks below.
    set4f(api.get(), quad, "datacentre", 100352.f, -2048.f, 512.f, 0.f);
    sceneAttach(api.get(), scene, quad);
    ASSERT_EQ(getLastError(api.get()), 0);
    const std::string bytes = serialized();

    RenderContextNode* other = CreateRenderContext(api.get(), "other");
    setCurrent(api.get(), other);
    Scene* fresh = CreateScene(api.get(), "fresh", other);
    const ReleasedAtEnd freshHeld(fresh);
    deserializeContext(api.get(), other, bytes.data(), bytes.size());
    EXPECT_EQ(getLastError(api.get()), 0);
    // The context holds the origin in two places, its options and its settings, and reading the
    // stream has to fill both.
    for (const float4& origin : {other->getOptions().m_renderOrigin, other->getSettings().m_renderOrigin})
    {
        EXPECT_EQ(origin.x, 99328.f);
        EXPECT_EQ(origin.y, 1024.f);
        EXPECT_EQ(origin.z, -100352.f);
    }
    ASSERT_EQ(fresh->getShapes().size(), 1u);
    const ShapeBase* read = dynamic_cast<const ShapeBase*>(*fresh->getShapes().begin());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getDataCentre().x, 100352.f);
    EXPECT_EQ(read->getDataCentre().y, -2048.f);
    EXPECT_EQ(read->getDataCentre().z, 512.f);
    setCurrent(api.get(), context);
}

TEST_F(ContextStreamTest, DamagedBlocksAreRefusedAndChangeNothing)
{
    const std::string bytes = serialized();
    Scene* fresh = CreateScene(api.get(), "fresh", context);
    const ReleasedAtEnd freshHeld(fresh);
    context->getOptions().m_maxRecursion = 1;
    // The lengths cover an empty block, a cut near the start, one in the middle and one a single
    // byte short. In the last case nearly everything is present, yet the light, the camera and the
    // recursion depth must stay as they were, so nothing may be applied before the whole stream is
    // accepted.
    for (size_t n : {size_t(0), size_t(30), bytes.size() / 2, bytes.size() - 1})
    {
        deserializeContext(api.get(), context, bytes.data(), n);
        EXPECT_EQ(getLastError(api.get()), 5) << n;
        EXPECT_EQ(fresh->getLights().getSize(), 0u);
        EXPECT_EQ(fresh->getCamera(), nullptr);
        EXPECT_EQ(context->getOptions().m_maxRecursion, 1);
    }
    // The refusals are told apart by error code: 5 for a stream cut short, 4 for one of full
    // length with altered content, and 14 for a null pointer with a nonzero length.
    std::string damaged = bytes;
    damaged[16] = 0;  // the begin record's hash
    deserializeContext(api.get(), context, damaged.data(), damaged.size());
    EXPECT_EQ(getLastError(api.get()), 4);
    deserializeContext(api.get(), context, nullptr, 10);
    EXPECT_EQ(getLastError(api.get()), 14);
    EXPECT_EQ(fresh->getLights().getSize(), 0u);
}

TEST_F(ContextStreamTest, ContextFileLoadsIntoTheCurrentScene)
{
    OrvellTest::TempDir dir;
    const std::string path = dir.path() + "/context.bin";
    // The stream is taken before the new scene exists; afterwards the current scene would be the
    // empty one and the file would hold no light.
    OrvellTest::writeFile(path, serialized());
    Scene* fresh = CreateScene(api.get(), "fresh", context);
    const ReleasedAtEnd freshHeld(fresh);
    loadContextFromFile(api.get(), path.c_str(), context);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(fresh->getLights().getSize(), 1u);
}

TEST_F(ContextStreamTest, DumpVariablesWriteTheContextStream)
{
    // The dumps below are compared with this byte for byte, so serialising an unchanged context
    // must give the same stream each time.
    const std::string expected = serialized();
    OrvellTest::TempDir dir;
    const std::string path = dir.path() + "/dump.bin";
    {
        EnvVar dump("OV_DUMP_BINARY", path.c_str());
        OrvellApiTest::clearLog();
        applyEnvironmentSettings(false, api.get(), context);
    }
    EXPECT_EQ(OrvellTest::readFile(path), expected);
    EXPECT_TRUE(OrvellApiTest::logContains("Serialized to " + path + ".\n"));

    // OV_DEBUG=100 writes ctxt.bin in the working directory.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back before
    // later code uses relative paths.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        EnvVar debug("OV_DEBUG", "100");
        applyEnvironmentSettings(false, api.get(), context);
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(OrvellTest::readFile(dir.path() + "/ctxt.bin"), expected);

    // Without an engine or a context nothing is written; a path that cannot be opened is logged.
    const std::string other = dir.path() + "/other.bin";
    {
        EnvVar dump("OV_DUMP_BINARY", other.c_str());
        applyEnvironmentSettings(false, nullptr, context);
        applyEnvironmentSettings(false, api.get(), nullptr);
    }
    EXPECT_FALSE(std::ifstream(other).good());
    {
        // setenv copies the value, so the temporary path string may die at the end of this
        // statement.
        EnvVar dump("OV_DUMP_BINARY", (dir.path() + "/missing/dir/x.bin").c_str());
        // The error is cleared first, so the 0 read afterwards shows that a dump file that cannot
        // be opened sets no engine error.
        setLastError(0);
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(getLastError(api.get()), 0);
    }
}

TEST_F(ContextStreamTest, OutOfCoreModeAndMpsVariables)
{
    RenderContextSettings& settings = context->getSettings();
    Option& options = context->getOptions();
    {
        EnvVar path("OV_OOC_CACHE_PATH", "/tmp/ooc");
        // A cache size of 0 is replaced by 50 when a cache path is given. The 200 set further down
        // is kept, so an explicit size wins over that default.
        settings.m_oocTexCacheSize = 0;
        OrvellApiTest::clearLog();
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_STREQ(settings.m_oocCachePath, "/tmp/ooc");
        EXPECT_EQ(settings.m_oocDiskCache, 1);
        EXPECT_EQ(settings.m_oocTexCacheSize, 50);
        EXPECT_TRUE(OrvellApiTest::logContains("OocCachePath Overwritten: /tmp/ooc (50% cache)\n"));
        settings.m_oocTexCacheSize = 200;
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(settings.m_oocTexCacheSize, 200);
    }
    {
        // A path too long for the settings changes nothing.
        const std::string longPath(600, 'p');
        EnvVar path("OV_OOC_CACHE_PATH", longPath.c_str());
        applyEnvironmentSettings(false, api.get(), context);
        // The settings outlast the variable that filled them, so this still finds the path from
        // the previous block.
        EXPECT_STREQ(settings.m_oocCachePath, "/tmp/ooc");
    }
    struct CacheCase
    {
        const char* m_value;
        s32 m_size;
    };
    // Values are clamped to the range 0 to 4096: 10000 becomes 4096, -5 becomes 0, and 300 passes
    // unchanged.
    for (const CacheCase c : {CacheCase{"10000", 4096}, CacheCase{"-5", 0}, CacheCase{"300", 300}})
    {
        EnvVar size("OV_OOC_TEX_CACHE", c.m_value);
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(settings.m_oocTexCacheSize, c.m_size) << c.m_value;
    }

    struct ModeCase
    {
        const char* m_value;
        s32 m_stage;
    };
    // Mode names are case sensitive: "uv" selects 4, while "UV" matches nothing and leaves the 77
    // in place. The stage is reset on each round because the previous mode's value would otherwise
    // remain.
    for (const ModeCase c : {ModeCase{"normal", 3}, ModeCase{"uv", 4}, ModeCase{"ao", 0x10000},
                             ModeCase{"diffuse", 0x102}, ModeCase{"wireframe", 6}, ModeCase{"UV", 77}})
    {
        options.m_stage = 77;
        EnvVar mode("OV_MODE", c.m_value);
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(options.m_stage, c.m_stage) << c.m_value;
    }
    {
        options.m_stage = 77;
        EnvVar debug("OV_DEBUG", "2");
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(options.m_stage, 0xFFFF);
    }

    // "0x10" begins with a zero but still switches the setting on; a plain decimal reading would
    // stop at the x and give 0.
    for (const char* value : {"0x10", "0", "7"})
    {
        EnvVar mps("OV_USE_MPS", value);
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(settings.m_mps, std::strcmp(value, "0") != 0 ? 1 : 0) << value;
    }
}

TEST_F(ContextStreamTest, DebugOneOpensTheLogOnlyAtStartUp)
{
    Logger* log = Logger::getInstance();
    // The logger is shared by the whole process, so its filter is saved and restored for later
    // tests.
    const u32 saved = log->getFilter();
    log->clearFilter();
    log->addFilter(LOG_BASE);
    {
        EnvVar debug("OV_DEBUG", "1");
        applyEnvironmentSettings(false, api.get(), context);
        EXPECT_EQ(log->getFilter(), u32(LOG_BASE));
        // With the start-up flag set, the filter opens fully even without an engine or a context;
        // the call above, without the flag, leaves it at LOG_BASE.
        applyEnvironmentSettings(true, nullptr, nullptr);
        EXPECT_EQ(log->getFilter(), 0x7fffffffu);
    }
    log->clearFilter();
    log->addFilter(saved);
}

TEST(ContextStreamEnvironment, AllocationOverrideLowersOpenClDevices)
{
    // An engine on OpenCL device 0 (the CPU runtime in the tests) and the CPU path.
    ApiHolder api(create(1u | DEVICE_CPU, 64, 64, 0));
    ApiImpl* impl = api.impl();
    ASSERT_NE(impl, nullptr);
    std::vector<u64> before;
    u64 clDevices = 0;
    for (u64 i = 0; i < impl->getNumDevices(); ++i)
    {
        cmx::Device* device = impl->getDevice(i);
        // Missing devices store 0, so that an index here matches the same device index in the loop
        // below.
        before.push_back(device != nullptr ? device->getMaxAllocSize() : 0);
        clDevices += (device != nullptr && device->getType() == cmx::TYPE_CL) ? 1 : 0;
    }
    if (clDevices == 0)
        GTEST_SKIP() << "no OpenCL device";
    struct Case
    {
        const char* m_value;
        u64 m_limit;  // 0: unchanged
    };
    // Zero or negative limits would refuse every allocation: they are not applied.
    for (const Case c : {Case{"-5", 0}, Case{"0", 0}, Case{"1", 1048576u}, Case{"4096", 1048576u}})
    {
        EnvVar limit("OV_CMX_MAX_ALLOC_OVERRIDE", c.m_value);
        OrvellApiTest::clearLog();
        // The limit belongs to the engine's devices, so no context is needed. The log line appears
        // even for values that are not applied.
        applyEnvironmentSettings(false, api.get(), nullptr);
        EXPECT_TRUE(OrvellApiTest::logContains(std::string("cmx max alloc size overwritten: ") + c.m_value + "MB\n"));
        for (u64 i = 0; i < impl->getNumDevices(); ++i)
        {
            cmx::Device* device = impl->getDevice(i);
            if (device == nullptr || device->getType() != cmx::TYPE_CL)
                continue;
            // A device whose own limit was already below the requested one keeps it, hence the
            // minimum with the value recorded at the start.
            const u64 expected = c.m_limit == 0 ? before[i] : std::min<u64>(before[i], c.m_limit);
            EXPECT_EQ(device->getMaxAllocSize(), expected) << c.m_value;
        }
    }
}

TEST(ContextStreamEnvironment, SetVariableLogsTheValueReadBack)
{
    OrvellApiTest::clearLog();
    setEnvironmentVariable("OV_TEST_VARIABLE", "abc");
    EXPECT_STREQ(std::getenv("OV_TEST_VARIABLE"), "abc");
    EXPECT_TRUE(OrvellApiTest::logContains("Env. variable set OV_TEST_VARIABLE abc\n"));
    // The call changed the real process environment, so the variable is removed again by hand.
    unsetenv("OV_TEST_VARIABLE");
    setDriverEnvironment();
    EXPECT_STREQ(std::getenv("GPU_ADD_QLMV_SIZE"), "1");
}
