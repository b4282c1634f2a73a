#pragma once
// Helpers of the light kernel tests: building a test program on the PoCL device and comparing
// device results with the host's.

#include "ClTestEnvironment.h"

#include <cmx/Kernel.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/math/Math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lightkerneltest
{
// Kernel `name` of the program made of `sources`; null (and a test failure with the build log)
// when it does not build.
inline cmx::Kernel* buildTestKernel(const char* name, const char* options, const char** sources, int count)
{
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, options, sources, count, nullptr, 0, true);
    }
    catch (const Orvell::Exception&)
    {
        ADD_FAILURE() << Orvell::getLastErrorMessage();
        return nullptr;
    }
}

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
