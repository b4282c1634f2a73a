// Directions and unit-square mappings shared by the lights, the path tracer and the host
// shading. Convention: y is up; a unit vector v has polar angle acos(v.y) and azimuth
// atan2(v.x, v.z). Needs Math.cl first. The host compiles this same text as C++
// (ClKernels/host), so it keeps to what both sides understand: no vector literals or swizzles,
// make_float4/make_float2 for construction, static inline functions.
#line 7 "Directions.cl"

// Lets later texts offer what they build on these helpers only when this text precedes them.
#define OV_DIRECTIONS_CL 1

// Hot helpers inlined into every caller (OV_HOT_INLINE, for the texts that need this one first):
// on the host the vectors they return stay in registers (a float4 returned from a call comes back
// in two halves, which the caller stores and reads again whole, a stall); on the device the
// kernel's work-group loop runs without a call per work item.
#define OV_HOT_INLINE static inline __attribute__((always_inline))

// The unit vector of polar angle theta and azimuth phi.
static inline float4 SphericalCrdUtils_angleToVec(float theta, float phi)
{
    const float st = sin(theta);
    return make_float4(st * sin(phi), cos(theta), st * cos(phi), 0.f);
}

// (cos 2 pi y, sin 2 pi y) for y in [0, 1]. The turn is split exactly into the nearest quarter
// turn and a remainder of at most an eighth (y * 4 and y - q / 4 round nothing), so only the
// remainder's angle, within [-pi/4, pi/4], carries a rounding; there the polynomials are within
// an ulp of float sine and cosine. Scaling y by 2 pi first would round the angle by up to
// 2.4e-7 near a full turn.
static inline float2 cosSinOfTurn(float y)
{
    const int q = (int)(y * 4.f + 0.5f);
    const float a = (y - (float)q * 0.25f) * 6.28318531f;
    const float a2 = a * a;
    const float s = a + a * a2 * (-1.6666654611e-1f + a2 * (8.3321608736e-3f + a2 * -1.9515295891e-4f));
    const float c =
        1.f - 0.5f * a2 + a2 * a2 * (4.166664568298827e-2f + a2 * (-1.388731625493765e-3f + a2 * 2.443315711809948e-5f));
    // Turned on by k quarter turns: k = 1 gives (-s, c), k = 2 (-c, -s), k = 3 (s, -c).
    const int k = q & 3;
    const float x = (k & 1) != 0 ? s : c;
    const float z = (k & 1) != 0 ? c : s;
    return make_float2((k == 1 || k == 2) ? -x : x, k >= 2 ? -z : z);
}

// Maps (x, y) in [0, 1)^2 uniformly onto the unit disk: radius sqrt(x), angle 2 pi y.
static inline float2 getRandomUnitDiskImpl(float x, float y)
{
    const float r = sqrt(x);
    const float2 cs = cosSinOfTurn(y);
    return make_float2(r * cs.x, r * cs.y);
}

// Whether n is the zero vector: the normal of a scattering point in a medium, which has no
// surface to face and receives light from every side.
static inline int isNoNormal(float4 n)
{
    return (n.x == 0.f && n.y == 0.f && n.z == 0.f) ? 1 : 0;
}

// The tangent t and bitangent b liftDiskPoint lifts a disk point with about the unit normal n (not
// the zero normal): a caller that lifts several points about one normal, or knows the normal
// early, works them out once.
static inline void cosineLiftFrame(float4 n, float4* t, float4* b)
{
    // getBasis's frame with one normalisation: the tangent is cross3(h, n) for h = (0, 1, 0)
    // when |n.x| > 0.0001, else (1, 0, 0); the bitangent cross3(n, t) of the unit vectors is unit
    // up to rounding, which the final normalisation takes out with the rest.
    const bool fromY = fabs(n.x) > 0.0001f;
    const float4 c = fromY ? make_float4(n.z, 0.f, -n.x, 0.f) : make_float4(0.f, -n.z, n.y, 0.f);
    const float l2 = dot3F4(c, c);
    *t = c * (l2 > 0.f ? 1.f / sqrt(l2) : 0.f);
    *b = cross3(n, *t);
}

