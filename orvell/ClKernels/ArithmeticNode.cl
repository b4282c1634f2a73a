// The arithmetic node of graph materials: one float4 from up to four float4 operands and an
// operation code (Ops; the values are stored in materials and programs, so they never change).
// Truth values are 1.0 and 0.0. A selector is an operand's x truncated toward zero.
// Needs Math.cl, GraphMaterialSystem.cl (the operation codes) and BrevixColorConversion.cl first on
// the device; the host compiles the same
// text as C++ (ClKernels/host), where PI is the exact float value, the arc-cosine and
// two-argument arc-tangent are exact and lane equality is tolerant (1e-4).

#ifndef ARITHMETIC_NODE_CL
#define ARITHMETIC_NODE_CL

#ifndef BREVIX_COLOR_CONVERSION_CL
// Programs list BrevixColorConversion.cl first; these declarations let the text also compile on
// its own.
float4 ConvertToRGBColorSpace(float4 c, int from);
float4 ConvertToHSVColorSpace(float4 c, int from);
float4 ConvertToHSLColorSpace(float4 c, int from);
float4 ConvertToXYZColorSpace(float4 c, int from);
float4 ConvertToCMYColorSpace(float4 c, int from);
#endif


// Lanes that are exactly -1 become +1 (the kernel language's vector true); others stay.
static inline float4 arithMinusOneToOne(float4 v)
{
    int4 isMinusOne = isequal(v, make_float4(-1.f));
    return select(v, make_float4(1.f), isMinusOne);
}

// (a, a, a, 1) with a = 1 when cond holds.
static inline float4 arithScalarTruth(int cond)
{
    float a = cond ? 1.f : 0.f;
    return make_float4(a, a, a, 1.f);
}

// Arguments below FLT_EPSILON are raised to it; NaN stays NaN.
static inline float arithAtLeastEpsilon(float x)
{
    return (x < FLT_EPSILON) ? FLT_EPSILON : x;
}

// Lanes whose divisor is below FLT_EPSILON in magnitude.
static inline int4 arithTinyDivisor(float4 d)
{
    return isless(fabs(d), make_float4(FLT_EPSILON));
}

