/*
 * Supplies scene data, area light rectangles, buffer readout and image comparisons for tests that
 * render one scene through the host and again directly through the library. Geometry, camera and
 * light setups are plain values in host units that both routes read, so a change here moves both
 * images. RenderHostDocument fills a HostFrame and DirectScene::Render a DirectResult, each image
 * holding four floats per pixel, row by row. ExpectFramesMatch wants depth and normals equal and
 * passes colour on to block means. The comparisons index FRAME_SIZE x FRAME_SIZE pixels unchecked,
 * so both renders must have succeeded first.
 */
#include "FinalRenderSupport.h"

#include "videopost/multipassbuffers.h"

namespace glintwork_test
{

Geometry Cube()
{
  Geometry g;
  // Bit 0 of the index picks x, bit 1 y and bit 2 z: point 5 (binary 101) is (50, 0, 50). The base
  // lies at y = 0, level with the ground quad.
  for (int i = 0; i < 8; ++i)
    g.points.push_back(Vec3{{(i & 1) ? 50.0 : -50.0, (i & 2) ? 100.0 : 0.0, (i & 4) ? 50.0 : -50.0}});
  // The faces share one winding: the cross product of a face's first two edges points into the
  // cube, as 0, 1, 3, 2 at z = -50 gives +Z.
  g.polygons = {CPolygon{0, 1, 3, 2}, CPolygon{4, 6, 7, 5}, CPolygon{0, 4, 5, 1},
                CPolygon{2, 3, 7, 6}, CPolygon{0, 2, 6, 4}, CPolygon{1, 5, 7, 3}};
  return g;
}

Geometry Ground()
{
  Geometry g;
  g.points = {Vec3{{-300, 0, -300}}, Vec3{{-300, 0, 300}}, Vec3{{300, 0, 300}}, Vec3{{300, 0, -300}}};
  g.polygons = {CPolygon{0, 1, 2, 3}};
  return g;
}

std::vector<BaseTag::UVWRecord> PlanarUvs(const Geometry& g)
{
  std::vector<BaseTag::UVWRecord> uvs;
  // One record per polygon in polygon order, because DirectScene numbers its UV indices by walking
  // the records alongside the faces.
  for (size_t i = 0; i < g.polygons.size(); ++i)
    uvs.push_back(BaseTag::UVWRecord{Vec3{{0, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}}, Vec3{{1, 0, 0}}});
  return uvs;
}

Matrix CameraPlacement()
{
  // The tilt in radians. The view axis drops 400 * tan(0.2), about 81 units, on its way to z = 0
  // and passes there at height 69, within the cube's 0 to 100.
  const Float64 a = 0.2;
  Matrix m;
  m.v1 = Vec3{{1, 0, 0}};
  m.v2 = Vec3{{0, std::cos(a), std::sin(a)}};
  m.v3 = Vec3{{0, -std::sin(a), std::cos(a)}};
  m.off = Vec3{{0, 150, -400}};
  return m;
}

LightSetup PointLight()
{
  LightSetup light;
  light.placement.off = Vec3{{60, 300, -120}};
  return light;
}

LightSetup SpotLight()
{
  LightSetup light;
  light.type = 1;
  light.intensity = 32;
  light.placement.v1 = Vec3{{1, 0, 0}};
  light.placement.v2 = Vec3{{0, 0, 1}};
  light.placement.v3 = Vec3{{0, -1, 0}};
  light.placement.off = Vec3{{0, 300, 0}};
  light.innerAngle = 0.6;
  // DirectScene halves the full angle to 0.7, so the cone meets the ground in a circle of radius
  // 300 * tan(0.7), about 253, inside the quad's half width of 300.
  light.outerAngle = 1.4;
  return light;
}

LightSetup DownwardAreaLight()
{
  LightSetup light;
  light.type = HOST_LIGHT_AREA;
  light.intensity = 8;
  // With this placement the width runs along world X and the height along world Z.
  light.placement = SpotLight().placement;
  light.areaWidth = 200;
  light.areaHeight = 100;
  return light;
}

LightSetup UprightTwoSidedAreaLight()
{
  LightSetup light;
  light.type = HOST_LIGHT_AREA;
  light.intensity = 20;
  light.placement.v1 = Vec3{{0, 0, -1}};
  light.placement.v2 = Vec3{{0, 1, 0}};
  light.placement.v3 = Vec3{{1, 0, 0}};
  // The offset is the rectangle's centre: with a height of 100 it spans y = 290 to 390.
  light.placement.off = Vec3{{0, 340, 0}};
  light.areaWidth = 300;
  light.areaHeight = 100;
  light.singleSided = false;
  return light;
}

// Needs _ctx and _scene, so Render calls it after creating both. It leaves _light null, which
// makes Render skip the transform and attachment meant for library lights.
void DirectScene::BuildAreaLight(const LightSetup& light, vlm_material_system materials)
{
  vlm_material_node emission = nullptr;
  Made(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emission), &emission);
  const vlm_float e = F(light.intensity);
  Check(vlmMaterialNodeSetInputF(emission, "color", e, e, e, 0.0f));
  std::array<vlm_float, 16> transform{};
  const Vec3* rows[4] = {&light.placement.v1, &light.placement.v2, &light.placement.v3, &light.placement.off};
  for (size_t r = 0; r < 4; ++r)
  {
    // The scale to metres sits in the axes as well as the offset, so the vertices below stay in
    // host units: a half width of 100 becomes 1 m.
    for (size_t k = 0; k < 3; ++k)
      transform[r * 4 + k] = F((*rows[r])[static_cast<int>(k)] * 0.01);
    transform[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
  }
  // Corners counter-clockwise round +Z (x right, y up): the rectangle shines along +Z.
  const vlm_float x = F(light.areaWidth * 0.5), y = F(light.areaHeight * 0.5);
  struct Side
  {
    vlm_float z;
    std::array<vlm_int, 4> corners;
  };
  std::vector<Side> sides = {{0.0f, {0, 1, 2, 3}}};
  // Reversing the corner order turns the second rectangle's face round, and the small step back
  // keeps the two from sharing a plane.
  if (!light.singleSided)
    sides.push_back({-0.001f, {3, 2, 1, 0}});
  for (const Side& side : sides)
  {
    const vlm_float vertices[12] = {-x, -y, side.z, x, -y, side.z, x, y, side.z, -x, y, side.z};
    const vlm_int count = 4;
    vlm_shape shape = nullptr;
    Made(vlmContextCreateMesh(_ctx, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, side.corners.data(), 4, nullptr, 0,
                               nullptr, 0, &count, 1, &shape),
         &shape);
    Check(vlmShapeSetTransform(shape, 0, transform.data()));
    Check(vlmShapeSetMaterial(shape, emission));
    Check(vlmShapeSetVisibilityFlag(shape, VLM_SHAPE_VISIBILITY_LIGHT, 0));
    Check(vlmShapeSetVisibilityFlag(shape, VLM_SHAPE_VISIBILITY_SHADOW, 0));
    Check(vlmSceneAttachShape(_scene, shape));
    // The destructor detaches the shapes listed here and clears their materials before it deletes
    // anything.
    _shapes.push_back(shape);
  }
}

std::array<vlm_float, 16> LibraryLightTransform(const Matrix& m)
{
  // Pi rounded to float, so c is -1 but s about -8.7e-8 instead of 0. X and Z come out negated
  // with that tiny remainder, and the spot light's Z axis (0, -1, 0) becomes (0, 1, 0) before
  // scaling.
  const Float64 b = static_cast<Float64>(3.1415927410125732f);
  const Float64 c = std::cos(b), s = std::sin(b);
  Vec3 x, z;
  for (int k = 0; k < 3; ++k)
  {
    x[k] = m.v1[k] * c + m.v3[k] * s;
    z[k] = -m.v1[k] * s + m.v3[k] * c;
  }
  const Vec3* rows[4] = {&x, &m.v2, &z, &m.off};
  std::array<vlm_float, 16> t{};
  for (int r = 0; r < 4; ++r)
  {
    for (int k = 0; k < 3; ++k)
      t[static_cast<size_t>(r * 4 + k)] = static_cast<vlm_float>((*rows[r])[k] * 0.01);
    t[static_cast<size_t>(r * 4 + 3)] = r == 3 ? 1.0f : 0.0f;
  }
  return t;
}

std::vector<float> ReadBuffer(const VPBuffer& buffer)
{
  const Int32 w = static_cast<Int32>(buffer.GetInfo(VPGETINFO_XRESOLUTION));
  const Int32 h = static_cast<Int32>(buffer.GetInfo(VPGETINFO_YRESOLUTION));
  const Int32 channels = static_cast<Int32>(buffer.GetInfo(VPGETINFO_CPP));
  // The zero fill supplies absent channels: a three-channel buffer gives 0 in every fourth float.
  // Channels past the fourth are dropped.
  std::vector<float> row(static_cast<size_t>(w * channels)), out(static_cast<size_t>(w * h * 4), 0.0f);
  for (Int32 y = 0; y < h; ++y)
  {
    EXPECT_TRUE(buffer.GetLine(0, y, w, row.data(), static_cast<Int>(row.size())).IsSuccess());
    for (Int32 x = 0; x < w; ++x)
      for (Int32 c = 0; c < std::min(channels, 4); ++c)
        out[static_cast<size_t>((y * w + x) * 4 + c)] = row[static_cast<size_t>(x * channels + c)];
  }
  return out;
}

void RenderHostDocument(hostsim::DocBuilder& doc, VideoPostNode* node, HostFrame& out, Int32 renderFlags)
{
  // A failed ASSERT returns from this function only and leaves `out` unfilled, so callers must
  // check for failure before using the frame.
  ASSERT_TRUE(node);
  hostsim::FinalRenderDriver::Options options;
  options.renderFlags = renderFlags;
  hostsim::FinalRenderDriver driver(options);
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  Render* render = driver.GetRender();
  const auto* plugin = dynamic_cast<const GlintworkPlugin*>(node->GetNodeData());
  ASSERT_TRUE(plugin);
  ASSERT_EQ(plugin->GetAovList().size(), 2u);
  const VPBuffer* main = render->GetBuffer(VPBUFFER_RGBA, -1);
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->GetDataContainer().GetDataPointer(1015));  // the render time
  const VPBuffer* depthBuffer = nullptr;
  const VPBuffer* normalBuffer = nullptr;
  // AOV 7 is taken as depth and the other entry as normals. With exactly two entries, two of the
  // same kind would leave one pointer null and fail the check after the loop.
  for (const glintwork::MultipassEntry& e : plugin->GetAovList())
  {
    const VPBuffer* b = render->GetBuffer(VPBUFFER_MULTIPASS, e.index);
    ASSERT_TRUE(b) << e.name;
    (e.aov == 7 ? depthBuffer : normalBuffer) = b;
  }
  ASSERT_TRUE(depthBuffer && normalBuffer);
  // The buffers are copied while the local driver, which supplied the render, still exists.
  out.colour = ReadBuffer(*main);
  out.depth = ReadBuffer(*depthBuffer);
  out.normal = ReadBuffer(*normalBuffer);
}

