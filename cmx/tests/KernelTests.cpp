/*
 * Exercises the kernel layer from the stored program texts up to launches on an OpenCL device.
 * Texts are compiled directly or requested through a device, which keeps the built kernels in a
 * table and can load binaries from a cache directory. Some tests use the shared
 * cmxtest::clDevice(); those that need an empty table or a build callback create a device of their
 * own. The cache directory and the kernel root are set through free functions and outlive a
 * device, so a test that changes one puts a value back before it ends.
 */
#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelManager.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <cmx/SoaBuffer.h>
#include <cmx/cl/KernelBuilder.h>
#include <cmx/host/DeviceHost.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace cmx;

namespace
{
using cmxtest::DevicePtr;

// The device is new, so its kernel table starts empty. ConcurrentRequestsShareOneKernel relies on
// that when it expects a count of exactly 1.
DevicePtr newClDevice()
{
    DeviceConfig config;
    return DevicePtr(createDevice(TYPE_CL, &config));
}

// The process id in the name keeps two test processes started in the same working directory apart.
// Within one process the same name gives the same path, and a directory that already exists there
// is kept.
std::string tempDir(const char* name)
{
    char cwd[512];
    EXPECT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    std::string dir = std::string(cwd) + "/" + name + "-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// stat follows links, so this is true for a file or a directory and false for a link whose target
// is gone.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A device whose texts are fixed, for file names and keys.
struct NamedDevice : DeviceHost
{
    void getDeviceName(char* out) const override { strcpy(out, m_name); }
    void getDriverVersion(char* out) const override { strcpy(out, "1.0"); }
    // The number comes back in decimal as the leading 42 of the keys expected from makeKey.
    void* getContext() const override { return reinterpret_cast<void*>(intptr_t(42)); }
    const char* m_name = "DEVICE";
};

// Records the build callback: true when a build starts, false when it ends, so one compile leaves
// {true, false} and a load from the cache leaves nothing. The device configuration holds a plain
// pointer to the log, so the log must outlive the devices that report to it.
struct CallbackLog
{
    std::vector<bool> calls;
    static void record(bool started, void* data) { static_cast<CallbackLog*>(data)->calls.push_back(started); }
};

// Adds one to each element, so a launch on a cleared buffer reads back 1.
const char* const kProgramText = "__kernel void addOne(__global int* v) { v[get_global_id(0)] += 1; }\n";
} // namespace

// Pins the table of program texts. Adding or removing a program, or changing what a list includes,
// means updating the counts here.
TEST(KernelRegistry, ProgramsAndListShapes)
{
    int n = 0;
    const Orvell::ClProgramEntry* table = Orvell::getClProgramTable(&n);
    ASSERT_EQ(n, 96);
    int kernels = 0;
    for (int i = 0; i < n; i++)
    {
        kernels += table[i].definesKernels ? 1 : 0;
        EXPECT_LT(table[i].count, 128) << table[i].name;
    }
    EXPECT_EQ(kernels, 41);
    EXPECT_EQ(Orvell::clprograms::GraphMaterialSystemKernelsCount, 44);
    EXPECT_EQ(Orvell::clprograms::OocShaderExecCount, 43);
    EXPECT_EQ(Orvell::clprograms::SceneCount, 2);
    EXPECT_EQ(Orvell::clprograms::RayTraceWorldGpuKernels_ToneMAppingCount, 2);
    EXPECT_EQ(Orvell::clprograms::FirstHitDependenciesCount, 20);
    EXPECT_EQ(Orvell::clprograms::SamplingDependenciesCount, 21);
    // Lists share one stored text, and lists of two or more start with the math header.
    EXPECT_EQ(Orvell::clprograms::InteropKernels[0], Orvell::clprograms::Math[0]);
    // These are pointers, so the comparison is of addresses: it holds when both names refer to one
    // stored copy, not merely to equal text.
    EXPECT_EQ(Orvell::clprograms::BuiltinKernels[0], Orvell::getClKernelText("BuiltinKernels.cl"));
    ASSERT_NE(Orvell::getClKernelText("Math.cl"), nullptr);
}

// Compiles the programs whose source lists are complete and skips the rest. How many get built
// depends on the texts present, which is why the final check is a lower bound.
TEST(KernelRegistry, EveryCompleteProgramBuildsOnTheDevice)
{
    int n = 0;
    const Orvell::ClProgramEntry* table = Orvell::getClProgramTable(&n);
    int built = 0;
    for (int i = 0; i < n; i++)
    {
        if (!Orvell::isClProgramComplete(table[i].sources, table[i].count))
            continue;
        // Starts again from the base options for each program, so the defines added below for one
        // do not reach the next.
        std::string options = Orvell::baseCompileOptions;
        if (strcmp(table[i].name, "BuiltinKernels") == 0)
            options += " -D TYPE=int4";
        // The post-effect and tone-mapping programs are built for one source and one destination
        // storage.
        if (strcmp(table[i].name, "PostKernels") == 0 || strcmp(table[i].name, "RayTraceWorldGpuKernels_ToneMApping") == 0)
            options += " -D PARAM_RGBA32_SRC_FRAMEBUFFER -D PARAM_RGBA32_DST_FRAMEBUFFER";
        // A header program is compiled after the common vocabulary (Math.cl) that kernel programs
        // always list first, unless its own list already starts with it.
        std::vector<const char*> sources(table[i].sources, table[i].sources + table[i].count);
        // Comparing addresses is enough here because the lists share one stored copy of the math
        // text. Without the check, a list that already begins with it would define everything
        // twice.
        if (!table[i].definesKernels && sources.front() != Orvell::clprograms::Math[0])
            sources.insert(sources.begin(), Orvell::clprograms::Math[0]);
        // Goes straight to the builder and not through getKernel, so no kernel table owns the
        // program and the loop releases it itself.
        cl_program program = buildProgramFromStrings(cmxtest::clDevice(), sources.data(), int(sources.size()),
                                                     options.c_str());
        EXPECT_NE(program, nullptr) << table[i].name;
        cl::api().clReleaseProgram(program);
        built++;
    }
    EXPECT_GE(built, 2); // BuiltinKernels and Math at least
}

// Passes the math header and a small probe kernel as two sources of one program, so the probe can
// call the header's functions. A single work item writes 15 results, which are then compared on
// the host; the sixteenth slot of the buffer is not used.
TEST(KernelMath, HeaderFunctionsOnTheDevice)
{
    const char* probe =
        "__kernel void probe(__global float* out, __global const float* dist)\n"
        "{\n"
        "    out[0] = ovSin(0.f); out[1] = ovSin(PI * 0.5f); out[2] = ovSin(-1.f) + ovSin(1.f);\n"
        "    out[3] = ovAtan2(0.f, -1.f); out[4] = ovAtan2(-1.f, 0.f);\n"
        "    out[5] = ovPow2(-200.f) - ovPow2(-126.f); out[6] = ovExp(0.f);\n"
        "    Matrix3x3 s = mtInvert(mtSet(f4_one, f4_one, f4_one));\n"
        "    out[7] = s.m_row[0].x + s.m_row[1].y + s.m_row[2].z; out[8] = s.m_row[0].y;\n"
        "    float4 v = normalize3((float4)(3.f, 0.f, 4.f, 9.f)); out[9] = v.w; out[10] = length3(v);\n"
        "    float pdf; int k;\n"
        "    out[11] = Distribution1D_SampleContinuous(dist, 0.5f, &pdf, &k); out[12] = pdf; out[13] = (float)k;\n"
        "    out[14] = Distribution1D_DiscretePdf(dist, 1);\n"
        "}\n";
    const char* sources[2] = {Orvell::clprograms::Math[0], probe};
    Device* device = cmxtest::clDevice();
    Kernel* kernel = device->getKernel(nullptr, "probe", Orvell::baseCompileOptions, sources, 2, nullptr, 0, true);
    // Values {1, 3}: densities {0.5, 1.5}, cumulative {0, 0.25, 1}.
    int two = 2;
    // Layout the kernel reads: one int count, two densities, three cumulative values, so 1 + 2 + 3
    // = 6 words. The count is copied as raw bytes because an assignment would store 2.0f, whose
    // bits are not the integer 2.
    float record[6];
    memcpy(&record[0], &two, 4);
    const float tail[5] = {0.5f, 1.5f, 0.f, 0.25f, 1.f};
    memcpy(&record[1], tail, sizeof(tail));
    Buffer<float> dist(device, 6);
    dist.write(record, 6);
    Buffer<float> out(device, 16);
    Launcher launcher(device, kernel);
    BufferInfo infos[2] = {BufferInfo(&out), BufferInfo(&dist)};
    launcher.setBuffers(infos, 2);
    launcher.launch1D(1, 1);
    float r[16];
    out.read(r, 16);
    EXPECT_EQ(r[0], 0.f);
    EXPECT_NEAR(r[1], 1.f, 2e-3f);
    EXPECT_NEAR(r[2], 0.f, 1e-6f);
    EXPECT_NEAR(r[3], 3.141592654f, 1e-5f);
    EXPECT_NEAR(r[4], -1.570796327f, 1e-5f);
    // The difference is exactly zero, so an exponent of -200 must give the same result as -126.
    EXPECT_EQ(r[5], 0.f);
    EXPECT_NEAR(r[6], 1.f, 1e-2f);
    EXPECT_EQ(r[7], 3.f); // singular: the identity
    EXPECT_EQ(r[8], 0.f);
    // The input (3, 0, 4, 9) has a three-component length of 5 and becomes (0.6, 0, 0.8). The
    // fourth component must come out as 0, not as 9 or 9/5.
    EXPECT_EQ(r[9], 0.f);
    EXPECT_NEAR(r[10], 1.f, 1e-6f);
    // The sample 0.5 falls in the second bin, which spans 0.25 to 1. It lies (0.5 - 0.25) / 0.75 =
    // 1/3 of the way in, so the result is (1 + 1/3) / 2, with density 1.5 and index 1.
    EXPECT_NEAR(r[11], (1.f + 1.f / 3.f) / 2.f, 1e-6f);
    EXPECT_EQ(r[12], 1.5f);
    EXPECT_EQ(r[13], 1.f);
    // The probability of a whole bin is its density over the bin count: 1.5 / 2 = 0.75.
    EXPECT_EQ(r[14], 0.75f);
}

// The buffer starts with a 32-byte header of eight words, and the rows follow. A clear must zero
// what lies behind the header and leave the header as it was. The cases include an empty buffer
// and a row of 2 bytes, which is refused with code 5.
TEST(BuiltinKernels, SoaClearKeepsTheHeader)
{
    Device* device = cmxtest::clDevice();
    struct Case
    {
        Orvell::u32 rowBytes, count;
        int code;
    } cases[] = {{16, 4, 0}, {4, 1, 0}, {2, 1, 5}, {16, 0, 0}};
    for (const Case& c : cases)
    {
        Orvell::u32 header[8] = {Orvell::soaPack(32, c.count), Orvell::soaPack(c.rowBytes, 0)};
        std::unique_ptr<Orvell::SoaBuffer> soa(Orvell::SoaBuffer::create(device, header, c.rowBytes, c.count, 0));
        const uint64_t bytes = soa->getBuffer()->getSize();
        // Fills the data with ones first, so a clear that did nothing would fail the check below.
        std::vector<char> ones(bytes - 32, 1);
        soa->getBuffer()->write(ones.data(), ones.size(), 32);
        if (c.code)
        {
            EXPECT_OV_ERROR(Orvell::soaClear(soa.get()), c.code);
            continue;
        }
        Orvell::soaClear(soa.get());
        finishDevice(device);
        std::vector<char> back(bytes);
        soa->getBuffer()->read(back.data(), bytes);
        EXPECT_EQ(memcmp(back.data(), header, 32), 0);
        for (uint64_t i = 32; i < bytes; i++)
            ASSERT_EQ(back[i], 0) << i;
    }
}

// Checks file names and keys against fixed strings. A change in how either is composed shows up
// here, and would also stop existing cache files from being found.
TEST(KernelCache, NamesAndKeysFollowTheWorkedExamples)
{
    NamedDevice device;
    const std::string saved = getCacheDirectory();
    ASSERT_TRUE(setCacheDirectory("cache"));
    char name[BINARY_NAME_SIZE];
    ASSERT_TRUE(getBinaryFileName(&device, "../Orvell/ClKernels/InteropKernels", "-I ../ -w -cl-denorms-are-zero", name));
    EXPECT_STREQ(name, "cache/InteropKernels-3feadbe7.v.0.DEVICE.1.0_64.bin");
    // A backslash ends a directory part just as a slash does, and null options give the fixed text
    // 0x0 in place of a hash.
    ASSERT_TRUE(getBinaryFileName(&device, "..\\Orvell\\InteropKernels", nullptr, name));
    EXPECT_STREQ(name, "cache/InteropKernels-0x0.v.0.DEVICE.1.0_64.bin");
    device.m_name = "../../evil/name";
    // The version appears in the file name as hexadecimal digits, where the first names had 0.
    device.setVersion(0x100333007e78f992ull);
    ASSERT_TRUE(getBinaryFileName(&device, "P", nullptr, name));
    EXPECT_STREQ(name, "cache/P-0x0.v.100333007e78f992..._.._evil_name.1.0_64.bin"); // no separator survives
    // Skips the six characters of "cache/", the one place where a slash belongs.
    EXPECT_EQ(strchr(name + 6, '/'), nullptr);
    ASSERT_TRUE(setCacheDirectory(saved.c_str()));
    EXPECT_FALSE(setCacheDirectory(std::string(CACHE_DIRECTORY_SIZE, 'a').c_str()));

    // A key joins the context, the whole program path with .cl, the kernel name and a hash of the
    // options. The file name keeps just the last part of the path. The option hash also differs
    // between the two, 21f06764 here and 3feadbe7 there, so one cannot be used to look up the
    // other.
    EXPECT_EQ(KernelManager::makeKey(&device, "../Orvell/ClKernels/InteropKernels", "ClearKernel",
                                     "-I ../ -w -cl-denorms-are-zero"),
              "42../Orvell/ClKernels/InteropKernels.clClearKernel21f06764");
    EXPECT_EQ(KernelManager::makeKey(&device, "../Orvell/ClKernels/InteropKernels", "ClearKernel", nullptr),
              "42../Orvell/ClKernels/InteropKernels.clClearKernel");
    EXPECT_EQ(KernelManager::makeBuildOptions(&device, nullptr), " -I ../../");
    // A path too long for the key is an error and is not cut short, since two long paths with the
    // same beginning could otherwise share a key.
    EXPECT_OV_ERROR(KernelManager::makeKey(&device, std::string(3000, 'p').c_str(), "k", nullptr), 4);
}

TEST(KernelCache, KernelPathsAreBounded)
{
    char path[Orvell::KERNEL_PATH_SIZE];
    EXPECT_STREQ(Orvell::getKernelPath("Orvell/ClKernels/BuiltinKernels", path), "../Orvell/ClKernels/BuiltinKernels");
    // A root that is too long is refused when it is set; a name that is too long is reported
    // later, by getKernelPath.
    EXPECT_FALSE(Orvell::setKernelRoot(std::string(450, 'r').c_str()));
    ASSERT_TRUE(Orvell::setKernelRoot("/opt/kernels/"));
    EXPECT_STREQ(Orvell::getKernelPath("X", path), "/opt/kernels/X");
    // Puts back the root that the first check of this test expects, so later tests see it too.
    ASSERT_TRUE(Orvell::setKernelRoot("../"));
    EXPECT_OV_ERROR(Orvell::getKernelPath(std::string(600, 'n').c_str(), path), 4);
}

// Follows one cached binary through its life. Each block that requests a kernel uses a new device
// with an empty table, so just the files on disk can save a compile. The blocks depend on their
// order: the first writes the files, the second loads them, the third replaces them with junk and
// has them rebuilt, and the fourth spoils the checksum of that rebuilt pair.
TEST(KernelCache, StoresLoadsAndRebuildsBinaries)
{
    const std::string saved = getCacheDirectory();
    // Only the parent directory is made here. The cache has to create "private" itself, which is
    // what gives the later check for mode 0700 its meaning.
    const std::string dir = tempDir("cmx-cache") + "/private";
    ASSERT_TRUE(setCacheDirectory(dir.c_str()));
    const std::string programPath = dir + "-sources/TestProgram"; // no .cl file there
    const char* options = "-I ../ -w";
    CallbackLog log;
    DeviceConfig config;
    config.m_buildCallback = &CallbackLog::record;
    config.m_buildCallbackData = &log;
    auto request = [&](Device* device) {
        return device->getKernel(programPath.c_str(), "addOne", options, &kProgramText, 1, nullptr, 0, true);
    };
    char binary[BINARY_NAME_SIZE];
    {
        DevicePtr device(createDevice(TYPE_CL, &config));
        EXPECT_FALSE(device->isKernelAvailable(programPath.c_str(), "addOne", options));
        Kernel* kernel = request(device.get());
        ASSERT_NE(kernel, nullptr);
        // The second request is answered from the device's table: the same pointer comes back and
        // the log still holds a single pair of calls.
        EXPECT_EQ(request(device.get()), kernel);
        EXPECT_EQ(log.calls, (std::vector<bool>{true, false}));
        ASSERT_TRUE(getBinaryFileName(device.get(), programPath.c_str(), options, binary));
    }
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(exists(binary));
    ASSERT_TRUE(exists(std::string(binary) + ".check"));
    {
        // A new device loads the binary: no compile.
        log.calls.clear();
        DevicePtr device(createDevice(TYPE_CL, &config));
        EXPECT_TRUE(device->isKernelAvailable(programPath.c_str(), "addOne", options));
        EXPECT_NE(request(device.get()), nullptr);
        EXPECT_TRUE(log.calls.empty());
    }
    {
        // A binary the driver refuses although its checksum matches: rebuilt and overwritten.
        std::vector<char> junk(64, 'j');
        // The digest is made from the same text and options as the request, so the pair passes the
        // cache's own checks and the refusal is left to the driver.
        ASSERT_TRUE(storeBinaryFiles(binary, junk.data(), junk.size(), digestBuildInputs(&kProgramText, 1, options)));
        log.calls.clear();
        DevicePtr device(createDevice(TYPE_CL, &config));
        Kernel* kernel = request(device.get());
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(log.calls, (std::vector<bool>{true, false}));
        ASSERT_EQ(stat(binary, &st), 0);
        // The junk was 64 bytes long, so another size shows that the file was written again.
        EXPECT_NE(st.st_size, 64);
        Buffer<int> values(device.get(), 4);
        values.clear();
        Launcher launcher(device.get(), kernel);
        BufferInfo info(&values);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(4, 4);
        int back[4];
        values.read(back, 4);
        // The launch shows that the rebuilt kernel really runs: the last of the four cleared
        // values goes from 0 to 1.
        EXPECT_EQ(back[3], 1);
    }
    {
        // A checksum that does not match: rebuilt.
        std::fstream check(std::string(binary) + ".check", std::ios::binary | std::ios::in | std::ios::out);
        uint64_t wrong = 12345;
        // The stream was opened for reading and writing, so the file is not emptied: the first 8
        // bytes change and the rest stays as stored.
        check.write(reinterpret_cast<char*>(&wrong), 8);
        // Closing flushes the bytes, which must be on disk before the new device looks at them.
        check.close();
        log.calls.clear();
        DevicePtr device(createDevice(TYPE_CL, &config));
        EXPECT_NE(request(device.get()), nullptr);
        EXPECT_EQ(log.calls, (std::vector<bool>{true, false}));
    }
    {
        // A cache directory others may write to is not used.
        chmod(dir.c_str(), 0770);
        EXPECT_FALSE(prepareCacheDirectory());
        chmod(dir.c_str(), 0700);
        // With the mode back at 0700 the directory is accepted again, so an earlier refusal does
        // not stick.
        EXPECT_TRUE(prepareCacheDirectory());
    }
    ASSERT_TRUE(setCacheDirectory(saved.c_str()));
}

TEST(KernelManager, FileBuildsAndRebuildRequests)
{
    const std::string dir = tempDir("cmx-files");
    const std::string programPath = dir + "/FileProgram";
    Device* device = cmxtest::clDevice();
    KernelManager* manager = static_cast<DeviceCL*>(device)->getKernelManager();
    // The device is shared with other tests and may already hold kernels, so the counts below are
    // relative to this one.
    const size_t before = manager->getNumKernels();
    // A missing program file gives null, not an error, and must leave no entry in the table.
    EXPECT_EQ(device->getKernel(programPath.c_str(), "addOne", "-w", nullptr, 0, nullptr, 0, true), nullptr);
    EXPECT_EQ(manager->getNumKernels(), before);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next request reads it.
    std::ofstream(programPath + ".cl") << kProgramText;
    Kernel* kernel = device->getKernel(programPath.c_str(), "addOne", "-w", nullptr, 0, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);
    // The last argument is now false, which asks for a new build although the kernel is in the
    // table. The entry count must still rise by just one over both requests.
    Kernel* rebuilt = device->getKernel(programPath.c_str(), "addOne", "-w", nullptr, 0, nullptr, 0, false);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(manager->getNumKernels(), before + 1);
    // The failures have separate codes: 13 for a kernel name the program lacks, 5 for a text that
    // does not compile, and 4 for a null text in the list.
    EXPECT_OV_ERROR(device->getKernel(nullptr, "missing", "-w", &kProgramText, 1, nullptr, 0, true), 13);
    const char* broken = "__kernel void broken( { }";
    EXPECT_OV_ERROR(device->getKernel(nullptr, "broken", nullptr, &broken, 1, nullptr, 0, true), 5);
    const char* missingText[2] = {nullptr, kProgramText};
    EXPECT_OV_ERROR(device->getKernel(nullptr, "addOne", "-DX", missingText, 2, nullptr, 0, true), 4);
}

TEST(KernelManager, ConcurrentRequestsShareOneKernel)
{
    DevicePtr device = newClDevice();
    const char* text = "__kernel void twice(__global int* v) { v[get_global_id(0)] *= 2; }\n";
    // Each thread writes its own slot, so the vector needs no lock, and it is read only after the
    // joins.
    std::vector<Kernel*> results(4, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            results[i] = device->getKernel(nullptr, "twice", "-w", &text, 1, nullptr, 0, true);
        });
    for (std::thread& t : threads)
        t.join();
    for (Kernel* k : results)
        EXPECT_EQ(k, results[0]);
    // The loop above would also pass if the four results were null; the count shows that one
    // kernel was really built and kept.
    EXPECT_EQ(static_cast<DeviceCL*>(device.get())->getKernelManager()->getNumKernels(), 1u);
}

