// Material systems and nodes through the C interface, on a context of the fake engine plug-in.

#include <Vlm/VelkorLumetra.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeContext.h"
#include "material/MaterialNodes.h"
#include "tables/MaterialNodeTypes.h"

namespace {

using HalvexSG::Node;

// Adds a material system to the fake context and keeps the handles a test makes, so that TearDown
// can delete them as a client would. The tests call the C interface, then look at the nodes'
// properties and the recorder's events directly to see what the library did.
class MaterialTest : public FakeContextTest {
 protected:
  // The base class goes first, because the material system is created on its context.
  void SetUp() override {
    FakeContextTest::SetUp();
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &system), VLM_SUCCESS);
  }

  // As a client: every handle made is deleted, nothing else; what the library made on the
  // handles' behalf must go with them.
  void TearDown() override {
    recorder->failures.clear();
    // Newest first, so a handle goes before those made earlier; the system follows once the nodes
    // made from it are gone.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      EXPECT_EQ(vlmObjectDelete(*it), VLM_SUCCESS);
    }
    EXPECT_EQ(vlmObjectDelete(system), VLM_SUCCESS);
    // Zero here means that implicit constant nodes and the components of standard materials went
    // with their owners. It is read before the base class tears the context down.
    EXPECT_EQ(LiveMaterialNodes(), 0);
    FakeContextTest::TearDown();
  }

  // A failed creation is reported but does not stop the test: null comes back, and Keep does not
  // store it. Tests that go on to use the node's content can assert on it first.
  vlm_material_node Create(vlm_uint type) {
    vlm_material_node node = nullptr;
    EXPECT_EQ(vlmMaterialSystemCreateNode(system, type, &node), VLM_SUCCESS) << type;
    return Keep(node);
  }

  // A buffer of four floats, kept.
  vlm_buffer CreateBuffer() {
    const vlm_buffer_desc desc{4, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
    const float values[4] = {1, 2, 3, 4};
    vlm_buffer buffer = nullptr;
    EXPECT_EQ(vlmContextCreateBuffer(context, &desc, values, &buffer), VLM_SUCCESS);
    return Keep(buffer);
  }

  // Hands back what it was given, so a creation can be wrapped in it. Null is left out because
  // TearDown expects each deletion to succeed.
  template <class T>
  T Keep(T handle) {
    if (handle != nullptr) {
      kept.push_back(handle);
    }
    return handle;
  }
  // For a handle the test deletes itself; without this TearDown would delete it a second time. The
  // loop ends right after the erase, which invalidates the iterator.
  void Forget(void* handle) {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (*it == handle) {
        kept.erase(it);
        return;
      }
    }
  }

  // Material nodes the engine was told of and not told gone again.
  int LiveMaterialNodes() const {
    // Replays the whole event log: three creations and one deletion give 2. Implicit nodes and
    // components count too, so tests mostly compare with a number taken earlier instead of a fixed
    // one.
    int live = 0;
    for (const fake::Event& e : recorder->events) {
      if (e.type != NodeTypes::MaterialNode) {
        continue;
      }
      if (e.kind == SceneGraphEvent::NodeCreated) {
        ++live;
      } else if (e.kind == SceneGraphEvent::NodeDeleted) {
        --live;
      }
    }
    return live;
  }

  // A handle is the engine node's own address, so a cast is enough. Nothing checks the kind of the
  // object here.
  static Node* N(void* handle) { return static_cast<Node*>(handle); }
  // Reads the connection from the node's property, past the C interface; null means nothing is
  // connected. On a standard material this shows its own inputs, not those of its components.
  static Node* Input(void* node, vlm_uint key) { return N(node)->GetProperty<vlm::NodeRef>(key); }
  // The nodes the library made for this node's inputs and must delete with it or when they are
  // replaced. It is returned by reference, so a test that needs an earlier state has to copy it.
  static const vlm::NodeSet& Implicit(void* node) { return N(node)->GetProperty<vlm::NodeSet>(HxKey::OwnedInputNodes); }

  // The index is the position in the type's input list, not the key. The answers seen in these
  // tests are 1 for a constant of four floats, 2 for an unsigned value, 3 for nothing connected
  // and 5 for a buffer.
  vlm_uint InputKind(void* node, vlm_int index) {
    vlm_uint kind = 0;
    EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, index, 0x1107, sizeof kind, &kind, nullptr), VLM_SUCCESS);
    return kind;
  }
  std::string InputName(void* node, vlm_int index) {
    // Zeroed, so a query that writes nothing gives an empty string.
    char name[64] = {};
    EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, index, 0x1104, sizeof name, name, nullptr), VLM_SUCCESS);
    return name;
  }
  // For an input of a standard material this is the key within the component, not the key the
  // standard material is addressed by.
  vlm_uint InputKey(void* node, vlm_int index) {
    vlm_uint key = 0;
    EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, index, 0x1103, sizeof key, &key, nullptr), VLM_SUCCESS);
    return key;
  }

  vlm_material_system system = nullptr;
  // Untyped because nodes, buffers, cameras and post effects are all deleted through the same
  // call; held in order of creation.
  std::vector<void*> kept;
};

