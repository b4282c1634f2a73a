/*
 * Turns a mesh's caller arrays into library-owned copies without breaking interleaved layouts.
 * GroupAttributeSpans uses AttributeByteLength to find each array's byte range and gathers
 * overlapping ranges into spans; CopyAttributeSpans then copies each non-null span once and moves
 * the member pointers into the new block. The caller's memory must stay readable until the copying
 * is done.
 */
#include "model/MeshArrays.h"

#include <limits>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/HxException.h>

#include "model/CheckedSize.h"

namespace vlm {

bool AttributeByteLength(const AttributeArray& array, std::uint64_t& length) {
  length = 0;
  if (array.stride < 0) {
    return false;
  }
  if (array.count == 0) {
    return true;
  }
  if (!CheckedExtent(static_cast<std::uint64_t>(array.stride), array.count, array.elementSize, length)) {
    return false;
  }
  // The whole range must be addressable from the data pointer.
  const std::uint64_t start = reinterpret_cast<std::uintptr_t>(array.data);
  // Subtracting from the maximum avoids an overflow that start + length could hit. The second
  // limit keeps end - begin representable as a ptrdiff_t, which the copy relies on.
  return length <= std::numeric_limits<std::uintptr_t>::max() - start &&
         length <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

std::vector<AttributeSpan> GroupAttributeSpans(const std::vector<AttributeArray>& arrays) {
  std::vector<AttributeSpan> spans;
  for (const AttributeArray& array : arrays) {
    if (array.data == nullptr) {
      AttributeSpan span;
      span.members.push_back(array);
      spans.push_back(std::move(span));
      continue;
    }
    std::uint64_t length = 0;
    if (!AttributeByteLength(array, length)) {
      throw HxException(__FILE__, __LINE__, VLM_ERROR_INVALID_PARAMETER, "invalid array stride or size");
    }
    const auto* begin = static_cast<const std::uint8_t*>(array.data);
    const std::uint8_t* end = begin + length;
    AttributeSpan* joined = nullptr;
    for (AttributeSpan& span : spans) {
      if (span.begin == nullptr) {
        continue;
      }
      // With stride 24 and 3 elements of 12 bytes, positions cover [0, 60) and normals at offset
      // 12 cover [12, 72). The normals start inside, so the span grows to [0, 72).
      const bool startsInside = span.begin <= begin && begin < span.end;
      const bool endsInside = span.begin < end && end <= span.end;
      if (startsInside || endsInside) {
        joined = &span;
        break;
      }
    }
    if (joined == nullptr) {
      AttributeSpan span;
      span.begin = begin;
      span.end = end;
      span.stride = array.stride;
      span.members.push_back(array);
      spans.push_back(std::move(span));
    } else {
      if (begin < joined->begin) {
        joined->begin = begin;
      }
      if (end > joined->end) {
        joined->end = end;
      }
      joined->members.push_back(array);
    }
  }
  return spans;
}

std::vector<AttributeArray> CopyAttributeSpans(const std::vector<AttributeArray>& arrays, HxOwnedBlocks& owner) {
  std::vector<AttributeArray> copies;
  for (const AttributeSpan& span : GroupAttributeSpans(arrays)) {
    if (span.begin == nullptr) {
      continue;
    }
    const std::uint8_t* block = owner.Copy(span.begin, static_cast<std::size_t>(span.end - span.begin));
    for (const AttributeArray& member : span.members) {
      AttributeArray copy = member;
      // Offsets are taken from the span's final begin, since a later member may have moved it
      // down. In a span starting at 0, normals at 12 land at block + 12.
      copy.data = block + (static_cast<const std::uint8_t*>(member.data) - span.begin);
      copies.push_back(copy);
    }
  }
  return copies;
}

}  // namespace vlm
