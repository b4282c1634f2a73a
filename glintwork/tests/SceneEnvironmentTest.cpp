// The scene environment without sky: the default image over black while no light is visible, the
// grey substitute and its retry while the host's image is missing, and bitmaps read for the library.
#include "TranslationTestContext.h"

#include "sceneresources/sceneenvironment.h"
#include "sceneresources/bitmapimages.h"

#include <hostsim/files.h>
#include <hostsim/testing.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace glintwork_test;

namespace
{

// Checks what SceneEnvironment puts into a scene, and what ReadBitmapPixels returns, against a
// tiny picture written by the tests themselves. SetUp makes an empty temporary folder the
// application folder, so the picture is missing until WriteDefaultImage runs. The environment
// tests create env on the fixture's context, call Init once, then repeat Update with changed input
// and read the outcome back through the light and the scene.
class SceneEnvironmentTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    // Process id and test name keep test runs in parallel processes from sharing a folder.
    root = std::filesystem::path(::testing::TempDir()) /
           ("glintwork_env_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended without TearDown can leave a picture here, and the test of the missing
    // image needs to start without one.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(root.string()));
  }
  void TearDown() override
  {
    // The pointer itself is destroyed only with the fixture, after TearDown, so the release is
    // done by hand while the base class is still set up. It is null in a test that creates no
    // environment.
    if (env)
      env->Release();
    std::filesystem::remove_all(root);
    SceneTranslationTest::TearDown();
  }

  // A 2 x 2 Radiance picture: red, green on top; blue, grey 0.5 below.
  void WriteDefaultImage()
  {
    const std::filesystem::path folder = root / "resource" / "modules" / "xtensions" / "preview_scenes";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "matprev_env.hdr", std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
    // Four bytes per pixel: a channel is its byte times 2^(exponent - 136). 128 with exponent 129
    // gives 1.0, and 128 with exponent 128 gives 0.5. Rows this short are stored flat, without
    // run-length coding.
    const unsigned char rgbe[16] = {128, 0, 0, 129, 0, 128, 0, 129, 0, 0, 128, 129, 128, 128, 128, 128};
    out.write(reinterpret_cast<const char*>(rgbe), sizeof(rgbe));
  }

  size_t AttachedLights() { return SceneCount(VLM_SCENE_LIGHT_COUNT); }
  vlm_image LightImage()
  {
    vlm_image image = nullptr;
    EXPECT_EQ(vlmLightGetInfo(env->GetLight(), 0x80F, sizeof(image), &image, nullptr), VLM_SUCCESS);
    return image;
  }
  vlm_image_desc Desc(vlm_image image)
  {
    vlm_image_desc desc{};
    EXPECT_EQ(vlmImageGetInfo(image, VLM_IMAGE_DESC, sizeof(desc), &desc, nullptr), VLM_SUCCESS);
    return desc;
  }

  std::filesystem::path root;
  std::unique_ptr<SceneEnvironment> env;
};

TEST_F(SceneEnvironmentTest, NoSkyNoLightUsesTheGreySubstituteOverBlackAndRetries)
{
  env = std::make_unique<SceneEnvironment>(context.get());
  SceneEnvironment& environment = *env;
  ASSERT_TRUE(environment.Init());
  ASSERT_NE(environment.GetBlackImage(), nullptr);

  // The Result itself tells whether the pass succeeded; the bool inside tells whether it changed
  // anything. The two are checked separately.
  Result<bool> first = environment.Update(info, true);
  ASSERT_TRUE(first) << first.GetError().ToString();
  EXPECT_TRUE(first.GetValue());
  EXPECT_EQ(environment.GetMode(), SceneEnvironment::MODE_DEFAULT);
  EXPECT_TRUE(environment.IsAttached());
  EXPECT_EQ(AttachedLights(), 1u);
  ASSERT_NE(environment.GetDefaultImage(), nullptr);
  EXPECT_EQ(LightImage(), environment.GetDefaultImage());
  // The width tells the images apart: 4 for the substitute, 2 for the picture in the file.
  EXPECT_EQ(Desc(LightImage()).image_width, 4u);  // the constant grey
  vlm_image background = nullptr;
  ASSERT_EQ(vlmSceneGetBackgroundImage(info._vlmScene, &background), VLM_SUCCESS);
  EXPECT_EQ(background, environment.GetBlackImage());
  // The identity placement turned by 3/2 pi about Y and mirrored: rows (0, 0, 1), (0, -1, 0), (1, 0, 0).
  float m[16] = {};
  ASSERT_EQ(vlmLightGetInfo(environment.GetLight(), 0x803, sizeof(m), m, nullptr), VLM_SUCCESS);
  const float rows[16] = {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(m[i], rows[i], 1e-6) << i;

  // The picture appears: the next pass takes it, the one after changes nothing.
  WriteDefaultImage();
  Result<bool> second = environment.Update(info, true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second.GetValue());
  EXPECT_EQ(Desc(LightImage()).image_width, 2u);
  Result<bool> third = environment.Update(info, true);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third.GetValue());
}

