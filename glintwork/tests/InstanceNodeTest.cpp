// The instance node against the fake engine: instances of a null's polygons and of a nested
// instance, references that contain themselves, nested links that come back round, multi-instance
// data (growing, shrinking, a matrix array shorter than its count), a failed mesh rebuild or the
// release of the instanced source, the walk's progress and the colours of a colour tag.
#include "TranslationTestContext.h"

#include "core/hash.h"
#include "sceneresources/instance_node.h"

#include <hostsim/docbuilder.h>
#include <hostsim/render.h>

using namespace glintwork_test;

namespace
{

class InstanceNodeTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    info._conversionSettings.document = builder.GetDocument().get();
  }
  void TearDown() override
  {
    for (auto& [key, resource] : info._resources)
      if (auto* node = dynamic_cast<BaseNode*>(resource.get()))
        (void)node->ReleaseResources();
    info._resources.clear();
    SceneTranslationTest::TearDown();
  }

  PolygonObject* AddQuad(const String& name, const Matrix& ml)
  {
    return builder.AddPolygonObject(name, {Vec3{{0, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}}, Vec3{{1, 0, 0}}},
                                    {CPolygon{0, 1, 2, 3}}, {}, ml);
  }
  BaseObject* AddNull(const String& name, const Matrix& ml)
  {
    BaseObject* null = builder.AddPrimitive(TYPE_NULL, name, BaseContainer(), ml);
    return null;
  }
  static void Move(BaseObject* child, BaseObject* parent)
  {
    ASSERT_TRUE(parent->InsertUnderLast(std::static_pointer_cast<BaseObject>(child->GetShared())));
  }

  // The nodes the translation pass would make: meshes for polygons, plain nodes for other objects,
  // instance nodes for instance objects.
  void MakeNodes()
  {
    for (const std::shared_ptr<BaseObject>& op : builder.GetDocument()->GetObjects())
      MakeNodes(op.get());
  }
  void MakeNodes(BaseObject* op)
  {
    std::shared_ptr<BaseNode> node;
    if (op->GetType() == TYPE_POLYGON)
    {
      auto polygon = std::make_shared<PolygonNode>(context.get(), op, &info, true);
      ASSERT_TRUE(polygon->CreateShape(op, &info, nullptr));
      node = polygon;
    }
    else if (op->GetType() == TYPE_INSTANCE)
      node = std::make_shared<InstanceNode>(context.get(), op, &info);
    else
      node = std::make_shared<BaseNode>(context.get(), op, &info);
    info._resources[ComputeContainerHash(op)] = node;
    for (const std::shared_ptr<BaseObject>& child : op->GetChildren())
      MakeNodes(child.get());
  }
  template <typename T = BaseNode>
  std::shared_ptr<T> NodeOf(const BaseObject* op)
  {
    return std::dynamic_pointer_cast<T>(info._resources[ComputeContainerHash(op)]);
  }
  // One update of the instance object's node with the node of the object it links.
  Result<bool> Update(BaseObject* instanceObject)
  {
    auto linked = std::dynamic_pointer_cast<BaseObject>(instanceObject->GetData().GetLink(hostsim::INSTANCE_LINK));
    Int64 done = 0;
    return NodeOf<InstanceNode>(instanceObject)->UpdateInstances(linked ? NodeOf(linked.get()) : nullptr, false, done, 1);
  }
  // The instance transforms the scene holds for the instances of a base shape, as offsets.
  std::vector<Vec3> InstanceOffsets(vlm_shape base)
  {
    std::vector<Vec3> offsets;
    size_t count = 0;
    EXPECT_EQ(vlmSceneGetInfo(info._vlmScene, VLM_SCENE_SHAPE_LIST, 0, nullptr, &count), VLM_SUCCESS);
    std::vector<vlm_shape> shapes(count / sizeof(vlm_shape));
    EXPECT_EQ(vlmSceneGetInfo(info._vlmScene, VLM_SCENE_SHAPE_LIST, count, shapes.data(), nullptr), VLM_SUCCESS);
    for (vlm_shape shape : shapes)
    {
      vlm_shape of = nullptr;
      if (vlmInstanceGetBaseShape(shape, &of) != VLM_SUCCESS || of != base)
        continue;
      float m[16] = {};
      EXPECT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
      offsets.push_back(Vec3{{m[12], m[13], m[14]}});
    }
    return offsets;
  }
  hostsim::DocBuilder builder;
};

