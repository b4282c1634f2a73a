// Decoding of each format as the image cache and the engine's image I/O see it: the layouts
// delivered, and the refusal of files whose content or declared size does not fit.

#include <ImathBox.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>
#include <png.h>
#include <stb_image_write.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
using namespace Orvell::ImageDecode;
using Bytes = std::vector<std::uint8_t>;

class ImageDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() / ("imagedecode_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Path(name);
  }

  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static Bytes Texels(const Result& r) { return Bytes(r.image.texels.get(), r.image.texels.get() + r.image.byteSize); }

  static std::vector<float> Floats(const Result& r) {
    std::vector<float> values(r.image.byteSize / 4);
    std::memcpy(values.data(), r.image.texels.get(), r.image.byteSize);
    return values;
  }

  std::filesystem::path dir;
};

struct PngSpec {
  std::uint32_t width = 2;
  std::uint32_t height = 1;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  Bytes transparency;             // palette alphas
  png_color_16 transparentKey{};  // gray or RGB key
  bool keyed = false;
};

// Writes rows of packed samples (as PNG stores them, big-endian for 16 bits) with libpng.
bool WritePng(const std::string& path, const PngSpec& s, const Bytes& rows) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty()) {
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  } else if (s.keyed) {
    png_set_tRNS(png, info, nullptr, 0, &s.transparentKey);
  }
  png_write_info(png, info);
  const std::size_t rowBytes = rows.size() / s.height;
  std::vector<png_bytep> pointers(s.height);
  for (std::uint32_t r = 0; r < s.height; ++r) pointers[r] = const_cast<png_bytep>(rows.data() + r * rowBytes);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

void AppendBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG chunk with its length and a correct CRC.
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
  AppendBe32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  AppendBe32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  AppendBe32(ihdr, width);
  AppendBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  AppendChunk(out, "IHDR", ihdr);
  AppendChunk(out, "IDAT", {});
  AppendChunk(out, "IEND", {});
  return out;
}

Bytes Le(std::uint32_t v, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
  return out;
}

// A 24-bit uncompressed BMP header of the declared size (with `pixelBytes` bytes of data after it).
Bytes BmpHeader(std::int32_t width, std::int32_t height, std::size_t pixelBytes) {
  Bytes out = {'B', 'M'};
  auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  add(Le(static_cast<std::uint32_t>(54 + pixelBytes), 4));
  add(Le(0, 4));
  add(Le(54, 4));
  add(Le(40, 4));
  add(Le(static_cast<std::uint32_t>(width), 4));
  add(Le(static_cast<std::uint32_t>(height), 4));
  add(Le(1, 2));
  add(Le(24, 2));
  add(Le(0, 4));
  add(Le(0, 4 * 6));
  out.resize(out.size() + pixelBytes, 0x40);
  return out;
}

// A field of a TIFF directory: its tag, type, count and value (or the offset of its values).
struct TiffEntry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};

// A little-endian TIFF header and its one directory of `entries` (in tag order), right after it.
Bytes TiffDirectory(const std::vector<TiffEntry>& entries) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  add(Le(static_cast<std::uint32_t>(entries.size()), 2));
  for (const TiffEntry& e : entries) {
    add(Le(e.tag, 2));
    add(Le(e.type, 2));
    add(Le(e.count, 4));
    add(Le(e.value, 4));
  }
  add(Le(0, 4));
  return out;
}

// The bytes of the header and a directory of `entries` fields.
std::uint32_t TiffDirectoryBytes(std::size_t entries) { return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4); }

// A gray TIFF in one strip of width x height samples of `bits` bits, of which only `stored` bytes
// follow the directory; SampleFormat is written when not 0. The strip's byte count is the
// uncompressed size unless `stripBytes` gives another.
Bytes HandTiff(std::uint32_t width, std::uint32_t height, std::uint16_t sampleFormat, std::size_t stored,
               std::uint16_t compression = COMPRESSION_NONE, std::uint16_t bits = 8, std::int64_t stripBytes = -1) {
  const std::uint32_t byteCount = stripBytes >= 0 ? static_cast<std::uint32_t>(stripBytes)
                                                  : static_cast<std::uint32_t>((width * bits + 7) / 8 * height);
  std::vector<TiffEntry> entries = {{256, 4, 1, width},       {257, 4, 1, height}, {258, 3, 1, bits},
                                    {259, 3, 1, compression}, {262, 3, 1, 1},      {273, 4, 1, 0},
                                    {277, 3, 1, 1},           {278, 4, 1, height}, {279, 4, 1, byteCount}};
  if (sampleFormat != 0) entries.push_back({339, 3, 1, sampleFormat});
  entries[5].value = TiffDirectoryBytes(entries.size());
  Bytes out = TiffDirectory(entries);
  out.resize(out.size() + stored, 0x55);
  return out;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A compression scheme that libtiff has no codec for.
constexpr std::uint16_t kNoCodec = 12345;

// Writes width x height gray samples of `bits` bits (rows packed, top row first) with libtiff,
// `rowsPerStrip` rows to a strip.
bool WriteCompressedTiff(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                         std::uint16_t compression, std::uint16_t sampleFormat, std::uint32_t rowsPerStrip,
                         const Bytes& rows) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (sampleFormat != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
  bool ok = true;
  for (std::uint32_t r = 0; r < height && ok; ++r)
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rows.data() + r * rowBytes), r, 0) == 1;
  TIFFClose(tif);
  return ok;
}

