// Display colour conversion.
#include "displaycolorconverter.h"

namespace brevix::glintwork
{

namespace
{
constexpr Int32 DOC_COLOR_MODE = 2101;
constexpr Int32 DOC_LINEAR_WORKFLOW = 2102;

Vec3f ToFloat(const Vec3& c)
{
  return Vec3f{{static_cast<Float32>(c[0]), static_cast<Float32>(c[1]), static_cast<Float32>(c[2])}};
}

Vec3 ToDouble(const Vec3f& c) { return Vec3{{c[0], c[1], c[2]}}; }

// COLORSPACE_NONE yields a pass-through rather than an empty function, because an empty one is how
// callers recognise colour mode 2. The float variant below makes the same choice but runs the
// transform in double and narrows only the result.
DisplayColorConverter::ColorFunction Transformation(Int32 t)
{
  if (t == COLORSPACE_NONE)
    return [](const Vec3& c) { return c; };
  return [t](const Vec3& c) { return TransformColor(c, t); };
}

DisplayColorConverter::ColorFunctionF TransformationF(Int32 t)
{
  if (t == COLORSPACE_NONE)
    return [](const Vec3f& c) { return c; };
  return [t](const Vec3f& c) { return ToFloat(TransformColor(ToDouble(c), t)); };
}

bool IsSrgb(ColorProfile p) { return ProfilesEqual(p, GetStandardProfile(0)); }
bool IsLinear(ColorProfile p) { return ProfilesEqual(p, GetStandardProfile(1)); }
}  // namespace

ColorProfile GetStandardProfile(Int32 selector)
{
  switch (selector)
  {
    case 1:
      return ColorProfile::LINEAR_RGB;
    case 0:
      return ColorProfile::SRGB;
    default:
      return ColorProfile::EMPTY;
  }
}

ColorProfile GetStandardProfile(const DisplayColorConverter& converter)
{
  return GetStandardProfile(converter.IsLinearWorkflow() ? 1 : 0);
}

// Prepares one conversion for three-float colours, one for four-float colours and one for
// four-float images, stopping at the first failure. The flag that lets them be used is raised
// last, so a partly prepared set is never applied.
Result<void> DisplayColorConverter::PrepareViewConversions(ColorProfile working)
{
  // Each conversion takes colours of the working profile into the view profile.
  Result<void> r = _viewConversion.Prepare(COLORMODE_RGBf, working, COLORMODE_RGBf, _viewProfile);
  if (r.IsSuccess())
    r = _viewConversionAlpha.Prepare(COLORMODE_ARGBf, working, COLORMODE_ARGBf, _viewProfile);
  if (r.IsSuccess())
    r = _imageConversion.Prepare(COLORMODE_ARGBf, working, COLORMODE_ARGBf, _viewProfile);
  if (r.IsError())
    return r;
  _profileConversion = true;
  return OK();
}

Result<void> DisplayColorConverter::Init(const BaseContainer* viewSettings, const BaseDocument* doc,
                                         bool useGivenProfile, ColorProfile givenProfile)
{
  // Init may run again on the same converter, so the results of an earlier run are dropped before
  // anything can fail.
  _profileConversion = false;
  _viewProfile = ColorProfile::EMPTY;
  _transformKind = 0;
  if (!doc)
  {
    // Without a document the workflow is not linear, so the working profile is sRGB and the choice
    // further down ends at transform kind 2.
    _colorMode = 1;
    _linearWorkflow = false;
    _enabled = true;
  }
  else if (viewSettings && viewSettings->GetInt32(VIEW_COLOR_MANAGEMENT, 1) == 0)
  {
    // A view that switches colour management off gets pass-through functions and no view profile.
    // A view lacking the setting counts as managed, since the default is 1.
    _colorMode = 1;
    _linearWorkflow = false;
    _enabled = false;
  }
  else
  {
    _colorMode = doc->GetData().GetInt32(DOC_COLOR_MODE, 0);
    _linearWorkflow = doc->GetData().GetBool(DOC_LINEAR_WORKFLOW, true);
    _enabled = true;
  }

  // A failed preparation is returned once the colour functions are set, so that none is left
  // over from an earlier preparation.
  Result<void> prepared = OK();
  if (_enabled)
  {
    const ColorProfile view = useGivenProfile ? givenProfile : GetDisplayColorProfile();
    if (view != ColorProfile::EMPTY)
      _viewProfile = view;
    // Reads the workflow flag, so the flag has to be settled before this point.
    const ColorProfile working = GetStandardProfile(*this);
    // Equal profiles need no conversion: with linear workflow off and an sRGB display, the view
    // profile is recorded but the conversion flag stays false.
    if (_viewProfile != ColorProfile::EMPTY && !ProfilesEqual(_viewProfile, working))
      prepared = PrepareViewConversions(working);
  }

  if (_colorMode == 2)
  {
    _toRender = nullptr;
    _fromRender = nullptr;
    _toRenderF = nullptr;
    _fromRenderF = nullptr;
  }
  else
  {
    // Only two combinations transform: mode 0 with linear workflow turns sRGB into linear for the
    // render, and mode 1 without it does the reverse. Mode 0 without linear workflow, for example,
    // keeps both directions at COLORSPACE_NONE and the kind at 0.
    Int32 to = COLORSPACE_NONE, from = COLORSPACE_NONE;
    if (_enabled && _colorMode == 0 && _linearWorkflow)
    {
      to = COLORSPACE_SRGB_TO_LINEAR;
      from = COLORSPACE_LINEAR_TO_SRGB;
      _transformKind = 1;
    }
    else if (_enabled && _colorMode == 1 && !_linearWorkflow)
    {
      to = COLORSPACE_LINEAR_TO_SRGB;
      from = COLORSPACE_SRGB_TO_LINEAR;
      _transformKind = 2;
    }
    _toRender = Transformation(to);
    _fromRender = Transformation(from);
    _toRenderF = TransformationF(to);
    _fromRenderF = TransformationF(from);
  }

  // The flag is read at call time, and the conversion works in place on a copy, so a failed
  // conversion returns the untouched input.
  _toViewF = [this](const Vec3f& c) {
    Vec3f out = c;
    if (_profileConversion && _viewConversion.Convert(out.c.data(), out.c.data(), 1).IsSuccess())
      return out;
    return c;
  };
  _toViewRgbaF = [this](const Vec4f& c) {
    Vec4f out = c;
    if (_profileConversion && _viewConversionAlpha.Convert(out.c.data(), out.c.data(), 1).IsSuccess())
      return out;
    return c;
  };
  return prepared;
}

// Ends in one of three ways: no view conversion (no copy, target profile emptied), a linear image
// on an sRGB view (no copy, source usable), or a new image that is converted or only relabelled.
// When an error is returned, neither target nor result has been changed.
Result<void> DisplayColorConverter::ConvertForDisplay(bool imageIsLinear, const BaseBitmap& source, Int32 pixelFormat,
                                                      BaseBitmap& target, std::shared_ptr<BaseBitmap>& result,
                                                      bool& usableUnchanged) const
{
  usableUnchanged = false;
  if (!_profileConversion)
  {
    result.reset();
    target.SetProfile(ColorProfile::EMPTY);
    return OK();
  }
  if (imageIsLinear && IsSrgb(_viewProfile))
  {
    // The host shows a linear image on an sRGB view by itself.
    result.reset();
    target.SetProfile(GetStandardProfile(1));
    usableUnchanged = true;
    return OK();
  }
  if (pixelFormat != COLORMODE_RGBf && pixelFormat != COLORMODE_ARGBf)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("No display conversion into pixel format @", pixelFormat));

