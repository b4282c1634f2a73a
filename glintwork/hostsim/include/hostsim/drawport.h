// The viewport draw port of the headless host, without graphics: textures are CPU arrays moved
// through staging transfers; programs, attribute sets, state objects and draw calls are recorded, not
// executed. BaseDraw is the view that owns a draw port.
#pragma once

#include "hostsim/document.h"
#include "hostsim/jobs.h"
#include "hostsim/materials.h"

#include <functional>
#include <memory>

namespace brevix
{

// Draw-port capabilities by number. 202: the largest staging transfer in bytes.
enum DrawPortCapability : Int32
{
  DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES = 202,
};

// Pixel formats of draw-port textures.
enum class DrawPortPixelFormat : Int32
{
  RGBA8 = 1,     // 4 bytes per pixel
  RGBA32F = 2,   // 16 bytes per pixel
};
BREVIX_API Int32 DrawPortPixelBytes(DrawPortPixelFormat format);

// A texture description: kind (2: 2D), width, height, depth, format, mip levels.
struct DrawPortTextureDescription
{
  Int32 kind = 2;
  Int32 width = 0;
  Int32 height = 0;
  Int32 depth = 0;
  DrawPortPixelFormat format = DrawPortPixelFormat::RGBA32F;
  Int32 mipLevels = 1;
};

// A region of a texture: x, y, z, width, rows, depth; -1 in a field means "all of it" (offsets 0,
// extents to the end).
struct DrawPortRegion
{
  std::array<Int64, 6> f{{-1, -1, -1, -1, -1, -1}};
};

// A texture: a CPU array of width x height pixels.
class BREVIX_API DrawPortTexture
{
public:
  // Initialises the texture; an illegal-argument error for a size below 1 or a kind other than 2.
  Result<void> PrivateInitTexture(const DrawPortTextureDescription& description);
  const DrawPortTextureDescription& GetDescription() const { return _desc; }
  // Completes the region (fields -1 filled in) and answers the bytes of a staging transfer of it.
  // An illegal-argument error for a region outside the texture.
  Result<Int64> GetStagingBufferSize(DrawPortRegion& region) const;
  // Copies the region's pixels in or out (rows top first, width x pixel bytes per row).
  Result<void> Upload(const DrawPortRegion& region, const void* data, Int64 bytes);
  Result<void> Download(const DrawPortRegion& region, void* data, Int64 bytes) const;
  // Transfers made so far (their byte sizes), for tests of banded transfers.
  const std::vector<Int64>& GetTransfers() const { return _transfers; }

private:
  DrawPortTextureDescription _desc;
  std::vector<std::uint8_t> _pixels;
  mutable std::vector<Int64> _transfers;
  Result<Int64> Resolve(DrawPortRegion& region) const;
  // Copies between the texture and a staging buffer (an upload writes the texture, so the caller
  // of the non-const Upload is the only writer).
  Result<void> Transfer(const DrawPortRegion& region, std::uint8_t* staging, Int64 bytes, bool upload) const;
};

// Depth-test modes and cull modes of state objects.
enum class DrawPortDepthTest : Int32 { NEVER = 1, LESS = 2, ALWAYS = 8 };
enum class DrawPortCullMode : Int32 { NONE = 0, FRONT = 1, BACK = 2 };

// A state object (recorded values).
struct DrawPortStates
{
  bool depthWrite = false;
  DrawPortDepthTest depthTest = DrawPortDepthTest::LESS;
  DrawPortCullMode cullFace = DrawPortCullMode::BACK;
  bool dither = false;
};

// A program: its name and shading-language code, as the plug-in gave them, with its declarations
// ("attribute position", "uniform resolutionScale", "output f_color", ...) and whether it writes
// depth. A program the cache has just made has no code yet (IsBuilt false).
struct DrawPortProgram
{
  String name;
  String vertexCode, fragmentCode;
  std::vector<String> declarations;
  bool depthWrite = false;
  bool IsBuilt() const { return !declarations.empty() || !vertexCode.empty(); }
};

// A vertex-attribute set: attribute ids bound to named vertex-buffer attributes ("position", "uv").
struct BREVIX_API DrawPortAttributeSet
{
  std::vector<std::pair<String, String>> assignments;  // (id, attribute name)
  // Binds the attribute named `name` under `id`; an illegal-argument error for a name the host's
  // vertex buffer does not have (it has "position" and "uv").
  Result<void> Assign(const String& id, const String& name);
};

// A recorded draw call.
struct DrawPortDrawCall
{
  String program;
  std::vector<const DrawPortTexture*> textures;
  DrawPortStates states;
  Int32 primitiveCount = 0;
  std::map<String, std::vector<Float64>> parameters;  // program parameters by name
};

// A 4 x 4 matrix of the draw port, row by row (vectors are rows: the translation is the last row).
using DrawPortMatrix = std::array<Float64, 16>;

// The host's redraw helper: the draw port's recorder of the host's own (legacy) drawing. Its
// settings and what was drawn through it are recorded as text lines.
class BREVIX_API DrawPortRedrawHelper
{
public:
  void Record(const String& line) { _log.push_back(line); }
  const std::vector<String>& GetLog() const { return _log; }
  Int GetDrawCount() const { return _draws; }
  Int GetResetCount() const { return _resets; }
  void Draw() { ++_draws; }
  void Reset() { ++_resets; _log.clear(); }

private:
  std::vector<String> _log;
  Int _draws = 0, _resets = 0;
};

// A post effect of the draw port: the host's effect of that name with its parameters by id. The host
// has two:
// - "colorconversion": converts the colour of every pixel from the profile of parameter
//   "brevix.drawport.posteffect.colorconversion_source" into that of
//   "brevix.drawport.posteffect.colorconversion_target" (colour-profile values), then, when
//   "brevix.drawport.posteffect.colorconversion_apply_inverse_srgb" is true, decodes it with the
//   sRGB curve (for a target that encodes with that curve when shown).
// - "dither": with "brevix.drawport.posteffect.dither_apply_inverse_srgb" it adds its noise between
//   an sRGB encoding and its inverse; the headless host adds no noise, so the pixels stay.
class BREVIX_API DrawPortPostEffect
{
public:
  explicit DrawPortPostEffect(String name) : _name(std::move(name)) {}
  const String& GetName() const { return _name; }
  // An illegal-argument error for an id the effect does not have.
  Result<void> SetParameter(const String& id, const Data& value);
  const Data* GetParameter(const String& id) const;
  // Runs the effect over `count` RGBA float pixels in place, as the draw port does; an
  // illegal-state error when a colour conversion's profiles cannot be converted.
  Result<void> Apply(Float32* pixels, Int count) const;

private:
  String _name;
  std::map<String, Data> _parameters;
};
using DrawPortPostEffectRef = std::shared_ptr<DrawPortPostEffect>;

// The draw port of a view: capabilities, a cache of textures (by key bytes), programs, attribute
// sets and state objects, and the recorded draw calls.
class BREVIX_API DrawPort
{
public:
  DrawPort();
  // Capabilities; an empty container means "the host's defaults" (HostDefaultCapabilities).
  const BaseContainer& GetCapabilities() const { return _capabilities; }
  void SetCapabilities(const BaseContainer& c) { _capabilities = c; }
  static const BaseContainer& HostDefaultCapabilities();
  // False: the headless draw port is not an OpenGL one.
  bool IsOpenGL() const { return false; }

