// Core of the node-noise library: lattice gradient noise in three and four dimensions over a
// 1024-entry permutation, the fractal sums over it (fBm, turbulence, ridged multifractal), the
// cellular feature-point search, and the records of the noise nodes' data blocks with the
// validation of such a block.
//
// All randomness comes from five read-only tables that travel with each node's data block and
// are passed as one bundle (NOISETABLE_ARGS). Entries of four floats are read with vload4, so a
// table only needs 4-byte alignment.
// Needs Math.cl first on the device; the host compiles the same text as C++
// (ClKernels/host/NoiseKernels.h).

#ifndef BREVIX_NOISE_CORE_CL
#define BREVIX_NOISE_CORE_CL

// The 4D forms of the noise types are not part of the library.
#ifndef DISABLE_4D_NOISES
#define DISABLE_4D_NOISES 1
#endif

// Added to x, y and z before the lattice lookup, so that integer coordinates miss lattice points.
#define ARTIFACT_OFFSET 0.3718413f
#define MAXFBMOCTAVES 15
#define MAXFBMOCTAVESFLOAT 15.0f
#define PERMUTATIONTABLESIZE 1024
#define PERMUTATIONTABLEMASK 1023
// Highest octave count any loop of the library runs; larger counts (or NaN) are cut to it so
// that no evaluation runs without end.
#define MAXNOISEOCTAVESFLOAT 32.0f
// pi and pi/2 of the noise types, the same on both builds.
#define NOISE_PI 3.14159265f
#define NOISE_HALF_PI 1.57079633f

// Table sizes in entries (a four-float entry counts once).
#define NOISE_PERMUTATION_ENTRIES 2048
#define NOISE_GRADIENT3D_ENTRIES 2048
#define NOISE_GRADIENT4D_ENTRIES 2049
#define NOISE_RANDOM_ENTRIES (PERMUTATIONTABLESIZE + 2)
#define NOISE_FBM_WORDS 16

// The table bundle, always in this order.
#define NOISETABLE_ARGS                                                                                  \
    GLOBAL(const ushort) permutationTable, GLOBAL(const float) noiseGradient3dTable,                    \
        GLOBAL(const float) noiseGradient4dTable, GLOBAL(const float) noiseRandomTable,                 \
        GLOBAL(const float) noiseFbmTable, bool is4d
#define NOISETABLE_PASS                                                                                  \
    permutationTable, noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, is4d
#define NOISETABLE_PASS_3D                                                                               \
    permutationTable, noiseGradient3dTable, noiseGradient4dTable, noiseRandomTable, noiseFbmTable, false

// P[i] and P[i and 1023].
#define NOISE_PERM(i) ((int)permutationTable[(i)])
#define PERMUTATION(i) ((int)permutationTable[(i)&PERMUTATIONTABLEMASK])

// ---------------------------------------------------------------------------------------------
// Small helpers

// a + t (b - a).
static inline float NoiseBlend(float a, float b, float t)
{
    return a + t * (b - a);
}

static inline float4 NoiseBlend4(float4 a, float4 b, float t)
{
    return a + (b - a) * t;
}

// A floored coordinate as a lattice index: truncated to a signed integer, low ten bits.
static inline int NoiseWrap(float flooredValue)
{
    return convert_int(flooredValue) & PERMUTATIONTABLEMASK;
}

// The octave count every loop runs at most (NaN counts as the cap).
static inline float NoiseOctaveCap(float octaves)
{
    return fmin(octaves, MAXNOISEOCTAVESFLOAT);
}

// ---------------------------------------------------------------------------------------------
// Lattice gradient noise

// 6v^5 - 15v^4 + 10v^3 per lane.
static inline float4 PerlinNoiseFade(float4 v)
{
    return v * v * v * (v * (v * 6.f - 15.f) + 10.f);
}

