// Pixels out of the engine: frame buffers cleared, copied to the client or saved to a file, and
// image texels copied back in the layout the client declared.

#include <orvell/renderer/Renderer.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/texture/TextureBase.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/io/imageio/ImageIo.h>
#include <orvellcommon/math/Math.h>

#include <scenegraph/HxException.h>


#include <cmath>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// Format and description properties of a frame buffer node. 0x1301 and 0x1302 are the same keys
// that Renderer.cpp writes in decimal as 4865 and 4866, so a change here has to be made there as
// well.
constexpr HalvexSG::PropertyKey KEY_FRAMEBUFFER_FORMAT = 0x1301;
constexpr HalvexSG::PropertyKey KEY_FRAMEBUFFER_DESC = 0x1302;
constexpr HalvexSG::PropertyKey KEY_IMAGE_FORMAT = 0x301;
constexpr HalvexSG::PropertyKey KEY_IMAGE_DESC = 0x302;

// The exception records the line of this throw, not that of the caller, so the status and text are
// what tell one refusal from another.
[[noreturn]] void raise(int status, const char* text, HalvexSG::Node* context)
{
    throw HxException(RENDERER_SOURCE, __LINE__, status, text, context);
}

// The node type is tested before the static_cast, which itself checks nothing. A null object and
// an object of another type both give null, which FrameBufferClear passes over and
// readFrameBufferPixels turns into an exception.
FrameBufferBase* asFrameBuffer(Orvell::Node* object)
{
    return object != nullptr && object->getNodeType() == NODE_FRAME_BUFFER ? static_cast<FrameBufferBase*>(object)
                                                                             : nullptr;
}

// Runs an engine operation on a frame buffer; an engine failure becomes the renderer's status.
template <typename F>
void runOnFrameBuffer(HalvexSG::Node* context, const char* contextText, F&& body)
{
    // Stays 0 when the body succeeds, and CheckEngineError returns at once for 0. Only a caught
    // engine exception makes the check below throw.
    int code = 0;
    try
    {
        body();
    }
    catch (const Exception& e)
    {
        code = e.getCode();
    }
    Renderer::CheckEngineError(RENDERER_SOURCE, __LINE__, code, getLastErrorMessage(), contextText, context);
}

// Size of one channel, used to work out a row pitch the client left at 0. Every type other than
// the two float ones counts as one byte here; ImageGetData refuses unknown types before it writes
// anything.
std::uint64_t bytesPerComponent(std::uint32_t type)
{
    switch (type)
    {
    case VLM_COMPONENT_TYPE_FLOAT16:
        return 2;
    case VLM_COMPONENT_TYPE_FLOAT32:
        return 4;
    default:
        return 1;
    }
}

// Writes the first `components` channels of each pixel in the public component type.
void storeTexels(const float4* pixels, std::uint64_t count, std::uint32_t components, std::uint32_t type,
                 unsigned char* out)
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        for (std::uint32_t c = 0; c < components; ++c)
        {
            const float v = pixels[i][static_cast<int>(c)];
            // Index in channels, not bytes; the float branches scale it by 2 or 4. With three
            // components, channel 1 of pixel 2 is index 7, which is byte 7 for 8-bit data, byte 14
            // for half and byte 28 for float. Pixels are packed with no gap between them.
            const std::uint64_t at = i * components + c;
            if (type == VLM_COMPONENT_TYPE_UINT8)
                out[at] = Renderer::ToByte(v);
            else if (type == VLM_COMPONENT_TYPE_FLOAT16)
            {
                // The bytes are copied with memcpy because the client's buffer and row pitch need
                // not be aligned for the component type.
                const half h = floatToHalf(v);
                std::memcpy(out + at * 2, &h, 2);
            }
            else
                std::memcpy(out + at * 4, &v, 4);
        }
    }
}
}  // namespace

// Truncates rather than rounds and clamps to the byte range: 0.5 gives 127.5 and so 127, 1.0 gives
// 255, 3.0 gives 255 and -0.2 gives 0.
std::uint8_t Renderer::ToByte(float value)
{
    const float v = std::trunc(value * 255.0f);
    // NaN fails both comparisons and becomes 0.
    if (v >= 255.0f)
        return 255;
    // Only values above 0 and below 255 reach the cast, so the conversion stays in range.
    return v > 0.0f ? static_cast<std::uint8_t>(v) : 0;
}

