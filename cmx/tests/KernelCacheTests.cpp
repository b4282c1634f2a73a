// The binary cache keeps a program only for the texts it was built from, and
// hands the driver nothing it did not write itself.

#include "ClTestEnvironment.h"

#include <cmx/Launcher.h>
#include <cmx/cl/KernelBuilder.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace cmx;

namespace
{
const char* const kOptions = "-I ../ -w";
const char* const kAddOne = "__kernel void bump(__global int* v) { v[get_global_id(0)] += 1; }\n";
const char* const kAddTwo = "__kernel void bump(__global int* v) { v[get_global_id(0)] += 2; }\n";

using cmxtest::DevicePtr;

std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Replaces the binary by `bytes` and sets the one-at-a-time checksum to match them,
// as a corruption that the 32-bit check cannot see.
void forgeBinary(const std::string& binary, const std::vector<char>& bytes)
{
    writeBytes(binary, bytes);
    std::vector<char> check = readBytes(binary + ".check");
    ASSERT_EQ(check.size(), size_t(CHECK_FILE_SIZE));
    uint64_t value = oneAtATimeHash(bytes.data(), bytes.size());
    memcpy(check.data(), &value, 8);
    writeBytes(binary + ".check", check);
}

// Each case gets its own cache directory and fresh devices, so nothing is served
// from a kernel table: every request either loads a cached binary or compiles.
class KernelCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = getCacheDirectory();
        ASSERT_TRUE(setCacheDirectory((m_temp.path() + "/cache").c_str()));
        m_programPath = m_temp.path() + "/Step";
        m_config.m_buildCallback = &KernelCacheTest::record;
        m_config.m_buildCallbackData = &m_calls;
    }
    void TearDown() override
    {
        setCacheDirectory(m_saved.c_str());
        Orvell::Logger::getInstance()->clearFilter();
    }

    static void record(bool started, void* data) { static_cast<std::vector<bool>*>(data)->push_back(started); }

    // Requests the kernel on a new device from one text and returns what one
    // launch adds to a zero; `compiled` tells whether the text was compiled.
    int run(const char* text, bool* compiled, bool fromFile = false)
    {
        m_calls.clear();
        DevicePtr device(createDevice(TYPE_CL, &m_config));
        Kernel* kernel =
            fromFile ? device->getKernel(m_programPath.c_str(), "bump", kOptions, nullptr, 0, nullptr, 0, true)
                     : device->getKernel(m_programPath.c_str(), "bump", kOptions, &text, 1, nullptr, 0, true);
        EXPECT_NE(kernel, nullptr);
        if (!kernel)
            return -1;
        // A file build brackets its load or compile with the callback; a compile adds a second pair.
        *compiled = std::count(m_calls.begin(), m_calls.end(), true) == (fromFile ? 2 : 1);
        Buffer<int> values(device.get(), 1);
        values.clear();
        Launcher launcher(device.get(), kernel);
        BufferInfo info(&values);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
        int back = -1;
        values.read(&back, 1);
        return back;
    }

    std::string binaryName()
    {
        char name[BINARY_NAME_SIZE];
        DevicePtr device(createDevice(TYPE_CL, &m_config));
        EXPECT_TRUE(getBinaryFileName(device.get(), m_programPath.c_str(), kOptions, name));
        return name;
    }

    OrvellTest::TempDir m_temp;
    std::string m_saved;
    std::string m_programPath;
    std::vector<bool> m_calls;
    DeviceConfig m_config;
};
} // namespace

