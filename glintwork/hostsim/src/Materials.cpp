// Colour transformations, bitmaps, shaders and materials.
#include "hostsim/materials.h"

#include "hostsim/jobs.h"

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace brevix
{

// ---------------------------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------------------------

Float64 LinearToSrgb(Float64 v)
{
  // The sRGB curve on the magnitude, with the sign put back, so negative values are mirrored: 0.5
  // gives about 0.735 and -0.5 about -0.735. Small values take the straight part, such as 0.002 to
  // 0.0258. Values above 1 are not clamped.
  const Float64 a = std::fabs(v);
  const Float64 r = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
  return v < 0 ? -r : r;
}

Float64 SrgbToLinear(Float64 v)
{
  // The inverse of LinearToSrgb; its limit 0.04045 is about 0.0031308 * 12.92, where the straight
  // part ends.
  const Float64 a = std::fabs(v);
  const Float64 r = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return v < 0 ? -r : r;
}

// The view transformation is treated as sRGB. An unknown transformation returns the colour
// unchanged instead of failing.
Vec3 TransformColor(const Vec3& c, Int32 transformation)
{
  Float64 (*f)(Float64) = nullptr;
  switch (transformation)
  {
    case COLORSPACE_LINEAR_TO_SRGB:
    case COLORSPACE_LINEAR_TO_VIEW:
      f = LinearToSrgb;
      break;
    case COLORSPACE_SRGB_TO_LINEAR:
      f = SrgbToLinear;
      break;
    default:
      return c;
  }
  return Vec3{{f(c[0]), f(c[1]), f(c[2])}};
}

bool ProfilesEqual(ColorProfile a, ColorProfile b) { return a == b; }

namespace
{
// The transfer curve alone. RGB and grey profiles share one, since the number of components comes
// from the colour mode.
enum class Curve
{
  LINEAR,
  SRGB,
  GAMMA22,
};

// No value means that the profile has no curve here; Prepare turns such profiles down.
std::optional<Curve> CurveOf(ColorProfile p)
{
  switch (p)
  {
    case ColorProfile::LINEAR_RGB:
    case ColorProfile::LINEAR_GREY:
      return Curve::LINEAR;
    case ColorProfile::SRGB:
    case ColorProfile::SRGB_GREY:
      return Curve::SRGB;
    case ColorProfile::GAMMA22_RGB:
      return Curve::GAMMA22;
    default:
      return std::nullopt;
  }
}

// Brings a stored value to linear light. Negative values are mirrored, because pow of a negative
// base with a broken exponent gives NaN.
Float64 Decode(Curve c, Float64 v)
{
  switch (c)
  {
    case Curve::SRGB:
      return SrgbToLinear(v);
    case Curve::GAMMA22:
      return v < 0 ? -std::pow(-v, 2.2) : std::pow(v, 2.2);
    default:
      return v;
  }
}

// The inverse of Decode for the same curve; Convert chains the two to get from one profile to
// another.
Float64 Encode(Curve c, Float64 v)
{
  switch (c)
  {
    case Curve::SRGB:
      return LinearToSrgb(v);
    case Curve::GAMMA22:
      return v < 0 ? -std::pow(-v, 1 / 2.2) : std::pow(v, 1 / 2.2);
    default:
      return v;
  }
}
}  // namespace

// Both modes need the same number of components, so RGB to RGBA is refused while byte RGB to float
// RGB is accepted. The members are set after the checks, so a failed call leaves the earlier setup
// in force.
Result<void> ColorProfileConverter::Prepare(Int32 inMode, ColorProfile in, Int32 outMode, ColorProfile out)
{
  const auto convertible = [](Int32 mode) {
    return ColorModeComponents(mode) != 0 && mode != COLORMODE_CMYK && mode != COLORMODE_ACMYK;
  };
  if (!convertible(inMode) || !convertible(outMode) || ColorModeComponents(inMode) != ColorModeComponents(outMode))
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("No profile conversion from mode @ to mode @", inMode, outMode));
  for (ColorProfile p : {in, out})
    if (!CurveOf(p))
      return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Unknown colour profile @", static_cast<Int32>(p)));
  _inMode = inMode;
  _outMode = outMode;
  _in = in;
  _out = out;
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------------------------

Int32 ColorModeComponents(Int32 mode)
{
  // A mode is a layout plus a depth flag: 4, 20 and 36 are RGB with 0, 0x10 and 0x20 added. The
  // result 0 marks an unknown mode, and callers use it as their validity test.
  switch (mode)
  {
    case 2: case 18: case 34: return 1;
    case 3: case 19: case 35: return 2;
    case 4: case 20: case 36: return 3;
    case 5: case 21: case 37: return 4;
    case 6: return 4;  // C, M, Y, K
    case 7: return 5;  // C, M, Y, K, A
    default: return 0;
  }
}

Int32 ColorModeComponentBytes(Int32 mode)
{
  if (ColorModeComponents(mode) == 0)
    return 0;
  // Mode 36 has 0x20 set and gives 4 bytes, mode 20 has 0x10 set and gives 2, mode 4 gives 1.
  if (mode & 0x20)
    return 4;
  if (mode & 0x10)
    return 2;
  return 1;
}

namespace
{
// Float RGB, mode 36, takes 3 * 4 = 12 bytes; an unknown mode gives 0.
Int PixelBytes(Int32 mode) { return Int(ColorModeComponents(mode)) * ColorModeComponentBytes(mode); }

// One pixel as normalised RGBA.
struct Rgba
{
  // Integer modes give 0 to 1. Float modes can go beyond that, as they are not clamped.
  Float64 r, g, b, a;
};

// Wider values are copied with memcpy, since pixel data need not be aligned for them. Byte 255
// becomes 1.0.
Float64 ReadComponent(const std::uint8_t* p, Int32 bytes)
{
  switch (bytes)
  {
    case 1: return p[0] / 255.0;
    case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v / 65535.0; }
    default: { Float32 v; std::memcpy(&v, p, 4); return v; }
  }
}

// Integer depths clamp and round to nearest, so 0.5 as a byte becomes 128. Floats are stored as
// they are, which keeps values above 1.
void WriteComponent(std::uint8_t* p, Int32 bytes, Float64 v)
{
  switch (bytes)
  {
    case 1: p[0] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); break;
    case 2: { auto w = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0)); std::memcpy(p, &w, 2); break; }
    default: { Float32 f = static_cast<Float32>(v); std::memcpy(p, &f, 4); break; }
  }
}

