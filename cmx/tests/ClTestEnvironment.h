#pragma once
// Shared OpenCL set-up of the layer's tests: the runtime is loaded once per test
// binary and one OpenCL device (PoCL here) and one host device are kept, so
// that kernels built by one test are reused by the next.

#include <cmx/Device.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <memory>

namespace cmxtest
{
cmx::Device* clDevice();
cmx::Device* hostDevice();

// Kernel `name` of the program made of the kernel texts `sources`, built on the OpenCL device
// (without a program path); null, with a test failure carrying the build error, when it does
// not build.
cmx::Kernel* buildKernel(const char* name, const char* options, const char* const* sources, int count);

// Owns a device the test made with cmx::createDevice.
struct DeviceDeleter
{
    void operator()(cmx::Device* d) const { cmx::deleteDevice(d); }
};
using DevicePtr = std::unique_ptr<cmx::Device, DeviceDeleter>;
} // namespace cmxtest

// Runs `statement` and expects it to throw Orvell::Exception with `expectedCode`.
#define EXPECT_OV_ERROR(statement, expectedCode) \
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { statement; }), (expectedCode)) << #statement
