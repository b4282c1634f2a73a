// The final-frame renderer: a host document rendered through the video post compared with the same
// scene built directly through the public header; bucket layout and orders; camera tiling; the border
// buffer of small buckets; cancel; multipass buffers and the document's multipass entries; the
// denoiser manager and the denoiser request.
#include "ContextTestSupport.h"

#include "denoiser.h"
#include "registrations.h"
#include "renderer.h"
#include "utility.h"
#include "videopost/buckets.h"
#include "videopost/finalrender.h"
#include "videopost/multipassbuffers.h"

#include <hostsim/docbuilder.h>

#include <cfloat>
#include <array>
#include <cmath>
#include <optional>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

constexpr Int32 FRAME_SIZE = 32;
constexpr Int32 FRAME_ITERATIONS = 16;

// A cube of 100 units standing on a ground quad of 600 units, in host units (centimetres).
struct Geometry
{
  std::vector<Vec3> points;
  std::vector<CPolygon> polygons;
};

Geometry Cube()
{
  Geometry g;
  for (int i = 0; i < 8; ++i)
    g.points.push_back(Vec3{{(i & 1) ? 50.0 : -50.0, (i & 2) ? 100.0 : 0.0, (i & 4) ? 50.0 : -50.0}});
  g.polygons = {CPolygon{0, 1, 3, 2}, CPolygon{4, 6, 7, 5}, CPolygon{0, 4, 5, 1},
                CPolygon{2, 3, 7, 6}, CPolygon{0, 2, 6, 4}, CPolygon{1, 5, 7, 3}};
  return g;
}

Geometry Ground()
{
  Geometry g;
  g.points = {Vec3{{-300, 0, -300}}, Vec3{{-300, 0, 300}}, Vec3{{300, 0, 300}}, Vec3{{300, 0, -300}}};
  g.polygons = {CPolygon{0, 1, 2, 3}};
  return g;
}

std::vector<BaseTag::UVWRecord> PlanarUvs(const Geometry& g)
{
  std::vector<BaseTag::UVWRecord> uvs;
  for (size_t i = 0; i < g.polygons.size(); ++i)
    uvs.push_back(BaseTag::UVWRecord{Vec3{{0, 0, 0}}, Vec3{{0, 1, 0}}, Vec3{{1, 1, 0}}, Vec3{{1, 0, 0}}});
  return uvs;
}

// The camera: 4 m back and 1.5 m up, looking along +Z and a little down.
Matrix CameraPlacement()
{
  const Float64 a = 0.2;
  Matrix m;
  m.v1 = Vec3{{1, 0, 0}};
  m.v2 = Vec3{{0, std::cos(a), std::sin(a)}};
  m.v3 = Vec3{{0, -std::sin(a), std::cos(a)}};
  m.off = Vec3{{0, 150, -400}};
  return m;
}

Int32 BlockCount() { return (FRAME_SIZE / 8) * (FRAME_SIZE / 8); }

// The document's light: white, radiant power intensity x pi / 2 per channel, point or spot.
struct LightSetup
{
  Int32 type = 0;  // 0 point, 1 spot
  Float64 intensity = 8;
  Matrix placement;
  Float64 innerAngle = 0, outerAngle = 0;  // full cone angles of a spot light
};

// A point light 2 m above the cube, a little towards the camera.
LightSetup PointLight()
{
  LightSetup light;
  light.placement.off = Vec3{{60, 300, -120}};
  return light;
}

// A brighter spot light 3 m above the cube shining down along its Z axis.
LightSetup SpotLight()
{
  LightSetup light;
  light.type = 1;
  light.intensity = 32;
  light.placement.v1 = Vec3{{1, 0, 0}};
  light.placement.v2 = Vec3{{0, 0, 1}};
  light.placement.v3 = Vec3{{0, -1, 0}};
  light.placement.off = Vec3{{0, 300, 0}};
  light.innerAngle = 0.6;
  light.outerAngle = 1.4;
  return light;
}

// The library placement of a host light: the host placement turned half about its Y axis, axes and
// offset in metres, row by row.
std::array<vlm_float, 16> LibraryLightTransform(const Matrix& m)
{
  const Float64 b = static_cast<Float64>(3.1415927410125732f);
  const Float64 c = std::cos(b), s = std::sin(b);
  Vec3 x, z;
  for (int k = 0; k < 3; ++k)
  {
    x[k] = m.v1[k] * c + m.v3[k] * s;
    z[k] = -m.v1[k] * s + m.v3[k] * c;
  }
  const Vec3* rows[4] = {&x, &m.v2, &z, &m.off};
  std::array<vlm_float, 16> t{};
  for (int r = 0; r < 4; ++r)
  {
    for (int k = 0; k < 3; ++k)
      t[static_cast<size_t>(r * 4 + k)] = static_cast<vlm_float>((*rows[r])[k] * 0.01);
    t[static_cast<size_t>(r * 4 + 3)] = r == 3 ? 1.0f : 0.0f;
  }
  return t;
}

// The same scene built through the public header: the mesh arrays in host units with the unit scale
// in the transform, the object colour lookup of the default material, the grey default environment
// over a black background, the camera of the host camera's formulas, the context parameters of the
// final render and its AOVs, rendered as often as the render job renders.
struct DirectResult
{
  std::vector<float> colour, depth, normal;
  bool ok = false;
};

class DirectScene
{
public:
  // Without a light the grey default environment lights the scene.
  explicit DirectScene(std::optional<LightSetup> light = std::nullopt) : _lightSetup(light) {}
  ~DirectScene()
  {
    if (_ctx)
    {
      (void)vlmContextSetScene(_ctx, nullptr);
      for (UInt32 aov : {0u, 5u, 7u})
        (void)vlmContextSetAOV(_ctx, aov, nullptr);
      // Everything attached lets go before it is deleted.
      if (_toneMap)
        (void)vlmContextDetachPostEffect(_ctx, _toneMap);
      if (_scene)
      {
        if (_env)
          (void)vlmSceneDetachLight(_scene, _env);
        if (_light)
          (void)vlmSceneDetachLight(_scene, _light);
        for (vlm_shape shape : _shapes)
          (void)vlmSceneDetachShape(_scene, shape);
        (void)vlmSceneSetCamera(_scene, nullptr);
        (void)vlmSceneSetBackgroundImage(_scene, nullptr);
      }
      for (auto it = _objects.rbegin(); it != _objects.rend(); ++it)
        (void)vlmObjectDelete(*it);
      (void)vlmObjectDelete(_ctx);
    }
  }