Rgba ReadPixel(const std::uint8_t* p, Int32 mode)
{
  const Int32 n = ColorModeComponentBytes(mode);
  auto c = [&](int i) { return ReadComponent(p + i * n, n); };
  switch (mode)
  {
    case 6:
    case 7:
    {
      // Ink values are turned into light: a first component of 0.2 with a fourth of 0.5 gives red
      // (1 - 0.2) * (1 - 0.5) = 0.4.
      const Float64 k = c(3);
      return {(1 - c(0)) * (1 - k), (1 - c(1)) * (1 - k), (1 - c(2)) * (1 - k), mode == 7 ? c(4) : 1.0};
    }
    default: break;
  }
  // Modes without alpha read as opaque, and grey is spread over the three colours.
  switch (ColorModeComponents(mode))
  {
    case 1: return {c(0), c(0), c(0), 1};
    case 2: return {c(0), c(0), c(0), c(1)};
    case 3: return {c(0), c(1), c(2), 1};
    default: return {c(0), c(1), c(2), c(3)};
  }
}

void WritePixel(std::uint8_t* p, Int32 mode, const Rgba& v)
{
  const Int32 n = ColorModeComponentBytes(mode);
  auto w = [&](int i, Float64 x) { WriteComponent(p + i * n, n, x); };
  // The weights add up to 1, so a neutral colour keeps its value as grey. They are applied to the
  // values as stored, without decoding a curve.
  const Float64 grey = 0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b;
  // Modes with one or three components drop the alpha. The ink modes have no case of their own and
  // would be written as RGBA, so GetPixelRow has to refuse them beforehand.
  switch (ColorModeComponents(mode))
  {
    case 1: w(0, grey); break;
    case 2: w(0, grey); w(1, v.a); break;
    case 3: w(0, v.r); w(1, v.g); w(2, v.b); break;
    default: w(0, v.r); w(1, v.g); w(2, v.b); w(3, v.a); break;
  }
}
}  // namespace