TEST_F(KernelCacheTest, AChangedTextRebuildsInsteadOfLoadingTheOldBinary)
{
    bool compiled = false;
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_TRUE(compiled);
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_FALSE(compiled); // same text: loaded
    EXPECT_EQ(run(kAddTwo, &compiled), 2);
    EXPECT_TRUE(compiled);
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_TRUE(compiled);

    // Inputs differ by any text, by the order of the texts and by the options.
    const char* ab[2] = {kAddOne, kAddTwo};
    const char* ba[2] = {kAddTwo, kAddOne};
    const char* split[2] = {"__kernel", " void"};
    const char* joined[2] = {"__kernel ", "void"};
    EXPECT_EQ(digestBuildInputs(ab, 2, kOptions), digestBuildInputs(ab, 2, kOptions));
    EXPECT_NE(digestBuildInputs(ab, 2, kOptions), digestBuildInputs(ba, 2, kOptions));
    EXPECT_NE(digestBuildInputs(split, 2, kOptions), digestBuildInputs(joined, 2, kOptions));
    EXPECT_NE(digestBuildInputs(ab, 2, kOptions), digestBuildInputs(ab, 2, "-w"));
    EXPECT_NE(digestBuildInputs(ab, 2, ""), digestBuildInputs(ab, 2, nullptr));
}

TEST_F(KernelCacheTest, AnEditedProgramFileRebuildsWhateverItsTime)
{
    const std::string file = m_programPath + ".cl";
    OrvellTest::writeFile(file, kAddOne);
    bool compiled = false;
    EXPECT_EQ(run(nullptr, &compiled, true), 1);
    EXPECT_TRUE(compiled);
    // The file is older than the binary (an unpacked or restored copy): still rebuilt.
    OrvellTest::writeFile(file, kAddTwo);
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(run(nullptr, &compiled, true), 2);
    EXPECT_TRUE(compiled);
    EXPECT_EQ(run(nullptr, &compiled, true), 2);
    EXPECT_FALSE(compiled);
}

// A program given as text has no file of its own: building and loading it looks for none, so
// the debug log names no missing program file (the text is the program).
TEST_F(KernelCacheTest, AProgramGivenAsTextLooksForNoFileOfItsPath)
{
    const bool verbose = Orvell::isVerbosePrintEnabled();
    Orvell::setVerbosePrintEnabled(true);
    bool compiled = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_TRUE(compiled);
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_FALSE(compiled);
    const std::string printed = testing::internal::GetCapturedStdout();
    Orvell::setVerbosePrintEnabled(verbose);
    EXPECT_EQ(printed.find(m_programPath + ".cl"), std::string::npos) << printed;
}

TEST_F(KernelCacheTest, ADamagedBinaryIsRebuiltAndNeverLoaded)
{
    bool compiled = false;
    ASSERT_EQ(run(kAddOne, &compiled), 1);
    const std::string binary = binaryName();
    const std::vector<char> good = readBytes(binary);
    ASSERT_GT(good.size(), 16u);
    const std::vector<char> goodCheck = readBytes(binary + ".check");
    ASSERT_EQ(goodCheck.size(), size_t(CHECK_FILE_SIZE));
    Orvell::Logger::getInstance()->clearFilter();
    OrvellTest::setUpLog(m_temp.path(), Orvell::LOG_ERROR);

    struct Case
    {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"one flipped byte",
         [&] {
             std::vector<char> b = good;
             b[b.size() / 2] ^= 0x10;
             forgeBinary(binary, b);
         }},
        {"a short file",
         [&] { forgeBinary(binary, std::vector<char>(good.begin(), good.begin() + long(good.size() / 2))); }},
        {"a longer file",
         [&] {
             std::vector<char> b = good;
             b.push_back(0);
             forgeBinary(binary, b);
         }},
        {"a flipped digest", [&] {
             std::vector<char> c = goodCheck;
             c[12] ^= 1;
             writeBytes(binary + ".check", c);
         }},
        {"a check file of the old 8-byte form",
         [&] { writeBytes(binary + ".check", std::vector<char>(goodCheck.begin(), goodCheck.begin() + 8)); }},
        {"a zero checksum",
         [&] {
             std::vector<char> c = goodCheck;
             memset(c.data(), 0, 8);
             writeBytes(binary + ".check", c);
         }},
    };
    for (const Case& c : cases)
    {
        c.damage();
        EXPECT_EQ(run(kAddOne, &compiled), 1) << c.what;
        EXPECT_TRUE(compiled) << c.what;
        // The rewritten pair loads again.
        EXPECT_EQ(run(kAddOne, &compiled), 1) << c.what;
        EXPECT_FALSE(compiled) << c.what;
    }
    // Nothing damaged reached the driver.
    EXPECT_EQ(OrvellTest::readFile(m_temp.path() + "/Lumetra.log").find("CL Kernel Load Failure"), std::string::npos);
}

