// Reprojection of a UV into angular, radial, circular, box, star and n-angle layouts, with
// rotation, repetition, mirroring and flipping.
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_REPROJECT_CL
#define BREVIX_REPROJECT_CL

#define BREVIX_PI2 6.2831853072f
#define BREVIX_PI2_INV 0.1591549431f

// repeatMirrorFlipCorners: (repeat on, mirror on, flip on, corners); rotationRepetitions:
// (angle, -, repetitions, -); mode 0 angular, 1 radial, 2 circular, 3 box, 4 star, 5 n-angle.
static inline float2 BrevixReproject(float2 uv, float4 repeatMirrorFlipCorners, float4 rotationRepetitions, float mode)
{
    float a = rotationRepetitions.x;
    float2 r = make_float2(ovCos(-a), ovSin(-a));
    float flip = repeatMirrorFlipCorners.z;
    if (mode != 0.f)
        uv.y = 1.f - uv.y;
    float2 c = uv - make_float2(0.5f, 0.5f);
    float2 pt = make_float2(r.x * c.x - r.y * c.y, r.y * c.x + r.x * c.y);
    if (mode == 0.f)
    {
        pt = pt + make_float2(0.5f, 0.5f);
    }
    else if (mode == 1.f)
    {
        float angle = ovAtan2(pt.x, pt.y);
        if (angle < 0.f)
            angle += BREVIX_PI2;
        pt = make_float2(sqrt(pt.x * pt.x + pt.y * pt.y), angle * BREVIX_PI2_INV);
    }
    else if (mode == 2.f)
    {
        pt = make_float2(0.f, 2.f * sqrt(pt.x * pt.x + pt.y * pt.y));
    }
    else if (mode == 3.f)
    {
        pt = make_float2(0.f, 2.f * fmax(fabs(pt.x), fabs(pt.y)));
    }
    else if (mode == 4.f)
    {
        float qx = fabs(pt.x) - 0.5f;
        float qy = fabs(pt.y) - 0.5f;
        pt = make_float2(0.f, 2.f * sqrt(qx * qx + qy * qy));
        flip = flip != 0.f ? 0.f : 1.f;
    }
    else if (mode == 5.f)
    {
        float angle = ovAtan2(pt.x, pt.y);
        if (angle < 0.f)
            angle += BREVIX_PI2;
        float n = repeatMirrorFlipCorners.w;
        float x = angle * BREVIX_PI2_INV * n;
        float y = 2.f * sqrt(pt.x * pt.x + pt.y * pt.y);
        x = x - floor(x);
        if (x > 0.5f)
            x = 1.f - x;
        x = 1.f - 2.f * x;
        float seg = n != 0.f ? BREVIX_PI2 * (1.f / (2.f * n)) : 0.f;
        x = x * seg;
        float cs = ovCos(seg);
        y = cs != 0.f ? y * ovCos(x) * (1.f / cs) : 0.f;
        x = angle * BREVIX_PI2_INV;
        pt = make_float2(x, y);
    }
    if (repeatMirrorFlipCorners.x != 0.f)
        pt.y = pt.y * rotationRepetitions.z;
    if (repeatMirrorFlipCorners.y != 0.f)
    {
        pt.y = 2.f * pt.y;
        if (pt.y > 1.f)
            pt.y = 2.f - pt.y;
    }
    if (flip != 0.f)
        pt.y = 1.f - pt.y;
    if (mode == 0.f)
        return pt;
    return make_float2(pt.y, 1.f - pt.x);
}

#endif