// Takes each component from its stored form through the source curve to linear and through the
// target curve back, changing the depth on the way. Prepare sets the modes and profiles used here.
Result<void> ColorProfileConverter::Convert(const void* source, void* destination, Int pixels) const
{
  const std::optional<Curve> in = CurveOf(_in), out = CurveOf(_out);
  BREVIX_CHECK_STATE(in && out);
  BREVIX_CHECK_ARGUMENT(source != nullptr && destination != nullptr && pixels >= 0);
  const Int inPixel = PixelBytes(_inMode), outPixel = PixelBytes(_outMode);
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  // Converting in place works when both pixels have the same size, since each component is read
  // before its own bytes are overwritten. From 3-byte to 12-byte pixels the first write would
  // destroy pixels still to be read, so other overlaps are refused. With 0 pixels the ranges are
  // empty.
  const bool overlap = src < dst + outPixel * pixels && dst < src + inPixel * pixels;
  if (overlap && (src != dst || inPixel != outPixel))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Overlapping rows of different pixel sizes");
  const Int32 components = ColorModeComponents(_inMode);
  // Grey and grey-alpha have one colour component, RGB and RGBA three.
  const Int32 colour = components <= 2 ? 1 : 3;
  const Int32 inBytes = ColorModeComponentBytes(_inMode), outBytes = ColorModeComponentBytes(_outMode);
  for (Int i = 0; i < pixels; ++i)
    for (Int32 c = 0; c < components; ++c)
    {
      const Float64 v = ReadComponent(src + i * inPixel + c * inBytes, inBytes);
      // Alpha has no curve: it just changes its depth.
      WriteComponent(dst + i * outPixel + c * outBytes, outBytes, c < colour ? Encode(*out, Decode(*in, v)) : v);
    }
  return OK();
}

// Sets up a bitmap filled with zeros and resets alpha, profile and path. The checks come first, so
// a refused size or mode leaves the old content alone.
Result<void> BaseBitmap::Init(Int32 width, Int32 height, Int32 mode)
{
  if (width < 1 || height < 1 || width > 65536 || height > 65536)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Bitmap size @ x @ out of range", width, height));
  if (ColorModeComponents(mode) == 0)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Unknown bitmap mode @", mode));
  // Widened before multiplying: 65536 * 65536 pixels already exceed 32 bits.
  _pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(PixelBytes(mode)), 0);
  _width = width;
  _height = height;
  _mode = mode;
  _alpha.reset();
  // Float modes start as linear, integer modes as sRGB, with the grey variants for one and two
  // components.
  _profile = (mode & 0x20) ? ColorProfile::LINEAR_RGB : ColorProfile::SRGB;
  if (ColorModeComponents(mode) == 1 || ColorModeComponents(mode) == 2)
    _profile = (mode & 0x20) ? ColorProfile::LINEAR_GREY : ColorProfile::SRGB_GREY;
  _url = Url();
  return OK();
}

// Bits of a whole pixel, not of a component: float RGBA gives 4 * 4 * 8 = 128.
Int32 BaseBitmap::GetBitDepth() const { return ColorModeComponents(_mode) * ColorModeComponentBytes(_mode) * 8; }

