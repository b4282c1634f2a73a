/*
 * Turns row-major float, half or 8-bit pixels into newly allocated textures. The float and half
 * entry points share createFromFloats, which either fills half or float storage through
 * makeTexture2D or narrows the values to bytes and passes them to createTextureFromU8. One-channel
 * input takes its own path, so the texture made can have another format than the one asked for. A
 * caller has to check both the pointer and the status, because a texture can come back together
 * with an error bit.
 */
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <new>
#include <vector>

namespace Orvell
{
namespace
{
constexpr float kLargestHalf = 65504.f;

// Missing data or an empty side counts as 0 pixels, which the callers turn into a null source
// rather than an error. The sides are widened before multiplying: 65536 x 65536 would not fit in
// 32 bits.
u64 pixelCount(const void* data, int2 size)
{
    if (data == nullptr || size.x <= 0 || size.y <= 0)
        return 0;
    return u64(size.x) * u64(size.y);
}

// value x 255 truncated toward zero, clamped to 0..255 (NaN gives 0).
unsigned char toByte(float v)
{
    // Truncation means 0.5 gives 127.5 and is stored as 127.
    const float f = v * 255.f;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast to int.
    if (!(f > 0.f))
        return 0;
    if (f >= 255.f)
        return 255;
    return static_cast<unsigned char>(int(f));
}

// A half limited from above to the largest finite half.
half limitHalf(half h)
{
    // Negative values and NaN fail the comparison and pass through unchanged.
    return halfToFloat(h) > kLargestHalf ? floatToHalf(kLargestHalf) : h;
}

// A float texel stored as a half: values beyond the largest finite half saturate to it (either
// sign), so a bright texel stays the brightest a half holds instead of becoming infinite, which
// a renderer cannot shade with.
half saturatedHalf(float v)
{
    if (v > kLargestHalf)
        return floatToHalf(kLargestHalf);
    if (v < -kLargestHalf)
        return floatToHalf(-kLargestHalf);
    return floatToHalf(v);
}

// A texture whose texel k (row-major) is texel(k), converted straight into its storage: no
// converted copy of the whole image is made on the way.
template <typename T, typename Conv, typename Source>
TextureBase* makeTexture2D(u64 n, int2 size, int* status, const Source& texel)
{
    // The texture is returned even when setTexelsFrom reports an error, so the caller still has an
    // object to release.
    Texture2D<T, Conv>* texture = new Texture2D<T, Conv>();
    *status |= texture->setTexelsFrom(size, n != 0, texel);
    return texture;
}

// Src is the stored value type and toFloat widens one value of it. isHalf must be true exactly
// when Src is half, since it guards the reinterpret_casts that read the data as halves.
template <typename Src, typename ToFloat>
TextureBase* createFromFloats(int format, const Src* data, int2 size, int nChannels, int* status, ToFloat toFloat,
                              bool isHalf)
{
    Logger* log = Logger::getInstance();
    const u64 n = pixelCount(data, size);
    if (nChannels < 1)
    {
        *status |= 4;
        return nullptr;
    }
    // One channel never yields a four-channel texture: the float formats become a single half per
    // texel, and every other format goes through bytes to R8.
    if (nChannels == 1)
    {
        if (format == TextureBase::TYPE_RGBA32F || format == TextureBase::TYPE_RGBA16F ||
            format == TextureBase::TYPE_R16F)
        {
            log->print(LOG_IO, "Texture loaded in half (%dx%d)\n", size.x, size.y);
            return makeTexture2D<half, half_f4>(n, size, status, [&](u64 k) {
                // Half input is copied bit for bit, while float input is saturated to the finite
                // range of a half.
                return isHalf ? reinterpret_cast<const half*>(data)[k] : saturatedHalf(toFloat(data[k]));
            });
        }
        log->print(LOG_IO, "Texture loaded in r8(%dx%d)\n", size.x, size.y);
        std::vector<unsigned char> bytes(n);
        for (u64 k = 0; k < n; ++k)
            bytes[k] = toByte(toFloat(data[k]));
        // An empty vector is passed as null, which pixelCount on the other side again counts as 0
        // pixels.
        return createTextureFromU8(format, bytes.empty() ? nullptr : bytes.data(), size, 1, status);
    }

    if (format == TextureBase::TYPE_RGBA32F)
    {
        // Half pixels with several channels are not widened to 32-bit floats; the request is
        // refused with bit 4.
        if (isHalf)
        {
            *status |= 4;
            return nullptr;
        }
        log->print(LOG_IO, "Texture loaded in rgba4 (%dx%d)\n", size.x, size.y);
        if (nChannels > 4)
            assertFailed(__FILE__, __LINE__, "nChannels < 4", "n of channels is wrong", 4);
        return makeTexture2D<float4, f4_f4>(n, size, status, [&](u64 k) {
            const Src* p = data + k * u64(nChannels);
            // Absent channels are filled as blue 0 and alpha 1, so a two-channel pixel (0.2, 0.4)
            // becomes (0.2, 0.4, 0, 1).
            return float4(toFloat(p[0]), toFloat(p[1]), nChannels > 2 ? toFloat(p[2]) : 0.f,
                          nChannels > 3 ? toFloat(p[3]) : 1.f);
        });
    }
    if (format == TextureBase::TYPE_RGBA16F)
    {
        log->print(LOG_IO, "Texture loaded in half4 (%dx%d)\n", size.x, size.y);
        // Channels past the fourth are ignored, but the stride stays nChannels: with 5 channels,
        // pixel 2 starts at value 10.
        const int used = nChannels < 4 ? nChannels : 4;
        return makeTexture2D<half4, half4_f4>(n, size, status, [&](u64 k) {
            const Src* p = data + k * u64(nChannels);
            half h[4] = {floatToHalf(0.f), floatToHalf(0.f), floatToHalf(0.f), floatToHalf(1.f)};
            for (int c = 0; c < used; ++c)
                h[c] = isHalf ? limitHalf(reinterpret_cast<const half*>(p)[c]) : saturatedHalf(toFloat(p[c]));
            return half4(h[0], h[1], h[2], h[3]);
        });
    }
    if (format == TextureBase::TYPE_RGBA8 || format == TextureBase::TYPE_RGBA8_BC)
    {
        // All channels are converted, extra ones included, because createTextureFromU8 steps
        // through the bytes with the same nChannels.
        std::vector<unsigned char> bytes(n * u64(nChannels));
        for (u64 k = 0; k < bytes.size(); ++k)
            bytes[k] = toByte(toFloat(data[k]));
        return createTextureFromU8(format, bytes.empty() ? nullptr : bytes.data(), size, nChannels, status);
    }
    // Reached by R8, R16F or an unknown format with several channels.
    return nullptr;
}
}  // namespace

TextureBase* createTextureFromF32(int format, const float* data, int2 size, int nChannels, int* status)
{
    // Running out of memory is reported as bit 2 and a null result; other exceptions pass on to
    // the caller.
    try
    {
        return createFromFloats(format, data, size, nChannels, status, [](float v) { return v; }, false);
    }
    catch (const std::bad_alloc&)
    {
        *status |= 2;
        return nullptr;
    }
}

TextureBase* createTextureFromF16(int format, const half* data, int2 size, int nChannels, int* status)
{
    try
    {
        return createFromFloats(format, data, size, nChannels, status, [](half v) { return halfToFloat(v); }, true);
    }
    catch (const std::bad_alloc&)
    {
        *status |= 2;
        return nullptr;
    }
}

TextureBase* createTextureFromU8(int format, const unsigned char* data, int2 size, int nChannels, int* status)
{
    if (nChannels < 1)
    {
        *status |= 4;
        return nullptr;
    }
    // The requested format is overridden, so even a block-compressed request gives an R8 texture
    // when there is one channel.
    if (nChannels == 1)
        format = TextureBase::TYPE_R8;
    Logger* log = Logger::getInstance();
    try
    {
        const u64 n = pixelCount(data, size);
        if (format == TextureBase::TYPE_RGBA8 || format == TextureBase::TYPE_RGBA8_BC)
        {
            // Expands pixel k to four bytes with green and blue 0 and alpha 255 where the input
            // lacks them. It reads data directly, so it may run only for k below n.
            const auto texel = [&](u64 k) {
                const unsigned char* p = data + k * u64(nChannels);
                return u8x4{p[0], nChannels > 1 ? p[1] : u8(0), nChannels > 2 ? p[2] : u8(0),
                            nChannels > 3 ? p[3] : u8(255)};
            };
            if (format == TextureBase::TYPE_RGBA8_BC)
            {
                // setPixels takes one contiguous array of four-byte texels, so here the expanded
                // image is built first, unlike the rgba8 case below.
                std::vector<u8x4> texels(n);
                for (u64 k = 0; k < n; ++k)
                    texels[k] = texel(k);
                log->print(LOG_IO, "Texture loaded in rgba8bc (%dx%d)\n", size.x, size.y);
                TextureBc* texture = new TextureBc();
                texture->setPixels(texels.empty() ? nullptr : texels.data(), size);
                return texture;
            }
            log->print(LOG_IO, "Texture loaded in rgba8 (%dx%d)\n", size.x, size.y);
            return makeTexture2D<u8x4, u8x4_f4>(n, size, status, texel);
        }
        if (format == TextureBase::TYPE_R8)
        {
            // Reducing several channels to one is not supported: asking for R8 with more than one
            // channel raises code 4.
            OV_ASSERT(nChannels == 1, "n of channels is wrong", 4);
            log->print(LOG_IO, "Texture loaded in u8 (%dx%d)\n", size.x, size.y);
            TextureR8* texture = new TextureR8();
            *status |= texture->setTexels(n > 0 ? data : nullptr, size);
            return texture;
        }
        return nullptr;
    }
    catch (const std::bad_alloc&)
    {
        *status |= 2;
        return nullptr;
    }
}

// Gives DefaultTextureSystem::read an object of the right class, whose own read then fills in size
// and texels.
TextureBase* createTextureOfType(s32 type)
{
    switch (type)
    {
    case TextureBase::TYPE_RGBA32F: return new TextureRgba32f();
    case TextureBase::TYPE_RGBA16F: return new TextureRgba16f();
    case TextureBase::TYPE_RGBA8: return new TextureRgba8();
    case TextureBase::TYPE_RGBA8_BC: return new TextureBc();
    case TextureBase::TYPE_R8: return new TextureR8();
    case TextureBase::TYPE_R16F: return new TextureR16f();
    default: return nullptr;
    }
}
}  // namespace Orvell
