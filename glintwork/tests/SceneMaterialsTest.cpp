// Inherited materials through whole translation passes on the fake engine: a child without a tag
// follows its parent's material through an edit, a rebuild that fails past the release of the old
// channels, the loss of the parent's tag and a move to another parent. The library keeps no record
// of deleted objects, so every handle a node holds or a mesh wears is checked against the objects
// the library announced as made and not yet deleted.
#include "TranslationTestContext.h"

#include "core/rendercontext.h"
#include "core/scene.h"
#include "sceneresources/implicit_node.h"
#include "sceneresources/polygon_node.h"

#include <hostsim/docbuilder.h>

#include <set>

namespace glintwork_test
{
namespace
{

class SceneMaterialsTest : public TranslationTest
{
protected:
  void SetUp() override
  {
    TranslationTest::SetUp();
    const vlm_int pluginId = vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
    ASSERT_GE(pluginId, 0);
    recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
    ASSERT_TRUE(recorder);
    recorder->Reset();
    vlm_context ctx = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &ctx),
              VLM_SUCCESS);
    renderContext = std::make_shared<RenderContext>(ctx, VLM_CREATION_FLAGS_ENABLE_CPU, 0);
  }
  void TearDown() override
  {
    scene.reset();
    renderContext.reset();
    TranslationTest::TearDown();
  }

  void Build(hostsim::DocBuilder& doc)
  {
    Result<SceneRef> made = Scene::Create(renderContext, doc.GetDocument().get());
    ASSERT_TRUE(made.IsSuccess()) << (made.IsError() ? made.GetError().ToString() : "");
    scene = made.GetValue();
    Pass();  // as a final render translates (a new scene's first pass is an interactive one)
  }
  void Pass()
  {
    Result<bool> updated = scene->Update(nullptr, false, true, 0xFFFFFFFF, false);
    ASSERT_TRUE(updated.IsSuccess()) << (updated.IsError() ? updated.GetError().ToString() : "");
  }

  // The library objects announced as made and not deleted since.
  std::set<const void*> Live() const
  {
    std::set<const void*> live;
    for (const fake::Event& e : recorder->events)
    {
      if (e.kind == SceneGraphEvent::NodeCreated)
        live.insert(e.node);
      else if (e.kind == SceneGraphEvent::NodeDeleted)
        live.erase(e.node);
    }
    return live;
  }
  // The node's surface, volume and displacement handles and its mesh's material are live objects
  // (or none); answers the mesh's material.
  vlm_material_node ExpectLiveHandles(const BaseObject* object)
  {
    const std::set<const void*> live = Live();
    auto node = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(object));
    EXPECT_TRUE(node) << object->GetName();
    if (!node)
      return nullptr;
    EXPECT_TRUE(node->GetMaterial() && live.count(node->GetMaterial())) << object->GetName();
    for (vlm_material_node handle : {node->GetVolumeMaterial(), node->GetDisplacementMaterial()})
      EXPECT_TRUE(!handle || live.count(handle)) << object->GetName();
    auto* polygon = dynamic_cast<PolygonNode*>(node.get());
    if (!polygon)
      return nullptr;
    EXPECT_TRUE(polygon->GetShape()) << object->GetName() << " enabled " << polygon->IsEnabled();
    if (!polygon->GetShape())
      return nullptr;
    vlm_material_node worn = nullptr;
    EXPECT_EQ(vlmShapeGetInfo(polygon->GetShape(), VLM_SHAPE_MATERIAL, sizeof(worn), &worn, nullptr), VLM_SUCCESS);
    EXPECT_TRUE(worn && live.count(worn)) << object->GetName();
    EXPECT_EQ(worn, node->GetMaterial()) << object->GetName();
    return worn;
  }

  fake::Recorder* recorder = nullptr;
  RenderContextRef renderContext;
  SceneRef scene;
};

