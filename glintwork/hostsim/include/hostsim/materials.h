// Materials, shaders, bitmaps and colour of the headless host: classic materials with channels and
// reflectance layers, a narrow hook for a node material's graph, shaders with render initialisation
// and sampling, bitmaps in the host's pixel modes (loaded with the project's image decoders), and the
// colour-space transformations.
#pragma once

#include "hostsim/document.h"

#include <optional>

namespace brevix
{

// ---------------------------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------------------------

// The host's colour-space transformations.
enum ColorSpaceTransformation : Int32
{
  COLORSPACE_NONE = 0,
  COLORSPACE_LINEAR_TO_SRGB = 1,
  COLORSPACE_SRGB_TO_LINEAR = 2,
  COLORSPACE_LINEAR_TO_VIEW = 3,  // the headless host's view profile is sRGB: as 1
  COLORSPACE_SRGB_TO_VIEW = 4,    // as 0
};

// Applies a transformation per component with the sRGB curve (linear part below 0.0031308 /
// 0.04045). Negative components keep their sign. An unknown transformation leaves the colour as is.
BREVIX_API Vec3 TransformColor(const Vec3& color, Int32 transformation);
BREVIX_API Float64 LinearToSrgb(Float64 v);
BREVIX_API Float64 SrgbToLinear(Float64 v);

// Colour profiles the host gives; converters between them work on rows of float or 8-bit pixels.
// GAMMA22_RGB is a display's own profile (a pure 2.2 power curve); EMPTY is the host's empty
// profile (no profile: pixels are taken as they are).
enum class ColorProfile : Int32
{
  EMPTY = -1,
  LINEAR_RGB = 0,
  SRGB = 1,
  LINEAR_GREY = 2,
  SRGB_GREY = 3,
  GAMMA22_RGB = 4,
};
BREVIX_API bool ProfilesEqual(ColorProfile a, ColorProfile b);

// A prepared conversion of pixel rows between profiles, for the grey, grey-alpha, RGB and RGBA pixel
// modes of every depth (8-bit 2 to 5, 16-bit 18 to 21, float 34 to 37): colour components are decoded
// with the first profile's curve and encoded with the second's, alpha stays. The two modes may differ
// in depth but not in layout. Preparing with the empty profile or a value the host does not know is
// an illegal-argument error.
class BREVIX_API ColorProfileConverter
{
public:
  // An illegal-argument error for a CMYK or unknown mode, or for modes of different layouts.
  Result<void> Prepare(Int32 inMode, ColorProfile in, Int32 outMode, ColorProfile out);
  // Converts `pixels` pixels of the prepared input mode at `source` into the prepared output mode at
  // `destination` (integer components are normalised by their maximum and written back rounded and
  // clamped to it). Source and destination may be the same row when the two modes have the same
  // pixel size; other overlaps are an illegal-argument error. An illegal-state error when nothing was
  // prepared.
  Result<void> Convert(const void* source, void* destination, Int pixels) const;

private:
  Int32 _inMode = 0, _outMode = 0;
  ColorProfile _in = ColorProfile::EMPTY, _out = ColorProfile::EMPTY;
};

// ---------------------------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------------------------

// Pixel modes: bits 4 and 5 give the depth (0 8-bit, 0x10 16-bit, 0x20 32-bit float), the low bits
// the layout: 2 grey, 3 grey and alpha, 4 RGB, 5 RGBA; 6 and 7 are the 8-bit CMYK modes.
enum ColorMode : Int32
{
  COLORMODE_GRAY = 2,
  COLORMODE_AGRAY = 3,
  COLORMODE_RGB = 4,
  COLORMODE_ARGB = 5,
  COLORMODE_CMYK = 6,
  COLORMODE_ACMYK = 7,
  COLORMODE_GRAYw = 18,
  COLORMODE_AGRAYw = 19,
  COLORMODE_RGBw = 20,
  COLORMODE_ARGBw = 21,
  COLORMODE_GRAYf = 34,
  COLORMODE_AGRAYf = 35,
  COLORMODE_RGBf = 36,
  COLORMODE_ARGBf = 37,
};
// Components of a mode (0 for modes the host does not have).
BREVIX_API Int32 ColorModeComponents(Int32 mode);
// Bytes per component: 1, 2 or 4 (0 for unknown modes).
BREVIX_API Int32 ColorModeComponentBytes(Int32 mode);

// Image file results of bitmap loading.
enum ImageResult : Int32
{
  IMAGERESULT_OK = 1,
  IMAGERESULT_NOTEXISTING = -1,
  IMAGERESULT_WRONGTYPE = -2,
  IMAGERESULT_OUTOFMEMORY = -3,
  IMAGERESULT_FILEERROR = -4,
  IMAGERESULT_FILESTRUCTURE = -5,
  IMAGERESULT_MISC_ERROR = -6,
  IMAGERESULT_PARAM_ERROR = -7,
  IMAGERESULT_UNSUPPORTED = -8,  // a format the host has no decoder for
};

// A bitmap: width x height pixels in one pixel mode, rows top first; an optional alpha bitmap of
// its own (grey). Pixels of 16-bit modes are unsigned 16-bit, of float modes 32-bit floats.
class BREVIX_API BaseBitmap
{
public:
  static std::shared_ptr<BaseBitmap> Alloc() { return std::make_shared<BaseBitmap>(); }

