// A small plug-in module for the module tests: it declares its id and dependencies, two
// configuration keys and three init steps (the first publishes the module's information, the one
// declared last runs before the one declared before it, which depends on it), and its entry registers
// a self-test class on start and withdraws it on end. Every step writes a console line, so the tests
// can read the order.
#include <hostsim/core.h>
#include <hostsim/module.h>
#include <hostsim/unittest.h>

using namespace brevix;

namespace
{
ModuleDeclaration s_module("net.hostsim.testmodule", {"brevix.core.framework", "brevix.misc.framework"});
}

BREVIX_CONFIG_INT(g_testCacheSec, 10, 0, 10000, "Seconds a test scene is kept.");
BREVIX_CONFIG_STRING(g_testVerbosity, "none", "Output verbosity level (none, info, debug, error).");

namespace
{
void Line(const String& text) { OutputToConsole(OUTPUT_DIAGNOSTIC, BREVIX_SOURCE_POS, text); }

// The first init step reads the keys: it sees the values the host was configured with.
ModuleInitStep s_first(
  "first",
  []() -> Result<void> {
    Line(FormatString("init first: g_testCacheSec=@ g_testVerbosity=@", g_testCacheSec, g_testVerbosity));
    DataDictionary info;
    (void)info.Set(Id("brevix.moduleversioninfo.modulename"), Data("hostsimtest"));
    return PublishModuleInfo(Id("brevix.moduleinfo.hostsimtest"), info);
  },
  [] { Line("free first"); });

#ifdef HOSTSIM_TEST_UNKNOWN_DEPENDENCY
ModuleInitStep s_third("third", {"second", "fourth"}, 
#else
ModuleInitStep s_third("third", {"second"}, 
#endif
                       [] { Line("init third"); return OK(); }, [] { Line("free third"); });

ModuleInitStep s_second(
  "second",
  []() -> Result<void> {
#ifdef HOSTSIM_TEST_FAILING_INIT
    return IllegalStateError(BREVIX_SOURCE_POS, "second step refused");
#else
    Line("init second");
    return OK();
#endif
  },
  [] { Line("free second"); });

const Id kTestId("brevix.unittest.hostsimtest");

class ModuleSelfTest : public UnitTestInterface
{
public:
  Result<void> Run() override
  {
    AddResult(FormatString("Test: \"@\"", "module"), OK());
    return OK();
  }
};

bool Start()
{
  Line("start");
  return UnitTestClasses()
    .Insert(kTestId, [] { return Result<std::unique_ptr<UnitTestInterface>>(std::make_unique<ModuleSelfTest>()); })
    .IsSuccess();
}

void End()
{
  Line("end");
  UnitTestClasses().Erase(kTestId);
}

bool Message(Int32 id, void* data)
{
  if (id == 0 && data)
  {
    *static_cast<Int32*>(data) = 10000;
    return true;
  }
  return false;
}
}  // namespace

BREVIX_DEFINE_MODULE_ENTRY(Start, End, Message)