static inline float4 ComputeArithmeticNode(float4 c0, float4 c1, float4 c2, float4 c3, uint op)
{
    float4 zero = make_float4(0.f);
    float4 r = zero;
    switch (op)
    {
    case OP_ADD:
        r = c0 + c1;
        break;
    case OP_SUB:
        r = c0 - c1;
        break;
    case OP_MUL:
        r = c0 * c1;
        break;
    case OP_DIV:
        r = select(c0 / c1, zero, arithTinyDivisor(c1));
        break;
    case OP_SIN:
        r = sin(c0);
        break;
    case OP_COS:
        r = cos(c0);
        break;
    case OP_TAN:
        r = tan(c0);
        break;
    case OP_BC_X:
        r = make_float4(c0.x);
        break;
    case OP_BC_Y:
        r = make_float4(c0.y);
        break;
    case OP_BC_Z:
        r = make_float4(c0.z);
        break;
    case OP_BC_W:
        r = make_float4(c0.w);
        break;
    case OP_COMBINE:
        r = make_float4(c0.x, c1.x, c0.y, c1.y);
        break;
    case OP_DOT3:
        r = make_float4(dot3F4(c0, c1));
        break;
    case OP_DOT4:
        r = make_float4(dot4(c0, c1));
        break;
    case OP_CROSS3:
        r = cross3(c0, c1);
        r.w = 0.f;
        break;
    case OP_LENGTH3:
        r = make_float4(length3(c0));
        break;
    case OP_NORMALIZE3:
        // The host's normalize3 scales w too; the result's w is 0 on both.
        r = normalize3(c0);
        r.w = 0.f;
        break;
    case OP_POW:
        r = pow(c0, c1);
        r.w = 0.f;
        break;
    case OP_ACOS:
    {
        float4 c = clamp(c0, -1.f, 1.f);
        r = make_float4(ovAcos(c.x), ovAcos(c.y), ovAcos(c.z), 0.f);
        break;
    }
    case OP_ASIN:
    {
        float4 c = clamp(c0, -1.f, 1.f);
        r = make_float4(asin(c.x), asin(c.y), asin(c.z), 0.f);
        break;
    }
    case OP_ATAN:
        r = make_float4(atan(c0.x), atan(c0.y), atan(c0.z), 0.f);
        break;
    case OP_ATAN2:
        r = make_float4(ovAtan2(c0.x, c1.x), ovAtan2(c0.y, c1.y), ovAtan2(c0.z, c1.z), 0.f);
        break;
    case OP_AVERAGE_XYZ:
        r = make_float4((c0.x + c0.y + c0.z) / 3.f);
        break;
    case OP_AVERAGE:
        r = (c0 + c1) / 2.f;
        break;
    case OP_MIN:
        r = min(c0, c1);
        break;
    case OP_MAX:
        r = max(c0, c1);
        break;
    case OP_FLOOR:
        r = floor(c0);
        break;
    case OP_MOD:
        r = select(fmod(c0, c1), zero, arithTinyDivisor(c1));
        break;
    case OP_ABS:
        r = fabs(c0);
        break;
    case OP_SHUFFLE_YZWX:
        r = make_float4(c0.y, c0.z, c0.w, c0.x);
        break;
    case OP_SHUFFLE_ZWXY:
        r = make_float4(c0.z, c0.w, c0.x, c0.y);
        break;
    case OP_SHUFFLE_WXYZ:
        r = make_float4(c0.w, c0.x, c0.y, c0.z);
        break;
    case OP_MAT_MUL:
        r = make_float4(dot3F4(c0, c3), dot3F4(c1, c3), dot3F4(c2, c3), 0.f);
        break;
    case OP_CEIL:
        r = ceil(c0);
        break;
    case OP_ROUND:
        r = round(c0);
        break;
    case OP_SUM:
        r = make_float4(c0.x + c0.y + c0.z);
        break;
    case OP_LUM:
        r = make_float4(0.2125f * c0.x + 0.7154f * c0.y + 0.0721f * c0.z);
        break;
    case OP_COMBINE4:
        r = make_float4(c0.x, c1.x, c2.x, c3.x);
        break;
    case OP_ANY:
    case OP_ALL:
    {
        int4 nonZero = isnotequal(make_float4(c0.x, c0.y, c0.z, 0.f), zero);
        int holds = (op == OP_ANY) ? ((nonZero.x | nonZero.y | nonZero.z) != 0)
                                   : ((nonZero.x & nonZero.y & nonZero.z) != 0);
        r = make_float4(holds ? 1.f : 0.f);
        break;
    }
    case OP_CLAMP:
        // max(min(c2, c0), c1): when the limits cross, c1 wins.
        r = max(min(c2, c0), c1);
        break;
    case OP_COMPARE:
    {
        int4 holds;
        switch (convert_int(c2.x))
        {
        case 1:
            holds = isgreaterequal(c0, c1);
            break;
        case 2:
            holds = isgreater(c0, c1);
            break;
        case 3:
            holds = islessequal(c0, c1);
            break;
        case 4:
            holds = isless(c0, c1);
            break;
        case 5:
            holds = isnotequal(c0, c1);
            break;
        default:
            holds = isequal(c0, c1);
            break;
        }
        r = arithMinusOneToOne(convert_float4(holds));
        break;
    }
    case OP_FRACTION:
    {
        // x - floor(x), below 1 (the largest float under 1); NaN stays NaN.
        float4 f = c0 - floor(c0);
        float4 largest = make_float4(0.99999994f);
        r = select(f, largest, isgreater(f, largest));
        break;
    }
    case OP_SIGN:
        r = sign(c0);
        break;
    case OP_SMOOTHSTEP:
    {
        // The formula as written, also for c1 >= c2 (a falling step).
        float4 t = clamp((c0 - c1) / (c2 - c1), 0.f, 1.f);
        r = t * t * (3.f - 2.f * t);
        break;
    }
    case OP_STEP:
        r = select(make_float4(1.f), zero, isless(c0, c1));
        break;
    case OP_ROOT:
        r = (c1.x > 0.f) ? sqrt(c0) : cbrt(c0);
        break;
    case OP_REFLECT:
        r = c0 - 2.f * dot3F4(c1, c0) * c1;
        break;
    case OP_COMBINE2:
        r = make_float4(c0.x, c0.y, c1.x, c1.y);
        break;
    case OP_BOOL:
    {
        int4 a = convert_int4(c0);
        int4 b = convert_int4(c1);
        int4 v;
        switch (convert_int(c2.x))
        {
        case 1:
            v = !(a & b);
            break;
        case 2:
            v = !(a | b);
            break;
        case 3:
            v = !(a ^ b);
            break;
        case 4:
            v = a | b;
            break;
        case 5:
            v = a ^ b;
            break;
        default:
            v = a & b;
            break;
        }
        r = arithMinusOneToOne(convert_float4(v));
        break;
    }
    case OP_BOXSTEP:
    {
        float4 d = c1 - c0;
        float4 ramp = clamp((c2 - c0) / d, 0.f, 1.f);
        float4 edge = select(make_float4(1.f), zero, isless(c2, c0));
        r = select(ramp, edge, arithTinyDivisor(d));
        break;
    }
    case OP_DISTANCE:
    {
        float4 d = c0 - c1;
        float dist = (convert_int(c2.x) == 1) ? fabs(d.x) + fabs(d.y) + fabs(d.z) : length3(d);
        r = make_float4(dist);
        break;
    }
    case OP_SELECT:
        r = select(c0, c1, isless(convert_float4(convert_int4(c2)), zero));
        break;
    case OP_BREVIX_LENGTH:
    {
        float m;
        switch (convert_int(c1.x))
        {
        case 0:
            m = (c0.x + c0.y + c0.z) / 3.f;
            break;
        case 2:
            m = dot3F4(c0, c0);
            break;
        case 3:
            m = c0.x + c0.y + c0.z;
            break;
        default:
            m = length3(c0);
            break;
        }
        r = make_float4(m);
        break;
    }
    case OP_NORMALIZE2:
    {
        float4 v = make_float4(c0.x, c0.y, 0.f, 0.f);
        float len = sqrt(v.x * v.x + v.y * v.y);
        r = (len == 0.f) ? zero : v / len;
        break;
    }
    case OP_NORMALIZE4:
    {
        float len = sqrt(dot4(c0, c0));
        r = (len == 0.f) ? zero : c0 / len;
        break;
    }
    case OP_QUANTIZE:
        r = select(c0, floor(c0 * c1) / c1, isgreater(c1, zero));
        break;
    case OP_SINH:
        r = sinh(c0);
        break;
    case OP_COSH:
        r = cosh(c0);
        break;
    case OP_TANH:
        r = tanh(c0);
        break;
    case OP_SET_W:
        r = make_float4(c0.x, c0.y, c0.z, c1.x);
        break;
    case OP_BC_XY:
        r = make_float4(c0.x, c0.y, 0.f, 0.f);
        break;
    case OP_BC_XYZ:
        r = make_float4(c0.x, c0.y, c0.z, 0.f);
        break;
    case OP_BC_COMP:
        switch (convert_int(c1.x))
        {
        case 0:
            r = make_float4(c0.x);
            break;
        case 1:
            r = make_float4(c0.y);
            break;
        case 2:
            r = make_float4(c0.z);
            break;
        case 3:
            r = make_float4(c0.w);
            break;
        default:
            break;
        }
        break;
    case OP_ANGLE:
        r = (convert_int(c1.x) == 1) ? c0 * PI / 180.f : c0 * 180.f / PI;
        break;
    case OP_COLOR_SPACE:
    {
        int from = convert_int(c1.x);
        int to = convert_int(c2.x);
        float alpha = c0.w;
        float4 c = c0;
        c.w = 0.f;
        // Targets by their ColorSpaces value: 1 HSV, 2 HSL, 3 XYZ, 4 CMY, RGB otherwise.
        switch (to)
        {
        case 1:
            r = ConvertToHSVColorSpace(c, from);
            break;
        case 2:
            r = ConvertToHSLColorSpace(c, from);
            break;
        case 3:
            r = ConvertToXYZColorSpace(c, from);
            break;
        case 4:
            r = ConvertToCMYColorSpace(c, from);
            break;
        default:
            r = ConvertToRGBColorSpace(c, from);
            break;
        }
        r.w = alpha;
        break;
    }
    case OP_IF:
        r = (c2.x != 0.f) ? c1 : c0;
        break;
    case OP_LOG:
        r = make_float4(log(arithAtLeastEpsilon(c0.x)), log(arithAtLeastEpsilon(c0.y)), log(arithAtLeastEpsilon(c0.z)),
                        0.f);
        break;
    case LE_OP:
        r = arithScalarTruth(c0.x <= c1.x);
        break;
    case LT_OP:
        r = arithScalarTruth(c0.x < c1.x);
        break;
    case GE_OP:
        r = arithScalarTruth(c0.x >= c1.x);
        break;
    case GT_OP:
        r = arithScalarTruth(c0.x > c1.x);
        break;
    case EQ_OP:
        r = arithScalarTruth(c0.x == c1.x);
        break;
    case NE_OP:
        r = arithScalarTruth(c0.x != c1.x);
        break;
    case AND_OP:
        r = arithScalarTruth(c0.x != 0.f && c1.x != 0.f);
        break;
    case OR_OP:
        r = arithScalarTruth(c0.x != 0.f || c1.x != 0.f);
        break;
    case TERNARY_OP:
        r = (c0.x != 0.f) ? c1 : c2;
        break;
    case OP_MIX:
        r = c0 + (c1 - c0) * c2;
        break;
    default:
        break;
    }
    return r;
}

#endif
