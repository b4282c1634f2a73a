// Texture lookups whose texel bytes live in the out-of-core line cache instead of the texture
// buffer. A texel's line is looked up in the four-way set-associative device cache; when it is
// missing, the lookup appends a page request, sets the ray's fault flag and returns the
// placeholder (1, 0, 0, 0); the ray is shaded again once the host has loaded the line.
//
// Header word of a cache slot: bit 63 valid, bits 36..63 line number, bits 8..35 file index (both
// 28 bits), bits 0..7 the host's pass stamp (ignored here). The host cache computes set indices
// and header words with the same formulas, bit for bit.
//
// Needs Math.cl and Texture.cl first. The host compiles this same text as C++ with _CPU defined
// (ClKernels/host/TextureOocKernel.h).
#line 13 "TextureOoc.cl"

// Out-of-core arguments of a kernel, in this order: one header word per cache slot, the line
// storage, the per-file offset table (passed on, never read), the page-request counter, the page
// requests (file index, line number), one fault flag per ray, and the configuration
// (x line size, y ways per set, z number of sets, w capacity of the request array).
#define OOC_TEX_ARGS                                                                                          \
    GLOBAL(const u64) gOocHeader, GLOBAL(const uchar) gOocCache, GLOBAL(const u64) gOocFileToCacheLine,      \
        GLOBAL(int) gNPageReq, GLOBAL(int2) gPageReqs, GLOBAL(uchar) gOocPageFault, const int4 gOocCacheCfg
#define OOC_TEX_ARG_LIST gOocHeader, gOocCache, gOocFileToCacheLine, gNPageReq, gPageReqs, gOocPageFault, gOocCacheCfg
#define PAGE_REQ_ARGS OOC_TEX_ARGS
#define PAGE_REQ_ARG_LIST OOC_TEX_ARG_LIST

// The lookups need the texture header and texel decoding of Texture.cl; without them (the text on
// its own) only the argument macros above are defined.
#if defined(TEXTURE_ARGS)

#define OOC_NO_LINE 0xFFFFFFFFFFFFFFFFUL

// Slot of the counter before the increment.
static inline int TextureOoc_countRequest(GLOBAL(int) counter)
{
#if defined(_CPU)
    return __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
#else
    return atomic_inc(counter);
#endif
}

// Appends a request for the line holding byte offset of file fileIdx. The counter keeps counting
// past the capacity; such requests are dropped.
static inline void putPageRequest(uint fileIdx, uint offset, OOC_TEX_ARGS)
{
    const int slot = TextureOoc_countRequest(gNPageReq);
    if (slot >= 0 && slot < gOocCacheCfg.w)
        gPageReqs[slot] = make_int2((int)fileIdx, (int)(offset / (uint)gOocCacheCfg.x));
}

// The 64-bit mixer behind the set choice.
static inline u64 mixBits(u64 v)
{
    v ^= v >> 31;
    v *= 0x7fb5d329728ea185UL;
    v ^= v >> 27;
    v *= 0x81dadef4bc2dd44dUL;
    v ^= v >> 33;
    return v;
}

static inline void FileCache_getCacheLine(u64 fileIdx, u64 offset, u64* set, u64* offsetInLine, OOC_TEX_ARGS)
{
    const u64 lineSize = (u64)gOocCacheCfg.x;
    const u64 i = offset / lineSize;
    *set = (mixBits(fileIdx | (i << 32)) + i) % (u64)gOocCacheCfg.z;
    *offsetInLine = offset % lineSize;
}

// The header word of the line holding offset (pass stamp 0).
static inline u64 FileCache_getHeader(u64 fileIdx, u64 offset, OOC_TEX_ARGS)
{
    return (((offset / (u64)gOocCacheCfg.x) & 0x0FFFFFFFUL) << 36) | ((fileIdx & 0x0FFFFFFFUL) << 8) | (1UL << 63);
}

static inline u64 FileCache_getHeader1(u64 slot, OOC_TEX_ARGS)
{
    return gOocHeader[slot] & ~(u64)0xFF;
}

static inline u64 FileCache_getCacheLineOffset(u64 slot, OOC_TEX_ARGS)
{
    return slot * (u64)gOocCacheCfg.x;
}

// Byte offset of the slot holding the line, or OOC_NO_LINE.
static inline u64 FileCache_isAvailable(u64 fileIdx, u64 offset, OOC_TEX_ARGS)
{
    if (gOocCacheCfg.z <= 0 || gOocCacheCfg.x <= 0)
        return OOC_NO_LINE;
    u64 set, inLine;
    FileCache_getCacheLine(fileIdx, offset, &set, &inLine, OOC_TEX_ARG_LIST);
    const u64 wanted = FileCache_getHeader(fileIdx, offset, OOC_TEX_ARG_LIST);
    for (u64 way = 0; way < 4; ++way)
    {
        const u64 slot = set * 4 + way;
        if (FileCache_getHeader1(slot, OOC_TEX_ARG_LIST) == wanted)
            return FileCache_getCacheLineOffset(slot, OOC_TEX_ARG_LIST);
    }
    return OOC_NO_LINE;
}

// Address of the byte at offset of the file in the line storage; null when the line is missing.
static inline GLOBAL(const uchar) FileCache_fetch(u64 fileIdx, u64 offset, OOC_TEX_ARGS)
{
    const u64 at = FileCache_isAvailable(fileIdx, offset, OOC_TEX_ARG_LIST);
    if (at == OOC_NO_LINE)
        return 0;
    return gOocCache + at + offset % (u64)gOocCacheCfg.x;
}

