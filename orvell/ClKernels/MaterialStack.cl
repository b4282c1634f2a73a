// The per-path stack of entered refractive materials and the stacked-IOR state that it gives a
// shading point. Entries are packed from slot 0 upward; the highest used slot is the innermost
// medium. Entries are matched by index of refraction, not by material.
// Needs ShaderInputs.cl and GpuData.cl first; the host compiles this same text as C++ with its own shading
// point (ClKernels/host/ClosureKernels.h).
#line 7 "MaterialStack.cl"

#ifndef MATERIAL_STACK_CL
#define MATERIAL_STACK_CL

// Without the texts it needs (listed above) before it, the text compiles to nothing.
#if defined(SHADER_INPUTS_CL) && defined(OV_GPU_DATA_CL)

// The record (MaterialStackData) and its size are those of the path state (GpuData.cl).

// Frees every slot; the indices of refraction are left as they are.
static inline void clearMaterialStack(MaterialStackData* s)
{
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
        s->m_materialIdxStack[i] = MATERIAL_NULL_INDEX;
}

// Writes the pair into the first free slot and returns its number; MATERIAL_STACK_SIZE (nothing
// changed) when the stack is full.
static inline int addToMaterialStack(int materialIdx, float ior, MaterialStackData* s)
{
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
    {
        if (s->m_materialIdxStack[i] == MATERIAL_NULL_INDEX)
        {
            s->m_materialIdxStack[i] = materialIdx;
            s->m_materialIorStack[i] = ior;
            return i;
        }
    }
    return MATERIAL_STACK_SIZE;
}

// Removes the first used slot with this index of refraction (the material index is not
// compared); the later slots move down and the last becomes free with ior 0.
static inline void removeFromMaterialStack(int materialIdx, float ior, MaterialStackData* s)
{
    (void)materialIdx;
    int found = 0;
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
    {
        if (!found && s->m_materialIdxStack[i] != MATERIAL_NULL_INDEX && s->m_materialIorStack[i] == ior)
            found = 1;
        if (found)
        {
            if (i + 1 < MATERIAL_STACK_SIZE)
            {
                s->m_materialIdxStack[i] = s->m_materialIdxStack[i + 1];
                s->m_materialIorStack[i] = s->m_materialIorStack[i + 1];
            }
            else
            {
                s->m_materialIdxStack[i] = MATERIAL_NULL_INDEX;
                s->m_materialIorStack[i] = 0.f;
            }
        }
    }
}

// Whether a used slot holds this ior; isNotTop is set (never cleared) when a used slot lies
// above the match.
static inline int isInsideOfMaterial(const MaterialStackData* s, float ior, int* isNotTop)
{
    int found = 0;
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
    {
        if (s->m_materialIdxStack[i] == MATERIAL_NULL_INDEX)
            continue;
        if (found)
            *isNotTop = 1;
        else if (s->m_materialIorStack[i] == ior)
            found = 1;
    }
    return found;
}

// The innermost medium's ior and the one below it; 1 where there is none.
static inline void topIorOfMaterialStack(const MaterialStackData* s, float* topIor, float* secondTopIor)
{
    *topIor = 1.f;
    *secondTopIor = 1.f;
    for (int i = 0; i < MATERIAL_STACK_SIZE; i++)
    {
        if (s->m_materialIdxStack[i] == MATERIAL_NULL_INDEX)
            continue;
        *secondTopIor = *topIor;
        *topIor = s->m_materialIorStack[i];
    }
}

// The stacked-IOR fields of a shading point from what the stack holds: whether the path is inside
// the hit material, whether a medium lies above it, and the two innermost media's iors. An empty
// stack gives (0, 0, 1, 1).
static inline void setStackedIorInputs(int inside, int isNotTop, float top, float second, ShaderInputs* si)
{
    si->m_isEntering = inside ? 0 : 1;
    si->m_outsideIor = inside ? second : top;
    si->m_ignoringIor = isNotTop ? 1 : 0;
    const float cosTheta = -dot3F4(si->m_ng, si->m_inVec);
    si->m_normalIsInverted = ((si->m_isEntering && cosTheta <= 0.f) || (!si->m_isEntering && cosTheta > 0.f)) ? 1 : 0;
}

// The stacked-IOR fields of a shading point hit on a material of this ior.
static inline void updateInputInfoWithMaterialStack(const MaterialStackData* s, int materialIdx, float ior,
                                                    ShaderInputs* si)
{
    (void)materialIdx;
    int isNotTop = 0;
    const int inside = isInsideOfMaterial(s, ior, &isNotTop);
    float top;
    float second;
    topIorOfMaterialStack(s, &top, &second);
    setStackedIorInputs(inside, isNotTop, top, second, si);
}

// After a hit on a refracting closure: the closure's ior becomes the relative ior at the
// surface, and the material's ior is pushed when the ray enters it and removed when it leaves.
// Other closures change nothing. Needs Types.cl before it.
#ifdef OV_TYPES_CL
static inline void updateMaterialData(const ShaderInputs* si, int materialIdx, float materialIor, ClosureParams* p,
                                      MaterialStackData* s)
{
    float i = 0.f;
    if (p->m_type == BRDF_REFRACT || p->m_type == BRDF_MICROFACET_REFRACTION ||
        p->m_type == BRDF_MICROFACET_ANISOTROPIC_REFRACTION)
    {
        i = materialIor;
        p->m_params.m_microfacet.m_ior = calcRelativeIor(si, materialIor);
    }
    if (i > 0.f)
    {
        if (si->m_isEntering)
            addToMaterialStack(materialIdx, i, s);
        else
            removeFromMaterialStack(materialIdx, i, s);
    }
}
#endif

#endif

#endif