TEST_F(MaterialTest, InvalidTypesAreRefused) {
  for (vlm_uint type : {0u, 26u, 55u, 79u, 96u, 1000u}) {
    // Starts as a non-null value to show that a refused creation writes null to the output.
    vlm_material_node node = reinterpret_cast<vlm_material_node>(0x1);
    EXPECT_EQ(vlmMaterialSystemCreateNode(system, type, &node), VLM_ERROR_INVALID_PARAMETER) << type;
    EXPECT_EQ(node, nullptr);
    // rfind with position 0 finds the text only at the very start, so this compares a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(LastError().rfind("Invalid material type", 0), 0u) << LastError();
  }
  EXPECT_EQ(LiveMaterialNodes(), 0);
  // A camera is no material system.
  vlm_camera camera = nullptr;
  ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
  Keep(camera);
  vlm_material_node node = nullptr;
  // Handles of different kinds are interchangeable to the compiler, so the library has to check
  // the kind at run time.
  EXPECT_EQ(vlmMaterialSystemCreateNode(camera, 1, &node), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMaterialSystemCreateNode(nullptr, 1, &node), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(MaterialTest, EveryValidTypeHasItsInputsRasterInputsAndCount) {
  int valid = 0;
  for (vlm_uint type = 0; type < 100; ++type) {
    const VlmTables::MaterialNodeTypeSpec* spec = VlmTables::FindMaterialNodeType(type);
    // Numbers without a table entry are no types. The standard material is left out because its
    // inputs belong to its components; it has tests of its own.
    if (spec == nullptr || type == VLM_MATERIAL_NODE_STANDARD) {
      continue;
    }
    ++valid;
    vlm_material_node node = Create(type);
    ASSERT_NE(node, nullptr);
    std::uint64_t count = 0;
    ASSERT_EQ(vlmMaterialNodeGetInfo(node, 0x1103, sizeof count, &count, nullptr), VLM_SUCCESS);
    EXPECT_EQ(count, spec->inputs.size()) << type;
    for (std::size_t i = 0; i < spec->inputs.size(); ++i) {
      EXPECT_EQ(InputKey(node, static_cast<vlm_int>(i)), spec->inputs[i].key) << type;
    }
    vlm_uint key = 0;
    // The count is the first index out of range, as indices start at 0.
    EXPECT_EQ(vlmMaterialNodeGetInputInfo(node, static_cast<vlm_int>(count), 0x1103, 4, &key, nullptr),
              VLM_ERROR_INVALID_PARAMETER);
    // The raster inputs exist on each of these types and start unconnected.
    for (vlm_uint raster : VlmTables::kRasterInputKeys) {
      EXPECT_EQ(Input(node, raster), nullptr);
    }
    vlm_uint reported = 0;
    ASSERT_EQ(vlmMaterialNodeGetInfo(node, 0x1101, 4, &reported, nullptr), VLM_SUCCESS);
    EXPECT_EQ(reported, type);
    // The node refers back to the system it was made from.
    EXPECT_EQ(N(node)->GetProperty<vlm::NodeRef>(0x1102), N(system));
  }
  // Fixes the number of types, since the loop would silently skip one that had dropped out of the
  // table.
  EXPECT_EQ(valid, 68);
  // A second node of a type leaves its count as it was.
  Create(VLM_MATERIAL_NODE_DIFFUSE);
  // The count is kept on the context per type, not per node. If a second creation added its inputs
  // again, the 3 would become 6.
  EXPECT_EQ(context->GetProperty<vlm::UintToIntMap>(HxKey::MaterialInputCounts).at(1), 3);
}

TEST_F(MaterialTest, ValueKindsAndDefaultsOfTheSpecialInputs) {
  vlm_material_node arithmetic = Create(VLM_MATERIAL_NODE_ARITHMETIC);
  vlm_material_node lookup = Create(VLM_MATERIAL_NODE_INPUT_LOOKUP);
  vlm_material_node uv = Create(VLM_MATERIAL_NODE_UV_PROCEDURAL);
  vlm_material_node constant = Create(VLM_MATERIAL_NODE_CONSTANT_TEXTURE);
  vlm_material_node image = Create(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
  EXPECT_EQ(N(arithmetic)->GetProperty<unsigned int>(VLM_MATERIAL_INPUT_OP), 0u);
  EXPECT_EQ(N(lookup)->GetProperty<unsigned int>(VLM_MATERIAL_INPUT_VALUE), 1u);
  EXPECT_EQ(N(uv)->GetProperty<unsigned int>(VLM_MATERIAL_INPUT_UV_TYPE), 0u);
  const VelkorLumetra::float3& value = N(constant)->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
  EXPECT_EQ(value.x, 0.0f);
  EXPECT_EQ(value.w, 0.0f);
  EXPECT_EQ(InputKind(arithmetic, 2), 2u);  // "op"
  EXPECT_EQ(InputKind(constant, 0), 1u);
  EXPECT_EQ(InputKind(image, 1), 3u);  // "data", not connected
  // The data input may change its property type, as it can hold different kinds of objects; uv may
  // not.
  EXPECT_TRUE(N(image)->GetPropertyObject(VLM_MATERIAL_INPUT_DATA).IsTypeChangeAllowed());
  EXPECT_FALSE(N(image)->GetPropertyObject(VLM_MATERIAL_INPUT_UV).IsTypeChangeAllowed());

  // The value query is answered by the engine, not from the node's property: op is still stored as
  // 0, yet 7 comes back.
  recorder->inputUint = 7;
  vlm_uint op = 0;
  std::size_t size = 0;
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(arithmetic, 2, 0x1106, sizeof op, &op, &size), VLM_SUCCESS);
  EXPECT_EQ(op, 7u);
  EXPECT_EQ(size, 4u);
  // An unconnected input answers 8 zero bytes.
  unsigned char bytes[8];
  // Filled with a nonzero pattern so that the zeros checked below must have been written by the
  // query.
  std::memset(bytes, 0xAB, sizeof bytes);
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(image, 1, 0x1106, sizeof bytes, bytes, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  for (unsigned char b : bytes) {
    EXPECT_EQ(b, 0);
  }
  // The key is valid for this node, but the input takes a connection and not an unsigned value,
  // hence the error about the type.
  EXPECT_EQ(vlmMaterialNodeSetInputUByKey(image, VLM_MATERIAL_INPUT_UV, 3), VLM_ERROR_INVALID_PARAMETER_TYPE);
}

TEST_F(MaterialTest, NamesAreMatchedExactly) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  EXPECT_EQ(vlmMaterialNodeSetInputF(diffuse, "Color", 1, 0, 0, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMaterialNodeSetInputF(diffuse, nullptr, 1, 0, 0, 1), VLM_ERROR_INVALID_PARAMETER);
  // Still unconnected after both refused calls; only the exact name below changes it.
  EXPECT_EQ(InputKind(diffuse, 0), 3u);
  EXPECT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 0, 0, 1), VLM_SUCCESS);
  EXPECT_EQ(InputKind(diffuse, 0), 1u);
  EXPECT_EQ(InputName(diffuse, 2), "roughness");
  EXPECT_EQ(InputKey(diffuse, 2), 6u);
  // A name the node lacks (a valid name of another type's input).
  EXPECT_EQ(vlmMaterialNodeSetInputF(diffuse, "weight", 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(MaterialTest, FourFloatsAreHeldByImplicitConstantNodes) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  const int before = LiveMaterialNodes();
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0.1f, 0.2f, 0.3f, 1.0f), VLM_SUCCESS);
  Node* first = Input(diffuse, VLM_MATERIAL_INPUT_COLOR);
  ASSERT_NE(first, nullptr);
  // Property 0x1101 is the node's type; 19 is the constant node that holds the four floats.
  EXPECT_EQ(first->GetProperty<unsigned int>(0x1101), 19u);
  EXPECT_EQ(first->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE).y, 0.2f);
  // Being in the owner's set is what marks the node as the library's to delete.
  EXPECT_EQ(Implicit(diffuse).count(first), 1u);
  EXPECT_EQ(LiveMaterialNodes(), before + 1);

  // Setting it again replaces the constant node.
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
  Node* second = Input(diffuse, VLM_MATERIAL_INPUT_COLOR);
  // Only the addresses are compared, as the first node is deleted by now and must not be read.
  // They are sure to differ only if the new node is made before the old one is freed.
  EXPECT_NE(second, first);
  EXPECT_EQ(Implicit(diffuse).size(), 1u);
  EXPECT_EQ(LiveMaterialNodes(), before + 1);

  // A user node takes its place and is never deleted when replaced in turn.
  vlm_material_node user = Create(VLM_MATERIAL_NODE_CHECKER_TEXTURE);
  ASSERT_EQ(vlmMaterialNodeSetInputN(diffuse, "color", user), VLM_SUCCESS);
  EXPECT_TRUE(Implicit(diffuse).empty());
  // The constant made this before + 1 and the user node before + 2; connecting the user node
  // deleted the constant, which gives before + 1 again.
  EXPECT_EQ(LiveMaterialNodes(), before + 1);
  ASSERT_EQ(vlmMaterialNodeSetInputN(diffuse, "color", nullptr), VLM_SUCCESS);
  // Disconnecting leaves the user node alive, because it was not in the set of implicit nodes.
  EXPECT_EQ(LiveMaterialNodes(), before + 1);
  EXPECT_EQ(InputKind(diffuse, 0), 3u);

  // On a constant texture the value is stored in place.
  vlm_material_node constant = Create(VLM_MATERIAL_NODE_CONSTANT_TEXTURE);
  const int live = LiveMaterialNodes();
  ASSERT_EQ(vlmMaterialNodeSetInputF(constant, "value", 4, 3, 2, 1), VLM_SUCCESS);
  EXPECT_EQ(N(constant)->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE).x, 4.0f);
  // No implicit node is needed here, since the input itself holds four floats.
  EXPECT_EQ(LiveMaterialNodes(), live);
}

