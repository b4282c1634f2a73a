// Denoising through the host's render-filter framework: one manager per front end, made for one
// image size, fed with the noisy colour (and for final frames albedo and normal guides), run, and
// read back.
#pragma once

#include <hostsim/render.h>

#include <memory>

namespace brevix::glintwork
{

class FilterDenoiserManager
{
public:
  // Builds the context of the class, its command queue, the denoising filter, the four images of
  // the size (truncated to whole pixels) and attaches the filter from colour to output. Stops at
  // the first error; what was built before it stays.
  Result<void> Init(const Id& contextClass, Float64 width, Float64 height);
  Result<void> SetParameter(const Id& parameter, const Data& value);
  // A guide image: the albedo or normal parameter only ("Wrong denoiser input" otherwise).
  Result<void> SetInput(const Id& parameter, const Float32* pixels, Int floats);
  Result<void> SetColor(const Float32* pixels, Int floats);
  Result<void> Execute();
  Result<void> GetResult(Float32* pixels, Int floats) const;

  Int32 GetWidth() const;
  Int32 GetHeight() const;

private:
  std::shared_ptr<FilterContext> _context;
  std::shared_ptr<FilterCommandQueue> _commandQueue;
  DataDictionary _imageDescription;
  std::shared_ptr<Filter> _filter;
  std::shared_ptr<FilterImage> _colorImage;
  std::shared_ptr<FilterImage> _outputImage;
  std::shared_ptr<FilterImage> _albedoImage;
  std::shared_ptr<FilterImage> _normalImage;
};

}  // namespace brevix::glintwork
