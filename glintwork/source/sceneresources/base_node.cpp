/*
 * Turns host geometry, placements and colours into the values the library takes, and tracks per
 * node which host changes still have to be passed on. BuildMeshArrays lays a polygon object out in
 * flat arrays, which CreateVlmMesh hands to the library. RotationOf feeds RelativeRotation and
 * HalfwayMatrix, and shape motion is computed from the relative rotation. BaseNode keeps change
 * counts and a matrix hash of its host object; the Check methods compare the host with them, and
 * StoreDirtyState takes the present state as the new baseline.
 */
#include "sceneresources/base_node.h"

#include "core/hash.h"
#include "sceneresources/vectormath.h"
#include "utility.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace brevix::glintwork
{

namespace
{

// The unit normal of the triangle a, b, c; a zero vector stays zero (also for non-finite input).
Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c) { return Normalize(Cross(Sub(b, a), Sub(c, a))); }

// Every j outside 0..2 answers d. CornerIndex uses the same order, so a corner's UV and its point
// index belong together.
const Vec3& Corner(const BaseTag::UVWRecord& uv, Int32 j)
{
  switch (j)
  {
    case 0: return uv.a;
    case 1: return uv.b;
    case 2: return uv.c;
    default: return uv.d;
  }
}

Int32 CornerIndex(const CPolygon& p, Int32 j)
{
  switch (j)
  {
    case 0: return p.a;
    case 1: return p.b;
    case 2: return p.c;
    default: return p.d;
  }
}

}  // namespace

