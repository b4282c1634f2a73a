// The viewport draw port of the headless host, without graphics: textures are CPU arrays moved
// through staging transfers; programs, attribute sets, state objects and draw calls are recorded, not
// executed. BaseDraw is the view that owns a draw port.
#pragma once

#include "hostsim/document.h"
#include "hostsim/jobs.h"
#include "hostsim/materials.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>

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
  // The texel at (x, y), clamped to the texture, as four floats (8-bit channels scaled to 0 .. 1);
  // zero for a texture without pixels.
  std::array<Float32, 4> Texel(Int64 x, Int64 y) const;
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

// The settings a redraw helper draws its overlays with (DrawPortRedrawHelper), as its draw call hands
// them to the draw port.
struct DrawPortOverlaySettings
{
  Float64 alpha = 1.0;
  Int32 depthTestMode = 0;
  Int32 cullMode = 0;
  Float64 lineWidth = 1.0;
  bool xRay = false;
  bool allowColorTransformation = false;
};

// A draw call. Textures are bound to the program's "texture" declarations in their order; parameters
// to its "uniform" declarations by name.
struct DrawPortDrawCall
{
  String program;
  std::vector<const DrawPortTexture*> textures;
  DrawPortStates states;
  Int32 primitiveCount = 0;
  std::map<String, std::vector<Float64>> parameters;  // program parameters by name
  // A redraw helper's draw: its settings and the overlay drawing it recorded (no program).
  std::optional<DrawPortOverlaySettings> overlay;
  std::vector<String> overlayLines;
};

// A 4 x 4 matrix of the draw port, row by row (vectors are rows: the translation is the last row).
using DrawPortMatrix = std::array<Float64, 16>;

class DrawPort;

