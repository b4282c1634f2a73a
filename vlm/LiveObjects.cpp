#include "LiveObjects.h"

#include "LinkIndex.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace vlm {
namespace {

class LiveObjects final : public HalvexSG::INodeRegistry {
 public:
  void Add(const HalvexSG::Node* node) override {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_nodes.insert(node);
  }

  // The node's notes of links go with it (LinkIndex.h).
  void Remove(const HalvexSG::Node* node) noexcept override {
    {
      std::unique_lock<std::shared_mutex> lock(m_mutex);
      m_nodes.erase(node);
    }
    ForgetLinks(node);
  }

  bool Contains(const void* handle) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_nodes.count(static_cast<const HalvexSG::Node*>(handle)) != 0;
  }

 private:
  mutable std::shared_mutex m_mutex;
  std::unordered_set<const HalvexSG::Node*> m_nodes;
};

// Never destroyed: graphs hold shares of it, and handles may be checked while the process ends.
const std::shared_ptr<LiveObjects>& Instance() {
  static const auto* instance = new std::shared_ptr<LiveObjects>(std::make_shared<LiveObjects>());
  return *instance;
}

}  // namespace

std::shared_ptr<HalvexSG::INodeRegistry> LiveObjectRegistry() { return Instance(); }

bool IsLiveObject(const void* handle) { return handle != nullptr && Instance()->Contains(handle); }

}  // namespace vlm
