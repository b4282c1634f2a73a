// Colour-profile values and the display profile.
#include "hostsim/colormanagement.h"

#include "hostsim/render.h"

#include <cstring>

namespace brevix
{

Data ColorProfileData(ColorProfile profile)
{
  HostValue value;
  value.type = DATATYPE_COLORPROFILE;
  const Int32 code = static_cast<Int32>(profile);
  value.bytes.resize(sizeof(code));
  std::memcpy(value.bytes.data(), &code, sizeof(code));
  return Data(std::move(value));
}

std::optional<ColorProfile> ColorProfileFromData(const Data* value)
{
  const HostValue* v = value ? value->GetHostValue() : nullptr;
  if (!v || v->type != DATATYPE_COLORPROFILE || v->bytes.size() != sizeof(Int32))
    return std::nullopt;
  Int32 code = 0;
  std::memcpy(&code, v->bytes.data(), sizeof(code));
  return static_cast<ColorProfile>(code);
}

ColorProfile GetDisplayColorProfile()
{
  const BaseContainer world = GetWorldContainer(0);
  return ColorProfileFromData(world.GetDataPointer(WORLD_DISPLAY_COLORPROFILE)).value_or(ColorProfile::SRGB);
}

}  // namespace brevix