// Saves the arguments of a launch to a file, replays them on a second launcher, then feeds damaged
// copies of the file to a third.
TEST(ArgumentCapture, RoundTripAndMalformedFiles)
{
    Device* device = cmxtest::clDevice();
    const char* text = "__kernel void axpy(__global float* y, float a, int n) { int i = get_global_id(0);"
                       " if (i < n) y[i] = a * y[i] + 1.f; }\n";
    Kernel* kernel = device->getKernel(nullptr, "axpy", "-w", &text, 1, nullptr, 0, true);
    Buffer<float> y(device, 8);
    std::vector<float> data = {1, 2, 3, 4, 5, 6, 7, 8};
    y.write(data.data(), 8);
    const std::string file = tempDir("cmx-capture") + "/launch.bin";
    // Each byte gets its index as its value, so a record that came back shifted or cut would not
    // compare equal.
    char record[Launcher::LAUNCH_RECORD_SIZE];
    for (int i = 0; i < Launcher::LAUNCH_RECORD_SIZE; i++)
        record[i] = char(i);
    {
        Launcher launcher(device, kernel);
        BufferInfo info(&y);
        // Arguments are set in the order of the kernel's parameters: the buffer y, then a = 2,
        // then n = 8.
        launcher.setBuffers(&info, 1);
        launcher.setConst(2.f);
        launcher.setConst(8);
        launcher.serializeToFile(file.c_str(), record);
    }
    Buffer<char>* buffers[2] = {};
    int count = -1;
    char replayed[Launcher::LAUNCH_RECORD_SIZE] = {};
    {
        Launcher launcher(device, kernel);
        // The 2 is the capacity of the buffers array, while count receives how many were restored.
        // No constants are set on this launcher, so a and n have to come from the file.
        ASSERT_TRUE(launcher.deserializeFromFile(file.c_str(), 2, buffers, &count, replayed));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(memcmp(record, replayed, sizeof(record)), 0);
        launcher.launch1D(8, 8);
    }
    std::vector<float> back(8);
    // The restored buffer is typed as char, so the size is in bytes: 8 floats of 4 bytes are 32.
    buffers[0]->read(reinterpret_cast<char*>(back.data()), 32);
    // The last element was 8, and 2 * 8 + 1 = 17. Had the kernel also run before the data was
    // captured, the replay would give 2 * 17 + 1 = 35.
    EXPECT_EQ(back[7], 17.f);
    // The caller owns the restored buffers. The launcher that was using this one is already gone,
    // as its block has ended.
    delete buffers[0];

    // Truncated, oversized and unreadable files bind nothing.
    std::ifstream in(file, std::ios::binary);
    // Keeps the intact file in memory, because both damaged versions are made from it after the
    // file on disk is overwritten.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> truncated(bytes.begin(), bytes.end() - 30);
    std::ofstream(file, std::ios::binary).write(truncated.data(), truncated.size());
    Launcher launcher(device, kernel);
    EXPECT_FALSE(launcher.deserializeFromFile(file.c_str(), 2, buffers, &count, replayed));
    bytes[8] = char(0x7f); // the first byte count now claims far more than the file holds
    std::ofstream(file, std::ios::binary).write(bytes.data(), bytes.size());
    EXPECT_FALSE(launcher.deserializeFromFile(file.c_str(), 2, buffers, &count, replayed));
    EXPECT_FALSE(launcher.deserializeFromFile((file + ".none").c_str(), 2, buffers, &count, replayed));
    EXPECT_EQ(launcher.getNumArgs(), 0);
    // The successful replay left count at 1, so a 0 here shows that a failed load resets it.
    EXPECT_EQ(count, 0);
}
