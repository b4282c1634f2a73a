// The context-management self-test: the manager comes up and finds a CPU device, a CPU context can
// be made and destroyed, holds a library context, takes and frees its scene lock, and the manager
// shuts down. One result per step.
#include "unittest/unittests.h"

#include "core/contextmanager.h"

namespace brevix::glintwork
{

Result<void> ContextUnitTest::Run()
{
  {
    // No reference is kept: the run shuts the manager down at its end.
    Result<ContextManagerRef> manager = GetContextManager(false);
    if (!manager)
      return manager.GetError();
    AddResult("Test Initialize Context Manager",
              CheckCase(manager.GetValue() != nullptr, BREVIX_SOURCE_POS, "Failed to initialize the context manager"));
  }
  AddResult("Test if renderer is supported",
            CheckCase(HasDevices(), BREVIX_SOURCE_POS, "Failed: Lumetra is not supported"));

  Result<DeviceList> devices = GetDeviceListResult(false);
  if (!devices)
    return devices.GetError();
  const DeviceList& list = devices.GetValue();
  AddResult("Test Get Device List", CheckCase(!list.empty(), BREVIX_SOURCE_POS, "Failed to get any devices"));
  bool anyCpu = false;
  String cpuName;
  Int64 cpuFlag = -1;
  for (const DeviceEntry& entry : list)
    if (entry.IsCpu())
    {
      anyCpu = true;
      cpuName = entry.name;
      cpuFlag = static_cast<Int64>(entry.flag);
    }
  AddResult("Test Find any CPU device", CheckCase(anyCpu, BREVIX_SOURCE_POS, "Failed to get a CPU device"));
  AddResult("Test Get device name",
            CheckCase(!cpuName.empty(), BREVIX_SOURCE_POS, "Failed to get a valid CPU device name"));
  AddResult("Test Get device id", CheckCase(cpuFlag != -1, BREVIX_SOURCE_POS, "Failed to get a valid CPU device id"));

  Result<RenderContextRef> created = CreateUnitTestContext();
  if (!created)
    return created.GetError();
  RenderContextRef context = created.GetValue();
  AddResult("Test Create Unit Test Context",
            CheckCase(context != nullptr, BREVIX_SOURCE_POS, "Failed to initialize unit test context"));
  {
    Result<RenderContextRef> second = CreateUnitTestContext();
    if (!second)
      return second.GetError();
    // Its only holder lets go here, which destroys it.
  }
  AddResult("Test Destructing a context", OK());

  // The cases below need the context; without one they fail rather than go unreported.
  AddResult("Test Get VLM internal context", CheckCase(context && context->GetVlmContext() != nullptr,
                                                       BREVIX_SOURCE_POS, "Failed to get internal lumetra context"));
  if (context)
    (void)context->ExecuteLocked([] { return Int32(0); });
  // The lock taken by the edit is held after it returned, until the batch ends.
  AddResult("Test Acquire Scene Lock", CheckCase(context && context->IsSceneLocked(), BREVIX_SOURCE_POS,
                                                 "Failed to get the scene lock by lock once and call"));
  if (context)
    context->UnlockScene();
  AddResult("Test Release Scene Lock", CheckCase(context && !context->IsSceneLocked(), BREVIX_SOURCE_POS,
                                             "Failed to release the scene lock acquired by lock once and call"));

  ReleaseContextManager();
  AddResult("Test Release Context Manager", OK());
  context.reset();  // after the manager is gone
  return OK();
}

}  // namespace brevix::glintwork