TEST_F(ImageDecodeTest, ContentMustBeTheFormatAsked) {
  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_NE(stbi_write_png(Path("a.png").c_str(), 2, 1, 3, rgb, 6), 0);
  ASSERT_NE(stbi_write_bmp(Path("a.bmp").c_str(), 2, 1, 3, rgb), 0);
  ASSERT_NE(stbi_write_tga(Path("a.tga").c_str(), 2, 1, 3, rgb), 0);
  ASSERT_NE(stbi_write_jpg(Path("a.jpg").c_str(), 2, 1, 3, rgb, 90), 0);
  const float hdr[3] = {1.0f, 2.0f, 3.0f};
  ASSERT_NE(stbi_write_hdr(Path("a.hdr").c_str(), 1, 1, 3, hdr), 0);
  const float rgba[4] = {1.0f, 2.0f, 3.0f, 1.0f};
  ASSERT_TRUE(WriteExrRgba(Path("a.exr"), rgba, 1, 1, false));
  TIFF* tif = TIFFOpen(Path("a.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  ASSERT_EQ(TIFFWriteScanline(tif, const_cast<unsigned char*>(rgb), 0, 0), 1);
  TIFFClose(tif);
  // PNM content under a TGA name: only the formats read here may decode.
  const std::string pnm = Write("pnm.tga", Bytes{'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3});

  const struct {
    std::string path;
    FileFormat format;
  } files[] = {{Path("a.png"), FileFormat::Png},  {Path("a.bmp"), FileFormat::Bmp}, {Path("a.tga"), FileFormat::Tga},
               {Path("a.jpg"), FileFormat::Jpeg}, {Path("a.hdr"), FileFormat::Hdr}, {Path("a.exr"), FileFormat::Exr},
               {Path("a.tif"), FileFormat::Tiff}};
  const FileFormat all[] = {FileFormat::Png, FileFormat::Bmp, FileFormat::Tga, FileFormat::Jpeg,
                            FileFormat::Gif, FileFormat::Hdr, FileFormat::Exr, FileFormat::Tiff};
  for (const auto& file : files) {
    for (FileFormat asked : all) {
      const Result r = DecodeFile(file.path, asked);
      if (asked == file.format) {
        EXPECT_TRUE(r.ok()) << file.path << ": " << ErrorText(r.error);
      } else {
        EXPECT_EQ(r.error, Error::WrongSignature) << file.path << " as " << static_cast<int>(asked);
        EXPECT_FALSE(r.image.texels);
      }
    }
  }
  EXPECT_EQ(DecodeFile(pnm, FileFormat::Tga).error, Error::WrongSignature);
  // A failed TIFF load names libtiff's open step when the file is no TIFF or is missing.
  EXPECT_STREQ(DecodeFile(Path("a.png"), FileFormat::Tiff).tiffStep, "TIFFOpen");
  const Result missing = DecodeFile(Path("missing.tif"), FileFormat::Tiff);
  EXPECT_EQ(missing.error, Error::CannotOpen);
  EXPECT_STREQ(missing.tiffStep, "TIFFOpen");
  EXPECT_EQ(DecodeFile(Path("missing.png"), FileFormat::Png).error, Error::CannotOpen);
  std::filesystem::create_directories(dir / "folder.png");
  std::filesystem::create_directories(dir / "folder.exr");
  EXPECT_EQ(DecodeFile(Path("folder.png"), FileFormat::Png).error, Error::CannotOpen);
  EXPECT_EQ(DecodeFile(Path("folder.exr"), FileFormat::Exr).error, Error::CannotOpen);
  EXPECT_EQ(DecodeFile(Write("empty.png", {}), FileFormat::Png).error, Error::WrongSignature);
}

TEST_F(ImageDecodeTest, DeclaredSizesAreRefusedBeforeAllocation) {
  // Uncompressed BMP and TGA files of 2 x 2 texels of 3 bytes, whole and cut short.
  const unsigned char rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_NE(stbi_write_bmp(Path("whole.bmp").c_str(), 2, 2, 3, rgb), 0);
  stbi_write_tga_with_rle = 0;
  ASSERT_NE(stbi_write_tga(Path("whole.tga").c_str(), 2, 2, 3, rgb), 0);
  Bytes bmp = Read(Path("whole.bmp"));
  Bytes tga = Read(Path("whole.tga"));
  ASSERT_TRUE(DecodeFile(Path("whole.bmp"), FileFormat::Bmp).ok());
  ASSERT_TRUE(DecodeFile(Path("whole.tga"), FileFormat::Tga).ok());
  bmp.resize(bmp.size() - 4);  // the last row lacks one texel
  const Bytes tgaShort(tga.begin(), tga.begin() + 18 + 9);

  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, ';'};

  TIFF* tif = TIFFOpen(Path("samples.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 5);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_VOID);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  unsigned char five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(TIFFWriteScanline(tif, five, 0, 0), 1);
  TIFFClose(tif);

  const struct {
    const char* name;
    Bytes content;
    FileFormat format;
    Error error;
  } cases[] = {
      {"short.bmp", bmp, FileFormat::Bmp, Error::Truncated},
      {"short.tga", tgaShort, FileFormat::Tga, Error::Truncated},
      {"huge.bmp", BmpHeader(70000, 70000, 16), FileFormat::Bmp, Error::TooLarge},
      {"flat.bmp", BmpHeader(4096, 4096, 16), FileFormat::Bmp, Error::Truncated},
      {"empty.bmp", BmpHeader(0, 5, 16), FileFormat::Bmp, Error::EmptyImage},
      {"screen.gif", gif, FileFormat::Gif, Error::TooLarge},
      {"huge.png", PngHeaderOnly(20000, 20000), FileFormat::Png, Error::TooLarge},
      {"headeronly.png", PngHeaderOnly(4, 4), FileFormat::Png, Error::BadData},
      {"samples.tif", Read(Path("samples.tif")), FileFormat::Tiff, Error::BadLayout},
      {"rgbastrip.tif", HandTiff(64, 64, 0, 100), FileFormat::Tiff, Error::Truncated},
      {"bytestrip.tif", HandTiff(64, 64, SAMPLEFORMAT_VOID, 4095), FileFormat::Tiff, Error::Truncated},
      {"hugestrip.tif", HandTiff(20000, 20000, 0, 16), FileFormat::Tiff, Error::TooLarge},
      // Compressed strips: a scheme without a codec, strips without bytes, and strips too short
      // for the image under the most their scheme can decode from a byte.
      {"nocodec.tif", HandTiff(4096, 56881, 0, 27, kNoCodec, 1, 27), FileFormat::Tiff, Error::BadData},
      {"nocodecbytes.tif", HandTiff(64, 64, SAMPLEFORMAT_VOID, 16, kNoCodec, 8, 16), FileFormat::Tiff, Error::BadData},
      {"emptydeflate.tif", HandTiff(4096, 56881, 0, 0, COMPRESSION_ADOBE_DEFLATE, 1, 0), FileFormat::Tiff,
       Error::Truncated},
      {"shortdeflate.tif", HandTiff(4096, 56881, 0, 16, COMPRESSION_ADOBE_DEFLATE, 1, 16), FileFormat::Tiff,
       Error::Truncated},
      {"shortpackbits.tif", HandTiff(64, 64, 0, 63, COMPRESSION_PACKBITS, 8, 63), FileFormat::Tiff, Error::Truncated},
      {"shortlzw.tif", HandTiff(4096, 4096, 0, 16, COMPRESSION_LZW, 8, 16), FileFormat::Tiff, Error::Truncated},
      {"shortfax.tif", HandTiff(4096, 56881, 0, 16, COMPRESSION_CCITTFAX4, 1, 16), FileFormat::Tiff,
       Error::Truncated},
      {"emptyjpeg.tif", HandTiff(64, 64, 0, 0, COMPRESSION_JPEG, 8, 0), FileFormat::Tiff, Error::Truncated},
  };
  // The process's peak memory hardly grows: nothing of the declared sizes is allocated.
  const long peakBefore = PeakKilobytes();
  for (const auto& c : cases) {
    const Result r = DecodeFile(Write(c.name, c.content), c.format);
    EXPECT_EQ(r.error, c.error) << c.name << ": " << ErrorText(r.error);
    EXPECT_FALSE(r.image.texels) << c.name;
  }
  EXPECT_LT(PeakKilobytes() - peakBefore, 64 * 1024);
  // The TIFF texts name the RGBA reader for data it would have read, and its raster for sizes.
  EXPECT_STREQ(DecodeFile(Path("rgbastrip.tif"), FileFormat::Tiff).tiffStep, "TIFFReadRGBAImage");
  EXPECT_STREQ(DecodeFile(Path("hugestrip.tif"), FileFormat::Tiff).tiffStep, "_TIFFmalloc");
  EXPECT_EQ(DecodeFile(Path("bytestrip.tif"), FileFormat::Tiff).tiffStep, nullptr);
  EXPECT_STREQ(DecodeFile(Path("nocodec.tif"), FileFormat::Tiff).tiffStep, "TIFFReadRGBAImage");
  EXPECT_EQ(DecodeFile(Path("nocodecbytes.tif"), FileFormat::Tiff).tiffStep, nullptr);
  EXPECT_STREQ(DecodeFile(Path("shortdeflate.tif"), FileFormat::Tiff).tiffStep, "TIFFReadRGBAImage");
  // Whole, the same files load.
  for (std::uint16_t format : {0, SAMPLEFORMAT_VOID}) {
    const Result r = DecodeFile(Write("whole.tif", HandTiff(64, 64, format, 4096)), FileFormat::Tiff);
    ASSERT_TRUE(r.ok()) << ErrorText(r.error);
    EXPECT_EQ(r.image.channels, format == 0 ? 4u : 1u);
  }
}

// A gray 8-bit TIFF of strips of `side` rows, or of tiles of side x side when `tiled`, whose strip
// or tile table has `given` entries (however many the image needs): each entry `bytes` long, one
// after the other after the tables, all in the file, but the first, whose byte count is
// `firstBytes`, and the one at `movedEntry` (when below `given`), whose offset is `movedTo`.
struct TableTiff {
  std::uint32_t width = 64, height = 64, side = 32;
  bool tiled = true;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t given = 4, bytes = 32 * 32, firstBytes = 32 * 32;
  std::uint32_t movedEntry = ~0u, movedTo = 0;
};

Bytes HandTableTiff(const TableTiff& t) {
  std::vector<TiffEntry> entries = {{256, 4, 1, t.width}, {257, 4, 1, t.height}, {258, 3, 1, 8},
                                    {259, 3, 1, t.compression}, {262, 3, 1, 1}};
  const std::uint16_t offsetsTag = t.tiled ? 324 : 273, countsTag = t.tiled ? 325 : 279;
  if (t.tiled) {
    entries.push_back({277, 3, 1, 1});
    entries.push_back({322, 3, 1, t.side});
    entries.push_back({323, 3, 1, t.side});
    entries.push_back({offsetsTag, 4, t.given, 0});
    entries.push_back({countsTag, 4, t.given, 0});
  } else {
    entries.push_back({offsetsTag, 4, t.given, 0});
    entries.push_back({277, 3, 1, 1});
    entries.push_back({278, 4, 1, t.side});
    entries.push_back({countsTag, 4, t.given, 0});
  }
  const std::uint32_t tables = TiffDirectoryBytes(entries.size());
  // One entry is held in the directory itself, more in a table after it.
  const bool inDirectory = t.given == 1;
  const std::uint32_t data = inDirectory ? tables : tables + 8 * t.given;
  std::vector<std::uint32_t> offsets(t.given), counts(t.given, t.bytes);
  for (std::uint32_t i = 0; i < t.given; ++i) offsets[i] = i == t.movedEntry ? t.movedTo : data + i * t.bytes;
  counts[0] = t.firstBytes;
  for (TiffEntry& e : entries) {
    if (e.tag == offsetsTag) e.value = inDirectory ? offsets[0] : tables;
    if (e.tag == countsTag) e.value = inDirectory ? counts[0] : tables + 4 * t.given;
  }
  Bytes out = TiffDirectory(entries);
  if (!inDirectory) {
    for (const std::vector<std::uint32_t>* table : {&offsets, &counts}) {
      for (std::uint32_t v : *table) {
        const Bytes b = Le(v, 4);
        out.insert(out.end(), b.begin(), b.end());
      }
    }
  }
  out.resize(out.size() + std::size_t{t.given} * t.bytes, 0x55);
  return out;
}

// A strip or tile table shorter than the image needs, or with an entry outside the file or inside
// its header, is refused before anything of the image's size is allocated, whatever libtiff makes
// of the byte counts it finds bogus (it estimates one for every strip or tile, those the table
// lacks too, which it gives offset 0). The same tables whole load.
TEST_F(ImageDecodeTest, StripAndTileTablesMustCoverTheImageInsideTheFile) {
  // 4096 x 4095 in tiles of 32 x 32 (16384 tiles) or strips of 32 rows (128 strips).
  TableTiff shortTiles;
  shortTiles.width = 4096;
  shortTiles.height = 4095;
  shortTiles.given = 6;
  shortTiles.firstBytes = 1u << 20;  // past the end of the file
  TableTiff shortDeflate = shortTiles;
  shortDeflate.compression = COMPRESSION_ADOBE_DEFLATE;
  shortDeflate.bytes = 64;
  shortDeflate.firstBytes = 0;
  TableTiff shortStrips = shortTiles;
  shortStrips.tiled = false;
  shortStrips.given = 3;
  shortStrips.bytes = 4096 * 32;
  TableTiff oneOfManyStrips = shortStrips;
  oneOfManyStrips.given = 1;
  oneOfManyStrips.firstBytes = oneOfManyStrips.bytes;
  // Whole tables of 64 x 64 in four tiles, an entry of which starts at the file's first byte, or
  // past its end.
  TableTiff inHeader;
  inHeader.movedEntry = 2;
  TableTiff pastTheEnd;
  pastTheEnd.movedEntry = 3;
  pastTheEnd.movedTo = 1u << 20;

  const struct {
    const char* name;
    TableTiff tiff;
  } cases[] = {
      {"shorttiles.tif", shortTiles},       {"shortdeflatetiles.tif", shortDeflate},
      {"shortstrips.tif", shortStrips},     {"oneofmanystrips.tif", oneOfManyStrips},
      {"tileinheader.tif", inHeader},       {"tilepastend.tif", pastTheEnd},
  };
  const long peakBefore = PeakKilobytes();
  for (const auto& c : cases) {
    const Result r = DecodeFile(Write(c.name, HandTableTiff(c.tiff)), FileFormat::Tiff);
    EXPECT_EQ(r.error, Error::Truncated) << c.name << ": " << ErrorText(r.error);
    EXPECT_FALSE(r.image.texels) << c.name;
    EXPECT_STREQ(r.tiffStep, "TIFFReadRGBAImage") << c.name;
  }
  // The image is 64 MB as the RGBA raster and again as the image: neither was allocated.
  EXPECT_LT(PeakKilobytes() - peakBefore, 16 * 1024);

  // Whole tables of the same layouts (64 x 64) load: their texels are the stored bytes.
  TableTiff tiles;
  TableTiff strips;
  strips.tiled = false;
  strips.given = 2;
  strips.bytes = strips.firstBytes = 64 * 32;
  for (const TableTiff& whole : {tiles, strips}) {
    const Result r = DecodeFile(Write("whole.tif", HandTableTiff(whole)), FileFormat::Tiff);
    ASSERT_TRUE(r.ok()) << ErrorText(r.error);
    EXPECT_EQ(r.image.width, 64u);
    EXPECT_EQ(r.image.height, 64u);
    EXPECT_EQ(r.image.texels[0], 0x55);
  }
}

// Compressed TIFF files as libtiff writes them decode, the most compressible content included
// (the bounds on what a stored byte can yield must hold for it); a strip that does not decode
// ends the load instead of leaving zeros in the image.
TEST_F(ImageDecodeTest, CompressedTiffStripsDecodeOrFail) {
  const std::uint32_t side = 256;
  const Bytes zeros(side * side, 0);
  Bytes ramp(side * side);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 7 / 5);
  const struct {
    const char* name;
    std::uint16_t bits;
    std::uint16_t compression;
    std::uint16_t sampleFormat;
    const Bytes* rows;
    std::uint32_t channels;
  } files[] = {
      {"deflate.tif", 8, COMPRESSION_ADOBE_DEFLATE, 0, &zeros, 4},
      {"deflateramp.tif", 8, COMPRESSION_ADOBE_DEFLATE, 0, &ramp, 4},
      {"lzw.tif", 8, COMPRESSION_LZW, 0, &zeros, 4},
      {"packbits.tif", 8, COMPRESSION_PACKBITS, 0, &zeros, 4},
      {"packbitsbytes.tif", 8, COMPRESSION_PACKBITS, SAMPLEFORMAT_VOID, &zeros, 1},
      {"fax.tif", 1, COMPRESSION_CCITTFAX4, 0, &zeros, 4},
  };
  for (const auto& f : files) {
    const std::size_t rowBytes = (side * f.bits + 7) / 8;
    const Bytes rows(f.rows->begin(), f.rows->begin() + rowBytes * side);
    ASSERT_TRUE(WriteCompressedTiff(Path(f.name), side, side, f.bits, f.compression, f.sampleFormat, 64, rows))
        << f.name;
    const Result r = DecodeFile(Path(f.name), FileFormat::Tiff);
    ASSERT_TRUE(r.ok()) << f.name << ": " << ErrorText(r.error);
    EXPECT_EQ(r.image.channels, f.channels) << f.name;
    if (f.rows == &ramp) {
      for (std::size_t i = 0; i < ramp.size(); ++i) ASSERT_EQ(r.image.texels[4 * i], ramp[i]) << i;
    }
  }

  // The third of four strips overwritten with bytes that do not inflate.
  for (std::uint16_t sampleFormat : {0, SAMPLEFORMAT_VOID}) {
    ASSERT_TRUE(WriteCompressedTiff(Path("broken.tif"), side, side, 8, COMPRESSION_ADOBE_DEFLATE, sampleFormat, 64,
                                    ramp));
    TIFF* tif = TIFFOpen(Path("broken.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFNumberOfStrips(tif), 4u);
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 2), bytes = TIFFGetStrileByteCount(tif, 2);
    TIFFClose(tif);
    Bytes file = Read(Path("broken.tif"));
    ASSERT_LE(offset + bytes, file.size());
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(offset),
              file.begin() + static_cast<std::ptrdiff_t>(offset + bytes), 0xff);
    const Result r = DecodeFile(Write("broken.tif", file), FileFormat::Tiff);
    EXPECT_EQ(r.error, Error::BadData) << sampleFormat;
    EXPECT_FALSE(r.image.texels);
    if (sampleFormat == 0) {
      EXPECT_STREQ(r.tiffStep, "TIFFReadRGBAImage");
    } else {
      EXPECT_EQ(r.tiffStep, nullptr);
    }
  }
}

// Sets value `index` of a field (ImageWidth, ImageLength, StripByteCounts, ...) in the first
// directory of a little-endian TIFF file as libtiff writes it.
void SetTiffField(Bytes& file, std::uint16_t tag, std::uint32_t value, std::uint32_t index = 0) {
  ASSERT_GE(file.size(), 8u);
  ASSERT_EQ(file[0], 'I');
  const auto le32 = [&](std::size_t at) {
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<std::uint32_t>(file[at + 3]) << 24);
  };
  const std::uint32_t ifd = le32(4);
  ASSERT_LE(ifd + 2u, file.size());
  const std::uint32_t entries = file[ifd] | (file[ifd + 1] << 8);
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t entry = ifd + 2 + 12 * e;
    if ((file[entry] | (file[entry + 1] << 8)) != tag) continue;
    const int bytes = (file[entry + 2] | (file[entry + 3] << 8)) == TIFF_SHORT ? 2 : 4;
    const std::uint32_t count = le32(entry + 4);
    ASSERT_LT(index, count);
    const std::size_t at = (count * bytes <= 4 ? entry + 8 : le32(entry + 8)) + std::size_t{index} * bytes;
    ASSERT_LE(at + bytes, file.size());
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return;
  }
  FAIL() << "no field " << tag;
}

// The offset in the file of the frame header segment (after its marker) of the JPEG stream of a
// strip or tile.
std::size_t JpegFrameAt(const Bytes& file, std::uint64_t offset, std::uint64_t bytes) {
  for (std::size_t i = offset; i + 9 < offset + bytes; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC0) return i + 2;
  return 0;
}

// A JPEG-compressed TIFF file as libtiff writes it: gray or RGB (stored as YCbCr subsampled 2 x 2,
// or as RGB in separate planes), in strips or tiles of 16 x 16, of 8-bit or untyped samples.
struct JpegTiff {
  std::uint32_t width = 16, height = 16;
  std::uint16_t samples = 1;
  bool ycbcr = false, planes = false, tiled = false;
  std::uint16_t sampleFormat = 0;
  std::uint32_t rowsPerStrip = 16;
  bool flat = false;  // every texel 100
};

// Opens a TIFF file of 8-bit samples for writing with libtiff, its fields set: gray, RGB, or RGB
// that the JPEG codec stores as YCbCr subsampled 2 x 2; contiguous or in separate planes.
TIFF* OpenEightBitTiff(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                       std::uint16_t compression, bool planes, bool ycbcr) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               samples == 1 ? PHOTOMETRIC_MINISBLACK : ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
  if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  return tif;
}

bool WriteJpegTiff(const std::string& path, const JpegTiff& j) {
  TIFF* tif = OpenEightBitTiff(path, j.width, j.height, j.samples, COMPRESSION_JPEG, j.planes, j.ycbcr);
  if (tif == nullptr) return false;
  if (j.sampleFormat != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, j.sampleFormat);
  const std::uint32_t planes = j.planes ? j.samples : 1, perTexel = j.planes ? 1 : j.samples;
  Bytes texels(std::size_t{j.width} * j.height * perTexel);
  for (std::size_t i = 0; i < texels.size(); ++i)
    texels[i] = static_cast<std::uint8_t>(j.flat ? 100 : 96 + (i / perTexel) % 7);
  bool ok = true;
  if (j.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    Bytes tile(16 * 16 * perTexel, 100);
    for (std::uint32_t y = 0; y < j.height && ok; y += 16)
      for (std::uint32_t x = 0; x < j.width && ok; x += 16)
        for (std::uint16_t p = 0; p < planes && ok; ++p) ok = TIFFWriteTile(tif, tile.data(), x, y, 0, p) > 0;
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, j.rowsPerStrip);
    for (std::uint16_t p = 0; p < planes && ok; ++p)
      for (std::uint32_t r = 0; r < j.height && ok; ++r)
        ok = TIFFWriteScanline(tif, texels.data() + std::size_t{r} * j.width * perTexel, r, p) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// A JPEG strip or tile decodes to at most the size of its frame header, and codes each 8 x 8 block
// of it in at least a few bits: a file whose size fields declare more rows or columns than its
// strips hold, or whose strips' frame headers declare more than their bytes can code, is refused
// before the image is allocated; the JPEG files libtiff writes load, a last strip holding more rows
// than the image has left and a large flat image (the fewest bits per block) included.
TEST_F(ImageDecodeTest, JpegStripsHoldTheRowsTheyDeclare) {
  JpegTiff gray;
  JpegTiff untyped;
  untyped.sampleFormat = SAMPLEFORMAT_VOID;
  JpegTiff ycbcr;
  ycbcr.width = 40;
  ycbcr.height = 37;
  ycbcr.samples = 3;
  ycbcr.ycbcr = true;
  JpegTiff planes = ycbcr;
  planes.ycbcr = false;
  planes.planes = true;
  JpegTiff tiled = ycbcr;
  tiled.tiled = true;
  tiled.width = tiled.height = 32;
  JpegTiff flat;
  flat.width = flat.height = 1024;
  flat.flat = true;
  const struct {
    const char* name;
    JpegTiff tiff;
    // The size fields set afterwards (0 keeps them), one strip or tile of the whole image.
    std::uint32_t width, height;
    Error error;
    std::uint32_t channels;
    bool frames = false;  // the frame header of each strip or tile set to that size as well
  } files[] = {
      {"gray.tif", gray, 0, 0, Error::None, 4},
      {"untyped.tif", untyped, 0, 0, Error::None, 1},
      {"ycbcr.tif", ycbcr, 0, 0, Error::None, 4},
      {"planes.tif", planes, 0, 0, Error::None, 4},
      {"tiled.tif", tiled, 0, 0, Error::None, 4},
      // The last strip's frame holds 16 rows of which the image uses 15.
      {"fewer-rows.tif", gray, 16, 15, Error::None, 4},
      {"declared-8192.tif", gray, 8192, 8192, Error::Truncated, 0},
      {"declared-16384.tif", gray, 16384, 16383, Error::Truncated, 0},
      {"one-row-more.tif", gray, 16, 17, Error::Truncated, 0},
      {"one-column-more.tif", gray, 17, 16, Error::Truncated, 0},
      {"untyped-declared-8192.tif", untyped, 8192, 8192, Error::Truncated, 0},
      {"ycbcr-declared-more.tif", ycbcr, 40, 64, Error::Truncated, 0},
      {"planes-declared-more.tif", planes, 40, 64, Error::Truncated, 0},
      {"tiled-declared-more.tif", tiled, 4096, 4096, Error::Truncated, 0},
      {"one-tile-declared-more.tif", tiled, 32, 48, Error::Truncated, 0},
      {"flat.tif", flat, 0, 0, Error::None, 4},
      {"frames-8192.tif", gray, 8192, 8192, Error::Truncated, 0, true},
      {"frames-16384.tif", gray, 16384, 16383, Error::Truncated, 0, true},
      {"untyped-frames-8192.tif", untyped, 8192, 8192, Error::Truncated, 0, true},
      {"ycbcr-frames-4096.tif", ycbcr, 4096, 4096, Error::Truncated, 0, true},
      {"planes-frames-4096.tif", planes, 4096, 4096, Error::Truncated, 0, true},
      {"tiled-frames-4096.tif", tiled, 4096, 4096, Error::Truncated, 0, true},
  };
  const long peakBefore = PeakKilobytes();
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(WriteJpegTiff(Path(f.name), f.tiff));
    if (f.width != 0) {
      Bytes file = Read(Path(f.name));
      SetTiffField(file, TIFFTAG_IMAGEWIDTH, f.width);
      SetTiffField(file, TIFFTAG_IMAGELENGTH, f.height);
      if (f.tiff.tiled) {
        SetTiffField(file, TIFFTAG_TILEWIDTH, f.width);
        SetTiffField(file, TIFFTAG_TILELENGTH, f.height);
      } else {
        SetTiffField(file, TIFFTAG_ROWSPERSTRIP, f.height);
      }
      Write(f.name, file);
      if (f.frames) {
        TIFF* tif = TIFFOpen(Path(f.name).c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::size_t frame = JpegFrameAt(file, TIFFGetStrileOffset(tif, i), TIFFGetStrileByteCount(tif, i));
          ASSERT_NE(frame, 0u) << i;
          const std::uint8_t size[4] = {static_cast<std::uint8_t>(f.height >> 8), static_cast<std::uint8_t>(f.height),
                                        static_cast<std::uint8_t>(f.width >> 8), static_cast<std::uint8_t>(f.width)};
          std::copy(size, size + 4, file.begin() + static_cast<std::ptrdiff_t>(frame + 3));
        }
        TIFFClose(tif);
        Write(f.name, file);
      }
    }
    const Result r = DecodeFile(Path(f.name), FileFormat::Tiff);
    ASSERT_EQ(r.error, f.error) << ErrorText(r.error);
    if (f.error != Error::None) {
      EXPECT_FALSE(r.image.texels);
      EXPECT_STREQ(r.tiffStep, f.tiff.sampleFormat == 0 ? "TIFFReadRGBAImage" : nullptr);
      continue;
    }
    EXPECT_EQ(r.image.channels, f.channels);
    EXPECT_EQ(r.image.width, f.width != 0 ? f.width : f.tiff.width);
    EXPECT_EQ(r.image.height, f.height != 0 ? f.height : f.tiff.height);
    // Lossy, but close to the stored gray levels.
    EXPECT_NEAR(r.image.texels[0], f.tiff.tiled || f.tiff.flat ? 100 : 96, 3);
  }
  EXPECT_LT(PeakKilobytes() - peakBefore, 64 * 1024);

  // A strip that does not hold a JPEG stream, or none with a frame header before its scan.
  ASSERT_TRUE(WriteJpegTiff(Path("broken.tif"), gray));
  TIFF* tif = TIFFOpen(Path("broken.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const std::uint64_t offset = TIFFGetStrileOffset(tif, 0);
  TIFFClose(tif);
  Bytes file = Read(Path("broken.tif"));
  ASSERT_EQ(file[offset], 0xFF);
  file[offset + 1] = 0xD9;
  EXPECT_EQ(DecodeFile(Write("no-start.tif", file), FileFormat::Tiff).error, Error::BadData);
  file[offset + 1] = 0xD8;
  file[offset + 2] = 0xFF;
  file[offset + 3] = 0xDA;
  EXPECT_EQ(DecodeFile(Write("scan-first.tif", file), FileFormat::Tiff).error, Error::BadData);

  // Two layouts refused although a JPEG or TIFF file may take them, as libtiff reads no image from
  // them either: a frame of 0 lines that gives its count after the scan (a DNL marker), which the
  // JPEG codec does not read, and a last strip without bytes.
  Bytes dnl = Read(Path("gray.tif"));
  tif = TIFFOpen(Path("gray.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFNumberOfStrips(tif), 1u);
  const std::uint64_t grayOffset = TIFFGetStrileOffset(tif, 0), grayBytes = TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  Bytes strip(dnl.begin() + static_cast<std::ptrdiff_t>(grayOffset),
              dnl.begin() + static_cast<std::ptrdiff_t>(grayOffset + grayBytes));
  const std::size_t frame = JpegFrameAt(strip, 0, strip.size());
  ASSERT_NE(frame, 0u);
  strip[frame + 3] = strip[frame + 4] = 0;
  ASSERT_EQ(strip[strip.size() - 2], 0xFF);
  ASSERT_EQ(strip[strip.size() - 1], 0xD9);
  strip.insert(strip.end() - 2, {0xFF, 0xDC, 0, 4, 0, 16});
  SetTiffField(dnl, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(dnl.size()));
  SetTiffField(dnl, TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(strip.size()));
  dnl.insert(dnl.end(), strip.begin(), strip.end());
  Write("dnl.tif", dnl);
  JpegTiff halves = gray;
  halves.rowsPerStrip = 8;
  ASSERT_TRUE(WriteJpegTiff(Path("empty-last-strip.tif"), halves));
  Bytes emptyLast = Read(Path("empty-last-strip.tif"));
  SetTiffField(emptyLast, TIFFTAG_STRIPBYTECOUNTS, 0, 1);
  Write("empty-last-strip.tif", emptyLast);
  const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  for (const char* name : {"dnl.tif", "empty-last-strip.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DecodeFile(Path(name), FileFormat::Tiff).error, Error::Truncated);
    tif = TIFFOpen(Path(name).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint32_t> raster(16 * 16);
    EXPECT_EQ(TIFFReadRGBAImage(tif, 16, 16, raster.data(), 1), 0);
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(errors);
}

// A TIFF of 8-bit samples as libtiff writes it, in tiles of side x side or strips of `side` rows:
// gray, RGB in separate planes, or RGB that a JPEG codec stores as YCbCr subsampled 2 x 2.
struct StrileTiff {
  std::uint32_t width = 64, height = 64, side = 16;
  bool tiled = true;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t samples = 1;
  bool planes = false, ycbcr = false;
};

// The sample of plane `plane` at (x, y) of the ramp a whole StrileTiff holds.
std::uint8_t RampSample(std::uint32_t x, std::uint32_t y, std::uint32_t plane) {
  return static_cast<std::uint8_t>(x + 3 * y + 50 * plane);
}

// Writes `s` with libtiff: every strip or tile of the ramp when `whole`, else only the first strip
// or tile, of zeros (libtiff leaves the others without offset and bytes).
bool WriteStrileTiff(const std::string& path, const StrileTiff& s, bool whole) {
  TIFF* tif = OpenEightBitTiff(path, s.width, s.height, s.samples, s.compression, s.planes, s.ycbcr);
  if (tif == nullptr) return false;
  if (s.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.side);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.side);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.side);
  }
  const std::uint32_t planes = s.planes ? s.samples : 1, perTexel = s.planes ? 1 : s.samples;
  const auto sample = [&](std::uint32_t x, std::uint32_t y, std::uint32_t p, std::uint32_t c) {
    return whole ? RampSample(x, y, p + c) : std::uint8_t{0};
  };
  bool ok = true;
  if (s.tiled) {
    Bytes tile(std::size_t{s.side} * s.side * perTexel);
    for (std::uint32_t p = 0; p < planes && ok; ++p) {
      for (std::uint32_t y0 = 0; y0 < s.height && ok; y0 += s.side) {
        for (std::uint32_t x0 = 0; x0 < s.width && ok; x0 += s.side) {
          for (std::uint32_t y = 0; y < s.side; ++y)
            for (std::uint32_t x = 0; x < s.side; ++x)
              for (std::uint32_t c = 0; c < perTexel; ++c)
                tile[(std::size_t{y} * s.side + x) * perTexel + c] = sample(x0 + x, y0 + y, p, c);
          ok = TIFFWriteTile(tif, tile.data(), x0, y0, 0, static_cast<std::uint16_t>(p)) > 0;
          if (!whole) break;
        }
        if (!whole) break;
      }
      if (!whole) break;
    }
  } else {
    Bytes row(std::size_t{s.width} * perTexel);
    for (std::uint32_t p = 0; p < planes && ok; ++p) {
      for (std::uint32_t y = 0; y < (whole ? s.height : s.side) && ok; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x)
          for (std::uint32_t c = 0; c < perTexel; ++c) row[std::size_t{x} * perTexel + c] = sample(x, y, p, c);
        ok = TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(p)) == 1;
      }
      if (!whole) break;
    }
  }
  TIFFClose(tif);
  return ok;
}

// The strip or tile table of a TIFF file as libtiff wrote it: its offsets and byte counts.
struct StrileTable {
  bool tiled = false;
  std::vector<std::uint64_t> offsets, bytes;
};

StrileTable ReadStrileTable(const std::string& path) {
  StrileTable t;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return t;
  t.tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = t.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    t.offsets.push_back(TIFFGetStrileOffset(tif, i));
    t.bytes.push_back(TIFFGetStrileByteCount(tif, i));
  }
  TIFFClose(tif);
  return t;
}

// Sets every entry of the file's strip or tile table to the first one's bytes, entry i starting
// `step` x i bytes further on (counted from the last entry when `backwards`); room for the last
// one is added at the end of the file.
void PointEntriesAtTheFirst(Bytes& file, const StrileTable& t, std::uint32_t step, bool backwards) {
  ASSERT_FALSE(t.offsets.empty());
  const std::uint16_t offsetsTag = t.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const std::uint16_t countsTag = t.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  const std::uint32_t last = static_cast<std::uint32_t>(t.offsets.size() - 1);
  for (std::uint32_t i = 0; i <= last; ++i) {
    const std::uint64_t offset = t.offsets[0] + std::uint64_t{step} * (backwards ? last - i : i);
    ASSERT_NO_FATAL_FAILURE(SetTiffField(file, offsetsTag, static_cast<std::uint32_t>(offset), i));
    ASSERT_NO_FATAL_FAILURE(SetTiffField(file, countsTag, static_cast<std::uint32_t>(t.bytes[0]), i));
  }
  file.resize(file.size() + std::size_t{step} * t.offsets.size(), 0);
}

// Strip or tile tables whose entries name the same stored bytes count them once: uncompressed
// entries must together cover the image byte for byte, compressed ones must be able to decode it
// from the bytes they name between them. A file of 4096 x 4096 whose entries all name its one
// strip or tile (or start one byte apart in it) is refused before anything of the image's size is
// allocated, whatever its compression and layout; the same layouts whole load, their entries also
// in another order than their bytes.
TEST_F(ImageDecodeTest, StripsAndTilesNamingTheSameBytesCountThemOnce) {
  StrileTiff tiles;
  tiles.width = tiles.height = 4096;
  tiles.side = 256;
  StrileTiff strips = tiles;
  strips.tiled = false;
  strips.side = 64;
  const auto with = [](StrileTiff s, std::uint16_t compression) {
    s.compression = compression;
    return s;
  };
  StrileTiff planeStrips = strips;
  planeStrips.samples = 3;
  planeStrips.planes = true;
  StrileTiff planeTiles = tiles;
  planeTiles.samples = 3;
  planeTiles.planes = true;
  StrileTiff ycbcrTiles = with(tiles, COMPRESSION_JPEG);
  ycbcrTiles.samples = 3;
  ycbcrTiles.ycbcr = true;
  StrileTiff ycbcrStrips = ycbcrTiles;
  ycbcrStrips.tiled = false;
  ycbcrStrips.side = 64;
  const struct {
    const char* name;
    StrileTiff tiff;
    std::uint32_t step;  // bytes between the starts of two entries
    bool backwards = false;  // each entry starts before the one it follows
  } overlapping[] = {
      {"tiles.tif", tiles, 0},
      {"strips.tif", strips, 0},
      {"plane-strips.tif", planeStrips, 0},
      {"plane-tiles.tif", planeTiles, 0},
      {"deflate-tiles.tif", with(tiles, COMPRESSION_ADOBE_DEFLATE), 0},
      {"deflate-strips.tif", with(strips, COMPRESSION_ADOBE_DEFLATE), 0},
      {"deflate-plane-strips.tif", with(planeStrips, COMPRESSION_ADOBE_DEFLATE), 0},
      {"lzw-tiles.tif", with(tiles, COMPRESSION_LZW), 0},
      {"lzw-strips.tif", with(strips, COMPRESSION_LZW), 0},
      {"packbits-tiles.tif", with(tiles, COMPRESSION_PACKBITS), 0},
      {"packbits-strips.tif", with(strips, COMPRESSION_PACKBITS), 0},
      {"jpeg-tiles.tif", with(tiles, COMPRESSION_JPEG), 0},
      {"jpeg-strips.tif", with(strips, COMPRESSION_JPEG), 0},
      {"jpeg-plane-strips.tif", with(planeStrips, COMPRESSION_JPEG), 0},
      {"jpeg-ycbcr-tiles.tif", ycbcrTiles, 0},
      {"jpeg-ycbcr-strips.tif", ycbcrStrips, 0},
      {"tiles-one-byte-apart.tif", tiles, 1},
      {"strips-one-byte-apart.tif", strips, 1},
      {"plane-strips-one-byte-apart.tif", planeStrips, 1},
      {"deflate-tiles-one-byte-apart.tif", with(tiles, COMPRESSION_ADOBE_DEFLATE), 1},
      {"tiles-one-byte-apart-backwards.tif", tiles, 1, true},
      {"deflate-strips-one-byte-apart-backwards.tif", with(strips, COMPRESSION_ADOBE_DEFLATE), 1, true},
  };
  const long peakBefore = PeakKilobytes();
  for (const auto& f : overlapping) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(WriteStrileTiff(Path(f.name), f.tiff, false));
    const StrileTable table = ReadStrileTable(Path(f.name));
    ASSERT_GT(table.offsets.size(), 1u);
    ASSERT_NE(table.bytes[0], 0u);
    Bytes file = Read(Path(f.name));
    ASSERT_NO_FATAL_FAILURE(PointEntriesAtTheFirst(file, table, f.step, f.backwards));
    const Result r = DecodeFile(Write(f.name, file), FileFormat::Tiff);
    EXPECT_EQ(r.error, Error::Truncated) << ErrorText(r.error);
    EXPECT_FALSE(r.image.texels);
    EXPECT_STREQ(r.tiffStep, "TIFFReadRGBAImage");
  }
  // Each image is 64 MB as the RGBA raster and again as the image: none was allocated.
  EXPECT_LT(PeakKilobytes() - peakBefore, 16 * 1024);

  // The same layouts whole, at 64 x 64 in tiles of 16 x 16 or strips of 16 rows.
  const auto small = [](StrileTiff s) {
    s.width = s.height = 64;
    s.side = 16;
    return s;
  };
  const StrileTiff whole[] = {
      small(tiles),
      small(strips),
      small(planeStrips),
      small(planeTiles),
      small(with(tiles, COMPRESSION_ADOBE_DEFLATE)),
      small(with(planeStrips, COMPRESSION_ADOBE_DEFLATE)),
      small(with(strips, COMPRESSION_LZW)),
      small(with(tiles, COMPRESSION_PACKBITS)),
      small(with(strips, COMPRESSION_JPEG)),
      small(with(planeStrips, COMPRESSION_JPEG)),
      small(ycbcrTiles),
      small(ycbcrStrips),
  };
  for (const StrileTiff& s : whole) {
    SCOPED_TRACE(testing::Message() << (s.tiled ? "tiles" : "strips") << ", compression " << s.compression
                                    << ", samples " << s.samples << (s.planes ? " in planes" : ""));
    ASSERT_TRUE(WriteStrileTiff(Path("whole.tif"), s, true));
    const Result r = DecodeFile(Path("whole.tif"), FileFormat::Tiff);
    ASSERT_TRUE(r.ok()) << ErrorText(r.error);
    ASSERT_EQ(r.image.width, 64u);
    ASSERT_EQ(r.image.height, 64u);
    // Lossless: the ramp exactly; lossy: close to it on the whole.
    const bool lossy = s.compression == COMPRESSION_JPEG;
    double error = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const std::uint8_t* texel = r.image.texels.get() + (std::size_t{y} * 64 + x) * 4;
        for (std::uint32_t c = 0; c < s.samples; ++c) {
          error += std::abs(texel[c] - RampSample(x, y, c));
          if (!lossy) {
            ASSERT_EQ(texel[c], RampSample(x, y, c)) << x << ", " << y << ", " << c;
          }
        }
      }
    }
    EXPECT_LT(error / (64 * 64 * s.samples), 8.0);
  }

  // Whole tiles whose table lists them backwards: each is read from the bytes its entry names.
  ASSERT_TRUE(WriteStrileTiff(Path("backwards.tif"), small(tiles), true));
  const StrileTable table = ReadStrileTable(Path("backwards.tif"));
  ASSERT_EQ(table.offsets.size(), 16u);
  Bytes file = Read(Path("backwards.tif"));
  for (std::uint32_t i = 0; i < 16; ++i)
    ASSERT_NO_FATAL_FAILURE(
        SetTiffField(file, TIFFTAG_TILEOFFSETS, static_cast<std::uint32_t>(table.offsets[15 - i]), i));
  const Result r = DecodeFile(Write("backwards.tif", file), FileFormat::Tiff);
  ASSERT_TRUE(r.ok()) << ErrorText(r.error);
  // The top left tile shows the bottom right one's ramp.
  EXPECT_EQ(r.image.texels[0], RampSample(48, 48, 0));
}

