#pragma once
// The built-in readers and writers of the image registry.

#include <orvellcommon/io/imageio/ImageIo.h>

namespace Orvell
{
// PNG, JPEG, GIF, BMP and TGA as 8-bit texels (each byte / 255, no colour-space conversion):
// grey g gives (g, 0, 0, 0), grey and alpha (g, a, 0, 0), RGB (r, g, b, 0), RGBA (r, g, b, a).
// Writes 8-bit RGB PNG, BMP, uncompressed TGA or JPEG (quality 100) by the path's suffix.
class ImageIoStbi : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ImageIoStbi)
    float4* read(const char* path, int2* size) override;
    float4* readFromMemory(std::istream& source, int2* size) override;
    bool write(const char* path, const float4* pixels, const int2& size) override;
};

// OpenEXR: reads RGBA floats (a missing alpha is 1); writes four half-float channels.
class ImageIoExr : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ImageIoExr)
    float4* read(const char* path, int2* size) override;
    float4* readFromMemory(std::istream& source, int2* size) override;
    bool write(const char* path, const float4* pixels, const int2& size) override;
};

// Radiance HDR: reads (r, g, b, 0) floats silently; does not write.
class ImageIoHdrR : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ImageIoHdrR)
    float4* read(const char* path, int2* size) override;
    float4* readFromMemory(std::istream& source, int2* size) override;
    bool write(const char* path, const float4* pixels, const int2& size) override;
};

// IES photometric profiles: `size` is the image size wanted (both sides at least 1); the image
// holds the candela values over the horizontal (columns) and vertical (rows) angles. Does not write.
class ImageIoIes : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ImageIoIes)
    float4* read(const char* path, int2* size) override;
    float4* readFromMemory(std::istream& source, int2* size) override;
    bool write(const char* path, const float4* pixels, const int2& size) override;
};

// Writes 8-bit RGB JPEG at quality 100 whatever the path's suffix; reads nothing.
class ImageIoJpeg : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ImageIoJpeg)
    float4* read(const char* path, int2* size) override;
    float4* readFromMemory(std::istream& source, int2* size) override;
    bool write(const char* path, const float4* pixels, const int2& size) override;
};
}  // namespace Orvell
