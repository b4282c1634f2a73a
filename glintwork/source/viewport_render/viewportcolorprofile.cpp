// The colour management of a viewport.
#include "viewportcolorprofile.h"

namespace brevix::glintwork
{

namespace
{
// A plain function that gets its converter through the data pointer, so that a transform slot can
// store the pair. An empty converter function, as in colour mode 2, leaves the colour unchanged.
Vec3 ToRender(const Vec3& c, const void* data)
{
  const auto* converter = static_cast<const DisplayColorConverter*>(data);
  return converter->ToRender() ? converter->ToRender()(c) : c;
}

Vec3 FromRender(const Vec3& c, const void* data)
{
  const auto* converter = static_cast<const DisplayColorConverter*>(data);
  return converter->FromRender() ? converter->FromRender()(c) : c;
}

// Init sets ToViewF on every path, so it is not tested here. The colour passes through Float32
// even when no view conversion is prepared.
Vec3 ToView(const Vec3& c, const void* data)
{
  const auto* converter = static_cast<const DisplayColorConverter*>(data);
  const Vec3f v = converter->ToViewF()(Vec3f{{static_cast<Float32>(c[0]), static_cast<Float32>(c[1]), static_cast<Float32>(c[2])}});
  return Vec3{{v[0], v[1], v[2]}};
}
}  // namespace

// Clears the old state before initialising, so after a failure TransformColor returns colours
// unchanged and no display profile is reported. The slots filled afterwards point at this object's
// own converter and are valid only as long as it lives.
Result<void> ViewportColorProfile::Update(BaseDraw* view, const BaseDocument* doc)
{
  _colorManagement = false;
  _transforms = {};
  _displayProfile = ColorProfile::EMPTY;
  Result<void> r = _converter.Init(view ? &view->GetParameters() : nullptr, doc);
  if (r.IsError())
    return r;
  _colorManagement = _converter.IsEnabled();
  _displayProfile = _converter.GetViewProfile();
  if (_converter.ToRender())
    _transforms[0] = {ToRender, &_converter};
  if (_converter.FromRender())
    _transforms[1] = {FromRender, &_converter};
  _transforms[2] = {ToView, &_converter};
  return OK();
}

ColorProfile ViewportColorProfile::GetDisplayColorProfile() const
{
  return _colorManagement ? _displayProfile : ColorProfile::EMPTY;
}

Vec3 ViewportColorProfile::TransformColor(const Vec3& colour, Int32 kind) const
{
  if (kind < 0 || kind > 2)
    return colour;
  const Transform& t = _transforms[static_cast<size_t>(kind)];
  return t.function ? t.function(colour, t.data) : colour;
}

Result<void> ViewportColorProfile::SetupPostEffect(bool srgbTarget, DrawPort& drawport, const String& key,
                                                   DrawPortPostEffectRef& effect, bool& inverseSrgb) const
{
  // Set before the early return, so the caller gets the answer even when no effect is needed.
  inverseSrgb = srgbTarget;
  if (!_colorManagement || !_converter.HasProfileConversion())
  {
    effect.reset();
    return OK();
  }
  // The draw port keeps the effect under the key: a later redraw updates the same one.
  Result<DrawPortPostEffectRef> made = drawport.GetPostEffect(POSTEFFECT_COLORCONVERSION, key);
  if (made.IsError())
    return made.GetError();
  effect = made.GetValue();
  // The parameters are written on each call because the kept effect may still hold the profiles of
  // an earlier redraw.
  Result<void> r = effect->SetParameter(POSTEFFECT_CONVERSION_SOURCE, ColorProfileData(GetStandardProfile(_converter)));
  if (r.IsSuccess())
    r = effect->SetParameter(POSTEFFECT_CONVERSION_TARGET, ColorProfileData(_converter.GetViewProfile()));
  if (r.IsSuccess())
    r = effect->SetParameter(POSTEFFECT_CONVERSION_INVERSE_SRGB, Data(srgbTarget));
  return r;
}

}  // namespace brevix::glintwork
