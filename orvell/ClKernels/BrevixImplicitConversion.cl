// Value conversions between the port types of material nodes (bool, int, float, vec2, vec3,
// colour), all carried as float4, and the reduction of a float4 to one float.
// A conversion code is (source type id << 16) | target type id, with the ids bool 0, int 1,
// float 2, vec2 3, vec3 4, colour 5. Codes without an entry below leave the value unchanged.
// Needs Math.cl and BrevixColorConversion.cl first on the device; the host compiles the same
// text as C++ (ClKernels/host).

#ifndef BREVIX_IMPLICIT_CONVERSION_CL
#define BREVIX_IMPLICIT_CONVERSION_CL

#ifndef BREVIX_COLOR_CONVERSION_CL
// Programs list BrevixColorConversion.cl first; this declaration lets the text also compile on
// its own.
float Luminance(float4 c);
#endif

enum VLM_CONVERSION_ID
{
    BOOL_VEC2 = 0x3,
    BOOL_VEC3 = 0x4,
    BOOL_COL = 0x5,
    INT_BOOL = 0x10000,
    INT_VEC2 = 0x10003,
    INT_VEC3 = 0x10004,
    INT_COL = 0x10005,
    FLOAT_BOOL = 0x20000,
    FLOAT_INT = 0x20001,
    FLOAT_VEC2 = 0x20003,
    FLOAT_VEC3 = 0x20004,
    FLOAT_COL = 0x20005,
    VEC2_BOOL = 0x30000,
    VEC2_INT = 0x30001,
    VEC2_FLOAT = 0x30002,
    VEC2_VEC3 = 0x30004,
    VEC2_COL = 0x30005,
    VEC3_BOOL = 0x40000,
    VEC3_INT = 0x40001,
    VEC3_FLOAT = 0x40002,
    VEC3_VEC2 = 0x40003,
    COL_BOOL = 0x50000,
    COL_INT = 0x50001,
    COL_FLOAT = 0x50002,
    COL_VEC2 = 0x50003
};

// Reduction kinds of BrevixConvertToFloat; any other value selects x.
#define BREVIX_TO_FLOAT_X 0
#define BREVIX_TO_FLOAT_Y 1
#define BREVIX_TO_FLOAT_Z 2
#define BREVIX_TO_FLOAT_W 3
#define BREVIX_TO_FLOAT_AVERAGE 4
#define BREVIX_TO_FLOAT_LENGTH 5
#define BREVIX_TO_FLOAT_SQUARED_LENGTH 6
#define BREVIX_TO_FLOAT_LUMINANCE 7
#define BREVIX_TO_FLOAT_SUM 8
#define BREVIX_TO_FLOAT_MIN 9
#define BREVIX_TO_FLOAT_MAX 10

// v converted to a 32-bit integer toward zero and back.
static inline float truncatedValue(float v)
{
    return (float)convert_int(v);
}

static inline float4 ConvertInput(float4 value, uint conversionType)
{
    float4 v = value;
    switch (conversionType)
    {
    case BOOL_VEC2:
    {
        float b = (v.x != 0.f) ? 1.f : 0.f;
        return make_float4(b, b, 0.f, 0.f);
    }
    case BOOL_VEC3:
    case BOOL_COL:
    case INT_BOOL:
    case FLOAT_BOOL:
        return make_float4((v.x != 0.f) ? 1.f : 0.f);
    case INT_VEC2:
    case FLOAT_VEC2:
        return make_float4(v.x, v.x, 0.f, 0.f);
    case INT_VEC3:
    case INT_COL:
    case FLOAT_VEC3:
    case FLOAT_COL:
        return make_float4(v.x);
    case FLOAT_INT:
        return make_float4(truncatedValue(v.x));
    case VEC2_BOOL:
        return (v.x + v.y != 0.f) ? make_float4(1.f, 1.f, 0.f, 0.f) : make_float4(0.f);
    case VEC2_INT:
        return make_float4(truncatedValue(sqrt(v.x * v.x + v.y * v.y)));
    case VEC2_FLOAT:
        return make_float4(sqrt(v.x * v.x + v.y * v.y));
    case VEC2_VEC3:
    case VEC2_COL:
    case VEC3_VEC2:
    case COL_VEC2:
        return make_float4(v.x, v.y, 0.f, 0.f);
    case VEC3_BOOL:
    case COL_BOOL:
        return make_float4((v.x + v.y + v.z != 0.f) ? 1.f : 0.f);
    case VEC3_INT:
        return make_float4(truncatedValue(length3(v)));
    case VEC3_FLOAT:
        return make_float4(length3(v));
    case COL_INT:
        return make_float4(truncatedValue((v.x + v.y + v.z) * 0.33333334f));
    case COL_FLOAT:
        return make_float4((v.x + v.y + v.z) * 0.33333334f);
    default:
        return v;
    }
}

// One float of a float4; useAlpha != 0 lets w take part in the averages, lengths, sums and
// extremes.
static inline float BrevixConvertToFloat(float4 c0, int op, int useAlpha)
{
    switch (op)
    {
    case BREVIX_TO_FLOAT_Y:
        return c0.y;
    case BREVIX_TO_FLOAT_Z:
        return c0.z;
    case BREVIX_TO_FLOAT_W:
        return c0.w;
    case BREVIX_TO_FLOAT_AVERAGE:
        return useAlpha ? (c0.x + c0.y + c0.z + c0.w) / 4.f : (c0.x + c0.y + c0.z) / 3.f;
    case BREVIX_TO_FLOAT_LENGTH:
        return useAlpha ? sqrt(dot4(c0, c0)) : length3(c0);
    case BREVIX_TO_FLOAT_SQUARED_LENGTH:
        return useAlpha ? dot4(c0, c0) : dot3F4(c0, c0);
    case BREVIX_TO_FLOAT_LUMINANCE:
        return Luminance(c0);
    case BREVIX_TO_FLOAT_SUM:
        return useAlpha ? c0.x + c0.y + c0.z + c0.w : c0.x + c0.y + c0.z;
    case BREVIX_TO_FLOAT_MIN:
    {
        float m = min(c0.x, min(c0.y, c0.z));
        return useAlpha ? min(m, c0.w) : m;
    }
    case BREVIX_TO_FLOAT_MAX:
    {
        float m = max(c0.x, max(c0.y, c0.z));
        return useAlpha ? max(m, c0.w) : m;
    }
    default:
        return c0.x;
    }
}

#endif