// The host's redraw helper: the draw port's recorder of the host's own (legacy) drawing. Made by the
// host's class registry of redraw helpers (NewRedrawHelper). Its settings are values; what the view's
// own drawing records into it is kept as text lines, and Draw hands both to the draw port it was
// given as one draw call.
class BREVIX_API DrawPortRedrawHelper
{
public:
  virtual ~DrawPortRedrawHelper() = default;
  void Record(const String& line) { _log.push_back(line); }
  const std::vector<String>& GetLog() const { return _log; }
  // The draw port and the command list's context the overlays are drawn into; an illegal-argument
  // error without a draw port.
  Result<void> SetContext(DrawPort* drawport, const void* context);
  DrawPort* GetDrawPort() const { return _drawPort; }
  const void* GetContext() const { return _context; }
  void SetDrawPass(const String& pass) { _drawPass = pass; }
  const String& GetDrawPass() const { return _drawPass; }
  // Takes the world projection of the draw port's current view matrices (kind 1, then kind 0; the
  // identity for one it lacks); an illegal-state error without a context.
  Result<void> SetProjectionMatrixWorld();
  const std::optional<std::array<Float64, 16>>& GetProjectionMatrixWorld() const { return _projection; }
  // The colours the host draws through the helper go through the delegate while colour
  // transformation is allowed (the kinds as the view renderer's TransformColor takes them).
  using TransformColorDelegate = std::function<Vec3(const Vec3& colour, Int32 kind)>;
  void SetTransformColorDelegate(TransformColorDelegate delegate) { _transformColor = std::move(delegate); }
  void SetAllowColorTransformation(bool allow) { _settings.allowColorTransformation = allow; }
  Vec3 TransformColor(const Vec3& colour, Int32 kind) const
  {
    return _settings.allowColorTransformation && _transformColor ? _transformColor(colour, kind) : colour;
  }
  // Alpha 0 to 1, depth-test mode 0 to 8, cull mode 0 to 2, line width above 0: other values are an
  // illegal-argument error and change nothing.
  Result<void> SetAlpha(Float64 alpha);
  Result<void> SetDepthTestMode(Int32 mode);
  Result<void> SetCullMode(Int32 mode);
  Result<void> SetLineWidth(Float64 width);
  void SetXRay(bool on) { _settings.xRay = on; }
  const DrawPortOverlaySettings& GetSettings() const { return _settings; }
  // Draws what was recorded into the context's draw port for the pass: one draw call carrying the
  // settings and the lines. An illegal-state error without a context or for another pass than the
  // one set.
  Result<void> Draw(DrawPort* drawport, const String& pass);
  // Forgets the recorded drawing (the settings stay).
  void Reset()
  {
    ++_resets;
    _log.clear();
  }
  Int GetDrawCount() const { return _draws; }
  Int GetResetCount() const { return _resets; }
  // The lines of the last Draw (what it drew), kept over the Reset that follows it.
  const std::vector<String>& GetDrawnLog() const { return _drawn; }

private:
  std::vector<String> _log, _drawn;
  Int _draws = 0, _resets = 0;
  DrawPort* _drawPort = nullptr;
  const void* _context = nullptr;
  String _drawPass;
  std::optional<std::array<Float64, 16>> _projection;
  TransformColorDelegate _transformColor;
  DrawPortOverlaySettings _settings;
};
using DrawPortRedrawHelperRef = std::shared_ptr<DrawPortRedrawHelper>;
// The host's class of redraw helpers and its registry of helper classes by id.
constexpr const char* REDRAWHELPER_DEFAULT_CLASS = "brevix.drawport.class.defaultredrawhelper";
using RedrawHelperClass = std::function<DrawPortRedrawHelperRef()>;
BREVIX_API Registry<RedrawHelperClass>& RedrawHelperRegistry();
// A new helper of the class; an illegal-argument error for a class the registry does not hold.
BREVIX_API Result<DrawPortRedrawHelperRef> NewRedrawHelper(Id classId);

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
  // The graphics context of the draw port's command list (an opaque token of this draw port).
  const void* GetContext() const { return &_targetColor; }

  // Cache: the texture under the key, made by `create` on a miss (a failed create caches nothing).
  Result<DrawPortTexture*> GetTexture(const std::vector<std::uint8_t>& key,
                                      const std::function<Result<void>(const std::vector<std::uint8_t>&, DrawPortTexture&)>& create);
  Int GetTextureCount() const { return static_cast<Int>(_textures.size()); }
  void ClearTextures() { _textures.clear(); }
  DrawPortProgram& GetProgram(const String& name);
  DrawPortAttributeSet& GetAttributeSet(const String& name);
  DrawPortStates& GetStates(const String& name);

  // Records the call and, when the draw port has a target, runs it: the program's vertex code on the
  // host's full-screen quad (attributes "position" -1 .. 1 and "uv" 0 .. 1, corners in the order
  // lower left, lower right, upper right, upper left), its fragment code for every covered pixel,
  // with its textures sampled nearest texel, clamped at the edges; "f_color" goes into the target's
  // colour and OutFragDepth (or the quad's depth) into its depth as the states test and write them.
  // An error of the program (code the draw port cannot run, a texture or parameter it lacks) is
  // returned; the call stays recorded.
  Result<void> Draw(const DrawPortDrawCall& call);
  const std::vector<DrawPortDrawCall>& GetDrawCalls() const { return _draws; }
  // Clearing colour (0, 0, 0, 1) and depth (1) of the target (counted).
  void Clear();
  Int GetClearCount() const { return _clears; }
  // The target the host draws a view into: made (cleared) by the host at the start of every redraw of
  // the view at the view's size; none before (draws are then only recorded).
  void BeginFrame(Int32 width, Int32 height);
  Int32 GetTargetWidth() const { return _targetWidth; }
  Int32 GetTargetHeight() const { return _targetHeight; }
  // The target as the view shows it, rows top first: colour as RGBA floats after the draw port's post
  // effects (without them when asked), depth as one float per pixel.
  Result<std::vector<Float32>> ReadColor(bool postEffects = true) const;
  std::vector<Float32> ReadDepth() const;

  // The origin of fragment coordinates (0: fragment rows count from the bottom of the view, 1: from
  // its top; a texture's first row is drawn at fragment row 0) and of the screen (0: top left) of the
  // draw port's projection object.
  Int32 GetFragCoordOrigin() const { return _fragCoordOrigin; }
  void SetFragCoordOrigin(Int32 origin) { _fragCoordOrigin = origin; }
  Int32 GetScreenOrigin() const { return _screenOrigin; }
  void SetScreenOrigin(Int32 origin) { _screenOrigin = origin; }
  // The projection object's matrices: right-handed, clip depth -1 .. 1, vectors as rows.
  static DrawPortMatrix MatrixPerspectiveRHS(Float64 fieldOfView, Float64 aspect, Float64 nearPlane, Float64 farPlane);
  static DrawPortMatrix MatrixParallelProjectionRHS(Float64 left, Float64 right, Float64 bottom, Float64 top,
                                                    Float64 nearPlane, Float64 farPlane);

  // Draw-port parameters by number and the view matrices by view kind (0 projection, 1 and 10 views).
  // A parameter the draw port was told to refuse (RefuseParameter) answers an illegal-state error
  // and keeps its value.
  Result<void> SetParameter(Int32 id, const Data& value);
  const BaseContainer& GetParameters() const { return _parameters; }
  void RefuseParameter(Int32 id) { _refused.insert(id); }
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
  Result<void> Execute(const DrawPortDrawCall& call);
  Int _clears = 0;
  Int32 _targetWidth = 0, _targetHeight = 0;
  std::vector<Float32> _targetColor, _targetDepth;  // fragment rows, row 0 first
  Int32 _fragCoordOrigin = 0;
  Int32 _screenOrigin = 0;
  BaseContainer _parameters;
  std::set<Int32> _refused;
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
  // The view's projection (0 perspective, 1 parallel, 2 to 7 the axis views, 8 and up the
  // axonometric ones). A view that looks through a scene camera shows the camera's projection
  // (setting 1001); the host writes the value to the camera a render looks through.
  Int32 GetProjection() const;
  void SetProjection(Int32 p) { _projection = p; }
  BaseObject* GetSceneCamera() const { return _camera; }
  void SetSceneCamera(BaseObject* cam) { _camera = cam; }
  // The scene camera of the document: none when the view's camera is not an object of `doc` (it was
  // removed, or belongs to another document).
  BaseObject* GetSceneCamera(const BaseDocument* doc) const;
  // Hands the view its scene camera for the document (mode 1: as the view's drawing camera). Counted.
  void SetSceneCamera(BaseObject* cam, const BaseDocument* doc, Int32 mode);
  Int GetSceneCameraHandBacks() const { return _handBacks; }
  Int32 GetSceneCameraMode() const { return _cameraMode; }
  // The view's rotation about its line of sight in radians (the axis views turn by it).
  Float64 GetRotation() const { return _rotation; }
  void SetRotation(Float64 angle) { _rotation = angle; }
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
  // The redraw helper the host's own drawing of the view goes into.
  void SetRedrawHelper(DrawPortRedrawHelper* helper) { _redrawHelper = helper; }
  DrawPortRedrawHelper* GetRedrawHelper() const { return _redrawHelper; }
  // The host's own drawing of the view, each call recorded as a line into the redraw helper (nothing
  // without one): the preparation for a document, the pass value, draw parameters by number, the
  // view value, and the drawing of the objects of two lists for a pass (with the result of the pass
  // object's own drawing).
  void PrepareDrawing(BaseDocument* doc);
  void SetPassValue(Int32 value);
  void SetDrawParameter(Int32 id, const Data& value);
  void SetViewValue(Int32 value);
  Result<void> DrawObjectLists(const std::vector<BaseObject*>& objects, const std::vector<BaseObject*>& active,
                               BaseDocument* doc, BaseObject* passObject, Int32 passResult, Int32 pass);