  std::shared_ptr<BaseBitmap> image = BaseBitmap::Alloc();
  Result<void> r = image->Init(source.GetWidth(), source.GetHeight(), pixelFormat);
  if (r.IsError())
    return r;
  const ColorProfile imageProfile = GetStandardProfile(imageIsLinear ? 1 : 0);
  // For an sRGB or linear view the pixels are copied as they are and labelled with the image's own
  // profile; other view profiles get converted pixels.
  const bool toView = !IsSrgb(_viewProfile) && !IsLinear(_viewProfile);
  // The prepared conversions start from the working profile; an image marked otherwise gets a
  // conversion of its own, so that it too ends up in the view profile.
  const ColorProfileConverter* conversion = pixelFormat == COLORMODE_ARGBf ? &_imageConversion : &_viewConversion;
  ColorProfileConverter own;
  if (toView && !ProfilesEqual(imageProfile, GetStandardProfile(*this)))
  {
    r = own.Prepare(pixelFormat, imageProfile, pixelFormat, _viewProfile);
    if (r.IsError())
      return r;
    conversion = &own;
  }
  const Int32 components = ColorModeComponents(pixelFormat);
  // A row of 640 four-float pixels takes 2560 floats, or 10240 bytes; the bitmap calls take the
  // byte count, the conversion the pixel count.
  std::vector<Float32> row(static_cast<size_t>(source.GetWidth()) * static_cast<size_t>(components));
  const Int bytes = static_cast<Int>(row.size() * sizeof(Float32));
  for (Int32 y = 0; y < source.GetHeight(); ++y)
  {
    r = source.GetPixelRow(y, pixelFormat, row.data(), bytes);
    if (r.IsSuccess() && toView)
      r = conversion->Convert(row.data(), row.data(), source.GetWidth());
    if (r.IsSuccess())
      r = image->SetPixelRow(y, row.data(), bytes);
    if (r.IsError())
      return r;
  }
  const ColorProfile shown = toView ? _viewProfile : imageProfile;
  image->SetProfile(shown);
  target.SetProfile(shown);
  result = std::move(image);
  return OK();
}

}  // namespace brevix::glintwork