// A replaced constant node is gone from the graph, and deleting objects afterwards (which walks
// the graph's nodes for references) never meets it.
TEST_F(MaterialTest, AReplacedConstantNodeIsGoneBeforeLaterDeletions) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 1, 1, 1), VLM_SUCCESS);
  Node* replaced = Input(diffuse, VLM_MATERIAL_INPUT_COLOR);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 0, 0, 0, 1), VLM_SUCCESS);
  const vlm::SharedSceneGraph graph = N(diffuse)->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
  // The pointer is stale by now and serves only as an address to look up.
  EXPECT_FALSE(graph->ContainsNode(replaced));
  EXPECT_TRUE(graph->ContainsNode(Input(diffuse, VLM_MATERIAL_INPUT_COLOR)));

  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
  // Taken off the list first, because the test deletes this node itself.
  Forget(diffuse);
  EXPECT_EQ(vlmObjectDelete(diffuse), VLM_SUCCESS);
}

TEST_F(MaterialTest, ReconnectingTheHeldImplicitNodeChangesNothing) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  ASSERT_EQ(vlmMaterialNodeSetInputF(diffuse, "color", 1, 1, 1, 1), VLM_SUCCESS);
  Node* held = Input(diffuse, VLM_MATERIAL_INPUT_COLOR);
  const int deletions = recorder->CountEvents(SceneGraphEvent::NodeDeleted);
  // The new node is the very one being replaced. Deleting the old connection without comparing the
  // two would leave the input pointing at a freed node.
  ASSERT_EQ(vlmMaterialNodeSetInputNByKey(diffuse, VLM_MATERIAL_INPUT_COLOR, held), VLM_SUCCESS);
  EXPECT_EQ(recorder->CountEvents(SceneGraphEvent::NodeDeleted), deletions);
  EXPECT_EQ(Input(diffuse, VLM_MATERIAL_INPUT_COLOR), held);
  EXPECT_EQ(held->GetProperty<unsigned int>(0x1101), 19u);  // still alive (ASan would object otherwise)
  EXPECT_EQ(InputKind(diffuse, 0), 1u);
}

