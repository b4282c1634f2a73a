// The implicit node: a host sphere meshed through a copy the host makes editable, meshed again only
// when the sphere's parameters change, placed at the sphere; other objects get no mesh; a sphere the
// host deforms is no implicit primitive.
#include "TranslationTestContext.h"

#include "sceneresources/implicit_node.h"

#include <hostsim/docbuilder.h>

using namespace glintwork_test;

namespace
{

class ImplicitNodeTest : public SceneTranslationTest
{
protected:
  void TearDown() override
  {
    node.reset();
    SceneTranslationTest::TearDown();
  }
  size_t Faces(vlm_shape shape)
  {
    size_t faces = 0;
    EXPECT_EQ(vlmMeshGetInfo(shape, VLM_MESH_POLYGON_COUNT, sizeof(faces), &faces, nullptr), VLM_SUCCESS);
    return faces;
  }
  BaseObject* AddSphere(Int32 segments, const Matrix& mg = {})
  {
    BaseContainer params;
    params.SetInt32(PRIM_SPHERE_SEGMENTS, segments);
    params.SetFloat(PRIM_SPHERE_RADIUS, 50.0);
    return builder.AddPrimitive(TYPE_SPHERE, "sphere", params, mg);
  }

  hostsim::DocBuilder builder;
  std::shared_ptr<ImplicitNode> node;
};

TEST_F(ImplicitNodeTest, SphereIsMeshedAgainOnlyAfterItsParametersChange)
{
  BaseObject* sphere = AddSphere(24, MatrixMove(Vec3{{0, 200, 0}}));
  info._conversionSettings = ConversionSettings::FromDocument(builder.GetDocument().get());
  node = std::make_shared<ImplicitNode>(context.get(), sphere, &info);
  EXPECT_TRUE(node->IsType(SCENERESOURCE_TYPE::IMPLICIT));
  EXPECT_FALSE(node->IsType(SCENERESOURCE_TYPE::POLYGON));
  ASSERT_EQ(node->GetImplicitType(), IMPLICIT_TYPE::SPHERE);
  ASSERT_TRUE(node->CreateShape(sphere, &info, nullptr));
  ASSERT_NE(node->GetShape(), nullptr);
  EXPECT_EQ(Faces(node->GetShape()), 24u * 12u);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);
  // The copy was made editable, the sphere keeps its switch.
  EXPECT_TRUE(sphere->GetData().GetBool(IMPLICIT_SWITCH, true));
  // Placed at the sphere: 200 units up are two metres.
  float m[16] = {};
  ASSERT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
  EXPECT_FLOAT_EQ(m[13], 2.0f);
  EXPECT_FLOAT_EQ(m[12], 0.0f);
  // Unchanged: no second meshing after creation.
  EXPECT_FALSE(node->IsGeometryDirty());

  // A move leaves the parameters as they were.
  sphere->SetMl(MatrixMove(Vec3{{100, 0, 0}}));
  EXPECT_FALSE(node->IsGeometryDirty());

  sphere->SetParameter(PRIM_SPHERE_SEGMENTS, Data(Int32(48)));
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_FALSE(node->IsGeometryDirty());
  ASSERT_TRUE(node->CreateShape(sphere, &info, nullptr));
  EXPECT_EQ(Faces(node->GetShape()), 48u * 24u);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 1u);
  ASSERT_EQ(vlmShapeGetInfo(node->GetShape(), VLM_SHAPE_TRANSFORM, sizeof(m), m, nullptr), VLM_SUCCESS);
  EXPECT_FLOAT_EQ(m[12], 1.0f);

  // Each hashed parameter counts, the switch included.
  for (Int32 id : {IMPLICIT_RADIUS, IMPLICIT_SUBDIVISION, IMPLICIT_SWITCH})
  {
    if (id == IMPLICIT_RADIUS)
      sphere->SetParameter(id, Data(75.0));
    else if (id == IMPLICIT_SUBDIVISION)
      sphere->SetParameter(id, Data(Int32(3)));
    else
      sphere->SetParameter(id, Data(false));
    EXPECT_TRUE(node->IsGeometryDirty()) << id;
  }
  // The kind stays what it was made as.
  EXPECT_EQ(node->GetImplicitType(), IMPLICIT_TYPE::SPHERE);

  ASSERT_TRUE(node->ReleaseResources());
  EXPECT_EQ(node->GetShape(), nullptr);
  EXPECT_EQ(SceneCount(VLM_SCENE_SHAPE_COUNT), 0u);
}

TEST_F(ImplicitNodeTest, OnlyASphereWithItsSwitchOnIsImplicit)
{
  BaseObject* sphere = AddSphere(8);
  EXPECT_TRUE(IsImplicitSphere(sphere));
  sphere->SetParameter(IMPLICIT_SWITCH, Data(false));
  EXPECT_FALSE(IsImplicitSphere(sphere));
  EXPECT_FALSE(IsImplicitSphere(builder.AddPrimitive(TYPE_CUBE, "cube")));
  EXPECT_FALSE(IsImplicitSphere(nullptr));

  // A sphere the host deforms keeps its switch but leaves the implicit path, while its deformer is on.
  sphere->SetParameter(IMPLICIT_SWITCH, Data(true));
  std::shared_ptr<BaseObject> displacer = AllocObject(TYPE_DISPLACER);
  ASSERT_TRUE(sphere->InsertUnderLast(displacer));
  EXPECT_TRUE(TakesImplicitPath(sphere));  // not evaluated yet: no deformed copy
  builder.GetDocument()->ExecutePasses();
  EXPECT_TRUE(IsDeformedByHost(sphere));
  EXPECT_TRUE(IsImplicitSphere(sphere));
  EXPECT_FALSE(TakesImplicitPath(sphere));
  displacer->SetEnabled(false);
  builder.GetDocument()->ExecutePasses();
  EXPECT_FALSE(IsDeformedByHost(sphere));
  EXPECT_TRUE(TakesImplicitPath(sphere));
  EXPECT_FALSE(IsDeformedByHost(nullptr));
  EXPECT_FALSE(TakesImplicitPath(nullptr));

  // A node of another kind has no mesh and never reports a geometry change.
  BaseObject* cube = builder.AddPrimitive(TYPE_CUBE, "cube 2");
  node = std::make_shared<ImplicitNode>(context.get(), cube, &info);
  EXPECT_EQ(node->GetImplicitType(), IMPLICIT_TYPE::UNKNOWN);
  ASSERT_TRUE(node->CreateShape(cube, &info, nullptr));
  EXPECT_EQ(node->GetShape(), nullptr);
  cube->SetParameter(PRIM_CUBE_SIZE, Data(Int32(5)));
  EXPECT_FALSE(node->IsGeometryDirty());
}

}  // namespace
