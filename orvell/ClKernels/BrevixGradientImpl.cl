// The gradient shader: turns a UV (linear, radial, circular, box, star and four-corner ramps)
// or a position (linear, cylindrical and spherical ramps) into a ramp position and evaluates
// the ramp.
// Needs BrevixNoiseCore.cl (turbulence) and BrevixGradientCore.cl first on the device; the host
// compiles the same text as C++ (ClKernels/host).

// Without the texts it needs before it, the text compiles to nothing.
#if !defined(BREVIX_GRADIENT_IMPL_CL) && defined(BREVIX_GRADIENT_CORE_CL) && defined(BREVIX_NOISE_CORE_CL)
#define BREVIX_GRADIENT_IMPL_CL

typedef enum
{
    GRADIENT_TYPE_2D_U = 2000,
    GRADIENT_TYPE_2D_V = 2001,
    GRADIENT_TYPE_2D_DIAG = 2002,
    GRADIENT_TYPE_2D_RAD = 2003,
    GRADIENT_TYPE_2D_CIRC = 2004,
    GRADIENT_TYPE_2D_BOX = 2005,
    GRADIENT_TYPE_2D_STAR = 2006,
    GRADIENT_TYPE_2D_FOUR_CORNER = 2007,
    GRADIENT_TYPE_3D_LINEAR = 2008,
    GRADIENT_TYPE_3D_CYLINDRICAL = 2009,
    GRADIENT_TYPE_3D_SPHERICAL = 2010
} GradientType;

#define GRADIENT_FLAG_GRAYSCALE 1
#define GRADIENT_FLAG_CYCLE 2
#define GRADIENT_FLAG_ABSOLUTE 4
#define GRADIENT_FLAG_3D 8

// Header of a gradient-shader buffer (76 bytes); knots and, with turbulence, the two noise
// tables follow at the byte offsets it gives.
typedef struct
{
    int _offsetToKnots;
    int _offsetToPermutationTable;
    int _offsetToGradient3dTable;
    float _knotMaxColor;
    int _knotsCount;
    int _gradientShaderType;
    float _startX;
    float _startY;
    float _startZ;
    float _endX;
    float _endY;
    float _endZ;
    float _radius;
    float _turbulence;
    float _octaves;
    float _scale;
    float _sinAngle;
    float _cosAngle;
    int _flags;
} GradientShaderParameters;

#define GRADIENT_SHADER_HEADER_BYTES 76

typedef struct
{
    GLOBAL(const GradientKnot) _gradientKnots;
    GLOBAL(const ushort) _permutationTable;
    GLOBAL(const float) _noiseGradient3dTable;
    float _knotMaxColor;
    int _knotsCount;
    int _gradientShaderType;
    float4 _start;
    float4 _end;
    float _radius;
    float _turbulence;
    float _octaves;
    float _scale;
    float _sinAngle;
    float _cosAngle;
    bool _isGrayScale;
    bool _cycle;
    bool _absolute;
    bool _is3d;
} GradientShader;

// The turbulence tables (permutation of 16-bit entries, 3D gradients of four floats) lie inside
// the buffer at their alignments.
static inline bool GradientShaderTablesInside(GLOBAL(const GradientShaderParameters) h, int sizeBytes)
{
    return (h->_offsetToPermutationTable & 1) == 0 && h->_offsetToPermutationTable >= 0 &&
           h->_offsetToPermutationTable <= sizeBytes &&
           2 * NOISE_PERMUTATION_ENTRIES <= sizeBytes - h->_offsetToPermutationTable &&
           BrevixRangeInside(h->_offsetToGradient3dTable, NOISE_GRADIENT3D_ENTRIES, 16, sizeBytes);
}

