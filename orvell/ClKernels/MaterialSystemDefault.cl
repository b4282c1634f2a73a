// Compiled records of the default material system: one lobe material (MaterialCmp, 144 bytes)
// and one description packed into three words (MaterialDescCmp, 12 bytes), with accessors and
// the writer's encoding. Needs Math.cl, Types.cl and MaterialCmp.cl first. The host compiles
// this same text as C++ (ClKernels/host).
#line 6 "MaterialSystemDefault.cl"

#ifndef OV_MATERIAL_SYSTEM_DEFAULT_CL
#define OV_MATERIAL_SYSTEM_DEFAULT_CL

// Deepest description walk.
#define IOR_STACK_SIZE 8

// The lobe record embeds the medium record: it exists where MaterialCmp.cl came first.
#ifdef OV_MATERIAL_CMP_CL
typedef struct
{
    float m_ns;      // glossiness (roughness of the glossy lobes)
    float m_ni;      // index of refraction, 0: none
    float m_d;       // 0 transparent to 1 opaque
    u32 m_type;      // BrdfType
    float4 m_kd;     // colour; w multiplies it
    float4 m_params;
    int m_kdTextureIdx;   // -1: none
    int m_ksTextureIdx;
    int m_bmpTextureIdx;
    int m_nsTextureIdx;
    Volume m_vol;
} MaterialCmp;

static inline u32 Material_getType(GLOBAL(const MaterialCmp) m) { return m->m_type; }

static inline bool Material_isVolumetric(GLOBAL(const MaterialCmp) m) { return Volume_hasVolume(&m->m_vol); }
#endif

// m_w32: weight texture index (low half, 0xffff none), weight x 32767 (bits 16-30), add (bit 31).
// m_data32: child 0 (low half) and child 1 (high half): bits 0-14 index, bit 15 leaf flag.
// m_ior32: compressed index of refraction of child 0 (low half) and child 1 (high half).
typedef struct
{
    u32 m_w32;
    u32 m_data32;
    u32 m_ior32;
} MaterialDescCmp;

static inline u32 MaterialDescCmp_getWeightTextureIdx(MaterialDescCmp m) { return m.m_w32 & 0xffffu; }

static inline bool MaterialDescCmp_hasWeightTexture(MaterialDescCmp m)
{
    return MaterialDescCmp_getWeightTextureIdx(m) != 0xffffu;
}

static inline float MaterialDescCmp_getWeight(MaterialDescCmp m)
{
    return (float)((m.m_w32 >> 16) & 0x7fffu) / 32767.f;
}

static inline bool MaterialDescCmp_isAdd(MaterialDescCmp m) { return (m.m_w32 >> 31) != 0u; }

static inline u32 MaterialDescCmp_half(u32 word, int i) { return i == 0 ? (word & 0xffffu) : (word >> 16); }

static inline bool MaterialDescCmp_isLeaf(MaterialDescCmp m, int i)
{
    return (MaterialDescCmp_half(m.m_data32, i) & 0x8000u) != 0u;
}

static inline u32 MaterialDescCmp_get(MaterialDescCmp m, int i) { return MaterialDescCmp_half(m.m_data32, i) & 0x7fffu; }

static inline u32 MaterialDescCmp_getIorCompressed(MaterialDescCmp m, int i)
{
    return MaterialDescCmp_half(m.m_ior32, i);
}

static inline float MaterialDescCmp_uncompressIor(u32 c) { return (float)(c & 0xffffu) / 65535.f * 10.f; }

static inline float MaterialDescCmp_getIor(MaterialDescCmp m, int i)
{
    return MaterialDescCmp_uncompressIor(MaterialDescCmp_getIorCompressed(m, i));
}

static inline u32 MaterialIors_isTop(u32 data) { return data >> 16; }

static inline float MaterialIors_getIor(u32 data) { return MaterialDescCmp_uncompressIor(data); }

// ---------------------------------------------------------------------------------------------
// Writer side: a new record has no weight texture, weight 0, blend, both children leaf 0 and no
// indices of refraction.

static inline MaterialDescCmp MaterialDescCmp_make(void)
{
    MaterialDescCmp m;
    m.m_w32 = 0xffffu;
    m.m_data32 = 0x80008000u;
    m.m_ior32 = 0u;
    return m;
}

// The weight is clamped to [0, 1] so that it never reaches the add bit; NaN counts as 0.
static inline void MaterialDescCmp_setWeight(MaterialDescCmp* m, float w)
{
    const float c = w >= 0.f ? (w <= 1.f ? w : 1.f) : 0.f;
    m->m_w32 = (m->m_w32 & 0x8000ffffu) | (((u32)(c * 32767.f) & 0x7fffu) << 16);
}

static inline void MaterialDescCmp_setAdd(MaterialDescCmp* m, bool add)
{
    m->m_w32 = add ? (m->m_w32 | 0x80000000u) : (m->m_w32 & 0x7fffffffu);
}

// Indices of 0xffff and above do not fit; the writer refuses them.
static inline void MaterialDescCmp_setWeightTextureIdx(MaterialDescCmp* m, u32 idx)
{
    m->m_w32 = (m->m_w32 & 0xffff0000u) | (idx & 0xffffu);
}

static inline u32 MaterialDescCmp_setHalf(u32 word, int i, u32 value)
{
    return i == 0 ? ((word & 0xffff0000u) | (value & 0xffffu)) : ((word & 0xffffu) | ((value & 0xffffu) << 16));
}

// idx below 0x8000.
static inline void MaterialDescCmp_setChild(MaterialDescCmp* m, int i, u32 idx, bool leaf)
{
    m->m_data32 = MaterialDescCmp_setHalf(m->m_data32, i, (idx & 0x7fffu) | (leaf ? 0x8000u : 0u));
}

// Clamped to [0, 10] in steps of 10 / 65535; NaN counts as 0 (no index).
static inline u32 MaterialDescCmp_compressIor(float ior)
{
    const float c = ior >= 0.f ? (ior <= 10.f ? ior : 10.f) : 0.f;
    return (u32)(c / 10.f * 65535.f);
}

static inline void MaterialDescCmp_setIor(MaterialDescCmp* m, int i, float ior)
{
    m->m_ior32 = MaterialDescCmp_setHalf(m->m_ior32, i, MaterialDescCmp_compressIor(ior));
}

#endif