// Picks the decoder by the file's extension and maps its errors to image results. The members are
// set after the last check, so a failed load keeps the bitmap's earlier content.
Int32 BaseBitmap::Load(const Url& url)
{
  namespace dec = Orvell::ImageDecode;
  const String path = url.GetSystemPath();
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return IMAGERESULT_NOTEXISTING;
  const size_t dot = path.find_last_of('.');
  String ext = dot == String::npos ? String() : path.substr(dot);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const auto format = dec::FormatForExtension(ext);
  if (!format)
    return IMAGERESULT_UNSUPPORTED;
  dec::Result r = dec::DecodeFile(path, *format);
  if (r.error == dec::Error::CannotOpen)
    return IMAGERESULT_FILEERROR;
  if (r.error == dec::Error::OutOfMemory || r.error == dec::Error::TooLarge)
    return IMAGERESULT_OUTOFMEMORY;
  if (!r.ok())
    return IMAGERESULT_FILESTRUCTURE;
  const bool isFloat = r.image.type == dec::ComponentType::Float32;
  // Follows the numbering in ColorModeComponents: three channels give mode 4, and four float
  // channels give 4 + 1 + 32 = 37.
  const Int32 mode = static_cast<Int32>(r.image.channels) + 1 + (isFloat ? 0x20 : 0);
  if (ColorModeComponents(mode) == 0 || r.image.width > 65536 || r.image.height > 65536)
    return IMAGERESULT_FILESTRUCTURE;
  _width = static_cast<Int32>(r.image.width);
  _height = static_cast<Int32>(r.image.height);
  _mode = mode;
  _pixels.assign(r.image.texels.get(), r.image.texels.get() + r.image.byteSize);
  _alpha.reset();
  _profile = isFloat ? ColorProfile::LINEAR_RGB : ColorProfile::SRGB;
  _url = url;
  return IMAGERESULT_OK;
}

// Changes layout and depth but not the colour profile; ColorProfileConverter does that. The buffer
// may be larger than the row, and the rest stays untouched.
Result<void> BaseBitmap::GetPixelRow(Int32 y, Int32 outMode, void* buffer, Int bufferBytes) const
{
  BREVIX_CHECK_ARGUMENT(buffer != nullptr);
  if (y < 0 || y >= _height)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Row @ outside the bitmap's @ rows", y, _height));
  if (ColorModeComponents(outMode) == 0 || outMode == COLORMODE_CMYK || outMode == COLORMODE_ACMYK)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Unsupported output mode @", outMode));
  const Int outBytes = PixelBytes(outMode);
  if (bufferBytes < outBytes * _width)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Row buffer too small");
  const Int inBytes = PixelBytes(_mode);
  // The offset is computed in size_t, since a large bitmap's byte offsets don't fit in 32 bits.
  const std::uint8_t* row = _pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(_width) * static_cast<size_t>(inBytes);
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (Int32 x = 0; x < _width; ++x)
    WritePixel(out + x * outBytes, outMode, ReadPixel(row + x * inBytes, _mode));
  return OK();
}

// Expects the data in the bitmap's own mode and copies it unconverted. Surplus bytes are ignored.
Result<void> BaseBitmap::SetPixelRow(Int32 y, const void* data, Int bytes)
{
  BREVIX_CHECK_ARGUMENT(data != nullptr);
  if (y < 0 || y >= _height)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Row @ outside the bitmap's @ rows", y, _height));
  const Int rowBytes = PixelBytes(_mode) * _width;
  if (bytes < rowBytes)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Row data too small");
  std::memcpy(_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes), data, static_cast<size_t>(rowBytes));
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------------------------

void BaseShader::InsertShader(const std::shared_ptr<BaseShader>& child)
{
  // A null child is ignored. A shader must not end up below itself, as InitRender and FreeRender
  // walk down the children by recursion.
  if (!child)
    return;
  _children.push_back(child);
  SetDirty(DIRTY_DATA | DIRTY_SHADER);
}

void BaseShader::CollectSubNodes(std::vector<const BaseList2D*>& out) const
{
  for (const auto& c : _children)
    out.push_back(c.get());
}

