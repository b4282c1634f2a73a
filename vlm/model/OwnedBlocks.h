// Memory that a node owns outside its typed values: the copies of a mesh's arrays and the
// strings of an IES light's description, whose stored properties are plain pointers that the
// engine reads. The node holds the blocks under kOwnedBlocksKey; they are freed exactly once,
// when the node is destroyed (by vlmObjectDelete, or with its scene graph), and never while
// the node still exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <scenegraph/Node.h>

namespace vlm {

// Internal key of the owned blocks (-13).
constexpr HalvexSG::PropertyKey kOwnedBlocksKey = 0xFFFFFFF3u;

// A list of heap blocks that are freed together when the last holder goes.
class HxOwnedBlocks {
 public:
  HxOwnedBlocks() = default;
  HxOwnedBlocks(const HxOwnedBlocks&) = delete;
  HxOwnedBlocks& operator=(const HxOwnedBlocks&) = delete;

  // A new block of `size` bytes (a valid, distinct pointer also for 0), owned by this list.
  std::uint8_t* Allocate(std::size_t size);
  // Copies `size` bytes from `source` into a new block.
  std::uint8_t* Copy(const void* source, std::size_t size);

  std::size_t BlockCount() const { return m_blocks.size(); }
  std::size_t ByteCount() const { return m_bytes; }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
  std::size_t m_bytes = 0;
};

// The value stored under kOwnedBlocksKey. Shared so that property sets can be copied; the
// library never copies one of these keys to another node.
using HxOwnedBlocksRef = std::shared_ptr<HxOwnedBlocks>;

// Stores `blocks` under kOwnedBlocksKey, adding the key when the node lacks it and replacing
// (and so freeing) the blocks held before otherwise. Sends no notification.
void SetOwnedBlocks(HalvexSG::Node* node, HxOwnedBlocksRef blocks);

// The blocks a node holds, or null.
HxOwnedBlocks* FindOwnedBlocks(HalvexSG::Node* node);

}  // namespace vlm
