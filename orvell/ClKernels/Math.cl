#line 2 "Math.cl"
// Common vocabulary of every kernel program: work-item macros, integer names,
// vector, plane, matrix and quaternion helpers, fast approximations of the
// transcendental functions, half-float loads and stores, and sampling of
// serialised piecewise-constant distributions.

#pragma OPENCL EXTENSION cl_khr_local_int32_base_atomics : enable
#pragma OPENCL EXTENSION cl_khr_global_int32_base_atomics : enable
#pragma OPENCL EXTENSION cl_khr_local_int32_extended_atomics : enable
#pragma OPENCL EXTENSION cl_khr_global_int32_extended_atomics : enable

typedef unsigned long u64;
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

typedef struct
{
    u8 x, y, z, w;
} u8x4;

typedef float4 Quaternion;

typedef struct
{
    float2 m_row[2];
} Matrix2x2;

typedef struct
{
    float4 m_row[3];
} Matrix3x3;

typedef union
{
    float4 m_row[4];
    float m_elem[4][4];
} Matrix4x4;

#define GET_GROUP_IDX get_group_id(0)
#define GET_LOCAL_IDX get_local_id(0)
#define GET_LOCAL_IDY get_local_id(1)
#define GET_GLOBAL_IDX get_global_id(0)
#define GET_GLOBAL_IDY get_global_id(1)
#define GET_GROUP_SIZE get_local_size(0)
#define GROUP_LDS_BARRIER barrier(CLK_LOCAL_MEM_FENCE)
#define GROUP_MEM_FENCE mem_fence(CLK_LOCAL_MEM_FENCE)
#define AtomInc(x) atomic_inc(&(x))
#define AtomInc1(x, out) out = atomic_inc(&(x))
#define AtomMax(x, value) atomic_max(&(x), value)

#define PI 3.1415f
#define iSqrtf(x) sqrt(fabs(x))
#define GLOBAL(T) __global T*
#define IS_EMPTY(x) ((x) == 0)

#define make_float4 (float4)
#define make_float3 (float3)
#define make_float2 (float2)
#define make_int4 (int4)
#define make_uint4 (uint4)
#define make_int2 (int2)
#define make_f4(x) ((float4)(x))
#define f4_zero ((float4)(0.f, 0.f, 0.f, 0.f))
#define f4_one ((float4)(1.f, 1.f, 1.f, 1.f))
#define i4_zero ((int4)(0, 0, 0, 0))
#define i4_one ((int4)(1, 1, 1, 1))
#define max2 max
#define min2 min

// ---------------------------------------------------------------------------
// Scalar functions

#if defined(OV_ACCURATE_MATH)
#define ovSqrt(x) sqrt(x)
#define ovSin(x) sin(x)
#define ovCos(x) cos(x)
#define ovTan(x) tan(x)
#define ovAcos(x) acos(x)
#define ovAtan2(y, x) atan2(y, x)
#define ovExp(x) exp(x)
#elif defined(OV_FAST_MATH)
#define ovSqrt(x) native_sqrt(x)
#define ovSin(x) native_sin(x)
#define ovCos(x) native_cos(x)
#define ovTan(x) native_tan(x)
#define ovAcos(x) acos(x)
#define ovAtan2(y, x) atan2(y, x)
#define ovExp(x) native_exp(x)
#else
float ovSqrt(float x)
{
    return sqrt(x);
}

float ovSin(float x)
{
    if (x < -PI)
        x += 2.f * PI;
    if (x > PI)
        x -= 2.f * PI;
    float sign = (x < 0.f) ? 1.f : -1.f;
    float s = 1.27323954f * x + sign * 0.405284735f * x * x;
    float sign2 = (s < 0.f) ? -1.f : 1.f;
    return 0.225f * (sign2 * s * s - s) + s;
}

float ovCos(float x)
{
    return ovSin(x + PI * 0.5f);
}

float ovTan(float x)
{
    return ovSin(x) / ovCos(x);
}

float ovAcos(float x)
{
    float t = fabs(x);
    float r = ((-0.0187293f * t + 0.0742610f) * t - 0.2121144f) * t + 1.5707288f;
    r = r * sqrt(1.f - t);
    return (x < 0.f) ? 3.14159265358979f - r : r;
}

