/*
 * Checks what a context holds and passes on: its current scene, its AOV slots, its post-effect
 * chain, its active plug-in and the render requests sent to the renderer. State set through the
 * API is read back through the matching getter, while the fake engine's recorder shows which
 * change events and calls arrived. Tests that count events or compare calls empty the recorder's
 * list just before the step they measure, because creating objects may add entries too.
 */
#include "ContextFixture.h"

namespace {

// Adds makers for the two kinds of object these tests bind to a context. The test that asks for
// one owns the handle and deletes it before it ends.
class ContextState : public ContextTest {
 protected:
  vlm_framebuffer MakeFrameBuffer() {
    vlm_framebuffer fb = nullptr;
    const vlm_framebuffer_format format{4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc desc{4, 4};
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &fb), VLM_SUCCESS);
    return fb;
  }
  vlm_post_effect MakePostEffect() {
    vlm_post_effect effect = nullptr;
    EXPECT_EQ(vlmContextCreatePostEffect(context, VLM_POST_EFFECT_TONE_MAP, &effect), VLM_SUCCESS);
    return effect;
  }
};

TEST_F(ContextState, Scene) {
  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  ASSERT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);
  vlm_scene current = nullptr;
  ASSERT_EQ(vlmContextGetScene(context, &current), VLM_SUCCESS);
  EXPECT_EQ(current, scene);
  EXPECT_EQ(recorder->events.back().change, AsNode(scene));  // the new scene is the change argument

  // Null is a valid argument here and unbinds the scene.
  ASSERT_EQ(vlmContextSetScene(context, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmContextGetScene(context, &current), VLM_SUCCESS);
  EXPECT_EQ(current, nullptr);

  // Only a scene is accepted; a failed get leaves its out pointer alone.
  EXPECT_EQ(vlmContextSetScene(context, context), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  // Set to a known handle first, as it is null at this point and an overwrite with null would go
  // unnoticed.
  current = scene;
  EXPECT_EQ(vlmContextGetScene(scene, &current), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(current, scene);
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
}

TEST_F(ContextState, AovSlots) {
  vlm_framebuffer fb = MakeFrameBuffer();
  ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_VARIANCE, fb), VLM_SUCCESS);
  // This refers to an entry of the recorder's own list, so it is read before any further call can
  // add to that list.
  const fake::Event& event = recorder->events.back();
  // Binding an AOV is announced under the key -4, seen as unsigned, and not under a key for the
  // single slot.
  EXPECT_EQ(event.key, static_cast<unsigned>(-4));
  vlm_framebuffer bound = nullptr;
  ASSERT_EQ(vlmContextGetAOV(context, VLM_AOV_VARIANCE, &bound), VLM_SUCCESS);
  EXPECT_EQ(bound, fb);
  // Reading another slot shows that the binding went to one slot alone, and that an empty slot is
  // a success with a null handle.
  ASSERT_EQ(vlmContextGetAOV(context, VLM_AOV_COLOR, &bound), VLM_SUCCESS);
  EXPECT_EQ(bound, nullptr);

  ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_VARIANCE, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmContextGetAOV(context, VLM_AOV_VARIANCE, &bound), VLM_SUCCESS);
  EXPECT_EQ(bound, nullptr);

  // Beyond the last slot, and objects other than frame buffers.
  EXPECT_EQ(vlmContextSetAOV(context, VLM_AOV_VARIANCE + 1, fb), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextGetAOV(context, VLM_AOV_VARIANCE + 1, &bound), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, context), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectDelete(fb), VLM_SUCCESS);
}

TEST_F(ContextState, AovChangeCarriesTheAov) {
  // The change argument points at the AOV while the listeners run.
  vlm_framebuffer fb = MakeFrameBuffer();
  recorder->events.clear();
  ASSERT_EQ(vlmContextSetAOV(context, 7, fb), VLM_SUCCESS);
  ASSERT_EQ(recorder->events.size(), 1u);
  // The pointer is compared with null and not followed, because by now the call it belonged to has
  // returned.
  EXPECT_NE(recorder->events[0].change, nullptr);
  EXPECT_EQ(vlmObjectDelete(fb), VLM_SUCCESS);
}

