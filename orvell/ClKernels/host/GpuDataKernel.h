/*
 * Compiles three kernel texts as C++ inside Orvell::cl, where the two shim headers have already
 * supplied the vector types, built-ins and empty address-space words, then pins the resulting
 * structs with static_asserts. The asserts have no run-time cost: a moved or resized field stops
 * the build of the host sources that include this header. They measure the host compiler's layout,
 * so a deliberate change to a record means changing its numbers here together with the code that
 * copies it to or from the device. Some records are nested, so one resize can trip several
 * asserts.
 */
#pragma once
// The host build of the records shared with the path tracer's kernels and of the kernels' scene
// access functions: faces, shape records, rays and the path state (GpuData.cl,
// RayTraceWorldGpuKernels_Data.cl) and the scene buffer reads (Scene.cl), in namespace
// Orvell::cl. Host code writes these records with plain copies, so every layout is checked here.

#include <orvell/ClKernels/host/ClHostShim.h>
#include <orvell/ClKernels/host/ClHostShimScene.h>
#include <orvell/material/ShaderNodeTypes.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
// The scene access functions take every scene buffer whether they read it or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvell/ClKernels/GpuData.cl>
#include <orvell/ClKernels/RayTraceWorldGpuKernels_Data.cl>
#include <orvell/ClKernels/Scene.cl>
#pragma GCC diagnostic pop
}  // namespace cl

// Offsets are checked as well as the size because swapping two fields of equal width, such as m_m
// and m_type, would leave the total at 80 and still make the device read the wrong value. The last
// field starts at 76 and the record ends at 80, a multiple of 16.
static_assert(sizeof(cl::Face) == 80 && offsetof(cl::Face, m_n) == 16 && offsetof(cl::Face, m_t) == 32 &&
                  offsetof(cl::Face, m_t1) == 48 && offsetof(cl::Face, m_m) == 64 && offsetof(cl::Face, m_type) == 68 &&
                  offsetof(cl::Face, m_lightIdx) == 72 && offsetof(cl::Face, m_flags) == 76,
              "face record layout");
// Size and alignment are tested apart from the offsets, so a failure here means the record grew,
// shrank or lost its 16-byte alignment. The size is also the array stride: shape i starts at byte
// 224 * i.
static_assert(sizeof(cl::ShapeData) == 224 && alignof(cl::ShapeData) == 16, "shape record size");
// The narrow fields are the easiest to disturb: m_hasUv at 148 and m_objectGroupId_R at 149 have
// one byte each, and m_objectGroupId at 150 has to end before m_faceIndexShift at 152. Widening
// one of them shifts what follows. m_shapeAddr has the 8 bytes from 88 to 96, where m_scale starts
// on a 16-byte boundary. One message covers the whole condition, so a failure has to be traced by
// comparing the offsets one by one.
static_assert(offsetof(cl::ShapeData, m_quaternion) == 16 && offsetof(cl::ShapeData, m_linearMotion) == 32 &&
                  offsetof(cl::ShapeData, m_angularMotion) == 48 && offsetof(cl::ShapeData, m_scaleMotion) == 64 &&
                  offsetof(cl::ShapeData, m_rootIdx) == 80 && offsetof(cl::ShapeData, m_materialIdx) == 84 &&
                  offsetof(cl::ShapeData, m_shapeAddr) == 88 && offsetof(cl::ShapeData, m_scale) == 96 &&
                  offsetof(cl::ShapeData, m_origin) == 112 && offsetof(cl::ShapeData, m_color) == 128 &&
                  offsetof(cl::ShapeData, m_flags) == 144 && offsetof(cl::ShapeData, m_hasUv) == 148 &&
                  offsetof(cl::ShapeData, m_objectGroupId_R) == 149 && offsetof(cl::ShapeData, m_objectGroupId) == 150 &&
                  offsetof(cl::ShapeData, m_faceIndexShift) == 152 && offsetof(cl::ShapeData, m_renderLayerMask) == 156 &&
                  offsetof(cl::ShapeData, m_vOffset) == 160 && offsetof(cl::ShapeData, m_nOffset) == 164 &&
                  offsetof(cl::ShapeData, m_t0Offset) == 168 && offsetof(cl::ShapeData, m_t1Offset) == 172 &&
                  offsetof(cl::ShapeData, m_faceOffset) == 176 && offsetof(cl::ShapeData, m_tangentOffset) == 180 &&
                  offsetof(cl::ShapeData, m_restGrowth) == 184 &&
                  offsetof(cl::ShapeData, m_restMove) == 188 && offsetof(cl::ShapeData, m_localQuaternion) == 192 &&
                  offsetof(cl::ShapeData, m_dataCentre) == 208,
              "shape record layout");
