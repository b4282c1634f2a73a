#pragma once
// Names of the kernel programs the GPU world launches from more than one place.

namespace Orvell
{
inline constexpr const char* kWorldProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels";
inline constexpr const char* kTwoLevelProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_RayCastTwoLevel";
}  // namespace Orvell
