// Documents: dirty counts per flag class, hierarchy and matrices, smoothed normals, modelling
// commands, and a document built with the builder read back value for value.
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace brevix;

namespace
{
class HostSimDocumentTest : public ::testing::Test
{
protected:
  void SetUp() override { hostsim::StartHost(); }
  void TearDown() override { hostsim::StopHost(); }
};

struct DirtySnapshot
{
  UInt32 matrix, data, both, all, hier;
};
DirtySnapshot Snap(const BaseObject& op)
{
  return {op.GetDirty(DIRTY_MATRIX), op.GetDirty(DIRTY_DATA), op.GetDirty(DIRTY_MATRIX | DIRTY_DATA), op.GetDirty(DIRTY_ALL),
          op.GetHDirty(DIRTY_ALL)};
}

TEST_F(HostSimDocumentTest, EditsRaiseTheCountsOfTheirFlagClassesOnly)
{
  hostsim::DocBuilder b;
  BaseObject* parent = b.AddPrimitive(TYPE_NULL, "Group");
  auto child = AllocObject(TYPE_POLYGON);
  ASSERT_TRUE(parent->InsertUnderLast(child));

  DirtySnapshot s0 = Snap(*child);
  child->SetParameter(1000, Data(2.5));  // a parameter edit
  DirtySnapshot s1 = Snap(*child);
  EXPECT_EQ(s1.matrix, s0.matrix);
  EXPECT_EQ(s1.data, s0.data + 1);
  EXPECT_EQ(s1.all, s0.all + 1);

  child->SetParameter(1000, Data(2.5));  // the same value again: nothing changes
  EXPECT_EQ(Snap(*child).all, s1.all);

  child->SetMl(MatrixMove(Vec3{{0, 10, 0}}));  // a move
  DirtySnapshot s2 = Snap(*child);
  EXPECT_EQ(s2.matrix, s1.matrix + 1);
  EXPECT_EQ(s2.data, s1.data);
  EXPECT_EQ(s2.both, s1.both + 1);
  EXPECT_EQ(s2.all, s1.all + 1);

  // The parent's hierarchical count follows its child; its own count does not.
  const UInt32 parentOwn = parent->GetDirty(DIRTY_ALL), parentHier = parent->GetHDirty(DIRTY_ALL);
  child->SetDirty(64);
  EXPECT_EQ(child->GetDirty(64), 1u);
  EXPECT_EQ(parent->GetDirty(DIRTY_ALL), parentOwn);
  EXPECT_EQ(parent->GetHDirty(DIRTY_ALL), parentHier + 1);

  // Material edits raise the material class, shader edits the shader class, both hierarchical.
  BaseMaterial* mat = b.AddClassicMaterial("Mat", Vec3{{1, 0, 0}});
  auto shader = BaseShader::Alloc(SHADER_COLOR);
  mat->SetChannelShader(CHANNEL_COLOR, shader);
  const UInt32 h0 = mat->GetHDirty(224), m0 = mat->GetDirty(DIRTY_DATA);
  shader->SetParameter(1001, Data(0.5));
  EXPECT_EQ(shader->GetDirty(DIRTY_SHADER), 1u);
  EXPECT_EQ(mat->GetDirty(DIRTY_DATA), m0);
  EXPECT_EQ(mat->GetHDirty(224), h0 + 1);
  mat->SetParameter(2001, Data(0.25));
  EXPECT_EQ(mat->GetHDirty(224), h0 + 2);
}

// Host values: a matrix stored as type 25 reads back, other values are no matrix; a tag's placement
// raises its data count only when it changes.
TEST_F(HostSimDocumentTest, MatrixValuesAndTagPlacements)
{
  Matrix m = MatrixRotY(1.0);
  m.off = Vec3{{4, 5, 6}};
  const Data value = MakeMatrixData(m);
  ASSERT_NE(value.GetHostValue(), nullptr);
  EXPECT_EQ(value.GetHostValue()->type, HOSTVALUE_MATRIX);
  ASSERT_TRUE(GetMatrixData(value));
  EXPECT_EQ(*GetMatrixData(value), m);
  EXPECT_FALSE(GetMatrixData(Data(1.0)));
  EXPECT_FALSE(GetMatrixData(Data(HostValue{HOSTVALUE_MATRIX, {1, 2, 3}})));
  EXPECT_TRUE(value == MakeMatrixData(m));
  EXPECT_FALSE(value == MakeMatrixData(Matrix{}));
  EXPECT_EQ(Data(HostValue{HOSTVALUE_TEXT, {'a', 'b'}}).ToString(), "ab");
  EXPECT_FALSE(Data(1.0).Get<HostValue>());

  auto op = AllocObject(TYPE_POLYGON);
  auto tag = op->MakeTag(TYPE_TAG_TEXTURE);
  EXPECT_EQ(tag->GetMl(), Matrix{});
  const UInt32 before = tag->GetDirty(DIRTY_DATA);
  tag->SetMl(m);
  EXPECT_EQ(tag->GetMl(), m);
  EXPECT_EQ(tag->GetDirty(DIRTY_DATA), before + 1);
  tag->SetMl(m);
  EXPECT_EQ(tag->GetDirty(DIRTY_DATA), before + 1);
}

TEST_F(HostSimDocumentTest, GlobalMatricesFollowParentsAndCacheParents)
{
  hostsim::DocBuilder b;
  BaseObject* gen = b.AddPrimitive(TYPE_NULL, "Generator", BaseContainer(), MatrixMove(Vec3{{100, 0, 0}}));
  auto child = AllocObject(TYPE_NULL);
  child->SetMl(MatrixMove(Vec3{{0, 5, 0}}));
  ASSERT_TRUE(gen->InsertUnderLast(child));
  EXPECT_EQ(child->GetMg().off, (Vec3{{100, 5, 0}}));
  EXPECT_EQ(child->GetDocument(), b.GetDocument().get());

  auto cache = AllocObject(TYPE_POLYGON);
  cache->SetMl(MatrixMove(Vec3{{0, 0, 7}}));
  const UInt32 c0 = gen->GetDirty(DIRTY_CACHE);
  gen->SetCache(cache);
  EXPECT_EQ(gen->GetDirty(DIRTY_CACHE), c0 + 1);
  EXPECT_EQ(cache->GetCacheParent(), gen);
  EXPECT_EQ(cache->GetMg().off, (Vec3{{100, 0, 7}}));
  EXPECT_EQ(cache->GetDocument(), b.GetDocument().get());

  // Evaluation builds primitive caches once per change of their data.
  BaseContainer cubeSize;
  cubeSize.SetVector(PRIM_CUBE_SIZE, Vec3{{2, 2, 2}});
  BaseObject* prim = b.AddPrimitive(TYPE_CUBE, "Cube", cubeSize, MatrixMove(Vec3{{0, 0, 50}}));
  b.GetDocument()->ExecutePasses();
  ASSERT_NE(prim->GetCache(), nullptr);
  BaseObject* firstCache = prim->GetCache();
  EXPECT_EQ(firstCache->GetMg().off, (Vec3{{0, 0, 50}}));
  EXPECT_EQ(static_cast<PolygonObject*>(firstCache)->GetPoints()[7], (Vec3{{1, 1, 1}}));
  b.GetDocument()->ExecutePasses();
  EXPECT_EQ(prim->GetCache(), firstCache);
  prim->SetParameterVector(PRIM_CUBE_SIZE, Vec3{{4, 4, 4}});
  b.GetDocument()->ExecutePasses();
  ASSERT_NE(prim->GetCache(), nullptr);
  EXPECT_EQ(static_cast<PolygonObject*>(prim->GetCache())->GetPoints()[7], (Vec3{{2, 2, 2}}));

  // An object cannot go under itself or its children.
  EXPECT_FALSE(child->InsertUnderLast(std::static_pointer_cast<BaseObject>(gen->GetShared())));
  EXPECT_FALSE(child->InsertUnderLast(nullptr));
  EXPECT_EQ(child->GetUp(), gen);
}

TEST_F(HostSimDocumentTest, SmoothedNormalsOfACube)
{
  hostsim::DocBuilder b;
  BaseObject* prim = b.AddPrimitive(TYPE_CUBE, "Cube");
  ModelingCommandData cd;
  cd.doc = b.GetDocument().get();
  cd.op = prim;
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_MAKEEDITABLE, cd));
  ASSERT_EQ(cd.result.size(), 1u);
  auto* cube = static_cast<PolygonObject*>(cd.result[0].get());

  // Without a smoothing tag the host gives none.
  EXPECT_TRUE(cube->CreatePhongNormals().empty());

  // With the default angle of 80 degrees every 90-degree edge stays hard: corner normals are the
  // face normals, pointing away from the centre.
  BaseTag* tag = cube->MakeTag(TYPE_TAG_SMOOTHING).get();
  tag->SetParameter(SMOOTHING_ANGLE_LIMIT, Data(true));
  auto hard = cube->CreatePhongNormals();
  ASSERT_EQ(hard.size(), 24u);
  for (Int32 i = 0; i < 6; ++i)
  {
    const CPolygon& p = cube->GetPolygons()[size_t(i)];
    const auto& pts = cube->GetPoints();
    Vec3 centre{{0, 0, 0}};
    for (Int32 k : {p.a, p.b, p.c, p.d})
      for (int c = 0; c < 3; ++c)
        centre[c] += pts[size_t(k)][c] / 4;
    for (int j = 0; j < 4; ++j)
    {
      const Vec3f& n = hard[size_t(i * 4 + j)];
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(n[c], centre[c] / 100.0, 1e-6) << "polygon " << i << " corner " << j;
    }
  }

  // Without the angle limit every corner is smoothed over its three faces: the diagonal.
  tag->SetParameter(SMOOTHING_ANGLE_LIMIT, Data(false));
  auto soft = cube->CreatePhongNormals();
  ASSERT_EQ(soft.size(), 24u);
  const float d = 1.0f / std::sqrt(3.0f);
  for (size_t i = 0; i < 24; ++i)
  {
    const Vec3& p = cube->GetPoints()[size_t((&cube->GetPolygons()[i / 4].a)[i % 4])];
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(soft[i][c], p[c] > 0 ? d : -d, 1e-6);
  }

  // A polygon with an index outside the points gets zero normals and harms nothing.
  auto polys = cube->GetPolygons();
  polys.push_back({0, 1, 99, 99});
  cube->SetGeometry(cube->GetPoints(), polys);
  auto withBad = cube->CreatePhongNormals();
  ASSERT_EQ(withBad.size(), 28u);
  for (size_t i = 24; i < 28; ++i)
    EXPECT_EQ(withBad[i], (Vec3f{{0, 0, 0}}));
  EXPECT_NEAR(withBad[0][0], soft[0][0], 1e-6);
}

