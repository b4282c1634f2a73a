// Composite evaluator: runs the flat record program of a composite graph at one pixel on a stack
// of float4 values. The same text is the body of the CompKernels kernels and, compiled as C++
// through the kernel host shim (_CPU), the compositor's host path.
//
// Record program: one uint4 per node (two for the arithmetic and linear tone-map nodes), in post
// order, the root last. First record: x bits 0..15 the CompNodeType, bits 16..31 a constant's w
// as binary16; y, z, w inputs 0..2. Second record: y, z inputs 3 and 4. A child input holds the
// child's record index or NODE_NULL; the evaluator only tests it and takes a connected child's
// value from the stack.
//
// Resources: frame buffers as an array of float4 pixel arrays with their sizes; LUTs on the
// device as headers (x byte offset of the table in the data bytes, y edge length N) and table
// bytes, on the host as CompLut views (table, N) made by the compositor. A LUT table is N^3
// entries of four binary16 values, red fastest.
//
// Reads never leave the supplied arrays: a frame-buffer read outside the image being computed or
// outside the source gives (0, 0, 0, 0), the stack neither overflows nor underflows, and a
// colour-space index outside 0..3 selects the first primaries.
#line 20 "CompImpl.cl"

#ifndef OV_COMP_IMPL_CL
#define OV_COMP_IMPL_CL

// The evaluator needs the composite kinds (Types.cl), the operation codes
// (GraphMaterialSystem.cl) and the arithmetic node (ArithmeticNode.cl), which every program
// holding this text lists before it; compiled without them the text declares nothing.
#if defined(OV_TYPES_CL) && defined(OV_OPS_DEFINED) && defined(ARITHMETIC_NODE_CL)

#define COMP_STACK_SIZE 32
#define COMP_NULL_WORD 0xFFFFFFFFu

typedef struct
{
    int2 m_uv;   // pixel column and row
    int2 m_res;  // width and height of the image being computed
} CompInputs;

#ifdef _CPU
#define COMP_LUT_PARAMS const CompLut* luts, int nLuts
#define COMP_LUT_ARGS luts, nLuts
#else
#define COMP_LUT_PARAMS GLOBAL(const int4) gHeaders, GLOBAL(const char) gData
#define COMP_LUT_ARGS gHeaders, gData
#endif

static inline float4 compZero(void) { return make_float4(0.f, 0.f, 0.f, 0.f); }
static inline float4 compOne(void) { return make_float4(1.f, 1.f, 1.f, 1.f); }

static inline float4 compPop(float4* stack, int* sp)
{
    if (*sp <= 0)
        return compZero();
    *sp = *sp - 1;
    return stack[*sp];
}

static inline void compPush(float4* stack, int* sp, float4 v)
{
    if (*sp >= COMP_STACK_SIZE)
        return;
    stack[*sp] = v;
    *sp = *sp + 1;
}

// A child input: its default when unconnected, else the value on top of the stack.
static inline float4 compInput(uint word, float4 def, float4* stack, int* sp)
{
    return word == COMP_NULL_WORD ? def : compPop(stack, sp);
}

