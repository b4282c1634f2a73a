/*
 * Declares, for host code that builds OpenCL programs, pairs of a source array and its length,
 * together with a table type and lookups for reaching the same programs by name. A caller hands an
 * array and its matching Count to the device's getKernel, as soaClear does with BuiltinKernels.
 * There are only declarations here, so including the header adds no storage. The lists are
 * constant data shared by their users, and a caller must not free them. Length and completeness
 * are separate questions: a list with a null text keeps its full length, and isClProgramComplete
 * tells whether it can be used.
 */
#pragma once
// The registry of the engine's OpenCL kernel programs: for every program its
// ordered source list (the texts it needs first, its main text last) and the
// list's length. The texts are the .cl files of orvell/ClKernels, embedded at
// build time; a text whose file does not exist yet is null in every list.

namespace Orvell
{
namespace clprograms
{
// The array type has no bound here, so sizeof and range-based for do not compile on these names
// where only this header is seen; the length has to come from the matching Count. Both consts
// matter: neither the texts nor the pointers in the list can be changed through these names.
extern const char* const AdaptiveSamplingKernels[];
// A const object at namespace scope has internal linkage unless it is declared extern. The
// defining file must see these declarations or repeat extern, or its Count stays private to it and
// users fail to link. The value is not a constant expression for users of this header, so it
// cannot be a template argument.
extern const int AdaptiveSamplingKernelsCount;
// soaClear takes the kernel _soaclear4 from this program and sets TYPE to int4 or int through the
// build options. One list can thus give several builds, and its texts must compile with each set
// of options in use.
extern const char* const BuiltinKernels[];
// Pass a Count only with the array of the same name. The compiler accepts any pair, but a count
// that is too large reads past the end, and one that is too small drops the last texts, where the
// main text stands.
extern const int BuiltinKernelsCount;
extern const char* const CompKernels[];
extern const int CompKernelsCount;
extern const char* const DefaultMaterialSystemKernels[];
extern const int DefaultMaterialSystemKernelsCount;
extern const char* const GraphMaterialSystemKernels[];
extern const int GraphMaterialSystemKernelsCount;
// A list with a number at the end of its name is an array of its own, not a part of the list
// without the number, and it has its own Count.
extern const char* const GraphMaterialSystemKernels1[];
extern const int GraphMaterialSystemKernels1Count;
extern const char* const GraphMaterialSystemKernels2[];
extern const int GraphMaterialSystemKernels2Count;
extern const char* const GraphMaterialSystemKernels3[];
extern const int GraphMaterialSystemKernels3Count;
extern const char* const GraphMaterialSystemKernelsShadowRay[];
extern const int GraphMaterialSystemKernelsShadowRayCount;
extern const char* const GraphMaterialSystemKernelsShadowRay1[];
extern const int GraphMaterialSystemKernelsShadowRay1Count;
extern const char* const InteropKernels[];
extern const int InteropKernelsCount;
extern const char* const LightSamplerSplitPowerKernels[];
extern const int LightSamplerSplitPowerKernelsCount;
extern const char* const LightSamplerSplitRandomKernels[];
extern const int LightSamplerSplitRandomKernelsCount;
extern const char* const LocalSortKernels[];
extern const int LocalSortKernelsCount;
extern const char* const MultiGpuWorldUtilKernels[];
extern const int MultiGpuWorldUtilKernelsCount;
// The ending Kernels is no rule for kernel programs: this name and OocShadowThroughput lack it.
// Use definesKernels to tell the two sorts apart.
extern const char* const OocShaderExec[];
extern const int OocShaderExecCount;
extern const char* const OocShadowThroughput[];
extern const int OocShadowThroughputCount;
extern const char* const PostKernels[];
extern const int PostKernelsCount;
extern const char* const PrefixScanKernels[];
extern const int PrefixScanKernelsCount;
extern const char* const PrimsKernels[];
extern const int PrimsKernelsCount;
extern const char* const RadixSort32Kernels[];
extern const int RadixSort32KernelsCount;
extern const char* const RadixSortKeyValuesKernels[];
extern const int RadixSortKeyValuesKernelsCount;
extern const char* const RayCastCurveKernels[];
extern const int RayCastCurveKernelsCount;
extern const char* const RayCastFatNodeKernels[];
extern const int RayCastFatNodeKernelsCount;
extern const char* const RayTraceWorldGpuKernels[];
extern const int RayTraceWorldGpuKernelsCount;
extern const char* const RayTraceWorldGpuKernelsTest[];
extern const int RayTraceWorldGpuKernelsTestCount;
extern const char* const RayTraceWorldGpuKernels_AoSampling[];
extern const int RayTraceWorldGpuKernels_AoSamplingCount;
extern const char* const RayTraceWorldGpuKernels_FirstHit[];
extern const int RayTraceWorldGpuKernels_FirstHitCount;
extern const char* const RayTraceWorldGpuKernels_gbuffer[];
extern const int RayTraceWorldGpuKernels_gbufferCount;
extern const char* const RayTraceWorldGpuKernels_ImageFilters[];
extern const int RayTraceWorldGpuKernels_ImageFiltersCount;
extern const char* const RayTraceWorldGpuKernels_Indirect[];
extern const int RayTraceWorldGpuKernels_IndirectCount;
extern const char* const RayTraceWorldGpuKernels_LightSampling[];
extern const int RayTraceWorldGpuKernels_LightSamplingCount;
extern const char* const RayTraceWorldGpuKernels_LightSamplingStochastic[];
extern const int RayTraceWorldGpuKernels_LightSamplingStochasticCount;
extern const char* const RayTraceWorldGpuKernels_RayCast[];
extern const int RayTraceWorldGpuKernels_RayCastCount;
extern const char* const RayTraceWorldGpuKernels_RayCastQbvh[];
extern const int RayTraceWorldGpuKernels_RayCastQbvhCount;
extern const char* const RayTraceWorldGpuKernels_RayCastTwoLevel[];
extern const int RayTraceWorldGpuKernels_RayCastTwoLevelCount;
extern const char* const RayTraceWorldGpuKernels_RayGeneration[];
extern const int RayTraceWorldGpuKernels_RayGenerationCount;
extern const char* const RayTraceWorldGpuKernels_sampling[];
extern const int RayTraceWorldGpuKernels_samplingCount;
// The capital A inside the name is part of the identifier. A new spelling has to reach the
// definition and the users together, or the build fails.
extern const char* const RayTraceWorldGpuKernels_ToneMApping[];
extern const int RayTraceWorldGpuKernels_ToneMAppingCount;
extern const char* const RayTraceWorldGpuKernels_Utils[];
extern const int RayTraceWorldGpuKernels_UtilsCount;
extern const char* const RayTraceWorldGpuKernels_Volume[];
extern const int RayTraceWorldGpuKernels_VolumeCount;
// Counted against the totals given at getClProgramTable, the 41 kernel programs end above with
// RayTraceWorldGpuKernels_Volume, and the 55 header programs run from here to Volume. A new
// program belongs in its own group, and the totals have to follow.
extern const char* const Scene[];
extern const int SceneCount;
extern const char* const Aabb[];
extern const int AabbCount;
extern const char* const Aov[];
extern const int AovCount;
extern const char* const ArithmeticNode[];
extern const int ArithmeticNodeCount;
extern const char* const Brdf[];
extern const int BrdfCount;
extern const char* const Brdf1[];
extern const int Brdf1Count;
extern const char* const BrevixBlend[];
extern const int BrevixBlendCount;
extern const char* const BrevixBlendModes[];
extern const int BrevixBlendModesCount;
extern const char* const BrevixColorConversion[];
extern const int BrevixColorConversionCount;
extern const char* const BrevixFresnel[];
extern const int BrevixFresnelCount;
extern const char* const BrevixGradientCore[];
extern const int BrevixGradientCoreCount;
extern const char* const BrevixGradientImpl[];
extern const int BrevixGradientImplCount;
extern const char* const BrevixImplicitConversion[];
extern const int BrevixImplicitConversionCount;
extern const char* const BrevixMath[];
extern const int BrevixMathCount;
extern const char* const BrevixNoiseCore[];
extern const int BrevixNoiseCoreCount;
extern const char* const BrevixNoiseImpl[];
extern const int BrevixNoiseImplCount;
extern const char* const BrevixNoiseImpl1[];
extern const int BrevixNoiseImpl1Count;
extern const char* const BrevixPlacement[];
extern const int BrevixPlacementCount;
extern const char* const BrevixProjection[];
extern const int BrevixProjectionCount;
extern const char* const BrevixReproject[];
extern const int BrevixReprojectCount;
extern const char* const BrevixUtils[];
extern const int BrevixUtilsCount;
extern const char* const BSTree[];
extern const int BSTreeCount;
extern const char* const Camera[];
extern const int CameraCount;
extern const char* const CompImpl[];
extern const int CompImplCount;
extern const char* const ConductorFresnel[];
extern const int ConductorFresnelCount;
extern const char* const GraphMaterialSystem[];
extern const int GraphMaterialSystemCount;
extern const char* const GraphMaterialSystemClosureEval[];
extern const int GraphMaterialSystemClosureEvalCount;
extern const char* const GraphMaterialSystemClosureParamsExec[];
extern const int GraphMaterialSystemClosureParamsExecCount;
extern const char* const GraphMaterialSystemClosureParamsGetPdf[];
extern const int GraphMaterialSystemClosureParamsGetPdfCount;
extern const char* const GraphMaterialSystemClosureParamsSample[];
extern const int GraphMaterialSystemClosureParamsSampleCount;
extern const char* const Ibl[];
extern const int IblCount;
extern const char* const InplaceBvh[];
extern const int InplaceBvhCount;
extern const char* const InplaceBvhCompact[];
extern const int InplaceBvhCompactCount;
// Short, general names such as Light, Math, Texture and Types are kept apart from other names by
// the clprograms namespace. A using-directive for it can make them ambiguous, so qualify them as
// soaClear does.
extern const char* const Light[];
extern const int LightCount;
extern const char* const MaterialCmp[];
extern const int MaterialCmpCount;
extern const char* const MaterialStack[];
extern const int MaterialStackCount;
extern const char* const MaterialSystemDefault[];
extern const int MaterialSystemDefaultCount;
extern const char* const MaterialSystemDefaultFuncs[];
extern const int MaterialSystemDefaultFuncsCount;
extern const char* const Math[];
extern const int MathCount;
extern const char* const Noise[];
extern const int NoiseCount;
extern const char* const NormalMap[];
extern const int NormalMapCount;
extern const char* const Pixel[];
extern const int PixelCount;
extern const char* const ProceduralTexture[];
extern const int ProceduralTextureCount;
extern const char* const Qbvh[];
extern const int QbvhCount;
extern const char* const Random[];
extern const int RandomCount;
// This list and RayTraceWorldGpuKernels_Funcs share the prefix of the kernel programs but stand in
// the header group.
extern const char* const RayTraceWorldGpuKernels_Data[];
extern const int RayTraceWorldGpuKernels_DataCount;
extern const char* const RayTraceWorldGpuKernels_Funcs[];
extern const int RayTraceWorldGpuKernels_FuncsCount;
extern const char* const ShaderInputs[];
extern const int ShaderInputsCount;
extern const char* const Sky[];
extern const int SkyCount;
extern const char* const SoaUtils[];
extern const int SoaUtilsCount;
extern const char* const SparseGrid[];
extern const int SparseGridCount;
extern const char* const Texture[];
extern const int TextureCount;
extern const char* const TextureOoc[];
extern const int TextureOocCount;
extern const char* const Types[];
extern const int TypesCount;
extern const char* const Volume[];
extern const int VolumeCount;

// Kernel files that main files of the path tracer include, named as on disk
// (for the binary cache's up-to-date test).
extern const char* const FirstHitDependencies[];
// The number of file names in FirstHitDependencies. That array has the same type as the source
// lists, so the compiler does not object when it is passed as one, but its strings are file names
// and not OpenCL text.
extern const int FirstHitDependenciesCount;
extern const char* const SamplingDependencies[];
extern const int SamplingDependenciesCount;
} // namespace clprograms

// One row of the table that getClProgramTable returns. A row refers to a source list without
// owning it, so copying a row copies pointers and no text. A reader runs i from 0 to count - 1 and
// must expect sources[i] to be null.
struct ClProgramEntry
{
    const char* name;
    // Points to the first element of the source list. The pointer carries no length, hence count
    // beside it.
    const char* const* sources;
    // Null texts are included, so this can be larger than the number of texts present.
    int count;
    // Lets a tool skip programs that have no kernel to create by name.
    bool definesKernels; // false for header programs
};

// All 96 programs (41 kernel programs, then 55 header programs), for tests and tools.
const ClProgramEntry* getClProgramTable(int* count);
// The embedded text of a kernel file ("Math.cl"), or null when it does not exist.
const char* getClKernelText(const char* fileName);
// True when every text of the list exists.
bool isClProgramComplete(const char* const* sources, int count);
} // namespace Orvell