// The eight corner products of one time layer blended along x, y and z, lanes kept.
static inline float4 NoiseBlendCorners(float4 p, float4 s, GLOBAL(const float) gradientTable, int gradientOffset,
                                       int hAAA, int hBAA, int hABA, int hBBA, int hAAB, int hBAB, int hABB, int hBBB)
{
    const float4 ux = make_float4(1.f, 0.f, 0.f, 0.f);
    const float4 uy = make_float4(0.f, 1.f, 0.f, 0.f);
    const float4 uz = make_float4(0.f, 0.f, 1.f, 0.f);
    float4 cAAA = vload4(gradientOffset + hAAA, gradientTable) * p;
    float4 cBAA = vload4(gradientOffset + hBAA, gradientTable) * (p - ux);
    float4 cABA = vload4(gradientOffset + hABA, gradientTable) * (p - uy);
    float4 cBBA = vload4(gradientOffset + hBBA, gradientTable) * (p - ux - uy);
    float4 cAAB = vload4(gradientOffset + hAAB, gradientTable) * (p - uz);
    float4 cBAB = vload4(gradientOffset + hBAB, gradientTable) * (p - ux - uz);
    float4 cABB = vload4(gradientOffset + hABB, gradientTable) * (p - uy - uz);
    float4 cBBB = vload4(gradientOffset + hBBB, gradientTable) * (p - ux - uy - uz);

    float4 xAA = NoiseBlend4(cAAA, cBAA, s.x);
    float4 xBA = NoiseBlend4(cABA, cBBA, s.x);
    float4 xAB = NoiseBlend4(cAAB, cBAB, s.x);
    float4 xBB = NoiseBlend4(cABB, cBBB, s.x);
    float4 yA = NoiseBlend4(xAA, xBA, s.y);
    float4 yB = NoiseBlend4(xAB, xBB, s.y);
    return NoiseBlend4(yA, yB, s.z);
}

// Blend of the eight corners of the cell around p (p in the cell, w the time fraction or 0);
// the upper time layer (gradientOffset + 1, w lowered by 1) is read only when p.w is not 0.
static inline float InterpolateHypercube(float4 p, GLOBAL(const float) gradientTable, int gradientOffset, int hAAA,
                                         int hBAA, int hABA, int hBBA, int hAAB, int hBAB, int hABB, int hBBB)
{
    float4 s = PerlinNoiseFade(p);
    float4 e = NoiseBlendCorners(p, s, gradientTable, gradientOffset, hAAA, hBAA, hABA, hBBA, hAAB, hBAB, hABB, hBBB);
    if (p.w != 0.f)
    {
        float4 q = p - make_float4(0.f, 0.f, 0.f, 1.f);
        float4 f = NoiseBlendCorners(q, s, gradientTable, gradientOffset + 1, hAAA, hBAA, hABA, hBBA, hAAB, hBAB, hABB,
                                     hBBB);
        e = NoiseBlend4(e, f, s.w);
    }
    return e.x + e.y + e.z + e.w;
}

// Signed 3D noise (about -1..1), its magnitude with absolute; w is ignored.
static inline float SNoise3d(float4 position, bool absolute, NOISETABLE_ARGS)
{
    float4 q = make_float4(position.x + ARTIFACT_OFFSET, position.y + ARTIFACT_OFFSET, position.z + ARTIFACT_OFFSET,
                           0.f);
    float4 f = floor(q);
    int ix = NoiseWrap(f.x);
    int iy = NoiseWrap(f.y);
    int iz = NoiseWrap(f.z);
    int A = NOISE_PERM(ix);
    int B = NOISE_PERM(ix + 1);
    int AA = NOISE_PERM(iy + A);
    int AB = NOISE_PERM(iy + A + 1);
    int BA = NOISE_PERM(iy + B);
    int BB = NOISE_PERM(iy + B + 1);
    float r = InterpolateHypercube(q - f, noiseGradient3dTable, iz, AA, BA, AB, BB, AA + 1, BA + 1, AB + 1, BB + 1);
    return absolute ? fabs(r) : r;
}

