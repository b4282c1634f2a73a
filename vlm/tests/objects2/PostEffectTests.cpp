/*
 * Checks that post effect parameters can be set by name and read back by key. MakeEffect gives
 * each node the numbered properties its effect type holds, the setters have to find the right one
 * from a name, and the tests compare the stored value or the returned status. Because a node holds
 * only its own type's parameters, the same name can succeed on one effect and fail on another.
 */
#include "ObjectsFixture.h"

namespace {

class PostEffect : public ObjectsTest {
 protected:
  // A post effect of a type with the parameters that type is created with.
  HalvexSG::Node* MakeEffect(vlm_uint type) {
    // Types without a branch below, such as gamma correction, get only their type under key 0 and
    // therefore hold no parameter to set.
    return Graph().CreateNode(NodeTypes::PostEffect, [&](HalvexSG::Node* n) {
      n->SetProperty<vlm::NodeRef>(HxKey::Context, context);
      n->SetProperty<unsigned>(0, type);
      if (type == VLM_POST_EFFECT_WHITE_BALANCE) {
        n->AddProperty<unsigned>(4, 1u);
        n->AddProperty<float>(5, 6500.0f);
      } else if (type == VLM_POST_EFFECT_SIMPLE_TONEMAP) {
        n->AddProperty<float>(6, 0.0f);
        n->AddProperty<float>(7, 1.0f);
        n->AddProperty<unsigned>(8, 0u);
      } else if (type == VLM_POST_EFFECT_BLOOM) {
        n->AddProperty<float>(9, 0.1f);
        n->AddProperty<float>(10, 1.0f);
        n->AddProperty<float>(11, 0.1f);
      }
    });
  }
};

TEST_F(PostEffect, ParametersByNameIgnoreCapitals) {
  HalvexSG::Node* balance = MakeEffect(VLM_POST_EFFECT_WHITE_BALANCE);
  ASSERT_EQ(vlmPostEffectSetParameter1f(balance, "ColorTemp", 5000.0f), VLM_SUCCESS);
  // Reading the property directly shows which key the name leads to: colortemp is key 5 and
  // colorspace key 4, whatever the capitals.
  EXPECT_EQ(Stored<float>(balance, 5), 5000.0f);
  ASSERT_EQ(vlmPostEffectSetParameter1u(balance, "COLORSPACE", 2), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned>(balance, 4), 2u);
}

TEST_F(PostEffect, WrongNamesKindsAndHandlesFail) {
  HalvexSG::Node* balance = MakeEffect(VLM_POST_EFFECT_WHITE_BALANCE);
  HalvexSG::Node* tonemap = MakeEffect(VLM_POST_EFFECT_SIMPLE_TONEMAP);
  HalvexSG::Node* bloom = MakeEffect(VLM_POST_EFFECT_BLOOM);
  HalvexSG::Node* gamma = MakeEffect(VLM_POST_EFFECT_GAMMA_CORRECTION);
  // The calls run while the array is being filled, so all of them have been made before the loop
  // compares the first status. A name the effect does not hold gives INVALID_PARAMETER; a held
  // name with the wrong value type gives INVALID_PARAMETER_TYPE.
  struct Case {
    vlm_int status;
    vlm_int expected;
  } cases[] = {
      {vlmPostEffectSetParameter1f(bloom, "colortemp", 1.0f), VLM_ERROR_INVALID_PARAMETER},      // not held
      {vlmPostEffectSetParameter1f(tonemap, "tonemap", 1.0f), VLM_ERROR_INVALID_PARAMETER_TYPE},  // unsigned
      {vlmPostEffectSetParameter4f(balance, "colortemp", 1, 2, 3, 4), VLM_ERROR_INVALID_PARAMETER_TYPE},
      {vlmPostEffectSetParameter3f(bloom, "radius", 1, 2, 3), VLM_ERROR_INVALID_PARAMETER_TYPE},
      {vlmPostEffectSetParameter1f(gamma, "weight", 1.0f), VLM_ERROR_INVALID_PARAMETER},
      {vlmPostEffectSetParameter1f(bloom, "radiuss", 1.0f), VLM_ERROR_INVALID_PARAMETER},
      {vlmPostEffectSetParameter1f(bloom, nullptr, 1.0f), VLM_ERROR_INVALID_PARAMETER},
      {vlmPostEffectSetParameter1f(context, "radius", 1.0f), VLM_ERROR_INVALID_PARAMETER},
      {vlmPostEffectSetParameter1f(nullptr, "radius", 1.0f), VLM_ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.expected);
  }
  // The same name that failed with a float is accepted with an unsigned value.
  EXPECT_EQ(vlmPostEffectSetParameter1u(tonemap, "tonemap", 3), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned>(tonemap, 8), 3u);
  // The failed calls on the bloom effect left its first parameter at the value it was created
  // with.
  EXPECT_EQ(Stored<float>(bloom, 9), 0.1f);
}

TEST_F(PostEffect, InfoAnswersTypeAndParameters) {
  HalvexSG::Node* bloom = MakeEffect(VLM_POST_EFFECT_BLOOM);
  float values[3] = {0, 0, 0};
  for (vlm_uint key = 9; key <= 11; ++key) {
    size_t size = 0;
    // One call can return both the value and its size; keys 9 to 11 fill values[0] to values[2].
    ASSERT_EQ(vlmPostEffectGetInfo(bloom, key, sizeof(float), &values[key - 9], &size), VLM_SUCCESS);
    EXPECT_EQ(size, 4u);
  }
  EXPECT_EQ(values[0], 0.1f);
  EXPECT_EQ(values[1], 1.0f);
  EXPECT_EQ(values[2], 0.1f);

  vlm_uint type = 0;
  ASSERT_EQ(vlmPostEffectGetInfo(bloom, 0, sizeof(type), &type, nullptr), VLM_SUCCESS);
  EXPECT_EQ(type, static_cast<vlm_uint>(VLM_POST_EFFECT_BLOOM));

  size_t size = 0;
  void* owner = nullptr;
  // The context key is held by the node, so its size is answered, but reading its value is
  // refused.
  ASSERT_EQ(vlmPostEffectGetInfo(bloom, HxKey::Context, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(vlmPostEffectGetInfo(bloom, HxKey::Context, sizeof(owner), &owner, nullptr), VLM_ERROR_INTERNAL_ERROR);
  EXPECT_TRUE(LastErrorIs("wrong parameter"));
  // Key 4 belongs to white balance, so a bloom effect does not hold it.
  EXPECT_EQ(vlmPostEffectGetInfo(bloom, 4, sizeof(type), &type, nullptr), VLM_ERROR_INVALID_PARAMETER);

  char name[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(vlmPostEffectGetInfo(bloom, HxKey::ObjectName, sizeof(name), name, &size), VLM_SUCCESS);
  // An unnamed object has an empty name, whose size of 1 is the terminating zero. The buffer may
  // be larger than that.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(name[0], '\0');
}

}  // namespace
