// Document builder and final-render driver for tests.
#include "hostsim/docbuilder.h"

namespace hostsim
{

// BaseDocument::Alloc already gives the document an active render data, which AddVideoPost and
// SetRenderSize dereference without a check.
DocBuilder::DocBuilder() : _doc(BaseDocument::Alloc()) {}

// The document takes shared ownership on insertion, so the raw pointer returned here is valid
// while the object stays in the document or is held elsewhere. The other Add methods for objects
// and materials work the same way.
BaseObject* DocBuilder::AddCamera(const Matrix& mg, Float64 focalLength, Float64 sensorWidth, Int32 projection)
{
  auto cam = AllocObject(TYPE_CAMERA);
  cam->SetName("Camera");
  cam->SetMl(mg);
  cam->SetParameter(CAMERA_PROJECTION, Data(projection));
  cam->SetParameter(CAMERA_FOCAL_LENGTH, Data(focalLength));
  cam->SetParameter(CAMERA_SENSOR_WIDTH, Data(sensorWidth));
  _doc->InsertObject(cam);
  return cam.get();
}

PolygonObject* DocBuilder::AddPolygonObject(const String& name, std::vector<Vec3> points, std::vector<CPolygon> polygons,
                                            std::vector<BaseTag::UVWRecord> uvs, const Matrix& mg)
{
  auto poly = std::make_shared<PolygonObject>();
  poly->SetName(name);
  poly->SetGeometry(std::move(points), std::move(polygons));
  poly->SetMl(mg);
  // Without UVW records the object gets no UVW tag at all, rather than an empty one, so GetTag
  // finds null for that type.
  if (!uvs.empty())
    poly->MakeTag(TYPE_TAG_UVW)->SetUVWs(std::move(uvs));
  _doc->InsertObject(poly);
  return poly.get();
}

// No mesh is made here. For the meshed types BaseDocument::ExecutePasses builds the polygon cache
// later, and parameters missing from params take the fallback values in MeshPrimitive.
BaseObject* DocBuilder::AddPrimitive(Int32 type, const String& name, const BaseContainer& params, const Matrix& mg)
{
  auto op = AllocObject(type);
  op->SetName(name);
  op->SetData(params);
  op->SetMl(mg);
  // OBJECT_INFO_GENERATOR is a bit index, not a mask, hence the shift.
  op->SetInfo(1 << OBJECT_INFO_GENERATOR);
  _doc->InsertObject(op);
  return op.get();
}

BaseObject* DocBuilder::AddLight(Int32 lightType, const Vec3& color, Float64 brightnessPercent, const Matrix& mg)
{
  auto light = AllocObject(TYPE_LIGHT);
  light->SetName("Light");
  light->SetMl(mg);
  light->SetParameter(LIGHT_TYPE, Data(lightType));
  light->SetParameterVector(LIGHT_COLOR, color);
  light->SetParameter(LIGHT_INTENSITY, Data(1.0));
  // With intensity at 1.0 and its switch at 0, brightnessPercent is the value that varies between
  // lights. It is stored as passed, without dividing by 100.
  light->SetParameter(LIGHT_USE_INTENSITY, Data(Int32{0}));
  light->SetParameter(LIGHT_BRIGHTNESS, Data(brightnessPercent));
  _doc->InsertObject(light);
  return light.get();
}

BaseObject* DocBuilder::AddInstance(BaseObject* reference, const Matrix& mg)
{
  auto inst = AllocObject(TYPE_INSTANCE);
  // A reference named "Cube" gives "Cube Instance". A null reference is allowed and gives an
  // instance without a link.
  inst->SetName(reference ? reference->GetName() + " Instance" : "Instance");
  inst->SetMl(mg);
  inst->SetParameter(INSTANCE_RENDER, Data(true));
  // The link is held weakly by the container, so the instance does not keep its reference alive.
  if (reference)
    inst->SetParameterLink(INSTANCE_LINK, reference->GetShared());
  _doc->InsertObject(inst);
  return inst.get();
}

BaseObject* DocBuilder::AddVolumeObject(const String& name, std::vector<std::shared_ptr<VolumeGrid>> grids)
{
  auto vol = AllocObject(TYPE_VOLUME);
  vol->SetName(name);
  SetVolumeGrids(*vol, std::move(grids));
  _doc->InsertObject(vol);
  return vol.get();
}

BaseMaterial* DocBuilder::AddClassicMaterial(const String& name, const Vec3& color)
{
  auto mat = BaseMaterial::Alloc(TYPE_MATERIAL);
  mat->SetName(name);
  mat->SetChannelState(CHANNEL_COLOR, true);
  mat->SetParameterVector(MATERIAL_COLOR_COLOR, color);
  mat->SetParameter(MATERIAL_COLOR_BRIGHTNESS, Data(1.0));
  _doc->InsertMaterial(mat);
  return mat.get();
}

BaseMaterial* DocBuilder::AddNodeMaterial(const String& name, Id nodeSpace, std::shared_ptr<MaterialGraphHook> graph)
{
  auto mat = BaseMaterial::Alloc(TYPE_MATERIAL);
  mat->SetName(name);
  mat->SetNodeGraph(nodeSpace, std::move(graph));
  _doc->InsertMaterial(mat);
  return mat.get();
}

// The tag belongs to op, which need not be in the document yet. A null op gives null. A null
// material gives a tag without a material link, which DisplacerHeight passes over.
BaseTag* DocBuilder::AddTextureTag(BaseObject* op, BaseMaterial* material, Int32 projection, const String& restriction)
{
  if (!op)
    return nullptr;
  auto tag = op->MakeTag(TYPE_TAG_TEXTURE);
  if (material)
    tag->SetParameterLink(TEXTURE_MATERIAL, material->GetShared());
  tag->SetParameter(TEXTURE_PROJECTION, Data(projection));
  tag->SetParameter(TEXTURE_RESTRICTION, Data(restriction));
  return tag.get();
}

// Create can fail for a type, and then the error is handed on and the render data stays as it was.
// On success the render data shares ownership, which keeps the returned raw pointer valid after
// the local result is gone.
Result<VideoPostNode*> DocBuilder::AddVideoPost(Int32 type)
{
  auto node = VideoPostNode::Create(type);
  if (!node)
    return node.GetError();
  _doc->GetActiveRenderData()->InsertVideoPost(node.GetValue());
  return node.GetValue().get();
}

// The size is stored unchecked here; FinalRenderDriver::Render refuses a width or height below 1.
void DocBuilder::SetRenderSize(Int32 width, Int32 height)
{
  RenderData* rd = _doc->GetActiveRenderData();
  rd->SetParameter(RENDERSETTING_XRES, Data(width));
  rd->SetParameter(RENDERSETTING_YRES, Data(height));
}

namespace
{
const char* PhaseName(VideoPostCall vp)
{
  switch (vp)
  {
    case VIDEOPOSTCALL_FRAMESEQUENCE: return "FRAMESEQUENCE";
    case VIDEOPOSTCALL_FRAME: return "FRAME";
    case VIDEOPOSTCALL_SUBFRAME: return "SUBFRAME";
    case VIDEOPOSTCALL_RENDER: return "RENDER";
    case VIDEOPOSTCALL_INNER: return "INNER";
    default: return "TILE";
  }
}
}  // namespace

// Runs one render: evaluates the document, lets each active video post allocate its buffers, then
// opens the phases from outside in and closes them in reverse. The first result other than OK is
// returned, and _calls holds the log of the latest run.
Int32 FinalRenderDriver::Render(BaseDocument& doc)
{
  _calls.clear();
  // The host renders the document as its evaluation leaves it: generated and deformed caches built.
  doc.ExecutePasses();
  RenderData* rd = doc.GetActiveRenderData();
  if (!rd)
    return RENDERRESULT_FAILED;
  // The fallbacks of 800 and 600 apply when the setting is missing or is not stored as an integer
  // or bool.
  const Int32 w = rd->GetData().GetInt32(RENDERSETTING_XRES, 800);
  const Int32 h = rd->GetData().GetInt32(RENDERSETTING_YRES, 600);
  if (w < 1 || h < 1)
    return RENDERRESULT_FAILED;
  _render = std::make_unique<brevix::Render>(rd->GetData(), w, h, _options.renderFlags);
  // A ray parameter set beforehand wins. The default region covers the whole frame with inclusive
  // bounds, so 800 by 600 gives 0, 0, 799, 599.
  if (!_volumeData.GetRayParameter())
    _volumeData.SetRayParameter(VolumeData::RayParameter{0, 0, w - 1, h - 1});
  // Without a camera set beforehand, the first one in hierarchy order is taken, parents before
  // their children.
  if (!_volumeData.GetCameraObject())
    for (BaseObject* op : doc.GetAllObjects())
      if (op->GetType() == TYPE_CAMERA)
      {
        _volumeData.SetCameraObject(op);
        break;
      }

  std::vector<VideoPostNode*> posts;
  for (const auto& vp : rd->GetVideoPosts())
    if (!vp->IsDisabled() && vp->GetNodeData())
      posts.push_back(vp.get());

  // Buffers are requested from all the posts in a loop of its own, so they are in place before the
  // first Execute of any post.
  for (VideoPostNode* vp : posts)
  {
    vp->GetNodeData()->AllocateBuffers(vp, _render.get(), &doc);
    _calls.push_back(FormatString("AllocateBuffers @", vp->GetType()));
  }

  // Shared by the opening and closing loops: it keeps the first failure, and later results do not
  // overwrite it.
  Int32 result = RENDERRESULT_OK;
  auto call = [&](VideoPostCall phase, bool open) {
    // A failing post does not stop the phase; the posts after it still get the call, so each open
    // is matched by a close for the same posts.
    for (VideoPostNode* vp : posts)
    {
      VideoPostStruct vps;
      vps.vp = phase;
      vps.open = open;
      vps.renderFlags = _options.renderFlags;
      vps.doc = &doc;
      vps.render = _render.get();
      vps.vd = &_volumeData;
      vps.thread = &_thread;
      vps.skip = _options.skip;
      vps.cameraMotion = _options.cameraMotion;
      const Int32 r = vp->GetNodeData()->Execute(vp, &vps);
      _calls.push_back(FormatString("Execute @ @ @ -> @", vp->GetType(), PhaseName(phase), open ? "open" : "close", r));
      if (r != RENDERRESULT_OK && result == RENDERRESULT_OK)
        result = r;
    }
  };
  const VideoPostCall phases[] = {VIDEOPOSTCALL_FRAMESEQUENCE, VIDEOPOSTCALL_FRAME, VIDEOPOSTCALL_SUBFRAME,
                                  VIDEOPOSTCALL_RENDER, VIDEOPOSTCALL_INNER};
  // Deeper phases open only while everything succeeded; the opened ones close in reverse.
  int opened = 0;
  // The index moves on before the call, so a phase that fails to open still counts as opened and
  // is closed. If FRAME fails, opened is 2, SUBFRAME is not entered, and FRAME and then
  // FRAMESEQUENCE are closed.
  while (opened < 5 && result == RENDERRESULT_OK)
    call(phases[opened++], true);
  // Closing runs whatever the result was, and a failure here is returned too if nothing failed
  // earlier.
  while (opened > 0)
    call(phases[--opened], false);
  return result;
}

}  // namespace hostsim
