// The camera on the device: the camera record (byte for byte the host's, 208 bytes), the
// camera frame at a shutter time, the per-pixel frame CameraInfo with the primary-ray
// directions, and the segment tests against triangles and round segments.
// Needs Math.cl first. The host compiles this same text as C++ (ClKernels/host), so it keeps
// to what both sides understand: no vector literals or swizzles, make_float4/make_float2 for
// construction, static inline functions.
#line 8 "Camera.cl"

// Lets later texts offer what they build on the camera text only when it precedes them.
#define OV_CAMERA_CL 1

typedef struct
{
    float4 m_lookAt;          // look-at point in the camera frame, relative to the translation
    float4 m_up;              // up vector in the camera frame
    Quaternion m_rotation;    // orientation of the camera frame
    float4 m_translation;     // eye position at time 0
    float m_fov;              // vertical field of view, degrees
    float m_viewPortHeight;
    float m_near;             // distance of the ray start
    float m_far;              // distance of the ray end
    float m_scale;            // factor on the eye's distance from the look-at point
    float m_lensr;            // lens radius; 0 is a pinhole
    float m_pad0;
    float m_lensTilt;         // degrees, -90 to 90
    float4 m_lensShift;       // x, y: fractions of the image width and height
    float4 m_tiltCorrection;  // x, y: tilt correction of the image plane
    float m_shutterInterval;  // 0: no motion blur
    unsigned int m_isOrthographic;  // camera type: 0 perspective, 1 orthographic, 2 to 6 panoramas
    float m_orthoWidth;
    float m_orthoHeight;
    int m_nBlades;            // fewer than 3: round aperture
    float m_ipd;              // interpupillary distance of the stereo panorama
    float m_padd0;
    float m_padd1;
    float4 m_linearMotion;    // translation per unit of shutter time
    float4 m_angularMotion;   // rotation axis (x, y, z) and angle per unit of shutter time (w)
    float2 m_sensorSize;
    float2 m_padEnd;
} Camera;

// Per-pixel camera frame.
typedef struct
{
    float4 m_viewDir;         // unit viewing direction
    float4 m_holDir;          // unit horizontal (right) direction
    float4 m_upDir;           // unit up direction of the image plane
    float2 m_dx;              // size of a pixel on the image plane at unit distance
    int2 m_resolution;
    float2 m_lensShift;       // pixels
    float2 m_tiltCorrection;
    float m_lensTilt;         // radians
    float m_distance;         // eye to look-at point
    float2 m_sensorSize;
} CameraInfo;

// Orientation at shutter time t: the angular motion applied on top of the rotation.
static inline Quaternion Camera_getRotationAtTime(const Camera* cam, float t)
{
    return qtMul(qtSet(cam->m_angularMotion, cam->m_angularMotion.w * t), cam->m_rotation);
}

static inline float4 Camera_getLookAt(const Camera* cam, float t)
{
    return qtRotate(Camera_getRotationAtTime(cam, t), cam->m_lookAt) + cam->m_translation + cam->m_linearMotion * t;
}

static inline float4 Camera_getPos(const Camera* cam, float t)
{
    float4 from = cam->m_translation + cam->m_linearMotion * t;
    float4 to = Camera_getLookAt(cam, t);
    return to + (from - to) * cam->m_scale;
}

// The vector from the eye to the look-at point at time t (Camera_getLookAt - Camera_getPos) from
// the relative values of the record: far from the origin the difference of the two points would
// keep only their rounding.
static inline float4 Camera_getView(const Camera* cam, float t)
{
    return qtRotate(Camera_getRotationAtTime(cam, t), cam->m_lookAt) * cam->m_scale;
}

static inline float4 Camera_getUp(const Camera* cam, float t)
{
    return qtRotate(Camera_getRotationAtTime(cam, t), cam->m_up);
}

static inline int Camera_getNBlades(const Camera* cam)
{
    return cam->m_nBlades;
}

static inline float2 Camera_getTiltCorrection(const Camera* cam)
{
    return make_float2(cam->m_tiltCorrection.x, cam->m_tiltCorrection.y);
}

static inline float2 Camera_getLensShift(const Camera* cam)
{
    return make_float2(cam->m_lensShift.x, cam->m_lensShift.y);
}

static inline float Camera_getLensTiltInRadian(const Camera* cam)
{
    return cam->m_lensTilt * PI / 180.f;
}

