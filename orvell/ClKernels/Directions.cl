// Directions and unit-square mappings shared by the lights, the path tracer and the host
// shading. Convention: y is up; a unit vector v has polar angle acos(v.y) and azimuth
// atan2(v.x, v.z). Needs Math.cl first (getBasis). The host compiles this same text as C++
// (ClKernels/host), so it keeps to what both sides understand: no vector literals or swizzles,
// make_float4/make_float2 for construction, static inline functions.
#line 7 "Directions.cl"

// Lets later texts offer what they build on these helpers only when this text precedes them.
#define OV_DIRECTIONS_CL 1

// The unit vector of polar angle theta and azimuth phi.
static inline float4 SphericalCrdUtils_angleToVec(float theta, float phi)
{
    const float st = sin(theta);
    return make_float4(st * sin(phi), cos(theta), st * cos(phi), 0.f);
}

// Maps (x, y) in [0, 1)^2 uniformly onto the unit disk: radius sqrt(x), angle 2 pi y.
static inline float2 getRandomUnitDiskImpl(float x, float y)
{
    const float r = sqrt(x);
    const float a = 6.28318531f * y;
    return make_float2(r * cos(a), r * sin(a));
}

// Whether n is the zero vector: the normal of a scattering point in a medium, which has no
// surface to face and receives light from every side.
static inline int isNoNormal(float4 n)
{
    return (n.x == 0.f && n.y == 0.f && n.z == 0.f) ? 1 : 0;
}

// The cosine-weighted direction about the unit normal n that the disk point d projects to
// (density |dot3(n, direction)| / pi when d is uniform on the disk). Without a normal (n = 0) the
// disk is mapped area-preservingly onto the whole sphere: a uniform direction, density 1 / (4 pi).
static inline float4 getHemiSphericalCosWeightedFromDisk(float4 n, float2 d)
{
    // Rounding may put 1 - |d|^2 a hair below zero at the rim.
    const float w = sqrt(fmax(0.f, 1.f - d.x * d.x - d.y * d.y));
    if (isNoNormal(n))
        return normalize3(make_float4(2.f * w * d.x, 2.f * w * d.y, 2.f * w * w - 1.f, 0.f));
    float4 t;
    float4 b;
    getBasis(n, &t, &b);
    return normalize3(t * d.x + b * d.y + n * w);
}

// The density of getHemiSphericalCosWeightedFromDisk's directions: |dot3(n, d)| / pi, or
// 1 / (4 pi) over the whole sphere without a normal.
static inline float getHemiSphericalCosWeightedPdf(float4 n, float4 d)
{
    return isNoNormal(n) ? 0.0795774715f : fabs(dot3F4(n, d)) * 0.318309886f;
}
