#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/Kernel.h>
#include <cmx/cl/ClRuntime.h>
#include <cmx/cl/DeviceCL.h>
#include <cmx/cl/GlInterop.h>
#include <cmx/host/DeviceHost.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace cmx;

namespace
{
struct ScopedEnv
{
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    bool m_had;
    std::string m_old;
};

using cmxtest::DevicePtr;
} // namespace

TEST(OneAtATimeHash, MatchesPublishedValuesAndSignedBytes)
{
    struct Case
    {
        const char* bytes;
        uint64_t length;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0u},
        {"abc", 3, 0xed131f5bu},
        {"\x80", 1, 0xc31d4e27u}, // bytes are signed: unsigned reading would give 0x277fcedb
    };
    for (const Case& c : cases)
        EXPECT_EQ(oneAtATimeHash(c.bytes, c.length), c.hash) << c.bytes;
}

// The runtime's worker count follows the cores the process may use when they are fewer than the
// machine's, and a count the user set stays as it is.
TEST(ClRuntime, WorkerCountFollowsANarrowerAffinity)
{
    const char* const name = "POCL_MAX_PTHREAD_COUNT";
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) < 2 || CPU_COUNT(&all) < sysconf(_SC_NPROCESSORS_ONLN))
        GTEST_SKIP() << "needs a process that may use every core of a machine of two or more";
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    struct Case
    {
        const char* preset;
        bool narrow;
        const char* expected;
    } cases[] = {
        {nullptr, true, "1"},
        {"3", true, "3"},
        {nullptr, false, nullptr},
    };
    for (const Case& c : cases)
    {
        ScopedEnv env(name, "");
        if (c.preset)
            setenv(name, c.preset, 1);
        else
            unsetenv(name);
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), c.narrow ? &one : &all), 0);
        cl::matchRuntimeWorkersToAffinity();
        ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
        const char* value = getenv(name);
        if (c.expected)
            EXPECT_STREQ(value, c.expected) << (c.preset ? c.preset : "unset");
        else
            EXPECT_EQ(value, nullptr);
    }
}

TEST(DeviceFactory, UnknownTypesAndHostCounts)
{
    DeviceConfig config;
    EXPECT_EQ(createDevice(TYPE_DX11, &config), nullptr);
    EXPECT_EQ(createDevice(2, &config), nullptr);
    EXPECT_EQ(getNumDevices(TYPE_HOST, 1, 0), 1);
    EXPECT_FALSE(initializeDeviceType(TYPE_HOST));
}

TEST(HostDevice, AnswersOfADeviceWithoutQueue)
{
    Device* host = cmxtest::hostDevice();
    SyncObject sync{host, nullptr};
    EXPECT_TRUE(host->isSyncComplete(nullptr));
    EXPECT_TRUE(host->isSyncComplete(&sync));
    host->waitForSync(nullptr);
    EXPECT_EQ(host->getExecutionTime(&sync), ~uint64_t(0));
    EXPECT_EQ(host->getMaxAllocSize(), ~uint64_t(0));
    EXPECT_FALSE(host->hasContext());
    const bool expected[4] = {true, true, false, false};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(host->isExtensionSupported(i), expected[i]) << i;
    // The empty name is a substring of every known board: the first row answers.
    EXPECT_EQ(getNumComputeUnits(host), 32);
    EXPECT_FALSE(host->isKernelAvailable("p", "k", nullptr));
    EXPECT_OV_ERROR(host->getKernel("p", "k", nullptr, nullptr, 0, nullptr, 0, true), 5);
}

TEST(Device, ProfileFlagsAccumulateAndClear)
{
    DeviceHost device;
    device.setProfileFlags(1);
    device.setProfileFlags(2);
    EXPECT_EQ(device.getProfileFlags(), 3);
    device.setProfileFlags(0);
    EXPECT_EQ(device.getProfileFlags(), 0);
}

TEST(DeviceCL, VendorCodesAndBlankTrimming)
{
    EXPECT_EQ(getVendorCode("NVIDIA Corporation"), 4);
    EXPECT_EQ(getVendorCode("Quorvane, Inc."), 1);
    EXPECT_EQ(getVendorCode("Intel(R) Corporation"), 2);
    EXPECT_EQ(getVendorCode("Apple"), 8);
    EXPECT_EQ(getVendorCode("The pocl project"), int(0x80000000u));
    char text[128] = "   name";
    removeLeadingBlanks(text);
    EXPECT_STREQ(text, "name");
}