// Has to succeed before Sample gives more than black. Children come first, and the first failure
// is returned at once with earlier children still initialized, so the caller should call
// FreeRender in that case too.
Int32 BaseShader::InitRender(const InitRenderStruct& irs)
{
  (void)irs;
  for (const auto& c : _children)
  {
    Int32 r = c->InitRender(irs);
    if (r != INITRENDERRESULT_OK)
      return r;
  }
  if (GetType() == SHADER_BITMAP)
  {
    auto bmp = BaseBitmap::Alloc();
    const Url url(GetData().GetString(1000));
    const Int32 r = bmp->Load(url);
    if (r == IMAGERESULT_OUTOFMEMORY)
      return INITRENDERRESULT_OUTOFMEMORY;
    // Apart from lack of memory, each load failure counts as a missing asset, an unknown format
    // included.
    if (r != IMAGERESULT_OK)
      return INITRENDERRESULT_ASSETMISSING;
    _bitmap = bmp;
  }
  _initialized = true;
  return INITRENDERRESULT_OK;
}

// Also works on a shader that was not, or only partly, initialized.
void BaseShader::FreeRender()
{
  for (const auto& c : _children)
    c->FreeRender();
  _bitmap.reset();
  _initialized = false;
}

Vec3 BaseShader::Sample(const ChannelData& cd) const
{
  if (!_initialized)
    return Vec3{{0, 0, 0}};
  // The ids depend on the shader's type: 1001 is a brightness for a colour shader and the second
  // colour for a checker.
  const BaseContainer& bc = GetData();
  switch (GetType())
  {
    case SHADER_COLOR:
    {
      Vec3 c = bc.GetVector(1000, Vec3{{1, 1, 1}});
      const Float64 b = bc.GetFloat(1001, 1.0);
      return Vec3{{c[0] * b, c[1] * b, c[2] * b}};
    }
    case SHADER_CHECKER:
    {
      const Float64 n = bc.GetFloat(1002, 2.0);
      // With 2 tiles, the point (0.6, 0.1) gives 1 + 0 = 1, odd, so the second colour. Flooring
      // keeps the pattern going below 0: -0.1 gives -1, where a plain cast would give 0 and double
      // the tile at the origin.
      const auto iu = static_cast<Int64>(std::floor(cd.p[0] * n));
      const auto iv = static_cast<Int64>(std::floor(cd.p[1] * n));
      return ((iu + iv) & 1) ? bc.GetVector(1001, Vec3{{0, 0, 0}}) : bc.GetVector(1000, Vec3{{1, 1, 1}});
    }
    case SHADER_BITMAP:
    {
      if (!_bitmap || _bitmap->GetWidth() < 1)
        return Vec3{{0, 0, 0}};
      const Int32 w = _bitmap->GetWidth(), h = _bitmap->GetHeight();
      // Repeats the image: 1.25 becomes 0.25, which is column 1 of 4. A tiny negative number can
      // round to exactly 1.0, so the index is held to the last column and row.
      auto wrap = [](Float64 t) { return t - std::floor(t); };
      const Int32 x = std::min(w - 1, static_cast<Int32>(wrap(cd.p[0]) * w));
      const Int32 y = std::min(h - 1, static_cast<Int32>(wrap(cd.p[1]) * h));
      // GetPixelRow delivers whole rows, so the buffer takes the full width even for one pixel.
      std::vector<Float32> row(static_cast<size_t>(w) * 3);
      if (!_bitmap->GetPixelRow(y, COLORMODE_RGBf, row.data(), static_cast<Int>(row.size() * sizeof(Float32))))
        return Vec3{{0, 0, 0}};
      const size_t i = static_cast<size_t>(x) * 3;
      return Vec3{{row[i], row[i + 1], row[i + 2]}};
    }
    default:
      return Vec3{{0, 0, 0}};
  }
}

// ---------------------------------------------------------------------------------------------
// Materials
// ---------------------------------------------------------------------------------------------

bool BaseMaterial::GetChannelState(Int32 channel) const
{
  // With no setting stored, the colour channel counts as on and the others as off.
  return GetData().GetBool(MATERIAL_USE_BASE + channel, channel == CHANNEL_COLOR);
}

