// The draw port without graphics: CPU textures with staging transfers, recorded programs and draws.
#include "hostsim/drawport.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace brevix
{

// A format other than RGBA8 counts as 16 bytes, the four Float32 channels that Texel copies out.
// Buffer sizes, row strides and texel addresses all derive from this number, so a new format needs
// its own case here.
Int32 DrawPortPixelBytes(DrawPortPixelFormat format) { return format == DrawPortPixelFormat::RGBA8 ? 4 : 16; }

// Both checks come before the first member is written, so a refused description leaves the texture
// as it was. A successful call replaces the contents with zeros and empties the transfer log.
Result<void> DrawPortTexture::PrivateInitTexture(const DrawPortTextureDescription& d)
{
  if (d.kind != 2)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Texture kind @ is not available", d.kind));
  if (d.width < 1 || d.height < 1 || d.width > 16384 || d.height > 16384)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Texture size @ x @ out of range", d.width, d.height));
  _desc = d;
  // The factors are widened before they are multiplied: the largest RGBA32F texture takes 16384 *
  // 16384 * 16 = 4294967296 bytes, more than 32 bits can hold.
  _pixels.assign(size_t(d.width) * size_t(d.height) * size_t(DrawPortPixelBytes(d.format)), 0);
  _transfers.clear();
  return OK();
}

// Fills the negative fields of the region in place and returns its size in bytes, rows packed
// without padding. The fields are three offsets followed by three extents. On an 8 x 4 RGBA8
// texture, an x offset of 2 with -1 elsewhere becomes 2, 0, 0, 6, 4, 1, which gives 6 * 4 * 4 = 96
// bytes.
Result<Int64> DrawPortTexture::Resolve(DrawPortRegion& r) const
{
  BREVIX_CHECK_STATE(!_pixels.empty());
  auto& f = r.f;
  if (f[0] < 0) f[0] = 0;
  if (f[1] < 0) f[1] = 0;
  if (f[2] < 0) f[2] = 0;
  // The default extents run from the offset to the far edge, so the offsets must be settled first.
  // With an offset still at -1, a width of 8 would give an extent of 9.
  if (f[3] < 0) f[3] = _desc.width - f[0];
  if (f[4] < 0) f[4] = _desc.height - f[1];
  if (f[5] < 0) f[5] = 1;
  // Only negative values mean "default"; an extent of 0 is refused. So is an offset equal to the
  // width, since it leaves a default extent of 0. The third axis has a single layer at 0.
  if (f[3] < 1 || f[4] < 1 || f[0] + f[3] > _desc.width || f[1] + f[4] > _desc.height || f[2] != 0 || f[5] != 1)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Region outside the texture");
  return f[3] * f[4] * DrawPortPixelBytes(_desc.format);
}

// Resolve works on the caller's own region, so the caller gets its defaults filled in along with
// the size.
Result<Int64> DrawPortTexture::GetStagingBufferSize(DrawPortRegion& region) const { return Resolve(region); }

// Copies row by row between the texture and a packed staging buffer, in the direction upload
// gives. It is const because Download is, which is why the pixel pointer has to be cast before an
// upload can write through it.
Result<void> DrawPortTexture::Transfer(const DrawPortRegion& region, std::uint8_t* staging, Int64 bytes, bool upload) const
{
  BREVIX_CHECK_ARGUMENT(staging != nullptr);
  // Resolve changes its argument, so it gets a copy and the caller's region keeps its negative
  // fields.
  DrawPortRegion r = region;
  auto size = Resolve(r);
  if (!size)
    return size.GetError();
  // A staging buffer may be larger than needed; the bytes beyond the resolved size are not
  // touched.
  BREVIX_CHECK_ARGUMENT(bytes >= size.GetValue());
  const Int64 px = DrawPortPixelBytes(_desc.format), rowBytes = r.f[3] * px;
  auto* pixels = const_cast<std::uint8_t*>(_pixels.data());
  for (Int64 y = 0; y < r.f[4]; ++y)
  {
    // Texture rows have the stride of the full width, staging rows that of the region. At x 2, y 1
    // of an 8 wide RGBA8 texture the first texel lies at (1 * 8 + 2) * 4 = 40.
    std::uint8_t* texel = pixels + ((r.f[1] + y) * _desc.width + r.f[0]) * px;
    std::uint8_t* row = staging + y * rowBytes;
    if (upload)
      std::memcpy(texel, row, size_t(rowBytes));
    else
      std::memcpy(row, texel, size_t(rowBytes));
  }
  // Logged after the copy, so refused transfers leave no entry. The entry is the resolved size,
  // not the size of the buffer.
  _transfers.push_back(size.GetValue());
  return OK();
}

Result<void> DrawPortTexture::Upload(const DrawPortRegion& region, const void* data, Int64 bytes)
{
  // The cast only fits the shared signature: with upload set, Transfer reads from the staging
  // memory and does not write to it.
  return Transfer(region, static_cast<std::uint8_t*>(const_cast<void*>(data)), bytes, true);
}

Result<void> DrawPortTexture::Download(const DrawPortRegion& region, void* data, Int64 bytes) const
{
  return Transfer(region, static_cast<std::uint8_t*>(data), bytes, false);
}

Result<void> DrawPortAttributeSet::Assign(const String& id, const String& name)
{
  if (name != "position" && name != "uv")
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The vertex buffer has no attribute " + name);
  assignments.emplace_back(id, name);
  return OK();
}

DrawPort::DrawPort() = default;

const BaseContainer& DrawPort::HostDefaultCapabilities()
{
  static const BaseContainer defaults = [] {
    BaseContainer c;
    c.SetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, Int64(64) << 20);
    return c;
  }();
  return defaults;
}

