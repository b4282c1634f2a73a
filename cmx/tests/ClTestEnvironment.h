#pragma once
// Shared OpenCL set-up of the layer's tests: the runtime is loaded once per test
// binary and one OpenCL device (PoCL here) and one host device are kept, so
// that kernels built by one test are reused by the next.

#include <cmx/Buffer.h>
#include <cmx/Device.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/math/Math.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace cmxtest
{
cmx::Device* clDevice();
cmx::Device* hostDevice();

// Kernel `name` of the program made of the kernel texts `sources`, built on the OpenCL device
// (without a program path); null, with a test failure carrying the build error, when it does
// not build.
cmx::Kernel* buildKernel(const char* name, const char* options, const char* const* sources, int count);

// Runs `kernel` on `device` with one work item per case (groups of 64) and returns its results,
// `outputsPerCase` float4 values per case. The kernel's arguments: the buffers `leading`, then the
// float4 inputs `in` (read only), the case count (int) and the float4 results.
std::vector<Orvell::float4> runFormulaKernel(cmx::Device* device, cmx::Kernel* kernel,
                                             const std::vector<Orvell::float4>& in, int cases, int outputsPerCase,
                                             std::initializer_list<cmx::BufferInfo> leading = {});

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
