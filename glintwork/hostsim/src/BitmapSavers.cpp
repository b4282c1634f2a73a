// The host's own image savers and the save settings of render data.
#include "hostsim/bitmapsavers.h"

namespace brevix
{

const std::vector<BitmapSaverInfo>& GetBuiltinBitmapSavers()
{
  static const auto* savers = new std::vector<BitmapSaverInfo>{
    {BITMAPSAVER_PNG, "PNG", "png", BITMAPSAVER_DEPTH8 | BITMAPSAVER_DEPTH16},
    {BITMAPSAVER_JPEG, "JPEG", "jpg", BITMAPSAVER_DEPTH8},
    {BITMAPSAVER_EXR, "OpenEXR", "exr", BITMAPSAVER_DEPTH16 | BITMAPSAVER_DEPTH32},
    {BITMAPSAVER_TIFF, "TIFF", "tif", BITMAPSAVER_DEPTH8 | BITMAPSAVER_DEPTH16 | BITMAPSAVER_DEPTH32},
  };
  return *savers;
}

namespace
{
// The host lists its own savers among its plug-ins as it loads.
const bool s_builtinSaversListed = [] {
  for (const BitmapSaverInfo& saver : GetBuiltinBitmapSavers())
    hostsim::SetHostPlugin(HostPluginInfo{PLUGIN_KIND_BITMAPSAVER, saver.id, saver.info});
  return true;
}();
}  // namespace

void SetSaveFormat(RenderData& renderData, Int32 saverId, Int32 depth)
{
  renderData.SetParameter(RENDERSETTING_SAVER, Data(saverId));
  renderData.SetParameter(RENDERSETTING_SAVE_DEPTH, Data(depth));
}

}  // namespace brevix