// The disk point d at height w lifted into the frame (t, b, n) of cosineLiftFrame(n).
static inline float4 liftDiskPointInFrame(float4 t, float4 b, float4 n, float2 d, float w)
{
    // For a unit n the sum is unit within a few ulps; one Newton step for 1 / |v| (quadratic,
    // from 1) rounds it as closely as a square root and a division would. Normals off unit
    // length by up to 1e-4 still give unit directions within 1.5e-7.
    const float4 v = t * d.x + b * d.y + n * w;
    return v * (1.5f - 0.5f * dot3F4(v, v));
}

// The cosine-weighted direction about the unit normal n that the disk point d at height w
// (sqrt(1 - |d|^2)) projects to (density |dot3(n, direction)| / pi when d is uniform on the
// disk). Without a normal (n = 0) the disk is mapped area-preservingly onto the whole sphere: a
// uniform direction, density 1 / (4 pi).
static inline float4 liftDiskPoint(float4 n, float2 d, float w)
{
    if (isNoNormal(n))
        return normalize3(make_float4(2.f * w * d.x, 2.f * w * d.y, 2.f * w * w - 1.f, 0.f));
    float4 t, b;
    cosineLiftFrame(n, &t, &b);
    return liftDiskPointInFrame(t, b, n, d, w);
}

// liftDiskPoint for a disk point d alone.
static inline float4 getHemiSphericalCosWeightedFromDisk(float4 n, float2 d)
{
    // Rounding may put 1 - |d|^2 a hair below zero at the rim.
    return liftDiskPoint(n, d, sqrt(fmax(0.f, 1.f - d.x * d.x - d.y * d.y)));
}

// The cosine-weighted direction about n for the pair (x, y) in [0, 1)^2: the disk point
// getRandomUnitDiskImpl(x, y) lifted. Its height sqrt(1 - x) comes from x itself, exact where
// 1 - |d|^2 would cancel near the rim.
static inline float4 getHemiSphericalCosWeightedFromSquare(float4 n, float x, float y)
{
    return liftDiskPoint(n, getRandomUnitDiskImpl(x, y), sqrt(x < 1.f ? 1.f - x : 0.f));
}

// getHemiSphericalCosWeightedFromSquare about a normal n that is not zero, lifted with the frame
// (t, b) of cosineLiftFrame(n).
static inline float4 getHemiSphericalCosWeightedFromSquareInFrame(float4 t, float4 b, float4 n, float x, float y)
{
    return liftDiskPointInFrame(t, b, n, getRandomUnitDiskImpl(x, y), sqrt(x < 1.f ? 1.f - x : 0.f));
}

// The density of liftDiskPoint's directions: |dot3(n, d)| / pi, or
// 1 / (4 pi) over the whole sphere without a normal.
static inline float getHemiSphericalCosWeightedPdf(float4 n, float4 d)
{
    return isNoNormal(n) ? 0.0795774715f : fabs(dot3F4(n, d)) * 0.318309886f;
}

// Ray offsets. A ray leaving a surface starts off it along the geometric normal by a bound of the
// rounding error of the point it leaves, and by no less than a floor. The bound is taken from the
// data the point is rebuilt from, not from the ray that met it: a hit point computed as the ray's
// start plus its length along its direction is off the face by the rounding of that length, a few
// spacings of the start's coordinates (a camera far from what it sees); moved back onto the plane
// of the face's corners (RayOffset_leave) it is off it by the roundings of those corners and of
// the point's own coordinates only. A face's corners are placed by their shape's transform: their
// rounding follows the magnitude of the corners in the shape's own space carried through the
// transform (RayOffset_placedMagnitude), so a mesh modelled far from where its placement puts it
// keeps the bound of its own coordinates. Each rounding is within a float spacing of the largest
// coordinate concerned, and the few of them a hit point takes stay within RAY_OFFSET_SPACINGS
// spacings of it (twice their count, for a margin). A larger offset would cross nearby surfaces,
// a smaller one land back on the surface left. A point drawn on a face (a light point) is rounded
// by its own coordinates. The floor is the ray-cast epsilon for a scene whose diagonal is a unit
// or more and shrinks with a smaller one (RayOffset_floor), so that a small scene is not pushed
// about by a length made for a larger one.
#define RAY_OFFSET_SPACINGS 8.f

// The floor of the offsets in a scene whose box has the diagonal sceneSize (0: not known).
static inline float RayOffset_floor(float epsilon, float sceneSize)
{
    return (sceneSize > 0.f && sceneSize < 1.f) ? epsilon * sceneSize : epsilon;
}

