// Render-framework services of the headless host: noise tables, texture loading and threaded
// sampling, the image-sequence resolver and rotations.
#include "hostsim/renderframework.h"
#include "hostsim/render.h"

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

using namespace brevix;

namespace
{

// The engine's reader of the noise tables indexes them at a masked index (power 10) plus an entry
// of the permutation table, plus one, and the random table up to two entries past a masked index.
TEST(NoiseServiceTest, TablesStayInsideTheEngineReadersBounds)
{
  // Zero and a negative seed run beside an ordinary one, so the bounds have to hold for those as
  // well.
  for (Int32 seed : {0, 42, -7})
  {
    SCOPED_TRACE(seed);
    auto noise = NoiseGenerator::Alloc();
    // Power 10 means 1024 base entries, which is where the mask of 1023 below comes from.
    ASSERT_TRUE(noise->Init(seed, 10).IsSuccess());
    auto fbm = noise->InitFbm(2.1f, 0.5f);
    ASSERT_TRUE(fbm.IsSuccess());
    const auto perm = noise->GetPermutationTable().GetValue();
    const auto g3 = noise->GetGradientTable(3).GetValue();
    const auto g4 = noise->GetGradientTable(4).GetValue();
    const auto random = noise->GetRandomTable().GetValue();
    const auto table = noise->GetFbmTable(fbm.GetValue()).GetValue();
    const size_t mask = 1023;
    size_t largestEntry = 0;
    for (UInt16 e : perm) largestEntry = std::max<size_t>(largestEntry, e);
    EXPECT_LE(largestEntry, mask);
    // The highest index read is mask + entry + 1. With a largest entry of 1023 that is 2047, so
    // 2048 elements are needed, one more than the index. The gradient tables are read at the same
    // index and need the same length.
    EXPECT_GE(perm.size(), mask + largestEntry + 2);
    EXPECT_GE(g3.size(), mask + largestEntry + 2);
    EXPECT_GE(g4.size(), mask + largestEntry + 2);
    // Two past the masked index is at most 1025, hence 1026 elements, or mask + 3.
    EXPECT_GE(random.size(), mask + 3);
    ASSERT_EQ(table.size(), 16u);  // lacunarity and 15 octaves
    EXPECT_FLOAT_EQ(table[0], 2.1f);
    EXPECT_FLOAT_EQ(table[1], 1.0f);
    // Octave weights start at slot 1 and shrink by the gain of 0.5 each time: 1, 0.5, 0.25. Slot 0
    // holds the lacunarity.
    EXPECT_FLOAT_EQ(table[3], 0.25f);
    // The first half is a permutation of 0..1023; the second repeats it.
    std::vector<int> seen(1024, 0);
    for (size_t i = 0; i < 1024; ++i) ++seen[perm[i]];
    // 1024 counters that all stand at one leave no room for a duplicate or a gap among the values.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1024);
    EXPECT_TRUE(std::equal(perm.begin(), perm.begin() + 1024, perm.begin() + 1024));
    for (const auto& g : g3)
    {
      // Gradients are unit vectors up to float rounding; w is padding that has to stay exactly
      // zero.
      EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 1.0f, 1e-5f);
      EXPECT_EQ(g.w, 0.0f);
    }
    for (const auto& r : random) EXPECT_TRUE(std::abs(r.x) <= 1 && std::abs(r.w) <= 1);
    NoiseGenerator::Free(noise);
    // Free clears the caller's pointer as well, so a freed generator can't be reached through it.
    EXPECT_EQ(noise, nullptr);
  }
  // Same seed, same tables.
  auto a = NoiseGenerator::Alloc(), b = NoiseGenerator::Alloc();
  ASSERT_TRUE(a->Init(5, 10).IsSuccess() && b->Init(5, 10).IsSuccess());
  EXPECT_EQ(a->GetPermutationTable().GetValue(), b->GetPermutationTable().GetValue());
  EXPECT_EQ(a->GetGradientTable(4).GetValue(), b->GetGradientTable(4).GetValue());
  // Errors, not crashes.
  auto fresh = NoiseGenerator::Alloc();
  // A generator has no tables until Init has succeeded, and asking for them is answered with an
  // error.
  EXPECT_TRUE(fresh->GetPermutationTable().IsError());
  EXPECT_TRUE(fresh->Init(1, 0).IsError());
  // The generator is initialised here, so it is the dimension 2 that is refused: the tables asked
  // for above are those of 3 and 4.
  EXPECT_TRUE(a->GetGradientTable(2).IsError());
}

