// Renders a translated scene on the CPU path as the tests see it: the view of a host camera object
// into a small colour buffer.
#pragma once

#include "core/camera.h"
#include "core/scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace glintwork_test
{

// `passes` renders of one iteration each into a size x size colour buffer; a non-zero
// `maxRecursion` is set on the context first. Answers the accumulated pixels (radiance sums with the
// sample count in alpha), empty when a step failed.
inline std::vector<float> RenderSceneColour(brevix::BaseDocument* doc, const brevix::glintwork::RenderContextRef& context,
                                            brevix::glintwork::Scene& scene, brevix::BaseObject* cameraObject,
                                            brevix::Int32 size, int passes, unsigned maxRecursion = 0)
{
  using namespace brevix;
  using namespace brevix::glintwork;
  BaseDraw view;
  view.SetFrame(BaseDraw::Frame{0, 0, size - 1, size - 1});
  view.SetSceneCamera(cameraObject);
  auto camera = std::make_shared<Camera>(doc, context, &view);
  if (!camera->GetTranslation())
    return {};
  camera->SetResolution(size, size);
  EXPECT_TRUE(camera->Update(&scene, true));
  if (!camera->SetParameters().IsSuccess() || !scene.SetCamera(camera).IsSuccess())
    return {};
  vlm_context ctx = context->GetVlmContext();
  const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
  const vlm_framebuffer_desc desc = {static_cast<vlm_uint>(size), static_cast<vlm_uint>(size)};
  vlm_framebuffer colour = nullptr;
  if (vlmContextCreateFrameBuffer(ctx, format, &desc, &colour) != VLM_SUCCESS)
    return {};
  std::vector<float> pixels(static_cast<size_t>(size) * size * 4);
  bool ok = vlmContextSetAOV(ctx, VLM_AOV_COLOR, colour) == VLM_SUCCESS &&
            vlmContextSetParameter1u(ctx, "iterations", 1) == VLM_SUCCESS &&
            (maxRecursion == 0 || vlmContextSetParameter1u(ctx, "maxRecursion", maxRecursion) == VLM_SUCCESS);
  for (int i = 0; ok && i < passes; ++i)
    ok = vlmContextRender(ctx) == VLM_SUCCESS;
  ok = ok && vlmFrameBufferGetInfo(colour, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                   nullptr) == VLM_SUCCESS;
  EXPECT_EQ(vlmContextSetAOV(ctx, VLM_AOV_COLOR, nullptr), VLM_SUCCESS);
  EXPECT_EQ(vlmObjectDelete(colour), VLM_SUCCESS);
  EXPECT_TRUE(ok);
  return ok ? pixels : std::vector<float>{};
}

}  // namespace glintwork_test