// An IEEE 754 binary16 bit pattern widened to float (exact).
static inline float compHalfBitsToFloat(uint h)
{
    uint sign = (h >> 15) & 1u;
    uint e = (h >> 10) & 0x1Fu;
    uint m = h & 0x3FFu;
    float v;
    if (e == 0u)
        v = (float)m * 5.9604644775390625e-8f;  // m * 2^-24
    else if (e == 31u)
        v = as_float(0x7F800000u | (m << 13));
    else
        v = as_float(((e + 112u) << 23) | (m << 13));
    return sign != 0u ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// LUT sampling: trilinear on the table's binary16 entries; entry i of an axis of N entries stands
// for i / (N - 1), as in .cube files, so an identity table maps colours to themselves.

static inline float4 Lut_lookup(GLOBAL(const half) table, int n, float4 colour)
{
    if (n <= 0)
        return colour;
    float c[3];
    c[0] = colour.x;
    c[1] = colour.y;
    c[2] = colour.z;
    int lo[3];
    int hi[3];
    float f[3];
    for (int a = 0; a < 3; a++)
    {
        // Colours outside [0, 1] (NaN as 0) read the edge entries, so any colour stays in the table.
        float p = c[a] * (float)(n - 1);
        int i = 0;
        f[a] = 0.f;
        if (p >= (float)(n - 1))
            i = n - 1;
        else if (p > 0.f)
        {
            float i0 = floor(p);
            i = (int)i0;
            f[a] = p - i0;
        }
        lo[a] = i;
        hi[a] = min(i + 1, n - 1);
    }
    float4 e[8];
    for (int k = 0; k < 8; k++)
    {
        int r = (k & 1) ? hi[0] : lo[0];
        int g = (k & 2) ? hi[1] : lo[1];
        int b = (k & 4) ? hi[2] : lo[2];
        e[k] = vload_half4(r + g * n + b * n * n, table);
    }
    // Along red, then green (lower and upper blue layer), then blue.
    float4 x00 = e[0] + (e[1] - e[0]) * f[0];
    float4 x10 = e[2] + (e[3] - e[2]) * f[0];
    float4 x01 = e[4] + (e[5] - e[4]) * f[0];
    float4 x11 = e[6] + (e[7] - e[6]) * f[0];
    float4 y0 = x00 + (x10 - x00) * f[1];
    float4 y1 = x01 + (x11 - x01) * f[1];
    float4 r = y0 + (y1 - y0) * f[2];
    return make_float4(r.x, r.y, r.z, colour.w);
}

static inline float4 compLutLookup(uint lutIdx, float4 colour, COMP_LUT_PARAMS)
{
#ifdef _CPU
    if ((int)lutIdx < 0 || (int)lutIdx >= nLuts)
        return colour;
    return Lut_lookup(luts[lutIdx].m_table, luts[lutIdx].m_n, colour);
#else
    int4 header = gHeaders[lutIdx];
    return Lut_lookup((GLOBAL(const half))(gData + header.x), header.y, colour);
#endif
}

// ---------------------------------------------------------------------------------------------
// Colour-space matrices (arguments are CIE xy chromaticities).

static inline Matrix3x3 ColorUtils_calcMatrixRgb2Xyz(float2 red, float2 green, float2 blue, float2 white)
{
    float4 r = make_float4(red.x, red.y, 1.f - red.x - red.y, 0.f);
    float4 g = make_float4(green.x, green.y, 1.f - green.x - green.y, 0.f);
    float4 b = make_float4(blue.x, blue.y, 1.f - blue.x - blue.y, 0.f);
    float4 w = make_float4(white.x / white.y, 1.f, (1.f - white.x - white.y) / white.y, 0.f);
    // Columns red, green, blue.
    Matrix3x3 n = mtSet(make_float4(r.x, g.x, b.x, 0.f), make_float4(r.y, g.y, b.y, 0.f),
                        make_float4(r.z, g.z, b.z, 0.f));
    float4 s = mtMul1(mtInvert(n), w);
    return mtSet(make_float4(n.m_row[0].x * s.x, n.m_row[0].y * s.y, n.m_row[0].z * s.z, 0.f),
                 make_float4(n.m_row[1].x * s.x, n.m_row[1].y * s.y, n.m_row[1].z * s.z, 0.f),
                 make_float4(n.m_row[2].x * s.x, n.m_row[2].y * s.y, n.m_row[2].z * s.z, 0.f));
}

static inline float compTriangleArea2(float2 p, float2 a, float2 b)
{
    // |(p - a) x (b - a)| of the points as 3D vectors with z = 0.
    return fabs((p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x));
}

static inline Matrix3x3 ColorUtils_calcMatrixXyz2Rgb(float2 red, float2 green, float2 blue, float2 white)
{
    float wr = compTriangleArea2(white, green, blue);
    float wg = compTriangleArea2(white, blue, red);
    float wb = compTriangleArea2(white, red, green);
    float sum = wr + wg + wb;
    wr = wr / sum;
    wg = wg / sum;
    wr = clamp(wr, 0.001f, 0.999f);
    wg = clamp(wg, 0.001f, 0.999f);
    if (1.f - wr - wg < 0.001f)
    {
        wr -= 0.0005f;
        wg -= 0.0005f;
    }
    float wbb = 1.f - wr - wg;
    float2 adjusted = make_float2(red.x * wr + green.x * wg + blue.x * wbb, red.y * wr + green.y * wg + blue.y * wbb);
    return mtInvert(ColorUtils_calcMatrixRgb2Xyz(red, green, blue, adjusted));
}

static inline float4 compColorSpace(float4 c, float csValue, float4 white)
{
    Matrix3x3 rgb2xyz = mtSet(make_float4(0.412391f, 0.357584f, 0.180481f, 0.f),
                              make_float4(0.212639f, 0.715169f, 0.072192f, 0.f),
                              make_float4(0.019331f, 0.119195f, 0.950532f, 0.f));
    float4 wxyz = mtMul1(rgb2xyz, white);
    float wsum = wxyz.x + wxyz.y + wxyz.z;
    float2 wxy = make_float2(wxyz.x / wsum, wxyz.y / wsum);
    // Truncated toward zero; anything outside 0..3 (NaN too) selects the first set.
    int cs = (csValue > -1.f && csValue < 4.f) ? (int)csValue : 0;
    float2 r, g, b;
    if (cs == 1)
    {
        r = make_float2(0.64f, 0.33f);
        g = make_float2(0.21f, 0.71f);
        b = make_float2(0.15f, 0.06f);
    }
    else if (cs == 2)
    {
        r = make_float2(0.708f, 0.292f);
        g = make_float2(0.170f, 0.797f);
        b = make_float2(0.131f, 0.046f);
    }
    else if (cs == 3)
    {
        r = make_float2(0.68f, 0.32f);
        g = make_float2(0.265f, 0.69f);
        b = make_float2(0.15f, 0.06f);
    }
    else
    {
        r = make_float2(0.64f, 0.33f);
        g = make_float2(0.30f, 0.60f);
        b = make_float2(0.15f, 0.06f);
    }
    Matrix3x3 xyz2rgb = ColorUtils_calcMatrixXyz2Rgb(r, g, b, wxy);
    float4 xyz = mtMul1(rgb2xyz, c);
    float4 rgb = mtMul1(xyz2rgb, xyz);
    return make_float4(rgb.x, rgb.y, rgb.z, c.w);
}

// ---------------------------------------------------------------------------------------------
// The arithmetic node's operations.

static inline float compAcesCurve(float x)
{
    x = fmax(x, 0.f);
    return clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.f, 1.f);
}

