// Primary rays of every camera mode with their ray differentials, depth of field (round or
// bladed aperture, optional lens tilt) and small segment tests against primitives. Built on the
// camera frame of Camera.cl; needs Math.cl, Directions.cl and Camera.cl first. The host compiles
// this same text as C++ (ClKernels/host); random numbers come in as arguments.
#line 6 "CameraRays.cl"

#define CAMERARAYS_PI 3.1415927f

// Camera modes.
#define CAMERA_MODE_PERSPECTIVE 0
#define CAMERA_MODE_ORTHOGRAPHIC 1
#define CAMERA_MODE_LATLONG 2
#define CAMERA_MODE_LATLONG_STEREO 3
#define CAMERA_MODE_CUBEMAP 4
#define CAMERA_MODE_CUBEMAP_STEREO 5
#define CAMERA_MODE_FISHEYE 6

// The camera values at one shutter time that a primary ray needs.
typedef struct
{
    float4 m_position;
    float4 m_view;             // from the position to the look-at point (its length the focus distance)
    float4 m_up;
    float2 m_lensShift;        // fractions of the resolution
    float2 m_tiltCorrection;
    float m_fov;               // radians (90 degrees for the cube maps)
    float m_near;
    float m_far;
    float m_orthoWidth;
    float m_orthoHeight;
    float m_ipd;
    int m_mode;
    int m_pad;
} CameraRayParams;

// A primary ray: origin, unit direction, far distance (near is 0: the near offset is in the
// origin, m_near is that offset's length along the direction), and the rays through the next
// pixel in x and in y.
typedef struct
{
    float4 m_origin;
    float4 m_dir;
    float4 m_ddxFrom;
    float4 m_ddxDir;
    float4 m_ddyFrom;
    float4 m_ddyDir;
    float m_far;
    int m_valid;               // 0: the pixel gets no sample (outside the fisheye circle)
    float m_near;              // how far along the direction the origin lies (the fisheye's: 0)
    float m_pad1;
} CameraRay;

// The per-pixel frame of the eye looking along view: no lens shift, no tilt. fov in radians.
static inline CameraInfo CameraRays_makeViewInfo(float4 view, float4 up, float fov, int2 resolution)
{
    return CameraInfo_setView(view, up, tan(fov / 2.f), resolution, make_float2(0.f, 0.f), make_float2(0.f, 0.f),
                              0.f, make_float2(0.f, 0.f));
}

// The per-pixel frame of the eye at position looking at lookAt.
static inline CameraInfo CameraRays_makeInfo(float4 position, float4 lookAt, float4 up, float fov, int2 resolution)
{
    return CameraRays_makeViewInfo(lookAt - position, up, fov, resolution);
}

// Direction through pixel position (i, j), not normalised.
static inline float4 CameraRays_primaryRayDirection(float i, float j, CameraInfo info)
{
    info.m_lensShift = make_float2(0.f, 0.f);
    return RayCastUtils_generatePrimaryRayDirection(i, j, info);
}

// As CameraRays_primaryRayDirection with the lens shift (fractions of the resolution) added.
static inline float4 CameraRays_primaryRayDirectionShifted(float i, float j, float2 lensShift, CameraInfo info)
{
    info.m_lensShift =
        make_float2(lensShift.x * (float)info.m_resolution.x, lensShift.y * (float)info.m_resolution.y);
    return RayCastUtils_generatePrimaryRayDirection(i, j, info);
}

static inline float4 CameraRays_tiltCorrectedDirection(float i, float j, CameraInfo info, float2 tilt)
{
    info.m_tiltCorrection = tilt;
    return rayTiltCorrection(i, j, info);
}

static inline float4 CameraRays_latLongDirection(float i, float j, CameraInfo info)
{
    return RayCastUtils_generatePrimaryEnvRayDirection(i, j, info);
}

static inline float4 CameraRays_pixelOffset(float a, float b, CameraInfo info)
{
    return info.m_holDir * (info.m_dx.x * a) + info.m_upDir * (info.m_dx.y * b);
}