// The index and normal arrays are sized for quadrangles up front and then filled from the start; k
// and faces move only for exported polygons. A triangle followed by a quadrangle writes corners
// 0..2 and 3..6, so k ends at 7 of the 8 entries and faceVertexCounts is {3, 4}.
Result<MeshArrays> BuildMeshArrays(const PolygonObject* polygonObject)
{
  BREVIX_CHECK_ARGUMENT(polygonObject);
  MeshArrays mesh;
  const Int32 polygonCount = polygonObject->GetPolygonCount();
  const Int32 pointCount = polygonObject->GetPointCount();
  if (polygonCount < 1 || pointCount < 1)
    return mesh;

  const std::vector<Vec3>& points = polygonObject->GetPoints();
  const std::vector<CPolygon>& polygons = polygonObject->GetPolygons();
  const size_t P = static_cast<size_t>(polygonCount);
  const size_t V = static_cast<size_t>(pointCount);
  const BaseTag* uvTag = polygonObject->GetTag(TYPE_TAG_UVW);

  std::vector<Vec3f> smoothed;
  try
  {
    smoothed = polygonObject->CreatePhongNormals();
    mesh.vertices.assign(3 * V, 0.0f);
    mesh.vertexIndices.assign(4 * P, 0);
    mesh.faceVertexCounts.assign(P, 0);
    mesh.normals.assign(12 * P, 0.0f);
    mesh.normalIndices.assign(4 * P, 0);
    mesh.texcoordIndices.assign(4 * P, 0);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  // Corner normals are used only when the host gives one for every corner.
  const bool useSmoothed = smoothed.size() >= 4 * P;
  if (uvTag)
  {
    try
    {
      mesh.texcoords.reserve(8 * P);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS).WithMessage("texcoords Allocation failed.");
    }
  }
  else
  {
    // One shared pair is enough: the zeroed texcoordIndices refer to it from every corner.
    mesh.texcoords = {0.0f, 0.0f};
  }

  for (size_t i = 0; i < V; ++i)
    for (int c = 0; c < 3; ++c)
      mesh.vertices[3 * i + static_cast<size_t>(c)] = static_cast<vlm_float>(points[i][c]);

  const auto inRange = [pointCount](Int32 index) { return index >= 0 && index < pointCount; };
  size_t k = 0;  // corners written
  size_t m = 0;  // corner normals written
  Int32 faces = 0;
  for (size_t i = 0; i < P; ++i)
  {
    const CPolygon& poly = polygons[i];
    // The indices are tested before they are used as subscripts into points. A triangle's d is
    // tested too. A refused polygon writes no corners, so the next valid one continues at the same
    // k.
    if (!inRange(poly.a) || !inRange(poly.b) || !inRange(poly.c) || !inRange(poly.d))
    {
      ++mesh.refusedPolygons;
      continue;
    }
    if (!useSmoothed)
    {
      // The flat normal is stored at the host polygon index i, not at the export count, so a
      // refused polygon leaves a zero normal that no written index refers to.
      const Vec3 n = FaceNormal(points[static_cast<size_t>(poly.a)], points[static_cast<size_t>(poly.b)],
                                points[static_cast<size_t>(poly.c)]);
      for (int c = 0; c < 3; ++c)
        mesh.normals[3 * i + static_cast<size_t>(c)] = static_cast<vlm_float>(n[c]);
    }
    const Int32 n = poly.IsTriangle() ? 3 : 4;
    // Counts are packed: when polygon 1 of 3 is refused, those of polygons 0 and 2 lie at entries
    // 0 and 1.
    mesh.faceVertexCounts[static_cast<size_t>(faces++)] = n;

    std::optional<BaseTag::UVWRecord> uv;
    if (uvTag)
    {
      Result<BaseTag::UVWRecord> record = uvTag->GetUVW(static_cast<Int32>(i));
      if (record)
        uv = record.GetValue();
      else
        ++mesh.missingUvRecords;
    }
    for (Int32 j = 0; j < n; ++j)
    {
      mesh.vertexIndices[k + static_cast<size_t>(j)] = CornerIndex(poly, j);
      if (useSmoothed)
      {
        // The smoothed normals are read with four entries per polygon, triangles included, but
        // written without gaps at m. After a triangle as polygon 0, polygon 1 reads from entry 4
        // and writes from entry 3.
        const Vec3f& normal = smoothed[4 * i + static_cast<size_t>(j)];
        for (int c = 0; c < 3; ++c)
          mesh.normals[3 * m + static_cast<size_t>(c)] = normal[c];
        mesh.normalIndices[k + static_cast<size_t>(j)] = static_cast<vlm_int>(m);
        ++m;
      }
      else
      {
        mesh.normalIndices[k + static_cast<size_t>(j)] = static_cast<vlm_int>(i);
      }
      if (uvTag)
      {
        // Taken before the pair is appended, so it names the pair about to be written: with six
        // floats stored the index is 3. Corners share no pairs, even when their UVs are equal.
        mesh.texcoordIndices[k + static_cast<size_t>(j)] = static_cast<vlm_int>(mesh.texcoords.size() / 2);
        const Vec3 corner = uv ? Corner(*uv, j) : Vec3{};
        mesh.texcoords.push_back(static_cast<vlm_float>(corner[0]));
        mesh.texcoords.push_back(static_cast<vlm_float>(corner[1]));
      }
    }
    k += static_cast<size_t>(n);
  }
  mesh.faceCount = faces;
  mesh.cornerCount = static_cast<Int32>(k);
  return mesh;
}

Result<vlm_shape> CreateVlmMesh(SceneEditContext& context, const PolygonObject* polygonObject)
{
  Result<MeshArrays> built = BuildMeshArrays(polygonObject);
  if (!built)
    return built.GetError();
  const MeshArrays& mesh = built.GetValue();
  if (mesh.refusedPolygons > 0)
    LogMessage(FormatString("Object \"@\": @ polygons refer to points the object does not have and were not exported",
                            polygonObject->GetName(), mesh.refusedPolygons),
               LOG_ERROR);
  if (mesh.missingUvRecords > 0)
    LogMessage(FormatString("Object \"@\": the UV tag holds no record for @ polygons; their corners get (0, 0)",
                            polygonObject->GetName(), mesh.missingUvRecords),
               LOG_ERROR);
  // Tested after the logging, so an object whose polygons were all refused is still reported
  // before it answers a null mesh.
  if (mesh.faceCount == 0)
    return static_cast<vlm_shape>(nullptr);

  vlm_shape shape = nullptr;
  const Int32 status = context.ExecuteLocked([&]() -> Int32 {
    // The strides are in bytes: 12 for three floats, 8 for a UV pair, 4 for an index.
    // normalIndices.size() serves as the number of normals, because normals holds 12P floats and
    // that makes 4P normals.
    return vlmContextCreateMesh(context.GetVlmContext(), mesh.vertices.data(), mesh.vertices.size() / 3, 12,
                                mesh.normals.data(), mesh.normalIndices.size(), 12, mesh.texcoords.data(),
                                mesh.texcoords.size() / 2, 8, mesh.vertexIndices.data(), 4, mesh.normalIndices.data(), 4,
                                mesh.texcoordIndices.data(), 4, mesh.faceVertexCounts.data(),
                                static_cast<size_t>(mesh.faceCount), &shape);
  });
  GLINTWORK_VLM_CHECK(status);
  return shape;
}