// Gives each test its own folder with one EXR picture whose colours encode the texel position, so
// a sampled value tells which texel was read.
class TextureTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's folders, which TearDown deletes whole.
    folder = std::filesystem::temp_directory_path() /
             ("hostsim_texture_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    // 16 x 8 texels: red = x / 16, green = y / 8, blue = 0.5, alpha = 1.
    for (UInt32 y = 0; y < H; ++y)
      for (UInt32 x = 0; x < W; ++x)
      {
        // Texels lie row by row with four floats each: x = 3, y = 5 starts at (5 * 16 + 3) * 4 =
        // 332.
        float* p = &rgba[(y * W + x) * 4];
        // Sixteenths and eighths are exact in binary floating point, so the ramp itself brings no
        // rounding into the comparisons.
        p[0] = x / 16.0f, p[1] = y / 8.0f, p[2] = 0.5f, p[3] = 1.0f;
      }
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // picture.
    ASSERT_TRUE(Orvell::ImageDecode::WriteExrRgba((folder / "frame_0007.exr").string(), rgba.data(), W, H, false));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  static constexpr UInt32 W = 16, H = 8;
  // 16 * 8 * 4 = 512 zeros. The parentheses matter: braces would make a list holding the single
  // value 512.
  std::vector<float> rgba = std::vector<float>(W * H * 4);
  std::filesystem::path folder;
};

TEST_F(TextureTest, SamplesAreTheSameFromEightThreads)
{
  // The path is absolute, so no search locations are needed; the last argument is the frame
  // delegate, left empty here.
  auto texture = LoadTexture(Url::FromPath((folder / "frame_0007.exr").string()), {}, false, nullptr, 0, {});
  ASSERT_TRUE(texture.IsSuccess()) << texture.GetError().ToString();
  ThreadedTexture sampler;
  ASSERT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
  ASSERT_NE(sampler.GetImage(), nullptr);
  EXPECT_EQ(sampler.GetImage()->width, 16);
  // Texel addressing: u = x / W hits texel x.
  const Vec4 c = sampler.Sample(3.0 / 16, 5.0 / 8, 1, SAMPLE_ALPHA::STRAIGHT);
  EXPECT_FLOAT_EQ(c[0], 3 / 16.0f);
  EXPECT_FLOAT_EQ(c[1], 5 / 8.0f);
  EXPECT_FLOAT_EQ(c[2], 0.5f);

  // The reference values are taken on this thread before any other starts, so the threads only
  // read them.
  std::vector<Vec4> expected(W * H);
  for (UInt32 i = 0; i < W * H; ++i)
    expected[i] = sampler.Sample((i % W) / double(W), (i / W) / double(H), 1, SAMPLE_ALPHA::PREMULTIPLIED);
  std::vector<std::thread> threads;
  // One slot per thread, allocated up front: no two threads write the same counter, and no lock is
  // needed.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Twenty rounds over 128 texels make 2560 samples per thread, so that the threads overlap
      // for a good while.
      for (int round = 0; round < 20; ++round)
        for (UInt32 i = 0; i < W * H; ++i)
          if (!(sampler.Sample((i % W) / double(W), (i / W) / double(H), 1, SAMPLE_ALPHA::PREMULTIPLIED) == expected[i]))
            ++mismatches[static_cast<size_t>(t)];
    });
  // The counters may be read only after the joins; before that the threads could still be writing
  // them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 8);
}

