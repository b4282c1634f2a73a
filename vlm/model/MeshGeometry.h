// Reading a mesh node's geometry back: the arrays its creation stored, with their strides and
// element counts, as the mesh and polygon queries answer them.
#pragma once

#include <cstdint>
#include <map>

#include "PropertyTypes.h"

namespace vlm {

// The number of face corners: the sum of `count` vertex counts. False when a count is negative
// or the sum does not fit in 64 bits. A null array with a count of 0 sums to 0.
bool CountFaceCorners(const int* vertexCounts, std::uint64_t count, std::uint64_t& corners);

// One stored array: `count` elements of `elementSize` bytes, one every `stride` bytes.
struct MeshArrayView {
  const void* data = nullptr;
  std::uint64_t stride = 0;
  std::uint64_t count = 0;
  std::uint64_t elementSize = 0;
};

struct MeshGeometry {
  std::uint64_t faces = 0;
  std::uint64_t corners = 0;
  std::uint32_t dimension = 2;  // floats per texture coordinate
  // By key: positions 0x505, normals 0x506, texture coordinates 0x507 and 0x514, index arrays
  // 0x508 to 0x50A and 0x515 (one entry per corner), vertex counts per face 0x512. An absent
  // array has no elements.
  std::map<std::uint32_t, MeshArrayView> arrays;

  const MeshArrayView* Find(std::uint32_t key) const {
    auto it = arrays.find(key);
    return it == arrays.end() ? nullptr : &it->second;
  }
};

// The geometry of a mesh node.
MeshGeometry ReadMeshGeometry(Node* mesh);

}  // namespace vlm
