// Test rows of the shading texts, compiled for the device (with the texts) and for the host
// (after ClKernels/host/ShadingKernels.h), so that both builds run the very same calls.

// Colour functions; p carries the parameters (gamma, profiles, Cineon settings).
static inline float4 colorCase(int fn, float4 c, float4 p)
{
    switch (fn)
    {
    case 0:
        return LinearToGamma(c, p.x);
    case 1:
        return GammaToLinear(c, p.x);
    case 2:
        return LinearToSRGB(c);
    case 3:
        return SRGBToLinear(c);
    case 4:
        return LinearToRec709(c);
    case 5:
        return Rec709ToLinear(c);
    case 6:
        return LinearToLog(c, p);
    case 7:
        return LogToLinear(c, p);
    case 8:
        return RgbToHsv(c);
    case 9:
        return HsvToRgb(c);
    case 10:
        return RgbToHsl(c);
    case 11:
        return HslToRgb(c);
    case 12:
        return RgbToXyz(c);
    case 13:
        return XyzToRgb(c);
    case 14:
        return RgbToCmy(c);
    case 15:
        return CmyToRgb(c);
    case 16:
        return make_float4(Luminance(c), AverageRGB(c), HslToValue(c.x, c.y, c.z), 0.f);
    case 17:
        return ConvertToRGBColorSpace(c, convert_int(p.x));
    case 18:
        return ConvertToHSVColorSpace(c, convert_int(p.x));
    case 19:
        return ConvertToHSLColorSpace(c, convert_int(p.x));
    case 20:
        return ConvertToXYZColorSpace(c, convert_int(p.x));
    case 21:
        return ConvertToCMYColorSpace(c, convert_int(p.x));
    default:
        // Profiles: gamma p.x, source p.y, destination p.z, Cineon (300, 685, p.w).
        return BrevixConvertColor(c, p.x, make_float4(300.f, 685.f, p.w, 0.f), convert_int(p.y), convert_int(p.z));
    }
}

// Scalar functions, conversions and noise of one input a and a code.
static inline float4 scalarCase(int fn, float4 a, uint code)
{
    switch (fn)
    {
    case 0:
        return make_float4(SmoothStepNoNormalize(a.x), UnsafeBoxStep(a.x, a.y, a.z), UnsafeSmoothStep(a.x, a.y, a.z),
                           0.f);
    case 1:
        return make_float4(BoxStep(a.x, a.y, a.z), SmoothStep(a.x, a.y, a.z), ModuloOne(a.x), Modulo(a.x, a.y));
    case 2:
    {
        int seed = convert_int(a.x);
        float r0 = PseudoRandom01(&seed);
        float r1 = PseudoRandom01(&seed);
        return make_float4(as_float(FastHash(convert_int(a.x))), r0, r1, as_float(seed));
    }
    case 3:
        return UnpackIntToFloat4(convert_int(a.x));
    case 4:
        return ConvertInput(a, code);
    case 5:
        return make_float4(BrevixConvertToFloat(a, (int)(code & 0xFFu), (int)(code >> 8)));
    case 6:
        return make_float4(sgnoise1d(a.x), ugnoise1d(a.x), sgnoise2d(make_float2(a.x, a.y)),
                           ugnoise2d(make_float2(a.x, a.y)));
    default:
        return make_float4(sgnoise3d(a), ugnoise3d(a), 0.f, 0.f);
    }
}

// The blend-shader node's chain and its pieces. m: (blend mode, alpha mode, weight, mask
// weight); maskf: the mask as floats.
static inline void blendCase(float4 B, float4 F, float4 m, float4 maskf, float4* out)
{
    int4 mask = convert_int4(maskf);
    out[0] = BlendRGBA(B, F, convert_int(m.x));
    out[1] = ApplyMask(B, F, m.w, mask);
    float4 r = ApplyMask(B, out[0], m.z, mask);
    BlendHandleAlpha(&r, B.w, F.w, convert_int(m.y), m.z);
    out[2] = r;
    out[3] = make_float4(BlendHardMixFloat(B.x, F.x), BlendNegative(B, F, B.w, F.w).x, 0.f, 0.f);
}