private:
  Frame _frame;
  Int _handBacks = 0;
  Int32 _cameraMode = 0;
  Float64 _rotation = 0;
  BaseDocument* _document = nullptr;
  BaseObject* _editorCamera = nullptr;
  String _renderClass = "brevix.drawport.renderclass.cvx";
  DrawPortRedrawHelper* _redrawHelper = nullptr;
  Int32 _projection = 0;
  BaseObject* _camera = nullptr;
  DrawPort _drawPort;
  BaseContainer _parameters;
};

// The lights a render class gives the host's own drawing of a view.
using DrawPortLightList = std::vector<const BaseObject*>;
// A pick function of a render class: the object id at a pixel of the view.
using DrawPortPickFunction = std::function<Int64(Int64 x, Int64 y)>;

// What the host calls on the render class of a view, redraw by redraw: PrepareScene once, then Draw for
// each pass ("brevix.drawport.drawpasstype.overlay", ".shaded", ".pick"); the current image on request;
// ViewportClosed when the view goes. The methods in the order of the interface's method table.
class BREVIX_API ViewportRenderInterface
{
public:
  virtual ~ViewportRenderInterface() = default;
  virtual Int32 GetRedrawFlags() const = 0;
  virtual const char* GetType() const = 0;
  virtual std::array<Int64, 4> GetWindowFrame() const = 0;  // left, top, width, height
  virtual Result<void> PrepareScene(DrawPort* drawport, BaseDraw* view, const JobRef& job) = 0;
  virtual Result<void> PrepareObjects(DrawPort* drawport, BaseDraw* view) = 0;
  virtual Result<void> PrepareClearBackground(DrawPort* drawport, BaseDraw* view) = 0;
  virtual Int32 GetClearBackgroundOperations() const = 0;
  virtual Result<void> ClearBackground(DrawPort* drawport, BaseDraw* view) = 0;
  virtual Result<void> Draw(DrawPort* drawport, const String& passType, std::uint8_t pickInfo, BaseList2D* passObject,
                            BaseDraw* view) = 0;
  virtual Result<void> Finished(DrawPort* drawport, BaseDraw* view) = 0;
  virtual DrawPortPickFunction EvaluatePickResultFunction(BaseDraw* view) = 0;
  virtual Result<void> ContextCleanup(DrawPort* drawport) = 0;
  virtual Result<void> DrawportDestroy(DrawPort* drawport) = 0;
  virtual Result<void> ViewportOpened(BaseDraw* view) = 0;
  virtual Result<void> ViewportClosed() = 0;
  virtual Result<std::shared_ptr<BaseBitmap>> GetViewportImage() = 0;
  virtual Result<std::shared_ptr<BaseBitmap>> RenderViewportWithoutPostEffects() = 0;
  virtual BaseObject* GetRenderObject() const = 0;
  virtual Int64 GetTextureSize() const = 0;
  virtual std::array<Int64, 2> GetHandleSize() const = 0;
  virtual void* GetDataStorage() const = 0;
  virtual const DrawPortLightList* GetLightList() = 0;
  virtual Result<void> GetAllPrograms(std::vector<String>& programs) = 0;
  virtual Result<void> PrepareSaveScene(BaseDocument* doc) = 0;
  virtual Vec3 TransformColor(const Vec3& colour, Int32 kind) const = 0;
  virtual std::optional<ColorProfile> GetDisplayColorProfile() const = 0;
  virtual void InvalidateAllCachedTextures() = 0;
};

