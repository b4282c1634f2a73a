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

// The cosine-weighted direction about the unit normal n that the disk point d projects to
// (density |dot3(n, direction)| / pi when d is uniform on the disk).
static inline float4 getHemiSphericalCosWeightedFromDisk(float4 n, float2 d)
{
    float4 t;
    float4 b;
    getBasis(n, &t, &b);
    // Rounding may put 1 - |d|^2 a hair below zero at the rim.
    const float w = sqrt(fmax(0.f, 1.f - d.x * d.x - d.y * d.y));
    return normalize3(t * d.x + b * d.y + n * w);
}
