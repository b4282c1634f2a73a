#pragma once

#include <cstdint>

// The kind of every scene-graph node, stored as the node's first field (32-bit).
// There is no kind 15: no prototype exists for it, so no such node can be created.
enum class NodeTypes : std::uint32_t {
  Context = 0,
  Scene = 1,
  Camera = 2,
  Image = 3,
  FrameBuffer = 4,
  Mesh = 5,
  Instance = 6,
  PointLight = 7,
  DirectionalLight = 8,
  SpotLight = 9,
  EnvironmentLight = 10,
  SkyLight = 11,
  IESLight = 12,
  MaterialSystem = 13,
  MaterialNode = 14,
  PostEffect = 16,
  Composite = 17,
  Buffer = 18,
  HeteroVolume = 19,
  LUT = 20,
  Curve = 21,
  Grid = 22,
};

// The three notifications of a scene graph.
enum class SceneGraphEvent : std::uint32_t {
  NodeCreated = 0,
  NodeDeleted = 1,
  PropertyChanged = 2,
};

namespace HalvexSG {

// Property keys are 32-bit unsigned. Internal keys are written as small negative numbers and
// stored as their two's complement, so they sort after every public key.
using PropertyKey = unsigned int;

}  // namespace HalvexSG