TEST_F(SceneEnvironmentTest, AVisibleLightOrTheSettingOffDetachesTheEnvironment)
{
  WriteDefaultImage();
  env = std::make_unique<SceneEnvironment>(context.get());
  SceneEnvironment& environment = *env;
  ASSERT_TRUE(environment.Init());
  ASSERT_TRUE(environment.Update(info, true));
  EXPECT_EQ(AttachedLights(), 1u);

  info._hasVisibleLight = true;
  Result<bool> lit = environment.Update(info, true);
  ASSERT_TRUE(lit);
  EXPECT_TRUE(lit.GetValue());
  EXPECT_EQ(environment.GetMode(), SceneEnvironment::MODE_NONE);
  EXPECT_FALSE(environment.IsAttached());
  EXPECT_EQ(AttachedLights(), 0u);
  EXPECT_EQ(environment.GetDefaultImage(), nullptr);
  // Repeating the pass with the same input reports no change, also while detached.
  EXPECT_FALSE(environment.Update(info, true).GetValue());

  // Back to the default: the image is loaded again and the light shows it.
  info._hasVisibleLight = false;
  ASSERT_TRUE(environment.Update(info, true).GetValue());
  EXPECT_EQ(LightImage(), environment.GetDefaultImage());
  EXPECT_EQ(AttachedLights(), 1u);

  // No light is visible here, so the false argument alone causes the detachment.
  ASSERT_TRUE(environment.Update(info, false).GetValue());
  EXPECT_EQ(AttachedLights(), 0u);
}

TEST_F(SceneEnvironmentTest, BitmapRowsAreStoredBottomUpAndLevelled)
{
  WriteDefaultImage();
  auto bitmap = BaseBitmap::Alloc();
  ASSERT_EQ(bitmap->Load(Url::FromPath(
              (root / "resource" / "modules" / "xtensions" / "preview_scenes" / "matprev_env.hdr").string())),
            IMAGERESULT_OK);
  ConversionSettings linear;
  linear.linearWorkflow = true;
  Result<BitmapPixels> read = ReadBitmapPixels(bitmap.get(), linear, 1, BitmapLevels{}, false, false);
  ASSERT_TRUE(read) << read.GetError().ToString();
  const BitmapPixels& pixels = read.GetValue();
  EXPECT_EQ(pixels.components, 3u);
  EXPECT_EQ(pixels.componentType, vlm_uint(VLM_COMPONENT_TYPE_FLOAT32));
  float texels[12];
  // 2 x 2 pixels of 3 floats; the size must match before the copy reads that many bytes.
  ASSERT_EQ(pixels.bytes.size(), sizeof(texels));
  std::memcpy(texels, pixels.bytes.data(), sizeof(texels));
  // The file's lower row comes first: blue, grey, then red, green. With the linear workflow and
  // default levels the values arrive unchanged.
  const float expected[12] = {0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 12; ++i)
    EXPECT_FLOAT_EQ(texels[i], expected[i]) << i;

  // Exposure doubles, gamma 1, black point 0.25, range 1: (2v - 0.25), never below 0.
  Result<BitmapPixels> levelled = ReadBitmapPixels(bitmap.get(), linear, 1, BitmapLevels{2, 1, 0.25, 1}, false, false);
  ASSERT_TRUE(levelled);
  std::memcpy(texels, levelled.GetValue().bytes.data(), sizeof(texels));
  // Blue's red channel: 2 * 0 - 0.25 = -0.25, raised to 0. Its blue channel gives 2 * 1 - 0.25 =
  // 1.75, so results above 1 are kept, and grey gives 2 * 0.5 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(texels[0], 0.0f);
  EXPECT_FLOAT_EQ(texels[2], 1.75f);
  EXPECT_FLOAT_EQ(texels[3], 0.75f);

  auto cmyk16 = BaseBitmap::Alloc();
  (void)cmyk16->Init(1, 1, 50);
  Result<BitmapPixels> refused = ReadBitmapPixels(cmyk16.get(), linear, 1, BitmapLevels{}, false, false);
  ASSERT_FALSE(refused);
  // The whole text is compared, so rewording the message breaks this test.
  EXPECT_EQ(refused.GetError().GetMessage(),
            "Glintwork - CreateHxImageFromBitmapShader() is called for an unsupported image format!");
  // A null bitmap has to come back as a failed Result too.
  EXPECT_FALSE(ReadBitmapPixels(nullptr, linear, 1, BitmapLevels{}, false, false));
}

}  // namespace
