// The draw port without graphics: staging sizes and banded transfers under capability 202, the
// texture cache, recorded programs, attribute sets, states and draws.
#include <hostsim/colormanagement.h>
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>
#include <hostsim/views.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace brevix;

namespace
{
// Halves the rows of a whole-texture region until a transfer fits the draw port's limit, as a
// viewport sizes its uploads.
Int64 BandRows(const DrawPort& port, const DrawPortTexture& tex)
{
  const BaseContainer& caps = port.GetCapabilities().GetIds().empty() ? DrawPort::HostDefaultCapabilities() : port.GetCapabilities();
  const Int64 limit = caps.GetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, 0);
  DrawPortRegion region;
  auto size = tex.GetStagingBufferSize(region);
  EXPECT_TRUE(size);
  Int64 rows = region.f[4];
  while (size.GetValue() > limit && rows > 0)
  {
    rows /= 2;
    DrawPortRegion band;
    band.f[4] = rows;
    size = tex.GetStagingBufferSize(band);
    if (!size)
      return rows;
  }
  return rows;
}

TEST(HostSimDrawPortTest, TextureBandsFollowTheTransferLimit)
{
  DrawPort port;
  auto made = port.GetTexture({1, 2, 3}, [](const std::vector<std::uint8_t>&, DrawPortTexture& t) {
    DrawPortTextureDescription d;
    d.width = 64;
    d.height = 48;
    d.format = DrawPortPixelFormat::RGBA32F;
    return t.PrivateInitTexture(d);
  });
  ASSERT_TRUE(made);
  DrawPortTexture& tex = *made.GetValue();

  // The whole-texture region is completed by the texture: the fifth field holds the rows.
  DrawPortRegion whole;
  auto size = tex.GetStagingBufferSize(whole);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.GetValue(), 64 * 48 * 16);
  EXPECT_EQ(whole.f, (std::array<Int64, 6>{0, 0, 0, 64, 48, 1}));

  struct Case
  {
    Int64 limit;
    Int64 rows;
  };
  const Int64 total = 64 * 48 * 16;
  const Case cases[] = {{total * 2, 48}, {total, 48}, {total / 2, 24}, {total / 3, 12}, {1024 * 5, 3}, {1, 0}};
  for (const Case& c : cases)
  {
    BaseContainer caps;
    caps.SetInt64(DRAWPORT_CAPABILITY_MAX_TRANSFER_BYTES, c.limit);
    port.SetCapabilities(caps);
    EXPECT_EQ(BandRows(port, tex), c.rows) << c.limit;
  }
  port.SetCapabilities(BaseContainer());  // the host's defaults: one band
  EXPECT_EQ(BandRows(port, tex), 48);

  // Banded upload and whole download agree.
  std::vector<Float32> pixels(64 * 48 * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = Float32(i);
  for (Int64 y = 0; y < 48; y += 12)
  {
    DrawPortRegion band;
    band.f[1] = y;
    band.f[4] = 12;
    ASSERT_TRUE(tex.Upload(band, pixels.data() + y * 64 * 4, 64 * 12 * 16));
  }
  std::vector<Float32> back(pixels.size());
  ASSERT_TRUE(tex.Download(DrawPortRegion(), back.data(), Int64(back.size() * 4)));
  EXPECT_EQ(back, pixels);
  EXPECT_EQ(tex.GetTransfers(), (std::vector<Int64>{12288, 12288, 12288, 12288, 49152}));

  // Regions outside the texture and short buffers are refused.
  DrawPortRegion outside;
  outside.f[1] = 40;
  outside.f[4] = 12;
  EXPECT_FALSE(tex.GetStagingBufferSize(outside));
  EXPECT_FALSE(tex.Upload(DrawPortRegion(), pixels.data(), 100));

  // The cache answers the same texture for the key and makes nothing on a failed create.
  auto again = port.GetTexture({1, 2, 3}, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.GetValue(), &tex);
  auto failed = port.GetTexture({9}, [](const std::vector<std::uint8_t>&, DrawPortTexture& t) {
    DrawPortTextureDescription d;  // zero size
    return t.PrivateInitTexture(d);
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(port.GetTextureCount(), 1);
}

TEST(HostSimDrawPortTest, ProgramsStatesAndDrawsAreRecorded)
{
  BaseDraw view;
  view.SetFrame({0, 0, 95, 63});
  DrawPort& port = view.GetDrawPort();
  EXPECT_FALSE(port.IsOpenGL());

  DrawPortProgram& program = port.GetProgram("composite");
  program.fragmentCode = "\tf_color = vec4(1.0);\n";
  DrawPortAttributeSet& attrs = port.GetAttributeSet("composite");
  ASSERT_TRUE(attrs.Assign("position", "position"));
  ASSERT_TRUE(attrs.Assign("texUv", "uv"));
  EXPECT_FALSE(attrs.Assign("normal", "normal"));
  DrawPortStates& states = port.GetStates("composite");
  states.depthWrite = true;
  states.depthTest = DrawPortDepthTest::ALWAYS;
  states.cullFace = DrawPortCullMode::NONE;

  DrawPortDrawCall call;
  call.program = "composite";
  call.states = states;
  call.primitiveCount = 2;
  ASSERT_TRUE(port.Draw(call));  // no target yet: recorded only

  ASSERT_EQ(port.GetDrawCalls().size(), 1u);
  EXPECT_EQ(port.GetDrawCalls()[0].program, "composite");
  EXPECT_EQ(static_cast<Int32>(port.GetDrawCalls()[0].states.depthTest), 8);
  EXPECT_EQ(static_cast<Int32>(port.GetDrawCalls()[0].states.cullFace), 0);
  EXPECT_EQ(port.GetProgram("composite").fragmentCode, "\tf_color = vec4(1.0);\n");
  EXPECT_EQ(port.GetAttributeSet("composite").assignments.size(), 2u);
  EXPECT_EQ(view.GetFrame().right, 95);
}

// Post effects: one object per name and key, their parameters, the colour conversion between the
// profiles given (with the inverse sRGB step when asked), and the names of the list handed over.
TEST(HostSimDrawPortTest, PostEffects)
{
  DrawPort port;
  EXPECT_FALSE(port.GetPostEffect("bloom"));
  Result<DrawPortPostEffectRef> a = port.GetPostEffect("colorconversion", "k");
  ASSERT_TRUE(a);
  EXPECT_EQ(port.GetPostEffect("colorconversion", "k").GetValue(), a.GetValue());
  EXPECT_NE(port.GetPostEffect("colorconversion", "other").GetValue(), a.GetValue());
  DrawPortPostEffect& conversion = *a.GetValue();
  EXPECT_FALSE(conversion.SetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb", Data(true)));

  float px[8] = {0.5f, 0.0f, 1.0f, 0.25f, 0.2f, 0.2f, 0.2f, 1.0f};
  EXPECT_FALSE(conversion.Apply(px, 2));  // no profiles yet
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_source", ColorProfileData(ColorProfile::LINEAR_RGB)));
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_target", ColorProfileData(ColorProfile::GAMMA22_RGB)));
  ASSERT_TRUE(conversion.Apply(px, 2));
  EXPECT_NEAR(px[0], std::pow(0.5, 1 / 2.2), 1e-6);
  EXPECT_EQ(px[1], 0.0f);
  EXPECT_NEAR(px[2], 1.0f, 1e-6);
  EXPECT_EQ(px[3], 0.25f);
  EXPECT_NEAR(px[4], std::pow(0.2, 1 / 2.2), 1e-6);

  float q[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_apply_inverse_srgb", Data(true)));
  ASSERT_TRUE(conversion.Apply(q, 1));
  EXPECT_NEAR(q[0], SrgbToLinear(std::pow(0.5, 1 / 2.2)), 1e-6);

  ASSERT_TRUE(conversion.SetParameter("brevix.drawport.posteffect.colorconversion_target", ColorProfileData(static_cast<ColorProfile>(9))));
  EXPECT_FALSE(conversion.Apply(q, 1));

  Result<DrawPortPostEffectRef> dither = port.GetPostEffect("dither");
  ASSERT_TRUE(dither);
  ASSERT_TRUE(dither.GetValue()->SetParameter("brevix.drawport.posteffect.dither_apply_inverse_srgb", Data(true)));
  float d[4] = {0.3f, 0.4f, 0.5f, 1.0f};
  ASSERT_TRUE(dither.GetValue()->Apply(d, 1));
  EXPECT_EQ(d[0], 0.3f);
  port.SetPostEffects({a.GetValue(), dither.GetValue()});
  EXPECT_EQ(port.GetPostEffects(), (std::vector<String>{"colorconversion", "dither"}));
}

// Colour-profile values and the display profile of the world preferences (sRGB when unset).
TEST(HostSimDrawPortTest, DisplayProfile)
{
  EXPECT_EQ(ColorProfileFromData(nullptr), std::nullopt);
  Data other(Int32(1));
  EXPECT_EQ(ColorProfileFromData(&other), std::nullopt);
  Data gamma = ColorProfileData(ColorProfile::GAMMA22_RGB);
  EXPECT_EQ(ColorProfileFromData(&gamma), ColorProfile::GAMMA22_RGB);

  const BaseContainer before = GetWorldContainer(0);
  EXPECT_EQ(GetDisplayColorProfile(), ColorProfile::SRGB);
  BaseContainer world = before;
  world.SetData(WORLD_DISPLAY_COLORPROFILE, gamma);
  SetWorldContainer(0, world);
  EXPECT_EQ(GetDisplayColorProfile(), ColorProfile::GAMMA22_RGB);
  SetWorldContainer(0, before);
}

}  // namespace

namespace
{

// A texture of w x h whose texel (x, y) holds (x, y, 0, 1).
void FillCoordinates(DrawPortTexture& texture, Int32 w, Int32 h)
{
  DrawPortTextureDescription d;
  d.width = w;
  d.height = h;
  ASSERT_TRUE(texture.PrivateInitTexture(d));
  std::vector<float> pixels(static_cast<size_t>(w * h * 4));
  for (Int32 y = 0; y < h; ++y)
    for (Int32 x = 0; x < w; ++x)
    {
      float* p = &pixels[static_cast<size_t>((y * w + x) * 4)];
      p[0] = static_cast<float>(x);
      p[1] = static_cast<float>(y);
      p[2] = 0;
      p[3] = 1;
    }
  ASSERT_TRUE(texture.Upload(DrawPortRegion(), pixels.data(), static_cast<Int64>(pixels.size() * sizeof(float))));
}

}  // namespace

// A full-screen program runs over the target: the texture's first row is drawn at fragment row 0,
// which the fragment origin puts at the bottom (0) or the top (1) of what the view shows; depth is
// tested and written as the states say, and a program the draw port cannot run is an error.
TEST(HostSimDrawPortTest, FullScreenProgramsRunOverTheTarget)
{
  for (Int32 origin : {0, 1})
  {
    DrawPort port;
    port.SetFragCoordOrigin(origin);
    port.BeginFrame(4, 3);
    DrawPortTexture texture;
    FillCoordinates(texture, 4, 3);
    DrawPortProgram& program = port.GetProgram("p");
    program.declarations = {"texture tex", "uniform scale", "output f_color"};
    program.depthWrite = true;
    program.vertexCode = "OutPosition = vec4(ATTRIBUTE(position).x, ATTRIBUTE(position).y, 0.0, 1.0); VARYING_OUT(uv) = ATTRIBUTE(uv);";
    program.fragmentCode = "float d = 0.25 * UNIFORM(scale);\nf_color = vec4(texture(TEXTURE(tex), VARYING_IN(uv)).rgb, 1.0);\n"
                           "if (d > 0.2) { OutFragDepth = d; } else { OutFragDepth = 0.9; }";
    DrawPortDrawCall call;
    call.program = "p";
    call.textures = {&texture};
    call.parameters["scale"] = {1.0};
    call.states.depthWrite = true;
    call.states.depthTest = DrawPortDepthTest::LESS;
    ASSERT_TRUE(port.Draw(call));
    Result<std::vector<Float32>> colour = port.ReadColor();
    ASSERT_TRUE(colour);
    for (Int32 row = 0; row < 3; ++row)
      for (Int32 x = 0; x < 4; ++x)
      {
        const float* p = &colour.GetValue()[static_cast<size_t>((row * 4 + x) * 4)];
        EXPECT_EQ(p[0], static_cast<float>(x));
        EXPECT_EQ(p[1], static_cast<float>(origin == 1 ? row : 2 - row)) << origin;
      }
    EXPECT_EQ(port.ReadDepth()[0], 0.25f);
    // A farther draw fails the depth test; the pixels stay.
    call.parameters["scale"] = {0.5};  // depth 0.9 behind 0.25
    program.fragmentCode = "f_color = vec4(7.0); if (UNIFORM(scale) == 0.5) { OutFragDepth = 0.9; }";
    ASSERT_TRUE(port.Draw(call));
    EXPECT_EQ(port.ReadColor().GetValue()[0], 0.0f);
    EXPECT_EQ(port.ReadDepth()[0], 0.25f);
    program.fragmentCode = "f_color = vec4(texture(TEXTURE(tex), UNIFORM(missing)).rgb, 1.0);";
    EXPECT_EQ(port.Draw(call).GetError().GetMessage(), "Program: no value for parameter missing");
    program.fragmentCode = "f_color = vec4(1.0) $";
    EXPECT_TRUE(port.Draw(call).IsError());
    port.Clear();
    EXPECT_EQ(port.ReadDepth()[5], 1.0f);
  }
}

namespace
{

// A render class of the test: counts what the host calls, hands the view back when told to.
struct CountingRenderClass : ViewportRenderInterface
{
  static inline std::atomic<Int> prepared{0}, drawn{0}, closed{0}, alive{0};
  static inline std::atomic<bool> handBack{false};
  CountingRenderClass() { ++alive; }
  ~CountingRenderClass() override { --alive; }
  Int32 GetRedrawFlags() const override { return 0; }
  const char* GetType() const override { return "test.renderclass"; }
  std::array<Int64, 4> GetWindowFrame() const override { return {0, 0, 0, 0}; }
  Result<void> PrepareScene(DrawPort* drawport, BaseDraw* view, const JobRef& job) override
  {
    EXPECT_TRUE(drawport && view && job && GetCurrentJob() == job.get());
    EXPECT_FALSE(IsMainThread());
    ++prepared;
    if (handBack)
      view->SetRenderClass("brevix.drawport.renderclass.cvx");
    return OK();
  }
  Result<void> PrepareObjects(DrawPort*, BaseDraw*) override { return OK(); }
  Result<void> PrepareClearBackground(DrawPort*, BaseDraw*) override { return OK(); }
  Int32 GetClearBackgroundOperations() const override { return 3; }
  Result<void> ClearBackground(DrawPort*, BaseDraw*) override { return OK(); }
  Result<void> Draw(DrawPort*, const String& pass, std::uint8_t, BaseList2D* passObject, BaseDraw*) override
  {
    EXPECT_EQ(passObject != nullptr, pass == "brevix.drawport.drawpasstype.overlay");
    ++drawn;
    return OK();
  }
  Result<void> Finished(DrawPort*, BaseDraw*) override { return OK(); }
  DrawPortPickFunction EvaluatePickResultFunction(BaseDraw*) override { return {}; }
  Result<void> ContextCleanup(DrawPort*) override { return OK(); }
  Result<void> DrawportDestroy(DrawPort*) override { return OK(); }
  Result<void> ViewportOpened(BaseDraw*) override { return OK(); }
  Result<void> ViewportClosed() override
  {
    ++closed;
    return OK();
  }
  Result<std::shared_ptr<BaseBitmap>> GetViewportImage() override { return std::shared_ptr<BaseBitmap>(); }
  Result<std::shared_ptr<BaseBitmap>> RenderViewportWithoutPostEffects() override { return std::shared_ptr<BaseBitmap>(); }
  BaseObject* GetRenderObject() const override { return nullptr; }
  Int64 GetTextureSize() const override { return 0; }
  std::array<Int64, 2> GetHandleSize() const override { return {0, 0}; }
  void* GetDataStorage() const override { return nullptr; }
  const DrawPortLightList* GetLightList() override { return nullptr; }
  Result<void> GetAllPrograms(std::vector<String>&) override { return OK(); }
  Result<void> PrepareSaveScene(BaseDocument*) override { return OK(); }
  Vec3 TransformColor(const Vec3& colour, Int32) const override { return colour; }
  std::optional<ColorProfile> GetDisplayColorProfile() const override { return std::nullopt; }
  void InvalidateAllCachedTextures() override {}
};

}  // namespace

// Views on documents: the chosen render class is made at the next redraw and freed when the class
// changes (also when the instance hands the view back) or the view closes; redraws run in the host's
// drawing jobs, and redraw events make the main loop redraw the views they name.
TEST(HostSimViewTest, RenderClassesAreMadeRedrawnAndFreedPerView)
{
  hostsim::StartHost();
  ASSERT_TRUE(RenderClassRegistry().Insert(Id("test.renderclass"), RenderClassFactory([] {
    return std::unique_ptr<ViewportRenderInterface>(std::make_unique<CountingRenderClass>());
  })));
  hostsim::DocBuilder doc;
  BaseDraw* a = hostsim::OpenView(doc.GetDocument().get(), 8, 6);
  BaseDraw* b = hostsim::OpenView(doc.GetDocument().get(), 4, 4);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(doc.GetDocument()->GetActiveBaseDraw(), a);
  EXPECT_EQ(hostsim::GetViews(doc.GetDocument().get()).size(), 2u);
  EXPECT_EQ(hostsim::OpenView(nullptr, 4, 4), nullptr);
  BaseDraw stray;
  EXPECT_TRUE(hostsim::RedrawView(&stray).IsError());

  ASSERT_TRUE(hostsim::RedrawView(a));
  EXPECT_EQ(hostsim::GetRenderInstance(a), nullptr);
  EXPECT_EQ(a->GetDrawPort().GetTargetWidth(), 8);
  EXPECT_EQ(a->GetDrawPort().GetTargetHeight(), 6);

  a->SetRenderClass("test.renderclass");
  ASSERT_TRUE(hostsim::RedrawView(a));
  ViewportRenderInterface* instance = hostsim::GetRenderInstance(a);
  ASSERT_TRUE(instance);
  EXPECT_EQ(CountingRenderClass::alive.load(), 1);
  EXPECT_EQ(CountingRenderClass::prepared.load(), 1);
  EXPECT_EQ(CountingRenderClass::drawn.load(), 2);  // shaded and overlay

  // A redraw event for view a redraws a only, when the main loop gets to it.
  const Int redrawsA = hostsim::GetRedrawCount(a), redrawsB = hostsim::GetRedrawCount(b);
  PostEvent(hostsim::EVENT_VIEW_REDRAW, reinterpret_cast<Int64>(a), 0);
  PostEvent(hostsim::EVENT_VIEW_REDRAW, reinterpret_cast<Int64>(a), 0);
  EXPECT_EQ(hostsim::GetRedrawCount(a), redrawsA);
  EXPECT_EQ(hostsim::ProcessMainThreadJobs(), 1);  // coalesced
  EXPECT_EQ(hostsim::GetRedrawCount(a), redrawsA + 1);
  EXPECT_EQ(hostsim::GetRedrawCount(b), redrawsB);
  PostEvent(hostsim::EVENT_VIEW_REDRAW, 0, 0);
  (void)hostsim::ProcessMainThreadJobs();
  EXPECT_EQ(hostsim::GetRedrawCount(a), redrawsA + 2);
  EXPECT_EQ(hostsim::GetRedrawCount(b), redrawsB + 1);
  EXPECT_EQ(hostsim::GetRenderInstance(a), instance);

  // The instance hands the view back: it finishes that redraw and is freed at the next.
  CountingRenderClass::handBack = true;
  ASSERT_TRUE(hostsim::RedrawView(a));
  EXPECT_EQ(hostsim::GetRenderInstance(a), instance);
  CountingRenderClass::handBack = false;
  ASSERT_TRUE(hostsim::RedrawView(a));
  EXPECT_EQ(hostsim::GetRenderInstance(a), nullptr);
  EXPECT_EQ(CountingRenderClass::alive.load(), 0);
  EXPECT_EQ(CountingRenderClass::closed.load(), 0);

  // Closing a view tells its instance and frees it.
  a->SetRenderClass("test.renderclass");
  ASSERT_TRUE(hostsim::RedrawView(a));
  hostsim::CloseView(a);
  EXPECT_EQ(CountingRenderClass::alive.load(), 0);
  EXPECT_EQ(CountingRenderClass::closed.load(), 1);
  EXPECT_EQ(doc.GetDocument()->GetActiveBaseDraw(), nullptr);
  EXPECT_EQ(hostsim::GetViews(), std::vector<BaseDraw*>{b});

  // An unknown class falls back to the host's own.
  b->SetRenderClass("test.unknown");
  EXPECT_TRUE(hostsim::RedrawView(b).IsError());
  EXPECT_EQ(b->GetRenderClass(), "brevix.drawport.renderclass.cvx");
  hostsim::CloseAllViews();
  EXPECT_TRUE(hostsim::GetViews().empty());
  RenderClassRegistry().Erase(Id("test.renderclass"));
  hostsim::StopHost();
}
