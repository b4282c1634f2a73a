// Mesh export of host polygon objects: the array layout handed to the library, normals, UVs, and
// malformed geometry; the placement as a library transform and packed colours.
#include "TranslationTestContext.h"

#include "sceneresources/base_node.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <cmath>

using namespace glintwork_test;

namespace
{

// Points 0 to 3 are the unit square in the plane z = 0; point 4 forms a triangle with the square's
// edge from 1 to 2. There are five points, so 4 is the highest valid index, and the expected
// arrays and refused cases below rest on that count and order.
std::vector<Vec3> QuadAndTrianglePoints()
{
  return {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}, Vec3{{0, 1, 0}}, Vec3{{2, 0, 0}}};
}
// A triangle repeats its third index as the fourth (c == d), so these two polygons have 4 + 3 = 7
// corners. Both are wound so that their face normal is +z: for 1, 4, 2 it is (1, 0, 0) x (0, 1,
// 0).
std::vector<CPolygon> QuadAndTriangle() { return {CPolygon{0, 1, 2, 3}, CPolygon{1, 4, 2, 2}}; }

// Asks for the byte size first, then fetches that many bytes. T must be the type the library
// stores under the key, because the element count is size / sizeof(T). A single value comes back
// as a vector of one, and a size of zero gives an empty vector without a second call.
template <typename T>
std::vector<T> MeshInfo(vlm_shape mesh, vlm_uint key)
{
  size_t size = 0;
  EXPECT_EQ(vlmMeshGetInfo(mesh, key, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<T> out(size / sizeof(T));
  if (size)
  {
    EXPECT_EQ(vlmMeshGetInfo(mesh, key, size, out.data(), nullptr), VLM_SUCCESS);
  }
  return out;
}

using MeshExportTest = TranslationTest;

TEST_F(MeshExportTest, QuadAndTriangleLayoutWithoutUvTag)
{
  hostsim::DocBuilder builder;
  PolygonObject* op = builder.AddPolygonObject("mesh", QuadAndTrianglePoints(), QuadAndTriangle());
  Result<MeshArrays> built = BuildMeshArrays(op);
  ASSERT_TRUE(built) << built.GetError().ToString();
  const MeshArrays& mesh = built.GetValue();

  EXPECT_EQ(mesh.faceCount, 2);
  EXPECT_EQ(mesh.cornerCount, 7);
  EXPECT_EQ(mesh.faceVertexCounts, (std::vector<vlm_int>{4, 3}));
  // Four entries per polygon, the eighth never written.
  EXPECT_EQ(mesh.vertexIndices, (std::vector<vlm_int>{0, 1, 2, 3, 1, 4, 2, 0}));
  // Without a smoothing tag, all corners of a face share one normal, found by the polygon's index:
  // 0 for the quad, 1 for the triangle. The last entry is the triangle's unused fourth slot.
  EXPECT_EQ(mesh.normalIndices, (std::vector<vlm_int>{0, 0, 0, 0, 1, 1, 1, 0}));
  // Without a UV tag every corner points at one shared pair (0, 0), which is why the library
  // reports a UV count of 1 further down.
  EXPECT_EQ(mesh.texcoordIndices, std::vector<vlm_int>(8, 0));
  EXPECT_EQ(mesh.texcoords, (std::vector<vlm_float>{0, 0}));
  // Room for four normals per polygon: 2 polygons x 4 normals x 3 floats = 24.
  ASSERT_EQ(mesh.normals.size(), 24u);
  // One face normal per polygon at the polygon's index; the rest of the 4P normals stay zero.
  const std::vector<vlm_float> expectedNormals = {0, 0, 1, 0, 0, 1};
  for (size_t i = 0; i < 24; ++i)
    EXPECT_FLOAT_EQ(mesh.normals[i], i < 6 ? expectedNormals[i] : 0.0f) << i;
  EXPECT_EQ(mesh.vertices.size(), 15u);
  // Float 12 is the x of point 4 (4 x 3 = 12), which lies at x = 2.
  EXPECT_EQ(mesh.vertices[12], 2.0f);

  Result<vlm_shape> made = CreateVlmMesh(*context, op);
  ASSERT_TRUE(made) << made.GetError().ToString();
  vlm_shape shape = made.GetValue();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(context->lockedEdits, 1);
  EXPECT_EQ(MeshInfo<size_t>(shape, VLM_MESH_POLYGON_COUNT), std::vector<size_t>{2});
  // The library reports seven indices, one per corner; the padding entry of the eight in
  // vertexIndices does not appear.
  EXPECT_EQ(MeshInfo<vlm_int>(shape, VLM_MESH_VERTEX_INDEX_ARRAY), (std::vector<vlm_int>{0, 1, 2, 3, 1, 4, 2}));
  EXPECT_EQ(MeshInfo<vlm_int>(shape, VLM_MESH_NUM_FACE_VERTICES_ARRAY), (std::vector<vlm_int>{4, 3}));
  EXPECT_EQ(MeshInfo<size_t>(shape, VLM_MESH_UV_COUNT), std::vector<size_t>{1});
  EXPECT_EQ(vlmObjectDelete(shape), VLM_SUCCESS);
}

TEST_F(MeshExportTest, UvTagGivesOnePairPerCornerInCornerOrder)
{
  hostsim::DocBuilder builder;
  const auto uv = [](double u, double v) { return Vec3{{u, v, 0}}; };
  // The triangle's fourth record (0.9, 0.9) differs from its third, so exporting it by mistake
  // would show in the pairs compared below.
  std::vector<BaseTag::UVWRecord> uvs = {{uv(0, 0), uv(1, 0), uv(1, 1), uv(0, 1)},
                                         {uv(0.5, 0.5), uv(0.75, 0.5), uv(0.75, 0.75), uv(0.9, 0.9)}};
  PolygonObject* op = builder.AddPolygonObject("mesh", QuadAndTrianglePoints(), QuadAndTriangle(), uvs);
  Result<MeshArrays> built = BuildMeshArrays(op);
  ASSERT_TRUE(built);
  const MeshArrays& mesh = built.GetValue();
  // With a tag the indices count corners: the quad takes 0 to 3 and the triangle goes on at 4.
  // Seven pairs make the 14 floats below.
  EXPECT_EQ(mesh.texcoordIndices, (std::vector<vlm_int>{0, 1, 2, 3, 4, 5, 6, 0}));
  // The triangle's fourth UV corner is not exported.
  EXPECT_EQ(mesh.texcoords, (std::vector<vlm_float>{0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f, 0.75f, 0.5f, 0.75f, 0.75f}));
  EXPECT_EQ(mesh.missingUvRecords, 0);
}

TEST_F(MeshExportTest, DegeneratePolygonsKeepAZeroNormal)
{
  hostsim::DocBuilder builder;
  const double nan = std::nan("");
  // A valid quad, then a polygon on a line, one with a repeated point and one on a non-finite point.
  std::vector<Vec3> points = {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}, Vec3{{0, 1, 0}},
                              Vec3{{2, 0, 0}}, Vec3{{3, 0, 0}}, Vec3{{nan, 0, 0}}};
  PolygonObject* op = builder.AddPolygonObject(
    "mesh", points, {CPolygon{0, 1, 2, 3}, CPolygon{0, 4, 5, 5}, CPolygon{1, 1, 2, 2}, CPolygon{6, 1, 2, 2}});
  Result<MeshArrays> built = BuildMeshArrays(op);
  ASSERT_TRUE(built);
  const MeshArrays& mesh = built.GetValue();
  // Degenerate polygons are still exported as faces; only their normals are left out.
  EXPECT_EQ(mesh.faceCount, 4);
  EXPECT_FLOAT_EQ(mesh.normals[2], 1.0f);
  // Floats 0 to 2 are the quad's normal (0, 0, 1). The comparison with zero also catches NaN,
  // which equals nothing, so the non-finite point must not leak into a normal.
  for (size_t i = 3; i < mesh.normals.size(); ++i)
    EXPECT_EQ(mesh.normals[i], 0.0f) << "normal float " << i;
}

TEST_F(MeshExportTest, SmoothedNormalsOnePerCornerInExportOrder)
{
  hostsim::DocBuilder builder;
  PolygonObject* op = builder.AddPolygonObject("mesh", QuadAndTrianglePoints(), QuadAndTriangle());
  // The tag switches the export from one normal per face to one per corner. It has to be there
  // before the host normals are read and the arrays are built, so that both see the same
  // smoothing.
  op->MakeTag(TYPE_TAG_SMOOTHING);
  const std::vector<Vec3f> host = op->CreatePhongNormals();
  ASSERT_EQ(host.size(), 8u);
  Result<MeshArrays> built = BuildMeshArrays(op);
  ASSERT_TRUE(built);
  const MeshArrays& mesh = built.GetValue();
  EXPECT_EQ(mesh.normalIndices, (std::vector<vlm_int>{0, 1, 2, 3, 4, 5, 6, 0}));
  // Corner normals 0..3 of the quad, then 0..2 of the triangle (host corners 4..6); the rest zero.
  const size_t hostCorner[7] = {0, 1, 2, 3, 4, 5, 6};
  for (size_t m = 0; m < 8; ++m)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(mesh.normals[3 * m + static_cast<size_t>(c)], m < 7 ? host[hostCorner[m]][c] : 0.0f) << m;
}

// Malformed documents export what is valid and report the rest.
TEST_F(MeshExportTest, PolygonsWithIndicesOutsideThePointsAreRefused)
{
  struct Case
  {
    const char* name;
    CPolygon bad;
  };
  const Case cases[] = {
    {"negative a", CPolygon{-1, 1, 2, 3}},
    {"b at the point count", CPolygon{0, 5, 2, 3}},
    {"c far beyond", CPolygon{0, 1, 1000000, 1000000}},
    {"d only", CPolygon{0, 1, 2, 7}},
    {"most negative", CPolygon{0, 1, 2, INT32_MIN}},
  };
  // Valid indices are 0 to 4, so 5 is the first one refused. In the last two cases c is valid and
  // differs from d, which makes the polygon a quad whose fourth index alone is out of range.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    hostsim::DocBuilder builder;
    // The bad polygon stands between two valid ones, so the test shows that the faces after it
    // close the gap.
    PolygonObject* op =
      builder.AddPolygonObject("broken", QuadAndTrianglePoints(), {CPolygon{0, 1, 2, 3}, c.bad, CPolygon{1, 4, 2, 2}});
    Result<MeshArrays> built = BuildMeshArrays(op);
    ASSERT_TRUE(built);
    const MeshArrays& mesh = built.GetValue();
    EXPECT_EQ(mesh.refusedPolygons, 1);
    EXPECT_EQ(mesh.faceCount, 2);
    EXPECT_EQ((std::vector<vlm_int>(mesh.vertexIndices.begin(), mesh.vertexIndices.begin() + 7)),
              (std::vector<vlm_int>{0, 1, 2, 3, 1, 4, 2}));
    // The valid triangle keeps its own normal index.
    EXPECT_EQ(mesh.normalIndices[4], 2);

    // The verbosity is global and is set before the export; the console is emptied so that the
    // single line expected below comes from this case alone.
    g_gpuVerbosity = "error";
    hostsim::ClearConsole();
    Result<vlm_shape> made = CreateVlmMesh(*context, op);
    ASSERT_TRUE(made);
    ASSERT_NE(made.GetValue(), nullptr);
    EXPECT_EQ(MeshInfo<size_t>(made.GetValue(), VLM_MESH_POLYGON_COUNT), std::vector<size_t>{2});
    const std::vector<String> lines = hostsim::GetConsoleTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"broken\": 1 polygons refer to points"), String::npos) << lines[0];
    EXPECT_EQ(vlmObjectDelete(made.GetValue()), VLM_SUCCESS);
  }
}