static_assert(sizeof(cl::Ray) == 32 && offsetof(cl::Ray, m_to) == 16, "ray record layout");
static_assert(sizeof(cl::RayDiffs) == 16 && offsetof(cl::RayDiffs, m_ddyDir) == 8, "ray differential layout");
// The stride is 12 bytes, not 16: hit i starts at 12 * i, so hit 3 is at byte 36. Adding a 16-byte
// aligned vector to the record would change that stride.
static_assert(sizeof(cl::Hit) == 12 && offsetof(cl::Hit, m_idx) == 4 && offsetof(cl::Hit, m_subShapeIdx) == 8,
              "hit record layout");
// The vectors fill the first 64 bytes and four 4-byte fields fill the rest, 64 + 4 * 4 = 80, which
// leaves no tail padding.
static_assert(sizeof(cl::HitNormal) == 80 && offsetof(cl::HitNormal, m_ns) == 16 && offsetof(cl::HitNormal, m_uv) == 32 &&
                  offsetof(cl::HitNormal, m_uv1) == 48 && offsetof(cl::HitNormal, m_flags) == 64 &&
                  offsetof(cl::HitNormal, m_materialIdx) == 68 && offsetof(cl::HitNormal, m_offPlane) == 72 &&
                  offsetof(cl::HitNormal, m_errorScale) == 76,
              "hit normal layout");
static_assert(sizeof(cl::BrdfData) == 12 && offsetof(cl::BrdfData, m_pdf) == 4 && offsetof(cl::BrdfData, m_fresnel) == 8,
              "closure slot layout");
// From byte 12 on the fields are one byte apart, with m_padd1 at 15 closing the record at 16. A
// wider type for m_rayType would push the later ones out of place.
static_assert(sizeof(cl::PathFlags) == 16 && offsetof(cl::PathFlags, m_depth) == 2 &&
                  offsetof(cl::PathFlags, m_currentVolMaterialIdx) == 4 && offsetof(cl::PathFlags, m_prevPdf) == 8 &&
                  offsetof(cl::PathFlags, m_rayType) == 12 && offsetof(cl::PathFlags, m_sampledBrdfType) == 13 &&
                  offsetof(cl::PathFlags, m_firstHitBrdf) == 14 && offsetof(cl::PathFlags, m_padd1) == 15,
              "path flags layout");
static_assert(sizeof(cl::ShadingData) == 32 && offsetof(cl::ShadingData, m_randSeeds) == 16 &&
                  offsetof(cl::ShadingData, m_pixelIdxInTile) == 24 && offsetof(cl::ShadingData, m_pixelIdxInRenderTarget) == 28,
              "shading data layout");
// ClosureKernels.h asserts the same size and offset, so a change of this record has to be made in
// both headers, and in the PathData check below.
static_assert(sizeof(cl::MaterialStackData) == 64 && offsetof(cl::MaterialStackData, m_materialIorStack) == 32,
              "material stack layout");
// The first four counters are 2 bytes apart, at 0, 2, 4 and 6, so a value stored in one of them
// has 16 bits at most.
static_assert(sizeof(cl::PathDepth) == 16 && offsetof(cl::PathDepth, m_depthGlossy) == 2 &&
                  offsetof(cl::PathDepth, m_depthRefraction) == 4 && offsetof(cl::PathDepth, m_depthGlossyRefraction) == 6 &&
                  offsetof(cl::PathDepth, m_depthNonTransparent) == 8,
              "path depth layout");
