#line 2 "Random.cl"
// Random numbers of the path tracer's kernels. Every path carries its state (RandStruct) and
// draws from it through getRandom / getRandom2. Two generators, chosen when the program is
// built: correlated multi-jittered sampling (OV_CMJ defined; the grid size g arrives with the
// state) and a pair of multiply-with-carry generators. Needs Math.cl first. The host compiles
// this same text as C++ (ClKernels/host/RandomKernel.h).
//
// CMJ state: m_seed.x = (pattern << 16) | sample, m_seed.y = (initial pattern << 16) | pattern
// start; the pattern grows by one per number drawn. Plain state: the two generators.

// The random-source parameters of the texts that draw from a path's state. Set on every
// inclusion, so that a host wrapper that scopes them still gets them after an earlier inclusion.
#ifdef OV_CMJ
#define R_ARGS RandStruct *randState, u32 randGridSize
#define R_ARG_LIST randState, randGridSize
#else
#define R_ARGS RandStruct *randState
#define R_ARG_LIST randState
#endif

#ifndef OV_RANDOM_CL
#define OV_RANDOM_CL

typedef struct
{
    uint2 m_seed;
} RandStruct;

// Lets the host evaluate the permutation at compile time (ClKernels/host/RandomKernel.h).
#ifndef OV_RANDOM_CONSTEXPR
#define OV_RANDOM_CONSTEXPR
#endif

// t made odd: t when it is odd, else t + 1.
OV_RANDOM_CONSTEXPR static inline u32 Random_odd(u32 t) { return t | 1u; }

// A float in [0, 1) from the sample index i and the pattern word p.
static inline float Random_cmjRandFloat(u32 i, u32 p)
{
    i ^= p;
    i ^= i >> 17;
    i ^= i >> 10;
    i *= 0xb36534e5u;
    i ^= i >> 12;
    i ^= i >> 21;
    i *= 0x93fc4795u;
    i ^= 0xdf6e307fu;
    i ^= i >> 17;
    i *= Random_odd(p >> 18);
    return (float)i * (1.f / 4294967808.f);
}

// Element i of a permutation of 0 .. l - 1 chosen by p.
OV_RANDOM_CONSTEXPR static inline u32 Random_cmjPermute(u32 i, u32 l, u32 p)
{
    u32 w = l - 1u;
    w |= w >> 1;
    w |= w >> 2;
    w |= w >> 4;
    w |= w >> 8;
    w |= w >> 16;
    do
    {
        i ^= p;
        i *= 0xe170893du;
        i ^= p >> 16;
        i ^= (i & w) >> 4;
        i ^= p >> 8;
        i *= 0x0929eb3fu;
        i ^= p >> 23;
        i ^= (i & w) >> 1;
        i *= Random_odd(p >> 27);
        i *= 0x6935fa69u;
        i ^= (i & w) >> 11;
        i *= 0x74dcb303u;
        i ^= (i & w) >> 2;
        i *= 0x9e501cc3u;
        i ^= (i & w) >> 2;
        i *= 0xc860a3dfu;
        i &= w;
        i ^= i >> 5;
    } while (i >= l);
    // A power-of-two length (w == l - 1) reduces with the mask: the same numbers as the modulo.
    return w == l - 1u ? (i + p) & w : (i + p) % l;
}

// The permutations of a pair's column and row (Random_cmjFloat2). A host build may supply another
// way to the same numbers before including this text (ClKernels/host/RandomKernel.h).
#ifndef Random_cmjPermuteAxis
#define Random_cmjPermuteAxis(i, m, p) Random_cmjPermute((i), (m), (p))
#endif

// log2 of a power of two v.
static inline u32 Random_log2Pow2(u32 v)
{
    u32 r = (u32)((v & 0xAAAAAAAAu) != 0u);
    r |= (u32)((v & 0xCCCCCCCCu) != 0u) << 1;
    r |= (u32)((v & 0xF0F0F0F0u) != 0u) << 2;
    r |= (u32)((v & 0xFF00FF00u) != 0u) << 3;
    r |= (u32)((v & 0xFFFF0000u) != 0u) << 4;
    return r;
}

// Advances both multiply-with-carry generators and returns a number in (0, 1]. Single precision
// throughout, so that devices without double precision build it too.
static inline float getRandomSimple(RandStruct* r)
{
    u32 x = r->m_seed.x;
    u32 y = r->m_seed.y;
    x = 36969u * (x & 65535u) + (x >> 16);
    y = 18000u * (y & 65535u) + (y >> 16);
    r->m_seed.x = x;
    r->m_seed.y = y;
    const u32 v = (x << 16) + y;
    return ((float)v + 1.f) * 2.328306435454494e-10f;
}