TEST_F(MaterialTest, AFailedConnectionLeavesNoConstantNode) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  vlm_material_node arithmetic = Create(VLM_MATERIAL_NODE_ARITHMETIC);
  // Taken after both creations, so that only the failing calls could change it.
  const int live = LiveMaterialNodes();
  // A key the node lacks, and an input that holds an unsigned value.
  EXPECT_EQ(vlmMaterialNodeSetInputFByKey(diffuse, VLM_MATERIAL_INPUT_WEIGHT, 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER);
  // The key belongs to the node but its value is unsigned, so the error is about the type; a key
  // the node lacks gives the plain parameter error.
  EXPECT_EQ(vlmMaterialNodeSetInputFByKey(arithmetic, VLM_MATERIAL_INPUT_OP, 1, 1, 1, 1),
            VLM_ERROR_INVALID_PARAMETER_TYPE);
  EXPECT_EQ(LiveMaterialNodes(), live);
  EXPECT_TRUE(Implicit(diffuse).empty());
  EXPECT_TRUE(Implicit(arithmetic).empty());
}

TEST_F(MaterialTest, SecondHandlesMustBeOfTheirKind) {
  vlm_material_node texture = Create(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
  vlm_buffer buffer = CreateBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", buffer), VLM_ERROR_INVALID_PARAMETER);
  // Checks that the call failed over the kind of the handle; an unknown input name gives the same
  // error code.
  EXPECT_EQ(LastError().rfind("invalid argument type", 0), 0u);
  EXPECT_EQ(vlmMaterialNodeSetInputImageDataByKey(texture, VLM_MATERIAL_INPUT_DATA, buffer),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMaterialNodeSetInputN(texture, "uv", buffer), VLM_ERROR_INVALID_PARAMETER);
  // The same buffer is accepted on the same input by the setter meant for buffers.
  ASSERT_EQ(vlmMaterialNodeSetInputBufferData(texture, "data", buffer), VLM_SUCCESS);
  EXPECT_EQ(InputKind(texture, 1), 5u);
  void* handle = nullptr;
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(texture, 1, 0x1106, sizeof handle, &handle, nullptr), VLM_SUCCESS);
  // For a connected buffer the value query answers the handle the client passed in.
  EXPECT_EQ(handle, buffer);
  // Null disconnects the input, which takes it back to kind 3.
  ASSERT_EQ(vlmMaterialNodeSetInputBufferData(texture, "data", nullptr), VLM_SUCCESS);
  EXPECT_EQ(InputKind(texture, 1), 3u);
}