// The offsets follow from the nested records: m_pflags at 32 plus the 16 bytes of PathFlags gives
// m_nPrev at 48, and m_materialStackData at 64 plus the 64 bytes of MaterialStackData gives
// m_xPrev at 128. Growing either nested record moves the fields after it and changes the 144-byte
// stride.
static_assert(sizeof(cl::PathData) == 144 && alignof(cl::PathData) == 16 && offsetof(cl::PathData, m_sampleLocation) == 16 &&
                  offsetof(cl::PathData, m_uv) == 24 && offsetof(cl::PathData, m_pflags) == 32 &&
                  offsetof(cl::PathData, m_nPrev) == 48 && offsetof(cl::PathData, m_materialStackData) == 64 &&
                  offsetof(cl::PathData, m_xPrev) == 128,
              "path data layout");
static_assert(sizeof(cl::LightSample) == 32 && offsetof(cl::LightSample, m_vec2Light) == 16, "light sample layout");
static_assert(sizeof(cl::FillAOVF4Constants) == 80 && offsetof(cl::FillAOVF4Constants, cEyePos) == 16 &&
                  offsetof(cl::FillAOVF4Constants, cFbRes) == 32 && offsetof(cl::FillAOVF4Constants, cNColors) == 40 &&
                  offsetof(cl::FillAOVF4Constants, cBgIbl) == 44 &&
                  offsetof(cl::FillAOVF4Constants, cBgTextureIdx) == 48 &&
                  offsetof(cl::FillAOVF4Constants, cCameraFar) == 52 &&
                  offsetof(cl::FillAOVF4Constants, m_fill1) == 60 &&
                  offsetof(cl::FillAOVF4Constants, cRenderOrigin) == 64,
              "AOV constants layout");
// m_randParam starts at 80, which equals the size of FillAOVF4Constants asserted above.
static_assert(sizeof(cl::FillAovF4KernelArgs) == 96 && offsetof(cl::FillAovF4KernelArgs, m_randParam) == 80,
              "AOV pass constants layout");
// The 20 bytes from m_cIblLightIdx at 20 to m_padd0 at 40 equal the size of IBLSetMatIdx, and
// m_renderOrigin then starts on a 16-byte boundary at 48.
static_assert(sizeof(cl::IBLSetMatIdx) == 20 && sizeof(cl::ShaderExecConsts) == 64 &&
                  offsetof(cl::ShaderExecConsts, m_roughnessCap) == 16 &&
                  offsetof(cl::ShaderExecConsts, m_cIblLightIdx) == 20 &&
                  offsetof(cl::ShaderExecConsts, m_padd0) == 40 &&
                  offsetof(cl::ShaderExecConsts, m_renderOrigin) == 48,
              "out-of-core shading constants layout");
// From m_epsilon at 24 to m_worldVolumeShaderIdx at 60 the fields follow one another in 4-byte
// steps and end exactly at 64. Inserting one in the middle shifts the later ones and takes the
// size past 64.
static_assert(sizeof(cl::BrdfEvalConstants) == 64 && offsetof(cl::BrdfEvalConstants, m_normalFlip) == 16 &&
                  offsetof(cl::BrdfEvalConstants, m_epsilon) == 24 && offsetof(cl::BrdfEvalConstants, m_nLights) == 28 &&
                  offsetof(cl::BrdfEvalConstants, m_onlyReflection) == 32 &&
                  offsetof(cl::BrdfEvalConstants, m_worldExtent) == 36 &&
                  offsetof(cl::BrdfEvalConstants, m_roughnessCap) == 40 && offsetof(cl::BrdfEvalConstants, m_rrDepth) == 44 &&
                  offsetof(cl::BrdfEvalConstants, m_rrMinThreshold) == 48 &&
                  offsetof(cl::BrdfEvalConstants, m_diffuseRayDepth) == 52 &&
                  offsetof(cl::BrdfEvalConstants, m_pdfThreshold) == 56 &&
                  offsetof(cl::BrdfEvalConstants, m_worldVolumeShaderIdx) == 60,
              "sampling constants layout");
}  // namespace Orvell
