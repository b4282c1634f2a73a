/*
 * Runs one denoising filter over pixel buffers of floats. Init has to succeed first: it builds the
 * context, queue, filter and images that the other methods use, and these answer with an error, or
 * a size of 0, while the pointer they need is null. SetColor and SetInput then copy pixels in,
 * Execute runs the queue, and GetResult copies the output image out.
 */
#include "denoiser.h"

namespace brevix::glintwork
{

namespace
{
Error NullReference(SourcePosition pos) { return IllegalStateError(pos, "Null reference"); }
}  // namespace

Result<void> FilterDenoiserManager::Init(const Id& contextClass, Float64 width, Float64 height)
{
  Result<std::shared_ptr<FilterContext>> context = FilterContext::Create(contextClass);
  if (context.IsError())
    return context.GetError();
  _context = context.GetValue();
  Result<void> r = _context->Init(DataDictionary());
  if (r.IsError())
    return r;
  Result<std::shared_ptr<FilterCommandQueue>> queue = _context->CreateCommandQueue();
  if (queue.IsError())
    return queue.GetError();
  _commandQueue = queue.GetValue();
  Result<std::shared_ptr<Filter>> filter = _context->CreateFilter(Id(renderfilter::FILTER_CLASS));
  if (filter.IsError())
    return filter.GetError();
  _filter = filter.GetValue();
  // The casts cut toward zero, so 1919.9 becomes 1919. Both entries must be set before the loop
  // below, which creates all four images from this one description.
  _imageDescription.Set(Id(renderfilter::DESCRIPTION_WIDTH), Data(static_cast<Int32>(width)));
  _imageDescription.Set(Id(renderfilter::DESCRIPTION_HEIGHT), Data(static_cast<Int32>(height)));
  for (std::shared_ptr<FilterImage>* image : {&_colorImage, &_outputImage, &_albedoImage, &_normalImage})
  {
    Result<std::shared_ptr<FilterImage>> made = _context->CreateImage(_imageDescription);
    if (made.IsError())
      return made.GetError();
    *image = made.GetValue();
  }
  // Comes last because it ties the filter to images that must already exist. If it fails, every
  // pointer is set, so the error returned here is the only sign of it.
  return _commandQueue->AttachFilter(_filter, _colorImage, _outputImage);
}

Result<void> FilterDenoiserManager::SetParameter(const Id& parameter, const Data& value)
{
  if (!_filter)
    return NullReference(BREVIX_SOURCE_POS);
  _filter->SetParameter(parameter, value);
  return OK();
}

Result<void> FilterDenoiserManager::SetInput(const Id& parameter, const Float32* pixels, Int floats)
{
  std::shared_ptr<FilterImage> image;
  if (parameter == Id(renderfilter::PARAMETER_ALBEDO))
    image = _albedoImage;
  else if (parameter == Id(renderfilter::PARAMETER_NORMAL))
    image = _normalImage;
  // One test covers both a parameter that is neither guide and an Init that never made the image
  // or the filter.
  if (!image || !_filter)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Wrong denoiser input");
  Result<void> r = image->CopyFrom(pixels, floats);
  if (r.IsError())
    return r;
  // Reached only after a good copy, so a failed one leaves the filter's parameter as it was.
  _filter->SetImageParameter(parameter, image);
  return OK();
}

Result<void> FilterDenoiserManager::SetColor(const Float32* pixels, Int floats)
{
  if (!_colorImage)
    return NullReference(BREVIX_SOURCE_POS);
  return _colorImage->CopyFrom(pixels, floats);
}

Result<void> FilterDenoiserManager::Execute()
{
  if (!_context || !_commandQueue)
    return NullReference(BREVIX_SOURCE_POS);
  return _context->ExecuteCommandQueue(_commandQueue);
}

Result<void> FilterDenoiserManager::GetResult(Float32* pixels, Int floats) const
{
  if (!_outputImage)
    return NullReference(BREVIX_SOURCE_POS);
  return _outputImage->CopyTo(pixels, floats);
}

Int32 FilterDenoiserManager::GetWidth() const { return _colorImage ? _colorImage->GetWidth() : 0; }
Int32 FilterDenoiserManager::GetHeight() const { return _colorImage ? _colorImage->GetHeight() : 0; }

}  // namespace brevix::glintwork