float ovAtan2(float y, float x)
{
    float ax = fabs(x), ay = fabs(y);
    float a = min(ax, ay) / max(ax, ay);
    float s = a * a;
    float r = a * (((((-0.013480470f * s + 0.057477314f) * s - 0.121239071f) * s + 0.195635925f) * s - 0.332994597f) * s +
                   0.999995630f);
    if (ay > ax)
        r = 1.570796327f - r;
    if (x < 0.f)
        r = 3.141592654f - r;
    if (y < 0.f)
        r = -r;
    return r;
}

float ovPow2(float p)
{
    float offset = (p < 0.f) ? 1.f : 0.f;
    float c = (p < -126.f) ? -126.f : p;
    int w = (int)c;
    float z = c - (float)w + offset;
    uint bits = (uint)((float)(1 << 23) * (c + 121.2740575f + 27.7280233f / (4.84252568f - z) - 1.49012907f * z));
    return as_float(bits);
}

float ovExp(float p)
{
    return ovPow2(1.442695040f * p);
}
#endif

#define sqrtf ovSqrt

float4 exp3(float4 v)
{
    return (float4)(ovExp(v.x), ovExp(v.y), ovExp(v.z), 0.f);
}

float4 exp4(float4 v)
{
    return (float4)(ovExp(v.x), ovExp(v.y), ovExp(v.z), ovExp(v.w));
}

// ---------------------------------------------------------------------------
// Vectors and planes

float4 cross3(float4 a, float4 b)
{
    return cross(a, b);
}

