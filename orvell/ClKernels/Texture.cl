// Texture lookups on the device: the per-texture header record, wrap and border modes, texel
// decoding of the six texel types (BC3 blocks decoded per texel), nearest and bilinear
// filtering, gamma, level-of-detail selection and blending between two mip levels.
// Needs Math.cl first. The host compiles this same text as C++ with _CPU defined
// (ClKernels/host/TextureKernel.h), so it keeps to what both sides understand: no vector
// literals or swizzles, make_float4/make_int2 for construction, static inline functions.
#line 8 "Texture.cl"

// Texel types (the engine's texture types use the same values).
enum TextureType
{
    TEX_RGBA32F = 0,
    TEX_RGBA16F = 1,
    TEX_RGBA8 = 2,
    TEX_RGBA8_BC = 3,
    TEX_R8 = 4,
    TEX_R16F = 5
};

// Sampling option bits of a texture.
enum TextureOption
{
    TEXTURE_FILTER_NEAREST = 1,
    TEXTURE_FILTER_LINEAR = 2,
    TEXTURE_WRAP_REPEAT = 4,
    TEXTURE_WRAP_MIRRORED_REPEAT = 8,
    TEXTURE_WRAP_CLAMP_TO_EDGE = 16,
    TEXTURE_WRAP_CLAMP_TO_BORDER = 32,
    TEX_WRAP_CLAMP_ZERO = 64,
    TEX_WRAP_CLAMP_ONE = 128
};

enum TextureConstant
{
    TEXTURE_BLOCK_SIZE = 4,
    MAX_TEXTURE_LOD_LEVEL = 16,
    // Above this size, a lookup without derivatives skips levels (at most three).
    SECONDARY_TEX_REX = 512
};

// Per-texture record, byte for byte the host's (96 bytes).
typedef struct
{
    u64 m_offset;          // byte offset of the texture's data in the texel buffer
    u16 m_type;            // TextureType
    u16 m_options;         // TextureOption bits
    float m_gamma;
    u32 m_width;           // level 0
    u32 m_height;
    u8 m_maxLodLevel;      // levels stored, 1 without mip-mapping
    u8 m_lodMax;           // limit on the levels used
    u16 m_pad0;
    float m_lodOffset;     // level-of-detail bias
    u32 m_lodOffsetTable[MAX_TEXTURE_LOD_LEVEL];  // byte offset of each level from m_offset
} TextureHeader;

// Texture data of a kernel: the texel bytes of all textures, their headers (by texture index),
// and the data buffers with their headers, which travel with them for other kernel code.
#define TEXTURE_ARGS                                                                                 \
    GLOBAL(const uchar) gTexture, GLOBAL(const TextureHeader) gTextureHeaders, GLOBAL(const float) gDataBuffers, \
        GLOBAL(const int4) gDataBufferHeaders
#define TEXTURE_ARGS_PASS gTexture, gTextureHeaders, gDataBuffers, gDataBufferHeaders

static inline float4 u32ToF32x4(uint i)
{
    const float s = 1.f / 255.f;
    return make_float4((float)(i & 255u) * s, (float)((i >> 8) & 255u) * s, (float)((i >> 16) & 255u) * s,
                       (float)((i >> 24) & 255u) * s);
}

// a mod b in [0, b).
static inline int Texture_coordMod(int a, int b)
{
    int m = a % b;
    if (m < 0)
        m += b;
    return m;
}

static inline int Texture_mirror(int a, int n)
{
    int m = Texture_coordMod(a, 2 * n);
    if (m >= n)
        m = n - 1 - (m - n);
    return m;
}