// A null node, or a node without an engine frame buffer, is passed over silently, since there is
// nothing to clear. Reading from such a node raises instead.
void Renderer::FrameBufferClear(ApiNode* frameBuffer)
{
    Orvell::Node* object = frameBuffer != nullptr ? FindEngineObject(frameBuffer) : nullptr;
    runOnFrameBuffer(m_nodeContext, "OrvellFrameBuffer: Can't clear the buffer", [&] {
        if (FrameBufferBase* fb = asFrameBuffer(object))
            fb->clear();
    });
}

// Fills out with width * height pixels of four floats each, starting at the corner (0, 0). The
// caller provides that much room.
void Renderer::readFrameBufferPixels(ApiNode* frameBuffer, std::uint32_t width, std::uint32_t height,
                                     float4* out) const
{
    Orvell::Node* object = FindEngineObject(frameBuffer);
    // Nothing to read from: the client's buffer would keep whatever it held.
    if (asFrameBuffer(object) == nullptr)
        raise(VLM_ERROR_INVALID_OBJECT, "OrvellFrameBuffer: no engine frame buffer", m_nodeContext);
    runOnFrameBuffer(m_nodeContext, "OrvellFrameBuffer: Can't read the data", [&] {
        if (FrameBufferBase* fb = asFrameBuffer(object))
            fb->readRect(0, static_cast<int>(width), 0, static_cast<int>(height), out);
    });
}

// Four-channel float buffers are read straight into the client's memory. Every other format goes
// through a temporary float4 copy that storeTexels converts, tightly packed with no row pitch.
void Renderer::FrameBufferGetData(ApiNode* frameBuffer, void* data)
{
    if (frameBuffer == nullptr || data == nullptr)
        raise(VLM_ERROR_INVALID_PARAMETER, "null", m_nodeContext);
    const auto desc = frameBuffer->GetProperty<_vlm_framebuffer_desc>(KEY_FRAMEBUFFER_DESC);
    const auto format = frameBuffer->GetProperty<_vlm_image_format>(KEY_FRAMEBUFFER_FORMAT);
    // One factor is widened first so that the product is formed in 64 bits; 65536 by 65536 would
    // wrap to 0 in 32.
    const std::uint64_t count = std::uint64_t(desc.fb_width) * desc.fb_height;
    // The client's buffer is sized from the public format; pixels arrive as four floats each and
    // are stored in that format (a half-float frame buffer gets eight bytes per pixel).
    if (format.type == VLM_COMPONENT_TYPE_FLOAT32 && format.num_components == 4)
    {
        readFrameBufferPixels(frameBuffer, desc.fb_width, desc.fb_height, static_cast<float4*>(data));
        return;
    }
    // storeTexels indexes the channels of a float4, so more than four would read past the pixel.
    // The test stands before the allocation and the read.
    if (format.num_components == 0 || format.num_components > 4)
        raise(VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "not supported", m_nodeContext);
    std::vector<float4> pixels(count);
    readFrameBufferPixels(frameBuffer, desc.fb_width, desc.fb_height, pixels.data());
    storeTexels(pixels.data(), count, format.num_components, format.type, static_cast<unsigned char*>(data));
}

