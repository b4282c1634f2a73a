// Materials on documents as users build them, through the final-frame renderer: a texture tag on a
// cube generator, on a null above untagged and tagged children, on an instance object, on a deformed
// object, and a parent's material edited between two renders. Each is compared with the same scene
// built directly through the public header, where every mesh wears the diffuse lobe the classic
// material's colour channel stands for.
#include "FinalRenderSupport.h"

#include <cmath>

namespace glintwork_test
{
namespace
{

const Vec3 RED{{0.8, 0.1, 0.1}};
const Vec3 BLUE{{0.1, 0.2, 0.8}};

// The classic material's colour channel: an Oren-Nayar lobe of roughness 0.5 and the colour in the
// document's linear workflow. Keeps what it made until Release.
class ColourLobes
{
public:
  explicit ColourLobes(hostsim::DocBuilder& doc) : _settings(ConversionSettings::FromDocument(doc.GetDocument().get())) {}
  std::function<vlm_material_node(vlm_material_system)> Of(const Vec3& colour)
  {
    return [this, colour](vlm_material_system materials) -> vlm_material_node {
      vlm_material_node node = nullptr;
      if (vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_ORENNAYAR, &node) != VLM_SUCCESS)
        return nullptr;
      _nodes.push_back(node);
      const Vec3 c = _settings.ConvertColor(colour);
      const bool ok = vlmMaterialNodeSetInputF(node, "roughness", 0.5f, 0.5f, 0.5f, 1.0f) == VLM_SUCCESS &&
                      vlmMaterialNodeSetInputF(node, "color", static_cast<vlm_float>(c[0]), static_cast<vlm_float>(c[1]),
                                               static_cast<vlm_float>(c[2]), 1.0f) == VLM_SUCCESS;
      return ok ? node : nullptr;
    };
  }
  std::function<void()> Release()
  {
    return [this] {
      for (vlm_material_node node : _nodes)
        (void)vlmObjectDelete(node);
      _nodes.clear();
    };
  }

private:
  ConversionSettings _settings;
  std::vector<vlm_material_node> _nodes;
};

// Cube() moved along x.
Geometry CubeAt(Float64 x)
{
  Geometry g = Cube();
  for (Vec3& p : g.points)
    p[0] += x;
  return g;
}

class FinalRenderMaterialAssignmentTest : public FinalRenderFixture
{
protected:
  // The end-to-end document with the point light, the polygon cube taken out (answered, not freed).
  VideoPostNode* BuildWithoutCube(hostsim::DocBuilder& doc, std::shared_ptr<BaseObject>& cube)
  {
    VideoPostNode* node = BuildDocument(doc, PointLight());
    BaseObject* found = doc.GetDocument()->SearchObject("cube");
    EXPECT_TRUE(found);
    if (found)
      cube = found->Remove();
    return node;
  }
  // A polygon object of the geometry (planar UVs), not yet in the document.
  static std::shared_ptr<PolygonObject> PolygonOf(const String& name, const Geometry& g)
  {
    auto op = std::make_shared<PolygonObject>();
    op->SetName(name);
    op->SetGeometry(g.points, g.polygons);
    op->MakeTag(TYPE_TAG_UVW)->SetUVWs(PlanarUvs(g));
    return op;
  }
  // Renders the document and the direct scene whose cube (Cube() unless given) wears the colour's
  // lobe, beside further meshes wearing theirs.
  static void RenderBoth(hostsim::DocBuilder& doc, VideoPostNode* node, HostFrame& frame, DirectResult& expected,
                         const Vec3& cubeColour, std::optional<Geometry> cubeGeometry = std::nullopt,
                         const std::vector<std::pair<Geometry, Vec3>>& shapes = {},
                         Int32 renderFlags = RENDERFLAGS_EXTERNAL)
  {
    RenderHostDocument(doc, node, frame, renderFlags);
    ASSERT_FALSE(HasFatalFailure());
    ColourLobes lobes(doc);
    DirectScene direct(PointLight());
    direct.cubeGeometry = std::move(cubeGeometry);
    direct.cubeMaterial = lobes.Of(cubeColour);
    for (const auto& [geometry, colour] : shapes)
      direct.shapes.push_back({geometry, lobes.Of(colour)});
    direct.releaseCubeMaterial = lobes.Release();
    expected = direct.Render();
    ASSERT_TRUE(expected.ok);
  }
  // The same, compared per block: first hits value for value, colours within the noise.
  static void ExpectLikeDirect(hostsim::DocBuilder& doc, VideoPostNode* node, HostFrame& frame, const Vec3& cubeColour,
                               std::optional<Geometry> cubeGeometry = std::nullopt,
                               const std::vector<std::pair<Geometry, Vec3>>& shapes = {})
  {
    DirectResult expected;
    RenderBoth(doc, node, frame, expected, cubeColour, std::move(cubeGeometry), shapes);
    ASSERT_FALSE(HasFatalFailure());
    (void)ExpectFramesMatch(frame, expected);
  }
};

// A cube generator whose texture tag names a red classic material: the generated
// polygons below it wear the red, as a polygon cube with the tag would.
TEST_F(FinalRenderMaterialAssignmentTest, RedTagOnACubeGeneratorColoursItsGeneratedPolygons)
{
  hostsim::DocBuilder doc;
  std::shared_ptr<BaseObject> cube;
  VideoPostNode* node = BuildWithoutCube(doc, cube);
  // 200 units at the origin, half sunk into the ground: the generated points and the direct mesh's
  // are the same numbers under the same placement, so the first hits agree to the bit.
  BaseContainer size;
  size.SetVector(PRIM_CUBE_SIZE, Vec3{{200, 200, 200}});
  BaseObject* generator = doc.AddPrimitive(TYPE_CUBE, "generator", size);
  doc.AddTextureTag(generator, doc.AddClassicMaterial("red", RED));
  // The generator's polygons: the cube's corners about the origin, each face turned outwards.
  Geometry generated = Cube();
  for (Vec3& p : generated.points)
    p = Vec3{{2 * p[0], 2 * p[1] - 100, 2 * p[2]}};
  generated.polygons = {CPolygon{0, 2, 3, 1}, CPolygon{4, 5, 7, 6}, CPolygon{0, 1, 5, 4},
                        CPolygon{2, 6, 7, 3}, CPolygon{0, 4, 6, 2}, CPolygon{1, 3, 7, 5}};
  HostFrame frame;
  ExpectLikeDirect(doc, node, frame, RED, generated);
  const Vec3 side = CubeSideColour(frame);
  EXPECT_GT(side[0], 4 * side[1]);
}

// A null with a red tag above three cubes: the two without a tag of their own wear the red, the one
// with a blue tag its blue.
TEST_F(FinalRenderMaterialAssignmentTest, TaggedNullColoursItsUntaggedChildrenAndLeavesATaggedOneItsOwn)
{
  hostsim::DocBuilder doc;
  std::shared_ptr<BaseObject> cube;
  VideoPostNode* node = BuildWithoutCube(doc, cube);
  std::shared_ptr<BaseObject> group = AllocObject(TYPE_NULL);
  group->SetName("group");
  doc.GetDocument()->InsertObject(group);
  doc.AddTextureTag(group.get(), doc.AddClassicMaterial("red", RED));
  ASSERT_TRUE(group->InsertUnderLast(cube));
  ASSERT_TRUE(group->InsertUnderLast(PolygonOf("left", CubeAt(-130))));
  std::shared_ptr<PolygonObject> right = PolygonOf("right", CubeAt(130));
  ASSERT_TRUE(group->InsertUnderLast(right));
  doc.AddTextureTag(right.get(), doc.AddClassicMaterial("blue", BLUE));
  HostFrame frame;
  ExpectLikeDirect(doc, node, frame, RED, std::nullopt, {{CubeAt(-130), RED}, {CubeAt(130), BLUE}});
}

// An instance object with a red tag shows the untagged cube it links in red; the cube itself stands
// out of view.
TEST_F(FinalRenderMaterialAssignmentTest, InstanceObjectWearsItsOwnTag)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc, PointLight());
  BaseObject* cube = doc.GetDocument()->SearchObject("cube");
  ASSERT_TRUE(cube);
  cube->SetMl(MatrixMove(Vec3{{100000, 0, 0}}));
  BaseObject* instance = doc.AddInstance(cube);  // shows the cube at the instance's placement
  doc.AddTextureTag(instance, doc.AddClassicMaterial("red", RED));
  HostFrame frame;
  ExpectLikeDirect(doc, node, frame, RED);
}

