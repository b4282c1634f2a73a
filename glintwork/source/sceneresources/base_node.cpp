#include "sceneresources/base_node.h"

#include "utility.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace brevix::glintwork
{

namespace
{

Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }

// The unit normal of the triangle a, b, c; a zero vector stays zero (also for non-finite input).
Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c)
{
  const Vec3 e1 = Sub(b, a);
  const Vec3 e2 = Sub(c, a);
  Vec3 n{{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]}};
  const Float64 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0.0) || !std::isfinite(length))
    return Vec3{};
  return Vec3{{n[0] / length, n[1] / length, n[2] / length}};
}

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
    if (!inRange(poly.a) || !inRange(poly.b) || !inRange(poly.c) || !inRange(poly.d))
    {
      ++mesh.refusedPolygons;
      continue;
    }
    if (!useSmoothed)
    {
      const Vec3 n = FaceNormal(points[static_cast<size_t>(poly.a)], points[static_cast<size_t>(poly.b)],
                                points[static_cast<size_t>(poly.c)]);
      for (int c = 0; c < 3; ++c)
        mesh.normals[3 * i + static_cast<size_t>(c)] = static_cast<vlm_float>(n[c]);
    }
    const Int32 n = poly.IsTriangle() ? 3 : 4;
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
  if (mesh.faceCount == 0)
    return static_cast<vlm_shape>(nullptr);

  vlm_shape shape = nullptr;
  const Int32 status = context.ExecuteLocked([&]() -> Int32 {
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
    const Float64 v = std::clamp(color[c], 0.0, 1.0);
    packed = packed * 256u + static_cast<UInt32>(std::isnan(v) ? 0.0 : v * 255.0);
  }
  return packed;
}

}  // namespace brevix::glintwork
