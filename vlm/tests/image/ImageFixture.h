#pragma once

// A context of the fake engine plug-in with its image cache, a folder of fixture files, and the
// texels the library hands the engine when it announces a new image.

#include <Vlm/VelkorLumetra.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeContext.h"
#include "cache/HxImageCache.h"

class ImageTest : public FakeContextTest {
 protected:
  void SetUp() override {
    FakeContextTest::SetUp();
    context->SetProperty<vlm::SharedImageCache>(HxKey::ImageCache, vlm::CreateImageCache(context));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() / ("vlm_image_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir);
    // Keep the texels of every image the engine is told of, and its handle: the tests made it.
    Graph().RegisterCallback(SceneGraphEvent::NodeCreated,
                             HalvexSG::SceneGraph::NodeCallback([this](HalvexSG::Node* n) {
                               if (n->GetType() == NodeTypes::Image) {
                                 images.push_back(n);
                                 const auto& bytes = n->GetProperty<vlm::SharedBytes>(VLM_IMAGE_DATA);
                                 const auto size = n->GetProperty<vlm::UInt64>(VLM_IMAGE_DATA_SIZE);
                                 lastTexels.assign(bytes.get(), bytes.get() + size);
                               }
                             }));
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // As a client: the images made are deleted through the interface, then the context.
    for (void* image : images) {
      EXPECT_EQ(vlmObjectDelete(image), VLM_SUCCESS);
    }
    FakeContextTest::TearDown();
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  vlm_image_format Format(vlm_image image) {
    vlm_image_format format{0, 0};
    EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_FORMAT, sizeof format, &format, nullptr), VLM_SUCCESS);
    return format;
  }
  vlm_image_desc Desc(vlm_image image) {
    vlm_image_desc desc{};
    EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DESC, sizeof desc, &desc, nullptr), VLM_SUCCESS);
    return desc;
  }

  std::filesystem::path dir;
  std::vector<unsigned char> lastTexels;
  std::vector<void*> images;  // every image made, in order
};
