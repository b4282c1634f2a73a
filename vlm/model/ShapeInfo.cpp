#include "model/ShapeInfo.h"

#include <cstring>
#include <unordered_map>

#include "ExportFrame.h"

namespace vlm {

namespace {

template <class T>
void Append(std::vector<unsigned char>& block, const T& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  block.insert(block.end(), bytes, bytes + sizeof(T));
}

}  // namespace

std::vector<unsigned char> BuildFaceMaterialBlock(const NodeByIntMap& table) {
  std::vector<Node*> order;
  std::unordered_map<Node*, std::vector<std::int32_t>> groups;
  for (const auto& entry : table) {
    auto it = groups.find(entry.second);
    if (it == groups.end()) {
      order.push_back(entry.second);
      it = groups.emplace(entry.second, std::vector<std::int32_t>()).first;
    }
    it->second.push_back(entry.first);
  }
  std::vector<unsigned char> block;
  block.push_back(100);
  Append<std::uint64_t>(block, order.size());
  for (Node* material : order) {
    const std::vector<std::int32_t>& faces = groups[material];
    Append<Node*>(block, material);
    Append<std::uint64_t>(block, faces.size());
    for (std::int32_t face : faces) {
      Append<std::int32_t>(block, face);
    }
  }
  return block;
}

std::uint64_t ShapeInfoSize(Node* shape, vlm_uint info) {
  switch (info) {
    case VLM_OBJECT_NAME:
      return shape->GetProperty<std::string>(HxKey::ObjectName).size() + 1;
    case VLM_SHAPE_MATERIALS_PER_FACE:
      return BuildFaceMaterialBlock(shape->GetProperty<NodeByIntMap>(info)).size();
    case VLM_SHAPE_VIDMEM_USAGE:
      VLM_THROW(VLM_ERROR_UNIMPLEMENTED, "Memory usage request not yet implemented", shape);
    default:
      return shape->GetPropertySize(info);
  }
}

}  // namespace vlm