// The callback runs only for a key not yet known. If it fails, nothing is stored and the next call
// with that key tries again. The map keeps ownership; callers get a plain pointer.
Result<DrawPortTexture*> DrawPort::GetTexture(
  const std::vector<std::uint8_t>& key,
  const std::function<Result<void>(const std::vector<std::uint8_t>&, DrawPortTexture&)>& create)
{
  auto it = _textures.find(key);
  if (it != _textures.end())
    return it->second.get();
  // Checked after the lookup, so a null callback is accepted for a texture that already exists.
  BREVIX_CHECK_ARGUMENT(create != nullptr);
  auto tex = std::make_unique<DrawPortTexture>();
  auto r = create(key, *tex);
  if (!r)
    return r.GetError();
  // The pointer is taken before the move, which leaves tex empty.
  DrawPortTexture* raw = tex.get();
  _textures[key] = std::move(tex);
  return raw;
}

// Laid out for row vectors, with fov as the full vertical angle in radians. Depth -n maps to -1
// and -f to 1: for n = 1 and f = 3 the entries are -2 and -3, so z = -3 gives (6 - 3) / 3 = 1. The
// planes must differ, as both depth entries divide by n - f.
DrawPortMatrix DrawPort::MatrixPerspectiveRHS(Float64 fov, Float64 aspect, Float64 n, Float64 f)
{
  const Float64 y = 1.0 / std::tan(fov * 0.5);
  const Float64 x = y / (aspect != 0 ? aspect : 1.0);
  return DrawPortMatrix{{x, 0, 0, 0, 0, y, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0}};
}

// Maps the box to -1..1 on each axis and keeps w at 1. With l = 0 and r = 4 the x scale is 0.5 and
// the offset -1, so 0 lands on -1 and 4 on 1.
DrawPortMatrix DrawPort::MatrixParallelProjectionRHS(Float64 l, Float64 r, Float64 b, Float64 t, Float64 n, Float64 f)
{
  return DrawPortMatrix{{2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -2 / (f - n), 0,
                         -(r + l) / (r - l), -(t + b) / (t - b), -(f + n) / (f - n), 1}};
}

// A camera overrides the view's own projection even when its container lacks the entry; the result
// is then 0, not _projection.
Int32 BaseDraw::GetProjection() const { return _camera ? _camera->GetData().GetInt32(1001, 0) : _projection; }

// The stored camera is handed out only for the document it belongs to. GetProjection makes no such
// test.
BaseObject* BaseDraw::GetSceneCamera(const BaseDocument* doc) const
{
  return _camera && doc && _camera->GetDocument() == doc ? _camera : nullptr;
}

// The document is not checked here but when GetSceneCamera is asked. Each call counts as a
// hand-back, including one with a null or unchanged camera.
void BaseDraw::SetSceneCamera(BaseObject* cam, const BaseDocument* doc, Int32 mode)
{
  (void)doc;
  _camera = cam;
  _cameraMode = mode;
  ++_handBacks;
}

void BaseDraw::PrepareDrawing(BaseDocument* doc)
{
  if (_redrawHelper)
    _redrawHelper->Record(FormatString("prepare @", doc ? doc->GetName() : String("none")));
}

