// Projections of a local position to UV: spherical, cylindrical, shrink-wrap and cubic.
// offsetScaling: (offset u, offset v, scale u, scale v), the scales being multipliers.
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_PROJECTION_CL
#define BREVIX_PROJECTION_CL

// Distance from the projection axis (y), kept away from zero on the axis.
static inline float BrevixProjectionRadius(float4 p)
{
    return fmax(sqrt(p.x * p.x + p.z * p.z), 0.0001f);
}

// Longitude in [0, 1), shifted by the offset and wrapped back by the sign of the scale.
static inline float BrevixProjectionLongitude(float4 offsetScaling, float4 p, float d)
{
    float u = acos(p.x / d) / (2.f * PI);
    if (p.z < 0.f)
        u = 1.f - u;
    u -= offsetScaling.x;
    if (offsetScaling.z > 0.f && u < 0.f)
        u += 1.f;
    if (offsetScaling.z < 0.f && u > 0.f)
        u -= 1.f;
    return u;
}

static inline float4 SphericalProjection(float4 offsetScaling, float4 localPosition)
{
    float4 p = localPosition;
    float d = BrevixProjectionRadius(p);
    float u = BrevixProjectionLongitude(offsetScaling, p, d);
    float v = -(atan(p.y / d) / PI + offsetScaling.y);
    return make_float4(u * offsetScaling.z, v * offsetScaling.w, 0.f, p.w);
}

static inline float4 CylindricalProjection(float4 offsetScaling, float4 localPosition)
{
    float4 p = localPosition;
    float d = BrevixProjectionRadius(p);
    float u = BrevixProjectionLongitude(offsetScaling, p, d);
    float v = -(p.y * 0.5f + offsetScaling.y);
    return make_float4(u * offsetScaling.z, v * offsetScaling.w, 0.f, p.w);
}

static inline float4 ShrinkWrapProjection(float4 offsetScaling, float4 localPosition)
{
    float4 p = localPosition;
    float d = BrevixProjectionRadius(p);
    float a = acos(p.x / d);
    if (p.z < 0.f)
        a = 2.f * PI - a;
    float t = 0.5f - atan(p.y / d) / PI;
    return make_float4((0.5f + 0.5f * cos(a) * t - offsetScaling.x) * offsetScaling.z,
                       (0.5f + 0.5f * sin(a) * t - offsetScaling.y) * offsetScaling.w, 0.f, 0.f);
}

// The face is chosen by the largest normal component; ties go to y over x and z over both.
static inline float4 CubicProjection(float4 offsetScaling, float4 localNormal, float4 localPosition)
{
    float4 n = localNormal;
    float4 p = localPosition;
    float mx = fabs(n.x), my = fabs(n.y), mz = fabs(n.z);
    float s, t;
    if (mx > my && mx > mz)
    {
        s = n.x < 0.f ? -p.z : p.z;
        t = -p.y;
    }
    else if (my > mz)
    {
        s = p.x;
        t = n.y < 0.f ? p.z : -p.z;
    }
    else
    {
        s = n.z < 0.f ? p.x : -p.x;
        t = -p.y;
    }
    float u = (s * 0.5f - (offsetScaling.x - 0.5f)) * offsetScaling.z;
    float v = (t * 0.5f - (offsetScaling.y - 0.5f)) * offsetScaling.w;
    return make_float4(u, v, 0.f, 0.f);
}

#endif
