// Texture loading and sampling, the image-sequence resolver, the noise service and matrix helpers.
#include "hostsim/renderframework.h"
#include "hostsim/files.h"
#include "hostsim/materials.h"
#include "hostsim/render.h"

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>

namespace brevix
{

// Both MakeTexture and LoadTexture build through here, so a texture's fields are set while it is
// still writable and before it is shared as a pointer to const.
struct TextureAccess
{
  // A frame rate and length of 0 stand for a still image; LoadTexture passes other values only for
  // a sequence of two or more files.
  static std::shared_ptr<Texture> Make(std::shared_ptr<const ImageInterface> image, Url url, Float64 frameRate = 0,
                                       Float64 length = 0)
  {
    auto t = std::make_shared<Texture>();
    t->_image = std::move(image);
    t->_url = std::move(url);
    t->_frameRate = frameRate;
    t->_length = length;
    return t;
  }
};

TextureRef AllocTexture() { return std::make_shared<const Texture>(); }

// A missing image or a depth other than 8, 16 or 32 bits gives nullptr instead of an error, so the
// caller has to test the result.
TextureRef MakeTexture(std::shared_ptr<const ImageInterface> image, const Url& url)
{
  if (!image || (image->bitsPerComponent != 8 && image->bitsPerComponent != 16 && image->bitsPerComponent != 32))
    return nullptr;
  return TextureAccess::Make(std::move(image), url);
}

namespace
{

String Lower(String s)
{
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Loaded textures by file, options and modification time: one object per file while it is used.
struct TextureCache
{
  std::mutex mutex;
  // Weak pointers keep the cache from owning textures: once the last user lets go, lock() yields
  // null and LoadTexture decodes the file again and refills the entry.
  std::map<String, std::weak_ptr<const Texture>> entries;
};
TextureCache& Cache()
{
  // Created on first use and never deleted, so it stays usable even from destructors that run at
  // program exit.
  static auto* cache = new TextureCache;
  return *cache;
}

Result<std::shared_ptr<const ImageInterface>> Decode(const String& path, Bool force32Bit)
{
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot counts as an extension only after the last slash: "/tex.v2/wood" has its dot at 4 and
  // its slash at 7, so it has no format and fails below.
  auto format = (dot == String::npos || (slash != String::npos && dot < slash))
                    ? std::nullopt
                    : Orvell::ImageDecode::FormatForExtension(Lower(path.substr(dot)));
  if (!format)
    return Error(ErrorKind::IO, "Unknown image format: " + path, BREVIX_SOURCE_POS);
  auto decoded = Orvell::ImageDecode::DecodeFile(path, *format);
  if (!decoded.ok())
    return Error(ErrorKind::IO, FormatString("Cannot load @: @", path, Orvell::ImageDecode::ErrorText(decoded.error)),
                 BREVIX_SOURCE_POS);
  auto image = std::make_shared<ImageInterface>();
  const auto& d = decoded.image;
  image->width = static_cast<Int32>(d.width);
  image->height = static_cast<Int32>(d.height);
  image->channels = static_cast<Int32>(d.channels);
  const bool floats = d.type == Orvell::ImageDecode::ComponentType::Float32;
  // Pixels are stored as floats whatever this says; Sample reads the depth to decide whether the
  // sRGB conversion applies.
  image->bitsPerComponent = (floats || force32Bit) ? 32 : 8;
  image->colorSpace = Id(d.channels == 1 ? IMAGE_COLORSPACE_GREY : IMAGE_COLORSPACE_RGB);
  // The cast comes first so that the product is computed in size_t.
  const size_t count = static_cast<size_t>(d.width) * d.height * d.channels;
  image->pixels.resize(count);
  // Float texels are copied unclamped, so values above 1 survive; bytes are scaled to 0..1, so 51
  // becomes 0.2.
  if (floats)
    std::copy_n(reinterpret_cast<const float*>(d.texels.get()), count, image->pixels.begin());
  else
    for (size_t i = 0; i < count; ++i) image->pixels[i] = d.texels[i] / 255.0f;
  return std::shared_ptr<const ImageInterface>(std::move(image));
}

// The number of files of the numbered sequence that the file at `path` belongs to: files of its
// folder whose names differ from its name only in the digits of its frame number (the last run of
// digits before the extension). 0 for a name without a frame number.
Int CountSequenceFrames(const String& path)
{
  const size_t slash = path.find_last_of('/');
  // The trailing slash is kept so that a file directly under the root gives "/" and not an empty
  // folder.
  const String folder = slash == String::npos ? String(".") : path.substr(0, slash + 1);
  const String name = slash == String::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // The scan starts at the extension and moves left, so digits inside the extension are ignored.
  // For "shot12_v003_final.png" the run found is "003", with begin 8 and end 11; the earlier "12"
  // stays part of the prefix.
  size_t end = dot == String::npos ? name.size() : dot;
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  if (begin == end) return 0;
  const String prefix = name.substr(0, begin), suffix = name.substr(end);
  Int count = 0;
  std::error_code error;
  // With the error_code overload a folder that cannot be opened is an empty range, so the count is
  // 0 and no exception is thrown for it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
  {
    const String other = entry.path().filename().string();
    // The size test must come first: it keeps `end` within `other` for the suffix compare, and it
    // ties a sequence to one digit width, so "a_1.png" does not count with "a_01.png".
    if (other.size() != name.size() || other.compare(0, prefix.size(), prefix) != 0 ||
        other.compare(end, String::npos, suffix) != 0 || !entry.is_regular_file(error))
      continue;
    // The part between prefix and suffix must be digits only. Files are counted, not numbers:
    // frames 001, 002 and 010 give 3.
    if (std::all_of(other.begin() + static_cast<std::ptrdiff_t>(begin), other.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      ++count;
  }
  return count;
}

// Folders of the host's texture search paths.
struct SearchPaths
{
  std::mutex mutex;
  std::vector<Url> folders;
};
SearchPaths& GlobalSearchPaths()
{
  static auto* paths = new SearchPaths;
  return *paths;
}

}  // namespace

void SetTextureSearchPaths(const std::vector<Url>& folders)
{
  std::lock_guard<std::mutex> lock(GlobalSearchPaths().mutex);
  GlobalSearchPaths().folders = folders;
}

std::vector<Url> GetTextureSearchPaths()
{
  // The copy for the caller is made before the lock is released, so it can be iterated without
  // holding the mutex.
  std::lock_guard<std::mutex> lock(GlobalSearchPaths().mutex);
  return GlobalSearchPaths().folders;
}

// The order of the result is a priority, since LoadTexture takes the first folder that holds the
// file: `location`, its "tex" folder, the document's folder, its "tex" folder, then the global
// search paths. Duplicates are kept.
Result<void> GenerateTexturePaths(const Url& location, const Url& documentFile, std::vector<Url>& paths)
{
  // Results gather in `found` and move over only at the end, so a failure leaves `paths` empty,
  // not half filled.
  paths.clear();
  std::vector<Url> found;
  auto add = [&found](const Url& folder) -> Result<void> {
    // An empty folder is skipped without error; this is how GetDocumentTextureSearchPaths leaves
    // out the location.
    if (folder.IsEmpty()) return OK();
    if (folder.GetSystemPath().empty())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a local folder: " + folder.GetText());
    found.push_back(folder);
    found.push_back(folder.Append("tex"));
    return OK();
  };
  Result<void> added = add(location);
  if (!added) return added;
  added = add(documentFile.IsEmpty() ? Url() : documentFile.GetDirectory());
  if (!added) return added;
  // Global folders are added as they are, with no "tex" folder and no check that they are local.
  for (const Url& folder : GetTextureSearchPaths())
    if (!folder.IsEmpty()) found.push_back(folder);
  paths = std::move(found);
  return OK();
}

Result<TextureRef> LoadTexture(const Url& url, const std::vector<Url>& searchLocations, Bool force32Bit,
                               const LayerSet* layerSet, Float64 time, const FrameDelegate& frameDelegate)
{
  (void)layerSet;  // the decoded formats hold one layer
  BREVIX_CHECK_ARGUMENT(!url.IsEmpty());
  Url file = url;
  // The delegate works on the local copy and runs before the path is read. `time` is used for
  // nothing else.
  if (frameDelegate)
  {
    auto mapped = frameDelegate(0.0, file, time);
    if (!mapped) return mapped.GetError();
  }
  String path = file.GetSystemPath();
  if (path.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a local file: " + file.GetText());
  struct stat info {};
  // A relative path goes straight to the search locations and is never tried against the working
  // directory. An absolute path gets there only if it does not exist.
  if (path[0] != '/' || ::stat(path.c_str(), &info) != 0)
  {
    const String name = file.GetName();
    String found;
    for (const Url& location : searchLocations)
    {
      const String candidate = location.Append(name).GetSystemPath();
      // A successful stat leaves `info` describing the found file, which the file check and the
      // cache key below depend on.
      if (!candidate.empty() && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      {
        found = candidate;
        break;
      }
    }
    if (found.empty())
      return Error(ErrorKind::IO, "Image file not found: " + file.GetText(), BREVIX_SOURCE_POS);
    path = found;
  }
  if (!S_ISREG(info.st_mode))
    return Error(ErrorKind::IO, "Not a file: " + path, BREVIX_SOURCE_POS);
  // A numbered sequence plays at the active document's rate.
  const Int frames = CountSequenceFrames(path);
  // One matching file is a still image. With 48 files and a document at 24 frames per second the
  // rate is 24 and the length 2; without an active document the rate is 30.
  const Float64 frameRate = frames >= 2 ? (GetActiveDocument() ? GetActiveDocument()->GetFps() : 30) : 0;
  const Float64 length = frameRate > 0 ? static_cast<Float64>(frames) / frameRate : 0;
  // The modification time makes a file saved again miss the old entry; rate and frame count do the
  // same when the document's rate or the sequence changes.
  const String key = FormatString("@|@|@|@|@|@", path, force32Bit ? 1 : 0, static_cast<Int64>(info.st_mtim.tv_sec),
                                  static_cast<Int64>(info.st_mtim.tv_nsec), frameRate, frames);
  {
    // The lock covers only the lookup, so a slow decode does not hold up threads loading other
    // files. The price is a second lookup after decoding.
    std::lock_guard<std::mutex> lock(Cache().mutex);
    if (auto cached = Cache().entries[key].lock()) return cached;
  }
  auto image = Decode(path, force32Bit);
  if (!image) return image.GetError();
  TextureRef texture = TextureAccess::Make(image.GetValue(), Url::FromPath(path), frameRate, length);
  std::lock_guard<std::mutex> lock(Cache().mutex);
  auto& entry = Cache().entries[key];
  if (auto raced = entry.lock()) return raced;  // another thread loaded it meanwhile
  entry = texture;
  return texture;
}

Result<std::vector<Url>> GetDocumentTextureSearchPaths(const Url& documentPath)
{
  std::vector<Url> paths;
  Result<void> made = GenerateTexturePaths(Url(), documentPath, paths);
  if (!made)
    return made.GetError();
  return paths;
}

Result<Url> ResolveImageSequence(const Url& anyFrame, Int32 frame)
{
  BREVIX_CHECK_ARGUMENT(frame >= 0);
  const String name = anyFrame.GetName();
  const size_t dot = name.find_last_of('.');
  // The frame number is found by the same rule as in CountSequenceFrames; keep the two in step.
  const size_t stemEnd = dot == String::npos ? name.size() : dot;
  size_t end = stemEnd;
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  if (begin == end) return anyFrame;  // no frame number: unchanged
  String number = std::to_string(frame);
  // Padding keeps the original width: frame 12 in "img_007.png" gives "img_012.png", while 1234
  // simply grows to "img_1234.png". The size test also keeps the unsigned subtraction from
  // wrapping. Whether the file exists is not checked.
  if (number.size() < end - begin) number.insert(0, end - begin - number.size(), '0');
  return anyFrame.GetDirectory().Append(name.substr(0, begin) + number + name.substr(end));
}

Result<void> ThreadedTexture::Init(const TextureRef& texture)
{
  BREVIX_CHECK_ARGUMENT(texture != nullptr);
  _texture = texture;
  return OK();
}

Result<ThreadedTexture::Details> ThreadedTexture::GetDetails() const
{
  if (!_texture) return IllegalStateError(BREVIX_SOURCE_POS, "The threaded texture has no texture");
  Details details;
  // Without an image, width and height keep the defaults of Details.
  if (const ImageInterface* image = _texture->GetImage())
  {
    details.width = image->width;
    details.height = image->height;
  }
  details.frameRate = _texture->GetFrameRate();
  details.length = _texture->GetLength();
  return details;
}

Vec4 ThreadedTexture::Sample(Float64 u, Float64 v, Int32 colorFlag, SAMPLE_ALPHA alpha) const
{
  const ImageInterface* image = GetImage();
  // Non-finite coordinates must be stopped here, as converting them to an integer below would be
  // undefined.
  if (!image || image->width <= 0 || image->height <= 0 || !std::isfinite(u) || !std::isfinite(v))
    return Vec4{};
  // Callers address texel x as x * (1 / size), whose product with size can fall just short of x:
  // a point within a millionth of a texel below a corner counts as the next texel.
  auto texel = [](Float64 t, Int32 size) {
    // Subtracting the floor wraps negative values too: -0.25 becomes 0.75, and exactly 1 becomes
    // 0, the first texel.
    const Float64 f = t - std::floor(t);
    const Int32 i = static_cast<Int32>(f * size + 1e-6);
    // The added millionth can push the index one too far: 0.9999999 with size 4 gives 4, which is
    // clamped to 3.
    return std::clamp(i, 0, size - 1);
  };
  const Int32 x = texel(u, image->width), y = texel(v, image->height);
  const Float32* p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * image->channels];
  Vec4 c;
  // One or two channels mean grey, copied to the three colours, with the second channel as alpha.
  if (image->channels < 3)
  {
    c[0] = c[1] = c[2] = p[0];
    c[3] = image->channels == 2 ? p[1] : 1.0;
  }
  else
  {
    c[0] = p[0], c[1] = p[1], c[2] = p[2];
    c[3] = image->channels == 4 ? p[3] : 1.0;
  }
  if (alpha == SAMPLE_ALPHA::NONE) c[3] = 1.0;
  // The step order tells the two premultiplied modes apart: this one multiplies before the sRGB
  // conversion, PREMULTIPLIED_COLORSPACE after it. Colour 0.5 with alpha 0.5 and conversion gives
  // about 0.051 here and 0.107 there.
  if (alpha == SAMPLE_ALPHA::PREMULTIPLIED)
    for (int i = 0; i < 3; ++i) c[i] *= c[3];
  if (colorFlag == 1 && image->bitsPerComponent <= 16)
    for (int i = 0; i < 3; ++i) c[i] = SrgbToLinear(c[i]);
  if (alpha == SAMPLE_ALPHA::PREMULTIPLIED_COLORSPACE)
    for (int i = 0; i < 3; ++i) c[i] *= c[3];
  return c;
}

// ---------------------------------------------------------------------------------------------
// Noise
// ---------------------------------------------------------------------------------------------

std::unique_ptr<NoiseGenerator> NoiseGenerator::Alloc() { return std::make_unique<NoiseGenerator>(); }

Result<void> NoiseGenerator::Init(Int32 seed, Int32 permutationPower)
{
  // The upper limit of 16 makes the largest index 65535, the most a UInt16 table entry can hold.
  BREVIX_CHECK_ARGUMENT(permutationPower >= 1 && permutationPower <= 16);
  const UInt32 n = 1u << permutationPower;
  // The tables depend on the seed and on the order of draws, so adding, removing or moving a call
  // to `random` changes the noise for existing seeds.
  std::mt19937 random(static_cast<UInt32>(seed));
  auto uniform = [&random]() { return static_cast<Float32>(random() / 4294967295.0 * 2.0 - 1.0); };
  _permutation.resize(2 * n);
  std::iota(_permutation.begin(), _permutation.begin() + n, 0);
  // A Fisher-Yates shuffle, which keeps each index from 0 to n - 1 exactly once.
  for (UInt32 i = n - 1; i > 0; --i) std::swap(_permutation[i], _permutation[random() % (i + 1)]);
  // The repeated second half lets a sum of two indices below n address the table without wrapping.
  std::copy_n(_permutation.begin(), n, _permutation.begin() + n);
  auto unit = [&](int dims) {
    for (;;)
    {
      Vector4d32 g{uniform(), uniform(), uniform(), dims == 4 ? uniform() : 0.0f};
      const Float32 l = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z + g.w * g.w);
      // Points outside the unit ball are drawn again, since normalizing the corners of the cube
      // would favour diagonal directions; very short vectors are dropped before the division.
      if (l > 1e-3f && l <= 1.0f) return Vector4d32{g.x / l, g.y / l, g.z / l, g.w / l};
    }
  };
  _gradient3.resize(2 * n);
  _gradient4.resize(2 * n);
  _random.resize(2 * n);
  for (UInt32 i = 0; i < 2 * n; ++i)
  {
    _gradient3[i] = unit(3);
    _gradient4[i] = unit(4);
    _random[i] = Vector4d32{uniform(), uniform(), uniform(), uniform()};
  }
  _initialized = true;
  return OK();
}

Result<FbmData> NoiseGenerator::InitFbm(Float32 lacunarity, Float32 gain) const
{
  BREVIX_CHECK_STATE(_initialized);
  BREVIX_CHECK_ARGUMENT(std::isfinite(lacunarity) && std::isfinite(gain));
  FbmData fbm;
  fbm.table.resize(FBM_OCTAVES + 1);
  fbm.table[0] = lacunarity;
  Float32 amplitude = 1.0f;
  // Slot 0 holds the lacunarity, so octave amplitudes start at slot 1: a gain of 0.5 stores 1,
  // 0.5, 0.25 and so on.
  for (Int32 i = 1; i <= FBM_OCTAVES; ++i, amplitude *= gain) fbm.table[static_cast<size_t>(i)] = amplitude;
  return fbm;
}

Result<std::vector<UInt16>> NoiseGenerator::GetPermutationTable() const
{
  BREVIX_CHECK_STATE(_initialized);
  return _permutation;
}

Result<std::vector<Vector4d32>> NoiseGenerator::GetGradientTable(Int32 dimensions) const
{
  BREVIX_CHECK_STATE(_initialized);
  BREVIX_CHECK_ARGUMENT(dimensions == 3 || dimensions == 4);
  // Three-dimensional gradients come in the same four-component type with w at 0.
  return dimensions == 3 ? _gradient3 : _gradient4;
}

Result<std::vector<Float32>> NoiseGenerator::GetFbmTable(const FbmData& fbm) const
{
  BREVIX_CHECK_STATE(_initialized);
  BREVIX_CHECK_ARGUMENT(!fbm.table.empty());
  return fbm.table;
}

Result<std::vector<Vector4d32>> NoiseGenerator::GetRandomTable() const
{
  BREVIX_CHECK_STATE(_initialized);
  return _random;
}

// ---------------------------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------------------------

namespace
{
Matrix Axis(int axis, Float64 angle)
{
  const Float64 c = std::cos(angle), s = std::sin(angle);
  // Only the two columns that the rotation changes are replaced, so this relies on a default
  // Matrix being the identity. A quarter turn about axis 2 takes (1, 0, 0) to (0, 1, 0).
  Matrix m;
  if (axis == 0) m.v2 = Vec3{{0, c, s}}, m.v3 = Vec3{{0, -s, c}};
  if (axis == 1) m.v1 = Vec3{{c, 0, -s}}, m.v3 = Vec3{{s, 0, c}};
  if (axis == 2) m.v1 = Vec3{{c, s, 0}}, m.v2 = Vec3{{-s, c, 0}};
  return m;
}
}  // namespace

Matrix GetRotationMatrix(const Vec3& angles, ROTATIONORDER order)
{
  // The axes in the order the rotations apply.
  static const int sequence[6][3] = {{2, 0, 1}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}};
  // The enum value is the row of the table, so the rows must follow the numbering of
  // ROTATIONORDER; a value outside 0..5 gives a default matrix.
  const Int32 index = static_cast<Int32>(order);
  if (index < 0 || index > 5) return Matrix{};
  Matrix m;
  // Each new rotation multiplies from the left and so applies after the earlier ones. Angles are
  // picked by axis, not by position in the sequence.
  for (int axis : sequence[index]) m = Axis(axis, angles[axis]) * m;
  return m;
}

// The offset is left out, as suits directions; for a point the caller has to add m.off.
Vec3 TransformVector(const Matrix& m, const Vec3& v)
{
  Vec3 r;
  for (int i = 0; i < 3; ++i) r[i] = m.v1[i] * v[0] + m.v2[i] * v[1] + m.v3[i] * v[2];
  return r;
}

Result<Matrix> InvertMatrix(const Matrix& m)
{
  const Vec3 &a = m.v1, &b = m.v2, &c = m.v3;
  auto cross = [](const Vec3& x, const Vec3& y) {
    return Vec3{{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]}};
  };
  const Vec3 bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  const Float64 det = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
  // The negated comparison also catches a NaN determinant. The limit is tiny so that small scales
  // still invert: a uniform scale of 1e-6 has determinant 1e-18 and passes.
  if (!(std::abs(det) > 1e-300) || !std::isfinite(det))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The matrix cannot be inverted");
  // Rows of the inverse are bc, ca, ab divided by the determinant; stored as columns here.
  Matrix r;
  for (int i = 0; i < 3; ++i)
  {
    // For a scale of (2, 4, 5) the determinant is 40 and bc[0] is 20, so the first entry becomes
    // 0.5.
    r.v1[i] = (i == 0 ? bc[0] : i == 1 ? ca[0] : ab[0]) / det;
    r.v2[i] = (i == 0 ? bc[1] : i == 1 ? ca[1] : ab[1]) / det;
    r.v3[i] = (i == 0 ? bc[2] : i == 1 ? ca[2] : ab[2]) / det;
  }
  // Undoing q = M * p + off gives p = R * q - R * off, so the new offset is the old one
  // transformed by the inverse and negated. With a scale of 2 and an offset of 6 it is -3.
  const Vec3 o = TransformVector(r, m.off);
  r.off = Vec3{{-o[0], -o[1], -o[2]}};
  return r;
}

}  // namespace brevix