// The compositor's node knows the operations up to OP_MAT_MUL (any other gives zero) and keeps
// its own rules for a few of them: division and modulo guard an exactly zero divisor only, sine,
// cosine and tangent give w = 0, the arc sine and cosine take their argument unclamped, and
// minimum and maximum follow fmin and fmax for NaN lanes. Everything else is the material graph's
// arithmetic node.
static inline float4 compArithmetic(uint op, float4 c0, float4 c1, float4 c2, float4 c3)
{
    switch (op)
    {
    case OP_DIV:
        return make_float4(c1.x != 0.f ? c0.x / c1.x : 0.f, c1.y != 0.f ? c0.y / c1.y : 0.f,
                           c1.z != 0.f ? c0.z / c1.z : 0.f, c1.w != 0.f ? c0.w / c1.w : 0.f);
    case OP_SIN:
    case OP_COS:
    case OP_TAN:
    {
        float4 r = ComputeArithmeticNode(c0, c1, c2, c3, op);
        r.w = 0.f;
        return r;
    }
    case OP_ACOS:
        // The accurate arc cosine of both builds (the device's ovAcos may be an approximation).
        return make_float4(acos(c0.x), acos(c0.y), acos(c0.z), 0.f);
    case OP_ASIN:
        return make_float4(asin(c0.x), asin(c0.y), asin(c0.z), 0.f);
    case OP_MIN:
        return make_float4(fmin(c0.x, c1.x), fmin(c0.y, c1.y), fmin(c0.z, c1.z), fmin(c0.w, c1.w));
    case OP_MAX:
        return make_float4(fmax(c0.x, c1.x), fmax(c0.y, c1.y), fmax(c0.z, c1.z), fmax(c0.w, c1.w));
    case OP_MOD:
        return make_float4(fmod(c0.x, c1.x), fmod(c0.y, c1.y), fmod(c0.z, c1.z), fmod(c0.w, c1.w));
    default:
        break;
    }
    if (op > OP_MAT_MUL)
        return compZero();
    return ComputeArithmeticNode(c0, c1, c2, c3, op);
}

