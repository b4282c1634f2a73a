// Render-framework services of the headless host: texture loading (search paths, layer sets, the
// frame delegate and the image-sequence resolver), textures and the thread-safe threaded-texture
// sampler, the noise service and its tables, rotation matrices in six orders and matrix helpers.
#pragma once

#include "hostsim/core.h"
#include "hostsim/document.h"

#include <set>

namespace brevix
{

using UInt16 = std::uint16_t;

// ---------------------------------------------------------------------------------------------
// Images and textures
// ---------------------------------------------------------------------------------------------

constexpr const char* IMAGE_COLORSPACE_RGB = "brevix.image.colorspace.rgb";
constexpr const char* IMAGE_COLORSPACE_GREY = "brevix.image.colorspace.grey";

// A decoded image: components as floats, rows top first. 8- and 16-bit images keep their bit depth
// in the pixel format (their values are stored divided by 255 or 65535).
struct ImageInterface
{
  Int32 width = 0;
  Int32 height = 0;
  Int32 channels = 0;          // 1 to 4
  Int32 bitsPerComponent = 8;  // 8, 16 or 32
  Id colorSpace;               // IMAGE_COLORSPACE_RGB or IMAGE_COLORSPACE_GREY (one channel)
  std::vector<Float32> pixels;
  Int32 GetBitsPerPixel() const { return channels * bitsPerComponent; }
};

// Layers of a layered file to load.
enum class LAYERSETMODE : Int32 { LAYERS = 0, LAYERMASKS = 1, ALPHAS = 2, LAYERALPHA = 3, DISABLED = 4 };
struct LayerSet
{
  LAYERSETMODE mode = LAYERSETMODE::DISABLED;
  std::set<String> layers;
};

// A loaded texture. An empty texture (from AllocTexture) has no image.
class BREVIX_API Texture
{
public:
  const ImageInterface* GetImage() const { return _image.get(); }
  const Url& GetUrl() const { return _url; }
  Float64 GetLength() const { return _length; }        // seconds of a movie or sequence, 0 for a picture
  Float64 GetFrameRate() const { return _frameRate; }  // frames per second of a sequence, 0 for a picture

private:
  friend struct TextureAccess;
  std::shared_ptr<const ImageInterface> _image;
  Url _url;
  Float64 _length = 0;
  Float64 _frameRate = 0;
};
using TextureRef = std::shared_ptr<const Texture>;

BREVIX_API TextureRef AllocTexture();
// A texture over an image the host holds in memory (a bitmap rather than a file); null without an
// image or with a depth other than 8, 16 or 32 bits.
BREVIX_API TextureRef MakeTexture(std::shared_ptr<const ImageInterface> image, const Url& url);

// Called by LoadTexture, during the call, to map the time to a frame: given the length D of the
// sequence in seconds, it may change the url (a numbered sequence's frame file) and the time.
using FrameDelegate = std::function<Result<void>(Float64 duration, Url& url, Float64& time)>;

// Loads the image file of the url. A relative path, or a file that is missing where the url names
// it, is looked up by its name in the search locations in order. Files are decoded with the
// project's image decoders (PNG, JPEG, BMP, TGA, GIF, HDR, EXR, TIFF). The same file loaded again
// with the same options answers the same texture object while it is alive. A layer set selects
// nothing in these formats (they have one layer) and is accepted. A file of a numbered sequence (its
// folder holds at least two files whose names differ only in the frame number) is played at the
// active document's frame rate (30 without a document): its texture's frame rate is that rate and
// its length the frame count over it; a picture has neither. Errors: an empty url, a url that is
// not a local file, a missing or undecodable file (IO errors naming the file: "Image file not
// found: <url>" when no location holds it).
BREVIX_API Result<TextureRef> LoadTexture(const Url& url, const std::vector<Url>& searchLocations, Bool force32Bit,
                                          const LayerSet* layerSet, Float64 time, const FrameDelegate& frameDelegate);

// The texture search locations of a document: its folder, then the "tex" folder in it, then the
// host's search paths (GenerateTexturePaths without a texture location); a url that names no local
// file is an illegal argument.
BREVIX_API Result<std::vector<Url>> GetDocumentTextureSearchPaths(const Url& documentPath);

// The file of frame `frame` of the numbered sequence that `anyFrame` belongs to: the last run of
// digits of the file name (before the extension) replaced by the frame number, zero-filled to the
// run's width. A name without digits answers the url unchanged. Negative frames are an
// illegal-argument error; the result is always in the folder of `anyFrame`.
BREVIX_API Result<Url> ResolveImageSequence(const Url& anyFrame, Int32 frame);

// The host's texture search paths (its preferences), searched after a document's own folders.
BREVIX_API void SetTextureSearchPaths(const std::vector<Url>& folders);
BREVIX_API std::vector<Url> GetTextureSearchPaths();

// The search locations of a document's textures, in search order: the folder `location` (the
// document's texture-location setting; empty: none) and its "tex" subfolder, the folder of the
// document file `documentFile` (empty for a new document: none) and its "tex" subfolder, then the
// host's texture search paths. `paths` is replaced. An illegal-argument error for a location that
// is not a local folder or file, leaving `paths` empty.
BREVIX_API Result<void> GenerateTexturePaths(const Url& location, const Url& documentFile, std::vector<Url>& paths);

// Alpha handling of the sampler.
enum class SAMPLE_ALPHA : Int32
{
  STRAIGHT = 0,                  // colour as stored, alpha as stored
  NONE = 1,                      // alpha is 1
  PREMULTIPLIED_COLORSPACE = 2,  // colour times alpha after the colour conversion
  PREMULTIPLIED = 3,             // colour times alpha before the colour conversion
};

// A sampler on a texture. Sample may be called from any number of threads at once.
class BREVIX_API ThreadedTexture
{
public:
  Result<void> Init(const TextureRef& texture);
  const ImageInterface* GetImage() const { return _texture ? _texture->GetImage() : nullptr; }
  // Width and height in texels, frame rate and length (seconds) of the texture; an illegal-state
  // error before Init.
  struct Details
  {
    Int64 width = 0;
    Int64 height = 0;
    Float64 frameRate = 0;
    Float64 length = 0;
  };
  Result<Details> GetDetails() const;
  // The texel at (u, v) (u, v in [0, 1), repeated outside; the texel whose square holds the point,
  // so u = x * (1 / width) gives texel x; no filtering), as red, green, blue, alpha. colorFlag 1 turns 8- and 16-bit sRGB data linear; a grey
  // image repeats its value; a missing alpha is 1. Without an image: (0, 0, 0, 0).
  Vec4 Sample(Float64 u, Float64 v, Int32 colorFlag, SAMPLE_ALPHA alpha) const;

private:
  TextureRef _texture;
};

// ---------------------------------------------------------------------------------------------
// Noise service
// ---------------------------------------------------------------------------------------------

struct Vector4d32
{
  Float32 x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vector4d32& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};

// The fbm data of a noise object: element 0 the lacunarity, elements 1 to 15 the amplitudes of the
// octaves (gain^(i-1)).
struct FbmData
{
  std::vector<Float32> table;
};

// A seeded noise generator's tables. With a permutation power p (N = 2^p): the permutation table
// holds 2N entries below N (a permutation and its copy), the 3-D and 4-D gradient tables 2N unit
// vectors, the random table 2N vectors of values in [-1, 1]. So an index masked to N - 1 plus an
// entry of the permutation table plus one stays inside every table.
class BREVIX_API NoiseGenerator
{
public:
  static std::unique_ptr<NoiseGenerator> Alloc();
  static void Free(std::unique_ptr<NoiseGenerator>& noise) { noise.reset(); }

