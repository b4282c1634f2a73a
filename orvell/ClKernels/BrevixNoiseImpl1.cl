// Dispatch of the noise types by number (one piece per decade of type numbers) and the
// evaluation of the noise nodes over their data blocks.
// Needs BrevixMath.cl, BrevixNoiseCore.cl and BrevixNoiseImpl.cl first; a program that lists
// this text without them (the text built on its own) gets no definitions from it.

#if !defined(BREVIX_NOISE_IMPL1_CL) && defined(BREVIX_NOISE_IMPL_CL)
#define BREVIX_NOISE_IMPL1_CL

// Type numbers of the noise nodes. 0, 18, 26, 99 and every number not listed have no function
// and give 1.0.
#define NOISE_UNKNOWN 0
#define NOISE_BOX_NOISE 1
#define NOISE_BLIST_TURB 2
#define NOISE_BUYA 3
#define NOISE_CELL_NOISE 4
#define NOISE_CRANAL 5
#define NOISE_DENTS 6
#define NOISE_DISPL_TURB 7
#define NOISE_FBM 8
#define NOISE_HAMA 9
#define NOISE_LUKA 10
#define NOISE_MOD_NOISE 11
#define NOISE_NAKI 12
#define NOISE_NOISE 13
#define NOISE_NUTOUS 14
#define NOISE_OBER 15
#define NOISE_PEZO 16
#define NOISE_POXO 17
#define NOISE_RANDOM 18
#define NOISE_SEMA 19
#define NOISE_STUPL 20
#define NOISE_TURBULENCE 21
#define NOISE_VL_NOISE 22
#define NOISE_WAVY_TURB 23
#define NOISE_CELL_VORONOI 24
#define NOISE_DISPL_VORONOI 25
#define NOISE_SPARSE_CONV 26
#define NOISE_VORONOI_1 27
#define NOISE_VORONOI_2 28
#define NOISE_VORONOI_3 29
#define NOISE_ZADA 30
#define NOISE_FIRE 31
#define NOISE_ELECTRIC 32
#define NOISE_GASEOUS 33
#define NOISE_RIDGEDMULTI 34
#define NOISE_NONE 99

// ---------------------------------------------------------------------------------------------
// Dispatch: the position of a type is (x, y, time, 0); 1.0 for a number outside the piece.

