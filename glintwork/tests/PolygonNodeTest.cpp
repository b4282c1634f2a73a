// The polygon node: building, placing and rebuilding its mesh, visibility and materials, instances,
// and face groups of texture tags restricted to polygon selections.
#include "TranslationTestContext.h"

#include "sceneresources/materialbase.h"
#include "sceneresources/polygon_node.h"

#include <hostsim/docbuilder.h>

using namespace glintwork_test;

namespace
{

class PolygonNodeTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    // Four quads in a row.
    std::vector<Vec3> points;
    for (int i = 0; i <= 4; ++i)
    {
      points.push_back(Vec3{{double(i), 0, 0}});
      points.push_back(Vec3{{double(i), 1, 0}});
    }
    std::vector<CPolygon> polygons;
    for (int i = 0; i < 4; ++i)
      polygons.push_back(CPolygon{2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    op = builder.AddPolygonObject("strip", points, polygons, {}, MatrixMove(Vec3{{100, 0, 0}}));
  }
  void TearDown() override
  {
    node.reset();
    SceneTranslationTest::TearDown();
  }
  size_t AttachedShapes() { return SceneCount(VLM_SCENE_SHAPE_COUNT); }
  // Whether diffuse rays see the shape (vlmShapeSetVisibility sets every ray kind).
  bool Visible(vlm_shape shape)
  {
    Int32 flag = -1;
    EXPECT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_VISIBILITY_DIFFUSE, sizeof(flag), &flag, nullptr), VLM_SUCCESS);
    return flag != 0;
  }
  vlm_material_node ShapeMaterial()
  {
    vlm_material_node material = nullptr;
    EXPECT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_MATERIAL, sizeof(material), &material, nullptr), VLM_SUCCESS);
    return material;
  }

  hostsim::DocBuilder builder;
  PolygonObject* op = nullptr;
  std::shared_ptr<PolygonNode> node;
};

TEST_F(PolygonNodeTest, MeshIsBuiltPlacedAndRebuiltOnlyAfterChanges)
{
  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  EXPECT_TRUE(node->IsType(SCENERESOURCE_TYPE::POLYGON));
  EXPECT_FALSE(node->IsType(SCENERESOURCE_TYPE::BASE));
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  ASSERT_NE(node->GetShape(), nullptr);
  EXPECT_TRUE(node->IsAttached());
  EXPECT_EQ(AttachedShapes(), 1u);
  float m[16] = {};
  ASSERT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
  EXPECT_FLOAT_EQ(m[0], 0.01f);
  EXPECT_FLOAT_EQ(m[12], 1.0f);  // 100 units along X are one metre
  EXPECT_FALSE(node->IsGeometryDirty());

  std::vector<Vec3> points = op->GetPoints();
  points[0][2] = 0.5;
  op->SetGeometry(points, op->GetPolygons());
  EXPECT_TRUE(node->IsGeometryDirty());
  const vlm_shape before = node->GetShape();
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  EXPECT_NE(node->GetShape(), nullptr);
  EXPECT_EQ(AttachedShapes(), 1u);
  (void)before;
  EXPECT_FALSE(node->IsGeometryDirty());

  // An edited UV tag is a change once: its count is taken at once.
  op->MakeTag(TYPE_TAG_UVW)->SetUVWs(std::vector<BaseTag::UVWRecord>(4));
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_FALSE(node->IsGeometryDirty());
  // The geometry hash is taken only with the dirty state.
  op->SetGeometry(op->GetPoints(), {CPolygon{0, 2, 3, 1}});
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_TRUE(node->IsGeometryDirty());
  node->StoreDirtyState();
  EXPECT_FALSE(node->IsGeometryDirty());
}

TEST_F(PolygonNodeTest, ObjectScaledToNothingIsNotExported)
{
  op->SetMl(MatrixScale(Vec3{{0, 0, 0}}));
  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  EXPECT_EQ(node->GetShape(), nullptr);
  EXPECT_EQ(AttachedShapes(), 0u);
}

