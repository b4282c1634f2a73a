// The plug-in's built-in self-tests, run from the host's self-test facility: the context
// management, node-material, pattern-node and core-node tests, the checks they share and the
// throwaway graphs and render contexts they work on.
#pragma once

#include "core/rendercontext.h"

#include <hostsim/nodes.h>
#include <hostsim/unittest.h>

#include <unordered_set>
#include <vector>

namespace brevix::glintwork
{

// ---- Test ids ----
extern const Id UNITTEST_CONTEXT;       // "brevix.unittest.glintwork.context"
extern const Id UNITTEST_NODEMATERIAL;  // "brevix.unittest.glintwork.nodematerial"
extern const Id UNITTEST_NODES;         // "brevix.unittest.glintwork.nodes"
extern const Id UNITTEST_CORENODES;     // "brevix.unittest.glintwork.corenodes"

// Registers the four self-test classes with the host (module load); a failure withdraws what was
// registered and is returned. Unregister withdraws them again.
Result<void> RegisterUnitTests();
void UnregisterUnitTests();

// ---- Shared checks ----

// The result of one check: success when it passed, else a unit-test error with the message.
Result<void> CheckCase(bool passed, SourcePosition position, const char* message);
// Runs an edit in one transaction of the graph: committed when the edit succeeds, rolled back
// (and its error returned) when it fails.
Result<void> EditInTransaction(NodeGraph& graph, const std::function<Result<void>()>& edit);

// Writes a diagnostic line (not a result) to the host's output.
void WriteTestDiagnostic(SourcePosition position, const String& text);

// A node alone in a graph of its own. The handle keeps its graph: the graph belongs to nobody else.
struct TestGraphNode
{
  NodeGraph graph;
  GraphNode node;
};
// A new graph over the host's node system holding one node "node" of the template; an empty node
// (and no error) when any step fails.
TestGraphNode CreateTestGraphNode(Id nodeId);
// The smallest node material: an uber node "uber" whose "result" feeds the surface input of a
// material end node "material". The first failing step's error, and no graph.
Result<NodeGraph> CreateUberTestMaterialGraph();
// A private render context on the CPU alone with scene locking. The context manager's error is
// returned; a context that cannot be created gives an empty reference and no error.
Result<RenderContextRef> CreateUnitTestContext();

// Id getters of the node tests.
const std::vector<Id>& RenderNoiseClassIds();  // 31 noise classes
const std::vector<Id>& BlendModeIds();         // 37 blend modes
const std::vector<Id>& GlintworkNodeIds();     // the plug-in's nodes the tests instantiate

// The core nodes the plug-in translates, with the shape its translations were written for.
struct CoreNodeCase
{
  const char* label;
  const char* nodeId;
  Int64 inputs;
  Int64 outputs;
  Int64 operations;  // values of the "operation" enumeration port; 0 without one
};
const std::vector<CoreNodeCase>& CoreNodeIds();

// Counts the node's input and output ports against the expected numbers: two results, input
// first. Only an error of the host's graph operations is returned.
Result<void> TestPortCounts(UnitTestInterface& test, const GraphNode& node, const String& name,
                            Int64 expectedInputs, Int64 expectedOutputs);
// Counts the values of an operation port's enumeration type (0 for an invalid port or a type
// that is no enumeration) against the expected number: one result.
Result<void> TestOperationCount(UnitTestInterface& test, const GraphNode& operationPort, const String& name,
                                Int64 expectedOperations);

// Bakes one output port of the node at 16 x 16 through the plug-in's graph-node bake, averages
// the pixels over the requested pixel count and compares every channel with the expected colour
// within 0.001: one result "Test: "<name>"". Only an error of the port lookup is returned.
Result<void> ComputeNodeTest(UnitTestInterface& test, const GraphNode& node, Id outputPortId, const String& name,
                             const Vec4f& expected);
// The comparison ComputeNodeTest makes: every channel within the tolerance (NaN never is).
bool ColorsMatch(const Vec4f& average, const Vec4f& expected);
constexpr Float32 NODE_TEST_TOLERANCE = 0.001f;

// ---- The four tests ----

class ContextUnitTest : public UnitTestInterface
{
public:
  Result<void> Run() override;
};

class NodeMaterialUnitTest : public UnitTestInterface
{
public:
  Result<void> Run() override;
};

class NodesUnitTest : public UnitTestInterface
{
public:
  Result<void> Run() override;
};

class CoreNodesUnitTest : public UnitTestInterface
{
public:
  Result<void> Run() override;
  const std::unordered_set<Id, IdHash>& GetTestedIds() const { return _testedIds; }

private:
  std::unordered_set<Id, IdHash> _testedIds;  // translator ids of the tested nodes
};

}  // namespace brevix::glintwork