// Rows and columns addressed as x * (1 / W) hit texel x for every size, although the product with W
// can fall just short of x (1 / 49 * 49 < 1).
TEST_F(TextureTest, CornerAddressingHitsEveryTexel)
{
  for (UInt32 w : {7u, 10u, 49u, 98u, 255u})
  {
    std::vector<float> row(w * 4);
    // Red holds the column number itself, a whole number that float stores exactly, so a miss
    // shows up as a plain inequality.
    for (UInt32 x = 0; x < w; ++x) row[x * 4] = static_cast<float>(x), row[x * 4 + 3] = 1.0f;
    // The width is part of the name because loading a path a second time answers the same texture.
    const auto path = folder / ("row" + std::to_string(w) + ".exr");
    ASSERT_TRUE(Orvell::ImageDecode::WriteExrRgba(path.string(), row.data(), w, 1, false));
    auto texture = LoadTexture(Url::FromPath(path.string()), {}, false, nullptr, 0, {});
    ASSERT_TRUE(texture.IsSuccess());
    ThreadedTexture sampler;
    ASSERT_TRUE(sampler.Init(texture.GetValue()).IsSuccess());
    int misses = 0;
    // The reciprocal is formed first and then multiplied, in double. For w = 49 and x = 1 a
    // shortfall must still give texel 1, not 0.
    for (UInt32 x = 0; x < w; ++x)
      misses += sampler.Sample(x * (1.0 / w), 0.0, 0, SAMPLE_ALPHA::STRAIGHT)[0] != x;
    EXPECT_EQ(misses, 0) << "width " << w;
  }
}

TEST_F(TextureTest, LoadingSearchesTheLocationsAndMapsFrames)
{
  const Url folderUrl = Url::FromPath(folder.string());
  // A relative name is found in the search locations; loading again answers the same texture.
  auto byName = LoadTexture(Url("frame_0007.exr"), {Url::FromPath("/nonexistent"), folderUrl}, false, nullptr, 0, {});
  // The first location does not exist; the search has to pass over it and go on to the second.
  ASSERT_TRUE(byName.IsSuccess()) << byName.GetError().ToString();
  auto again = LoadTexture(Url::FromPath((folder / "frame_0007.exr").string()), {}, false, nullptr, 0, {});
  // One file reached by name and by absolute path gives one texture, so the match is made on the
  // file found, not on the text asked for.
  EXPECT_EQ(byName.GetValue(), again.GetValue());

  // The frame delegate picks the sequence file.
  std::filesystem::copy_file(folder / "frame_0007.exr", folder / "frame_0010.exr");
  // Starts at a value the call does not pass, so 1.0 below proves that the delegate ran and was
  // given the time.
  Float64 seenTime = -1;
  auto framed = LoadTexture(Url::FromPath((folder / "frame_0007.exr").string()), {}, false, nullptr, 1.0,
                            [&](Float64, Url& url, Float64& time) -> Result<void> {
                              seenTime = time;
                              // The digit run "0007" is replaced by 10 at the same width, which
                              // gives the copy made above, frame_0010.exr.
                              auto resolved = ResolveImageSequence(url, 10);
                              if (!resolved) return resolved.GetError();
                              // The delegate redirects the load by writing through the reference;
                              // its return value only reports success or failure.
                              url = resolved.GetValue();
                              return OK();
                            });
  ASSERT_TRUE(framed.IsSuccess());
  EXPECT_EQ(seenTime, 1.0);
  EXPECT_EQ(framed.GetValue()->GetUrl().GetName(), "frame_0010.exr");

  // Errors: missing files, other schemes, undecodable content; an empty texture has no image.
  EXPECT_EQ(LoadTexture(Url::FromPath((folder / "missing.exr").string()), {folderUrl}, false, nullptr, 0, {})
                .GetError().GetKind(), ErrorKind::IO);
  EXPECT_EQ(LoadTexture(Url("http://example.invalid/a.png"), {}, false, nullptr, 0, {}).GetError().GetKind(),
            ErrorKind::ILLEGAL_ARGUMENT);
  EXPECT_TRUE(LoadTexture(Url(), {}, false, nullptr, 0, {}).IsError());
  // EXR content under a .png name: the file exists and can be read, but it does not decode.
  std::filesystem::copy_file(folder / "frame_0007.exr", folder / "notapicture.png");
  EXPECT_EQ(LoadTexture(Url::FromPath((folder / "notapicture.png").string()), {}, false, nullptr, 0, {})
                .GetError().GetKind(), ErrorKind::IO);
  ThreadedTexture empty;
  // Binding a texture without content succeeds; sampling it then answers zeros instead of an
  // error.
  ASSERT_TRUE(empty.Init(AllocTexture()).IsSuccess());
  EXPECT_EQ(empty.GetImage(), nullptr);
  EXPECT_EQ(empty.Sample(0.5, 0.5, 1, SAMPLE_ALPHA::STRAIGHT), Vec4{});
}

