/*
 * Tests the graph as owner of nodes and as dispatcher of their events. Creating a node copies a
 * prototype, runs the optional init function with notifications off and then announces the node;
 * writing a property stores first and announces afterwards; deleting announces first and destroys
 * afterwards. Many tests make a callback throw at one of these points and check what remains.
 * Others let nodes hold a handle to their own graph, where a node left behind would keep the graph
 * alive, and watch lifetimes through weak pointers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "TestSupport.h"

using HalvexSG::Node;
using HalvexSG::SceneGraph;
using namespace sgtest;

namespace {

// Having no node argument, this exception writes no last-error text, so it causes no further
// property events that would disturb the counts in the tests.
void ThrowHx(int code, const char* message) { throw HxException(__FILE__, __LINE__, code, message); }

}  // namespace

TEST(ScenegraphGraph, UnknownTypeFailsAndChangesNothing) {
  auto graph = MakeGraph();
  RecordingListener listener(*graph);
  try {
    // The cast yields a value with no prototype. The lookup fails before a node exists, so there
    // is nothing to announce.
    graph->CreateNode(static_cast<NodeTypes>(15));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Type not found");
  }
  EXPECT_THROW(graph->GetPrototype(static_cast<NodeTypes>(15)), std::runtime_error);
  EXPECT_TRUE(listener.events.empty());
}

TEST(ScenegraphGraph, InitRunsSilentlyAndNodeIsAnnouncedOnce) {
  auto graph = MakeGraph();
  RecordingListener listener(*graph);
  // Starts at a value that cannot be mistaken for the expected 0, so the check also fails if the
  // init function never ran.
  size_t eventsDuringInit = 99;
  Node* node = graph->CreateNode(NodeTypes::Camera, [&](Node* n) {
    for (unsigned i = 0; i < 10; ++i) {
      n->SetProperty<unsigned>(kValue, i);
    }
    n->AddProperty<float>(500u, 1.f);
    eventsDuringInit = listener.events.size();
  });
  EXPECT_EQ(eventsDuringInit, 0u);
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].kind, SceneGraphEvent::NodeCreated);
  EXPECT_EQ(listener.events[0].node, node);
  // The writes made during init are kept although they were silent: the last of 0 to 9 remains,
  // and listeners first see the node with this value.
  EXPECT_EQ(node->GetProperty<unsigned>(kValue), 9u);
  EXPECT_EQ(node->GetType(), NodeTypes::Camera);

  Node* plain = graph->CreateNode(NodeTypes::Scene);  // no init function: only NodeCreated too
  EXPECT_EQ(listener.events.size(), 2u);
  EXPECT_EQ(listener.events[1].node, plain);
}

TEST(ScenegraphGraph, NodeStartsAsIndependentCopyOfPrototype) {
  auto graph = MakeGraph();
  Node* a = graph->CreateNode(NodeTypes::Mesh);
  Node* b = graph->CreateNode(NodeTypes::Mesh);
  // The write must stay within this node. If the nodes shared storage with the prototype, later
  // meshes would start at 4 instead of 0.
  a->SetProperty<unsigned>(kValue, 4u);
  EXPECT_EQ(b->GetProperty<unsigned>(kValue), 0u);
  EXPECT_EQ(graph->GetPrototype(NodeTypes::Mesh).GetProperty<unsigned>(kValue), 0u);
  EXPECT_EQ(a->GetPropertyCount(), graph->GetPrototype(NodeTypes::Mesh).GetPropertyCount());
  EXPECT_THROW(a->SetProperty<int>(kValue, 1), HalvexSG::property_type_error);
}

TEST(ScenegraphGraph, WritesNotifyWithTheChangeArgument) {
  auto graph = MakeGraph();
  Node* node = graph->CreateNode(NodeTypes::Scene);
  RecordingListener listener(*graph);
  // Only the address of this variable matters. The graph passes the pointer on to callbacks
  // without interpreting it, so writer and listener must agree on the type behind it.
  int record = 0;
  node->SetProperty<unsigned>(kValue, 0u);  // unchanged value still notifies, with null
  node->SetProperty<unsigned>(kValue, 0u, &record);
  node->AddProperty<unsigned>(600u, 1u);  // adding never notifies
  HalvexSG::NodeListChange change(0, node);
  // Announces key 600 without writing it, for changes made in place. The change object is on the
  // stack, so a listener may use the pointer during the call but must not keep it.
  node->NotifyPropertyChanged(600u, &change);
  ASSERT_EQ(listener.events.size(), 3u);
  EXPECT_EQ(listener.events[0].change, nullptr);
  EXPECT_EQ(listener.events[1].change, &record);
  EXPECT_EQ(listener.events[2].key, 600u);
  EXPECT_EQ(static_cast<HalvexSG::NodeListChange*>(listener.events[2].change)->GetNode(), node);

  // A failed write notifies nothing.
  EXPECT_THROW(node->SetProperty<unsigned>(12345u, 1u), HalvexSG::property_not_found_error);
  EXPECT_EQ(listener.events.size(), 3u);
}

TEST(ScenegraphGraph, SuspendedNotificationsAreDroppedNotReplayed) {
  auto graph = MakeGraph();
  RecordingListener listener(*graph);
  graph->SuspendNotifications();
  graph->SuspendNotifications();
  Node* node = graph->CreateNode(NodeTypes::Image);
  node->SetProperty<unsigned>(kValue, 1u);
  // Suspension silences creation and deletion too, but the operations themselves still take place.
  graph->DeleteNode(graph->CreateNode(NodeTypes::Image));
  EXPECT_TRUE(listener.events.empty());
  graph->ResumeNotifications();  // one resume ends both suspends, and replays nothing
  EXPECT_TRUE(listener.events.empty());
  node->SetProperty<unsigned>(kValue, 2u);
  EXPECT_EQ(listener.events.size(), 1u);

  // Creating with an init function turns notifications on again.
  graph->SuspendNotifications();
  graph->CreateNode(NodeTypes::Image, [](Node*) {});
  // The count is 1 because the two images created earlier, while suspended, were dropped for good.
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeCreated), 1u);
}

TEST(ScenegraphGraph, FilterSelectsNodeTypesForAllEvents) {
  auto graph = MakeGraph();
  // The filter is tested against the type of the node an event is about. The camera's creation,
  // change and deletion give the 3 events expected below, and the light's three are left out.
  RecordingListener cameras(*graph, {NodeTypes::Camera});
  Node* camera = graph->CreateNode(NodeTypes::Camera);
  Node* light = graph->CreateNode(NodeTypes::PointLight);
  camera->SetProperty<unsigned>(kValue, 1u);
  light->SetProperty<unsigned>(kValue, 1u);
  graph->DeleteNode(light);
  graph->DeleteNode(camera);
  ASSERT_EQ(cameras.events.size(), 3u);
  for (const auto& e : cameras.events) {
    EXPECT_EQ(e.node, camera);
  }
}

TEST(ScenegraphGraph, PropertyChangeFailsOnlyWhenEveryListenerThrew) {
  enum Behaviour { Ok, Hx1, Hx2, Excluded };
  struct Case {
    std::vector<Behaviour> listeners;
    bool fails;
    int code;
  };
  // One listener that accepts the change is enough for success, in whichever order it runs. If all
  // of them throw, the last exception is the one that reaches the writer, so {Hx1, Hx2} gives -2
  // and the reverse gives -1. Listeners that are filtered out, or having none at all, do not count
  // as a failure.
  const Case cases[] = {
      {{}, false, 0},
      {{Hx1, Ok}, false, 0},
      {{Ok, Hx1}, false, 0},
      {{Hx1, Hx2}, true, -2},
      {{Hx2, Hx1}, true, -1},
      {{Excluded}, false, 0},
      {{Excluded, Hx1}, false, 0},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    auto graph = MakeGraph();
    Node* node = graph->CreateNode(NodeTypes::Mesh);
    for (Behaviour b : cases[c].listeners) {
      std::set<NodeTypes> filter;
      // The node is a mesh, so a filter naming just cameras excludes this listener, while an empty
      // filter accepts every type.
      if (b == Excluded) {
        filter.insert(NodeTypes::Camera);
      }
      graph->RegisterCallback(
          SceneGraphEvent::PropertyChanged,
          [b](Node*, const unsigned&, void*) {
            if (b == Hx1) ThrowHx(-1, "first");
            if (b == Hx2) ThrowHx(-2, "second");
            // A logic_error is not an HxException, so the catch below would not take it and a
            // wrongly called listener fails the test.
            if (b == Excluded) throw std::logic_error("filtered callback was called");
          },
          filter);
    }
    try {
      node->SetProperty<unsigned>(kValue, 8u);
      // Reached only if the write returned normally, so this line and its counterpart in the catch
      // check both outcomes of a case.
      EXPECT_FALSE(cases[c].fails) << "case " << c;
    } catch (const HxException& e) {
      EXPECT_TRUE(cases[c].fails) << "case " << c;
      EXPECT_EQ(e.GetErrorCode(), cases[c].code) << "case " << c;
      EXPECT_STREQ(e.what(), cases[c].code == -1 ? "first" : "second");
    }
    // The write stays stored whether or not the notification failed.
    EXPECT_EQ(node->GetProperty<unsigned>(kValue), 8u) << "case " << c;
  }
}

TEST(ScenegraphGraph, OtherExceptionsEndTheNotification) {
  auto graph = MakeGraph();
  Node* node = graph->CreateNode(NodeTypes::Mesh);
  int later = 0;
  // Only HxException is collected while the remaining listeners run. Another exception leaves at
  // once, which is why the second listener is never reached.
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                          [](Node*, const unsigned&, void*) { throw std::runtime_error("boom"); });
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [&](Node*, const unsigned&, void*) { ++later; });
  EXPECT_THROW(node->SetProperty<unsigned>(kValue, 1u), std::runtime_error);
  EXPECT_EQ(later, 0);
}

TEST(ScenegraphGraph, RegisterRejectsMismatchedEvent) {
  auto graph = MakeGraph();
  // Returns an empty string when nothing was thrown, so a registration that wrongly succeeds fails
  // the comparison with the expected text.
  auto text = [](auto f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string expected = "Invalid SceneGraphEvent for specified callback signature";
  // The lambda's parameters select the overload: one parameter suits creation and deletion, three
  // suit property changes. The event is an ordinary argument, so a mismatch can only be found at
  // run time.
  EXPECT_EQ(text([&] { graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [](Node*) {}); }), expected);
  EXPECT_EQ(text([&] {
              graph->RegisterCallback(SceneGraphEvent::NodeCreated, [](Node*, const unsigned&, void*) {});
            }),
            expected);
  EXPECT_EQ(text([&] {
              graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [](Node*, const unsigned&, void*) {});
            }),
            expected);
  // An empty function is rejected at registration instead of failing later during an event. It is
  // checked apart from the others because std::invalid_argument is not a runtime_error, so the
  // helper above would not catch it.
  EXPECT_THROW(graph->RegisterCallback(SceneGraphEvent::NodeCreated, SceneGraph::NodeCallback()),
               std::invalid_argument);
  // Nothing was registered by the failed calls.
  Node* node = graph->CreateNode(NodeTypes::Mesh);
  EXPECT_NO_THROW(node->SetProperty<unsigned>(kValue, 1u));
}

TEST(ScenegraphGraph, DeleteNodeAnnouncesThenDestroys) {
  auto graph = MakeGraph();
  auto other = MakeGraph();
  RecordingListener listener(*graph);
  auto resource = std::make_shared<int>(1);
  std::weak_ptr<int> watch = resource;
  // The handle is moved into the node, which becomes its sole owner, so the weak pointer expires
  // exactly when the node is destroyed.
  Node* node = graph->CreateNode(NodeTypes::Buffer, [&](Node* n) {
    n->AddProperty<std::shared_ptr<int>>(700u, std::move(resource));
  });
  unsigned seen = 0;
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted,
                          [&](Node* n) { seen = static_cast<unsigned>(*n->GetProperty<std::shared_ptr<int>>(700u)); });

  other->DeleteNode(node);  // a node of another graph: ignored
  graph->DeleteNode(nullptr);
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeDeleted), 0u);

  graph->DeleteNode(node);
  EXPECT_EQ(seen, 1u);  // the callbacks saw the node intact
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeDeleted), 1u);
  EXPECT_TRUE(watch.expired());
  // The pointer now dangles, so the graph has to look it up among its nodes by value, without
  // reading through it.
  graph->DeleteNode(node);  // already gone: nothing happens
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeDeleted), 1u);
}

TEST(ScenegraphGraph, FailedDeletedCallbackKeepsTheNode) {
  auto graph = MakeGraph();
  Node* node = graph->CreateNode(NodeTypes::Scene);
  // A switch captured by reference lets the same callback refuse the first deletion and accept the
  // second.
  bool refuse = true;
  int later = 0;
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node*) {
    if (refuse) ThrowHx(-12, "busy");
  });
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node*) { ++later; });
  // Unlike property changes, a deletion stops at the first HxException: the second callback does
  // not run and the node stays in the graph.
  EXPECT_THROW(graph->DeleteNode(node), HxException);
  EXPECT_EQ(later, 0);
  node->SetProperty<unsigned>(kValue, 3u);  // still valid
  refuse = false;
  // The failed attempt leaves nothing half done, so the deletion can simply be tried again and now
  // reaches the second callback.
  graph->DeleteNode(node);
  EXPECT_EQ(later, 1);
}

TEST(ScenegraphGraph, DeletedCallbackMayDeleteOtherNodes) {
  auto graph = MakeGraph();
  Node* owner = graph->CreateNode(NodeTypes::MaterialNode);
  Node* child1 = graph->CreateNode(NodeTypes::MaterialNode);
  Node* child2 = graph->CreateNode(NodeTypes::MaterialNode);
  RecordingListener listener(*graph);
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node* n) {
    // The callback is entered again for each child it deletes. The test for the owner stops those
    // nested calls from deleting anything further.
    if (n == owner) {
      graph->DeleteNode(child1);
      graph->DeleteNode(child2);
    }
  });
  graph->DeleteNode(owner);
  // One event for the owner and one for each child, the latter two raised while the owner's event
  // was still being delivered.
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeDeleted), 3u);
  // All three are gone: deleting them again raises nothing.
  graph->DeleteNode(child1);
  graph->DeleteNode(owner);
  EXPECT_EQ(listener.Count(SceneGraphEvent::NodeDeleted), 3u);
}

TEST(ScenegraphGraph, ThrowingInitRemovesTheNodeAndBreaksTheCycle) {
  std::weak_ptr<SceneGraph> watch;
  {
    auto graph = MakeGraph();
    watch = graph;
    RecordingListener listener(*graph);
    auto resource = std::make_shared<int>(0);
    std::weak_ptr<int> resourceWatch = resource;
    try {
      graph->CreateNode(NodeTypes::MaterialNode, [&](Node* n) {
        // The graph owns the node and the node now owns a share of the graph. Neither would ever
        // be freed if the failed node stayed, which is what the weak pointer checks at the end.
        n->AddProperty<std::shared_ptr<SceneGraph>>(kGraphKey, graph);  // node holds the graph
        n->AddProperty<std::shared_ptr<int>>(701u, std::move(resource));
        ThrowHx(-12, "Invalid material type");
      });
      FAIL() << "no exception";
    } catch (const HxException& e) {
      EXPECT_EQ(e.GetErrorCode(), -12);
    }
    EXPECT_TRUE(resourceWatch.expired());  // the node is gone
    EXPECT_TRUE(listener.events.empty());  // never announced, nor its removal

    // Notifications are on again.
    Node* other = graph->CreateNode(NodeTypes::Mesh);
    // A failing init function must still end the silence it began; otherwise this write would go
    // unheard.
    other->SetProperty<unsigned>(kValue, 1u);
    EXPECT_EQ(listener.Count(SceneGraphEvent::PropertyChanged), 1u);
  }
  EXPECT_TRUE(watch.expired());
}

TEST(ScenegraphGraph, ThrowingCreatedCallbackRemovesTheNode) {
  auto graph = MakeGraph();
  std::weak_ptr<SceneGraph> watch = graph;
  std::vector<std::string> calls;
  Node* announced = nullptr;
  graph->RegisterCallback(SceneGraphEvent::NodeCreated, [&](Node* n) {
    calls.push_back("created 1");
    // Kept so that the deletion callback can check that it is told of the same node that was
    // announced.
    announced = n;
  });
  graph->RegisterCallback(SceneGraphEvent::NodeCreated, [&](Node*) { ThrowHx(-18, "no engine object"); });
  graph->RegisterCallback(SceneGraphEvent::NodeCreated, [&](Node*) { calls.push_back("created 3"); });
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node* n) {
    EXPECT_EQ(n, announced);
    calls.push_back("deleted");
    // Withdrawing the node must go on although this callback refuses. In an ordinary DeleteNode
    // the same exception would have kept the node.
    ThrowHx(-12, "ignored while withdrawing");
  });
  std::shared_ptr<SceneGraph> handle = graph;
  EXPECT_THROW(graph->CreateNode(NodeTypes::Camera,
                                 [&](Node* n) {
                                   n->AddProperty<std::shared_ptr<SceneGraph>>(kGraphKey, handle);
                                 }),
               HxException);
  // The listener that heard of the node hears of its removal; the third never heard of it.
  EXPECT_EQ(calls, (std::vector<std::string>{"created 1", "deleted"}));
  // With both local handles given up, only the withdrawn node could still hold the graph, so
  // expiry proves that it was destroyed.
  handle.reset();
  graph.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ScenegraphGraph, DestroyingTheGraphDestroysNodesSilently) {
  auto graph = MakeGraph();
  bool called = false;
  graph->RegisterCallback(SceneGraphEvent::NodeDeleted, [&](Node*) { called = true; });
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged, [&](Node*, const unsigned&, void*) { called = true; });
  auto resource = std::make_shared<int>(0);
  std::weak_ptr<int> watch = resource;
  graph->CreateNode(NodeTypes::Image, [&](Node* n) { n->AddProperty<std::shared_ptr<int>>(702u, resource); });
  // Leaves the node as the only owner, so the resource can expire only through the node's
  // destruction along with the graph.
  resource.reset();
  graph.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
}

TEST(ScenegraphGraph, DeletingTheLastHolderOfTheGraphIsSafe) {
  auto graph = MakeGraph();
  std::weak_ptr<SceneGraph> watch = graph;
  Node* node = graph->CreateNode(NodeTypes::Mesh, [&](Node* n) {
    n->AddProperty<std::shared_ptr<SceneGraph>>(kGraphKey, graph);
  });
  // A plain pointer is needed because a handle here would keep the graph alive and the case would
  // not arise.
  SceneGraph* raw = graph.get();
  graph.reset();  // the node now holds the only handle
  // Destroying the node releases the last handle and with it the graph, while its own DeleteNode
  // is still running. That method must therefore not touch any member once the node is destroyed,
  // and the raw pointer is invalid after this call.
  raw->DeleteNode(node);
  EXPECT_TRUE(watch.expired());
}
