#line 2 "LightTypes.cl"
// Light kinds and their classification, shared by the scene's light header, the light records
// and the kernels that only read a light's kind. Plain C: the host compiles it as C++ through
// LightCommon.cl (ClKernels/host/LightKernel.h).

#ifndef OV_LIGHT_TYPES_CL
#define OV_LIGHT_TYPES_CL

// Light kinds; the first int of every record and the x of the light header carry it.
enum LightType
{
    LIGHT_POINT = 0,
    LIGHT_SPOT = 1,
    LIGHT_DIRECTIONAL = 2,
    LIGHT_UNIFORM = 3,
    LIGHT_MESH = 4,
    LIGHT_IBL = 5,
    LIGHT_GONIOPHOTO = 6,
    LIGHT_SKY = 7,
};

// Lights that a ray cannot hit and whose sampled direction has no density.
static inline bool lightIsSingular(int type)
{
    return type == LIGHT_POINT || type == LIGHT_SPOT || type == LIGHT_DIRECTIONAL || type == LIGHT_GONIOPHOTO;
}

#endif  // OV_LIGHT_TYPES_CL