  DirectResult Render()
  {
    DirectResult out;
    const vlm_int plugin = vlmRegisterPlugin(GLINTWORK_HOST_ROOT "/libs/linux64/libOrvell64.so");
    if (plugin < 0)
      return out;
    if (vlmCreateContext(VLM_API_VERSION, &plugin, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &_ctx) != VLM_SUCCESS)
      return out;
    vlm_scene& scene = _scene;
    vlm_material_system materials = nullptr;
    Made(vlmContextCreateScene(_ctx, &scene), &scene);
    Made(vlmContextCreateMaterialSystem(_ctx, 0, &materials), &materials);
    vlm_material_node lookup = nullptr, diffuse = nullptr;
    Made(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_INPUT_LOOKUP, &lookup), &lookup);
    Check(vlmMaterialNodeSetInputU(lookup, "value", 14));
    Made(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_DIFFUSE, &diffuse), &diffuse);
    Check(vlmMaterialNodeSetInputN(diffuse, "color", lookup));
    // The document's default colour 0.8 in its linear workflow, packed as 0xRRGGBB.
    const UInt32 grey = static_cast<UInt32>(SrgbToLinear(0.8) * 255.0);
    const float packed = static_cast<float>((grey << 16) | (grey << 8) | grey);
    const vlm_float transform[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    for (const Geometry& g : {Cube(), Ground()})
    {
      std::vector<vlm_float> vertices;
      for (const Vec3& p : g.points)
        for (int c = 0; c < 3; ++c)
          vertices.push_back(static_cast<vlm_float>(p[c]));
      std::vector<vlm_int> indices, counts;
      for (const CPolygon& p : g.polygons)
      {
        indices.insert(indices.end(), {p.a, p.b, p.c, p.d});
        counts.push_back(4);
      }
      vlm_shape shape = nullptr;
      Made(vlmContextCreateMesh(_ctx, vertices.data(), g.points.size(), 12, nullptr, 0, 0, nullptr, 0, 0, indices.data(), 4,
                                 nullptr, 0, nullptr, 0, counts.data(), counts.size(), &shape), &shape);
      Check(vlmShapeSetTransform(shape, 0, transform));
      Check(vlmShapeSetMaterial(shape, diffuse));
      Check(vlmShapeSetColor(shape, packed, 0, 0));
      Check(vlmSceneAttachShape(scene, shape));
      _shapes.push_back(shape);
    }
    if (_lightSetup)
    {
      // A visible light replaces the default environment; the background stays unset.
      const float power = static_cast<float>(_lightSetup->intensity * 3.141592653589793 * 0.5);
      vlm_light& light = _light;
      if (_lightSetup->type == 0)
      {
        Made(vlmContextCreatePointLight(_ctx, &light), &light);
        Check(vlmPointLightSetRadiantPower3f(light, power, power, power));
      }
      else
      {
        Made(vlmContextCreateSpotLight(_ctx, &light), &light);
        Check(vlmSpotLightSetRadiantPower3f(light, power, power, power));
        Check(vlmSpotLightSetConeShape(light, F(_lightSetup->innerAngle * 0.5), F(_lightSetup->outerAngle * 0.5)));
      }
      Check(vlmLightSetTransform(light, 0, LibraryLightTransform(_lightSetup->placement).data()));
      Check(vlmSceneAttachLight(scene, light));
    }
    else
    {
      const vlm_image_format format{3, VLM_COMPONENT_TYPE_FLOAT32};
      const vlm_image_desc desc{4, 4, 1, 0, 0};
      std::vector<float> greyPixels(48, 0.8f), blackPixels(48, 0.0f);
      vlm_image envImage = nullptr, black = nullptr;
      Made(vlmContextCreateImage(_ctx, format, &desc, greyPixels.data(), &envImage), &envImage);
      Made(vlmContextCreateImage(_ctx, format, &desc, blackPixels.data(), &black), &black);
      vlm_light& env = _env;
      Made(vlmContextCreateEnvironmentLight(_ctx, &env), &env);
      Check(vlmEnvironmentLightSetImage(env, envImage));
      Check(vlmEnvironmentLightSetIntensityScale(env, 1.0f));
      Check(vlmSceneSetBackgroundImage(scene, black));
      Check(vlmSceneAttachLight(scene, env));
    }

    // The camera: eye at the placement, looking along its Z axis, up its Y axis, in metres.
    const Matrix m = CameraPlacement();
    vlm_camera camera = nullptr;
    Made(vlmContextCreateCamera(_ctx, &camera), &camera);
    Check(vlmCameraSetSensorSize(camera, 36, 36));
    Check(vlmCameraSetMode(camera, VLM_CAMERA_MODE_PERSPECTIVE));
    Check(vlmCameraSetFocalLength(camera, 36));
    Check(vlmCameraSetFStop(camera, FLT_MAX));
    Check(vlmCameraSetFocusDistance(camera, 1.0f));
    Check(vlmCameraSetApertureBlades(camera, 0));
    Check(vlmCameraSetNearPlane(camera, 0.001f));
    Check(vlmCameraSetFarPlane(camera, 2147483647.0f));
    const Vec3 back{{-m.v3[0], -m.v3[1], -m.v3[2]}};
    const Vec3 up = m.v2;
    const Vec3 right{{up[1] * back[2] - up[2] * back[1], up[2] * back[0] - up[0] * back[2], up[0] * back[1] - up[1] * back[0]}};
    const vlm_float cam[16] = {F(right[0]), F(right[1]), F(right[2]), 0, F(up[0]),  F(up[1]),  F(up[2]),  0,
                               F(back[0]),  F(back[1]),  F(back[2]),  0, F(m.off[0] * 0.01), F(m.off[1] * 0.01), F(m.off[2] * 0.01), 1};
    Check(vlmCameraSetTransform(camera, 0, cam));
    Check(vlmCameraSetLensShift(camera, 0, 0));
    Check(vlmCameraSetExposure(camera, 1));
    Check(vlmSceneSetCamera(scene, camera));
    Check(vlmContextSetScene(_ctx, scene));

    // The final render's context parameters.
    const std::pair<const char*, vlm_uint> uints[] = {
      {"iterations", 0}, {"maxRecursion", 12}, {"maxdepth.diffuse", 3}, {"maxdepth.glossy", 5},
      {"maxdepth.refraction.glossy", 3}, {"maxdepth.refraction", 12}, {"rendermode", 1}, {"xflip", 1}, {"yflip", 1},
      {"maxdepth.shadow", 2}, {"imagefilter.type", 3}, {"tonemapping.type", 0}, {"framecount", 0xFFFFFFFFu}};
    for (const auto& [name, value] : uints)
      Check(vlmContextSetParameter1u(_ctx, name, value));
    const std::pair<const char*, vlm_float> floats[] = {
      {"radianceclamp", 10.0f}, {"raycastepsilon", static_cast<vlm_float>(0.01 / 1000)}, {"aoraylength", 1.0f},
      {"imagefilter.gaussian.radius", 2.0f}};
    for (const auto& [name, value] : floats)
      Check(vlmContextSetParameter1f(_ctx, name, value));

    const vlm_framebuffer_format fbFormat{4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc fbDesc{FRAME_SIZE, FRAME_SIZE};
    vlm_framebuffer colour = nullptr, resolved = nullptr, normal = nullptr, depth = nullptr;
    Made(vlmContextCreateFrameBuffer(_ctx, fbFormat, &fbDesc, &colour), &colour);
    Made(vlmContextCreateFrameBuffer(_ctx, fbFormat, &fbDesc, &resolved), &resolved);
    Made(vlmContextCreateFrameBuffer(_ctx, fbFormat, &fbDesc, &normal), &normal);
    Made(vlmContextCreateFrameBuffer(_ctx, fbFormat, &fbDesc, &depth), &depth);
    Check(vlmContextSetAOV(_ctx, VLM_AOV_COLOR, colour));
    Check(vlmContextSetAOV(_ctx, 5, normal));
    Check(vlmContextSetAOV(_ctx, 7, depth));
    vlm_post_effect& toneMap = _toneMap;
    Made(vlmContextCreatePostEffect(_ctx, VLM_POST_EFFECT_TONE_MAP, &toneMap), &toneMap);
    Check(vlmContextAttachPostEffect(_ctx, toneMap));
    if (!_ok)
      return out;

    // The first render call of a pass renders with "iterations" 0; the AOVs taken raw are read after
    // it; the pass then renders one sample per call.
    Check(vlmContextRender(_ctx));
    out.normal = Read(normal);
    out.depth = Read(depth);
    Check(vlmContextSetParameter1u(_ctx, "iterations", 1));
    for (Int32 i = 1; i < FRAME_ITERATIONS; ++i)
      Check(vlmContextRender(_ctx));
    Check(vlmContextResolveFrameBuffer(_ctx, colour, resolved, 0));
    out.colour = Read(resolved);
    out.ok = _ok;
    return out;
  }

private:
  static vlm_float F(Float64 v) { return static_cast<vlm_float>(v); }
  void Check(vlm_int status)
  {
    if (status != VLM_SUCCESS)
    {
      ADD_FAILURE() << "library status " << status;
      _ok = false;
    }
  }
  // A creation: the handle it made is deleted with the scene (read after the call has run).
  template <typename H>
  void Made(vlm_int status, H* handle)
  {
    Check(status);
    if (*handle)
      _objects.push_back(static_cast<void*>(*handle));
  }
  std::vector<float> Read(vlm_framebuffer fb)
  {
    std::vector<float> pixels(static_cast<size_t>(FRAME_SIZE) * FRAME_SIZE * 4);
    Check(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(), nullptr));
    return pixels;
  }

  vlm_context _ctx = nullptr;
  vlm_scene _scene = nullptr;
  std::optional<LightSetup> _lightSetup;
  vlm_light _env = nullptr;
  vlm_light _light = nullptr;
  vlm_post_effect _toneMap = nullptr;
  std::vector<vlm_shape> _shapes;
  std::vector<void*> _objects;
  bool _ok = true;
};