// Fills the evaluator's view of a gradient-shader buffer of sizeBytes bytes. A missing or short
// buffer, or knots reaching outside it, yields a shader without knots; noise tables outside the
// buffer turn turbulence off. Returns whether the buffer was accepted.
static inline bool InitGradientShaderParameters(GLOBAL(const uchar) data, int sizeBytes, GradientShader* gs)
{
    gs->_gradientKnots = 0;
    gs->_permutationTable = 0;
    gs->_noiseGradient3dTable = 0;
    gs->_knotsCount = 0;
    gs->_knotMaxColor = 1.f;
    gs->_gradientShaderType = 0;
    gs->_start = make_float4(0.f, 0.f, 0.f, 0.f);
    gs->_end = make_float4(0.f, 0.f, 0.f, 0.f);
    gs->_radius = 0.f;
    gs->_turbulence = 0.f;
    gs->_octaves = 0.f;
    gs->_scale = 0.f;
    gs->_sinAngle = 0.f;
    gs->_cosAngle = 1.f;
    gs->_isGrayScale = false;
    gs->_cycle = false;
    gs->_absolute = false;
    gs->_is3d = false;
    if (data == 0 || sizeBytes < GRADIENT_SHADER_HEADER_BYTES)
        return false;
    GLOBAL(const GradientShaderParameters) h = (GLOBAL(const GradientShaderParameters))(data);
    if (!BrevixRangeInside(h->_offsetToKnots, h->_knotsCount, GRADIENT_KNOT_BYTES, sizeBytes))
        return false;
    gs->_gradientKnots = (GLOBAL(const GradientKnot))(data + h->_offsetToKnots);
    gs->_knotsCount = h->_knotsCount;
    gs->_knotMaxColor = h->_knotMaxColor;
    gs->_gradientShaderType = h->_gradientShaderType;
    gs->_start = make_float4(h->_startX, h->_startY, h->_startZ, 0.f);
    gs->_end = make_float4(h->_endX, h->_endY, h->_endZ, 0.f);
    gs->_radius = h->_radius;
    gs->_octaves = h->_octaves;
    gs->_scale = h->_scale;
    gs->_sinAngle = h->_sinAngle;
    gs->_cosAngle = h->_cosAngle;
    gs->_isGrayScale = (h->_flags & GRADIENT_FLAG_GRAYSCALE) != 0;
    gs->_cycle = (h->_flags & GRADIENT_FLAG_CYCLE) != 0;
    gs->_absolute = (h->_flags & GRADIENT_FLAG_ABSOLUTE) != 0;
    gs->_is3d = (h->_flags & GRADIENT_FLAG_3D) != 0;
    if (h->_turbulence > 0.f && GradientShaderTablesInside(h, sizeBytes))
    {
        gs->_turbulence = h->_turbulence;
        gs->_permutationTable = (GLOBAL(const ushort))(data + h->_offsetToPermutationTable);
        gs->_noiseGradient3dTable = (GLOBAL(const float))(data + h->_offsetToGradient3dTable);
    }
    return true;
}

// Vector from the closest point of the line to the point (zero for a zero direction).
static inline float4 PointLineDistance(float4 lineOrigin, float4 lineDirection, float4 point)
{
    float l = dot3F4(lineDirection, lineDirection);
    if (l == 0.f)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    return point - (lineOrigin + (dot3F4(point - lineOrigin, lineDirection) / l) * lineDirection);
}

static inline float GradientLength4(float4 v)
{
    return sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
}