// Subdivision splits every polygon into four in place, its UVW records and polygon selections
// following; the current state is a polygon copy without the deformers below the object.
TEST_F(HostSimDocumentTest, SubdivisionAndCurrentStateCommands)
{
  hostsim::DocBuilder b;
  PolygonObject* op = b.AddPolygonObject("pair", {Vec3{{0, 0, 0}}, Vec3{{2, 0, 0}}, Vec3{{2, 2, 0}}, Vec3{{0, 2, 0}}, Vec3{{4, 0, 0}}},
                                         {CPolygon{0, 1, 2, 3}, CPolygon{1, 4, 2, 2}},
                                         {{Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}, Vec3{{0, 1, 0}}},
                                          {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{0, 1, 0}}}});
  auto selection = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
  BaseSelect s;
  s.Select(1);
  selection->SetSelection(s);
  ModelingCommandData cd;
  cd.doc = b.GetDocument().get();
  cd.op = op;
  cd.settings.SetInt32(MDATA_SUBDIVIDE_SUB, 1);
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_SUBDIVIDE, cd));
  EXPECT_TRUE(cd.result.empty());
  ASSERT_EQ(op->GetPolygonCount(), 8);
  // The quad's corners, its four edge midpoints and its centre; the triangle adds two midpoints.
  EXPECT_EQ(op->GetPointCount(), 5 + 4 + 1 + 2);
  EXPECT_EQ(selection->GetSelection().GetIndices(), (std::vector<Int32>{4, 5, 6, 7}));
  EXPECT_TRUE(op->GetPolygons()[4].IsTriangle());
  const CPolygon first = op->GetPolygons()[0];
  EXPECT_EQ(op->GetPoints()[static_cast<size_t>(first.c)], (Vec3{{1, 1, 0}}));
  Result<BaseTag::UVWRecord> uv = op->GetTag(TYPE_TAG_UVW)->GetUVW(0);
  ASSERT_TRUE(uv);
  EXPECT_EQ(uv.GetValue().c, (Vec3{{0.5, 0.5, 0}}));

  for (Int32 levels : {-1, 7})
  {
    cd.settings.SetInt32(MDATA_SUBDIVIDE_SUB, levels);
    EXPECT_FALSE(SendModelingCommand(MCOMMAND_SUBDIVIDE, cd)) << levels;
  }
  EXPECT_EQ(op->GetPolygonCount(), 8);

  ASSERT_TRUE(op->InsertUnderLast(AllocObject(TYPE_DISPLACER)));
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_CURRENTSTATE, cd));
  ASSERT_EQ(cd.result.size(), 1u);
  auto* state = dynamic_cast<PolygonObject*>(cd.result[0].get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetPolygonCount(), 8);
  EXPECT_TRUE(state->GetChildren().empty());
  cd.op = b.AddPrimitive(TYPE_NULL, "null");
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_SUBDIVIDE, cd));
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_CURRENTSTATE, cd));
}