TEST_F(InstanceNodeTest, NullWithTwoPolygonsAndANestedInstance)
{
  BaseObject* null = AddNull("null", MatrixMove(Vec3{{1000, 0, 0}}));
  PolygonObject* a = AddQuad("a", MatrixMove(Vec3{{100, 0, 0}}));
  PolygonObject* b = AddQuad("b", MatrixMove(Vec3{{0, 200, 0}}));
  Move(a, null);
  Move(b, null);
  BaseObject* first = builder.AddInstance(null, MatrixMove(Vec3{{0, 0, 300}}));
  BaseObject* second = builder.AddInstance(first, MatrixMove(Vec3{{0, 0, 500}}));
  MakeNodes();

  Result<bool> updated = Update(first);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_TRUE(updated.GetValue());
  EXPECT_EQ(NodeOf<InstanceNode>(first)->GetInstanceCount(), 2);
  // Instance placement times the polygon's local matrix (not the null's), in metres.
  EXPECT_EQ(InstanceOffsets(NodeOf<PolygonNode>(a)->GetShape()), (std::vector<Vec3>{Vec3{{1, 0, 3}}}));
  EXPECT_EQ(InstanceOffsets(NodeOf<PolygonNode>(b)->GetShape()), (std::vector<Vec3>{Vec3{{0, 2, 3}}}));
  // Nothing changed: the second update reuses everything.
  updated = Update(first);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated.GetValue());

  updated = Update(second);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_EQ(NodeOf<InstanceNode>(second)->GetInstanceCount(), 2);
  std::vector<Vec3> offsets = InstanceOffsets(NodeOf<PolygonNode>(a)->GetShape());
  EXPECT_EQ(offsets.size(), 2u);
  EXPECT_NE(std::find(offsets.begin(), offsets.end(), Vec3{{1, 0, 5}}), offsets.end());
  EXPECT_EQ(NodeOf<PolygonNode>(a)->GetInstanceNodeCount(), 2u);

  // Releasing the nodes deletes every instance and unhooks them from their sources.
  ASSERT_TRUE(NodeOf<InstanceNode>(second)->ReleaseAllInstances());
  EXPECT_EQ(NodeOf<InstanceNode>(second)->GetInstanceCount(), 0);
  EXPECT_EQ(NodeOf<PolygonNode>(a)->GetInstanceNodeCount(), 1u);
}

TEST_F(InstanceNodeTest, ReferencesThatContainThemselvesMakeNoInstances)
{
  // An instance below the null it references, and one that references itself.
  BaseObject* null = AddNull("null", Matrix{});
  PolygonObject* quad = AddQuad("quad", Matrix{});
  Move(quad, null);
  BaseObject* inside = builder.AddInstance(null);
  Move(inside, null);
  BaseObject* self = builder.AddInstance(quad);
  self->SetParameterLink(hostsim::INSTANCE_LINK, self->GetShared());
  MakeNodes();
  for (BaseObject* op : {inside, self})
  {
    Result<bool> updated = Update(op);
    ASSERT_TRUE(updated) << updated.GetError().ToString();
    EXPECT_EQ(NodeOf<InstanceNode>(op)->GetInstanceCount(), 0);
  }
  EXPECT_EQ(NodeOf<PolygonNode>(quad)->GetInstanceNodeCount(), 0u);
}

TEST_F(InstanceNodeTest, NestedLinkCycleEnds)
{
  // The null holds a quad and an instance that links the null again; an outside instance of the
  // null meets that link once and does not follow it a second time.
  BaseObject* null = AddNull("null", Matrix{});
  PolygonObject* quad = AddQuad("quad", Matrix{});
  Move(quad, null);
  BaseObject* back = builder.AddInstance(null);
  Move(back, null);
  BaseObject* outside = builder.AddInstance(null, MatrixMove(Vec3{{0, 0, 100}}));
  MakeNodes();
  Result<bool> updated = Update(outside);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  // The quad itself, and the quad once more through the inner link.
  EXPECT_EQ(NodeOf<InstanceNode>(outside)->GetInstanceCount(), 2);
}