// Closure record accessors and the relative index of refraction. in: (ior, outside ior, flags
// bits: 1 ignoring, 2 inverted; grid index).
static inline void recordCase(float4 in, float4* out)
{
    ShaderInputs si;
    si.m_outsideIor = in.y;
    si.m_ignoringIor = (convert_int(in.z) & 1) ? 1 : 0;
    si.m_normalIsInverted = (convert_int(in.z) & 2) ? 1 : 0;
    ClosureParams p;
    setCoeffAndN(&p, make_float4(0.25f, 0.5f, 0.75f, 9.f), make_float4(0.f, 1.f, 0.f, 9.f));
    p.m_type = 7;
    p.m_pdf = 0.5f;
    float4 coeff = getCoeff(&p);
    float4 n = getN(&p);
    out[0] = make_float4(calcRelativeIor(&si, in.x), coeff.w, n.y, n.w);
    ClosureParamsInit(&p);
    out[1] = make_float4((float)p.m_type, p.m_pdf, p.m_coeffx + p.m_coeffy + p.m_coeffz, n.y);
    setVolumeProps(&p, make_float4(-1.f, 2.f, 3.f, 4.f), make_float4(5.f, -6.f, 7.f, 8.f),
                   make_float4(9.f, 10.f, -11.f, 12.f), make_float4(-0.5f, 0.25f, 0.f, 1.f));
    float4 ss, sa, e, g;
    getVolumeProps(&p, &ss, &sa, &e, &g);
    out[2] = ss;
    out[3] = sa;
    out[4] = e;
    out[5] = g;
    setVolumeFlags(&p, in.x);
    uint flags = getVolumeFlags(&p);
    uint grid0 = getGridIdx(&p);
    uint emission0 = getEmissionGridIdx(&p);
    setGridIdx(&p, (uint)convert_int(in.w));
    out[6] = make_float4((float)flags, as_float(grid0), as_float(emission0), as_float(getGridIdx(&p)));
    out[7] = make_float4(as_float(getEmissionGridIdx(&p)), 0.f, 0.f, 0.f);
}

#define RECORD_CASE_OUTPUTS 8
#define BLEND_CASE_OUTPUTS 4

#ifndef _CPU
__kernel void arithmeticCases(__global const float4* in, __global const uint* ops, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    out[i] = ComputeArithmeticNode(in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3], ops[i]);
}

__kernel void colorCases(__global const float4* in, __global const int* fns, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    out[i] = colorCase(fns[i], in[2 * i], in[2 * i + 1]);
}

__kernel void scalarCases(__global const float4* in, __global const uint* codes, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    out[i] = scalarCase((int)(codes[2 * i]), in[i], codes[2 * i + 1]);
}

__kernel void blendCases(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 r[BLEND_CASE_OUTPUTS];
    blendCase(in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3], r);
    for (int k = 0; k < BLEND_CASE_OUTPUTS; k++)
        out[BLEND_CASE_OUTPUTS * i + k] = r[k];
}

__kernel void recordCases(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    float4 r[RECORD_CASE_OUTPUTS];
    recordCase(in[i], r);
    for (int k = 0; k < RECORD_CASE_OUTPUTS; k++)
        out[RECORD_CASE_OUTPUTS * i + k] = r[k];
}

// Offsets of the closure record's fields on the device.
__kernel void closureLayout(__global int* out)
{
    ClosureParams p;
    char* base = (char*)&p;
    out[0] = (int)sizeof(ClosureParams);
    out[1] = (int)__alignof__(ClosureParams);
    out[2] = (int)((char*)&p.m_type - base);
    out[3] = (int)((char*)&p.m_pdf - base);
    out[4] = (int)((char*)&p.m_params - base);
    out[5] = (int)((char*)&p.m_params.m_microfacet.m_roughness - base);
    out[6] = (int)((char*)&p.m_params.m_microfacet.m_rotation - base);
    out[7] = (int)((char*)&p.m_params.m_microfacet.m_anisotropic - base);
    out[8] = (int)((char*)&p.m_params.m_microfacet.m_tangent - base);
    out[9] = (int)((char*)&p.m_params.m_microfacet.m_caustics - base);
    out[10] = (int)((char*)&p.m_params.m_refraction.m_caustics - base);
    out[11] = (int)((char*)&p.m_params.m_ward.m_roughnessX - base);
    out[12] = (int)((char*)&p.m_params.m_ward.m_padd - base);
    out[13] = (int)((char*)&p.m_params.m_volume.m_gz - base);
    out[14] = (int)((char*)&p.m_params.m_diffuse.m_roughness - base);
    out[15] = (int)((char*)&p.m_params.m_ward.m_tangent - base);
}
#endif