// One texel of a level (starting levelOffset bytes into the texture's data) after the wrap mode.
// A missing line: a request, the ray's fault flag, and (1, 0, 0, 0).
static inline float4 TextureOoc_getTexel(int globalIdx, int texIdx, u64 levelOffset, int type, int2 res, int options,
                                         int2 c, OOC_TEX_ARGS)
{
    const int2 p = Texture_getTexelCoord(res, options, c);
    if (p.x < 0 || p.y < 0 || p.x >= res.x || p.y >= res.y)
        return Texture_borderColor(options);
    const int y = res.y - 1 - p.y;
    const u64 offset = Texture_texelByteOffset(type, res, p.x, y) + levelOffset;
    GLOBAL(const uchar) data = FileCache_fetch((u64)texIdx, offset, OOC_TEX_ARG_LIST);
    if (data == 0)
    {
        putPageRequest((uint)texIdx, (uint)offset, OOC_TEX_ARG_LIST);
        gOocPageFault[globalIdx] = 1;
        return make_float4(1.f, 0.f, 0.f, 0.f);
    }
    if (type < TEX_RGBA32F || type > TEX_R16F)
        return make_float4(0.f, 1.f, 0.f, 0.f);
    return Texture_decodeTexel(type, data, p.x, y);
}

// Filtered lookup in one level; every missing texel makes its own request.
static inline float4 TextureOoc_fetchImpl(int globalIdx, int texIdx, u64 levelOffset, int type, int2 res, float gamma,
                                          int options, float u, float v, OOC_TEX_ARGS)
{
    float s = Texture_scaleCoord(u, res.x);
    float t = Texture_scaleCoord(v, res.y);

    float4 r = make_float4(0.f, 0.f, 0.f, 0.f);
    if (options & TEXTURE_FILTER_NEAREST)
    {
        r = TextureOoc_getTexel(globalIdx, texIdx, levelOffset, type, res, options,
                                make_int2((int)floor(s), (int)floor(t)), OOC_TEX_ARG_LIST);
    }
    else if (options & TEXTURE_FILTER_LINEAR)
    {
        s -= 0.5f;
        t -= 0.5f;
        const float fs0 = floor(s), ft0 = floor(t);
        const int s0 = (int)fs0, t0 = (int)ft0;
        const float4 t00 =
            TextureOoc_getTexel(globalIdx, texIdx, levelOffset, type, res, options, make_int2(s0, t0), OOC_TEX_ARG_LIST);
        const float4 t01 = TextureOoc_getTexel(globalIdx, texIdx, levelOffset, type, res, options,
                                               make_int2(s0, t0 + 1), OOC_TEX_ARG_LIST);
        const float4 t10 = TextureOoc_getTexel(globalIdx, texIdx, levelOffset, type, res, options,
                                               make_int2(s0 + 1, t0), OOC_TEX_ARG_LIST);
        const float4 t11 = TextureOoc_getTexel(globalIdx, texIdx, levelOffset, type, res, options,
                                               make_int2(s0 + 1, t0 + 1), OOC_TEX_ARG_LIST);
        r = Texture_bilinear(t00, t01, t10, t11, s - fs0, t - ft0);
    }
    return Texture_applyGamma(r, gamma);
}

static inline float4 TextureOoc_fetch(int globalIdx, int texIdx, float u, float v, TEXTURE_ARGS, OOC_TEX_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    return TextureOoc_fetchImpl(globalIdx, texIdx, 0, h->m_type, make_int2((int)h->m_width, (int)h->m_height),
                                h->m_gamma, h->m_options, u, v, OOC_TEX_ARG_LIST);
}

static inline float4 TextureOoc_fetchLodImpl(int globalIdx, int texIdx, float u, float v, float lod, int useGamma,
                                             TEXTURE_ARGS, OOC_TEX_ARGS)
{
    GLOBAL(const TextureHeader) h = gTextureHeaders + texIdx;
    const float gamma = useGamma ? h->m_gamma : 1.f;
    int l0, l1;
    float f;
    if (!Texture_lodLevels(h, lod, &l0, &l1, &f))
        return TextureOoc_fetchImpl(globalIdx, texIdx, 0, h->m_type, make_int2((int)h->m_width, (int)h->m_height),
                                    gamma, h->m_options, u, v, OOC_TEX_ARG_LIST);
    const float4 t0 = TextureOoc_fetchImpl(globalIdx, texIdx, (u64)h->m_lodOffsetTable[l0], h->m_type,
                                           Texture_levelRes(h, l0), gamma, h->m_options, u, v, OOC_TEX_ARG_LIST);
    const float4 t1 = TextureOoc_fetchImpl(globalIdx, texIdx, (u64)h->m_lodOffsetTable[l1], h->m_type,
                                           Texture_levelRes(h, l1), gamma, h->m_options, u, v, OOC_TEX_ARG_LIST);
    return t0 + (t1 - t0) * f;
}

static inline float4 TextureOoc_fetchLod(int globalIdx, int texIdx, float u, float v, float lod, TEXTURE_ARGS,
                                         OOC_TEX_ARGS)
{
    return TextureOoc_fetchLodImpl(globalIdx, texIdx, u, v, lod, 1, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
}

static inline float4 TextureOoc_fetchNoGammaLod(int globalIdx, int texIdx, float u, float v, float lod, TEXTURE_ARGS,
                                                OOC_TEX_ARGS)
{
    return TextureOoc_fetchLodImpl(globalIdx, texIdx, u, v, lod, 0, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
}

#endif  // TEXTURE_ARGS