TEST(DeviceCL, CpuStandsInForGpuByRule)
{
    // This machine has no GPU-type device: a GPU request is served by the CPU device,
    // whatever the vendor mask, and is used as that GPU would be.
    {
        ScopedEnv env(kCpuAsGpuVariable, "");
        unsetenv(kCpuAsGpuVariable);
        EXPECT_TRUE(cpuStandsInForGpu());
        EXPECT_GT(getNumDevices(TYPE_CL, 0, 15), 0);
    }
    EXPECT_TRUE(cmxtest::clDevice()->hasContext());
    EXPECT_EQ(cmxtest::clDevice()->isCpuDevice(), 0);
    // Used as a GPU, but its kernels still run on the host's cores.
    EXPECT_TRUE(cmxtest::clDevice()->runsOnHostCores());
    {
        ScopedEnv env(kCpuAsGpuVariable, "0"); // never stand in: GPU requests find GPU-type devices only
        EXPECT_EQ(getNumDevices(TYPE_CL, 0, 15), 0);
        DeviceConfig config;
        DevicePtr device(createDevice(TYPE_CL, &config));
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(device->hasContext());
    }
    {
        ScopedEnv env(kCpuAsGpuVariable, "1");
        EXPECT_TRUE(cpuStandsInForGpu());
    }
}

TEST(DeviceCL, ExplicitCpuRequestsKeepTheVendorMask)
{
    EXPECT_EQ(getNumDevices(TYPE_CL, 1, VENDOR_NVIDIA), 0);
    DeviceConfig config;
    config.m_useCpu = 1;
    config.m_vendorMask = VENDOR_NVIDIA;
    DevicePtr none(createDevice(TYPE_CL, &config));
    EXPECT_FALSE(none->hasContext());

    config.m_vendorMask = -1;
    config.m_deviceIndex = 7; // clamped to the last usable device
    DevicePtr cpu(createDevice(TYPE_CL, &config));
    ASSERT_TRUE(cpu->hasContext());
    EXPECT_NE(cpu->isCpuDevice(), 0);
    EXPECT_TRUE(cpu->runsOnHostCores());
    EXPECT_GE(cpu->getMaxGroupSize(), 1);
    char name[128], version[128];
    cpu->getDeviceName(name);
    cpu->getDeviceVersion(version);
    EXPECT_GT(strlen(name), 0u);
    EXPECT_NE(name[0], ' ');
    EXPECT_EQ(strncmp(version, "OpenCL ", 7), 0) << version;
    EXPECT_GT(cpu->getTotalMemory(), 0u);
    EXPECT_GT(getNumComputeUnits(cpu.get()), 0);
    char board[128];
    cpu->getBoardName(board); // PoCL lacks the query: empty text, no failure
    EXPECT_STREQ(board, "");
}

TEST(DeviceCL, ExtensionQueryIsASubstringSearch)
{
    auto* cl = static_cast<DeviceCL*>(cmxtest::clDevice());
    size_t size = 0;
    cl::api().clGetDeviceInfo(cl->getDeviceId(), CL_DEVICE_EXTENSIONS, 0, nullptr, &size);
    std::vector<char> list(size + 1, 0);
    cl::api().clGetDeviceInfo(cl->getDeviceId(), CL_DEVICE_EXTENSIONS, size, list.data(), nullptr);
    EXPECT_EQ(cl->isExtensionSupported(EXTENSION_FP64), strstr(list.data(), "cl_khr_fp64") != nullptr);
    EXPECT_FALSE(cl->isExtensionSupported(EXTENSION_MEDIA_OPS));
}

namespace
{
// Reports a GL context and records the property list the device asked about.
class FakeGl : public gl::GlInterop
{
public:
    bool getCurrentContext(void** context, void** display) override
    {
        if (context)
            *context = reinterpret_cast<void*>(0x1234);
        if (display)
            *display = reinterpret_cast<void*>(0x5678);
        return true;
    }
    cl_device_id currentDeviceForContext(cl_platform_id platform, const cl_context_properties* properties) override
    {
        m_platform = platform;
        for (const cl_context_properties* p = properties; *p; p += 2)
        {
            m_properties.push_back(p[0]);
            m_properties.push_back(p[1]);
        }
        return nullptr; // no device is current for this context
    }
    cl_platform_id m_platform = nullptr;
    std::vector<cl_context_properties> m_properties;
};
} // namespace

TEST(DeviceCL, GlSharingFailsCleanlyWithoutGl)
{
    void* context = reinterpret_cast<void*>(1);
    EXPECT_FALSE(gl::glInterop().getCurrentContext(&context, nullptr));
    EXPECT_EQ(context, nullptr);

    const intptr_t props[] = {gl::kGlContextKey, 0x1234, gl::kGlDisplayKey, 0x5678, 0};
    DeviceConfig config;
    config.m_glContextProperties = props;
    {
        DevicePtr device(createDevice(TYPE_CL, &config));
        ASSERT_TRUE(device->hasContext()); // a plain context, not shared
        EXPECT_FALSE(device->isGlShared());
    }
    FakeGl fake;
    gl::setGlInterop(&fake);
    {
        DevicePtr device(createDevice(TYPE_CL, &config));
        EXPECT_TRUE(device->hasContext());
        EXPECT_FALSE(device->isGlShared());
    }
    gl::setGlInterop(nullptr);
    const std::vector<cl_context_properties> expected = {gl::kGlContextKey, 0x1234, gl::kGlDisplayKey, 0x5678,
                                                         CL_CONTEXT_PLATFORM, cl_context_properties(fake.m_platform)};
    EXPECT_EQ(fake.m_properties, expected);
    EXPECT_NE(fake.m_platform, nullptr);
}

