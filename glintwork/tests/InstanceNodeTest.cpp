// The instance node against the fake engine: instances of a null's polygons and of a nested
// instance, references that contain themselves, nested links that come back round, multi-instance
// data (growing, shrinking, a matrix array shorter than its count), and a failed mesh rebuild or the
// release of the instanced source.
#include "TranslationTestContext.h"

#include "hash.h"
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

}  // namespace