// One host buffer's pixels as four floats per pixel (missing channels 0).
std::vector<float> ReadBuffer(const VPBuffer& buffer)
{
  const Int32 w = static_cast<Int32>(buffer.GetInfo(VPGETINFO_XRESOLUTION));
  const Int32 h = static_cast<Int32>(buffer.GetInfo(VPGETINFO_YRESOLUTION));
  const Int32 channels = static_cast<Int32>(buffer.GetInfo(VPGETINFO_CPP));
  std::vector<float> row(static_cast<size_t>(w * channels)), out(static_cast<size_t>(w * h * 4), 0.0f);
  for (Int32 y = 0; y < h; ++y)
  {
    EXPECT_TRUE(buffer.GetLine(0, y, w, row.data(), static_cast<Int>(row.size())).IsSuccess());
    for (Int32 x = 0; x < w; ++x)
      for (Int32 c = 0; c < std::min(channels, 4); ++c)
        out[static_cast<size_t>((y * w + x) * 4 + c)] = row[static_cast<size_t>(x * channels + c)];
  }
  return out;
}

class FinalRenderTest : public SharedHostTest
{
protected:
  // The final renderer is registered as the plug-in's start registers it.
  static void SetUpTestSuite()
  {
    SharedHostTest::SetUpTestSuite();
    ASSERT_TRUE(RegisterGlintworkPlugin());
  }
  static void TearDownTestSuite()
  {
    UnregisterVideoPostPlugin(GLINTWORK_VIDEOPOST_ID);
    SharedHostTest::TearDownTestSuite();
  }
  void SetUp() override
  {
    _manager = Manager();
    ASSERT_TRUE(_manager);
  }
  void TearDown() override
  {
    if (_manager)
    {
      _manager->GetRenderer().SetRenderCall(nullptr);
      _manager->GetSceneManager().ClearDelayedScenes();
    }
    _manager.reset();
  }

  // The end-to-end document: camera, cube on a ground quad (with UVs), the final renderer at
  // FRAME_SIZE x FRAME_SIZE with one sample per call, FRAME_ITERATIONS iterations, a fixed seed, no firefly filter,
  // and the depth and geometric-normal multipasses.
  VideoPostNode* BuildDocument(hostsim::DocBuilder& doc, std::optional<LightSetup> light = std::nullopt)
  {
    const Geometry cube = Cube(), ground = Ground();
    doc.AddCamera(CameraPlacement(), 36, 36);
    if (light)
    {
      BaseObject* op = doc.AddLight(light->type, Vec3{{1, 1, 1}}, 100, light->placement);
      op->SetParameter(hostsim::LIGHT_INNER_ANGLE, Data(light->innerAngle));
      op->SetParameter(hostsim::LIGHT_OUTER_ANGLE, Data(light->outerAngle));
      op->SetParameter(hostsim::LIGHT_INTENSITY, Data(light->intensity));
    }
    doc.AddPolygonObject("cube", cube.points, cube.polygons, PlanarUvs(cube));
    doc.AddPolygonObject("ground", ground.points, ground.polygons, PlanarUvs(ground));
    doc.SetRenderSize(FRAME_SIZE, FRAME_SIZE);
    RenderData* rd = doc.GetDocument()->GetActiveRenderData();
    rd->SetParameter(6006, Data(1.0));
    rd->SetParameter(6008, Data(1.0));
    Result<VideoPostNode*> vp = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
    EXPECT_TRUE(vp.IsSuccess()) << (vp.IsError() ? vp.GetError().ToString() : "");
    if (!vp.IsSuccess())
      return nullptr;
    VideoPostNode* node = vp.GetValue();
    node->SetParameter(1000, Data(Int32(1)));
    node->SetParameter(3000, Data(Int32(0)));
    node->SetParameter(3004, Data(FRAME_ITERATIONS));
    node->SetParameter(1038, Data(true));
    node->SetParameter(4001, Data(false));
    node->SetParameter(5000, Data(true));
    node->SetParameter(5055, Data(true));
    node->SetParameter(5053, Data(true));
    return node;
  }

  ContextManagerRef _manager;

  // Renders the document through the host's final render and the same scene built directly, and
  // compares first-hit AOVs value for value and colour per 8 x 8 block within noise.
  void CompareWithDirectScene(std::optional<LightSetup> light);
};

void FinalRenderTest::CompareWithDirectScene(std::optional<LightSetup> light)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc, light);
  ASSERT_TRUE(node);
  hostsim::FinalRenderDriver driver;
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  Render* render = driver.GetRender();
  const auto* plugin = dynamic_cast<const GlintworkPlugin*>(node->GetNodeData());
  ASSERT_TRUE(plugin);
  ASSERT_EQ(plugin->GetAovList().size(), 2u);
  const VPBuffer* main = render->GetBuffer(VPBUFFER_RGBA, -1);
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->GetDataContainer().GetDataPointer(1015));  // the render time
  const VPBuffer* depthBuffer = nullptr;
  const VPBuffer* normalBuffer = nullptr;
  for (const glintwork::MultipassEntry& e : plugin->GetAovList())
  {
    const VPBuffer* b = render->GetBuffer(VPBUFFER_MULTIPASS, e.index);
    ASSERT_TRUE(b) << e.name;
    (e.aov == 7 ? depthBuffer : normalBuffer) = b;
  }
  ASSERT_TRUE(depthBuffer && normalBuffer);
  const std::vector<float> colour = ReadBuffer(*main), depth = ReadBuffer(*depthBuffer), normal = ReadBuffer(*normalBuffer);

  DirectScene direct(light);
  const DirectResult expected = direct.Render();
  ASSERT_TRUE(expected.ok);

  // First-hit AOVs: value for value.
  Int32 depthMismatches = 0, normalMismatches = 0, covered = 0;
  for (size_t p = 0; p < static_cast<size_t>(FRAME_SIZE * FRAME_SIZE); ++p)
  {
    for (size_t c = 0; c < 3; ++c)
    {
      depthMismatches += depth[p * 4 + c] != expected.depth[p * 4 + c];
      normalMismatches += normal[p * 4 + c] != expected.normal[p * 4 + c];
    }
    covered += expected.normal[p * 4] != 0 || expected.normal[p * 4 + 1] != 0 || expected.normal[p * 4 + 2] != 0;
  }
  EXPECT_EQ(depthMismatches, 0);
  EXPECT_EQ(normalMismatches, 0);
  EXPECT_GT(covered, FRAME_SIZE * FRAME_SIZE / 2);  // the geometry fills most of the frame, the sky the rest
  EXPECT_LT(covered, FRAME_SIZE * FRAME_SIZE);

  // Colour: each 8 x 8 block's mean within the noise of 16 samples per pixel.
  Int32 bitEqual = 0;
  Float64 lit = 0;
  for (Int32 by = 0; by < FRAME_SIZE; by += 8)
    for (Int32 bx = 0; bx < FRAME_SIZE; bx += 8)
      for (int c = 0; c < 3; ++c)
      {
        Float64 a = 0, b = 0;
        for (Int32 y = by; y < by + 8; ++y)
          for (Int32 x = bx; x < bx + 8; ++x)
          {
            const size_t i = static_cast<size_t>((y * FRAME_SIZE + x) * 4 + c);
            a += colour[i];
            b += expected.colour[i];
            bitEqual += colour[i] == expected.colour[i];
          }
        a /= 64;
        b /= 64;
        lit += a;
        EXPECT_NEAR(a, b, 0.02 + 0.08 * std::max(a, b)) << "block " << bx / 8 << "," << by / 8 << " channel " << c;
      }
  EXPECT_GT(lit / (BlockCount() * 3), 0.05);  // the scene is lit
  RecordProperty("bit_equal_colour_values", bitEqual);
}

