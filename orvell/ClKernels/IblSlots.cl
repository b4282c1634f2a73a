#line 2 "IblSlots.cl"
// Light slots of the world's image-based lights, passed by value to the kernels that choose the
// environment a ray sees. Included by the kernel texts that take it.

#ifndef OV_IBL_SET_MAT_IDX
#define OV_IBL_SET_MAT_IDX
// -1 where there is none (20 bytes).
typedef struct
{
    int m_iblBackground;  // background light of primary rays
    int m_ibl;            // main environment
    int m_iblSpecRefl;    // override for reflection rays
    int m_iblSpecRefr;    // override for refraction rays
    int m_iblTransp;      // override for rays through transparent surfaces
} IBLSetMatIdx;
#endif