TEST_F(MeshExportTest, ShortUvTagGivesZeroUvsToThePolygonsItLacks)
{
  hostsim::DocBuilder builder;
  const Vec3 one{{1, 1, 0}};
  PolygonObject* op = builder.AddPolygonObject("mesh", QuadAndTrianglePoints(), QuadAndTriangle(),
                                               {BaseTag::UVWRecord{one, one, one, one}, BaseTag::UVWRecord{}});
  // Shortens the tag to one record for two polygons, so the triangle has none.
  op->GetTag(TYPE_TAG_UVW)->SetUVWs({BaseTag::UVWRecord{one, one, one, one}});
  Result<MeshArrays> built = BuildMeshArrays(op);
  ASSERT_TRUE(built);
  const MeshArrays& mesh = built.GetValue();
  EXPECT_EQ(mesh.missingUvRecords, 1);
  // The quad's four pairs are all ones; the triangle's three corners get (0, 0) each but keep
  // their own indices 4 to 6.
  EXPECT_EQ(mesh.texcoords, (std::vector<vlm_float>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mesh.texcoordIndices, (std::vector<vlm_int>{0, 1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(MeshExportTest, NothingToExport)
{
  hostsim::DocBuilder builder;
  PolygonObject* noPolygons = builder.AddPolygonObject("points", QuadAndTrianglePoints(), {});
  PolygonObject* noPoints = builder.AddPolygonObject("polygons", {}, QuadAndTriangle());
  // With a single point only index 0 is valid, so the one polygon is refused and no face remains.
  PolygonObject* allRefused = builder.AddPolygonObject("refused", {Vec3{}}, {CPolygon{0, 1, 2, 3}});
  for (PolygonObject* op : {noPolygons, noPoints, allRefused})
  {
    Result<vlm_shape> made = CreateVlmMesh(*context, op);
    ASSERT_TRUE(made) << op->GetName();
    // Having nothing to export is a success with a null shape, so callers must check the value as
    // well as the result. A null object, tested below, is an error instead.
    EXPECT_EQ(made.GetValue(), nullptr) << op->GetName();
  }
  // None of the three attempts may open a locked edit, whereas an export that yields a mesh counts
  // one.
  EXPECT_EQ(context->lockedEdits, 0);

  Result<vlm_shape> none = CreateVlmMesh(*context, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.GetError().ToString(), "Illegal argument: Condition polygonObject not fulfilled. ");
}

// The axes v1, v2, v3 and then the offset fill four floats each, with 0, 0, 0, 1 as the fourth
// values. Axes and offset are both scaled by 0.01: the z of v1 becomes -2 x 0.01 = -0.02 at index
// 2, and the offset's y becomes -200 x 0.01 = -2 at index 13.
TEST_F(MeshExportTest, PlacementBecomesSixteenFloatsInMetres)
{
  Matrix m;
  m.off = Vec3{{100, -200, 300}};
  m.v1 = Vec3{{0, 0, -2}};
  m.v2 = Vec3{{0, 1, 0}};
  m.v3 = Vec3{{3, 0, 0}};
  const std::array<vlm_float, 16> t = ToVlmTransform(m, 0.01);
  const std::array<vlm_float, 16> expected = {0, 0, -0.02f, 0, 0, 0.01f, 0, 0, 0.03f, 0, 0, 0, 1, -2, 3, 1};
  for (size_t i = 0; i < 16; ++i)
    EXPECT_FLOAT_EQ(t[i], expected[i]) << i;
}

TEST_F(MeshExportTest, PackedColours)
{
  const std::pair<Vec3, UInt32> cases[] = {
    {Vec3{{1.2, 0.5, -1}}, 0xFF7F00u}, {Vec3{{0, 0, 0}}, 0u},          {Vec3{{1, 1, 1}}, 0xFFFFFFu},
    {Vec3{{0.999, 0.004, 1}}, 0xFE01FFu}, {Vec3{{std::nan(""), 2, 0}}, 0x00FF00u},
  };
  for (const auto& [color, packed] : cases)
    EXPECT_EQ(PackColor(color), packed) << std::hex << packed;
}

}  // namespace