// Camera, cube on a ground quad and a point light.
TEST_F(FinalRenderTest, HostDocumentRendersLikeTheSameSceneBuiltThroughThePublicHeader)
{
  CompareWithDirectScene(PointLight());
}

TEST_F(FinalRenderTest, HostDocumentWithoutLightsIsLitByTheDefaultEnvironmentLikeTheDirectScene)
{
  CompareWithDirectScene(std::nullopt);
}

TEST_F(FinalRenderTest, HostDocumentWithASpotLightRendersLikeTheDirectScene)
{
  CompareWithDirectScene(SpotLight());
}

// A bucket list set up from the settings over a region of w x h pixels of a render with the flags.
struct BucketRegion
{
  BucketRegion(const BaseContainer& settings, Int32 w, Int32 h, Int32 flags)
  {
    vd.SetRayParameter(VolumeData::RayParameter{0, 0, w - 1, h - 1});
    vps.vd = &vd;
    vps.renderFlags = flags;
    setup = list.Setup(settings, &vps, false);
  }
  VolumeData vd;
  VideoPostStruct vps;
  BucketList list;
  Result<void> setup;
};

TEST(BucketListTest, LayoutOrdersAndErrors)
{
  struct Case
  {
    Int32 width, height;
    Int32 bucketWidth, bucketHeight;
    Int32 columns, rows, lastWidth, lastHeight;
  };
  const Case cases[] = {
    {1000, 600, 512, 512, 2, 2, 488, 88},
    {1000, 600, 0, 0, 1, 1, 1000, 600},      // 0 falls back to the region
    {1000, 600, 2000, 700, 1, 1, 1000, 600}, // larger than the region too
    {64, 64, 16, 16, 4, 4, 16, 16},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetBool(1023, true);
    settings.SetInt32(1024, c.bucketWidth);
    settings.SetInt32(1025, c.bucketHeight);
    BucketRegion region(settings, c.width, c.height, RENDERFLAG_EXTERNAL);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& list = region.list;
    EXPECT_EQ(list.GetColumns(), c.columns) << c.width;
    EXPECT_EQ(list.GetRows(), c.rows) << c.width;
    EXPECT_EQ(list.GetLastBucketWidth(), c.lastWidth) << c.width;
    EXPECT_EQ(list.GetLastBucketHeight(), c.lastHeight) << c.width;
    // Every pixel of the region lies in exactly one bucket.
    Int64 area = 0;
    for (Int32 i = 0; i < list.GetCount(); ++i)
      area += list.GetBucket(i).width * list.GetBucket(i).height;
    EXPECT_EQ(area, Int64(c.width) * c.height);
  }

  using Cells = std::vector<std::pair<Int32, Int32>>;
  EXPECT_EQ(SpiralOrder(3, 3), (Cells{{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}}));
  EXPECT_EQ(SpiralOrder(5, 1), (Cells{{2, 0}, {1, 0}, {3, 0}, {0, 0}, {4, 0}}));

  // The order setting: 1 columns right, 2 columns left, 3 rows down, 4 rows up, else spiral.
  struct OrderCase
  {
    Int32 setting;
    std::pair<Int32, Int32> first, second;
  };
  const OrderCase orders[] = {{1, {0, 0}, {0, 1}}, {2, {1, 0}, {1, 1}}, {3, {0, 0}, {1, 0}}, {4, {0, 1}, {1, 1}}, {0, {1, 1}, {0, 1}}};
  for (const OrderCase& o : orders)
  {
    BaseContainer settings;
    settings.SetBool(1023, true);
    settings.SetInt32(1024, 10);
    settings.SetInt32(1025, 10);
    settings.SetInt32(1026, o.setting);
    BucketRegion region(settings, 20, 20, RENDERFLAG_EXTERNAL);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& list = region.list;
    VideoPostStruct& vps = region.vps;
    EXPECT_EQ(std::make_pair(list.GetBucket(0).column, list.GetBucket(0).row), o.first) << o.setting;
    EXPECT_EQ(std::make_pair(list.GetBucket(1).column, list.GetBucket(1).row), o.second) << o.setting;
    // Outside noise-threshold mode Next never runs out: it wraps to the first bucket.
    Bucket b;
    for (Int32 i = 0; i < list.GetCount(); ++i)
      EXPECT_TRUE(list.Next(false, b));
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    // With the progressive-only flag the bucket settings are ignored.
    BucketList progressive;
    ASSERT_TRUE(progressive.Setup(settings, &vps, true).IsSuccess());
    EXPECT_FALSE(progressive.IsBucketMode());
    EXPECT_EQ(progressive.GetCount(), 1);
  }

  // Errors: no call record, no ray parameters, an empty region.
  BaseContainer settings;
  BucketList list;
  Result<void> r = list.Setup(settings, nullptr, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal argument: Condition vps not fulfilled. ");
  VideoPostStruct vps;
  VolumeData vd;
  vps.vd = &vd;
  r = list.Setup(settings, &vps, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal argument: Condition rayParam not fulfilled. ");
  vd.SetRayParameter(VolumeData::RayParameter{10, 0, 9, 10});
  r = list.Setup(settings, &vps, false);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Wrong Frame Size");
}

TEST(BucketListTest, NoiseThresholdModeSkipsFinishedBucketsAndEndsWhenAllAreDone)
{
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 10);
  settings.SetInt32(1025, 20);
  BucketRegion region(settings, 30, 20, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  ASSERT_EQ(list.GetCount(), 3);
  list.GetCurrent().done = true;  // bucket 0
  Bucket b;
  ASSERT_TRUE(list.Next(true, b));
  EXPECT_EQ(list.GetCurrentIndex(), 1);
  list.GetCurrent().done = true;
  ASSERT_TRUE(list.Next(true, b));
  EXPECT_EQ(list.GetCurrentIndex(), 2);
  list.GetCurrent().done = true;
  EXPECT_FALSE(list.Next(true, b));
}

TEST(BucketListTest, BorderBufferHoldsEveryFramePixelAlsoOfSmallBuckets)
{
  struct Case
  {
    Int64 w, h, floats;
  };
  // Buckets narrower than the frame on both sides (below 6 pixels) are frame only.
  const Case cases[] = {{4, 4, 4 * 16}, {5, 3, 4 * 15}, {6, 6, 4 * 36}, {10, 10, 4 * (100 - 16)}, {1, 9, 4 * 9}};
  for (const Case& c : cases)
    EXPECT_EQ(BorderBufferFloats(c.w, c.h, 4), c.floats) << c.w << "x" << c.h;

  // A 4 x 4 bucket frames all 16 pixels and saves every one of them.
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 4);
  settings.SetInt32(1025, 4);
  BucketRegion region(settings, 8, 8, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  VPBuffer output(8, 8, 4, "out", true);
  std::vector<Float32> line(16, 0.0f), border(static_cast<size_t>(BorderBufferFloats(4, 4, 4)), -1.0f);
  list.GetCurrent().progress = 1.0;
  ASSERT_TRUE(list.DrawFrame(output, line, border, 4, true).IsSuccess());
  for (size_t i = 0; i < border.size(); i += 4)
    EXPECT_EQ(border[i], 0.0f) << i;  // the saved original (black)
  std::vector<Float32> row(32);
  ASSERT_TRUE(output.GetLine(0, 4, 8, row.data(), 32).IsSuccess());  // bucket 0 is the centre one
  const Bucket& b = list.GetCurrent();
  ASSERT_TRUE(output.GetLine(0, static_cast<Int32>(b.y), 8, row.data(), 32).IsSuccess());
  EXPECT_EQ(row[static_cast<size_t>(b.x * 4)], 0.0f);      // red 2 (1 - p) = 0
  EXPECT_EQ(row[static_cast<size_t>(b.x * 4 + 1)], 1.0f);  // green 2 p clamped
  // A buffer too small is refused, not overrun.
  std::vector<Float32> small(12);
  EXPECT_TRUE(list.DrawFrame(output, line, small, 4, true).IsError());
}

TEST(CameraTilingTest, FullHdFrameWith512PixelBuckets)
{
  BaseContainer settings;
  settings.SetBool(1023, true);
  settings.SetInt32(1024, 512);
  settings.SetInt32(1025, 512);
  settings.SetInt32(1026, 3);  // rows from the top
  BucketRegion region(settings, 1920, 1080, RENDERFLAG_EXTERNAL);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& list = region.list;
  VideoPostStruct& vps = region.vps;
  RenderOptions o;
  o.xres = 1920;
  o.yres = 1080;
  ComputeCameraTiling(list, o);
  EXPECT_DOUBLE_EQ(o.tileScale[0], 3.75);
  EXPECT_DOUBLE_EQ(o.tileShift[0], 0.25);
  EXPECT_DOUBLE_EQ(0.5 - list.GetColumns() * 0.5 + o.tileShift[0] * 0.5 + list.GetBucket(0).column, -1.375);

  // Progressive over the whole frame: no shift, no scale.
  BucketList whole;
  ASSERT_TRUE(whole.Setup(settings, &vps, true).IsSuccess());
  ComputeCameraTiling(whole, o);
  EXPECT_DOUBLE_EQ(o.tileScale[0], 1.0);
  EXPECT_DOUBLE_EQ(o.tileScale[1], 1.0);
  EXPECT_DOUBLE_EQ(0.5 - 0.5 + o.tileShift[0] * 0.5, 0.0);
  EXPECT_DOUBLE_EQ(0.5 - 0.5 + o.tileShift[1] * 0.5, 0.0);
}

TEST(FinalRenderParametersTest, ImageFilterTable)
{
  struct Case
  {
    Int32 type;
    Float64 radius;
    UInt32 stored;
    const char* radiusName;
    Float32 storedRadius;
  };
  const Case cases[] = {
    {1, 2.0, 1, "imagefilter.box.radius", 2.0f},         {3, 1.5, 3, "imagefilter.gaussian.radius", 1.5f},
    {5, 0.5, 5, "imagefilter.lanczos.radius", 1.0f},     {6, 3.0, 6, "imagefilter.blackmanharris.radius", 3.0f},
    {0, 2.0, 0, nullptr, 0},                             {9, 2.0, 0, nullptr, 0},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetInt32(1004, c.type);
    settings.SetData(1006, Data(c.radius));
    DataDictionary parameters;
    ASSERT_TRUE(SetImageFilterParameters(settings, parameters, false).IsSuccess());
    ASSERT_TRUE(parameters.Get(Id("imagefilter.type")));
    EXPECT_EQ(parameters.Get(Id("imagefilter.type"))->Get<UInt32>().GetValue(), c.stored);
    EXPECT_EQ(parameters.GetCount(), c.radiusName ? 2 : 1) << c.type;
    if (c.radiusName)
    {
      EXPECT_EQ(parameters.Get(Id(c.radiusName))->Get<Float32>().GetValue(), c.storedRadius);
    }
  }
}

TEST(FinalRenderParametersTest, FrameSeedFromTheHostGenerator)
{
  // state = ((state + 1) x 69069) & 0x7FFFFFFF, first value dropped, int(second x 65533) + 1.
  for (Int64 n : {0, 1, 7, 1000})
  {
    UInt64 s = static_cast<UInt64>(n);
    s = ((s + 1) * 69069) & 0x7FFFFFFF;
    s = ((s + 1) * 69069) & 0x7FFFFFFF;
    EXPECT_EQ(ComputeFrameSeed(n), static_cast<Int32>(Float64(s) / 2147483648.0 * 65533) + 1) << n;
  }
}

TEST_F(FinalRenderTest, BucketRenderStopsAtBucketsTimesIterationsAndFillsEveryBucket)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));  // no multipasses
  node->SetParameter(3004, Data(Int32(2)));
  node->SetParameter(1023, Data(true));
  node->SetParameter(1024, Data(Int32(FRAME_SIZE / 2)));
  node->SetParameter(1025, Data(Int32(FRAME_SIZE / 2)));
  const String saved = g_gpuVerbosity;
  g_gpuVerbosity = "info";
  hostsim::ClearConsole();
  hostsim::FinalRenderDriver driver;
  const Int32 result = driver.Render(*doc.GetDocument());
  g_gpuVerbosity = saved;
  ASSERT_EQ(result, RENDER_RESULT_OK);
  Int32 reached = 0, rendering = 0;
  for (const String& line : hostsim::GetConsoleTexts())
  {
    reached += line.find("Maximum iteration count 8 reached.") != String::npos;
    rendering += line.find("Rendering Bucket") != String::npos;
  }
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(rendering, 3);  // buckets 1, 2 and 3 after bucket 0
  // Every bucket was rendered into the output: no frame colours left, light everywhere on the ground.
  const std::vector<float> colour = ReadBuffer(*driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1));
  for (Int32 by = 0; by < 2; ++by)
    for (Int32 bx = 0; bx < 2; ++bx)
    {
      Float64 sum = 0;
      for (Int32 y = by * FRAME_SIZE / 2; y < (by + 1) * FRAME_SIZE / 2; ++y)
        for (Int32 x = bx * FRAME_SIZE / 2; x < (bx + 1) * FRAME_SIZE / 2; ++x)
          sum += colour[static_cast<size_t>((y * FRAME_SIZE + x) * 4)];
      EXPECT_GT(sum, 0.0) << bx << "," << by;
    }
}

