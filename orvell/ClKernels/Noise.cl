// Lattice gradient noise in one, two and three dimensions, signed (about [-1, 1]) and unsigned
// ([0, 1]), over a fixed 256-entry permutation and 16 gradients. The noise repeats every 256
// units. Used by the procedural noise textures.
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef NOISE_CL
#define NOISE_CL

#define NOISE_P_SIZE 256
#define NOISE_P_MASK 255
#define NOISE_G_SIZE 16
#define NOISE_G_MASK 15
#define NOISE_G_VECSIZE 4

// The permutation of 0..255 of the reference improved-noise implementation, stored twice so
// that every index up to 511 is valid without wrapping.
static __constant const int P[2 * NOISE_P_SIZE] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180
};

// Gradients (x, y, z, 0).
static __constant const float G[NOISE_G_SIZE * NOISE_G_VECSIZE] = {
    1.f, 1.f, 0.f, 0.f,
    -1.f, 1.f, 0.f, 0.f,
    1.f, -1.f, 0.f, 0.f,
    -1.f, -1.f, 0.f, 0.f,
    1.f, 0.f, 1.f, 0.f,
    -1.f, 0.f, 1.f, 0.f,
    1.f, 0.f, -1.f, 0.f,
    -1.f, 0.f, -1.f, 0.f,
    0.f, 1.f, 1.f, 0.f,
    0.f, -1.f, 1.f, 0.f,
    0.f, 1.f, -1.f, 0.f,
    0.f, -1.f, -1.f, 0.f,
    1.f, 1.f, 0.f, 0.f,
    -1.f, 1.f, 0.f, 0.f,
    0.f, -1.f, 1.f, 0.f,
    0.f, -1.f, -1.f, 0.f
};

// Fade curve t^3 (t (6t - 15) + 10).
static inline float smooth(float t)
{
    return t * t * t * (t * (6.f * t - 15.f) + 10.f);
}

static inline float mix1d(float a, float b, float t)
{
    return a + t * (b - a);
}

static inline float2 mix2d(float2 a, float2 b, float t)
{
    return a + t * (b - a);
}

static inline float4 mix3d(float4 a, float4 b, float t)
{
    return a + t * (b - a);
}

static inline int lattice1d(int i)
{
    return P[i];
}

static inline int lattice2d(int2 i)
{
    return P[i.x + P[i.y]];
}

// i.w is not used.
static inline int lattice3d(int4 i)
{
    return P[i.x + P[i.y + P[i.z]]];
}

static inline float gradient1d(int i, float v)
{
    int k = (lattice1d(i) & NOISE_G_MASK) * NOISE_G_VECSIZE;
    return v * G[k];
}

static inline float ovGradient2d(int2 i, float2 v)
{
    int k = (lattice2d(i) & NOISE_G_MASK) * NOISE_G_VECSIZE;
    return v.x * G[k] + v.y * G[k + 1];
}

// Four-lane dot product with (g.x, g.y, g.z, 1): v.w is added to the gradient value.
static inline float ovGradient3d(int4 i, float4 v)
{
    int k = (lattice3d(i) & NOISE_G_MASK) * NOISE_G_VECSIZE;
    return dot4(v, make_float4(G[k], G[k + 1], G[k + 2], 1.f));
}

// Cell index of a floored coordinate: negative cells wrap into 0..255.
static inline int noiseCell(float floored)
{
    return convert_int(floored) & NOISE_P_MASK;
}

static inline float sgnoise1d(float x)
{
    float pf = floor(x);
    int i = noiseCell(pf);
    float f = x - pf;
    float g0 = gradient1d(i, f);
    float g1 = gradient1d(i + 1, f - 1.f);
    return mix1d(g0, g1, smooth(f)) * 1.4285715f;
}

static inline float sgnoise2d(float2 p)
{
    float2 pf = make_float2(floor(p.x), floor(p.y));
    int2 i = make_int2(noiseCell(pf.x), noiseCell(pf.y));
    float2 f = p - pf;
    float g00 = ovGradient2d(i, f);
    float g10 = ovGradient2d(i + make_int2(1, 0), f - make_float2(1.f, 0.f));
    float g01 = ovGradient2d(i + make_int2(0, 1), f - make_float2(0.f, 1.f));
    float g11 = ovGradient2d(i + make_int2(1, 1), f - make_float2(1.f, 1.f));
    float2 r = mix2d(make_float2(g00, g01), make_float2(g10, g11), smooth(f.x));
    return mix1d(r.x, r.y, smooth(f.y));
}

// The floored vector has w = 0, so every corner carries p.w and the result is the noise of
// (x, y, z) plus p.w.
static inline float sgnoise3d(float4 p)
{
    float4 pf = make_float4(floor(p.x), floor(p.y), floor(p.z), 0.f);
    int4 i = make_int4(noiseCell(pf.x), noiseCell(pf.y), noiseCell(pf.z), 0);
    float4 f = p - pf;
    float g000 = ovGradient3d(i, f);
    float g001 = ovGradient3d(i + make_int4(0, 0, 1, 0), f - make_float4(0.f, 0.f, 1.f, 0.f));
    float g010 = ovGradient3d(i + make_int4(0, 1, 0, 0), f - make_float4(0.f, 1.f, 0.f, 0.f));
    float g011 = ovGradient3d(i + make_int4(0, 1, 1, 0), f - make_float4(0.f, 1.f, 1.f, 0.f));
    float g100 = ovGradient3d(i + make_int4(1, 0, 0, 0), f - make_float4(1.f, 0.f, 0.f, 0.f));
    float g101 = ovGradient3d(i + make_int4(1, 0, 1, 0), f - make_float4(1.f, 0.f, 1.f, 0.f));
    float g110 = ovGradient3d(i + make_int4(1, 1, 0, 0), f - make_float4(1.f, 1.f, 0.f, 0.f));
    float g111 = ovGradient3d(i + make_int4(1, 1, 1, 0), f - make_float4(1.f, 1.f, 1.f, 0.f));
    float4 q = mix3d(make_float4(g000, g001, g010, g011), make_float4(g100, g101, g110, g111), smooth(f.x));
    float2 r = mix2d(make_float2(q.x, q.y), make_float2(q.z, q.w), smooth(f.y));
    return mix1d(r.x, r.y, smooth(f.z));
}

static inline float ugnoise1d(float x)
{
    return clamp(0.5f - 0.5f * sgnoise1d(x), 0.f, 1.f);
}

static inline float ugnoise2d(float2 p)
{
    return clamp(0.5f - 0.5f * sgnoise2d(p), 0.f, 1.f);
}

static inline float ugnoise3d(float4 p)
{
    return clamp(0.5f - 0.5f * sgnoise3d(p), 0.f, 1.f);
}

// Shading-language style forms taking the coordinates one by one.
static inline float sl_noise1d(float a)
{
    return ugnoise1d(a);
}

static inline float sl_noise2d(float a, float b)
{
    return ugnoise2d(make_float2(a, b));
}

static inline float sl_noise3d(float a, float b, float c)
{
    return ugnoise3d(make_float4(a, b, c, 0.f));
}

static inline float sl_snoise1d(float a)
{
    return sgnoise1d(a);
}

static inline float sl_snoise2d(float a, float b)
{
    return sgnoise2d(make_float2(a, b));
}

static inline float sl_snoise3d(float a, float b, float c)
{
    return sgnoise3d(make_float4(a, b, c, 0.f));
}

#endif
