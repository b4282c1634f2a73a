#pragma once
// The offsets of rays leaving surfaces under the render options: the kernels' formula
// (Directions.cl) over the option's ray-cast epsilon and the scene size the world measured.

#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/shading/ShaderInputs.h>

namespace Orvell
{
// The floor of the offsets, the epsilon the kernels are given.
inline float rayOffsetFloor(const Option& option)
{
    return cl::RayOffset_floor(option.m_rayCastEpsilon, option.m_sceneSize);
}

// The offset of a ray leaving the shading point of si (rounded by its coordinates and within
// spacings of its error scale).
inline float rayOffsetAt(const ShaderInputs& si, const Option& option)
{
    return cl::RayOffset_atScale(si.m_p, si.m_errorScale, rayOffsetFloor(option));
}

// The offset along the geometric normal of a path's next ray leaving the shading point of si
// (cl::RayOffset_continuation: no farther off the face than rayOffsetAt once the start is rounded).
inline float rayContinuationOffsetAt(const ShaderInputs& si, const Option& option)
{
    const float m = cl::RayOffset_largest(si.m_p);
    return cl::RayOffset_continuation(m > si.m_errorScale ? m : si.m_errorScale, rayOffsetFloor(option));
}
}  // namespace Orvell
