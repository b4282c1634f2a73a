// The image cache of a render context: sharing by shader key, references counted once per key and
// user, release of unused images, and images that are never shared.
#include "TranslationTestContext.h"

#include "sceneresources/creationhelpers.h"

#include <hostsim/materials.h>
#include <hostsim/testing.h>

using namespace glintwork_test;

namespace
{

// Each test runs in a fixture object of its own, so the context, its cache and the call count
// start afresh.
class ImageCacheTest : public TranslationTest
{
protected:
  // A maker that makes a 4 x 4 image per call and counts its calls.
  ImageMaker CountingMaker()
  {
    // The maker captures the fixture to count its calls, so it must not be used after the test.
    // Comparing the count with the number of requests shows whether the cache shared an image.
    return [this](BaseShader*, ImageKeySet&, bool, bool, bool) -> Result<vlm_image> {
      ++made;
      const vlm_image_format format{3, VLM_COMPONENT_TYPE_FLOAT32};
      const vlm_image_desc desc{4, 4, 1, 0, 0};
      // 4 x 4 texels of three floats are 48 values.
      const std::vector<float> pixels(48, 0.5f);
      vlm_image image = nullptr;
      if (vlmContextCreateImage(context->GetVlmContext(), format, &desc, pixels.data(), &image) != VLM_SUCCESS)
        return UnknownError(BREVIX_SOURCE_POS, "image");
      return image;
    };
  }
  int made = 0;
};

TEST_F(ImageCacheTest, TwoUsersShareTheImageOfAnUnchangedBitmapShader)
{
  ImageCache& cache = *context->GetImageCache();
  auto shader = BaseShader::Alloc(SHADER_TYPE_BITMAP);
  // A key set stands for one user. The cache counts one reference per set and key, so two sets
  // give two references.
  ImageKeySet first, second;
  Result<vlm_image> a = cache.GetImage(shader.get(), CountingMaker(), first, false, false, false);
  // The first flag differs from the request above, yet the image is shared. ComputeImageKey takes
  // only the other two flags, so the first is no part of the key.
  Result<vlm_image> b = cache.GetImage(shader.get(), CountingMaker(), second, true, false, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.GetValue(), b.GetValue());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(cache.GetImageCount(), 1);
  // A bitmap shader does not count as baked; shader 1011100 in the next test does.
  EXPECT_EQ(cache.GetBakedImageCount(), 0);
  const UInt32 key = ComputeImageKey(shader.get(), false, false);
  EXPECT_EQ(cache.GetRefCount(key), 2);
  EXPECT_TRUE(cache.Contains(shader.get(), false, false));
  EXPECT_FALSE(cache.Contains(shader.get(), false, true));

  // Still referenced by the second user after the first let go.
  cache.ReleaseKey(key);
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 1);
  cache.Release(shader.get(), false, false);
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 0);
  EXPECT_EQ(cache.GetImageCount(), 0);
}

TEST_F(ImageCacheTest, AUserAskingTwiceHoldsOneReference)
{
  ImageCache& cache = *context->GetImageCache();
  auto shader = BaseShader::Alloc(1011100);
  ReleasePool pool;
  ASSERT_TRUE(cache.GetImage(shader.get(), CountingMaker(), pool.imageKeys, false, false, false));
  // The second request finds the key already in the pool's set and adds no reference. If it did,
  // the pool's single release would leave the count at 1 and the image would stay.
  ASSERT_TRUE(cache.GetImage(shader.get(), CountingMaker(), pool.imageKeys, false, false, false));
  ImageKeySet other;
  EXPECT_NE(cache.FindImage(ComputeImageKey(shader.get(), false, false), pool.imageKeys), nullptr);
  EXPECT_EQ(cache.GetRefCount(ComputeImageKey(shader.get(), false, false)), 1);
  EXPECT_EQ(cache.GetBakedImageCount(), 1);
  // The pool's one release frees the image.
  ASSERT_TRUE(pool.Release(*context));
  EXPECT_TRUE(pool.imageKeys.empty());
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 0);
  EXPECT_EQ(cache.GetBakedImageCount(), 0);
}