TEST_F(TextureTest, SequencesPlayAtTheDocumentsRateAndPicturesHaveNone)
{
  const Url first = Url::FromPath((folder / "frame_0007.exr").string());
  // Loads and binds afresh on each call. It uses EXPECT because the ASSERT macros need a function
  // returning void, so a failure falls through to empty details.
  auto details = [&](const Url& url) {
    auto texture = LoadTexture(url, {}, false, nullptr, 0, {});
    EXPECT_TRUE(texture.IsSuccess());
    ThreadedTexture sampler;
    // The check on the texture comes first, so the value of a failed load is never asked for.
    EXPECT_TRUE(texture && sampler.Init(texture.GetValue()).IsSuccess());
    auto d = sampler.GetDetails();
    EXPECT_TRUE(d.IsSuccess());
    return d ? d.GetValue() : ThreadedTexture::Details{};
  };
  // A numbered file alone is a picture.
  ThreadedTexture::Details d = details(first);
  EXPECT_EQ(d.width, 16);
  EXPECT_EQ(d.height, 8);
  // Zero rate and zero length are how a still picture is told from a sequence.
  EXPECT_EQ(d.frameRate, 0.0);
  EXPECT_EQ(d.length, 0.0);

  // Three frames of the sequence; names of another width or extension are other sequences.
  for (const char* other : {"frame_0008.exr", "frame_0009.exr", "frame_08.exr", "frame_0010.png"})
    std::filesystem::copy_file(folder / "frame_0007.exr", folder / other);
  auto doc = BaseDocument::Alloc();
  doc->SetParameter(DOCUMENT_FPS, Data(Int32(25)));
  hostsim::SetActiveDocument(doc);
  d = details(first);
  EXPECT_EQ(d.frameRate, 25.0);
  // Length is frames divided by rate: 3 / 25 = 0.12 seconds.
  EXPECT_DOUBLE_EQ(d.length, 3.0 / 25.0);
  // Without an active document the rate falls back to 30, so the same three frames last 0.1
  // seconds.
  hostsim::SetActiveDocument(nullptr);
  d = details(first);
  EXPECT_EQ(d.frameRate, 30.0);
  EXPECT_DOUBLE_EQ(d.length, 0.1);

  ThreadedTexture unbound;
  // No Init at all is a wrong state and an error, unlike the bound but empty texture above.
  EXPECT_EQ(unbound.GetDetails().GetError().GetKind(), ErrorKind::ILLEGAL_STATE);
}

TEST(TexturePathsTest, TheDocumentsFoldersComeBeforeTheHostsSearchPaths)
{
  SetTextureSearchPaths({Url::FromPath("/library/textures")});
  // The old entry must vanish: the function replaces the list and does not append to it.
  std::vector<Url> paths = {Url::FromPath("/stale")};
  ASSERT_TRUE(GenerateTexturePaths(Url::FromPath("/assets"), Url::FromPath("/projects/shot/shot.scn"), paths).IsSuccess());
  std::vector<String> texts;
  for (const Url& p : paths) texts.push_back(p.GetSystemPath());
  // Each location adds itself and then its "tex" folder. The document is given as a file, so its
  // parent folder is used.
  EXPECT_EQ(texts, (std::vector<String>{"/assets", "/assets/tex", "/projects/shot", "/projects/shot/tex",
                                        "/library/textures"}));
  // No location setting and a new document: the host's paths alone.
  ASSERT_TRUE(GenerateTexturePaths(Url(), Url(), paths).IsSuccess());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].GetSystemPath(), "/library/textures");
  // A location that is no local folder.
  Result<void> remote = GenerateTexturePaths(Url("http://example.invalid/textures"), Url(), paths);
  ASSERT_TRUE(remote.IsError());
  EXPECT_EQ(remote.GetError().GetMessage(), "Not a local folder: http://example.invalid/textures");
  // On an error the list is left empty: neither the entry of the call before nor the host's own
  // path remains.
  EXPECT_TRUE(paths.empty());
  // The search paths are kept by the host between calls, so they are cleared for the tests that
  // follow.
  SetTextureSearchPaths({});
}