// The wrapped coordinate; with the border modes (or no wrap bit) a coordinate outside the image
// lands just outside it.
static inline int2 Texture_getTexelCoord(int2 res, int options, int2 c)
{
    int x = c.x, y = c.y;
    if (options & TEXTURE_WRAP_REPEAT)
    {
        x = Texture_coordMod(x, res.x);
        y = Texture_coordMod(y, res.y);
    }
    else if (options & TEXTURE_WRAP_MIRRORED_REPEAT)
    {
        x = Texture_mirror(x, res.x);
        y = Texture_mirror(y, res.y);
    }
    else if (options & TEXTURE_WRAP_CLAMP_TO_EDGE)
    {
        x = clamp(x, 0, res.x - 1);
        y = clamp(y, 0, res.y - 1);
    }
    else
    {
        x = clamp(x, -1, res.x);
        y = clamp(y, -1, res.y);
    }
    return make_int2(x, y);
}

// BC3 (DXT5) block decoding, shared by the texture kernels and the host texture code.
//
// Block of 16 bytes: alpha endpoints a0, a1 (bytes 0, 1); 3-bit alpha codes of texel
// t = x + 4y at bits 3t .. 3t+2 of the little-endian 48-bit field at bytes 2 .. 7; colour
// endpoints c0, c1 as RGB 5:6:5 (bytes 8, 9 and 10, 11, little-endian); 2-bit colour codes of
// texel t at bits 2t, 2t+1 of the little-endian 32-bit field at bytes 12 .. 15.
//
// Colours are interpolated on the raw 5- and 6-bit endpoint fields and widened to 8 bits
// afterwards; the three-colour mode is chosen when c0 <= c1. A decoded texel is packed as
// red | green << 8 | blue << 16 | alpha << 24.

static inline uint TextureBc_expand5To8(uint v)
{
    return (v << 3) | (v >> 2);
}

static inline uint TextureBc_expand6To8(uint v)
{
    return (v << 2) | (v >> 4);
}

// Raw fields (red 5 bits, green 6 bits, blue 5 bits, 0) of a 5:6:5 endpoint.
static inline int4 TextureBc_splitColor(uint c)
{
    return make_int4((int)((c >> 11) & 31u), (int)((c >> 5) & 63u), (int)(c & 31u), 0);
}

static inline int TextureBc_blendComponent(int c0, int c1, uint code, int threeColourMode)
{
    if (code == 0u)
        return c0;
    if (code == 1u)
        return c1;
    if (threeColourMode)
        return code == 2u ? (c0 + c1) / 2 : 0;
    return code == 2u ? (2 * c0 + c1) / 3 : (c0 + 2 * c1) / 3;
}

// The colour of a 2-bit code between two endpoints in raw fields.
static inline int4 TextureBc_interpolateColor(int4 c0, int4 c1, uint code, int threeColourMode)
{
    return make_int4(TextureBc_blendComponent(c0.x, c1.x, code, threeColourMode),
                     TextureBc_blendComponent(c0.y, c1.y, code, threeColourMode),
                     TextureBc_blendComponent(c0.z, c1.z, code, threeColourMode), 0);
}

// Raw fields widened to 8 bits and packed as red | green << 8 | blue << 16.
static inline uint TextureBc_packColor(int4 c)
{
    return TextureBc_expand5To8((uint)c.x) | (TextureBc_expand6To8((uint)c.y) << 8) |
           (TextureBc_expand5To8((uint)c.z) << 16);
}

static inline uint TextureBc_decodeAlpha(__global const uchar* block, uint t)
{
    const uint bit = 3u * t;
    const uint byteIdx = 2u + (bit >> 3);
    const uint pair = (uint)block[byteIdx] | ((uint)block[byteIdx + 1u] << 8);
    const uint code = (pair >> (bit & 7u)) & 7u;
    const uint a0 = (uint)block[0];
    const uint a1 = (uint)block[1];
    if (code == 0u)
        return a0;
    if (code == 1u)
        return a1;
    if (a0 > a1)
        return ((8u - code) * a0 + (code - 1u) * a1) / 7u;
    if (code == 6u)
        return 0u;
    if (code == 7u)
        return 255u;
    return ((6u - code) * a0 + (code - 1u) * a1) / 5u;
}

