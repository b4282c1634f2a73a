#pragma once
// Comparison of device results with the host's in the light kernel tests.

#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lightkerneltest
{
// a and b agree within tol, relative to |b| when that exceeds 1.
inline bool near(float a, float b, float tol) { return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b)); }

inline void expectNear(const Orvell::float4& device, const Orvell::float4& host, float tol, const std::string& what)
{
    EXPECT_TRUE(near(device.x, host.x, tol) && near(device.y, host.y, tol) && near(device.z, host.z, tol) &&
                near(device.w, host.w, tol))
        << what << ": device (" << device.x << ", " << device.y << ", " << device.z << ", " << device.w << ") host ("
        << host.x << ", " << host.y << ", " << host.z << ", " << host.w << ")";
}
}  // namespace lightkerneltest