// Deformers: a displacer below a polygon object moves each point along its normal by its height in
// the deformed cache (the object's tags go with it); below a primitive it deforms the primitive's
// polygon cache; the cache is rebuilt only after a change and goes with the last deformer. The
// current-state command and the material height give the same displacement.
TEST_F(HostSimDocumentTest, DisplacerBuildsTheDeformedCache)
{
  hostsim::DocBuilder b;
  PolygonObject* quad = b.AddPolygonObject("quad", {Vec3{{0, 0, 0}}, Vec3{{0, 0, 10}}, Vec3{{10, 0, 10}}, Vec3{{10, 0, 0}}},
                                           {CPolygon{0, 1, 2, 3}});
  BaseMaterial* material = b.AddClassicMaterial("displaced", Vec3{{1, 1, 1}});
  b.AddTextureTag(quad, material);
  std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
  displacer->SetParameter(DISPLACER_HEIGHT, Data(3.0));
  ASSERT_TRUE(quad->InsertUnderLast(displacer));
  b.GetDocument()->ExecutePasses();
  auto* deformed = dynamic_cast<PolygonObject*>(quad->GetDeformCache());
  ASSERT_NE(deformed, nullptr);
  EXPECT_EQ(deformed->GetCacheParent(), quad);
  EXPECT_EQ(deformed->GetMg().off, quad->GetMg().off);
  // The quad's corners turn clockwise seen from above: its normal is +y.
  for (const Vec3& p : deformed->GetPoints())
    EXPECT_EQ(p[1], 3.0);
  EXPECT_EQ(quad->GetPoints()[0][1], 0.0);  // the object itself stays
  ASSERT_NE(deformed->GetTag(TYPE_TAG_TEXTURE), nullptr);
  EXPECT_EQ(deformed->GetTag(TYPE_TAG_TEXTURE)->GetData().GetLink(TEXTURE_MATERIAL).get(), material);
  EXPECT_TRUE(deformed->GetChildren().empty());
  b.GetDocument()->ExecutePasses();
  EXPECT_EQ(quad->GetDeformCache(), deformed);  // nothing changed: the same cache

  // The height from the material: its displacement channel's maximum height.
  displacer->SetParameter(DISPLACER_USE_MATERIAL, Data(Int32(1)));
  material->SetChannelState(CHANNEL_DISPLACEMENT, true);
  material->SetParameter(DISPLACEMENT_MAXIMUM_HEIGHT, Data(-2.0));
  b.GetDocument()->ExecutePasses();
  ASSERT_NE(quad->GetDeformCache(), nullptr);
  EXPECT_EQ(static_cast<PolygonObject*>(quad->GetDeformCache())->GetPoints()[2], (Vec3{{10, -2, 10}}));
  ModelingCommandData cd;
  cd.doc = b.GetDocument().get();
  cd.op = quad;
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_CURRENTSTATE, cd));
  ASSERT_EQ(cd.result.size(), 1u);
  EXPECT_EQ(static_cast<PolygonObject*>(cd.result[0].get())->GetPoints()[2], (Vec3{{10, -2, 10}}));

  // A disabled deformer deforms nothing: the cache goes.
  displacer->SetEnabled(false);
  b.GetDocument()->ExecutePasses();
  EXPECT_EQ(quad->GetDeformCache(), nullptr);

  // Below a primitive, the primitive's polygons are deformed: a cube's corners move diagonally.
  BaseContainer size;
  size.SetVector(PRIM_CUBE_SIZE, Vec3{{2, 2, 2}});
  BaseObject* cube = b.AddPrimitive(TYPE_CUBE, "cube", size);
  std::shared_ptr<BaseObject> cubeDisplacer = AllocObject(TYPE_DISPLACER);
  cubeDisplacer->SetParameter(DISPLACER_HEIGHT, Data(std::sqrt(3.0)));
  ASSERT_TRUE(cube->InsertUnderLast(cubeDisplacer));
  b.GetDocument()->ExecutePasses();
  ASSERT_NE(cube->GetCache(), nullptr);
  auto* cubeDeformed = dynamic_cast<PolygonObject*>(cube->GetCache()->GetDeformCache());
  ASSERT_NE(cubeDeformed, nullptr);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(cubeDeformed->GetPoints()[7][c], 2.0, 1e-12) << c;
  // With its material switch the height is that of the primitive's own material: the polygons it
  // generates do not carry its tags.
  b.AddTextureTag(cube, material);
  cubeDisplacer->SetParameter(DISPLACER_USE_MATERIAL, Data(Int32(1)));
  b.GetDocument()->ExecutePasses();
  ASSERT_EQ(cube->GetCache()->GetTag(TYPE_TAG_TEXTURE), nullptr);
  cubeDeformed = dynamic_cast<PolygonObject*>(cube->GetCache()->GetDeformCache());
  ASSERT_NE(cubeDeformed, nullptr);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(cubeDeformed->GetPoints()[7][c], 1.0 - 2.0 / std::sqrt(3.0), 1e-12) << c;
}