// Signed 4D noise, w the time (no offset on w).
static inline float SNoise4d(float4 position, bool absolute, NOISETABLE_ARGS)
{
    float4 q = make_float4(position.x + ARTIFACT_OFFSET, position.y + ARTIFACT_OFFSET, position.z + ARTIFACT_OFFSET,
                           position.w);
    float4 f = floor(q);
    int ix = NoiseWrap(f.x);
    int iy = NoiseWrap(f.y);
    int iz = NoiseWrap(f.z);
    int iw = NoiseWrap(f.w);
    int A = NOISE_PERM(ix);
    int B = NOISE_PERM(ix + 1);
    int AA = NOISE_PERM(iy + A);
    int AB = NOISE_PERM(iy + A + 1);
    int BA = NOISE_PERM(iy + B);
    int BB = NOISE_PERM(iy + B + 1);
    int AAA = NOISE_PERM(iz + AA);
    int AAB = NOISE_PERM(iz + AA + 1);
    int ABA = NOISE_PERM(iz + AB);
    int ABB = NOISE_PERM(iz + AB + 1);
    int BAA = NOISE_PERM(iz + BA);
    int BAB = NOISE_PERM(iz + BA + 1);
    int BBA = NOISE_PERM(iz + BB);
    int BBB = NOISE_PERM(iz + BB + 1);
    float r = InterpolateHypercube(q - f, noiseGradient4dTable, iw, AAA, BAA, ABA, BBA, AAB, BAB, ABB, BBB);
    return absolute ? fabs(r) : r;
}

static inline float SNoise(float4 position, bool absolute, NOISETABLE_ARGS)
{
    return is4d ? SNoise4d(position, absolute, NOISETABLE_PASS) : SNoise3d(position, absolute, NOISETABLE_PASS);
}

// ---------------------------------------------------------------------------------------------
// Fractal sums

// Octaves weighted by fbm words 1..15, the frequency multiplied by the lacunarity (word 0).
static inline float Fbm(float4 position, float octaves, NOISETABLE_ARGS)
{
    float o = fmin(octaves, MAXFBMOCTAVESFLOAT);
    float lacunarity = noiseFbmTable[0];
    int n = convert_int(o);
    float sum = 0.f;
    for (int k = 1; k <= n; k++)
    {
        sum += SNoise(position, false, NOISETABLE_PASS) * noiseFbmTable[k];
        position = position * lacunarity;
    }
    float r = o - (float)n;
    if (r > 1.0e-4f)
        sum += SNoise(position, false, NOISETABLE_PASS) * noiseFbmTable[n + 1] * r;
    return sum;
}

// Octaves of halving amplitude at doubling frequency; no table weight.
static inline float Turbulence(float4 position, float octaves, bool absolute, NOISETABLE_ARGS)
{
    float o = NoiseOctaveCap(octaves);
    int n = convert_int(o);
    float v = 1.f;
    float sum = 0.f;
    for (int k = 1; k <= n; k++)
    {
        sum += SNoise(position, absolute, NOISETABLE_PASS) * v;
        v = v * 0.5f;
        position = position + position;
    }
    float r = o - (float)n;
    if (r > 1.0e-4f)
        sum += SNoise(position, absolute, NOISETABLE_PASS) * v * r;
    return sum;
}

// Ridged multifractal: the first octave at weight 1, the following ones weighted by fbm words
// 1..14 and by the previous octave's signal.
static inline float RidgedMultifractal(float4 position, float octaves, float offset, float threshold, NOISETABLE_ARGS)
{
    float o = fmin(octaves, MAXFBMOCTAVESFLOAT);
    float lacunarity = noiseFbmTable[0];
    int k = 1;
    float signal = offset - SNoise(position, true, NOISETABLE_PASS);
    signal = signal * signal;
    float result = signal;
    if (o < 1.f)
        result = result * o;
    o = o - 1.f;
    while (o > 0.f)
    {
        position = position * lacunarity;
        float weight = clamp(signal * threshold, 0.f, 1.f);
        signal = offset - SNoise(position, true, NOISETABLE_PASS);
        signal = signal * signal * weight;
        if (o < 1.f)
            signal = signal * o;
        result += signal * noiseFbmTable[k];
        k = k + 1;
        o = o - 1.f;
    }
    return result;
}