TEST_F(FinalRenderTest, BucketsSmallerThanTheirFrameRenderWhole)
{
  // 4 x 4 buckets: every pixel is a frame pixel, saved while the bucket renders.
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  doc.SetRenderSize(8, 8);
  node->SetParameter(5000, Data(false));
  node->SetParameter(3004, Data(Int32(2)));
  node->SetParameter(1017, Data(Int32(1)));
  node->SetParameter(1023, Data(true));
  node->SetParameter(1024, Data(Int32(4)));
  node->SetParameter(1025, Data(Int32(4)));
  hostsim::FinalRenderDriver driver;
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  // No frame colour is left: the last refresh of each bucket wrote the image over its frame.
  const std::vector<float> colour = ReadBuffer(*driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1));
  for (size_t p = 0; p < colour.size(); p += 4)
    EXPECT_FALSE(colour[p] == 0.0f && colour[p + 1] == 1.0f && colour[p + 2] == 0.0f) << p / 4;
}

TEST_F(FinalRenderTest, CancelReturnsUserBreakAlsoWhenTheJobEndsAfterwards)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(3004, Data(Int32(1000)));
  hostsim::FinalRenderDriver driver;
  // The user breaks during the first render call.
  BaseThread* thread = &driver.GetThread();
  _manager->GetRenderer().SetRenderCall([thread](vlm_context ctx, const vlm_uint* tile) {
    thread->SetBreak(true);
    return tile ? vlmContextRenderTile(ctx, tile[0], tile[1], tile[2], tile[3]) : vlmContextRender(ctx);
  });
  EXPECT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_USERBREAK);
  _manager->GetRenderer().SetRenderCall(nullptr);
  // The frame itself answered the break (not only the host's later calls, which see the break too).
  const std::vector<String>& calls = driver.GetCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), String("Execute 1037639 INNER open -> 6")), calls.end());
  // The plug-in's own multipass entry went with the cancelled render too.
  EXPECT_TRUE(doc.GetDocument()->GetActiveRenderData()->GetMultipasses().empty());
  EXPECT_EQ(_manager->GetRenderer().GetJobCount(), 0u);
  EXPECT_EQ(_manager->GetCameraCount(), 0u);
}