TEST_F(HostSimDocumentTest, ModellingCommandCounts)
{
  hostsim::DocBuilder b;
  struct Case
  {
    Int32 type;
    Int32 segments;
    Int32 points, polygons, triangles;
  };
  const Case cases[] = {
    {TYPE_SPHERE, 24, 266, 288, 48},  // two poles + 11 rings of 24; the polar rows are triangles
    {TYPE_SPHERE, 8, 26, 32, 16},
    {TYPE_CUBE, 0, 8, 6, 0},
    {TYPE_PLANE, 0, 4, 1, 0},
    {TYPE_DISC, 0, 25, 24, 24},        // a centre and one ring of 24
    {TYPE_CYLINDER, 0, 50, 72, 48},    // two rings of 24 and the cap centres; the caps are triangles
  };
  for (const Case& c : cases)
  {
    BaseContainer params;
    if (c.segments)
      params.SetInt32(PRIM_SPHERE_SEGMENTS, c.segments);
    BaseObject* prim = b.AddPrimitive(c.type, "Prim", params);
    ModelingCommandData cd;
    cd.doc = b.GetDocument().get();
    cd.op = prim;
    ASSERT_TRUE(SendModelingCommand(MCOMMAND_MAKEEDITABLE, cd)) << c.type;
    ASSERT_EQ(cd.result.size(), 1u);
    ASSERT_EQ(cd.result[0]->GetType(), TYPE_POLYGON);
    auto* poly = static_cast<PolygonObject*>(cd.result[0].get());
    EXPECT_EQ(poly->GetPointCount(), c.points) << c.type << " " << c.segments;
    EXPECT_EQ(poly->GetPolygonCount(), c.polygons) << c.type << " " << c.segments;
    Int32 triangles = 0;
    for (const CPolygon& p : poly->GetPolygons())
    {
      triangles += p.IsTriangle();
      for (Int32 k : {p.a, p.b, p.c, p.d})
        ASSERT_TRUE(k >= 0 && k < poly->GetPointCount());
    }
    EXPECT_EQ(triangles, c.triangles);
  }

  // Join: the polygon objects under a group become one object, placed by their matrices.
  BaseObject* group = b.AddPrimitive(TYPE_NULL, "Group");
  for (int i = 0; i < 2; ++i)
  {
    auto cube = MeshPrimitive(*AllocObject(TYPE_CUBE));
    ASSERT_TRUE(cube);
    cube.GetValue()->SetMl(MatrixMove(Vec3{{300.0 * i, 0, 0}}));
    ASSERT_TRUE(group->InsertUnderLast(cube.GetValue()));
  }
  ModelingCommandData join;
  join.op = group;
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_JOIN, join));
  auto* joined = static_cast<PolygonObject*>(join.result.at(0).get());
  EXPECT_EQ(joined->GetPointCount(), 16);
  EXPECT_EQ(joined->GetPolygonCount(), 12);
  EXPECT_DOUBLE_EQ(joined->GetPoints()[15][0], 400.0);

  // Reversing normals in polygon mode turns every polygon round in place; triangles stay triangles.
  auto disc = MeshPrimitive(*AllocObject(TYPE_DISC));
  ASSERT_TRUE(disc);
  const std::vector<CPolygon> before = disc.GetValue()->GetPolygons();
  ModelingCommandData reverse;
  reverse.op = disc.GetValue().get();
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_REVERSENORMALS, reverse));  // not in polygon mode
  EXPECT_TRUE(TakeCurrentError().has_value());
  reverse.mode = MODELINGCOMMANDMODE_POLYGONSELECTION;
  ASSERT_TRUE(SendModelingCommand(MCOMMAND_REVERSENORMALS, reverse));
  const std::vector<CPolygon>& after = disc.GetValue()->GetPolygons();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].a, before[0].a);
  EXPECT_EQ(after[0].b, before[0].c);
  EXPECT_EQ(after[0].c, before[0].b);
  EXPECT_TRUE(after[0].IsTriangle());
  ModelingCommandData notPolygons;
  notPolygons.op = group;
  notPolygons.mode = MODELINGCOMMANDMODE_POLYGONSELECTION;
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_REVERSENORMALS, notPolygons));

  // Failures: no object, an unknown command, an object the command cannot handle.
  ModelingCommandData empty;
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_MAKEEDITABLE, empty));
  EXPECT_TRUE(TakeCurrentError().has_value());
  ModelingCommandData unknown;
  unknown.op = group;
  EXPECT_FALSE(SendModelingCommand(999999, unknown));
  EXPECT_TRUE(unknown.result.empty());
  ModelingCommandData light;
  light.op = b.AddLight(0, Vec3{{1, 1, 1}}, 100);
  EXPECT_FALSE(SendModelingCommand(MCOMMAND_JOIN, light));
}