// Run-length TGA and HDR data and GIF images are walked before anything is allocated: the whole
// file decodes, and every cut inside its pixel data is refused (no image of zeros, no endless
// loop over a missing count, no allocation beyond what the bytes can yield).
TEST_F(ImageDecodeTest, CodedDataMustHoldEveryPixel) {
  // 16 x 4 texels: runs of equal texels and literal stretches.
  std::vector<unsigned char> rgb(16 * 4 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i < 72 ? 7 : i * 5);
  stbi_write_tga_with_rle = 1;
  ASSERT_NE(stbi_write_tga(Path("rle.tga").c_str(), 16, 4, 3, rgb.data()), 0);
  std::vector<float> radiance(16 * 4 * 3);
  for (std::size_t i = 0; i < radiance.size(); ++i) radiance[i] = i < 60 ? 0.5f : 0.01f * static_cast<float>(i);
  ASSERT_NE(stbi_write_hdr(Path("rle.hdr").c_str(), 16, 4, 3, radiance.data()), 0);  // run-length lines
  ASSERT_NE(stbi_write_hdr(Path("flat.hdr").c_str(), 4, 16, 3, radiance.data()), 0);  // too narrow: flat
  // A 2 x 1 GIF: screen and image of two texels, a global table of two colours, one data block.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                     0x2c, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0a, 0, ';'};
  const std::size_t gifDataEnd = gif.size() - 1;  // the trailer may go
  const struct {
    std::string path;
    FileFormat format;
    std::size_t dataStart;  // cuts from here on are refused
    std::size_t dataEnd;
  } files[] = {
      {Path("rle.tga"), FileFormat::Tga, 18, Read(Path("rle.tga")).size()},
      {Path("rle.hdr"), FileFormat::Hdr, 0, Read(Path("rle.hdr")).size()},
      {Path("flat.hdr"), FileFormat::Hdr, 0, Read(Path("flat.hdr")).size()},
      {Write("a.gif", gif), FileFormat::Gif, 0, gifDataEnd},
  };
  for (const auto& file : files) {
    const Result whole = DecodeFile(file.path, file.format);
    ASSERT_TRUE(whole.ok()) << file.path << ": " << ErrorText(whole.error);
    const Bytes bytes = Read(file.path);
    for (std::size_t cut = file.dataStart; cut < file.dataEnd; ++cut) {
      const Result r = DecodeFile(Write("cut", Bytes(bytes.begin(), bytes.begin() + cut)), file.format);
      EXPECT_FALSE(r.ok()) << file.path << " cut to " << cut;
      EXPECT_FALSE(r.image.texels);
    }
  }
  EXPECT_EQ(Texels(DecodeFile(Path("rle.tga"), FileFormat::Tga)), Bytes(rgb.begin(), rgb.end()));

  // A count of 0 in a run-length HDR line never ends the line: refused, not looped over.
  Bytes hdr = Read(Path("rle.hdr"));
  const std::string text(hdr.begin(), hdr.end());
  const std::size_t line = text.find("+X 16\n") + 6;
  ASSERT_EQ(hdr[line], 2);
  hdr[line + 4] = 0;
  EXPECT_EQ(DecodeFile(Write("zero.hdr", hdr), FileFormat::Hdr).error, Error::BadData);
  // A screen far larger than its one-texel image can fill from the file's bytes.
  Bytes screen = gif;
  screen[6] = screen[7] = screen[8] = screen[9] = 0x30;
  EXPECT_EQ(DecodeFile(Write("screen.gif", screen), FileFormat::Gif).error, Error::Truncated);
}