float dot3F4(float4 a, float4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length3Squared(float4 a)
{
    return dot3F4(a, a);
}

float length3(float4 a)
{
    return sqrtf(dot3F4(a, a));
}

float dot4(float4 a, float4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

float dot2(float2 a, float2 b)
{
    return dot(a, b);
}

float dot3w1(float4 point, float4 eqn)
{
    return dot3F4(point, eqn) + eqn.w;
}

float4 ovNormalize4(float4 v)
{
    return normalize(v);
}

float4 ovNormalize3(float4 v)
{
    v.w = 0.f;
    return ovNormalize4(v);
}

float4 normalize3(float4 v)
{
    return ovNormalize3(v);
}

float4 normalize4(float4 a)
{
    return (1.f / sqrt(dot4(a, a))) * a;
}

float4 createEquation(float4 a, float4 b, float4 c)
{
    float4 eqn = normalize3(cross3(b - a, c - a));
    eqn.w = -dot3F4(eqn, a);
    return eqn;
}

float intersectPlaneLine(float4 planeEqn, float4 vec, float4 orig)
{
    return (-planeEqn.w - dot3F4(planeEqn, orig)) / dot3F4(planeEqn, vec);
}

bool isZero3(float4 v)
{
    return v.x == 0.f && v.y == 0.f && v.z == 0.f;
}

bool isZero4(float4 v)
{
    return v.x == 0.f && v.y == 0.f && v.z == 0.f && v.w == 0.f;
}

float sphericalPhi(float4 v)
{
    float p = ovAtan2(v.z, v.x);
    return (p < 0.f) ? p + 2.f * PI : p;
}

float sphericalTheta(float4 v)
{
    return ovAcos(clamp(v.y, -1.f, 1.f));
}

float2 SphericalCrdUtils_vecToAngle(float4 v)
{
    return (float2)(ovAcos(v.y), ovAtan2(v.x, v.z));
}

float4 calcBaryCrd(float4 p, float4 a, float4 b, float4 c)
{
    float4 r;
    r.z = length3(cross3(p - a, b - a));
    r.x = length3(cross3(p - b, c - b));
    r.y = length3(cross3(p - c, a - c));
    float sum = r.x + r.y + r.z;
    r.x /= sum;
    r.y /= sum;
    r.z /= sum;
    r.w = 0.f;
    return r;
}

bool isInside(float4 x, float4 a, float4 b, float4 na, float4 nb)
{
    return dot3F4(cross3(b - a, na + nb), x - a) > 0.f;
}

void getBasis(float4 up, float4* tangent, float4* bitangent)
{
    float4 axis = (fabs(up.x) > 0.0001f) ? (float4)(0.f, 1.f, 0.f, 0.f) : (float4)(1.f, 0.f, 0.f, 0.f);
    *tangent = normalize3(cross3(axis, up));
    *bitangent = normalize3(cross3(up, *tangent));
}

void swap2(float* a, float* b)
{
    float t = *a;
    *a = *b;
    *b = t;
}

// ---------------------------------------------------------------------------
// Matrices

Matrix2x2 mt2Set(float a, float b, float c, float d)
{
    Matrix2x2 m;
    m.m_row[0] = (float2)(a, b);
    m.m_row[1] = (float2)(c, d);
    return m;
}

Matrix2x2 mt2Zero(void)
{
    return mt2Set(0.f, 0.f, 0.f, 0.f);
}

Matrix2x2 mt2Identity(void)
{
    return mt2Set(1.f, 0.f, 0.f, 1.f);
}

Matrix2x2 mt2Transpose(Matrix2x2 m)
{
    return mt2Set(m.m_row[0].x, m.m_row[1].x, m.m_row[0].y, m.m_row[1].y);
}

Matrix2x2 mt2Mul(Matrix2x2 a, Matrix2x2 b)
{
    Matrix2x2 t = mt2Transpose(b);
    return mt2Set(dot2(a.m_row[0], t.m_row[0]), dot2(a.m_row[0], t.m_row[1]), dot2(a.m_row[1], t.m_row[0]),
                  dot2(a.m_row[1], t.m_row[1]));
}

float2 mt2Project(Matrix2x2 m, float2 v)
{
    return (float2)(dot2(m.m_row[0], v), dot2(m.m_row[1], v));
}

Matrix2x2 mt2Scale(Matrix2x2 m, float s)
{
    m.m_row[0] *= s;
    m.m_row[1] *= s;
    return m;
}

Matrix3x3 mtSet(float4 a, float4 b, float4 c)
{
    Matrix3x3 m;
    m.m_row[0] = a;
    m.m_row[1] = b;
    m.m_row[2] = c;
    return m;
}

Matrix3x3 mtZero(void)
{
    return mtSet(f4_zero, f4_zero, f4_zero);
}

Matrix3x3 mtIdentity(void)
{
    return mtSet((float4)(1.f, 0.f, 0.f, 0.f), (float4)(0.f, 1.f, 0.f, 0.f), (float4)(0.f, 0.f, 1.f, 0.f));
}

Matrix3x3 mtTranspose(Matrix3x3 m)
{
    return mtSet((float4)(m.m_row[0].x, m.m_row[1].x, m.m_row[2].x, 0.f),
                 (float4)(m.m_row[0].y, m.m_row[1].y, m.m_row[2].y, 0.f),
                 (float4)(m.m_row[0].z, m.m_row[1].z, m.m_row[2].z, 0.f));
}

Matrix3x3 mtMul(Matrix3x3 a, Matrix3x3 b)
{
    Matrix3x3 t = mtTranspose(b);
    Matrix3x3 r;
    for (int i = 0; i < 3; i++)
    {
        float4 row = a.m_row[i];
        row.w = 0.f;
        r.m_row[i] = (float4)(dot3F4(row, t.m_row[0]), dot3F4(row, t.m_row[1]), dot3F4(row, t.m_row[2]), 0.f);
    }
    return r;
}

float4 mtMul1(Matrix3x3 m, float4 v)
{
    return (float4)(dot3F4(m.m_row[0], v), dot3F4(m.m_row[1], v), dot3F4(m.m_row[2], v), 0.f);
}

Matrix3x3 mtMul2(float s, Matrix3x3 m)
{
    return mtSet(s * m.m_row[0], s * m.m_row[1], s * m.m_row[2]);
}

Matrix3x3 mtInvert(Matrix3x3 m)
{
    float4 r0 = m.m_row[0], r1 = m.m_row[1], r2 = m.m_row[2];
    float det = r0.x * r1.y * r2.z + r0.y * r1.z * r2.x + r0.z * r1.x * r2.y - r0.z * r1.y * r2.x -
                r0.y * r1.x * r2.z - r0.x * r1.z * r2.y;
    if (det == 0.f)
        return mtIdentity();
    Matrix3x3 adj;
    adj.m_row[0] = (float4)(r1.y * r2.z - r1.z * r2.y, r0.z * r2.y - r0.y * r2.z, r0.y * r1.z - r0.z * r1.y, 0.f);
    adj.m_row[1] = (float4)(r1.z * r2.x - r1.x * r2.z, r0.x * r2.z - r0.z * r2.x, r0.z * r1.x - r0.x * r1.z, 0.f);
    adj.m_row[2] = (float4)(r1.x * r2.y - r1.y * r2.x, r0.y * r2.x - r0.x * r2.y, r0.x * r1.y - r0.y * r1.x, 0.f);
    return mtMul2(1.f / det, adj);
}

Matrix4x4 mt4x4Transpose(Matrix4x4 m)
{
    Matrix4x4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m_elem[i][j] = m.m_elem[j][i];
    return r;
}

float4 mt4x4Mul1(Matrix4x4 m, float4 v)
{
    return (float4)(dot4(m.m_row[0], v), dot4(m.m_row[1], v), dot4(m.m_row[2], v), dot4(m.m_row[3], v));
}

float4 mt4x4MulVector3(Matrix4x4 m, float4 v)
{
    return (float4)(m.m_row[0].x * v.x + m.m_row[1].x * v.y + m.m_row[2].x * v.z,
                    m.m_row[0].y * v.x + m.m_row[1].y * v.y + m.m_row[2].y * v.z,
                    m.m_row[0].z * v.x + m.m_row[1].z * v.y + m.m_row[2].z * v.z, 0.f);
}

// ---------------------------------------------------------------------------
// Quaternions

// A unit quaternion: the quick sine and cosine (the programs' default) are not exactly on the
// unit circle, and a longer or shorter quaternion would scale what it turns, by its squared length
// both ways (its conjugate then no longer undoes it).
Quaternion qtSet(float4 axis, float angle)
{
    float4 n = normalize3(axis);
    float4 q = n * ovSin(angle / 2.f);
    q.w = ovCos(angle / 2.f);
    const float l2 = dot4(q, q);
    return l2 > 0.f ? q * rsqrt(l2) : q;
}

Quaternion qtSetX(float angle)
{
    return qtSet((float4)(1.f, 0.f, 0.f, 0.f), angle);
}

Quaternion qtSetY(float angle)
{
    return qtSet((float4)(0.f, 1.f, 0.f, 0.f), angle);
}

Quaternion qtSetZ(float angle)
{
    return qtSet((float4)(0.f, 0.f, 1.f, 0.f), angle);
}

Quaternion qtMul(Quaternion a, Quaternion b)
{
    Quaternion r = cross3(a, b) + a.w * b + b.w * a;
    r.w = a.w * b.w - dot3F4(a, b);
    return r;
}

Quaternion qtNormalize(Quaternion q)
{
    return ovNormalize4(q);
}

Quaternion qtInvert(Quaternion q)
{
    return (Quaternion)(-q.x, -q.y, -q.z, q.w);
}

float4 qtRotate(Quaternion q, float4 v)
{
    Quaternion p = (Quaternion)(v.x, v.y, v.z, 0.f);
    return qtMul(qtMul(q, p), qtInvert(q));
}

float4 qtInvRotate(Quaternion q, float4 v)
{
    return qtRotate(qtInvert(q), v);
}

Matrix3x3 qtGetRotationMatrix(Quaternion q)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    return mtSet((float4)(1.f - 2.f * y * y - 2.f * z * z, 2.f * x * y - 2.f * w * z, 2.f * x * z + 2.f * w * y, 0.f),
                 (float4)(2.f * x * y + 2.f * w * z, 1.f - 2.f * x * x - 2.f * z * z, 2.f * y * z - 2.f * w * x, 0.f),
                 (float4)(2.f * x * z - 2.f * w * y, 2.f * y * z + 2.f * w * x, 1.f - 2.f * x * x - 2.f * y * y, 0.f));
}

float4 transform(float4 p, float4 translation, Quaternion orientation)
{
    return qtRotate(orientation, p) + translation;
}

float4 invTransform(float4 p, float4 translation, Quaternion orientation)
{
    return qtRotate(qtInvert(orientation), p - translation);
}

// ---------------------------------------------------------------------------
// Half floats

float4 makeFloat4From4Halfs(const half* h)
{
    return vload_half4(0, h);
}

float4 makeFloat3From4Halfs(const half* h)
{
    return (float4)(vload_half(0, h), vload_half(1, h), vload_half(2, h), 0.f);
}

float4 makeFloat4From4HalfsG(__global const half* h)
{
    return vload_half4(0, h);
}

float4 makeFloat3From4HalfsG(__global const half* h)
{
    return (float4)(vload_half(0, h), vload_half(1, h), vload_half(2, h), 0.f);
}

void store4HalfsFromFloat4(float4 v, half* h)
{
    vstore_half4_rte(v, 0, h);
}

void store4HalfsFromFloat4G(float4 v, __global half* h)
{
    vstore_half4_rte(v, 0, h);
}

// ---------------------------------------------------------------------------
// Piecewise-constant distributions, serialised as floats: a one-dimensional
// record is n (as int bits), n densities, n + 1 cumulative values.

__global const float* std_upper_bound(__global const float* first, __global const float* last, float value)
{
    int count = (int)(last - first);
    while (count > 0)
    {
        int step = count / 2;
        __global const float* it = first + step;
        if (!(value < *it))
        {
            first = it + 1;
            count -= step + 1;
        }
        else
            count = step;
    }
    return first;
}

float Distribution1D_SampleContinuous(__global const float* d, float u, float* pdf, int* offset)
{
    int n = as_int(d[0]);
    __global const float* func = d + 1;
    __global const float* cdf = d + 1 + n;
    if (cdf[0] >= u)
    {
        *pdf = func[0];
        if (offset)
            *offset = 0;
        return 0.f;
    }
    if (u >= cdf[n])
    {
        *pdf = func[n - 1];
        if (offset)
            *offset = n - 1;
        return 1.f;
    }
    int k = (int)(std_upper_bound(cdf, cdf + n + 1, u) - cdf) - 1;
    float du = (u - cdf[k]) / (cdf[k + 1] - cdf[k]);
    *pdf = func[k];
    if (offset)
        *offset = k;
    return ((float)k + du) / (float)n;
}

int Distribution1D_SampleDiscrete(__global const float* d, float u, float* pdf, float* du)
{
    int n = as_int(d[0]);
    __global const float* func = d + 1;
    __global const float* cdf = d + 1 + n;
    int k;
    float remapped;
    if (cdf[0] >= u)
    {
        k = 0;
        remapped = 0.f;
    }
    else if (u >= cdf[n])
    {
        k = n - 1;
        remapped = 1.f;
    }
    else
    {
        k = (int)(std_upper_bound(cdf, cdf + n + 1, u) - cdf) - 1;
        remapped = (u - cdf[k]) / (cdf[k + 1] - cdf[k]);
    }
    *pdf = func[k] * (1.f / (float)n);
    if (du)
        *du = remapped;
    return k;
}

int Distribution1D_Offset(__global const float* d, float u)
{
    int n = as_int(d[0]);
    return min(n - 1, (int)floor(u * (float)n));
}

float Distribution1D_Pdf(__global const float* d, float u)
{
    return d[1 + Distribution1D_Offset(d, u)];
}

float Distribution1D_DiscretePdf(__global const float* d, int offset)
{
    int n = as_int(d[0]);
    return d[1 + offset] / (float)n;
}

__global const float* Distribution2D_Row(__global const float* d, int row)
{
    int width = as_int(d[0]);
    int height = as_int(d[1]);
    return d + 2 + (2 * height + 2) + row * (2 * width + 2);
}

float2 Distribution2D_SampleContinuous(__global const float* d, float u0, float u1, float2* uv, float* pdf)
{
    float pdfV, pdfU;
    int row;
    uv->y = Distribution1D_SampleContinuous(d + 2, u1, &pdfV, &row);
    uv->x = Distribution1D_SampleContinuous(Distribution2D_Row(d, row), u0, &pdfU, 0);
    *pdf = pdfU * pdfV;
    return *uv;
}

float Distribution2D_Pdf(__global const float* d, float u0, float u1)
{
    int row = Distribution1D_Offset(d + 2, u1);
    return Distribution1D_Pdf(Distribution2D_Row(d, row), u0) * Distribution1D_Pdf(d + 2, u1);
}
