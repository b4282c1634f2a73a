// The draw port's post effects: the colour conversion and the dither.
#include "hostsim/colormanagement.h"
#include "hostsim/drawport.h"

namespace brevix
{

namespace
{
constexpr const char* COLORCONVERSION = "colorconversion";
constexpr const char* DITHER = "dither";
constexpr const char* CONVERSION_SOURCE = "brevix.drawport.posteffect.colorconversion_source";
constexpr const char* CONVERSION_TARGET = "brevix.drawport.posteffect.colorconversion_target";
constexpr const char* CONVERSION_INVERSE_SRGB = "brevix.drawport.posteffect.colorconversion_apply_inverse_srgb";
constexpr const char* DITHER_INVERSE_SRGB = "brevix.drawport.posteffect.dither_apply_inverse_srgb";

// This list decides what SetParameter accepts: a parameter of one effect is refused by the other,
// and an unknown effect name has none.
bool HasParameter(const String& effect, const String& id)
{
  if (effect == COLORCONVERSION)
    return id == CONVERSION_SOURCE || id == CONVERSION_TARGET || id == CONVERSION_INVERSE_SRGB;
  return effect == DITHER && id == DITHER_INVERSE_SRGB;
}

// A missing value and one that can't be read as Bool both count as false, so an unset switch is
// off.
bool GetBool(const Data* value)
{
  if (!value)
    return false;
  Result<Bool> b = value->Get<Bool>();
  return b.IsSuccess() && b.GetValue();
}
}  // namespace

Result<void> DrawPortPostEffect::SetParameter(const String& id, const Data& value)
{
  if (!HasParameter(_name, id))
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Post effect @ has no parameter @", _name, id));
  _parameters[id] = value;
  return OK();
}

const Data* DrawPortPostEffect::GetParameter(const String& id) const
{
  auto it = _parameters.find(id);
  return it == _parameters.end() ? nullptr : &it->second;
}

// Works in place on count pixels of four floats. The dither succeeds without changing them.
// Missing profiles and a failed Prepare are reported before the first pixel is written.
Result<void> DrawPortPostEffect::Apply(Float32* pixels, Int count) const
{
  BREVIX_CHECK_ARGUMENT(pixels != nullptr || count == 0);
  if (_name != COLORCONVERSION)
    return OK();
  const std::optional<ColorProfile> source = ColorProfileFromData(GetParameter(CONVERSION_SOURCE));
  const std::optional<ColorProfile> target = ColorProfileFromData(GetParameter(CONVERSION_TARGET));
  if (!source || !target)
    return IllegalStateError(BREVIX_SOURCE_POS, "Colour conversion without its profiles");
  ColorProfileConverter converter;
  Result<void> r = converter.Prepare(COLORMODE_ARGBf, *source, COLORMODE_ARGBf, *target);
  if (r.IsError())
    return IllegalStateError(BREVIX_SOURCE_POS, r.GetError().GetMessage());
  r = converter.Convert(pixels, pixels, count);
  if (r.IsError())
    return r;
  // Runs on the converted values, so it must follow Convert. The fourth channel is left alone: for
  // i = 1 it changes indices 4 to 6 and skips 7.
  if (GetBool(GetParameter(CONVERSION_INVERSE_SRGB)))
    for (Int i = 0; i < count; ++i)
      for (Int c = 0; c < 3; ++c)
        pixels[i * 4 + c] = static_cast<Float32>(SrgbToLinear(pixels[i * 4 + c]));
  return OK();
}

Result<DrawPortPostEffectRef> DrawPort::GetPostEffect(const String& name, const String& key)
{
  if (name != COLORCONVERSION && name != DITHER)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("The draw port has no post effect @", name));
  // Indexing creates an empty entry for a new pair, filled just below. The same name and key
  // return the same object with the parameters set earlier; another key gets its own. The name
  // check above keeps unknown effects out of the cache.
  DrawPortPostEffectRef& effect = _postEffectCache[{name, key}];
  if (!effect)
    effect = std::make_shared<DrawPortPostEffect>(name);
  return effect;
}

std::vector<String> DrawPort::GetPostEffects() const
{
  std::vector<String> names;
  // An empty slot gives an empty name, so positions in the result match those in the list.
  for (const DrawPortPostEffectRef& e : _postEffects)
    names.push_back(e ? e->GetName() : String());
  return names;
}

}  // namespace brevix