TEST_F(InstanceNodeTest, MultiInstanceMatricesGrowShrinkAndStayWithinTheirArray)
{
  PolygonObject* quad = AddQuad("quad", Matrix{});
  BaseObject* instance = builder.AddInstance(quad);
  auto set = [&](Int64 count, size_t matrices) {
    hostsim::MultiInstanceData data;
    data.enabled = true;
    data.count = count;
    for (size_t i = 0; i < matrices; ++i)
      data.matrices.push_back(MatrixMove(Vec3{{double(i) * 100, 0, 0}}));
    data.colors.assign(matrices / 2, Vec3{{1, 0, 0}});
    hostsim::SetMultiInstanceData(*instance, data);
  };
  set(100, 100);
  MakeNodes();
  auto node = NodeOf<InstanceNode>(instance);
  EXPECT_EQ(node->CountInstances(), 100);
  Result<bool> updated = Update(instance);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_EQ(node->GetInstanceCount(), 101);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 102u);  // the mesh, the hidden main one and 100 extras
  std::vector<Vec3> offsets = InstanceOffsets(NodeOf<PolygonNode>(quad)->GetShape());
  EXPECT_NE(std::find(offsets.begin(), offsets.end(), Vec3{{99, 0, 0}}), offsets.end());

  set(40, 40);
  updated = Update(instance);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_EQ(node->GetInstanceCount(), 41);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 42u);

  // A count beyond the matrices the host holds: only the matrices that exist are used.
  set(10, 4);
  EXPECT_EQ(node->CountInstances(), 4);
  updated = Update(instance);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_EQ(node->GetInstanceCount(), 5);
}

TEST_F(InstanceNodeTest, FailedMeshRebuildLeavesNoInstanceOnTheDeletedMesh)
{
  PolygonObject* quad = AddQuad("quad", Matrix{});
  BaseObject* instance = builder.AddInstance(quad);
  MakeNodes();
  ASSERT_TRUE(Update(instance));
  auto polygon = NodeOf<PolygonNode>(quad);
  auto node = NodeOf<InstanceNode>(instance);
  ASSERT_EQ(node->GetInstanceCount(), 1);
  ASSERT_EQ(polygon->GetInstanceNodeCount(), 1u);

  // Every edit after the mesh is gone is refused, so the new export fails.
  context->refuseEdits = [&] { return polygon->GetShape() == nullptr; };
  Result<void> rebuilt = polygon->CreateShape(quad, &info, nullptr);
  context->refuseEdits = nullptr;
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(polygon->GetShape(), nullptr);
  EXPECT_EQ(node->GetInstanceCount(), 0);
  EXPECT_EQ(polygon->GetInstanceNodeCount(), 0u);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 0u);

  // The next update builds the mesh and its instance again.
  Result<bool> updated = Update(instance);
  ASSERT_TRUE(updated) << updated.GetError().ToString();
  EXPECT_EQ(node->GetInstanceCount(), 1);
  EXPECT_NE(polygon->GetShape(), nullptr);

  // A source node that is released (its object vanished) takes the instances of its mesh along.
  ASSERT_TRUE(polygon->ReleaseResources());
  EXPECT_EQ(node->GetInstanceCount(), 0);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);
}

// The walk's progress: one step per update that changed something or was asked to report, one per
// extra instance made, and none at the end of a multi-instance walk.
TEST_F(InstanceNodeTest, WalkReportsItsProgressIntoTheRenderStatus)
{
  PolygonObject* quad = AddQuad("quad", Matrix{});
  BaseObject* instance = builder.AddInstance(quad);
  MakeNodes();
  auto node = NodeOf<InstanceNode>(instance);
  auto source = NodeOf(quad);
  struct Step
  {
    bool progress;
    Int64 doneAfter;
    size_t shown;  // progress lines shown so far
  };
  Int64 done = 0;
  // Made: changed, so it reports without being asked; unchanged: only when asked.
  for (const Step& step : {Step{false, 1, 1}, Step{false, 1, 1}, Step{true, 2, 2}})
  {
    Result<bool> updated = node->UpdateInstances(source, step.progress, done, 4);
    ASSERT_TRUE(updated) << updated.GetError().ToString();
    EXPECT_EQ(done, step.doneAfter);
    ASSERT_EQ(info.progress.size(), step.shown);
  }
  EXPECT_EQ(info.progress[0].first, 3);  // the "loading" state
  EXPECT_DOUBLE_EQ(info.progress[0].second, 25.0);
  EXPECT_DOUBLE_EQ(info.progress[1].second, 50.0);
  // Beyond the total the bar stays full.
  done = 7;
  ASSERT_TRUE(node->UpdateInstances(source, true, done, 4));
  EXPECT_EQ(done, 8);
  EXPECT_DOUBLE_EQ(info.progress.back().second, 100.0);

  // Multi-instance: each extra made is a step; the end of the walk is none.
  hostsim::MultiInstanceData data;
  data.enabled = true;
  data.count = 3;
  data.matrices.assign(3, Matrix{});
  hostsim::SetMultiInstanceData(*instance, data);
  info.progress.clear();
  done = 0;
  ASSERT_TRUE(node->UpdateInstances(source, true, done, 3));
  EXPECT_EQ(done, 3);
  ASSERT_EQ(info.progress.size(), 3u);
  EXPECT_DOUBLE_EQ(info.progress.back().second, 100.0);
  // Without a total nothing is counted or shown.
  info.progress.clear();
  done = 0;
  ASSERT_TRUE(node->UpdateInstances(source, true, done, 0));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(info.progress.empty());
}