namespace
{
// The noise a block mean of 16 samples per pixel may show.
Float64 BlockTolerance(Float64 a, Float64 b) { return 0.02 + 0.08 * std::max(a, b); }

// Calls `block` (block x, block y, channel, mean of `colour`, mean of `expected`) for each 8 x 8
// block and colour channel; answers how many values are bit for bit equal.
template <typename F>
Int32 ForEachColourBlock(const std::vector<float>& colour, const std::vector<float>& expected, F block)
{
  // FRAME_SIZE must be a multiple of 8, or the last blocks would run past the row. At 32 there are
  // 16 blocks and 48 calls, with a block's three channels one after another.
  Int32 bitEqual = 0;
  for (Int32 by = 0; by < FRAME_SIZE; by += 8)
    for (Int32 bx = 0; bx < FRAME_SIZE; bx += 8)
      for (int c = 0; c < 3; ++c)
      {
        Float64 a = 0, b = 0;
        for (Int32 y = by; y < by + 8; ++y)
          for (Int32 x = bx; x < bx + 8; ++x)
          {
            const size_t i = static_cast<size_t>((y * FRAME_SIZE + x) * 4 + c);
            a += colour[i];
            b += expected[i];
            bitEqual += colour[i] == expected[i];
          }
        block(bx / 8, by / 8, c, a / 64, b / 64);
      }
  return bitEqual;
}
}  // namespace

