#pragma once

// Small fixtures shared by the scene-graph tests: a prototype source and a listener double.

#include <memory>
#include <string>
#include <vector>

#include <scenegraph/SceneGraph.h>

namespace sgtest {

constexpr unsigned kContextKey = 0xFFFFFFFBu;  // -5: owning context
constexpr unsigned kGraphKey = 0xFFFFFFFFu;    // -1: shared handle of the graph
constexpr unsigned kLastError = 319u;
constexpr unsigned kName = 0x777777u;
constexpr unsigned kValue = 100u;  // an unsigned parameter every test node has

// Prototypes for every node type but 15: a name, an unsigned value and, except on the context,
// the owning-context link; the context also holds its last-error text and the graph handle.
class TestFactory : public HalvexSG::IPropertyFactory {
 public:
  TestFactory() {
    for (unsigned t = 0; t <= 22; ++t) {
      if (t == 15) {
        continue;
      }
      HalvexSG::PropertySet set;
      set.AddProperty<std::string>(kName, "");
      set.AddProperty<unsigned>(kValue, 0u);
      if (t == 0) {
        set.AddProperty<std::string>(kLastError, "");
        set.AddProperty<std::shared_ptr<HalvexSG::SceneGraph>>(kGraphKey, nullptr);
      } else {
        set.AddProperty<HalvexSG::Node*>(kContextKey, nullptr);
      }
      m_sets[static_cast<NodeTypes>(t)] = std::move(set);
    }
  }
  const HalvexSG::PropertySet* FindPrototype(NodeTypes type) const override {
    auto it = m_sets.find(type);
    return it == m_sets.end() ? nullptr : &it->second;
  }

 private:
  std::map<NodeTypes, HalvexSG::PropertySet> m_sets;
};

inline std::shared_ptr<HalvexSG::SceneGraph> MakeGraph() {
  return std::make_shared<HalvexSG::SceneGraph>(std::make_shared<TestFactory>());
}

struct Event {
  SceneGraphEvent kind;
  HalvexSG::Node* node;
  unsigned key;
  void* change;
};

// Records every event it hears, with no filter, and unregisters itself when it goes.
class RecordingListener {
 public:
  explicit RecordingListener(HalvexSG::SceneGraph& graph, std::set<NodeTypes> filter = {}) : m_graph(graph) {
    m_ids.push_back(graph.RegisterCallback(
        SceneGraphEvent::NodeCreated,
        [this](HalvexSG::Node* n) { events.push_back({SceneGraphEvent::NodeCreated, n, 0, nullptr}); }, filter));
    m_ids.push_back(graph.RegisterCallback(
        SceneGraphEvent::NodeDeleted,
        [this](HalvexSG::Node* n) { events.push_back({SceneGraphEvent::NodeDeleted, n, 0, nullptr}); }, filter));
    m_ids.push_back(graph.RegisterCallback(
        SceneGraphEvent::PropertyChanged,
        [this](HalvexSG::Node* n, const unsigned& key, void* change) {
          events.push_back({SceneGraphEvent::PropertyChanged, n, key, change});
        },
        filter));
  }
  ~RecordingListener() {
    for (auto id : m_ids) {
      m_graph.UnregisterCallback(id);
    }
  }
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  size_t Count(SceneGraphEvent kind) const {
    size_t n = 0;
    for (const auto& e : events) {
      n += e.kind == kind ? 1 : 0;
    }
    return n;
  }

  std::vector<Event> events;

 private:
  HalvexSG::SceneGraph& m_graph;
  std::vector<HalvexSG::CallbackId> m_ids;
};

}  // namespace sgtest
