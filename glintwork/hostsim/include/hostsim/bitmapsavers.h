// Image savers of the headless host: the bitmap-saver plug-ins that write a render's picture to a
// file, each with the output depths it can write (its information flags), and the document's save
// settings that pick one (the saver's id and the requested depth in the render data). The host
// lists its own savers among its plug-ins (FindPlugin with PLUGIN_KIND_BITMAPSAVER) from the start;
// a test lists another one with hostsim::SetHostPlugin.
#pragma once

#include "hostsim/render.h"

namespace brevix
{

constexpr Int32 PLUGIN_KIND_BITMAPSAVER = 14;

// The output depths a saver can write.
enum BitmapSaverFlags : Int32
{
  BITMAPSAVER_DEPTH32 = 1,  // 32-bit float per channel
  BITMAPSAVER_DEPTH8 = 2,   // 8 bits per channel
  BITMAPSAVER_DEPTH16 = 4,  // 16 bits per channel (integer or half float)
};

// The host's own savers.
enum BuiltinBitmapSaver : Int32
{
  BITMAPSAVER_PNG = 1101,   // 8 and 16 bits
  BITMAPSAVER_JPEG = 1102,  // 8 bits
  BITMAPSAVER_EXR = 1103,   // 16-bit half and 32-bit float
  BITMAPSAVER_TIFF = 1104,  // 8, 16 and 32 bits
};

// One of the host's own savers: id, display name, file suffix and information flags.
struct BitmapSaverInfo
{
  Int32 id;
  const char* name;
  const char* suffix;
  Int32 info;
};
BREVIX_API const std::vector<BitmapSaverInfo>& GetBuiltinBitmapSavers();

// The document's save settings (entries of the render data's container).
enum SaveSetting : Int32
{
  RENDERSETTING_SAVER = 5033,       // integer: the id of the saver that writes the picture
  RENDERSETTING_SAVE_DEPTH = 5077,  // integer: the requested depth (SaveDepth)
};
enum SaveDepth : Int32
{
  SAVEDEPTH_8 = 0,
  SAVEDEPTH_16 = 1,
  SAVEDEPTH_32 = 2,  // float
};
// Picks the saver and the requested depth in the render data's save settings.
BREVIX_API void SetSaveFormat(RenderData& renderData, Int32 saverId, Int32 depth);

}  // namespace brevix