TEST_F(KernelCacheTest, FilesOfOthersOpenToOthersOrLinkedAreRefusedAndReplaced)
{
    bool compiled = false;
    ASSERT_EQ(run(kAddOne, &compiled), 1);
    const std::string binary = binaryName();
    const std::string check = binary + ".check";
    const std::string elsewhere = m_temp.path() + "/elsewhere";
    struct Case
    {
        const char* what;
        std::string path;
        int action; // 0: another owner, 1: writable by the group, 2: by others, 3: a symlink
    } cases[] = {
        {"binary of another owner", binary, 0}, {"check of another owner", check, 0},
        {"group-writable binary", binary, 1},   {"world-writable check", check, 2},
        {"binary as a symlink", binary, 3},     {"check as a symlink", check, 3},
    };
    for (const Case& c : cases)
    {
        if (c.action == 0 && geteuid() != 0)
            continue; // only root can hand a file to another user
        std::vector<char> before = readBytes(c.path);
        if (c.action == 0)
            ASSERT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
        else if (c.action == 1 || c.action == 2)
            ASSERT_EQ(chmod(c.path.c_str(), c.action == 1 ? 0620 : 0602), 0);
        else
        {
            // A link to an exact, valid copy of the file.
            writeBytes(elsewhere, before);
            ASSERT_EQ(chmod(elsewhere.c_str(), 0600), 0);
            ASSERT_EQ(unlink(c.path.c_str()), 0);
            ASSERT_EQ(symlink(elsewhere.c_str(), c.path.c_str()), 0);
        }
        EXPECT_EQ(run(kAddOne, &compiled), 1) << c.what;
        EXPECT_TRUE(compiled) << c.what;
        struct stat st;
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        if (c.action == 3)
        {
            EXPECT_EQ(readBytes(elsewhere), before) << c.what; // the link's target is left alone
        }
        EXPECT_EQ(run(kAddOne, &compiled), 1) << c.what;
        EXPECT_FALSE(compiled) << c.what;
    }
}

TEST_F(KernelCacheTest, LoadFailuresReportTheDriversStatus)
{
    OrvellTest::setUpLog(m_temp.path(), Orvell::LOG_ERROR);
    const std::string log = m_temp.path() + "/Lumetra.log";
    // Intact files of bytes the driver cannot use: refused, reported, rebuilt.
    ASSERT_EQ(mkdir(getCacheDirectory().c_str(), 0700), 0);
    const std::vector<char> junk(64, 'j');
    ASSERT_TRUE(storeBinaryFiles(binaryName().c_str(), junk.data(), junk.size(),
                                 digestBuildInputs(&kAddOne, 1, kOptions)));
    bool compiled = false;
    EXPECT_EQ(run(kAddOne, &compiled), 1);
    EXPECT_TRUE(compiled);
    std::string text = OrvellTest::readFile(log);
    const size_t at = text.find("CL Kernel Load Failure: ");
    ASSERT_NE(at, std::string::npos) << text;
    const int status = atoi(text.c_str() + at + strlen("CL Kernel Load Failure: "));
    EXPECT_LT(status, 0) << text;

    // A text that does not compile reports the build's own status.
    const char* broken = "__kernel void bump( { }";
    DevicePtr device(createDevice(TYPE_CL, &m_config));
    EXPECT_OV_ERROR(device->getKernel(nullptr, "bump", kOptions, &broken, 1, nullptr, 0, true), 5);
    text = OrvellTest::readFile(log);
    EXPECT_NE(text.find("CL Kernel Load Failure: -11\n"), std::string::npos) << text; // CL_BUILD_PROGRAM_FAILURE
}
