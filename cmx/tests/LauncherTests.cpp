/*
 * Runs small OpenCL kernels through a Launcher and reads their buffers back to see what was really
 * executed. A launcher is built for a device and a kernel, takes its arguments in the kernel's
 * parameter order, buffers before constants here, and is then launched. Further tests cover timing
 * and sync objects, and refusals, where both the error code and the resulting argument count
 * matter.
 */
#include "ClTestEnvironment.h"

#include <cmx/Launcher.h>

#include <string>
#include <vector>

using namespace cmx;

namespace
{
const char* const kTestKernels =
    "__kernel void scaleAdd(__global const int* in, __global int* out, int n, int add)\n"
    "{\n"
    "    int i = get_global_id(0);\n"
    "    if (i < n) out[i] = in[i] * 2 + add;\n"
    "}\n"
    "__kernel void grid(__global int* out, int w, int h)\n"
    "{\n"
    "    int x = get_global_id(0), y = get_global_id(1);\n"
    "    if (x < w && y < h) out[y * w + x] = x + 1000 * y;\n"
    "}\n"
    "__kernel void countItems(__global int* counter)\n"
    "{\n"
    "    atomic_inc(counter);\n"
    "}\n";

Kernel* testKernel(const char* name)
{
    return cmxtest::clDevice()->getKernel(nullptr, name, nullptr, &kTestKernels, 1, nullptr, 0, true);
}

// Number of work items a 1D launch runs.
int countWorkItems(int nThreads, int localSize)
{
    // Each work item adds one to the counter, so the value read back is the global size that
    // really ran, padding included.
    Device* device = cmxtest::clDevice();
    Buffer<int> counter(device, 1);
    counter.clear();
    Launcher launcher(device, testKernel("countItems"));
    BufferInfo info(&counter);
    launcher.setBuffers(&info, 1);
    launcher.launch1D(nThreads, localSize);
    // Starts at a value no count can have, so a read that delivers nothing shows up.
    int n = -1;
    counter.read(&n, 1);
    return n;
}
} // namespace

TEST(Launcher, OneDimensionalLaunchComputesAndStopsAtTheCount)
{
    Device* device = cmxtest::clDevice();
    const int n = 1000;
    // 1000 items in groups of 256 run as 1024, so the output has room for the 24 padding items.
    // The kernel writes only where i < n, and -7 can't come from 2 * i + 5, so a stray write is
    // noticed.
    std::vector<int> in(n), out(1024, -7);
    for (int i = 0; i < n; i++)
        in[i] = i;
    Buffer<int> input(device, n);
    Buffer<int> output(device, 1024);
    input.write(in.data(), n);
    output.write(out.data(), 1024);
    Kernel* kernel = testKernel("scaleAdd");
    EXPECT_EQ(kernel, testKernel("scaleAdd")); // built once
    Launcher launcher(device, kernel);
    BufferInfo infos[2] = {BufferInfo(&input), BufferInfo(&output)};
    launcher.setBuffers(infos, 2);
    launcher.setConst(n);
    EXPECT_EQ(launcher.getNumArgs(), 3);
    launcher.setConst(5);
    EXPECT_EQ(launcher.launch1D(n, 256), 0.f);
    output.read(out.data(), 1024);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(out[i], 2 * i + 5) << i;
    for (int i = n; i < 1024; i++)
        ASSERT_EQ(out[i], -7) << i;
}