TEST_F(ImageDecodeTest, PngKeepsTheStoredChannelsInEightBits) {
  PngSpec wide;  // 16-bit gray keeps the high byte
  wide.bitDepth = 16;
  ASSERT_TRUE(WritePng(Path("wide.png"), wide, {0x12, 0x34, 0xAB, 0xCD}));

  PngSpec bits;  // 1-bit gray spreads to 0 and 255
  bits.width = 8;
  bits.bitDepth = 1;
  ASSERT_TRUE(WritePng(Path("bits.png"), bits, {0xA0}));

  PngSpec mapped;  // a palette becomes RGB, with its alphas RGBA
  mapped.colorType = PNG_COLOR_TYPE_PALETTE;
  mapped.palette = {{10, 20, 30}, {40, 50, 60}};
  ASSERT_TRUE(WritePng(Path("mapped.png"), mapped, {1, 0}));
  PngSpec clear = mapped;
  clear.transparency = {255, 0};
  ASSERT_TRUE(WritePng(Path("clear.png"), clear, {1, 0}));

  PngSpec keyed;  // a gray key adds an alpha channel
  keyed.keyed = true;
  keyed.transparentKey.gray = 9;
  ASSERT_TRUE(WritePng(Path("keyed.png"), keyed, {9, 200}));

  PngSpec laced;  // interlaced rows arrive in place
  laced.width = 3;
  laced.height = 3;
  laced.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  laced.interlaced = true;
  Bytes lacedTexels(3 * 3 * 4);
  for (std::size_t i = 0; i < lacedTexels.size(); ++i) lacedTexels[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(WritePng(Path("laced.png"), laced, lacedTexels));

  const struct {
    const char* name;
    std::uint32_t channels;
    Bytes texels;
  } cases[] = {
      {"wide.png", 1, {0x12, 0xAB}},
      {"bits.png", 1, {255, 0, 255, 0, 0, 0, 0, 0}},
      {"mapped.png", 3, {40, 50, 60, 10, 20, 30}},
      {"clear.png", 4, {40, 50, 60, 0, 10, 20, 30, 255}},
      {"keyed.png", 2, {9, 0, 200, 255}},
      {"laced.png", 4, lacedTexels},
  };
  for (const auto& c : cases) {
    const Result r = DecodeFile(Path(c.name), FileFormat::Png);
    ASSERT_TRUE(r.ok()) << c.name << ": " << ErrorText(r.error);
    EXPECT_EQ(r.image.channels, c.channels) << c.name;
    EXPECT_EQ(r.image.type, ComponentType::UInt8);
    EXPECT_EQ(Texels(r), c.texels) << c.name;
  }

  // A file cut inside its image data is refused, not delivered with zeros.
  Bytes laced3 = Read(Path("laced.png"));
  laced3.resize(laced3.size() - 20);
  EXPECT_EQ(DecodeFile(Write("cut.png", laced3), FileFormat::Png).error, Error::BadData);
}

TEST_F(ImageDecodeTest, JpegIsGrayOrRgb) {
  tjhandle tj = tjInitCompress();
  ASSERT_NE(tj, nullptr);
  Bytes gray(16 * 16, 90);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, gray.data(), 16, 0, 16, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 95, 0), 0);
  const Bytes grayFile(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  Bytes rgb(16 * 16 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 100;
    rgb[i + 2] = 50;
  }
  ASSERT_NE(stbi_write_jpg(Path("rgb.jpg").c_str(), 16, 16, 3, rgb.data(), 95), 0);

  const Result g = DecodeFile(Write("gray.jpg", grayFile), FileFormat::Jpeg);
  ASSERT_TRUE(g.ok()) << ErrorText(g.error);
  EXPECT_EQ(g.image.channels, 1u);
  EXPECT_EQ(Texels(g), gray);

  const Result c = DecodeFile(Path("rgb.jpg"), FileFormat::Jpeg);
  ASSERT_TRUE(c.ok()) << ErrorText(c.error);
  EXPECT_EQ(c.image.channels, 3u);
  ASSERT_EQ(c.image.byteSize, rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(c.image.texels[i], rgb[i], 3) << i;

  // A stream that ends early is a failed load.
  Bytes cut = Read(Path("rgb.jpg"));
  cut.resize(cut.size() / 2);
  EXPECT_EQ(DecodeFile(Write("cut.jpg", cut), FileFormat::Jpeg).error, Error::BadData);
}

TEST_F(ImageDecodeTest, RadianceHdrIsThreeFloats) {
  const float hdr[6] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 0.25f};
  ASSERT_NE(stbi_write_hdr(Path("sky.hdr").c_str(), 2, 1, 3, hdr), 0);
  const Result r = DecodeFile(Path("sky.hdr"), FileFormat::Hdr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.image.channels, 3u);
  EXPECT_EQ(r.image.type, ComponentType::Float32);
  const std::vector<float> values = Floats(r);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(values[i], hdr[i], hdr[i] / 64) << i;
}

