// Image files through vlmContextCreateImageFromFile and the context's image cache.

#include <gtest/gtest.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ImageFixture.h"

namespace {

// The defaults describe an uncompressed 4 by 2 gray image with 8-bit samples in strips. Zero can
// mean "leave the field out" for sampleFormat and planar because TIFF numbers their values from 1.
struct TiffSpec {
  std::uint32_t width = 4;
  std::uint32_t height = 2;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t sampleFormat = 0;  // 0: no SampleFormat field
  std::uint16_t planar = 0;        // 0: no PlanarConfiguration field
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool tiled = false;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t rowsPerStrip = 0;  // 0: libtiff's choice
};

// Writes the rows (contiguous samples, `rowBytes` each, top row first) as a TIFF file.
void WriteTiff(const std::string& path, const TiffSpec& s, const std::vector<unsigned char>& data,
               std::size_t rowBytes) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // A fatal failure ends only this helper; the calling test goes on and then fails at its Load.
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  // Writing no field differs from writing a default one: the tests use files without it to check
  // how the loader treats samples of undeclared format.
  if (s.sampleFormat != 0) {
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
  }
  if (s.planar != 0) {
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  if (s.rowsPerStrip != 0) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
  }
  if (s.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    // Bytes in a row of 16 texels: for 2 texels in 6 bytes this is 16 * 6 / 2 = 48. Only the tile
    // at the origin is written, so a tiled image may be at most 16 by 16.
    const std::size_t tileRow = 16 * rowBytes / s.width;
    std::vector<unsigned char> tile(16 * tileRow, 0);
    for (std::uint32_t r = 0; r < s.height; ++r) {
      // Image rows are shorter than tile rows, so each one is copied to its own offset and the
      // rest of the tile stays zero.
      std::memcpy(tile.data() + r * tileRow, data.data() + r * rowBytes, rowBytes);
    }
    ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
  } else if (s.planar == PLANARCONFIG_SEPARATE) {
    // Whole bytes only: samples under 8 bits would give 0 here, so separate planes need 8 bits or
    // more.
    const std::size_t sampleBytes = s.bitsPerSample / 8;
    std::vector<unsigned char> plane(s.width * sampleBytes);
    for (std::uint16_t sample = 0; sample < s.samplesPerPixel; ++sample) {
      for (std::uint32_t r = 0; r < s.height; ++r) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
          // Picks one sample out of each contiguous texel. With three 4-byte samples, sample 2 of
          // texel 1 lies (1 * 3 + 2) * 4 = 20 bytes into the row.
          std::memcpy(plane.data() + x * sampleBytes,
                      data.data() + r * rowBytes + (x * s.samplesPerPixel + sample) * sampleBytes, sampleBytes);
        }
        // The sample loop is the outer one, so a plane is complete before the next begins, as each
        // plane has strips of its own.
        ASSERT_EQ(TIFFWriteScanline(tif, plane.data(), r, sample), 1);
      }
    }
  } else {
    for (std::uint32_t r = 0; r < s.height; ++r) {
      // libtiff takes a non-const buffer and may change it while encoding, so it gets a copy of
      // the row.
      std::vector<unsigned char> row(data.begin() + r * rowBytes, data.begin() + (r + 1) * rowBytes);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), r, 0), 1);
    }
  }
  // Closing writes out the pending data and the directory; before this the file can't be loaded.
  TIFFClose(tif);
}

