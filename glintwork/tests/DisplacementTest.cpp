// Host-side displacement of polygon nodes: the settings hash that decides when to bake, the bake of a
// subdivided copy with its polygon selections, and the way back to the object's own geometry.
#include "TranslationTestContext.h"

#include "sceneresources/materialbase.h"
#include "sceneresources/polygon_node.h"

#include <hostsim/docbuilder.h>

using namespace glintwork_test;

namespace
{

// A polygon node whose material slots a test sets: the slots' scene materials stand for their host
// materials without being translated.
class SlottedNode : public PolygonNode
{
public:
  using PolygonNode::PolygonNode;
  void SetSlots(SceneEditContext* context, SceneTranslationInfo* info, const std::vector<BaseTag*>& tags)
  {
    _textureTagMaterials.clear();
    for (BaseTag* tag : tags)
    {
      auto* host = static_cast<BaseMaterial*>(tag->GetData().GetLink(TEXTURE_MATERIAL).get());
      _textureTagMaterials.push_back(MaterialSlot{tag, std::make_shared<LegacyMaterial>(context, host, info)});
    }
  }
};

class DisplacementTest : public SceneTranslationTest
{
protected:
  void SetUp() override
  {
    SceneTranslationTest::SetUp();
    // Two quads side by side, the second one selected as "A".
    op = builder.AddPolygonObject("pair",
                                  {Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{2, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}},
                                   Vec3{{2, 1, 0}}},
                                  {CPolygon{0, 1, 4, 3}, CPolygon{1, 2, 5, 4}}, {}, MatrixMove(Vec3{{0, 0, 100}}));
    auto selection = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
    selection->SetParameter(SELECTION_NAME, Data(String("A")));
    BaseSelect a;
    a.Select(1);
    selection->SetSelection(a);
    material = builder.AddClassicMaterial("displaced", Vec3{{1, 1, 1}});
    shader = BaseShader::Alloc(SHADER_COLOR);
    material->SetChannelShader(CHANNEL_DISPLACEMENT, shader);
    material->SetParameterLink(8009, shader);
    material->SetChannelState(CHANNEL_DISPLACEMENT, true);
    material->SetParameter(3202, Data(true));
    material->SetParameter(3203, Data(Int32(1)));
    info._conversionSettings = ConversionSettings::FromDocument(builder.GetDocument().get());
  }
  void TearDown() override
  {
    node.reset();
    SceneTranslationTest::TearDown();
  }
  size_t Faces()
  {
    size_t faces = 0;
    EXPECT_EQ(vlmMeshGetInfo(node->GetShape(), VLM_MESH_POLYGON_COUNT, sizeof(faces), &faces, nullptr), VLM_SUCCESS);
    return faces;
  }
  void MakeNode(BaseObject* object, const std::vector<BaseTag*>& tags, const std::shared_ptr<BaseNode>& parent = nullptr)
  {
    auto made = std::make_shared<SlottedNode>(context.get(), object, &info, true);
    made->SetSlots(context.get(), &info, tags);
    node = made;
    ASSERT_TRUE(node->CreateShape(object, &info, parent));
  }

  hostsim::DocBuilder builder;
  PolygonObject* op = nullptr;
  BaseMaterial* material = nullptr;
  std::shared_ptr<BaseShader> shader;
  std::shared_ptr<PolygonNode> node;
};

TEST_F(DisplacementTest, SubdividedCopyIsExportedWithItsSelectionsAndBakedAgainAfterAChange)
{
  BaseTag* whole = builder.AddTextureTag(op, material);
  BaseTag* onA = builder.AddTextureTag(op, material, 6, "A");
  MakeNode(op, {whole, onA});
  EXPECT_EQ(Faces(), 2u);
  EXPECT_FALSE(node->IsDisplaced());

  ASSERT_TRUE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_TRUE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 8u);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);
  EXPECT_EQ(node->GetDisplacedPolygonCount(), 8u);
  ASSERT_EQ(node->GetDisplacedSelections().size(), 1u);
  EXPECT_EQ(node->GetDisplacedSelections()[0]->GetSelection().GetIndices(), (std::vector<Int32>{4, 5, 6, 7}));
  // The copy is placed where the object is: 100 units are one metre.
  float m[16] = {};
  ASSERT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
  EXPECT_FLOAT_EQ(m[14], 1.0f);
  // The document is left as it was.
  EXPECT_EQ(op->GetPolygonCount(), 2);
  EXPECT_EQ(builder.GetDocument()->GetMaterials().size(), 1u);
  EXPECT_FALSE(node->IsDisplacementChanged());

  // Per-face materials take the displaced copy's selections and polygons.
  bool any = false;
  ASSERT_TRUE(node->UpdateFaceGroups(&node->GetTextureTagMaterials(), any, true));
  ASSERT_EQ(node->GetFaceGroups().size(), 1u);
  EXPECT_EQ(node->GetFaceGroups().begin()->second.polygons, (std::vector<Int32>{4, 5, 6, 7}));

  // Each hashed setting, and the shader's own edits, ask for a new bake.
  material->SetParameter(1025, Data(0.5));
  EXPECT_TRUE(node->IsDisplacementChanged());
  material->SetParameter(3210, Data(Int32(2)));
  EXPECT_TRUE(node->IsDisplacementChanged());
  shader->SetParameter(1001, Data(0.25));
  EXPECT_TRUE(node->IsDisplacementChanged());
  EXPECT_FALSE(node->IsDisplacementChanged());
  material->SetParameter(3203, Data(Int32(2)));
  EXPECT_TRUE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_EQ(Faces(), 32u);

  // Without subdivision the copy keeps the object's polygons, and the object's selections count.
  material->SetParameter(3202, Data(false));
  EXPECT_TRUE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_TRUE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 2u);
  EXPECT_TRUE(node->GetDisplacedSelections().empty());
  ASSERT_TRUE(node->UpdateFaceGroups(&node->GetTextureTagMaterials(), any, true));
  ASSERT_EQ(node->GetFaceGroups().size(), 1u);
  EXPECT_EQ(node->GetFaceGroups().begin()->second.polygons, std::vector<Int32>{1});

  // The displacement channel goes: back to the object's own geometry, reported once.
  material->SetChannelState(CHANNEL_DISPLACEMENT, false);
  EXPECT_TRUE(node->IsDisplacementChanged());
  EXPECT_FALSE(node->IsDisplaced());
  EXPECT_FALSE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_FALSE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 2u);
}

TEST_F(DisplacementTest, MaterialWithoutDisplacementShaderNeverBakes)
{
  material->SetParameterLink(8009, nullptr);
  MakeNode(op, {builder.AddTextureTag(op, material)});
  EXPECT_FALSE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_FALSE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 2u);
}

TEST_F(DisplacementTest, ObjectWithoutTextureTagIsDisplacedByItsParentsMaterial)
{
  BaseObject* holder = builder.AddPrimitive(TYPE_NULL, "holder");
  auto parent = std::make_shared<SlottedNode>(context.get(), holder, &info, true);
  parent->SetSlots(context.get(), &info, {builder.AddTextureTag(holder, material)});
  MakeNode(op, {}, parent);
  ASSERT_TRUE(node->IsDisplacementChanged());
  ASSERT_TRUE(node->RebuildDisplacedMesh());
  EXPECT_TRUE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 8u);
  // A new export of the object bakes again.
  ASSERT_TRUE(node->CreateShape(op, &info, parent));
  EXPECT_TRUE(node->IsDisplaced());
  EXPECT_EQ(Faces(), 8u);
}

}  // namespace