  // Makes the bitmap w x h in the mode, all zero. An illegal-argument error for a size below 1 or
  // above 65536, or for a mode the host does not have.
  Result<void> Init(Int32 width, Int32 height, Int32 mode);
  // Loads a file with the project's decoders (format by extension): 8-bit images get modes 2 to 5 by
  // their channels, float images 34 to 37. Answers IMAGERESULT_OK, IMAGERESULT_NOTEXISTING for a
  // missing file, IMAGERESULT_UNSUPPORTED for an extension without a decoder, and
  // IMAGERESULT_FILESTRUCTURE for content the decoder refuses; a failed load leaves the bitmap as it
  // was.
  Int32 Load(const Url& url);

  Int32 GetWidth() const { return _width; }
  Int32 GetHeight() const { return _height; }
  Int32 GetColorMode() const { return _mode; }
  // Bits per pixel (components x component bits).
  Int32 GetBitDepth() const;
  const Url& GetUrl() const { return _url; }

  // Reads row y converted into the output mode (same layout rule as the modes: grey <-> RGB by
  // copying or Rec. 709 luminance, a missing alpha reads 1; depths scaled 8-bit 255, 16-bit 65535,
  // float 1). CMYK modes read as RGB. An illegal-argument error for a row outside the bitmap, an
  // unknown mode or a buffer smaller than width x the output pixel size.
  Result<void> GetPixelRow(Int32 y, Int32 outMode, void* buffer, Int bufferBytes) const;
  // Writes row y given in the bitmap's own mode.
  Result<void> SetPixelRow(Int32 y, const void* data, Int bytes);

  // The alpha channel as a bitmap of its own (grey of the bitmap's depth), or null.
  const BaseBitmap* GetInternalAlpha() const { return _alpha.get(); }
  void SetInternalAlpha(std::shared_ptr<BaseBitmap> alpha) { _alpha = std::move(alpha); }

  ColorProfile GetProfile() const { return _profile; }
  void SetProfile(ColorProfile p) { _profile = p; }

private:
  Int32 _width = 0, _height = 0, _mode = 0;
  std::vector<std::uint8_t> _pixels;
  std::shared_ptr<BaseBitmap> _alpha;
  ColorProfile _profile = ColorProfile::SRGB;
  Url _url;
};

// ---------------------------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------------------------

// Shader types the host gives.
enum ShaderType : Int32
{
  SHADER_COLOR = 5832,       // 1000 colour, 1001 brightness
  SHADER_BITMAP = 5833,      // 1000 file name; 2010 exposure, 2011 gamma, 2013 black, 2014 white, 2017 profile
  SHADER_CHECKER = 5834,     // 1000, 1001 the two colours, 1002 squares per unit of u and v
  SHADER_GRADIENT = 1011100, // 1000 gradient data (1000481 in the render-init record)
};

// What the renderer hands a shader at render initialisation.
struct InitRenderStruct
{
  BaseDocument* doc = nullptr;
  Int32 colorMode = 0;
  bool linearWorkflow = true;
  Int32 threadCount = 1;
};

// A texel sampling request: position (u, v, w), normal, footprint, time and flags.
struct ChannelData
{
  Vec3 p, n, d;
  Float64 t = 0;
  Int32 texflag = 0;
  Float64 off = 0, scale = 0;
};

// Render-initialisation results.
enum InitRenderResult : Int32
{
  INITRENDERRESULT_OK = 0,
  INITRENDERRESULT_OUTOFMEMORY = -100,
  INITRENDERRESULT_ASSETMISSING = -101,
  INITRENDERRESULT_UNKNOWNERROR = -102,
};

// A shader: a node with sub-shaders. InitRender must precede Sample; bitmap shaders load their file
// then (GetBitmap answers it until FreeRender).
class BREVIX_API BaseShader : public BaseList2D
{
public:
  explicit BaseShader(Int32 shaderType) : BaseList2D(shaderType) {}
  bool IsInstanceOf(Int32 type) const override { return type == TYPE_SHADER || BaseList2D::IsInstanceOf(type); }
  static std::shared_ptr<BaseShader> Alloc(Int32 shaderType) { return std::make_shared<BaseShader>(shaderType); }