TEST_F(PolygonNodeTest, MaterialsVisibilityAndOverride)
{
  ReleasePool pool;
  Result<vlm_material_node> red = CreateConstantColorNode(*context, info._materialSystem, Vec3{{1, 0, 0}}, pool);
  Result<vlm_material_node> glow = CreateConstantColorNode(*context, info._materialSystem, Vec3{{1, 1, 1}}, pool);
  ASSERT_TRUE(red && glow);
  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  node->SetMaterial(red.GetValue());
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  EXPECT_EQ(ShapeMaterial(), red.GetValue());

  // A disabled node keeps its shape without material.
  Result<bool> off = node->SetEnabled(false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off.GetValue());
  EXPECT_NE(node->GetShape(), nullptr);
  EXPECT_EQ(ShapeMaterial(), nullptr);
  EXPECT_FALSE(Visible(node->GetShape()));
  ASSERT_TRUE(node->SetEnabled(true).GetValue());
  EXPECT_EQ(ShapeMaterial(), red.GetValue());
  EXPECT_TRUE(Visible(node->GetShape()));

  // A visibility tag with every ray kind off hides the shape.
  BaseTag* tag = op->MakeTag(5637).get();
  for (Int32 id : {1000, 1002, 1127, 1128, 1129, 1003})
    tag->SetParameter(id, Data(false));
  ASSERT_TRUE(node->SetVisibilityTag(tag).GetValue());
  EXPECT_FALSE(Visible(node->GetShape()));

  ASSERT_TRUE(node->SetOverrideMaterial(glow.GetValue()));
  EXPECT_EQ(ShapeMaterial(), glow.GetValue());
  ASSERT_TRUE(node->SetOverrideMaterial(nullptr));
  EXPECT_EQ(ShapeMaterial(), red.GetValue());
  EXPECT_FALSE(node->IsShadowCatcher());
  node.reset();
  ASSERT_TRUE(pool.Release(*context));
}

TEST_F(PolygonNodeTest, InstancesBuildTheMeshOfTheirSource)
{
  node = std::make_shared<PolygonNode>(context.get(), op, &info, false);
  auto instanceNode = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  // A disabled node without mesh builds it for its first instance and stays disabled.
  Result<vlm_shape> instance = node->CreateInstance(instanceNode);
  ASSERT_TRUE(instance) << instance.GetError().ToString();
  ASSERT_NE(instance.GetValue(), nullptr);
  EXPECT_NE(node->GetShape(), nullptr);
  EXPECT_FALSE(node->IsEnabled());
  EXPECT_FALSE(Visible(node->GetShape()));
  EXPECT_EQ(node->GetInstanceNodeCount(), 1u);
  vlm_shape base = nullptr;
  ASSERT_EQ(vlmInstanceGetBaseShape(instance.GetValue(), &base), VLM_SUCCESS);
  EXPECT_EQ(base, node->GetShape());
  // Its stored state was reset, so its own next update rebuilds it.
  EXPECT_TRUE(node->IsGeometryDirty());

  node->RemoveInstanceNode(instanceNode.get());
  EXPECT_EQ(node->GetInstanceNodeCount(), 0u);
  EXPECT_EQ(vlmObjectDelete(instance.GetValue()), VLM_SUCCESS);

  PolygonObject* empty = builder.AddPolygonObject("empty", {}, {});
  PolygonNode emptyNode(context.get(), empty, &info, true);
  Result<vlm_shape> none = emptyNode.CreateInstance(instanceNode);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.GetValue(), nullptr);
}