// Writes an EXR file of float channels with the given names and one value per channel and texel.
void WriteExrChannels(const std::string& path, const Imath::Box2i& window, const std::vector<std::string>& names,
                      std::vector<std::vector<float>>& planes) {
  Imf::Header header(window, window);
  for (const std::string& name : names) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
  Imf::FrameBuffer frame;
  const int width = window.max.x - window.min.x + 1;
  for (std::size_t c = 0; c < names.size(); ++c) {
    frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, planes[c].data(), window, sizeof(float),
                                            sizeof(float) * static_cast<std::size_t>(width)));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(window.max.y - window.min.y + 1);
}

TEST_F(ImageDecodeTest, ExrIsAlwaysRgbaFloats) {
  const std::vector<float> rgba = {0.1f, 0.2f, 0.3f, 1.0f, 5.0f, 6.0f, 7.0f, 0.5f};
  ASSERT_TRUE(WriteExrRgba(Path("full.exr"), rgba.data(), 2, 1, false));
  ASSERT_TRUE(WriteExrRgba(Path("half.exr"), rgba.data(), 1, 2, true));
  const Result full = DecodeFile(Path("full.exr"), FileFormat::Exr);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.image.width, 2u);
  EXPECT_EQ(full.image.channels, 4u);
  EXPECT_EQ(Floats(full), rgba);
  const Result half = DecodeFile(Path("half.exr"), FileFormat::Exr);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half.image.height, 2u);
  const std::vector<float> halves = Floats(half);
  for (std::size_t i = 0; i < rgba.size(); ++i) EXPECT_NEAR(halves[i], rgba[i], rgba[i] / 1000) << i;
  EXPECT_FALSE(WriteExrRgba(Path("none.exr"), nullptr, 1, 1, false));
  std::string message;
  EXPECT_FALSE(WriteExrRgba((dir / "no" / "folder.exr").string(), rgba.data(), 1, 1, false, &message));
  EXPECT_FALSE(message.empty());

  // One channel fills all four components; RGB without A has alpha 1; the data window may start
  // anywhere; without B the file is refused.
  const Imath::Box2i origin(Imath::V2i(0, 0), Imath::V2i(1, 0));
  const Imath::Box2i shifted(Imath::V2i(-3, 7), Imath::V2i(-2, 7));
  std::vector<std::vector<float>> one = {{2.0f, 3.0f}};
  WriteExrChannels(Path("one.exr"), origin, {"Y"}, one);
  std::vector<std::vector<float>> rgbPlanes = {{0.25f, 0.5f}, {1.5f, 2.5f}, {4.0f, 8.0f}};
  WriteExrChannels(Path("rgb.exr"), shifted, {"B", "G", "R"}, rgbPlanes);
  std::vector<std::vector<float>> rg = {{1.0f, 1.0f}, {1.0f, 1.0f}};
  WriteExrChannels(Path("rg.exr"), origin, {"G", "R"}, rg);

  const Result y = DecodeFile(Path("one.exr"), FileFormat::Exr);
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(Floats(y), (std::vector<float>{2, 2, 2, 2, 3, 3, 3, 3}));
  const Result c = DecodeFile(Path("rgb.exr"), FileFormat::Exr);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.image.width, 2u);
  EXPECT_EQ(Floats(c), (std::vector<float>{4.0f, 1.5f, 0.25f, 1.0f, 8.0f, 2.5f, 0.5f, 1.0f}));
  EXPECT_EQ(DecodeFile(Path("rg.exr"), FileFormat::Exr).error, Error::BadLayout);

  // A file cut inside its pixel data is refused.
  Bytes cut = Read(Path("full.exr"));
  cut.resize(cut.size() - 8);
  EXPECT_NE(DecodeFile(Write("cut.exr", cut), FileFormat::Exr).error, Error::None);
}

TEST_F(ImageDecodeTest, ExtensionsNameFormats) {
  EXPECT_EQ(FormatForExtension(".png"), FileFormat::Png);
  EXPECT_EQ(FormatForExtension(".jpeg"), FileFormat::Jpeg);
  EXPECT_EQ(FormatForExtension(".jpg"), FileFormat::Jpeg);
  EXPECT_EQ(FormatForExtension(".tiff"), FileFormat::Tiff);
  EXPECT_EQ(FormatForExtension(".tif"), FileFormat::Tiff);
  EXPECT_EQ(FormatForExtension(".hdr"), FileFormat::Hdr);
  EXPECT_FALSE(FormatForExtension(".PNG"));  // callers lower-case first
  EXPECT_FALSE(FormatForExtension(".psd"));
  EXPECT_FALSE(FormatForExtension(""));
}

}  // namespace