// The largest coordinate of p (by magnitude). (Plain comparisons: on the host they stay a few
// instructions in the ray loops.)
static inline float RayOffset_largest(float4 p)
{
    const float ax = fabs(p.x), ay = fabs(p.y), az = fabs(p.z);
    return ax > ay ? (ax > az ? ax : az) : (ay > az ? ay : az);
}

// The offset of a ray leaving a point rounded within spacings of the coordinate m (none with a
// floor of 0: no offsets asked for).
static inline float RayOffset_ofMagnitude(float m, float floorOffset)
{
    const float spacings = RAY_OFFSET_SPACINGS * FLT_EPSILON * m;
    return floorOffset > 0.f ? (spacings > floorOffset ? spacings : floorOffset) : 0.f;
}

// The offset of a ray leaving the point p, rounded by its own coordinates.
static inline float RayOffset_at(float4 p, float floorOffset)
{
    return RayOffset_ofMagnitude(RayOffset_largest(p), floorOffset);
}

// The offset of a ray leaving the point p rounded by its own coordinates or within spacings of the
// coordinate errorScale.
static inline float RayOffset_atScale(float4 p, float errorScale, float floorOffset)
{
    const float m = RayOffset_largest(p);
    return RayOffset_ofMagnitude(m > errorScale ? m : errorScale, floorOffset);
}

// The offset of a ray leaving the point p that a ray from `from` met, where p is the start plus the
// ray's length and not rebuilt from a shape's data (a point on a curve, the next start of a walk
// along one ray): the length rounds it by the start's coordinates too.
static inline float RayOffset_atHit(float4 p, float4 from, float floorOffset)
{
    return RayOffset_atScale(p, RayOffset_largest(from), floorOffset);
}

// The coordinate magnitude within whose spacings a hit point x on a face, moved onto the face's
// plane, is rounded: x's own largest coordinate, or that of the face's corners as placed. Their
// largest coordinate in their shape's own space is objectMagnitude; their placement makes a
// coordinate at most maxGrowth times the largest of the point it places (the largest sum of the
// magnitudes of a row of its linear part) and moves it by at most maxMove.
static inline float RayOffset_faceScale(float4 x, float objectMagnitude, float maxGrowth, float maxMove)
{
    const float m = RayOffset_largest(x);
    const float grown = maxGrowth * objectMagnitude;
    const float placed = grown > maxMove ? grown : maxMove;
    return m > placed ? m : placed;
}

// The hit point x moved onto the plane of its face (x is offPlane along the unit geometric normal
// ng off it): the point a light is sampled from and the closure weighed from, so that a light in
// the face's own plane lies along the face (a cosine of 0) and not, by x's rounding, off it. With a
// floor of 0 (no offsets asked for) the point stays as it is, as the ray leaving it does.
static inline float4 RayOffset_onFace(float4 x, float4 ng, float offPlane, float floorOffset)
{
    return floorOffset > 0.f ? x - ng * offPlane : x;
}

// The start of a ray leaving the hit point x to the side `side` (1 or -1) of the face's unit
// geometric normal ng: x is offPlane along ng off the plane of the face's corners (x computed from
// the ray); it is moved onto that plane and off it by the offset at x within spacings of
// errorScale (RayOffset_faceScale). With a floor of 0 (no offsets asked for) the point stays as it
// is.
static inline float4 RayOffset_leave(float4 x, float4 ng, float side, float offPlane, float errorScale,
                                     float floorOffset)
{
    if (floorOffset <= 0.f)
        return x;
    return x + ng * (side * RayOffset_ofMagnitude(errorScale, floorOffset) - offPlane);
}

