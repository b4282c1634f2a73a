#pragma once

// Numbered access to a group of a node's keys (its inputs, a context's parameters): the keys the
// group accepts, taken in the node's ascending key order, are numbered from 0.

#include <cstdint>

#include <scenegraph/Node.h>

namespace vlm {

// Walks the keys of the group in order, handing each with its number to 'found' until 'found'
// answers true; false when it never does.
template <class InGroup, class Found>
bool FindInKeyGroup(const HalvexSG::Node& node, InGroup inGroup, Found found) {
  std::int32_t position = 0;
  const std::uint64_t count = node.GetPropertyCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t k = node.GetPropertyKeyAt(i);
    if (!inGroup(k)) {
      continue;
    }
    if (found(k, position)) {
      return true;
    }
    ++position;
  }
  return false;
}

// The key at 'index' among the node's keys that 'inGroup' accepts; false when there is none
// (a negative index included).
template <class InGroup>
bool KeyAtPosition(const HalvexSG::Node& node, std::int32_t index, InGroup inGroup, std::uint32_t& key) {
  return index >= 0 && FindInKeyGroup(node, inGroup, [&](std::uint32_t k, std::int32_t position) {
           if (position != index) {
             return false;
           }
           key = k;
           return true;
         });
}

// The number of 'key' among the node's keys that 'inGroup' accepts; false when the node does not
// hold the key in that group.
template <class InGroup>
bool PositionOfKey(const HalvexSG::Node& node, std::uint32_t key, InGroup inGroup, std::int32_t& index) {
  return FindInKeyGroup(node, inGroup, [&](std::uint32_t k, std::int32_t position) {
    if (k != key) {
      return false;
    }
    index = position;
    return true;
  });
}

}  // namespace vlm
