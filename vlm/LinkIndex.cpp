#include "LinkIndex.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace vlm {
namespace {

// The notes of one object: a few inline (most objects have one or two holders), beyond that in a
// hash set, so that noting and forgetting stay constant in time also for a scene of many members.
class NoteSet {
 public:
  // True when `node` was not noted yet.
  bool Insert(const Node* node) {
    if (m_many) {
      return m_many->insert(node).second;
    }
    if (Contains(node)) {
      return false;
    }
    if (m_count < kInline) {
      m_inline[m_count++] = node;
      return true;
    }
    auto many = std::make_unique<std::unordered_set<const Node*>>(m_inline.begin(), m_inline.end());
    many->insert(node);
    m_many = std::move(many);
    m_count = 0;
    return true;
  }

  void Erase(const Node* node) noexcept {
    if (m_many) {
      m_many->erase(node);
      return;
    }
    for (std::size_t i = 0; i < m_count; ++i) {
      if (m_inline[i] == node) {
        m_inline[i] = m_inline[--m_count];
        return;
      }
    }
  }

  bool Contains(const Node* node) const {
    if (m_many) {
      return m_many->count(node) != 0;
    }
    return std::find(m_inline.begin(), m_inline.begin() + m_count, node) != m_inline.begin() + m_count;
  }

  bool Empty() const { return m_many ? m_many->empty() : m_count == 0; }
  std::size_t Size() const { return m_many ? m_many->size() : m_count; }

  template <class Visit>
  void ForEach(Visit&& visit) const {
    if (m_many) {
      for (const Node* node : *m_many) {
        visit(node);
      }
      return;
    }
    for (std::size_t i = 0; i < m_count; ++i) {
      visit(m_inline[i]);
    }
  }

 private:
  static constexpr std::size_t kInline = 3;
  std::array<const Node*, kInline> m_inline{};
  std::size_t m_count = 0;  // used entries of m_inline while there is no m_many
  std::unique_ptr<std::unordered_set<const Node*>> m_many;
};

using NodeNotes = std::unordered_map<const Node*, NoteSet>;

class LinkIndex {
 public:
  void Note(const Node* holder, const Node* target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both directions or neither: the first insertion is undone when the second fails.
    const bool added = m_holders[target].Insert(holder);
    try {
      m_targets[holder].Insert(target);
    } catch (...) {
      if (added) {
        Erase(m_holders, target, holder);
      }
      throw;
    }
  }

  std::vector<Node*> HoldersOf(const Node* target) const {
    std::vector<Node*> holders;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_holders.find(target);
    if (it != m_holders.end()) {
      holders.reserve(it->second.Size());
      it->second.ForEach([&](const Node* holder) { holders.push_back(const_cast<Node*>(holder)); });
    }
    return holders;
  }

  bool MayHold(const Node* holder, const Node* target) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_holders.find(target);
    return it != m_holders.end() && it->second.Contains(holder);
  }

  void Forget(const Node* node) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_holders.find(node);
    if (held != m_holders.end()) {
      held->second.ForEach([&](const Node* holder) { Erase(m_targets, holder, node); });
      m_holders.erase(held);
    }
    const auto holding = m_targets.find(node);
    if (holding != m_targets.end()) {
      holding->second.ForEach([&](const Node* target) { Erase(m_holders, target, node); });
      m_targets.erase(holding);
    }
  }

 private:
  // Removes `value` from the notes of `key`, and the entry of `key` once it is empty.
  static void Erase(NodeNotes& notes, const Node* key, const Node* value) noexcept {
    const auto it = notes.find(key);
    if (it != notes.end()) {
      it->second.Erase(value);
      if (it->second.Empty()) {
        notes.erase(it);
      }
    }
  }

  mutable std::mutex m_mutex;
  NodeNotes m_holders;  // target -> the objects that may hold it
  NodeNotes m_targets;  // holder -> the objects it may hold
};

// Never destroyed: nodes may be destroyed while the process ends.
LinkIndex& TheLinkIndex() {
  static LinkIndex* instance = new LinkIndex();
  return *instance;
}

}  // namespace

void NoteLink(const Node* holder, const Node* target) {
  if (target != nullptr && target != holder) {
    TheLinkIndex().Note(holder, target);
  }
}

std::vector<Node*> HoldersOf(const Node* target) { return TheLinkIndex().HoldersOf(target); }

bool MayHold(const Node* holder, const Node* target) { return TheLinkIndex().MayHold(holder, target); }

void ForgetLinks(const Node* node) noexcept { TheLinkIndex().Forget(node); }

}  // namespace vlm
