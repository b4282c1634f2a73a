/*
 * Tests setting composite inputs by name and running a composite on a frame buffer. A name is
 * first turned into a property key through a table, then the key is looked up on the node, and
 * last the kind of value is compared with what the property holds; the error code tells which step
 * failed. The fixture therefore creates nodes that carry only the inputs of their type. Running a
 * composite goes through the renderer of the frame buffer's context, which the recorder stands in
 * for.
 */
#include "ObjectsFixture.h"
#include "api/CompositeApi.h"

using VelkorLumetra::float3;

namespace {

class Composite : public ObjectsTest {
 protected:
  // A composite of a type with the inputs that type is created with.
  HalvexSG::Node* MakeComposite(vlm_uint type) {
    // Context and type are set on every composite, while input keys are added only for the types
    // listed. A type such as VLM_COMPOSITE_INVERSE ends up without inputs, which the tests rely on
    // to provoke refusals.
    return Graph().CreateNode(NodeTypes::Composite, [&](HalvexSG::Node* n) {
      n->SetProperty<vlm::NodeRef>(HxKey::Context, context);
      n->SetProperty<unsigned>(1, type);
      if (type == VLM_COMPOSITE_NORMALIZE) {
        n->AddProperty<vlm::NodeRef>(3, nullptr);
        n->AddProperty<unsigned>(4, 0u);
      } else if (type == VLM_COMPOSITE_LERP_VALUE) {
        n->AddProperty<vlm::NodeRef>(6, nullptr);
        n->AddProperty<vlm::NodeRef>(7, nullptr);
        n->AddProperty<vlm::NodeRef>(8, nullptr);
      } else if (type == VLM_COMPOSITE_CONSTANT) {
        n->AddProperty<float3>(5, float3(0, 0, 0, 0));
      }
    });
  }
};

TEST_F(Composite, NameTableHoldsThirteenLowerCaseNames) {
  const auto& map = VlmTables::CompositeInputNameMap();
  EXPECT_EQ(map.size(), 13u);
  std::uint32_t key = 0;
  // Looks up each name of the table through the search function, so an entry that the search
  // cannot find, or finds under another key, is caught.
  for (const auto& entry : map) {
    EXPECT_TRUE(VlmTables::FindCompositeInputKey(entry.first.c_str(), key));
    EXPECT_EQ(key, entry.second);
  }
  // The search ignores case: the stored names are in lower case, yet this mixed spelling must be
  // found.
  EXPECT_TRUE(VlmTables::FindCompositeInputKey("LUT.Color", key));
  EXPECT_EQ(key, 14u);
  EXPECT_FALSE(VlmTables::FindCompositeInputKey("normalize.aov", key));
  EXPECT_FALSE(VlmTables::FindCompositeInputKey(nullptr, key));
}

TEST_F(Composite, InputsByNameBelongToTheType) {
  HalvexSG::Node* normalize = MakeComposite(VLM_COMPOSITE_NORMALIZE);
  // The name leads to key 4, the unsigned input added by the fixture. The next setter writes the
  // same property, so both entry points must agree on the key.
  ASSERT_EQ(vlmCompositeSetInput1u(normalize, "Normalize.AOVType", 5), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned>(normalize, 4), 5u);
  ASSERT_EQ(vlmCompositeSetInputOp(normalize, "normalize.aovtype", 6), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned>(normalize, 4), 6u);

  EXPECT_EQ(vlmCompositeSetInput1u(normalize, "normalize.aov", 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs(""));
  EXPECT_EQ(vlmCompositeSetInputLUT(normalize, "lut.lut", nullptr), VLM_ERROR_INVALID_PARAMETER);
  // This input exists but holds a node reference, so an unsigned value gives the type error,
  // unlike the names above that lead to no input of this composite.
  EXPECT_EQ(vlmCompositeSetInput1u(normalize, "normalize.color", 1), VLM_ERROR_INVALID_PARAMETER_TYPE);
  // None of the refused calls may disturb the earlier value 6 or the empty reference.
  EXPECT_EQ(Stored<unsigned>(normalize, 4), 6u);
  EXPECT_EQ(Stored<vlm::NodeRef>(normalize, 3), nullptr);

  HalvexSG::Node* constant = MakeComposite(VLM_COMPOSITE_CONSTANT);
  ASSERT_EQ(vlmCompositeSetInput4f(constant, "constant.input", 1, 0.5f, 0, 1), VLM_SUCCESS);
  const float3 value = Stored<float3>(constant, 5);
  EXPECT_EQ(value.y, 0.5f);
  EXPECT_EQ(value.w, 1.0f);
  EXPECT_EQ(vlmCompositeSetInputC(constant, "constant.input", normalize), VLM_ERROR_INVALID_PARAMETER_TYPE);

  HalvexSG::Node* inverse = MakeComposite(VLM_COMPOSITE_INVERSE);
  // The name is known, as the constant composite showed, but this node has no such property; that
  // is a plain parameter error and not a type error.
  EXPECT_EQ(vlmCompositeSetInput4f(inverse, "constant.input", 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(Composite, ObjectInputsTakeAnyOfTheThreeKinds) {
  HalvexSG::Node* lerp = MakeComposite(VLM_COMPOSITE_LERP_VALUE);
  HalvexSG::Node* other = MakeComposite(VLM_COMPOSITE_INVERSE);
  HalvexSG::Node* frameBuffer = MakeNode(NodeTypes::FrameBuffer);
  HalvexSG::Node* material = MakeNode(NodeTypes::MaterialNode);

  // The names map to the keys added by the fixture: color0 is 6, color1 is 7 and weight is 8.
  ASSERT_EQ(vlmCompositeSetInputC(lerp, "lerp.color0", other), VLM_SUCCESS);
  EXPECT_EQ(Stored<vlm::NodeRef>(lerp, 6), other);
  ASSERT_EQ(vlmCompositeSetInputFb(lerp, "lerp.weight", frameBuffer), VLM_SUCCESS);
  EXPECT_EQ(Stored<vlm::NodeRef>(lerp, 8), frameBuffer);
  // Null is accepted and empties the reference.
  ASSERT_EQ(vlmCompositeSetInputC(lerp, "lerp.color0", nullptr), VLM_SUCCESS);
  EXPECT_EQ(Stored<vlm::NodeRef>(lerp, 6), nullptr);

  // The setter fixes which kind of object it takes: a composite is refused by the frame buffer
  // variant, although vlmCompositeSetInputC accepted the same node above.
  EXPECT_EQ(vlmCompositeSetInputFb(lerp, "lerp.color1", other), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  EXPECT_EQ(vlmCompositeSetInput1u(material, "lerp.color1", 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Stored<vlm::NodeRef>(lerp, 7), nullptr);
}

TEST_F(Composite, ComputeRunsOnTheFrameBuffersRenderer) {
  HalvexSG::Node* composite = MakeComposite(VLM_COMPOSITE_INVERSE);
  HalvexSG::Node* frameBuffer = MakeNode(NodeTypes::FrameBuffer);
  ASSERT_EQ(vlmCompositeCompute(composite, frameBuffer), VLM_SUCCESS);
  const fake::Call* call = recorder->Last("ResolveComposite");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->nodes[0], composite);
  EXPECT_EQ(call->nodes[1], frameBuffer);

  // Makes the recorder's renderer fail, to show that its error code reaches the caller unchanged.
  recorder->FailWith("ResolveComposite", VLM_ERROR_INTERNAL_ERROR, "Renderer::ResolveComposite: executeComp error");
  EXPECT_EQ(vlmCompositeCompute(composite, frameBuffer), VLM_ERROR_INTERNAL_ERROR);
  EXPECT_EQ(vlmCompositeCompute(composite, nullptr), VLM_ERROR_INVALID_PARAMETER);
  // A frame buffer is valid as the target but not as the composite to run.
  EXPECT_EQ(vlmCompositeCompute(frameBuffer, frameBuffer), VLM_ERROR_INVALID_PARAMETER);

  // A frame buffer whose context has no active renderer.
  context->GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin).reset();
  EXPECT_EQ(vlmCompositeCompute(composite, frameBuffer), VLM_ERROR_INVALID_OBJECT);
  EXPECT_TRUE(LastErrorIs("No active compute API set"));
}

}  // namespace