// A uniform point of one of the n triangles (centre, corner k, corner k + 1) of the regular
// polygon of n blades; s the point's numbers, u the number that picks the triangle.
static inline float2 CameraRays_sampleBladeAperture(int n, float2 s, float u)
{
    float step = 2.f * CAMERARAYS_PI / (float)n;
    int k = (int)(u * (float)n);
    k = k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
    float ax = cos(step * (float)k), ay = sin(step * (float)k);
    float bx = cos(step * (float)(k + 1)), by = sin(step * (float)(k + 1));
    float r = sqrt(s.x);
    return make_float2((1.f - r) * ax + s.y * r * bx, (1.f - r) * ay + s.y * r * by);
}

// The lens point of unit radius: bladed for more than two blades, else the round disk.
static inline float2 CameraRays_lensPoint(int blades, float2 s, float u)
{
    return blades > 2 ? CameraRays_sampleBladeAperture(blades, s, u) : getRandomUnitDiskImpl(s.x, s.y);
}

// Depth of field: the ray leaves the lens point l (scaled by the lens radius) towards the point
// the pinhole ray meets on the focus plane, which passes through the look-at point (view: the
// vector from the position to it).
static inline void CameraRays_thinLensRay(float4* origin, float4* dir, CameraInfo info, float4 position,
                                          float4 view, float near, float2 l)
{
    float f = length3(view);
    float4 focus = position + *dir * (f / dot3F4(*dir, info.m_viewDir));
    float4 lens = position + info.m_holDir * l.x + info.m_upDir * l.y;
    *dir = normalize3(focus - lens);
    *origin = lens + *dir * near;
}

// Depth of field with the lens tilted about the horizontal direction by tilt radians.
static inline void CameraRays_tiltedThinLensRay(float4* origin, float4* dir, CameraInfo info, float4 position,
                                                float4 view, float near, float2 l, float tilt)
{
    Quaternion q = qtSet(info.m_holDir, tilt);
    float f = length3(view);
    float4 focus = position + *dir * (f * cos(tilt) / dot3F4(*dir, qtInvRotate(q, info.m_viewDir)));
    float4 lens = position + qtInvRotate(q, info.m_holDir * l.x + info.m_upDir * l.y);
    *dir = normalize3(focus - lens);
    *origin = lens + *dir * near;
}

static inline float4 CameraRays_fisheyeDirection(CameraInfo info, float px, float py, int2 frame, int* valid)
{
    float u = 2.f * (px / (float)frame.x - 0.5f);
    float v = 2.f * (py / (float)frame.y - 0.5f);
    *valid = (u * u + v * v < 1.f) ? 1 : 0;
    float r = sqrt(u * u + v * v);
    float phi = atan2(v, u);
    float theta = r * CAMERARAYS_PI / 2.f;
    return normalize3(info.m_viewDir * cos(theta) + info.m_holDir * (sin(theta) * cos(phi)) +
                      info.m_upDir * (sin(theta) * sin(phi)));
}

// The eye of a stereo panorama, offset from the camera position: h (half the eye distance, negated
// for the second eye) across the horizontal direction whose angle from the viewing direction is
// phi (sinPhi, cosPhi), in the plane of the viewing and horizontal directions. The two eyes of one
// direction are 2 |h| apart.
static inline float4 CameraRays_stereoEyeOffset(const CameraInfo* info, float sinPhi, float cosPhi, float h)
{
    return info->m_holDir * (-h * cosPhi) + info->m_viewDir * (h * sinPhi);
}

// The perspective model's unit direction along dir (not normalised); *near and *far, which the
// model measures on the viewing axis (the unit direction unitView), become distances along it.
static inline float4 CameraRays_perspectiveUnit(float4 dir, float4 unitView, float* near, float* far)
{
    const float4 u = normalize3(dir);
    const float c = dot3F4(u, unitView);
    *near = *near / c;
    *far = *far / c;
    return u;
}

