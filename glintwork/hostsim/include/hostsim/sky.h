// The host's sky: sky objects (the plain sky and the physical sky) and the physical sky's material,
// which a renderer initialises for rendering and then asks for the sky's colour in a direction.
//
// The headless host's physical sky is analytic: above the horizon the horizon colour blends into the
// zenith colour with the sine of the elevation, below it the ground colour shows.
#pragma once

#include "hostsim/materials.h"

namespace brevix
{

enum SkyType : Int32
{
  TYPE_SKY = 5105,            // a sky object: its texture tag's material is the environment
  TYPE_PHYSICAL_SKY = 1011146,// a physical-sky object: the document's sky material is the environment
  TYPE_SKY_MATERIAL = 1011149,// the physical sky's material
};

enum SkyParameter : Int32
{
  PHYSICAL_SKY_RESOLUTION = 500,  // physical-sky object, integer exponent of the image width, default 2
  SKY_ZENITH_COLOR = 1000,        // sky material, colour, default (0.2, 0.4, 1)
  SKY_HORIZON_COLOR = 1001,       // sky material, colour, default (0.8, 0.9, 1)
  SKY_GROUND_COLOR = 1002,        // sky material, colour, default (0.2, 0.2, 0.2)
};

// Prepares the sky material for rendering; INITRENDERRESULT_OK, or INITRENDERRESULT_UNKNOWNERROR for a
// material that is not a sky material.
BREVIX_API Int32 InitSkyRender(BaseMaterial& sky, const InitRenderStruct& irs);
// The sky's colour seen in the (unit) direction; black while the material is not initialised.
BREVIX_API Vec3 EvaluateSky(const BaseMaterial& sky, const Vec3& direction);
// Frees what InitSkyRender prepared.
BREVIX_API void FreeSkyRender(BaseMaterial& sky);

}  // namespace brevix

namespace hostsim
{
using namespace brevix;
// Whether the material is initialised for rendering now.
BREVIX_API bool IsSkyRenderInitialized(const BaseMaterial* sky);
}  // namespace hostsim
