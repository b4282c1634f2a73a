// The host's self-test facility: test classes registered in "brevix.registry.unittestclasses", a base
// class whose Run the host calls and through which every check reports a named result, and the
// unit-test error.
#pragma once

#include "hostsim/core.h"

namespace brevix
{

// One reported check: its name and its error, or none when it passed.
struct UnitTestResult
{
  String name;
  std::optional<Error> error;
};

class BREVIX_API UnitTestInterface
{
public:
  virtual ~UnitTestInterface();
  // Runs the test's checks; answers an error only when the test could not go on.
  virtual Result<void> Run() = 0;
  // Reports one check: no error when it passed.
  void AddResult(const String& name, const Result<void>& result);
  const std::vector<UnitTestResult>& GetResults() const { return _results; }

private:
  std::vector<UnitTestResult> _results;
};

// Makes a unit-test error ("brevix.error.unittest") with the check's position and message.
BREVIX_API Error MakeUnitTestError(SourcePosition pos, const String& message);

using UnitTestFactory = std::function<Result<std::unique_ptr<UnitTestInterface>>()>;
// The registry of self-test classes, keyed by test id.
BREVIX_API Registry<UnitTestFactory>& UnitTestClasses();

}  // namespace brevix
