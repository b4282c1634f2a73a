// Copies of a mesh's caller arrays. Arrays whose byte ranges overlap in the caller's memory
// (interleaved layouts) are copied together as one block and keep their offsets and stride;
// every block belongs to an HxOwnedBlocks that the mesh node holds, so the blocks go exactly
// once, when the node is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "model/OwnedBlocks.h"

namespace vlm {

// One mesh array: data pointer, element size in bytes, stride in bytes, element count and
// kind (0 positions or position indices, 1 normals or their indices, 2 texture-coordinate
// set 0 or its indices, 3 set 1 or its indices).
struct AttributeArray {
  const void* data = nullptr;
  std::uint64_t elementSize = 0;
  std::int64_t stride = 0;
  std::uint64_t count = 0;
  int kind = 0;
};

// One group of overlapping arrays: [begin, end) in the caller's memory, the stride of the
// array that opened it and its members. A span of a null array has null bounds.
struct AttributeSpan {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  std::int64_t stride = 0;
  std::vector<AttributeArray> members;
};

// Byte length of an array: stride x (count - 1) + element size, 0 for no elements. False when
// the stride is negative or the length does not fit the address space.
bool AttributeByteLength(const AttributeArray& array, std::uint64_t& length);

// Groups the arrays in list order. A null array forms a span of its own that nobody joins;
// any other array joins the first span containing its first byte or its end, widening it,
// or opens a new span. Throws HxException (VLM_ERROR_INVALID_PARAMETER, "invalid array
// stride or size") for an array whose byte range cannot be formed.
std::vector<AttributeSpan> GroupAttributeSpans(const std::vector<AttributeArray>& arrays);

// Groups the arrays, copies every non-null span once into a block owned by `owner`, and
// answers the members of those spans re-pointed into the copies, each with its own element
// size, stride, count and kind (a copy keeps the caller's layout byte for byte). Null arrays
// are left out of the answer.
std::vector<AttributeArray> CopyAttributeSpans(const std::vector<AttributeArray>& arrays, HxOwnedBlocks& owner);

}  // namespace vlm
