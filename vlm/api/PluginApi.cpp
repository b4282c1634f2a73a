// Registration of render-engine plug-ins.

#include <cstdint>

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
      // A registered id is assigned to its replay variable, which later calls name.
      if (id >= 0) {
        const void* asHandle = reinterpret_cast<const void*>(static_cast<std::intptr_t>(id));
        t.DeclareHandleVariable("vlm_int", "orvellPluginID_0x", asHandle);
        t.WritePluginId(id);
        t.Write(" = ");
      }
      t.BeginCall("vlmRegisterPlugin");
      t.WriteString(path);
      t.EndCall();
      if (id < 0) {
        t.Write("// ERROR : vlmRegisterPlugin FAILED : returns -1\r\n");
      }
    }
  } catch (...) {
    // Recording never changes the result.
  }
  return id;
}