static inline float Random_wrap(float f) { return f >= 1.f ? f - 1.f : f; }

// The draws of a grid of m x m samples, written for any m, always inlined into the two callers
// below: these take a second copy for the engine's grid of 8 x 8, in which m is a constant and the
// compiler folds the permutations' masks and their single round, the column and row split and the
// divisions (the same numbers as for any m). A kernel that draws numbers of the engine's grid
// ahead calls them with that constant too.
#define OV_RANDOM_CMJ_GRID 8u

// Moves a multi-jittered state to its next pattern, as drawing a number or a pair from it does.
static inline void Random_cmjStep(RandStruct* r)
{
    const u32 s = r->m_seed.x & 0xffffu;
    const u32 pattern = r->m_seed.x >> 16;
    r->m_seed.x = (((pattern + 1u) & 0xffffu) << 16) | s;
}

// One multi-jittered number of a grid of m x m samples: the state's sample in its current
// pattern; moves the state to the next pattern.
static inline __attribute__((always_inline)) float Random_cmjFloatOf(RandStruct* r, u32 m)
{
    const u32 n = m * m;
    const u32 s = r->m_seed.x & 0xffffu;
    const u32 pattern = r->m_seed.x >> 16;
    const u32 v = Random_cmjPermute(s, n, pattern * 0x68bc21ebu);
    const float j = Random_cmjRandFloat(s, pattern * 0xa399d265u);
    Random_cmjStep(r);
    return Random_wrap(((float)v + j) / (float)n);
}

// The sample and the pattern of a multi-jittered state.
static inline u32 Random_cmjSampleOf(const RandStruct* r) { return r->m_seed.x & 0xffffu; }
static inline u32 Random_cmjPatternOf(const RandStruct* r) { return r->m_seed.x >> 16; }

// A multi-jittered pair of a grid of m x m samples in three steps: the cell that sample s takes
// in the pattern (Random_cmjPairCell), then the pair's x and y from that cell (Random_cmjPairX,
// Random_cmjPairY). Random_cmjFloat2Of takes the three for the state's sample and pattern.
static inline __attribute__((always_inline)) u32 Random_cmjPairCell(u32 s, u32 pattern, u32 m)
{
    return Random_cmjPermute(s, m * m, pattern * 0x51633e2du);
}

// Column (x) and row (y) of cell ps in the m x m grid; a power-of-two m takes them with a mask
// and a shift.
static inline __attribute__((always_inline)) u32 Random_cmjCellColumn(u32 ps, u32 m)
{
    return (m & (m - 1u)) == 0u ? ps & (m - 1u) : ps % m;
}

static inline __attribute__((always_inline)) u32 Random_cmjCellRow(u32 ps, u32 m)
{
    return (m & (m - 1u)) == 0u ? ps >> Random_log2Pow2(m) : ps / m;
}

// Coordinate c + (k + j) / m of the pair over m, in [0, 1): c the cell's column or row, k the
// permuted other one, j the jitter.
static inline __attribute__((always_inline)) float Random_cmjPairCoordinate(u32 c, u32 k, float j, u32 m)
{
    const float fm = (float)m;
    float f;
    if ((m & (m - 1u)) == 0u)
    {
        // 1 / m is exact for a power of two: multiplying by it gives the quotients bit for bit.
        const float inv = 1.f / fm;
        f = ((float)c + ((float)k + j) * inv) * inv;
    }
    else
        f = ((float)c + ((float)k + j) / fm) / fm;
    return Random_wrap(f);
}

static inline __attribute__((always_inline)) float Random_cmjPairX(u32 ps, u32 pattern, u32 m)
{
    const u32 py = Random_cmjPermuteAxis(Random_cmjCellRow(ps, m), m, pattern * 0x63d83595u);
    const float jx = Random_cmjRandFloat(ps, pattern * 0xa399d265u);
    return Random_cmjPairCoordinate(Random_cmjCellColumn(ps, m), py, jx, m);
}

static inline __attribute__((always_inline)) float Random_cmjPairY(u32 ps, u32 pattern, u32 m)
{
    const u32 px = Random_cmjPermuteAxis(Random_cmjCellColumn(ps, m), m, pattern * 0xa511e9b3u);
    const float jy = Random_cmjRandFloat(ps, pattern * 0x711ad6a5u);
    return Random_cmjPairCoordinate(Random_cmjCellRow(ps, m), px, jy, m);
}

