// EXR reading and writing through OpenEXR.
#include <ImathBox.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <half.h>

#include <exception>
#include <new>
#include <vector>

#include "DecodeInternal.h"

namespace Orvell {
namespace ImageDecode {
namespace detail {

// Decodes into four interleaved floats per texel, the image being as large as the file's data
// window. The channel list is checked before anything is allocated, then the library writes
// straight into the image through strided slices. Standard exceptions thrown on the way become
// error results here.
Result DecodeExr(const std::string& path) {
  try {
    Imf::InputFile file(path.c_str());
    const Imf::Header& header = file.header();
    const Imath::Box2i window = header.dataWindow();
    // Window bounds are inclusive, hence the + 1: min.x = -2 and max.x = 5 give 8 columns.
    // Widening to 64 bits first keeps extreme int bounds from overflowing.
    const std::int64_t width = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
    const std::int64_t height = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
    if (width <= 0 || height <= 0) return Fail(Error::EmptyImage);

    const Imf::ChannelList& list = header.channels();
    std::vector<std::string> names;
    for (Imf::ChannelList::ConstIterator it = list.begin(); it != list.end(); ++it) {
      // The slices below are made with sampling 1, 1, so every channel needs one sample per texel;
      // even a channel that would not be read fails the file.
      if (it.channel().xSampling != 1 || it.channel().ySampling != 1) return Fail(Error::BadLayout);
      names.emplace_back(it.name());
    }
    if (names.empty()) return Fail(Error::BadLayout);
    // One channel fills all four components; otherwise R, G and B must be there, A is optional.
    const bool single = names.size() == 1;
    if (!single &&
        (list.findChannel("R") == nullptr || list.findChannel("G") == nullptr || list.findChannel("B") == nullptr))
      return Fail(Error::BadLayout);

    Result result;
    const Error error = AllocateImage(result.image, static_cast<std::uint64_t>(width),
                                      static_cast<std::uint64_t>(height), 4, ComponentType::Float32);
    if (error != Error::None) return Fail(error);
    float* texels = reinterpret_cast<float*>(result.image.texels.get());
    const std::size_t xStride = 4 * sizeof(float);
    const std::size_t yStride = xStride * static_cast<std::size_t>(width);
    auto slice = [&](int component, double fill) {
      // Make takes the window so that its minimum corner, which need not be (0, 0), lands on the
      // first texel. Asking for FLOAT lets the library convert half and integer channels. With 8
      // columns, xStride is 16 bytes and yStride 128.
      return Imf::Slice::Make(Imf::FLOAT, texels + component, window, xStride, yStride, 1, 1, fill);
    };
    Imf::FrameBuffer frame;
    if (single) {
      frame.insert(names[0], slice(0, 0.0));
    } else {
      frame.insert("R", slice(0, 0.0));
      frame.insert("G", slice(1, 0.0));
      frame.insert("B", slice(2, 0.0));
      frame.insert("A", slice(3, 1.0));  // a missing alpha reads as 1
    }
    file.setFrameBuffer(frame);
    // Rows are given in the window's own inclusive coordinates, not counted from 0, and the frame
    // buffer must be set before.
    file.readPixels(window.min.y, window.max.y);
    if (single) {
      const std::size_t texelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      // The channel was read into component 0 only; here it is spread to the other three, alpha
      // included.
      for (std::size_t i = 0; i < texelCount; ++i)
        texels[4 * i + 1] = texels[4 * i + 2] = texels[4 * i + 3] = texels[4 * i];
    }
    return result;
  } catch (const std::bad_alloc&) {
    return Fail(Error::OutOfMemory);
  } catch (const std::exception&) {
    return Fail(Error::BadData);
  }
}

}  // namespace detail

// Expects width * height * 4 interleaved floats. The size limit keeps the casts to int below in
// range; `message` may be null and is written only on failure.
bool WriteExrRgba(const std::string& path, const float* rgba, std::uint32_t width, std::uint32_t height, bool asHalf,
                  std::string* message) {
  if (rgba == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
    if (message != nullptr) *message = "no texels to write";
    return false;
  }
  try {
    Imf::Header header(static_cast<int>(width), static_cast<int>(height));
    header.compression() = Imf::ZIP_COMPRESSION;
    const Imf::PixelType type = asHalf ? Imf::HALF : Imf::FLOAT;
    const char* const names[4] = {"R", "G", "B", "A"};
    for (const char* name : names) header.channels().insert(name, Imf::Channel(type));

    // The writer takes the file's own pixel type: half channels are converted here first.
    const std::size_t count = static_cast<std::size_t>(width) * height * 4;
    std::vector<Imath::half> halves;
    // Slice wants a non-const pointer even for output, where the pixels are only read.
    char* base = reinterpret_cast<char*>(const_cast<float*>(rgba));
    std::size_t componentSize = sizeof(float);
    if (asHalf) {
      // `halves` must outlive writePixels, since the slices point into it.
      halves.assign(rgba, rgba + count);
      base = reinterpret_cast<char*>(halves.data());
      componentSize = sizeof(Imath::half);
    }
    const std::size_t xStride = 4 * componentSize;
    const std::size_t yStride = xStride * width;
    Imf::FrameBuffer frame;
    // Components sit side by side: as half, G starts at byte 2 and texels are 8 bytes apart.
    for (int c = 0; c < 4; ++c) frame.insert(names[c], Imf::Slice(type, base + c * componentSize, xStride, yStride));
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(height));
    return true;
  } catch (const std::exception& e) {
    if (message != nullptr) *message = e.what();
    return false;
  }
}

}  // namespace ImageDecode
}  // namespace Orvell