  // Cache: the texture under the key, made by `create` on a miss (a failed create caches nothing).
  Result<DrawPortTexture*> GetTexture(const std::vector<std::uint8_t>& key,
                                      const std::function<Result<void>(const std::vector<std::uint8_t>&, DrawPortTexture&)>& create);
  Int GetTextureCount() const { return static_cast<Int>(_textures.size()); }
  void ClearTextures() { _textures.clear(); }
  DrawPortProgram& GetProgram(const String& name);
  DrawPortAttributeSet& GetAttributeSet(const String& name);
  DrawPortStates& GetStates(const String& name);

  void Draw(const DrawPortDrawCall& call) { _draws.push_back(call); }
  const std::vector<DrawPortDrawCall>& GetDrawCalls() const { return _draws; }
  // Clearing colour and depth of the target (recorded as a count).
  void Clear() { ++_clears; }
  Int GetClearCount() const { return _clears; }

  // The origin of fragment coordinates (1: rows run bottom up, as the rendered image) and of the
  // screen (0: top left) of the draw port's projection object.
  Int32 GetFragCoordOrigin() const { return _fragCoordOrigin; }
  void SetFragCoordOrigin(Int32 origin) { _fragCoordOrigin = origin; }
  Int32 GetScreenOrigin() const { return _screenOrigin; }
  void SetScreenOrigin(Int32 origin) { _screenOrigin = origin; }
  // The projection object's matrices: right-handed, clip depth -1 .. 1, vectors as rows.
  static DrawPortMatrix MatrixPerspectiveRHS(Float64 fieldOfView, Float64 aspect, Float64 nearPlane, Float64 farPlane);
  static DrawPortMatrix MatrixParallelProjectionRHS(Float64 left, Float64 right, Float64 bottom, Float64 top,
                                                    Float64 nearPlane, Float64 farPlane);