// The texel (px, py), each 0 .. 3, of one block.
static inline uint TextureBc_decodeBlockTexel(__global const uchar* block, int px, int py)
{
    const uint t = (uint)(px + 4 * py);
    const uint alpha = TextureBc_decodeAlpha(block, t);
    const uint c0 = (uint)block[8] | ((uint)block[9] << 8);
    const uint c1 = (uint)block[10] | ((uint)block[11] << 8);
    const uint codes = (uint)block[12] | ((uint)block[13] << 8) | ((uint)block[14] << 16) | ((uint)block[15] << 24);
    const uint code = (codes >> (2u * t)) & 3u;
    const int4 colour =
        TextureBc_interpolateColor(TextureBc_splitColor(c0), TextureBc_splitColor(c1), code, c0 <= c1 ? 1 : 0);
    return TextureBc_packColor(colour) | (alpha << 24);
}

// The texel (x, y) of an image of size.x x size.y texels (both multiples of 4) stored as
// row-major blocks, size.x / 4 blocks per row.
static inline uint TextureBc_fetchTexel(__global const uchar* blocks, int2 size, int x, int y)
{
    const int blockIdx = (y >> 2) * (size.x >> 2) + (x >> 2);
    return TextureBc_decodeBlockTexel(blocks + 16 * blockIdx, x & 3, y & 3);
}