void BaseMaterial::SetChannelState(Int32 channel, bool on) { SetParameter(MATERIAL_USE_BASE + channel, Data(on)); }

std::shared_ptr<BaseMaterial> BaseMaterial::Clone() const
{
  auto copy = BaseMaterial::Alloc(GetType());
  copy->SetName(GetName());
  copy->SetData(GetData());
  for (Int32 ch = 0; ch < CHANNEL_COUNT; ++ch)
    if (BaseShader* s = GetChannelShader(ch))
    {
      // Shaders are copied per channel, so one shared by two channels becomes two separate shaders
      // in the copy.
      auto sc = BaseShader::Alloc(s->GetType());
      sc->SetData(s->GetData());
      copy->SetChannelShader(ch, sc);
    }
  for (const auto& l : GetReflectionLayers())
    copy->AddReflectionLayer(l);
  if (const ReflectionLayer* layer = GetTransparencyReflectionLayer())
    copy->SetTransparencyReflectionLayer(*layer);
  for (Id space : GetNodeSpaces())
  {
    MaterialGraphHook* graph = GetNodeGraph(space);
    std::shared_ptr<MaterialGraphHook> graphCopy = graph ? graph->Clone() : nullptr;
    // A hook that can't be cloned is shared, so later changes to that graph show in both
    // materials.
    copy->SetNodeGraph(space, graphCopy ? graphCopy : GetNodeGraphShared(space));
  }
  return copy;
}

BaseShader* BaseMaterial::GetChannelShader(Int32 channel) const
{
  auto it = _channelShaders.find(channel);
  return it == _channelShaders.end() ? nullptr : it->second.get();
}

// Keeps two members in step: the map from channel to shader, and _shaders, which lists a shader
// once however many channels use it. A null shader empties the channel.
void BaseMaterial::SetChannelShader(Int32 channel, const std::shared_ptr<BaseShader>& shader)
{
  auto it = _channelShaders.find(channel);
  if (it != _channelShaders.end())
  {
    // Copied before the erase, which makes the iterator invalid. If channels 0 and 1 share a
    // shader, replacing it in 0 keeps it listed, and replacing it in 1 as well removes it.
    auto old = it->second;
    _channelShaders.erase(it);
    bool stillUsed = false;
    for (const auto& e : _channelShaders)
      stillUsed = stillUsed || e.second == old;
    if (!stillUsed)
      _shaders.erase(std::remove(_shaders.begin(), _shaders.end(), old), _shaders.end());
  }
  if (shader)
  {
    _channelShaders[channel] = shader;
    if (std::find(_shaders.begin(), _shaders.end(), shader) == _shaders.end())
      _shaders.push_back(shader);
  }
  SetDirty(DIRTY_DATA | DIRTY_MATERIAL);
}

void BaseMaterial::AddReflectionLayer(ReflectionLayer layer)
{
  _layers.push_back(std::move(layer));
  SetDirty(DIRTY_DATA | DIRTY_MATERIAL);
}

// The pointer is not owning: it can dangle once the material replaces this hook.
// GetNodeGraphShared is for callers that keep it longer.
MaterialGraphHook* BaseMaterial::GetNodeGraph(Id nodeSpace) const { return GetNodeGraphShared(nodeSpace).get(); }

std::shared_ptr<MaterialGraphHook> BaseMaterial::GetNodeGraphShared(Id nodeSpace) const
{
  auto it = _graphs.find(nodeSpace);
  return it == _graphs.end() ? nullptr : it->second;
}

void BaseMaterial::SetNodeGraph(Id nodeSpace, std::shared_ptr<MaterialGraphHook> hook)
{
  // A null hook still leaves an entry, so GetNodeSpaces goes on naming the space.
  _graphs[nodeSpace] = std::move(hook);
  SetDirty(DIRTY_DATA | DIRTY_MATERIAL);
}