// The primary ray for the sample position (px, py) (pixel plus sub-pixel offset, flips applied).
// x is the pixel column before the flip, ox the sub-pixel offset in x, xflip the flip flag: the
// cube maps place their faces by the column. frame is the whole frame size; info the camera frame
// built with the mode's field of view and resolution.
// differentials 0 leaves out the rays through the next pixel of the perspective camera (the
// differentials are then the ray itself); the ray is the same. unitView is the unit direction from
// the camera position to its look-at point (CameraRays_unitView), the same for every ray of one
// camera time: a caller making many rays works it out once. The ray is written to *r.
// Inlined into its callers (the CPU path's per-pixel set-up keeps the frame's fields where they are).
OV_HOT_INLINE void CameraRays_primaryRayInto(
    CameraRay* r, const CameraRayParams* cam, const CameraInfo* info, float4 unitView, int2 frame, float px, float py,
    int x, float ox, int xflip, int differentials)
{
    float near = cam->m_near;
    float far = cam->m_far;
    r->m_valid = 1;
    r->m_pad1 = 0.f;
    if (cam->m_mode == CAMERA_MODE_ORTHOGRAPHIC)
    {
        // As in the perspective model, sample position i (pixel i without sub-pixel offset) is
        // the centre of the pixel's part of the view: the pixel spans [i, i + 1) of the
        // resolution, and the frame's outermost pixels end at the view's edges.
        float ow = cam->m_orthoWidth / (float)frame.x;
        float oh = cam->m_orthoHeight / (float)frame.y;
        float hx = (float)info->m_resolution.x / 2.f - 0.5f;
        float hy = (float)info->m_resolution.y / 2.f - 0.5f;
        float4 dir = normalize3(info->m_viewDir);
        r->m_dir = dir;
        r->m_origin =
            cam->m_position + info->m_holDir * (ow * (px - hx)) + info->m_upDir * (oh * (py - hy)) + dir * near;
        r->m_ddxFrom =
            cam->m_position + info->m_holDir * (ow * (px + 1.f - hx)) + info->m_upDir * (oh * (py - hy)) + dir * near;
        r->m_ddyFrom =
            cam->m_position + info->m_holDir * (ow * (px - hx)) + info->m_upDir * (oh * (py + 1.f - hy)) + dir * near;
        r->m_ddxDir = dir;
        r->m_ddyDir = dir;
    }
    else if (cam->m_mode == CAMERA_MODE_FISHEYE)
    {
        int vx, vy;
        r->m_dir = CameraRays_fisheyeDirection(*info, px, py, frame, &r->m_valid);
        r->m_origin = cam->m_position;
        near = 0.f;
        // The rays through the neighbouring sample positions, where they still see the image.
        float4 dx = CameraRays_fisheyeDirection(*info, px + 1.f, py, frame, &vx);
        float4 dy = CameraRays_fisheyeDirection(*info, px, py + 1.f, frame, &vy);
        r->m_ddxDir = vx ? dx : r->m_dir;
        r->m_ddyDir = vy ? dy : r->m_dir;
        r->m_ddxFrom = r->m_origin;
        r->m_ddyFrom = r->m_origin;
    }
    else if (cam->m_mode == CAMERA_MODE_CUBEMAP || cam->m_mode == CAMERA_MODE_CUBEMAP_STEREO)
    {
        int n = info->m_resolution.x;
        int face = (x / n) % 6;
        int c = x % n;
        float col = xflip ? (float)(n - 1) - ((float)c + ox) : (float)c + ox;
        float4 V = info->m_viewDir, H = info->m_holDir, U = info->m_upDir;
        CameraInfo f = *info;
        if (face < 2)
        {
            f.m_viewDir = H * -1.f;
            f.m_holDir = V * -1.f;
            f.m_upDir = U;
        }
        else if (face < 4)
        {
            f.m_viewDir = U;
            f.m_holDir = H * -1.f;
            f.m_upDir = V * -1.f;
            if (face == 2)
            {
                f.m_holDir = f.m_holDir * -1.f;
                f.m_upDir = f.m_upDir * -1.f;
            }
        }
        else
        {
            f.m_viewDir = V * -1.f;
            f.m_holDir = H;
            f.m_upDir = U;
        }
        if (face % 2 == 1)
        {
            f.m_viewDir = f.m_viewDir * -1.f;
            f.m_holDir = f.m_holDir * -1.f;
        }
        f.m_holDir = f.m_holDir * ((float)info->m_resolution.y / (float)n);
        r->m_dir = normalize3(CameraRays_primaryRayDirection(col, py, f));
        r->m_origin = cam->m_position + r->m_dir * near;
        if (cam->m_mode == CAMERA_MODE_CUBEMAP_STEREO)
        {
            // The second six faces are the second eye. Each eye looks along the ray from the point
            // the lat-long stereo model gives the ray's horizontal direction (straight up or down:
            // that of the viewing direction).
            float h = (x / n) / 6 == 0 ? cam->m_ipd / 2.f : -cam->m_ipd / 2.f;
            float a = dot3F4(r->m_dir, info->m_holDir);
            float b = dot3F4(r->m_dir, info->m_viewDir);
            float l = sqrt(a * a + b * b);
            float sinPhi = l > 1e-6f ? a / l : 0.f;
            float cosPhi = l > 1e-6f ? b / l : 1.f;
            r->m_origin = r->m_origin + CameraRays_stereoEyeOffset(info, sinPhi, cosPhi, h);
        }
        r->m_ddxDir = r->m_dir;
        r->m_ddyDir = r->m_dir;
        r->m_ddxFrom = r->m_origin;
        r->m_ddyFrom = r->m_origin;
    }
    else if (cam->m_mode == CAMERA_MODE_LATLONG)
    {
        r->m_dir = normalize3(CameraRays_latLongDirection(px, py, *info));
        r->m_origin = cam->m_position + r->m_dir * near;
        r->m_ddxDir = normalize3(CameraRays_latLongDirection(px + 1.f, py, *info));
        r->m_ddyDir = normalize3(CameraRays_latLongDirection(px, py + 1.f, *info));
        r->m_ddxFrom = r->m_origin;
        r->m_ddyFrom = r->m_origin;
    }
    else if (cam->m_mode == CAMERA_MODE_LATLONG_STEREO)
    {
        int fullHeight = info->m_resolution.y;
        int halfHeight = fullHeight / 2;
        int lower = py > (float)fullHeight / 2.f ? 1 : 0;
        float y = lower ? py - (float)fullHeight / 2.f : py;
        CameraInfo e = *info;
        e.m_resolution.y = halfHeight;
        r->m_dir = normalize3(CameraRays_latLongDirection(px, y, e));
        r->m_ddxDir = normalize3(CameraRays_latLongDirection(px + 1.f, y, e));
        r->m_ddyDir = normalize3(CameraRays_latLongDirection(px, y + 1.f, e));
        float phi = 2.f * CAMERARAYS_PI * px / (float)info->m_resolution.x - CAMERARAYS_PI;
        float h = lower ? -cam->m_ipd / 2.f : cam->m_ipd / 2.f;
        r->m_origin = cam->m_position + CameraRays_stereoEyeOffset(info, sin(phi), cos(phi), h) + r->m_dir * near;
        r->m_ddxFrom = r->m_origin;
        r->m_ddyFrom = r->m_origin;
    }
    else
    {
        float4 dir;
        float4 ddx = make_float4(0.f, 0.f, 0.f, 0.f);
        float4 ddy = ddx;
        if (cam->m_lensShift.x != 0.f || cam->m_lensShift.y != 0.f)
        {
            dir = CameraRays_primaryRayDirectionShifted(px, py, cam->m_lensShift, *info);
            ddx = CameraRays_primaryRayDirectionShifted(px + 1.f, py, cam->m_lensShift, *info);
            ddy = CameraRays_primaryRayDirectionShifted(px, py + 1.f, cam->m_lensShift, *info);
        }
        else
        {
            dir = CameraRays_primaryRayDirection(px, py, *info);
            if (cam->m_tiltCorrection.x != 0.f || cam->m_tiltCorrection.y != 0.f)
                dir = CameraRays_tiltCorrectedDirection(px, py, *info, cam->m_tiltCorrection);
            if (differentials)
            {
                ddx = CameraRays_primaryRayDirection(px + 1.f, py, *info);
                ddy = CameraRays_primaryRayDirection(px, py + 1.f, *info);
            }
        }
        r->m_dir = CameraRays_perspectiveUnit(dir, unitView, &near, &far);
        r->m_ddxDir = differentials ? normalize3(ddx) : r->m_dir;
        r->m_ddyDir = differentials ? normalize3(ddy) : r->m_dir;
        r->m_origin = cam->m_position + r->m_dir * near;
        r->m_ddxFrom = r->m_origin;
        r->m_ddyFrom = r->m_origin;
    }
    r->m_far = far;
    r->m_near = near;
}