std::array<vlm_float, 16> ToVlmTransform(const Matrix& m, Float64 unitScale)
{
  const Vec3* rows[4] = {&m.v1, &m.v2, &m.v3, &m.off};
  std::array<vlm_float, 16> out{};
  for (int r = 0; r < 4; ++r)
  {
    // The scale goes on the axes and the offset alike: with 0.01 a unit axis gets length 0.01 and
    // an offset of 250 becomes 2.5. The fourth column stays unscaled.
    for (int c = 0; c < 3; ++c)
      out[static_cast<size_t>(4 * r + c)] = static_cast<vlm_float>((*rows[r])[c] * unitScale);
    out[static_cast<size_t>(4 * r + 3)] = r == 3 ? 1.0f : 0.0f;
  }
  return out;
}

UInt32 PackColor(const Vec3& color)
{
  UInt32 packed = 0;
  for (int c = 0; c < 3; ++c)
  {
    // clamp passes NaN through, because its comparisons are false for it, so NaN must be replaced
    // before the integer cast, which is undefined for it. The colour (1, 0.5, 0) gives 255, 127
    // and 0, packed as 0xFF7F00.
    const Float64 v = std::clamp(color[c], 0.0, 1.0);
    packed = packed * 256u + static_cast<UInt32>(std::isnan(v) ? 0.0 : v * 255.0);
  }
  return packed;
}

// ---------------------------------------------------------------------------------------------
// BaseNode
// ---------------------------------------------------------------------------------------------

namespace
{

// Host ids of the render-visibility tag (5637).
enum VisibilityTagId : Int32
{
  TAG_VISIBILITY = 5637,
  VIS_CAMERA = 1000,
  VIS_SHADOW = 1002,
  VIS_REFLECTION = 1127,
  VIS_REFRACTION = 1128,
  VIS_TRANSPARENCY = 1129,
  VIS_GI = 1003,
  VIS_SHADOW_CATCHER = 1201,
  VIS_PORTAL = 1202,
  VIS_GROUP_COLOR = 1204,
};
constexpr Int32 MATRIX_DIRTY_FLAGS = DIRTY_MATRIX | DIRTY_DATA;  // the host's flags 6


}  // namespace

