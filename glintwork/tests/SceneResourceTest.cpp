// Scene resources: change tracking of a node's placement and data, the visibility tag, colours,
// shape motion and deletion; the channel pools of a classic material.
#include "TranslationTestContext.h"

#include "sceneresources/base_node.h"
#include "sceneresources/materialbase.h"

#include <hostsim/docbuilder.h>
#include <hostsim/materials.h>

#include <cmath>

using namespace glintwork_test;

namespace
{

// Fixture for the tests below. GoogleTest builds a new one per test, so change counts, tags and
// materials made in one test never reach the next.
class SceneResourceTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    // Three points and one polygon; its four indices repeat the last one (0, 1, 2, 2), which makes
    // it a triangle.
    op = builder.AddPolygonObject("cube", {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}}, {CPolygon{0, 1, 2, 2}});
  }

  hostsim::DocBuilder builder;
  // Set by SetUp before each test body; the fixture only borrows the object and does not delete
  // it.
  PolygonObject* op = nullptr;
};

TEST_F(SceneResourceTest, PlacementChangesAreAcceptedOnlyWithANewMatrix)
{
  BaseNode node(context.get(), op, &info);
  EXPECT_TRUE(node.IsType(SCENERESOURCE_TYPE::BASE));
  EXPECT_FALSE(node.IsType(SCENERESOURCE_TYPE::DEFAULT));
  // Takes the current counts as the baseline, so the check that follows has nothing to report.
  node.StoreDirtyState();
  EXPECT_FALSE(node.CheckTransformDirty(false));

  // A count that moves without a new matrix is not taken: every later check hashes again.
  op->SetDirty(DIRTY_MATRIX);
  EXPECT_FALSE(node.CheckTransformDirty(false));
  EXPECT_FALSE(node.CheckTransformDirty(false));
  // With true, the check reports a change for the same matrix that the two checks with false
  // turned down.
  EXPECT_TRUE(node.CheckTransformDirty(true));

  // A matrix that really differs is reported once and stored with that report, so the second check
  // is quiet again.
  op->SetMl(MatrixMove(Vec3{{0, 10, 0}}));
  EXPECT_TRUE(node.CheckTransformDirty(false));
  EXPECT_FALSE(node.CheckTransformDirty(false));

  // Nodes without a scene object never move.
  BaseNode plain(context.get(), &info);
  EXPECT_FALSE(plain.CheckTransformDirty(true));
}

TEST_F(SceneResourceTest, DataChangeSkippedInAMovePassIsReportedNextPass)
{
  BaseNode node(context.get(), op, &info);
  node.StoreDirtyState();
  EXPECT_FALSE(node.CheckDataDirty(false));
  op->SetMl(MatrixMove(Vec3{{5, 0, 0}}));
  EXPECT_TRUE(node.CheckTransformDirty(false));
  // True marks a pass in which the object moved: the difference is held back but not stored. If it
  // were stored here, the next check would find nothing and a data change made together with a
  // move would be lost.
  EXPECT_FALSE(node.CheckDataDirty(true));
  EXPECT_TRUE(node.CheckDataDirty(false));
  EXPECT_FALSE(node.CheckDataDirty(false));
}

TEST_F(SceneResourceTest, VisibilityTagIsTakenWhenItsCountMoves)
{
  BaseNode node(context.get(), op, &info);
  // No tag is a valid input: the call succeeds and answers false, meaning nothing new was taken.
  Result<bool> none = node.SetVisibilityTag(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.GetValue());
  BaseTag* tag = op->MakeTag(5637).get();
  tag->SetParameter(1000, Data(false));
  EXPECT_TRUE(node.SetVisibilityTag(tag).GetValue());
  EXPECT_EQ(node.GetVisibilityTag(), tag);
  // The same tag with an unmoved count is no change. The parameter set next moves the count, so
  // the same pointer is then reported again; comparing pointers alone would miss that edit.
  EXPECT_FALSE(node.SetVisibilityTag(tag).GetValue());
  tag->SetParameter(1002, Data(false));
  EXPECT_TRUE(node.SetVisibilityTag(tag).GetValue());
}