TEST_F(ImageCacheTest, ChangedShaderOrFlagsGiveNewEntries)
{
  ImageCache& cache = *context->GetImageCache();
  auto shader = BaseShader::Alloc(SHADER_TYPE_BITMAP);
  shader->SetParameter(1000, Data(String("a.png")));
  ImageKeySet keys;
  Result<vlm_image> before = cache.GetImage(shader.get(), CountingMaker(), keys, false, false, false);
  // The last flag is part of the key, so the same unchanged shader gets a second image.
  Result<vlm_image> bump = cache.GetImage(shader.get(), CountingMaker(), keys, false, false, true);
  const UInt32 oldKey = ComputeImageKey(shader.get(), false, false);
  // The new file name changes the shader's key. The entry under the old key stays for those who
  // still hold it, hence three entries.
  shader->SetParameter(1000, Data(String("b.png")));
  EXPECT_NE(ComputeImageKey(shader.get(), false, false), oldKey);
  Result<vlm_image> after = cache.GetImage(shader.get(), CountingMaker(), keys, false, false, false);
  ASSERT_TRUE(before && bump && after);
  EXPECT_NE(before.GetValue(), after.GetValue());
  EXPECT_NE(before.GetValue(), bump.GetValue());
  EXPECT_EQ(made, 3);
  EXPECT_EQ(cache.GetEntryCount(), 3);
  // The old image goes once its user released it.
  cache.ReleaseKey(oldKey);
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 2);
  // A key without an entry answers -1, which tells it apart from an entry with 0 references.
  EXPECT_EQ(cache.GetRefCount(oldKey), -1);
}

TEST_F(ImageCacheTest, ImagesWithoutAKeyAreNeverShared)
{
  ImageCache& cache = *context->GetImageCache();
  auto a = BaseShader::Alloc(1011100);
  auto b = BaseShader::Alloc(1011101);
  ImageKeySet first, second;
  // Key 0 means that no key could be given. Sharing under it would hand the image of one shader to
  // the other.
  Result<vlm_image> imageA = cache.GetImageForKey(0, a.get(), CountingMaker(), first, false, false, false);
  Result<vlm_image> imageB = cache.GetImageForKey(0, b.get(), CountingMaker(), second, false, false, false);
  ASSERT_TRUE(imageA && imageB);
  EXPECT_NE(imageA.GetValue(), imageB.GetValue());
  EXPECT_EQ(made, 2);
  EXPECT_EQ(cache.FindImage(0, first), nullptr);
  // Each user still receives a key in its set, different from the other's, because it needs one to
  // release its image.
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(*first.begin(), *second.begin());

  // Each is freed after its own user's release.
  cache.ReleaseKey(*first.begin());
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 1);
  cache.ReleaseKey(*second.begin());
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 0);
}

TEST_F(ImageCacheTest, NoImageNoEntryAndMakerErrorsPassThrough)
{
  ImageCache& cache = *context->GetImageCache();
  auto shader = BaseShader::Alloc(1011100);
  ImageKeySet keys;
  g_gpuVerbosity = "debug";
  // Clearing the console makes the single line expected below belong to this request.
  hostsim::ClearConsole();
  Result<vlm_image> none = cache.GetImage(
    shader.get(), [](BaseShader*, ImageKeySet&, bool, bool, bool) -> Result<vlm_image> { return vlm_image(nullptr); },
    keys, false, false, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.GetValue(), nullptr);
  EXPECT_EQ(cache.GetEntryCount(), 0);
  // Without an image the key set stays empty, so the user has nothing to release later.
  EXPECT_TRUE(keys.empty());
  const std::vector<String> lines = hostsim::GetConsoleTexts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CREATED with key"), String::npos) << lines[0];

  Result<vlm_image> failed = cache.GetImage(
    shader.get(),
    [](BaseShader*, ImageKeySet&, bool, bool, bool) -> Result<vlm_image> {
      return IllegalStateError(BREVIX_SOURCE_POS, "bake failed");
    },
    keys, false, false, false);
  ASSERT_FALSE(failed);
  // The maker's error reaches the caller with its message unchanged, and no entry is left behind.
  EXPECT_EQ(failed.GetError().GetMessage(), "bake failed");
  EXPECT_EQ(cache.GetEntryCount(), 0);
}

TEST_F(ImageCacheTest, OverReleasedEntryIsKept)
{
  ImageCache& cache = *context->GetImageCache();
  auto shader = BaseShader::Alloc(SHADER_TYPE_BITMAP);
  ImageKeySet keys;
  ASSERT_TRUE(cache.GetImage(shader.get(), CountingMaker(), keys, false, false, false));
  cache.Release(shader.get(), false, false);
  // One reference is released twice. ReleaseUnused then leaves the entry in place, unlike one
  // whose count has come down to exactly 0.
  cache.Release(shader.get(), false, false);
  cache.ReleaseUnused();
  EXPECT_EQ(cache.GetEntryCount(), 1);
}

}  // namespace