TEST_F(ContextState, PostEffectChain) {
  vlm_post_effect first = MakePostEffect();
  vlm_post_effect second = MakePostEffect();
  recorder->events.clear();
  ASSERT_EQ(vlmContextAttachPostEffect(context, first), VLM_SUCCESS);
  // Attaching an effect that is already in the chain succeeds but adds nothing and sends no event,
  // hence the single events below and a count of 2 after the second effect.
  ASSERT_EQ(vlmContextAttachPostEffect(context, first), VLM_SUCCESS);
  EXPECT_EQ(ChangeEvents(context, static_cast<unsigned>(-12)), 1);
  EXPECT_EQ(ChangeEvents(context, 275), 1);  // the tone-mapping type is written again once
  ASSERT_EQ(vlmContextAttachPostEffect(context, second), VLM_SUCCESS);

  vlm_uint count = 0;
  ASSERT_EQ(vlmContextGetAttachedPostEffectCount(context, &count), VLM_SUCCESS);
  EXPECT_EQ(count, 2u);
  vlm_post_effect effect = nullptr;
  ASSERT_EQ(vlmContextGetAttachedPostEffect(context, 1, &effect), VLM_SUCCESS);
  EXPECT_EQ(effect, second);
  // With two effects attached, the valid indices are 0 and 1. Unlike vlmContextGetScene, this
  // getter sets its out pointer to null when it fails.
  EXPECT_EQ(vlmContextGetAttachedPostEffect(context, 2, &effect), VLM_ERROR_INTERNAL_ERROR);
  EXPECT_EQ(effect, nullptr);
  EXPECT_TRUE(LastErrorIs("wrong index"));

  recorder->events.clear();
  ASSERT_EQ(vlmContextDetachPostEffect(context, first), VLM_SUCCESS);
  // Detaching an effect that is no longer attached succeeds without an event. The tone-mapping
  // type is not written on a detach, so key 275 stays quiet too.
  ASSERT_EQ(vlmContextDetachPostEffect(context, first), VLM_SUCCESS);
  EXPECT_EQ(ChangeEvents(context, static_cast<unsigned>(-12)), 1);
  EXPECT_EQ(ChangeEvents(context, 275), 0);
  // The chain closes the gap: the second effect moves from index 1 to index 0.
  ASSERT_EQ(vlmContextGetAttachedPostEffect(context, 0, &effect), VLM_SUCCESS);
  EXPECT_EQ(effect, second);

  EXPECT_EQ(vlmContextAttachPostEffect(context, context), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmObjectDelete(first), VLM_SUCCESS);
  // This effect is still attached to the context, and deleting it must succeed all the same.
  EXPECT_EQ(vlmObjectDelete(second), VLM_SUCCESS);
}

TEST_F(ContextState, RenderRequestsReachTheActiveRenderer) {
  vlm_framebuffer src = MakeFrameBuffer();
  vlm_framebuffer dst = MakeFrameBuffer();
  // Emptied after the frame buffers are made, because the whole list of calls is compared below.
  recorder->calls.clear();
  EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS);
  EXPECT_EQ(vlmContextRenderTile(context, 1, 2, 3, 4), VLM_SUCCESS);
  EXPECT_EQ(vlmContextAbortRender(context), VLM_SUCCESS);
  EXPECT_EQ(vlmContextClearMemory(context), VLM_SUCCESS);
  EXPECT_EQ(vlmContextResolveFrameBuffer(context, src, dst, 5), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetAOVindexLookup(context, 3, 0.5f, 0.25f, 0, 1), VLM_SUCCESS);
  std::vector<std::string> ops;
  for (const fake::Call& c : recorder->calls) {
    ops.push_back(c.op);
  }
  // Comparing the full list checks the order as well, and that each request makes exactly one
  // engine call.
  EXPECT_EQ(ops, (std::vector<std::string>{"Render", "RenderTile", "AbortRender", "ClearMemory",
                                           "ResolveFrameBuffer", "SetAOVindexLookup"}));
  EXPECT_EQ(recorder->Last("RenderTile")->values, (std::vector<std::int64_t>{1, 2, 3, 4}));
  const fake::Call* resolve = recorder->Last("ResolveFrameBuffer");
  EXPECT_EQ(resolve->nodes[0], AsNode(src));
  EXPECT_EQ(resolve->nodes[1], AsNode(dst));
  // The 5 passed in is recorded as 1, so the argument counts as a yes or no and its number is not
  // kept.
  EXPECT_EQ(resolve->values, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(recorder->Last("SetAOVindexLookup")->values, (std::vector<std::int64_t>{3}));

  // The handle checks come before the renderer is asked.
  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  EXPECT_EQ(vlmContextResolveFrameBuffer(context, src, scene, 0), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  EXPECT_EQ(vlmContextResolveFrameBuffer(scene, nullptr, dst, 0), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextRender(nullptr), VLM_ERROR_INVALID_PARAMETER);
  // Still the one call from above: neither refused resolve reached the renderer.
  EXPECT_EQ(recorder->Count("ResolveFrameBuffer"), 1);

  // An engine failure comes back as its code.
  recorder->FailWith("Render", VLM_ERROR_OUT_OF_VIDEO_MEMORY, "too big");
  // The engine's own code comes back unchanged and its message becomes the last error.
  EXPECT_EQ(vlmContextRender(context), VLM_ERROR_OUT_OF_VIDEO_MEMORY);
  EXPECT_TRUE(LastErrorIs("too big"));
  recorder->failures.clear();

  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(src), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(dst), VLM_SUCCESS);
}

TEST_F(ContextState, ActivePlugin) {
  EXPECT_EQ(vlmContextSetActivePlugin(context, FakePluginId()), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetActivePlugin(context, -1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid plugin ID"));
  // The refused id leaves the earlier plug-in active, so rendering still works.
  EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS);
}

}  // namespace