// A multi-jittered pair of a grid of m x m samples, as Random_cmjFloatOf.
static inline __attribute__((always_inline)) float2 Random_cmjFloat2Of(RandStruct* r, u32 m)
{
    const u32 pattern = Random_cmjPatternOf(r);
    const u32 ps = Random_cmjPairCell(Random_cmjSampleOf(r), pattern, m);
    const float x = Random_cmjPairX(ps, pattern, m);
    const float y = Random_cmjPairY(ps, pattern, m);
    Random_cmjStep(r);
    return make_float2(x, y);
}

// Random_cmjFloatOf and Random_cmjFloat2Of, with the engine's grid size folded in. The host's
// sample generator draws through these too.
static inline float Random_cmjFloat(RandStruct* r, u32 m)
{
    return m == OV_RANDOM_CMJ_GRID ? Random_cmjFloatOf(r, OV_RANDOM_CMJ_GRID) : Random_cmjFloatOf(r, m);
}

static inline float2 Random_cmjFloat2(RandStruct* r, u32 m)
{
    return m == OV_RANDOM_CMJ_GRID ? Random_cmjFloat2Of(r, OV_RANDOM_CMJ_GRID) : Random_cmjFloat2Of(r, m);
}

#ifdef OV_CMJ

static inline float getRandom(R_ARGS) { return Random_cmjFloat(randState, randGridSize); }

static inline float2 getRandom2(R_ARGS) { return Random_cmjFloat2(randState, randGridSize); }

#else

static inline float getRandom(R_ARGS) { return Random_wrap(getRandomSimple(randState)); }

static inline float2 getRandom2(R_ARGS)
{
    const float x = getRandom(R_ARG_LIST);
    const float y = getRandom(R_ARG_LIST);
    return make_float2(x, y);
}

#endif

// Multi-jittered state steps (grid size g, g * g samples per pattern). cmjNext moves to the next
// sample and restarts its draws at the sample's pattern start; cmjJump places the state on sample
// count + 1 of the pixel's pattern sequence (the sample after count).
static inline void cmjNext(RandStruct* r, u32 g)
{
    const u32 n = g * g;
    u32 s = r->m_seed.x & 0xffffu;
    u32 start = r->m_seed.y & 0xffffu;
    const u32 initial = r->m_seed.y >> 16;
    s = s + 1u;
    if (s >= n)
    {
        s = s % n;
        start = (start + 1u) & 0xffffu;
    }
    r->m_seed.x = (start << 16) | s;
    r->m_seed.y = (initial << 16) | start;
}

static inline void cmjJump(RandStruct* r, u32 g, u32 count)
{
    const u32 n = g * g;
    const u32 s = count % n;
    const u32 initial = r->m_seed.y >> 16;
    const u32 start = (initial + count / n) & 0xffffu;
    r->m_seed.x = (start << 16) | s;
    r->m_seed.y = (initial << 16) | start;
    cmjNext(r, g);
}

// The per-sample advance of a path's state: with the multi-jittered generator the next sample
// (NEXT_RANDOM_STATE) or sample count + 1 (JUMP_RANDOM_STATE); the plain generator advances by
// being drawn from, so both do nothing there.
#ifdef OV_CMJ
#define NEXT_RANDOM_STATE(state, g) cmjNext((state), (g))
#define JUMP_RANDOM_STATE(state, g, count) cmjJump((state), (g), (count))
#else
#define NEXT_RANDOM_STATE(state, g)
#define JUMP_RANDOM_STATE(state, g, count)
#endif

// A number of either generator chosen at run time by the grid size: g 0 is the plain generator.
// The same numbers as getRandom / getRandom2 of a program built for that generator.
static inline float Random_draw(RandStruct* r, u32 g)
{
    return g != 0u ? Random_cmjFloat(r, g) : Random_wrap(getRandomSimple(r));
}

static inline float2 Random_draw2(RandStruct* r, u32 g)
{
    if (g != 0u)
        return Random_cmjFloat2(r, g);
    const float x = Random_wrap(getRandomSimple(r));
    const float y = Random_wrap(getRandomSimple(r));
    return make_float2(x, y);
}

// Kernel-side sampling helpers; cosine-weighted directions come from Directions.cl
// (getHemiSphericalCosWeightedFromSquare) on both sides, host code draws its directions through
// orvell/light/Directions.h.
#ifndef _CPU
// A uniform direction on the sphere: theta = 2 acos(sqrt(1 - u)), phi = 2 pi v.
static inline float4 getRandomSphericalVector(R_ARGS)
{
    const float2 uv = getRandom2(R_ARG_LIST);
    const float theta = 2.f * acos(sqrt(1.f - uv.x));
    const float phi = 2.f * PI * uv.y;
    return make_float4(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta), 0.f);
}