TEST_F(SceneMaterialsTest, UntaggedChildFollowsItsParentsMaterialAndNeverKeepsADeletedHandle)
{
  hostsim::DocBuilder doc;
  std::shared_ptr<BaseObject> group = AllocObject(TYPE_NULL);
  group->SetName("group");
  doc.GetDocument()->InsertObject(group);
  BaseMaterial* red = doc.AddClassicMaterial("red", Vec3{{1, 0, 0}});
  doc.AddTextureTag(group.get(), red);
  auto child = std::make_shared<PolygonObject>();
  child->SetName("child");
  child->SetGeometry({Vec3{{0, 0, 0}}, Vec3{{0, 100, 0}}, Vec3{{100, 100, 0}}, Vec3{{100, 0, 0}}}, {CPolygon{0, 1, 2, 3}});
  ASSERT_TRUE(group->InsertUnderLast(child));
  // A second object with the same material: it shares the scene material the group's tag made.
  PolygonObject* other = doc.AddPolygonObject("other", child->GetPoints(), child->GetPolygons());
  doc.AddTextureTag(other, red);
  Build(doc);
  ASSERT_TRUE(scene);
  auto groupNode = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(group.get()));
  ASSERT_TRUE(groupNode);
  const vlm_material_node first = ExpectLiveHandles(child.get());
  EXPECT_EQ(first, groupNode->GetMaterial());
  auto childNode = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(child.get()));
  ASSERT_TRUE(childNode);
  EXPECT_EQ(childNode->InheritsMaterial(), 0);  // its parent is an object, not the root

  // The material edited: rebuilt, and the child wears the new surface.
  red->SetParameterVector(MATERIAL_COLOR_COLOR, Vec3{{0, 0, 1}});
  Pass();
  EXPECT_EQ(ExpectLiveHandles(child.get()), groupNode->GetMaterial());
  (void)ExpectLiveHandles(group.get());

  // A rebuild the library refuses after the old channels went: no deleted surface is handed on.
  red->SetParameterVector(MATERIAL_COLOR_COLOR, Vec3{{0, 1, 0}});
  recorder->FailWith("NodeCreated", VLM_ERROR_OUT_OF_SYSTEM_MEMORY, "refused");
  Result<bool> refused = scene->Update(nullptr, false, true, 0xFFFFFFFF, false);
  (void)refused;  // the pass may report the refusal; what the nodes keep is what counts
  recorder->failures.clear();
  {
    const std::set<const void*> live = Live();
    for (const BaseObject* object :
         {static_cast<const BaseObject*>(group.get()), static_cast<const BaseObject*>(child.get()), static_cast<const BaseObject*>(other)})
    {
      auto node = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(object));
      ASSERT_TRUE(node);
      EXPECT_TRUE(!node->GetMaterial() || live.count(node->GetMaterial())) << object->GetName();
    }
  }
  red->SetParameterVector(MATERIAL_COLOR_COLOR, Vec3{{1, 1, 0}});
  Pass();
  EXPECT_EQ(ExpectLiveHandles(child.get()), groupNode->GetMaterial());
  EXPECT_EQ(ExpectLiveHandles(other), groupNode->GetMaterial());

  // The parent's tag goes: both take the root's default material.
  group->KillTag(TYPE_TAG_TEXTURE);
  Pass();
  EXPECT_EQ(ExpectLiveHandles(child.get()), groupNode->GetMaterial());
  EXPECT_EQ(childNode->InheritsMaterial(), 1);  // a null without material slots passes the root's on

  // A tag again, then the child moves to the top level: it takes the default material.
  doc.AddTextureTag(group.get(), red);
  Pass();
  EXPECT_EQ(ExpectLiveHandles(child.get()), groupNode->GetMaterial());
  const vlm_material_node tagged = groupNode->GetMaterial();
  doc.GetDocument()->InsertObject(child->Remove());
  Pass();
  const vlm_material_node top = ExpectLiveHandles(child.get());
  EXPECT_NE(top, tagged);
  EXPECT_EQ(std::dynamic_pointer_cast<BaseNode>(scene->FindResource(child.get()))->InheritsMaterial(), 1);
}

// The polygons a generator makes (a cube's, a plane's and a sphere's not translated as an implicit
// primitive, each also deformed by a displacer below the generator) wear the generator's tag; a new
// tag on the generator reaches them in the next pass.
TEST_F(SceneMaterialsTest, GeneratedAndDeformedPolygonsWearTheirGeneratorsTag)
{
  for (const bool deformed : {false, true})
  {
    for (const Int32 type : {Int32(TYPE_CUBE), Int32(TYPE_PLANE), Int32(TYPE_SPHERE)})
    {
      SCOPED_TRACE(testing::Message() << "type " << type << (deformed ? " deformed" : ""));
      hostsim::DocBuilder doc;
      BaseContainer params;
      params.SetBool(IMPLICIT_SWITCH, false);
      BaseObject* generator = doc.AddPrimitive(type, "generator", params);
      if (deformed)
      {
        ASSERT_TRUE(generator->InsertUnderLast(AllocObject(TYPE_DISPLACER)));
      }
      doc.AddTextureTag(generator, doc.AddClassicMaterial("red", Vec3{{1, 0, 0}}));
      doc.GetDocument()->ExecutePasses();
      ASSERT_TRUE(generator->GetCache());
      const BaseObject* polygons = deformed ? generator->GetCache()->GetDeformCache() : generator->GetCache();
      ASSERT_TRUE(polygons);
      Build(doc);
      ASSERT_TRUE(scene);
      auto generatorNode = std::dynamic_pointer_cast<BaseNode>(scene->FindResource(generator));
      ASSERT_TRUE(generatorNode);
      ASSERT_TRUE(generatorNode->HasTextureTagMaterials());
      EXPECT_EQ(ExpectLiveHandles(polygons), generatorNode->GetMaterial());
      EXPECT_NE(generatorNode->GetMaterial(), scene->_defaultMaterial);

      generator->KillTag(TYPE_TAG_TEXTURE);
      doc.AddTextureTag(generator, doc.AddClassicMaterial("blue", Vec3{{0, 0, 1}}));
      Pass();
      EXPECT_EQ(ExpectLiveHandles(polygons), generatorNode->GetMaterial());
      scene.reset();
    }
  }
}

}  // namespace
}  // namespace glintwork_test
