// Material lookup in the scene's material sections, the stochastic walk of the default material
// system that turns a description index into one material index, and the Fresnel product of a
// stack of indices of refraction. Needs Math.cl, Random.cl, Types.cl, MaterialCmp.cl,
// MaterialSystemDefault.cl and Texture.cl first. The host compiles this same text as C++
// (ClKernels/host/MaterialRecordsKernel.h).
#line 7 "MaterialSystemDefaultFuncs.cl"

#ifndef OV_MATERIAL_SYSTEM_DEFAULT_FUNCS_CL
#define OV_MATERIAL_SYSTEM_DEFAULT_FUNCS_CL
// Everything here needs the texts above; without them (the text alone) it is left out.
#if defined(OV_MATERIAL_CMP_CL) && defined(OV_MATERIAL_SYSTEM_DEFAULT_CL) && defined(OV_TYPES_CL) && \
    defined(OV_RANDOM_CL) && defined(TEXTURE_ARGS)

// Key bits 28-31 non-zero: the low 28 bits name a material; otherwise a description.
static inline bool MaterialKey_isMaterial(u32 key) { return (key >> 28) != 0u; }
static inline u32 MaterialKey_index(u32 key) { return key & 0x0fffffffu; }

// One level of the walk. w is the probability of child 0 (the weight texture already applied);
// both shares are scaled by the Fresnel factor of their index of refraction when both children
// are possible. r picks the child; for a leaf of an add description *pdf takes the child's
// share. Returns the chosen child (0 or 1).
static inline int MaterialDescCmp_choose(MaterialDescCmp m, float w, float cosi, float r, float* pdf)
{
    float wm[2];
    wm[0] = w;
    wm[1] = 1.f - w;
    for (int ie = 0; ie < 2; ++ie)
    {
        const u32 c = MaterialDescCmp_getIorCompressed(m, ie);
        if (wm[ie] == 0.f || c == 0u)
            continue;
        float eta = MaterialDescCmp_uncompressIor(c);
        if (cosi < 0.f)
            eta = 1.f / eta;
        const float f = clamp(fresnelSchlick(eta, cosi), 0.f, 1.f);
        wm[ie] *= ie == 1 ? f : 1.f - f;
    }
    if (w > 0.f && w < 1.f)
        w = wm[0] / (wm[0] + wm[1]);
    const int child = r < w ? 0 : 1;
    if (child == 1)
        w = 1.f - w;
    if (MaterialDescCmp_isLeaf(m, child) && MaterialDescCmp_isAdd(m))
        *pdf *= w;
    return child;
}

// The scene's compiled material record number materialIdx.
static inline GLOBAL(MaterialCmp) Scene_getMaterial(u32 materialIdx, SCENE_ARGS)
{
    return (GLOBAL(MaterialCmp))gScene6 + materialIdx;
}

// Turns a material key into one material index, one random number per description level. A
// material key returns its index with *pdf = 1. A description's weight comes from its weight
// texture at ds's first texture coordinates when ds is given, clamped to [0, 1]. *fresnelOut is
// always 1. A walk that finds no leaf within IOR_STACK_SIZE levels returns material 0, so that a
// description index is never used as a material index.
static inline u32 Scene_getMaterialIdx(u32 key, SCENE_ARGS, R_ARGS, float4 n, float4 wo, float* pdf, float* fresnelOut,
                                       DifferentialSurface* ds, TEXTURE_ARGS)
{
    *fresnelOut = 1.f;
    *pdf = 1.f;
    if (MaterialKey_isMaterial(key))
        return MaterialKey_index(key);
    GLOBAL(const MaterialDescCmp) descs = (GLOBAL(const MaterialDescCmp))gScene7;
    MaterialDescCmp entry = descs[MaterialKey_index(key)];
    const float cosi = n.x * wo.x + n.y * wo.y + n.z * wo.z;
    for (int depth = 0; depth < IOR_STACK_SIZE; ++depth)
    {
        float w = MaterialDescCmp_getWeight(entry);
        if (ds != 0 && MaterialDescCmp_hasWeightTexture(entry))
            w = clamp(Texture_fetchRaw((int)MaterialDescCmp_getWeightTextureIdx(entry), ds->m_uv.x, ds->m_uv.y,
                                       TEXTURE_ARGS_PASS)
                          .x,
                      0.f, 1.f);
        const int child = MaterialDescCmp_choose(entry, w, cosi, getRandom(R_ARG_LIST), pdf);
        const u32 idx = MaterialDescCmp_get(entry, child);
        if (MaterialDescCmp_isLeaf(entry, child))
            return idx;
        entry = descs[idx];
    }
    return 0u;
}

// The material record that Scene_getMaterialIdx chooses for the key.
static inline GLOBAL(MaterialCmp) Scene_findMaterial(u32 key, SCENE_ARGS, R_ARGS, float4 n, float4 wo, float* pdf,
                                                     float* fresnelOut, DifferentialSurface* ds, TEXTURE_ARGS)
{
    return Scene_getMaterial(Scene_getMaterialIdx(key, SCENE_ARG_LIST, R_ARG_LIST, n, wo, pdf, fresnelOut, ds,
                                                  TEXTURE_ARGS_PASS),
                             SCENE_ARG_LIST);
}

// Product of the Fresnel factors of up to IOR_STACK_SIZE packed entries (compressed index in
// the low half, top flag in the high half): f for a top entry, 1 - f otherwise.
static inline float evaluateFresnel(float4 n, float4 wo, const u32* iors, u32 nIors)
{
    const float cosi = n.x * wo.x + n.y * wo.y + n.z * wo.z;
    float value = 1.f;
    for (u32 i = 0; i < nIors && i < IOR_STACK_SIZE; ++i)
    {
        float eta = MaterialIors_getIor(iors[i]);
        if (cosi < 0.f)
            eta = 1.f / eta;
        const float f = clamp(fresnelSchlick(eta, cosi), 0.f, 1.f);
        value *= MaterialIors_isTop(iors[i]) != 0u ? f : 1.f - f;
    }
    return value;
}

#endif
#endif
