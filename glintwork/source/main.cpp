#include "main.h"

#include "core/contextmanager.h"
#include "nodematerial/ids.h"
#include "menus.h"
#include "nodematerial/node_space_vlm.h"
#include "nodematerial/previews/viewportexporter.h"
#include "registrations.h"
#include "utility.h"

#include <hostsim/module.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace brevix::glintwork
{

namespace
{
// Holding the OpenCL runtime keeps it loaded while the module lives. It is loaded by its system
// name through the system loader's own search only, never from a document or working folder.
constexpr const char* OPENCL_RUNTIME = "libOpenCL.so.1";

std::mutex s_openClMutex;
LibraryRef s_openCl;

String VersionNumberString()
{
  char text[32];
  std::snprintf(text, sizeof(text), "0x%09X", static_cast<unsigned>(VLM_API_VERSION));
  return String(text) + "_" + BUILD_ID;
}
}  // namespace

Url GetPluginResourceFolder()
{
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&GetPluginResourceFolder), &info) || !info.dli_fname)
    return Url();
  return Url::FromPath(info.dli_fname).GetDirectory().Append("res");
}

Result<void> InitializeMainModule()
{
  const Url runtime(OPENCL_RUNTIME);
  if (!runtime.IsEmpty())
  {
    Result<LibraryRef> lib = Library::Load(runtime);
    if (lib.IsSuccess())
    {
      std::lock_guard<std::mutex> lock(s_openClMutex);
      s_openCl = lib.GetValue();
    }
    else
      OutputToConsole(OUTPUT_DIAGNOSTIC, SourcePosition{"main", 304}, lib.GetError().ToString());
  }

  DataDictionary info;
  Result<void> r = info.Set(ids::MODULE_INFO_NAME, Data("quorvanelumetra"));
  if (r)
    r = info.Set(ids::MODULE_INFO_DESCRIPTION, Data("Quorvane Velkor Lumetra"));
  if (r)
    r = info.Set(ids::MODULE_INFO_VERSION, Data(VersionNumberString()));
  if (r)
    r = PublishModuleInfo(ids::MODULE_INFO, info);
  if (r.IsError())
    return r;
  return RegisterVlmNodeSpace(GetPluginResourceFolder());
}

void FreeMainModule()
{
  UnregisterVlmNodeSpace();
  std::lock_guard<std::mutex> lock(s_openClMutex);
  s_openCl.reset();
}

bool StartPlugin()
{
  g_guiForbidden.store(GetHostInfo(HOST_INFO_FORBID_GUI) != 0);
  if (!IsSupportedHostEdition() || GetHostEdition() == 5)
    return true;
  if (!InitPluginResource(GetPluginResourceFolder()))
    return false;
  if (!RegisterGlintworkPlugin() || !RegisterVolumeTag() || !RegisterVolumeGridLibrary() || !RegisterSceneHook())
    return false;
  RegisterMenuCommands();
  (void)RegisterGlintworkPrefs();
  return true;
}

// The preview scenes live in contexts of the manager: they go first.
void EndPlugin()
{
  ReleasePreviewSceneCache();
  ReleaseContextManager();
}

namespace
{
// The node space names the viewport material class, so it is set up after the class.
ModuleInitStep s_main("brevix.glintwork.main",
                      {"brevix.glintwork.enumerations", "brevix.glintwork.datatypes", VIEWPORT_MATERIAL_DEPENDENCY},
                      [] { return InitializeMainModule(); }, [] { FreeMainModule(); });
}  // namespace

}  // namespace brevix::glintwork

BREVIX_DEFINE_MODULE_ENTRY(brevix::glintwork::StartPlugin, brevix::glintwork::EndPlugin,
                           brevix::glintwork::HandlePluginMessage)
