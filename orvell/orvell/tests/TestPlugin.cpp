// An outside plug-in for the tests: its object answers a fixed name, hands out a fixed world-factory
// pointer and counts how often it is made, asked and released.
#include <orvell/orvell/PluginHolder.h>

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
int g_created = 0;
int g_factoryCalls = 0;
int g_released = 0;
int g_lastReleaseFlag = 0;
Orvell::WorldFactoryBase* g_factory = nullptr;

class TestPlugin final : public Orvell::Plugin
{
public:
    const char* getName() override { return "TestPlugin"; }
    Orvell::WorldFactoryBase* createWorldFactory(Orvell::Api*) override
    {
        ++g_factoryCalls;
        return g_factory;
    }
    void release(Orvell::s32 flag) override
    {
        ++g_released;
        g_lastReleaseFlag = flag;
        delete this;
    }
};
}  // namespace

TEST_PLUGIN_EXPORT Orvell::Plugin* ovCreatePlugin()
{
    ++g_created;
    return new TestPlugin();
}

// counters[0..3] = created, factory calls, released, last release flag.
TEST_PLUGIN_EXPORT void testPluginCounters(int* counters)
{
    counters[0] = g_created;
    counters[1] = g_factoryCalls;
    counters[2] = g_released;
    counters[3] = g_lastReleaseFlag;
}

TEST_PLUGIN_EXPORT void testPluginSetFactory(Orvell::WorldFactoryBase* factory)
{
    g_factory = factory;
}
