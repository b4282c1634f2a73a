#pragma once
// Constants the CPU path tracer's stages share.

namespace Orvell::pt
{
constexpr float kPi = 3.1415927f;
// The density of a uniform direction on the sphere, 1 / (4 pi): the isotropic phase function.
constexpr float kInv4Pi = 0.07957747f;
} // namespace Orvell::pt
