#include "ClTestEnvironment.h"

#include <cmx/Launcher.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvellcommon/base/Log.h>

namespace cmxtest
{
namespace
{
cmx::Device* g_cl = nullptr;
cmx::Device* g_host = nullptr;

class ClEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Kernel binaries of the tests stay in the build tree, in one directory shared by every
        // test program of the tree (set by cmake/LumetraTesting.cmake), so that a program is built
        // once per run; the cache replaces its files whole, so concurrent test processes may share it.
        ASSERT_TRUE(cmx::setCacheDirectory(LUMETRA_TEST_KERNEL_CACHE));
        Orvell::setDebugPrintEnabled(false);
        ASSERT_TRUE(cmx::initializeDeviceType(cmx::TYPE_CL)) << "the OpenCL runtime could not be loaded";
        cmx::DeviceConfig config;
        g_cl = cmx::createDevice(cmx::TYPE_CL, &config);
        ASSERT_NE(g_cl, nullptr);
        ASSERT_TRUE(g_cl->hasContext()) << "no OpenCL device";
        g_host = cmx::createDevice(cmx::TYPE_HOST, &config);
    }
    void TearDown() override
    {
        cmx::deleteDevice(g_cl);
        cmx::deleteDevice(g_host);
        g_cl = g_host = nullptr;
        // The runtime stays loaded until exit, so that leak checkers can name the
        // OpenCL loader's and driver's own allocations (suppressed below).
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ClEnvironment);
} // namespace

cmx::Device* clDevice()
{
    return g_cl;
}

cmx::Device* hostDevice()
{
    return g_host;
}
cmx::Kernel* buildKernel(const char* name, const char* options, const char* const* sources, int count)
{
    try
    {
        return clDevice()->getKernel(nullptr, name, options, sources, count, nullptr, 0, true);
    }
    catch (const Orvell::Exception&)
    {
        ADD_FAILURE() << Orvell::getLastErrorMessage();
        return nullptr;
    }
}

std::vector<Orvell::float4> runFormulaKernel(cmx::Device* device, cmx::Kernel* kernel,
                                             const std::vector<Orvell::float4>& in, int cases, int outputsPerCase,
                                             std::initializer_list<cmx::BufferInfo> leading)
{
    cmx::Buffer<Orvell::float4> inBuf(device, in.size());
    inBuf.write(in.data(), in.size());
    const size_t outputs = size_t(cases) * size_t(outputsPerCase);
    cmx::Buffer<Orvell::float4> out(device, outputs);
    {
        cmx::Launcher launcher(device, kernel);
        launcher.setBuffers(leading.begin(), int(leading.size()));
        cmx::BufferInfo inInfo(&inBuf, true);
        launcher.setBuffers(&inInfo, 1);
        launcher.setConst(cases);
        cmx::BufferInfo outInfo(&out);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(cases, 64);
    }
    std::vector<Orvell::float4> got(outputs);
    out.read(got.data(), got.size());
    cmx::finishDevice(device);
    return got;
}

} // namespace cmxtest

// The OpenCL loader and driver keep allocations of their own until exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libOpenCL.so\nleak:libpocl.so\n";
}