// The offset along the geometric normal of the start of a path's next ray, which may go on through
// the body behind the face it leaves (a pane it enters, the inside of a pane it is reflected
// back into): the offset within spacings of errorScale (the bound of the rounding of the point
// left, RayOffset_faceScale), less a bound of the rounding of the start itself. Each coordinate of
// the start rounds within half a spacing of itself, a shift along the unit normal within 0.87
// spacings of its largest coordinate (at most errorScale plus the offset): one spacing less keeps
// the start, once rounded, no farther off the face than the offset, so that a pane as thick as the
// offset is entered short of its far face. With the full offset the rounding may put the start on
// that face (0.0095 off the face of a pane 0.0098 deep, the pane's depth 20 spacings of its
// coordinates there, rounds to the far face itself), where a cast that keeps only hits past the
// start does not meet it. The floor (a unit scene near the origin) stays as it is.
static inline float RayOffset_continuation(float errorScale, float floorOffset)
{
    const float spacings = (RAY_OFFSET_SPACINGS - 1.f) * FLT_EPSILON * errorScale;
    return floorOffset > 0.f ? (spacings > floorOffset ? spacings : floorOffset) : 0.f;
}

// The start of a path's next ray leaving the hit point x to the side `side` of the face's unit
// geometric normal ng (x offPlane off the face's plane, rounded within spacings of errorScale), as
// RayOffset_leave but by RayOffset_continuation. With a floor of 0 the point stays as it is.
static inline float4 RayOffset_continue(float4 x, float4 ng, float side, float offPlane, float errorScale,
                                        float floorOffset)
{
    if (floorOffset <= 0.f)
        return x;
    return x + ng * (side * RayOffset_continuation(errorScale, floorOffset) - offPlane);
}

// The start of a ray that goes on along its unit direction dir past the surface it met at
// hitPoint (a shadow ray passing a see-through surface): the offset of that hit along the ray
// itself, as a ray kept whole steps its near distance past the hit. (Along the surface's normal a
// ray leaving the near face of a pane about as thin as the offset lands on its far face.)
static inline float4 RayOffset_pastHit(float4 hitPoint, float4 dir, float4 from, float floorOffset)
{
    return hitPoint + dir * RayOffset_atHit(hitPoint, from, floorOffset);
}

// The end of a shadow ray from `from` (already off its own surface, the point x) to the light
// point q. A light point on a surface of normal nq is left as a hit point is: off the surface by
// the offset at q, to the side of `from`; a light without a surface (nq 0: a point or spot light, a
// direction) has no offset. The end stays on the line from x to q, pulled back towards x until it
// is that offset off the light's surface: the direction from x to the end is the light point's own,
// and the OpenCL path weighs the closure along it (an end moved along nq instead would lean that
// direction towards the light's surface by the offset over the light's height over x, a cosine
// too small by that share, 3.5 % for a light 0.26 over x at 1e4). A receiver within 4 offsets of the
// light's plane (a grazing light, little of whose light reaches it) would pull the end back by a
// quarter of the ray or more: its end is moved along nq, off the surface where the ray is. The ray
// then stops short of that end, towards x, by the floor's share of its length, so that it ends
// before the light's own surface at any distance and before a light point of no surface without a
// length of its own that would let it stop short of a wall the light is close to; and by no less
// than the rounding bound of q's coordinates (RAY_OFFSET_SPACINGS spacings without the floor; none
// with a floor of 0, no offsets asked for): far from the origin the share of a short ray is below a
// float spacing, and a ray to a light in the plane of a wall would end on the wall, whose points
// are rounded within that bound.
OV_HOT_INLINE float4 RayOffset_shadowEnd(float4 from, float4 x, float4 q, float4 nq, float floorOffset)
{
    const float off = RayOffset_at(q, floorOffset);
    const float across = fabs(dot3F4(q - x, nq));
    const bool alongLine = across >= 4.f * off;
    const float toward = dot3F4(from - q, nq);
    const float4 end = alongLine ? q : q + nq * (toward < 0.f ? -off : off);
    const float share = floorOffset < 1.f ? floorOffset : 1.f;
    const float4 segment = end - x;
    const float bound = floorOffset > 0.f ? RAY_OFFSET_SPACINGS * FLT_EPSILON * RayOffset_largest(q) : 0.f;
    // (The square root only where the share falls below the bound: far out or for a short ray.)
    const float l2 = dot3F4(segment, segment);
    float pull = share;
    if (share * share * l2 < bound * bound)
    {
        const float l = sqrt(l2);
        pull = l > bound ? bound / l : 1.f;
    }
    // Off the light's surface along the line: the share off / across of the segment (at most 1/4).
    if (alongLine && across > 0.f)
        pull += off / across;
    const float keep = pull < 1.f ? 1.f - pull : 0.f;
    return x + segment * keep;
}