TEST_F(PolygonNodeTest, RestrictedTextureTagsGroupThePolygons)
{
  auto material = BaseMaterial::Alloc();
  auto selectA = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
  selectA->SetParameter(SELECTION_NAME, Data(String("A")));
  BaseSelect a;
  a.Select(0);
  a.Select(1);
  a.Select(99);  // beyond the polygons
  selectA->SetSelection(a);
  auto selectB = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
  selectB->SetParameter(SELECTION_NAME, Data(String("B")));
  BaseSelect b;
  b.Select(1);
  b.Select(2);
  selectB->SetSelection(b);
  BaseTag* whole = builder.AddTextureTag(op, material.get(), 6);
  BaseTag* onA = builder.AddTextureTag(op, material.get(), 6, "A");
  BaseTag* onB = builder.AddTextureTag(op, material.get(), 6, "B");
  BaseTag* onMissing = builder.AddTextureTag(op, material.get(), 6, "missing");
  const std::vector<MaterialSlot> slots = {{whole, nullptr}, {onA, nullptr}, {onB, nullptr}, {onMissing, nullptr}};

  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  bool anyChanged = false;
  ASSERT_TRUE(node->UpdateFaceGroups(&slots, anyChanged, false));
  EXPECT_TRUE(anyChanged);
  // Polygon 0: tag 1; polygon 1: tags 1 and 2; polygon 2: tag 2; polygon 3 in no group.
  const auto& groups = node->GetFaceGroups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at({0b010}).polygons, std::vector<Int32>{0});
  EXPECT_EQ(groups.at({0b110}).polygons, std::vector<Int32>{1});
  EXPECT_EQ(groups.at({0b100}).polygons, std::vector<Int32>{2});

  // Nothing changed: nothing to do.
  anyChanged = false;
  ASSERT_TRUE(node->UpdateFaceGroups(&slots, anyChanged, false));
  EXPECT_FALSE(anyChanged);
  // An edited selection regroups.
  b.Deselect(1);
  selectB->SetSelection(b);
  ASSERT_TRUE(node->UpdateFaceGroups(&slots, anyChanged, false));
  EXPECT_TRUE(anyChanged);
  EXPECT_EQ(node->GetFaceGroups().size(), 2u);

  const std::vector<MaterialSlot> broken = {{nullptr, nullptr}};
  Result<void> refused = node->UpdateFaceGroups(&broken, anyChanged, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.GetError().ToString(), "Illegal argument: Condition textureTag not fulfilled. ");

  EXPECT_EQ(PolygonNode::ComputeMaterialId({}), 0u);
  EXPECT_NE(PolygonNode::ComputeMaterialId(slots), 0u);
}

// The motion record of the node's render object moves its mesh; records it does not have, records
// that say the object stands still, light records and a node without mesh change nothing.
TEST_F(PolygonNodeTest, MotionRecordOfTheRenderObjectMovesTheMesh)
{
  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  VolumeData motion;
  const Matrix moved = MatrixMove(Vec3{{0, 300, 0}});
  motion.AddRenderObject(RenderObject{op, {MotionRecord{0, Matrix{}, moved}}});
  motion.AddRenderObject(RenderObject{op, {MotionRecord{MOTIONRECORD_MOVING, Matrix{}, moved}}});
  motion.AddRenderObject(RenderObject{op, {}});
  // No mesh yet: nothing to move.
  EXPECT_TRUE(node->SetMotion(&motion, 1, BaseNode::MotionSource::OBJECT));
  ASSERT_TRUE(node->CreateShape(op, &info, nullptr));
  auto linearY = [&] {
    float linear[4] = {};
    EXPECT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_LINEAR_MOTION, sizeof(linear), linear, nullptr), VLM_SUCCESS);
    return linear[1];
  };
  struct Case
  {
    const VolumeData* data;
    Int32 index;
    BaseNode::MotionSource source;
  };
  const Case nothing[] = {{nullptr, 1, BaseNode::MotionSource::OBJECT},
                          {&motion, 0, BaseNode::MotionSource::OBJECT},
                          {&motion, 2, BaseNode::MotionSource::OBJECT},
                          {&motion, 3, BaseNode::MotionSource::OBJECT},
                          {&motion, -1, BaseNode::MotionSource::OBJECT},
                          {&motion, 1, BaseNode::MotionSource::LIGHT}};
  for (const Case& c : nothing)
  {
    EXPECT_TRUE(node->SetMotion(c.data, c.index, c.source));
    EXPECT_EQ(linearY(), 0.0f) << c.index;
  }
  ASSERT_TRUE(node->SetMotion(&motion, 1, BaseNode::MotionSource::OBJECT));
  EXPECT_FLOAT_EQ(linearY(), 3.0f);  // 300 units are three metres
}

// The host's counter of a container: taken on the first question, a change below the container
// moves it; no object asks nothing.
TEST_F(PolygonNodeTest, CacheCounterOfAContainer)
{
  node = std::make_shared<PolygonNode>(context.get(), op, &info, true);
  auto container = std::make_shared<BaseObject>(431000174);
  builder.GetDocument()->InsertObject(container);
  ASSERT_TRUE(container->InsertUnderLast(op->Remove()).IsSuccess());
  EXPECT_FALSE(node->IsCacheDirty(nullptr));
  EXPECT_TRUE(node->IsCacheDirty(container.get()));
  EXPECT_FALSE(node->IsCacheDirty(container.get()));
  op->SetDirty(DIRTY_DATA);
  EXPECT_TRUE(node->IsCacheDirty(container.get()));
  EXPECT_FALSE(node->IsCacheDirty(container.get()));
}

}  // namespace
