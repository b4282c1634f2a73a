/*
 * Turns image files into blocks of float4 texels and back, on top of ImageDecode, stb_image_write
 * and IesData. A read of a pixel format decodes the file, checks that the result has the expected
 * layout and lets toBlock widen it into a caller-owned block; an IES profile is instead turned
 * into an image of the size the caller asks for. A write checks the size, then either packs the
 * texels to 8-bit RGB or hands the floats to the EXR writer.
 */
#include <orvellcommon/io/imageio/ImageIoReaders.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/io/imageio/IesData.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

extern "C" {
#include <stb_image_write.h>
}

namespace Orvell
{
namespace
{
using ImageDecode::ComponentType;
using ImageDecode::FileFormat;

// A new block of width x height texels, or null when the count does not fit or memory is short.
float4* allocateBlock(u64 width, u64 height)
{
    // The count is compared with the limit before it is narrowed to size_t; a shortage of memory
    // gives the same null as a refused size.
    const u64 count = width * height;
    if (width == 0 || height == 0 || count > ImageDecode::kMaxTexels)
        return nullptr;
    return new (std::nothrow) float4[static_cast<size_t>(count)];
}

// Copies a decoded image into a new block: component c of each texel from the decoded
// components, the rest 0.
float4* toBlock(const ImageDecode::Image& image, int2* size)
{
    // The caller's size is written only at the end, so a failed allocation leaves it as it was.
    // The channel count must not exceed 4, because each component is stored by index into a
    // float4.
    float4* block = allocateBlock(image.width, image.height);
    if (block == nullptr)
        return nullptr;
    const u64 count = static_cast<u64>(image.width) * image.height;
    const u32 channels = image.channels;
    if (image.type == ComponentType::UInt8)
    {
        const u8* src = image.texels.get();
        for (u64 i = 0; i < count; ++i)
        {
            float4 t(0.f);
            // Components are interleaved: with 3 channels, green of texel 2 is src[2 x 3 + 1] =
            // src[7], and a byte of 51 becomes 0.2.
            for (u32 c = 0; c < channels; ++c)
                t[c] = src[i * channels + c] / 255.f;
            block[i] = t;
        }
    }
    else
    {
        // This branch takes whatever is not UInt8, so callers must have made sure of Float32
        // first, as the EXR and HDR readers do.
        const float* src = reinterpret_cast<const float*>(image.texels.get());
        for (u64 i = 0; i < count; ++i)
        {
            float4 t(0.f);
            for (u32 c = 0; c < channels; ++c)
                t[c] = src[i * channels + c];
            block[i] = t;
        }
    }
    size->x = static_cast<s32>(image.width);
    size->y = static_cast<s32>(image.height);
    return block;
}

bool writableSize(const float4* pixels, const int2& size)
{
    // The width limit keeps the PNG row stride, 3 x size.x, within an int. The sides are tested as
    // positive before the casts, since a negative one would turn into a huge unsigned number.
    return pixels != nullptr && size.x > 0 && size.y > 0 && size.x <= INT_MAX / 3 &&
           static_cast<u64>(size.x) * static_cast<u64>(size.y) <= ImageDecode::kMaxTexels;
}

bool writeJpeg(const char* path, const float4* pixels, const int2& size)
{
    if (path == nullptr || !writableSize(pixels, size))
        return false;
    const std::vector<u8> rgb = ImageIo::toRgb8(pixels, size);
    return stbi_write_jpg(path, size.x, size.y, 3, rgb.data(), 100) != 0;
}

// Lets only the first TGA write set the library's global flag, so that concurrent writes through
// this class do not race on it.
std::once_flag s_tgaRleOnce;
}  // namespace

// ---------------------------------------------------------------------------------------------

float4* ImageIoStbi::read(const char* path, int2* size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    const std::optional<FileFormat> format = ImageDecode::FormatForExtension(ImageIo::finalSuffix(path));
    float4* block = nullptr;
    // The suffix picks the decoder. An unknown suffix, a failed decode and a component type other
    // than 8-bit all leave the block null and end in the same log message.
    if (format && (*format == FileFormat::Png || *format == FileFormat::Jpeg || *format == FileFormat::Gif ||
                   *format == FileFormat::Bmp || *format == FileFormat::Tga))
    {
        const ImageDecode::Result result = ImageDecode::DecodeFile(path, *format);
        if (result.ok() && result.image.type == ComponentType::UInt8)
            block = toBlock(result.image, size);
    }
    if (block == nullptr)
        Logger::getInstance()->print(LOG_ERROR, "Texture Not Found (%s)\n", path);
    return block;
}

float4* ImageIoStbi::readFromMemory(std::istream&, int2*) { return nullptr; }

bool ImageIoStbi::write(const char* path, const float4* pixels, const int2& size)
{
    if (path == nullptr || !writableSize(pixels, size))
        return false;
    const std::string suffix = ImageIo::finalSuffix(path);
    if (suffix == ".jpg")
        return writeJpeg(path, pixels, size);
    // Refusing other suffixes before the conversion saves the work and leaves only ".tga" for the
    // last return. GIF can be read but is turned away here.
    if (suffix != ".png" && suffix != ".bmp" && suffix != ".tga")
        return false;
    const std::vector<u8> rgb = ImageIo::toRgb8(pixels, size);
    if (suffix == ".png")
        return stbi_write_png(path, size.x, size.y, 3, rgb.data(), 3 * size.x) != 0;
    if (suffix == ".bmp")
        return stbi_write_bmp(path, size.x, size.y, 3, rgb.data()) != 0;
    // Uncompressed true-colour TGA: the writer's run-length switch is process-wide.
    std::call_once(s_tgaRleOnce, [] { stbi_write_tga_with_rle = 0; });
    return stbi_write_tga(path, size.x, size.y, 3, rgb.data()) != 0;
}

// ---------------------------------------------------------------------------------------------

float4* ImageIoExr::read(const char* path, int2* size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    const ImageDecode::Result result = ImageDecode::DecodeFile(path, FileFormat::Exr);
    float4* block = nullptr;
    if (result.ok() && result.image.type == ComponentType::Float32 && result.image.channels == 4)
        block = toBlock(result.image, size);
    if (block == nullptr)
        Logger::getInstance()->print(LOG_ERROR, "Texture Not Found (%s)\n", path);
    return block;
}

float4* ImageIoExr::readFromMemory(std::istream&, int2*) { return nullptr; }

bool ImageIoExr::write(const char* path, const float4* pixels, const int2& size)
{
    if (path == nullptr || !writableSize(pixels, size))
        return false;
    // The writer gets the texels as one flat float array starting at pixels[0].x, which works only
    // if float4 has no padding.
    static_assert(sizeof(float4) == 4 * sizeof(float), "texels are four packed floats");
    return ImageDecode::WriteExrRgba(path, &pixels[0].x, static_cast<u32>(size.x), static_cast<u32>(size.y), true);
}

// ---------------------------------------------------------------------------------------------

float4* ImageIoHdrR::read(const char* path, int2* size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    const ImageDecode::Result result = ImageDecode::DecodeFile(path, FileFormat::Hdr);
    if (!result.ok() || result.image.type != ComponentType::Float32 || result.image.channels != 3)
        return nullptr;
    return toBlock(result.image, size);
}

float4* ImageIoHdrR::readFromMemory(std::istream&, int2*) { return nullptr; }

bool ImageIoHdrR::write(const char*, const float4*, const int2&) { return false; }

// ---------------------------------------------------------------------------------------------

float4* ImageIoIes::read(const char* path, int2* size)
{
    // Here the size is an input that must already hold the wanted width and height, not a result
    // as in the other readers.
    if (path == nullptr || size == nullptr || size->x <= 0 || size->y <= 0)
        return nullptr;
    try
    {
        IesData data;
        data.readFile(path);
        return data.createImage(*size);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

float4* ImageIoIes::readFromMemory(std::istream& source, int2* size)
{
    if (size == nullptr || size->x <= 0 || size->y <= 0)
        return nullptr;
    // Any std::exception, std::bad_alloc included, becomes the null that callers test for; an
    // exception of another type would pass through.
    try
    {
        IesData data;
        data.read(source, "");
        return data.createImage(*size);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

bool ImageIoIes::write(const char*, const float4*, const int2&) { return false; }

// ---------------------------------------------------------------------------------------------

float4* ImageIoJpeg::read(const char*, int2*) { return nullptr; }

float4* ImageIoJpeg::readFromMemory(std::istream&, int2*) { return nullptr; }

bool ImageIoJpeg::write(const char* path, const float4* pixels, const int2& size)
{
    return writeJpeg(path, pixels, size);
}
}  // namespace Orvell
