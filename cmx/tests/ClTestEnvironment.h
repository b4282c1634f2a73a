#pragma once
// Shared OpenCL set-up of the layer's tests: the runtime is loaded once per test
// binary and one OpenCL device (PoCL here) and one host device are kept, so
// that kernels built by one test are reused by the next.

#include <cmx/Device.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

namespace cmxtest
{
cmx::Device* clDevice();
cmx::Device* hostDevice();
} // namespace cmxtest

// Runs `statement` and expects it to throw Orvell::Exception with `expectedCode`.
#define EXPECT_OV_ERROR(statement, expectedCode) \
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { statement; }), (expectedCode)) << #statement
