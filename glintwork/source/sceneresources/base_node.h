// What the scene's nodes share for their library shapes: the mesh export of a host polygon object,
// the host placement as a library transform, and colours packed as 0xRRGGBB.
#pragma once

#include "sceneresources/editcontext.h"

#include <hostsim/document.h>

#include <Vlm/VelkorLumetra.h>

#include <array>
#include <vector>

namespace brevix::glintwork
{

// The arrays of one mesh, laid out as vlmContextCreateMesh takes them. Corners run polygon by
// polygon (a, b, c and, for quadrangles, d); the three index arrays hold four zeroed entries per
// polygon of which only the corners written are used.
struct MeshArrays
{
  std::vector<vlm_float> vertices;          // three floats per point
  std::vector<vlm_float> normals;           // four normals of three floats per polygon, unused ones zero
  std::vector<vlm_float> texcoords;         // (u, v) pairs; the single pair (0, 0) without UV tag
  std::vector<vlm_int> vertexIndices;       // 4P
  std::vector<vlm_int> normalIndices;       // 4P
  std::vector<vlm_int> texcoordIndices;     // 4P
  std::vector<vlm_int> faceVertexCounts;    // 3 or 4 per exported polygon
  Int32 faceCount = 0;                      // polygons exported
  Int32 cornerCount = 0;                    // corners written
  // What a malformed object loses: polygons refused for point indices outside the points, and
  // polygons whose UV record is missing from the UV tag (their corners get (0, 0)).
  Int32 refusedPolygons = 0;
  Int32 missingUvRecords = 0;
};

// Lays out the object's points, polygons, smoothed normals (when the host gives them) and UVs.
// Without smoothed normals each polygon gets the unit normal of its corners a, b and c (zero for a
// degenerate polygon), used by all its corners. An object without polygons or points answers empty
// arrays with no face.
Result<MeshArrays> BuildMeshArrays(const PolygonObject* polygonObject);

// Makes one library mesh of the object in the context (under its scene lock). Success without a
// mesh when the object has nothing to export. The caller owns the mesh. Refused polygons and missing
// UV records are written to the log; the valid rest is exported.
Result<vlm_shape> CreateVlmMesh(SceneEditContext& context, const PolygonObject* polygonObject);

// The host placement scaled by the unit scale (offset and axes) as sixteen floats, row by row:
// x axis and 0, y axis and 0, z axis and 0, offset and 1.
std::array<vlm_float, 16> ToVlmTransform(const Matrix& m, Float64 unitScale);

// Each component clamped to 0..1, times 255, truncated: R * 65536 + G * 256 + B.
UInt32 PackColor(const Vec3& color);

}  // namespace brevix::glintwork
