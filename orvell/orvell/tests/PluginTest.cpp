/*
 * Drives PluginHolder with real shared libraries and watches the effects from outside, through
 * counters exported by the test plug-in and through the log. A pinned handle keeps that library
 * loaded, so its counters can be compared before and after a holder is gone. The engine tests
 * switch loading on with an environment variable, create an engine and follow the plug-in from its
 * holder to the world factory of a new render context. The variable is process-wide, so those
 * tests clear it at the end.
 */
#include "ApiTestHelpers.h"

#include <orvell/orvell/PluginHolder.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

using namespace Orvell;
using namespace OrvellApiTest;

namespace
{
// The order must match the four ints that testPluginCounters fills in, since countersOf copies
// them by position.
struct Counters
{
    int created, factoryCalls, released, lastReleaseFlag;
};

// Without the exported symbol the values stay at -1, so checks that expect a count to grow fail
// instead of reading garbage.
Counters countersOf(void* module)
{
    typedef void (*CountersFunc)(int*);
    auto read = reinterpret_cast<CountersFunc>(dlsym(module, "testPluginCounters"));
    int values[4] = {-1, -1, -1, -1};
    if (read != nullptr)
        read(values);
    return {values[0], values[1], values[2], values[3]};
}

// Keeps the test plug-in loaded across holders so that its counters survive them.
struct PinnedPlugin
{
    // The loader maps one library once and counts its opens, so this handle sees the same counters
    // that the holders change.
    PinnedPlugin() : m_module(dlopen(ORVELL_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {}
    ~PinnedPlugin()
    {
        if (m_module != nullptr)
            dlclose(m_module);
    }
    Counters counters() const { return countersOf(m_module); }
    void* m_module;
};

TEST(PluginTest, HolderLoadsAnAbsolutePathAndReleasesItsObject)
{
    PinnedPlugin pinned;
    ASSERT_NE(pinned.m_module, nullptr) << dlerror();
    // The counters last as long as the library is loaded, so only differences from this point are
    // compared.
    const Counters start = pinned.counters();
    clearLog();
    {
        PluginHolder a(ORVELL_TEST_PLUGIN);
        PluginHolder b(ORVELL_TEST_PLUGIN);
        ASSERT_NE(a.getPlugin(), nullptr);
        ASSERT_NE(b.getPlugin(), nullptr);
        EXPECT_NE(a.getPlugin(), b.getPlugin());
        EXPECT_STREQ(a.getPlugin()->getName(), "TestPlugin");
        EXPECT_EQ(a.getPlugin()->createWorldFactory(nullptr), nullptr);
        EXPECT_EQ(pinned.counters().created, start.created + 2);
        EXPECT_EQ(pinned.counters().factoryCalls, start.factoryCalls + 1);
        EXPECT_TRUE(logContains("Plugin Loaded: TestPlugin"));
        EXPECT_TRUE(logContains(std::string("Plugin library ") + ORVELL_TEST_PLUGIN));

        // a is unloaded by hand and then destroyed with b at the end of the block. The total of
        // two releases checked afterwards shows that its destructor does not release the object
        // again.
        a.unload();
        EXPECT_EQ(a.getPlugin(), nullptr);
        EXPECT_EQ(a.getModule(), nullptr);
        EXPECT_EQ(pinned.counters().released, start.released + 1);
        EXPECT_EQ(pinned.counters().lastReleaseFlag, 1);
        EXPECT_NE(b.getPlugin(), nullptr);
    }
    EXPECT_EQ(pinned.counters().released, start.released + 2);
}

TEST(PluginTest, RelativeMissingAndEntrylessLibrariesGiveNoPlugin)
{
    clearLog();
    PluginHolder relative("libOrvellPlugin64D.so");
    EXPECT_EQ(relative.getPlugin(), nullptr);
    EXPECT_EQ(relative.getModule(), nullptr);
    EXPECT_TRUE(logContains("Plugin path is not absolute, not loaded: libOrvellPlugin64D.so"));

    PluginHolder missing("/nonexistent/libOrvellPlugin64D.so");
    EXPECT_EQ(missing.getPlugin(), nullptr);
    EXPECT_EQ(missing.getModule(), nullptr);

    PluginHolder noEntry(ORVELL_TEST_PLUGIN_NOENTRY);
    EXPECT_EQ(noEntry.getPlugin(), nullptr);
    // The library itself opens, so the module is kept although it yields no plug-in.
    EXPECT_NE(noEntry.getModule(), nullptr);

    PluginHolder none(nullptr);
    EXPECT_EQ(none.getPlugin(), nullptr);
    EXPECT_FALSE(logContains("Plugin Loaded"));
}

TEST(PluginTest, EngineLoadsThePluginOnlyWhenEnabled)
{
    // Removes a value the process may have inherited, so that the disabled state is what gets
    // tested.
    unsetenv(PLUGIN_ENABLE_VARIABLE);
    EXPECT_EQ(PluginHolder::resolveEnginePluginPath(), "");
    {
        ApiHolder api(create(DEVICE_CPU, 1980, 1080, 0));
        ASSERT_NE(api.impl(), nullptr);
        EXPECT_EQ(api.impl()->getPluginHolder().getPlugin(), nullptr);
        EXPECT_EQ(api.impl()->getPluginHolder().getModule(), nullptr);
    }

    setenv(PLUGIN_ENABLE_VARIABLE, "1", 1);
    // Beside the program that holds the engine code, by absolute path.
    char self[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed buffer and the size less one keep a final zero in
    // place.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string directory(self);
    // Keeps the slash: /a/b/test becomes /a/b/, ready for the file name.
    directory.resize(directory.rfind('/') + 1);
    EXPECT_EQ(PluginHolder::resolveEnginePluginPath(), directory + PLUGIN_FILE_NAME);
    {
        ApiHolder a(create(DEVICE_CPU, 1980, 1080, 0));
        ApiHolder b(create(DEVICE_CPU, 1980, 1080, 0));
        ASSERT_NE(a.impl(), nullptr);
        Plugin* pa = a.impl()->getPluginHolder().getPlugin();
        Plugin* pb = b.impl()->getPluginHolder().getPlugin();
        ASSERT_NE(pa, nullptr);
        ASSERT_NE(pb, nullptr);
        EXPECT_NE(pa, pb);
        EXPECT_STREQ(pa->getName(), "TestPlugin");
    }
    unsetenv(PLUGIN_ENABLE_VARIABLE);
}

class PluginFactory : public WorldFactoryBase
{
public:
    int create(Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
    int update(int, Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
};

TEST(PluginTest, PluginSuppliesTheWorldFactoryOfNewRenderContexts)
{
    setenv(PLUGIN_ENABLE_VARIABLE, "1", 1);
    {
        ApiHolder api(create(DEVICE_CPU, 64, 64, 0));
        void* module = api.impl()->getPluginHolder().getModule();
        ASSERT_NE(module, nullptr);
        auto setFactory = reinterpret_cast<void (*)(WorldFactoryBase*)>(dlsym(module, "testPluginSetFactory"));
        ASSERT_NE(setFactory, nullptr);
        PluginFactory* factory = new PluginFactory();
        factory->addRef();
        // Has to come before CreateRenderContext, since the context gets its factory while it is
        // being created.
        setFactory(factory);
        RenderContextNode* context = CreateRenderContext(api.get(), "rc");
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->getWorldFactory(), factory);
        EXPECT_EQ(factory->getRefCount(), 2);
        // A plug-in without a factory leaves the context's own.
        setFactory(nullptr);
        RenderContextNode* second = CreateRenderContext(api.get(), "rc2");
        EXPECT_NE(second->getWorldFactory(), factory);
        api.impl()->m_r = nullptr;
        // Destroyed inside the block so that the factory's count can be read afterwards: it drops
        // from 2 to 1. Clearing m_api then keeps the holder from pointing at the destroyed engine.
        destroy(api.m_api);
        api.m_api = nullptr;
        EXPECT_EQ(factory->getRefCount(), 1);
        factory->release();
        factory->release();
    }
    unsetenv(PLUGIN_ENABLE_VARIABLE);
}
}  // namespace