static inline float Noise3d_0_9(float2 position, float time, float octaves, bool absolute, float sampleRadius,
                                int noiseType, NOISETABLE_ARGS)
{
    float o = NoiseOctaveCap(octaves);
    float4 p = make_float4(position.x, position.y, time, 0.f);
    switch (noiseType)
    {
    case NOISE_BOX_NOISE:
        return BoxNoise3d(position, time, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_BLIST_TURB:
        return BlisteredTurbulence(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_BUYA:
        return BuyaNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_CELL_NOISE:
        return CellNoise3d(position, time, sampleRadius, NOISETABLE_PASS);
    case NOISE_CRANAL:
        return CranalNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_DENTS:
        return DentsNoise(make_float4(position.x, position.y, 1.234f, 0.f), time, o, absolute, sampleRadius,
                          NOISETABLE_PASS);
    case NOISE_DISPL_TURB:
        return DisplacedTurbulence(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_FBM:
        return FbmNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_HAMA:
        return HamaNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    default:
        return 1.f;
    }
}

static inline float Noise3d_10_19(float2 position, float time, float octaves, bool absolute, float sampleRadius,
                                  int noiseType, NOISETABLE_ARGS)
{
    float o = NoiseOctaveCap(octaves);
    float4 p = make_float4(position.x, position.y, time, 0.f);
    switch (noiseType)
    {
    case NOISE_LUKA:
        return LukaNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_MOD_NOISE:
        return ModNoise3d(position, time, sampleRadius, NOISETABLE_PASS);
    case NOISE_NAKI:
        return NakiNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_NOISE:
        return NoiseNoise(p, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_NUTOUS:
        return NutousNoise(p, o, absolute, NOISETABLE_PASS);
    case NOISE_OBER:
        return OberNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_PEZO:
        return PezoNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_POXO:
        return PoxoNoise(p, o, absolute, NOISETABLE_PASS);
    case NOISE_SEMA:
        return SemaNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    default:
        return 1.f;
    }
}

static inline float Noise3d_20_29(float2 position, float time, float octaves, bool absolute, float sampleRadius,
                                  int noiseType, NOISETABLE_ARGS)
{
    float o = NoiseOctaveCap(octaves);
    float4 p = make_float4(position.x, position.y, time, 0.f);
    switch (noiseType)
    {
    case NOISE_STUPL:
        return StuplNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_TURBULENCE:
        return TurbulenceNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_VL_NOISE:
        return VLNoise3d(position, time, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_WAVY_TURB:
        return WavyTurbulence(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_CELL_VORONOI:
        return CellVoronoi(p, sampleRadius, NOISETABLE_PASS);
    case NOISE_DISPL_VORONOI:
        return DisplacedVoronoi3d(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_VORONOI_1:
        return Voronoi1(p, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_VORONOI_2:
        return Voronoi2(p, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_VORONOI_3:
        return Voronoi3(p, absolute, sampleRadius, NOISETABLE_PASS);
    default:
        return 1.f;
    }
}

static inline float Noise3d_30_n(float2 position, float time, float octaves, bool absolute, float sampleRadius,
                                 int noiseType, NOISETABLE_ARGS)
{
    float o = NoiseOctaveCap(octaves);
    float4 p = make_float4(position.x, position.y, time, 0.f);
    switch (noiseType)
    {
    case NOISE_ZADA:
        return ZadaNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    case NOISE_FIRE:
        return FireNoise(p, o, NOISETABLE_PASS);
    case NOISE_ELECTRIC:
        return ElectricNoise(make_float4(position.x, position.y, 1.234f, 0.f), time, o);
    case NOISE_GASEOUS:
        return GaseousNoise(make_float4(position.x, position.y, 1.234f, 0.f), time, o);
    case NOISE_RIDGEDMULTI:
        return RidgedMultifractalNoise(p, o, absolute, sampleRadius, NOISETABLE_PASS);
    default:
        return 1.f;
    }
}

// Every type by number.
static inline float Noise3d(float2 position, float time, float octaves, bool absolute, float sampleRadius,
                            int noiseType, NOISETABLE_ARGS)
{
    if (noiseType >= 0 && noiseType < 10)
        return Noise3d_0_9(position, time, octaves, absolute, sampleRadius, noiseType, NOISETABLE_PASS);
    if (noiseType >= 10 && noiseType < 20)
        return Noise3d_10_19(position, time, octaves, absolute, sampleRadius, noiseType, NOISETABLE_PASS);
    if (noiseType >= 20 && noiseType < 30)
        return Noise3d_20_29(position, time, octaves, absolute, sampleRadius, noiseType, NOISETABLE_PASS);
    return Noise3d_30_n(position, time, octaves, absolute, sampleRadius, noiseType, NOISETABLE_PASS);
}

// The 4D forms of the types are switched off: 1.0 for every type.
static inline float Noise4d_0_9(float4 position, float time, float octaves, bool absolute, float sampleRadius,
                                int noiseType, NOISETABLE_ARGS)
{
    return 1.f;
}

static inline float Noise4d_10_19(float4 position, float time, float octaves, bool absolute, float sampleRadius,
                                  int noiseType, NOISETABLE_ARGS)
{
    return 1.f;
}

static inline float Noise4d_20_29(float4 position, float time, float octaves, bool absolute, float sampleRadius,
                                  int noiseType, NOISETABLE_ARGS)
{
    return 1.f;
}

static inline float Noise4d_30_n(float4 position, float time, float octaves, bool absolute, float sampleRadius,
                                 int noiseType, NOISETABLE_ARGS)
{
    return 1.f;
}

// ---------------------------------------------------------------------------------------------
// Noise nodes. `block` is the node's data block (checked with NoiseBlockCheck when the scene's
// data buffers are prepared); a missing block (null) gives 1.0, as a type without function.

// The noise node: the type at (x, y) scaled by scale.w and then by (scale.x, scale.y), followed
// by cosine banding, clipping, brightness and contrast. In [0, 1] whenever the contrast is -1 or
// more.
static inline float Noise(GLOBAL(const uchar) block, float4 scale, float4 position)
{
    if (block == 0)
        return 1.f;
    NoiseParameters prm;
    InitNoiseParameters(block, &prm);
    NOISE_BLOCK_TABLES(block, NOISE_PARAMETERS_BYTES);
    bool absolute = (prm._flags & (1 << ABSOLUTE_INDEX)) != 0;
    float2 s = make_float2((position.x * scale.w) * scale.x, (position.y * scale.w) * scale.y);
    float v = Noise3d(s, 0.f, prm._octaves, absolute, 0.f, prm._type, permutationTable, noiseGradient3dTable,
                      noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false);
    float cycles = prm._cycles;
    if (cycles > 0.f && cycles < 1.f)
        v = NoiseBlend(v, 0.5f - 0.5f * cos(v * NOISE_PI), cycles);
    else if (cycles >= 1.f)
        v = 0.5f - 0.5f * cos(cycles * v * NOISE_PI);
    v = BoxStep(prm._lowClip, prm._highClip, v);
    v = clamp(v + prm._brightness, 0.f, 1.f);
    if (prm._contrast >= 0.f)
        v = BoxStep(0.5f * prm._contrast, 1.f - 0.5f * prm._contrast, v);
    else
        v = NoiseBlend(v, 0.5f, -prm._contrast);
    return v;
}

// The node-material noise nodes: piece 0..3 is the decade of type numbers the node handles
// (0..9, 10..19, 20..29, 30 and up); a position with w = -1 asks for the 4D form (1.0).
static inline float NbmNoiseDecade(int piece, GLOBAL(const uchar) block, float4 position, float octaves,
                                   bool absolute, float animationSpeed)
{
    if (block == 0)
        return 1.f;
    NoiseNBMParameters prm;
    InitNoiseNbmParameters(block, &prm);
    NOISE_BLOCK_TABLES(block, NOISE_NBM_PARAMETERS_BYTES);
    float time = prm._time * animationSpeed;
    if (position.w == -1.f)
    {
        if (piece == 0)
            return Noise4d_0_9(position, time, octaves, absolute, 0.f, prm._type, permutationTable,
                               noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, true);
        if (piece == 1)
            return Noise4d_10_19(position, time, octaves, absolute, 0.f, prm._type, permutationTable,
                                 noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, true);
        if (piece == 2)
            return Noise4d_20_29(position, time, octaves, absolute, 0.f, prm._type, permutationTable,
                                 noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, true);
        return Noise4d_30_n(position, time, octaves, absolute, 0.f, prm._type, permutationTable,
                            noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, true);
    }
    float2 xy = make_float2(position.x, position.y);
    if (piece == 0)
        return Noise3d_0_9(xy, time, octaves, absolute, 0.f, prm._type, permutationTable, noiseGradient3dTable,
                           noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false);
    if (piece == 1)
        return Noise3d_10_19(xy, time, octaves, absolute, 0.f, prm._type, permutationTable, noiseGradient3dTable,
                             noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false);
    if (piece == 2)
        return Noise3d_20_29(xy, time, octaves, absolute, 0.f, prm._type, permutationTable, noiseGradient3dTable,
                             noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false);
    return Noise3d_30_n(xy, time, octaves, absolute, 0.f, prm._type, permutationTable, noiseGradient3dTable,
                        noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false);
}

// Selector NODE_BREVIX_NOISENBM (types 0..9). The exponent is accepted and not used.
static inline float NbmNoise(GLOBAL(const uchar) block, float4 position, float octaves, bool absolute, float exponent,
                             float animationSpeed)
{
    return NbmNoiseDecade(0, block, position, octaves, absolute, animationSpeed);
}

// Selector NODE_BREVIX_NOISENBM0 (types 10..19).
static inline float NbmNoise0(GLOBAL(const uchar) block, float4 position, float octaves, bool absolute,
                              float exponent, float animationSpeed)
{
    return NbmNoiseDecade(1, block, position, octaves, absolute, animationSpeed);
}

// Selector NODE_BREVIX_NOISENBM1 (types 20..29).
static inline float NbmNoise1(GLOBAL(const uchar) block, float4 position, float octaves, bool absolute,
                              float exponent, float animationSpeed)
{
    return NbmNoiseDecade(2, block, position, octaves, absolute, animationSpeed);
}

// Selector NODE_BREVIX_NOISENBM2 (types 30..34 and 99).
static inline float NbmNoise2(GLOBAL(const uchar) block, float4 position, float octaves, bool absolute,
                              float exponent, float animationSpeed)
{
    return NbmNoiseDecade(3, block, position, octaves, absolute, animationSpeed);
}

#endif