// The trace, or else the largest diagonal element, decides which component comes from the square
// root; this keeps the divisor s away from zero. Unit axes have trace 3, so s = 4 and w = 1. A
// half turn about z has the diagonal (-1, -1, 1) and trace -1, so the last branch runs with s = 4
// and z = 1.
Quaternion RotationOf(const Matrix& m)
{
  const Vec3 x = Normalize(m.v1), y = Normalize(m.v2), z = Normalize(m.v3);
  // r[row][col]: column c is axis c.
  const Float64 r00 = x[0], r10 = x[1], r20 = x[2], r01 = y[0], r11 = y[1], r21 = y[2], r02 = z[0], r12 = z[1], r22 = z[2];
  Quaternion q;
  const Float64 trace = r00 + r11 + r22;
  if (trace > 0)
  {
    const Float64 s = std::sqrt(trace + 1.0) * 2;
    q = {0.25 * s, (r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s};
  }
  else if (r00 > r11 && r00 > r22)
  {
    const Float64 s = std::sqrt(1.0 + r00 - r11 - r22) * 2;
    q = {(r21 - r12) / s, 0.25 * s, (r01 + r10) / s, (r02 + r20) / s};
  }
  else if (r11 > r22)
  {
    const Float64 s = std::sqrt(1.0 + r11 - r00 - r22) * 2;
    q = {(r02 - r20) / s, (r01 + r10) / s, 0.25 * s, (r12 + r21) / s};
  }
  else
  {
    const Float64 s = std::sqrt(1.0 + r22 - r00 - r11) * 2;
    q = {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, 0.25 * s};
  }
  // Normalised again because axes that are not quite perpendicular do not give a unit quaternion.
  // A length of zero or NaN answers the identity.
  const Float64 l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return l > 0 ? Quaternion{q.w / l, q.x / l, q.y / l, q.z / l} : Quaternion{};
}

// The Hamilton product: a * b turns by b first and then by a, so the order of the operands
// matters.
Quaternion operator*(const Quaternion& a, const Quaternion& b)
{
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

void RelativeRotation(const Matrix& first, const Matrix& second, Vec3& axis, Float64& angle)
{
  Quaternion q0 = RotationOf(first);
  // Negating x, y and z inverts a unit quaternion. The product below is therefore the inverse of
  // the first rotation times the second, and its axis is expressed in the first placement's own
  // axes.
  q0.x = -q0.x;
  q0.y = -q0.y;
  q0.z = -q0.z;
  const Quaternion relative = q0 * RotationOf(second);
  // Rounding can push w slightly past 1, where acos answers NaN. For a quarter turn w is about
  // 0.7071, which gives an angle of about 1.5708, and dividing by the sine of 0.7071 brings the
  // vector part to unit length.
  const Float64 w = std::clamp(relative.w, -1.0, 1.0);
  angle = 2 * std::acos(w);
  const Float64 sine = std::sqrt(std::max(0.0, 1 - w * w));
  axis = sine > 1e-12 ? Vec3{{relative.x / sine, relative.y / sine, relative.z / sine}} : Vec3{{1, 0, 0}};
}

Matrix HalfwayMatrix(const Matrix& a, const Matrix& b)
{
  Quaternion qa = RotationOf(a);
  const Quaternion qb = RotationOf(b);
  Float64 dot = qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z;
  // q and -q describe the same rotation, so one is negated when the two point apart. Without this,
  // nearly equal rotations with opposite signs would add up to almost zero and lose their
  // direction.
  if (dot < 0)
  {
    qa = {-qa.w, -qa.x, -qa.y, -qa.z};
    dot = -dot;
  }
  // Halfway on the arc: the normalised sum of the two unit quaternions.
  Quaternion h{qa.w + qb.w, qa.x + qb.x, qa.y + qb.y, qa.z + qb.z};
  const Float64 l = std::sqrt(h.w * h.w + h.x * h.x + h.y * h.y + h.z * h.z);
  h = l > 0 ? Quaternion{h.w / l, h.x / l, h.y / l, h.z / l} : qb;
  Matrix m;
  // The reverse of RotationOf: each axis is one column of the rotation matrix of h.
  m.v1 = Vec3{{1 - 2 * (h.y * h.y + h.z * h.z), 2 * (h.x * h.y + h.w * h.z), 2 * (h.x * h.z - h.w * h.y)}};
  m.v2 = Vec3{{2 * (h.x * h.y - h.w * h.z), 1 - 2 * (h.x * h.x + h.z * h.z), 2 * (h.y * h.z + h.w * h.x)}};
  m.v3 = Vec3{{2 * (h.x * h.z + h.w * h.y), 2 * (h.y * h.z - h.w * h.x), 1 - 2 * (h.x * h.x + h.y * h.y)}};
  m.off = Vec3{{(a.off[0] + b.off[0]) / 2, (a.off[1] + b.off[1]) / 2, (a.off[2] + b.off[2]) / 2}};
  return m;
}

// The host object is kept as a plain pointer the node does not own. One that is not a BaseObject
// leaves _hostInfoBit false.
BaseNode::BaseNode(SceneEditContext* context, BaseList2D* object, SceneTranslationInfo* scene)
  : SceneResource(context, scene), _object(object)
{
  if (const auto* op = dynamic_cast<const BaseObject*>(object))
    _hostInfoBit = (op->GetInfo() & OBJECT_INFO_BIT_9) != 0;
}

// Leaves the host object null; CheckTransformDirty and CheckDataDirty then answer false.
BaseNode::BaseNode(SceneEditContext* context, SceneTranslationInfo* scene) : SceneResource(context, scene) {}

BaseNode::~BaseNode() = default;

BaseObject* BaseNode::GetObject() const { return dynamic_cast<BaseObject*>(_object); }

Result<void> BaseNode::SetTransform(const Matrix& m)
{
  (void)m;
  return OK();
}

Result<bool> BaseNode::SetEnabled(bool enabled)
{
  // Only the flag is stored here; ApplyVisibilityTag passes it to a shape when it runs.
  const bool changed = _enabled != enabled;
  _enabled = enabled;
  return changed;
}

Result<void> BaseNode::Attach()
{
  _attached = true;
  return OK();
}

Result<void> BaseNode::Detach()
{
  _attached = false;
  return OK();
}

Result<void> BaseNode::ReleaseTagMaterials()
{
  // The entries are erased before the pool releases the objects, so the layer cache does not go on
  // answering handles that are gone.
  for (void* handle : _releasePool.handles)
    _layerCache.erase(handle);
  if (!_renderContext)
    return OK();
  return _releasePool.Release(*_renderContext);
}

Result<void> BaseNode::ReleaseResources()
{
  // The layering objects go before the slots. On an error the slots and the unrestricted tags stay
  // as they were.
  Result<void> released = ReleaseTagMaterials();
  if (!released)
    return released;
  _textureTagMaterials.clear();
  _unrestrictedTags.clear();
  return OK();
}

Result<bool> BaseNode::SetVisibilityTag(BaseTag* tag)
{
  if (!tag)
    return false;
  const UInt32 dirty = tag->GetDirty(DIRTY_ALL);
  if (dirty == _visibilityTagDirty)
    return false;
  _visibilityTag = tag;
  _visibilityTagDirty = dirty;
  return true;
}

bool BaseNode::UpdateColor(BaseObject* object)
{
  if (!object)
    return false;
  const ConversionSettings settings = _scene ? _scene->_conversionSettings : ConversionSettings{};
  bool changed = false;
  Vec3 display;
  // A colour read from the object is converted, while the scene's default colour is taken as it
  // is.
  if (ReadObjectDisplayColor(object, display))
    display = settings.ConvertColor(display);
  else
    display = _scene ? _scene->_defaultColor : Vec3{};
  if (!(display == _displayColor))
  {
    _displayColor = display;
    changed = true;
  }
  if (const BaseTag* source = FindColorTagData(object))
  {
    const UInt32 dirty = source->GetDirty(DIRTY_ALL);
    if (dirty != _colorSourceDirty)
    {
      _colorSourceDirty = dirty;
      Vec3 a{{1, 1, 1}}, b{{1, 1, 1}};
      ReadTagColors(source, object, a, b);
      _objectColorA = settings.ConvertColor(a);
      _objectColorB = settings.ConvertColor(b);
      changed = true;
    }
  }
  else
  {
    _objectColorA = display;
  }
  return changed;
}

bool BaseNode::CheckTransformDirty(bool force)
{
  const BaseObject* op = GetObject();
  if (!op)
    return false;
  const UInt32 count = op->GetDirty(MATRIX_DIRTY_FLAGS);
  if (count == _matrixDirty && !force)
    return false;
  // A moved count alone does not prove a move, since the flags include DIRTY_DATA. When the hash
  // is the same, the count is not stored, so later calls hash again until StoreDirtyState takes
  // it. With force an unmoved object answers true as well.
  const UInt64 hash = MatrixHash(op->GetMg());
  if (hash != _matrixHash)
  {
    _matrixDirty = count;
    _matrixHash = hash;
    return true;
  }
  return force;
}

bool BaseNode::CheckDataDirty(bool skip)
{
  if (!_object)
    return false;
  const UInt32 count = _object->GetDirty(DIRTY_ALL);
  // A skipped change is not lost: with 7 stored and 9 at the host, a call with skip answers false
  // and keeps 7, and the next call without it answers true and stores 9.
  if (count == _dataDirty || skip)
    return false;
  _dataDirty = count;
  return true;
}

void BaseNode::StoreDirtyState()
{
  // After this, the Check methods answer false until the host object changes again, unless the
  // transform check is forced. A host object that is not a BaseObject gets the matrix hash 0.
  if (_object)
  {
    _matrixDirty = _object->GetDirty(MATRIX_DIRTY_FLAGS);
    _dataDirty = _object->GetDirty(DIRTY_ALL);
  }
  const BaseObject* op = GetObject();
  _matrixHash = op ? MatrixHash(op->GetMg()) : 0;
  SetUsed();
}

void BaseNode::SetPortal(SceneTranslationInfo* scene, bool portal)
{
  (void)scene;
  _isPortal = portal;
}

bool BaseNode::HasTextureTag() const
{
  const BaseObject* op = GetObject();
  return op && op->GetTag(TYPE_TAG_TEXTURE) != nullptr;
}

bool BaseNode::HasTextureTagInCacheParents() const
{
  // The walk starts at the object itself, so its own texture tag counts too.
  for (const BaseObject* op = GetObject(); op; op = op->GetCacheParent())
    if (op->GetTag(TYPE_TAG_TEXTURE))
      return true;
  return false;
}

BaseTag* BaseNode::GetVisibilityTagOfCacheParent() const
{
  const BaseObject* op = GetObject();
  if (!op)
    return nullptr;
  // Goes up one level only. The object's own tag is read just when it has no cache parent.
  const BaseObject* owner = op->GetCacheParent() ? op->GetCacheParent() : op;
  return owner->GetTag(TAG_VISIBILITY);
}

Result<void> BaseNode::ApplyVisibilityTag(vlm_shape shape, const BaseTag* tag)
{
  if (!shape || !tag || !_scene || !_renderContext)
    return OK();
  // Set from the enabled flag first, so that a shape hidden by an earlier full mask becomes
  // visible again; the mask below can still hide it.
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetVisibility(shape, _enabled ? 1 : 0); }));
  const BaseContainer& data = tag->GetData();
  // Set bits switch visibility off, and a setting the tag does not hold counts as on. Camera and
  // shadow off give 2 | 1 = 3. Some settings cover several bits, and GI includes those of
  // reflection, refraction and transparency.
  vlm_uint mask = 0;
  if (!data.GetBool(VIS_CAMERA, true))
    mask = 2;
  if (!data.GetBool(VIS_SHADOW, true))
    mask |= 1;
  if (!data.GetBool(VIS_REFLECTION, true))
    mask |= 0x10;
  if (!data.GetBool(VIS_REFRACTION, true))
    mask |= 0x64;
  if (!data.GetBool(VIS_TRANSPARENCY, true))
    mask |= 0x88;
  if (!data.GetBool(VIS_GI, true))
    mask |= 0xFC;
  // With all eight bits set the shape is hidden as a whole. Camera, shadow and GI off get there
  // with 2 | 1 | 0xFC, and so do the five settings other than GI with 2 | 1 | 0x10 | 0x64 | 0x88.
  // Any other mask is written even when it is 0, which clears flags set earlier.
  if (mask == 0xFF)
    GLINTWORK_VLM_CHECK(vlmShapeSetVisibility(shape, 0));
  else
    GLINTWORK_VLM_CHECK(vlmShapeSetVisibilityFlags(shape, mask));
  if (_renderContext->IsFinalRender())
    GLINTWORK_VLM_CHECK(vlmShapeSetShadowCatcher(shape, data.GetBool(VIS_SHADOW_CATCHER, false) ? 1 : 0));
  // A virtual call, so a node kind can react to the portal setting; BaseNode itself only stores
  // it.
  SetPortal(_scene, data.GetBool(VIS_PORTAL, false));
  const Vec3 group = _scene->_conversionSettings.ConvertColor(data.GetVector(VIS_GROUP_COLOR, Vec3{}));
  GLINTWORK_VLM_CHECK(vlmShapeSetObjectGroupID(shape, PackColor(group)));
  return OK();
}