TEST_F(FinalRenderTest, RendersLeaveTheDocumentsMultipassEntriesAsTheUserHadThem)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(3004, Data(Int32(1)));
  RenderData* rd = doc.GetDocument()->GetActiveRenderData();
  brevix::MultipassEntry user;
  user.type = 9001;
  rd->GetMultipasses().push_back(user);
  brevix::MultipassEntry off;
  off.type = 9002;
  off.disabled = true;
  rd->GetMultipasses().push_back(off);
  for (int render = 0; render < 2; ++render)
  {
    hostsim::FinalRenderDriver driver;
    ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
    // During the render the plug-in's own entry was first and the user's were off; afterwards the
    // document is as before.
    ASSERT_EQ(rd->GetMultipasses().size(), 2u) << render;
    EXPECT_EQ(rd->GetMultipasses()[0].type, 9001);
    EXPECT_FALSE(rd->GetMultipasses()[0].disabled);
    EXPECT_EQ(rd->GetMultipasses()[1].type, 9002);
    EXPECT_TRUE(rd->GetMultipasses()[1].disabled);
    EXPECT_TRUE(driver.GetRender()->GetRenderData().GetBool(5202));
  }
}

TEST_F(FinalRenderTest, BufferAllocationForTheDenoiserAndWithoutMultipasses)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));
  auto* plugin = dynamic_cast<GlintworkPlugin*>(node->GetNodeData());
  ASSERT_TRUE(plugin);
  RenderData* rd = doc.GetDocument()->GetActiveRenderData();

  // No multipasses, no denoiser: the render's multipass switch goes off.
  {
    BaseContainer settings = rd->GetData();
    settings.SetBool(5202, true);
    Render render(settings, FRAME_SIZE, FRAME_SIZE, RENDERFLAGS_EXTERNAL);
    plugin->AllocateBuffers(node, &render, doc.GetDocument().get());
    EXPECT_TRUE(plugin->GetAovList().empty());
    EXPECT_FALSE(render.GetRenderData().GetBool(5202, true));
  }

  // The host's denoiser with albedo and normal: two hidden buffers whose ids go to 10031 and 10033.
  Result<VideoPostNode*> denoiser = doc.AddVideoPost(HOST_VIDEOPOST_ID);
  ASSERT_TRUE(denoiser.IsSuccess());
  denoiser.GetValue()->SetParameter(1000, Data(true));
  denoiser.GetValue()->SetParameter(2002, Data(true));
  Render render(rd->GetData(), FRAME_SIZE, FRAME_SIZE, RENDERFLAGS_EXTERNAL);
  plugin->AllocateBuffers(node, &render, doc.GetDocument().get());
  ASSERT_EQ(plugin->GetAovList().size(), 2u);
  const BaseContainer& settings = render.GetRenderData();
  EXPECT_TRUE(settings.GetBool(5202));
  for (const glintwork::MultipassEntry& e : plugin->GetAovList())
  {
    const VPBuffer* b = render.GetBuffer(VPBUFFER_MULTIPASS, e.index);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsVisible());
    if (e.aov == 27)
    {
      EXPECT_EQ(settings.GetInt32(10030), VPBUFFER_MULTIPASS);
      EXPECT_EQ(settings.GetInt32(10031), e.index);
    }
    else
    {
      EXPECT_EQ(e.aov, 6);
      EXPECT_EQ(settings.GetInt32(10032), VPBUFFER_MULTIPASS);
      EXPECT_EQ(settings.GetInt32(10033), e.index);
    }
  }
  plugin->Execute(node, nullptr);  // no call record: user break, nothing else
  EXPECT_EQ(plugin->Execute(node, nullptr), RENDER_RESULT_USERBREAK);
  VideoPostStruct close;
  close.vp = VIDEOPOSTCALL_FRAMESEQUENCE;
  close.open = false;
  EXPECT_EQ(plugin->Execute(node, &close), RENDER_RESULT_OK);
  EXPECT_TRUE(rd->GetMultipasses().empty());
}

TEST_F(FinalRenderTest, ProgressiveRenderDenoisesTheIntermediateDisplayInOrder)
{
  hostsim::DocBuilder doc;
  VideoPostNode* node = BuildDocument(doc);
  ASSERT_TRUE(node);
  node->SetParameter(5000, Data(false));
  node->SetParameter(3004, Data(Int32(3)));
  node->SetParameter(1017, Data(Int32(1)));  // refresh after every iteration
  Result<VideoPostNode*> denoiser = doc.AddVideoPost(HOST_VIDEOPOST_ID);
  ASSERT_TRUE(denoiser.IsSuccess());
  denoiser.GetValue()->SetParameter(1000, Data(true));
  denoiser.GetValue()->SetParameter(2002, Data(true));
  hostsim::ClearRenderFilterCalls();
  hostsim::FinalRenderDriver driver;
  ASSERT_EQ(driver.Render(*doc.GetDocument()), RENDER_RESULT_OK);
  const std::vector<String> calls = hostsim::GetRenderFilterCalls();
  const std::vector<String> setup = {"Create brevix.renderfilter.filterclass.oidncontext", "Init", "CreateCommandQueue",
                                     "CreateFilter brevix.renderfilter.filterclass.oidn.rt", "CreateImage 32x32",
                                     "CreateImage 32x32", "CreateImage 32x32", "CreateImage 32x32", "AttachFilter"};
  ASSERT_GE(calls.size(), setup.size());
  EXPECT_EQ(std::vector<String>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(setup.size())), setup);
  // Iteration 2 is denoised; the final refresh (iteration 3) is not.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), String("Execute")), 1);
}