TEST(Launcher, TwoDimensionalLaunch)
{
    Device* device = cmxtest::clDevice();
    // Neither side is a multiple of 8: whole groups covering the image span 40 x 24 items. Without
    // the kernel's bounds test, x = 37 would write into the next row.
    const int w = 37, h = 19;
    Buffer<int> output(device, w * h);
    Launcher launcher(device, testKernel("grid"));
    BufferInfo info(&output);
    launcher.setBuffers(&info, 1);
    launcher.setConst(w);
    launcher.setConst(h);
    launcher.launch2D(w, h, 8, 8);
    std::vector<int> out(w * h);
    output.read(out.data(), w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(out[y * w + x], x + 1000 * y) << x << "," << y;
}

TEST(Launcher, GlobalSizeRoundsUpToWholeGroups)
{
    // The cast is unchecked and relies on clDevice() returning a DeviceCL.
    auto* cl = static_cast<DeviceCL*>(cmxtest::clDevice());
    EXPECT_EQ(countWorkItems(1000, 256), 1024);
    EXPECT_EQ(countWorkItems(0, 64), 64); // one group even for no work
    // With a maximum of 256, the last check asks for 257 items in groups of 1024. Lowered to 256
    // that takes two groups, 512 items; an unlowered size would give 1024.
    const int maxLocal = cl->getMaxWorkItemSize(0);
    ASSERT_GT(maxLocal, 0);
    // A local size above the device's maximum is lowered to it.
    EXPECT_EQ(countWorkItems(maxLocal + 1, maxLocal * 4), 2 * maxLocal);
}

TEST(Launcher, ProfilingAndSyncObjects)
{
    Device* device = cmxtest::clDevice();
    Buffer<int> counter(device, 1);
    void* event = nullptr;
    SyncObject sync{device, &event};
    device->setProfileFlags(1);
    {
        Launcher launcher(device, testKernel("countItems"));
        BufferInfo info(&counter);
        launcher.setBuffers(&info, 1);
        EXPECT_EQ(launcher.launch1D(64, 64, &sync), 0.f); // waits, but does not report
    }
    EXPECT_NE(event, nullptr);
    // The launch above has already waited, so completion can be expected at once. The query also
    // resets the event handle to null.
    EXPECT_TRUE(device->isSyncComplete(&sync));
    EXPECT_EQ(event, nullptr);
    // Timing is reported with profiling on and is exactly 0 with it off.
    for (int flags : {2, 0, 2})
    {
        // Going 2, 0, 2 shows that timing can be switched off and on again on the same device.
        device->setProfileFlags(flags);
        Launcher launcher(device, testKernel("countItems"));
        BufferInfo info(&counter);
        launcher.setBuffers(&info, 1);
        const float ms = launcher.launch1D(64, 64);
        if (flags)
            EXPECT_GT(ms, 0.f);
        else
            EXPECT_EQ(ms, 0.f);
    }
    // The flags belong to the device and outlive the launchers; other tests expect a launch time
    // of exactly 0.
    device->setProfileFlags(0);
}

TEST(Launcher, RefusesASixtyFifthArgument)
{
    // A kernel of 66 parameters: OpenCL would take them all, the launcher holds 64.
    std::string text = "__kernel void many(";
    for (int i = 0; i < 66; i++)
        text += (i ? ", int a" : "int a") + std::to_string(i);
    text += ") { }\n";
    // Points into text, which must stay alive and unchanged until the kernel is built.
    const char* source = text.c_str();
    Device* device = cmxtest::clDevice();
    Kernel* kernel = device->getKernel(nullptr, "many", "-w", &source, 1, nullptr, 0, true);
    Buffer<int> buffer(device, 1);
    BufferInfo info(&buffer);
    for (bool buffers : {false, true})
    {
        // A fresh launcher for each pass, filled to the limit, so that both ways of adding an
        // argument meet the same full state.
        Launcher launcher(device, kernel);
        for (int i = 0; i < Launcher::MAX_ARGS; i++)
            launcher.setConst(i);
        EXPECT_EQ(launcher.getNumArgs(), 64);
        if (buffers)
            EXPECT_OV_ERROR(launcher.setBuffers(&info, 1), 4);
        else
            EXPECT_OV_ERROR(launcher.setConst(64), 4);
        EXPECT_EQ(launcher.getNumArgs(), 64);
    }
}

TEST(Launcher, RefusesWhatItCannotDo)
{
    Kernel* kernel = testKernel("scaleAdd");
    // Building a launcher on the host device succeeds; each later operation is what raises error
    // 5.
    Launcher onHost(cmxtest::hostDevice(), kernel);
    Buffer<int> hostBuffer(cmxtest::hostDevice(), 4);
    BufferInfo hostInfo(&hostBuffer);
    EXPECT_OV_ERROR(onHost.setBuffers(&hostInfo, 1), 5);
    EXPECT_OV_ERROR(onHost.setConst(1), 5);
    EXPECT_OV_ERROR(onHost.launch1D(4, 4), 5);

    Launcher launcher(cmxtest::clDevice(), kernel);
    EXPECT_OV_ERROR(launcher.launch1D(4, 0), 4);
    Buffer<int> buffer(cmxtest::clDevice(), 4);
    BufferInfo infos[2] = {BufferInfo(&buffer), BufferInfo(&buffer)};
    Launcher full(cmxtest::clDevice(), kernel);
    full.setBuffers(infos, 2);
    full.setConst(1);
    full.setConst(2);
    // OpenCL itself refuses a fifth argument of a four-parameter kernel.
    EXPECT_OV_ERROR(full.setConst(4), 13);
    // The refused argument is still counted here, unlike at the 64-argument limit, where the count
    // stays put.
    EXPECT_EQ(full.getNumArgs(), 5);
}