// Colours A and B of the main instance come from the instance object's colour tag, the extras'
// second colour from the tag's colour list at their index.
TEST_F(InstanceNodeTest, InstanceColoursComeFromTheColourTag)
{
  constexpr Int32 TAG_COLOR = 1018768, COLOR_A = 440000070, COLOR_B = 440000071, USE_LIST = 440000074,
                  LIST = 1019427;
  constexpr vlm_uint SHAPE_COLORS = 0x41A;
  PolygonObject* quad = AddQuad("quad", Matrix{});
  BaseObject* instance = builder.AddInstance(quad);
  BaseTag* tag = instance->MakeTag(TAG_COLOR).get();
  BaseContainer tagData = tag->GetData();
  tagData.SetVector(COLOR_A, Vec3{{1, 0, 0}});
  tagData.SetVector(COLOR_B, Vec3{{0, 0, 1}});
  tagData.SetBool(USE_LIST, true);
  BaseContainer list, first, second;
  first.SetVector(COLOR_B, Vec3{{0, 1, 0}});
  second.SetVector(COLOR_B, Vec3{{1, 1, 0}});
  list.SetContainer(0, first);
  list.SetContainer(1, second);
  tagData.SetContainer(LIST, list);
  tag->SetData(tagData);
  hostsim::MultiInstanceData data;
  data.enabled = true;
  data.count = 2;
  data.matrices = {MatrixMove(Vec3{{100, 0, 0}}), MatrixMove(Vec3{{200, 0, 0}})};
  data.colors = {Vec3{{0.5, 0.5, 0.5}}};  // the second extra has none
  hostsim::SetMultiInstanceData(*instance, data);
  info._defaultColor = Vec3{{0.25, 0.25, 0.25}};
  MakeNodes();
  Result<bool> updated = Update(instance);
  ASSERT_TRUE(updated) << updated.GetError().ToString();

  auto packed = [](const Vec3& c) { return static_cast<float>(PackColor(c)); };
  const vlm_shape base = NodeOf<PolygonNode>(quad)->GetShape();
  size_t count = 0;
  ASSERT_EQ(vlmSceneGetInfo(info._vlmScene, VLM_SCENE_SHAPE_LIST, 0, nullptr, &count), VLM_SUCCESS);
  std::vector<vlm_shape> shapes(count / sizeof(vlm_shape));
  ASSERT_EQ(vlmSceneGetInfo(info._vlmScene, VLM_SCENE_SHAPE_LIST, count, shapes.data(), nullptr), VLM_SUCCESS);
  int checked = 0;
  for (vlm_shape shape : shapes)
  {
    vlm_shape of = nullptr;
    if (vlmInstanceGetBaseShape(shape, &of) != VLM_SUCCESS || of != base)
      continue;
    float m[16] = {};
    ASSERT_EQ(vlmShapeGetInfo(shape, VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
    // The library keeps the three packed colours as one property of the shape's scene-graph node.
    const auto& stored = static_cast<HalvexSG::Node*>(shape)->GetProperty<VelkorLumetra::float3>(SHAPE_COLORS);
    const float colors[3] = {stored.x, stored.y, stored.z};
    SCOPED_TRACE(testing::Message() << "instance at x = " << m[12]);
    if (m[12] < 0.5f)  // the main instance: the scene's default display colour, A and B of the tag
    {
      EXPECT_EQ(colors[0], packed(Vec3{{0.25, 0.25, 0.25}}));
      EXPECT_EQ(colors[1], packed(Vec3{{1, 0, 0}}));
      EXPECT_EQ(colors[2], packed(Vec3{{0, 0, 1}}));
    }
    else if (m[12] < 1.5f)  // extra 0: its multi-instance colour, then list entry 0
    {
      EXPECT_EQ(colors[0], packed(Vec3{{0.5, 0.5, 0.5}}));
      EXPECT_EQ(colors[1], packed(Vec3{{0.5, 0.5, 0.5}}));
      EXPECT_EQ(colors[2], packed(Vec3{{0, 1, 0}}));
    }
    else  // extra 1: no multi-instance colour, list entry 1
    {
      EXPECT_EQ(colors[0], packed(Vec3{{0.25, 0.25, 0.25}}));
      EXPECT_EQ(colors[2], packed(Vec3{{1, 1, 0}}));
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

}  // namespace
