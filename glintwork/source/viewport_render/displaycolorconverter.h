// Display colour conversion: how colours and rendered images go between the document's colour
// space, the space the renderer works in and the profile the views show images in.
#pragma once

#include <hostsim/colormanagement.h>
#include <hostsim/drawport.h>

#include <functional>
#include <memory>

namespace brevix::glintwork
{

class DisplayColorConverter;

// The host's standard profiles: 1 the linear profile, 0 sRGB, anything else the empty profile.
ColorProfile GetStandardProfile(Int32 selector);
// The working profile of a converter: linear with linear workflow, else sRGB.
ColorProfile GetStandardProfile(const DisplayColorConverter& converter);

class DisplayColorConverter
{
public:
  using ColorFunction = std::function<Vec3(const Vec3&)>;
  using ColorFunctionF = std::function<Vec3f(const Vec3f&)>;
  using ColorFunctionRgbaF = std::function<Vec4f(const Vec4f&)>;

  DisplayColorConverter() = default;
  // The colour functions capture the converter: it stays where it was made.
  DisplayColorConverter(const DisplayColorConverter&) = delete;
  DisplayColorConverter& operator=(const DisplayColorConverter&) = delete;

  // Prepares the converter for a document (or none) shown in a view (its parameters, or none):
  // colour handling, the document's colour functions and, when the view profile (the given one
  // when useGivenProfile, else the host's display profile) is not the working profile, the
  // conversions into the view profile. A conversion the host cannot prepare (an unknown profile)
  // returns the host's error; the converter then converts nothing into the view profile.
  Result<void> Init(const BaseContainer* viewSettings, const BaseDocument* doc, bool useGivenProfile = false,
                    ColorProfile givenProfile = ColorProfile::EMPTY);

  // The document's space to the render's and back (empty functions when the mode is 2), and into
  // the view profile (always set; unchanged colours without a view conversion).
  const ColorFunction& ToRender() const { return _toRender; }
  const ColorFunction& FromRender() const { return _fromRender; }
  const ColorFunctionF& ToRenderF() const { return _toRenderF; }
  const ColorFunctionF& FromRenderF() const { return _fromRenderF; }
  const ColorFunctionF& ToViewF() const { return _toViewF; }
  const ColorFunctionRgbaF& ToViewRgbaF() const { return _toViewRgbaF; }

  // Converts a rendered image for display into `target`'s profile attribute and, when a copy in
  // the view profile is needed, `result` (in `pixelFormat`, a three- or four-float mode).
  // `usableUnchanged` tells that the source can be shown as it is (a linear image on an sRGB view).
  Result<void> ConvertForDisplay(bool imageIsLinear, const BaseBitmap& source, Int32 pixelFormat, BaseBitmap& target,
                                 std::shared_ptr<BaseBitmap>& result, bool& usableUnchanged) const;

  Int32 GetColorMode() const { return _colorMode; }
  bool IsLinearWorkflow() const { return _linearWorkflow; }
  bool HasProfileConversion() const { return _profileConversion; }
  bool IsEnabled() const { return _enabled; }
  Int32 GetTransformKind() const { return _transformKind; }
  // The view profile, or the empty profile when there is none.
  ColorProfile GetViewProfile() const { return _viewProfile; }

private:
  Int32 _colorMode = 1;
  bool _linearWorkflow = false;
  bool _profileConversion = false;
  bool _enabled = false;
  ColorFunction _toRender, _fromRender;
  ColorFunctionF _toRenderF, _fromRenderF;
  Int32 _transformKind = 0;
  ColorFunctionF _toViewF;
  ColorFunctionRgbaF _toViewRgbaF;
  ColorProfile _viewProfile = ColorProfile::EMPTY;
  ColorProfileConverter _viewConversion, _viewConversionAlpha, _imageConversion;

  Result<void> PrepareViewConversions(ColorProfile working);
};

}  // namespace brevix::glintwork