// A render class as the registry keeps it: the construction of an instance and the copy of one
// instance's data into another (the host's component copy; none: the class cannot be copied).
struct RenderClassFactory
{
  using Construct = std::function<std::unique_ptr<ViewportRenderInterface>()>;
  using Copy = std::function<Result<void>(const ViewportRenderInterface& source, ViewportRenderInterface& destination)>;
  Construct construct;
  Copy copy;
  RenderClassFactory() = default;
  RenderClassFactory(Construct c, Copy k = nullptr) : construct(std::move(c)), copy(std::move(k)) {}
  std::unique_ptr<ViewportRenderInterface> operator()() const { return construct ? construct() : nullptr; }
  explicit operator bool() const { return static_cast<bool>(construct); }
};
// The render classes of views by id ("brevix.drawport.registry.renderclasses").
BREVIX_API Registry<RenderClassFactory>& RenderClassRegistry();
// Copies an instance of the render class `id` as the host copies a view's components: the class's copy
// operation, or a not-implemented error (with the host's diagnostic line) for a class without one; an
// illegal-argument error for a class that is not registered.
BREVIX_API Result<void> CopyRenderClassInstance(Id id, const ViewportRenderInterface& source,
                                                ViewportRenderInterface& destination);
// The host's diagnostic line for a component that has no copy operation.
BREVIX_API void ReportComponentWithoutCopy(Id component, SourcePosition pos);

// Host objects the draw port takes as parameter values, by class.
struct DrawPortObject
{
  Id classId;
};
using DrawPortObjectRef = std::shared_ptr<const DrawPortObject>;
// The host's shared default value of the type of draw-port parameter `id` (parameters 5 and 23: a
// host object each, the same for every caller); an empty value for parameters without one.
BREVIX_API Data DrawPortParameterDefault(Int32 id);
// The draw port's default object (parameter 15): the host declares it under this id in the registry
// of draw-port objects; without a registered implementation a new instance of the declared class.
constexpr const char* DRAWPORT_DEFAULT_OBJECT_ID = "brevix.drawport.object.default";
constexpr const char* DRAWPORT_DEFAULT_OBJECT_CLASS = "brevix.drawport.class.defaultobject";
BREVIX_API Registry<DrawPortObjectRef>& DrawPortObjectRegistry();
// A new host object of the class (counted); an illegal-argument error for an empty class id.
BREVIX_API Result<DrawPortObjectRef> NewDrawPortObject(Id classId);
BREVIX_API Int64 GetDrawPortObjectsMade();
// The draw port's shader folders by name.
BREVIX_API Registry<Url>& DrawPortShaderFolders();

}  // namespace brevix