TEST(ImageSequenceTest, FrameNumbersReplaceTheLastDigitRun)
{
  struct Case { const char* file; Int32 frame; const char* expected; };
  // The old run's width is a minimum: 10 becomes 0010 in four digits and 3 becomes 03 in two,
  // while 123 simply grows past one. In shot2_0001 the earlier 2 stays, letters may follow the
  // run, and a name without digits comes back unchanged.
  for (const Case& c : {Case{"/seq/shot2_0001.png", 10, "/seq/shot2_0010.png"},
                        Case{"/seq/img7.exr", 123, "/seq/img123.exr"},
                        Case{"/seq/take_12_v.tif", 3, "/seq/take_03_v.tif"},
                        Case{"/seq/still.png", 4, "/seq/still.png"},
                        Case{"/seq/9.png", 12345, "/seq/12345.png"}})
  {
    auto resolved = ResolveImageSequence(Url::FromPath(c.file), c.frame);
    ASSERT_TRUE(resolved.IsSuccess()) << c.file;
    EXPECT_EQ(resolved.GetValue().GetSystemPath(), c.expected);
  }
  // A negative frame is an error, even though the name has digits to replace.
  EXPECT_TRUE(ResolveImageSequence(Url::FromPath("/seq/a1.png"), -1).IsError());
}

TEST(RotationTest, OrdersComposeAboutFixedAxes)
{
  // Three different angles, none of them zero, so that two swapped factors would give a visibly
  // different matrix.
  const Vec3 angles{{0.3, -0.7, 1.1}};
  const Vec3 p{{0.2, 0.5, -0.4}};
  // With a single angle set the order has no effect, so this yields the plain rotation about one
  // axis to build the expected products from.
  auto axis = [](int a, Float64 angle) {
    Vec3 v{{0, 0, 0}};
    v[a] = angle;
    return GetRotationMatrix(v, ROTATIONORDER::XYZGLOBAL);
  };
  const Matrix x = axis(0, angles[0]), y = axis(1, angles[1]), z = axis(2, angles[2]);
  // Global order "abc": a first, then b, then c.
  struct Case { ROTATIONORDER order; Matrix expected; };
  // Matrices act on the vector to their right, so the rightmost factor is applied first: z * y * x
  // turns about x, then y, then z.
  const Case cases[] = {
    {ROTATIONORDER::XYZGLOBAL, z * y * x},
    {ROTATIONORDER::ZYXGLOBAL, x * y * z},
    {ROTATIONORDER::ZXYGLOBAL, y * x * z},
    {ROTATIONORDER::YXZGLOBAL, z * x * y},
    {ROTATIONORDER::YZXGLOBAL, x * z * y},
    {ROTATIONORDER::XZYGLOBAL, y * z * x},
  };
  for (const Case& c : cases)
  {
    const Vec3 a = GetRotationMatrix(angles, c.order) * p, b = c.expected * p;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << static_cast<int>(c.order);
  }
  // A quarter turn about z takes x to y.
  const Vec3 q = TransformVector(axis(2, M_PI / 2), Vec3{{1, 0, 0}});
  EXPECT_NEAR(q[0], 0, 1e-12);
  EXPECT_NEAR(q[1], 1, 1e-12);

  Matrix m = GetRotationMatrix(angles, ROTATIONORDER::YZXGLOBAL);
  // Scaling one component makes the matrix more than a rotation, so its transpose would no longer
  // do as the inverse; the offset below must be undone too.
  m.v1[0] *= 2;
  m.off = Vec3{{1, 2, 3}};
  const Vec3 back = InvertMatrix(m).GetValue() * (m * p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-12);
  Matrix singular;
  // A zero axis leaves the matrix without an inverse, which is reported as an error.
  singular.v3 = Vec3{{0, 0, 0}};
  EXPECT_TRUE(InvertMatrix(singular).IsError());
}

}  // namespace