// Value of a lookup outside the texture under the border modes.
static inline float4 Texture_borderColor(int options)
{
    if (options & TEX_WRAP_CLAMP_ZERO)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    if (options & TEX_WRAP_CLAMP_ONE)
        return make_float4(1.f, 1.f, 1.f, 1.f);
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// n rounded up to a multiple of 4.
static inline int Texture_padToBlock(int n)
{
    return (n + 3) & ~3;
}

// Byte offset, inside a level of res texels, of stored texel (x, y) (rows already flipped): 4 x 4
// tiles of texels, or for BC3 the offset of the 16-byte block that holds it. 0 for an unknown type.
// A level is stored with both sides rounded up to whole tiles, so a row of tiles spans the
// rounded-up width.
static inline u64 Texture_texelByteOffset(int type, int2 res, int x, int y)
{
    const int tilesPerRow = Texture_padToBlock(res.x) >> 2;
    if (type == TEX_RGBA8_BC)
        return (u64)16 * (u64)((y >> 2) * tilesPerRow + (x >> 2));
    const u64 e = (u64)(((x >> 2) + (y >> 2) * tilesPerRow) * 16 + (x & 3) + 4 * (y & 3));
    if (type == TEX_RGBA32F)
        return 16 * e;
    if (type == TEX_RGBA16F)
        return 8 * e;
    if (type == TEX_RGBA8)
        return 4 * e;
    if (type == TEX_R16F)
        return 2 * e;
    if (type == TEX_R8)
        return e;
    return 0;
}

// Decodes the stored texel (x, y) whose bytes (for BC3 its block's bytes) start at p.
static inline float4 Texture_decodeTexel(int type, GLOBAL(const uchar) p, int x, int y)
{
    if (type == TEX_RGBA32F)
        return vload4(0, (GLOBAL(const float))p);
    if (type == TEX_RGBA16F)
    {
        GLOBAL(const half) h = (GLOBAL(const half))p;
        return make_float4(vload_half(0, h), vload_half(1, h), vload_half(2, h), vload_half(3, h));
    }
    if (type == TEX_R16F)
    {
        const float v = vload_half(0, (GLOBAL(const half))p);
        return make_float4(v, v, v, 1.f);
    }
    if (type == TEX_RGBA8)
        return u32ToF32x4(((GLOBAL(const uint))p)[0]);
    if (type == TEX_R8)
    {
        const float v = (float)p[0] / 255.f;
        return make_float4(v, v, v, 1.f);
    }
    if (type == TEX_RGBA8_BC)
    {
        uint texel = TextureBc_decodeBlockTexel(p, x & 3, y & 3);
#if defined(VD_NV)
        texel &= 0x00FFFFFFu;
#endif
        return u32ToF32x4(texel);
    }
    return make_float4(0.f, 0.f, 0.f, 0.f);
}

// One texel of a level of res texels (the image's own size) after the wrap mode; texture
// coordinate y reads stored row h - 1 - y.
static inline float4 Texture_getTexel(int type, int2 res, GLOBAL(const uchar) data, int options, int2 c)
{
    const int2 p = Texture_getTexelCoord(res, options, c);
    if (p.x < 0 || p.y < 0 || p.x >= res.x || p.y >= res.y)
        return Texture_borderColor(options);
    const int y = res.y - 1 - p.y;
    return Texture_decodeTexel(type, data + Texture_texelByteOffset(type, res, p.x, y), p.x, y);
}

// Texel-space coordinate of u in a level n texels wide, kept inside the int range.
static inline float Texture_scaleCoord(float u, int n)
{
    const float lo = -2147483648.f * 0.95f;
    const float hi = 2147483647.f * 0.95f;
    return clamp(u * (float)n, lo, hi);
}

// The bilinear blend of the four texels around a sample.
static inline float4 Texture_bilinear(float4 t00, float4 t01, float4 t10, float4 t11, float ds, float dt)
{
    return t00 * ((1.f - ds) * (1.f - dt)) + t01 * ((1.f - ds) * dt) + t10 * (ds * (1.f - dt)) + t11 * (ds * dt);
}

// Each component raised to gamma (device builds only; the host applies gamma elsewhere).
static inline float4 Texture_applyGamma(float4 r, float gamma)
{
#if !defined(_CPU)
    if (gamma != 1.f)
        r = make_float4(pow(r.x, gamma), pow(r.y, gamma), pow(r.z, gamma), pow(r.w, gamma));
#endif
    return r;
}

// Filtered lookup in one level at normalised coordinates.
static inline float4 Texture_fetchImpl(int type, int2 res, GLOBAL(const uchar) data, float gamma, int options, float u,
                                       float v)
{
    float s = Texture_scaleCoord(u, res.x);
    float t = Texture_scaleCoord(v, res.y);

    float4 r = make_float4(0.f, 0.f, 0.f, 0.f);
    if (options & TEXTURE_FILTER_NEAREST)
    {
        r = Texture_getTexel(type, res, data, options, make_int2((int)floor(s), (int)floor(t)));
    }
    else if (options & TEXTURE_FILTER_LINEAR)
    {
        s -= 0.5f;
        t -= 0.5f;
        const float fs0 = floor(s), ft0 = floor(t);
        const int s0 = (int)fs0, t0 = (int)ft0;
        const float4 t00 = Texture_getTexel(type, res, data, options, make_int2(s0, t0));
        const float4 t01 = Texture_getTexel(type, res, data, options, make_int2(s0, t0 + 1));
        const float4 t10 = Texture_getTexel(type, res, data, options, make_int2(s0 + 1, t0));
        const float4 t11 = Texture_getTexel(type, res, data, options, make_int2(s0 + 1, t0 + 1));
        r = Texture_bilinear(t00, t01, t10, t11, s - fs0, t - ft0);
    }
    return Texture_applyGamma(r, gamma);
}

static inline float4 Texture_fetch(int texIdx, float u, float v, TEXTURE_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    return Texture_fetchImpl(h->m_type, make_int2((int)h->m_width, (int)h->m_height), gTexture + h->m_offset,
                             h->m_gamma, h->m_options, u, v);
}

static inline float4 Texture_fetchRaw(int texIdx, float u, float v, TEXTURE_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    float4 r = Texture_fetchImpl(h->m_type, make_int2((int)h->m_width, (int)h->m_height), gTexture + h->m_offset,
                                 1.f, h->m_options, u, v);
    r.w = 1.f;
    return r;
}

// The two mip levels around lod and the blend fraction between them; false when the texture has
// one level only (level 0 is then looked up alone).
static inline int Texture_lodLevels(GLOBAL(const TextureHeader) h, float lod, int* l0, int* l1, float* f)
{
    const float level = clamp(lod, 0.f, 16.f);
    const float fi = floor(level);
    const int i = (int)fi;
    *f = level - fi;
    *l0 = 0;
    *l1 = 0;
    if (h->m_maxLodLevel <= 1)
        return 0;
    const int top = max(min((int)h->m_lodMax - 1, (int)h->m_maxLodLevel - 1), 0);
    *l0 = clamp(i, 0, top);
    *l1 = clamp(i + 1, 0, top);
    return 1;
}

// Size of mip level l: the image's own size halved l times, at least one texel (the storage
// rounds it up to whole tiles, Texture_texelByteOffset); coordinates span this size.
static inline int2 Texture_levelRes(GLOBAL(const TextureHeader) h, int l)
{
    return make_int2(max((int)h->m_width >> l, 1), max((int)h->m_height >> l, 1));
}

static inline float4 Texture_fetchLodImpl(int texIdx, float u, float v, float lod, int useGamma, TEXTURE_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    const float gamma = useGamma ? h->m_gamma : 1.f;
    GLOBAL(const uchar) base = gTexture + h->m_offset;
    int l0, l1;
    float f;
    if (!Texture_lodLevels(h, lod, &l0, &l1, &f))
        return Texture_fetchImpl(h->m_type, make_int2((int)h->m_width, (int)h->m_height), base, gamma, h->m_options,
                                 u, v);
    const float4 t0 =
        Texture_fetchImpl(h->m_type, Texture_levelRes(h, l0), base + h->m_lodOffsetTable[l0], gamma, h->m_options, u, v);
    const float4 t1 =
        Texture_fetchImpl(h->m_type, Texture_levelRes(h, l1), base + h->m_lodOffsetTable[l1], gamma, h->m_options, u, v);
    return t0 + (t1 - t0) * f;
}

static inline float4 Texture_fetchLod(int texIdx, float u, float v, float lod, TEXTURE_ARGS)
{
    return Texture_fetchLodImpl(texIdx, u, v, lod, 1, TEXTURE_ARGS_PASS);
}

static inline float4 Texture_fetchLodRaw(int texIdx, float u, float v, float lod, TEXTURE_ARGS)
{
    return Texture_fetchLodImpl(texIdx, u, v, lod, 0, TEXTURE_ARGS_PASS);
}

// Level of detail from the texture-coordinate derivatives. Without derivatives (dTdx zero) large
// images skip up to three levels.
static inline float Texture_computeLodImpl(int width, int height, int maxLodLevel, int lodMax, float lodOffset,
                                           float2 dTdx, float2 dTdy)
{
    const int top = max(min(maxLodLevel, lodMax) - 1, 0);
    if (dTdx.x == 0.f && dTdx.y == 0.f)
    {
        int n = max(width, height);
        int lod = 0;
        for (int k = 0; k < 3; ++k)
        {
            if (lod < top && n > SECONDARY_TEX_REX)
            {
                ++lod;
                n >>= 1;
            }
        }
        return (float)lod;
    }
    // dTdx is scaled by the width and dTdy by the height.
    const float dxx = dTdx.x * (float)width, dxy = dTdx.y * (float)width;
    const float dyx = dTdy.x * (float)height, dyy = dTdy.y * (float)height;
    const float lx = sqrt(dxx * dxx + dxy * dxy);
    const float ly = sqrt(dyx * dyx + dyy * dyy);
    float lod = clamp(log2(fmax(lx, ly)), 0.f, 16.f);
    lod += lodOffset;
    return clamp(lod, 0.f, (float)top);
}

static inline float Texture_computeLod(int texIdx, float2 dTdx, float2 dTdy, TEXTURE_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    return Texture_computeLodImpl((int)h->m_width, (int)h->m_height, h->m_maxLodLevel, h->m_lodMax, h->m_lodOffset, dTdx,
                                  dTdy);
}