void BaseDraw::SetPassValue(Int32 value)
{
  if (_redrawHelper)
    _redrawHelper->Record(FormatString("pass value @", value));
}

void BaseDraw::SetDrawParameter(Int32 id, const Data& value)
{
  BaseContainer read;
  read.SetData(0, value);
  if (_redrawHelper)
    _redrawHelper->Record(FormatString("draw parameter @ = @", id, read.GetInt32(0, 0)));
}

void BaseDraw::SetViewValue(Int32 value)
{
  if (_redrawHelper)
    _redrawHelper->Record(FormatString("view value @", value));
}

// Draws nothing: it hands the redraw helper one line, such as "draw objects pass 1 result 2: A,B |
// B" for objects A and B with B active. The document and pass object are required even without a
// helper, and the lists must hold no null pointers, since names are read from their entries.
Result<void> BaseDraw::DrawObjectLists(const std::vector<BaseObject*>& objects, const std::vector<BaseObject*>& active,
                                       BaseDocument* doc, BaseObject* passObject, Int32 passResult, Int32 pass)
{
  if (!doc || !passObject)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Drawing objects needs a document and the pass object");
  if (_redrawHelper)
  {
    String names;
    for (BaseObject* op : objects)
      names += (names.empty() ? "" : ",") + op->GetName();
    String selected;
    for (BaseObject* op : active)
      selected += (selected.empty() ? "" : ",") + op->GetName();
    _redrawHelper->Record(FormatString("draw objects pass @ result @: @ | @", pass, passResult, names, selected));
  }
  return OK();
}

Result<void> DrawPort::SetParameter(Int32 id, const Data& value)
{
  if (_refused.count(id))
    return IllegalStateError(BREVIX_SOURCE_POS, FormatString("The draw port refuses parameter @", id));
  _parameters.SetData(id, value);
  return OK();
}

// An unknown name creates an empty program. Execute therefore looks programs up with find, so that
// a mistyped name is an error there and not a new entry.
DrawPortProgram& DrawPort::GetProgram(const String& name)
{
  auto& p = _programs[name];
  p.name = name;
  return p;
}

DrawPortAttributeSet& DrawPort::GetAttributeSet(const String& name) { return _attributes[name]; }
DrawPortStates& DrawPort::GetStates(const String& name) { return _states[name]; }

Result<void> DrawPortRedrawHelper::SetContext(DrawPort* drawport, const void* context)
{
  if (!drawport)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "A redraw helper needs a draw port");
  _drawPort = drawport;
  _context = context;
  return OK();
}

Result<void> DrawPortRedrawHelper::SetProjectionMatrixWorld()
{
  if (!_drawPort)
    return IllegalStateError(BREVIX_SOURCE_POS, "The redraw helper has no context");
  // World to clip: the view matrix, then the projection (vectors as rows); a matrix the draw port
  // was not given counts as the identity.
  static const DrawPortMatrix identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  const DrawPortMatrix* projection = _drawPort->GetViewMatrix(0);
  const DrawPortMatrix* view = _drawPort->GetViewMatrix(1);
  const DrawPortMatrix& p = projection ? *projection : identity;
  const DrawPortMatrix& v = view ? *view : identity;
  // Starts at zero because the loops add into it. The product is a copy: after a matrix of the
  // draw port changes, this method has to run again.
  std::array<Float64, 16> m{};
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c)
      for (size_t k = 0; k < 4; ++k)
        m[r * 4 + c] += v[r * 4 + k] * p[k * 4 + c];
  _projection = m;
  return OK();
}

Result<void> DrawPortRedrawHelper::SetAlpha(Float64 alpha)
{
  // Phrased as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(alpha >= 0 && alpha <= 1))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Alpha out of range");
  _settings.alpha = alpha;
  return OK();
}

Result<void> DrawPortRedrawHelper::SetDepthTestMode(Int32 mode)
{
  if (mode < 0 || mode > 8)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Depth-test mode @ unknown", mode));
  _settings.depthTestMode = mode;
  return OK();
}

Result<void> DrawPortRedrawHelper::SetCullMode(Int32 mode)
{
  if (mode < 0 || mode > 2)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Cull mode @ unknown", mode));
  _settings.cullMode = mode;
  return OK();
}