std::vector<Id> BaseMaterial::GetNodeSpaces() const
{
  std::vector<Id> out;
  for (const auto& e : _graphs)
    out.push_back(e.first);
  return out;
}

namespace
{
// A space without an entry and one whose path was set to an empty string look the same to the
// caller.
String PathIn(const std::map<Id, String>& paths, Id nodeSpace)
{
  auto it = paths.find(nodeSpace);
  return it == paths.end() ? String() : it->second;
}
}  // namespace

String BaseMaterial::GetNodeOverridePath(Id nodeSpace) const { return PathIn(_overridePaths, nodeSpace); }
String BaseMaterial::GetNodeSoloPath(Id nodeSpace) const { return PathIn(_soloPaths, nodeSpace); }

void BaseMaterial::SetNodeOverridePath(Id nodeSpace, const String& path)
{
  _overridePaths[nodeSpace] = path;
  SetDirty(DIRTY_DATA | DIRTY_MATERIAL);
}

void BaseMaterial::SetNodeSoloPath(Id nodeSpace, const String& path)
{
  _soloPaths[nodeSpace] = path;
  SetDirty(DIRTY_DATA | DIRTY_MATERIAL);
}

// Goes by the list, not the channel map, so a shader used in two channels is reported once.
void BaseMaterial::CollectSubNodes(std::vector<const BaseList2D*>& out) const
{
  for (const auto& s : _shaders)
    out.push_back(s.get());
}

// ---------------------------------------------------------------------------------------------
// Gradients, direct use of shaders, shader baking
// ---------------------------------------------------------------------------------------------

namespace
{
// A knot's bytes: six doubles (colour, brightness, position, bias), then index and interpolation.
constexpr size_t KNOT_BYTES = 6 * sizeof(Float64) + 2 * sizeof(Int32);
}  // namespace

// Packs the count and then 56 bytes per knot, so two knots take 4 + 2 * 56 = 116 bytes. There is
// no padding, which puts the doubles at unaligned places and makes memcpy necessary.
// GetGradientKnots has to follow the same order.
Data MakeGradientData(const std::vector<GradientKnotData>& knots)
{
  HostValue value;
  value.type = HOSTVALUE_GRADIENT;
  value.bytes.resize(sizeof(Int32) + knots.size() * KNOT_BYTES);
  const Int32 count = static_cast<Int32>(knots.size());
  std::memcpy(value.bytes.data(), &count, sizeof(count));
  unsigned char* at = value.bytes.data() + sizeof(Int32);
  for (const GradientKnotData& k : knots)
  {
    const Float64 d[6] = {k.color[0], k.color[1], k.color[2], k.brightness, k.position, k.bias};
    std::memcpy(at, d, sizeof(d));
    std::memcpy(at + sizeof(d), &k.index, sizeof(Int32));
    std::memcpy(at + sizeof(d) + sizeof(Int32), &k.interpolation, sizeof(Int32));
    at += KNOT_BYTES;
  }
  return Data(std::move(value));
}

Result<std::vector<GradientKnotData>> GetGradientKnots(const Data& value)
{
  const HostValue* v = value.GetHostValue();
  if (!v || v->type != HOSTVALUE_GRADIENT || v->bytes.size() < sizeof(Int32))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a gradient value");
  Int32 count = 0;
  std::memcpy(&count, v->bytes.data(), sizeof(count));
  // Divides the size instead of multiplying the count, so a huge count can't overflow past the
  // test. With 116 bytes, 112 / 56 allows up to 2 knots; surplus bytes are ignored.
  if (count < 0 || (v->bytes.size() - sizeof(Int32)) / KNOT_BYTES < static_cast<size_t>(count))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Gradient value cut short");
  std::vector<GradientKnotData> knots(static_cast<size_t>(count));
  const unsigned char* at = v->bytes.data() + sizeof(Int32);
  for (GradientKnotData& k : knots)
  {
    Float64 d[6];
    std::memcpy(d, at, sizeof(d));
    k.color = Vec3{{d[0], d[1], d[2]}};
    k.brightness = d[3];
    k.position = d[4];
    k.bias = d[5];
    std::memcpy(&k.index, at + sizeof(d), sizeof(Int32));
    std::memcpy(&k.interpolation, at + sizeof(d) + sizeof(Int32), sizeof(Int32));
    at += KNOT_BYTES;
  }
  return knots;
}

