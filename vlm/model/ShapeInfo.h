// Sizes and blocks of the shape information query, shared by the shape and mesh queries.
#pragma once

#include <cstdint>
#include <vector>

#include <Vlm/VelkorLumetra.h>

#include "PropertyTypes.h"

namespace vlm {

// The per-face materials as answered under VLM_SHAPE_MATERIALS_PER_FACE: a format byte (100),
// the number of groups (64-bit), then per material its handle, its face count (64-bit) and its
// face indices (32-bit), packed and little-endian. Groups in order of first appearance.
std::vector<unsigned char> BuildFaceMaterialBlock(const NodeByIntMap& table);

// The byte count vlmShapeGetInfo answers for `info` on a mesh or instance: the name's length
// plus one, the per-face block's length, or the stored size of the key. VLM_SHAPE_VIDMEM_USAGE
// throws HxException VLM_ERROR_UNIMPLEMENTED; a key the shape lacks throws
// property_not_found_error.
std::uint64_t ShapeInfoSize(Node* shape, vlm_uint info);

}  // namespace vlm