Vec3 ExpectColourBlocksMatch(const std::vector<float>& colour, const std::vector<float>& expectedColour)
{
  // Colour: each 8 x 8 block's mean within the noise of 16 samples per pixel.
  Vec3 mean{};
  const Int32 bitEqual = ForEachColourBlock(colour, expectedColour, [&](Int32 bx, Int32 by, int c, Float64 a, Float64 b) {
    // Each of the 16 blocks adds a sixteenth of its mean, which gives the channel's mean over the
    // frame.
    mean[c] += a / ((FRAME_SIZE / 8) * (FRAME_SIZE / 8));
    // The allowance grows with the brighter mean: for 0.5 and 0.45 it is 0.02 + 0.08 * 0.5 = 0.06,
    // so that pair passes.
    EXPECT_NEAR(a, b, BlockTolerance(a, b)) << "block " << bx << "," << by << " channel " << c;
  });
  ::testing::Test::RecordProperty("bit_equal_colour_values", bitEqual);
  return mean;
}

BlockDifference CompareColourBlocks(const std::vector<float>& colour, const std::vector<float>& expectedColour)
{
  BlockDifference d;
  Float64 imageMean = 0, largest = 0;
  Int32 lastApart = -1;
  d.bitEqualValues = ForEachColourBlock(colour, expectedColour, [&](Int32 bx, Int32 by, int, Float64 a, Float64 b) {
    imageMean += b / ((FRAME_SIZE / 8) * (FRAME_SIZE / 8) * 3);
    largest = std::max(largest, std::fabs(a - b));
    // Block (2, 1) has index 6. As its channels arrive in succession, remembering the last index
    // is enough to count a block once when several channels differ.
    const Int32 index = by * (FRAME_SIZE / 8) + bx;
    if (std::fabs(a - b) > BlockTolerance(a, b) && index != lastApart)
    {
      ++d.blocksApart;
      lastApart = index;
    }
  });
  // A black expected image gives a share of 0 instead of a division by zero; blocksApart still
  // counts its differences.
  d.largestShare = imageMean > 0 ? largest / imageMean : 0;
  return d;
}

