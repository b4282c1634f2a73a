#line 2 "DefaultMaterialSystemKernels.cl"
// Kernel entry points of the default material system's program, in the argument lists that the
// path tracer binds (kernel indices 0 ShaderExecuteKernel, 1 BrdfEvalKernel, 2 BrdfSampleKernel,
// 3 ImplicitConnectionKernel, 4 PrepareImplicitConnectionKernel). The default material system
// does not shade on the device: the kernels do nothing.

#define USE_MIS 1
#ifndef _CPU
#define CPU_ARGS
#endif

__kernel void ShaderExecuteKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(Ray) gRays, GLOBAL(Hit) gHits,
                                  GLOBAL(ShadingData) gShadingData, GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                                  GLOBAL(uint2) gRandSeeds, GLOBAL(BrdfData) gBrdfDataOut,
#ifdef MATERIAL_STACK
                                  GLOBAL(MaterialStackData) gMaterialStack,
#endif
                                  float cb_mfRoughnessCap, uint4 cb_randParam)
{
}

__kernel void BrdfEvalKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(Ray) gRays, GLOBAL(Hit) gHits,
                             GLOBAL(ShadingData) gShadingData, GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                             GLOBAL(int2) gLightHeader, GLOBAL(char) gLightData, GLOBAL(uint2) gRandSeeds,
                             GLOBAL(float2) gLightSelectInfo, GLOBAL(ShadingData) gDataOut, GLOBAL(Ray) gRaysOut,
                             GLOBAL(int) gNRaysOut, GLOBAL(BrdfData) gBrdfDataOut, const BrdfEvalConstants gConstants)
{
}

__kernel void ImplicitConnectionKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(Ray) gRays,
                                       GLOBAL(Hit) gHits, GLOBAL(ShadingData) gShadingData, GLOBAL(int) gNRays,
                                       GLOBAL(float4) gPrevHitInfo, GLOBAL(BrdfData) gBrdfData,
                                       GLOBAL(float2) gLightSelectionInfo, GLOBAL(int2) gLightHeader,
                                       GLOBAL(char) gLightData, GLOBAL(float4) gOutBuff,
#ifdef AOV_DIRECT_ILLUMINATION
                                       GLOBAL(float4) gAovDirectIllumination,
#endif
#ifdef AOV_INDIRECT_ILLUMINATION
                                       GLOBAL(float4) gAovIndirectIllumination,
#endif
#ifdef AOV_DIRECT_DIFFUSE
                                       GLOBAL(float4) gAovDirectDiffuse,
#endif
#ifdef AOV_DIRECT_REFLECT
                                       GLOBAL(float4) gAovDirectReflect,
#endif
#ifdef AOV_INDIRECT_DIFFUSE
                                       GLOBAL(float4) gAovIndirectDiffuse,
#endif
#ifdef AOV_INDIRECT_REFLECT
                                       GLOBAL(float4) gAovIndirectReflect,
#endif
#ifdef AOV_REFRACT
                                       GLOBAL(float4) gAovRefract,
#endif
#ifdef AOV_VOLUME
                                       GLOBAL(float4) gAovVolume,
#endif
#ifdef AOV_EMISSION
                                       GLOBAL(float4) gAovEmission,
#endif
                                       uint4 cb_randParam, float cb_radianceMax, const u32 cOnlyIndirect)
{
}

__kernel void PrepareImplicitConnectionKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(Ray) gRays, GLOBAL(Hit) gHits,
                                              GLOBAL(ShadingData) gShadingData, GLOBAL(int) gNRays,
                                              GLOBAL(BrdfData) gBrdfData, GLOBAL(int2) gLightHeader,
                                              GLOBAL(char) gLightData, GLOBAL(float2) gLightSelectionInfoOut,
                                              const int cbEnvLightIdx, const u8 hasBackgrounds)
{
}

__kernel void BrdfSampleKernel(SCENE_ARGS, TEXTURE_ARGS, GLOBAL(uint2) gRandSeeds, GLOBAL(Ray) gRays, GLOBAL(Hit) gHits,
                               GLOBAL(ShadingData) gShadingData, GLOBAL(int) gNRays, GLOBAL(HitNormal) gHitNormals,
                               GLOBAL(Ray) gRaysNext, GLOBAL(ShadingData) gShadingDataNext, GLOBAL(int) gNRaysNext,
                               GLOBAL(BrdfData) gBrdfData, GLOBAL(float4) gPrevHitInfo, GLOBAL(int) gIndexMapOut,
                               const BrdfEvalConstants gConstants)
{
}
