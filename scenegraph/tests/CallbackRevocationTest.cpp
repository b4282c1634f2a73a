#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using HalvexSG::CallbackId;
using HalvexSG::Node;
using HalvexSG::SceneGraph;
using namespace sgtest;

namespace {

constexpr unsigned kRendererKey = 264u;

// Stands in for the engine's renderer: its callbacks use its own state, and it withdraws them
// when it ends. Nodes hold it through a shared handle, as they hold the real renderer's holder.
class FakeRenderer {
 public:
  explicit FakeRenderer(SceneGraph& graph, std::vector<std::string>& log) : m_graph(graph), m_log(log) {
    m_ids.push_back(graph.RegisterCallback(SceneGraphEvent::NodeDeleted, [this](Node*) { Record("deleted"); }));
    m_ids.push_back(graph.RegisterCallback(SceneGraphEvent::PropertyChanged,
                                           [this](Node*, const unsigned&, void*) { Record("changed"); }));
  }
  ~FakeRenderer() {
    for (CallbackId id : m_ids) {
      m_graph.UnregisterCallback(id);
    }
    m_log.push_back("renderer gone");
  }

 private:
  void Record(const char* what) { m_log.push_back(m_name + " " + what); }

  SceneGraph& m_graph;
  std::vector<std::string>& m_log;
  std::string m_name = "renderer";  // touched on every call, so a call after the end is caught
  std::vector<CallbackId> m_ids;
};

Node* CreateHolder(SceneGraph& graph, std::shared_ptr<FakeRenderer> renderer) {
  return graph.CreateNode(NodeTypes::Camera, [&](Node* n) {
    n->AddProperty<std::shared_ptr<FakeRenderer>>(kRendererKey, std::move(renderer));
  });
}

}  // namespace

TEST(ScenegraphRevocation, UnregisteredCallbackIsNotCalledAgain) {
  auto graph = MakeGraph();
  Node* node = graph->CreateNode(NodeTypes::Mesh);
  int calls = 0;
  CallbackId id = graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                                          [&](Node*, const unsigned&, void*) { ++calls; });
  CallbackId other = graph->RegisterCallback(SceneGraphEvent::NodeCreated, [](Node*) {});
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, other);
  node->SetProperty<unsigned>(kValue, 1u);
  EXPECT_TRUE(graph->UnregisterCallback(id));
  EXPECT_FALSE(graph->UnregisterCallback(id));
  EXPECT_FALSE(graph->UnregisterCallback(0));
  node->SetProperty<unsigned>(kValue, 2u);
  EXPECT_EQ(calls, 1);
}

TEST(ScenegraphRevocation, ListChangesDuringDispatch) {
  auto graph = MakeGraph();
  Node* node = graph->CreateNode(NodeTypes::Mesh);
  std::vector<std::string> calls;
  CallbackId second = 0;
  CallbackId first = graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [&](Node*, const unsigned&, void*) {
    calls.push_back("first");
    graph->UnregisterCallback(first);   // itself
    graph->UnregisterCallback(second);  // one that has not run yet
    graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                            [&](Node*, const unsigned&, void*) { calls.push_back("added"); });
  });
  second = graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                                   [&](Node*, const unsigned&, void*) { calls.push_back("second"); });
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                          [&](Node*, const unsigned&, void*) { calls.push_back("third"); });
  node->SetProperty<unsigned>(kValue, 1u);
  // The one added during the event hears only later events.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  calls.clear();
  node->SetProperty<unsigned>(kValue, 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "added"}));
}

TEST(ScenegraphRevocation, RendererEndingInsideAnEventIsNotCalled) {
  auto graph = MakeGraph();
  std::vector<std::string> log;
  Node* owner = graph->CreateNode(NodeTypes::Scene);
  // Registered before the renderer, so it runs first and ends the renderer mid-event.
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node*) {});
  Node* holder = nullptr;
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [&](Node* n, const unsigned&, void*) {
    if (n == owner) graph->DeleteNode(holder);
  });
  holder = CreateHolder(*graph, std::make_shared<FakeRenderer>(*graph, log));

  owner->SetProperty<unsigned>(kValue, 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"renderer deleted", "renderer gone"}));
  owner->SetProperty<unsigned>(kValue, 2u);
  graph->DeleteNode(owner);
  EXPECT_EQ(log.size(), 2u);
}

TEST(ScenegraphRevocation, RendererEndingWithTheGraph) {
  std::vector<std::string> log;
  {
    auto graph = MakeGraph();
    auto renderer = std::make_shared<FakeRenderer>(*graph, log);
    CreateHolder(*graph, renderer);
    CreateHolder(*graph, std::move(renderer));
  }  // the renderer ends while the graph destroys its nodes, and unregisters there
  EXPECT_EQ(log, (std::vector<std::string>{"renderer gone"}));
}