TEST_F(SceneResourceTest, ColoursFromTheDisplayColourAndTheColourTag)
{
  info._conversionSettings.linearWorkflow = true;
  // A value the sRGB curve would alter (0.25 becomes about 0.051), so the exact comparisons below
  // fail if the default is converted.
  info._defaultColor = Vec3{{0.25, 0.25, 0.25}};
  BaseNode node(context.get(), op, &info);

  // No display colour: the scene's default, unconverted; colour A follows without a change of its own.
  EXPECT_TRUE(node.UpdateColor(op));
  EXPECT_TRUE(node.GetDisplayColor() == info._defaultColor);
  EXPECT_TRUE(node.GetObjectColorA() == info._defaultColor);
  EXPECT_FALSE(node.UpdateColor(op));

  op->SetParameter(OBJECT_USE_COLOR, Data(Int32(2)));
  op->SetParameterVector(OBJECT_COLOR, Vec3{{1, 0.5, 0}});
  EXPECT_TRUE(node.UpdateColor(op));
  // Green is the telling component: 0.5 becomes about 0.214, while 1 and 0 stay the same with or
  // without conversion.
  EXPECT_NEAR(node.GetDisplayColor()[1], SrgbToLinear(0.5), 1e-12);

  BaseTag* colorTag = op->MakeTag(1018768).get();
  colorTag->SetParameterVector(440000070, Vec3{{0, 0, 1}});
  colorTag->SetParameterVector(440000071, Vec3{{0.5, 0.5, 0.5}});
  EXPECT_TRUE(node.UpdateColor(op));
  // Colour A holds only zeros and ones, which conversion leaves alone, so it can be compared
  // exactly; B's 0.5 needs the tolerance.
  EXPECT_TRUE(node.GetObjectColorA() == (Vec3{{0, 0, 1}}));
  EXPECT_NEAR(node.GetObjectColorB()[0], SrgbToLinear(0.5), 1e-12);
  EXPECT_FALSE(node.UpdateColor(op));
  EXPECT_FALSE(node.UpdateColor(nullptr));
}

TEST_F(SceneResourceTest, ColourTagFoundOnAnAncestor)
{
  BaseObject* parent = builder.AddPrimitive(TYPE_NULL, "parent");
  auto child = AllocObject(TYPE_NULL);
  ASSERT_TRUE(parent->InsertUnderLast(child));
  // Without a tag on either object the search ends in null; once the parent has one, the same call
  // on the child finds it.
  EXPECT_EQ(FindColorTagData(child.get()), nullptr);
  BaseTag* tag = parent->MakeTag(1018768).get();
  EXPECT_EQ(FindColorTagData(child.get()), tag);
  EXPECT_EQ(FindColorTagData(nullptr), nullptr);
}

TEST_F(SceneResourceTest, ShapeMotionAndDeletion)
{
  vlm_shape shape = nullptr;
  const float points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const vlm_int indices[3] = {0, 1, 2};
  const vlm_int counts[1] = {3};
  // Strides are in bytes: 12 for the three floats of a point, 4 for one index. The single face
  // uses all three indices.
  ASSERT_EQ(vlmContextCreateMesh(context->GetVlmContext(), points, 3, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4,
                                 nullptr, 0, nullptr, 0, counts, 1, &shape),
            VLM_SUCCESS);
  // Attached first, so that the deletion at the end deals with a shape the scene holds.
  ASSERT_EQ(vlmSceneAttachShape(info._vlmScene, shape), VLM_SUCCESS);

  BaseNode node(context.get(), op, &info);
  // A quarter turn about Y with a move of 200 units along X; the stretched Z axis is no rotation.
  Matrix first;
  Matrix second = MatrixRotY(M_PI / 2);
  second.off = Vec3{{200, 0, 0}};
  second.v3 = Vec3{{second.v3[0] * 2, second.v3[1] * 2, second.v3[2] * 2}};
  ASSERT_TRUE(node.ComputeShapeMotion(shape, first, second));
  float linear[4] = {}, angular[4] = {};
  ASSERT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_LINEAR_MOTION, sizeof(linear), linear, nullptr), VLM_SUCCESS);
  ASSERT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_ANGULAR_MOTION, sizeof(angular), angular, nullptr), VLM_SUCCESS);
  // 200 document units arrive as 2, a factor of 0.01.
  EXPECT_FLOAT_EQ(linear[0], 2.0f);
  EXPECT_NEAR(std::fabs(angular[1]), 1.0f, 1e-6);
  // An axis and angle describe the same rotation when both are negated, so the angle is multiplied
  // by the sign of the axis: axis Y +1 with -90 degrees and axis Y -1 with +90 degrees both pass.
  EXPECT_NEAR(angular[3] * (angular[1] > 0 ? 1 : -1), -M_PI / 2, 1e-6);
  // No rotation still gives the library an axis it takes.
  EXPECT_TRUE(node.ComputeShapeMotion(shape, first, first));

  Result<bool> deleted = node.DeleteShape(shape);
  ASSERT_TRUE(deleted) << deleted.GetError().ToString();
  EXPECT_TRUE(deleted.GetValue());
  // The deletion clears the caller's handle, which lets the repeated call succeed with false
  // instead of deleting twice.
  EXPECT_EQ(shape, nullptr);
  EXPECT_FALSE(node.DeleteShape(shape).GetValue());
}

