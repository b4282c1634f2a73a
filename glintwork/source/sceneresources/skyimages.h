// Environment images of skies: the host's physical sky rendered into a latitude-longitude image, and
// the image of a sky object's classic material (its luminance or colour channel's texture or colour).
#pragma once

#include "sceneresources/creationhelpers.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/materials.h>
#include <hostsim/nodes.h>

#include <utility>
#include <vector>

namespace brevix::glintwork
{

// The physical sky's image size from the object's resolution exponent e (parameter 500, default 2):
// 256 x 128 below 6, else 2^e x 2^(e-1). Exponents above 14 are refused: the image's byte size would
// no longer fit the library's image description.
Result<std::pair<Int32, Int32>> PhysicalSkyResolution(const BaseContainer& skyParameters);

// The azimuth of image column j of w: pi/2 - 2 pi (j + 0.5) / w; the elevation of row i of h (row 0 the
// zenith): pi/2 - pi i / h.
Float64 SkyColumnAzimuth(Int32 column, Int32 width);
Float64 SkyRowElevation(Int32 row, Int32 height);

// The texels of the physical sky at w x h: three floats per texel, rows bottom-up. The material is
// initialised for rendering and freed again.
Result<std::vector<Float32>> RenderPhysicalSky(BaseMaterial& skyMaterial, const ConversionSettings& settings, Int32 w,
                                               Int32 h);

// The physical sky as a 3-component float image named "Physical Sky", rows bottom-up (the zenith row
// is the last in memory), one host sky evaluation per texel spread over the host's workers.
Result<vlm_image> CreatePhysicalSkyImage(SceneEditContext& context, const ConversionSettings& settings,
                                         BaseMaterial* skyMaterial, const BaseContainer& skyParameters,
                                         ReleasePool& pool);

// What a classic material's environment shows: the luminance channel when it is on, else the colour
// channel; its colour (a colour shader's colour when that is the texture) and any other texture.
struct EnvironmentSource
{
  Vec3 color{};
  BaseShader* texture = nullptr;
};
EnvironmentSource ReadEnvironmentSource(const BaseMaterial* material, const ConversionSettings& settings);

// The environment of a classic material: its luminance channel (else its colour channel) as a colour
// shader's colour or a 4 x 4 "Constant Color" image; black when neither channel is on. `intensity` is 1.
Result<vlm_image> CreateEnvironmentImageFromMaterial(SceneEditContext& context, const ConversionSettings& settings,
                                                     BaseMaterial* material, ReleasePool& pool, Float32& intensity);

// A node-material graph as the sky node last built it: the graph and its modification stamp.
struct GraphRecord
{
  NodeGraph graph;
  UInt64 stamp = 0;
  bool operator==(const GraphRecord& o) const { return graph == o.graph && stamp == o.stamp; }
  bool operator!=(const GraphRecord& o) const { return !(*this == o); }
};

// The environment of a node material whose surface is the uber node: its emission colour times its
// emission intensity, baked where they are connected. `made` tells whether an image was written;
// the intensity is 1 unless only the colour is baked, then it is the intensity's constant. A graph
// without uber surface gives no image and no error.
struct NodeEnvironmentImage
{
  bool made = false;
  vlm_image image = nullptr;
  Float32 intensity = 1.0f;
};
Result<NodeEnvironmentImage> CreateEnvironmentImageFromNodeMaterial(SceneEditContext& context,
                                                                    const ConversionSettings& settings,
                                                                    const NodeGraph& graph,
                                                                    const GraphRecord& lastGraph, ReleasePool& pool);

}  // namespace brevix::glintwork