Result<void> DrawPortRedrawHelper::SetLineWidth(Float64 width)
{
  if (!(width > 0) || !std::isfinite(width))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Line width out of range");
  _settings.lineWidth = width;
  return OK();
}

// Sends the settings and the log to the draw port as an overlay call. DrawPort::Draw only records
// such a call, so it needs no program name. The log is not cleared here, so a later draw sends the
// same lines again.
Result<void> DrawPortRedrawHelper::Draw(DrawPort* drawport, const String& pass)
{
  if (!_drawPort || drawport != _drawPort)
    return IllegalStateError(BREVIX_SOURCE_POS, "The redraw helper draws into the draw port of its context only");
  if (pass != _drawPass)
    return IllegalStateError(BREVIX_SOURCE_POS, "The redraw helper was set up for another pass");
  DrawPortDrawCall call;
  call.overlay = _settings;
  call.overlayLines = _log;
  Result<void> r = drawport->Draw(call);
  if (r.IsError())
    return r;
  // The count and the drawn lines change only after the draw port accepted the call.
  ++_draws;
  _drawn = _log;
  return OK();
}

Registry<RedrawHelperClass>& RedrawHelperRegistry()
{
  // The host's own class is there from the start.
  static Registry<RedrawHelperClass> registry(Id("brevix.drawport.registry.redrawhelpers"));
  // A static initialiser runs once, so the default class is inserted before the first caller sees
  // the registry and is not inserted again.
  static const bool filled = registry.Insert(Id(REDRAWHELPER_DEFAULT_CLASS), [] {
    return std::make_shared<DrawPortRedrawHelper>();
  }).IsSuccess();
  (void)filled;
  return registry;
}

Result<DrawPortRedrawHelperRef> NewRedrawHelper(Id classId)
{
  std::optional<RedrawHelperClass> make = RedrawHelperRegistry().Find(classId);
  // An entry can exist and still hold nothing to call, so both cases are tested before the call
  // below.
  if (!make || !*make)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No redraw helper class " + classId.GetString());
  DrawPortRedrawHelperRef helper = (*make)();
  if (!helper)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  return helper;
}

Registry<RenderClassFactory>& RenderClassRegistry()
{
  static Registry<RenderClassFactory> registry(Id("brevix.drawport.registry.renderclasses"));
  return registry;
}

// An unknown id and a class without a copy function are different errors; the second is also
// reported on the console. The destination is not touched in either case.
Result<void> CopyRenderClassInstance(Id id, const ViewportRenderInterface& source, ViewportRenderInterface& destination)
{
  std::optional<RenderClassFactory> entry = RenderClassRegistry().Find(id);
  if (!entry)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No render class " + id.GetString());
  if (!entry->copy)
  {
    ReportComponentWithoutCopy(id, BREVIX_SOURCE_POS);
    return NotImplementedError(BREVIX_SOURCE_POS);
  }
  return entry->copy(source, destination);
}

void ReportComponentWithoutCopy(Id component, SourcePosition pos)
{
  OutputToConsole(OUTPUT_DIAGNOSTIC, pos, "Component " + component.GetString() + " cannot be copied.");
}

namespace
{
std::atomic<Int64> g_objectsMade{0};
}  // namespace

Data DrawPortParameterDefault(Int32 id)
{
  // The returned Data holds a bare pointer, so the objects are static and outlive it. Repeated
  // calls give the same address for the same id.
  static const DrawPortObject defaults[] = {{Id("brevix.drawport.type.5")}, {Id("brevix.drawport.type.23")}};
  if (id == 5)
    return Data(const_cast<void*>(static_cast<const void*>(&defaults[0])));
  if (id == 23)
    return Data(const_cast<void*>(static_cast<const void*>(&defaults[1])));
  return Data();
}

Registry<DrawPortObjectRef>& DrawPortObjectRegistry()
{
  static Registry<DrawPortObjectRef> registry(Id("brevix.drawport.registry.objects"));
  return registry;
}

Result<DrawPortObjectRef> NewDrawPortObject(Id classId)
{
  if (classId.GetString().empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No class for a draw-port object");
  ++g_objectsMade;
  return DrawPortObjectRef(std::make_shared<DrawPortObject>(DrawPortObject{classId}));
}

Int64 GetDrawPortObjectsMade() { return g_objectsMade.load(); }

Registry<Url>& DrawPortShaderFolders()
{
  static Registry<Url> registry(Id("brevix.drawport.registry.shaderfolders"));
  return registry;
}

}  // namespace brevix
