/*
 * Rebuilds a description of a mesh's arrays from its node properties, pointing at the stored data
 * and copying none of it. ReadMeshGeometry sums the face sizes through CountFaceCorners first,
 * because the index arrays take their length from that sum.
 */
#include "model/MeshGeometry.h"

#include "model/CheckedSize.h"

namespace vlm {

bool CountFaceCorners(const int* vertexCounts, std::uint64_t count, std::uint64_t& corners) {
  corners = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The sign test must come before the cast, which would turn -1 into a huge unsigned count.
    if (vertexCounts[i] < 0 || !CheckedSum(corners, static_cast<std::uint64_t>(vertexCounts[i]), corners)) {
      return false;
    }
  }
  return true;
}

MeshGeometry ReadMeshGeometry(Node* mesh) {
  MeshGeometry g;
  g.faces = mesh->GetProperty<UInt64>(0x501);
  g.dimension = mesh->GetProperty<unsigned int>(0x518);
  const int* faceCounts = mesh->GetProperty<IntArrayRef>(0x512);
  if (faceCounts != nullptr) {
    CountFaceCorners(faceCounts, g.faces, g.corners);
  }

  auto vertexArray = [&](std::uint32_t key, std::uint32_t strideKey, std::uint32_t countKey,
                         std::uint64_t elementSize) {
    MeshArrayView v;
    v.data = mesh->GetProperty<FloatArrayRef>(key);
    v.stride = mesh->GetProperty<UInt64>(strideKey);
    // A null array reports 0 elements whatever its count key holds, so readers need not test the
    // pointer before looping.
    v.count = v.data != nullptr ? mesh->GetProperty<UInt64>(countKey) : 0;
    v.elementSize = elementSize;
    g.arrays[key] = v;
  };
  vertexArray(0x505, 0x50C, 0x502, 12);
  vertexArray(0x506, 0x50D, 0x503, 12);
  // Texture coordinates are floats, so a dimension of 2 gives 8 bytes per element and 3 gives 12.
  vertexArray(0x507, 0x50E, 0x504, 4ull * g.dimension);
  vertexArray(0x514, 0x516, 0x513, 4ull * g.dimension);

  auto indexArray = [&](std::uint32_t key, std::uint32_t strideKey) {
    MeshArrayView v;
    v.data = mesh->GetProperty<IntArrayRef>(key);
    v.stride = mesh->GetProperty<UInt64>(strideKey);
    // Index arrays have no count key here: one triangle and one quad give 3 + 4 = 7 entries in
    // each.
    v.count = v.data != nullptr ? g.corners : 0;
    v.elementSize = 4;
    g.arrays[key] = v;
  };
  indexArray(0x508, 0x50F);
  indexArray(0x509, 0x510);
  indexArray(0x50A, 0x511);
  indexArray(0x515, 0x517);

  MeshArrayView counts;
  counts.data = faceCounts;
  counts.stride = 4;
  counts.count = faceCounts != nullptr ? g.faces : 0;
  counts.elementSize = 4;
  g.arrays[0x512] = counts;
  return g;
}

}  // namespace vlm
