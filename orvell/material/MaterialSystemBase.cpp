/*
 * Hands the observable base an empty name and fills the table of feature define names.
 */
#include <orvell/material/MaterialSystemBase.h>

namespace Orvell
{
MaterialSystemBase::MaterialSystemBase(s32 kind)
    : Observable(NODE_OTHER, "", CHANGE_MATERIAL_SYSTEM),
      m_featureDefines{"USE_NOISE", "USE_NOISE_NBM", "USE_GRADIENT", "USE_FRESNEL", "USE_BLEND"},
      m_kind(kind)
{
}
}  // namespace Orvell
