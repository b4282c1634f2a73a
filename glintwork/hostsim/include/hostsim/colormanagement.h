// Colour management of the headless host: colour-profile values in settings, the display profile
// of the world preferences and the ids a render class reads of the view and the document.
#pragma once

#include "hostsim/materials.h"

#include <optional>

namespace brevix
{

// The host data type of a colour-profile value (kept as a host value of this type).
constexpr Int32 DATATYPE_COLORPROFILE = 200000266;
// World preference: the display's colour profile (a colour-profile value; sRGB when not set).
constexpr Int32 WORLD_DISPLAY_COLORPROFILE = 1086;
// View parameter: colour handling of the view (integer, on unless 0).
constexpr Int32 VIEW_COLOR_MANAGEMENT = 1080;
// Image attribute: the colour profile an image's pixels are in (BaseBitmap::SetProfile; the host's
// default is the empty profile, pixels shown as they are).
constexpr Int32 IMAGE_ATTRIBUTE_COLORPROFILE = 21;

// A colour-profile value; any profile number is kept, known or not.
BREVIX_API Data ColorProfileData(ColorProfile profile);
// The profile of a colour-profile value; none for an empty value or a value of another type.
BREVIX_API std::optional<ColorProfile> ColorProfileFromData(const Data* value);
// The display profile of the world preferences (WORLD_DISPLAY_COLORPROFILE of the host's own
// container); sRGB when the preference holds no colour-profile value.
BREVIX_API ColorProfile GetDisplayColorProfile();

}  // namespace brevix