  // power: 1 to 16.
  Result<void> Init(Int32 seed, Int32 permutationPower);
  Result<FbmData> InitFbm(Float32 lacunarity, Float32 gain) const;

  Result<std::vector<UInt16>> GetPermutationTable() const;
  Result<std::vector<Vector4d32>> GetGradientTable(Int32 dimensions) const;  // 3 or 4
  Result<std::vector<Float32>> GetFbmTable(const FbmData& fbm) const;
  Result<std::vector<Vector4d32>> GetRandomTable() const;

  static constexpr Int32 FBM_OCTAVES = 15;

private:
  bool _initialized = false;
  std::vector<UInt16> _permutation;
  std::vector<Vector4d32> _gradient3, _gradient4, _random;
};

// ---------------------------------------------------------------------------------------------
// Rotations and matrices (Matrix: the document model's placement)
// ---------------------------------------------------------------------------------------------

// Rotation orders by number: the fixed-axis order in which the three rotations apply (a local
// order is the global order written backwards).
enum class ROTATIONORDER : Int32
{
  ZXYGLOBAL = 0,  // yxz local
  ZYXGLOBAL = 1,  // xyz local
  YXZGLOBAL = 2,  // zxy local
  YZXGLOBAL = 3,  // xzy local
  XZYGLOBAL = 4,  // yzx local
  XYZGLOBAL = 5,  // zyx local
};

// The rotation for the angles (radians about x, y and z) applied about the fixed axes in the order.
// An order outside 0..5 gives the identity.
BREVIX_API Matrix GetRotationMatrix(const Vec3& angles, ROTATIONORDER order);
// Matrices multiply and transform points with the operators of the document model (a * b: a after b).
BREVIX_API Result<Matrix> InvertMatrix(const Matrix& m);  // a singular matrix is an error
BREVIX_API Vec3 TransformVector(const Matrix& m, const Vec3& v);  // the axes only

}  // namespace brevix