// Null and shaders with children give false.
bool IsShaderUsableDirectly(const BaseShader* shader)
{
  return shader && shader->GetShaders().empty();
}

// Samples the shader for a rectangle whose corners are both included. The bitmap must be RGB in
// bytes or floats, and use32Bit has to agree with its mode. On cancellation or an error it returns
// false; rows finished by then stay in the bitmap, and the current one is not written.
bool BakeShaderIntoBitmap(BaseShader* shader, BaseDocument* doc, BaseBitmap& bitmap, Int32 x1, Int32 y1, Int32 x2,
                          Int32 y2, const Job* thread, bool alpha, Int32 colorProfile, bool linearWorkflow,
                          bool use32Bit)
{
  const Int32 mode = bitmap.GetColorMode();
  if (!shader || !doc || (mode != COLORMODE_RGB && mode != COLORMODE_RGBf) || x1 < 0 || y1 < 0 || x2 < x1 ||
      y2 < y1 || x2 >= bitmap.GetWidth() || y2 >= bitmap.GetHeight() || use32Bit != (mode == COLORMODE_RGBf))
    return false;
  InitRenderStruct irs;
  irs.doc = doc;
  irs.colorMode = colorProfile;
  irs.linearWorkflow = linearWorkflow;
  if (shader->InitRender(irs) != INITRENDERRESULT_OK)
  {
    // Needed despite the failure, because some children may have been initialized before it.
    shader->FreeRender();
    return false;
  }
  const Int32 w = bitmap.GetWidth(), h = bitmap.GetHeight();
  ChannelData cd;
  cd.n = Vec3{{0, 1, 0}};
  cd.d = alpha ? Vec3{} : Vec3{{0.5 / w, 0.5 / h, 0}};
  cd.t = doc->GetTime();
  cd.texflag = alpha ? 4 : 0;
  bool ok = true;
  // Sized for the full width, since rows are read and written whole.
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3 * (use32Bit ? 4 : 1));
  for (Int32 y = y1; y <= y2 && ok; ++y)
  {
    // The present pixels are read first, so those left and right of the rectangle survive when the
    // row is written back.
    if (!bitmap.GetPixelRow(y, mode, row.data(), static_cast<Int>(row.size())))
      ok = false;
    for (Int32 x = x1; x <= x2 && ok; ++x)
    {
      if (thread && thread->IsCancelled())
      {
        ok = false;
        break;
      }
      // Samples at the pixel's centre: in a bitmap 4 wide, column 0 lies at 0.125 and column 1 at
      // 0.375.
      cd.p = Vec3{{(x + 0.5) / w, (y + 0.5) / h, 0}};
      const Vec3 c = shader->Sample(cd);
      for (int k = 0; k < 3; ++k)
      {
        // Counts components, not bytes: column 2, component 1 is 7, which is byte 28 in a float
        // row. Bytes are clamped and cut off, so 0.5 becomes 127; floats keep their range.
        const size_t at = static_cast<size_t>(x) * 3 + static_cast<size_t>(k);
        if (use32Bit)
        {
          const Float32 f = static_cast<Float32>(c[k]);
          std::memcpy(row.data() + at * 4, &f, 4);
        }
        else
          row[at] = static_cast<unsigned char>(std::clamp(c[k], 0.0, 1.0) * 255.0);
      }
    }
    if (ok && !bitmap.SetPixelRow(y, row.data(), static_cast<Int>(row.size())))
      ok = false;
  }
  // Reached after success, error and cancellation alike, so the shader doesn't keep its bitmap.
  shader->FreeRender();
  return ok;
}

}  // namespace brevix