void Renderer::FrameBufferSaveToFile(ApiNode* frameBuffer, const char* path)
{
    if (frameBuffer == nullptr || path == nullptr)
        raise(VLM_ERROR_INVALID_PARAMETER, "null", m_nodeContext);
    const auto desc = frameBuffer->GetProperty<_vlm_framebuffer_desc>(KEY_FRAMEBUFFER_DESC);
    const int width = static_cast<int>(desc.fb_width);
    const int height = static_cast<int>(desc.fb_height);
    const std::uint64_t count = std::uint64_t(desc.fb_width) * desc.fb_height;
    std::vector<float4> pixels(count);
    readFrameBufferPixels(frameBuffer, desc.fb_width, desc.fb_height, pixels.data());
    for (float4& p : pixels)
    {
        // Colour is divided by the fourth channel, which itself is left as it is: (2, 4, 6, 2)
        // becomes (1, 2, 3, 2). This works on the local copy, so the engine's frame buffer keeps
        // its values.
        const float s = 1.0f / p.w;
        p.x *= s;
        p.y *= s;
        p.z *= s;
    }
    // The engine's image writers choose by the path's final suffix; frame buffers go to PNG, BMP,
    // TGA (8-bit RGB) and EXR (half floats).
    // The suffix is matched as written: upper-case suffixes are not taken.
    const std::string name = path;
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of('/');
    // A dot counts only after the last slash, so "shots.v2/frame" has an empty suffix and is
    // refused, while "shots.v2/frame.png" gives ".png".
    const std::string suffix =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(dot) : std::string();
    if (suffix != ".png" && suffix != ".bmp" && suffix != ".tga" && suffix != ".exr")
        raise(VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "can't export in this format", m_nodeContext);
    if (!ImageIo::getInstance()->write(path, pixels.data(), int2{width, height}))
        raise(VLM_ERROR_IO_ERROR, "OrvellFrameBuffer: Can't perform I/O", m_nodeContext);
}

// Copies texels row by row through the engine texture's fetch, so the engine's own storage layout
// does not matter. All checks come before the first write, so a refused call leaves the client's
// buffer untouched.
void Renderer::ImageGetData(ApiNode* image, void* data)
{
    if (image == nullptr || data == nullptr)
        raise(VLM_ERROR_INVALID_OBJECT, "null", m_nodeContext);
    const auto format = image->GetProperty<_vlm_image_format>(KEY_IMAGE_FORMAT);
    const auto desc = image->GetProperty<_vlm_image_desc>(KEY_IMAGE_DESC);
    const std::uint32_t components = format.num_components;
    const std::uint32_t width = desc.image_width;
    const std::uint32_t height = desc.image_height;
    if (desc.image_depth > 1)
        raise(VLM_ERROR_INVALID_OBJECT, "not supported", m_nodeContext);
    // A pitch of 0 means tightly packed rows: 100 pixels of four half floats give 100 * 4 * 2 =
    // 800 bytes.
    std::uint64_t pitch = desc.image_row_pitch;
    if (pitch == 0)
        pitch = std::uint64_t(width) * components * bytesPerComponent(format.type);
    if (components == 0 || components > 4)
        raise(VLM_ERROR_INVALID_OBJECT, "not supported", m_nodeContext);
    Orvell::Node* object = FindEngineObject(image);
    // The cast gives null both for a missing engine object and for one that is not a texture, so
    // one test covers the two cases.
    TextureBase* texture = dynamic_cast<TextureBase*>(object);
    if (texture == nullptr)
        raise(VLM_ERROR_INVALID_OBJECT, "null", m_nodeContext);
    const int2 res = texture->getRes();
    // The engine texture may be larger than the declared image but not smaller. The sign is tested
    // before the conversion to unsigned, where -1 would turn into a huge size and pass.
    if (res.x < 0 || res.y < 0 || std::uint32_t(res.x) < width || std::uint32_t(res.y) < height)
        raise(VLM_ERROR_INVALID_OBJECT, "not supported", m_nodeContext);
    if (format.type != VLM_COMPONENT_TYPE_UINT8 && format.type != VLM_COMPONENT_TYPE_FLOAT16 &&
        format.type != VLM_COMPONENT_TYPE_FLOAT32)
        raise(VLM_ERROR_INVALID_OBJECT, "not supported", m_nodeContext);

    std::vector<float4> row(width);
    auto* out = static_cast<unsigned char*>(data);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = texture->fetch(static_cast<int>(x), static_cast<int>(y), 0);
        // Each row starts at a multiple of the pitch, so padding bytes between the end of one row
        // and the start of the next keep what the client had there.
        storeTexels(row.data(), width, components, format.type, out + std::uint64_t(y) * pitch);
    }
}
}  // namespace Orvell