// The frame of the eye looking along view (the vector to the look-at point, as long as the
// distance to it).
static inline CameraInfo CameraInfo_setView(float4 view, float4 up, float tanHalfFov, int2 resolution,
                                            float2 lensShift, float2 tiltCorrection, float lensTilt,
                                            float2 sensorSize)
{
    CameraInfo info;
    info.m_viewDir = normalize3(view);
    info.m_holDir = normalize3(cross3(info.m_viewDir, up));
    info.m_upDir = normalize3(cross3(info.m_holDir, info.m_viewDir));
    // Both from the height: square pixels, vertical field of view.
    float d = tanHalfFov / (float)resolution.y * 2.f;
    info.m_dx = make_float2(d, d);
    info.m_resolution = resolution;
    info.m_lensShift = make_float2(lensShift.x * (float)resolution.x, lensShift.y * (float)resolution.y);
    info.m_tiltCorrection = tiltCorrection;
    info.m_lensTilt = lensTilt;
    info.m_distance = length3(view);
    info.m_sensorSize = sensorSize;
    return info;
}

static inline CameraInfo CameraInfo_set1(float4 eye, float4 center, float4 up, float tanHalfFov, int2 resolution,
                                         float2 lensShift, float2 tiltCorrection, float lensTilt, float2 sensorSize)
{
    return CameraInfo_setView(center - eye, up, tanHalfFov, resolution, lensShift, tiltCorrection, lensTilt,
                              sensorSize);
}

// fov in radians. The exact tangent, so that host and device give the same rays.
static inline CameraInfo CameraInfo_set(float4 eye, float4 center, float4 up, float fov, int2 resolution,
                                        float2 lensShift, float2 tiltCorrection, float lensTilt, float2 sensorSize)
{
    return CameraInfo_set1(eye, center, up, tan(fov / 2.f), resolution, lensShift, tiltCorrection, lensTilt,
                           sensorSize);
}

// Unit direction through pixel (i, j) on an image plane tilted by the tilt correction; the lens
// shift takes no part.
static inline float4 rayTiltCorrection(float i, float j, CameraInfo c)
{
    float z = c.m_distance;
    float x = c.m_dx.x * (i + 0.5f - (float)c.m_resolution.x / 2.f) * z;
    float y = c.m_dx.y * (j + 0.5f - (float)c.m_resolution.y / 2.f) * z;
    x /= sqrt(1.f + c.m_tiltCorrection.x * c.m_tiltCorrection.x);
    y /= sqrt(1.f + c.m_tiltCorrection.y * c.m_tiltCorrection.y);
    z -= x * c.m_tiltCorrection.x + y * c.m_tiltCorrection.y;
    return normalize3(z * c.m_viewDir + x * c.m_holDir + y * c.m_upDir);
}

// Direction through the centre of pixel (i, j), not normalised.
static inline float4 RayCastUtils_generatePrimaryRayDirection(float i, float j, CameraInfo c)
{
    return c.m_holDir * (c.m_dx.x * (i + 0.5f - (float)c.m_resolution.x / 2.f + c.m_lensShift.x)) +
           c.m_upDir * (c.m_dx.y * (j + 0.5f - (float)c.m_resolution.y / 2.f + c.m_lensShift.y)) + c.m_viewDir;
}

// Direction of pixel (i, j) of a latitude-longitude image: row 0 looks down, the last row up, the
// centre column along the viewing direction and column 0 straight back.
static inline float4 RayCastUtils_generatePrimaryEnvRayDirection(float i, float j, CameraInfo c)
{
    float theta = PI * ((float)c.m_resolution.y - 1.f - j) / (float)c.m_resolution.y;
    float phi = 2.f * PI * i / (float)c.m_resolution.x - PI;
    float st = sin(theta);
    float vx = st * sin(phi);
    float vy = cos(theta);
    float vz = st * cos(phi);
    return c.m_viewDir * vz + c.m_holDir * vx + c.m_upDir * vy;
}

// Largest coordinate of a point of a ray that the ray casters take (the CPU path's ray library
// refuses larger ones). Rays are tested with RayCastUtils_isCastablePoint before they are cast: a
// ray with a point outside the range, or with a coordinate that is not a number, is not cast.
#define RAYCAST_MAX_COORDINATE 1.8e18f