Result<void> BaseNode::SetShapeColors(vlm_shape shape, const Vec3& display, const Vec3& colorA, const Vec3& colorB)
{
  if (!shape || !_renderContext)
    return OK();
  // The packed colour travels as a float without loss: its largest value, 16777215, is below 2^24,
  // up to which a float holds every integer.
  const vlm_float d = static_cast<vlm_float>(PackColor(display));
  const vlm_float a = static_cast<vlm_float>(PackColor(colorA));
  const vlm_float b = static_cast<vlm_float>(PackColor(colorB));
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return vlmShapeSetColor(shape, d, a, b); }));
  return OK();
}

Result<void> BaseNode::UpdateShapeMotion(vlm_shape shape, const MotionRecord* record)
{
  if (!shape || !record || !(record->flags & MOTIONRECORD_MOVING))
    return OK();
  return ComputeShapeMotion(shape, record->first, record->second);
}

Result<void> BaseNode::ComputeShapeMotion(vlm_shape shape, const Matrix& first, const Matrix& second)
{
  // Without a scene the unit scale falls back to 0.01, so an offset going from 100 to 300 becomes
  // a linear motion of 2.
  const Float64 s = _scene ? _scene->GetUnitScale() : 0.01;
  const Vec3 linear{{(second.off[0] - first.off[0]) * s, (second.off[1] - first.off[1]) * s,
                     (second.off[2] - first.off[2]) * s}};
  // The change in length of each axis, not a ratio: an axis growing from 1 to 1.5 gives 0.5. The
  // unit scale is not applied to it.
  const Vec3 scaleDelta{{Length(second.v1) - Length(first.v1), Length(second.v2) - Length(first.v2),
                         Length(second.v3) - Length(first.v3)}};
  Vec3 axis;
  Float64 angle = 0;
  RelativeRotation(first, second, axis, angle);
  return ApplyShapeMotion(shape, linear, scaleDelta, axis, angle);
}