static inline float RidgedMultifractal3d(float4 position, float octaves, float offset, float threshold,
                                         NOISETABLE_ARGS)
{
    return RidgedMultifractal(position, octaves, offset, threshold, NOISETABLE_PASS_3D);
}

static inline float RidgedMultifractal4d(float4 position, float octaves, float offset, float threshold,
                                         NOISETABLE_ARGS)
{
    return RidgedMultifractal(position, octaves, offset, threshold, NOISETABLE_PASS);
}

// ---------------------------------------------------------------------------------------------
// Cellular feature-point search

// Keeps the `order` (1 or 2) nearest candidates; of equal distances the first one stays.
static inline void PushValues(int order, float newDistance, int newIndex, float* distance, int* index)
{
    if (order == 1)
    {
        if (newDistance < distance[0])
        {
            distance[0] = newDistance;
            index[0] = newIndex;
        }
    }
    else if (order == 2)
    {
        if (newDistance < distance[0])
        {
            distance[1] = distance[0];
            index[1] = index[0];
            distance[0] = newDistance;
            index[0] = newIndex;
        }
        else if (newDistance < distance[1])
        {
            distance[1] = newDistance;
            index[1] = newIndex;
        }
    }
}

// The three cells (xx, yy, iz - 1 .. iz + 1); v is the position relative to cell (xx, yy, iz - 1).
// The z neighbours of a column are consecutive random-table entries.
static inline void AddVoronoiSamples3d(float4 v, int xx, int yy, int iz, int order, float* distance, int* index,
                                       NOISETABLE_ARGS)
{
    int k = (PERMUTATION(xx + PERMUTATION(yy)) + iz - 1) & PERMUTATIONTABLEMASK;
    for (int j = 0; j < 3; j++)
    {
        float4 e = v - vload4(k, noiseRandomTable);
        PushValues(order, e.x * e.x + e.y * e.y + e.z * e.z, k, distance, index);
        v.z = v.z - 1.f;
        k = k + 1;
    }
}

// The three cells (xx, yy, zz, it - 1 .. it + 1); four-lane distances.
static inline void AddVoronoiSamples4d(float4 v, int xx, int yy, int zz, int it, int order, float* distance,
                                       int* index, NOISETABLE_ARGS)
{
    int k = (PERMUTATION(xx + PERMUTATION(yy + PERMUTATION(zz))) + it - 1) & PERMUTATIONTABLEMASK;
    for (int j = 0; j < 3; j++)
    {
        float4 e = v - vload4(k, noiseRandomTable);
        PushValues(order, e.x * e.x + e.y * e.y + e.z * e.z + e.w * e.w, k, distance, index);
        v.w = v.w - 1.f;
        k = k + 1;
    }
}

