#pragma once

// Objects made in a test hold their context's scene graph (key -1) and renderer (264); with no
// object deletion at hand, a test deletes them from the graph itself before the context goes.

#include <FakeEngine.h>
#include <scenegraph/SceneGraph.h>

#include <set>

// Deletes every node the engine was told of and not told gone again, the context excepted.
inline void DeleteAnnouncedNodes(HalvexSG::SceneGraph& graph, const fake::Recorder& recorder,
                                 const HalvexSG::Node* context) {
  std::set<HalvexSG::Node*> live;
  for (const fake::Event& e : recorder.events) {
    if (e.kind == SceneGraphEvent::NodeCreated) {
      live.insert(e.node);
    } else if (e.kind == SceneGraphEvent::NodeDeleted) {
      live.erase(e.node);
    }
  }
  live.erase(const_cast<HalvexSG::Node*>(context));
  for (HalvexSG::Node* node : live) {
    graph.DeleteNode(node);
  }
}