// As getRandomSphericalVector, turned to the side of up.
static inline float4 getRandomHemiSphericalVector(float4 up, R_ARGS)
{
    const float4 v = getRandomSphericalVector(R_ARG_LIST);
    return dot3F4(v, up) < 0.f ? v * -1.f : v;
}

// Barycentric coordinates of a uniform point of a triangle.
static inline float2 getRandomTriangle(R_ARGS)
{
    const float2 uv = getRandom2(R_ARG_LIST);
    const float s = sqrt(uv.x);
    return make_float2(1.f - s, uv.y * s);
}

// A number (Random_numberOrAhead) or pair (Random_pairOrAhead) of the state's next draw: the one
// drawn ahead when drawnAhead (the state then only moves past it), else one drawn from the state.
static inline float Random_numberOrAhead(bool drawnAhead, float ahead, R_ARGS)
{
#ifdef OV_CMJ
    if (drawnAhead)
    {
        Random_cmjStep(randState);
        return ahead;
    }
#else
    (void)drawnAhead;
    (void)ahead;
#endif
    return getRandom(R_ARG_LIST);
}

static inline float2 Random_pairOrAhead(bool drawnAhead, float2 ahead, R_ARGS)
{
#ifdef OV_CMJ
    if (drawnAhead)
    {
        Random_cmjStep(randState);
        return ahead;
    }
#else
    (void)drawnAhead;
    (void)ahead;
#endif
    return getRandom2(R_ARG_LIST);
}

#ifdef OV_CMJ
// The pair of the 8x8 grid for the cell and pattern a slot of the group took ahead of its draw
// (Random_cmjPairCell), worked out in stretches of the kernel of their own between barriers: a
// CPU runtime runs each barrier-free stretch as one loop over the group's items, and these short
// loops without branches run several slots at once in vector lanes. The pair's x and y take a
// stretch each (in one, the compiler would pair their like computations in the lanes of a vector
// instead). Every item of the group calls it with the same groupDraws: the pairs are worked out
// for every slot under it alone, and a slot that took no cell does not read its pair.
static inline float2 Random_cmjPairAheadInGroup(bool groupDraws, u32 cell, u32 pattern)
{
    barrier(CLK_LOCAL_MEM_FENCE);
    float x = 0.f;
    if (groupDraws)
        x = Random_cmjPairX(cell, pattern, OV_RANDOM_CMJ_GRID);
    barrier(CLK_LOCAL_MEM_FENCE);
    float y = 0.f;
    if (groupDraws)
        y = Random_cmjPairY(cell, pattern, OV_RANDOM_CMJ_GRID);
    barrier(CLK_LOCAL_MEM_FENCE);
    return make_float2(x, y);
}
#endif
#endif

// The random state of one path slot inside a kernel: OPEN_RANDOM loads it from the slot's
// seeds (a pointer to uint2) into a local state, CLOSE_RANDOM stores it back. With the
// multi-jittered generator the grid size comes from the kernel's cb_randParam.x, or, for
// OPEN_RANDOM_BRDF_EVAL, from m_randParam.x of its constants record gConstants.
#ifdef OV_CMJ
#define OPEN_RANDOM(seeds)                \
    RandStruct randStateLocal;            \
    randStateLocal.m_seed = *(seeds);     \
    RandStruct* randState = &randStateLocal; \
    const u32 randGridSize = cb_randParam.x
#define OPEN_RANDOM_BRDF_EVAL(seeds)      \
    RandStruct randStateLocal;            \
    randStateLocal.m_seed = *(seeds);     \
    RandStruct* randState = &randStateLocal; \
    const u32 randGridSize = gConstants.m_randParam.x
#else
#define OPEN_RANDOM(seeds)                \
    RandStruct randStateLocal;            \
    randStateLocal.m_seed = *(seeds);     \
    RandStruct* randState = &randStateLocal
#define OPEN_RANDOM_BRDF_EVAL(seeds) OPEN_RANDOM(seeds)
#endif
// OPEN_RANDOM for a state pointer in global memory.
#define OPEN_RANDOM_G(seeds) OPEN_RANDOM(seeds)
#define CLOSE_RANDOM(seeds) *(seeds) = randStateLocal.m_seed

#endif