TEST_F(MaterialTest, StandardMaterialAnswersThroughItsComponents) {
  vlm_material_node standard = Create(VLM_MATERIAL_NODE_STANDARD);
  ASSERT_NE(standard, nullptr);
  vlm_uint type = 0;
  std::uint64_t count = 0;
  ASSERT_EQ(vlmMaterialNodeGetInfo(standard, 0x1101, 4, &type, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmMaterialNodeGetInfo(standard, 0x1103, 8, &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, 21u);
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(InputName(standard, 0), "diffuse.color");
  EXPECT_EQ(InputName(standard, 9), "refraction.ior");
  EXPECT_EQ(InputName(standard, 16), "glossy.roughness_y");
  EXPECT_EQ(InputKey(standard, 0), 0u);  // the diffuse component's own key
  EXPECT_EQ(InputKind(standard, 0), 1u);
  // The value query goes to the engine here as well, so the recorder is given the color to answer
  // with. The node's own stored value is checked further down.
  recorder->inputFloat4 = VelkorLumetra::float3(0.7f, 0.7f, 0.7f, 1.0f);
  float value[4] = {};
  ASSERT_EQ(vlmMaterialNodeGetInputInfo(standard, 0, 0x1106, sizeof value, value, nullptr), VLM_SUCCESS);
  EXPECT_EQ(value[0], 0.7f);
  EXPECT_EQ(value[3], 1.0f);
  // The component's constant node holds the creation value.
  const auto& components = N(standard)->GetProperty<vlm::StandardComponentMap>(vlm::kStandardComponentsKey);
  ASSERT_EQ(components.size(), 9u);
  // The standard material is itself the component for the transparency weight, so eight of the
  // nine entries are other nodes.
  EXPECT_EQ(components.at(TransparencyWeight), standard);
  Node* diffuse = N(components.at(Diffuse));
  // Key 0 is the color input of the diffuse component.
  EXPECT_EQ(Input(diffuse, 0)->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE).x, 0.7f);
  // The blend chain.
  EXPECT_EQ(Input(standard, VLM_MATERIAL_INPUT_COLOR0), N(components.at(ClearcoatGlossyWeight)));
  EXPECT_EQ(Input(standard, VLM_MATERIAL_INPUT_COLOR1), N(components.at(Transparency)));
  // Input 13 is the standard material's own weight; index 17 is out of range.
  EXPECT_EQ(InputKey(standard, 13), 11u);
  vlm_uint key = 0;
  EXPECT_EQ(vlmMaterialNodeGetInputInfo(standard, 17, 0x1103, 4, &key, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // A name buffer that is too small is no error here; the size is answered.
  char small[4] = {'x', 'x', 'x', 'x'};
  std::size_t size = 0;
  EXPECT_EQ(vlmMaterialNodeGetInputInfo(standard, 0, 0x1104, sizeof small, small, &size), VLM_SUCCESS);
  // The size includes the terminating zero: 13 characters and 1 make 14. The buffer of 4 is left
  // as it was.
  EXPECT_EQ(size, sizeof("diffuse.color"));
  EXPECT_EQ(small[0], 'x');
}

TEST_F(MaterialTest, StandardMaterialInputsGoToTheirComponents) {
  vlm_material_node standard = Create(VLM_MATERIAL_NODE_STANDARD);
  const auto& components = N(standard)->GetProperty<vlm::StandardComponentMap>(vlm::kStandardComponentsKey);
  Node* refraction = N(components.at(Refraction));
  Node* glossyDiffuse = N(components.at(GlossyDiffuseWeight));
  // A copy, not a reference, so that it can be compared with the set after the calls.
  const vlm::NodeSet ownBefore = Implicit(standard);
  const int live = LiveMaterialNodes();

  // Repeated four-float sets replace the component's constant node: nothing accumulates.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "refraction.roughness", 0.2f, 0.2f, 0.2f, 1.0f), VLM_SUCCESS);
    // Each pass makes one constant node and deletes the one before it, so the number stays level.
    EXPECT_EQ(LiveMaterialNodes(), live);
  }
  Node* constant = Input(refraction, VLM_MATERIAL_INPUT_ROUGHNESS);
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE).x, 0.2f);
  // The constant belongs to the component whose input it feeds, and the standard material's own
  // set is unchanged.
  EXPECT_EQ(Implicit(refraction).count(constant), 1u);
  EXPECT_EQ(Implicit(standard), ownBefore);

  // A node connection on 286 lands on component 6's weight; the standard's own inputs stay.
  vlm_material_node user = Create(VLM_MATERIAL_NODE_CHECKER_TEXTURE);
  // Both the component and the standard material have an input with the weight key; this pointer
  // shows that the call reached the right one.
  const Node* ownWeight = Input(standard, VLM_MATERIAL_INPUT_WEIGHT);
  ASSERT_EQ(vlmMaterialNodeSetInputNByKey(standard, 286, user), VLM_SUCCESS);
  EXPECT_EQ(Input(glossyDiffuse, VLM_MATERIAL_INPUT_WEIGHT), N(user));
  EXPECT_EQ(Input(standard, VLM_MATERIAL_INPUT_WEIGHT), ownWeight);
  // Weight (11) is the standard material's own input.
  ASSERT_EQ(vlmMaterialNodeSetInputF(standard, "weight", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
  Node* weight = Input(standard, VLM_MATERIAL_INPUT_WEIGHT);
  EXPECT_EQ(weight->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE).x, 0.5f);
  EXPECT_EQ(Implicit(standard).count(weight), 1u);
  // The user node took the place of component 6's constant weight, which is gone.
  EXPECT_EQ(LiveMaterialNodes(), live);
}

TEST_F(MaterialTest, QueriesRefuseUnknownKeysAndSmallBuffers) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  vlm_uint value = 0;
  // The node stores its system under 0x1102, but the query does not offer that key.
  EXPECT_EQ(vlmMaterialNodeGetInfo(diffuse, 0x1102, 4, &value, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().rfind("Invalid material node info requested", 0), 0u);
  std::uint64_t count = 0;
  // A value no query gives, to show that a refused query leaves the size alone.
  std::size_t size = 99;
  // The count takes 8 bytes, so room for 4 is refused.
  EXPECT_EQ(vlmMaterialNodeGetInfo(diffuse, 0x1103, 4, &count, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 99u);
  // With no room and no destination only the needed size is answered, which lets a client ask
  // before it allocates.
  EXPECT_EQ(vlmMaterialNodeGetInfo(diffuse, 0x1103, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(vlmMaterialNodeGetInputInfo(diffuse, 0, 0x1105, 4, &value, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMaterialNodeGetInputInfo(diffuse, -1, 0x1103, 4, &value, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // A material system is not a material node, though the type key is a valid one.
  EXPECT_EQ(vlmMaterialNodeGetInfo(system, 0x1101, 4, &value, nullptr), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(MaterialTest, BakeAndSizeCheckTheirHandles) {
  vlm_material_node diffuse = Create(VLM_MATERIAL_NODE_DIFFUSE);
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_BLOOM, &effect), VLM_SUCCESS);
  Keep(effect);
  char output[16] = {};

  EXPECT_EQ(vlmMaterialNodeBake(context, 1, 2, 3, 4, 5, 6, 7, 8, output), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().rfind("invalid argument type", 0), 0u);
  EXPECT_EQ(vlmMaterialNodeBake(diffuse, 1, 2, 3, 4, 5, 6, 7, 8, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // Both refused calls were stopped before they reached the engine.
  EXPECT_EQ(recorder->Count("MaterialNodeBake"), 0);
  ASSERT_EQ(vlmMaterialNodeBake(diffuse, 1, 2, 3, 4, 5, 6, 7, 8, output), VLM_SUCCESS);
  const fake::Call* call = recorder->Last("MaterialNodeBake");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->nodes[0], N(diffuse));
  // The eighth number arrives in the last place.
  EXPECT_EQ(call->values[7], 8);
  recorder->bakeResult = -27;
  // A result from the engine is handed back to the client as it is.
  EXPECT_EQ(vlmMaterialNodeBake(diffuse, 1, 2, 3, 4, 5, 6, 7, 8, output), -27);

  vlm_int size = 0;
  // A post effect is refused, while a context, a material system and a material node are all
  // accepted below.
  EXPECT_EQ(vlmMaterialSystemGetSize(effect, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMaterialSystemGetSize(diffuse, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(recorder->Count("MaterialSystemGetSize"), 0);
  recorder->materialSystemSize = 4096;
  // The cast gives the braced list a single element type.
  for (void* handle : {static_cast<void*>(context), system, diffuse}) {
    // Reset on each pass, or the 4096 of the pass before could hide a call that wrote nothing.
    size = 0;
    ASSERT_EQ(vlmMaterialSystemGetSize(handle, &size), VLM_SUCCESS);
    EXPECT_EQ(size, 4096);
  }
}

// The buffer setter by key (internal: the export goes by name) refuses a key that is not an input
// of the node's type, as the exported setters by key do; so does a standard material, for a key
// that is neither its weight nor one of its components' inputs. Nothing is stored.
TEST_F(MaterialTest, KeysThatAreNoInputOfTheNodeAreRefused) {
  vlm_material_node texture = Create(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
  vlm_material_node standard = Create(VLM_MATERIAL_NODE_STANDARD);
  vlm_buffer buffer = CreateBuffer();
  ASSERT_NE(buffer, nullptr);
  // Read before the refused calls for the comparison after them; the local name hides the
  // fixture's member.
  Node* system = N(texture)->GetProperty<vlm::NodeRef>(vlm::kMaterialSystemKey);
  // 0x1101 and 0x1102 are properties of the node, its type and its system, so storing a buffer
  // there would destroy them. The color key is an input of other types, and a standard material
  // takes its diffuse color under 274 instead.
  for (vlm_uint key : {0xFFFFFFFBu, 0x1101u, 0x1102u, static_cast<vlm_uint>(VLM_MATERIAL_INPUT_COLOR), 999u}) {
    EXPECT_EQ(vlm::MaterialNodeSetInputBufferDataByKey(texture, key, buffer), VLM_ERROR_INVALID_PARAMETER) << key;
    EXPECT_EQ(vlmMaterialNodeSetInputNByKey(standard, key, texture), VLM_ERROR_INVALID_PARAMETER) << key;
    EXPECT_EQ(vlmMaterialNodeSetInputFByKey(standard, key, 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER) << key;
  }
  EXPECT_EQ(N(texture)->GetProperty<vlm::NodeRef>(vlm::kMaterialSystemKey), system);
  EXPECT_EQ(N(texture)->GetProperty<unsigned int>(0x1101), static_cast<unsigned int>(VLM_MATERIAL_NODE_IMAGE_TEXTURE));
  EXPECT_EQ(InputKind(texture, 1), 3u);  // "data", not connected
  // The same setter works with a key the type has, so the refusals above were due to the keys.
  ASSERT_EQ(vlm::MaterialNodeSetInputBufferDataByKey(texture, VLM_MATERIAL_INPUT_DATA, buffer), VLM_SUCCESS);
  EXPECT_EQ(InputKind(texture, 1), 5u);
  // The buffer was kept after the texture, so TearDown deletes it first; clearing the input means
  // the texture no longer refers to it then.
  ASSERT_EQ(vlm::MaterialNodeSetInputBufferDataByKey(texture, VLM_MATERIAL_INPUT_DATA, nullptr), VLM_SUCCESS);
}

}  // namespace