// Squared distance to the nearest (and with order 2 the second nearest) feature point and its
// random-table entry. Columns and rows that cannot beat the worst kept distance are skipped.
// The indices start at entry 0, so a position that finds no point (NaN) still names a valid one.
static inline void Voronoi3d(float4 p, int order, float* distance, int* index, NOISETABLE_ARGS)
{
    float4 f = floor(p);
    // Cells are only looked up modulo the table size: wrapped first, the neighbour offsets cannot
    // overflow at the ends of the int range (huge positions, NaN).
    int ix = convert_int(f.x) & PERMUTATIONTABLEMASK;
    int iy = convert_int(f.y) & PERMUTATIONTABLEMASK;
    int iz = convert_int(f.z) & PERMUTATIONTABLEMASK;
    distance[0] = FLT_MAX;
    distance[order - 1] = FLT_MAX;
    index[0] = 0;
    index[order - 1] = 0;
    float vy = p.y - (f.y - 1.f);
    float vz = p.z - (f.z - 1.f);
    float ylow = (1.f - vy) * (1.f - vy);
    float rx0 = p.x - (f.x - 1.f);
    float rx1 = p.x - f.x;
    float rx2 = p.x - (f.x + 1.f);
    for (int c = 0; c < 3; c++)
    {
        float rx = c == 0 ? rx0 : (c == 1 ? rx1 : rx2);
        float bound = c == 0 ? (1.f - rx0) * (1.f - rx0) : (c == 1 ? 0.f : rx2 * rx2);
        if (!(bound < distance[order - 1]))
            continue;
        int x = ix - 1 + c;
        float4 v = make_float4(rx, vy, vz, 0.f);
        if (bound + ylow < distance[order - 1])
            AddVoronoiSamples3d(v, x, iy - 1, iz, order, distance, index, NOISETABLE_PASS);
        v.y = v.y - 1.f;
        AddVoronoiSamples3d(v, x, iy, iz, order, distance, index, NOISETABLE_PASS);
        v.y = v.y - 1.f;
        if (bound + v.y * v.y < distance[order - 1])
            AddVoronoiSamples3d(v, x, iy + 1, iz, order, distance, index, NOISETABLE_PASS);
    }
}

static inline void Voronoi4d(float4 p, int order, float* distance, int* index, NOISETABLE_ARGS)
{
    float4 f = floor(p);
    // As Voronoi3d: wrapped to the table size before the neighbour offsets.
    int ix = convert_int(f.x) & PERMUTATIONTABLEMASK;
    int iy = convert_int(f.y) & PERMUTATIONTABLEMASK;
    int iz = convert_int(f.z) & PERMUTATIONTABLEMASK;
    int it = convert_int(f.w) & PERMUTATIONTABLEMASK;
    distance[0] = FLT_MAX;
    distance[order - 1] = FLT_MAX;
    index[0] = 0;
    index[order - 1] = 0;
    float vz = p.z - (f.z - 1.f);
    float vw = p.w - (f.w - 1.f);
    float zlow = (1.f - vz) * (1.f - vz);
    float rx0 = p.x - (f.x - 1.f);
    float rx1 = p.x - f.x;
    float rx2 = p.x - (f.x + 1.f);
    float ry0 = p.y - (f.y - 1.f);
    float ry1 = p.y - f.y;
    float ry2 = p.y - (f.y + 1.f);
    for (int cx = 0; cx < 3; cx++)
    {
        float rx = cx == 0 ? rx0 : (cx == 1 ? rx1 : rx2);
        float bx = cx == 0 ? (1.f - rx0) * (1.f - rx0) : (cx == 1 ? 0.f : rx2 * rx2);
        if (!(bx < distance[order - 1]))
            continue;
        for (int cy = 0; cy < 3; cy++)
        {
            float ry = cy == 0 ? ry0 : (cy == 1 ? ry1 : ry2);
            float by = cy == 0 ? (1.f - ry0) * (1.f - ry0) : (cy == 1 ? 0.f : ry2 * ry2);
            float s = bx + by;
            if (!(s < distance[order - 1]))
                continue;
            int x = ix - 1 + cx;
            int y = iy - 1 + cy;
            float4 v = make_float4(rx, ry, vz, vw);
            if (s + zlow < distance[order - 1])
                AddVoronoiSamples4d(v, x, y, iz - 1, it, order, distance, index, NOISETABLE_PASS);
            v.z = v.z - 1.f;
            AddVoronoiSamples4d(v, x, y, iz, it, order, distance, index, NOISETABLE_PASS);
            v.z = v.z - 1.f;
            if (s + v.z * v.z < distance[order - 1])
                AddVoronoiSamples4d(v, x, y, iz + 1, it, order, distance, index, NOISETABLE_PASS);
        }
    }
}

