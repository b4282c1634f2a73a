// Test builders and drivers over documents: a document builder and a final-render driver that calls
// a document's video posts in the host's order.
#pragma once

#include "hostsim/drawport.h"
#include "hostsim/render.h"

namespace hostsim
{
using namespace brevix;

// Camera and light parameters the builder writes.
enum BuilderParameter : Int32
{
  CAMERA_PROJECTION = 1001,   // integer, 0 perspective
  CAMERA_FOCAL_LENGTH = 500,  // real, millimetres
  CAMERA_SENSOR_WIDTH = 1006, // real, millimetres
  CAMERA_FSTOP = 1201,
  CAMERA_FILM_OFFSET_X = 1118,
  CAMERA_FILM_OFFSET_Y = 1119,
  LIGHT_INTENSITY = 90001,    // real, a factor on the colour
  LIGHT_TYPE = 90002,         // integer, 0 point, 1 spot, 8 area
  LIGHT_BRIGHTNESS = 90025,   // real, percent on the colour while LIGHT_USE_INTENSITY is 0
  LIGHT_USE_INTENSITY = 90046,
  LIGHT_INNER_ANGLE = 90010,  // real, full cone angle in radians
  LIGHT_OUTER_ANGLE = 90011,  // real, full cone angle in radians
  LIGHT_COLOR = 500000318,    // colour
  INSTANCE_LINK = 1001,       // link to the referenced object
  INSTANCE_RENDER = 1002,     // bool, whether the instance renders (on for new instances)
};

// Builds a document in C++: every Add answers the node it made (owned by the document).
class BREVIX_API DocBuilder
{
public:
  DocBuilder();
  const std::shared_ptr<BaseDocument>& GetDocument() const { return _doc; }

  // A camera at the placement (its Z axis is the view direction).
  BaseObject* AddCamera(const Matrix& mg, Float64 focalLength = 36, Float64 sensorWidth = 36, Int32 projection = 0);
  // A polygon object; uvs, when given, must hold one record per polygon (a UVW tag is made).
  PolygonObject* AddPolygonObject(const String& name, std::vector<Vec3> points, std::vector<CPolygon> polygons,
                                  std::vector<BaseTag::UVWRecord> uvs = {}, const Matrix& mg = {});
  // A primitive (cube, sphere, plane) with its parameters.
  BaseObject* AddPrimitive(Int32 type, const String& name, const BaseContainer& params = BaseContainer(), const Matrix& mg = {});
  // A light of the type with colour and percentage at intensity 1.
  BaseObject* AddLight(Int32 lightType, const Vec3& color, Float64 brightnessPercent, const Matrix& mg = {});
  BaseObject* AddInstance(BaseObject* reference, const Matrix& mg = {});
  BaseObject* AddVolumeObject(const String& name, std::vector<std::shared_ptr<VolumeGrid>> grids);
  // A classic material with its colour channel on and the colour set.
  BaseMaterial* AddClassicMaterial(const String& name, const Vec3& color);
  // A material with a graph hook for the node space (the graph itself is the node framework's).
  BaseMaterial* AddNodeMaterial(const String& name, Id nodeSpace, std::shared_ptr<MaterialGraphHook> graph);
  // A texture tag on the object for the material (projection 6: UVW; restriction: a selection name).
  BaseTag* AddTextureTag(BaseObject* op, BaseMaterial* material, Int32 projection = 6, const String& restriction = {});
  // Adds a video post of the type to the active render data (a registered plug-in's instance is
  // made and initialised).
  Result<VideoPostNode*> AddVideoPost(Int32 type);
  void SetRenderSize(Int32 width, Int32 height);

private:
  std::shared_ptr<BaseDocument> _doc;
};

// Renders a document's active render data as the host does for a final frame: a Render of the
// settings' size with the main buffer, then for the enabled video posts in order AllocateBuffers,
// then Execute in the phases FRAMESEQUENCE, FRAME, SUBFRAME, RENDER and INNER opened in this order
// and closed in reverse. After a phase answers a non-zero result no deeper phase opens; the phases
// opened so far still close.
class BREVIX_API FinalRenderDriver
{
public:
  struct Options
  {
    Int32 renderFlags = RENDERFLAGS_EXTERNAL;
    Int32 skip = 0;
    MotionRecord cameraMotion;  // handed to every call (flags 0: no motion blur)
  };
  FinalRenderDriver() = default;
  explicit FinalRenderDriver(Options options) : _options(options) {}

  // Evaluates the document (BaseDocument::ExecutePasses), then renders it. The render result: the
  // first non-zero execute result, else 0. RENDERRESULT_FAILED without a document or active render
  // data.
  Int32 Render(BaseDocument& doc);
  brevix::Render* GetRender() const { return _render.get(); }
  VolumeData& GetVolumeData() { return _volumeData; }
  // The host thread of the render (a test may raise its break flag).
  BaseThread& GetThread() { return _thread; }
  // The calls made: "AllocateBuffers <type>", "Execute <type> <phase> open|close -> <result>".
  const std::vector<String>& GetCalls() const { return _calls; }

private:
  Options _options;
  std::unique_ptr<brevix::Render> _render;
  VolumeData _volumeData;
  BaseThread _thread;
  std::vector<String> _calls;
};

}  // namespace hostsim