TEST(DenoiserManagerTest, SizesInputsAndCallsBeforeInit)
{
  hostsim::HostOptions options;
  options.forbidGui = true;
  hostsim::StartHost(options);
  FilterDenoiserManager empty;
  Result<void> r = empty.Execute();
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal state: Null reference");
  std::vector<Float32> pixels(4);
  EXPECT_TRUE(empty.SetColor(pixels.data(), 4).IsError());
  EXPECT_TRUE(empty.GetResult(pixels.data(), 4).IsError());

  FilterDenoiserManager d;
  ASSERT_TRUE(d.Init(Id(renderfilter::CONTEXT_CLASS), 1919.7, 1080.2).IsSuccess());
  EXPECT_EQ(d.GetWidth(), 1919);
  EXPECT_EQ(d.GetHeight(), 1080);
  FilterDenoiserManager small;
  ASSERT_TRUE(small.Init(Id(renderfilter::CONTEXT_CLASS), 2, 1).IsSuccess());
  std::vector<Float32> in = {1, 2, 3, 4, 5, 6, 7, 8}, out(8);
  r = small.SetInput(Id(renderfilter::PARAMETER_HDR), in.data(), 8);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().GetMessage(), "Wrong denoiser input");
  EXPECT_TRUE(small.SetInput(Id(renderfilter::PARAMETER_ALBEDO), in.data(), 8).IsSuccess());
  EXPECT_TRUE(small.SetInput(Id(renderfilter::PARAMETER_NORMAL), in.data(), 7).IsError());  // wrong size
  ASSERT_TRUE(small.SetColor(in.data(), 8).IsSuccess());
  ASSERT_TRUE(small.Execute().IsSuccess());
  ASSERT_TRUE(small.GetResult(out.data(), 8).IsSuccess());
  EXPECT_EQ(out, in);  // the host's stand-in filter is an identity
  EXPECT_TRUE(FilterDenoiserManager().Init(Id("brevix.renderfilter.filterclass.none"), 2, 2).IsError());
  hostsim::StopHost();
}

}  // namespace
}  // namespace glintwork_test