static inline void Voronoi(float4 p, int order, float* distance, int* index, NOISETABLE_ARGS)
{
    if (is4d)
        Voronoi4d(p, order, distance, index, NOISETABLE_PASS);
    else
        Voronoi3d(p, order, distance, index, NOISETABLE_PASS);
}

// ---------------------------------------------------------------------------------------------
// Data blocks of the noise nodes: a parameter record, eight offset words (byte offsets from the
// start of the block of the fbm, permutation, 3D gradient, 4D gradient and random tables; words
// 5..7 unused), then the tables.

// Flag bits of NoiseParameters._flags.
#define ABSOLUTE_INDEX 0
#define USEENVIRONMENT_INDEX 1
#define PROJECTENVIRONMENT_INDEX 2
#define COMPATIBILITY_INDEX 3

// The noise node (64 bytes).
typedef struct
{
    float _octaves;
    float _animationSpeed;
    float _timePeriod;
    float _detailAttenuation;
    float _lowClip;
    float _highClip;
    float _brightness;
    float _contrast;
    float _windX;
    float _windY;
    float _windZ;
    float _cycles;
    int _type;
    int _space;
    int _flags;
    int _padding[1];
} NoiseParameters;

// The node-material noise nodes (32 bytes).
typedef struct
{
    int _type;
    uint _seed;
    float _lacunarity;
    float _gain;
    float _time;
    float _padding[3];
} NoiseNBMParameters;

#define NOISE_PARAMETERS_BYTES 64
#define NOISE_NBM_PARAMETERS_BYTES 32
#define NOISE_OFFSET_WORDS 8

// Word i of a block (blocks start at a 4-byte boundary).
static inline uint NoiseBlockWord(GLOBAL(const uchar) block, uint i)
{
    return ((GLOBAL(const uint))block)[i];
}

// Copies the fields of the noise node's record (all but the padding).
static inline void InitNoiseParameters(GLOBAL(const uchar) block, NoiseParameters* p)
{
    GLOBAL(const float) w = (GLOBAL(const float))block;
    p->_octaves = w[0];
    p->_animationSpeed = w[1];
    p->_timePeriod = w[2];
    p->_detailAttenuation = w[3];
    p->_lowClip = w[4];
    p->_highClip = w[5];
    p->_brightness = w[6];
    p->_contrast = w[7];
    p->_windX = w[8];
    p->_windY = w[9];
    p->_windZ = w[10];
    p->_cycles = w[11];
    p->_type = (int)NoiseBlockWord(block, 12);
    p->_space = (int)NoiseBlockWord(block, 13);
    p->_flags = (int)NoiseBlockWord(block, 14);
    p->_padding[0] = 0;
}

static inline void InitNoiseNbmParameters(GLOBAL(const uchar) block, NoiseNBMParameters* p)
{
    GLOBAL(const float) w = (GLOBAL(const float))block;
    p->_type = (int)NoiseBlockWord(block, 0);
    p->_seed = NoiseBlockWord(block, 1);
    p->_lacunarity = w[2];
    p->_gain = w[3];
    p->_time = w[4];
    p->_padding[0] = 0.f;
    p->_padding[1] = 0.f;
    p->_padding[2] = 0.f;
}

