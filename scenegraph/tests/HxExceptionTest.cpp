/*
 * Checks that building an HxException for a node is itself a write: the constructor follows the
 * node to its context and stores the decorated message there as the last-error text. The fixture
 * supplies a graph, a context and a mesh linked to it, so the tests can compare reports made
 * through either node. Because that write is announced like other property changes, listeners run
 * inside the constructor, and a listener that throws in turn must not lead to endless recursion.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

using HalvexSG::Node;
using namespace sgtest;

namespace {

struct ScenegraphHxException : ::testing::Test {
  std::shared_ptr<HalvexSG::SceneGraph> graph = MakeGraph();
  Node* context = graph->CreateNode(NodeTypes::Context);
  // The link is set in the init function, where writes raise no notification. The context is
  // declared before the child, so it already exists when the lambda reads it.
  Node* child = graph->CreateNode(NodeTypes::Mesh, [this](Node* n) { n->SetProperty<Node*>(kContextKey, context); });
  std::string& LastError() { return context->GetProperty<std::string>(kLastError); }
};

}  // namespace

TEST_F(ScenegraphHxException, LastErrorTextForContextAndOwnedNodes) {
  struct Case {
    const char* message;
    const char* file;
    int line;
    int code;
    bool onChild;
    const char* expected;
  };
  const Case cases[] = {
      {"null object", "F", 7, -12, false, "null object  //// HXEXCEPTION : FILE=F LINE=7 ERROR=-12 ////"},
      {"invalid argument type", "src/api.cpp", 120, -13, true,
       "invalid argument type  //// HXEXCEPTION : FILE=src/api.cpp LINE=120 ERROR=-13 ////"},
      {"", "x.cpp", 0, 5, false, "  //// HXEXCEPTION : FILE=x.cpp LINE=0 ERROR=5 ////"},
      {"neg line", "y", -3, 0, true, "neg line  //// HXEXCEPTION : FILE=y LINE=-3 ERROR=0 ////"},
  };
  for (const auto& c : cases) {
    // Nothing is thrown here: construction alone stores the text, so each pass overwrites the text
    // of the one before.
    HxException e(c.file, c.line, c.code, c.message, c.onChild ? child : context);
    EXPECT_EQ(LastError(), c.expected);
    EXPECT_STREQ(e.what(), c.message);  // what() carries no decoration
    EXPECT_EQ(e.GetErrorCode(), c.code);
  }
}

TEST_F(ScenegraphHxException, WritesNothingWithoutANodeOrContext) {
  // This assigns through the reference and bypasses SetProperty, so it only plants a marker that
  // an unwanted write would replace.
  LastError() = "before";
  HxException noNode("f", 1, -1, "no node");
  Node* orphan = graph->CreateNode(NodeTypes::Camera);  // owning context still null
  HxException orphaned("f", 1, -1, "orphan", orphan);
  HxException defaulted;
  HxException copy(noNode);
  copy = orphaned;
  EXPECT_EQ(LastError(), "before");
  EXPECT_EQ(defaulted.GetErrorCode(), 0);
  EXPECT_STREQ(defaulted.what(), "");
  EXPECT_EQ(copy.GetErrorCode(), -1);
  EXPECT_STREQ(copy.what(), "orphan");
}

TEST_F(ScenegraphHxException, WriteIsAnnouncedAndReplacesTheLastText) {
  RecordingListener listener(*graph);
  HxException("f", 1, -1, "first", child);
  // Both temporaries end with their statement, yet the text stays, because it lives in the
  // context. Two constructions give two events, and both name the context although the exceptions
  // were raised for the child.
  HxException("f", 2, -2, "second", child);
  EXPECT_EQ(LastError(), "second  //// HXEXCEPTION : FILE=f LINE=2 ERROR=-2 ////");
  ASSERT_EQ(listener.events.size(), 2u);
  EXPECT_EQ(listener.events[1].node, context);
  EXPECT_EQ(listener.events[1].key, kLastError);
  EXPECT_EQ(listener.events[1].change, nullptr);
  EXPECT_TRUE(context->GetPropertyObject(kLastError).IsDirty());
}

TEST_F(ScenegraphHxException, LookupFailuresReplaceTheException) {
  HalvexSG::PropertySet noLink;
  // A node built straight from a property set, with no graph, can lack the context link
  // altogether, so the lookup throws out of the constructor and no HxException comes into being.
  Node withoutLink(NodeTypes::Mesh, noLink, nullptr);
  EXPECT_THROW(HxException("f", 1, -1, "m", &withoutLink), HalvexSG::property_not_found_error);

  HalvexSG::PropertySet wrongLink;
  // Here the link key exists but holds an int, so reading it as a node pointer fails on the type
  // instead.
  wrongLink.AddProperty<int>(kContextKey, 0);
  Node withWrongLink(NodeTypes::Mesh, wrongLink, nullptr);
  EXPECT_THROW(HxException("f", 1, -1, "m", &withWrongLink), std::bad_typeid);
}

TEST(ScenegraphErrors, PropertyErrorTexts) {
  EXPECT_STREQ(HalvexSG::property_not_found_error().what(), "Property not found");
  EXPECT_STREQ(HalvexSG::property_type_error().what(), "Property type does not match");
  EXPECT_STREQ(HalvexSG::property_key_exists_error().what(), "Property key already exists");
}

TEST_F(ScenegraphHxException, ListenerRefusingTheLastErrorTextEndsTheRecursion) {
  // Every change is refused with an exception for the node: reporting the last-error text is a
  // change too, so without a stop this would recurse until the stack runs out.
  int calls = 0;
  // The write to the child makes call 1, whose exception writes the context's text and so makes
  // call 2, this time for the context. The bound of 3 below allows one further round but no
  // unbounded chain.
  graph->RegisterCallback(SceneGraphEvent::PropertyChanged,
                          [&](Node* node, const unsigned&, void*) {
                            ++calls;
                            throw HxException("listener.cpp", 9, -7, "refused", node);
                          });
  child->AddProperty<int>(1000, 0);
  EXPECT_THROW(child->SetProperty<int>(1000, 1), HxException);
  // The value is stored before listeners are told, so their refusal does not roll it back.
  EXPECT_EQ(child->GetProperty<int>(1000), 1);
  EXPECT_EQ(LastError(), "refused  //// HXEXCEPTION : FILE=listener.cpp LINE=9 ERROR=-7 ////");
  EXPECT_LE(calls, 3);
}