namespace glintwork_test
{
namespace
{

// The parameters and options of a final render from the settings.
TEST(FinalRenderParametersTest, MultipassesBucketsAndTheUnlimitedFallback)
{
  struct Case
  {
    const char* what;
    bool multipass;
    bool buckets;
    Int32 stopMode;
    Int32 renderFlags;
    UInt32 iterations;     // the context parameter
    Int32 bitDepth;
    bool toneMapStored;    // "tonemapping.type" present
    Int32 optionStopMode;
    Int32 iterationCount;
  };
  const Case cases[] = {
    {"progressive", false, false, 0, RENDERFLAG_EXTERNAL, 3, 0, true, 0, 100},
    {"one multipass", true, false, 0, RENDERFLAG_EXTERNAL, 0, 2, true, 0, 100},
    {"buckets", false, true, 0, RENDERFLAG_EXTERNAL, 3, 0, false, 0, 100},
    {"unlimited", false, false, 2, RENDERFLAG_EXTERNAL, 3, 0, true, 2, 0},
    {"unlimited animation", false, false, 2, RENDERFLAG_EXTERNAL | 0x100, 3, 0, true, 0, 1000},
    {"unlimited buckets", false, true, 2, RENDERFLAG_EXTERNAL, 3, 0, false, 0, 1000},
  };
  for (const Case& c : cases)
  {
    BaseContainer settings;
    settings.SetInt32(1000, 3);
    settings.SetInt32(3000, c.stopMode);
    settings.SetInt32(3004, 100);
    settings.SetInt32(3007, 1000);
    settings.SetBool(1023, c.buckets);
    settings.SetInt32(1024, 8);
    settings.SetInt32(1025, 8);
    BucketRegion region(settings, 32, 32, c.renderFlags);
    ASSERT_TRUE(region.setup.IsSuccess());
    BucketList& buckets = region.list;
    VideoPostStruct& vps = region.vps;
    std::vector<glintwork::MultipassEntry> multipasses;
    if (c.multipass)
      multipasses.push_back(glintwork::MultipassEntry{"depth", 1, 5055, 7, true, false});
    BaseContainer renderSettings;
    DataDictionary parameters;
    RenderOptions o;
    ASSERT_TRUE(SetFinalRenderParameters(parameters, buckets, renderSettings, settings, vps, o, multipasses).IsSuccess())
      << c.what;
    EXPECT_EQ(parameters.Get(Id("iterations"))->Get<UInt32>().GetValue(), c.iterations) << c.what;
    EXPECT_EQ(o.bitDepth, c.bitDepth) << c.what;
    EXPECT_EQ(o.linearOutput, c.multipass) << c.what;
    EXPECT_EQ(parameters.Get(Id("tonemapping.type")) != nullptr, c.toneMapStored) << c.what;
    EXPECT_EQ(o.stopMode, c.optionStopMode) << c.what;
    EXPECT_EQ(o.iterationCount, c.iterationCount) << c.what;
    // The fixed names of every render.
    EXPECT_EQ(parameters.Get(Id("xflip"))->Get<UInt32>().GetValue(), 1u);
    EXPECT_EQ(parameters.Get(Id("maxRecursion"))->Get<UInt32>().GetValue(), 12u);
    EXPECT_FLOAT_EQ(parameters.Get(Id("aoraylength"))->Get<Float32>().GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameters.Get(Id("raycastepsilon"))->Get<Float32>().GetValue(), 0.01f / 1000);
  }

  // Without samples per call no image filter is stored at all.
  BaseContainer settings;
  settings.SetInt32(1000, 0);
  BucketRegion region(settings, 8, 8, 0);
  ASSERT_TRUE(region.setup.IsSuccess());
  BucketList& buckets = region.list;
  VideoPostStruct& vps = region.vps;
  DataDictionary parameters;
  RenderOptions o;
  ASSERT_TRUE(SetFinalRenderParameters(parameters, buckets, BaseContainer(), settings, vps, o, {}).IsSuccess());
  EXPECT_EQ(parameters.Get(Id("imagefilter.type")), nullptr);
}

// The video post's own operations, on a document of the test host.
class GlintworkPluginTest : public ContextTest
{
protected:
  void SetUp() override
  {
    ContextTest::SetUp();
    ASSERT_TRUE(RegisterGlintworkPlugin());
    Result<VideoPostNode*> vp = _doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
    ASSERT_TRUE(vp.IsSuccess()) << (vp.IsError() ? vp.GetError().ToString() : "");
    _node = vp.GetValue();
    _plugin = dynamic_cast<GlintworkPlugin*>(_node->GetNodeData());
    ASSERT_TRUE(_plugin);
  }
  void TearDown() override
  {
    UnregisterVideoPostPlugin(GLINTWORK_VIDEOPOST_ID);
    ContextTest::TearDown();
  }
  hostsim::DocBuilder _doc;
  VideoPostNode* _node = nullptr;
  GlintworkPlugin* _plugin = nullptr;
};

TEST_F(GlintworkPluginTest, DefaultsAndDeviceBoxes)
{
  const BaseContainer& c = _node->GetData();
  EXPECT_EQ(c.GetInt32(1000), 3);
  EXPECT_EQ(c.GetInt32(1001), 1);
  EXPECT_EQ(c.GetInt32(1202), 5);
  EXPECT_EQ(c.GetInt32(3004), 100);
  EXPECT_EQ(c.GetInt32(3007), 1000);
  EXPECT_DOUBLE_EQ(c.GetFloat(3006), 0.005);
  EXPECT_DOUBLE_EQ(c.GetFloat(4002), 0.25);
  EXPECT_TRUE(c.GetBool(4001));
  EXPECT_TRUE(c.GetBool(1029));
  EXPECT_FALSE(c.GetDataPointer(1026));  // written only by the user
  // The CPU's boxes are 8100 / 8101, never 8000 + k; GPU k (when an OpenCL runtime is loaded) has
  // 8000 + k and 8050 + k.
  const DeviceList devices = GetDevices();
  ASSERT_FALSE(devices.empty());
  ASSERT_TRUE(devices.back().IsCpu());
  EXPECT_TRUE(c.GetDataPointer(8100));
  EXPECT_TRUE(c.GetDataPointer(8101));
  const Int32 gpus = static_cast<Int32>(devices.size()) - 1;
  for (Int32 k = 0; k <= gpus; ++k)
  {
    EXPECT_EQ(c.GetDataPointer(8000 + k) != nullptr, k < gpus) << k;
    EXPECT_EQ(c.GetDataPointer(8050 + k) != nullptr, k < gpus) << k;
  }

  Description description;
  Int32 flags = 0;
  ASSERT_TRUE(_plugin->GetDDescription(_node, &description, flags));
  EXPECT_EQ(description.GetLoaded(), "VPGlintwork");
  EXPECT_EQ(flags & 2, 2);
  // Two headings, then per GPU its two boxes and two texts.
  ASSERT_EQ(description.GetElements().size(), static_cast<size_t>(2 + 4 * gpus));
  EXPECT_EQ(description.GetElements()[0].id, 8200);
  EXPECT_EQ(description.GetElements()[1].group, 2001);
  for (const Description::Element& e : description.GetElements())
    EXPECT_NE(e.id, 8000 + gpus) << "the CPU has no GPU box";
  EXPECT_FALSE(_plugin->GetDDescription(_node, nullptr, flags));

  Int32 ignored = 0;
  _plugin->SetDParameter(_node, 8100, Data(true), ignored);
  EXPECT_TRUE(_plugin->IsDeviceSelectionTouched());
  _plugin->SetDParameter(_node, 1000, Data(Int32(2)), ignored);
  EXPECT_FALSE(_plugin->IsDeviceSelectionTouched());
  // The multipass switch goes to the host's multipass setting.
  _plugin->SetDParameter(_node, 5000, Data(true), ignored);
  EXPECT_TRUE(_doc.GetDocument()->GetActiveRenderData()->GetData().GetBool(5202));
}

TEST_F(GlintworkPluginTest, OldDocumentsAreMigrated)
{
  _node->SetParameter(1008, Data(Int32(7)));
  _node->SetParameter(1009, Data(Int32(2)));
  _node->SetParameter(1012, Data(Int32(3)));
  _node->SetParameter(5000, Data(true));
  ASSERT_TRUE(_plugin->Read(_node, 0));
  const BaseContainer& c = _node->GetData();
  for (Int32 id : {1200, 1202, 1204, 1206})
    EXPECT_EQ(c.GetInt32(id), 7) << id;
  for (Int32 id : {1201, 1203, 1205, 1207})
    EXPECT_EQ(c.GetInt32(id), 2) << id;
  EXPECT_EQ(c.GetInt32(1012), 10);
  EXPECT_TRUE(_doc.GetDocument()->GetActiveRenderData()->GetData().GetBool(5202));

  // Level 2: no ray-depth migration, but render mode 3 still becomes 10.
  _node->SetParameter(1008, Data(Int32(9)));
  _node->SetParameter(1013, Data(Int32(3)));
  ASSERT_TRUE(_plugin->Read(_node, 2));
  EXPECT_EQ(c.GetInt32(1200), 7);
  EXPECT_EQ(c.GetInt32(1013), 10);
  // Level 3 and above: nothing.
  _node->SetParameter(1012, Data(Int32(3)));
  ASSERT_TRUE(_plugin->Read(_node, 3));
  EXPECT_EQ(c.GetInt32(1012), 3);
}

TEST_F(GlintworkPluginTest, EnablingRules)
{
  struct Case
  {
    Int32 id;
    std::vector<std::pair<Int32, Data>> set;
    bool enabled;
  };
  const Case cases[] = {
    {1004, {{1000, Data(Int32(0))}}, false},
    {1004, {{1000, Data(Int32(2))}}, true},
    {1006, {{1000, Data(Int32(1))}, {1004, Data(Int32(0))}}, false},
    {1010, {{1021, Data(false)}}, false},
    {1017, {{1016, Data(Int32(1))}}, true},
    {1018, {{1016, Data(Int32(1))}}, false},
    {1024, {{1023, Data(true)}}, true},
    {1036, {{1012, Data(Int32(1))}}, false},
    {1036, {{1012, Data(Int32(9))}}, true},
    {1044, {{1038, Data(true)}}, false},
    {3006, {{3000, Data(Int32(3))}}, true},
    {3007, {{3000, Data(Int32(3))}}, false},
    {4002, {{4001, Data(false)}}, false},
    {5053, {{5000, Data(false)}}, false},
    {5153, {{5000, Data(true)}, {5053, Data(false)}}, false},
    {5153, {{5000, Data(true)}, {5053, Data(true)}}, true},
    {8100, {{8103, Data(false)}}, false},
    {8100, {{8103, Data(true)}}, true},
    {1001, {}, true},
    {4711, {}, true},
  };
  for (const Case& c : cases)
  {
    for (const auto& [id, value] : c.set)
      _node->SetParameter(id, value);
    EXPECT_EQ(_plugin->GetDEnabling(_node, c.id), c.enabled) << c.id;
  }
}

TEST_F(GlintworkPluginTest, RenderInfoFeaturesFilterInfoAndDispatch)
{
  EXPECT_EQ(_plugin->GetRenderInfo(_node), 0);
  _node->SetParameter(1043, Data(Int32(1)));
  EXPECT_EQ(_plugin->GetRenderInfo(_node), 0x40000);
  for (Int32 feature = 0; feature < 10; ++feature)
    EXPECT_EQ(_plugin->RenderEngineCheck(_node, feature), feature < 3 || feature > 8) << feature;
  GlintworkFilterInfo info;
  ASSERT_TRUE(_plugin->GetFilterInfo(_node, &info));
  EXPECT_TRUE(info.third);
  EXPECT_EQ(info.fourth, 1);
  _node->SetParameter(1043, Data(Int32(0)));
  EXPECT_FALSE(_plugin->GetFilterInfo(_node, &info));

  // Dispatch: no record or a break answers 6; the frame sequence adjusts the render's settings.
  EXPECT_EQ(_plugin->Execute(_node, nullptr), RENDER_RESULT_USERBREAK);
  BaseThread thread;
  thread.SetBreak(true);
  VideoPostStruct broken;
  broken.thread = &thread;
  EXPECT_EQ(_plugin->Execute(_node, &broken), RENDER_RESULT_USERBREAK);
  _node->SetParameter(1039, Data(2.5));
  BaseContainer settings;
  settings.SetBool(6019, true);
  Render render(settings, 8, 8, RENDERFLAGS_EXTERNAL);
  VideoPostStruct open;
  open.vp = VIDEOPOSTCALL_FRAMESEQUENCE;
  open.open = true;
  open.doc = _doc.GetDocument().get();
  open.render = &render;
  EXPECT_EQ(_plugin->Execute(_node, &open), RENDER_RESULT_OK);
  EXPECT_FALSE(render.GetRenderData().GetBool(6019, true));
  EXPECT_TRUE(render.GetRenderData().GetBool(5064));
  EXPECT_DOUBLE_EQ(render.GetRenderData().GetFloat(5061), 2.5);
  // The inner phase without volume data renders nothing.
  VideoPostStruct inner;
  inner.vp = VIDEOPOSTCALL_INNER;
  inner.open = true;
  EXPECT_EQ(_plugin->Execute(_node, &inner), RENDER_RESULT_OK);
}

}  // namespace
}  // namespace glintwork_test
