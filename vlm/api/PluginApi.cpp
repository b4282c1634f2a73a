// Registration of render-engine plug-ins.

#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "plugin/HxPluginManager.h"

extern "C" VLM_API vlm_int vlmRegisterPlugin(const vlm_char* path) {
  // Registers first and records afterwards; raises nothing.
  vlm_int id = -1;
  try {
    if (path != nullptr) {
      id = HxPluginManager::Instance().RegisterPlugin(path);
    }
  } catch (...) {
    id = -1;
  }
  try {
    HxApiTracer& t = HxApiTracer::Instance();
    vlm::TracerLock lock;
    if (t.IsActive()) {
      if (id >= 0) {
        const std::string variable = "orvellPluginID_0x" + HxApiTracer::ToHex(static_cast<std::uint64_t>(id), 4);
        t.Write("vlm_int %s = ", variable.c_str());
      }
      t.BeginCall("vlmRegisterPlugin");
      t.WriteString(path);
      t.EndCall();
      if (id < 0) {
        t.Write("// ERROR : vlmRegisterPlugin FAILED : returns -1\n");
      }
    }
  } catch (...) {
    // Recording never changes the result.
  }
  return id;
}
