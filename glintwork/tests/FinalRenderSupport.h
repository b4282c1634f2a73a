// The end-to-end comparison of the final-frame renderer: a host document (camera, cube on a ground
// quad) rendered through the video post, and the same scene built directly through the public header.
#pragma once

#include "ContextTestSupport.h"

#include "registrations.h"
#include "core/renderer.h"
#include "sceneresources/light_node.h"
#include "utility.h"
#include "videopost/finalrender.h"

#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>
#include <hostsim/views.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace glintwork_test
{

// Waits (real time, at most `limit`) until the condition holds; false when it did not.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
using namespace brevix;
using namespace brevix::glintwork;

constexpr Int32 FRAME_SIZE = 32;
constexpr Int32 FRAME_ITERATIONS = 16;

// A cube of 100 units standing on a ground quad of 600 units, in host units (centimetres).
struct Geometry
{
  std::vector<Vec3> points;
  std::vector<CPolygon> polygons;
};

Geometry Cube();
Geometry Ground();
std::vector<BaseTag::UVWRecord> PlanarUvs(const Geometry& g);
// The camera: 4 m back and 1.5 m up, looking along +Z and a little down.
Matrix CameraPlacement();

// The document's light: white, radiant power intensity x pi / 2 per channel, point or spot; or an
// area light whose generated rectangle emits the radiance intensity per channel.
struct LightSetup
{
  Int32 type = 0;  // 0 point, 1 spot, 8 area
  Float64 intensity = 8;
  Matrix placement;
  Float64 innerAngle = 0, outerAngle = 0;  // full cone angles of a spot light
  // An area light's rectangle: its size along the light's X and Y axes (host units), shining along
  // the light's Z axis, and a back copy shining the other way unless single-sided.
  Float64 areaWidth = 0, areaHeight = 0;
  bool singleSided = true;
};
// A point light 2 m above the cube, a little towards the camera.
LightSetup PointLight();
// A brighter spot light 3 m above the cube shining down along its Z axis.
LightSetup SpotLight();
// A single-sided rectangular area light of 2 m x 1 m, 3 m above the cube (out of the frame),
// shining down.
LightSetup DownwardAreaLight();
// A two-sided rectangular area light of 3 m x 1 m standing upright above the cube (out of the
// frame), its front shining along +X and its back along -X: each lights one half of the ground.
LightSetup UprightTwoSidedAreaLight();
// The library placement of a host light: the host placement turned half about its Y axis, axes and
// offset in metres, row by row.
std::array<vlm_float, 16> LibraryLightTransform(const Matrix& m);

// The same scene built through the public header: the mesh arrays in host units with the unit scale
// in the transform, the object colour lookup of the default material (the cube may carry a material
// of its own), the grey default environment over a black background, the camera of the host
// camera's formulas, the context parameters of the final render and its AOVs, rendered as often as
// the render job renders.
struct DirectResult
{
  std::vector<float> colour, depth, normal;
  bool ok = false;
};

class DirectScene
{
public:
  // Makes the cube's material in the scene's material system (none: the default material) and lets
  // go of what it made; the release runs once no shape uses the material any more.
  std::function<vlm_material_node(vlm_material_system)> cubeMaterial;
  std::function<void()> releaseCubeMaterial;
  // Set: the meshes carry the planar UVs of the document's polygon objects (else none).
  bool planarUvs = false;
  // The cube's polygons in host units (none: Cube()).
  std::optional<Geometry> cubeGeometry;
  // Further meshes in host units, each wearing the material its function makes in the scene's
  // material system (no function: the default material); releaseCubeMaterial lets go of them too.
  struct Shape
  {
    Geometry geometry;
    std::function<vlm_material_node(vlm_material_system)> material;
  };
  std::vector<Shape> shapes;
  // The camera's motion over the shutter in metres (zero: a still camera).
  std::array<vlm_float, 3> cameraLinearMotion{};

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
      for (vlm_shape shape : _shapes)
        (void)vlmShapeSetMaterial(shape, nullptr);
      if (releaseCubeMaterial)
        releaseCubeMaterial();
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
    std::vector<std::pair<Geometry, vlm_material_node>> meshes;
    const auto material = [&](const std::function<vlm_material_node(vlm_material_system)>& make) {
      const vlm_material_node made = make ? make(materials) : diffuse;
      if (!made)
        Check(VLM_ERROR_INVALID_OBJECT);
      return made ? made : diffuse;
    };
    meshes.emplace_back(cubeGeometry ? *cubeGeometry : Cube(), material(cubeMaterial));
    meshes.emplace_back(Ground(), diffuse);
    for (const Shape& extra : shapes)
      meshes.emplace_back(extra.geometry, material(extra.material));
    for (const auto& [g, meshMaterial] : meshes)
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
      std::vector<vlm_float> uvs;
      std::vector<vlm_int> uvIndices;
      if (planarUvs)
        for (const BaseTag::UVWRecord& r : PlanarUvs(g))
          for (const Vec3* corner : {&r.a, &r.b, &r.c, &r.d})
          {
            uvIndices.push_back(static_cast<vlm_int>(uvs.size() / 2));
            uvs.insert(uvs.end(), {static_cast<vlm_float>((*corner)[0]), static_cast<vlm_float>((*corner)[1])});
          }
      vlm_shape shape = nullptr;
      Made(vlmContextCreateMesh(_ctx, vertices.data(), g.points.size(), 12, nullptr, 0, 0,
                                 uvs.empty() ? nullptr : uvs.data(), uvs.size() / 2, uvs.empty() ? 0 : 8, indices.data(), 4,
                                 nullptr, 0, uvIndices.empty() ? nullptr : uvIndices.data(), uvIndices.empty() ? 0 : 4,
                                 counts.data(), counts.size(), &shape), &shape);
      Check(vlmShapeSetTransform(shape, 0, transform));
      Check(vlmShapeSetMaterial(shape, meshMaterial));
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
      else if (_lightSetup->type == HOST_LIGHT_AREA)
      {
        BuildAreaLight(*_lightSetup, materials);
      }
      else
      {
        Made(vlmContextCreateSpotLight(_ctx, &light), &light);
        Check(vlmSpotLightSetRadiantPower3f(light, power, power, power));
        Check(vlmSpotLightSetConeShape(light, F(_lightSetup->innerAngle * 0.5), F(_lightSetup->outerAngle * 0.5)));
      }
      if (light)
      {
        Check(vlmLightSetTransform(light, 0, LibraryLightTransform(_lightSetup->placement).data()));
        Check(vlmSceneAttachLight(scene, light));
      }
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
    if (cameraLinearMotion != std::array<vlm_float, 3>{})
      Check(vlmCameraSetLinearMotion(camera, cameraLinearMotion[0], cameraLinearMotion[1], cameraLinearMotion[2]));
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
  // An area light: an emissive rectangle of the light's size in its X-Y plane, placed by the light's
  // placement in metres and wearing the emission node; a two-sided light gets a second rectangle
  // just behind the first, facing the other way. Neither is seen by the camera nor casts shadows.
  void BuildAreaLight(const LightSetup& light, vlm_material_system materials);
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
std::vector<float> ReadBuffer(const VPBuffer& buffer);

// The images of a final render of the host document: colour, depth and geometric normal.
struct HostFrame
{
  std::vector<float> colour, depth, normal;
};
// Renders the document through the host's final-render calls (as a render to the picture viewer
// unless other render flags are given) and reads the main buffer and the two multipass buffers of
// the video post `node` (fails the test when one is missing).
void RenderHostDocument(hostsim::DocBuilder& doc, VideoPostNode* node, HostFrame& out,
                        Int32 renderFlags = RENDERFLAGS_EXTERNAL);
// Depth and normals value for value; colour within the noise per 8 x 8 block. Answers the mean
// colour of the frame (the mean of its blocks' means).
Vec3 ExpectFramesMatch(const HostFrame& host, const DirectResult& expected);
// Colour alone (four floats per pixel): each 8 x 8 block's mean within the noise of 16 samples per
// pixel. Answers the mean colour.
Vec3 ExpectColourBlocksMatch(const std::vector<float>& colour, const std::vector<float>& expected);
// How far two colour images (four floats per pixel) lie apart by 8 x 8 blocks: the blocks with a
// channel whose mean differs from the expected image's beyond the noise of 16 samples per pixel, the
// largest difference of block means as a share of the expected image's mean, and the colour values
// equal bit for bit.
struct BlockDifference
{
  Int32 blocksApart = 0;
  Float64 largestShare = 0;
  Int32 bitEqualValues = 0;
};
BlockDifference CompareColourBlocks(const std::vector<float>& colour, const std::vector<float>& expected);
// The mean colour of the pixels that see a side of the cube (a normal that is set and not upright:
// the ground and the cube's top face face up); fails the test when they are too few.
Vec3 CubeSideColour(const std::vector<float>& colour, const std::vector<float>& normal);
Vec3 CubeSideColour(const HostFrame& frame);

// Entries of the device list as the manager makes them: GPU 0 with the creation flag given (the
// OpenCL runtime's first device, or one that makes CPU contexts), and the CPU.
inline DeviceEntry TestGpuEntry(UInt32 flag)
{
  DeviceEntry gpu;
  gpu.flag = flag;
  gpu.nameKey = 295;
  gpu.driverKey = 349;
  gpu.name = "Quillon Test Accelerator";
  gpu.driverVersion = "1.0";
  return gpu;
}
inline DeviceEntry CpuEntry()
{
  DeviceEntry cpu;
  cpu.flag = VLM_CREATION_FLAGS_ENABLE_CPU;
  cpu.nameKey = DeviceEntry::CPU_NAME_KEY;
  cpu.name = "CPU";
  return cpu;
}

// Passes a viewport renders before its image is compared.
constexpr Int32 VIEWPORT_ITERATIONS = 4 * FRAME_ITERATIONS;

// Waits (real time, at most 60 s) until the condition holds, as the host's main loop runs: the
// host clock moves on (timers fire) and the main thread's jobs (redraw events among them) run.
template <typename F>
bool WaitWithMainLoop(F condition)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    hostsim::AdvanceClock(0.05);
    (void)hostsim::ProcessMainThreadJobs();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A document with the host's views on it: the views close before the document goes, as the host
// closes a document's windows first.
struct DocumentInViews
{
  hostsim::DocBuilder doc;
  ~DocumentInViews() { hostsim::CloseViews(doc.GetDocument().get()); }
};

class FinalRenderFixture : public SharedHostTest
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
      if (light->type == HOST_LIGHT_AREA)
      {
        op->SetParameter(LIGHT_PARAM_AREA_SHAPE, Data(Int32(AREA_SHAPE_RECTANGLE)));
        op->SetParameter(LIGHT_PARAM_AREA_SIZE_X, Data(light->areaWidth));
        op->SetParameter(LIGHT_PARAM_AREA_SIZE_Y, Data(light->areaHeight));
        op->SetParameter(LIGHT_PARAM_AREA_SINGLE_SIDED, Data(Int32(light->singleSided ? 1 : 0)));
      }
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

  // A host view of size x size on the end-to-end document (lit by the point light; built with the
  // first view), looking through its camera, with the viewport halves of the settings (one sample
  // per call, full resolution from the start).
  BaseDraw* OpenDocumentView(hostsim::DocBuilder& doc, Int32 size = FRAME_SIZE)
  {
    BaseDraw* view = hostsim::OpenView(doc.GetDocument().get(), size, size);
    if (!view)
      return nullptr;
    if (!FindVideoPost(doc.GetDocument().get(), GLINTWORK_VIDEOPOST_ID))
    {
      VideoPostNode* node = BuildDocument(doc, PointLight());
      if (!node)
        return nullptr;
      node->SetParameter(1001, Data(Int32(1)));
      node->SetParameter(1028, Data(Int32(1)));
      node->SetParameter(3001, Data(Int32(0)));
      node->SetParameter(3005, Data(Int32(1000)));
    }
    for (BaseObject* op : doc.GetDocument()->GetAllObjects())
    {
      op->SetInfo(op->GetInfo() | 2);
      if (op->GetType() == 5103)
        view->SetSceneCamera(op);
    }
    return view;
  }

  ContextManagerRef _manager;
};

}  // namespace glintwork_test