// A red cube with a displacer of 10 units below it renders as its deformed cache: every corner moved
// along the corner's normal by 10 units. The cube's faces turn inwards (their corners run clockwise
// seen from outside), so each corner moves in along (∓1, ∓1, ∓1) / √3.
TEST_F(FinalRenderMaterialAssignmentTest, DeformedObjectRendersItsDeformedCacheWithItsTag)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc, PointLight());
  BaseObject* cube = doc.GetDocument()->SearchObject("cube");
  ASSERT_TRUE(cube);
  doc.AddTextureTag(cube, doc.AddClassicMaterial("red", RED));
  std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
  displacer->SetParameter(DISPLACER_HEIGHT, Data(10.0));
  ASSERT_TRUE(cube->InsertUnderLast(displacer));
  Geometry deformed = Cube();
  const Float64 step = 10 / std::sqrt(3.0);
  for (Vec3& p : deformed.points)
  {
    p[0] -= p[0] > 0 ? step : -step;
    p[1] -= p[1] > 50 ? step : -step;
    p[2] -= p[2] > 0 ? step : -step;
  }
  HostFrame frame;
  ExpectLikeDirect(doc, node, frame, RED, deformed);
}

// A null with a red tag above the untagged cube; the material turns blue between two renders of the
// document, and the cube follows. The renders run in the document itself (not in a copy), so the
// scene stays cached and the second render translates the edit into it. Such a render writes display
// colours (and converts its depth and normals), so the colours are compared in linear form.
TEST_F(FinalRenderMaterialAssignmentTest, ChildFollowsItsParentsMaterialEditedBetweenRenders)
{
  hostsim::DocBuilder doc;
  std::shared_ptr<BaseObject> cube;
  VideoPostNode* node = BuildWithoutCube(doc, cube);
  std::shared_ptr<BaseObject> group = AllocObject(TYPE_NULL);
  doc.GetDocument()->InsertObject(group);
  BaseMaterial* material = doc.AddClassicMaterial("edited", RED);
  doc.AddTextureTag(group.get(), material);
  ASSERT_TRUE(group->InsertUnderLast(cube));
  for (const Vec3& colour : {RED, BLUE})
  {
    SCOPED_TRACE(colour[0] > colour[2] ? "red" : "blue");
    material->SetParameterVector(MATERIAL_COLOR_COLOR, colour);
    HostFrame frame;
    DirectResult expected;
    RenderBoth(doc, node, frame, expected, colour, std::nullopt, {}, RENDERFLAGS_NODOCUMENTCLONE);
    ASSERT_FALSE(HasFatalFailure());
    for (size_t p = 0; p < frame.colour.size(); p += 4)
    {
      const Vec3 linear =
        TransformColor(Vec3{{frame.colour[p], frame.colour[p + 1], frame.colour[p + 2]}}, COLORSPACE_SRGB_TO_LINEAR);
      for (size_t c = 0; c < 3; ++c)
        frame.colour[p + c] = static_cast<float>(linear[c]);
    }
    (void)ExpectColourBlocksMatch(frame.colour, expected.colour);
    const Vec3 side = CubeSideColour(frame.colour, expected.normal);
    EXPECT_GT(colour[0] > colour[2] ? side[0] : side[2], 2 * side[1]);
    EXPECT_TRUE(_manager->GetSceneManager().HasDelayedScenes());
  }
}

}  // namespace
}  // namespace glintwork_test