// Declares the table bundle of a block whose offset words start at byte recordBytes.
#define NOISE_BLOCK_TABLES(block, recordBytes)                                                                \
    GLOBAL(const float) noiseFbmTable =                                                                       \
        (GLOBAL(const float))((block) + NoiseBlockWord((block), (recordBytes) / 4 + 0));                      \
    GLOBAL(const ushort) permutationTable =                                                                   \
        (GLOBAL(const ushort))((block) + NoiseBlockWord((block), (recordBytes) / 4 + 1));                     \
    GLOBAL(const float) noiseGradient3dTable =                                                                \
        (GLOBAL(const float))((block) + NoiseBlockWord((block), (recordBytes) / 4 + 2));                      \
    GLOBAL(const float) noiseGradient4dTable =                                                                \
        (GLOBAL(const float))((block) + NoiseBlockWord((block), (recordBytes) / 4 + 3));                      \
    GLOBAL(const float) noiseRandomTable =                                                                    \
        (GLOBAL(const float))((block) + NoiseBlockWord((block), (recordBytes) / 4 + 4))

// Results of NoiseBlockCheck.
#define NOISE_BLOCK_OK 0
#define NOISE_BLOCK_TOO_SHORT 1
#define NOISE_BLOCK_BAD_OFFSET 2
#define NOISE_BLOCK_TABLE_PAST_END 3
#define NOISE_BLOCK_BAD_PERMUTATION 4

// One table: it starts after the offset words, at a multiple of its element size, and its
// `bytes` lie within the block.
static inline int NoiseBlockCheckTable(uint offset, uint alignment, uint bytes, uint headerBytes, uint byteSize)
{
    if (offset < headerBytes || (offset % alignment) != 0u)
        return NOISE_BLOCK_BAD_OFFSET;
    if (offset > byteSize || bytes > byteSize - offset)
        return NOISE_BLOCK_TABLE_PAST_END;
    return NOISE_BLOCK_OK;
}

// Checks a data block of byteSize bytes before any noise function reads it: the record and the
// offset words fit, every table lies within the block at its alignment, and every permutation
// entry is below 1024 (so that no lookup leaves the tables). isNbm selects the node-material
// record. Returns NOISE_BLOCK_OK or the first fault found.
static inline int NoiseBlockCheck(GLOBAL(const uchar) block, uint byteSize, int isNbm)
{
    uint recordBytes = isNbm ? (uint)NOISE_NBM_PARAMETERS_BYTES : (uint)NOISE_PARAMETERS_BYTES;
    uint headerBytes = recordBytes + 4u * NOISE_OFFSET_WORDS;
    if (block == 0 || byteSize < headerBytes)
        return NOISE_BLOCK_TOO_SHORT;
    uint first = recordBytes / 4u;
    int r = NoiseBlockCheckTable(NoiseBlockWord(block, first + 0u), 4u, 4u * NOISE_FBM_WORDS, headerBytes, byteSize);
    if (r == NOISE_BLOCK_OK)
        r = NoiseBlockCheckTable(NoiseBlockWord(block, first + 1u), 2u, 2u * NOISE_PERMUTATION_ENTRIES, headerBytes,
                                 byteSize);
    if (r == NOISE_BLOCK_OK)
        r = NoiseBlockCheckTable(NoiseBlockWord(block, first + 2u), 4u, 16u * NOISE_GRADIENT3D_ENTRIES, headerBytes,
                                 byteSize);
    if (r == NOISE_BLOCK_OK)
        r = NoiseBlockCheckTable(NoiseBlockWord(block, first + 3u), 4u, 16u * NOISE_GRADIENT4D_ENTRIES, headerBytes,
                                 byteSize);
    if (r == NOISE_BLOCK_OK)
        r = NoiseBlockCheckTable(NoiseBlockWord(block, first + 4u), 4u, 16u * NOISE_RANDOM_ENTRIES, headerBytes,
                                 byteSize);
    if (r != NOISE_BLOCK_OK)
        return r;
    GLOBAL(const ushort) permutationTable = (GLOBAL(const ushort))(block + NoiseBlockWord(block, first + 1u));
    for (int i = 0; i < NOISE_PERMUTATION_ENTRIES; i++)
        if (NOISE_PERM(i) > PERMUTATIONTABLEMASK)
            return NOISE_BLOCK_BAD_PERMUTATION;
    return NOISE_BLOCK_OK;
}

#endif