// A camera, a cube, a light and a material: every value set through the builder reads back.
TEST_F(HostSimDocumentTest, BuiltDocumentReadsBack)
{
  hostsim::DocBuilder b;
  Matrix camM = MatrixMove(Vec3{{0, 100, -500}});
  BaseObject* cam = b.AddCamera(camM, 50, 24);
  BaseContainer cubeParams;
  cubeParams.SetVector(PRIM_CUBE_SIZE, Vec3{{100, 50, 25}});
  BaseObject* cube = b.AddPrimitive(TYPE_CUBE, "Cube", cubeParams, MatrixMove(Vec3{{0, 25, 0}}));
  BaseObject* light = b.AddLight(0, Vec3{{1, 0.5, 0.25}}, 80, MatrixMove(Vec3{{0, 300, 0}}));
  BaseMaterial* mat = b.AddClassicMaterial("Red", Vec3{{0.8, 0.1, 0.1}});
  BaseTag* tex = b.AddTextureTag(cube, mat, 6, "front");
  BaseObject* inst = b.AddInstance(cube, MatrixMove(Vec3{{200, 0, 0}}));
  b.SetRenderSize(96, 64);
  BaseDocument& doc = *b.GetDocument();

  ASSERT_EQ(doc.GetObjects().size(), 4u);
  EXPECT_EQ(doc.SearchObject("Camera"), cam);
  EXPECT_EQ(doc.SearchObject("Cube"), cube);
  EXPECT_EQ(cam->GetType(), TYPE_CAMERA);
  EXPECT_TRUE(cam->IsInstanceOf(TYPE_BASE_OBJECT));
  EXPECT_EQ(cam->GetMg(), camM);
  EXPECT_EQ(cam->GetData().GetInt32(hostsim::CAMERA_PROJECTION, -1), 0);
  EXPECT_DOUBLE_EQ(cam->GetData().GetFloat(hostsim::CAMERA_FOCAL_LENGTH), 50.0);
  EXPECT_DOUBLE_EQ(cam->GetData().GetFloat(hostsim::CAMERA_SENSOR_WIDTH), 24.0);

  EXPECT_EQ(cube->GetType(), TYPE_CUBE);
  EXPECT_EQ(cube->GetData().GetVector(PRIM_CUBE_SIZE), (Vec3{{100, 50, 25}}));
  EXPECT_EQ(cube->GetMg().off, (Vec3{{0, 25, 0}}));
  EXPECT_TRUE(cube->GetInfo() & (1 << OBJECT_INFO_GENERATOR));
  auto mesh = MeshPrimitive(*cube);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh.GetValue()->GetPoints()[7], (Vec3{{50, 25, 12.5}}));

  EXPECT_EQ(light->GetData().GetInt32(hostsim::LIGHT_TYPE, -1), 0);
  EXPECT_EQ(light->GetData().GetVector(hostsim::LIGHT_COLOR), (Vec3{{1, 0.5, 0.25}}));
  EXPECT_DOUBLE_EQ(light->GetData().GetFloat(hostsim::LIGHT_BRIGHTNESS), 80.0);
  EXPECT_EQ(light->GetMg().off, (Vec3{{0, 300, 0}}));

  ASSERT_EQ(doc.GetMaterials().size(), 1u);
  EXPECT_EQ(doc.SearchMaterial("Red"), mat);
  EXPECT_EQ(mat->GetDocument(), &doc);
  EXPECT_TRUE(mat->GetChannelState(CHANNEL_COLOR));
  EXPECT_FALSE(mat->GetChannelState(CHANNEL_REFLECTION));
  EXPECT_EQ(mat->GetData().GetVector(MATERIAL_COLOR_COLOR), (Vec3{{0.8, 0.1, 0.1}}));

  ASSERT_EQ(cube->GetTag(TYPE_TAG_TEXTURE), tex);
  EXPECT_EQ(tex->GetObject(), cube);
  EXPECT_EQ(tex->GetData().GetLink(TEXTURE_MATERIAL).get(), mat);
  EXPECT_EQ(tex->GetData().GetInt32(TEXTURE_PROJECTION, -1), 6);
  EXPECT_EQ(tex->GetData().GetString(TEXTURE_RESTRICTION), "front");

  EXPECT_EQ(inst->GetData().GetLink(hostsim::INSTANCE_LINK).get(), cube);

  RenderData* rd = doc.GetActiveRenderData();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->GetDocument(), &doc);
  EXPECT_EQ(rd->GetData().GetInt32(RENDERSETTING_XRES), 96);
  EXPECT_EQ(rd->GetData().GetInt32(RENDERSETTING_YRES), 64);
  EXPECT_DOUBLE_EQ(doc.GetUnitScale(), 0.01);

  // A clone reads the same and links to its own copies.
  auto copy = doc.Clone();
  BaseObject* cubeCopy = copy->SearchObject("Cube");
  ASSERT_NE(cubeCopy, nullptr);
  EXPECT_NE(cubeCopy, cube);
  BaseTag* texCopy = cubeCopy->GetTag(TYPE_TAG_TEXTURE);
  ASSERT_NE(texCopy, nullptr);
  EXPECT_EQ(texCopy->GetData().GetLink(TEXTURE_MATERIAL).get(), copy->SearchMaterial("Red"));
  EXPECT_EQ(copy->SearchObject("Cube Instance")->GetData().GetLink(hostsim::INSTANCE_LINK).get(), cubeCopy);
  EXPECT_EQ(copy->GetActiveRenderData()->GetData().GetInt32(RENDERSETTING_XRES), 96);

  // Node materials: a graph that copies itself is copied, any other is shared by the copy.
  struct CopyingGraph : MaterialGraphHook
  {
    int generation = 0;
    std::shared_ptr<MaterialGraphHook> Clone() const override
    {
      auto c = std::make_shared<CopyingGraph>();
      c->generation = generation + 1;
      return c;
    }
  };
  const Id space("brevix.test.nodespace");
  auto plain = std::make_shared<MaterialGraphHook>();
  b.AddNodeMaterial("Plain", space, plain);
  b.AddNodeMaterial("Copying", space, std::make_shared<CopyingGraph>());
  auto copy2 = doc.Clone();
  EXPECT_EQ(copy2->SearchMaterial("Plain")->GetNodeGraph(space), plain.get());
  auto* copied = dynamic_cast<CopyingGraph*>(copy2->SearchMaterial("Copying")->GetNodeGraph(space));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->generation, 1);

  // Links answer null once the linked node is gone.
  auto removed = cube->Remove();
  removed.reset();
  EXPECT_EQ(inst->GetData().GetLink(hostsim::INSTANCE_LINK), nullptr);
}

}  // namespace