  void InsertShader(const std::shared_ptr<BaseShader>& child);
  const std::vector<std::shared_ptr<BaseShader>>& GetShaders() const { return _children; }

  Int32 InitRender(const InitRenderStruct& irs);
  void FreeRender();
  bool IsRenderInitialized() const { return _initialized; }
  // The colour at the sample; black before InitRender. Colour: colour x brightness; checker: the
  // colour of the square; bitmap: the nearest pixel, v = 0 the top row; gradient: black.
  Vec3 Sample(const ChannelData& cd) const;
  const BaseBitmap* GetBitmap() const { return _bitmap.get(); }

  // Host notifications sent to the shader (4: reload, 64: bake cancelled), recorded.
  void Message(Int32 id) { _messages.push_back(id); }
  const std::vector<Int32>& GetMessages() const { return _messages; }

protected:
  Int32 GetEditClass() const override { return DIRTY_SHADER; }
  void CollectSubNodes(std::vector<const BaseList2D*>& out) const override;

private:
  std::vector<std::shared_ptr<BaseShader>> _children;
  bool _initialized = false;
  std::shared_ptr<BaseBitmap> _bitmap;
  std::vector<Int32> _messages;
};

// ---------------------------------------------------------------------------------------------
// Materials
// ---------------------------------------------------------------------------------------------

// Channels of the classic material.
enum MaterialChannel : Int32
{
  CHANNEL_COLOR = 0,
  CHANNEL_LUMINANCE = 1,
  CHANNEL_TRANSPARENCY = 2,
  CHANNEL_REFLECTION = 3,
  CHANNEL_ENVIRONMENT = 4,
  CHANNEL_FOG = 5,
  CHANNEL_BUMP = 6,
  CHANNEL_ALPHA = 7,
  CHANNEL_SPECULAR = 8,
  CHANNEL_SPECULARCOLOR = 9,
  CHANNEL_GLOW = 10,
  CHANNEL_DISPLACEMENT = 11,
  CHANNEL_DIFFUSION = 12,
  CHANNEL_NORMAL = 13,
  CHANNEL_COUNT = 14,
};

// Classic-material parameters the host gives (each channel's own parameters follow the same ids
// the host's material uses: colour 2100, brightness 2101 for the colour channel, ...).
enum MaterialParameter : Int32
{
  MATERIAL_USE_BASE = 2500,      // channel enable: MATERIAL_USE_BASE + channel (bool)
  MATERIAL_COLOR_COLOR = 2100,
  MATERIAL_COLOR_BRIGHTNESS = 2101,
};

// A reflectance layer of a classic material: name, id and parameters. The layer's parameters also
// live in the material's container from its data id on (data id + offset); flag value 2 marks a
// visible layer.
constexpr Int32 REFLECTION_LAYER_VISIBLE = 2;
struct ReflectionLayer
{
  String name;
  Int32 id = 0;
  BaseContainer data;
  Int32 flags = REFLECTION_LAYER_VISIBLE;  // the layer's state bits (2: the layer is on and its Fresnel shapes the layers below)

  // Where the layer's parameters start in the material's container.
  Int32 GetDataId() const { return (id + 1024) * 512; }
};

// The node graph of a node material lives outside the document model: a material only remembers
// which node space graphs it has and hands out a hook the node framework fills in.
class BREVIX_API MaterialGraphHook
{
public:
  virtual ~MaterialGraphHook() = default;
  // A copy of the graph for a copied material; null when the graph cannot be copied, and then the
  // copy shares this graph.
  virtual std::shared_ptr<MaterialGraphHook> Clone() const { return nullptr; }
};

// A material: classic (5703) with channels, shaders and layers; other types (5702, 1011149, ...) are
// plain parameter nodes. A node material is a classic material with a graph hook for a node space.
class BREVIX_API BaseMaterial : public BaseList2D
{
public:
  explicit BaseMaterial(Int32 type = TYPE_MATERIAL) : BaseList2D(type) {}
  static std::shared_ptr<BaseMaterial> Alloc(Int32 type = TYPE_MATERIAL) { return std::make_shared<BaseMaterial>(type); }
  // Every material is of the material base type 5702 as well as its own.
  bool IsInstanceOf(Int32 type) const override { return type == TYPE_MATERIAL_PLAIN || BaseList2D::IsInstanceOf(type); }
  BaseDocument* GetDocument() const { return _document; }
  // A copy outside any document: parameters, channel shaders (copied), reflectance layers, and the
  // node graphs (copied where the graph allows it, else shared).
  std::shared_ptr<BaseMaterial> Clone() const;