TEST(DeviceCL, SyncObjectsReleaseTheirEventOnce)
{
    Device* device = cmxtest::clDevice();
    Buffer<int> buffer(device, 16);
    std::vector<int> data(16, 7);
    void* event = nullptr;
    SyncObject sync{device, &event};
    buffer.write(data.data(), 16, 0, &sync);
    ASSERT_NE(event, nullptr);
    buffer.write(data.data(), 16, 0, &sync); // releases the previous event first
    EXPECT_TRUE(device->isSyncComplete(&sync));
    EXPECT_EQ(event, nullptr);
    EXPECT_TRUE(device->isSyncComplete(&sync)); // nothing pending
    buffer.read(data.data(), 16, 0, &sync);
    device->waitForSync(&sync);
    EXPECT_EQ(event, nullptr);
    device->waitForSync(&sync);
    SyncObject hostSync{cmxtest::hostDevice(), &event};
    EXPECT_OV_ERROR(device->isSyncComplete(&hostSync), 13);
}

// A marker's handle stays until a wait, or a release without waiting, takes it; a new marker
// replaces the handle of the old one. A host device runs each command as it comes: nothing pending.
TEST(DeviceCL, MarkersHoldAHandleUntilAWaitOrARelease)
{
    Device* device = cmxtest::clDevice();
    void* first = nullptr;
    void* second = nullptr;
    SyncObject a{device, &first};
    SyncObject b{device, &second};
    device->enqueueMarker(&a);
    device->enqueueMarker(&b);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    device->waitForSync(&b);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(device->isSyncComplete(&a)); // the queue runs in order
    EXPECT_EQ(first, nullptr);
    device->enqueueMarker(&a);
    device->enqueueMarker(&a);
    ASSERT_NE(first, nullptr);
    device->releaseSync(&a);
    EXPECT_EQ(first, nullptr);
    device->releaseSync(&a);

    void* hostEvent = nullptr;
    SyncObject host{cmxtest::hostDevice(), &hostEvent};
    cmxtest::hostDevice()->enqueueMarker(&host);
    EXPECT_EQ(hostEvent, nullptr);
    EXPECT_TRUE(cmxtest::hostDevice()->isSyncComplete(&host));
}

// A device deleted while its queue still holds a kernel waits for the kernel. The OpenCL runtime
// prepares and runs a launched kernel on threads of its own; a queue released without waiting would
// leave them at work after the device is gone, up to the exit of the process, whose static
// destructors then take the runtime's compiler away under them.
TEST(DeviceFactory, DeletingADeviceFinishesTheKernelsStillQueued)
{
    static const char* const source =
        "__kernel void spinDown(__global float* out, int n)\n"
        "{\n"
        "    float x = out[0];\n"
        "    for (int i = 0; i < n; ++i)\n"
        "        x = x * 0.9999999f + 1e-7f;\n"
        "    out[0] = x;\n"
        "}\n";
    const cl::Api& api = cl::api();
    DeviceConfig config;
    Device* device = createDevice(TYPE_CL, &config);
    ASSERT_NE(device, nullptr);
    Kernel* kernel = device->getKernel(nullptr, "spinDown", nullptr, &source, 1, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);
    // Memory of the runtime's own, so that the device holds none at its deletion.
    cl_int status = CL_SUCCESS;
    float initial = 0.5f;
    cl_mem out = api.clCreateBuffer(cl_context(device->getContext()), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                    sizeof(float), &initial, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_int iterations = 1 << 27;  // a fraction of a second of one work item
    ASSERT_EQ(api.clSetKernelArg(kernel->m_kernel, 0, sizeof(out), &out), CL_SUCCESS);
    ASSERT_EQ(api.clSetKernelArg(kernel->m_kernel, 1, sizeof(iterations), &iterations), CL_SUCCESS);
    const size_t one = 1;
    cl_event done = nullptr;
    ASSERT_EQ(api.clEnqueueNDRangeKernel(static_cast<DeviceCL*>(device)->getQueue(), kernel->m_kernel, 1,
                                         nullptr, &one, &one, 0, nullptr, &done),
              CL_SUCCESS);
    deleteDevice(device);
    cl_int state = -1;
    EXPECT_EQ(api.clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state), &state, nullptr), CL_SUCCESS);
    EXPECT_EQ(state, CL_COMPLETE);
    api.clReleaseEvent(done);
    api.clReleaseMemObject(out);
}

TEST(DeviceFactory, DeletingADeviceThatHoldsMemoryFails)
{
    DeviceConfig config;
    DevicePtr device(createDevice(TYPE_CL, &config));
    {
        Buffer<float> buffer(device.get(), 64);
        EXPECT_OV_ERROR(deleteDevice(device.get()), 4);
        EXPECT_TRUE(device->hasContext());
    }
    EXPECT_EQ(device->getUsedMemory(), 0u);
}
