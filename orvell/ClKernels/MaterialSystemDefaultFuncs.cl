// The stochastic walk of the default material system that turns a description index into one
// material index, and the Fresnel product of a stack of indices of refraction. Needs Math.cl,
// MaterialCmp.cl and MaterialSystemDefault.cl first. The host compiles this same text as C++.
#line 5 "MaterialSystemDefaultFuncs.cl"

#ifndef OV_MATERIAL_SYSTEM_DEFAULT_FUNCS_CL
#define OV_MATERIAL_SYSTEM_DEFAULT_FUNCS_CL
// Everything here needs both records; without them (the text alone) it is left out.
#if defined(OV_MATERIAL_CMP_CL) && defined(OV_MATERIAL_SYSTEM_DEFAULT_CL)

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

// The walk from a key with one random number per level (randoms holds IOR_STACK_SIZE of them).
// A material key returns its index. A walk that finds no leaf within IOR_STACK_SIZE levels
// returns material 0 and sets *found to false, so that a description index is never used as a
// material index. Weight textures are not looked at here.
static inline u32 MaterialDescCmp_walk(GLOBAL(const MaterialDescCmp) descs, u32 key, float4 n, float4 wo,
                                       const float* randoms, float* pdf, bool* found)
{
    *pdf = 1.f;
    *found = true;
    if (MaterialKey_isMaterial(key))
        return MaterialKey_index(key);
    MaterialDescCmp entry = descs[MaterialKey_index(key)];
    const float cosi = n.x * wo.x + n.y * wo.y + n.z * wo.z;
    for (int depth = 0; depth < IOR_STACK_SIZE; ++depth)
    {
        const int child = MaterialDescCmp_choose(entry, MaterialDescCmp_getWeight(entry), cosi, randoms[depth], pdf);
        const u32 idx = MaterialDescCmp_get(entry, child);
        if (MaterialDescCmp_isLeaf(entry, child))
            return idx;
        entry = descs[idx];
    }
    *found = false;
    return 0u;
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
