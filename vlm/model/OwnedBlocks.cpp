#include "model/OwnedBlocks.h"

#include <cstring>

#include <scenegraph/PropertyErrors.h>

namespace vlm {

std::uint8_t* HxOwnedBlocks::Allocate(std::size_t size) {
  // One byte at least, so that an empty block still has an address of its own.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size == 0 ? 1 : size]);
  m_blocks.reserve(m_blocks.size() + 1);
  m_blocks.push_back(std::move(block));
  m_bytes += size;
  return m_blocks.back().get();
}

std::uint8_t* HxOwnedBlocks::Copy(const void* source, std::size_t size) {
  std::uint8_t* block = Allocate(size);
  if (size != 0) {
    std::memcpy(block, source, size);
  }
  return block;
}

namespace {

HalvexSG::IProperty* FindKey(HalvexSG::Node* node) {
  try {
    return &node->GetPropertyObject(kOwnedBlocksKey);
  } catch (const HalvexSG::property_not_found_error&) {
    return nullptr;
  }
}

}  // namespace

void SetOwnedBlocks(HalvexSG::Node* node, HxOwnedBlocksRef blocks) {
  if (FindKey(node) != nullptr) {
    // In place, without a notification: the key is the library's bookkeeping.
    node->GetProperty<HxOwnedBlocksRef>(kOwnedBlocksKey) = std::move(blocks);
  } else {
    node->AddProperty<HxOwnedBlocksRef>(kOwnedBlocksKey, std::move(blocks));
  }
}

HxOwnedBlocks* FindOwnedBlocks(HalvexSG::Node* node) {
  HalvexSG::IProperty* property = FindKey(node);
  if (property == nullptr || property->GetTypeHash() != HalvexSG::TypeHashOf<HxOwnedBlocksRef>()) {
    return nullptr;
  }
  return node->GetProperty<HxOwnedBlocksRef>(kOwnedBlocksKey).get();
}

}  // namespace vlm