// The unit direction from the camera position to its look-at point.
static inline float4 CameraRays_unitView(const CameraRayParams* cam)
{
    return normalize3(cam->m_view);
}

// CameraRays_primaryRayInto returning the ray.
static inline CameraRay CameraRays_primaryRayWith(CameraRayParams cam, CameraInfo info, int2 frame, float px,
                                                  float py, int x, float ox, int xflip, int differentials)
{
    CameraRay r;
    CameraRays_primaryRayInto(&r, &cam, &info, CameraRays_unitView(&cam), frame, px, py, x, ox, xflip,
                              differentials);
    return r;
}

// The primary ray with its differentials.
static inline CameraRay CameraRays_primaryRay(CameraRayParams cam, CameraInfo info, int2 frame, float px, float py,
                                              int x, float ox, int xflip)
{
    return CameraRays_primaryRayWith(cam, info, frame, px, py, x, ox, xflip, 1);
}

// ---------------------------------------------------------------------------------------------
// Segment tests. A segment runs from `from` to `to`; t is measured from `from` in units of
// to - from.

// Triangle v0 v1 v2 with the barycentric tests widened by margin: Camera.cl's test.
static inline float CameraRays_rayTriangleIntersect(float4 v0, float4 v1, float4 v2, float4 from, float4 to,
                                                    float margin, float4* out)
{
    return RayCastUtils_castRayMargin(v0, v1, v2, from, to, margin, out);
}

