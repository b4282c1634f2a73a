// The colour management of a viewport: the view's and the document's colour settings read at each
// redraw into a display colour converter, the colour transforms the host asks the render class
// for, and the draw port's colour-conversion post effect.
#pragma once

#include "displaycolorconverter.h"

#include <array>

namespace brevix::glintwork
{

// The post effect's parameters.
constexpr const char* POSTEFFECT_COLORCONVERSION = "colorconversion";
constexpr const char* POSTEFFECT_CONVERSION_SOURCE = "brevix.drawport.posteffect.colorconversion_source";
constexpr const char* POSTEFFECT_CONVERSION_TARGET = "brevix.drawport.posteffect.colorconversion_target";
constexpr const char* POSTEFFECT_CONVERSION_INVERSE_SRGB = "brevix.drawport.posteffect.colorconversion_apply_inverse_srgb";

class ViewportColorProfile
{
public:
  // A colour transform of the host's kinds 0 (document to render), 1 (render to document) and 2
  // (into the view profile), with the data it is called with.
  struct Transform
  {
    Vec3 (*function)(const Vec3& colour, const void* data) = nullptr;
    const void* data = nullptr;
  };

  ViewportColorProfile() = default;
  ViewportColorProfile(const ViewportColorProfile&) = delete;
  ViewportColorProfile& operator=(const ViewportColorProfile&) = delete;

  // Reads the view's (none before the viewport is initialised) and the document's colour settings.
  // The host's error of a view conversion it cannot prepare is returned; colour management is then
  // off until an update succeeds.
  Result<void> Update(BaseDraw* view, const BaseDocument* doc);
  // The display profile while colour management is active, else the empty profile.
  ColorProfile GetDisplayColorProfile() const;
  // Kinds 0 to 2 through their transform when it is set; other kinds, and kinds without one,
  // return the colour unchanged.
  Vec3 TransformColor(const Vec3& colour, Int32 kind) const;
  // Creates or updates the draw port's colour-conversion post effect (under `key`) while the view
  // needs a conversion into its profile, else drops `effect`. `srgbTarget` tells that the draw
  // port's target encodes its values with the sRGB curve when shown: the conversion then ends with
  // the inverse sRGB step, and `inverseSrgb` tells later effects that work on display values that
  // they need it too.
  Result<void> SetupPostEffect(bool srgbTarget, DrawPort& drawport, const String& key, DrawPortPostEffectRef& effect,
                               bool& inverseSrgb) const;

  bool IsColorManagementActive() const { return _colorManagement; }
  const DisplayColorConverter& GetConverter() const { return _converter; }

private:
  bool _colorManagement = false;
  std::array<Transform, 3> _transforms{};
  ColorProfile _displayProfile = ColorProfile::EMPTY;
  DisplayColorConverter _converter;
};

}  // namespace brevix::glintwork