// ---------------------------------------------------------------------------------------------
// One pixel.

static inline float4 compReadFrameBuffer(uint fbIdx, float4 uv, CompInputs in, GLOBAL(const float4) const* fbs,
                                         GLOBAL(const int2) fbSizes, int nFbs)
{
    if (fbIdx == COMP_NULL_WORD || (int)fbIdx < 0 || (int)fbIdx >= nFbs)
        return compZero();
    int2 size = fbSizes[fbIdx];
    // Truncation toward zero: -0.5 reads column 0. Outside the image or the source (NaN too)
    // nothing is read.
    if (!(uv.x > -1.f && uv.y > -1.f && uv.x < (float)in.m_res.x && uv.y < (float)in.m_res.y &&
          uv.x < (float)size.x && uv.y < (float)size.y))
        return compZero();
    int u = (int)uv.x;
    int v = (int)uv.y;
    return fbs[fbIdx][(size_t)u + (size_t)v * (size_t)size.x];
}

static inline float4 compEval(uint rootIdx, CompInputs in, GLOBAL(const uint4) records, GLOBAL(const float4) const* fbs,
                              GLOBAL(const int2) fbSizes, int nFbs, COMP_LUT_PARAMS)
{
    float4 stack[COMP_STACK_SIZE];
    int sp = 0;
    stack[0] = compZero();
    for (uint i = 0; i <= rootIdx; i++)
    {
        uint4 rec = records[i];
        uint kind = rec.x & 0xFFFFu;
        uint halfWord = rec.x >> 16;
        float4 result;
        switch (kind)
        {
        case CNODE_ARITHMETIC:
        {
            uint4 rec1 = records[i + 1];
            i++;
            float4 c3 = compInput(rec1.y, compOne(), stack, &sp);
            float4 c2 = compInput(rec.w, compOne(), stack, &sp);
            float4 c1 = compInput(rec.z, compOne(), stack, &sp);
            float4 c0 = compInput(rec.y, compOne(), stack, &sp);
            result = compArithmetic(rec1.z, c0, c1, c2, c3);
            break;
        }
        case CNODE_LERP_VALUE:
        {
            float4 c1 = compInput(rec.w, compOne(), stack, &sp);
            float4 c0 = compInput(rec.z, compOne(), stack, &sp);
            float4 weight = compInput(rec.y, make_float4(0.5f, 0.5f, 0.5f, 0.5f), stack, &sp);
            float t = clamp(weight.x, 0.f, 1.f);
            result = c0 * (1.f - t) + c1 * t;
            break;
        }
        case CNODE_INVERSE:
        {
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            result = make_float4(clamp(1.f - c.x, 0.f, 1.f), clamp(1.f - c.y, 0.f, 1.f), clamp(1.f - c.z, 0.f, 1.f),
                                 clamp(1.f - c.w, 0.f, 1.f));
            break;
        }
        case CNODE_NORMALIZE:
        {
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            int aov = (int)rec.z;
            result = c;
            if (aov == 11 || aov == 1)
            {
                if (c.w != 0.f && c.z != 0.f)
                {
                    float b = c.y != 0.f ? c.y : 1.f;
                    float s = clamp(1.f - c.x / b, 0.f, 1.f) * c.z / c.w;
                    result = make_float4(s, s, s, 1.f);
                }
            }
            else if (c.w != 0.f)
                result = make_float4(c.x / c.w, c.y / c.w, c.z / c.w, 1.f);
            break;
        }
        case CNODE_GAMMA_CORRECTION:
        {
            float4 g = compInput(rec.z, make_float4(2.2f, 1.f, 1.f, 1.f), stack, &sp);
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            float e = 1.f / g.x;
            result = make_float4(pow(c.x, e), pow(c.y, e), pow(c.z, e), pow(c.w, e));
            break;
        }
        case CNODE_SIDE_BY_SIDE:
        {
            float4 c1 = compInput(rec.z, compOne(), stack, &sp);
            float4 c0 = compInput(rec.y, compOne(), stack, &sp);
            result = in.m_uv.x < in.m_res.x / 2 ? c0 : c1;
            break;
        }
        case CNODE_COLOR_SPACE:
        {
            float4 white = compInput(rec.w, make_float4(0.589964f, 0.556346f, 0.585168f, 1.f), stack, &sp);
            float4 cs = compInput(rec.z, compZero(), stack, &sp);
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            result = compColorSpace(c, cs.x, white);
            break;
        }
        case CNODE_VIGNETTE:
        {
            float4 pw = compInput(rec.w, make_float4(4.f, 4.f, 4.f, 4.f), stack, &sp);
            float4 fov = compInput(rec.z, make_float4(1.4137167f, 1.4137167f, 1.4137167f, 1.4137167f), stack, &sp);
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            float a = (float)(in.m_res.y / 2) / ovTan(fov.x);
            float dx = (float)in.m_uv.x - (float)in.m_res.x * 0.5f;
            float dy = (float)in.m_uv.y - (float)in.m_res.y * 0.5f;
            float b = sqrt(dx * dx + dy * dy);
            float cosine = a / sqrt(a * a + b * b);
            result = c * pow(cosine, pw.x);
            break;
        }
        case CNODE_TONEMAP_ACES:
        {
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            result = make_float4(compAcesCurve(c.x), compAcesCurve(c.y), compAcesCurve(c.z), 0.f);
            break;
        }
        case CNODE_TONEMAP_REINHARD:
        {
            float4 burn = compInput(rec.z, compOne(), stack, &sp);
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            float l = 0.212671f * c.x + 0.715160f * c.y + 0.072169f * c.z;
            result = c * burn.x + c * (1.f - burn.x) / (l + 1.f);
            break;
        }
        case CNODE_TONEMAP_LINEAR:
        {
            uint4 rec1 = records[i + 1];
            i++;
            float4 gamma = compInput(rec1.z, make_float4(2.2f, 1.f, 1.f, 1.f), stack, &sp);
            float4 fstop = compInput(rec1.y, compOne(), stack, &sp);
            float4 sens = compInput(rec.w, compOne(), stack, &sp);
            float4 expo = compInput(rec.z, compOne(), stack, &sp);
            float4 c = compInput(rec.y, compOne(), stack, &sp);
            float scale = 0.65f * expo.x * sens.x / (fstop.x * fstop.x) * 10.f / pow(118.f / 255.f, gamma.x);
            result = c * scale;
            break;
        }
        case CNODE_LUT:
        {
            float4 c = compInput(rec.z, compZero(), stack, &sp);
            result = rec.y == COMP_NULL_WORD ? c : compLutLookup(rec.y, c, COMP_LUT_ARGS);
            break;
        }
        case CNODE_FRAMEBUFFER:
        {
            float4 uv = compInput(rec.z, make_float4((float)in.m_uv.x, (float)in.m_uv.y, 0.f, 0.f), stack, &sp);
            result = compReadFrameBuffer(rec.y, uv, in, fbs, fbSizes, nFbs);
            break;
        }
        case CNODE_CONSTANT:
            result = make_float4(as_float(rec.y), as_float(rec.z), as_float(rec.w), compHalfBitsToFloat(halfWord));
            break;
        default:
            // Kinds 5, 6 and unknown kinds read and push nothing.
            continue;
        }
        compPush(stack, &sp, result);
    }
    return stack[0];
}

#endif  // the kinds and operation codes

#endif
