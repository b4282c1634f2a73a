#pragma once
// What a hit of the CPU tracer is: the engine shape, face and material behind the instance and
// primitive ids, and the surface attributes at the hit (normals, texture coordinates and their
// differentials, tangent frames). Normals and tangents are in the shape's local orientation with
// its scale removed; texture-coordinate differentials are in world space.

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/world/worldrt/HitCorners.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class RtEmbree;
class ShapeBase;
struct HitMeshNormals;
class TransformNode;
class WorldRT;
struct Face;

// Shape index of a hit; the ids must be valid and known (code 4).
u32 getHitShapeIdx(const Ray& ray, const RtEmbree* alg);
// Null for a miss.
ShapeBase* getHitShape(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
Face* getHitFace(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
// Null for a miss; a hit face without material raises code 14.
Node* getHitMaterial(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
// The material system's index of the hit material; 0 for a miss or a scene without material
// system.
int getHitMaterialIdx(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
// The id of the hit material's description in the graph material system; 0 for a miss, a scene
// without graph material system, or a material the system does not list.
int getHitMaterialId(const WorldRT* world, const Ray& ray, const RtEmbree* alg);

// The hit must exist (code 4). Without a primitive, (0, 1, 0).
float4 getHitGeomNormal(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
// The vertex normals interpolated; the geometric normal for curves, and for meshes without normals.
float4 getHitShadingNormal(const WorldRT* world, const Ray& ray, const RtEmbree* alg);
// Texture coordinates of UV set 0 or 1; zero without that set.
float3 getHitUv(const WorldRT* world, const Ray& ray, const RtEmbree* alg, int uvIdx);
// (du/dx, dv/dx, du/dy, dv/dy) of UV set 0 from the hit ray and its two neighbours in x and y.
float4 getHitUvDifferentials(const WorldRT* world, const Ray& ray, const RtEmbree* alg, const float4& ddxOrigin,
                             const float4& ddxDirection, const float4& ddyOrigin, const float4& ddyDirection);
// Tangent and bitangent around the unit shading normal n in world space at time 0: the shape's
// tangent carried by its scale and its turn at time 0, made perpendicular to n; the bitangent
// follows a mirroring scale.
void getHitTangentFrame(const WorldRT* world, const Ray& ray, const RtEmbree* alg, const float4& n, float4* tangent,
                        float4* bitangent);

// What a surface record needs of a hit, found with one lookup of its shape and face: the
// geometric and shading normals turned by the shape's rotation at `time` and normalised (w 0), the
// tangent frame around that shading normal (getHitTangentFrame's, with the shape's turn at
// `time`), and the texture coordinates of UV sets 0 and 1. The normals are those of
// getHitGeomNormal and getHitShadingNormal followed by rotateAtTime, the texture coordinates
// getHitUv's; the hit must exist (code 4). Without tangentFrame the tangent frame, without uv the
// texture coordinates are left zero (for shading that reads none).
struct HitSurface
{
    ShapeBase* shape;
    float4 geomNormal;
    float4 normal;
    float4 tangent;
    float4 bitangent;
    float3 uv0;
    float3 uv1;
};
HitSurface getHitSurface(const WorldRT* world, const Ray& ray, const RtEmbree* alg, float time,
                         bool tangentFrame = true, bool uv = true);

// The hit point p of a hit on a face of a mesh (computed from the record's ray, so off the face by
// the rounding of the ray's length, which follows the ray's start) moved onto the plane of the
// corners of the triangle hit as the cast placed them, and the coordinate magnitude within whose
// spacings the moved point is rounded (the kernels' RayOffset_faceScale: the corners' own
// coordinates carried through their placement). errorScale comes in as the largest coordinate of
// the ray's start; a hit on a mesh placed in world space (cast as placed) whose start asks for no
// larger offset than p's own coordinates under the floor floorOffset is left as it is. False, both
// left as they are, for such a hit, a hit without a face (a curve) or a triangle without area.
bool rebuildHitPoint(const Ray& ray, const RtEmbree* alg, float floorOffset, float4& p, float& errorScale);

// Whether rebuildHitPoint moves a hit p on a mesh placed in world space: only where the ray's start
// (its largest coordinate errorScale) asks for a larger offset than p's own coordinates under the
// floor floorOffset. (Inline, so that the path tracer's hits near their rays' starts skip the call.)
inline bool rebuildsWorldMeshHit(const float4& p, float errorScale, float floorOffset)
{
    return cl::RayOffset_ofMagnitude(errorScale, floorOffset) > cl::RayOffset_at(p, floorOffset);
}

// The normals tables of a mesh placed in world space whose faces' ng are set: per face the
// geometric normal of each triangle's ng as getHitSurface makes it, and per corner selection the
// shading normal where no interpolation is needed (no vertex normals, or equal ones at the
// corners); and the shape's turn at time 0. getHitSurface reads them for hits at times that are
// finite and not negative, with the very values it would compute. Left unfilled (shape null) for
// a shape that turns or has fewer faces.
void fillHitMeshNormals(const ShapeBase& shape, HitMeshNormals& out);

// v rotated by the node's rotation and then by its angular motion at time t (the turn of the
// instance's motion steps, which follows the static placement).
float4 rotateAtTime(const TransformNode& node, const float4& v, float t);

// Plane (n.xyz, d) through three points, n = fastNormalize(cross(b - a, c - a)), d = -dot(n, a).
float4 makePlane(const float4& a, const float4& b, const float4& c);
// Distance along direction from origin to the plane.
float planeIntersectDistance(const float4& plane, const float4& direction, const float4& origin);
// Weights (w1, w2, w0) of p against triangle (a, b, c).
float4 computeBarycentrics(const float4& p, const float4& a, const float4& b, const float4& c);
// Weights of the points where the three rays meet the plane of (a, b, c).
void rayDifferentialBarycentrics(const float4& a, const float4& b, const float4& c, const float4 origins[3],
                                 const float4 directions[3], float4 weights[3]);
// v scaled by an estimate of 1 / |v| (about 12 bits).
float4 fastNormalize(const float4& v);
// Squared distance of p from the line through a and b.
float pointLineDistanceSq(const float4& a, const float4& b, const float4& p);
inline bool isZeroVector(const float4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
// Tangent t and bitangent b = cross(t, n) of a frame around n.
void makeOrthonormalBasis(const float4& n, float4* t, float4* b);
// v.x b + v.y t + v.z n.
float4 localToWorld(const float4& v, const float4& n);
}  // namespace Orvell
