/*
 * Keeps the self-test factories in a registry and runs one test by its id. Each run makes a new
 * test object, which collects named results through AddResult.
 */
#include "HostState.h"

namespace brevix
{

UnitTestInterface::~UnitTestInterface() = default;

void UnitTestInterface::AddResult(const String& name, const Result<void>& result)
{
  UnitTestResult r;
  r.name = name;
  if (result.IsError())
    r.error = result.GetError();
  _results.push_back(std::move(r));
}

Error MakeUnitTestError(SourcePosition pos, const String& message) { return Error(ErrorKind::UNIT_TEST, message, pos); }

Registry<UnitTestFactory>& UnitTestClasses()
{
  // Built on first use, so registrations made during static initialisation find it ready.
  static auto* r = new Registry<UnitTestFactory>(Id("brevix.registry.unittestclasses"));
  return *r;
}

}  // namespace brevix

namespace hostsim
{

Result<UnitTestRun> RunUnitTest(Id testId)
{
  std::optional<UnitTestFactory> factory = UnitTestClasses().Find(testId);
  if (!factory)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No self-test is registered as " + testId.GetString());
  Result<std::unique_ptr<UnitTestInterface>> test = (*factory)();
  if (!test)
    return test.GetError();
  if (!test.GetValue())
    return IllegalStateError(BREVIX_SOURCE_POS, "The self-test class " + testId.GetString() + " made no test");
  UnitTestRun run;
  Result<void> r = test.GetValue()->Run();
  // A failed run is stored beside the results instead of being returned, so results recorded
  // before the failure still reach the caller.
  if (r.IsError())
    run.runError = r.GetError();
  run.results = test.GetValue()->GetResults();
  return run;
}

}  // namespace hostsim
