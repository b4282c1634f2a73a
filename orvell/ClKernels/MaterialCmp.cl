// Participating media of materials: the medium record (byte for byte the host's, 80 bytes) and
// its queries; Schlick's Fresnel reflectance, shared by every material system. Needs Math.cl first. The host compiles this same text as C++ (ClKernels/host).
#line 4 "MaterialCmp.cl"

#ifndef OV_MATERIAL_CMP_CL
#define OV_MATERIAL_CMP_CL

typedef enum
{
    VOLUME_HOMOGENEOUS = 0,
    VOLUME_HETEROGENEOUS = 1,
    VOLUME_NONE = 0xffff
} VolumeType;

typedef enum
{
    VFLAGS_NONE = 0,
    VFLAGS_SINGLE_SCATTER = 1
} VolumeFlags;

typedef enum
{
    VH_CHECKER = 0,
    VH_OPENVDB = 1
} VolumeHeterogeneousType;

typedef enum
{
    UG3D_FILTER_NEAREST = 0,
    UG3D_FILTER_LINEAR = 1,
    UG3D_FILTER_MONOTONIC_CUBIC = 2
} UniformGrid3DFilterType;

typedef enum
{
    UG3D_DATA_PACKED_FLOAT3 = 0,
    UG3D_DATA_FLOAT = 1,
    UG3D_DATA_HALF = 2
} UniformGrid3DDataType;

typedef struct
{
    float4 m_sigmaS;    // scattering coefficient
    float4 m_sigmaA;    // absorption coefficient
    float4 m_emission;  // emission coefficient
    float4 m_g;         // phase-function asymmetry
} VolumeHomogeneous;

typedef struct
{
    float m_scale;
    int m_pad[7];
} VolumeChecker;

// Grid offsets are positions of a UniformGrid3D in the scene stream counted in floats, -1 for
// no grid.
typedef struct
{
    int m_scatteringGridOffset;
    int m_scatteringGridFilterType;
    int m_absorptionGridOffset;
    int m_absorptionGridFilterType;
    int m_emissionGridOffset;
    int m_emissionGridFilterType;
    int m_pad[2];
} VolumeOpenVdb;

typedef struct
{
    int4 pad0;
    int4 pad1;
} VolumePadding;

typedef struct
{
    union
    {
        VolumeChecker m_checker;
        VolumeOpenVdb m_openvdb_opencl;
        VolumePadding m_padding;
    };
    int m_type;        // VolumeHeterogeneousType
    float m_stepSize;
    float m_pad[2];
} VolumeHeterogeneous;

typedef struct
{
    union
    {
        VolumeHomogeneous m_homogeneous;
        VolumeHeterogeneous m_heterogenous;
    };
    u32 m_type;   // VolumeType
    u32 m_flags;  // VolumeFlags
    float m_pad0;
    float m_pad1;
} Volume;

typedef struct
{
    float m_global2index[16];
    float m_index2global[16];
    int4 m_resolution;
    float4 m_valuesScale;
    int m_dataType;  // UniformGrid3DDataType
    u32 m_dataOffset;
    int pad0;
    int pad1;
} UniformGrid3D;

// Schlick's reflectance from the reflectance f at normal incidence.
static inline float fresnelReflectanceSchlick(float f, float cosi)
{
    const float c = 1.f - fabs(cosi);
    return f + (1.f - f) * c * c * c * c * c;
}

// Schlick's reflectance for a relative index of refraction eta: 0 unless eta > 1.
static inline float fresnelSchlick(float eta, float cosi)
{
    if (eta <= 1.f)
        return 0.f;
    const float r = (1.f - eta) / (1.f + eta);
    const float f0 = r * r;
    return fresnelReflectanceSchlick(f0, cosi);
}

// The device's empty medium: homogeneous, single scattering, no coefficients.
static inline void Volume_clear(GLOBAL(Volume) vol)
{
    vol->m_type = VOLUME_HOMOGENEOUS;
    vol->m_flags = VFLAGS_SINGLE_SCATTER;
    vol->m_homogeneous.m_sigmaS = make_float4(0.f, 0.f, 0.f, 1.f);
    vol->m_homogeneous.m_sigmaA = make_float4(0.f, 0.f, 0.f, 1.f);
    vol->m_homogeneous.m_emission = make_float4(0.f, 0.f, 0.f, 0.f);
    vol->m_homogeneous.m_g = make_float4(0.f, 0.f, 0.f, 0.f);
}

static inline bool Volume_hasHomogeneousCoefficients(float4 a, float4 b, float4 c)
{
    return a.x != 0.f || a.y != 0.f || a.z != 0.f || b.x != 0.f || b.y != 0.f || b.z != 0.f || c.x != 0.f ||
           c.y != 0.f || c.z != 0.f;
}

// Heterogeneous media always count; homogeneous ones when a scattering, absorption or emission
// coefficient is non-zero in x, y or z.
static inline bool Volume_hasVolumeP(const Volume* vol)
{
    if (vol->m_type == VOLUME_HETEROGENEOUS)
        return true;
    if (vol->m_type != VOLUME_HOMOGENEOUS)
        return false;
    return Volume_hasHomogeneousCoefficients(vol->m_homogeneous.m_sigmaS, vol->m_homogeneous.m_sigmaA,
                                             vol->m_homogeneous.m_emission);
}

static inline bool Volume_hasVolume(GLOBAL(const Volume) vol)
{
    if (vol->m_type == VOLUME_HETEROGENEOUS)
        return true;
    if (vol->m_type != VOLUME_HOMOGENEOUS)
        return false;
    return Volume_hasHomogeneousCoefficients(vol->m_homogeneous.m_sigmaS, vol->m_homogeneous.m_sigmaA,
                                             vol->m_homogeneous.m_emission);
}

#endif