Result<void> BaseNode::ApplyShapeMotion(vlm_shape shape, const Vec3& linear, const Vec3& scaleDelta, const Vec3& axis,
                                        Float64 angle)
{
  if (!_renderContext)
    return OK();
  const auto f = [](Float64 v) { return static_cast<vlm_float>(v); };
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked(
    [&]() -> Int32 { return vlmShapeSetLinearMotion(shape, f(linear[0]), f(linear[1]), f(linear[2])); }));
  // The angle is passed negated: a turn of 0.5 radians from RelativeRotation reaches the library
  // as -0.5 about the same axis.
  GLINTWORK_VLM_CHECK(vlmShapeSetAngularMotion(shape, f(axis[0]), f(axis[1]), f(axis[2]), f(-angle)));
  GLINTWORK_VLM_CHECK(vlmShapeSetScaleMotion(shape, f(scaleDelta[0]), f(scaleDelta[1]), f(scaleDelta[2])));
  return OK();
}

Result<bool> BaseNode::DeleteShape(vlm_shape& shape)
{
  if (!shape || !_scene || !_renderContext)
    return false;
  // The shape gives up its material and leaves the scene before it is deleted, so the scene does
  // not keep a deleted shape. The caller's handle is cleared last, once all three calls have
  // succeeded.
  GLINTWORK_VLM_CHECK(_renderContext->ExecuteLocked([&]() -> Int32 { return hxShapeSetMaterial(shape, nullptr); }));
  GLINTWORK_VLM_CHECK(hxSceneDetachShape(_scene->_vlmScene, shape));
  GLINTWORK_VLM_CHECK(hxObjectDelete(shape));
  shape = nullptr;
  return true;
}

Result<void> BaseNode::SetShapeGroupColor(vlm_shape shape, const Vec3& color)
{
  // Writes the same library value as the group colour in ApplyVisibilityTag, so whichever runs
  // later decides.
  GLINTWORK_VLM_CHECK(vlmShapeSetObjectGroupID(shape, PackColor(color)));
  return OK();
}

}  // namespace brevix::glintwork
