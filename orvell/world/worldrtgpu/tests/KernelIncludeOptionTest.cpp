// The kernel directory reaches the build options as one "-I" entry; directories the compiler would
// split or read as something else are refused and change nothing.

#include "ClTestEnvironment.h"

#include <orvell/orvell/Api.h>
#include <orvell/world/worldrt/KernelIncludePath.h>
#include <orvell/world/worldrtgpu/KernelIncludeOption.h>

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/Launcher.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace Orvell;

namespace
{
// Puts the kernel root and the process-wide options back as they were.
class KernelRootGuard
{
public:
    KernelRootGuard() : m_root(getKernelRoot()), m_options(baseCompileOptions) {}
    ~KernelRootGuard()
    {
        setKernelRoot(m_root.c_str());
        snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", m_options.c_str());
    }

private:
    std::string m_root;
    std::string m_options;
};

struct RewriteCase
{
    const char* options;
    const char* directory;
    const char* expected;
};
} // namespace

TEST(KernelIncludeOption, RewritesTheTokenAfterEveryIncludeSwitch)
{
    const RewriteCase cases[] = {
        // Already named: unchanged, no trailing space added.
        {"-I ../ -w -cl-denorms-are-zero", "../", "-I ../ -w -cl-denorms-are-zero"},
        {"-w -I /opt/k/ -D A=1", "/opt/k/", "-w -I /opt/k/ -D A=1"},
        // A new directory: rebuilt token by token, each followed by one space.
        {"-I ../ -w -cl-denorms-are-zero", "/opt/kernels/", "-I /opt/kernels/ -w -cl-denorms-are-zero "},
        {"-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1", "/k/", "-I /k/ -w -cl-denorms-are-zero "
                                                                      "-D USE_SPLIT_SCENE=1 "},
        // An escaped directory is one token: it is replaced whole.
        {"-I /my\\ kernels/ -w", "/k/", "-I /k/ -w "},
        // A directory that only begins with the wanted one is still replaced.
        {"-I ../old -w", "../", "-I ../ -w "},
        // Every "-I" entry, also one at the end without a directory.
        {"-I a -D X -I b", "/k/", "-I /k/ -D X -I /k/ "},
        {"-w -I", "/k/", "-w -I /k/ "},
        // Without a separate "-I" the options are only re-spaced.
        {"-w  -D A=1   -cl-mad-enable", "/k/", "-w -D A=1 -cl-mad-enable "},
        {"-I../ -w", "/k/", "-I../ -w "},
        {"", "/k/", ""},
    };
    for (const RewriteCase& c : cases)
        EXPECT_EQ(rewriteIncludeOption(c.options, c.directory), c.expected)
            << "options \"" << c.options << "\" directory \"" << c.directory << "\"";
}

TEST(KernelIncludeOption, SetKernelIncludePathChangesRootAndOptionsOnce)
{
    KernelRootGuard guard;
    snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-I ../ -w -cl-denorms-are-zero");
    setKernelIncludePath("/opt/lumetra-kernels/");
    EXPECT_STREQ(getKernelRoot(), "/opt/lumetra-kernels/");
    EXPECT_STREQ(baseCompileOptions, "-I /opt/lumetra-kernels/ -w -cl-denorms-are-zero ");
    char path[KERNEL_PATH_SIZE];
    EXPECT_STREQ(getKernelPath("Orvell/ClKernels/InteropKernels", path),
                 "/opt/lumetra-kernels/Orvell/ClKernels/InteropKernels");

    // The same directory again changes nothing.
    setKernelIncludePath("/opt/lumetra-kernels/");
    EXPECT_STREQ(baseCompileOptions, "-I /opt/lumetra-kernels/ -w -cl-denorms-are-zero ");

    // The engine option takes the same road.
    setOption("kernelroot", "/srv/k/");
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_STREQ(getKernelRoot(), "/srv/k/");
    EXPECT_STREQ(baseCompileOptions, "-I /srv/k/ -w -cl-denorms-are-zero ");
}

TEST(KernelIncludeOption, UnsafeOrOversizedDirectoriesAreRefusedAndChangeNothing)
{
    KernelRootGuard guard;
    snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-I ../ -w -cl-denorms-are-zero");
    const std::string tooLongForRoot(450, 'r');
    const std::string bad[] = {
        "",
        "/my kernels/",
        "/k -D EVIL=1/",
        "/k/\t/",
        "/k/\n-D EVIL=1",
        "/k/\r",
        "/k\v/",
        "/k\f/",
        "/k\"/",
        "/k'/",
        "/k\\/",
        "/k/\\",
        "-cl-fast-relaxed-math",
        tooLongForRoot,
    };
    for (const std::string& dir : bad)
    {
        EXPECT_OV_ERROR(setKernelIncludePath(dir.c_str()), 4) << "directory \"" << dir << "\"";
        EXPECT_STREQ(getKernelRoot(), "../");
        EXPECT_STREQ(baseCompileOptions, "-I ../ -w -cl-denorms-are-zero");

        setOption("kernelroot", dir.c_str());
        EXPECT_EQ(getLastError(nullptr), 4) << "directory \"" << dir << "\"";
        EXPECT_STREQ(getKernelRoot(), "../");
    }
    EXPECT_OV_ERROR(setKernelIncludePath(nullptr), 4);

    // Options that would outgrow their capacity: refused, root and options untouched.
    const std::string longOptions = "-I ../ " + std::string(COMPILE_OPTIONS_SIZE - 200, 'x');
    snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", longOptions.c_str());
    const std::string longRoot = "/" + std::string(300, 'd') + "/";
    EXPECT_OV_ERROR(setKernelIncludePath(longRoot.c_str()), 4);
    EXPECT_STREQ(getKernelRoot(), "../");
    EXPECT_EQ(std::string(baseCompileOptions), longOptions);
}

TEST(KernelIncludeOption, UpdateIncludeOptionRefusesAnUnsafeStoredRoot)
{
    KernelRootGuard guard;
    snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-I ../ -w");
    // A root set past the include-path setter is checked when it is written into the options.
    ASSERT_TRUE(setKernelRoot("/k/\t-D X/"));
    EXPECT_OV_ERROR(updateIncludeOption(), 4);
    EXPECT_STREQ(baseCompileOptions, "-I ../ -w");
    ASSERT_TRUE(setKernelRoot("/k/"));
    updateIncludeOption();
    EXPECT_STREQ(baseCompileOptions, "-I /k/ -w ");
}

TEST(KernelIncludeOption, KernelsBuildWithHeadersFromTheSetDirectory)
{
    KernelRootGuard guard;
    OrvellTest::TempDir temp;
    const std::string dir = temp.path() + "/kernel.dir_v2/";
    std::filesystem::create_directories(dir);
    OrvellTest::writeFile(dir + "probe_value.h", "#define PROBE_VALUE 41\n");
    setKernelIncludePath(dir.c_str());
    const char* source = "#include \"probe_value.h\"\n"
                         "__kernel void includeProbe(__global int* v) { v[0] = PROBE_VALUE + 1; }\n";
    cmx::Kernel* kernel = cmxtest::buildKernel("includeProbe", baseCompileOptions, &source, 1);
    ASSERT_NE(kernel, nullptr) << baseCompileOptions;
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<int> value(device, 1);
    value.clear();
    cmx::Launcher launcher(device, kernel);
    cmx::BufferInfo info(&value);
    launcher.setBuffers(&info, 1);
    launcher.launch1D(1, 1);
    int back = 0;
    value.read(&back, 1);
    EXPECT_EQ(back, 42);
}