// Disk: centre xyz and radius w, unit normal n.
static inline float CameraRays_rayDiskIntersect(float4 disk, float4 n, float4 from, float4 to)
{
    float4 centre = make_float4(disk.x, disk.y, disk.z, 0.f);
    float t = -(dot3F4(from, n) - dot3F4(centre, n)) / dot3F4(to - from, n);
    float4 p = from + (to - from) * t - centre;
    return dot3F4(p, p) < disk.w * disk.w ? t : -1.f;
}

// Capsule a0-a1 with the radii in w. Writes the surface normal (perpendicular to the axis).
static inline float CameraRays_rayCapsuleIntersect(float4 a0, float4 a1, float4 from, float4 to, float4* normal)
{
    float s, t;
    CollideUtils_closestPointsOnSegments(a0, a1, from, to, &s, &t);
    float4 c0 = a0 + (a1 - a0) * s;
    float4 c1 = from + (to - from) * t;
    float4 d = c1 - c0;
    d.w = 0.f;
    if (!(length3(d) < c0.w))
        return -1.f;
    float4 axis = normalize3(a1 - a0);
    float4 nn = d - axis * dot3F4(d, axis);
    *normal = normalize3(nn);
    return t;
}

// The smaller root, -1 when the line misses the sphere.
static inline float CameraRays_raySphereIntersect(float4 centre, float radius, float4 from, float4 to)
{
    float4 d = to - from;
    float4 m = from - centre;
    float a = dot3F4(d, d);
    float b = 2.f * dot3F4(m, d);
    float c = dot3F4(m, m) - radius * radius;
    float disc = b * b - 4.f * a * c;
    if (disc < 0.f || a == 0.f)
        return -1.f;
    return (-b - sqrt(disc)) / (2.f * a);
}

// Plane (normal xyz, offset w): where the line from-to meets it.
static inline float CameraRays_planeRayParameter(float4 plane, float4 from, float4 to)
{
    float4 n = make_float4(plane.x, plane.y, plane.z, 0.f);
    return (-plane.w - dot3F4(n, from)) / dot3F4(to - from, n);
}
