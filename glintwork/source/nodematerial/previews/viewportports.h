// The viewport material's parameters and the ports of the plug-in's graph that feed them: the port
// table, the normal-map conversion into the viewport's convention, whether a port must be baked into
// a texture, and reading a port's constant value.
#pragma once

#include <hostsim/nodes.h>

#include <array>
#include <functional>
#include <vector>

namespace brevix::glintwork
{

using PreviewColor = std::array<Float32, 4>;

// Flip x, flip y and swap yz of a normal map read from the plug-in's graph. An empty conversion
// keeps no flags and must not be applied.
struct NormalMapConversion
{
  bool valid = false;
  bool flipX = false;
  bool flipY = false;
  bool swapYZ = false;
  bool IsEmpty() const { return !valid; }
  // Converts the colours in place: swap green and blue, then red = 1 - red, then green = 1 - green.
  // Alpha stays.
  void operator()(std::vector<PreviewColor>& colors) const;
};
// The conversion's body.
void ConvertNormalMapColors(bool flipX, bool flipY, bool swapYZ, std::vector<PreviewColor>& colors);

struct PortTextureState
{
  bool changed = false;
  bool textured = false;
};

// The input port that feeds a viewport parameter: of the uber-surface node for every id but
// "alpha", which the material end node's surface alpha feeds. "Wrong ID for viewport preview" for
// an id that is not in the table. A port that is missing answers an empty node.
Result<GraphNode> GetViewportParameterPort(const GraphNode& uberNode, const GraphNode& endNode, Id parameterId);
// The flags of the uber-surface node's normal map for "base.normal" and "specular.normal"; an empty
// conversion for every other id.
Result<NormalMapConversion> GetNormalMapConversion(const GraphNode& uberNode, Id parameterId);
// A port fed by an upstream that the host cannot reduce to a constant is textured; it is changed
// when a node feeding it was modified after the export stamp.
PortTextureState GetPortTextureState(const GraphNode& port, UInt64 exportStamp);

// The constant value of an input port, or the default when it holds none.
Result<Float64> ReadPortFloat(const GraphNode& port, Float64 defaultValue);
Result<Vec3> ReadPortColor(const GraphNode& port, const Vec3& defaultValue);
Result<Vec3> ReadPortVector(const GraphNode& port, const Vec3& defaultValue);
Result<Bool> ReadPortBool(const GraphNode& port, Bool defaultValue);
Result<Id> ReadPortId(const GraphNode& port, Id defaultValue);

// The input of a node by id (its "<" list); an empty node when the node has no such input.
Result<GraphNode> FindInputPort(const GraphNode& node, Id portId);

}  // namespace brevix::glintwork