// The comparisons are combined without branches (every one is cheap and all are nearly always true).
static inline bool RayCastUtils_isCastablePoint(float4 p)
{
    return ((int)(fabs(p.x) <= RAYCAST_MAX_COORDINATE) & (int)(fabs(p.y) <= RAYCAST_MAX_COORDINATE) &
            (int)(fabs(p.z) <= RAYCAST_MAX_COORDINATE)) != 0;
}

// A ray from -> to of the compute devices' ray casters.
static inline bool RayCastUtils_isCastableSegment(float4 from, float4 to)
{
    return ((int)RayCastUtils_isCastablePoint(from) & (int)RayCastUtils_isCastablePoint(to)) != 0;
}

// Segment from -> to against triangle v0 v1 v2, with each barycentric test widened by margin
// (inclusive): the parameter t of the plane crossing (its sign is not tested), or -1 when the
// crossing lies outside (a weight that is not a number counts as outside) or the segment runs
// parallel to the triangle's plane. out, when given,
// receives the barycentric weights (u, v, w) of a hit.
static inline float RayCastUtils_castRayMargin(float4 v0, float4 v1, float4 v2, float4 from, float4 to, float margin,
                                               float4* out)
{
    float4 ab = v1 - v0;
    float4 ac = v2 - v0;
    float4 qp = from - to;
    float4 n = cross3(ab, ac);
    float d = dot3F4(qp, n);
    if (d == 0.f)
        return -1.f;
    float inverse = 1.f / d;
    float4 ap = from - v0;
    float t = dot3F4(ap, n) * inverse;
    float4 e = cross3(qp, ap);
    float v = dot3F4(ac, e) * inverse;
    if (!(v >= -margin && v <= 1.f + margin))
        return -1.f;
    float w = -dot3F4(ab, e) * inverse;
    if (!(w >= -margin && w <= 1.f + margin))
        return -1.f;
    float u = 1.f - v - w;
    if (!(u >= -margin && u <= 1.f + margin))
        return -1.f;
    if (out)
        *out = make_float4(u, v, w, 0.f);
    return t;
}

// Segment from -> to against triangle v0 v1 v2 without margin.
static inline float RayCastUtils_castRay(float4 v0, float4 v1, float4 v2, float4 from, float4 to, float4* out)
{
    return RayCastUtils_castRayMargin(v0, v1, v2, from, to, 0.f, out);
}

static inline float CollideUtils_castRay(float4 v0, float4 v1, float4 v2, float4 from, float4 to)
{
    return RayCastUtils_castRay(v0, v1, v2, from, to, 0);
}

// Closest points of the segments a0-a1 (parameter s) and b0-b1 (parameter t). Both segments must
// have length and must not be parallel.
static inline void CollideUtils_closestPointsOnSegments(float4 a0, float4 a1, float4 b0, float4 b1, float* s, float* t)
{
    float4 d1 = a1 - a0;
    float4 d2 = b1 - b0;
    float4 r = a0 - b0;
    float a = dot3F4(d1, d1);
    float e = dot3F4(d2, d2);
    float f = dot3F4(d2, r);
    float c = dot3F4(d1, r);
    float b = dot3F4(d1, d2);
    *s = clamp((b * f - c * e) / (a * e - b * b), 0.f, 1.f);
    *t = (b * *s + f) / e;
    if (*t < 0.f)
    {
        *t = 0.f;
        *s = clamp(-c / a, 0.f, 1.f);
    }
    else if (*t > 1.f)
    {
        *t = 1.f;
        *s = clamp((b - c) / a, 0.f, 1.f);
    }
}

// Segment from -> to against the round segment s0 s1 (radius in w, interpolated along it): the
// parameter along from -> to of the closest approach, or -1 when it is not closer than the
// radius, or when either segment has zero length or the two are parallel.
static inline float CollideUtils_castRayLineSeg(float4 s0, float4 s1, float4 from, float4 to)
{
    float4 d1 = s1 - s0;
    float4 d2 = to - from;
    float a = dot3F4(d1, d1);
    float e = dot3F4(d2, d2);
    float b = dot3F4(d1, d2);
    if (a == 0.f || e == 0.f || a * e - b * b == 0.f)
        return -1.f;
    float u, v;
    CollideUtils_closestPointsOnSegments(s0, s1, from, to, &u, &v);
    float4 c0 = s0 + d1 * u;
    float4 c1 = from + d2 * v;
    if (length3(c0 - c1) >= c0.w)
        return -1.f;
    return v;
}