  // Draw-port parameters by number and the view matrices by view kind (0 projection, 1 and 10 views).
  void SetParameter(Int32 id, const Data& value) { _parameters.SetData(id, value); }
  const BaseContainer& GetParameters() const { return _parameters; }
  void SetViewMatrix(Int32 kind, const DrawPortMatrix& m) { _viewMatrices[kind] = m; }
  const DrawPortMatrix* GetViewMatrix(Int32 kind) const
  {
    auto it = _viewMatrices.find(kind);
    return it == _viewMatrices.end() ? nullptr : &it->second;
  }
  // The host's post effect of that name from the cache, made on the first request under the key
  // (effects under another key are other objects); an illegal-argument error for a name the host
  // does not have.
  Result<DrawPortPostEffectRef> GetPostEffect(const String& name, const String& key = String());
  // The post effects the draw port applies (its parameter 10), in order, and their names.
  void SetPostEffects(std::vector<DrawPortPostEffectRef> effects) { _postEffects = std::move(effects); }
  const std::vector<DrawPortPostEffectRef>& GetPostEffectList() const { return _postEffects; }
  std::vector<String> GetPostEffects() const;

private:
  Int _clears = 0;
  Int32 _fragCoordOrigin = 0;
  Int32 _screenOrigin = 0;
  BaseContainer _parameters;
  std::map<Int32, DrawPortMatrix> _viewMatrices;
  std::vector<DrawPortPostEffectRef> _postEffects;
  std::map<std::pair<String, String>, DrawPortPostEffectRef> _postEffectCache;
  BaseContainer _capabilities;
  std::map<std::vector<std::uint8_t>, std::unique_ptr<DrawPortTexture>> _textures;
  std::map<String, DrawPortProgram> _programs;
  std::map<String, DrawPortAttributeSet> _attributes;
  std::map<String, DrawPortStates> _states;
  std::vector<DrawPortDrawCall> _draws;
};

// A view: the frame rectangle, the camera and projection, and its draw port.
class BREVIX_API BaseDraw
{
public:
  struct Frame
  {
    Int32 left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  };
  const Frame& GetFrame() const { return _frame; }
  void SetFrame(const Frame& f) { _frame = f; }
  Int32 GetProjection() const { return _projection; }  // 0 perspective, 1 parallel, 11 axis views
  void SetProjection(Int32 p) { _projection = p; }
  BaseObject* GetSceneCamera() const { return _camera; }
  void SetSceneCamera(BaseObject* cam) { _camera = cam; }
  DrawPort& GetDrawPort() { return _drawPort; }
  // Parameters of the view by number (1080: colour handling on).
  BaseContainer& GetParameters() { return _parameters; }
  // The document the view shows, or null.
  BaseDocument* GetDocument() const { return _document; }
  void SetDocument(BaseDocument* doc) { _document = doc; }
  // The camera of the editor, used when the view has no scene camera.
  BaseObject* GetEditorCamera() const { return _editorCamera; }
  void SetEditorCamera(BaseObject* cam) { _editorCamera = cam; }
  // The render class that draws the view ("brevix.drawport.renderclass.cvx": the host's own).
  const String& GetRenderClass() const { return _renderClass; }
  void SetRenderClass(const String& id) { _renderClass = id; }
  // The redraw helper the host's own drawing of the view goes into, and that drawing: the objects
  // of one pass (0, 1 or 2) recorded into the helper.
  void SetRedrawHelper(DrawPortRedrawHelper* helper) { _redrawHelper = helper; }
  DrawPortRedrawHelper* GetRedrawHelper() const { return _redrawHelper; }
  void DrawObjects(Int32 pass);

private:
  Frame _frame;
  BaseDocument* _document = nullptr;
  BaseObject* _editorCamera = nullptr;
  String _renderClass = "brevix.drawport.renderclass.cvx";
  DrawPortRedrawHelper* _redrawHelper = nullptr;
  Int32 _projection = 0;
  BaseObject* _camera = nullptr;
  DrawPort _drawPort;
  BaseContainer _parameters;
};

// What the host calls on the render class of a view, redraw by redraw: PrepareScene once, then Draw for
// each pass ("brevix.drawport.drawpasstype.overlay", ".shaded", ".pick"); the current image on request;
// ViewportClosed when the view goes.
class BREVIX_API ViewportRenderInterface
{
public:
  virtual ~ViewportRenderInterface() = default;
  virtual const char* GetType() const = 0;
  virtual Int32 GetRedrawFlags() const = 0;
  virtual Int32 GetClearBackgroundOperations() const = 0;
  virtual Result<void> PrepareScene(DrawPort* drawport, BaseDraw* view, const JobRef& job) = 0;
  virtual Result<void> Draw(DrawPort* drawport, const String& passType, std::uint8_t pickInfo, BaseList2D* passObject,
                            BaseDraw* view) = 0;
  virtual Result<void> ViewportClosed() = 0;
  virtual Result<std::shared_ptr<BaseBitmap>> GetViewportImage() = 0;
};
using RenderClassFactory = std::function<std::unique_ptr<ViewportRenderInterface>()>;
// The render classes of views by id ("brevix.drawport.registry.renderclasses").
BREVIX_API Registry<RenderClassFactory>& RenderClassRegistry();
// The draw port's shader folders by name.
BREVIX_API Registry<Url>& DrawPortShaderFolders();

}  // namespace brevix
