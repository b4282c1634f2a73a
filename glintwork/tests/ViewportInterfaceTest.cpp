// The viewport renderer's host interface apart from rendering: every entry of the method table on an
// instance without a scene, a copy for a class the host does not know, the draw port's default object,
// and the drawing of one object for a draw pass.
#include "viewport_render/viewportrenderer.h"

#include <hostsim/objectdrawing.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

// Every method of the table answers through the interface; those without work of their own succeed
// or answer an empty value; the light list is one empty list for every instance.
TEST(ViewportInterfaceTest, MethodTableOfAnInstanceWithoutScene)
{
  GlintworkViewportRenderer first, second;
  ViewportRenderInterface& a = first;
  ViewportRenderInterface& b = second;
  DrawPort port;
  BaseDraw view;
  EXPECT_EQ(a.GetRedrawFlags(), 0);
  EXPECT_STREQ(a.GetType(), RENDERCLASS_GPU);
  EXPECT_EQ(a.GetWindowFrame(), (std::array<Int64, 4>{{0, 0, 0, 0}}));
  EXPECT_EQ(a.GetClearBackgroundOperations(), 3);
  for (const Result<void>& r : {a.PrepareObjects(&port, &view), a.PrepareClearBackground(&port, &view),
                                a.ClearBackground(&port, &view), a.Finished(&port, &view), a.ContextCleanup(&port),
                                a.DrawportDestroy(&port), a.ViewportOpened(&view), a.PrepareSaveScene(nullptr)})
    EXPECT_TRUE(r.IsSuccess());
  EXPECT_FALSE(a.EvaluatePickResultFunction(&view));
  EXPECT_EQ(a.GetRenderObject(), nullptr);
  EXPECT_EQ(a.GetTextureSize(), 0);
  EXPECT_EQ(a.GetHandleSize(), (std::array<Int64, 2>{{0, 0}}));
  EXPECT_EQ(a.GetDataStorage(), nullptr);
  std::vector<String> programs;
  EXPECT_TRUE(a.GetAllPrograms(programs).IsSuccess());
  EXPECT_TRUE(programs.empty());
  const DrawPortLightList* lights = a.GetLightList();
  ASSERT_NE(lights, nullptr);
  EXPECT_TRUE(lights->empty());
  EXPECT_EQ(b.GetLightList(), lights);
  for (Int32 kind : {0, 1, 2, 3})
    EXPECT_EQ(a.TransformColor(Vec3{{0.25, 0.5, 2}}, kind), (Vec3{{0.25, 0.5, 2}})) << kind;
  EXPECT_FALSE(a.GetDisplayColorProfile());
  a.InvalidateAllCachedTextures();
  // Without a scene there is no image, with or without post effects; nothing was drawn.
  for (auto image : {a.GetViewportImage(), a.RenderViewportWithoutPostEffects()})
  {
    ASSERT_TRUE(image.IsSuccess());
    EXPECT_FALSE(image.GetValue());
  }
  EXPECT_TRUE(port.GetDrawCalls().empty());
  EXPECT_EQ(port.GetClearCount(), 0);
  EXPECT_TRUE(port.GetParameters().GetIds().empty());
}

// Copying an instance of a class the host does not know is an error of the host.
TEST(ViewportInterfaceTest, CopyOfAnUnregisteredRenderClassIsAnError)
{
  GlintworkViewportRenderer source, destination;
  Result<void> r = CopyRenderClassInstance(Id("brevix.drawport.renderclass.none"), source, destination);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetKind(), ErrorKind::ILLEGAL_ARGUMENT);
}

// Parameter 15's object is resolved once: the host's registered implementation when there is one,
// else one new instance of the declared class, kept until released.
TEST(ViewportInterfaceTest, DrawPortDefaultObjectIsResolvedOnce)
{
  ReleaseDrawPortDefaultObject();
  const Int64 made = GetDrawPortObjectsMade();
  Result<DrawPortObjectRef> first = GetDrawPortDefaultObject();
  ASSERT_TRUE(first.IsSuccess() && first.GetValue());
  EXPECT_EQ(first.GetValue()->classId, Id(DRAWPORT_DEFAULT_OBJECT_CLASS));
  Result<DrawPortObjectRef> again = GetDrawPortDefaultObject();
  ASSERT_TRUE(again.IsSuccess());
  EXPECT_EQ(again.GetValue(), first.GetValue());
  EXPECT_EQ(GetDrawPortObjectsMade(), made + 1);

  auto registered = std::make_shared<const DrawPortObject>(DrawPortObject{Id("brevix.drawport.class.registered")});
  ASSERT_TRUE(DrawPortObjectRegistry().Insert(Id(DRAWPORT_DEFAULT_OBJECT_ID), registered).IsSuccess());
  EXPECT_EQ(GetDrawPortDefaultObject().GetValue(), first.GetValue());  // kept until released
  ReleaseDrawPortDefaultObject();
  EXPECT_EQ(GetDrawPortDefaultObject().GetValue(), registered);
  EXPECT_EQ(GetDrawPortObjectsMade(), made + 1);
  DrawPortObjectRegistry().Erase(Id(DRAWPORT_DEFAULT_OBJECT_ID));
  ReleaseDrawPortDefaultObject();
}

// One object drawn for a pass: 3 without a draw function (nothing else called); with one, its result
// through a helper of the view and document that lives only for the call, the cache bit kept only
// for objects whose info has it.
TEST(ViewportInterfaceTest, DrawObjectPassOfObjectsWithAndWithoutDrawFunction)
{
  constexpr Int32 TYPE = 5100;
  auto doc = BaseDocument::Alloc();
  BaseDraw view;
  auto object = AllocObject(TYPE);
  std::vector<Int32> passes;
  EXPECT_EQ(DrawObjectPass(&view, doc.get(), object.get(), 0), 3);
  SetObjectDrawFunction(TYPE, [&](BaseObject& op, Int32 pass, BaseDraw& v, BaseDrawHelper& helper) {
    EXPECT_EQ(&op, object.get());
    EXPECT_EQ(&v, &view);
    EXPECT_EQ(helper.GetView(), &view);
    EXPECT_EQ(helper.GetDocument(), doc.get());
    EXPECT_EQ(BaseDrawHelper::GetLiveCount(), 1);
    passes.push_back(pass);
    return Int32(DRAWRESULT_OK | DRAWRESULT_CACHE);
  });
  struct Unset
  {
    ~Unset() { SetObjectDrawFunction(TYPE, nullptr); }
  } unset;
  struct Case
  {
    Int32 info, pass, result;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{2, 1, 3}, Case{1 | 4, 2, 1}, Case{2 | 8, 0, 3}})
  {
    object->SetInfo(c.info);
    EXPECT_EQ(DrawObjectPass(&view, doc.get(), object.get(), c.pass), c.result) << c.info;
    EXPECT_EQ(passes.back(), c.pass);
    EXPECT_EQ(BaseDrawHelper::GetLiveCount(), 0);
  }
  // Another type has no entry.
  EXPECT_EQ(DrawObjectPass(&view, doc.get(), AllocObject(5103).get(), 1), 3);
  EXPECT_EQ(passes.size(), 4u);
}

}  // namespace
}  // namespace glintwork_test