static inline float4 TransformUVsAndCalculateGradient(const GradientShader* gs, float2 uv, float4 position)
{
    float dx = uv.x - 0.5f;
    float dy = uv.y - 0.5f;
    float u = gs->_cosAngle * dx - gs->_sinAngle * dy + 0.5f;
    float v = gs->_sinAngle * dx + gs->_cosAngle * dy + 0.5f;
    float s = 0.f;
    switch (gs->_gradientShaderType)
    {
    case GRADIENT_TYPE_2D_U:
        s = u;
        break;
    case GRADIENT_TYPE_2D_V:
        s = 1.f - v;
        break;
    case GRADIENT_TYPE_2D_DIAG:
        s = (u + v) * 0.5f;
        break;
    case GRADIENT_TYPE_2D_RAD:
    {
        float x = u - 0.5f;
        float y = v - 0.5f;
        if (x == 0.f)
            x = 0.00001f;
        float a = atan(y / x);
        if (x < 0.f)
            a += PI;
        if (a < 0.f)
            a += 2.f * PI;
        s = a / (2.f * PI);
        break;
    }
    case GRADIENT_TYPE_2D_CIRC:
        s = sqrt(2.f * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)));
        break;
    case GRADIENT_TYPE_2D_BOX:
        s = 2.f * fmax(fabs(u - 0.5f), fabs(v - 0.5f));
        break;
    case GRADIENT_TYPE_2D_STAR:
    {
        float x = fabs(u - 0.5f) - 0.5f;
        float y = fabs(v - 0.5f) - 0.5f;
        s = sqrt(2.f * (x * x + y * y));
        break;
    }
    case GRADIENT_TYPE_2D_FOUR_CORNER:
    {
        int n = gs->_knotsCount;
        float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
        float4 c1 = n > 0 ? GradientKnotColor(gs->_gradientKnots, 0) : zero;
        float4 c2 = n > 1 ? GradientKnotColor(gs->_gradientKnots, 1) : zero;
        float4 c3 = n > 2 ? GradientKnotColor(gs->_gradientKnots, 2) : zero;
        float4 c4 = n > 3 ? GradientKnotColor(gs->_gradientKnots, 3) : zero;
        float cu = clamp(u, 0.f, 1.f);
        return GradientLerp(GradientLerp(c1, c2, cu), GradientLerp(c3, c4, cu), clamp(v, 0.f, 1.f));
    }
    case GRADIENT_TYPE_3D_LINEAR:
    {
        float4 g = gs->_end - gs->_start;
        float lg = GradientLength4(g);
        float4 dir = lg != 0.f ? g / lg : make_float4(0.f, 0.f, 0.f, 0.f);
        s = dot3F4(position - gs->_start, dir);
        if (lg != 0.f)
            s = clamp(s / lg, 0.f, 1.f);
        break;
    }
    case GRADIENT_TYPE_3D_CYLINDRICAL:
        if (gs->_radius == 0.f)
            return make_float4(0.f, 0.f, 0.f, 0.f);
        s = clamp(GradientLength4(PointLineDistance(gs->_start, gs->_end - gs->_start, position)) / gs->_radius, 0.f,
                  1.f);
        break;
    case GRADIENT_TYPE_3D_SPHERICAL:
        if (gs->_radius == 0.f)
            return make_float4(0.f, 0.f, 0.f, 0.f);
        s = clamp(GradientLength4(position - gs->_start) / gs->_radius, 0.f, 1.f);
        break;
    default:
        break;
    }
    return CalcGradientPixel(s, gs->_gradientKnots, gs->_knotMaxColor, gs->_knotsCount, gs->_isGrayScale);
}

// Results of GradientBufferCheck.
#define GRADIENT_BUFFER_OK 0
#define GRADIENT_BUFFER_TOO_SHORT 1
#define GRADIENT_BUFFER_BAD_KNOTS 2
#define GRADIENT_BUFFER_BAD_TABLES 3
#define GRADIENT_BUFFER_BAD_PERMUTATION 4

