#pragma once
// Catmull-Clark subdivision of polygon meshes: the topology handed to the subdivision library,
// the crease list a tessellation uses, uniform subdivision into triangles with limit-surface
// normals, and the entry of the adaptive (screen-space) tessellation.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <opensubdiv/version.h>

#include <vector>

namespace OpenSubdiv
{
namespace OPENSUBDIV_VERSION
{
namespace Far
{
class TopologyRefiner;
}
}  // namespace OPENSUBDIV_VERSION
}  // namespace OpenSubdiv

namespace Orvell
{
class PolygonMesh;

// No subdivided shape has more faces than this: a subdivision level is lowered until the
// subdivided faces (four per face and level) fit.
constexpr u64 MAX_SUBDIVIDED_FACES = u64(1) << 26;
// The highest subdivision level at which baseFaces faces stay within MAX_SUBDIVIDED_FACES
// (0 when even one level would exceed it).
u32 maxSubdivisionLevel(u64 baseFaces);

// The creases a tessellation applies: the mesh's own crease list, or, when the mesh has a
// non-zero crease weight (NaN counts as non-zero), every edge of the mesh once with that weight,
// ordered by its smaller and then its larger vertex index. The mesh is not changed, so setting
// the weight back to 0 gives the authored creases again.
struct SubdivisionCreases
{
    std::vector<s32> m_vertexPairs;  // two vertex indices per crease
    std::vector<float> m_weights;
};
void applyCreaseWeight(const PolygonMesh& mesh, SubdivisionCreases& creases);

// A refiner holding the mesh's base level (Catmull-Clark, the mesh's boundary, crease, face-
// varying and triangle rules, its creases as applyCreaseWeight gives them, its corners and
// holes; face-varying channel 0 holds the uv-set-0 indices when every corner names a uv of the
// set). Creases, corners and holes that name no vertex or face of the mesh are left out. Null
// when the library refuses the topology. The caller deletes the refiner.
OpenSubdiv::Far::TopologyRefiner* createTopologyRefiner(const PolygonMesh& mesh);

// The mesh subdivided uniformly to 'level' (at most 15, and lowered to keep within
// MAX_SUBDIVIDED_FACES), two triangles per refined quad, normals from the limit surface, each
// face with the material of the face it comes from. Null when the faces are not all of one type,
// the level is below 1 or the library refuses the topology. The caller owns the new mesh.
PolygonMesh* subdivideUniform(const PolygonMesh& src, int level);

// The mesh tessellated for the camera at cameraPosition (world space) so that faces cover about
// the same screen area (see DiagSplit). Null when the tessellation gives nothing (a mesh with
// triangles, or no faces). The caller owns the new mesh.
PolygonMesh* tessellateAdaptive(const PolygonMesh& src, const float4& cameraPosition, float pixelMeasure,
                                s32 factor);

// Copies the placement of src (translation, rotation, scale and their motions) and its object
// group to dst, as a tessellated mesh takes them from its source.
void copySubdivisionTransform(const PolygonMesh& src, PolygonMesh& dst);
}  // namespace Orvell