TEST_F(SceneResourceTest, ChannelPoolsOfTheClassicMaterial)
{
  // Declared before the resource that receives its raw pointer, and therefore destroyed after it.
  auto material = BaseMaterial::Alloc();
  auto legacy = std::make_unique<LegacyMaterial>(context.get(), material.get(), &info);
  EXPECT_EQ(legacy->GetMaterialType(), MATERIAL_TYPE::CVXLEGACY);
  EXPECT_TRUE(legacy->IsType(SCENERESOURCE_TYPE::MATERIAL));
  EXPECT_EQ(legacy->GetSurfaceMaterial(), nullptr);
  EXPECT_FALSE(legacy->HasAlpha());
  // The alpha state is read from the host material at the time of the call; no update runs in
  // between.
  material->SetChannelState(CHANNEL_ALPHA, true);
  EXPECT_TRUE(legacy->HasAlpha());

  ReleasePool colorPool;
  Result<vlm_material_node> color = CreateConstantColorNode(*context, info._materialSystem, Vec3{{1, 0, 0}}, colorPool);
  ASSERT_TRUE(color);
  // Entered by hand so that releasing the channel has a consumer to take out.
  legacy->GetPerMaterialData()._uvConsumers[color.GetValue()] = 0;
  ASSERT_TRUE(legacy->AssignReleasePool(LEGACY_COLOR, std::move(colorPool)));
  ASSERT_TRUE(legacy->SetChannelNode(LEGACY_COLOR, color.GetValue()));
  // One node serves both channels here; the surface material stays null until this channel is set.
  ASSERT_TRUE(legacy->SetChannelNode(LEGACY_SURFACE, color.GetValue()));
  ASSERT_NE(legacy->GetSurfaceMaterial(), nullptr);
  EXPECT_EQ(*legacy->GetSurfaceMaterial(), color.GetValue());

  ReleasePool second;
  // Even an empty pool is refused while the channel has one, so the nodes already held are not
  // replaced unnoticed.
  Result<void> again = legacy->AssignReleasePool(LEGACY_COLOR, std::move(second));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.GetError().GetMessage(), "For the given channel ID a release pool was already assigned");

  ReleasePool luminance;
  ASSERT_TRUE(CreateConstantColorNode(*context, info._materialSystem, Vec3{{1, 1, 1}}, luminance));
  ASSERT_TRUE(legacy->AssignReleasePool(LEGACY_LUMINANCE, std::move(luminance)));
  // The channel's node is null, yet the material still counts as emissive.
  ASSERT_TRUE(legacy->SetChannelNode(LEGACY_LUMINANCE, nullptr));
  EXPECT_TRUE(legacy->IsEmissive());

  // Releasing a channel deletes its nodes and takes them out of the projection's consumers.
  const int editsBefore = context->lockedEdits;
  ASSERT_TRUE(legacy->ReleaseChannel(LEGACY_COLOR));
  // The whole release costs exactly one locked edit of the context.
  EXPECT_EQ(context->lockedEdits, editsBefore + 1);
  EXPECT_TRUE(legacy->GetPerMaterialData()._uvConsumers.empty());
  EXPECT_EQ(legacy->GetChannelNode(LEGACY_COLOR), nullptr);
  // Releasing a single channel clears its node but keeps its pool entry, whereas
  // ReleaseAllChannels below removes the entries too.
  EXPECT_TRUE(legacy->HasChannelPool(LEGACY_COLOR));

  legacy->ReleaseAllChannels();
  EXPECT_FALSE(legacy->HasChannelPool(LEGACY_LUMINANCE));
  EXPECT_FALSE(legacy->IsEmissive());
  EXPECT_EQ(legacy->GetSurfaceMaterial(), nullptr);
  // The base has no translation of its own.
  MaterialBase base(context.get(), material.get(), &info);
  Result<void> update = base.Update(material.get(), info);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.GetError().GetKind(), ErrorKind::NOT_IMPLEMENTED);
}

}  // namespace