// Checks a node's data buffer of sizeBytes bytes before the scene uses it: a knot buffer
// (isShader false) or a gradient-shader buffer. The knots must lie inside the buffer and, for a
// shader with turbulence, the noise tables too, with every permutation entry below 1024 (so
// that no noise lookup leaves its tables). Returns GRADIENT_BUFFER_OK or the first fault.
static inline int GradientBufferCheck(GLOBAL(const uchar) data, int sizeBytes, bool isShader)
{
    if (!isShader)
    {
        if (data == 0 || sizeBytes < GRADIENT_KNOT_BUFFER_HEADER_BYTES)
            return GRADIENT_BUFFER_TOO_SHORT;
        if (!BrevixRangeInside(BrevixReadInt(data, 0), BrevixReadInt(data, 8), GRADIENT_KNOT_BYTES, sizeBytes))
            return GRADIENT_BUFFER_BAD_KNOTS;
        return GRADIENT_BUFFER_OK;
    }
    if (data == 0 || sizeBytes < GRADIENT_SHADER_HEADER_BYTES)
        return GRADIENT_BUFFER_TOO_SHORT;
    GLOBAL(const GradientShaderParameters) h = (GLOBAL(const GradientShaderParameters))(data);
    if (!BrevixRangeInside(h->_offsetToKnots, h->_knotsCount, GRADIENT_KNOT_BYTES, sizeBytes))
        return GRADIENT_BUFFER_BAD_KNOTS;
    if (!(h->_turbulence > 0.f))
        return GRADIENT_BUFFER_OK;
    if (!GradientShaderTablesInside(h, sizeBytes))
        return GRADIENT_BUFFER_BAD_TABLES;
    GLOBAL(const ushort) permutationTable = (GLOBAL(const ushort))(data + h->_offsetToPermutationTable);
    for (int i = 0; i < NOISE_PERMUTATION_ENTRIES; i++)
        if (NOISE_PERM(i) > PERMUTATIONTABLEMASK)
            return GRADIENT_BUFFER_BAD_PERMUTATION;
    return GRADIENT_BUFFER_OK;
}

// Absolute 3D turbulence over the shader's two tables.
static inline float GradientTurbulence(const GradientShader* gs, float4 q)
{
    return Turbulence(q, gs->_octaves, true, gs->_permutationTable, gs->_noiseGradient3dTable, 0, 0, 0, false);
}

// The UV displaced by turbulence driven by inputUV: towards the noise with _absolute, else about
// it.
static inline float2 ApplyTurbulenceToUV(const GradientShader* gs, float4 inputUV, float2 uv)
{
    float f = gs->_scale * 5.f;
    float2 r = make_float2(GradientTurbulence(gs, inputUV * f),
                           GradientTurbulence(gs, (inputUV + make_float4(0.34f, 13.0f, 2.43f, 0.f)) * f));
    if (gs->_absolute)
        return uv + (r - uv) * gs->_turbulence;
    return uv + (r - make_float2(0.5f, 0.5f)) * gs->_turbulence;
}

// The whole gradient shader of node data dataId (no data: zero).
static inline float4 EvaluateGradient(int dataId, float4 inputUV, float4 position, TEXTURE_ARGS)
{
    GradientShader gs;
    InitGradientShaderParameters(GetRawPointer(dataId, TEXTURE_ARGS_PASS), GetRawSize(dataId, TEXTURE_ARGS_PASS),
                                 &gs);
    if (gs._knotsCount == 0)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    if (gs._knotsCount == 1)
    {
        float4 c = GradientKnotColor(gs._gradientKnots, 0);
        return make_float4(c.x, c.y, c.z, 0.f);
    }
    float2 uv = make_float2(inputUV.x, inputUV.y);
    if (gs._turbulence > 0.f)
    {
        if (gs._is3d)
        {
            inputUV = position;
            float o = gs._scale * 0.5f;
            float4 d = make_float4(GradientTurbulence(&gs, position * o),
                                   GradientTurbulence(&gs, (position + make_float4(0.34f, 13.0f, 2.43f, 0.f)) * o),
                                   GradientTurbulence(&gs, (position + make_float4(2.38f, 1.30f, 17.9f, 0.f)) * o), 0.f);
            position = position + d * gs._turbulence;
        }
        uv = ApplyTurbulenceToUV(&gs, inputUV, uv);
    }
    return TransformUVsAndCalculateGradient(&gs, uv, position);
}

#endif
