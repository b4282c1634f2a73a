/*
 * Compiles the OpenCL kernel sources into the program as strings and records which texts, in which
 * order, make up each named program. The generated text constants feed two constant tables: one
 * finds a single text by its file name, the other pairs a program name with its ordered source
 * array, the array's length and a flag. A caller takes the program table and its length, picks an
 * entry, and can test that its source pointers are all non-null. The array and count then have the
 * form that KernelManager::getKernel takes for its sources. The functions change no shared state,
 * so they need no particular call order.
 */
#include <cmx/KernelRegistry.h>

#include <cstring>

namespace Orvell
{
namespace
{
// Generated from orvell/ClKernels/*.cl: kClText_<stem> for every stem of ClKernelTexts.def.
#include "ClKernelTexts.inc"

// One row of the lookup by file name. It borrows two pointers and owns nothing; both lead to data
// that lives as long as the program, so a text can be handed out without a copy and rows need no
// cleanup.
struct NamedText
{
    // The file name with its extension but without a directory, because the table below joins
    // ".cl" to the stem: the stem Math gives "Math.cl".
    const char* fileName;
    // The same kClText_ constants are the elements of the arrays in clprograms, so a lookup by
    // name and a program's source array lead to the same text.
    const char* text;
};
const NamedText kTexts[] = {
#define CMX_CL_TEXT(stem) {#stem ".cl", kClText_##stem},
#include <cmx/ClKernelTexts.def>
#undef CMX_CL_TEXT
};
} // namespace

namespace clprograms
{
// Pattern for the arrays that follow: the texts a program depends on come first and the text with
// the array's own name comes last. Every array with more than one text starts with Math. The order
// matters once the texts are joined into one source, because OpenCL C, like C, needs types, macros
// and functions declared before they are used. A text should appear once per array, since a second
// copy would repeat its definitions.
const char* const AdaptiveSamplingKernels[] = {kClText_Math, kClText_AdaptiveSamplingKernels};
// The length is a separate constant, not derived from the array, so both must change together.
// Here a 1 would silently drop the last text, which is the program's own, and a 3 would make a
// reader of the array run past its end. Nothing at compile time compares the two.
const int AdaptiveSamplingKernelsCount = 2;
// A program that needs no other text still gets an array, of length 1, so that every program can
// be described by the same pointer and count pair.
const char* const BuiltinKernels[] = {kClText_BuiltinKernels};
const int BuiltinKernelsCount = 1;
// GraphMaterialSystem stands before ArithmeticNode, as it does in the separate ArithmeticNode list
// below. Types and BrevixColorConversion are placed around it, still ahead of CompImpl and the
// program's own text.
const char* const CompKernels[] = {kClText_Math, kClText_Types, kClText_GraphMaterialSystem, kClText_BrevixColorConversion, kClText_ArithmeticNode, kClText_CompImpl, kClText_CompKernels};
const int CompKernelsCount = 7;
// Twenty shared texts and then the program's own give 21. Material data and function texts come
// ahead of the camera, light and Brdf texts, and Scene and Pixel come ahead of
// RayTraceWorldGpuKernels_Funcs.
const char* const DefaultMaterialSystemKernels[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Volume, kClText_DefaultMaterialSystemKernels};
const int DefaultMaterialSystemKernelsCount = 21;
// The sixteen texts from BrevixUtils to BrevixBlend, with ArithmeticNode among them, form a run
// that recurs in the same order in GraphMaterialSystemKernelsShadowRay, OocShaderExec,
// OocShadowThroughput and RayTraceWorldGpuKernels_gbuffer. A text added to or moved within the run
// here probably has to be considered in those four arrays as well. GraphMaterialSystem precedes
// the run and GraphMaterialSystemClosureEval follows it in all five.
const char* const GraphMaterialSystemKernels[] = {kClText_Math, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_NormalMap, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Noise, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Volume, kClText_SparseGrid, kClText_Pixel, kClText_GraphMaterialSystem, kClText_ProceduralTexture, kClText_ShaderInputs, kClText_BrevixUtils, kClText_BrevixMath, kClText_BrevixReproject, kClText_BrevixPlacement, kClText_BrevixProjection, kClText_BrevixNoiseCore, kClText_BrevixNoiseImpl, kClText_BrevixNoiseImpl1, kClText_BrevixGradientCore, kClText_BrevixGradientImpl, kClText_BrevixFresnel, kClText_BrevixColorConversion, kClText_BrevixImplicitConversion, kClText_ArithmeticNode, kClText_BrevixBlendModes, kClText_BrevixBlend, kClText_GraphMaterialSystemClosureEval, kClText_MaterialStack, kClText_SoaUtils, kClText_GraphMaterialSystemKernels};
const int GraphMaterialSystemKernelsCount = 44;
// This array takes Brdf1 where most material programs take Brdf; no array holds both. It adds the
// closure parameter texts for Exec and GetPdf. The 17 entries are 14 shared with
// GraphMaterialSystemKernels2, these two, and the program's own.
const char* const GraphMaterialSystemKernels1[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Volume, kClText_Brdf1, kClText_Pixel, kClText_SoaUtils, kClText_GraphMaterialSystem, kClText_GraphMaterialSystemClosureParamsExec, kClText_GraphMaterialSystemClosureParamsGetPdf, kClText_GraphMaterialSystemKernels1};
const int GraphMaterialSystemKernels1Count = 17;
// Shares 14 texts with GraphMaterialSystemKernels1 but takes the Sample closure parameter text in
// place of Exec and GetPdf, so the count is 14 + 1 + 1 = 16. SoaUtils sits after
// GraphMaterialSystem here and before it there.
const char* const GraphMaterialSystemKernels2[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Volume, kClText_Brdf1, kClText_Pixel, kClText_GraphMaterialSystem, kClText_GraphMaterialSystemClosureParamsSample, kClText_SoaUtils, kClText_GraphMaterialSystemKernels2};
const int GraphMaterialSystemKernels2Count = 16;
// Unlike its neighbours numbered 1 and 2, this program uses Brdf, and brings in
// MaterialSystemDefault, Camera, Ibl, Sky and Light ahead of it. It also adds Aov and has no
// closure parameter text.
const char* const GraphMaterialSystemKernels3[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Volume, kClText_Pixel, kClText_Aov, kClText_GraphMaterialSystem, kClText_SoaUtils, kClText_GraphMaterialSystemKernels3};
const int GraphMaterialSystemKernels3Count = 21;
// Holds the same 43 shared texts as GraphMaterialSystemKernels, which is why both counts are 44;
// apart from the last text, the difference is order. ProceduralTexture and ShaderInputs come after
// BrevixBlend here but before BrevixUtils there. Both orders place them ahead of
// GraphMaterialSystemClosureEval.
const char* const GraphMaterialSystemKernelsShadowRay[] = {kClText_Math, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_NormalMap, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Noise, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Volume, kClText_SparseGrid, kClText_Pixel, kClText_GraphMaterialSystem, kClText_BrevixUtils, kClText_BrevixMath, kClText_BrevixReproject, kClText_BrevixPlacement, kClText_BrevixProjection, kClText_BrevixNoiseCore, kClText_BrevixNoiseImpl, kClText_BrevixNoiseImpl1, kClText_BrevixGradientCore, kClText_BrevixGradientImpl, kClText_BrevixFresnel, kClText_BrevixColorConversion, kClText_BrevixImplicitConversion, kClText_ArithmeticNode, kClText_BrevixBlendModes, kClText_BrevixBlend, kClText_ProceduralTexture, kClText_ShaderInputs, kClText_GraphMaterialSystemClosureEval, kClText_MaterialStack, kClText_SoaUtils, kClText_GraphMaterialSystemKernelsShadowRay};
const int GraphMaterialSystemKernelsShadowRayCount = 44;
// The first 22 texts, up to GraphMaterialSystem, match GraphMaterialSystemKernelsShadowRay in
// content and order. It then goes straight to MaterialStack, leaving out the 19 texts from
// BrevixUtils to GraphMaterialSystemClosureEval: 44 - 19 = 25.
const char* const GraphMaterialSystemKernelsShadowRay1[] = {kClText_Math, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_NormalMap, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Noise, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Volume, kClText_SparseGrid, kClText_Pixel, kClText_GraphMaterialSystem, kClText_MaterialStack, kClText_SoaUtils, kClText_GraphMaterialSystemKernelsShadowRay1};
const int GraphMaterialSystemKernelsShadowRay1Count = 25;
const char* const InteropKernels[] = {kClText_Math, kClText_InteropKernels};
const int InteropKernelsCount = 2;
// The 17 texts ahead of the last one are identical to those of LightSamplerSplitRandomKernels and
// RayTraceWorldGpuKernels_LightSampling. A dependency added to one of these three sets is not
// picked up by the others.
const char* const LightSamplerSplitPowerKernels[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_SoaUtils, kClText_LightSamplerSplitPowerKernels};
const int LightSamplerSplitPowerKernelsCount = 18;
const char* const LightSamplerSplitRandomKernels[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_SoaUtils, kClText_LightSamplerSplitRandomKernels};
const int LightSamplerSplitRandomKernelsCount = 18;
const char* const LocalSortKernels[] = {kClText_LocalSortKernels};
const int LocalSortKernelsCount = 1;
const char* const MultiGpuWorldUtilKernels[] = {kClText_Math, kClText_MultiGpuWorldUtilKernels};
const int MultiGpuWorldUtilKernelsCount = 2;
// TextureOoc directly follows ShaderInputs, as it also does in OocShadowThroughput. Aabb and
// SparseGrid are not in this array, while MaterialStack is.
const char* const OocShaderExec[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_NormalMap, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Noise, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Volume, kClText_Pixel, kClText_GraphMaterialSystem, kClText_ProceduralTexture, kClText_ShaderInputs, kClText_TextureOoc, kClText_BrevixUtils, kClText_BrevixMath, kClText_BrevixReproject, kClText_BrevixPlacement, kClText_BrevixProjection, kClText_BrevixNoiseCore, kClText_BrevixNoiseImpl, kClText_BrevixNoiseImpl1, kClText_BrevixGradientCore, kClText_BrevixGradientImpl, kClText_BrevixFresnel, kClText_BrevixColorConversion, kClText_BrevixImplicitConversion, kClText_ArithmeticNode, kClText_BrevixBlendModes, kClText_BrevixBlend, kClText_GraphMaterialSystemClosureEval, kClText_MaterialStack, kClText_SoaUtils, kClText_OocShaderExec};
const int OocShaderExecCount = 43;
// Close to OocShaderExec but not interchangeable with it: Aabb and SparseGrid are included,
// MaterialStack is not, and SoaUtils stands in the middle, at position 21, instead of next to the
// end. The ProceduralTexture, ShaderInputs and TextureOoc group comes after the run of Brevix
// texts.
const char* const OocShadowThroughput[] = {kClText_Math, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Texture, kClText_Scene, kClText_NormalMap, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Noise, kClText_MaterialSystemDefault, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Volume, kClText_SparseGrid, kClText_SoaUtils, kClText_Pixel, kClText_GraphMaterialSystem, kClText_BrevixUtils, kClText_BrevixMath, kClText_BrevixReproject, kClText_BrevixPlacement, kClText_BrevixProjection, kClText_BrevixNoiseCore, kClText_BrevixNoiseImpl, kClText_BrevixNoiseImpl1, kClText_BrevixGradientCore, kClText_BrevixGradientImpl, kClText_BrevixFresnel, kClText_BrevixColorConversion, kClText_BrevixImplicitConversion, kClText_ArithmeticNode, kClText_BrevixBlendModes, kClText_BrevixBlend, kClText_ProceduralTexture, kClText_ShaderInputs, kClText_TextureOoc, kClText_GraphMaterialSystemClosureEval, kClText_OocShadowThroughput};
const int OocShadowThroughputCount = 44;
const char* const PostKernels[] = {kClText_PostKernels};
const int PostKernelsCount = 1;
const char* const PrefixScanKernels[] = {kClText_PrefixScanKernels};
const int PrefixScanKernelsCount = 1;
const char* const PrimsKernels[] = {kClText_PrimsKernels};
const int PrimsKernelsCount = 1;
// The sorting, scan and primitive programs around here, like PostKernels, consist of one text
// each, so an edit to Math or to another shared text does not reach them.
const char* const RadixSort32Kernels[] = {kClText_RadixSort32Kernels};
const int RadixSort32KernelsCount = 1;
const char* const RadixSortKeyValuesKernels[] = {kClText_RadixSortKeyValuesKernels};
const int RadixSortKeyValuesKernelsCount = 1;
// Directions comes second, right after Math. Without it the shared part would equal that of
// RayCastFatNodeKernels, hence 12 entries against 11. RayTraceWorldGpuKernels_RayCastTwoLevel uses
// the same eleven shared texts as this array.
const char* const RayCastCurveKernels[] = {kClText_Math, kClText_Directions, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Scene, kClText_SoaUtils, kClText_RayCastCurveKernels};
const int RayCastCurveKernelsCount = 12;
const char* const RayCastFatNodeKernels[] = {kClText_Math, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Scene, kClText_SoaUtils, kClText_RayCastFatNodeKernels};
const int RayCastFatNodeKernelsCount = 11;
// Serves as the pattern for several arrays below. RayTraceWorldGpuKernelsTest adds Aov to reach
// 22, the FirstHit array adds Aov and GraphMaterialSystem to reach 23, and the sampling array adds
// Aov, Volume and GraphMaterialSystem to reach 24. Each is written out in full, so a new shared
// text has to be entered in every one that needs it.
const char* const RayTraceWorldGpuKernels[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_RayTraceWorldGpuKernels_Funcs, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels};
const int RayTraceWorldGpuKernelsCount = 21;
// Aov is placed between Pixel and RayTraceWorldGpuKernels_Funcs, a position that the FirstHit and
// sampling arrays keep too.
const char* const RayTraceWorldGpuKernelsTest[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_Aov, kClText_RayTraceWorldGpuKernels_Funcs, kClText_SoaUtils, kClText_RayTraceWorldGpuKernelsTest};
const int RayTraceWorldGpuKernelsTestCount = 22;
// Holds the texts of RayTraceWorldGpuKernels plus GraphMaterialSystem, but in another order:
// MaterialSystemDefault precedes RayTraceWorldGpuKernels_Data and GpuData, Camera precedes
// Texture, and MaterialSystemDefaultFuncs waits until after Scene. Do not assume that two arrays
// with similar contents can be merged position by position.
const char* const RayTraceWorldGpuKernels_AoSampling[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_MaterialSystemDefault, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Texture, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_MaterialSystemDefaultFuncs, kClText_Pixel, kClText_RayTraceWorldGpuKernels_Funcs, kClText_SoaUtils, kClText_GraphMaterialSystem, kClText_RayTraceWorldGpuKernels_AoSampling};
const int RayTraceWorldGpuKernels_AoSamplingCount = 22;
// FirstHitDependencies below describes this program by file path. The two lists are kept
// separately and have different lengths, so a change to one calls for a look at the other.
const char* const RayTraceWorldGpuKernels_FirstHit[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_Aov, kClText_RayTraceWorldGpuKernels_Funcs, kClText_SoaUtils, kClText_GraphMaterialSystem, kClText_RayTraceWorldGpuKernels_FirstHit};
const int RayTraceWorldGpuKernels_FirstHitCount = 23;
// Begins with the shared texts of RayTraceWorldGpuKernels and GraphMaterialSystem, 21 in all, then
// appends Noise, ProceduralTexture, ShaderInputs, the sixteen-text run and
// GraphMaterialSystemClosureEval. With its own text that makes 21 + 3 + 16 + 1 + 1 = 42.
const char* const RayTraceWorldGpuKernels_gbuffer[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_RayTraceWorldGpuKernels_Funcs, kClText_SoaUtils, kClText_GraphMaterialSystem, kClText_Noise, kClText_ProceduralTexture, kClText_ShaderInputs, kClText_BrevixUtils, kClText_BrevixMath, kClText_BrevixReproject, kClText_BrevixPlacement, kClText_BrevixProjection, kClText_BrevixNoiseCore, kClText_BrevixNoiseImpl, kClText_BrevixNoiseImpl1, kClText_BrevixGradientCore, kClText_BrevixGradientImpl, kClText_BrevixFresnel, kClText_BrevixColorConversion, kClText_BrevixImplicitConversion, kClText_ArithmeticNode, kClText_BrevixBlendModes, kClText_BrevixBlend, kClText_GraphMaterialSystemClosureEval, kClText_RayTraceWorldGpuKernels_gbuffer};
const int RayTraceWorldGpuKernels_gbufferCount = 42;
const char* const RayTraceWorldGpuKernels_ImageFilters[] = {kClText_Math, kClText_Pixel, kClText_RayTraceWorldGpuKernels_ImageFilters};
const int RayTraceWorldGpuKernels_ImageFiltersCount = 3;
const char* const RayTraceWorldGpuKernels_Indirect[] = {kClText_RayTraceWorldGpuKernels_Indirect};
const int RayTraceWorldGpuKernels_IndirectCount = 1;
const char* const RayTraceWorldGpuKernels_LightSampling[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels_LightSampling};
const int RayTraceWorldGpuKernels_LightSamplingCount = 18;
// The length of 18 equals that of RayTraceWorldGpuKernels_LightSampling only by coincidence. This
// array leaves out Aabb, InplaceBvh and SoaUtils and takes Scene, Pixel and
// RayTraceWorldGpuKernels_Funcs instead.
const char* const RayTraceWorldGpuKernels_LightSamplingStochastic[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_RayTraceWorldGpuKernels_Funcs, kClText_RayTraceWorldGpuKernels_LightSamplingStochastic};
const int RayTraceWorldGpuKernels_LightSamplingStochasticCount = 18;
// RayTraceWorldGpuKernels_Data comes before GpuData here, whereas arrays such as
// RayTraceWorldGpuKernels and RayTraceWorldGpuKernels_Utils have GpuData first. The relative order
// of these two is thus not a fixed rule across programs.
const char* const RayTraceWorldGpuKernels_RayCast[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Scene, kClText_RayTraceWorldGpuKernels_RayCast};
const int RayTraceWorldGpuKernels_RayCastCount = 11;
// Equal to the RayCast array above with Qbvh inserted after InplaceBvh, which gives 12 instead of
// 11.
const char* const RayTraceWorldGpuKernels_RayCastQbvh[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Qbvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Scene, kClText_RayTraceWorldGpuKernels_RayCastQbvh};
const int RayTraceWorldGpuKernels_RayCastQbvhCount = 12;
const char* const RayTraceWorldGpuKernels_RayCastTwoLevel[] = {kClText_Math, kClText_Directions, kClText_Aabb, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_RayTraceWorldGpuKernels_Data, kClText_GpuData, kClText_Camera, kClText_Scene, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels_RayCastTwoLevel};
const int RayTraceWorldGpuKernels_RayCastTwoLevelCount = 12;
// RayTraceWorldGpuKernels_Data moves up to second place, ahead of Random and Types. Directions and
// Camera both precede CameraRays, a text that no other array uses.
const char* const RayTraceWorldGpuKernels_RayGeneration[] = {kClText_Math, kClText_RayTraceWorldGpuKernels_Data, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_Directions, kClText_Camera, kClText_CameraRays, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels_RayGeneration};
const int RayTraceWorldGpuKernels_RayGenerationCount = 11;
// Volume sits between RayTraceWorldGpuKernels_Funcs and SoaUtils. SamplingDependencies below is
// the path list that goes with this program and must be kept in step by hand.
const char* const RayTraceWorldGpuKernels_sampling[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_Aov, kClText_RayTraceWorldGpuKernels_Funcs, kClText_Volume, kClText_SoaUtils, kClText_GraphMaterialSystem, kClText_RayTraceWorldGpuKernels_sampling};
const int RayTraceWorldGpuKernels_samplingCount = 24;
// The capitals in ToneMApping recur in the text constant and in the name string of the program
// table. Code that compares that name exactly has to use the same spelling.
const char* const RayTraceWorldGpuKernels_ToneMApping[] = {kClText_Math, kClText_RayTraceWorldGpuKernels_ToneMApping};
const int RayTraceWorldGpuKernels_ToneMAppingCount = 2;
const char* const RayTraceWorldGpuKernels_Utils[] = {kClText_Math, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_RayTraceWorldGpuKernels_Data, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels_Utils};
const int RayTraceWorldGpuKernels_UtilsCount = 8;
// SparseGrid directly follows Volume, as in every array that holds both.
// RayTraceWorldGpuKernels_Funcs is not included, although Scene and Pixel, which precede it
// elsewhere, are.
const char* const RayTraceWorldGpuKernels_Volume[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh, kClText_Random, kClText_Types, kClText_MaterialCmp, kClText_GpuData, kClText_MaterialSystemDefault, kClText_Texture, kClText_MaterialSystemDefaultFuncs, kClText_RayTraceWorldGpuKernels_Data, kClText_Camera, kClText_Ibl, kClText_Sky, kClText_Light, kClText_Brdf, kClText_Scene, kClText_Pixel, kClText_Volume, kClText_SparseGrid, kClText_GraphMaterialSystem, kClText_SoaUtils, kClText_RayTraceWorldGpuKernels_Volume};
const int RayTraceWorldGpuKernels_VolumeCount = 23;
// From here on the arrays describe the building-block texts rather than the kernel programs above,
// and their table rows carry false instead of true. Most of these texts are also elements of
// larger arrays. The lists here are much shorter than the run of texts that precedes the same
// block there: Scene has only Math before it here, but sixteen texts before it in
// RayTraceWorldGpuKernels.
const char* const Scene[] = {kClText_Math, kClText_Scene};
const int SceneCount = 2;
const char* const Aabb[] = {kClText_Math, kClText_Aabb};
const int AabbCount = 2;
const char* const Aov[] = {kClText_Aov};
const int AovCount = 1;
const char* const ArithmeticNode[] = {kClText_Math, kClText_GraphMaterialSystem, kClText_ArithmeticNode};
const int ArithmeticNodeCount = 3;
const char* const Brdf[] = {kClText_Brdf};
const int BrdfCount = 1;
// Names Math and Types as the texts to place before Brdf1. GraphMaterialSystemKernels1 and
// GraphMaterialSystemKernels2 respect that, with Math first, Types third and Brdf1 eleventh.
const char* const Brdf1[] = {kClText_Math, kClText_Types, kClText_Brdf1};
const int Brdf1Count = 3;
const char* const BrevixBlend[] = {kClText_BrevixBlend};
const int BrevixBlendCount = 1;
const char* const BrevixBlendModes[] = {kClText_BrevixBlendModes};
const int BrevixBlendModesCount = 1;
const char* const BrevixColorConversion[] = {kClText_BrevixColorConversion};
const int BrevixColorConversionCount = 1;
const char* const BrevixFresnel[] = {kClText_BrevixFresnel};
const int BrevixFresnelCount = 1;
const char* const BrevixGradientCore[] = {kClText_BrevixGradientCore};
const int BrevixGradientCoreCount = 1;
const char* const BrevixGradientImpl[] = {kClText_BrevixGradientImpl};
const int BrevixGradientImplCount = 1;
const char* const BrevixImplicitConversion[] = {kClText_BrevixImplicitConversion};
const int BrevixImplicitConversionCount = 1;
const char* const BrevixMath[] = {kClText_BrevixMath};
const int BrevixMathCount = 1;
const char* const BrevixNoiseCore[] = {kClText_BrevixNoiseCore};
const int BrevixNoiseCoreCount = 1;
const char* const BrevixNoiseImpl[] = {kClText_BrevixNoiseImpl};
const int BrevixNoiseImplCount = 1;
const char* const BrevixNoiseImpl1[] = {kClText_BrevixNoiseImpl1};
const int BrevixNoiseImpl1Count = 1;
const char* const BrevixPlacement[] = {kClText_BrevixPlacement};
const int BrevixPlacementCount = 1;
const char* const BrevixProjection[] = {kClText_BrevixProjection};
const int BrevixProjectionCount = 1;
const char* const BrevixReproject[] = {kClText_BrevixReproject};
const int BrevixReprojectCount = 1;
const char* const BrevixUtils[] = {kClText_BrevixUtils};
const int BrevixUtilsCount = 1;
// This text, like ConductorFresnel and InplaceBvhCompact, is an element of no other array, so
// changing it affects only the program of the same name.
const char* const BSTree[] = {kClText_BSTree};
const int BSTreeCount = 1;
const char* const Camera[] = {kClText_Camera};
const int CameraCount = 1;
const char* const CompImpl[] = {kClText_CompImpl};
const int CompImplCount = 1;
const char* const ConductorFresnel[] = {kClText_ConductorFresnel};
const int ConductorFresnelCount = 1;
const char* const GraphMaterialSystem[] = {kClText_GraphMaterialSystem};
const int GraphMaterialSystemCount = 1;
const char* const GraphMaterialSystemClosureEval[] = {kClText_GraphMaterialSystemClosureEval};
const int GraphMaterialSystemClosureEvalCount = 1;
const char* const GraphMaterialSystemClosureParamsExec[] = {kClText_GraphMaterialSystemClosureParamsExec};
const int GraphMaterialSystemClosureParamsExecCount = 1;
const char* const GraphMaterialSystemClosureParamsGetPdf[] = {kClText_GraphMaterialSystemClosureParamsGetPdf};
const int GraphMaterialSystemClosureParamsGetPdfCount = 1;
const char* const GraphMaterialSystemClosureParamsSample[] = {kClText_GraphMaterialSystemClosureParamsSample};
const int GraphMaterialSystemClosureParamsSampleCount = 1;
const char* const Ibl[] = {kClText_Ibl};
const int IblCount = 1;
// Aabb goes between Math and InplaceBvh, and the larger arrays containing InplaceBvh keep that
// order. InplaceBvhCompact and Qbvh have the same two texts in front of them.
const char* const InplaceBvh[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvh};
const int InplaceBvhCount = 3;
const char* const InplaceBvhCompact[] = {kClText_Math, kClText_Aabb, kClText_InplaceBvhCompact};
const int InplaceBvhCompactCount = 3;
const char* const Light[] = {kClText_Light};
const int LightCount = 1;
const char* const MaterialCmp[] = {kClText_MaterialCmp};
const int MaterialCmpCount = 1;
const char* const MaterialStack[] = {kClText_MaterialStack};
const int MaterialStackCount = 1;
const char* const MaterialSystemDefault[] = {kClText_MaterialSystemDefault};
const int MaterialSystemDefaultCount = 1;
const char* const MaterialSystemDefaultFuncs[] = {kClText_MaterialSystemDefaultFuncs};
const int MaterialSystemDefaultFuncsCount = 1;
// Every multi-text array starts with this text, so an edit to it touches all of those programs at
// once, while programs with a single other text are unaffected.
const char* const Math[] = {kClText_Math};
const int MathCount = 1;
const char* const Noise[] = {kClText_Noise};
const int NoiseCount = 1;
const char* const NormalMap[] = {kClText_NormalMap};
const int NormalMapCount = 1;
const char* const Pixel[] = {kClText_Pixel};
const int PixelCount = 1;
const char* const ProceduralTexture[] = {kClText_ProceduralTexture};
const int ProceduralTextureCount = 1;
const char* const Qbvh[] = {kClText_Math, kClText_Aabb, kClText_Qbvh};
const int QbvhCount = 3;
const char* const Random[] = {kClText_Random};
const int RandomCount = 1;
const char* const RayTraceWorldGpuKernels_Data[] = {kClText_RayTraceWorldGpuKernels_Data};
const int RayTraceWorldGpuKernels_DataCount = 1;
// In every multi-text array that includes this text, RayTraceWorldGpuKernels_Data and Scene come
// somewhere before it. Keep that order when adding it to another program.
const char* const RayTraceWorldGpuKernels_Funcs[] = {kClText_RayTraceWorldGpuKernels_Funcs};
const int RayTraceWorldGpuKernels_FuncsCount = 1;
const char* const ShaderInputs[] = {kClText_ShaderInputs};
const int ShaderInputsCount = 1;
const char* const Sky[] = {kClText_Sky};
const int SkyCount = 1;
const char* const SoaUtils[] = {kClText_SoaUtils};
const int SoaUtilsCount = 1;
const char* const SparseGrid[] = {kClText_SparseGrid};
const int SparseGridCount = 1;
const char* const Texture[] = {kClText_Texture};
const int TextureCount = 1;
const char* const TextureOoc[] = {kClText_TextureOoc};
const int TextureOocCount = 1;
const char* const Types[] = {kClText_Types};
const int TypesCount = 1;
const char* const Volume[] = {kClText_Volume};
const int VolumeCount = 1;

// Paths, not texts: the element type matches the dependencyPaths parameter of
// KernelManager::getKernel. They are relative, so what they name depends on the directory they are
// resolved from. Do not pair them by index with the RayTraceWorldGpuKernels_FirstHit array, which
// has 23 elements against 20 here and begins with Math, while this list begins with Aabb.cl. Names
// can differ as well: the paths say Material.cl and GpuData.h where the array has
// kClText_MaterialCmp and kClText_GpuData.
const char* const FirstHitDependencies[] = {
    "../Orvell/ClKernels/Aabb.cl",
    "../Orvell/ClKernels/InplaceBvh.cl",
    "../Orvell/ClKernels/Random.cl",
    "../Orvell/ClKernels/Types.cl",
    "../Orvell/ClKernels/Material.cl",
    "../Orvell/ClKernels/GpuData.h",
    "../Orvell/ClKernels/MaterialSystemDefault.cl",
    "../Orvell/ClKernels/Texture.cl",
    "../Orvell/ClKernels/MaterialSystemDefaultFuncs.cl",
    "../Orvell/ClKernels/Camera.cl",
    "../Orvell/ClKernels/Ibl.cl",
    "../Orvell/ClKernels/Sky.cl",
    "../Orvell/ClKernels/Light.cl",
    "../Orvell/ClKernels/Brdf.cl",
    "../Orvell/ClKernels/Scene.cl",
    "../Orvell/ClKernels/Pixel.cl",
    "../Orvell/ClKernels/Aov.cl",
    "../Orvell/ClKernels/RayTraceWorldGpuKernels_Funcs.cl",
    "../Orvell/ClKernels/SoaUtils.cl",
    "../Orvell/ClKernels/GraphMaterialSystem.cl",
};
// Has to be raised or lowered by hand with the list above. The program table holds no reference to
// either dependency list, so users reach the list and its length by their names in clprograms.
const int FirstHitDependenciesCount = 20;
// The same paths in the same order as FirstHitDependencies, with Volume.cl inserted after
// RayTraceWorldGpuKernels_Funcs.cl, so 20 + 1 = 21. An include shared by both programs needs an
// entry in both lists.
const char* const SamplingDependencies[] = {
    "../Orvell/ClKernels/Aabb.cl",
    "../Orvell/ClKernels/InplaceBvh.cl",
    "../Orvell/ClKernels/Random.cl",
    "../Orvell/ClKernels/Types.cl",
    "../Orvell/ClKernels/Material.cl",
    "../Orvell/ClKernels/GpuData.h",
    "../Orvell/ClKernels/MaterialSystemDefault.cl",
    "../Orvell/ClKernels/Texture.cl",
    "../Orvell/ClKernels/MaterialSystemDefaultFuncs.cl",
    "../Orvell/ClKernels/Camera.cl",
    "../Orvell/ClKernels/Ibl.cl",
    "../Orvell/ClKernels/Sky.cl",
    "../Orvell/ClKernels/Light.cl",
    "../Orvell/ClKernels/Brdf.cl",
    "../Orvell/ClKernels/Scene.cl",
    "../Orvell/ClKernels/Pixel.cl",
    "../Orvell/ClKernels/Aov.cl",
    "../Orvell/ClKernels/RayTraceWorldGpuKernels_Funcs.cl",
    "../Orvell/ClKernels/Volume.cl",
    "../Orvell/ClKernels/SoaUtils.cl",
    "../Orvell/ClKernels/GraphMaterialSystem.cl",
};
const int SamplingDependenciesCount = 21;
} // namespace clprograms

namespace
{
// One row per array above: 41 kernel programs with true, then 55 building blocks with false, 96
// rows in all. Name, array and count are written separately in each row, and a row that combines
// one program's array with another's count would still compile, so change the three together.
// GpuData, Directions and CameraRays are elements of source arrays but have no row, which means
// this table does not list every text.
const ClProgramEntry kPrograms[] = {
    {"AdaptiveSamplingKernels", clprograms::AdaptiveSamplingKernels, clprograms::AdaptiveSamplingKernelsCount, true},
    {"BuiltinKernels", clprograms::BuiltinKernels, clprograms::BuiltinKernelsCount, true},
    {"CompKernels", clprograms::CompKernels, clprograms::CompKernelsCount, true},
    {"DefaultMaterialSystemKernels", clprograms::DefaultMaterialSystemKernels, clprograms::DefaultMaterialSystemKernelsCount, true},
    {"GraphMaterialSystemKernels", clprograms::GraphMaterialSystemKernels, clprograms::GraphMaterialSystemKernelsCount, true},
    {"GraphMaterialSystemKernels1", clprograms::GraphMaterialSystemKernels1, clprograms::GraphMaterialSystemKernels1Count, true},
    {"GraphMaterialSystemKernels2", clprograms::GraphMaterialSystemKernels2, clprograms::GraphMaterialSystemKernels2Count, true},
    {"GraphMaterialSystemKernels3", clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count, true},
    {"GraphMaterialSystemKernelsShadowRay", clprograms::GraphMaterialSystemKernelsShadowRay, clprograms::GraphMaterialSystemKernelsShadowRayCount, true},
    {"GraphMaterialSystemKernelsShadowRay1", clprograms::GraphMaterialSystemKernelsShadowRay1, clprograms::GraphMaterialSystemKernelsShadowRay1Count, true},
    {"InteropKernels", clprograms::InteropKernels, clprograms::InteropKernelsCount, true},
    {"LightSamplerSplitPowerKernels", clprograms::LightSamplerSplitPowerKernels, clprograms::LightSamplerSplitPowerKernelsCount, true},
    {"LightSamplerSplitRandomKernels", clprograms::LightSamplerSplitRandomKernels, clprograms::LightSamplerSplitRandomKernelsCount, true},
    {"LocalSortKernels", clprograms::LocalSortKernels, clprograms::LocalSortKernelsCount, true},
    {"MultiGpuWorldUtilKernels", clprograms::MultiGpuWorldUtilKernels, clprograms::MultiGpuWorldUtilKernelsCount, true},
    {"OocShaderExec", clprograms::OocShaderExec, clprograms::OocShaderExecCount, true},
    {"OocShadowThroughput", clprograms::OocShadowThroughput, clprograms::OocShadowThroughputCount, true},
    {"PostKernels", clprograms::PostKernels, clprograms::PostKernelsCount, true},
    {"PrefixScanKernels", clprograms::PrefixScanKernels, clprograms::PrefixScanKernelsCount, true},
    {"PrimsKernels", clprograms::PrimsKernels, clprograms::PrimsKernelsCount, true},
    {"RadixSort32Kernels", clprograms::RadixSort32Kernels, clprograms::RadixSort32KernelsCount, true},
    {"RadixSortKeyValuesKernels", clprograms::RadixSortKeyValuesKernels, clprograms::RadixSortKeyValuesKernelsCount, true},
    {"RayCastCurveKernels", clprograms::RayCastCurveKernels, clprograms::RayCastCurveKernelsCount, true},
    {"RayCastFatNodeKernels", clprograms::RayCastFatNodeKernels, clprograms::RayCastFatNodeKernelsCount, true},
    {"RayTraceWorldGpuKernels", clprograms::RayTraceWorldGpuKernels, clprograms::RayTraceWorldGpuKernelsCount, true},
    {"RayTraceWorldGpuKernelsTest", clprograms::RayTraceWorldGpuKernelsTest, clprograms::RayTraceWorldGpuKernelsTestCount, true},
    {"RayTraceWorldGpuKernels_AoSampling", clprograms::RayTraceWorldGpuKernels_AoSampling, clprograms::RayTraceWorldGpuKernels_AoSamplingCount, true},
    {"RayTraceWorldGpuKernels_FirstHit", clprograms::RayTraceWorldGpuKernels_FirstHit, clprograms::RayTraceWorldGpuKernels_FirstHitCount, true},
    {"RayTraceWorldGpuKernels_gbuffer", clprograms::RayTraceWorldGpuKernels_gbuffer, clprograms::RayTraceWorldGpuKernels_gbufferCount, true},
    {"RayTraceWorldGpuKernels_ImageFilters", clprograms::RayTraceWorldGpuKernels_ImageFilters, clprograms::RayTraceWorldGpuKernels_ImageFiltersCount, true},
    {"RayTraceWorldGpuKernels_Indirect", clprograms::RayTraceWorldGpuKernels_Indirect, clprograms::RayTraceWorldGpuKernels_IndirectCount, true},
    {"RayTraceWorldGpuKernels_LightSampling", clprograms::RayTraceWorldGpuKernels_LightSampling, clprograms::RayTraceWorldGpuKernels_LightSamplingCount, true},
    {"RayTraceWorldGpuKernels_LightSamplingStochastic", clprograms::RayTraceWorldGpuKernels_LightSamplingStochastic, clprograms::RayTraceWorldGpuKernels_LightSamplingStochasticCount, true},
    {"RayTraceWorldGpuKernels_RayCast", clprograms::RayTraceWorldGpuKernels_RayCast, clprograms::RayTraceWorldGpuKernels_RayCastCount, true},
    {"RayTraceWorldGpuKernels_RayCastQbvh", clprograms::RayTraceWorldGpuKernels_RayCastQbvh, clprograms::RayTraceWorldGpuKernels_RayCastQbvhCount, true},
    {"RayTraceWorldGpuKernels_RayCastTwoLevel", clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel, clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount, true},
    {"RayTraceWorldGpuKernels_RayGeneration", clprograms::RayTraceWorldGpuKernels_RayGeneration, clprograms::RayTraceWorldGpuKernels_RayGenerationCount, true},
    {"RayTraceWorldGpuKernels_sampling", clprograms::RayTraceWorldGpuKernels_sampling, clprograms::RayTraceWorldGpuKernels_samplingCount, true},
    {"RayTraceWorldGpuKernels_ToneMApping", clprograms::RayTraceWorldGpuKernels_ToneMApping, clprograms::RayTraceWorldGpuKernels_ToneMAppingCount, true},
    {"RayTraceWorldGpuKernels_Utils", clprograms::RayTraceWorldGpuKernels_Utils, clprograms::RayTraceWorldGpuKernels_UtilsCount, true},
    {"RayTraceWorldGpuKernels_Volume", clprograms::RayTraceWorldGpuKernels_Volume, clprograms::RayTraceWorldGpuKernels_VolumeCount, true},
    {"Scene", clprograms::Scene, clprograms::SceneCount, false},
    {"Aabb", clprograms::Aabb, clprograms::AabbCount, false},
    {"Aov", clprograms::Aov, clprograms::AovCount, false},
    {"ArithmeticNode", clprograms::ArithmeticNode, clprograms::ArithmeticNodeCount, false},
    {"Brdf", clprograms::Brdf, clprograms::BrdfCount, false},
    {"Brdf1", clprograms::Brdf1, clprograms::Brdf1Count, false},
    {"BrevixBlend", clprograms::BrevixBlend, clprograms::BrevixBlendCount, false},
    {"BrevixBlendModes", clprograms::BrevixBlendModes, clprograms::BrevixBlendModesCount, false},
    {"BrevixColorConversion", clprograms::BrevixColorConversion, clprograms::BrevixColorConversionCount, false},
    {"BrevixFresnel", clprograms::BrevixFresnel, clprograms::BrevixFresnelCount, false},
    {"BrevixGradientCore", clprograms::BrevixGradientCore, clprograms::BrevixGradientCoreCount, false},
    {"BrevixGradientImpl", clprograms::BrevixGradientImpl, clprograms::BrevixGradientImplCount, false},
    {"BrevixImplicitConversion", clprograms::BrevixImplicitConversion, clprograms::BrevixImplicitConversionCount, false},
    {"BrevixMath", clprograms::BrevixMath, clprograms::BrevixMathCount, false},
    {"BrevixNoiseCore", clprograms::BrevixNoiseCore, clprograms::BrevixNoiseCoreCount, false},
    {"BrevixNoiseImpl", clprograms::BrevixNoiseImpl, clprograms::BrevixNoiseImplCount, false},
    {"BrevixNoiseImpl1", clprograms::BrevixNoiseImpl1, clprograms::BrevixNoiseImpl1Count, false},
    {"BrevixPlacement", clprograms::BrevixPlacement, clprograms::BrevixPlacementCount, false},
    {"BrevixProjection", clprograms::BrevixProjection, clprograms::BrevixProjectionCount, false},
    {"BrevixReproject", clprograms::BrevixReproject, clprograms::BrevixReprojectCount, false},
    {"BrevixUtils", clprograms::BrevixUtils, clprograms::BrevixUtilsCount, false},
    {"BSTree", clprograms::BSTree, clprograms::BSTreeCount, false},
    {"Camera", clprograms::Camera, clprograms::CameraCount, false},
    {"CompImpl", clprograms::CompImpl, clprograms::CompImplCount, false},
    {"ConductorFresnel", clprograms::ConductorFresnel, clprograms::ConductorFresnelCount, false},
    {"GraphMaterialSystem", clprograms::GraphMaterialSystem, clprograms::GraphMaterialSystemCount, false},
    {"GraphMaterialSystemClosureEval", clprograms::GraphMaterialSystemClosureEval, clprograms::GraphMaterialSystemClosureEvalCount, false},
    {"GraphMaterialSystemClosureParamsExec", clprograms::GraphMaterialSystemClosureParamsExec, clprograms::GraphMaterialSystemClosureParamsExecCount, false},
    {"GraphMaterialSystemClosureParamsGetPdf", clprograms::GraphMaterialSystemClosureParamsGetPdf, clprograms::GraphMaterialSystemClosureParamsGetPdfCount, false},
    {"GraphMaterialSystemClosureParamsSample", clprograms::GraphMaterialSystemClosureParamsSample, clprograms::GraphMaterialSystemClosureParamsSampleCount, false},
    {"Ibl", clprograms::Ibl, clprograms::IblCount, false},
    {"InplaceBvh", clprograms::InplaceBvh, clprograms::InplaceBvhCount, false},
    {"InplaceBvhCompact", clprograms::InplaceBvhCompact, clprograms::InplaceBvhCompactCount, false},
    {"Light", clprograms::Light, clprograms::LightCount, false},
    {"MaterialCmp", clprograms::MaterialCmp, clprograms::MaterialCmpCount, false},
    {"MaterialStack", clprograms::MaterialStack, clprograms::MaterialStackCount, false},
    {"MaterialSystemDefault", clprograms::MaterialSystemDefault, clprograms::MaterialSystemDefaultCount, false},
    {"MaterialSystemDefaultFuncs", clprograms::MaterialSystemDefaultFuncs, clprograms::MaterialSystemDefaultFuncsCount, false},
    {"Math", clprograms::Math, clprograms::MathCount, false},
    {"Noise", clprograms::Noise, clprograms::NoiseCount, false},
    {"NormalMap", clprograms::NormalMap, clprograms::NormalMapCount, false},
    {"Pixel", clprograms::Pixel, clprograms::PixelCount, false},
    {"ProceduralTexture", clprograms::ProceduralTexture, clprograms::ProceduralTextureCount, false},
    {"Qbvh", clprograms::Qbvh, clprograms::QbvhCount, false},
    {"Random", clprograms::Random, clprograms::RandomCount, false},
    {"RayTraceWorldGpuKernels_Data", clprograms::RayTraceWorldGpuKernels_Data, clprograms::RayTraceWorldGpuKernels_DataCount, false},
    {"RayTraceWorldGpuKernels_Funcs", clprograms::RayTraceWorldGpuKernels_Funcs, clprograms::RayTraceWorldGpuKernels_FuncsCount, false},
    {"ShaderInputs", clprograms::ShaderInputs, clprograms::ShaderInputsCount, false},
    {"Sky", clprograms::Sky, clprograms::SkyCount, false},
    {"SoaUtils", clprograms::SoaUtils, clprograms::SoaUtilsCount, false},
    {"SparseGrid", clprograms::SparseGrid, clprograms::SparseGridCount, false},
    {"Texture", clprograms::Texture, clprograms::TextureCount, false},
    {"TextureOoc", clprograms::TextureOoc, clprograms::TextureOocCount, false},
    {"Types", clprograms::Types, clprograms::TypesCount, false},
    {"Volume", clprograms::Volume, clprograms::VolumeCount, false},
};
} // namespace

// Hands out the table itself, not a copy. The pointer stays valid for the whole run, the rows are
// read-only, and the caller must not free it.
const ClProgramEntry* getClProgramTable(int* count)
{
    // The count is optional, so null is accepted and simply skips the write. The division works
    // only because kPrograms is still an array at this point; from the returned pointer a caller
    // cannot work out the length and needs this value, currently 96, to know where to stop.
    if (count)
        *count = int(sizeof(kPrograms) / sizeof(kPrograms[0]));
    // The rows keep their order of definition, with the true group ahead of the false group. They
    // are not sorted by name throughout, so a binary search on the name would not work.
    return kPrograms;
}

// Finds a text by exact file name and returns the stored pointer, which the caller borrows. Case,
// extension and the absence of a directory all count: "Math" lacks the extension and
// "../Orvell/ClKernels/Math.cl" has a directory, so neither matches a row named "Math.cl". A name
// ending in ".h" can never match, because each row name ends in ".cl".
const char* getClKernelText(const char* fileName)
{
    // strcmp requires valid strings, so a null name is answered here with the same null result as
    // an unknown name.
    if (!fileName)
        return nullptr;
    // Walks the rows from the start and stops at the first match, so if a stem were listed twice
    // the earlier row would win. The cost grows with the number of texts, which matters only to
    // code that looks up names repeatedly.
    for (const NamedText& t : kTexts)
        if (strcmp(t.fileName, fileName) == 0)
            return t.text;
    // Reached when no row has the name. Callers must test for null before using the result as a
    // string.
    return nullptr;
}

// Complete means just that there is at least one source and none of the pointers is null. The
// contents are not looked at: an empty string passes, and neither the order nor a missing
// dependency is noticed.
bool isClProgramComplete(const char* const* sources, int count)
{
    // Without this test a zero or negative count would skip the loop and report an empty program
    // as complete. It also keeps a null array from being indexed.
    if (!sources || count <= 0)
        return false;
    // Reads exactly count elements, so count must not exceed the real length of the array. With
    // {a, null, c} and a count of 3, the result is false at i = 1 and c is not examined; with a
    // count of 1 the null is never reached and the result is true.
    for (int i = 0; i < count; i++)
        if (!sources[i])
            return false;
    return true;
}
} // namespace Orvell
