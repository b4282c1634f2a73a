/*
 * Derives the colour rule from a document and applies it to single colours.
 */
#include "sceneresources/sceneresource.h"

#include <hostsim/materials.h>

namespace brevix::glintwork
{

ConversionSettings ConversionSettings::FromDocument(BaseDocument* doc)
{
  ConversionSettings settings;
  // Without a document linearWorkflow stays false, so ConvertColor changes nothing; a document
  // that lacks the key reads as true and converts in mode 0.
  if (!doc)
    return settings;
  settings.document = doc;
  settings.linearWorkflow = doc->GetData().GetBool(DOCUMENT_LINEAR_WORKFLOW, true);
  settings.colorProfile = doc->GetData().GetInt32(DOCUMENT_COLOR_MODE, 0);
  return settings;
}

Vec3 ConversionSettings::ConvertColor(const Vec3& color) const
{
  if (colorProfile == 0 && linearWorkflow)
    return TransformColor(color, COLORSPACE_SRGB_TO_LINEAR);
  if (colorProfile == 1 && !linearWorkflow)
    return TransformColor(color, COLORSPACE_LINEAR_TO_SRGB);
  return color;
}

}  // namespace brevix::glintwork
