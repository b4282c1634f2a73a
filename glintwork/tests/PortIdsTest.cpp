// The declared ports of the node space's nodes: full and short ids, value lists in order, the
// registries that supply values, and a translator for every declared node but "angle".
#include "nodematerial/ids.h"
#include "nodematerial/portids.h"
#include "nodematerial/vlmgraphnode.h"

#include <gtest/gtest.h>

using namespace brevix;
using namespace brevix::glintwork;

namespace
{

std::vector<String> Texts(const std::vector<Id>& ids)
{
  std::vector<String> texts;
  for (const Id& id : ids)
    texts.push_back(id.GetString());
  return texts;
}

TEST(GlintworkPortIdsTest, FullAndShortPortIds)
{
  // Full ids carry the node id; a short id is one id for every node that has the port.
  EXPECT_NE(FindDeclaredPort(ids::NODE_CHECKERBOARD, Id("brevix.glintwork.node.checkerboard.result")), nullptr);
  EXPECT_EQ(FindDeclaredPort(ids::NODE_CHECKERBOARD, Id("result")), nullptr);
  const DeclaredPort* blendResult = FindDeclaredPort(ids::NODE_BLEND, Id("result"));
  const DeclaredPort* noiseResult = FindDeclaredPort(ids::NODE_NOISE, Id("result"));
  ASSERT_TRUE(blendResult && noiseResult);
  EXPECT_EQ(blendResult->id, noiseResult->id);
  // The image's result and its alpha are two ports; neither is found by the other's prefix.
  const DeclaredPort* result = FindDeclaredPort(ids::NODE_IMAGE, Id("brevix.glintwork.node.image.result"));
  const DeclaredPort* alpha = FindDeclaredPort(ids::NODE_IMAGE, Id("brevix.glintwork.node.image.result.alpha"));
  ASSERT_TRUE(result && alpha);
  EXPECT_NE(result->id, alpha->id);
  EXPECT_EQ(FindDeclaredPort(ids::NODE_IMAGE, Id("brevix.glintwork.node.image.res")), nullptr);
  // Ports of the uber node, all short.
  for (const DeclaredNode& node : DeclaredNodePorts())
  {
    if (node.node == ids::NODE_UBER)
    {
      EXPECT_EQ(node.ports.size(), 43u);
    }
  }
  EXPECT_EQ(Texts(FurtherPortIds()),
            (std::vector<String>{"distance", "brevix.glintwork.node.volume.scattering.Y6IsxTyQJd9oV6Q6EZERpk"}));
}

TEST(GlintworkPortIdsTest, ValueListsAndRegistries)
{
  const DeclaredPort* order =
    FindDeclaredPort(ids::NODE_PROJECTION, Id("brevix.glintwork.node.projection.spacerotationorder"));
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(Texts(order->values),
            (std::vector<String>{"xyzlocal", "xzylocal", "yxzlocal", "yzxlocal", "zxylocal", "zyxlocal", "xyzglobal",
                                 "xzyglobal", "yxzglobal", "yzxglobal", "zxyglobal", "zyxglobal"}));
  const DeclaredPort* alpha = FindDeclaredPort(ids::NODE_IMAGE, Id("brevix.glintwork.node.image.alpha"));
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(Texts(alpha->values),
            (std::vector<String>{"none", "premultiplied", "premultipliedcolorspace", "straight"}));
  // A value that is not declared equals none of the declared ones.
  for (const Id& value : alpha->values)
    EXPECT_NE(value, Id("premultipliedalpha"));
  const DeclaredPort* blendMode = FindDeclaredPort(ids::NODE_BLEND, Id("blendmode"));
  const DeclaredPort* noiseType = FindDeclaredPort(ids::NODE_NOISE, Id("noisetype"));
  ASSERT_TRUE(blendMode && noiseType);
  EXPECT_EQ(blendMode->valueRegistry, Id("brevix.render.registry.blendmodeclasses"));
  EXPECT_EQ(noiseType->valueRegistry, Id("brevix.render.registry.rendernoiseclasses"));
  EXPECT_TRUE(blendMode->values.empty());
  ASSERT_EQ(DatatypePortDeclarations().size(), 4u);
  EXPECT_EQ(Texts(DatatypePortDeclarations()[1]),
            (std::vector<String>{"brevix.parametrictype.vec<3,float>", "brevix.parametrictype.vec<2,float>",
                                 "brevix.parametrictype.col<3,float>"}));
}

TEST(GlintworkPortIdsTest, EveryDeclaredNodeButAngleHasATranslator)
{
  ASSERT_TRUE(RegisterGraphNodeTranslators().IsSuccess());
  std::vector<String> missing;
  for (const DeclaredNode& node : DeclaredNodePorts())
    if (!GraphNodeRegistry().Find(VlmGraphNodeInterface::GetVlmGraphNodeId(node.node)))
      missing.push_back(node.node.GetString());
  UnregisterGraphNodeTranslators();
  EXPECT_EQ(missing, std::vector<String>{"brevix.glintwork.node.angle"});
}

}  // namespace
