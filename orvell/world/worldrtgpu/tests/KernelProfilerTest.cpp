// The kernel profiler of a GPU world: the profile value chooses the kind, launches accumulate by
// launch key, the statistics file gets its header once, its iteration lines and its rows, and
// the summary logs each launch's mean with its share. The world sits on a host device: the
// profiler only needs the world, no kernel runs here. The tests run in a temporary current
// directory, where the statistics file is written.
#include <orvell/world/worldrtgpu/KernelProfiler.h>

#include "ClTestEnvironment.h"

#include <cmx/Device.h>
#include <cmx/host/DeviceHost.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

class KernelProfiler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = std::filesystem::current_path();
        m_dir.reset(new OrvellTest::TempDir());
        std::filesystem::current_path(m_dir->path());
        OrvellTest::setUpLog(m_dir->path(), LOG_BASE);
        m_world = new WorldRTGpu(&m_device);
    }
    void TearDown() override
    {
        m_world->release();
        std::filesystem::current_path(m_saved);
        Logger::getInstance()->clearFilter();
    }
    bool fileExists() const { return std::filesystem::exists(m_dir->path() + "/kernels_stat.csv"); }
    std::string fileText() const { return OrvellTest::readFile(m_dir->path() + "/kernels_stat.csv"); }
    std::string logText() const { return OrvellTest::readFile(m_dir->path() + "/Lumetra.log"); }
    void launch(const char* name, float ms) { m_world->profileKernel(name, ms, 64, 2, 64, 1, "K.cl", "-D X"); }

    std::filesystem::path m_saved;
    std::unique_ptr<OrvellTest::TempDir> m_dir;
    cmx::DeviceHost m_device;
    WorldRTGpu* m_world = nullptr;
};
}  // namespace

TEST_F(KernelProfiler, ProfileZeroRecordsNothingAndTouchesNoFile)
{
    launch("A", 1.f);
    m_world->printKernelStatistics();
    EXPECT_EQ(m_world->m_profiler, nullptr);
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(logText().find("Per Kernel"), std::string::npos);
}

TEST_F(KernelProfiler, ProfileOneAccumulatesInMemoryPerLaunchPosition)
{
    m_world->setProfile(1);
    // Two launches of one kernel in a render are two entries; the next render adds to them.
    for (int render = 0; render < 3; ++render)
    {
        m_world->resetKernelProfile();
        launch("A", 2.f * float(render + 1));  // 2, 4, 6 ms
        launch("A", 1.f);
    }
    ASSERT_NE(m_world->m_profiler, nullptr);
    EXPECT_EQ(dynamic_cast<Profiler*>(m_world->m_profiler), nullptr);
    const Array<WorldRTGpu::ProfileData>& e = m_world->m_profiler->m_pdata;
    ASSERT_EQ(e.getSize(), 2u);
    const u32 hash = cmx::oneAtATimeHash("A", 1);
    EXPECT_EQ(e[0].m_id, hash);
    EXPECT_EQ(e[1].m_id, hash + 1);
    EXPECT_FLOAT_EQ(e[0].m_time, 12.f);
    EXPECT_EQ(e[0].m_count, 2);
    EXPECT_FLOAT_EQ(e[1].m_time, 3.f);
    EXPECT_STREQ(e[0].m_name, "A");
    EXPECT_FALSE(fileExists());
    // The kind stays when the value changes later.
    m_world->setProfile(2);
    launch("B", 1.f);
    EXPECT_EQ(dynamic_cast<Profiler*>(m_world->m_profiler), nullptr);
    EXPECT_FALSE(fileExists());
}

TEST_F(KernelProfiler, SummaryLogsMeansAndShares)
{
    m_world->setProfile(1);
    launch("Heavy", 3.f);
    launch("Light", 1.f);
    m_world->printKernelStatistics();
    const std::string log = logText();
    EXPECT_NE(log.find(">> Per Kernel Statistics (ms)"), std::string::npos) << log;
    EXPECT_NE(log.find(" 3.00 (75.0%) Heavy"), std::string::npos) << log;
    EXPECT_NE(log.find(" 1.00 (25.0%) Light"), std::string::npos) << log;
}

TEST_F(KernelProfiler, FileModeWritesHeaderIterationsAndRows)
{
    m_world->setProfile(2);
    launch("First", 2.f);
    launch("Second", 0.5f);
    m_world->resetKernelProfile();
    launch("First", 4.f);  // the first entry recurs: iteration 1 begins
    std::vector<std::string> l = lines(fileText());
    ASSERT_EQ(l.size(), 7u) << fileText();
    EXPECT_EQ(l[0], "m_pdata[i], name, hash, id, global XxY, local XxY, Time (us), TimeFromIterStart (us), "
                    "DeltaTime (us), kernelTime, totalKernelTime, meanKernelTime, meanKernelTime/(WxH), Filename, "
                    "Compiler Options");
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "-- Iter #0  --, ******, ******, ******, ******, ******, ******, ******, ******, ******, "
                    "******, ******, ******");
    const std::string firstHash = std::to_string(int(cmx::oneAtATimeHash("First", 5)));
    char head[128];
    std::snprintf(head, sizeof(head), " m_pdata[  0], %35s, %12s, %12s,     64x2   , 64x1 , ", "First",
                  firstHash.c_str(), firstHash.c_str());
    EXPECT_EQ(l[3].rfind(head, 0), 0u) << l[3];
    // New entry: its time, total, mean 2.00 and mean per work item 2 / 128.
    EXPECT_NE(l[3].find(",    2.00,    2.00,   2.00, 0.015625, K.cl, -D X"), std::string::npos) << l[3];
    EXPECT_EQ(l[4].rfind(" m_pdata[  1], ", 0), 0u) << l[4];
    EXPECT_EQ(l[5].rfind("--Iter #1   --,-- Period = ", 0), 0u) << l[5];
    // The recurring entry: total 6.00, mean 3.00 over two launches; its time from the iteration
    // start is the whole period (the iteration started at the open).
    EXPECT_NE(l[6].find(",    4.00,    6.00, 3.00000000, 0.02343750, K.cl, -D X"), std::string::npos) << l[6];
    std::vector<std::string> fields;
    for (size_t at = 0, end; at != std::string::npos; at = end == std::string::npos ? end : end + 2)
    {
        end = l[6].find(", ", at);
        fields.push_back(l[6].substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    ASSERT_GE(fields.size(), 9u);
    EXPECT_EQ(std::stoll(fields[6]), std::stoll(fields[7]));
    EXPECT_EQ(dynamic_cast<Profiler*>(m_world->m_profiler)->m_iteration, 1);

    // A second profiler appends to the file: no second header, one more "-- Iter #0" line.
    WorldRTGpu* other = new WorldRTGpu(&m_device);
    other->setProfile(2);
    other->profileKernel("X", 1.f, 1, 1, 1, 1, nullptr, nullptr);
    other->release();
    const std::string text = fileText();
    EXPECT_EQ(text.find("m_pdata[i], name"), text.rfind("m_pdata[i], name"));
    EXPECT_NE(text.find("-- Iter #0"), text.rfind("-- Iter #0"));
    const std::string last = lines(text).back();
    EXPECT_EQ(last.substr(last.size() - 10), ", 1.000000") << "a row without texts ends after its times";
}