// Gives the floats in the byte order of the machine, which is what libtiff expects from a writer.
std::vector<unsigned char> Bytes(const std::vector<float>& values) {
  std::vector<unsigned char> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The reverse of Bytes. The division drops an incomplete float at the end, so 10 bytes give 2
// values.
std::vector<float> Floats(const std::vector<unsigned char>& bytes) {
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

class ImageFileTest : public ImageTest {
 protected:
  // Loads a file; on success checks the format and the packed descriptor.
  vlm_int Load(const std::string& path, vlm_uint components = 0, vlm_uint type = 0) {
    vlm_image image = nullptr;
    // Emptied so that texels from an earlier load can't be taken for those of this one.
    lastTexels.clear();
    const vlm_int status = vlmContextCreateImageFromFile(context, path.c_str(), &image);
    // A failed load must leave the handle null. The default arguments of 0 suit only this branch:
    // a file that loads against expectation would also fail the format checks below.
    if (status != VLM_SUCCESS) {
      EXPECT_EQ(image, nullptr);
      return status;
    }
    const vlm_image_format format = Format(image);
    const vlm_image_desc desc = Desc(image);
    EXPECT_EQ(format.num_components, components) << path;
    EXPECT_EQ(format.type, type) << path;
    EXPECT_EQ(desc.image_depth, 1u);
    EXPECT_EQ(desc.image_slice_pitch, 0u);
    // One byte per component for 8-bit texels and four for floats: 2 texels of 3 floats give 24.
    EXPECT_EQ(desc.image_row_pitch, desc.image_width * components * (type == VLM_COMPONENT_TYPE_UINT8 ? 1 : 4));
    EXPECT_EQ(lastTexels.size(), std::size_t{desc.image_row_pitch} * desc.image_height);
    // Reached only on success, so after a failed load lastImage still refers to the image before
    // it.
    lastImage = image;
    return status;
  }

  // The last-error text without the exception's source position.
  std::string ErrorMessage() {
    // Without the marker, find gives npos and substr returns the whole text. That lets the tests
    // compare complete messages instead of prefixes.
    const std::string text = LastError();
    return text.substr(0, text.find("  ////"));
  }

  vlm_image lastImage = nullptr;
};

TEST_F(ImageFileTest, EightBitFilesKeepTheirComponentsExceptGrayAlphaPng) {
  const unsigned char ga[4] = {10, 200, 30, 40};  // two texels of gray and alpha
  ASSERT_NE(stbi_write_png(Path("ga.png").c_str(), 2, 1, 2, ga, 4), 0);
  // The PNG grows from two components to four: gray 10 with alpha 200 becomes 10, 10, 10, 200.
  ASSERT_EQ(Load(Path("ga.png"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{10, 10, 10, 200, 30, 30, 30, 40}));

  ASSERT_NE(stbi_write_tga(Path("ga.tga").c_str(), 2, 1, 2, ga), 0);
  // The same texels in a TGA file keep their two components.
  ASSERT_EQ(Load(Path("ga.tga"), 2, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{10, 200, 30, 40}));

  const unsigned char gray[2] = {5, 250};
  // The upper-case name here and the mixed case of rgb.Bmp below check that the letter case of an
  // extension doesn't matter.
  ASSERT_NE(stbi_write_png(Path("GRAY.PNG").c_str(), 1, 2, 1, gray, 1), 0);
  ASSERT_EQ(Load(Path("GRAY.PNG"), 1, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{5, 250}));  // top row first

  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_NE(stbi_write_bmp(Path("rgb.Bmp").c_str(), 2, 1, 3, rgb), 0);
  ASSERT_EQ(Load(Path("rgb.Bmp"), 3, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

  std::vector<unsigned char> gradient(8 * 8 * 3, 128);
  // The name has two dots, so only the part after the last one may count as the extension. JPEG is
  // lossy, and therefore just the format and sizes are checked.
  ASSERT_NE(stbi_write_jpg(Path("two.dots.jpeg").c_str(), 8, 8, 3, gradient.data(), 95), 0);
  EXPECT_EQ(Load(Path("two.dots.jpeg"), 3, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);

  // A 1 by 1 GIF of one white texel.
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0,  0,
                               0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,    ';'};
  // The unnamed stream is destroyed at the end of the statement, which closes the file before it
  // is loaded.
  std::ofstream(Path("white.gif"), std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
  ASSERT_EQ(Load(Path("white.gif"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels[0], 255);
}

TEST_F(ImageFileTest, FloatFiles) {
  const float hdr[6] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 0.25f};
  ASSERT_NE(stbi_write_hdr(Path("sky.hdr").c_str(), 2, 1, 3, hdr), 0);
  ASSERT_EQ(Load(Path("sky.hdr"), 3, VLM_COMPONENT_TYPE_FLOAT32), VLM_SUCCESS);
  EXPECT_EQ(Desc(lastImage).image_row_pitch, 2u * 12u);
  const std::vector<float> decoded = Floats(lastTexels);
  // HDR files keep one exponent for the three colours of a texel, so values may come back slightly
  // rounded.
  EXPECT_NEAR(decoded[2], 2.0f, 0.05f);

  const std::vector<float> rgba = {0.1f, 0.2f, 0.3f, 1.0f, 5.0f, 6.0f, 7.0f, 0.5f};
  ASSERT_TRUE(Orvell::ImageDecode::WriteExrRgba(Path("a.EXR"), rgba.data(), 2, 1, false));
  ASSERT_EQ(Load(Path("a.EXR"), 4, VLM_COMPONENT_TYPE_FLOAT32), VLM_SUCCESS);
  // Exact equality is possible only if the floats are stored in full: 0.1f would not survive being
  // cut to 16 bits.
  EXPECT_EQ(Floats(lastTexels), rgba);

  // A file that is no EXR fails.
  std::ofstream(Path("bad.exr"), std::ios::binary) << "not an image";
  // The extension picks a decoder, so the failure is an I/O error and not an unsupported format.
  EXPECT_EQ(Load(Path("bad.exr")), VLM_ERROR_IO_ERROR);
  EXPECT_EQ(LastError().rfind("Can't load image", 0), 0u);
}

TEST_F(ImageFileTest, UnknownExtensionsAndMissingFiles) {
  struct Case {
    std::string path;
    vlm_int status;
    const char* text;
  };
  // The dot in the directory name must not pass for the start of an extension in "folder.d/nodot".
  std::filesystem::create_directories(dir / "folder.d");
  const Case cases[] = {
      {Path("picture.xyz"), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "Unsupported image format"},
      {Path("nodot"), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "Unsupported image format"},
      {Path("folder.d/nodot"), VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "Unsupported image format"},
      {Path("missing.png"), VLM_ERROR_IO_ERROR, "Can't load image"},
      {Path("missing.hdr"), VLM_ERROR_IO_ERROR, "Can't load image"},
      {Path("missing.exr"), VLM_ERROR_IO_ERROR, "Can't load image"},
      {Path("missing.TIF"), VLM_ERROR_IO_ERROR, "Can't load TIFF image - TIFFOpen"},
  };
  for (const Case& c : cases) {
    // The files with unknown extensions don't exist either, yet they give the format error, so the
    // extension is judged before the file is opened.
    EXPECT_EQ(Load(c.path), c.status) << c.path;
    EXPECT_EQ(LastError().rfind(c.text, 0), 0u) << LastError();
  }
  vlm_image image = nullptr;
  // A null path or context is a wrong parameter and not a failure to read.
  EXPECT_EQ(vlmContextCreateImageFromFile(context, nullptr, &image), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextCreateImageFromFile(nullptr, Path("a.png").c_str(), &image), VLM_ERROR_INVALID_PARAMETER);
  // None of the loads above got as far as creating a node in the scene graph.
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 0);
}

TEST_F(ImageFileTest, TiffScanlinePaths) {
  // 32-bit float, contiguous, three samples.
  const std::vector<float> rgb = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f,  10.5f, 11.5f,
                                  -1.f, -2.f, -3.f, -4.f, -5.f, -6.f, -7.f, -8.f, -9.f, -10.f, -11.f, -12.f};
  TiffSpec f;
  f.samplesPerPixel = 3;
  f.bitsPerSample = 32;
  f.sampleFormat = SAMPLEFORMAT_IEEEFP;
  f.planar = PLANARCONFIG_CONTIG;
  f.photometric = PHOTOMETRIC_RGB;
  // The last argument is the row size: 4 texels * 3 samples * 4 bytes = 48.
  WriteTiff(Path("float.tif"), f, Bytes(rgb), 4 * 3 * 4);
  ASSERT_EQ(Load(Path("float.tif"), 3, VLM_COMPONENT_TYPE_FLOAT32), VLM_SUCCESS);
  // Exact, with negative values and values above 1, so nothing may be clamped or scaled on the
  // way.
  EXPECT_EQ(Floats(lastTexels), rgb);

  // The same samples in separate planes are refused.
  f.planar = PLANARCONFIG_SEPARATE;
  WriteTiff(Path("planes.tif"), f, Bytes(rgb), 4 * 3 * 4);
  EXPECT_EQ(Load(Path("planes.tif")), VLM_ERROR_IO_ERROR);
  EXPECT_EQ(LastError().rfind("Can't load TIFF image", 0), 0u);

  // 64-bit floats are no 32-bit floats.
  TiffSpec d = f;
  d.planar = PLANARCONFIG_CONTIG;
  d.samplesPerPixel = 1;
  d.bitsPerSample = 64;
  d.photometric = PHOTOMETRIC_MINISBLACK;
  // 4 by 2 samples of 8 bytes. The values don't matter, as the file is refused for its sample
  // size.
  std::vector<unsigned char> doubles(4 * 2 * 8, 0);
  WriteTiff(Path("double.tiff"), d, doubles, 4 * 8);
  EXPECT_EQ(Load(Path("double.tiff")), VLM_ERROR_IO_ERROR);

  // 8-bit untyped samples without a PlanarConfiguration field are contiguous.
  TiffSpec u;
  u.samplesPerPixel = 3;
  u.sampleFormat = SAMPLEFORMAT_VOID;
  u.photometric = PHOTOMETRIC_RGB;
  std::vector<unsigned char> bytes(4 * 2 * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Values 10 to 33, all different, so a swapped sample or row would show.
    bytes[i] = static_cast<unsigned char>(10 + i);
  }
  WriteTiff(Path("untyped.tif"), u, bytes, 4 * 3);
  // The file keeps its three components here, while the RGB file without a SampleFormat field in a
  // later test arrives with four.
  ASSERT_EQ(Load(Path("untyped.tif"), 3, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, bytes);
}

TEST_F(ImageFileTest, OneBitTiffUnpacksMostSignificantBitFirst) {
  TiffSpec s;
  s.width = 16;
  s.height = 1;
  s.bitsPerSample = 1;
  s.sampleFormat = SAMPLEFORMAT_VOID;
  s.photometric = PHOTOMETRIC_MINISWHITE;
  // The highest bit of a byte is its leftmost texel: 0x80 sets texel 0, and 0x01 in the second
  // byte sets texel 8 + 7 = 15.
  const std::vector<unsigned char> bits = {0x80, 0x01};  // texels 0 and 15 set
  WriteTiff(Path("bits.tif"), s, bits, 2);
  ASSERT_EQ(Load(Path("bits.tif"), 1, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  // With white as zero, a set bit means black, so texels 0 and 15 become 0 and the clear bits
  // become 255.
  std::vector<unsigned char> expected(16, 255);
  expected[0] = 0;
  expected[15] = 0;
  EXPECT_EQ(lastTexels, expected);

  // Black is zero: a set bit is white.
  s.photometric = PHOTOMETRIC_MINISBLACK;
  WriteTiff(Path("bits_black.tif"), s, bits, 2);
  ASSERT_EQ(Load(Path("bits_black.tif"), 1, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  for (unsigned char& v : expected) {
    // Turns the expectation around: the same bits now give 255 at texels 0 and 15 and 0 between
    // them.
    v = static_cast<unsigned char>(255 - v);
  }
  EXPECT_EQ(lastTexels, expected);
}

TEST_F(ImageFileTest, TiffRgbaPathDeliversTopRowFirst) {
  // Rows: top row red, bottom row blue (three 8-bit samples, no SampleFormat field).
  TiffSpec s;
  s.width = 2;
  s.height = 2;
  s.samplesPerPixel = 3;
  s.photometric = PHOTOMETRIC_RGB;
  const std::vector<unsigned char> rows = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  // Each texel gains an alpha of 255. The two rows differ in colour because libtiff's RGBA reader
  // by default delivers the bottom row first, and a missing flip would swap red and blue.
  const std::vector<unsigned char> expected = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  WriteTiff(Path("rgb.tif"), s, rows, 6);
  ASSERT_EQ(Load(Path("rgb.tif"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  EXPECT_EQ(lastTexels, expected);

  s.tiled = true;
  WriteTiff(Path("tiled.tif"), s, rows, 6);
  ASSERT_EQ(Load(Path("tiled.tif"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  // The layout in the file must not show in the result, so the tiled file has to match the one in
  // strips.
  EXPECT_EQ(lastTexels, expected);

  // 16-bit unsigned samples arrive with 8 bits.
  TiffSpec w;
  w.width = 1;
  w.height = 1;
  w.bitsPerSample = 16;
  w.sampleFormat = SAMPLEFORMAT_UINT;
  // Both bytes are equal, so the byte order of the machine plays no part.
  const std::vector<unsigned char> sample = {0xFF, 0xFF};
  WriteTiff(Path("wide.tif"), w, sample, 2);
  ASSERT_EQ(Load(Path("wide.tif"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  // The one gray sample fills red, green and blue, and alpha comes out opaque.
  EXPECT_EQ(lastTexels, (std::vector<unsigned char>{255, 255, 255, 255}));
}

TEST_F(ImageFileTest, TheCacheServesOnlyItsOwnContextAndKeepsNothing) {
  const unsigned char rgb[3] = {9, 8, 7};
  ASSERT_NE(stbi_write_png(Path("one.png").c_str(), 1, 1, 3, rgb, 3), 0);
  const vlm::SharedImageCache cache = context->GetProperty<vlm::SharedImageCache>(HxKey::ImageCache);
  const CachedImage a = cache->GetImage(context, Path("one.png"));
  const CachedImage b = cache->GetImage(context, Path("one.png"));
  // Both results are still held here, so the two buffers can't share an address by reuse;
  // different pointers mean that the file was decoded twice.
  EXPECT_NE(a.texels.get(), b.texels.get());
  EXPECT_EQ(std::memcmp(a.texels.get(), b.texels.get(), 3), 0);
  EXPECT_EQ(a.path, Path("one.png"));

  HalvexSG::Node* other = vlm::CreateContextNode(0, nullptr);
  // Caught by hand instead of with EXPECT_THROW, because the error code and the recorded message
  // are checked too.
  try {
    cache->GetImage(other, Path("one.png"));
    // Reached only if GetImage returns without throwing.
    ADD_FAILURE() << "another context's request was served";
  } catch (const HxException& e) {
    EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_UNIMPLEMENTED);
    // The message is stored in the context that made the request, not in the one that owns the
    // cache.
    EXPECT_EQ(other->GetProperty<std::string>(HxKey::LastError)
                  .rfind("Image caching for multiple contexts is not yet supported", 0),
              0u);
  }
  vlm::DiscardContext(other);
}

TEST_F(ImageFileTest, ContentOfAnotherFormatIsRefused) {
  const unsigned char rgb[3] = {9, 8, 7};
  // Written without an extension; the copies below then give the same PNG bytes a different name
  // each time.
  ASSERT_NE(stbi_write_png(Path("png").c_str(), 1, 1, 3, rgb, 3), 0);
  const std::filesystem::path png = dir / "png";
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"a.jpg", "Can't load image"},
      {"a.bmp", "Can't load image"},
      {"a.tga", "Can't load image"},
      {"a.gif", "Can't load image"},
      {"a.hdr", "Can't load image"},
      {"a.exr", "Can't load image"},
      {"a.tif", "Can't load TIFF image - TIFFOpen"},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(png, dir / c.name);
    // The extension chooses the format and the content has to match it; a PNG is not recognised
    // under another name.
    EXPECT_EQ(Load(Path(c.name)), VLM_ERROR_IO_ERROR) << c.name;
    EXPECT_EQ(ErrorMessage(), c.text) << c.name;
  }
  std::filesystem::copy_file(png, dir / "b.png");
  // The same bytes load under their proper extension, so the refusals above are due to the names
  // alone.
  EXPECT_EQ(Load(Path("b.png"), 3, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
}

TEST_F(ImageFileTest, TruncatedUncompressedFilesAreRefused) {
  const unsigned char rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_NE(stbi_write_bmp(Path("whole.bmp").c_str(), 2, 2, 3, rgb), 0);
  ASSERT_EQ(Load(Path("whole.bmp"), 3, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  // A row of 2 texels is 6 bytes padded to 8, so cutting 3 bytes removes the padding of the last
  // stored row and one byte of a texel.
  std::filesystem::resize_file(dir / "whole.bmp", std::filesystem::file_size(dir / "whole.bmp") - 3);
  // The path is the one that just loaded, so the file must be read again for the cut to be
  // noticed.
  EXPECT_EQ(Load(Path("whole.bmp")), VLM_ERROR_IO_ERROR);
  EXPECT_EQ(ErrorMessage(), "Can't load image");
  // The one node belongs to the load before the cut.
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
}

// Small crafted files that once crashed, aborted, leaked, wrote out of bounds or asked for
// gigabytes: each is refused with a status and no image is made.
TEST_F(ImageFileTest, CraftedFilesAreRefused) {
  using Orvell::ImageDecode::Error;
  // The exported function gives the same status for all of these files, so the reason is listed
  // apart and checked by calling the decoder directly.
  const struct {
    const char* name;
    const char* text;
    Error reason;  // as the decoding library reports it
  } cases[] = {
      {"exr-unknown-attribute-type.exr", "Can't load image", Error::BadData},
      {"exr-leak-on-decode-error.exr", "Can't load image", Error::BadData},
      {"jpg-huffman-overflow.jpg", "Can't load image", Error::BadData},
      {"png-empty-idat.png", "Can't load image", Error::BadData},
      {"tga-holding-pnm.tga", "Can't load image", Error::WrongSignature},
      {"tiff-51-samples.tif", "Can't load TIFF image", Error::BadLayout},
      {"tiff-huge-rgba.tif", "Can't load TIFF image - _TIFFmalloc", Error::TooLarge},
      {"gif-huge-screen.gif", "Can't load image", Error::TooLarge},
      {"bmp-huge-declared.bmp", "Can't load image", Error::Truncated},
      {"tga-rle-no-data-16384x16383.tga", "Can't load image", Error::Truncated},
      {"tga-rle-no-data-64x64.tga", "Can't load image", Error::Truncated},
      {"bmp-negative-compression-no-data-16384x16383.bmp", "Can't load image", Error::Truncated},
      {"bmp-negative-compression-no-data-64x64.bmp", "Can't load image", Error::Truncated},
      {"hdr-flat-no-data-4x7777772.hdr", "Can't load image", Error::Truncated},
      {"hdr-no-data-64x64.hdr", "Can't load image", Error::Truncated},
      {"gif-screen-16384x16383-no-image.gif", "Can't load image", Error::Truncated},
      {"tiff-jpeg-16x16-declared-8192x8192.tif", "Can't load TIFF image - TIFFReadRGBAImage", Error::Truncated},
      {"tiff-jpeg-16x16-frames-8192x8192.tif", "Can't load TIFF image - TIFFReadRGBAImage", Error::Truncated},
      {"tiff-jpeg-16x16-frames-16384x16383.tif", "Can't load TIFF image - TIFFReadRGBAImage", Error::Truncated},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(VLM_FUZZ_IMAGES) + "/" + c.name;
    // A missing file would also end in an I/O error and could be mistaken for a refusal.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(Load(path), VLM_ERROR_IO_ERROR) << c.name;
    EXPECT_EQ(ErrorMessage(), c.text) << c.name;
    const std::string ext = path.substr(path.rfind('.'));
    // The result of FormatForExtension is dereferenced unchecked, so a file added to the table
    // must have an extension the library knows.
    EXPECT_EQ(Orvell::ImageDecode::DecodeFile(path, *Orvell::ImageDecode::FormatForExtension(ext)).error, c.reason)
        << c.name;
  }
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 0);
}

// A gray TIFF of 1-bit samples in one strip of `stripBytes` zero bytes, written field by field
// (149 bytes with 27 in the strip): width x height, under the given compression scheme.
std::vector<unsigned char> OneStripTiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                                        std::uint32_t stripBytes) {
  // Each entry is a tag, a field type (3 for short, 4 for long) and a value. TIFF wants the tags
  // in ascending order. The strip begins after the header, the entry count, nine entries of 12
  // bytes and the closing offset: 8 + 2 + 108 + 4 = 122, and 27 bytes more make 149.
  const std::uint32_t entries[9][3] = {{256, 4, width},       {257, 4, height}, {258, 3, 1},
                                       {259, 3, compression}, {262, 3, 1},      {273, 4, 8 + 2 + 9 * 12 + 4},
                                       {277, 3, 1},           {278, 4, height}, {279, 4, stripBytes}};
  // The header: II for little-endian, the number 42, the directory's offset 8, and then the
  // directory's entry count 9.
  std::vector<unsigned char> out = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
  auto put = [&out](std::uint32_t value, int bytes) {
    // Writes the low byte first, to agree with the II mark on any machine: put(258, 2) appends 2
    // and then 1.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    // Each entry holds a single value, which therefore fits into the entry itself.
    put(1, 4);
    put(e[2], 4);  // values of type 3 (short) sit in the low half
  }
  // An offset of 0 for the next directory ends the chain.
  put(0, 4);
  out.resize(out.size() + stripBytes, 0);
  return out;
}

// TIFF files whose strips hold no image: each is refused with an I/O error before its declared
// size is allocated, instead of loading as an image of zeros.
TEST_F(ImageFileTest, TiffFilesWithoutImageDataAreRefused) {
  using Orvell::ImageDecode::Error;
  // Deflate in two strips, the second overwritten with bytes that do not inflate.
  std::vector<unsigned char> ramp(16 * 16);
  // The cast wraps at 256: index 255 gives 357, stored as 101.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i * 7 / 5);
  TiffSpec deflate;
  deflate.width = deflate.height = 16;
  deflate.compression = COMPRESSION_ADOBE_DEFLATE;
  // 16 rows at 8 per strip make two strips, so one can be damaged while the other stays whole.
  deflate.rowsPerStrip = 8;
  WriteTiff(Path("deflate.tif"), deflate, ramp, 16);
  // Shows that the file is good before it is damaged, and makes the one node counted at the end.
  ASSERT_EQ(Load(Path("deflate.tif"), 4, VLM_COMPONENT_TYPE_UINT8), VLM_SUCCESS);
  TIFF* tif = TIFFOpen(Path("deflate.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFNumberOfStrips(tif), 2u);
  // Both numbers have to be read while the file is open; they locate the second strip among the
  // raw bytes.
  const std::uint64_t offset = TIFFGetStrileOffset(tif, 1), bytes = TIFFGetStrileByteCount(tif, 1);
  TIFFClose(tif);
  std::vector<unsigned char> broken(std::filesystem::file_size(dir / "deflate.tif"));
  std::ifstream(Path("deflate.tif"), std::ios::binary).read(reinterpret_cast<char*>(broken.data()),
                                                           static_cast<std::streamsize>(broken.size()));
  // Keeps the fill below within the buffer.
  ASSERT_LE(offset + bytes, broken.size());
  // Bytes of 0xff can't begin a deflate stream: the low four bits of the first byte must name
  // method 8, and here they give 15. The length stays the same, so the strip counts as bad data
  // and not as truncated.
  std::fill(broken.begin() + static_cast<std::ptrdiff_t>(offset),
            broken.begin() + static_cast<std::ptrdiff_t>(offset + bytes), 0xff);

  // As RGBA this image would take 4096 * 56881 * 4 bytes, about 930 million, from a file of 149.
  const std::vector<unsigned char> noCodec = OneStripTiff(4096, 56881, 12345, 27);
  ASSERT_EQ(noCodec.size(), 149u);
  const struct {
    const char* name;
    std::vector<unsigned char> content;
    const char* text;
    Error reason;  // as the decoding library reports it
  } cases[] = {
      {"no-codec.tif", noCodec, "Can't load TIFF image - TIFFReadRGBAImage", Error::BadData},
      {"empty-deflate-strip.tif", OneStripTiff(4096, 56881, COMPRESSION_ADOBE_DEFLATE, 0),
       "Can't load TIFF image - TIFFReadRGBAImage", Error::Truncated},
      {"short-deflate-strip.tif", OneStripTiff(4096, 56881, COMPRESSION_ADOBE_DEFLATE, 27),
       "Can't load TIFF image - TIFFReadRGBAImage", Error::Truncated},
      {"broken-deflate-strip.tif", broken, "Can't load TIFF image - TIFFReadRGBAImage", Error::BadData},
  };
  for (const auto& c : cases) {
    std::ofstream(Path(c.name), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
    EXPECT_EQ(Load(Path(c.name)), VLM_ERROR_IO_ERROR) << c.name;
    EXPECT_EQ(ErrorMessage(), c.text) << c.name;
    // The format is named directly, and the reason tells strips that are too short for the
    // declared image (Truncated) from those that can't be decoded (BadData). For deflate, 27 bytes
    // can't expand to the 29 million that the packed rows need.
    EXPECT_EQ(Orvell::ImageDecode::DecodeFile(Path(c.name), Orvell::ImageDecode::FileFormat::Tiff).error, c.reason)
        << c.name;
  }
  // Only the whole deflate file made an image.
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeCreated), 1);
}

}  // namespace