  // Channels: enabled switch (parameter MATERIAL_USE_BASE + channel) and shader.
  bool GetChannelState(Int32 channel) const;
  void SetChannelState(Int32 channel, bool on);
  BaseShader* GetChannelShader(Int32 channel) const;
  // Sets the channel's shader and inserts it under the material (a null shader clears the channel).
  void SetChannelShader(Int32 channel, const std::shared_ptr<BaseShader>& shader);
  const std::vector<std::shared_ptr<BaseShader>>& GetShaders() const { return _shaders; }

  // Reflectance layers, in order.
  const std::vector<ReflectionLayer>& GetReflectionLayers() const { return _layers; }
  void AddReflectionLayer(ReflectionLayer layer);
  // The reflection layer of the transparency channel, or null.
  const ReflectionLayer* GetTransparencyReflectionLayer() const { return _transparencyLayer ? &*_transparencyLayer : nullptr; }
  void SetTransparencyReflectionLayer(std::optional<ReflectionLayer> layer) { _transparencyLayer = std::move(layer); }

  // Node-material graphs by node space id. `HasNodeGraph` is the question a renderer asks of a
  // material; the hook is owned by the material.
  bool HasNodeGraph(Id nodeSpace) const { return _graphs.count(nodeSpace) != 0; }
  MaterialGraphHook* GetNodeGraph(Id nodeSpace) const;
  std::shared_ptr<MaterialGraphHook> GetNodeGraphShared(Id nodeSpace) const;
  void SetNodeGraph(Id nodeSpace, std::shared_ptr<MaterialGraphHook> hook);
  std::vector<Id> GetNodeSpaces() const;
  // Paths in a node space's graph that the user picked: the override shows that node (or output
  // port) in place of the material's output, the solo node is previewed alone. Empty: none.
  String GetNodeOverridePath(Id nodeSpace) const;
  void SetNodeOverridePath(Id nodeSpace, const String& path);
  String GetNodeSoloPath(Id nodeSpace) const;
  void SetNodeSoloPath(Id nodeSpace, const String& path);

protected:
  Int32 GetEditClass() const override { return DIRTY_MATERIAL; }
  void CollectSubNodes(std::vector<const BaseList2D*>& out) const override;

private:
  friend class BaseDocument;
  BaseDocument* _document = nullptr;
  std::map<Int32, std::shared_ptr<BaseShader>> _channelShaders;
  std::vector<std::shared_ptr<BaseShader>> _shaders;
  std::vector<ReflectionLayer> _layers;
  std::optional<ReflectionLayer> _transparencyLayer;
  std::map<Id, std::shared_ptr<MaterialGraphHook>> _graphs;
  std::map<Id, String> _overridePaths;
  std::map<Id, String> _soloPaths;
};

// ---------------------------------------------------------------------------------------------
// Gradients, direct use of shaders, shader baking
// ---------------------------------------------------------------------------------------------

class Job;

// A knot of a gradient value (HOSTVALUE_GRADIENT): colour, brightness, position, bias, the knot's
// index and its interpolation.
struct GradientKnotData
{
  Vec3 color{};
  Float64 brightness = 1;
  Float64 position = 0;
  Float64 bias = 0.5;
  Int32 index = 0;
  Int32 interpolation = 0;
};
// A gradient value holding the knots in the given order.
BREVIX_API Data MakeGradientData(const std::vector<GradientKnotData>& knots);
// The knots of a gradient value in their stored order; an illegal-argument error for a value that
// is not a gradient or whose bytes are cut short.
BREVIX_API Result<std::vector<GradientKnotData>> GetGradientKnots(const Data& value);

// Whether a renderer may rebuild the shader from its parameters instead of sampling it: the
// headless host answers no for shaders holding other shaders (their results need the host).
BREVIX_API bool IsShaderUsableDirectly(const BaseShader* shader);

// The host's shader-baking service: samples the shader over the pixel rectangle (x1, y1) to
// (x2, y2) of an initialised bitmap (8-bit or float RGB; row 0 is v near 0) at the texel centres,
// with the document's time. `thread` is the job to test for a break (may be null). False when the
// shader, the document or the bitmap is missing, the rectangle leaves the bitmap, the shader does
// not initialise or the job was asked to stop.
BREVIX_API bool BakeShaderIntoBitmap(BaseShader* shader, BaseDocument* doc, BaseBitmap& bitmap, Int32 x1, Int32 y1,
                                     Int32 x2, Int32 y2, const Job* thread, bool alpha, Int32 colorProfile,
                                     bool linearWorkflow, bool use32Bit);

}  // namespace brevix
