#pragma once
// The shading point of host material evaluation (the CPU path tracer, material baking and mesh
// displacement). The kernels' record of the same name is ClKernels/ShaderInputs.cl; the shared
// shading texts read the fields both have.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <cfloat>

namespace Orvell
{
class ShapeBase;
class RandomNumberGenBase;

class ShaderInputs
{
public:
    float4 m_p;       // shading position (world space)
    float4 m_n;       // shading normal; w: the side hit, 1 front, -1 back (setSide)
    float4 m_ng;      // geometric normal
    float4 m_inVec;   // xyz: incoming direction (towards the surface); w: the ray's time
    float4 m_outVec;
    float4 m_origin;  // centre of the hit shape's bounds, about the rendering origin
    float4 m_dpdu;
    float4 m_dpdv;
    half m_rayDiffX[2] = {half(0.f), half(0.f)};  // (du, dv) footprint along the screen's x
    half m_rayDiffY[2] = {half(0.f), half(0.f)};  // and y; zero: mip level from the texture size
    float3 m_uv;      // texture coordinates of set 0
    float m_outsideIor = 1.f;
    float3 m_uv1;     // texture coordinates of set 1
    u8 m_isEntering = 1;
    u8 m_normalIsInverted = 0;
    u8 m_ignoringIor = 0;
    // The coordinate magnitude within whose float spacings m_p is rounded, beside its own
    // coordinates (0: those alone): for a hit point rebuilt on its face, that of the face's corners
    // as placed; else the largest coordinate of the start of the ray that met it, whose length
    // rounds it. Rays leaving the point are offset by it.
    float m_errorScale = 0.f;
    float m_aoDist = FLT_MAX;
    float m_aoInvDist = FLT_MAX;
    s32 m_faceIdx;
    // The scene's rendering origin in world space, which m_p is taken about (setRenderOrigin).
    float m_renderOrigin[3] = {0.f, 0.f, 0.f};
    ShapeBase* m_shape = nullptr;             // the hit shape, not owned; null when baking
    RandomNumberGenBase* m_random = nullptr;  // the caller's random source, not owned

    void setSide(bool front) { m_n.w = front ? 1.f : -1.f; }
    float getSide() const { return m_n.w; }
};
}  // namespace Orvell
