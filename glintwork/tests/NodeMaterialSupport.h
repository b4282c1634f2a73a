// Node-material graphs for the tests: the plug-in's node descriptions and translators registered for
// a test, and the default graph (material end node fed by an uber surface).
#pragma once

#include "nodematerial/ids.h"
#include "nodematerial/node_material.h"

#include <hostsim/nodes.h>

#include <gtest/gtest.h>

namespace glintwork_test
{
using namespace brevix;
using namespace brevix::glintwork;

// Registers the plug-in's node descriptions (and any given in `extraDescriptions`) in the host's
// template repository and the translators in the graph-node registry; withdraws them again.
class NodeRegistration
{
public:
  explicit NodeRegistration(const String& extraDescriptions = {});
  ~NodeRegistration();
  bool ok = false;

private:
  std::vector<Id> _templates;
};

// Adds a node of the template under the root.
GraphNode AddNode(NodeGraph& graph, const char* id, const Id& templateId);
// The port of a node: "<" input or ">" output.
GraphNode Port(const NodeGraph& graph, const String& node, char side, const String& port);
// Connects node>output to node<input.
void Connect(const NodeGraph& graph, const String& from, const String& output, const String& to, const String& input);
// A graph with "material" (the end node) whose surface is fed by "uber".
NodeGraph MakeDefaultGraph();
// Sets an input port's value in a transaction of its own.
void SetPortValue(NodeGraph& graph, const String& node, const String& port, const Data& value);
Data Color(Float64 r, Float64 g, Float64 b);

// A preview provider that bakes every port to one colour at the texture size the request asks for
// (nothing for the empty size): the host's bake where the test needs only sizes or a known colour.
class FlatColourPreviewProvider : public PreviewImageProviderInterface
{
public:
  explicit FlatColourPreviewProvider(const Vec4f& colour) : _colour(colour) {}
  Result<void> Initialize(const DataDictionary& request, UInt32) override;
  Result<void> ComputeIteration() override { return OK(); }
  Result<PreviewOutput> TakeOutput() override;

private:
  Vec4f _colour;
  Int _width = 0, _height = 0;
};
// Descriptions of the host's operation nodes with the ports their translators read (float operands,
// id modes), for registration next to the plug-in's own nodes.
String OperationNodeDescriptions();

}  // namespace glintwork_test