Vec3 ExpectFramesMatch(const HostFrame& host, const DirectResult& expected)
{
  const std::vector<float>& colour = host.colour;
  const std::vector<float>& depth = host.depth;
  const std::vector<float>& normal = host.normal;
  // First-hit AOVs: value for value.
  Int32 depthMismatches = 0, normalMismatches = 0, covered = 0;
  for (size_t p = 0; p < static_cast<size_t>(FRAME_SIZE * FRAME_SIZE); ++p)
  {
    for (size_t c = 0; c < 3; ++c)
    {
      // Counts values, not pixels, so one wrong pixel can add three. A NaN on either side counts
      // as a mismatch, and the fourth float is ignored.
      depthMismatches += depth[p * 4 + c] != expected.depth[p * 4 + c];
      normalMismatches += normal[p * 4 + c] != expected.normal[p * 4 + c];
    }
    covered += expected.normal[p * 4] != 0 || expected.normal[p * 4 + 1] != 0 || expected.normal[p * 4 + 2] != 0;
  }
  EXPECT_EQ(depthMismatches, 0);
  EXPECT_EQ(normalMismatches, 0);
  EXPECT_GT(covered, FRAME_SIZE * FRAME_SIZE / 2);  // the geometry fills most of the frame, the sky the rest
  EXPECT_LT(covered, FRAME_SIZE * FRAME_SIZE);
  return ExpectColourBlocksMatch(colour, expected.colour);
}

Vec3 CubeSideColour(const std::vector<float>& colour, const std::vector<float>& normal)
{
  Vec3 sum{};
  Int32 count = 0;
  for (size_t p = 0; p < static_cast<size_t>(FRAME_SIZE * FRAME_SIZE); ++p)
  {
    const float* n = &normal[p * 4];
    // Skips the sky, whose normal is zero, and faces pointing up or down, where |y| is 1; the
    // cube's sides have y near 0. The absolute value makes the normal's sign irrelevant.
    if ((n[0] == 0 && n[1] == 0 && n[2] == 0) || std::fabs(n[1]) > 0.5f)
      continue;
    for (int c = 0; c < 3; ++c)
      sum[c] += colour[p * 4 + static_cast<size_t>(c)];
    ++count;
  }
  EXPECT_GT(count, 8);  // the cube's sides cover some pixels
  // The count check above does not stop the function, so the divisor is held at 1 or more and no
  // matching pixels give black.
  for (int c = 0; c < 3; ++c)
    sum[c] /= std::max(count, Int32(1));
  return sum;
}

Vec3 CubeSideColour(const HostFrame& frame)
{
  return CubeSideColour(frame.colour, frame.normal);
}

}  // namespace glintwork_test
